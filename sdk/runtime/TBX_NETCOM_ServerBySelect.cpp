/*
 * Exposes the select-based multi-connection server as a public call set, and reads and writes the
 * fixed binary data head and connect result that frame its delivered events. A server either runs
 * on its own thread (StartNetServer) or is driven by the caller through DoNetEvent
 * (StartNetServerByNoThread). Calls on the socket table run under the server's recursive mutex
 * through ServerLock. Calls that give the waiting pass new work then write to the wake descriptor,
 * so a blocked wait returns and rebuilds its socket sets. Received data is read from the server's
 * own queue without taking the server lock.
 */
#include "TBX_NETCOM_ServerBySelect.h"

#include "TBX_SYS_ByteOrder.h"
#include "TBX_LOG_Server.h"
#include "TBX_NET_SELECT_McServer.h"
#include "TBX_TOOLS_Queue.h"

#include <cstring>
#include <unistd.h>

namespace {

// Holds a threaded server's lock for the scope; nothing for a server without thread.
class ServerLock {
  public:
    // A null server, or one whose pMutex is null, is not locked at all. A recursive mutex lets a
    // thread that already holds it lock it again without blocking.
    explicit ServerLock(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer)
        : m_pMutex(in_pServer != nullptr ? in_pServer->pMutex : nullptr) {
        if (m_pMutex != nullptr) {
            m_pMutex->lock();
        }
    }
    ~ServerLock() {
        if (m_pMutex != nullptr) {
            m_pMutex->unlock();
        }
    }
    ServerLock(const ServerLock&) = delete;
    ServerLock& operator=(const ServerLock&) = delete;

  private:
    std::recursive_mutex* m_pMutex;
};

// Work queued or a socket added from another thread is not in the waiting pass's sets yet.
void WakeThreaded(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer, int in_iOk) {
    // Only a threaded server is woken, and only after a successful call; a no-thread server's wait
    // runs inside the caller's own DoNetEvent.
    if (in_iOk && in_pServer->iThreadMode) {
        TBX_F_NETCOM_WakeUpNetEvent(in_pServer);
    }
}

// Runs in_fCall under a threaded server's lock; 0 for no server.
template <class F> int Locked(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer, F in_fCall) {
    if (in_pServer == nullptr) {
        return 0;
    }
    // The guard releases the lock on every return path once the call finishes.
    ServerLock lock(in_pServer);
    return in_fCall();
}

// The same for a call that gives a threaded server's waiting pass new work: it is woken
// when the call succeeds.
template <class F> int LockedWake(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer, F in_fCall) {
    if (in_pServer == nullptr) {
        return 0;
    }
    ServerLock lock(in_pServer);
    int ok = in_fCall();
    // The wake is sent while the lock is still held, before the guard releases it.
    WakeThreaded(in_pServer, ok);
    return ok;
}

} // namespace

int TBX_F_NETCOM_WriteDataHead(unsigned char* out_pData, int in_iSize,
                               const _TBX_S_NETCOM_DATA_HEAD* in_pHead) {
    if (out_pData == nullptr || in_pHead == nullptr || in_iSize < TBX_D_NETCOM_DATA_HEAD_LEN) {
        return 0;
    }
    // Field offsets are: event type 0, net type 4, local port 6, port id 8, peer address 12, peer
    // port 52, a zero reserved word 54, sequence id 56 and data length 60.
    tbxbo::Put32(out_pData, static_cast<uint32_t>(in_pHead->iEventType));
    tbxbo::Put16(out_pData + 4, in_pHead->usNetType);
    tbxbo::Put16(out_pData + 6, in_pHead->usLocalPort);
    tbxbo::Put32(out_pData + 8, in_pHead->dwPortId);
    memset(out_pData + 12, 0, TBX_D_NETCOM_PEER_IPADDR_SIZE);
    size_t n = strnlen(in_pHead->sPeerIpaddr, TBX_D_NETCOM_PEER_IPADDR_SIZE - 1);
    memcpy(out_pData + 12, in_pHead->sPeerIpaddr, n);
    tbxbo::Put16(out_pData + 52, in_pHead->usPeerPort);
    tbxbo::Put16(out_pData + 54, 0);
    tbxbo::Put32(out_pData + 56, in_pHead->dwSeqId);
    tbxbo::Put32(out_pData + 60, static_cast<uint32_t>(in_pHead->iDataLen));
    return 1;
}

