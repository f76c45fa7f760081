/*
 * Drives devices that speak a tagged binary protocol over one TCP connection each, on top of the
 * shared vendor base. Orders from above arrive through the DoOrderData overrides. Live view starts
 * by sending the video and audio start requests, and the camera becomes REALPLAYING only when the
 * device's video start answer reports 0. The base cuts received bytes into packets with
 * GetProPacketTotalLen and, after alignment is lost, with FindPacketHead. DoSingleProPacket then
 * routes keep-alives, the start answer and MO_V media. Closing or disconnecting while playing
 * parks the order in CLOSING, and DoCameraTimer answers it once the clock's second has moved on.
 */
#include "TBX_PVM_DP_GZQH_Protocol.h"

#include "TBX_LOG_Server.h"
#include "TBX_SYS_ByteCursor.h"

#include <cstring>

namespace {

// The third value is this protocol's 23-byte head length; the other values are passed to the base
// as they stand.
constexpr _TBX_S_PVM_DP_VENDOR_LIMITS kLimits = {
    1, 0, TBX_D_PVM_DP_GZQH_HEAD_LEN, 120, 6, 120, 7, 5, 120, 120, 4, 0};
// The orders this module handles; the profile gets them as its order list and leaves its two other
// lists empty.
constexpr int32_t kBuiltOrders[] = {ORDER_CAMERA_CONNECT, ORDER_CAMERA_DISCONNECT, ORDER_OPEN_REALPLAY,
                                    ORDER_CLOSE_REALPLAY, ORDER_PTZ};

constexpr _TBX_S_PVM_DP_MODULE_PROFILE MakeProfile() {
    _TBX_S_PVM_DP_MODULE_PROFILE p = TBX_F_PVM_DP_VendorProfile(
        "GZQH", kLimits, TBX_F_PVM_DP_OrderList(kBuiltOrders), _TBX_S_PVM_DP_ORDER_LIST{nullptr, 0},
        _TBX_S_PVM_DP_ORDER_LIST{nullptr, 0});
    // One connection per device: a device already present refuses the connect (2), so a
    // record that cannot be made answers 3.
    p.tConnect.iDev = 3;
    p.iDevShare = TBX_D_PVM_DP_DEV_SHARE_NEVER;
    return p;
}
// Built once at compile time and handed to the vendor base by the constructor.
constexpr _TBX_S_PVM_DP_MODULE_PROFILE kProfile = MakeProfile();

// The answer DoOrderData_ORDER_CAMERA_CONNECT gives when the parsed device already has a record,
// as the profile's comment describes.
constexpr int kConnectDevPresent = 2;

// 收到视频请求应答
const char kTextVideoStartAnswer[] = "\xCA\xD5\xB5\xBD\xCA\xD3\xC6\xB5\xC7\xEB\xC7\xF3\xD3\xA6\xB4\xF0";

// Recognises either packet tag: MO_O for requests and answers, MO_V for media. The caller must
// have at least 4 readable bytes at in_p.
bool IsTag(const unsigned char* in_p) {
    return memcmp(in_p, "MO_O", 4) == 0 || memcmp(in_p, "MO_V", 4) == 0;
}

// Body length of the head at in_p (23 bytes readable).
uint32_t BodyLen(const unsigned char* in_p) {
    // Reads the 32-bit length field at offset 15, which comes after the tag, the opcode and the
    // padding that SendProData writes. The reader is bounded to one head length.
    tbxbo::Reader r(in_p, TBX_D_PVM_DP_GZQH_HEAD_LEN);
    r.Skip(15);
    return r.U32();
}

} // namespace

