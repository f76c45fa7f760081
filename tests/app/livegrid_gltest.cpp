// The live view's grid and PTZ pane on real widgets: the window rectangles of every layout at
// an uneven size, paging (wrapping past the last window), selection and single-window mode by
// mouse, the cap of a smaller maximum, full screen and Escape; the PTZ pane's press and
// release notices with the speed of the settings.
#include "DisplayManager.h"
#include "KXButton.h"
#include "OpenDisplay.h"
#include "PFNotificationCenter.h"
#include "SRPtzViewController.h"
#include "SRServerInfo.h"
#include "qtapp_helper.h"

#include <QApplication>
#include <QElapsedTimer>
#include <functional>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <any>
#include <string>
#include <utility>
#include <vector>

namespace {

// The pixel of the X screen at the widget's point, once it is drawn there (false when not
// within the time).
bool ScreenShows(QWidget* w, const QPoint& at, QColor want) {
    QRgb got = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const QPoint g = w->mapToGlobal(at);
        got = QApplication::primaryScreen()->grabWindow(0, g.x(), g.y(), 1, 1).toImage().pixel(0, 0);
        if (QColor(got) == want) {
            return true;
        }
    }
    ADD_FAILURE() << "pixel " << qRed(got) << "," << qGreen(got) << "," << qBlue(got);
    return false;
}

constexpr int kW = 1001;
constexpr int kH = 757;

// A position in cells of the layout's grid: column, row, width, height.
struct Cell {
    int col, row, wide, high;
};
struct LayoutCase {
    int layout;
    int cells; // cells per side
    std::vector<Cell> positions;
};

std::vector<LayoutCase> LayoutTable() {
    std::vector<LayoutCase> out = {
        {1, 1, {{0, 0, 1, 1}}},
        // 6: window 0 the top-left 2x2 block, the right column top to bottom, then the bottom
        // row's middle and left cells.
        {6, 3, {{0, 0, 2, 2}, {2, 0, 1, 1}, {2, 1, 1, 1}, {2, 2, 1, 1}, {1, 2, 1, 1}, {0, 2, 1, 1}}},
        // 8: 3x3 block, the right column top to bottom, the bottom row right to left.
        {8,
         4,
         {{0, 0, 3, 3},
          {3, 0, 1, 1},
          {3, 1, 1, 1},
          {3, 2, 1, 1},
          {3, 3, 1, 1},
          {2, 3, 1, 1},
          {1, 3, 1, 1},
          {0, 3, 1, 1}}},
    };
    // Square grids: row by row from the top, left to right.
    for (int n : {2, 3, 4}) {
        LayoutCase c{n * n, n, {}};
        for (int r = 0; r < n; ++r) {
            for (int col = 0; col < n; ++col) {
                c.positions.push_back({col, r, 1, 1});
            }
        }
        out.push_back(c);
    }
    return out;
}

class Recorder : public DisplayManagerDelegate {
  public:
    void selectChangeFrom(int from, int to) override { changes.emplace_back(from, to); }
    void switchChannel(int, int) override {}
    std::vector<std::pair<int, int>> changes;
};

// The windows on show, in position order (by their frames: the grid shows exactly those).
std::vector<int> Shown(DisplayManager& grid) {
    std::vector<int> out;
    for (int p = 0; p < grid.curLayout(); ++p) {
        out.push_back(grid.windowAtPosition(p));
    }
    for (int i = 0; i < DisplayManager::kDisplayCount; ++i) {
        OpenDisplay* v = grid.displayAtChannel(i);
        const bool listed = std::find(out.begin(), out.end(), i) != out.end();
        EXPECT_EQ(!v->isHidden() && !v->geometry().isEmpty(), listed) << "window " << i;
    }
    return out;
}

std::vector<int> Range(int from, int count, int mod = 16) {
    std::vector<int> out;
    for (int k = 0; k < count; ++k) {
        out.push_back((from + k) % mod);
    }
    return out;
}

int SelectedMarks(DisplayManager& grid) {
    int n = 0;
    for (int i = 0; i < DisplayManager::kDisplayCount; ++i) {
        n += grid.displayAtChannel(i)->isSelected() ? 1 : 0;
    }
    return n;
}

