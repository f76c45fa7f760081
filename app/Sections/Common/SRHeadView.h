// The head of a palette section: a bold title on grey, covered by a transparent button.
#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

class SRHeadView : public QWidget {
    Q_OBJECT
  public:
    static int headViewHeight() { return 32; }

    explicit SRHeadView(QWidget* parent = nullptr);
    SRHeadView(const QRect& frame, QWidget* parent);

    // The button's action (target and action in one).
    void setAction(std::function<void()> action);
    void setTitle(const QString& title);
    QString title() const;

    QLabel* textField() const { return textField_; }
    QPushButton* button() const { return button_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    QLabel* textField_;
    QPushButton* button_;
    std::function<void()> action_;
};
