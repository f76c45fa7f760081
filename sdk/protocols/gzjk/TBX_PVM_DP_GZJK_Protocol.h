// The GZJK device protocol module: one TCP connection per device opened with an HTTP request
// text, then a login with a verify step, keep-alives, live view on the same connection (its
// type switches to media while the view runs), PTZ with stepped lens levels, device audio,
// talk in 1024-byte A-law blocks, record names, the Wi-Fi settings and access-point list, and
// the device password change over a connection of its own.
//
// Built on the further-vendor frame (TBX_PVM_DP_VendorBase.h). Everything runs on the bus
// thread.
#pragma once

#include "TBX_PVM_DP_GZJK_Packets.h"
#include "TBX_PVM_DP_VendorBase.h"

#include <cstdint>

// Connection types: the device's order connection, the same connection while live view runs,
// and the password-change connection.
#define TBX_D_PVM_DP_GZJK_LOGIN_CONN_TYPE_ORDER TBX_D_PVM_DP_LOGIN_CONN_TYPE_ORDER
#define TBX_D_PVM_DP_GZJK_LOGIN_CONN_TYPE_MEDIA TBX_D_PVM_DP_LOGIN_CONN_TYPE_MEDIA
#define TBX_D_PVM_DP_GZJK_LOGIN_CONN_TYPE_PWD 4
// Login states (0 and 1: the core's).
#define TBX_D_PVM_DP_GZJK_DEV_LOGIN_STATE_CONNECTING TBX_D_PVM_DP_DEV_LOGIN_STATE_CONNECTING
#define TBX_D_PVM_DP_GZJK_DEV_LOGIN_STATE_PREAMBLE_SENT 2
#define TBX_D_PVM_DP_GZJK_DEV_LOGIN_STATE_WAIT_LOGIN_RESP 3
#define TBX_D_PVM_DP_GZJK_DEV_LOGIN_STATE_WAIT_VERIFY_RESP 4
#define TBX_D_PVM_DP_GZJK_DEV_LOGIN_STATE_LOGIN_OK 5
// Realplay flow states.
#define TBX_D_PVM_DP_GZJK_REALPLAY_FLOW_STATE_IDLE 0
#define TBX_D_PVM_DP_GZJK_REALPLAY_FLOW_STATE_WAIT_PLAY_RESP 3
#define TBX_D_PVM_DP_GZJK_REALPLAY_FLOW_STATE_REALPLAYING 4
// Talk PCM a connection gathers before it is cut into 2048-byte blocks.
#define TBX_D_PVM_DP_GZJK_TALK_BUF_SIZE 51200
// The Wi-Fi settings record of GET_CONFIG / SET_CONFIG type 3 (after the order's 36 bytes) and
// the access-point rows of type 4.
#define TBX_D_PVM_DP_GZJK_CONFIG_TYPE_WIFI 3
#define TBX_D_PVM_DP_GZJK_CONFIG_TYPE_WIFI_AP_LIST 4
#define TBX_D_PVM_DP_GZJK_WIFI_RECORD_LEN 276
#define TBX_D_PVM_DP_GZJK_WIFI_AP_ROW_LEN 104
// Record names one answer gathers at the most (a device that never sends its last part cannot
// grow the answer without end).
#define TBX_D_PVM_DP_GZJK_MAX_REC_NAMES 8192
// Results the device's answers give the kept orders.
#define TBX_D_PVM_DP_GZJK_RESULT_REFUSED 1
#define TBX_D_PVM_DP_GZJK_RESULT_LOGIN_SEND_FAIL 10
#define TBX_D_PVM_DP_GZJK_RESULT_PLAY_REFUSED 11
#define TBX_D_PVM_DP_GZJK_RESULT_NOT_LOGGED_IN 100
#define TBX_D_PVM_DP_GZJK_RESULT_OLD_PWD_WRONG 21
#define TBX_D_PVM_DP_GZJK_RESULT_PWD_REFUSED 22

struct _TBX_S_PVM_DP_GZJK_LOGIC_TCP_CONN_DATA : _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA {
    ~_TBX_S_PVM_DP_GZJK_LOGIC_TCP_CONN_DATA() override; // frees the talk buffer
    // Talk PCM not yet sent (TBX_D_PVM_DP_GZJK_TALK_BUF_SIZE bytes, allocated with the record).
    unsigned char* pTalkRecvDataBuf = nullptr;
    int32_t iTalkRecvDataBufSize = 0;
    int32_t iTalkRecvDataLen = 0;
};

