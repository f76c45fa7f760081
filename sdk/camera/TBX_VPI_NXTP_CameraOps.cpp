// The NXTP camera's operations beyond connect and live view, record and download: PTZ and
// stream control, talk and port data, quality levels, configuration, users, serial port and
// device operations. Each becomes one order to the device protocol module (bodies of
// TBX_PVM_OrderBody.h); the answer becomes the result. Most take one of the common forms of
// the operations table through RunOp.
#include "TBX_VPI_NXTP_CameraOps.h"

#include "TBX_LOG_Server.h"
#include "TBX_PVM_OrderBody.h"
#include "TBX_VPI_NXTP_Camera.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

using namespace tbxnxtpops;

// ---------------------------------------------------------------------------------------
// Common forms

int TBX_C_VPI_NXTP_Camera::Gate(PlayNeed in_eNeed, uint32_t* out_pdwConnId) {
    // Returns 0 when admitted, 1 when not connected and 2 when connected but the play state does
    // not fit. The connection id is copied under the same lock as the state check, so a caller
    // stamps an id that matched the state it was admitted on. The id is written out even on
    // refusal.
    std::lock_guard<std::mutex> lock(m_mtxCamera);
    *out_pdwConnId = m_dwCameraConnId;
    // A stored id of zero counts as not connected, whatever the connection check says, so no order
    // is ever sent with connection id 0.
    if (NotConnectedLocked() || m_dwCameraConnId == 0) {
        return 1;
    }
    bool fits = true;
    switch (in_eNeed) {
    case PlayNeed::kAny:
        break;
    // kStarted admits every play state except stopped, so a state other than playing still passes
    // here. kPlaying, below, admits only the playing state.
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
    // A PlayNeed value outside the four cases leaves fits true and is admitted.
    return fits ? 0 : 2;
}

// Maps the gate's 1 and 2 onto the camera error codes but records no last error; GenericOrder, its
// caller, writes its own texts. Passing true asks for kStarted, false for no play check.
int TBX_C_VPI_NXTP_Camera::Ready(bool in_bNeedPlay, uint32_t* out_pdwConnId) {
    const int gate = Gate(in_bNeedPlay ? PlayNeed::kStarted : PlayNeed::kAny, out_pdwConnId);
    return gate == 0 ? 0 : (gate == 1 ? TBX_D_CAMERA_ERR_NOT_CONNECTED : TBX_D_CAMERA_ERR_NOT_PLAYING);
}

// Like Ready, but records the row's refusal texts and lets the caller choose the code for a
// play-state refusal. StartTalk, for one, reports it as not connected. Not connected always uses
// sNoConnEn/sNoConnCn and TBX_D_CAMERA_ERR_NOT_CONNECTED.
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

// Admits, stamps the connection id into the body, calls the order and turns ret and result into
// one code through OrderResult. On success the reply, when asked for, passes to the caller, who
// must ReleaseReply it. This method logs no success; each caller does that itself.
int TBX_C_VPI_NXTP_Camera::PatternOrder(int32_t in_iOrderCode, unsigned char* io_pBody, int in_iBodyLen,
                                        bool in_bNeedPlay, const Texts& in_tTexts,
                                        unsigned char** out_ppReply, int32_t* out_piReplyLen,
                                        int32_t in_iTimeout) {
    // Outputs are cleared first so every failing return leaves them null and 0; out_piReplyLen
    // must be non-null whenever out_ppReply is.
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
    // Bodies are built with 0 in their connection field. The id read under the gate's lock is
    // written here, after admission, so a refused call never sends.
    TBX_F_PVM_MSG_SetU32(io_pBody, connId);
    uint32_t result = 0;
    unsigned char* reply = nullptr;
    int32_t replyLen = 0;
    // A timeout of 0 or less falls back to m_iOrderTimeout. The reply is asked for only when the
    // caller wants it, otherwise CallOrder gets a null reply pointer.
    const int ret =
        CallOrder(in_iOrderCode, io_pBody, in_iBodyLen, in_iTimeout > 0 ? in_iTimeout : m_iOrderTimeout,
                  &result, out_ppReply != nullptr ? &reply : nullptr, &replyLen);
    const int code = OrderResult(ret, result, in_tTexts.sNameEn, in_tTexts.sNameCn);
    // On any failure the reply, if one came, is released here, so callers only own a reply after a
    // 0 return.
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

// Checks only the connection, never the play state. It builds its error texts at run time from
// sNameEn/sNameCn, which is why kGeneric and kReply rows carry null refusal texts. A send failure
// (ret) becomes TBX_D_CAMERA_ERR_CALL with ret in the text, and a device refusal (result) goes
// through OrderResult. With in_bReplyCopy the reply replaces the body in place.
int TBX_C_VPI_NXTP_Camera::GenericOrder(int32_t in_iOrderCode, unsigned char* io_pBody, int in_iBodyLen,
                                        const Texts& in_tTexts, bool in_bReplyCopy) {
    char en[TBX_D_CAMERA_ERROR_TEXT_SIZE];
    char cn[TBX_D_CAMERA_ERROR_TEXT_SIZE];
    uint32_t connId = 0;
    if (Ready(false, &connId) != 0) {
        // For the row named "Add user" this gives "Add user: no connect camera."; snprintf cuts at
        // TBX_D_CAMERA_ERROR_TEXT_SIZE.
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
    // ret is passed as 0 so OrderResult reports only the device's result code, not a call failure.
    if (result != 0) {
        ReleaseReply(reply);
        return OrderResult(0, result, in_tTexts.sNameEn, in_tTexts.sNameCn);
    }
    if (in_bReplyCopy) {
        // The reply must be exactly as long as the request body. For a 100-byte body, a 96-byte
        // reply is refused here before memcpy, so the copy never reads past the reply or writes
        // past the body.
        if (reply == nullptr || replyLen != in_iBodyLen) {
            snprintf(en, sizeof en, "%s: resp msg format error.", in_tTexts.sNameEn);
            snprintf(cn, sizeof cn, "%s：返回应答消息格式错误.", in_tTexts.sNameCn);
            SetLastError(TBX_D_CAMERA_ERR_REPLY_SIZE, en, cn);
            ReleaseReply(reply);
            return TBX_D_CAMERA_ERR_REPLY_SIZE;
        }
        // The caller's buffer now holds the device's answer; RunOp reads its answer struct from
        // this same buffer.
        memcpy(io_pBody, reply, static_cast<size_t>(in_iBodyLen));
    }
    ReleaseReply(reply);
    ShowInfo(in_tTexts.sOkEn, in_tTexts.sOkCn);
    return 0;
}

// PatternOrder without a reply, plus the row's success log, which is written only when the code is
// 0.
int TBX_C_VPI_NXTP_Camera::PlainOrder(int32_t in_iOrderCode, unsigned char* io_pBody, int in_iBodyLen,
                                      bool in_bNeedPlay, const Texts& in_tTexts) {
    const int code =
        PatternOrder(in_iOrderCode, io_pBody, in_iBodyLen, in_bNeedPlay, in_tTexts, nullptr, nullptr);
    if (code == 0) {
        ShowInfo(in_tTexts.sOkEn, in_tTexts.sOkCn);
    }
    return code;
}

// Dispatches a serialized body by the row's Form. in_iOp is not range-checked, so it must be a kOp
// index.
int TBX_C_VPI_NXTP_Camera::RunOpBytes(int in_iOp, unsigned char* io_pBody, int in_iBodyLen) {
    const OpRow& op = kOps[in_iOp];
    switch (op.eForm) {
    case Form::kPlain:
    case Form::kPlainPlaying:
        return PlainOrder(op.iOrderCode, io_pBody, in_iBodyLen, op.eForm == Form::kPlainPlaying, op.t);
    case Form::kReply:
        return GenericOrder(op.iOrderCode, io_pBody, in_iBodyLen, op.t, true);
    // kOwn and kGeneric rows both land here. A kOwn row sent this way, such as SetConfig, gets
    // only the connection check and GenericOrder's built texts.
    default:
        return GenericOrder(op.iOrderCode, io_pBody, in_iBodyLen, op.t, false);
    }
}

// Serializes the typed body into a buffer sized by TBX_F_PVM_OB_GetSize, runs the row and, on
// success, reads the buffer back into out_pAnswer. Only for kReply rows does that buffer hold the
// device's answer; for other rows it still holds the sent body.
template <typename TBody, typename TAnswer>
int TBX_C_VPI_NXTP_Camera::RunOp(int in_iOp, const TBody& in_tBody, TAnswer* out_pAnswer) {
    const int size = TBX_F_PVM_OB_GetSize(&in_tBody);
    if (size <= 0) {
        return TBX_D_CAMERA_ERR_OTHER; // never for the fixed bodies the operations send
    }
    std::vector<unsigned char> buf(static_cast<size_t>(size), 0);
    // The written length, not the computed size, is what gets sent and later read back.
    const int len = TBX_F_PVM_OB_Write(&in_tBody, buf.data(), size);
    const int code = RunOpBytes(in_iOp, buf.data(), len);
    // The answer is filled only on success and the result of the read is not checked, so callers
    // pass a zero-initialized answer.
    if (code == 0 && out_pAnswer != nullptr) {
        TBX_F_PVM_OB_Read(buf.data(), len, out_pAnswer);
    }
    // A body may carry a password.
    memset(buf.data(), 0, buf.size());
    return code;
}

// Gives the caller a malloc'd copy, which the caller frees with free(). Null outputs or a failed
// malloc return false. Null or empty input returns true with null and 0, so callers that need data
// must check for it themselves.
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
    // For in_iLen 5, six bytes are allocated: bytes 0..4 copied and byte 5 set to 0.
    // *out_piDataLen reports 5.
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
    // The leading 0 is the connection field, filled by PatternOrder. The row is kPlainPlaying, so
    // PTZ needs play started.
    return RunOp(kOpPtzControl, _TBX_S_PVM_OB_PTZ{0, in_iPtzCmd, in_dwParam1, in_dwParam2, in_dwParam3});
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_CtrlMediaStream(int in_iOnOff, int in_iMedia) {
    // Only media values 0, 1 and 2 are passed on. Others are refused before the connection gate,
    // with a parameter text under the code shown.
    if (in_iMedia < 0 || in_iMedia > 2) {
        SetLastError(TBX_D_CAMERA_ERR_NOT_CONNECTED, "Control media stream param error.",
                     "控制媒体流失败，原因：参数错误.");
        return TBX_D_CAMERA_ERR_NOT_CONNECTED;
    }
    return RunOp(kOpCtrlMediaStream, _TBX_S_PVM_OB_CTRL_MEDIA_STREAM{0, in_iOnOff, in_iMedia});
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_OnlyIFrame(int in_iFlag) {
    // Only 0 and 1 pass; the check comes before the connection gate.
    if (in_iFlag != 0 && in_iFlag != 1) {
        SetLastError(TBX_D_CAMERA_ERR_NOT_CONNECTED, "Request only I frame fail, cause: param error.",
                     "请求只发I帧或恢复发送全帧失败，原因：参数错误.");
        return TBX_D_CAMERA_ERR_NOT_CONNECTED;
    }
    return RunOp(kOpOnlyIFrame, _TBX_S_PVM_OB_ONLY_I_FRAME{0, in_iFlag});
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_SwitchChannel(int in_iChannel, int in_iStreamNo) {
    // -1 is the smallest value accepted for either argument; anything lower is refused before the
    // gate.
    if (in_iChannel < -1 || in_iStreamNo < -1) {
        SetLastError(TBX_D_CAMERA_ERR_PARAM, "Switching channel param error.",
                     "切换通道失败，原因：参数错误.");
        return TBX_D_CAMERA_ERR_PARAM;
    }
    // -1 (keep) goes out as 0xFFFF.
    return RunOp(kOpSwitchChannel, _TBX_S_PVM_OB_SWITCH_CHANNEL{0, static_cast<uint16_t>(in_iChannel),
                                                                static_cast<uint16_t>(in_iStreamNo)});
}

// Returns 1 on success and 0 on failure, unlike the methods that return error codes; the cause is
// left in the last error by PatternOrder. Play must be started.
int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_StartGetAlarmInfo() {
    const OpRow& op = kOps[kOpStartGetAlarmInfo];
    unsigned char buf[8];
    const int len = WriteFixed(_TBX_S_PVM_OB_CAMERA_ID{0}, buf);
    if (PatternOrder(op.iOrderCode, buf, len, true, op.t, nullptr, nullptr) != 0) {
        return 0;
    }
    {
        // The alarm flag is raised only after the device has accepted the order.
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        m_iAlarmFlag = 1;
    }
    ShowInfo(op.t.sOkEn, op.t.sOkCn);
    return 1;
}

// The flag is cleared before the order is sent, so it reads 0 even when the stop order fails.
int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_StopGetAlarmInfo() {
    const OpRow& op = kOps[kOpStopGetAlarmInfo];
    {
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        m_iAlarmFlag = 0;
    }
    unsigned char buf[8];
    const int len = WriteFixed(_TBX_S_PVM_OB_CAMERA_ID{0}, buf);
    if (PatternOrder(op.iOrderCode, buf, len, true, op.t, nullptr, nullptr) != 0) {
        return 0;
    }
    ShowInfo(op.t.sOkEn, op.t.sOkCn);
    return 1;
}

// Null arguments skip the length check and go to CopyField. Only the lengths are bounded by
// kMaxUserText.
int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_ModifyDevPwd(const char* in_sUserName, const char* in_sOldPwd,
                                                             const char* in_sNewPwd) {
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
    // The row is kPlain: connection required, no play check. RunOp also wipes its own serialized
    // copy.
    const int code = RunOp(kOpModifyDevPwd, body);
    // The stack copy of both passwords is wiped whatever the result.
    memset(&body, 0, sizeof body);
    return code;
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_SetConfig(int in_iCfgType, const unsigned char* in_pData,
                                                          int in_iDataLen) {
    int len = 0;
    // A null pointer or a length of 0 or less sends the body with no data.
    const int dataLen = in_pData != nullptr && in_iDataLen > 0 ? in_iDataLen : 0;
    std::unique_ptr<unsigned char[]> body =
        MakeBody(_TBX_S_PVM_OB_SET_CONFIG{0, in_iCfgType, in_pData, dataLen}, &len);
    // A null body means MakeBody could not build it.
    if (body == nullptr) {
        SetLastErrorText(TBX_D_CAMERA_ERR_NOT_CONNECTED, "Set config malloc fail.");
        return TBX_D_CAMERA_ERR_OTHER;
    }
    // MakeBody has already serialized the body, so it goes straight to RunOpBytes and skips
    // RunOp's fixed-size path.
    return RunOpBytes(kOpSetConfig, body.get(), len);
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_QueryChannelStreamNo(int* out_piChannel,
                                                                     int* out_piStreamNo) {
    const OpRow& op = kOps[kOpQueryChannelStreamNo];
    unsigned char buf[8];
    const int len = WriteFixed(_TBX_S_PVM_OB_QUERY_CUR_CHSTREAMNO{0, 0, 0}, buf);
    unsigned char* reply = nullptr;
    int32_t replyLen = 0;
    // No play needed; the reply is kept for parsing.
    const int code = PatternOrder(op.iOrderCode, buf, len, false, op.t, &reply, &replyLen);
    if (code != 0) {
        return code;
    }
    _TBX_S_PVM_OB_QUERY_CUR_CHSTREAMNO answer{};
    // The reply must be exactly 8 bytes and must parse, with TBX_F_PVM_OB_Read returning 1. Any
    // other reply is released and reported as a call error.
    if (reply == nullptr || replyLen != 8 || TBX_F_PVM_OB_Read(reply, replyLen, &answer) != 1) {
        ReleaseReply(reply);
        SetLastErrorText(TBX_D_CAMERA_ERR_CALL, "应答消息错误.");
        return TBX_D_CAMERA_ERR_CALL;
    }
    ReleaseReply(reply);
    // Both outputs are optional and each is set only when non-null.
    if (out_piChannel != nullptr) {
        *out_piChannel = answer.usChannel;
    }
    if (out_piStreamNo != nullptr) {
        *out_piStreamNo = answer.usStreamNo;
    }
    ShowInfo(op.t.sOkEn, op.t.sOkCn);
    return 0;
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_Dev_PublicIpAddr(unsigned char** out_ppData,
                                                                 int* out_piDataLen) {
    const OpRow& op = kOps[kOpDevPublicIpAddr];
    // A 136-byte zeroed request; PatternOrder fills its connection field.
    unsigned char buf[136] = {};
    unsigned char* reply = nullptr;
    int32_t replyLen = 0;
    const int code = PatternOrder(op.iOrderCode, buf, sizeof buf, false, op.t, &reply, &replyLen);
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
    ShowInfo(op.t.sOkEn, op.t.sOkCn);
    return 0;
}

// ---------------------------------------------------------------------------------------
// The generic forms

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_ComOpen(int in_iParam1, int in_iParam2, int in_iParam3,
                                                        int in_iParam4, int in_iParam5, int in_iParam6) {
    // The six parameters travel as one array after the connection field. The row is kGeneric:
    // connection checked, no play check, no reply read.
    return RunOp(
        kOpComOpen,
        _TBX_S_PVM_OB_COM_OPEN{0, {in_iParam1, in_iParam2, in_iParam3, in_iParam4, in_iParam5, in_iParam6}});
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_ComClose(int in_iParam1, int in_iParam2) {
    return RunOp(kOpComClose, _TBX_S_PVM_OB_COM_CLOSE{0, {in_iParam1, in_iParam2}});
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_ComSendData(int in_iParam1, int in_iParam2,
                                                            const unsigned char* in_pData, int in_iDataLen) {
    // Null or empty data is refused before the connection check.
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
    return RunOpBytes(kOpComSendData, body.get(), len);
}

// Requires a non-empty name and a non-null password, which may be empty. The rights count must be
// in 0..TBX_D_PVM_OB_USER_RIGHT_NUM, with a rights array whenever the count is above 0. Only the
// first in_iRightNum rights are copied; the rest stay 0 from body{}.
int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_AddUser(const char* in_sUserName, const char* in_sUserPwd,
                                                        uint32_t in_dwRightWord, int in_iRightNum,
                                                        const uint32_t* in_pdwRights) {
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
    const int code = RunOp(kOpAddUser, body);
    // The stack copy of the password is wiped after the call, whatever its result.
    memset(&body, 0, sizeof body);
    return code;
}

// Same name rules as AddUser; no password, so there is nothing to wipe.
int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_DeleteUser(const char* in_sUserName) {
    if (in_sUserName == nullptr || in_sUserName[0] == '\0' || strlen(in_sUserName) > kMaxUserText) {
        SetLastError(TBX_D_CAMERA_ERR_PARAM, "Delete user fail, cause: param error.",
                     "删除用户失败，原因：传入参数错误.");
        return TBX_D_CAMERA_ERR_PARAM;
    }
    _TBX_S_PVM_OB_UNS_DEL_USER body{};
    CopyField(in_sUserName, body.sUserName, sizeof body.sUserName);
    return RunOp(kOpDeleteUser, body);
}

// All three outputs are required. out_pdwRights receives at most TBX_D_PVM_OB_USER_RIGHT_NUM
// entries.
int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_GetUserPop(const char* in_sUserName,
                                                           uint32_t* out_pdwRightWord, int* out_piRightNum,
                                                           uint32_t* out_pdwRights) {
    if (in_sUserName == nullptr || in_sUserName[0] == '\0' || strlen(in_sUserName) > kMaxUserText ||
        out_pdwRightWord == nullptr || out_piRightNum == nullptr || out_pdwRights == nullptr) {
        SetLastError(TBX_D_CAMERA_ERR_PARAM, "Get user pop fail, cause: param error.",
                     "获取用户权限列表失败，原因：传入参数错误.");
        return TBX_D_CAMERA_ERR_PARAM;
    }
    _TBX_S_PVM_OB_UNS_GET_USER_POP body{};
    CopyField(in_sUserName, body.sUserName, sizeof body.sUserName);
    _TBX_S_PVM_OB_UNS_GET_USER_POP answer{};
    // kReply row: the device's reply must match the body's length and is copied over it, so answer
    // holds the device's data.
    const int code = RunOp(kOpGetUserPop, body, &answer);
    if (code != 0) {
        return code;
    }
    int num = answer.iRightNum;
    // Clamps the device's count: -3 becomes 0, and TBX_D_PVM_OB_USER_RIGHT_NUM + 5 becomes
    // TBX_D_PVM_OB_USER_RIGHT_NUM. The memcpy below therefore never reads past answer.dwRight.
    num = num < 0 ? 0 : (num > TBX_D_PVM_OB_USER_RIGHT_NUM ? TBX_D_PVM_OB_USER_RIGHT_NUM : num);
    *out_pdwRightWord = answer.dwRightWord;
    *out_piRightNum = num;
    memcpy(out_pdwRights, answer.dwRight, sizeof(uint32_t) * static_cast<size_t>(num));
    return 0;
}

// Same checks as AddUser without a password; only the first in_iRightNum rights are set, the rest
// are sent as 0.
int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_SetUserPop(const char* in_sUserName, uint32_t in_dwRightWord,
                                                           int in_iRightNum, const uint32_t* in_pdwRights) {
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
    return RunOp(kOpSetUserPop, body);
}

// Null or empty data is refused. The body goes straight to RunOpBytes, and the row is kGeneric, so
// only the connection is checked.
int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_ImportConfig(const unsigned char* in_pData, int in_iDataLen) {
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
    return RunOpBytes(kOpImportConfig, body.get(), len);
}

// Reboot and close send only the connection id, checked for connection only; the device's answer
// carries no data.
int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_DevReboot() {
    return RunOp(kOpDevReboot, _TBX_S_PVM_OB_CAMERA_ID{0});
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_DevClose() {
    return RunOp(kOpDevClose, _TBX_S_PVM_OB_CAMERA_ID{0});
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_QueryDevVerInfo(uint16_t* out_pusVersion,
                                                                uint32_t* out_pdwInfo) {
    _TBX_S_PVM_OB_DUP_QUERY_DEV_VER_INFO answer{};
    // A kReply row, so answer is the device's reply, checked to be the same length as this empty
    // request.
    const int code = RunOp(kOpQueryDevVerInfo, _TBX_S_PVM_OB_DUP_QUERY_DEV_VER_INFO{}, &answer);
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
    _TBX_S_PVM_OB_DUP_REQU_UPGRADE answer{};
    // The returned dwUpgradeId is the id that QueryUpgradeProgress and SendUpgradeFileData take.
    const int code =
        RunOp(kOpRequestUpgrade, _TBX_S_PVM_OB_DUP_REQU_UPGRADE{0, in_usParam1, in_usParam2, in_iParam3, 0},
              &answer);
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
    _TBX_S_PVM_OB_DUP_QUERY_PROGRESS answer{};
    const int code =
        RunOp(kOpQueryUpgradeProgress, _TBX_S_PVM_OB_DUP_QUERY_PROGRESS{0, in_dwUpgradeId, 0}, &answer);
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
    return RunOpBytes(kOpSendUpgradeFileData, body.get(), len);
}

// ---------------------------------------------------------------------------------------
// Talk, port data, forced I frame

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_StartTalk(int in_iAudioCodecId, int in_iBitsPerSample,
                                                          int in_iSampleRate) {
    // Skips PatternOrder. The body is written with the connection id Admit returned, and the call
    // uses TBX_D_VPI_NXTP_TALK_TIMEOUT instead of m_iOrderTimeout.
    const OpRow& op = kOps[kOpStartTalk];
    // Talk needs live view or playback running, not paused; that refusal keeps the no-connect code.
    uint32_t connId = 0;
    const int refusal = Admit(PlayNeed::kPlaying, TBX_D_CAMERA_ERR_NOT_CONNECTED, op.t, &connId);
    if (refusal != 0) {
        return refusal;
    }
    unsigned char buf[24];
    // The body carries the sample rate before bits per sample, the reverse of the argument order,
    // followed by the fixed values 0 and 1.
    const int len = WriteFixed(
        _TBX_S_PVM_OB_START_TALK{connId, in_iAudioCodecId, in_iSampleRate, in_iBitsPerSample, 0, 1}, buf);
    uint32_t result = 0;
    const int ret =
        CallOrder(op.iOrderCode, buf, len, TBX_D_VPI_NXTP_TALK_TIMEOUT, &result, nullptr, nullptr);
    const int code = OrderResult(ret, result, op.t.sNameEn, op.t.sNameCn);
    if (code != 0) {
        return code;
    }
    {
        // The talk settings are stored only after the device accepts; SendVocData stamps them into
        // every audio frame it sends.
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        m_iTalkFlag = 1;
        m_iTalkAudioCodecId = in_iAudioCodecId;
        m_iTalkBitsPerSample = in_iBitsPerSample;
        m_iTalkSampleRate = in_iSampleRate;
    }
    ShowInfo(op.t.sOkEn, op.t.sOkCn);
    return 0;
}

// Returns nothing; a refusal or failure is visible only in the last error, and the talk flag is
// then left as it was.
void TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_StopTalk() {
    const OpRow& op = kOps[kOpStopTalk];
    uint32_t connId = 0;
    if (Admit(PlayNeed::kPlaying, TBX_D_CAMERA_ERR_NOT_CONNECTED, op.t, &connId) != 0) {
        return;
    }
    unsigned char buf[8];
    const int len = WriteFixed(_TBX_S_PVM_OB_CAMERA_ID{connId}, buf);
    uint32_t result = 0;
    const int ret =
        CallOrder(op.iOrderCode, buf, len, TBX_D_VPI_NXTP_TALK_TIMEOUT, &result, nullptr, nullptr);
    if (OrderResult(ret, result, op.t.sNameEn, op.t.sNameCn) != 0) {
        return;
    }
    {
        // Cleared only on success, unlike StopGetAlarmInfo, which clears its flag before sending.
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        m_iTalkFlag = 0;
    }
    ShowInfo(op.t.sOkEn, op.t.sOkCn);
}

// Sends one audio frame without a connection or play check and without waiting for an answer.
// Codec, bits and rate come from the last successful StartTalk. in_iTimeout is ignored in favour
// of TBX_D_VPI_NXTP_VOICE_SEND_TIMEOUT.
int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_SendVocData(uint32_t in_dwTimestamp, unsigned char* in_pData,
                                                            int in_iDataLen, int /*in_iTimeout*/) {
    const int dataLen = in_pData != nullptr && in_iDataLen > 0 ? in_iDataLen : 0;
    _TBX_S_PVM_OB_MEDIA_DATA media{};
    {
        // The connection id and talk settings are read together under the lock, so one frame never
        // mixes two talk sessions.
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        media.dwCameraConnId = m_dwCameraConnId;
        media.tFrameHead.iAudioCodecId = m_iTalkAudioCodecId;
        media.tFrameHead.iAudioBitsPerSample = m_iTalkBitsPerSample;
        media.tFrameHead.iAudioSampleRate = m_iTalkSampleRate;
    }
    media.tFrameHead.iMediaType = TBX_D_MON_MEDIA_TYPE_AUDIO;
    media.tFrameHead.dwTimestamp = in_dwTimestamp;
    media.tFrameHead.iAudioChannels = 1;
    // Null or empty input still sends a frame, with no payload.
    media.pData = dataLen > 0 ? in_pData : nullptr;
    media.iDataLen = dataLen;
    int len = 0;
    std::unique_ptr<unsigned char[]> body = MakeBody(media, &len);
    if (body == nullptr) {
        SetLastErrorText(TBX_D_CAMERA_ERR_MEMORY, "TBX_F_MPI_MON_Camera_SendVocData malloc fail.");
        return TBX_D_CAMERA_ERR_MEMORY;
    }
    uint32_t transId = 0;
    // Only a return of 1 counts as sent. Any other result, including a failed send, is reported as
    // a memory error.
    if (TBX_F_NXTP_SYN_SendRequData(m_hNxtpSyn, ORDER_MEDIA_DATA, m_dwNxtpVendorId, body.get(), len, &transId,
                                    TBX_D_VPI_NXTP_VOICE_SEND_TIMEOUT) != 1) {
        SetLastErrorText(TBX_D_CAMERA_ERR_MEMORY,
                         "TBX_F_MPI_MON_Camera_SendVocData TBX_F_NXTP_SYN_SendRequData fail.");
        return TBX_D_CAMERA_ERR_MEMORY;
    }
    return 0;
}

// Like SendVocData, but the raw data goes out under ORDER_RAW_DATA with the caller's timeout and
// no gate; a zero connection id is sent as it is.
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

// Play must be started. The request is sent without waiting for an answer, so success means only
// that it went out. Its table row therefore has empty name and success texts, and the success text
// is written here.
int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_RequForceIFrame() {
    const OpRow& op = kOps[kOpRequForceIFrame];
    uint32_t connId = 0;
    const int ready = Admit(PlayNeed::kStarted, TBX_D_CAMERA_ERR_NOT_PLAYING, op.t, &connId);
    if (ready != 0) {
        return ready;
    }
    unsigned char buf[8];
    const int len = WriteFixed(_TBX_S_PVM_OB_CAMERA_ID{connId}, buf);
    uint32_t transId = 0;
    if (TBX_F_NXTP_SYN_SendRequData(m_hNxtpSyn, op.iOrderCode, m_dwNxtpVendorId, buf, len, &transId,
                                    m_iOrderTimeout) != 1) {
        SetLastError(TBX_D_CAMERA_ERR_NOT_PLAYING, "Request send I frame fail, send fail.",
                     "请求强制发送I帧失败，原因：发送请求失败.");
        return TBX_D_CAMERA_ERR_NOT_PLAYING;
    }
    // Logged through ShowInfo directly, since the table row holds no success text for this order.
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
    // For example, TBX_D_CAMERA_ERR_NOT_PLAYING becomes 2, while TBX_D_CAMERA_ERR_OTHER from RunOp
    // passes through unchanged.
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
// Returned for a malformed reply without going through QualityCode, while the last error is set
// under TBX_D_CAMERA_ERR_CALL.
constexpr int kQualityBadReply = 5;
} // namespace

// Sends a zeroed body of in_iBodyLen bytes with play started and parses the reply into
// out_pAnswer. The reply must have exactly the body's length and parse with TBX_F_PVM_OB_Read
// returning 1, otherwise kQualityBadReply is returned.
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
    const OpRow& op = kOps[kOpGetVideoQualityCapList];
    _TBX_S_PVM_OB_GET_VIDEO_QUALITY_CAP answer{};
    // A 232-byte request, so the reply must be 232 bytes as well.
    const int code = QualityAnswer(op.iOrderCode, 232, op.t, &answer);
    if (code != 0) {
        return code;
    }
    int num = answer.tLevelList.iLevelNum;
    // The count is clamped to 0..TBX_D_PVM_VIDEO_CODEC_LEVEL_NUM so the copy loop stays inside
    // both level arrays.
    num = num < 0 ? 0 : (num > TBX_D_PVM_VIDEO_CODEC_LEVEL_NUM ? TBX_D_PVM_VIDEO_CODEC_LEVEL_NUM : num);
    if (out_pList != nullptr) {
        *out_pList = _TBX_S_MPI_MON_VIDEO_CODEC_LEVEL_LIST{};
        out_pList->iLevelNum = num;
        for (int i = 0; i < num; ++i) {
            out_pList->tLevel[i] = answer.tLevelList.tLevel[i];
        }
    }
    ShowInfo(op.t.sOkEn, op.t.sOkCn);
    return 0;
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_GetCurVideoQualityLevel(int* out_piLevel) {
    const OpRow& op = kOps[kOpGetCurVideoQualityLevel];
    _TBX_S_PVM_OB_GET_VIDEO_QUALITY_LEVEL answer{};
    // An 8-byte request and reply; the level is written only when out_piLevel is non-null.
    const int code = QualityAnswer(op.iOrderCode, 8, op.t, &answer);
    if (code != 0) {
        return code;
    }
    if (out_piLevel != nullptr) {
        *out_piLevel = answer.iLevel;
    }
    ShowInfo(op.t.sOkEn, op.t.sOkCn);
    return 0;
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_SetVideoQualityLevel(int in_iLevel) {
    // A kPlainPlaying row, so play must be started. Its result is mapped by QualityCode like the
    // two queries above.
    return QualityCode(RunOp(kOpSetVideoQualityLevel, _TBX_S_PVM_OB_SET_VIDEO_QUALITY_LEVEL{0, in_iLevel}));
}

// ---------------------------------------------------------------------------------------
// Configuration and other data out

int TBX_C_VPI_NXTP_Camera::ConfigOut(int32_t in_iOrderCode, unsigned char* io_pBody, int in_iBodyLen,
                                     int in_iPrefix, const Texts& in_tTexts, const char* in_sShortText,
                                     const char* in_sCopyText, unsigned char** out_ppData,
                                     int* out_piDataLen) {
    // Runs the order with no play check and hands the caller a malloc'd copy of the reply after a
    // header of in_iPrefix bytes. For a prefix of 12 and a 40-byte reply, the caller gets 28 bytes
    // plus a terminating zero.
    unsigned char* reply = nullptr;
    int32_t replyLen = 0;
    const int code = PatternOrder(in_iOrderCode, io_pBody, in_iBodyLen, false, in_tTexts, &reply, &replyLen);
    if (code != 0) {
        return code;
    }
    // A reply no longer than the header is an error, so at least one data byte must follow the
    // header.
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
    const OpRow& op = kOps[kOpGetConfig];
    // A negative length, or a length without data, is refused and only logged, with no last error
    // set.
    if (in_iDataLen < 0 || (in_pData == nullptr && in_iDataLen != 0)) {
        TBX_F_LOG_SR_ShowInfo("\xBB\xF1\xC8\xA1\xC5\xE4\xD6\xC3\xCA\xA7\xB0\xDC\xA3\xAC\xB2\xCE\xCA\xFD\xB4"
                              "\xED\xCE\xF3!" /* 获取配置失败，参数错误! */);
        return TBX_D_CAMERA_ERR_PARAM;
    }
    uint32_t connId = 0;
    // Checked here so a missing connection is reported before the body is built; ConfigOut's
    // PatternOrder checks again.
    const int ready = Admit(PlayNeed::kAny, TBX_D_CAMERA_ERR_NOT_PLAYING, op.t, &connId);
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
    // The reply's first 12 bytes are skipped before the data is copied out.
    return ConfigOut(op.iOrderCode, body.get(), len, 12, op.t, "Config data len error.",
                     "Get config data TBX_F_MEM_MG_SetDataToBuf fail.", out_ppData, out_piDataLen);
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_GetConfig(int in_iCfgType, unsigned char** out_ppData,
                                                          int* out_piDataLen) {
    // The same order with no request data: an empty data field.
    return TBX_F_MPI_MON_Camera_GetConfig(in_iCfgType, nullptr, 0, out_ppData, out_piDataLen);
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_GetDefConfig(int in_iCfgType, int in_iSubType,
                                                             unsigned char** out_ppData, int* out_piDataLen) {
    const OpRow& op = kOps[kOpGetDefConfig];
    unsigned char buf[16];
    const int len = WriteFixed(_TBX_S_PVM_OB_GET_DEF_CONFIG{0, in_iCfgType, in_iSubType, 0}, buf);
    // Skips a 16-byte header in the reply.
    return ConfigOut(op.iOrderCode, buf, len, 16, op.t, "Config data len error.",
                     "Get default config data TBX_F_MEM_MG_SetDataToBuf fail.", out_ppData, out_piDataLen);
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_ExportConfig(unsigned char** out_ppData, int* out_piDataLen) {
    const OpRow& op = kOps[kOpExportConfig];
    unsigned char buf[8];
    const int len = WriteFixed(_TBX_S_PVM_OB_IEC_EXP_CONFIG{0, 0}, buf);
    // Skips an 8-byte header in the reply.
    return ConfigOut(op.iOrderCode, buf, len, 8, op.t, "Config data len error.",
                     "Export config data TBX_F_MEM_MG_SetDataToBuf fail.", out_ppData, out_piDataLen);
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_QueryAbility(int in_iAbilityType, unsigned char** out_ppData,
                                                             int* out_piDataLen) {
    const OpRow& op = kOps[kOpQueryAbility];
    unsigned char buf[12];
    const int len = WriteFixed(_TBX_S_PVM_OB_RMY_QUERY_ABILITY{0, in_iAbilityType, 0}, buf);
    // Skips a 12-byte header in the reply.
    return ConfigOut(op.iOrderCode, buf, len, 12, op.t, "Query ability len error.",
                     "Query ability TBX_F_MEM_MG_SetDataToBuf fail.", out_ppData, out_piDataLen);
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_CallCustomFunc(int in_iFuncId, const unsigned char* in_pData,
                                                               int in_iDataLen, unsigned char** out_ppData,
                                                               int* out_piDataLen) {
    const OpRow& op = kOps[kOpCallCustomFunc];
    uint32_t connId = 0;
    // Connection only, no play check. Admission comes before the body is built, so a refusal costs
    // no allocation.
    const int ready = Admit(PlayNeed::kAny, TBX_D_CAMERA_ERR_NOT_PLAYING, op.t, &connId);
    if (ready != 0) {
        return ready;
    }
    // A null pointer or a length of 0 or less sends the function id with no data.
    const int dataLen = in_pData != nullptr && in_iDataLen > 0 ? in_iDataLen : 0;
    int len = 0;
    std::unique_ptr<unsigned char[]> body =
        MakeBody(_TBX_S_PVM_OB_CUSTOM{0, in_iFuncId, dataLen > 0 ? in_pData : nullptr, dataLen}, &len);
    if (body == nullptr) {
        SetLastErrorText(TBX_D_CAMERA_ERR_OTHER, "Call custom func malloc fail.");
        return TBX_D_CAMERA_ERR_OTHER;
    }
    // MakeBody leaves 0 in the connection field; the id from Admit is written in before sending.
    TBX_F_PVM_MSG_SetU32(body.get(), connId);
    uint32_t result = 0;
    unsigned char* reply = nullptr;
    int32_t replyLen = 0;
    const int ret = CallOrder(op.iOrderCode, body.get(), len, m_iOrderTimeout, &result, &reply, &replyLen);
    // The call failure and the refusal are named differently.
    int code = ret != 0 ? OrderResult(ret, 0, "Call custom func", "调用定制功能")
                        : OrderResult(0, result, "Custom", "定制");
    if (code != 0) {
        ReleaseReply(reply);
        return code;
    }
    // A reply shorter than its 12-byte header is an error. Exactly 12 bytes is a success with no
    // data.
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
    ShowInfo(op.t.sOkEn, op.t.sOkCn);
    return 0;
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_TimerSnapshot(int in_iChannel, unsigned char** out_ppData,
                                                              int* out_piDataLen) {
    const OpRow& op = kOps[kOpTimerSnapshot];
    // A 780-byte zeroed request; only its first fields are written, and all 780 bytes are sent.
    unsigned char buf[780] = {};
    const int len = WriteFixed(_TBX_S_PVM_OB_TIMER_SNAPSHOT{0, 1, in_iChannel}, buf);
    (void)len;
    // A header of 0, so the whole reply goes to the caller; an empty reply is an error.
    return ConfigOut(op.iOrderCode, buf, sizeof buf, 0, op.t, "timer snapshot len error.",
                     "timer snapshot TBX_F_MEM_MG_SetDataToBuf fail.", out_ppData, out_piDataLen);
}