int TBX_F_PVM_GZQH_FirstSliceNalType(const unsigned char* in_pData, int in_iLen) {
    // Null input, or fewer than 5 bytes, gives 0; 5 bytes is the shortest input that can hold a
    // 4-byte start code plus one NAL header byte.
    if (in_pData == nullptr || in_iLen < 5) {
        return 0;
    }
    // Encoders put slices behind 3-byte start codes as often as behind 4-byte ones; a 4-byte
    // code ends in a 3-byte one, so looking for 00 00 01 finds both.
    for (int i = 0; i + 3 < in_iLen; ++i) {
        if (in_pData[i] == 0 && in_pData[i + 1] == 0 && in_pData[i + 2] == 1) {
            // For 00 00 00 01 65 the match is at i = 1, and 0x65 & 0x1F gives 5, an IDR slice; a
            // header byte of 0x41 would give 1.
            const int type = in_pData[i + 3] & 0x1F;
            if (type == 1 || type == 5) {
                return type;
            }
            // Other NAL types, such as parameter sets, are passed over: the jump of 2 plus the
            // loop's ++i resumes the search at their header byte.
            i += 2;
        }
    }
    // No slice anywhere in the buffer; DoVideoData treats 0 as a frame to drop and resync on.
    return 0;
}

int TBX_F_PVM_GZQH_FindPacketHead(const unsigned char* in_pData, int in_iLen, int* out_piDropLen) {
    *out_piDropLen = 0;
    // A head plus one byte is the least that can be judged, so shorter input drops nothing and
    // waits for more.
    if (in_pData == nullptr || in_iLen < TBX_D_PVM_DP_GZQH_HEAD_LEN + 1) {
        return 0;
    }
    int i = 0;
    // Candidates stop at in_iLen - 24, so each one has a full head behind it. When nothing
    // qualifies, i ends at in_iLen - 23 and those last 23 bytes are kept for the next call.
    for (; i <= in_iLen - (TBX_D_PVM_DP_GZQH_HEAD_LEN + 1); ++i) {
        if (!IsTag(in_pData + i)) {
            continue;
        }
        // Offset of the following packet's tag, computed in 64 bits so a huge declared length
        // cannot wrap. Example: a tag at 10 with a body of 50 gives next = 83.
        const uint64_t next = static_cast<uint64_t>(i) + BodyLen(in_pData + i) + TBX_D_PVM_DP_GZQH_HEAD_LEN;
        // In that example with in_iLen 100, next + 4 = 87 fits, so the bytes at 83 are compared
        // against the tags.
        if (next + 4 > static_cast<uint64_t>(in_iLen)) {
            // This candidate waits for the next packet's tag; what lies before it goes.
            *out_piDropLen = i;
            return 0;
        }
        // A tag with another tag right behind its packet is taken as a real head. A candidate
        // whose length does not land on a tag is passed over.
        if (IsTag(in_pData + next)) {
            *out_piDropLen = i;
            return 1;
        }
    }
    *out_piDropLen = i;
    return 0;
}

// Hands kProfile and the clock to the vendor base.
TBX_C_PVM_DP_GZQH_Protocol::TBX_C_PVM_DP_GZQH_Protocol(const _TBX_S_SYS_CLOCK& in_tClock)
    : TBX_C_PVM_DP_VendorBase(kProfile, in_tClock) {}

// Registry entry that pairs the vendor id and name with a factory for this class.
const _TBX_S_PVM_MODULE_DESC TBX_D_PVM_DP_GZQH_MODULE_DESC = {
    TBX_D_VENDOR_ID_GZQH, "GZQH", &TBX_F_PVM_CreateModule<TBX_C_PVM_DP_GZQH_Protocol>};

int TBX_C_PVM_DP_GZQH_Protocol::SendProData(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn, int in_iOpcode,
                                            const unsigned char* in_pBody, int in_iBodyLen) {
    if (in_pConn == nullptr) {
        return 0;
    }
    // Holds the 23-byte head plus at most 8 body bytes. A longer body makes the writer fail, so
    // the function returns 0 and sends nothing.
    unsigned char packet[TBX_D_PVM_DP_GZQH_HEAD_LEN + 8] = {};
    tbxbo::Writer w(packet, sizeof packet);
    // Head layout: tag, opcode at 4, nine zero bytes, body length at 15, then four zero bytes, for
    // 23 bytes in all.
    w.Bytes("MO_O", 4);
    w.U16(static_cast<uint16_t>(in_iOpcode));
    w.Zeros(9);
    w.U32(static_cast<uint32_t>(in_iBodyLen));
    w.Zeros(4);
    w.Bytes(in_pBody, static_cast<size_t>(in_iBodyLen));
    if (!w.Ok()) {
        return 0;
    }
    // Only a 1 from the send counts as success; any other value becomes 0.
    return TBX_F_PVM_DP_SendProDataToUp(in_pConn, packet, static_cast<int>(w.Pos())) == 1 ? 1 : 0;
}

