/*
 * Builds each arming request as a zero-filled body of fixed size that starts with the login id and
 * a 32-byte device id, then sends it through the common request call. Only the arming-information
 * query reads a reply. Every request first passes Ready, which checks the record, the device id
 * and the login in that order, so a failure leaves the last error of the first check that failed.
 * The reply reader decodes the fixed layout into a local copy and hands it to the caller only when
 * the whole layout could be read.
 */
#include "TBX_MPI_MON_ArmRequ.h"

#include "TBX_MPI_MON_AlarmLogRequ.h"
#include "TBX_MPI_MON_PrClient.h"
#include "TBX_SYS_ByteCursor.h"
#include "TBX_SYS_ByteOrder.h"

#include <algorithm>
#include <cstring>

namespace {

// The record, the device id (1-31 characters) and the login; 1 when the request may go.
bool Ready(_TBX_S_MPI_MON_CLIENT_DATA* in_pClient, const char* in_sFuncName, const char* in_sDevId) {
    // A dead handle leaves RequCheckClient's last error 12, naming this function.
    if (TBX_F_MPI_MON_CLT_PR_RequCheckClient(in_pClient, in_sFuncName) != 1) {
        return false;
    }
    // The field is 32 bytes and text is required: 1 to 31 characters fit, while an empty id or one
    // of 32 or more characters fails with last error 12.
    if (TBX_F_MPI_MON_CLT_PR_RequTextFits(in_sDevId, 32, 1) != 1) {
        TBX_F_MPI_MON_CLT_PR_RequBadArg(in_sFuncName, "in_sDevId");
        return false;
    }
    // A login id of 0 counts as not logged in and gives last error 124.
    return TBX_F_MPI_MON_CLT_PR_RequCheckLogin(in_pClient) == 1;
}

// A text field of in_iSize (at most 128) bytes.
void PutField(tbxbo::Writer& w, const char* in_sText, int in_iSize) {
    // The staging buffer is 128 bytes, the largest size any caller passes (32, 64 or 128). Exactly
    // in_iSize bytes are written, so each field keeps its fixed width in the body.
    unsigned char field[128];
    tbxbo::PutText(field, in_sText, in_iSize);
    w.Bytes(field, static_cast<size_t>(in_iSize));
}

// Body start: login id and device id.
void PutHead(tbxbo::Writer& w, _TBX_S_MPI_MON_CLIENT_DATA* in_pClient, const char* in_sDevId) {
    // The head is 36 bytes: 4 bytes of login id, then the 32-byte device field. Every body size
    // below counts these 36 first.
    w.U32(in_pClient->dwLoginId.load());
    PutField(w, in_sDevId, 32);
}

int Send(_TBX_S_MPI_MON_CLIENT_DATA* in_pClient, uint32_t in_dwFunc, const char* in_sCn, const char* in_sEn,
         const unsigned char* in_pBody, int in_iLen) {
    // No reader is passed, so a zero server result is success and any reply bytes are ignored.
    const _TBX_S_MPI_MON_CLT_REQU requ = {in_dwFunc, in_sCn, in_sEn, 0};
    return TBX_F_MPI_MON_CLT_PR_RequCall(in_pClient, &requ, in_pBody, in_iLen, nullptr, nullptr);
}

int NotifyRequ(_TBX_S_MPI_MON_CLIENT_DATA* in_pClient, const char* in_sFuncName, uint32_t in_dwFunc,
               const char* in_sCn, const char* in_sEn, const char* in_sDevId, int in_iType,
               const char* in_sParam) {
    if (!Ready(in_pClient, in_sFuncName, in_sDevId)) {
        return 0;
    }
    if (TBX_F_MPI_MON_CLT_PR_RequTextFits(in_sParam, 128, 0) != 1) {
        return TBX_F_MPI_MON_CLT_PR_RequBadArg(in_sFuncName, "in_sParam");
    }
    // 168 = 36 of head + 4 of type + 128 of parameter. The parameter may be empty but must end
    // within its 128 bytes.
    unsigned char body[168] = {};
    tbxbo::Writer w(body, sizeof body);
    PutHead(w, in_pClient, in_sDevId);
    w.U32(static_cast<uint32_t>(in_iType));
    PutField(w, in_sParam, 128);
    return Send(in_pClient, in_dwFunc, in_sCn, in_sEn, body, sizeof body);
}

// Carries the caller's output pointer through the request core's void* user argument.
struct ArmRead {
    _TBX_S_MPI_MON_ARM_INFO* pInfo;
};

// Returns -1 rather than 0 on a bad reply. The request core then keeps the reader's own last error
// 1 instead of replacing it with code 9.
int ReadArm(void* in_pUser, const unsigned char* in_pData, int in_iLen) {
    return TBX_F_MPI_MON_CLT_PR_ReadArmInfoReply(static_cast<ArmRead*>(in_pUser)->pInfo, in_pData, in_iLen) ==
                   1
               ? 1
               : -1;
}

} // namespace

