/*
 * Logs the client in at the authentication server and reads the login and configuration replies.
 * LoginEx first asks which server holds the user and, when told, moves the platform connection
 * there; UserLogin then sends a typed-item login with the password sealed under a fresh random
 * token, parses the reply and its device records, keeps the login data on the record, sets the
 * alarm notify value and, when online, saves the device lists and their local caches. DoLoginProc
 * is a fixed-layout login that fetches a token from the server first and reads its reply at fixed
 * offsets. The configuration table is read into the record, and only the stream-server call
 * timeout is taken from it.
 */
#include "TBX_MPI_MON_PrLogin.h"

#include "TBX_BST_Base64.h"
#include "TBX_DS_Complex.h"
#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_PrDevList.h"
#include "TBX_MPI_MON_PrUserQuery.h"
#include "TBX_MPI_MON_PwdEnc.h"
#include "TBX_SYS_ByteCursor.h"
#include "TBX_SYS_Random.h"
#include "TBX_SYS_Thread.h"
#include "TBX_TOOLS_Md5.h"
#include "TBX_VP_COM_Server.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

namespace {

// kLoginFail is the last-error text of failed logins; the two prefixes start every log line of the
// login body builder and the reply parser, so each failure names where it happened.
const char* const kLoginFail = "用户登录失败";
const char* const kRequBody = "TBX_F_MPI_MON_PR_UDMK_SetUserLoginRequBody ";
const char* const kRespBody = "TBX_F_MPI_MON_PR_UDMK_ParserUserLoginRespBody ";

void Log(const std::string& in_sText) {
    TBX_F_LOG_SR_WriteLog(in_sText.c_str(), 2);
}

// The reason pointer is optional throughout; a null one is skipped.
void SetReason(uint32_t* out_pdwReason, uint32_t in_dwReason) {
    if (out_pdwReason != nullptr) {
        *out_pdwReason = in_dwReason;
    }
}

// The typed items of one reply, read in order; each read names its item in the failure log.
class Items {
  public:
    // Reads typed items in sequence from m_p, with m_iPos moving past each item read; every reader
    // logs the item's name on failure and writes its output only after a successful read. m_pArray
    // is a scratch buffer grown by array reads and freed on destruction, which is why copies are
    // forbidden: two owners would free it twice.
    Items(const unsigned char* in_pData, int in_iLen) : m_p(in_pData), m_iLen(in_iLen) {}
    ~Items() { free(m_pArray); }
    Items(const Items&) = delete;
    Items& operator=(const Items&) = delete;

    int Pos() const { return m_iPos; }
    // The bytes not yet read; ParseRecords bounds a record count with it before allocating.
    int Left() const { return m_iLen - m_iPos; }
    // The comma expression stores v only when Done returned true, so a failed read leaves *out as
    // it was.
    bool Uint(uint32_t* out, const char* name) {
        unsigned int v = 0;
        return Done(TBX_F_DS_CPX_GetNextData_UINT(m_p, m_iLen, &m_iPos, &v), name) && (*out = v, true);
    }
    bool Int(int32_t* out, const char* name) {
        int v = 0;
        return Done(TBX_F_DS_CPX_GetNextData_INT(m_p, m_iLen, &m_iPos, &v), name) && (*out = v, true);
    }
    bool Byte(uint8_t* out, const char* name) {
        unsigned char v = 0;
        return Done(TBX_F_DS_CPX_GetNextData_BYTE(m_p, m_iLen, &m_iPos, &v), name) && (*out = v, true);
    }
    bool Ushort(uint16_t* out, const char* name) {
        unsigned short v = 0;
        return Done(TBX_F_DS_CPX_GetNextData_USHORT(m_p, m_iLen, &m_iPos, &v), name) && (*out = v, true);
    }
    bool Bool(uint32_t* out, const char* name) {
        unsigned int v = 0;
        return Done(TBX_F_DS_CPX_GetNextData_BOOL(m_p, m_iLen, &m_iPos, &v), name) && (*out = v, true);
    }
    // size bounds the copy into out, so each destination field's own size limits its text.
    bool Text(char* out, int size, const char* name) {
        return Done(TBX_F_DS_CPX_GetNextData_PB_STRING(m_p, m_iLen, &m_iPos, out, size), name);
    }
    // An array of permission bytes: element type 2, the first 64 kept.
    bool Pop(uint8_t* out_pPop, int32_t* out_piNum, const char* name) {
        // The element type is checked only after the array was read, so a wrong type still moves
        // the position past it. At most POP_MAX (64) bytes are kept and the rest of out_pPop
        // zeroed: count 100 keeps 64, count 3 keeps 3 and leaves 61 zero bytes, count 0 leaves all
        // 64 zero.
        int type = 0;
        int count = 0;
        if (!Done(
                TBX_F_DS_CPX_GetNextData_ARRAY(m_p, m_iLen, &m_iPos, &type, &count, &m_pArray, &m_iArrayCap),
                name)) {
            return false;
        }
        if (type != TBX_D_DS_CPX_TYPE_BYTE) {
            Log(std::string(kRespBody) + "TBX_F_DS_CPX_GetNextData_ARRAY data type error.");
            return false;
        }
        const int kept = count < TBX_D_MPI_MON_POP_MAX ? count : TBX_D_MPI_MON_POP_MAX;
        memset(out_pPop, 0, TBX_D_MPI_MON_POP_MAX);
        if (kept > 0) {
            memcpy(out_pPop, m_pArray, static_cast<size_t>(kept));
        }
        *out_piNum = kept;
        return true;
    }

  private:
    // 1 is the only success value of the typed reads.
    bool Done(int in_iOk, const char* name) {
        if (in_iOk != 1) {
            Log(std::string(kRespBody) + name + " fail.");
            return false;
        }
        return true;
    }