int TBX_C_PVM_DP_GZQH_Protocol::SendStop(_TBX_S_PVM_DP_DEV_DATA* in_pDev) {
    // Asks the device to end video and then audio on its order connection. Audio is not asked when
    // the video request fails, and the result is that of the last request sent.
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn = TBX_F_PVM_DP_GetOrderConn(in_pDev);
    if (conn == nullptr) {
        return 0;
    }
    if (TBX_F_PVM_GZQH_PRO_SendProData_VIDEO_END(conn) != 1) {
        return 0;
    }
    return TBX_F_PVM_GZQH_PRO_SendProData_AUDIO_END(conn);
}

void TBX_C_PVM_DP_GZQH_Protocol::TBX_F_PVM_DP_DoOrderData_ORDER_CAMERA_CONNECT(unsigned char* in_pMsg,
                                                                               int in_iMsgLen) {
    _TBX_S_PVM_OB_CAMERA_CONNECT body;
    _TBX_S_PVM_DP_CONN_PARAM p;
    // Only a well-formed order is checked here for a duplicate device.
    if (TBX_F_PVM_OB_Read(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET, in_iMsgLen - TBX_D_PVM_ORDER_BODY_OFFSET,
                          &body) == 1 &&
        TBX_F_PVM_DP_ParseConnParam(body, &p) == 1) {
        // The lookup matches an existing device on id, host, port, user name and password.
        const bool present = TBX_F_PVM_DP_QueryDevDataByDevParam(p.sDevId, p.sHost, p.usPort, p.sUserName,
                                                                 p.sUserPwd) != nullptr;
        // The parsed copy holds the password, so it is wiped as soon as the lookup is done, on
        // both paths.
        explicit_bzero(&p, sizeof p);
        if (present) {
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_GZQH_DoOrderData_ORDER_CAMERA_CONNECT device exists.");
            TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, kConnectDevPresent,
                                         "DoOrderData_ORDER_CAMERA_CONNECT");
            return;
        }
    }
    // The core parses again (answering a string that does not parse with 1), makes the device,
    // its camera and the connection; the device counts as logged in once it stands.
    TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_DoOrderData_ORDER_CAMERA_CONNECT(in_pMsg, in_iMsgLen);
}

void TBX_C_PVM_DP_GZQH_Protocol::TBX_F_PVM_DP_DoOrderData_ORDER_CAMERA_DISCONNECT(unsigned char* in_pMsg,
                                                                                  int in_iMsgLen) {
    const char* op = "DoOrderData_ORDER_CAMERA_DISCONNECT";
    _TBX_S_PVM_ORDER_MSG_HEAD head;
    TBX_F_PVM_ORDER_ReadHead(in_pMsg, in_iMsgLen, &head);
    _TBX_S_PVM_DP_DEV_DATA* dev = nullptr;
    // Finds the camera, and its device, by the camera connection id taken from the order head.
    _TBX_S_PVM_DP_VENDOR_CAMERA_DATA* cam = CameraOf(head.dwCameraConnId, &dev);
    if (cam == nullptr) {
        // An unknown camera is answered 0, as if it were already disconnected.
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 0, op);
        return;
    }
    if (cam->iRealplayFlowState == TBX_D_PVM_DP_GZQH_REALPLAY_FLOW_STATE_REALPLAYING) {
        // The device is told to stop first; the timer answers a second later and then frees
        // the camera with its device, so the same device can connect again.
        if (TBX_F_PVM_DP_SaveOrder(cam, in_pMsg, in_iMsgLen) != 1) {
            // The order could not be kept for the timer's later answer, so it is answered 5 now
            // and playing goes on.
            TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 5, op);
            return;
        }
        SendStop(dev);
        cam->iRealplayFlowState = TBX_D_PVM_DP_GZQH_REALPLAY_FLOW_STATE_CLOSING;
        cam->llStateTime = TBX_F_PVM_DP_Now();
        return;
    }
    // When not playing, the camera is freed and the order answered at once.
    TBX_F_PVM_DP_DeleteCameraData(cam);
    TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 0, op);
}

