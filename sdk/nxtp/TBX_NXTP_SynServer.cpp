/*
 * Gives the synchronous request layer its public face: it creates a layer record with its bus,
 * tears it down, registers and deletes camera records, and offers thin entry points that hand work
 * to the engine or straight to the bus. Each entry point that uses the layer holds a CallGuard for
 * its whole run. Destruction sets the closing flag, wakes the waiting calls and waits for the
 * guard count to reach zero, and only then destroys the bus and frees the record. Camera records
 * change under the record's mutex, and a deletion also waits for that camera's timer callback
 * running on another thread. QueryDevState builds a table body, makes a round trip through
 * CallRemoteProcess and writes the answer back into the caller's table.
 */
#include "TBX_NXTP_SynServer.h"

#include "TBX_LOG_Server.h"
#include "TBX_NXTP_SynPrWork.h"
#include "TBX_PVM_OrderBody.h"
#include "TBX_SYS_ByteCursor.h"
#include "TBX_SYS_FuncShare.h"
#include "TBX_SYS_Thread.h"

#include <climits>
#include <cstdlib>
#include <new>

namespace {

typedef _TBX_S_NXTP_SYN_MODULE_DATA Module;

// Polling step of WaitLoginServerState, in milliseconds.
constexpr int kLoginStepMs = 100;
// Device-state query body: count, 0, then the entries.
constexpr int kQueryHeadLen = 8;

void LogFail(const char* in_sText) {
    TBX_F_LOG_SR_WriteLog(in_sText, 2);
}

// Runs a bus function for a layer that is not being destroyed; 0 otherwise.
template <class F> int Forward(Module* in_pModule, F in_fnCall) {
    if (in_pModule == nullptr) {
        return 0;
    }
    TBX_C_NXTP_SYN_CallGuard guard(in_pModule);
    // The guard's count keeps destruction from destroying the bus while the call runs.
    return guard.Ok() ? in_fnCall(in_pModule->pNxtpSrv) : 0;
}

} // namespace

_TBX_S_NXTP_SYN_MODULE_DATA* TBX_F_NXTP_SYN_CreateProtocolBusServer(
    uint16_t in_usLocalUdpPort, const char* in_sEntrySrvIpaddr, uint16_t in_usEntrySrvPort,
    const char* in_sKnownUstIpaddr, uint16_t in_usKnownUstPort, const char* in_sSrvFlag, int32_t in_iNatType,
    int32_t in_iNatValue, const char* in_sUserId, int32_t in_iClientType, const char* in_sClientId,
    int32_t in_iConnectSpecServer, int32_t in_iDirectLogin, int32_t in_iLocalUdpMode,
    TBX_PFN_NXTP_EVENT_CALLBACK in_pfnClientCallback, void* in_pClientUser,
    const _TBX_S_NXTP_BUS_SERVICES* in_pServices) {
    // Nothrow new turns a failed allocation into a null return instead of an exception.
    auto* module = new (std::nothrow) Module;
    if (module == nullptr) {
        LogFail("TBX_F_NXTP_SYN_CreateProtocolBusServer malloc fail.");
        return nullptr;
    }
    if (TBX_F_NXTP_SYN_TRANS_PR_InitData(module) != 1) {
        LogFail("TBX_F_NXTP_SYN_CreateProtocolBusServer TBX_F_NXTP_SYN_TRANS_PR_InitData fail.");
        delete module;
        return nullptr;
    }
    // The client callback is stored before the bus exists, because the bus may start delivering
    // events to the engine at once.
    module->pfnClientCallback = in_pfnClientCallback;
    module->pClientUser = in_pClientUser;
    // The bus thread may call back before the handle is stored: the callbacks do not use it.
    module->pNxtpSrv = TBX_F_NXTP_CreateProtocolBusServer(
        in_usLocalUdpPort, in_sEntrySrvIpaddr, in_usEntrySrvPort, in_sKnownUstIpaddr, in_usKnownUstPort,
        in_sSrvFlag, in_iNatType, in_iNatValue, in_sUserId, in_iClientType, in_sClientId,
        in_iConnectSpecServer, in_iDirectLogin, in_iLocalUdpMode, &TBX_F_NXTP_SYN_EventDataCallback, module,
        &TBX_F_NXTP_SYN_TimerCallback, module, in_pServices);
    if (module->pNxtpSrv == nullptr) {
        LogFail("TBX_F_NXTP_SYN_CreateProtocolBusServer TBX_F_NXTP_CreateProtocolBusServer fail.");
        // No bus was made, so the record is released directly, without the closing sequence.
        TBX_F_NXTP_SYN_TRANS_PR_ReleaseData(module);
        delete module;
        return nullptr;
    }
    return module;
}

