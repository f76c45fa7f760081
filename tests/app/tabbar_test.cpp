// The tab bar view with the application's style: what the style answers, its pixels, the
// archive, closing, reordering inside the bar and the overflow.
#include "PFCoder.h"
#include "PFTabBarView.h"
#include "RNTabBarItem.h"
#include "RNTabBarStyle.h"
#include "qtapp_helper.h"

#include <QMenu>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Delegate : PFTabBarViewDelegate {
    std::vector<std::string> log;
    void tabViewDidSelectTabViewItem(PFTabBarView*, RNTabBarItem* item) override {
        log.push_back("select " + item->title().toStdString());
    }
    void tabViewWillCloseTabViewItem(PFTabBarView*, RNTabBarItem* item) override {
        log.push_back("will " + item->title().toStdString());
    }
    void tabViewDidCloseTabViewItem(PFTabBarView*, RNTabBarItem* item) override {
        log.push_back("did " + item->title().toStdString());
    }
    void tabViewCloseWindowForLastTabViewItem(PFTabBarView*, RNTabBarItem*) override {
        log.push_back("last");
    }
    QString toolTipForTabViewItem(PFTabBarView*, RNTabBarItem* item) override { return item->title(); }
};

RNTabBarItem* Item(const char* title, bool closable = true) {
    auto* item = new RNTabBarItem;
    item->setTitle(QString::fromUtf8(title));
    item->setHasCloseButton(closable);
    return item;
}

// A bar as the main window sets it up, shown at the given width.
struct Bar {
    Delegate delegate;
    PFTabBarView bar;
    explicit Bar(int width, std::vector<const char*> titles) {
        bar.setDelegate(&delegate);
        bar.setCellOptimumWidth(200);
        bar.setCellMinWidth(200);
        bar.setCellMaxWidth(240);
        for (const char* title : titles) {
            bar.addTabWithItem(Item(title));
        }
        bar.resize(width, PFTabBarView::kBarHeight);
        bar.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&bar));
        delegate.log.clear();
    }
    std::vector<std::string> titles() const {
        std::vector<std::string> out;
        for (int i = 0; i < bar.count(); ++i) {
            out.push_back(bar.itemAt(i)->title().toStdString());
        }
        return out;
    }
};

PFTabBarCell Cell(const char* title, bool close) {
    PFTabBarCell cell;
    cell.title = QString::fromUtf8(title);
    cell.hasCloseButton = close;
    return cell;
}

} // namespace

TEST(TabStyleTest, AnswersOfTheStyle) {
    const RNTabBarStyle style;
    EXPECT_EQ(style.name(), QStringLiteral("RNTabBar"));
    PFTabBarView bar;
    EXPECT_EQ(bar.tabStyle()->name(), QStringLiteral("RNTabBar"));
    EXPECT_EQ(style.leftMarginForTabBarView(&bar), 0);
    EXPECT_EQ(style.rightMarginForTabBarView(&bar), 0);
    EXPECT_EQ(style.topMarginForTabBarView(&bar), 0);
    EXPECT_FALSE(bar.setStyleNamed(QStringLiteral("NoSuchStyle")));

    // Six close images, one per type; none for another type.
    const PFTabBarCell cell = Cell("Live Play", true);
    std::vector<QImage> images;
    for (int type = 0; type <= 5; ++type) {
        images.push_back(style.closeButtonImageOfType(type, cell));
        EXPECT_FALSE(images.back().isNull()) << type;
    }
    EXPECT_EQ(images[0], style.aquaCloseButton);
    EXPECT_EQ(images[4], style.aquaCloseDirtyButtonOver);
    EXPECT_NE(images[0], images[1]);
    EXPECT_NE(images[0], images[3]);
    EXPECT_TRUE(style.closeButtonImageOfType(6, cell).isNull());
    EXPECT_TRUE(style.closeButtonImageOfType(-1, cell).isNull());

    const PFAttributedString selected = style.attributedStringValueForTabCell([] {
        PFTabBarCell c;
        c.title = QStringLiteral("Live Play");
        c.state = 1;
        return c;
    }());
    EXPECT_TRUE(selected.font.bold());
    EXPECT_EQ(selected.font.pixelSize(), 16);
    EXPECT_EQ(selected.color, QColor::fromRgbF(1, 1, 1, 0.8f));
    EXPECT_EQ(selected.shadowColor.alphaF(), QColor::fromRgbF(1, 1, 1, 0.8f).alphaF());
    EXPECT_EQ(style.attributedStringValueForTabCell(cell).shadowColor.alphaF(),
              QColor::fromRgbF(1, 1, 1, 0.5f).alphaF());
}

