/*
 * Alarm and push setting requests of the monitoring client. Each public function checks the client
 * and its arguments, packs a fixed-size, zero-filled body that starts with the record's login id,
 * and sends it through Call. Set forms do not read the reply. Get forms pass a reader (ReadWords
 * or ReadLanguage) that takes values from the reply at fixed offsets; the caller's outputs are
 * written only after the call returned 1. ActivateUserPush sends nothing and only stores values on
 * the record.
 */
#include "TBX_MPI_MON_PushSetRequ.h"

#include "TBX_MPI_MON_AlarmLogRequ.h"
#include "TBX_MPI_MON_PrClient.h"
#include "TBX_SYS_ByteCursor.h"
#include "TBX_SYS_ByteOrder.h"
#include "TBX_SYS_Thread.h"

#include <cstring>

namespace {

// Records error code 1 with its text and returns -1, the value both readers return when the reply
// is too short.
int LengthError() {
    TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(1, "iRespDataLen error");
    return -1;
}

// Reads 32-bit signed words at given offsets; the reply must hold them all.
struct Words {
    // Number of words to read. It indexes iOffset and pOut, which have room for two.
    int iCount;
    // Byte offsets into the reply; one 32-bit word is read at each.
    int iOffset[2];
    // Where each word goes; nothing is written here until every word was read.
    int* pOut[2];
};

// Every read goes into a local array first, and the reader's state after the last read decides the
// outcome. If any seek or read fell outside the reply, no output is touched and the length error
// is returned.
int ReadWords(void* in_pUser, const unsigned char* in_pData, int in_iLen) {
    const Words* words = static_cast<const Words*>(in_pUser);
    // A negative length is taken as an empty reply, so any read fails instead of using a huge
    // size.
    tbxbo::Reader r(in_pData, in_iLen > 0 ? static_cast<size_t>(in_iLen) : 0);
    int32_t values[sizeof(Words::iOffset) / sizeof(Words::iOffset[0])] = {};
    for (int i = 0; i < words->iCount; ++i) {
        r.Seek(static_cast<uint64_t>(words->iOffset[i]));
        values[i] = r.I32();
    }
    if (!r.Ok()) {
        return LengthError();
    }
    for (int i = 0; i < words->iCount; ++i) {
        *words->pOut[i] = values[i];
    }
    return 1;
}

struct Language {
    // The caller's 32-byte buffer that ReadLanguage fills.
    char* sOut;
};

// The language at 136 (char[32]).
int ReadLanguage(void* in_pUser, const unsigned char* in_pData, int in_iLen) {
    // 136 + 32 = 168, so the reply must reach the end of the language field.
    if (in_pData == nullptr || in_iLen < 168) {
        return LengthError();
    }
    tbxbo::GetText(in_pData + 136, static_cast<Language*>(in_pUser)->sOut, 32);
    return 1;
}

bool Ready(_TBX_S_MPI_MON_CLIENT_DATA* in_pClient, const char* in_sFuncName) {
    // True only when the client check passes; every public function runs it before its argument
    // checks.
    return TBX_F_MPI_MON_CLT_PR_RequCheckClient(in_pClient, in_sFuncName) == 1;
}

int Call(_TBX_S_MPI_MON_CLIENT_DATA* in_pClient, uint32_t in_dwFunc, const char* in_sCn, const char* in_sEn,
         const unsigned char* in_pBody, int in_iLen, TBX_PFN_MPI_MON_CLT_REQU_READ in_pfnRead = nullptr,
         void* in_pUser = nullptr) {
    // The request descriptor holds the function code and its two names, with the last field 0. The
    // body, the optional reader and its user pointer go to the client core's call, whose result is
    // returned unchanged.
    const _TBX_S_MPI_MON_CLT_REQU requ = {in_dwFunc, in_sCn, in_sEn, 0};
    return TBX_F_MPI_MON_CLT_PR_RequCallOwnErr(in_pClient, &requ, in_pBody, in_iLen, in_pfnRead, in_pUser);
}

// {login id, value}: the set and get forms of one 32-bit setting.
int ValueRequ(_TBX_S_MPI_MON_CLIENT_DATA* in_pClient, uint32_t in_dwFunc, const char* in_sCn,
              const char* in_sEn, int in_iValue, int* out_piValue) {
    // The body starts with the login id, so the login is checked before the body is built.
    if (TBX_F_MPI_MON_CLT_PR_RequCheckLogin(in_pClient) != 1) {
        return 0;
    }
    unsigned char body[8];
    tbxbo::Put32(body, in_pClient->dwLoginId.load());
    tbxbo::Put32(body + 4, static_cast<uint32_t>(in_iValue));
    // Set form: the reply is not read, and Call's result is returned.
    if (out_piValue == nullptr) {
        return Call(in_pClient, in_dwFunc, in_sCn, in_sEn, body, sizeof body);
    }
    int value = 0;
    // Get form: the single word at reply offset 4 is read into a local and copied out only on
    // success.
    Words words = {1, {4, 0}, {&value, nullptr}};
    if (Call(in_pClient, in_dwFunc, in_sCn, in_sEn, body, sizeof body, ReadWords, &words) != 1) {
        return 0;
    }
    *out_piValue = value;
    return 1;
}

int LanguageRequ(_TBX_S_MPI_MON_CLIENT_DATA* in_pClient, const char* in_sFuncName, uint32_t in_dwFunc,
                 const char* in_sCn, const char* in_sEn, int in_iValue, const char* in_sToken,
                 const char* in_sLanguage, char* out_sLanguage) {
    // Shared by the get and set forms of the notify language. The set form passes a language and
    // no output; the get form passes the reverse.
    if (!Ready(in_pClient, in_sFuncName)) {
        return 0;
    }
    if (TBX_F_MPI_MON_CLT_PR_RequTextFits(in_sToken, 128, 0) != 1) {
        return TBX_F_MPI_MON_CLT_PR_RequBadArg(in_sFuncName, "in_sToken");
    }
    if (in_sLanguage != nullptr && TBX_F_MPI_MON_CLT_PR_RequTextFits(in_sLanguage, 32, 0) != 1) {
        return TBX_F_MPI_MON_CLT_PR_RequBadArg(in_sFuncName, "in_sLanguage");
    }
    // At least one of the two must be given.
    if (out_sLanguage == nullptr && in_sLanguage == nullptr) {
        return TBX_F_MPI_MON_CLT_PR_RequBadArg(in_sFuncName, "out_sLanguage");
    }
    if (TBX_F_MPI_MON_CLT_PR_RequCheckLogin(in_pClient) != 1) {
        return 0;
    }
    // Login id, value, token (128) and language (32) fill 168 bytes; the last 64 of the 232 stay
    // zero.
    unsigned char body[232] = {};
    tbxbo::Writer w(body, sizeof body);
    w.U32(in_pClient->dwLoginId.load());
    w.U32(static_cast<uint32_t>(in_iValue));
    w.Text(in_sToken, 128);
    w.Text(in_sLanguage, 32);
    if (out_sLanguage == nullptr) {
        return Call(in_pClient, in_dwFunc, in_sCn, in_sEn, body, sizeof body);
    }
    // Read into a local so the caller's buffer, which must hold 32 bytes, is written only after a
    // successful call.
    char language[32] = {};
    Language read = {language};
    if (Call(in_pClient, in_dwFunc, in_sCn, in_sEn, body, sizeof body, ReadLanguage, &read) != 1) {
        return 0;
    }
    memcpy(out_sLanguage, language, sizeof language);
    return 1;
}

// The token of the record's login parameters.
void PutOwnToken(tbxbo::Writer& w, _TBX_S_MPI_MON_CLIENT_DATA* in_pClient) {
    // The login parameters are read under hCfgMutex, the same mutex ActivateUserPush holds while
    // it writes the push settings.
    TBX_F_THREAD_Mutex_Lock(in_pClient->hCfgMutex);
    w.Text(in_pClient->stPrInParam.sClientToken, 128);
    TBX_F_THREAD_Mutex_Unlock(in_pClient->hCfgMutex);
}

} // namespace

