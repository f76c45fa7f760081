/*
 * Sends the account requests declared in TBX_MPI_MON_AccountRequ.h and turns their replies into
 * caller buffers. Each public request checks the client and its arguments, packs a fixed-size body
 * with tbxbo::Writer, and hands it to TBX_F_MPI_MON_CLT_PR_RequCallOwnErr together with a reader
 * callback (ReadPop or ReadReg) and a PopRead or RegRead struct. The callback fills that struct
 * from the reply and returns 1 or -1. Results are copied into the caller's outputs only after the
 * call returns 1, so a failed request leaves them as they were.
 */
#include "TBX_MPI_MON_AccountRequ.h"

#include "TBX_MPI_MON_AlarmLogRequ.h"
#include "TBX_MPI_MON_PrClient.h"
#include "TBX_MPI_MON_PwdEnc.h"
#include "TBX_SYS_ByteCursor.h"
#include "TBX_SYS_ByteOrder.h"

#include <algorithm>
#include <cstring>

namespace {

// Sets last error 1 and returns 0, so every short-reply path in the readers is one return
// statement.
int LengthError() {
    TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(1, "iRespDataLen error");
    return 0;
}

// Shared by a rights query and ReadPop. The query sets iCountAt and bValue before the call, and
// ReadPop fills iValue, iCount and dwPop. dwPop is sized to the clamp limit, so it holds any count
// the reader accepts.
struct PopRead {
    int iCountAt;
    int iValue;
    bool bValue;
    int iCount;
    uint32_t dwPop[TBX_D_MPI_MON_USER_POP_MAX];
};

// Callback form of ReadUserPopReply. When bValue is set, it also reads the 32-bit value at byte
// 36, which the global query needs and the device query does not.
int ReadPop(void* in_pUser, const unsigned char* in_pData, int in_iLen) {
    auto* read = static_cast<PopRead*>(in_pUser);
    if (TBX_F_MPI_MON_CLT_PR_ReadUserPopReply(in_pData, in_iLen, read->iCountAt, &read->iCount,
                                              read->dwPop) != 1) {
        return -1;
    }
    if (read->bValue) {
        // ReadUserPopReply has just read the count at iCountAt, so with iCountAt of at least 36
        // (the global query uses 40) bytes 36 to 39 lie inside the reply.
        tbxbo::Reader r(in_pData, static_cast<size_t>(in_iLen)); // the reply read above
        r.Seek(36);
        read->iValue = r.I32();
    }
    return 1;
}

// bWantPwd and bEnglish are inputs for ReadReg, and sUserId and sPwd receive the parsed reply.
// sPwd holds a deciphered password, and the caller wipes it after use.
struct RegRead {
    bool bWantPwd;
    bool bEnglish;
    char sUserId[32];
    char sPwd[TBX_D_MPI_MON_REG_PWD_SIZE];
};

// Maps a reader result of 1 to the callback's 1 and anything else to -1.
int ReadReg(void* in_pUser, const unsigned char* in_pData, int in_iLen) {
    auto* read = static_cast<RegRead*>(in_pUser);
    return TBX_F_MPI_MON_CLT_PR_ReadRegisterReply(in_pData, in_iLen, read->bWantPwd ? 1 : 0,
                                                  read->bEnglish ? 1 : 0, read->sUserId, read->sPwd) == 1
               ? 1
               : -1;
}

} // namespace

