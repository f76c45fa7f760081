/*
 * Sends account requests from the monitoring client: registration in three forms, unregistering,
 * password change and recovery, an SMS code, user id allocation, the registered email, the bound
 * login user and the device add limit. Each public function checks the client handle and its text
 * arguments, and enciphers any password or phone number into a fixed kEnc-byte field. The body is
 * laid out by tbxbo::Writer at fixed field widths and sent through the
 * TBX_F_MPI_MON_CLT_PR_RequCall family. Replies are read at fixed offsets, through Part and
 * ReadPart or a reader of their own. Outputs are written only when the call returns 1, and
 * enciphered fields and bodies are zeroed once sent.
 */
#include "TBX_MPI_MON_AccountMoreRequ.h"

#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_AlarmLogRequ.h"
#include "TBX_MPI_MON_PrClient.h"
#include "TBX_MPI_MON_PrDevList.h"
#include "TBX_MPI_MON_PwdEnc.h"
#include "TBX_SYS_ByteCursor.h"
#include "TBX_SYS_ByteOrder.h"

#include <cstring>

namespace {

// The width of every enciphered field in a body; Encipher writes exactly this many bytes, or
// zeroes them on failure.
constexpr int kEnc = TBX_D_MPI_MON_PWDENC_FIELD_SIZE;

// Any nonzero message language picks the English text; 0 picks the Chinese one.
bool English(const _TBX_S_MPI_MON_CLIENT_DATA* in_pClient) {
    return in_pClient->dwMsgLanguage.load() != 0;
}

// An enciphered field; on failure last error 6 with the given text.
bool Encipher(const _TBX_S_MPI_MON_CLIENT_DATA* in_pClient, const char* in_sText, char* out_sEnc,
              const char* in_sCn, const char* in_sEn) {
    // A null text fails the same way as a failed encryption: the field is zeroed and error 6 is
    // set, so no body is built from a half-filled field.
    if (in_sText != nullptr && TBX_F_MPI_MON_PWDENC_PwdEncrypt(in_sText, out_sEnc, kEnc) == 1) {
        return true;
    }
    memset(out_sEnc, 0, kEnc);
    TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(6, English(in_pClient) ? in_sEn : in_sCn);
    return false;
}

// A fixed-size reply part copied out when the reply holds it.
struct Part {
    int iOffset;
    int iSize;
    void* pOut;
};

// The reader for calls that need one field of the reply. It fails with error 1 and returns -1 when
// the reply is null or shorter than offset plus size. For example, Part {256, 4} needs at least
// 260 reply bytes; a 259-byte reply fails and nothing is copied.
int ReadPart(void* in_pUser, const unsigned char* in_pData, int in_iLen) {
    const Part* part = static_cast<const Part*>(in_pUser);
    if (in_pData == nullptr || in_iLen < part->iOffset + part->iSize) {
        TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(1, "iRespDataLen error");
        return -1;
    }
    memcpy(part->pOut, in_pData + part->iOffset, static_cast<size_t>(part->iSize));
    return 1;
}

// Without a Part the plain request call is used and the reply body is not read. With a Part the
// OwnErr variant is used, with ReadPart run on the reply.
int Call(_TBX_S_MPI_MON_CLIENT_DATA* in_pClient, uint32_t in_dwFunc, const char* in_sCn, const char* in_sEn,
         const unsigned char* in_pBody, int in_iLen, Part* in_pPart = nullptr) {
    const _TBX_S_MPI_MON_CLT_REQU requ = {in_dwFunc, in_sCn, in_sEn, 0};
    if (in_pPart == nullptr) {
        return TBX_F_MPI_MON_CLT_PR_RequCall(in_pClient, &requ, in_pBody, in_iLen, nullptr, nullptr);
    }
    return TBX_F_MPI_MON_CLT_PR_RequCallOwnErr(in_pClient, &requ, in_pBody, in_iLen, ReadPart, in_pPart);
}

// Serves both no-active registrations; V2 adds the identity card, as a checked field and a body
// field, and uses its own function code. The checks stop at the first failure in the order
// written, so a bad client handle is reported before any text.
int NoActive(_TBX_S_MPI_MON_CLIENT_DATA* in_pClient, const char* in_sFuncName, bool in_bV2,
             const char* in_pClientId, int in_iValue, const char* in_pUserId, const char* in_pPwd,
             const char* in_pFindPwdEmail, const char* in_pUserName, const char* in_pLinkTelno,
             const char* in_pIdentityCard) {
    if (TBX_F_MPI_MON_CLT_PR_RequCheckClient(in_pClient, in_sFuncName) != 1 ||
        !TBX_F_MPI_MON_CLT_PR_RequTextOk(in_sFuncName, "in_pUserId", in_pUserId, 32, true) ||
        !TBX_F_MPI_MON_CLT_PR_RequTextOk(in_sFuncName, "in_pClientId", in_pClientId, 128, true) ||
        !TBX_F_MPI_MON_CLT_PR_RequTextOk(in_sFuncName, "in_pFindPwdEmail", in_pFindPwdEmail, 64, true) ||
        // Name and phone are optional on the registration form: given, but may be empty.
        !TBX_F_MPI_MON_CLT_PR_RequTextOk(in_sFuncName, "in_pUserName", in_pUserName, 20, false) ||
        !TBX_F_MPI_MON_CLT_PR_RequTextOk(in_sFuncName, "in_pLinkTelno", in_pLinkTelno, 20, false) ||
        (in_bV2 &&
         !TBX_F_MPI_MON_CLT_PR_RequTextOk(in_sFuncName, "in_pIdentityCard", in_pIdentityCard, 32, true))) {
        return 0;
    }
    char enc[kEnc];
    // The error text set when enciphering fails names the form being registered.
    if (!Encipher(in_pClient, in_pPwd, enc, in_bV2 ? "注册帐号(V2)失败." : "注册帐号失败.",
                  in_bV2 ? "Registered account(V2) failure." : "Registered account failure.")) {
        return 0;
    }
    // The buffer is zero-initialised, so bytes the writer does not reach, and optional texts left
    // empty, go out as zeros.
    unsigned char body[684] = {};
    tbxbo::Writer w(body, sizeof body);
    w.Text(in_pClientId, 128);
    w.U32(static_cast<uint32_t>(in_iValue));
    w.Text(in_pUserId, 32);
    w.Text(enc, kEnc);
    w.Text(in_pFindPwdEmail, 64);
    w.Text(in_pUserName, 20);
    w.Text(in_pLinkTelno, 20);
    if (in_bV2) {
        w.Text(in_pIdentityCard, 32);
    }
    memset(enc, 0, sizeof enc);
    // V1 sends only the first 524 bytes of the buffer; V2 sends all 684.
    const int ok = in_bV2 ? Call(in_pClient, TBX_D_MPI_MON_FUNC_REGISTER_NO_ACTIVE_V2, "注册帐号(V2)",
                                 "Registered account(V2)", body, 684)
                          : Call(in_pClient, TBX_D_MPI_MON_FUNC_REGISTER_NO_ACTIVE, "注册帐号",
                                 "Registered account", body, 524);
    memset(body, 0, sizeof body);
    return ok;
}

} // namespace