TEST(TabStyleTest, TitleAndCloseButtonRectangles) {
    const RNTabBarStyle style;
    const QRect bounds(200, 0, 200, 22);
    const QRect drawing = Cell("x", true).drawingRectForBounds(bounds);

    // The close button at the right end of the drawing rectangle, centred in its height.
    const QRect close = style.closeButtonRectForBounds(bounds, Cell("Device Manager", true));
    const QSize image = style.aquaCloseButton.size();
    EXPECT_EQ(close, QRect(drawing.right() + 1 - image.width(), (22 - image.height() + 1) / 2, image.width(),
                           image.height()));

    // The title takes the drawing width less the close button's.
    const QRect withClose = style.titleRectForBounds(bounds, Cell("Device Manager", true));
    EXPECT_EQ(withClose.x(), drawing.x());
    EXPECT_EQ(withClose.width(), drawing.width() - close.width());
    // Without a close button the whole width is the title's.
    EXPECT_TRUE(style.closeButtonRectForBounds(bounds, Cell("Control Panel", false)).isNull());
    EXPECT_EQ(style.titleRectForBounds(bounds, Cell("Control Panel", false)).width(), drawing.width());
    // An empty title has the zero rectangle.
    EXPECT_EQ(style.titleRectForBounds(bounds, Cell("", true)), QRect());
    // A cell lower than the image: the image is scaled down to fit.
    const QRect low = style.closeButtonRectForBounds(QRect(0, 0, 100, 7), Cell("x", true));
    EXPECT_EQ(low.height(), 7);
    EXPECT_EQ(low.y(), 0);
}

TEST(TabStyleTest, ArchivedOnlyByAKeyedCoder) {
    const RNTabBarStyle style;
    PFArchiver plain;
    style.encodeWithCoder(plain);
    EXPECT_TRUE(plain.data().isEmpty());
    const RNTabBarStyle fromPlain(plain);
    EXPECT_TRUE(fromPlain.aquaTabBg.isNull());

    PFKeyedArchiver keyed;
    style.encodeWithCoder(keyed);
    const PFKeyedArchiver reread(keyed.data());
    const RNTabBarStyle copy(reread);
    // Stored as PNG: the same pixels come back, in a format of the reader's choice.
    const auto same = [](const QImage& a, const QImage& b) {
        return !a.isNull() &&
               a.convertToFormat(QImage::Format_ARGB32) == b.convertToFormat(QImage::Format_ARGB32);
    };
    EXPECT_TRUE(same(copy.aquaTabBg, style.aquaTabBg));
    EXPECT_TRUE(same(copy.aquaDivider, style.aquaDivider));
    EXPECT_TRUE(same(copy.aquaCloseDirtyButtonOver, style.aquaCloseDirtyButtonOver));
    EXPECT_TRUE(
        same(reread.decodeImageForKey(QStringLiteral("aquaTabBgDownNonKey")), style.aquaTabBgDownNonKey));
}

// Three tabs, the middle one selected: a flat red block; the others on the bar's
// background with a divider at their right end.
TEST(TabBarPixelsTest, SelectedTabIsOneRedBlock) {
    Bar b(700, {"Control Panel", "Live Play", "Device Manager"});
    b.bar.setCurrentIndex(1);
    const QImage image = apptest::Grab(&b.bar);
    const QRect middle = b.bar.cellFrameAt(1);
    const QColor red(221, 28, 41);
    for (const QPoint& p : {middle.topLeft() + QPoint(1, 1), middle.bottomLeft() + QPoint(1, -1),
                            middle.topRight() + QPoint(-1, 1), middle.bottomRight() - QPoint(1, 1),
                            QPoint(middle.x() + 4, middle.center().y())}) {
        EXPECT_EQ(image.pixelColor(p), red) << p.x() << "," << p.y();
    }
    const RNTabBarStyle style;
    for (int tab : {0, 2}) {
        const QRect frame = b.bar.cellFrameAt(tab);
        const int y = frame.center().y();
        EXPECT_EQ(image.pixelColor(frame.right(), y), style.aquaDivider.pixelColor(0, y)) << tab;
        EXPECT_EQ(image.pixelColor(frame.x() + 2, y), style.aquaTabBg.pixelColor(0, y)) << tab;
    }
}

