/*
 * Runs the OWSP device module on top of the vendor base. Outgoing login and PTZ records are framed
 * into one fixed buffer as a big-endian length, a 1 word and the TLVs. Incoming packets are walked
 * record by record. Connecting a camera needs only the TCP connection, while opening live view
 * sends the login. Either the login answer or the first video record then marks the device logged
 * in and answers the waiting live-view orders. Each packet's walk carries a Walk record that is
 * looked up again after every record, because handling a record can end the device. Per-camera GOP
 * byte and frame counts feed the average frame size.
 */
#include "TBX_PVM_DP_OWSP_Protocol.h"

#include "TBX_LOG_Server.h"
#include "TBX_SYS_ByteCursor.h"

#include <climits>
#include <cstring>

namespace {

// No heartbeat is sent, and no keep-alive is ever read.
constexpr _TBX_S_PVM_DP_VENDOR_LIMITS kLimits = {
    32, 20, TBX_D_PVM_DP_OWSP_HEAD_LEN, 120, 6, 120, 7, 0, 120, 120, 4, 0};
// The order codes given to the profile's first order list; the two other lists passed next to it
// are empty.
constexpr int32_t kBuiltOrders[] = {ORDER_CAMERA_CONNECT, ORDER_CAMERA_DISCONNECT, ORDER_OPEN_REALPLAY,
                                    ORDER_CLOSE_REALPLAY, ORDER_PTZ};
constexpr _TBX_S_PVM_DP_MODULE_PROFILE kProfile =
    TBX_F_PVM_DP_VendorProfile("OWSP", kLimits, TBX_F_PVM_DP_OrderList(kBuiltOrders),
                               _TBX_S_PVM_DP_ORDER_LIST{nullptr, 0}, _TBX_S_PVM_DP_ORDER_LIST{nullptr, 0});

// The longest user name or password a login request takes (each is then cut to its field).
constexpr size_t kMaxLoginText = 35;
// A login answer of exactly 1 accepts. Any other value refuses, and the refusal goes with result 1
// both to the waiting live-view orders and to the device's failed login.
constexpr int kLoginAccepted = 1;
constexpr int kLoginRefusedResult = 1;

// Texts in the GBK code page; the comments give them in readable form.
// 登录设备成功
const char kTextLoginOk[] = "\xB5\xC7\xC2\xBC\xC9\xE8\xB1\xB8\xB3\xC9\xB9\xA6";
// 设备拒绝登录
const char kTextLoginRefused[] = "\xC9\xE8\xB1\xB8\xBE\xDC\xBE\xF8\xB5\xC7\xC2\xBC";
// 收到音频数据
const char kTextAudio[] = "\xCA\xD5\xB5\xBD\xD2\xF4\xC6\xB5\xCA\xFD\xBE\xDD";

// A text copied into a fixed field, cut at its end, the rest zero (no terminator needed).
void PutField(tbxbo::Writer& w, const char* in_sText, size_t in_ulField) {
    // strnlen bounds the copy, so a text as long as the field fills it with no zero. A shorter one
    // is padded: "ab" in a 16-byte field writes 2 bytes, then 14 zeros.
    const size_t n = strnlen(in_sText, in_ulField);
    w.Bytes(in_sText, n);
    w.Zeros(in_ulField - n);
}

} // namespace

