// The HMCP device protocol module: connect, live view and disconnect. Every camera connect
// has a TCP connection and a login of its own (no device records are shared): the camera is
// its connection, one record of the module core's connection table with its session and its
// receive buffer. Packets are framed in the 40-byte common packet head
// (TBX_MON_COM_PACKET_SetHead.h), cut by the core with this module's head check and limits;
// the function id at 20 and the result at 32 tell them apart. PTZ is acknowledged without
// reaching the device.
#pragma once

#include "TBX_PVM_DP_VendorBase.h"

#include <cstdint>

// Cameras held at once: the core's connection table.
#define TBX_D_PVM_DP_HMCP_MAX_CAMERA_NUM TBX_D_PVM_DP_MAX_LOGIC_TCP_CONN_NUM
#define TBX_D_PVM_DP_HMCP_FUNC_LOGIN 0x60001u
#define TBX_D_PVM_DP_HMCP_FUNC_OPEN_REALPLAY 0x60003u
#define TBX_D_PVM_DP_HMCP_FUNC_CLOSE_REALPLAY 0x60004u
#define TBX_D_PVM_DP_HMCP_FUNC_MEDIA_DATA 0x60102u
#define TBX_D_PVM_DP_HMCP_LOGIN_BODY_LEN 72
#define TBX_D_PVM_DP_HMCP_OPEN_BODY_LEN 24
#define TBX_D_PVM_DP_HMCP_CLOSE_BODY_LEN 4
// The session value in a login answer; the frame head and the media bytes of a media packet.
#define TBX_D_PVM_DP_HMCP_SESSION_OFFSET 104
#define TBX_D_PVM_DP_HMCP_FRAME_HEAD_OFFSET 44
#define TBX_D_PVM_DP_HMCP_MEDIA_OFFSET 108
// A packet declaring more than this is no packet: the buffer goes.
#define TBX_D_PVM_DP_HMCP_MAX_PACKET_LEN 0x13FFFFF
// The head is read once more than its 16-byte prefix is in.
#define TBX_D_PVM_DP_HMCP_HEAD_READ_LEN 17
// Bytes of a bad head written to the log as hexadecimal text.
#define TBX_D_PVM_DP_HMCP_HEX_DUMP_MAX 64
// Seconds a connect, login, open or close may wait for its answer.
#define TBX_D_PVM_DP_HMCP_WAIT_LIMIT_MS 120000

// Camera state (iCameraState).
#define TBX_D_PVM_DP_HMCP_CAMERA_IDLE 0
#define TBX_D_PVM_DP_HMCP_CAMERA_CONNECTING 1
#define TBX_D_PVM_DP_HMCP_CAMERA_LOGIN_SENT 2
#define TBX_D_PVM_DP_HMCP_CAMERA_LOGGED_IN 3
#define TBX_D_PVM_DP_HMCP_CAMERA_DISCONNECTING 4
#define TBX_D_PVM_DP_HMCP_CAMERA_LOST 5
// Realplay state (iRealplayState).
#define TBX_D_PVM_DP_HMCP_REALPLAY_IDLE 0
#define TBX_D_PVM_DP_HMCP_REALPLAY_OPEN_SENT 1
#define TBX_D_PVM_DP_HMCP_REALPLAY_PLAYING 2
#define TBX_D_PVM_DP_HMCP_REALPLAY_CLOSE_SENT 3

// A camera with its own connection and login: the core's connection record (ids, receive
// buffer tRecv) and camera record (camera connection id, channel, stream and the kept order,
// answered once) in one.
struct _TBX_S_PVM_DP_HMCP_CAMERA_DATA : _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA, _TBX_S_PVM_DP_CAMERA_DATA {
    ~_TBX_S_PVM_DP_HMCP_CAMERA_DATA() override; // wipes the password
    char sDevId[TBX_D_PVM_DP_DEV_ID_SIZE] = {};
    char sHost[TBX_D_PVM_DP_HOST_SIZE] = {};
    uint16_t usPort = 0;
    char sUserName[TBX_D_PVM_DP_USER_NAME_SIZE] = {};
    char sUserPwd[TBX_D_PVM_DP_USER_PWD_SIZE] = {}; // never logged
    int32_t iCameraState = TBX_D_PVM_DP_HMCP_CAMERA_IDLE;
    int32_t iRealplayState = TBX_D_PVM_DP_HMCP_REALPLAY_IDLE;
    int64_t llHmcpStateTime = 0; // ms of the last state change
    uint32_t dwSession = 0;
};