int TBX_C_PVM_DP_GZQH_Protocol::TBX_F_PVM_DP_StartCameraRealplayFlow(
    _TBX_S_PVM_DP_DEV_DATA* in_pDev, _TBX_S_PVM_DP_VENDOR_CAMERA_DATA* in_pCamera) {
    // Sends the video start request and then the audio start request, each with body byte 1. Only
    // when both go out does the camera wait for the device's answer; on 0 its state is left
    // unchanged.
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn = TBX_F_PVM_DP_GetOrderConn(in_pDev);
    if (conn == nullptr || TBX_F_PVM_GZQH_PRO_SendProData_VIDEO_START_REQ(conn) != 1 ||
        TBX_F_PVM_GZQH_PRO_SendProData_AUDIO_START_REQ(conn) != 1) {
        return 0;
    }
    in_pCamera->iRealplayFlowState = TBX_D_PVM_DP_GZQH_REALPLAY_FLOW_STATE_WAIT_REALPLAY_RESP;
    in_pCamera->llStateTime = TBX_F_PVM_DP_Now();
    return 1;
}

void TBX_C_PVM_DP_GZQH_Protocol::TBX_F_PVM_DP_DoOrderData_ORDER_CLOSE_REALPLAY(unsigned char* in_pMsg,
                                                                               int in_iMsgLen) {
    const char* op = "DoOrderData_ORDER_CLOSE_REALPLAY";
    // The camera connection id is the first 32-bit word of the order body.
    const uint32_t cameraConnId = TBX_F_PVM_MSG_GetU32(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET);
    _TBX_S_PVM_DP_DEV_DATA* dev = nullptr;
    _TBX_S_PVM_DP_VENDOR_CAMERA_DATA* cam = CameraOf(cameraConnId, &dev);
    if (cam == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_GZQH_%s TBX_F_PVM_GZQH_QueryCameraDataByCameraConnId fail.", op);
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, TBX_D_PVM_DP_RESULT_CAMERA_UNKNOWN, op);
        return;
    }
    // No play-state check here: the stop requests go out and the camera enters CLOSING whatever it
    // was doing. DoCameraTimer later answers the kept order with 0.
    if (TBX_F_PVM_DP_SaveOrder(cam, in_pMsg, in_iMsgLen) != 1) {
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, TBX_D_PVM_DP_RESULT_REALPLAY_COPY_FAIL, op);
        return;
    }
    SendStop(dev);
    cam->iRealplayFlowState = TBX_D_PVM_DP_GZQH_REALPLAY_FLOW_STATE_CLOSING;
    cam->llStateTime = TBX_F_PVM_DP_Now();
}

int TBX_C_PVM_DP_GZQH_Protocol::TBX_F_PVM_DP_SendPtzCommand(_TBX_S_PVM_DP_DEV_DATA*,
                                                            _TBX_S_PVM_DP_VENDOR_CAMERA_DATA*,
                                                            _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pOrderConn,
                                                            int in_iPtzCmd, uint32_t, uint32_t, uint32_t) {
    // Each move command maps to one or two device control codes, sent in order with speed 4; a -1
    // ends the list. Unlisted commands are acknowledged with 1 without contacting the device, and
    // the three parameters are unused.
    int codes[2] = {-1, -1};
    switch (in_iPtzCmd) {
    case 0: // stop
        codes[0] = 0;
        codes[1] = 3;
        break;
    case 21: // up
        codes[0] = 1;
        codes[1] = 4;
        break;
    case 22: // down
        codes[0] = 2;
        codes[1] = 5;
        break;
    case 23: // left
        codes[0] = 4;
        break;
    case 24: // right
        codes[0] = 1;
        break;
    default:
        return 1;
    }
    for (int code : codes) {
        if (code < 0) {
            break;
        }
        // A failed send stops the sequence, so for stop the second code is then never sent.
        if (TBX_F_PVM_GZQH_PRO_SendProData_DEVICE_CONTROL_REQ(in_pOrderConn, code) != 1) {
            return 0;
        }
    }
    return 1;
}

