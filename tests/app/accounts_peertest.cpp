// The account windows through their real widgets (Qt offscreen, QTest input) against the
// simulated platform server (peers/platform_server.py) over the real client core: the
// registration's checks and request, the privacy window, the e-mail lookup and reset mail,
// and the password change of the user section.
#include "DEVEvizuv.h"
#include "ForgetPwdWindowController.h"
#include "KXMacDevice.h"
#include "ModifyPwdWindowController.h"
#include "LoginWindowController.h"
#include "PrivacyWindowController.h"
#include "RegisterWindowController.h"
#include "SRServerInfo.h"
#include "SRUserViewController.h"
#include "SRValid.h"
#include "SornaAppDelegate.h"
#include "ZelvConfig.h"
#include "login_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <fstream>

namespace {

using apptest::AlertWatcher;
using apptest::WaitEvents;

// Function code used to filter the server's received log. The tests count the requests under it to
// show whether a registration actually reached the server.
const uint32_t kRegisterFunction = 0x30112;

// Walks the top-level widgets and returns the first visible one of type T, or nullptr. Hidden
// instances are skipped, so a test finds the window its last click opened rather than one that is
// closing.
template <class T> T* TopLevel() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* t = qobject_cast<T*>(w); t != nullptr && t->isVisible()) {
            return t;
        }
    }
    return nullptr;
}

// The field is cleared first because keyClicks appends to the existing text. Each character then
// arrives as a key event, so the widget's own text handling runs as it would for a typed entry.
void Type(QLineEdit* field, const QString& text) {
    field->clear();
    QTest::keyClicks(field, text);
}

QString TextOf(QWidget* view) {
    if (auto* l = qobject_cast<QLabel*>(view)) {
        return l->text();
    }
    if (auto* b = qobject_cast<QAbstractButton*>(view)) {
        return b->text();
    }
    return QStringLiteral("<none>");
}

class AccountWindowTest : public apptest::AppPeerTest {
  protected:
    // The served tree adds carol, whose stored e-mail holds markup and an entity, so the
    // forgot-password test can check that it is shown as literal characters. If serving fails,
    // ASSERT_TRUE leaves SetUp before the delegate launches.
    void SetUp() override {
        demo_ = apptest::DemoAccount();
        ASSERT_TRUE(Serve(
            server_,
            apptest::DemoTreeWith(
                "{\"carol\": {\"password\": \"carol-pw\", \"email\": \"<b>carol</b>&amp;@mail.example\", "
                "\"nodes\": []}}")));
        delegate_->applicationDidFinishLaunching();
        apptest::LogToFiles();
    }
    void TearDown() override {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<RegisterWindowController*>(w) || qobject_cast<ForgetPwdWindowController*>(w) ||
                qobject_cast<PrivacyWindowController*>(w)) {
                w->close();
            }
        }
        delegate_->closeLoginWindow();
        // Each still-open registration, forgot-password or privacy window is closed, so the next
        // test's TopLevel lookup cannot pick up one left over from this test. The client then logs
        // out, and events are pumped so queued callbacks run before the next fixture starts.
        DEVEvizuv::shareClient()->logout();
        // The predicate never holds, so WaitEvents pumps events for its whole timeout.
        WaitEvents([] { return false; }, 50);
    }
    // The registration window, opened by the login window's Register button.
    RegisterWindowController* OpenRegister() {
        LoginWindowController* login = delegate_->loginWindowController();
        // Tag 3 of the login window is its Register button. The registration window it opens is
        // then found as the visible top-level one.
        QTest::mouseClick(qobject_cast<QPushButton*>(login->viewWithTag(3)), Qt::LeftButton);
        return TopLevel<RegisterWindowController>();
    }
    struct Form {
        QString user, password, confirm, email, name, phone;
    };
    // All six fields are retyped in every call, so a case never inherits text from the case before
    // it.
    static void Fill(RegisterWindowController* w, const Form& f) {
        Type(w->userTextField(), f.user);
        Type(w->passwordTextField(), f.password);
        Type(w->fixPasswordTextField(), f.confirm);
        Type(w->emailTextField(), f.email);
        Type(w->nameTextField(), f.name);
        Type(w->phoneTextField(), f.phone);
    }
    // Tag 7 is Register, the seventh entry of the texts checked in the first registration test.
    static QPushButton* RegisterButton(RegisterWindowController* w) {
        return qobject_cast<QPushButton*>(w->viewWithTag(7));
    }

    apptest::FreshHome home_;
    clienttest::PlatformServer server_;
    apptest::Account demo_;
};

