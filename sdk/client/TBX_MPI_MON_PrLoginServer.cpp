/*
 * Runs the re-login monitor of a client record as a polled state machine on its own thread. Start
 * creates the thread, which calls DoCheckSrvState and then DoLocalSrvTimer on each pass.
 * DoCheckSrvState reads iSlpsState and hands the pass to DoWait, DoReconnectAsked, DoWaitConnect
 * or DoLoggedIn, which move on only through SLPS_SetState, so the state and its start time change
 * together. The interval timers are client fields holding millisecond clock readings, where 0
 * means never noted. Stop zeroes them all, so a later Start begins with every interval already
 * passed. LoginServer, SetCharset and ActivateUserPush are the requests sent to the platform
 * server along the way.
 */
#include "TBX_MPI_MON_PrLoginServer.h"

#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_PrDevList.h"
#include "TBX_MPI_MON_PrDevRequ.h"
#include "TBX_MPI_MON_PrLogin.h"
#include "TBX_MPI_MON_PrPushMsg.h"
#include "TBX_NXTP_SynServer.h"
#include "TBX_SYS_ByteCursor.h"
#include "TBX_SYS_Socket.h"
#include "TBX_SYS_Thread.h"
#include "TBX_VP_COM_Server.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

namespace {

// Milliseconds from the record's own clock. The monitor's timers are measured on it, except the
// network-down check in DoLoggedIn, which uses wall-clock seconds.
int64_t NowMs(const _TBX_S_MPI_MON_CLIENT_DATA* in_pClient) {
    return TBX_F_SYS_CLOCK_NowMs(&in_pClient->stClock);
}

// True when the interval has passed since the time (never noted: passed; a clock found
// below the time restarts the interval).
bool Passed(std::atomic<int64_t>& io_llSince, int64_t in_llNow, int64_t in_llIntervalMs) {
    const int64_t since = io_llSince.load();
    if (since == 0) {
        return true;
    }
    if (in_llNow < since) {
        io_llSince = in_llNow;
        return false;
    }
    // Example: noted at 10000 with a 5000 ms interval, a clock of 14999 gives false and 15000
    // gives true.
    return in_llNow - since >= in_llIntervalMs;
}

// Only the first byte of the saved user id is read, under the configuration mutex that LoginServer
// also takes when it clears the id after a refused login.
bool HasSavedUser(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    TBX_F_THREAD_Mutex_Lock(io_pClient->hCfgMutex);
    const bool saved = io_pClient->stCfg.sUserId[0] != '\0';
    TBX_F_THREAD_Mutex_Unlock(io_pClient->hCfgMutex);
    return saved;
}

void DoWait(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, int64_t in_llNow) {
    int64_t changed = 0;
    // When the answer is 1, the DNS probe and its stored result are skipped entirely and the
    // changed time is not used.
    if (TBX_F_MPI_MON_CLT_PR_EnvNetState(&changed) != 1) {
        // The network was reported changed: the entry server's name must resolve first.
        if (Passed(io_pClient->llSlpsLastDnsProbeTime, in_llNow, TBX_D_MPI_MON_SLPS_DNS_PROBE_MS)) {
            // The probe time is stored as 1 instead of 0 so that Passed does not mistake a clock
            // reading of 0 for never probed; the same guard is used for every timer below.
            io_pClient->llSlpsLastDnsProbeTime = in_llNow != 0 ? in_llNow : 1;
            char ipaddr[TBX_D_SYS_IPADDR_SIZE];
            // The result is kept until the next probe, so for up to
            // TBX_D_MPI_MON_SLPS_DNS_PROBE_MS each pass reuses the last answer; Stop resets it to
            // 0.
            io_pClient->dwSlpsDnsOk =
                TBX_F_SYS_SOCKET_GetRandomNetIpAddr(io_pClient->sEntrySrvAddr, ipaddr) == 0;
        }
        if (io_pClient->dwSlpsDnsOk == 0) {
            return;
        }
    }
    char addr[TBX_D_SYS_IPADDR_SIZE] = {};
    uint16_t port = 0;
    // Nothing further happens until the bus reports connection state 2 and gives an authentication
    // server address.
    if (TBX_F_MPI_MON_CLT_PR_BusConnState(io_pClient) != 2 ||
        TBX_F_MPI_MON_CLT_PR_BusAuthSrvAddr(io_pClient, addr, &port) != 1) {
        return;
    }
    char current[TBX_D_MPI_MON_CLT_ADDR_SIZE];
    uint16_t currentPort = 0;
    TBX_F_MPI_MON_CLT_PR_GetAuthSrv(io_pClient, current, &currentPort);
    const TBX_C_MPI_MON_PlatformSrvHold srv(io_pClient);
    // An empty address or port 0 leaves the current server as it is. Otherwise a different address
    // or port is written to both the record and the platform connection before any reconnect is
    // asked, so the reconnect goes to the new server.
    if (addr[0] != '\0' && port != 0 &&
        (strncmp(addr, current, sizeof current) != 0 || port != currentPort)) {
        TBX_F_MPI_MON_CLT_PR_SetAuthSrv(io_pClient, addr, port);
        TBX_F_VP_COM_SetServerAddr(srv.get(), addr, port);
    }
    // Without a saved login there is nothing to log in with: a reconnect would only be
    // followed by a login refused for an empty user id, again and again.
    if (!HasSavedUser(io_pClient) ||
        !Passed(io_pClient->llSlpsLastReconnectTime, in_llNow, TBX_D_MPI_MON_SLPS_RECONNECT_MS)) {
        return;
    }
    TBX_F_LOG_SR_ShowInfo("服务器监测：请求重新建立服务器连接.");
    // llSlpsLastReconnectTime limits requests from this state to one per 5 s, while SetState
    // starts the 25 s limit that DoReconnectAsked measures from llSlpsStateTime.
    TBX_F_VP_COM_SetReConnect(srv.get());
    io_pClient->llSlpsLastReconnectTime = in_llNow != 0 ? in_llNow : 1;
    TBX_F_MPI_MON_CLT_PR_SLPS_SetState(io_pClient, TBX_D_MPI_MON_SLPS_STATE_RECONNECT_ASKED);
}

void DoReconnectAsked(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, int64_t in_llNow) {
    // llSlpsStateTime was set by SetState on entry, so this limit counts from the reconnect
    // request.
    if (Passed(io_pClient->llSlpsStateTime, in_llNow, TBX_D_MPI_MON_SLPS_STATE_LIMIT_MS)) {
        TBX_F_LOG_SR_ShowInfo("服务器监测：超时未重新连接.");
        TBX_F_MPI_MON_CLT_PR_SLPS_SetState(io_pClient, TBX_D_MPI_MON_SLPS_STATE_WAIT);
        return;
    }
    // A cleared reconnect flag is taken as the connection having picked up the request made by
    // SetReConnect; until then the pass does nothing.
    if (TBX_F_VP_COM_GetReConnectFlag(TBX_C_MPI_MON_PlatformSrvHold(io_pClient).get()) == 0) {
        TBX_F_LOG_SR_ShowInfo("服务器监测：开始等待连接结果.");
        TBX_F_MPI_MON_CLT_PR_SLPS_SetState(io_pClient, TBX_D_MPI_MON_SLPS_STATE_WAIT_CONNECT);
    }
}

void DoWaitConnect(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, int64_t in_llNow) {
    if (Passed(io_pClient->llSlpsStateTime, in_llNow, TBX_D_MPI_MON_SLPS_STATE_LIMIT_MS)) {
        TBX_F_LOG_SR_ShowInfo("服务器监测：超时未连接成功.");
        TBX_F_MPI_MON_CLT_PR_SLPS_SetState(io_pClient, TBX_D_MPI_MON_SLPS_STATE_WAIT);
        return;
    }
    // A connection not yet authenticated is simply polled again on the next pass, until the 25 s
    // limit above.
    if (TBX_F_VP_COM_CheckAuthConnState(TBX_C_MPI_MON_PlatformSrvHold(io_pClient).get()) != 1) {
        return;
    }
    TBX_F_LOG_SR_ShowInfo("服务器监测：连接服务器成功，开始登录服务器.");
    // The charset goes out before the login. If it cannot be sent, a new reconnect is asked and
    // the machine returns to RECONNECT_ASKED with a fresh 25 s limit, bypassing the 5 s gate of
    // DoWait.
    if (TBX_F_MPI_MON_PR_SetCharset(io_pClient, static_cast<int32_t>(io_pClient->dwCharset)) != 1) {
        TBX_F_LOG_SR_ShowInfo("服务器监测：设置字符集失败.");
        TBX_F_VP_COM_SetReConnect(TBX_C_MPI_MON_PlatformSrvHold(io_pClient).get());
        TBX_F_MPI_MON_CLT_PR_SLPS_SetState(io_pClient, TBX_D_MPI_MON_SLPS_STATE_RECONNECT_ASKED);
        return;
    }
    // A failed login goes to WAIT. If that failure cleared the saved user, DoWait asks for no
    // further reconnect until a user is saved again.
    if (TBX_F_MPI_MON_CLT_PR_SLPS_LoginServer(io_pClient) == 1) {
        TBX_F_LOG_SR_ShowInfo("服务器监测：登录服务器并下载设备成功.");
        TBX_F_MPI_MON_CLT_PR_SLPS_SetState(io_pClient, TBX_D_MPI_MON_SLPS_STATE_LOGGED_IN);
    } else {
        TBX_F_LOG_SR_ShowInfo("服务器监测：登录服务器并下载设备失败，重新连接.");
        TBX_F_MPI_MON_CLT_PR_SLPS_SetState(io_pClient, TBX_D_MPI_MON_SLPS_STATE_WAIT);
    }
}

void DoLoggedIn(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, int64_t in_llNow) {
    int64_t changed = 0;
    // Only an answer of 0 counts as down here, and changed is compared with wall-clock seconds.
    // For example, changed at 1000 s with now at 1002 s drops to WAIT, while at 1001 s the pass
    // goes on.
    if (TBX_F_MPI_MON_CLT_PR_EnvNetState(&changed) == 0 &&
        static_cast<int64_t>(time(nullptr)) - changed >= TBX_D_MPI_MON_SLPS_NET_DOWN_SEC) {
        TBX_F_LOG_SR_ShowInfo("服务器监测：网络环境断开状态.");
        TBX_F_MPI_MON_CLT_PR_SLPS_SetState(io_pClient, TBX_D_MPI_MON_SLPS_STATE_WAIT);
        return;
    }
    if (!Passed(io_pClient->llSlpsLastConnCheckTime, in_llNow, TBX_D_MPI_MON_SLPS_CONN_CHECK_MS)) {
        return;
    }
    // The connection is checked at most every 3 s. SetState for LOGGED_IN set this time, so the
    // first check comes 3 s after the login.
    io_pClient->llSlpsLastConnCheckTime = in_llNow != 0 ? in_llNow : 1;
    if (TBX_F_VP_COM_CheckAuthConnState(TBX_C_MPI_MON_PlatformSrvHold(io_pClient).get()) != 1) {
        TBX_F_LOG_SR_ShowInfo("服务器监测：检测到服务器断开连接.");
        TBX_F_MPI_MON_CLT_PR_SLPS_SetState(io_pClient, TBX_D_MPI_MON_SLPS_STATE_WAIT);
        return;
    }
    TBX_F_THREAD_Mutex_Lock(io_pClient->hCfgMutex);
    // The client type is copied under the configuration mutex and tested after unlocking.
    const int32_t clientType = io_pClient->iClientType;
    TBX_F_THREAD_Mutex_Unlock(io_pClient->hCfgMutex);
    // Push is activated once per login for client types 2 and 4. LoginServer resets
    // dwIfPushActivated to 0, and a failed send leaves it at 0, so it is tried again after the
    // next passing connection check.
    if ((clientType == 2 || clientType == 4) && io_pClient->dwIfPushActivated == 0 &&
        TBX_F_MPI_MON_PR_ActivateUserPush(io_pClient) == 1) {
        io_pClient->dwIfPushActivated = 1;
    }
    if (io_pClient->dwIfRefreshDevList.load() != 0 &&
        Passed(io_pClient->llSlpsLastRefreshTime, in_llNow, TBX_D_MPI_MON_SLPS_REFRESH_MS)) {
        // The request flag is cleared before the download, so a request raised during it is kept
        // for a later pass. A failed download is not repeated until the flag is set again, and two
        // downloads are at least 5 s apart.
        io_pClient->dwIfRefreshDevList = 0;
        io_pClient->llSlpsLastRefreshTime = in_llNow != 0 ? in_llNow : 1;
        if (TBX_F_MPI_MON_CLT_PR_AuthAcc_MONA_UDMK_GET_DEV_LIST_V1(io_pClient) == 1) {
            TBX_F_LOG_SR_ShowInfo("服务器监测：下载用户的设备列表成功.");
            TBX_F_MPI_MON_CLT_PR_SendMsgUp_REQU_REFRESH_DEVLIST(io_pClient);
        } else {
            TBX_F_LOG_SR_ShowInfo("服务器监测：下载用户的设备列表失败.");
        }
    }
}

} // namespace

