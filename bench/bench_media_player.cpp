// Camera creation to the first decoded picture through the player: the player made by the camera
// factory for a device of the (stand-in) client's device list, started (connect and play on
// the global queue), its decoder thread decoding the first key frame of a 1080p25 H.264 clip
// sent by the simulated HZXM device of peers/ on loopback, with the real protocol bus and its
// HZXM module between them. Goal: the whole under 1 s (counter first_picture_ms; create_ms
// and stop_ms beside it). The cloud login before it comes with the client core's login
// functions; until then the device list is the stand-in's.
#include "DEVEvizuv.h"
#include "KXSPlayer.h"
#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_Camera.h"
#include "TBX_MPI_MON_PrCamera.h"
#include "TBX_MPI_MON_SearchDev.h"
#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_NXTP_SynServer.h"
#include "TBX_PVM_DevProtocol.h"

#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

namespace {

constexpr int kClipFrames = 50;
const char kPassword[] = "bench-pw";

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// A folder of its own under the system's temporary folder.
const std::string& WorkDir() {
    static const std::string dir = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "bench_media_player.XXXXXX").string();
        const char* made = mkdtemp(tmpl.data());
        return std::string(made != nullptr ? made : "");
    }();
    return dir;
}

// The 1080p25 clip: key frame every 25, no B frames, about 4 Mbit/s.
const std::string& Clip() {
    static const std::string path = [] {
        const std::string out = WorkDir() + "/clip1080.h264";
        const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v " +
                                std::to_string(kClipFrames) +
                                " -pix_fmt yuv420p -c:v libx264 -preset veryfast -b:v 4M -maxrate 4M "
                                "-bufsize 8M -g 25 -bf 0 -f h264 " +
                                out;
        return std::system(cmd.c_str()) == 0 ? out : std::string();
    }();
    return path;
}

// A simulated device: python3 script args; its port, its output drained while it runs.
class Peer {
  public:
    Peer(const std::string& script, const std::vector<std::string>& args) {
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            std::vector<char*> argv = {const_cast<char*>("python3"), const_cast<char*>(script.c_str())};
            for (const auto& a : args) {
                argv.push_back(const_cast<char*>(a.c_str()));
            }
            argv.push_back(nullptr);
            execvp("python3", argv.data());
            _exit(127);
        }
        close(fds[1]);
        out_ = fds[0];
        std::string line;
        char ch;
        while (read(out_, &ch, 1) == 1 && ch != '\n') {
            line += ch;
        }
        if (line.rfind("PORT ", 0) == 0) {
            port_ = static_cast<uint16_t>(std::stoi(line.substr(5)));
        }
        drain_ = std::thread([fd = out_] {
            char buf[4096];
            while (read(fd, buf, sizeof buf) > 0) {
            }
        });
    }
    ~Peer() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (drain_.joinable()) {
            drain_.join();
        }
        if (out_ >= 0) {
            close(out_);
        }
    }
    uint16_t port() const { return port_; }

  private:
    int pid_ = -1;
    int out_ = -1;
    uint16_t port_ = 0;
    std::thread drain_;
};

// The client record the factory reads: the bus's layer and a list of directly reached
// devices.
class Client {
  public:
    explicit Client(_TBX_S_NXTP_SYN_MODULE_DATA* layer) {
        info_.hNxtpSyn = layer;
        info_.iMsgLanguage = 1;
        info_.iOrderTimeout = TBX_D_MPI_MON_CAMERA_ORDER_TIMEOUT;
        _TBX_S_MPI_MON_CAMERA_CLIENT_SOURCE src{};
        src.pUser = this;
        src.pfnGetClientInfo = [](void* u, _TBX_S_MPI_MON_CLIENT_DATA*,
                                  _TBX_S_MPI_MON_CAMERA_CLIENT_INFO* out) {
            *out = static_cast<Client*>(u)->info_;
            return 1;
        };
        src.pfnQueryCachedDevParam = [](void* u, _TBX_S_MPI_MON_CLIENT_DATA*, const char* id,
                                        _TBX_S_MPI_MON_CAMERA_DEV_INFO* out) {
            auto* self = static_cast<Client*>(u);
            std::lock_guard<std::mutex> l(self->mu_);
            auto it = self->devs_.find(id);
            if (it == self->devs_.end()) {
                return 0;
            }
            *out = it->second;
            return 1;
        };
        TBX_F_MPI_MON_PR_SetCameraClientSource(&src);
    }
    ~Client() { TBX_F_MPI_MON_PR_SetCameraClientSource(nullptr); }
    _TBX_S_MPI_MON_CLIENT_DATA* handle() { return reinterpret_cast<_TBX_S_MPI_MON_CLIENT_DATA*>(this); }
    void List(const std::string& id, uint32_t vendor, uint16_t port) {
        _TBX_S_MPI_MON_CAMERA_DEV_INFO d{};
        d.iConnMode = TBX_D_DEV_CONN_MODE_DIRECT_IP;
        d.dwVendorId = vendor;
        TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam(d.sConnParam, static_cast<int>(vendor), "", "127.0.0.1",
                                                  port, "admin", kPassword, 1, 0);
        std::lock_guard<std::mutex> l(mu_);
        devs_[id] = d;
    }

