// Every text of the windows and sections shows whole at the windows' default sizes with the
// fonts the set-up installs: each label, button, check box, group title, tab, list row, table
// heading, description and hint of an empty field on show has the room its text needs in its
// font (a text cut at an edge, as "eview Images" or "Number Of Channe", fails with the widget
// and the room it lacks).
#include "DEVEvizuv.h"
#include "DevInfoWindowController.h"
#include "DevNameWindowController.h"
#include "DirNameWindowController.h"
#include "ForgetPwdWindowController.h"
#include "LocalImageViewControllerEx.h"
#include "LoginWindowController.h"
#include "ModifyPwdWindowController.h"
#include "PFTabBarView.h"
#include "PrivacyWindowController.h"
#include "RecordWindowController.h"
#include "RegisterWindowController.h"
#include "SR2MainWindowController.h"
#include "SRDeviceConfigViewController.h"
#include "SRDeviceViewController.h"
#include "SRManagerViewController.h"
#include "SearchWindowController.h"
#include "ServerWindowController.h"
#include "SornaAppDelegate.h"
#include "ZelvConfig.h"
#include "qtapp_helper.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTabBar>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Builds the message for one cut text, with the widget's class, its text, the room the text needs
// and the room it has, such as `QLabel "Name" needs 80x16 and has 70x16`.
std::string Describe(const QWidget* w, const QString& text, int needW, int needH, int haveW, int haveH) {
    return std::string(w->metaObject()->className()) + " \"" + text.toStdString() + "\" needs " +
           std::to_string(needW) + "x" + std::to_string(needH) + " and has " + std::to_string(haveW) + "x" +
           std::to_string(haveH);
}

// The first sibling on show stacked above the widget that lies over the text's place in it
// (parent coordinates), if any: the text runs under it.
const QWidget* Covering(const QWidget* w, const QRect& drawn) {
    const QWidget* parent = w->parentWidget();
    // A widget with no parent has no siblings, so nothing can lie over it.
    if (parent == nullptr) {
        return nullptr;
    }
    const QObjectList& siblings = parent->children();
    // Qt keeps a parent's widget children in stacking order, so only the siblings after this one
    // are drawn above it and can hide its text.
    for (qsizetype i = siblings.indexOf(const_cast<QWidget*>(w)) + 1; i < siblings.size(); ++i) {
        const auto* sibling = qobject_cast<const QWidget*>(siblings[i]);
        // Windows parented here are skipped because they don't sit inside the parent's area.
        if (sibling != nullptr && sibling->isVisible() && !sibling->isWindow() &&
            sibling->geometry().intersects(drawn)) {
            return sibling;
        }
    }
    return nullptr;
}

// Where a one-line label draws its text, in its parent's coordinates.
QRect LabelText(const QLabel* l) {
    // Flags of 0 measure the text as one line, at the label's own font.
    const QSize text = QFontMetrics(l->font()).size(0, l->text());
    // contentsRect already leaves out the frame; the label's margin comes off every side too.
    const QRect inside = l->contentsRect().adjusted(l->margin(), l->margin(), -l->margin(), -l->margin());
    // The text box is placed by the label's alignment, then clipped to the label so that only what
    // is drawn inside it counts, then moved into parent coordinates to match the siblings'
    // geometry.
    return QStyle::alignedRect(l->layoutDirection(), l->alignment(), text, inside)
        .intersected(l->rect())
        .translated(l->pos());
}