    const unsigned char* m_p;
    int m_iLen;
    int m_iPos = 0;
    unsigned char* m_pArray = nullptr;
    int m_iArrayCap = 0;
};

// The record is zeroed first, then read item by item in this fixed order; the && chain stops at
// the first failing item, whose name the log shows, leaving the record partly filled.
bool ParseRecord(Items& io_items, _TBX_S_MPI_MON_UDMK_DEV_RECORD* out_pRec) {
    _TBX_S_MPI_MON_UDMK_DEV_RECORD& r = *out_pRec;
    memset(&r, 0, sizeof r);
    return io_items.Uint(&r.dwNodeId, "dwNodeId") && io_items.Uint(&r.dwParentNodeId, "dwParentNodeId") &&
           io_items.Byte(&r.ucNodeType, "ucNodeType") && io_items.Ushort(&r.usVendorId, "usVendorId") &&
           io_items.Text(r.sNodeName, sizeof r.sNodeName, "sNodeName") &&
           io_items.Text(r.sDevId, sizeof r.sDevId, "sDevId") && io_items.Int(&r.iConnMode, "iConnMode") &&
           io_items.Int(&r.iDevType, "iDevType") && io_items.Int(&r.iIdType, "iIdType") &&
           io_items.Text(r.sConnParam, sizeof r.sConnParam, "sConnParam") &&
           io_items.Byte(&r.ucIfPtz, "ucIfPtz") && io_items.Byte(&r.ucIfVocTalk, "ucIfVocTalk") &&
           io_items.Byte(&r.ucIfLongLat, "ucIfLongLat") && io_items.Byte(&r.ucIfArming, "ucIfArming") &&
           io_items.Byte(&r.ucIfRecord, "ucIfRecord") && io_items.Int(&r.iLongitude, "iLongitude") &&
           io_items.Int(&r.iLatitude, "iLatitude") && io_items.Int(&r.iPromptId, "iPromptId") &&
           io_items.Pop(r.ucPop, &r.iPopNum, "ucPop");
}

// Parses in_iCount records from the reader's position into a new array.
bool ParseRecords(Items& io_items, int in_iCount, _TBX_S_MPI_MON_UDMK_DEV_RECORD** out_ppRecords) {
    *out_ppRecords = nullptr;
    // Each record takes at least MIN_SIZE bytes, so a count that cannot fit in the bytes left is
    // refused before any allocation; the product is taken in 64 bits so a huge count cannot wrap
    // to a small size. Negative counts are refused here too.
    if (in_iCount < 0 ||
        static_cast<int64_t>(in_iCount) * TBX_D_MPI_MON_UDMK_DEV_RECORD_MIN_SIZE > io_items.Left()) {
        Log(std::string(kRespBody) + "o_iDevNodeNum error.");
        return false;
    }
    // A count of 0 succeeds with a null array, which ReleaseDevRecords accepts.
    if (in_iCount == 0) {
        return true;
    }
    auto* records = static_cast<_TBX_S_MPI_MON_UDMK_DEV_RECORD*>(
        malloc(static_cast<size_t>(in_iCount) * sizeof(_TBX_S_MPI_MON_UDMK_DEV_RECORD)));
    if (records == nullptr) {
        Log(std::string(kRespBody) + "malloc fail.");
        return false;
    }
    // A failing record frees the whole array and leaves *out_ppRecords null, so the caller never
    // owns a partial list.
    for (int i = 0; i < in_iCount; ++i) {
        if (!ParseRecord(io_items, &records[i])) {
            free(records);
            return false;
        }
    }
    *out_ppRecords = records;
    return true;
}

// Keeps the login data of the connection and the login id.
void KeepLoginData(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, const char* in_sUserId, const char* in_sUserPwd,
                   const char* in_sClientId, int32_t in_iClientType, uint32_t in_dwLoginId) {
    // The texts and client type change under hCfgMutex; the login id and the logged-in state are
    // set after the unlock, the state last.
    TBX_F_THREAD_Mutex_Lock(io_pClient->hCfgMutex);
    io_pClient->iClientType = in_iClientType;
    tbxbo::CopyText(io_pClient->sUserId, sizeof io_pClient->sUserId, in_sUserId);
    tbxbo::CopyText(io_pClient->sUserPwd, sizeof io_pClient->sUserPwd, in_sUserPwd);
    tbxbo::CopyText(io_pClient->sClientId, sizeof io_pClient->sClientId, in_sClientId);
    TBX_F_THREAD_Mutex_Unlock(io_pClient->hCfgMutex);
    io_pClient->dwLoginId = in_dwLoginId;
    io_pClient->iClientState = TBX_D_MPI_MON_CLT_STATE_LOGGED_IN;
}

bool Offline(const _TBX_S_MPI_MON_CLIENT_DATA* in_pClient) {
    return in_pClient->dwOfflineMode.load() != 0;
}

} // namespace

