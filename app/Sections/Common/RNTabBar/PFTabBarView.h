// The tab bar view: a row of tabs over a QTabBar model, with reordering by dragging inside
// the bar, close buttons, an overflow button whose menu lists the tabs that do not fit,
// and pluggable styles that draw the bar, the tabs and the overflow button.
//
// Each tab carries an RNTabBarItem, owned by the bar. The bar draws and hit-tests its tabs
// itself: every tab has the same width (the optimum width unless cells are sized to fit
// their titles), laid from the left margin; the tabs that do not fit are reached through
// the overflow button, and the selected tab is always moved into view.
#pragma once

#include <QFont>
#include <QImage>
#include <QPointF>
#include <QTabBar>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class PFCoder;
class PFTabBarView;
class QMenu;
class QPainter;
class RNTabBarItem;

// What a style is told about one tab (its cell and its button) or about the overflow
// button.
struct PFTabBarCell {
    int state = 0;              // 1 selected
    bool isHighlighted = false; // the mouse is over it
    QString title;
    bool hasCloseButton = false; // it shows a close button
    bool isEdited = false;
    int controlTint = -1; // -1: none of its own (the system's applies)
    QRect frame;          // in the bar
    bool showsLeftDivider = false;
    bool showsRightDivider = false;
    bool isOverflowButton = false;
    bool isFlipped = true; // top-left origin

    // The part of the bounds the cell draws in.
    QRect drawingRectForBounds(const QRect& bounds) const;
};

// A title as a style wants it drawn.
struct PFAttributedString {
    QString text;
    QFont font;
    QColor color;
    QColor shadowColor;
    QPointF shadowOffset; // screen direction: +y is down
    qreal shadowBlurRadius = 0;
    Qt::Alignment alignment = Qt::AlignHCenter;
    Qt::TextElideMode elide = Qt::ElideRight;
};

class PFTabBarStyle {
  public:
    // Control tints.
    static constexpr int kDefaultTint = 0;
    static constexpr int kBlueTint = 1;
    static constexpr int kGraphiteTint = 6;
    static constexpr int kClearTint = 7;
    // Close button image types.
    enum CloseButtonType { Normal = 0, Over = 1, Pressed = 2, Edited = 3, EditedOver = 4, EditedPressed = 5 };

    virtual ~PFTabBarStyle() = default;
    virtual QString name() const = 0;
    virtual qreal leftMarginForTabBarView(const PFTabBarView* bar) const = 0;
    virtual qreal rightMarginForTabBarView(const PFTabBarView* bar) const = 0;
    virtual qreal topMarginForTabBarView(const PFTabBarView* bar) const = 0;
    // A null image for an unknown type.
    virtual QImage closeButtonImageOfType(int type, const PFTabBarCell& cell) const = 0;
    virtual void drawBezelOfTabBarView(QPainter& painter, const PFTabBarView* bar,
                                       const QRect& dirty) const = 0;
    virtual void drawBezelOfTabCell(QPainter& painter, const PFTabBarCell& cell, const QRect& frame,
                                    const PFTabBarView* bar) const = 0;
    virtual void drawBezelOfOverflowButton(QPainter& painter, const PFTabBarCell& button,
                                           const PFTabBarView* bar, const QRect& rect) const = 0;
    virtual PFAttributedString attributedStringValueForTabCell(const PFTabBarCell& cell) const = 0;
    virtual QRect titleRectForBounds(const QRect& bounds, const PFTabBarCell& cell) const = 0;
    virtual QRect closeButtonRectForBounds(const QRect& bounds, const PFTabBarCell& cell) const = 0;
    virtual void encodeWithCoder(PFCoder& coder) const = 0;
};

// What the bar asks its owner.
class PFTabBarViewDelegate {
  public:
    virtual ~PFTabBarViewDelegate() = default;
    virtual void tabViewDidSelectTabViewItem(PFTabBarView*, RNTabBarItem*) {}
    virtual void tabViewWillCloseTabViewItem(PFTabBarView*, RNTabBarItem*) {}
    virtual void tabViewDidCloseTabViewItem(PFTabBarView*, RNTabBarItem*) {}
    // After the last tab has been closed.
    virtual void tabViewCloseWindowForLastTabViewItem(PFTabBarView*, RNTabBarItem*) {}
    virtual QString toolTipForTabViewItem(PFTabBarView*, RNTabBarItem*) { return QString(); }
    virtual QString accessibilityStringForObjectCount(PFTabBarView*, int64_t) { return QString(); }
};

