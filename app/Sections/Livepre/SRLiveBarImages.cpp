/*
 * Maps an image name to one of six looks through a fixed table, paints that look once into a
 * 16-pixel transparent pixmap and caches the resulting icon by name, so later requests for the
 * same name return the stored icon. Applying a name to a button sets its icon and, for the two
 * running looks (recording, talking), a solid coloured stylesheet. Any other known look clears the
 * stylesheet. An unknown name gives a null icon and leaves a button untouched.
 */
#include "SRLiveBarImages.h"

#include <QAbstractButton>
#include <QHash>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int kSide = 16;
const QColor kIdleInk(60, 60, 60);
const QColor kRecordRed(210, 30, 40);
const QColor kTalkGreen(20, 140, 60);

enum class Look { None, Record, Recording, Talk, Talking, Previous, Next };

// The table is a function-local static built on the first call; an unknown or empty name falls to
// Look::None.
Look LookOf(const QString& name) {
    static const QHash<QString, Look> looks = {
        {QStringLiteral("r11.png"), Look::Record},
        {QStringLiteral("r11_h.png"), Look::Recording},
        {QStringLiteral("1.png"), Look::Talk},
        {QStringLiteral("2.png"), Look::Talking},
        {QString::fromLatin1(kPreviousPageImage), Look::Previous},
        {QString::fromLatin1(kNextPageImage), Look::Next},
    };
    return looks.value(name, Look::None);
}

// A microphone: capsule, cradle and stand, in ink; with arcs of sound when talking.
void DrawMicrophone(QPainter& p, const QColor& ink, bool sound) {
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawRoundedRect(QRectF(6, 1.5, 4, 8), 2, 2);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(ink, 1.4, Qt::SolidLine, Qt::RoundCap));
    // Qt arc angles are in sixteenths of a degree, counter-clockwise from three o'clock: starting
    // at 180° and sweeping 180° draws the lower half, the cradle under the capsule.
    p.drawArc(QRectF(4, 4, 8, 8), 180 * 16, 180 * 16);
    p.drawLine(QPointF(8, 12), QPointF(8, 14.5));
    p.drawLine(QPointF(5.5, 14.5), QPointF(10.5, 14.5));
    if (sound) {
        // The left sound arc runs from 120° to 240°, and the right one from -60° to 60°, mirroring
        // it.
        p.drawArc(QRectF(0.5, 2, 4, 7), 120 * 16, 120 * 16);
        p.drawArc(QRectF(11.5, 2, 4, 7), -60 * 16, 120 * 16);
    }
}

// Pen and brush carry over on the one painter, so each case sets both before drawing.
QPixmap Draw(Look look) {
    QPixmap pm(kSide, kSide);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    switch (look) {
    case Look::Record:
        // The record mark: a red dot in a dark ring.
        p.setPen(QPen(kIdleInk, 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        p.setPen(Qt::NoPen);
        p.setBrush(kRecordRed);
        p.drawEllipse(QRectF(4.5, 4.5, 7, 7));
        break;
    case Look::Recording:
        // On the red button: a lit white light with a red core.
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(1, 1, 14, 14));
        p.setBrush(kRecordRed);
        p.drawEllipse(QRectF(4.5, 4.5, 7, 7));
        break;
    case Look::Talk:
        DrawMicrophone(p, kIdleInk, false);
        break;
    case Look::Talking:
        DrawMicrophone(p, Qt::white, true);
        break;
    case Look::Previous:
    case Look::Next: {
        QPainterPath arrow;
        if (look == Look::Previous) {
            arrow.moveTo(11, 2.5);
            arrow.lineTo(4, 8);
            arrow.lineTo(11, 13.5);
        } else {
            arrow.moveTo(5, 2.5);
            arrow.lineTo(12, 8);
            arrow.lineTo(5, 13.5);
        }
        // Closing the chevron makes a filled triangle rather than an open stroke.
        arrow.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(kIdleInk);
        p.drawPath(arrow);
        break;
    }
    case Look::None:
        break;
    }
    return pm;
}

} // namespace

QIcon SRLiveBarImageNamed(const QString& name) {
    // Keyed by name, not by look; the None check comes first, so unknown names never enter the
    // cache.
    static QHash<QString, QIcon> cache;
    const Look look = LookOf(name);
    if (look == Look::None) {
        return QIcon();
    }
    auto it = cache.find(name);
    if (it == cache.end()) {
        it = cache.insert(name, QIcon(Draw(look)));
    }
    return *it;
}

bool SRLiveBarImageIsActive(const QString& name) {
    const Look look = LookOf(name);
    return look == Look::Recording || look == Look::Talking;
}

void SRLiveBarApplyImage(QAbstractButton* button, const QString& name) {
    const Look look = LookOf(name);
    // A null button or an unknown name returns before the icon or stylesheet is touched.
    if (button == nullptr || look == Look::None) {
        return;
    }
    button->setIcon(SRLiveBarImageNamed(name));
    if (SRLiveBarImageIsActive(name)) {
        // A solid fill of its own (a style's shading would pale it), white text.
        const QColor fill = look == Look::Recording ? kRecordRed : kTalkGreen;
        // The border is the fill made darker by a factor of 1.4: the red's HSV value of 210
        // becomes 150.
        button->setStyleSheet(
            QStringLiteral("QPushButton { background-color: %1; color: white; border: 1px solid "
                           "%2; border-radius: 3px; }")
                .arg(fill.name(), fill.darker(140).name()));
    } else {
        // Back to the look of the bar.
        button->setStyleSheet(QString());
    }
}
