// Inside of the reliable-UDP module: the connection record, its lists and the work
// functions behind the interface. Included by the module's own sources and by white-box
// tests; nothing else should need it.
#pragma once

#include "TBX_SYS_SlotTable.h"
#include "TBX_RB_UDP_Module.h"

#include <cstdint>

// Receive capacity advertised in windows; in-order data is taken while fewer bytes than
// this wait for the application, out-of-order data while the list holds less than twice
// this, so a sender that ignores windows cannot grow the receive side without limit.
#define TBX_D_RB_UDP_RECV_CAPACITY 65536
#define TBX_D_RB_UDP_MAX_OOO_BYTES (2 * TBX_D_RB_UDP_RECV_CAPACITY)
#define TBX_D_RB_UDP_INIT_MSS 520
#define TBX_D_RB_UDP_MAX_PROBE_SIZE 1420
#define TBX_D_RB_UDP_INIT_CWND 3640
#define TBX_D_RB_UDP_INIT_SSTHRESH 65536
#define TBX_D_RB_UDP_MIN_CWND_MSS 7
#define TBX_D_RB_UDP_MAX_RETRANS 500
// An application close waits this long for its data to be acknowledged before the
// connection is reset instead.
#define TBX_D_RB_UDP_CLOSE_LINGER_MS 60000

// One piece of stream data, in the wait list and then in the flight list.
struct _TBX_S_RB_UDP_SEND_NODE {
    unsigned char* pPacket; // 28-byte head + payload
    int iPacketSize;
    int iKind;
    uint32_t dwSeqNum; // sequence of the first payload byte
    int64_t llLastSendTick;
    int iRto;
    int64_t llFirstSendTick;
    uint32_t dwRetransNum;
    uint16_t wDupAckNum;
    _TBX_S_RB_UDP_SEND_NODE* pNext;
};

// Out-of-order payload, kept in ascending sequence order.
struct _TBX_S_RB_UDP_RECV_NODE {
    uint32_t dwSeqNum;
    unsigned char* pData;
    int iLen;
    _TBX_S_RB_UDP_RECV_NODE* pNext;
};

struct _TBX_S_RB_UDP_NET_STAT {
    uint32_t dwSendNum;
    uint32_t dwRecvNum;
    uint32_t dwLastOwnRecvNum;  // own received count at the last report
    uint32_t dwLastPeerSendNum; // the peer's sent count at the last report
    uint32_t dwIntervalRecvNum;
    uint32_t dwIntervalSendNum;
    uint32_t dwLossRate;
    uint32_t dwPeerLossRate; // the value the peer reported last
};

struct _TBX_S_RB_UDP_LOGIC_CONN_DATA {
    int iState;
    int64_t llRetryTick;
    int64_t llStateTick;
    int64_t llCreateSec;

    uint32_t dwConnId;
    uint32_t dwUdpPortId;
    uint32_t dwPeerConnId;
    uint32_t dwPeerIp;
    uint16_t wPeerPort;
    int bPassive;
    int iSrtt;

    int64_t llLastHeartbeatTick; // last heartbeat request or MSS probe sent
    int64_t llHeartbeatSec;      // last heartbeat answer or heartbeat start
    int bWaitHeartbeatAck;
    int bToldApp;
    int bSendStalled;
    int bMssProbing;
    int bEfs;
    int bHeartbeatNow; // the next heartbeat goes out at the next pass
    int bProbeOut;     // a probe of the current size is unanswered

    uint16_t wMss;
    uint16_t wProbeSize;
    uint16_t wProbeAttempts;
    uint16_t wProbeFailures;

    int iRecvCapacity;
    uint32_t dwRecvNextSeq;
    unsigned char* pRecvBuf; // bytes waiting for the application: [iRecvReadPos, iRecvBufLen)
    int iRecvBufCap;
    int iRecvBufLen;
    int iRecvReadPos;
    _TBX_S_RB_UDP_RECV_NODE* pRecvCacheList;
    int iRecvCacheBytes;

    _TBX_S_RB_UDP_SEND_NODE* pWaitHead;
    _TBX_S_RB_UDP_SEND_NODE* pWaitTail;
    int iWaitBytes;
    _TBX_S_RB_UDP_SEND_NODE* pFlightHead;
    _TBX_S_RB_UDP_SEND_NODE* pFlightTail;
    int iFlightBytes;
    uint32_t dwInitSeq;
    uint32_t dwSendNextSeq;
    uint32_t dwFinSeq; // sequence our FIN carries once sent

