/*
 * Helpers shared by the application tests. A global test environment sends the program's log to
 * files in a folder of its own, and LogText reads them back for failure messages. AlertWatcher
 * polls for modal message boxes, records their texts and accepts them, while WaitEvents keeps the
 * Qt event loop running until a condition holds. Demo data and the settings reader run through
 * python3. AppPeerTest makes one application delegate per suite, points it at a started server,
 * and drives a login through the login window's widgets.
 */
#include "login_fixture.h"

#include "DEVEvizuv.h"
#include "LoginWindowController.h"
#include "SRServerInfo.h"
#include "SornaAppDelegate.h"
#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_PrClient.h"
#include "TBX_SYS_ByteOrder.h"

#include <QApplication>
#include <QAbstractButton>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// The log of the whole program goes to files of a folder of its own, read by the tests.
class LogFolder : public ::testing::Environment {
  public:
    // Runs once before the first test. The folder must exist before the log module is told to
    // write there.
    void SetUp() override {
        std::filesystem::create_directories(path());
        TBX_F_LOG_SR_SetLogDir(path().c_str());
        TBX_F_LOG_SR_SetIfWriteLogToFile(1);
    }
    // The TempDir is a function-local static, so every call returns the same folder, and it lasts
    // until the program exits.
    static std::string path() {
        static tbxtest::TempDir dir;
        return dir.path() + "/log";
    }
};

// Registering during static initialization makes gtest own the environment and run its SetUp
// before any test.
const auto* const g_logFolder = ::testing::AddGlobalTestEnvironment(new LogFolder);

// Installed as the authentication address reader, it answers with the client record's entry server
// address and port. The address is copied into addr with 16 as its size.
int AuthIsEntry(_TBX_S_MPI_MON_CLIENT_DATA* client, char* addr, uint16_t* port) {
    tbxbo::CopyText(addr, 16, client->sEntrySrvAddr);
    *port = client->usEntrySrvPort;
    return 1;
}

// Single quotes keep each path one shell word, even with spaces.
std::string Quoted(const std::string& s) {
    return "'" + s + "'";
}

} // namespace

namespace apptest {

void LogToFiles() {
    TBX_F_LOG_SR_SetIfWriteLogToFile(1);
}

void AuthServerIsTheEntryServer(bool on) {
    // The records come from the shared client's environment: made here when the application
    // has not made it yet (its start-up then finds it).
    if (on && DEVEvizuv::shareClient()->initClient() != 0) {
        ADD_FAILURE() << "the shared client's environment did not start";
    }
    // Turning it off installs no reader.
    clienttest::UseAuthAddrReader(on ? &AuthIsEntry : nullptr);
}

AlertWatcher::AlertWatcher() {
    // The timer only fires while events are processed, for example in WaitEvents or in a message
    // box's own modal loop, which is where the box gets answered.
    QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
    timer_.start(10);
}

void AlertWatcher::poll() {
    // Only a QMessageBox that is the active modal widget is recorded; other dialogs stay open.
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) {
        return;
    }
    Alert a;
    a.text = box->text();
    a.informative = box->informativeText();
    // The button text is kept only when the box has exactly one button; otherwise it is empty.
    a.button = box->buttons().size() == 1 ? box->buttons().front()->text() : QString();
    auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    // True only when Qt's informative label exists, uses plain-text format and shows exactly the
    // informative text.
    a.plainText = label != nullptr && label->textFormat() == Qt::PlainText && label->text() == a.informative;
    alerts_.push_back(a);
    // Accepting closes the box so the code that showed it carries on; a later poll catches the
    // next box.
    box->accept();
}

std::vector<QString> AlertWatcher::informativeTexts() const {
    std::vector<QString> texts;
    for (const Alert& a : alerts_) {
        texts.push_back(a.informative);
    }
    return texts;
}

bool AlertWatcher::waitFor(size_t count, int timeoutMs) {
    // A count of 0 returns true at once.
    return WaitEvents([&] { return alerts_.size() >= count; }, timeoutMs);
}

