// The application delegate: starts the shared client and the application's windows, and
// owns the main window.
#pragma once

#include "PFNotificationCenter.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

class LoginWindowController;
class QApplication;
class SR2MainWindowController;

class SornaAppDelegate : public QObject {
    Q_OBJECT
  public:
    explicit SornaAppDelegate(QObject* parent = nullptr);
    ~SornaAppDelegate() override;

    // What the whole application shares: Ctrl-x, c, v, a in every text field, the fonts
    // the interface names and its quitting with the last window.
    static void setUpApplication(QApplication& app);
    // The program: the application object, its set-up, the delegate and its start-up once the
    // event loop runs, then the loop, then the wait for the stops of the players its windows
    // left (kStopsAtQuit at most); the program's status. launched (when given) runs right
    // after the start-up, on the main thread.
    static int runApplication(int argc, char** argv,
                              const std::function<void(SornaAppDelegate&)>& launched = {});
    static constexpr std::chrono::seconds kStopsAtQuit{15};

    // Start-up, on the main thread once the event loop runs: the shared client's
    // environment, its server address and port from the settings, its language and custom
    // flag, the client's start, the login window, and the search window requests.
    void applicationDidFinishLaunching();
    // Closing the last window quits.
    static bool applicationShouldTerminateAfterLastWindowClosed() { return true; }

    // Made on first use.
    LoginWindowController* loginWindowController();
    // Closes the login window and lets its controller go (after a login, from its own
    // result handler: the window is deleted once that handler has returned).
    void closeLoginWindow();
    // Made on first use.
    SR2MainWindowController* mainWindowController();
    void closeMainWindow();

    // "ShowSearchDeviceWindow": another search window each time.
    void onShowSearchWindow(const tbxpf::Notification& notification);

  private:
    LoginWindowController* loginWindowController_ = nullptr;
    std::unique_ptr<SR2MainWindowController> mainWindowController_;
    tbxpf::ObserverToken searchWindowObserver_;
};