int TBX_F_MPI_MON_CLT_PR_LoginEx(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, const char* in_sUserId,
                                 const char* in_sUserPwd, const char* in_sClientId,
                                 const _TBX_S_MPI_MON_USER_LOGIN_PR_IN_PARAM* in_pPrInParam,
                                 _TBX_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM* out_pPrOutParam,
                                 uint32_t* out_pdwReason) {
    SetReason(out_pdwReason, TBX_D_MPI_MON_LOGIN_REASON_NONE);
    // A null client is only logged: no last error, and the reason stays NONE.
    if (io_pClient == nullptr) {
        Log("TBX_F_MPI_MON_CLT_Login in_hMonClient error.");
        return 0;
    }
    if (in_sUserId == nullptr || in_sUserPwd == nullptr || in_sClientId == nullptr ||
        in_pPrInParam == nullptr) {
        TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(1, kLoginFail);
        SetReason(out_pdwReason, TBX_D_MPI_MON_LOGIN_REASON_BAD_INPUT);
        return 0;
    }
    // Its fields hold 63 characters; a longer password would be cut to another one.
    if (strnlen(in_sUserPwd, TBX_D_MPI_MON_MAX_PWD_LEN + 1) > TBX_D_MPI_MON_MAX_PWD_LEN) {
        // The length is taken with strnlen bounded at MAX_PWD_LEN + 1, enough to tell a too-long
        // password without reading further.
        TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(
            6, TBX_F_MPI_MON_CLT_PR_OpName(io_pClient, "密码太长.", "Password is too long."));
        SetReason(out_pdwReason, TBX_D_MPI_MON_LOGIN_REASON_BAD_INPUT);
        return 0;
    }
    TBX_F_LOG_SR_ShowInfo("开始查询用户所在认证服务器.........");
    uint32_t flag = 0;
    char addr[TBX_D_MPI_MON_QUAS_REDIRECT_ADDR_SIZE] = {};
    char text[TBX_D_MPI_MON_QUAS_REDIRECT_ADDR_SIZE] = {};
    // Only a result of 0 with flag 0 moves the connection; a call failure, a server result or a
    // nonzero flag keeps the current server and the login goes on there. A result of 12 is only
    // shown.
    const int ret = TBX_F_MPI_MON_CLT_QueryUserAtAuthSrv(io_pClient, in_sUserId, &flag, addr, text);
    if (ret == 12) {
        TBX_F_LOG_SR_ShowInfo("查询用户所在认证服务器失败，原因：无此功能!");
    }
    TBX_F_LOG_SR_ShowInfo("查询用户所在认证服务器成功!");
    if (ret == 0 && flag == 0) {
        // The user belongs to the server the lookup names: move the connection there. Other
        // threads may be inside calls on the connection in use: the new one is made first,
        // and the old one is stopped once their calls have returned.
        char previous[TBX_D_MPI_MON_CLT_ADDR_SIZE];
        uint16_t port = 0; // the port stays
        // The current port is read and kept; only the address changes to the one the lookup named.
        TBX_F_MPI_MON_CLT_PR_GetAuthSrv(io_pClient, previous, &port);
        TBX_F_MPI_MON_CLT_PR_SetAuthSrv(io_pClient, addr, port);
        _TBX_S_VP_COM_SERVER_DATA* srv =
            TBX_F_VP_COM_StartServer(io_pClient, addr, port, TBX_F_MPI_MON_TRANS_CALLBACK_RecvData,
                                     io_pClient, TBX_D_MPI_MON_REDIRECT_CONNECT_PARAM);
        // The new connection is handed over before its result is checked; a null one ends the
        // login with last error 6 and reason REDIRECT.
        TBX_F_MPI_MON_CLT_PR_ReplacePlatformSrv(io_pClient, srv);
        if (srv == nullptr) {
            TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(
                6, TBX_F_MPI_MON_CLT_PR_OpName(io_pClient, "重连服务器失败.", "Reconnect auth server fail."));
            SetReason(out_pdwReason, TBX_D_MPI_MON_LOGIN_REASON_REDIRECT);
            return 0;
        }
    }
    // The login itself takes the client type and texts from in_pPrInParam, and its result is the
    // result of LoginEx.
    return TBX_F_MPI_MON_PR_UDMK_UserLogin(
        io_pClient, in_sUserId, in_sUserPwd, in_sClientId, in_pPrInParam->iClientType,
        in_pPrInParam->sClientOwner, in_pPrInParam->sClientLanguage, in_pPrInParam->sClientCustomFlag,
        in_pPrInParam->sClientToken, in_pPrInParam->sClientVerNo, out_pPrOutParam, out_pdwReason);
}

int TBX_F_MPI_MON_CLT_QueryUserAtAuthSrv(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, const char* in_sUserId,
                                         uint32_t* out_pdwFlag, char* out_sAddr, char* out_sText) {
    // Returns 0 on success; otherwise NO_RECORD for a null client, CALL_FAIL when the call fails,
    // the server's own result when it is nonzero, or BAD_REPLY when the reply does not read.
    if (io_pClient == nullptr) {
        return TBX_D_MPI_MON_QUERY_USER_NO_RECORD;
    }
    unsigned char body[TBX_D_MPI_MON_QUAS_USER_AT_AUTHSRV_BODY_SIZE] = {};
    // The zeroed body holds the user id in its first 32 bytes, cut and zero-filled; a null id
    // sends an empty one.
    tbxbo::PutText(body, in_sUserId != nullptr ? in_sUserId : "", 32);
    uint32_t result = 0;
    unsigned char* reply = nullptr;
    int cap = 0;
    int len = 0;
    int ret;
    {
        // The platform connection is held only for this scope, so it can be replaced once the call
        // has returned.
        const TBX_C_MPI_MON_PlatformSrvHold srv(io_pClient);
        ret = TBX_F_VP_COM_TRANS_CallRemoteProcess(srv.get(), TBX_D_MPI_MON_FUNC_QUERY_USER_AT_AUTHSRV, body,
                                                   sizeof body, &result, &reply, &cap, &len,
                                                   io_pClient->iCallTimeout.load());
    }
    int out = 0;
    if (ret != 0) {
        out = TBX_D_MPI_MON_QUERY_USER_CALL_FAIL;
    } else if (result != 0) {
        out = static_cast<int>(result);
    } else if (TBX_F_MPI_MON_PR_ReadUserAtAuthSrvReply(reply, len, in_sUserId, out_pdwFlag, out_sAddr,
                                                       out_sText) != 1) {
        out = TBX_D_MPI_MON_QUERY_USER_BAD_REPLY;
    }
    // The reply buffer is released on every path, including a failed call.
    TBX_F_VP_COM_TRANS_ReleaseDataBuf(reply);
    return out;
}

int TBX_F_MPI_MON_PR_UDMK_MakeLoginToken(char* out_sToken, int in_iSize) {
    if (out_sToken == nullptr || in_iSize < 2 || in_iSize > 64) {
        return 0;
    }
    // 48 random bytes encode to 64 Base64 characters (48 / 3 * 4), which fit text[68]; the first
    // in_iSize - 1 of them are copied and terminated, so a size of 33 gives a 32-character token.
    // Sizes outside 2..64 are refused.
    unsigned char raw[48];
    char text[68];
    if (TBX_F_SYS_RandomBytes(raw, sizeof raw) != 1 ||
        Base64encode(text, reinterpret_cast<const char*>(raw), sizeof raw) <= 0) {
        // On failure the token is left empty.
        out_sToken[0] = '\0';
        return 0;
    }
    memcpy(out_sToken, text, static_cast<size_t>(in_iSize - 1));
    out_sToken[in_iSize - 1] = '\0';
    return 1;
}

