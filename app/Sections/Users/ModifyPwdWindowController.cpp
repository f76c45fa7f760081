/*
 * A stand-alone password change form: three masked fields and two buttons laid out in a form. Its
 * Modify button checks the fields and calls the shared client directly, and its Cancel button
 * closes the window.
 */
#include "ModifyPwdWindowController.h"

#include "DEVEvizuv.h"
#include "SRAlert.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

namespace {

// Shows the message text as given, with an empty title and a fixed button text.
void alert(const char* text) {
    runModalAlert(QString(), QString::fromUtf8(text), QStringLiteral("确定"));
}

} // namespace

ModifyPwdWindowController::ModifyPwdWindowController(QWidget* parent) : QWidget(parent) {
    // With this attribute, closing the window from onCancel also deletes it along with the child
    // fields.
    setAttribute(Qt::WA_DeleteOnClose);
    oldPwdTextField_ = new QLineEdit(this);
    pwdTextField_ = new QLineEdit(this);
    fixedPwdTextField_ = new QLineEdit(this);
    for (QLineEdit* f : {oldPwdTextField_, pwdTextField_, fixedPwdTextField_}) {
        f->setEchoMode(QLineEdit::Password);
    }
    auto* modify = new QPushButton(QStringLiteral("修改"), this);
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    auto* form = new QFormLayout(this);
    form->addRow(QStringLiteral("旧密码"), oldPwdTextField_);
    form->addRow(QStringLiteral("新密码"), pwdTextField_);
    form->addRow(QStringLiteral("确认密码"), fixedPwdTextField_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(modify);
    form->addRow(buttons);
    connect(modify, &QPushButton::clicked, this, &ModifyPwdWindowController::onModify);
    connect(cancel, &QPushButton::clicked, this, &ModifyPwdWindowController::onCancel);
}

void ModifyPwdWindowController::onModify() {
    const std::string oldPwd = oldPwdTextField_->text().toStdString();
    const std::string newPwd = pwdTextField_->text().toStdString();
    // Only the old and new fields are checked for emptiness; an empty confirmation that differs
    // from the new password is caught by the next check.
    if (oldPwd.empty() || newPwd.empty()) {
        alert("输入密码不能为空");
        return;
    }
    if (pwdTextField_->text() != fixedPwdTextField_->text()) {
        alert("新密码与确认不一致");
        return;
    }
    // The call runs on the calling thread, so the alert appears only after the client returns; 0
    // is the only result treated as success.
    const int result = DEVEvizuv::shareClient()->modifyUserPwd(std::string(), oldPwd, newPwd);
    alert(result == 0 ? "密码修改成功" : "密码修改失败");
}

void ModifyPwdWindowController::onCancel() {
    close();
}
