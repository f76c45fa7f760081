#include "SRSystemViewController.h"

SRSystemViewController::SRSystemViewController(QWidget* parent) : SRBaseViewController(parent) {
    setAutoFillBackground(true);
}