int TBX_F_NETCOM_ReadDataHead(const unsigned char* in_pData, int in_iLen, _TBX_S_NETCOM_DATA_HEAD* out_pHead,
                              const unsigned char** out_ppData) {
    if (in_pData == nullptr || out_pHead == nullptr || in_iLen < TBX_D_NETCOM_DATA_HEAD_LEN) {
        return 0;
    }
    // The data length is read first and treated as signed. A set top bit makes it negative and it
    // is refused, as is any length beyond the bytes after the head; with 10 bytes after the head,
    // 11 fails.
    int32_t dataLen = static_cast<int32_t>(tbxbo::Get32(in_pData + 60));
    if (dataLen < 0 || dataLen > in_iLen - TBX_D_NETCOM_DATA_HEAD_LEN) {
        return 0;
    }
    // Zeroing first leaves every byte not copied, including those after the address characters, at
    // zero.
    memset(out_pHead, 0, sizeof(*out_pHead));
    out_pHead->iEventType = static_cast<int32_t>(tbxbo::Get32(in_pData));
    out_pHead->usNetType = tbxbo::Get16(in_pData + 4);
    out_pHead->usLocalPort = tbxbo::Get16(in_pData + 6);
    out_pHead->dwPortId = tbxbo::Get32(in_pData + 8);
    size_t n = strnlen(reinterpret_cast<const char*>(in_pData + 12), TBX_D_NETCOM_PEER_IPADDR_SIZE - 1);
    memcpy(out_pHead->sPeerIpaddr, in_pData + 12, n);
    out_pHead->usPeerPort = tbxbo::Get16(in_pData + 52);
    out_pHead->usReserved = tbxbo::Get16(in_pData + 54);
    out_pHead->dwSeqId = tbxbo::Get32(in_pData + 56);
    out_pHead->iDataLen = dataLen;
    // The data pointer points into in_pData itself; no data is copied.
    if (out_ppData != nullptr) {
        *out_ppData = in_pData + TBX_D_NETCOM_DATA_HEAD_LEN;
    }
    return 1;
}

int TBX_F_NETCOM_ReadConnectResult(const unsigned char* in_pData, int in_iLen, int32_t* out_piResult,
                                   char* out_sText, int in_iTextSize) {
    if (in_pData == nullptr || in_iLen < TBX_D_NETCOM_CONNECT_RESULT_LEN) {
        return 0;
    }
    // The result sits at offset 0 and the text starts at offset 4.
    if (out_piResult != nullptr) {
        *out_piResult = static_cast<int32_t>(tbxbo::Get32(in_pData));
    }
    if (out_sText != nullptr && in_iTextSize > 0) {
        // The copy is limited by both the caller's buffer and the text field, and it is always
        // terminated. For example, a 16-byte buffer takes at most 15 characters.
        size_t limit = static_cast<size_t>(in_iTextSize - 1);
        if (limit > TBX_D_NETCOM_CONNECT_TEXT_SIZE - 1) {
            limit = TBX_D_NETCOM_CONNECT_TEXT_SIZE - 1;
        }
        size_t n = strnlen(reinterpret_cast<const char*>(in_pData + 4), limit);
        memcpy(out_sText, in_pData + 4, n);
        out_sText[n] = '\0';
    }
    return 1;
}

_TBX_S_NET_SELECT_MCSERVER_DATA* TBX_F_NETCOM_StartNetServerByNoThread(TBX_PFN_NETCOM_RECV_DATA in_pfnRecv,
                                                                       void* in_pUserData, int in_iUdpWait,
                                                                       const _TBX_S_SYS_CLOCK* in_pClock) {
    // Mode 0 starts no thread, and only this mode passes on in_iUdpWait.
    return TBX_F_NET_SELECT_MC_StartServer(0, in_pfnRecv, in_pUserData, in_iUdpWait, in_pClock);
}

_TBX_S_NET_SELECT_MCSERVER_DATA* TBX_F_NETCOM_StartNetServer(int in_iReserved1, int in_iReserved2,
                                                             TBX_PFN_NETCOM_RECV_DATA in_pfnRecv,
                                                             void* in_pUserData,
                                                             const _TBX_S_SYS_CLOCK* in_pClock) {
    (void)in_iReserved1;
    (void)in_iReserved2;
    // Mode 1 starts the server's own thread; the two reserved arguments are ignored and the UDP
    // wait is 0.
    return TBX_F_NET_SELECT_MC_StartServer(1, in_pfnRecv, in_pUserData, 0, in_pClock);
}

