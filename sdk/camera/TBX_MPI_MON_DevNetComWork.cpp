#include "TBX_MPI_MON_DevNetComWork.h"

#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_LanDevRequ.h"
#include "TBX_MPI_MON_SearchDev.h"
#include "TBX_SYS_ByteCursor.h"
#include "TBX_SYS_ByteOrder.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <new>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kMaxDatagram = 65535;
constexpr int kDevIdField = 32;
constexpr int kConnectRecvWaitMs = 1000;
constexpr int kSendWaitMs = 3000;

bool DevIdMatches(const unsigned char* in_pField, const char* in_sDevId) {
    char id[kDevIdField + 1];
    std::memcpy(id, in_pField, kDevIdField);
    id[kDevIdField] = '\0';
    return std::strcmp(id, in_sDevId) == 0;
}

// Sends to the device's address when the connection is unicast, else to the broadcast
// target; waits for room up to the send wait.
int SendTo(int in_iSocket, const _TBX_S_MPI_MON_DNCW_CONN* in_pConn, bool in_bMayUnicast,
           const std::vector<unsigned char>& in_msg) {
    char bcast[16];
    unsigned short port = 0;
    TBX_F_MPI_MON_LAN_GetTarget(bcast, &port, nullptr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    if (in_bMayUnicast && in_pConn != nullptr && in_pConn->iUnicast == 1) {
        to.sin_addr.s_addr = htonl(in_pConn->dwDevIpaddr);
    } else if (inet_pton(AF_INET, bcast, &to.sin_addr) != 1) {
        return 0;
    }
    const int64_t start = TBX_F_MPI_MON_LAN_NowMs();
    for (;;) {
        ssize_t n =
            sendto(in_iSocket, in_msg.data(), in_msg.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        if (n == static_cast<ssize_t>(in_msg.size())) {
            return 1;
        }
        if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK) ||
            TBX_F_MPI_MON_LAN_NowMs() - start >= kSendWaitMs) {
            return 0;
        }
        pollfd p{in_iSocket, POLLOUT, 0};
        poll(&p, 1, 10);
    }
}

void WriteHead(tbxbo::Writer& w, size_t in_ulLen, uint8_t in_byType, uint32_t in_dwId) {
    w.U32(TBX_D_NSCOMMN_MAGIC);
    w.U16(static_cast<uint16_t>(in_ulLen));
    w.U8(in_byType);
    w.U8(0);
    w.U32(in_dwId);
    w.U32(0);
}

} // namespace

int TBX_F_MPI_MON_DNCW_ReadConnectReply(const unsigned char* in_pData, int in_iLen, uint32_t in_dwConnId,
                                        const char* in_sDevId, uint32_t* out_pdwResult,
                                        uint32_t* out_pdwDevConnId, char* out_sUser, char* out_sPassword) {
    _TBX_S_NSCOMMN_HEAD h;
    if (in_pData == nullptr || in_sDevId == nullptr || in_iLen < TBX_D_MPI_MON_DNCW_CONNECT_SIZE ||
        TBX_F_NSCOMMN_HEAD_Check(in_pData, in_iLen) != 1 ||
        TBX_F_NSCOMMN_HEAD_Read(in_pData, in_iLen, &h) == 0 ||
        h.byMsgType != TBX_D_MPI_MON_DNCW_VDC_CONNECT || h.byReplyFlag != 1 || h.dwConnId != in_dwConnId ||
        !DevIdMatches(in_pData + 16, in_sDevId)) {
        return 0;
    }
    tbxbo::Reader r(in_pData, static_cast<size_t>(in_iLen));
    r.Skip(48);
    uint32_t devConnId = r.U32();
    if (out_pdwResult != nullptr) {
        *out_pdwResult = h.dwResult;
    }
    if (out_pdwDevConnId != nullptr) {
        *out_pdwDevConnId = devConnId;
    }
    char text[TBX_D_MPI_MON_DNCW_CREDENTIAL_SIZE];
    r.Text(text, sizeof text);
    if (out_sUser != nullptr) {
        tbxbo::CopyText(out_sUser, TBX_D_MPI_MON_DNCW_CREDENTIAL_SIZE, text);
    }
    r.Text(text, sizeof text);
    if (out_sPassword != nullptr) {
        tbxbo::CopyText(out_sPassword, TBX_D_MPI_MON_DNCW_CREDENTIAL_SIZE, text);
    }
    std::memset(text, 0, sizeof text);
    return r.Ok() ? 1 : 0;
}