// The third text may be empty but may not exceed 128. Both texts are enciphered; if the second
// fails, the first is zeroed here, and Encipher has already zeroed the second. Body layout: the
// first field, the second field, then the third text in 128 bytes.
int TBX_F_MPI_MON_CLT_Register(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_sFirstText,
                               const char* in_sSecondText, const char* in_sThirdText) {
    const char* fn = "TBX_F_MPI_MON_CLT_Register";
    if (TBX_F_MPI_MON_CLT_PR_RequCheckClient(in_hMonClient, fn) != 1 ||
        !TBX_F_MPI_MON_CLT_PR_RequTextOk(fn, "in_sThirdText", in_sThirdText, 128, false)) {
        return 0;
    }
    char first[kEnc];
    char second[kEnc];
    if (!Encipher(in_hMonClient, in_sFirstText, first, "密码加密失败.", "Password encryption failure.") ||
        !Encipher(in_hMonClient, in_sSecondText, second, "密码加密失败.", "Password encryption failure.")) {
        memset(first, 0, sizeof first);
        return 0;
    }
    unsigned char body[640] = {};
    tbxbo::Writer w(body, sizeof body);
    w.Text(first, kEnc);
    w.Text(second, kEnc);
    w.Text(in_sThirdText, 128);
    memset(first, 0, sizeof first);
    memset(second, 0, sizeof second);
    const int ok =
        Call(in_hMonClient, TBX_D_MPI_MON_FUNC_REGISTER, "注册帐号", "Register account", body, sizeof body);
    memset(body, 0, sizeof body);
    return ok;
}

