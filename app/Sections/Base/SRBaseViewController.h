// The base of the main window's section view controllers. A section's controller is its
// view: the main window makes one when its tab is chosen and deletes it when another is.
#pragma once

#include <QWidget>

class SRBaseViewController : public QWidget {
    Q_OBJECT
  public:
    explicit SRBaseViewController(QWidget* parent = nullptr) : QWidget(parent) {}
};
