// The main window on real widgets: the control panel, tabs and sections, closing tabs,
// the brand's playback switch, the selected tab's pixels; the application delegate's
// start-up and search windows; the alerts from other threads.
#include "BaseViewController.h"
#include "DEVEvizuv.h"
#include "PFDispatch.h"
#include "PFNotificationCenter.h"
#include "RNTabBarItem.h"
#include "SR2MainWindowController.h"
#include "SRAlert.h"
#include "SRBaseViewController.h"
#include "SRLiveViewController.h"
#include "SRRecordViewController.h"
#include "SRServerInfo.h"
#include "SRViewControllerFactory.h"
#include "LoginWindowController.h"
#include "SearchWindowController.h"
#include "SornaAppDelegate.h"
#include "ZelvConfig.h"
#include "qtapp_helper.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Brands that do and do not offer remote playback. Their server is on loopback: the
// application's start starts the client core on it.
struct Brand : ZelvObjectConfig {
    // Stores the one setting that differs between the two brands; every other brand value comes
    // from ZelvObjectConfig.
    explicit Brand(bool backplay) : backplay_(backplay) {}
    // The loopback address is also what StartUpSetsTheClientFromTheSettings expects once no server
    // address is stored.
    std::string serverAddress() const override { return "127.0.0.1"; }
    bool isSupportBackplay() const override { return backplay_; }
    bool backplay_;
};

// Each test runs with withPlayback_ as the current brand, and TearDown puts back whatever brand
// was current before. A test that swaps brands must restore withPlayback_ before its own brand
// object goes out of scope.
class MainWindowTest : public ::testing::Test {
  protected:
    // Runs once for the whole suite. The static FreshHome lives until the program ends, so later
    // tests' own homes never move the shared client's folder. The user "demo" is what
    // ControlPanelPage expects in "Welcome,demo".
    static void SetUpTestSuite() {
        // The shared client's file folder is fixed when it is first made: a private one,
        // removed at exit.
        static apptest::FreshHome clientHome;
        DEVEvizuv::shareClient()->setUser("demo");
    }
    // setCurrent returns the brand it replaces, and TearDown passes it back.
    void SetUp() override { previousBrand_ = ZelvConfig::setCurrent(&withPlayback_); }
    // The brand is restored first, so no later code sees a pointer to this fixture's member after
    // the fixture is gone.
    void TearDown() override {
        ZelvConfig::setCurrent(previousBrand_);
        // Search windows opened through the delegate are top-level widgets and outlive the test
        // body. Deleting them here keeps the next test's count of search windows at zero.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<SearchWindowController*>(w) != nullptr) {
                delete w;
            }
        }
    }

    // Clicks the tab at the index, in the middle of its title.
    static void clickTab(SR2MainWindowController& window, int index) {
        // The click lands 30 px left of the cell's centre, in tab bar coordinates.
        QTest::mouseClick(window.tabBar(), Qt::LeftButton, {},
                          window.tabBar()->cellFrameAt(index).center() - QPoint(30, 0));
    }
    // Gives an empty string when no section is shown, as on the control panel tab, so a comparison
    // fails readably instead of dereferencing null.
    static QString sectionClass(SR2MainWindowController& window) {
        SRBaseViewController* c = window.currentViewController();
        return c != nullptr ? QString::fromLatin1(c->metaObject()->className()) : QString();
    }

    // A per-test home, apart from the suite-wide one that the shared client keeps.
    apptest::FreshHome home_;
    Brand withPlayback_{true};
    const ZelvObjectConfig* previousBrand_ = nullptr;
};

} // namespace

