/*
 * Asks the platform for its newest-version information. It lays out an 844-byte request body,
 * reads the fixed-offset reply into _TBX_S_MPI_MON_NEW_VER_INFO, and sends the request by one of
 * two routes. Online, it goes through the record's connection with RequCallOwnErr. In offline
 * mode, it opens its own connection to the authentication server that the protocol bus names.
 * GetNewVerInfo checks the client, both texts and all outputs first, then chooses the route by
 * dwOfflineMode. It copies the reply fields out only on success. The device prompt list functions
 * report an empty list.
 */
#include "TBX_MPI_MON_VerInfoRequ.h"

#include "TBX_MPI_MON_AlarmLogRequ.h"
#include "TBX_MPI_MON_DataType.h"
#include "TBX_MPI_MON_PrClient.h"
#include "TBX_SMP_COM_TRANS_Client.h"
#include "TBX_SYS_ByteCursor.h"
#include "TBX_SYS_Socket.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int kBodySize = TBX_D_MPI_MON_USER_LOGIN_PR_IN_PARAM_SIZE;
// Where the first text goes: inside the reserved bytes of the login parameter layout.
constexpr int kFirstTextAt = 716;

// Adapts the reply reader to the callback form RequCallOwnErr takes: in_pUser is the info
// structure, and a reply that cannot be read yields -1.
int ReadReply(void* in_pUser, const unsigned char* in_pData, int in_iLen) {
    return TBX_F_MPI_MON_CLT_PR_ReadNewVerInfoReply(in_pData, in_iLen,
                                                    static_cast<_TBX_S_MPI_MON_NEW_VER_INFO*>(in_pUser)) == 1
               ? 1
               : -1;
}

int CallFailed() {
    TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(6, "调用失败");
    return 0;
}

} // namespace

void TBX_F_MPI_MON_CLT_PR_SetNewVerInfoRequBody(int in_iClientType, const char* in_sFirstText,
                                                const char* in_sSecondText, unsigned char* out_pBody) {
    // Zeroing first makes the gaps and the unused tails of both texts zero.
    memset(out_pBody, 0, kBodySize);
    tbxbo::Writer w(out_pBody, kBodySize);
    w.I32(in_iClientType);
    w.Text(in_sSecondText, 32);
    // After the 4-byte type and the 32-byte text the cursor is at 36; 680 zero bytes bring it to
    // 716, where the first text ends at 748.
    w.Zeros(kFirstTextAt - 36);
    w.Text(in_sFirstText, 32);
}

int TBX_F_MPI_MON_CLT_PR_ReadNewVerInfoReply(const unsigned char* in_pData, int in_iLen,
                                             _TBX_S_MPI_MON_NEW_VER_INFO* out_pInfo) {
    if (in_pData == nullptr || in_iLen < TBX_D_MPI_MON_NEW_VER_REPLY_MIN) {
        TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(1, "iRespDataLen error");
        return 0;
    }
    _TBX_S_MPI_MON_NEW_VER_INFO info;
    tbxbo::Reader r(in_pData, static_cast<size_t>(in_iLen));
    // The fields start at 36 and end at 36 + 32 + 4 + 128 + 4 + 256 + 128 = 588, which is
    // TBX_D_MPI_MON_NEW_VER_REPLY_MIN.
    r.Skip(36);
    r.Text(info.sText1, sizeof info.sText1);
    info.iValue1 = r.I32();
    r.Text(info.sText2, sizeof info.sText2);
    info.iValue2 = r.I32();
    r.Text(info.sText3, sizeof info.sText3);
    r.Text(info.sText4, sizeof info.sText4);
    // The reader is checked once after all reads; out_pInfo is written only when it reports
    // success.
    if (!r.Ok()) {
        TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(1, "iRespDataLen error");
        return 0;
    }
    *out_pInfo = info;
    return 1;
}

