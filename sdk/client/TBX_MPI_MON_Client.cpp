/*
 * Holds the single client environment and the client record it owns, and carries the host's calls
 * on them: setup and teardown, record creation, connecting to the authentication server, login
 * from caches or the server, settings, the last error and the log queue. The environment must
 * exist before a record is created, ConnectServer comes before LoginEx, and requests need a
 * nonzero login id. Each request checks the record, its arguments and the login, then calls the
 * server. It turns the result, or the reply reader's verdict, into success or a last error. Shared
 * configuration is read and written under hCfgMutex, and the environment's record pointer under
 * hEnvMutex.
 */
#include "TBX_MPI_MON_Client.h"

#include "TBX_ERROR_LastErrorInfo.h"
#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_MnLocalDevSave.h"
#include "TBX_MPI_MON_PrDevList.h"
#include "TBX_MPI_MON_PrDevRequ.h"
#include "TBX_MPI_MON_PrLogin.h"
#include "TBX_MPI_MON_PrLoginServer.h"
#include "TBX_MPI_MON_PwdEnc.h"
#include "TBX_MPI_MON_PwdVerifier.h"
#include "TBX_NXTP_SynServer.h"
#include "TBX_SYS_ByteCursor.h"
#include "TBX_SYS_ByteOrder.h"
#include "TBX_SYS_Socket.h"
#include "TBX_SYS_Thread.h"
#include "TBX_TOOLS_Queue.h"
#include "TBX_VP_COM_Server.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string>
#include <thread>

namespace {

// Creation and removal of the environment itself.
std::mutex g_envMutex;
// The log service hands its records to the environment's queue (a host that takes them
// itself keeps its own queue attached).
bool g_bEnvLogAttached = false;

// Any nonzero message language counts as English. SetMsgLanguage stores only one of two values.
bool English(const _TBX_S_MPI_MON_CLIENT_DATA* in_pClient) {
    return in_pClient->dwMsgLanguage.load() != 0;
}

const char* Lang(const _TBX_S_MPI_MON_CLIENT_DATA* in_pClient, const char* in_sCn, const char* in_sEn) {
    return English(in_pClient) ? in_sEn : in_sCn;
}

// The text ends within the fixed field of a record the host filled.
template <size_t N> bool Ends(const char (&in_sField)[N]) {
    // memchr looks over all N bytes, so a field filled to the brim with no terminator fails and no
    // later string read runs past it.
    return memchr(in_sField, '\0', N) != nullptr;
}

// Always returns true so it can stand after && in a chain of || checks. The first failing check
// records last error 12, with no function name, and stops the chain.
bool BadArg(const char* in_sName) {
    TBX_F_MPI_MON_CLT_PR_RequBadArg(nullptr, in_sName);
    return true;
}

// The record named by the handle when it is live; else the null-handle error of the
// function and null.
_TBX_S_MPI_MON_CLIENT_DATA* Live(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                 const char* in_sFuncName = nullptr) {
    // A dead handle yields last error 12 for in_hMonClient, prefixed by in_sFuncName when one is
    // given.
    return TBX_F_MPI_MON_CLT_PR_RequCheckClient(in_hMonClient, in_sFuncName) == 1 ? in_hMonClient : nullptr;
}

// 1 when the user id and password are those of the record's last successful server login.
bool SameAsLastLogin(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, const char* in_sUserId,
                     const char* in_sUserPwd) {
    // Both saved values are copied under hCfgMutex and compared after unlocking, so the lock is
    // not held during the verifier check. An empty saved user id never matches. The password is
    // checked against the stored verifier, not against a stored password.
    char savedUser[32];
    char verifier[TBX_D_MPI_MON_CLIENT_CFG_PWD_SIZE];
    TBX_F_THREAD_Mutex_Lock(io_pClient->hCfgMutex);
    tbxbo::CopyText(savedUser, sizeof savedUser, io_pClient->stCfg.sUserId);
    tbxbo::CopyText(verifier, sizeof verifier, io_pClient->stCfg.sUserPwdVerifier);
    TBX_F_THREAD_Mutex_Unlock(io_pClient->hCfgMutex);
    return savedUser[0] != '\0' && strncmp(savedUser, in_sUserId, sizeof savedUser) == 0 &&
           TBX_F_MPI_MON_PWDV_CheckVerifier(verifier, in_sUserPwd) == 1;
}

// The last login again, answered from the caches: the login data and the cached result
// taken, the cached device and parameter lists loaded and the device list ready for the
// host, the server login left to the monitor. False when a cache cannot be loaded: the
// host would get no tree (its list request goes out without a login id), so the login goes
// to the server instead.
bool AnswerFromCaches(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, const char* in_sUserId, const char* in_sUserPwd,
                      const char* in_sClientId, const _TBX_S_MPI_MON_USER_LOGIN_PR_IN_PARAM* in_pPrInParam,
                      _TBX_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM* out_pResult) {
    // The record's identity fields and the cached login result are written before the caches are
    // loaded. They stay written if a load then fails.
    TBX_F_THREAD_Mutex_Lock(io_pClient->hCfgMutex);
    tbxbo::CopyText(io_pClient->stCfg.sClientId, sizeof io_pClient->stCfg.sClientId, in_sClientId);
    io_pClient->stCfg.stPrInParam = *in_pPrInParam;
    *out_pResult = io_pClient->stCfg.stPrOutParam;
    io_pClient->iClientType = in_pPrInParam->iClientType;
    tbxbo::CopyText(io_pClient->sUserId, sizeof io_pClient->sUserId, in_sUserId);
    tbxbo::CopyText(io_pClient->sUserPwd, sizeof io_pClient->sUserPwd, in_sUserPwd);
    tbxbo::CopyText(io_pClient->sClientId, sizeof io_pClient->sClientId, in_sClientId);
    TBX_F_THREAD_Mutex_Unlock(io_pClient->hCfgMutex);
    // The cache key is derived from the user id and password, so the local lists can only be read
    // after it is set. If any of the three steps fails, the login goes to the server.
    if (TBX_F_MPI_MON_CLT_PR_SetCacheKey(io_pClient, in_sUserId, in_sUserPwd) != 1 ||
        TBX_F_MPI_MON_CLT_PR_LocalData_DownLocalDevList(io_pClient) != 1 ||
        TBX_F_MPI_MON_CLT_PR_LocalData_DownLocalDevParamList(io_pClient) != 1) {
        TBX_F_LOG_SR_ShowInfo("读取本地缓存设备列表失败，登录服务器.");
        return false;
    }
    // No server login was made, so the login id is 0. The monitor is set to wait for a connection
    // and does the server login itself.
    io_pClient->dwLoginId = 0;
    io_pClient->dwIfLoginByCache = 1;
    io_pClient->dwIfDevListReady = 1;
    TBX_F_MPI_MON_CLT_PR_SLPS_SetState(io_pClient, TBX_D_MPI_MON_SLPS_STATE_WAIT_CONNECT);
    return true;
}

// Stops the platform connection and the monitor that uses it; login id 0, client state 0.
void Disconnect(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    TBX_F_MPI_MON_CLT_PR_DisconnectPlatform(io_pClient);
}

// The authentication server for the connection: the cached one, else the bus's answer.
bool FindAuthServer(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    // The cached address and port are copied under hCfgMutex and then used unlocked. The cache
    // counts only when both the address and the port are set.
    char cached[sizeof io_pClient->stCfg.sAuthSrvAddr];
    TBX_F_THREAD_Mutex_Lock(io_pClient->hCfgMutex);
    tbxbo::CopyText(cached, sizeof cached, io_pClient->stCfg.sAuthSrvAddr);
    const uint16_t cachedPort = io_pClient->stCfg.usAuthSrvPort;
    TBX_F_THREAD_Mutex_Unlock(io_pClient->hCfgMutex);
    if (cached[0] != '\0' && cachedPort != 0) {
        TBX_F_MPI_MON_CLT_PR_SetAuthSrv(io_pClient, cached, cachedPort);
        TBX_F_LOG_SR_ShowInfoF("获取本地缓存认证服务器IP地址成功!,%s,%d", cached,
                               static_cast<int>(cachedPort));
        return true;
    }
    // Each failed try is followed by a pause, the last try included. A bus answer with an empty
    // address or port 0 counts as a failed try.
    for (int i = 0; i < TBX_D_MPI_MON_CLT_AUTH_ADDR_TRIES; ++i) {
        char addr[TBX_D_SYS_IPADDR_SIZE] = {};
        uint16_t port = 0;
        if (TBX_F_MPI_MON_CLT_PR_BusAuthSrvAddr(io_pClient, addr, &port) == 1 && addr[0] != '\0' &&
            port != 0) {
            TBX_F_MPI_MON_CLT_PR_SetAuthSrv(io_pClient, addr, port);
            TBX_F_LOG_SR_ShowInfoF("获取认证服务器IP地址成功!,%s,%d", addr, static_cast<int>(port));
            return true;
        }
        TBX_F_MPI_MON_CLT_PR_PauseMs(io_pClient, TBX_D_MPI_MON_CLT_AUTH_ADDR_PAUSE_MS);
    }
    return false;
}

// A reader of RequCall's contract on the common request core: every failure of it, -1 too,
// gives "other errors" (9) rather than a last error of its own.
struct PlainRead {
    TBX_PFN_MPI_MON_CLT_REQU_READ pfnRead;
    void* pUser;
};

// This wrapper, not the host's reader, is what the core sees, so the host reader's exact return
// value never reaches the core.
int ReadPlain(void* in_pUser, const unsigned char* in_pData, int in_iLen) {
    const auto* plain = static_cast<const PlainRead*>(in_pUser);
    return plain->pfnRead(plain->pUser, in_pData, in_iLen) == 1 ? 1 : 0;
}

} // namespace

