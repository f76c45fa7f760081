// The ALRS device protocol module: live video (with the device's audio frames) and PTZ. One
// order connection per device carries the login, heartbeats and PTZ commands; one media
// connection per playing camera carries the play request and then the camera's frames, cut
// into numbered packets that open with an "RSFm" frame head.
#pragma once

#include "TBX_PVM_DP_VendorBase.h"

#include <cstdint>

// The frame's records and states under this module's names, among them
// _TBX_S_PVM_DP_ALRS_LOGIC_TCP_CONN_DATA, _TBX_S_PVM_DP_ALRS_DEV_DATA,
// _TBX_S_PVM_DP_ALRS_CAMERA_DATA, TBX_D_PVM_DP_ALRS_LOGIN_CONN_TYPE_ORDER,
// TBX_D_PVM_DP_ALRS_DEV_LOGIN_STATE_CONNECTING and
// TBX_D_PVM_DP_ALRS_REALPLAY_FLOW_STATE_MEDIA_CONNECTING.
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
    // Set from the accepted login answer (byte 176) and put into every play request; 0 until the
    // login succeeds.
    uint32_t dwLoginId = 0;
};

// Connects the ALRS protocol to the vendor base: the overrides give the base this protocol's
// packet framing, login, play and PTZ steps, and the TBX_F_PVM_ALRS_ names forward to the base's
// operations.
class TBX_C_PVM_DP_ALRS_Protocol : public TBX_C_PVM_DP_VendorBase {
  public:
    // Uses a default clock when none is given; the base always receives this module's fixed
    // profile.
    explicit TBX_C_PVM_DP_ALRS_Protocol(const _TBX_S_SYS_CLOCK& in_tClock = {});

  protected:
    // Allocates the ALRS device record so that dwLoginId has a place on every device.
    _TBX_S_PVM_DP_DEV_DATA* TBX_F_PVM_DP_NewDevData() override;

    // Sends the login on the order connection and moves the device to wait for the answer; returns
    // 0 if the send fails.
    int TBX_F_PVM_DP_DoDevLoginStep(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                    const _TBX_S_PVM_NET_TCP_CONNECT& in_tAnswer) override;
    int TBX_F_PVM_DP_StartCameraRealplayFlow(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                             _TBX_S_PVM_DP_VENDOR_CAMERA_DATA* in_pCamera) override {
        // The ALRS record names are the frame's own records under this module's names, so pointers
        // pass between the two without casts.
        return TBX_F_PVM_ALRS_StartCameraRealplayFlow(in_pDev, in_pCamera);
    }
    // Builds the play request for the media connection, carrying the device's login id.
    int TBX_F_PVM_DP_SendRealplayRequest(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                         _TBX_S_PVM_DP_VENDOR_CAMERA_DATA* in_pCamera,
                                         _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pMediaConn) override;
    // Forwards to the ALRS stop flow, which skips the base stop when the device has no order
    // connection.
    void TBX_F_PVM_DP_StopCameraRealplayFlow(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                             _TBX_S_PVM_DP_VENDOR_CAMERA_DATA* in_pCamera) override {
        TBX_F_PVM_ALRS_StopCameraRealplayFlow(in_pDev, in_pCamera);
    }
    // Maps the command to an ALRS code and action; the three numeric parameters are not used.
    int TBX_F_PVM_DP_SendPtzCommand(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                    _TBX_S_PVM_DP_VENDOR_CAMERA_DATA* in_pCamera,
                                    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pOrderConn, int in_iPtzCmd,
                                    uint32_t in_dwParam1, uint32_t in_dwParam2,
                                    uint32_t in_dwParam3) override;