// The condition is checked before the clock, so a condition already true returns without waiting.
// In each round, events run for up to 10 ms, then pending deleteLater deletions are delivered so
// QPointers to closed windows turn null, then it sleeps 5 ms.
bool WaitEvents(const std::function<bool()>& cond, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!cond()) {
        if (clock.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTest::qSleep(5);
    }
    return true;
}

// The script prints "user password". Trailing newlines are dropped and the text is split at the
// first space, so "demo pw\n" gives {"demo", "pw"}; with no space, the password is empty.
Account DemoAccount() {
    std::string out;
    EXPECT_EQ(tbxtest::RunCommand("python3 " + Quoted(tbxtest::SourceDir() + "/peers/demo/demo_tree.py") +
                                      " account " + Quoted(tbxtest::SourceDir() + "/peers/demo/tree.json"),
                                  &out),
              0);
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    const size_t blank = out.find(' ');
    return {out.substr(0, blank), blank == std::string::npos ? "" : out.substr(blank + 1)};
}

// Two steps. demo_tree.py fills the demo tree into demo.json, then an inline script merges the
// extra users into its "users" object, where an id already present is replaced, and prints the
// result. The returned text ends with print's newline. The temporary files go when dir leaves
// scope.
std::string DemoTreeWith(const std::string& extraUsersJson) {
    tbxtest::TempDir dir;
    const std::string filled = dir.file("demo.json");
    const std::string extra = dir.file("extra.json");
    std::ofstream(extra) << extraUsersJson;
    const std::string tool = Quoted(tbxtest::SourceDir() + "/peers/demo/demo_tree.py");
    EXPECT_EQ(tbxtest::RunCommand("python3 " + tool + " fill " +
                                  Quoted(tbxtest::SourceDir() + "/peers/demo/tree.json") + " " +
                                  Quoted(filled) + " dvr=1 ipcam=2"),
              0);
    std::string out;
    EXPECT_EQ(tbxtest::RunCommand(
                  "python3 -c 'import json,sys; t=json.load(open(sys.argv[1], encoding=\"utf-8\")); "
                  "t[\"users\"].update(json.load(open(sys.argv[2], encoding=\"utf-8\"))); "
                  "print(json.dumps(t))' " +
                      Quoted(filled) + " " + Quoted(extra),
                  &out),
              0);
    return out;
}

