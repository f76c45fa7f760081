// The GZQH device protocol module: live video with device audio and pan/tilt over one TCP
// connection per device ("MO_O"/"MO_V" packets, no login).
#pragma once

#include "TBX_PVM_DP_VendorBase.h"

#include <cstdint>

// The frame's records and states under this module's names, among them
// _TBX_S_PVM_DP_GZQH_LOGIC_TCP_CONN_DATA, _TBX_S_PVM_DP_GZQH_DEV_DATA,
// _TBX_S_PVM_DP_GZQH_CAMERA_DATA, TBX_D_PVM_DP_GZQH_LOGIN_CONN_TYPE_ORDER,
// TBX_D_PVM_DP_GZQH_DEV_LOGIN_STATE_CONNECTING and
// TBX_D_PVM_DP_GZQH_REALPLAY_FLOW_STATE_MEDIA_CONNECTING.
TBX_PVM_DP_DECLARE_FRAME_NAMES(GZQH)

// Packet head (_TBX_S_PVM_DP_GZQH_MSG_HEAD, written and read field by field): tag, opcode at
// 4, body length at 15; 23 bytes.
#define TBX_D_PVM_DP_GZQH_HEAD_LEN 23
// Opcodes.
#define TBX_D_PVM_DP_GZQH_OP_VIDEO_START 4
#define TBX_D_PVM_DP_GZQH_OP_VIDEO_START_ANSWER 5
#define TBX_D_PVM_DP_GZQH_OP_VIDEO_END 6
#define TBX_D_PVM_DP_GZQH_OP_AUDIO_START 8
#define TBX_D_PVM_DP_GZQH_OP_AUDIO_END 10
#define TBX_D_PVM_DP_GZQH_OP_DEVICE_CONTROL 250
#define TBX_D_PVM_DP_GZQH_OP_KEEP_ALIVE 255
#define TBX_D_PVM_DP_GZQH_OP_VIDEO_DATA 1
#define TBX_D_PVM_DP_GZQH_OP_AUDIO_DATA 2
// Where the media sits in a media packet.
#define TBX_D_PVM_DP_GZQH_VIDEO_OFFSET 36
#define TBX_D_PVM_DP_GZQH_AUDIO_OFFSET 40
#define TBX_D_PVM_DP_GZQH_AUDIO_LEN 160
#define TBX_D_PVM_DP_GZQH_AUDIO_RATE_OFFSET 200
#define TBX_D_PVM_DP_GZQH_AUDIO_PACKET_MIN 202

// The type of the first slice NAL unit (1 or 5) behind a 3- or 4-byte start code in an
// H.264 byte stream; 0 when there is none.
int TBX_F_PVM_GZQH_FirstSliceNalType(const unsigned char* in_pData, int in_iLen);

// The head search after a loss of alignment: a tag whose packet is followed by another tag.
// 1 found (*out_piDropLen bytes before it go), 0 not yet (*out_piDropLen bytes that can
// never start a head go).
int TBX_F_PVM_GZQH_FindPacketHead(const unsigned char* in_pData, int in_iLen, int* out_piDropLen);

class TBX_C_PVM_DP_GZQH_Protocol : public TBX_C_PVM_DP_VendorBase {
  public:
    explicit TBX_C_PVM_DP_GZQH_Protocol(const _TBX_S_SYS_CLOCK& in_tClock = {});

  protected:
    void TBX_F_PVM_DP_DoOrderData_ORDER_CAMERA_CONNECT(unsigned char* in_pMsg, int in_iMsgLen) override;
    void TBX_F_PVM_DP_DoOrderData_ORDER_CAMERA_DISCONNECT(unsigned char* in_pMsg, int in_iMsgLen) override;
    void TBX_F_PVM_DP_DoOrderData_ORDER_CLOSE_REALPLAY(unsigned char* in_pMsg, int in_iMsgLen) override;
    int TBX_F_PVM_DP_StartCameraRealplayFlow(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                             _TBX_S_PVM_DP_VENDOR_CAMERA_DATA* in_pCamera) override;
    int TBX_F_PVM_DP_SendPtzCommand(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                    _TBX_S_PVM_DP_VENDOR_CAMERA_DATA* in_pCamera,
                                    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pOrderConn, int in_iPtzCmd,
                                    uint32_t in_dwParam1, uint32_t in_dwParam2,
                                    uint32_t in_dwParam3) override;