int TBX_F_MPI_MON_DNCW_ReadDevDatagram(const _TBX_S_MPI_MON_DNCW_CONN* in_pConn,
                                       const unsigned char* in_pData, int in_iLen, int* out_piOff,
                                       int* out_piLen) {
    // After the head: the device's id and its connection id, then (data) the data's length.
    tbxbo::Reader r(in_pData, in_iLen > 0 ? static_cast<size_t>(in_iLen) : 0);
    r.Seek(TBX_D_NSCOMMN_HEAD_SIZE);
    const unsigned char* devId = r.Span(kDevIdField);
    const uint32_t devConnId = r.U32();
    static_assert(TBX_D_NSCOMMN_HEAD_SIZE + kDevIdField + 4 == TBX_D_MPI_MON_DNCW_DISCONNECT_SIZE);
    _TBX_S_NSCOMMN_HEAD h;
    if (in_pConn == nullptr || !r.Ok() || TBX_F_NSCOMMN_HEAD_Check(in_pData, in_iLen) != 1 ||
        TBX_F_NSCOMMN_HEAD_Read(in_pData, in_iLen, &h) == 0 || h.dwConnId != in_pConn->dwConnId ||
        devConnId != in_pConn->dwDevConnId || !DevIdMatches(devId, in_pConn->sDevId)) {
        return TBX_D_MPI_MON_DNCW_RX_OTHER;
    }
    if (h.byMsgType == TBX_D_MPI_MON_DNCW_VDC_DEV_DISCONNECT) {
        return TBX_D_MPI_MON_DNCW_RX_CLOSED;
    }
    const uint32_t n = r.U32();
    static_assert(TBX_D_MPI_MON_DNCW_DISCONNECT_SIZE + 4 == TBX_D_MPI_MON_DNCW_DATA_HEAD_SIZE);
    if (h.byMsgType != TBX_D_MPI_MON_DNCW_VDC_DEV_SEND_DATA || !r.Ok()) {
        return TBX_D_MPI_MON_DNCW_RX_OTHER;
    }
    // Data without bytes carries nothing (the bus's channel ignores it too).
    if (n == 0 ||
        static_cast<uint64_t>(n) + TBX_D_MPI_MON_DNCW_DATA_HEAD_SIZE != static_cast<uint64_t>(in_iLen)) {
        return TBX_D_MPI_MON_DNCW_RX_OTHER;
    }
    if (out_piOff != nullptr) {
        *out_piOff = TBX_D_MPI_MON_DNCW_DATA_HEAD_SIZE;
    }
    if (out_piLen != nullptr) {
        *out_piLen = static_cast<int>(n);
    }
    return TBX_D_MPI_MON_DNCW_RX_DATA;
}

