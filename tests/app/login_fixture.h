// What the login and account window tests share: the alerts the windows show, the simulated
// platform server with the demo account and further users, and the folders of one run.
#pragma once

#include "client_platform_helper.h"
#include "peer_process.h"
#include "qtapp_helper.h"

#include <QString>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class SornaAppDelegate;

namespace apptest {

// The suites that run the application against the simulated servers: the loopback network,
// the bus told the authentication server, one application delegate for the suite.
class AppPeerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    // Starts the server with the tree and points the application at it; false (the
    // application untouched) when the server did not start.
    static bool Serve(clienttest::PlatformServer& server, const std::string& treeJson,
                      const std::vector<std::string>& extraArgs = {});
    // Launches the application and logs in through its login window, as a user types and
    // clicks; a fatal failure with the alert shown (and the log) when the window stays.
    static void LogInThroughWindow(const std::string& user, const std::string& password);
    // Starts the server with the demo tree and a further user owning the nodes (a JSON array
    // in the server's tree format), every change pushed back as the service does, and logs
    // that user in through the login window.
    static void ServeAndLogIn(clienttest::PlatformServer& server, const std::string& user,
                              const std::string& password, const std::string& nodesJson);
    // Closes the login and the main window.
    static void CloseWindows();
    // Stops the shared client's push messages, logs it out and lets the answers settle.
    static void LogOut();
    static inline SornaAppDelegate* delegate_ = nullptr;
};

// Every modal alert shown while it exists, answered with its button.
class AlertWatcher {
  public:
    struct Alert {
        QString text;
        QString informative;
        QString button;
        bool plainText = false; // the informative text is shown as plain text
    };
    AlertWatcher();
    const std::vector<Alert>& alerts() const { return alerts_; }
    std::vector<QString> informativeTexts() const;
    // Waits (running the event loop) until at least count alerts came.
    bool waitFor(size_t count, int timeoutMs = 60000);

  private:
    void poll();
    QTimer timer_;
    std::vector<Alert> alerts_;
};

// Until the simulated transfer server exists, the bus cannot learn the authentication
// server: these tests give it the server the client record was made for.
void AuthServerIsTheEntryServer(bool on);

// Runs the event loop until the condition holds; false when the time is up.
bool WaitEvents(const std::function<bool()>& cond, int timeoutMs = 60000);

// The simulated HZXM device (peers/hzxm_device.py) started with the arguments; its port,
// 0 when it did not start.
uint16_t StartHzxmDevice(tbxtest::PeerProcess& device, const std::vector<std::string>& args);

// A device's connection text for the tree: channel of the device on the loopback port.
std::string HzxmConn(uint16_t port, int channel, const std::string& user = "admin");

// A node of the server's tree format; type 0 is a folder (no device fields), 1 a recorder,
// 2 and 3 cameras; ptzTalk gives the device's PTZ and talk flags.
std::string TreeNode(int id, int parent, int type, const std::string& name, const std::string& devId,
                     const std::string& conn, bool ptzTalk);

// The demo account of peers/demo/.
struct Account {
    std::string user;
    std::string password;
};
Account DemoAccount();

// The demo tree (its device ports filled with unused ones) with the further users of the
// JSON object (user id to entry, in the server's tree format), as the server's tree text.
std::string DemoTreeWith(const std::string& extraUsersJson = "{}");

// The log lines to the files of the log folder (the client's start sends them to its queue).
void LogToFiles();

// The log folder of this program (set up by the test environment) and its whole text.
std::string LogText();

// The settings file as python's configparser reads it: "key=value" lines, sorted.
std::string ReadSettingsWithConfigparser(const std::string& path);

} // namespace apptest
