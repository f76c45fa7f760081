/*
 * Draws and drives the tab bar. items_ runs parallel to QTabBar's tabs and is kept in step through
 * insertTab, removeTabAt and the tabMoved signal. Geometry comes from the style's margins plus
 * cellWidth, and painting and hit-testing cover only the first visibleTabCount tabs. The rest are
 * reached through the overflow menu. Mouse handlers keep transient state in hoverIndex_ (-2 for
 * the overflow button), hoverClose_, closePressedIndex_, dragIndex_ and dragging_. After a resize,
 * an insertion, a removal or a change of current tab, keepSelectionInView moves the current tab
 * into the last visible slot.
 */
#include "PFTabBarView.h"

#include "RNTabBarItem.h"
#include "RNTabBarStyle.h"

#include <QAccessible>
#include <QApplication>
#include <QHash>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace {

// A one-pixel-wide vertical gradient the bar's height, fully opaque, fading from the top color to
// the bottom color.
QImage strip(const QColor& top, const QColor& bottom) {
    QImage image(1, PFTabBarView::kBarHeight, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < image.height(); ++y) {
        // Dividing by height - 1 makes the last row reach the bottom color exactly. With
        // kBarHeight 22, row 11 gets t = 11/21.
        const qreal t = static_cast<qreal>(y) / (image.height() - 1);
        const QColor c = QColor::fromRgbF(top.redF() + (bottom.redF() - top.redF()) * t,
                                          top.greenF() + (bottom.greenF() - top.greenF()) * t,
                                          top.blueF() + (bottom.blueF() - top.blueF()) * t, 1.0);
        image.setPixelColor(0, y, c);
    }
    return image;
}

QImage divider(const QColor& color) {
    QImage image(1, PFTabBarView::kBarHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Leaves three transparent rows at each end; with a height of 22, rows 3 to 18 are colored.
    for (int y = 3; y < image.height() - 3; ++y) {
        image.setPixelColor(0, y, color);
    }
    return image;
}

// A close mark: a cross, on a disc when the mouse is over it or presses it; an edited
// tab's mark is a dot until the mouse comes.
QImage closeMark(bool edited, int discAlpha) {
    QImage image(14, 14, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    if (discAlpha > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, discAlpha));
        p.drawEllipse(QRectF(0.5, 0.5, 13, 13));
    }
    // The dot appears only when no disc is drawn, so the hover and pressed images of an edited tab
    // show the disc and the cross instead.
    if (edited && discAlpha == 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 200));
        p.drawEllipse(QRectF(3.5, 3.5, 7, 7));
        return image;
    }
    p.setPen(QPen(QColor(255, 255, 255, 220), 1.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(4.5, 4.5), QPointF(9.5, 9.5));
    p.drawLine(QPointF(9.5, 4.5), QPointF(4.5, 9.5));
    return image;
}

// Runs once, through the function-local static in imageResource; each name maps to one generated
// image.
QHash<QString, QImage> drawResources() {
    QHash<QString, QImage> images;
    images.insert(QStringLiteral("TabBarBackground"), strip(QColor(74, 74, 74), QColor(44, 44, 44)));
    images.insert(QStringLiteral("TabSelectedBackground"), strip(QColor(232, 52, 64), QColor(200, 22, 34)));
    images.insert(QStringLiteral("TabSelectedBackgroundGraphite"),
                  strip(QColor(132, 140, 152), QColor(100, 108, 120)));
    images.insert(QStringLiteral("TabSelectedBackgroundInactive"),
                  strip(QColor(160, 160, 160), QColor(130, 130, 130)));
    images.insert(QStringLiteral("TabDividerPressed"), divider(QColor(10, 10, 10)));
    images.insert(QStringLiteral("TabDivider"), divider(QColor(24, 24, 24)));
    images.insert(QStringLiteral("TabClose"), closeMark(false, 0));
    images.insert(QStringLiteral("TabClosePressed"), closeMark(false, 130));
    images.insert(QStringLiteral("TabCloseHover"), closeMark(false, 70));
    images.insert(QStringLiteral("TabCloseEdited"), closeMark(true, 0));
    images.insert(QStringLiteral("TabCloseEditedPressed"), closeMark(true, 130));
    images.insert(QStringLiteral("TabCloseEditedHover"), closeMark(true, 70));
    return images;
}

} // namespace