// Uses the OwnErrEx call with its own success texts. The local file is updated for the user id
// only when the result is 1, so a refused request leaves local data as it was.
int TBX_F_MPI_MON_CLT_Unregister(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_sUserId,
                                 const char* in_sPwd) {
    const char* fn = "TBX_F_MPI_MON_CLT_Unregister";
    if (TBX_F_MPI_MON_CLT_PR_RequCheckClient(in_hMonClient, fn) != 1 ||
        !TBX_F_MPI_MON_CLT_PR_RequTextOk(fn, "in_sUserId", in_sUserId, 32, true)) {
        return 0;
    }
    char enc[kEnc];
    if (!Encipher(in_hMonClient, in_sPwd, enc, "密码加密失败.", "Password encryption failure.")) {
        return 0;
    }
    unsigned char body[288] = {};
    tbxbo::Writer w(body, sizeof body);
    w.Text(in_sUserId, 32);
    w.Text(enc, kEnc);
    memset(enc, 0, sizeof enc);
    const _TBX_S_MPI_MON_CLT_REQU requ = {TBX_D_MPI_MON_FUNC_UNREGISTER, "注销帐号", "Unregister account", 0};
    const int ok =
        TBX_F_MPI_MON_CLT_PR_RequCallOwnErrEx(in_hMonClient, &requ, "注销帐号成功!",
                                              "Logoff account success!", body, sizeof body, nullptr, nullptr);
    memset(body, 0, sizeof body);
    if (ok == 1) {
        TBX_F_MPI_MON_CLT_PR_UnregUserWriteFile(in_hMonClient, in_sUserId);
    }
    return ok;
}

// On success the local copy of the password is also changed, using the plain new password, unless
// the client is in offline mode. A failed local change is only logged, and the function still
// returns 1.
int TBX_F_MPI_MON_CLT_ModifyUserPwd(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_sUserId,
                                    const char* in_sOldPwd, const char* in_sNewPwd) {
    const char* fn = "TBX_F_MPI_MON_CLT_ModifyUserPwd";
    if (TBX_F_MPI_MON_CLT_PR_RequCheckClient(in_hMonClient, fn) != 1 ||
        !TBX_F_MPI_MON_CLT_PR_RequTextOk(fn, "in_sUserId", in_sUserId, 32, true)) {
        return 0;
    }
    char oldEnc[kEnc];
    char newEnc[kEnc];
    if (!Encipher(in_hMonClient, in_sOldPwd, oldEnc, "密码加密失败.", "Password encryption failure.") ||
        !Encipher(in_hMonClient, in_sNewPwd, newEnc, "密码加密失败.", "Password encryption failure.")) {
        memset(oldEnc, 0, sizeof oldEnc);
        return 0;
    }
    unsigned char body[544] = {};
    tbxbo::Writer w(body, sizeof body);
    w.Text(in_sUserId, 32);
    w.Text(oldEnc, kEnc);
    w.Text(newEnc, kEnc);
    memset(oldEnc, 0, sizeof oldEnc);
    memset(newEnc, 0, sizeof newEnc);
    const _TBX_S_MPI_MON_CLT_REQU requ = {TBX_D_MPI_MON_FUNC_MODIFY_USER_PWD, "修改用户密码",
                                          "Modify user pwd", 0};
    const int ok =
        TBX_F_MPI_MON_CLT_PR_RequCallOwnErrEx(in_hMonClient, &requ, "修改用户密码成功!",
                                              "Modify pwd success!", body, sizeof body, nullptr, nullptr);
    memset(body, 0, sizeof body);
    if (ok == 1 && in_hMonClient->dwOfflineMode.load() == 0 &&
        TBX_F_MPI_MON_CLT_PR_ModifyLocalUserPwd(in_hMonClient, in_sUserId, in_sNewPwd) != 1) {
        TBX_F_LOG_SR_ShowInfo("修改本地用户的密码失败!");
    }
    return ok;
}

