// The NXTP camera's operations beyond connect and live view: record search and file
// queries, playback, talk, download, PTZ and stream control, quality levels,
// configuration, users, serial port and device operations. Each becomes one order to the
// device protocol module (bodies of TBX_PVM_OrderBody.h); the answer becomes the result.
#include "TBX_LOG_Server.h"
#include "TBX_PVM_OrderBody.h"
#include "TBX_SYS_Random.h"
#include "TBX_TOOLS_List.h"
#include "TBX_VPI_NXTP_Camera.h"
#include "TBX_VPI_TOOLS_MediaFrameList.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

struct _TBX_S_VPI_NXTP_OP_TEXTS {
    const char* sNoConnEn;
    const char* sNoConnCn;
    const char* sNoPlayEn;
    const char* sNoPlayCn;
    const char* sNameEn;
    const char* sNameCn;
    const char* sOkEn;
    const char* sOkCn; // GBK
};

namespace {

using Texts = _TBX_S_VPI_NXTP_OP_TEXTS;

// Vendors whose record search pages.
constexpr uint32_t kPagingVendorA = 2060;
constexpr uint32_t kPagingVendorB = 1009;
// Longest user name, password and file name the bodies carry whole.
constexpr size_t kMaxUserText = 31;
constexpr size_t kMaxFileName = 127;
// Most caller bytes of a file query.
constexpr int kMaxQueryData = 16;

// A body in its byte form, in a buffer of its own size (null when memory runs out).
template <typename T> std::unique_ptr<unsigned char[]> MakeBody(const T& in_tBody, int* out_piLen) {
    *out_piLen = 0;
    const int size = TBX_F_PVM_OB_GetSize(&in_tBody);
    if (size <= 0) {
        return nullptr;
    }
    std::unique_ptr<unsigned char[]> buf(new (std::nothrow) unsigned char[static_cast<size_t>(size)]);
    if (buf == nullptr) {
        return nullptr;
    }
    *out_piLen = TBX_F_PVM_OB_Write(&in_tBody, buf.get(), size);
    if (*out_piLen <= 0) {
        return nullptr;
    }
    return buf;
}

// A fixed-size body on the stack.
template <typename T, size_t N> int WriteFixed(const T& in_tBody, unsigned char (&out_buf)[N]) {
    return TBX_F_PVM_OB_Write(&in_tBody, out_buf, static_cast<int>(N));
}

void CopyField(const char* in_sText, char* out_sField, size_t in_iSize) {
    memset(out_sField, 0, in_iSize);
    if (in_sText != nullptr) {
        memcpy(out_sField, in_sText, strnlen(in_sText, in_iSize - 1));
    }
}

int CompareTime(const _TBX_S_TD_DATE_TIME& a, const _TBX_S_TD_DATE_TIME& b) {
    const uint64_t ka = (static_cast<uint64_t>(a.usYear) << 40) | (static_cast<uint64_t>(a.usMonth) << 32) |
                        (static_cast<uint64_t>(a.byDay) << 24) | (static_cast<uint64_t>(a.byHour) << 16) |
                        (static_cast<uint64_t>(a.byMinute) << 8) | a.bySecond;
    const uint64_t kb = (static_cast<uint64_t>(b.usYear) << 40) | (static_cast<uint64_t>(b.usMonth) << 32) |
                        (static_cast<uint64_t>(b.byDay) << 24) | (static_cast<uint64_t>(b.byHour) << 16) |
                        (static_cast<uint64_t>(b.byMinute) << 8) | b.bySecond;
    return ka < kb ? -1 : (ka > kb ? 1 : 0);
}

void ReleaseReply(unsigned char*& io_pReply) {
    TBX_F_NXTP_SYN_ReleaseDataBuf(io_pReply);
    io_pReply = nullptr;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Common forms

int TBX_C_VPI_NXTP_Camera::Gate(PlayNeed in_eNeed, uint32_t* out_pdwConnId) {
    std::lock_guard<std::mutex> lock(m_mtxCamera);
    *out_pdwConnId = m_dwCameraConnId;
    if (NotConnectedLocked() || m_dwCameraConnId == 0) {
        return 1;
    }
    bool fits = true;
    switch (in_eNeed) {
    case PlayNeed::kAny:
        break;
    case PlayNeed::kStarted:
        fits = m_iPlayState != TBX_D_CAMERA_PLAY_STATE_STOPPED;
        break;
    case PlayNeed::kStopped:
        fits = m_iPlayState == TBX_D_CAMERA_PLAY_STATE_STOPPED;
        break;
    case PlayNeed::kPlaying:
        fits = m_iPlayState == TBX_D_CAMERA_PLAY_STATE_PLAYING;
        break;
    }
    return fits ? 0 : 2;
}

int TBX_C_VPI_NXTP_Camera::Ready(bool in_bNeedPlay, uint32_t* out_pdwConnId) {
    const int gate = Gate(in_bNeedPlay ? PlayNeed::kStarted : PlayNeed::kAny, out_pdwConnId);
    return gate == 0 ? 0 : (gate == 1 ? TBX_D_CAMERA_ERR_NOT_CONNECTED : TBX_D_CAMERA_ERR_NOT_PLAYING);
}

int TBX_C_VPI_NXTP_Camera::Admit(PlayNeed in_eNeed, int in_iStateCode, const Texts& in_tTexts,
                                 uint32_t* out_pdwConnId) {
    const int gate = Gate(in_eNeed, out_pdwConnId);
    if (gate == 1) {
        SetLastError(TBX_D_CAMERA_ERR_NOT_CONNECTED, in_tTexts.sNoConnEn, in_tTexts.sNoConnCn);
        return TBX_D_CAMERA_ERR_NOT_CONNECTED;
    }
    if (gate == 2) {
        SetLastError(in_iStateCode, in_tTexts.sNoPlayEn, in_tTexts.sNoPlayCn);
        return in_iStateCode;
    }
    return 0;
}

int TBX_C_VPI_NXTP_Camera::PatternOrder(int32_t in_iOrderCode, unsigned char* io_pBody, int in_iBodyLen,
                                        bool in_bNeedPlay, const Texts& in_tTexts,
                                        unsigned char** out_ppReply, int32_t* out_piReplyLen,
                                        int32_t in_iTimeout) {
    if (out_ppReply != nullptr) {
        *out_ppReply = nullptr;
        *out_piReplyLen = 0;
    }
    uint32_t connId = 0;
    const int ready = Admit(in_bNeedPlay ? PlayNeed::kStarted : PlayNeed::kAny, TBX_D_CAMERA_ERR_NOT_PLAYING,
                            in_tTexts, &connId);
    if (ready != 0) {
        return ready;
    }
    TBX_F_PVM_MSG_SetU32(io_pBody, connId);
    uint32_t result = 0;
    unsigned char* reply = nullptr;
    int32_t replyLen = 0;
    const int ret =
        CallOrder(in_iOrderCode, io_pBody, in_iBodyLen, in_iTimeout > 0 ? in_iTimeout : m_iOrderTimeout,
                  &result, out_ppReply != nullptr ? &reply : nullptr, &replyLen);
    const int code = OrderResult(ret, result, in_tTexts.sNameEn, in_tTexts.sNameCn);
    if (code != 0) {
        ReleaseReply(reply);
        return code;
    }
    if (out_ppReply != nullptr) {
        *out_ppReply = reply;
        *out_piReplyLen = replyLen;
    }
    return 0;
}

int TBX_C_VPI_NXTP_Camera::GenericOrder(int32_t in_iOrderCode, unsigned char* io_pBody, int in_iBodyLen,
                                        const Texts& in_tTexts, bool in_bReplyCopy) {
    char en[TBX_D_CAMERA_ERROR_TEXT_SIZE];
    char cn[TBX_D_CAMERA_ERROR_TEXT_SIZE];
    uint32_t connId = 0;
    if (Ready(false, &connId) != 0) {
        snprintf(en, sizeof en, "%s: no connect camera.", in_tTexts.sNameEn);
        snprintf(cn, sizeof cn, "%s：未连接设备.", in_tTexts.sNameCn);
        SetLastError(TBX_D_CAMERA_ERR_NOT_CONNECTED, en, cn);
        return TBX_D_CAMERA_ERR_NOT_CONNECTED;
    }
    TBX_F_PVM_MSG_SetU32(io_pBody, connId);
    uint32_t result = 0;
    unsigned char* reply = nullptr;
    int32_t replyLen = 0;
    const int ret = CallOrder(in_iOrderCode, io_pBody, in_iBodyLen, m_iOrderTimeout, &result,
                              in_bReplyCopy ? &reply : nullptr, &replyLen);
    if (ret != 0) {
        snprintf(en, sizeof en, "%s: fail, ret: %d.", in_tTexts.sNameEn, ret);
        snprintf(cn, sizeof cn, "%s：调用失败，失败码：%d.", in_tTexts.sNameCn, ret);
        SetLastError(TBX_D_CAMERA_ERR_CALL, en, cn);
        ReleaseReply(reply);
        return TBX_D_CAMERA_ERR_CALL;
    }
    if (result != 0) {
        ReleaseReply(reply);
        return OrderResult(0, result, in_tTexts.sNameEn, in_tTexts.sNameCn);
    }
    if (in_bReplyCopy) {
        if (reply == nullptr || replyLen != in_iBodyLen) {
            snprintf(en, sizeof en, "%s: resp msg format error.", in_tTexts.sNameEn);
            snprintf(cn, sizeof cn, "%s：返回应答消息格式错误.", in_tTexts.sNameCn);
            SetLastError(TBX_D_CAMERA_ERR_REPLY_SIZE, en, cn);
            ReleaseReply(reply);
            return TBX_D_CAMERA_ERR_REPLY_SIZE;
        }
        memcpy(io_pBody, reply, static_cast<size_t>(in_iBodyLen));
    }
    ReleaseReply(reply);
    ShowInfo(in_tTexts.sOkEn, in_tTexts.sOkCn);
    return 0;
}

int TBX_C_VPI_NXTP_Camera::PlainOrder(int32_t in_iOrderCode, unsigned char* io_pBody, int in_iBodyLen,
                                      bool in_bNeedPlay, const Texts& in_tTexts) {
    const int code =
        PatternOrder(in_iOrderCode, io_pBody, in_iBodyLen, in_bNeedPlay, in_tTexts, nullptr, nullptr);
    if (code == 0) {
        ShowInfo(in_tTexts.sOkEn, in_tTexts.sOkCn);
    }
    return code;
}

template <typename T>
int TBX_C_VPI_NXTP_Camera::ReplyOrder(int32_t in_iOrderCode, unsigned char* io_pBody, int in_iBodyLen,
                                      const Texts& in_tTexts, T* out_pAnswer) {
    const int code = GenericOrder(in_iOrderCode, io_pBody, in_iBodyLen, in_tTexts, true);
    if (code != 0) {
        return code;
    }
    TBX_F_PVM_OB_Read(io_pBody, in_iBodyLen, out_pAnswer);
    return 0;
}

bool TBX_C_VPI_NXTP_Camera::CopyOut(const unsigned char* in_pData, int in_iLen, unsigned char** out_ppData,
                                    int* out_piDataLen) {
    if (out_ppData == nullptr || out_piDataLen == nullptr) {
        return false;
    }
    if (in_pData == nullptr || in_iLen <= 0) {
        *out_ppData = nullptr;
        *out_piDataLen = 0;
        return true;
    }
    // One zero byte more, so text data stays terminated.
    auto* buf = static_cast<unsigned char*>(malloc(static_cast<size_t>(in_iLen) + 1));
    if (buf == nullptr) {
        return false;
    }
    memcpy(buf, in_pData, static_cast<size_t>(in_iLen));
    buf[in_iLen] = 0;
    *out_ppData = buf;
    *out_piDataLen = in_iLen;
    return true;
}

// ---------------------------------------------------------------------------------------
// Operations of the common pattern

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_PtzControl(int in_iPtzCmd, uint32_t in_dwParam1,
                                                           uint32_t in_dwParam2, uint32_t in_dwParam3) {
    static const Texts t{"Ptz ctrl no connect camera.",
                         "PTZ控制失败，原因：未连接设备.",
                         "Ptz ctrl fail, no play.",
                         "PTZ控制失败，原因：未播放.",
                         "Ptz ctrl",
                         "PTZ控制",
                         "Ptz ctrl success!",
                         "PTZ\xBF\xD8\xD6\xC6\xB3\xC9\xB9\xA6!" /* PTZ控制成功! */};
    unsigned char buf[32];
    const int len = WriteFixed(_TBX_S_PVM_OB_PTZ{0, in_iPtzCmd, in_dwParam1, in_dwParam2, in_dwParam3}, buf);
    return PlainOrder(ORDER_PTZ, buf, len, true, t);
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_CtrlMediaStream(int in_iOnOff, int in_iMedia) {
    static const Texts t{"Control media stream no connect camera.",
                         "控制媒体流失败，原因：未连接设备.",
                         "Control media stream fail, no play.",
                         "控制媒体流失败，原因：未播放.",
                         "Control media stream",
                         "控制媒体流",
                         "Control media stream success!",
                         "\xBF\xD8\xD6\xC6\xC3\xBD\xCC\xE5\xC1\xF7\xB3\xC9\xB9\xA6!" /* 控制媒体流成功! */};
    if (in_iMedia < 0 || in_iMedia > 2) {
        SetLastError(TBX_D_CAMERA_ERR_NOT_CONNECTED, "Control media stream param error.",
                     "控制媒体流失败，原因：参数错误.");
        return TBX_D_CAMERA_ERR_NOT_CONNECTED;
    }
    unsigned char buf[16];
    const int len = WriteFixed(_TBX_S_PVM_OB_CTRL_MEDIA_STREAM{0, in_iOnOff, in_iMedia}, buf);
    return PlainOrder(ORDER_CTRL_MEDIA_STREAM, buf, len, true, t);
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_OnlyIFrame(int in_iFlag) {
    static const Texts t{"Request only I frame fail, cause: no connect camera.",
                         "请求只发I帧或恢复发送全帧失败，原因：未连接设备.",
                         "Request only I frame fail, cause: no play.",
                         "请求只发I帧或恢复发送全帧失败，原因：未播放.",
                         "Request only I frame",
                         "请求只发I帧或恢复发送全帧",
                         "Request only I frame success!",
                         "\xC7\xEB\xC7\xF3\xD6\xBB\xB7\xA2I\xD6\xA1\xBB\xF2\xBB\xD6\xB8\xB4\xB7\xA2\xCB\xCD"
                         "\xC8\xAB\xD6\xA1\xB3\xC9\xB9\xA6!" /* 请求只发I帧或恢复发送全帧成功! */};
    if (in_iFlag != 0 && in_iFlag != 1) {
        SetLastError(TBX_D_CAMERA_ERR_NOT_CONNECTED, "Request only I frame fail, cause: param error.",
                     "请求只发I帧或恢复发送全帧失败，原因：参数错误.");
        return TBX_D_CAMERA_ERR_NOT_CONNECTED;
    }
    unsigned char buf[16];
    const int len = WriteFixed(_TBX_S_PVM_OB_ONLY_I_FRAME{0, in_iFlag}, buf);
    return PlainOrder(ORDER_ONLY_I_FRAME, buf, len, true, t);
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_SwitchChannel(int in_iChannel, int in_iStreamNo) {
    static const Texts t{"Switching channel no connect camera.",
                         "切换通道失败，原因：未连接设备.",
                         "Switching channel fail, no play.",
                         "切换通道失败，原因：未播放.",
                         "Switching channel",
                         "切换通道",
                         "Switching channel success!",
                         "\xC7\xD0\xBB\xBB\xCD\xA8\xB5\xC0\xB3\xC9\xB9\xA6!" /* 切换通道成功! */};
    if (in_iChannel < -1 || in_iStreamNo < -1) {
        SetLastError(TBX_D_CAMERA_ERR_PARAM, "Switching channel param error.",
                     "切换通道失败，原因：参数错误.");
        return TBX_D_CAMERA_ERR_PARAM;
    }
    unsigned char buf[16];
    // -1 (keep) goes out as 0xFFFF.
    const int len = WriteFixed(_TBX_S_PVM_OB_SWITCH_CHANNEL{0, static_cast<uint16_t>(in_iChannel),
                                                            static_cast<uint16_t>(in_iStreamNo)},
                               buf);
    return PlainOrder(ORDER_SWITCH_CHANNEL, buf, len, true, t);
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_StartGetAlarmInfo() {
    static const Texts t{"Open get alarm no connect camera.",
                         "开启获取报警信息失败，原因：未连接设备.",
                         "Open get alarm fail, no play.",
                         "开启获取报警信息失败，原因：未播放.",
                         "Open get alarm",
                         "开启获取报警信息",
                         "Open get alarm success!",
                         "\xBF\xAA\xC6\xF4\xBB\xF1\xC8\xA1\xB1\xA8\xBE\xAF\xD0\xC5\xCF\xA2\xB3\xC9\xB9\xA6!" /* 开启获取报警信息成功! */};
    unsigned char buf[8];
    const int len = WriteFixed(_TBX_S_PVM_OB_CAMERA_ID{0}, buf);
    if (PatternOrder(ORDER_START_GET_ALARM, buf, len, true, t, nullptr, nullptr) != 0) {
        return 0;
    }
    {
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        m_iAlarmFlag = 1;
    }
    ShowInfo(t.sOkEn, t.sOkCn);
    return 1;
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_StopGetAlarmInfo() {
    static const Texts t{"Stop get alarm no connect camera.",
                         "停止获取报警信息失败，原因：未连接设备.",
                         "Stop get alarm fail, no play.",
                         "停止获取报警信息失败，原因：未播放.",
                         "Stop get alarm",
                         "停止获取报警信息",
                         "Stop get alarm success!",
                         "\xCD\xA3\xD6\xB9\xBB\xF1\xC8\xA1\xB1\xA8\xBE\xAF\xD0\xC5\xCF\xA2\xB3\xC9\xB9\xA6!" /* 停止获取报警信息成功! */};
    {
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        m_iAlarmFlag = 0;
    }
    unsigned char buf[8];
    const int len = WriteFixed(_TBX_S_PVM_OB_CAMERA_ID{0}, buf);
    if (PatternOrder(ORDER_STOP_GET_ALARM, buf, len, true, t, nullptr, nullptr) != 0) {
        return 0;
    }
    ShowInfo(t.sOkEn, t.sOkCn);
    return 1;
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_ModifyDevPwd(const char* in_sUserName, const char* in_sOldPwd,
                                                             const char* in_sNewPwd) {
    static const Texts t{
        "Modify device password no connect camera.",
        "修改设备密码失败，原因：未连接设备.",
        "",
        "",
        "Modify device password",
        "修改设备密码",
        "Modify device password success!",
        "\xD0\xDE\xB8\xC4\xC9\xE8\xB1\xB8\xC3\xDC\xC2\xEB\xB3\xC9\xB9\xA6!" /* 修改设备密码成功! */};
    // A cut name or password would lock the user out: refused whole.
    if ((in_sUserName != nullptr && strlen(in_sUserName) > kMaxUserText) ||
        (in_sOldPwd != nullptr && strlen(in_sOldPwd) > kMaxUserText) ||
        (in_sNewPwd != nullptr && strlen(in_sNewPwd) > kMaxUserText)) {
        SetLastError(TBX_D_CAMERA_ERR_PARAM, "Modify device password fail, cause: param error.",
                     "修改设备密码失败，原因：传入参数错误.");
        return TBX_D_CAMERA_ERR_PARAM;
    }
    _TBX_S_PVM_OB_MODIFY_DEV_PWD body{};
    CopyField(in_sUserName, body.sUserName, sizeof body.sUserName);
    CopyField(in_sOldPwd, body.sOldPwd, sizeof body.sOldPwd);
    CopyField(in_sNewPwd, body.sNewPwd, sizeof body.sNewPwd);
    unsigned char buf[112];
    const int len = WriteFixed(body, buf);
    memset(&body, 0, sizeof body);
    const int code = PatternOrder(ORDER_MODIFY_DEV_PWD, buf, len, false, t, nullptr, nullptr);
    memset(buf, 0, sizeof buf);
    if (code == 0) {
        ShowInfo(t.sOkEn, t.sOkCn);
    }
    return code;
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_SetConfig(int in_iCfgType, const unsigned char* in_pData,
                                                          int in_iDataLen) {
    static const Texts t{"Set config no connect camera.",
                         "设置配置失败，原因：未连接设备.",
                         "",
                         "",
                         "Set config",
                         "设置配置",
                         "Set config success!",
                         "\xC9\xE8\xD6\xC3\xC5\xE4\xD6\xC3\xB3\xC9\xB9\xA6!" /* 设置配置成功! */};
    int len = 0;
    const int dataLen = in_pData != nullptr && in_iDataLen > 0 ? in_iDataLen : 0;
    std::unique_ptr<unsigned char[]> body =
        MakeBody(_TBX_S_PVM_OB_SET_CONFIG{0, in_iCfgType, in_pData, dataLen}, &len);
    if (body == nullptr) {
        SetLastErrorText(TBX_D_CAMERA_ERR_NOT_CONNECTED, "Set config malloc fail.");
        return TBX_D_CAMERA_ERR_OTHER;
    }
    return PlainOrder(ORDER_SET_CONFIG, body.get(), len, false, t);
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_QueryChannelStreamNo(int* out_piChannel,
                                                                     int* out_piStreamNo) {
    static const Texts t{"Query channel stream no no connect camera.",
                         "查询当前通道号和码流号失败，原因：未连接设备.",
                         "",
                         "",
                         "Query channel stream no",
                         "查询当前通道号和码流号",
                         "Query channel stream no success!",
                         "\xB2\xE9\xD1\xAF\xB5\xB1\xC7\xB0\xCD\xA8\xB5\xC0\xBA\xC5\xBA\xCD\xC2\xEB\xC1\xF7"
                         "\xBA\xC5\xB3\xC9\xB9\xA6!" /* 查询当前通道号和码流号成功! */};
    unsigned char buf[8];
    const int len = WriteFixed(_TBX_S_PVM_OB_QUERY_CUR_CHSTREAMNO{0, 0, 0}, buf);
    unsigned char* reply = nullptr;
    int32_t replyLen = 0;
    const int code = PatternOrder(ORDER_QUERY_CUR_CHSTREAMNO, buf, len, false, t, &reply, &replyLen);
    if (code != 0) {
        return code;
    }
    _TBX_S_PVM_OB_QUERY_CUR_CHSTREAMNO answer{};
    if (reply == nullptr || replyLen != 8 || TBX_F_PVM_OB_Read(reply, replyLen, &answer) != 1) {
        ReleaseReply(reply);
        SetLastErrorText(TBX_D_CAMERA_ERR_CALL, "应答消息错误.");
        return TBX_D_CAMERA_ERR_CALL;
    }
    ReleaseReply(reply);
    if (out_piChannel != nullptr) {
        *out_piChannel = answer.usChannel;
    }
    if (out_piStreamNo != nullptr) {
        *out_piStreamNo = answer.usStreamNo;
    }
    ShowInfo(t.sOkEn, t.sOkCn);
    return 0;
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_Dev_PublicIpAddr(unsigned char** out_ppData,
                                                                 int* out_piDataLen) {
    static const Texts t{"q dev ip info no connect camera.",
                         "查询设备连接的公网ip信息失败，原因：未连接设备.",
                         "",
                         "",
                         "q dev ip info",
                         "查询设备公网ip信息",
                         "q dev ip info success!",
                         "\xB2\xE9\xD1\xAF\xC9\xE8\xB1\xB8\xB9\xAB\xCD\xF8ip\xD0\xC5\xCF\xA2\xB3\xC9\xB9\xA6!" /* 查询设备公网ip信息成功! */};
    unsigned char buf[136] = {};
    unsigned char* reply = nullptr;
    int32_t replyLen = 0;
    const int code = PatternOrder(ORDER_Dev_PublicIpAddr, buf, sizeof buf, false, t, &reply, &replyLen);
    if (code != 0) {
        return code;
    }
    // A reply the caller cannot get is a failure, not a success without data.
    const bool copied =
        reply != nullptr && replyLen > 0 && CopyOut(reply, replyLen, out_ppData, out_piDataLen);
    ReleaseReply(reply);
    if (!copied) {
        SetLastError(TBX_D_CAMERA_ERR_OTHER, "q dev ip info data copy fail.",
                     "查询设备公网ip信息失败，原因：复制数据失败.");
        return TBX_D_CAMERA_ERR_OTHER;
    }
    ShowInfo(t.sOkEn, t.sOkCn);
    return 0;
}

// ---------------------------------------------------------------------------------------
// The generic forms

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_ComOpen(int in_iParam1, int in_iParam2, int in_iParam3,
                                                        int in_iParam4, int in_iParam5, int in_iParam6) {
    static const Texts t{nullptr,
                         nullptr,
                         nullptr,
                         nullptr,
                         "Open com",
                         "打开串口",
                         "Open com success!",
                         "\xB4\xF2\xBF\xAA\xB4\xAE\xBF\xDA\xB3\xC9\xB9\xA6!" /* 打开串口成功! */};
    unsigned char buf[32];
    const int len = WriteFixed(
        _TBX_S_PVM_OB_COM_OPEN{0, {in_iParam1, in_iParam2, in_iParam3, in_iParam4, in_iParam5, in_iParam6}},
        buf);
    return GenericOrder(ORDER_COM_OPEN, buf, len, t, false);
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_ComClose(int in_iParam1, int in_iParam2) {
    static const Texts t{nullptr,
                         nullptr,
                         nullptr,
                         nullptr,
                         "Close com",
                         "关闭串口",
                         "Close com success!",
                         "\xB9\xD8\xB1\xD5\xB4\xAE\xBF\xDA\xB3\xC9\xB9\xA6!" /* 关闭串口成功! */};
    unsigned char buf[16];
    const int len = WriteFixed(_TBX_S_PVM_OB_COM_CLOSE{0, {in_iParam1, in_iParam2}}, buf);
    return GenericOrder(ORDER_COM_CLOSE, buf, len, t, false);
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_ComSendData(int in_iParam1, int in_iParam2,
                                                            const unsigned char* in_pData, int in_iDataLen) {
    static const Texts t{
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        "Send com data",
        "发送串口数据",
        "Send com data success!",
        "\xB7\xA2\xCB\xCD\xB4\xAE\xBF\xDA\xCA\xFD\xBE\xDD\xB3\xC9\xB9\xA6!" /* 发送串口数据成功! */};
    if (in_pData == nullptr || in_iDataLen <= 0) {
        SetLastError(TBX_D_CAMERA_ERR_PARAM, "Send com data fail, cause: param error.",
                     "发送串口数据失败，原因：传入参数错误.");
        return TBX_D_CAMERA_ERR_PARAM;
    }
    int len = 0;
    std::unique_ptr<unsigned char[]> body =
        MakeBody(_TBX_S_PVM_OB_COM_SEND_DATA{0, in_iParam1, in_iParam2, in_pData, in_iDataLen}, &len);
    if (body == nullptr) {
        SetLastError(TBX_D_CAMERA_ERR_MEMORY, "Send com data: malloc fail.", "发送串口数据：分配内存失败.");
        return TBX_D_CAMERA_ERR_MEMORY;
    }
    return GenericOrder(ORDER_COM_SEND_DATA, body.get(), len, t, false);
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_AddUser(const char* in_sUserName, const char* in_sUserPwd,
                                                        uint32_t in_dwRightWord, int in_iRightNum,
                                                        const uint32_t* in_pdwRights) {
    static const Texts t{nullptr,
                         nullptr,
                         nullptr,
                         nullptr,
                         "Add user",
                         "增加用户",
                         "Add user success!",
                         "\xD4\xF6\xBC\xD3\xD3\xC3\xBB\xA7\xB3\xC9\xB9\xA6!" /* 增加用户成功! */};
    // A cut name or password would make a user nobody can log in as: refused whole.
    if (in_sUserName == nullptr || in_sUserName[0] == '\0' || strlen(in_sUserName) > kMaxUserText ||
        in_sUserPwd == nullptr || strlen(in_sUserPwd) > kMaxUserText || in_iRightNum < 0 ||
        in_iRightNum > TBX_D_PVM_OB_USER_RIGHT_NUM || (in_iRightNum > 0 && in_pdwRights == nullptr)) {
        SetLastError(TBX_D_CAMERA_ERR_PARAM, "Add user fail, cause: param error.",
                     "增加用户失败，原因：传入参数错误.");
        return TBX_D_CAMERA_ERR_PARAM;
    }
    _TBX_S_PVM_OB_UNS_ADD_USER body{};
    CopyField(in_sUserName, body.sUserName, sizeof body.sUserName);
    CopyField(in_sUserPwd, body.sUserPwd, sizeof body.sUserPwd);
    body.dwRightWord = in_dwRightWord;
    body.iRightNum = in_iRightNum;
    if (in_iRightNum > 0) {
        memcpy(body.dwRight, in_pdwRights, sizeof(uint32_t) * static_cast<size_t>(in_iRightNum));
    }
    unsigned char buf[340];
    const int len = WriteFixed(body, buf);
    memset(&body, 0, sizeof body);
    const int code = GenericOrder(ORDER_UNS_ADD_USER, buf, len, t, false);
    memset(buf, 0, sizeof buf);
    return code;
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_DeleteUser(const char* in_sUserName) {
    static const Texts t{nullptr,
                         nullptr,
                         nullptr,
                         nullptr,
                         "Delete user",
                         "删除用户",
                         "Delete user success!",
                         "\xC9\xBE\xB3\xFD\xD3\xC3\xBB\xA7\xB3\xC9\xB9\xA6!" /* 删除用户成功! */};
    if (in_sUserName == nullptr || in_sUserName[0] == '\0' || strlen(in_sUserName) > kMaxUserText) {
        SetLastError(TBX_D_CAMERA_ERR_PARAM, "Delete user fail, cause: param error.",
                     "删除用户失败，原因：传入参数错误.");
        return TBX_D_CAMERA_ERR_PARAM;
    }
    _TBX_S_PVM_OB_UNS_DEL_USER body{};
    CopyField(in_sUserName, body.sUserName, sizeof body.sUserName);
    unsigned char buf[40];
    const int len = WriteFixed(body, buf);
    return GenericOrder(ORDER_UNS_DEL_USER, buf, len, t, false);
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_GetUserPop(const char* in_sUserName,
                                                           uint32_t* out_pdwRightWord, int* out_piRightNum,
                                                           uint32_t* out_pdwRights) {
    static const Texts t{
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        "Get user pop",
        "获取用户权限",
        "Get user pop success!",
        "\xBB\xF1\xC8\xA1\xD3\xC3\xBB\xA7\xC8\xA8\xCF\xDE\xB3\xC9\xB9\xA6!" /* 获取用户权限成功! */};
    if (in_sUserName == nullptr || in_sUserName[0] == '\0' || strlen(in_sUserName) > kMaxUserText ||
        out_pdwRightWord == nullptr || out_piRightNum == nullptr || out_pdwRights == nullptr) {
        SetLastError(TBX_D_CAMERA_ERR_PARAM, "Get user pop fail, cause: param error.",
                     "获取用户权限列表失败，原因：传入参数错误.");
        return TBX_D_CAMERA_ERR_PARAM;
    }
    _TBX_S_PVM_OB_UNS_GET_USER_POP body{};
    CopyField(in_sUserName, body.sUserName, sizeof body.sUserName);
    unsigned char buf[300];
    const int len = WriteFixed(body, buf);
    _TBX_S_PVM_OB_UNS_GET_USER_POP answer{};
    const int code = ReplyOrder(ORDER_UNS_GET_USER_POP, buf, len, t, &answer);
    if (code != 0) {
        return code;
    }
    int num = answer.iRightNum;
    num = num < 0 ? 0 : (num > TBX_D_PVM_OB_USER_RIGHT_NUM ? TBX_D_PVM_OB_USER_RIGHT_NUM : num);
    *out_pdwRightWord = answer.dwRightWord;
    *out_piRightNum = num;
    memcpy(out_pdwRights, answer.dwRight, sizeof(uint32_t) * static_cast<size_t>(num));
    return 0;
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_SetUserPop(const char* in_sUserName, uint32_t in_dwRightWord,
                                                           int in_iRightNum, const uint32_t* in_pdwRights) {
    static const Texts t{
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        "Set user pop",
        "设置用户权限",
        "Set user pop success!",
        "\xC9\xE8\xD6\xC3\xD3\xC3\xBB\xA7\xC8\xA8\xCF\xDE\xB3\xC9\xB9\xA6!" /* 设置用户权限成功! */};
    if (in_sUserName == nullptr || in_sUserName[0] == '\0' || strlen(in_sUserName) > kMaxUserText ||
        in_iRightNum < 0 || in_iRightNum > TBX_D_PVM_OB_USER_RIGHT_NUM ||
        (in_iRightNum > 0 && in_pdwRights == nullptr)) {
        SetLastError(TBX_D_CAMERA_ERR_PARAM, "Set user pop fail, cause: param error.",
                     "设置用户权限列表失败，原因：传入参数错误.");
        return TBX_D_CAMERA_ERR_PARAM;
    }
    _TBX_S_PVM_OB_UNS_SET_USER_POP body{};
    CopyField(in_sUserName, body.sUserName, sizeof body.sUserName);
    body.dwRightWord = in_dwRightWord;
    body.iRightNum = in_iRightNum;
    if (in_iRightNum > 0) {
        memcpy(body.dwRight, in_pdwRights, sizeof(uint32_t) * static_cast<size_t>(in_iRightNum));
    }
    unsigned char buf[300];
    const int len = WriteFixed(body, buf);
    return GenericOrder(ORDER_UNS_SET_USER_POP, buf, len, t, false);
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_ImportConfig(const unsigned char* in_pData, int in_iDataLen) {
    static const Texts t{nullptr,
                         nullptr,
                         nullptr,
                         nullptr,
                         "Import config",
                         "导入配置",
                         "Import config success!",
                         "\xB5\xBC\xC8\xEB\xC5\xE4\xD6\xC3\xB3\xC9\xB9\xA6!" /* 导入配置成功! */};
    if (in_pData == nullptr || in_iDataLen <= 0) {
        SetLastError(TBX_D_CAMERA_ERR_PARAM, "Import config fail, cause: param error.",
                     "导入配置失败，原因：传入参数错误.");
        return TBX_D_CAMERA_ERR_PARAM;
    }
    int len = 0;
    std::unique_ptr<unsigned char[]> body =
        MakeBody(_TBX_S_PVM_OB_IEC_IMP_CONFIG{0, 0, in_pData, in_iDataLen}, &len);
    if (body == nullptr) {
        SetLastError(TBX_D_CAMERA_ERR_MEMORY, "Import config: malloc fail.", "导入配置：分配内存失败.");
        return TBX_D_CAMERA_ERR_MEMORY;
    }
    return GenericOrder(ORDER_IEC_IMP_CONFIG, body.get(), len, t, false);
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_DevReboot() {
    static const Texts t{
        nullptr,           nullptr,
        nullptr,           nullptr,
        "Reboot",          "重启设备",
        "Reboot success!", "\xD6\xD8\xC6\xF4\xC9\xE8\xB1\xB8\xB3\xC9\xB9\xA6!" /* 重启设备成功! */};
    unsigned char buf[8];
    const int len = WriteFixed(_TBX_S_PVM_OB_CAMERA_ID{0}, buf);
    return GenericOrder(ORDER_RMY_REBOOT, buf, len, t, false);
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_DevClose() {
    static const Texts t{nullptr,
                         nullptr,
                         nullptr,
                         nullptr,
                         "CloseDev",
                         "关闭设备",
                         "CloseDev success!",
                         "\xB9\xD8\xB1\xD5\xC9\xE8\xB1\xB8\xB3\xC9\xB9\xA6!" /* 关闭设备成功! */};
    unsigned char buf[8];
    const int len = WriteFixed(_TBX_S_PVM_OB_CAMERA_ID{0}, buf);
    return GenericOrder(ORDER_RMY_STOP, buf, len, t, false);
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_QueryDevVerInfo(uint16_t* out_pusVersion,
                                                                uint32_t* out_pdwInfo) {
    static const Texts t{nullptr,
                         nullptr,
                         nullptr,
                         nullptr,
                         "Query dev ver info",
                         "查询设备版本信息",
                         "Query dev ver info success!",
                         "\xB2\xE9\xD1\xAF\xC9\xE8\xB1\xB8\xB0\xE6\xB1\xBE\xD0\xC5\xCF\xA2\xB3\xC9\xB9\xA6!" /* 查询设备版本信息成功! */};
    unsigned char buf[28];
    const int len = WriteFixed(_TBX_S_PVM_OB_DUP_QUERY_DEV_VER_INFO{}, buf);
    _TBX_S_PVM_OB_DUP_QUERY_DEV_VER_INFO answer{};
    const int code = ReplyOrder(ORDER_DUP_QUERY_DEV_VER_INFO, buf, len, t, &answer);
    if (code != 0) {
        return code;
    }
    if (out_pusVersion != nullptr) {
        memcpy(out_pusVersion, answer.usVersion, sizeof answer.usVersion);
    }
    if (out_pdwInfo != nullptr) {
        memcpy(out_pdwInfo, answer.dwInfo, sizeof answer.dwInfo);
    }
    return 0;
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_RequestUpgrade(uint16_t in_usParam1, uint16_t in_usParam2,
                                                               int in_iParam3, uint32_t* out_pdwUpgradeId) {
    static const Texts t{nullptr,
                         nullptr,
                         nullptr,
                         nullptr,
                         "Request upgrade",
                         "请求升级",
                         "Request upgrade success!",
                         "\xC7\xEB\xC7\xF3\xC9\xFD\xBC\xB6\xB3\xC9\xB9\xA6!" /* 请求升级成功! */};
    unsigned char buf[16];
    const int len =
        WriteFixed(_TBX_S_PVM_OB_DUP_REQU_UPGRADE{0, in_usParam1, in_usParam2, in_iParam3, 0}, buf);
    _TBX_S_PVM_OB_DUP_REQU_UPGRADE answer{};
    const int code = ReplyOrder(ORDER_DUP_REQU_UPGRADE, buf, len, t, &answer);
    if (code != 0) {
        return code;
    }
    if (out_pdwUpgradeId != nullptr) {
        *out_pdwUpgradeId = answer.dwUpgradeId;
    }
    return 0;
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_QueryUpgradeProgress(uint32_t in_dwUpgradeId,
                                                                     int* out_piProgress) {
    static const Texts t{
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        "Query upgrade progess",
        "查询升级进度",
        "Query upgrade progess success!",
        "\xB2\xE9\xD1\xAF\xC9\xFD\xBC\xB6\xBD\xF8\xB6\xC8\xB3\xC9\xB9\xA6!" /* 查询升级进度成功! */};
    unsigned char buf[12];
    const int len = WriteFixed(_TBX_S_PVM_OB_DUP_QUERY_PROGRESS{0, in_dwUpgradeId, 0}, buf);
    _TBX_S_PVM_OB_DUP_QUERY_PROGRESS answer{};
    const int code = ReplyOrder(ORDER_DUP_QUERY_PROGRESS, buf, len, t, &answer);
    if (code != 0) {
        return code;
    }
    if (out_piProgress != nullptr) {
        *out_piProgress = answer.iProgress;
    }
    return 0;
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_SendUpgradeFileData(uint32_t in_dwUpgradeId,
                                                                    const unsigned char* in_pData,
                                                                    int in_iDataLen) {
    static const Texts t{nullptr,
                         nullptr,
                         nullptr,
                         nullptr,
                         "Send upgrade file data",
                         "发送升级文件数据",
                         "Send upgrade file data success!",
                         "\xB7\xA2\xCB\xCD\xC9\xFD\xBC\xB6\xCE\xC4\xBC\xFE\xCA\xFD\xBE\xDD\xB3\xC9\xB9\xA6!" /* 发送升级文件数据成功! */};
    if (in_pData == nullptr || in_iDataLen <= 0) {
        SetLastError(TBX_D_CAMERA_ERR_PARAM, "Send upgrade file data fail, cause: param error.",
                     "发送升级文件数据失败，原因：传入参数错误.");
        return TBX_D_CAMERA_ERR_PARAM;
    }
    int len = 0;
    std::unique_ptr<unsigned char[]> body =
        MakeBody(_TBX_S_PVM_OB_DUP_UPGRADE_DATA{0, in_dwUpgradeId, in_pData, in_iDataLen}, &len);
    if (body == nullptr) {
        SetLastError(TBX_D_CAMERA_ERR_MEMORY, "Send upgrade file data: malloc fail.",
                     "发送升级文件数据：分配内存失败.");
        return TBX_D_CAMERA_ERR_MEMORY;
    }
    return GenericOrder(ORDER_DUP_UPGRADE_DATA, body.get(), len, t, false);
}

// ---------------------------------------------------------------------------------------
// Record search and file queries

void* TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_SearchRecFileFromDev(_TBX_S_TD_DATE_TIME* in_pStartTime,
                                                                       _TBX_S_TD_DATE_TIME* in_pEndTime,
                                                                       uint32_t in_dwFileTypeMask) {
    uint32_t connId = 0;
    if (Ready(false, &connId) != 0) {
        SetLastError(TBX_D_CAMERA_ERR_NOT_CONNECTED, "Query file no connect camera.",
                     "查询文件失败，原因：未连接设备.");
        return nullptr;
    }
    if (in_pStartTime == nullptr || in_pEndTime == nullptr) {
        SetLastError(TBX_D_CAMERA_ERR_PARAM, "Query file param error.", "查询文件失败，原因：参数错误.");
        return nullptr;
    }
    void* list = TBX_F_TOOLS_LIST_CreateList();
    if (list == nullptr) {
        SetLastError(TBX_D_CAMERA_ERR_CREATE, "Query file create list fail.",
                     "查询文件失败，原因：创建列表失败.");
        return nullptr;
    }
    const bool paging = m_dwNxtpVendorId == kPagingVendorA || m_dwNxtpVendorId == kPagingVendorB;
    _TBX_S_PVM_OB_QUERY_RECFILE request{connId, *in_pStartTime, *in_pEndTime, in_dwFileTypeMask, 0};
    // Entries already handed out (name and start): a page that overlaps the last one adds
    // nothing twice.
    std::set<std::string> seen;
    for (int page = 0; page < TBX_D_VPI_NXTP_SEARCH_PAGE_MAX; ++page) {
        unsigned char buf[40];
        const int len = WriteFixed(request, buf);
        uint32_t result = 0;
        unsigned char* reply = nullptr;
        int32_t replyLen = 0;
        const int ret = CallOrder(ORDER_QUERY_RECFILE, buf, len, m_iOrderTimeout, &result, &reply, &replyLen);
        if (OrderResult(ret, result, "Query file", "查询文件") != 0) {
            ReleaseReply(reply);
            if (page == 0) {
                TBX_F_TOOLS_LIST_ReleaseList(list);
                return nullptr;
            }
            return list;
        }
        if (reply == nullptr || replyLen < TBX_D_PVM_OB_QUERY_RECFILE_ENTRY_OFFSET) {
            ReleaseReply(reply);
            SetLastError(TBX_D_CAMERA_ERR_OTHER, "Query file resp data error.",
                         "查询文件失败，原因：应答数据错误.");
            if (page == 0) {
                TBX_F_TOOLS_LIST_ReleaseList(list);
                return nullptr;
            }
            return list;
        }
        // The count the reply claims, bounded by the entries it carries.
        const int claimed = TBX_F_PVM_MSG_GetS32(reply + 32);
        const int carried =
            (replyLen - TBX_D_PVM_OB_QUERY_RECFILE_ENTRY_OFFSET) / TBX_D_PVM_REC_FILE_INFO_SIZE;
        const int count = claimed < 0 ? 0 : (claimed > carried ? carried : claimed);
        _TBX_S_PVM_REC_FILE_INFO info{};
        bool failed = false;
        for (int i = 0; i < count; ++i) {
            if (TBX_F_PVM_OB_GetRecFileInfo(reply, replyLen, i, &info) != 1) {
                break;
            }
            _TBX_S_MPI_MON_REC_FILE file{};
            TBX_F_PVM_OB_RecFileInfoToMonRecFile(&info, &file);
            unsigned char timeKey[TBX_D_PVM_DATE_TIME_SIZE];
            TBX_F_PVM_OB_WriteDateTime(&file.tStartTime, timeKey, sizeof timeKey);
            std::string key(file.sFileName);
            key.push_back('\0');
            key.append(reinterpret_cast<const char*>(timeKey), sizeof timeKey);
            if (!seen.insert(key).second) {
                continue;
            }
            if (TBX_F_TOOLS_LIST_AddData(list, &file, sizeof file) == 0) {
                SetLastError(TBX_D_CAMERA_ERR_FILL_LIST, "Query file add data to list fail.",
                             "查询文件失败，原因：添加数据到列表失败.");
                failed = true;
                break;
            }
        }
        ReleaseReply(reply);
        if (failed) {
            return list;
        }
        if (!paging || count != TBX_D_VPI_NXTP_SEARCH_PAGE_SIZE) {
            break;
        }
        // The next page starts where the last entry of this one ended; a page that does not
        // move the start on would be asked again for ever.
        if (CompareTime(info.tEndTime, request.tStartTime) <= 0) {
            break;
        }
        request.tStartTime = info.tEndTime;
    }
    ShowInfo("Query file success!", "\xB2\xE9\xD1\xAF\xCE\xC4\xBC\xFE\xB3\xC9\xB9\xA6!" /* 查询文件成功! */);
    return list;
}

void TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_SearchColl_Release(void* in_hList) {
    TBX_F_TOOLS_LIST_ReleaseList(in_hList);
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_SearchColl_MoveFirst(void* in_hList) {
    return TBX_F_TOOLS_LIST_MoveFirst(in_hList);
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_SearchColl_GetNextRecFile(
    void* in_hList, _TBX_S_MPI_MON_REC_FILE* out_pFile) {
    return TBX_F_VPI_NextListEntry(in_hList, out_pFile);
}

void* TBX_C_VPI_NXTP_Camera::QueryFiles(int32_t in_iOrderCode, int in_iParam1, int in_iParam2, int in_iParam3,
                                        int in_iParam4, const unsigned char* in_pData, int in_iDataLen,
                                        _TBX_S_TD_DATE_TIME* in_pStartTime,
                                        _TBX_S_TD_DATE_TIME* in_pEndTime) {
    const bool range = in_iOrderCode == ORDER_NSP_QUERY_FILE_RANGE;
    uint32_t connId = 0;
    if (Ready(false, &connId) != 0) {
        SetLastError(TBX_D_CAMERA_ERR_NOT_CONNECTED, "Query file no connect camera.",
                     "查询文件失败，原因：未连接设备.");
        return nullptr;
    }
    _TBX_S_PVM_OB_NSP_QUERY_FILE request{};
    request.dwCameraConnId = connId;
    request.iQueryParam[0] = in_iParam1;
    request.iQueryParam[1] = in_iParam2;
    request.iQueryParam[2] = in_iParam3;
    request.iQueryParam[3] = in_iParam4;
    int dataLen = in_pData != nullptr && in_iDataLen > 0 ? in_iDataLen : 0;
    dataLen = dataLen > kMaxQueryData ? kMaxQueryData : dataLen;
    if (dataLen > 0) {
        memcpy(request.byCallerData, in_pData, static_cast<size_t>(dataLen));
    }
    request.iCallerDataLen = dataLen;
    if (in_pStartTime != nullptr) {
        request.tStartTime = *in_pStartTime;
    }
    if (in_pEndTime != nullptr) {
        request.tEndTime = *in_pEndTime;
    }
    unsigned char buf[72];
    const int len = WriteFixed(request, buf);
    uint32_t result = 0;
    unsigned char* reply = nullptr;
    int32_t replyLen = 0;
    const int ret = CallOrder(in_iOrderCode, buf, len, m_iOrderTimeout, &result, &reply, &replyLen);
    if (OrderResult(ret, result, range ? "Query file range" : "Query file",
                    range ? "查询文件范围" : "查询文件") != 0) {
        ReleaseReply(reply);
        return nullptr;
    }
    void* list = TBX_F_TOOLS_LIST_CreateList();
    if (list == nullptr) {
        ReleaseReply(reply);
        if (range) {
            SetLastError(TBX_D_CAMERA_ERR_CREATE, "Query file range create list fail.",
                         "查询文件范围失败，原因：创建列表失败.");
        } else {
            SetLastError(TBX_D_CAMERA_ERR_CREATE, "Query file create list fail.",
                         "查询文件失败，原因：创建列表失败.");
        }
        return nullptr;
    }
    // Entries the reply claims and carries whole.
    _TBX_S_MON_FILE_HEAD_INFO info{};
    for (int i = 0; reply != nullptr && TBX_F_PVM_OB_GetFileHeadInfo(reply, replyLen, i, &info) == 1; ++i) {
        if (TBX_F_TOOLS_LIST_AddData(list, &info, sizeof info) == 0) {
            ReleaseReply(reply);
            TBX_F_TOOLS_LIST_ReleaseList(list);
            if (range) {
                SetLastError(TBX_D_CAMERA_ERR_FILL_LIST, "Query file range add data to list fail.",
                             "查询文件范围失败，原因：添加数据到列表失败.");
            } else {
                SetLastError(TBX_D_CAMERA_ERR_FILL_LIST, "Query file add data to list fail.",
                             "查询文件失败，原因：添加数据到列表失败.");
            }
            return nullptr;
        }
    }
    ReleaseReply(reply);
    if (range) {
        ShowInfo("Query file range success!",
                 "\xB2\xE9\xD1\xAF\xCE\xC4\xBC\xFE\xB7\xB6\xCE\xA7\xB3\xC9\xB9\xA6!" /* 查询文件范围成功! */);
    } else {
        ShowInfo("Query file success!",
                 "\xB2\xE9\xD1\xAF\xCE\xC4\xBC\xFE\xB3\xC9\xB9\xA6!" /* 查询文件成功! */);
    }
    return list;
}

void* TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_QueryFile(int in_iParam1, int in_iParam2, int in_iParam3,
                                                            int in_iParam4, const unsigned char* in_pData,
                                                            int in_iDataLen,
                                                            _TBX_S_TD_DATE_TIME* in_pStartTime,
                                                            _TBX_S_TD_DATE_TIME* in_pEndTime) {
    return QueryFiles(ORDER_NSP_QUERY_FILE, in_iParam1, in_iParam2, in_iParam3, in_iParam4, in_pData,
                      in_iDataLen, in_pStartTime, in_pEndTime);
}

void* TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_QueryFileTimeRange(
    int in_iParam1, int in_iParam2, int in_iParam3, int in_iParam4, const unsigned char* in_pData,
    int in_iDataLen, _TBX_S_TD_DATE_TIME* in_pStartTime, _TBX_S_TD_DATE_TIME* in_pEndTime) {
    return QueryFiles(ORDER_NSP_QUERY_FILE_RANGE, in_iParam1, in_iParam2, in_iParam3, in_iParam4, in_pData,
                      in_iDataLen, in_pStartTime, in_pEndTime);
}

void TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_FileList_Release(void* in_hList) {
    TBX_F_TOOLS_LIST_ReleaseList(in_hList);
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_FileList_MoveFirst(void* in_hList) {
    return TBX_F_TOOLS_LIST_MoveFirst(in_hList);
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_FileList_GetNextFile(void* in_hList,
                                                                     _TBX_S_MON_FILE_HEAD_INFO* out_pFile) {
    return TBX_F_VPI_NextListEntry(in_hList, out_pFile);
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_FileList_GetNextFileRange(
    void* in_hList, _TBX_S_MON_FILE_RANGE_INFO* out_pRange) {
    if (in_hList == nullptr || out_pRange == nullptr) {
        return 0;
    }
    const auto* entry =
        static_cast<const _TBX_S_MON_FILE_HEAD_INFO*>(TBX_F_TOOLS_LIST_QueryNextNode(in_hList));
    if (entry == nullptr) {
        return 0;
    }
    // The range part of the entry: its bytes 140-175.
    out_pRange->iRecordKind = entry->iRecordKind;
    out_pRange->iFileType = entry->iFileType;
    out_pRange->tStartTime = entry->tStartTime;
    out_pRange->tEndTime = entry->tEndTime;
    out_pRange->dwValue = entry->dwWord172[0];
    return 1;
}

// ---------------------------------------------------------------------------------------
// Playback

int TBX_C_VPI_NXTP_Camera::StartPlayback(int32_t in_iOrderCode, const unsigned char* in_pBody,
                                         int in_iBodyLen, const Texts& in_tTexts) {
    uint32_t connId = 0;
    const int refusal = Admit(PlayNeed::kStopped, TBX_D_CAMERA_ERR_PLAYING, in_tTexts, &connId);
    if (refusal != 0) {
        return refusal;
    }
    unsigned char buf[168];
    memcpy(buf, in_pBody, static_cast<size_t>(in_iBodyLen));
    TBX_F_PVM_MSG_SetU32(buf, connId);
    uint32_t result = 0;
    const int ret = CallOrder(in_iOrderCode, buf, in_iBodyLen, m_iOrderTimeout, &result, nullptr, nullptr);
    const int code = OrderResult(ret, result, in_tTexts.sNameEn, in_tTexts.sNameCn);
    if (code != 0) {
        return code;
    }
    {
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        m_iPlayType = TBX_D_CAMERA_PLAY_TYPE_RECORD;
        m_iPlayState = TBX_D_CAMERA_PLAY_STATE_PLAYING;
        m_llLastMediaMs = NowMs();
        m_iFirstFrameFlag = 0;
    }
    ShowInfo(in_tTexts.sOkEn, in_tTexts.sOkCn);
    return 0;
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_StartPlayFile(_TBX_S_MPI_MON_REC_FILE* in_pFile,
                                                              int in_iTimeSectFlag,
                                                              _TBX_S_TD_DATE_TIME* in_pStartTime,
                                                              _TBX_S_TD_DATE_TIME* in_pEndTime,
                                                              int in_iMediaKind) {
    // Unused for the no-play text: "playing" is the second refusal of StartPlayback.
    static const Texts t{"Video file playback no connect camera.",
                         "开始录像文件回放失败，原因：未连接设备.",
                         "Video file playback fail, playing.",
                         "开始录像文件回放失败，原因：正在播放.",
                         "Video file playback",
                         "录像文件回放",
                         "Video file playback success!",
                         "\xBF\xAA\xCA\xBC\xC2\xBC\xCF\xF1\xCE\xC4\xBC\xFE\xBB\xD8\xB7\xC5\xB3\xC9\xB9\xA6!" /* 开始录像文件回放成功! */};
    if (in_iMediaKind < TBX_D_CAMERA_MEDIA_KIND_ALL || in_iMediaKind > TBX_D_CAMERA_MEDIA_KIND_AUDIO) {
        SetLastError(TBX_D_CAMERA_ERR_PARAM,
                     "Start Video file playback failed, reason: incoming parameters error.",
                     "开始录像文件回放失败，原因：传入参数错误.");
        return TBX_D_CAMERA_ERR_PARAM;
    }
    // A cut name would play another file, or none.
    if (in_pFile == nullptr || strnlen(in_pFile->sFileName, sizeof in_pFile->sFileName) > kMaxFileName ||
        (in_iTimeSectFlag != 0 && (in_pStartTime == nullptr || in_pEndTime == nullptr))) {
        SetLastError(TBX_D_CAMERA_ERR_PARAM, "Video file playback fail, param error.",
                     "开始录像文件回放失败，原因：参数错误.");
        return TBX_D_CAMERA_ERR_PARAM;
    }
    _TBX_S_PVM_OB_START_PLAY_RECFILE body{};
    CopyField(in_pFile->sFileName, body.sFileName, sizeof body.sFileName);
    body.dwTimeSectFlag = static_cast<uint32_t>(in_iTimeSectFlag);
    if (in_iTimeSectFlag != 0) {
        body.tStartTime = *in_pStartTime;
        body.tEndTime = *in_pEndTime;
    }
    unsigned char buf[168];
    const int len = WriteFixed(body, buf);
    return StartPlayback(ORDER_START_PLAY_RECFILE, buf, len, t);
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_StartPlayFile(_TBX_S_MPI_MON_REC_FILE* in_pFile,
                                                              int in_iMediaKind) {
    return TBX_F_MPI_MON_Camera_StartPlayFile(in_pFile, 0, nullptr, nullptr, in_iMediaKind);
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_StartPlayFile(
    _TBX_S_MPI_MON_REC_FILE* in_pFile, int in_iMediaKind,
    TBX_PFN_MPI_MON_MEDIA_STREAM_CALLBACK in_pfnCallback, void* in_pUser) {
    const int code = TBX_F_MPI_MON_Camera_StartPlayFile(in_pFile, 0, nullptr, nullptr, in_iMediaKind);
    if (code == 0) {
        TBX_F_MPI_MON_Camera_SetMediaStreamCallback(in_pfnCallback, in_pUser);
    }
    return code;
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_StartPlaybackByTimeSect(_TBX_S_TD_DATE_TIME* in_pStartTime,
                                                                        _TBX_S_TD_DATE_TIME* in_pEndTime,
                                                                        int in_iMediaKind) {
    static const Texts t{"Start time sect playback no connect camera.",
                         "开始按时间段回放录像失败，原因：未连接设备.",
                         "Start time sect playback fail, playing.",
                         "开始按时间段回放录像失败，原因：正在播放.",
                         "Start time sect playback",
                         "按时间段回放录像",
                         "According to the time of the replay successful start!",
                         "\xBF\xAA\xCA\xBC\xB0\xB4\xCA\xB1\xBC\xE4\xB6\xCE\xBB\xD8\xB7\xC5\xC2\xBC\xCF\xF1"
                         "\xB3\xC9\xB9\xA6!" /* 开始按时间段回放录像成功! */};
    if (in_iMediaKind < TBX_D_CAMERA_MEDIA_KIND_ALL || in_iMediaKind > TBX_D_CAMERA_MEDIA_KIND_AUDIO) {
        SetLastError(TBX_D_CAMERA_ERR_PARAM,
                     "Start time sect playback failed, reason: incoming parameters error.",
                     "开始按时间段回放录像失败，原因：传入参数错误.");
        return TBX_D_CAMERA_ERR_PARAM;
    }
    if (in_pStartTime == nullptr || in_pEndTime == nullptr) {
        SetLastError(TBX_D_CAMERA_ERR_PARAM, "Start time sect playback fail, param error.",
                     "开始按时间段回放录像失败，原因：参数错误.");
        return TBX_D_CAMERA_ERR_PARAM;
    }
    unsigned char buf[32];
    const int len = WriteFixed(_TBX_S_PVM_OB_PLAYBACK_BY_TIMESECT{0, *in_pStartTime, *in_pEndTime}, buf);
    return StartPlayback(ORDER_PLAYBACK_BY_TIMESECT, buf, len, t);
}

// ---------------------------------------------------------------------------------------
// Talk, port data, forced I frame

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_StartTalk(int in_iAudioCodecId, int in_iBitsPerSample,
                                                          int in_iSampleRate) {
    static const Texts t{
        "Start talk no connect camera.",
        "开始语音对讲失败，原因：未连接设备.",
        "Start talk failure, reason: No open Preview.",
        "开始语音对讲失败，原因：未打开预览.",
        "Start talk",
        "开始语音对讲",
        "Start talk success!",
        "\xBF\xAA\xCA\xBC\xD3\xEF\xD2\xF4\xB6\xD4\xBD\xB2\xB3\xC9\xB9\xA6!" /* 开始语音对讲成功! */};
    // Talk needs live view or playback running, not paused; that refusal keeps the no-connect code.
    uint32_t connId = 0;
    const int refusal = Admit(PlayNeed::kPlaying, TBX_D_CAMERA_ERR_NOT_CONNECTED, t, &connId);
    if (refusal != 0) {
        return refusal;
    }
    unsigned char buf[24];
    const int len = WriteFixed(
        _TBX_S_PVM_OB_START_TALK{connId, in_iAudioCodecId, in_iSampleRate, in_iBitsPerSample, 0, 1}, buf);
    uint32_t result = 0;
    const int ret =
        CallOrder(ORDER_START_TALK, buf, len, TBX_D_VPI_NXTP_TALK_TIMEOUT, &result, nullptr, nullptr);
    const int code = OrderResult(ret, result, t.sNameEn, t.sNameCn);
    if (code != 0) {
        return code;
    }
    {
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        m_iTalkFlag = 1;
        m_iTalkAudioCodecId = in_iAudioCodecId;
        m_iTalkBitsPerSample = in_iBitsPerSample;
        m_iTalkSampleRate = in_iSampleRate;
    }
    ShowInfo(t.sOkEn, t.sOkCn);
    return 0;
}

void TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_StopTalk() {
    static const Texts t{
        "Stop talk no connect camera.",
        "停止语音对讲失败，原因：未连接设备.",
        "Stop talk failure, reason: No open Preview.",
        "停止语音对讲失败，原因：未打开预览.",
        "Stop talk",
        "停止语音对讲",
        "Stop talk success!",
        "\xCD\xA3\xD6\xB9\xD3\xEF\xD2\xF4\xB6\xD4\xBD\xB2\xB3\xC9\xB9\xA6!" /* 停止语音对讲成功! */};
    uint32_t connId = 0;
    if (Admit(PlayNeed::kPlaying, TBX_D_CAMERA_ERR_NOT_CONNECTED, t, &connId) != 0) {
        return;
    }
    unsigned char buf[8];
    const int len = WriteFixed(_TBX_S_PVM_OB_CAMERA_ID{connId}, buf);
    uint32_t result = 0;
    const int ret =
        CallOrder(ORDER_STOP_TALK, buf, len, TBX_D_VPI_NXTP_TALK_TIMEOUT, &result, nullptr, nullptr);
    if (OrderResult(ret, result, t.sNameEn, t.sNameCn) != 0) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        m_iTalkFlag = 0;
    }
    ShowInfo(t.sOkEn, t.sOkCn);
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_SendVocData(uint32_t in_dwTimestamp, unsigned char* in_pData,
                                                            int in_iDataLen, int /*in_iTimeout*/) {
    const int dataLen = in_pData != nullptr && in_iDataLen > 0 ? in_iDataLen : 0;
    _TBX_S_PVM_OB_MEDIA_DATA media{};
    {
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        media.dwCameraConnId = m_dwCameraConnId;
        media.tFrameHead.iAudioCodecId = m_iTalkAudioCodecId;
        media.tFrameHead.iAudioBitsPerSample = m_iTalkBitsPerSample;
        media.tFrameHead.iAudioSampleRate = m_iTalkSampleRate;
    }
    media.tFrameHead.iMediaType = TBX_D_MON_MEDIA_TYPE_AUDIO;
    media.tFrameHead.dwTimestamp = in_dwTimestamp;
    media.tFrameHead.iAudioChannels = 1;
    media.pData = dataLen > 0 ? in_pData : nullptr;
    media.iDataLen = dataLen;
    int len = 0;
    std::unique_ptr<unsigned char[]> body = MakeBody(media, &len);
    if (body == nullptr) {
        SetLastErrorText(TBX_D_CAMERA_ERR_MEMORY, "TBX_F_MPI_MON_Camera_SendVocData malloc fail.");
        return TBX_D_CAMERA_ERR_MEMORY;
    }
    uint32_t transId = 0;
    if (TBX_F_NXTP_SYN_SendRequData(m_hNxtpSyn, ORDER_MEDIA_DATA, m_dwNxtpVendorId, body.get(), len, &transId,
                                    TBX_D_VPI_NXTP_VOICE_SEND_TIMEOUT) != 1) {
        SetLastErrorText(TBX_D_CAMERA_ERR_MEMORY,
                         "TBX_F_MPI_MON_Camera_SendVocData TBX_F_NXTP_SYN_SendRequData fail.");
        return TBX_D_CAMERA_ERR_MEMORY;
    }
    return 0;
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_SendP2PPortData(unsigned char* in_pData, int in_iDataLen,
                                                                int in_iTimeout) {
    const int dataLen = in_pData != nullptr && in_iDataLen > 0 ? in_iDataLen : 0;
    uint32_t connId = 0;
    {
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        connId = m_dwCameraConnId;
    }
    int len = 0;
    std::unique_ptr<unsigned char[]> body =
        MakeBody(_TBX_S_PVM_OB_RAW_DATA{connId, 0, dataLen > 0 ? in_pData : nullptr, dataLen}, &len);
    if (body == nullptr) {
        SetLastErrorText(TBX_D_CAMERA_ERR_MEMORY, "TBX_F_MPI_MON_Camera_SendP2PPortData malloc fail.");
        return TBX_D_CAMERA_ERR_MEMORY;
    }
    uint32_t transId = 0;
    if (TBX_F_NXTP_SYN_SendRequData(m_hNxtpSyn, ORDER_RAW_DATA, m_dwNxtpVendorId, body.get(), len, &transId,
                                    in_iTimeout) != 1) {
        SetLastErrorText(TBX_D_CAMERA_ERR_MEMORY, "TBX_F_MPI_MON_Camera_SendP2PPortData send fail.");
        return TBX_D_CAMERA_ERR_MEMORY;
    }
    return 0;
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_RequForceIFrame() {
    static const Texts t{"Request send I frame no connect camera.",
                         "请求强制发送I帧失败，原因：未连接设备.",
                         "Request send I frame fail, no play.",
                         "请求强制发送I帧失败，原因：未播放.",
                         "",
                         "",
                         "",
                         ""};
    uint32_t connId = 0;
    const int ready = Admit(PlayNeed::kStarted, TBX_D_CAMERA_ERR_NOT_PLAYING, t, &connId);
    if (ready != 0) {
        return ready;
    }
    unsigned char buf[8];
    const int len = WriteFixed(_TBX_S_PVM_OB_CAMERA_ID{connId}, buf);
    uint32_t transId = 0;
    if (TBX_F_NXTP_SYN_SendRequData(m_hNxtpSyn, ORDER_FORCE_I_FRAME, m_dwNxtpVendorId, buf, len, &transId,
                                    m_iOrderTimeout) != 1) {
        SetLastError(TBX_D_CAMERA_ERR_NOT_PLAYING, "Request send I frame fail, send fail.",
                     "请求强制发送I帧失败，原因：发送请求失败.");
        return TBX_D_CAMERA_ERR_NOT_PLAYING;
    }
    ShowInfo("Request send I frame success!", "\xC7\xEB\xC7\xF3\xC7\xBF\xD6\xC6\xB7\xA2\xCB\xCDI\xD6\xA1\xB3"
                                              "\xC9\xB9\xA6!" /* 请求强制发送I帧成功! */);
    return 0;
}

// ---------------------------------------------------------------------------------------
// Video quality

namespace {
// The small results of the quality-level operations: 1 not connected, 2 not playing, 3 the
// order not answered; a refusal keeps its table code.
int QualityCode(int in_iCode) {
    switch (in_iCode) {
    case TBX_D_CAMERA_ERR_NOT_CONNECTED:
        return 1;
    case TBX_D_CAMERA_ERR_NOT_PLAYING:
        return 2;
    case TBX_D_CAMERA_ERR_CALL:
        return 3;
    default:
        return in_iCode;
    }
}
constexpr int kQualityBadReply = 5;
} // namespace

template <typename T>
int TBX_C_VPI_NXTP_Camera::QualityAnswer(int32_t in_iOrderCode, int in_iBodyLen, const Texts& in_tTexts,
                                         T* out_pAnswer) {
    std::vector<unsigned char> buf(static_cast<size_t>(in_iBodyLen), 0);
    unsigned char* reply = nullptr;
    int32_t replyLen = 0;
    const int code = PatternOrder(in_iOrderCode, buf.data(), in_iBodyLen, true, in_tTexts, &reply, &replyLen);
    if (code != 0) {
        return QualityCode(code);
    }
    const bool ok =
        reply != nullptr && replyLen == in_iBodyLen && TBX_F_PVM_OB_Read(reply, replyLen, out_pAnswer) == 1;
    ReleaseReply(reply);
    if (!ok) {
        SetLastErrorText(TBX_D_CAMERA_ERR_CALL, "应答消息错误.");
        return kQualityBadReply;
    }
    return 0;
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_GetVideoQualityCapList(
    _TBX_S_MPI_MON_VIDEO_CODEC_LEVEL_LIST* out_pList) {
    static const Texts t{"Get video quality cap list fail, cause: no no connect camera.",
                         "获取视频质量等级能力列表失败，原因：未连接设备.",
                         "Get video quality cap list fail, cause: no play.",
                         "获取视频质量等级能力列表失败，原因：未播放.",
                         "Get video quality cap list",
                         "获取视频质量等级能力列表",
                         "Get video quality cap list success!",
                         "\xBB\xF1\xC8\xA1\xCA\xD3\xC6\xB5\xD6\xCA\xC1\xBF\xB5\xC8\xBC\xB6\xC4\xDC\xC1\xA6"
                         "\xC1\xD0\xB1\xED\xB3\xC9\xB9\xA6!" /* 获取视频质量等级能力列表成功! */};
    _TBX_S_PVM_OB_GET_VIDEO_QUALITY_CAP answer{};
    const int code = QualityAnswer(ORDER_GET_VIDEO_QUALITY_CAP, 232, t, &answer);
    if (code != 0) {
        return code;
    }
    int num = answer.tLevelList.iLevelNum;
    num = num < 0 ? 0 : (num > TBX_D_PVM_VIDEO_CODEC_LEVEL_NUM ? TBX_D_PVM_VIDEO_CODEC_LEVEL_NUM : num);
    if (out_pList != nullptr) {
        *out_pList = _TBX_S_MPI_MON_VIDEO_CODEC_LEVEL_LIST{};
        out_pList->iLevelNum = num;
        for (int i = 0; i < num; ++i) {
            out_pList->tLevel[i] = answer.tLevelList.tLevel[i];
        }
    }
    ShowInfo(t.sOkEn, t.sOkCn);
    return 0;
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_GetCurVideoQualityLevel(int* out_piLevel) {
    static const Texts t{"Get video quality level fail, cause: no no connect camera.",
                         "获取当前视频质量等级失败，原因：未连接设备.",
                         "Get video quality level fail, cause: no play.",
                         "获取当前视频质量等级失败，原因：未播放.",
                         "Get video quality level",
                         "获取当前视频质量等级",
                         "Get video quality level success!",
                         "\xBB\xF1\xC8\xA1\xB5\xB1\xC7\xB0\xCA\xD3\xC6\xB5\xD6\xCA\xC1\xBF\xB5\xC8\xBC\xB6"
                         "\xB3\xC9\xB9\xA6!" /* 获取当前视频质量等级成功! */};
    _TBX_S_PVM_OB_GET_VIDEO_QUALITY_LEVEL answer{};
    const int code = QualityAnswer(ORDER_GET_VIDEO_QUALITY_LEVEL, 8, t, &answer);
    if (code != 0) {
        return code;
    }
    if (out_piLevel != nullptr) {
        *out_piLevel = answer.iLevel;
    }
    ShowInfo(t.sOkEn, t.sOkCn);
    return 0;
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_SetVideoQualityLevel(int in_iLevel) {
    static const Texts t{"Set video quality level fail, cause: no no connect camera.",
                         "设置视频质量等级失败，原因：未连接设备.",
                         "Set video quality level fail, cause: no play.",
                         "设置视频质量等级失败，原因：未播放.",
                         "Set video quality level",
                         "设置视频质量等级",
                         "Set video quality level success!",
                         "\xC9\xE8\xD6\xC3\xCA\xD3\xC6\xB5\xD6\xCA\xC1\xBF\xB5\xC8\xBC\xB6\xB3\xC9\xB9\xA6!" /* 设置视频质量等级成功! */};
    unsigned char buf[8];
    const int len = WriteFixed(_TBX_S_PVM_OB_SET_VIDEO_QUALITY_LEVEL{0, in_iLevel}, buf);
    return QualityCode(PlainOrder(ORDER_SET_VIDEO_QUALITY_LEVEL, buf, len, true, t));
}

// ---------------------------------------------------------------------------------------
// Configuration and other data out

int TBX_C_VPI_NXTP_Camera::ConfigOut(int32_t in_iOrderCode, unsigned char* io_pBody, int in_iBodyLen,
                                     int in_iPrefix, const Texts& in_tTexts, const char* in_sShortText,
                                     const char* in_sCopyText, unsigned char** out_ppData,
                                     int* out_piDataLen) {
    unsigned char* reply = nullptr;
    int32_t replyLen = 0;
    const int code = PatternOrder(in_iOrderCode, io_pBody, in_iBodyLen, false, in_tTexts, &reply, &replyLen);
    if (code != 0) {
        return code;
    }
    if (reply == nullptr || replyLen <= in_iPrefix) {
        ReleaseReply(reply);
        SetLastErrorText(TBX_D_CAMERA_ERR_OTHER, in_sShortText);
        return TBX_D_CAMERA_ERR_OTHER;
    }
    const bool copied = CopyOut(reply + in_iPrefix, replyLen - in_iPrefix, out_ppData, out_piDataLen);
    ReleaseReply(reply);
    if (!copied) {
        SetLastErrorText(TBX_D_CAMERA_ERR_OTHER, in_sCopyText);
        return TBX_D_CAMERA_ERR_OTHER;
    }
    ShowInfo(in_tTexts.sOkEn, in_tTexts.sOkCn);
    return 0;
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_GetConfig(int in_iCfgType, const unsigned char* in_pData,
                                                          int in_iDataLen, unsigned char** out_ppData,
                                                          int* out_piDataLen) {
    static const Texts t{"Get config no connect camera.",
                         "获取配置失败，原因：未连接设备.",
                         "",
                         "",
                         "Get config",
                         "获取配置",
                         "Get config success!",
                         "\xBB\xF1\xC8\xA1\xC5\xE4\xD6\xC3\xB3\xC9\xB9\xA6!" /* 获取配置成功! */};
    if (in_iDataLen < 0 || (in_pData == nullptr && in_iDataLen != 0)) {
        TBX_F_LOG_SR_ShowInfo("\xBB\xF1\xC8\xA1\xC5\xE4\xD6\xC3\xCA\xA7\xB0\xDC\xA3\xAC\xB2\xCE\xCA\xFD\xB4"
                              "\xED\xCE\xF3!" /* 获取配置失败，参数错误! */);
        return TBX_D_CAMERA_ERR_PARAM;
    }
    uint32_t connId = 0;
    const int ready = Admit(PlayNeed::kAny, TBX_D_CAMERA_ERR_NOT_PLAYING, t, &connId);
    if (ready != 0) {
        return ready;
    }
    int len = 0;
    std::unique_ptr<unsigned char[]> body = MakeBody(
        _TBX_S_PVM_OB_GET_CONFIG{0, in_iCfgType, 0, in_iDataLen > 0 ? in_pData : nullptr, in_iDataLen}, &len);
    if (body == nullptr) {
        TBX_F_LOG_SR_ShowInfo("\xBB\xF1\xC8\xA1\xC5\xE4\xD6\xC3\xCA\xA7\xB0\xDC\xA3\xAC\xB7\xD6\xC5\xE4\xC4"
                              "\xDA\xB4\xE6\xCA\xA7\xB0\xDC!" /* 获取配置失败，分配内存失败! */);
        return TBX_D_CAMERA_ERR_MEMORY;
    }
    return ConfigOut(ORDER_GET_CONFIG, body.get(), len, 12, t, "Config data len error.",
                     "Get config data TBX_F_MEM_MG_SetDataToBuf fail.", out_ppData, out_piDataLen);
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_GetConfig(int in_iCfgType, unsigned char** out_ppData,
                                                          int* out_piDataLen) {
    return TBX_F_MPI_MON_Camera_GetConfig(in_iCfgType, nullptr, 0, out_ppData, out_piDataLen);
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_GetDefConfig(int in_iCfgType, int in_iSubType,
                                                             unsigned char** out_ppData, int* out_piDataLen) {
    static const Texts t{
        "Get default config no connect camera.",
        "获取缺省配置失败，原因：未连接设备.",
        "",
        "",
        "Get default config",
        "获取缺省配置",
        "Get default config success!",
        "\xBB\xF1\xC8\xA1\xC8\xB1\xCA\xA1\xC5\xE4\xD6\xC3\xB3\xC9\xB9\xA6!" /* 获取缺省配置成功! */};
    unsigned char buf[16];
    const int len = WriteFixed(_TBX_S_PVM_OB_GET_DEF_CONFIG{0, in_iCfgType, in_iSubType, 0}, buf);
    return ConfigOut(ORDER_GET_DEF_CONFIG, buf, len, 16, t, "Config data len error.",
                     "Get default config data TBX_F_MEM_MG_SetDataToBuf fail.", out_ppData, out_piDataLen);
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_ExportConfig(unsigned char** out_ppData, int* out_piDataLen) {
    static const Texts t{"Export config no connect camera.",
                         "导出配置失败，原因：未连接设备.",
                         "",
                         "",
                         "Export config",
                         "导出配置",
                         "Export config success!",
                         "\xB5\xBC\xB3\xF6\xC5\xE4\xD6\xC3\xB3\xC9\xB9\xA6!" /* 导出配置成功! */};
    unsigned char buf[8];
    const int len = WriteFixed(_TBX_S_PVM_OB_IEC_EXP_CONFIG{0, 0}, buf);
    return ConfigOut(ORDER_IEC_EXP_CONFIG, buf, len, 8, t, "Config data len error.",
                     "Export config data TBX_F_MEM_MG_SetDataToBuf fail.", out_ppData, out_piDataLen);
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_QueryAbility(int in_iAbilityType, unsigned char** out_ppData,
                                                             int* out_piDataLen) {
    static const Texts t{"Query ability no connect camera.",
                         "查询能力集失败，原因：未连接设备.",
                         "",
                         "",
                         "Query ability",
                         "查询能力集",
                         "Query ability success!",
                         "\xB2\xE9\xD1\xAF\xC4\xDC\xC1\xA6\xBC\xAF\xB3\xC9\xB9\xA6!" /* 查询能力集成功! */};
    unsigned char buf[12];
    const int len = WriteFixed(_TBX_S_PVM_OB_RMY_QUERY_ABILITY{0, in_iAbilityType, 0}, buf);
    return ConfigOut(ORDER_RMY_QUERY_ABILITY, buf, len, 12, t, "Query ability len error.",
                     "Query ability TBX_F_MEM_MG_SetDataToBuf fail.", out_ppData, out_piDataLen);
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_CallCustomFunc(int in_iFuncId, const unsigned char* in_pData,
                                                               int in_iDataLen, unsigned char** out_ppData,
                                                               int* out_piDataLen) {
    static const Texts t{
        "Call custom func no connect camera.",
        "调用定制功能失败，原因：未连接设备.",
        "",
        "",
        "Custom",
        "定制",
        "Call custom func success!",
        "\xB5\xF7\xD3\xC3\xB6\xA8\xD6\xC6\xB9\xA6\xC4\xDC\xB3\xC9\xB9\xA6!" /* 调用定制功能成功! */};
    uint32_t connId = 0;
    const int ready = Admit(PlayNeed::kAny, TBX_D_CAMERA_ERR_NOT_PLAYING, t, &connId);
    if (ready != 0) {
        return ready;
    }
    const int dataLen = in_pData != nullptr && in_iDataLen > 0 ? in_iDataLen : 0;
    int len = 0;
    std::unique_ptr<unsigned char[]> body =
        MakeBody(_TBX_S_PVM_OB_CUSTOM{0, in_iFuncId, dataLen > 0 ? in_pData : nullptr, dataLen}, &len);
    if (body == nullptr) {
        SetLastErrorText(TBX_D_CAMERA_ERR_OTHER, "Call custom func malloc fail.");
        return TBX_D_CAMERA_ERR_OTHER;
    }
    TBX_F_PVM_MSG_SetU32(body.get(), connId);
    uint32_t result = 0;
    unsigned char* reply = nullptr;
    int32_t replyLen = 0;
    const int ret = CallOrder(ORDER_CUSTOM, body.get(), len, m_iOrderTimeout, &result, &reply, &replyLen);
    // The call failure and the refusal are named differently.
    int code = ret != 0 ? OrderResult(ret, 0, "Call custom func", "调用定制功能")
                        : OrderResult(0, result, "Custom", "定制");
    if (code != 0) {
        ReleaseReply(reply);
        return code;
    }
    if (reply == nullptr || replyLen < 12) {
        ReleaseReply(reply);
        SetLastErrorText(TBX_D_CAMERA_ERR_OTHER, "Call custom func len error.");
        return TBX_D_CAMERA_ERR_OTHER;
    }
    // A function without output answers the 12 bytes alone: a success with no data.
    const bool copied = CopyOut(reply + 12, replyLen - 12, out_ppData, out_piDataLen);
    ReleaseReply(reply);
    if (!copied) {
        SetLastErrorText(TBX_D_CAMERA_ERR_OTHER, "Call custom func TBX_F_MEM_MG_SetDataToBuf fail.");
        return TBX_D_CAMERA_ERR_OTHER;
    }
    ShowInfo(t.sOkEn, t.sOkCn);
    return 0;
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_TimerSnapshot(int in_iChannel, unsigned char** out_ppData,
                                                              int* out_piDataLen) {
    static const Texts t{"timer snapshot no connect camera.",
                         "timer snapshot no connect camera.",
                         "",
                         "",
                         "timer snapshot",
                         "timer snapshot",
                         "timer snapshot success!",
                         "timer snapshot success!"};
    unsigned char buf[780] = {};
    const int len = WriteFixed(_TBX_S_PVM_OB_TIMER_SNAPSHOT{0, 1, in_iChannel}, buf);
    (void)len;
    return ConfigOut(ORDER_TIMER_SNAPSHOT, buf, sizeof buf, 0, t, "timer snapshot len error.",
                     "timer snapshot TBX_F_MEM_MG_SetDataToBuf fail.", out_ppData, out_piDataLen);
}

// ---------------------------------------------------------------------------------------
// Download

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_RecFile_StartDown(const char* in_sFileName,
                                                                  int in_iTimeSectFlag,
                                                                  _TBX_S_TD_DATE_TIME* in_pStartTime,
                                                                  _TBX_S_TD_DATE_TIME* in_pEndTime,
                                                                  uint32_t* out_pdwDownId) {
    static const Texts t{
        "Start download file no connect camera.",
        "开始下载文件失败，原因：未连接设备.",
        "",
        "",
        "Start download file",
        "开始下载文件",
        "Start download file success!",
        "\xBF\xAA\xCA\xBC\xCF\xC2\xD4\xD8\xCE\xC4\xBC\xFE\xB3\xC9\xB9\xA6!" /* 开始下载文件成功! */};
    uint32_t connId = 0;
    if (Admit(PlayNeed::kAny, TBX_D_CAMERA_ERR_NOT_PLAYING, t, &connId) != 0) {
        return 0;
    }
    // A cut name would fetch another file, or none.
    if ((in_iTimeSectFlag != 0 && (in_pStartTime == nullptr || in_pEndTime == nullptr)) ||
        (in_sFileName != nullptr && strlen(in_sFileName) > kMaxFileName)) {
        SetLastError(TBX_D_CAMERA_ERR_PARAM, "Start download file param error.",
                     "开始下载文件失败，原因：参数错误.");
        return 0;
    }
    _TBX_S_PVM_OB_REC_DOWNLOAD_START body{};
    CopyField(in_sFileName, body.sFileName, sizeof body.sFileName);
    body.dwTimeSectFlag = static_cast<uint32_t>(in_iTimeSectFlag);
    if (in_iTimeSectFlag != 0) {
        body.tStartTime = *in_pStartTime;
        body.tEndTime = *in_pEndTime;
    }
    unsigned char buf[168];
    const int len = WriteFixed(body, buf);
    unsigned char* reply = nullptr;
    int32_t replyLen = 0;
    {
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        ++m_iDownStarting;
    }
    // Whatever way this start ends, events kept for it go once no other start needs them.
    struct StartDone {
        TBX_C_VPI_NXTP_Camera* cam;
        ~StartDone() {
            std::lock_guard<std::mutex> lock(cam->m_mtxCamera);
            if (--cam->m_iDownStarting == 0) {
                cam->m_tEarlyDown.clear();
            }
        }
    } done{this};
    if (PatternOrder(ORDER_REC_DOWNLOAD_START, buf, len, false, t, &reply, &replyLen) != 0) {
        return 0;
    }
    _TBX_S_PVM_OB_REC_DOWNLOAD_START answer{};
    const bool ok = reply != nullptr && TBX_F_PVM_OB_Read(reply, replyLen, &answer) == 1;
    ReleaseReply(reply);
    if (!ok) {
        SetLastErrorText(TBX_D_CAMERA_ERR_CALL, "应答消息错误.");
        return 0;
    }
    const uint32_t downId = answer.dwDownloadId;
    if (out_pdwDownId != nullptr) {
        *out_pdwDownId = downId;
    }
    bool taken = false;
    {
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        for (int i = 0; i < TBX_D_VPI_NXTP_DOWN_SLOT_NUM && !taken; ++i) {
            if (m_pDownWork[i] != nullptr) {
                continue;
            }
            auto* down = static_cast<_TBX_S_VPI_NXTP_DOWN_WORK_DATA*>(
                calloc(1, sizeof(_TBX_S_VPI_NXTP_DOWN_WORK_DATA)));
            void* frames = TBX_F_VPI_TOOLS_MFL_CreateFrameList(TBX_D_VPI_NXTP_DOWN_LIST_CAPACITY);
            if (down == nullptr || frames == nullptr) {
                free(down);
                TBX_F_VPI_TOOLS_MFL_ReleaseFrameList(frames);
                break;
            }
            down->usSlot = static_cast<uint16_t>(i);
            down->usRandom = static_cast<uint16_t>(TBX_F_SYS_Random32());
            down->dwDownId = downId;
            down->hFrameList = frames;
            // What came for this download before its slot existed, in its order.
            for (const EarlyDownEvent& e : m_tEarlyDown) {
                if (e.dwDownId != downId) {
                    continue;
                }
                if (e.iKind == 0) {
                    TBX_F_VPI_TOOLS_MFL_OTH_AddFrameData(frames, &e.tHead, e.data.data(),
                                                         static_cast<int>(e.data.size()));
                } else if (e.iKind == TBX_D_NXTP_SYN_STATE_KIND_DOWNLOAD_STATE) {
                    down->iDownState = e.iValue;
                } else {
                    down->iDownPercent = e.iValue;
                }
            }
            m_pDownWork[i] = down;
            taken = true;
        }
    }
    if (!taken) {
        SetLastError(TBX_D_CAMERA_ERR_MEMORY, "Start download file create down fail.",
                     "开始下载文件失败，原因：创建下载工作数据失败.");
        // Nobody could stop a download without a slot: it is stopped at the device now.
        unsigned char stop[8];
        const int stopLen = WriteFixed(_TBX_S_PVM_OB_REC_DOWNLOAD_STOP{connId, downId}, stop);
        uint32_t result = 0;
        CallOrder(ORDER_REC_DOWNLOAD_STOP, stop, stopLen, m_iOrderTimeout, &result, nullptr, nullptr);
        return 0;
    }
    ShowInfo(t.sOkEn, t.sOkCn);
    return 1;
}

void TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_RecFile_StopDown(uint32_t in_dwDownId) {
    static const Texts t{
        "Stop download file no connect camera.",
        "停止下载文件失败，原因：未连接设备.",
        "",
        "",
        "Stop download file",
        "停止下载文件",
        "Stop download file success!",
        "\xCD\xA3\xD6\xB9\xCF\xC2\xD4\xD8\xCE\xC4\xBC\xFE\xB3\xC9\xB9\xA6!" /* 停止下载文件成功! */};
    unsigned char buf[8];
    const int len = WriteFixed(_TBX_S_PVM_OB_REC_DOWNLOAD_STOP{0, in_dwDownId}, buf);
    if (PatternOrder(ORDER_REC_DOWNLOAD_STOP, buf, len, false, t, nullptr, nullptr) == 0) {
        ShowInfo(t.sOkEn, t.sOkCn);
    }
    _TBX_S_VPI_NXTP_DOWN_WORK_DATA* gone = nullptr;
    {
        // Taken out under the mutex: the bus thread's download callbacks no longer find it.
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        for (_TBX_S_VPI_NXTP_DOWN_WORK_DATA*& down : m_pDownWork) {
            if (down != nullptr && down->dwDownId == in_dwDownId) {
                gone = down;
                down = nullptr;
                break;
            }
        }
    }
    if (gone != nullptr) {
        TBX_F_VPI_TOOLS_MFL_ReleaseFrameList(gone->hFrameList);
        free(gone);
    }
}
