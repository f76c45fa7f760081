// The device manager section (tag 1): an empty page for now; the device tree and its panes go here.
#pragma once

#include "SRBaseViewController.h"

class SRManagerViewController : public SRBaseViewController {
    Q_OBJECT
  public:
    explicit SRManagerViewController(QWidget* parent = nullptr);
};