_TBX_S_MPI_MON_DNCW_CONN* TBX_F_MPI_MON_DNCW_ConnectDev(const char* in_sDevId, char* out_sUser,
                                                        char* out_sPassword) {
    if (in_sDevId == nullptr || std::strlen(in_sDevId) >= kDevIdField || out_sUser == nullptr ||
        out_sPassword == nullptr) {
        return nullptr;
    }
    auto* c = new (std::nothrow) _TBX_S_MPI_MON_DNCW_CONN{};
    if (c == nullptr) {
        TBX_F_LOG_SR_WriteLog("TBX_F_MPI_MON_DNCW_ConnectDev malloc fail.", 2);
        return nullptr;
    }
    tbxbo::CopyText(c->sDevId, sizeof c->sDevId, in_sDevId);
    c->dwConnId = TBX_F_MPI_MON_LAN_NewId();
    c->iSocket = TBX_F_MPI_MON_LAN_OpenUdp();
    if (c->iSocket < 0) {
        TBX_F_LOG_SR_WriteLog("TBX_F_MPI_MON_DNCW_ConnectDev socket fail.", 2);
        delete c;
        return nullptr;
    }
    std::vector<unsigned char> req(TBX_D_MPI_MON_DNCW_CONNECT_SIZE, 0);
    tbxbo::Writer w(req.data(), req.size());
    WriteHead(w, req.size(), TBX_D_MPI_MON_DNCW_VDC_CONNECT, c->dwConnId);
    w.Text(c->sDevId, kDevIdField);
    if (SendTo(c->iSocket, nullptr, false, req) != 1) {
        TBX_F_LOG_SR_WriteLog("TBX_F_MPI_MON_DNCW_ConnectDev sendto fail.", 2);
        close(c->iSocket);
        delete c;
        return nullptr;
    }
    std::vector<unsigned char> buf(kMaxDatagram + 1);
    const int64_t start = TBX_F_MPI_MON_LAN_NowMs();
    while (TBX_F_MPI_MON_LAN_NowMs() - start < TBX_D_MPI_MON_DNCW_CONNECT_WAIT_MS) {
        pollfd p{c->iSocket, POLLIN, 0};
        if (poll(&p, 1, kConnectRecvWaitMs) <= 0) {
            continue;
        }
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        ssize_t n =
            recvfrom(c->iSocket, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n <= 0 || n > kMaxDatagram) {
            continue;
        }
        uint32_t result = 0;
        if (TBX_F_MPI_MON_DNCW_ReadConnectReply(buf.data(), static_cast<int>(n), c->dwConnId, c->sDevId,
                                                &result, &c->dwDevConnId, out_sUser, out_sPassword) != 1) {
            continue;
        }
        std::memset(buf.data(), 0, static_cast<size_t>(n));
        if (result != 0) {
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_MPI_MON_DNCW_ConnectDev result %u fail.", result);
            out_sUser[0] = '\0';
            out_sPassword[0] = '\0';
            close(c->iSocket);
            delete c;
            return nullptr;
        }
        c->dwDevIpaddr = ntohl(from.sin_addr.s_addr);
        c->iUnicast = TBX_F_MPI_MON_LAN_IsOnLocalSubnet(c->dwDevIpaddr);
        return c;
    }
    TBX_F_LOG_SR_WriteLog("TBX_F_MPI_MON_DNCW_ConnectDev no reply fail.", 2);
    close(c->iSocket);
    delete c;
    return nullptr;
}

void TBX_F_MPI_MON_DNCW_DisconnectDev(_TBX_S_MPI_MON_DNCW_CONN* in_pConn) {
    if (in_pConn == nullptr) {
        return;
    }
    std::vector<unsigned char> msg(TBX_D_MPI_MON_DNCW_DISCONNECT_SIZE, 0);
    tbxbo::Writer w(msg.data(), msg.size());
    WriteHead(w, msg.size(), TBX_D_MPI_MON_DNCW_VDC_DISCONNECT, TBX_F_MPI_MON_LAN_NewId());
    w.Text(in_pConn->sDevId, kDevIdField);
    w.U32(in_pConn->dwDevConnId);
    if (SendTo(in_pConn->iSocket, in_pConn, false, msg) != 1) {
        TBX_F_LOG_SR_WriteLog("TBX_F_MPI_MON_DNCW_DisconnectDev sendto fail.", 2);
    }
    close(in_pConn->iSocket);
    delete in_pConn;
}

int TBX_F_MPI_MON_DNCW_SendData(_TBX_S_MPI_MON_DNCW_CONN* in_pConn, const unsigned char* in_pData,
                                int in_iLen) {
    if (in_pConn == nullptr || in_pData == nullptr || in_iLen < 0 ||
        in_iLen > kMaxDatagram - TBX_D_MPI_MON_DNCW_DATA_HEAD_SIZE) {
        return 0;
    }
    std::vector<unsigned char> msg(static_cast<size_t>(TBX_D_MPI_MON_DNCW_DATA_HEAD_SIZE + in_iLen), 0);
    tbxbo::Writer w(msg.data(), msg.size());
    WriteHead(w, msg.size(), TBX_D_MPI_MON_DNCW_VDC_SEND_DATA, in_pConn->dwConnId);
    w.Text(in_pConn->sDevId, kDevIdField);
    w.U32(in_pConn->dwDevConnId);
    w.U32(static_cast<uint32_t>(in_iLen));
    w.Bytes(in_pData, static_cast<size_t>(in_iLen));
    int ok = SendTo(in_pConn->iSocket, in_pConn, true, msg);
    // The message may carry a password.
    std::memset(msg.data(), 0, msg.size());
    if (ok != 1) {
        TBX_F_LOG_SR_WriteLog("TBX_F_MPI_MON_DNCW_SendData sendto fail.", 2);
    }
    return ok;
}