// ---- Environment and client record ------------------------------------------------------

const char* TBX_F_MPI_MON_CLT_VERSION() {
    return TBX_D_MPI_MON_CLT_VERSION;
}

// Calls are serialised by g_envMutex. A second call while an environment exists returns 1 and
// leaves the first call's log flag in force.
int TBX_F_MPI_MON_CLT_InitClientLog(int in_iRecvLogFlag) {
    std::lock_guard<std::mutex> lock(g_envMutex);
    if (pClientEnvData != nullptr) {
        return 1;
    }
    // File writing and the log display are switched off each time an environment is created.
    TBX_F_LOG_SR_SetIfWriteLogToFile(0);
    TBX_F_LOG_SR_SetIfShowLog(0);
    auto* env = new (std::nothrow) _TBX_S_MPI_MON_CLIENT_ENV_DATA();
    if (env == nullptr) {
        return 0;
    }
    if (TBX_F_MPI_MON_CLT_PR_InitEnvData(env) != 1) {
        delete env;
        return 0;
    }
    if (in_iRecvLogFlag != 0) {
        // The queue is attached before the file environment starts, so a failure there must detach
        // it again before the queue is freed.
        TBX_F_LOG_SR_SetRecvLogQueue(env->hLogQueue);
    }
    if (TBX_F_MPI_MON_MNLD_DM_InitOpFileEnv() != 1) {
        if (in_iRecvLogFlag != 0) {
            TBX_F_LOG_SR_SetRecvLogQueue(nullptr);
        }
        TBX_F_MPI_MON_CLT_PR_UninitEnvData(env);
        delete env;
        return 0;
    }
    // The flag is set only once setup has fully succeeded. pClientEnvData is assigned last, so a
    // non-null pointer always names an environment that finished setup.
    g_bEnvLogAttached = in_iRecvLogFlag != 0;
    pClientEnvData = env;
    return 1;
}

int TBX_F_MPI_MON_CLT_InitClientEnv() {
    // Same as InitClientLog with the log queue attached.
    return TBX_F_MPI_MON_CLT_InitClientLog(1);
}

void TBX_F_MPI_MON_CLT_UninitClientEnv() {
    std::lock_guard<std::mutex> lock(g_envMutex);
    _TBX_S_MPI_MON_CLIENT_ENV_DATA* env = pClientEnvData;
    if (env == nullptr) {
        return;
    }
    // The pointer is cleared first, so calls that read pClientEnvData from here on find no
    // environment.
    pClientEnvData = nullptr;
    // Once this returns no log line uses the queue any more.
    if (g_bEnvLogAttached) {
        TBX_F_LOG_SR_SetRecvLogQueue(nullptr);
        g_bEnvLogAttached = false;
    }
    // The environment data is released before the file environment, and the block itself last.
    TBX_F_MPI_MON_CLT_PR_UninitEnvData(env);
    TBX_F_MPI_MON_MNLD_DM_UninitOpFileEnv();
    delete env;
}

int TBX_F_MPI_MON_CLT_StartClient(const char* in_pServerAddr, uint16_t in_usServerPort) {
    // Starts with online mode 0 and mode 0.
    return TBX_F_MPI_MON_CLT_StartClientEx(in_pServerAddr, in_usServerPort, 0, 0);
}

int TBX_F_MPI_MON_CLT_StartClientEx(const char* in_pServerAddr, uint16_t in_usServerPort,
                                    int32_t in_iOfflineMode, uint16_t in_usMode) {
    _TBX_S_MPI_MON_CLIENT_ENV_DATA* env = pClientEnvData;
    if (env == nullptr) {
        return 0;
    }
    TBX_F_THREAD_Mutex_Lock(env->hEnvMutex);
    int ok = 1;
    // A record already present is kept whatever address is given, and 1 is returned.
    if (env->pClientData == nullptr) {
        env->pClientData = TBX_F_MPI_MON_CLT_PR_CreateClient(in_pServerAddr, in_usServerPort, in_iOfflineMode,
                                                             0, in_usMode, &env->stRecordOpts);
        ok = env->pClientData != nullptr ? 1 : 0;
    }
    TBX_F_THREAD_Mutex_Unlock(env->hEnvMutex);
    return ok;
}

void TBX_F_MPI_MON_CLT_StopClient() {
    _TBX_S_MPI_MON_CLIENT_ENV_DATA* env = pClientEnvData;
    if (env == nullptr) {
        return;
    }
    TBX_F_THREAD_Mutex_Lock(env->hEnvMutex);
    // The record is destroyed under hEnvMutex, so CreateClient and StartClientEx cannot hand it
    // out while it is being destroyed.
    TBX_F_MPI_MON_CLT_PR_DestroyClient(env->pClientData);
    env->pClientData = nullptr;
    TBX_F_THREAD_Mutex_Unlock(env->hEnvMutex);
}

