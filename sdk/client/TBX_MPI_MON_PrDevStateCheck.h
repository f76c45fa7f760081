// Device-state check thread of a client record: probes devices reached directly by address
// and port (connect mode 0) with non-blocking TCP connects and reports whether each could
// be reached.
//
// The work thread puts requests (an address and a port) on the request queue; the check
// thread starts one probe per address and port, looks at every running probe once a
// second without waiting, and puts the result (1 reachable, 0 not) on the result queue:
// at once when the address does not resolve or the connect fails at the start, as soon as
// the kernel reports the connection made or refused, and after 8 s for an address that
// stays silent. A result is kept for 2 s, so a request repeated within that time is
// answered from it without a new probe.
//
// Requests and results travel as 132-byte records: char[128] address (a name or a dotted
// address), 16-bit port, 16-bit signed state; little-endian.
#pragma once

#include "TBX_MPI_MON_PrClient.h"

#include <cstdint>

// Limits of a probe, the time a result is kept, the timer step's period and the wait
// for room on the result queue.
#define TBX_D_MPI_MON_CLT_DSCT_CONNECT_LIMIT_MS 8000
#define TBX_D_MPI_MON_CLT_DSCT_KEEP_RESULT_MS 2000
#define TBX_D_MPI_MON_CLT_DSCT_TIMER_MS 1000
#define TBX_D_MPI_MON_CLT_DSCT_RESULT_PUT_WAIT_MS 100
#define TBX_D_MPI_MON_CLT_DSCT_REQU_WAIT_MS 100

// 132 bytes into out_pBuf (in_iLen bytes at least) / from a buffer of exactly 132 bytes;
// the address read is always terminated. 1/0.
int TBX_F_MPI_MON_CLT_DSCT_WriteRecord(const _TBX_S_MPI_MON_CLT_DSCT_RECORD* in_pRecord,
                                       unsigned char* out_pBuf, int in_iLen);
int TBX_F_MPI_MON_CLT_DSCT_ReadRecord(const unsigned char* in_pBuf, int in_iLen,
                                      _TBX_S_MPI_MON_CLT_DSCT_RECORD* out_pRecord);

// Creates both queues, sets the run flag and starts the thread; 1, or 0 with nothing left.
int TBX_F_MPI_MON_CLT_DSCT_StartDevStateCheckWorkThread(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient);
// Clears the run flag, waits up to 1000 ms for the thread, closes every probe and frees
// queues, work items and buffer. Safe on a record whose thread never started.
void TBX_F_MPI_MON_CLT_DSCT_StopDevStateCheckWorkThread(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient);
int TBX_F_MPI_MON_CLT_DSCT_InitCheckWorkData(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient);
void TBX_F_MPI_MON_CLT_DSCT_UninitCheckWorkData(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient);
void TBX_F_MPI_MON_CLT_DSCT_ThreadProc(void* in_pClient);

// Takes one request (waiting up to in_iWaitMs) and handles it when it is 132 bytes long.
void TBX_F_MPI_MON_CLT_DSCT_DoRequQueue(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, int in_iWaitMs);
void TBX_F_MPI_MON_CLT_DSCT_DoDevStateCheckRequData(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                    const _TBX_S_MPI_MON_CLT_DSCT_RECORD* in_pRequ);

// Work items, keyed by address and port; new items go to the front.
_TBX_S_MPI_MON_CLT_DSCT_WORK_ITEM*
TBX_F_MPI_MON_CLT_DSCT_AddDevStateCheckWorkData(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                const _TBX_S_MPI_MON_CLT_DSCT_RECORD* in_pRequ);
_TBX_S_MPI_MON_CLT_DSCT_WORK_ITEM*
TBX_F_MPI_MON_CLT_DSCT_QueryDevStateCheckWorkDataByDevAddr(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                           const char* in_sDevIpaddr, uint16_t in_usDevPort);
// Unlinks the item, closes its socket and frees it.
void TBX_F_MPI_MON_CLT_DSCT_DeleteDevStateCheckWorkData(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                        _TBX_S_MPI_MON_CLT_DSCT_WORK_ITEM* in_pItem);

// Starts a probe: 1 under way (or already made), 0 when the address does not resolve or
// the socket or the connect fails (the socket is then closed).
int TBX_F_MPI_MON_CLT_DSCT_StartConnectDev(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                           _TBX_S_MPI_MON_CLT_DSCT_WORK_ITEM* io_pItem);
// Looks at a running probe without waiting: 1 reachable, 0 not (refused, failed, or 8 s
// without an outcome), -1 still under way.
int TBX_F_MPI_MON_CLT_DSCT_CheckConnectResult(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                              _TBX_S_MPI_MON_CLT_DSCT_WORK_ITEM* io_pItem);
// Puts the item's 132 bytes on the result queue, waiting up to 100 ms for room; 1/0.
int TBX_F_MPI_MON_CLT_DSCT_SendCheckResult(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                           const _TBX_S_MPI_MON_CLT_DSCT_WORK_ITEM* in_pItem);
// At most once a second: removes items done more than 2 s ago and decides running probes.
void TBX_F_MPI_MON_CLT_DSCT_DoTimer(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient);
