// The desktop client's program.
#include "ConfigParamTool.h"
#include "SornaAppDelegate.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(ConfigParamTool::appName());
    SornaAppDelegate::setUpApplication(app);
    SornaAppDelegate delegate;
    QTimer::singleShot(0, &delegate, &SornaAppDelegate::applicationDidFinishLaunching);
    return app.exec();
}
