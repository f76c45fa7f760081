// The host's tree refresh: a full walk of a 10 000-node device tree through
// DevList_Query, one call per parent (10 directories, 10 DVRs each, 99 cameras per DVR),
// each list walked and released. Reports the nodes a walk sees (nodes, 10 010) so a walk
// that misses part of the tree shows.
#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_DevTreeRequ.h"
#include "TBX_MPI_MON_PrDevList.h"
#include "TBX_MPI_MON_SearchDev.h"
#include "devtree_bench_support.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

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
    uint32_t last = 0;
    _TBX_S_MPI_MON_CLIENT_DATA* client = devtreebench::TenThousand(&last);
    if (client == nullptr) {
        state.SkipWithError("no client record");
        return;
    }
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
