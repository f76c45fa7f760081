/*
 * A value held within [minimum_, maximum_] that starts at minimum_; the arrow buttons change it by
 * one and report each real change through stepped().
 */
#include "SRStepper.h"

#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

SRStepper::SRStepper(int minimum, int maximum, QWidget* parent)
    : QWidget(parent), minimum_(minimum), maximum_(maximum), value_(minimum), up_(new QToolButton(this)),
      down_(new QToolButton(this)) {
    up_->setArrowType(Qt::UpArrow);
    down_->setArrowType(Qt::DownArrow);
    for (QToolButton* b : {up_, down_}) {
        // Auto-repeat makes a held button emit clicked() repeatedly, one step each time.
        b->setAutoRepeat(true);
        b->setFixedSize(18, 12);
    }
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(up_);
    column->addWidget(down_);
    connect(up_, &QToolButton::clicked, this, [this] { step(1); });
    connect(down_, &QToolButton::clicked, this, [this] { step(-1); });
}

void SRStepper::setIntValue(int value) {
    value_ = std::clamp(value, minimum_, maximum_);
}

void SRStepper::step(int by) {
    const int next = std::clamp(value_ + by, minimum_, maximum_);
    // At a bound the clamp gives back the same value, so holding the up arrow at 60 of 60 emits
    // nothing.
    if (next != value_) {
        value_ = next;
        emit stepped(value_);
    }
}
