// The SZQH device protocol module: one TCP connection per device carries the device's "head"
// block, the login, keep-alives, live view with its media records, PTZ, talk, record search
// and paced playback, and the configuration exchange that switches alarm reports and changes
// the password. Every camera connect has a device record and a login of its own; the
// device's only camera sits in slot 0 and every packet of the connection acts on it.
//
// Built on the further-vendor frame (TBX_PVM_DP_VendorBase.h). Everything runs on the bus
// thread except the module's timer service, whose threads only put ticks into the cameras'
// tick queues (thread-safe bounded queues).
#pragma once

#include "TBX_PVM_CODEC_Adpcm.h"
#include "TBX_PVM_DP_SZQH_Packets.h"
#include "TBX_PVM_DP_VendorBase.h"
#include "TBX_SYS_TimerServer.h"

#include <cstdint>
#include <vector>

// The frame's names under this module's code; its device and camera records
// (_TBX_S_PVM_DP_SZQH_DEV_DATA, _TBX_S_PVM_DP_SZQH_CAMERA_DATA) are its own, below.
typedef _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA _TBX_S_PVM_DP_SZQH_LOGIC_TCP_CONN_DATA;
constexpr int TBX_D_PVM_DP_SZQH_LOGIN_CONN_TYPE_ORDER = TBX_D_PVM_DP_LOGIN_CONN_TYPE_ORDER;
constexpr int TBX_D_PVM_DP_SZQH_DEV_LOGIN_STATE_CONNECTING = TBX_D_PVM_DP_DEV_LOGIN_STATE_CONNECTING;
constexpr int TBX_D_PVM_DP_SZQH_DEV_LOGIN_STATE_WAIT_LOGIN_RESP =
    TBX_D_PVM_DP_DEV_LOGIN_STATE_WAIT_LOGIN_RESP;

// Camera play state (iRealplayFlowState).
#define TBX_D_PVM_DP_SZQH_PLAY_STATE_IDLE 0
#define TBX_D_PVM_DP_SZQH_PLAY_STATE_LIVE_REQUESTED 3
#define TBX_D_PVM_DP_SZQH_PLAY_STATE_LIVE 4
#define TBX_D_PVM_DP_SZQH_PLAY_STATE_BACK_STOPPED 5
#define TBX_D_PVM_DP_SZQH_PLAY_STATE_BACK_RUNNING 6
#define TBX_D_PVM_DP_SZQH_PLAY_STATE_BACK_PAUSED 7
#define TBX_D_PVM_DP_SZQH_PLAY_STATE_HALTED 8

// Playback: frames wait in the camera's frame queue, one entry per frame (its 60-byte head
// and then its data, so the two never part); the device is asked for more at 9 frames or
// fewer, at most once a second. The timer service puts ticks into the tick queue.
#define TBX_D_PVM_DP_SZQH_FRAME_QUEUE_SIZE 5000
#define TBX_D_PVM_DP_SZQH_FRAME_LOW_MARK 9
#define TBX_D_PVM_DP_SZQH_TICK_QUEUE_SIZE 10000
// A search the device never answers is answered 4 after this.
#define TBX_D_PVM_DP_SZQH_SEARCH_LIMIT_MS 30000
// A configuration read the device never answers is answered 4 after this.
#define TBX_D_PVM_DP_SZQH_CFG_LIMIT_MS 5000
// Configuration exchange state.
#define TBX_D_PVM_DP_SZQH_CFG_STATE_ENTER 0
#define TBX_D_PVM_DP_SZQH_CFG_STATE_READ 1
#define TBX_D_PVM_DP_SZQH_CFG_STATE_WRITTEN 2
// The password order's first body bytes kept for the exchange; the new password at 68.
#define TBX_D_PVM_DP_SZQH_PWD_BLOCK_LEN 100
#define TBX_D_PVM_DP_SZQH_PWD_BLOCK_NEW_PWD 68
// Talk blocks: ADPCM (device types 104-113, 300) and A-law.
#define TBX_D_PVM_DP_SZQH_TALK_ADPCM_PCM 640
#define TBX_D_PVM_DP_SZQH_TALK_ADPCM_SEND 840
#define TBX_D_PVM_DP_SZQH_TALK_ALAW_PCM 320
#define TBX_D_PVM_DP_SZQH_TALK_ALAW_SEND 1024

// A device: its type from the "head" block and its reassembly of "PACK" pieces.
struct _TBX_S_PVM_DP_SZQH_DEV_DATA : _TBX_S_PVM_DP_DEV_DATA {
    int32_t iDevType = 0;
    _TBX_S_PVM_DP_SZQH_PACK_STATE tPack;
};

