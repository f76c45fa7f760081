/*
 * Runs the protocol bus: one worker thread owns a socket server, a reliable-UDP module and the
 * device protocol modules, and moves data among them through three queues. Each pass polls the
 * sockets, reads the clock once into llPassTime, drains the net-event, order and module-event
 * queues into their handlers, then runs the timers; socket and module callbacks only enqueue.
 * Logical TCP connections live in per-device slot tables whose bus connection ids carry the device
 * slot, so a lookup goes straight to the device; net ports, reliable-UDP link records and pending
 * transactions sit in tables of their own and refer to connections by id. Start runs data init,
 * sockets, server check, modules, LAN search and thread in that order, and any failure runs the
 * stop sequence, which takes down whatever exists step by step.
 */
#include "TBX_NXTP_McServer.h"

#include "TBX_NXTP_McBroadcast.h"
#include "TBX_NXTP_McDevConn.h"
#include "TBX_NXTP_McLogicConn.h"
#include "TBX_NXTP_McLogin.h"

#include "TBX_LOG_Server.h"
#include "TBX_NET_STP_McServer.h"
#include "TBX_PVM_ErrorCode.h"
#include "TBX_PVM_ModuleRegistry.h"
#include "TBX_PVM_NetMsg.h"
#include "TBX_PVM_OrderMsg.h"
#include "TBX_SYS_ByteOrder.h"
#include "TBX_SYS_Clock.h"
#include "TBX_SYS_FuncShare.h"
#include "TBX_SYS_Random.h"
#include "TBX_SYS_Socket.h"
#include "TBX_SYS_Thread.h"
#include "TBX_TOOLS_Queue.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <new>

// Progress texts (GBK).
// 请求建立直连逻辑TCP连接.
#define TBX_D_NXTP_TEXT_DIRECT_REQU                                                                          \
    "\xC7\xEB\xC7\xF3\xBD\xA8\xC1\xA2\xD6\xB1\xC1\xAC\xC2\xDF\xBC\xADTCP\xC1\xAC\xBD\xD3."
// 请求建立广播设备的连接.
#define TBX_D_NXTP_TEXT_BROADCAST_REQU                                                                       \
    "\xC7\xEB\xC7\xF3\xBD\xA8\xC1\xA2\xB9\xE3\xB2\xA5\xC9\xE8\xB1\xB8\xB5\xC4\xC1\xAC\xBD\xD3."
// 请求建立P2P设备的连接.
#define TBX_D_NXTP_TEXT_P2P_REQU                                                                             \
    "\xC7\xEB\xC7\xF3\xBD\xA8\xC1\xA2P2P\xC9\xE8\xB1\xB8\xB5\xC4\xC1\xAC\xBD\xD3."
// 启动连接设备流程失败，原因：服务器未连接.
#define TBX_D_NXTP_TEXT_CLOUD_OFFLINE                                                                        \
    "\xC6\xF4\xB6\xAF\xC1\xAC\xBD\xD3\xC9\xE8\xB1\xB8\xC1\xF7\xB3\xCC\xCA\xA7\xB0\xDC\xA3\xAC\xD4\xAD\xD2"   \
    "\xF2"                                                                                                   \
    "\xA3\xBA\xB7\xFE\xCE\xF1\xC6\xF7\xCE\xB4\xC1\xAC\xBD\xD3."
// 处理协议事件：断开TCP连接.
#define TBX_D_NXTP_TEXT_NET_DISCONNECT                                                                       \
    "\xB4\xA6\xC0\xED\xD0\xAD\xD2\xE9\xCA\xC2\xBC\xFE\xA3\xBA\xB6\xCF\xBF\xAATCP\xC1\xAC\xBD\xD3."
// 提示：
#define TBX_D_NXTP_TEXT_NOTE "\xCC\xE1\xCA\xBE\xA3\xBA"
// 直连设备失败.
#define TBX_D_NXTP_TEXT_DIRECT_FAIL "\xD6\xB1\xC1\xAC\xC9\xE8\xB1\xB8\xCA\xA7\xB0\xDC."
// 直连设备失败次数太多，重新连接设备.
#define TBX_D_NXTP_TEXT_DIRECT_FAIL_MANY                                                                     \
    "\xD6\xB1\xC1\xAC\xC9\xE8\xB1\xB8\xCA\xA7\xB0\xDC\xB4\xCE\xCA\xFD\xCC\xAB\xB6\xE0\xA3\xAC\xD6\xD8\xD0"   \
    "\xC2"                                                                                                   \
    "\xC1\xAC\xBD\xD3\xC9\xE8\xB1\xB8."
// 删除逻辑TCP连接数据1.
#define TBX_D_NXTP_TEXT_DELETE_LOGIC                                                                         \
    "\xC9\xBE\xB3\xFD\xC2\xDF\xBC\xADTCP\xC1\xAC\xBD\xD3\xCA\xFD\xBE\xDD"                                    \
    "1."
// TCP连接超时.
#define TBX_D_NXTP_TEXT_CONNECT_TIMEOUT "TCP\xC1\xAC\xBD\xD3\xB3\xAC\xCA\xB1."

namespace {

using tbxbo::CopyText;

// Short name for the bus record used by the file-local helpers; each void* user pointer handed to
// the callbacks in this file is cast back to it.
typedef _TBX_S_NXTP_MCSERVER_DATA Bus;

// ---- Process-wide seams ----

std::mutex g_hookMutex;
// Process-wide test hooks, shared by every bus; all null and zero means modules come from the
// registry and no registration is forced to fail. Read and written only under g_hookMutex.
_TBX_S_NXTP_MC_TEST_HOOKS g_tHooks = {nullptr, nullptr, 0};

// Returns a copy taken under the lock, so a caller works from one consistent set of hooks even if
// TBX_F_NXTP_MC_SetTestHooks runs meanwhile.
_TBX_S_NXTP_MC_TEST_HOOKS Hooks() {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    return g_tHooks;
}

// Writes a failure line to the log server at level 2; most failure texts of this file go through
// here.
void LogFail(const char* in_sText) {
    TBX_F_LOG_SR_WriteLog(in_sText, 2);
}

// A new record in the table's first idle slot (*out_pdwSlot), or null when memory or slots
// run out; the given texts, when not null, are logged for either failure.
template <typename T, size_t N>
T* NewInIdleSlot(T* (&io_table)[N], uint32_t* out_pdwSlot, const char* in_sMallocFail,
                 const char* in_sNoIdle) {
    // Linear scan from slot 0, so the lowest empty slot wins, and *out_pdwSlot is written only on
    // success. Example: with slots 0 and 1 taken and slot 2 empty, the record goes to slot 2 and
    // *out_pdwSlot becomes 2.
    for (uint32_t slot = 0; slot < N; ++slot) {
        if (io_table[slot] != nullptr) {
            continue;
        }
        auto* rec = new (std::nothrow) T;
        if (rec == nullptr) {
            if (in_sMallocFail != nullptr) {
                LogFail(in_sMallocFail);
            }
            return nullptr;
        }
        io_table[slot] = rec;
        *out_pdwSlot = slot;
        return rec;
    }
    if (in_sNoIdle != nullptr) {
        LogFail(in_sNoIdle);
    }
    return nullptr;
}

} // namespace

// Builds an id from three fields: bits 20 and up hold the record's own slot, bits 10-19 the device
// slot masked to 10 bits, bits 0-7 a random byte, and bits 8-9 stay zero. It redraws until the id
// is nonzero and differs from in_dwLastId, so a reused slot does not hand out the id it just had.
// Example: slot 3 and device slot 5 give base 0x301400, and a random byte 0xA7 yields 0x3014A7.
uint32_t _TBX_S_NXTP_BUS_CONN_ID_LAYOUT::NewId(uint32_t in_dwSlot, uint32_t in_dwLastId) const {
    const uint32_t base = (in_dwSlot << 20) | ((dwDevSlot << 10) & 0xFFC00u);
    uint32_t id;
    do {
        id = base | (TBX_F_SYS_Random32() & 0xFFu);
    } while (id == 0 || id == in_dwLastId);
    return id;
}