// The e-mail check against python's re.fullmatch with the same pattern: the last part has 2
// to 4 letters, and the whole text must match.
TEST(EmailCheckTest, AgreesWithPythonsFullMatch) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"a@b.c", false},     {"a@b.co", true},
        {"a@b.com", true},    {"a@b.info", true},
        {"a@b.abcde", false}, {"A_b%c+d-e.f@x-y.z.COM", true},
        {"@b.com", false},    {"a@.com", false},
        {"a@b.com ", false},  {"a@b.com\n", false},
        {"a b@c.com", false}, {"a@b.c0m", false},
        {"", false},          {"a@b.co.uk", true},
        {"a@b..com", true},   {"x@y.co\nz@w.com", false},
    };
    // The cases are written to a file for a python script. The script prints 1 or 0 per line, and
    // that output is compared with ours at the end.
    tbxtest::TempDir dir;
    {
        std::ofstream list(dir.file("emails.txt"), std::ios::binary);
        for (const auto& c : cases) {
            // One per line, escaped so that a newline inside stays in its case.
            for (char ch : c.first) {
                // Backslashes are doubled as well as newlines escaped. That way unicode_escape on
                // the python side turns "\\n" back into a newline and "\\\\" back into one
                // backslash, giving the exact original text.
                list << (ch == '\n'   ? std::string("\\n")
                         : ch == '\\' ? std::string("\\\\")
                                      : std::string(1, ch));
            }
            list << "\n";
        }
    }
    // split('\n')[:-1] drops only the empty piece after the final newline. The empty case, written
    // as a bare newline, therefore still yields one empty line and its own 0.
    std::ofstream(dir.file("oracle.py"))
        << "import re, sys\n"
           "p = r'[A-Z0-9a-z._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,4}'\n"
           "for line in open(sys.argv[1], encoding='utf-8').read().split('\\n')[:-1]:\n"
           "    t = line.encode().decode('unicode_escape')\n"
           "    print(1 if re.fullmatch(p, t) else 0)\n";
    std::string out;
    // The script must exit with 0. Otherwise the test stops here before comparing anything.
    ASSERT_EQ(
        tbxtest::RunCommand("python3 '" + dir.file("oracle.py") + "' '" + dir.file("emails.txt") + "'", &out),
        0);
    std::string ours;
    for (const auto& c : cases) {
        // Each case is checked against its expected value, naming the text on failure. The result
        // is also appended, so the whole sequence can be compared line for line with the oracle.
        const bool valid = isValidEmail(QString::fromStdString(c.first));
        EXPECT_EQ(valid, c.second) << c.first;
        ours += valid ? "1\n" : "0\n";
    }
    EXPECT_EQ(ours, out);
}

