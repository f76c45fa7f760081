#include "SRUserViewController.h"

SRUserViewController::SRUserViewController(QWidget* parent) : SRBaseViewController(parent) {
    setAutoFillBackground(true);
}
