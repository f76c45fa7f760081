/*
 * Creates, destroys and serves the public calls of a protocol bus. Creation copies the settings
 * and the handed services into a new bus record and then starts it, freeing the record again when
 * the start fails. Most setters store single atomics that the bus thread reads later, while the
 * text values are copied under mtxInfo. Orders are not handled here: they are put into the order
 * queue, and the select server is woken so the bus thread picks them up.
 */
#include "TBX_NXTP_Server.h"

#include "TBX_LOG_Server.h"
#include "TBX_NETCOM_ServerBySelect.h"
#include "TBX_NXTP_McServer.h"
#include "TBX_SYS_ByteOrder.h"
#include "TBX_TOOLS_Queue.h"

#include <cstring>
#include <new>

using tbxbo::CopyText;

_TBX_S_NXTP_MCSERVER_DATA* TBX_F_NXTP_CreateProtocolBusServer(
    uint16_t in_usLocalUdpPort, const char* in_sEntrySrvIpaddr, uint16_t in_usEntrySrvPort,
    const char* in_sKnownUstIpaddr, uint16_t in_usKnownUstPort, const char* in_sSrvFlag, int32_t in_iNatType,
    int32_t in_iNatValue, const char* in_sUserId, int32_t in_iClientType, const char* in_sClientId,
    int32_t in_iConnectSpecServer, int32_t in_iDirectLogin, int32_t in_iLocalUdpMode,
    TBX_PFN_NXTP_EVENT_CALLBACK in_pfnEventCallback, void* in_pEventUser,
    TBX_PFN_NXTP_TIMER_CALLBACK in_pfnTimerCallback, void* in_pTimerUser,
    const _TBX_S_NXTP_BUS_SERVICES* in_pServices) {
    // With nothrow, a failed allocation gives null, which is logged and returned instead of
    // raising an exception.
    auto* bus = new (std::nothrow) _TBX_S_NXTP_MCSERVER_DATA;
    if (bus == nullptr) {
        TBX_F_LOG_SR_WriteLog("TBX_F_NXTP_CreateProtocolBusServer malloc fail.", 2);
        return nullptr;
    }
    // The random port of a 0 is drawn when the port is opened, where a port in use can be
    // passed over.
    bus->usLocalUdpPort = in_usLocalUdpPort;
    CopyText(bus->sEntrySrvIpaddr, sizeof bus->sEntrySrvIpaddr, in_sEntrySrvIpaddr);
    bus->usUstSrvPort = in_usEntrySrvPort;
    CopyText(bus->sKnownUstIpaddr, sizeof bus->sKnownUstIpaddr, in_sKnownUstIpaddr);
    // The current UST address starts as the saved known one; TBX_F_NXTP_GetServerIpaddr hands it
    // out from the start but returns 1 only once iCheckedAddrKnown is set.
    CopyText(bus->sUstSrvIpaddr, sizeof bus->sUstSrvIpaddr, in_sKnownUstIpaddr);
    bus->usKnownUstPort = in_usKnownUstPort;
    CopyText(bus->sSrvFlag, sizeof bus->sSrvFlag, in_sSrvFlag);
    // The given NAT values are kept apart from the working pair below, which starts equal to them.
    bus->iGivenNatType = in_iNatType;
    bus->iGivenNatValue = in_iNatValue;
    bus->iNatType = in_iNatType;
    bus->iNatValue = in_iNatValue;
    CopyText(bus->sUserId, sizeof bus->sUserId, in_sUserId);
    bus->iClientType = in_iClientType;
    CopyText(bus->sClientId, sizeof bus->sClientId, in_sClientId);
    bus->iConnectSpecServer.store(in_iConnectSpecServer);
    bus->iDirectLogin = in_iDirectLogin;
    bus->iLocalUdpMode.store(in_iLocalUdpMode);
    bus->iTalkSendTimeoutSec.store(TBX_D_NXTP_TALK_SEND_TIMEOUT_SEC);
    bus->pfnEventCallback = in_pfnEventCallback;
    bus->pEventUser = in_pEventUser;
    bus->pfnTimerCallback = in_pfnTimerCallback;
    bus->pTimerUser = in_pTimerUser;
    // The default search is used unless the services bring a non-null one.
    const _TBX_S_NXTP_LAN_SEARCH* search = TBX_F_NXTP_LS_GetDevSearch();
    if (in_pServices != nullptr) {
        bus->tClock = in_pServices->tClock;
        // The broadcast address and port are each taken only when non-empty or non-zero; otherwise
        // the record's own values stay.
        if (in_pServices->sBroadcastIpaddr != nullptr && in_pServices->sBroadcastIpaddr[0] != 0) {
            tbxbo::CopyText(bus->sBroadcastIpaddr, sizeof bus->sBroadcastIpaddr,
                            in_pServices->sBroadcastIpaddr);
        }
        if (in_pServices->usBroadcastPort != 0) {
            bus->usBroadcastPort = in_pServices->usBroadcastPort;
        }
        if (in_pServices->pLanSearch != nullptr) {
            search = in_pServices->pLanSearch;
        }
    }
    // The search is copied by value, so the table passed in need not outlive this call.
    bus->tLanSearch = *search;
    // Any result other than 1 counts as failure, and the record is freed here, so the caller gets
    // either a started handle or null.
    if (TBX_F_NXTP_MC_StartProtocolBusServer(bus) != 1) {
        TBX_F_LOG_SR_WriteLog("TBX_F_NXTP_CreateProtocolBusServer TBX_F_NXTP_MC_StartProtocolBusServer fail.",
                              2);
        delete bus;
        return nullptr;
    }
    return bus;
}

