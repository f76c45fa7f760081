// The HZDH device protocol module: login, live view, PTZ and talk over 32-byte packet heads on
// TCP. One class serves two vendor ids, 2020 (HZDH: enciphered login, media cut by the stream
// parser front end) and 2190 (HZZL: plain login, media in "ZLAV" frames); each instance keeps
// the id it was initialised with. Record queries run one at a time per device on its order
// connection; playback of a file or a time section is paced on the module's timer service.
#pragma once

#include "TBX_PVM_DP_HZDH_Record.h"
#include "TBX_PVM_DP_HZDH_StreamAdapter.h"
#include "TBX_PVM_DP_ModuleCore.h"
#include "TBX_SYS_ByteCursor.h"
#include "TBX_SYS_TimerServer.h"

#include <deque>
#include <initializer_list>
#include <utility>
#include <vector>

#define TBX_D_PVM_DP_HZDH_PRO_HEAD_LEN 32
#define TBX_D_PVM_DP_HZDH_ZLAV_HEAD_LEN 24
#define TBX_D_PVM_DP_HZDH_ZLAV_TRAILER_LEN 8
// Media bytes are handed to the stream parsers in pieces no longer than this.
#define TBX_D_PVM_DP_HZDH_MEDIA_SLICE (256 * 1024)
// A "ZLAV" frame declaring this or more is junk.
#define TBX_D_PVM_DP_HZDH_ZLAV_MAX_FRAME 0x9FFFFF
// A packet (head and extension) declaring this or more is refused: key frames of
// high-resolution devices come in packets well above 2 MiB.
#define TBX_D_PVM_DP_HZDH_MAX_PACKET_LEN 0x1400000

// Commands (byte 0 of the 32-byte packet head _TBX_S_PVM_DP_HZDH_PRO_HEAD, read and written field
// by field).
#define TBX_D_PVM_DP_HZDH_CMD_LOGIN_REQU 0xA0
#define TBX_D_PVM_DP_HZDH_CMD_LOGIN_REQU_PLAIN 0xD2
#define TBX_D_PVM_DP_HZDH_CMD_LOGIN_RESP 0xB0
#define TBX_D_PVM_DP_HZDH_CMD_QUERY_WORK_STATE_REQU 0xA1
#define TBX_D_PVM_DP_HZDH_CMD_QUERY_WORK_STATE_RESP 0xB1
#define TBX_D_PVM_DP_HZDH_CMD_SETUP_CONNECT 0xF1
#define TBX_D_PVM_DP_HZDH_CMD_MEDIA_DATA_REQU 0x11
#define TBX_D_PVM_DP_HZDH_CMD_MEDIA_DATA_RESP 0xBC
#define TBX_D_PVM_DP_HZDH_CMD_PTZ_REQU 0x12
#define TBX_D_PVM_DP_HZDH_CMD_TALK_CLAIM 0x1D // also TALK_RSP and talk audio
#define TBX_D_PVM_DP_HZDH_CMD_TALK_REQ 0xC0   // also TALK_CLAIM_RSP

// Logical connection types.
#define TBX_D_PVM_DP_HZDH_LOGIN_CONN_TYPE_ORDER 1
#define TBX_D_PVM_DP_HZDH_LOGIN_CONN_TYPE_MEDIA 3
#define TBX_D_PVM_DP_HZDH_LOGIN_CONN_TYPE_TALK 5

// Device login state.
#define TBX_D_PVM_DP_HZDH_DEV_LOGIN_STATE_IDLE 0
#define TBX_D_PVM_DP_HZDH_DEV_LOGIN_STATE_CONNECTING 1
#define TBX_D_PVM_DP_HZDH_DEV_LOGIN_STATE_WAIT_LOGIN_RESP 2
#define TBX_D_PVM_DP_HZDH_DEV_LOGIN_STATE_LOGIN_OK 3

