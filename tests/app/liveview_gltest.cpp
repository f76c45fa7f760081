// The live view end to end on a private X server with Mesa's OpenGL (run through
// tests/facade_media/with_xvfb.sh): a real login through the login window against the
// simulated platform server, cameras of the simulated HZXM device (peers/hzxm_device.py)
// streaming an ffmpeg-made pattern, red on top and blue below. A double-clicked camera shows
// in its window on the X screen; the device's fault channels show their titles (no media:
// "No response", stopped, the text kept on the black window and started again after 21 ticks
// unless stopped meanwhile; refused claim: "Connect to server fail", restarted after 21
// ticks); PTZ presses and releases reach the device; a refused talk is reported; Record and
// Talk show their state on their buttons, following the selected window;
// Start All right after Stop All; a stop while connecting; leaving and reopening the view
// with 16 playing windows stops every stream; Record on an HEVC channel is refused with an alert.
#include "DEVEvizuv.h"
#include "DeviceViewController.h"
#include "DisplayManager.h"
#include "FilePathManager.h"
#include "KXButton.h"
#include "KXSPlayer.h"
#include "LoginWindowController.h"
#include "OpenDisplay.h"
#include "PlayerController.h"
#include "SR2MainWindowController.h"
#include "SRLiveViewController.h"
#include "SRPtzViewController.h"
#include "SRServerInfo.h"
#include "SornaAppDelegate.h"
#include "login_fixture.h"
#include "media_helper.h"
#include "peer_process.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using apptest::WaitEvents;

constexpr int kClipW = 320;
constexpr int kClipH = 240;
constexpr int kFrames = 50;

// The pattern: red top half, blue bottom half, one key frame every 10 frames.
std::string PatternClip() {
    return mediatest::MakeMedia(
        "live_redblue.h264", "-f lavfi -i color=c=red:s=320x240:r=25 -vf "
                             "drawbox=x=0:y=120:w=320:h=120:color=blue:t=fill -frames:v " +
                                 std::to_string(kFrames) +
                                 " -pix_fmt yuv420p -c:v libx264 -g 10 -keyint_min 10 -sc_threshold 0 -bf 0 "
                                 "-x264-params repeat-headers=1 -f h264");
}

std::string Conn(uint16_t port, int channel, const char* user = "admin") {
    return apptest::HzxmConn(port, channel, user);
}

std::string Node(int id, int parent, int type, const std::string& name, const std::string& devId,
                 const std::string& conn = "") {
    return apptest::TreeNode(id, parent, type, name, devId, conn, true);
}

// Node ids of the account "live".
enum : int {
    kSite = 1,
    kRecorder = 2,
    kPattern = 3,
    kSilent = 4,  // channel 5: no media
    kRefused = 5, // channel 8: the claim is refused
    kTalkless = 6,
    kSlow = 7, // on the device that answers logins late
    kHevc = 8, // on the slow device, channel 2: HEVC
    kWall = 9,
    kWallFirst = 10, // 16 cameras
};

std::string LiveUser(uint16_t port, uint16_t slowPort) {
    std::vector<std::string> nodes = {
        Node(kSite, 0, 0, "Site", ""),
        Node(kRecorder, kSite, 1, "Recorder", "lv-dvr", Conn(port, 0)),
        Node(kPattern, kRecorder, 2, "Pattern", "lv-1", Conn(port, 1)),
        Node(kSilent, kRecorder, 2, "Silent", "lv-5", Conn(port, 5)),
        Node(kRefused, kRecorder, 2, "Refused", "lv-8", Conn(port, 8)),
        Node(kHevc, kSite, 3, "Hevc", "lv-hevc", Conn(slowPort, 2)),
        Node(kTalkless, kSite, 3, "Talkless", "lv-talk", Conn(port, 1, "notalk")),
        Node(kSlow, kSite, 3, "Slow", "lv-slow", Conn(slowPort, 1)),
        Node(kWall, 0, 0, "Wall", ""),
    };
    for (int i = 0; i < 16; ++i) {
        nodes.push_back(Node(kWallFirst + i, kWall, 3, "Cam " + std::to_string(i), "lv-c" + std::to_string(i),
                             Conn(port, 1)));
    }
    std::string list;
    for (const std::string& n : nodes) {
        list += (list.empty() ? "" : ",") + n;
    }
    return "{\"live\": {\"password\": \"Live-pw-9\", \"belongs\": true, \"all_pop\": 1, \"nodes\": [" + list +
           "]}}";
}