int TBX_F_NETCOM_CloseNetServer(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer) {
    if (in_pServer == nullptr) {
        return 0;
    }
    if (in_pServer->iThreadMode && TBX_F_NET_SELECT_MC_IsServerThread(in_pServer)) {
        // The server thread cannot wait for itself to end.
        TBX_F_LOG_SR_WriteLog("TBX_F_NETCOM_CloseNetServer called on the server thread.", 2);
        return 0;
    }
    if (!in_pServer->iThreadMode && in_pServer->iInPass) {
        // Called from the callback: the pass still runs on this record, so the sockets go
        // now and the record when the pass returns.
        TBX_F_NET_SELECT_MC_ReleaseSocketTable(in_pServer);
        // DoNetEvent checks this flag after the pass ends and stops the server then.
        in_pServer->iCloseRequested = 1;
        return 1;
    }
    // Remaining cases, a threaded server closed from another thread or a no-thread server outside
    // its pass, stop the server directly.
    return TBX_F_NET_SELECT_MC_StopServer(in_pServer);
}

int TBX_F_NETCOM_DoNetEvent(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer, int in_iTimeout) {
    // A nested pass from the callback would handle the same ready sockets twice.
    if (in_pServer == nullptr || in_pServer->iThreadMode || in_pServer->iInPass) {
        return 0;
    }
    // iInPass marks the running pass, which both this guard and CloseNetServer consult when called
    // from the callback.
    in_pServer->iInPass = 1;
    TBX_F_NET_SELECT_MC_DoEvent(in_pServer, in_iTimeout);
    // Timers run after the same pass's socket events, still inside the iInPass window.
    TBX_F_NET_SELECT_MC_DoTimer(in_pServer);
    in_pServer->iInPass = 0;
    // A close requested from the callback takes effect here, once the pass has finished with the
    // record.
    if (in_pServer->iCloseRequested) {
        TBX_F_NET_SELECT_MC_StopServer(in_pServer);
    }
    return 1;
}

int TBX_F_NETCOM_WakeUpNetEvent(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer) {
    // A server without a wake descriptor (iWakeFd below 0) cannot be woken and gets 0.
    if (in_pServer == nullptr || in_pServer->iWakeFd < 0) {
        return 0;
    }
    uint64_t one = 1;
    // A full counter (EAGAIN) already means "wake up".
    ssize_t r = write(in_pServer->iWakeFd, &one, sizeof(one));
    (void)r;
    return 1;
}

int TBX_F_NETCOM_StartTcpListen(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer, uint16_t* io_pusPort,
                                uint32_t* out_pdwPortId, const char* in_sBindAddr) {
    return Locked(in_pServer, [&] {
        return TBX_F_NET_SELECT_StartTcpListen(in_pServer, io_pusPort, out_pdwPortId, in_sBindAddr);
    });
}

int TBX_F_NETCOM_StartUdpListen(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer, uint16_t* io_pusPort,
                                uint32_t* out_pdwPortId) {
    return Locked(in_pServer,
                  [&] { return TBX_F_NET_SELECT_StartUdpListen(in_pServer, io_pusPort, out_pdwPortId); });
}

int TBX_F_NETCOM_AddTcpConnect(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer, const char* in_sIpaddr,
                               uint16_t in_usPort, uint32_t* out_pdwPortId) {
    // The new connection joins the socket table under the lock, then a threaded pass is woken so
    // its next wait includes the socket.
    return LockedWake(in_pServer, [&] {
        return TBX_F_NET_SELECT_AddTcpConnect(in_pServer, in_sIpaddr, in_usPort, out_pdwPortId);
    });
}

namespace {

// Listen sockets are found by their local TCP or UDP port; the call gives 0 when none is open on
// that port.
int CloseByPort(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer, bool in_bTcp, uint16_t in_usPort) {
    if (in_pServer == nullptr) {
        return 0;
    }
    ServerLock lock(in_pServer);
    _TBX_S_NET_SELECT_SOCKET_WORK_DATA* work =
        in_bTcp ? TBX_F_NET_SELECT_MC_QuerySocketWorkDataByTcpListenPort(in_pServer, in_usPort)
                : TBX_F_NET_SELECT_MC_QuerySocketWorkDataByUdpListenPort(in_pServer, in_usPort);
    return work ? TBX_F_NET_SELECT_MC_CloseSocketAndDelWorkData(in_pServer, work) : 0;
}

// Lookup by port id does not depend on the socket's kind, so the same routine serves TCP listens,
// UDP listens and TCP connects.
int CloseByPortId(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer, uint32_t in_dwPortId) {
    if (in_pServer == nullptr) {
        return 0;
    }
    ServerLock lock(in_pServer);
    _TBX_S_NET_SELECT_SOCKET_WORK_DATA* work =
        TBX_F_NET_SELECT_MC_QuerySocketWorkDataByPortId(in_pServer, in_dwPortId);
    return work ? TBX_F_NET_SELECT_MC_CloseSocketAndDelWorkData(in_pServer, work) : 0;
}

} // namespace

