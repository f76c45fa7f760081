/*
 * Support code for the app tests. A gtest global environment builds one QApplication before any
 * test runs, on the offscreen platform by default. It also points the session bus at a path that
 * does not exist, unless TBX_TEST_KEYRING is set, and sends the LAN search broadcasts to unused
 * loopback ports. FreshHome points HOME and the XDG directories at home() and installs a settings
 * store there as the process-wide SRUserDefaults store. Grab, Mean and ShareNear let tests check a
 * widget's rendered colours.
 */
#include "qtapp_helper.h"

#include "SRUserDefaults.h"
#include "SornaAppDelegate.h"
#include "TBX_MPI_MON_SearchDev.h"

#include <QApplication>
#include <QDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A loopback UDP port nobody uses (bound, then closed).
unsigned short UnusedUdpPort() {
    // The zero-initialised address has port 0, so bind lets the kernel pick a free port, which
    // getsockname reads back. If socket, bind or getsockname fails, the result is 0.
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    unsigned short port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        port = ntohs(a.sin_port);
    }
    if (fd >= 0) {
        close(fd);
    }
    return port;
}

// One application object for the whole program, on the offscreen platform unless the
// program runs with another.
class QtApplicationEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        }
        // No test reaches the desktop's own secret store: only the programs run on a private
        // bus with a secret service of their own (with_keyring.sh) keep its address.
        if (std::getenv("TBX_TEST_KEYRING") == nullptr) {
            setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tbx-no-bus", 1);
        }
        // The application's start starts the client core, whose LAN search broadcasts: on
        // loopback only, to ports nobody uses.
        TBX_F_MPI_MON_SEARCH_SetBroadcastTarget("127.255.255.255", UnusedUdpPort(), UnusedUdpPort());
        // These are static because QApplication keeps using argc and argv after SetUp returns.
        static int argc = 1;
        static char name[] = "app_test";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
        SornaAppDelegate::setUpApplication(*app_);
    }
    void TearDown() override {
        delete app_;
        app_ = nullptr;
    }

  private:
    QApplication* app_ = nullptr;
};

// Registering at static initialisation makes gtest call SetUp before the first test; gtest owns
// the environment object.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

} // namespace

namespace apptest {

// The variables are set before the store is built, so settingsPath() and any later HOME or XDG
// lookups resolve inside home().
FreshHome::FreshHome() {
    setenv("HOME", home().c_str(), 1);
    const std::string config = home() + "/config";
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("XDG_DATA_HOME", (home() + "/data").c_str(), 1);
    QDir().mkpath(QString::fromStdString(config));
    std::ofstream(config + "/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Dl\"\n";
    store_ = std::make_unique<tbxpf::UserDefaults>(settingsPath());
    previous_ = SRUserDefaults::setStore(store_.get());
}

// store_ is destroyed only after this body, so the global store never points at a freed object.
FreshHome::~FreshHome() {
    SRUserDefaults::setStore(previous_);
}

std::string FreshHome::settingsPath() const {
    return home() + "/config/" + tbxpf::applicationName() + "/settings.ini";
}

// The global store is switched back to previous_ before store_ is freed, then pointed at a new
// store that opens the freshly written bytes.
void FreshHome::writeSettingsFile(const std::string& bytes) {
    SRUserDefaults::setStore(previous_);
    store_.reset();
    QDir().mkpath(QString::fromStdString(home() + "/config/" + tbxpf::applicationName()));
    std::ofstream(settingsPath(), std::ios::binary | std::ios::trunc) << bytes;
    store_ = std::make_unique<tbxpf::UserDefaults>(settingsPath());
    SRUserDefaults::setStore(store_.get());
}

// Converting to RGB32 gives Mean and ShareNear one known pixel format whatever grab() returns.
QImage Grab(QWidget* widget) {
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// QRect's right() and bottom() are inclusive, so both loops use <=. For example, QRect(0,0,4,2)
// covers x 0..3 and y 0..1, giving 8 pixels, which equals width*height.
std::array<double, 3> Mean(const QImage& img, const QRect& r) {
    std::array<double, 3> sum{};
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb c = img.pixel(x, y);
            sum[0] += qRed(c);
            sum[1] += qGreen(c);
            sum[2] += qBlue(c);
        }
    }
    const double n = static_cast<double>(r.width()) * r.height();
    return {sum[0] / n, sum[1] / n, sum[2] / n};
}

// A pixel counts only when each channel is within 49 of colour. With colour (200,0,0), pixel
// (160,30,10) counts but (150,0,0) does not. An empty image gives 0.
double ShareNear(const QImage& img, QColor colour) {
    int near = 0;
    int all = 0;
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            near += std::abs(c.red() - colour.red()) < 50 && std::abs(c.green() - colour.green()) < 50 &&
                            std::abs(c.blue() - colour.blue()) < 50
                        ? 1
                        : 0;
            ++all;
        }
    }
    return all > 0 ? static_cast<double>(near) / all : 0;
}

} // namespace apptest