size_t CountLines(const tbxtest::PeerProcess& p, const std::string& prefix) {
    return p.LinesWith(prefix).size();
}

size_t CountIn(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) {
        ++n;
    }
    return n;
}

// Streams of channel 1 of a device that have ended: stopped by the client, or ended on the
// client's side by the camera's media watchdog. The clip goes out once, at once, so a window
// watched past the watchdog's limit (a loaded machine) has lost its stream: its camera's stop
// is then refused as not connected, the device hears none, and the stream's media connection
// closes with the camera.
size_t EndedStreams(const tbxtest::PeerProcess& p) {
    return CountLines(p, "STOP ch=1") + CountIn(apptest::LogText(), "Stop play no connect camera.");
}

class LivePeer : public apptest::AppPeerTest {
  protected:
    static void SetUpTestSuite() {
        AppPeerTest::SetUpTestSuite();
        clip_ = new std::string(PatternClip());
        const std::string hevc = mediatest::MakeStream("hevc", "yuv420p", kClipW, kClipH, kFrames, 10);
        device_ = new tbxtest::PeerProcess;
        slow_ = new tbxtest::PeerProcess;
        port_ = apptest::StartHzxmDevice(*device_, {"--video1", *clip_, "--width", std::to_string(kClipW),
                                                    "--height", std::to_string(kClipH)});
        // Its second channel sends HEVC as a camera does, for as long as it is watched.
        slowPort_ = apptest::StartHzxmDevice(*slow_, {"--video1", *clip_, "--video2", hevc, "--loop",
                                                      "--real-time", "--login-delay-ms", "1500"});
    }
    static void TearDownTestSuite() {
        delete device_;
        delete slow_;
        delete clip_;
        AppPeerTest::TearDownTestSuite();
    }
    void SetUp() override {
        ASSERT_FALSE(clip_->empty()) << "ffmpeg made no clip";
        ASSERT_NE(port_, 0);
        ASSERT_NE(slowPort_, 0);
        ASSERT_TRUE(Serve(server_, apptest::DemoTreeWith(LiveUser(port_, slowPort_))));
    }
    void TearDown() override {
        if (SR2MainWindowController* mw = delegate_->mainWindowController()) {
            mw->removeChildViewController();
        }
        CloseWindows();
        // Every stream the views started has been stopped (channel 1: the others never stream).
        EXPECT_TRUE(
            WaitEvents([] { return EndedStreams(*device_) >= CountLines(*device_, "START ch=1"); }, 60000))
            << CountLines(*device_, "START ch=1") << " starts, " << EndedStreams(*device_) << " ended\n"
            << [&] {
                   std::string all;
                   for (const std::string& l : device_->Lines()) {
                       all += l + "\n";
                   }
                   return all + apptest::LogText();
               }();
        LogOut();
    }

    // Logs in through the login window and opens the live view from the control panel.
    void LoginAndOpenLive() {
        ASSERT_NO_FATAL_FAILURE(LogInThroughWindow("live", "Live-pw-9"));
        OpenLive();
    }
    void OpenLive() {
        SR2MainWindowController* mw = delegate_->mainWindowController();
        ASSERT_NE(mw, nullptr);
        mw->resize(1280, 900);
        mw->show();
        QTest::mouseClick(mw->_realPlay, Qt::LeftButton);
        live_ = qobject_cast<SRLiveViewController*>(mw->currentViewController());
        ASSERT_NE(live_, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(mw));
        ASSERT_TRUE(WaitEvents([&] { return Find(kWallFirst + 15).isValid(); }, 30000));
    }
    DeviceViewController* tree() { return live_->deviceController(); }
    PlayerController* players() { return live_->playerController(); }
    DisplayManager* grid() { return live_->displayManager(); }
    QModelIndex Find(uint64_t id) { return tree()->model()->indexOfNode(0, id); }
    std::shared_ptr<KXSDevNodeItem> NodeOf(uint64_t id) { return tree()->model()->nodeAt(Find(id)); }
    int32_t StateAt(int window) {
        std::shared_ptr<KXSPlayer> p = players()->playerAtIndex(window);
        return p ? p->playerState() : KXSPlayerStateStopped;
    }
    bool WaitPlaying(const std::vector<int>& windows, int timeoutMs = 30000) {
        return WaitEvents(
            [&] {
                return std::all_of(windows.begin(), windows.end(),
                                   [&](int w) { return StateAt(w) == KXSPlayerStatePlaying; });
            },
            timeoutMs);
    }
    void Post(uint64_t id, int index) {
        tbxpf::NotificationCenter::defaultCenter().postNotification(
            DeviceViewController::kNewPlayerStartLiveNotification, nullptr,
            {{"deviceNode", NodeOf(id)}, {"index", index}});
    }
    bool WaitLines(tbxtest::PeerProcess& p, const std::string& prefix, size_t count, int timeoutMs = 30000) {
        return WaitEvents([&] { return CountLines(p, prefix) >= count; }, timeoutMs);
    }

