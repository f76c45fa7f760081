// The user management section (tag 5): an empty page for now; the password change form goes here.
#pragma once

#include "SRBaseViewController.h"

class SRUserViewController : public SRBaseViewController {
    Q_OBJECT
  public:
    explicit SRUserViewController(QWidget* parent = nullptr);
};
