/*
 * Runs two reliable-UDP modules against each other, either over a simulated link or over real
 * loopback sockets, and checks what a connection carried. In MemLink, each module's send callback
 * pushes datagrams into one priority queue ordered by due time and then by send order. Step
 * delivers due datagrams, runs both timers on the simulated clock and hands events to a handler,
 * or stores them when there is none. StreamPeer feeds a seeded ByteStream into a connection on
 * send-space events and reads it back on receive events, hashing both directions with Sha256. A
 * writer with a reader set leaves (offset, time) marks on that reader so it can measure delivery
 * delay. SocketNode and RunNodes drive modules the same way on real sockets and wall-clock time.
 */
#include "rudp_harness.h"

#include "TBX_SYS_Thread.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace tbxrudp {

// ---- datagram helpers ----

_TBX_S_RB_UDP_COM_HEAD HeadOf(const std::vector<uint8_t>& datagram) {
    // h starts zeroed, so any field ReadHead leaves alone reads as zero.
    _TBX_S_RB_UDP_COM_HEAD h{};
    TBX_F_RB_UDP_SP_ReadHead(datagram.data(), static_cast<int>(datagram.size()), &h);
    return h;
}

std::vector<uint8_t> MakeDatagram(uint32_t dst, uint32_t src, uint32_t seq, uint32_t ack, uint16_t flags,
                                  uint16_t window, const std::vector<uint8_t>& payload) {
    // wPacketSize counts the whole datagram, so a 10-byte payload gives TBX_D_RB_UDP_HEAD_LEN +
    // 10.
    std::vector<uint8_t> d(TBX_D_RB_UDP_HEAD_LEN + payload.size());
    _TBX_S_RB_UDP_COM_HEAD h{};
    h.dwPacketFlag = TBX_D_RB_UDP_PACKET_FLAG;
    h.dwDstConnId = dst;
    h.dwSrcConnId = src;
    h.dwSeqNum = seq;
    h.dwAckNum = ack;
    h.wFlags = flags;
    h.wWindow = window;
    h.wPacketSize = static_cast<uint16_t>(d.size());
    TBX_F_RB_UDP_SP_WriteHead(d.data(), &h);
    TBX_F_RB_UDP_SP_SetHeadCheckSum(d.data());
    std::copy(payload.begin(), payload.end(), d.begin() + TBX_D_RB_UDP_HEAD_LEN);
    return d;
}

// ---- MemLink ----

MemLink::MemLink(uint64_t seed, Impairment aToB, Impairment bToA) : rng_(seed) {
    // Each side gets a fixed address and port, and its apparent address starts equal to it until
    // SetApparentAddress changes it.
    side_[0].ip = 0x0A000001;
    side_[0].port = 4000;
    side_[1].ip = 0x0A000002;
    side_[1].port = 5000;
    side_[0].imp = aToB;
    side_[1].imp = bToA;
    for (int i = 0; i < 2; ++i) {
        side_[i].link = this;
        side_[i].index = i;
        side_[i].apparentIp = side_[i].ip;
        side_[i].apparentPort = side_[i].port;
        // link and index are set before the module is made, because its callbacks receive this
        // Side as their user pointer and read both.
        MakeModule(i);
    }
}

MemLink::~MemLink() {
    for (auto& s : side_) {
        TBX_F_RB_UDP_DestroyRbUdpModule(s.module);
    }
}

void MemLink::MakeModule(int side) {
    Side& s = side_[side];
    // Any module the side already holds is destroyed before the new one is created.
    TBX_F_RB_UDP_DestroyRbUdpModule(s.module);
    _TBX_S_SYS_CLOCK clock;
    // The module's clock reads now_, so it only sees time move when Step or Advance moves it.
    clock.pfnNow = &MemLink::Clock;
    clock.pUser = this;
    s.module = TBX_F_RB_UDP_CreateRbUdpModule(&MemLink::SendCallback, &s, &MemLink::OobCallback, &s, &clock);
}

void MemLink::SetInitSequence(int side, uint32_t seq) {
    TBX_F_RB_UDP_SetInitSequence(side_[side].module, seq);
}

int64_t MemLink::Clock(void* user) {
    return static_cast<MemLink*>(user)->now_;
}