int TBX_F_MPI_MON_CLT_PR_ReadArmInfoReply(_TBX_S_MPI_MON_ARM_INFO* out_pArmInfo,
                                          const unsigned char* in_pData, int in_iLen) {
    // The whole fixed layout must be present. A longer reply is accepted and its tail is ignored.
    if (in_pData == nullptr || in_iLen < TBX_D_MPI_MON_ARM_INFO_SIZE) {
        TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(1, "iRespDataLen error");
        return 0;
    }
    _TBX_S_MPI_MON_ARM_INFO info;
    memset(&info, 0, sizeof info);
    tbxbo::Reader r(in_pData, static_cast<size_t>(in_iLen));
    // The first 36 bytes, the size of the request head, are skipped.
    r.Skip(36);
    info.dwNumber = r.U32();
    // The alarm type is taken from the 64-byte field at the cursor, which the Skip(64) then
    // passes.
    tbxbo::GetText(r.Here(), info.sAlarmType, sizeof info.sAlarmType);
    r.Skip(64);
    info.dwArmState = r.U32();
    info.dwNotifyState = r.U32();
    info.dwActionState = r.U32();
    const int32_t notifyNum = r.I32();
    // A count from the reply is clamped into 0..MAX. For example, -3 gives 0, and MAX+5 gives MAX.
    info.iNotifyNum = std::clamp<int32_t>(notifyNum, 0, TBX_D_MPI_MON_ARM_NOTIFY_MAX);
    // Every slot is read whether it is used or not, so the cursor moves 132 bytes per slot (4 of
    // type + 128 of parameter) and the action part starts at its fixed offset.
    for (int i = 0; i < TBX_D_MPI_MON_ARM_NOTIFY_MAX; ++i) {
        const uint32_t type = r.U32();
        if (i < info.iNotifyNum) {
            info.tNotify[i].dwType = type;
            tbxbo::GetText(r.Here(), info.tNotify[i].sParam, sizeof info.tNotify[i].sParam);
        }
        r.Skip(128);
    }
    const int32_t actionNum = r.I32();
    info.iActionNum = std::clamp<int32_t>(actionNum, 0, TBX_D_MPI_MON_ARM_ACTION_MAX);
    // Actions work the same way: each slot is five 32-bit values, 20 bytes. Slots past the count
    // stay zero from the memset.
    for (int i = 0; i < TBX_D_MPI_MON_ARM_ACTION_MAX; ++i) {
        _TBX_S_MPI_MON_ARM_ACTION a;
        a.iType = r.I32();
        a.iStopType = r.I32();
        a.iPhoneSpaceTime = r.I32();
        a.iTotalTime = r.I32();
        a.iPtzCruiseId = r.I32();
        if (i < info.iActionNum) {
            info.tAction[i] = a;
        }
    }
    // A failed cursor also covers any read past in_iLen. On this path out_pArmInfo is left
    // untouched.
    if (!r.Ok()) {
        TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(1, "iRespDataLen error");
        return 0;
    }
    *out_pArmInfo = info;
    return 1;
}

int TBX_F_MPI_MON_CLT_ARM_SetAlarm(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_sDevId,
                                   const char* in_sAlarmType) {
    const char* fn = "TBX_F_MPI_MON_CLT_ARM_SetAlarm";
    if (!Ready(in_hMonClient, fn, in_sDevId)) {
        return 0;
    }
    if (TBX_F_MPI_MON_CLT_PR_RequTextFits(in_sAlarmType, 64, 0) != 1) {
        return TBX_F_MPI_MON_CLT_PR_RequBadArg(fn, "in_sAlarmType");
    }
    // 100 = 36 of head + the 64-byte alarm-type field. The alarm type may be empty.
    unsigned char body[100] = {};
    tbxbo::Writer w(body, sizeof body);
    PutHead(w, in_hMonClient, in_sDevId);
    PutField(w, in_sAlarmType, 64);
    return Send(in_hMonClient, TBX_D_MPI_MON_FUNC_ARM_SET_ALARM, "布防", "Deployment", body, sizeof body);
}

int TBX_F_MPI_MON_CLT_ARM_CancelAlarm(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_sDevId) {
    if (!Ready(in_hMonClient, "TBX_F_MPI_MON_CLT_ARM_CancelAlarm", in_sDevId)) {
        return 0;
    }
    // The body has the same 100-byte size as in SetAlarm, but only the head is written, so the
    // other 64 bytes go out as zeros.
    unsigned char body[100] = {};
    tbxbo::Writer w(body, sizeof body);
    PutHead(w, in_hMonClient, in_sDevId);
    return Send(in_hMonClient, TBX_D_MPI_MON_FUNC_ARM_CANCEL_ALARM, "撤防", "Disarm", body, sizeof body);
}

int TBX_F_MPI_MON_CLT_ARM_SetNotifyParam(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_sDevId,
                                         int in_iType, const char* in_sParam) {
    return NotifyRequ(in_hMonClient, "TBX_F_MPI_MON_CLT_ARM_SetNotifyParam",
                      TBX_D_MPI_MON_FUNC_ARM_SET_NOTIFY, "设置布防通知参数",
                      "Setting deployment notification parameters", in_sDevId, in_iType, in_sParam);
}

