#include "SearchWindowController.h"

#include "ConfigParamTool.h"

SearchWindowController::SearchWindowController(QWidget* parent) : QWidget(parent, Qt::Window) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(ConfigParamTool::appName());
    resize(720, 480);
}