int TBX_F_NETCOM_CloseTcpListen(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer, uint16_t in_usPort) {
    return CloseByPort(in_pServer, true, in_usPort);
}

int TBX_F_NETCOM_CloseUdpListen(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer, uint16_t in_usPort) {
    return CloseByPort(in_pServer, false, in_usPort);
}

int TBX_F_NETCOM_CloseTcpListenByPortId(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer, uint32_t in_dwPortId) {
    return CloseByPortId(in_pServer, in_dwPortId);
}

int TBX_F_NETCOM_CloseUdpListenByPortId(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer, uint32_t in_dwPortId) {
    return CloseByPortId(in_pServer, in_dwPortId);
}

int TBX_F_NETCOM_CloseTcpConnect(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer, uint32_t in_dwPortId) {
    return CloseByPortId(in_pServer, in_dwPortId);
}

int TBX_F_NETCOM_SendTcpData(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer, uint32_t in_dwPortId,
                             const void* in_pData, int in_iDataLen, int32_t in_iPriority,
                             uint32_t in_dwNotifyId, uint32_t in_dwNotifyFlag) {
    // The data is only queued here and sent from the pass, so a threaded pass is woken once the
    // queueing succeeds.
    return LockedWake(in_pServer, [&] {
        return TBX_F_NET_SELECT_SendTcpData(in_pServer, in_dwPortId, in_pData, in_iDataLen, in_iPriority,
                                            in_dwNotifyId, in_dwNotifyFlag);
    });
}

int TBX_F_NETCOM_SendTcpDataEx(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer, uint32_t in_dwPortId,
                               const void* in_pData, int in_iDataLen, int32_t in_iKind, int32_t in_iPriority,
                               uint32_t in_dwNotifyId, uint32_t in_dwNotifyFlag) {
    return LockedWake(in_pServer, [&] {
        return TBX_F_NET_SELECT_SendTcpDataEx(in_pServer, in_dwPortId, in_pData, in_iDataLen, in_iKind,
                                              in_iPriority, in_dwNotifyId, in_dwNotifyFlag,
                                              "TBX_F_NETCOM_SendTcpDataEx");
    });
}

int TBX_F_NETCOM_SendUdpData(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer, uint32_t in_dwPortId,
                             const char* in_sPeerIpaddr, uint16_t in_usPeerPort, const void* in_pData,
                             int in_iDataLen, int32_t in_iPriority, uint32_t in_dwNotifyId,
                             uint32_t in_dwNotifyFlag, int32_t in_iKind) {
    return LockedWake(in_pServer, [&] {
        // UDP sends are queued the same way, under the lock and followed by a wake.
        return TBX_F_NET_SELECT_SendUdpData(in_pServer, in_dwPortId, in_sPeerIpaddr, in_usPeerPort, in_pData,
                                            in_iDataLen, in_iPriority, in_dwNotifyId, in_dwNotifyFlag,
                                            in_iKind);
    });
}

int TBX_F_NETCOM_QuerySendQueueSize(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer, uint32_t in_dwPortId) {
    // Query and statistics calls only read state, so they take the lock but wake nothing.
    return Locked(in_pServer, [&] { return TBX_F_NET_SELECT_QuerySendQueueSize(in_pServer, in_dwPortId); });
}

int TBX_F_NETCOM_QuerySendQueueSizeEx(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer, int32_t in_iKind,
                                      uint32_t in_dwPortId) {
    return Locked(in_pServer,
                  [&] { return TBX_F_NET_SELECT_QuerySendQueueSizeEx(in_pServer, in_iKind, in_dwPortId); });
}

int TBX_F_NETCOM_StatSendQueueDataTotalLen(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer, int32_t in_iKind,
                                           uint32_t in_dwPortId) {
    return Locked(in_pServer, [&] {
        return TBX_F_NET_SELECT_StatSendQueueDataTotalLen(in_pServer, in_iKind, in_dwPortId);
    });
}

int TBX_F_NETCOM_ClearSendQueueData(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer, uint32_t in_dwPortId) {
    return Locked(in_pServer, [&] { return TBX_F_NET_SELECT_ClearSendQueueData(in_pServer, in_dwPortId); });
}

