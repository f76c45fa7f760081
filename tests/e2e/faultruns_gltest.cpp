// Fault runs a user relies on, the application end to end on a private X server (run through
// tests/facade_media/with_xvfb.sh): a login through the login window against the simulated
// platform server (peers/platform_server.py), the live view playing channels of the simulated
// HZXM device (peers/hzxm_device.py, ended and started again on the same port), the simulated
// cloud transfer server where the bus needs one. What the user sees is stated with each run:
// the window's text and picture, the device tree. The live view's status tick is driven by the
// test (it is the controller's clock), and the client record's intervals run on a clock of
// the test's that goes twenty times as fast.
#include "AudioBackend.h"
#include "DEVEvizuv.h"
#include "DeviceViewController.h"
#include "DisplayManager.h"
#include "KXSPlayer.h"
#include "OpenDisplay.h"
#include "PlayerController.h"
#include "SR2MainWindowController.h"
#include "SRLiveViewController.h"
#include "SornaAppDelegate.h"
#include "TBX_MPI_MON_Client.h"
#include "TBX_MPI_MON_MnLocalDevSave.h"
#include "TBX_MPI_MON_PrClient.h"
#include "TBX_MPI_MON_PrDevList.h"
#include "TBX_MPI_MON_PrLoginServer.h"
#include "client_peer_helper.h"
#include "client_platform_helper.h"
#include "heap_bytes.h"
#include "login_fixture.h"
#include "media_helper.h"
#include "peer_process.h"
#include "qtapp_helper.h"
#include "loopback_socket.h"
#include "test_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using apptest::WaitEvents;
using tbxtest::HeapBytes;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
const char* const kUser = "field";
const char* const kAccountPwd = "Field-Acct-pw-61";
const char* const kDevicePwd = "Dev-pw-4409";

// Node ids of the account.
enum : int { kSite = 1, kRecorder = 2, kGate = 3, kYard = 4 };

std::string Conn(uint16_t port, int channel, const std::string& pwd) {
    return "VendorId=2060,DevId=,DevIp=127.0.0.1,DevPort=" + std::to_string(port) +
           ",DevUserName=admin,DevUserPwd=" + pwd + ",DevChNo=" + std::to_string(channel) + ",DevStreamNo=0";
}

// The account: a site, a recorder with two channels (H.264 and HEVC) on the device's port.
std::string Account(uint16_t port, const std::string& gateName = "Gate",
                    const std::string& pwd = kDevicePwd) {
    const auto node = [](int id, int parent, int type, const std::string& name, const std::string& devId,
                         const std::string& conn) {
        return apptest::TreeNode(id, parent, type, name, devId, conn, true);
    };
    return std::string("{\"") + kUser + "\": {\"password\": \"" + kAccountPwd +
           "\", \"belongs\": true, \"all_pop\": 1, \"nodes\": [" + node(kSite, 0, 0, "Site", "", "") + ", " +
           node(kRecorder, kSite, 1, "Recorder", "fr-dvr", Conn(port, 0, pwd)) + ", " +
           node(kGate, kRecorder, 2, gateName, "fr-1", Conn(port, 1, pwd)) + ", " +
           node(kYard, kRecorder, 2, "Yard", "fr-2", Conn(port, 2, pwd)) + "]}}";
}

const char* const kNewDevicePwd = "Dev-pw-new-7720";

// Talk takes its voice from a file: two seconds of a 440 Hz tone, 8 kHz 16-bit mono.
struct TalkVoice {
    TalkVoice() {
        std::vector<int16_t> pcm(16000);
        for (size_t i = 0; i < pcm.size(); ++i) {
            pcm[i] =
                static_cast<int16_t>(8000.0 * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / 8000.0));
        }
        std::ofstream(dir.file("voice.raw"), std::ios::binary)
            .write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size() * 2));
        backend = std::make_unique<AudioTestBackend>(dir.file("voice.raw"));
        AudioBackend::setCurrent(backend.get());
    }
    ~TalkVoice() { AudioBackend::setCurrent(nullptr); }
    tbxtest::TempDir dir;
    std::unique_ptr<AudioTestBackend> backend;
};
const TalkVoice g_voice;