// The count includes the record whose callback returned 0. A null packet or one shorter than the
// 8-byte head gives 0 and calls nothing.
int TBX_F_PVM_OWSP_WalkTlvs(const unsigned char* in_pPacket, int in_iPacketLen,
                            int (*in_pfnRecord)(void* in_pUser, const _TBX_S_PVM_DP_OWSP_TLV& in_tTlv),
                            void* in_pUser) {
    if (in_pPacket == nullptr || in_iPacketLen < TBX_D_PVM_DP_OWSP_HEAD_LEN) {
        return 0;
    }
    tbxbo::Reader r(in_pPacket, static_cast<size_t>(in_iPacketLen));
    r.Skip(TBX_D_PVM_DP_OWSP_HEAD_LEN);
    int records = 0;
    // A tail of 1 to 3 bytes is dropped without a log. For example, an 8-byte head, one record
    // with length 6 (10 bytes) and 3 stray bytes hands out one record, and the loop stops with 3
    // bytes left.
    while (r.Left() >= TBX_D_PVM_DP_OWSP_TLV_HEAD_LEN) {
        _TBX_S_PVM_DP_OWSP_TLV tlv;
        tlv.iType = r.U16();
        tlv.iLen = r.U16();
        // A record reaching past its packet ends the walk: nothing behind it can be trusted.
        if (!r.Has(static_cast<uint64_t>(tlv.iLen))) {
            break;
        }
        // The value points into the caller's packet, so it is valid only as long as that buffer
        // is.
        tlv.pValue = in_pPacket + r.Pos();
        r.Skip(static_cast<uint64_t>(tlv.iLen));
        ++records;
        if (in_pfnRecord != nullptr && in_pfnRecord(in_pUser, tlv) == 0) {
            break;
        }
    }
    return records;
}

TBX_C_PVM_DP_OWSP_Protocol::TBX_C_PVM_DP_OWSP_Protocol(const _TBX_S_SYS_CLOCK& in_tClock)
    : TBX_C_PVM_DP_VendorBase(kProfile, in_tClock) {
    // Filled here so PtzCode answers before the frame calls InitModuleData.
    TBX_F_PVM_OWSP_CoventPTZCmdcodeInit();
}

const _TBX_S_PVM_MODULE_DESC TBX_D_PVM_DP_OWSP_MODULE_DESC = {
    TBX_D_VENDOR_ID_OWSP, "OWSP", &TBX_F_PVM_CreateModule<TBX_C_PVM_DP_OWSP_Protocol>};

// The table is indexed by the frame's PTZ command number. Zeroing first means every command not
// set below maps to 0, and InitModuleData repeats this to reset the table.
void TBX_C_PVM_DP_OWSP_Protocol::TBX_F_PVM_OWSP_CoventPTZCmdcodeInit() {
    memset(m_dwPtzCode, 0, sizeof m_dwPtzCode);
    m_dwPtzCode[11] = 5;  // zoom in
    m_dwPtzCode[12] = 6;  // zoom out
    m_dwPtzCode[13] = 7;  // focus far
    m_dwPtzCode[14] = 8;  // focus near
    m_dwPtzCode[15] = 13; // iris open
    m_dwPtzCode[16] = 14; // iris close
    m_dwPtzCode[21] = 9;  // up
    m_dwPtzCode[22] = 10; // down
    m_dwPtzCode[23] = 11; // left
    m_dwPtzCode[24] = 12; // right
    m_dwPtzCode[29] = 15; // auto pan
}

int TBX_C_PVM_DP_OWSP_Protocol::TBX_F_PVM_DP_InitModuleData() {
    TBX_F_PVM_OWSP_CoventPTZCmdcodeInit();
    return 1;
}

int TBX_C_PVM_DP_OWSP_Protocol::TBX_F_PVM_OWSP_PtzCode(int in_iPtzCmd) const {
    // Negative or too large commands read as an empty entry, so the caller still sends code 0.
    if (in_iPtzCmd < 0 || in_iPtzCmd >= TBX_D_PVM_DP_OWSP_PTZ_TABLE_SIZE) {
        return 0; // as an empty entry
    }
    // Only the low 16 bits are returned; the PTZ request then keeps only the low byte. The codes
    // set at start, 5 to 15, fit in either.
    return static_cast<int>(m_dwPtzCode[in_iPtzCmd] & 0xFFFF);
}

// ---------------------------------------------------------------------------------------
// Packets going to the device