// A fresh window has only the control panel tab: tag -1, no close button, no section, and its page
// of buttons showing.
TEST_F(MainWindowTest, ControlPanelPage) {
    SR2MainWindowController window;
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Tessmarn"));
    EXPECT_EQ(window.userName()->text(), QStringLiteral("Welcome,demo"));
    ASSERT_EQ(window.tabBar()->count(), 1);
    RNTabBarItem* panel = window.tabBar()->itemAt(0);
    EXPECT_EQ(panel->title(), QStringLiteral("Control Panel"));
    EXPECT_EQ(panel->tag(), -1);
    EXPECT_FALSE(panel->hasCloseButton());
    EXPECT_EQ(window.currentViewController(), nullptr);
    EXPECT_FALSE(window.mainLayoutView()->isHidden());

    struct Case {
        QPushButton* button;
        int tag;
        const char* title;
        const char* description;
    };
    // The tags are not in button order. User Management carries 5 and System Configuration carries
    // 4, while no button carries 3. Tag 3 is reached only through addNewTabWithTag in
    // EverySectionByTag.
    const Case cases[] = {
        {window._realPlay, 0, "Live Play",
         "Display the live video of network cameras and the functions that go with it"},
        {window._deviceManagerBt, 1, "Device Manager",
         "Manage devices in groups: add, delete, modify and configure devices"},
        {window._remotePlaybackbt, 2, "Remote Playback",
         "Search and play the record files of a specified device, with other functions related to playback"},
        {window._logBt, 5, "User Management", "Add, delete and modify the users of the client"},
        {window._systermConfigeBt, 4, "System Configuration", "Set the common parameters of the client"},
    };
    // Every button lays out its title and description the same way. The title sits at y 20, 25 px
    // high, and the read-only description starts at y 48, 96 px high, both 205 px wide at x 127.
    for (const Case& c : cases) {
        auto* button = qobject_cast<SRControlPanelButton*>(c.button);
        // The title is streamed so that a failure names the button.
        ASSERT_NE(button, nullptr) << c.title;
        EXPECT_EQ(button->tag(), c.tag);
        EXPECT_EQ(button->titleField->text(), QString::fromUtf8(c.title));
        EXPECT_EQ(button->titleField->geometry(), QRect(127, 20, 205, 25));
        EXPECT_EQ(button->titleField->font().pixelSize(), 17);
        auto* description = qobject_cast<QTextEdit*>(button->descriptionView);
        ASSERT_NE(description, nullptr);
        EXPECT_EQ(description->toPlainText(), QString::fromUtf8(c.description));
        EXPECT_TRUE(description->isReadOnly());
        EXPECT_EQ(description->geometry(), QRect(127, 48, 205, 96));
        EXPECT_EQ(description->font().pixelSize(), 13);
    }
}

TEST_F(MainWindowTest, BrandWithoutPlaybackHidesTwoButtons) {
    // A new window is made for each value, because the brand is read while the window is being
    // built.
    for (bool backplay : {true, false}) {
        Brand brand(backplay);
        ZelvConfig::setCurrent(&brand);
        SR2MainWindowController window;
        // isVisible is false on children of a window that was never shown, so the window is shown
        // and exposed before the check.
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        EXPECT_EQ(window._remotePlaybackbt->isVisible(), backplay);
        EXPECT_EQ(window._logBt->isVisible(), backplay);
        EXPECT_TRUE(window._realPlay->isVisible());
        EXPECT_TRUE(window._deviceManagerBt->isVisible());
        EXPECT_TRUE(window._systermConfigeBt->isVisible());
        // Switched back inside the loop, before the local brand is destroyed at the end of the
        // iteration.
        ZelvConfig::setCurrent(&withPlayback_);
    }
}