// A camera: its stream buffer, the device's audio format, the last key frame and the group
// statistics of its stream.
struct _TBX_S_PVM_DP_SZQH_CAMERA_DATA : _TBX_S_PVM_DP_VENDOR_CAMERA_DATA {
    ~_TBX_S_PVM_DP_SZQH_CAMERA_DATA() override;
    std::vector<unsigned char> vStream;
    _TBX_S_PVM_DP_SZQH_MEDIA_STATE tMedia;
    unsigned char* pFrameData = nullptr;
    int32_t iFrameDataCap = 0;
    // Last key frame.
    int32_t iKeyCodec = 0;
    int32_t iKeyWidth = 0;
    int32_t iKeyHeight = 0;
    int32_t iKeyModuleWord = 0;
    int32_t iKeyFrameRate = 0;
    // Stream statistics.
    int32_t iFrameRate = 0;
    int32_t iGroupFrames = 0;
    int32_t iGroupAvgFrameSize = 0;
    int32_t iCurFrames = 0;
    int32_t iCurBytes = 0;

    // Record search: its own kept order and when it was sent.
    _TBX_S_PVM_DP_BUF tSearchOrder = {};
    int64_t llSearchTime = 0;
    // Playback: the file, its window (device time values), the position of the last frame,
    // the frame queue and the pacing.
    char sPlayFile[128] = {};
    int64_t llPlayStartTime = 0;
    uint32_t dwWinStart = 0;
    uint32_t dwWinEnd = 0;
    uint32_t dwCurPos = 0;
    uint32_t dwLastFramePos = 0;
    void* hFrameQueue = nullptr;
    _TBX_S_SYS_TIMER_WORK_DATA* pTimerService = nullptr; // the service dwTimerId lives in
    uint32_t dwTimerId = 0;
    void* hTickQueue = nullptr;
    int32_t iPacePeriodMs = 0;
    int64_t llLastFrameReqSec = 0;
    unsigned char* pTakeBuf = nullptr; // a frame taken from the queue
    int32_t iTakeBufCap = 0;

    // Talk: its own kept order, coded audio not yet sent, PCM not yet coded, the ADPCM state.
    _TBX_S_PVM_DP_BUF tTalkOrder = {};
    int32_t iTalkOn = 0;
    std::vector<unsigned char> vTalkOut;
    std::vector<unsigned char> vPcm;
    adpcm_state_t tAdpcm = {};

    // Alarms and the configuration exchange: its own kept order, the order it serves, the
    // password block (wiped once used), the blocks read while starting alarm reception.
    int32_t iAlarmOn = 0;
    _TBX_S_PVM_DP_BUF tCfgOrder = {};
    int32_t iCfgOrderCode = 0;
    unsigned char aNewPwd[TBX_D_PVM_DP_SZQH_PWD_BLOCK_LEN] = {};
    int32_t iCfgState = TBX_D_PVM_DP_SZQH_CFG_STATE_ENTER;
    std::vector<unsigned char> vCfgBlocks;
    int32_t iCfgDone = 0;
    int64_t llCfgTime = 0;
};

// The pacing period of a frame rate: 1000 / (rate + 8) ms; 100 ms for no rate, 20 ms from 100.
int TBX_F_PVM_SZQH_PacePeriodMs(int in_iFrameRate);
// The device's record type of a search's file type (1 -> 2, 2 -> 4, 4 -> 1, 8 -> 8, else -1)
// and the file type of a found record's device type (1 -> 4, 2 -> 1, 4 and 8 -> 8, else 255).
int TBX_F_PVM_SZQH_DevRecType(uint32_t in_dwFileType);
uint32_t TBX_F_PVM_SZQH_FileTypeOfDevType(int in_iDevType);
// The record file name of a search entry, "start-end-chN", read back: 1 when it is exactly
// that, with three numbers.
int TBX_F_PVM_SZQH_ReadPlayFileName(const char* in_sName, int32_t* out_piStart, int32_t* out_piEnd,
                                    int32_t* out_piChannel);

// The shared PTZ command (0-255) as the device's command; commands without an entry, and
// those outside 0-255, are the device's stop (0).
int TBX_F_PVM_SZQH_PtzDevCmd(int in_iPtzCmd);
// The module's PTZ speed from the order's speed: speed / 15 * 8, truncated, kept in 1-8.
int TBX_F_PVM_SZQH_PtzSpeed(uint32_t in_dwSpeed);

