// Server latency test: picks the cloud transfer (UST) server to log in to.
//
// A test resolves the entry server name (or takes the given numeric address), sends three
// timed UDP probes to every server address it knows, learns further addresses from the
// answers, takes the fastest answering server and, among the servers of that server's
// group, the least loaded one. With the NAT check wanted it then runs the NAT type check
// (TBX_NET_NC_NetCheck.h) against the chosen server from the same UDP port, and repeats
// that check every hour while the test runs. Each test runs on its own thread with its
// own select server and UDP port, which stays open until the test stops.
//
// Use from the owner's thread:
//   h = TBX_F_NET_STP_MC_StartCheckServer(entryAddr, ustPort, 1, 0);
//   ... every so often: if (TBX_F_NET_STP_MC_QueryCheckState(h, &result)) { use result }
//   TBX_F_NET_STP_MC_StopCheckServer(h);
// QueryCheckState may be called from any thread while the test exists.
#pragma once

#include "TBX_SYS_Clock.h"

#include <cstdint>

// Result codes.
#define TBX_D_NET_STP_RESULT_OK 0
#define TBX_D_NET_STP_RESULT_DNS_FAIL 1    // name lookup failed or gave no address
#define TBX_D_NET_STP_RESULT_NO_ANSWER 2   // no complete server list in time, or no memory
#define TBX_D_NET_STP_RESULT_NO_UDP_PORT 3 // no UDP port could be opened

#define TBX_D_NET_STP_IPADDR_SIZE 16

// What the test hands to its caller. The NAT fields are 0 until a NAT check has run;
// each later check overwrites them.
typedef struct _TBX_S_NET_STP_CHECK_RESULT_DATA {
    int32_t iResult;
    int32_t iReserved; // 0
    char sSrvIpaddr[TBX_D_NET_STP_IPADDR_SIZE];
    uint16_t usSrvPort;
    int32_t iNetType;  // NAT type 0-5
    int32_t iNetValue; // NAT sub-result
    char sPublicIpaddr[TBX_D_NET_STP_IPADDR_SIZE];
    uint16_t usPublicPort;
} _TBX_S_NET_STP_CHECK_RESULT_DATA;

struct _TBX_S_NET_STP_MC_SERVER_DATA;

// Starts a test of the server name or numeric address in_sSrvIpaddr (at most 127
// characters) on in_usSrvPort. in_dwNatCheck: run the NAT check against the chosen
// server; in_dwShowInfo: write progress lines. The clock (copied; null is the system's
// monotonic clock) times the probes, the flows and the NAT check; it is read on the
// test's own thread. The handle, or null (logged).
_TBX_S_NET_STP_MC_SERVER_DATA*
TBX_F_NET_STP_MC_StartCheckServer(const char* in_sSrvIpaddr, uint16_t in_usSrvPort, uint32_t in_dwNatCheck,
                                  uint32_t in_dwShowInfo, const _TBX_S_SYS_CLOCK* in_pClock = nullptr);
// Stops the thread (waits up to 5000 ms), closes the select server and the UDP port,
// destroys a running NAT check and frees everything. 1, or 0 for a null handle.
int TBX_F_NET_STP_MC_StopCheckServer(_TBX_S_NET_STP_MC_SERVER_DATA* in_pServer);
// 0 until the result is ready; then copies it and returns 1. The result stays readable
// and the test keeps running.
int TBX_F_NET_STP_MC_QueryCheckState(_TBX_S_NET_STP_MC_SERVER_DATA* in_pServer,
                                     _TBX_S_NET_STP_CHECK_RESULT_DATA* out_pResult);
// Runs a test (no progress lines) and polls it every 100 ms for up to 20 s. 1 with the
// result when its code is 0; otherwise 0 (the result is copied when one came). The test
// is stopped in every case.
int TBX_F_NET_STP_MC_SynCheckServer(const char* in_sSrvIpaddr, uint16_t in_usSrvPort, uint32_t in_dwNatCheck,
                                    _TBX_S_NET_STP_CHECK_RESULT_DATA* out_pResult);