int TBX_F_NXTP_SYN_DestroyProtocolBusServer(_TBX_S_NXTP_SYN_MODULE_DATA* in_hNxtpSrv) {
    if (in_hNxtpSrv == nullptr) {
        return 0;
    }
    // 1. No call starts any more, and every waiting call is woken: it finds no answer in
    // its slot and returns 251.
    in_hNxtpSrv->iClosing.store(1);
    {
        // Only slots in use that have an event are set, and their manual-reset events stay set, so
        // every such wait is released for good.
        std::lock_guard<std::mutex> lock(in_hNxtpSrv->mtx);
        for (auto& t : in_hNxtpSrv->tTrans) {
            if (t.iUsed != 0 && t.hEvent != nullptr) {
                TBX_F_THREAD_Event_SetEvent(t.hEvent);
            }
        }
    }
    // 2. Every call leaves the layer (a call still putting its order into a full queue
    // leaves when its put ends).
    while (in_hNxtpSrv->iActiveCalls.load() != 0) {
        TBX_F_SYS_Sleep(1);
    }
    // 3. The bus and its thread: no callback comes after this.
    TBX_F_NXTP_DestroyProtocolBusServer(in_hNxtpSrv->pNxtpSrv);
    in_hNxtpSrv->pNxtpSrv = nullptr;
    // 4. Slots, cameras, the layer.
    TBX_F_NXTP_SYN_TRANS_PR_ReleaseData(in_hNxtpSrv);
    delete in_hNxtpSrv;
    return 1;
}

uint32_t TBX_F_NXTP_SYN_CreateCameraData(_TBX_S_NXTP_SYN_MODULE_DATA* in_hNxtpSrv,
                                         TBX_PFN_NXTP_SYN_MEDIA_CALLBACK in_pfnMedia, void* in_pMediaUser,
                                         TBX_PFN_NXTP_SYN_ALARM_CALLBACK in_pfnAlarm, void* in_pAlarmUser,
                                         TBX_PFN_NXTP_SYN_TIMER_CALLBACK in_pfnTimer, void* in_pTimerUser,
                                         TBX_PFN_NXTP_SYN_STATE_CALLBACK in_pfnState, void* in_pStateUser,
                                         TBX_PFN_NXTP_SYN_P2P_PORT_CALLBACK in_pfnP2pPort,
                                         void* in_pP2pPortUser) {
    if (in_hNxtpSrv == nullptr) {
        return 0;
    }
    // A refused guard means the layer is closing; nothing is registered and 0 is returned.
    TBX_C_NXTP_SYN_CallGuard guard(in_hNxtpSrv);
    if (!guard.Ok()) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(in_hNxtpSrv->mtx);
    // FreeSlot gives a negative value when the table is full.
    const int slot = in_hNxtpSrv->pCamera.FreeSlot();
    if (slot >= 0) {
        auto* cam = new (std::nothrow) _TBX_S_NXTP_SYN_CAMERA_DATA;
        if (cam == nullptr) {
            LogFail("TBX_F_NXTP_SYN_CreateCameraData malloc fail.");
            return 0;
        }
        // The slot index is kept so DeleteCameraData can remove the record from that slot.
        cam->usSlot = static_cast<uint16_t>(slot);
        cam->pfnMedia = in_pfnMedia;
        cam->pMediaUser = in_pMediaUser;
        cam->pfnAlarm = in_pfnAlarm;
        cam->pAlarmUser = in_pAlarmUser;
        cam->pfnTimer = in_pfnTimer;
        cam->pTimerUser = in_pTimerUser;
        cam->pfnState = in_pfnState;
        cam->pStateUser = in_pStateUser;
        cam->pfnP2pPort = in_pfnP2pPort;
        cam->pP2pPortUser = in_pP2pPortUser;
        // Returns what AddAt gives back as the camera connection id, the key for events, timers
        // and deletion.
        return in_hNxtpSrv->pCamera.AddAt(static_cast<size_t>(slot), cam);
    }
    LogFail("TBX_F_NXTP_SYN_CreateCameraData no free pos.");
    return 0;
}

