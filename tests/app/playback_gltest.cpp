// The remote playback section on a private X server (run through
// tests/facade_media/with_xvfb.sh). Its views on their own: the timeline's geometry and
// pixels, the knobs the section places, the search form's request and its refusals, the
// result list with hostile file names. End to end: a real login against the simulated
// platform server and a simulated HZXM device with recordings (peers/hzxm_device.py
// --record-video): search, playback in the selected window, a second file, pause and play,
// seeks by time and by slider, a window swap, empty and failed searches, two searches in a
// row, and leaving the section with playing windows.
#include "DEVEvizuv.h"
#include "DeviceViewController.h"
#include "DisplayManager.h"
#include "KXSPlayer.h"
#include "LoginWindowController.h"
#include "OpenDisplay.h"
#include "PlayerController.h"
#include "QBPaletteContainer.h"
#include "QBPaletteSectionView.h"
#include "RecordController.h"
#include "SR2MainWindowController.h"
#include "SRHeadView.h"
#include "SRRecordViewController.h"
#include "SRResultViewController.h"
#include "SRSearchViewController.h"
#include "SRServerInfo.h"
#include "SRTimelineView.h"
#include "SornaAppDelegate.h"
#include "login_fixture.h"
#include "media_helper.h"
#include "peer_process.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using apptest::WaitEvents;

// Every posting of a name while the catcher lives, with its object and user info.
class Catcher {
  public:
    explicit Catcher(const char* name) {
        token_ = tbxpf::NotificationCenter::defaultCenter().addObserver(
            name, [this](const tbxpf::Notification& n) { seen.push_back(n); });
    }
    std::vector<tbxpf::Notification> seen;

  private:
    tbxpf::ObserverToken token_;
};

template <typename T> T Get(const tbxpf::Notification& n, const char* key) {
    auto it = n.userInfo.find(key);
    EXPECT_NE(it, n.userInfo.end()) << key;
    return it == n.userInfo.end() ? T{} : std::any_cast<T>(it->second);
}

KXSDateTime At(int y, int mo, int d, int h, int mi, int s) {
    KXSDateTime t;
    t.year = static_cast<int16_t>(y);
    t.month = static_cast<int16_t>(mo);
    t.day = static_cast<uint8_t>(d);
    t.hour = static_cast<uint8_t>(h);
    t.minute = static_cast<uint8_t>(mi);
    t.second = static_cast<uint8_t>(s);
    return t;
}

std::shared_ptr<KXSRecFile> File(const std::string& name, const KXSDateTime& start, const KXSDateTime& end) {
    auto f = std::make_shared<KXSRecFile>();
    f->setFileName(name);
    f->setStartTime(start);
    f->setEndTime(end);
    f->setDevId("rv-1");
    return f;
}

// ---- The views on their own ---------------------------------------------------------------

TEST(PlaybackViews, TimelineGeometryAndPixels) {
    SRTimelineView strip(QRect(0, 0, 600, 57));
    EXPECT_EQ(strip.height(), 130);
    strip.resize(600, 130);
    EXPECT_EQ(strip.timingView()->geometry(), QRect(100, 0, 500, 30));
    EXPECT_FLOAT_EQ(strip.timingView()->stepWidth(), 48.0f);
    for (int i = 0; i <= 10; ++i) {
        EXPECT_FLOAT_EQ(strip.timingView()->tickX(i), 10.0f + 48.0f * i);
    }
    const int rows[4] = {30, 55, 80, 105};
    for (int n = 0; n < 4; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(strip.labelAt(n)->geometry(), QRect(0, rows[n], 99, 24));
        EXPECT_EQ(strip.labelAt(n)->text().toStdString(), "Window0" + std::to_string(n + 1));
        EXPECT_EQ(strip.sliderAt(n)->geometry(), QRect(100, rows[n], 500, 24));
        EXPECT_EQ(strip.sliderAt(n)->tickPosition(), n % 2 == 0 ? QSlider::TicksBelow : QSlider::TicksAbove);
    }
    EXPECT_EQ(strip.sliderAt(4), nullptr);
    EXPECT_EQ(strip.slider1(), strip.sliderAt(0));
    EXPECT_EQ(strip.slider4(), strip.sliderAt(3));

    // The scale's ticks are white, 48 apart, from x 10 to 490 of the scale.
    strip.show();
    const QImage shot = apptest::Grab(&strip);
    for (int i = 0; i <= 10; ++i) {
        const QColor tick = shot.pixelColor(100 + 10 + 48 * i, 20);
        EXPECT_GT(tick.red(), 200) << i;
        EXPECT_GT(tick.blue(), 200) << i;
        // Between ticks, below the text: black.
        if (i < 10) {
            EXPECT_LT(shot.pixelColor(100 + 10 + 48 * i + 24, 22).red(), 40) << i;
        }
    }
    // The strip's own fill shows between the rows.
    const QColor gap = shot.pixelColor(300, 54);
    EXPECT_EQ(gap, QColor(10, 8, 9));

    // Wider: the scale and the sliders follow, the labels stay.
    strip.resize(900, 130);
    EXPECT_EQ(strip.timingView()->geometry(), QRect(100, 0, 800, 30));
    EXPECT_FLOAT_EQ(strip.timingView()->stepWidth(), 78.0f);
    for (int n = 0; n < 4; ++n) {
        EXPECT_EQ(strip.sliderAt(n)->geometry(), QRect(100, rows[n], 800, 24));
        EXPECT_EQ(strip.labelAt(n)->geometry(), QRect(0, rows[n], 99, 24));
    }
}