int TBX_F_MPI_MON_CLT_ARM_AlarmRecord_Village_SetAlarmResult(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                                             const char* in_sAlarmRecordId,
                                                             const char* in_sResult) {
    const char* fn = "TBX_F_MPI_MON_CLT_ARM_AlarmRecord_Village_SetAlarmResult";
    if (TBX_F_MPI_MON_CLT_PR_RequCheckArgs(
            in_hMonClient, fn,
            {TBX_F_MPI_MON_CLT_PR_RequTextArg(in_sAlarmRecordId, 32, 1, "in_sAlarmRecordId"),
             TBX_F_MPI_MON_CLT_PR_RequTextArg(in_sResult, 64, 0, "in_sResult")}) != 1) {
        return 0;
    }
    // Login id (4), record id (32) and result (64) fill the 100 bytes exactly.
    unsigned char body[100] = {};
    tbxbo::Writer w(body, sizeof body);
    w.U32(in_hMonClient->dwLoginId.load());
    w.Text(in_sAlarmRecordId, 32);
    w.Text(in_sResult, 64);
    return Call(in_hMonClient, TBX_D_MPI_MON_FUNC_ALARM_VILLAGE_SET_RESULT, "设置报警结果",
                "Set alarm result", body, sizeof body);
}

int TBX_F_MPI_MON_CLT_ARM_GetNotifyLanguage(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int in_iValue,
                                            const char* in_sToken, char* out_sLanguage) {
    // The argument error is raised only for a client that passed its check; either way 0 is
    // returned.
    if (out_sLanguage == nullptr) {
        if (Ready(in_hMonClient, "TBX_F_MPI_MON_CLT_ARM_GetNotifyLanguage")) {
            TBX_F_MPI_MON_CLT_PR_RequBadArg("TBX_F_MPI_MON_CLT_ARM_GetNotifyLanguage", "out_sLanguage");
        }
        return 0;
    }
    return LanguageRequ(in_hMonClient, "TBX_F_MPI_MON_CLT_ARM_GetNotifyLanguage",
                        TBX_D_MPI_MON_FUNC_GET_NOTIFY_LANGUAGE, "获取通知语言", "Get notify language",
                        in_iValue, in_sToken, nullptr, out_sLanguage);
}

