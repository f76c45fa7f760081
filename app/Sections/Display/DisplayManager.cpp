/*
 * Lays out the sixteen OpenDisplay views and keeps the grid's selection, paging, single-window and
 * full-screen states in step with them. Layout changes run through updateDisplayArea, which
 * recomputes the per-position rectangles from layoutAreas over displayBorder() and then calls
 * updateDisplays. updateDisplays hides every view and shows only those the current mode places. A
 * position maps to a view through windowAtPosition, which adds startIndex_ and wraps modulo
 * maxDisplayNum_. Selection changes tell the delegate before the selected border moves, and full
 * screen hides the widgets around the grid, follows the parent's resizes through the event filter
 * and restores both on leaving.
 */
#include "DisplayManager.h"

#include "OpenDisplay.h"
#include "PFNotificationCenter.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include <cmath>
#include <cstdio>

// The views must exist before updateDisplayArea places them and before window 0, which matches
// selected_'s initial value, gets the border; at an empty size every area is empty, so nothing
// shows until reshape runs with a real size.
DisplayManager::DisplayManager(QWidget* parent) : QWidget(parent) {
    normalBorder_ = QRect(0, 0, width(), height());
    setFocusPolicy(Qt::ClickFocus);
    calcFullScreenBorder();
    allocDisplays();
    updateDisplayArea();
    displays_[0]->setSelected(true);
}

DisplayManager::~DisplayManager() {
    if (isFullScreen() && parentWidget() != nullptr) {
        parentWidget()->removeEventFilter(this);
    }
    removeDisplays();
}

std::vector<QRect> DisplayManager::layoutAreas(int layout, const QRect& border) {
    const int x0 = border.x();
    const int y0 = border.y();
    const int W = border.width();
    const int H = border.height();
    std::vector<QRect> out;
    // Layout 6 on a 300x300 border: w = h = 100, position 0 is (0,0,200,200), positions 1 to 3 run
    // down the right column from (200,0) to (200,200), then 4 is at (100,200) and 5 at (0,200), so
    // the small areas go clockwise round the large one.
    if (layout == 6) {
        const int w = W / 3, h = H / 3;
        out.emplace_back(x0, y0, 2 * w, 2 * h);
        for (int k = 0; k < 3; ++k) {
            out.emplace_back(x0 + 2 * w, y0 + k * h, w, h);
        }
        out.emplace_back(x0 + w, y0 + 2 * h, w, h);
        out.emplace_back(x0, y0 + 2 * h, w, h);
        return out;
    }
    // Same pattern on a 4x4 grid: one 3x3 area, four down the right column including the corner,
    // then three along the bottom row from column 2 back to column 0.
    if (layout == 8) {
        const int w = W / 4, h = H / 4;
        out.emplace_back(x0, y0, 3 * w, 3 * h);
        for (int k = 0; k < 4; ++k) {
            out.emplace_back(x0 + 3 * w, y0 + k * h, w, h);
        }
        for (int col = 2; col >= 0; --col) {
            out.emplace_back(x0 + col * w, y0 + 3 * h, w, h);
        }
        return out;
    }
    // Any other layout takes the whole square root, at least 1: 4 gives 2x2 and 9 gives 3x3, but 5
    // gives only 4 areas and 0 gives one area over the whole border; a size that does not divide
    // evenly leaves a strip on the right or bottom, which paintEvent fills black.
    const int n = std::max(1, static_cast<int>(std::sqrt(static_cast<double>(std::max(layout, 1)))));
    const int w = W / n, h = H / n;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            out.emplace_back(x0 + j * w, y0 + i * h, w, h);
        }
    }
    return out;
}

void DisplayManager::allocDisplays() {
    for (int i = 0; i < kDisplayCount; ++i) {
        displays_[i] = new OpenDisplay(this);
        displays_[i]->setIndex(QString::number(i + 1));
        displays_[i]->hide();
    }
}

void DisplayManager::reshape() {
    normalBorder_ = QRect(0, 0, width(), height());
    updateDisplayArea();
}