_TBX_S_PVM_DP_DEV_DATA* TBX_C_PVM_DP_GZQH_Protocol::TBX_F_PVM_DP_QueryDevDataByLogicTcpConnData(
    const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn, _TBX_S_PVM_DP_CAMERA_DATA** out_ppCamera) {
    // Camera 0 is filled in only when the caller asked for a camera, the base found none, and the
    // connection is the order connection.
    _TBX_S_PVM_DP_DEV_DATA* dev =
        TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_QueryDevDataByLogicTcpConnData(in_pConn, out_ppCamera);
    // The one connection carries the device's one camera's media too.
    if (dev != nullptr && out_ppCamera != nullptr && *out_ppCamera == nullptr &&
        in_pConn->iLogicConnType == TBX_D_PVM_DP_GZQH_LOGIN_CONN_TYPE_ORDER) {
        *out_ppCamera = TBX_F_PVM_DP_GetCameraData(dev, 0);
    }
    return dev;
}

void TBX_C_PVM_DP_GZQH_Protocol::TBX_F_PVM_DP_OnOrderConnLost(_TBX_S_PVM_DP_DEV_DATA* in_pDev) {
    in_pDev->dwOrderProTcpConnId = 0;
    if (_TBX_S_PVM_DP_CAMERA_DATA* cam = TBX_F_PVM_DP_GetCameraData(in_pDev, 0)) {
        // A kept order is answered with the realplay start failure result; without one, the layer
        // above is told the camera was disconnected.
        if (cam->tOrder.iLen > 0) {
            TBX_F_PVM_DP_SendOrderRespMsg(cam, TBX_D_PVM_DP_RESULT_REALPLAY_START_FAIL);
        } else {
            TBX_F_PVM_DP_SendMsgToUp_ORDER_NOTIFY_DISCONNECT(cam, TBX_D_PVM_DISCONNECT_REASON_MEDIA_CONN,
                                                             m_tProfile.sMediaConnLostText);
        }
    }
    // The device is deleted in every case, so a later connect order for it finds no record and is
    // let through.
    TBX_F_PVM_GZQH_DeleteDevData(in_pDev);
}

int64_t TBX_C_PVM_DP_GZQH_Protocol::TBX_F_PVM_DP_GetProPacketTotalLen(
    const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*, const unsigned char* in_pHead, int in_iHeadLen) {
    // Returns -1 for a short head or a missing tag. Otherwise it returns head plus body; for
    // example, a body of 100 gives 123.
    if (in_iHeadLen < TBX_D_PVM_DP_GZQH_HEAD_LEN || !IsTag(in_pHead)) {
        return -1;
    }
    return static_cast<int64_t>(BodyLen(in_pHead)) + TBX_D_PVM_DP_GZQH_HEAD_LEN;
}

bool TBX_C_PVM_DP_GZQH_Protocol::TBX_F_PVM_DP_ScansForHead(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*) {
    return true;
}

int TBX_C_PVM_DP_GZQH_Protocol::TBX_F_PVM_DP_FindProPacketHead(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*,
                                                               const unsigned char* in_pData, int in_iDataLen,
                                                               int* out_piDropLen) {
    return TBX_F_PVM_GZQH_FindPacketHead(in_pData, in_iDataLen, out_piDropLen);
}

void TBX_C_PVM_DP_GZQH_Protocol::TBX_F_PVM_DP_OnProPacketRefused(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*,
                                                                 _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                                                 int64_t) {
    // Sets the camera's resync flag when the base refuses a packet; without a camera nothing is
    // done.
    if (in_pCamera != nullptr) {
        in_pCamera->iResync = 1;
    }
}

