// The live view's 16-window grid (DisplayManager and PlayerController) playing 16 channels of
// the simulated HZXM device of peers/ on loopback, under a real X server (run it under
// xvfb-run -a). Goal: device send to paint p99 under 50 ms at 25 fps in all 16 windows, at
// 640x360 and at 1080p 4 Mbit/s (arguments: frame rate, picture height).
//
// The device sends a channel's whole clip as fast as the socket takes it, so a relay here
// stands between the players and the device: it passes every packet through at once except
// the live media (1412), which it keeps, cuts into frames (a video frame and the audio behind
// it) and sends on at the argument's frame rate, the same frame to all 16 windows at one
// stamped time. The k-th record a window's decoder thread takes is the k-th frame sent.
//
// Each picture's steps are stamped (the media stage probe of the decoder thread and the view):
// send (the relay), arrival (the relay's send to every window returned: the bytes are in the
// client's sockets), taken (the decoder thread took the record from the player: the bus and the
// stream parser have put it in the camera's frame list, and the decoder thread has found it),
// decoded (decoded and converted), delivered (the GUI thread handed it to the window's view),
// uploaded (in the view's texture: as it is handed over for a view on screen, else in its paint)
// and painted (the frameSwapped after that
// paint: the picture shows). Counters, p50 and p99 in ms over the pictures painted from the
// second frame on: latency_* (send to painted), then the steps: arrive_* (send to arrival),
// take_* (arrival to taken), decode_* (taken to decoded), handoff_* (decoded to delivered),
// paintwait_* (delivered to uploaded), paint_* (uploaded to painted: waiting for the window's
// paint, drawing and composing it), paintshare_* (delivered to painted). A picture
// replaced by a newer one before it was painted counts in dropped_pct and nowhere else.
// first_frame_latency_ms is the slowest window's first picture on screen, from the first frame's
// send (decoder and texture set up).
//
// Also: sent_fps, decoded_fps, delivered_fps and painted_fps (per window), gui_cpu_pct (the
// GUI thread's CPU time over the measured wall time, the thread waiting in its event loop),
// syncs_per_s (the window's update requests a second: each paints the windows with news and
// composes the whole window), load1 (the machine's load average at the end),
// rss_per_channel_mb (the process's resident memory while playing minus before the players
// were made, without the relay's own buffer of the clip, over 16; freed memory of an earlier
// run is reused, so run one argument pair per process for this figure, e.g.
// --benchmark_filter='SixteenWindowsSendToPaint/fps:25/height:1080/'), and its parts:
// pictures_mb (the decoded pictures alive, over 16), texture_mb (one window's texture),
// rest_mb (the remainder: decoder, frame lists, bus and socket buffers), framelist_mb (part of
// rest_mb: the frames the cameras' lists hold at the end, at the clip's mean frame size, over 16);
// queued_frames_max, the
// most frames one window's camera held in its frame list at a look every 10 ms (each list is
// bounded by bytes as well as by count, so a decoder that falls behind cannot make it hold its
// 1024 frames of 1080p).
#include "DEVEvizuv.h"
#include "DisplayManager.h"
#include "KXSItemTypes.h"
#include "KXMediaStages.h"
#include "KXSPlayer.h"
#include "KXYUV422Picture.h"
#include "TQVideoDecode.h"
#include "OpenDisplay.h"
#include "PlayerController.h"
#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_Camera.h"
#include "TBX_MPI_MON_Client.h"
#include "TBX_MPI_MON_PrCamera.h"
#include "TBX_MPI_MON_SearchDev.h"
#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_SYS_ByteOrder.h"
#include "TBX_PVM_DevProtocol.h"

#include "camera_bench_support.h"
#include "cloud_login_bench_support.h"
#include "media_bench_support.h"
#include "peer_bench_support.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