TEST_F(MainWindowTest, OneButtonTwiceGivesTwoTabsAndSwitchingMakesTheSectionAnew) {
    SR2MainWindowController window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The first click opens a tab and shows its section as a child of mainView, filling mainView's
    // rect, while the page of buttons is hidden.
    QTest::mouseClick(window._realPlay, Qt::LeftButton);
    QPointer<SRBaseViewController> first = window.currentViewController();
    ASSERT_TRUE(first);
    EXPECT_EQ(sectionClass(window), QStringLiteral("SRLiveViewController"));
    EXPECT_TRUE(window.mainLayoutView()->isHidden());
    EXPECT_EQ(first->parentWidget(), window.mainView());
    EXPECT_EQ(first->geometry(), window.mainView()->rect());

    // Going back to the control panel deletes the live section. The second click then adds tab 2,
    // giving the panel plus two Live Play tabs, 3 in all.
    clickTab(window, 0);
    QTest::mouseClick(window._realPlay, Qt::LeftButton);
    ASSERT_EQ(window.tabBar()->count(), 3);
    EXPECT_EQ(window.tabBar()->itemAt(1)->title(), QStringLiteral("Live Play"));
    EXPECT_EQ(window.tabBar()->itemAt(2)->title(), QStringLiteral("Live Play"));
    EXPECT_EQ(window.tabBar()->currentIndex(), 2);
    EXPECT_TRUE(first.isNull()); // the control panel released it
    QPointer<SRBaseViewController> second = window.currentViewController();
    ASSERT_TRUE(second);

    // Back to the first live tab: a fresh controller, the other one gone.
    clickTab(window, 1);
    // Only one section exists at a time. Selecting a tab deletes the shown section and builds a
    // new one for the selected tab.
    EXPECT_TRUE(second.isNull());
    EXPECT_EQ(sectionClass(window), QStringLiteral("SRLiveViewController"));
    EXPECT_EQ(window.findChildren<SRBaseViewController*>().size(), 1);

    // The control panel tab shows the page and no section.
    clickTab(window, 0);
    EXPECT_EQ(window.currentViewController(), nullptr);
    EXPECT_FALSE(window.mainLayoutView()->isHidden());
    EXPECT_TRUE(window.findChildren<SRBaseViewController*>().isEmpty());
}

// The two arrays are indexed by tag, 0 to 5, and each call makes the new tab current.
TEST_F(MainWindowTest, EverySectionByTag) {
    SR2MainWindowController window;
    const char* classes[] = {"SRLiveViewController", "SRManagerViewController", "SRRecordViewController",
                             "SRLogsViewController", "SRSystemViewController",  "SRUserViewController"};
    const char* titles[] = {"Live Play", "Device Manager",       "Remote Playback",
                            "日志记录",  "System Configuration", "User Management"};
    for (int tag = 0; tag <= 5; ++tag) {
        window.addNewTabWithTag(tag);
        EXPECT_EQ(sectionClass(window), QString::fromLatin1(classes[tag])) << tag;
        EXPECT_EQ(window.tabBar()->itemAt(window.tabBar()->currentIndex())->title(),
                  QString::fromUtf8(titles[tag]));
        EXPECT_EQ(window.tabBar()->itemAt(window.tabBar()->currentIndex())->tag(), tag);
    }
    window.addNewTabWithTag(6); // no such section
    // The panel plus the six tabs of tags 0 to 5 gives 7. Tag 6 adds nothing, so the count stays
    // 7.
    EXPECT_EQ(window.tabBar()->count(), 7);
}