    clienttest::PlatformServer server_;
    apptest::FreshHome home_;
    SRLiveViewController* live_ = nullptr;
    static inline std::string* clip_ = nullptr;
    static inline tbxtest::PeerProcess* device_ = nullptr;
    static inline tbxtest::PeerProcess* slow_ = nullptr;
    static inline uint16_t port_ = 0;
    static inline uint16_t slowPort_ = 0;
};

using apptest::Mean;

TEST_F(LivePeer, ADoubleClickedCameraShowsItsPictureOnTheScreen) {
    LoginAndOpenLive();
    QTreeView* ov = tree()->outlineView();
    const QModelIndex at = Find(kPattern);
    for (QModelIndex p = at.parent(); p.isValid(); p = p.parent()) {
        ov->expand(p);
    }
    ov->scrollTo(at);
    // A user's double click: the first click selects the row.
    QTest::mouseClick(ov->viewport(), Qt::LeftButton, {}, ov->visualRect(at).center());
    QTest::mouseDClick(ov->viewport(), Qt::LeftButton, {}, ov->visualRect(at).center());
    ASSERT_TRUE(players()->isBusy(0));

    // The status tick shows the window playing: no title.
    ASSERT_TRUE(WaitEvents(
        [&] {
            return players()->playerAtIndex(0) && StateAt(0) == KXSPlayerStatePlaying &&
                   players()->titleAt(0).isEmpty();
        },
        60000))
        << "state " << StateAt(0) << " title " << players()->titleAt(0).toStdString() << " busy "
        << players()->isBusy(0) << "\n"
        << [&] {
               std::string all;
               for (const std::string& l : device_->Lines()) {
                   all += l + "\n";
               }
               return all + apptest::LogText();
           }();
    OpenDisplay* view = grid()->displayAtChannel(0);
    const QRect onScreen(view->mapToGlobal(QPoint(0, 0)), view->size());
    const QRect inner = QRect(QPoint(0, 0), view->size()).adjusted(1, 1, -1, -1);
    const std::vector<uint8_t> want =
        mediatest::FfmpegRgb(*clip_, kFrames - 1, inner.width(), inner.height());
    ASSERT_EQ(want.size(), static_cast<size_t>(inner.width() * inner.height() * 3));

    // The X screen itself, once the last picture has been drawn.
    QImage shot;
    double psnr = 0;
    const bool matched = WaitEvents(
        [&] {
            shot =
                QApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB888);
            const QImage in = shot.copy(onScreen.translated(inner.topLeft()).adjusted(0, 0, -2, -2));
            std::vector<uint8_t> got;
            for (int y = 0; y < in.height(); ++y) {
                got.insert(got.end(), in.constScanLine(y), in.constScanLine(y) + 3 * in.width());
            }
            psnr = got.size() == want.size() ? mediatest::Psnr(got, want) : 0;
            return psnr >= 28.0;
        },
        60000);
    EXPECT_TRUE(matched) << psnr << " dB";
    printf("window 0 on the X screen: %.2f dB\n", psnr);
    if (const char* keep = getenv("TBX_LIVE_SHOT")) {
        shot.save(QString::fromLocal8Bit(keep));
    }
    // Red on top, blue below: an upside-down or black picture fails here.
    const QRect local = onScreen;
    const auto top =
        Mean(shot, QRect(local.left() + 4, local.top() + 4, local.width() - 8, local.height() / 2 - 12));
    const auto bottom = Mean(
        shot, QRect(local.left() + 4, local.center().y() + 8, local.width() - 8, local.height() / 2 - 12));
    EXPECT_GT(top[0], 180);
    EXPECT_LT(top[2], 70);
    EXPECT_GT(bottom[2], 180);
    EXPECT_LT(bottom[0], 70);
    // The selected window's border is green.
    const QRgb border = shot.pixel(local.left(), local.center().y());
    EXPECT_EQ(qRed(border), 0);
    EXPECT_EQ(qGreen(border), 255);
    EXPECT_EQ(qBlue(border), 0);

    // Full screen: the grid alone in the window, the picture still there; Escape returns.
    auto redAt = [&](const QPoint& inView) {
        return WaitEvents(
            [&] {
                const QPoint g = view->mapToGlobal(inView);
                const QColor c =
                    QApplication::primaryScreen()->grabWindow(0, g.x(), g.y(), 1, 1).toImage().pixel(0, 0);
                return c.red() > 180 && c.blue() < 70;
            },
            60000);
    };
    live_->fullScreenButton()->click();
    ASSERT_TRUE(grid()->isFullScreen());
    EXPECT_FALSE(live_->leftSlider()->isVisible());
    EXPECT_TRUE(redAt(QPoint(view->width() / 2, view->height() / 4)));
    QTest::keyClick(grid(), Qt::Key_Escape);
    EXPECT_FALSE(grid()->isFullScreen());
    EXPECT_TRUE(live_->leftSlider()->isVisible());
    EXPECT_TRUE(redAt(QPoint(view->width() / 2, view->height() / 4)));
}