// The texts on show under the root that do not fit their room.
std::vector<std::string> CutTexts(QWidget* root) {
    std::vector<std::string> out;
    // Blank or whitespace-only texts never fail. A need of 0 in one dimension leaves that
    // dimension unchecked, because the widget's size is never empty here.
    auto check = [&](const QWidget* w, const QString& text, QSize need, QSize have) {
        if (!text.trimmed().isEmpty() && (need.width() > have.width() || need.height() > have.height())) {
            out.push_back(Describe(w, text, need.width(), need.height(), have.width(), have.height()));
        }
    };
    // findChildren searches all descendants, not only direct children.
    QList<QWidget*> all = root->findChildren<QWidget*>();
    // The root goes first, so that a message box or other root with text of its own is checked
    // too.
    all.prepend(root);
    for (QWidget* w : all) {
        // isVisible is false when any ancestor is hidden, so texts in hidden pages and panes are
        // skipped.
        if (!w->isVisible() || w->size().isEmpty()) {
            continue;
        }
        const QFontMetrics fm(w->font());
        // A text under or over a neighbour, or a button lying on another.
        const QWidget* over = nullptr;
        QString text;
        // Word-wrapped labels have no single-line text box, so they are left out of the overlap
        // check.
        if (auto* l = qobject_cast<QLabel*>(w); l != nullptr && !l->wordWrap() && !l->text().isEmpty()) {
            over = Covering(l, LabelText(l));
            text = l->text();
        } else if (auto* b = qobject_cast<QAbstractButton*>(w); b != nullptr && !b->text().isEmpty()) {
            // A button counts as covered when anything above it meets any part of it, not just its
            // text.
            over = Covering(b, b->geometry());
            text = b->text();
        }
        // The overlap is reported apart from the size check, so one widget can add two entries.
        if (over != nullptr) {
            const auto where = [](const QRect& r) {
                return "(" + std::to_string(r.x()) + "," + std::to_string(r.y()) + " " +
                       std::to_string(r.width()) + "x" + std::to_string(r.height()) + ")";
            };
            out.push_back(std::string(w->metaObject()->className()) + " \"" + text.toStdString() + "\" " +
                          where(w->geometry()) + " meets a " + over->metaObject()->className() + " " +
                          where(over->geometry()));
        }
        if (auto* l = qobject_cast<QLabel*>(w)) {
            if (l->wordWrap()) {
                // The height a wrapped label needs at its current width, compared with its height;
                // the width is free.
                check(l, l->text(), QSize(0, l->heightForWidth(l->width())), l->size());
            } else {
                // For a one-line label the minimum size hint is the text's size plus its margins
                // and frame.
                check(l, l->text(), l->minimumSizeHint(), l->size());
            }
        } else if (qobject_cast<QCheckBox*>(w) != nullptr || qobject_cast<QRadioButton*>(w) != nullptr) {
            auto* b = static_cast<QAbstractButton*>(w);
            // The size hint includes the indicator and the gap before the text.
            check(b, b->text(), b->sizeHint(), b->size());
        } else if (auto* b = qobject_cast<QPushButton*>(w)) {
            // An '&' marks the mnemonic and is not drawn, so it is not measured.
            const QString text = QString(b->text()).remove(QLatin1Char('&'));
            // An icon takes its width plus a 4-pixel gap. Example: a 60-pixel text with a 16-pixel
            // icon needs 60 + 20 + 6 = 86.
            const int icon = b->icon().isNull() ? 0 : b->iconSize().width() + 4;
            // The text, an icon beside it and the frame on both sides.
            check(b, text, QSize(fm.horizontalAdvance(text) + icon + 6, fm.height()), b->size());
        } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
            // The title plus 16 pixels of space around it; only the width is checked.
            check(g, g->title(), QSize(fm.horizontalAdvance(g->title()) + 16, 0), g->size());
        } else if (auto* e = qobject_cast<QTextEdit*>(w); e != nullptr && e->isReadOnly()) {
            // A read-only text edit must show its whole document: the layout height, rounded up,
            // against the viewport's height.
            check(e, e->toPlainText(), QSize(0, static_cast<int>(std::ceil(e->document()->size().height()))),
                  e->viewport()->size());
        } else if (auto* bar = qobject_cast<PFTabBarView*>(w); bar != nullptr && bar->tabStyle() != nullptr) {
            // The bar draws its titles itself, in its style's font, in the style's title place.
            for (int i = 0; i < bar->visibleTabCount(); ++i) {
                // Only the tabs left of the overflow button are drawn, so only they are checked.
                const PFTabBarCell cell = bar->cellAt(i);
                const PFAttributedString title = bar->tabStyle()->attributedStringValueForTabCell(cell);
                // The width is measured in the style's font, against the title rectangle the style
                // leaves after the close button.
                check(bar, title.text, QSize(QFontMetrics(title.font).horizontalAdvance(title.text), 0),
                      bar->tabStyle()->titleRectForBounds(cell.frame, cell).size());
            }
        } else if (auto* edit = qobject_cast<QLineEdit*>(w);
                   edit != nullptr && edit->text().isEmpty() && !edit->placeholderText().isEmpty()) {
            // A hint shows in the line edit's text area, 2 in from each side, after room for the
            // font's overhang on the left.
            QStyleOptionFrame option;
            // initFrom copies the edit's state, palette and font into the option, so the style
            // computes the same rectangle it paints.
            option.initFrom(edit);
            // The frame width is set so that the contents rectangle leaves out the frame as it
            // does when the edit is painted.
            option.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
            const QMargins margins = edit->textMargins();
            // The text area: the style's contents rectangle, less the edit's text margins, less 2
            // pixels on each side.
            const QRect area = edit->style()
                                   ->subElementRect(QStyle::SE_LineEditContents, &option, edit)
                                   .marginsRemoved(margins)
                                   .adjusted(2, 0, -2, 0);
            // minLeftBearing is negative when a glyph reaches left of its origin, so that overhang
            // is added to the hint's advance.
            check(edit, edit->placeholderText(),
                  QSize(fm.horizontalAdvance(edit->placeholderText()) + std::max(0, -fm.minLeftBearing()), 0),
                  area.size());
        } else if (auto* t = qobject_cast<QTabBar*>(w)) {
            for (int i = 0; i < t->count(); ++i) {
                const QWidget* close = t->tabButton(i, QTabBar::RightSide);
                // A visible close button takes its width plus a 4-pixel gap from the tab's title
                // room.
                const int closeW = close != nullptr && close->isVisible() ? close->width() + 4 : 0;
                // The title, the close button and 8 pixels of padding, against each tab's own
                // rectangle.
                check(t, t->tabText(i), QSize(fm.horizontalAdvance(t->tabText(i)) + closeW + 8, 0),
                      t->tabRect(i).size());
            }
        } else if (auto* list = qobject_cast<QListWidget*>(w)) {
            for (int i = 0; i < list->count(); ++i) {
                const QString text = list->item(i)->text();
                // List rows are checked in width only, against the viewport, which leaves out the
                // scroll bar and frame.
                check(list, text, QSize(QFontMetrics(list->font()).horizontalAdvance(text) + 8, 0),
                      list->viewport()->size());
            }
        } else if (auto* h = qobject_cast<QHeaderView*>(w)) {
            // The loop condition also stops at once when the header has no model.
            for (int i = 0; h->model() != nullptr && i < h->count(); ++i) {
                if (h->isSectionHidden(i)) {
                    continue;
                }
                const QString text = h->model()->headerData(i, h->orientation()).toString();
                // Each heading is checked against its own section's width.
                check(h, text, QSize(fm.horizontalAdvance(text) + 8, 0),
                      QSize(h->sectionSize(i), h->height()));
            }
        } else if (auto* c = qobject_cast<QComboBox*>(w)) {
            // 24 pixels are added for the drop-down arrow beside the current text.
            check(c, c->currentText(), QSize(fm.horizontalAdvance(c->currentText()) + 24, 0), c->size());
        }
    }
    return out;
}