int TBX_F_MPI_MON_CLT_PR_SLPS_StartLoginServer(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    if (io_pClient == nullptr) {
        return 0;
    }
    // A second Start while the thread handle is set returns 1 without creating another thread.
    if (io_pClient->hSlpsThread != nullptr) {
        return 1;
    }
    // The run flag must be 1 before the thread starts, because its loop ends as soon as it reads
    // 0; a failed creation puts it back to 0.
    io_pClient->dwSlpsRunFlag = 1;
    io_pClient->hSlpsThread =
        TBX_F_THREAD_CreateThread(TBX_F_MPI_MON_CLT_PR_LoginServer_ThreadWork, io_pClient);
    if (io_pClient->hSlpsThread == nullptr) {
        io_pClient->dwSlpsRunFlag = 0;
        return 0;
    }
    return 1;
}

void TBX_F_MPI_MON_CLT_PR_SLPS_StopLoginServer(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    if (io_pClient == nullptr) {
        return;
    }
    // Clearing the flag first lets the thread leave within the pass it is in plus one 10 ms sleep
    // step; the handle is dropped after the wait.
    io_pClient->dwSlpsRunFlag = 0;
    if (io_pClient->hSlpsThread != nullptr) {
        TBX_F_THREAD_WaitExitThread(io_pClient->hSlpsThread, TBX_D_MPI_MON_CLT_THREAD_EXIT_WAIT_MS);
        io_pClient->hSlpsThread = nullptr;
    }
    // All times go back to 0, which Passed treats as never noted, and the DNS result goes back to
    // 0. After a restart, a probe therefore runs on the first pass whenever the network is not
    // reported up.
    io_pClient->iSlpsState = TBX_D_MPI_MON_SLPS_STATE_WAIT;
    io_pClient->llSlpsStateTime = 0;
    io_pClient->llSlpsLastReconnectTime = 0;
    io_pClient->llSlpsLastConnCheckTime = 0;
    io_pClient->llSlpsLastRefreshTime = 0;
    io_pClient->llSlpsLastDnsProbeTime = 0;
    io_pClient->dwSlpsDnsOk = 0;
}

