/*
 * Paints a grey strip whose title label lies over a full-size flat button, so a click anywhere on
 * the head runs the action given to setAction.
 */
#include "SRHeadView.h"

#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>

SRHeadView::SRHeadView(QWidget* parent) : SRHeadView(QRect(), parent) {}

SRHeadView::SRHeadView(const QRect& frame, QWidget* parent)
    : QWidget(parent), textField_(new QLabel(this)), button_(new QPushButton(this)) {
    setGeometry(frame);
    textField_->setTextFormat(Qt::PlainText);
    QFont font = textField_->font();
    font.setBold(true);
    font.setPixelSize(19);
    textField_->setFont(font);
    QPalette p = textField_->palette();
    p.setColor(QPalette::WindowText, Qt::darkGray);
    textField_->setPalette(p);
    textField_->setAutoFillBackground(false);
    textField_->setAttribute(Qt::WA_TransparentForMouseEvents);

    button_->setFlat(true);
    button_->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    button_->setFocusPolicy(Qt::NoFocus);
    // A click with no action set does nothing.
    connect(button_, &QPushButton::clicked, this, [this] {
        if (action_) {
            action_();
        }
    });
    // Lays out the children for the initial frame at once; the event argument is unused, so
    // nullptr is fine.
    resizeEvent(nullptr);
}

void SRHeadView::setAction(std::function<void()> action) {
    action_ = std::move(action);
}

void SRHeadView::setTitle(const QString& title) {
    textField_->setText(title);
}

QString SRHeadView::title() const {
    return textField_->text();
}

void SRHeadView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // Fills only the exposed part of the widget.
    painter.fillRect(event->rect(), QColor(181, 181, 181));
}

void SRHeadView::resizeEvent(QResizeEvent*) {
    // As high as a line of its font needs, so the title shows whole; it lies on the button and
    // lets the clicks through to it.
    textField_->setGeometry(15, 5, qMax(0, width() - 15),
                            qMax(textField_->minimumSizeHint().height(), height() - 10));
    // The button covers the whole view at every size.
    button_->setGeometry(rect());
    // The button, created after the label, would otherwise stack above it and hide the title.
    textField_->raise();
}
