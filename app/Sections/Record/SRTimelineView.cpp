/*
 * Draws the playback timeline strip. SRTimelineView builds its children once, in setUp: a
 * SRTimingView percent scale across the top, then four rows, each a fixed-width label beside an
 * SRSlider. SRSlider paints itself through SRSliderCell's static helpers in a fixed order: bar,
 * then ticks, then knob. It turns presses and drags into values using the same knob-width span
 * that the drawing uses, so the knob lands under the pointer. resizeEvent only re-lays out the
 * scale and the sliders, so setUp must already have run from the constructor.
 */
#include "SRTimelineView.h"

#include "SRLocalizable.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

namespace {

constexpr int kScaleHeight = 30;
constexpr int kRowHeight = 24;
// Each row's top: the first sits just under the 30-high scale and rows are 25 apart, so 24-high
// rows leave a 1-pixel gap and the last ends at 105 + 24 = 129, inside the 130-high strip.
constexpr int kRowTop[4] = {30, 55, 80, 105};
constexpr double kSliderOpacity = 0.2;

} // namespace

// ---- SRTimingView ------------------------------------------------------------------------

SRTimingView::SRTimingView(const QRect& frame, QWidget* parent) : QWidget(parent) {
    setGeometry(frame);
}

float SRTimingView::stepWidth() const {
    // Ten equal steps across the width less 20 pixels, which covers the 10-pixel left margin tickX
    // adds and 10 on the right; e.g. a 520-wide scale gives 50 per step, so tick 10 sits at x =
    // 510.
    return static_cast<float>(width() - 20) / 10.0f;
}

void SRTimingView::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.fillRect(event->rect(), Qt::black);
    p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 1), 1));
    const float step = stepWidth();
    for (int i = 0; i <= 10; ++i) {
        const float x = tickX(i);
        // Zero-padded to two digits: 0 gives "00%" and 10 gives "10%", while 100 keeps its three
        // digits as "100%".
        const QString text = QStringLiteral("%1%").arg(i * 10, 2, 10, QLatin1Char('0'));
        // The text is right-aligned in a box running from tick i one step to the right, so each
        // label ends where tick i + 1 would be.
        p.drawText(QRectF(x, 0, step, 15), Qt::AlignRight | Qt::AlignVCenter, text);
        p.drawLine(QPointF(x, 15), QPointF(x, 25));
    }
}

// ---- SRSliderCell ------------------------------------------------------------------------

QRect SRSliderCell::barRectFlipped(const QSlider& slider) {
    return slider.rect();
}

void SRSliderCell::drawBarInside(QPainter& painter, const QRect& rect) {
    painter.fillRect(rect, QColor::fromRgbF(3 / 255.0f, 2.8f / 255.0f, 2.9f / 255.0f, 1.0f));
}

QRect SRSliderCell::knobRectFlipped(const QSlider& slider) {
    if (slider.orientation() != Qt::Horizontal) {
        return slider.rect();
    }
    // The knob's left edge travels from 0 to width - 37, so the knob never leaves the control; the
    // span is clamped at 0 when the slider is narrower than the knob.
    const int span = std::max(0, slider.width() - kKnobWidth);
    // Linear map of the value into that span; e.g. range 0..100, value 50 and width 237 give span
    // 200 and x = 100.
    const int x = QStyle::sliderPositionFromValue(slider.minimum(), slider.maximum(), slider.value(), span);
    return QRect(x, (slider.height() - kKnobHeight) / 2, kKnobWidth, kKnobHeight);
}

void SRSliderCell::drawKnob(QPainter& painter, const QSlider& slider) {
    if (slider.orientation() != Qt::Horizontal) {
        return;
    }
    // Composition mode and opacity are reset so the pixmap is blended normally at full strength,
    // whatever the painter was left with.
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setOpacity(1.0);
    painter.drawPixmap(knobRectFlipped(slider), knobImage());
}

QPixmap SRSliderCell::knobImage() {
    // "r15.png": a light rounded knob with a dark grip line.
    static const QPixmap image = [] {
        QPixmap pm(kKnobWidth, kKnobHeight);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(235, 235, 235));
        // The half-pixel inset keeps the antialiased rounded edge inside the pixmap.
        p.drawRoundedRect(QRectF(0.5, 0.5, kKnobWidth - 1, kKnobHeight - 1), 6, 6);
        p.setBrush(QColor(90, 90, 90));
        // A 2-pixel-wide grip centred on the knob, 3 pixels clear of the top and the bottom.
        p.drawRect(QRectF(kKnobWidth / 2.0 - 1, 3, 2, kKnobHeight - 6));
        return pm;
    }();
    return image;
}

// ---- SRSlider ----------------------------------------------------------------------------

SRSlider::SRSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setFocusPolicy(Qt::NoFocus);
}

