// The BJHB device protocol module: a short challenge connection whose byte salts the login
// digest, then the order connection with the login, keep-alives whose flag blocks become alarm
// events, the alarm reception switch of each camera, live view on a media connection per camera
// (its frame rate asked for every 30 s, the transport's backlog held to it), PTZ through the
// device's command table, talk on a connection per camera (A-law packets of the caller's
// samples), and the close of a camera (stop request; logout with the device's last camera).
//
// Built on the further-vendor frame (TBX_PVM_DP_VendorBase.h);  Everything runs on the bus
// thread.
#pragma once

#include "TBX_PVM_DP_BJHB_Packets.h"
#include "TBX_PVM_DP_VendorBase.h"

#include <cstdint>

// Login states beyond the frame's 0-3.
#define TBX_D_PVM_DP_BJHB_DEV_LOGIN_STATE_CONNECTING TBX_D_PVM_DP_DEV_LOGIN_STATE_CONNECTING
#define TBX_D_PVM_DP_BJHB_DEV_LOGIN_STATE_WAIT_LOGIN_RESP TBX_D_PVM_DP_DEV_LOGIN_STATE_WAIT_LOGIN_RESP
#define TBX_D_PVM_DP_BJHB_DEV_LOGIN_STATE_LOGIN_OK TBX_D_PVM_DP_DEV_LOGIN_STATE_LOGIN_OK
#define TBX_D_PVM_DP_BJHB_DEV_LOGIN_STATE_WAIT_CHALLENGE 4
#define TBX_D_PVM_DP_BJHB_DEV_LOGIN_STATE_CHALLENGE_OK 5
// Connection types.
#define TBX_D_PVM_DP_BJHB_LOGIN_CONN_TYPE_ORDER TBX_D_PVM_DP_LOGIN_CONN_TYPE_ORDER
#define TBX_D_PVM_DP_BJHB_LOGIN_CONN_TYPE_MEDIA TBX_D_PVM_DP_LOGIN_CONN_TYPE_MEDIA
#define TBX_D_PVM_DP_BJHB_LOGIN_CONN_TYPE_GETMD5 4
#define TBX_D_PVM_DP_BJHB_LOGIN_CONN_TYPE_TALK 5
// Realplay flow state: the media connection being opened.
#define TBX_D_PVM_DP_BJHB_REALPLAY_FLOW_STATE_MEDIA_CONNECTING                                               \
    TBX_D_PVM_DP_REALPLAY_FLOW_STATE_MEDIA_CONNECTING
// The challenge connection is closed this long after its request went out.
#define TBX_D_PVM_DP_BJHB_CHALLENGE_CONN_LIMIT_MS 10000
// Each camera asks for its stream information this often (the first time this long after it
// was made); a reply that reports failure gives the frame rate below.
#define TBX_D_PVM_DP_BJHB_STREAM_INFO_PERIOD_MS 30000
#define TBX_D_PVM_DP_BJHB_DEFAULT_FRAME_RATE 10
// Talk states of a camera.
#define TBX_D_PVM_DP_BJHB_TALK_STATE_NONE 0
#define TBX_D_PVM_DP_BJHB_TALK_STATE_CONNECTING 1
#define TBX_D_PVM_DP_BJHB_TALK_STATE_OPEN 2
// The alarm event's size and fields.
#define TBX_D_PVM_DP_BJHB_ALARM_EVENT_LEN 600
#define TBX_D_PVM_DP_BJHB_ALARM_TYPE_OFFSET 60
#define TBX_D_PVM_DP_BJHB_ALARM_TEXT_OFFSET 80

struct _TBX_S_PVM_DP_BJHB_LOGIC_TCP_CONN_DATA : _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA {
    int64_t llChallengeTime = 0; // ms the challenge request went out; 0: none yet
};

struct _TBX_S_PVM_DP_BJHB_DEV_DATA : _TBX_S_PVM_DP_DEV_DATA {
    ~_TBX_S_PVM_DP_BJHB_DEV_DATA() override;
    unsigned char ucChallenge = 0;
    int32_t iChallengeDone = 0; // the next order connection is the login's, not the challenge's
    uint32_t dwSession = 0;
    int64_t llLoginConnDueTime = 0; // ms
    uint32_t dwChallengeConnId = 0;
};

