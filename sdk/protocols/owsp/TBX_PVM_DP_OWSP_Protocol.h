// The OWSP device protocol module: live video and PTZ over one TCP connection per device
// carrying length-prefixed packets of TLV records. The login request also starts the stream:
// the module logs in when live video is opened, and the video records then arrive on the
// same connection.
#pragma once

#include "TBX_PVM_DP_VendorBase.h"

#include <cstdint>

// The frame's records and states under this module's names, among them
// _TBX_S_PVM_DP_OWSP_LOGIC_TCP_CONN_DATA, _TBX_S_PVM_DP_OWSP_DEV_DATA,
// _TBX_S_PVM_DP_OWSP_CAMERA_DATA, TBX_D_PVM_DP_OWSP_LOGIN_CONN_TYPE_ORDER,
// TBX_D_PVM_DP_OWSP_DEV_LOGIN_STATE_CONNECTING and
// TBX_D_PVM_DP_OWSP_REALPLAY_FLOW_STATE_MEDIA_CONNECTING.
TBX_PVM_DP_DECLARE_FRAME_NAMES(OWSP)

// Packet: 32-bit big-endian length of the rest, 32-bit little-endian 1 in requests, then TLV
// records (16-bit type, 16-bit value length, value; little-endian).
#define TBX_D_PVM_DP_OWSP_HEAD_LEN 8
#define TBX_D_PVM_DP_OWSP_TLV_HEAD_LEN 4
// TLV types.
#define TBX_D_PVM_DP_OWSP_TLV_VERSION 40
#define TBX_D_PVM_DP_OWSP_TLV_LOGIN_REQ 41
#define TBX_D_PVM_DP_OWSP_TLV_LOGIN_ANSWER 42
#define TBX_D_PVM_DP_OWSP_TLV_PTZ 51
#define TBX_D_PVM_DP_OWSP_TLV_VIDEO_KEY 100
#define TBX_D_PVM_DP_OWSP_TLV_VIDEO_P 102
#define TBX_D_PVM_DP_OWSP_TLV_STREAM_FORMAT 199
// The login request's text fields.
#define TBX_D_PVM_DP_OWSP_USER_FIELD 32
#define TBX_D_PVM_DP_OWSP_PWD_FIELD 16
// Entries of the PTZ code table.
#define TBX_D_PVM_DP_OWSP_PTZ_TABLE_SIZE 256

// One TLV record of a packet, as the walk hands it out.
typedef struct _TBX_S_PVM_DP_OWSP_TLV {
    int iType;
    int iLen;
    const unsigned char* pValue;
} _TBX_S_PVM_DP_OWSP_TLV;

// Walks the TLV records of one whole packet (its 8-byte head included): in_pfnRecord gets
// each record whose value lies inside the packet, in order, and ends the walk by returning
// 0. The walk ends too at a record that would reach past the packet. The number of records
// handed out.
int TBX_F_PVM_OWSP_WalkTlvs(const unsigned char* in_pPacket, int in_iPacketLen,
                            int (*in_pfnRecord)(void* in_pUser, const _TBX_S_PVM_DP_OWSP_TLV& in_tTlv),
                            void* in_pUser);

class TBX_C_PVM_DP_OWSP_Protocol : public TBX_C_PVM_DP_VendorBase {
  public:
    explicit TBX_C_PVM_DP_OWSP_Protocol(const _TBX_S_SYS_CLOCK& in_tClock = {});

    // The device code of a PTZ command (0 for a command without an entry).
    int TBX_F_PVM_OWSP_PtzCode(int in_iPtzCmd) const;

