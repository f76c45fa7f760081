/*
 * Builds the tree's modal dialog for naming a new directory: a name field, plus Cancel and Add
 * buttons whose clicks close the dialog with a result code. The caller reads the name from
 * nameTextField() after the dialog returns.
 */
#include "DirNameWindowController.h"

#include "SRLocalizable.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

DirNameWindowController::DirNameWindowController(QWidget* parent) : QDialog(parent) {
    setObjectName(windowNibName());
    setWindowTitle(SRLocalizedString("Add Directory"));
    auto* top = new QVBoxLayout(this);
    nameTextField_ = new QLineEdit(this);
    nameTextField_->setPlaceholderText(SRLocalizedString("Directory Name"));
    top->addWidget(nameTextField_);
    auto* row = new QHBoxLayout;
    auto* cancel = new QPushButton(SRLocalizedString("Cancel"), this);
    addButton_ = new QPushButton(SRLocalizedString("Add"), this);
    addButton_->setDefault(true);
    row->addStretch(1);
    row->addWidget(cancel);
    row->addWidget(addButton_);
    top->addLayout(row);
    connect(addButton_, &QPushButton::clicked, this, &DirNameWindowController::onAddDir);
    connect(cancel, &QPushButton::clicked, this, &DirNameWindowController::onCancel);
}

// An empty name keeps the dialog open, so a result of 1 always comes with non-empty text. A name
// of only spaces still passes, because it is not trimmed.
void DirNameWindowController::onAddDir() {
    if (!nameTextField_->text().isEmpty()) {
        done(1);
    }
}

void DirNameWindowController::onCancel() {
    done(0);
}
