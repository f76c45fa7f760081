// The common views on real widgets: the palette's geometry and its heads, the buttons and
// sliders that report press and release, the editing keys of text fields, the colour
// views' pixels and the small helpers.
#include "ColorView.h"
#include "KXButton.h"
#include "KXSlider.h"
#include "QBPaletteContainer.h"
#include "QBPaletteSectionView.h"
#include "SRHeadView.h"
#include "SRViewCategories.h"
#include "TQLabel.h"
#include "qtapp_helper.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Collects each section whose head reports a touch, in call order and keeping repeats, so a test
// can check both whether the delegate was called and how often.
struct Recorder : QBPaletteSectionViewDelegate {
    std::vector<QBPaletteSectionView*> touched;
    void didTouchHeadViewWith(QBPaletteSectionView* section) override { touched.push_back(section); }
};

// A container 400 high with two sections, shown.
struct Palette {
    // The palette is 240 wide and 400 high; the expected section heights below are worked out from
    // the 400.
    QBPaletteContainer container{QRect(0, 0, 240, 400)};
    // Each section hosts a fresh empty widget below a head showing the given title.
    QBPaletteSectionView* first = new QBPaletteSectionView(new QWidget, QStringLiteral("Search"));
    QBPaletteSectionView* second = new QBPaletteSectionView(new QWidget, QStringLiteral("Result"));
    Palette() {
        // The order given here is the index order used by frameForSectionAtIndex: 0 is the first,
        // 1 the second.
        container.setSectionViews({first, second});
        container.show();
        // Waiting for exposure makes later layout checks, grabs and synthetic clicks act on a
        // shown window.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&container));
    }
};

} // namespace

// Each row sets both states and checks the computed frames, the applied geometries and the content
// bounds.
TEST(PaletteTest, SectionFramesAtHeight400) {
    Palette p;
    struct Case {
        uint64_t first, second;
        QRect firstFrame, secondFrame;
    };
    // States are held as uint64_t because setState takes them in that form here.
    const uint64_t open = QBPaletteSectionView::kExpanded;
    const uint64_t shut = QBPaletteSectionView::kCollapsed;
    // Expanded: 400 - 32 x 2 - 34 = 302; a collapsed section is 34 and overlaps its
    // follower by one.
    const Case cases[] = {
        {open, shut, QRect(0, 0, 240, 302), QRect(0, 302, 240, 34)},
        {shut, open, QRect(0, 0, 240, 34), QRect(0, 33, 240, 302)},
        {shut, shut, QRect(0, 0, 240, 34), QRect(0, 33, 240, 34)},
    };
    // Rows are not independent of order: each reuses the same palette, but both states are set
    // anew before every layout.
    for (const Case& c : cases) {
        p.first->setState(c.first);
        p.second->setState(c.second);
        // Laying out without animation makes the geometry final at once, so it can be read
        // straight after the call.
        p.container.layoutSubviewsAnimated(false);
        EXPECT_EQ(p.container.frameForSectionAtIndex(0), c.firstFrame);
        EXPECT_EQ(p.container.frameForSectionAtIndex(1), c.secondFrame);
        EXPECT_EQ(p.first->geometry(), c.firstFrame);
        EXPECT_EQ(p.second->geometry(), c.secondFrame);
        // The content height is one past the second frame's bottom: open/shut gives 302 + 34 - 1 +
        // 1 = 336, shut/open 33 + 302 = 335, and shut/shut 33 + 34 = 67.
        EXPECT_EQ(p.container.boundsForContent(), QRect(0, 0, 240, c.secondFrame.bottom() + 1));
    }
    // The hosted view fills the section below its head.
    EXPECT_EQ(p.first->contentView()->geometry(), QRect(0, 32, 240, 2));
}