int MemLink::SendCallback(void* user, uint32_t, uint32_t peerIp, uint16_t peerPort, const unsigned char* data,
                          int len, int priority, uint32_t, uint32_t, int kind) {
    Side& s = *static_cast<Side*>(user);
    MemLink& link = *s.link;
    Datagram d;
    d.llTime = link.now_;
    d.iFrom = s.index;
    d.iPriority = priority;
    d.iKind = kind;
    d.dwPeerIp = peerIp;
    d.wPeerPort = peerPort;
    d.bytes.assign(data, data + len);
    s.stats.sent++;
    // The tap runs before any random draw, so a tapped-away datagram is counted as sent and lost
    // and never shifts the seeded sequence of later impairments.
    if (link.tap_ && !link.tap_(d)) {
        s.stats.lost++;
        if (link.record_) {
            s.sent.push_back(std::move(d));
        }
        // Every path here returns 1, whatever the link does with the datagram.
        return 1;
    }
    // Addressed to the other side under its real or its apparent address?
    const Side& o = link.side_[1 - s.index];
    // A datagram addressed anywhere but the other side's real or apparent address is counted as
    // lost.
    const bool reaches =
        (peerIp == o.ip && peerPort == o.port) || (peerIp == o.apparentIp && peerPort == o.apparentPort);
    const Impairment& imp = s.imp;
    std::uniform_real_distribution<double> u(0.0, 1.0);
    int copies = 0;
    // Checks run in order: address, MTU, loss, then duplication. A random number is drawn only
    // when a check is reached, so an oversize datagram draws none.
    if (!reaches) {
        s.stats.lost++;
    } else if (imp.iMtu > 0 && len > imp.iMtu) {
        s.stats.oversize++;
    } else if (u(link.rng_) < imp.dLoss) {
        s.stats.lost++;
    } else {
        copies = 1;
        if (u(link.rng_) < imp.dDuplicate) {
            copies = 2;
            s.stats.duplicated++;
        }
    }
    for (int i = 0; i < copies; ++i) {
        Pending p;
        // For example, now 1000 with delay 20 gives due 1020; a reordered copy with iReorderMs 5
        // then lands at 1021 to 1025.
        p.due = link.now_ + imp.iDelayMs;
        if (imp.dReorder > 0 && u(link.rng_) < imp.dReorder) {
            p.due +=
                1 + static_cast<int64_t>(link.rng_() % static_cast<uint64_t>(std::max(1, imp.iReorderMs)));
            s.stats.reordered++;
        }
        // order_ breaks ties, so datagrams due at the same time arrive in send order (see
        // Pending::operator>).
        p.order = link.order_++;
        p.to = 1 - s.index;
        // The receiver sees the sender's apparent address, which is how NAT rebinding is
        // simulated.
        p.fromIp = s.apparentIp;
        p.fromPort = s.apparentPort;
        // The last copy may steal the bytes only when recording is off, since d is stored
        // afterwards when it is on.
        if (i + 1 == copies && !link.record_) {
            p.bytes = std::move(d.bytes);
        } else {
            p.bytes = d.bytes;
        }
        link.pending_.push(std::move(p));
    }
    if (link.record_) {
        s.sent.push_back(std::move(d));
    }
    return 1;
}

int MemLink::OobCallback(void* user, uint32_t conn, uint32_t, uint16_t, uint32_t seq,
                         const unsigned char* data, int len) {
    Side& s = *static_cast<Side*>(user);
    // Without an OOB handler the data is discarded; 1 is returned either way.
    if (s.link->onOob_) {
        s.link->onOob_(s.index, conn, seq, std::vector<uint8_t>(data, data + len));
    }
    return 1;
}

void MemLink::SetApparentAddress(int from, uint32_t ip, uint16_t port) {
    side_[from].apparentIp = ip;
    side_[from].apparentPort = port;
}

// Side 0 is drained fully before side 1; each loop ends when GetMsgData returns 0.
void MemLink::DrainEvents() {
    for (int i = 0; i < 2; ++i) {
        Msg m{};
        while (TBX_F_RB_UDP_GetMsgData(side_[i].module, &m)) {
            if (onEvent_) {
                onEvent_(i, m);
            } else {
                // Stored events pile up in Events(side) until the test clears them.
                side_[i].events.push_back(m);
            }
        }
    }
}

int MemLink::Inject(int to, const std::vector<uint8_t>& bytes, uint32_t fromIp, uint16_t fromPort) {
    // Inject skips the tap, the impairment, the stats and the queue; the bytes arrive at the
    // current now_.
    int r = TBX_F_RB_UDP_InputRecvUdpData(side_[to].module, 1, fromIp, fromPort, bytes.data(),
                                          static_cast<int>(bytes.size()));
    DrainEvents();
    return r;
}

