/*
 * Draws the RNTabBar look for the tab bar view. Twelve images, loaded from the view's resources or
 * from an archive, supply the bar background, selected-tab backgrounds, dividers and close
 * buttons, while the selected tab itself is a flat red fill. The view calls the bezel methods to
 * paint and the rect methods to lay out each cell. titleRectForBounds depends on
 * closeButtonRectForBounds and on the font from attributedStringValueForTabCell, so the three must
 * agree.
 */
#include "RNTabBarStyle.h"

#include "PFCoder.h"

#include <QPainter>

#include <cmath>

// Pairs each archive key with the member it fills. Both the coder constructor and encodeWithCoder
// walk this table, so a new image needs a row here and the array size raised in the header.
const RNTabBarStyle::Field RNTabBarStyle::kFields[12] = {
    {"aquaTabBg", &RNTabBarStyle::aquaTabBg},
    {"aquaTabBgDown", &RNTabBarStyle::aquaTabBgDown},
    {"aquaTabBgDownGraphite", &RNTabBarStyle::aquaTabBgDownGraphite},
    {"aquaTabBgDownNonKey", &RNTabBarStyle::aquaTabBgDownNonKey},
    {"aquaDividerDown", &RNTabBarStyle::aquaDividerDown},
    {"aquaDivider", &RNTabBarStyle::aquaDivider},
    {"aquaCloseButton", &RNTabBarStyle::aquaCloseButton},
    {"aquaCloseButtonDown", &RNTabBarStyle::aquaCloseButtonDown},
    {"aquaCloseButtonOver", &RNTabBarStyle::aquaCloseButtonOver},
    {"aquaCloseDirtyButton", &RNTabBarStyle::aquaCloseDirtyButton},
    {"aquaCloseDirtyButtonDown", &RNTabBarStyle::aquaCloseDirtyButtonDown},
    {"aquaCloseDirtyButtonOver", &RNTabBarStyle::aquaCloseDirtyButtonOver},
};

RNTabBarStyle::RNTabBarStyle()
    : aquaTabBg(PFTabBarView::imageResource(QStringLiteral("TabBarBackground"))),
      aquaTabBgDown(PFTabBarView::imageResource(QStringLiteral("TabSelectedBackground"))),
      aquaTabBgDownGraphite(PFTabBarView::imageResource(QStringLiteral("TabSelectedBackgroundGraphite"))),
      aquaTabBgDownNonKey(PFTabBarView::imageResource(QStringLiteral("TabSelectedBackgroundInactive"))),
      aquaDividerDown(PFTabBarView::imageResource(QStringLiteral("TabDividerPressed"))),
      aquaDivider(PFTabBarView::imageResource(QStringLiteral("TabDivider"))),
      aquaCloseButton(PFTabBarView::imageResource(QStringLiteral("TabClose"))),
      aquaCloseButtonDown(PFTabBarView::imageResource(QStringLiteral("TabClosePressed"))),
      aquaCloseButtonOver(PFTabBarView::imageResource(QStringLiteral("TabCloseHover"))),
      aquaCloseDirtyButton(PFTabBarView::imageResource(QStringLiteral("TabCloseEdited"))),
      aquaCloseDirtyButtonDown(PFTabBarView::imageResource(QStringLiteral("TabCloseEditedPressed"))),
      aquaCloseDirtyButtonOver(PFTabBarView::imageResource(QStringLiteral("TabCloseEditedHover"))) {}

// A non-keyed coder leaves all twelve images null. With a null background or close image, the bar
// bezel and the close rect are skipped.
RNTabBarStyle::RNTabBarStyle(const PFCoder& coder) {
    if (!coder.allowsKeyedCoding()) {
        return;
    }
    for (const Field& field : kFields) {
        this->*field.image = coder.decodeImageForKey(QString::fromLatin1(field.key));
    }
}

void RNTabBarStyle::encodeWithCoder(PFCoder& coder) const {
    if (!coder.allowsKeyedCoding()) {
        return;
    }
    for (const Field& field : kFields) {
        coder.encodeImage(this->*field.image, QString::fromLatin1(field.key));
    }
}

qreal RNTabBarStyle::leftMarginForTabBarView(const PFTabBarView*) const {
    return 0;
}

