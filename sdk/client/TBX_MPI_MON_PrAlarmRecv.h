// Alarm receiver: a small client of its own that keeps one TCP connection to the
// authentication server holding a user, only to receive that user's alarm and announcement
// pushes. It finds the server with the entry query (see TBX_MPI_MON_PrUserQuery.h), logs in
// with the alarm login, keeps the link alive with heartbeats and turns each alarm push into
// a 1028-byte push item (type 7, 8 or 11) on a queue of its own.
//
// Alarm login request 0x30153 (324 bytes, little-endian): the 40-byte common head (length
// 324, request, body length 284); body: 0 char[32] user id; 32 32-bit login value; 36
// char[128] first text; 164 char[32] second; 196 char[32] third; 228 char[32] fourth;
// 256 32-bit 2 (inside the fourth text, which therefore holds 27 characters at most);
// zero to the end. Its answer: result in the head; result 0 the alarm login id at packet
// offset 300; 11 a redirect address char[16] at 304 and its 16-bit port at 320; 3 the
// rejected user at 40. An answer too short for what its result says is dropped.
//
// States: 0 idle, 1 querying the entry servers, 2 connecting, 3 logging in, 4 logged in.
// Every interval and time-out reads the receiver's clock (injectable for tests).
#pragma once

#include "TBX_MPI_MON_FuncCode.h"
#include "TBX_MPI_MON_PushRequ.h"
#include "TBX_SYS_Clock.h"
#include "TBX_SYS_Socket.h"

#include <atomic>
#include <cstdint>

#define TBX_D_MPI_MON_ARWD_FUNC_HEARTBEAT 1u
#define TBX_D_MPI_MON_ARWD_FUNC_ALARM_LOGIN 0x30153u
#define TBX_D_MPI_MON_ARWD_FUNC_PUSH_DEV_ALARM MONA_PUSH_DEV_ALARM
#define TBX_D_MPI_MON_ARWD_FUNC_PUSH_DEV_ALARM_VILLAGE MONA_PUSH_DEV_ALARM_VILLAGE
#define TBX_D_MPI_MON_ARWD_FUNC_PUSH_ANNO_MSG MONA_PUSH_ANNO_MSG
#define TBX_D_MPI_MON_ARWD_FUNC_PUSH_CAMERA_ALARM_MSG MONA_PUSH_CAMERA_ALARM_MSG
#define TBX_D_MPI_MON_ARWD_FUNC_PUSH_CAMERA_ALARM_MSG_V2 MONA_PUSH_CAMERA_ALARM_MSG_V2

#define TBX_D_MPI_MON_ARWD_LOGIN_SIZE 324
#define TBX_D_MPI_MON_ARWD_LOGIN_BODY_SIZE 284
// Longest texts the settings may hold: the entry host, the user id and the second and third
// texts fill their fields; the first text must also fit the entry query's 32-byte field;
// the fourth ends where the 32-bit 2 of the login begins.
#define TBX_D_MPI_MON_ARWD_HOST_MAX 127
#define TBX_D_MPI_MON_ARWD_USER_MAX 31
#define TBX_D_MPI_MON_ARWD_TEXT1_MAX 31
#define TBX_D_MPI_MON_ARWD_TEXT_MAX 31
#define TBX_D_MPI_MON_ARWD_TEXT4_MAX 27

#define TBX_D_MPI_MON_ARWD_QUEUE_SIZE 10000
#define TBX_D_MPI_MON_ARWD_READ_SIZE 4096
#define TBX_D_MPI_MON_ARWD_MAX_PACKET 0xFFFFF

// Intervals and time-outs (ms).
#define TBX_D_MPI_MON_ARWD_WAIT_MS 100
#define TBX_D_MPI_MON_ARWD_IDLE_RETRY_MS 10000
#define TBX_D_MPI_MON_ARWD_QUERY_RESEND_MS 2000
#define TBX_D_MPI_MON_ARWD_QUERY_MAX_SENDS 3599
#define TBX_D_MPI_MON_ARWD_CONNECT_TIMEOUT_MS 20000
#define TBX_D_MPI_MON_ARWD_LOGIN_TIMEOUT_MS 30000
#define TBX_D_MPI_MON_ARWD_LINK_TIMEOUT_MS 60000
#define TBX_D_MPI_MON_ARWD_HEARTBEAT_MS 20000
#define TBX_D_MPI_MON_ARWD_SEND_WAIT_MS 8000
#define TBX_D_MPI_MON_ARWD_ECHO_WAIT_MS 100
#define TBX_D_MPI_MON_ARWD_STOP_WAIT_MS 1000

