// The configuration queue of the HZXM module and the device orders beside it (password,
// serial port, arming), and the dispatch of the orders and device packets of record search,
// playback and download.
//
// ORDER_GET_CONFIG, ORDER_SET_CONFIG and ORDER_MODIFY_DEV_PWD wait in a queue per device and
// are served one at a time: the served order's request goes out when it becomes the served
// order, and the device's reply answers it. A served order the device leaves unanswered is
// answered with a time-out, so a silent device never blocks the orders behind it. A set
// first reads the device's own JSON text, rewrites the members its record changes
// (TBX_PVM_DP_HZXM_CfgRecord.h) and sends that text back.
//
// Nothing a device or a client sends as a text value (keys, passwords, addresses) goes into
// a log line.
#include "TBX_LOG_Server.h"
#include "TBX_MEM_Manager.h"
#include "TBX_PVM_DP_HZXM_CfgRecord.h"
#include "TBX_PVM_DP_HZXM_ProGenerate.h"
#include "TBX_PVM_DP_HZXM_Protocol.h"
#include "TBX_PVM_ErrorCode.h"
#include "TBX_SYS_ByteCursor.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

// Texts in the GBK code page; the comments give them in readable form.
// 获取配置响应：失败：%d
const char kTextGetCfgFail[] =
    "\xBB\xF1\xC8\xA1\xC5\xE4\xD6\xC3\xCF\xEC\xD3\xA6\xA3\xBA\xCA\xA7\xB0\xDC\xA3\xBA%d";
// DHCP获取成功.
const char kTextDhcpOk[] = "DHCP\xBB\xF1\xC8\xA1\xB3\xC9\xB9\xA6.";
// 发送设置配置请求成功.
const char kTextSetSendOk[] =
    "\xB7\xA2\xCB\xCD\xC9\xE8\xD6\xC3\xC5\xE4\xD6\xC3\xC7\xEB\xC7\xF3\xB3\xC9\xB9\xA6.";
// 发送设置配置请求失败.
const char kTextSetSendFail[] =
    "\xB7\xA2\xCB\xCD\xC9\xE8\xD6\xC3\xC5\xE4\xD6\xC3\xC7\xEB\xC7\xF3\xCA\xA7\xB0\xDC.";
// 设置配置响应：成功.
const char kTextSetOk[] = "\xC9\xE8\xD6\xC3\xC5\xE4\xD6\xC3\xCF\xEC\xD3\xA6\xA3\xBA\xB3\xC9\xB9\xA6.";
// 设置配置响应：失败：%d
const char kTextSetFail[] =
    "\xC9\xE8\xD6\xC3\xC5\xE4\xD6\xC3\xCF\xEC\xD3\xA6\xA3\xBA\xCA\xA7\xB0\xDC\xA3\xBA%d";
// 获取系统信息请求响应：失败：%d
const char kTextSysInfoFail[] = "\xBB\xF1\xC8\xA1\xCF\xB5\xCD\xB3\xD0\xC5\xCF\xA2\xC7\xEB\xC7\xF3\xCF\xEC\xD3"
                                "\xA6\xA3\xBA\xCA\xA7\xB0\xDC\xA3\xBA%d";
// 获取能力级请求响应：失败：%d
const char kTextAbilityFail[] = "\xBB\xF1\xC8\xA1\xC4\xDC\xC1\xA6\xBC\xB6\xC7\xEB\xC7\xF3\xCF\xEC\xD3\xA6\xA3"
                                "\xBA\xCA\xA7\xB0\xDC\xA3\xBA%d";
// 获取PU系统时间响应失败，结果码：%d.
const char kTextTimeQueryFail[] =
    "\xBB\xF1\xC8\xA1PU\xCF\xB5\xCD\xB3\xCA\xB1\xBC\xE4\xCF\xEC\xD3\xA6\xCA\xA7\xB0\xDC"
    "\xA3\xAC\xBD\xE1\xB9\xFB\xC2\xEB\xA3\xBA%d.";
// 修改设备时间成功.
const char kTextTimeSetOk[] = "\xD0\xDE\xB8\xC4\xC9\xE8\xB1\xB8\xCA\xB1\xBC\xE4\xB3\xC9\xB9\xA6.";
// 修改设备时间失败，失败码：%d.
const char kTextTimeSetFail[] = "\xD0\xDE\xB8\xC4\xC9\xE8\xB1\xB8\xCA\xB1\xBC\xE4\xCA\xA7\xB0\xDC\xA3\xAC\xCA"
                                "\xA7\xB0\xDC\xC2\xEB\xA3\xBA%d.";
// 磁盘管理请求成功.
const char kTextDiskOk[] = "\xB4\xC5\xC5\xCC\xB9\xDC\xC0\xED\xC7\xEB\xC7\xF3\xB3\xC9\xB9\xA6.";
// 磁盘管理请求失败，失败码：%d.
const char kTextDiskFail[] = "\xB4\xC5\xC5\xCC\xB9\xDC\xC0\xED\xC7\xEB\xC7\xF3\xCA\xA7\xB0\xDC\xA3\xAC\xCA"
                             "\xA7\xB0\xDC\xC2\xEB\xA3\xBA%d.";
// 修改设备密码成功.
const char kTextPwdOk[] = "\xD0\xDE\xB8\xC4\xC9\xE8\xB1\xB8\xC3\xDC\xC2\xEB\xB3\xC9\xB9\xA6.";
// 修改设备密码响应：失败：%d
const char kTextPwdFail[] =
    "\xD0\xDE\xB8\xC4\xC9\xE8\xB1\xB8\xC3\xDC\xC2\xEB\xCF\xEC\xD3\xA6\xA3\xBA\xCA\xA7\xB0\xDC\xA3\xBA%d";
// 发送修改DHCP配置请求消息成功.
const char kTextDhcpSetOk[] = "\xB7\xA2\xCB\xCD\xD0\xDE\xB8\xC4"
                              "DHCP\xC5\xE4\xD6\xC3\xC7\xEB\xC7\xF3\xCF\xFB\xCF\xA2\xB3\xC9\xB9\xA6.";
// 发送修改DHCP配置请求消息失败.
const char kTextDhcpSetFail[] = "\xB7\xA2\xCB\xCD\xD0\xDE\xB8\xC4"
                                "DHCP\xC5\xE4\xD6\xC3\xC7\xEB\xC7\xF3\xCF\xFB\xCF\xA2\xCA\xA7\xB0\xDC.";
// 告警请求：该通道未打开，通道号：%d.
const char kTextAlarmNoCamera[] =
    "\xB8\xE6\xBE\xAF\xC7\xEB\xC7\xF3\xA3\xBA\xB8\xC3\xCD\xA8\xB5\xC0\xCE\xB4\xB4\xF2"
    "\xBF\xAA\xA3\xAC\xCD\xA8\xB5\xC0\xBA\xC5\xA3\xBA%d.";
// 移动侦测报警, 视频遮挡报警, 视频丢失报警, 探头报警, 设备故障报警, 开始, 停止
const char kTextAlarmMotion[] = "\xD2\xC6\xB6\xAF\xD5\xEC\xB2\xE2\xB1\xA8\xBE\xAF";
// These alarm names are the start of an alarm event's text, and
// TBX_F_PVM_HZXM_DoProData_C21_ALARM_REQ appends kTextAlarmStart or kTextAlarmStop to them;
// kTextAlarmFault is the name used for any event name it does not know.
const char kTextAlarmBlind[] = "\xCA\xD3\xC6\xB5\xD5\xDA\xB5\xB2\xB1\xA8\xBE\xAF";
const char kTextAlarmLoss[] = "\xCA\xD3\xC6\xB5\xB6\xAA\xCA\xA7\xB1\xA8\xBE\xAF";
const char kTextAlarmProbe[] = "\xCC\xBD\xCD\xB7\xB1\xA8\xBE\xAF";
const char kTextAlarmFault[] = "\xC9\xE8\xB1\xB8\xB9\xCA\xD5\xCF\xB1\xA8\xBE\xAF";
const char kTextAlarmStart[] = "\xBF\xAA\xCA\xBC";
const char kTextAlarmStop[] = "\xCD\xA3\xD6\xB9";
// 获取%sJSON消息长度错误.
const char kTextJsonEmpty[] = "\xBB\xF1\xC8\xA1%sJSON\xCF\xFB\xCF\xA2\xB3\xA4\xB6\xC8\xB4\xED\xCE\xF3.";
// 获取%s参数修改JSON消息失败.
const char kTextJsonRewriteFail[] =
    "\xBB\xF1\xC8\xA1%s\xB2\xCE\xCA\xFD\xD0\xDE\xB8\xC4JSON\xCF\xFB\xCF\xA2\xCA\xA7\xB0\xDC.";
// 获取%s参数修改JSON消息失败2.
const char kTextJsonRewriteFail2[] =
    "\xBB\xF1\xC8\xA1%s\xB2\xCE\xCA\xFD\xD0\xDE\xB8\xC4JSON\xCF\xFB\xCF\xA2\xCA\xA7\xB0\xDC"
    "2.";
// The kinds of settings those lines name: 编码, 移动侦测, 报警输入, 摄像机, 邮件, 视频叠加.
const char kKindCodec[] = "\xB1\xE0\xC2\xEB";
// These kind words fill the %s of kTextJsonEmpty, kTextJsonRewriteFail and kTextJsonRewriteFail2;
// KindWordOf picks the word from the function id of the set being rewritten.
const char kKindMotion[] = "\xD2\xC6\xB6\xAF\xD5\xEC\xB2\xE2";
const char kKindProbe[] = "\xB1\xA8\xBE\xAF\xCA\xE4\xC8\xEB";
const char kKindCamera[] = "\xC9\xE3\xCF\xF1\xBB\xFA";
const char kKindEmail[] = "\xD3\xCA\xBC\xFE";
const char kKindWidget[] = "\xCA\xD3\xC6\xB5\xB5\xFE\xBC\xD3";

// The size of a device packet's header: a record's place in a packet is counted from here, and a
// packet built by hand starts with this many bytes of header.
constexpr int kHead = TBX_D_PVM_DP_HZXM_PRO_HEAD_SIZE;
// Orders a device's queue holds at the most; further ones are refused at once.
constexpr size_t kMaxQueued = 1024;
// Results of the queue (besides 0 and the TBX_D_PVM_ERRORCODE_ set).
constexpr int kResultDeviceRefused = 1;
// A set whose device text was empty, could not be rewritten, or whose rewritten text could not be
// sent.
constexpr int kResultModifyFail = 2;
// A Wi-Fi set that needed the device's access point list but could not send the request for it.
constexpr int kResultWifiApNotSent = 11;
// A Wi-Fi set whose final Wi-Fi text could not be sent.
constexpr int kResultWifiNotSent = 22;
// A time set or disk clear that the device answered with a result other than OK.
constexpr int kResultTimeOrDiskRefused = 110;
// A get or set whose first request could not be sent or whose order had the wrong size, and an
// encoder fill that returned a negative value.
constexpr int kResultNotSent = 112;
// An e-mail or video-widget reply that came for a get of another function id.
constexpr int kResultWrongKind = 19;
// A channel-title get that the device refused.
constexpr int kResultRefused220 = 220;
// A channel-title set whose first read of the titles the device refused.
constexpr int kResultTitlesRefused = 300;
// A channel-title set whose new titles could not be sent.
constexpr int kResultTitlesNotSent = 301;

// A copy of a parsed record from its output packet; null when the packet is too short.
template <class T> std::unique_ptr<T> RecordOf(const unsigned char* in_pPacket, int in_iLen) {
    // The nothrow new makes a failed allocation give a null pointer, the same result as a short
    // packet, so callers have only one case to check.
    std::unique_ptr<T> r(new (std::nothrow) T);
    // When the parser rejects the packet, the half-filled record is freed at once and nothing
    // reaches the caller.
    if (r != nullptr && !TBX_F_PVM_DP_HZXM_ReadRecord(in_pPacket, in_iLen, r.get())) {
        r.reset();
    }
    return r;
}

// The raw JSON text behind a record of the form of 1021 and 1043 (length word, text, zero);
// null when none was received whole.
template <class T> const char* RawTextOf(const unsigned char* in_pPacket, int in_iLen) {
    // The text's place in the packet is the header size plus the field's place in the record, and
    // its length word sits in the four bytes just before it. For example, with a 20-byte header
    // and sJsonData at offset 8, the text starts at byte 28 and the length is read at byte 24.
    const size_t at = kHead + offsetof(T, sJsonData);
    // A null packet or a length of zero or less gives the reader a size of 0, so the reads that
    // follow find nothing and the function returns null.
    tbxbo::Reader r(in_pPacket, in_pPacket != nullptr && in_iLen > 0 ? static_cast<size_t>(in_iLen) : 0);
    r.Seek(at - 4);
    // The device gives this length; only its sign and the checks below stand between it and the
    // span that is asked for.
    const int32_t n = r.I32();
    // The text and its zero.
    const unsigned char* text = n > 0 ? r.Span(static_cast<uint64_t>(n) + 1) : nullptr;
    // The zero must sit right after the n bytes, inside the packet. For example, n = 5 asks for 6
    // bytes and needs text[5] to be 0; otherwise the text would run on past its own length.
    if (text == nullptr || text[n] != '\0') {
        return nullptr;
    }
    return reinterpret_cast<const char*>(text);
}