// The left edge of the knob in a slider row of the strip's picture (-1: none).
int KnobLeft(const QImage& shot, const QRect& slider) {
    const int y = slider.center().y();
    for (int x = slider.left(); x <= slider.right(); ++x) {
        if (qRed(shot.pixel(x, y)) > 30) {
            return x - slider.left();
        }
    }
    return -1;
}

TEST(PlaybackViews, TheSectionPlacesTheKnobsOfItsWindows) {
    SRRecordViewController section;
    section.resize(1000, 700);
    section.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&section));
    SRTimelineView* strip = section.timelineView();
    const int w = strip->width() - 100;
    ASSERT_GT(w, 300);
    // Window 0 at 0 %, window 1 at 50 %, window 2 at 100 %, window 3 past its end (kept at
    // 100 %); a file ending after midnight; a file whose end is its start.
    section.feedback(36000, 36010, 36000, 0);
    section.feedback(36000, 36010, 36005, 1);
    section.feedback(36000, 36010, 36010, 2);
    section.feedback(36000, 36010, 36500, 3);
    EXPECT_EQ(strip->sliderAt(0)->value(), 10);
    EXPECT_EQ(strip->sliderAt(0)->maximum(), w - 10);
    EXPECT_EQ(strip->sliderAt(1)->value(), 10 + (w - 20) / 2);
    EXPECT_EQ(strip->sliderAt(2)->value(), w - 10);
    EXPECT_EQ(strip->sliderAt(3)->value(), w - 10);

    const QImage shot = apptest::Grab(strip);
    const int span = w - SRSliderCell::kKnobWidth;
    const int want[3] = {0, span / 2, span};
    for (int n = 0; n < 3; ++n) {
        EXPECT_NEAR(KnobLeft(shot, strip->sliderAt(n)->geometry()), want[n], 2) << n;
    }

    // Tags outside 0..3 move nothing.
    for (int tag : {4, 7, -1}) {
        section.feedback(36000, 36010, 36010, tag);
    }
    EXPECT_EQ(strip->sliderAt(0)->value(), 10);
    EXPECT_EQ(strip->sliderAt(1)->value(), 10 + (w - 20) / 2);

    struct Case {
        int32_t start, end, current;
        int value;
    };
    const Case cases[] = {
        {86390, 10, 86400, 10 + (w - 20) / 2}, // 23:59:50 to 00:00:10, 10 s in
        {86390, 10, 86390, 10},
        {7200, 7200, 7300, 10}, // end equals start: the minimum
        {7200, 7210, 7100, 10}, // before the start: clamped
        {0, 0, 0, 10},          // no file
    };
    for (const Case& c : cases) {
        section.feedback(c.start, c.end, c.current, 0);
        EXPECT_EQ(strip->sliderAt(0)->value(), c.value) << c.start << "-" << c.end << " at " << c.current;
    }

    // The accordion: one section open at a time.
    EXPECT_EQ(section.sectionView1()->state(), QBPaletteSectionView::kExpanded);
    EXPECT_EQ(section.sectionView2()->state(), QBPaletteSectionView::kCollapsed);
    EXPECT_EQ(section.sectionView1()->title().toStdString(), "Query");
    EXPECT_EQ(section.sectionView2()->title().toStdString(), "Search Result");
    QTest::mouseClick(section.sectionView2()->headView()->button(), Qt::LeftButton);
    EXPECT_EQ(section.sectionView1()->state(), QBPaletteSectionView::kCollapsed);
    EXPECT_EQ(section.sectionView2()->state(), QBPaletteSectionView::kExpanded);
    QTest::mouseClick(section.sectionView1()->headView()->button(), Qt::LeftButton);
    EXPECT_EQ(section.sectionView1()->state(), QBPaletteSectionView::kExpanded);
    EXPECT_EQ(section.sectionView2()->state(), QBPaletteSectionView::kCollapsed);

    // Four windows, four at once; the pause button without a player only alternates.
    EXPECT_EQ(section.displayManager()->maxDisplayNum(), 4u);
    EXPECT_EQ(section.displayManager()->curLayout(), 4);
    EXPECT_EQ(section.pauseButton()->property("tag").toInt(), 1);
    section.pauseButton()->click();
    EXPECT_EQ(section.pauseButton()->property("tag").toInt(), 2);
    EXPECT_EQ(PlayerController::imageNameOf(section.pauseButton()).toStdString(), "r7.png");
    section.pauseButton()->click();
    EXPECT_EQ(section.pauseButton()->property("tag").toInt(), 1);
    EXPECT_EQ(PlayerController::imageNameOf(section.pauseButton()).toStdString(), "r3.png");
}