#define TBX_D_MPI_MON_ARWD_STATE_IDLE 0
#define TBX_D_MPI_MON_ARWD_STATE_QUERY 1
#define TBX_D_MPI_MON_ARWD_STATE_CONNECT 2
#define TBX_D_MPI_MON_ARWD_STATE_LOGIN 3
#define TBX_D_MPI_MON_ARWD_STATE_LOGGED_IN 4

struct _TBX_S_MPI_MON_CLIENT_DATA;

typedef struct _TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA {
    // Settings given at start.
    char sEntrySrvAddr[128];
    uint16_t usEntrySrvPort;
    char sUserId[32];
    int32_t iLoginValue;
    char sLoginText1[128];
    char sLoginText2[32];
    char sLoginText3[32];
    char sLoginText4[32];
    std::atomic<uint32_t> dwTraceFlag;

    std::atomic<uint32_t> dwRunFlag;
    void* hThread;

    // The authentication server, once known.
    uint32_t dwSrvAddrKnown;
    char sSrvAddr[16];
    uint16_t usSrvPort;

    // The entry query: resolved addresses, which of them were asked, the next one, the UDP
    // socket, the time of the last send, sends so far and the query's transaction id.
    _TBX_S_SYS_IPADDR* pAddrTable;
    int iAddrNum;
    unsigned char* pAsked;
    int iNextIndex;
    int iUdpSocket;
    int64_t llLastQueryTime;
    int iQuerySends;
    uint32_t dwQueryTransId;

    int iTcpSocket;
    uint32_t dwAlarmLoginId;
    void* hMsgQueue;
    // Carries the queue to the shared push item builders.
    _TBX_S_MPI_MON_CLIENT_DATA* pItemSink;

    unsigned char* pRecvBuf;
    int iRecvBufCap;
    int iRecvLen;

    std::atomic<int32_t> iState;
    int64_t llStateTime;
    int64_t llLastIdleTime;
    int64_t llLastHeartbeatSendTime;
    int64_t llLastRecvTime;
    uint32_t dwSendCount;
    uint32_t dwSocketLibStarted;

    _TBX_S_SYS_CLOCK stClock;
} _TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA;

// Socket library, item queue, receive buffer; sockets -1, state 0. 1, or 0 with what was
// made undone.
int TBX_F_MPI_MON_PR_ARWD_InitWorkData(_TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA* io_pWork);
// Stops the query, disconnects, frees queue, buffer and table, ends the socket library.
void TBX_F_MPI_MON_PR_ARWD_UninitWorkData(_TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA* io_pWork);
int TBX_F_MPI_MON_PR_ARWD_StartWorkThread(_TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA* io_pWork);
// Clears the run flag, waits up to 1000 ms, then joins the thread.
void TBX_F_MPI_MON_PR_ARWD_StopWorkThread(_TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA* io_pWork);
void TBX_F_MPI_MON_PR_ARWD_ThreadWork(void* in_pWork);
// One receive (up to in_iWaitMs): the entry answers in state 1, the connection in states 3
// and 4; else the wait alone.
void TBX_F_MPI_MON_PR_ARWD_DoRecvDataWork(_TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA* io_pWork, int in_iWaitMs);
// The state step.
void TBX_F_MPI_MON_PR_ARWD_DoAlarmWorkState(_TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA* io_pWork);
int TBX_F_MPI_MON_PR_ARWD_StartQueryAuthSrvAddr(_TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA* io_pWork);
void TBX_F_MPI_MON_PR_ARWD_StopQueryAuthSrvAddr(_TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA* io_pWork);
int TBX_F_MPI_MON_PR_ARWD_StartUdpListen(_TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA* io_pWork);
void TBX_F_MPI_MON_PR_ARWD_StopUdpListen(_TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA* io_pWork);
int TBX_F_MPI_MON_PR_ARWD_SendQueryAuthAddrRequt(_TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA* io_pWork);
// Takes the entry answers waiting (up to in_iWaitMs); connects on an accepted one.
void TBX_F_MPI_MON_PR_ARWD_DoQueryAuthSrvProc(_TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA* io_pWork,
                                              int in_iWaitMs);