// The window's texts, the agree box gating Register, and the checks in their order, each
// stopping at its alert; a form that passes them all is sent (here to a closed port).
TEST_F(AccountWindowTest, RegistrationChecksInOrderAndRegisterFollowsTheAgreeBox) {
    // QPointer turns null if the window is deleted, which lets the loop below assert that the
    // window survives each alert.
    QPointer<RegisterWindowController> w = OpenRegister();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Register"));
    const char* texts[] = {"UserName", "Password", "Confirm Password",      "Email",         "Name", "Phone",
                           "Register", "Cancel",   "I have read and agree", "Privacy Policy"};
    // Tags 1 to 10 map in order onto the texts array: 7 is Register, 8 Cancel, 9 the agree box and
    // 10 Privacy Policy.
    for (int tag = 1; tag <= 10; ++tag) {
        EXPECT_EQ(TextOf(w->viewWithTag(tag)), QString::fromUtf8(texts[tag - 1])) << tag;
    }
    EXPECT_EQ(w->userTextField()->placeholderText(), QStringLiteral("Required"));
    EXPECT_EQ(w->emailTextField()->placeholderText(), QStringLiteral("Used to get back the password"));
    EXPECT_EQ(w->passwordTextField()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(w->fixPasswordTextField()->echoMode(), QLineEdit::Password);

    // The agree box gates Register: it is off at first, on after one click and off after a second.
    // The third click leaves the box ticked for the cases below.
    EXPECT_FALSE(RegisterButton(w)->isEnabled());
    QTest::mouseClick(w->checkButton(), Qt::LeftButton);
    EXPECT_TRUE(RegisterButton(w)->isEnabled());
    QTest::mouseClick(w->checkButton(), Qt::LeftButton);
    EXPECT_FALSE(RegisterButton(w)->isEnabled());
    QTest::mouseClick(w->checkButton(), Qt::LeftButton);

    // A closed port makes the one form that passes every check fail at connect. It shows "Register
    // Failed" while no request reaches server_, as the count after the loop confirms.
    SRServerInfo::setServerPort(std::to_string(clienttest::ClosedTcpPort()));
    struct Case {
        Form form;
        const char* alert;
    };
    // The third case shows the order of checks: its e-mail "a" is also invalid, but the password
    // mismatch is reported. The last case's four-letter ending passes where the five-letter one
    // fails.
    const Case cases[] = {
        {{"", "123456", "123456", "a@b.co", "", ""}, "UserName Can Not Be Empty"},
        {{"newuser", "12345", "12345", "a@b.co", "", ""}, "The Password Needs At Least Six Characters"},
        {{"newuser", "123456", "123457", "a", "", ""}, "The Two Passwords Differ"},
        {{"newuser", "123456", "123456", "", "", ""}, "The Format Of Email is illegal"},
        {{"newuser", "123456", "123456", "a@b.c", "", ""}, "The Format Of Email is illegal"},
        {{"newuser", "123456", "123456", "a@b.abcde", "", ""}, "The Format Of Email is illegal"},
        // Every check passed: sent, and the server cannot be reached.
        {{"newuser", "123456", "123456", "a@b.abcd", "", "5550100"}, "Register Failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alert);
        AlertWatcher alerts;
        Fill(w, c.form);
        QTest::mouseClick(RegisterButton(w), Qt::LeftButton);
        ASSERT_TRUE(alerts.waitFor(1));
        EXPECT_EQ(alerts.informativeTexts(), std::vector<QString>{QString::fromUtf8(c.alert)});
        EXPECT_EQ(alerts.alerts()[0].text, QStringLiteral("Note"));
        ASSERT_FALSE(w.isNull()) << "the window stays";
        // Waiting for isRegistering to clear lets the window re-enable its buttons before the next
        // case clicks Register.
        EXPECT_TRUE(WaitEvents([&] { return !w->isRegistering(); }));
    }
    EXPECT_EQ(server_.Received(kRegisterFunction).size(), 0u);
}

// Registration against the server: the buttons are off while it runs; "Register Success"
// closes the window, and the new account logs in.
TEST_F(AccountWindowTest, ARegistrationThatSucceedsClosesTheWindow) {
    QPointer<RegisterWindowController> w = OpenRegister();
    ASSERT_NE(w, nullptr);
    QTest::mouseClick(w->checkButton(), Qt::LeftButton);
    Fill(w, {"dave", "dave-pw-1", "dave-pw-1", "dave@example.net", "Dave", "5550100"});
    AlertWatcher alerts;
    QTest::mouseClick(RegisterButton(w), Qt::LeftButton);
    // Right after the click the request is still out: the flag is set and both Register and Cancel
    // (tag 8) are disabled. This shows the click returns before the server answers.
    EXPECT_TRUE(w->isRegistering());
    EXPECT_FALSE(RegisterButton(w)->isEnabled());
    EXPECT_FALSE(qobject_cast<QPushButton*>(w->viewWithTag(8))->isEnabled());
    ASSERT_TRUE(alerts.waitFor(1));
    EXPECT_EQ(alerts.informativeTexts(), std::vector<QString>{QStringLiteral("Register Success")});
    // After success the window deletes itself, so the QPointer turns null.
    EXPECT_TRUE(WaitEvents([&] { return w.isNull(); }));
    ASSERT_EQ(server_.Received(kRegisterFunction).size(), 1u);

    DEVEvizuv* client = DEVEvizuv::shareClient();
    // The device flag is set before logging in, as in the password-change test. A 0 return means
    // the server accepts the account just created.
    client->setDeviceFlag(KXMacDevice::serialNumber());
    EXPECT_EQ(client->loginWithUser("dave", "dave-pw-1"), 0);
}

// A server that never completes the connection: the registration waits for the connect
// step on a worker while the window keeps painting, then shows "Register Failed".
TEST_F(AccountWindowTest, AnUnreachableServerFailsWhileTheWindowRepaints) {
    clienttest::PlatformServer held;
    // This second server never completes an incoming connection, so the client waits at its
    // connect step.
    ASSERT_TRUE(held.Start("{\"users\": {}}", {"--hold-connects"}));
    SRServerInfo::setServerPort(std::to_string(held.port()));
    QPointer<RegisterWindowController> w = OpenRegister();
    ASSERT_NE(w, nullptr);
    w->show();
    QTest::mouseClick(w->checkButton(), Qt::LeftButton);
    Fill(w, {"erin", "erin-pw-1", "erin-pw-1", "erin@example.net", "", ""});

    // Counts paint events reaching the window. Returning false passes each event on unchanged.
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            paints += e->type() == QEvent::Paint ? 1 : 0;
            return false;
        }
    } counter;
    w->installEventFilter(&counter);
    AlertWatcher alerts;
    QTest::mouseClick(RegisterButton(w), Qt::LeftButton);
    ASSERT_TRUE(w->isRegistering());
    const int before = counter.paints;
    // update() schedules a repaint that is delivered only if the GUI thread is free. A paint
    // counted while isRegistering is still true shows the connect wait runs elsewhere.
    w->update();
    EXPECT_TRUE(WaitEvents([&] { return counter.paints > before; }, 5000));
    EXPECT_TRUE(w->isRegistering()) << "painted while the registration still waits";
    // The long timeout covers the time the client takes to give up on the held connect.
    EXPECT_TRUE(alerts.waitFor(1, 120000));
    EXPECT_EQ(alerts.informativeTexts(), std::vector<QString>{QStringLiteral("Register Failed")});
    ASSERT_FALSE(w.isNull());
    // The filter is removed before the local counter goes out of scope, because the window lives
    // on until TearDown.
    w->removeEventFilter(&counter);
}

