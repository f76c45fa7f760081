#include "TBX_MPI_MON_Client.h"

#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_PrDevList.h"
#include "TBX_MPI_MON_PrLogin.h"
#include "TBX_MPI_MON_PrLoginServer.h"
#include "TBX_MPI_MON_PwdVerifier.h"
#include "TBX_NXTP_SynServer.h"
#include "TBX_SYS_ByteOrder.h"
#include "TBX_SYS_Thread.h"

#include <cstring>
#include <string>

namespace {

bool BadArg(const char* in_sName) {
    TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(12, (std::string("参数错误：") + in_sName).c_str());
    return true;
}

bool Empty(const char* in_sText) {
    return in_sText == nullptr || in_sText[0] == '\0';
}

// 1 when the user id and password are those of the record's last successful server login.
bool SameAsLastLogin(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, const char* in_sUserId,
                     const char* in_sUserPwd) {
    char savedUser[32];
    char verifier[TBX_D_MPI_MON_CLIENT_CFG_PWD_SIZE];
    TBX_F_THREAD_Mutex_Lock(io_pClient->hCfgMutex);
    tbxbo::CopyText(savedUser, sizeof savedUser, io_pClient->stCfg.sUserId);
    tbxbo::CopyText(verifier, sizeof verifier, io_pClient->stCfg.sUserPwdVerifier);
    TBX_F_THREAD_Mutex_Unlock(io_pClient->hCfgMutex);
    return savedUser[0] != '\0' && strncmp(savedUser, in_sUserId, sizeof savedUser) == 0 &&
           TBX_F_MPI_MON_PWDV_CheckVerifier(verifier, in_sUserPwd) == 1;
}

} // namespace

int TBX_F_MPI_MON_CLT_LoginEx(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_pUserId,
                              const char* in_pUserPwd, const char* in_pClientId,
                              const _TBX_S_MPI_MON_USER_LOGIN_PR_IN_PARAM* in_pPrInParam,
                              _TBX_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM* out_pPrOutParam) {
    _TBX_S_MPI_MON_CLIENT_DATA* client = in_hMonClient;
    if ((client == nullptr && BadArg("in_hMonClient")) || (Empty(in_pUserId) && BadArg("in_pUserId")) ||
        (in_pUserPwd == nullptr && BadArg("in_pUserPwd")) ||
        (Empty(in_pClientId) && BadArg("in_pClientId")) ||
        (in_pPrInParam == nullptr && BadArg("in_pPrInParam")) ||
        (in_pPrInParam->iClientType == 0 && BadArg("in_pPrInParam->iClientType")) ||
        (in_pPrInParam->sClientLanguage[0] == '\0' && BadArg("in_pPrInParam->sClientLanguage")) ||
        (in_pPrInParam->sClientCustomFlag[0] == '\0' && BadArg("in_pPrInParam->sClientCustomFlag")) ||
        (in_pPrInParam->sClientToken[0] == '\0' && BadArg("in_pPrInParam->sClientToken")) ||
        (in_pPrInParam->sClientVerNo[0] == '\0' && BadArg("in_pPrInParam->sClientVerNo"))) {
        return 0;
    }
    _TBX_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM result{};
    uint32_t reason = 0;
    const bool offline = client->dwOfflineMode.load() != 0;
    if (offline) {
        if (TBX_F_MPI_MON_CLT_PR_LoginEx(client, in_pUserId, in_pUserPwd, in_pClientId, in_pPrInParam,
                                         &result, &reason) != 1) {
            return 0;
        }
    } else if (!SameAsLastLogin(client, in_pUserId, in_pUserPwd)) {
        if (TBX_F_MPI_MON_CLT_PR_LoginEx(client, in_pUserId, in_pUserPwd, in_pClientId, in_pPrInParam,
                                         &result, &reason) != 1) {
            return 0;
        }
        TBX_F_MPI_MON_CLT_PR_LocalData_SaveUserParam(client, in_pUserId, in_pUserPwd, in_pClientId,
                                                     in_pPrInParam, &result);
        client->dwIfLoginByCache = 0;
        client->dwIfPushActivated = 0;
        TBX_F_MPI_MON_CLT_PR_SLPS_SetState(client, TBX_D_MPI_MON_SLPS_STATE_LOGGED_IN);
    } else {
        // The last login again: answered from the caches, the server login left to the
        // monitor.
        TBX_F_THREAD_Mutex_Lock(client->hCfgMutex);
        tbxbo::CopyText(client->stCfg.sClientId, sizeof client->stCfg.sClientId, in_pClientId);
        client->stCfg.stPrInParam = *in_pPrInParam;
        result = client->stCfg.stPrOutParam;
        client->iClientType = in_pPrInParam->iClientType;
        tbxbo::CopyText(client->sUserId, sizeof client->sUserId, in_pUserId);
        tbxbo::CopyText(client->sUserPwd, sizeof client->sUserPwd, in_pUserPwd);
        tbxbo::CopyText(client->sClientId, sizeof client->sClientId, in_pClientId);
        TBX_F_THREAD_Mutex_Unlock(client->hCfgMutex);
        client->dwLoginId = 0;
        client->dwIfLoginByCache = 1;
        TBX_F_MPI_MON_CLT_PR_LocalData_DownLocalDevList(client);
        TBX_F_MPI_MON_CLT_PR_LocalData_DownLocalDevParamList(client);
        TBX_F_MPI_MON_CLT_PR_SLPS_SetState(client, TBX_D_MPI_MON_SLPS_STATE_WAIT_CONNECT);
    }
    TBX_F_THREAD_Mutex_Lock(client->hCfgMutex);
    client->stPrInParam = *in_pPrInParam;
    client->stPrOutParam = result;
    TBX_F_THREAD_Mutex_Unlock(client->hCfgMutex);
    if (out_pPrOutParam != nullptr) {
        *out_pPrOutParam = result;
    }
    if (offline) {
        return 1;
    }
    TBX_F_NXTP_SYN_SetUserClientInfo(client->hNxtpSynSrv, in_pUserId, in_pPrInParam->iClientType,
                                     in_pClientId);
    if (TBX_F_MPI_MON_CLT_PR_SLPS_StartLoginServer(client) != 1) {
        TBX_F_LOG_SR_WriteLog("TBX_F_MPI_MON_CLT_LoginEx TBX_F_MPI_MON_CLT_PR_SLPS_StartLoginServer fail.",
                              2);
    }
    return 1;
}