void DisplayManager::setMaxDisplayNum(uint32_t n) {
    // Clamped to 1..16 (0 becomes 1, 20 becomes 16), which also keeps windowAtPosition from taking
    // a modulo by zero; the layout is not recomputed here.
    maxDisplayNum_ = std::min<uint32_t>(std::max<uint32_t>(n, 1), kDisplayCount);
}

QRect DisplayManager::displayBorder() const {
    return isFullScreen() ? fullScreenBorder_ : normalBorder_;
}

int DisplayManager::windowAtPosition(int position) const {
    // Example: startIndex_ 12, maximum 16, position 6 gives 18 % 16 = 2, so a page near the end
    // wraps to the first windows.
    return static_cast<int>((static_cast<uint32_t>(startIndex_ + position)) % maxDisplayNum_);
}

void DisplayManager::updateDisplayArea() {
    calcFullScreenBorder(); // follows the grid's size in full screen
    const std::vector<QRect> areas = layoutAreas(curLayout_, displayBorder());
    // Clearing first keeps positions the new layout does not fill empty, so insertDisplays skips
    // them instead of reusing older rectangles.
    areas_.fill(QRect());
    for (size_t p = 0; p < areas.size() && p < areas_.size(); ++p) {
        areas_[p] = areas[p];
    }
    updateDisplays();
}

void DisplayManager::updateDisplays() {
    removeDisplays();
    insertDisplays();
}

// The views leave the grid by being hidden only. A video view resized to an empty rectangle is
// never composed into its window again once it grows back: it would stay black for good.
void DisplayManager::removeDisplays() {
    for (OpenDisplay* view : displays_) {
        if (view != nullptr) {
            view->hide();
        }
    }
}

void DisplayManager::insertDisplays() {
    // In single-window mode only the selected window is shown, over the whole display border; a
    // border not yet sized shows nothing.
    if (exclusive_) {
        OpenDisplay* view = displays_[selected_];
        if (!displayBorder().isEmpty()) {
            view->setGeometry(displayBorder());
            view->show();
        }
        return;
    }
    // With layout 9 paging by 8 over 16 windows, start 8 puts windows 8 to 15 in positions 0 to 7
    // and window 0 in position 8.
    for (int p = 0; p < curLayout_ && p < kDisplayCount; ++p) {
        if (areas_[p].isEmpty()) {
            continue; // a grid too small for the layout, or a position without a place
        }
        OpenDisplay* view = displays_[windowAtPosition(p)];
        view->setGeometry(areas_[p]);
        view->show();
    }
}

// In full screen the grid covers its full-screen window: its own bounds, the screen's size once
// the window manager has made the window full screen (a display without one leaves the window
// as it was, and the windows must stay within it).
void DisplayManager::calcFullScreenBorder() {
    if (isFullScreen()) {
        fullScreenBorder_ = QRect(0, 0, width(), height());
        return;
    }
    QScreen* screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
    const QSize size = screen != nullptr ? screen->geometry().size() : QSize();
    fullScreenBorder_ = QRect(QPoint(0, 0), size);
}

void DisplayManager::setCurLayout(int n) {
    // The request is capped at the maximum (16 with a maximum of 9 becomes 9), and 0 or less ends
    // up as a one-window layout below.
    const int m = std::min(n, static_cast<int>(maxDisplayNum_));
    if (m == curLayout_) {
        exclusiveMode(false);
        return;
    }
    // The selection stays if its window number is below the new layout, else it moves to window 0:
    // selected 10 and a switch to 4 tell the delegate 10 to 0.
    updateCurrentSelectFrom(selected_, static_cast<int>(selected_) < m ? selected_ : 0);
    startIndex_ = 0;
    curLayout_ = std::max(m, 1);
    exclusiveMode(false);
    calcFullScreenBorder();
    updateDisplayArea();
}

