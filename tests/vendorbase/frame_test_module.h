// A small device protocol built on the vendor frame, to drive every step of the frame the
// way a vendor module will: a login on the order connection, heartbeats and keep-alives, a
// media connection per playing camera with a play request and answer, media frames, PTZ
// packets, and a packet that makes the handler delete its own device (and so the
// connection the cutter is running over).
//
// Packet: 8-byte head {"FT", 16-bit type, 32-bit body length n}, then n body bytes; all
// little-endian. Types:
//   1 login (to device): user char[32], password char[32]
//   2 login answer: 16-bit result (0 accepted)
//   3 heartbeat (to device), 4 keep-alive (from device), no body
//   5 play request (to device, media connection): 32-bit channel, 32-bit stream
//   6 play answer: 16-bit result
//   7 media frame: 1 byte frame type (1 key, 2 other), then the frame data
//   8 PTZ (to device): 32-bit command, 32-bit speed
//   9 bye (from device): the device ends the session
//
// Header-only so that the fuzz target of the module orders can use it as well.
#pragma once

#include "TBX_PVM_DP_VendorBase.h"
#include "TBX_SYS_ByteCursor.h"

#include <cstdlib>
#include <cstring>

namespace frametest {

constexpr int kHeadLen = 8;
enum PacketType {
    kLogin = 1,
    kLoginAnswer = 2,
    kHeartbeat = 3,
    kKeepAlive = 4,
    kPlay = 5,
    kPlayAnswer = 6,
    kMedia = 7,
    kPtz = 8,
    kBye = 9,
};

inline constexpr int32_t kBuiltOrders[] = {
    ORDER_CAMERA_CONNECT, ORDER_CAMERA_DISCONNECT, ORDER_OPEN_REALPLAY, ORDER_CLOSE_REALPLAY, ORDER_PTZ,
    // In the table but without a handler of its own: the frame answers it.
    ORDER_QUERY_RECFILE};
inline constexpr int32_t kNotBuiltOrders[] = {ORDER_MEDIA_DATA};
inline constexpr int32_t kSilentOrders[] = {ORDER_MEDIA_DATA};

// The frame's values (those of most vendors), in seconds.
inline _TBX_S_PVM_DP_VENDOR_LIMITS DefaultProfile() {
    return {32, 20, kHeadLen, 120, 6, 120, 7, 5, 120, 120, 4, 0};
}

// Holds the profile ahead of the frame, which keeps a reference to it.
struct ProfileHolder {
    explicit ProfileHolder(const _TBX_S_PVM_DP_VENDOR_LIMITS& p)
        : profile(TBX_F_PVM_DP_VendorProfile("FTST", p, TBX_F_PVM_DP_OrderList(kBuiltOrders),
                                             TBX_F_PVM_DP_OrderList(kNotBuiltOrders),
                                             TBX_F_PVM_DP_OrderList(kSilentOrders))) {}
    _TBX_S_PVM_DP_MODULE_PROFILE profile;
};

class Module : private ProfileHolder, public TBX_C_PVM_DP_VendorBase {
  public:
    explicit Module(const _TBX_S_PVM_DP_VENDOR_LIMITS& p = DefaultProfile(),
                    const _TBX_S_SYS_CLOCK& clock = {})
        : ProfileHolder(p), TBX_C_PVM_DP_VendorBase(profile, clock) {}
    ~Module() override { TBX_F_PVM_UninitDevProtocolModule(); }

    // A link of the module's own (outside the frame's tables) that its uninit step closes.
    void SetOwnLink(uint32_t logicId, uint32_t busId) {
        ownLink_ = logicId;
        ownBusId_ = busId;
    }

    // Counts of the module's own init and uninit steps.
    int ModuleInits() const { return moduleInits_; }
    int ModuleUninits() const { return moduleUninits_; }

    // Read-only views of the frame's records for the tests.
    _TBX_S_PVM_DP_DEV_DATA* Dev(int pos) const { return TBX_F_PVM_DP_GetDevData(pos); }
    const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* Conn(int pos) const { return m_pLogicTcpConnData[pos]; }
    const _TBX_S_PVM_DP_VENDOR_CAMERA_DATA* Camera(uint32_t cameraConnId) { return CameraOf(cameraConnId); }
    int WorkBufSize() const { return m_iWorkBufSize; }