void TBX_C_PVM_DP_GZQH_Protocol::TBX_F_PVM_DP_DoSingleProPacket(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                                const unsigned char* in_pPacket,
                                                                int in_iPacketLen) {
    _TBX_S_PVM_DP_VENDOR_CAMERA_DATA* cam = nullptr;
    // OwnerOf resolves the connection to its device and camera. Packets that lack either one are
    // logged and dropped.
    _TBX_S_PVM_DP_DEV_DATA* dev = OwnerOf(in_pConn, &cam);
    if (dev == nullptr || cam == nullptr) {
        TBX_F_LOG_SR_WriteLogF(
            2, "TBX_F_PVM_GZQH_DoRecvProData TBX_F_PVM_GZQH_QueryDevDataByLogicTcpConnData fail.");
        return;
    }
    tbxbo::Reader r(in_pPacket, static_cast<size_t>(in_iPacketLen));
    r.Skip(4);
    // The 16-bit opcode follows the 4-byte tag.
    const int opcode = r.U16();
    if (!r.Ok()) {
        return;
    }
    const bool media = memcmp(in_pPacket, "MO_V", 4) == 0;
    // Keep-alives refresh the device's time under either tag.
    if (opcode == TBX_D_PVM_DP_GZQH_OP_KEEP_ALIVE) {
        dev->llLastKeepAliveTime = TBX_F_PVM_DP_Now();
        return;
    }
    // The video start answer counts only under the MO_O tag and only while a start is awaited, so
    // a late or repeated answer is ignored.
    if (!media && opcode == TBX_D_PVM_DP_GZQH_OP_VIDEO_START_ANSWER) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_GZQH_DoSingleProPacket %s.", kTextVideoStartAnswer);
        if (cam->iRealplayFlowState != TBX_D_PVM_DP_GZQH_REALPLAY_FLOW_STATE_WAIT_REALPLAY_RESP) {
            return;
        }
        tbxbo::Reader body(in_pPacket + TBX_D_PVM_DP_GZQH_HEAD_LEN,
                           static_cast<size_t>(in_iPacketLen - TBX_D_PVM_DP_GZQH_HEAD_LEN));
        const int result = body.U16();
        if (!body.Ok()) {
            // An answer without its result word tells nothing; the flow waits on.
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_GZQH_DoSingleProPacket video start answer too short.");
            return;
        }
        // The device's result word goes up unchanged as the order's result. Only 0 moves the
        // camera to REALPLAYING; any other value leaves the state as it was.
        TBX_F_PVM_DP_SendOrderRespMsg(cam, result);
        if (result == 0) {
            cam->iRealplayFlowState = TBX_D_PVM_DP_GZQH_REALPLAY_FLOW_STATE_REALPLAYING;
        }
        return;
    }
    // Media counts only under MO_V; any other opcode is ignored.
    if (media && opcode == TBX_D_PVM_DP_GZQH_OP_VIDEO_DATA) {
        DoVideoData(cam, in_pPacket, in_iPacketLen);
    } else if (media && opcode == TBX_D_PVM_DP_GZQH_OP_AUDIO_DATA) {
        DoAudioData(cam, in_pPacket, in_iPacketLen);
    }
}

void TBX_C_PVM_DP_GZQH_Protocol::DoVideoData(_TBX_S_PVM_DP_VENDOR_CAMERA_DATA* in_pCamera,
                                             const unsigned char* in_pPacket, int in_iLen) {
    if (in_pCamera->iRealplayFlowState != TBX_D_PVM_DP_GZQH_REALPLAY_FLOW_STATE_REALPLAYING) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_GZQH_DoProData_VA_VIDEO_DATA iRealplayFlowState != "
                                  "TBX_D_PVM_DP_GZQH_REALPLAY_FLOW_STATE_REALPLAYING.");
        return;
    }
    // The video payload starts 36 bytes into the packet, so a packet of 36 bytes or fewer has
    // none.
    const int len = in_iLen - TBX_D_PVM_DP_GZQH_VIDEO_OFFSET;
    if (len <= 0) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_GZQH_DoProData_VA_VIDEO_DATA iMediaDataLen <= 0.");
        return;
    }
    const unsigned char* data = in_pPacket + TBX_D_PVM_DP_GZQH_VIDEO_OFFSET;
    const int nal = TBX_F_PVM_GZQH_FirstSliceNalType(data, len);
    if (nal == 0) {
        // When no slice is found, the key-frame flag is cleared so sending resumes only at the
        // next IDR slice, and a resync is requested.
        in_pCamera->iKeyFrameSeen = 0;
        in_pCamera->iResync = 1;
        return;
    }
    _TBX_S_MON_MEDIA_FRAME_HEAD& h = in_pCamera->tWorkFrameHead;
    h = {};
    h.iMediaType = TBX_D_MON_MEDIA_TYPE_VIDEO;
    h.iVideoCodecId = 10;
    h.iFrameRate = 25;
    h.iFrameType = nal == 5 ? TBX_D_MON_FRAME_TYPE_I : TBX_D_MON_FRAME_TYPE_P;
    // Until a key frame arrives, P frames are dropped. With the flag at 0, type 1 returns here,
    // while type 5 sets the flag and is sent; after that both types pass.
    if (in_pCamera->iKeyFrameSeen == 0) {
        if (nal != 5) {
            return;
        }
        in_pCamera->iKeyFrameSeen = 1;
    }
    TBX_F_PVM_DP_SendMediaDataToUp(in_pCamera, &h, data, len);
}