struct _TBX_S_PVM_DP_BJHB_CAMERA_DATA : _TBX_S_PVM_DP_VENDOR_CAMERA_DATA {
    ~_TBX_S_PVM_DP_BJHB_CAMERA_DATA() override;
    int32_t iAlarmOn = 0;
    // Media bytes of the media connection not yet cut into frames, and the frame cut last.
    unsigned char* pStream = nullptr;
    int32_t iStreamCap = 0;
    int32_t iStreamLen = 0;
    unsigned char* pFrameData = nullptr;
    int32_t iFrameDataCap = 0;
    // When the stream information was asked for last (ms; the camera's creation at first).
    int64_t llStreamInfoTime = 0;
    // Talk: its connection, state (0 none, 1 connection asked for, 2 open) and kept order.
    uint32_t dwTalkConnId = 0;
    int32_t iTalkState = 0;
    _TBX_S_PVM_DP_BUF tTalkOrder = {};
};

class TBX_C_PVM_DP_BJHB_Protocol : public TBX_C_PVM_DP_VendorBase {
  public:
    explicit TBX_C_PVM_DP_BJHB_Protocol(const _TBX_S_SYS_CLOCK& in_tClock = {});
    ~TBX_C_PVM_DP_BJHB_Protocol() override;

    // The login digest's salt: the device must share it (default: the packets' default).
    void TBX_F_PVM_DP_BJHB_SetSalt(const unsigned char in_aSalt[TBX_D_PVM_DP_BJHB_SALT_LEN]);

    void TBX_F_PVM_Timer() override;

  protected:
    // The frame's device record under this module's name (the module core makes it).
    _TBX_S_PVM_DP_BJHB_DEV_DATA* TBX_F_PVM_BJHB_CreateDevData(const char* in_sDevId, const char* in_sHost,
                                                              uint16_t in_usPort, const char* in_sUserName,
                                                              const char* in_sUserPwd) {
        return static_cast<_TBX_S_PVM_DP_BJHB_DEV_DATA*>(
            TBX_F_PVM_DP_CreateDevData(in_sDevId, in_sHost, in_usPort, in_sUserName, in_sUserPwd));
    }
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* TBX_F_PVM_DP_NewLogicTcpConnData() override;
    _TBX_S_PVM_DP_DEV_DATA* TBX_F_PVM_DP_NewDevData() override;
    _TBX_S_PVM_DP_CAMERA_DATA* TBX_F_PVM_DP_NewCameraData() override;
    void TBX_F_PVM_DP_DoOrderData(const _TBX_S_PVM_ORDER_MSG_HEAD& in_tHead, unsigned char* in_pMsg,
                                  int in_iMsgLen) override;
    void TBX_F_PVM_DP_DoOrderData_ORDER_CAMERA_CONNECT(unsigned char* in_pMsg, int in_iMsgLen) override;
    void TBX_F_PVM_DP_OnCameraConnectBody(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                          _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                          const _TBX_S_PVM_OB_CAMERA_CONNECT& in_tBody) override;
    _TBX_S_PVM_DP_DEV_DATA*
    TBX_F_PVM_DP_QueryDevDataByLogicTcpConnData(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                _TBX_S_PVM_DP_CAMERA_DATA** out_ppCamera) override;
    void TBX_F_PVM_DP_OnOrderConnConnected(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                           _TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                           const _TBX_S_PVM_NET_TCP_CONNECT& in_tAnswer) override;
    int TBX_F_PVM_DP_DoDevLoginStep(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                    const _TBX_S_PVM_NET_TCP_CONNECT& in_tAnswer) override;
    void TBX_F_PVM_DP_DoNetData_NET_TCP_DISCONNECT(unsigned char* in_pMsg, int in_iMsgLen) override;
    void TBX_F_PVM_DP_OnConnRedirected(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn) override;
    bool TBX_F_PVM_DP_AcceptRecvData(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                     const _TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                     const _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) override;
    void TBX_F_PVM_DP_CutProPackets(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn) override;
    void TBX_F_PVM_DP_DoSingleProPacket(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                        const unsigned char* in_pPacket, int in_iPacketLen) override;
    void TBX_F_PVM_DP_DoDevTimer(_TBX_S_PVM_DP_DEV_DATA* in_pDev) override;
    void TBX_F_PVM_DP_DoCameraTimer(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                    _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) override;
    int TBX_F_PVM_DP_SendDevBeartMsg(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                     _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn) override;
    void TBX_F_PVM_DP_OnDeleteDev(_TBX_S_PVM_DP_DEV_DATA* in_pDev) override;
    void TBX_F_PVM_DP_OnDeleteCamera(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                     _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) override;
    void TBX_F_PVM_DP_DoOrderData_ORDER_OPEN_REALPLAY(unsigned char* in_pMsg, int in_iMsgLen) override;
    int TBX_F_PVM_DP_SendRealplayRequest(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                         _TBX_S_PVM_DP_VENDOR_CAMERA_DATA* in_pCamera,
                                         _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pMediaConn) override;
    void TBX_F_PVM_DP_OnMediaConnConnected(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                           _TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                           _TBX_S_PVM_DP_VENDOR_CAMERA_DATA* in_pCamera,
                                           int in_iResult) override;
    bool TBX_F_PVM_DP_CameraOwnsConn(const _TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                     const _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                     const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn) override;
    void TBX_F_PVM_DP_OnCameraConnConnected(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                            _TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                            _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                            const _TBX_S_PVM_NET_TCP_CONNECT& in_tAnswer) override;
    void TBX_F_PVM_DP_OnCameraConnLost(int in_iConnType, uint32_t in_dwConnId,
                                       _TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                       _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) override;
    void TBX_F_PVM_DP_DoOrderData_ORDER_CLOSE_REALPLAY(unsigned char* in_pMsg, int in_iMsgLen) override;
    int TBX_F_PVM_DP_SendPtzCommand(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                    _TBX_S_PVM_DP_VENDOR_CAMERA_DATA* in_pCamera,
                                    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pOrderConn, int in_iPtzCmd,
                                    uint32_t in_dwParam1, uint32_t in_dwParam2,
                                    uint32_t in_dwParam3) override;