  protected:
    int TBX_F_PVM_DP_InitModuleData() override {
        // Two steps of its own, so that a failure halfway can be tested.
        if (TBX_F_PVM_DP_FaultPoint() == 0) {
            return 0;
        }
        table_ = static_cast<unsigned char*>(malloc(256));
        if (table_ == nullptr || TBX_F_PVM_DP_FaultPoint() == 0) {
            return 0;
        }
        ++moduleInits_;
        return 1;
    }
    void TBX_F_PVM_DP_UninitModuleData() override {
        if (ownLink_ != 0) {
            TBX_F_PVM_DP_SendNetRequMsg_NET_TCP_DISCONNECT(ownLink_, ownBusId_);
            ownLink_ = 0;
        }
        free(table_);
        table_ = nullptr;
        ++moduleUninits_;
    }

    int TBX_F_PVM_DP_DoDevLoginStep(_TBX_S_PVM_DP_DEV_DATA* dev, _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn,
                                    const _TBX_S_PVM_NET_TCP_CONNECT&) override {
        unsigned char* b = Packet(kLogin, 64);
        memcpy(b + kHeadLen, dev->sUserName, 32);
        memcpy(b + kHeadLen + 32, dev->sUserPwd, 32);
        if (TBX_F_PVM_DP_SendProDataToUp(conn, b, kHeadLen + 64) != 1) {
            return 0;
        }
        TBX_F_PVM_DP_SetDevLoginState(dev, TBX_D_PVM_DP_DEV_LOGIN_STATE_WAIT_LOGIN_RESP);
        return 1;
    }
    int TBX_F_PVM_DP_SendDevBeartMsg(_TBX_S_PVM_DP_DEV_DATA*,
                                     _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn) override {
        return TBX_F_PVM_DP_SendProDataToUp(conn, Packet(kHeartbeat, 0), kHeadLen);
    }
    int TBX_F_PVM_DP_SendRealplayRequest(_TBX_S_PVM_DP_DEV_DATA*, _TBX_S_PVM_DP_VENDOR_CAMERA_DATA* cam,
                                         _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn) override {
        unsigned char* b = Packet(kPlay, 8);
        TBX_F_PVM_MSG_SetU32(b + 8, static_cast<uint32_t>(cam->iChNo));
        TBX_F_PVM_MSG_SetU32(b + 12, static_cast<uint32_t>(cam->iStreamNo));
        return TBX_F_PVM_DP_SendProDataToUp(conn, b, kHeadLen + 8);
    }
    int TBX_F_PVM_DP_SendPtzCommand(_TBX_S_PVM_DP_DEV_DATA*, _TBX_S_PVM_DP_VENDOR_CAMERA_DATA* cam,
                                    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn, int cmd, uint32_t speed,
                                    uint32_t, uint32_t) override {
        unsigned char* b = Packet(kPtz, 8);
        TBX_F_PVM_MSG_SetU32(b + 8, static_cast<uint32_t>(cmd));
        TBX_F_PVM_MSG_SetU32(b + 12, speed);
        if (TBX_F_PVM_DP_SendProDataToUp(conn, b, kHeadLen + 8) != 1) {
            return 0;
        }
        cam->dwLastPtzCmd = static_cast<uint32_t>(cmd);
        cam->iPtzCmdSent = 1;
        return 1;
    }

    int64_t TBX_F_PVM_DP_GetProPacketTotalLen(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*,
                                              const unsigned char* head, int) override {
        tbxbo::Reader r(head, kHeadLen);
        const uint8_t f = r.U8();
        const uint8_t t = r.U8();
        r.Skip(2); // type
        const uint32_t bodyLen = r.U32();
        if (!r.Ok() || f != 'F' || t != 'T') {
            return -1;
        }
        return kHeadLen + static_cast<int64_t>(bodyLen);
    }
    int TBX_F_PVM_DP_FindProPacketHead(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*, const unsigned char* data,
                                       int len, int* drop) override {
        for (int i = 0; i + 1 < len; ++i) {
            if (data[i] == 'F' && data[i + 1] == 'T') {
                *drop = i;
                return 1;
            }
        }
        *drop = len > 0 ? len - 1 : 0; // the last byte may begin a tag
        return 0;
    }

