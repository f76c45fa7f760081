// The remote playback section (tag 2): an empty page for now; the search form, the results and the playback
// grid go here.
#pragma once

#include "SRBaseViewController.h"

class SRRecordViewController : public SRBaseViewController {
    Q_OBJECT
  public:
    explicit SRRecordViewController(QWidget* parent = nullptr);

    // Stops the playback windows; the main window calls it before it deletes the section.
    virtual void stopAll();
};
