/*
 * Runs the server check through the record of TBX_NET_STP_McServer. StartCheckServer prepares the
 * record's data and local addresses, opens the network server and starts the worker thread, in
 * that order. QueryCheckState copies out the result once the record marks it ready.
 * StopCheckServer stops the thread, closes the network server and frees the record. SynCheckServer
 * chains these into one blocking call that polls for the result.
 */
#include "TBX_NET_STP_CheckServer.h"

#include "TBX_LOG_Server.h"
#include "TBX_NETCOM_ServerBySelect.h"
#include "TBX_NET_STP_McServer.h"
#include "TBX_SYS_FuncShare.h"
#include "TBX_SYS_Thread.h"

#include <new>

namespace {

// kStopWaitMs bounds the wait for the thread to exit; kSynPollMs and kSynTimeoutMs set how often
// and for how long SynCheckServer polls.
constexpr int kStopWaitMs = 5000;
constexpr int kSynPollMs = 100;
constexpr uint32_t kSynTimeoutMs = 20000;

} // namespace

_TBX_S_NET_STP_MC_SERVER_DATA*
TBX_F_NET_STP_MC_StartCheckServer(const char* in_sSrvIpaddr, uint16_t in_usSrvPort, uint32_t in_dwNatCheck,
                                  uint32_t in_dwShowInfo, const _TBX_S_SYS_CLOCK* in_pClock) {
    auto* data = new (std::nothrow) _TBX_S_NET_STP_MC_SERVER_DATA();
    if (data == nullptr) {
        TBX_F_LOG_SR_WriteLog("TBX_F_NET_STP_MC_StartCheckServer malloc fail.", 2);
        return nullptr;
    }
    const char* failure = nullptr;
    // Each step runs only if the one before it succeeded; the first failure's message is kept and
    // logged once.
    if (!TBX_F_NET_STP_MC_InitData(data, in_sSrvIpaddr, in_usSrvPort, in_dwNatCheck, in_dwShowInfo,
                                   in_pClock)) {
        failure = "TBX_F_NET_STP_MC_StartCheckServer TBX_F_NET_STP_MC_InitData fail.";
    } else if (!TBX_F_NET_STP_MC_GetLocalAddrInfo(data)) {
        failure = "TBX_F_NET_STP_MC_StartCheckServer TBX_F_NET_STP_MC_GetLocalAddrInfo fail.";
    } else if (!TBX_F_NET_STP_MC_StartNetServer(data)) {
        failure = "TBX_F_NET_STP_MC_StartCheckServer TBX_F_NET_STP_MC_StartNetServer fail.";
    } else if (!TBX_F_NET_STP_MC_StartThread(data)) {
        failure = "TBX_F_NET_STP_MC_StartCheckServer TBX_F_NET_STP_MC_StartThread fail.";
    }
    if (failure != nullptr) {
        TBX_F_LOG_SR_WriteLog(failure, 2);
        // StopCheckServer tests hThread and pNetServer for null, which lets it tear down a record
        // that failed partway through.
        TBX_F_NET_STP_MC_StopCheckServer(data);
        return nullptr;
    }
    return data;
}

int TBX_F_NET_STP_MC_StopCheckServer(_TBX_S_NET_STP_MC_SERVER_DATA* in_pServer) {
    if (in_pServer == nullptr) {
        return 0;
    }
    // The flag is cleared before the wakeup so that it is already 0 when the thread's network wait
    // returns.
    in_pServer->iRunFlag.store(0);
    if (in_pServer->hThread != nullptr) {
        TBX_F_NETCOM_WakeUpNetEvent(in_pServer->pNetServer);
        // The wait is bounded at 5000 ms, and the handle is cleared afterwards either way.
        TBX_F_THREAD_WaitExitThread(in_pServer->hThread, kStopWaitMs);
        in_pServer->hThread = nullptr;
    }
    if (in_pServer->pNetServer != nullptr) {
        // Closing the server closes the UDP port with it.
        TBX_F_NETCOM_CloseNetServer(in_pServer->pNetServer);
        in_pServer->pNetServer = nullptr;
        in_pServer->iUdpOpen = 0;
    }
    // UninitData runs only after the thread and the network server are gone, then the record is
    // deleted; the handle must not be used after this call.
    TBX_F_NET_STP_MC_UninitData(in_pServer);
    delete in_pServer;
    return 1;
}

int TBX_F_NET_STP_MC_QueryCheckState(_TBX_S_NET_STP_MC_SERVER_DATA* in_pServer,
                                     _TBX_S_NET_STP_CHECK_RESULT_DATA* out_pResult) {
    if (in_pServer == nullptr || out_pResult == nullptr) {
        return 0;
    }
    // The lock covers both the ready test and the copy, so the copy cannot interleave with another
    // holder of the same mutex.
    std::lock_guard<std::mutex> lock(in_pServer->mtxResult);
    if (!in_pServer->iResultReady) {
        return 0;
    }
    *out_pResult = in_pServer->stResult;
    return 1;
}

int TBX_F_NET_STP_MC_SynCheckServer(const char* in_sSrvIpaddr, uint16_t in_usSrvPort, uint32_t in_dwNatCheck,
                                    _TBX_S_NET_STP_CHECK_RESULT_DATA* out_pResult) {
    _TBX_S_NET_STP_MC_SERVER_DATA* test =
        TBX_F_NET_STP_MC_StartCheckServer(in_sSrvIpaddr, in_usSrvPort, in_dwNatCheck, 0);
    if (test == nullptr) {
        TBX_F_LOG_SR_WriteLog("Test auth server fail.", 2);
        return 0;
    }
    _TBX_S_NET_STP_CHECK_RESULT_DATA result{};
    int ready = 0;
    uint32_t start = TBX_F_SYS_GetTickCount();
    // The query runs before the time check, so a result that is ready is taken even on the last
    // pass; the unsigned tick difference stays right across a wrap.
    while (!(ready = TBX_F_NET_STP_MC_QueryCheckState(test, &result)) &&
           TBX_F_SYS_GetTickCount() - start < kSynTimeoutMs) {
        TBX_F_SYS_Sleep(kSynPollMs);
    }
    // The check is stopped on every path before the result is judged, so the record is always
    // released.
    TBX_F_NET_STP_MC_StopCheckServer(test);
    // out_pResult is written whenever a result arrived, even one that reports failure; on time-out
    // it is left untouched.
    if (ready && out_pResult != nullptr) {
        *out_pResult = result;
    }
    if (!ready) {
        TBX_F_LOG_SR_WriteLog("Test auth server timeout.", 2);
        return 0;
    }
    if (result.iResult != TBX_D_NET_STP_RESULT_OK) {
        TBX_F_LOG_SR_WriteLog("Test auth server fail.", 2);
        return 0;
    }
    return 1;
}
