// The receive loops that take outside bytes from their own sockets, fed over loopback: the
// user lookup's datagram wait and its TCP reader, the statistics reporter's datagram loop,
// the alarm receiver's TCP receive step (then its item queue) and the server test's pass
// over its UDP port; and the one-shot calls over a connection of their own (the direct call,
// the user-at-server query, the newest-version query of an offline record, the datagram user
// query on a clock that steps) against a server that answers with the input. Each loop must end once what was
// sent is taken (nothing waits for a time-out), keep its buffer within its capacity and hand on only
// well-formed results.
//
// Input: byte 0 picks the loop. For the loops, records of a 16-bit little-endian length and
// that many bytes follow: datagrams, or pieces of the stream. For the calls, a flags byte
// (bit 0: the rest goes out as it is, else as the body of an answer that echoes the
// request's function and ids, or for the datagram query the request's transaction id), a
// result byte (not used by the datagram query) and the rest.
#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_MnServer.h"
#include "TBX_MPI_MON_PrAlarmRecv.h"
#include "TBX_MPI_MON_PrDevList.h"
#include "TBX_MPI_MON_PrUserQuery.h"
#include "TBX_NETCOM_ServerBySelect.h"
#include "TBX_MON_COM_PACKET_SetHead.h"
#include "TBX_MPI_MON_PrClient.h"
#include "TBX_MPI_MON_VerInfoRequ.h"
#include "TBX_NET_STP_McServer.h"
#include "TBX_SMP_COM_TRANS_Client.h"
#include "TBX_SYS_ByteOrder.h"
#include "fuzz_check.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kTransId = 0x11223344;

std::vector<std::vector<unsigned char>> Records(const uint8_t* data, size_t size) {
    std::vector<std::vector<unsigned char>> out;
    size_t at = 0;
    while (at + 2 <= size && out.size() < 64) {
        size_t len = static_cast<size_t>(data[at]) | static_cast<size_t>(data[at + 1]) << 8;
        at += 2;
        len = len < size - at ? len : size - at;
        out.emplace_back(data + at, data + at + len);
        at += len;
    }
    return out;
}