class TBX_C_PVM_DP_SZQH_Protocol : public TBX_C_PVM_DP_VendorBase {
  public:
    explicit TBX_C_PVM_DP_SZQH_Protocol(const _TBX_S_SYS_CLOCK& in_tClock = {});
    ~TBX_C_PVM_DP_SZQH_Protocol() override;

    // The clock of the pacing timer service, read when the module is initialised: the
    // system's monotonic clock unless a test sets another (the module's own clock moves once
    // per bus pass, too coarse for pacing).
    _TBX_S_SYS_CLOCK m_tPaceClock = {};
    // The timer service; running from initialisation to uninitialisation.
    _TBX_S_SYS_TIMER_WORK_DATA* m_pTimerServer = nullptr;

  protected:
    // The frame's device record under this module's name (the module core makes it).
    _TBX_S_PVM_DP_SZQH_DEV_DATA* TBX_F_PVM_SZQH_CreateDevData(const char* in_sDevId, const char* in_sHost,
                                                              uint16_t in_usPort, const char* in_sUserName,
                                                              const char* in_sUserPwd) {
        return static_cast<_TBX_S_PVM_DP_SZQH_DEV_DATA*>(
            TBX_F_PVM_DP_CreateDevData(in_sDevId, in_sHost, in_usPort, in_sUserName, in_sUserPwd));
    }
    int TBX_F_PVM_DP_InitModuleData() override;
    void TBX_F_PVM_DP_UninitModuleData() override;
    void TBX_F_PVM_DP_DoOrderData(const _TBX_S_PVM_ORDER_MSG_HEAD& in_tHead, unsigned char* in_pMsg,
                                  int in_iMsgLen) override;
    void TBX_F_PVM_DP_DoCameraTimer(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                    _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) override;
    void TBX_F_PVM_DP_OnDeleteCamera(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                     _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) override;
    _TBX_S_PVM_DP_DEV_DATA* TBX_F_PVM_DP_NewDevData() override;
    _TBX_S_PVM_DP_CAMERA_DATA* TBX_F_PVM_DP_NewCameraData() override;
    // An order code outside the module's table: logged, not answered.
    void TBX_F_PVM_DP_DoUnhandledOrder(const _TBX_S_PVM_ORDER_MSG_HEAD& in_tHead, unsigned char* in_pMsg,
                                       int in_iMsgLen) override;

    int TBX_F_PVM_DP_DoDevLoginStep(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                    const _TBX_S_PVM_NET_TCP_CONNECT& in_tAnswer) override;
    int TBX_F_PVM_DP_StartCameraRealplayFlow(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                             _TBX_S_PVM_DP_VENDOR_CAMERA_DATA* in_pCamera) override;
    void TBX_F_PVM_DP_DoOrderData_ORDER_CLOSE_REALPLAY(unsigned char* in_pMsg, int in_iMsgLen) override;
    void TBX_F_PVM_DP_DoOrderData_ORDER_PTZ(unsigned char* in_pMsg, int in_iMsgLen) override;

    _TBX_S_PVM_DP_DEV_DATA*
    TBX_F_PVM_DP_QueryDevDataByLogicTcpConnData(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                _TBX_S_PVM_DP_CAMERA_DATA** out_ppCamera) override;
    bool TBX_F_PVM_DP_IsClearCacheConn(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                       const _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) override;
    int64_t TBX_F_PVM_DP_GetProPacketTotalLen(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                              const unsigned char* in_pHead, int in_iHeadLen) override;
    bool TBX_F_PVM_DP_ScansForHead(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn) override;
    int TBX_F_PVM_DP_FindProPacketHead(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                       const unsigned char* in_pData, int in_iDataLen,
                                       int* out_piDropLen) override;
    void TBX_F_PVM_DP_DoSingleProPacket(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                        const unsigned char* in_pPacket, int in_iPacketLen) override;
    void TBX_F_PVM_DP_OnConnRedirected(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn) override;
    int TBX_F_PVM_DP_SendDevBeartMsg(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                     _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn) override;

