/*
 * Draws the tree's status icons and paints two kinds of rows. Each icon is drawn into a 32×16
 * pixmap from a fixed style table and cached by name. KXDeviceItemCell puts the icon at the left
 * of a tree row and the title beside it. SRActionItemCell puts the title at the left and a 20-wide
 * icon at the right. Both delegates let the style draw the background, selection and focus first,
 * then paint their own icon and one-line elided title on top.
 */
#include "KXDeviceItemCell.h"

#include <QApplication>
#include <QHash>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

// One icon's look: the file name it answers to, the body colour, and flags for the DVR shape and
// for the PTZ, alarm and auth overlay marks.
struct IconStyle {
    const char* name;
    QColor body;
    bool dvr;
    bool ptz;
    bool alarm;
    bool auth;
};

// The DVR shape comes first, then camera_devicelist's own shape, and any other name gets a body
// with a triangular lens. The overlay marks are drawn afterwards in the order PTZ, alarm, auth, so
// a later mark covers an earlier one where they meet.
QPixmap drawIcon(const IconStyle& s) {
    QPixmap pm(32, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(s.body);
    if (s.dvr) {
        p.drawRoundedRect(QRectF(2, 4, 28, 9), 2, 2);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(25, 8.5), 1.5, 1.5);
    } else if (QString::fromLatin1(s.name) == QLatin1String("camera_devicelist.png")) {
        p.drawRect(QRectF(3, 3, 10, 4));
        p.drawRect(QRectF(3, 5, 26, 9));
    } else {
        p.drawRoundedRect(QRectF(4, 4, 18, 9), 3, 3);
        QPolygonF lens;
        lens << QPointF(22, 8.5) << QPointF(29, 4) << QPointF(29, 13);
        p.drawPolygon(lens);
    }
    if (s.ptz) {
        p.setBrush(QColor(40, 40, 40));
        p.drawEllipse(QPointF(13, 14), 2, 2);
    }
    if (s.alarm) {
        p.setBrush(QColor(221, 28, 41));
        p.drawEllipse(QPointF(6, 4), 3, 3);
    }
    if (s.auth) {
        p.setBrush(QColor(240, 180, 20));
        p.drawRect(QRectF(9, 6, 4, 4));
    }
    return pm;
}

} // namespace

// Each name is drawn at most once per process, on its first request. An unknown name finds no
// style and leaves the QIcon null. That null icon is cached too, so asking for the same unknown
// name again returns the same null icon.
QIcon SRDeviceImageNamed(const QString& name) {
    static const IconStyle styles[] = {
        {"camera_devicelist.png", QColor(200, 150, 50), false, false, false, false},
        {"dvr_online.png", QColor(40, 140, 60), true, false, false, false},
        {"dvr_offline.png", QColor(140, 140, 140), true, false, false, false},
        {"camera_auth_offline.png", QColor(140, 140, 140), false, false, false, true},
        {"camera_offline.png", QColor(140, 140, 140), false, false, false, false},
        {"camera_alarmptz.png", QColor(40, 140, 60), false, true, true, false},
        {"camera_alarm.png", QColor(40, 140, 60), false, false, true, false},
        {"camera_authptz.png", QColor(40, 140, 60), false, true, false, true},
        {"camera_onlineptz.png", QColor(40, 140, 60), false, true, false, false},
        {"camera_auth.png", QColor(40, 140, 60), false, false, false, true},
        {"camera_online.png", QColor(40, 140, 60), false, false, false, false},
        {"overflowImage", QColor(90, 90, 90), false, false, false, false},
    };
    // The cache is a function-local static with no lock, so this function must only be called from
    // the GUI thread that paints.
    static QHash<QString, QIcon> cache;
    auto it = cache.find(name);
    if (it != cache.end()) {
        return *it;
    }
    QIcon icon;
    for (const IconStyle& s : styles) {
        if (name == QLatin1String(s.name)) {
            icon = QIcon(drawIcon(s));
        }
    }
    cache.insert(name, icon);
    return icon;
}