int TBX_F_MPI_MON_DNCW_RecvData(_TBX_S_MPI_MON_DNCW_CONN* in_pConn, unsigned char** io_ppBuf, int* io_piCap,
                                int* out_piLen, unsigned int* out_puiClosed, int in_iTimeout) {
    if (in_pConn == nullptr || io_ppBuf == nullptr || io_piCap == nullptr || out_piLen == nullptr ||
        out_puiClosed == nullptr) {
        return 0;
    }
    std::vector<unsigned char> buf(kMaxDatagram + 1);
    const int64_t start = TBX_F_MPI_MON_LAN_NowMs();
    do {
        pollfd p{in_pConn->iSocket, POLLIN, 0};
        if (poll(&p, 1, in_iTimeout > 100 ? 100 : (in_iTimeout > 0 ? in_iTimeout : 0)) <= 0) {
            continue;
        }
        ssize_t n = recv(in_pConn->iSocket, buf.data(), buf.size(), 0);
        if (n <= 0 || n > kMaxDatagram) {
            continue;
        }
        int off = 0;
        int len = 0;
        int kind = TBX_F_MPI_MON_DNCW_ReadDevDatagram(in_pConn, buf.data(), static_cast<int>(n), &off, &len);
        if (kind == TBX_D_MPI_MON_DNCW_RX_CLOSED) {
            *out_puiClosed = 1;
            *out_piLen = 0;
            return 1;
        }
        if (kind != TBX_D_MPI_MON_DNCW_RX_DATA) {
            continue;
        }
        if (*io_ppBuf == nullptr || *io_piCap < len + 1) {
            auto* grown = static_cast<unsigned char*>(std::realloc(*io_ppBuf, static_cast<size_t>(len) + 1));
            if (grown == nullptr) {
                TBX_F_LOG_SR_WriteLog("TBX_F_MPI_MON_DNCW_RecvData malloc fail.", 2);
                return 0;
            }
            *io_ppBuf = grown;
            *io_piCap = len + 1;
        }
        std::memcpy(*io_ppBuf, buf.data() + off, static_cast<size_t>(len));
        (*io_ppBuf)[len] = 0;
        *out_piLen = len;
        *out_puiClosed = 0;
        return 1;
    } while (TBX_F_MPI_MON_LAN_NowMs() - start < in_iTimeout);
    return 0;
}

int TBX_F_MPI_MON_DNCW_RecvUntil(_TBX_S_MPI_MON_DNCW_CONN* in_pConn, int in_iWaitMs, bool in_bBeyond,
                                 const std::function<bool(const unsigned char*, int)>& in_fnTake) {
    unsigned char* buf = nullptr;
    int cap = 0;
    int end = TBX_D_MPI_MON_DNCW_WAIT_NONE;
    const int64_t start = TBX_F_MPI_MON_LAN_NowMs();
    for (;;) {
        const int64_t passed = TBX_F_MPI_MON_LAN_NowMs() - start;
        if (in_bBeyond ? passed > in_iWaitMs : passed >= in_iWaitMs) {
            break;
        }
        int len = 0;
        unsigned int closed = 0;
        if (TBX_F_MPI_MON_DNCW_RecvData(in_pConn, &buf, &cap, &len, &closed, 100) != 1) {
            continue;
        }
        if (closed != 0) {
            end = TBX_D_MPI_MON_DNCW_WAIT_CLOSED;
            break;
        }
        if (in_fnTake(buf, len)) {
            end = TBX_D_MPI_MON_DNCW_WAIT_TAKEN;
            break;
        }
    }
    std::free(buf);
    return end;
}

_TBX_S_MPI_MON_DNCW_CONN* TBX_F_MPI_MON_DNCW_ConnectDevUser(const char* in_sDevId, char* out_sUser,
                                                            const char* in_sStep) {
    char pwd[TBX_D_MPI_MON_DNCW_CREDENTIAL_SIZE];
    _TBX_S_MPI_MON_DNCW_CONN* conn = TBX_F_MPI_MON_DNCW_ConnectDev(in_sDevId, out_sUser, pwd);
    std::memset(pwd, 0, sizeof pwd);
    if (conn == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "%s TBX_F_MPI_MON_DNCW_ConnectDev fail.", in_sStep);
    }
    return conn;
}