  private:
    // One request built by in_fGen in the work buffer, sent on the connection: 1, or 0.
    template <typename Gen> int Send(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn, Gen in_fGen) {
        if (in_pConn == nullptr) {
            return 0;
        }
        const int n = in_fGen(m_aWork, static_cast<int>(sizeof m_aWork));
        return n > 0 && TBX_F_PVM_DP_SendProDataToUp(in_pConn, m_aWork, n) == 1 ? 1 : 0;
    }
    void DoPretest(_TBX_S_PVM_DP_SZQH_DEV_DATA* in_pDev, _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                   const unsigned char* in_pPacket, int in_iPacketLen);
    void DoLoginRsp(_TBX_S_PVM_DP_SZQH_DEV_DATA* in_pDev, _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                    uint32_t in_dwCode, const unsigned char* in_pPacket, int in_iPacketLen);
    void DoMediaPacket(_TBX_S_PVM_DP_SZQH_CAMERA_DATA* in_pCamera, const unsigned char* in_pPacket,
                       int in_iPacketLen);
    // 0 when the handling of the packet ends (a frame could not be queued).
    int DeliverFrame(_TBX_S_PVM_DP_SZQH_CAMERA_DATA* in_pCamera, _TBX_S_MON_MEDIA_FRAME_HEAD* io_pHead,
                     const unsigned char* in_pData, int in_iDataLen);
    // The camera and its device's order connection of an order (answered at once with the
    // given results when either is missing); null when answered.
    _TBX_S_PVM_DP_SZQH_CAMERA_DATA* OrderCamera(unsigned char* in_pMsg, int in_iMsgLen, const char* in_sOp,
                                                int in_iNoCamera, int in_iNoConn,
                                                _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA** out_ppConn);

    // Talk.
    void DoStartTalk(unsigned char* in_pMsg, int in_iMsgLen);
    void DoStopTalk(unsigned char* in_pMsg, int in_iMsgLen);
    void DoTalkAudio(unsigned char* in_pMsg, int in_iMsgLen);
    void DoTalkRsp(_TBX_S_PVM_DP_SZQH_DEV_DATA* in_pDev, _TBX_S_PVM_DP_SZQH_CAMERA_DATA* in_pCamera,
                   uint32_t in_dwCode);

    // Record search and playback.
    void DoQueryRecFile(unsigned char* in_pMsg, int in_iMsgLen);
    void DoSearchRsp(_TBX_S_PVM_DP_SZQH_CAMERA_DATA* in_pCamera, uint32_t in_dwCode,
                     const unsigned char* in_pPacket, int in_iPacketLen);
    void DoStartPlay(unsigned char* in_pMsg, int in_iMsgLen);
    void DoStopPlay(unsigned char* in_pMsg, int in_iMsgLen);
    void DoCtrlPlay(unsigned char* in_pMsg, int in_iMsgLen);
    void DoBackplayTimer(_TBX_S_PVM_DP_DEV_DATA* in_pDev, _TBX_S_PVM_DP_SZQH_CAMERA_DATA* in_pCamera);
    static void DropQueuedFrames(_TBX_S_PVM_DP_SZQH_CAMERA_DATA* in_pCamera);
    static void ReleasePlayback(_TBX_S_PVM_DP_SZQH_CAMERA_DATA* in_pCamera);

    // Configuration exchange and alarms.
    void DoCfgOrder(unsigned char* in_pMsg, int in_iMsgLen, int in_iOrderCode);
    void DoCfgRsp(_TBX_S_PVM_DP_DEV_DATA* in_pDev, _TBX_S_PVM_DP_SZQH_CAMERA_DATA* in_pCamera,
                  uint32_t in_dwCode, const unsigned char* in_pPacket, int in_iPacketLen);
    void DoCfgEnterRsp(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                       _TBX_S_PVM_DP_SZQH_CAMERA_DATA* in_pCamera);
    void DoCfgReadRsp(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn, _TBX_S_PVM_DP_SZQH_CAMERA_DATA* in_pCamera,
                      const unsigned char* in_pPacket, int in_iPacketLen);
    void DoCfgWriteRsp(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                       _TBX_S_PVM_DP_SZQH_CAMERA_DATA* in_pCamera);
    // Writes the first kept block back; 0 when it could not be sent.
    int CfgRestoreStep(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                       _TBX_S_PVM_DP_SZQH_CAMERA_DATA* in_pCamera);
    int SendCfgWrite(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn, std::vector<unsigned char>& io_rPacket);
    void EndCfg(_TBX_S_PVM_DP_SZQH_CAMERA_DATA* in_pCamera, int in_iResult);
    void DoAlarmReport(_TBX_S_PVM_DP_DEV_DATA* in_pDev, uint32_t in_dwCode);

    // The build buffer of every outgoing packet.
    unsigned char m_aWork[4096] = {};
};

// The module's entry in the registry.
extern const _TBX_S_PVM_MODULE_DESC TBX_D_PVM_DP_SZQH_MODULE_DESC;
