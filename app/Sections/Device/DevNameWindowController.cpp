/*
 * Edits one tree node's name. setItem fills a read-only type field and the name field. Modify
 * sends the new name to the server on a worker and closes with 1 only when the server returns 0.
 * Cancel closes with 0.
 */
#include "DevNameWindowController.h"

#include "DEVEvizuv.h"
#include "PFDispatch.h"
#include "SRAlert.h"
#include "SRLocalizable.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

DevNameWindowController::DevNameWindowController(QWidget* parent) : QDialog(parent) {
    setObjectName(windowNibName());
    auto* top = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    typeLabel_ = new QLabel(SRLocalizedString("Type"), this);
    nameLabel_ = new QLabel(SRLocalizedString("Name"), this);
    typeTextField_ = new QLineEdit(this);
    typeTextField_->setReadOnly(true);
    nameTextField_ = new QLineEdit(this);
    form->addRow(typeLabel_, typeTextField_);
    form->addRow(nameLabel_, nameTextField_);
    top->addLayout(form);
    auto* row = new QHBoxLayout;
    modifyButton_ = new QPushButton(SRLocalizedString("Modify"), this);
    // Default button, so Enter in the name field starts the rename.
    modifyButton_->setDefault(true);
    cancelButton_ = new QPushButton(SRLocalizedString("Cancel"), this);
    row->addStretch(1);
    row->addWidget(cancelButton_);
    row->addWidget(modifyButton_);
    top->addLayout(row);
    connect(modifyButton_, &QPushButton::clicked, this, &DevNameWindowController::onModifyName);
    connect(cancelButton_, &QPushButton::clicked, this, &DevNameWindowController::onCancel);
}

void DevNameWindowController::setItem(KXSDevNodePtr item) {
    item_ = std::move(item);
    // A null item leaves both fields empty; onModifyName then does nothing.
    typeTextField_->setText(item_ ? QString::fromStdString(item_->nodeTypeString()) : QString());
    nameTextField_->setText(item_ ? QString::fromStdString(item_->nodeName()) : QString());
}

void DevNameWindowController::onModifyName() {
    if (!item_) {
        return;
    }
    // The rename waits on the server: on a worker, the dialog disabled meanwhile.
    setEnabled(false);
    // The worker keeps its own reference to the node and a copy of the text, so a later setItem
    // does not change the request in flight.
    KXSDevNodePtr item = item_;
    const std::string name = nameTextField_->text().toStdString();
    // Copied on the worker, read on the main queue only.
    auto self = std::make_shared<QPointer<DevNameWindowController>>(this);
    tbxpf::DispatchQueue::globalQueue().async([self, item, name] {
        const int result = DEVEvizuv::shareClient()->modifyServerDevOrNodeName(*item, name);
        tbxpf::DispatchQueue::mainQueue().async([self, result] {
            // A QPointer turns null when the dialog is destroyed, so a reply arriving after that
            // touches nothing.
            if (self->isNull()) {
                return;
            }
            (*self)->setEnabled(true);
            // A non-zero result leaves the dialog open and enabled for another try, with no
            // message.
            if (result != 0) {
                return;
            }
            runModalAlert(QString::fromUtf8("提示"), QString::fromUtf8("修改成功"),
                          QString::fromUtf8("确定"));
            // The alert runs its own modal loop, during which the dialog can be destroyed, so the
            // pointer is checked again before closing with 1.
            if (!self->isNull()) {
                (*self)->done(1);
            }
        });
    });
}

void DevNameWindowController::onCancel() {
    done(0);
}