struct Grid {
    QWidget host;
    KXDisplayManager* grid = new KXDisplayManager(&host);
    QWidget* neighbour = new QWidget(&host);
    Recorder rec;
    Grid() {
        neighbour->setGeometry(0, 0, 10, 10);
        host.resize(kW + 40, kH + 40);
        grid->setGeometry(20, 20, kW, kH);
        grid->setDelegate(&rec);
        host.show();
    }
};

} // namespace

TEST(LiveGridTest, RectanglesOfEveryLayoutAtAnUnevenSize) {
    Grid g;
    ASSERT_EQ(g.grid->curLayout(), 16);
    for (const LayoutCase& c : LayoutTable()) {
        SCOPED_TRACE("layout " + std::to_string(c.layout));
        g.grid->setCurLayout(c.layout);
        ASSERT_EQ(g.grid->curLayout(), c.layout);
        const int w = kW / c.cells, h = kH / c.cells;
        ASSERT_EQ(static_cast<int>(c.positions.size()), c.layout);
        for (int p = 0; p < c.layout; ++p) {
            const Cell& cell = c.positions[p];
            const QRect want(cell.col * w, cell.row * h, cell.wide * w, cell.high * h);
            EXPECT_EQ(g.grid->displayAtChannel(g.grid->windowAtPosition(p))->geometry(), want)
                << "position " << p;
        }
        EXPECT_EQ(Shown(*g.grid), Range(0, c.layout));
    }
    // A new size lays the windows out again.
    g.grid->setCurLayout(4);
    g.grid->resize(600, 401);
    EXPECT_EQ(g.grid->displayAtChannel(3)->geometry(), QRect(300, 200, 300, 200));
}

TEST(LiveGridTest, PagingWrapsAndStaysWithinTheWindows) {
    Grid g;
    struct Step {
        int layout;
        bool next; // else previous
        std::vector<int> shown;
    };
    // From a fresh layout each time (start index 0).
    const std::vector<std::pair<int, std::vector<Step>>> table = {
        {4,
         {{4, true, Range(4, 4)}, {4, true, Range(8, 4)}, {4, true, Range(12, 4)}, {4, true, Range(0, 4)}}},
        {4, {{4, false, Range(12, 4)}, {4, false, Range(8, 4)}}},
        {16, {{16, true, Range(0, 16)}, {16, false, Range(0, 16)}}},
        // 9 moves by 8: from 8 the ninth position wraps to window 0, and back again.
        {9, {{9, true, Range(8, 9)}, {9, true, Range(0, 9)}, {9, false, Range(8, 9)}}},
        {6, {{6, true, Range(6, 6)}, {6, true, Range(12, 6)}, {6, true, Range(2, 6)}}},
        {1, {{1, false, Range(15, 1)}, {1, true, Range(0, 1)}}},
    };
    for (const auto& [layout, steps] : table) {
        SCOPED_TRACE("layout " + std::to_string(layout));
        g.grid->setCurLayout(layout == 16 ? 1 : 16); // another layout first, so this one is new
        g.grid->setCurLayout(layout);
        ASSERT_EQ(g.grid->startIndex(), 0);
        for (const Step& s : steps) {
            if (s.next) {
                g.grid->nextGroup();
            } else {
                g.grid->previousGroup();
            }
            EXPECT_EQ(Shown(*g.grid), s.shown);
            // The selection follows the page's first window.
            EXPECT_EQ(static_cast<int>(g.grid->currentSelected()), s.shown.front());
            EXPECT_EQ(SelectedMarks(*g.grid), 1);
        }
    }
}

