// Inner workings of the transaction client: its record, the worker, connecting, sending,
// and the readers of received bytes (shared with the fuzz targets).
#pragma once

#include "TBX_SMP_COM_TRANS_Client.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#define TBX_D_SMP_COM_TRANS_HOST_SIZE 128
#define TBX_D_SMP_COM_TRANS_MAX_WAIT 512
#define TBX_D_SMP_COM_TRANS_MAX_TIMER 256
#define TBX_D_SMP_COM_TRANS_RECV_CHUNK 4096
// Largest packet taken, and receive backlog above which a packet that is still not whole
// ends the connection.
#define TBX_D_SMP_COM_TRANS_MAX_RECV_BACKLOG 0x13FFFFF
// Pending-send backlog above which a send ends the connection.
#define TBX_D_SMP_COM_TRANS_MAX_SEND_BACKLOG 0x3FFFFF
#define TBX_D_SMP_COM_TRANS_HEARTBEAT_FUNC 1
#define TBX_D_SMP_COM_TRANS_HEARTBEAT_SECONDS 30
// Silence (in heartbeat intervals) after which the connection is cut.
#define TBX_D_SMP_COM_TRANS_SILENCE_INTERVALS 3
#define TBX_D_SMP_COM_TRANS_START_BUDGET_MS 15000
#define TBX_D_SMP_COM_TRANS_CONNECT_BUDGET_MS 20000
#define TBX_D_SMP_COM_TRANS_CONNECT_CHECK_MS 200
#define TBX_D_SMP_COM_TRANS_RECONNECT_GAP_MS 3000
#define TBX_D_SMP_COM_TRANS_POLL_MS 20
#define TBX_D_SMP_COM_TRANS_IDLE_MS 100
#define TBX_D_SMP_COM_TRANS_STOP_WAIT_MS 5000
// Top bit of the transaction id of a call that waits for its response.
#define TBX_D_SMP_COM_TRANS_WAIT_BIT 0x80000000u

// Connection states.
#define TBX_D_SMP_COM_TRANS_STATE_IDLE 0
#define TBX_D_SMP_COM_TRANS_STATE_CONNECTING 1
#define TBX_D_SMP_COM_TRANS_STATE_CONNECTED 2

// How a wait ended.
#define TBX_D_SMP_COM_TRANS_WAIT_PENDING 0
#define TBX_D_SMP_COM_TRANS_WAIT_ANSWERED 1
#define TBX_D_SMP_COM_TRANS_WAIT_DROPPED 2

struct _TBX_S_SMP_COM_TRANS_WAIT_DATA {
    int32_t iInUse;
    void* hEvent; // manual reset
    uint32_t dwTransId;
    uint32_t dwExtraId;
    uint32_t dwResult;
    unsigned char* pBuf; // response body
    int32_t iCap;
    int32_t iLen;
    int32_t iDone; // TBX_D_SMP_COM_TRANS_WAIT_
};

struct _TBX_S_SMP_COM_TRANS_TIMER_DATA {
    int32_t iInUse;
    uint32_t dwTimerId;
    void* pUser;
    TBX_PFN_SMP_COM_TRANS_TIMER pfnTimer;
    int32_t iPeriod; // seconds
    int64_t llLastRun;
};

struct _TBX_S_SMP_COM_TRANS_WORK_DATA {
    int32_t iRunning;
    void* hThread;

    char sServerAddr[TBX_D_SMP_COM_TRANS_HOST_SIZE];
    uint16_t usServerPort;

    TBX_PFN_SMP_COM_TRANS_RECV_DATA pfnRecvData;
    void* pRecvUser;
    int32_t iConnectAtStart;
    TBX_PFN_SMP_COM_TRANS_STATE_NOTIFY pfnStateNotify;
    void* pStateUser;
    int32_t iAutoReConnect;
    int32_t iReConnect;
    int32_t iHeartbeatSeconds;

    int iSocket; // -1 when none
    int32_t iState;
    char sLocalAddr[40];
    uint16_t usLocalPort;

    void* hStateMutex; // socket, buffers, waits, timers, settings
    void* hAllSentEvent;
    void* hSendMutex; // taken before the state mutex, never after

    uint32_t dwTransCounter;
    uint32_t dwExtraCounter;

