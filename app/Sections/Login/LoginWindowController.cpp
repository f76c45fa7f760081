/*
 * Builds the login form in code. Each label and button gets an integer "tag" property, which lets
 * initLanguage set texts by tag. onLogin checks both fields, stores the user (and the password
 * when keeping is allowed and checked) and shows a busy bar. On a global dispatch queue, the
 * shared client then gets the server address, port and device flag, logs in and fetches the device
 * list. The result returns on the main queue to loginFinished, and isLogin_ blocks a second login
 * until it arrives.
 */
#include "LoginWindowController.h"

#include "ConfigParamTool.h"
#include "DEVEvizuv.h"
#include "ForgetPwdWindowController.h"
#include "KXMacDevice.h"
#include "PFDispatch.h"
#include "RegisterWindowController.h"
#include "SR2MainWindowController.h"
#include "SRAlert.h"
#include "SRLocalizable.h"
#include "SRServerInfo.h"
#include "ServerWindowController.h"
#include "SornaAppDelegate.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdio>

#include <unistd.h>

namespace {

// Plain text keeps a localized string from being read as rich text.
QLabel* label(int tag, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setProperty("tag", tag);
    return l;
}

// Any widget type made with a parent and given the tag that initLanguage and viewWithTag look up.
template <class T> T* tagged(int tag, QWidget* parent) {
    auto* v = new T(parent);
    v->setProperty("tag", tag);
    return v;
}

// Shown as "Login Failed:<code>", e.g. "Login Failed:12" when a field is empty.
void showLoginFailed(int code) {
    showAlert(QStringLiteral("%1:%2").arg(SRLocalizedString("Login Failed")).arg(code));
}

} // namespace

LoginWindowController::LoginWindowController(SornaAppDelegate* delegate, QWidget* parent)
    : QWidget(parent), delegate_(delegate) {
    setObjectName(windowNibName());
    auto* grid = new QGridLayout;
    userTextField_ = new QLineEdit(this);
    pwdTextField_ = new QLineEdit(this);
    pwdTextField_->setEchoMode(QLineEdit::Password);
    grid->addWidget(label(1, this), 0, 0);
    grid->addWidget(userTextField_, 0, 1);
    grid->addWidget(label(2, this), 1, 0);
    grid->addWidget(pwdTextField_, 1, 1);

    savePwdButton_ = tagged<QCheckBox>(5, this);
    autoPlayButton_ = tagged<QCheckBox>(6, this);
    auto* boxes = new QHBoxLayout;
    boxes->addWidget(savePwdButton_);
    boxes->addWidget(autoPlayButton_);
    boxes->addStretch();

    auto* registerButton = tagged<QPushButton>(3, this);
    auto* forgetButton = tagged<QPushButton>(4, this);
    auto* links = new QHBoxLayout;
    links->addWidget(registerButton);
    links->addWidget(forgetButton);
    links->addStretch();

    loginButton_ = tagged<QPushButton>(7, this);
    loginButton_->setDefault(true);
    auto* exitButton = tagged<QPushButton>(8, this);
    auto* settingButton = tagged<QPushButton>(9, this);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(settingButton);
    buttons->addStretch();
    buttons->addWidget(exitButton);
    buttons->addWidget(loginButton_);

    progressIndicator_ = new QProgressBar(this);
    // A 0 to 0 range makes the bar a busy indicator, with no progress value.
    progressIndicator_->setRange(0, 0);
    progressIndicator_->setTextVisible(false);
    progressIndicator_->setVisible(false);

    auto* column = new QVBoxLayout(this);
    column->addLayout(grid);
    column->addLayout(boxes);
    column->addLayout(links);
    column->addWidget(progressIndicator_);
    column->addLayout(buttons);

    connect(loginButton_, &QPushButton::clicked, this, &LoginWindowController::onLogin);
    // Return in the password field also logs in; the isLogin_ guard stops a repeat while a login
    // runs.
    connect(pwdTextField_, &QLineEdit::returnPressed, this, &LoginWindowController::onLogin);
    connect(exitButton, &QPushButton::clicked, this, &LoginWindowController::onExit);
    connect(settingButton, &QPushButton::clicked, this, &LoginWindowController::onSetting);
    connect(registerButton, &QPushButton::clicked, this, &LoginWindowController::onRegister);
    connect(forgetButton, &QPushButton::clicked, this, &LoginWindowController::onForgetPwd);
    connect(savePwdButton_, &QCheckBox::clicked, this, &LoginWindowController::onSavePwd);
    connect(autoPlayButton_, &QCheckBox::clicked, this, &LoginWindowController::onAutoLogin);

    // Last, because it fills the fields made above and may start an automatic login.
    windowDidLoad();
}

LoginWindowController::~LoginWindowController() = default;

// Searches every descendant and returns the first whose "tag" property equals the tag.
QWidget* LoginWindowController::viewWithTag(int tag) const {
    for (QWidget* w : findChildren<QWidget*>()) {
        const QVariant v = w->property("tag");
        if (v.isValid() && v.toInt() == tag) {
            return w;
        }
    }
    return nullptr;
}