// The simulated HZXM device, ended and started again on its port.
class Device {
  public:
    // On the port given, or on one that stays free while the device is away.
    uint16_t Start(uint16_t port = 0) {
        if (port == 0) {
            port = tbxtest::PortOutsideEphemeralRange();
        }
        proc_ = std::make_unique<tbxtest::PeerProcess>();
        port_ = tbxtest::PeerProcess::PortOf(
            proc_->Start(tbxtest::SourceDir() + "/peers/hzxm_device.py",
                         {"--video1", H264(), "--video2", Hevc(), "--width", std::to_string(kWidth),
                          "--height", std::to_string(kHeight), "--real-time", "--loop", "--password",
                          kDevicePwd, "--port", std::to_string(port)}));
        return port_;
    }
    void Kill() { proc_.reset(); }
    uint16_t port() const { return port_; }
    tbxtest::PeerProcess& proc() { return *proc_; }
    // Sent at 25 frames a second and again from the start while watched, as a camera does: the
    // windows play on however long a loaded machine takes over a step.
    static std::string H264() { return mediatest::MakeStream("h264", "yuv420p", kWidth, kHeight, 1500, 10); }
    static std::string Hevc() { return mediatest::MakeStream("hevc", "yuv420p", kWidth, kHeight, 1500, 10); }

  private:
    std::unique_ptr<tbxtest::PeerProcess> proc_;
    uint16_t port_ = 0;
};

// Pictures shown in windows 0 and 1, by whichever player each window has. Players stop in
// the background after a test: the counters live as long as the program.
struct PictureCount : KXPlayerDelegate {
    void playerFeedbackPts(KXSPlayer*, uint64_t) override { ++shown; }
    std::atomic<int64_t> shown{0};
};
PictureCount g_pictures[2];

class FaultRun : public apptest::AppPeerTest {
  protected:
    void SetUp() override {
        if (!tbxtest::HaveProgram("ffmpeg") || !tbxtest::HaveProgram("python3")) {
            GTEST_SKIP() << "ffmpeg and python3 are needed";
        }
        ASSERT_FALSE(Device::H264().empty());
        ASSERT_FALSE(Device::Hevc().empty());
    }
    void TearDown() override {
        if (delegate_ == nullptr || delegate_->mainWindowController() == nullptr) {
            return;
        }
        if (SR2MainWindowController* mw = delegate_->mainWindowController()) {
            mw->removeChildViewController();
        }
        CloseWindows();
        LogOut();
        clienttest::EditRecordOpts([](_TBX_S_MPI_MON_CLT_PR_CREATE_OPTS& opts) {
            opts.stClock = _TBX_S_SYS_CLOCK{};
            opts.iLoginPassMs = 0;
        });
    }
    void LoginAndOpenLive() {
        ASSERT_NO_FATAL_FAILURE(LogInThroughWindow(kUser, kAccountPwd));
        SR2MainWindowController* mw = delegate_->mainWindowController();
        ASSERT_NE(mw, nullptr);
        mw->resize(1280, 900);
        mw->show();
        QTest::mouseClick(mw->_realPlay, Qt::LeftButton);
        live_ = qobject_cast<SRLiveViewController*>(mw->currentViewController());
        ASSERT_NE(live_, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(mw));
        ASSERT_TRUE(WaitEvents([&] { return Find(kYard).isValid(); }, 30000));
        // The test gives the status ticks.
        players()->setStatusTimerEnabled(false);
    }
    PlayerController* players() { return live_->playerController(); }
    DisplayManager* grid() { return live_->displayManager(); }
    DeviceViewController* tree() { return live_->deviceController(); }
    QModelIndex Find(uint64_t id) { return tree()->model()->indexOfNode(0, id); }
    std::shared_ptr<KXSDevNodeItem> NodeOf(uint64_t id) { return tree()->model()->nodeAt(Find(id)); }
    void Open(uint64_t id, int window) {
        tbxpf::NotificationCenter::defaultCenter().postNotification(
            DeviceViewController::kNewPlayerStartLiveNotification, nullptr,
            {{"deviceNode", NodeOf(id)}, {"index", window}});
    }
    int32_t StateAt(int window) {
        std::shared_ptr<KXSPlayer> p = players()->playerAtIndex(window);
        return p ? p->playerState() : KXSPlayerStateStopped;
    }
    // Pictures the window has shown so far (of windows 0 and 1), -1 while its player has none.
    int64_t PictureAt(int window) {
        std::shared_ptr<KXSPlayer> p = players()->playerAtIndex(window);
        return p && p->currentPicture() ? g_pictures[window].shown.load() : -1;
    }
    // One status tick, then the events of 40 ms.
    void Tick() {
        players()->handlePlayerStatus();
        for (int w : {0, 1}) {
            if (std::shared_ptr<KXSPlayer> p = players()->playerAtIndex(w)) {
                p->setDelegate(&g_pictures[w]);
            }
        }
        WaitEvents([] { return false; }, 40);
    }
    // What the user sees in a window: a text, or the pictures of a playing stream (its first
    // picture is drawn a moment after the stream is found playing).
    bool ShowsPictureOrText(int window) {
        return !players()->titleAt(window).isEmpty() || StateAt(window) == KXSPlayerStatePlaying;
    }
    // Ticks until the windows play, each with a picture newer than the one it showed before.
    bool TickUntilPlaying(const std::vector<int>& windows, int seconds = 60,
                          const std::function<void()>& eachTick = nullptr) {
        std::vector<int64_t> before;
        for (int w : windows) {
            before.push_back(PictureAt(w));
        }
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < seconds * 1000) {
            Tick();
            if (eachTick) {
                eachTick();
            }
            bool all = true;
            for (size_t i = 0; i < windows.size(); ++i) {
                const int w = windows[i];
                all = all && StateAt(w) == KXSPlayerStatePlaying && players()->titleAt(w).isEmpty() &&
                      PictureAt(w) >= 0 && PictureAt(w) != before[i] &&
                      !grid()->displayAtChannel(w)->isCleared();
            }
            if (all) {
                return true;
            }
        }
        return false;
    }
    static _TBX_S_MPI_MON_CLIENT_DATA* Record() {
        return pClientEnvData != nullptr ? pClientEnvData->pClientData : nullptr;
    }

    apptest::FreshHome home_;
    SRLiveViewController* live_ = nullptr;
};

