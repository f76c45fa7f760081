// Share of the replies that the LAN search records when N devices answer one search in
// one burst. A local "device" socket takes the search's broadcast on the loopback
// broadcast address and answers at once with N replies of distinct devices; the table is
// read once it has stopped growing. Version 1 replies make the search send an ECHO for
// each device (more work per reply); version 3 replies name the answering adapter as
// reachable, so none is sent.
#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_SearchDev.h"
#include "TBX_SYS_FuncShare.h"
#include "TBX_SYS_Socket.h"
#include "TBX_SYS_Thread.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

void Put16(unsigned char* p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

void Put32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<unsigned char>(v >> (8 * i));
    }
}

// A reply with one adapter at 127.0.0.1.
std::vector<unsigned char> Reply(int version, int device) {
    const int fixed = version == 1 ? 284 : 492;
    std::vector<unsigned char> d(static_cast<size_t>(fixed + 92), 0);
    Put32(d.data(), TBX_D_NSCOMMN_MAGIC);
    Put16(d.data() + 4, static_cast<uint16_t>(d.size()));
    d[6] = version == 1 ? TBX_D_NSCOMMN_NM_DEV_SEARCH_RSP : TBX_D_NSCOMMN_NM_DEV_SEARCH_RSP_V3;
    Put32(d.data() + 20, 0x10000000u + static_cast<uint32_t>(device)); // device flag
    Put32(d.data() + 28, 1009);
    std::snprintf(reinterpret_cast<char*>(d.data() + 32), 32, "MODEL");
    const int idAt = version == 1 ? 128 : 144;
    std::snprintf(reinterpret_cast<char*>(d.data() + idAt), 32, "BENCH%06d", device);
    Put32(d.data() + (version == 1 ? 280 : 384), 1);
    if (version == 3) {
        d[388] = 2;
        Put16(d.data() + 488, 0x0102);
    }
    unsigned char* a = d.data() + fixed;
    std::snprintf(reinterpret_cast<char*>(a), 32, "eth0");
    Put32(a + 52, 0x7F000001u);
    Put32(a + 56, 0xFF000000u);
    return d;
}

void BM_RepliesRecordedInABurst(benchmark::State& state) {
    const int devices = static_cast<int>(state.range(0));
    const int version = static_cast<int>(state.range(1));
    TBX_F_LOG_SR_SetIfShowLog(0);
    TBX_F_LOG_SR_SetIfWriteLogToFile(0);
    std::vector<std::vector<unsigned char>> replies;
    for (int i = 0; i < devices; ++i) {
        replies.push_back(Reply(version, i));
    }
    int device = TBX_F_SYS_SOCKET_Create(1);
    TBX_F_SYS_SOCKET_Bind(device, nullptr, 0);
    TBX_F_SYS_SOCKET_SetSendBufSize(device, 8 << 20);
    TBX_F_SYS_SOCKET_SetBlockMode(device, 0);
    unsigned short devicePort = 0;
    TBX_F_SYS_SOCKET_GetSocketLocalAddr(device, nullptr, &devicePort);
    double recorded = 0;
    double settleMs = 0;
    for (auto _ : state) {
        _TBX_S_MPI_MON_SEARCH_DEV_MODULE m{};
        std::snprintf(m.sBroadcastAddr, sizeof m.sBroadcastAddr, "127.255.255.255");
        m.usNsCommnPort = devicePort;
        m.usSdkPort = devicePort;
        if (TBX_F_MPI_MON_SEARCH_StartDevSearchServer(&m, 3600, nullptr, 1) != 1) {
            state.SkipWithError("search did not start");
            break;
        }
        // The search request; the second copy of it is drained below with the ECHOs.
        unsigned char req[64];
        int len = sizeof req;
        char from[TBX_D_SYS_IPADDR_SIZE];
        unsigned short fromPort = 0;
        if (TBX_F_SYS_SOCKET_RecvFrom_WaitRecv(device, req, &len, from, &fromPort, nullptr, 0, 5000) != 1) {
            state.SkipWithError("no search request");
            TBX_F_MPI_MON_SEARCH_StopDevSearchServer(&m);
            break;
        }
        const int64_t start = TBX_F_THREAD_MonotonicMs();
        for (const auto& r : replies) {
            int st = 0;
            TBX_F_SYS_SOCKET_SendTo(device, r.data(), static_cast<int>(r.size()), "127.0.0.1", m.usOwnPort,
                                    &st, nullptr, 0);
        }
        int count = 0;
        int64_t lastChange = TBX_F_THREAD_MonotonicMs();
        int64_t settled = lastChange;
        while (TBX_F_THREAD_MonotonicMs() - lastChange < 500) {
            int n = 0;
            _TBX_S_MPI_MON_SEARCH_DEV_DATA* rows = nullptr;
            TBX_F_MPI_MON_SEARCH_GetDevTable(&m, &n, &rows);
            if (n != count) {
                count = n;
                lastChange = settled = TBX_F_THREAD_MonotonicMs();
            }
            while (TBX_F_SYS_SOCKET_RecvFrom(device, req, &len, nullptr, nullptr, nullptr, 0) == 1) {
                len = sizeof req;
            }
            len = sizeof req;
            TBX_F_SYS_Sleep(5);
        }
        recorded += static_cast<double>(count) / devices;
        settleMs += static_cast<double>(settled - start);
        TBX_F_MPI_MON_SEARCH_StopDevSearchServer(&m);
    }
    TBX_F_SYS_SOCKET_Close(device);
    state.counters["recorded_share"] = benchmark::Counter(recorded, benchmark::Counter::kAvgIterations);
    state.counters["settle_ms"] = benchmark::Counter(settleMs, benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_RepliesRecordedInABurst)
    ->ArgNames({"devices", "version"})
    ->ArgsProduct({{100, 1000, 4000}, {1, 3}})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