TEST(PlaybackViews, TimeOfDayIgnoresTheDate) {
    EXPECT_EQ(RecordController::time2Second(At(2024, 3, 5, 2, 3, 4)), 7384);
    EXPECT_EQ(RecordController::time2Second(At(0, 0, 0, 23, 59, 59)), 86399);
    EXPECT_EQ(RecordController::time2Second(At(0, 0, 0, 0, 0, 0)), 0);
}

// A form with a device list of its own: a directory, a DVR with a channel, an IPC.
struct Form {
    Form() {
        // The form's own loads of the shared client's (empty) list come first: the tree's at its
        // making and the form's after it; a load still under way would empty the list below.
        EXPECT_TRUE(WaitEvents([&] { return form.deviceViewController()->reloadCount() >= 2; }, 60000));
        std::map<uint64_t, std::shared_ptr<KXSDevNodeItem>> nodes;
        auto list = std::make_shared<KXSDevNodeList>();
        auto add = [&](uint64_t id, uint64_t parent, int32_t type, const char* name) {
            auto n = std::make_shared<KXSDevNodeItem>();
            n->setNodeId(id);
            n->setParentNodeId(parent);
            n->setNodeType(type);
            n->setNodeName(name);
            n->setDevId(std::string("fm-") + std::to_string(id));
            n->setChildNodes(std::make_shared<KXSDevNodeList>());
            nodes[id] = n;
            (parent == 0 ? list : nodes[parent]->childNodes())->push_back(n);
        };
        add(1, 0, KXSNodeTypeDirectory, "Site");
        add(2, 1, KXSNodeTypeDvr, "Recorder");
        add(3, 2, KXSNodeTypeCamera, "Channel");
        add(4, 1, KXSNodeTypeIpc, "Ipc");
        form.deviceViewController()->setDevices(list);
        form.resize(240, 600);
        form.show();
    }
    void Choose(uint64_t id) {
        DeviceViewController* tree = form.deviceViewController();
        const QModelIndex at = tree->model()->indexOfNode(0, id);
        ASSERT_TRUE(at.isValid()) << id;
        tree->outlineView()->setCurrentIndex(at);
        ASSERT_EQ(tree->currentItem()->nodeId(), id);
    }
    SRSearchViewController form;
};

TEST(PlaybackViews, TheSearchFormAsksForTheChosenChannel) {
    apptest::AlertWatcher alerts;
    Form f;
    SRSearchViewController& form = f.form;
    EXPECT_TRUE(form.deviceViewController() != nullptr && !form.deviceViewController()->bLiveDevice());
    EXPECT_FALSE(form.isSearching());
    ASSERT_EQ(form.fileTypeComboBox()->count(), 5);
    const char* labels[5] = {"All Record", "Normal Record", "Alert Record", "Manual Record",
                             "I/O Alarm Record"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(form.fileTypeComboBox()->itemText(i).toStdString(), labels[i]);
    }

    // Anything but a camera channel: the alert, nothing posted.
    Catcher requests(RecordController::kSearchRecordFile);
    form.searchButton()->click();
    for (uint64_t id : {1, 2, 4}) {
        f.Choose(id);
        form.searchButton()->click();
    }
    ASSERT_TRUE(alerts.waitFor(4, 10000));
    for (const auto& a : alerts.alerts()) {
        EXPECT_EQ(a.informative.toStdString(), "Please first choose the device");
    }
    EXPECT_TRUE(requests.seen.empty());
    EXPECT_FALSE(form.isSearching());

    // Defaults: today from 00:00:00 to 23:59:59, every type.
    f.Choose(3);
    form.searchButton()->click();
    ASSERT_EQ(requests.seen.size(), 1u);
    const tbxpf::Notification& n = requests.seen[0];
    EXPECT_EQ(n.object, &form);
    EXPECT_EQ(Get<std::shared_ptr<KXSDevNodeItem>>(n, "devicenode")->nodeId(), 3u);
    const QDate today = QDate::currentDate();
    const KXSDateTime from = Get<KXSDateTime>(n, "starttime");
    const KXSDateTime to = Get<KXSDateTime>(n, "endtime");
    EXPECT_EQ(from.year, today.year());
    EXPECT_EQ(from.month, today.month());
    EXPECT_EQ(from.day, today.day());
    EXPECT_EQ(std::vector<int>({from.hour, from.minute, from.second}), std::vector<int>({0, 0, 0}));
    EXPECT_EQ(to.day, today.day());
    EXPECT_EQ(std::vector<int>({to.hour, to.minute, to.second}), std::vector<int>({23, 59, 59}));
    EXPECT_EQ(from.minsecond, 0);
    EXPECT_EQ(Get<int>(n, "filetype"), 255);
    EXPECT_TRUE(form.isSearching());

    // Each type sends its mask; the pickers' times go as they are.
    const int masks[5] = {255, 1, 2, 4, 8};
    form.startDatePicker()->setDateTime(QDateTime(QDate(2024, 3, 5), QTime(2, 3, 4)));
    for (int i = 0; i < 5; ++i) {
        form.fileTypeComboBox()->setCurrentIndex(i);
        form.searchButton()->click();
        ASSERT_EQ(requests.seen.size(), static_cast<size_t>(2 + i));
        EXPECT_EQ(Get<int>(requests.seen.back(), "filetype"), masks[i]) << labels[i];
    }
    const KXSDateTime picked = Get<KXSDateTime>(requests.seen.back(), "starttime");
    EXPECT_EQ(RecordController::time2Second(picked), 7384);
    EXPECT_EQ(picked.year, 2024);
    // No chosen entry: every type.
    form.fileTypeComboBox()->setCurrentIndex(-1);
    EXPECT_EQ(form.fileType(), 255u);

    // The finish of its own controller ends the search; another's does not.
    int mine = 0;
    int other = 0;
    form.setRecordController(&mine);
    const size_t before = alerts.alerts().size();
    tbxpf::NotificationCenter::defaultCenter().postNotification(RecordController::kSearchRecordFileFinish,
                                                                &other);
    WaitEvents([] { return false; }, 100);
    EXPECT_TRUE(form.isSearching());
    tbxpf::NotificationCenter::defaultCenter().postNotification(RecordController::kSearchRecordFileFinish,
                                                                &mine);
    ASSERT_TRUE(alerts.waitFor(before + 1, 10000));
    EXPECT_EQ(alerts.alerts().back().informative.toStdString(), "Please Click The Title \"Search Result\"");
    EXPECT_FALSE(form.isSearching());
}