TEST_F(FaultRun, ADeviceThatDropsShowsItsTextInEachWindowAndPlaysAgainWhenBack) {
    Device device;
    const uint16_t port = device.Start();
    ASSERT_NE(port, 0);
    clienttest::PlatformServer server;
    ASSERT_TRUE(Serve(server, apptest::DemoTreeWith(Account(port))));
    ASSERT_NO_FATAL_FAILURE(LoginAndOpenLive());
    Open(kGate, 0);
    Open(kYard, 1);
    ASSERT_TRUE(TickUntilPlaying({0, 1})) << StateAt(0) << " " << StateAt(1);

    std::vector<size_t> heap;
    std::vector<int> fds;
    std::vector<int> threads;
    const int rounds = 10;
    for (int r = 0; r < rounds; ++r) {
        SCOPED_TRACE("round " + std::to_string(r));
        device.Kill();
        // Within moments each window says the stream is gone (the picture it froze on stays
        // under the text until the window is restarted).
        bool told = false;
        for (int t = 0; t < 500 && !told; ++t) {
            Tick();
            told = players()->titleAt(0) == "Connect to server fail" &&
                   players()->titleAt(1) == "Connect to server fail";
        }
        ASSERT_TRUE(told) << players()->titleAt(0).toStdString() << " / "
                          << players()->titleAt(1).toStdString() << ", states " << StateAt(0) << " "
                          << StateAt(1);
        // The device away, a restart or two find it gone; it comes back on the same port and
        // the windows play again. At no tick is a window left without a picture and without a
        // text.
        bool blank = false;
        auto check = [&] {
            for (int w : {0, 1}) {
                if (!ShowsPictureOrText(w)) {
                    blank = true;
                }
            }
        };
        for (uint32_t t = 0; t < 2 * PlayerController::kReconnectTicks + 2; ++t) {
            Tick();
            check();
        }
        ASSERT_EQ(device.Start(port), port);
        ASSERT_TRUE(TickUntilPlaying({0, 1}, 60, check)) << StateAt(0) << " " << StateAt(1);
        EXPECT_FALSE(blank) << "a window neither playing nor telling why";
        // Settled: what the program holds after the round.
        WaitEvents([] { return false; }, 200);
        heap.push_back(HeapBytes());
        fds.push_back(clienttest::CountFds());
        threads.push_back(clienttest::CountThreads());
    }
    // No growth from round to round: the rounds after the first few hold what those held.
    for (size_t i = 0; i < heap.size(); ++i) {
        printf("round %zu: heap %zu bytes, %d descriptors, %d threads\n", i, heap[i], fds[i], threads[i]);
    }
    const size_t early = *std::max_element(heap.begin() + 1, heap.begin() + 4);
    const size_t late = *std::max_element(heap.end() - 3, heap.end());
    EXPECT_LT(late, early + 8u * 1024 * 1024) << "heap grows over the rounds";
    EXPECT_LE(*std::max_element(fds.end() - 3, fds.end()),
              *std::max_element(fds.begin() + 1, fds.begin() + 4) + 2);
    EXPECT_LE(*std::max_element(threads.end() - 3, threads.end()),
              *std::max_element(threads.begin() + 1, threads.begin() + 4) + 2);
}

