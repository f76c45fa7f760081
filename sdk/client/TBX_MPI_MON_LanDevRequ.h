// Requests to devices on the local network without a cloud server: the settings every LAN
// request shares (broadcast address, device ports, clock), the one-device transaction that
// can go unicast once the device's address is known, and the client interface's LAN device
// setting exchanges (message types 7, 8, 9, 15, 16, 17, 20, 21) and search pass-throughs.
//
// The broadcast address and the ports are settings so that tests can aim them at the
// loopback broadcast address and at ports of their own; the clock is a setting so that
// their waits can be stepped instead of slept through.
#pragma once

#include "TBX_MPI_MON_SearchDev.h"
#include "TBX_SYS_Clock.h"

#include <cstdint>

#define TBX_D_MPI_MON_LAN_DEV_PORT 28450
#define TBX_D_MPI_MON_LAN_HZXM_PORT 34569
#define TBX_D_MPI_MON_LAN_BROADCAST_ADDR "255.255.255.255"

// Process-wide settings: the broadcast address (null or "" keeps it), the LAN protocol
// device port and the HZXM address dialogue port (0 keeps them). 1, or 0 for an address
// that is not a dotted IPv4 text.
int TBX_F_MPI_MON_LAN_SetTarget(const char* in_sBroadcastAddr, unsigned short in_usDevPort,
                                unsigned short in_usHzxmPort);
void TBX_F_MPI_MON_LAN_GetTarget(char* out_sBroadcastAddr /*16*/, unsigned short* out_pusDevPort,
                                 unsigned short* out_pusHzxmPort);
// The clock of every LAN wait (null function: the monotonic clock).
void TBX_F_MPI_MON_LAN_SetClock(_TBX_S_SYS_CLOCK in_tClock);
int64_t TBX_F_MPI_MON_LAN_NowMs();
// A pause of in_iMs milliseconds of the LAN clock.
void TBX_F_MPI_MON_LAN_Pause(int in_iMs);

// 1 when the host-order IPv4 address lies on the subnet of one of the host's own IPv4
// interfaces (a device there can be reached unicast).
int TBX_F_MPI_MON_LAN_IsOnLocalSubnet(uint32_t in_dwIpaddr);
// A non-blocking UDP socket allowed to broadcast, bound to a port of the system's choice; -1
// when it cannot be made.
int TBX_F_MPI_MON_LAN_OpenUdp();

// A non-zero random 32-bit id from the kernel's random source.
uint32_t TBX_F_MPI_MON_LAN_NewId();

// One request/response transaction with a LAN device, as TBX_F_MPI_MON_SEARCH_ExecuteTransRequest
// but on the LAN clock and, when in_sUnicastIp names an address on a local subnet, sent to
// that address alone instead of broadcast (bodies that carry passwords). Same results.
int TBX_F_MPI_MON_LAN_ExecuteTransRequest(uint32_t in_dwMsgType, const unsigned char* in_pBody,
                                          int in_iBodyLen, unsigned char** io_ppReply, int* out_piReplyLen,
                                          int* out_piResult, int in_iTimeout, const char* in_sUnicastIp);

// ---------------------------------------------------------------------------------------
// Client interface: LAN search
// ---------------------------------------------------------------------------------------

_TBX_S_MPI_MON_SEARCH_DEV_MODULE* TBX_F_MPI_MON_CLT_StartSearchDev(int in_iAutoRefresh,
                                                                   int in_iRefreshInterval);
struct _TBX_S_MPI_MON_CLIENT_DATA;
// As StartSearchDev, for a client record whose bus must give its server flag first. A null
// record sets last error 12.
_TBX_S_MPI_MON_SEARCH_DEV_MODULE*
TBX_F_MPI_MON_CLT_StartSearchDevEx(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int in_iAutoRefresh,
                                   int in_iRefreshInterval);
void TBX_F_MPI_MON_CLT_StopSearchDev(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* in_hSearch);
void TBX_F_MPI_MON_CLT_SetRefreshMode(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* in_hSearch, uint32_t in_dwAutoRefresh,
                                      int in_iRefreshInterval);