// Reads the count at in_iCountAt and clamps it to 0 to 128 before reading that many 32-bit rights.
// For example, a claimed count of 300 at offset 40 is read as 128 and needs 40 + 4 + 512 bytes. A
// negative count reads no rights and reports 0.
int TBX_F_MPI_MON_CLT_PR_ReadUserPopReply(const unsigned char* in_pData, int in_iLen, int in_iCountAt,
                                          int* out_piCount, uint32_t* out_pdwPop) {
    // A null pointer or a non-positive length gives a reader over zero bytes, so the first Seek or
    // read fails instead of touching memory.
    tbxbo::Reader r(in_pData, in_pData != nullptr && in_iLen > 0 ? static_cast<size_t>(in_iLen) : 0);
    if (in_iCountAt < 0 || !r.Seek(static_cast<uint64_t>(in_iCountAt))) {
        return LengthError();
    }
    const int32_t claimed = r.I32();
    if (!r.Ok()) {
        return LengthError();
    }
    const int count = std::clamp<int32_t>(claimed, 0, TBX_D_MPI_MON_USER_POP_MAX);
    // The whole array is checked before any entry is written, so a short reply leaves out_pdwPop
    // and out_piCount untouched.
    if (!r.Has(static_cast<uint64_t>(count) * 4)) {
        return LengthError();
    }
    for (int i = 0; i < count; ++i) {
        out_pdwPop[i] = r.U32();
    }
    *out_piCount = count;
    return 1;
}

// The minimum length is 68 bytes, which is a 36-byte head plus the 32-byte user id. With a
// password it is 324, which adds the 256-byte enciphered field at 68.
int TBX_F_MPI_MON_CLT_PR_ReadRegisterReply(const unsigned char* in_pData, int in_iLen, int in_iWantPwd,
                                           int in_iEnglish, char* out_sUserId, char* out_sPwd) {
    if (in_pData == nullptr || in_iLen < (in_iWantPwd != 0 ? 324 : 68)) {
        return LengthError();
    }
    char userId[32];
    tbxbo::GetText(in_pData + 36, userId, sizeof userId);
    // Starts zeroed, so when no password is wanted the later copy is skipped and nothing is left
    // uninitialised.
    char pwd[TBX_D_MPI_MON_REG_PWD_SIZE] = {};
    if (in_iWantPwd != 0) {
        char enc[256];
        tbxbo::GetText(in_pData + 68, enc, sizeof enc);
        // An empty cipher text is rejected as error 9 before decryption is tried.
        if (enc[0] == '\0') {
            TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(9, in_iEnglish != 0 ? "Returns a null password."
                                                                      : "返回的密码为空.");
            return 0;
        }
        if (TBX_F_MPI_MON_PWDENC_PwdDecryption(enc, pwd, sizeof pwd) != 1) {
            // Wipes any partly deciphered text before returning, so plaintext does not stay on the
            // stack.
            memset(pwd, 0, sizeof pwd);
            TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(9, in_iEnglish != 0 ? "Password decryption failure."
                                                                      : "密码解密失败.");
            return 0;
        }
    }
    // The outputs are written only after every check has passed, so a failing reply leaves both
    // caller buffers unchanged.
    memcpy(out_sUserId, userId, sizeof userId);
    if (in_iWantPwd != 0) {
        memcpy(out_sPwd, pwd, sizeof pwd);
        memset(pwd, 0, sizeof pwd);
    }
    return 1;
}