// ---- cell -----------------------------------------------------------------------------

QRect PFTabBarCell::drawingRectForBounds(const QRect& bounds) const {
    // Insets the bounds by 6 on each side: a frame 130 wide leaves 118 to draw in.
    return bounds.adjusted(6, 0, -6, 0);
}

// ---- styles and resources ---------------------------------------------------------------

std::map<QString, PFTabBarView::StyleFactory>& PFTabBarView::registeredTabStyleClasses() {
    // Built on the first call; registerTabStyleClass adds to this same map.
    static std::map<QString, StyleFactory> classes = {
        {RNTabBarStyle::styleName(), [] { return std::make_unique<RNTabBarStyle>(); }},
    };
    return classes;
}

void PFTabBarView::registerTabStyleClass(const QString& name, StyleFactory factory) {
    // operator[] replaces any factory already registered under the name.
    registeredTabStyleClasses()[name] = std::move(factory);
}

QImage PFTabBarView::imageResource(const QString& name) {
    static const QHash<QString, QImage> images = drawResources();
    // QHash::value returns a null QImage for a name the table lacks.
    return images.value(name);
}

QSize PFTabBarView::scaleProportionallyDown(const QSize& size, const QSize& box) {
    // A zero or negative side gives 0x0 and avoids dividing by zero below.
    if (size.width() <= 0 || size.height() <= 0) {
        return QSize(0, 0);
    }
    if (size.width() <= box.width() && size.height() <= box.height()) {
        return size;
    }
    // The smaller ratio wins and the result is floored. A size of 200x100 in a 100x100 box gets
    // min(0.5, 1.0) = 0.5, giving 100x50.
    const qreal scale = std::min(static_cast<qreal>(box.width()) / size.width(),
                                 static_cast<qreal>(box.height()) / size.height());
    return QSize(static_cast<int>(std::floor(size.width() * scale)),
                 static_cast<int>(std::floor(size.height() * scale)));
}

// ---- the bar --------------------------------------------------------------------------

PFTabBarView::PFTabBarView(QWidget* parent) : QTabBar(parent) {
    // QTabBar's own base, expanding tabs, scroll buttons, moving and close buttons are turned off
    // because this class draws, hit-tests and reorders the tabs itself.
    setDrawBase(false);
    setExpanding(false);
    setUsesScrollButtons(false);
    setMovable(false); // reordering is the bar's own, inside the bar only
    setTabsClosable(false);
    setElideMode(Qt::ElideRight);
    setFocusPolicy(Qt::NoFocus);
    setContextMenuPolicy(Qt::NoContextMenu);
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Looks up the built-in style by name. If the lookup failed, style_ would stay null and
    // paintEvent would draw nothing.
    setStyleNamed(RNTabBarStyle::styleName());
    // These two connections keep selectedItem_ and items_ in step with QTabBar's own changes.
    connect(this, &QTabBar::currentChanged, this, &PFTabBarView::onCurrentChanged);
    connect(this, &QTabBar::tabMoved, this, &PFTabBarView::onTabMoved);
}

PFTabBarView::~PFTabBarView() = default;

bool PFTabBarView::setStyleNamed(const QString& name) {
    const auto& classes = registeredTabStyleClasses();
    const auto it = classes.find(name);
    if (it == classes.end()) {
        return false;
    }
    // Each call builds a fresh style instance; the unique_ptr deletes the previous one.
    style_ = it->second();
    update();
    return true;
}