int TBX_F_MPI_MON_PR_UDMK_SetUserLoginRequBody(const char* in_sUserId, const char* in_sUserPwd,
                                               const char* in_sClientId, int32_t in_iClientType,
                                               const char* in_sClientOwner, const char* in_sClientLanguage,
                                               const char* in_sClientCustomFlag, const char* in_sClientToken,
                                               const char* in_sClientVerNo, unsigned char** io_ppBuf,
                                               int* io_piCap, int* io_piLen) {
    if (io_ppBuf == nullptr || io_piCap == nullptr || io_piLen == nullptr || in_sUserPwd == nullptr) {
        return 0;
    }
    // A new token is made on every call and the password sealed under it; the token also travels
    // in the body as its own item. pair holds two PWDENC fields.
    char token[33];
    char pair[TBX_D_MPI_MON_PWDENC_FIELD_SIZE * 2];
    if (TBX_F_MPI_MON_PR_UDMK_MakeLoginToken(token, sizeof token) != 1 ||
        TBX_F_MPI_MON_PWDENC_Encrypt(token, in_sUserPwd, pair, sizeof pair) != 1) {
        Log(std::string(kRequBody) + "TBX_F_MPI_MON_PWDENC_Encrypt fail.");
        return 0;
    }
    struct Item {
        const char* name;
        const char* text;
    };
    // The items go out in this order: user id, sealed password, token, client id, client type,
    // owner, language, custom flag, version, client time, client token; any change of order
    // changes the body.
    const Item before[] = {
        {"i_sUserId", in_sUserId}, {"i_sUserPwd", pair}, {"i_sToken", token}, {"i_sClientId", in_sClientId}};
    for (const Item& it : before) {
        // Each AddData call grows *io_ppBuf through *io_piCap and appends at *io_piLen; on a
        // failure the buffer may already exist, and UserLogin frees it.
        if (TBX_F_DS_CPX_AddData_STRING_SMALL(io_ppBuf, io_piCap, io_piLen, it.text) != 1) {
            Log(std::string(kRequBody) + it.name + " fail.");
            return 0;
        }
    }
    if (TBX_F_DS_CPX_AddData_INT(io_ppBuf, io_piCap, io_piLen, in_iClientType) != 1) {
        Log(std::string(kRequBody) + "i_iClientType fail.");
        return 0;
    }
    const Item after[] = {{"i_sClientOwner", in_sClientOwner},
                          {"i_sClientLanguage", in_sClientLanguage},
                          {"i_sClientCustomFlag", in_sClientCustomFlag},
                          {"i_sClientVerNo", in_sClientVerNo}};
    for (const Item& it : after) {
        if (TBX_F_DS_CPX_AddData_STRING_SMALL(io_ppBuf, io_piCap, io_piLen, it.text) != 1) {
            Log(std::string(kRequBody) + it.name + " fail.");
            return 0;
        }
    }
    // The client time goes out as 32-bit seconds from time().
    if (TBX_F_DS_CPX_AddData_UINT(io_ppBuf, io_piCap, io_piLen, static_cast<unsigned int>(time(nullptr))) !=
        1) {
        Log(std::string(kRequBody) + "i_dwClientTime fail.");
        return 0;
    }
    if (TBX_F_DS_CPX_AddData_STRING_SMALL(io_ppBuf, io_piCap, io_piLen, in_sClientToken) != 1) {
        Log(std::string(kRequBody) + "i_sClientToken fail.");
        return 0;
    }
    return 1;
}

int TBX_F_MPI_MON_PR_UDMK_ParserUserLoginRespBody(const unsigned char* in_pData, int in_iLen,
                                                  _TBX_S_MPI_MON_UDMK_LOGIN_RESP* out_pResp,
                                                  int* out_piDevNum,
                                                  _TBX_S_MPI_MON_UDMK_DEV_RECORD** out_ppRecords) {
    if (out_pResp == nullptr || out_piDevNum == nullptr || out_ppRecords == nullptr) {
        return 0;
    }
    *out_ppRecords = nullptr;
    *out_piDevNum = 0;
    if (in_pData == nullptr || in_iLen < 0) {
        return 0;
    }
    _TBX_S_MPI_MON_UDMK_LOGIN_RESP& r = *out_pResp;
    memset(&r, 0, sizeof r);
    Items items(in_pData, in_iLen);
    char skipped[128];
    // The reply items are read in a fixed order; the third, a text of up to 128 bytes, is read and
    // dropped. iDevNodeNum device records follow the last item.
    if (!items.Uint(&r.dwLoginId, "o_dwLoginId") || !items.Uint(&r.dwSrvSysTime, "o_dwSrvSysTime") ||
        !items.Text(skipped, sizeof skipped, "o_sSkip") ||
        !items.Text(r.sNewVerNo, sizeof r.sNewVerNo, "o_sNewVerNo") ||
        !items.Bool(&r.dwIfAllPop, "o_bIfAllPop") || !items.Pop(r.ucPop, &r.iPopNum, "o_ucPop") ||
        !items.Text(r.sRedirectAddr, sizeof r.sRedirectAddr, "o_sRedirectAddr") ||
        !items.Int(&r.iDevNodeNum, "o_iDevNodeNum") ||
        !items.Text(r.sSrvVerNo, sizeof r.sSrvVerNo, "o_sSrvVerNo")) {
        return 0;
    }
    if (!ParseRecords(items, r.iDevNodeNum, out_ppRecords)) {
        return 0;
    }
    *out_piDevNum = r.iDevNodeNum;
    return 1;
}

int TBX_F_MPI_MON_PR_UDMK_ParserDevListRespBody(const unsigned char* in_pData, int in_iLen, int in_iCount,
                                                _TBX_S_MPI_MON_UDMK_DEV_RECORD** out_ppRecords) {
    if (out_ppRecords == nullptr) {
        return 0;
    }
    *out_ppRecords = nullptr;
    // Null data with length 0 is accepted, so a count of 0 on an empty reply gives 1 and no array.
    if ((in_pData == nullptr && in_iLen != 0) || in_iLen < 0) {
        return 0;
    }
    Items items(in_pData, in_iLen);
    return ParseRecords(items, in_iCount, out_ppRecords) ? 1 : 0;
}