  private:
    _TBX_S_MPI_MON_CAMERA_CLIENT_INFO info_{};
    std::mutex mu_;
    std::map<std::string, _TBX_S_MPI_MON_CAMERA_DEV_INFO> devs_;
};

_TBX_S_NXTP_SYN_MODULE_DATA* StartLayer() {
    TBX_F_LOG_SR_SetIfShowLog(0);
    TBX_F_LOG_SR_SetIfWriteLogToFile(0);
    TBX_F_MPI_MON_SEARCH_SetBroadcastTarget("127.255.255.255", 9, 9);
    return TBX_F_NXTP_SYN_CreateProtocolBusServer(0, "127.0.0.1", 9, "", 0, "", 0, 0, "", 0, "", 0, 1, 0,
                                                  nullptr, nullptr);
}

// Notes the first picture the player's decoder thread shows.
class FirstPicture : public KXPlayerDelegate {
  public:
    void playerFeedbackPts(KXSPlayer*, uint64_t) override { shown.store(true); }
    std::atomic<bool> shown{false};
};

void BM_PlayerCreateToFirstPicture(benchmark::State& state) {
    av_log_set_level(AV_LOG_QUIET);
    if (Clip().empty()) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    Peer device(std::string(TBX_SOURCE_DIR) + "/peers/hzxm_device.py",
                {"--video1", Clip(), "--password", kPassword, "--width", "1920", "--height", "1080"});
    _TBX_S_NXTP_SYN_MODULE_DATA* layer = StartLayer();
    if (device.port() == 0 || layer == nullptr) {
        state.SkipWithError("device or bus did not start");
        TBX_F_NXTP_SYN_DestroyProtocolBusServer(layer);
        return;
    }
    {
        Client client(layer);
        client.List("dev", TBX_D_VENDOR_ID_HZXM, device.port());
        DEVEvizuv::shareClient()->setClient(client.handle());
        double create = 0, first = 0, stop = 0;
        for (auto _ : state) {
            const auto t0 = Clock::now();
            std::unique_ptr<KXSPlayer> player = KXSPlayer::initWithDeviceId("dev");
            const double tCreate = MsSince(t0);
            FirstPicture seen;
            bool shown = false;
            if (player) {
                player->setStreamType(-1);
                player->setDelegate(&seen);
                player->start();
                const auto end = Clock::now() + std::chrono::seconds(10);
                while (!(shown = seen.shown.load()) && Clock::now() < end &&
                       player->playerState() != KXSPlayerStateFailed) {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            }
            const double tFirst = MsSince(t0);
            state.SetIterationTime(tFirst / 1000.0);
            const auto t1 = Clock::now();
            if (player) {
                player->stopUntilDone();
            }
            const double tStop = MsSince(t1);
            if (!shown) {
                state.SkipWithError("no first picture");
                break;
            }
            create += tCreate;
            first += tFirst;
            stop += tStop;
        }
        DEVEvizuv::shareClient()->setClient(nullptr);
        const double n = static_cast<double>(state.iterations() > 0 ? state.iterations() : 1);
        state.counters["create_ms"] = create / n;
        state.counters["first_picture_ms"] = first / n;
        state.counters["stop_ms"] = stop / n;
    }
    TBX_F_NXTP_SYN_DestroyProtocolBusServer(layer);
}
BENCHMARK(BM_PlayerCreateToFirstPicture)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
