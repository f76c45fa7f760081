// The video window grid: 16 OpenDisplay views laid out in 1, 4, 6, 8, 9 or 16 positions, with
// paging through the windows when fewer than all are shown, one selected window (green
// border), a single-window mode entered and left by double click, and a full-screen mode in
// which the grid's window is shown full screen with everything but the grid hidden (Escape
// leaves). Positions are in
// widget coordinates, row 0 on top. GUI thread only.
#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <array>
#include <cstdint>
#include <vector>

class OpenDisplay;

class DisplayManagerDelegate {
  public:
    virtual ~DisplayManagerDelegate() = default;
    virtual void selectChangeFrom(int from, int to) = 0;
    // Nothing in the grid sends it.
    virtual void switchChannel(int a, int b) = 0;
};

class DisplayManager : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kDisplayCount = 16;

    explicit DisplayManager(QWidget* parent = nullptr);
    ~DisplayManager() override;

    // The rectangles of the positions of a layout in the border (any layout other than 6 and
    // 8 is a square grid of the whole square root of it).
    static std::vector<QRect> layoutAreas(int layout, const QRect& border);

    // Normal border = the bounds; the layout computed anew.
    void reshape();
    void setMaxDisplayNum(uint32_t n);
    uint32_t maxDisplayNum() const { return maxDisplayNum_; }
    // The same layout again only leaves single-window mode.
    void setCurLayout(int n);
    int curLayout() const { return curLayout_; }
    int startIndex() const { return startIndex_; }
    void previousGroup();
    void nextGroup();
    // Toggles full screen (the argument is not used).
    void fullScreen(bool on);
    bool isFullScreen() const { return !fullScreenWindow_.isNull(); }
    void exclusiveMode(bool on);
    bool isExclusive() const { return exclusive_; }
    OpenDisplay* displayAtChannel(int index) const;
    uint32_t currentSelected() const { return selected_; }
    void changeSelectedToChannel(uint32_t n);
    void updateCurrentSelectFrom(uint32_t from, uint32_t to);
    // The full-screen border in full screen, else the normal border.
    QRect displayBorder() const;
    // The window shown at a position of the layout (wraps modulo the maximum).
    int windowAtPosition(int position) const;
    // The area of each shown position, as last computed.
    const std::array<QRect, kDisplayCount>& displayAreas() const { return areas_; }

    void setDelegate(DisplayManagerDelegate* delegate) { delegate_ = delegate; }
    DisplayManagerDelegate* delegate() const { return delegate_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Keeps the grid over the whole window while in full screen.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void updateDisplayArea();
    void updateDisplays();
    void insertDisplays();
    void removeDisplays();
    void calcFullScreenBorder();
    void allocDisplays();
    // Selection by a press at the point (widget coordinates); the position's window.
    void selectAt(const QPoint& point);
    void enterFullScreen();
    void leaveFullScreen();

    std::array<OpenDisplay*, kDisplayCount> displays_{};
    std::array<QRect, kDisplayCount> areas_{};
    QRect fullScreenBorder_;
    QRect normalBorder_;
    uint32_t maxDisplayNum_ = kDisplayCount;
    uint32_t selected_ = 0;
    bool exclusive_ = false;
    int curLayout_ = kDisplayCount;
    int startIndex_ = 0;
    DisplayManagerDelegate* delegate_ = nullptr;

    // While in full screen: the window shown full screen, the views hidden around the grid and
    // the grid's own place.
    QPointer<QWidget> fullScreenWindow_;
    bool topWasMaximized_ = false;
    std::vector<QPointer<QWidget>> hiddenAround_;
    QRect normalGeometry_;
};

// The grid of the sections: lays its windows out again whenever its size changes.
class KXDisplayManager : public DisplayManager {
    Q_OBJECT
  public:
    explicit KXDisplayManager(QWidget* parent = nullptr) : DisplayManager(parent) {}
    void switchFullScreen();

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    bool fullScreenFlag_ = false;
};