void TBX_F_MPI_MON_PR_UDMK_ReleaseDevRecords(_TBX_S_MPI_MON_UDMK_DEV_RECORD* in_pRecords) {
    // Frees the arrays made by ParseRecords; a null pointer is accepted as free accepts it.
    free(in_pRecords);
}

int TBX_F_MPI_MON_PR_UDMK_UserLogin(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, const char* in_sUserId,
                                    const char* in_sUserPwd, const char* in_sClientId, int32_t in_iClientType,
                                    const char* in_sClientOwner, const char* in_sClientLanguage,
                                    const char* in_sClientCustomFlag, const char* in_sClientToken,
                                    const char* in_sClientVerNo,
                                    _TBX_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM* out_pPrOutParam,
                                    uint32_t* out_pdwReason) {
    // Builds the body, calls the server, parses the reply, keeps the login data, sets the alarm
    // notify value, then saves the lists when online; the reply and records are freed on each of
    // these paths.
    SetReason(out_pdwReason, TBX_D_MPI_MON_LOGIN_REASON_NONE);
    if (io_pClient == nullptr) {
        return 0;
    }
    TBX_F_LOG_SR_ShowInfo("用户开始登录......");
    unsigned char* requ = nullptr;
    int requCap = 0;
    int requLen = 0;
    if (TBX_F_MPI_MON_PR_UDMK_SetUserLoginRequBody(
            in_sUserId, in_sUserPwd, in_sClientId, in_iClientType, in_sClientOwner, in_sClientLanguage,
            in_sClientCustomFlag, in_sClientToken, in_sClientVerNo, &requ, &requCap, &requLen) != 1) {
        // The partly built body is freed here too.
        free(requ);
        TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(1, kLoginFail);
        SetReason(out_pdwReason, TBX_D_MPI_MON_LOGIN_REASON_BAD_INPUT);
        return 0;
    }
    uint32_t result = 0;
    unsigned char* reply = nullptr;
    int replyCap = 0;
    int replyLen = 0;
    // The call gets the operation's name in both languages and no timeout of its own.
    const int ret =
        TBX_F_MPI_MON_CLT_PR_CallServer(io_pClient, TBX_D_MPI_MON_FUNC_UDMK_USER_LOGIN, requ, requLen,
                                        "用户登录", "User login", &result, &reply, &replyCap, &replyLen);
    free(requ);
    // A transport failure gives reason TRANSPORT; a server result is passed on as the reason
    // itself and turned into a last-error text in the record's message language.
    if (ret != 0) {
        TBX_F_VP_COM_TRANS_ReleaseDataBuf(reply);
        SetReason(out_pdwReason, TBX_D_MPI_MON_LOGIN_REASON_TRANSPORT);
        return 0;
    }
    if (result != 0) {
        TBX_F_VP_COM_TRANS_ReleaseDataBuf(reply);
        TBX_F_MPI_MON_CLT_PR_SetRequFailMsg(
            io_pClient->dwMsgLanguage.load(), result,
            TBX_F_MPI_MON_CLT_PR_OpName(io_pClient, "用户登录", "User login"));
        SetReason(out_pdwReason, result);
        return 0;
    }
    _TBX_S_MPI_MON_UDMK_LOGIN_RESP resp;
    int count = 0;
    _TBX_S_MPI_MON_UDMK_DEV_RECORD* records = nullptr;
    const int parsed =
        TBX_F_MPI_MON_PR_UDMK_ParserUserLoginRespBody(reply, replyLen, &resp, &count, &records);
    TBX_F_VP_COM_TRANS_ReleaseDataBuf(reply);
    // A reply that does not parse gives last error 1 with kLoginFail and reason BAD_INPUT, and no
    // login data is kept.
    if (parsed != 1) {
        TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(1, kLoginFail);
        SetReason(out_pdwReason, TBX_D_MPI_MON_LOGIN_REASON_BAD_INPUT);
        return 0;
    }
    // The login data is kept before SetAlarmNotify because its body carries dwLoginId; in the
    // other order it would send the previous login id.
    KeepLoginData(io_pClient, in_sUserId, in_sUserPwd, in_sClientId, in_iClientType, resp.dwLoginId);
    if (out_pPrOutParam != nullptr) {
        // Only the permission fields are filled; every other field of the out parameter is zero.
        memset(out_pPrOutParam, 0, sizeof *out_pPrOutParam);
        out_pPrOutParam->dwIfAllPop = resp.dwIfAllPop;
        memcpy(out_pPrOutParam->ucPop, resp.ucPop, sizeof resp.ucPop);
        out_pPrOutParam->iPopNum = resp.iPopNum;
    }
    int ok = 1;
    // A failed notify gives reason LOCAL and a result of 0, though the login data is already kept.
    if (TBX_F_MPI_MON_PR_SetAlarmNotify(io_pClient, 0) != 1) {
        TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(1, "设置报警和公告通知开关失败");
        SetReason(out_pdwReason, TBX_D_MPI_MON_LOGIN_REASON_LOCAL);
        ok = 0;
    } else if (Offline(io_pClient)) {
        io_pClient->dwIfDevListReady = 0;
    } else if (TBX_F_MPI_MON_PR_UDMK_SaveDevNodeList(io_pClient, count, records) != 1 ||
               TBX_F_MPI_MON_PR_UDMK_SaveDevParamList(io_pClient, count, records) != 1) {
        TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(1, kLoginFail);
        SetReason(out_pdwReason, TBX_D_MPI_MON_LOGIN_REASON_LOCAL);
        ok = 0;
    } else {
        io_pClient->dwIfDevListReady = 1;
        // The parameter cache holds the devices' passwords: sealed under a key of this
        // login's password, which only a later login with it can make again.
        TBX_F_MPI_MON_CLT_PR_SetCacheKey(io_pClient, in_sUserId, in_sUserPwd);
        // Failures to write the local files are only logged; the login still succeeds.
        if (TBX_F_MPI_MON_CLT_PR_LocalData_SaveDevListToLocalFile(io_pClient) != 1) {
            Log("TBX_F_MPI_MON_PR_UDMK_UserLogin TBX_F_MPI_MON_CLT_PR_LocalData_SaveDevListToLocalFile "
                "fail.");
        }
        if (TBX_F_MPI_MON_CLT_PR_LocalData_SaveDevParamListToLocalFile(io_pClient) != 1) {
            Log("TBX_F_MPI_MON_PR_UDMK_UserLogin TBX_F_MPI_MON_CLT_PR_LocalData_SaveDevParamListToLocalFile "
                "fail.");
        }
    }
    TBX_F_MPI_MON_PR_UDMK_ReleaseDevRecords(records);
    if (ok == 1) {
        TBX_F_LOG_SR_ShowInfo(
            TBX_F_MPI_MON_CLT_PR_OpName(io_pClient, "用户登录成功!", "User login success!"));
    }
    return ok;
}