TEST(LiveGridTest, ClicksSelectAndDoubleClicksToggleSingleWindow) {
    Grid g;
    g.grid->setCurLayout(4);
    g.grid->nextGroup(); // windows 4-7
    g.rec.changes.clear();
    // A click in position 3 (bottom right) selects window 7.
    OpenDisplay* seven = g.grid->displayAtChannel(7);
    QTest::mouseClick(seven, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(g.grid->currentSelected(), 7u);
    ASSERT_EQ(g.rec.changes.size(), 1u);
    EXPECT_EQ(g.rec.changes[0], std::make_pair(4, 7));
    EXPECT_TRUE(seven->isSelected());
    EXPECT_EQ(SelectedMarks(*g.grid), 1);

    // A double click on window 5: selected, alone over the whole grid, no green border.
    OpenDisplay* five = g.grid->displayAtChannel(5);
    QTest::mouseDClick(five, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(g.grid->isExclusive());
    EXPECT_EQ(g.grid->currentSelected(), 5u);
    EXPECT_EQ(five->geometry(), QRect(0, 0, kW, kH));
    EXPECT_EQ(SelectedMarks(*g.grid), 0);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(g.grid->displayAtChannel(i)->isVisible(), i == 5) << i;
    }
    // Single clicks do nothing there; paging moves the single window.
    QTest::mouseClick(five, Qt::LeftButton, {}, QPoint(kW - 5, kH - 5));
    EXPECT_EQ(g.grid->currentSelected(), 5u);
    g.grid->nextGroup();
    EXPECT_EQ(g.grid->currentSelected(), 6u);
    EXPECT_EQ(g.grid->displayAtChannel(6)->geometry(), QRect(0, 0, kW, kH));
    g.grid->previousGroup();
    g.grid->previousGroup();
    EXPECT_EQ(g.grid->currentSelected(), 4u);
    // Another double click returns to the page, window 4 marked.
    QTest::mouseDClick(g.grid->displayAtChannel(4), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_FALSE(g.grid->isExclusive());
    EXPECT_EQ(Shown(*g.grid), Range(4, 4));
    EXPECT_TRUE(g.grid->displayAtChannel(4)->isSelected());
    EXPECT_EQ(SelectedMarks(*g.grid), 1);
}

TEST(LiveGridTest, TheSameLayoutAgainOnlyLeavesSingleWindowMode) {
    Grid g;
    g.grid->setCurLayout(9);
    g.grid->nextGroup(); // start 8, window 8 selected
    g.grid->exclusiveMode(true);
    g.grid->setCurLayout(9);
    EXPECT_FALSE(g.grid->isExclusive());
    EXPECT_EQ(g.grid->startIndex(), 8);
    EXPECT_EQ(g.grid->currentSelected(), 8u);
    EXPECT_EQ(Shown(*g.grid), Range(8, 9));
    // A new layout starts at window 0 and keeps a selection that fits it.
    g.grid->setCurLayout(16);
    EXPECT_EQ(g.grid->startIndex(), 0);
    EXPECT_EQ(g.grid->currentSelected(), 8u);
    g.grid->setCurLayout(4);
    EXPECT_EQ(g.grid->currentSelected(), 0u);
}

TEST(LiveGridTest, AMaximumOfFourCapsNineAndSixteen) {
    Grid g;
    g.grid->setMaxDisplayNum(4);
    g.grid->setCurLayout(9);
    EXPECT_EQ(g.grid->curLayout(), 4);
    EXPECT_EQ(Shown(*g.grid), Range(0, 4));
    g.grid->setCurLayout(16);
    EXPECT_EQ(g.grid->curLayout(), 4);
    // Paging a full page of the maximum does nothing; layout 1 wraps within the four.
    g.grid->nextGroup();
    EXPECT_EQ(g.grid->startIndex(), 0);
    g.grid->setCurLayout(1);
    g.grid->previousGroup();
    EXPECT_EQ(Shown(*g.grid), Range(3, 1));
}

TEST(LiveGridTest, FullScreenGivesTheGridTheWindowAndEscapeBringsItBack) {
    Grid g;
    g.grid->setCurLayout(4);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&g.host));
    EXPECT_TRUE(ScreenShows(g.grid->displayAtChannel(0), QPoint(0, 100), OpenDisplay::selectedBorderColor()));
    // Escape in normal mode leaves everything as it is.
    QTest::keyClick(g.grid, Qt::Key_Escape);
    EXPECT_EQ(g.grid->parentWidget(), &g.host);
    EXPECT_EQ(g.grid->geometry(), QRect(20, 20, kW, kH));

    int posted = 0;
    tbxpf::ObserverToken token = tbxpf::NotificationCenter::defaultCenter().addObserver(
        "WindowDidResizeNotification", [&](const tbxpf::Notification& n) {
            EXPECT_TRUE(n.userInfo.empty());
            ++posted;
        });
    g.grid->switchFullScreen();
    ASSERT_TRUE(g.grid->isFullScreen());
    // The window goes full screen, the grid over all of it, the grid's neighbour hidden. (This
    // X server has no window manager, so the window keeps its size: the grid lays its windows
    // out over the window as it is, as it does over the screen once a manager resizes it.)
    EXPECT_TRUE(g.host.isFullScreen());
    EXPECT_FALSE(g.neighbour->isVisible());
    const QSize full = g.host.size();
    EXPECT_EQ(g.grid->geometry(), QRect(QPoint(0, 0), full));
    EXPECT_EQ(g.grid->displayBorder(), QRect(QPoint(0, 0), full));
    EXPECT_EQ(g.grid->displayAtChannel(3)->geometry(),
              QRect(full.width() / 2, full.height() / 2, full.width() / 2, full.height() / 2));
    // A window that changes size in full screen takes the grid along.
    g.host.resize(801, 601);
    QCoreApplication::processEvents();
    EXPECT_EQ(g.grid->displayAtChannel(3)->geometry(), QRect(400, 300, 400, 300));
    // The windows are drawn there: the selected one's green border.
    EXPECT_TRUE(ScreenShows(g.grid->displayAtChannel(0), QPoint(0, 100), OpenDisplay::selectedBorderColor()));

    QTest::keyClick(g.grid, Qt::Key_Escape);
    EXPECT_FALSE(g.grid->isFullScreen());
    EXPECT_EQ(g.grid->parentWidget(), &g.host);
    EXPECT_EQ(g.grid->geometry(), QRect(20, 20, kW, kH));
    EXPECT_EQ(g.grid->displayAtChannel(3)->geometry(), QRect(kW / 2, kH / 2, kW / 2, kH / 2));
    EXPECT_EQ(posted, 1);
    EXPECT_TRUE(g.neighbour->isVisible());
    EXPECT_TRUE(ScreenShows(g.grid->displayAtChannel(0), QPoint(0, 100), OpenDisplay::selectedBorderColor()));
}

