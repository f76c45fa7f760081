#include "SornaAppDelegate.h"

#include "DEVEvizuv.h"
#include "GridPlayers.h"
#include "LoginWindowController.h"
#include "PFDispatch.h"
#include "SR2MainWindowController.h"
#include "SRServerInfo.h"
#include "SRTextFieldShortcuts.h"
#include "SearchWindowController.h"

#include "ConfigParamTool.h"

#include <QApplication>
#include <QDebug>
#include <QFont>
#include <QTimer>

SornaAppDelegate::SornaAppDelegate(QObject* parent) : QObject(parent) {}

SornaAppDelegate::~SornaAppDelegate() {
    searchWindowObserver_.reset();
    delete loginWindowController_;
}

void SornaAppDelegate::setUpApplication(QApplication& app) {
    SRTextFieldShortcuts::install();
    // The interface's CJK face, served by the CJK font the set-up installs.
    QFont::insertSubstitution(QStringLiteral("Heiti SC Light"), QStringLiteral("WenQuanYi Micro Hei"));
    app.setQuitOnLastWindowClosed(applicationShouldTerminateAfterLastWindowClosed());
}

int SornaAppDelegate::runApplication(int argc, char** argv,
                                     const std::function<void(SornaAppDelegate&)>& launched) {
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(ConfigParamTool::appName());
    setUpApplication(app);
    int status = 0;
    {
        SornaAppDelegate delegate;
        QTimer::singleShot(0, &delegate, [&delegate, &launched] {
            delegate.applicationDidFinishLaunching();
            if (launched) {
                launched(delegate);
            }
        });
        status = app.exec();
    }
    // The windows closed with the program stop their players on workers; a recording gets
    // its movie box from that stop, so the program ends only once they have ended (or a
    // stop hangs past the limit).
    if (!gridplayers::WaitForStops(kStopsAtQuit)) {
        qWarning("the program ends while a window's stop still runs");
    }
    return status;
}

void SornaAppDelegate::applicationDidFinishLaunching() {
    DEVEvizuv* client = DEVEvizuv::shareClient();
    if (client->initClient() != 0) {
        qWarning("initClient failed: the client's files cannot be served");
    }
    client->setAddress(SRServerInfo::serverAddress());
    client->setPort(SRServerInfo::serverPortNumber());
    client->setLanguage("English");
    client->setCustomFlag("macclient");
    // A run kept on this machine (the demo) broadcasts on loopback; the core's bus takes the
    // address when it is made and starts its search at once, so the address goes first.
    const std::string broadcast = SRServerInfo::lanBroadcastAddress();
    if (!broadcast.empty() && DEVEvizuv::setLanBroadcastAddress(broadcast) != 0) {
        qWarning("the LAN broadcast address of the settings is no IPv4 address: LAN datagrams keep theirs");
    }

    client->startServer();
    loginWindowController()->show();

    searchWindowObserver_ = tbxpf::NotificationCenter::defaultCenter().addObserver(
        "ShowSearchDeviceWindow", [this](const tbxpf::Notification& n) { onShowSearchWindow(n); });
}

LoginWindowController* SornaAppDelegate::loginWindowController() {
    if (loginWindowController_ == nullptr) {
        loginWindowController_ = new LoginWindowController(this);
    }
    return loginWindowController_;
}

void SornaAppDelegate::closeLoginWindow() {
    if (loginWindowController_ != nullptr) {
        loginWindowController_->close();
        loginWindowController_->deleteLater();
        loginWindowController_ = nullptr;
    }
}

SR2MainWindowController* SornaAppDelegate::mainWindowController() {
    if (!mainWindowController_) {
        mainWindowController_ = std::make_unique<SR2MainWindowController>();
    }
    return mainWindowController_.get();
}

void SornaAppDelegate::closeMainWindow() {
    if (mainWindowController_) {
        mainWindowController_->close();
        mainWindowController_.reset();
    }
}

void SornaAppDelegate::onShowSearchWindow(const tbxpf::Notification&) {
    const auto open = [] {
        auto* window = new SearchWindowController;
        window->show();
    };
    // Windows are made on the GUI thread whoever posts.
    if (tbxpf::isMainThread()) {
        open();
    } else {
        tbxpf::DispatchQueue::mainQueue().async(open);
    }
}
