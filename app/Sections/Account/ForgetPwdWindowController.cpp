/*
 * Builds the forgotten-password window and runs its two server requests. Both buttons go through
 * runRequest. It reads the user name on the GUI thread and runs the request on the global queue,
 * with the shared client aimed at the stored server. The result and any e-mail come back on the
 * main queue to the button's done handler. busy_ and the disabled buttons keep a second request
 * from starting until the reply arrives.
 */
#include "ForgetPwdWindowController.h"

#include "DEVEvizuv.h"
#include "PFDispatch.h"
#include "SRAlert.h"
#include "SRLocalizable.h"
#include "SRServerInfo.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtDebug>

ForgetPwdWindowController::ForgetPwdWindowController(QWidget* parent) : QWidget(parent) {
    setObjectName(windowNibName());
    // The window deletes itself when closed, so a reply can arrive after it is gone; the QPointer
    // in runRequest covers that case.
    setAttribute(Qt::WA_DeleteOnClose);
    _username = new QLabel(this);
    // Plain text, so a translated label is never read as rich text.
    _username->setTextFormat(Qt::PlainText);
    userTextField_ = new QLineEdit(this);
    _queryMail = new QPushButton(this);
    _getbackPwd = new QPushButton(this);
    auto* row = new QHBoxLayout;
    row->addWidget(_username);
    row->addWidget(userTextField_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(_queryMail);
    buttons->addWidget(_getbackPwd);
    auto* column = new QVBoxLayout(this);
    column->addLayout(row);
    column->addLayout(buttons);
    connect(_queryMail, &QPushButton::clicked, this, &ForgetPwdWindowController::onQueryEmail);
    connect(_getbackPwd, &QPushButton::clicked, this, &ForgetPwdWindowController::findPassword);
    // The texts are set only after every widget exists, because windowDidLoad writes to them.
    windowDidLoad();
}

void ForgetPwdWindowController::windowDidLoad() {
    setWindowTitle(SRLocalizedString("Forgot Password"));
    _username->setText(SRLocalizedString("UserName"));
    _queryMail->setText(SRLocalizedString("Query Email"));
    _getbackPwd->setText(SRLocalizedString("Get Back Password"));
}

void ForgetPwdWindowController::runRequest(
    std::function<int(const std::string& user, std::string* email)> request,
    std::function<void(int result, const std::string& email)> done) {
    // A click while a request is still out is dropped. busy_ is cleared only in the main-queue
    // reply.
    if (busy_) {
        return;
    }
    busy_ = true;
    _queryMail->setEnabled(false);
    _getbackPwd->setEnabled(false);
    // The name is read here, on the GUI thread; the worker only gets this copy.
    const std::string user = userTextField_->text().toStdString();
    // The guard becomes null if the window is deleted before the reply arrives.
    QPointer<ForgetPwdWindowController> self(this);
    tbxpf::DispatchQueue::globalQueue().async([self, user, request, done] {
        DEVEvizuv* client = DEVEvizuv::shareClient();
        // The server of the settings, as for a login: a change in the server window applies.
        client->setAddress(SRServerInfo::serverAddress());
        client->setPort(SRServerInfo::serverPortNumber());
        std::string email;
        const int result = request(user, &email);
        tbxpf::DispatchQueue::mainQueue().async([self, result, email, done] {
            // The window closed meanwhile, so there is nothing to re-enable, done is not run and
            // no alert shows.
            if (!self) {
                return;
            }
            self->busy_ = false;
            self->_queryMail->setEnabled(true);
            self->_getbackPwd->setEnabled(true);
            done(result, email);
        });
    });
}

void ForgetPwdWindowController::onQueryEmail() {
    runRequest([](const std::string& user,
                  std::string* email) { return DEVEvizuv::shareClient()->forgetEMailAtUser(user, email); },
               [](int result, const std::string& email) {
                   if (result == 0) {
                       runModalAlert(SRLocalizedString("Note"),
                                     QStringLiteral("%1:%2").arg(SRLocalizedString("Email"),
                                                                 QString::fromStdString(email)),
                                     SRLocalizedString("OK"));
                   }
               });
}

void ForgetPwdWindowController::findPassword() {
    runRequest([](const std::string& user,
                  std::string*) { return DEVEvizuv::shareClient()->forgetPasswordToEMailAtUser(user); },
               [](int result, const std::string&) {
                   if (result == 0) {
                       runModalAlert(SRLocalizedString("Note"), SRLocalizedString("Please Check Mail"),
                                     SRLocalizedString("OK"));
                   } else {
                       // Any nonzero result is only written to the log, and the user sees no
                       // alert.
                       qWarning("%s", "忘记密码发送到邮箱失败");
                   }
               });
}
