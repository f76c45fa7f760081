/*
 * Implements the device protocol module registered for both the HZDH and HZZL vendor ids on top of
 * the shared module core. Orders from above enter TBX_F_PVM_DP_DoOrderData, which sends each one
 * to a handler. Those handlers drive per-camera play and talk state machines and send binary
 * packets to the device. Every packet starts with a 32-byte head whose bytes 4..7 give the
 * extension length. Device replies come back through TBX_F_PVM_DP_DoSingleProPacket, which
 * advances the same states and passes media extensions to either a stream parser or the built-in
 * ZLAV frame scanner. All frames then reach AddFrameToMediaQueue, which sends live frames up at
 * once and holds playback frames in a frame list. Per-device login, retry backoff and heartbeats,
 * plus the play timeouts, run in the module's own timer steps.
 */
#include "TBX_PVM_DP_HZDH_Protocol.h"

#include "CDes.h"
#include "TBX_LOG_Server.h"
#include "TBX_MEM_Manager.h"
#include "TBX_PVM_CODEC_G711.h"
#include "TBX_PVM_ErrorCode.h"
#include "TBX_PVM_NetMsg.h"
#include "TBX_PVM_OrderBody.h"
#include "TBX_PVM_OrderMsg.h"
#include "TBX_SYS_ByteCursor.h"
#include "TBX_SYS_FuncShare.h"
#include "TBX_TOOLS_Queue.h"
#include "TBX_VPI_TOOLS_MediaFrameList.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// 摄像机断开媒体连接
constexpr char kTextMediaConnBroken[] =
    "\xC9\xE3\xCF\xF1\xBB\xFA\xB6\xCF\xBF\xAA\xC3\xBD\xCC\xE5\xC1\xAC\xBD\xD3";
// 处理单个协议数据包,未知消息ID：0x%8.8X.
constexpr char kTextUnknownCmd[] = "\xB4\xA6\xC0\xED\xB5\xA5\xB8\xF6\xD0\xAD\xD2\xE9\xCA\xFD\xBE\xDD\xB0\xFC,"
                                   "\xCE\xB4\xD6\xAA\xCF\xFB\xCF\xA2ID\xA3\xBA"
                                   "0x%8.8X.";
// 对讲音频数据请求响应：失败：%d
constexpr char kTextTalkRspFail[] =
    "\xB6\xD4\xBD\xB2\xD2\xF4\xC6\xB5\xCA\xFD\xBE\xDD\xC7\xEB\xC7\xF3\xCF\xEC\xD3"
    "\xA6\xA3\xBA\xCA\xA7\xB0\xDC\xA3\xBA%d";

// The profile hands this list to the core as the orders this module takes. DoOrderData below has
// its own case for most of them. Camera connect and connection-mode queries fall through to the
// core, and so does camera disconnect, after this module's own step.
constexpr int32_t kBuiltOrders[] = {
    ORDER_CAMERA_CONNECT,       ORDER_CAMERA_DISCONNECT,   ORDER_CAMERA_QUERY_CONN_MODE,
    ORDER_OPEN_REALPLAY,        ORDER_CLOSE_REALPLAY,      ORDER_PTZ,
    ORDER_QUERY_CUR_CHSTREAMNO, ORDER_START_TALK,          ORDER_STOP_TALK,
    ORDER_MEDIA_DATA,           ORDER_QUERY_RECFILE,       ORDER_NSP_QUERY_FILE,
    ORDER_NSP_QUERY_FILE_RANGE, ORDER_START_PLAY_RECFILE,  ORDER_STOP_PLAY_RECFILE,
    ORDER_CTRL_PLAY_RECFILE,    ORDER_PLAYBACK_BY_TIMESECT};
// Listed as silent in the profile; the ORDER_MEDIA_DATA handler below returns on every path
// without sending an order answer.
constexpr int32_t kSilentOrders[] = {ORDER_MEDIA_DATA};

// The head length and maximum packet length here frame the packets together with
// TBX_F_PVM_DP_GetProPacketTotalLen. The camera connect limit reuses the login timeout, so a
// connect that never logs in ends with REQUEST_TIMEOUT.
constexpr _TBX_S_PVM_DP_MODULE_PROFILE kProfile = {
    .sProCode = "HZDH",
    .iCameraNumPerDev = TBX_D_PVM_DP_MAX_CAMERA_NUM,
    .iBacklogFactor = 0,
    .iHeadLen = TBX_D_PVM_DP_HZDH_PRO_HEAD_LEN,
    .iMaxPacketLen = TBX_D_PVM_DP_HZDH_MAX_PACKET_LEN,
    .iLoginOkState = TBX_D_PVM_DP_HZDH_DEV_LOGIN_STATE_LOGIN_OK,
    // Every camera connect gets a device record, an order connection and a login of its own.
    .iDevShare = TBX_D_PVM_DP_DEV_SHARE_NEVER,
    .tConnect = {TBX_D_PVM_ERRORCODE_PROTOCOL_PARAM_ERROR, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR,
                 TBX_D_PVM_ERRORCODE_SYSTEM_ERROR, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR,
                 TBX_D_PVM_ERRORCODE_SYSTEM_ERROR, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR},
    // The login limits, the heartbeat and the retries are the module's own timer step.
    .tStateLimit = {},
    .iHeartbeatMs = 0,
    .iKeepAliveLimitMs = 0,
    .iCameraConnectLimitMs = TBX_D_PVM_DP_HZDH_LOGIN_TIMEOUT_MS,
    .iCameraConnectLimitResult = TBX_D_PVM_ERRORCODE_REQUEST_TIMEOUT,
    .iDeleteCameraOnConnectLimit = 0,
    .iTransLimitMs = 0,
    .iConnFailResult = TBX_D_PVM_ERRORCODE_OPEN_CONN_FAIL,
    .iOrderConnLostResult = TBX_D_PVM_ERRORCODE_NO_CONNECTION,
    .iMediaConnLostResult = TBX_D_PVM_ERRORCODE_NO_CONNECTION,
    .sMediaConnLostText = kTextMediaConnBroken,
    .iCameraGoneResult = TBX_D_PVM_ERRORCODE_NO_CONNECTION,
    .iNotBuiltResult = TBX_D_PVM_ERRORCODE_NOT_SUPPORTED,
    .iBadOrderResult = TBX_D_PVM_ERRORCODE_PROTOCOL_PARAM_ERROR,
    .iSwitchModeNoCameraResult = -1,
    .tBuiltOrders = TBX_F_PVM_DP_OrderList(kBuiltOrders),
    .tNotBuiltOrders = {},
    .tSilentOrders = TBX_F_PVM_DP_OrderList(kSilentOrders)};

// Sequence numbers of talk frames: one counter for both instances.
std::atomic<uint32_t> g_dwTalkSeq{0};

// Reads the packed date of a "ZLAV" frame as local time.
uint32_t PackedDateToTime(uint32_t in_dwDate) {
    // The fields are packed from the top bit down: 6 bits of years since 2000, then 4 bits month,
    // 5 bits day, 5 bits hour, 6 bits minute and 6 bits second. For example, low 12 bits of 0x7AD
    // give minute 30 (0x780 >> 6) and second 45.
    const int year = static_cast<int>(in_dwDate >> 26) + 2000;
    const int month = static_cast<int>((in_dwDate >> 22) & 0x0F);
    const int day = static_cast<int>((in_dwDate >> 17) & 0x1F);
    const int hour = static_cast<int>((in_dwDate >> 12) & 0x1F);
    const int minute = static_cast<int>((in_dwDate >> 6) & 0x3F);
    const int second = static_cast<int>(in_dwDate & 0x3F);
    return static_cast<uint32_t>(TBX_F_SYS_TimeParam_To_Timet(year, month, day, hour, minute, second));
}

// Any index outside [0, in_iLen) reads as 0. This keeps the frame-rate and audio-type lookups
// inside an extension shorter than the offset they want.
uint8_t ByteAt(const unsigned char* in_pData, int in_iLen, int in_iAt) {
    return in_iAt >= 0 && in_iAt < in_iLen ? in_pData[in_iAt] : 0;
}

// Reads the 32-bit value at in_iAt through the byte reader. It gives 0 when the read would run
// past in_iLen; a non-positive length makes the reader empty, so every read then gives 0.
uint32_t Le32At(const unsigned char* in_pData, int in_iLen, int in_iAt) {
    tbxbo::Reader r(in_pData, in_iLen > 0 ? static_cast<size_t>(in_iLen) : 0);
    r.Skip(static_cast<uint64_t>(in_iAt));
    const uint32_t v = r.U32();
    return r.Ok() ? v : 0;
}

// The shared PTZ command set mapped to the device's: command, parameter 1, parameter 2.
bool MapPtz(int in_iCmd, uint8_t out_byPtz[4]) {
    // One row per shared command code, holding the device's command byte and its two parameter
    // bytes.
    struct Row {
        int cmd;
        uint8_t dev, p1, p2;
    };
    // Codes 21 to 28 carry 5 as the second parameter and codes 11 to 16 carry 2; codes 25 to 28
    // also set the first parameter to 5. For example, code 22 maps to {1, 0, 5}. Code 0 is not
    // listed, because the caller handles it as a stop.
    static constexpr Row kRows[] = {{21, 0, 0, 5},  {22, 1, 0, 5},  {23, 2, 0, 5},  {24, 3, 0, 5},
                                    {25, 34, 5, 5}, {26, 35, 5, 5}, {27, 32, 5, 5}, {28, 33, 5, 5},
                                    {11, 4, 0, 2},  {12, 5, 0, 2},  {13, 8, 0, 2},  {14, 7, 0, 2},
                                    {15, 9, 0, 2},  {16, 10, 0, 2}};
    // Linear scan over the fourteen rows; the first row with a matching code wins.
    for (const Row& row : kRows) {
        if (row.cmd == in_iCmd) {
            out_byPtz[0] = row.dev;
            out_byPtz[1] = row.p1;
            out_byPtz[2] = row.p2;
            // The fourth byte is always 0 here. The caller sends it at head byte 16 and stores all
            // four bytes in byLastPtz for the later stop.
            out_byPtz[3] = 0;
            return true;
        }
    }
    // An unknown code leaves out_byPtz untouched.
    return false;
}

} // namespace

// StopPlayFlow and OnDeleteCamera set pStreamAdapter and hFrameList to nullptr after releasing
// them. So by this point these members hold only what was created after those calls.
_TBX_S_PVM_DP_HZDH_CAMERA_DATA::~_TBX_S_PVM_DP_HZDH_CAMERA_DATA() {
    TBX_F_PVM_DP_HZDH_SP_DestroyDhStreamParserModule(pStreamAdapter);
    TBX_F_PVM_DP_FreeBuf(&tZlavBuf);
    TBX_F_PVM_DP_FreeBuf(&tTalkOrder);
    // The timer's service outlives the cameras: the timer goes before its queue.
    if (dwTimerId != 0 && pTimerService != nullptr)
        TBX_F_SYS_TIMER_KillTimer(pTimerService, dwTimerId);
    if (hTickQueue != nullptr)
        TBX_F_TOOLS_QUEUE_FreeQueue(&hTickQueue);
    TBX_F_VPI_TOOLS_MFL_ReleaseFrameList(hFrameList);
}

// All behaviour common to device modules comes from the core template, configured by kProfile; the
// clock is passed through unchanged.
TBX_C_PVM_DP_HZDH_Protocol::TBX_C_PVM_DP_HZDH_Protocol(const _TBX_S_SYS_CLOCK& in_tClock)
    : TBX_C_PVM_DP_ModuleCoreT(kProfile, in_tClock) {}

// The uninit call runs inside the derived destructor, so any virtual calls it makes still reach
// this class's overrides.
TBX_C_PVM_DP_HZDH_Protocol::~TBX_C_PVM_DP_HZDH_Protocol() {
    TBX_F_PVM_UninitDevProtocolModule();
}