_TBX_S_MPI_MON_CLIENT_DATA* TBX_F_MPI_MON_CLT_CreateClient(const char* in_pServerAddr,
                                                           uint16_t in_usServerPort, int32_t in_iOfflineMode,
                                                           uint16_t in_usMode) {
    _TBX_S_MPI_MON_CLIENT_ENV_DATA* env = pClientEnvData;
    if (env == nullptr) {
        TBX_F_LOG_SR_WriteLog("TBX_F_MPI_MON_CLT_CreateClient pClientEnvData is NULL.", 2);
        // Early failures here set last error 1. Their texts are Chinese only, since no record
        // language is consulted.
        TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(1, "客户端环境未初始化");
        return nullptr;
    }
    if (in_pServerAddr == nullptr) {
        TBX_F_LOG_SR_WriteLog("TBX_F_MPI_MON_CLT_CreateClient in_pServerAddr is NULL.", 2);
        TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(1, "服务器地址为空");
        return nullptr;
    }
    // An address no record can keep is refused before the record in use is given up for it.
    if (TBX_F_MPI_MON_CLT_PR_RequTextFits(in_pServerAddr, TBX_D_MPI_MON_CLT_ADDR_SIZE, 1) != 1) {
        TBX_F_MPI_MON_CLT_PR_RequBadArg("TBX_F_MPI_MON_CLT_CreateClient", "in_pServerAddr");
        return nullptr;
    }
    TBX_F_THREAD_Mutex_Lock(env->hEnvMutex);
    _TBX_S_MPI_MON_CLIENT_DATA* client = env->pClientData;
    // The record is reused when connecting to a specific server is switched on, or when the
    // address and port both match; only its offline flag is refreshed. For example, a record made
    // for port 7000 is destroyed and rebuilt by a call for the same address with port 7001.
    if (client != nullptr &&
        (env->iConnectSpecServer.load() != 0 ||
         (strncmp(client->sEntrySrvAddr, in_pServerAddr, sizeof client->sEntrySrvAddr) == 0 &&
          client->usEntrySrvPort == in_usServerPort))) {
        client->dwOfflineMode = in_iOfflineMode != 0 ? 1 : 0;
        TBX_F_THREAD_Mutex_Unlock(env->hEnvMutex);
        return client;
    }
    // For another server, the old record is destroyed before the new one is created, so a failed
    // creation leaves the environment with no record.
    if (client != nullptr) {
        TBX_F_LOG_SR_ShowInfo("销毁监控客户端对象!");
        TBX_F_MPI_MON_CLT_PR_DestroyClient(client);
        env->pClientData = nullptr;
    }
    TBX_F_LOG_SR_ShowInfo("创建监控客户端!");
    client = TBX_F_MPI_MON_CLT_PR_CreateClient(in_pServerAddr, in_usServerPort, in_iOfflineMode, 0, in_usMode,
                                               &env->stRecordOpts);
    env->pClientData = client;
    if (client != nullptr) {
        client->dwOfflineMode = in_iOfflineMode != 0 ? 1 : 0;
    }
    TBX_F_THREAD_Mutex_Unlock(env->hEnvMutex);
    if (client == nullptr) {
        TBX_F_LOG_SR_WriteLog("TBX_F_MPI_MON_CLT_CreateClient TBX_F_MPI_MON_CLT_PR_CreateClient fail!", 2);
    }
    return client;
}

// Releases nothing. The record stays owned by the environment until StopClient, or a CreateClient
// for another server, destroys it.
void TBX_F_MPI_MON_CLT_DestroyClient(_TBX_S_MPI_MON_CLIENT_DATA*) {}

void TBX_F_MPI_MON_CLT_SetNetState(int in_iState) {
    _TBX_S_MPI_MON_CLIENT_ENV_DATA* env = pClientEnvData;
    // exchange stores the new state and returns the old one, so repeating the same state neither
    // stamps the time nor logs.
    if (env == nullptr || env->iNetState.exchange(in_iState) == in_iState) {
        return;
    }
    // The time is in seconds since the epoch, from time().
    env->llNetStateTime = static_cast<int64_t>(time(nullptr));
    TBX_F_LOG_SR_WriteLog(in_iState != 0 ? "网卡连接." : "网卡断开.", 1);
}

void TBX_F_MPI_MON_CLT_SetClientFlag(int in_iFlag) {
    if (_TBX_S_MPI_MON_CLIENT_ENV_DATA* env = pClientEnvData) {
        env->iClientFlag = in_iFlag;
    }
}

int TBX_F_MPI_MON_CLT_SetConnectSpecServer(int in_iFlag) {
    _TBX_S_MPI_MON_CLIENT_ENV_DATA* env = pClientEnvData;
    if (env == nullptr) {
        return 0;
    }
    // CreateClient reads this flag: while it is nonzero, the existing record is reused for any
    // server address.
    env->iConnectSpecServer = in_iFlag;
    return 1;
}

// ---- Connection and login ---------------------------------------------------------------

int TBX_F_MPI_MON_CLT_ConnectServer(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int in_iParam) {
    // A dead handle sets last error 12, naming this function.
    _TBX_S_MPI_MON_CLIENT_DATA* client = Live(in_hMonClient, "TBX_F_MPI_MON_CLT_ConnectServer");
    if (client == nullptr) {
        return 0;
    }
    // The monitor works on the connection being replaced here; it is started again by the
    // login that follows.
    TBX_F_MPI_MON_CLT_PR_SLPS_StopLoginServer(client);
    // The old connection is dropped before any lookup, so a failure below leaves no connection to
    // the previous server.
    TBX_F_MPI_MON_CLT_PR_ReplacePlatformSrv(client, nullptr);
    client->iClientState = TBX_D_MPI_MON_CLT_STATE_QUERY_SERVER;
    TBX_F_LOG_SR_ShowInfo("开始获取认证服务器IP地址......");
    // Offline mode skips the lookup and uses whatever authentication server the record already
    // holds.
    const bool offline = client->dwOfflineMode.load() != 0;
    if (!offline && !FindAuthServer(client)) {
        TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(
            2, Lang(client, "获取认证服务器IP地址失败.", "Get auth server addr fail."));
        Disconnect(client);
        return 0;
    }
    char addr[TBX_D_MPI_MON_CLT_ADDR_SIZE];
    uint16_t port = 0;
    // Reads the address set by FindAuthServer, or, in offline mode, the one the record already
    // held.
    TBX_F_MPI_MON_CLT_PR_GetAuthSrv(client, addr, &port);
    _TBX_S_VP_COM_SERVER_DATA* srv = TBX_F_VP_COM_StartServer(
        client, addr, port, TBX_F_MPI_MON_TRANS_CALLBACK_RecvData, client, in_iParam);
    TBX_F_MPI_MON_CLT_PR_ReplacePlatformSrv(client, srv);
    // A start failure clears the cached server and writes the config file, so the next connect
    // asks the bus again instead of reusing this address.
    if (srv == nullptr) {
        TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(2, Lang(client, "连接服务器失败.", "Connect server fail."));
        TBX_F_THREAD_Mutex_Lock(client->hCfgMutex);
        memset(client->stCfg.sAuthSrvAddr, 0, sizeof client->stCfg.sAuthSrvAddr);
        client->stCfg.usAuthSrvPort = 0;
        TBX_F_THREAD_Mutex_Unlock(client->hCfgMutex);
        TBX_F_MPI_MON_CLT_PR_WriteConfigFile(client);
        Disconnect(client);
        return 0;
    }
    // Client config data is initialised only once connected. Offline mode counts as logged in
    // straight away.
    client->iClientState = TBX_D_MPI_MON_CLT_STATE_CONNECTED;
    TBX_F_MPI_MON_PR_InitClientConfigData(client);
    if (offline) {
        client->iClientState = TBX_D_MPI_MON_CLT_STATE_LOGGED_IN;
    }
    TBX_F_LOG_SR_ShowInfo(Lang(client, "连接认证服务器成功!", "Connect auth server success!"));
    return 1;
}