int TBX_F_NXTP_SYN_DeleteCameraData(_TBX_S_NXTP_SYN_MODULE_DATA* in_hNxtpSrv, uint32_t in_dwCameraConnId) {
    if (in_hNxtpSrv == nullptr) {
        return 0;
    }
    // The guard's refusal is not checked, so deletion still runs while the layer closes; the count
    // keeps destruction waiting until it is done.
    TBX_C_NXTP_SYN_CallGuard guard(in_hNxtpSrv);
    std::unique_lock<std::mutex> lock(in_hNxtpSrv->mtx);
    _TBX_S_NXTP_SYN_CAMERA_DATA* cam = TBX_F_NXTP_SYN_PR_QueryCameraData(in_hNxtpSrv, in_dwCameraConnId);
    if (cam == nullptr) {
        return 0;
    }
    // The record is removed and freed before the wait, so once the timer pass takes the mutex
    // again, its recheck finds no record for this id.
    in_hNxtpSrv->pCamera.RemoveAt(cam->usSlot, cam);
    delete cam;
    // The timer pass may be inside this camera's timer callback right now; the camera's
    // owner frees what the callback uses once this returns. A camera deleting itself from
    // its own timer callback does not wait for itself.
    const std::thread::id self = std::this_thread::get_id();
    // The wait releases the mutex so the timer pass can clear its mark. It returns once the mark
    // names another camera, or names this thread, as when a timer callback deletes its own camera.
    in_hNxtpSrv->cvTimerDone.wait(lock, [&] {
        return in_hNxtpSrv->dwTimerCameraConnId != in_dwCameraConnId || in_hNxtpSrv->tTimerThread == self;
    });
    return 1;
}

int TBX_F_NXTP_SYN_CallRemoteProcess(_TBX_S_NXTP_SYN_MODULE_DATA* in_hNxtpSrv, int32_t in_iOrderCode,
                                     uint32_t in_dwVendorId, const unsigned char* in_pBody, int in_iBodyLen,
                                     uint32_t* out_pdwResult, unsigned char** io_ppReplyBuf,
                                     int32_t* io_piReplyCap, int32_t* io_piReplyLen, int32_t in_iTimeout) {
    if (in_hNxtpSrv == nullptr) {
        LogFail("TBX_F_NXTP_SYN_CallRemoteProcess in_hNxtpSrv is NULL.");
        // A null handle gets its own code instead of entering the engine.
        return TBX_D_NXTP_SYN_CALL_NULL_HANDLE;
    }
    return TBX_F_NXTP_SYN_TRANS_CallRemoteProcess(in_hNxtpSrv, in_iOrderCode, in_dwVendorId, in_pBody,
                                                  in_iBodyLen, out_pdwResult, io_ppReplyBuf, io_piReplyCap,
                                                  io_piReplyLen, in_iTimeout);
}