void TBX_F_MPI_MON_CLT_PR_SLPS_SetState(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, int32_t in_iState) {
    const int64_t now = NowMs(io_pClient);
    io_pClient->iSlpsState = in_iState;
    // Stored as 1 when the clock reads 0, so that Passed does not treat the entry as never noted
    // and report the limit passed at once.
    io_pClient->llSlpsStateTime = now != 0 ? now : 1;
    if (in_iState == TBX_D_MPI_MON_SLPS_STATE_LOGGED_IN) {
        io_pClient->llSlpsLastConnCheckTime = io_pClient->llSlpsStateTime.load();
    }
}

void TBX_F_MPI_MON_CLT_PR_LoginServer_ThreadWork(void* in_pClient) {
    auto* client = static_cast<_TBX_S_MPI_MON_CLIENT_DATA*>(in_pClient);
    // Each pass runs the state machine, then the local save timer, then the pause below.
    while (client->dwSlpsRunFlag.load() != 0) {
        TBX_F_MPI_MON_CLT_PR_SLPS_DoCheckSrvState(client);
        TBX_F_MPI_MON_CLT_PR_SLPS_DoLocalSrvTimer(client);
        // The pause in short steps, so that a stop is not kept waiting.
        const int passMs = client->iLoginPassMs > 0 ? client->iLoginPassMs : TBX_D_MPI_MON_SLPS_PASS_MS;
        // iLoginPassMs is read again on each pass, so a change applies from the next pause; 0 or
        // less falls back to TBX_D_MPI_MON_SLPS_PASS_MS.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(passMs);
        while (client->dwSlpsRunFlag.load() != 0 && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

void TBX_F_MPI_MON_CLT_PR_SLPS_DoCheckSrvState(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    if (io_pClient == nullptr) {
        return;
    }
    if (io_pClient->hNxtpSynSrv != nullptr) {
        // The bus receives the network state on every pass, whatever the monitor state.
        TBX_F_NXTP_SYN_SetNicState(io_pClient->hNxtpSynSrv, TBX_F_MPI_MON_CLT_PR_EnvNetState(nullptr));
    }
    // One clock reading serves the whole pass.
    const int64_t now = NowMs(io_pClient);
    switch (io_pClient->iSlpsState.load()) {
    case TBX_D_MPI_MON_SLPS_STATE_WAIT:
        DoWait(io_pClient, now);
        break;
    case TBX_D_MPI_MON_SLPS_STATE_RECONNECT_ASKED:
        DoReconnectAsked(io_pClient, now);
        break;
    case TBX_D_MPI_MON_SLPS_STATE_WAIT_CONNECT:
        DoWaitConnect(io_pClient, now);
        break;
    case TBX_D_MPI_MON_SLPS_STATE_LOGGED_IN:
        DoLoggedIn(io_pClient, now);
        break;
    default:
        // An unknown state value is reset to WAIT with a fresh state time.
        TBX_F_MPI_MON_CLT_PR_SLPS_SetState(io_pClient, TBX_D_MPI_MON_SLPS_STATE_WAIT);
        break;
    }
}

void TBX_F_MPI_MON_CLT_PR_SLPS_DoLocalSrvTimer(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    if (io_pClient == nullptr) {
        return;
    }
    const int64_t now = NowMs(io_pClient);
    // The unsaved time is read and cleared under the device list lock; the file is written after
    // the unlock.
    TBX_F_MPI_MON_CLT_PR_DevList_Lock(io_pClient);
    const int64_t since = io_pClient->llDevStateUnsavedTime;
    if (since != 0 && now < since) {
        io_pClient->llDevStateUnsavedTime = now != 0 ? now : 1; // a clock set back restarts the delay
    }
    // due uses the value read before any reset, so a clock that was set back is never due on this
    // pass. Example: unsaved at 5000 ms, a clock of 6999 waits and 7000 saves.
    const bool due = since != 0 && now - since >= TBX_D_MPI_MON_SLPS_SAVE_DELAY_MS;
    if (due) {
        // Clearing to 0 marks the state as handled, even when offline mode then skips the write.
        io_pClient->llDevStateUnsavedTime = 0;
    }
    TBX_F_MPI_MON_CLT_PR_DevList_Unlock(io_pClient);
    if (due && io_pClient->dwOfflineMode.load() == 0 &&
        TBX_F_MPI_MON_CLT_PR_LocalData_SaveDevListToLocalFile(io_pClient) != 1) {
        TBX_F_LOG_SR_WriteLog("TBX_F_MPI_MON_CLT_PR_SLPS_DoLocalSrvTimer "
                              "TBX_F_MPI_MON_CLT_PR_LocalData_SaveDevListToLocalFile fail.",
                              2);
    }
}

int TBX_F_MPI_MON_CLT_PR_SLPS_LoginServer(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    if (io_pClient == nullptr) {
        return 0;
    }
    TBX_F_LOG_SR_ShowInfo("服务器监测：开始登录服务器.");
    char userId[32];
    char pwd[TBX_D_MPI_MON_CLIENT_CFG_PWD_SIZE];
    char clientId[32];
    _TBX_S_MPI_MON_USER_LOGIN_PR_IN_PARAM inParam;
    TBX_F_THREAD_Mutex_Lock(io_pClient->hCfgMutex);
    // Credentials and parameters are copied to locals under the configuration mutex, which is not
    // held during the network login.
    tbxbo::CopyText(userId, sizeof userId, io_pClient->stCfg.sUserId);
    tbxbo::CopyText(pwd, sizeof pwd, io_pClient->sUserPwd);
    tbxbo::CopyText(clientId, sizeof clientId, io_pClient->stCfg.sClientId);
    inParam = io_pClient->stCfg.stPrInParam;
    TBX_F_THREAD_Mutex_Unlock(io_pClient->hCfgMutex);
    // With no saved user, no login is tried and 0 is returned.
    if (userId[0] == '\0') {
        return 0;
    }
    _TBX_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM outParam{};
    uint32_t reason = 0;
    const int ok =
        TBX_F_MPI_MON_CLT_PR_LoginEx(io_pClient, userId, pwd, clientId, &inParam, &outParam, &reason);
    // The local copy of the password is wiped right after the call, whatever the result.
    memset(pwd, 0, sizeof pwd);
    if (ok == 1) {
        TBX_F_THREAD_Mutex_Lock(io_pClient->hCfgMutex);
        io_pClient->stPrOutParam = outParam;
        TBX_F_THREAD_Mutex_Unlock(io_pClient->hCfgMutex);
        TBX_F_LOG_SR_ShowInfo("服务器监测：登录服务器成功.");
        io_pClient->dwIfReLoginOk = 1;
        // Resetting the push flag lets DoLoggedIn activate push again for this session;
        // dwQueryDevStateNow asks for a device state query at once.
        io_pClient->dwIfPushActivated = 0;
        TBX_F_MPI_MON_CLT_PR_SendMsgUp_REQU_REFRESH_DEVLIST(io_pClient);
        io_pClient->dwQueryDevStateNow = 1;
        return 1;
    }
    // A failure with reason 0 keeps the saved login so the monitor can try again. A non-zero
    // reason clears the user id, verifier, password and cache key, writes the configuration and
    // notifies the host with that reason.
    if (reason != 0) {
        TBX_F_LOG_SR_ShowInfoF("服务器监测：登录服务器失败，失败码：%ld.", static_cast<long>(reason));
        TBX_F_THREAD_Mutex_Lock(io_pClient->hCfgMutex);
        memset(io_pClient->stCfg.sUserId, 0, sizeof io_pClient->stCfg.sUserId);
        memset(io_pClient->stCfg.sUserPwdVerifier, 0, sizeof io_pClient->stCfg.sUserPwdVerifier);
        memset(io_pClient->sUserPwd, 0, sizeof io_pClient->sUserPwd);
        TBX_F_THREAD_Mutex_Unlock(io_pClient->hCfgMutex);
        TBX_F_MPI_MON_CLT_PR_ClearCacheKey(io_pClient);
        if (TBX_F_MPI_MON_CLT_PR_WriteConfigFile(io_pClient) != 1) {
            TBX_F_LOG_SR_WriteLog(
                "TBX_F_MPI_MON_CLT_PR_SLPS_LoginServer TBX_F_MPI_MON_CLT_PR_WriteConfigFile fail.", 2);
        }
        TBX_F_MPI_MON_CLT_PR_SendMsgUp_RE_LOGIN_NOTIFY(io_pClient, reason);
    }
    return 0;
}

int TBX_F_MPI_MON_PR_SetCharset(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, int32_t in_iCharset) {
    if (io_pClient == nullptr) {
        return 0;
    }
    unsigned char body[4];
    // The body is the charset alone, four bytes written by Put32. The transaction and extra ids
    // returned are not used.
    tbxbo::Put32(body, static_cast<uint32_t>(in_iCharset));
    uint32_t transId = 0;
    uint32_t extraId = 0;
    const TBX_C_MPI_MON_PlatformSrvHold srv(io_pClient);
    return TBX_F_VP_COM_TRANS_SendRequData(srv.get(), TBX_D_MPI_MON_FUNC_UDMK_SET_CHARSET, body, sizeof body,
                                           &transId, &extraId, io_pClient->iCallTimeout.load()) == 1
               ? 1
               : 0;
}

int TBX_F_MPI_MON_PR_ActivateUserPush(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    if (io_pClient == nullptr) {
        return 0;
    }
    // Body layout, 4 + 128 + 4 + 4 + 4 = 144 bytes: login id, token, a zero, push setting one,
    // push setting two.
    unsigned char body[TBX_D_MPI_MON_ACTIVATE_USER_PUSH_BODY_SIZE];
    tbxbo::Writer w(body, sizeof body);
    // The login id is read before the mutex is taken.
    w.U32(io_pClient->dwLoginId.load());
    // The host sets the two values under the same mutex: read them as one pair.
    TBX_F_THREAD_Mutex_Lock(io_pClient->hCfgMutex);
    w.Text(io_pClient->stPrInParam.sClientToken, 128);
    w.U32(0);
    w.U32(io_pClient->dwPushSetting1);
    w.U32(io_pClient->dwPushSetting2);
    TBX_F_THREAD_Mutex_Unlock(io_pClient->hCfgMutex);
    uint32_t transId = 0;
    uint32_t extraId = 0;
    const TBX_C_MPI_MON_PlatformSrvHold srv(io_pClient);
    return TBX_F_VP_COM_TRANS_SendRequData(srv.get(), TBX_D_MPI_MON_FUNC_ACTIVATE_USER_PUSH, body,
                                           sizeof body, &transId, &extraId,
                                           io_pClient->iCallTimeout.load()) == 1
               ? 1
               : 0;
}