// The function id a configuration reply kind answers (-1: none).
int FuncIdOfKind(int in_iKind) {
    // Kinds not listed (DHCP, blind and loss detection among them) give -1. A comparison of the
    // result with a served function id then fails, and the reply is not taken as that order's
    // answer.
    switch (in_iKind) {
    case TBX_D_PVM_DP_HZXM_CFG_TYPE_NET_COMMON:
        return TBX_D_PVM_CFG_FUNCID_NETWORK;
    case TBX_D_PVM_DP_HZXM_CFG_TYPE_NET_WIFI:
        return TBX_D_PVM_CFG_FUNCID_NETWORK_WIFI;
    case TBX_D_PVM_DP_HZXM_CFG_TYPE_WIFI_AP:
        return TBX_D_PVM_CFG_FUNCID_WIFI_AP_LIST;
    case TBX_D_PVM_DP_HZXM_CFG_TYPE_STORAGE_INFO:
        return TBX_D_PVM_CFG_FUNCID_STORAGE_INFO;
    case TBX_D_PVM_DP_HZXM_CFG_TYPE_SIMPLIFY_ENCODE:
        return TBX_D_PVM_CFG_FUNCID_DEV_CODEC;
    case TBX_D_PVM_DP_HZXM_CFG_TYPE_NET_EMAIL:
        return TBX_D_PVM_CFG_FUNCID_DEV_ALARM_EMAIL;
    case TBX_D_PVM_DP_HZXM_CFG_TYPE_ENCODE_CAPABILITY:
        return TBX_D_PVM_CFG_FUNCID_ENCODE_CAPABILITY;
    case TBX_D_PVM_DP_HZXM_CFG_TYPE_SYSTEM_INFO:
        return TBX_D_PVM_CFG_FUNCID_SYSTEM_INFO;
    case TBX_D_PVM_DP_HZXM_CFG_TYPE_MOTION_DETECT:
        return TBX_D_PVM_CFG_FUNCID_DEV_ALARM_MOTION_DETECT;
    case TBX_D_PVM_DP_HZXM_CFG_TYPE_LOCAL_ALARM:
        return TBX_D_PVM_CFG_FUNCID_DEV_ALARM_PROBE;
    case TBX_D_PVM_DP_HZXM_CFG_TYPE_CAMERA_PARAM:
        return TBX_D_PVM_CFG_FUNCID_CAMERA_PARAM;
    case TBX_D_PVM_DP_HZXM_CFG_TYPE_VIDEO_WIDGET:
        return TBX_D_PVM_CFG_FUNCID_DEV_AVENC_VIDEOWIDGET;
    default:
        return -1;
    }
}

// The kind word of the log lines of a set's rewrite.
const char* KindWordOf(int in_iFuncId) {
    // The default covers the video-widget id. SetFunc calls this only after GetNameOf has accepted
    // the id, so in practice the default is reached only for that id.
    switch (in_iFuncId) {
    case TBX_D_PVM_CFG_FUNCID_DEV_CODEC:
        return kKindCodec;
    case TBX_D_PVM_CFG_FUNCID_DEV_ALARM_MOTION_DETECT:
        return kKindMotion;
    case TBX_D_PVM_CFG_FUNCID_DEV_ALARM_PROBE:
        return kKindProbe;
    case TBX_D_PVM_CFG_FUNCID_CAMERA_PARAM:
        return kKindCamera;
    case TBX_D_PVM_CFG_FUNCID_DEV_ALARM_EMAIL:
        return kKindEmail;
    default:
        return kKindWidget;
    }
}

// The configuration get name of an id that is read with 1042 ("%d" takes the channel).
const char* GetNameOf(int in_iFuncId) {
    // Motion detection, probe alarm and camera parameters take the channel through "%d". The names
    // without "%d" pass through snprintf unchanged, because it ignores the extra channel argument.
    // Every id that ServeGet and ServeSet hand over has a name here; null marks an id that has no
    // text to read and rewrite.
    switch (in_iFuncId) {
    case TBX_D_PVM_CFG_FUNCID_DEV_CODEC:
        return "Simplify.Encode";
    case TBX_D_PVM_CFG_FUNCID_DEV_ALARM_MOTION_DETECT:
        return "Detect.MotionDetect.[%d]";
    case TBX_D_PVM_CFG_FUNCID_DEV_ALARM_PROBE:
        return "Alarm.LocalAlarm.[%d]";
    case TBX_D_PVM_CFG_FUNCID_DEV_ALARM_EMAIL:
        return "NetWork.NetEmail";
    case TBX_D_PVM_CFG_FUNCID_CAMERA_PARAM:
        return "Camera.Param.[%d]";
    case TBX_D_PVM_CFG_FUNCID_DEV_AVENC_VIDEOWIDGET:
        return "AVEnc.VideoWidget";
    default:
        return nullptr;
    }
}

// A text field of a record the parser filled, as a terminated text.
std::string FieldText(const char* in_sField, size_t in_ulSize) {
    // strnlen stops at the field's size, so a field the device filled to the last byte with no
    // zero still gives a string that ends at the field's end.
    return std::string(in_sField, strnlen(in_sField, in_ulSize));
}

} // namespace

// ---------------------------------------------------------------------------------------
// Dispatch of the alarm orders and the device packets of this file and of the playback file.

int TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoOrderDataMore(const _TBX_S_PVM_ORDER_MSG_HEAD& in_tHead,
                                                               unsigned char* in_pMsg, int in_iLen) {
    // Start and stop share one handler, and the flag tells it which request to build. A return of
    // 1 tells the caller the order was handled here; 0 lets it try other handlers.
    if (in_tHead.iOrderCode == ORDER_START_GET_ALARM || in_tHead.iOrderCode == ORDER_STOP_GET_ALARM) {
        TBX_F_PVM_HZXM_DoOrderData_ORDER_GET_ALARM(in_pMsg, in_iLen,
                                                   in_tHead.iOrderCode == ORDER_START_GET_ALARM);
        return 1;
    }
    return 0;
}

// Returns 1 for every message id this file or the playback file takes, even when a check below
// drops the packet, and 0 for ids it does not know, so the caller can pass those on.
int TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoProDataMore(_TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA* io_pConn,
                                                             _TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev,
                                                             _TBX_S_PVM_DP_HZXM_CAMERA_DATA* io_pCamera,
                                                             int in_iMessageId,
                                                             const unsigned char* in_pPacket, int in_iLen) {
    // The same C15 message ids arrive on media and on download connections, so the connection's
    // type decides which handler gets the packet.
    const int type = io_pConn->iLogicConnType;
    switch (in_iMessageId) {
    case TBX_D_PVM_DP_HZXM_C17_FILESEARCH_RSP:
        // A search reply carries no camera, so it is passed on whatever the connection type.
        TBX_F_PVM_HZXM_DoProData_C17_FILESEARCH_RSP(io_pDev, in_pPacket, in_iLen);
        return 1;
    case TBX_D_PVM_DP_HZXM_C15_PLAY_CLAIM_RSP:
        // A claim reply with no camera, or one on a connection of any other type, is consumed
        // without action.
        if (io_pCamera != nullptr && type == TBX_D_PVM_DP_HZXM_LOGIN_CONN_TYPE_MEDIA) {
            TBX_F_PVM_HZXM_DoProData_C15_PLAY_CLAIM_RSP(io_pDev, io_pCamera, in_pPacket, in_iLen);
        } else if (io_pCamera != nullptr && type == TBX_D_PVM_DP_HZXM_LOGIN_CONN_TYPE_DOWNLOAD) {
            TBX_F_PVM_HZXM_DoProData_C15_DOWNLOAD_CLAIM_RSP(io_pDev, io_pCamera, io_pConn->dwProTcpConnId,
                                                            in_pPacket, in_iLen);
        }
        return 1;
    // A play reply is only logged; playback goes on as the C15 data packets arrive.
    case TBX_D_PVM_DP_HZXM_C15_PLAY_RSP: {
        // "回放请求响应：成功." / "回放请求响应：失败：%d"
        const int ret =
            TBX_F_PVM_DP_HZXM_RetOf<_TBX_S_PVM_DP_HZXM_PRO_BODY_SESSION_NAME_RET_RSP>(in_pPacket, in_iLen);
        if (ret == TBX_D_PVM_DP_HZXM_RET_OK) {
            TBX_F_LOG_SR_ShowInfoF(
                "\xBB\xD8\xB7\xC5\xC7\xEB\xC7\xF3\xCF\xEC\xD3\xA6\xA3\xBA\xB3\xC9\xB9\xA6.");
        } else {
            TBX_F_LOG_SR_WriteLogF(
                2, "\xBB\xD8\xB7\xC5\xC7\xEB\xC7\xF3\xCF\xEC\xD3\xA6\xA3\xBA\xCA\xA7\xB0\xDC\xA3\xBA%d", ret);
        }
        return 1;
    }
    case TBX_D_PVM_DP_HZXM_C15_PLAY_DATA:
        if (io_pCamera != nullptr && type == TBX_D_PVM_DP_HZXM_LOGIN_CONN_TYPE_MEDIA) {
            TBX_F_PVM_HZXM_DoProData_C15_PLAY_DATA(io_pDev, io_pCamera, in_pPacket, in_iLen);
        }
        return 1;
    // The end mark counts only for a camera in backplay on its media connection. The flag it sets
    // is for the playback code to read.
    case 1423: // end of the played-back file
        if (io_pCamera != nullptr && type == TBX_D_PVM_DP_HZXM_LOGIN_CONN_TYPE_MEDIA &&
            io_pCamera->iPlayKind == TBX_D_PVM_DP_HZXM_PLAY_KIND_BACKPLAY) {
            // "接收到协议数据：回放文件结束."
            TBX_F_LOG_SR_ShowInfoF(
                "\xBD\xD3\xCA\xD5\xB5\xBD\xD0\xAD\xD2\xE9\xCA\xFD\xBE\xDD\xA3\xBA\xBB\xD8\xB7\xC5"
                "\xCE\xC4\xBC\xFE\xBD\xE1\xCA\xF8.");
            io_pCamera->tPlay.bEndOfFile = 1;
        }
        return 1;
    case TBX_D_PVM_DP_HZXM_C15_DOWNLOAD_DATA:
        if (io_pCamera != nullptr && type == TBX_D_PVM_DP_HZXM_LOGIN_CONN_TYPE_DOWNLOAD) {
            TBX_F_PVM_HZXM_DoProData_C15_DOWNLOAD_DATA(io_pCamera, io_pConn->dwProTcpConnId, in_pPacket,
                                                       in_iLen);
        }
        return 1;
    // The served order of the configuration queue decides what a get reply means: part of a get,
    // or the read step of a set.
    case TBX_D_PVM_DP_HZXM_C3_CONFIG_GET_RSP:
        TBX_F_PVM_HZXM_PR_DoGetCfgResp(io_pDev, in_pPacket, in_iLen);
        return 1;
    case TBX_D_PVM_DP_HZXM_C3_CONFIG_SET_RSP:
        // Both set replies end in the same handler, but each reads its result through its own
        // record layout.
        TBX_F_PVM_HZXM_PR_DoSetCfgResp(
            io_pDev,
            TBX_F_PVM_DP_HZXM_RetOf<_TBX_S_PVM_DP_HZXM_PRO_BODY_SESSION_NAME_RET_RSP>(in_pPacket, in_iLen));
        return 1;
    case TBX_D_PVM_DP_HZXM_C3_CONFIG_CHANNELTILE_SET_RSP:
        TBX_F_PVM_HZXM_PR_DoSetCfgResp(
            io_pDev, TBX_F_PVM_DP_HZXM_RetOf<_TBX_S_PVM_DP_HZXM_PRO_BODY_RET_RSP>(in_pPacket, in_iLen));
        return 1;
    case TBX_D_PVM_DP_HZXM_C2_SYSINFO_RSP:
        TBX_F_PVM_HZXM_PR_DoSysInfoResp(io_pDev, in_pPacket, in_iLen);
        return 1;
    case TBX_D_PVM_DP_HZXM_C12_ABILITY_RSP:
        TBX_F_PVM_HZXM_PR_DoAbilityResp(io_pDev, in_pPacket, in_iLen);
        return 1;
    case TBX_D_PVM_DP_HZXM_C18_TIMEQUERY_RSP:
        TBX_F_PVM_HZXM_PR_DoTimeQueryResp(io_pDev, in_pPacket, in_iLen);
        return 1;
    case TBX_D_PVM_DP_HZXM_C18_SYSMANAGER_RSP:
    // These three replies share one handler, which tells them apart by message id and matches them
    // to the served order.
    case TBX_D_PVM_DP_HZXM_C19_DSIKMANAGER_RSP:
    case TBX_D_PVM_DP_HZXM_C20_MODIFYPASSWORD_RSP:
        TBX_F_PVM_HZXM_PR_DoSessionRetResp(io_pDev, in_iMessageId, in_pPacket, in_iLen);
        return 1;
    case TBX_D_PVM_DP_HZXM_C3_CONFIG_CHANNELTILE_GET_RSP:
        TBX_F_PVM_HZXM_PR_DoChannelTitleResp(io_pDev, in_pPacket, in_iLen);
        return 1;
    // An alarm the device pushes by itself, not a reply; it is turned into an alarm event for a
    // camera.
    case TBX_D_PVM_DP_HZXM_C21_ALARM_REQ:
        TBX_F_PVM_HZXM_DoProData_C21_ALARM_REQ(io_pDev, in_pPacket, in_iLen);
        return 1;
    // Arming replies are only logged: TBX_F_PVM_HZXM_DoOrderData_ORDER_GET_ALARM answers its order
    // as soon as the request is sent.
    case TBX_D_PVM_DP_HZXM_C21_GUARD_RSP:
    case TBX_D_PVM_DP_HZXM_C21_UNGUARD_RSP:
        TBX_F_LOG_SR_ShowInfoF(
            "TBX_F_PVM_HZXM_DoProData guard reply %d, Ret %d.", in_iMessageId,
            TBX_F_PVM_DP_HZXM_RetOf<_TBX_S_PVM_DP_HZXM_PRO_BODY_SESSION_RET_RSP>(in_pPacket, in_iLen));
        return 1;
    // Serial port replies are only logged, because the serial orders are answered once their
    // requests are sent.
    case TBX_D_PVM_DP_HZXM_C27_RS485_WRITE_RSP:
    case TBX_D_PVM_DP_HZXM_C27_TRANSPARENT_COMM_RSP:
        TBX_F_LOG_SR_ShowInfoF("TBX_F_PVM_HZXM_DoProData serial reply %d.", in_iMessageId);
        return 1;
    default:
        return 0;
    }
}