int TBX_F_NXTP_DestroyProtocolBusServer(_TBX_S_NXTP_MCSERVER_DATA* in_hServer) {
    if (in_hServer == nullptr) {
        return 0;
    }
    // The bus is stopped before the delete, so the bus thread is no longer using the record when
    // it is freed.
    TBX_F_NXTP_MC_StopProtocolBusServer(in_hServer);
    delete in_hServer;
    return 1;
}

int TBX_F_NXTP_SetUserClientInfo(_TBX_S_NXTP_MCSERVER_DATA* in_hServer, const char* in_sUserId,
                                 int32_t in_iClientType, const char* in_sClientId) {
    if (in_hServer == nullptr) {
        return 0;
    }
    {
        // The three values are written together under mtxInfo, so a reader that holds the lock
        // sees them whole. The lock is released before the re-registration flag is raised.
        std::lock_guard<std::mutex> lock(in_hServer->mtxInfo);
        CopyText(in_hServer->sUserId, sizeof in_hServer->sUserId, in_sUserId);
        in_hServer->iClientType = in_iClientType;
        CopyText(in_hServer->sClientId, sizeof in_hServer->sClientId, in_sClientId);
    }
    in_hServer->iReRegister.store(1);
    return 1;
}

int TBX_F_NXTP_SendMsgData(_TBX_S_NXTP_MCSERVER_DATA* in_hServer, const unsigned char* in_pData,
                           int in_iDataLen, int in_iTimeout) {
    if (in_hServer == nullptr || in_pData == nullptr || in_iDataLen <= 0) {
        return 0;
    }
    // When the queue stays full past in_iTimeout, 0 is returned without waking the bus thread. The
    // wake-up comes after the enqueue, so the woken thread finds the order.
    if (TBX_F_TOOLS_QUEUE_SetData(in_hServer->hOrderQueue, in_pData, in_iDataLen, in_iTimeout) != 1) {
        return 0;
    }
    TBX_F_NETCOM_WakeUpNetEvent(in_hServer->pNetServer);
    return 1;
}

int TBX_F_NXTP_QueryServerConnState(_TBX_S_NXTP_MCSERVER_DATA* in_hServer) {
    if (in_hServer == nullptr) {
        return 0;
    }
    // The state is mapped to 1 for UST states 3 and 5, 2 for state 7, and 0 for any other state,
    // including the idle ones.
    switch (in_hServer->iUstState.load()) {
    case TBX_D_NXTP_UST_STATE_LINK_OPENING:
    case TBX_D_NXTP_UST_STATE_REG_SENT:
        return 1;
    case TBX_D_NXTP_UST_STATE_ONLINE:
        return 2;
    default:
        return 0;
    }
}

int TBX_F_NXTP_GetServerIpaddr(_TBX_S_NXTP_MCSERVER_DATA* in_hServer, char* out_sIpaddr) {
    if (in_hServer == nullptr || out_sIpaddr == nullptr) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(in_hServer->mtxInfo);
    CopyText(out_sIpaddr, 16, in_hServer->sUstSrvIpaddr);
    // The address is copied even while unchecked; only the return value tells whether the network
    // check has confirmed it.
    return in_hServer->iCheckedAddrKnown != 0 ? 1 : 0;
}