namespace {

// A new record in the lowest free slot of a slot table, under a new id; null when memory or
// slots run out, and the given texts, when not null, are logged for either failure.
template <typename Table>
typename Table::Record* NewInTable(Table& io_table, const char* in_sMallocFail, const char* in_sNoIdle) {
    // The free slot is asked of the table before anything is allocated, so a full table costs no
    // allocation; the record is placed with AddAt only once it exists.
    const int slot = io_table.FreeSlot();
    if (slot < 0) {
        if (in_sNoIdle != nullptr) {
            LogFail(in_sNoIdle);
        }
        return nullptr;
    }
    auto* rec = new (std::nothrow) typename Table::Record;
    if (rec == nullptr) {
        if (in_sMallocFail != nullptr) {
            LogFail(in_sMallocFail);
        }
        return nullptr;
    }
    io_table.AddAt(static_cast<size_t>(slot), rec);
    return rec;
}

// The pass clock handed to the modules: the time the bus read at the start of its pass.
int64_t PassTime(void* in_pUser) {
    // Installed as pfnNow of the pass clock, with the bus as in_pUser; every read within one pass
    // returns the value ReadClock stored at its start.
    return static_cast<const Bus*>(in_pUser)->llPassTime.load(std::memory_order_relaxed);
}

// Reads the bus's clock: once per pass, and once at the start.
void ReadClock(Bus* io_pServer) {
    // Stores the real clock's reading in milliseconds as the pass time; TBX_F_NXTP_MC_Now and
    // PassTime then return it unchanged until the next call.
    io_pServer->llPassTime.store(TBX_F_SYS_CLOCK_NowMs(&io_pServer->tClock), std::memory_order_relaxed);
}

void ShowInfo(const char* in_sText) {
    TBX_F_LOG_SR_ShowInfo(in_sText);
}

// The bus's message buffer with room for in_iLen bytes, or null.
unsigned char* MsgBuf(Bus* io_pServer, int in_iLen) {
    // Grows only: a request that fits the current capacity returns the same buffer untouched. On
    // realloc failure the old buffer and capacity stay valid and null is returned. DoTcpRecv and
    // the connect answer both build in this one buffer, so its content lasts only until the next
    // call.
    if (in_iLen <= io_pServer->iMsgBufCap) {
        return io_pServer->pMsgBuf;
    }
    auto* p = static_cast<unsigned char*>(realloc(io_pServer->pMsgBuf, static_cast<size_t>(in_iLen)));
    if (p == nullptr) {
        return nullptr;
    }
    io_pServer->pMsgBuf = p;
    io_pServer->iMsgBufCap = in_iLen;
    return p;
}

// ---- The module instances: the registry's list, in its order ----

int AddVendorAndInit(Bus* io_pServer, uint32_t in_dwVendorId, TBX_I_PVM_DevProtocol* in_pModule,
                     int in_iFail) {
    // iVendorNum is both the count and the next free index; entries are packed from index 0 up to
    // TBX_D_NXTP_MAX_VENDOR_NUM.
    if (io_pServer->iVendorNum >= TBX_D_NXTP_MAX_VENDOR_NUM) {
        LogFail("TBX_F_NXTP_MC_AddVendorAndInit iVendorNum >= 256.");
        return 0;
    }
    auto* entry = new (std::nothrow) _TBX_S_NXTP_VENDOR_DATA;
    if (entry == nullptr) {
        LogFail("TBX_F_NXTP_MC_AddVendorAndInit malloc fail.");
        return 0;
    }
    // A nonzero in_iFail skips the module's init and takes the failure path; InitVendorModule sets
    // it through the iFailRegistration hook. The module gets the bus as its user pointer and
    // TBX_F_NXTP_MC_PVM_EventCallback for its events.
    const int ok =
        in_iFail ? 0
                 : in_pModule->TBX_F_PVM_InitDevProtocolModule(static_cast<int>(in_dwVendorId),
                                                               &TBX_F_NXTP_MC_PVM_EventCallback, io_pServer);
    // On failure only the table entry is freed; the module stays with the caller, which deletes
    // it.
    if (ok != 1) {
        LogFail("TBX_F_NXTP_MC_AddVendorAndInit TBX_F_PVM_InitDevProtocolModule fail.");
        delete entry;
        return 0;
    }
    entry->dwVendorId = in_dwVendorId;
    entry->pModule = in_pModule;
    // Registered only after a successful init, so the stop sequence uninitialises only modules
    // whose init returned 1.
    io_pServer->pVendor[io_pServer->iVendorNum++] = entry;
    return 1;
}

// ---- Bus thread ----

void TBX_F_NXTP_MC_ThreadWork(void* in_pArg) {
    // Runs passes until iRunFlag leaves 1; each pass blocks at most TBX_D_NXTP_PASS_WAIT_MS in the
    // socket poll, so a cleared flag is seen within about one wait, sooner when the stopper wakes
    // the net server.
    auto* bus = static_cast<Bus*>(in_pArg);
    while (bus->iRunFlag.load() == 1) {
        TBX_F_NXTP_MC_DoWorkPass(bus, TBX_D_NXTP_PASS_WAIT_MS);
    }
}

// Takes one queue entry into the bus's receive buffer without waiting; its length or -1.
int TakeEntry(Bus* io_pServer, void* in_hQueue) {
    // The queue may swap pRecvBuf for a larger buffer and report the new capacity in cap, which is
    // why both go by address and cap is stored back. An empty queue makes the call fail and this
    // return -1, which ends the caller's drain loop.
    int len = 0;
    int cap = io_pServer->iRecvBufCap;
    if (TBX_F_TOOLS_QUEUE_GetDataEx(in_hQueue, &io_pServer->pRecvBuf, &len, &cap, 0) != 1) {
        return -1;
    }
    io_pServer->iRecvBufCap = cap;
    io_pServer->iRecvBufLen = len;
    return len;
}

// ---- Reliable-UDP callbacks ----

int RbUdpSendCallback(void* in_pUser, uint32_t in_dwUdpPortId, uint32_t in_dwPeerIp, uint16_t in_wPeerPort,
                      const unsigned char* in_pData, int in_iLen, int in_iPriority, uint32_t in_dwNotifyId,
                      uint32_t in_dwNotifyFlag, int in_iKind) {
    // Called by the reliable-UDP module to put a datagram on the wire: the peer's host-order IPv4
    // address becomes dotted text, for which 16 bytes hold the longest form, and goes out on the
    // given UDP port of the net server. Returns 1 on success and 0 on failure.
    auto* bus = static_cast<Bus*>(in_pUser);
    char peer[16];
    TBX_F_SYS_GetIpaddrStrByHost(in_dwPeerIp, peer);
    if (TBX_F_NETCOM_SendUdpData(bus->pNetServer, in_dwUdpPortId, peer, in_wPeerPort, in_pData, in_iLen,
                                 in_iPriority, in_dwNotifyId, in_dwNotifyFlag, in_iKind) != 1) {
        LogFail("TBX_F_NXTP_MC_RB_UDP_SendUdpDataCallback TBX_F_NETCOM_SendUdpData fail.");
        return 0;
    }
    return 1;
}

// Out-of-band datagrams of device links: media and the switch confirmation.
int RbUdpOobCallback(void* in_pUser, uint32_t in_dwConnId, uint32_t, uint16_t, uint32_t,
                     const unsigned char* in_pData, int in_iLen) {
    // Reports 1 whatever the device-link code does with the datagram.
    TBX_F_NXTP_MC_LC_DoOobData(static_cast<Bus*>(in_pUser), in_dwConnId, in_pData, in_iLen);
    return 1;
}

// Events of the reliable-UDP module. The cloud link's go to the login; an incoming
// connection is refused at once, and data of a connection that is not the bus's is read
// away.
void DoRbUdpMsgQueue(Bus* io_pServer) {
    // Each event is offered first to the cloud-link handler, then to the device-link handler; one
    // that returns 1 has taken it. buf is scratch space for reading away data nobody here owns.
    _TBX_S_RB_UDP_BODY_MSG_DATA msg;
    unsigned char buf[TBX_D_NXTP_BUF_SIZE];
    while (TBX_F_RB_UDP_GetMsgData(io_pServer->pRbUdpModule, &msg) == 1) {
        if (TBX_F_NXTP_MC_LA_DoCloudLinkEvent(io_pServer, &msg) == 1 ||
            TBX_F_NXTP_MC_LC_DoDevLinkEvent(io_pServer, &msg) == 1) {
            continue;
        }
        switch (msg.iEvent) {
        case TBX_D_RB_UDP_EVENT_CONNECT_REQU:
            TBX_F_RB_UDP_CloseLogicConnect(io_pServer->pRbUdpModule, msg.dwConnId);
            break;
        case TBX_D_RB_UDP_EVENT_RECV_DATA:
            // Reads until the module returns no more bytes, so unowned data does not stay queued
            // inside the module.
            while (TBX_F_RB_UDP_RecvData(io_pServer->pRbUdpModule, msg.dwConnId, sizeof buf, buf, nullptr,
                                         nullptr, nullptr) > 0) {
            }
            break;
        default:
            break;
        }
    }
}

// ---- Net events ----

void DoConnectResult(Bus* io_pServer, uint32_t in_dwPortId, int in_iResult);

// Datagrams are split by port: other UDP ports belong to broadcast channels. On the bus port the
// STP head's flags choose between the reliable-UDP module, which takes the peer as a host-order
// address, and the plain-data handler. A datagram with an unreadable head, or with no payload past
// the head, is dropped.
void DoUdpRecv(Bus* io_pServer, const _TBX_S_NETCOM_DATA_HEAD& in_tHead, const unsigned char* in_pData,
               int in_iLen) {
    if (in_tHead.dwPortId != io_pServer->dwUdpPortId) {
        // The UDP ports of broadcast channels.
        TBX_F_NXTP_MC_BU_DoBroadcastRecv(io_pServer, in_tHead.dwPortId, in_tHead.sPeerIpaddr,
                                         in_tHead.usPeerPort, in_pData, in_iLen);
        return;
    }
    uint16_t flags = 0;
    if (TBX_F_NET_STP_MC_ReadUdpHead(in_pData, in_iLen, &flags) != 1) {
        return;
    }
    if ((flags & TBX_D_NET_STP_UDP_FLAG_RELIABLE) != 0) {
        const uint32_t peer = TBX_F_SYS_IpaddrStrToHostIpaddr(in_tHead.sPeerIpaddr);
        TBX_F_RB_UDP_InputRecvUdpData(io_pServer->pRbUdpModule, in_tHead.dwPortId, peer, in_tHead.usPeerPort,
                                      in_pData, in_iLen);
        return;
    }
    if (in_iLen > TBX_D_NET_STP_UDP_HEAD_LEN) {
        TBX_F_NXTP_MC_DoPlainUdpData(io_pServer, in_tHead.sPeerIpaddr, in_tHead.usPeerPort, in_pData,
                                     in_iLen);
    }
}

// TCP data is routed by the port record's use. On a logical TCP port it is wrapped as a send-data
// message carrying the module's and the bus's connection ids and handed to the connection's vendor
// module; data for an unknown port, a gone connection, or one not yet in the connected state is
// dropped.
void DoTcpRecv(Bus* io_pServer, const _TBX_S_NETCOM_DATA_HEAD& in_tHead, const unsigned char* in_pData,
               int in_iLen) {
    _TBX_S_NXTP_NET_PORT_DATA* port = TBX_F_NXTP_MC_QueryNetPortData(io_pServer, in_tHead.dwPortId);
    if (port == nullptr || in_iLen <= 0) {
        return;
    }
    if (port->iUse == TBX_D_NXTP_NET_PORT_USE_RELAY_TCP) {
        TBX_F_NXTP_MC_STD_DoTransSrvRecvEvent(io_pServer, in_tHead.dwPortId, in_pData, in_iLen);
        return;
    }
    if (port->iUse != TBX_D_NXTP_NET_PORT_USE_LOGIC_TCP) {
        return;
    }
    _TBX_S_NXTP_NET_DEV_CONN_DATA* dev = nullptr;
    _TBX_S_NXTP_LOGIC_TCP_CONN_DATA* conn =
        TBX_F_NXTP_MC_LOGIC_QueryLogicTcpConnData(io_pServer, port->dwLogicConnId, &dev);
    if (conn == nullptr || conn->iState != TBX_D_NXTP_LOGIC_CONN_STATE_CONNECTED) {
        return;
    }
    // The message is the send-data head followed by the raw bytes, built in the shared message
    // buffer.
    const int total = TBX_D_PVM_NET_SEND_DATA_HEAD_SIZE + in_iLen;
    unsigned char* msg = MsgBuf(io_pServer, total);
    if (msg == nullptr) {
        LogFail("TBX_F_NXTP_MC_DoTcpRecvEvent malloc fail.");
        return;
    }
    // A direct connection has no transport backlog to report.
    const int len = TBX_F_PVM_NET_BuildSendData(msg, total, conn->dwProConnId, conn->dwBusConnId, 0,
                                                TBX_D_PVM_NET_DATA_KIND_COMMAND, in_pData, in_iLen);
    if (len > 0) {
        TBX_F_NXTP_MC_SendNetDataToProtocol(io_pServer, conn->dwVendorId, msg, len);
    }
}

// Deleting the port record also closes its socket and, for a logical TCP port, deletes the logical
// connection it carried.
void DoCloseEvent(Bus* io_pServer, uint32_t in_dwPortId) {
    if (TBX_F_NXTP_MC_QueryNetPortData(io_pServer, in_dwPortId) == nullptr) {
        // A socket the bus keeps no record of: closed all the same.
        TBX_F_NETCOM_CloseTcpConnect(io_pServer->pNetServer, in_dwPortId);
        return;
    }
    // A closed relay TCP connection also drops its device connection.
    TBX_F_NXTP_MC_DeleteNetPortData(io_pServer, in_dwPortId);
}

// Counts one more failed direct connect to host and port (or clears the count); the count.
int32_t DirectFailCount(_TBX_S_NXTP_NET_DEV_CONN_DATA* io_pDev, const char* in_sHost, uint16_t in_usPort,
                        bool in_bClear) {
    // Counts live in the device record's vDirectFail, one entry per host and port; a clear removes
    // the entry, while iDirectConnectFailNum mirrors the latest count and is not reset by a clear.
    // Example: three failures to host A on port 80 give counts 1, 2 and 3; a success then erases
    // the entry, so the next failure starts again at 1.
    auto& list = io_pDev->vDirectFail;
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].usPort == in_usPort && strncmp(list[i].sHost, in_sHost, sizeof list[i].sHost) == 0) {
            if (in_bClear) {
                list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
                return 0;
            }
            io_pDev->iDirectConnectFailNum = ++list[i].iNum;
            return list[i].iNum;
        }
    }
    if (in_bClear) {
        return 0;
    }
    // The list holds at most TBX_D_NXTP_MAX_NET_PORT_NUM entries; a new host and port beyond that
    // evicts the front entry, the oldest added.
    if (list.size() >= TBX_D_NXTP_MAX_NET_PORT_NUM) {
        list.erase(list.begin()); // the oldest count goes
    }
    _TBX_S_NXTP_NET_DEV_CONN_DATA::DirectFail entry{};
    tbxbo::CopyText(entry.sHost, sizeof entry.sHost, in_sHost);
    entry.usPort = in_usPort;
    entry.iNum = 1;
    list.push_back(entry);
    io_pDev->iDirectConnectFailNum = 1;
    return 1;
}

// Handles the outcome of a TCP connect, reported by the net server or made up by the time-out
// timer. Only a port still connecting is handled, so a late or repeated result is ignored. Relay
// ports go to the relay code; ports of any other use, or whose logical connection is gone, are
// simply deleted.
void DoConnectResult(Bus* io_pServer, uint32_t in_dwPortId, int in_iResult) {
    _TBX_S_NXTP_NET_PORT_DATA* port = TBX_F_NXTP_MC_QueryNetPortData(io_pServer, in_dwPortId);
    if (port == nullptr || port->iConnectState != TBX_D_NXTP_NET_PORT_STATE_CONNECTING) {
        return;
    }
    if (port->iUse == TBX_D_NXTP_NET_PORT_USE_RELAY_TCP) {
        TBX_F_NXTP_MC_DTT_DoRelayConnectResult(io_pServer, in_dwPortId, in_iResult);
        return;
    }
    if (port->iUse != TBX_D_NXTP_NET_PORT_USE_LOGIC_TCP) {
        TBX_F_NXTP_MC_DeleteNetPortData(io_pServer, in_dwPortId);
        return;
    }
    _TBX_S_NXTP_NET_DEV_CONN_DATA* dev = nullptr;
    _TBX_S_NXTP_LOGIC_TCP_CONN_DATA* conn =
        TBX_F_NXTP_MC_LOGIC_QueryLogicTcpConnData(io_pServer, port->dwLogicConnId, &dev);
    if (conn == nullptr) {
        TBX_F_NXTP_MC_DeleteNetPortData(io_pServer, in_dwPortId);
        return;
    }
    // Success moves port and connection to connected with one shared time stamp, answers the
    // module with the direct path, and clears the failure count for that host and port.
    if (in_iResult == TBX_D_NETCOM_CONNECT_OK) {
        port->iConnectState = TBX_D_NXTP_NET_PORT_STATE_CONNECTED;
        port->llStateTime = TBX_F_NXTP_MC_Now(io_pServer);
        conn->iState = TBX_D_NXTP_LOGIC_CONN_STATE_CONNECTED;
        conn->llStateTime = port->llStateTime;
        TBX_F_NXTP_MC_SendNetRespDataToProtocol_NET_TCP_CONNECT(io_pServer, dev, conn, 0,
                                                                TBX_D_PVM_NET_CONN_PATH_DIRECT);
        if (dev != nullptr) {
            DirectFailCount(dev, conn->sHost, conn->usPort, true);
        }
        return;
    }
    // Host and port are copied first because the delete below frees conn.
    const std::string host(conn->sHost);
    const uint16_t hostPort = conn->usPort;
    // The failed answer goes out before the delete, so the delete finds the connection answered
    // and sends nothing more.
    TBX_F_NXTP_MC_SendNetRespDataToProtocol_NET_TCP_CONNECT(
        io_pServer, dev, conn, TBX_D_PVM_ERRORCODE_OPEN_CONN_FAIL, TBX_D_PVM_NET_CONN_PATH_FAILED);
    ShowInfo(TBX_D_NXTP_TEXT_DIRECT_FAIL);
    TBX_F_NXTP_MC_LOGIC_DeleteLogicTcpConnData(io_pServer, conn->dwBusConnId);
    if (dev == nullptr) {
        return;
    }
    // Example: if TBX_D_NXTP_MAX_DIRECT_CONNECT_FAIL were 3, the fourth failure to one host and
    // port returns 4, clears that count, and deletes every other direct connection of the shared
    // device record to the same host and port with the open-failure code.
    if (DirectFailCount(dev, host.c_str(), hostPort, false) > TBX_D_NXTP_MAX_DIRECT_CONNECT_FAIL) {
        // Too many at this address: its other connections go, those to other devices stay.
        ShowInfo(TBX_D_NXTP_TEXT_DIRECT_FAIL_MANY);
        DirectFailCount(dev, host.c_str(), hostPort, true);
        for (_TBX_S_NXTP_LOGIC_TCP_CONN_DATA* other : dev->pLogicConn) {
            if (other != nullptr && other->iRoute == TBX_D_NXTP_LOGIC_ROUTE_DIRECT_TCP &&
                other->usPort == hostPort && host == other->sHost) {
                other->iFailCode = TBX_D_PVM_ERRORCODE_OPEN_CONN_FAIL;
                TBX_F_NXTP_MC_LOGIC_DeleteLogicTcpConnData(io_pServer, other->dwBusConnId);
            }
        }
    }
}