// ---------------------------------------------------------------------------------------
// The queue.

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_DP_DoDevTimer(_TBX_S_PVM_DP_DEV_DATA* in_pDev) {
    // Times out the served order and starts the next one. It runs on the device timer, so a device
    // that stays silent is answered here at the latest.
    _TBX_S_PVM_DP_HZXM_DEV_DATA* dev = AsDev(in_pDev);
    // A device that is not logged in has no session for requests, so its queue waits until login.
    if (dev->iDevLoginState == TBX_D_PVM_DP_HZXM_DEV_LOGIN_STATE_LOGINED) {
        // The wait is counted from llCfgServedTime, which is set only when the order becomes the
        // served one. A set that takes several steps therefore has one window for all of them, not
        // one per step.
        if (dev->tCfgRequData.iLen > 0 &&
            TBX_F_PVM_DP_Elapsed(dev->llCfgServedTime, TBX_D_PVM_DP_HZXM_CFG_WAIT_MS)) {
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_CFG_DoCfgRequList order 0x%X function %d timeout.",
                                   static_cast<unsigned>(TBX_F_PVM_HZXM_CFG_ServedCode(dev)),
                                   TBX_F_PVM_HZXM_CFG_ServedFuncId(dev));
            // Answering clears the served order, so the DoCfgRequList call below can serve the
            // next queued order on this same tick.
            TBX_F_PVM_HZXM_CFG_AnswerServed(dev, TBX_D_PVM_ERRORCODE_REQUEST_TIMEOUT);
        }
        TBX_F_PVM_HZXM_CFG_DoCfgRequList(dev);
    }
    // The base timer runs for every device, logged in or not.
    TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_DoDevTimer(in_pDev);
}

// An order shorter than its head, or no served order at all (length 0 after a clear), gives -1,
// and -1 matches none of the ORDER_ codes the handlers test for.
int TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_CFG_ServedCode(
    const _TBX_S_PVM_DP_HZXM_DEV_DATA* in_pDev) const {
    return in_pDev->tCfgRequData.iLen >= TBX_D_PVM_ORDER_MSG_HEAD_SIZE
               ? TBX_F_PVM_DP_OrderCodeOf(in_pDev->tCfgRequData)
               : -1;
}

// The function id lies inside the order's configuration fields, so the order must reach the
// data-length offset; queued orders were checked against it when they arrived.
int TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_CFG_ServedFuncId(
    const _TBX_S_PVM_DP_HZXM_DEV_DATA* in_pDev) const {
    return in_pDev->tCfgRequData.iLen >= TBX_D_PVM_DP_HZXM_CFG_DATALEN_OFFSET
               ? tbxbo::Get32s(in_pDev->tCfgRequData.pData + TBX_D_PVM_DP_HZXM_CFG_FUNCID_OFFSET)
               : -1;
}

// The order and its buffer may hold passwords, keys or mail settings, so they are zeroed before
// the buffer is freed. The cached DHCP settings and the count of skipped set replies are not reset
// here, so they carry over to later orders.
void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_CFG_ClearServed(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev) {
    if (io_pDev->tCfgRequData.pData != nullptr) {
        memset(io_pDev->tCfgRequData.pData, 0, static_cast<size_t>(io_pDev->tCfgRequData.iSize));
    }
    TBX_F_PVM_DP_FreeBuf(&io_pDev->tCfgRequData);
    io_pDev->iCfgRequState = TBX_D_PVM_DP_HZXM_CFG_STATE_IDLE;
    io_pDev->iCfgRequModifyCfgFuncId = 0;
    io_pDev->bCfgWifiWaitAp = 0;
    io_pDev->llCfgRequStateTime = TBX_F_PVM_DP_Now();
}

// The order is moved out and the field emptied before ClearServed runs, so ClearServed does not
// wipe or free the buffer that AnswerKeptOrder still needs. After this, ServedCode returns -1, and
// a late reply to the order finds no served order and is only logged.
void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_CFG_AnswerServed(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev,
                                                                 int in_iResult) {
    // Taken out first: the answer goes up once.
    _TBX_S_PVM_DP_HZXM_BUF order = io_pDev->tCfgRequData;
    io_pDev->tCfgRequData = _TBX_S_PVM_DP_HZXM_BUF{};
    TBX_F_PVM_HZXM_CFG_ClearServed(io_pDev);
    TBX_F_PVM_DP_AnswerKeptOrder(&order, in_iResult);
}

// The answer was already built into the vector from the order, so the order can be wiped and freed
// first. While the module is being uninitialised the answer is dropped. A send failure is only
// logged; the order is gone either way.
void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_CFG_AnswerServedWith(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev,
                                                                     std::vector<unsigned char>* io_pAnswer) {
    TBX_F_PVM_HZXM_CFG_ClearServed(io_pDev);
    if (!TBX_F_PVM_DP_IsUninitialising() &&
        TBX_F_PVM_DP_SendOrderEventData(io_pAnswer->data(), static_cast<int>(io_pAnswer->size())) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_CFG_AnswerServedWith send fail.");
    }
}

// Used for every answer on the set path. If a reply has ended up here without a served set (a get,
// or nothing served), nothing is answered and the queue does not move.
void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_PR_SendSetCfgRespResultToUp(
    _TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev, int in_iResult) {
    if (TBX_F_PVM_HZXM_CFG_ServedCode(io_pDev) != ORDER_SET_CONFIG) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_PR_SendSetCfgRespResultToUp iMsgId fail.");
        return;
    }
    TBX_F_PVM_HZXM_CFG_AnswerServed(io_pDev, in_iResult);
}

// The served order is answered first, then the queue. Swapping the queue into a local vector
// empties the device's queue before any answer goes out, so no order is answered twice.
void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_CFG_ReleaseDev(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev) {
    // The device goes: its orders are answered with the camera-gone result.
    const int result = m_tProfile.iCameraGoneResult;
    if (io_pDev->tCfgRequData.iLen > 0) {
        TBX_F_PVM_HZXM_CFG_AnswerServed(io_pDev, result);
    }
    std::vector<_TBX_S_PVM_DP_HZXM_BUF> queue;
    queue.swap(io_pDev->vCfgQueue);
    for (_TBX_S_PVM_DP_HZXM_BUF& order : queue) {
        TBX_F_PVM_DP_AnswerKeptOrder(&order, result);
    }
}

// A null text (the generator could not build it) counts as not sent and nothing goes out. The
// result is 1 only when the send reports 1. Every request goes on the device's order connection
// with its session id.
int TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_CFG_SendRequ(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev,
                                                            int in_iMessageId, const char* in_sText) {
    return in_sText != nullptr && TBX_F_PVM_HZXM_SendJsonRequ(io_pDev->dwOrderProTcpConnId, in_iMessageId,
                                                              io_pDev->dwSessionId, in_sText) == 1
               ? 1
               : 0;
}

// The request text is built in the shared work buffer, which the next generator call overwrites,
// so each text is sent before the next one is built.
int TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_CFG_SendGet(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev,
                                                           int in_iMessageId, const char* in_sName) {
    char* text = TBX_F_PVM_DP_HZXM_PGT_Generate_C3_CONFIG_GET(
        io_pDev->sSessionId, in_sName, reinterpret_cast<char*>(m_pWorkBuf), m_iWorkBufSize);
    return TBX_F_PVM_HZXM_CFG_SendRequ(io_pDev, in_iMessageId, text);
}

// A set's record, or a get whose order has exactly that id's set length, carries the channel in
// its first word. A negative word, or a shorter order, falls back to the channel of the camera
// whose connection id sits at offset 24 of the order head. For example, a motion-detection get of
// another length takes the camera's iChNo, and -1 results when no such camera exists.
int TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_CFG_ChannelOf(const _TBX_S_PVM_DP_HZXM_DEV_DATA* in_pDev,
                                                             int in_iFuncId, bool in_bSet) {
    const _TBX_S_PVM_DP_HZXM_BUF& order = in_pDev->tCfgRequData;
    if (order.iLen >= TBX_D_PVM_DP_HZXM_CFG_RECORD_OFFSET + 4 &&
        (in_bSet || order.iLen == TBX_F_PVM_DP_HZXM_CFG_SetLength(in_iFuncId))) {
        const int32_t ch = tbxbo::Get32s(order.pData + TBX_D_PVM_DP_HZXM_CFG_RECORD_OFFSET);
        if (ch >= 0) {
            return ch;
        }
    }
    const _TBX_S_PVM_DP_HZXM_CAMERA_DATA* cam = order.iLen >= TBX_D_PVM_ORDER_MSG_HEAD_SIZE
                                                    ? CameraOf(TBX_F_PVM_MSG_GetU32(order.pData + 24))
                                                    : nullptr;
    return cam != nullptr ? cam->iChNo : -1;
}

// Queues a get, a set or a password change for the device of the order's camera. An order that
// fails the camera check returns here without a reply from this function.
void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoOrderData_ORDER_CONFIG(unsigned char* in_pMsg,
                                                                         int in_iLen) {
    _TBX_S_PVM_DP_HZXM_DEV_DATA* dev = nullptr;
    if (TBX_F_PVM_HZXM_OrderHeadCamera(in_pMsg, in_iLen, "TBX_F_PVM_HZXM_DoOrderData_ORDER_CONFIG", &dev) ==
        nullptr) {
        return;
    }
    // The order must reach the data-length offset, because ServedFuncId reads the function id from
    // inside that range once the order is served.
    if (in_iLen < TBX_D_PVM_DP_HZXM_CFG_DATALEN_OFFSET) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_DoOrderData_ORDER_CONFIG iMsgLen error.");
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, TBX_D_PVM_ERRORCODE_PROTOCOL_PARAM_ERROR);
        return;
    }
    _TBX_S_PVM_DP_HZXM_BUF copy{};
    // A full queue, or a failed copy of the message, answers the order at once with 2. The kept
    // copy outlives in_pMsg.
    if (dev->vCfgQueue.size() >= kMaxQueued || TBX_F_PVM_DP_KeepOrder(&copy, in_pMsg, in_iLen) == 0) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_DoOrderData_ORDER_CONFIG queue fail.");
        TBX_F_PVM_DP_FreeBuf(&copy);
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 2);
        return;
    }
    // The copy now belongs to the queue. If nothing is being served, the order starts at once.
    dev->vCfgQueue.push_back(copy);
    TBX_F_PVM_HZXM_CFG_DoCfgRequList(dev);
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoOrderData_ORDER_MODIFY_DEV_PWD(unsigned char* in_pMsg,
                                                                                 int in_iLen) {
    // The body is read here only to check that the order parses; the request is built later from
    // the queued copy.
    _TBX_S_PVM_OB_MODIFY_DEV_PWD body;
    if (TBX_F_PVM_OB_Read(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET, in_iLen - TBX_D_PVM_ORDER_BODY_OFFSET,
                          &body) == 0) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_DoOrderData_ORDER_MODIFY_DEV_PWD iMsgLen error.");
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, TBX_D_PVM_ERRORCODE_PROTOCOL_PARAM_ERROR);
        return;
    }
    // This copy holds the user name and both passwords, and it is no longer needed.
    memset(&body, 0, sizeof body);
    // The request goes out when the order is served, so that its reply answers this order.
    TBX_F_PVM_HZXM_DoOrderData_ORDER_CONFIG(in_pMsg, in_iLen);
}

// Only one order per device is in flight. The function returns while an order is served or when
// the queue is empty, and is called again after an answer and on each timer tick.
void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_CFG_DoCfgRequList(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev) {
    if (io_pDev->tCfgRequData.iLen > 0 || io_pDev->vCfgQueue.empty()) {
        return;
    }
    // The struct copy hands the buffer to the served slot; erasing the front entry only drops the
    // queue's copy of the pointer, not the buffer.
    io_pDev->tCfgRequData = io_pDev->vCfgQueue.front();
    io_pDev->vCfgQueue.erase(io_pDev->vCfgQueue.begin());
    // Per-order state starts fresh, and both times start now: the served time for the time-out and
    // the state time for the step.
    io_pDev->iCfgRequState = TBX_D_PVM_DP_HZXM_CFG_STATE_IDLE;
    io_pDev->iCfgRequModifyCfgFuncId = 0;
    io_pDev->bCfgWifiWaitAp = 0;
    io_pDev->llCfgServedTime = TBX_F_PVM_DP_Now();
    io_pDev->llCfgRequStateTime = io_pDev->llCfgServedTime;
    const int code = TBX_F_PVM_HZXM_CFG_ServedCode(io_pDev);
    // The password change has no function id. Its reply is matched only by the served order code
    // in TBX_F_PVM_HZXM_PR_DoSessionRetResp, so the state stays idle.
    if (code == ORDER_MODIFY_DEV_PWD) {
        _TBX_S_PVM_OB_MODIFY_DEV_PWD body;
        const _TBX_S_PVM_DP_HZXM_BUF& order = io_pDev->tCfgRequData;
        // The body parsed when the order was queued, and the queued copy holds the same bytes, so
        // the return value is not checked again.
        TBX_F_PVM_OB_Read(order.pData + TBX_D_PVM_ORDER_BODY_OFFSET, order.iLen - TBX_D_PVM_ORDER_BODY_OFFSET,
                          &body);
        char* text = TBX_F_PVM_DP_HZXM_PGT_Generate_C20_MODIFYPASSWORD_REQ(
            io_pDev->sSessionId, body.sUserName, body.sOldPwd, body.sNewPwd,
            reinterpret_cast<char*>(m_pWorkBuf), m_iWorkBufSize);
        const int sent = TBX_F_PVM_HZXM_CFG_SendRequ(io_pDev, TBX_D_PVM_DP_HZXM_C20_MODIFYPASSWORD_REQ, text);
        // The request held the passwords' folds: they do not stay in memory.
        memset(m_pWorkBuf, 0, static_cast<size_t>(m_iWorkBufSize));
        memset(&body, 0, sizeof body);
        // A failed send answers with 2 and clears the order; the next call, or the next timer
        // tick, serves the next order.
        if (sent == 0) {
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_DoOrderData_ORDER_MODIFY_DEV_PWD send fail.");
            TBX_F_PVM_HZXM_CFG_AnswerServed(io_pDev, 2);
        }
        return;
    }
    // Any code other than a get goes to the set path. The codes that reach this queue are the get,
    // the set and the password change, which is handled above.
    const int funcId = TBX_F_PVM_HZXM_CFG_ServedFuncId(io_pDev);
    if (code == ORDER_GET_CONFIG) {
        TBX_F_PVM_HZXM_CFG_ServeGet(io_pDev, funcId);
    } else {
        TBX_F_PVM_HZXM_CFG_ServeSet(io_pDev, funcId);
    }
}