// Leaving a live or playback section stops its players before the section goes.
TEST_F(MainWindowTest, LeavingASectionStopsItsPlayersFirst) {
    // Static, so the member functions of the local classes can reach it; a local class cannot
    // capture locals of its function.
    static std::vector<std::string> calls;
    struct Live : SRLiveViewController {
        void onStopAll() override { calls.push_back("live stop"); }
        ~Live() override { calls.push_back("live gone"); }
    };
    struct Record : SRRecordViewController {
        void stopAll() override { calls.push_back("record stop"); }
        ~Record() override { calls.push_back("record gone"); }
    };
    // The factory's entries are replaced, so the window builds these recording subclasses for tags
    // 0 and 2.
    SRViewControllerFactory::registerClass(QStringLiteral("SRLiveViewController"), [] { return new Live; });
    SRViewControllerFactory::registerClass(QStringLiteral("SRRecordViewController"),
                                           [] { return new Record; });
    {
        SR2MainWindowController window;
        // Adding tag 2 leaves the live section, giving "live stop" then "live gone". Adding tag 4
        // leaves the record section the same way. The system section shown when the window is
        // destroyed records nothing.
        window.addNewTabWithTag(0);
        window.addNewTabWithTag(2);
        window.addNewTabWithTag(4);
    }
    EXPECT_EQ(calls, std::vector<std::string>({"live stop", "live gone", "record stop", "record gone"}));
    // Restores the real classes so later tests in this process get unmodified sections.
    SRViewControllerFactory::registerClass(QStringLiteral("SRLiveViewController"),
                                           [] { return new SRLiveViewController; });
    SRViewControllerFactory::registerClass(QStringLiteral("SRRecordViewController"),
                                           [] { return new SRRecordViewController; });
}

TEST_F(MainWindowTest, ClosingTheControlPanelKeepsTheSectionAndClosingTheLastTabQuits) {
    SR2MainWindowController window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::mouseClick(window._deviceManagerBt, Qt::LeftButton);
    QPointer<SRBaseViewController> section = window.currentViewController();
    ASSERT_TRUE(section);
    // Counts the application's last-window signal over the rest of the test.
    QSignalSpy lastWindow(qApp, &QGuiApplication::lastWindowClosed);

    // The control panel has no close button; closed all the same, the section tab and its
    // section stay as they were.
    EXPECT_TRUE(window.tabBar()->cellAt(0).hasCloseButton == false);
    // Called directly on the tab bar, because there is no button to click.
    window.tabBar()->closeTabAtIndex(0);
    ASSERT_EQ(window.tabBar()->count(), 1);
    EXPECT_EQ(window.tabBar()->itemAt(0)->title(), QStringLiteral("Device Manager"));
    EXPECT_EQ(window.currentViewController(), section.data());
    EXPECT_TRUE(window.isVisible());

    // The last tab's close button, clicked in the running application: the section goes,
    // the window closes and the application's event loop ends (0; 3 would be the guard).
    const QRect close = window.tabBar()->tabStyle()->closeButtonRectForBounds(window.tabBar()->cellFrameAt(0),
                                                                              window.tabBar()->cellAt(0));
    // Queued with a zero delay, so the click happens inside the event loop that exec starts below.
    // Closing the last window has to end a running loop.
    QTimer::singleShot(0, window.tabBar(),
                       [&] { QTest::mouseClick(window.tabBar(), Qt::LeftButton, {}, close.center()); });
    // A single-shot guard, so a window that fails to close ends the loop instead of hanging the
    // test run.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { qApp->exit(3); });
    guard.start(20000);
    EXPECT_EQ(qApp->exec(), 0);
    EXPECT_TRUE(section.isNull());
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(lastWindow.count(), 1);
}

// With tabs panel, Device Manager and System Configuration, closing index 2, the shown one, makes
// index 1 current and builds a new manager section.
TEST_F(MainWindowTest, ClosingTheShownSectionShowsItsNeighbour) {
    SR2MainWindowController window;
    window.addNewTabWithTag(1);
    window.addNewTabWithTag(4);
    QPointer<SRBaseViewController> system = window.currentViewController();
    window.tabBar()->closeTabAtIndex(2);
    EXPECT_TRUE(system.isNull());
    EXPECT_EQ(window.tabBar()->currentIndex(), 1);
    EXPECT_EQ(sectionClass(window), QStringLiteral("SRManagerViewController"));
}

