// A LAN search for the bus that answers look-ups from rows the test sets, from any thread.
#pragma once

#include "TBX_MPI_MON_SearchDev.h"
#include "TBX_NXTP_LanSearch.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

namespace p2ptest {

struct FakeLanSearch {
    std::mutex mu;
    std::map<std::string, _TBX_S_MPI_MON_SEARCH_DEV_DATA> rows;
    _TBX_S_NXTP_LAN_SEARCH iface{&Start, &Stop, &Query, this};
    static void* Start(void* user, int, const char*, uint32_t, const _TBX_S_SYS_CLOCK*) { return user; }
    static void Stop(void*, void*) {}
    static int Query(void* user, void*, const char* id, _TBX_S_MPI_MON_SEARCH_DEV_DATA* out) {
        auto* self = static_cast<FakeLanSearch*>(user);
        std::lock_guard<std::mutex> lock(self->mu);
        auto it = self->rows.find(id);
        if (it == self->rows.end()) {
            return 0;
        }
        *out = it->second;
        return 1;
    }
    // The device found on the LAN at the address with its TCP port (and its UDP port, the
    // row's second device port), its one adapter of the kind.
    void Add(const std::string& id, const char* addr, uint16_t port, uint16_t udpPort = 0,
             int kind = TBX_D_MPI_MON_SEARCH_ADAPTER_KIND_REACHABLE) {
        _TBX_S_MPI_MON_SEARCH_DEV_DATA row{};
        snprintf(row.sDevId, sizeof row.sDevId, "%s", id.c_str());
        row.usDevPort = port;
        row.usSecondDevPort = udpPort;
        row.iAdapterNum = 1;
        snprintf(row.tAdapter[0].sIpaddr, sizeof row.tAdapter[0].sIpaddr, "%s", addr);
        row.tAdapter[0].iKind = kind;
        std::lock_guard<std::mutex> lock(mu);
        rows[id] = row;
    }
};

} // namespace p2ptest