void MemLink::Step(int64_t until) {
    while (true) {
        // Each Step handles one point in time: the earlier of the next timer tick and the earliest
        // pending datagram.
        const int64_t nextTimer = lastTimer_ + timerPeriod_;
        int64_t t = nextTimer;
        if (!pending_.empty() && pending_.top().due < t) {
            t = pending_.top().due;
        }
        // If that point is past until, the clock just jumps to until. Example: lastTimer_ 1000,
        // period 10, empty queue, until 1005 gives now_ 1005 and nothing runs.
        if (t > until) {
            now_ = std::max(now_, until);
            return;
        }
        // max keeps the simulated clock from ever moving backward.
        now_ = std::max(now_, t);
        bool any = false;
        // Every datagram due by now is delivered before events are drained once.
        while (!pending_.empty() && pending_.top().due <= now_) {
            // The const_cast move is allowed only because the element is popped on the next line;
            // priority_queue exposes top() as const.
            Pending p = std::move(const_cast<Pending&>(pending_.top()));
            pending_.pop();
            side_[p.to].stats.delivered++;
            TBX_F_RB_UDP_InputRecvUdpData(side_[p.to].module, 1, p.fromIp, p.fromPort, p.bytes.data(),
                                          static_cast<int>(p.bytes.size()));
            any = true;
        }
        if (any) {
            DrainEvents();
        }
        // lastTimer_ takes the time the timers actually ran, so the next tick counts from here.
        if (now_ >= nextTimer) {
            lastTimer_ = now_;
            TBX_F_RB_UDP_Timer(side_[0].module);
            TBX_F_RB_UDP_Timer(side_[1].module);
            DrainEvents();
        }
        // One pass per call; Advance and RunUntil loop.
        return;
    }
}

void MemLink::Advance(int64_t ms) {
    const int64_t until = now_ + ms;
    while (now_ < until) {
        Step(until);
    }
    // A final drain hands over events raised by the last Step.
    DrainEvents();
}

bool MemLink::RunUntil(const std::function<bool()>& done, int64_t limitMs) {
    const int64_t until = now_ + limitMs;
    while (!done()) {
        if (now_ >= until) {
            // At the limit done() is checked once more, so a condition met by the last Step still
            // counts.
            return done();
        }
        Step(until);
    }
    return true;
}

bool MemLink::Connect(uint32_t* conn0, uint32_t* conn1, bool efs, int64_t limitMs) {
    uint32_t id0 = 0;
    // The connection always goes from side 0 to side 1's real address.
    int ok = efs ? TBX_F_RB_UDP_SetupEfsLogicConnect(side_[0].module, 1, side_[1].ip, side_[1].port, &id0)
                 : TBX_F_RB_UDP_SetupLogicConnect(side_[0].module, 1, side_[1].ip, side_[1].port, &id0);
    if (!ok) {
        return false;
    }
    bool got0 = false;
    bool got1 = false;
    uint32_t id1 = 0;
    // The temporary handler catches side 0's successful CONNECT_RESULT for id0 and the first
    // CONNECT_REQU on side 1, whose id becomes id1. Every other event goes to the saved handler or
    // the side's store, so none is lost. The saved handler is restored even after a timeout.
    EventFn saved = onEvent_;
    onEvent_ = [&](int side, const Msg& m) {
        if (side == 0 && m.iEvent == TBX_D_RB_UDP_EVENT_CONNECT_RESULT && m.dwConnId == id0 &&
            m.iValue == 0) {
            got0 = true;
        } else if (side == 1 && m.iEvent == TBX_D_RB_UDP_EVENT_CONNECT_REQU && !got1) {
            got1 = true;
            id1 = m.dwConnId;
        } else if (saved) {
            saved(side, m);
        } else {
            side_[side].events.push_back(m);
        }
    };
    bool done = RunUntil([&] { return got0 && got1; }, limitMs);
    onEvent_ = saved;
    // The ids are written even when the run timed out; id1 stays 0 if side 1 never saw a request.
    if (conn0 != nullptr) {
        *conn0 = id0;
    }
    if (conn1 != nullptr) {
        *conn1 = id1;
    }
    return done;
}

// ---- Sha256 ----

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
    EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr);
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
}

void Sha256::Update(const uint8_t* data, size_t len) {
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data, len);
}