// Sends the request that a get needs and leaves the state idle; the reply handlers find the order
// by its code and function id. A send failure, or an id that is not handled, answers the order
// with 112 at the end.
void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_CFG_ServeGet(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev,
                                                             int in_iFuncId) {
    const _TBX_S_PVM_DP_HZXM_BUF& order = io_pDev->tCfgRequData;
    int sent = 0;
    char name[64];
    switch (in_iFuncId) {
    // A network get reads DHCP first: the DHCP reply is cached and the NetCommon reply answers the
    // order. The && sends the second request only if the first went out.
    case TBX_D_PVM_CFG_FUNCID_NETWORK:
        sent = TBX_F_PVM_HZXM_CFG_SendGet(io_pDev, TBX_D_PVM_DP_HZXM_C3_CONFIG_GET_REQ, "NetWork.NetDHCP") &&
               TBX_F_PVM_HZXM_CFG_SendGet(io_pDev, TBX_D_PVM_DP_HZXM_C3_CONFIG_GET_REQ, "NetWork.NetCommon");
        break;
    case TBX_D_PVM_CFG_FUNCID_NETWORK_WIFI:
        sent = TBX_F_PVM_HZXM_CFG_SendGet(io_pDev, TBX_D_PVM_DP_HZXM_C3_CONFIG_GET_REQ, "NetWork.NetDHCP") &&
               TBX_F_PVM_HZXM_CFG_SendGet(io_pDev, TBX_D_PVM_DP_HZXM_C3_CONFIG_GET_REQ, "NetWork.Wifi");
        break;
    // The access point list, system info and storage info are read with the system information
    // request, so their replies come to TBX_F_PVM_HZXM_PR_DoSysInfoResp.
    case TBX_D_PVM_CFG_FUNCID_WIFI_AP_LIST:
        sent = TBX_F_PVM_HZXM_CFG_SendGet(io_pDev, TBX_D_PVM_DP_HZXM_C2_SYSINFO_REQ, "WifiAP");
        break;
    case TBX_D_PVM_CFG_FUNCID_SYSTEM_INFO:
        sent = TBX_F_PVM_HZXM_CFG_SendGet(io_pDev, TBX_D_PVM_DP_HZXM_C2_SYSINFO_REQ, "SystemInfo");
        break;
    case TBX_D_PVM_CFG_FUNCID_STORAGE_INFO:
        sent = TBX_F_PVM_HZXM_CFG_SendGet(io_pDev, TBX_D_PVM_DP_HZXM_C2_SYSINFO_REQ, "StorageInfo");
        break;
    case TBX_D_PVM_CFG_FUNCID_ENCODE_CAPABILITY:
        sent = TBX_F_PVM_HZXM_CFG_SendGet(io_pDev, TBX_D_PVM_DP_HZXM_C12_ABILITY_REQ, "EncodeCapability");
        break;
    case TBX_D_PVM_CFG_FUNCID_DEV_TIME:
        sent = TBX_F_PVM_HZXM_CFG_SendRequ(
            io_pDev, TBX_D_PVM_DP_HZXM_C18_TIMEQUERY_REQ,
            TBX_F_PVM_DP_HZXM_PGT_Generate_C18_TIMEQUERY_REQ(
                io_pDev->sSessionId, reinterpret_cast<char*>(m_pWorkBuf), m_iWorkBufSize));
        break;
    // The type and channel count were learnt at login, so the order is answered at once and never
    // waits. Only an order of the exact size for device info is accepted.
    case TBX_D_PVM_CFG_FUNCID_DEV_INFO: {
        // From the login; no request.
        std::vector<unsigned char> answer;
        if (order.iLen != TBX_D_PVM_DP_HZXM_CFG_DEV_INFO_ORDER_SIZE ||
            TBX_F_PVM_DP_HZXM_CFG_AnswerDevInfo(order.pData, order.iLen, io_pDev->iDevType,
                                                io_pDev->iChannelNum, &answer) == 0) {
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_DP_HZXM_PR_SendCfgRespMsg_DEV_INFO iMsgLen error.");
            TBX_F_PVM_HZXM_CFG_AnswerServed(io_pDev, kResultNotSent);
            return;
        }
        TBX_F_PVM_HZXM_CFG_AnswerServedWith(io_pDev, &answer);
        return;
    }
    case TBX_D_PVM_CFG_FUNCID_CH_NAME:
        // Answered in place: only an order of the record's size can hold the titles.
        sent = order.iLen == TBX_D_PVM_DP_HZXM_CFG_CH_NAME_SIZE &&
               TBX_F_PVM_HZXM_CFG_SendRequ(
                   io_pDev, TBX_D_PVM_DP_HZXM_C3_CONFIG_CHANNELTILE_GET_REQ,
                   TBX_F_PVM_DP_HZXM_PGT_Generate_C3_CONFIG_CHANNELTILE_GET(
                       io_pDev->sSessionId, reinterpret_cast<char*>(m_pWorkBuf), m_iWorkBufSize));
        break;
    // The encoder reply is filled into the order itself, so only an order of the encoder record's
    // exact size is served.
    case TBX_D_PVM_CFG_FUNCID_DEV_CODEC:
        sent = order.iLen == TBX_D_PVM_DP_HZXM_CFG_CODEC_SIZE &&
               TBX_F_PVM_HZXM_CFG_SendGet(io_pDev, TBX_D_PVM_DP_HZXM_C3_CONFIG_GET_REQ, "Simplify.Encode");
        break;
    case TBX_D_PVM_CFG_FUNCID_DEV_ALARM_MOTION_DETECT:
    case TBX_D_PVM_CFG_FUNCID_DEV_ALARM_PROBE:
    case TBX_D_PVM_CFG_FUNCID_CAMERA_PARAM:
    case TBX_D_PVM_CFG_FUNCID_DEV_ALARM_EMAIL:
    // Channel settings need a channel. A negative channel sends nothing, and the order is answered
    // with 112 below.
    case TBX_D_PVM_CFG_FUNCID_DEV_AVENC_VIDEOWIDGET: {
        const int ch = TBX_F_PVM_HZXM_CFG_ChannelOf(io_pDev, in_iFuncId, false);
        snprintf(name, sizeof name, GetNameOf(in_iFuncId), ch);
        sent = ch >= 0 && TBX_F_PVM_HZXM_CFG_SendGet(io_pDev, TBX_D_PVM_DP_HZXM_C3_CONFIG_GET_REQ, name);
        break;
    }
    // An unknown id leaves sent at 0, so the order is answered with 112 and does not block the
    // queue.
    default:
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_CFG_DoCfgRequList i_iCfgFuncId error.");
        break;
    }
    if (sent == 0) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_CFG_DoCfgRequList get %d not sent.", in_iFuncId);
        TBX_F_PVM_HZXM_CFG_AnswerServed(io_pDev, kResultNotSent);
    }
}

// A set either goes straight out (state SET_SENT) or first reads the device's current settings
// (state GET_SENT), and the get reply then triggers the real set. Any failure before a request
// leaves answers the order with 112.
void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_CFG_ServeSet(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev,
                                                             int in_iFuncId) {
    const _TBX_S_PVM_DP_HZXM_BUF& order = io_pDev->tCfgRequData;
    int sent = 0;
    int state = TBX_D_PVM_DP_HZXM_CFG_STATE_SET_SENT;
    switch (in_iFuncId) {
    case TBX_D_PVM_CFG_FUNCID_NETWORK_WIFI:
    case TBX_D_PVM_CFG_FUNCID_DEV_CODEC:
    case TBX_D_PVM_CFG_FUNCID_DEV_ALARM_MOTION_DETECT:
    case TBX_D_PVM_CFG_FUNCID_DEV_ALARM_PROBE:
    case TBX_D_PVM_CFG_FUNCID_DEV_ALARM_EMAIL:
    case TBX_D_PVM_CFG_FUNCID_CAMERA_PARAM:
    case TBX_D_PVM_CFG_FUNCID_DEV_AVENC_VIDEOWIDGET: {
        // The device's own text is read first; the set rewrites it.
        if (!TBX_F_PVM_DP_HZXM_CFG_SetOrderFits(in_iFuncId, order.pData, order.iLen)) {
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_CFG_DoCfgRequList iCfgRequDataLen error: %d, %d.",
                                   in_iFuncId, order.iLen);
            break;
        }
        const int ch = TBX_F_PVM_HZXM_CFG_ChannelOf(io_pDev, in_iFuncId, true);
        // The camera of the order's connection must still exist, and a channel must be known for
        // the text's name.
        if (CameraOf(TBX_F_PVM_MSG_GetU32(order.pData + 24)) == nullptr || ch < 0) {
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_CFG_DoCfgRequList no camera.");
            break;
        }
        // The Wi-Fi set reads the DHCP settings and the current Wi-Fi settings; SetFunc caches
        // both and then goes on with WifiSetGotBody.
        if (in_iFuncId == TBX_D_PVM_CFG_FUNCID_NETWORK_WIFI) {
            sent =
                TBX_F_PVM_HZXM_CFG_SendGet(io_pDev, TBX_D_PVM_DP_HZXM_C3_CONFIG_GET_REQ, "NetWork.NetDHCP") &&
                TBX_F_PVM_HZXM_CFG_SendGet(io_pDev, TBX_D_PVM_DP_HZXM_C3_CONFIG_GET_REQ, "NetWork.Wifi");
        } else {
            char name[64];
            snprintf(name, sizeof name, GetNameOf(in_iFuncId), ch);
            sent = TBX_F_PVM_HZXM_CFG_SendGet(io_pDev, TBX_D_PVM_DP_HZXM_C3_CONFIG_GET_REQ, name);
        }
        // Records which id the text being read is for. DoGetCfgResp takes a get reply as this
        // set's text only when this value matches the served function id.
        io_pDev->iCfgRequModifyCfgFuncId = in_iFuncId;
        state = TBX_D_PVM_DP_HZXM_CFG_STATE_GET_SENT;
        break;
    }
    // The new time is read from the order's record and goes out as a system manager request;
    // TBX_F_PVM_HZXM_PR_DoSessionRetResp answers it.
    case TBX_D_PVM_CFG_FUNCID_DEV_TIME: {
        _TBX_S_TD_DATE_TIME t{};
        sent = order.iLen >= TBX_D_PVM_DP_HZXM_CFG_TIME_SIZE &&
               TBX_F_PVM_OB_ReadDateTime(order.pData + TBX_D_PVM_DP_HZXM_CFG_RECORD_OFFSET,
                                         TBX_D_PVM_DATE_TIME_SIZE, &t) != 0 &&
               TBX_F_PVM_HZXM_CFG_SendRequ(
                   io_pDev, TBX_D_PVM_DP_HZXM_C18_SYSMANAGER_REQ,
                   TBX_F_PVM_DP_HZXM_PGT_Generate_C18_SYSMANAGER_REQ(
                       io_pDev->sSessionId, &t, reinterpret_cast<char*>(m_pWorkBuf), m_iWorkBufSize));
        break;
    }
    // A title set first reads all of the device's titles. TBX_F_PVM_HZXM_PR_DoChannelTitleResp
    // then sends the order's titles for as many channels as the device reports.
    case TBX_D_PVM_CFG_FUNCID_CH_NAME:
        sent = order.iLen == TBX_D_PVM_DP_HZXM_CFG_CH_NAME_SIZE &&
               TBX_F_PVM_HZXM_CFG_SendRequ(
                   io_pDev, TBX_D_PVM_DP_HZXM_C3_CONFIG_CHANNELTILE_GET_REQ,
                   TBX_F_PVM_DP_HZXM_PGT_Generate_C3_CONFIG_CHANNELTILE_GET(
                       io_pDev->sSessionId, reinterpret_cast<char*>(m_pWorkBuf), m_iWorkBufSize));
        io_pDev->iCfgRequModifyCfgFuncId = in_iFuncId;
        state = TBX_D_PVM_DP_HZXM_CFG_STATE_GET_SENT;
        break;
    // The record's first word is passed on as the disk argument of the disk manager request; its
    // reply is answered by TBX_F_PVM_HZXM_PR_DoSessionRetResp.
    case TBX_D_PVM_CFG_FUNCID_STORAGE_CLEAR:
        sent = order.iLen >= TBX_D_PVM_DP_HZXM_CFG_RECORD_OFFSET + 4 &&
               TBX_F_PVM_HZXM_CFG_SendRequ(
                   io_pDev, TBX_D_PVM_DP_HZXM_C19_DSIKMANAGER_REQ,
                   TBX_F_PVM_DP_HZXM_PGT_Generate_C19_DSIKMANAGER_REQ(
                       io_pDev->sSessionId, tbxbo::Get32s(order.pData + TBX_D_PVM_DP_HZXM_CFG_RECORD_OFFSET),
                       reinterpret_cast<char*>(m_pWorkBuf), m_iWorkBufSize));
        break;
    default:
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_CFG_DoCfgRequList i_iCfgFuncId error.");
        break;
    }
    if (sent == 0) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_CFG_DoCfgRequList set %d not sent.", in_iFuncId);
        TBX_F_PVM_HZXM_CFG_AnswerServed(io_pDev, kResultNotSent);
        return;
    }
    // The state is set only after a request went out, so a reply that arrives with the state still
    // idle is not taken for this set.
    io_pDev->iCfgRequState = state;
    io_pDev->llCfgRequStateTime = TBX_F_PVM_DP_Now();
}