TEST_F(LivePeer, FaultChannelsShowTheirTitles) {
    LoginAndOpenLive();
    players()->setStatusTimerEnabled(false);
    const size_t refusedClaims = CountLines(*device_, "CLAIM ch=8");
    const size_t silentClaims = CountLines(*device_, "CLAIM ch=5");
    // Index -1 goes to the selected window.
    grid()->changeSelectedToChannel(1);
    Post(kRefused, -1);
    Post(kSilent, 2);
    Post(kSilent, 3);
    ASSERT_TRUE(WaitEvents([&] { return StateAt(1) == KXSPlayerStateFailed; }, 30000)) << StateAt(1);
    ASSERT_EQ(CountLines(*device_, "CLAIM ch=8"), refusedClaims + 1);
    EXPECT_FALSE(players()->isBusy(0));
    for (uint32_t tick = 1; tick < PlayerController::kReconnectTicks; ++tick) {
        players()->handlePlayerStatus();
        EXPECT_EQ(players()->titleAt(1).toStdString(), "Connect to server fail");
        EXPECT_EQ(players()->reconnectCount(1), tick);
    }
    EXPECT_EQ(CountLines(*device_, "CLAIM ch=8"), refusedClaims + 1);
    players()->handlePlayerStatus(); // the 21st: started again
    EXPECT_EQ(players()->reconnectCount(1), 0u);
    EXPECT_TRUE(WaitLines(*device_, "CLAIM ch=8", refusedClaims + 2));

    // No media: the camera's watchdog gives up after its first-frame limit. The window is
    // stopped, stays black with its text and is started again after 21 ticks; window 3,
    // stopped by the user meanwhile, loses its text and stays stopped.
    ASSERT_TRUE(WaitEvents(
        [&] { return StateAt(2) == KXSPlayerStateNoResponse && StateAt(3) == KXSPlayerStateNoResponse; },
        60000))
        << StateAt(2) << " " << StateAt(3);
    ASSERT_EQ(CountLines(*device_, "CLAIM ch=5"), silentClaims + 2);
    players()->handlePlayerStatus();
    for (int w : {2, 3}) {
        EXPECT_EQ(players()->titleAt(w).toStdString(), "No response");
    }
    ASSERT_TRUE(WaitEvents([&] { return !players()->isBusy(2) && !players()->isBusy(3); }));
    players()->stopPlayerAtIndex(3);
    EXPECT_TRUE(players()->titleAt(3).isEmpty());
    // Lit pixels of a window on the X screen, inside its border: its text on the black.
    auto litOnScreen = [&](int w) {
        OpenDisplay* view = grid()->displayAtChannel(w);
        const QRect r(view->mapToGlobal(QPoint(2, 2)), view->size() - QSize(4, 4));
        const QImage shot =
            QApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
        int lit = 0;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                const QRgb p = shot.pixel(x, y);
                lit += std::max({qRed(p), qGreen(p), qBlue(p)}) > 128 ? 1 : 0;
            }
        }
        return lit;
    };
    for (uint32_t tick = 1; tick < PlayerController::kReconnectTicks; ++tick) {
        players()->handlePlayerStatus();
        EXPECT_EQ(players()->titleAt(2).toStdString(), "No response");
        EXPECT_EQ(players()->reconnectCount(2), tick);
        EXPECT_FALSE(players()->isBusy(2));
        EXPECT_TRUE(players()->titleAt(3).isEmpty());
    }
    EXPECT_TRUE(grid()->displayAtChannel(2)->isCleared());
    EXPECT_TRUE(WaitEvents([&] { return litOnScreen(2) > 20; }, 10000)) << litOnScreen(2);
    EXPECT_TRUE(WaitEvents([&] { return litOnScreen(3) == 0; }, 10000)) << litOnScreen(3);
    EXPECT_EQ(CountLines(*device_, "CLAIM ch=5"), silentClaims + 2);
    players()->handlePlayerStatus(); // the 21st: started again, the text kept meanwhile
    EXPECT_TRUE(players()->isBusy(2));
    EXPECT_EQ(players()->titleAt(2).toStdString(), "No response");
    EXPECT_TRUE(WaitLines(*device_, "CLAIM ch=5", silentClaims + 3));
    ASSERT_TRUE(WaitEvents([&] { return StateAt(2) == KXSPlayerStateConnected; }, 30000)) << StateAt(2);
    players()->handlePlayerStatus();
    EXPECT_EQ(players()->titleAt(2).toStdString(), "Connect to server successfully");
    EXPECT_FALSE(players()->isBusy(3));
    EXPECT_EQ(CountLines(*device_, "CLAIM ch=5"), silentClaims + 3);
}

