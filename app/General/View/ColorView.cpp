/*
 * Each view subclass only picks a fill colour for SRFilledView, which paints it in paintEvent;
 * HeadBackgroundView also adds a titled label child.
 */
#include "ColorView.h"

#include "SRLocalizable.h"

#include <QLabel>
#include <QPaintEvent>
#include <QPainter>

SRFilledView::SRFilledView(const QColor& fill, QWidget* parent) : QWidget(parent), fill_(fill) {}

void SRFilledView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // Only the region being repainted is filled, so a partial update repaints just that part.
    painter.fillRect(event->rect(), fill_);
}

ColorView::ColorView(QWidget* parent) : SRFilledView(QColor(52, 52, 52), parent) {}

BaseView::BaseView(QWidget* parent) : ColorView(parent) {}

ColorWhiteView::ColorWhiteView(QWidget* parent) : SRFilledView(QColor(255, 255, 255), parent) {}

ColorWhiteView::ColorWhiteView(const QColor& fill, QWidget* parent) : SRFilledView(fill, parent) {}

SRSliderView::SRSliderView(QWidget* parent) : ColorWhiteView(QColor(201, 201, 201), parent) {}

ColorGrayView::ColorGrayView(QWidget* parent) : SRFilledView(QColor(237, 237, 237), parent) {}

ColorBorldView::ColorBorldView(QWidget* parent) : SRFilledView(QColor(222, 222, 222), parent) {}

HeadBackgroundView::HeadBackgroundView(QWidget* parent)
    : SRFilledView(QColor(123, 123, 123), parent), _title(new QLabel(this)) {
    _title->setGeometry(10, 5, 131, 20);
    QFont font = _title->font();
    font.setPixelSize(16);
    _title->setFont(font);
    _title->setText(SRLocalizedString("PTZ Control"));
    _title->setTextFormat(Qt::PlainText);
    // Filled with the same grey 123 as the view, so no differing background shows behind the
    // title.
    _title->setAutoFillBackground(true);
    QPalette palette = _title->palette();
    palette.setColor(QPalette::Window, QColor(123, 123, 123));
    _title->setPalette(palette);
}