// Play flow state.
#define TBX_D_PVM_DP_HZDH_PLAY_FLOW_STATE_IDLE 0
#define TBX_D_PVM_DP_HZDH_PLAY_FLOW_STATE_MEDIA_CONNECTING 1
#define TBX_D_PVM_DP_HZDH_PLAY_FLOW_STATE_WAIT_SETUP 2
#define TBX_D_PVM_DP_HZDH_PLAY_FLOW_STATE_PLAYING 4
#define TBX_D_PVM_DP_HZDH_PLAY_FLOW_STATE_TIMESECT_QUERY 5 // the time section's files are asked for

// Talk flow state.
#define TBX_D_PVM_DP_HZDH_TALK_FLOW_STATE_IDLE 0
#define TBX_D_PVM_DP_HZDH_TALK_FLOW_STATE_CONNECTING 1
#define TBX_D_PVM_DP_HZDH_TALK_FLOW_STATE_CLAIMED 2
#define TBX_D_PVM_DP_HZDH_TALK_FLOW_STATE_REQUESTED 3
#define TBX_D_PVM_DP_HZDH_TALK_FLOW_STATE_TALKING 4

// Login retries: a refusal that is not about the credentials waits 2 s, doubling up to 60 s,
// and the device stops trying after 10 such refusals in a row.
#define TBX_D_PVM_DP_HZDH_LOGIN_RETRY_MS 2000
#define TBX_D_PVM_DP_HZDH_LOGIN_RETRY_MAX_MS 60000
#define TBX_D_PVM_DP_HZDH_LOGIN_MAX_TRIES 10
#define TBX_D_PVM_DP_HZDH_LOGIN_TIMEOUT_MS 120000
#define TBX_D_PVM_DP_HZDH_PLAY_TIMEOUT_MS 60000
#define TBX_D_PVM_DP_HZDH_HEARTBEAT_MS 5000
// Playback: frames buffered per camera and pacing ticks waiting, at most.
#define TBX_D_PVM_DP_HZDH_BACKPLAY_LIST_SIZE 10000
// After a seek, frames more than this many seconds past the target are still old ones.
#define TBX_D_PVM_DP_HZDH_SEEK_WINDOW_S 60

typedef _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA _TBX_S_PVM_DP_HZDH_LOGIC_TCP_CONN_DATA;

// One file of a time section: the file and the part of it inside the section.
struct _TBX_S_PVM_DP_HZDH_TP_FILE {
    _TBX_S_PVM_DP_HZDH_REC_FILE tFile;
    _TBX_S_PVM_DP_HZDH_PLAY_RANGE tRange;
};

struct _TBX_S_PVM_DP_HZDH_DEV_DATA : _TBX_S_PVM_DP_DEV_DATA {
    uint32_t dwLoginId = 0;  // from the login answer, sent in every SETUP_CONNECT
    int32_t iLoginTries = 0; // refusals in a row that allow another try
    int64_t llRetryDelayMs = TBX_D_PVM_DP_HZDH_LOGIN_RETRY_MS;
    int32_t iLoginStopped = 0; // the timer starts no new login
    // Record query: the running one (a copy of its order; empty = none) and those waiting.
    std::vector<unsigned char> tRecQuery;
    int32_t iRecQueryRunning = 0;
    int64_t llRecQueryTime = 0;
    uint32_t dwRecQueryCameraConnId = 0; // 0 for ORDER_NSP_QUERY_FILE
    int32_t iRecQueryMode = TBX_D_PVM_DP_HZDH_REC_MODE_QUERY_RECFILE;
    _TBX_S_TD_DATE_TIME tRecStart = {};
    _TBX_S_TD_DATE_TIME tRecEnd = {};
    int64_t llRecStart = 0;
    int64_t llRecEnd = 0;
    uint8_t byRecChannel = 0; // 1-based, 255 = all
    uint8_t byRecFileType = 0;
    _TBX_S_TD_DATE_TIME tRecNextStart = {};
    std::vector<unsigned char> tRecResult;
    int32_t iRecResultNum = 0;
    std::deque<std::vector<unsigned char>> tRecWaiting;
};