qreal RNTabBarStyle::rightMarginForTabBarView(const PFTabBarView*) const {
    return 0;
}

qreal RNTabBarStyle::topMarginForTabBarView(const PFTabBarView*) const {
    return 0;
}

// Maps the close-button state to its image; the Edited variants are the dirty-tab images, and any
// other type returns a null image.
QImage RNTabBarStyle::closeButtonImageOfType(int type, const PFTabBarCell&) const {
    switch (type) {
    case Normal:
        return aquaCloseButton;
    case Over:
        return aquaCloseButtonOver;
    case Pressed:
        return aquaCloseButtonDown;
    case Edited:
        return aquaCloseDirtyButton;
    case EditedOver:
        return aquaCloseDirtyButtonOver;
    case EditedPressed:
        return aquaCloseDirtyButtonDown;
    default:
        return QImage();
    }
}

void RNTabBarStyle::drawThreePartImage(QPainter& painter, const QRect& frame, const QImage& left,
                                       const QImage& center, const QImage& right, bool flipped) {
    painter.save();
    // Reflects about the frame's horizontal midline, y to 2·frame.y + height − y: with y 10 and
    // height 20, edge 10 lands at 30 and edge 30 at 10.
    if (flipped) {
        painter.translate(0, 2 * frame.y() + frame.height());
        painter.scale(1, -1);
    }
    const int leftWidth = left.isNull() ? 0 : left.width();
    const int rightWidth = right.isNull() ? 0 : right.width();
    if (!left.isNull()) {
        painter.drawImage(QRect(frame.x(), frame.y(), leftWidth, frame.height()), left);
    }
    if (!center.isNull()) {
        // The centre fills what the ends leave: a 100-wide frame with 6-wide ends gives an 88-wide
        // centre. When the ends meet or overlap, the centre is not drawn.
        const QRect middle(frame.x() + leftWidth, frame.y(), frame.width() - leftWidth - rightWidth,
                           frame.height());
        if (middle.width() > 0) {
            painter.drawImage(middle, center);
        }
    }
    if (!right.isNull()) {
        painter.drawImage(
            QRect(frame.x() + frame.width() - rightWidth, frame.y(), rightWidth, frame.height()), right);
    }
    painter.restore();
}

void RNTabBarStyle::drawBezelOfTabBarView(QPainter& painter, const PFTabBarView* bar,
                                          const QRect& dirty) const {
    // Paints only when the dirty area is no taller than the bar, and never with a missing
    // background image.
    if (dirty.height() > PFTabBarView::kBarHeight || aquaTabBg.isNull()) {
        return;
    }
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setOpacity(1.0);
    // Stretches the image's leftmost one-pixel column, kBarHeight tall, across the whole bar rect.
    painter.drawImage(bar->rect(), aquaTabBg, QRect(0, 0, 1, PFTabBarView::kBarHeight));
    painter.restore();
}

void RNTabBarStyle::drawBezelOfTabCell(QPainter& painter, const PFTabBarCell& cell, const QRect& frame,
                                       const PFTabBarView*) const {
    // A selected cell (state 1) is a flat red block with no highlight and no dividers.
    if (cell.state == 1) {
        painter.fillRect(frame, selectedTabColor());
        return;
    }
    if (cell.isHighlighted) {
        painter.save();
        // SourceAtop darkens only where something is already painted, at an alpha of 26 out of
        // 255.
        painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
        painter.fillRect(frame, QColor(0, 0, 0, 26));
        painter.restore();
    }
    // Dividers are drawn only on the sides the cell asks for, through the three-part drawer with
    // an empty centre; an overflow button cell gets none here.
    if (!cell.isOverflowButton) {
        drawThreePartImage(painter, frame, cell.showsLeftDivider ? aquaDivider : QImage(), QImage(),
                           cell.showsRightDivider ? aquaDivider : QImage(), !cell.isFlipped);
    }
}