TEST(PlaybackViews, TheResultListShowsDeviceNamesAsPlainText) {
    RecordController controller;
    RecordController another;
    SRResultViewController list;
    list.setRecordController(&controller);
    list.resize(240, 400);
    list.show();
    const std::string longName(400, 'n');
    const std::string notUtf8 = std::string("rec\xff\xfe") + "\xc3" + "<b>x</b>";
    auto files = std::make_shared<KXSRecFileList>();
    files->push_back(File(longName, At(2024, 3, 5, 10, 0, 0), At(2024, 3, 5, 10, 0, 10)));
    files->push_back(
        File(notUtf8, At(2024, 3, 5, 23, 59, 50), At(2024, 3, 6, 0, 0, 10))); // ends before it starts
    files->push_back(File("<i>year0</i>&amp;", At(0, 0, 0, 1, 0, 0), At(0, 0, 0, 1, 0, 0)));
    files->push_back(File("", KXSDateTime{}, KXSDateTime{}));
    auto node = std::make_shared<KXSDevNodeItem>();
    node->setNodeId(77);
    controller.setSearchRecFiles(files);
    controller.setDeviceNodeItem(node);

    // Another controller's finish is not this list's.
    another.setSearchRecFiles(std::make_shared<KXSRecFileList>(KXSRecFileList{files->front()}));
    tbxpf::NotificationCenter::defaultCenter().postNotification(RecordController::kSearchRecordFileFinish,
                                                                &another);
    WaitEvents([] { return false; }, 50);
    EXPECT_EQ(list.model()->rowCount(), 0);
    tbxpf::NotificationCenter::defaultCenter().postNotification(RecordController::kSearchRecordFileFinish,
                                                                &controller);
    ASSERT_TRUE(WaitEvents([&] { return list.model()->rowCount() == 4; }, 10000));
    const QString shown[4] = {QString(400, QLatin1Char('n')),
                              QString::fromUtf8(notUtf8.data(), notUtf8.size()),
                              QStringLiteral("<i>year0</i>&amp;"), QString()};
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(list.model()->data(list.model()->index(r, 0)).toString(), shown[r]) << r;
    }
    EXPECT_TRUE(shown[1].contains(QChar(0xFFFD)));
    EXPECT_TRUE(shown[1].endsWith(QStringLiteral("<b>x</b>")));
    // A plain item view: no delegate that renders markup.
    EXPECT_EQ(QString::fromLatin1(list.tableView()->itemDelegate()->metaObject()->className()),
              QStringLiteral("QStyledItemDelegate"));
    EXPECT_EQ(list.downLoadButton()->text().toStdString(), "Download");
    // An edit sets the column's title.
    list.model()->setData(list.model()->index(1, 0), QStringLiteral("Files"));
    EXPECT_EQ(list.model()->headerData(0, Qt::Horizontal).toString().toStdString(), "Files");

    // A chosen row posts its file with the list as object; chosen again after a deselect,
    // again.
    Catcher starts(RecordController::kStartRemoteRecord);
    list.tableView()->selectRow(1);
    list.tableView()->clearSelection();
    list.tableView()->selectRow(1);
    ASSERT_EQ(starts.seen.size(), 2u);
    for (const auto& s : starts.seen) {
        EXPECT_EQ(s.object, &list);
        EXPECT_EQ(Get<std::shared_ptr<KXSRecFile>>(s, "recordfile"), (*files)[1]);
        EXPECT_EQ(Get<std::shared_ptr<KXSDevNodeItem>>(s, "devicenode"), node);
    }
}

