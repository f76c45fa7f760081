// The login and server windows through their real widgets (Qt offscreen, QTest input) against
// the simulated platform server (peers/platform_server.py) with the demo account of
// peers/demo/, over the real client core. No secret store is reachable in this program.
#include "DEVEvizuv.h"
#include "LoginWindowController.h"
#include "SR2MainWindowController.h"
#include "SRServerInfo.h"
#include "ServerWindowController.h"
#include "SornaAppDelegate.h"
#include "login_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using apptest::AlertWatcher;
using apptest::WaitEvents;

// 31 bytes each, the last character two bytes wide: the longest texts the core's 32-byte
// fields take with their terminating zero.
const std::string kLongUser = std::string(29, 'u') + "\xc3\xa9";
const std::string kLongPassword = std::string(29, 'p') + "\xc3\xa9";

class LoginWindowTest : public apptest::AppPeerTest {
  protected:
    void SetUp() override {
        demo_ = apptest::DemoAccount();
        ASSERT_FALSE(demo_.user.empty());
        ASSERT_TRUE(Serve(server_, apptest::DemoTreeWith("{\"" + kLongUser + "\": {\"password\": \"" +
                                                         kLongPassword + "\", \"nodes\": []}}")));
    }
    void TearDown() override {
        CloseWindows();
        LogOut();
        EXPECT_EQ(apptest::LogText().find(demo_.password), std::string::npos) << "a password in the log";
    }

    // The application's start with the settings as they are: the login window it shows.
    LoginWindowController* Launch() {
        delegate_->applicationDidFinishLaunching();
        apptest::LogToFiles();
        LoginWindowController* window = delegate_->loginWindowController();
        EXPECT_TRUE(window->isVisible());
        return window;
    }
    // Key by key; characters without a key of their own come as key events with their text.
    static void Type(QLineEdit* field, const std::string& text) {
        field->clear();
        for (const QChar ch : QString::fromStdString(text)) {
            if (ch.unicode() < 0x80) {
                QTest::keyClick(field, ch.toLatin1());
            } else {
                QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
                QApplication::sendEvent(field, &press);
            }
        }
        EXPECT_EQ(field->text().toStdString(), text);
    }
    // Runs until the login window is gone (a login went through) or an alert came.
    static bool LoggedIn(const QPointer<LoginWindowController>& window, const AlertWatcher& alerts) {
        WaitEvents([&] { return window.isNull() || !alerts.alerts().empty(); });
        for (const AlertWatcher::Alert& a : alerts.alerts()) {
            const std::string log = apptest::LogText();
            ADD_FAILURE() << "alert: " << a.informative.toStdString()
                          << "\nlog: " << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
        }
        return window.isNull();
    }

    // Types the texts, clicks Login and runs until the one failure alert came; the window
    // stays and takes the next login.
    QString FailedLogin(LoginWindowController* window, const std::string& user, const std::string& password) {
        AlertWatcher alerts;
        Type(window->userTextField(), user);
        Type(window->pwdTextField(), password);
        QTest::mouseClick(window->loginButton(), Qt::LeftButton);
        EXPECT_TRUE(alerts.waitFor(1));
        EXPECT_TRUE(WaitEvents([&] { return !window->isLogin(); }));
        EXPECT_TRUE(window->isVisible());
        EXPECT_TRUE(window->loginButton()->isEnabled());
        EXPECT_FALSE(window->progressIndicator()->isVisible());
        return alerts.alerts().empty() ? QString() : alerts.alerts()[0].informative;
    }

    apptest::FreshHome home_;
    clienttest::PlatformServer server_;
    static inline apptest::Account demo_;
};