std::string Sha256::HexDigest() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // This finishes the context, so no Update may follow. SHA-256 gives n = 32 bytes, which makes
    // 64 hex characters.
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), md, &n);
    static const char* kHex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < n; ++i) {
        // The high nibble comes first, so byte 0xA5 becomes "a5".
        out += kHex[md[i] >> 4];
        out += kHex[md[i] & 15];
    }
    return out;
}

// ---- ByteStream ----

void ByteStream::Fill(uint8_t* out, size_t len) {
    // word_ and left_ carry over between calls, so output does not depend on how a caller splits
    // its lengths.
    size_t i = 0;
    while (i < len) {
        if (left_ == 0) {
            // xorshift64*
            state_ ^= state_ >> 12;
            state_ ^= state_ << 25;
            state_ ^= state_ >> 27;
            word_ = state_ * 0x2545F4914F6CDD1Dull;
            left_ = 8;
        }
        // The fast path copies a whole word only while none of it has been used and 8 or more
        // bytes are wanted.
        if (left_ == 8 && len - i >= 8) {
            memcpy(out + i, &word_, 8);
            i += 8;
            left_ = 0;
            continue;
        }
        // The byte-by-byte path emits the lowest byte first: left_ 8 shifts by 0, left_ 1 shifts
        // by 56.
        out[i++] = static_cast<uint8_t>(word_ >> (8 * (8 - left_)));
        left_--;
    }
}

// ---- StreamPeer ----

StreamPeer::StreamPeer(_TBX_S_RB_UDP_MODULE_DATA* module, uint32_t conn, uint64_t total, uint64_t seed,
                       ClockFn clock, int chunk)
    : module_(module), conn_(conn), total_(total), gen_(seed), clock_(std::move(clock)), chunk_(chunk),
      buf_(static_cast<size_t>(std::max(chunk, 65536))) {}

void StreamPeer::Pump() {
    while (queued_ < total_ && TBX_F_RB_UDP_CheckConnIfAllowSend(module_, conn_)) {
        // Example: total 40000 with chunk 16384 sends 16384, 16384, then 7232.
        const int n = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(chunk_), total_ - queued_));
        gen_.Fill(buf_.data(), static_cast<size_t>(n));
        if (!TBX_F_RB_UDP_SendData(module_, conn_, buf_.data(), n, 0)) {
            return;
        }
        sent_.Update(buf_.data(), static_cast<size_t>(n));
        queued_ += static_cast<uint64_t>(n);
        if (reader_ != nullptr) {
            // The mark goes to the reader, which turns it into a delay once its received count
            // reaches queued_.
            reader_->marks_.emplace_back(queued_, clock_());
        }
    }
}

void StreamPeer::Drain() {
    while (true) {
        // Each read takes up to buf_.size() bytes, which is at least 65536.
        int n = TBX_F_RB_UDP_RecvData(module_, conn_, static_cast<int>(buf_.size()), buf_.data(), nullptr,
                                      nullptr, nullptr);
        if (n <= 0) {
            return;
        }
        recv_.Update(buf_.data(), static_cast<size_t>(n));
        received_ += static_cast<uint64_t>(n);
        const int64_t now = clock_();
        // A single read can complete several chunks; each completed mark yields now minus the time
        // that chunk was written.
        while (!marks_.empty() && marks_.front().first <= received_) {
            delays_.push_back(now - marks_.front().second);
            marks_.pop_front();
        }
    }
}

void StreamPeer::OnEvent(const Msg& msg) {
    if (msg.dwConnId != conn_) {
        return;
    }
    switch (msg.iEvent) {
    case TBX_D_RB_UDP_EVENT_RECV_DATA:
        // With hold set, data stays in the module until the test calls Drain itself.
        if (!hold_) {
            Drain();
        }
        break;
    case TBX_D_RB_UDP_EVENT_SEND_SPACE:
        Pump();
        break;
    case TBX_D_RB_UDP_EVENT_DISCONNECT:
        closed_ = true;
        break;
    default:
        break;
    }
}

bool StreamPeer::AllSent() const {
    // Everything must be queued and the module must also hold no unsent bytes.
    return queued_ >= total_ && TBX_F_RB_UDP_GetWaitSendDataLen(module_, conn_) == 0;
}

std::string StreamPeer::SentDigest() {
    // The digest is cached because HexDigest finishes the context; later calls return the same
    // string.
    if (sentDigest_.empty()) {
        sentDigest_ = sent_.HexDigest();
    }
    return sentDigest_;
}