    _TBX_S_PVM_DP_DEV_DATA*
    TBX_F_PVM_DP_QueryDevDataByLogicTcpConnData(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                _TBX_S_PVM_DP_CAMERA_DATA** out_ppCamera) override;
    void TBX_F_PVM_DP_OnOrderConnLost(_TBX_S_PVM_DP_DEV_DATA* in_pDev) override;
    int64_t TBX_F_PVM_DP_GetProPacketTotalLen(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                              const unsigned char* in_pHead, int in_iHeadLen) override;
    // Bytes that are no packet head are skipped up to the next head: emptying the whole
    // buffer would also drop the packet after them whenever TCP hands both over at once.
    bool TBX_F_PVM_DP_ScansForHead(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn) override;
    int TBX_F_PVM_DP_FindProPacketHead(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                       const unsigned char* in_pData, int in_iDataLen,
                                       int* out_piDropLen) override;
    void TBX_F_PVM_DP_OnProPacketRefused(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                         _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                         int64_t in_llDeclaredLen) override;
    void TBX_F_PVM_DP_DoSingleProPacket(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                        const unsigned char* in_pPacket, int in_iPacketLen) override;
    int TBX_F_PVM_DP_SendDevBeartMsg(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                     _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn) override;
    void TBX_F_PVM_DP_DoCameraTimer(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                    _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) override;

    // The frame's operations under this module's names (the module core does the work).
    int TBX_F_PVM_GZQH_StartDevLoginFlow(_TBX_S_PVM_DP_GZQH_DEV_DATA* in_pDev) {
        return TBX_F_PVM_DP_StartDevLoginFlow(in_pDev);
    }
    void TBX_F_PVM_GZQH_DeleteDevData(_TBX_S_PVM_DP_GZQH_DEV_DATA* in_pDev) {
        TBX_F_PVM_DP_DeleteDevData(in_pDev);
    }

  private:
    // One request packet (opcode, body) on the device's connection: 1, or 0.
    int SendProData(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn, int in_iOpcode,
                    const unsigned char* in_pBody, int in_iBodyLen);
    // The device requests, each one packet: 1, or 0.
    int TBX_F_PVM_GZQH_PRO_SendProData_KEEP_ALIVE(_TBX_S_PVM_DP_GZQH_LOGIC_TCP_CONN_DATA* in_pConn) {
        return SendProData(in_pConn, TBX_D_PVM_DP_GZQH_OP_KEEP_ALIVE, nullptr, 0);
    }
    int TBX_F_PVM_GZQH_PRO_SendProData_VIDEO_START_REQ(_TBX_S_PVM_DP_GZQH_LOGIC_TCP_CONN_DATA* in_pConn) {
        const unsigned char one = 1;
        return SendProData(in_pConn, TBX_D_PVM_DP_GZQH_OP_VIDEO_START, &one, 1);
    }
    int TBX_F_PVM_GZQH_PRO_SendProData_AUDIO_START_REQ(_TBX_S_PVM_DP_GZQH_LOGIC_TCP_CONN_DATA* in_pConn) {
        const unsigned char one = 1;
        return SendProData(in_pConn, TBX_D_PVM_DP_GZQH_OP_AUDIO_START, &one, 1);
    }
    int TBX_F_PVM_GZQH_PRO_SendProData_VIDEO_END(_TBX_S_PVM_DP_GZQH_LOGIC_TCP_CONN_DATA* in_pConn) {
        return SendProData(in_pConn, TBX_D_PVM_DP_GZQH_OP_VIDEO_END, nullptr, 0);
    }
    int TBX_F_PVM_GZQH_PRO_SendProData_AUDIO_END(_TBX_S_PVM_DP_GZQH_LOGIC_TCP_CONN_DATA* in_pConn) {
        return SendProData(in_pConn, TBX_D_PVM_DP_GZQH_OP_AUDIO_END, nullptr, 0);
    }
    // The control code and the fixed speed 4.
    int TBX_F_PVM_GZQH_PRO_SendProData_DEVICE_CONTROL_REQ(_TBX_S_PVM_DP_GZQH_LOGIC_TCP_CONN_DATA* in_pConn,
                                                          int in_iCode) {
        const unsigned char body[2] = {static_cast<unsigned char>(in_iCode), 4};
        return SendProData(in_pConn, TBX_D_PVM_DP_GZQH_OP_DEVICE_CONTROL, body, 2);
    }
    int SendStop(_TBX_S_PVM_DP_DEV_DATA* in_pDev);
    void DoVideoData(_TBX_S_PVM_DP_VENDOR_CAMERA_DATA* in_pCamera, const unsigned char* in_pPacket,
                     int in_iLen);
    void DoAudioData(_TBX_S_PVM_DP_VENDOR_CAMERA_DATA* in_pCamera, const unsigned char* in_pPacket,
                     int in_iLen);
};

// The module's entry in the registry.
extern const _TBX_S_PVM_MODULE_DESC TBX_D_PVM_DP_GZQH_MODULE_DESC;
