// The module core's local ports: a select server without a thread of its own, its events
// queued by its callback and handed to the module in the timer pass, and the table of port
// records by the low 16 bits of their port ids.
#include "TBX_LOG_Server.h"
#include "TBX_PVM_DP_ModuleCore.h"
#include "TBX_TOOLS_Queue.h"

// Returns success at once when the profile has no local ports. Otherwise it fills the port table
// with TBX_D_PVM_DP_MAX_PORT_NUM null slots, starts a threadless server whose callback gets this
// object as its user pointer, and then creates the event queue. A failure returns 0 without
// undoing the earlier steps. The init path then runs UninitCore, which calls back here.
int TBX_C_PVM_DP_ModuleCore::InitLocalPorts() {
    if (m_tProfile.iLocalPorts == 0) {
        return 1;
    }
    m_vPort.assign(TBX_D_PVM_DP_MAX_PORT_NUM, nullptr);
    // The server starts before the queue exists, which is why the callback checks the queue for
    // null.
    m_pPortServer = TBX_F_NETCOM_StartNetServerByNoThread(&LocalPortEventCallback, this, 0);
    if (m_pPortServer == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_InitDevProtocolModule StartNetServerByNoThread fail.");
        return 0;
    }
    if (TBX_F_TOOLS_QUEUE_InitQueue(&m_hPortEvents, TBX_D_PVM_DP_PORT_EVENT_QUEUE_SIZE) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_InitDevProtocolModule TBX_F_TOOLS_QUEUE_InitQueue fail.");
        return 0;
    }
    return 1;
}

// Deletes the recorded ports first, while the server is still open, so each one's listen socket or
// connection can be closed. It then releases the table, the server, the queue and the reused event
// buffer. Every step checks for null, so a second call, or one after a partial init, skips what is
// already gone.
void TBX_C_PVM_DP_ModuleCore::UninitLocalPorts() {
    for (_TBX_S_PVM_DP_PORT_DATA* port : m_vPort) {
        if (port != nullptr) {
            TBX_F_PVM_DP_DeletePortData(port->dwPortId);
        }
    }
    std::vector<_TBX_S_PVM_DP_PORT_DATA*>().swap(m_vPort);
    if (m_pPortServer != nullptr) {
        TBX_F_NETCOM_CloseNetServer(m_pPortServer);
        m_pPortServer = nullptr;
    }
    if (m_hPortEvents != nullptr) {
        TBX_F_TOOLS_QUEUE_FreeQueue(&m_hPortEvents);
        m_hPortEvents = nullptr;
    }
    if (m_pPortEventBuf != nullptr) {
        TBX_F_TOOLS_QUEUE_FreeMemory(&m_pPortEventBuf);
        m_pPortEventBuf = nullptr;
    }
    m_iPortEventCap = 0;
}

// Runs inside TBX_F_NETCOM_DoNetEvent. It only copies the raw event into the queue and always
// returns 1, so a queue failure is logged and goes no further.
int TBX_C_PVM_DP_ModuleCore::LocalPortEventCallback(void* in_pUser, const unsigned char* in_pData,
                                                    int in_iLen) {
    auto* self = static_cast<TBX_C_PVM_DP_ModuleCore*>(in_pUser);
    // Without waiting: a full queue loses the event.
    if (self->m_hPortEvents == nullptr ||
        TBX_F_TOOLS_QUEUE_SetData(self->m_hPortEvents, in_pData, in_iLen, 0) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_DP_%s_NETCOM_EventCallback SetData fail.", self->Code());
    }
    return 1;
}

// Called from the timer pass. Events are parsed and handled only here, after the poll has
// returned, so the handlers never run inside the server's callback.
void TBX_C_PVM_DP_ModuleCore::DoLocalPorts() {
    if (m_pPortServer == nullptr) {
        return;
    }
    // One pass without waiting, then every event it queued.
    TBX_F_NETCOM_DoNetEvent(m_pPortServer, 0);
    int len = 0;
    // m_pPortEventBuf and m_iPortEventCap are passed by address and kept across passes;
    // UninitLocalPorts frees the buffer.
    while (m_hPortEvents != nullptr &&
           TBX_F_TOOLS_QUEUE_GetDataEx(m_hPortEvents, &m_pPortEventBuf, &len, &m_iPortEventCap, 0) == 1) {
        _TBX_S_NETCOM_DATA_HEAD head;
        const unsigned char* data = nullptr;
        // Empty events, and events whose head does not parse, are dropped.
        if (len > 0 && TBX_F_NETCOM_ReadDataHead(m_pPortEventBuf, len, &head, &data) == 1) {
            TBX_F_PVM_DP_OnLocalPortEvent(head, data);
        }
    }
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_OnLocalPortEvent(const _TBX_S_NETCOM_DATA_HEAD&,
                                                            const unsigned char*) {}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_OnDeletePortData(_TBX_S_PVM_DP_PORT_DATA*) {}

int TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_GetPortNum() const {
    int n = 0;
    for (const _TBX_S_PVM_DP_PORT_DATA* port : m_vPort) {
        n += port != nullptr ? 1 : 0;
    }
    return n;
}

_TBX_S_PVM_DP_PORT_DATA* TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_QueryPortData(uint32_t in_dwPortId) const {
    // Id 0 never names a port. An empty table means local ports are off or not initialised.
    if (in_dwPortId == 0 || m_vPort.empty()) {
        return nullptr;
    }
    // The slot is chosen by the low 16 bits, and then the full id must match. For example, a
    // lookup of 0x20005 finds nothing while 0x10005 holds slot 5.
    _TBX_S_PVM_DP_PORT_DATA* port = m_vPort[in_dwPortId & 0xFFFF];
    return port != nullptr && port->dwPortId == in_dwPortId ? port : nullptr;
}

int TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_AddPortData(_TBX_S_PVM_DP_PORT_DATA* in_pPort) {
    if (in_pPort == nullptr || m_vPort.empty()) {
        return 0;
    }
    // A record already in the slot is deleted first, even when its full id differs, so each slot
    // holds one record and the old one is closed and freed.
    const size_t entry = in_pPort->dwPortId & 0xFFFF;
    if (m_vPort[entry] != nullptr) {
        TBX_F_PVM_DP_DeletePortData(m_vPort[entry]->dwPortId);
    }
    m_vPort[entry] = in_pPort;
    return 1;
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_DeletePortData(uint32_t in_dwPortId) {
    _TBX_S_PVM_DP_PORT_DATA* port = TBX_F_PVM_DP_QueryPortData(in_dwPortId);
    if (port == nullptr) {
        return;
    }
    // The slot is cleared before the close and the hook, so lookups made during them no longer
    // find this port.
    m_vPort[in_dwPortId & 0xFFFF] = nullptr;
    if (m_pPortServer != nullptr) {
        if (port->iKind == TBX_D_PVM_DP_PORT_LISTEN) {
            TBX_F_NETCOM_CloseTcpListenByPortId(m_pPortServer, port->dwPortId);
        } else {
            TBX_F_NETCOM_CloseTcpConnect(m_pPortServer, port->dwPortId);
        }
    }
    TBX_F_PVM_DP_OnDeletePortData(port);
    // The table owns its records: each one is deleted here, after OnDeletePortData has seen it.
    delete port;
}