// A UDP socket on 127.0.0.1 that the datagrams are sent from.
struct Sender {
    Sender() {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        Check(fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0);
        socklen_t l = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
        port = ntohs(a.sin_port);
    }
    ~Sender() { close(fd); }
    // Sends every datagram to the port; all are queued at the receiver when this returns.
    void SendAll(uint16_t to, const std::vector<std::vector<unsigned char>>& grams) const {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(to);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (const auto& g : grams) {
            sendto(fd, g.data(), g.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
        }
    }
    int fd = -1;
    uint16_t port = 0;
};

uint16_t LocalPort(int fd) {
    sockaddr_in a{};
    socklen_t l = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
    return ntohs(a.sin_port);
}

// A connected stream pair: the loop reads end 0; the pieces are written to end 1, which is
// then shut for writing, so the loop sees the end after the last piece.
struct Stream {
    explicit Stream(const std::vector<std::vector<unsigned char>>& pieces) {
        Check(socketpair(AF_UNIX, SOCK_STREAM, 0, fd) == 0);
        for (const auto& p : pieces) {
            if (!p.empty() &&
                send(fd[1], p.data(), p.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(p.size())) {
                break;
            }
        }
        shutdown(fd[1], SHUT_WR);
    }
    ~Stream() {
        if (fd[0] >= 0) {
            close(fd[0]);
        }
        close(fd[1]);
    }
    int fd[2] = {-1, -1};
};

int FromSender(void* user, const char* ipaddr, uint16_t port) {
    return strcmp(ipaddr, "127.0.0.1") == 0 && port == *static_cast<uint16_t*>(user) ? 1 : 0;
}

void UserLookupDatagrams(const std::vector<std::vector<unsigned char>>& grams) {
    Sender sender;
    const int fd = TBX_F_MPI_MON_PR_QUAS_StartUdpListen();
    Check(fd >= 0);
    sender.SendAll(LocalPort(fd), grams);
    char addr[TBX_D_MPI_MON_QUAS_AUTH_ADDR_SIZE + 1];
    memset(addr, 'x', sizeof addr);
    uint16_t port = 0;
    if (TBX_F_MPI_MON_PR_QUAS_RecvUdpData(fd, 1, FromSender, &sender.port, kTransId, addr, &port) == 1) {
        Check(memchr(addr, 0, TBX_D_MPI_MON_QUAS_AUTH_ADDR_SIZE) != nullptr);
    }
    Check(addr[TBX_D_MPI_MON_QUAS_AUTH_ADDR_SIZE] == 'x');
    TBX_F_SYS_SOCKET_Close(fd);
}

void UserLookupStream(const std::vector<std::vector<unsigned char>>& pieces) {
    Stream s(pieces);
    uint32_t exist = 7;
    const int answered = TBX_F_MPI_MON_PR_QUAS_DoTcpRecvData(s.fd[0], kTransId, &exist);
    Check(answered == 0 || answered == 1);
}

void ReporterDatagrams(const std::vector<std::vector<unsigned char>>& grams) {
    Sender sender;
    _TBX_S_MPI_MON_MN_SERVER_DATA d{};
    d.iSocket = -1;
    Check(TBX_F_MPI_MON_MN_InitData(&d) == 1 && TBX_F_MPI_MON_MN_StartUdpListenPort(&d) == 1);
    strcpy(d.sIpaddr, "127.0.0.1");
    d.usPort = sender.port;
    d.dwResolved = 1;
    d.iState.store(TBX_D_MPI_MON_MN_STATE_SEND);
    sender.SendAll(d.usLocalPort, grams);
    TBX_F_MPI_MON_MN_RecvUdpDataAndDoWork(&d, 1);
    Check(d.iRecvLen >= 0 && d.iRecvLen <= d.iRecvBufCap);
    const int32_t state = d.iState.load();
    Check(state == TBX_D_MPI_MON_MN_STATE_SEND || state == TBX_D_MPI_MON_MN_STATE_ACKED);
    TBX_F_MPI_MON_MN_StopUdpListenPort(&d);
    TBX_F_MPI_MON_MN_UninitData(&d);
}

void AlarmReceiverStream(const std::vector<std::vector<unsigned char>>& pieces, bool loggedIn) {
    Stream s(pieces);
    auto w = std::make_unique<_TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA>();
    Check(TBX_F_MPI_MON_PR_ARWD_InitWorkData(w.get()) == 1);
    strcpy(w->sUserId, "user");
    w->iTcpSocket = s.fd[0];
    s.fd[0] = -1; // the receiver closes it
    w->iState.store(loggedIn ? TBX_D_MPI_MON_ARWD_STATE_LOGGED_IN : TBX_D_MPI_MON_ARWD_STATE_LOGIN);
    // Until the receiver has dropped the connection (the end of the stream or a bad packet).
    for (int i = 0; i < 1000 && w->iTcpSocket >= 0; ++i) {
        TBX_F_MPI_MON_PR_ARWD_DoRecvDataWork(w.get(), 1);
        Check(w->iRecvLen >= 0 && w->iRecvLen <= w->iRecvBufCap);
        const int32_t state = w->iState.load();
        Check(state >= TBX_D_MPI_MON_ARWD_STATE_IDLE && state <= TBX_D_MPI_MON_ARWD_STATE_LOGGED_IN);
    }
    Check(w->iTcpSocket < 0);
    _TBX_S_MPI_MON_PUSH_MSG item;
    while (TBX_F_MPI_MON_AS_GetAlarmMsg(w.get(), &item, 0) == 1) {
    }
    TBX_F_MPI_MON_PR_ARWD_UninitWorkData(w.get());
}

int64_t FixedClock(void*) {
    return 0x20000000;
}

void ServerTestDatagrams(const std::vector<std::vector<unsigned char>>& grams) {
    Sender sender;
    auto d = std::make_unique<_TBX_S_NET_STP_MC_SERVER_DATA>();
    _TBX_S_SYS_CLOCK clock{&FixedClock, nullptr};
    Check(TBX_F_NET_STP_MC_InitData(d.get(), "127.0.0.1", sender.port, 0, 0, &clock) == 1);
    Check(TBX_F_NET_STP_MC_StartNetServer(d.get()) == 1 && TBX_F_NET_STP_MC_OpenUdpListen(d.get()) == 1);
    // The probes were sent to the sender's port with the ticks 0x10000000 + probe index.
    const int idx = TBX_F_NET_STP_MC_AddServer(d.get(), 0x7F000001u, sender.port, 1);
    Check(idx >= 0);
    for (int p = 0; p < TBX_D_NET_STP_PROBE_NUM; ++p) {
        d->pServer[idx]->stProbe[p].dwSendTick = 0x10000000u + static_cast<uint32_t>(p);
        d->pServer[idx]->stProbe[p].usFlags = TBX_D_NET_STP_PROBE_SENT;
    }
    sender.SendAll(d->usUdpPort, grams);
    // A pass without a datagram waiting would only wait out its time.
    if (!grams.empty()) {
        TBX_F_NET_STP_MC_DoWorkPass(d.get());
    }
    Check(d->iServerNum >= 1 && d->iServerNum <= TBX_D_NET_STP_MAX_SERVER_NUM);
    TBX_F_NET_STP_MC_CloseUdpListen(d.get());
    TBX_F_NETCOM_CloseNetServer(d->pNetServer);
    d->pNetServer = nullptr;
    TBX_F_NET_STP_MC_UninitData(d.get());
}

// A TCP server on loopback that answers each connection's request once, with what the
// current input gives, then ends its side.
class Responder {
  public:
    Responder() {
        listen_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        Check(listen_ >= 0 && bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
              listen(listen_, 4) == 0);
        port_ = LocalPort(listen_);
        std::thread([this] { Serve(); }).detach();
    }
    uint16_t port() const { return port_; }
    void Set(bool raw, uint32_t result, std::vector<unsigned char> bytes) {
        std::lock_guard<std::mutex> lock(m_);
        raw_ = raw;
        result_ = result;
        bytes_ = std::move(bytes);
    }