// ---------------------------------------------------------------------------------------
// Replies to the served order.

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_PR_DoGetCfgResp(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev,
                                                                const unsigned char* in_pPacket,
                                                                int in_iLen) {
    // Handles a configuration get reply, which serves either a get order or the read step of a
    // set, depending on the served order and its state.
    const char* func = "TBX_F_PVM_HZXM_PR_DoGetCfgResp";
    const std::unique_ptr<_TBX_S_PVM_DP_HZXM_PRO_BODY_C3_CONFIG_GET_RSP> rsp =
        RecordOf<_TBX_S_PVM_DP_HZXM_PRO_BODY_C3_CONFIG_GET_RSP>(in_pPacket, in_iLen);
    // A reply that does not parse is dropped, and the served order waits for a good reply or the
    // time-out.
    if (rsp == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "%s record error.", func);
        return;
    }
    const int code = TBX_F_PVM_HZXM_CFG_ServedCode(io_pDev);
    // All three checks are needed. For example, a set already in SET_SENT, or one whose text was
    // read for another id, must not be rewritten again from a stray get reply.
    if (code == ORDER_SET_CONFIG && io_pDev->iCfgRequState == TBX_D_PVM_DP_HZXM_CFG_STATE_GET_SENT &&
        io_pDev->iCfgRequModifyCfgFuncId == TBX_F_PVM_HZXM_CFG_ServedFuncId(io_pDev)) {
        TBX_F_PVM_HZXM_PR_DoGetCfgResp_SetFunc(
            io_pDev, *rsp, RawTextOf<_TBX_S_PVM_DP_HZXM_PRO_BODY_C3_CONFIG_GET_RSP>(in_pPacket, in_iLen));
        return;
    }
    if (code == ORDER_GET_CONFIG) {
        TBX_F_PVM_HZXM_PR_DoGetCfgResp_GetFunc(io_pDev, *rsp);
        return;
    }
    // This also covers a set that has moved past its read step: a late get reply is logged and
    // changes nothing.
    TBX_F_LOG_SR_WriteLogF(2, "%s no served order.", func);
}

namespace {

// The readers of a get's reply, one per kind: each builds the answer to the served order
// (1, or 0 when it could not be built).
int TBX_F_PVM_HZXM_PR_DoGetCfgRspGetFunc_NETWORK_NETCOMMON(
    const _TBX_S_PVM_DP_HZXM_BUF& in_tOrder, const _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_DATA& in_tBody,
    const _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_NETWORK_NETDHCP* in_pDhcp,
    std::vector<unsigned char>* out_pAnswer) {
    // Builds the network answer from the NetCommon body and the cached DHCP settings; dhcp is null
    // when no DHCP reply has been cached yet.
    return TBX_F_PVM_DP_HZXM_CFG_AnswerNetCommon(in_tOrder.pData, in_tOrder.iLen, &in_tBody.stNetCommon,
                                                 in_pDhcp, out_pAnswer);
}

int TBX_F_PVM_HZXM_PR_DoGetCfgRspGetFunc_NETWORK_WIFI(
    const _TBX_S_PVM_DP_HZXM_BUF& in_tOrder, const _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_DATA& in_tBody,
    const _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_NETWORK_NETDHCP* in_pDhcp,
    std::vector<unsigned char>* out_pAnswer) {
    return TBX_F_PVM_DP_HZXM_CFG_AnswerWifi(in_tOrder.pData, in_tOrder.iLen, &in_tBody.stNetWifi, in_pDhcp,
                                            out_pAnswer);
}

int TBX_F_PVM_HZXM_PR_DoGetCfgRspGetFunc_NETWORK_EMAIL(const _TBX_S_PVM_DP_HZXM_BUF& in_tOrder,
                                                       const _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_DATA& in_tBody,
                                                       std::vector<unsigned char>* out_pAnswer) {
    return TBX_F_PVM_DP_HZXM_CFG_AnswerEmail(in_tOrder.pData, in_tOrder.iLen, &in_tBody.stNetEmail,
                                             out_pAnswer);
}

int TBX_F_PVM_HZXM_PR_DoGetCfgRspGetFunc_DETECT_MOTION(const _TBX_S_PVM_DP_HZXM_BUF& in_tOrder,
                                                       const _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_DATA& in_tBody,
                                                       std::vector<unsigned char>* out_pAnswer) {
    return TBX_F_PVM_DP_HZXM_CFG_AnswerMotion(in_tOrder.pData, in_tOrder.iLen, &in_tBody.stMotionDetect,
                                              out_pAnswer);
}

int TBX_F_PVM_HZXM_PR_DoGetCfgRspGetFunc_DETECT_PROBE(const _TBX_S_PVM_DP_HZXM_BUF& in_tOrder,
                                                      const _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_DATA& in_tBody,
                                                      std::vector<unsigned char>* out_pAnswer) {
    return TBX_F_PVM_DP_HZXM_CFG_AnswerProbe(in_tOrder.pData, in_tOrder.iLen, &in_tBody.stLocalAlarm,
                                             out_pAnswer);
}

int TBX_F_PVM_HZXM_PR_DoGetCfgRspGetFunc_CAMERA_PARAM(const _TBX_S_PVM_DP_HZXM_BUF& in_tOrder,
                                                      const _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_DATA& in_tBody,
                                                      std::vector<unsigned char>* out_pAnswer) {
    return TBX_F_PVM_DP_HZXM_CFG_AnswerCameraParam(in_tOrder.pData, in_tOrder.iLen, &in_tBody.stCameraParam,
                                                   out_pAnswer);
}

int TBX_F_PVM_HZXM_PR_DoGetCfgRspGetFunc_VideoWidget(const _TBX_S_PVM_DP_HZXM_BUF& in_tOrder,
                                                     const _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_DATA& in_tBody,
                                                     std::vector<unsigned char>* out_pAnswer) {
    return TBX_F_PVM_DP_HZXM_CFG_AnswerVideoWidget(in_tOrder.pData, in_tOrder.iLen, &in_tBody.stVideoWidget,
                                                   out_pAnswer);
}

// The encoder reply is filled into the served order itself: the result it is answered with.
int TBX_F_PVM_HZXM_PR_DoGetCfgRspGetFunc_DEV_CODEC(const _TBX_S_PVM_DP_HZXM_BUF& in_tOrder,
                                                   const _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_DATA& in_tBody) {
    // A negative fill result means the encoder fields could not be written and is answered as 112;
    // any other value is the result the order is answered with.
    const int result = TBX_F_PVM_DP_HZXM_CFG_FillCodec(in_tOrder.pData, in_tOrder.iLen, &in_tBody.stEncode);
    return result < 0 ? kResultNotSent : result;
}

// The readers of a system information reply, one per kind.
int TBX_F_PVM_DP_HZXM_PR_DoWifiApListRespMsg(const _TBX_S_PVM_DP_HZXM_BUF& in_tOrder,
                                             const _TBX_S_PVM_DP_HZXM_PRO_BODY_C2_SYSINFO_RSP& in_tRsp,
                                             std::vector<unsigned char>* out_pAnswer) {
    // The access point list answer is built from the system information reply's body.
    return TBX_F_PVM_DP_HZXM_CFG_AnswerWifiAp(in_tOrder.pData, in_tOrder.iLen, &in_tRsp.uBody.stWifiAp,
                                              out_pAnswer);
}

int TBX_F_PVM_DP_HZXM_PR_DoStorageInfoRespMsg(const _TBX_S_PVM_DP_HZXM_BUF& in_tOrder,
                                              const _TBX_S_PVM_DP_HZXM_PRO_BODY_C2_SYSINFO_RSP& in_tRsp,
                                              std::vector<unsigned char>* out_pAnswer) {
    return TBX_F_PVM_DP_HZXM_CFG_AnswerStorage(in_tOrder.pData, in_tOrder.iLen, &in_tRsp.uBody.stStorageInfo,
                                               out_pAnswer);
}

int TBX_F_PVM_DP_HZXM_PR_DoSystemInfoRespMsg(const _TBX_S_PVM_DP_HZXM_BUF& in_tOrder,
                                             const _TBX_S_PVM_DP_HZXM_PRO_BODY_C2_SYSINFO_RSP& in_tRsp,
                                             std::vector<unsigned char>* out_pAnswer) {
    return TBX_F_PVM_DP_HZXM_CFG_AnswerSystemInfo(in_tOrder.pData, in_tOrder.iLen,
                                                  &in_tRsp.uBody.stSystemInfo, out_pAnswer);
}

} // namespace

// Answers a served get from a C3 reply. A DHCP reply only caches settings; any other reply answers
// the order or is ignored.
void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_PR_DoGetCfgResp_GetFunc(
    _TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev, const _TBX_S_PVM_DP_HZXM_PRO_BODY_C3_CONFIG_GET_RSP& in_tRsp) {
    const int funcId = TBX_F_PVM_HZXM_CFG_ServedFuncId(io_pDev);
    // Any result from the device other than OK answers the order with 1.
    if (in_tRsp.iRet != TBX_D_PVM_DP_HZXM_RET_OK) {
        TBX_F_LOG_SR_WriteLogF(2, kTextGetCfgFail, in_tRsp.iRet);
        TBX_F_PVM_HZXM_CFG_AnswerServed(io_pDev, kResultDeviceRefused);
        return;
    }
    const int kind = in_tRsp.iType;
    // The cache lives on the device, not on the order, so a DHCP reply also serves later network
    // gets whose own DHCP read fails.
    if (kind == TBX_D_PVM_DP_HZXM_CFG_TYPE_NET_DHCP) {
        // The first reply of a network or Wi-Fi get; the second answers it.
        io_pDev->tCfgNetDhcp = in_tRsp.uBody.stNetDhcp;
        io_pDev->bCfgNetDhcpKnown = 1;
        TBX_F_LOG_SR_ShowInfoF("%s", kTextDhcpOk);
        return;
    }
    // Blind and loss detection replies belong to no get served here. They are dropped, and the
    // order waits for its own reply or the time-out.
    if (kind == TBX_D_PVM_DP_HZXM_CFG_TYPE_BLIND_DETECT || kind == TBX_D_PVM_DP_HZXM_CFG_TYPE_LOSS_DETECT) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_PR_DoGetCfgResp_GetFunc iCfgType error.");
        return;
    }
    const _TBX_S_PVM_DP_HZXM_BUF& order = io_pDev->tCfgRequData;
    if (FuncIdOfKind(kind) != funcId) {
        // The e-mail and video-widget replies answer a get of another id with 19, once.
        if (kind == TBX_D_PVM_DP_HZXM_CFG_TYPE_NET_EMAIL || kind == TBX_D_PVM_DP_HZXM_CFG_TYPE_VIDEO_WIDGET) {
            const bool email = kind == TBX_D_PVM_DP_HZXM_CFG_TYPE_NET_EMAIL;
            TBX_F_LOG_SR_WriteLogF(
                2, email ? "pMsgBody->i_iCfgFuncId != TBX_D_PVM_CFG_FUNCID_DEV_ALARM_EMAIL."
                         : "pMsgBody->i_iCfgFuncId != TBX_D_PVM_CFG_FUNCID_DEV_AVENC_VIDEOWIDGET.");
            std::vector<unsigned char> answer;
            if (TBX_F_PVM_DP_HZXM_CFG_NewAnswer(order.pData, order.iLen, kResultWrongKind,
                                                email ? TBX_D_PVM_DP_HZXM_CFG_EMAIL_SIZE
                                                      : TBX_D_PVM_DP_HZXM_CFG_WIDGET_SIZE,
                                                &answer) == 1) {
                TBX_F_PVM_HZXM_CFG_AnswerServedWith(io_pDev, &answer);
            }
            return;
        }
        // A reply of another kind does not answer the order. For example, a late NetCommon reply
        // is ignored while a motion-detection get is served.
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_PR_DoGetCfgResp_GetFunc kind %d for function %d ignored.",
                               kind, funcId);
        return;
    }
    const _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_DATA& b = in_tRsp.uBody;
    // Null when no DHCP reply has ever been cached for this device; the builder gets no DHCP part
    // then.
    const _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_NETWORK_NETDHCP* dhcp =
        io_pDev->bCfgNetDhcpKnown != 0 ? &io_pDev->tCfgNetDhcp : nullptr;
    std::vector<unsigned char> answer;
    int built = 0;
    switch (kind) {
    case TBX_D_PVM_DP_HZXM_CFG_TYPE_NET_COMMON:
        built = TBX_F_PVM_HZXM_PR_DoGetCfgRspGetFunc_NETWORK_NETCOMMON(order, b, dhcp, &answer);
        break;
    case TBX_D_PVM_DP_HZXM_CFG_TYPE_NET_WIFI:
        built = TBX_F_PVM_HZXM_PR_DoGetCfgRspGetFunc_NETWORK_WIFI(order, b, dhcp, &answer);
        break;
    case TBX_D_PVM_DP_HZXM_CFG_TYPE_NET_EMAIL:
        built = TBX_F_PVM_HZXM_PR_DoGetCfgRspGetFunc_NETWORK_EMAIL(order, b, &answer);
        break;
    case TBX_D_PVM_DP_HZXM_CFG_TYPE_MOTION_DETECT:
        built = TBX_F_PVM_HZXM_PR_DoGetCfgRspGetFunc_DETECT_MOTION(order, b, &answer);
        break;
    case TBX_D_PVM_DP_HZXM_CFG_TYPE_LOCAL_ALARM:
        built = TBX_F_PVM_HZXM_PR_DoGetCfgRspGetFunc_DETECT_PROBE(order, b, &answer);
        break;
    case TBX_D_PVM_DP_HZXM_CFG_TYPE_CAMERA_PARAM:
        built = TBX_F_PVM_HZXM_PR_DoGetCfgRspGetFunc_CAMERA_PARAM(order, b, &answer);
        break;
    case TBX_D_PVM_DP_HZXM_CFG_TYPE_VIDEO_WIDGET:
        built = TBX_F_PVM_HZXM_PR_DoGetCfgRspGetFunc_VideoWidget(order, b, &answer);
        break;
    // The encoder result, good or bad, answers the order through AnswerServed, so no separate
    // answer vector is built.
    case TBX_D_PVM_DP_HZXM_CFG_TYPE_SIMPLIFY_ENCODE:
        // Filled into the order itself, which goes up with the result in every case.
        TBX_F_PVM_HZXM_CFG_AnswerServed(io_pDev, TBX_F_PVM_HZXM_PR_DoGetCfgRspGetFunc_DEV_CODEC(order, b));
        return;
    // A kind that matched the function id but has no reader here (one of the system information
    // kinds sent as a C3 reply) leaves built at 0 and is answered with a system error.
    default:
        break;
    }
    if (built == 0) {
        TBX_F_PVM_HZXM_CFG_AnswerServed(io_pDev, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
        return;
    }
    TBX_F_PVM_HZXM_CFG_AnswerServedWith(io_pDev, &answer);
}

