/*
 * Logs view: a plain widget that paints its own background.
 */
#include "SRLogsViewController.h"

SRLogsViewController::SRLogsViewController(QWidget* parent) : SRBaseViewController(parent) {
    setAutoFillBackground(true);
}