// A port still connecting after the limit gets a failed connect result of its own.
void DoNetPortConnectTimer(Bus* io_pServer) {
    // Runs once per second from DoTimer. Example: a port that began connecting at 10000 ms times
    // out at the first check where now minus 10000 exceeds TBX_D_NXTP_CONNECT_TIMEOUT_MS; a
    // difference equal to the limit does not count.
    const int64_t now = TBX_F_NXTP_MC_Now(io_pServer);
    for (int i = 0; i < TBX_D_NXTP_MAX_NET_PORT_NUM; ++i) {
        _TBX_S_NXTP_NET_PORT_DATA* port = io_pServer->pNetPort[i];
        if (port == nullptr || port->iConnectState != TBX_D_NXTP_NET_PORT_STATE_CONNECTING ||
            now - port->llStateTime <= TBX_D_NXTP_CONNECT_TIMEOUT_MS) {
            continue;
        }
        const uint32_t portId = port->dwPortId;
        // The socket is given up here; the select server reports nothing more of it.
        TBX_F_NETCOM_CloseTcpConnect(io_pServer->pNetServer, portId);
        ShowInfo(TBX_D_NXTP_TEXT_CONNECT_TIMEOUT);
        DoConnectResult(io_pServer, portId, TBX_D_NXTP_CONNECT_RESULT_TIMEOUT);
    }
}

// ---- Setups of a NET_TCP_CONNECT ----

_TBX_S_NXTP_LOGIC_TCP_CONN_DATA* SetupDirectDevConnect(Bus* io_pServer, uint32_t in_dwVendorId,
                                                       const _TBX_S_PVM_NET_TCP_CONNECT& in_tRequ,
                                                       const unsigned char* in_pMsg, int in_iMsgLen) {
    // Rejects an empty host or port 0. The host is resolved to IP text that must fit the 16-byte
    // fields it is copied into; then a connection is made on the shared direct device record,
    // filled from the request, given the direct route and a start time, keeps a copy of the whole
    // request for the later answer, and opens its TCP port.
    if (in_tRequ.sHost[0] == 0 || in_tRequ.usPort == 0) {
        LogFail("TBX_F_NXTP_MC_SDDC_SetupDirectDevConnect i_sMonDevIpaddr or i_usMonDevPort error.");
        return nullptr;
    }
    char ipaddr[64] = {};
    if (TBX_F_SYS_SOCKET_GetNetIpAddr(in_tRequ.sHost, ipaddr) != 0 || strlen(ipaddr) >= 16) {
        LogFail("TBX_F_NXTP_MC_SDDC_SetupDirectDevConnect TBX_F_SYS_SOCKET_GetNetIpAddr fail.");
        return nullptr;
    }
    _TBX_S_NXTP_LOGIC_TCP_CONN_DATA* conn = TBX_F_NXTP_MC_LOGIC_CreateDirectLogicConn(io_pServer);
    if (conn == nullptr) {
        return nullptr;
    }
    CopyText(conn->sHost, sizeof conn->sHost, ipaddr);
    conn->usPort = in_tRequ.usPort;
    TBX_F_NXTP_MC_LOGIC_TakeConnectRequ(conn, in_dwVendorId, in_tRequ);
    conn->iRoute = TBX_D_NXTP_LOGIC_ROUTE_DIRECT_TCP;
    conn->iState = TBX_D_NXTP_LOGIC_CONN_STATE_WAIT_LOGIC_CONN_RESULT;
    conn->llStateTime = TBX_F_NXTP_MC_Now(io_pServer);
    try {
        conn->vRequ.assign(in_pMsg, in_pMsg + in_iMsgLen);
    } catch (...) {
        LogFail("TBX_F_NXTP_MC_SDDC_SetupDirectDevConnect TBX_F_MEM_MG_SetDataToBuf fail.");
        conn->iConnectAnswered = 1; // the refusal answers it
        TBX_F_NXTP_MC_LOGIC_DeleteLogicTcpConnData(io_pServer, conn->dwBusConnId);
        return nullptr;
    }
    // A port that cannot be opened undoes the connection the same way; on success conn waits in
    // WAIT_LOGIC_CONN_RESULT until DoConnectResult settles it.
    if (TBX_F_NXTP_MC_OpenLogicTcpPort(io_pServer, conn, ipaddr, in_tRequ.usPort) != 1) {
        conn->iConnectAnswered = 1;
        TBX_F_NXTP_MC_LOGIC_DeleteLogicTcpConnData(io_pServer, conn->dwBusConnId);
        return nullptr;
    }
    return conn;
}

} // namespace

// =========================================================================================
// Seams

_TBX_S_NXTP_LOGIC_TCP_CONN_DATA*
TBX_F_NXTP_MC_SDDC_SetupDirectDevConnect(_TBX_S_NXTP_MCSERVER_DATA* io_pServer, uint32_t in_dwVendorId,
                                         const _TBX_S_PVM_NET_TCP_CONNECT& in_tRequ,
                                         const unsigned char* in_pMsg, int in_iMsgLen) {
    // Entry point for other files: checks the pointers, then runs the same setup the
    // NET_TCP_CONNECT handler uses.
    if (io_pServer == nullptr || in_pMsg == nullptr) {
        return nullptr;
    }
    return SetupDirectDevConnect(io_pServer, in_dwVendorId, in_tRequ, in_pMsg, in_iMsgLen);
}

// Asks the net server for a TCP connect and records the socket as a logical TCP port; if the port
// record cannot be made, the socket just opened is closed again, so a failure leaves neither
// behind. On success port and connection point at each other, the port by dwLogicConnId and the
// connection by dwNetPortId, and the port starts connecting at the pass time, which the connect
// timer measures from.
int TBX_F_NXTP_MC_OpenLogicTcpPort(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                                   _TBX_S_NXTP_LOGIC_TCP_CONN_DATA* io_pConn, const char* in_sIpaddr,
                                   uint16_t in_usPort) {
    if (io_pServer == nullptr || io_pConn == nullptr || in_sIpaddr == nullptr) {
        return 0;
    }
    uint32_t portId = 0;
    _TBX_S_NXTP_NET_PORT_DATA* port = nullptr;
    if (TBX_F_NETCOM_AddTcpConnect(io_pServer->pNetServer, in_sIpaddr, in_usPort, &portId) != 1) {
        LogFail("TBX_F_NXTP_MC_SDDC_SetupDirectDevConnect TBX_F_NETCOM_AddTcpConnect fail.");
    } else if ((port = TBX_F_NXTP_MC_CreateNetPortData(io_pServer, portId, 0,
                                                       TBX_D_NXTP_NET_PORT_USE_LOGIC_TCP)) == nullptr) {
        TBX_F_NETCOM_CloseTcpConnect(io_pServer->pNetServer, portId);
    }
    if (port == nullptr) {
        return 0;
    }
    port->iConnectState = TBX_D_NXTP_NET_PORT_STATE_CONNECTING;
    port->llStateTime = TBX_F_NXTP_MC_Now(io_pServer);
    CopyText(port->sPeerIpaddr, sizeof port->sPeerIpaddr, in_sIpaddr);
    port->usPeerPort = in_usPort;
    port->dwLogicConnId = io_pConn->dwBusConnId;
    io_pConn->dwNetPortId = portId;
    return 1;
}

// Writes the cloud server fields under mtxInfo, the same lock StartNetCheckFlow reads them under,
// so the two do not mix a half-written address. iCheckedAddrKnown becomes 1 whenever info is
// given.
void TBX_F_NXTP_MC_SetServerInfo(_TBX_S_NXTP_MCSERVER_DATA* io_pServer, const char* in_sUstSrvIpaddr,
                                 uint16_t in_usUstSrvPort, const char* in_sSrvFlag) {
    if (io_pServer == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(io_pServer->mtxInfo);
    CopyText(io_pServer->sUstSrvIpaddr, sizeof io_pServer->sUstSrvIpaddr, in_sUstSrvIpaddr);
    io_pServer->usUstSrvPort = in_usUstSrvPort;
    CopyText(io_pServer->sSrvFlag, sizeof io_pServer->sSrvFlag, in_sSrvFlag);
    io_pServer->iCheckedAddrKnown = 1;
}

// The pass time, or 0 for a null bus; the time stamps set in this file come from here, so within
// one pass they are all equal.
int64_t TBX_F_NXTP_MC_Now(const _TBX_S_NXTP_MCSERVER_DATA* in_pServer) {
    return in_pServer != nullptr ? in_pServer->llPassTime.load(std::memory_order_relaxed) : 0;
}

// A clock whose reads return the pass time rather than the real time; a null bus gets a
// default-constructed clock. InitData stores it in tPassClock, which the net server and the
// reliable-UDP module are given.
_TBX_S_SYS_CLOCK TBX_F_NXTP_MC_GetPassClock(_TBX_S_NXTP_MCSERVER_DATA* in_pServer) {
    _TBX_S_SYS_CLOCK clock;
    if (in_pServer != nullptr) {
        clock.pfnNow = &PassTime;
        clock.pUser = in_pServer;
    }
    return clock;
}

// A null argument resets to no hooks. Hooks are read when modules are created, so a change affects
// only later InitVendorModule calls.
void TBX_F_NXTP_MC_SetTestHooks(const _TBX_S_NXTP_MC_TEST_HOOKS* in_pHooks) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_tHooks = in_pHooks != nullptr ? *in_pHooks : _TBX_S_NXTP_MC_TEST_HOOKS{nullptr, nullptr, 0};
}

// Copies the counters out; the drop and pass counters are atomics loaded here, the others plain
// fields read as they stand.
int TBX_F_NXTP_MC_GetStat(_TBX_S_NXTP_MCSERVER_DATA* in_pServer, _TBX_S_NXTP_MC_STAT* out_pStat) {
    if (in_pServer == nullptr || out_pStat == nullptr) {
        return 0;
    }
    out_pStat->iVendorNum = in_pServer->iVendorNum;
    out_pStat->usLocalUdpPort = in_pServer->usLocalUdpPort;
    out_pStat->ullNetEventDrops = in_pServer->ullNetEventDrops.load();
    out_pStat->ullModuleEventDrops = in_pServer->ullModuleEventDrops.load();
    out_pStat->ullPasses = in_pServer->ullPasses.load();
    return 1;
}

// =========================================================================================
// Start and stop

int TBX_F_NXTP_MC_InitData(_TBX_S_NXTP_MCSERVER_DATA* io_pServer) {
    // Creates the three queues of TBX_D_NXTP_QUEUE_SIZE and three buffers of TBX_D_NXTP_BUF_SIZE;
    // on failure it returns 0 and leaves what was made for the stop sequence to free. The clock is
    // read here so Now is valid before the thread runs, and llLastTimerSecond starts at the
    // current second so the per-second timer first fires when that second changes.
    if (io_pServer == nullptr) {
        return 0;
    }
    if (TBX_F_TOOLS_QUEUE_InitQueue(&io_pServer->hNetEventQueue, TBX_D_NXTP_QUEUE_SIZE) != 1 ||
        TBX_F_TOOLS_QUEUE_InitQueue(&io_pServer->hOrderQueue, TBX_D_NXTP_QUEUE_SIZE) != 1 ||
        TBX_F_TOOLS_QUEUE_InitQueue(&io_pServer->hModuleEventQueue, TBX_D_NXTP_QUEUE_SIZE) != 1) {
        return 0;
    }
    io_pServer->pRecvBuf = static_cast<unsigned char*>(malloc(TBX_D_NXTP_BUF_SIZE));
    io_pServer->sTextBuf = static_cast<char*>(calloc(TBX_D_NXTP_BUF_SIZE, 1));
    io_pServer->pMsgBuf = static_cast<unsigned char*>(malloc(TBX_D_NXTP_BUF_SIZE));
    if (io_pServer->pRecvBuf == nullptr || io_pServer->sTextBuf == nullptr ||
        io_pServer->pMsgBuf == nullptr) {
        return 0;
    }
    io_pServer->iRecvBufCap = TBX_D_NXTP_BUF_SIZE;
    io_pServer->iRecvBufLen = 0;
    io_pServer->iMsgBufCap = TBX_D_NXTP_BUF_SIZE;
    io_pServer->iHoleTestSec = TBX_D_NXTP_HOLE_TEST_SEC;
    io_pServer->iIdleDevTimeoutSec.store(TBX_D_NXTP_IDLE_DEV_TIMEOUT_SEC);
    io_pServer->tPassClock = TBX_F_NXTP_MC_GetPassClock(io_pServer);
    ReadClock(io_pServer);
    io_pServer->iNicState.store(1);
    io_pServer->llNicStateTime.store(TBX_F_NXTP_MC_Now(io_pServer));
    io_pServer->llLastTimerSecond = TBX_F_NXTP_MC_Now(io_pServer) / 1000;
    return 1;
}