int TBX_F_MPI_MON_PR_SetAlarmNotify(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, uint32_t in_dwValue) {
    if (io_pClient == nullptr) {
        return 0;
    }
    // Offline, 1 is returned without sending anything.
    if (Offline(io_pClient)) {
        return 1;
    }
    unsigned char body[8];
    tbxbo::Writer w(body, sizeof body);
    // The 8-byte body holds the login id and in_dwValue; the result is 1 only when the send
    // returns 1, and transId and extraId are not used further.
    w.U32(io_pClient->dwLoginId.load());
    w.U32(in_dwValue);
    uint32_t transId = 0;
    uint32_t extraId = 0;
    const TBX_C_MPI_MON_PlatformSrvHold srv(io_pClient);
    return TBX_F_VP_COM_TRANS_SendRequData(srv.get(), TBX_D_MPI_MON_FUNC_SET_ALARM_NOTIFY, body, sizeof body,
                                           &transId, &extraId, io_pClient->iCallTimeout.load()) == 1
               ? 1
               : 0;
}

// ---- Older login requests -----------------------------------------------------------

namespace {

// Timeouts in ms: the token request 20 s, the fixed-layout login 60 s, and the stream-server call
// timeout used when the configuration table gives no valid value.
constexpr int kTokenCallMs = 20000;
constexpr int kLoginProcCallMs = 60000;
constexpr int kStreamSrvCallDefaultMs = 15000;

// Offsets of the fixed-layout login 0x3010D.
constexpr int kLoginExPwd = 32;
// Login body: user id 0..31, sealed password 32..287, client id 288..415, parameters from 416.
// Reply: login id at 1264, all-permission flag at 1268, 64 permission bytes 1272..1335, their
// count at 1336, so a full read ends at 1340.
constexpr int kLoginExClientId = 288;
constexpr int kLoginExParam = 416;
constexpr int kLoginExLoginId = 1264; // then the all-permission flag and the 64 permission bytes
constexpr int kLoginExPopNum = 1336;
constexpr int kLoginExRedirectFlag = 1600; // then char[64] the redirect address

} // namespace

int TBX_F_MPI_MON_CLT_GetLoginToken(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, const char* in_sClientId,
                                    char* out_sToken) {
    if (io_pClient == nullptr || out_sToken == nullptr) {
        return 0;
    }
    // The token starts empty, so a failure before the read leaves no text from an earlier call.
    out_sToken[0] = '\0';
    unsigned char body[192] = {};
    // A zeroed 192-byte body with the client id in its first 128 bytes; the reply's token follows
    // 128 skipped bytes and is read up to LOGIN_TOKEN_SIZE.
    tbxbo::PutText(body, in_sClientId != nullptr ? in_sClientId : "", 128);
    uint32_t result = 0;
    unsigned char* reply = nullptr;
    int cap = 0;
    int len = 0;
    if (TBX_F_MPI_MON_CLT_PR_CallServer(io_pClient, TBX_D_MPI_MON_FUNC_GET_LOGIN_TOKEN, body, sizeof body,
                                        "获取登录令牌", "Access token", &result, &reply, &cap, &len,
                                        kTokenCallMs) != 0) {
        TBX_F_VP_COM_TRANS_ReleaseDataBuf(reply);
        return 0;
    }
    int ok = 0;
    if (result != 0) {
        TBX_F_MPI_MON_CLT_PR_SetRequFailMsg(
            io_pClient->dwMsgLanguage.load(), result,
            TBX_F_MPI_MON_CLT_PR_OpName(io_pClient, "获取登录令牌", "Access token"));
    } else {
        // A negative length reads as an empty reply, which makes the read below fail.
        tbxbo::Reader r(reply, len > 0 ? static_cast<size_t>(len) : 0);
        r.Skip(128);
        ok = r.Text(out_sToken, TBX_D_MPI_MON_LOGIN_TOKEN_SIZE) ? 1 : 0;
        if (ok == 0) {
            TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(
                1, TBX_F_MPI_MON_CLT_PR_OpName(io_pClient, "获取登录令牌失败", "Access token fail"));
        }
    }
    TBX_F_VP_COM_TRANS_ReleaseDataBuf(reply);
    return ok;
}

int TBX_F_MPI_MON_CLT_GetTokenPwdMd5(const char* in_sToken, const char* in_sUserPwd, char* out_sMd5) {
    if (in_sToken == nullptr || in_sUserPwd == nullptr || out_sMd5 == nullptr) {
        return 0;
    }
    // Example: token "ab" and password "pw" give the text "[ab][pw]", whose MD5 digest goes to
    // out_sMd5.
    const std::string text = std::string("[") + in_sToken + "][" + in_sUserPwd + "]";
    TBX_TOOLS_MD5_EncodeString(out_sMd5, text.c_str());
    return 1;
}