int TBX_F_NXTP_SYN_SendRequData(_TBX_S_NXTP_SYN_MODULE_DATA* in_hNxtpSrv, int32_t in_iOrderCode,
                                uint32_t in_dwVendorId, const unsigned char* in_pBody, int in_iBodyLen,
                                uint32_t* out_pdwTransId, int32_t in_iTimeout) {
    if (in_hNxtpSrv == nullptr) {
        return 0;
    }
    return TBX_F_NXTP_SYN_TRANS_SendRequData(in_hNxtpSrv, in_iOrderCode, in_dwVendorId, in_pBody, in_iBodyLen,
                                             out_pdwTransId, in_iTimeout);
}

// Sends the caller's complete message as given, head included, with a timeout of 0; no id is drawn
// and nothing here waits for an answer.
int TBX_F_NXTP_SYN_SendNoTransRequData(_TBX_S_NXTP_SYN_MODULE_DATA* in_hNxtpSrv, const unsigned char* in_pMsg,
                                       int in_iMsgLen) {
    if (in_hNxtpSrv == nullptr) {
        return 0;
    }
    TBX_C_NXTP_SYN_CallGuard guard(in_hNxtpSrv);
    if (!guard.Ok() || in_pMsg == nullptr || in_iMsgLen <= 0 ||
        TBX_F_NXTP_SYN_TRANS_PR_SendMsg(in_hNxtpSrv, in_pMsg, in_iMsgLen, 0) != 1) {
        LogFail("TBX_F_NXTP_SYN_SendNoTransRequData TBX_F_NXTP_SendMsgData fail.");
        return 0;
    }
    return 1;
}

// Frees with free; QueryDevState releases its reply this way.
void TBX_F_NXTP_SYN_ReleaseDataBuf(unsigned char* in_pBuf) {
    free(in_pBuf);
}

int TBX_F_NXTP_SYN_QueryDevState(_TBX_S_NXTP_SYN_MODULE_DATA* in_hNxtpSrv,
                                 _TBX_S_NXTP_SYN_DEV_STATE_DATA* io_pDevTable, int in_iDevNum,
                                 int32_t* out_piInterval, int32_t in_iTimeout) {
    // The upper bound keeps the body length, the count times the entry size plus the 8-byte head,
    // within int.
    if (in_hNxtpSrv == nullptr || io_pDevTable == nullptr || in_iDevNum <= 0 ||
        in_iDevNum > (INT_MAX - kQueryHeadLen) / TBX_D_NXTP_SYN_DEV_STATE_ENTRY_SIZE) {
        return 0;
    }
    const int bodyLen = kQueryHeadLen + in_iDevNum * TBX_D_NXTP_SYN_DEV_STATE_ENTRY_SIZE;
    auto* body = static_cast<unsigned char*>(malloc(static_cast<size_t>(bodyLen)));
    if (body == nullptr) {
        LogFail("TBX_F_NXTP_SYN_QueryDevState malloc fail.");
        return 0;
    }
    tbxbo::Writer w(body, static_cast<size_t>(bodyLen));
    w.I32(in_iDevNum);
    w.I32(0);
    for (int i = 0; i < in_iDevNum; ++i) {
        // Each entry is the device id field at its full size, followed by the state.
        w.Text(io_pDevTable[i].sDevId, sizeof io_pDevTable[i].sDevId);
        w.I32(io_pDevTable[i].iState);
    }
    uint32_t result = 0;
    unsigned char* reply = nullptr;
    int32_t replyCap = 0;
    int32_t replyLen = 0;
    const int call =
        TBX_F_NXTP_SYN_CallRemoteProcess(in_hNxtpSrv, ORDER_SRV_QUERY_DEV_STATE, 0, body, bodyLen, &result,
                                         &reply, &replyCap, &replyLen, in_iTimeout);
    free(body);
    int ok = 0;
    // The answer must be exactly as long as the request body, so it holds the same number of
    // entries in the same layout.
    if (call == 0 && result == 0 && reply != nullptr && replyLen == bodyLen) {
        tbxbo::Reader r(reply, static_cast<size_t>(replyLen));
        const int32_t num = r.I32();
        const int32_t interval = r.I32();
        // A count that differs from the request is refused; the second head word is taken as the
        // interval.
        if (r.Ok() && num == in_iDevNum) {
            // Read whole before anything is written back, so a short answer changes nothing.
            for (int i = 0; i < in_iDevNum; ++i) {
                r.Skip(sizeof io_pDevTable[i].sDevId);
                r.I32();
            }
            if (r.Ok()) {
                // A second reader restarts after the 8-byte head for the write-back pass, which
                // the first pass showed cannot run short.
                tbxbo::Reader entries(reply + kQueryHeadLen, static_cast<size_t>(replyLen - kQueryHeadLen));
                for (int i = 0; i < in_iDevNum; ++i) {
                    entries.Text(io_pDevTable[i].sDevId, sizeof io_pDevTable[i].sDevId);
                    io_pDevTable[i].iState = entries.I32();
                }
                if (out_piInterval != nullptr) {
                    *out_piInterval = interval;
                }
                ok = 1;
            }
        }
    }
    // Frees the reply on every path; free does nothing for null.
    TBX_F_NXTP_SYN_ReleaseDataBuf(reply);
    return ok;
}

