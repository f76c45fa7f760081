#include "SRManagerViewController.h"

SRManagerViewController::SRManagerViewController(QWidget* parent) : SRBaseViewController(parent) {
    setAutoFillBackground(true);
}
