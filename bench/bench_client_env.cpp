// The client interface from a cold start to video, on loopback, against the simulated
// platform server and devices of peers/ (the client's files kept in a temporary folder):
// - BM_EnvToLoggedIn: environment, start (the client record with its bus), create (the
//   record kept for the same server), connect to the authentication server, login with the
//   whole device tree, and the walk over the tree the host shows; each step's mean in
//   milliseconds (env_ms, start_ms, create_ms, connect_ms, login_ms, list_ms) and their
//   sum (total_ms), the first half of the login-to-first-frame goal.
// - BM_LoginToFirstFrame/<vendor>: from the login on (the record started and connected
//   before): login, the factory's camera for a channel of the tree, Connect, Play and the
//   wait for the first video frame in the camera's frame list; each step's mean and the sum
//   (goal: under 1 s), against the HZXM DVR (2060) and the SRSP camera (1009).
#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_Camera.h"
#include "TBX_MPI_MON_Client.h"
#include "TBX_MPI_MON_MnLocalDevSave.h"
#include "TBX_MPI_MON_PrDevList.h"
#include "TBX_MPI_MON_SearchDev.h"
#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_PVM_DevProtocol.h"
#include "TBX_TOOLS_List.h"

#include "peer_bench_support.h"

#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const char kUserPassword[] = "bench-user-pw";
const char kDevPassword[] = "bench-dev-pw";

using peerbench::Clock;
using peerbench::MsSince;
using peerbench::Peer;
using peerbench::WorkDir;

// A 320x240 25 fps H.264 clip of 50 frames, key frame every 10, no B frames.
const std::string& Clip() {
    static const std::string path = peerbench::MakeClip(
        "clip.h264",
        "-f lavfi -i testsrc=size=320x240:rate=25 -frames:v 50 -pix_fmt yuv420p -c:v libx264 -g 10 "
        "-bf 0 -f h264");
    return path;
}

// The client's files in the work folder, served in place of a host thread.
int FileHost(void* user, const unsigned char* order, int orderLen, unsigned char** resp, int* cap, int* len) {
    return TBX_F_MPI_MON_SFI_DoOpFileOrderEx(static_cast<const char*>(user), order, orderLen, resp, cap, len);
}

std::string Conn(uint32_t vendor, uint16_t port) {
    char s[TBX_D_MPI_MON_VCP_PARAM_STR_SIZE];
    TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam(s, static_cast<int>(vendor), "", "127.0.0.1", port, "admin",
                                              kDevPassword, 1, 0);
    return s;
}

std::string Node(uint32_t id, uint32_t parent, int type, uint32_t vendor, const std::string& devId,
                 const std::string& conn) {
    return "{\"id\": " + std::to_string(id) + ", \"parent\": " + std::to_string(parent) +
           ", \"type\": " + std::to_string(type) + ", \"vendor\": " + std::to_string(vendor) +
           ", \"name\": \"" + devId + "\", \"dev_id\": \"" + devId + "\", \"conn_mode\": 0, \"conn\": \"" +
           conn + "\"}";
}

// The devices, the platform server with the account's tree (a site, a four-channel DVR,
// an IP camera) and the file host, for the whole program.
struct World {
    std::string clip = Clip();
    Peer hzxm{TBX_SOURCE_DIR "/peers/hzxm_device.py", {"--video1", clip, "--password", kDevPassword}};
    Peer srsp{TBX_SOURCE_DIR "/peers/srsp_device.py",
              {"--h264", clip, "--user", "admin", "--password", kDevPassword}};
    std::string tree = [this] {
        std::string nodes =
            "{\"id\": 1, \"parent\": 0, \"type\": 0, \"name\": \"Site\"}, " +
            Node(2, 1, 1, TBX_D_VENDOR_ID_HZXM, "dvr", Conn(TBX_D_VENDOR_ID_HZXM, hzxm.port()));
        for (uint32_t ch = 1; ch <= 4; ++ch) {
            char conn[TBX_D_MPI_MON_VCP_PARAM_STR_SIZE];
            TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam(conn, TBX_D_VENDOR_ID_HZXM, "", "127.0.0.1",
                                                      hzxm.port(), "admin", kDevPassword,
                                                      static_cast<int>(ch), 0);
            nodes += ", " + Node(2 + ch, 2, 2, TBX_D_VENDOR_ID_HZXM, "dvr-ch" + std::to_string(ch), conn);
        }
        nodes += ", " + Node(7, 1, 3, TBX_D_VENDOR_ID_SRSP, "ipc", Conn(TBX_D_VENDOR_ID_SRSP, srsp.port()));
        const std::string path = WorkDir() + "/tree.json";
        std::ofstream(path) << "{\"users\": {\"bench\": {\"password\": \"" << kUserPassword
                            << "\", \"nodes\": [" << nodes << "]}}}";
        return path;
    }();
    Peer platform{TBX_SOURCE_DIR "/peers/platform_server.py", {"serve", "--tree", tree}};