TEST(TabBarTest, CloseButtonClosesAndTheLastTabAsksForTheWindow) {
    Bar b(700, {"Control Panel", "Live Play"});
    EXPECT_EQ(b.bar.tabToolTip(1), QStringLiteral("Live Play"));
    const QRect close = b.bar.tabStyle()->closeButtonRectForBounds(b.bar.cellFrameAt(1), b.bar.cellAt(1));
    ASSERT_FALSE(close.isNull());
    // Pressed on the close button and released outside it: nothing.
    QTest::mousePress(&b.bar, Qt::LeftButton, {}, close.center());
    QTest::mouseRelease(&b.bar, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(b.bar.count(), 2);
    QTest::mouseClick(&b.bar, Qt::LeftButton, {}, close.center());
    EXPECT_EQ(b.titles(), std::vector<std::string>({"Control Panel"}));
    EXPECT_EQ(b.delegate.log, std::vector<std::string>({"will Live Play", "did Live Play"}));
    b.delegate.log.clear();
    b.bar.closeTabAtIndex(0);
    EXPECT_EQ(b.delegate.log, std::vector<std::string>({"will Control Panel", "did Control Panel", "last"}));
}

TEST(TabBarTest, ClosingATabBeforeTheSelectedOneSelectsNothingNew) {
    Bar b(900, {"Control Panel", "Live Play", "System Configuration"});
    b.bar.setCurrentIndex(2);
    b.delegate.log.clear();
    b.bar.closeTabAtIndex(0);
    EXPECT_EQ(b.delegate.log, std::vector<std::string>({"will Control Panel", "did Control Panel"}));
    EXPECT_EQ(b.bar.itemAt(b.bar.currentIndex())->title(), QStringLiteral("System Configuration"));
}

TEST(TabBarTest, DraggingReordersInsideTheBar) {
    Bar b(900, {"A", "B", "C"});
    b.bar.setCurrentIndex(0);
    b.delegate.log.clear();
    const QPoint start = b.bar.cellFrameAt(0).center();
    QTest::mousePress(&b.bar, Qt::LeftButton, {}, start);
    // Through the second tab to the third, then past the bar's end.
    for (const QPoint& to : {b.bar.cellFrameAt(1).center(), b.bar.cellFrameAt(2).center(), QPoint(880, 10)}) {
        QMouseEvent move(QEvent::MouseMove, to, b.bar.mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(&b.bar, &move);
    }
    QTest::mouseRelease(&b.bar, Qt::LeftButton, {}, QPoint(880, 10));
    EXPECT_EQ(b.titles(), std::vector<std::string>({"B", "C", "A"}));
    EXPECT_EQ(b.bar.currentIndex(), 2);
    EXPECT_TRUE(b.delegate.log.empty()); // the same tab stays selected
}

TEST(TabBarTest, TabsThatDoNotFitGoBehindTheOverflowButton) {
    Bar b(500, {"One", "Two", "Three", "Four"});
    // 500 less the 22 of the overflow button holds two tabs of 200.
    EXPECT_TRUE(b.bar.isOverflowing());
    EXPECT_EQ(b.bar.visibleTabCount(), 2);
    EXPECT_EQ(b.bar.overflowButtonFrame(), QRect(478, 0, 22, 22));
    EXPECT_LE(b.bar.minimumSizeHint().width(), 500); // the tabs never widen the window

    // The menu lists the hidden tabs; choosing one brings it into view, selected.
    std::vector<std::string> listed;
    QObject::connect(&b.bar, &PFTabBarView::overflowMenuAboutToShow, [&](QMenu* menu) {
        for (QAction* action : menu->actions()) {
            listed.push_back(action->text().toStdString());
        }
        QTimer::singleShot(0, menu, [menu] {
            menu->actions().last()->trigger();
            menu->close();
        });
    });
    QTest::mouseClick(&b.bar, Qt::LeftButton, {}, b.bar.overflowButtonFrame().center());
    EXPECT_EQ(listed, std::vector<std::string>({"Three", "Four"}));
    EXPECT_EQ(b.bar.currentIndex(), 1);
    EXPECT_EQ(b.titles(), std::vector<std::string>({"One", "Four", "Two", "Three"}));
    EXPECT_EQ(b.delegate.log, std::vector<std::string>({"select Four"}));

    // A new selected tab at the end is moved into view as well.
    b.bar.setCurrentIndex(b.bar.addTabWithItem(Item("Five")));
    EXPECT_EQ(b.bar.itemAt(b.bar.currentIndex())->title(), QStringLiteral("Five"));
    EXPECT_LT(b.bar.currentIndex(), b.bar.visibleTabCount());

    // Wide enough again: no overflow button.
    b.bar.resize(1100, PFTabBarView::kBarHeight);
    EXPECT_FALSE(b.bar.isOverflowing());
    EXPECT_TRUE(b.bar.overflowButtonFrame().isNull());
}
