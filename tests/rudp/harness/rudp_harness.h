// Harness for the reliable-UDP layer.
//
// - MemLink: two modules joined by an in-memory link with seeded loss, duplication,
//   reordering, delay and an MTU cap, on a simulated clock: datagrams and timers are
//   events on one time line, so minutes of protocol time run in milliseconds.
// - SocketNode / RunNodes: modules on real UDP sockets on loopback, driven from the
//   calling thread the way the protocol bus drives its module.
// - ImpairProxy (rudp_proxy.h): a user-space impairment proxy on loopback.
// - ByteStream, Sha256, StreamPeer: a seeded byte stream written into a connection and
//   read back with SHA-256 and delivery delays.
#pragma once

#include "TBX_RB_UDP_Module.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <queue>
#include <random>
#include <string>
#include <vector>

namespace tbxrudp {

using Msg = _TBX_S_RB_UDP_BODY_MSG_DATA;

struct Impairment {
    double dLoss = 0;      // probability a datagram is lost
    double dDuplicate = 0; // probability a datagram arrives twice
    double dReorder = 0;   // probability a datagram is held back so later ones overtake it
    int iDelayMs = 0;      // one-way delay
    int iReorderMs = 5;    // extra delay of a held-back datagram: uniform 1..iReorderMs
    int iMtu = 0;          // largest datagram carried (UDP payload bytes); 0 = no cap
    // The impairment proxy only: a bottleneck before the delay that sends at this rate
    // (0 = no limit) from a first-in-first-out queue of at most iQueueBytes (0 = unbounded);
    // a datagram that finds the queue full is dropped, as a router's tail drop does.
    int iRateKbps = 0;
    int iQueueBytes = 0;
};

struct LinkStats {
    uint64_t sent = 0;
    uint64_t lost = 0;
    uint64_t duplicated = 0;
    uint64_t reordered = 0;
    uint64_t oversize = 0;
    uint64_t delivered = 0;
};

// One datagram as a module handed it to the link.
struct Datagram {
    int64_t llTime = 0;
    int iFrom = 0;
    int iPriority = 0;
    int iKind = 0;
    uint32_t dwPeerIp = 0;
    uint16_t wPeerPort = 0;
    std::vector<uint8_t> bytes;
};

// Reads the head of a datagram (all zero when shorter than 28 bytes).
_TBX_S_RB_UDP_COM_HEAD HeadOf(const std::vector<uint8_t>& datagram);
// Builds a datagram with a correct magic, size and checksum around the payload.
std::vector<uint8_t> MakeDatagram(uint32_t dst, uint32_t src, uint32_t seq, uint32_t ack, uint16_t flags,
                                  uint16_t window, const std::vector<uint8_t>& payload = {});

class MemLink {
  public:
    using EventFn = std::function<void(int side, const Msg&)>;
    // Called for every datagram a module sends, before the link; false drops it.
    using TapFn = std::function<bool(const Datagram&)>;
    using OobFn =
        std::function<void(int side, uint32_t conn, uint32_t seq, const std::vector<uint8_t>& data)>;

    explicit MemLink(uint64_t seed, Impairment aToB = {}, Impairment bToA = {});
    ~MemLink();
    MemLink(const MemLink&) = delete;
    MemLink& operator=(const MemLink&) = delete;

    _TBX_S_RB_UDP_MODULE_DATA* Module(int side) { return side_[side].module; }
    uint32_t Ip(int side) const { return side_[side].ip; }
    uint16_t Port(int side) const { return side_[side].port; }
    int64_t Now() const { return now_; }
    void SetImpairment(int from, const Impairment& imp) { side_[from].imp = imp; }
    void SetTimerPeriod(int ms) { timerPeriod_ = ms; }
    // Replaces a module (for tests that set the initial sequence first, for example).
    void SetInitSequence(int side, uint32_t seq);

    // Every event of both modules goes here; without a handler events are kept (Events()).
    void OnEvent(EventFn fn) { onEvent_ = std::move(fn); }
    void OnOob(OobFn fn) { onOob_ = std::move(fn); }
    void SetTap(TapFn fn) { tap_ = std::move(fn); }
    std::vector<Msg>& Events(int side) { return side_[side].events; }
    // Keeps a copy of every datagram each module sends.
    void Record(bool on) { record_ = on; }
    std::vector<Datagram>& Sent(int side) { return side_[side].sent; }
    const LinkStats& Stats(int from) const { return side_[from].stats; }

    // The address the other side sees datagrams of `from` coming from (NAT rebinding).
    void SetApparentAddress(int from, uint32_t ip, uint16_t port);
    // Hands raw bytes to a module now, as if sent from ip:port; drains its events.
    int Inject(int to, const std::vector<uint8_t>& bytes, uint32_t fromIp, uint16_t fromPort);
    int Inject(int to, const std::vector<uint8_t>& bytes) {
        return Inject(to, bytes, side_[1 - to].apparentIp, side_[1 - to].apparentPort);
    }

    // Advances simulated time, delivering datagrams and running both timers every period.
    void Advance(int64_t ms);
    // Runs until done() holds or limitMs of simulated time have passed; returns done().
    bool RunUntil(const std::function<bool()>& done, int64_t limitMs);
    // Opens a connection from side 0 to side 1 and runs until both ends report it.
    bool Connect(uint32_t* conn0, uint32_t* conn1, bool efs = false, int64_t limitMs = 5000);
    void DrainEvents();

