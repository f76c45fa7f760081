/*
 * Builds and runs a modal delete confirmation for one node and reports whether Delete was clicked.
 */
#include "DeleteNodeAlert.h"

#include "SRLocalizable.h"

#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

bool confirmDeleteNode(QWidget* parent, const QString& title, const QString& kind, const std::string& name) {
    QMessageBox box(parent);
    box.setObjectName(QStringLiteral("DeleteNodeAlert"));
    box.setTextFormat(Qt::PlainText);
    box.setText(title);
    // A name of any length or with line breaks stays one short line of plain text.
    QString shown = QString::fromStdString(name);
    // Line breaks become the visible newline and carriage-return symbols U+2424 and U+240D.
    shown.replace(QLatin1Char('\n'), QChar(0x2424)).replace(QLatin1Char('\r'), QChar(0x240D));
    // Long names lose their middle to fit 320 pixels.
    shown = QFontMetrics(box.font()).elidedText(shown, Qt::ElideMiddle, 320);
    box.setInformativeText(
        QStringLiteral("%1:%2,%3").arg(kind, shown, SRLocalizedString("Are You Sure Delete the Node")));
    // Every label of the box, the informative one included, is forced to plain text.
    for (QLabel* label : box.findChildren<QLabel*>()) {
        label->setTextFormat(Qt::PlainText);
    }
    QPushButton* cancel = box.addButton(SRLocalizedString("Cancel"), QMessageBox::RejectRole);
    QPushButton* del = box.addButton(SRLocalizedString("Delete"), QMessageBox::AcceptRole);
    box.setDefaultButton(cancel);
    // Escape and Enter both land on Cancel, and closing the box any other way also reads as not
    // deleting.
    box.setEscapeButton(cancel);
    box.exec();
    return box.clickedButton() == del;
}