// The width is twice the interior height, rounded up. For example, a row 18 high gets an image
// rect 36 wide at the interior's top-left.
QRect KXDeviceItemCell::imageFrame(const QRect& interior) {
    const float width = std::ceil(2.0f * static_cast<float>(interior.height()));
    return QRect(interior.x(), interior.y(), static_cast<int>(width), interior.height());
}

// The title starts one pixel right of the image and runs to the interior's right edge, centred on
// the image's middle. For example, with an interior of (0,0,200,18), the image's right() is 35. A
// title height of 14 then gives x 36, y = floor(9 − 7) = 2 and width 199 − 35 = 164.
QRect KXDeviceItemCell::titleFrame(const QRect& interior, int titleHeight) {
    const QRect image = imageFrame(interior);
    const int y = static_cast<int>(std::floor(image.y() + image.height() / 2.0 - titleHeight / 2.0));
    return QRect(image.right() + 1, y, std::max(0, interior.right() - image.right()), titleHeight);
}

// Newline and carriage return are replaced by the Unicode control-picture symbols U+2424 and
// U+240D. A two-line name therefore stays on one row and still shows where it broke.
QString KXDeviceItemCell::singleLine(QString text) {
    return text.replace(QLatin1Char('\n'), QChar(0x2424)).replace(QLatin1Char('\r'), QChar(0x240D));
}

// The text, icon and decoration flag are removed from the option first. Otherwise the style would
// draw them at its own positions and they would overlap the custom image and title.
void KXDeviceItemCell::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString title = singleLine(opt.text);
    const QIcon icon = opt.icon;
    opt.text.clear();
    opt.icon = QIcon();
    opt.features &= ~QStyleOptionViewItem::HasDecoration;
    QStyle* style = opt.widget != nullptr ? opt.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);

    // Layout uses the original option.rect, not opt, so the image and title ignore any rect the
    // style adjusted.
    const QRect interior = option.rect;
    const QRect image = imageFrame(interior);
    if (!icon.isNull()) {
        icon.paint(painter, image);
    }
    const QFontMetrics fm(option.font);
    const QRect titleRect = titleFrame(interior, fm.height());
    painter->save();
    painter->setPen(option.palette.color(
        (option.state & QStyle::State_Selected) != 0 ? QPalette::HighlightedText : QPalette::Text));
    // Plain text: a name holding markup is drawn as it stands.
    painter->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      fm.elidedText(title, Qt::ElideRight, titleRect.width()));
    painter->restore();
}

// For example, a font 16 high gives h = 20 and a hint of 80×20. Fonts 14 or less high are held at
// 18 high and 76 wide.
QSize KXDeviceItemCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // One line whatever the name holds; the width is the view's, so long names elide.
    const int h = std::max(option.fontMetrics.height() + 4, 18);
    Q_UNUSED(index);
    return QSize(2 * h + 40, h);
}

// Rows without an icon fall back to "overflowImage", so the right edge always has an icon painted.
void SRActionItemCell::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString title = KXDeviceItemCell::singleLine(opt.text);
    QIcon icon = opt.icon.isNull() ? SRDeviceImageNamed(QStringLiteral("overflowImage")) : opt.icon;
    opt.text.clear();
    opt.icon = QIcon();
    opt.features &= ~QStyleOptionViewItem::HasDecoration;
    QStyle* style = opt.widget != nullptr ? opt.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
    const QRect r = option.rect;
    // The icon sits in the rightmost 20 pixels. The title gets the rest of the width, clamped at 0
    // for cells narrower than 20.
    const QRect image(r.x() + r.width() - 20, r.y(), 20, r.height());
    icon.paint(painter, image);
    const QFontMetrics fm(option.font);
    const int th = fm.height();
    const QRect titleRect(r.x(), static_cast<int>(std::floor(r.y() + r.height() / 2.0 - th / 2.0)),
                          std::max(0, r.width() - 20), th);
    painter->save();
    painter->setPen(option.palette.color(
        (option.state & QStyle::State_Selected) != 0 ? QPalette::HighlightedText : QPalette::Text));
    painter->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      fm.elidedText(title, Qt::ElideRight, titleRect.width()));
    painter->restore();
}