// The simulated cloud transfer server on the platform server's port number (UDP), naming that
// server as the authentication server, as the run script starts it: the bus logs in to the
// cloud, which the re-login monitor waits for.
class Transfer {
  public:
    bool Start(uint16_t port) {
        const std::string first =
            proc_.Start(tbxtest::SourceDir() + "/peers/transfer_server.py", {"--port", std::to_string(port)});
        unsigned p = 0;
        unsigned alt = 0;
        unsigned control = 0;
        if (sscanf(first.c_str(), "PORT %u ALT %u CONTROL %u", &p, &alt, &control) != 3 || p != port) {
            return false;
        }
        const std::string reply = tbxtest::ControlCommand(
            static_cast<uint16_t>(control),
            "{\"cmd\": \"set\", \"auth_addr\": \"127.0.0.1\", \"auth_port\": " + std::to_string(port) + "}");
        return reply.find("true") != std::string::npos;
    }

  private:
    tbxtest::PeerProcess proc_;
};

TEST_F(FaultRun, AfterThePlatformServerComesBackTheClientSignsInAgainWhileTheWindowsPlayOn) {
    Device device;
    const uint16_t devicePort = device.Start();
    ASSERT_NE(devicePort, 0);
    auto server = std::make_unique<clienttest::PlatformServer>();
    // On a port that stays free while the server is away: it comes back there.
    const uint16_t stable = tbxtest::PortOutsideEphemeralRange();
    ASSERT_NE(stable, 0);
    ASSERT_TRUE(
        Serve(*server, apptest::DemoTreeWith(Account(devicePort)), {"--port", std::to_string(stable)}));
    const uint16_t port = server->port();
    Transfer transfer;
    ASSERT_TRUE(transfer.Start(port));
    // The client record's intervals (connection checks every 3 s, reconnects at most every
    // 5 s, 25 s limits) pass twenty times as fast.
    _TBX_S_SYS_CLOCK fast;
    fast.pfnNow = [](void*) -> int64_t { return TBX_F_SYS_CLOCK_MonotonicMs() * 20; };
    clienttest::EditRecordOpts([fast](_TBX_S_MPI_MON_CLT_PR_CREATE_OPTS& opts) {
        opts.stClock = fast;
        opts.iLoginPassMs = 20;
    });
    ASSERT_NO_FATAL_FAILURE(LoginAndOpenLive());
    ASSERT_NE(Record(), nullptr);
    ASSERT_TRUE(WaitEvents([&] { return TBX_F_MPI_MON_CLT_QueryP2pServerConnState(Record()) == 2; }, 60000))
        << "the bus signs in to the cloud";
    Open(kGate, 0);
    Open(kYard, 1);
    ASSERT_TRUE(TickUntilPlaying({0, 1}))
        << StateAt(0) << " " << StateAt(1) << " " << players()->titleAt(0).toStdString() << " / "
        << players()->titleAt(1).toStdString() << " " << PictureAt(0) << " " << PictureAt(1);
    EXPECT_EQ(NodeOf(kGate)->nodeName(), "Gate");

    // The server goes away. The windows play on (their devices are reached directly): at every
    // step both play, with no text, and their pictures keep coming.
    std::vector<int64_t> seen = {PictureAt(0), PictureAt(1)};
    std::string stalled;
    QElapsedTimer since;
    since.start();
    auto step = [&] {
        Tick();
        for (int w : {0, 1}) {
            if (stalled.empty() &&
                (StateAt(w) != KXSPlayerStatePlaying || !players()->titleAt(w).isEmpty())) {
                stalled = "window " + std::to_string(w) + " in state " + std::to_string(StateAt(w)) + " \"" +
                          players()->titleAt(w).toStdString() + "\" after " +
                          std::to_string(since.elapsed()) + " ms";
            }
        }
    };
    server.reset();
    bool noticed = false;
    for (int i = 0; i < 600 && !noticed; ++i) {
        step();
        noticed = Record()->iSlpsState.load() != TBX_D_MPI_MON_SLPS_STATE_LOGGED_IN;
    }
    ASSERT_TRUE(noticed) << "the monitor sees the server gone";
    // Back on the same port, with a camera renamed meanwhile.
    server = std::make_unique<clienttest::PlatformServer>();
    ASSERT_TRUE(server->Start(apptest::DemoTreeWith(Account(devicePort, "Gate North")),
                              {"--port", std::to_string(port)}));
    bool back = false;
    for (int i = 0; i < 1200 && !back; ++i) {
        step();
        back = !server->Logins().empty() && Record()->dwLoginId.load() != 0 &&
               Record()->iSlpsState.load() == TBX_D_MPI_MON_SLPS_STATE_LOGGED_IN;
    }
    ASSERT_TRUE(back) << "the monitor signs in again";
    EXPECT_EQ(server->Logins(), std::vector<std::string>{std::string("LOGIN ") + kUser + " 0"});
    // The device list came again with that login: the client's list holds the new name. (The
    // tree the window shows changes only by the server's node pushes and the user's own edits.)
    _TBX_S_MPI_MON_DEV_NODE gate{};
    ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_DevList_QueryDevNodeDataByNodeId_Lock(Record(), kGate, &gate), 1);
    EXPECT_STREQ(gate.sNodeName, "Gate North");
    for (int i = 0; i < 50; ++i) {
        step();
    }
    EXPECT_EQ(stalled, "") << "a window stopped playing while the server was away";
    EXPECT_TRUE(TickUntilPlaying({0, 1})) << "pictures keep coming";
    EXPECT_NE(PictureAt(0), seen[0]);
    EXPECT_NE(PictureAt(1), seen[1]);
}