TEST_F(AccountWindowTest, PrivacyWindowShowsTheBrandsText) {
    RegisterWindowController* w = OpenRegister();
    ASSERT_NE(w, nullptr);
    // Tag 10 is the Privacy Policy button. The window it opens must show the configured privacy
    // text read-only.
    QTest::mouseClick(qobject_cast<QPushButton*>(w->viewWithTag(10)), Qt::LeftButton);
    PrivacyWindowController* privacy = TopLevel<PrivacyWindowController>();
    ASSERT_NE(privacy, nullptr);
    EXPECT_EQ(privacy->windowTitle(), QStringLiteral("Privacy Policy"));
    EXPECT_EQ(privacy->textView()->toPlainText(), ZelvConfig::current().privacyInfo());
    EXPECT_TRUE(privacy->textView()->isReadOnly());
}

// The registered e-mail is shown as "Email:<address>", as plain text; an unknown user shows
// nothing. The reset mail shows "Please Check Mail"; its failure is only logged.
TEST_F(AccountWindowTest, ForgotPasswordShowsTheEmailOrNothing) {
    LoginWindowController* login = delegate_->loginWindowController();
    // Tag 4 of the login window opens the forgot-password window.
    QTest::mouseClick(qobject_cast<QPushButton*>(login->viewWithTag(4)), Qt::LeftButton);
    QPointer<ForgetPwdWindowController> w = TopLevel<ForgetPwdWindowController>();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Forgot Password"));
    EXPECT_EQ(w->_username->text(), QStringLiteral("UserName"));
    EXPECT_EQ(w->_queryMail->text(), QStringLiteral("Query Email"));
    EXPECT_EQ(w->_getbackPwd->text(), QStringLiteral("Get Back Password"));

    struct Case {
        const char* user;
        QPushButton* button;
        const char* alert; // "" none
    };
    // Each user is tried on both buttons. Carol's raw address carries markup and an entity, so an
    // exact match with plainText set proves it is not rendered as rich text.
    const Case cases[] = {
        {"carol", w->_queryMail, "Email:<b>carol</b>&amp;@mail.example"},
        {"nobody", w->_queryMail, ""},
        {"carol", w->_getbackPwd, "Please Check Mail"},
        {"nobody", w->_getbackPwd, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user) + " " + c.button->text().toStdString());
        AlertWatcher alerts;
        Type(w->userTextField(), QString::fromUtf8(c.user));
        QTest::mouseClick(c.button, Qt::LeftButton);
        // Immediately after the click the window is busy and both buttons are off, so the lookup
        // is still in flight when the click returns.
        EXPECT_TRUE(w->isBusy());
        EXPECT_FALSE(w->_queryMail->isEnabled());
        EXPECT_FALSE(w->_getbackPwd->isEnabled());
        // The wait ends on either event: the request finishing, or an alert already having
        // appeared.
        ASSERT_TRUE(WaitEvents([&] { return !w->isBusy() || !alerts.alerts().empty(); }));
        // With an expected alert it waits up to a minute. Otherwise it allows 300 so that an
        // unwanted alert has time to appear before the empty check.
        WaitEvents([&] { return !alerts.alerts().empty(); }, *c.alert != '\0' ? 60000 : 300);
        if (*c.alert == '\0') {
            EXPECT_TRUE(alerts.alerts().empty());
        } else {
            ASSERT_EQ(alerts.alerts().size(), 1u);
            EXPECT_EQ(alerts.alerts()[0].informative, QString::fromUtf8(c.alert));
            EXPECT_TRUE(alerts.alerts()[0].plainText);
        }
        // Once the window is no longer busy, Query Email must be usable again for the next case.
        EXPECT_TRUE(WaitEvents([&] { return !w->isBusy(); }));
        EXPECT_TRUE(w->_queryMail->isEnabled());
    }
}