int TBX_C_PVM_DP_OWSP_Protocol::SendProData(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                            const unsigned char* in_pTlvs, int in_iTlvLen) {
    if (in_pConn == nullptr) {
        return 0;
    }
    // 128 bytes hold the 8-byte head plus up to 120 bytes of records. Anything longer makes the
    // writer fail, and then nothing is sent.
    unsigned char packet[128] = {};
    tbxbo::Writer w(packet, sizeof packet);
    // The length counts everything after itself: the 1 word plus the records. For the 68-byte
    // login records this is 72, and the packet is 76 bytes.
    w.U32BE(static_cast<uint32_t>(in_iTlvLen + 4));
    w.U32(1);
    w.Bytes(in_pTlvs, static_cast<size_t>(in_iTlvLen));
    // 1 only when the writer held all bytes and the send reported 1; the buffer is wiped in either
    // case.
    const int ok = w.Ok() && TBX_F_PVM_DP_SendProDataToUp(in_pConn, packet, static_cast<int>(w.Pos())) == 1;
    // The login packet holds the password.
    explicit_bzero(packet, sizeof packet);
    return ok ? 1 : 0;
}

int TBX_C_PVM_DP_OWSP_Protocol::TBX_F_PVM_OWSP_PRO_SendProData_LoginReq(
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn, const char* in_sUserName, const char* in_sUserPwd) {
    if (strlen(in_sUserName) > kMaxLoginText || strlen(in_sUserPwd) > kMaxLoginText) {
        return 0;
    }
    // 68 bytes are filled exactly. They are the version record (4-byte head, two 16-bit 4s) and
    // the login record (4-byte head, 56-byte value: user 32, password 16, a zero word, 4 zero
    // bytes).
    unsigned char tlvs[68] = {};
    tbxbo::Writer w(tlvs, sizeof tlvs);
    w.U16(TBX_D_PVM_DP_OWSP_TLV_VERSION);
    w.U16(4);
    w.U16(4);
    w.U16(4);
    w.U16(TBX_D_PVM_DP_OWSP_TLV_LOGIN_REQ);
    w.U16(56);
    PutField(w, in_sUserName, TBX_D_PVM_DP_OWSP_USER_FIELD);
    PutField(w, in_sUserPwd, TBX_D_PVM_DP_OWSP_PWD_FIELD);
    w.U32(0);
    w.Zeros(4);
    const int ok = w.Ok() ? SendProData(in_pConn, tlvs, static_cast<int>(w.Pos())) : 0;
    // The record copy holds the password as well, so it is wiped whether or not the send worked.
    explicit_bzero(tlvs, sizeof tlvs);
    return ok;
}

int TBX_C_PVM_DP_OWSP_Protocol::TBX_F_PVM_OWSP_PRO_SendProData_PtzCtrlReq(
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn, int in_iChNo, int in_iCode) {
    // One 12-byte record: a 4-byte head and an 8-byte value made of a zero word, the channel byte,
    // the code byte and a zero 16-bit word. Channel and code are each cut to a byte, so channel
    // 257 goes as 1.
    unsigned char tlv[12] = {};
    tbxbo::Writer w(tlv, sizeof tlv);
    w.U16(TBX_D_PVM_DP_OWSP_TLV_PTZ);
    w.U16(8);
    w.U32(0);
    w.U8(static_cast<uint8_t>(in_iChNo));
    w.U8(static_cast<uint8_t>(in_iCode));
    w.U16(0);
    // A null connection is refused inside SendProData, which returns 0.
    return w.Ok() ? SendProData(in_pConn, tlv, static_cast<int>(w.Pos())) : 0;
}

// ---------------------------------------------------------------------------------------
// Orders