  private:
    void DoChallengeRsp(_TBX_S_PVM_DP_BJHB_DEV_DATA* in_pDev, _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                        const unsigned char* in_pPacket, int in_iPacketLen);
    void DoLoginRsp(_TBX_S_PVM_DP_BJHB_DEV_DATA* in_pDev, _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                    const _TBX_S_PVM_DP_BJHB_PRO_HEAD1& in_tHead);
    void DoKeepAliveRsp(_TBX_S_PVM_DP_BJHB_DEV_DATA* in_pDev, const _TBX_S_PVM_DP_BJHB_PRO_HEAD1& in_tHead,
                        const unsigned char* in_pPacket, int in_iPacketLen);
    void DoMonitorRsp(_TBX_S_PVM_DP_BJHB_DEV_DATA* in_pDev, _TBX_S_PVM_DP_BJHB_CAMERA_DATA* in_pCamera,
                      const _TBX_S_PVM_DP_BJHB_PRO_HEAD1& in_tHead);
    void DoMediaPacket(_TBX_S_PVM_DP_BJHB_CAMERA_DATA* in_pCamera, const unsigned char* in_pPacket,
                       int in_iPacketLen);
    void DoStartTalk(unsigned char* in_pMsg, int in_iMsgLen);
    void DoStopTalk(unsigned char* in_pMsg, int in_iMsgLen);
    void DoTalkAudio(unsigned char* in_pMsg, int in_iMsgLen);
    void DoStreamInfoRsp(_TBX_S_PVM_DP_BJHB_DEV_DATA* in_pDev, const _TBX_S_PVM_DP_BJHB_PRO_HEAD1& in_tHead,
                         const unsigned char* in_pPacket, int in_iPacketLen);
    void SendStreamInfoReq(_TBX_S_PVM_DP_BJHB_DEV_DATA* in_pDev, _TBX_S_PVM_DP_BJHB_CAMERA_DATA* in_pCamera);
    void CountFrame(_TBX_S_PVM_DP_BJHB_CAMERA_DATA* in_pCamera, int in_iFrameType, int in_iLen);
    void DoTalkRsp(_TBX_S_PVM_DP_BJHB_CAMERA_DATA* in_pCamera, _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                   const _TBX_S_PVM_DP_BJHB_PRO_HEAD1& in_tHead);
    void DoAlarmOrder(unsigned char* in_pMsg, int in_iMsgLen, int in_iOn);
    void CloseOldChallengeConns();

    unsigned char m_aSalt[TBX_D_PVM_DP_BJHB_SALT_LEN] = {};
    // The cutter's packet buffer.
    unsigned char* m_pPacket = nullptr;
    int m_iPacketCap = 0;
};

// The module's entry in the registry.
extern const _TBX_S_PVM_MODULE_DESC TBX_D_PVM_DP_BJHB_MODULE_DESC;