// The phone number is sent enciphered, not as text. A null out is reported only after the client
// check passes. The value is read from reply bytes 256 to 259 as a signed 32-bit number, and
// *out_piValue is left untouched unless the call returns 1.
int TBX_F_MPI_MON_CLT_RequestSendSecurityCode(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                              const char* in_sPhone, int* out_piValue) {
    const char* fn = "TBX_F_MPI_MON_CLT_RequestSendSecurityCode";
    if (TBX_F_MPI_MON_CLT_PR_RequCheckClient(in_hMonClient, fn) != 1) {
        return 0;
    }
    if (out_piValue == nullptr) {
        return TBX_F_MPI_MON_CLT_PR_RequBadArg(fn, "out_piValue");
    }
    char enc[kEnc];
    if (!Encipher(in_hMonClient, in_sPhone, enc, "手机号码加密失败.",
                  "Mobile phone number encryption failure.")) {
        return 0;
    }
    unsigned char body[260] = {};
    tbxbo::Writer w(body, sizeof body);
    w.Text(enc, kEnc);
    memset(enc, 0, sizeof enc);
    unsigned char value[4] = {};
    Part part = {256, 4, value};
    const int ok = Call(in_hMonClient, TBX_D_MPI_MON_FUNC_SEND_SECURITY_CODE, "请求发送短信验证码",
                        "The request send SMS verification code", body, sizeof body, &part);
    memset(body, 0, sizeof body);
    if (ok == 1) {
        *out_piValue = tbxbo::Get32s(value);
    }
    return ok;
}

namespace {

struct ForgetRead {
    char sText[32];
};

// The text at 32; a reply without body (or without that field) reads as "OTHER".
int ReadForget(void* in_pUser, const unsigned char* in_pData, int in_iLen) {
    auto* read = static_cast<ForgetRead*>(in_pUser);
    // Always returns 1, so a short or empty reply still counts as success and yields the fallback
    // text instead of failing the call.
    if (in_pData == nullptr || in_iLen < 64) {
        tbxbo::CopyText(read->sText, sizeof read->sText, "OTHER");
    } else {
        tbxbo::GetText(in_pData + 32, read->sText, sizeof read->sText);
    }
    return 1;
}

} // namespace

// out_sText must hold 32 bytes: all of ForgetRead's buffer is copied into it, and only after a
// call that returns 1.
int TBX_F_MPI_MON_CLT_ForgetPwd(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_sUserId,
                                char* out_sText) {
    const char* fn = "TBX_F_MPI_MON_CLT_ForgetPwd";
    if (TBX_F_MPI_MON_CLT_PR_RequCheckClient(in_hMonClient, fn) != 1 ||
        !TBX_F_MPI_MON_CLT_PR_RequTextOk(fn, "in_sUserId", in_sUserId, 32, true)) {
        return 0;
    }
    if (out_sText == nullptr) {
        return TBX_F_MPI_MON_CLT_PR_RequBadArg(fn, "out_sText");
    }
    unsigned char body[64] = {};
    tbxbo::Writer w(body, sizeof body);
    w.Text(in_sUserId, 32);
    const _TBX_S_MPI_MON_CLT_REQU requ = {TBX_D_MPI_MON_FUNC_FORGET_PWD, "忘记密码", "Forget password", 0};
    ForgetRead read = {};
    if (TBX_F_MPI_MON_CLT_PR_RequCallOwnErrEx(in_hMonClient, &requ, "忘记密码发送消息成功!",
                                              "Forget password and send msg success!", body, sizeof body,
                                              ReadForget, &read) != 1) {
        return 0;
    }
    memcpy(out_sText, read.sText, sizeof read.sText);
    return 1;
}

// The user id is read from reply bytes 128 to 159. Byte 31 is forced to NUL because the reply
// field may fill all 32 bytes; CopyText then puts the id into out_sUserId, which must hold 32
// bytes.
int TBX_F_MPI_MON_CLT_RequestAllocUserId(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_sText,
                                         char* out_sUserId) {
    const char* fn = "TBX_F_MPI_MON_CLT_RequestAllocUserId";
    if (TBX_F_MPI_MON_CLT_PR_RequCheckClient(in_hMonClient, fn) != 1 ||
        !TBX_F_MPI_MON_CLT_PR_RequTextOk(fn, "in_sText", in_sText, 128, false)) {
        return 0;
    }
    if (out_sUserId == nullptr) {
        return TBX_F_MPI_MON_CLT_PR_RequBadArg(fn, "out_sUserId");
    }
    unsigned char body[160] = {};
    tbxbo::Writer w(body, sizeof body);
    w.Text(in_sText, 128);
    char userId[32];
    Part part = {128, 32, userId};
    if (Call(in_hMonClient, TBX_D_MPI_MON_FUNC_ALLOC_USER_ID, "请求分配用户ID",
             "The user ID request distribution", body, sizeof body, &part) != 1) {
        return 0;
    }
    userId[31] = '\0';
    tbxbo::CopyText(out_sUserId, 32, userId);
    return 1;
}