    // Packet length read per connection type and camera state; -1 refuses the packet.
    int64_t TBX_F_PVM_DP_GetProPacketTotalLen(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                              const unsigned char* in_pHead, int in_iHeadLen) override;
    // Resync search, active only on a media connection whose camera is playing.
    int TBX_F_PVM_DP_FindProPacketHead(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                       const unsigned char* in_pData, int in_iDataLen,
                                       int* out_piDropLen) override;
    // The declared length is not used; only a playing camera is marked for resync.
    void TBX_F_PVM_DP_OnProPacketRefused(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                         _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                         int64_t in_llDeclaredLen) override;
    // Resets the camera's frame assembly and its key-frame gate.
    void TBX_F_PVM_DP_OnProPacketHeadFound(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                           _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) override;
    void TBX_F_PVM_DP_DoSingleProPacket(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                        const unsigned char* in_pPacket, int in_iPacketLen) override {
        // Routes each whole packet by connection type: media packets to frame assembly, order
        // packets by message type.
        TBX_F_PVM_ALRS_DoSingleProPacket(in_pConn, in_pPacket, in_iPacketLen);
    }
    int TBX_F_PVM_DP_SendDevBeartMsg(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                     _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn) override {
        // The heartbeat is a bare command head of the heartbeat type; the device record is not
        // used.
        return TBX_F_PVM_ALRS_SendDevBeartMsg(in_pDev, in_pConn);
    }
    void TBX_F_PVM_DP_DoRecvProData(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn, uint32_t in_dwBacklog,
                                    const unsigned char* in_pData, int in_iDataLen) override {
        // Received bytes go straight to the base's receiver.
        TBX_F_PVM_ALRS_DoRecvProData(in_pConn, in_dwBacklog, in_pData, in_iDataLen);
    }
    void TBX_F_PVM_DP_DoDevTimer(_TBX_S_PVM_DP_DEV_DATA* in_pDev) override {
        // Device and camera timers are the base's own; this module adds nothing to them.
        TBX_F_PVM_ALRS_DoDevTimer(in_pDev);
    }
    void TBX_F_PVM_DP_DoCameraTimer(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                    _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) override {
        TBX_F_PVM_ALRS_DoCameraTimer(in_pDev, in_pCamera);
    }

    // The module's own steps of the frame.
    int TBX_F_PVM_ALRS_StartCameraRealplayFlow(_TBX_S_PVM_DP_ALRS_DEV_DATA* in_pDev,
                                               _TBX_S_PVM_DP_ALRS_CAMERA_DATA* in_pCamera);
    // Stops through the base only when the device still has an order connection.
    void TBX_F_PVM_ALRS_StopCameraRealplayFlow(_TBX_S_PVM_DP_ALRS_DEV_DATA* in_pDev,
                                               _TBX_S_PVM_DP_ALRS_CAMERA_DATA* in_pCamera);
    void TBX_F_PVM_ALRS_DoSingleProPacket(_TBX_S_PVM_DP_ALRS_LOGIC_TCP_CONN_DATA* in_pConn,
                                          const unsigned char* in_pPacket, int in_iPacketLen);
    int TBX_F_PVM_ALRS_SendDevBeartMsg(_TBX_S_PVM_DP_ALRS_DEV_DATA*,
                                       _TBX_S_PVM_DP_ALRS_LOGIC_TCP_CONN_DATA* in_pConn) {
        // Only the connection is needed to build the heartbeat.
        return TBX_F_PVM_ALRS_PRO_SendProData_HeartbeatReq(in_pConn);
    }