int TBX_F_MPI_MON_PR_SingleConnGetNewVerInfo(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int in_iClientType,
                                             const char* in_sFirstText, const char* in_sSecondText,
                                             _TBX_S_MPI_MON_NEW_VER_INFO* out_pInfo) {
    // An empty address or port 0 from the bus counts as failure, just like a failed lookup.
    char addr[TBX_D_SYS_IPADDR_SIZE] = {};
    uint16_t port = 0;
    if (TBX_F_MPI_MON_CLT_PR_BusAuthSrvAddr(in_hMonClient, addr, &port) != 1 || addr[0] == '\0' ||
        port == 0) {
        return CallFailed();
    }
    // The connection belongs to this call alone and is stopped before returning.
    _TBX_S_SMP_COM_TRANS_WORK_DATA* trans = TBX_F_SMP_COM_TRANS_StartClient(addr, port, nullptr, nullptr, 0);
    if (trans == nullptr) {
        return CallFailed();
    }
    unsigned char body[kBodySize];
    TBX_F_MPI_MON_CLT_PR_SetNewVerInfoRequBody(in_iClientType, in_sFirstText, in_sSecondText, body);
    uint32_t result = 0;
    unsigned char* reply = nullptr;
    int cap = 0;
    int len = 0;
    const int ret = TBX_F_SMP_COM_TRANS_CallRemoteProcess(trans, TBX_D_MPI_MON_FUNC_GET_NEW_VER_INFO, body,
                                                          kBodySize, &result, &reply, &cap, &len,
                                                          TBX_D_MPI_MON_NEW_VER_OFFLINE_TIMEOUT_MS);
    int ok = 0;
    // A transport failure (ret) and a server-side failure (result) both end with last error 6.
    if (ret != 0 || result != 0) {
        CallFailed();
    } else {
        // A short reply keeps its own last error (1) and writes nothing.
        ok = TBX_F_MPI_MON_CLT_PR_ReadNewVerInfoReply(reply, len, out_pInfo);
    }
    // Both the reply buffer and the connection are released on every path that got this far.
    TBX_F_SMP_COM_TRANS_ReleaseDataBuf(reply);
    TBX_F_SMP_COM_TRANS_StopClient(trans);
    return ok;
}

int TBX_F_MPI_MON_CLT_GetNewVerInfo(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int in_iClientType,
                                    const char* in_sFirstText, const char* in_sSecondText, char* out_sText1,
                                    int* out_piValue1, char* out_sText2, int* out_piValue2, char* out_sText3,
                                    char* out_sText4) {
    const char* fn = "TBX_F_MPI_MON_CLT_GetNewVerInfo";
    if (TBX_F_MPI_MON_CLT_PR_RequCheckClient(in_hMonClient, fn) != 1) {
        return 0;
    }
    if (TBX_F_MPI_MON_CLT_PR_RequTextFits(in_sFirstText, 32, 0) != 1) {
        return TBX_F_MPI_MON_CLT_PR_RequBadArg(fn, "in_sFirstText");
    }
    if (TBX_F_MPI_MON_CLT_PR_RequTextFits(in_sSecondText, 32, 0) != 1) {
        return TBX_F_MPI_MON_CLT_PR_RequBadArg(fn, "in_sSecondText");
    }
    // Going through the outputs as a table reports the first null one by its own name.
    const struct {
        const void* p;
        const char* name;
    } outs[] = {{out_sText1, "out_sText1"},     {out_piValue1, "out_piValue1"}, {out_sText2, "out_sText2"},
                {out_piValue2, "out_piValue2"}, {out_sText3, "out_sText3"},     {out_sText4, "out_sText4"}};
    for (const auto& out : outs) {
        if (out.p == nullptr) {
            return TBX_F_MPI_MON_CLT_PR_RequBadArg(fn, out.name);
        }
    }
    _TBX_S_MPI_MON_NEW_VER_INFO info;
    int ok = 0;
    // The offline flag is read once; that single value decides the route for the whole call.
    if (in_hMonClient->dwOfflineMode.load() != 0) {
        ok = TBX_F_MPI_MON_PR_SingleConnGetNewVerInfo(in_hMonClient, in_iClientType, in_sFirstText,
                                                      in_sSecondText, &info);
    } else {
        unsigned char body[kBodySize];
        TBX_F_MPI_MON_CLT_PR_SetNewVerInfoRequBody(in_iClientType, in_sFirstText, in_sSecondText, body);
        const _TBX_S_MPI_MON_CLT_REQU requ = {TBX_D_MPI_MON_FUNC_GET_NEW_VER_INFO, "查询最新版本信息",
                                              "The latest version information", 0};
        ok = TBX_F_MPI_MON_CLT_PR_RequCallOwnErr(in_hMonClient, &requ, body, kBodySize, ReadReply, &info);
    }
    // On any failure the caller's outputs stay untouched.
    if (ok != 1) {
        return 0;
    }
    // Whole fields are copied, so the outputs must hold 32, 128, 256 and 128 bytes.
    memcpy(out_sText1, info.sText1, sizeof info.sText1);
    *out_piValue1 = info.iValue1;
    memcpy(out_sText2, info.sText2, sizeof info.sText2);
    *out_piValue2 = info.iValue2;
    memcpy(out_sText3, info.sText3, sizeof info.sText3);
    memcpy(out_sText4, info.sText4, sizeof info.sText4);
    return 1;
}

// The client and list arguments are not used; only the count is written.
int TBX_F_MPI_MON_CLT_GetDevPromptList(_TBX_S_MPI_MON_CLIENT_DATA*, int* out_piCount, void**) {
    if (out_piCount != nullptr) {
        *out_piCount = 0;
    }
    return 1;
}

void TBX_F_MPI_MON_CLT_ReleaseDevPromptList(_TBX_S_MPI_MON_CLIENT_DATA*, void* in_pList) {
    free(in_pList);
}
