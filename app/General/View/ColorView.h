// Plain views filled with one colour (backgrounds of the application's panes).
#pragma once

#include <QColor>
#include <QWidget>

class QLabel;

// Fills what it repaints with its fill colour.
class SRFilledView : public QWidget {
    Q_OBJECT
  public:
    explicit SRFilledView(const QColor& fill, QWidget* parent = nullptr);
    QColor fillColor() const { return fill_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor fill_;
};

// Grey 52.
class ColorView : public SRFilledView {
    Q_OBJECT
  public:
    explicit ColorView(QWidget* parent = nullptr);
};

class BaseView : public ColorView {
    Q_OBJECT
  public:
    explicit BaseView(QWidget* parent = nullptr);
};

// White.
class ColorWhiteView : public SRFilledView {
    Q_OBJECT
  public:
    explicit ColorWhiteView(QWidget* parent = nullptr);

  protected:
    ColorWhiteView(const QColor& fill, QWidget* parent);
};

// Grey 201.
class SRSliderView : public ColorWhiteView {
    Q_OBJECT
  public:
    explicit SRSliderView(QWidget* parent = nullptr);
};

// Grey 237.
class ColorGrayView : public SRFilledView {
    Q_OBJECT
  public:
    explicit ColorGrayView(QWidget* parent = nullptr);
};

// Grey 222.
class ColorBorldView : public SRFilledView {
    Q_OBJECT
  public:
    explicit ColorBorldView(QWidget* parent = nullptr);
};

// Grey 123, with the title "PTZ Control".
class HeadBackgroundView : public SRFilledView {
    Q_OBJECT
  public:
    explicit HeadBackgroundView(QWidget* parent = nullptr);
    QLabel* title() const { return _title; }

  private:
    QLabel* _title;
};