// Starts the net server without a thread of its own, since the bus thread polls it, listens on the
// bus UDP port, records that port with protocol 1 and the bus-UDP use, and creates the
// reliable-UDP module, which sends through RbUdpSendCallback and reads the pass clock.
// usLocalUdpPort 0 asks for a random free port, and the chosen one is stored back.
int TBX_F_NXTP_MC_StartNetServer(_TBX_S_NXTP_MCSERVER_DATA* io_pServer) {
    if (io_pServer == nullptr) {
        return 0;
    }
    io_pServer->pNetServer =
        TBX_F_NETCOM_StartNetServerByNoThread(&TBX_F_NXTP_MC_NETCOM_EventCallback, io_pServer,
                                              io_pServer->iLocalUdpMode.load(), &io_pServer->tPassClock);
    if (io_pServer->pNetServer == nullptr) {
        return 0;
    }
    uint16_t port = io_pServer->usLocalUdpPort;
    uint32_t portId = 0;
    int ok = 0;
    if (port != 0) {
        ok = TBX_F_NETCOM_StartUdpListen(io_pServer->pNetServer, &port, &portId);
    } else {
        // A random port in the range; one another socket holds is passed over, because a
        // bind with address reuse would share it.
        for (int attempt = 0; attempt < 20 && !ok; ++attempt) {
            // Up to 20 tries, each drawing TBX_D_NXTP_LOCAL_UDP_PORT_BASE plus a value below
            // TBX_D_NXTP_LOCAL_UDP_PORT_SPAN; only a port that passes the free-check is listened
            // on, and if no try succeeds the start fails.
            port = static_cast<uint16_t>(TBX_D_NXTP_LOCAL_UDP_PORT_BASE +
                                         TBX_F_SYS_RandomBelow(TBX_D_NXTP_LOCAL_UDP_PORT_SPAN));
            if (TBX_F_NET_STP_MC_IfUdpPortFree(port) == 1) {
                ok = TBX_F_NETCOM_StartUdpListen(io_pServer->pNetServer, &port, &portId);
            }
        }
    }
    if (ok != 1) {
        LogFail("TBX_F_NXTP_MC_StartNetServer TBX_F_NETCOM_StartUdpListen fail.");
        return 0;
    }
    io_pServer->usLocalUdpPort = port;
    io_pServer->dwUdpPortId = portId;
    _TBX_S_NXTP_NET_PORT_DATA* rec =
        TBX_F_NXTP_MC_CreateNetPortData(io_pServer, portId, 1, TBX_D_NXTP_NET_PORT_USE_BUS_UDP);
    if (rec == nullptr) {
        return 0;
    }
    rec->usLocalPort = port;
    rec->iConnectState = TBX_D_NXTP_NET_PORT_STATE_CONNECTED;
    io_pServer->pRbUdpModule = TBX_F_RB_UDP_CreateRbUdpModule(
        &RbUdpSendCallback, io_pServer, &RbUdpOobCallback, io_pServer, &io_pServer->tPassClock);
    if (io_pServer->pRbUdpModule == nullptr) {
        LogFail("TBX_F_NXTP_MC_StartNetServer TBX_F_RB_UDP_CreateRbUdpModule fail.");
        return 0;
    }
    return 1;
}

// Refreshes the local address list, at most 4 entries of 16 bytes each, stops any server check
// still running, and starts a new one against the entry server and cloud port copied under
// mtxInfo. On success the stored check result is zeroed and llCheckTime set to the pass time.
int TBX_F_NXTP_MC_NC_StartNetCheckFlow(_TBX_S_NXTP_MCSERVER_DATA* io_pServer) {
    if (io_pServer == nullptr) {
        return 0;
    }
    _TBX_S_SYS_IPADDR_TABLE table{};
    const int rc = TBX_F_SYS_SOCKET_QueryLocalIpaddrTable(&table);
    if (rc != 0) {
        TBX_F_LOG_SR_WriteLogF(
            2, "TBX_F_NXTP_MC_NC_StartNetCheckFlow TBX_F_SYS_SOCKET_QueryLocalIpaddrTable fail, iRet=%d.",
            rc);
        return 0;
    }
    io_pServer->iLocalIpaddrNum = 0;
    for (int i = 0; i < table.iIpaddrNum && io_pServer->iLocalIpaddrNum < 4; ++i) {
        CopyText(io_pServer->sLocalIpaddr[io_pServer->iLocalIpaddrNum++], 16, table.stIpaddr[i].sIpaddr);
    }
    if (io_pServer->pCheckServer != nullptr) {
        TBX_F_NET_STP_MC_StopCheckServer(io_pServer->pCheckServer);
        io_pServer->pCheckServer = nullptr;
        io_pServer->iCheckRunning = 0;
    }
    char entry[128];
    uint16_t ustPort;
    {
        std::lock_guard<std::mutex> lock(io_pServer->mtxInfo);
        CopyText(entry, sizeof entry, io_pServer->sEntrySrvIpaddr);
        ustPort = io_pServer->usUstSrvPort;
    }
    // The server test runs on its own thread: it reads the bus's clock, not the pass time.
    io_pServer->pCheckServer = TBX_F_NET_STP_MC_StartCheckServer(entry, ustPort, 1, 0, &io_pServer->tClock);
    if (io_pServer->pCheckServer == nullptr) {
        LogFail("TBX_F_NXTP_MC_NC_StartNetCheckFlow TBX_F_NET_STP_MC_StartCheckServer fail.");
        return 0;
    }
    io_pServer->iCheckRunning = 1;
    io_pServer->llCheckTime = TBX_F_NXTP_MC_Now(io_pServer);
    memset(&io_pServer->tCheckResult, 0, sizeof io_pServer->tCheckResult);
    return 1;
}

// Public form for adding one module by hand; it never forces the failure path.
int TBX_F_NXTP_MC_AddVendorAndInit(_TBX_S_NXTP_MCSERVER_DATA* io_pServer, uint32_t in_dwVendorId,
                                   TBX_I_PVM_DevProtocol* in_pModule) {
    if (io_pServer == nullptr || in_pModule == nullptr) {
        return 0;
    }
    return AddVendorAndInit(io_pServer, in_dwVendorId, in_pModule, 0);
}

// Walks the registry's module list in order. For each entry the test hook, when set, may supply
// the instance, given the 1-based index and the vendor id; otherwise the registry's create
// function builds it. The first failure stops the walk and returns 0.
int TBX_F_NXTP_MC_InitVendorModule(_TBX_S_NXTP_MCSERVER_DATA* io_pServer) {
    if (io_pServer == nullptr) {
        return 0;
    }
    const _TBX_S_NXTP_MC_TEST_HOOKS hooks = Hooks();
    // The modules read time through this clock.
    const _TBX_S_SYS_CLOCK moduleClock{};
    const _TBX_S_PVM_MODULE_DESC* const* modules = TBX_F_PVM_GetModuleList();
    for (int i = 0; i < TBX_F_PVM_GetModuleNum(); ++i) {
        const uint32_t vendorId = modules[i]->dwVendorId;
        TBX_I_PVM_DevProtocol* module = nullptr;
        if (hooks.pfnMakeModule != nullptr) {
            module = hooks.pfnMakeModule(hooks.pUser, i + 1, vendorId);
        }
        if (module == nullptr) {
            module = modules[i]->pfnCreate(moduleClock);
        }
        if (module == nullptr ||
            AddVendorAndInit(io_pServer, vendorId, module, hooks.iFailRegistration == i + 1) != 1) {
            TBX_F_LOG_SR_WriteLogF(2,
                                   "TBX_F_NXTP_MC_InitVendorModule TBX_F_NXTP_MC_AddVendorAndInit %s fail.",
                                   TBX_F_NXTP_MC_GetProtocolName(vendorId));
            // The instance just built goes at once; those registered before it stay in the
            // table for the stop sequence.
            delete module;
            return 0;
        }
    }
    return 1;
}

// A second call while a search handle exists does nothing and returns 1. The start function comes
// from tLanSearch; without one, or when it returns null, the start fails.
int TBX_F_NXTP_MC_INSS_StartInnerDevSearchServer(_TBX_S_NXTP_MCSERVER_DATA* io_pServer) {
    if (io_pServer == nullptr) {
        return 0;
    }
    if (io_pServer->hSearch != nullptr) {
        return 1;
    }
    // The search runs on a thread of its own: it reads the bus's clock, not the pass time.
    io_pServer->hSearch =
        io_pServer->tLanSearch.pfnStart == nullptr
            ? nullptr
            : io_pServer->tLanSearch.pfnStart(io_pServer->tLanSearch.pUser, TBX_D_NXTP_SEARCH_PERIOD_SEC, "",
                                              1, &io_pServer->tClock);
    if (io_pServer->hSearch == nullptr) {
        LogFail(
            "TBX_F_NXTP_MC_INSS_StartInnerDevSearchServer TBX_F_MPI_MON_SEARCH_StartDevSearchServer fail.");
        return 0;
    }
    io_pServer->iSearchRunning = 1;
    io_pServer->llSearchStartTime = TBX_F_NXTP_MC_Now(io_pServer);
    return 1;
}

// Returns 0 when no search runs or no query function is set; otherwise 1 only when the query
// returns exactly 1, any other value mapping to 0.
int TBX_F_NXTP_MC_INSS_QueryDevData(_TBX_S_NXTP_MCSERVER_DATA* in_pServer, const char* in_sDevId,
                                    _TBX_S_MPI_MON_SEARCH_DEV_DATA* out_pRow) {
    if (in_pServer == nullptr || in_pServer->hSearch == nullptr ||
        in_pServer->tLanSearch.pfnQueryDev == nullptr) {
        return 0;
    }
    return in_pServer->tLanSearch.pfnQueryDev(in_pServer->tLanSearch.pUser, in_pServer->hSearch, in_sDevId,
                                              out_pRow) == 1
               ? 1
               : 0;
}

// iRunFlag is set before the thread exists, so the thread's first loop test already sees 1; if
// creation fails the flag goes back to 0.
int TBX_F_NXTP_MC_StartThread(_TBX_S_NXTP_MCSERVER_DATA* io_pServer) {
    if (io_pServer == nullptr) {
        return 0;
    }
    io_pServer->iRunFlag.store(1);
    io_pServer->hThread = TBX_F_THREAD_CreateThread(&TBX_F_NXTP_MC_ThreadWork, io_pServer);
    if (io_pServer->hThread == nullptr) {
        io_pServer->iRunFlag.store(0);
        return 0;
    }
    return 1;
}

// Steps run in order and the first failure stops the chain; the server check is skipped when
// iDirectLogin is nonzero. On failure the full stop sequence runs, and it copes with a
// half-started bus because each of its steps tests what exists.
int TBX_F_NXTP_MC_StartProtocolBusServer(_TBX_S_NXTP_MCSERVER_DATA* io_pServer) {
    if (io_pServer == nullptr) {
        return 0;
    }
    const char* failed = nullptr;
    if (TBX_F_NXTP_MC_InitData(io_pServer) != 1) {
        failed = "TBX_F_NXTP_MC_InitData";
    } else if (TBX_F_NXTP_MC_StartNetServer(io_pServer) != 1) {
        failed = "TBX_F_NXTP_MC_StartNetServer";
    } else if (io_pServer->iDirectLogin == 0 && TBX_F_NXTP_MC_NC_StartNetCheckFlow(io_pServer) != 1) {
        failed = "TBX_F_NXTP_MC_NC_StartNetCheckFlow";
    } else if (TBX_F_NXTP_MC_InitVendorModule(io_pServer) != 1) {
        failed = "TBX_F_NXTP_MC_InitVendorModule";
    } else if (TBX_F_NXTP_MC_INSS_StartInnerDevSearchServer(io_pServer) != 1) {
        failed = "TBX_F_NXTP_MC_INSS_StartInnerDevSearchServer";
    } else if (TBX_F_NXTP_MC_StartThread(io_pServer) != 1) {
        failed = "TBX_F_NXTP_MC_StartThread";
    }
    if (failed == nullptr) {
        return 1;
    }
    TBX_F_LOG_SR_WriteLogF(2, "TBX_F_NXTP_MC_StartProtocolBusServer %s fail.", failed);
    TBX_F_NXTP_MC_StopProtocolBusServer(io_pServer);
    return 0;
}