int TBX_F_MPI_MON_CLT_RequRefresh(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* in_hSearch);
int TBX_F_MPI_MON_CLT_GetSearchDevTable(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* in_hSearch, int* out_piCount,
                                        _TBX_S_MPI_MON_SEARCH_DEV_DATA** out_ppRows);
int TBX_F_MPI_MON_CLT_ModifySearchDevId(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* in_hSearch,
                                        const char* in_sOldDevId, const char* in_sNewDevId);
int TBX_F_MPI_MON_CLT_ModifySearchDevName(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* in_hSearch, const char* in_sDevId,
                                          const char* in_sNewName);
int TBX_F_MPI_MON_CLT_TraceDevLogInfo(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* in_hSearch, const char* in_sMac,
                                      uint32_t in_dwOn);
int TBX_F_MPI_MON_CLT_RequSearchSdkDev(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* in_hSearch);
int TBX_F_MPI_MON_CLT_GetSearchSdkDevTable(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* in_hSearch, int* out_piCount,
                                           _TBX_S_MPI_MON_SEARCH_SDK_DEV_DATA** out_ppRows);
int TBX_F_MPI_MON_CLT_TraceSdkDevLogInfo(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* in_hSearch, uint32_t in_dwSdkDevId,
                                         uint32_t in_dwOn);
int TBX_F_MPI_MON_CLT_SetSdkDevParam(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* in_hSearch, uint32_t in_dwSdkDevId,
                                     uint32_t in_dwValue);
// One queued log line (at most capacity - 1 bytes and a zero), without waiting; the line
// leaves the queue. 1 when a line was taken.
int TBX_F_MPI_MON_CLT_GetDevLogInfo(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* in_hSearch, char* out_sText,
                                    int in_iCapacity);
int TBX_F_MPI_MON_CLT_GetSdkDevLogInfo(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* in_hSearch, char* out_sText,
                                       int in_iCapacity);

// ---------------------------------------------------------------------------------------
// Client interface: LAN device settings. A text too long for its field or a MAC text that
// is not six hexadecimal pairs is refused with no traffic (-1, or 0 for the 1/0 forms).
// ---------------------------------------------------------------------------------------

#define TBX_D_MPI_MON_CLT_NTS_PARAM_SIZE 200
#define TBX_D_MPI_MON_CLT_EMPOWER_SIZE 176
// Result of the forms that hand out the device's result when no reply came.
#define TBX_D_MPI_MON_CLT_LAN_NO_REPLY 9

int TBX_F_MPI_MON_CLT_QueryNtsDevParam(const char* in_sDevId, unsigned char* out_pParam /*200*/);
int TBX_F_MPI_MON_CLT_ModifyDevRegSrvAddr(const char* in_sDevId, const char* in_sAddr,
                                          unsigned short in_usPort);
int TBX_F_MPI_MON_CLT_ModifyDevTraceParam(const char* in_sDevId, int in_iA, int in_iB, int in_iC, int in_iD,
                                          const char* in_sText, int in_iE);
int TBX_F_MPI_MON_CLT_ModifyDevName(int in_iVendorId, const char* in_sDevId, const char* in_sMac,
                                    const char* in_sNewName);
int TBX_F_MPI_MON_CLT_ModifyDevId(const char* in_sMac, const char* in_sNewDevId);
int TBX_F_MPI_MON_CLT_ModifyDevAuthCode(const char* in_sMac, const char* in_sCode);
int TBX_F_MPI_MON_CLT_GetDevEmpower(const char* in_sMac, int* out_piA, char* out_sText /*128*/, int* out_piB,
                                    char* out_sText2 /*32*/);
int TBX_F_MPI_MON_CLT_SetDevEmpower(const char* in_sMac, int in_iA, const char* in_sText, int in_iB,
                                    const char* in_sText2);

// Readers of the replies of types 7 and 20, open for tests and fuzzing: 1 with the outputs
// written, 0 (outputs untouched) for a reply shorter than its record.
int TBX_F_MPI_MON_CLT_ReadNtsDevParamReply(const unsigned char* in_pReply, int in_iLen, const char* in_sDevId,
                                           unsigned char* out_pParam);
int TBX_F_MPI_MON_CLT_ReadDevEmpowerReply(const unsigned char* in_pReply, int in_iLen, int* out_piA,
                                          char* out_sText, int* out_piB, char* out_sText2);