void TBX_C_PVM_DP_OWSP_Protocol::TBX_F_PVM_DP_DoOrderData_ORDER_CAMERA_CONNECT(unsigned char* in_pMsg,
                                                                               int in_iMsgLen) {
    // The base handling runs first. The head is then read again to find the camera it just took
    // in.
    TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_DoOrderData_ORDER_CAMERA_CONNECT(in_pMsg, in_iMsgLen);
    // A camera of a device whose connection stands already needs nothing more than the
    // connection: it is answered now, not left for the connect time limit.
    _TBX_S_PVM_ORDER_MSG_HEAD head;
    TBX_F_PVM_ORDER_ReadHead(in_pMsg, in_iMsgLen, &head);
    _TBX_S_PVM_DP_DEV_DATA* dev = nullptr;
    _TBX_S_PVM_DP_VENDOR_CAMERA_DATA* cam = CameraOf(head.dwCameraConnId, &dev);
    // DoDevLoginStep sets iConnected once the TCP connection stands, so a camera added to an
    // already connected device is answered here. All four conditions must hold; otherwise the
    // base's time limit decides.
    if (cam != nullptr && cam->iConnectState == TBX_D_PVM_DP_CAMERA_CONNECT_STATE_WAIT_LOGIN &&
        dev->iDevLoginState == TBX_D_PVM_DP_OWSP_DEV_LOGIN_STATE_CONNECTING && dev->iConnected != 0 &&
        TBX_F_PVM_DP_GetOrderConn(dev) != nullptr) {
        // Every camera of the device gets the connect answer 0, not only the one in this order.
        TBX_F_PVM_DP_SendDevAllCameraConnRespMsg(dev, 0);
    }
}

// No login is sent at connect time. The connection is only marked, and every camera connect is
// answered 0; the login is left to StartCameraRealplayFlow.
int TBX_C_PVM_DP_OWSP_Protocol::TBX_F_PVM_DP_DoDevLoginStep(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                                            _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*,
                                                            const _TBX_S_PVM_NET_TCP_CONNECT&) {
    // The cameras are connected once the connection stands; the login waits for live view.
    in_pDev->iConnected = 1;
    TBX_F_PVM_DP_SendDevAllCameraConnRespMsg(in_pDev, 0);
    return 1;
}

int TBX_C_PVM_DP_OWSP_Protocol::TBX_F_PVM_DP_StartCameraRealplayFlow(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                                                     _TBX_S_PVM_DP_VENDOR_CAMERA_DATA*) {
    // The login starts the stream; the realplay state stays idle, so a later open logs in
    // again.
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn = TBX_F_PVM_DP_GetOrderConn(in_pDev);
    // With no order connection or a failed send, 0 comes back and the login state is left as it
    // was.
    if (conn == nullptr ||
        TBX_F_PVM_OWSP_PRO_SendProData_LoginReq(conn, in_pDev->sUserName, in_pDev->sUserPwd) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_OWSP_DoNetData_NET_TCP_CONNECT "
                                  "TBX_F_PVM_OWSP_PRO_SendProData_LoginReq fail.");
        return 0;
    }
    // DoSingleMediaPacket checks this state to take a first video record as a successful login.
    TBX_F_PVM_DP_SetDevLoginState(in_pDev, TBX_D_PVM_DP_OWSP_DEV_LOGIN_STATE_WAIT_LOGIN_RESP);
    return 1;
}

int TBX_C_PVM_DP_OWSP_Protocol::TBX_F_PVM_DP_SendPtzCommand(_TBX_S_PVM_DP_DEV_DATA*,
                                                            _TBX_S_PVM_DP_VENDOR_CAMERA_DATA* in_pCamera,
                                                            _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pOrderConn,
                                                            int in_iPtzCmd, uint32_t, uint32_t, uint32_t) {
    // A command without an entry still goes out, with code 0.
    const int code = TBX_F_PVM_OWSP_PtzCode(in_iPtzCmd);
    if (TBX_F_PVM_OWSP_PRO_SendProData_PtzCtrlReq(in_pOrderConn, in_pCamera->iChNo, code) != 1) {
        return 0;
    }
    // The last command is recorded only after the send worked.
    in_pCamera->dwLastPtzCmd = static_cast<uint32_t>(code);
    in_pCamera->iPtzCmdSent = 1;
    return 1;
}

void TBX_C_PVM_DP_OWSP_Protocol::AnswerWaitingOpens(_TBX_S_PVM_DP_DEV_DATA* in_pDev, int in_iResult) {
    // A camera waits when its saved order is non-empty and has the code OPEN_REALPLAY; each such
    // camera gets in_iResult. Null slots are skipped.
    for (_TBX_S_PVM_DP_CAMERA_DATA* cam : in_pDev->pCameraData) {
        if (cam != nullptr && cam->tOrder.iLen > 0 &&
            TBX_F_PVM_DP_OrderCodeOf(cam->tOrder) == ORDER_OPEN_REALPLAY) {
            TBX_F_PVM_DP_SendOrderRespMsg(cam, in_iResult);
        }
    }
}