TEST_F(MainWindowTest, SelectedTabPixelsAndResizeNotice) {
    std::vector<std::string> resizeTypes;
    // The observer is registered before the window exists, so it hears every resize notice the
    // window posts. at and any_cast throw if a notice lacks a string "resizeType".
    tbxpf::ObserverToken token = tbxpf::NotificationCenter::defaultCenter().addObserver(
        "WindowDidResizeNotification", [&](const tbxpf::Notification& n) {
            resizeTypes.push_back(std::any_cast<std::string>(n.userInfo.at("resizeType")));
        });
    SR2MainWindowController window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::mouseClick(window._systermConfigeBt, Qt::LeftButton);
    const QImage image = apptest::Grab(&window);
    // cellFrameAt is in tab bar coordinates; translating by the tab bar's position gives
    // coordinates in the grabbed window image. Index 1 is the tab that the button click just
    // added.
    const QRect selected = window.tabBar()->cellFrameAt(1).translated(window.tabBar()->pos());
    // Pixels 2 px inside the opposite corners are checked, so the whole cell is filled and not
    // just its edge.
    EXPECT_EQ(image.pixelColor(selected.topLeft() + QPoint(2, 2)), QColor(221, 28, 41));
    EXPECT_EQ(image.pixelColor(selected.bottomRight() - QPoint(2, 2)), QColor(221, 28, 41));
    const QRect panel = window.tabBar()->cellFrameAt(0).translated(window.tabBar()->pos());
    EXPECT_NE(image.pixelColor(panel.topLeft() + QPoint(2, 2)), QColor(221, 28, 41));

    // Cleared so only notices caused by the resize below count. QTRY_VERIFY runs the event loop
    // until one arrives.
    resizeTypes.clear();
    window.resize(window.width() + 40, window.height());
    QTRY_VERIFY(!resizeTypes.empty());
    EXPECT_EQ(resizeTypes.back(), "one");
}

// A view controller hears the window's resizes from its making until it is deleted, and
// never after.
TEST_F(MainWindowTest, BaseViewControllerHearsResizesUntilDeleted) {
    // The pane has no parent and is never shown, yet it still hears the window's resizes once it
    // exists.
    struct Pane : BaseViewController {
        int* heard;
        explicit Pane(int* counter) : heard(counter) {}
        void _windowDidResize(const tbxpf::Notification&) override { ++*heard; }
    };
    int heard = 0;
    SR2MainWindowController window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* pane = new Pane(&heard);
    window.resize(window.width() + 30, window.height());
    QTRY_COMPARE(heard, 1);
    // After this delete, the next resize must not reach the freed pane through its override.
    delete pane;
    window.resize(window.width() + 30, window.height());
    // Gives any queued notice time to arrive before checking that the count stayed at 1.
    QTest::qWait(50);
    EXPECT_EQ(heard, 1);
}

TEST_F(MainWindowTest, StartUpSetsTheClientFromTheSettings) {
    SRServerInfo::setServerAddress("127.0.0.1");
    // A port with trailing letters: the client ends up with 12, the leading digits.
    SRServerInfo::setServerPort("12ab");
    SornaAppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    DEVEvizuv* client = DEVEvizuv::shareClient();
    EXPECT_EQ(client->address(), "127.0.0.1");
    EXPECT_EQ(client->port(), 12u);
    EXPECT_EQ(client->language(), "English");
    EXPECT_EQ(client->customFlag(), "macclient");
    EXPECT_TRUE(client->fileService().isRunning());

    // Nothing stored: the brand's server.
    apptest::FreshHome fresh;
    // With no stored address or port, the client falls back to the brand's server and port 8300.
    SornaAppDelegate again;
    again.applicationDidFinishLaunching();
    EXPECT_EQ(client->address(), ZelvConfig::current().serverAddress());
    EXPECT_EQ(client->port(), 8300u);

    // The login window comes first, made once; the main window only after a login.
    EXPECT_TRUE(delegate.loginWindowController()->isVisible());
    // Two calls return the same pointer, so the login window is built only once.
    EXPECT_EQ(delegate.loginWindowController(), delegate.loginWindowController());
    EXPECT_FALSE(delegate.mainWindowController()->isVisible());
}

