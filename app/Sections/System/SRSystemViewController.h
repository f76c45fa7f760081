// The system configuration section (tag 4): an empty page for now; the folder, recording, priority and auto
// play settings go here.
#pragma once

#include "SRBaseViewController.h"

class SRSystemViewController : public SRBaseViewController {
    Q_OBJECT
  public:
    explicit SRSystemViewController(QWidget* parent = nullptr);
};