void TBX_F_MPI_MON_CLT_DisconnectServer(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient) {
    if (_TBX_S_MPI_MON_CLIENT_DATA* client = Live(in_hMonClient, "TBX_F_MPI_MON_CLT_DisconnectServer")) {
        Disconnect(client);
    }
}

int TBX_F_MPI_MON_CLT_LoginEx(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_pUserId,
                              const char* in_pUserPwd, const char* in_pClientId,
                              const _TBX_S_MPI_MON_USER_LOGIN_PR_IN_PARAM* in_pPrInParam,
                              _TBX_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM* out_pPrOutParam) {
    _TBX_S_MPI_MON_CLIENT_DATA* client = in_hMonClient;
    const _TBX_S_MPI_MON_USER_LOGIN_PR_IN_PARAM* p = in_pPrInParam;
    if (Live(client) == nullptr) {
        return 0;
    }
    // Each check runs only if the previous ones passed, and p is tested for null before any p->
    // read. The user id and client id need text and must end within their record fields. The
    // password may be empty but holds at most TBX_D_MPI_MON_MAX_PWD_LEN characters. Language,
    // custom flag, token and version need text; the owner may be empty.
    if ((TBX_F_MPI_MON_CLT_PR_RequTextFits(in_pUserId, sizeof client->sUserId, 1) != 1 &&
         BadArg("in_pUserId")) ||
        (TBX_F_MPI_MON_CLT_PR_RequTextFits(in_pUserPwd, TBX_D_MPI_MON_MAX_PWD_LEN + 1, 0) != 1 &&
         BadArg("in_pUserPwd")) ||
        (TBX_F_MPI_MON_CLT_PR_RequTextFits(in_pClientId, sizeof client->sClientId, 1) != 1 &&
         BadArg("in_pClientId")) ||
        (p == nullptr && BadArg("in_pPrInParam")) ||
        (p->iClientType == 0 && BadArg("in_pPrInParam->iClientType")) ||
        ((!Ends(p->sClientLanguage) || p->sClientLanguage[0] == '\0') &&
         BadArg("in_pPrInParam->sClientLanguage")) ||
        ((!Ends(p->sClientCustomFlag) || p->sClientCustomFlag[0] == '\0') &&
         BadArg("in_pPrInParam->sClientCustomFlag")) ||
        ((!Ends(p->sClientToken) || p->sClientToken[0] == '\0') && BadArg("in_pPrInParam->sClientToken")) ||
        ((!Ends(p->sClientVerNo) || p->sClientVerNo[0] == '\0') && BadArg("in_pPrInParam->sClientVerNo")) ||
        (!Ends(p->sClientOwner) && BadArg("in_pPrInParam->sClientOwner"))) {
        return 0;
    }
    _TBX_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM result{};
    uint32_t reason = 0;
    const bool offline = client->dwOfflineMode.load() != 0;
    // Offline logins go straight to the server login, with no cache check, no monitor handling and
    // no saved parameters.
    if (offline) {
        if (TBX_F_MPI_MON_CLT_PR_LoginEx(client, in_pUserId, in_pUserPwd, in_pClientId, p, &result,
                                         &reason) != 1) {
            return 0;
        }
    } else if (!SameAsLastLogin(client, in_pUserId, in_pUserPwd) ||
               !AnswerFromCaches(client, in_pUserId, in_pUserPwd, in_pClientId, p, &result)) {
        // A redirect of this login replaces the platform connection, which the monitor's
        // thread uses: the monitor waits until the login is over.
        const bool monitorRan = client->hSlpsThread != nullptr;
        TBX_F_MPI_MON_CLT_PR_SLPS_StopLoginServer(client);
        if (TBX_F_MPI_MON_CLT_PR_LoginEx(client, in_pUserId, in_pUserPwd, in_pClientId, p, &result,
                                         &reason) != 1) {
            // The monitor is restarted only if it ran before, so a failed login does not start a
            // monitor that was not running.
            if (monitorRan) {
                TBX_F_MPI_MON_CLT_PR_SLPS_StartLoginServer(client);
            }
            return 0;
        }
        // The parameters are saved only after a server login, so the next identical login can be
        // answered from the caches.
        TBX_F_MPI_MON_CLT_PR_LocalData_SaveUserParam(client, in_pUserId, in_pUserPwd, in_pClientId, p,
                                                     &result);
        // The record no longer rests on the caches, and push activation is cleared.
        client->dwIfLoginByCache = 0;
        client->dwIfPushActivated = 0;
        TBX_F_MPI_MON_CLT_PR_SLPS_SetState(client, TBX_D_MPI_MON_SLPS_STATE_LOGGED_IN);
    }
    // Both the cache path and the server path reach here. The in and out parameters are kept under
    // hCfgMutex for later readers.
    TBX_F_THREAD_Mutex_Lock(client->hCfgMutex);
    client->stPrInParam = *p;
    client->stPrOutParam = result;
    TBX_F_THREAD_Mutex_Unlock(client->hCfgMutex);
    if (out_pPrOutParam != nullptr) {
        *out_pPrOutParam = result;
    }
    // Offline logins stop here, with no bus user info and no monitor.
    if (offline) {
        return 1;
    }
    TBX_F_NXTP_SYN_SetUserClientInfo(client->hNxtpSynSrv, in_pUserId, p->iClientType, in_pClientId);
    // A monitor that fails to start is only logged; the login still returns 1.
    if (TBX_F_MPI_MON_CLT_PR_SLPS_StartLoginServer(client) != 1) {
        TBX_F_LOG_SR_WriteLog("TBX_F_MPI_MON_CLT_LoginEx TBX_F_MPI_MON_CLT_PR_SLPS_StartLoginServer fail.",
                              2);
    }
    return 1;
}

void TBX_F_MPI_MON_CLT_Logout(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient) {
    // A dead handle is logged, and RequCheckClient is called only to set last error 12.
    if (!TBX_F_MPI_MON_CLT_PR_IsLiveClient(in_hMonClient)) {
        TBX_F_LOG_SR_WriteLog("TBX_F_MPI_MON_CLT_Logout in_hMonClient error.", 2);
        TBX_F_MPI_MON_CLT_PR_RequCheckClient(in_hMonClient, nullptr);
        return;
    }
    _TBX_S_MPI_MON_CLIENT_DATA* client = in_hMonClient;
    const uint32_t loginId = client->dwLoginId.load();
    // A login id of 0, as after a cache login or no login, sends nothing.
    if (loginId == 0) {
        return;
    }
    unsigned char body[4];
    tbxbo::Put32(body, loginId);
    const _TBX_S_MPI_MON_CLT_REQU requ = {TBX_D_MPI_MON_FUNC_USER_LOGOUT, "客户端退出", "Client logout", 0};
    // The login id is cleared only when the server accepts. After a failed logout it stays, and
    // the last error says why.
    if (TBX_F_MPI_MON_CLT_PR_RequCall(client, &requ, body, sizeof body, nullptr, nullptr) == 1) {
        client->dwLoginId = 0;
    }
}