  protected:
    int TBX_F_PVM_DP_InitModuleData() override;
    void TBX_F_PVM_DP_DoOrderData_ORDER_CAMERA_CONNECT(unsigned char* in_pMsg, int in_iMsgLen) override;
    int TBX_F_PVM_DP_DoDevLoginStep(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                    const _TBX_S_PVM_NET_TCP_CONNECT& in_tAnswer) override;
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
    bool TBX_F_PVM_DP_IsClearCacheConn(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                       const _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) override;
    void TBX_F_PVM_DP_OnOrderConnLost(_TBX_S_PVM_DP_DEV_DATA* in_pDev) override;
    void TBX_F_PVM_DP_DoRecvProData(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn, uint32_t in_dwBacklog,
                                    const unsigned char* in_pData, int in_iDataLen) override;
    int64_t TBX_F_PVM_DP_GetProPacketTotalLen(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                              const unsigned char* in_pHead, int in_iHeadLen) override;
    void TBX_F_PVM_DP_DoSingleProPacket(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                        const unsigned char* in_pPacket, int in_iPacketLen) override {
        TBX_F_PVM_OWSP_DoSingleProPacket(in_pConn, in_pPacket, in_iPacketLen);
    }
    int TBX_F_PVM_DP_SendDevBeartMsg(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                     _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn) override {
        return TBX_F_PVM_OWSP_SendDevBeartMsg(in_pDev, in_pConn);
    }

    // The TLV walk of one packet.
    void TBX_F_PVM_OWSP_DoSingleProPacket(_TBX_S_PVM_DP_OWSP_LOGIC_TCP_CONN_DATA* in_pConn,
                                          const unsigned char* in_pPacket, int in_iPacketLen);
    // The protocol has no heartbeat: nothing is sent (1).
    int TBX_F_PVM_OWSP_SendDevBeartMsg(_TBX_S_PVM_DP_OWSP_DEV_DATA*,
                                       _TBX_S_PVM_DP_OWSP_LOGIC_TCP_CONN_DATA* in_pConn) {
        return TBX_F_PVM_OWSP_PRO_SendProData_HeartbeatReq(in_pConn);
    }
    int TBX_F_PVM_OWSP_PRO_SendProData_HeartbeatReq(_TBX_S_PVM_DP_OWSP_LOGIC_TCP_CONN_DATA*) { return 1; }
    // The frame's operations under this module's names (the module core does the work).
    void TBX_F_PVM_OWSP_DeleteDevData(_TBX_S_PVM_DP_OWSP_DEV_DATA* in_pDev) {
        TBX_F_PVM_DP_DeleteDevData(in_pDev);
    }

  private:
    struct Walk;
    static int OnTlv(void* in_pUser, const _TBX_S_PVM_DP_OWSP_TLV& in_tTlv);
    // One record; 0 ends the walk (the device is gone).
    int TBX_F_PVM_OWSP_DoTlvData(Walk& io_tWalk, const _TBX_S_PVM_DP_OWSP_TLV& in_tTlv);
    int TBX_F_PVM_OWSP_DoSingleTlvData_LOGIN_ANSWER(Walk& io_tWalk, const _TBX_S_PVM_DP_OWSP_TLV& in_tTlv);
    void TBX_F_PVM_OWSP_DoSingleMediaPacket(Walk& io_tWalk, const _TBX_S_PVM_DP_OWSP_TLV& in_tTlv);
    // The login accepted: every waiting live-view order answered 0, the device logged in.
    void LoginAccepted(_TBX_S_PVM_DP_DEV_DATA* in_pDev);
    // Every camera of the device whose live-view order waits gets in_iResult.
    void AnswerWaitingOpens(_TBX_S_PVM_DP_DEV_DATA* in_pDev, int in_iResult);
    int SendProData(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn, const unsigned char* in_pTlvs,
                    int in_iTlvLen);
    int TBX_F_PVM_OWSP_PRO_SendProData_LoginReq(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                const char* in_sUserName, const char* in_sUserPwd);
    int TBX_F_PVM_OWSP_PRO_SendProData_PtzCtrlReq(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn, int in_iChNo,
                                                  int in_iCode);
    void TBX_F_PVM_OWSP_CoventPTZCmdcodeInit();

    uint32_t m_dwPtzCode[TBX_D_PVM_DP_OWSP_PTZ_TABLE_SIZE] = {};
};

// The module's entry in the registry.
extern const _TBX_S_PVM_MODULE_DESC TBX_D_PVM_DP_OWSP_MODULE_DESC;