    int iCwnd;
    int iPeerWindow;
    int iSecSendNum;
    int iSecRetransNum;
    int iSecLossNum;
    int iLossSeconds;
    int iGoodSeconds;
    double dGrowFactor;
    int iMinWndMss;
    int iSsthresh;
    int64_t llLastSecondTick;

    unsigned char* pCacheBuf;
    int iCacheCap;
    int iCacheLen;
    int64_t llCacheTick;
    int bAppClosed;
    int64_t llAppCloseTick;
    int bCacheSend;
    int bSendBlocked;

    _TBX_S_RB_UDP_NET_STAT stNormalStat;
    _TBX_S_RB_UDP_NET_STAT stOobStat;
    uint32_t dwOobNextSeq;
};

// Connection ids carry 24 random bits (bytes 0, 1 and 3) so an off-path sender cannot guess
// them; byte 2 stays 0. Bytes 0 and 1 are the connection's slot.
struct _TBX_S_RB_UDP_CONN_ID_LAYOUT {
    uint32_t SlotOf(uint32_t in_dwId) const {
        return (in_dwId & 0x00FF0000u) == 0 ? in_dwId & 0xFFFFu : UINT32_MAX;
    }
};
typedef TBX_C_SYS_SlotTable<_TBX_S_RB_UDP_LOGIC_CONN_DATA, 0x10000, &_TBX_S_RB_UDP_LOGIC_CONN_DATA::dwConnId,
                            _TBX_S_RB_UDP_CONN_ID_LAYOUT>
    TBX_C_RB_UDP_ConnTable;

struct _TBX_S_RB_UDP_MODULE_DATA {
    TBX_PFN_RB_UDP_SEND_CALLBACK pSendCallback;
    void* pSendUser;
    TBX_PFN_RB_UDP_OOB_CALLBACK pOobCallback;
    void* pOobUser;
    TBX_C_RB_UDP_ConnTable* pConnTable;
    void* hMsgQueue;
    _TBX_S_SYS_CLOCK tClock;
    uint32_t dwInitSeq;
    unsigned char byScratch[TBX_D_RB_UDP_HEAD_LEN + TBX_D_RB_UDP_MAX_PROBE_SIZE];
};

// ---- clock and flow timers ----
int64_t TBX_F_RB_UDP_PR_NowTick(_TBX_S_RB_UDP_MODULE_DATA* in_pModule);
// Starts both the state timer and the retry timer (entering a state).
void TBX_F_RB_UDP_PR_SetFlowTimer(_TBX_S_RB_UDP_LOGIC_CONN_DATA* io_pConn, int64_t in_llNow);
// Restarts the retry timer.
void TBX_F_RB_UDP_PR_ReSetFlowTimer(_TBX_S_RB_UDP_LOGIC_CONN_DATA* io_pConn, int64_t in_llNow);
// 1 when at least in_iInterval ms passed since *io_pllStart; a clock found below the start
// restarts the interval.
int TBX_F_RB_UDP_PR_CheckFlowTimer(int64_t* io_pllStart, int64_t in_llNow, int64_t in_iInterval);
// 1 when more than in_llLimit ms passed since the state timer started.
int TBX_F_RB_UDP_PR_CheckFlowTimeout(_TBX_S_RB_UDP_LOGIC_CONN_DATA* io_pConn, int64_t in_llNow,
                                     int64_t in_llLimit);

// ---- connections ----
_TBX_S_RB_UDP_LOGIC_CONN_DATA* TBX_F_RB_UDP_PR_CreateLogicConnData(_TBX_S_RB_UDP_MODULE_DATA* in_pModule,
                                                                   uint32_t in_dwUdpPortId,
                                                                   uint32_t in_dwPeerIp,
                                                                   uint16_t in_wPeerPort);
_TBX_S_RB_UDP_LOGIC_CONN_DATA* TBX_F_RB_UDP_PR_QueryLogicConnData(_TBX_S_RB_UDP_MODULE_DATA* in_pModule,
                                                                  uint32_t in_dwConnId);
_TBX_S_RB_UDP_LOGIC_CONN_DATA*
TBX_F_RB_UDP_PR_QueryLogicConnDataByPeerAddr(_TBX_S_RB_UDP_MODULE_DATA* in_pModule, uint32_t in_dwUdpPortId,
                                             uint32_t in_dwPeerIp, uint16_t in_wPeerPort,
                                             uint32_t in_dwPeerConnId);