int TBX_F_MPI_MON_CLT_ARM_CancelNotifyParam(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_sDevId,
                                            int in_iType, const char* in_sParam) {
    return NotifyRequ(in_hMonClient, "TBX_F_MPI_MON_CLT_ARM_CancelNotifyParam",
                      TBX_D_MPI_MON_FUNC_ARM_CANCEL_NOTIFY, "取消布防通知参数",
                      "Cancel the deployment notification parameters", in_sDevId, in_iType, in_sParam);
}

int TBX_F_MPI_MON_CLT_ARM_SetAlarmAction(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_sDevId,
                                         int in_iType, int in_iStopType, int in_iPhoneSpaceTime,
                                         int in_iTotalTime, int in_iPtzCruiseId) {
    if (!Ready(in_hMonClient, "TBX_F_MPI_MON_CLT_ARM_SetAlarmAction", in_sDevId)) {
        return 0;
    }
    // 56 = 36 of head + five 4-byte values, written in parameter order.
    unsigned char body[56] = {};
    tbxbo::Writer w(body, sizeof body);
    PutHead(w, in_hMonClient, in_sDevId);
    for (int v : {in_iType, in_iStopType, in_iPhoneSpaceTime, in_iTotalTime, in_iPtzCruiseId}) {
        w.U32(static_cast<uint32_t>(v));
    }
    return Send(in_hMonClient, TBX_D_MPI_MON_FUNC_ARM_SET_ACTION, "设置报警联动", "Set the alarm", body,
                sizeof body);
}

int TBX_F_MPI_MON_CLT_ARM_CancelAlarmAction(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_sDevId,
                                            int in_iType) {
    if (!Ready(in_hMonClient, "TBX_F_MPI_MON_CLT_ARM_CancelAlarmAction", in_sDevId)) {
        return 0;
    }
    // 40 = 36 of head + the 4-byte type.
    unsigned char body[40] = {};
    tbxbo::Writer w(body, sizeof body);
    PutHead(w, in_hMonClient, in_sDevId);
    w.U32(static_cast<uint32_t>(in_iType));
    return Send(in_hMonClient, TBX_D_MPI_MON_FUNC_ARM_CANCEL_ACTION, "取消报警联动", "Cancel alarm linkage",
                body, sizeof body);
}

int TBX_F_MPI_MON_CLT_ARM_QueryArmInfo(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_sDevId,
                                       _TBX_S_MPI_MON_ARM_INFO* out_pArmInfo) {
    const char* fn = "TBX_F_MPI_MON_CLT_ARM_QueryArmInfo";
    // The handle is checked here, before out_pArmInfo, so a dead handle is reported as the
    // handle's error and not the output's. Ready checks it again.
    if (TBX_F_MPI_MON_CLT_PR_RequCheckClient(in_hMonClient, fn) != 1) {
        return 0;
    }
    if (out_pArmInfo == nullptr) {
        return TBX_F_MPI_MON_CLT_PR_RequBadArg(fn, "out_pArmInfo");
    }
    if (!Ready(in_hMonClient, fn, in_sDevId)) {
        return 0;
    }
    // The request body has the same 2884-byte size as the reply, with zeros after the 36-byte
    // head.
    unsigned char body[TBX_D_MPI_MON_ARM_INFO_SIZE] = {};
    tbxbo::Writer w(body, sizeof body);
    PutHead(w, in_hMonClient, in_sDevId);
    const _TBX_S_MPI_MON_CLT_REQU requ = {TBX_D_MPI_MON_FUNC_ARM_QUERY_INFO, "查询布防信息表",
                                          "Query deployment information table", 0};
    ArmRead read = {out_pArmInfo};
    // Unlike Send, this call gives its own success text and a reader. out_pArmInfo is filled only
    // when ReadArm returns 1.
    return TBX_F_MPI_MON_CLT_PR_RequCallOwnErrEx(in_hMonClient, &requ, "查询布防信息成功!",
                                                 "Query deployment information table success!", body,
                                                 sizeof body, ReadArm, &read);
}

int TBX_F_MPI_MON_CLT_ARM_ArmCtrl(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_sDevId,
                                  int in_iCtrlCode) {
    if (!Ready(in_hMonClient, "TBX_F_MPI_MON_CLT_ARM_ArmCtrl", in_sDevId)) {
        return 0;
    }
    // 40 = 36 of head + the 4-byte control code.
    unsigned char body[40] = {};
    tbxbo::Writer w(body, sizeof body);
    PutHead(w, in_hMonClient, in_sDevId);
    w.U32(static_cast<uint32_t>(in_iCtrlCode));
    return Send(in_hMonClient, TBX_D_MPI_MON_FUNC_ARM_CTRL, "布防控制", "Protection control", body,
                sizeof body);
}