class PFTabBarView : public QTabBar {
    Q_OBJECT
  public:
    static constexpr int kBarHeight = 22;
    static constexpr int kOverflowButtonWidth = 22;

    using StyleFactory = std::function<std::unique_ptr<PFTabBarStyle>()>;
    // The style classes the bar knows by name; the application's "RNTabBar" among them.
    static std::map<QString, StyleFactory>& registeredTabStyleClasses();
    static void registerTabStyleClass(const QString& name, StyleFactory factory);

    // The bar's own image resources, drawn once, by name; a null image for another name.
    static QImage imageResource(const QString& name);
    // The size scaled down, keeping its proportions, to fit the box (never scaled up).
    static QSize scaleProportionallyDown(const QSize& size, const QSize& box);

    explicit PFTabBarView(QWidget* parent = nullptr);
    ~PFTabBarView() override;

    void setDelegate(PFTabBarViewDelegate* delegate) { delegate_ = delegate; }

    // False when no style of that name is registered (the style stays as it was).
    bool setStyleNamed(const QString& name);
    const PFTabBarStyle* tabStyle() const { return style_.get(); }

    void setShowAddTabButton(bool on) { showAddTabButton_ = on; }
    bool showAddTabButton() const { return showAddTabButton_; }
    void setOnlyShowCloseOnHover(bool on) { onlyShowCloseOnHover_ = on; }
    void setCanCloseOnlyTab(bool on) { canCloseOnlyTab_ = on; }
    void setDisableTabClose(bool on) { disableTabClose_ = on; }
    void setCellMinWidth(int w) { cellMinWidth_ = w; }
    void setCellMaxWidth(int w) { cellMaxWidth_ = w; }
    void setCellOptimumWidth(int w) { cellOptimumWidth_ = w; }
    void setSizeCellsToFit(bool on) { sizeCellsToFit_ = on; }

    // Adds a tab at the end for the item (the bar takes it); returns its index.
    int addTabWithItem(RNTabBarItem* item);
    RNTabBarItem* itemAt(int index) const;
    int indexOfItem(const RNTabBarItem* item) const;
    // Closes the tab the way its close button does: the delegate hears before and after,
    // and after the last tab that the window should close.
    void closeTabAtIndex(int index);
    // Removes the tab and its item without asking anyone. (QTabBar::removeTab is not to be
    // called directly: the bar keeps its items beside the tabs.)
    void removeTabAt(int index);

    // Geometry and state as drawn.
    QRect cellFrameAt(int index) const;
    PFTabBarCell cellAt(int index) const;
    int visibleTabCount() const;
    bool isOverflowing() const;
    QRect overflowButtonFrame() const;
    int indexAtPosition(const QPoint& pos) const;
    // The last tab in view, and whether it is being dragged.
    int lastAttachedIndex() const { return visibleTabCount() - 1; }
    bool isLastAttachedButtonDragged() const;
    bool isWindowActive() const;
    bool isFlipped() const { return true; }
    // The tint of the system (for cells without their own).
    int systemControlTint() const { return PFTabBarStyle::kBlueTint; }

    QSize tabSizeHint(int index) const override;
    QSize minimumTabSizeHint(int index) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  signals:
    // The overflow menu is about to open (tests close it).
    void overflowMenuAboutToShow(QMenu* menu);

  protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void tabInserted(int index) override;
    void tabRemoved(int index) override;

  private:
    int cellWidth(int index) const;
    bool showsCloseButton(int index) const;
    QRect closeRectAt(int index) const;
    void keepSelectionInView();
    void showOverflowMenu();
    void drawTitle(QPainter& painter, const PFTabBarCell& cell, const QRect& frame) const;

    void onCurrentChanged(int index);
    void onTabMoved(int from, int to);

    std::vector<RNTabBarItem*> items_;
    RNTabBarItem* selectedItem_ = nullptr;
    PFTabBarViewDelegate* delegate_ = nullptr;
    std::unique_ptr<PFTabBarStyle> style_;
    bool showAddTabButton_ = false;
    bool onlyShowCloseOnHover_ = false;
    bool canCloseOnlyTab_ = true;
    bool disableTabClose_ = false;
    int cellMinWidth_ = 100;
    int cellMaxWidth_ = 280;
    int cellOptimumWidth_ = 130;
    bool sizeCellsToFit_ = false;

    int hoverIndex_ = -1;
    bool hoverClose_ = false;
    int closePressedIndex_ = -1;
    int dragIndex_ = -1;
    bool dragging_ = false;
    QPoint pressPos_;
    bool keepingInView_ = false;
};