// The user section's password change of the logged-in user: the checks first, then the
// server's answer; alerts without message text.
TEST_F(AccountWindowTest, UserSectionChangesThePassword) {
    DEVEvizuv* client = DEVEvizuv::shareClient();
    // The client is pointed directly at server_ and logged in as carol, so the section acts for a
    // logged-in user.
    client->setAddress("127.0.0.1");
    client->setPort(server_.port());
    client->setDeviceFlag(KXMacDevice::serialNumber());
    ASSERT_EQ(client->loginWithUser("carol", "carol-pw"), 0);

    SRUserViewController section;
    section.show();
    EXPECT_EQ(section._pwdBox->title(), QStringLiteral("Modify Password"));
    const char* texts[] = {"Old Password", "New Password", "Confirm Password", "Modify", "Cancel"};
    for (int tag = 1; tag <= 5; ++tag) {
        EXPECT_EQ(TextOf(section.viewWithTag(tag)), QString::fromUtf8(texts[tag - 1])) << tag;
    }
    for (QLineEdit* f : {section.oldPwdTextField(), section.pwdTextField(), section.fixedPwdTextField()}) {
        EXPECT_EQ(f->echoMode(), QLineEdit::Password);
    }
    struct Case {
        const char* oldPwd;
        const char* newPwd;
        const char* confirm;
        const char* alert;
    };
    // Empty fields and a mismatch are refused before sending. A wrong old password reaches the
    // server and fails. The last case changes carol's password, which the login below relies on.
    const Case cases[] = {
        {"", "new-pw-1", "new-pw-1", "The Password Can Not Be Empty"},
        {"carol-pw", "", "", "The Password Can Not Be Empty"},
        {"carol-pw", "new-pw-1", "new-pw-2", "The two passwords differ"},
        {"wrong-pw", "new-pw-1", "new-pw-1", "Modify Password Failed"},
        {"carol-pw", "new-pw-1", "new-pw-1", "Modify Password Success"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alert);
        AlertWatcher alerts;
        Type(section.oldPwdTextField(), QString::fromUtf8(c.oldPwd));
        Type(section.pwdTextField(), QString::fromUtf8(c.newPwd));
        Type(section.fixedPwdTextField(), QString::fromUtf8(c.confirm));
        QTest::mouseClick(qobject_cast<QPushButton*>(section.viewWithTag(4)), Qt::LeftButton);
        ASSERT_TRUE(alerts.waitFor(1));
        EXPECT_EQ(alerts.informativeTexts(), std::vector<QString>{QString::fromUtf8(c.alert)});
        // These alerts have an empty main text and an OK button, unlike the registration alerts
        // titled "Note".
        EXPECT_EQ(alerts.alerts()[0].text, QString());
        EXPECT_EQ(alerts.alerts()[0].button, QStringLiteral("OK"));
    }
    // The server took the new password.
    client->logout();
    // Logging in with the new password returning 0 shows the server stored it.
    EXPECT_EQ(client->loginWithUser("carol", "new-pw-1"), 0);
    // Cancel empties the fields.
    QTest::mouseClick(qobject_cast<QPushButton*>(section.viewWithTag(5)), Qt::LeftButton);
    EXPECT_TRUE(section.oldPwdTextField()->text().isEmpty());
    EXPECT_TRUE(section.pwdTextField()->text().isEmpty());
}

