/*
 * The user section's password page is a titled group box, centred in the view, holding three
 * masked fields and Modify/Cancel buttons. Widgets are found again by a "tag" property rather than
 * by pointer, which is how awakeFromNib gives them their localized texts after construction.
 * Modify checks the fields on the GUI thread, changes the password on a global queue, and shows
 * the result back on the main queue.
 */
#include "SRUserViewController.h"

#include "DEVEvizuv.h"
#include "PFDispatch.h"
#include "SRAlert.h"
#include "SRLocalizable.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

void alert(const char* key) {
    runModalAlert(QString(), SRLocalizedString(key), SRLocalizedString("OK"));
}

} // namespace

SRUserViewController::SRUserViewController(QWidget* parent) : SRBaseViewController(parent) {
    setAutoFillBackground(true);
    _pwdBox = new QGroupBox(this);
    auto* grid = new QGridLayout(_pwdBox);
    // Pointers to the members, so the loop below can create each field and store it straight into
    // its member.
    QLineEdit** fields[] = {&oldPwdTextField_, &pwdTextField_, &fixedPwdTextField_};
    int row = 0;
    for (QLineEdit** field : fields) {
        auto* label = new QLabel(_pwdBox);
        label->setTextFormat(Qt::PlainText);
        // Labels get tags 1 to 3 in row order, matching the old, new and confirm entries used by
        // awakeFromNib.
        label->setProperty("tag", row + 1);
        *field = new QLineEdit(_pwdBox);
        (*field)->setEchoMode(QLineEdit::Password);
        grid->addWidget(label, row, 0);
        grid->addWidget(*field, row, 1);
        ++row;
    }
    auto* modify = new QPushButton(_pwdBox);
    modify->setProperty("tag", 4);
    auto* cancel = new QPushButton(_pwdBox);
    cancel->setProperty("tag", 5);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(modify);
    // The button row spans both grid columns under the last field row (row 3).
    grid->addLayout(buttons, row, 0, 1, 2);

    // Stretches on all four sides keep the group box at its natural size in the middle of the
    // view.
    auto* column = new QVBoxLayout(this);
    auto* centre = new QHBoxLayout;
    centre->addStretch();
    centre->addWidget(_pwdBox);
    centre->addStretch();
    column->addStretch();
    column->addLayout(centre);
    column->addStretch();

    connect(modify, &QPushButton::clicked, this, &SRUserViewController::onModify);
    connect(cancel, &QPushButton::clicked, this, &SRUserViewController::onCancel);
    awakeFromNib();
}

// Searches all descendants and returns the first widget whose tag matches, or null when none does.
QWidget* SRUserViewController::viewWithTag(int tag) const {
    for (QWidget* w : findChildren<QWidget*>()) {
        const QVariant v = w->property("tag");
        if (v.isValid() && v.toInt() == tag) {
            return w;
        }
    }
    return nullptr;
}

void SRUserViewController::awakeFromNib() {
    _pwdBox->setTitle(SRLocalizedString("Modify Password"));
    struct Text {
        int tag;
        const char* key;
    };
    static const Text texts[] = {
        {1, "Old Password"}, {2, "New Password"}, {3, "Confirm Password"}, {4, "Modify"}, {5, "Cancel"}};
    for (const Text& t : texts) {
        QWidget* view = viewWithTag(t.tag);
        // A missing tag gives null, which neither cast accepts, so that text is skipped.
        if (auto* l = qobject_cast<QLabel*>(view)) {
            l->setText(SRLocalizedString(t.key));
        } else if (auto* b = qobject_cast<QAbstractButton*>(view)) {
            b->setText(SRLocalizedString(t.key));
        }
    }
}

void SRUserViewController::onModify() {
    const std::string oldPwd = oldPwdTextField_->text().toStdString();
    const std::string newPwd = pwdTextField_->text().toStdString();
    if (oldPwd.empty() || newPwd.empty()) {
        alert("The Password Can Not Be Empty");
        return;
    }
    if (pwdTextField_->text() != fixedPwdTextField_->text()) {
        alert("Two Password differ");
        return;
    }
    // The strings are captured by value, because the worker runs after this method has returned.
    tbxpf::DispatchQueue::globalQueue().async([oldPwd, newPwd] {
        DEVEvizuv* client = DEVEvizuv::shareClient();
        const int result = client->modifyUserPwd(client->user(), oldPwd, newPwd);
        tbxpf::DispatchQueue::mainQueue().async(
            [result] { alert(result == 0 ? "Modify Password Success" : "Modify Password Failed"); });
    });
}

void SRUserViewController::onCancel() {
    oldPwdTextField_->clear();
    pwdTextField_->clear();
    fixedPwdTextField_->clear();
}
