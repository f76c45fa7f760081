/*
 * Fires the touch-down action on a left press and the touch-up action on the matching left
 * release. tracking_ pairs the two, so a second press before a release, or a release with no
 * tracked press, fires nothing.
 */
#include "KXButton.h"

#include <QMouseEvent>

KXButton::KXButton(QWidget* parent) : QPushButton(parent) {}

KXButton::KXButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {}

void KXButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && !tracking_) {
        tracking_ = true;
        if (_touchDownAction) {
            // The action runs before QPushButton handles the press and emits pressed().
            _touchDownAction(this);
        }
    }
    QPushButton::mousePressEvent(event);
}

void KXButton::mouseReleaseEvent(QMouseEvent* event) {
    // The base handler runs first, so released() and clicked() are emitted before the touch-up
    // action.
    QPushButton::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && tracking_) {
        tracking_ = false;
        if (_touchUpAction) {
            _touchUpAction(this);
        }
    }
}