// Returns "" when nothing is cut, so comparing with "" passes, and a failure prints each entry on
// its own indented line.
std::string Lines(const std::vector<std::string>& cut) {
    std::string out;
    for (const std::string& s : cut) {
        out += "\n  " + s;
    }
    return out;
}

// Five passes of posted events let layouts and deferred resizes after show reach their final
// geometry. It never waits, so timers that are not yet due do not run.
void Settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
}

class TextsTest : public ::testing::Test {
  protected:
    // The suite's FreshHome is static, so it lives until the program ends and is set up before the
    // user is set.
    static void SetUpTestSuite() {
        static apptest::FreshHome clientHome;
        DEVEvizuv::shareClient()->setUser("demo");
    }
    // A modal message box blocks the test inside its own event loop. The timer still fires in that
    // loop, every 20 ms, and closes the box so that the test can go on.
    TextsTest() {
        // Alerts on the way (the client is not signed in) are read, checked like the windows
        // and closed.
        QObject::connect(&alerts_, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                // The box's informative text is kept, and the box's own texts are checked like any
                // window's.
                alertTexts_.push_back(box->informativeText().toStdString());
                for (const std::string& cut : CutTexts(box)) {
                    ADD_FAILURE() << "alert: " << cut;
                }
                // done(0) ends the box's event loop, and the blocked call returns.
                box->done(0);
            }
        });
        alerts_.start(20);
    }
    apptest::FreshHome home_;
    QTimer alerts_;
    std::vector<std::string> alertTexts_;
};

} // namespace

TEST_F(TextsTest, SmallWindowsAndDialogs) {
    SornaAppDelegate delegate;
    LoginWindowController login(&delegate);
    ServerWindowController server(&login);
    RegisterWindowController registration;
    ForgetPwdWindowController forgot;
    PrivacyWindowController privacy;
    ModifyPwdWindowController password;
    DirNameWindowController dirName;
    DevNameWindowController devName;
    // The name dialog is given a camera node, so its form shows with an item in it.
    auto node = std::make_shared<KXSDevNodeItem>();
    node->setNodeType(KXSNodeTypeIpc);
    node->setNodeName("Gate camera");
    devName.setItem(node);
    SearchWindowController search;
    SearchModifyPwdWindowController searchPassword;
    const std::initializer_list<QWidget*> windows = {&login,   &server,        &registration, &forgot,
                                                     &privacy, &password,      &dirName,      &devName,
                                                     &search,  &searchPassword};
    // All the windows are shown first, so a single Settle lays them all out.
    for (QWidget* w : windows) {
        w->show();
    }
    Settle();
    for (QWidget* w : windows) {
        SCOPED_TRACE(w->metaObject()->className());
        EXPECT_EQ(Lines(CutTexts(w)), "");
    }
}

// Brands with and without remote playback (which shows two more control panel buttons).
struct Brand : ZelvObjectConfig {
    explicit Brand(bool backplay) : backplay_(backplay) {}
    bool isSupportBackplay() const override { return backplay_; }
    bool backplay_;
};