int TBX_F_MPI_MON_PR_ARWD_StartConnectServer(_TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA* io_pWork);
// Closes the connection; state 0, the idle timer and state time set to now, buffer,
// login id, counters and heartbeat times cleared.
void TBX_F_MPI_MON_PR_ARWD_DisconnectServer(_TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA* io_pWork);
// Sends within the wait; a failed send disconnects. 1/0.
int TBX_F_MPI_MON_PR_ARWD_SendData(_TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA* io_pWork,
                                   const unsigned char* in_pData, int in_iLen, int in_iWaitMs);
// Builds the 324-byte alarm login into out_pBuf (324 bytes at least); 1/0.
int TBX_F_MPI_MON_PR_ARWD_BuildLoginRequ(const _TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA* in_pWork,
                                         uint32_t in_dwTransId, unsigned char* out_pBuf, int in_iLen);
int TBX_F_MPI_MON_PR_ARWD_StartLoginServer(_TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA* io_pWork);
int TBX_F_MPI_MON_PR_ARWD_SendBeartMsgToServer(_TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA* io_pWork);
// Takes the whole packets at the front of the receive buffer. A packet without the magic,
// declaring less than its 40-byte head or more than 0xFFFFF bytes disconnects.
void TBX_F_MPI_MON_PR_ARWD_DoHisRecvData(_TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA* io_pWork);
// One whole packet (head and body) by its function id.
void TBX_F_MPI_MON_PR_ARWD_DoMsgData(_TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA* io_pWork,
                                     unsigned char* io_pPacket, int in_iLen);
void TBX_F_MPI_MON_PR_ARWD_DoMsg_GCOM_HEARTBEAT(_TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA* io_pWork,
                                                unsigned char* io_pPacket, int in_iLen);
void TBX_F_MPI_MON_PR_ARWD_DoMsg_MONA_UDMK_ALARM_LOGIN(_TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA* io_pWork,
                                                       const unsigned char* in_pPacket, int in_iLen);
// The push handlers take the body; 1 when an item was queued.
int TBX_F_MPI_MON_PR_ARWD_DoMsg_MONA_PUSH_DEV_ALARM(_TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA* io_pWork,
                                                    const unsigned char* in_pBody, int in_iLen);
int TBX_F_MPI_MON_PR_ARWD_DoMsg_MONA_PUSH_DEV_ALARM_VILLAGE(_TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA* io_pWork,
                                                            const unsigned char* in_pBody, int in_iLen);
int TBX_F_MPI_MON_PR_ARWD_DoMsg_MONA_PUSH_ANNO_MSG(_TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA* io_pWork,
                                                   const unsigned char* in_pBody, int in_iLen);
int TBX_F_MPI_MON_PR_ARWD_DoMsg_MONA_PUSH_CAMERA_ALARM_MSG(_TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA* io_pWork,
                                                           const unsigned char* in_pBody, int in_iLen);
int TBX_F_MPI_MON_PR_ARWD_DoMsg_MONA_PUSH_CAMERA_ALARM_MSG_V2(
    _TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA* io_pWork, const unsigned char* in_pBody, int in_iLen);

// ---- Interface -------------------------------------------------------------------------

// A new receiver with its thread running, or null (settings that do not fit their fields,
// see the limits above, are refused). Its waits and intervals run on the clock given (null,
// or a null function: the monotonic clock).
void* TBX_F_MPI_MON_AS_StartAlarmRecvServer(const char* in_sEntrySrvAddr, uint16_t in_usEntrySrvPort,
                                            const char* in_sUserId, int32_t in_iLoginValue,
                                            const char* in_sText1, const char* in_sText2,
                                            const char* in_sText3, const char* in_sText4,
                                            const _TBX_S_SYS_CLOCK* in_pClock = nullptr);
void TBX_F_MPI_MON_AS_StopAlarmRecvServer(void* in_hAlarmRecvServer);
// One item of the receiver's queue, waiting up to in_iWaitMs; 1/0.
int TBX_F_MPI_MON_AS_GetAlarmMsg(void* in_hAlarmRecvServer, _TBX_S_MPI_MON_PUSH_MSG* out_pMsg,
                                 int in_iWaitMs);
// 1 with 0 idle, 1 connecting (states 1-3), 2 connected (state 4).
int TBX_F_MPI_MON_AS_QuerySrvConnState(void* in_hAlarmRecvServer, int32_t* out_piState);
int TBX_F_MPI_MON_AS_IfShowInfoTraceInfo(void* in_hAlarmRecvServer, int32_t in_iFlag);

// The receiver's raw state (0-4), for tests.
int32_t TBX_F_MPI_MON_PR_ARWD_StateForTest(void* in_hAlarmRecvServer);