int TBX_F_MPI_MON_CLT_PR_DoLoginProc(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, const char* in_sUserId,
                                     const char* in_sUserPwd, const char* in_sClientId,
                                     const _TBX_S_MPI_MON_USER_LOGIN_PR_IN_PARAM* in_pPrInParam,
                                     _TBX_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM* out_pPrOutParam,
                                     uint32_t* out_pdwReason) {
    SetReason(out_pdwReason, TBX_D_MPI_MON_LOGIN_REASON_NONE);
    // Null inputs give 0 without a last error; a token failure is reported as reason TRANSPORT
    // whatever its cause.
    if (io_pClient == nullptr || in_sUserId == nullptr || in_sUserPwd == nullptr || in_sClientId == nullptr ||
        in_pPrInParam == nullptr) {
        return 0;
    }
    char token[TBX_D_MPI_MON_LOGIN_TOKEN_SIZE];
    if (TBX_F_MPI_MON_CLT_GetLoginToken(io_pClient, in_sClientId, token) != 1) {
        SetReason(out_pdwReason, TBX_D_MPI_MON_LOGIN_REASON_TRANSPORT);
        return 0;
    }
    char pair[TBX_D_MPI_MON_PWDENC_FIELD_SIZE];
    // Sealed under the server's token into one PWDENC field, where the typed login uses two.
    if (TBX_F_MPI_MON_PWDENC_Encrypt(token, in_sUserPwd, pair, sizeof pair) != 1) {
        TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(
            6, TBX_F_MPI_MON_CLT_PR_OpName(io_pClient, "令牌和密码加密失败.",
                                           "Token and password encryption failure."));
        SetReason(out_pdwReason, TBX_D_MPI_MON_LOGIN_REASON_LOCAL);
        return 0;
    }
    unsigned char body[TBX_D_MPI_MON_LOGIN_EX_BODY_SIZE] = {};
    unsigned char param[TBX_D_MPI_MON_USER_LOGIN_PR_IN_PARAM_SIZE];
    // The in parameters are written to their fixed record first; the body then takes its bytes
    // 0..363, 364..459, the current time, and bytes 812..843. After the 416 bytes of texts this
    // fills the body up to byte 912.
    TBX_F_MPI_MON_USER_LOGIN_PR_IN_PARAM_Write(in_pPrInParam, param, sizeof param);
    tbxbo::Writer w(body, sizeof body);
    w.Text(in_sUserId, 32);
    // Each text's width is the gap to the next offset: 288 - 32 = 256 bytes for the sealed
    // password, 416 - 288 = 128 for the client id.
    w.Text(pair, kLoginExClientId - kLoginExPwd);
    w.Text(in_sClientId, kLoginExParam - kLoginExClientId);
    // The record's older fields (its first 364 bytes), then owner, language, custom flag, the
    // time and the version.
    w.Bytes(param, 364);
    w.Bytes(param + 364, 96);
    w.U32(static_cast<uint32_t>(time(nullptr)));
    w.Bytes(param + 812, 32);
    uint32_t result = 0;
    unsigned char* reply = nullptr;
    int cap = 0;
    int len = 0;
    if (TBX_F_MPI_MON_CLT_PR_CallServer(io_pClient, TBX_D_MPI_MON_FUNC_LOGIN_EX, body, sizeof body,
                                        "客户端登录", "Client login", &result, &reply, &cap, &len,
                                        kLoginProcCallMs) != 0) {
        TBX_F_VP_COM_TRANS_ReleaseDataBuf(reply);
        SetReason(out_pdwReason, TBX_D_MPI_MON_LOGIN_REASON_TRANSPORT);
        return 0;
    }
    tbxbo::Reader r(reply, len > 0 ? static_cast<size_t>(len) : 0);
    int ok = 0;
    // With result 11 the redirect flag and a 64-byte address are read from offset 1600 and kept
    // only when the reply is long enough; the call still counts as failed, with 11 as the reason.
    if (result == 11) {
        // Redirect: the server names where the user belongs.
        r.Skip(kLoginExRedirectFlag);
        const uint32_t redirect = r.U32();
        char addr[64];
        r.Text(addr, sizeof addr);
        if (r.Ok()) {
            io_pClient->dwRedirectFlag = redirect;
            tbxbo::CopyText(io_pClient->sRedirectAddr, sizeof io_pClient->sRedirectAddr, addr);
        }
    }
    if (result != 0) {
        TBX_F_MPI_MON_CLT_PR_SetRequFailMsg(
            io_pClient->dwMsgLanguage.load(), result,
            TBX_F_MPI_MON_CLT_PR_OpName(io_pClient, "客户端登录", "Client login"));
        SetReason(out_pdwReason, result);
    } else {
        // This branch reads the reply from its start; it is accepted only when every read fit and
        // the position is exactly 1340.
        r.Skip(kLoginExLoginId);
        const uint32_t loginId = r.U32();
        _TBX_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM outParam{};
        outParam.dwIfAllPop = r.U32(); // kLoginExAllPop
        r.Bytes(outParam.ucPop, sizeof outParam.ucPop);
        const int32_t popNum = r.I32(); // kLoginExPopNum
        if (!r.Ok() || r.Pos() != static_cast<size_t>(kLoginExPopNum) + 4) {
            TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(
                1, TBX_F_MPI_MON_CLT_PR_OpName(io_pClient, "客户端登录失败", "Client login fail"));
            SetReason(out_pdwReason, TBX_D_MPI_MON_LOGIN_REASON_BAD_INPUT);
        } else {
            // The count is held to 0..POP_MAX: -5 becomes 0, 100 becomes 64.
            outParam.iPopNum =
                popNum < 0 ? 0 : (popNum > TBX_D_MPI_MON_POP_MAX ? TBX_D_MPI_MON_POP_MAX : popNum);
            // Login data is kept only for a full reply, and the out parameter is copied whole.
            KeepLoginData(io_pClient, in_sUserId, in_sUserPwd, in_sClientId, in_pPrInParam->iClientType,
                          loginId);
            if (out_pPrOutParam != nullptr) {
                *out_pPrOutParam = outParam;
            }
            ok = 1;
        }
    }
    TBX_F_VP_COM_TRANS_ReleaseDataBuf(reply);
    return ok;
}