TEST_F(TextsTest, ControlPanelsOfBothKindsOfBrand) {
    for (bool backplay : {true, false}) {
        SCOPED_TRACE(backplay);
        Brand brand(backplay);
        // setCurrent returns the config it replaces, which is put back after the loop body's
        // window is destroyed.
        const ZelvObjectConfig* previous = ZelvConfig::setCurrent(&brand);
        {
            // The window is built after the brand is set, so its control panel shows the buttons
            // for that brand.
            SR2MainWindowController window;
            window.show();
            Settle();
            EXPECT_EQ(Lines(CutTexts(&window)), "");
        }
        ZelvConfig::setCurrent(previous);
    }
}

TEST_F(TextsTest, MainWindowsSections) {
    SR2MainWindowController window;
    window.show();
    Settle();
    // Each tag adds a tab to the same window, and the check runs after each one.
    for (int tag : {0, 1, 2, 3, 4, 5}) {
        SCOPED_TRACE(tag);
        window.addNewTabWithTag(tag);
        Settle();
        EXPECT_EQ(Lines(CutTexts(&window)), "");
    }
}

TEST_F(TextsTest, ConfigurationPaneAndTheLocalMediaWindows) {
    SR2MainWindowController window;
    window.show();
    window.addNewTabWithTag(1);
    Settle();
    // Tag 1 makes the manager section current; without it the ASSERT ends the test.
    auto* manager = dynamic_cast<SRManagerViewController*>(window.currentViewController());
    ASSERT_NE(manager, nullptr);
    auto node = std::make_shared<KXSDevNodeItem>();
    node->setNodeId(5);
    node->setNodeType(KXSNodeTypeIpc);
    node->setNodeName("Gate camera");
    // The camera node is given an id, a type and a name before the configuration pane is opened
    // for it.
    manager->onCofigDevice(node);
    Settle();
    EXPECT_EQ(Lines(CutTexts(&window)), "") << "configuration pane";
    auto* pane = qobject_cast<SRDeviceConfigViewController*>(manager->deviceCfgViewController());
    ASSERT_NE(pane, nullptr);
    // The rename pane, the alarm settings and the alarm log (their requests fail unsigned in).
    for (int tag : {11, 12, 13}) {
        SCOPED_TRACE(tag);
        QTest::mouseClick(pane->actionButton(tag), Qt::LeftButton);
        // Waits up to 30 s for the pane's requests to end, so that the alert each one raises is
        // closed by the timer before the check.
        QTest::qWaitFor([&] { return pane->pendingRequests() == 0; }, 30000);
        Settle();
        EXPECT_EQ(Lines(CutTexts(&window)), "");
    }

    // Each local media window is checked once shown, then closed so that it does not stay on show.
    for (QWidget* w : std::initializer_list<QWidget*>{ImageWindowController::showWindow(),
                                                      RecordWindowController::showWindow()}) {
        SCOPED_TRACE(w->metaObject()->className());
        Settle();
        EXPECT_EQ(Lines(CutTexts(w)), "");
        w->close();
    }
}

TEST_F(TextsTest, DeviceFormsAndTheConnectionDialog) {
    SR2MainWindowController window;
    window.show();
    window.addNewTabWithTag(1);
    Settle();
    auto* manager = dynamic_cast<SRManagerViewController*>(window.currentViewController());
    ASSERT_NE(manager, nullptr);
    for (QPushButton* add : {manager->addIPBt(), manager->addP2PBt()}) {
        SCOPED_TRACE(add->text().toStdString());
        QTest::mouseClick(add, Qt::LeftButton);
        Settle();
        EXPECT_EQ(Lines(CutTexts(&window)), "");
        // Both kinds of device.
        SRDeviceViewController* form = manager->deviceViewController();
        ASSERT_NE(form, nullptr);
        // Button 1 is clicked at (6, 8), inside the button, to show the form for the second kind
        // of device.
        QTest::mouseClick(form->devTypeMatrix()->button(1), Qt::LeftButton, {}, QPoint(6, 8));
        Settle();
        EXPECT_EQ(Lines(CutTexts(&window)), "") << "camera lens";
    }
    // Every pair of connection type and device type, four in all, is checked in a new dialog for
    // each connection type.
    for (int connType : {0, 1}) {
        DevInfoWindowController dialog;
        dialog.window()->show();
        QTest::mouseClick(dialog.connType->button(connType), Qt::LeftButton, {}, QPoint(6, 8));
        for (int devType : {0, 1}) {
            QTest::mouseClick(dialog.devType->button(devType), Qt::LeftButton, {}, QPoint(6, 8));
            Settle();
            EXPECT_EQ(Lines(CutTexts(&dialog)), "") << connType << devType;
        }
    }
}