int TBX_F_MPI_MON_CLT_LocalDeviceList(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_pUserId) {
    _TBX_S_MPI_MON_CLIENT_DATA* client = Live(in_hMonClient);
    if (client == nullptr) {
        return 0;
    }
    if (TBX_F_MPI_MON_CLT_PR_RequTextFits(in_pUserId, sizeof client->sUserId, 1) != 1) {
        return TBX_F_MPI_MON_CLT_PR_RequBadArg(nullptr, "in_pUserId");
    }
    TBX_F_THREAD_Mutex_Lock(client->hCfgMutex);
    tbxbo::CopyText(client->sUserId, sizeof client->sUserId, in_pUserId);
    TBX_F_THREAD_Mutex_Unlock(client->hCfgMutex);
    // Login id 1 makes RequCheckLogin count the record as logged in without a server login. The
    // results of the two list queries are ignored; the call returns only the result of loading the
    // local device list.
    client->dwLoginId = 1;
    TBX_F_MPI_MON_CLT_PR_AuthAcc_MONA_QUERY_DEV_LIST_V3(client);
    TBX_F_MPI_MON_CLT_PR_AuthAcc_MONA_QUERY_USER_DEV_PARAM_LIST(client);
    const int read = TBX_F_MPI_MON_CLT_PR_LocalData_DownLocalDevList(client);
    if (read == 1) {
        client->dwIfDevListReady = 1;
    }
    TBX_F_MPI_MON_CLT_PR_LocalData_DownLocalDevParamList(client);
    return read;
}

int TBX_F_MPI_MON_CLT_GetLoginStatus(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient) {
    _TBX_S_MPI_MON_CLIENT_DATA* client = Live(in_hMonClient);
    // Returns -1 for a dead handle, otherwise the monitor's state.
    return client != nullptr ? client->iSlpsState.load() : -1;
}

// A dead handle gives 0, and iClientState is not read at all.
int TBX_F_MPI_MON_CLT_GetClientState(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient) {
    // The host's "connected" and "logged in" rest on this: 3 for any record it may use.
    return TBX_F_MPI_MON_CLT_PR_IsLiveClient(in_hMonClient) ? TBX_D_MPI_MON_CLT_STATE_LOGGED_IN : 0;
}

int TBX_F_MPI_MON_CLT_GetClientDiscause(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient) {
    _TBX_S_MPI_MON_CLIENT_DATA* client = Live(in_hMonClient);
    // The cause is reported only while the record is disconnected; any other state gives 0.
    if (client == nullptr || client->iClientState.load() != TBX_D_MPI_MON_CLT_STATE_DISCONNECTED) {
        return 0;
    }
    return client->iClientDiscause.load();
}

int TBX_F_MPI_MON_CLT_QueryP2pServerConnState(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient) {
    _TBX_S_MPI_MON_CLIENT_DATA* client = Live(in_hMonClient);
    return client != nullptr ? TBX_F_MPI_MON_CLT_PR_BusConnState(client) : 0;
}

// ---- Settings -----------------------------------------------------------------------------

int TBX_F_MPI_MON_CLT_SetMsgLanguage(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int in_iLanguage) {
    _TBX_S_MPI_MON_CLIENT_DATA* client = Live(in_hMonClient);
    if (client == nullptr) {
        return 0;
    }
    // 0 selects Chinese and any other value English.
    client->dwMsgLanguage =
        in_iLanguage == 0 ? TBX_D_MPI_MON_MSG_LANGUAGE_CHINESE : TBX_D_MPI_MON_MSG_LANGUAGE_ENGLISH;
    return 1;
}

int TBX_F_MPI_MON_CLT_SetWaitRespTimeout(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int in_iTimeoutMs) {
    _TBX_S_MPI_MON_CLIENT_DATA* client = Live(in_hMonClient);
    if (client == nullptr) {
        return 0;
    }
    // Zero or a negative timeout is not refused; it falls back to the default.
    client->iCallTimeout = in_iTimeoutMs > 0 ? in_iTimeoutMs : TBX_D_MPI_MON_CLT_CALL_TIMEOUT_FALLBACK_MS;
    return 1;
}

int TBX_F_MPI_MON_CLT_SetWaitMediaStreamTimeout(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int in_iTimeout) {
    _TBX_S_MPI_MON_CLIENT_DATA* client = Live(in_hMonClient);
    if (client == nullptr) {
        return 0;
    }
    client->iStreamTimeoutSec = in_iTimeout > 0 ? in_iTimeout : TBX_D_MPI_MON_CLT_STREAM_TIMEOUT_FALLBACK;
    return 1;
}

int TBX_F_MPI_MON_CLT_SetCheckDevStateIntervalTime(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                                   uint32_t in_dwSeconds) {
    _TBX_S_MPI_MON_CLIENT_DATA* client = Live(in_hMonClient);
    // The range is inclusive. Outside it the call returns 0 without setting a last error.
    if (client == nullptr || in_dwSeconds < TBX_D_MPI_MON_CLT_DEV_CHECK_MIN_SEC ||
        in_dwSeconds > TBX_D_MPI_MON_CLT_DEV_CHECK_MAX_SEC) {
        return 0;
    }
    client->iDevCheckInterval = static_cast<int32_t>(in_dwSeconds);
    return 1;
}

int TBX_F_MPI_MON_CLT_SetCharset(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, uint32_t in_dwCharset) {
    _TBX_S_MPI_MON_CLIENT_DATA* client = Live(in_hMonClient, "TBX_F_MPI_MON_CLT_SetCharset");
    if (client == nullptr) {
        return 0;
    }
    // Only 0 and 1 are accepted.
    if (in_dwCharset >= 2) {
        TBX_F_LOG_SR_WriteLog("TBX_F_MPI_MON_CLT_SetCharset in_iCharset error.", 2);
        return TBX_F_MPI_MON_CLT_PR_RequBadArg("TBX_F_MPI_MON_CLT_SetCharset", "in_iCharset");
    }
    // The record's charset changes only after the lower layer accepts it. A failure sets last
    // error 6 with the send-fail text in the record's language.
    if (TBX_F_MPI_MON_PR_SetCharset(client, static_cast<int32_t>(in_dwCharset)) != 1) {
        TBX_F_LOG_SR_WriteLog("TBX_F_MPI_MON_CLT_SetCharset fail.", 2);
        char text[256];
        TBX_F_MPI_MON_CLT_PR_GetCallFailInfo(static_cast<int>(client->dwMsgLanguage.load()),
                                             Lang(client, "设置字符集", "Set charset"),
                                             TBX_D_MPI_MON_CALL_SEND_FAIL, text, sizeof text);
        TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(6, text);
        return 0;
    }
    client->dwCharset = in_dwCharset;
    return 1;
}

