// The live view section (tag 0): an empty page for now; the live grid, the device tree and the PTZ pane go
// here.
#pragma once

#include "SRBaseViewController.h"

class SRLiveViewController : public SRBaseViewController {
    Q_OBJECT
  public:
    explicit SRLiveViewController(QWidget* parent = nullptr);

    // Stops the players of all 16 windows; the main window calls it before it deletes the
    // section.
    virtual void onStopAll();
};
