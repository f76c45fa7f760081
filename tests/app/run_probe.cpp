// A helper of the scripts/run check (run_script_check.py): what the client that scripts/run
// started sees, told from outside it. The check runs it with that client's environment.
//
//   app_run_probe server     prints "<address> <port>": the server address and port text the
//                            client reads from its settings, as its Server window shows them
//   app_run_probe pixel X Y  prints "<r> <g> <b>": the pixel of the X screen at (X, Y), as
//                            the X server shows it
#include "SRServerInfo.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "server") == 0) {
        std::printf("%s %s\n", SRServerInfo::serverAddress().c_str(), SRServerInfo::serverPort().c_str());
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "pixel") == 0) {
        QGuiApplication app(argc, argv);
        QScreen* screen = QGuiApplication::primaryScreen();
        if (screen == nullptr) {
            std::fprintf(stderr, "app_run_probe: no screen\n");
            return 1;
        }
        const int x = std::atoi(argv[2]);
        const int y = std::atoi(argv[3]);
        // Window 0: the whole screen, whatever window lies there.
        const QImage image = screen->grabWindow(0, x, y, 1, 1).toImage();
        if (image.isNull()) {
            std::fprintf(stderr, "app_run_probe: the screen could not be read\n");
            return 1;
        }
        const QColor c = image.pixelColor(0, 0);
        std::printf("%d %d %d\n", c.red(), c.green(), c.blue());
        return 0;
    }
    std::fprintf(stderr, "usage: app_run_probe server | pixel X Y\n");
    return 2;
}