struct _TBX_S_PVM_DP_HZDH_CAMERA_DATA : _TBX_S_PVM_DP_CAMERA_DATA {
    ~_TBX_S_PVM_DP_HZDH_CAMERA_DATA() override;
    int32_t iPlayFlowState = TBX_D_PVM_DP_HZDH_PLAY_FLOW_STATE_IDLE;
    int64_t llPlayStateTime = 0;
    int32_t iPlayback = 0;
    _TBX_S_PVM_DP_HZDH_SP_MEDIAPARSE_DATA* pStreamAdapter = nullptr; // vendor 2020
    _TBX_S_PVM_DP_BUF tZlavBuf = {};                                 // vendor 2190
    // Talk: its own kept order, so that a live view order waiting meanwhile keeps its own.
    uint32_t dwTalkConnId = 0;
    int32_t iTalkFlowState = TBX_D_PVM_DP_HZDH_TALK_FLOW_STATE_IDLE;
    int64_t llTalkStateTime = 0;
    _TBX_S_PVM_DP_BUF tTalkOrder = {};
    // PTZ memory: the last start command (command, parameters 1-3).
    int32_t bIfSendPtzOrder = 0;
    uint8_t byLastPtz[4] = {};
    // Playback of a recorded file: the file, the played range and its pacing. The pacing
    // timer's service puts ticks into hTickQueue; the queue and the frame list are read and
    // written on the bus thread only.
    _TBX_S_PVM_DP_HZDH_REC_FILE tPlayFile = {};
    // Time-section playback: its files in order, the next one to request, a pending jump.
    int32_t iMultiFile = 0;
    std::vector<_TBX_S_PVM_DP_HZDH_TP_FILE> tTpFiles;
    int32_t iTpNextPlayFileIndex = 0;
    int32_t iJumpPending = 0;
    int64_t llJumpStart = 0;
    int64_t llPlayStart = 0;
    int64_t llPlayEnd = 0;
    uint32_t dwPlaySpan = 0;
    uint32_t dwPlayAmountKb = 0;
    int32_t iFrameRate = 0;   // learned from key frames
    int32_t iDevPaused = 0;   // the device was paused: too many frames buffered
    int32_t iUserPaused = 0;  // ORDER_CTRL_PLAY_RECFILE pause
    int32_t iPlayEnded = 0;   // the end marker is queued
    int32_t iSeekPending = 0; // frames before the seek target are dropped
    int64_t llSeekTarget = 0;
    int64_t llLastFrameTime = 0;
    _TBX_S_SYS_TIMER_WORK_DATA* pTimerService = nullptr; // the service dwTimerId lives in
    uint32_t dwTimerId = 0;
    int32_t iPacePeriodMs = 0;
    void* hTickQueue = nullptr;
    void* hFrameList = nullptr;
};