int TBX_F_MPI_MON_CLT_SetVendorClientFlag(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_sFlag1,
                                          const char* in_sFlag2, const char* in_sFlag3, int in_iNum) {
    _TBX_S_MPI_MON_CLIENT_DATA* client = Live(in_hMonClient);
    if (client == nullptr) {
        return 0;
    }
    // A null flag counts as empty.
    const char* const flags[] = {in_sFlag1 != nullptr ? in_sFlag1 : "", in_sFlag2 != nullptr ? in_sFlag2 : "",
                                 in_sFlag3 != nullptr ? in_sFlag3 : ""};
    const char* const names[] = {"in_sFlag1", "in_sFlag2", "in_sFlag3"};
    // All three flags are checked against the size of sVendorClientFlag1 before any is written, so
    // one bad flag leaves all three unchanged.
    for (int i = 0; i < 3; ++i) {
        if (TBX_F_MPI_MON_CLT_PR_RequTextFits(flags[i], sizeof client->sVendorClientFlag1, 0) != 1) {
            return TBX_F_MPI_MON_CLT_PR_RequBadArg(nullptr, names[i]);
        }
    }
    TBX_F_THREAD_Mutex_Lock(client->hCfgMutex);
    tbxbo::CopyText(client->sVendorClientFlag1, sizeof client->sVendorClientFlag1, flags[0]);
    tbxbo::CopyText(client->sVendorClientFlag2, sizeof client->sVendorClientFlag2, flags[1]);
    tbxbo::CopyText(client->sVendorClientFlag3, sizeof client->sVendorClientFlag3, flags[2]);
    client->iVendorClientNum = in_iNum;
    TBX_F_THREAD_Mutex_Unlock(client->hCfgMutex);
    return 1;
}

int TBX_F_MPI_MON_CLT_SetDebugFlag(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int in_iFlag) {
    _TBX_S_MPI_MON_CLIENT_DATA* client = Live(in_hMonClient);
    if (client == nullptr) {
        return 0;
    }
    client->iDebugFlag = in_iFlag;
    // Also routes info lines to the log file.
    TBX_F_LOG_SR_SetIfShowInfoWriteFile(in_iFlag);
    return 1;
}

int TBX_F_MPI_MON_CLT_SetLocalUDP(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int in_iMode, int in_iTimeout) {
    if (!TBX_F_MPI_MON_CLT_PR_IsLiveClient(in_hMonClient)) {
        TBX_F_LOG_SR_WriteLog("TBX_F_MPI_MON_CLT_SetLocalUDP fail,in_hMonClient is nil", 2);
        // A dead handle returns RequCheckClient's 0, with last error 12.
        return TBX_F_MPI_MON_CLT_PR_RequCheckClient(in_hMonClient, nullptr);
    }
    return TBX_F_NXTP_SYN_SetLocalUDP(in_hMonClient->hNxtpSynSrv, in_iMode, in_iTimeout);
}

namespace {

// The bus setters: a log line for a missing record or bus, then 0.
_TBX_S_NXTP_SYN_MODULE_DATA* BusOf(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_sFuncName) {
    if (!TBX_F_MPI_MON_CLT_PR_IsLiveClient(in_hMonClient)) {
        TBX_F_LOG_SR_WriteLogF(2, "%s in_hMonClient error.", in_sFuncName);
        TBX_F_MPI_MON_CLT_PR_RequCheckClient(in_hMonClient, nullptr);
        return nullptr;
    }
    // A missing bus is logged and returned as null, so the callers return 0. No last error is set
    // for it.
    if (in_hMonClient->hNxtpSynSrv == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "%s hNxtpSynSrv error.", in_sFuncName);
    }
    return in_hMonClient->hNxtpSynSrv;
}

} // namespace

int TBX_F_MPI_MON_CLT_SetIdleDevP2pConnTimeout(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int in_iSeconds) {
    _TBX_S_NXTP_SYN_MODULE_DATA* bus = BusOf(in_hMonClient, "TBX_F_MPI_MON_CLT_SetIdleDevP2pConnTimeout");
    return bus != nullptr ? TBX_F_NXTP_SYN_SetIdleDevP2pConnTimeout(bus, in_iSeconds) : 0;
}

int TBX_F_MPI_MON_CLT_SetIfUdpTransConn(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int in_iFlag) {
    _TBX_S_NXTP_SYN_MODULE_DATA* bus = BusOf(in_hMonClient, "TBX_F_MPI_MON_CLT_SetIfUdpTransConn");
    return bus != nullptr ? TBX_F_NXTP_SYN_SetUdpTransConn(bus, in_iFlag) : 0;
}

int TBX_F_MPI_MON_CLT_GetStorageSrvAddr(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                        unsigned char* out_pTable) {
    _TBX_S_MPI_MON_CLIENT_DATA* client = Live(in_hMonClient, "TBX_F_MPI_MON_CLT_GetStorageSrvAddr");
    if (client == nullptr) {
        return 0;
    }
    if (out_pTable == nullptr) {
        return TBX_F_MPI_MON_CLT_PR_RequBadArg("TBX_F_MPI_MON_CLT_GetStorageSrvAddr", "out_pTable");
    }
    // A missing bus gives only a log line, with no last error.
    if (client->hNxtpSynSrv == nullptr) {
        TBX_F_LOG_SR_WriteLog("TBX_F_MPI_MON_CLT_GetStorageSrvAddr hNxtpSynSrv error.", 2);
        return 0;
    }
    return TBX_F_NXTP_SYN_GetStorageSrvAddr(client->hNxtpSynSrv, out_pTable);
}

int TBX_F_MPI_MON_CLT_GetClientConfigTable(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int* out_piCount,
                                           _TBX_S_MPI_MON_CLIENT_CFG_PARAM** out_ppTable) {
    _TBX_S_MPI_MON_CLIENT_DATA* client = Live(in_hMonClient);
    if (client == nullptr) {
        return 0;
    }
    if (out_piCount == nullptr || out_ppTable == nullptr) {
        return TBX_F_MPI_MON_CLT_PR_RequBadArg(nullptr,
                                               out_piCount == nullptr ? "out_piCount" : "out_ppTable");
    }
    *out_ppTable = nullptr;
    // A null table or a negative count gives a count of 0.
    const int count = client->pCfgTable != nullptr ? std::max(client->iCfgTableNum, 0) : 0;
    *out_piCount = count;
    // With a count of 0, the output table stays null and the call still succeeds.
    if (count > 0) {
        // The host gets a private copy and frees it with ReleaseClientConfigTable, whose free
        // matches this malloc.
        auto* table = static_cast<_TBX_S_MPI_MON_CLIENT_CFG_PARAM*>(
            malloc(sizeof(_TBX_S_MPI_MON_CLIENT_CFG_PARAM) * static_cast<size_t>(count)));
        if (table == nullptr) {
            TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(
                2, Lang(client, "分配内存失败.", "Failed to allocate memory."));
            *out_piCount = 0;
            return 0;
        }
        memcpy(table, client->pCfgTable,
               sizeof(_TBX_S_MPI_MON_CLIENT_CFG_PARAM) * static_cast<size_t>(count));
        *out_ppTable = table;
    }
    // Success is logged only after the copy is in place.
    TBX_F_LOG_SR_ShowInfo(
        Lang(client, "获取客户端配置参数成功!", "Get the client configuration parameters success!"));
    return 1;
}