namespace {

constexpr int kWindows = PlayerController::kWindowCount;
constexpr int kClipFrames = 250;
constexpr uint16_t kLiveMedia = 1412;
const char kPassword[] = "bench-pw";

using Clock = std::chrono::steady_clock;

QApplication* App() {
    static int argc = 1;
    static char name[] = "bench_app_liveview";
    static char* argv[] = {name, nullptr};
    // The settings (the players' recording limit) are in the private home set below.
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

// 10 s at 25 fps, a key frame every second, no B frames: 640x360 (the encoder's default
// quality) or 1920x1080 at 4 Mbit/s.
std::string Clip(int height) {
    if (height == 1080) {
        return mediabench::Make(
            "live_1920x1080_4M_250.h264",
            "-f lavfi -i testsrc2=s=1920x1080:r=25 -frames:v " + std::to_string(kClipFrames) +
                " -pix_fmt yuv420p -c:v libx264 -b:v 4M -maxrate 4M -bufsize 4M -g 25 -keyint_min 25 "
                "-sc_threshold 0 -bf 0 -x264-params repeat-headers=1 -f h264");
    }
    return mediabench::Make("live_640x360_250.h264",
                            "-f lavfi -i testsrc2=s=640x360:r=25 -frames:v " + std::to_string(kClipFrames) +
                                " -pix_fmt yuv420p -c:v libx264 -g 25 -keyint_min 25 -sc_threshold 0 -bf 0 "
                                "-x264-params repeat-headers=1 -f h264");
}

bool WaitEvents(const std::function<bool()>& cond, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!cond()) {
        if (clock.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

double ResidentMb() {
    std::ifstream in("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    in >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

bool SendAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
        if (k <= 0) {
            return false;
        }
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

// One client connection through the relay.
struct Link {
    int client = -1;
    int device = -1;
    std::mutex lock;    // the client socket's writes and the fields below
    bool media = false; // the device has sent live media on it
    uint32_t session = 0;
    std::vector<uint8_t> stream; // live media bytes not yet sent on
    size_t at = 0;
};

// The length of the media unit at the start of bytes (a video frame 0xFC/0xFD or an audio
// frame 0xFA), 0 when it is not whole yet or not a unit.
size_t UnitLength(const uint8_t* p, size_t n, bool* video) {
    if (n < 8 || p[0] != 0 || p[1] != 0 || p[2] != 1) {
        return 0;
    }
    size_t len = 0;
    if (p[3] == 0xFC) {
        if (n < 16) {
            return 0;
        }
        len = 16 + static_cast<size_t>(Le32(p + 12));
        *video = true;
    } else if (p[3] == 0xFD) {
        len = 8 + static_cast<size_t>(Le32(p + 4));
        *video = true;
    } else if (p[3] == 0xFA) {
        len = 8 + static_cast<size_t>(p[6] | p[7] << 8);
        *video = false;
    } else {
        return 0;
    }
    return len <= n ? len : 0;
}

class Relay {
  public:
    explicit Relay(uint16_t devicePort) : devicePort_(devicePort) {
        listen_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_, 64) != 0 ||
            getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            return;
        }
        port_ = ntohs(a.sin_port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    ~Relay() {
        stop_.store(true);
        shutdown(listen_, SHUT_RDWR);
        close(listen_);
        if (pacer_.joinable()) {
            pacer_.join();
        }
        if (acceptor_.joinable()) {
            acceptor_.join();
        }
        {
            std::lock_guard<std::mutex> g(linksLock_);
            for (auto& l : links_) {
                shutdown(l->client, SHUT_RDWR);
                shutdown(l->device, SHUT_RDWR);
            }
        }
        for (auto& t : pumps_) {
            t.join();
        }
        for (auto& l : links_) {
            close(l->client);
            close(l->device);
        }
    }
    uint16_t port() const { return port_; }

    // Media connections holding at least one whole video frame.
    int readyMediaLinks() {
        std::lock_guard<std::mutex> g(linksLock_);
        int n = 0;
        for (auto& l : links_) {
            std::lock_guard<std::mutex> lg(l->lock);
            bool video = false;
            n += l->media && UnitLength(l->stream.data(), l->stream.size(), &video) > 0 ? 1 : 0;
        }
        return n;
    }

    // Sends frame k on every media connection at start + k / fps and stamps each send time.
    void startPacing(int fps, int frames) {
        sendTimes_.assign(static_cast<size_t>(frames), Clock::time_point{});
        arriveTimes_.assign(static_cast<size_t>(frames), Clock::time_point{});
        sent_.store(0);
        pacer_ = std::thread([this, fps, frames] {
            const auto start = Clock::now();
            for (int k = 0; k < frames && !stop_.load(); ++k) {
                std::this_thread::sleep_until(start + std::chrono::microseconds(1000000LL * k / fps));
                sendTimes_[static_cast<size_t>(k)] = Clock::now();
                sent_.store(k + 1);
                std::vector<std::shared_ptr<Link>> links;
                {
                    std::lock_guard<std::mutex> g(linksLock_);
                    links = links_;
                }
                for (auto& l : links) {
                    sendFrame(*l);
                }
                arriveTimes_[static_cast<size_t>(k)] = Clock::now();
                arrived_.store(k + 1);
            }
        });
    }
    void stopPacing() {
        stop_.store(true);
        if (pacer_.joinable()) {
            pacer_.join();
        }
    }
    int sent() const { return sent_.load(); }
    // Valid for k < sent().
    Clock::time_point sendTime(int k) const { return sendTimes_[static_cast<size_t>(k)]; }
    // When frame k was in every client socket; valid for k < arrived().
    int arrived() const { return arrived_.load(); }
    Clock::time_point arriveTime(int k) const { return arriveTimes_[static_cast<size_t>(k)]; }
    // The relay's own buffers of the device's media (not the client's memory).
    size_t bufferedBytes() {
        std::lock_guard<std::mutex> g(linksLock_);
        size_t n = 0;
        for (auto& l : links_) {
            std::lock_guard<std::mutex> lg(l->lock);
            n += l->stream.capacity();
        }
        return n;
    }

  private:
    void acceptLoop() {
        for (;;) {
            const int c = accept(listen_, nullptr, nullptr);
            if (c < 0) {
                return;
            }
            const int d = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(devicePort_);
            if (connect(d, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                close(c);
                close(d);
                continue;
            }
            const int one = 1;
            setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            setsockopt(d, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            auto link = std::make_shared<Link>();
            link->client = c;
            link->device = d;
            std::lock_guard<std::mutex> g(linksLock_);
            links_.push_back(link);
            pumps_.emplace_back([link] { up(*link); });
            pumps_.emplace_back([link] { down(*link); });
        }
    }
    // Client to device, byte for byte.
    static void up(Link& l) {
        uint8_t buf[16384];
        for (;;) {
            const ssize_t n = recv(l.client, buf, sizeof buf, 0);
            if (n <= 0 || !SendAll(l.device, buf, static_cast<size_t>(n))) {
                shutdown(l.device, SHUT_WR);
                return;
            }
        }
    }
    // Device to client by packet: live media is kept for the pacer, the rest goes on at once.
    static void down(Link& l) {
        std::vector<uint8_t> in;
        uint8_t buf[65536];
        for (;;) {
            const ssize_t n = recv(l.device, buf, sizeof buf, 0);
            if (n <= 0) {
                shutdown(l.client, SHUT_WR);
                return;
            }
            in.insert(in.end(), buf, buf + n);
            size_t at = 0;
            while (in.size() - at >= 20) {
                const uint8_t* p = in.data() + at;
                const size_t body = Le32(p + 16);
                if (in.size() - at < 20 + body) {
                    break;
                }
                const uint16_t msg = static_cast<uint16_t>(p[14] | p[15] << 8);
                std::lock_guard<std::mutex> g(l.lock);
                if (msg == kLiveMedia) {
                    l.media = true;
                    l.session = Le32(p + 4);
                    l.stream.insert(l.stream.end(), p + 20, p + 20 + body);
                } else if (!SendAll(l.client, p, 20 + body)) {
                    return;
                }
                at += 20 + body;
            }
            in.erase(in.begin(), in.begin() + static_cast<long>(at));
        }
    }
    // The next video frame and the audio frames behind it as one live media packet.
    static void sendFrame(Link& l) {
        std::lock_guard<std::mutex> g(l.lock);
        if (!l.media) {
            return;
        }
        const size_t from = l.at;
        bool haveVideo = false;
        while (l.at < l.stream.size()) {
            bool video = false;
            const size_t n = UnitLength(l.stream.data() + l.at, l.stream.size() - l.at, &video);
            if (n == 0 || (video && haveVideo)) {
                break;
            }
            haveVideo = haveVideo || video;
            l.at += n;
        }
        if (l.at == from) {
            return;
        }
        const uint32_t body = static_cast<uint32_t>(l.at - from);
        uint8_t head[20] = {0xFF, 1};
        for (int i = 0; i < 4; ++i) {
            head[4 + i] = static_cast<uint8_t>(l.session >> (8 * i));
            head[16 + i] = static_cast<uint8_t>(body >> (8 * i));
        }
        head[14] = static_cast<uint8_t>(kLiveMedia & 0xFF);
        head[15] = static_cast<uint8_t>(kLiveMedia >> 8);
        SendAll(l.client, head, sizeof head);
        SendAll(l.client, l.stream.data() + from, body);
    }

    uint16_t devicePort_;
    uint16_t port_ = 0;
    int listen_ = -1;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::thread pacer_;
    std::mutex linksLock_;
    std::vector<std::shared_ptr<Link>> links_;
    std::vector<std::thread> pumps_;
    std::vector<Clock::time_point> sendTimes_;
    std::vector<Clock::time_point> arriveTimes_;
    std::atomic<int> sent_{0};
    std::atomic<int> arrived_{0};
};

// Counts the pictures a window's decoder thread reports.
class Decoded : public KXPlayerDelegate {
  public:
    void playerFeedbackPts(KXSPlayer*, uint64_t) override {
        const int k = count.load();
        if (k < kClipFrames) {
            at[static_cast<size_t>(k)].store(Clock::now().time_since_epoch().count());
        }
        count.store(k + 1);
    }
    // Written by the window's decoder thread only.
    std::atomic<int> count{0};
    std::array<std::atomic<Clock::rep>, kClipFrames> at{};
};

// Calls back when its widget gets a paint event (before the paint).
class PaintWatch : public QObject {
  public:
    void watch(QWidget* w, std::function<void()> onPaint) {
        onPaint_ = std::move(onPaint);
        w->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint && onPaint_) {
            onPaint_();
        }
        return false;
    }

  private:
    std::function<void()> onPaint_;
};

// Each window's picture steps, stamped by the media stage probe (decoder threads and the GUI
// thread) and by the window's frameSwapped (painted).
enum Step { kTaken, kDecoded, kDelivered, kUploaded, kPainted, kSteps };

struct Stages {
    std::array<const void*, kWindows> views{};
    // [window][step][picture]: steady-clock ticks, 0 = not yet.
    std::array<std::array<std::array<std::atomic<Clock::rep>, kClipFrames>, kSteps>, kWindows> at{};
    std::array<int64_t, kWindows> lastUploaded{}; // GUI thread only

    void reset() {
        for (auto& w : at) {
            for (auto& step : w) {
                for (auto& t : step) {
                    t.store(0);
                }
            }
        }
        lastUploaded.fill(-1);
    }
    void stamp(int window, Step step, uint64_t picture) {
        if (picture < static_cast<uint64_t>(kClipFrames)) {
            Clock::rep expected = 0;
            at[static_cast<size_t>(window)][step][picture].compare_exchange_strong(
                expected, Clock::now().time_since_epoch().count());
        }
    }
    Clock::time_point when(int window, Step step, int picture) const {
        return Clock::time_point{
            Clock::duration{at[static_cast<size_t>(window)][step][static_cast<size_t>(picture)].load()}};
    }
    bool has(int window, Step step, int picture) const {
        return at[static_cast<size_t>(window)][step][static_cast<size_t>(picture)].load() != 0;
    }
};

Stages* g_stages = nullptr;

void OnMediaStage(const void* view, KXMediaStage stage, uint64_t picture) {
    Stages* st = g_stages;
    if (st == nullptr) {
        return;
    }
    for (int w = 0; w < kWindows; ++w) {
        if (st->views[static_cast<size_t>(w)] != view) {
            continue;
        }
        switch (stage) {
        case KXMediaStage::Taken:
            st->stamp(w, kTaken, picture);
            break;
        case KXMediaStage::Decoded:
            st->stamp(w, kDecoded, picture);
            break;
        case KXMediaStage::Delivered:
            st->stamp(w, kDelivered, picture);
            break;
        case KXMediaStage::Uploaded:
            st->stamp(w, kUploaded, picture);
            st->lastUploaded[static_cast<size_t>(w)] = static_cast<int64_t>(picture);
            break;
        }
        return;
    }
}

double Ms(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

double LoadAverage() {
    std::ifstream in("/proc/loadavg");
    double load = 0;
    in >> load;
    return load;
}

// Counts the top-level window's update requests: each one paints its dirty windows and composes
// and shows the whole window once.
class SyncCount : public QObject {
  public:
    bool eventFilter(QObject*, QEvent* e) override {
        count += e->type() == QEvent::UpdateRequest ? 1 : 0;
        return false;
    }
    int count = 0;
};

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
    return v[i];
}

void BM_SixteenWindowsSendToPaint(benchmark::State& state) {
    av_log_set_level(AV_LOG_QUIET);
    App();
    const int fps = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const int width = height == 1080 ? 1920 : 640;
    const std::string clip = Clip(height);
    if (!std::filesystem::exists(clip)) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    const double clipFrameMb =
        static_cast<double>(std::filesystem::file_size(clip)) / kClipFrames / (1024.0 * 1024.0);
    peerbench::Peer device(std::string(TBX_SOURCE_DIR) + "/peers/hzxm_device.py",
                           {"--video1", clip, "--password", kPassword, "--width", std::to_string(width),
                            "--height", std::to_string(height)});
    _TBX_S_NXTP_SYN_MODULE_DATA* layer = camerabench::StartLayer();
    if (device.port() == 0 || layer == nullptr) {
        state.SkipWithError("device or bus did not start");
        TBX_F_NXTP_SYN_DestroyProtocolBusServer(layer);
        return;
    }
    {
        Relay relay(device.port());
        camerabench::Client client(layer);
        for (int i = 0; i < kWindows; ++i) {
            client.List("cam" + std::to_string(i), TBX_D_VENDOR_ID_HZXM, relay.port(), kPassword);
        }
        DEVEvizuv::shareClient()->setClient(client.handle());

        // Declared before the grid, which outlives none of them.
        auto stages = std::make_unique<Stages>();
        stages->reset();
        QWidget top;
        top.resize(1280, 720);
        auto* grid = new DisplayManager(&top);
        grid->setGeometry(0, 0, 1280, 720);
        grid->setCurLayout(16);
        // The grid lays its windows out over its bounds (320x180 each), as the live view's does.
        grid->reshape();
        auto* players = new PlayerController(&top);
        players->setDisplayManager(grid);
        SyncCount syncs;
        top.installEventFilter(&syncs);
        top.show();
        WaitEvents([] { return false; }, 300);
        const double rssBefore = ResidentMb();
        for (int i = 0; i < kWindows; ++i) {
            OpenDisplay* view = grid->displayAtChannel(i);
            stages->views[static_cast<size_t>(i)] = view;
            // The swap after the paint that uploaded a picture is the moment it shows.
            QObject::connect(view, &QOpenGLWidget::frameSwapped, [st = stages.get(), i] {
                const auto w = static_cast<size_t>(i);
                if (st->lastUploaded[w] >= 0) {
                    st->stamp(i, kPainted, static_cast<uint64_t>(st->lastUploaded[w]));
                    st->lastUploaded[w] = -1;
                }
            });
            auto node = std::make_shared<KXSDevNodeItem>();
            node->setNodeId(static_cast<uint64_t>(100 + i));
            node->setNodeType(3);
            node->setNodeName("Cam " + std::to_string(i));
            node->setDevId("cam" + std::to_string(i));
            players->startPlayerAtIndex(i, node);
        }
        g_stages = stages.get();
        KXSetMediaStageProbe(&OnMediaStage);
        // Every window has its player before the first frame goes out.
        const bool ready = WaitEvents(
            [&] {
                for (int i = 0; i < kWindows; ++i) {
                    if (!players->playerAtIndex(i)) {
                        return false;
                    }
                }
                return relay.readyMediaLinks() >= kWindows;
            },
            60000);
        if (!ready) {
            state.SkipWithError("the 16 windows did not connect");
        } else {
            // 4 s of frames (the clip holds 10 s).
            const int frames = std::min(kClipFrames, 4 * fps);
            for (auto _ : state) {
                const double cpu0 = ThreadCpuMs();
                const auto t0 = Clock::now();
                const int syncs0 = syncs.count;
                // How far the decoder threads fall behind: the frames each camera holds.
                std::vector<TBX_I_MPI_MON_Camera*> cameras;
                for (int i = 0; i < kWindows; ++i) {
                    cameras.push_back(players->playerAtIndex(i)->pCamera());
                }
                std::atomic<bool> sampling{true};
                int queuedMax = 0;
                std::thread sampler([&] {
                    while (sampling.load()) {
                        for (TBX_I_MPI_MON_Camera* c : cameras) {
                            if (c != nullptr) {
                                queuedMax = std::max(queuedMax, c->TBX_F_MPI_MON_Camera_GetResidualFrameNum(
                                                                    TBX_D_MON_FRAME_KIND_ANY));
                            }
                        }
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    }
                });
                relay.startPacing(fps, frames);
                // The GUI thread waits in its own event loop (no polling of ours on its CPU) for
                // the frames and the last one's paint.
                QEventLoop loop;
                QTimer::singleShot(frames * 1000 / fps + 300, &loop, &QEventLoop::quit);
                loop.exec();
                WaitEvents([&] { return relay.arrived() >= frames; }, 60000);
                const double wall = Ms(t0, Clock::now());
                const double cpu = ThreadCpuMs() - cpu0;
                sampling.store(false);
                sampler.join();
                state.counters["queued_frames_max"] = queuedMax;
                state.SetIterationTime(wall / 1000.0);
                // Memory while every window still plays.
                const double rss = ResidentMb();
                const double relayMb = static_cast<double>(relay.bufferedBytes()) / (1024.0 * 1024.0);
                const double pictureMb =
                    static_cast<double>(TQVIDEODECODE_Yuv422Stride(width)) * height / (1024.0 * 1024.0);
                const int pictures = KXYUV422Picture::liveCount();
                int queuedNow = 0;
                for (TBX_I_MPI_MON_Camera* c : cameras) {
                    queuedNow += c != nullptr
                                     ? c->TBX_F_MPI_MON_Camera_GetResidualFrameNum(TBX_D_MON_FRAME_KIND_ANY)
                                     : 0;
                }

                const int sent = std::min(relay.arrived(), frames);
                std::array<std::vector<double>, 7> steps; // arrive take decode handoff paintwait paint share
                std::vector<double> total;
                std::vector<double> first;
                int painted = 0;
                int dropped = 0;
                int decodedCount = 0;
                int deliveredCount = 0;
                for (int w = 0; w < kWindows; ++w) {
                    // The window's first picture on screen, whichever frame it was (the first
                    // can be replaced by the next before a paint shows it).
                    for (int k = 0; k < sent; ++k) {
                        if (stages->has(w, kPainted, k)) {
                            first.push_back(Ms(relay.sendTime(0), stages->when(w, kPainted, k)));
                            break;
                        }
                    }
                    for (int k = 0; k < sent; ++k) {
                        decodedCount += stages->has(w, kDecoded, k) ? 1 : 0;
                        deliveredCount += stages->has(w, kDelivered, k) ? 1 : 0;
                        if (!stages->has(w, kPainted, k)) {
                            dropped += k > 0 && stages->has(w, kDecoded, k) ? 1 : 0;
                            continue;
                        }
                        ++painted;
                        const Clock::time_point send = relay.sendTime(k);
                        const Clock::time_point shown = stages->when(w, kPainted, k);
                        if (k == 0) {
                            continue;
                        }
                        total.push_back(Ms(send, shown));
                        const Clock::time_point arrive = relay.arriveTime(k);
                        steps[0].push_back(Ms(send, arrive));
                        steps[1].push_back(Ms(arrive, stages->when(w, kTaken, k)));
                        steps[2].push_back(Ms(stages->when(w, kTaken, k), stages->when(w, kDecoded, k)));
                        steps[3].push_back(Ms(stages->when(w, kDecoded, k), stages->when(w, kDelivered, k)));
                        steps[4].push_back(Ms(stages->when(w, kDelivered, k), stages->when(w, kUploaded, k)));
                        steps[5].push_back(Ms(stages->when(w, kUploaded, k), shown));
                        steps[6].push_back(Ms(stages->when(w, kDelivered, k), shown));
                    }
                }
                const char* names[] = {"arrive",    "take",  "decode",    "handoff",
                                       "paintwait", "paint", "paintshare"};
                for (size_t i = 0; i < steps.size(); ++i) {
                    state.counters[std::string(names[i]) + "_p50"] = Percentile(steps[i], 0.50);
                    state.counters[std::string(names[i]) + "_p99"] = Percentile(steps[i], 0.99);
                }
                state.counters["latency_p50_ms"] = Percentile(total, 0.50);
                state.counters["latency_p99_ms"] = Percentile(total, 0.99);
                state.counters["first_frame_latency_ms"] = Percentile(first, 1.0);
                const double sendWall =
                    sent > 1
                        ? std::chrono::duration<double>(relay.sendTime(sent - 1) - relay.sendTime(0)).count()
                        : 0;
                state.counters["sent_fps"] = sendWall > 0 ? (sent - 1) / sendWall : 0;
                state.counters["painted_fps"] =
                    sendWall > 0 ? static_cast<double>(painted) / kWindows / (sendWall + 1.0 / fps) : 0;
                state.counters["decoded_fps"] =
                    sendWall > 0 ? static_cast<double>(decodedCount) / kWindows / (sendWall + 1.0 / fps) : 0;
                state.counters["delivered_fps"] =
                    sendWall > 0 ? static_cast<double>(deliveredCount) / kWindows / (sendWall + 1.0 / fps)
                                 : 0;
                state.counters["dropped_pct"] =
                    sent > 1 ? 100.0 * dropped / (static_cast<double>(sent - 1) * kWindows) : 0;
                state.counters["gui_cpu_pct"] = 100.0 * cpu / wall;
                state.counters["syncs_per_s"] = (syncs.count - syncs0) * 1000.0 / wall;
                state.counters["load1"] = LoadAverage();
                const double perChannel = (rss - rssBefore - relayMb) / kWindows;
                state.counters["rss_per_channel_mb"] = perChannel;
                state.counters["pictures_mb"] = pictures * pictureMb / kWindows;
                state.counters["texture_mb"] = pictureMb;
                state.counters["rest_mb"] = perChannel - pictures * pictureMb / kWindows - pictureMb;
                state.counters["framelist_mb"] = queuedNow * clipFrameMb / kWindows;
                state.counters["windows"] = kWindows;
            }
            relay.stopPacing();
        }
        KXSetMediaStageProbe(nullptr);
        g_stages = nullptr;
        players->onStopAll();
        WaitEvents(
            [&] {
                for (int i = 0; i < kWindows; ++i) {
                    if (players->isBusy(i)) {
                        return false;
                    }
                }
                return true;
            },
            60000);
        DEVEvizuv::shareClient()->setClient(nullptr);
    }
    TBX_F_NXTP_SYN_DestroyProtocolBusServer(layer);
}
BENCHMARK(BM_SixteenWindowsSendToPaint)
    ->Args({5, 360})
    ->Args({15, 360})
    ->Args({25, 360})
    ->Args({25, 1080})
    ->ArgNames({"fps", "height"})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// From the cloud login of a clean installation to the first picture painted in window 0 of the
// grid, the device sending unpaced on loopback. Goal: under 1 s (first_paint_ms; login_ms
// beside it).
void BM_LoginToFirstPaint(benchmark::State& state) {
    av_log_set_level(AV_LOG_QUIET);
    App();
    const std::string clip = Clip(360);
    if (!std::filesystem::exists(clip)) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    const std::string user = "bench";
    const std::string password = "bench-login-pw";
    peerbench::Peer device(std::string(TBX_SOURCE_DIR) + "/peers/hzxm_device.py",
                           {"--video1", clip, "--password", kPassword, "--width", "640", "--height", "360"});
    const std::string tree =
        device.port() != 0 ? loginbench::WriteTree(device.port(), user, password, kPassword) : std::string();
    if (tree.empty()) {
        state.SkipWithError("device did not start");
        return;
    }
    peerbench::Peer platform(std::string(TBX_SOURCE_DIR) + "/peers/platform_server.py",
                             {"serve", "--tree", tree});
    DEVEvizuv* client = DEVEvizuv::shareClient();
    if (platform.port() == 0 || client->initClient() != 0) {
        state.SkipWithError("platform server or client environment did not start");
        return;
    }
    loginbench::PointClientAt(client, platform.port());

    Decoded decoded;
    bool painted = false;
    bool repainted = false;
    PaintWatch watch;
    QWidget top;
    top.resize(1280, 720);
    auto* grid = new DisplayManager(&top);
    grid->setGeometry(0, 0, 1280, 720);
    grid->setCurLayout(16);
    grid->reshape();
    auto* players = new PlayerController(&top);
    players->setDisplayManager(grid);
    top.show();
    WaitEvents([] { return false; }, 300);
    watch.watch(grid->displayAtChannel(0), [&] { repainted = repainted || decoded.count.load() > 0; });
    QObject::connect(grid->displayAtChannel(0), &QOpenGLWidget::frameSwapped, [&] { painted = repainted; });
    auto node = std::make_shared<KXSDevNodeItem>();
    node->setNodeId(1);
    node->setNodeType(3);
    node->setNodeName("Cam");
    node->setDevId("dev");
    double login = 0, first = 0;
    for (auto _ : state) {
        // A clean installation each time: no cached login answers the login.
        state.PauseTiming();
        loginbench::CleanInstallation(client);
        decoded.count.store(0);
        painted = false;
        repainted = false;
        state.ResumeTiming();

        const auto t0 = Clock::now();
        const int result = client->loginWithUser(user, password);
        const double tLogin = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        bool shown = false;
        if (result == 0) {
            players->startPlayerAtIndex(0, node);
            WaitEvents(
                [&] {
                    if (std::shared_ptr<KXSPlayer> p = players->playerAtIndex(0)) {
                        p->setDelegate(&decoded);
                        return painted || p->storedState() == KXSPlayerStateFailed;
                    }
                    return !players->isBusy(0);
                },
                10000);
            shown = painted;
        }
        const double tFirst = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        state.SetIterationTime(tFirst / 1000.0);
        if (std::shared_ptr<KXSPlayer> p = players->playerAtIndex(0)) {
            p->setDelegate(nullptr);
        }
        players->stopPlayerAtIndex(0);
        WaitEvents([&] { return !players->isBusy(0); }, 30000);
        if (!shown) {
            state.SkipWithError(result != 0 ? "login failed" : "no first paint");
            break;
        }
        login += tLogin;
        first += tFirst;
    }
    loginbench::ReleaseClient(client);
    const double n = static_cast<double>(state.iterations() > 0 ? state.iterations() : 1);
    state.counters["login_ms"] = login / n;
    state.counters["first_paint_ms"] = first / n;
}
BENCHMARK(BM_LoginToFirstPaint)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