// Both vendor ids create the same class. Their differences come from m_iVendorId checks:
// BuildLoginRequ picks plain text or cipher, and DoRecvMediaData picks the stream parser or the
// ZLAV scanner.
const _TBX_S_PVM_MODULE_DESC TBX_D_PVM_DP_HZDH_MODULE_DESC = {
    TBX_D_VENDOR_ID_HZDH, "HZDH", &TBX_F_PVM_CreateModule<TBX_C_PVM_DP_HZDH_Protocol>};
const _TBX_S_PVM_MODULE_DESC TBX_D_PVM_DP_HZZL_MODULE_DESC = {
    TBX_D_VENDOR_ID_HZZL, "HZZL", &TBX_F_PVM_CreateModule<TBX_C_PVM_DP_HZDH_Protocol>};

// ---------------------------------------------------------------------------------------
// Packets

int TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_HZDH_BuildLoginRequ(int in_iVendorId, const char* in_sUser,
                                                              const char* in_sPwd, unsigned char* out_pBuf,
                                                              int in_iBufLen) {
    // strnlen bounds each length by its field size, so a value with no terminator stops at the end
    // of its buffer.
    const size_t userLen = strnlen(in_sUser, TBX_D_PVM_DP_USER_NAME_SIZE);
    const size_t pwdLen = strnlen(in_sPwd, TBX_D_PVM_DP_USER_PWD_SIZE);
    // Any vendor other than HZDH sends its credentials as clear text, under the plain login
    // command byte.
    const bool plain = in_iVendorId != TBX_D_VENDOR_ID_HZDH;
    // When both values are 8 bytes or less, they go in the two fixed 8-byte head fields and the
    // extension stays empty. Otherwise both go in the extension and the head fields stay zero. For
    // example, user "admin" with a 12-character password takes the long form.
    const bool shortForm = userLen <= 8 && pwdLen <= 8;
    // The long form: vendor 2190 sends U "&&" P; vendor 2020 sends the cipher of each value,
    // zero-padded to whole blocks, one after the other.
    std::vector<unsigned char> ext;
    unsigned char userField[8] = {};
    unsigned char pwdField[8] = {};
    // The output is rounded up to whole 8-byte blocks and zero-filled: a length of 5 gives 8
    // bytes, 9 gives 16, and 0 gives an empty vector with no encryption call.
    auto cipher = [](const char* text, size_t len) {
        std::vector<unsigned char> out((len + 7) / 8 * 8);
        if (len > 0)
            DesEncrypt(out.data(), reinterpret_cast<const unsigned char*>(text), static_cast<long>(len),
                       nullptr);
        return out;
    };
    if (shortForm) {
        if (plain) {
            memcpy(userField, in_sUser, userLen);
            memcpy(pwdField, in_sPwd, pwdLen);
        } else {
            // In the short form each value is at most 8 bytes, so each cipher is a single block.
            // The min keeps the copy inside the 8-byte field in any case.
            std::vector<unsigned char> u = cipher(in_sUser, userLen), p = cipher(in_sPwd, pwdLen);
            // An empty value leaves its field zero.
            if (!u.empty())
                memcpy(userField, u.data(), std::min<size_t>(8, u.size()));
            if (!p.empty()) {
                memcpy(pwdField, p.data(), std::min<size_t>(8, p.size()));
                explicit_bzero(p.data(), p.size());
            }
        }
    } else if (plain) {
        // Example: user "admin" and a 12-byte password give an extension of 5 + 2 + 12 = 19 bytes.
        ext.assign(in_sUser, in_sUser + userLen);
        ext.push_back('&');
        ext.push_back('&');
        ext.insert(ext.end(), in_sPwd, in_sPwd + pwdLen);
    } else {
        // Example: a 10-byte user and a 3-byte password give 16 + 8 = 24 extension bytes, with the
        // user cipher first.
        std::vector<unsigned char> u = cipher(in_sUser, userLen), p = cipher(in_sPwd, pwdLen);
        ext = u;
        ext.insert(ext.end(), p.begin(), p.end());
        if (!p.empty())
            explicit_bzero(p.data(), p.size());
    }
    // The packet length is the head plus the extension, and the head's bytes 4..7 carry the
    // extension length.
    const int total = TBX_D_PVM_DP_HZDH_PRO_HEAD_LEN + static_cast<int>(ext.size());
    int result = 0;
    // A null or short buffer writes nothing and returns 0; the wipes below still run.
    if (out_pBuf != nullptr && in_iBufLen >= total) {
        tbxbo::Writer w(out_pBuf, static_cast<size_t>(total));
        // The four U8, two U32, two 8-byte fields and two U16 writes fill exactly 32 bytes, so the
        // extension starts right after the head.
        w.U8(plain ? TBX_D_PVM_DP_HZDH_CMD_LOGIN_REQU_PLAIN : TBX_D_PVM_DP_HZDH_CMD_LOGIN_REQU);
        w.U8(0);
        w.U8(0);
        w.U8(0x60);
        // This is the extension length that the receiving side reads back in GetProPacketTotalLen
        // to frame a packet.
        w.U32(static_cast<uint32_t>(ext.size()));
        // The user field fills bytes 8..15 and the password field bytes 16..23 of the head.
        w.Bytes(userField, 8);
        w.Bytes(pwdField, 8);
        w.U32(0x104);
        w.U16(0);
        w.U16(0xAAA1);
        if (!ext.empty())
            w.Bytes(ext.data(), ext.size());
        // If the writer ran past the buffer, the result is 0, so callers never send a part-written
        // packet.
        result = w.Ok() ? total : 0;
    }
    // The password field and the extension are wiped on every path, including a failed build.
    explicit_bzero(pwdField, sizeof pwdField);
    if (!ext.empty())
        explicit_bzero(ext.data(), ext.size());
    return result;
}

// The frame length is the audio plus 44 bytes: a 24-byte ZLAV head, a 12-byte extension and an
// 8-byte trailer. For example, 320 A-law bytes give a frame of 364 bytes and a packet of 396
// bytes.
int TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_HZDH_BuildTalkAudio(const unsigned char* in_pAlaw, int in_iLen,
                                                              uint32_t in_dwSeq, unsigned char* out_pBuf,
                                                              int in_iBufLen) {
    const int frameLen = in_iLen + 44;
    const int total = TBX_D_PVM_DP_HZDH_PRO_HEAD_LEN + frameLen;
    // Empty audio, a null buffer or a buffer shorter than the whole packet returns 0 with nothing
    // written.
    if (in_iLen <= 0 || out_pBuf == nullptr || in_iBufLen < total)
        return 0;
    // The whole packet is cleared first, so every byte the writer passes over is zero.
    memset(out_pBuf, 0, static_cast<size_t>(total));
    tbxbo::Writer w(out_pBuf, static_cast<size_t>(total));
    // Packet head: the command at byte 0, the frame length as the extension length at bytes 4..7,
    // and 2 at byte 8.
    w.U8(TBX_D_PVM_DP_HZDH_CMD_TALK_CLAIM);
    w.Zeros(3);
    w.U32(static_cast<uint32_t>(frameLen));
    w.U8(2);
    w.Zeros(23);
    // Kept so the check byte can be filled in once the frame head has been written.
    unsigned char* frame = out_pBuf + TBX_D_PVM_DP_HZDH_PRO_HEAD_LEN;
    // ZLAV head: tag, kind 0xF0 (the kind the receive scanner treats as audio), sequence, frame
    // length, a zero date, then byte 22 = 12, the extension length. The scanner reads that same
    // byte as e.
    w.Bytes("ZLAV", 4);
    w.U8(0xF0);
    w.Zeros(3);
    w.U32(in_dwSeq);
    w.U32(static_cast<uint32_t>(frameLen));
    w.U32(0); // date
    w.Zeros(2);
    w.U8(12);
    w.U8(0); // check byte, below
    static constexpr unsigned char kExt[12] = {0x83, 0x01, 0x0E, 0x02};
    w.Bytes(kExt, sizeof kExt);
    w.Bytes(in_pAlaw, static_cast<size_t>(in_iLen));
    // The trailer repeats the frame length after a lowercase tag, making up the 8 bytes counted in
    // the 44.
    w.Bytes("zlav", 4);
    w.U32(static_cast<uint32_t>(frameLen));
    if (!w.Ok())
        return 0;
    // The check byte is the low 8 bits of the sum of frame bytes 0..22. For example, a sum of
    // 0x3A7 stores 0xA7.
    unsigned sum = 0;
    for (int i = 0; i < 23; ++i)
        sum += frame[i];
    frame[23] = static_cast<unsigned char>(sum);
    return total;
}

// Callers treat 1 as sent; the two guard paths return 0, and an empty buffer is also logged.
int TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_HZDH_SendDhProData(
    const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn, const unsigned char* in_pDhProDataBuf,
    int in_iDhProDataLen) {
    if (in_pDhProDataBuf == nullptr || in_iDhProDataLen <= 0) {
        TBX_F_LOG_SR_WriteLogF(
            2, "TBX_F_PVM_HZDH_SendDhProData in_pDhProDataBuf == NULL || in_iDhProDataLen <= 0.");
        return 0;
    }
    if (in_pConn == nullptr)
        return 0;
    return TBX_F_PVM_DP_SendProDataToUp(in_pConn, in_pDhProDataBuf, in_iDhProDataLen);
}

// Builds a zeroed head with the command at byte 0 and then applies each (offset, value) pair.
// Offsets outside 1..head length - 1 are skipped, so a pair can never replace the command byte.
// For example, {{8, 2}, {13, 2}} sets bytes 8 and 13 to 2.
int TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_HZDH_SendHead(
    const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn, uint8_t in_byCmd,
    std::initializer_list<std::pair<int, uint8_t>> in_tBytes) {
    unsigned char head[TBX_D_PVM_DP_HZDH_PRO_HEAD_LEN] = {};
    head[0] = in_byCmd;
    for (const auto& [at, value] : in_tBytes) {
        if (at > 0 && at < TBX_D_PVM_DP_HZDH_PRO_HEAD_LEN)
            head[at] = value;
    }
    return TBX_F_PVM_HZDH_SendDhProData(in_pConn, head, sizeof head);
}

// Channels 0..15 get a 48-byte binary request; any other channel, negative ones included, gets a
// text request.
int TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_HZDH_SendMediaDataRequ(
    _TBX_S_PVM_DP_HZDH_DEV_DATA* in_pDev, const _TBX_S_PVM_DP_HZDH_CAMERA_DATA* in_pCamera, bool in_bStart) {
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn = TBX_F_PVM_DP_GetOrderConn(in_pDev);
    if (conn == nullptr)
        return 0;
    const int ch = in_pCamera->iChNo;
    const int stream = in_pCamera->iStreamNo;
    std::vector<unsigned char> packet;
    // The extension is 16 bytes, so the packet is the 32-byte head plus 16. Bytes 8..23 hold one
    // byte per channel and byte 32 + channel holds the stream number. For example, starting
    // channel 3 on stream 1 sets byte 11 to 1 and byte 35 to 1, with bytes 8..23 otherwise 0.
    // Stopping sets the other channels to 2 and this one to 0.
    if (ch >= 0 && ch < 16) {
        packet.assign(48, 0);
        packet[0] = TBX_D_PVM_DP_HZDH_CMD_MEDIA_DATA_REQU;
        packet[4] = 16;
        for (int k = 0; k < 16; ++k)
            packet[static_cast<size_t>(8 + k)] = in_bStart ? 0 : 2;
        packet[static_cast<size_t>(8 + ch)] = in_bStart ? 1 : 0;
        packet[static_cast<size_t>(32 + ch)] = static_cast<unsigned char>(stream);
    } else {
        // The text lines give the channel, stream and operation (1 start, 0 stop) and end with a
        // blank line.
        char text[128];
        const int len =
            snprintf(text, sizeof text, "ChannelName:%d\r\nStream:%d\r\nOperate:%d\r\nProtocol:tcp\r\n\r\n",
                     ch, stream, in_bStart ? 1 : 0);
        // An encoding failure or text that would not fit in 128 bytes sends nothing and returns 0.
        if (len <= 0 || len >= static_cast<int>(sizeof text))
            return 0;
        // Only len bytes follow the head, so the terminating NUL is not sent; the extension length
        // at bytes 4..7 matches.
        packet.assign(static_cast<size_t>(TBX_D_PVM_DP_HZDH_PRO_HEAD_LEN + len), 0);
        tbxbo::Writer w(packet.data(), packet.size());
        w.U8(TBX_D_PVM_DP_HZDH_CMD_MEDIA_DATA_REQU);
        w.Zeros(3);
        w.U32(static_cast<uint32_t>(len));
        packet[26] = 8;
        packet[29] = 1;
        memcpy(packet.data() + TBX_D_PVM_DP_HZDH_PRO_HEAD_LEN, text, static_cast<size_t>(len));
    }
    return TBX_F_PVM_HZDH_SendDhProData(conn, packet.data(), static_cast<int>(packet.size()));
}