// A whole picture of one colour (red: Y 81, U 90, V 240).
KXPicturePtr RedPicture() {
    auto picture = std::make_shared<KXYUV422Picture>(64, 48);
    for (size_t i = 0; i + 3 < picture->bytes.size(); i += 4) {
        picture->bytes[i] = 81;
        picture->bytes[i + 1] = 90;
        picture->bytes[i + 2] = 81;
        picture->bytes[i + 3] = 240;
    }
    return picture;
}

// True when every window on show shows red in its middle on the X screen (within the time).
bool ShownWindowsRed(DisplayManager& grid) {
    QElapsedTimer clock;
    clock.start();
    std::vector<int> grey;
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const QImage screen = QApplication::primaryScreen()->grabWindow(0).toImage();
        grey.clear();
        for (int i = 0; i < DisplayManager::kDisplayCount; ++i) {
            OpenDisplay* v = grid.displayAtChannel(i);
            if (!v->isVisible() || v->geometry().isEmpty()) {
                continue;
            }
            const QColor c = screen.pixelColor(v->mapToGlobal(QPoint(v->width() / 2, v->height() / 2)));
            if (!(c.red() > 200 && c.green() < 60 && c.blue() < 60)) {
                grey.push_back(i);
            }
        }
    } while (!grey.empty() && clock.elapsed() < 10000);
    for (int i : grey) {
        ADD_FAILURE() << "window " << i << " shows no picture";
    }
    return grey.empty();
}