// Every file under the folder, recursively.
std::vector<std::string> FilesUnder(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file()) {
            out.push_back(it->path().string());
        }
    }
    return out;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The texts of a typed request body (small and long strings), in order.
std::vector<std::string> TypedTexts(const std::vector<uint8_t>& body) {
    std::vector<std::string> texts;
    size_t pos = 0;
    while (pos < body.size()) {
        const uint8_t kind = body[pos] >> 4;
        if ((body[pos] & 0x0F) != 0x0F) {
            break;
        }
        if (kind == 6 || kind == 7) {
            pos += 5;
        } else if (kind == 9 || kind == 10) {
            const size_t head = kind == 9 ? 3 : 5;
            if (pos + head > body.size()) {
                break;
            }
            size_t n = body[pos + 1] | (body[pos + 2] << 8);
            if (kind == 10) {
                n |= static_cast<size_t>(body[pos + 3]) << 16 | static_cast<size_t>(body[pos + 4]) << 24;
            }
            if (pos + head + n > body.size()) {
                break;
            }
            const std::string raw(body.begin() + static_cast<long>(pos + head),
                                  body.begin() + static_cast<long>(pos + head + n));
            texts.push_back(raw.substr(0, raw.find('\0')));
            pos += head + n;
        } else {
            break;
        }
    }
    return texts;
}

// What a device is sent in place of its password (the device peer's own reading), and the
// MD5 of a text, by python's hashlib.
std::string Python(const std::string& expr, const std::string& arg) {
    std::string out;
    tbxtest::RunCommand("python3 -c 'import hashlib,sys\n" + expr + "' '" + arg + "'", &out);
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}

std::string Fold(const std::string& pwd) {
    return Python("d = hashlib.md5(sys.argv[1].encode()).digest()\n"
                  "a = \"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz\"\n"
                  "print(\"\".join(a[(d[2 * i] + d[2 * i + 1]) % 62] for i in range(8)))",
                  pwd);
}

std::string Md5Hex(const std::string& text) {
    return Python("print(hashlib.md5(sys.argv[1].encode()).hexdigest())", text);
}