// Tears down whatever start created; each step checks or nulls its handle, so it also serves a
// start that failed partway.
void TBX_F_NXTP_MC_StopProtocolBusServer(_TBX_S_NXTP_MCSERVER_DATA* io_pServer) {
    if (io_pServer == nullptr) {
        return;
    }
    // 1. The thread says goodbye to the cloud in its next timer step; it is woken for it
    // and given at most the usual 200 ms.
    io_pServer->iQuitState.store(TBX_D_NXTP_QUIT_REQUESTED);
    if (io_pServer->hThread != nullptr) {
        TBX_F_NETCOM_WakeUpNetEvent(io_pServer->pNetServer);
        const int64_t end = TBX_F_THREAD_MonotonicMs() + TBX_D_NXTP_QUIT_WAIT_MS;
        // The wait ends early once the thread reports the goodbye done or has already exited.
        while (io_pServer->iQuitState.load() != TBX_D_NXTP_QUIT_DONE && TBX_F_THREAD_MonotonicMs() < end &&
               TBX_F_THREAD_IsThreadFinished(io_pServer->hThread) != 1) {
            TBX_F_SYS_Sleep(1);
        }
    }
    // 2. The thread.
    io_pServer->iRunFlag.store(0);
    if (io_pServer->hThread != nullptr) {
        TBX_F_NETCOM_WakeUpNetEvent(io_pServer->pNetServer);
        // The woken thread ends within a pass; looking in every millisecond spares the
        // 10 ms steps of the wait below.
        const int64_t end = TBX_F_THREAD_MonotonicMs() + TBX_D_NXTP_PASS_WAIT_MS;
        while (TBX_F_THREAD_IsThreadFinished(io_pServer->hThread) != 1 && TBX_F_THREAD_MonotonicMs() < end) {
            TBX_F_SYS_Sleep(1);
        }
        // After the short poll, WaitExitThread waits up to TBX_D_NXTP_THREAD_EXIT_WAIT_MS; hThread
        // is dropped either way.
        TBX_F_THREAD_WaitExitThread(io_pServer->hThread, TBX_D_NXTP_THREAD_EXIT_WAIT_MS);
        io_pServer->hThread = nullptr;
    }
    // 3. Every socket, the reliable-UDP module and the records on them; nothing is told to
    // the modules here, they are uninitialised below.
    if (io_pServer->pNetServer != nullptr) {
        TBX_F_NETCOM_CloseNetServer(io_pServer->pNetServer);
        io_pServer->pNetServer = nullptr;
    }
    if (io_pServer->pRbUdpModule != nullptr) {
        TBX_F_RB_UDP_DestroyRbUdpModule(io_pServer->pRbUdpModule);
        io_pServer->pRbUdpModule = nullptr;
    }
    for (auto*& port : io_pServer->pNetPort) {
        delete port;
        port = nullptr;
    }
    for (auto*& link : io_pServer->pRbUdpConn) {
        delete link;
        link = nullptr;
    }
    // A device record owns its logical connections, so those are freed first, directly, without
    // the delete paths that would send messages to modules.
    for (auto*& dev : io_pServer->pNetDevConn) {
        if (dev != nullptr) {
            for (auto*& conn : dev->pLogicConn) {
                delete conn;
                conn = nullptr;
            }
            delete dev;
            dev = nullptr;
        }
    }
    for (auto*& trans : io_pServer->pTrans) {
        delete trans;
        trans = nullptr;
    }
    // 4. The LAN search.
    if (io_pServer->hSearch != nullptr) {
        if (io_pServer->tLanSearch.pfnStop != nullptr) {
            io_pServer->tLanSearch.pfnStop(io_pServer->tLanSearch.pUser, io_pServer->hSearch);
        }
        io_pServer->hSearch = nullptr;
        io_pServer->iSearchRunning = 0;
        io_pServer->llSearchStartTime = 0;
    }
    // 5. The server test.
    if (io_pServer->pCheckServer != nullptr) {
        TBX_F_NET_STP_MC_StopCheckServer(io_pServer->pCheckServer);
        io_pServer->pCheckServer = nullptr;
    }
    io_pServer->iCheckRunning = 0;
    io_pServer->llCheckTime = TBX_F_NXTP_MC_Now(io_pServer);
    // 6. The modules, in registration order.
    for (int i = 0; i < io_pServer->iVendorNum; ++i) {
        _TBX_S_NXTP_VENDOR_DATA* entry = io_pServer->pVendor[i];
        io_pServer->pVendor[i] = nullptr;
        if (entry == nullptr) {
            continue;
        }
        if (entry->pModule != nullptr) {
            entry->pModule->TBX_F_PVM_UninitDevProtocolModule();
            // The concrete class's destructor (the HZDH class for 2020 and 2190 alike).
            delete entry->pModule;
        }
        delete entry;
    }
    io_pServer->iVendorNum = 0;
    // 7. Queues and buffers.
    TBX_F_TOOLS_QUEUE_FreeQueue(&io_pServer->hNetEventQueue);
    TBX_F_TOOLS_QUEUE_FreeQueue(&io_pServer->hOrderQueue);
    TBX_F_TOOLS_QUEUE_FreeQueue(&io_pServer->hModuleEventQueue);
    free(io_pServer->pRecvBuf);
    io_pServer->pRecvBuf = nullptr;
    io_pServer->iRecvBufCap = 0;
    io_pServer->iRecvBufLen = 0;
    free(io_pServer->pMsgBuf);
    io_pServer->pMsgBuf = nullptr;
    io_pServer->iMsgBufCap = 0;
    free(io_pServer->sTextBuf);
    io_pServer->sTextBuf = nullptr;
}

// =========================================================================================
// The bus thread

void TBX_F_NXTP_MC_DoWorkPass(_TBX_S_NXTP_MCSERVER_DATA* io_pServer, int in_iWaitMs) {
    // One pass of the bus thread; in_iWaitMs bounds how long the socket poll may block. Each drain
    // loop runs until its queue is empty, so entries added while draining, such as module events
    // raised while a module handles bus data, are taken in the same pass. Each entry is read into
    // pRecvBuf and stays valid only until the next entry is taken.
    if (io_pServer == nullptr) {
        return;
    }
    // 1. Sockets (their events go into the net event queue). Then the clock, once: all the
    // pass does happens at that time.
    TBX_F_NETCOM_DoNetEvent(io_pServer->pNetServer, in_iWaitMs);
    ReadClock(io_pServer);
    // 2. Net events.
    int len;
    while ((len = TakeEntry(io_pServer, io_pServer->hNetEventQueue)) >= 0) {
        TBX_F_NXTP_MC_DoNetEventData(io_pServer, io_pServer->pRecvBuf, len);
    }
    // 3. Orders.
    while ((len = TakeEntry(io_pServer, io_pServer->hOrderQueue)) >= 0) {
        TBX_F_NXTP_MC_DoOrderMsg(io_pServer, io_pServer->pRecvBuf, len);
    }
    // 4. What the modules sent.
    while ((len = TakeEntry(io_pServer, io_pServer->hModuleEventQueue)) >= 0) {
        TBX_F_NXTP_MC_DoModuleEventData(io_pServer, io_pServer->pRecvBuf, len);
    }
    // 5. Timers.
    TBX_F_NXTP_MC_DoTimer(io_pServer);
    // Counts finished passes for TBX_F_NXTP_MC_GetStat.
    io_pServer->ullPasses.fetch_add(1);
}

// Decodes the net server's event head. A connect result needs at least 4 data bytes holding the
// signed result; a receive with no data is dropped, and receives are split by the head's net type
// into UDP and, for anything else, TCP.
void TBX_F_NXTP_MC_DoNetEventData(_TBX_S_NXTP_MCSERVER_DATA* io_pServer, const unsigned char* in_pData,
                                  int in_iDataLen) {
    if (io_pServer == nullptr || in_pData == nullptr) {
        return;
    }
    _TBX_S_NETCOM_DATA_HEAD head;
    const unsigned char* data = nullptr;
    if (TBX_F_NETCOM_ReadDataHead(in_pData, in_iDataLen, &head, &data) != 1) {
        return;
    }
    switch (head.iEventType) {
    case TBX_D_NETCOM_EVENT_CONNECT_RESULT:
        if (head.iDataLen >= 4) {
            DoConnectResult(io_pServer, head.dwPortId, tbxbo::Get32s(data));
        }
        break;
    case TBX_D_NETCOM_EVENT_RECV_DATA:
        if (head.iDataLen < 1) {
            break;
        }
        if (head.usNetType == TBX_D_NETCOM_NET_UDP) {
            DoUdpRecv(io_pServer, head, data, head.iDataLen);
        } else {
            DoTcpRecv(io_pServer, head, data, head.iDataLen);
        }
        break;
    case TBX_D_NETCOM_EVENT_TCP_CLOSE:
        DoCloseEvent(io_pServer, head.dwPortId);
        break;
    default:
        break;
    }
}

// Order layout read here: signed code at offset 0, message type at 4, a word at 8 and the vendor
// id at 12, so 16 bytes is the minimum. The device-state query is answered by the bus itself;
// every other order goes to the vendor's module.
void TBX_F_NXTP_MC_DoOrderMsg(_TBX_S_NXTP_MCSERVER_DATA* io_pServer, unsigned char* in_pData,
                              int in_iDataLen) {
    if (io_pServer == nullptr || in_pData == nullptr || in_iDataLen < 16) {
        return;
    }
    const int32_t code = tbxbo::Get32s(in_pData);
    if (code == TBX_D_NXTP_ORDER_SRV_QUERY_DEV_STATE) {
        TBX_F_NXTP_MC_DoSrvOrderMsg_ORDER_SRV_QUERY_DEV_STATE(io_pServer, in_pData, in_iDataLen);
        return;
    }
    const uint32_t vendorId = tbxbo::Get32(in_pData + 12);
    TBX_I_PVM_DevProtocol* module = TBX_F_NXTP_MC_QueryVendorDataByVendorId(io_pServer, vendorId);
    if (module != nullptr) {
        module->TBX_F_PVM_InputUpOrderData(in_pData, in_iDataLen);
        return;
    }
    LogFail("TBX_F_NXTP_MC_SendOrderDataToProtocol TBX_F_NXTP_MC_QueryVendorDataByVendorId fail.");
    LogFail("TBX_F_NXTP_MC_DoMsgQueue TBX_F_NXTP_MC_SendOrderDataToProtocol fail.");
    // A caller waiting for this order learns at once that no module serves the vendor
    // instead of waiting out its time-out.
    if (in_iDataLen >= TBX_D_PVM_ORDER_MSG_HEAD_SIZE &&
        tbxbo::Get32s(in_pData + 4) == TBX_D_PVM_ORDER_MSG_TYPE_REQUEST && tbxbo::Get32(in_pData + 8) != 0) {
        TBX_F_PVM_ORDER_SetResponse(in_pData, in_iDataLen, TBX_D_PVM_ERRORCODE_NOT_SUPPORTED);
        TBX_F_NXTP_MC_SendMsgToUp(io_pServer, in_pData, in_iDataLen);
    }
}

// Each entry starts with the TBX_D_NXTP_MODULE_EVENT_PREFIX_LEN bytes written by
// TBX_F_NXTP_MC_PVM_EventCallback, the kind at 0 and the vendor id at 4. Events other than net
// messages go straight up to the event callback; net messages are dispatched by their leading
// 32-bit code. An entry with nothing past the prefix, or a net message under 4 bytes, is dropped.
void TBX_F_NXTP_MC_DoModuleEventData(_TBX_S_NXTP_MCSERVER_DATA* io_pServer, unsigned char* in_pData,
                                     int in_iDataLen) {
    if (io_pServer == nullptr || in_pData == nullptr || in_iDataLen <= TBX_D_NXTP_MODULE_EVENT_PREFIX_LEN) {
        return;
    }
    const int32_t kind = tbxbo::Get32s(in_pData);
    const uint32_t vendorId = tbxbo::Get32(in_pData + 4);
    unsigned char* msg = in_pData + TBX_D_NXTP_MODULE_EVENT_PREFIX_LEN;
    const int msgLen = in_iDataLen - TBX_D_NXTP_MODULE_EVENT_PREFIX_LEN;
    if (kind != TBX_D_PVM_EVENT_KIND_NET_MSG) {
        TBX_F_NXTP_MC_SendMsgToUp(io_pServer, msg, msgLen);
        return;
    }
    if (msgLen < 4) {
        return;
    }
    switch (tbxbo::Get32s(msg)) {
    case NET_TCP_CONNECT:
        TBX_F_NXTP_MC_WPVM_DoProtEvent_NET_TCP_CONNECT(io_pServer, vendorId, msg, msgLen);
        break;
    case NET_TCP_DISCONNECT:
        TBX_F_NXTP_MC_WPVM_DoProtEvent_NET_TCP_DISCONNECT(io_pServer, msg, msgLen);
        break;
    case NET_SEND_DATA:
        TBX_F_NXTP_MC_WPVM_DoProtEvent_NET_SEND_DATA(io_pServer, msg, msgLen);
        break;
    case NET_REQU_CLEAR_CACHE:
        TBX_F_NXTP_MC_WPVM_DoProtEvent_NET_REQU_CLEAR_CACHE(io_pServer, msg, msgLen);
        break;
    case NET_SWITCH_MEDIA_TRANS_MODE:
        TBX_F_NXTP_MC_WPVM_DoProtEvent_NET_SWITCH_MEDIA_TRANS_MODE(io_pServer, msg, msgLen);
        break;
    default:
        break;
    }
}

