/*
 * Builds the registration form, labels it by tag and sends the registration. Labels carry tags 1
 * to 6 in field order and the buttons carry 7 to 10; windowDidLoad finds each one through
 * viewWithTag to set its text. Register follows the agree box through onCheckPrivacy. onRegister
 * checks the fields, builds the request map and sends it from the global queue. registerFinished
 * then restores the buttons on the GUI thread and shows the outcome.
 */
#include "RegisterWindowController.h"

#include "DEVEvizuv.h"
#include "KXMacDevice.h"
#include "PFDispatch.h"
#include "PrivacyWindowController.h"
#include "SRAlert.h"
#include "SRLocalizable.h"
#include "SRServerInfo.h"
#include "SRValid.h"

#include <QCheckBox>
#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QVBoxLayout>

#include <algorithm>
#include <map>
#include <string>

RegisterWindowController::RegisterWindowController(QWidget* parent) : QWidget(parent) {
    setObjectName(windowNibName());
    setAttribute(Qt::WA_DeleteOnClose);
    auto* grid = new QGridLayout;
    // Each entry points at the member to fill, so the loop both creates a field and stores it.
    // This order fixes the label tags: user, password, confirm, e-mail, name, phone.
    QLineEdit** fields[] = {&userTextField_,  &passwordTextField_, &fixPasswordTextField_,
                            &emailTextField_, &nameTextField_,     &phoneTextField_};
    int row = 0;
    for (QLineEdit** field : fields) {
        auto* label = new QLabel(this);
        label->setTextFormat(Qt::PlainText);
        // Tags count from 1 to match texts[] in windowDidLoad: row 0 gets tag 1 ("UserName") and
        // row 5 gets tag 6 ("Phone").
        label->setProperty("tag", row + 1);
        *field = new QLineEdit(this);
        grid->addWidget(label, row, 0);
        grid->addWidget(*field, row, 1);
        ++row;
    }
    passwordTextField_->setEchoMode(QLineEdit::Password);
    fixPasswordTextField_->setEchoMode(QLineEdit::Password);

    checkButton_ = new QCheckBox(this);
    checkButton_->setProperty("tag", 9);
    privacyButton_ = new QPushButton(this);
    privacyButton_->setProperty("tag", 10);
    privacyButton_->setFlat(true);
    auto* agree = new QHBoxLayout;
    agree->addWidget(checkButton_);
    agree->addWidget(privacyButton_);
    agree->addStretch();

    registerButton_ = new QPushButton(this);
    registerButton_->setProperty("tag", 7);
    // Nothing is sent before the policy is agreed to.
    registerButton_->setEnabled(false);
    cancelButton_ = new QPushButton(this);
    cancelButton_->setProperty("tag", 8);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancelButton_);
    buttons->addWidget(registerButton_);

    auto* column = new QVBoxLayout(this);
    column->addLayout(grid);
    column->addLayout(agree);
    column->addLayout(buttons);

    connect(checkButton_, &QCheckBox::toggled, this, &RegisterWindowController::onCheckPrivacy);
    connect(privacyButton_, &QPushButton::clicked, this, &RegisterWindowController::onPrivacy);
    connect(registerButton_, &QPushButton::clicked, this, &RegisterWindowController::onRegister);
    connect(cancelButton_, &QPushButton::clicked, this, &RegisterWindowController::onClose);
    windowDidLoad();
}

// Walks every descendant in findChildren order and returns the first one whose "tag" property
// equals tag. Widgets without the property are skipped, and nullptr comes back when none matches.
// A repeated tag would hide the later widget.
QWidget* RegisterWindowController::viewWithTag(int tag) const {
    for (QWidget* w : findChildren<QWidget*>()) {
        const QVariant v = w->property("tag");
        if (v.isValid() && v.toInt() == tag) {
            return w;
        }
    }
    return nullptr;
}