void RNTabBarStyle::drawBezelOfOverflowButton(QPainter& painter, const PFTabBarCell& button,
                                              const PFTabBarView* bar, const QRect& rect) const {
    (void)rect;
    // Nothing is drawn while the last attached button is being dragged; the rect argument is not
    // used.
    if (bar->isLastAttachedButtonDragged()) {
        return;
    }
    const QRect area = button.frame.adjusted(0, 0, 5, 0);
    // The right divider appears only when the bar shows its add-tab button.
    const QImage right = bar->showAddTabButton() ? aquaDivider : QImage();
    const int last = bar->lastAttachedIndex();
    const PFTabBarCell lastCell = last >= 0 ? bar->cellAt(last) : PFTabBarCell();
    if (last >= 0 && lastCell.state == 1) {
        // The last cell's own tint wins when it is zero or more, otherwise the system tint. An
        // inactive window always gets the clear tint and so the non-key image; graphite picks the
        // graphite image.
        int tint = lastCell.controlTint >= 0 ? lastCell.controlTint : bar->systemControlTint();
        if (!bar->isWindowActive()) {
            tint = kClearTint;
        }
        const QImage& center = tint == kClearTint      ? aquaTabBgDownNonKey
                               : tint == kGraphiteTint ? aquaTabBgDownGraphite
                                                       : aquaTabBgDown;
        drawThreePartImage(painter, area, QImage(), center, right, !bar->isFlipped());
        return;
    }
    if (last >= 0 && lastCell.isHighlighted) {
        painter.save();
        painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
        painter.fillRect(area, QColor(0, 0, 0, 26));
        painter.restore();
    }
    drawThreePartImage(painter, area, QImage(), QImage(), right, !bar->isFlipped());
}

PFAttributedString RNTabBarStyle::attributedStringValueForTabCell(const PFTabBarCell& cell) const {
    PFAttributedString title;
    title.text = cell.title;
    QFont font;
    font.setBold(true);
    font.setPixelSize(16);
    title.font = font;
    title.color = QColor::fromRgbF(1, 1, 1, 0.8f);
    // The shadow is brighter (alpha 0.8) for a selected or highlighted cell than for the others
    // (0.5); the text itself is always white at 0.8.
    title.shadowColor = QColor::fromRgbF(1, 1, 1, (cell.state == 1 || cell.isHighlighted) ? 0.8f : 0.5f);
    title.shadowOffset = QPointF(0, 1);
    title.shadowBlurRadius = 1;
    title.alignment = Qt::AlignHCenter | Qt::AlignVCenter;
    title.elide = Qt::ElideRight;
    return title;
}

QRect RNTabBarStyle::titleRectForBounds(const QRect& bounds, const PFTabBarCell& cell) const {
    // An empty title gets a null rect; otherwise the title spans the drawing rect less the close
    // button's width, one font line tall.
    if (cell.title.isEmpty()) {
        return QRect();
    }
    const QRect drawing = cell.drawingRectForBounds(bounds);
    const QRect close = closeButtonRectForBounds(bounds, cell);
    const int titleHeight = QFontMetrics(attributedStringValueForTabCell(cell).font).height();
    int width = drawing.width();
    if (!close.isEmpty()) {
        width -= close.width();
    }
    // Centres vertically, rounding the offset up: a 30-high drawing rect and a 19-high line give
    // ceil(5.5) = 6.
    const int y = drawing.y() + static_cast<int>(std::ceil((drawing.height() - titleHeight) / 2.0));
    return QRect(drawing.x(), y, width, titleHeight);
}

QRect RNTabBarStyle::closeButtonRectForBounds(const QRect& bounds, const PFTabBarCell& cell) const {
    // No close button when the cell has none or the close image is missing, which also leaves the
    // title its full width.
    if (!cell.hasCloseButton || aquaCloseButton.isNull()) {
        return QRect();
    }
    const QRect drawing = cell.drawingRectForBounds(bounds);
    const QSize scaled = PFTabBarView::scaleProportionallyDown(
        aquaCloseButton.size(), QSize(aquaCloseButton.width(), drawing.height()));
    int y = drawing.y();
    // A shorter button is centred with the offset rounded up, e.g. 24 and 16 high give 4. The
    // button always sits flush with the drawing rect's right edge.
    if (scaled.height() < drawing.height()) {
        y += static_cast<int>(std::ceil((drawing.height() - scaled.height()) / 2.0));
    }
    return QRect(drawing.x() + drawing.width() - scaled.width(), y, scaled.width(), scaled.height());
}
