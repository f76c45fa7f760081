// Two arrow buttons that step a whole number up or down within a range.
#pragma once

#include <QWidget>

class QToolButton;

class SRStepper : public QWidget {
    Q_OBJECT
  public:
    SRStepper(int minimum, int maximum, QWidget* parent = nullptr);

    int intValue() const { return value_; }
    // Clamped to the range; sends nothing.
    void setIntValue(int value);
    QToolButton* upButton() const { return up_; }
    QToolButton* downButton() const { return down_; }

  signals:
    // A step by the user.
    void stepped(int value);

  private:
    void step(int by);

    int minimum_;
    int maximum_;
    int value_;
    QToolButton* up_;
    QToolButton* down_;
};
