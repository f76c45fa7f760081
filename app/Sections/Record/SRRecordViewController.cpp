#include "SRRecordViewController.h"

SRRecordViewController::SRRecordViewController(QWidget* parent) : SRBaseViewController(parent) {
    setAutoFillBackground(true);
}

void SRRecordViewController::stopAll() {}