TEST_F(LoginWindowTest, TheDemoAccountLogsInAndTheMainWindowWelcomesIt) {
    AlertWatcher alerts;
    QPointer<LoginWindowController> window = Launch();
    // The texts of the tagged views, the masked password, the title.
    const char* texts[] = {"UserName",   "Password", "Register", "Forgot Password", "Keep Password",
                           "Auto Login", "Login",    "Exit",     "Settings"};
    for (int tag = 1; tag <= 9; ++tag) {
        QWidget* view = window->viewWithTag(tag);
        ASSERT_NE(view, nullptr) << tag;
        const QString text = qobject_cast<QLabel*>(view) != nullptr
                                 ? qobject_cast<QLabel*>(view)->text()
                                 : qobject_cast<QAbstractButton*>(view)->text();
        EXPECT_EQ(text, QString::fromUtf8(texts[tag - 1])) << tag;
    }
    EXPECT_EQ(window->pwdTextField()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Tessmarn"));
    EXPECT_FALSE(window->savePwdButton()->isEnabled()) << "no secret store: nothing can be kept";

    Type(window->userTextField(), demo_.user);
    Type(window->pwdTextField(), demo_.password);
    QTest::mouseClick(window->loginButton(), Qt::LeftButton);
    EXPECT_TRUE(window->isLogin());
    EXPECT_TRUE(window->progressIndicator()->isVisible());
    ASSERT_TRUE(LoggedIn(window, alerts));

    SR2MainWindowController* main = delegate_->mainWindowController();
    EXPECT_TRUE(main->isVisible());
    EXPECT_EQ(main->userName()->text(), QString::fromStdString("Welcome," + demo_.user));
    ASSERT_TRUE(server_.WaitLogins(1));
    EXPECT_EQ(server_.Logins(), std::vector<std::string>{"LOGIN " + demo_.user + " 0"});
    // The tree: the demo site with its DVR and IP camera.
    const auto top = DEVEvizuv::shareClient()->deviceList();
    ASSERT_EQ(top->size(), 1u);
    EXPECT_EQ((*top)[0]->nodeName(), "Demo site");
    // The user is kept, the password is not (nothing to keep it in).
    EXPECT_EQ(
        apptest::ReadSettingsWithConfigparser(home_.settingsPath()).find("serveruser=" + demo_.user + "\n") !=
            std::string::npos,
        true);
    EXPECT_EQ(SRServerInfo::password(), "");
}

// A server's refusal shows the core's code; a login refused before it is sent shows 2 or 12.
// Empty texts are refused before any contact; texts too long for the core's fields after the
// connect step, but no login request carries them.
TEST_F(LoginWindowTest, FailuresShowTheirCodesAndTheWindowStays) {
    struct Case {
        const char* what;
        std::string port; // "" the server's
        std::string user;
        std::string password;
        const char* alert;
        bool connects; // the server sees a connection
    };
    const std::string closed = std::to_string(clienttest::ClosedTcpPort());
    const Case cases[] = {
        {"wrong password", "", demo_.user, demo_.password + "x", "Login Failed:102", true},
        {"closed port", closed, demo_.user, demo_.password, "Login Failed:2", false},
        {"empty user", "", "", demo_.password, "Login Failed:12", false},
        {"empty password", "", demo_.user, "", "Login Failed:12", false},
        {"user one byte over the field", "", std::string(30, 'u') + "\xc3\xa9", kLongPassword,
         "Login Failed:12", true},
        {"password one byte over the field", "", kLongUser, std::string(30, 'p') + "\xc3\xa9",
         "Login Failed:12", true},
    };
    LoginWindowController* window = Launch();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SRServerInfo::setServerPort(c.port.empty() ? std::to_string(server_.port()) : c.port);
        const int accepted = server_.Accepted();
        EXPECT_EQ(FailedLogin(window, c.user, c.password), QString::fromUtf8(c.alert));
        if (!c.connects) {
            EXPECT_EQ(server_.Accepted(), accepted) << "the server was contacted";
        }
    }
    // One login request reached the server: the wrong password's.
    ASSERT_TRUE(server_.WaitLogins(1));
    EXPECT_EQ(server_.Logins(), std::vector<std::string>{"LOGIN " + demo_.user + " 4"});
}

// The longest texts the fields take, a two-byte character at their end, log in whole.
TEST_F(LoginWindowTest, TextsAtTheFieldLimitLogIn) {
    AlertWatcher alerts;
    QPointer<LoginWindowController> window = Launch();
    Type(window->userTextField(), kLongUser);
    Type(window->pwdTextField(), kLongPassword);
    QTest::mouseClick(window->loginButton(), Qt::LeftButton);
    ASSERT_TRUE(LoggedIn(window, alerts));
    EXPECT_EQ(delegate_->mainWindowController()->userName()->text(),
              QString::fromStdString("Welcome," + kLongUser));
    ASSERT_TRUE(server_.WaitLogins(1));
    EXPECT_EQ(server_.Logins(), std::vector<std::string>{"LOGIN " + kLongUser + " 0"});
}

