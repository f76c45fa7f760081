// The host's tree refresh: a full walk of a 10 000-node device tree through
// DevList_Query, one call per parent (10 directories, 10 DVRs each, 99 cameras per DVR),
// each list walked and released. Reports the nodes a walk sees (nodes, 10 010) so a walk
// that misses part of the tree shows.
#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_DevTreeRequ.h"
#include "TBX_MPI_MON_PrDevList.h"
#include "TBX_MPI_MON_SearchDev.h"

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

int Walk(_TBX_S_MPI_MON_CLIENT_DATA* client, uint32_t parent) {
    void* list = TBX_F_MPI_MON_CLT_DevList_Query(client, parent);
    if (list == nullptr) {
        return 0;
    }
    std::vector<uint32_t> children;
    while (_TBX_S_MPI_MON_DEV_NODE* n = TBX_F_MPI_MON_CLT_DevList_GetNextDevNode(client, list)) {
        children.push_back(n->dwNodeId);
    }
    TBX_F_MPI_MON_CLT_DevList_Release(client, list);
    int seen = static_cast<int>(children.size());
    for (uint32_t id : children) {
        seen += Walk(client, id);
    }
    return seen;
}

void BM_DevTreeWalk10k(benchmark::State& state) {
    TBX_F_LOG_SR_SetIfShowLog(0);
    TBX_F_MPI_MON_SEARCH_SetBroadcastTarget("127.255.255.255", 9, 9);
    _TBX_S_MPI_MON_CLIENT_DATA* client = TBX_F_MPI_MON_CLT_PR_CreateClient("127.0.0.1", 9, 1, 0, 0);
    if (client == nullptr) {
        state.SkipWithError("no client record");
        return;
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
                const _TBX_S_MPI_MON_DEV_NODE cn = Node(next++, dvr, 2);
                TBX_F_MPI_MON_CLT_PR_DevList_AddNode(client, &cn);
            }
        }
    }
    client->dwIfDevListReady = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Walk(client, 0));
    }
    // A walk that missed part of the tree would show here.
    state.counters["nodes"] = Walk(client, 0);
    TBX_F_MPI_MON_CLT_PR_DestroyClient(client);
}
BENCHMARK(BM_DevTreeWalk10k)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