    _TBX_S_SMP_COM_TRANS_WAIT_DATA stWait[TBX_D_SMP_COM_TRANS_MAX_WAIT];
    _TBX_S_SMP_COM_TRANS_TIMER_DATA stTimer[TBX_D_SMP_COM_TRANS_MAX_TIMER];

    // Times from the client's clock (ms); the flags tell whether each is set.
    int64_t llLastHeartbeat;
    int32_t iHasHeartbeat;
    int64_t llLastRecv;
    int32_t iHasRecv;
    int64_t llLastConnect;
    int32_t iHasConnect;
    int64_t llLastTimerPass;

    _TBX_S_SYS_CLOCK tClock;

    unsigned char byRecvChunk[TBX_D_SMP_COM_TRANS_RECV_CHUNK];
    std::vector<unsigned char> vRecv;    // receive backlog
    std::vector<unsigned char> vPending; // bytes the socket has not taken yet
    size_t nPendingOff;
    // Bytes ever queued into and pushed out of the pending buffer, so a sender can tell when
    // its own bytes have left.
    uint64_t qwPendQueued;
    uint64_t qwPendFlushed;
    // Bumped on every connect and disconnect, so a sender can tell that the connection it
    // queued data on is gone.
    uint64_t qwConnGen;
    // Sockets dropped by other threads; only the worker closes them, so the descriptor it
    // polls stays valid while it polls.
    std::vector<int> vCloseFds;

    // Held by the worker while it runs timer callbacks, so that StopTimer from another
    // thread returns only once the callback is done.
    std::mutex mTimerRun;

    // Callers inside the client's functions; StopClient frees the record only when none is left.
    std::mutex mUsers;
    std::condition_variable cvUsers;
    int32_t iUsers;
    int32_t iStopping;
};

// Outcome of looking at the front of a receive backlog.
#define TBX_D_SMP_COM_TRANS_TAKE_MORE 0
#define TBX_D_SMP_COM_TRANS_TAKE_PACKET 1
#define TBX_D_SMP_COM_TRANS_TAKE_BAD_HEAD (-1)
#define TBX_D_SMP_COM_TRANS_TAKE_OVERFLOW (-2)

// Looks at the first packet of a backlog of in_iLen bytes: MORE while fewer than 16 bytes
// or not the whole packet is there, PACKET with *out_piPacketLen = its total length, BAD_HEAD
// when the magic is wrong or the total length is below the 40-byte head, OVERFLOW when the
// total length is above the receive limit or the packet is not whole and the backlog
// already exceeds that limit.
int TBX_F_SMP_COM_TRANS_PR_CheckPacket(const unsigned char* in_pData, int in_iLen, int* out_piPacketLen);

// Moves every whole packet from the front of the backlog into out_pPackets. 0 when the
// rest is an unfinished packet (or nothing), else BAD_HEAD or OVERFLOW (the backlog is
// then to be dropped with the connection).
int TBX_F_SMP_COM_TRANS_PR_SplitPackets(std::vector<unsigned char>* io_pBacklog,
                                        std::vector<std::vector<unsigned char>>* out_pPackets);

// What one received packet is, once decoded (TBX_F_MON_COM_PACKET_DecodeRecvPacket).
#define TBX_D_SMP_COM_TRANS_PKT_BROKEN 0
#define TBX_D_SMP_COM_TRANS_PKT_HEARTBEAT_REQUEST 1
#define TBX_D_SMP_COM_TRANS_PKT_HEARTBEAT_RESPONSE 2
#define TBX_D_SMP_COM_TRANS_PKT_WAIT_RESPONSE 3
#define TBX_D_SMP_COM_TRANS_PKT_OTHER 4
// Decodes the packet in place (when coded) and classifies it. A heartbeat request comes
// back turned into its response (direction word set to 1), ready to be sent back.
int TBX_F_SMP_COM_TRANS_PR_ClassifyPacket(std::vector<unsigned char>* io_pPacket);