// Runs the read step of a set: it rewrites the device's text with the order's record and sends it
// back. The Wi-Fi set takes the other path, through WifiSetGotBody and WifiSetFinish.
void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_PR_DoGetCfgResp_SetFunc(
    _TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev, const _TBX_S_PVM_DP_HZXM_PRO_BODY_C3_CONFIG_GET_RSP& in_tRsp,
    const char* in_sJson) {
    const int funcId = io_pDev->iCfgRequModifyCfgFuncId;
    // A refused read answers the set with 1, and nothing is written to the device.
    if (in_tRsp.iRet != TBX_D_PVM_DP_HZXM_RET_OK) {
        // The device would not give its settings: the set cannot be made.
        TBX_F_LOG_SR_WriteLogF(2, kTextGetCfgFail, in_tRsp.iRet);
        TBX_F_PVM_HZXM_PR_SendSetCfgRespResultToUp(io_pDev, kResultDeviceRefused);
        return;
    }
    const int kind = in_tRsp.iType;
    // The Wi-Fi set collects two replies. A DHCP reply only refreshes the cache, and the Wi-Fi
    // reply moves the set on; any other kind is ignored.
    if (funcId == TBX_D_PVM_CFG_FUNCID_NETWORK_WIFI) {
        if (kind == TBX_D_PVM_DP_HZXM_CFG_TYPE_NET_DHCP) {
            io_pDev->tCfgNetDhcp = in_tRsp.uBody.stNetDhcp;
            io_pDev->bCfgNetDhcpKnown = 1;
            TBX_F_LOG_SR_ShowInfoF("%s", kTextDhcpOk);
        } else if (kind == TBX_D_PVM_DP_HZXM_CFG_TYPE_NET_WIFI && io_pDev->bCfgWifiWaitAp == 0) {
            io_pDev->tCfgWifi = in_tRsp.uBody.stNetWifi;
            TBX_F_PVM_HZXM_CFG_WifiSetGotBody(io_pDev);
        }
        return;
    }
    // No get name means no device text exists to rewrite for this id; the set waits for its
    // time-out.
    if (GetNameOf(funcId) == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_PR_DoGetCfgResp_SetFunc iCfgRequModifyCfgFuncId error.");
        return;
    }
    // Only the device's text of these settings is rewritten with this record.
    if (FuncIdOfKind(kind) != funcId) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_PR_DoGetCfgResp_SetFunc kind %d for function %d ignored.",
                               kind, funcId);
        return;
    }
    const char* word = KindWordOf(funcId);
    // Null here means RawTextOf found no whole text in the packet; such a set is answered with 2.
    if (in_sJson == nullptr || in_sJson[0] == '\0') {
        TBX_F_LOG_SR_WriteLogF(2, kTextJsonEmpty, word);
        TBX_F_PVM_HZXM_PR_SendSetCfgRespResultToUp(io_pDev, kResultModifyFail);
        return;
    }
    const _TBX_S_PVM_DP_HZXM_BUF& order = io_pDev->tCfgRequData;
    _TBX_S_PVM_DP_HZXM_BUF out{};
    // The record follows the record offset of the order. The rewrite allocates the new text into
    // out and reports its buffer size and its text length.
    const int ok = TBX_F_PVM_DP_HZXM_CFG_Rewrite(funcId, order.pData + TBX_D_PVM_DP_HZXM_CFG_RECORD_OFFSET,
                                                 order.iLen - TBX_D_PVM_DP_HZXM_CFG_RECORD_OFFSET, in_sJson,
                                                 &out.pData, &out.iSize, &out.iLen);
    // A length of 1 or less holds no more than the terminating zero, so nothing worth sending was
    // made.
    if (ok == 0 || out.iLen <= 1) {
        TBX_F_LOG_SR_WriteLogF(2, ok == 0 ? kTextJsonRewriteFail : kTextJsonRewriteFail2, word);
        // The buffer may hold part of the rewritten text, so it is zeroed before it is freed, as
        // it is after a send.
        if (out.pData != nullptr) {
            memset(out.pData, 0, static_cast<size_t>(out.iSize));
        }
        TBX_F_PVM_DP_FreeBuf(&out);
        TBX_F_PVM_HZXM_PR_SendSetCfgRespResultToUp(io_pDev, kResultModifyFail);
        return;
    }
    const int sent = TBX_F_PVM_HZXM_CFG_SendRequ(io_pDev, TBX_D_PVM_DP_HZXM_C3_CONFIG_SET_REQ,
                                                 reinterpret_cast<const char*>(out.pData));
    // The text may hold a mail password.
    memset(out.pData, 0, static_cast<size_t>(out.iSize));
    TBX_F_PVM_DP_FreeBuf(&out);
    if (sent == 0) {
        TBX_F_LOG_SR_WriteLogF(2, "%s", kTextSetSendFail);
        TBX_F_PVM_HZXM_PR_SendSetCfgRespResultToUp(io_pDev, kResultModifyFail);
        return;
    }
    TBX_F_LOG_SR_ShowInfoF("%s", kTextSetSendOk);
    // SET_SENT is the state that DoSetCfgResp checks for before it takes the device's reply as
    // this set's answer.
    io_pDev->iCfgRequState = TBX_D_PVM_DP_HZXM_CFG_STATE_SET_SENT;
    io_pDev->llCfgRequStateTime = TBX_F_PVM_DP_Now();
}

// Answers a served set with the device's set result, after first swallowing the replies owed to a
// Wi-Fi set that was answered early.
void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_PR_DoSetCfgResp(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev,
                                                                int in_iRet) {
    // Replies to a Wi-Fi change that was answered before they came.
    if (io_pDev->iCfgSkipSetReplies > 0) {
        // Only within the wait window after the Wi-Fi set is a reply swallowed. For example, after
        // a DHCP set and a Wi-Fi set the count is 2, and the next two set replies in the window
        // are dropped. Once the window is over, the count is reset and this reply is handled
        // normally.
        if (!TBX_F_PVM_DP_Elapsed(io_pDev->llCfgSkipTime, TBX_D_PVM_DP_HZXM_CFG_WAIT_MS)) {
            --io_pDev->iCfgSkipSetReplies;
            return;
        }
        io_pDev->iCfgSkipSetReplies = 0;
    }
    const int funcId = TBX_F_PVM_HZXM_CFG_ServedFuncId(io_pDev);
    // Time sets and disk clears are answered by the session-result handler, so a C3 set reply is
    // not theirs even in SET_SENT.
    if (TBX_F_PVM_HZXM_CFG_ServedCode(io_pDev) != ORDER_SET_CONFIG ||
        io_pDev->iCfgRequState != TBX_D_PVM_DP_HZXM_CFG_STATE_SET_SENT ||
        funcId == TBX_D_PVM_CFG_FUNCID_DEV_TIME || funcId == TBX_D_PVM_CFG_FUNCID_STORAGE_CLEAR) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_PR_DoSetCfgResp no set waits.");
        return;
    }
    // Any result from the device other than OK is answered as 1, not as the device's own code,
    // which is only logged.
    if (in_iRet == TBX_D_PVM_DP_HZXM_RET_OK) {
        TBX_F_LOG_SR_ShowInfoF("%s", kTextSetOk);
        TBX_F_PVM_HZXM_PR_SendSetCfgRespResultToUp(io_pDev, 0);
    } else {
        TBX_F_LOG_SR_WriteLogF(2, kTextSetFail, in_iRet);
        TBX_F_PVM_HZXM_PR_SendSetCfgRespResultToUp(io_pDev, kResultDeviceRefused);
    }
}