// ---- End to end ----------------------------------------------------------------------------

constexpr int kClipW = 320;
constexpr int kClipH = 240;

// The recording: 20 s at 25 frames/s, red on top and blue below, a key frame every second.
std::string RecordClip() {
    return mediatest::MakeMedia("playback_redblue.h264",
                                "-f lavfi -i color=c=red:s=320x240:r=25 -vf "
                                "drawbox=x=0:y=120:w=320:h=120:color=blue:t=fill -frames:v 500 "
                                "-pix_fmt yuv420p -c:v libx264 -g 25 -keyint_min 25 -sc_threshold 0 -bf 0 "
                                "-x264-params repeat-headers=1 -f h264");
}

std::string Node(int id, int parent, int type, const std::string& name, const std::string& devId,
                 const std::string& conn = "") {
    return apptest::TreeNode(id, parent, type, name, devId, conn, false);
}

enum : int { kSite = 1, kRecorder = 2, kChannel = 3, kFailing = 4 };

std::string PlayUser(uint16_t port) {
    const std::string nodes =
        Node(kSite, 0, 0, "Site", "") + "," +
        Node(kRecorder, kSite, 1, "Recorder", "pb-dvr", apptest::HzxmConn(port, 0)) + "," +
        Node(kChannel, kRecorder, 2, "Channel", "pb-1", apptest::HzxmConn(port, 1)) + "," +
        Node(kFailing, kRecorder, 2, "Failing", "pb-8", apptest::HzxmConn(port, 8));
    return "{\"play\": {\"password\": \"Play-pw-7\", \"belongs\": true, \"all_pop\": 1, \"nodes\": [" +
           nodes + "]}}";
}

size_t Count(const tbxtest::PeerProcess& p, const std::string& prefix) {
    return p.LinesWith(prefix).size();
}

class PlaybackPeer : public apptest::AppPeerTest {
  protected:
    static void SetUpTestSuite() {
        AppPeerTest::SetUpTestSuite();
        clip_ = new std::string(RecordClip());
        device_ = new tbxtest::PeerProcess;
        // Only the files that overlap the asked range are listed: today has none.
        port_ =
            apptest::StartHzxmDevice(*device_, {"--video1", *clip_, "--record-video", *clip_, "--record-at",
                                                "02:03:00", "--range-filter", "--width",
                                                std::to_string(kClipW), "--height", std::to_string(kClipH)});
    }
    static void TearDownTestSuite() {
        delete device_;
        delete clip_;
        AppPeerTest::TearDownTestSuite();
    }
    void SetUp() override {
        ASSERT_FALSE(clip_->empty()) << "ffmpeg made no clip";
        ASSERT_NE(port_, 0);
        ASSERT_TRUE(Serve(server_, apptest::DemoTreeWith(PlayUser(port_))));
    }
    void TearDown() override {
        if (SR2MainWindowController* mw = delegate_->mainWindowController()) {
            mw->removeChildViewController();
        }
        CloseWindows();
        // Every playback the section started has been stopped.
        EXPECT_TRUE(
            WaitEvents([] { return Count(*device_, "PLAY Stop ") >= Count(*device_, "PLAY Start "); }, 60000))
            << Count(*device_, "PLAY Start ") << " starts, " << Count(*device_, "PLAY Stop ") << " stops";
        LogOut();
    }

    void LoginAndOpen() {
        ASSERT_NO_FATAL_FAILURE(LogInThroughWindow("play", "Play-pw-7"));
        SR2MainWindowController* mw = delegate_->mainWindowController();
        ASSERT_NE(mw, nullptr);
        mw->resize(1280, 900);
        mw->show();
        mw->didSelectedTagWithTag(2);
        section_ = qobject_cast<SRRecordViewController*>(mw->currentViewController());
        ASSERT_NE(section_, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(mw));
        ASSERT_TRUE(WaitEvents([&] { return tree()->model()->indexOfNode(0, kFailing).isValid(); }, 30000));
    }
    DeviceViewController* tree() { return form()->deviceViewController(); }
    SRSearchViewController* form() { return section_->searchViewController(); }
    SRResultViewController* list() { return section_->resultViewController(); }
    RecordController* controller() { return section_->recordController(); }
    DisplayManager* grid() { return section_->displayManager(); }
    void Choose(uint64_t id) {
        const QModelIndex at = tree()->model()->indexOfNode(0, id);
        ASSERT_TRUE(at.isValid());
        for (QModelIndex p = at.parent(); p.isValid(); p = p.parent()) {
            tree()->outlineView()->expand(p);
        }
        tree()->outlineView()->setCurrentIndex(at);
    }
    void OnRecordingDay() {
        form()->startDatePicker()->setDateTime(QDateTime(QDate(2024, 3, 5), QTime(0, 0, 0)));
        form()->endDatePicker()->setDateTime(QDateTime(QDate(2024, 3, 5), QTime(23, 59, 59)));
    }
    // Searches through the form and waits for its alert.
    std::string Search(apptest::AlertWatcher& alerts) {
        const size_t before = alerts.alerts().size();
        form()->searchButton()->click();
        if (!alerts.waitFor(before + 1, 60000)) {
            return "no alert";
        }
        return alerts.alerts()[before].informative.toStdString();
    }
    int32_t StateAt(int window) {
        std::shared_ptr<KXSPlayer> p = controller()->playerAtIndex(window);
        return p ? p->playerState() : KXSPlayerStateStopped;
    }
    bool WaitPlaying(int window) {
        return WaitEvents([&] { return StateAt(window) == KXSPlayerStatePlaying; }, 60000);
    }
    // Plays the list's row in the selected window.
    void PlayRow(int row) {
        list()->tableView()->clearSelection();
        list()->tableView()->selectRow(row);
    }
    std::string RowName(int row) {
        return list()->model()->data(list()->model()->index(row, 0)).toString().toStdString();
    }
    bool WaitLines(const std::string& prefix, size_t count, int timeoutMs = 60000) {
        return WaitEvents([&] { return Count(*device_, prefix) >= count; }, timeoutMs);
    }
    std::vector<std::string> LinesWith(const std::string& prefix, const std::string& part) {
        std::vector<std::string> out;
        for (const std::string& l : device_->LinesWith(prefix)) {
            if (l.find(part) != std::string::npos) {
                out.push_back(l);
            }
        }
        return out;
    }