  private:
    // Up to n bytes within the wait; fewer when the peer ends or is silent.
    static size_t Read(int fd, unsigned char* out, size_t n) {
        size_t got = 0;
        while (got < n) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 2000) <= 0) {
                break;
            }
            const ssize_t r = recv(fd, out + got, n - got, 0);
            if (r <= 0) {
                break;
            }
            got += static_cast<size_t>(r);
        }
        return got;
    }
    void Serve() {
        for (;;) {
            const int fd = accept(listen_, nullptr, nullptr);
            if (fd < 0) {
                continue;
            }
            unsigned char head[TBX_D_MON_COM_PACKET_HEAD_LEN] = {};
            const size_t got = Read(fd, head, sizeof head);
            const uint32_t total = tbxbo::Get32(head + 4);
            std::vector<unsigned char> rest(total > sizeof head && total < 65536 ? total - sizeof head : 0);
            Read(fd, rest.data(), rest.size());
            std::vector<unsigned char> answer;
            {
                std::lock_guard<std::mutex> lock(m_);
                if (raw_) {
                    answer = bytes_;
                } else {
                    answer.resize(TBX_D_MON_COM_PACKET_HEAD_LEN + bytes_.size());
                    _TBX_S_MON_COM_PACKET_OUTER outer{TBX_D_MON_COM_PACKET_MAGIC,
                                                      static_cast<uint32_t>(answer.size()), 0, 0, 0};
                    _TBX_S_SMP_COM_PACKET_HEAD h{TBX_D_MON_COM_PACKET_VERSION,
                                                 TBX_D_MON_COM_PACKET_RESPONSE,
                                                 got == sizeof head ? tbxbo::Get32(head + 20) : 0,
                                                 tbxbo::Get32(head + 24),
                                                 tbxbo::Get32(head + 28),
                                                 result_,
                                                 static_cast<uint32_t>(bytes_.size())};
                    TBX_F_MON_COM_PACKET_WriteHead(answer.data(), &outer, &h);
                    std::copy(bytes_.begin(), bytes_.end(), answer.begin() + TBX_D_MON_COM_PACKET_HEAD_LEN);
                }
            }
            send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
            shutdown(fd, SHUT_WR);
            unsigned char drain[4096];
            while (Read(fd, drain, sizeof drain) == sizeof drain) {
            }
            close(fd);
        }
    }

    int listen_ = -1;
    uint16_t port_ = 0;
    std::mutex m_;
    bool raw_ = false;
    uint32_t result_ = 0;
    std::vector<unsigned char> bytes_;
};

// A UDP server on loopback that answers every datagram with the current input's bytes, the
// transaction id of the request put in at 52 unless the bytes go out as they are.
class DatagramResponder {
  public:
    DatagramResponder() {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        Check(fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0);
        port_ = LocalPort(fd_);
        std::thread([this] { Serve(); }).detach();
    }
    uint16_t port() const { return port_; }
    void Set(bool raw, std::vector<unsigned char> bytes) {
        std::lock_guard<std::mutex> lock(m_);
        raw_ = raw;
        bytes_ = std::move(bytes);
    }

  private:
    void Serve() {
        unsigned char buf[2048];
        for (;;) {
            sockaddr_in from{};
            socklen_t l = sizeof from;
            const ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &l);
            if (n < 0) {
                continue;
            }
            std::vector<unsigned char> answer;
            {
                std::lock_guard<std::mutex> lock(m_);
                answer = bytes_;
                if (!raw_ && n >= 56 && answer.size() >= 56) {
                    memcpy(answer.data() + 52, buf + 52, 4);
                }
            }
            sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), l);
        }
    }

    int fd_ = -1;
    uint16_t port_ = 0;
    std::mutex m_;
    bool raw_ = false;
    std::vector<unsigned char> bytes_;
};