TEST_F(FaultRun, NoSecretInAnyFileTheRunWrites) {
    // The shared client keeps the core's files in the folder it was made with, which may lie
    // in an earlier test's home, gone since: it is there again for this run, and goes after.
    const std::string store = DEVEvizuv::shareClient()->fileService().folder();
    const bool storeInHome = store.rfind(home_.home(), 0) == 0;
    std::filesystem::create_directories(store);
    struct RemoveAfter {
        std::string path;
        ~RemoveAfter() {
            if (!path.empty()) {
                std::error_code ec;
                std::filesystem::remove_all(path, ec);
            }
        }
    } removeAfter{storeInHome ? std::string() : store};
    Device device;
    const uint16_t devicePort = device.Start();
    ASSERT_NE(devicePort, 0);
    clienttest::PlatformServer server;
    ASSERT_TRUE(Serve(server, apptest::DemoTreeWith(Account(devicePort))));
    // A login, a device login with live play, a talk session, a recording.
    ASSERT_NO_FATAL_FAILURE(LoginAndOpenLive());
    Open(kGate, 0);
    ASSERT_TRUE(TickUntilPlaying({0}));
    int talk = -2;
    players()->onPPTTalk(-1, [&](int result) { talk = result; });
    ASSERT_TRUE(WaitEvents([&] { return talk != -2; }, 30000));
    ASSERT_EQ(talk, 0) << "talk starts";
    ASSERT_TRUE(WaitEvents([&] { return !device.proc().LinesWith("TALKPKT ").empty(); }, 30000));
    talk = -2;
    players()->onPPTTalk(0, [&](int result) { talk = result; });
    ASSERT_TRUE(WaitEvents([&] { return talk != -2; }, 30000));
    EXPECT_EQ(talk, 0) << "talk stops";
    QPushButton record;
    players()->onVideo(&record);
    ASSERT_TRUE(players()->playerAtIndex(0)->isRecording());
    for (int t = 0; t < 50; ++t) { // two seconds of it
        Tick();
    }
    players()->onVideo(&record);
    EXPECT_FALSE(players()->playerAtIndex(0)->isRecording());
    // The camera's connection form saved with a new device password.
    DEVEvizuv* client = DEVEvizuv::shareClient();
    std::shared_ptr<KXSDevNodeItem> item = NodeOf(kGate)->copy();
    ASSERT_EQ(client->queryDeviceNodeInfo(*item), 0);
    ASSERT_EQ(item->sUserPwd(), kDevicePwd);
    std::shared_ptr<KXSDevNodeItem> edited = item->copy();
    static_cast<KXSDeviceConnItem&>(*edited) = *item;
    edited->setSUserPwd(kNewDevicePwd);
    ASSERT_EQ(client->modifyDeviceConnectParam(*item, *edited), 0);
    // The client signs off and its files are written.
    if (SR2MainWindowController* mw = delegate_->mainWindowController()) {
        mw->removeChildViewController();
    }
    CloseWindows();
    LogOut();
    // The core hands its files to the host's file service, which writes them on a thread of
    // its own (each one whole, renamed into place): the run has written them once they are all
    // there.
    const auto written = [&](const std::string& part) {
        for (const std::string& folder : {home_.home(), store}) {
            for (const std::string& f : FilesUnder(folder)) {
                if (f.find(part) != std::string::npos) {
                    return true;
                }
            }
        }
        return false;
    };
    EXPECT_TRUE(WaitEvents(
        [&] {
            return written(TBX_D_MPI_MON_MNLD_CFG_FILE_NAME) &&
                   written(TBX_D_MPI_MON_MNLD_DEV_PARAM_FILE_PREFIX);
        },
        60000));

    // What must never be written: the passwords, what a device is sent for them, their MD5,
    // and the login's token with the password enciphered under it.
    std::vector<std::pair<std::string, std::string>> secrets = {
        {"account password", kAccountPwd},
        {"device password", kDevicePwd},
        {"new device password", kNewDevicePwd},
        {"device login digest", Fold(kDevicePwd)},
        {"new device login digest", Fold(kNewDevicePwd)},
        {"MD5 of the account password", Md5Hex(kAccountPwd)},
        {"MD5 of the device password", Md5Hex(kDevicePwd)},
    };
    const std::vector<clienttest::PeerPacket> logins = server.Received(0x30160);
    ASSERT_FALSE(logins.empty());
    const std::vector<std::string> items = TypedTexts(logins.back().body);
    ASSERT_GE(items.size(), 3u);
    ASSERT_EQ(items[0], kUser);
    secrets.push_back({"enciphered password", items[1]});
    secrets.push_back({"login token", items[2]});
    for (const auto& s : secrets) {
        ASSERT_GE(s.second.size(), 8u) << s.first;
    }

    // Everything the run wrote: settings, caches, the core's files, recordings and snapshots
    // under the run's home, and the log. The core's own files are masked byte by byte: they
    // are read unmasked too.
    std::vector<std::pair<std::string, std::string>> files;
    for (const std::string& folder : {home_.home(), store}) {
        for (const std::string& f : FilesUnder(folder)) {
            files.push_back({f, ReadAll(f)});
        }
    }
    files.push_back({"log", apptest::LogText()});
    ASSERT_FALSE(files.back().second.empty());
    const auto among = [&](const std::string& part) {
        return std::any_of(files.begin(), files.end(),
                           [&](const auto& f) { return f.first.find(part) != std::string::npos; });
    };
    EXPECT_TRUE(among(".mp4")) << "the recording is among the files";
    EXPECT_TRUE(among(TBX_D_MPI_MON_MNLD_CFG_FILE_NAME)) << "the core's configuration is among the files";
    EXPECT_TRUE(among(TBX_D_MPI_MON_MNLD_DEV_PARAM_FILE_PREFIX)) << "the device cache is among the files";
    EXPECT_TRUE(among(home_.settingsPath())) << "the settings file is among the files";
    for (const auto& f : files) {
        std::string unmasked = f.second;
        for (char& c : unmasked) {
            c = static_cast<char>(c ^ TBX_D_MPI_MON_MNLD_FILE_MASK);
        }
        for (const auto& s : secrets) {
            EXPECT_EQ(f.second.find(s.second), std::string::npos) << s.first << " in " << f.first;
            EXPECT_EQ(unmasked.find(s.second), std::string::npos) << s.first << " (masked) in " << f.first;
        }
    }
}