int PFTabBarView::addTabWithItem(RNTabBarItem* item) {
    // The item is pushed before insertTab. Inserting can emit currentChanged (the first tab
    // becomes current) and calls tabInserted, and both read items_ through itemAt.
    item->setParent(this);
    items_.push_back(item);
    const int index = insertTab(count(), item->title());
    setTabToolTip(index, delegate_ != nullptr ? delegate_->toolTipForTabViewItem(this, item) : item->title());
    // The accessible name is built only when the item shows a count and a delegate exists. A title
    // "Inbox" with count 3 becomes "Inbox 3 " followed by the delegate's words.
    if (item->showObjectCount() && delegate_ != nullptr) {
        setAccessibleTabName(index,
                             item->title() + QLatin1Char(' ') + QString::number(item->objectCount()) +
                                 QLatin1Char(' ') +
                                 delegate_->accessibilityStringForObjectCount(this, item->objectCount()));
    }
    return index;
}

RNTabBarItem* PFTabBarView::itemAt(int index) const {
    // Any index outside items_ gives null, including -1, which is currentIndex() on an empty bar.
    if (index < 0 || index >= static_cast<int>(items_.size())) {
        return nullptr;
    }
    return items_[static_cast<size_t>(index)];
}

int PFTabBarView::indexOfItem(const RNTabBarItem* item) const {
    const auto it = std::find(items_.begin(), items_.end(), item);
    return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

void PFTabBarView::removeTabAt(int index) {
    RNTabBarItem* item = itemAt(index);
    if (item == nullptr) {
        return;
    }
    // The items go first: removing the tab may select another, and the selection reads them.
    items_.erase(items_.begin() + index);
    // The transient indices are cleared because after the removal they could name a different tab
    // or one past the end.
    hoverIndex_ = -1;
    closePressedIndex_ = -1;
    dragIndex_ = -1;
    dragging_ = false;
    // removeTab calls tabRemoved, which runs keepSelectionInView, and may emit currentChanged,
    // which can already have set selectedItem_ to another item.
    removeTab(index);
    // selectedItem_ still holds the removed item only when nothing new was selected, for example
    // after the last tab goes.
    if (selectedItem_ == item) {
        selectedItem_ = nullptr;
    }
    // deleteLater keeps the item alive until control returns to the event loop, so closeTabAtIndex
    // can still hand it to the delegate after removal.
    item->deleteLater();
}

void PFTabBarView::closeTabAtIndex(int index) {
    RNTabBarItem* item = itemAt(index);
    if (item == nullptr) {
        return;
    }
    if (delegate_ != nullptr) {
        delegate_->tabViewWillCloseTabViewItem(this, item);
    }
    removeTabAt(index);
    // The delegate gets the item after its tab is gone. The window-closing call follows only when
    // no tabs remain.
    if (delegate_ != nullptr) {
        delegate_->tabViewDidCloseTabViewItem(this, item);
        if (count() == 0) {
            delegate_->tabViewCloseWindowForLastTabViewItem(this, item);
        }
    }
}

void PFTabBarView::onCurrentChanged(int index) {
    // This can move the current tab, so the item is read from currentIndex() afterwards rather
    // than from the signal's index.
    keepSelectionInView();
    RNTabBarItem* item = itemAt(currentIndex());
    (void)index;
    // Removing or moving a tab before the selected one renumbers it without selecting
    // anything new.
    if (item == nullptr || item == selectedItem_) {
        return;
    }
    selectedItem_ = item;
    if (delegate_ != nullptr) {
        delegate_->tabViewDidSelectTabViewItem(this, item);
    }
}

// The range check is against items_. An out-of-range move leaves items_ unchanged.
void PFTabBarView::onTabMoved(int from, int to) {
    if (from < 0 || to < 0 || from >= static_cast<int>(items_.size()) ||
        to >= static_cast<int>(items_.size())) {
        return;
    }
    RNTabBarItem* item = items_[static_cast<size_t>(from)];
    // Repeats QTabBar's move on items_: [A,B,C] moved from 0 to 2 becomes [B,C,A].
    items_.erase(items_.begin() + from);
    items_.insert(items_.begin() + to, item);
}

int PFTabBarView::cellWidth(int index) const {
    // Unless cells are sized to fit, every tab gets the optimum width whatever its title.
    if (!sizeCellsToFit_) {
        return cellOptimumWidth_;
    }
    const RNTabBarItem* item = itemAt(index);
    const QString title = item != nullptr ? item->title() : QString();
    QFont font = this->font();
    if (style_ != nullptr) {
        PFTabBarCell cell;
        cell.title = title;
        // The style picks the font from a cell that has only its title set.
        font = style_->attributedStringValueForTabCell(cell).font;
    }
    // With the default limits, a title 80 wide gives 114 and stays 114. A title 40 wide gives 74,
    // which is raised to 100.
    const int natural = QFontMetrics(font).horizontalAdvance(title) + 12 + 14 + 8;
    // std::clamp needs lo <= hi; taking the max means a maximum set below the minimum makes every
    // tab exactly cellMinWidth_ wide.
    return std::clamp(natural, cellMinWidth_, std::max(cellMinWidth_, cellMaxWidth_));
}

QRect PFTabBarView::cellFrameAt(int index) const {
    const int left = style_ != nullptr ? static_cast<int>(style_->leftMarginForTabBarView(this)) : 0;
    const int top = style_ != nullptr ? static_cast<int>(style_->topMarginForTabBarView(this)) : 0;
    // The x position is the left margin plus the widths of all earlier tabs. The frame runs from
    // the top margin to the bar's bottom.
    int x = left;
    for (int i = 0; i < index; ++i) {
        x += cellWidth(i);
    }
    return QRect(x, top, cellWidth(index), height() - top);
}

int PFTabBarView::visibleTabCount() const {
    const int left = style_ != nullptr ? static_cast<int>(style_->leftMarginForTabBarView(this)) : 0;
    const int right = style_ != nullptr ? static_cast<int>(style_->rightMarginForTabBarView(this)) : 0;
    const int available = width() - left - right;
    int total = 0;
    for (int i = 0; i < count(); ++i) {
        total += cellWidth(i);
    }
    // When every tab fits, all are visible and no room is kept for the overflow button.
    if (total <= available) {
        return count();
    }
    int used = 0;
    int n = 0;
    // Otherwise tabs are filled in until the next would cut into the overflow button's width. At
    // width 400 with no margins and four tabs of 130, the space is 378: 130 and 260 fit, 390 does
    // not, so 2 are visible. This can be 0.
    while (n < count() && used + cellWidth(n) <= available - kOverflowButtonWidth) {
        used += cellWidth(n);
        ++n;
    }
    return n;
}

bool PFTabBarView::isOverflowing() const {
    return visibleTabCount() < count();
}

QRect PFTabBarView::overflowButtonFrame() const {
    // An empty rect makes every contains() test in the mouse handlers fail when nothing overflows.
    if (!isOverflowing()) {
        return QRect();
    }
    const int right = style_ != nullptr ? static_cast<int>(style_->rightMarginForTabBarView(this)) : 0;
    const int top = style_ != nullptr ? static_cast<int>(style_->topMarginForTabBarView(this)) : 0;
    return QRect(width() - right - kOverflowButtonWidth, top, kOverflowButtonWidth, height() - top);
}

int PFTabBarView::indexAtPosition(const QPoint& pos) const {
    const int n = visibleTabCount();
    // Only visible tabs are hit-tested; hidden tabs have frames at or past the overflow button.
    for (int i = 0; i < n; ++i) {
        if (cellFrameAt(i).contains(pos)) {
            return i;
        }
    }
    return -1;
}

bool PFTabBarView::isLastAttachedButtonDragged() const {
    // True only once a drag on the last visible tab has passed the start distance.
    return dragging_ && dragIndex_ >= 0 && dragIndex_ == lastAttachedIndex();
}

bool PFTabBarView::isWindowActive() const {
    return isActiveWindow();
}

bool PFTabBarView::showsCloseButton(int index) const {
    const RNTabBarItem* item = itemAt(index);
    // No close button without an item, when the item has none, or when closing is disabled. The
    // only tab shows one only if canCloseOnlyTab_ is set.
    if (item == nullptr || !item->hasCloseButton() || disableTabClose_) {
        return false;
    }
    if (!canCloseOnlyTab_ && count() == 1) {
        return false;
    }
    // With onlyShowCloseOnHover_, only the hovered tab shows its button.
    return !onlyShowCloseOnHover_ || index == hoverIndex_;
}

PFTabBarCell PFTabBarView::cellAt(int index) const {
    PFTabBarCell cell;
    const RNTabBarItem* item = itemAt(index);
    cell.state = index == currentIndex() ? 1 : 0;
    cell.isHighlighted = index == hoverIndex_;
    cell.title = item != nullptr ? item->title() : QString();
    cell.hasCloseButton = showsCloseButton(index);
    cell.isEdited = item != nullptr && item->isEdited();
    cell.frame = cellFrameAt(index);
    // A divider closes every tab on its right; the selected tab is one block.
    cell.showsRightDivider = cell.state != 1;
    cell.showsLeftDivider = false;
    return cell;
}

QRect PFTabBarView::closeRectAt(int index) const {
    if (style_ == nullptr) {
        return QRect();
    }
    const PFTabBarCell cell = cellAt(index);
    // Asks the style where the close button sits in the tab's current frame; empty without a
    // style.
    return style_->closeButtonRectForBounds(cell.frame, cell);
}

void PFTabBarView::keepSelectionInView() {
    // moveTab emits tabMoved and currentChanged, and onCurrentChanged calls back into this method;
    // the flag stops that re-entry.
    if (keepingInView_) {
        return;
    }
    const int visible = visibleTabCount();
    const int current = currentIndex();
    // The current tab is moved into the last visible slot. With 3 visible and current 5, tab 5
    // goes to index 2 and the tab that was at 2 moves out of view. Nothing moves when no tab fits.
    if (visible > 0 && current >= visible) {
        keepingInView_ = true;
        moveTab(current, visible - 1);
        keepingInView_ = false;
    }
    update();
}

QSize PFTabBarView::tabSizeHint(int index) const {
    // QTabBar lays its tabs out with the same widths that cellWidth gives for drawing.
    return QSize(cellWidth(index), kBarHeight);
}

QSize PFTabBarView::minimumTabSizeHint(int index) const {
    // Matching the hint keeps QTabBar from shrinking tabs below their drawn width.
    return tabSizeHint(index);
}

QSize PFTabBarView::sizeHint() const {
    // The preferred width is the sum of every tab's width, hidden ones included.
    int total = 0;
    for (int i = 0; i < count(); ++i) {
        total += cellWidth(i);
    }
    return QSize(total, kBarHeight);
}

QSize PFTabBarView::minimumSizeHint() const {
    // Tabs that do not fit go behind the overflow button; they never widen the window.
    return QSize(kOverflowButtonWidth, kBarHeight);
}

// ---- drawing --------------------------------------------------------------------------

void PFTabBarView::drawTitle(QPainter& painter, const PFTabBarCell& cell, const QRect& frame) const {
    const QRect titleRect = style_->titleRectForBounds(frame, cell);
    // Nothing is drawn when the style gives no room for a title.
    if (titleRect.isEmpty()) {
        return;
    }
    const PFAttributedString title = style_->attributedStringValueForTabCell(cell);
    const QFontMetrics metrics(title.font);
    // The text is elided to the rect's width, then drawn twice: the shadow color at shadowOffset
    // first, then the title color on top. save/restore keeps the font and pen local.
    const QString shown = metrics.elidedText(title.text, title.elide, titleRect.width());
    painter.save();
    painter.setFont(title.font);
    painter.setPen(title.shadowColor);
    painter.drawText(titleRect.translated(title.shadowOffset.toPoint()), static_cast<int>(title.alignment),
                     shown);
    painter.setPen(title.color);
    painter.drawText(titleRect, static_cast<int>(title.alignment), shown);
    painter.restore();
}

void PFTabBarView::paintEvent(QPaintEvent* event) {
    // Without a style nothing is painted.
    if (style_ == nullptr) {
        return;
    }
    QPainter painter(this);
    // The bar's bezel is painted first, then each visible tab's bezel, title and close mark, and
    // the overflow button last.
    style_->drawBezelOfTabBarView(painter, this, event->rect());
    const int visible = visibleTabCount();
    for (int i = 0; i < visible; ++i) {
        const PFTabBarCell cell = cellAt(i);
        style_->drawBezelOfTabCell(painter, cell, cell.frame, this);
        drawTitle(painter, cell, cell.frame);
        const QRect closeRect = style_->closeButtonRectForBounds(cell.frame, cell);
        if (!closeRect.isEmpty()) {
            // Edited tabs start at Edited (3), others at Normal (0). Pressed while still over the
            // mark adds 2; hover alone adds 1. An edited tab with the mouse over its close mark
            // gets 4, EditedOver.
            int type = cell.isEdited ? PFTabBarStyle::Edited : PFTabBarStyle::Normal;
            if (i == closePressedIndex_ && i == hoverIndex_ && hoverClose_) {
                type += 2;
            } else if (i == hoverIndex_ && hoverClose_) {
                type += 1;
            }
            painter.drawImage(closeRect, style_->closeButtonImageOfType(type, cell));
        }
    }
    if (isOverflowing()) {
        PFTabBarCell button;
        button.isOverflowButton = true;
        button.frame = overflowButtonFrame();
        // mouseMoveEvent sets hoverIndex_ to -2 when the pointer is over the overflow button.
        button.isHighlighted = hoverIndex_ == -2;
        style_->drawBezelOfOverflowButton(painter, button, this, button.frame);
        // The overflow mark: two small chevrons.
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(255, 255, 255, 210), 1.5));
        const QPointF c = QRectF(button.frame).center();
        for (int k = 0; k < 2; ++k) {
            // The chevrons start at c.x - 4 and c.x. Each goes from 4 above center, to 3.5 right
            // at center, back to 4 below.
            const qreal x = c.x() - 4 + 4 * k;
            painter.drawLine(QPointF(x, c.y() - 4), QPointF(x + 3.5, c.y()));
            painter.drawLine(QPointF(x + 3.5, c.y()), QPointF(x, c.y() + 4));
        }
        painter.restore();
    }
}

