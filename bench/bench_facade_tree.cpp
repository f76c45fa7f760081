// The facade's device tree at 10 000 nodes (10 directories, 10 DVRs each, 99 cameras per
// DVR, in the core's cached tree): the whole fetch into items, and one pushed change (a
// camera's node modified) applied to the fetched tree, beside a plain copy of the top level
// and of one DVR's channel list, which is what a change copies at least.
#include "DEVEvizuv.h"
#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_PrDevList.h"
#include "TBX_MPI_MON_PrPushMsg.h"
#include "TBX_MPI_MON_SearchDev.h"
#include "TBX_SYS_ByteOrder.h"
#include "devtree_bench_support.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using devtreebench::Node;
using devtreebench::TenThousand;

size_t Count(const KXSDevNodeList& list) {
    size_t n = 0;
    for (const auto& item : list) {
        n += 1 + Count(*item->childNodes());
    }
    return n;
}

void BM_FacadeFetch10k(benchmark::State& state) {
    uint32_t last = 0;
    _TBX_S_MPI_MON_CLIENT_DATA* client = TenThousand(&last);
    if (client == nullptr) {
        state.SkipWithError("no client record");
        return;
    }
    DEVEvizuv* c = DEVEvizuv::shareClient();
    c->setClient(client);
    for (auto _ : state) {
        benchmark::DoNotOptimize(c->fetchDeviceList());
    }
    state.counters["nodes"] = static_cast<double>(Count(*c->deviceList()));
    c->setClient(nullptr);
    TBX_F_MPI_MON_CLT_PR_DestroyClient(client);
}
BENCHMARK(BM_FacadeFetch10k)->Unit(benchmark::kMillisecond);

void BM_FacadePushModify10k(benchmark::State& state) {
    uint32_t last = 0;
    _TBX_S_MPI_MON_CLIENT_DATA* client = TenThousand(&last);
    if (client == nullptr) {
        state.SkipWithError("no client record");
        return;
    }
    DEVEvizuv* c = DEVEvizuv::shareClient();
    c->setClient(client);
    c->fetchDeviceList();
    // The last camera, deepest and last in the walk, renamed.
    std::vector<unsigned char> msg(4 + TBX_D_MPI_MON_DEV_NODE_SIZE);
    tbxbo::Put32(msg.data(), 1);
    _TBX_S_MPI_MON_DEV_NODE n = Node(last, last - 99, 2);
    snprintf(n.sNodeName, sizeof n.sNodeName, "renamed");
    TBX_F_MPI_MON_DEV_NODE_Write(&n, msg.data() + 4, TBX_D_MPI_MON_DEV_NODE_SIZE);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            c->applyPushMessage(TBX_D_MPI_MON_PUSH_MSG_TYPE_UPDATE_NODE, msg.data(), msg.size()));
    }
    state.counters["nodes"] = static_cast<double>(Count(*c->deviceList()));
    c->setClient(nullptr);
    TBX_F_MPI_MON_CLT_PR_DestroyClient(client);
}
BENCHMARK(BM_FacadePushModify10k)->Unit(benchmark::kMicrosecond);

void BM_PlainCopyTopAndChannels(benchmark::State& state) {
    KXSDevNodeList top(10);
    KXSDevNodeList channels(99);
    for (auto& p : top) {
        p = std::make_shared<KXSDevNodeItem>();
    }
    for (auto& p : channels) {
        p = std::make_shared<KXSDevNodeItem>();
    }
    for (auto _ : state) {
        KXSDevNodeList a = top;
        KXSDevNodeList b = channels;
        benchmark::DoNotOptimize(a.data());
        benchmark::DoNotOptimize(b.data());
    }
}
BENCHMARK(BM_PlainCopyTopAndChannels)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