int TBX_F_MPI_MON_CLT_RegisterAccountByNoActive(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                                const char* in_pClientId, int in_iValue,
                                                const char* in_pUserId, const char* in_pPwd,
                                                const char* in_pFindPwdEmail, const char* in_pUserName,
                                                const char* in_pLinkTelno) {
    return NoActive(in_hMonClient, "TBX_F_MPI_MON_CLT_RegisterAccountByNoActive", false, in_pClientId,
                    in_iValue, in_pUserId, in_pPwd, in_pFindPwdEmail, in_pUserName, in_pLinkTelno, nullptr);
}

int TBX_F_MPI_MON_CLT_RegisterAccountByNoActive_V2(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                                   const char* in_pClientId, int in_iValue,
                                                   const char* in_pUserId, const char* in_pPwd,
                                                   const char* in_pFindPwdEmail, const char* in_pUserName,
                                                   const char* in_pLinkTelno, const char* in_pIdentityCard) {
    return NoActive(in_hMonClient, "TBX_F_MPI_MON_CLT_RegisterAccountByNoActive_V2", true, in_pClientId,
                    in_iValue, in_pUserId, in_pPwd, in_pFindPwdEmail, in_pUserName, in_pLinkTelno,
                    in_pIdentityCard);
}

// Follows the same pattern as AllocUserId: 64 bytes are read at reply offset 32, the last byte is
// forced to NUL, and the result is copied into a 64-byte out.
int TBX_F_MPI_MON_CLT_QueryRegEmail(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_sUserId,
                                    char* out_sEmail) {
    const char* fn = "TBX_F_MPI_MON_CLT_QueryRegEmail";
    if (TBX_F_MPI_MON_CLT_PR_RequCheckClient(in_hMonClient, fn) != 1 ||
        !TBX_F_MPI_MON_CLT_PR_RequTextOk(fn, "in_sUserId", in_sUserId, 32, true)) {
        return 0;
    }
    if (out_sEmail == nullptr) {
        return TBX_F_MPI_MON_CLT_PR_RequBadArg(fn, "out_sEmail");
    }
    unsigned char body[96] = {};
    tbxbo::Writer w(body, sizeof body);
    w.Text(in_sUserId, 32);
    char email[64];
    Part part = {32, 64, email};
    if (Call(in_hMonClient, TBX_D_MPI_MON_FUNC_QUERY_REG_EMAIL, "查询注册帐号的邮箱",
             "The query registration account email", body, sizeof body, &part) != 1) {
        return 0;
    }
    email[63] = '\0';
    tbxbo::CopyText(out_sEmail, 64, email);
    return 1;
}

// No Part is given, so the reply body is not read; only the call's result is returned.
int TBX_F_MPI_MON_CLT_SendResetPasswordEmail(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                             const char* in_sUserId) {
    const char* fn = "TBX_F_MPI_MON_CLT_SendResetPasswordEmail";
    if (TBX_F_MPI_MON_CLT_PR_RequCheckClient(in_hMonClient, fn) != 1 ||
        !TBX_F_MPI_MON_CLT_PR_RequTextOk(fn, "in_sUserId", in_sUserId, 32, true)) {
        return 0;
    }
    unsigned char body[32] = {};
    tbxbo::Writer w(body, sizeof body);
    w.Text(in_sUserId, 32);
    return Call(in_hMonClient, TBX_D_MPI_MON_FUNC_SEND_RESET_PWD_EMAIL, "发送重置密码邮件",
                "Send the password reset email", body, sizeof body);
}