// Sends the user id and, on success, returns the value at reply byte 36 together with the clamped
// rights list. out_pdwPop must hold 128 entries, because that many can be copied.
int TBX_F_MPI_MON_CLT_QueryUserGlobalPopedom(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                             const char* in_sUserId, int* out_piValue, int* out_piCount,
                                             uint32_t* out_pdwPop) {
    const char* fn = "TBX_F_MPI_MON_CLT_QueryUserGlobalPopedom";
    if (TBX_F_MPI_MON_CLT_PR_RequCheckClient(in_hMonClient, fn) != 1) {
        return 0;
    }
    // The third argument is 1 here, while RegisterBySecurityCode passes 0 for texts it accepts
    // empty.
    if (TBX_F_MPI_MON_CLT_PR_RequTextFits(in_sUserId, 32, 1) != 1) {
        return TBX_F_MPI_MON_CLT_PR_RequBadArg(fn, "in_sUserId");
    }
    if (out_piValue == nullptr || out_piCount == nullptr || out_pdwPop == nullptr) {
        // Reports the first null output in the order value, count, array.
        return TBX_F_MPI_MON_CLT_PR_RequBadArg(fn, out_piValue == nullptr   ? "out_piValue"
                                                   : out_piCount == nullptr ? "out_piCount"
                                                                            : "out_pdwPop");
    }
    // Only the first 36 bytes are written (a zero word and the user id). The rest of the 556 bytes
    // go out as zeros.
    unsigned char body[556] = {};
    tbxbo::Writer w(body, sizeof body);
    w.U32(0);
    w.Text(in_sUserId, 32);
    const _TBX_S_MPI_MON_CLT_REQU requ = {TBX_D_MPI_MON_FUNC_QUERY_USER_GLOBAL_POP, "查询用户的全局权限表",
                                          "Query user global popedom", 0};
    PopRead read = {};
    // In this reply the count sits at 40, right after the value at 36 that bValue asks for.
    read.iCountAt = 40;
    read.bValue = true;
    if (TBX_F_MPI_MON_CLT_PR_RequCallOwnErr(in_hMonClient, &requ, body, sizeof body, ReadPop, &read) != 1) {
        return 0;
    }
    *out_piValue = read.iValue;
    *out_piCount = read.iCount;
    // Copies only iCount entries (at most 128), not the whole scratch array.
    std::copy(read.dwPop, read.dwPop + read.iCount, out_pdwPop);
    return 1;
}

// Sends the user id and the device id, and returns only the clamped rights list. The count in this
// reply sits at 68.
int TBX_F_MPI_MON_CLT_QueryUserDevPopedom(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_sUserId,
                                          const char* in_sDevId, int* out_piCount, uint32_t* out_pdwPop) {
    const char* fn = "TBX_F_MPI_MON_CLT_QueryUserDevPopedom";
    if (TBX_F_MPI_MON_CLT_PR_RequCheckClient(in_hMonClient, fn) != 1) {
        return 0;
    }
    if (TBX_F_MPI_MON_CLT_PR_RequTextFits(in_sUserId, 32, 1) != 1) {
        return TBX_F_MPI_MON_CLT_PR_RequBadArg(fn, "in_sUserId");
    }
    if (TBX_F_MPI_MON_CLT_PR_RequTextFits(in_sDevId, 32, 1) != 1) {
        return TBX_F_MPI_MON_CLT_PR_RequBadArg(fn, "in_sDevId");
    }
    if (out_piCount == nullptr || out_pdwPop == nullptr) {
        return TBX_F_MPI_MON_CLT_PR_RequBadArg(fn, out_piCount == nullptr ? "out_piCount" : "out_pdwPop");
    }
    // The first 68 bytes hold a zero word and two 32-byte texts, and the remaining bytes are zero.
    unsigned char body[584] = {};
    tbxbo::Writer w(body, sizeof body);
    w.U32(0);
    w.Text(in_sUserId, 32);
    w.Text(in_sDevId, 32);
    // Server failures are reported under the shorter name; the success text is built from it.
    const _TBX_S_MPI_MON_CLT_REQU requ = {TBX_D_MPI_MON_FUNC_QUERY_USER_DEV_POP, "查询用户的设备权限",
                                          "Query user dev popedom", 0};
    PopRead read = {};
    // bValue stays false, so ReadPop skips the value at 36 and read.iValue is never used.
    read.iCountAt = 68;
    if (TBX_F_MPI_MON_CLT_PR_RequCallOwnErr(in_hMonClient, &requ, body, sizeof body, ReadPop, &read) != 1) {
        return 0;
    }
    *out_piCount = read.iCount;
    std::copy(read.dwPop, read.dwPop + read.iCount, out_pdwPop);
    return 1;
}