// Every way the grid lays its windows out again keeps the pictures on screen: each window
// shows its picture again once it is placed back, before the next one comes.
TEST(LiveGridTest, PicturesStayThroughLayoutsPagingSingleWindowAndFullScreen) {
    Grid g;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&g.host));
    auto feed = [&] {
        for (int i = 0; i < DisplayManager::kDisplayCount; ++i) {
            g.grid->displayAtChannel(i)->displayYUV422(RedPicture());
        }
    };
    feed();
    ASSERT_TRUE(ShownWindowsRed(*g.grid));
    const std::vector<std::pair<std::string, std::function<void()>>> steps = {
        {"layout 4", [&] { g.grid->setCurLayout(4); }},
        {"next page", [&] { g.grid->nextGroup(); }},
        {"layout 9", [&] { g.grid->setCurLayout(9); }},
        {"layout 16", [&] { g.grid->setCurLayout(16); }},
        {"layout 1", [&] { g.grid->setCurLayout(1); }},
        {"layout 6", [&] { g.grid->setCurLayout(6); }},
        {"layout 8", [&] { g.grid->setCurLayout(8); }},
        {"single window",
         [&] { QTest::mouseDClick(g.grid->displayAtChannel(0), Qt::LeftButton, {}, QPoint(10, 10)); }},
        {"single window left",
         [&] { QTest::mouseDClick(g.grid->displayAtChannel(0), Qt::LeftButton, {}, QPoint(10, 10)); }},
        {"full screen", [&] { g.grid->switchFullScreen(); }},
        {"full screen left", [&] { QTest::keyClick(g.grid, Qt::Key_Escape); }},
    };
    for (const auto& [name, step] : steps) {
        SCOPED_TRACE(name);
        step();
        EXPECT_TRUE(ShownWindowsRed(*g.grid));
    }
}

// A whole picture of one luma (chroma neutral).
KXPicturePtr GreyPicture(uint8_t luma) {
    auto picture = std::make_shared<KXYUV422Picture>(64, 48);
    for (size_t i = 0; i + 3 < picture->bytes.size(); i += 4) {
        picture->bytes[i] = luma;
        picture->bytes[i + 1] = 128;
        picture->bytes[i + 2] = luma;
        picture->bytes[i + 3] = 128;
    }
    return picture;
}

// The share of the area's pixels whose grey differs by more than a quarter between the two.
double DifferentShare(const QImage& a, const QImage& b, const QRect& area) {
    int differ = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            differ += std::abs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y))) > 64 ? 1 : 0;
        }
    }
    return static_cast<double>(differ) / (area.width() * area.height());
}

// The reference for a view's state text: the title as the painter draws it at the view's place
// and resolution on black; area is where it lies.
static QImage TitleAsThePainterDrawsIt(const QWidget* view, const QString& title, QRect* area) {
    QFont font(QStringLiteral("Helvetica"));
    font.setPointSizeF(10);
    QImage reference(view->size(), QImage::Format_RGB32);
    reference.setDotsPerMeterX(qRound(view->logicalDpiX() / 0.0254));
    reference.setDotsPerMeterY(qRound(view->logicalDpiY() / 0.0254));
    reference.fill(Qt::black);
    QSize textSize;
    {
        QPainter p(&reference);
        p.setFont(font);
        p.setPen(Qt::white);
        textSize = p.fontMetrics().size(Qt::TextSingleLine, title);
        p.drawText(QRect(QPoint(5, 5), textSize), Qt::AlignLeft | Qt::AlignTop, title);
    }
    *area = QRect(QPoint(3, 3), textSize + QSize(4, 4)).intersected(reference.rect());
    return reference;
}

// A window's state text is drawn whole and legible, before its first picture as over one: on
// the X screen it is what the painter draws with the view's font into an image.
TEST(LiveGridTest, StateTextsReadTheSameWithAndWithoutAPicture) {
    Grid g;
    g.grid->setCurLayout(4);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&g.host));
    const QString title = QStringLiteral("Connect to server successfully");
    OpenDisplay* playing = g.grid->displayAtChannel(0);
    OpenDisplay* waiting = g.grid->displayAtChannel(1);
    playing->displayYUV422(GreyPicture(16)); // black
    for (OpenDisplay* v : {playing, waiting}) {
        v->setTitle(title);
    }
    QRect area;
    const QImage reference = TitleAsThePainterDrawsIt(waiting, title, &area);
    ASSERT_GT(DifferentShare(reference, QImage(reference.size(), QImage::Format_RGB32), area), 0.05)
        << "the reference holds the text";
    for (OpenDisplay* v : {playing, waiting}) {
        SCOPED_TRACE(v == playing ? "over a picture" : "before the first picture");
        double differ = 1;
        QImage shown;
        QElapsedTimer clock;
        clock.start();
        while (differ > 0.02 && clock.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            const QPoint at = v->mapToGlobal(QPoint(0, 0));
            shown = QApplication::primaryScreen()
                        ->grabWindow(0, at.x(), at.y(), v->width(), v->height())
                        .toImage();
            differ = DifferentShare(reference, shown.convertToFormat(QImage::Format_RGB32), area);
        }
        EXPECT_LE(differ, 0.02) << "the state text differs from the painter's in " << differ * 100
                                << "% of its pixels";
    }
}