// A socket of this process that takes what others send it: a TCP listener, or a UDP socket
// bound to a port and not connected to one peer.
struct Listener {
    std::string proto; // "tcp", "udp" (IPv6 ones end in 6)
    std::string address;
    uint16_t port = 0;
    bool loopback = false;
};

// The socket inodes of this process's descriptors.
std::vector<std::string> SocketInodes() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code rl;
        const std::string target = std::filesystem::read_symlink(e.path(), rl).string();
        if (!rl && target.rfind("socket:[", 0) == 0) {
            out.push_back(target.substr(8, target.size() - 9));
        }
    }
    return out;
}

// "0100007F:1F90" (IPv4) or the 32-digit IPv6 form, as /proc/net writes them.
void ParseAddress(const std::string& hex, bool v6, std::string* addr, uint16_t* port, bool* loopback) {
    const size_t colon = hex.find(':');
    const std::string a = hex.substr(0, colon);
    *port = static_cast<uint16_t>(std::stoul(hex.substr(colon + 1), nullptr, 16));
    if (!v6) {
        const uint32_t v = static_cast<uint32_t>(std::stoul(a, nullptr, 16)); // in host order of its bytes
        char text[32];
        snprintf(text, sizeof text, "%u.%u.%u.%u", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24);
        *addr = text;
        *loopback = (v & 0xFF) == 127;
    } else {
        *addr = a;
        // ::1 and IPv4-mapped 127.x.
        *loopback = a == "00000000000000000000000001000000" ||
                    (a.compare(0, 24, "0000000000000000FFFF0000") == 0 && a.compare(30, 2, "7F") == 0);
    }
}

std::vector<Listener> Listeners() {
    const std::vector<std::string> mine = SocketInodes();
    std::vector<Listener> out;
    for (const char* proto : {"tcp", "tcp6", "udp", "udp6"}) {
        std::ifstream in(std::string("/proc/self/net/") + proto);
        std::string line;
        std::getline(in, line); // the head
        while (std::getline(in, line)) {
            std::istringstream f(line);
            std::string sl, local, remote, state, queues, timer, retr, uid, timeout, inode;
            f >> sl >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
            if (std::find(mine.begin(), mine.end(), inode) == mine.end()) {
                continue;
            }
            const bool tcp = proto[0] == 't';
            const bool v6 = proto[3] == '6';
            const bool unconnected = remote.find_first_not_of("0:") == std::string::npos;
            if ((tcp && state != "0A") || (!tcp && !unconnected)) {
                continue;
            }
            Listener l;
            l.proto = proto;
            ParseAddress(local, v6, &l.address, &l.port, &l.loopback);
            if (l.port != 0) {
                out.push_back(l);
            }
        }
    }
    return out;
}