    // The frame's operations under this module's names: the module core does the work, as it
    // does for every further-vendor module.
    _TBX_S_PVM_DP_ALRS_LOGIC_TCP_CONN_DATA*
    TBX_F_PVM_ALRS_LogicConn_CreateLogicTcpConnData(int in_iConnType, int in_iDevPos, int in_iCameraPos) {
        return TBX_F_PVM_DP_LogicConn_CreateLogicTcpConnData(in_iConnType, in_iDevPos, in_iCameraPos);
    }
    _TBX_S_PVM_DP_ALRS_LOGIC_TCP_CONN_DATA*
    TBX_F_PVM_ALRS_LogicConn_QueryLogicTcpConnDataByProConnId(uint32_t in_dwId) {
        return TBX_F_PVM_DP_LogicConn_QueryLogicTcpConnDataByProConnId(in_dwId);
    }
    void TBX_F_PVM_ALRS_LogicConn_DeleteLogicTcpConnData(_TBX_S_PVM_DP_ALRS_LOGIC_TCP_CONN_DATA* in_pConn) {
        TBX_F_PVM_DP_LogicConn_DeleteLogicTcpConnData(in_pConn);
    }
    _TBX_S_PVM_DP_ALRS_DEV_DATA*
    TBX_F_PVM_ALRS_QueryDevDataByLogicTcpConnData(const _TBX_S_PVM_DP_ALRS_LOGIC_TCP_CONN_DATA* in_pConn,
                                                  _TBX_S_PVM_DP_CAMERA_DATA** out_ppCamera) {
        return TBX_F_PVM_DP_QueryDevDataByLogicTcpConnData(in_pConn, out_ppCamera);
    }
    _TBX_S_PVM_DP_ALRS_DEV_DATA*
    TBX_F_PVM_ALRS_QueryDevDataByDevParam(const char* in_sDevId, const char* in_sHost, uint16_t in_usPort,
                                          const char* in_sUserName, const char* in_sUserPwd) {
        return TBX_F_PVM_DP_QueryDevDataByDevParam(in_sDevId, in_sHost, in_usPort, in_sUserName, in_sUserPwd);
    }
    _TBX_S_PVM_DP_ALRS_DEV_DATA* TBX_F_PVM_ALRS_CreateDevData(const char* in_sDevId, const char* in_sHost,
                                                              uint16_t in_usPort, const char* in_sUserName,
                                                              const char* in_sUserPwd) {
        return TBX_F_PVM_DP_CreateDevData(in_sDevId, in_sHost, in_usPort, in_sUserName, in_sUserPwd);
    }
    void TBX_F_PVM_ALRS_DeleteDevData(_TBX_S_PVM_DP_ALRS_DEV_DATA* in_pDev) {
        TBX_F_PVM_DP_DeleteDevData(in_pDev);
    }
    _TBX_S_PVM_DP_ALRS_CAMERA_DATA* TBX_F_PVM_ALRS_CreateCameraData(_TBX_S_PVM_DP_ALRS_DEV_DATA* in_pDev,
                                                                    int in_iChNo, int in_iStreamNo) {
        // AsCamera turns the base's camera record into the vendor camera record that these hooks
        // use.
        return AsCamera(TBX_F_PVM_DP_CreateCameraData(in_pDev, in_iChNo, in_iStreamNo));
    }
    void TBX_F_PVM_ALRS_DeleteCameraData(_TBX_S_PVM_DP_ALRS_CAMERA_DATA* in_pCamera) {
        TBX_F_PVM_DP_DeleteCameraData(in_pCamera);
    }
    _TBX_S_PVM_DP_ALRS_CAMERA_DATA*
    TBX_F_PVM_ALRS_QueryCameraDataByCameraConnId(uint32_t in_dwCameraConnId,
                                                 _TBX_S_PVM_DP_ALRS_DEV_DATA** out_ppDev) {
        return AsCamera(TBX_F_PVM_DP_QueryCameraDataByCameraConnId(in_dwCameraConnId, out_ppDev));
    }
    _TBX_S_PVM_DP_ALRS_CAMERA_DATA*
    TBX_F_PVM_ALRS_QueryCameraDataByChNoStreamNo(_TBX_S_PVM_DP_ALRS_DEV_DATA* in_pDev, int in_iChNo,
                                                 int in_iStreamNo) {
        return AsCamera(TBX_F_PVM_DP_QueryCameraDataByChNoStreamNo(in_pDev, in_iChNo, in_iStreamNo));
    }
    int TBX_F_PVM_ALRS_StartDevLoginFlow(_TBX_S_PVM_DP_ALRS_DEV_DATA* in_pDev) {
        return TBX_F_PVM_DP_StartDevLoginFlow(in_pDev);
    }
    int TBX_F_PVM_ALRS_SendOrderRespMsg(_TBX_S_PVM_DP_ALRS_CAMERA_DATA* in_pCamera, int in_iResult) {
        return TBX_F_PVM_DP_SendOrderRespMsg(in_pCamera, in_iResult);
    }
    void TBX_F_PVM_ALRS_SendDevAllCameraConnRespMsg(_TBX_S_PVM_DP_ALRS_DEV_DATA* in_pDev, int in_iResult) {
        TBX_F_PVM_DP_SendDevAllCameraConnRespMsg(in_pDev, in_iResult);
    }
    void TBX_F_PVM_ALRS_SendDevAllCameraDisconnectNotify(_TBX_S_PVM_DP_ALRS_DEV_DATA* in_pDev,
                                                         const char* in_sText) {
        TBX_F_PVM_DP_SendDevAllCameraDisconnectNotify(in_pDev, in_sText);
    }
    int TBX_F_PVM_ALRS_SendMsgToUp_ORDER_NOTIFY_DISCONNECT(const _TBX_S_PVM_DP_ALRS_CAMERA_DATA* in_pCamera,
                                                           int in_iReason, const char* in_sText) {
        return TBX_F_PVM_DP_SendMsgToUp_ORDER_NOTIFY_DISCONNECT(in_pCamera, in_iReason, in_sText);
    }
    int TBX_F_PVM_ALRS_SendMediaDataToUp(const _TBX_S_PVM_DP_ALRS_CAMERA_DATA* in_pCamera,
                                         const _TBX_S_MON_MEDIA_FRAME_HEAD* in_pFrameHead,
                                         const unsigned char* in_pMediaDataBuf, int in_iMediaDataLen) {
        return TBX_F_PVM_DP_SendMediaDataToUp(in_pCamera, in_pFrameHead, in_pMediaDataBuf, in_iMediaDataLen);
    }
    int TBX_F_PVM_ALRS_SendNetEventData(unsigned char* in_pData, int in_iDataLen) {
        return TBX_F_PVM_DP_SendNetEventData(in_pData, in_iDataLen);
    }
    int TBX_F_PVM_ALRS_SendOrderEventData(unsigned char* in_pData, int in_iDataLen) {
        return TBX_F_PVM_DP_SendOrderEventData(in_pData, in_iDataLen);
    }
    int TBX_F_PVM_ALRS_SendNetRequMsg_NET_TCP_CONNECT(const _TBX_S_PVM_DP_ALRS_LOGIC_TCP_CONN_DATA* in_pConn,
                                                      const _TBX_S_PVM_DP_ALRS_DEV_DATA* in_pDev) {
        return TBX_F_PVM_DP_SendNetRequMsg_NET_TCP_CONNECT(in_pConn, in_pDev);
    }
    int TBX_F_PVM_ALRS_SendNetRequMsg_NET_TCP_DISCONNECT(uint32_t in_dwProTcpConnId,
                                                         uint32_t in_dwBusTcpConnId) {
        return TBX_F_PVM_DP_SendNetRequMsg_NET_TCP_DISCONNECT(in_dwProTcpConnId, in_dwBusTcpConnId);
    }
    int TBX_F_PVM_ALRS_SendNetRequMsg_NET_SEND_DATA(uint32_t in_dwProTcpConnId, uint32_t in_dwBusTcpConnId,
                                                    const unsigned char* in_pDataBuf, int in_iDataLen) {
        return TBX_F_PVM_DP_SendNetRequMsg_NET_SEND_DATA(in_dwProTcpConnId, in_dwBusTcpConnId, in_pDataBuf,
                                                         in_iDataLen);
    }
    int TBX_F_PVM_ALRS_SendNetRequMsg_NET_REQU_CLEAR_CACHE(uint32_t in_dwProTcpConnId,
                                                           uint32_t in_dwBusTcpConnId) {
        return TBX_F_PVM_DP_SendNetRequMsg_NET_REQU_CLEAR_CACHE(in_dwProTcpConnId, in_dwBusTcpConnId);
    }
    int TBX_F_PVM_ALRS_SendProDataToUp(const _TBX_S_PVM_DP_ALRS_LOGIC_TCP_CONN_DATA* in_pConn,
                                       const unsigned char* in_pData, int in_iDataLen) {
        return TBX_F_PVM_DP_SendProDataToUp(in_pConn, in_pData, in_iDataLen);
    }
    void TBX_F_PVM_ALRS_DoRecvProData(_TBX_S_PVM_DP_ALRS_LOGIC_TCP_CONN_DATA* in_pConn, uint32_t in_dwBacklog,
                                      const unsigned char* in_pData, int in_iDataLen) {
        // Qualified with the base name: an unqualified call would dispatch to the override, which
        // forwards back here, and the two would recurse without end.
        TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_DoRecvProData(in_pConn, in_dwBacklog, in_pData, in_iDataLen);
    }
    // Runs the timers of every device and camera through the base.
    void TBX_F_PVM_ALRS_DoAllDevAndCameraTimer() { TBX_F_PVM_DP_DoAllDevAndCameraTimer(); }
    void TBX_F_PVM_ALRS_DoDevTimer(_TBX_S_PVM_DP_ALRS_DEV_DATA* in_pDev) {
        // Qualified for the same reason as the receiver above.
        TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_DoDevTimer(in_pDev);
    }
    void TBX_F_PVM_ALRS_DoCameraTimer(_TBX_S_PVM_DP_ALRS_DEV_DATA* in_pDev,
                                      _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) {
        // Qualified for the same reason as the receiver above.
        TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_DoCameraTimer(in_pDev, in_pCamera);
    }

