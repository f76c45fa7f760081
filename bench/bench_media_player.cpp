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

#include "peer_bench_support.h"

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

using peerbench::Clock;
using peerbench::MsSince;
using peerbench::Peer;
using peerbench::WorkDir;

const std::string& Clip() {
    static const std::string path = peerbench::MakeClip1080(kClipFrames);
    return path;
}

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