int TBX_F_MPI_MON_CLT_ARM_SetNotifyLanguage(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int in_iValue,
                                            const char* in_sToken, const char* in_sLanguage) {
    const char* fn = "TBX_F_MPI_MON_CLT_ARM_SetNotifyLanguage";
    // Refused here so the error names in_sLanguage. With both texts null, LanguageRequ would name
    // out_sLanguage instead.
    if (in_sLanguage == nullptr) {
        if (Ready(in_hMonClient, fn)) {
            TBX_F_MPI_MON_CLT_PR_RequBadArg(fn, "in_sLanguage");
        }
        return 0;
    }
    return LanguageRequ(in_hMonClient, fn, TBX_D_MPI_MON_FUNC_SET_NOTIFY_LANGUAGE, "设置通知语言",
                        "Set notify language", in_iValue, in_sToken, in_sLanguage, nullptr);
}

int TBX_F_MPI_MON_CLT_ARM_SetAlarmEx(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_sDevId,
                                     const char* in_sAlarmType, const char* in_sToken) {
    const char* fn = "TBX_F_MPI_MON_CLT_ARM_SetAlarmEx";
    if (TBX_F_MPI_MON_CLT_PR_RequCheckArgs(
            in_hMonClient, fn,
            {TBX_F_MPI_MON_CLT_PR_RequTextArg(in_sDevId, 32, 1, "in_sDevId"),
             TBX_F_MPI_MON_CLT_PR_RequTextArg(in_sAlarmType, 64, 0, "in_sAlarmType"),
             TBX_F_MPI_MON_CLT_PR_RequTextArg(in_sToken, 128, 0, "in_sToken")}) != 1) {
        return 0;
    }
    // Login id, device id, alarm type and token write 228 bytes; the last 64 bytes stay zero.
    unsigned char body[292] = {};
    tbxbo::Writer w(body, sizeof body);
    w.U32(in_hMonClient->dwLoginId.load());
    w.Text(in_sDevId, 32);
    w.Text(in_sAlarmType, 64);
    w.Text(in_sToken, 128);
    return Call(in_hMonClient, TBX_D_MPI_MON_FUNC_ARM_SET_ALARM_EX, "布防2", "Deployment2", body,
                sizeof body);
}

