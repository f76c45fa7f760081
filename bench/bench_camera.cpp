// NXTP cameras made by the factory on the protocol bus with its real modules, against the
// simulated HZXM and SRSP devices of peers/ on loopback, playing a 1080p25 H.264 clip made
// with ffmpeg at start:
// - BM_ConnectToFirstFrame/<vendor>: camera creation, Connect, Play and the wait for the
//   first video frame in the camera's frame list, each step's mean in milliseconds
//   (create_ms, connect_ms, play_ms, first_frame_ms; goal: the whole under 1 s). The cloud
//   login and the device list before it come with the client core.
// - BM_SixteenCamerasPaced: 16 cameras on the SRSP device, which sends each stream at 25
//   frames per second in a loop; frames per second taken by 16 player threads (400 when
//   every frame arrives) and the CPU of this process in percent of one core.
// - BM_SixteenCamerasUnpaced: 16 cameras on the HZXM device, which sends the clip as fast
//   as it can; frames per second until every camera has the whole clip, and the CPU.
#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_Camera.h"
#include "TBX_MPI_MON_PrCamera.h"
#include "TBX_MPI_MON_SearchDev.h"
#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_NXTP_SynServer.h"
#include "TBX_PVM_DevProtocol.h"

#include "camera_bench_support.h"
#include "peer_bench_support.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kCameras = 16;
constexpr int kClipFrames = 100;
const char kPassword[] = "bench-pw";

using peerbench::Clock;
using peerbench::CpuSeconds;
using peerbench::MsSince;
using peerbench::Peer;
using peerbench::WorkDir;

const std::string& Clip() {
    static const std::string path = peerbench::MakeClip1080(kClipFrames);
    return path;
}

// Sends control lines to the SRSP device ("CTRL set <key> <value>"), each answered "OK".
bool Control(uint16_t port, const std::vector<std::string>& lines) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    for (const auto& l : lines) {
        const std::string msg = "CTRL " + l + "\n";
        char answer[8];
        ok = ok && send(fd, msg.data(), msg.size(), 0) == static_cast<ssize_t>(msg.size()) &&
             recv(fd, answer, 3, MSG_WAITALL) == 3;
    }
    close(fd);
    return ok;
}

using camerabench::Client;
using camerabench::StartLayer;

std::unique_ptr<Peer> StartDevice(uint32_t vendor) {
    const std::string dir = std::string(TBX_SOURCE_DIR) + "/peers/";
    if (vendor == TBX_D_VENDOR_ID_HZXM) {
        return std::make_unique<Peer>(dir + "hzxm_device.py",
                                      std::vector<std::string>{"--video1", Clip(), "--password", kPassword,
                                                               "--width", "1920", "--height", "1080"});
    }
    return std::make_unique<Peer>(dir + "srsp_device.py",
                                  std::vector<std::string>{"--h264", Clip(), "--user", "admin", "--password",
                                                           kPassword, "--width", "1920", "--height", "1080"});
}

// Takes the next video frame, waiting up to waitMs; true when one came.
bool TakeVideoFrame(TBX_I_MPI_MON_Camera* cam, int waitMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(waitMs);
    while (Clock::now() < end) {
        _TBX_S_MPI_MON_MEDIA_FRAME* f = cam->TBX_F_MPI_MON_Camera_GetMediaFrameFromQueue(20);
        if (f == nullptr) {
            continue;
        }
        const bool video = f->tHead.iMediaType == TBX_D_MON_MEDIA_TYPE_VIDEO;
        cam->TBX_F_MPI_MON_Camera_ReleaseFrameData(f);
        if (video) {
            return true;
        }
    }
    return false;
}

void CloseCamera(TBX_I_MPI_MON_Camera* cam) {
    cam->TBX_F_MPI_MON_Camera_Stop();
    cam->TBX_F_MPI_MON_Camera_Disconnect();
    TBX_F_MPI_MON_DestroyCamera(nullptr, cam);
}

void BM_ConnectToFirstFrame(benchmark::State& state) {
    const uint32_t vendor = static_cast<uint32_t>(state.range(0));
    state.SetLabel(vendor == TBX_D_VENDOR_ID_HZXM ? "HZXM" : "SRSP");
    if (Clip().empty()) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    std::unique_ptr<Peer> device = StartDevice(vendor);
    _TBX_S_NXTP_SYN_MODULE_DATA* layer = StartLayer();
    if (device->port() == 0 || layer == nullptr) {
        state.SkipWithError("device or bus did not start");
        TBX_F_NXTP_SYN_DestroyProtocolBusServer(layer);
        return;
    }
    {
        Client client(layer);
        client.List("dev", vendor, device->port(), kPassword);
        double create = 0, conn = 0, play = 0, first = 0;
        for (auto _ : state) {
            const auto t0 = Clock::now();
            TBX_I_MPI_MON_Camera* cam = TBX_F_MPI_MON_CreateCamera(client.handle(), "dev");
            const double tCreate = MsSince(t0);
            const auto t1 = Clock::now();
            const bool connected = cam != nullptr && cam->TBX_F_MPI_MON_Camera_Connect(6000) == 0;
            const double tConn = MsSince(t1);
            const auto t2 = Clock::now();
            const bool playing = connected && cam->TBX_F_MPI_MON_Camera_Play(0, 0) == 0;
            const double tPlay = MsSince(t2);
            const auto t3 = Clock::now();
            const bool framed = playing && TakeVideoFrame(cam, 10000);
            const double tFirst = MsSince(t3);
            state.SetIterationTime((tCreate + tConn + tPlay + tFirst) / 1000.0);
            if (cam != nullptr) {
                CloseCamera(cam);
            }
            if (!framed) {
                state.SkipWithError("no first frame");
                break;
            }
            create += tCreate;
            conn += tConn;
            play += tPlay;
            first += tFirst;
        }
        const double n = static_cast<double>(state.iterations() > 0 ? state.iterations() : 1);
        state.counters["create_ms"] = create / n;
        state.counters["connect_ms"] = conn / n;
        state.counters["play_ms"] = play / n;
        state.counters["first_frame_ms"] = first / n;
    }
    TBX_F_NXTP_SYN_DestroyProtocolBusServer(layer);
}
BENCHMARK(BM_ConnectToFirstFrame)
    ->Arg(TBX_D_VENDOR_ID_HZXM)
    ->Arg(TBX_D_VENDOR_ID_SRSP)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// 16 cameras on one device, each with a player thread that takes its frames until the
