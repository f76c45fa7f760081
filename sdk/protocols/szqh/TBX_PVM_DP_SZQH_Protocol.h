// The SZQH device protocol module: one TCP connection per device carries the device's "head"
// block, the login, keep-alives, live view with its media records and PTZ. Every camera
// connect has a device record and a login of its own; the device's only camera sits in slot 0.
//
// Built on the further-vendor frame (TBX_PVM_DP_VendorBase.h); its protocol's orders not
// carried out yet (record search and playback, talk, alarms, password change) are answered
// at once with TBX_D_PVM_DP_RESULT_NOT_BUILT.
#pragma once

#include "TBX_PVM_DP_SZQH_Packets.h"
#include "TBX_PVM_DP_VendorBase.h"

#include <cstdint>
#include <vector>

TBX_PVM_DP_DECLARE_FRAME_NAMES(SZQH)

// Camera play state (iRealplayFlowState).
#define TBX_D_PVM_DP_SZQH_PLAY_STATE_IDLE 0
#define TBX_D_PVM_DP_SZQH_PLAY_STATE_LIVE_REQUESTED 3
#define TBX_D_PVM_DP_SZQH_PLAY_STATE_LIVE 4
#define TBX_D_PVM_DP_SZQH_PLAY_STATE_HALTED 8

// A device: its type from the "head" block and its reassembly of "PACK" pieces.
struct _TBX_S_PVM_DP_SZQH_DEVICE : _TBX_S_PVM_DP_DEV_DATA {
    int32_t iDevType = 0;
    _TBX_S_PVM_DP_SZQH_PACK_STATE tPack;
};

// A camera: its stream buffer, the device's audio format, the last key frame and the group
// statistics of its stream.
struct _TBX_S_PVM_DP_SZQH_CAMERA : _TBX_S_PVM_DP_VENDOR_CAMERA_DATA {
    ~_TBX_S_PVM_DP_SZQH_CAMERA() override;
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
};

// The shared PTZ command (0-255) as the device's command; commands without an entry, and
// those outside 0-255, are the device's stop (0).
int TBX_F_PVM_SZQH_PtzDevCmd(int in_iPtzCmd);
// The module's PTZ speed from the order's speed: speed / 15 * 8, truncated, kept in 1-8.
int TBX_F_PVM_SZQH_PtzSpeed(uint32_t in_dwSpeed);

class TBX_C_PVM_DP_SZQH_Protocol : public TBX_C_PVM_DP_VendorBase {
  public:
    explicit TBX_C_PVM_DP_SZQH_Protocol(const _TBX_S_SYS_CLOCK& in_tClock = {});

  protected:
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
    void TBX_F_PVM_DP_DoNetData_NET_REDIRECT_DATA(unsigned char* in_pMsg, int in_iMsgLen) override;
    int TBX_F_PVM_DP_SendDevBeartMsg(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                     _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn) override;

  private:
    // One request built by in_fGen in the work buffer, sent on the connection: 1, or 0.
    template <typename Gen> int Send(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn, Gen in_fGen);
    void DoPretest(_TBX_S_PVM_DP_SZQH_DEVICE* in_pDev, _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                   const unsigned char* in_pPacket, int in_iPacketLen);
    void DoLoginRsp(_TBX_S_PVM_DP_SZQH_DEVICE* in_pDev, _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                    uint32_t in_dwCode, const unsigned char* in_pPacket, int in_iPacketLen);
    void DoMediaPacket(_TBX_S_PVM_DP_SZQH_CAMERA* in_pCamera, const unsigned char* in_pPacket,
                       int in_iPacketLen);
    void DeliverFrame(_TBX_S_PVM_DP_SZQH_CAMERA* in_pCamera, _TBX_S_MON_MEDIA_FRAME_HEAD* io_pHead,
                      const unsigned char* in_pData, int in_iDataLen);

    // The build buffer of every outgoing packet.
    unsigned char m_aWork[4096] = {};
};

// The module's entry in the registry.
extern const _TBX_S_PVM_MODULE_DESC TBX_D_PVM_DP_SZQH_MODULE_DESC;