// The waiting opens are answered before the device is marked logged in.
void TBX_C_PVM_DP_OWSP_Protocol::LoginAccepted(_TBX_S_PVM_DP_DEV_DATA* in_pDev) {
    TBX_F_LOG_SR_ShowInfoF("OWSP %s.", kTextLoginOk);
    AnswerWaitingOpens(in_pDev, 0);
    TBX_F_PVM_DP_SetDevLoggedIn(in_pDev);
}

void TBX_C_PVM_DP_OWSP_Protocol::TBX_F_PVM_DP_OnOrderConnLost(_TBX_S_PVM_DP_DEV_DATA* in_pDev) {
    // The connection carried the stream too: a live view waiting for its login has lost it.
    AnswerWaitingOpens(in_pDev, TBX_D_PVM_DP_RESULT_REALPLAY_START_FAIL);
    in_pDev->iConnected = 0;
    TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_OnOrderConnLost(in_pDev);
}

// ---------------------------------------------------------------------------------------
// Receiving

_TBX_S_PVM_DP_DEV_DATA* TBX_C_PVM_DP_OWSP_Protocol::TBX_F_PVM_DP_QueryDevDataByLogicTcpConnData(
    const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn, _TBX_S_PVM_DP_CAMERA_DATA** out_ppCamera) {
    // The base lookup runs first. Only when it finds the device but no camera on the order
    // connection is the first non-null camera taken.
    _TBX_S_PVM_DP_DEV_DATA* dev =
        TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_QueryDevDataByLogicTcpConnData(in_pConn, out_ppCamera);
    // The device's one connection carries the stream of its first camera.
    if (dev != nullptr && out_ppCamera != nullptr && *out_ppCamera == nullptr &&
        in_pConn->iLogicConnType == TBX_D_PVM_DP_OWSP_LOGIN_CONN_TYPE_ORDER) {
        for (_TBX_S_PVM_DP_CAMERA_DATA* cam : dev->pCameraData) {
            if (cam != nullptr) {
                *out_ppCamera = cam;
                break;
            }
        }
    }
    return dev;
}

bool TBX_C_PVM_DP_OWSP_Protocol::TBX_F_PVM_DP_IsClearCacheConn(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*,
                                                               const _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) {
    // Every connection that carries a camera falls under the clear-cache rule; one without a
    // camera does not.
    return in_pCamera != nullptr;
}

void TBX_C_PVM_DP_OWSP_Protocol::TBX_F_PVM_DP_DoRecvProData(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                            uint32_t in_dwBacklog,
                                                            const unsigned char* in_pData, int in_iDataLen) {
    _TBX_S_PVM_DP_CAMERA_DATA* cam = nullptr;
    if (in_pConn != nullptr && in_iDataLen > 0 &&
        TBX_F_PVM_DP_QueryDevDataByLogicTcpConnData(in_pConn, &cam) && cam != nullptr) {
        // Bytes since the last key frame over the P frames since it: the frame size the
        // clear-cache rule weighs the backlog with.
        if (cam->llCurGopBytes < INT64_MAX - in_iDataLen) {
            cam->llCurGopBytes += in_iDataLen;
        }
        // With 30000 bytes since the key frame over 3 P frames, the average is 10000. With no P
        // frame yet (count 0), the last average stays, and a value over INT32_MAX is clamped.
        if (cam->llCurGopBytes > 0 && cam->iCurGopFrames > 0) {
            const int64_t avg = cam->llCurGopBytes / cam->iCurGopFrames;
            cam->iGopAvgFrameSize = static_cast<int32_t>(avg > INT32_MAX ? INT32_MAX : avg);
        }
    }
    TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_DoRecvProData(in_pConn, in_dwBacklog, in_pData, in_iDataLen);
}