// ---- input ----------------------------------------------------------------------------

bool PFTabBarView::event(QEvent* event) {
    // Tooltips are handled here, so QTabBar's handler never runs for them. The text is bound to
    // the cell's frame, which hides it once the pointer leaves the cell. Over no tab, any tooltip
    // is hidden and the event is ignored.
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const int index = indexAtPosition(help->pos());
        if (index >= 0) {
            QToolTip::showText(help->globalPos(), tabToolTip(index), this, cellFrameAt(index));
        } else {
            QToolTip::hideText();
            event->ignore();
        }
        return true;
    }
    return QTabBar::event(event);
}

void PFTabBarView::resizeEvent(QResizeEvent* event) {
    QTabBar::resizeEvent(event);
    // The visible count depends on the width, so the selection is brought back into view after
    // every resize.
    keepSelectionInView();
}

void PFTabBarView::mousePressEvent(QMouseEvent* event) {
    // Other buttons are accepted and do nothing: they neither select nor drag.
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    const QPoint pos = event->position().toPoint();
    // A press on the overflow button opens its menu; exec blocks until the menu closes.
    if (overflowButtonFrame().contains(pos)) {
        showOverflowMenu();
        return;
    }
    const int index = indexAtPosition(pos);
    if (index < 0) {
        return;
    }
    // A press on a close mark only arms it; mouseReleaseEvent closes the tab if the release lands
    // on the same mark. Returning here leaves the selection unchanged.
    if (closeRectAt(index).contains(pos)) {
        closePressedIndex_ = index;
        hoverIndex_ = index;
        hoverClose_ = true;
        update();
        return;
    }
    // A press on the tab body selects it at once and marks it as a drag candidate. Dragging starts
    // only after the start distance.
    dragIndex_ = index;
    dragging_ = false;
    pressPos_ = pos;
    setCurrentIndex(index);
}