TEST_F(LivePeer, StartAllRightAfterStopAllRestartsEveryStartedWindow) {
    LoginAndOpenLive();
    const std::vector<int> windows = {0, 5, 9};
    for (int w : windows) {
        Post(kPattern, w);
    }
    ASSERT_TRUE(WaitPlaying(windows));
    std::vector<KXSPlayer*> before;
    for (int w : windows) {
        before.push_back(players()->playerAtIndex(w).get());
    }
    const size_t starts = CountLines(*device_, "START ch=1");
    live_->stopAllButton()->click();
    live_->startAllButton()->click();
    ASSERT_TRUE(WaitLines(*device_, "START ch=1", starts + windows.size()));
    ASSERT_TRUE(WaitPlaying(windows));
    for (size_t k = 0; k < windows.size(); ++k) {
        EXPECT_NE(players()->playerAtIndex(windows[k]).get(), before[k]) << windows[k];
        EXPECT_EQ(players()->startedItem(windows[k])->nodeId(), static_cast<uint64_t>(kPattern));
    }
    // A stop the player refuses (another stop of it runs) is tried again; the window keeps
    // its player until the stop has said yes.
    std::shared_ptr<KXSPlayer> held = players()->playerAtIndex(5);
    const size_t stops = CountLines(*device_, "STOP ch=1");
    const size_t ended = EndedStreams(*device_);
    held->setBStopping(true);
    players()->stopPlayerAtIndex(5);
    WaitEvents([] { return false; }, 300);
    EXPECT_EQ(players()->playerAtIndex(5), held);
    EXPECT_TRUE(players()->isStopping(5));
    EXPECT_EQ(CountLines(*device_, "STOP ch=1"), stops);
    held->setBStopping(false);
    ASSERT_TRUE(WaitEvents([&] { return !players()->isBusy(5); }, 30000));
    EXPECT_TRUE(grid()->displayAtChannel(5)->isCleared());
    EXPECT_TRUE(WaitEvents([&] { return EndedStreams(*device_) >= ended + 1; }, 30000));
    held.reset();

    // Opening a node in a window that plays does nothing.
    KXSPlayer* playing = players()->playerAtIndex(0).get();
    Post(kSilent, 0);
    WaitEvents([] { return false; }, 200);
    EXPECT_EQ(players()->playerAtIndex(0).get(), playing);
}