// The server window: a sheet modal to the login window; OK stores both texts as typed, and
// the next login uses them without a restart.
TEST_F(LoginWindowTest, ServerWindowChangesApplyToTheNextLogin) {
    SRServerInfo::setServerAddress("127.0.0.2"); // loopback, but nobody listens there
    QPointer<LoginWindowController> window = Launch();
    const auto setServer = [&](const std::string& address, const std::string& port) {
        QTest::mouseClick(qobject_cast<QPushButton*>(window->viewWithTag(9)), Qt::LeftButton);
        auto* sheet = window->findChild<ServerWindowController*>();
        EXPECT_NE(sheet, nullptr);
        if (sheet == nullptr) {
            return;
        }
        QPointer<ServerWindowController> alive(sheet);
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        EXPECT_EQ(sheet->windowTitle(), QStringLiteral("Server Configuration"));
        EXPECT_EQ(sheet->addressTextField()->text().toStdString(), SRServerInfo::serverAddress());
        EXPECT_EQ(sheet->portTextField()->text().toStdString(), SRServerInfo::serverPort());
        Type(sheet->addressTextField(), address);
        Type(sheet->portTextField(), port);
        QTest::mouseClick(sheet->_ok, Qt::LeftButton);
        EXPECT_TRUE(WaitEvents([&] { return alive.isNull(); })) << "the sheet closes and goes";
    };
    const std::string port = std::to_string(server_.port());

    setServer("127.0.0.1", "port");
    const std::string settings = apptest::ReadSettingsWithConfigparser(home_.settingsPath());
    EXPECT_NE(settings.find("serveraddress=127.0.0.1\nserverport=port\n"), std::string::npos) << settings;
    EXPECT_EQ(FailedLogin(window, demo_.user, demo_.password), QStringLiteral("Login Failed:2"));

    setServer("127.0.0.2", port);
    EXPECT_EQ(FailedLogin(window, demo_.user, demo_.password), QStringLiteral("Login Failed:2"));
    EXPECT_EQ(server_.Accepted(), 0);

    setServer("127.0.0.1", port);
    AlertWatcher alerts;
    QTest::mouseClick(window->loginButton(), Qt::LeftButton);
    ASSERT_TRUE(LoggedIn(window, alerts));
    EXPECT_EQ(server_.Logins(), std::vector<std::string>{"LOGIN " + demo_.user + " 0"});
}

// Automatic login runs at load with the stored texts; without a kept password it fails at
// once with 12, before any server contact.
TEST_F(LoginWindowTest, AutoLoginWithoutAKeptPasswordFailsAtOnce) {
    SRServerInfo::setUser(demo_.user);
    SRServerInfo::setIsAutoPlay(true);
    AlertWatcher alerts;
    LoginWindowController* window = Launch();
    EXPECT_TRUE(window->autoPlayButton()->isChecked());
    EXPECT_EQ(window->userTextField()->text().toStdString(), demo_.user);
    ASSERT_TRUE(alerts.waitFor(1));
    EXPECT_EQ(alerts.informativeTexts(), std::vector<QString>{QStringLiteral("Login Failed:12")});
    EXPECT_EQ(server_.Accepted(), 0);
    // Unticked, the next start waits for the user.
    QTest::mouseClick(window->autoPlayButton(), Qt::LeftButton);
    EXPECT_FALSE(SRServerInfo::isAutoPlay());
}

// A double click on Login starts one login: the button is off while it runs.
TEST_F(LoginWindowTest, ADoubleClickStartsOneLogin) {
    AlertWatcher alerts;
    QPointer<LoginWindowController> window = Launch();
    Type(window->userTextField(), demo_.user);
    Type(window->pwdTextField(), demo_.password);
    QTest::mouseDClick(window->loginButton(), Qt::LeftButton);
    QTest::mouseClick(window->loginButton(), Qt::LeftButton);
    EXPECT_FALSE(window->loginButton()->isEnabled());
    ASSERT_TRUE(LoggedIn(window, alerts));
    ASSERT_TRUE(server_.WaitLogins(1));
    EXPECT_FALSE(server_.WaitLogins(2, 1000));
}

// Exit during a login that hangs on a silent server ends the process at once, status 0.
TEST_F(LoginWindowTest, ExitDuringALoginEndsTheProcessWithZero) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            server_.Command("{\"cmd\": \"set\", \"silent\": true}");
            LoginWindowController* window = Launch();
            Type(window->userTextField(), demo_.user);
            Type(window->pwdTextField(), demo_.password);
            QTest::mouseClick(window->loginButton(), Qt::LeftButton);
            WaitEvents([&] { return server_.Accepted() > 0; }, 20000);
            if (window->isLogin()) {
                QTest::mouseClick(qobject_cast<QPushButton*>(window->viewWithTag(8)), Qt::LeftButton);
            }
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