std::string LogText() {
    std::string all;
    // Joins every file of the folder in directory iteration order, which the filesystem decides.
    for (const auto& e : std::filesystem::directory_iterator(LogFolder::path())) {
        std::ifstream in(e.path(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        all += text.str();
    }
    return all;
}

// optionxform = str keeps key case and interpolation=None leaves '%' as written. Only the General
// section is printed, sorted by key; without that section the result is empty.
std::string ReadSettingsWithConfigparser(const std::string& path) {
    std::string out;
    const std::string script =
        "import configparser, sys\n"
        "c = configparser.ConfigParser(interpolation=None)\n"
        "c.optionxform = str\n"
        "c.read(sys.argv[1], encoding='utf-8')\n"
        "for k, v in sorted(c['General'].items() if c.has_section('General') else []):\n"
        "    print('%s=%s' % (k, v))\n";
    tbxtest::TempDir dir;
    std::ofstream(dir.file("read.py")) << script;
    EXPECT_EQ(tbxtest::RunCommand("python3 " + Quoted(dir.file("read.py")) + " " + Quoted(path), &out), 0);
    return out;
}

// The network and the address reader are set up before the delegate is made, so its start-up
// already finds them.
void AppPeerTest::SetUpTestSuite() {
    clienttest::UseLoopbackNetwork();
    AuthServerIsTheEntryServer(true);
    delegate_ = new SornaAppDelegate;
}

void AppPeerTest::TearDownTestSuite() {
    delete delegate_;
    delegate_ = nullptr;
    AuthServerIsTheEntryServer(false);
}

bool AppPeerTest::Serve(clienttest::PlatformServer& server, const std::string& treeJson,
                        const std::vector<std::string>& extraArgs) {
    if (!server.Start(treeJson, extraArgs)) {
        return false;
    }
    SRServerInfo::setServerAddress("127.0.0.1");
    SRServerInfo::setServerPort(std::to_string(server.port()));
    return true;
}

void AppPeerTest::LogInThroughWindow(const std::string& user, const std::string& password) {
    // Made before the launch, so alerts raised during start-up are recorded too.
    AlertWatcher alerts;
    delegate_->applicationDidFinishLaunching();
    LogToFiles();
    QPointer<LoginWindowController> window = delegate_->loginWindowController();
    window->userTextField()->setText(QString::fromStdString(user));
    window->pwdTextField()->setText(QString::fromStdString(password));
    QTest::mouseClick(window->loginButton(), Qt::LeftButton);
    // The login has ended when its button is enabled again: the window then goes, or its alert
    // follows (which a test's own alert watcher may answer first).
    ASSERT_TRUE(WaitEvents([&] {
        return window.isNull() || !alerts.alerts().empty() || window->loginButton()->isEnabled();
    })) << LogText();
    // An alert may come up to 5 s after the button is enabled again. The result is ignored because
    // the assertion below reports either way.
    WaitEvents([&] { return window.isNull() || !alerts.alerts().empty(); }, 5000);
    ASSERT_TRUE(window.isNull()) << (alerts.alerts().empty() ? std::string("the login window stays")
                                                             : alerts.alerts()[0].informative.toStdString())
                                 << "\n"
                                 << LogText();
}

void AppPeerTest::ServeAndLogIn(clienttest::PlatformServer& server, const std::string& user,
                                const std::string& password, const std::string& nodesJson) {
    // The user entry is built by concatenation, so the user, password and nodes text are inserted
    // into the JSON as they are.
    ASSERT_TRUE(
        Serve(server, DemoTreeWith("{\"" + user + "\": {\"password\": \"" + password +
                                   "\", \"belongs\": true, \"all_pop\": 1, \"nodes\": " + nodesJson + "}}")));
    // An empty answer from the server's command counts as failure.
    ASSERT_NE(server.Command(R"({"cmd": "set", "push_changes": true})"), "");
    ASSERT_NO_FATAL_FAILURE(LogInThroughWindow(user, password));
}

void AppPeerTest::CloseWindows() {
    delegate_->closeLoginWindow();
    delegate_->closeMainWindow();
}

void AppPeerTest::LogOut() {
    DEVEvizuv* client = DEVEvizuv::shareClient();
    client->stopPushMessage();
    client->logout();
    // The condition is never true, so this just processes events for about 50 ms.
    WaitEvents([] { return false; }, 50);
}

uint16_t StartHzxmDevice(tbxtest::PeerProcess& device, const std::vector<std::string>& args) {
    return tbxtest::PeerProcess::PortOf(device.Start(tbxtest::SourceDir() + "/peers/hzxm_device.py", args));
}

std::string HzxmConn(uint16_t port, int channel, const std::string& user) {
    return "VendorId=2060,DevId=,DevIp=127.0.0.1,DevPort=" + std::to_string(port) + ",DevUserName=" + user +
           ",DevUserPwd=pw-3141,DevChNo=" + std::to_string(channel) + ",DevStreamNo=0";
}

std::string TreeNode(int id, int parent, int type, const std::string& name, const std::string& devId,
                     const std::string& conn, bool ptzTalk) {
    std::string out = "{\"id\": " + std::to_string(id) + ", \"parent\": " + std::to_string(parent) +
                      ", \"type\": " + std::to_string(type) + ", \"name\": \"" + name + "\"";
    // Type 0 gets no device fields. Type 1 gets dev_type 0 and any other type gets 1, and ptz and
    // talk share one flag. So TreeNode(3, 1, 2, "Cam", "d3", c, true) ends with "dev_type": 1,
    // "ptz": 1, "talk": 1.
    if (type != 0) {
        const std::string flag = ptzTalk ? "1" : "0";
        out += ", \"dev_id\": \"" + devId +
               "\", \"vendor\": 2060, \"conn_mode\": 0, \"dev_type\": " + std::to_string(type == 1 ? 0 : 1) +
               ", \"ptz\": " + flag + ", \"talk\": " + flag + ", \"conn\": \"" + conn + "\"";
    }
    return out + "}";
}

} // namespace apptest