TEST_F(LivePeer, AStopWhileConnectingLeavesNoPicture) {
    LoginAndOpenLive();
    players()->setStatusTimerEnabled(false);
    const size_t waits = CountLines(*slow_, "LOGINWAIT");
    Post(kSlow, 4);
    ASSERT_TRUE(WaitLines(*slow_, "LOGINWAIT", waits + 1));
    ASSERT_EQ(StateAt(4), KXSPlayerStateConnecting);
    players()->stopPlayerAtIndex(4);
    ASSERT_TRUE(WaitEvents([&] { return !players()->isBusy(4); }, 30000));
    // The device has answered by now (the stop waited for it); nothing reaches the window.
    OpenDisplay* view = grid()->displayAtChannel(4);
    EXPECT_TRUE(view->isCleared());
    WaitEvents([] { return false; }, 500);
    EXPECT_TRUE(view->isCleared());
    EXPECT_FALSE(players()->isBusy(4));
}

TEST_F(LivePeer, PtzReachesTheDeviceAndARefusedTalkIsReported) {
    LoginAndOpenLive();
    Post(kPattern, 0);
    Post(kTalkless, 6);
    ASSERT_TRUE(WaitPlaying({0, 6}));
    SRPtzViewController* pane = live_->ptzController();
    KXButton* up = pane->buttonWithTag(21);
    KXButton* zoom = pane->buttonWithTag(11);
    const size_t ptz = CountLines(*device_, "PTZ ");
    QTest::mousePress(up, Qt::LeftButton);
    ASSERT_TRUE(WaitLines(*device_, "PTZ ", ptz + 1));
    QTest::mouseRelease(up, Qt::LeftButton);
    ASSERT_TRUE(WaitLines(*device_, "PTZ ", ptz + 2));
    // Released outside the button.
    QTest::mousePress(zoom, Qt::LeftButton);
    QTest::mouseRelease(zoom, Qt::LeftButton, {}, QPoint(-40, -40));
    ASSERT_TRUE(WaitLines(*device_, "PTZ ", ptz + 4));
    const std::vector<std::string> lines = device_->LinesWith("PTZ ");
    ASSERT_EQ(lines.size(), ptz + 4);
    // The move, then its stop (the device names the command a stop ends).
    EXPECT_EQ(lines[ptz].rfind("PTZ DirectionUp ", 0), 0u) << lines[ptz];
    EXPECT_EQ(lines[ptz + 1].rfind("PTZ DirectionUp ", 0), 0u) << lines[ptz + 1];
    EXPECT_NE(lines[ptz], lines[ptz + 1]);
    EXPECT_EQ(lines[ptz + 2].rfind("PTZ ZoomTile ", 0), 0u) << lines[ptz + 2];
    EXPECT_EQ(lines[ptz + 3].rfind("PTZ ZoomTile ", 0), 0u) << lines[ptz + 3];
    EXPECT_NE(lines[ptz + 2], lines[ptz + 3]);
    // No player in the selected window: nothing is sent.
    grid()->changeSelectedToChannel(3);
    QTest::mousePress(up, Qt::LeftButton);
    QTest::mouseRelease(up, Qt::LeftButton);
    grid()->changeSelectedToChannel(0);
    QTest::mousePress(up, Qt::LeftButton);
    QTest::mouseRelease(up, Qt::LeftButton);
    ASSERT_TRUE(WaitLines(*device_, "PTZ ", ptz + 6));
    WaitEvents([] { return false; }, 300);
    EXPECT_EQ(CountLines(*device_, "PTZ "), ptz + 6);

    // Talk to a device that refuses it: the alert, the button unchanged.
    apptest::AlertWatcher alerts;
    grid()->changeSelectedToChannel(6);
    const size_t claims = CountLines(*device_, "TALKCLAIM");
    live_->talkButton()->click();
    ASSERT_TRUE(alerts.waitFor(1, 30000));
    EXPECT_EQ(alerts.alerts()[0].informative.toStdString(), "Operating Talk Failed");
    EXPECT_EQ(alerts.alerts()[0].button.toStdString(), "OK");
    EXPECT_EQ(CountLines(*device_, "TALKCLAIM"), claims + 1);
    EXPECT_EQ(live_->talkButton()->property("tag").toInt(), -1);
    EXPECT_EQ(PlayerController::imageNameOf(live_->talkButton()).toStdString(), "1.png");
    EXPECT_TRUE(live_->talkButton()->isEnabled());
}