// Reports event 2 unless the application closed the connection or was told, removes the
// id and frees the record.
void TBX_F_RB_UDP_PR_DeleteLogicConnData(_TBX_S_RB_UDP_MODULE_DATA* in_pModule,
                                         _TBX_S_RB_UDP_LOGIC_CONN_DATA* in_pConn);
// Event 2 unless told, RST to the peer, deletion.
void TBX_F_RB_UDP_PR_ResetLogicConn(_TBX_S_RB_UDP_MODULE_DATA* in_pModule,
                                    _TBX_S_RB_UDP_LOGIC_CONN_DATA* in_pConn);
int TBX_F_RB_UDP_PR_SubmitMsgToUpApp(_TBX_S_RB_UDP_MODULE_DATA* in_pModule,
                                     const _TBX_S_RB_UDP_LOGIC_CONN_DATA* in_pConn, int in_iEvent,
                                     int in_iValue);
int TBX_F_RB_UDP_PR_SubmitConnectRequMsgToUpApp(_TBX_S_RB_UDP_MODULE_DATA* in_pModule,
                                                const _TBX_S_RB_UDP_LOGIC_CONN_DATA* in_pConn);
int TBX_F_RB_UDP_PR_SubmitDataToUpApp(_TBX_S_RB_UDP_MODULE_DATA* in_pModule,
                                      const _TBX_S_RB_UDP_LOGIC_CONN_DATA* in_pConn);

// ---- receive path ----
int TBX_F_RB_UDP_PR_InputRecvUdpData(_TBX_S_RB_UDP_MODULE_DATA* in_pModule, uint32_t in_dwUdpPortId,
                                     uint32_t in_dwPeerIp, uint16_t in_wPeerPort,
                                     const unsigned char* in_pData, int in_iLen);
void TBX_F_RB_UDP_PR_DoNoLogicDataPacket(_TBX_S_RB_UDP_MODULE_DATA* in_pModule, uint32_t in_dwUdpPortId,
                                         uint32_t in_dwPeerIp, uint16_t in_wPeerPort,
                                         const _TBX_S_RB_UDP_COM_HEAD* in_pHead);
void TBX_F_RB_UDP_PR_DoRecvData_CONN_STATE_ESTABLISHED(_TBX_S_RB_UDP_MODULE_DATA* in_pModule,
                                                       _TBX_S_RB_UDP_LOGIC_CONN_DATA* in_pConn,
                                                       const _TBX_S_RB_UDP_COM_HEAD* in_pHead,
                                                       const unsigned char* in_pPayload, int in_iPayloadLen);
int TBX_F_RB_UDP_PR_AddRecvDataToRecvCacheList(_TBX_S_RB_UDP_LOGIC_CONN_DATA* io_pConn, uint32_t in_dwSeq,
                                               const unsigned char* in_pData, int in_iLen);
// Moves out-of-order data that now continues the stream into the application's bytes.
int TBX_F_RB_UDP_PR_DoRecvCacheDataList(_TBX_S_RB_UDP_LOGIC_CONN_DATA* io_pConn);
void TBX_F_RB_UDP_PR_ReleaseRecvCacheData(_TBX_S_RB_UDP_LOGIC_CONN_DATA* io_pConn);
void TBX_F_RB_UDP_PR_DoNetReportMsg(_TBX_S_RB_UDP_LOGIC_CONN_DATA* io_pConn, const unsigned char* in_pData,
                                    int in_iLen);

// ---- send path ----
int TBX_F_RB_UDP_PR_SendSjDataPacket(_TBX_S_RB_UDP_LOGIC_CONN_DATA* io_pConn, const unsigned char* in_pData,
                                     int in_iLen, int in_iKind, _TBX_S_RB_UDP_SEND_NODE** io_ppHead,
                                     _TBX_S_RB_UDP_SEND_NODE** io_ppTail);
void TBX_F_RB_UDP_PR_DoWaitSendList(_TBX_S_RB_UDP_MODULE_DATA* in_pModule,
                                    _TBX_S_RB_UDP_LOGIC_CONN_DATA* io_pConn);
void TBX_F_RB_UDP_PR_DoSendList(_TBX_S_RB_UDP_MODULE_DATA* in_pModule,
                                _TBX_S_RB_UDP_LOGIC_CONN_DATA* io_pConn, uint32_t in_dwAckNum);
