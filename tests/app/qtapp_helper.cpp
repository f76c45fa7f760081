#include "qtapp_helper.h"

#include "SRUserDefaults.h"
#include "SornaAppDelegate.h"

#include <QApplication>
#include <QDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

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

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

} // namespace

namespace apptest {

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

FreshHome::~FreshHome() {
    SRUserDefaults::setStore(previous_);
}

std::string FreshHome::settingsPath() const {
    return home() + "/config/" + tbxpf::applicationName() + "/settings.ini";
}

void FreshHome::writeSettingsFile(const std::string& bytes) {
    SRUserDefaults::setStore(previous_);
    store_.reset();
    QDir().mkpath(QString::fromStdString(home() + "/config/" + tbxpf::applicationName()));
    std::ofstream(settingsPath(), std::ios::binary | std::ios::trunc) << bytes;
    store_ = std::make_unique<tbxpf::UserDefaults>(settingsPath());
    SRUserDefaults::setStore(store_.get());
}

QImage Grab(QWidget* widget) {
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace apptest