// Record pressed on a window whose channel sends HEVC, which the recorder cannot write: the
// user is told at once, the button goes back to "not recording" and no file is made.
TEST_F(LivePeer, RecordOnAnHevcChannelIsRefusedWithAnAlert) {
    LoginAndOpenLive();
    Post(kHevc, 3);
    ASSERT_TRUE(WaitPlaying({3}));
    grid()->changeSelectedToChannel(3);
    const QString folder = FilePathManager::videoFolderPath();
    const size_t before = QDir(folder).entryList(QDir::Files).size();
    apptest::AlertWatcher alerts;
    live_->recordButton()->click();
    ASSERT_TRUE(alerts.waitFor(1, 30000));
    // "H.264" is held together by a word joiner, so the alert never breaks it after the dot.
    EXPECT_EQ(alerts.alerts()[0].informative.toStdString(),
              "Operating Record Failed: the video of this channel is not H.\u2060"
              "264 and cannot be recorded");
    EXPECT_EQ(alerts.alerts()[0].button.toStdString(), "OK");
    EXPECT_EQ(PlayerController::imageNameOf(live_->recordButton()).toStdString(), "r11.png");
    EXPECT_FALSE(players()->playerAtIndex(3)->isRecording());
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), before);
    EXPECT_EQ(StateAt(3), KXSPlayerStatePlaying);
}

// Record and Talk on a playing window: each button shows its running look while the selected
// window records or talks, and its idle look for a window that does not.
TEST_F(LivePeer, RecordAndTalkButtonsShowTheSelectedWindowsState) {
    LoginAndOpenLive();
    Post(kSlow, 0);
    Post(kSlow, 1);
    ASSERT_TRUE(WaitPlaying({0, 1}));
    QPushButton* record = live_->recordButton();
    QPushButton* talk = live_->talkButton();
    auto image = [](QPushButton* b) { return PlayerController::imageNameOf(b).toStdString(); };
    // The share of the button's own drawing in the running colour.
    auto share = [](QPushButton* b, QColor colour) { return apptest::ShareNear(apptest::Grab(b), colour); };
    const QColor red(210, 30, 40);
    const QColor green(20, 140, 60);

    grid()->changeSelectedToChannel(0);
    std::shared_ptr<KXSPlayer> first = players()->playerAtIndex(0);
    EXPECT_EQ(image(record), "r11.png");
    EXPECT_LT(share(record, red), 0.05);
    record->click();
    EXPECT_TRUE(first->isRecording());
    EXPECT_EQ(image(record), "r11_h.png");
    EXPECT_GT(share(record, red), 0.3);
    grid()->changeSelectedToChannel(1);
    EXPECT_EQ(image(record), "r11.png");
    EXPECT_LT(share(record, red), 0.05);
    grid()->changeSelectedToChannel(0);
    EXPECT_EQ(image(record), "r11_h.png");
    record->click();
    EXPECT_FALSE(first->isRecording());
    EXPECT_EQ(image(record), "r11.png");
    EXPECT_LT(share(record, red), 0.05);

    const size_t claims = CountLines(*slow_, "TALKCLAIM");
    talk->click();
    ASSERT_TRUE(WaitEvents([&] { return talk->property("tag").toInt() == 0; }, 30000));
    EXPECT_EQ(image(talk), "2.png");
    EXPECT_GT(share(talk, green), 0.3);
    EXPECT_EQ(CountLines(*slow_, "TALKCLAIM"), claims + 1);
    talk->click();
    ASSERT_TRUE(WaitEvents([&] { return talk->property("tag").toInt() == -1; }, 30000));
    EXPECT_EQ(image(talk), "1.png");
    EXPECT_LT(share(talk, green), 0.05);
    EXPECT_EQ(talk->toolTip().toStdString(), "Talk");
    EXPECT_EQ(record->toolTip().toStdString(), "Record");
}

TEST_F(LivePeer, LeavingAndReopeningWithSixteenPlayingWindows) {
    LoginAndOpenLive();
    SR2MainWindowController* mw = delegate_->mainWindowController();
    std::vector<int> all(16);
    for (int i = 0; i < 16; ++i) {
        all[i] = i;
    }
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        if (round > 0) {
            OpenLive();
        }
        for (int i = 0; i < 16; ++i) {
            Post(kWallFirst + i, i);
        }
        ASSERT_TRUE(WaitPlaying(all, 60000));
        const size_t starts = CountLines(*device_, "START ch=1");
        // To the control panel: the live view goes at once, its players stop behind it.
        mw->didSelectedTagWithTag(-1);
        live_ = nullptr;
        ASSERT_TRUE(WaitEvents([&] { return EndedStreams(*device_) >= starts; }, 60000))
            << EndedStreams(*device_) << " of " << starts;
    }
}

} // namespace