int TBX_F_MPI_MON_CLT_ARM_GetClientAlarmNotifyParam(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                                    int* out_piValue) {
    const char* fn = "TBX_F_MPI_MON_CLT_ARM_GetClientAlarmNotifyParam";
    if (!Ready(in_hMonClient, fn)) {
        return 0;
    }
    // A null output must be refused here, since ValueRequ would take it as the set form and send
    // without reading.
    if (out_piValue == nullptr) {
        return TBX_F_MPI_MON_CLT_PR_RequBadArg(fn, "out_piValue");
    }
    return ValueRequ(in_hMonClient, TBX_D_MPI_MON_FUNC_GET_CLIENT_ALARM_NOTIFY, "获取客户端的报警通知参数",
                     "Get client alarm notify param", 0, out_piValue);
}

int TBX_F_MPI_MON_CLT_ARM_SetClientAlarmNotifyParam(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                                    int in_iValue) {
    if (!Ready(in_hMonClient, "TBX_F_MPI_MON_CLT_ARM_SetClientAlarmNotifyParam")) {
        return 0;
    }
    // No output is passed, so ValueRequ sends the value and does not read the reply.
    return ValueRequ(in_hMonClient, TBX_D_MPI_MON_FUNC_SET_CLIENT_ALARM_NOTIFY, "设置客户端的报警通知参数",
                     "Set client alarm notify param", in_iValue, nullptr);
}

int TBX_F_MPI_MON_CLT_ARM_UpdateClientToken(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                            const char* in_sToken) {
    const char* fn = "TBX_F_MPI_MON_CLT_ARM_UpdateClientToken";
    if (TBX_F_MPI_MON_CLT_PR_RequCheckArgs(
            in_hMonClient, fn, {TBX_F_MPI_MON_CLT_PR_RequTextArg(in_sToken, 128, 0, "in_sToken")}) != 1) {
        return 0;
    }
    // Login id and token fill the 132 bytes exactly.
    unsigned char body[132] = {};
    tbxbo::Writer w(body, sizeof body);
    w.U32(in_hMonClient->dwLoginId.load());
    w.Text(in_sToken, 128);
    return Call(in_hMonClient, TBX_D_MPI_MON_FUNC_UPDATE_CLIENT_TOKEN, "更新客户端TOKEN",
                "Update client token", body, sizeof body);
}

int TBX_F_MPI_MON_CLT_ARM_GetClientIfRecvPush(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int* out_piFlag) {
    const char* fn = "TBX_F_MPI_MON_CLT_ARM_GetClientIfRecvPush";
    if (!Ready(in_hMonClient, fn)) {
        return 0;
    }
    // As in the alarm notify getter, a null output would turn ValueRequ into the set form.
    if (out_piFlag == nullptr) {
        return TBX_F_MPI_MON_CLT_PR_RequBadArg(fn, "out_piFlag");
    }
    return ValueRequ(in_hMonClient, TBX_D_MPI_MON_FUNC_GET_CLIENT_RECV_PUSH, "获取客户端是否接收推送",
                     "Get the client to receive push", 0, out_piFlag);
}