// Runs once per pass, after the queues. The reliable-UDP timer runs before its events are drained,
// so events it raises are handled in the same pass; then come the send lists, the cloud-link and
// device-connection timers, the broadcast timer and each module's timer.
void TBX_F_NXTP_MC_DoTimer(_TBX_S_NXTP_MCSERVER_DATA* io_pServer) {
    if (io_pServer == nullptr) {
        return;
    }
    // Reliable UDP: its timer and its events, then each link's send list.
    TBX_F_RB_UDP_Timer(io_pServer->pRbUdpModule);
    DoRbUdpMsgQueue(io_pServer);
    TBX_F_NXTP_MC_DoAllRbUdpSendLists(io_pServer);
    TBX_F_NXTP_MC_LA_DoUstSrvConnTimer(io_pServer);
    TBX_F_NXTP_MC_CD_DoDevConnTimer(io_pServer);
    // Of the shared direct record only the broadcast connections have timer work.
    TBX_F_NXTP_MC_BU_DoBroadcastTimer(io_pServer);
    for (int i = 0; i < io_pServer->iVendorNum; ++i) {
        if (io_pServer->pVendor[i] != nullptr && io_pServer->pVendor[i]->pModule != nullptr) {
            io_pServer->pVendor[i]->pModule->TBX_F_PVM_Timer();
        }
    }
    // Per-second work fires when the pass time crosses a second boundary, not 1000 ms after the
    // last run. Example: passes at 12999 ms and 13004 ms give seconds 12 and 13, so the second
    // pass runs the timer callback and the connect time-outs; a pass that skips several seconds
    // fires once.
    const int64_t second = TBX_F_NXTP_MC_Now(io_pServer) / 1000;
    if (second != io_pServer->llLastTimerSecond) {
        io_pServer->llLastTimerSecond = second;
        if (io_pServer->pfnTimerCallback != nullptr) {
            io_pServer->pfnTimerCallback(io_pServer->pTimerUser);
        }
        DoNetPortConnectTimer(io_pServer);
    }
    // The quit request set by TBX_F_NXTP_MC_StopProtocolBusServer is served at the end of a pass
    // and marked done, which ends the stopper's first wait.
    if (io_pServer->iQuitState.load() == TBX_D_NXTP_QUIT_REQUESTED) {
        ShowInfo("iQuitState is 1.");
        TBX_F_NXTP_MC_LA_AuthSrvDisconnect(io_pServer);
        io_pServer->iQuitState.store(TBX_D_NXTP_QUIT_DONE);
    }
}

// Entry layout: kind at 0, vendor id at 4, the module's bytes after
// TBX_D_NXTP_MODULE_EVENT_PREFIX_LEN. The thread-local scratch vector only grows, so steady
// traffic costs no allocation. A call with null or empty data, or before the queue exists, does
// nothing.
void TBX_F_NXTP_MC_PVM_EventCallback(void* in_pUser, int in_iKind, uint32_t in_dwVendorId,
                                     unsigned char* in_pData, int in_iDataLen) {
    if (in_pUser == nullptr || in_pData == nullptr || in_iDataLen <= 0) {
        return;
    }
    auto* bus = static_cast<Bus*>(in_pUser);
    if (bus->hModuleEventQueue == nullptr) {
        return;
    }
    // Modules call from the bus thread, the only reader of this queue: waiting for room
    // would wait for nobody, so a full queue drops the message at once.
    thread_local std::vector<unsigned char> entry;
    const size_t total = static_cast<size_t>(in_iDataLen) + TBX_D_NXTP_MODULE_EVENT_PREFIX_LEN;
    if (entry.size() < total) {
        entry.resize(total);
    }
    tbxbo::Put32(entry.data(), static_cast<uint32_t>(in_iKind));
    tbxbo::Put32(entry.data() + 4, in_dwVendorId);
    memcpy(entry.data() + TBX_D_NXTP_MODULE_EVENT_PREFIX_LEN, in_pData, static_cast<size_t>(in_iDataLen));
    if (TBX_F_TOOLS_QUEUE_SetData(bus->hModuleEventQueue, entry.data(), static_cast<int>(total), 0) != 1) {
        bus->ullModuleEventDrops.fetch_add(1);
        LogFail("TBX_F_NXTP_MC_PVM_EventCallback TBX_F_TOOLS_QUEUE_SetData fail.");
    }
}

// Returns 1 when the event is queued and 0 when the arguments are empty or the queue refuses it;
// each refusal is counted in ullNetEventDrops.
int TBX_F_NXTP_MC_NETCOM_EventCallback(void* in_pUser, const unsigned char* in_pData, int in_iDataLen) {
    auto* bus = static_cast<Bus*>(in_pUser);
    if (bus == nullptr || in_pData == nullptr || in_iDataLen <= 0) {
        return 0;
    }
    // Called inside the bus thread's socket pass: no waiting, as for the modules.
    if (TBX_F_TOOLS_QUEUE_SetData(bus->hNetEventQueue, in_pData, in_iDataLen, 0) != 1) {
        bus->ullNetEventDrops.fetch_add(1);
        LogFail("TBX_F_NXTP_MC_NETCOM_EventCallback TBX_F_TOOLS_QUEUE_SetData fail.");
        return 0;
    }
    return 1;
}

// =========================================================================================
// Modules

TBX_I_PVM_DevProtocol* TBX_F_NXTP_MC_QueryVendorDataByVendorId(_TBX_S_NXTP_MCSERVER_DATA* in_pServer,
                                                               uint32_t in_dwVendorId) {
    // Linear search of the registered entries; the first with the vendor id wins, and null means
    // no module serves it.
    if (in_pServer == nullptr) {
        return nullptr;
    }
    for (int i = 0; i < in_pServer->iVendorNum; ++i) {
        _TBX_S_NXTP_VENDOR_DATA* entry = in_pServer->pVendor[i];
        if (entry != nullptr && entry->dwVendorId == in_dwVendorId) {
            return entry->pModule;
        }
    }
    return nullptr;
}

// The registry's name for the vendor, or an empty text when it has no module for it, so the result
// can go straight into a format.
const char* TBX_F_NXTP_MC_GetProtocolName(uint32_t in_dwVendorId) {
    const _TBX_S_PVM_MODULE_DESC* desc = TBX_F_PVM_FindModule(in_dwVendorId);
    return desc != nullptr ? desc->sName : "";
}

// Hands a message to the owner's event callback; with no callback set the message is dropped.
void TBX_F_NXTP_MC_SendMsgToUp(_TBX_S_NXTP_MCSERVER_DATA* io_pServer, unsigned char* in_pData,
                               int in_iDataLen) {
    if (io_pServer == nullptr || io_pServer->pfnEventCallback == nullptr || in_pData == nullptr ||
        in_iDataLen <= 0) {
        return;
    }
    io_pServer->pfnEventCallback(io_pServer->pEventUser, in_pData, in_iDataLen);
}

// Delivers bus data to the vendor's module; without one the data is only logged as a failure.
void TBX_F_NXTP_MC_SendNetDataToProtocol(_TBX_S_NXTP_MCSERVER_DATA* io_pServer, uint32_t in_dwVendorId,
                                         unsigned char* in_pMsg, int in_iMsgLen) {
    TBX_I_PVM_DevProtocol* module = TBX_F_NXTP_MC_QueryVendorDataByVendorId(io_pServer, in_dwVendorId);
    if (module == nullptr) {
        LogFail("TBX_F_NXTP_MC_SendNetDataToProtocol TBX_F_NXTP_MC_QueryVendorDataByVendorId fail.");
        return;
    }
    module->TBX_F_PVM_InputNetData(in_pMsg, in_iMsgLen);
}

// =========================================================================================
// Net ports

_TBX_S_NXTP_NET_PORT_DATA* TBX_F_NXTP_MC_CreateNetPortData(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                                                           uint32_t in_dwPortId, int in_iProtocol,
                                                           int in_iUse) {
    // Port records take the first empty slot of pNetPort, with the state time at the pass time.
    // iProtocol 1 marks a UDP listen port and anything else a TCP connection, which decides how
    // DeleteNetPortData closes it.
    if (io_pServer == nullptr) {
        return nullptr;
    }
    uint32_t slot = 0;
    auto* port = NewInIdleSlot(io_pServer->pNetPort, &slot, "TBX_F_NXTP_MC_CreateNetPortData malloc fail.",
                               "TBX_F_NXTP_MC_CreateNetPortData no idle pos.");
    if (port == nullptr) {
        return nullptr;
    }
    port->dwPortId = in_dwPortId;
    port->iProtocol = in_iProtocol;
    port->iUse = in_iUse;
    port->llStateTime = TBX_F_NXTP_MC_Now(io_pServer);
    return port;
}

// Linear search by net server port id; null when no record has it.
_TBX_S_NXTP_NET_PORT_DATA* TBX_F_NXTP_MC_QueryNetPortData(_TBX_S_NXTP_MCSERVER_DATA* in_pServer,
                                                          uint32_t in_dwPortId) {
    if (in_pServer == nullptr) {
        return nullptr;
    }
    for (_TBX_S_NXTP_NET_PORT_DATA* port : in_pServer->pNetPort) {
        if (port != nullptr && port->dwPortId == in_dwPortId) {
            return port;
        }
    }
    return nullptr;
}

// Closes the socket and frees the record; a logical TCP port takes its connection along and a
// relay port tells the relay code. An unknown id does nothing.
void TBX_F_NXTP_MC_DeleteNetPortData(_TBX_S_NXTP_MCSERVER_DATA* io_pServer, uint32_t in_dwPortId) {
    if (io_pServer == nullptr) {
        return;
    }
    for (auto*& slot : io_pServer->pNetPort) {
        if (slot == nullptr || slot->dwPortId != in_dwPortId) {
            continue;
        }
        _TBX_S_NXTP_NET_PORT_DATA* port = slot;
        slot = nullptr; // out of the table first: the logical connection's delete finds no port
        if (port->iProtocol == 1) {
            TBX_F_NETCOM_CloseUdpListenByPortId(io_pServer->pNetServer, port->dwPortId);
        } else {
            TBX_F_NETCOM_CloseTcpConnect(io_pServer->pNetServer, port->dwPortId);
        }
        if (port->iUse == TBX_D_NXTP_NET_PORT_USE_LOGIC_TCP && port->dwLogicConnId != 0) {
            TBX_F_NXTP_MC_LOGIC_DeleteLogicTcpConnData(io_pServer, port->dwLogicConnId);
        }
        if (port->iUse == TBX_D_NXTP_NET_PORT_USE_RELAY_TCP) {
            TBX_F_NXTP_MC_DTT_RelayPortGone(io_pServer, port->dwPortId);
        }
        delete port;
        return;
    }
}

// =========================================================================================
// Reliable-UDP link records

_TBX_S_NXTP_RB_UDP_CONN_DATA* TBX_F_NXTP_MC_CreateRbUdpConnData(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                                                                uint32_t in_dwRbUdpConnId,
                                                                uint32_t in_dwPeerIp, uint16_t in_usPeerPort,
                                                                int32_t in_iKind) {
    // Records a link the reliable-UDP module opened, keeping the peer address in host order.
    if (io_pServer == nullptr) {
        return nullptr;
    }
    auto* rec = NewInTable(io_pServer->pRbUdpConn, "TBX_F_NXTP_MC_CreateRbUdpConnData malloc fail.",
                           "TBX_F_NXTP_MC_CreateRbUdpConnData no idle pos.");
    if (rec == nullptr) {
        return nullptr;
    }
    rec->dwRbUdpConnId = in_dwRbUdpConnId;
    rec->dwPeerIpaddr = in_dwPeerIp;
    rec->usPeerPort = in_usPeerPort;
    rec->iKind = in_iKind;
    return rec;
}

// Looks up by the table's record id, unlike QueryRbUdpConnDataByConnId, which scans for the
// reliable-UDP module's own connection id.
_TBX_S_NXTP_RB_UDP_CONN_DATA* TBX_F_NXTP_MC_QueryRbUdpConnData(_TBX_S_NXTP_MCSERVER_DATA* in_pServer,
                                                               uint32_t in_dwRecordId) {
    if (in_pServer == nullptr) {
        return nullptr;
    }
    return in_pServer->pRbUdpConn.Find(in_dwRecordId);
}

// Linear scan; the first record holding the module's connection id.
_TBX_S_NXTP_RB_UDP_CONN_DATA* TBX_F_NXTP_MC_QueryRbUdpConnDataByConnId(_TBX_S_NXTP_MCSERVER_DATA* in_pServer,
                                                                       uint32_t in_dwRbUdpConnId) {
    if (in_pServer == nullptr) {
        return nullptr;
    }
    for (_TBX_S_NXTP_RB_UDP_CONN_DATA* rec : in_pServer->pRbUdpConn) {
        if (rec != nullptr && rec->dwRbUdpConnId == in_dwRbUdpConnId) {
            return rec;
        }
    }
    return nullptr;
}

// A nonzero in_iClose also closes the link in the reliable-UDP module. The record leaves the table
// before the close and the free, so nothing finds a record being torn down.
void TBX_F_NXTP_MC_DeleteRbUdpConnData(_TBX_S_NXTP_MCSERVER_DATA* io_pServer, uint32_t in_dwRecordId,
                                       int in_iClose) {
    _TBX_S_NXTP_RB_UDP_CONN_DATA* rec = TBX_F_NXTP_MC_QueryRbUdpConnData(io_pServer, in_dwRecordId);
    if (rec == nullptr) {
        return;
    }
    // A device link's logical connection goes with it (looked up before the record leaves the
    // table; the connection no longer finds the link when it is deleted).
    _TBX_S_NXTP_LOGIC_TCP_CONN_DATA* conn = TBX_F_NXTP_MC_LC_QueryLinkConn(io_pServer, rec, nullptr);
    const uint32_t busConnId = conn != nullptr ? conn->dwBusConnId : 0;
    io_pServer->pRbUdpConn.Remove(in_dwRecordId);
    if (in_iClose != 0 && io_pServer->pRbUdpModule != nullptr) {
        TBX_F_RB_UDP_CloseLogicConnect(io_pServer->pRbUdpModule, rec->dwRbUdpConnId);
    }
    delete rec;
    if (busConnId != 0) {
        ShowInfo("TBX_F_NXTP_MC_DeleteRbUdpConnData TBX_D_NXTP_RB_UDP_CONN_TYPE_LOGIC "
                 "TBX_F_NXTP_MC_LOGIC_DeleteLogicTcpConnData....");
        TBX_F_NXTP_MC_LOGIC_DeleteLogicTcpConnData(io_pServer, busConnId);
    }
}

