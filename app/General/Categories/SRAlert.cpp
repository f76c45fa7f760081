/*
 * Builds every alert through one local helper, runAlert, which runs a modal message box with
 * plain-text labels and one OK button. showAlert and showAlertOnlyMessage post it to the main
 * queue so any thread may call them, while runModalAlert runs it in place and blocks until it is
 * answered.
 */
#include "SRAlert.h"

#include "PFDispatch.h"
#include "SRLocalizable.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>

namespace {

// The default title is looked up anew at each call that leaves it out.
void runAlert(const QString& message, const QString& informative, QMessageBox::Icon icon,
              const QString& buttonTitle = SRLocalizedString("OK")) {
    QMessageBox box;
    box.setIcon(icon);
    box.setTextFormat(Qt::PlainText);
    box.setText(message);
    box.setInformativeText(informative);
    // The informative label takes its own format; the caller's text may hold markup.
    for (QLabel* label : box.findChildren<QLabel*>()) {
        label->setTextFormat(Qt::PlainText);
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.button(QMessageBox::Ok)->setText(buttonTitle);
    box.exec();
}

} // namespace

void showAlert(const QString& text) {
    tbxpf::DispatchQueue::mainQueue().async(
        [text] { runAlert(SRLocalizedString("Note"), text, QMessageBox::NoIcon); });
}

void showAlertOnlyMessage(const QString& text) {
    tbxpf::DispatchQueue::mainQueue().async([text] { runAlert(QString(), text, QMessageBox::Warning); });
}

void runModalAlert(const QString& message, const QString& informative, const QString& buttonTitle) {
    runAlert(message, informative, QMessageBox::NoIcon, buttonTitle);
}