class TBX_C_PVM_DP_HZDH_Protocol
    : public TBX_C_PVM_DP_ModuleCoreT<_TBX_S_PVM_DP_HZDH_LOGIC_TCP_CONN_DATA, _TBX_S_PVM_DP_HZDH_DEV_DATA,
                                      _TBX_S_PVM_DP_HZDH_CAMERA_DATA> {
  public:
    explicit TBX_C_PVM_DP_HZDH_Protocol(const _TBX_S_SYS_CLOCK& in_tClock = {});
    ~TBX_C_PVM_DP_HZDH_Protocol() override;

    // The LOGIN_REQU packet for a user and password (vendor 2020: enciphered, else plain):
    // its length, or 0 when out_pBuf (in_iBufLen bytes) cannot hold it.
    static int TBX_F_PVM_HZDH_BuildLoginRequ(int in_iVendorId, const char* in_sUser, const char* in_sPwd,
                                             unsigned char* out_pBuf, int in_iBufLen);
    // The talk audio packet for in_iLen A-law bytes with the given sequence number: its length
    // (76 + in_iLen), or 0 when out_pBuf cannot hold it.
    static int TBX_F_PVM_HZDH_BuildTalkAudio(const unsigned char* in_pAlaw, int in_iLen, uint32_t in_dwSeq,
                                             unsigned char* out_pBuf, int in_iBufLen);

  protected:
    void TBX_F_PVM_DP_DoUnhandledOrder(const _TBX_S_PVM_ORDER_MSG_HEAD& in_tHead, unsigned char* in_pMsg,
                                       int in_iMsgLen) override;
    void TBX_F_PVM_DP_DoOrderData(const _TBX_S_PVM_ORDER_MSG_HEAD& in_tHead, unsigned char* in_pMsg,
                                  int in_iMsgLen) override;
    bool TBX_F_PVM_DP_CameraOwnsConn(const _TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                     const _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                     const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn) override;
    int TBX_F_PVM_DP_OnOrderConnFailed(_TBX_S_PVM_DP_DEV_DATA* in_pDev, int in_iBusResult) override;
    int TBX_F_PVM_DP_DoDevLoginStep(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                    const _TBX_S_PVM_NET_TCP_CONNECT& in_tAnswer) override;
    void TBX_F_PVM_DP_OnCameraConnConnected(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                            _TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                            _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                            const _TBX_S_PVM_NET_TCP_CONNECT& in_tAnswer) override;
    void TBX_F_PVM_DP_OnOrderConnLost(_TBX_S_PVM_DP_DEV_DATA* in_pDev) override;
    void TBX_F_PVM_DP_OnCameraConnLost(int in_iConnType, uint32_t in_dwConnId,
                                       _TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                       _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) override;
    int64_t TBX_F_PVM_DP_GetProPacketTotalLen(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                              const unsigned char* in_pHead, int in_iHeadLen) override;
    void TBX_F_PVM_DP_OnProPacketRefused(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                         _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                         int64_t in_llDeclaredLen) override;
    void TBX_F_PVM_DP_DoSingleProPacket(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                        const unsigned char* in_pPacket, int in_iPacketLen) override;
    void TBX_F_PVM_DP_DoDevTimer(_TBX_S_PVM_DP_DEV_DATA* in_pDev) override;
    void TBX_F_PVM_DP_DoCameraTimer(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                    _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) override;
    void TBX_F_PVM_DP_OnDeleteCamera(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                     _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) override;
    void TBX_F_PVM_DP_UninitModuleData() override;

    // The frame's operations under this module's names (the module core, or this module's
    // step of it, does the work).
    _TBX_S_PVM_DP_HZDH_DEV_DATA* TBX_F_PVM_HZDH_CreateDevData(const char* in_sDevId, const char* in_sHost,
                                                              uint16_t in_usPort, const char* in_sUserName,
                                                              const char* in_sUserPwd) {
        return AsDev(TBX_F_PVM_DP_CreateDevData(in_sDevId, in_sHost, in_usPort, in_sUserName, in_sUserPwd));
    }
    void TBX_F_PVM_HZDH_DeleteDevData(_TBX_S_PVM_DP_HZDH_DEV_DATA* in_pDev) {
        TBX_F_PVM_DP_DeleteDevData(in_pDev);
    }
    void TBX_F_PVM_HZDH_DeleteCameraData(_TBX_S_PVM_DP_HZDH_CAMERA_DATA* in_pCamera) {
        TBX_F_PVM_DP_DeleteCameraData(in_pCamera);
    }
    void TBX_F_PVM_HZDH_LogicConn_DeleteLogicTcpConnData(_TBX_S_PVM_DP_HZDH_LOGIC_TCP_CONN_DATA* in_pConn) {
        TBX_F_PVM_DP_LogicConn_DeleteLogicTcpConnData(in_pConn);
    }
    void TBX_F_PVM_HZDH_SendDevAllCameraConnRespMsg(_TBX_S_PVM_DP_HZDH_DEV_DATA* in_pDev, int in_iResult) {
        TBX_F_PVM_DP_SendDevAllCameraConnRespMsg(in_pDev, in_iResult);
    }
    void TBX_F_PVM_HZDH_DoOrderData_ORDER_CAMERA_CONNECT(unsigned char* in_pMsg, int in_iMsgLen) {
        TBX_F_PVM_DP_DoOrderData_ORDER_CAMERA_CONNECT(in_pMsg, in_iMsgLen);
    }
    void TBX_F_PVM_HZDH_DoOrderData_ORDER_CAMERA_DISCONNECT(unsigned char* in_pMsg, int in_iMsgLen) {
        TBX_F_PVM_DP_DoOrderData_ORDER_CAMERA_DISCONNECT(in_pMsg, in_iMsgLen);
    }
    void TBX_F_PVM_HZDH_DoNetData_NET_TCP_DISCONNECT(unsigned char* in_pMsg, int in_iMsgLen) {
        TBX_F_PVM_DP_DoNetData_NET_TCP_DISCONNECT(in_pMsg, in_iMsgLen);
    }
    void TBX_F_PVM_HZDH_DoRecvProData(_TBX_S_PVM_DP_HZDH_LOGIC_TCP_CONN_DATA* in_pConn, uint32_t in_dwBacklog,
                                      const unsigned char* in_pData, int in_iDataLen) {
        TBX_F_PVM_DP_DoRecvProData(in_pConn, in_dwBacklog, in_pData, in_iDataLen);
    }
    void TBX_F_PVM_HZDH_DoSingleProPacket(_TBX_S_PVM_DP_HZDH_LOGIC_TCP_CONN_DATA* in_pConn,
                                          const unsigned char* in_pPacket, int in_iPacketLen) {
        TBX_F_PVM_DP_DoSingleProPacket(in_pConn, in_pPacket, in_iPacketLen);
    }
    void TBX_F_PVM_HZDH_DoAllDevAndCameraTimer() { TBX_F_PVM_DP_DoAllDevAndCameraTimer(); }
    void TBX_F_PVM_HZDH_DoCameraTimer(_TBX_S_PVM_DP_HZDH_DEV_DATA* in_pDev,
                                      _TBX_S_PVM_DP_HZDH_CAMERA_DATA* in_pCamera) {
        TBX_F_PVM_DP_DoCameraTimer(in_pDev, in_pCamera);
    }
    // The module's own record query for a time section (ORDER_PLAYBACK_BY_TIMESECT's start
    // and end records, bytes 28-51 of in_pMsg, read whole before): 1 when it runs or waits.
    int TBX_F_PVM_HZDH_REC_TP_SendTimeSectPlayQueryFileMsg(_TBX_S_PVM_DP_HZDH_DEV_DATA* in_pDev,
                                                           uint32_t in_dwCameraConnId,
                                                           const unsigned char* in_pMsg);
    // One talk audio packet of in_iLen A-law bytes on the device's order connection.
    int TBX_F_PVM_HZDH_SendTalkMediaDataToDev(const _TBX_S_PVM_DP_HZDH_LOGIC_TCP_CONN_DATA* in_pConn,
                                              const unsigned char* in_pAlaw, int in_iLen);

    // The clock of the pacing timer service: the system's monotonic clock unless a test sets
    // another before the first playback (the module's own clock moves once per bus pass,
    // too coarse for pacing).
    _TBX_S_SYS_CLOCK m_tPaceClock = {};
    _TBX_S_SYS_TIMER_WORK_DATA* m_pTimerServer = nullptr; // created on first use

  private:
    int TBX_F_PVM_HZDH_SendDhProData(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                     const unsigned char* in_pDhProDataBuf, int in_iDhProDataLen);
    int TBX_F_PVM_HZDH_SendHead(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn, uint8_t in_byCmd,
                                std::initializer_list<std::pair<int, uint8_t>> in_tBytes);
    void TBX_F_PVM_HZDH_CloseOrderConn(_TBX_S_PVM_DP_HZDH_DEV_DATA* in_pDev);
    void TBX_F_PVM_HZDH_LoginRefused(_TBX_S_PVM_DP_HZDH_DEV_DATA* in_pDev, int in_iResult, bool in_bFinal);

    void TBX_F_PVM_HZDH_DoOrderData_ORDER_OPEN_REALPLAY(unsigned char* in_pMsg, int in_iMsgLen);
    void TBX_F_PVM_HZDH_DoOrderData_ORDER_CLOSE_REALPLAY(unsigned char* in_pMsg, int in_iMsgLen);
    void TBX_F_PVM_HZDH_DoOrderData_ORDER_PTZ(unsigned char* in_pMsg, int in_iMsgLen);
    void TBX_F_PVM_HZDH_DoOrderData_ORDER_QUERY_CUR_CHSTREAMNO(unsigned char* in_pMsg, int in_iMsgLen);
    void TBX_F_PVM_HZDH_START_TALK(unsigned char* in_pMsg, int in_iMsgLen);
    void TBX_F_PVM_HZDH_STOP_TALK(unsigned char* in_pMsg, int in_iMsgLen);
    void TBX_F_PVM_HZDH_DoOrderData_ORDER_MEDIA_DATA(unsigned char* in_pMsg, int in_iMsgLen);

    // Record queries.
    void TBX_F_PVM_HZDH_DoOrderData_RecQuery(unsigned char* in_pMsg, int in_iMsgLen);
    int TBX_F_PVM_HZDH_REC_DoRecFileQueryRequest(_TBX_S_PVM_DP_HZDH_DEV_DATA* in_pDev,
                                                 const unsigned char* in_pMsg, int in_iMsgLen);
    int TBX_F_PVM_HZDH_REC_StartRecFileQueryFlow(_TBX_S_PVM_DP_HZDH_DEV_DATA* in_pDev);
    int TBX_F_PVM_HZDH_REC_SendQueryRecFileReq(_TBX_S_PVM_DP_HZDH_DEV_DATA* in_pDev);
    void TBX_F_PVM_HZDH_REC_ContinueDoListQueryRequ(_TBX_S_PVM_DP_HZDH_DEV_DATA* in_pDev);
    void TBX_F_PVM_HZDH_REC_ReturnRecFileOpResult(_TBX_S_PVM_DP_HZDH_DEV_DATA* in_pDev, int in_iResult);
    void TBX_F_PVM_HZDH_REC_AnswerRunningQuery(_TBX_S_PVM_DP_HZDH_DEV_DATA* in_pDev, int in_iResult);
    void TBX_F_PVM_HZDH_REC_FinishQuery(_TBX_S_PVM_DP_HZDH_DEV_DATA* in_pDev);
    void TBX_F_PVM_HZDH_REC_ClearQuery(_TBX_S_PVM_DP_HZDH_DEV_DATA* in_pDev);
    void TBX_F_PVM_HZDH_REC_DoQueryTimer(_TBX_S_PVM_DP_HZDH_DEV_DATA* in_pDev);
    void TBX_F_PVM_HZDH_DoDhProData_QUERY_RECFILE_RSP(_TBX_S_PVM_DP_HZDH_DEV_DATA* in_pDev,
                                                      const unsigned char* in_pPacket, int in_iPacketLen);

    // Playback.
    void TBX_F_PVM_HZDH_DoOrderData_ORDER_START_PLAY_RECFILE(unsigned char* in_pMsg, int in_iMsgLen);
    void TBX_F_PVM_HZDH_DoOrderData_ORDER_STOP_PLAY_RECFILE(unsigned char* in_pMsg, int in_iMsgLen);
    void TBX_F_PVM_HZDH_DoOrderData_ORDER_CTRL_PLAY_RECFILE(unsigned char* in_pMsg, int in_iMsgLen);
    void TBX_F_PVM_HZDH_DoOrderData_ORDER_PLAYBACK_BY_TIMESECT(unsigned char* in_pMsg, int in_iMsgLen);
    // The opening of a playback start order: its camera and device, a running flow stopped and
    // the order kept. Null once the order has been answered as in_sOp's (no camera or device:
    // resource not exist; not kept: system error).
    _TBX_S_PVM_DP_HZDH_CAMERA_DATA* TBX_F_PVM_HZDH_OpenPlayOrder(uint32_t in_dwCameraConnId,
                                                                 unsigned char* in_pMsg, int in_iMsgLen,
                                                                 const char* in_sOp,
                                                                 _TBX_S_PVM_DP_HZDH_DEV_DATA** out_ppDev);
    void TBX_F_PVM_HZDH_REC_TP_DoQueryFileOver(uint32_t in_dwCameraConnId,
                                               const std::vector<unsigned char>& in_tRecords, int in_iCount);
    void TBX_F_PVM_HZDH_REC_TP_QueryFailed(uint32_t in_dwCameraConnId);
    void TBX_F_PVM_HZDH_REC_TP_JumpPlay(_TBX_S_PVM_DP_HZDH_CAMERA_DATA* in_pCamera, int32_t in_iSeconds);
    int TBX_F_PVM_HZDH_StartCameraRealplayOrBackplayFlow(_TBX_S_PVM_DP_HZDH_CAMERA_DATA* in_pCamera);
    int TBX_F_PVM_HZDH_SendBackplayReq(_TBX_S_PVM_DP_HZDH_DEV_DATA* in_pDev,
                                       _TBX_S_PVM_DP_HZDH_CAMERA_DATA* in_pCamera);
    void TBX_F_PVM_HZDH_DoDhProData_BACKPLAY_DATA(_TBX_S_PVM_DP_HZDH_DEV_DATA* in_pDev,
                                                  _TBX_S_PVM_DP_HZDH_CAMERA_DATA* in_pCamera,
                                                  const unsigned char* in_pPacket, int in_iPacketLen);
    void TBX_F_PVM_HZDH_REC_DoSingleFilePlayEndEvent(_TBX_S_PVM_DP_HZDH_CAMERA_DATA* in_pCamera);
    void TBX_F_PVM_HZDH_REC_EndBackplay(_TBX_S_PVM_DP_HZDH_CAMERA_DATA* in_pCamera);
    int TBX_F_PVM_HZDH_REC_SendPauseContinueMsg(_TBX_S_PVM_DP_HZDH_DEV_DATA* in_pDev,
                                                const _TBX_S_PVM_DP_HZDH_CAMERA_DATA* in_pCamera,
                                                bool in_bContinue);
    int TBX_F_PVM_HZDH_REC_SendPlaySeekMsg(_TBX_S_PVM_DP_HZDH_DEV_DATA* in_pDev,
                                           const _TBX_S_PVM_DP_HZDH_CAMERA_DATA* in_pCamera,
                                           int64_t in_llSeconds);
    int TBX_F_PVM_HZDH_BackplayTimer_StartTimer(_TBX_S_PVM_DP_HZDH_CAMERA_DATA* in_pCamera);
    void TBX_F_PVM_HZDH_BackplayTimer_StopTimer(_TBX_S_PVM_DP_HZDH_CAMERA_DATA* in_pCamera);
    void TBX_F_PVM_HZDH_BackplayTimer_DoCameraBackTimer(_TBX_S_PVM_DP_HZDH_DEV_DATA* in_pDev,
                                                        _TBX_S_PVM_DP_HZDH_CAMERA_DATA* in_pCamera);
    void TBX_F_PVM_HZDH_AfterBackplayChunk(_TBX_S_PVM_DP_HZDH_DEV_DATA* in_pDev,
                                           _TBX_S_PVM_DP_HZDH_CAMERA_DATA* in_pCamera);

    int TBX_F_PVM_HZDH_SendMediaDataRequ(_TBX_S_PVM_DP_HZDH_DEV_DATA* in_pDev,
                                         const _TBX_S_PVM_DP_HZDH_CAMERA_DATA* in_pCamera, bool in_bStart);
    void TBX_F_PVM_HZDH_StopPlayFlow(_TBX_S_PVM_DP_HZDH_DEV_DATA* in_pDev,
                                     _TBX_S_PVM_DP_HZDH_CAMERA_DATA* in_pCamera);
    void TBX_F_PVM_HZDH_StopTalkFlow(_TBX_S_PVM_DP_HZDH_DEV_DATA* in_pDev,
                                     _TBX_S_PVM_DP_HZDH_CAMERA_DATA* in_pCamera);
    void TBX_F_PVM_HZDH_FailPlay(_TBX_S_PVM_DP_HZDH_DEV_DATA* in_pDev,
                                 _TBX_S_PVM_DP_HZDH_CAMERA_DATA* in_pCamera, int in_iResult);
    void TBX_F_PVM_HZDH_FailTalk(_TBX_S_PVM_DP_HZDH_DEV_DATA* in_pDev,
                                 _TBX_S_PVM_DP_HZDH_CAMERA_DATA* in_pCamera, int in_iResult);

    void TBX_F_PVM_HZDH_DoDhProData_LOGIN_RESP(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                               _TBX_S_PVM_DP_HZDH_DEV_DATA* in_pDev,
                                               tbxbo::Reader in_tPacket);
    void TBX_F_PVM_HZDH_DoDhProData_SETUP_CONNECT(_TBX_S_PVM_DP_HZDH_DEV_DATA* in_pDev,
                                                  _TBX_S_PVM_DP_HZDH_CAMERA_DATA* in_pCamera,
                                                  tbxbo::Reader in_tPacket);
    void TBX_F_PVM_HZDH_DoDhProData_TALK_CLAIM_RSP(_TBX_S_PVM_DP_HZDH_DEV_DATA* in_pDev,
                                                   _TBX_S_PVM_DP_HZDH_CAMERA_DATA* in_pCamera,
                                                   tbxbo::Reader in_tPacket);
    void TBX_F_PVM_HZDH_DoDhProData_TALK_RSP(_TBX_S_PVM_DP_HZDH_CAMERA_DATA* in_pCamera,
                                             const unsigned char* in_pPacket, int in_iPacketLen);
    void TBX_F_PVM_HZDH_DoRecvMediaData(_TBX_S_PVM_DP_HZDH_CAMERA_DATA* in_pCamera,
                                        const unsigned char* in_pData, int in_iLen);
    // A media packet's extension to the camera's parsers in slices. False when it has none
    // (logged as in_sStep's) or the camera's stream connection changed on the way.
    bool TBX_F_PVM_HZDH_FeedMediaExtension(_TBX_S_PVM_DP_HZDH_CAMERA_DATA* in_pCamera,
                                           const unsigned char* in_pPacket, int in_iPacketLen,
                                           const char* in_sStep);
    void TBX_F_PVM_HZDH_FRAME_ParserMediaDataToUp(_TBX_S_PVM_DP_HZDH_CAMERA_DATA* in_pCamera,
                                                  const unsigned char* in_pData, int in_iLen);
    void TBX_F_PVM_HZDH_FRAME_AddFrameToMediaQueue(_TBX_S_PVM_DP_HZDH_CAMERA_DATA* in_pCamera,
                                                   const _TBX_S_MON_MEDIA_FRAME_HEAD& in_tHead,
                                                   const unsigned char* in_pData, int in_iLen);
};

// The module's entries in the registry: one class serves two vendor ids, the second
// named HZZL in log lines.
extern const _TBX_S_PVM_MODULE_DESC TBX_D_PVM_DP_HZDH_MODULE_DESC;
extern const _TBX_S_PVM_MODULE_DESC TBX_D_PVM_DP_HZZL_MODULE_DESC;
