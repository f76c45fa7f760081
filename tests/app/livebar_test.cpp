// The live view's control bar without a device: the paging arrows page the grid by the
// layout's windows (by one window in single-window mode), and the record and talk buttons'
// image names are looks a user sees: the running ones colour the button, the idle ones do not,
// and the tooltip says what the button does whatever its state.
#include "DisplayManager.h"
#include "OpenDisplay.h"
#include "PlayerController.h"
#include "SRLiveBarImages.h"
#include "SRLiveViewController.h"
#include "qtapp_helper.h"

#include <QPushButton>

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

// The window count both helpers work over; Page takes positions modulo it, so with the 16 windows
// the steps assume, Page(12, 4) is {12, 13, 14, 15} and Page(15, 1) is {15}.
constexpr int kWindows = DisplayManager::kDisplayCount;

// The windows the grid has placed.
std::set<int> Shown(DisplayManager* grid) {
    std::set<int> out;
    // A window counts as shown when its display is not hidden; where it sits in the grid is not
    // checked here.
    for (int w = 0; w < kWindows; ++w) {
        if (!grid->displayAtChannel(w)->isHidden()) {
            out.insert(w);
        }
    }
    return out;
}

// count windows from first, wrapping past the last.
std::set<int> Page(int first, int count) {
    std::set<int> out;
    for (int k = 0; k < count; ++k) {
        // The modulo makes a page run past the last window back to window 0: Page(8, 9) is 8 to 15
        // and then 0.
        out.insert((first + k) % kWindows);
    }
    return out;
}

TEST(LiveBar, ArrowsPageTheGridAndStepTheSingleWindow) {
    apptest::FreshHome home;
    SRLiveViewController live;
    live.resize(1280, 800);
    DisplayManager* grid = live.displayManager();
    QPushButton* next = live.nextGroupButton();
    QPushButton* previous = live.previousGroupButton();
    ASSERT_NE(next, nullptr);
    ASSERT_NE(previous, nullptr);
    // The arrows are children of the control bar, not of the grid or the view itself.
    EXPECT_EQ(next->parentWidget(), live.controlBar());
    EXPECT_FALSE(next->icon().isNull());
    EXPECT_FALSE(previous->icon().isNull());
    EXPECT_FALSE(next->toolTip().isEmpty());
    EXPECT_FALSE(previous->toolTip().isEmpty());
    // Both sit in the bar, apart from each other and from the other buttons.
    EXPECT_FALSE(next->geometry().intersects(previous->geometry()));
    // Layout button 8, the capture button and the talk button stand for the bar's other buttons in
    // the overlap check.
    for (QPushButton* other : {live.layoutButton(8), live.capImageButton(), live.talkButton()}) {
        EXPECT_FALSE(next->geometry().intersects(other->geometry()));
        EXPECT_FALSE(previous->geometry().intersects(other->geometry()));
    }

    // what names the step in the trace, act performs it, shown is the expected set of placed
    // windows and selected the expected currentSelected() afterwards.
    struct Step {
        const char* what;
        std::function<void()> act;
        std::set<int> shown;
        uint32_t selected;
    };
    // press and layout return closures, so the table only holds actions and they run one by one in
    // the loop below.
    auto press = [](QPushButton* b) { return [b] { b->click(); }; };
    auto layout = [&](int n) { return [&live, n] { live.layoutButton(n)->click(); }; };
    // Each step starts from the state the previous one left, so the order matters: previous from
    // the first page expects windows 13-16 only because the wrap before it returned the start to
    // 0.
    const std::vector<Step> steps = {
        {"layout 4", layout(4), Page(0, 4), 0},
        {"next: windows 5-8", press(next), Page(4, 4), 4},
        {"next: windows 9-12", press(next), Page(8, 4), 8},
        {"next: windows 13-16", press(next), Page(12, 4), 12},
        {"next wraps to windows 1-4", press(next), Page(0, 4), 0},
        {"previous from the first page: windows 13-16", press(previous), Page(12, 4), 12},
        {"previous: windows 9-12", press(previous), Page(8, 4), 8},
        {"layout 9 starts at window 1, window 9 still selected", layout(9), Page(0, 9), 8},
        {"layout 9 pages by 8", press(next), Page(8, 9), 8},
        {"layout 9 back", press(previous), Page(0, 9), 0},
        {"layout 6", layout(6), Page(0, 6), 0},
        {"layout 6 next", press(next), Page(6, 6), 6},
        // A selection within the new layout stays.
        {"layout 16", layout(16), Page(0, 16), 6},
        {"layout 16: next does nothing", press(next), Page(0, 16), 6},
        {"layout 16: previous does nothing", press(previous), Page(0, 16), 6},
        {"single window 2",
         [&] {
             // Selecting channel 1 before entering single-window mode makes the single window
             // window 2; the later steps page from there.
             grid->changeSelectedToChannel(1);
             grid->exclusiveMode(true);
         },
         Page(1, 1), 1},
        {"single window: next is window 3", press(next), Page(2, 1), 2},
        {"single window: previous is window 2", press(previous), Page(1, 1), 1},
        {"single window: previous is window 1", press(previous), Page(0, 1), 0},
        {"single window: previous wraps to window 16", press(previous), Page(15, 1), 15},
        {"single window: next wraps to window 1", press(next), Page(0, 1), 0},
    };
    // SCOPED_TRACE puts the step's name on any failure inside it.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        EXPECT_EQ(Shown(grid), s.shown);
        EXPECT_EQ(grid->currentSelected(), s.selected);
    }
}