int64_t TBX_C_PVM_DP_OWSP_Protocol::TBX_F_PVM_DP_GetProPacketTotalLen(
    const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*, const unsigned char* in_pHead, int in_iHeadLen) {
    // The first 4 bytes, big-endian, give the length of the rest, and the length word itself is
    // added. A head of 00 00 00 48 gives 76. A head under 4 bytes gives -1.
    tbxbo::Reader r(in_pHead, static_cast<size_t>(in_iHeadLen));
    const uint32_t rest = r.U32BE();
    return r.Ok() ? static_cast<int64_t>(rest) + 4 : -1;
}

// What one packet's walk works on: the connection it came on (a refused login takes it
// away) and the records it serves.
struct TBX_C_PVM_DP_OWSP_Protocol::Walk {
    // Lets the static callback reach the module.
    TBX_C_PVM_DP_OWSP_Protocol* pModule;
    // The connection is kept as an id, not a pointer, because handling a record may remove the
    // connection.
    uint32_t dwConnId;
    _TBX_S_PVM_DP_DEV_DATA* pDev;
    _TBX_S_PVM_DP_VENDOR_CAMERA_DATA* pCamera;
};

// Bridges the C-style walk to the member handler. After each record the connection is found again
// by id, and the walk ends (0) when the connection, device or camera is gone, so later records
// never use a stale pointer.
int TBX_C_PVM_DP_OWSP_Protocol::OnTlv(void* in_pUser, const _TBX_S_PVM_DP_OWSP_TLV& in_tTlv) {
    Walk& walk = *static_cast<Walk*>(in_pUser);
    TBX_C_PVM_DP_OWSP_Protocol* m = walk.pModule;
    if (m->TBX_F_PVM_OWSP_DoTlvData(walk, in_tTlv) == 0) {
        return 0;
    }
    // What a record's handling ran may have ended the device or its cameras.
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn = m->ConnOf(walk.dwConnId);
    walk.pDev = conn != nullptr ? m->OwnerOf(conn, &walk.pCamera) : nullptr;
    return walk.pDev != nullptr && walk.pCamera != nullptr ? 1 : 0;
}

void TBX_C_PVM_DP_OWSP_Protocol::TBX_F_PVM_OWSP_DoSingleProPacket(
    _TBX_S_PVM_DP_OWSP_LOGIC_TCP_CONN_DATA* in_pConn, const unsigned char* in_pPacket, int in_iPacketLen) {
    // Device and camera are looked up once before the walk; OnTlv keeps them current after each
    // record.
    Walk walk{this, in_pConn->dwProTcpConnId, nullptr, nullptr};
    walk.pDev = OwnerOf(in_pConn, &walk.pCamera);
    if (walk.pDev == nullptr || walk.pCamera == nullptr) {
        TBX_F_LOG_SR_WriteLogF(
            2, "TBX_F_PVM_OWSP_DoRecvProData TBX_F_PVM_OWSP_QueryDevDataByLogicTcpConnData fail.");
        return;
    }
    // The record count is not needed here; a packet with no whole record does nothing.
    TBX_F_PVM_OWSP_WalkTlvs(in_pPacket, in_iPacketLen, &OnTlv, &walk);
}

int TBX_C_PVM_DP_OWSP_Protocol::TBX_F_PVM_OWSP_DoTlvData(Walk& io_tWalk,
                                                         const _TBX_S_PVM_DP_OWSP_TLV& in_tTlv) {
    switch (in_tTlv.iType) {
    case TBX_D_PVM_DP_OWSP_TLV_LOGIN_ANSWER:
        return TBX_F_PVM_OWSP_DoSingleTlvData_LOGIN_ANSWER(io_tWalk, in_tTlv);
    case TBX_D_PVM_DP_OWSP_TLV_VIDEO_KEY:
    case TBX_D_PVM_DP_OWSP_TLV_VIDEO_P:
        TBX_F_PVM_OWSP_DoSingleMediaPacket(io_tWalk, in_tTlv);
        return 1;
    case TBX_D_PVM_DP_OWSP_TLV_STREAM_FORMAT:
        // The frame rate sits at value byte 16. It is taken only when the value is longer than 16
        // bytes and that byte is nonzero; otherwise the old rate stays.
        if (in_tTlv.iLen > 16 && in_tTlv.pValue[16] != 0) {
            io_tWalk.pCamera->iFrameRate = in_tTlv.pValue[16];
        }
        return 1;
    // These records are only logged with their length; nothing is forwarded up.
    case 97:
    case 98:
        TBX_F_LOG_SR_ShowInfoF("OWSP %s: %d.", kTextAudio, in_tTlv.iLen);
        return 1;
    // Types received and ignored without a log.
    case 40:
    case 52:
    case 65:
    case 70:
    case 99:
        return 1;
    // An unknown type is logged, but 1 keeps the walk going to the next record.
    default:
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_OWSP_DoTlvData pTlvHead->usTlvType fail.");
        return 1;
    }
}