void DisplayManager::updateCurrentSelectFrom(uint32_t from, uint32_t to) {
    // The target wraps modulo 16, so 17 selects window 1; the delegate hears only of a real
    // change, and clearing every border first leaves at most one view bordered, none in
    // single-window mode.
    to %= kDisplayCount;
    if (from != to && delegate_ != nullptr) {
        delegate_->selectChangeFrom(static_cast<int>(from), static_cast<int>(to));
    }
    for (OpenDisplay* view : displays_) {
        view->setSelected(false);
    }
    selected_ = to;
    if (!exclusive_) {
        displays_[selected_]->setSelected(true);
    }
}

void DisplayManager::changeSelectedToChannel(uint32_t n) {
    // Takes a window number, not a position, and only one below the layout count: with layout 4
    // only windows 0 to 3 can be chosen here, whatever page is shown.
    if (n == selected_ || static_cast<int>(n) >= curLayout_) {
        return;
    }
    if (delegate_ != nullptr) {
        delegate_->selectChangeFrom(static_cast<int>(selected_), static_cast<int>(n));
    }
    displays_[selected_]->setSelected(false);
    selected_ = n;
    if (!exclusive_) {
        displays_[selected_]->setSelected(true);
    }
}

void DisplayManager::exclusiveMode(bool on) {
    if (exclusive_ == on) {
        return;
    }
    displays_[selected_]->setSelected(!on);
    exclusive_ = on;
    updateDisplays();
}

OpenDisplay* DisplayManager::displayAtChannel(int index) const {
    if (index < 0 || index >= kDisplayCount) {
        return nullptr;
    }
    return displays_[index];
}

void DisplayManager::nextGroup() {
    if (exclusive_) {
        // In single-window mode the arrows step the selected window instead of paging; with a
        // maximum of 9 the selection cycles through windows 0 to 7 only.
        const uint32_t mod = maxDisplayNum_ == 9 ? 8 : maxDisplayNum_;
        updateCurrentSelectFrom(selected_, (selected_ + 1) % mod);
        updateDisplays();
        return;
    }
    if (curLayout_ == static_cast<int>(maxDisplayNum_)) {
        return;
    }
    // Layout 9 pages by 8. Example: layout 4, maximum 16, start 12 goes to (12 + 4) % 16 = 0, and
    // the first window of the new page becomes selected.
    const int step = curLayout_ == 9 ? 8 : curLayout_;
    // The console lines read the same for both directions.
    std::printf("pre, previousGroup: _start index: %d\n", startIndex_);
    startIndex_ = (startIndex_ + step) % static_cast<int>(maxDisplayNum_);
    std::printf("post: previousGroup: _start index: %d\n", startIndex_);
    updateCurrentSelectFrom(selected_, static_cast<uint32_t>(startIndex_));
    updateDisplayArea();
}

void DisplayManager::previousGroup() {
    if (exclusive_) {
        const uint32_t last = maxDisplayNum_ == 9 ? 7 : maxDisplayNum_ - 1;
        updateCurrentSelectFrom(selected_, selected_ == 0 ? last : selected_ - 1);
        updateDisplays();
        return;
    }
    if (curLayout_ == static_cast<int>(maxDisplayNum_)) {
        return;
    }
    const int step = curLayout_ == 9 ? 8 : curLayout_;
    std::printf("pre, previousGroup: _start index: %d\n", startIndex_);
    // Example: layout 4 from start 0 gives -4, which wraps to 16 - 4 = 12; layout 9 from start 0
    // goes to 16 - 8 = 8.
    startIndex_ -= step;
    if (startIndex_ < 0) {
        startIndex_ = std::max(0, static_cast<int>(maxDisplayNum_) - step);
    }
    std::printf("post: previousGroup: _start index: %d\n", startIndex_);
    updateCurrentSelectFrom(selected_, static_cast<uint32_t>(startIndex_));
    updateDisplayArea();
}

void DisplayManager::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
}