class TBX_C_PVM_DP_HMCP_Protocol
    : public TBX_C_PVM_DP_ModuleCoreT<_TBX_S_PVM_DP_HMCP_CAMERA_DATA, _TBX_S_PVM_DP_DEV_DATA,
                                      _TBX_S_PVM_DP_CAMERA_DATA> {
  public:
    explicit TBX_C_PVM_DP_HMCP_Protocol(const _TBX_S_SYS_CLOCK& in_tClock = {});
    ~TBX_C_PVM_DP_HMCP_Protocol() override;

    // Camera records held, and a view of one by its slot (for tests and diagnostics).
    int TBX_F_PVM_HMCP_GetCameraNum() const;
    const _TBX_S_PVM_DP_HMCP_CAMERA_DATA* TBX_F_PVM_HMCP_GetCamera(int in_iSlot) const;

  protected:
    int TBX_F_PVM_DP_InitModuleData() override;
    void TBX_F_PVM_DP_DoOrderData(const _TBX_S_PVM_ORDER_MSG_HEAD& in_tHead, unsigned char* in_pMsg,
                                  int in_iMsgLen) override;
    void TBX_F_PVM_DP_DoNetData_NET_TCP_CONNECT(unsigned char* in_pMsg, int in_iMsgLen) override;
    void TBX_F_PVM_DP_DoNetData_NET_TCP_DISCONNECT(unsigned char* in_pMsg, int in_iMsgLen) override;
    void TBX_F_PVM_DP_DoNetData_NET_SEND_DATA(unsigned char* in_pMsg, int in_iMsgLen) override;
    // The bus's re-routing notices change nothing here.
    void TBX_F_PVM_DP_DoNetData_NET_REDIRECT_DATA(unsigned char*, int) override {}
    // A camera's bytes go to the core's cutter (NET_SEND_DATA has found the camera).
    bool TBX_F_PVM_DP_AcceptRecvData(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                     const _TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                     const _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) override;
    int64_t TBX_F_PVM_DP_GetProPacketTotalLen(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                              const unsigned char* in_pHead, int in_iHeadLen) override;
    void TBX_F_PVM_DP_OnProPacketRefused(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                         _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                         int64_t in_llDeclaredLen) override;
    void TBX_F_PVM_DP_DoSingleProPacket(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                        const unsigned char* in_pPacket, int in_iPacketLen) override;
    // The camera timer, at most once per second of the clock.
    void TBX_F_PVM_DP_DoModuleTimer() override;

  private:
    void DoOrder_CAMERA_CONNECT(unsigned char* in_pMsg, int in_iMsgLen);
    void DoOrder_CAMERA_DISCONNECT(const _TBX_S_PVM_ORDER_MSG_HEAD& in_tHead, unsigned char* in_pMsg,
                                   int in_iMsgLen);
    void DoOrder_OPEN_REALPLAY(const _TBX_S_PVM_ORDER_MSG_HEAD& in_tHead, unsigned char* in_pMsg,
                               int in_iMsgLen);
    void DoOrder_CLOSE_REALPLAY(const _TBX_S_PVM_ORDER_MSG_HEAD& in_tHead, unsigned char* in_pMsg,
                                int in_iMsgLen);
    void DoProPacket(_TBX_S_PVM_DP_HMCP_CAMERA_DATA* in_pCamera, const unsigned char* in_pPacket,
                     int in_iLen);
    // The camera's connection ends from this side: NET_TCP_DISCONNECT, state 5, reason-1 notice.
    void DropCameraConn(_TBX_S_PVM_DP_HMCP_CAMERA_DATA* in_pCamera);
    // The camera's connection is gone (either side): state 5; a connect still waiting for
    // its login is answered 2, a connected camera gets the reason-1 notice.
    void OnCameraConnLost(_TBX_S_PVM_DP_HMCP_CAMERA_DATA* in_pCamera);
    void SetCameraState(_TBX_S_PVM_DP_HMCP_CAMERA_DATA* in_pCamera, int in_iState);
    void SetRealplayState(_TBX_S_PVM_DP_HMCP_CAMERA_DATA* in_pCamera, int in_iState);
    // The deferred answer from the camera's kept order (the module core's).
    int TBX_F_PVM_SendRespMsgToUpApp(_TBX_S_PVM_DP_HMCP_CAMERA_DATA* in_pCamera, int in_iResult) {
        return TBX_F_PVM_DP_SendOrderRespMsg(in_pCamera, in_iResult);
    }
    // One request packet (function id, body) on the camera's connection: 1, or 0.
    int SendProMsg(_TBX_S_PVM_DP_HMCP_CAMERA_DATA* in_pCamera, uint32_t in_dwFunctionId,
                   const unsigned char* in_pBody, int in_iBodyLen, const char* in_sOp);
    int TBX_F_PVM_SendProMsg_HMCP_LOGIN(_TBX_S_PVM_DP_HMCP_CAMERA_DATA* in_pCamera);
    int TBX_F_PVM_SendProMsg_HMCP_OPEN_REALPLAY(_TBX_S_PVM_DP_HMCP_CAMERA_DATA* in_pCamera);
    int TBX_F_PVM_SendProMsg_HMCP_CLOSE_REALPLAY(_TBX_S_PVM_DP_HMCP_CAMERA_DATA* in_pCamera);
    _TBX_S_PVM_DP_HMCP_CAMERA_DATA* QueryCameraByCameraConnId(uint32_t in_dwCameraConnId);
    // Frees the record; nothing goes to the bus.
    void DeleteCamera(_TBX_S_PVM_DP_HMCP_CAMERA_DATA* in_pCamera);
    void DoCameraTimer();

    int64_t m_llLastTimerSecond = 0;
};

// The module's entry in the registry.
extern const _TBX_S_PVM_MODULE_DESC TBX_D_PVM_DP_HMCP_MODULE_DESC;