std::string StreamPeer::RecvDigest() {
    if (recvDigest_.empty()) {
        recvDigest_ = recv_.HexDigest();
    }
    return recvDigest_;
}

// ---- SocketNode ----

uint32_t LoopbackIp() {
    return 0x7F000001u;
}

// rx_ is larger than any UDP payload, so recvfrom never truncates a datagram.
SocketNode::SocketNode(uint32_t bindIp) : rx_(70000) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        return;
    }
    int big = 4 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(bindIp);
    // Port 0 lets the kernel choose a port; getsockname reads it back into port_.
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(fd_);
        fd_ = -1;
        return;
    }
    port_ = ntohs(a.sin_port);
    // The module is only created once the socket is bound, and Ok() needs both.
    module_ = TBX_F_RB_UDP_CreateRbUdpModule(&SocketNode::SendCallback, this, nullptr, nullptr);
}

SocketNode::~SocketNode() {
    TBX_F_RB_UDP_DestroyRbUdpModule(module_);
    if (fd_ >= 0) {
        close(fd_);
    }
}

int SocketNode::SendCallback(void* user, uint32_t, uint32_t peerIp, uint16_t peerPort,
                             const unsigned char* data, int len, int, uint32_t, uint32_t, int) {
    auto* self = static_cast<SocketNode*>(user);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(peerIp);
    to.sin_port = htons(peerPort);
    // A full socket buffer loses the datagram, as a congested network would.
    return sendto(self->fd_, data, static_cast<size_t>(len), 0, reinterpret_cast<sockaddr*>(&to),
                  sizeof to) == static_cast<ssize_t>(len)
               ? 1
               : 0;
}

int SocketNode::ReadAll() {
    int count = 0;
    while (true) {
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        // The socket is non-blocking, so the loop ends at the first failing recvfrom, normally
        // once the queue is empty.
        ssize_t n = recvfrom(fd_, rx_.data(), rx_.size(), 0, reinterpret_cast<sockaddr*>(&from), &fl);
        if (n < 0) {
            return count;
        }
        TBX_F_RB_UDP_InputRecvUdpData(module_, 1, ntohl(from.sin_addr.s_addr), ntohs(from.sin_port),
                                      rx_.data(), static_cast<int>(n));
        count++;
    }
}

bool RunNodes(const std::vector<SocketNode*>& nodes,
              const std::function<void(SocketNode*, const Msg&)>& onEvent, const std::function<bool()>& done,
              int64_t limitMs) {
    // RunNodes works on the wall clock, unlike MemLink's simulated time.
    const int64_t start = TBX_F_THREAD_MonotonicMs();
    int64_t lastTimer = start;
    std::vector<pollfd> fds(nodes.size());
    auto drain = [&] {
        for (SocketNode* n : nodes) {
            Msg m{};
            while (TBX_F_RB_UDP_GetMsgData(n->Module(), &m)) {
                onEvent(n, m);
            }
        }
    };
    while (!done()) {
        const int64_t now = TBX_F_THREAD_MonotonicMs();
        if (now - start > limitMs) {
            return done();
        }
        for (size_t i = 0; i < nodes.size(); ++i) {
            // fds is rebuilt every round because poll writes revents into it.
            fds[i] = {nodes[i]->Fd(), POLLIN, 0};
        }
        // The poll result is ignored; readiness is read from each revents.
        poll(fds.data(), fds.size(), 5);
        for (size_t i = 0; i < nodes.size(); ++i) {
            if (fds[i].revents & POLLIN) {
                nodes[i]->ReadAll();
            }
        }
        // Events are drained after input and again after the timers, so each handler sees them
        // promptly.
        drain();
        if (TBX_F_THREAD_MonotonicMs() - lastTimer >= 10) {
            lastTimer = TBX_F_THREAD_MonotonicMs();
            for (SocketNode* n : nodes) {
                TBX_F_RB_UDP_Timer(n->Module());
            }
            drain();
        }
    }
    return true;
}

int64_t Percentile(std::vector<int64_t> values, double q) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    // Rounding picks the nearest rank. With 5 values, q 0.9 gives 0.9*4+0.5 = 4.1, so index 4 (the
    // largest); q 0.5 gives index 2, the median. min guards q above 1.
    size_t idx = static_cast<size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(idx, values.size() - 1)];
}

} // namespace tbxrudp