void DisplayManager::selectAt(const QPoint& point) {
    for (int p = 0; p < curLayout_ && p < kDisplayCount; ++p) {
        if (areas_[p].contains(point)) {
            const uint32_t window = static_cast<uint32_t>(windowAtPosition(p));
            if (window != selected_) {
                updateCurrentSelectFrom(selected_, window);
            }
            return;
        }
    }
}

void DisplayManager::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && !exclusive_) {
        selectAt(event->position().toPoint());
    }
    event->accept();
}

// The second press of a double click: single-window mode on, or off again.
void DisplayManager::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    if (!exclusive_) {
        // The window under the pointer is selected first, so single-window mode shows that one
        // rather than the old selection.
        selectAt(event->position().toPoint());
        exclusiveMode(true);
    } else {
        exclusiveMode(false);
    }
    event->accept();
}

void DisplayManager::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        if (isFullScreen()) {
            leaveFullScreen();
        }
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void DisplayManager::fullScreen(bool) {
    if (isFullScreen()) {
        leaveFullScreen();
    } else {
        enterFullScreen();
    }
}

// The grid's top-level window goes full screen and everything around the grid in it is
// hidden, so the grid gets the whole window: it covers its parent (kept so while the parent
// changes size) and lays its windows out over its own bounds. The grid never leaves its
// parent: its video views would lose their picture with their OpenGL context.
void DisplayManager::enterFullScreen() {
    QWidget* top = window();
    normalGeometry_ = geometry();
    fullScreenWindow_ = top;
    topWasMaximized_ = top->isMaximized();
    hiddenAround_.clear();
    // Walks from the grid up to the top window, hiding at each level the visible siblings that are
    // not windows themselves; QPointer lets leaveFullScreen skip any deleted meanwhile.
    for (QWidget* w = this; w != top && w->parentWidget() != nullptr; w = w->parentWidget()) {
        for (QObject* o : w->parentWidget()->children()) {
            auto* sibling = qobject_cast<QWidget*>(o);
            if (sibling != nullptr && sibling != w && !sibling->isWindow() && sibling->isVisible()) {
                sibling->hide();
                hiddenAround_.emplace_back(sibling);
            }
        }
    }
    top->showFullScreen();
    // The parent's size may still change after showFullScreen, so the filter keeps the grid
    // covering it through later resizes.
    if (QWidget* parent = parentWidget()) {
        parent->installEventFilter(this);
        setGeometry(parent->rect());
    }
    raise();
    calcFullScreenBorder();
    updateDisplayArea();
    setFocus(Qt::OtherFocusReason);
}

void DisplayManager::leaveFullScreen() {
    // Clearing the window first makes isFullScreen() false from here on, so the filter stops
    // resizing the grid and displayBorder gives the normal border when the layout is recomputed.
    QWidget* top = fullScreenWindow_;
    fullScreenWindow_ = nullptr;
    if (QWidget* parent = parentWidget()) {
        parent->removeEventFilter(this);
    }
    for (const QPointer<QWidget>& w : hiddenAround_) {
        if (w) {
            w->show();
        }
    }
    hiddenAround_.clear();
    if (top != nullptr) {
        if (topWasMaximized_) {
            top->showMaximized();
        } else {
            top->showNormal();
        }
    }
    setGeometry(normalGeometry_);
    normalBorder_ = QRect(0, 0, width(), height());
    updateDisplayArea();
    tbxpf::NotificationCenter::defaultCenter().postNotification("WindowDidResizeNotification", this);
}

bool DisplayManager::eventFilter(QObject* watched, QEvent* event) {
    // Only the parent's resizes while in full screen move the grid, and the event is passed on
    // rather than consumed.
    if (isFullScreen() && watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
    }
    return QWidget::eventFilter(watched, event);
}

void KXDisplayManager::switchFullScreen() {
    fullScreenFlag_ = !fullScreenFlag_;
    fullScreen(fullScreenFlag_);
}

void KXDisplayManager::resizeEvent(QResizeEvent* event) {
    DisplayManager::resizeEvent(event);
    reshape();
}
