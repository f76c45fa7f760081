// The LAN device search as the bus sees it: an interface handed to the bus at creation,
// so the bus never reaches into a search record of its own. The bus starts a search when
// it starts (and again later when one is needed and none runs), looks devices up in its
// table on the bus thread and stops it when the bus stops.
#pragma once

#include "TBX_MPI_MON_SearchDev.h"
#include "TBX_SYS_Clock.h"

#include <cstdint>

typedef struct _TBX_S_NXTP_LAN_SEARCH {
    // Starts a search that refreshes every in_iRefreshSec seconds (immediately when
    // in_dwAutoRefresh is set), keeping only V3 replies of the server flag in_sFilter
    // ("" = all), and timing itself by in_pClock. Its handle, or null on failure.
    void* (*pfnStart)(void* in_pUser, int in_iRefreshSec, const char* in_sFilter, uint32_t in_dwAutoRefresh,
                      const _TBX_S_SYS_CLOCK* in_pClock);
    // Stops and frees a search that pfnStart returned.
    void (*pfnStop)(void* in_pUser, void* in_hSearch);
    // Copies the first row of the device id that names at least one adapter; 1 when
    // found, else 0.
    int (*pfnQueryDev)(void* in_pUser, void* in_hSearch, const char* in_sDevId,
                       _TBX_S_MPI_MON_SEARCH_DEV_DATA* out_pRow);
    void* pUser;
} _TBX_S_NXTP_LAN_SEARCH;

// The LAN device search of the SDK (TBX_MPI_MON_SearchDev.h), one search record per
// start: what a bus uses when it is handed none.
const _TBX_S_NXTP_LAN_SEARCH* TBX_F_NXTP_LS_GetDevSearch();