// stop time or until it has `untilFrames` video frames (0: no limit).
void SixteenCameras(benchmark::State& state, uint32_t vendor, int seconds, int untilFrames) {
    if (Clip().empty()) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    std::unique_ptr<Peer> device = StartDevice(vendor);
    if (device->port() == 0) {
        state.SkipWithError("device did not start");
        return;
    }
    if (vendor == TBX_D_VENDOR_ID_SRSP && !Control(device->port(), {"set pace_ms 40", "set loop 1"})) {
        state.SkipWithError("device control failed");
        return;
    }
    _TBX_S_NXTP_SYN_MODULE_DATA* layer = StartLayer();
    if (layer == nullptr) {
        state.SkipWithError("bus did not start");
        return;
    }
    {
        Client client(layer);
        client.List("dev", vendor, device->port(), kPassword);
        int64_t frames = 0;
        double wall = 0, cpu = 0;
        for (auto _ : state) {
            std::vector<TBX_I_MPI_MON_Camera*> cams;
            for (int i = 0; i < kCameras; ++i) {
                TBX_I_MPI_MON_Camera* cam = TBX_F_MPI_MON_CreateCamera(client.handle(), "dev");
                if (cam == nullptr || cam->TBX_F_MPI_MON_Camera_Connect(6000) != 0) {
                    state.SkipWithError("connect failed");
                    break;
                }
                cams.push_back(cam);
            }
            std::atomic<int64_t> taken{0};
            const double cpu0 = CpuSeconds();
            const auto t0 = Clock::now();
            const auto stopAt = t0 + std::chrono::seconds(seconds);
            std::vector<std::thread> players;
            for (TBX_I_MPI_MON_Camera* cam : cams) {
                if (cam->TBX_F_MPI_MON_Camera_Play(0, 0) != 0) {
                    state.SkipWithError("play failed");
                    continue;
                }
                players.emplace_back([&taken, cam, stopAt, untilFrames] {
                    int mine = 0;
                    while (Clock::now() < stopAt && (untilFrames == 0 || mine < untilFrames)) {
                        _TBX_S_MPI_MON_MEDIA_FRAME* f = cam->TBX_F_MPI_MON_Camera_GetMediaFrameFromQueue(20);
                        if (f == nullptr) {
                            continue;
                        }
                        if (f->tHead.iMediaType == TBX_D_MON_MEDIA_TYPE_VIDEO) {
                            ++mine;
                        }
                        cam->TBX_F_MPI_MON_Camera_ReleaseFrameData(f);
                    }
                    taken.fetch_add(mine);
                });
            }
            for (auto& t : players) {
                t.join();
            }
            const double w = std::chrono::duration<double>(Clock::now() - t0).count();
            cpu += CpuSeconds() - cpu0;
            wall += w;
            frames += taken.load();
            state.SetIterationTime(w);
            for (TBX_I_MPI_MON_Camera* cam : cams) {
                CloseCamera(cam);
            }
        }
        state.counters["frames_per_s"] = wall > 0 ? static_cast<double>(frames) / wall : 0;
        state.counters["cpu_pct"] = wall > 0 ? 100.0 * cpu / wall : 0;
        state.counters["frames"] = static_cast<double>(frames);
    }
    TBX_F_NXTP_SYN_DestroyProtocolBusServer(layer);
}

void BM_SixteenCamerasPaced(benchmark::State& state) {
    state.SetLabel("SRSP, 1080p25, 16 cameras");
    SixteenCameras(state, TBX_D_VENDOR_ID_SRSP, 10, 0);
}
BENCHMARK(BM_SixteenCamerasPaced)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_SixteenCamerasUnpaced(benchmark::State& state) {
    state.SetLabel("HZXM, 1080p clip as fast as sent, 16 cameras");
    SixteenCameras(state, TBX_D_VENDOR_ID_HZXM, 60, kClipFrames);
}
BENCHMARK(BM_SixteenCamerasUnpaced)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!WorkDir().empty()) {
        std::filesystem::remove_all(WorkDir());
    }
    return 0;
}