int TBX_C_PVM_DP_OWSP_Protocol::TBX_F_PVM_OWSP_DoSingleTlvData_LOGIN_ANSWER(
    Walk& io_tWalk, const _TBX_S_PVM_DP_OWSP_TLV& in_tTlv) {
    tbxbo::Reader r(in_tTlv.pValue, static_cast<size_t>(in_tTlv.iLen));
    // A value under 2 bytes leaves the reader failed and is caught on the next line.
    const int result = r.U16();
    if (!r.Ok()) {
        // No result in it: the login's time limit answers.
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_OWSP_DoSingleTlvData_LOGIN_ANSWER usTlvLen %d fail.",
                               in_tTlv.iLen);
        return 1;
    }
    if (result == kLoginAccepted) {
        LoginAccepted(io_tWalk.pDev);
        return 1;
    }
    TBX_F_LOG_SR_ShowInfoF("OWSP %s: %d.", kTextLoginRefused, result);
    // The waiting opens are answered before the device is marked failed.
    AnswerWaitingOpens(io_tWalk.pDev, kLoginRefusedResult);
    TBX_F_PVM_DP_SetDevLoginFailed(io_tWalk.pDev, kLoginRefusedResult, true);
    // 0 ends the walk at once, so OnTlv does not look up the walk again after the failed login.
    return 0;
}

void TBX_C_PVM_DP_OWSP_Protocol::TBX_F_PVM_OWSP_DoSingleMediaPacket(Walk& io_tWalk,
                                                                    const _TBX_S_PVM_DP_OWSP_TLV& in_tTlv) {
    _TBX_S_PVM_DP_VENDOR_CAMERA_DATA* cam = io_tWalk.pCamera;
    // A video record that comes before the login answer tells that the login went through.
    if (io_tWalk.pDev->iDevLoginState == TBX_D_PVM_DP_OWSP_DEV_LOGIN_STATE_WAIT_LOGIN_RESP) {
        LoginAccepted(io_tWalk.pDev);
    }
    const bool key = in_tTlv.iType == TBX_D_PVM_DP_OWSP_TLV_VIDEO_KEY;
    // A key frame resets both GOP counts; a P frame counts up, stopping at INT32_MAX. This
    // counting happens even for values dropped just below for lacking a start code.
    if (key) {
        cam->iCurGopFrames = 0;
        cam->llCurGopBytes = 0;
    } else if (cam->iCurGopFrames < INT32_MAX) {
        ++cam->iCurGopFrames;
    }
    static const unsigned char kStartCode[4] = {0, 0, 0, 1};
    // Only values that begin with 00 00 00 01 go up, and they go whole, start code included.
    // Shorter values are dropped.
    if (in_tTlv.iLen < 4 || memcmp(in_tTlv.pValue, kStartCode, 4) != 0) {
        return;
    }
    _TBX_S_MON_MEDIA_FRAME_HEAD h = {};
    h.iMediaType = TBX_D_MON_MEDIA_TYPE_VIDEO;
    h.iVideoCodecId = 10;
    h.iFrameType = key ? TBX_D_MON_FRAME_TYPE_I : TBX_D_MON_FRAME_TYPE_P;
    TBX_F_PVM_DP_SendMediaDataToUp(cam, &h, in_tTlv.pValue, in_tTlv.iLen);
}