void PFTabBarView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    // over is -2 for the overflow button, -1 for empty space, or a tab index. A repaint happens
    // only when the hover target or the close-hover flag changes.
    const int over = overflowButtonFrame().contains(pos) ? -2 : indexAtPosition(pos);
    const bool overClose = over >= 0 && closeRectAt(over).contains(pos);
    if (over != hoverIndex_ || overClose != hoverClose_) {
        hoverIndex_ = over;
        hoverClose_ = overClose;
        update();
    }
    // A drag continues only while the left button is held after a press on a tab.
    if (dragIndex_ < 0 || !(event->buttons() & Qt::LeftButton)) {
        return;
    }
    // The manhattan length is measured from the press point: moving 3 right and 4 down counts as
    // 7.
    if (!dragging_ && (pos - pressPos_).manhattanLength() < QApplication::startDragDistance()) {
        return;
    }
    dragging_ = true;
    // Within the bar only: past either end the tab stays first or last in view.
    const int visible = visibleTabCount();
    int target = -1;
    for (int i = 0; i < visible; ++i) {
        const QRect frame = cellFrameAt(i);
        // The target is the first visible cell whose exclusive right edge lies past the pointer.
        // With cells at 0..129 and 130..259, x = 130 picks cell 1.
        if (pos.x() < frame.right() + 1) {
            target = i;
            break;
        }
    }
    if (target < 0) {
        target = visible - 1;
    }
    if (target >= 0 && target != dragIndex_) {
        // moveTab emits tabMoved, which reorders items_ through onTabMoved. The dragged tab then
        // moves on under the pointer.
        moveTab(dragIndex_, target);
        dragIndex_ = target;
    }
    update();
}