int TBX_F_NXTP_SYN_WaitLoginServerState(_TBX_S_NXTP_SYN_MODULE_DATA* in_hNxtpSrv, int32_t in_iTimeout) {
    // A timeout under 100 ms returns 0 without polling.
    if (in_hNxtpSrv == nullptr || in_iTimeout < kLoginStepMs) {
        return 0;
    }
    TBX_C_NXTP_SYN_CallGuard guard(in_hNxtpSrv);
    // Polls in_iTimeout / 100 times, so 350 ms gives 3 polls and about 300 ms of sleep; a refused
    // guard ends the loop at once.
    for (int i = 0; i < in_iTimeout / kLoginStepMs && guard.Ok(); ++i) {
        if (TBX_F_NXTP_CheckIfLoginServerOver(in_hNxtpSrv->pNxtpSrv) != 0) {
            return 1;
        }
        // Ends early when the layer is being destroyed.
        if (in_hNxtpSrv->iClosing.load() != 0) {
            return 0;
        }
        TBX_F_SYS_Sleep(kLoginStepMs);
    }
    return 0;
}

int TBX_F_NXTP_SYN_SetUserClientInfo(_TBX_S_NXTP_SYN_MODULE_DATA* in_hNxtpSrv, const char* in_sUserId,
                                     int32_t in_iClientType, const char* in_sClientId) {
    // Each setter and getter from here on runs the matching bus function through Forward, so each
    // returns 0 once the layer is closing.
    return Forward(in_hNxtpSrv, [&](_TBX_S_NXTP_MCSERVER_DATA* bus) {
        return TBX_F_NXTP_SetUserClientInfo(bus, in_sUserId, in_iClientType, in_sClientId);
    });
}

int TBX_F_NXTP_SYN_QueryServerConnState(_TBX_S_NXTP_SYN_MODULE_DATA* in_hNxtpSrv) {
    return Forward(in_hNxtpSrv,
                   [](_TBX_S_NXTP_MCSERVER_DATA* bus) { return TBX_F_NXTP_QueryServerConnState(bus); });
}

int TBX_F_NXTP_SYN_GetServerIpaddr(_TBX_S_NXTP_SYN_MODULE_DATA* in_hNxtpSrv, char* out_sIpaddr) {
    return Forward(in_hNxtpSrv, [&](_TBX_S_NXTP_MCSERVER_DATA* bus) {
        return TBX_F_NXTP_GetServerIpaddr(bus, out_sIpaddr);
    });
}

int TBX_F_NXTP_SYN_GetServerFlag(_TBX_S_NXTP_SYN_MODULE_DATA* in_hNxtpSrv, char* out_sSrvFlag) {
    return Forward(in_hNxtpSrv, [&](_TBX_S_NXTP_MCSERVER_DATA* bus) {
        return TBX_F_NXTP_GetServerFlag(bus, out_sSrvFlag);
    });
}