    World() {
        TBX_F_LOG_SR_SetIfShowLog(0);
        TBX_F_LOG_SR_SetIfWriteLogToFile(0);
        TBX_F_MPI_MON_MNLD_DM_SetFileHostForTest(FileHost, const_cast<char*>(WorkDir().c_str()));
        // LAN searches stay on loopback, aimed at ports nobody uses.
        TBX_F_MPI_MON_SEARCH_SetBroadcastTarget("127.255.255.255", 9, 9);
    }
    ~World() {
        TBX_F_MPI_MON_MNLD_DM_SetFileHostForTest(nullptr, nullptr);
        std::error_code ec;
        std::filesystem::remove_all(WorkDir(), ec);
    }
    bool ok() const { return !clip.empty() && hzxm.port() != 0 && srsp.port() != 0 && platform.port() != 0; }
};

World& TheWorld() {
    // Ended at exit, which stops the peers.
    static World world;
    return world;
}

_TBX_S_MPI_MON_USER_LOGIN_PR_IN_PARAM LoginParams() {
    _TBX_S_MPI_MON_USER_LOGIN_PR_IN_PARAM p{};
    p.iClientType = 7;
    snprintf(p.sClientLanguage, sizeof p.sClientLanguage, "%s", "English");
    snprintf(p.sClientCustomFlag, sizeof p.sClientCustomFlag, "%s", "macclient");
    snprintf(p.sClientToken, sizeof p.sClientToken, "%s", "bench-serial");
    snprintf(p.sClientVerNo, sizeof p.sClientVerNo, "%s", "v2.7.6");
    return p;
}

// Every node below the parent, as the host walks the tree to show it.
int WalkTree(_TBX_S_MPI_MON_CLIENT_DATA* client, uint32_t parent) {
    void* list = TBX_F_TOOLS_LIST_CreateList();
    std::vector<uint32_t> ids;
    if (TBX_F_MPI_MON_CLT_PR_DevList_GetDevList(client, parent, list) == 1) {
        TBX_F_TOOLS_LIST_MoveFirst(list);
        while (void* block = TBX_F_TOOLS_LIST_QueryNextNode(list)) {
            _TBX_S_MPI_MON_DEV_NODE node;
            memcpy(&node, block, sizeof node);
            ids.push_back(node.dwNodeId);
        }
    }
    TBX_F_TOOLS_LIST_ReleaseList(list);
    int n = static_cast<int>(ids.size());
    for (uint32_t id : ids) {
        n += WalkTree(client, id);
    }
    return n;
}

// Environment, start, create and connect; the record, or null with the reason in state.
_TBX_S_MPI_MON_CLIENT_DATA* Start(benchmark::State& state, double* ms) {
    auto t = Clock::now();
    if (TBX_F_MPI_MON_CLT_InitClientLog(0) != 1 || TBX_F_MPI_MON_CLT_SetConnectSpecServer(1) != 1) {
        state.SkipWithError("environment");
        return nullptr;
    }
    ms[0] += MsSince(t);
    t = Clock::now();
    const uint16_t port = TheWorld().platform.port();
    if (TBX_F_MPI_MON_CLT_StartClient("127.0.0.1", port) != 1) {
        state.SkipWithError("start");
        return nullptr;
    }
    ms[1] += MsSince(t);
    t = Clock::now();
    _TBX_S_MPI_MON_CLIENT_DATA* client = TBX_F_MPI_MON_CLT_CreateClient("127.0.0.1", port, 0, 0);
    if (client == nullptr) {
        state.SkipWithError("create");
        return nullptr;
    }
    ms[2] += MsSince(t);
    t = Clock::now();
    if (TBX_F_MPI_MON_CLT_ConnectServer(client, 4000) != 1) {
        state.SkipWithError("connect");
        return nullptr;
    }
    ms[3] += MsSince(t);
    return client;
}

void Stop() {
    TBX_F_MPI_MON_CLT_StopClient();
    TBX_F_MPI_MON_CLT_UninitClientEnv();
}