// The sockets that listen beyond this machine as the architecture note lists them: protocol,
// first and last port (any port: 0 to 65535), and the feature.
struct AllowedListener {
    std::string proto;
    uint16_t first = 0;
    uint16_t last = 65535;
    std::string feature;
};

std::vector<AllowedListener> DocumentedListeners() {
    std::ifstream in(tbxtest::SourceDir() + "/docs/architecture.md");
    std::vector<AllowedListener> out;
    bool inSection = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("## ", 0) == 0) {
            inSection = line == "## Sockets that listen beyond this machine";
            continue;
        }
        if (!inSection || line.rfind("| ", 0) != 0) {
            continue;
        }
        std::vector<std::string> cells;
        std::istringstream row(line.substr(1));
        for (std::string cell; std::getline(row, cell, '|');) {
            const size_t a = cell.find_first_not_of(' ');
            const size_t b = cell.find_last_not_of(' ');
            cells.push_back(a == std::string::npos ? "" : cell.substr(a, b - a + 1));
        }
        if (cells.size() < 3 || cells[0] == "feature") {
            continue;
        }
        AllowedListener l;
        l.feature = cells[0];
        l.proto = cells[1];
        if (cells[2] != "any") {
            unsigned first = 0;
            unsigned last = 0;
            if (sscanf(cells[2].c_str(), "%u-%u", &first, &last) != 2) {
                continue;
            }
            l.first = static_cast<uint16_t>(first);
            l.last = static_cast<uint16_t>(last);
        }
        out.push_back(l);
    }
    return out;
}

TEST_F(FaultRun, EverySocketListeningBeyondTheMachineIsAFeatureTheNoteLists) {
    const std::vector<AllowedListener> documented = DocumentedListeners();
    ASSERT_FALSE(documented.empty()) << "the architecture note's table";
    // The demo's use: signed in, a window playing and talking, the LAN search window's search.
    Device device;
    const uint16_t devicePort = device.Start();
    ASSERT_NE(devicePort, 0);
    clienttest::PlatformServer server;
    ASSERT_TRUE(Serve(server, apptest::DemoTreeWith(Account(devicePort))));
    Transfer transfer;
    ASSERT_TRUE(transfer.Start(server.port()));
    ASSERT_NO_FATAL_FAILURE(LoginAndOpenLive());
    Open(kGate, 0);
    ASSERT_TRUE(TickUntilPlaying({0}));
    int talk = -2;
    players()->onPPTTalk(-1, [&](int result) { talk = result; });
    ASSERT_TRUE(WaitEvents([&] { return talk != -2; }, 30000));
    EXPECT_EQ(talk, 0);
    ASSERT_EQ(DEVEvizuv::shareClient()->startSearchDevice(), 0);
    WaitEvents([] { return false; }, 2000);

    // Specific ranges take their sockets first, then any port.
    std::vector<AllowedListener> left = documented;
    std::stable_sort(left.begin(), left.end(), [](const AllowedListener& a, const AllowedListener& b) {
        return a.last - a.first < b.last - b.first;
    });
    int beyond = 0;
    for (const Listener& l : Listeners()) {
        if (l.loopback) {
            continue;
        }
        ++beyond;
        const std::string proto = l.proto.substr(0, 3);
        auto it = std::find_if(left.begin(), left.end(), [&](const AllowedListener& a) {
            return a.proto == proto && l.port >= a.first && l.port <= a.last;
        });
        EXPECT_TRUE(it != left.end()) << l.proto << " " << l.address << ":" << l.port
                                      << " listens beyond the machine and is none of the note's features";
        if (it != left.end()) {
            printf("%s %s:%u: %s\n", l.proto.c_str(), l.address.c_str(), l.port, it->feature.c_str());
            left.erase(it);
        }
    }
    EXPECT_GE(beyond, 1) << "the bus's own port at least";

    int stopped = -2;
    players()->onPPTTalk(0, [&](int result) { stopped = result; });
    WaitEvents([&] { return stopped != -2; }, 30000);
    DEVEvizuv::shareClient()->stopSearchDevice();
}

} // namespace
