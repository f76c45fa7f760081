#include "SornaAppDelegate.h"

#include "DEVEvizuv.h"
#include "PFDispatch.h"
#include "SR2MainWindowController.h"
#include "SRServerInfo.h"
#include "SRTextFieldShortcuts.h"
#include "SearchWindowController.h"

#include <QApplication>
#include <QDebug>
#include <QFont>

SornaAppDelegate::SornaAppDelegate(QObject* parent) : QObject(parent) {}

SornaAppDelegate::~SornaAppDelegate() {
    searchWindowObserver_.reset();
}

void SornaAppDelegate::setUpApplication(QApplication& app) {
    SRTextFieldShortcuts::install();
    // The interface's CJK face, served by the CJK font the set-up installs.
    QFont::insertSubstitution(QStringLiteral("Heiti SC Light"), QStringLiteral("WenQuanYi Micro Hei"));
    app.setQuitOnLastWindowClosed(applicationShouldTerminateAfterLastWindowClosed());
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

    // LOGIN-WORK: the client core's start (DEVEvizuv::startServer) is called here, and
    // then the login window (LoginWindowController) is shown; both come with the login
    // work, which also closes the login window through the delegate after a login.
    // Until then the main window stands in for the login window, so that the application
    // shows its sections when started.
    mainWindowController()->show();

    searchWindowObserver_ = tbxpf::NotificationCenter::defaultCenter().addObserver(
        "ShowSearchDeviceWindow", [this](const tbxpf::Notification& n) { onShowSearchWindow(n); });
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