// ---------------------------------------------------------------------------------------
// Orders

void TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_DP_DoUnhandledOrder(const _TBX_S_PVM_ORDER_MSG_HEAD& in_tHead,
                                                               unsigned char* in_pMsg, int in_iMsgLen) {
    // Sent back at once with the result set and nothing else changed.
    TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZDH_InputUpOrderData order 0x%X not handled.",
                           static_cast<unsigned>(in_tHead.iOrderCode));
    // The result is written in place into the four bytes at offset 16 of the order message; the
    // writer is bounded to those four bytes.
    tbxbo::Writer w(in_pMsg + 16, 4);
    w.I32(TBX_D_PVM_ERRORCODE_NOT_SUPPORTED);
    TBX_F_PVM_DP_SendOrderEventData(in_pMsg, in_iMsgLen);
}

void TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_DP_DoOrderData(const _TBX_S_PVM_ORDER_MSG_HEAD& in_tHead,
                                                          unsigned char* in_pMsg, int in_iMsgLen) {
    // Handled orders return without reaching the core. Camera disconnect and every other order
    // fall through to the core call at the end.
    switch (in_tHead.iOrderCode) {
    case ORDER_OPEN_REALPLAY:
        TBX_F_PVM_HZDH_DoOrderData_ORDER_OPEN_REALPLAY(in_pMsg, in_iMsgLen);
        return;
    case ORDER_CLOSE_REALPLAY:
        TBX_F_PVM_HZDH_DoOrderData_ORDER_CLOSE_REALPLAY(in_pMsg, in_iMsgLen);
        return;
    case ORDER_PTZ:
        TBX_F_PVM_HZDH_DoOrderData_ORDER_PTZ(in_pMsg, in_iMsgLen);
        return;
    case ORDER_QUERY_CUR_CHSTREAMNO:
        TBX_F_PVM_HZDH_DoOrderData_ORDER_QUERY_CUR_CHSTREAMNO(in_pMsg, in_iMsgLen);
        return;
    case ORDER_START_TALK:
        TBX_F_PVM_HZDH_START_TALK(in_pMsg, in_iMsgLen);
        return;
    case ORDER_STOP_TALK:
        TBX_F_PVM_HZDH_STOP_TALK(in_pMsg, in_iMsgLen);
        return;
    case ORDER_MEDIA_DATA:
        TBX_F_PVM_HZDH_DoOrderData_ORDER_MEDIA_DATA(in_pMsg, in_iMsgLen);
        return;
    case ORDER_QUERY_RECFILE:
    case ORDER_NSP_QUERY_FILE:
    case ORDER_NSP_QUERY_FILE_RANGE:
        TBX_F_PVM_HZDH_DoOrderData_RecQuery(in_pMsg, in_iMsgLen);
        return;
    case ORDER_START_PLAY_RECFILE:
        TBX_F_PVM_HZDH_DoOrderData_ORDER_START_PLAY_RECFILE(in_pMsg, in_iMsgLen);
        return;
    case ORDER_STOP_PLAY_RECFILE:
        TBX_F_PVM_HZDH_DoOrderData_ORDER_STOP_PLAY_RECFILE(in_pMsg, in_iMsgLen);
        return;
    case ORDER_CTRL_PLAY_RECFILE:
        TBX_F_PVM_HZDH_DoOrderData_ORDER_CTRL_PLAY_RECFILE(in_pMsg, in_iMsgLen);
        return;
    case ORDER_PLAYBACK_BY_TIMESECT:
        TBX_F_PVM_HZDH_DoOrderData_ORDER_PLAYBACK_BY_TIMESECT(in_pMsg, in_iMsgLen);
        return;
    case ORDER_CAMERA_DISCONNECT: {
        // A playing camera's stream is stopped on the device before its records go.
        _TBX_S_PVM_DP_HZDH_DEV_DATA* dev = nullptr;
        if (_TBX_S_PVM_DP_HZDH_CAMERA_DATA* cam = CameraOf(in_tHead.dwCameraConnId, &dev)) {
            if (cam->iPlayFlowState != TBX_D_PVM_DP_HZDH_PLAY_FLOW_STATE_IDLE)
                TBX_F_PVM_HZDH_StopPlayFlow(dev, cam);
        }
        break;
    }
    default:
        break;
    }
    // The core handles camera connect and disconnect, connection-mode queries and any order not in
    // the cases above.
    TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_DoOrderData(in_tHead, in_pMsg, in_iMsgLen);
}

void TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_HZDH_DoOrderData_ORDER_OPEN_REALPLAY(unsigned char* in_pMsg,
                                                                                int in_iMsgLen) {
    // op names the step in log lines and order answers.
    const char* op = "DoOrderData_ORDER_OPEN_REALPLAY";
    _TBX_S_PVM_OB_OPEN_REALPLAY body = {};
    TBX_F_PVM_OB_Read(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET, in_iMsgLen - TBX_D_PVM_ORDER_BODY_OFFSET, &body);
    _TBX_S_PVM_DP_HZDH_DEV_DATA* dev = nullptr;
    _TBX_S_PVM_DP_HZDH_CAMERA_DATA* cam = CameraOf(body.dwCameraConnId, &dev);
    if (cam == nullptr || dev == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZDH_%s no camera.", op);
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, TBX_D_PVM_ERRORCODE_RESOURCE_NOT_EXIST, op);
        return;
    }
    // Any running flow, live or playback, is stopped first. Its waiting order gets its
    // NO_CONNECTION answer before the new order is saved in its place.
    if (cam->iPlayFlowState != TBX_D_PVM_DP_HZDH_PLAY_FLOW_STATE_IDLE)
        TBX_F_PVM_HZDH_StopPlayFlow(dev, cam);
    // The saved order is what the flow answers later, either with success from SETUP_CONNECT or
    // with the failure code from FailPlay.
    if (TBX_F_PVM_DP_SaveOrder(cam, in_pMsg, in_iMsgLen) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZDH_%s TBX_F_MEM_MG_SetDataToBuf fail.", op);
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR, op);
        return;
    }
    // Only stream 0 or 1 is taken; any other value keeps the camera's previous stream number.
    if (body.iStreamNo == 0 || body.iStreamNo == 1)
        cam->iStreamNo = body.iStreamNo;
    // A zero iPlayback makes the SETUP_CONNECT packet ask for live mode and makes StopPlayFlow
    // send a media stop request.
    cam->iPlayback = 0;
    // If the start fails, the order just saved is answered with SYSTEM_ERROR.
    if (TBX_F_PVM_HZDH_StartCameraRealplayOrBackplayFlow(cam) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZDH_%s TBX_F_PVM_HZDH_StartCameraRealplayOrBackplayFlow fail.",
                               op);
        TBX_F_PVM_DP_SendOrderRespMsg(cam, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
    }
}

void TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_HZDH_DoOrderData_ORDER_CLOSE_REALPLAY(unsigned char* in_pMsg,
                                                                                 int in_iMsgLen) {
    const char* op = "DoOrderData_ORDER_CLOSE_REALPLAY";
    _TBX_S_PVM_ORDER_MSG_HEAD head;
    TBX_F_PVM_ORDER_ReadHead(in_pMsg, in_iMsgLen, &head);
    _TBX_S_PVM_DP_HZDH_DEV_DATA* dev = nullptr;
    _TBX_S_PVM_DP_HZDH_CAMERA_DATA* cam = CameraOf(head.dwCameraConnId, &dev);
    if (cam == nullptr || dev == nullptr) {
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, TBX_D_PVM_ERRORCODE_RESOURCE_NOT_EXIST, op);
        return;
    }
    // Any order still waiting on the flow gets NO_CONNECTION from StopPlayFlow before this order
    // is answered with success.
    TBX_F_PVM_HZDH_StopPlayFlow(dev, cam);
    TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 0, op);
}

void TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_HZDH_DoOrderData_ORDER_QUERY_CUR_CHSTREAMNO(unsigned char* in_pMsg,
                                                                                       int in_iMsgLen) {
    const char* op = "DoOrderData_ORDER_QUERY_CUR_CHSTREAMNO";
    _TBX_S_PVM_ORDER_MSG_HEAD head;
    TBX_F_PVM_ORDER_ReadHead(in_pMsg, in_iMsgLen, &head);
    _TBX_S_PVM_DP_HZDH_CAMERA_DATA* cam = CameraOf(head.dwCameraConnId);
    if (cam == nullptr) {
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, TBX_D_PVM_ERRORCODE_RESOURCE_NOT_EXIST, op);
        return;
    }
    _TBX_S_PVM_OB_QUERY_CUR_CHSTREAMNO body = {};
    body.dwCameraConnId = head.dwCameraConnId;
    // Channel and stream are taken from the camera record as kept by OPEN_REALPLAY and answered
    // through the reply fields of the same message.
    body.usChannel = static_cast<uint16_t>(cam->iChNo);
    body.usStreamNo = static_cast<uint16_t>(cam->iStreamNo);
    const int ok = TBX_F_PVM_OB_WriteReplyFields(&body, in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET,
                                                 in_iMsgLen - TBX_D_PVM_ORDER_BODY_OFFSET);
    // A reply that does not fit the message turns into SYSTEM_ERROR.
    TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, ok == 1 ? 0 : TBX_D_PVM_ERRORCODE_SYSTEM_ERROR, op);
}

void TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_HZDH_DoOrderData_ORDER_PTZ(unsigned char* in_pMsg,
                                                                      int in_iMsgLen) {
    const char* op = "DoOrderData_ORDER_PTZ";
    _TBX_S_PVM_OB_PTZ body = {};
    TBX_F_PVM_OB_Read(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET, in_iMsgLen - TBX_D_PVM_ORDER_BODY_OFFSET, &body);
    _TBX_S_PVM_DP_HZDH_DEV_DATA* dev = nullptr;
    _TBX_S_PVM_DP_HZDH_CAMERA_DATA* cam = CameraOf(body.dwCameraConnId, &dev);
    // The command needs the device's order connection. With no device or no connection, the order
    // gets the same RESOURCE_NOT_EXIST answer as a missing camera.
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn = dev != nullptr ? TBX_F_PVM_DP_GetOrderConn(dev) : nullptr;
    if (cam == nullptr || conn == nullptr) {
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, TBX_D_PVM_ERRORCODE_RESOURCE_NOT_EXIST, op);
        return;
    }
    uint8_t ptz[4];
    bool stop = false;
    // Command 0 is a stop. It repeats the last mapped command with the stop flag set, and only
    // when a start was sent before. Otherwise, like an unmapped command, it is logged and answered
    // with result 0 with no packet sent.
    if (body.iPtzCmd == 0) {
        if (cam->bIfSendPtzOrder == 0) {
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZDH_DoOrderData_ORDER_PTZ bIfSendPtzOrder fail.");
            TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 0, op);
            return;
        }
        memcpy(ptz, cam->byLastPtz, sizeof ptz);
        stop = true;
    } else if (!MapPtz(body.iPtzCmd, ptz)) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZDH_DoOrderData_ORDER_PTZ i_iPtzCmd fail.");
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 0, op);
        return;
    }
    // Head layout: stop flag at byte 8, channel at byte 9, mapped command and parameters at bytes
    // 10..12, and the fourth mapped byte at byte 16.
    unsigned char packet[TBX_D_PVM_DP_HZDH_PRO_HEAD_LEN] = {};
    packet[0] = TBX_D_PVM_DP_HZDH_CMD_PTZ_REQU;
    packet[8] = stop ? 1 : 0;
    packet[9] = static_cast<unsigned char>(cam->iChNo);
    packet[10] = ptz[0];
    packet[11] = ptz[1];
    packet[12] = ptz[2];
    packet[16] = ptz[3];
    if (TBX_F_PVM_HZDH_SendDhProData(conn, packet, sizeof packet) != 1) {
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR, op);
        return;
    }
    // State changes only after a successful send, so a stop that failed to send leaves the flag
    // set and the same stop can be tried again.
    if (stop) {
        cam->bIfSendPtzOrder = 0;
    } else {
        cam->bIfSendPtzOrder = 1;
        memcpy(cam->byLastPtz, ptz, sizeof ptz);
    }
    TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 0, op);
}

void TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_HZDH_START_TALK(unsigned char* in_pMsg, int in_iMsgLen) {
    const char* op = "START_TALK";
    _TBX_S_PVM_ORDER_MSG_HEAD head;
    // The talk flow moves through CONNECTING, CLAIMED, REQUESTED and TALKING. Each step is driven
    // by a device reply handled further down.
    TBX_F_PVM_ORDER_ReadHead(in_pMsg, in_iMsgLen, &head);
    _TBX_S_PVM_DP_HZDH_DEV_DATA* dev = nullptr;
    _TBX_S_PVM_DP_HZDH_CAMERA_DATA* cam = CameraOf(head.dwCameraConnId, &dev);
    if (cam == nullptr || dev == nullptr) {
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, TBX_D_PVM_ERRORCODE_NO_CONNECTION, op);
        return;
    }
    // A talk order still waiting is answered before the new one takes its place.
    TBX_F_PVM_DP_AnswerKeptOrder(&cam->tTalkOrder, TBX_D_PVM_ERRORCODE_NO_CONNECTION);
    if (TBX_F_PVM_DP_KeepOrder(&cam->tTalkOrder, in_pMsg, in_iMsgLen) != 1) {
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR, op);
        return;
    }
    // TBX_F_PVM_HZDH_StartTalkFlow
    if (_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* talk = ConnOf(cam->dwTalkConnId)) {
        cam->llTalkStateTime = TBX_F_PVM_DP_Now();
        if (TBX_F_PVM_HZDH_SendHead(talk, TBX_D_PVM_DP_HZDH_CMD_TALK_CLAIM, {{8, 2}, {13, 2}}) != 1) {
            TBX_F_PVM_HZDH_FailTalk(dev, cam, TBX_D_PVM_ERRORCODE_NO_CONNECTION);
            return;
        }
        cam->iTalkFlowState = TBX_D_PVM_DP_HZDH_TALK_FLOW_STATE_CLAIMED;
        return;
    }
    // A new talk connection uses the low byte of the camera's transport mode. The claim then goes
    // out from OnCameraConnConnected once the connect succeeds.
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn = TBX_F_PVM_DP_OpenCameraConn(
        cam, TBX_D_PVM_DP_HZDH_LOGIN_CONN_TYPE_TALK, static_cast<uint8_t>(cam->iTransMode & 0xFF));
    // On an open failure the kept order is answered and the talk state is left as it was.
    if (conn == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZDH_START_TALK TBX_F_PVM_HZDH_StartTalkFlow fail.");
        TBX_F_PVM_DP_AnswerKeptOrder(&cam->tTalkOrder, TBX_D_PVM_ERRORCODE_OPEN_CONN_FAIL);
        return;
    }
    // The id lets CameraOwnsConn match this connection to the camera and lets StopTalkFlow delete
    // it.
    cam->dwTalkConnId = conn->dwProTcpConnId;
    cam->iTalkFlowState = TBX_D_PVM_DP_HZDH_TALK_FLOW_STATE_CONNECTING;
    cam->llTalkStateTime = TBX_F_PVM_DP_Now();
}

void TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_HZDH_STOP_TALK(unsigned char* in_pMsg, int in_iMsgLen) {
    _TBX_S_PVM_ORDER_MSG_HEAD head;
    TBX_F_PVM_ORDER_ReadHead(in_pMsg, in_iMsgLen, &head);
    _TBX_S_PVM_DP_HZDH_DEV_DATA* dev = nullptr;
    // The order is answered with 0 even when no camera matches.
    if (_TBX_S_PVM_DP_HZDH_CAMERA_DATA* cam = CameraOf(head.dwCameraConnId, &dev)) {
        TBX_F_PVM_HZDH_StopTalkFlow(dev, cam);
    }
    TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 0, "STOP_TALK");
}

void TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_HZDH_DoOrderData_ORDER_MEDIA_DATA(unsigned char* in_pMsg,
                                                                             int in_iMsgLen) {
    _TBX_S_PVM_OB_MEDIA_DATA body = {};
    // A body that fails to read or carries no data is dropped with only an info line.
    if (TBX_F_PVM_OB_Read(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET, in_iMsgLen - TBX_D_PVM_ORDER_BODY_OFFSET,
                          &body) != 1 ||
        body.iDataLen <= 0) {
        TBX_F_LOG_SR_ShowInfoF("HZDH up order cmd: data len is 0.");
        return;
    }
    _TBX_S_PVM_DP_HZDH_DEV_DATA* dev = nullptr;
    _TBX_S_PVM_DP_HZDH_CAMERA_DATA* cam = CameraOf(body.dwCameraConnId, &dev);
    // Outgoing audio is sent only once the device's first audio frame has moved the flow to
    // TALKING.
    if (cam == nullptr || cam->iTalkFlowState != TBX_D_PVM_DP_HZDH_TALK_FLOW_STATE_TALKING) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZDH_DoOrderData_ORDER_MEDIA_DATA iTalkFlowState %d fail.",
                               cam != nullptr ? cam->iTalkFlowState : -1);
        return;
    }
    // Talk frames go out on the device's order connection.
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn = TBX_F_PVM_DP_GetOrderConn(dev);
    // Each sample is two bytes, so an odd last byte is dropped. For example, 642 bytes give 321
    // samples, 321 A-law bytes and a 397-byte packet.
    const int samples = body.iDataLen / 2;
    if (conn == nullptr || samples <= 0)
        return;
    // The samples are little-endian 16-bit PCM; read them field by field.
    std::vector<short> pcm(static_cast<size_t>(samples));
    tbxbo::Reader r(body.pData, static_cast<size_t>(body.iDataLen));
    for (short& s : pcm)
        s = static_cast<short>(r.U16());
    std::vector<unsigned char> alaw(static_cast<size_t>(samples));
    // G.711 A-law encoding turns each 16-bit sample into one byte, so the A-law buffer has the
    // same count as the samples.
    g711a_encode(alaw.data(), pcm.data(), samples);
    TBX_F_PVM_HZDH_SendTalkMediaDataToDev(conn, alaw.data(), samples);
}

int TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_HZDH_SendTalkMediaDataToDev(
    const _TBX_S_PVM_DP_HZDH_LOGIC_TCP_CONN_DATA* in_pConn, const unsigned char* in_pAlaw, int in_iLen) {
    // 76 is the 32-byte head plus the 44 frame bytes BuildTalkAudio adds, so the buffer fits the
    // packet exactly.
    std::vector<unsigned char> packet(static_cast<size_t>(in_iLen + 76));
    // fetch_add returns the value before the increment, so the first frame is numbered 0. The
    // unsigned counter wraps to 0 after 2^32 frames.
    const int len = TBX_F_PVM_HZDH_BuildTalkAudio(in_pAlaw, in_iLen, g_dwTalkSeq.fetch_add(1), packet.data(),
                                                  static_cast<int>(packet.size()));
    return len > 0 ? TBX_F_PVM_HZDH_SendDhProData(in_pConn, packet.data(), len) : 0;
}

// ---------------------------------------------------------------------------------------
// Connections and login

bool TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_DP_CameraOwnsConn(
    const _TBX_S_PVM_DP_DEV_DATA*, const _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
    const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn) {
    // A connection of any other type, the order connection included, belongs to no camera.
    switch (in_pConn->iLogicConnType) {
    case TBX_D_PVM_DP_HZDH_LOGIN_CONN_TYPE_MEDIA:
        return in_pCamera->dwStreamConnId == in_pConn->dwProTcpConnId;
    case TBX_D_PVM_DP_HZDH_LOGIN_CONN_TYPE_TALK:
        return AsCamera(in_pCamera)->dwTalkConnId == in_pConn->dwProTcpConnId;
    default:
        return false;
    }
}

int TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_DP_OnOrderConnFailed(_TBX_S_PVM_DP_DEV_DATA*, int in_iBusResult) {
    TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZDH_DoLogicConnResult_ORDER result %d.", in_iBusResult);
    // Every failure other than DEV_OFFLINE is reported as OPEN_CONN_FAIL.
    return in_iBusResult == TBX_D_PVM_ERRORCODE_DEV_OFFLINE ? TBX_D_PVM_ERRORCODE_DEV_OFFLINE
                                                            : TBX_D_PVM_ERRORCODE_OPEN_CONN_FAIL;
}

int TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_DP_DoDevLoginStep(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                                            _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                            const _TBX_S_PVM_NET_TCP_CONNECT&) {
    _TBX_S_PVM_DP_HZDH_DEV_DATA* dev = AsDev(in_pDev);
    // Sized as the head plus two values, each given password size + 8 bytes. A build that does not
    // fit returns 0 and fails like a send failure.
    unsigned char packet[TBX_D_PVM_DP_HZDH_PRO_HEAD_LEN + 2 * (TBX_D_PVM_DP_USER_PWD_SIZE + 8)];
    const int len =
        TBX_F_PVM_HZDH_BuildLoginRequ(m_iVendorId, dev->sUserName, dev->sUserPwd, packet, sizeof packet);
    const int sent = len > 0 ? TBX_F_PVM_HZDH_SendDhProData(in_pConn, packet, len) : 0;
    // The packet held the credentials, so it is wiped whether or not the send worked.
    explicit_bzero(packet, sizeof packet);
    if (sent != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZDH_PRO_SendDhProData_LOGIN_REQU fail.");
        // A failed send counts as a non-final refusal: it adds a try and sets the backoff delay
        // for the next start in DoDevTimer.
        TBX_F_PVM_HZDH_LoginRefused(dev, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR, false);
        return 0;
    }
    // From here DoDevTimer allows the login timeout for a reply before treating it as a refusal.
    TBX_F_PVM_DP_SetDevLoginState(dev, TBX_D_PVM_DP_HZDH_DEV_LOGIN_STATE_WAIT_LOGIN_RESP);
    // Only the user name's length is logged, never the name.
    TBX_F_LOG_SR_ShowInfoF("HZDH login request sent, user length %d.",
                           static_cast<int>(strnlen(dev->sUserName, 32)));
    return 1;
}

void TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_HZDH_CloseOrderConn(_TBX_S_PVM_DP_HZDH_DEV_DATA* in_pDev) {
    // TBX_F_PVM_HZDH_DisconnectDevOrderConn
    TBX_F_PVM_DP_DeleteLogicConnById(in_pDev->dwOrderProTcpConnId);
    in_pDev->dwOrderProTcpConnId = 0;
    TBX_F_PVM_DP_SetDevLoginState(in_pDev, TBX_D_PVM_DP_HZDH_DEV_LOGIN_STATE_IDLE);
}