// =========================================================================================
// Pending server transactions

uint32_t TBX_F_NXTP_MC_AddTransWorkData(_TBX_S_NXTP_MCSERVER_DATA* io_pServer, int32_t in_iKind,
                                        uint32_t in_dwValue, const unsigned char* in_pRequ, int in_iRequLen) {
    // Stores a pending server request: kind, a value, a copy of the request bytes, none when
    // in_iRequLen is 0, and the creation time. Returns the record's dwId, or 0 on bad arguments, a
    // full table or failed allocation.
    if (io_pServer == nullptr || in_iRequLen < 0 || (in_pRequ == nullptr && in_iRequLen > 0)) {
        return 0;
    }
    auto* rec = NewInTable(io_pServer->pTrans, nullptr, nullptr);
    if (rec == nullptr) {
        return 0;
    }
    const uint32_t id = rec->dwId;
    rec->iKind = in_iKind;
    rec->dwValue = in_dwValue;
    if (in_iRequLen > 0) {
        rec->vRequ.assign(in_pRequ, in_pRequ + in_iRequLen);
    }
    rec->llCreateTime = TBX_F_NXTP_MC_Now(io_pServer);
    return id;
}

// Lookup by record id; null when none.
_TBX_S_NXTP_TRANS_WORK_DATA* TBX_F_NXTP_MC_QueryTransWorkData(_TBX_S_NXTP_MCSERVER_DATA* in_pServer,
                                                              uint32_t in_dwId) {
    if (in_pServer == nullptr) {
        return nullptr;
    }
    return in_pServer->pTrans.Find(in_dwId);
}

// Returns 1 when a record was removed and freed, 0 when the id was not found.
int TBX_F_NXTP_MC_DeleteTransWorkData(_TBX_S_NXTP_MCSERVER_DATA* io_pServer, uint32_t in_dwId) {
    _TBX_S_NXTP_TRANS_WORK_DATA* rec = TBX_F_NXTP_MC_QueryTransWorkData(io_pServer, in_dwId);
    if (rec == nullptr) {
        return 0;
    }
    io_pServer->pTrans.Remove(in_dwId);
    delete rec;
    return 1;
}

// =========================================================================================
// Logical connections and the direct device path

void TBX_F_NXTP_MC_WPVM_DoProtEvent_NET_TCP_CONNECT(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                                                    uint32_t in_dwVendorId, unsigned char* in_pMsg,
                                                    int in_iMsgLen) {
    // The path is chosen from the request: no device id means a direct TCP connect to the given
    // host, the broadcast host text means a broadcast channel, and anything else a P2P connection.
    // Whatever the outcome, the module gets its own message back as an answer, written in place.
    _TBX_S_PVM_NET_TCP_CONNECT requ;
    if (io_pServer == nullptr || TBX_F_PVM_NET_ReadTcpConnect(in_pMsg, in_iMsgLen, &requ) != 1) {
        LogFail("TBX_F_NXTP_MC_WPVM_DoProtEvent_NET_TCP_CONNECT iMsgLen error.");
        return;
    }
    _TBX_S_NXTP_LOGIC_TCP_CONN_DATA* conn = nullptr;
    if (requ.sDevId[0] == 0) {
        ShowInfo(TBX_D_NXTP_TEXT_DIRECT_REQU);
        conn = SetupDirectDevConnect(io_pServer, in_dwVendorId, requ, in_pMsg, in_iMsgLen);
    } else if (strcmp(requ.sHost, TBX_D_PVM_NET_BROADCAST_HOST) == 0) {
        ShowInfo(TBX_D_NXTP_TEXT_BROADCAST_REQU);
        conn =
            TBX_F_NXTP_MC_SDDC_SetupBroadcastDevConnect(io_pServer, in_dwVendorId, requ, in_pMsg, in_iMsgLen);
        if (conn == nullptr) {
            LogFail(
                "TBX_F_NXTP_MC_WPVM_DoProtEvent_NET_TCP_CONNECT TBX_F_NXTP_MC_SDDC_SetupBroadcastDevConnect "
                "fail.");
        }
    } else {
        ShowInfo(TBX_D_NXTP_TEXT_P2P_REQU);
        conn = TBX_F_NXTP_MC_SDDC_SetupP2pDevConnect(io_pServer, in_dwVendorId, requ, in_pMsg, in_iMsgLen);
        if (conn == nullptr) {
            LogFail(
                "TBX_F_NXTP_MC_WPVM_DoProtEvent_NET_TCP_CONNECT TBX_F_NXTP_MC_SDDC_SetupP2pDevConnect fail.");
        }
    }
    if (conn != nullptr) {
        // The acknowledgement: the request back with type 1, the bus connection id and
        // state 1; the result follows.
        tbxbo::Put32(in_pMsg + 4, TBX_D_PVM_NET_MSG_TYPE_RESPONSE);
        tbxbo::Put32(in_pMsg + 328, conn->dwBusConnId);
        tbxbo::Put32(in_pMsg + 332, TBX_D_PVM_NET_CONN_STATE_CONNECTING);
    } else {
        // On refusal offset 12 takes TBX_D_NXTP_CONNECT_REFUSED, the state at 332 says finished,
        // and no bus connection id is written at 328.
        tbxbo::Put32(in_pMsg + 4, TBX_D_PVM_NET_MSG_TYPE_RESPONSE);
        tbxbo::Put32(in_pMsg + 12, TBX_D_NXTP_CONNECT_REFUSED);
        tbxbo::Put32(in_pMsg + 332, TBX_D_PVM_NET_CONN_STATE_FINISHED);
    }
    TBX_F_NXTP_MC_SendNetDataToProtocol(io_pServer, in_dwVendorId, in_pMsg, in_iMsgLen);
}

// Needs at least a full connection message. A connection that still owns a TCP port is removed by
// deleting that port, which deletes it in turn; the device-connection and broadcast routes hand
// over to their own disconnect code; any other connection is deleted here. Unknown ids are
// ignored.
void TBX_F_NXTP_MC_WPVM_DoProtEvent_NET_TCP_DISCONNECT(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                                                       const unsigned char* in_pMsg, int in_iMsgLen) {
    ShowInfo(TBX_D_NXTP_TEXT_NET_DISCONNECT);
    if (io_pServer == nullptr || in_pMsg == nullptr || in_iMsgLen < TBX_D_PVM_NET_CONN_MSG_SIZE) {
        return;
    }
    _TBX_S_PVM_NET_CONN_MSG msg;
    TBX_F_PVM_NET_ReadConnMsg(in_pMsg, in_iMsgLen, &msg);
    _TBX_S_NXTP_NET_DEV_CONN_DATA* dev = nullptr;
    _TBX_S_NXTP_LOGIC_TCP_CONN_DATA* conn =
        TBX_F_NXTP_MC_LOGIC_QueryLogicTcpConnData(io_pServer, msg.dwBusConnId, &dev);
    if (conn == nullptr) {
        return;
    }
    if (conn->dwNetPortId != 0 && TBX_F_NXTP_MC_QueryNetPortData(io_pServer, conn->dwNetPortId) != nullptr) {
        // The connection's own TCP port goes, and the logical connection with it.
        TBX_F_NXTP_MC_DeleteNetPortData(io_pServer, conn->dwNetPortId);
        return;
    }
    if (conn->iRoute == TBX_D_NXTP_LOGIC_ROUTE_DEV_CONN) {
        // The device is told first.
        TBX_F_NXTP_MC_LC_Disconnect(io_pServer, dev, conn);
        return;
    }
    if (conn->iRoute == TBX_D_NXTP_LOGIC_ROUTE_BROADCAST) {
        TBX_F_NXTP_MC_BU_Disconnect(io_pServer, conn);
        return;
    }
    TBX_F_NXTP_MC_LOGIC_DeleteLogicTcpConnData(io_pServer, msg.dwBusConnId);
}

// Only requests are sent. The route picks the sender: the connection's own TCP port for direct
// connections, the device-link code, or the broadcast channel. A failed send, or a route with no
// sender here, deletes the connection.
void TBX_F_NXTP_MC_WPVM_DoProtEvent_NET_SEND_DATA(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                                                  const unsigned char* in_pMsg, int in_iMsgLen) {
    if (io_pServer == nullptr || in_pMsg == nullptr) {
        return;
    }
    if (in_iMsgLen <= TBX_D_PVM_NET_SEND_DATA_HEAD_SIZE) {
        LogFail("TBX_F_NXTP_MC_WPVM_DoProtEvent_NET_SEND_DATA iSjDataLen <= 0.");
        return;
    }
    _TBX_S_PVM_NET_SEND_DATA msg;
    TBX_F_PVM_NET_ReadSendData(in_pMsg, in_iMsgLen, &msg);
    if (msg.tHead.iMsgType != TBX_D_PVM_NET_MSG_TYPE_REQUEST) {
        LogFail(TBX_D_NXTP_TEXT_NOTE
                "TBX_F_NXTP_MC_WPVM_DoProtEvent_NET_SEND_DATA iMsgType != TBX_D_PVM_NET_MSG_TYPE_REQUEST.");
        return;
    }
    _TBX_S_NXTP_NET_DEV_CONN_DATA* dev = nullptr;
    _TBX_S_NXTP_LOGIC_TCP_CONN_DATA* conn =
        TBX_F_NXTP_MC_LOGIC_QueryLogicTcpConnData(io_pServer, msg.dwBusConnId, &dev);
    if (conn == nullptr) {
        return;
    }
    int sent = 0;
    if (conn->iRoute == TBX_D_NXTP_LOGIC_ROUTE_DIRECT_TCP && conn->dwNetPortId != 0) {
        sent = TBX_F_NETCOM_SendTcpDataEx(io_pServer->pNetServer, conn->dwNetPortId, msg.pData, msg.iDataLen,
                                          msg.iDataKind, 0, 0, 0);
    } else if (conn->iRoute == TBX_D_NXTP_LOGIC_ROUTE_DEV_CONN) {
        sent = TBX_F_NXTP_MC_LC_SendData(io_pServer, dev, conn, msg.pData, msg.iDataLen, msg.iDataKind);
    } else if (conn->iRoute == TBX_D_NXTP_LOGIC_ROUTE_BROADCAST) {
        // Unanswered or unsent data of the broadcast channel does not end it.
        TBX_F_NXTP_MC_BU_SendData(io_pServer, conn, msg.pData, msg.iDataLen);
        sent = 1;
    }
    if (sent != 1) {
        LogFail("TBX_F_NXTP_MC_WPVM_DoProtEvent_NET_SEND_DATA TBX_F_NXTP_MC_SendDataToDevEx fail.");
        TBX_F_NXTP_MC_LOGIC_DeleteLogicTcpConnData(io_pServer, conn->dwBusConnId);
    }
}

// Unknown ids are ignored as well.
void TBX_F_NXTP_MC_WPVM_DoProtEvent_NET_REQU_CLEAR_CACHE(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                                                         const unsigned char* in_pMsg, int in_iMsgLen) {
    if (io_pServer == nullptr || in_pMsg == nullptr || in_iMsgLen < TBX_D_PVM_NET_CONN_MSG_SIZE) {
        return;
    }
    // Only connections over a device connection keep a cache at the device.
    _TBX_S_PVM_NET_CONN_MSG msg;
    TBX_F_PVM_NET_ReadConnMsg(in_pMsg, in_iMsgLen, &msg);
    _TBX_S_NXTP_NET_DEV_CONN_DATA* dev = nullptr;
    _TBX_S_NXTP_LOGIC_TCP_CONN_DATA* conn =
        TBX_F_NXTP_MC_LOGIC_QueryLogicTcpConnData(io_pServer, msg.dwBusConnId, &dev);
    if (conn != nullptr && conn->iRoute == TBX_D_NXTP_LOGIC_ROUTE_DEV_CONN) {
        TBX_F_NXTP_MC_LC_ClearCache(io_pServer, dev, conn);
    }
}

// The switch is handed on whatever the route; an unknown id is logged and ignored.
void TBX_F_NXTP_MC_WPVM_DoProtEvent_NET_SWITCH_MEDIA_TRANS_MODE(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                                                                const unsigned char* in_pMsg,
                                                                int in_iMsgLen) {
    _TBX_S_PVM_NET_SWITCH_MODE msg;
    if (io_pServer == nullptr || TBX_F_PVM_NET_ReadSwitchMediaTransMode(in_pMsg, in_iMsgLen, &msg) != 1) {
        return;
    }
    _TBX_S_NXTP_LOGIC_TCP_CONN_DATA* conn =
        TBX_F_NXTP_MC_LOGIC_QueryLogicTcpConnData(io_pServer, msg.dwBusConnId, nullptr);
    if (conn == nullptr) {
        LogFail("TBX_F_NXTP_MC_WPVM_DoProtEvent_NET_SWITCH_MEDIA_TRANS_MODE "
                "TBX_F_NXTP_MC_LOGIC_QueryLogicTcpConnDataByLogicTcpConnId fail.");
        return;
    }
    // Only connections over a device connection can switch to UDP media.
    TBX_F_NXTP_MC_LC_SwitchMediaTransMode(io_pServer, conn, msg.iTransMode);
}