    clienttest::PlatformServer server_;
    apptest::FreshHome home_;
    SRRecordViewController* section_ = nullptr;
    static inline std::string* clip_ = nullptr;
    static inline tbxtest::PeerProcess* device_ = nullptr;
    static inline uint16_t port_ = 0;
};

using apptest::Mean;

TEST_F(PlaybackPeer, SearchPlayPauseSeekAndSwap) {
    LoginAndOpen();
    apptest::AlertWatcher alerts;
    // A second controller (the local record window's) takes none of this section's postings.
    RecordController second;
    Catcher finishes(RecordController::kSearchRecordFileFinish);
    const size_t queries = Count(*device_, "FILEQUERY ");
    Choose(kChannel);
    OnRecordingDay();
    form()->fileTypeComboBox()->setCurrentIndex(4);
    ASSERT_EQ(Search(alerts), "Please Click The Title \"Search Result\"");
    EXPECT_FALSE(form()->isSearching());
    ASSERT_EQ(finishes.seen.size(), 1u);
    EXPECT_EQ(finishes.seen[0].object, controller());
    EXPECT_EQ(Count(*device_, "FILEQUERY "), queries + 1);
    const std::string query = device_->LinesWith("FILEQUERY ").back();
    EXPECT_NE(query.find("ch=1 "), std::string::npos) << query;
    EXPECT_NE(query.find("begin=2024-03-05 00:00:00 end=2024-03-05 23:59:59"), std::string::npos) << query;

    // The device's files, by name, in its order (its name of 96 bytes is one the module
    // cannot carry and leaves out).
    ASSERT_EQ(list()->model()->rowCount(), 4);
    const char* names[4] = {"02.03.00-02.03.10[R][@5][0].h264", "10.00.00-10.00.10[R][@1][0].h264",
                            "10.10.00-10.10.05[M][@2][0].h264", "xxxxx.h264"};
    for (int r = 0; r < 4; ++r) {
        const std::string n = RowName(r);
        const std::string tail = names[r];
        ASSERT_GE(n.size(), tail.size()) << n;
        EXPECT_EQ(n.substr(n.size() - tail.size()), tail) << r;
    }
    EXPECT_EQ(controller()->deviceNodeItem()->nodeId(), static_cast<uint64_t>(kChannel));

    // The 10:00:00 file in window 0: its picture on the X screen.
    const size_t starts = Count(*device_, "PLAY Start ");
    PlayRow(1);
    ASSERT_NE(controller()->playerAtIndex(0), nullptr);
    ASSERT_TRUE(WaitPlaying(0));
    EXPECT_EQ(Count(*device_, "PLAY Start "), starts + 1);
    EXPECT_EQ(controller()->fileAtIndex(0)->startTime().hour, 10);
    EXPECT_EQ(second.playerAtIndex(0), nullptr);
    OpenDisplay* view = grid()->displayAtChannel(0);
    const QRect onScreen(view->mapToGlobal(QPoint(0, 0)), view->size());
    std::array<double, 3> top{}, bottom{};
    const bool shown = WaitEvents(
        [&] {
            const QImage shot =
                QApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB888);
            top = Mean(shot, QRect(onScreen.left() + 4, onScreen.top() + 4, onScreen.width() - 8,
                                   onScreen.height() / 2 - 12));
            bottom = Mean(shot, QRect(onScreen.left() + 4, onScreen.center().y() + 8, onScreen.width() - 8,
                                      onScreen.height() / 2 - 12));
            return top[0] > 180 && top[2] < 70 && bottom[2] > 180 && bottom[0] < 70;
        },
        20000);
    EXPECT_TRUE(shown) << "top " << top[0] << "," << top[1] << "," << top[2] << " bottom " << bottom[0] << ","
                       << bottom[1] << "," << bottom[2];

    // Window 1 plays the 10:10:00 file; a second file chosen for window 0 replaces only
    // window 0's playback.
    grid()->changeSelectedToChannel(1);
    PlayRow(2);
    ASSERT_TRUE(WaitPlaying(1));
    const std::shared_ptr<KXSPlayer> one = controller()->playerAtIndex(1);
    const std::shared_ptr<KXSPlayer> old = controller()->playerAtIndex(0);
    grid()->changeSelectedToChannel(0);
    const size_t stops = Count(*device_, "PLAY Stop ");
    PlayRow(0);
    ASSERT_TRUE(
        WaitEvents([&] { return controller()->playerAtIndex(0) && controller()->playerAtIndex(0) != old; }));
    ASSERT_TRUE(WaitPlaying(0));
    EXPECT_EQ(Count(*device_, "PLAY Stop "), stops + 1);
    EXPECT_EQ(controller()->playerAtIndex(1), one);
    EXPECT_EQ(controller()->fileAtIndex(0)->startTime().hour, 2);
    EXPECT_EQ(controller()->fileAtIndex(1)->startTime().minute, 10);

    // Pause, then play: to window 0's playback (the device names the file's start).
    const std::string mine = "start=2024-03-05 02:03:00";
    const size_t pauses = LinesWith("PLAY Pause ", mine).size();
    const size_t continues = LinesWith("PLAY Continue ", mine).size();
    const size_t pausesOfOne = LinesWith("PLAY Pause ", "start=2024-03-05 10:10:00").size();
    section_->pauseButton()->click();
    EXPECT_EQ(section_->pauseButton()->property("tag").toInt(), 2);
    ASSERT_TRUE(WaitEvents([&] { return LinesWith("PLAY Pause ", mine).size() > pauses; }, 30000));
    section_->pauseButton()->click();
    EXPECT_EQ(section_->pauseButton()->property("tag").toInt(), 1);
    ASSERT_TRUE(WaitEvents([&] { return LinesWith("PLAY Continue ", mine).size() > continues; }, 30000));
    EXPECT_EQ(LinesWith("PLAY Pause ", "start=2024-03-05 10:10:00").size(), pausesOfOne);

    // A seek to 7384 s: 02:03:04 of the file's day; the device plays from there (the key
    // frame at 4 s) and the window's position follows.
    controller()->onSeek(7384);
    ASSERT_TRUE(
        WaitEvents([&] { return !LinesWith("PLAY Locate ", "start=2024-03-05 02:03:04").empty(); }, 30000))
        << [&] {
               std::string all;
               for (const std::string& l : device_->LinesWith("PLAY ")) {
                   all += l + "\n";
               }
               return all;
           }();
    ASSERT_TRUE(WaitEvents([&] { return !device_->LinesWith("PLAYSENT play first=100 ").empty(); }, 60000));
    ASSERT_TRUE(WaitEvents([&] { return controller()->positionAtIndex(0) >= 4; }, 30000))
        << controller()->positionAtIndex(0);
    // The timeline shows window 0 past 40 %.
    SRSlider* slider = section_->timelineView()->slider1();
    EXPECT_GE(slider->value(), 10 + (slider->maximum() - 10) * 4 / 10 - 1);

    // Letting go of the slider in its middle seeks to the middle of the file.
    const size_t locates = Count(*device_, "PLAY Locate ");
    const QPoint mid(slider->width() / 2, slider->height() / 2);
    QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(5, mid.y()));
    QTest::mouseMove(slider, mid);
    QTest::mouseRelease(slider, Qt::LeftButton, {}, mid);
    ASSERT_TRUE(WaitLines("PLAY Locate ", locates + 1, 30000));
    EXPECT_FALSE(LinesWith("PLAY Locate ", "start=2024-03-05 02:03:05").empty());

    // Swapping windows 0 and 2 moves file, position and player.
    const std::shared_ptr<KXSPlayer> zero = controller()->playerAtIndex(0);
    const std::shared_ptr<const KXSRecFile> file = controller()->fileAtIndex(0);
    controller()->switchChannel(0, 2);
    EXPECT_EQ(controller()->playerAtIndex(2), zero);
    EXPECT_EQ(controller()->fileAtIndex(2), file);
    EXPECT_GE(controller()->positionAtIndex(2), 4);
    EXPECT_EQ(controller()->playerAtIndex(0), nullptr);
    EXPECT_EQ(controller()->fileAtIndex(0), nullptr);
    EXPECT_EQ(controller()->positionAtIndex(0), 0);
    // Window 0 is now idle: its slider at the start; pause goes nowhere.
    EXPECT_EQ(slider->value(), 10);
    section_->pauseButton()->click();
    section_->pauseButton()->click();
    // Stop of the selected (moved) window reaches its player.
    grid()->changeSelectedToChannel(2);
    const size_t stopsNow = Count(*device_, "PLAY Stop ");
    section_->stopButton()->click();
    ASSERT_TRUE(WaitEvents([&] { return controller()->playerAtIndex(2) == nullptr; }, 30000));
    EXPECT_EQ(Count(*device_, "PLAY Stop "), stopsNow + 1);
    EXPECT_TRUE(grid()->displayAtChannel(2)->isCleared());
    EXPECT_EQ(controller()->playerAtIndex(1), one);
}

