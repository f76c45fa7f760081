#include "SRLiveViewController.h"

SRLiveViewController::SRLiveViewController(QWidget* parent) : SRBaseViewController(parent) {
    setAutoFillBackground(true);
}

void SRLiveViewController::onStopAll() {}