int TBX_F_NXTP_SYN_GetAuthSrvAddr(_TBX_S_NXTP_SYN_MODULE_DATA* in_hNxtpSrv, char* out_sIpaddr,
                                  uint16_t* out_pusPort) {
    return Forward(in_hNxtpSrv, [&](_TBX_S_NXTP_MCSERVER_DATA* bus) {
        return TBX_F_NXTP_GetAuthSrvAddr(bus, out_sIpaddr, out_pusPort);
    });
}

int TBX_F_NXTP_SYN_GetStorageSrvAddr(_TBX_S_NXTP_SYN_MODULE_DATA* in_hNxtpSrv, unsigned char* out_pTable) {
    return Forward(in_hNxtpSrv, [&](_TBX_S_NXTP_MCSERVER_DATA* bus) {
        return TBX_F_NXTP_GetStorageSrvAddr(bus, out_pTable);
    });
}

int TBX_F_NXTP_SYN_CheckIfLoginServerOver(_TBX_S_NXTP_SYN_MODULE_DATA* in_hNxtpSrv) {
    return Forward(in_hNxtpSrv,
                   [](_TBX_S_NXTP_MCSERVER_DATA* bus) { return TBX_F_NXTP_CheckIfLoginServerOver(bus); });
}

int TBX_F_NXTP_SYN_SetIdleDevP2pConnTimeout(_TBX_S_NXTP_SYN_MODULE_DATA* in_hNxtpSrv, int32_t in_iSeconds) {
    return Forward(in_hNxtpSrv, [&](_TBX_S_NXTP_MCSERVER_DATA* bus) {
        return TBX_F_NXTP_SetIdleDevP2pConnTimeout(bus, in_iSeconds);
    });
}

int TBX_F_NXTP_SYN_SetConnectSpecServer(_TBX_S_NXTP_SYN_MODULE_DATA* in_hNxtpSrv, int32_t in_iFlag) {
    return Forward(in_hNxtpSrv, [&](_TBX_S_NXTP_MCSERVER_DATA* bus) {
        return TBX_F_NXTP_SetConnectSpecServer(bus, in_iFlag);
    });
}

int TBX_F_NXTP_SYN_SetUdpTransConn(_TBX_S_NXTP_SYN_MODULE_DATA* in_hNxtpSrv, int32_t in_iFlag) {
    return Forward(in_hNxtpSrv,
                   [&](_TBX_S_NXTP_MCSERVER_DATA* bus) { return TBX_F_NXTP_SetUdpTransConn(bus, in_iFlag); });
}

int TBX_F_NXTP_SYN_SetNicState(_TBX_S_NXTP_SYN_MODULE_DATA* in_hNxtpSrv, int32_t in_iState) {
    return Forward(in_hNxtpSrv,
                   [&](_TBX_S_NXTP_MCSERVER_DATA* bus) { return TBX_F_NXTP_SetNicState(bus, in_iState); });
}

int TBX_F_NXTP_SYN_SetLocalUDP(_TBX_S_NXTP_SYN_MODULE_DATA* in_hNxtpSrv, int32_t in_iMode,
                               int32_t in_iTimeoutSec) {
    if (in_hNxtpSrv == nullptr) {
        LogFail("TBX_F_NXTP_SYN_SetLocalUDP fail,pNxtpSynModuleData is nil");
        return 0;
    }
    // The requested mode is logged before the call is forwarded, even when the guard then refuses
    // it.
    TBX_F_LOG_SR_ShowInfoF("set local udp mode is %d,timout is %d", in_iMode, in_iTimeoutSec);
    return Forward(in_hNxtpSrv, [&](_TBX_S_NXTP_MCSERVER_DATA* bus) {
        return TBX_F_NXTP_SetLocalUDP(bus, in_iMode, in_iTimeoutSec);
    });
}
