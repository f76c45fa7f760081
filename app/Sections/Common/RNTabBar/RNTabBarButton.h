// Plain button and view classes of the tab bar's set; they draw the standard way.
#pragma once

#include <QPushButton>
#include <QWidget>

class RNTabBarButton : public QPushButton {
    Q_OBJECT
  public:
    using QPushButton::QPushButton;
};

class RNTabBarView : public QWidget {
    Q_OBJECT
  public:
    using QWidget::QWidget;
};