// Collapsing the second first makes the first the expanded head and the second the collapsed one.
TEST(PaletteTest, OnlyTheHeadOfACollapsedSectionActs) {
    Palette p;
    Recorder recorder;
    p.first->setDelegate(&recorder);
    p.second->setDelegate(&recorder);
    p.container.collapseSectionView(p.second);
    p.container.layoutSubviewsAnimated(false);

    // The expanded head: nothing changes, nobody hears.
    QTest::mouseClick(p.first->headView()->button(), Qt::LeftButton);
    // The expanded head's click neither calls the delegate nor changes any state.
    EXPECT_TRUE(recorder.touched.empty());
    EXPECT_EQ(p.first->state(), QBPaletteSectionView::kExpanded);
    EXPECT_EQ(p.second->state(), QBPaletteSectionView::kCollapsed);

    // The collapsed head expands its section (animated) and tells the delegate once.
    QTest::mouseClick(p.second->headView()->button(), Qt::LeftButton);
    // ASSERT here because the next line indexes the first recorded touch.
    ASSERT_EQ(recorder.touched.size(), 1u);
    EXPECT_EQ(recorder.touched[0], p.second);
    EXPECT_EQ(p.second->state(), QBPaletteSectionView::kExpanded);
    // With both open each takes 302: the second starts below the first.
    QTRY_COMPARE(p.second->geometry(), QRect(0, 302, 240, 302));
    // With the first expanded, toggling it would give collapsed; the call only reports that state.
    EXPECT_EQ(p.container.toggleStateFor(p.first), QBPaletteSectionView::kCollapsed);
}

TEST(PaletteTest, HeadViewTitleAndFill) {
    // The head is built at its standard height, which the next line pins to 32.
    SRHeadView head(QRect(0, 0, 200, SRHeadView::headViewHeight()), nullptr);
    EXPECT_EQ(SRHeadView::headViewHeight(), 32);
    EXPECT_EQ(head.title(), QString());
    head.setTitle(QStringLiteral("Record Search"));
    // The text field is inset 15 from the left and 5 from the top: 200 - 15 = 185 wide, 32 - 5 - 5
    // = 22 high.
    EXPECT_EQ(head.textField()->geometry(), QRect(15, 5, 185, 22));
    // The button covers the whole head, so a click anywhere on it reaches the button.
    EXPECT_EQ(head.button()->geometry(), head.rect());
    const QImage image = apptest::Grab(&head);
    // Pixel (3, 3) lies left of and above the text field, so it shows the head's own fill.
    EXPECT_EQ(image.pixelColor(3, 3), QColor(181, 181, 181));
}

TEST(TouchButtonTest, ReleaseOutsideStillSendsTouchUp) {
    QWidget window;
    window.resize(300, 200);
    // The button is a child of the window and is placed at 10,10 with size 80x30.
    auto* button = new KXButton(QStringLiteral("Up"), &window);
    button->setGeometry(10, 10, 80, 30);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    std::vector<std::string> events;
    // Each action records "?" if it is handed a different button than the one pressed.
    button->setTouchDownAction([&](KXButton* b) { events.push_back(b == button ? "down" : "?"); });
    button->setTouchUpAction([&](KXButton* b) { events.push_back(b == button ? "up" : "?"); });
    int clicks = 0;
    // Clicks are counted apart from touch events to show that touch-up and clicked differ.
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });

    // Press on the button, leave it with the mouse held, release outside.
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(40, 15));
    EXPECT_EQ(events, std::vector<std::string>({"down"}));
    // Window point (250, 150) is outside the button's area of 10 to 90 by 10 to 40.
    QTest::mouseMove(&window, QPoint(250, 150));
    // The release point is in button coordinates and lies outside it, so Qt emits no clicked
    // signal.
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(240, 140));
    EXPECT_EQ(events, std::vector<std::string>({"down", "up"}));
    // The touch-up was still sent, but the release outside gave no click.
    EXPECT_EQ(clicks, 0);

    // A click inside: both, and the click.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(40, 15));
    EXPECT_EQ(events, std::vector<std::string>({"down", "up", "down", "up"}));
    EXPECT_EQ(clicks, 1);

    // Without a touch-up action only the touch-down is sent.
    button->setTouchUpAction(nullptr);
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(40, 15));
    EXPECT_EQ(events, std::vector<std::string>({"down", "up", "down", "up", "down"}));
}