// Reader of the one-shot call: takes what it can from the backlog. -1 broken stream (bad
// magic, total below 40 or above the receive limit, oversized backlog, body length beyond
// the packet), 0 no match yet (whole packets that were not the answer, an answer without
// body included, are removed; heartbeat requests are turned into responses and appended to
// out_pEchoes, which may be null), 1 the answer: result word and a body of at least one
// byte are set.
int TBX_F_SMP_COM_TRANS_PR_DirectScan(std::vector<unsigned char>* io_pBacklog, uint32_t in_dwFuncId,
                                      uint32_t in_dwTransId, uint32_t in_dwExtraId, uint32_t* out_pdwResult,
                                      std::vector<unsigned char>* out_pBody,
                                      std::vector<std::vector<unsigned char>>* out_pEchoes);

// Record lifetime and the worker (used by TBX_SMP_COM_TRANS_Client.cpp).
_TBX_S_SMP_COM_TRANS_WORK_DATA* TBX_F_SMP_COM_TRANS_PR_InitData(const char* in_pServerAddr,
                                                                uint16_t in_usServerPort,
                                                                const _TBX_S_SYS_CLOCK* in_pClock);
void TBX_F_SMP_COM_TRANS_PR_FreeData(_TBX_S_SMP_COM_TRANS_WORK_DATA* in_pWork);
int TBX_F_SMP_COM_TRANS_PR_StartThread(_TBX_S_SMP_COM_TRANS_WORK_DATA* in_pWork);
int64_t TBX_F_SMP_COM_TRANS_PR_Now(_TBX_S_SMP_COM_TRANS_WORK_DATA* in_pWork);
// Start-up connect: tries with waits of 4000, 6000, 8000 ... ms within the budget.
int TBX_F_SMP_COM_TRANS_PR_StartConnectServer(_TBX_S_SMP_COM_TRANS_WORK_DATA* in_pWork, int in_iBudgetMs);
// Worker connect: one try, checked every 200 ms while the client runs and budget remains.
int TBX_F_SMP_COM_TRANS_PR_ConnectServer(_TBX_S_SMP_COM_TRANS_WORK_DATA* in_pWork, int in_iBudgetMs);
// Under the state mutex: closes the connection, empties the buffers and wakes any sender
// waiting for pending data. Calls waiting for their answers keep waiting until their own
// time-out.
void TBX_F_SMP_COM_TRANS_PR_DisconnectLocked(_TBX_S_SMP_COM_TRANS_WORK_DATA* in_pWork);
// Under the state mutex: wakes every waiting call with the dropped mark (the client is
// being stopped and its record freed).
void TBX_F_SMP_COM_TRANS_PR_WakeWaitsLocked(_TBX_S_SMP_COM_TRANS_WORK_DATA* in_pWork);
// Under the state mutex: sends or queues a packet. 1 with *out_piPending = 1 when part of
// it waits in the pending buffer; 0 when there is no connection or the socket failed.
int TBX_F_SMP_COM_TRANS_PR_SendLocked(_TBX_S_SMP_COM_TRANS_WORK_DATA* in_pWork, const unsigned char* in_pData,
                                      int in_iLen, int* out_piPending);
// A caller's send: under the send mutex, then waits up to the timeout for pending data to
// leave. 1 when everything went out on the same connection.
int TBX_F_SMP_COM_TRANS_PR_SendData(_TBX_S_SMP_COM_TRANS_WORK_DATA* in_pWork, const unsigned char* in_pData,
                                    int in_iLen, int in_iTimeout);
// Next ids: a waiting call's (top bit set) or a request nobody waits for. Under the state mutex.
void TBX_F_SMP_COM_TRANS_PR_NextIds(_TBX_S_SMP_COM_TRANS_WORK_DATA* in_pWork, int in_iWaiting,
                                    uint32_t* out_pdwTransId, uint32_t* out_pdwExtraId);
// Timers (under their locks).
int TBX_F_SMP_COM_TRANS_PR_AddTimer(_TBX_S_SMP_COM_TRANS_WORK_DATA* in_pWork, int in_iPeriod,
                                    uint32_t in_dwTimerId, TBX_PFN_SMP_COM_TRANS_TIMER in_pfnTimer,
                                    void* in_pUser);
int TBX_F_SMP_COM_TRANS_PR_DelTimer(_TBX_S_SMP_COM_TRANS_WORK_DATA* in_pWork, uint32_t in_dwTimerId);
// Sends small pieces at once (no waiting for acknowledgements of earlier ones).
void TBX_F_SMP_COM_TRANS_PR_SetNoDelay(int in_iSocket);