  private:
    // One command packet (type, PTZ code, body) on a connection: 1, or 0.
    int SendProData(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn, int in_iMsgType, int in_iPtzCode,
                    const unsigned char* in_pBody, int in_iBodyLen);
    // Sends the bare command head of the heartbeat type.
    int TBX_F_PVM_ALRS_PRO_SendProData_HeartbeatReq(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn);
    // Refuses names or passwords over 35 characters and wipes the body after sending.
    int TBX_F_PVM_ALRS_PRO_SendProData_LoginReq(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                const char* in_sUserName, const char* in_sUserPwd);
    // Body: the channel's low byte, the stream number and the login id, sent on the media
    // connection.
    int TBX_F_PVM_ALRS_PRO_SendProData_RealplayReq(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                   uint32_t in_dwLoginId, int in_iChNo, int in_iStreamNo);
    // The code goes into the command head; stop and action go into the body.
    int TBX_F_PVM_ALRS_PRO_SendProData_PtzCtrlReq(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn, int in_iChNo,
                                                  int in_iCode, int in_iAction, int in_iStop);
    // Accepts the answer only on the order connection while the device waits for it; a short
    // acceptance counts as a refusal with result 7.
    void TBX_F_PVM_ALRS_DoProData_LoginRsp(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                           const unsigned char* in_pPacket, int in_iPacketLen);
    // Before playing, reads the play answer and moves the camera to playing; while playing, passes
    // packets to the frame assembly.
    void TBX_F_PVM_ALRS_DoMediaData(_TBX_S_PVM_DP_VENDOR_CAMERA_DATA* in_pCamera,
                                    const unsigned char* in_pPacket, int in_iPacketLen);
    // Reassembles numbered packets into one frame and sends it up only after the first key frame
    // has been seen.
    void TBX_F_PVM_ALRS_DoSingleMediaPacket(_TBX_S_PVM_DP_VENDOR_CAMERA_DATA* in_pCamera,
                                            const unsigned char* in_pPacket, int in_iPacketLen);
    // Whether the connection is a media connection whose camera plays.
    bool IsPlaying(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn);
    // The frame in assembly goes and the next frame head is searched for.
    void DropFrame(_TBX_S_PVM_DP_VENDOR_CAMERA_DATA* in_pCamera);
};

// The module's entry in the registry.
extern const _TBX_S_PVM_MODULE_DESC TBX_D_PVM_DP_ALRS_MODULE_DESC;