    void TBX_F_PVM_DP_DoSingleProPacket(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn, const unsigned char* p,
                                        int len) override {
        _TBX_S_PVM_DP_VENDOR_CAMERA_DATA* cam = nullptr;
        _TBX_S_PVM_DP_DEV_DATA* dev = OwnerOf(conn, &cam);
        if (dev == nullptr) {
            return;
        }
        tbxbo::Reader r(p, static_cast<size_t>(len));
        r.Skip(2); // the tag, checked by the cutter
        const int type = r.U16();
        const unsigned char* body = p + kHeadLen;
        const int n = len - kHeadLen;
        switch (type) {
        case kLoginAnswer: {
            if (conn->iLogicConnType != TBX_D_PVM_DP_LOGIN_CONN_TYPE_ORDER ||
                dev->iDevLoginState != TBX_D_PVM_DP_DEV_LOGIN_STATE_WAIT_LOGIN_RESP || n < 2) {
                return;
            }
            const int result = TBX_F_PVM_MSG_GetU16(body);
            if (result != 0) {
                TBX_F_PVM_DP_SetDevLoginFailed(dev, result, true); // takes this connection with it
                return;
            }
            dev->iConnected = 1;
            TBX_F_PVM_DP_SetDevLoggedIn(dev);
            return;
        }
        case kKeepAlive:
            dev->llLastKeepAliveTime = TBX_F_PVM_DP_Now();
            return;
        case kPlayAnswer:
            if (cam == nullptr ||
                cam->iRealplayFlowState != TBX_D_PVM_DP_REALPLAY_FLOW_STATE_WAIT_REALPLAY_RESP || n < 2) {
                return;
            }
            TBX_F_PVM_DP_SendOrderRespMsg(cam, TBX_F_PVM_MSG_GetU16(body));
            cam->iRealplayFlowState = TBX_D_PVM_DP_REALPLAY_FLOW_STATE_REALPLAYING;
            return;
        case kMedia:
            if (cam != nullptr && cam->iRealplayFlowState == TBX_D_PVM_DP_REALPLAY_FLOW_STATE_REALPLAYING &&
                n > 1) {
                Media(cam, body[0], body + 1, n - 1);
            }
            return;
        case kBye:
            TBX_F_PVM_DP_DeleteDevData(dev);
            return;
        default:
            return;
        }
    }

  private:
    // A packet head in the work buffer; the body follows it.
    unsigned char* Packet(int type, int bodyLen) {
        tbxbo::Writer w(m_pWorkBuf, kHeadLen);
        w.U8('F');
        w.U8('T');
        w.U16(static_cast<uint16_t>(type));
        w.U32(static_cast<uint32_t>(bodyLen));
        return m_pWorkBuf;
    }

    void Media(_TBX_S_PVM_DP_VENDOR_CAMERA_DATA* cam, int frameType, const unsigned char* data, int n) {
        const bool key = frameType == 1;
        // Statistics of the clear-cache rule: a key frame closes the group.
        TBX_F_PVM_DP_CountVideoFrame(cam, key, n, 25);
        if (key) {
            cam->iKeyFrameSeen = 1;
        }
        if (cam->iKeyFrameSeen == 0) {
            return; // nothing goes up before the first key frame
        }
        _TBX_S_MON_MEDIA_FRAME_HEAD& h = cam->tWorkFrameHead;
        h.iMediaType = TBX_D_MON_MEDIA_TYPE_VIDEO;
        h.iVideoCodecId = TBX_D_MON_CODEC_ID_H264;
        h.iFrameRate = 25;
        h.iFrameType = key ? TBX_D_MON_FRAME_TYPE_I : TBX_D_MON_FRAME_TYPE_P;
        TBX_F_PVM_DP_SendMediaDataToUp(cam, &h, data, n);
    }

    unsigned char* table_ = nullptr;
    uint32_t ownLink_ = 0;
    uint32_t ownBusId_ = 0;
    int moduleInits_ = 0;
    int moduleUninits_ = 0;
};

} // namespace frametest