TEST(TouchButtonTest, SliderReportsAroundTheDrag) {
    KXSlider slider(Qt::Horizontal);
    // A 0 to 100 range over 200 pixels lets a drag from x 5 to x 195 move the value well away from
    // 0.
    slider.setRange(0, 100);
    slider.resize(200, 24);
    slider.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&slider));
    std::vector<std::string> events;
    slider.setTouchDownAction([&](KXSlider*) { events.push_back("down"); });
    // The touch-up records the value it sees, which shows whether it runs before or after the drag
    // is applied.
    slider.setTouchUpAction([&](KXSlider*) { events.push_back("up:" + std::to_string(slider.value())); });
    QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(5, 12));
    QTest::mouseMove(&slider, QPoint(195, 12));
    QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(195, 12));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], "down");
    // An "up:0" would mean the touch-up ran before the slider took the drag's value.
    EXPECT_NE(events[1], "up:0"); // the touch-up comes after the drag moved the value
}

// Ctrl with exactly x, c, v or a edits; any other modifier added leaves the key to the field.
TEST(TextFieldKeysTest, CtrlAloneEditsAndCtrlShiftDoesNot) {
    // The window's own shortcut checks that Ctrl-C goes to the field and not to the window.
    QWidget window;
    // A window shortcut on Ctrl-C must not take the key from the field.
    auto* stolen = new QAction(&window);
    stolen->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    int stolenCount = 0;
    QObject::connect(stolen, &QAction::triggered, [&] { ++stolenCount; });
    // Adding the action to the window makes its shortcut live while any of its children has focus.
    window.addAction(stolen);
    auto* field = new QLineEdit(&window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Focus puts the key clicks below on the field.
    field->setFocus();
    QClipboard* clipboard = QApplication::clipboard();

    struct Case {
        Qt::KeyboardModifiers mods;
        Qt::Key key;
        const char* clipboardAfter;
        const char* textAfter;
    };
    // Each row gives the clipboard and the text after one key; "before" means the clipboard was
    // left alone.
    const Case cases[] = {
        {Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_C, "before", "hello world"},
        {Qt::ControlModifier, Qt::Key_C, "world", "hello world"},
        {Qt::ControlModifier, Qt::Key_X, "world", "hello "},
        {Qt::ControlModifier, Qt::Key_V, "before", "hello before"},
    };
    // Every row resets the text, the selection and the clipboard, so rows do not depend on each
    // other.
    for (const Case& c : cases) {
        field->setText(QStringLiteral("hello world"));
        // Start 6, length 5: the selection covers the last five characters of "hello world".
        field->setSelection(6, 5); // "world"
        clipboard->setText(QStringLiteral("before"));
        QTest::keyClick(field, c.key, c.mods);
        // The modifiers and key are streamed so a failure names its row.
        EXPECT_EQ(clipboard->text().toStdString(), c.clipboardAfter) << int(c.mods) << " " << c.key;
        EXPECT_EQ(field->text().toStdString(), c.textAfter) << int(c.mods) << " " << c.key;
    }
    field->setText(QStringLiteral("select me"));
    field->deselect();
    // Ctrl-A with nothing selected is expected to select the whole text.
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(field->selectedText(), QStringLiteral("select me"));
    // The window action never fired, not even on the Ctrl-C row.
    EXPECT_EQ(stolenCount, 0);

    // A read-only field copies but is not cut.
    field->setReadOnly(true);
    field->setText(QStringLiteral("fixed"));
    field->selectAll();
    clipboard->setText(QStringLiteral("before"));
    // Ctrl-X on a read-only field is expected to leave its text as it was.
    QTest::keyClick(field, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(field->text(), QStringLiteral("fixed"));
}

TEST(ColorViewTest, EachViewFillsWithItsGrey) {
    struct Case {
        const char* name;
        // Each view is held as a QWidget so views of different types fit in one array of rows.
        std::unique_ptr<QWidget> view;
        QColor fill;
    };
    Case cases[] = {
        {"ColorView", std::make_unique<ColorView>(), QColor(52, 52, 52)},
        {"BaseView", std::make_unique<BaseView>(), QColor(52, 52, 52)},
        {"ColorWhiteView", std::make_unique<ColorWhiteView>(), QColor(255, 255, 255)},
        {"SRSliderView", std::make_unique<SRSliderView>(), QColor(201, 201, 201)},
        {"ColorGrayView", std::make_unique<ColorGrayView>(), QColor(237, 237, 237)},
        {"ColorBorldView", std::make_unique<ColorBorldView>(), QColor(222, 222, 222)},
        {"HeadBackgroundView", std::make_unique<HeadBackgroundView>(), QColor(123, 123, 123)},
    };
    for (Case& c : cases) {
        // At 160x40, pixel (150, 35) lies near the lower right corner, away from any label a view
        // may draw.
        c.view->resize(160, 40);
        const QImage image = apptest::Grab(c.view.get());
        // The view's name is streamed so a failure names its row.
        EXPECT_EQ(image.pixelColor(150, 35), c.fill) << c.name;
    }
    // HeadBackgroundView's title label is checked apart from its fill: text, place and a pixel
    // size of 16.
    HeadBackgroundView head;
    EXPECT_EQ(head.title()->text(), QStringLiteral("PTZ Control"));
    EXPECT_EQ(head.title()->geometry(), QRect(10, 5, 131, 20));
    EXPECT_EQ(head.title()->font().pixelSize(), 16);
}

TEST(HelpersTest, LabelColourFolderAndColourRef) {
    TQLabel label(QStringLiteral("<b>bold?</b>"));
    // Plain text format makes the markup appear as written instead of being drawn as bold.
    EXPECT_EQ(label.textFormat(), Qt::PlainText);
    EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(Qt::black));

    QPushButton button(QStringLiteral("Go"));
    // setButtonColor is checked through the ButtonText role of the button's palette.
    setButtonColor(&button, QColor(10, 200, 30));
    EXPECT_EQ(button.palette().color(QPalette::ButtonText), QColor(10, 200, 30));

    tbxtest::TempDir dir;
    const QString base = QString::fromStdString(dir.path());
    // The test expects a last part with an extension to be dropped as a file name, leaving
    // a/b/clip as the folder made.
    createFolder(base + QStringLiteral("/a/b/clip.mp4"));
    EXPECT_TRUE(QFileInfo(base + QStringLiteral("/a/b/clip")).isDir());
    // A path without an extension is expected to become a folder as a whole.
    createFolder(base + QStringLiteral("/plain"));
    EXPECT_TRUE(QFileInfo(base + QStringLiteral("/plain")).isDir());

    EXPECT_EQ(ColorRef::getColorFromRed(221, 28, 41, 255), QColor(221, 28, 41, 255));
    // Each component is clamped into 0 to 255: 300 becomes 255 and -5 becomes 0, while alpha 128
    // passes through.
    EXPECT_EQ(ColorRef::getColorFromRed(300, -5, 0, 128), QColor(255, 0, 0, 128));
}

// The interface's CJK face and the Chinese texts (the logs section's title) are served by
// an installed font, not drawn as empty boxes.
TEST(FontsTest, CjkFaceHoldsTheChineseTitles) {
    // QFontInfo reports the family actually matched, so the requested face must resolve to the
    // installed one.
    const QFont face(QStringLiteral("Heiti SC Light"));
    EXPECT_EQ(QFontInfo(face).family(), QStringLiteral("WenQuanYi Micro Hei"));
    const QFontMetrics metrics(face);
    // inFont checks that the matched face has a glyph for each character of the title.
    for (const QChar c : QStringLiteral("日志记录")) {
        // The code point is streamed so a failure names the missing character.
        EXPECT_TRUE(metrics.inFont(c)) << static_cast<int>(c.unicode());
    }
}
