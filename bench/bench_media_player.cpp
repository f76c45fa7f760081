// Camera creation to the first decoded picture through the player: the player made by the camera
// factory for a device of the client's device list, started (connect and play on the global
// queue), its decoder thread decoding the first key frame of a 1080p25 H.264 clip sent by the
// simulated HZXM device of peers/ on loopback, with the real protocol bus and its HZXM module
// between them. Goal: the whole under 1 s (counter first_picture_ms; create_ms and stop_ms
// beside it).
// BM_LoginToFirstPicture puts the cloud login in front: the shared client, on a clean
// installation each time, logs in to the simulated platform server whose tree holds the device,
// and the player plays it by its device id through the logged-in record's own bus. Goal: login
// to first picture under 1 s (counter first_picture_ms; login_ms beside it).
#include "DEVEvizuv.h"
#include "KXSPlayer.h"
#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_Client.h"
#include "TBX_MPI_MON_Camera.h"
#include "TBX_MPI_MON_PrCamera.h"
#include "TBX_MPI_MON_SearchDev.h"
#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_NXTP_SynServer.h"
#include "TBX_PVM_DevProtocol.h"
#include "TBX_SYS_ByteOrder.h"

#include "camera_bench_support.h"
#include "cloud_login_bench_support.h"
#include "peer_bench_support.h"

#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

using camerabench::Client;
using camerabench::StartLayer;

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
        client.List("dev", TBX_D_VENDOR_ID_HZXM, device.port(), kPassword);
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

void BM_LoginToFirstPicture(benchmark::State& state) {
    av_log_set_level(AV_LOG_QUIET);
    if (Clip().empty()) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    const std::string user = "bench";
    const std::string password = "bench-login-pw";
    Peer device(std::string(TBX_SOURCE_DIR) + "/peers/hzxm_device.py",
                {"--video1", Clip(), "--password", kPassword, "--width", "1920", "--height", "1080"});
    const std::string tree =
        device.port() != 0 ? loginbench::WriteTree(device.port(), user, password, kPassword) : std::string();
    if (tree.empty()) {
        state.SkipWithError("device did not start");
        return;
    }
    Peer platform(std::string(TBX_SOURCE_DIR) + "/peers/platform_server.py", {"serve", "--tree", tree});
    DEVEvizuv* client = DEVEvizuv::shareClient();
    if (platform.port() == 0 || client->initClient() != 0) {
        state.SkipWithError("platform server or client environment did not start");
        return;
    }
    loginbench::PointClientAt(client, platform.port());
    double login = 0, first = 0;
    for (auto _ : state) {
        // A clean installation each time: no cached login answers the login.
        state.PauseTiming();
        loginbench::CleanInstallation(client);
        state.ResumeTiming();

        const auto t0 = Clock::now();
        const int result = client->loginWithUser(user, password);
        const double tLogin = MsSince(t0);
        std::unique_ptr<KXSPlayer> player = result == 0 ? KXSPlayer::initWithDeviceId("dev") : nullptr;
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
        if (player) {
            player->stopUntilDone();
        }
        if (!shown) {
            state.SkipWithError(result != 0 ? "login failed" : "no first picture");
            break;
        }
        login += tLogin;
        first += tFirst;
    }
    loginbench::ReleaseClient(client);
    const double n = static_cast<double>(state.iterations() > 0 ? state.iterations() : 1);
    state.counters["login_ms"] = login / n;
    state.counters["first_picture_ms"] = first / n;
}
BENCHMARK(BM_LoginToFirstPicture)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