void PFTabBarView::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    // Press, close and drag state are cleared before any close. Releasing anywhere other than the
    // pressed tab's close mark cancels the close.
    const int pressedClose = closePressedIndex_;
    closePressedIndex_ = -1;
    dragIndex_ = -1;
    dragging_ = false;
    if (event->button() == Qt::LeftButton && pressedClose >= 0 && closeRectAt(pressedClose).contains(pos)) {
        closeTabAtIndex(pressedClose);
    }
    update();
}

void PFTabBarView::leaveEvent(QEvent* event) {
    // Leaving the bar clears hover, so no tab keeps a highlighted or hovered close mark.
    hoverIndex_ = -1;
    hoverClose_ = false;
    update();
    QTabBar::leaveEvent(event);
}

void PFTabBarView::wheelEvent(QWheelEvent* event) {
    // The event is ignored without calling QTabBar's handler, so it goes to the parent and never
    // switches tabs.
    event->ignore();
}

void PFTabBarView::tabInserted(int index) {
    QTabBar::tabInserted(index);
    // sizeHint sums every tab's width, so the layout is told the hint changed.
    updateGeometry();
    keepSelectionInView();
}

void PFTabBarView::tabRemoved(int index) {
    QTabBar::tabRemoved(index);
    updateGeometry();
    keepSelectionInView();
}

void PFTabBarView::showOverflowMenu() {
    QMenu menu(this);
    const int visible = visibleTabCount();
    // The menu lists only the hidden tabs, from the first one not in view to the end.
    for (int i = visible; i < count(); ++i) {
        RNTabBarItem* item = itemAt(i);
        QAction* action = menu.addAction(item != nullptr ? item->title() : QString());
        // The action keeps the item rather than its index and looks it up when triggered. A
        // removed item gives -1 and does nothing. Selecting a hidden tab then pulls it into view
        // through onCurrentChanged.
        connect(action, &QAction::triggered, this, [this, item] {
            const int index = indexOfItem(item);
            if (index >= 0) {
                setCurrentIndex(index);
            }
        });
    }
    // Listeners get the menu before exec blocks. The menu opens one pixel below the overflow
    // button's bottom-left corner.
    emit overflowMenuAboutToShow(&menu);
    const QRect frame = overflowButtonFrame();
    menu.exec(mapToGlobal(frame.bottomLeft() + QPoint(0, 1)));
}
