// Keep Password with a real Secret Service: this program runs under with_keyring.sh, on a
// private session bus with an unlocked keyring of its own. What the client kept is read back
// over D-Bus by tests/app/secret_lookup.py; the settings file by python's configparser.
#include "DEVEvizuv.h"
#include "LoginWindowController.h"
#include "SR2MainWindowController.h"
#include "SRServerInfo.h"
#include "SornaAppDelegate.h"
#include "login_fixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using apptest::AlertWatcher;
using apptest::WaitEvents;

// The passwords the keyring holds for the user, one line each.
std::string Kept(const std::string& user) {
    std::string out;
    EXPECT_EQ(tbxtest::RunCommand(
                  "/usr/bin/python3 '" + tbxtest::SourceDir() +
                      "/tests/app/secret_lookup.py' xdg:schema=tessmarn.Account 'user=" + user + "'",
                  &out),
              0)
        << out;
    return out;
}

class KeepPasswordTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("TBX_TEST_KEYRING"), nullptr) << "run under tests/app/with_keyring.sh";
        clienttest::UseLoopbackNetwork();
        apptest::AuthServerIsTheEntryServer(true);
        demo_ = apptest::DemoAccount();
        ASSERT_TRUE(server_.Start(apptest::DemoTreeWith()));
        SRServerInfo::setServerAddress("127.0.0.1");
        SRServerInfo::setServerPort(std::to_string(server_.port()));
    }
    void TearDown() override {
        delegate_.closeLoginWindow();
        delegate_.closeMainWindow();
        DEVEvizuv::shareClient()->stopPushMessage();
        DEVEvizuv::shareClient()->logout();
        apptest::AuthServerIsTheEntryServer(false);
    }
    // Runs until the window is gone (logged in); an alert instead fails.
    static bool LoggedIn(const QPointer<LoginWindowController>& window, const AlertWatcher& alerts) {
        WaitEvents([&] { return window.isNull() || !alerts.alerts().empty(); });
        for (const AlertWatcher::Alert& a : alerts.alerts()) {
            ADD_FAILURE() << "alert: " << a.informative.toStdString();
        }
        return window.isNull();
    }

    apptest::FreshHome home_;
    clienttest::PlatformServer server_;
    SornaAppDelegate delegate_;
    apptest::Account demo_;
};

TEST_F(KeepPasswordTest, KeptReadBackAtTheNextStartAndDeletedOnUntick) {
    delegate_.applicationDidFinishLaunching();
    apptest::LogToFiles();
    AlertWatcher alerts;
    QPointer<LoginWindowController> window = delegate_.loginWindowController();
    ASSERT_TRUE(window->savePwdButton()->isEnabled()) << "the secret store is reachable";
    EXPECT_FALSE(window->savePwdButton()->isChecked());
    QTest::mouseClick(window->savePwdButton(), Qt::LeftButton);
    EXPECT_TRUE(SRServerInfo::isSavePassword());
    QTest::keyClicks(window->userTextField(), QString::fromStdString(demo_.user));
    QTest::keyClicks(window->pwdTextField(), QString::fromStdString(demo_.password));
    QTest::mouseClick(window->loginButton(), Qt::LeftButton);
    ASSERT_TRUE(LoggedIn(window, alerts));
    EXPECT_EQ(Kept(demo_.user), demo_.password + "\n");

    // Nowhere else: not in the settings file, not in the log.
    const std::string settings = apptest::ReadSettingsWithConfigparser(home_.settingsPath());
    EXPECT_EQ(settings.find(demo_.password), std::string::npos) << settings;
    EXPECT_EQ(settings.find("serverpassword"), std::string::npos) << settings;
    EXPECT_NE(settings.find("serversaved=true"), std::string::npos) << settings;
    const auto bytes = tbxtest::ReadFile(home_.settingsPath());
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()).find(demo_.password), std::string::npos);
    EXPECT_EQ(apptest::LogText().find(demo_.password), std::string::npos);

    // The next start reads it back, and automatic login uses it at once.
    delegate_.closeMainWindow();
    DEVEvizuv::shareClient()->stopPushMessage();
    DEVEvizuv::shareClient()->logout();
    SRServerInfo::setIsAutoPlay(true);
    window = delegate_.loginWindowController();
    EXPECT_EQ(window->userTextField()->text().toStdString(), demo_.user);
    EXPECT_EQ(window->pwdTextField()->text().toStdString(), demo_.password);
    EXPECT_TRUE(window->savePwdButton()->isChecked());
    EXPECT_TRUE(window->isLogin()) << "automatic login started at load";
    ASSERT_TRUE(LoggedIn(window, alerts));
    ASSERT_TRUE(server_.WaitLogins(2));
    EXPECT_EQ(server_.Logins().back(), "LOGIN " + demo_.user + " 0");

    // Unticked, the password leaves the store at once.
    delegate_.closeMainWindow();
    SRServerInfo::setIsAutoPlay(false);
    window = delegate_.loginWindowController();
    QTest::mouseClick(window->savePwdButton(), Qt::LeftButton);
    EXPECT_FALSE(SRServerInfo::isSavePassword());
    EXPECT_EQ(Kept(demo_.user), "");
    delegate_.closeLoginWindow();
    window = delegate_.loginWindowController();
    EXPECT_EQ(window->pwdTextField()->text(), QString());
    EXPECT_FALSE(window->savePwdButton()->isChecked());
}

} // namespace