void SRSlider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    SRSliderCell::drawBarInside(p, SRSliderCell::barRectFlipped(*this));
    // The 11 tick marks, light on the bar, on the side the slider's position asks for.
    const int span = std::max(0, width() - SRSliderCell::kKnobWidth);
    p.setPen(QColor(160, 160, 160));
    const bool below = tickPosition() == QSlider::TicksBelow;
    for (int i = 0; i <= 10; ++i) {
        // Ticks sit at the knob-centre positions, half a knob width in and spread over the same
        // span knobRectFlipped uses, so tick i lines up with the knob centre at i tenths of the
        // range.
        const int x = SRSliderCell::kKnobWidth / 2 + span * i / 10;
        if (below) {
            p.drawLine(x, height() - 4, x, height() - 1);
        } else {
            p.drawLine(x, 0, x, 3);
        }
    }
    // Drawn last so the knob covers the ticks and the bar.
    SRSliderCell::drawKnob(p, *this);
}

void SRSlider::moveKnobTo(int x) {
    // Inverse of the knob mapping: the pointer is taken as the knob's centre. E.g. span 200, range
    // 0..100 and x = 118 give 118 - 18 = 100, so the value is 50. The span is kept at least 1.
    const int span = std::max(1, width() - SRSliderCell::kKnobWidth);
    setValue(QStyle::sliderValueFromPosition(minimum(), maximum(), x - SRSliderCell::kKnobWidth / 2, span));
}

void SRSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // Marking the slider down is what lets mouseMoveEvent follow the pointer; the knob jumps to
    // the press point at once.
    setSliderDown(true);
    moveKnobTo(event->position().toPoint().x());
    event->accept();
}

void SRSlider::mouseMoveEvent(QMouseEvent* event) {
    if (isSliderDown()) {
        moveKnobTo(event->position().toPoint().x());
    }
    event->accept();
}

void SRSlider::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && isSliderDown()) {
        moveKnobTo(event->position().toPoint().x());
        // The final position is set before the slider is released, so a listener on sliderReleased
        // already sees the value the button went up at.
        setSliderDown(false);
    }
    event->accept();
}

// ---- SRTimelineView ----------------------------------------------------------------------

SRTimelineView::SRTimelineView(const QRect& frame, QWidget* parent) : QWidget(parent) {
    setGeometry(QRect(frame.topLeft(), QSize(frame.width(), kHeight)));
    setFixedHeight(kHeight);
    setUp();
}

SRSlider* SRTimelineView::sliderAt(int index) const {
    // Any index outside 0..3 gives null rather than reading past the array.
    return index >= 0 && index < 4 ? sliders_[static_cast<size_t>(index)] : nullptr;
}

QLabel* SRTimelineView::labelAt(int index) const {
    return index >= 0 && index < 4 ? labels_[static_cast<size_t>(index)] : nullptr;
}

void SRTimelineView::setUp() {
    const int w = width();
    // The scale starts at kLeft, to the right of the 99-wide label column.
    timingView_ = new SRTimingView(QRect(kLeft, 0, std::max(0, w - kLeft), kScaleHeight), this);
    QFont font = this->font();
    font.setPixelSize(18); // sizes in points are pixel sizes here
    for (size_t n = 0; n < 4; ++n) {
        auto* label = new QLabel(this);
        label->setTextFormat(Qt::PlainText);
        // Labels keep a fixed 99-pixel width, one short of kLeft, and are never resized.
        label->setGeometry(0, kRowTop[n], 99, kRowHeight);
        label->setFont(font);
        label->setAutoFillBackground(true);
        QPalette pal = label->palette();
        pal.setColor(QPalette::Window, QColor(30, 28, 29));
        pal.setColor(QPalette::WindowText, Qt::lightGray);
        label->setPalette(pal);
        label->setText(SRLocalizedString("Window") +
                       QStringLiteral("%1").arg(n + 1, 2, 10, QLatin1Char('0')));
        labels_[n] = label;

        auto* slider = new SRSlider(this);
        slider->setGeometry(kLeft, kRowTop[n], std::max(0, w - kLeft), kRowHeight);
        slider->setTickInterval(0);
        // Rows 0 and 2 draw their ticks at the bottom and rows 1 and 3 at the top, so neighbouring
        // rows' ticks face each other.
        slider->setTickPosition(n % 2 == 0 ? QSlider::TicksBelow : QSlider::TicksAbove);
        // The effect is parented to its slider and fades the whole slider, knob included, to 20%.
        auto* fade = new QGraphicsOpacityEffect(slider);
        fade->setOpacity(kSliderOpacity);
        slider->setGraphicsEffect(fade);
        sliders_[n] = slider;
    }
}

void SRTimelineView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The scale and the sliders follow the strip's width; the labels stay.
    const int w = std::max(0, width() - kLeft);
    // Only the scale and the sliders stretch; the labels keep the geometry setUp gave them.
    timingView_->setGeometry(kLeft, 0, w, kScaleHeight);
    for (size_t n = 0; n < 4; ++n) {
        sliders_[n]->setGeometry(kLeft, kRowTop[n], w, kRowHeight);
    }
}

void SRTimelineView::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.fillRect(event->rect(), QColor(10, 8, 9));
}