// Every refusal marks the login failed and closes the order connection. A final refusal stops
// further tries; other refusals add a try and double the wait.
void TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_HZDH_LoginRefused(_TBX_S_PVM_DP_HZDH_DEV_DATA* in_pDev,
                                                             int in_iResult, bool in_bFinal) {
    TBX_F_PVM_DP_SetDevLoginFailed(in_pDev, in_iResult, false);
    TBX_F_PVM_HZDH_CloseOrderConn(in_pDev);
    if (in_bFinal) {
        // Trying the same credentials again would lock the account: the device waits for a
        // new camera connect.
        in_pDev->iLoginStopped = 1;
        return;
    }
    // The try count is reset to 0 only by a successful login.
    ++in_pDev->iLoginTries;
    if (in_pDev->iLoginTries >= TBX_D_PVM_DP_HZDH_LOGIN_MAX_TRIES) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZDH_DoDevTimer %d logins failed, no further try.",
                               in_pDev->iLoginTries);
        in_pDev->iLoginStopped = 1;
        return;
    }
    // The delay starts at the base and doubles once per try after the first, capped at the
    // maximum. With a 2 s base, tries 1, 2 and 3 wait 2, 4 and 8 s. The loop stops once the cap is
    // reached, and min trims the last doubling.
    int64_t delay = TBX_D_PVM_DP_HZDH_LOGIN_RETRY_MS;
    for (int i = 1; i < in_pDev->iLoginTries && delay < TBX_D_PVM_DP_HZDH_LOGIN_RETRY_MAX_MS; ++i)
        delay *= 2;
    in_pDev->llRetryDelayMs = std::min<int64_t>(delay, TBX_D_PVM_DP_HZDH_LOGIN_RETRY_MAX_MS);
}

void TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_HZDH_DoDhProData_LOGIN_RESP(
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn, _TBX_S_PVM_DP_HZDH_DEV_DATA* in_pDev,
    tbxbo::Reader in_tPacket) {
    // A reply on any other connection or outside WAIT_LOGIN_RESP, such as one after a timeout, is
    // dropped.
    if (in_pConn->iLogicConnType != TBX_D_PVM_DP_HZDH_LOGIN_CONN_TYPE_ORDER ||
        in_pDev->iDevLoginState != TBX_D_PVM_DP_HZDH_DEV_LOGIN_STATE_WAIT_LOGIN_RESP) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZDH_DoDhProData_LOGIN_RESP iDevLoginState != "
                                  "TBX_D_PVM_DP_HZDH_DEV_LOGIN_STATE_WAIT_LOGIN_RESP.");
        return;
    }
    // DoSingleProPacket passes only packets of at least head length, so these reads (result at
    // byte 8, reason at 9, login id at 16..19) stay inside the head.
    in_tPacket.Skip(8);
    const uint8_t result = in_tPacket.U8();
    const uint8_t reason = in_tPacket.U8();
    in_tPacket.Skip(6);
    const uint32_t loginId = in_tPacket.U32();
    // On success the login id kept here goes into every SETUP_CONNECT, and the heartbeat clock
    // starts from now.
    if (result == 0) {
        in_pDev->dwLoginId = loginId;
        in_pDev->iLoginTries = 0;
        in_pDev->llRetryDelayMs = TBX_D_PVM_DP_HZDH_LOGIN_RETRY_MS;
        in_pDev->llLastBeartSendTime = TBX_F_PVM_DP_Now();
        TBX_F_LOG_SR_ShowInfoF("HZDH login ok.");
        TBX_F_PVM_DP_SetDevLoggedIn(in_pDev);
        return;
    }
    // Any other result, or result 1 with a reason not listed, gives RESOURCE_OCCUPIED and a retry.
    // For example, result 1 with reason 2 retries with backoff. Reasons 4 and 5 stop with
    // RESOURCE_OCCUPIED.
    int code = TBX_D_PVM_ERRORCODE_RESOURCE_OCCUPIED;
    bool final = false;
    if (result == 1) {
        switch (reason) {
        case 0: // wrong password
            code = TBX_D_PVM_ERRORCODE_PASSWORD_ERROR;
            final = true;
            break;
        case 1: // no such account
            code = TBX_D_PVM_ERRORCODE_USER_NAME_ERROR;
            final = true;
            break;
        case 4: // account locked
        case 5: // on the black list
            final = true;
            break;
        default:
            break;
        }
    }
    TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZDH_DoDhProData_LOGIN_RESP login refused: %u %u, result %d.",
                           result, reason, code);
    TBX_F_PVM_HZDH_LoginRefused(in_pDev, code, final);
}

void TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_DP_OnOrderConnLost(_TBX_S_PVM_DP_DEV_DATA* in_pDev) {
    _TBX_S_PVM_DP_HZDH_DEV_DATA* dev = AsDev(in_pDev);
    // The connection is already gone, so only its id is cleared. Unlike a refusal, a lost link
    // does not count as a try.
    dev->dwOrderProTcpConnId = 0;
    TBX_F_PVM_DP_SetDevLoginFailed(dev, TBX_D_PVM_ERRORCODE_NO_CONNECTION, false);
    TBX_F_PVM_DP_SetDevLoginState(dev, TBX_D_PVM_DP_HZDH_DEV_LOGIN_STATE_IDLE);
    // A lost link is tried again after 2 s.
    dev->llRetryDelayMs = TBX_D_PVM_DP_HZDH_LOGIN_RETRY_MS;
}

void TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_DP_OnCameraConnConnected(
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn, _TBX_S_PVM_DP_DEV_DATA* in_pDev,
    _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera, const _TBX_S_PVM_NET_TCP_CONNECT& in_tAnswer) {
    _TBX_S_PVM_DP_HZDH_DEV_DATA* dev = AsDev(in_pDev);
    _TBX_S_PVM_DP_HZDH_CAMERA_DATA* cam = AsCamera(in_pCamera);
    if (dev == nullptr || cam == nullptr)
        return;
    const int result = in_tAnswer.tHead.iResult;
    // A media connection must be in MEDIA_CONNECTING; a late connect answer for a flow that has
    // moved on is ignored.
    if (in_pConn->iLogicConnType == TBX_D_PVM_DP_HZDH_LOGIN_CONN_TYPE_MEDIA) {
        // TBX_F_PVM_HZDH_DoLogicConnResult_MEDIA
        if (cam->iPlayFlowState != TBX_D_PVM_DP_HZDH_PLAY_FLOW_STATE_MEDIA_CONNECTING) {
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZDH_DoLogicConnResult_MEDIA iPlayFlowState error.");
            return;
        }
        if (result != 0) {
            TBX_F_PVM_HZDH_FailPlay(dev, cam, TBX_D_PVM_ERRORCODE_OPEN_CONN_FAIL);
            return;
        }
        // SETUP_CONNECT carries the login id, so it needs the device's order connection to still
        // be up.
        if (TBX_F_PVM_DP_GetOrderConn(dev) == nullptr) {
            TBX_F_PVM_HZDH_FailPlay(dev, cam, TBX_D_PVM_ERRORCODE_NO_CONNECTION);
            return;
        }
        // Layout: command at byte 0, login id at bytes 8..11, mode at byte 12 (4 for playback, 1
        // for live) and the 1-based channel at byte 13. For example, live channel 0 gives bytes 12
        // and 13 both equal to 1.
        unsigned char packet[TBX_D_PVM_DP_HZDH_PRO_HEAD_LEN] = {};
        tbxbo::Writer w(packet, sizeof packet);
        w.U8(TBX_D_PVM_DP_HZDH_CMD_SETUP_CONNECT);
        w.Zeros(7);
        w.U32(dev->dwLoginId);
        w.U8(cam->iPlayback != 0 ? 4 : 1);
        w.U8(static_cast<uint8_t>(cam->iChNo + 1));
        if (TBX_F_PVM_HZDH_SendDhProData(in_pConn, packet, sizeof packet) != 1) {
            TBX_F_PVM_HZDH_FailPlay(dev, cam, TBX_D_PVM_ERRORCODE_NO_CONNECTION);
            return;
        }
        // The camera timer fails the flow if no SETUP_CONNECT reply arrives within the play
        // timeout from this stamp.
        cam->iPlayFlowState = TBX_D_PVM_DP_HZDH_PLAY_FLOW_STATE_WAIT_SETUP;
        cam->llPlayStateTime = TBX_F_PVM_DP_Now();
        return;
    }
    if (in_pConn->iLogicConnType == TBX_D_PVM_DP_HZDH_LOGIN_CONN_TYPE_TALK) {
        if (cam->iTalkFlowState != TBX_D_PVM_DP_HZDH_TALK_FLOW_STATE_CONNECTING) {
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZDH_DoNetData_NET_TCP_CONNECT iTalkFlowState %d error.",
                                   cam->iTalkFlowState);
            return;
        }
        if (result != 0) {
            TBX_F_LOG_SR_WriteLogF(
                2, "TBX_F_PVM_HZDH_DoNetData_NET_TCP_CONNECT Connect talk ch fail, result: %d.", result);
            TBX_F_PVM_HZDH_FailTalk(dev, cam, TBX_D_PVM_ERRORCODE_OPEN_CONN_FAIL);
            return;
        }
        // The same claim head START_TALK sends on an existing talk connection.
        if (TBX_F_PVM_HZDH_SendHead(in_pConn, TBX_D_PVM_DP_HZDH_CMD_TALK_CLAIM, {{8, 2}, {13, 2}}) != 1) {
            TBX_F_PVM_HZDH_FailTalk(dev, cam, TBX_D_PVM_ERRORCODE_NO_CONNECTION);
            return;
        }
        cam->iTalkFlowState = TBX_D_PVM_DP_HZDH_TALK_FLOW_STATE_CLAIMED;
        cam->llTalkStateTime = TBX_F_PVM_DP_Now();
        return;
    }
    // Connections of any other type are left to the core.
    TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_OnCameraConnConnected(in_pConn, in_pDev, in_pCamera, in_tAnswer);
}

void TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_DP_OnCameraConnLost(int in_iConnType, uint32_t in_dwConnId,
                                                               _TBX_S_PVM_DP_DEV_DATA*,
                                                               _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) {
    _TBX_S_PVM_DP_HZDH_CAMERA_DATA* cam = AsCamera(in_pCamera);
    if (cam == nullptr)
        return;
    // The talk connection is already gone, so the flow ends here without StopTalkFlow's release
    // packets on the order connection.
    if (in_iConnType == TBX_D_PVM_DP_HZDH_LOGIN_CONN_TYPE_TALK) {
        // The record is gone with the bus's connection; the talk flow ends with it.
        if (cam->dwTalkConnId == in_dwConnId)
            cam->dwTalkConnId = 0;
        cam->iTalkFlowState = TBX_D_PVM_DP_HZDH_TALK_FLOW_STATE_IDLE;
        TBX_F_PVM_DP_AnswerKeptOrder(&cam->tTalkOrder, TBX_D_PVM_ERRORCODE_NO_CONNECTION);
        return;
    }
    // The id is cleared only when it names the lost connection, so a newer stream connection
    // opened since is kept.
    if (cam->dwStreamConnId == in_dwConnId)
        cam->dwStreamConnId = 0;
    if (cam->iPlayback != 0 && cam->iPlayFlowState == TBX_D_PVM_DP_HZDH_PLAY_FLOW_STATE_PLAYING) {
        // The device closes the media connection at the end of the file.
        TBX_F_PVM_HZDH_REC_DoSingleFilePlayEndEvent(cam);
        return;
    }
    // An order still waiting gets NO_CONNECTION; with none waiting, a running flow is reported up
    // as disconnected.
    if (cam->tOrder.iLen > 0) {
        TBX_F_PVM_DP_SendOrderRespMsg(cam, TBX_D_PVM_ERRORCODE_NO_CONNECTION);
    } else {
        TBX_F_PVM_DP_SendMsgToUp_ORDER_NOTIFY_DISCONNECT(cam, TBX_D_PVM_ERRORCODE_NO_CONNECTION,
                                                         kTextMediaConnBroken);
    }
}

// ---------------------------------------------------------------------------------------
// Flows

void TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_HZDH_StopPlayFlow(_TBX_S_PVM_DP_HZDH_DEV_DATA* in_pDev,
                                                             _TBX_S_PVM_DP_HZDH_CAMERA_DATA* in_pCamera) {
    // Only a live flow that reached PLAYING and still has an order connection gets a stop request.
    // A playback flow ends by deleting its media connection.
    if (in_pCamera->iPlayback == 0 && in_pDev != nullptr && TBX_F_PVM_DP_GetOrderConn(in_pDev) != nullptr &&
        in_pCamera->iPlayFlowState == TBX_D_PVM_DP_HZDH_PLAY_FLOW_STATE_PLAYING) {
        TBX_F_PVM_HZDH_SendMediaDataRequ(in_pDev, in_pCamera, false);
    }
    // The stream connection, parser, ZLAV buffer, timer and frame list go together. The ZLAV
    // scanner, DoRecvMediaData and FeedMediaExtension check the stream id or these pointers after
    // each frame, so they stop reading when this runs during their loops.
    TBX_F_PVM_DP_DeleteLogicConnById(in_pCamera->dwStreamConnId);
    in_pCamera->dwStreamConnId = 0;
    TBX_F_PVM_DP_HZDH_SP_DestroyDhStreamParserModule(in_pCamera->pStreamAdapter);
    in_pCamera->pStreamAdapter = nullptr;
    // An order still waiting for this flow gets its one answer.
    if (in_pCamera->tOrder.iLen > 0)
        TBX_F_PVM_DP_SendOrderRespMsg(in_pCamera, TBX_D_PVM_ERRORCODE_NO_CONNECTION);
    TBX_F_PVM_DP_FreeBuf(&in_pCamera->tOrder);
    TBX_F_PVM_DP_FreeBuf(&in_pCamera->tZlavBuf);
    TBX_F_PVM_HZDH_BackplayTimer_StopTimer(in_pCamera);
    TBX_F_VPI_TOOLS_MFL_ReleaseFrameList(in_pCamera->hFrameList);
    in_pCamera->hFrameList = nullptr;
    // Every play field is set back, so the next OPEN_REALPLAY starts from IDLE with the key-frame
    // gate closed and no seek, pause or file list left over.
    in_pCamera->iFrameRate = 0;
    in_pCamera->iDevPaused = 0;
    in_pCamera->iUserPaused = 0;
    in_pCamera->iPlayEnded = 0;
    in_pCamera->iSeekPending = 0;
    in_pCamera->iMultiFile = 0;
    in_pCamera->tTpFiles.clear();
    // shrink_to_fit gives back the file list's memory, not just its entries.
    in_pCamera->tTpFiles.shrink_to_fit();
    in_pCamera->iTpNextPlayFileIndex = 0;
    in_pCamera->iJumpPending = 0;
    in_pCamera->iPlayFlowState = TBX_D_PVM_DP_HZDH_PLAY_FLOW_STATE_IDLE;
    in_pCamera->iPlayback = 0;
    in_pCamera->iKeyFrameSeen = 0;
    // Stamped so later timeout checks measure from the stop.
    in_pCamera->llPlayStateTime = TBX_F_PVM_DP_Now();
}

void TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_HZDH_FailPlay(_TBX_S_PVM_DP_HZDH_DEV_DATA* in_pDev,
                                                         _TBX_S_PVM_DP_HZDH_CAMERA_DATA* in_pCamera,
                                                         int in_iResult) {
    // The caller's result goes out first, before the flow is torn down.
    TBX_F_PVM_DP_SendOrderRespMsg(in_pCamera, in_iResult);
    TBX_F_PVM_HZDH_StopPlayFlow(in_pDev, in_pCamera);
}

void TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_HZDH_StopTalkFlow(_TBX_S_PVM_DP_HZDH_DEV_DATA* in_pDev,
                                                             _TBX_S_PVM_DP_HZDH_CAMERA_DATA* in_pCamera) {
    // The state goes to IDLE first, so late claim or audio replies are ignored: TALK_CLAIM_RSP
    // needs CLAIMED and TALK_RSP drops frames when IDLE.
    in_pCamera->iTalkFlowState = TBX_D_PVM_DP_HZDH_TALK_FLOW_STATE_IDLE;
    if (ConnOf(in_pCamera->dwTalkConnId) != nullptr) {
        TBX_F_PVM_DP_DeleteLogicConnById(in_pCamera->dwTalkConnId);
    } else {
        TBX_F_LOG_SR_ShowInfoF("TBX_F_PVM_HZDH_StopTalkFlow pLogicTcpConnData null!");
    }
    in_pCamera->dwTalkConnId = 0;
    if (in_pDev != nullptr) {
        if (_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* order = TBX_F_PVM_DP_GetOrderConn(in_pDev)) {
            // The release goes on the order connection: a claim head with 3 at byte 8 (2 when
            // claiming), then an empty TALK_REQ head. A failed send is only logged and the stop
            // goes on.
            if (TBX_F_PVM_HZDH_SendHead(order, TBX_D_PVM_DP_HZDH_CMD_TALK_CLAIM, {{8, 3}, {13, 2}}) != 1 ||
                TBX_F_PVM_HZDH_SendHead(order, TBX_D_PVM_DP_HZDH_CMD_TALK_REQ, {}) != 1) {
                TBX_F_LOG_SR_ShowInfoF("TBX_F_PVM_HZDH_StopTalkFlow release not sent.");
            }
        }
    }
    TBX_F_PVM_DP_AnswerKeptOrder(&in_pCamera->tTalkOrder, TBX_D_PVM_ERRORCODE_NO_CONNECTION);
    in_pCamera->llTalkStateTime = TBX_F_PVM_DP_Now();
}

void TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_HZDH_FailTalk(_TBX_S_PVM_DP_HZDH_DEV_DATA* in_pDev,
                                                         _TBX_S_PVM_DP_HZDH_CAMERA_DATA* in_pCamera,
                                                         int in_iResult) {
    // The kept order is answered with the specific result before the stop.
    TBX_F_PVM_DP_AnswerKeptOrder(&in_pCamera->tTalkOrder, in_iResult);
    TBX_F_PVM_HZDH_StopTalkFlow(in_pDev, in_pCamera);
}

// ---------------------------------------------------------------------------------------
// Receiving

int64_t TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_DP_GetProPacketTotalLen(
    const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*, const unsigned char* in_pHead, int in_iHeadLen) {
    // The declared total is the head plus the extension length at bytes 4..7, or -1 when the head
    // is shorter than 8 bytes. For example, an extension of 16 gives 48. int64 keeps a length near
    // 4 GiB from wrapping.
    tbxbo::Reader r(in_pHead, static_cast<size_t>(in_iHeadLen));
    r.Skip(4);
    const uint32_t ext = r.U32();
    return r.Ok() ? TBX_D_PVM_DP_HZDH_PRO_HEAD_LEN + static_cast<int64_t>(ext) : -1;
}

void TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_DP_OnProPacketRefused(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                                 _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                                                 int64_t in_llDeclaredLen) {
    // Only a declared length at or above the maximum is logged here; the core handles the refusal
    // itself in every case.
    if (in_llDeclaredLen >= TBX_D_PVM_DP_HZDH_MAX_PACKET_LEN) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZDH_DoRecvProData iPacketSize error.");
    }
    TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_OnProPacketRefused(in_pConn, in_pCamera, in_llDeclaredLen);
}

void TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_DP_DoSingleProPacket(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                                const unsigned char* in_pPacket,
                                                                int in_iPacketLen) {
    _TBX_S_PVM_DP_HZDH_CAMERA_DATA* cam = nullptr;
    // OwnerOf finds the device for the connection and, for media and talk connections, the camera.
    _TBX_S_PVM_DP_HZDH_DEV_DATA* dev = OwnerOf(in_pConn, &cam);
    // Packets shorter than the head are dropped, so each handler can read head bytes without
    // further checks.
    if (dev == nullptr || in_iPacketLen < TBX_D_PVM_DP_HZDH_PRO_HEAD_LEN)
        return;
    const tbxbo::Reader packet(in_pPacket, static_cast<size_t>(in_iPacketLen));
    const uint8_t cmd = in_pPacket[0];
    const int type = in_pConn->iLogicConnType;
    // Each command is taken only on the connection type it belongs to; the same byte arriving on
    // another connection is dropped.
    switch (cmd) {
    case TBX_D_PVM_DP_HZDH_CMD_LOGIN_RESP:
        TBX_F_PVM_HZDH_DoDhProData_LOGIN_RESP(in_pConn, dev, packet);
        return;
    case TBX_D_PVM_DP_HZDH_CMD_QUERY_WORK_STATE_RESP:
        // These are the replies to DoDevTimer's heartbeat queries; nothing in them is used.
        return;
    case TBX_D_PVM_DP_HZDH_CMD_QUERY_RECFILE_RSP:
        if (type == TBX_D_PVM_DP_HZDH_LOGIN_CONN_TYPE_ORDER)
            TBX_F_PVM_HZDH_DoDhProData_QUERY_RECFILE_RSP(dev, in_pPacket, in_iPacketLen);
        return;
    case TBX_D_PVM_DP_HZDH_CMD_SETUP_CONNECT:
        if (cam != nullptr && type == TBX_D_PVM_DP_HZDH_LOGIN_CONN_TYPE_MEDIA)
            TBX_F_PVM_HZDH_DoDhProData_SETUP_CONNECT(dev, cam, packet);
        return;
    case TBX_D_PVM_DP_HZDH_CMD_MEDIA_DATA_RESP: {
        if (type != TBX_D_PVM_DP_HZDH_LOGIN_CONN_TYPE_MEDIA || cam == nullptr) {
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZDH_DoDhProData_MEDIA_DATA_RESP iLogicConnType != "
                                      "TBX_D_PVM_DP_HZDH_LOGIN_CONN_TYPE_MEDIA.");
            return;
        }
        if (cam->iPlayFlowState != TBX_D_PVM_DP_HZDH_PLAY_FLOW_STATE_PLAYING) {
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZDH_DoDhProData_MEDIA_DATA_RESP iPlayFlowState != "
                                      "TBX_D_PVM_DP_HZDH_PLAY_FLOW_STATE_PLAYING.");
            return;
        }
        TBX_F_PVM_HZDH_FeedMediaExtension(cam, in_pPacket, in_iPacketLen,
                                          "TBX_F_PVM_HZDH_DoDhProData_MEDIA_DATA_RESP");
        return;
    }
    case TBX_D_PVM_DP_HZDH_CMD_BACKPLAY_DATA:
        if (cam != nullptr && type == TBX_D_PVM_DP_HZDH_LOGIN_CONN_TYPE_MEDIA)
            TBX_F_PVM_HZDH_DoDhProData_BACKPLAY_DATA(dev, cam, in_pPacket, in_iPacketLen);
        return;
    // On a talk connection this command byte is the device's answer to the talk claim.
    case TBX_D_PVM_DP_HZDH_CMD_TALK_REQ:
        if (cam != nullptr && type == TBX_D_PVM_DP_HZDH_LOGIN_CONN_TYPE_TALK)
            TBX_F_PVM_HZDH_DoDhProData_TALK_CLAIM_RSP(dev, cam, packet);
        return;
    // This command carries the device's audio frames. On the order connection no camera owns the
    // link, so camera index 0 of the device takes them.
    case TBX_D_PVM_DP_HZDH_CMD_TALK_CLAIM:
        if (type == TBX_D_PVM_DP_HZDH_LOGIN_CONN_TYPE_ORDER)
            cam = AsCamera(TBX_F_PVM_DP_GetCameraData(dev, 0));
        if (cam != nullptr)
            TBX_F_PVM_HZDH_DoDhProData_TALK_RSP(cam, in_pPacket, in_iPacketLen);
        return;
    default:
        // The format string takes the command byte as an unsigned value.
        TBX_F_LOG_SR_WriteLogF(2, kTextUnknownCmd, static_cast<unsigned>(cmd));
        return;
    }
}

void TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_HZDH_DoDhProData_SETUP_CONNECT(
    _TBX_S_PVM_DP_HZDH_DEV_DATA* in_pDev, _TBX_S_PVM_DP_HZDH_CAMERA_DATA* in_pCamera,
    tbxbo::Reader in_tPacket) {
    if (in_pCamera->iPlayFlowState != TBX_D_PVM_DP_HZDH_PLAY_FLOW_STATE_WAIT_SETUP)
        return;
    // Byte 14 is the device's status for the setup; any non-zero value fails the flow.
    in_tPacket.Skip(14);
    if (in_tPacket.U8() != 0) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZDH_DoDhProData_SETUP_CONNECT refused.");
        TBX_F_PVM_HZDH_FailPlay(in_pDev, in_pCamera, TBX_D_PVM_ERRORCODE_OPEN_CONN_FAIL);
        return;
    }
    // Playback sends its playback request, moves to PLAYING and starts the playback timer before
    // the order is answered. A timer that fails to start fails the whole flow.
    if (in_pCamera->iPlayback != 0) {
        if (TBX_F_PVM_HZDH_SendBackplayReq(in_pDev, in_pCamera) != 1) {
            TBX_F_PVM_HZDH_FailPlay(in_pDev, in_pCamera, TBX_D_PVM_ERRORCODE_OPEN_CONN_FAIL);
            return;
        }
        in_pCamera->iPlayFlowState = TBX_D_PVM_DP_HZDH_PLAY_FLOW_STATE_PLAYING;
        in_pCamera->llPlayStateTime = TBX_F_PVM_DP_Now();
        in_pCamera->iKeyFrameSeen = 0;
        if (TBX_F_PVM_HZDH_BackplayTimer_StartTimer(in_pCamera) != 1) {
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZDH_DoDhProData_SETUP_CONNECT "
                                      "TBX_F_PVM_HZDH_BackplayTimer_StartTimer fail.");
            TBX_F_PVM_HZDH_FailPlay(in_pDev, in_pCamera, TBX_D_PVM_ERRORCODE_OPEN_CONN_FAIL);
            return;
        }
        TBX_F_PVM_DP_SendOrderRespMsg(in_pCamera, 0);
        return;
    }
    // Live play asks for the stream on the order connection; the media connection only receives
    // it.
    if (TBX_F_PVM_DP_GetOrderConn(in_pDev) == nullptr ||
        TBX_F_PVM_HZDH_SendMediaDataRequ(in_pDev, in_pCamera, true) != 1) {
        TBX_F_PVM_HZDH_FailPlay(in_pDev, in_pCamera, TBX_D_PVM_ERRORCODE_OPEN_CONN_FAIL);
        return;
    }
    in_pCamera->iPlayFlowState = TBX_D_PVM_DP_HZDH_PLAY_FLOW_STATE_PLAYING;
    in_pCamera->llPlayStateTime = TBX_F_PVM_DP_Now();
    in_pCamera->iKeyFrameSeen = 0;
    TBX_F_PVM_DP_SendOrderRespMsg(in_pCamera, 0);
}

void TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_HZDH_DoDhProData_TALK_CLAIM_RSP(
    _TBX_S_PVM_DP_HZDH_DEV_DATA* in_pDev, _TBX_S_PVM_DP_HZDH_CAMERA_DATA* in_pCamera,
    tbxbo::Reader in_tPacket) {
    if (in_pCamera->iTalkFlowState != TBX_D_PVM_DP_HZDH_TALK_FLOW_STATE_CLAIMED)
        return;
    in_tPacket.Skip(8);
    // Only 1 at byte 8 grants the claim; any other value fails the talk with TALKING.
    const uint8_t granted = in_tPacket.U8();
    if (granted != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZDH_DoDhProData_TALK_CLAIM_RSP refused: %u.", granted);
        TBX_F_PVM_HZDH_FailTalk(in_pDev, in_pCamera, TBX_D_PVM_ERRORCODE_TALKING);
        return;
    }
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* talk = ConnOf(in_pCamera->dwTalkConnId);
    // The request goes on the talk connection with 1 at byte 12.
    if (talk == nullptr || TBX_F_PVM_HZDH_SendHead(talk, TBX_D_PVM_DP_HZDH_CMD_TALK_REQ, {{12, 1}}) != 1) {
        TBX_F_PVM_HZDH_FailTalk(in_pDev, in_pCamera, TBX_D_PVM_ERRORCODE_TALKING);
        return;
    }
    in_pCamera->iTalkFlowState = TBX_D_PVM_DP_HZDH_TALK_FLOW_STATE_REQUESTED;
    in_pCamera->llTalkStateTime = TBX_F_PVM_DP_Now();
    // The talk order is answered with success here, before any audio has flowed. TALKING comes
    // with the device's first audio frame.
    TBX_F_PVM_DP_AnswerKeptOrder(&in_pCamera->tTalkOrder, 0);
}

void TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_HZDH_DoDhProData_TALK_RSP(
    _TBX_S_PVM_DP_HZDH_CAMERA_DATA* in_pCamera, const unsigned char* in_pPacket, int in_iPacketLen) {
    // Head, "ZLAV" head: anything shorter carries no frame to read.
    if (in_iPacketLen < TBX_D_PVM_DP_HZDH_PRO_HEAD_LEN + TBX_D_PVM_DP_HZDH_ZLAV_HEAD_LEN)
        return;
    // Byte 12 of the head is the device's status. A non-zero status answers any kept talk order
    // with 4 and leaves the flow state alone.
    const uint8_t status = in_pPacket[12];
    if (status != 0) {
        TBX_F_LOG_SR_WriteLogF(2, kTextTalkRspFail, status);
        TBX_F_PVM_DP_AnswerKeptOrder(&in_pCamera->tTalkOrder, 4);
        return;
    }
    // Frames after StopTalkFlow are dropped. Otherwise the first frame moves REQUESTED to TALKING,
    // which lets ORDER_MEDIA_DATA send audio.
    if (in_pCamera->iTalkFlowState == TBX_D_PVM_DP_HZDH_TALK_FLOW_STATE_IDLE)
        return;
    in_pCamera->iTalkFlowState = TBX_D_PVM_DP_HZDH_TALK_FLOW_STATE_TALKING;
    in_pCamera->llTalkStateTime = TBX_F_PVM_DP_Now();
    const int ext = in_iPacketLen - TBX_D_PVM_DP_HZDH_PRO_HEAD_LEN;
    // Byte 54 is byte 22, the extension length, of a ZLAV head that starts after the 32-byte
    // packet head. The audio starts at 56 + e and the date is at byte 48.
    const int e = in_pPacket[54];
    // For a frame in BuildTalkAudio's layout (24-byte head, e = 12, 8-byte trailer), a 396-byte
    // packet leaves 320 audio bytes. An extension byte too large for the packet makes len zero or
    // negative, and nothing is queued.
    const int len = ext - TBX_D_PVM_DP_HZDH_ZLAV_HEAD_LEN - TBX_D_PVM_DP_HZDH_ZLAV_TRAILER_LEN - e;
    if (len <= 0)
        return;
    _TBX_S_MON_MEDIA_FRAME_HEAD head = {};
    head.iMediaType = TBX_D_MON_MEDIA_TYPE_AUDIO;
    head.iAudioCodecId = TBX_D_MON_CODEC_ID_G711A;
    head.dwTimestamp = PackedDateToTime(Le32At(in_pPacket, in_iPacketLen, 48));
    TBX_F_PVM_HZDH_FRAME_AddFrameToMediaQueue(in_pCamera, head, in_pPacket + 56 + e, len);
}

bool TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_HZDH_FeedMediaExtension(_TBX_S_PVM_DP_HZDH_CAMERA_DATA* in_pCamera,
                                                                   const unsigned char* in_pPacket,
                                                                   int in_iPacketLen, const char* in_sStep) {
    // The extension is everything after the head; a packet that is only a head is logged and
    // dropped.
    const int len = in_iPacketLen - TBX_D_PVM_DP_HZDH_PRO_HEAD_LEN;
    if (len <= 0) {
        TBX_F_LOG_SR_WriteLogF(2, "%s iDhMediaDataLen <= 0.", in_sStep);
        return false;
    }
    const uint32_t streamConn = in_pCamera->dwStreamConnId;
    // The parsers keep at most about 512 KiB: long extensions go in slices.
    for (int off = 0; off < len; off += TBX_D_PVM_DP_HZDH_MEDIA_SLICE) {
        TBX_F_PVM_HZDH_DoRecvMediaData(in_pCamera, in_pPacket + TBX_D_PVM_DP_HZDH_PRO_HEAD_LEN + off,
                                       std::min(TBX_D_PVM_DP_HZDH_MEDIA_SLICE, len - off));
        // A changed stream id means something reached from the frame path stopped or restarted the
        // flow. The rest of the extension belongs to the old flow and is dropped.
        if (in_pCamera->dwStreamConnId != streamConn)
            return false;
    }
    return true;
}

void TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_HZDH_DoRecvMediaData(_TBX_S_PVM_DP_HZDH_CAMERA_DATA* in_pCamera,
                                                                const unsigned char* in_pData, int in_iLen) {
    // Any vendor other than HZDH goes to the built-in ZLAV scanner; HZDH goes to the stream
    // parser, which is created on first use.
    if (m_iVendorId != TBX_D_VENDOR_ID_HZDH) {
        TBX_F_PVM_HZDH_FRAME_ParserMediaDataToUp(in_pCamera, in_pData, in_iLen);
        return;
    }
    if (in_pCamera->pStreamAdapter == nullptr) {
        in_pCamera->pStreamAdapter = TBX_F_PVM_DP_HZDH_SP_CreateDhStreamParserModule();
        if (in_pCamera->pStreamAdapter == nullptr) {
            TBX_F_LOG_SR_WriteLogF(
                2, "TBX_F_PVM_HZDH_DoRecvMediaData TBX_F_PVM_DP_HZDH_SP_CreateDhStreamParserModule fail.");
            return;
        }
    }
    if (TBX_F_PVM_DP_HZDH_SP_AddMediaData(in_pCamera->pStreamAdapter, in_pData, in_iLen) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZDH_DoRecvMediaData TBX_F_PVM_DP_HZDH_SP_AddMediaData fail.");
        return;
    }
    _TBX_S_MON_MEDIA_FRAME_HEAD head = {};
    // buf, cap and len are the parser's output buffer, used again on each call and released once
    // after the loop.
    unsigned char* buf = nullptr;
    int cap = 0;
    int len = 0;
    const uint32_t streamConn = in_pCamera->dwStreamConnId;
    // Frames are pulled until the parser has none left.
    for (;;) {
        const int got =
            TBX_F_PVM_DP_HZDH_SP_GetFrameData(in_pCamera->pStreamAdapter, &head, &buf, &cap, &len);
        if (got == TBX_D_PVM_DP_HZDH_SP_NO_FRAME)
            break;
        // A frame no media head fits is passed over; the frames after it still count.
        if (got == TBX_D_PVM_DP_HZDH_SP_SKIPPED || len <= 0)
            continue;
        TBX_F_PVM_HZDH_FRAME_AddFrameToMediaQueue(in_pCamera, head, buf, len);
        // Stops once the flow was stopped or restarted by the frame just queued. StopPlayFlow
        // destroys the parser and sets the pointer to nullptr.
        if (in_pCamera->dwStreamConnId != streamConn || in_pCamera->pStreamAdapter == nullptr)
            break;
    }
    TBX_F_PVM_DP_HZDH_SP_ReleaseDataBuf(&buf, &cap, &len);
}

void TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_HZDH_FRAME_ParserMediaDataToUp(
    _TBX_S_PVM_DP_HZDH_CAMERA_DATA* in_pCamera, const unsigned char* in_pData, int in_iLen) {
    _TBX_S_PVM_DP_BUF& b = in_pCamera->tZlavBuf;
    // Data is appended to the camera's ZLAV buffer, so a frame split across packets is joined
    // before it is scanned.
    if (TBX_F_MEM_MG_AddDataToBuf(&b.pData, &b.iSize, &b.iLen, in_pData, in_iLen) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZDH_FRAME_ParserMediaDataToUp TBX_F_MEM_MG_AddDataToBuf fail.");
        return;
    }
    int used = 0;
    // Starts at 1 on each call and keeps the last audio type seen in this call. An audio frame
    // whose extension is neither 4 nor 8 bytes takes that earlier type.
    int audioType = 1;
    const uint32_t streamConn = in_pCamera->dwStreamConnId;
    while (b.iLen - used >= TBX_D_PVM_DP_HZDH_ZLAV_HEAD_LEN) {
        const unsigned char* p = b.pData + used;
        const int left = b.iLen - used;
        // TBX_F_PVM_HZDH_FRAME_FindFrameHead
        if (left <= 32)
            break;
        int at = -1;
        for (int i = 0; i < left - 32; ++i) {
            if (memcmp(p + i, "ZLAV", 4) == 0) {
                at = i;
                break;
            }
        }
        if (at < 0)
            break;
        // Bytes before the tag are dropped and the loop starts again at the tag.
        if (at > 0) {
            used += at;
            continue;
        }
        // The frame length is at ZLAV byte 12. A length of 0 or above the maximum skips just the 4
        // tag bytes, so the next pass looks for a tag further on.
        const uint32_t total = Le32At(p, left, 12);
        if (total == 0 || total > TBX_D_PVM_DP_HZDH_ZLAV_MAX_FRAME) {
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZDH_FRAME_ParserMediaDataToUp uiPacketSize error.");
            used += 4;
            continue;
        }
        // A frame not yet complete stays in the buffer for the next call.
        if (static_cast<int64_t>(total) > left)
            break;
        const int t = static_cast<int>(total);
        const uint8_t kind = p[4];
        const int e = p[22];
        // The payload is the frame less its head, trailer and the e extension bytes at byte 22.
        // The media data starts after the extension.
        const int payload = t - TBX_D_PVM_DP_HZDH_ZLAV_HEAD_LEN - TBX_D_PVM_DP_HZDH_ZLAV_TRAILER_LEN - e;
        _TBX_S_MON_MEDIA_FRAME_HEAD head = {};
        head.dwTimestamp = PackedDateToTime(Le32At(p, t, 16));
        const unsigned char* extp = p + TBX_D_PVM_DP_HZDH_ZLAV_HEAD_LEN;
        bool known = true;
        if (kind == 0xFD || kind == 0xFC) {
            head.iMediaType = TBX_D_MON_MEDIA_TYPE_VIDEO;
            head.iVideoCodecId = TBX_D_MON_CODEC_ID_H264;
            head.iFrameType = kind == 0xFD ? TBX_D_MON_FRAME_TYPE_I : TBX_D_MON_FRAME_TYPE_P;
            if (kind == 0xFD)
                head.iFrameRate = e == 8 ? ByteAt(extp, e, 7) : e == 4 ? ByteAt(extp, e, 3) : 0;
        } else if (kind == 0xF0) {
            if (e == 8)
                audioType = ByteAt(extp, e, 6);
            else if (e == 4)
                audioType = ByteAt(extp, e, 2);
            head.iMediaType = TBX_D_MON_MEDIA_TYPE_AUDIO;
            // An audio type of 10 selects codec id 22; every other type is G711A.
            head.iAudioCodecId = audioType == 10 ? 22 : TBX_D_MON_CODEC_ID_G711A;
        } else {
            known = false;
        }
        if (known && payload > 0) {
            TBX_F_PVM_HZDH_FRAME_AddFrameToMediaQueue(in_pCamera, head, extp + e, payload);
            // If the flow stopped or the buffer was freed during the queue call, the loop returns
            // at once without compacting a buffer that may be gone.
            if (in_pCamera->dwStreamConnId != streamConn || b.pData == nullptr)
                return;
        }
        used += t;
    }
    // Consumed bytes are moved out so the buffer starts at the first unread byte. For example,
    // with 1000 bytes and one 600-byte frame, 400 bytes move to the front.
    if (used > 0) {
        memmove(b.pData, b.pData + used, static_cast<size_t>(b.iLen - used));
        b.iLen -= used;
    }
}

void TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_HZDH_FRAME_AddFrameToMediaQueue(
    _TBX_S_PVM_DP_HZDH_CAMERA_DATA* in_pCamera, const _TBX_S_MON_MEDIA_FRAME_HEAD& in_tHead,
    const unsigned char* in_pData, int in_iLen) {
    const bool video = in_tHead.iMediaType == TBX_D_MON_MEDIA_TYPE_VIDEO;
    const bool key = video && in_tHead.iFrameType == TBX_D_MON_FRAME_TYPE_I;
    _TBX_S_MON_MEDIA_FRAME_HEAD head = in_tHead;
    if (in_pCamera->iPlayback != 0) {
        if (video && in_tHead.iFrameType == TBX_D_MON_FRAME_TYPE_P)
            head.iFrameRate = in_pCamera->iFrameRate;
        else if (key)
            in_pCamera->iFrameRate = in_tHead.iFrameRate;
        const int64_t t = static_cast<int64_t>(in_tHead.dwTimestamp);
        // The position is seconds since llPlayStart, since the packed date is read to whole
        // seconds.
        head.dwPosition = static_cast<uint32_t>(t - in_pCamera->llPlayStart);
        head.iPlayEndMark = 0;
        head.dwTotal = in_pCamera->dwPlaySpan;
        in_pCamera->llLastFrameTime = t;
        // While a seek is pending, frames outside [target, target + window] are dropped. The first
        // frame inside the window clears the seek. For example, with target 1000, a frame at 995
        // is dropped.
        if (in_pCamera->iSeekPending != 0) {
            if (t < in_pCamera->llSeekTarget ||
                t > in_pCamera->llSeekTarget + TBX_D_PVM_DP_HZDH_SEEK_WINDOW_S)
                return;
            in_pCamera->iSeekPending = 0;
        }
    }
    if (in_pCamera->iKeyFrameSeen == 0) {
        if (!key)
            return;
        in_pCamera->iKeyFrameSeen = 1;
    }
    if (in_pCamera->iPlayback != 0) {
        // Playback frames are held in the frame list, capped at BACKPLAY_LIST_SIZE. A frame past
        // the cap, or one the list will not take, is logged and dropped.
        if (TBX_F_VPI_TOOLS_MFL_GetFrameNum(in_pCamera->hFrameList, TBX_D_MON_FRAME_KIND_ANY) >=
                TBX_D_PVM_DP_HZDH_BACKPLAY_LIST_SIZE ||
            TBX_F_VPI_TOOLS_MFL_AddFrameData(in_pCamera->hFrameList, &head, in_pData, in_iLen) != 1)
            TBX_F_LOG_SR_WriteLogF(
                2, "TBX_F_PVM_HZDH_FRAME_AddFrameToMediaQueue frame list full, frame dropped.");
        return;
    }
    // Live frames go up as soon as they arrive.
    TBX_F_PVM_DP_SendMediaDataToUp(in_pCamera, &head, in_pData, in_iLen);
}

// ---------------------------------------------------------------------------------------
// Timer and deletion

void TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_DP_DoDevTimer(_TBX_S_PVM_DP_DEV_DATA* in_pDev) {
    _TBX_S_PVM_DP_HZDH_DEV_DATA* dev = AsDev(in_pDev);
    // The record query timer runs on every tick, whatever the login state.
    TBX_F_PVM_HZDH_REC_DoQueryTimer(dev);
    const int64_t now = TBX_F_PVM_DP_Now();
    switch (dev->iDevLoginState) {
    case TBX_D_PVM_DP_HZDH_DEV_LOGIN_STATE_IDLE:
        // A start is tried only once llRetryDelayMs has passed since llStateTime. A start that
        // fails moves llStateTime to now, so the next try waits a full delay again.
        if (dev->iLoginStopped == 0 && TBX_F_PVM_DP_Elapsed(dev->llStateTime, dev->llRetryDelayMs)) {
            if (TBX_F_PVM_DP_StartDevLoginFlow(dev) != 1) {
                TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZDH_DoDevTimer TBX_F_PVM_HZDH_StartDevLoginFlow fail.");
                dev->llStateTime = now;
            }
        }
        return;
    case TBX_D_PVM_DP_HZDH_DEV_LOGIN_STATE_CONNECTING:
    case TBX_D_PVM_DP_HZDH_DEV_LOGIN_STATE_WAIT_LOGIN_RESP:
        // A login that stays connecting or waiting longer than the timeout is a non-final refusal:
        // it counts as a try and sets the backoff.
        if (TBX_F_PVM_DP_Elapsed(dev->llStateTime, TBX_D_PVM_DP_HZDH_LOGIN_TIMEOUT_MS)) {
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZDH_DoDevTimer iDevLoginState %d timeout.",
                                   dev->iDevLoginState);
            TBX_F_PVM_HZDH_LoginRefused(dev, TBX_D_PVM_ERRORCODE_REQUEST_TIMEOUT, false);
        }
        return;
    case TBX_D_PVM_DP_HZDH_DEV_LOGIN_STATE_LOGIN_OK:
        // Every heartbeat period, a work-state query goes out on the order connection and on the
        // second connection; ids that name no connection are skipped.
        if (TBX_F_PVM_DP_Elapsed(dev->llLastBeartSendTime, TBX_D_PVM_DP_HZDH_HEARTBEAT_MS)) {
            dev->llLastBeartSendTime = now;
            for (uint32_t id : {dev->dwOrderProTcpConnId, dev->dwSecondProTcpConnId}) {
                if (_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn = ConnOf(id)) {
                    TBX_F_PVM_HZDH_SendHead(conn, TBX_D_PVM_DP_HZDH_CMD_QUERY_WORK_STATE_REQU, {});
                }
            }
        }
        return;
    default:
        return;
    }
}

void TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_DP_DoCameraTimer(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                                            _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) {
    // The core's camera step runs first, then this module's play timeouts.
    TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_DoCameraTimer(in_pDev, in_pCamera);
    _TBX_S_PVM_DP_HZDH_CAMERA_DATA* cam = AsCamera(in_pCamera);
    // These three waiting states each stamp llPlayStateTime on entry. If one lasts longer than the
    // play timeout, the flow fails with REQUEST_TIMEOUT and the waiting order gets that result.
    if ((cam->iPlayFlowState == TBX_D_PVM_DP_HZDH_PLAY_FLOW_STATE_MEDIA_CONNECTING ||
         cam->iPlayFlowState == TBX_D_PVM_DP_HZDH_PLAY_FLOW_STATE_WAIT_SETUP ||
         cam->iPlayFlowState == TBX_D_PVM_DP_HZDH_PLAY_FLOW_STATE_TIMESECT_QUERY) &&
        TBX_F_PVM_DP_Elapsed(cam->llPlayStateTime, TBX_D_PVM_DP_HZDH_PLAY_TIMEOUT_MS)) {
        TBX_F_PVM_HZDH_FailPlay(AsDev(in_pDev), cam, TBX_D_PVM_ERRORCODE_REQUEST_TIMEOUT);
        return;
    }
    // A playing playback flow gets its playback timer step on each camera tick.
    if (cam->iPlayback != 0 && cam->iPlayFlowState == TBX_D_PVM_DP_HZDH_PLAY_FLOW_STATE_PLAYING)
        TBX_F_PVM_HZDH_BackplayTimer_DoCameraBackTimer(AsDev(in_pDev), cam);
}

void TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_DP_OnDeleteCamera(_TBX_S_PVM_DP_DEV_DATA*,
                                                             _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) {
    _TBX_S_PVM_DP_HZDH_CAMERA_DATA* cam = AsCamera(in_pCamera);
    // Releases what the talk and play flows hold, answers any waiting talk order, and sets the
    // pointers to nullptr so the destructor does not release them again.
    TBX_F_PVM_DP_DeleteLogicConnById(cam->dwTalkConnId);
    cam->dwTalkConnId = 0;
    TBX_F_PVM_DP_AnswerKeptOrder(&cam->tTalkOrder, TBX_D_PVM_ERRORCODE_NO_CONNECTION);
    TBX_F_PVM_DP_HZDH_SP_DestroyDhStreamParserModule(cam->pStreamAdapter);
    cam->pStreamAdapter = nullptr;
    TBX_F_PVM_DP_FreeBuf(&cam->tZlavBuf);
    TBX_F_PVM_HZDH_BackplayTimer_StopTimer(cam);
    TBX_F_VPI_TOOLS_MFL_ReleaseFrameList(cam->hFrameList);
    cam->hFrameList = nullptr;
}
