/*
 * Builds a dialog with address and port fields, filled from SRServerInfo at construction. OK
 * writes both texts back unchanged, then closes through the same path as Cancel. Both ways end in
 * done(QDialog::Rejected), so the result code does not tell saving from cancelling.
 */
#include "ServerWindowController.h"

#include "SRLocalizable.h"
#include "SRServerInfo.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

ServerWindowController::ServerWindowController(QWidget* parent) : QDialog(parent) {
    setObjectName(windowNibName());
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);
    _searverAddress = new QLabel(this);
    _searverPort = new QLabel(this);
    addressTextField_ = new QLineEdit(this);
    portTextField_ = new QLineEdit(this);
    _ok = new QPushButton(this);
    _ok->setDefault(true);
    _cancel = new QPushButton(this);

    auto* grid = new QGridLayout;
    grid->addWidget(_searverAddress, 0, 0);
    grid->addWidget(addressTextField_, 0, 1);
    grid->addWidget(_searverPort, 1, 0);
    grid->addWidget(portTextField_, 1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(_cancel);
    buttons->addWidget(_ok);
    auto* column = new QVBoxLayout(this);
    column->addLayout(grid);
    column->addLayout(buttons);

    connect(_ok, &QPushButton::clicked, this, &ServerWindowController::onOK);
    connect(_cancel, &QPushButton::clicked, this, &ServerWindowController::onCancel);
    // Last, because it fills the labels, buttons and fields made above.
    windowDidLoad();
}

void ServerWindowController::windowDidLoad() {
    setWindowTitle(SRLocalizedString("Server Configuration"));
    _ok->setText(SRLocalizedString("OK"));
    _cancel->setText(SRLocalizedString("Cancel"));
    _searverAddress->setText(SRLocalizedString("Server Address"));
    _searverPort->setText(SRLocalizedString("Server Port"));
    addressTextField_->setText(QString::fromStdString(SRServerInfo::serverAddress()));
    // The port is read and stored as text, so a non-numeric entry is kept as typed.
    portTextField_->setText(QString::fromStdString(SRServerInfo::serverPort()));
}

void ServerWindowController::onOK() {
    SRServerInfo::setServerAddress(addressTextField_->text().toStdString());
    SRServerInfo::setServerPort(portTextField_->text().toStdString());
    // Closes through onCancel, so the dialog's result is Rejected even after saving.
    onCancel();
}

void ServerWindowController::onCancel() {
    done(QDialog::Rejected);
}