// Layout 4 starts at index 0; next moves it to 4, previous back to 0, and previous again wraps to
// 12, each move printing the index before and after.
TEST(LiveBar, PagingPrintsTheStartIndexOnTheConsole) {
    DisplayManager grid;
    grid.resize(800, 600);
    grid.setCurLayout(4);
    testing::internal::CaptureStdout();
    grid.nextGroup();
    grid.previousGroup();
    grid.previousGroup();
    // Flushing stdout makes the buffered lines reach the capture before it is read.
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "pre, previousGroup: _start index: 0\npost: previousGroup: _start index: 4\n"
              "pre, previousGroup: _start index: 4\npost: previousGroup: _start index: 0\n"
              "pre, previousGroup: _start index: 0\npost: previousGroup: _start index: 12\n");
}

TEST(LiveBar, RecordAndTalkImagesAreLooksAUserSees) {
    apptest::FreshHome home;
    SRLiveViewController live;
    live.resize(1280, 800);
    live.show();
    struct Case {
        QPushButton* button;
        const char* idle;
        const char* running;
        // ShareNear measures what part of the grabbed button lies near this colour: under 0.05 for
        // the idle look, over 0.3 for the running one.
        QColor colour; // of the running look
        const char* tooltip;
    };
    const Case cases[] = {
        {live.recordButton(), "r11.png", "r11_h.png", QColor(210, 30, 40), "Record"},
        {live.talkButton(), "1.png", "2.png", QColor(20, 140, 60), "Talk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.idle);
        QPushButton* b = c.button;
        EXPECT_EQ(PlayerController::imageNameOf(b).toStdString(), c.idle);
        EXPECT_EQ(b->toolTip().toStdString(), c.tooltip);
        // Equal cache keys show the icon is the very image SRLiveBarImageNamed returns for that
        // name.
        EXPECT_EQ(b->icon().cacheKey(), SRLiveBarImageNamed(c.idle).cacheKey());
        const double idle = apptest::ShareNear(apptest::Grab(b), c.colour);
        EXPECT_LT(idle, 0.05);

        // Switching to the running look changes the image name and icon while the tooltip stays
        // the same.
        PlayerController::setImageName(b, QString::fromLatin1(c.running));
        EXPECT_EQ(PlayerController::imageNameOf(b).toStdString(), c.running);
        EXPECT_EQ(b->toolTip().toStdString(), c.tooltip);
        EXPECT_EQ(b->icon().cacheKey(), SRLiveBarImageNamed(c.running).cacheKey());
        EXPECT_GT(apptest::ShareNear(apptest::Grab(b), c.colour), 0.3);

        // Setting the idle name again must bring back the idle icon and remove the colour.
        PlayerController::setImageName(b, QString::fromLatin1(c.idle));
        EXPECT_EQ(b->icon().cacheKey(), SRLiveBarImageNamed(c.idle).cacheKey());
        EXPECT_LT(apptest::ShareNear(apptest::Grab(b), c.colour), 0.05);
        EXPECT_EQ(b->toolTip().toStdString(), c.tooltip);
    }
    // The four looks differ from each other.
    const QString names[] = {"r11.png", "r11_h.png", "1.png", "2.png"};
    // Every name must load an image, and each pair of distinct names must differ when drawn at
    // 16x16.
    for (const QString& a : names) {
        EXPECT_FALSE(SRLiveBarImageNamed(a).isNull()) << a.toStdString();
        for (const QString& b : names) {
            if (a != b) {
                EXPECT_NE(SRLiveBarImageNamed(a).pixmap(16, 16).toImage(),
                          SRLiveBarImageNamed(b).pixmap(16, 16).toImage());
            }
        }
    }
    // Without a window that plays, Record and Talk change nothing of their looks.
    live.recordButton()->click();
    // The record button keeps its idle name after the click, since no window is playing.
    EXPECT_EQ(PlayerController::imageNameOf(live.recordButton()).toStdString(), "r11.png");
}

} // namespace
