// A helper of the scripts/run check (run_script_check.py): what the client that scripts/run
// started sees, told from outside it. The check runs it with that client's environment.
//
//   app_run_probe server     prints "<address> <port>": the server address and port text the
//                            client reads from its settings, as its Server window shows them
//   app_run_probe pixel X Y  prints "<r> <g> <b>": the pixel of the X screen at (X, Y), as
//                            the X server shows it
//   app_run_probe lan N ID   the program itself, started as scripts/run starts it (its
//                            settings, its start-up), then from a worker every kind of LAN
//                            broadcast it can send: the LAN search until it lists N rows
//                            (printed "ROW\t<id>\t<name>\t<channels>\t<address>", 30 s at
//                            most), a LAN rename and an address change of the first row,
//                            and a camera over the bus's LAN broadcast channel to the device
//                            ID, which nothing answers; "DONE" at the end
#include "DEVEvizuv.h"
#include "SRServerInfo.h"
#include "SornaAppDelegate.h"
#include "TBX_MPI_MON_Camera.h"
#include "TBX_MPI_MON_Client.h"

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QMetaObject>
#include <QPixmap>
#include <QScreen>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

void LanSenders(size_t rows, const std::string& channelDevId) {
    DEVEvizuv* client = DEVEvizuv::shareClient();
    std::vector<std::shared_ptr<KXSDeviceSearchItem>> found;
    if (client->startSearchDevice() == 0) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while ((client->getSearchDevTable(&found) != 0 || found.size() < rows) &&
               std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        client->stopSearchDevice();
    }
    for (const auto& item : found) {
        const auto& adapters = item->tAdapterTable();
        std::printf("ROW\t%s\t%s\t%d\t%s\n", item->sDevId().c_str(), item->sDevName().c_str(),
                    static_cast<int>(item->usChNum()),
                    adapters.empty() ? "" : adapters.front()->sIpaddr().c_str());
    }
    if (!found.empty()) {
        std::printf("RENAME %d\n", client->modifyDevName(found.front().get(), found.front()->sDevName()));
        std::printf("ADDRESS %d\n", client->modifyDevIpaddr(found.front().get(), "127.0.0.1"));
    }
    // The record the program made at its start (the same address and port give the same one).
    _TBX_S_MPI_MON_CLIENT_DATA* record = TBX_F_MPI_MON_CLT_CreateClient(
        SRServerInfo::serverAddress().c_str(), SRServerInfo::serverPortNumber(), 0, 0);
    TBX_I_MPI_MON_Camera* camera =
        record != nullptr ? TBX_F_MPI_MON_CreateCfgCamera(record, 2060, channelDevId.c_str(), "admin", "")
                          : nullptr;
    if (camera != nullptr) {
        std::printf("CHANNEL %d\n", camera->TBX_F_MPI_MON_Camera_Connect(4000));
        TBX_F_MPI_MON_DestroyCamera(record, camera);
    }
    std::printf("DONE\n");
    std::fflush(stdout);
}

} // namespace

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
    if (argc == 4 && std::strcmp(argv[1], "lan") == 0) {
        const size_t rows = static_cast<size_t>(std::atoi(argv[2]));
        const std::string channelDevId = argv[3];
        std::thread worker;
        char* args[] = {argv[0], nullptr};
        int one = 1;
        const int status = SornaAppDelegate::runApplication(one, args, [&](SornaAppDelegate&) {
            worker = std::thread([rows, channelDevId] {
                LanSenders(rows, channelDevId);
                QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
            });
        });
        if (worker.joinable()) {
            worker.join();
        }
        return status;
    }
    std::fprintf(stderr, "usage: app_run_probe server | pixel X Y | lan ROWS DEVICE_ID\n");
    return 2;
}