// The user lookup's clock for the datagram query: a second on at every reading, so that its
// resends and its limit come after a few answers, not after seconds.
int64_t g_lookupNowMs = 0;
int64_t LookupClock(void*) {
    return g_lookupNowMs += 1000;
}

int BusAuthAddr(_TBX_S_MPI_MON_CLIENT_DATA*, char* out_sAddr, uint16_t* out_pusPort);

Responder& Server() {
    static Responder& r = *new Responder;
    return r;
}

int BusAuthAddr(_TBX_S_MPI_MON_CLIENT_DATA*, char* out_sAddr, uint16_t* out_pusPort) {
    strcpy(out_sAddr, "127.0.0.1");
    *out_pusPort = Server().port();
    return 1;
}

void Calls(int which, const uint8_t* data, size_t size) {
    if (size < 2) {
        return;
    }
    if (which == 3) {
        static DatagramResponder& udp = *new DatagramResponder;
        udp.Set((data[0] & 1) != 0, std::vector<unsigned char>(data + 2, data + size));
        const _TBX_S_MPI_MON_QUAS_ENV env{_TBX_S_SYS_CLOCK{&LookupClock, nullptr}, nullptr};
        uint32_t flag = 0;
        char addr[TBX_D_MPI_MON_QUAS_USER_ADDR_SIZE];
        char text[TBX_D_MPI_MON_QUAS_USER_TEXT_SIZE];
        if (TBX_F_MPI_MON_CLT_UdpQueryUserOfAuthSrvAddr("127.0.0.1", udp.port(), "user", &flag, addr, text,
                                                        &env) == 0) {
            Check(memchr(addr, 0, sizeof addr) != nullptr && strnlen(text, sizeof text) < 16);
        }
        return;
    }
    Responder& server = Server();
    server.Set((data[0] & 1) != 0, data[1], std::vector<unsigned char>(data + 2, data + size));
    if (which == 0) {
        const unsigned char ask[] = {'q', '?'};
        uint32_t result = 0;
        unsigned char* body = nullptr;
        int cap = 0;
        int len = 0;
        const int r = TBX_F_SMP_COM_TRANS_DirectCallRemoteProcess(
            "127.0.0.1", server.port(), 0x3810F, ask, sizeof ask, &result, &body, &cap, &len, 3000);
        Check(r != 0 || (body != nullptr && len > 0 && len <= cap));
        TBX_F_SMP_COM_TRANS_ReleaseDataBuf(body);
    } else if (which == 1) {
        uint32_t flag = 0;
        char addr[TBX_D_MPI_MON_QUAS_REDIRECT_ADDR_SIZE];
        char text[TBX_D_MPI_MON_QUAS_REDIRECT_ADDR_SIZE];
        if (TBX_F_MPI_MON_CLT_QueryUserOfAuthSrvAddr("127.0.0.1", server.port(), "user", &flag, addr, text) ==
            0) {
            Check(memchr(addr, 0, sizeof addr) != nullptr && memchr(text, 0, sizeof text) != nullptr);
        }
    } else {
        // A bare record whose only use is its address reader.
        static _TBX_S_MPI_MON_CLIENT_DATA* const record = [] {
            auto* r = new _TBX_S_MPI_MON_CLIENT_DATA();
            r->pfnBusAuthAddr = BusAuthAddr;
            return r;
        }();
        _TBX_S_MPI_MON_NEW_VER_INFO info{};
        if (TBX_F_MPI_MON_PR_SingleConnGetNewVerInfo(record, 7, "desk-client", "model-X", &info) == 1) {
            Check(memchr(info.sText1, 0, sizeof info.sText1) != nullptr &&
                  memchr(info.sText4, 0, sizeof info.sText4) != nullptr);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TBX_F_LOG_SR_SetIfShowLog(0);
    TBX_F_LOG_SR_SetIfWriteLogToFile(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    if (data[0] % 10 >= 6) {
        Calls(data[0] % 10 - 6, data + 1, size - 1);
        return 0;
    }
    const std::vector<std::vector<unsigned char>> records = Records(data + 1, size - 1);
    switch (data[0] % 10) {
    case 0:
        UserLookupDatagrams(records);
        break;
    case 1:
        UserLookupStream(records);
        break;
    case 2:
        ReporterDatagrams(records);
        break;
    case 3:
    case 4:
        AlarmReceiverStream(records, data[0] % 10 == 4);
        break;
    default:
        ServerTestDatagrams(records);
        break;
    }
    return 0;
}
