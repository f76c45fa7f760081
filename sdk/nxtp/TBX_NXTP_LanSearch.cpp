/*
 * Adapts the SDK's device search to the bus's search interface. Start allocates a search record,
 * copies in the clock when one is given and starts the search server, freeing the record on
 * failure. Stop stops and frees it, and QueryDev forwards a lookup. GetDevSearch hands out one
 * static table of the three functions with a null user pointer, which they ignore.
 */
#include "TBX_NXTP_LanSearch.h"

#include <new>

namespace {

void* Start(void*, int in_iRefreshSec, const char* in_sFilter, uint32_t in_dwAutoRefresh,
            const _TBX_S_SYS_CLOCK* in_pClock) {
    // The nothrow new yields null instead of throwing, and that null becomes the failure handle.
    auto* search = new (std::nothrow) _TBX_S_MPI_MON_SEARCH_DEV_MODULE{};
    if (search == nullptr) {
        return nullptr;
    }
    if (in_pClock != nullptr) {
        search->tClock = *in_pClock;
    }
    if (TBX_F_MPI_MON_SEARCH_StartDevSearchServer(search, in_iRefreshSec, in_sFilter, in_dwAutoRefresh) !=
        1) {
        delete search;
        return nullptr;
    }
    return search;
}

void Stop(void*, void* in_hSearch) {
    auto* search = static_cast<_TBX_S_MPI_MON_SEARCH_DEV_MODULE*>(in_hSearch);
    if (search != nullptr) {
        TBX_F_MPI_MON_SEARCH_StopDevSearchServer(search);
        delete search;
    }
}

int QueryDev(void*, void* in_hSearch, const char* in_sDevId, _TBX_S_MPI_MON_SEARCH_DEV_DATA* out_pRow) {
    return TBX_F_MPI_MON_SEARCH_QueryDevData(static_cast<_TBX_S_MPI_MON_SEARCH_DEV_MODULE*>(in_hSearch),
                                             in_sDevId, out_pRow);
}

const _TBX_S_NXTP_LAN_SEARCH kDevSearch = {&Start, &Stop, &QueryDev, nullptr};

} // namespace

const _TBX_S_NXTP_LAN_SEARCH* TBX_F_NXTP_LS_GetDevSearch() {
    return &kDevSearch;
}