void TBX_C_PVM_DP_GZQH_Protocol::DoAudioData(_TBX_S_PVM_DP_VENDOR_CAMERA_DATA* in_pCamera,
                                             const unsigned char* in_pPacket, int in_iLen) {
    if (in_pCamera->iRealplayFlowState != TBX_D_PVM_DP_GZQH_REALPLAY_FLOW_STATE_REALPLAYING) {
        return;
    }
    // The samples and the rate word sit at fixed places: a shorter packet has neither.
    if (in_iLen < TBX_D_PVM_DP_GZQH_AUDIO_PACKET_MIN) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_GZQH_DoProData_VA_AUDIO_DATA packet too short.");
        return;
    }
    tbxbo::Reader r(in_pPacket, static_cast<size_t>(in_iLen));
    r.Skip(TBX_D_PVM_DP_GZQH_AUDIO_RATE_OFFSET);
    const uint16_t rate = r.U16();
    if (!r.Ok()) {
        return;
    }
    _TBX_S_MON_MEDIA_FRAME_HEAD& h = in_pCamera->tWorkFrameHead;
    h = {};
    h.iMediaType = TBX_D_MON_MEDIA_TYPE_AUDIO;
    h.iAudioCodecId = 26;
    // The rate is taken from the packet as sent; no value is rejected.
    h.iAudioSampleRate = rate;
    // Exactly 160 sample bytes go up per packet, whatever the packet's full length.
    TBX_F_PVM_DP_SendMediaDataToUp(in_pCamera, &h, in_pPacket + TBX_D_PVM_DP_GZQH_AUDIO_OFFSET,
                                   TBX_D_PVM_DP_GZQH_AUDIO_LEN);
}

int TBX_C_PVM_DP_GZQH_Protocol::TBX_F_PVM_DP_SendDevBeartMsg(_TBX_S_PVM_DP_DEV_DATA*,
                                                             _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn) {
    // The heartbeat is a keep-alive packet with an empty body.
    return TBX_F_PVM_GZQH_PRO_SendProData_KEEP_ALIVE(in_pConn);
}

void TBX_C_PVM_DP_GZQH_Protocol::TBX_F_PVM_DP_DoCameraTimer(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                                            _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) {
    // The base's timer work runs first, for every camera.
    TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_DoCameraTimer(in_pDev, in_pCamera);
    _TBX_S_PVM_DP_VENDOR_CAMERA_DATA* cam = AsCamera(in_pCamera);
    // The close finishes once the clock's second count has passed the second the state was set in,
    // so the wait is at most a second. Set at 4999 ms, it ends at 5000; set at 4000, it also ends
    // at 5000.
    if (cam->iRealplayFlowState != TBX_D_PVM_DP_GZQH_REALPLAY_FLOW_STATE_CLOSING ||
        TBX_F_PVM_DP_Now() / 1000 <= cam->llStateTime / 1000) {
        return;
    }
    // The kept order decides how the close ends: after a disconnect the camera is freed once
    // answered, and after a close it only returns to idle.
    const bool disconnect = TBX_F_PVM_DP_OrderCodeOf(cam->tOrder) == ORDER_CAMERA_DISCONNECT;
    cam->iRealplayFlowState = TBX_D_PVM_DP_REALPLAY_FLOW_STATE_IDLE;
    // Stopping is always answered 0; no confirmation from the device is awaited.
    TBX_F_PVM_DP_SendOrderRespMsg(cam, 0);
    if (disconnect) {
        TBX_F_PVM_DP_DeleteCameraData(cam);
    }
}