void TBX_F_MPI_MON_CLT_ReleaseClientConfigTable(_TBX_S_MPI_MON_CLIENT_CFG_PARAM* in_pTable) {
    // free of null does nothing, so a null table from a zero count can be passed back.
    free(in_pTable);
}

// ---- Last error and log -----------------------------------------------------------------

int TBX_F_MPI_MON_CLT_GetLastError(_TBX_S_MPI_MON_CLIENT_DATA*, int in_iTextSize, char* out_sText) {
    // The handle is not used; the last error is read exactly as in GetLastErrorEx.
    return TBX_F_MPI_MON_CLT_GetLastErrorEx(in_iTextSize, out_sText);
}

int TBX_F_MPI_MON_CLT_GetLastErrorEx(int in_iTextSize, char* out_sText) {
    int code = 0;
    // Without a caller buffer, the text goes to a one-byte scratch buffer and only the code is
    // returned.
    char dummy[1];
    const bool text = out_sText != nullptr && in_iTextSize > 0;
    // Returns -1 when the error store cannot be read.
    if (TBX_F_ERROR_LEI_GetLastErrorInfo(&code, text ? out_sText : dummy, text ? in_iTextSize : 1) != 1) {
        return -1;
    }
    // This interface stores no error with code 0: a thread that reads 0 has none.
    return code != 0 ? code : -1;
}

int TBX_F_MPI_MON_CLT_GetLogData(int in_iTextSize, int* out_piLevel, char* out_sText, int in_iWaitMs) {
    _TBX_S_MPI_MON_CLIENT_ENV_DATA* env = pClientEnvData;
    if (env == nullptr || env->hLogQueue == nullptr) {
        return 0;
    }
    // Records have a fixed layout: a time part, which is skipped, a 32-bit level, then the text.
    unsigned char record[TBX_D_LOG_RECORD_SIZE];
    int len = sizeof record;
    // Waits up to in_iWaitMs for a record; if none arrives in that time, the call returns 0.
    if (TBX_F_TOOLS_QUEUE_GetData(env->hLogQueue, record, &len, in_iWaitMs) != 1) {
        return 0;
    }
    tbxbo::Reader r(record, static_cast<size_t>(std::max(len, 0)));
    r.Skip(TBX_D_LOG_RECORD_TIME_SIZE);
    const int32_t level = static_cast<int32_t>(r.U32());
    char text[TBX_D_LOG_RECORD_TEXT_SIZE] = {};
    r.Text(text, sizeof text);
    // A record too short for its layout gives 0 and writes nothing to the outputs.
    if (!r.Ok()) {
        return 0;
    }
    if (out_piLevel != nullptr) {
        *out_piLevel = level;
    }
    if (out_sText != nullptr && in_iTextSize > 0) {
        // At most in_iTextSize-1 characters are copied, plus a terminator. For example, the text
        // "alarm" with size 4 gives "ala".
        const size_t n = std::min(strnlen(text, sizeof text), static_cast<size_t>(in_iTextSize - 1));
        memcpy(out_sText, text, n);
        out_sText[n] = '\0';
    }
    return 1;
}

void* TBX_F_MPI_MON_CLT_GetLogNotifyEvent() {
    _TBX_S_MPI_MON_CLIENT_ENV_DATA* env = pClientEnvData;
    // Returns null when there is no environment or no queue.
    return env != nullptr && env->hLogQueue != nullptr ? TBX_F_TOOLS_QUEUE_GetReadEventHandle(env->hLogQueue)
                                                       : nullptr;
}

int TBX_F_MPI_MON_CLT_SetLogQueueSize(_TBX_S_MPI_MON_CLIENT_DATA*, int in_iSize) {
    _TBX_S_MPI_MON_CLIENT_ENV_DATA* env = pClientEnvData;
    if (env == nullptr || env->hLogQueue == nullptr) {
        return 0;
    }
    return TBX_F_TOOLS_QUEUE_SetMaxStoreDataNum(env->hLogQueue, in_iSize);
}

int TBX_F_MPI_MON_CLT_SetIfWriteLogToFile(int in_iFlag) {
    return TBX_F_LOG_SR_SetIfWriteLogToFile(in_iFlag);
}

int TBX_F_MPI_MON_CLT_SetLogDir(const char* in_sDir) {
    return TBX_F_LOG_SR_SetLogDir(in_sDir);
}

int TBX_F_MPI_MON_CLT_StartLogNetServer(int in_iPort) {
    return TBX_F_LOG_SR_StartLogService(in_iPort);
}

int TBX_F_MPI_MON_CLT_StopLogNetServer() {
    return TBX_F_LOG_SR_StopLogService();
}

int TBX_F_MPI_MON_CLT_StartLogUpServer(const char* in_sServerAddr, const char* in_sKind,
                                       const char* in_sIdentity, int in_iPort) {
    // The log service takes the kind and identity before the server address.
    return TBX_F_LOG_SR_StartLogUpClient(in_sKind, in_sIdentity, in_sServerAddr, in_iPort);
}

int TBX_F_MPI_MON_CLT_StopLogUpServer() {
    return TBX_F_LOG_SR_StopLogUpClient();
}

// ---- Request pattern ----------------------------------------------------------------------

int TBX_F_MPI_MON_CLT_PR_RequCheckClient(const _TBX_S_MPI_MON_CLIENT_DATA* in_pClient,
                                         const char* in_sFuncName) {
    if (TBX_F_MPI_MON_CLT_PR_IsLiveClient(in_pClient) == 1) {
        return 1;
    }
    // Sets code 12 with "<func> 参数错误：in_hMonClient".
    return TBX_F_MPI_MON_CLT_PR_RequBadArg(in_sFuncName, "in_hMonClient");
}

int TBX_F_MPI_MON_CLT_PR_RequBadArg(const char* in_sFuncName, const char* in_sParamName) {
    // A null function name leaves only the fixed text and the parameter name. The function always
    // returns 0 so callers can return it directly.
    std::string text = in_sFuncName != nullptr ? std::string(in_sFuncName) + " " : std::string();
    text += "参数错误：";
    text += in_sParamName != nullptr ? in_sParamName : "";
    TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(12, text.c_str());
    return 0;
}

int TBX_F_MPI_MON_CLT_PR_RequTextFits(const char* in_sText, size_t in_ulFieldSize, int in_iNeedText) {
    // strnlen looks only inside the field: with 32 bytes, 31 characters fit and 32 fail. Null text
    // or a field size of 0 also fail.
    if (in_sText == nullptr || in_ulFieldSize == 0 || strnlen(in_sText, in_ulFieldSize) >= in_ulFieldSize) {
        return 0;
    }
    // An empty text fails only when text is required.
    return in_iNeedText != 0 && in_sText[0] == '\0' ? 0 : 1;
}

int TBX_F_MPI_MON_CLT_PR_RequCheckLogin(const _TBX_S_MPI_MON_CLIENT_DATA* in_pClient) {
    if (in_pClient != nullptr && in_pClient->dwLoginId.load() != 0) {
        return 1;
    }
    // Sets last error 124 when there is no login.
    TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(124, "未登录");
    return 0;
}

