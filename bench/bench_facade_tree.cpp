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

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

_TBX_S_MPI_MON_DEV_NODE Node(uint32_t id, uint32_t parent, int32_t type) {
    _TBX_S_MPI_MON_DEV_NODE n;
    memset(&n, 0, sizeof n);
    n.dwNodeId = id;
    n.dwParentNodeId = parent;
    n.iNodeType = type;
    snprintf(n.sNodeName, sizeof n.sNodeName, "node %u", id);
    if (type != 0) {
        snprintf(n.sDevId, sizeof n.sDevId, "dev-%u", id);
    }
    n.ucIfOnline = 1;
    return n;
}

// A client record whose cached tree holds 10 010 nodes; the last camera's id into *last.
_TBX_S_MPI_MON_CLIENT_DATA* TenThousand(uint32_t* last) {
    TBX_F_LOG_SR_SetIfShowLog(0);
    TBX_F_MPI_MON_SEARCH_SetBroadcastTarget("127.255.255.255", 9, 9);
    _TBX_S_MPI_MON_CLIENT_DATA* client = TBX_F_MPI_MON_CLT_PR_CreateClient("127.0.0.1", 9, 1, 0, 0);
    if (client == nullptr) {
        return nullptr;
    }
    uint32_t next = 1;
    for (int d = 0; d < 10; ++d) {
        const uint32_t dir = next++;
        const _TBX_S_MPI_MON_DEV_NODE dirNode = Node(dir, 0, 0);
        TBX_F_MPI_MON_CLT_PR_DevList_AddNode(client, &dirNode);
        for (int v = 0; v < 10; ++v) {
            const uint32_t dvr = next++;
            const _TBX_S_MPI_MON_DEV_NODE dn = Node(dvr, dir, 1);
            TBX_F_MPI_MON_CLT_PR_DevList_AddNode(client, &dn);
            for (int c = 0; c < 99; ++c) {
                *last = next;
                const _TBX_S_MPI_MON_DEV_NODE cn = Node(next++, dvr, 2);
                TBX_F_MPI_MON_CLT_PR_DevList_AddNode(client, &cn);
            }
        }
    }
    client->dwIfDevListReady = 1;
    return client;
}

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