// A device record takes the lowest free slot, and its logical-connection table gets that slot as
// the device slot of its id layout, so ids built by NewId carry it in bits 10-19, where
// TBX_F_NXTP_MC_LOGIC_QueryLogicTcpConnData reads it back. Idle time and state time start at the
// pass time.
_TBX_S_NXTP_NET_DEV_CONN_DATA*
TBX_F_NXTP_MC_NETDEV_CreateNetDevConnData(_TBX_S_NXTP_MCSERVER_DATA* io_pServer, const char* in_sDevId,
                                          int in_iKind) {
    if (io_pServer == nullptr) {
        return nullptr;
    }
    auto* dev = NewInTable(io_pServer->pNetDevConn, "TBX_F_NXTP_MC_NETDEV_CreateNetDevConnData malloc fail.",
                           "TBX_F_NXTP_MC_NETDEV_CreateNetDevConnData no idle pos.");
    if (dev == nullptr) {
        return nullptr;
    }
    dev->dwSlot = static_cast<uint32_t>(io_pServer->pNetDevConn.SlotOf(dev->dwRecordId));
    dev->pLogicConn.SetLayout(_TBX_S_NXTP_BUS_CONN_ID_LAYOUT{dev->dwSlot});
    CopyText(dev->sDevId, sizeof dev->sDevId, in_sDevId);
    dev->iKind = in_iKind;
    dev->llStateTime = TBX_F_NXTP_MC_Now(io_pServer);
    dev->llIdleSince = dev->llStateTime;
    return dev;
}

// The first record of direct kind; all direct connections share it.
_TBX_S_NXTP_NET_DEV_CONN_DATA*
TBX_F_NXTP_MC_NETDEV_QueryDirectDevConnData(_TBX_S_NXTP_MCSERVER_DATA* in_pServer) {
    if (in_pServer == nullptr) {
        return nullptr;
    }
    for (_TBX_S_NXTP_NET_DEV_CONN_DATA* dev : in_pServer->pNetDevConn) {
        if (dev != nullptr && dev->iKind == TBX_D_NXTP_NET_DEV_KIND_DIRECT) {
            return dev;
        }
    }
    return nullptr;
}

// Refuses a record that is not the one in its own slot, so a stale or foreign pointer does
// nothing. Each connection takes the device's fail code unless it has its own and is then deleted,
// which also answers or notifies its module; then the record leaves the table and is freed.
void TBX_F_NXTP_MC_NETDEV_DeleteNetDevConnData(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                                               _TBX_S_NXTP_NET_DEV_CONN_DATA* in_pDev) {
    if (io_pServer == nullptr || in_pDev == nullptr || in_pDev->dwSlot >= TBX_D_NXTP_MAX_NET_DEV_NUM ||
        io_pServer->pNetDevConn[in_pDev->dwSlot] != in_pDev) {
        return;
    }
    for (_TBX_S_NXTP_LOGIC_TCP_CONN_DATA* conn : in_pDev->pLogicConn) {
        if (conn == nullptr) {
            continue;
        }
        if (conn->iFailCode == 0) {
            conn->iFailCode = in_pDev->iFailCode;
        }
        TBX_F_NXTP_MC_LOGIC_DeleteLogicTcpConnData(io_pServer, conn->dwBusConnId);
    }
    io_pServer->pNetDevConn.RemoveAt(in_pDev->dwSlot, in_pDev);
    delete in_pDev;
}

// The connection's dwSlot is read back from its table position, so DeleteLogicTcpConnData can
// remove it by slot.
_TBX_S_NXTP_LOGIC_TCP_CONN_DATA*
TBX_F_NXTP_MC_LOGIC_CreateLogicTcpConnData(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                                           _TBX_S_NXTP_NET_DEV_CONN_DATA* io_pDev) {
    if (io_pServer == nullptr || io_pDev == nullptr) {
        return nullptr;
    }
    auto* conn = NewInTable(io_pDev->pLogicConn, "TBX_F_NXTP_MC_LOGIC_CreateLogicTcpConnData malloc fail.",
                            "TBX_F_NXTP_MC_LOGIC_CreateLogicTcpConnData no idle pos.");
    if (conn == nullptr) {
        return nullptr;
    }
    conn->dwSlot = static_cast<uint32_t>(io_pDev->pLogicConn.SlotOf(conn->dwBusConnId));
    return conn;
}

// Direct connections live on one shared device record of direct kind with an empty device id,
// created on first use.
_TBX_S_NXTP_LOGIC_TCP_CONN_DATA*
TBX_F_NXTP_MC_LOGIC_CreateDirectLogicConn(_TBX_S_NXTP_MCSERVER_DATA* io_pServer) {
    _TBX_S_NXTP_NET_DEV_CONN_DATA* dev = TBX_F_NXTP_MC_NETDEV_QueryDirectDevConnData(io_pServer);
    if (dev == nullptr) {
        dev = TBX_F_NXTP_MC_NETDEV_CreateNetDevConnData(io_pServer, "", TBX_D_NXTP_NET_DEV_KIND_DIRECT);
        if (dev == nullptr) {
            return nullptr;
        }
    }
    return TBX_F_NXTP_MC_LOGIC_CreateLogicTcpConnData(io_pServer, dev);
}

// Unpacks byConnFlags: bits 0-2, bit 3 and bits 4-7 go to three fields. Example: 0x5B gives 3, 1
// and 5. dwProConnId keeps the module's own id for the connection, used in messages back to it.
void TBX_F_NXTP_MC_LOGIC_TakeConnectRequ(_TBX_S_NXTP_LOGIC_TCP_CONN_DATA* io_pConn, uint32_t in_dwVendorId,
                                         const _TBX_S_PVM_NET_TCP_CONNECT& in_tRequ) {
    io_pConn->usConnectValue = in_tRequ.usConnectValue;
    io_pConn->usFlagLow = in_tRequ.byConnFlags & 0x07;
    io_pConn->byFlagBit3 = (in_tRequ.byConnFlags >> 3) & 0x01;
    io_pConn->byStreamIndex = (in_tRequ.byConnFlags >> 4) & 0x0F;
    io_pConn->byFlagHigh = in_tRequ.byTransMode;
    io_pConn->dwVendorId = in_dwVendorId;
    io_pConn->dwProConnId = in_tRequ.dwLogicConnId;
}

// The device slot is bits 10-19 of the id, the layout NewId builds, so no scan over devices is
// needed. Example: 0x3014A7 shifted right by 10 is 0xC05, masked to 5, so device slot 5 is
// searched. *out_ppDev is set only when the connection is found.
_TBX_S_NXTP_LOGIC_TCP_CONN_DATA*
TBX_F_NXTP_MC_LOGIC_QueryLogicTcpConnData(_TBX_S_NXTP_MCSERVER_DATA* in_pServer, uint32_t in_dwBusConnId,
                                          _TBX_S_NXTP_NET_DEV_CONN_DATA** out_ppDev) {
    if (out_ppDev != nullptr) {
        *out_ppDev = nullptr;
    }
    if (in_pServer == nullptr) {
        return nullptr;
    }
    _TBX_S_NXTP_NET_DEV_CONN_DATA* dev = in_pServer->pNetDevConn[(in_dwBusConnId >> 10) & 0x3FFu];
    _TBX_S_NXTP_LOGIC_TCP_CONN_DATA* conn = dev != nullptr ? dev->pLogicConn.Find(in_dwBusConnId) : nullptr;
    if (conn == nullptr) {
        return nullptr;
    }
    if (out_ppDev != nullptr) {
        *out_ppDev = dev;
    }
    return conn;
}

// The connection leaves its device table first, so the port and link deletes it starts cannot find
// and delete it again. Direct and device-connection routes drop their TCP port and reliable-UDP
// link, and a broadcast port goes too. The module then hears of the end: a connected connection
// gets a disconnect request, and one whose connect was never answered gets a failed answer, with
// the other-reason code when none was set.
void TBX_F_NXTP_MC_LOGIC_DeleteLogicTcpConnData(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                                                uint32_t in_dwBusConnId) {
    _TBX_S_NXTP_NET_DEV_CONN_DATA* dev = nullptr;
    _TBX_S_NXTP_LOGIC_TCP_CONN_DATA* conn =
        TBX_F_NXTP_MC_LOGIC_QueryLogicTcpConnData(io_pServer, in_dwBusConnId, &dev);
    if (conn == nullptr) {
        return;
    }
    ShowInfo(TBX_D_NXTP_TEXT_DELETE_LOGIC);
    dev->pLogicConn.RemoveAt(conn->dwSlot, conn);
    if (conn->iRoute == TBX_D_NXTP_LOGIC_ROUTE_DIRECT_TCP ||
        conn->iRoute == TBX_D_NXTP_LOGIC_ROUTE_DEV_CONN) {
        if (conn->dwNetPortId != 0) {
            TBX_F_NXTP_MC_DeleteNetPortData(io_pServer, conn->dwNetPortId);
        }
        const uint32_t linkId = conn->dwRbUdpConnId;
        conn->dwRbUdpConnId = 0;
        if (linkId != 0) {
            TBX_F_NXTP_MC_DeleteRbUdpConnData(io_pServer, linkId, 1);
        }
    }
    // A broadcast connection's UDP port goes with it.
    if (conn->dwBroadcastUdpPortId != 0) {
        const uint32_t portId = conn->dwBroadcastUdpPortId;
        conn->dwBroadcastUdpPortId = 0;
        TBX_F_NXTP_MC_DeleteNetPortData(io_pServer, portId);
    }
    if (conn->iState == TBX_D_NXTP_LOGIC_CONN_STATE_CONNECTED) {
        unsigned char msg[TBX_D_PVM_NET_CONN_MSG_SIZE];
        TBX_F_PVM_NET_BuildConnMsg(msg, sizeof msg, NET_TCP_DISCONNECT, TBX_D_PVM_NET_MSG_TYPE_REQUEST,
                                   conn->dwProConnId, conn->dwBusConnId);
        TBX_F_NXTP_MC_SendNetDataToProtocol(io_pServer, conn->dwVendorId, msg, sizeof msg);
    } else if (conn->iConnectAnswered == 0) {
        if (conn->iFailCode == 0) {
            LogFail("TBX_F_NXTP_MC_LOGIC_DeleteLogicTcpConnData iLogicConnFailCode == 0.");
            conn->iFailCode = TBX_D_PVM_ERRORCODE_OTHER_REASON;
        }
        TBX_F_NXTP_MC_SendNetRespDataToProtocol_NET_TCP_CONNECT(io_pServer, dev, conn, conn->iFailCode,
                                                                TBX_D_PVM_NET_CONN_PATH_FAILED);
    }
    delete conn;
}

// Answers a module's connect request at most once: the answered flag is set before anything can
// fail, so a later call does nothing even if this one could not send. The answer is the stored
// copy of the original request with result, bus connection id, finished state, path and reached
// address written in, built in the shared message buffer; a stored request shorter than
// TBX_D_PVM_NET_TCP_CONNECT_SIZE sends nothing.
void TBX_F_NXTP_MC_SendNetRespDataToProtocol_NET_TCP_CONNECT(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                                                             _TBX_S_NXTP_NET_DEV_CONN_DATA* in_pDev,
                                                             _TBX_S_NXTP_LOGIC_TCP_CONN_DATA* io_pConn,
                                                             int in_iResult, int in_iPath) {
    if (io_pServer == nullptr || io_pConn == nullptr || io_pConn->iConnectAnswered != 0) {
        return;
    }
    io_pConn->iConnectAnswered = 1;
    const int len = static_cast<int>(io_pConn->vRequ.size());
    unsigned char* msg = MsgBuf(io_pServer, len);
    if (msg == nullptr || len < TBX_D_PVM_NET_TCP_CONNECT_SIZE) {
        return;
    }
    memcpy(msg, io_pConn->vRequ.data(), static_cast<size_t>(len));
    // A direct connection reached the address it was given; others report where their
    // device connection reached the device.
    const char* reached = nullptr;
    uint16_t reachedPort = 0;
    if (io_pConn->iRoute == TBX_D_NXTP_LOGIC_ROUTE_DIRECT_TCP && in_iResult == 0) {
        reached = io_pConn->sHost;
        reachedPort = io_pConn->usPort;
    } else if (in_pDev != nullptr && in_pDev->iKind == TBX_D_NXTP_NET_DEV_KIND_CLOUD) {
        reached = in_pDev->sReachedIpaddr;
        reachedPort = in_pDev->usReachedPort;
    }
    TBX_F_PVM_NET_SetTcpConnectAnswer(msg, len, in_iResult, io_pConn->dwBusConnId,
                                      TBX_D_PVM_NET_CONN_STATE_FINISHED, in_iPath, reached, reachedPort);
    TBX_F_NXTP_MC_SendNetDataToProtocol(io_pServer, io_pConn->dwVendorId, msg, len);
}