_TBX_S_MPI_MON_CLT_REQU_ARG TBX_F_MPI_MON_CLT_PR_RequTextArg(const char* in_sText, size_t in_ulFieldSize,
                                                             int in_iNeedText, const char* in_sName) {
    // The check runs when the argument list is built, before RequCheckArgs checks the record.
    return {TBX_F_MPI_MON_CLT_PR_RequTextFits(in_sText, in_ulFieldSize, in_iNeedText) == 1, in_sName};
}

bool TBX_F_MPI_MON_CLT_PR_RequTextOk(const char* in_sFuncName, const char* in_sParam, const char* in_sText,
                                     size_t in_ulField, bool in_bNeed) {
    if (TBX_F_MPI_MON_CLT_PR_RequTextFits(in_sText, in_ulField, in_bNeed ? 1 : 0) == 1) {
        return true;
    }
    TBX_F_MPI_MON_CLT_PR_RequBadArg(in_sFuncName, in_sParam);
    return false;
}

int TBX_F_MPI_MON_CLT_PR_RequCheckArgs(const _TBX_S_MPI_MON_CLIENT_DATA* in_pClient, const char* in_sFuncName,
                                       std::initializer_list<_TBX_S_MPI_MON_CLT_REQU_ARG> in_lArgs) {
    // The order is the record, then each argument in list order, then the login. The first failure
    // decides the last error.
    if (TBX_F_MPI_MON_CLT_PR_RequCheckClient(in_pClient, in_sFuncName) != 1) {
        return 0;
    }
    for (const _TBX_S_MPI_MON_CLT_REQU_ARG& arg : in_lArgs) {
        if (!arg.bGood) {
            return TBX_F_MPI_MON_CLT_PR_RequBadArg(in_sFuncName, arg.sName);
        }
    }
    return TBX_F_MPI_MON_CLT_PR_RequCheckLogin(in_pClient);
}

int TBX_F_MPI_MON_CLT_PR_RequEncPwd(const _TBX_S_MPI_MON_CLIENT_DATA* in_pClient, const char* in_sPwd,
                                    char* out_sText, int in_iTextSize) {
    if (in_sPwd != nullptr && out_sText != nullptr && in_iTextSize > 0 &&
        TBX_F_MPI_MON_PWDENC_PwdEncrypt(in_sPwd, out_sText, in_iTextSize) == 1) {
        return 1;
    }
    // A null input, a size of 0 or less, or a failed encryption gives last error 6. in_pClient
    // only chooses the text's language.
    TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(6,
                                          Lang(in_pClient, "密码加密失败.", "Password encryption failure."));
    return 0;
}

int TBX_F_MPI_MON_CLT_PR_RequCall(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                  const _TBX_S_MPI_MON_CLT_REQU* in_pRequ, const void* in_pBody,
                                  int in_iBodyLen, TBX_PFN_MPI_MON_CLT_REQU_READ in_pfnRead, void* in_pUser) {
    // A null reader stays null, so the core treats the reply as accepted. Otherwise the wrapper
    // folds the reader's -1 into 0.
    PlainRead plain{in_pfnRead, in_pUser};
    return TBX_F_MPI_MON_CLT_PR_RequCallOwnErr(io_pClient, in_pRequ, in_pBody, in_iBodyLen,
                                               in_pfnRead != nullptr ? ReadPlain : nullptr, &plain);
}

int TBX_F_MPI_MON_CLT_PR_RequCallOwnErr(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                        const _TBX_S_MPI_MON_CLT_REQU* in_pRequ, const void* in_pBody,
                                        int in_iBodyLen, TBX_PFN_MPI_MON_CLT_REQU_READ in_pfnRead,
                                        void* in_pUser) {
    // Passes no success text, so the core logs the operation name followed by the success word.
    return TBX_F_MPI_MON_CLT_PR_RequCallOwnErrEx(io_pClient, in_pRequ, nullptr, nullptr, in_pBody,
                                                 in_iBodyLen, in_pfnRead, in_pUser);
}

int TBX_F_MPI_MON_CLT_PR_RequCallOwnErrEx(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                          const _TBX_S_MPI_MON_CLT_REQU* in_pRequ, const char* in_sOkCn,
                                          const char* in_sOkEn, const void* in_pBody, int in_iBodyLen,
                                          TBX_PFN_MPI_MON_CLT_REQU_READ in_pfnRead, void* in_pUser) {
    // No last error is set for these null inputs.
    if (io_pClient == nullptr || in_pRequ == nullptr) {
        return 0;
    }
    uint32_t result = 0;
    unsigned char* reply = nullptr;
    int cap = 0;
    int len = 0;
    const int ret = TBX_F_MPI_MON_CLT_PR_CallServer(io_pClient, in_pRequ->dwFuncId, in_pBody, in_iBodyLen,
                                                    in_pRequ->sOpNameCn, in_pRequ->sOpNameEn, &result, &reply,
                                                    &cap, &len, in_pRequ->iTimeout);
    const uint32_t language = io_pClient->dwMsgLanguage.load();
    // The operation name in the record's language, used in both success and failure texts.
    const char* op = TBX_F_MPI_MON_CLT_PR_OpName(io_pClient, in_pRequ->sOpNameCn, in_pRequ->sOpNameEn);
    int ok = 0;
    if (ret != 0) {
        // CallServer has set last error 6 with the transport's text.
    } else if (result != 0) {
        // A nonzero server result becomes the last error, together with the operation name.
        TBX_F_MPI_MON_CLT_PR_SetRequFailMsg(language, result, op);
    } else {
        // Without a reader, any reply counts as success.
        const int read = in_pfnRead != nullptr ? in_pfnRead(in_pUser, reply, len) : 1;
        if (read == 1) {
            // A nonzero iNoOkText silences the success line. The caller's own texts replace the
            // default only when both are given.
            if (in_pRequ->iNoOkText == 0) {
                std::string text;
                if (in_sOkCn != nullptr && in_sOkEn != nullptr) {
                    text = language != 0 ? in_sOkEn : in_sOkCn;
                } else {
                    text = op != nullptr ? op : "";
                    text += language != 0 ? " success!" : "成功!";
                }
                TBX_F_LOG_SR_ShowInfo(text.c_str());
            }
            ok = 1;
        } else if (read != -1) {
            TBX_F_MPI_MON_CLT_PR_SetRequFailMsg(language, 9, op);
        }
    }
    // The reply is released once the outcome is decided, on every path including failures.
    TBX_F_VP_COM_TRANS_ReleaseDataBuf(reply);
    return ok;
}

void TBX_F_MPI_MON_CLT_PR_PauseMs(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, int in_iMs) {
    // Timed on the record's clock; zero or negative milliseconds return at once.
    const int64_t end = TBX_F_SYS_CLOCK_NowMs(&io_pClient->stClock) + in_iMs;
    for (int64_t now = TBX_F_SYS_CLOCK_NowMs(&io_pClient->stClock); now < end;
         now = TBX_F_SYS_CLOCK_NowMs(&io_pClient->stClock)) {
        // Sleeps in slices of at most 10 ms and rechecks the clock after each one, so 25 ms sleeps
        // about 10, 10 and then 5 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(end - now, 10)));
    }
}
