// Socket server throughput over loopback, beside plain blocking sockets in the same run:
//   - TCP MB/s through one connection: a sending server (driven by the benchmark thread)
//     queues nodes of the given size, a receiving server runs its passes on a thread of its
//     own; baseline: blocking write() and read() loops on a connected pair;
//   - UDP datagrams/s at 1460 bytes: the same arrangement with datagrams; baseline: blocking
//     sendto() and recvfrom(). "recv/s" counts what arrived (loopback drops when the
//     receiver falls behind), "sent/s" what left.
#include "TBX_NETCOM_ServerBySelect.h"
#include "TBX_LOG_Server.h"
#include "TBX_SYS_Thread.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Each timed TCP iteration moves this many bytes (64 MiB), and the byte rate is iterations times
// this, so 10 iterations report 640 MiB.
constexpr size_t kTcpBytesPerRun = 64u << 20;
// With kDatagramSize bytes each, one UDP iteration queues 20000 × 1460 = 29,200,000 bytes of
// payload.
constexpr int kDatagramsPerRun = 20000;
constexpr int kDatagramSize = 1460;

// A server whose passes run on a thread of its own, counting what it receives.
struct Receiver {
    // Payload lengths of RECV_DATA events, summed on the receiver thread; the benchmark thread
    // only compares totals, so relaxed ordering is enough.
    std::atomic<uint64_t> bytes{0};
    // One per RECV_DATA event, which the UDP benchmark reads as one per datagram.
    std::atomic<uint64_t> datagrams{0};
    std::atomic<uint32_t> connId{0};
    // Cleared by the destructor to end the pass loop started by Start.
    std::atomic<bool> run{true};
    _TBX_S_NET_SELECT_MCSERVER_DATA* server = nullptr;
    std::thread thread;

    // Decodes the event head and drops records it cannot read; it returns 1 for every record.
    static int Callback(void* user, const unsigned char* rec, int len) {
        auto* self = static_cast<Receiver*>(user);
        _TBX_S_NETCOM_DATA_HEAD head;
        if (!TBX_F_NETCOM_ReadDataHead(rec, len, &head, nullptr)) {
            return 1;
        }
        if (head.iEventType == TBX_D_NETCOM_EVENT_RECV_DATA) {
            self->bytes.fetch_add(static_cast<uint64_t>(head.iDataLen), std::memory_order_relaxed);
            self->datagrams.fetch_add(1, std::memory_order_relaxed);
        } else if (head.iEventType == TBX_D_NETCOM_EVENT_TCP_ACCEPT) {
            self->connId = head.dwPortId;
        }
        return 1;
    }
    // The server is made without a thread, so a caller sets up listening on it before Start and no
    // pass runs at the same time as that setup.
    Receiver() { server = TBX_F_NETCOM_StartNetServerByNoThread(Callback, this, 0); }
    void Start() {
        // Runs passes with argument 10 until run is cleared.
        thread = std::thread([this] {
            while (run.load()) {
                TBX_F_NETCOM_DoNetEvent(server, 10);
            }
        });
    }
    // Stops and joins the pass thread before closing the server, so no pass uses the server after
    // it is closed.
    ~Receiver() {
        run = false;
        if (thread.joinable()) {
            thread.join();
        }
        TBX_F_NETCOM_CloseNetServer(server);
    }
};

struct Sender {
    // -1 until a CONNECT_RESULT arrives, then 1 when its result is 0 and 0 otherwise.
    std::atomic<int> connected{-1};
    _TBX_S_NET_SELECT_MCSERVER_DATA* server = nullptr;
    // Only connect results matter here; every other event is ignored.
    static int Callback(void* user, const unsigned char* rec, int len) {
        auto* self = static_cast<Sender*>(user);
        _TBX_S_NETCOM_DATA_HEAD head;
        const unsigned char* data = nullptr;
        int32_t result = 1;
        if (TBX_F_NETCOM_ReadDataHead(rec, len, &head, &data) &&
            head.iEventType == TBX_D_NETCOM_EVENT_CONNECT_RESULT &&
            TBX_F_NETCOM_ReadConnectResult(data, head.iDataLen, &result, nullptr, 0)) {
            self->connected = result == 0 ? 1 : 0;
        }
        return 1;
    }
    // No thread of its own: the benchmark thread drives this server's passes with DoNetEvent.
    Sender() { server = TBX_F_NETCOM_StartNetServerByNoThread(Callback, this, 0); }
    ~Sender() { TBX_F_NETCOM_CloseNetServer(server); }
};