struct _TBX_S_PVM_DP_GZJK_DEV_DATA : _TBX_S_PVM_DP_DEV_DATA {
    int32_t iVideoFormat = 0; // from the login answer: 0 H.264, 1 MJPEG, 2 MPEG-4
    uint32_t dwPwdProTcpConnId = 0;
};

struct _TBX_S_PVM_DP_GZJK_CAMERA_DATA : _TBX_S_PVM_DP_VENDOR_CAMERA_DATA {
    ~_TBX_S_PVM_DP_GZJK_CAMERA_DATA() override;
    int32_t iLastPtzCode = 0;
    // Lens levels (1-22, 0 until known) of camera parameters 1 (iris), 2 (zoom) and 4 (focus).
    int32_t iLensLevel[3] = {};
    _TBX_S_PVM_DP_GZJK_FRAME_ASM tAsm;
    int32_t iAudioOn = 0;
    int32_t iTalkRunning = 0;
    int32_t iAudioGain = 0;
    // Orders waiting for a device answer, one per flow, so that no answer ends another flow's
    // order: the record query, the access-point list, the Wi-Fi setting.
    _TBX_S_PVM_DP_BUF tRecOrder = {};
    _TBX_S_PVM_DP_BUF tApOrder = {};
    _TBX_S_PVM_DP_BUF tWifiOrder = {};
};

class TBX_C_PVM_DP_GZJK_Protocol : public TBX_C_PVM_DP_VendorBase {
  public:
    explicit TBX_C_PVM_DP_GZJK_Protocol(const _TBX_S_SYS_CLOCK& in_tClock = {});
    ~TBX_C_PVM_DP_GZJK_Protocol() override;

    // The lens level of a camera-parameter value, and the value of a level (1-22).
    static int TBX_F_PVM_DP_GZJK_LevelOfValue(int in_iValue);
    static int TBX_F_PVM_DP_GZJK_ValueOfLevel(int in_iLevel);
    // The frame rate of the device's frame-rate code (0 for a code it has none for).
    static int TBX_F_PVM_DP_GZJK_FrameRateOfCode(int in_iCode);

  protected:
    void TBX_F_PVM_DP_UninitModuleData() override;
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* TBX_F_PVM_DP_NewLogicTcpConnData() override;
    _TBX_S_PVM_DP_DEV_DATA* TBX_F_PVM_DP_NewDevData() override;
    _TBX_S_PVM_DP_CAMERA_DATA* TBX_F_PVM_DP_NewCameraData() override;
    void TBX_F_PVM_DP_DoOrderData(const _TBX_S_PVM_ORDER_MSG_HEAD& in_tHead, unsigned char* in_pMsg,
                                  int in_iMsgLen) override;
    _TBX_S_PVM_DP_DEV_DATA*
    TBX_F_PVM_DP_QueryDevDataByLogicTcpConnData(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                _TBX_S_PVM_DP_CAMERA_DATA** out_ppCamera) override;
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
    void TBX_F_PVM_DP_OnConnRedirected(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn) override;
    void TBX_F_PVM_DP_DoRecvProData(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn, uint32_t in_dwBacklog,
                                    const unsigned char* in_pData, int in_iDataLen) override;
    void TBX_F_PVM_DP_CutProPackets(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn) override;
    void TBX_F_PVM_DP_DoSingleProPacket(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                        const unsigned char* in_pPacket, int in_iPacketLen) override {
        TBX_F_PVM_GZJK_DoSingleProPacket(in_pConn, in_pPacket, in_iPacketLen);
    }
    // One packet the cutter found, with the device and camera the connection serves.
    void TBX_F_PVM_GZJK_DoSingleProPacket(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                          const unsigned char* in_pPacket, int in_iPacketLen);
    void TBX_F_PVM_DP_DoDevTimer(_TBX_S_PVM_DP_DEV_DATA* in_pDev) override;
    void TBX_F_PVM_DP_OnDeleteDev(_TBX_S_PVM_DP_DEV_DATA* in_pDev) override;
    void TBX_F_PVM_DP_OnDeleteCamera(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                     _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) override;
    int TBX_F_PVM_DP_StartCameraRealplayFlow(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                             _TBX_S_PVM_DP_VENDOR_CAMERA_DATA* in_pCamera) override;
    void TBX_F_PVM_DP_StopCameraRealplayFlow(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                             _TBX_S_PVM_DP_VENDOR_CAMERA_DATA* in_pCamera) override;
    void TBX_F_PVM_DP_DoOrderData_ORDER_CLOSE_REALPLAY(unsigned char* in_pMsg, int in_iMsgLen) override;
    int TBX_F_PVM_DP_SendPtzCommand(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                    _TBX_S_PVM_DP_VENDOR_CAMERA_DATA* in_pCamera,
                                    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pOrderConn, int in_iPtzCmd,
                                    uint32_t in_dwParam1, uint32_t in_dwParam2,
                                    uint32_t in_dwParam3) override;