void RegisterWindowController::windowDidLoad() {
    for (QLineEdit* f : {userTextField_, passwordTextField_, fixPasswordTextField_}) {
        f->setPlaceholderText(SRLocalizedString("Required"));
    }
    emailTextField_->setPlaceholderText(SRLocalizedString("Use for get back password"));
    QFont small = emailTextField_->font();
    small.setPixelSize(11);
    emailTextField_->setFont(small);
    // The hint is shown whole: the field is at least as wide as the hint in a line edit's frame
    // and margins (2 on each side inside the frame, and room for the font's overhang on the
    // left, as the line edit draws a hint).
    const QMargins text = emailTextField_->textMargins() + emailTextField_->contentsMargins();
    QStyleOptionFrame option;
    option.initFrom(emailTextField_);
    option.lineWidth =
        emailTextField_->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, emailTextField_);
    const QFontMetrics metrics(small);
    // Worked example: a hint 150 wide with no overhang and zero margins gives 150 + 0 + 4 + 0 + 0
    // = 154. The style then adds the frame on top.
    const QSize hint(metrics.horizontalAdvance(emailTextField_->placeholderText()) +
                         std::max(0, -metrics.minLeftBearing()) + 2 * 2 + text.left() + text.right(),
                     emailTextField_->sizeHint().height());
    const int width = emailTextField_->style()
                          ->sizeFromContents(QStyle::CT_LineEdit, &option, hint, emailTextField_)
                          .width();
    // Never below Qt's own minimum, so this can only widen the field.
    emailTextField_->setMinimumWidth(std::max(emailTextField_->minimumSizeHint().width(), width));
    setWindowTitle(SRLocalizedString("Register"));
    struct Text {
        int tag;
        const char* key;
    };
    static const Text texts[] = {{1, "UserName"},       {2, "Password"}, {3, "Confirm Password"},
                                 {4, "Email"},          {5, "Name"},     {6, "Phone"},
                                 {7, "Register"},       {8, "Cancel"},   {9, "I have read and agree"},
                                 {10, "Privacy Policy"}};
    // Each tag's widget is either a label or a button. A tag with no widget gives nullptr, fails
    // both casts and is skipped.
    for (const Text& t : texts) {
        QWidget* view = viewWithTag(t.tag);
        if (auto* l = qobject_cast<QLabel*>(view)) {
            l->setText(SRLocalizedString(t.key));
        } else if (auto* b = qobject_cast<QAbstractButton*>(view)) {
            b->setText(SRLocalizedString(t.key));
        }
    }
}

void RegisterWindowController::onCheckPrivacy() {
    // Register also stays off while a registration is out, so toggling the box then cannot start a
    // second one.
    registerButton_->setEnabled(checkButton_->isChecked() && !registering_);
}

void RegisterWindowController::onPrivacy() {
    // Made with no parent, so it is a window of its own that deletes itself on close. Each click
    // opens another one.
    auto* window = new PrivacyWindowController;
    window->show();
}

void RegisterWindowController::MyAlert(const QString& text) {
    runModalAlert(SRLocalizedString("Note"), text, SRLocalizedString("OK"));
}

void RegisterWindowController::onRegister() {
    if (registering_) {
        return;
    }
    const QString user = userTextField_->text();
    const QString password = passwordTextField_->text();
    if (user.isEmpty()) {
        MyAlert(SRLocalizedString("UserName Can Not Be Empty"));
        return;
    }
    // The length is counted in UTF-16 code units: "abc12" (5) is refused and "abc123" (6) passes.
    if (password.size() < 6) {
        MyAlert(SRLocalizedString("Password At Least six characters"));
        return;
    }
    if (password != fixPasswordTextField_->text()) {
        MyAlert(SRLocalizedString("The Two Password Differ"));
        return;
    }
    if (!isValidEmail(emailTextField_->text())) {
        MyAlert(SRLocalizedString("The Format Of Email is illegal"));
        return;
    }
    std::map<std::string, std::string> dictionary = {
        {"UserID", user.toStdString()},
        {"Password", password.toStdString()},
        {"UserName", nameTextField_->text().toStdString()},
        {"Email", emailTextField_->text().toStdString()},
        {"PhoneNumber", phoneTextField_->text().toStdString()},
    };
    // ClientID is sent only when the machine's serial number could be read; an empty serial leaves
    // the key out.
    const std::string serial = KXMacDevice::serialNumber();
    if (!serial.empty()) {
        dictionary["ClientID"] = serial;
    }

    // Set before the worker starts, so a second click returns at the top. Cancel stays disabled
    // until registerFinished.
    registering_ = true;
    registerButton_->setEnabled(false);
    cancelButton_->setEnabled(false);
    QPointer<RegisterWindowController> self(this);
    // The connect step may wait up to its time-out: the window stays responsive meanwhile.
    tbxpf::DispatchQueue::globalQueue().async([self, dictionary] {
        DEVEvizuv* client = DEVEvizuv::shareClient();
        // The client is aimed at the stored server each time, so a change in the server settings
        // applies to the next registration.
        client->setAddress(SRServerInfo::serverAddress());
        client->setPort(SRServerInfo::serverPortNumber());
        const int result = client->registerAtDictionary(&dictionary);
        tbxpf::DispatchQueue::mainQueue().async([self, result] {
            // If the window was closed meanwhile, the result is dropped and nothing is called.
            if (self) {
                self->registerFinished(result);
            }
        });
    });
}

void RegisterWindowController::registerFinished(int result) {
    registering_ = false;
    cancelButton_->setEnabled(true);
    // Re-enables Register only if the agree box is still on, now that registering_ is false.
    onCheckPrivacy();
    if (result == 0) {
        // The modal alert runs an event loop in which the window can be closed and deleted. The
        // guard keeps close() off a deleted object.
        QPointer<RegisterWindowController> self(this);
        MyAlert(SRLocalizedString("Register Success"));
        if (self) {
            close();
        }
    } else {
        // Any nonzero result lands here. The window stays open with its fields filled in, ready
        // for another try.
        MyAlert(SRLocalizedString("Register Failed"));
    }
}

void RegisterWindowController::onClose() {
    close();
}