int TBX_F_MPI_MON_CLT_ARM_SetClientIfRecvPush(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int in_iFlag) {
    if (!Ready(in_hMonClient, "TBX_F_MPI_MON_CLT_ARM_SetClientIfRecvPush")) {
        return 0;
    }
    return ValueRequ(in_hMonClient, TBX_D_MPI_MON_FUNC_SET_CLIENT_RECV_PUSH, "设置客户端是否接收推送",
                     "Sets the client to receive push", in_iFlag, nullptr);
}

int TBX_F_MPI_MON_CLT_ARM_GetClientPushParam(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int* out_piA,
                                             int* out_piB) {
    const char* fn = "TBX_F_MPI_MON_CLT_ARM_GetClientPushParam";
    if (!Ready(in_hMonClient, fn)) {
        return 0;
    }
    if (out_piA == nullptr || out_piB == nullptr) {
        // The error names the first null output.
        return TBX_F_MPI_MON_CLT_PR_RequBadArg(fn, out_piA == nullptr ? "out_piA" : "out_piB");
    }
    if (TBX_F_MPI_MON_CLT_PR_RequCheckLogin(in_hMonClient) != 1) {
        return 0;
    }
    // The login id and the record's own token fill 132 bytes; the last 8 stay zero.
    unsigned char body[140] = {};
    tbxbo::Writer w(body, sizeof body);
    w.U32(in_hMonClient->dwLoginId.load());
    PutOwnToken(w, in_hMonClient);
    int a = 0;
    int b = 0;
    // The two words are read at reply offsets 132 and 136, so the reply needs at least 140 bytes.
    // The outputs are written only when both words were read.
    Words words = {2, {132, 136}, {&a, &b}};
    if (Call(in_hMonClient, TBX_D_MPI_MON_FUNC_GET_CLIENT_PUSH_PARAM, "获取客户端推送参数",
             "Get client push param", body, sizeof body, ReadWords, &words) != 1) {
        return 0;
    }
    *out_piA = a;
    *out_piB = b;
    return 1;
}

int TBX_F_MPI_MON_CLT_ARM_SetClientPushParam(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int in_iA, int in_iB,
                                             int in_iC, int in_iD) {
    // There are no arguments to check, so the login check follows the client check directly.
    if (!Ready(in_hMonClient, "TBX_F_MPI_MON_CLT_ARM_SetClientPushParam") ||
        TBX_F_MPI_MON_CLT_PR_RequCheckLogin(in_hMonClient) != 1) {
        return 0;
    }
    // Login id (4), own token (128) and the four values (16) fill 148 bytes.
    unsigned char body[148] = {};
    tbxbo::Writer w(body, sizeof body);
    w.U32(in_hMonClient->dwLoginId.load());
    PutOwnToken(w, in_hMonClient);
    for (int v : {in_iA, in_iB, in_iC, in_iD}) {
        w.U32(static_cast<uint32_t>(v));
    }
    return Call(in_hMonClient, TBX_D_MPI_MON_FUNC_SET_CLIENT_PUSH_PARAM, "设置客户端推送参数",
                "Set client push param", body, sizeof body);
}

int TBX_F_MPI_MON_CLT_ARM_ActivateUserPush(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int in_iA, int in_iB) {
    if (!Ready(in_hMonClient, "TBX_F_MPI_MON_CLT_ARM_ActivateUserPush")) {
        return 0;
    }
    // No request is sent and the login is not checked: the two values are stored on the record
    // under the config mutex.
    TBX_F_THREAD_Mutex_Lock(in_hMonClient->hCfgMutex);
    in_hMonClient->dwPushSetting1 = static_cast<uint32_t>(in_iA);
    in_hMonClient->dwPushSetting2 = static_cast<uint32_t>(in_iB);
    TBX_F_THREAD_Mutex_Unlock(in_hMonClient->hCfgMutex);
    // Set after the mutex is released, so it is not written under hCfgMutex.
    in_hMonClient->dwIfPushActivated = 0;
    return 1;
}