// An empty io_sUserId or io_sPwd asks the server to supply that field, and the reply fills it. A
// password the caller gives is enciphered before it is sent, and the server's password is
// deciphered only when none was given.
int TBX_F_MPI_MON_CLT_RegisterBySecurityCode(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int in_iKind,
                                             const char* in_sFirstText, char* io_sUserId, char* io_sPwd,
                                             const char* in_sSecondText) {
    const char* fn = "TBX_F_MPI_MON_CLT_RegisterBySecurityCode";
    if (TBX_F_MPI_MON_CLT_PR_RequCheckClient(in_hMonClient, fn) != 1) {
        return 0;
    }
    if (TBX_F_MPI_MON_CLT_PR_RequTextFits(in_sFirstText, 32, 0) != 1) {
        return TBX_F_MPI_MON_CLT_PR_RequBadArg(fn, "in_sFirstText");
    }
    if (io_sUserId == nullptr || TBX_F_MPI_MON_CLT_PR_RequTextFits(io_sUserId, 32, 0) != 1) {
        return TBX_F_MPI_MON_CLT_PR_RequBadArg(fn, "io_sUserId");
    }
    if (io_sPwd == nullptr ||
        TBX_F_MPI_MON_CLT_PR_RequTextFits(io_sPwd, TBX_D_MPI_MON_REG_PWD_SIZE, 0) != 1) {
        return TBX_F_MPI_MON_CLT_PR_RequBadArg(fn, "io_sPwd");
    }
    if (TBX_F_MPI_MON_CLT_PR_RequTextFits(in_sSecondText, 128, 0) != 1) {
        return TBX_F_MPI_MON_CLT_PR_RequBadArg(fn, "in_sSecondText");
    }
    // Taken before the call, because io_sPwd may be overwritten afterwards and the choice must
    // match what was sent.
    const bool givenPwd = io_sPwd[0] != '\0';
    char enc[TBX_D_MPI_MON_PWDENC_FIELD_SIZE] = {};
    if (givenPwd && TBX_F_MPI_MON_CLT_PR_RequEncPwd(in_hMonClient, io_sPwd, enc, sizeof enc) != 1) {
        return 0;
    }
    // The body is 4 + 32 + 32 bytes, then the cipher field, then 128 bytes; the kind goes in as
    // its raw 32-bit pattern.
    unsigned char body[452] = {};
    tbxbo::Writer w(body, sizeof body);
    w.U32(static_cast<uint32_t>(in_iKind));
    w.Text(in_sFirstText, 32);
    w.Text(io_sUserId, 32);
    w.Text(enc, sizeof enc);
    w.Text(in_sSecondText, 128);
    // The cipher text now sits in body, so the local copy is wiped at once.
    memset(enc, 0, sizeof enc);
    const _TBX_S_MPI_MON_CLT_REQU requ = {TBX_D_MPI_MON_FUNC_REGISTER_BY_SECURITY_CODE, "带验证码注册帐号",
                                          "Register account by verification code", 0};
    RegRead read = {};
    // A password is read from the reply only when none was sent. That raises the required reply
    // length from 68 to 324 bytes.
    read.bWantPwd = !givenPwd;
    read.bEnglish = in_hMonClient->dwMsgLanguage.load() != 0;
    const int ok =
        TBX_F_MPI_MON_CLT_PR_RequCallOwnErr(in_hMonClient, &requ, body, sizeof body, ReadReg, &read);
    // Wiped whatever the outcome, because the body holds the enciphered password.
    memset(body, 0, sizeof body);
    if (ok == 1) {
        // The server's user id is used only when the caller left the field empty; a given id is
        // kept as it was.
        if (io_sUserId[0] == '\0') {
            memcpy(io_sUserId, read.sUserId, sizeof read.sUserId);
        }
        if (!givenPwd) {
            memcpy(io_sPwd, read.sPwd, sizeof read.sPwd);
        }
    }
    // Wiped on every path, including failure, so no deciphered password stays in read.
    memset(read.sPwd, 0, sizeof read.sPwd);
    return ok;
}
