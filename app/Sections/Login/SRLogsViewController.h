// The logs section (tag 3): its view is shown and nothing else happens.
#pragma once

#include "SRBaseViewController.h"

class SRLogsViewController : public SRBaseViewController {
    Q_OBJECT
  public:
    explicit SRLogsViewController(QWidget* parent = nullptr);
};
