/*
 * Shows the brand's privacy text from ZelvConfig in a read-only text view that fills the window.
 * The window deletes itself when closed.
 */
#include "PrivacyWindowController.h"

#include "SRLocalizable.h"
#include "ZelvConfig.h"

#include <QPalette>
#include <QTextEdit>
#include <QVBoxLayout>

PrivacyWindowController::PrivacyWindowController(QWidget* parent) : QWidget(parent) {
    setObjectName(windowNibName());
    setAttribute(Qt::WA_DeleteOnClose);
    textView_ = new QTextEdit(this);
    textView_->setProperty("tag", 1);
    textView_->setReadOnly(true);
    auto* column = new QVBoxLayout(this);
    column->addWidget(textView_);

    setWindowTitle(SRLocalizedString("Privacy Policy"));
    QPalette p = textView_->palette();
    // The text is forced to black, so the policy reads the same whatever the palette's default
    // text colour is.
    p.setColor(QPalette::Text, Qt::black);
    textView_->setPalette(p);
    textView_->setPlainText(ZelvConfig::current().privacyInfo());
}