  private:
    struct Side {
        MemLink* link = nullptr;
        int index = 0;
        _TBX_S_RB_UDP_MODULE_DATA* module = nullptr;
        uint32_t ip = 0;
        uint16_t port = 0;
        uint32_t apparentIp = 0;
        uint16_t apparentPort = 0;
        Impairment imp;
        LinkStats stats;
        std::vector<Msg> events;
        std::vector<Datagram> sent;
    };
    struct Pending {
        int64_t due;
        uint64_t order;
        int to;
        uint32_t fromIp;
        uint16_t fromPort;
        std::vector<uint8_t> bytes;
        bool operator>(const Pending& o) const { return due != o.due ? due > o.due : order > o.order; }
    };

    static int SendCallback(void* user, uint32_t portId, uint32_t peerIp, uint16_t peerPort,
                            const unsigned char* data, int len, int priority, uint32_t notifyId,
                            uint32_t notifyFlag, int kind);
    static int OobCallback(void* user, uint32_t conn, uint32_t peerIp, uint16_t peerPort, uint32_t seq,
                           const unsigned char* data, int len);
    static int64_t Clock(void* user);
    void MakeModule(int side);
    void Step(int64_t until);

    Side side_[2];
    int64_t now_ = 1000;
    int64_t lastTimer_ = 1000;
    int timerPeriod_ = 10;
    uint64_t order_ = 0;
    std::mt19937_64 rng_;
    std::priority_queue<Pending, std::vector<Pending>, std::greater<Pending>> pending_;
    EventFn onEvent_;
    OobFn onOob_;
    TapFn tap_;
    bool record_ = false;
};

// SHA-256 over OpenSSL's implementation.
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void Update(const uint8_t* data, size_t len);
    std::string HexDigest(); // finishes; call once
  private:
    void* ctx_;
};

// Deterministic bytes from a seed, produced in pieces of any size.
class ByteStream {
  public:
    explicit ByteStream(uint64_t seed) : state_(seed ? seed : 0x9E3779B97F4A7C15ull) {}
    void Fill(uint8_t* out, size_t len);

  private:
    uint64_t state_;
    uint64_t word_ = 0;
    int left_ = 0;
};

// One end of a stream test: writes `total` seeded bytes into its connection as the
// congestion window allows, reads whatever arrives, hashes both sides and, with a peer
// set, measures per-chunk delivery delay.
class StreamPeer {
  public:
    using ClockFn = std::function<int64_t()>;
    StreamPeer(_TBX_S_RB_UDP_MODULE_DATA* module, uint32_t conn, uint64_t total, uint64_t seed, ClockFn clock,
               int chunk = 16384);
    // The peer that reads this end's stream (for delivery delays).
    void SetReader(StreamPeer* reader) { reader_ = reader; }
    // Leaves received bytes unread until Drain() is called.
    void SetHoldReads(bool hold) { hold_ = hold; }
    void Pump();
    void Drain();
    // Event handling: 3 reads, 5 writes, 2 marks the connection gone.
    void OnEvent(const Msg& msg);
    bool AllQueued() const { return queued_ >= total_; }
    bool AllSent() const;
    uint64_t Queued() const { return queued_; }
    uint64_t Received() const { return received_; }
    bool Closed() const { return closed_; }
    uint32_t Conn() const { return conn_; }
    std::string SentDigest();
    std::string RecvDigest();
    std::vector<int64_t>& Delays() { return delays_; }

  private:
    _TBX_S_RB_UDP_MODULE_DATA* module_;
    uint32_t conn_;
    uint64_t total_;
    ByteStream gen_;
    ClockFn clock_;
    int chunk_;
    StreamPeer* reader_ = nullptr;
    bool hold_ = false;
    bool closed_ = false;
    uint64_t queued_ = 0;
    uint64_t received_ = 0;
    Sha256 sent_;
    Sha256 recv_;
    std::string sentDigest_;
    std::string recvDigest_;
    std::vector<uint8_t> buf_;
    std::deque<std::pair<uint64_t, int64_t>> marks_; // (end offset, time written), filled by the writer
    std::vector<int64_t> delays_;
};

// A module on a UDP socket bound to 127.0.0.1 or the address given (port 0, read back),
// with the real clock.
class SocketNode {
  public:
    explicit SocketNode(uint32_t bindIp = 0x7F000001u);
    ~SocketNode();
    SocketNode(const SocketNode&) = delete;
    SocketNode& operator=(const SocketNode&) = delete;
    bool Ok() const { return fd_ >= 0 && module_ != nullptr; }
    uint16_t Port() const { return port_; }
    int Fd() const { return fd_; }
    _TBX_S_RB_UDP_MODULE_DATA* Module() { return module_; }
    // Feeds every waiting datagram to the module; returns how many.
    int ReadAll();

  private:
    static int SendCallback(void* user, uint32_t portId, uint32_t peerIp, uint16_t peerPort,
                            const unsigned char* data, int len, int priority, uint32_t notifyId,
                            uint32_t notifyFlag, int kind);
    int fd_ = -1;
    uint16_t port_ = 0;
    _TBX_S_RB_UDP_MODULE_DATA* module_ = nullptr;
    std::vector<uint8_t> rx_;
};

// Drives nodes from the calling thread: waits for datagrams (at most 5 ms), feeds them,
// runs every module's timer every 10 ms and hands each event to onEvent. Runs until
// done() or the wall-clock limit; returns done().
bool RunNodes(const std::vector<SocketNode*>& nodes,
              const std::function<void(SocketNode*, const Msg&)>& onEvent, const std::function<bool()>& done,
              int64_t limitMs);

uint32_t LoopbackIp(); // 127.0.0.1 in host order

// The value at quantile q (0..1) of a sample; 0 when empty.
int64_t Percentile(std::vector<int64_t> values, double q);

} // namespace tbxrudp