// Moves the cache-send bytes to the end of the wait list; 1/0.
int TBX_F_RB_UDP_PR_FlushSendCache(_TBX_S_RB_UDP_LOGIC_CONN_DATA* io_pConn);
void TBX_F_RB_UDP_PR_ReleaseSendCacheData(_TBX_S_RB_UDP_LOGIC_CONN_DATA* io_pConn);
void TBX_F_RB_UDP_PR_DoStateTimer(_TBX_S_RB_UDP_MODULE_DATA* in_pModule,
                                  _TBX_S_RB_UDP_LOGIC_CONN_DATA* io_pConn);
void TBX_F_RB_UDP_PR_DoStateTimer_ESTABLISHED(_TBX_S_RB_UDP_MODULE_DATA* in_pModule,
                                              _TBX_S_RB_UDP_LOGIC_CONN_DATA* io_pConn, int64_t in_llNow);
// Sends the FIN of an application close once every queued byte is acknowledged.
void TBX_F_RB_UDP_PR_CheckSendFin(_TBX_S_RB_UDP_MODULE_DATA* in_pModule,
                                  _TBX_S_RB_UDP_LOGIC_CONN_DATA* io_pConn);
// Sends both network reports (normal and out-of-band statistics) as out-of-band datagrams.
int TBX_F_RB_UDP_PR_SendNetReportMsg(_TBX_S_RB_UDP_MODULE_DATA* in_pModule,
                                     _TBX_S_RB_UDP_LOGIC_CONN_DATA* io_pConn);

// ---- datagrams (TBX_RB_UDP_SendPacket.cpp) ----
// Window of control datagrams: receive capacity - bytes waiting, capped at 0xFFFF.
uint16_t TBX_F_RB_UDP_SP_CtrlWindow(const _TBX_S_RB_UDP_LOGIC_CONN_DATA* in_pConn);
// Fills the head of a buffer that holds 28 + payload bytes, checksum included.
void TBX_F_RB_UDP_SP_FillHead(unsigned char* io_pPacket, uint32_t in_dwDst, uint32_t in_dwSrc,
                              uint32_t in_dwSeq, uint32_t in_dwAck, uint16_t in_wFlags, uint16_t in_wWindow,
                              int in_iPacketSize);
int TBX_F_RB_UDP_PR_SendRbUdpData(_TBX_S_RB_UDP_MODULE_DATA* in_pModule,
                                  _TBX_S_RB_UDP_LOGIC_CONN_DATA* io_pConn, const unsigned char* in_pPacket,
                                  int in_iSize, int in_iPriority, int in_iKind);
int TBX_F_RB_UDP_PR_SendUdpData(_TBX_S_RB_UDP_MODULE_DATA* in_pModule, uint32_t in_dwUdpPortId,
                                uint32_t in_dwPeerIp, uint16_t in_wPeerPort, const unsigned char* in_pPacket,
                                int in_iSize, int in_iPriority);
int TBX_F_RB_UDP_PR_SendOobUdpData(_TBX_S_RB_UDP_MODULE_DATA* in_pModule,
                                   _TBX_S_RB_UDP_LOGIC_CONN_DATA* io_pConn, const unsigned char* in_pPacket,
                                   int in_iSize);
// Control datagram (SYN, SYN+ACK, ACK, FIN, RST) with the given bits and sequence.
int TBX_F_RB_UDP_SP_SendCtrlPacket(_TBX_S_RB_UDP_MODULE_DATA* in_pModule,
                                   _TBX_S_RB_UDP_LOGIC_CONN_DATA* io_pConn, uint16_t in_wBits,
                                   uint32_t in_dwSeq);
int TBX_F_RB_UDP_SP_SendHeartbeat(_TBX_S_RB_UDP_MODULE_DATA* in_pModule,
                                  _TBX_S_RB_UDP_LOGIC_CONN_DATA* io_pConn, int in_bAnswer);
int TBX_F_RB_UDP_SP_SendMssProbe(_TBX_S_RB_UDP_MODULE_DATA* in_pModule,
                                 _TBX_S_RB_UDP_LOGIC_CONN_DATA* io_pConn);
// (Re)sends a data node with the current acknowledgement number.
int TBX_F_RB_UDP_SP_SendDataNode(_TBX_S_RB_UDP_MODULE_DATA* in_pModule,
                                 _TBX_S_RB_UDP_LOGIC_CONN_DATA* io_pConn, _TBX_S_RB_UDP_SEND_NODE* io_pNode);
int TBX_F_RB_UDP_SP_SendOobData(_TBX_S_RB_UDP_MODULE_DATA* in_pModule,
                                _TBX_S_RB_UDP_LOGIC_CONN_DATA* io_pConn, const unsigned char* in_pData,
                                int in_iLen);