TEST_F(PlaybackPeer, EmptyFailedAndBackToBackSearches) {
    LoginAndOpen();
    apptest::AlertWatcher alerts;
    Catcher finishes(RecordController::kSearchRecordFileFinish);
    Choose(kChannel);
    // Today: nothing recorded; the list empties, the alert still comes.
    OnRecordingDay();
    ASSERT_EQ(Search(alerts), "Please Click The Title \"Search Result\"");
    ASSERT_EQ(list()->model()->rowCount(), 4);
    form()->startDatePicker()->setDate(QDate::currentDate());
    form()->endDatePicker()->setDate(QDate::currentDate());
    ASSERT_EQ(Search(alerts), "Please Click The Title \"Search Result\"");
    EXPECT_EQ(finishes.seen.size(), 2u);
    EXPECT_EQ(list()->model()->rowCount(), 0);
    ASSERT_NE(controller()->searchRecFiles(), nullptr);
    EXPECT_TRUE(controller()->searchRecFiles()->empty());

    // A failing channel: "Search Fail:", no finish, the list as it was.
    OnRecordingDay();
    ASSERT_EQ(Search(alerts), "Please Click The Title \"Search Result\"");
    const auto kept = controller()->searchRecFiles();
    Choose(kFailing);
    ASSERT_EQ(Search(alerts), "Search Fail:");
    WaitEvents([] { return false; }, 200);
    EXPECT_EQ(finishes.seen.size(), 3u);
    EXPECT_EQ(controller()->searchRecFiles(), kept);
    EXPECT_EQ(list()->model()->rowCount(), 4);
    EXPECT_TRUE(form()->isSearching()); // until the next successful search

    // Two searches in a row: the device answers one search of a device at a time, so the
    // second succeeds only after the first one's player has gone.
    Choose(kChannel);
    const size_t queries = Count(*device_, "FILEQUERY ");
    const size_t before = alerts.alerts().size();
    form()->searchButton()->click();
    form()->searchButton()->click();
    ASSERT_TRUE(alerts.waitFor(before + 2, 60000));
    for (size_t i = before; i < before + 2; ++i) {
        EXPECT_EQ(alerts.alerts()[i].informative.toStdString(), "Please Click The Title \"Search Result\"");
    }
    EXPECT_EQ(finishes.seen.size(), 5u);
    EXPECT_EQ(Count(*device_, "FILEQUERY "), queries + 2);
}

