// The ALRS device protocol module: live video (with the device's audio frames) and PTZ. One
// order connection per device carries the login, heartbeats and PTZ commands; one media
// connection per playing camera carries the play request and then the camera's frames, cut
// into numbered packets that open with an "RSFm" frame head.
#pragma once

#include "TBX_PVM_DP_VendorBase.h"

#include <cstdint>

TBX_PVM_DP_DECLARE_FRAME_NAMES(ALRS)

// Command packets (order connection, and the play answer on the media connection): result at
// 2, message type at 4, PTZ code at 6, body length at 8; 16 bytes.
#define TBX_D_PVM_DP_ALRS_HEAD_LEN 16
#define TBX_D_PVM_DP_ALRS_MSG_LOGIN 31
#define TBX_D_PVM_DP_ALRS_MSG_HEARTBEAT 32
#define TBX_D_PVM_DP_ALRS_MSG_REALPLAY 71
#define TBX_D_PVM_DP_ALRS_MSG_PTZ 101
#define TBX_D_PVM_DP_ALRS_LOGIN_BODY_LEN 80
#define TBX_D_PVM_DP_ALRS_LOGIN_TEXT_SIZE 36
// The login id in a login answer, and the answer length that holds it.
#define TBX_D_PVM_DP_ALRS_LOGIN_ID_OFFSET 176
#define TBX_D_PVM_DP_ALRS_LOGIN_ANSWER_MIN 180
// The result a shorter acceptance is answered with: that of a login answer never received.
#define TBX_D_PVM_DP_ALRS_LOGIN_ANSWER_SHORT_RESULT 7
// Media packets: packet count at 2, index at 8, payload length at 10; 12 bytes. The first
// packet of a frame opens its payload with the 40-byte frame head.
#define TBX_D_PVM_DP_ALRS_MEDIA_HEAD_LEN 12
#define TBX_D_PVM_DP_ALRS_FRAME_HEAD_END 52
// The largest frame assembled: a frame may declare 65535 packets of 65535 bytes (4 GiB).
#define TBX_D_PVM_DP_ALRS_MAX_FRAME_LEN (4 * 1024 * 1024)
// PTZ actions.
#define TBX_D_PVM_DP_ALRS_PTZ_ACTION_STOP 1
#define TBX_D_PVM_DP_ALRS_PTZ_ACTION_LENS 2
#define TBX_D_PVM_DP_ALRS_PTZ_ACTION_DIRECTION 4

// The frame-head search after a loss of alignment: a packet of index 0 carrying "RSFm". 1
// found (*out_piDropLen bytes before it go), 0 not found (*out_piDropLen bytes searched in
// vain go; the last 52 stay, they may still begin one).
int TBX_F_PVM_ALRS_FindMediaFrameHead(const unsigned char* in_pData, int in_iLen, int* out_piDropLen);

// A device of the module: the login id from its login answer, sent in every play request.
struct _TBX_S_PVM_DP_ALRS_LOGIN_DEV_DATA : _TBX_S_PVM_DP_DEV_DATA {
    uint32_t dwLoginId = 0;
};

class TBX_C_PVM_DP_ALRS_Protocol : public TBX_C_PVM_DP_VendorBase {
  public:
    explicit TBX_C_PVM_DP_ALRS_Protocol(const _TBX_S_SYS_CLOCK& in_tClock = {});

  protected:
    _TBX_S_PVM_DP_DEV_DATA* TBX_F_PVM_DP_NewDevData() override;

    int TBX_F_PVM_DP_DoDevLoginStep(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                    const _TBX_S_PVM_NET_TCP_CONNECT& in_tAnswer) override;
    int TBX_F_PVM_DP_StartCameraRealplayFlow(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                             _TBX_S_PVM_DP_VENDOR_CAMERA_DATA* in_pCamera) override;
    int TBX_F_PVM_DP_SendRealplayRequest(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                         _TBX_S_PVM_DP_VENDOR_CAMERA_DATA* in_pCamera,
                                         _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pMediaConn) override;
    void TBX_F_PVM_DP_StopCameraRealplayFlow(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                             _TBX_S_PVM_DP_VENDOR_CAMERA_DATA* in_pCamera) override;
    int TBX_F_PVM_DP_SendPtzCommand(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                    _TBX_S_PVM_DP_VENDOR_CAMERA_DATA* in_pCamera,
                                    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pOrderConn, int in_iPtzCmd,
                                    uint32_t in_dwParam1, uint32_t in_dwParam2,
                                    uint32_t in_dwParam3) override;

    int64_t TBX_F_PVM_DP_GetProPacketTotalLen(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                              const unsigned char* in_pHead, int in_iHeadLen) override;
    int TBX_F_PVM_DP_FindProPacketHead(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                       const unsigned char* in_pData, int in_iDataLen,
                                       int* out_piDropLen) override;
    void TBX_F_PVM_DP_OnProPacketRefused(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                         _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                         int64_t in_llDeclaredLen) override;
    void TBX_F_PVM_DP_OnProPacketHeadFound(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                           _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) override;
    void TBX_F_PVM_DP_DoSingleProPacket(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                        const unsigned char* in_pPacket, int in_iPacketLen) override;
    int TBX_F_PVM_DP_SendDevBeartMsg(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                     _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn) override;

  private:
    // One command packet (type, PTZ code, body) on a connection: 1, or 0.
    int SendProData(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn, int in_iMsgType, int in_iPtzCode,
                    const unsigned char* in_pBody, int in_iBodyLen);
    int TBX_F_PVM_ALRS_PRO_SendProData_LoginReq(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                const char* in_sUserName, const char* in_sUserPwd);
    int TBX_F_PVM_ALRS_PRO_SendProData_RealplayReq(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                   uint32_t in_dwLoginId, int in_iChNo, int in_iStreamNo);
    int TBX_F_PVM_ALRS_PRO_SendProData_PtzCtrlReq(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn, int in_iChNo,
                                                  int in_iCode, int in_iAction, int in_iStop);
    void TBX_F_PVM_ALRS_DoProData_LoginRsp(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                           const unsigned char* in_pPacket, int in_iPacketLen);
    void TBX_F_PVM_ALRS_DoMediaData(_TBX_S_PVM_DP_VENDOR_CAMERA_DATA* in_pCamera,
                                    const unsigned char* in_pPacket, int in_iPacketLen);
    void TBX_F_PVM_ALRS_DoSingleMediaPacket(_TBX_S_PVM_DP_VENDOR_CAMERA_DATA* in_pCamera,
                                            const unsigned char* in_pPacket, int in_iPacketLen);
    // Whether the connection is a media connection whose camera plays.
    bool IsPlaying(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn);
    // The frame in assembly goes and the next frame head is searched for.
    void DropFrame(_TBX_S_PVM_DP_VENDOR_CAMERA_DATA* in_pCamera);
};

// The module's entry in the registry.
extern const _TBX_S_PVM_MODULE_DESC TBX_D_PVM_DP_ALRS_MODULE_DESC;