// Turns off log display and log files so that logging is kept out of the timings.
void Quiet() {
    TBX_F_LOG_SR_SetIfShowLog(0);
    TBX_F_LOG_SR_SetIfWriteLogToFile(0);
}

void BM_NetcomTcp(benchmark::State& state) {
    Quiet();
    // Node size from the argument: 1460 bytes, 64 KiB or 1 MiB.
    const size_t node = static_cast<size_t>(state.range(0));
    Receiver rx;
    uint16_t port = 0;
    if (!TBX_F_NETCOM_StartTcpListen(rx.server, &port, nullptr)) {
        state.SkipWithError("listen failed");
        return;
    }
    rx.Start();
    Sender tx;
    uint32_t id = 0;
    if (!TBX_F_NETCOM_AddTcpConnect(tx.server, "127.0.0.1", port, &id)) {
        state.SkipWithError("connect failed");
        return;
    }
    // Drives the sender's passes until its callback has recorded the connect result.
    while (tx.connected.load() < 0) {
        TBX_F_NETCOM_DoNetEvent(tx.server, 10);
    }
    if (tx.connected.load() != 1) {
        state.SkipWithError("connect refused");
        return;
    }
    std::vector<uint8_t> data(node, 0x5A);
    for (auto _ : state) {
        // The receiver's count keeps growing across iterations, so the target is taken relative to
        // it.
        const uint64_t target = rx.bytes.load() + kTcpBytesPerRun;
        size_t queued = 0;
        while (rx.bytes.load(std::memory_order_relaxed) < target) {
            // Adds a node only while fewer than four are queued, and stops at 64 MiB; with
            // 1460-byte nodes that is 45965 sends, 36 bytes over 64 MiB.
            while (queued < kTcpBytesPerRun && TBX_F_NETCOM_QuerySendQueueSize(tx.server, id) < 4) {
                TBX_F_NETCOM_SendTcpData(tx.server, id, data.data(), static_cast<int>(node), 0, 0, 0);
                queued += node;
            }
            // Lets the sender pass the queued data to its socket; the loop then checks the
            // receiver's count again.
            TBX_F_NETCOM_DoNetEvent(tx.server, 1);
        }
    }
    // Counts 64 MiB per iteration; any bytes sent past that are not counted.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTcpBytesPerRun));
}
BENCHMARK(BM_NetcomTcp)->Arg(1460)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