int TBX_F_NXTP_GetServerFlag(_TBX_S_NXTP_MCSERVER_DATA* in_hServer, char* out_sSrvFlag) {
    if (in_hServer == nullptr || out_sSrvFlag == nullptr) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(in_hServer->mtxInfo);
    // The copy length is the size of the bus's field, so out_sSrvFlag must have room for that many
    // bytes.
    CopyText(out_sSrvFlag, sizeof in_hServer->sSrvFlag, in_hServer->sSrvFlag);
    return 1;
}

int TBX_F_NXTP_GetAuthSrvAddr(_TBX_S_NXTP_MCSERVER_DATA* in_hServer, char* out_sIpaddr,
                              uint16_t* out_pusPort) {
    if (in_hServer == nullptr || out_sIpaddr == nullptr || out_pusPort == nullptr) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(in_hServer->mtxInfo);
    // The valid flag is tested under the same lock as the copy. On 0 the output buffers are left
    // untouched.
    if (in_hServer->iAuthAddrValid.load() == 0) {
        return 0;
    }
    CopyText(out_sIpaddr, sizeof in_hServer->sAuthSrvIpaddr, in_hServer->sAuthSrvIpaddr);
    *out_pusPort = in_hServer->usAuthSrvPort;
    return 1;
}

int TBX_F_NXTP_GetStorageSrvAddr(_TBX_S_NXTP_MCSERVER_DATA* in_hServer, unsigned char* out_pTable) {
    if (in_hServer == nullptr || out_pTable == nullptr) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(in_hServer->mtxInfo);
    if (in_hServer->iStorageValid.load() == 0) {
        return 0;
    }
    memcpy(out_pTable, in_hServer->byStorageTable, sizeof in_hServer->byStorageTable);
    return 1;
}

int TBX_F_NXTP_SetLocalUDP(_TBX_S_NXTP_MCSERVER_DATA* in_hServer, int32_t in_iMode, int32_t in_iTimeoutSec) {
    if (in_hServer == nullptr) {
        return 0;
    }
    in_hServer->iLocalUdpMode.store(in_iMode);
    // Both values are stored as given, with no range check.
    in_hServer->iTalkSendTimeoutSec.store(in_iTimeoutSec);
    return 1;
}

int TBX_F_NXTP_CheckIfLoginServerOver(_TBX_S_NXTP_MCSERVER_DATA* in_hServer) {
    if (in_hServer == nullptr) {
        return 0;
    }
    return in_hServer->iLoginOver.load();
}

int TBX_F_NXTP_SetIdleDevP2pConnTimeout(_TBX_S_NXTP_MCSERVER_DATA* in_hServer, int32_t in_iSeconds) {
    if (in_hServer == nullptr) {
        return 0;
    }
    // Values below the minimum are raised to it. For example, 3 becomes
    // TBX_D_NXTP_MIN_IDLE_DEV_TIMEOUT_SEC, while 60 stays 60.
    in_hServer->iIdleDevTimeoutSec.store(in_iSeconds < TBX_D_NXTP_MIN_IDLE_DEV_TIMEOUT_SEC
                                             ? TBX_D_NXTP_MIN_IDLE_DEV_TIMEOUT_SEC
                                             : in_iSeconds);
    return 1;
}

int TBX_F_NXTP_SetConnectSpecServer(_TBX_S_NXTP_MCSERVER_DATA* in_hServer, int32_t in_iFlag) {
    if (in_hServer == nullptr) {
        return 0;
    }
    in_hServer->iConnectSpecServer.store(in_iFlag);
    return 1;
}

int TBX_F_NXTP_SetUdpTransConn(_TBX_S_NXTP_MCSERVER_DATA* in_hServer, int32_t in_iFlag) {
    if (in_hServer == nullptr) {
        return 0;
    }
    in_hServer->iUdpTransConn.store(in_iFlag);
    return 1;
}

int TBX_F_NXTP_SetNicState(_TBX_S_NXTP_MCSERVER_DATA* in_hServer, int32_t in_iState) {
    if (in_hServer == nullptr) {
        return 0;
    }
    // exchange returns the previous state, so the time is stamped only on a real change. Reporting
    // the same state again keeps the time of its first report.
    if (in_hServer->iNicState.exchange(in_iState) != in_iState) {
        in_hServer->llNicStateTime.store(TBX_F_SYS_CLOCK_NowMs(&in_hServer->tClock));
    }
    return 1;
}