void BM_EnvToLoggedIn(benchmark::State& state) {
    if (!TheWorld().ok()) {
        state.SkipWithError("ffmpeg, python3 or a simulated peer is missing");
        return;
    }
    const _TBX_S_MPI_MON_USER_LOGIN_PR_IN_PARAM params = LoginParams();
    double ms[6] = {};
    for (auto _ : state) {
        _TBX_S_MPI_MON_CLIENT_DATA* client = Start(state, ms);
        if (client == nullptr) {
            Stop();
            break;
        }
        auto t = Clock::now();
        if (TBX_F_MPI_MON_CLT_LoginEx(client, "bench", kUserPassword, "bench-client", &params, nullptr) !=
            1) {
            state.SkipWithError("login");
            Stop();
            break;
        }
        ms[4] += MsSince(t);
        t = Clock::now();
        if (WalkTree(client, 0) != 7) {
            state.SkipWithError("device tree");
            Stop();
            break;
        }
        ms[5] += MsSince(t);
        state.PauseTiming();
        Stop();
        state.ResumeTiming();
    }
    const char* names[] = {"env_ms", "start_ms", "create_ms", "connect_ms", "login_ms", "list_ms"};
    double total = 0;
    for (int i = 0; i < 6; ++i) {
        state.counters[names[i]] = benchmark::Counter(ms[i], benchmark::Counter::kAvgIterations);
        total += ms[i];
    }
    state.counters["total_ms"] = benchmark::Counter(total, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_EnvToLoggedIn)->Iterations(5)->Unit(benchmark::kMillisecond);

struct CameraDeleter {
    void operator()(TBX_I_MPI_MON_Camera* c) const { TBX_F_MPI_MON_DestroyCamera(nullptr, c); }
};

void BM_LoginToFirstFrame(benchmark::State& state) {
    if (!TheWorld().ok()) {
        state.SkipWithError("ffmpeg, python3 or a simulated peer is missing");
        return;
    }
    const char* devId = state.range(0) == TBX_D_VENDOR_ID_HZXM ? "dvr-ch1" : "ipc";
    const _TBX_S_MPI_MON_USER_LOGIN_PR_IN_PARAM params = LoginParams();
    double startMs[4] = {};
    double ms[5] = {};
    for (auto _ : state) {
        state.PauseTiming();
        _TBX_S_MPI_MON_CLIENT_DATA* client = Start(state, startMs);
        state.ResumeTiming();
        if (client == nullptr) {
            Stop();
            break;
        }
        auto t = Clock::now();
        if (TBX_F_MPI_MON_CLT_LoginEx(client, "bench", kUserPassword, "bench-client", &params, nullptr) !=
            1) {
            state.SkipWithError("login");
            Stop();
            break;
        }
        ms[0] += MsSince(t);
        t = Clock::now();
        std::unique_ptr<TBX_I_MPI_MON_Camera, CameraDeleter> cam(TBX_F_MPI_MON_CreateCamera(client, devId));
        if (cam == nullptr) {
            state.SkipWithError("camera");
            Stop();
            break;
        }
        ms[1] += MsSince(t);
        t = Clock::now();
        if (cam->TBX_F_MPI_MON_Camera_Connect(6000) != 0) {
            state.SkipWithError("connect");
            cam.reset();
            Stop();
            break;
        }
        ms[2] += MsSince(t);
        t = Clock::now();
        if (cam->TBX_F_MPI_MON_Camera_Play(0, 0) != 0) {
            state.SkipWithError("play");
            cam.reset();
            Stop();
            break;
        }
        ms[3] += MsSince(t);
        t = Clock::now();
        bool video = false;
        while (!video && MsSince(t) < 10000) {
            _TBX_S_MPI_MON_MEDIA_FRAME* f = cam->TBX_F_MPI_MON_Camera_GetMediaFrameFromQueue(1);
            if (f != nullptr) {
                video = f->tHead.iMediaType == TBX_D_MON_MEDIA_TYPE_VIDEO;
                cam->TBX_F_MPI_MON_Camera_ReleaseFrameData(f);
            }
        }
        if (!video) {
            state.SkipWithError("no frame");
            cam.reset();
            Stop();
            break;
        }
        ms[4] += MsSince(t);
        state.PauseTiming();
        cam->TBX_F_MPI_MON_Camera_Stop();
        cam.reset();
        Stop();
        state.ResumeTiming();
    }
    const char* names[] = {"login_ms", "create_ms", "connect_ms", "play_ms", "first_frame_ms"};
    double total = 0;
    for (int i = 0; i < 5; ++i) {
        state.counters[names[i]] = benchmark::Counter(ms[i], benchmark::Counter::kAvgIterations);
        total += ms[i];
    }
    state.counters["total_ms"] = benchmark::Counter(total, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_LoginToFirstFrame)
    ->Arg(TBX_D_VENDOR_ID_HZXM)
    ->Arg(TBX_D_VENDOR_ID_SRSP)
    ->ArgName("vendor")
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