// The second change window: its checks and alerts in its own texts and button.
TEST(ModifyPwdWindowTest, ChecksShowTheirOwnTexts) {
    // No fixture or server is used: the window is built directly and only its local checks run.
    // The texts are set with setText rather than typed.
    ModifyPwdWindowController w;
    w.show();
    struct Case {
        const char* oldPwd;
        const char* newPwd;
        const char* confirm;
        const char* alert;
    };
    const Case cases[] = {
        {"", "n1", "n1", "输入密码不能为空"},
        {"o1", "", "", "输入密码不能为空"},
        {"o1", "n1", "n2", "新密码与确认不一致"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alert);
        AlertWatcher alerts;
        w.oldPwdTextField()->setText(QString::fromUtf8(c.oldPwd));
        w.pwdTextField()->setText(QString::fromUtf8(c.newPwd));
        w.fixedPwdTextField()->setText(QString::fromUtf8(c.confirm));
        // The Modify button is located by its text among the window's push buttons and clicked.
        for (QPushButton* b : w.findChildren<QPushButton*>()) {
            if (b->text() == QStringLiteral("修改")) {
                QTest::mouseClick(b, Qt::LeftButton);
            }
        }
        ASSERT_TRUE(alerts.waitFor(1, 5000));
        EXPECT_EQ(alerts.informativeTexts(), std::vector<QString>{QString::fromUtf8(c.alert)});
        EXPECT_EQ(alerts.alerts()[0].button, QStringLiteral("确定"));
    }
    for (QLineEdit* f : {w.oldPwdTextField(), w.pwdTextField(), w.fixedPwdTextField()}) {
        EXPECT_EQ(f->echoMode(), QLineEdit::Password);
    }
}

} // namespace