int TBX_F_NETCOM_SetRecvDataState(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer, uint32_t in_dwPortId,
                                  int in_iOn) {
    // Uses LockedWake, so a threaded pass is woken to pick up the changed receive state.
    return LockedWake(in_pServer,
                      [&] { return TBX_F_NET_SELECT_SetRecvDataState(in_pServer, in_dwPortId, in_iOn); });
}

int TBX_F_NETCOM_GetRecvDataState(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer, uint32_t in_dwPortId) {
    return Locked(in_pServer, [&] { return TBX_F_NET_SELECT_GetRecvDataState(in_pServer, in_dwPortId); });
}

int TBX_F_NETCOM_SetBroadcastFlag(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer, uint32_t in_dwPortId,
                                  int in_iOn) {
    return Locked(in_pServer,
                  [&] { return TBX_F_NET_SELECT_SetBroadcastFlag(in_pServer, in_dwPortId, in_iOn); });
}

int TBX_F_NETCOM_GetBroadcastFlag(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer, uint32_t in_dwPortId) {
    return Locked(in_pServer, [&] { return TBX_F_NET_SELECT_GetBroadcastFlag(in_pServer, in_dwPortId); });
}

int TBX_F_NETCOM_SetMaxSendBufferSize(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer, int in_iBytes) {
    // Negative sizes are refused; 0 is stored as given into iMaxUdpSendBufSize.
    if (in_pServer == nullptr || in_iBytes < 0) {
        return 0;
    }
    ServerLock lock(in_pServer);
    in_pServer->iMaxUdpSendBufSize = in_iBytes;
    return 1;
}

int TBX_F_NETCOM_GetMaxSendBufferSize(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer) {
    if (in_pServer == nullptr) {
        return 0;
    }
    ServerLock lock(in_pServer);
    // Read under the lock, like the setter, so a value set from another thread is seen whole.
    return in_pServer->iMaxUdpSendBufSize;
}

int TBX_F_NETCOM_SetSendCompleteNotify(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer, int in_iOn) {
    (void)in_pServer;
    (void)in_iOn;
    return 1;
}

int TBX_F_NETCOM_GetSendCompleteNotify(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer) {
    (void)in_pServer;
    return 1;
}

// The receive queue is itself thread-safe; these calls take no server lock, so a pass that
// waits for room in a full queue is never blocked by its reader.
int TBX_F_NETCOM_RecvData(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer, unsigned char* out_pBuf, int* io_piLen,
                          int in_iTimeout) {
    if (in_pServer == nullptr || in_pServer->hRecvQueue == nullptr) {
        return 0;
    }
    // Waits up to in_iTimeout inside the queue call; no server lock is held during the wait.
    return TBX_F_TOOLS_QUEUE_GetData(in_pServer->hRecvQueue, out_pBuf, io_piLen, in_iTimeout);
}

int TBX_F_NETCOM_RecvDataEx(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer, unsigned char** io_ppBuf,
                            int* io_piCap, int* out_piLen, int in_iTimeout) {
    if (in_pServer == nullptr || in_pServer->hRecvQueue == nullptr) {
        return 0;
    }
    // Arguments go to the queue in its own order: buffer, length, then capacity.
    return TBX_F_TOOLS_QUEUE_GetDataEx(in_pServer->hRecvQueue, io_ppBuf, out_piLen, io_piCap, in_iTimeout);
}

void* TBX_F_NETCOM_GetRecvHandle(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer) {
    if (in_pServer == nullptr || in_pServer->hRecvQueue == nullptr) {
        return nullptr;
    }
    // Gives null for no server or no queue; otherwise it gives the queue's read event handle.
    return TBX_F_TOOLS_QUEUE_GetReadEventHandle(in_pServer->hRecvQueue);
}

int TBX_F_NETCOM_ReleaseDataBuf(unsigned char* in_pBuf) {
    if (in_pBuf == nullptr) {
        return 0;
    }
    // The queue gets the address of a local copy, so the caller's own pointer keeps its old value
    // after the call.
    return TBX_F_TOOLS_QUEUE_FreeMemory(&in_pBuf);
}

int TBX_F_NETCOM_QueryRecvQueueSize(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer) {
    if (in_pServer == nullptr) {
        // Codes -1 for no server and -2 for no receive queue keep both cases apart from a count of
        // 0.
        return -1;
    }
    if (in_pServer->hRecvQueue == nullptr) {
        return -2;
    }
    return TBX_F_TOOLS_QUEUE_GetCount(in_pServer->hRecvQueue);
}
