/*
 * Sets up a label that takes no focus and draws black plain text with no frame and no filled
 * background.
 */
#include "TQLabel.h"

TQLabel::TQLabel(QWidget* parent) : TQLabel(QString(), parent) {}

TQLabel::TQLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    // Plain text, so markup in the text is shown as it is.
    setTextFormat(Qt::PlainText);
    setAutoFillBackground(false);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    QPalette p = palette();
    p.setColor(QPalette::WindowText, Qt::black);
    p.setColor(QPalette::Window, Qt::transparent);
    setPalette(p);
}
