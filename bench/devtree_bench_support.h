// What the device tree benchmarks share: a client record whose cached tree holds 10 010 nodes
// (10 directories, 10 DVRs each, 99 cameras per DVR).
#pragma once

#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_PrDevList.h"
#include "TBX_MPI_MON_SearchDev.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace devtreebench {

inline _TBX_S_MPI_MON_DEV_NODE Node(uint32_t id, uint32_t parent, int32_t type) {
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
inline _TBX_S_MPI_MON_CLIENT_DATA* TenThousand(uint32_t* last) {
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

} // namespace devtreebench