// Handles a system information reply. It ends the access point step of a Wi-Fi set, or answers a
// get of the access point list, storage info or system info.
void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_PR_DoSysInfoResp(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev,
                                                                 const unsigned char* in_pPacket,
                                                                 int in_iLen) {
    const std::unique_ptr<_TBX_S_PVM_DP_HZXM_PRO_BODY_C2_SYSINFO_RSP> rsp =
        RecordOf<_TBX_S_PVM_DP_HZXM_PRO_BODY_C2_SYSINFO_RSP>(in_pPacket, in_iLen);
    if (rsp == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_DP_HZXM_PR_DoSysInfoResp record error.");
        return;
    }
    const int code = TBX_F_PVM_HZXM_CFG_ServedCode(io_pDev);
    const int funcId = TBX_F_PVM_HZXM_CFG_ServedFuncId(io_pDev);
    // The access points a Wi-Fi set waits for.
    if (code == ORDER_SET_CONFIG && funcId == TBX_D_PVM_CFG_FUNCID_NETWORK_WIFI &&
        io_pDev->bCfgWifiWaitAp != 0) {
        _TBX_S_PVM_DP_HZXM_CFG_WIFI_SET set{};
        TBX_F_PVM_DP_HZXM_CFG_ReadWifiSet(io_pDev->tCfgRequData.pData, io_pDev->tCfgRequData.iLen, &set);
        const _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_WIFIAP_INFO* match = nullptr;
        if (rsp->iRet == TBX_D_PVM_DP_HZXM_RET_OK && rsp->iType == TBX_D_PVM_DP_HZXM_CFG_TYPE_WIFI_AP) {
            const int n = rsp->uBody.stWifiAp.iWifiApNum;
            // The loop stops at the count the device gives and also at the array's size, so a
            // count larger than the array reads nothing beyond it.
            for (int i = 0; i < n && i < TBX_D_PVM_DP_HZXM_MAX_WIFI_AP && match == nullptr; ++i) {
                const auto& ap = rsp->uBody.stWifiAp.stWifiAp[i];
                // The first access point with the wanted SSID supplies its security settings. With
                // no match, the set goes on without them.
                if (FieldText(ap.sSSID, sizeof ap.sSSID) == set.sSSID) {
                    match = &ap;
                }
            }
        }
        TBX_F_PVM_HZXM_CFG_WifiSetFinish(io_pDev, match);
        // The set read from the order holds the Wi-Fi key.
        memset(&set, 0, sizeof set);
        return;
    }
    // Only gets of these three ids are answered from this reply; it is logged and dropped
    // otherwise.
    if (code != ORDER_GET_CONFIG ||
        (funcId != TBX_D_PVM_CFG_FUNCID_WIFI_AP_LIST && funcId != TBX_D_PVM_CFG_FUNCID_STORAGE_INFO &&
         funcId != TBX_D_PVM_CFG_FUNCID_SYSTEM_INFO)) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_DP_HZXM_PR_DoSysInfoResp no served order.");
        return;
    }
    if (rsp->iRet != TBX_D_PVM_DP_HZXM_RET_OK) {
        TBX_F_LOG_SR_WriteLogF(2, kTextSysInfoFail, rsp->iRet);
        TBX_F_PVM_HZXM_CFG_AnswerServed(io_pDev, kResultDeviceRefused);
        return;
    }
    if (FuncIdOfKind(rsp->iType) != funcId) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_DP_HZXM_PR_DoSysInfoResp kind %d for function %d ignored.",
                               rsp->iType, funcId);
        return;
    }
    const _TBX_S_PVM_DP_HZXM_BUF& order = io_pDev->tCfgRequData;
    std::vector<unsigned char> answer;
    int built = 0;
    switch (rsp->iType) {
    case TBX_D_PVM_DP_HZXM_CFG_TYPE_WIFI_AP:
        built = TBX_F_PVM_DP_HZXM_PR_DoWifiApListRespMsg(order, *rsp, &answer);
        break;
    case TBX_D_PVM_DP_HZXM_CFG_TYPE_STORAGE_INFO:
        built = TBX_F_PVM_DP_HZXM_PR_DoStorageInfoRespMsg(order, *rsp, &answer);
        break;
    // Given the id check above, only the system info kind reaches the default.
    default:
        built = TBX_F_PVM_DP_HZXM_PR_DoSystemInfoRespMsg(order, *rsp, &answer);
        break;
    }
    if (built == 0) {
        TBX_F_PVM_HZXM_CFG_AnswerServed(io_pDev, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
        return;
    }
    TBX_F_PVM_HZXM_CFG_AnswerServedWith(io_pDev, &answer);
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_PR_DoAbilityResp(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev,
                                                                 const unsigned char* in_pPacket,
                                                                 int in_iLen) {
    const std::unique_ptr<_TBX_S_PVM_DP_HZXM_PRO_BODY_C12_ABILITY_RSP> rsp =
        RecordOf<_TBX_S_PVM_DP_HZXM_PRO_BODY_C12_ABILITY_RSP>(in_pPacket, in_iLen);
    // Only a served get of the encode capability takes this reply; a reply that does not parse is
    // treated the same as one with no order.
    if (rsp == nullptr || TBX_F_PVM_HZXM_CFG_ServedCode(io_pDev) != ORDER_GET_CONFIG ||
        TBX_F_PVM_HZXM_CFG_ServedFuncId(io_pDev) != TBX_D_PVM_CFG_FUNCID_ENCODE_CAPABILITY) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_DP_HZXM_PR_DoEncodeCapabilityRespMsg no served order.");
        return;
    }
    if (rsp->iRet != TBX_D_PVM_DP_HZXM_RET_OK) {
        TBX_F_LOG_SR_WriteLogF(2, kTextAbilityFail, rsp->iRet);
        TBX_F_PVM_HZXM_CFG_AnswerServed(io_pDev, kResultDeviceRefused);
        return;
    }
    // A reply of another kind leaves the order served until its own reply or the time-out.
    if (rsp->iType != TBX_D_PVM_DP_HZXM_CFG_TYPE_ENCODE_CAPABILITY) {
        return;
    }
    std::vector<unsigned char> answer;
    if (TBX_F_PVM_DP_HZXM_CFG_AnswerEncodeCapability(io_pDev->tCfgRequData.pData, io_pDev->tCfgRequData.iLen,
                                                     rsp.get(), &answer) == 0) {
        TBX_F_PVM_HZXM_CFG_AnswerServed(io_pDev, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
        return;
    }
    TBX_F_PVM_HZXM_CFG_AnswerServedWith(io_pDev, &answer);
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_PR_DoTimeQueryResp(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev,
                                                                   const unsigned char* in_pPacket,
                                                                   int in_iLen) {
    const std::unique_ptr<_TBX_S_PVM_DP_HZXM_PRO_BODY_C18_TIMEQUERY_RSP> rsp =
        RecordOf<_TBX_S_PVM_DP_HZXM_PRO_BODY_C18_TIMEQUERY_RSP>(in_pPacket, in_iLen);
    if (rsp == nullptr || TBX_F_PVM_HZXM_CFG_ServedCode(io_pDev) != ORDER_GET_CONFIG ||
        TBX_F_PVM_HZXM_CFG_ServedFuncId(io_pDev) != TBX_D_PVM_CFG_FUNCID_DEV_TIME) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_PR_DoTimeQueryResp no served order.");
        return;
    }
    // A refused query still answers the order through AnswerTime, with no device time passed, so
    // the answer itself tells the client no time was read.
    const bool ok = rsp->iRet == TBX_D_PVM_DP_HZXM_RET_OK;
    if (!ok) {
        TBX_F_LOG_SR_WriteLogF(2, kTextTimeQueryFail, rsp->iRet);
    }
    std::vector<unsigned char> answer;
    if (TBX_F_PVM_DP_HZXM_CFG_AnswerTime(io_pDev->tCfgRequData.pData, io_pDev->tCfgRequData.iLen,
                                         ok ? &rsp->tDevTime : nullptr, &answer) == 0) {
        TBX_F_PVM_HZXM_CFG_AnswerServed(io_pDev, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
        return;
    }
    TBX_F_PVM_HZXM_CFG_AnswerServedWith(io_pDev, &answer);
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_PR_DoSessionRetResp(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev,
                                                                    int in_iMessageId,
                                                                    const unsigned char* in_pPacket,
                                                                    int in_iLen) {
    // The three replies share the session result layout, so the result is read once before the
    // message id is checked.
    const int ret = TBX_F_PVM_DP_HZXM_RetOf<_TBX_S_PVM_DP_HZXM_PRO_BODY_SESSION_RET_RSP>(in_pPacket, in_iLen);
    const bool ok = ret == TBX_D_PVM_DP_HZXM_RET_OK;
    const int code = TBX_F_PVM_HZXM_CFG_ServedCode(io_pDev);
    const int funcId = TBX_F_PVM_HZXM_CFG_ServedFuncId(io_pDev);
    // A time or disk reply answers only a set that has sent its request; one that arrives earlier
    // or later is logged below.
    const bool setSent =
        code == ORDER_SET_CONFIG && io_pDev->iCfgRequState == TBX_D_PVM_DP_HZXM_CFG_STATE_SET_SENT;
    switch (in_iMessageId) {
    case TBX_D_PVM_DP_HZXM_C18_SYSMANAGER_RSP:
        if (setSent && funcId == TBX_D_PVM_CFG_FUNCID_DEV_TIME) {
            if (ok) {
                TBX_F_LOG_SR_ShowInfoF("%s", kTextTimeSetOk);
            } else {
                TBX_F_LOG_SR_WriteLogF(2, kTextTimeSetFail, ret);
            }
            // Any result from the device other than OK is answered as 110 for both the time set
            // and the disk clear.
            TBX_F_PVM_HZXM_PR_SendSetCfgRespResultToUp(io_pDev, ok ? 0 : kResultTimeOrDiskRefused);
            return;
        }
        break;
    case TBX_D_PVM_DP_HZXM_C19_DSIKMANAGER_RSP:
        if (setSent && funcId == TBX_D_PVM_CFG_FUNCID_STORAGE_CLEAR) {
            if (ok) {
                TBX_F_LOG_SR_ShowInfoF("%s", kTextDiskOk);
            } else {
                TBX_F_LOG_SR_WriteLogF(2, kTextDiskFail, ret);
            }
            TBX_F_PVM_HZXM_PR_SendSetCfgRespResultToUp(io_pDev, ok ? 0 : kResultTimeOrDiskRefused);
            return;
        }
        break;
    // Only the password reply reaches the default, since the dispatcher sends just these three ids
    // here. It is matched by the order code alone, because the password change sets no state.
    default: // the password
        if (code == ORDER_MODIFY_DEV_PWD) {
            if (ok) {
                TBX_F_LOG_SR_ShowInfoF("%s", kTextPwdOk);
            } else {
                TBX_F_LOG_SR_WriteLogF(2, kTextPwdFail, ret);
            }
            TBX_F_PVM_HZXM_CFG_AnswerServed(io_pDev, ok ? 0 : kResultDeviceRefused);
            return;
        }
        break;
    }
    TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_PR_DoSessionRetResp reply %d without its order.",
                           in_iMessageId);
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_PR_DoChannelTitleResp(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev,
                                                                      const unsigned char* in_pPacket,
                                                                      int in_iLen) {
    // Handles the channel titles a get asked for, or the read step of a title set.
    const std::unique_ptr<_TBX_S_PVM_DP_HZXM_PRO_BODY_C3_CONFIG_CHANNELTILE_GET_RSP> rsp =
        RecordOf<_TBX_S_PVM_DP_HZXM_PRO_BODY_C3_CONFIG_CHANNELTILE_GET_RSP>(in_pPacket, in_iLen);
    _TBX_S_PVM_DP_HZXM_BUF& order = io_pDev->tCfgRequData;
    const int code = TBX_F_PVM_HZXM_CFG_ServedCode(io_pDev);
    // The order must have the title record's exact size, because its titles are read from it or
    // filled into it. A set must still be in its read step, since the later set reply goes to
    // DoSetCfgResp instead.
    if (rsp == nullptr || order.iLen != TBX_D_PVM_DP_HZXM_CFG_CH_NAME_SIZE ||
        TBX_F_PVM_HZXM_CFG_ServedFuncId(io_pDev) != TBX_D_PVM_CFG_FUNCID_CH_NAME ||
        (code == ORDER_SET_CONFIG && io_pDev->iCfgRequState != TBX_D_PVM_DP_HZXM_CFG_STATE_GET_SENT)) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_PR_DoChannelTitleResp no served order.");
        return;
    }
    const bool ok = rsp->iRet == TBX_D_PVM_DP_HZXM_RET_OK;
    // A get is answered from the reply: refused gives 220, titles that could not be filled give a
    // channel number error, and 0 otherwise.
    if (code == ORDER_GET_CONFIG) {
        if (!ok) {
            TBX_F_PVM_HZXM_CFG_AnswerServed(io_pDev, kResultRefused220);
            return;
        }
        const int filled = TBX_F_PVM_DP_HZXM_CFG_FillChannelTitles(order.pData, order.iLen, rsp.get());
        TBX_F_PVM_HZXM_CFG_AnswerServed(io_pDev, filled == 1 ? 0 : TBX_D_PVM_ERRORCODE_CHANNEL_NO_ERROR);
        return;
    }
    if (!ok) {
        TBX_F_PVM_HZXM_PR_SendSetCfgRespResultToUp(io_pDev, kResultTitlesRefused);
        return;
    }
    // The titles of the order, as many as the device has.
    int n = rsp->iTitleNum < 0 ? 0 : rsp->iTitleNum;
    n = n > TBX_D_PVM_DP_HZXM_MAX_CHANNEL_TITLE ? TBX_D_PVM_DP_HZXM_MAX_CHANNEL_TITLE : n;
    // Slots with nothing copied into them stay zero. Each slot is 64 bytes, like the order's
    // titles, which start 40 bytes into the order.
    std::vector<char> titles(static_cast<size_t>(TBX_D_PVM_DP_HZXM_MAX_CHANNEL_TITLE) * 64, 0);
    for (int i = 0; i < n; ++i) {
        tbxbo::GetText(order.pData + 40 + 64 * i, titles.data() + 64 * i, 64);
    }
    // The title set is built in its own member buffer, zeroed before each build, not in the shared
    // work buffer.
    m_vCfgText.assign(TBX_D_PVM_DP_HZXM_PGT_TEXT_SIZE, 0);
    char* text = TBX_F_PVM_DP_HZXM_PGT_Generate_C3_CONFIG_CHANNELTILE_SET(
        io_pDev->sSessionId, reinterpret_cast<const char(*)[64]>(titles.data()), n, m_vCfgText.data(),
        static_cast<int>(m_vCfgText.size()));
    if (TBX_F_PVM_HZXM_CFG_SendRequ(io_pDev, TBX_D_PVM_DP_HZXM_C3_CONFIG_CHANNELTILE_SET_REQ, text) == 0) {
        TBX_F_LOG_SR_WriteLogF(2, "%s", kTextSetSendFail);
        TBX_F_PVM_HZXM_PR_SendSetCfgRespResultToUp(io_pDev, kResultTitlesNotSent);
        return;
    }
    // The C3 title set reply is handled by DoSetCfgResp, which needs this state.
    io_pDev->iCfgRequState = TBX_D_PVM_DP_HZXM_CFG_STATE_SET_SENT;
    io_pDev->llCfgRequStateTime = TBX_F_PVM_DP_Now();
}

// ---------------------------------------------------------------------------------------
// The Wi-Fi set.

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_CFG_WifiSetGotBody(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev) {
    // Takes the Wi-Fi set on once the device's current Wi-Fi settings are cached in tCfgWifi:
    // either it finishes now, or it first asks for the access point list.
    _TBX_S_PVM_DP_HZXM_CFG_WIFI_SET set{};
    if (TBX_F_PVM_DP_HZXM_CFG_ReadWifiSet(io_pDev->tCfgRequData.pData, io_pDev->tCfgRequData.iLen, &set) ==
        0) {
        TBX_F_PVM_HZXM_PR_SendSetCfgRespResultToUp(io_pDev, kResultNotSent);
        return;
    }
    // Switching Wi-Fi off, or keeping the SSID the device already uses, needs no access point
    // details, so the set finishes without the list.
    const bool sameNet =
        set.bEnable == 0 || FieldText(io_pDev->tCfgWifi.sSSID, sizeof io_pDev->tCfgWifi.sSSID) == set.sSSID;
    memset(&set, 0, sizeof set);
    if (sameNet) {
        TBX_F_PVM_HZXM_CFG_WifiSetFinish(io_pDev, nullptr);
        return;
    }
    // The access point's security settings are taken from the device's list.
    if (TBX_F_PVM_HZXM_CFG_SendGet(io_pDev, TBX_D_PVM_DP_HZXM_C2_SYSINFO_REQ, "WifiAP") == 0) {
        TBX_F_PVM_HZXM_PR_SendSetCfgRespResultToUp(io_pDev, kResultWifiApNotSent);
        return;
    }
    // This flag routes the next system information reply to WifiSetFinish and makes SetFunc ignore
    // further Wi-Fi bodies.
    io_pDev->bCfgWifiWaitAp = 1;
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_CFG_WifiSetFinish(
    _TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev, const _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_WIFIAP_INFO* in_pAp) {
    // Cleared first, so no later system information reply is taken for this set again.
    io_pDev->bCfgWifiWaitAp = 0;
    _TBX_S_PVM_DP_HZXM_CFG_WIFI_SET set{};
    // The same order already gave a good read in WifiSetGotBody, so the result is not checked
    // here.
    TBX_F_PVM_DP_HZXM_CFG_ReadWifiSet(io_pDev->tCfgRequData.pData, io_pDev->tCfgRequData.iLen, &set);
    // Starting from the device's own settings keeps every member the order does not set.
    _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_NETWORK_WIFI body = io_pDev->tCfgWifi;
    body.bEnable = set.bEnable != 0 ? 1 : 0;
    if (set.bEnable != 0) {
        tbxbo::CopyText(body.sSSID, sizeof body.sSSID, set.sSSID);
        tbxbo::CopyText(body.sKeys, sizeof body.sKeys, set.sKeys);
        // Security and network type come from the matched access point; the channel is set to 0.
        if (in_pAp != nullptr) {
            tbxbo::CopyText(body.sAuth, sizeof body.sAuth,
                            FieldText(in_pAp->sAuth, sizeof in_pAp->sAuth).c_str());
            tbxbo::CopyText(body.sEncrypType, sizeof body.sEncrypType,
                            FieldText(in_pAp->sEncrypType, sizeof in_pAp->sEncrypType).c_str());
            tbxbo::CopyText(body.sNetType, sizeof body.sNetType,
                            FieldText(in_pAp->sNetType, sizeof in_pAp->sNetType).c_str());
            body.iChannel = 0;
        }
    }
    int setsSent = 0;
    // When the order sets network parameters and DHCP settings are cached, the "eth2" interface is
    // brought to the wanted DHCP state. A DHCP set is sent only if that state changes, and it is
    // counted so its reply can be skipped.
    if (set.bIfSetNetParam != 0) {
        TBX_F_LOG_SR_ShowInfoF("pSetCfgDevWifi->bIfSetNetParam yes.");
        if (io_pDev->bCfgNetDhcpKnown != 0) {
            TBX_F_LOG_SR_ShowInfoF("pSetCfgDevWifi->bIfGetNetDhcp yes.");
            const int wanted = set.bDhcpOn != 0 ? 1 : 0;
            for (auto& entry : io_pDev->tCfgNetDhcp.stNetDhcp) {
                if (FieldText(entry.sInterface, sizeof entry.sInterface) != "eth2") {
                    continue;
                }
                if ((entry.bEnable != 0 ? 1 : 0) != wanted) {
                    entry.bEnable = wanted;
                    char* text = TBX_F_PVM_DP_HZXM_PGT_Generate_C3_CONFIG_SET_NETDHCP(
                        io_pDev->sSessionId, &io_pDev->tCfgNetDhcp, reinterpret_cast<char*>(m_pWorkBuf),
                        m_iWorkBufSize);
                    if (TBX_F_PVM_HZXM_CFG_SendRequ(io_pDev, TBX_D_PVM_DP_HZXM_C3_CONFIG_SET_REQ, text) ==
                        1) {
                        TBX_F_LOG_SR_ShowInfoF("%s", kTextDhcpSetOk);
                        ++setsSent;
                    } else {
                        TBX_F_LOG_SR_WriteLogF(2, "%s", kTextDhcpSetFail);
                    }
                }
                // The first "eth2" entry is the only one looked at.
                break;
            }
        }
        // The static addresses go into the Wi-Fi text whether or not DHCP is on.
        tbxbo::CopyText(body.sHostIP, sizeof body.sHostIP, set.sHostIP);
        tbxbo::CopyText(body.sSubmask, sizeof body.sSubmask, set.sSubmask);
        tbxbo::CopyText(body.sGateWay, sizeof body.sGateWay, set.sGateWay);
    } else {
        TBX_F_LOG_SR_ShowInfoF("pSetCfgDevWifi->bIfSetNetParam no.");
    }
    body.iKeyType = 1;
    char* text = TBX_F_PVM_DP_HZXM_PGT_Generate_C3_CONFIG_SET_NETWIFI(
        io_pDev->sSessionId, &body, reinterpret_cast<char*>(m_pWorkBuf), m_iWorkBufSize);
    // The Wi-Fi text, key included, is built in the shared work buffer and sent from there.
    const int sent = TBX_F_PVM_HZXM_CFG_SendRequ(io_pDev, TBX_D_PVM_DP_HZXM_C3_CONFIG_SET_REQ, text);
    // The key does not stay in the work buffer or on the stack.
    memset(m_pWorkBuf, 0, static_cast<size_t>(m_iWorkBufSize));
    memset(&body, 0, sizeof body);
    memset(&set, 0, sizeof set);
    // A failed Wi-Fi send answers the set with 22.
    if (sent == 0) {
        TBX_F_LOG_SR_WriteLogF(2, "%s", kTextSetSendFail);
        TBX_F_PVM_HZXM_PR_SendSetCfgRespResultToUp(io_pDev, kResultWifiNotSent);
        return;
    }
    // A device may change its network before it replies: the order is answered now and the
    // replies still to come are not taken for those of a later set.
    ++setsSent;
    // The count adds to any replies still being skipped, and the window starts now. For example,
    // an unchanged DHCP state gives one reply to skip, and a changed one gives two.
    io_pDev->iCfgSkipSetReplies += setsSent;
    io_pDev->llCfgSkipTime = TBX_F_PVM_DP_Now();
    TBX_F_PVM_HZXM_PR_SendSetCfgRespResultToUp(io_pDev, 0);
}

// ---------------------------------------------------------------------------------------
// Serial port and alarms.

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoOrderData_ORDER_COM_OPEN(unsigned char* in_pMsg,
                                                                           int in_iLen) {
    // Opens the device's serial port and sets its parameters in two requests. The order is
    // answered with 1 to 3 for the step that failed, or 0 once both are sent; the device's replies
    // are only logged.
    _TBX_S_PVM_OB_COM_OPEN body;
    _TBX_S_PVM_DP_HZXM_DEV_DATA* dev = nullptr;
    if (TBX_F_PVM_OB_Read(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET, in_iLen - TBX_D_PVM_ORDER_BODY_OFFSET,
                          &body) == 0 ||
        CameraOf(body.dwCameraConnId, &dev) == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_DoOrderData_ORDER_COM_OPEN no camera.");
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 1);
        return;
    }
    // A nonzero first parameter selects RS485 for both requests.
    const int rs485 = body.iParam[0] != 0 ? 1 : 0;
    char* text = TBX_F_PVM_DP_HZXM_PGT_Generate_C27_TRANSPARENT_COMM_REQ(
        dev->sSessionId, 1, rs485, reinterpret_cast<char*>(m_pWorkBuf), m_iWorkBufSize);
    unsigned char* packet = nullptr;
    int len = 0;
    int sent = 0;
    // The packet is built here and not through SendRequ, because its version byte must be changed
    // before sending. The packet the builder made is released with free.
    if (text != nullptr &&
        TBX_F_PVM_DP_HZXM_PGT_CreateProDataPacket(TBX_D_PVM_DP_HZXM_C27_TRANSPARENT_COMM_REQ,
                                                  dev->dwSessionId, text, &packet, &len) == 1) {
        packet[1] = 0x23; // this request's own version
        sent = TBX_F_PVM_HZXM_SendXmProDataToUp(dev->dwOrderProTcpConnId, packet, len);
        free(packet);
    }
    if (sent == 0) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_DoOrderData_ORDER_COM_OPEN send open fail.");
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 2);
        return;
    }
    // The third and fourth order parameters go into the UART settings.
    text = TBX_F_PVM_DP_HZXM_PGT_Generate_C3_CONFIG_SET_UART(
        dev->sSessionId, rs485, body.iParam[2], body.iParam[3], reinterpret_cast<char*>(m_pWorkBuf),
        m_iWorkBufSize);
    if (TBX_F_PVM_HZXM_CFG_SendRequ(dev, TBX_D_PVM_DP_HZXM_C3_CONFIG_SET_REQ, text) == 0) {
        TBX_F_LOG_SR_WriteLogF(2, "%s", kTextSetSendFail);
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 3);
        return;
    }
    TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 0);
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoOrderData_ORDER_COM_CLOSE(unsigned char* in_pMsg,
                                                                            int in_iLen) {
    // Closes the device's serial port. The order is answered with 1 for no camera, 2 for a failed
    // send, and 0 once the close request is sent.
    _TBX_S_PVM_OB_COM_CLOSE body;
    _TBX_S_PVM_DP_HZXM_DEV_DATA* dev = nullptr;
    if (TBX_F_PVM_OB_Read(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET, in_iLen - TBX_D_PVM_ORDER_BODY_OFFSET,
                          &body) == 0 ||
        CameraOf(body.dwCameraConnId, &dev) == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_DoOrderData_ORDER_COM_CLOSE no camera.");
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 1);
        return;
    }
    char* text = TBX_F_PVM_DP_HZXM_PGT_Generate_C27_TRANSPARENT_COMM_REQ(
        dev->sSessionId, 0, body.iParam[0] != 0 ? 1 : 0, reinterpret_cast<char*>(m_pWorkBuf), m_iWorkBufSize);
    if (TBX_F_PVM_HZXM_CFG_SendRequ(dev, TBX_D_PVM_DP_HZXM_C27_TRANSPARENT_COMM_REQ, text) == 0) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_DoOrderData_ORDER_COM_CLOSE send fail.");
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 2);
        return;
    }
    TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 0);
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoOrderData_ORDER_COM_SEND_DATA(unsigned char* in_pMsg,
                                                                                int in_iLen) {
    // The serial data starts 40 bytes into the order; everything after that is sent unchanged.
    constexpr int kDataAt = 40;
    // An order with no data byte after the offset is answered with 1 and sends nothing.
    if (in_iLen <= kDataAt) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_DoOrderData_ORDER_COM_SEND_DATA no data.");
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 1);
        return;
    }
    _TBX_S_PVM_DP_HZXM_DEV_DATA* dev = nullptr;
    // The camera is found by the connection id at offset 24 of the order head; its device carries
    // the session and the connection.
    if (CameraOf(TBX_F_PVM_MSG_GetU32(in_pMsg + 24), &dev) == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_DoOrderData_ORDER_COM_SEND_DATA no camera.");
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 2);
        return;
    }
    // The packet is the header plus n raw bytes, not a JSON text, so the header is written by hand
    // with the data length set to n and version 0.
    const int n = in_iLen - kDataAt;
    std::vector<unsigned char> packet(static_cast<size_t>(kHead + n));
    _TBX_S_PVM_DP_HZXM_PRO_HEAD head{};
    head.byHeadFlag = TBX_D_PVM_DP_HZXM_PRO_HEAD_FLAG;
    head.byVersion = 0;
    head.dwSessionId = dev->dwSessionId;
    head.wMessageId = TBX_D_PVM_DP_HZXM_C27_RS485_WRITE_REQ;
    head.dwDataLen = static_cast<uint32_t>(n);
    TBX_F_PVM_DP_HZXM_PRO_HEAD_Write(&head, packet.data(), kHead);
    memcpy(packet.data() + kHead, in_pMsg + kDataAt, static_cast<size_t>(n));
    // A failed send answers with 3; success answers with 0 without waiting for the device's reply.
    if (TBX_F_PVM_HZXM_SendXmProDataToUp(dev->dwOrderProTcpConnId, packet.data(),
                                         static_cast<int>(packet.size())) == 0) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_DoOrderData_ORDER_COM_SEND_DATA send fail.");
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 3);
        return;
    }
    TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 0);
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoOrderData_ORDER_GET_ALARM(unsigned char* in_pMsg,
                                                                            int in_iLen, bool in_bStart) {
    // Arms or disarms the device's alarms. The order is answered as soon as the request is sent or
    // fails, so the device's reply is only logged.
    _TBX_S_PVM_DP_HZXM_DEV_DATA* dev = nullptr;
    if (TBX_F_PVM_HZXM_OrderHeadCamera(in_pMsg, in_iLen, "TBX_F_PVM_HZXM_DoOrderData_ORDER_GET_ALARM",
                                       &dev) == nullptr) {
        return;
    }
    // No order connection gives 2, a connection id that no longer finds a connection gives 3, and
    // a failed send gives 4.
    if (dev->dwOrderProTcpConnId == 0) {
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 2);
        return;
    }
    if (ConnOf(dev->dwOrderProTcpConnId) == nullptr) {
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 3);
        return;
    }
    char* buf = reinterpret_cast<char*>(m_pWorkBuf);
    char* text = in_bStart
                     ? TBX_F_PVM_DP_HZXM_PGT_Generate_C21_GUARD_REQ(dev->sSessionId, buf, m_iWorkBufSize)
                     : TBX_F_PVM_DP_HZXM_PGT_Generate_C21_UNGUARD_REQ(dev->sSessionId, buf, m_iWorkBufSize);
    if (TBX_F_PVM_HZXM_CFG_SendRequ(
            dev, in_bStart ? TBX_D_PVM_DP_HZXM_C21_GUARD_REQ : TBX_D_PVM_DP_HZXM_C21_UNGUARD_REQ, text) ==
        0) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_DoOrderData_ORDER_GET_ALARM send fail.");
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 4);
        return;
    }
    TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 0);
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoProData_C21_ALARM_REQ(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev,
                                                                        const unsigned char* in_pPacket,
                                                                        int in_iLen) {
    // Turns an alarm the device pushes into an alarm event for the camera on the alarm's channel.
    // Packets that do not parse are dropped without a log line.
    const std::unique_ptr<_TBX_S_PVM_DP_HZXM_PRO_BODY_C21_ALARM_REQ> rsp =
        RecordOf<_TBX_S_PVM_DP_HZXM_PRO_BODY_C21_ALARM_REQ>(in_pPacket, in_iLen);
    if (rsp == nullptr) {
        return;
    }
    // Channels outside 0 to 31 are rejected before any camera lookup.
    if (rsp->iChannel < 0 || rsp->iChannel >= 32) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_DoProData_C21_ALARM_REQ iChNo error.");
        return;
    }
    const _TBX_S_PVM_DP_HZXM_CAMERA_DATA* cam = nullptr;
    // The first camera on that channel with an open connection receives the alarm; a channel with
    // no such camera is logged and dropped.
    for (int i = 0; i < TBX_D_PVM_DP_HZXM_MAX_CAMERA_NUM && cam == nullptr; ++i) {
        const _TBX_S_PVM_DP_HZXM_CAMERA_DATA* c = AsCamera(io_pDev->pCameraData[i]);
        if (c != nullptr && c->iChNo == rsp->iChannel && c->dwCameraConnId != 0) {
            cam = c;
        }
    }
    if (cam == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, kTextAlarmNoCamera, rsp->iChannel);
        return;
    }
    const std::string event = FieldText(rsp->sEvent, sizeof rsp->sEvent);
    const std::string status = FieldText(rsp->sStatus, sizeof rsp->sStatus);
    _TBX_S_PVM_OB_ALARM_DATA alarm{};
    alarm.dwCameraConnId = cam->dwCameraConnId;
    // Any event name not listed below is reported as a device fault alarm of type 1.
    const char* text = kTextAlarmFault;
    alarm.iAlarmType = 1;
    if (event == "VideoMotion") {
        alarm.iAlarmType = 2;
        text = kTextAlarmMotion;
    } else if (event == "VideoBlind") {
        alarm.iAlarmType = 3;
        text = kTextAlarmBlind;
    } else if (event == "VideoLoss") {
        alarm.iAlarmType = 4;
        text = kTextAlarmLoss;
    } else if (event == "LocalIO") {
        alarm.iAlarmType = 5;
        text = kTextAlarmProbe;
    }
    // A status other than "Start" or "Stop" adds no word, and the state keeps its zero from the
    // initialiser.
    std::string full = text;
    if (status == "Start") {
        full += kTextAlarmStart;
        alarm.iAlarmState = TBX_D_MON_ALARM_STATE_STARTED;
    } else if (status == "Stop") {
        full += kTextAlarmStop;
        alarm.iAlarmState = TBX_D_MON_ALARM_STATE_STOPPED;
    }
    tbxbo::CopyText(alarm.sAlarmText, sizeof alarm.sAlarmText, full.c_str());
    // The device's start time text is converted into the event's time.
    TBX_F_SYS_StrTime_To_TdTime(FieldText(rsp->sStartTime, sizeof rsp->sStartTime).c_str(),
                                &alarm.tAlarmTime);
    unsigned char msg[1024];
    // The event is built into a 1024-byte stack buffer; a size of 0 or less means it could not be
    // built and nothing is sent.
    const int size = TBX_F_PVM_ORDER_BuildEvent(static_cast<uint32_t>(m_iVendorId), &alarm, msg, sizeof msg);
    if (size <= 0 || TBX_F_PVM_DP_SendOrderEventData(msg, size) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_DoProData_C21_ALARM_REQ send fail.");
    }
}