TEST_F(MainWindowTest, EverySearchRequestOpensAnotherWindow) {
    SornaAppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    const auto searchWindows = [] {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            // Only visible windows count, and the delegate needs to have finished launching before
            // the posts below.
            if (qobject_cast<SearchWindowController*>(w) != nullptr && w->isVisible()) {
                ++n;
            }
        }
        return n;
    };
    tbxpf::NotificationCenter::defaultCenter().postNotification("ShowSearchDeviceWindow");
    tbxpf::NotificationCenter::defaultCenter().postNotification("ShowSearchDeviceWindow");
    // Posts on the GUI thread open their windows at once, with no event loop needed. One window is
    // opened per post.
    EXPECT_EQ(searchWindows(), 2);
    // Posted from another thread: the window is made on the GUI thread.
    std::thread([] {
        tbxpf::NotificationCenter::defaultCenter().postNotification("ShowSearchDeviceWindow");
    }).join();
    QTRY_COMPARE(searchWindows(), 3);
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (qobject_cast<SearchWindowController*>(w) != nullptr) {
            // Each search window has the GUI thread as its thread, including the one asked for
            // from the worker.
            EXPECT_EQ(w->thread(), qApp->thread());
        }
    }
}

// showAlert from a worker thread: the alert runs on the GUI thread, modal, titled "Note",
// the caller's text shown as plain text.
TEST_F(MainWindowTest, AlertsFromAWorkerShowOnTheGuiThreadAsPlainText) {
    struct Seen {
        bool onGuiThread = false;
        QString text, informative;
        Qt::TextFormat format = Qt::AutoText;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QString button;
    };
    std::vector<Seen> seen;
    // The watcher polls every 10 ms for the active modal message box. It still fires while the box
    // runs its own modal loop. It records what the box shows and accepts it, so each alert closes
    // and the next can be seen.
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            return;
        }
        Seen s;
        // Both must hold: the watcher's own thread and the thread of the box's object.
        s.onGuiThread = QThread::currentThread() == qApp->thread() && box->thread() == qApp->thread();
        s.text = box->text();
        s.informative = box->informativeText();
        // The object name is that of Qt's informative-text label inside QMessageBox; a missing
        // label leaves AutoText, which fails the check below.
        auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        s.format = label != nullptr ? label->textFormat() : Qt::AutoText;
        s.icon = box->icon();
        s.button = box->buttons().size() == 1 ? box->buttons().front()->text() : QString();
        seen.push_back(s);
        box->accept();
    });
    watcher.start(10);

    // join blocks the GUI thread until showAlert returns. showAlert therefore has to hand the box
    // to the GUI thread and return without waiting for it, or this line would never finish.
    std::thread([] { showAlert(QStringLiteral("Login Failed:<b>2</b>")); }).join();
    QTRY_COMPARE(seen.size(), size_t(1));
    EXPECT_TRUE(seen[0].onGuiThread);
    EXPECT_EQ(seen[0].text, QStringLiteral("Note"));
    EXPECT_EQ(seen[0].informative, QStringLiteral("Login Failed:<b>2</b>"));
    // The bold tags stay literal: the informative label shows plain text, not markup.
    EXPECT_EQ(seen[0].format, Qt::PlainText);
    EXPECT_EQ(seen[0].button, QStringLiteral("OK"));

    // The same route is used for the message-only alert, which is also checked for a Warning icon.
    std::thread([] { showAlertOnlyMessage(QStringLiteral("<i>Saved</i>")); }).join();
    QTRY_COMPARE(seen.size(), size_t(2));
    EXPECT_TRUE(seen[1].onGuiThread);
    EXPECT_EQ(seen[1].informative, QStringLiteral("<i>Saved</i>"));
    EXPECT_EQ(seen[1].format, Qt::PlainText);
    EXPECT_EQ(seen[1].icon, QMessageBox::Warning);
}