// Each entry pairs a tag with a localization key. A view that is neither a label nor a button, or
// is absent, is skipped.
void LoginWindowController::initLanguage() {
    struct Text {
        int tag;
        const char* key;
    };
    static const Text texts[] = {{1, "UserName"},        {2, "Password"},      {3, "Register"},
                                 {4, "Forgot Password"}, {5, "Keep Password"}, {6, "Auto Login"},
                                 {7, "Login"},           {8, "Exit"},          {9, "Settings"}};
    for (const Text& t : texts) {
        QWidget* view = viewWithTag(t.tag);
        if (auto* l = qobject_cast<QLabel*>(view)) {
            l->setText(SRLocalizedString(t.key));
        } else if (auto* b = qobject_cast<QAbstractButton*>(view)) {
            b->setText(SRLocalizedString(t.key));
        }
    }
}

void LoginWindowController::windowDidLoad() {
    initLanguage();
    userTextField_->setText(QString::fromStdString(SRServerInfo::user()));
    pwdTextField_->setText(QString::fromStdString(SRServerInfo::password()));
    // Without a secret store no password can be kept: the box is off and cannot be set.
    const bool canKeep = SRServerInfo::canKeepPassword();
    savePwdButton_->setEnabled(canKeep);
    savePwdButton_->setChecked(canKeep && SRServerInfo::isSavePassword());
    autoPlayButton_->setChecked(SRServerInfo::isAutoPlay());
    setWindowTitle(ConfigParamTool::appName());
    // Runs within the constructor, so an automatic login starts before the window is shown.
    if (SRServerInfo::isAutoPlay()) {
        onLogin();
    }
}

void LoginWindowController::onLogin() {
    if (isLogin_) {
        return;
    }
    userTextField_->clearFocus();
    pwdTextField_->clearFocus();
    const std::string user = userTextField_->text().toStdString();
    const std::string password = pwdTextField_->text().toStdString();
    // An empty user name or password fails at once with code 12; nothing is stored.
    if (user.empty() || password.empty()) {
        showLoginFailed(12);
        return;
    }
    // The user name is stored before the login result is known. The password is stored only when
    // keeping is allowed and checked.
    SRServerInfo::setUser(user);
    if (savePwdButton_->isEnabled() && savePwdButton_->isChecked()) {
        SRServerInfo::setPassword(password);
    }
    progressIndicator_->setVisible(true);
    isLogin_ = true;
    loginButton_->setEnabled(false);

    // QPointer drops the result if the window is gone when it returns; it is only dereferenced on
    // the main queue.
    QPointer<LoginWindowController> self(this);
    tbxpf::DispatchQueue::globalQueue().async([self, user, password] {
        DEVEvizuv* client = DEVEvizuv::shareClient();
        // Read at every login: a change made in the server window applies to this one.
        client->setAddress(SRServerInfo::serverAddress());
        client->setPort(SRServerInfo::serverPortNumber());
        client->setDeviceFlag(KXMacDevice::serialNumber());
        int result = client->loginWithUser(user, password);
        // The device list is fetched only after a successful login, so the first non-zero result
        // is the one reported.
        if (result == 0) {
            result = client->fetchDeviceList();
        }
        tbxpf::DispatchQueue::mainQueue().async([self, result] {
            if (self) {
                self->loginFinished(result);
            }
        });
    });
}

void LoginWindowController::loginFinished(int result) {
    // The busy state is cleared whatever the result, so the user can try again.
    progressIndicator_->setVisible(false);
    isLogin_ = false;
    loginButton_->setEnabled(true);
    if (result != 0) {
        showLoginFailed(result);
        return;
    }
    DEVEvizuv::shareClient()->startPushMessage();
    if (delegate_ != nullptr) {
        // The main window first: the application quits with its last window.
        delegate_->mainWindowController()->show();
        delegate_->closeLoginWindow();
    }
}

void LoginWindowController::onSavePwd() {
    const bool on = savePwdButton_->isChecked();
    SRServerInfo::setIsSavePassword(on);
    if (!on) {
        // A password the user no longer wants kept leaves the store at once.
        SRServerInfo::removePassword();
    }
}

void LoginWindowController::onAutoLogin() {
    SRServerInfo::setIsAutoPlay(autoPlayButton_->isChecked());
}

void LoginWindowController::onSetting() {
    // The sheet is modal to this window and deletes itself on close.
    auto* sheet = new ServerWindowController(this);
    sheet->open();
}

void LoginWindowController::onRegister() {
    // A top-level window with no parent.
    auto* window = new RegisterWindowController;
    window->show();
}

void LoginWindowController::onForgetPwd() {
    auto* window = new ForgetPwdWindowController;
    window->show();
}

void LoginWindowController::onExit() {
    // Flushes every C output stream, then _exit skips atexit handlers, static destructors and Qt's
    // shutdown.
    std::fflush(nullptr);
    _exit(0);
}