// After a layout change every window on show is drawn again at its new size: a window with no
// picture shows its state text as the painter draws it at its place, not the last drawing of
// its former size stretched over the new one.
TEST(LiveGridTest, StateTextsAreDrawnAgainAtEachLayoutsSizes) {
    Grid g;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&g.host));
    const QString title = QStringLiteral("Connect to server successfully");
    for (int i = 0; i < DisplayManager::kDisplayCount; ++i) {
        g.grid->displayAtChannel(i)->setTitle(title);
    }
    const auto textReads = [&](OpenDisplay* v) {
        QRect area;
        const QImage reference = TitleAsThePainterDrawsIt(v, title, &area);
        const QPoint at = v->mapToGlobal(QPoint(0, 0));
        const QImage shown =
            QApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), v->width(), v->height()).toImage();
        return DifferentShare(reference, shown.convertToFormat(QImage::Format_RGB32), area) <= 0.02;
    };
    for (int layout : {16, 6, 8, 9, 4, 16}) {
        SCOPED_TRACE("layout " + std::to_string(layout));
        g.grid->setCurLayout(layout);
        for (int p = 0; p < g.grid->curLayout(); ++p) {
            OpenDisplay* v = g.grid->displayAtChannel(g.grid->windowAtPosition(p));
            EXPECT_TRUE(QTest::qWaitFor([&] { return textReads(v); }, 5000))
                << "window " << g.grid->windowAtPosition(p) << " at " << v->width() << "x" << v->height();
        }
    }
}

TEST(PtzPaneTest, PressPostsTheCommandAndReleaseTheStopWithTheSettingsSpeed) {
    apptest::FreshHome home;
    SRPtzViewController pane;
    pane.resize(240, 230);
    pane.show();
    std::vector<std::pair<int, std::string>> got;
    tbxpf::ObserverToken token = tbxpf::NotificationCenter::defaultCenter().addObserver(
        SRPtzViewController::kPtzNotification, [&](const tbxpf::Notification& n) {
            got.emplace_back(std::any_cast<int>(n.userInfo.at("ptzcmd")),
                             std::any_cast<std::string>(n.userInfo.at("ptzspeed")));
        });
    const char* labels[][2] = {{"30", "Zoom"}, {"31", "Iris"}, {"32", "Focus"}, {"33", "Step"}};
    for (auto& l : labels) {
        auto* label = qobject_cast<QLabel*>(pane.labelWithTag(std::stoi(l[0])));
        ASSERT_NE(label, nullptr) << l[1];
        EXPECT_EQ(label->text().toStdString(), l[1]);
    }
    int speed = 3;
    for (int tag : {21, 22, 23, 24, 25, 26, 27, 28, 11, 12, 13, 14, 15, 16}) {
        SCOPED_TRACE(tag);
        // The speed counts from the next press on.
        SRServerInfo::setPTZSpeed(speed);
        KXButton* b = pane.buttonWithTag(tag);
        ASSERT_NE(b, nullptr);
        got.clear();
        QTest::mousePress(b, Qt::LeftButton);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], std::make_pair(tag, std::to_string(speed)));
        QTest::mouseRelease(b, Qt::LeftButton);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[1], std::make_pair(0, std::to_string(speed)));
        speed = speed % 7 + 1;
    }
    // Released outside the button: the stop still goes.
    got.clear();
    KXButton* up = pane.buttonWithTag(21);
    QTest::mousePress(up, Qt::LeftButton);
    QTest::mouseRelease(up, Qt::LeftButton, {}, QPoint(-50, -50));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].first, 0);
}