  private:
    using Dev = _TBX_S_PVM_DP_GZJK_DEV_DATA;
    using Cam = _TBX_S_PVM_DP_GZJK_CAMERA_DATA;
    using Conn = _TBX_S_PVM_DP_GZJK_LOGIC_TCP_CONN_DATA;

    // Sends the packet a generator made and frees it (wiped first when it holds a secret);
    // 1, or 0 when it could not be made or sent.
    template <class Gen>
    int SendGenerated(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn, Gen&& in_fnGen,
                      bool in_bSecret = false, int in_iDataKind = TBX_D_PVM_NET_DATA_KIND_COMMAND);
    int SendPreamble(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn);
    // The camera's record and order connection for an order that names a camera: the camera
    // (null: answered 1) and the order connection (null: answered 2); in_sOp names the order.
    Cam* OrderCamera(unsigned char* in_pMsg, int in_iMsgLen, const char* in_sOp, Dev** out_ppDev,
                     _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA** out_ppConn);
    // Answers a flow's kept order with in_iResult when it holds one.
    void AnswerFlowOrder(_TBX_S_PVM_DP_BUF* io_pOrder, int in_iResult);

    void DoLoginRsp(Dev* in_pDev, _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                    const unsigned char* in_pPacket, int in_iLen);
    void DoVerifyRsp(Dev* in_pDev, _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                     const unsigned char* in_pPacket, int in_iLen);
    void DoVideoStartRsp(Cam* in_pCamera, _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                         const unsigned char* in_pPacket, int in_iLen);
    void DoAudioStartRsp(Cam* in_pCamera, _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                         const unsigned char* in_pPacket, int in_iLen);
    void DoTalkStartRsp(Dev* in_pDev, Cam* in_pCamera, _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                        const unsigned char* in_pPacket, int in_iLen);
    void DoCameraParamRsp(Dev* in_pDev, Cam* in_pCamera, _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                          const unsigned char* in_pPacket, int in_iLen);
    void DoPwdRsp(Dev* in_pDev, _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn, const unsigned char* in_pPacket,
                  int in_iLen);
    void DoApListRsp(Dev* in_pDev, Cam* in_pCamera, const unsigned char* in_pPacket, int in_iLen);
    void DoWifiSetRsp(Dev* in_pDev, Cam* in_pCamera, const unsigned char* in_pPacket, int in_iLen);
    void DoRecordPart(Dev* in_pDev, Cam* in_pCamera, const unsigned char* in_pPacket, int in_iLen);
    void DoVideoPiece(Dev* in_pDev, Cam* in_pCamera, const unsigned char* in_pPacket, int in_iLen);
    void DoAudioPacket(Cam* in_pCamera, const unsigned char* in_pPacket, int in_iLen);

    void DoStartTalk(unsigned char* in_pMsg, int in_iMsgLen);
    void DoStopTalk(unsigned char* in_pMsg, int in_iMsgLen);
    void DoTalkData(unsigned char* in_pMsg, int in_iMsgLen);
    void DoCtrlMediaStream(unsigned char* in_pMsg, int in_iMsgLen);
    void DoQueryRecFile(unsigned char* in_pMsg, int in_iMsgLen);
    void DoGetConfig(unsigned char* in_pMsg, int in_iMsgLen);
    void DoSetConfig(unsigned char* in_pMsg, int in_iMsgLen);
    void DoModifyDevPwd(unsigned char* in_pMsg, int in_iMsgLen);
    // The password step once the password connection stands (timer, login state 2).
    void DoCameraBufData_MODIFY_DEV_PWD(Dev* in_pDev);
    int StartPwdLoginFlow(Dev* in_pDev);

    // The cutter's packet buffer, shared by every connection within one receive call.
    unsigned char* m_pPacket = nullptr;
    int m_iPacketCap = 0;
};

// The module's entry in the registry.
extern const _TBX_S_PVM_MODULE_DESC TBX_D_PVM_DP_GZJK_MODULE_DESC;