TEST_F(PlaybackPeer, LeavingTheSectionStopsEveryWindow) {
    LoginAndOpen();
    apptest::AlertWatcher alerts;
    Choose(kChannel);
    OnRecordingDay();
    ASSERT_EQ(Search(alerts), "Please Click The Title \"Search Result\"");
    for (int w = 0; w < 4; ++w) {
        grid()->changeSelectedToChannel(static_cast<uint32_t>(w));
        PlayRow(w);
    }
    for (int w = 0; w < 4; ++w) {
        ASSERT_TRUE(WaitPlaying(w)) << w;
    }
    // A stop the player refuses (another stop of it runs) is tried again at the next tick;
    // the window keeps its player until a stop has gone through.
    controller()->setStatusTimerEnabled(false);
    std::shared_ptr<KXSPlayer> held = controller()->playerAtIndex(3);
    const size_t stops = Count(*device_, "PLAY Stop ");
    held->setBStopping(true);
    section_->stopButton()->click(); // window 3 is the selected one
    ASSERT_TRUE(controller()->isStopping(3));
    ASSERT_TRUE(WaitEvents([&] { return !controller()->isStopping(3); }, 30000));
    EXPECT_EQ(controller()->playerAtIndex(3), held);
    controller()->handlePlayerStatus(); // refused again
    ASSERT_TRUE(WaitEvents([&] { return !controller()->isStopping(3); }, 30000));
    EXPECT_EQ(controller()->playerAtIndex(3), held);
    EXPECT_EQ(Count(*device_, "PLAY Stop "), stops);
    held->setBStopping(false);
    controller()->handlePlayerStatus();
    ASSERT_TRUE(WaitEvents([&] { return controller()->playerAtIndex(3) == nullptr; }, 30000));
    EXPECT_TRUE(WaitLines("PLAY Stop ", stops + 1));
    EXPECT_TRUE(grid()->displayAtChannel(3)->isCleared());
    held.reset();

    const size_t starts = Count(*device_, "PLAY Start ");
    delegate_->mainWindowController()->didSelectedTagWithTag(-1);
    section_ = nullptr;
    ASSERT_TRUE(WaitEvents([&] { return Count(*device_, "PLAY Stop ") >= starts; }, 60000))
        << Count(*device_, "PLAY Stop ") << " of " << starts;
}

} // namespace
