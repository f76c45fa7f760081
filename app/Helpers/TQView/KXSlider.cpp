/*
 * Fires the touch-down action on a left press and the touch-up action on the matching left
 * release, paired through tracking_ as in KXButton.
 */
#include "KXSlider.h"

#include <QMouseEvent>

KXSlider::KXSlider(Qt::Orientation orientation, QWidget* parent) : QSlider(orientation, parent) {}

void KXSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && !tracking_) {
        tracking_ = true;
        if (_touchDownAction) {
            _touchDownAction(this);
        }
    }
    QSlider::mousePressEvent(event);
}

void KXSlider::mouseReleaseEvent(QMouseEvent* event) {
    // QSlider finishes the drag first, so the touch-up action sees the slider's value after the
    // drag.
    QSlider::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && tracking_) {
        tracking_ = false;
        if (_touchUpAction) {
            _touchUpAction(this);
        }
    }
}