// Port 0 lets the kernel choose a free port at bind.
sockaddr_in Loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Reads back the port that the kernel gave to a socket bound to port 0, in host order.
uint16_t PortOf(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

void BM_PlainTcp(benchmark::State& state) {
    const size_t node = static_cast<size_t>(state.range(0));
    int lis = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback(0);
    bind(lis, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    listen(lis, 1);
    int out = socket(AF_INET, SOCK_STREAM, 0);
    a = Loopback(PortOf(lis));
    connect(out, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    // The pending connection waits in the backlog of 1, so accept returns it; the listener is then
    // closed because only one connection is used.
    int in = accept(lis, nullptr, nullptr);
    close(lis);
    std::atomic<uint64_t> got{0};
    // The reader ends when read returns 0 after the writer's shutdown, or returns an error.
    std::thread reader([&] {
        std::vector<uint8_t> buf(8192); // the server's receive size
        for (;;) {
            ssize_t r = read(in, buf.data(), buf.size());
            if (r <= 0) {
                return;
            }
            got.fetch_add(static_cast<uint64_t>(r), std::memory_order_relaxed);
        }
    });
    std::vector<uint8_t> data(node, 0x5A);
    for (auto _ : state) {
        const uint64_t target = got.load() + kTcpBytesPerRun;
        for (size_t sent = 0; sent < kTcpBytesPerRun;) {
            // write may send only part of a node, so sent adds up the counts it returns and may
            // end up to one node past 64 MiB.
            ssize_t w = write(out, data.data(), node);
            if (w <= 0) {
                state.SkipWithError("write failed");
                break;
            }
            sent += static_cast<size_t>(w);
        }
        // Spins until the reader has counted everything, so the time covers delivery as well as
        // the writes.
        while (got.load(std::memory_order_relaxed) < target) {
        }
    }
    // Half-closing gives the reader end of stream so that join returns; the sockets are closed
    // only after that.
    shutdown(out, SHUT_WR);
    reader.join();
    close(out);
    close(in);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTcpBytesPerRun));
}
BENCHMARK(BM_PlainTcp)->Arg(1460)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

// Waits until the count stops moving for 50 ms.
uint64_t Settle(const std::atomic<uint64_t>& count) {
    // Each change of the count restarts the 50 ms window; it returns the last value seen, once 50
    // ms pass with no change.
    uint64_t last = count.load();
    int64_t still = TBX_F_THREAD_MonotonicMs();
    while (TBX_F_THREAD_MonotonicMs() - still < 50) {
        uint64_t now = count.load();
        if (now != last) {
            last = now;
            still = TBX_F_THREAD_MonotonicMs();
        }
        std::this_thread::yield();
    }
    return last;
}

void BM_NetcomUdp(benchmark::State& state) {
    Quiet();
    Receiver rx;
    uint16_t rxPort = 0;
    uint16_t txPort = 0;
    uint32_t txId = 0;
    Sender tx;
    if (!TBX_F_NETCOM_StartUdpListen(rx.server, &rxPort, nullptr) ||
        !TBX_F_NETCOM_StartUdpListen(tx.server, &txPort, &txId)) {
        state.SkipWithError("udp listen failed");
        return;
    }
    rx.Start();
    std::vector<uint8_t> data(kDatagramSize, 0xA5);
    uint64_t received = 0;
    uint64_t sent = 0;
    for (auto _ : state) {
        const uint64_t before = rx.datagrams.load();
        int queued = 0;
        // Keeps running passes after the last datagram is queued, until the send queue is empty,
        // so all 20000 leave within the timed part.
        while (queued < kDatagramsPerRun || TBX_F_NETCOM_QuerySendQueueSize(tx.server, txId) > 0) {
            // At most 64 datagrams wait in the send queue at once.
            while (queued < kDatagramsPerRun && TBX_F_NETCOM_QuerySendQueueSize(tx.server, txId) < 64) {
                TBX_F_NETCOM_SendUdpData(tx.server, txId, "127.0.0.1", rxPort, data.data(), kDatagramSize, 0,
                                         0, 0, 0);
                ++queued;
            }
            TBX_F_NETCOM_DoNetEvent(tx.server, 1);
        }
        // Counts datagrams handed to the sender; arrivals are counted on their own.
        sent += kDatagramsPerRun;
        // The 50 ms quiet wait in Settle stays outside the timing, while late arrivals are still
        // counted.
        state.PauseTiming();
        received += Settle(rx.datagrams) - before;
        state.ResumeTiming();
    }
    state.counters["sent/s"] = benchmark::Counter(static_cast<double>(sent), benchmark::Counter::kIsRate);
    state.counters["recv/s"] = benchmark::Counter(static_cast<double>(received), benchmark::Counter::kIsRate);
    // Share of datagrams sent that never arrived: 40000 sent and 39000 received give 2.5.
    state.counters["lost%"] =
        sent ? 100.0 * static_cast<double>(sent - received) / static_cast<double>(sent) : 0.0;
}
BENCHMARK(BM_NetcomUdp)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainUdp(benchmark::State& state) {
    int in = socket(AF_INET, SOCK_DGRAM, 0);
    int rcv = 0x80000; // as the server asks for
    setsockopt(in, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof(rcv));
    sockaddr_in a = Loopback(0);
    bind(in, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    // A 100 ms receive timeout wakes the reader so that it sees run cleared even when no datagrams
    // arrive.
    timeval tv{0, 100000};
    setsockopt(in, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    int out = socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in to = Loopback(PortOf(in));
    std::atomic<uint64_t> got{0};
    std::atomic<bool> run{true};
    std::thread reader([&] {
        std::vector<uint8_t> buf(8193);
        while (run.load()) {
            if (recvfrom(in, buf.data(), buf.size(), 0, nullptr, nullptr) > 0) {
                got.fetch_add(1, std::memory_order_relaxed);
            }
        }
    });
    std::vector<uint8_t> data(kDatagramSize, 0xA5);
    uint64_t received = 0;
    uint64_t sent = 0;
    for (auto _ : state) {
        const uint64_t before = got.load();
        for (int i = 0; i < kDatagramsPerRun; ++i) {
            sendto(out, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
        }
        sent += kDatagramsPerRun;
        state.PauseTiming();
        received += Settle(got) - before;
        state.ResumeTiming();
    }
    // The reader stops within one receive timeout of this.
    run = false;
    reader.join();
    close(in);
    close(out);
    state.counters["sent/s"] = benchmark::Counter(static_cast<double>(sent), benchmark::Counter::kIsRate);
    state.counters["recv/s"] = benchmark::Counter(static_cast<double>(received), benchmark::Counter::kIsRate);
    state.counters["lost%"] =
        sent ? 100.0 * static_cast<double>(sent - received) / static_cast<double>(sent) : 0.0;
}
BENCHMARK(BM_PlainUdp)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

// The benchmark library supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();