// Sends a four-byte zero body; the value is the reply's first four bytes, read as a signed number
// through tbxbo::Get32s.
int TBX_F_MPI_MON_CLT_GetBindLoginUser(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int* out_piValue) {
    const char* fn = "TBX_F_MPI_MON_CLT_GetBindLoginUser";
    if (TBX_F_MPI_MON_CLT_PR_RequCheckClient(in_hMonClient, fn) != 1) {
        return 0;
    }
    if (out_piValue == nullptr) {
        return TBX_F_MPI_MON_CLT_PR_RequBadArg(fn, "out_piValue");
    }
    unsigned char body[4] = {};
    unsigned char value[4];
    Part part = {0, 4, value};
    if (Call(in_hMonClient, TBX_D_MPI_MON_FUNC_GET_BIND_LOGIN_USER, "获取绑定登录用户",
             "Bind on acquire user login", body, sizeof body, &part) != 1) {
        return 0;
    }
    *out_piValue = tbxbo::Get32s(value);
    return 1;
}

// The value is the whole four-byte body, written in tbxbo's byte order; nothing else checks it.
int TBX_F_MPI_MON_CLT_SetBindLoginUser(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int in_iValue) {
    if (TBX_F_MPI_MON_CLT_PR_RequCheckClient(in_hMonClient, "TBX_F_MPI_MON_CLT_SetBindLoginUser") != 1) {
        return 0;
    }
    unsigned char body[4];
    tbxbo::Put32(body, static_cast<uint32_t>(in_iValue));
    return Call(in_hMonClient, TBX_D_MPI_MON_FUNC_SET_BIND_LOGIN_USER, "设置绑定登录用户",
                "Bind the logged in user", body, sizeof body);
}

// The bad-argument report names the first null among A, B and C, in that order. The three values
// are reply bytes 32 to 43, four bytes each and signed. The body is 44 bytes, with only the user
// id written and the rest zero.
int TBX_F_MPI_MON_CLT_GetDevLimitAddPop(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_sUserId,
                                        int* out_piA, int* out_piB, int* out_piC) {
    const char* fn = "TBX_F_MPI_MON_CLT_GetDevLimitAddPop";
    if (TBX_F_MPI_MON_CLT_PR_RequCheckClient(in_hMonClient, fn) != 1 ||
        !TBX_F_MPI_MON_CLT_PR_RequTextOk(fn, "in_sUserId", in_sUserId, 32, true)) {
        return 0;
    }
    if (out_piA == nullptr || out_piB == nullptr || out_piC == nullptr) {
        return TBX_F_MPI_MON_CLT_PR_RequBadArg(fn, out_piA == nullptr   ? "out_piA"
                                                   : out_piB == nullptr ? "out_piB"
                                                                        : "out_piC");
    }
    unsigned char body[44] = {};
    tbxbo::Writer w(body, sizeof body);
    w.Text(in_sUserId, 32);
    unsigned char values[12];
    Part part = {32, 12, values};
    if (Call(in_hMonClient, TBX_D_MPI_MON_FUNC_GET_DEV_LIMIT_ADD_POP, "获取设备限制添加权限",
             "Get dev add limit pop", body, sizeof body, &part) != 1) {
        return 0;
    }
    *out_piA = tbxbo::Get32s(values);
    *out_piB = tbxbo::Get32s(values + 4);
    *out_piC = tbxbo::Get32s(values + 8);
    return 1;
}

// Body layout: the user id in 32 bytes, then the value as a 32-bit word, 36 bytes in all.
int TBX_F_MPI_MON_CLT_SetDevLimitAddPop(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_sUserId,
                                        int in_iValue) {
    const char* fn = "TBX_F_MPI_MON_CLT_SetDevLimitAddPop";
    if (TBX_F_MPI_MON_CLT_PR_RequCheckClient(in_hMonClient, fn) != 1 ||
        !TBX_F_MPI_MON_CLT_PR_RequTextOk(fn, "in_sUserId", in_sUserId, 32, true)) {
        return 0;
    }
    unsigned char body[36] = {};
    tbxbo::Writer w(body, sizeof body);
    w.Text(in_sUserId, 32);
    w.U32(static_cast<uint32_t>(in_iValue));
    return Call(in_hMonClient, TBX_D_MPI_MON_FUNC_SET_DEV_LIMIT_ADD_POP, "设置设备限制添加权限",
                "Set dev add limit pop", body, sizeof body);
}