int TBX_F_MPI_MON_PR_ParserConfig(const unsigned char* in_pData, int in_iLen,
                                  _TBX_S_MPI_MON_CLIENT_CFG_PARAM** out_ppParams, int* out_piCount) {
    if (out_ppParams == nullptr || out_piCount == nullptr) {
        return 0;
    }
    *out_ppParams = nullptr;
    *out_piCount = 0;
    // Null data or a length of 0 or less gives an empty reader, so the count read fails and 0 is
    // returned.
    tbxbo::Reader r(in_pData, in_pData != nullptr && in_iLen > 0 ? static_cast<size_t>(in_iLen) : 0);
    const int32_t count = r.I32();
    // The entry count is checked against the bytes left before anything is allocated, in 64 bits;
    // a negative count is refused.
    if (!r.Ok() || count < 0 || !r.Has(static_cast<uint64_t>(count) * TBX_D_MPI_MON_CLIENT_CFG_ENTRY_SIZE)) {
        return 0;
    }
    if (count == 0) {
        return 1;
    }
    auto* params = static_cast<_TBX_S_MPI_MON_CLIENT_CFG_PARAM*>(
        calloc(static_cast<size_t>(count), sizeof(_TBX_S_MPI_MON_CLIENT_CFG_PARAM)));
    if (params == nullptr) {
        return 0;
    }
    for (int32_t i = 0; i < count; ++i) {
        _TBX_S_MPI_MON_CLIENT_CFG_PARAM& p = params[i];
        // Each entry: id, 64-byte name, value type, int value, 4 skipped bytes, 8 bytes of a
        // double, then a text value; the name is read whole and then cut to sName's size.
        p.dwParamId = r.U32();
        char name[64];
        r.Text(name, sizeof name);
        tbxbo::CopyText(p.sName, sizeof p.sName, name);
        p.iValueType = r.I32();
        p.iValue = r.I32();
        r.Skip(4);
        // The 8 bytes are copied bit for bit into dValue, not converted from an integer.
        const uint64_t bits = r.U64();
        memcpy(&p.dValue, &bits, sizeof p.dValue);
        r.Text(p.sValue, sizeof p.sValue);
    }
    *out_ppParams = params;
    *out_piCount = count;
    return 1;
}

int TBX_F_MPI_MON_PR_GetClientConfigTable(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    if (io_pClient == nullptr) {
        return 0;
    }
    // The body is 4 zero bytes; the call uses the default timeout.
    unsigned char body[4] = {};
    uint32_t result = 0;
    unsigned char* reply = nullptr;
    int cap = 0;
    int len = 0;
    const char* const opCn = "获取客户端配置参数";
    const char* const opEn = "Get the client configuration parameters";
    if (TBX_F_MPI_MON_CLT_PR_CallServer(io_pClient, TBX_D_MPI_MON_FUNC_GET_CLIENT_CFG_TABLE, body,
                                        sizeof body, opCn, opEn, &result, &reply, &cap, &len) != 0) {
        TBX_F_VP_COM_TRANS_ReleaseDataBuf(reply);
        return 0;
    }
    int ok = 0;
    if (result != 0) {
        TBX_F_MPI_MON_CLT_PR_SetRequFailMsg(io_pClient->dwMsgLanguage.load(), result,
                                            TBX_F_MPI_MON_CLT_PR_OpName(io_pClient, opCn, opEn));
    } else {
        _TBX_S_MPI_MON_CLIENT_CFG_PARAM* params = nullptr;
        int count = 0;
        // Every parser failure is reported as last error 4 with the allocation text.
        if (TBX_F_MPI_MON_PR_ParserConfig(reply, len, &params, &count) != 1) {
            TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(
                4, TBX_F_MPI_MON_CLT_PR_OpName(
                       io_pClient, "获取客户端配置参数失败，原因：分配内存失败.",
                       "Obtain client configuration parameters failed because: Failed to "
                       "allocate memory."));
        } else {
            // The old table is released only once the new one has parsed, so a failed read keeps
            // the previous table; the stream timeout is then taken from the new one.
            TBX_F_MPI_MON_PR_ReleaseConfigData(io_pClient);
            io_pClient->pCfgTable = params;
            io_pClient->iCfgTableNum = count;
            TBX_F_MPI_MON_PR_GetConfigData(io_pClient);
            ok = 1;
        }
    }
    TBX_F_VP_COM_TRANS_ReleaseDataBuf(reply);
    return ok;
}

void TBX_F_MPI_MON_PR_InitClientConfigData(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    if (io_pClient == nullptr) {
        return;
    }
    // Drops any table and sets the stream-server timeout to 15000 ms until a table is read.
    TBX_F_MPI_MON_PR_ReleaseConfigData(io_pClient);
    io_pClient->iStreamSrvCallTimeout = kStreamSrvCallDefaultMs;
}

int TBX_F_MPI_MON_CLT_CfgParam_GetParam(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, uint32_t in_dwParamId,
                                        _TBX_S_MPI_MON_CLIENT_CFG_PARAM* out_pParam) {
    if (io_pClient == nullptr || out_pParam == nullptr) {
        return 0;
    }
    // A linear search; the first entry with the id is copied, and an empty table or an absent id
    // gives 0.
    for (int i = 0; i < io_pClient->iCfgTableNum; ++i) {
        if (io_pClient->pCfgTable[i].dwParamId == in_dwParamId) {
            *out_pParam = io_pClient->pCfgTable[i];
            return 1;
        }
    }
    return 0;
}

void TBX_F_MPI_MON_PR_GetConfigData(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    if (io_pClient == nullptr) {
        return;
    }
    _TBX_S_MPI_MON_CLIENT_CFG_PARAM p;
    int32_t timeout = kStreamSrvCallDefaultMs;
    // Accepts only a value of type 0 between 200 and 3600000 ms; anything else, or no entry, gives
    // 15000. Example: 100 gives 15000, 5000 stays 5000.
    if (TBX_F_MPI_MON_CLT_CfgParam_GetParam(io_pClient, TBX_D_MPI_MON_CFG_PARAM_STREAM_SRV_CALL_TIMEOUT,
                                            &p) == 1 &&
        p.iValueType == 0 && p.iValue >= 200 && p.iValue <= 3600000) {
        timeout = p.iValue;
    }
    io_pClient->iStreamSrvCallTimeout = timeout;
}
