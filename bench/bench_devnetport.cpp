// The port-mapping server's relay: MB/s of an echo round trip and the round-trip time of a
// small message through a mapped local port (the EPMY relay over the bus's direct path to the
// simulated device's echo service), beside the same bytes over a direct loopback connection
// to the echo and through socat relaying them (skipped when socat is not installed). The
// added latency of the relay is its round trip less the direct one.
#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_DevNetPortServer.h"
#include "TBX_MPI_MON_SearchDev.h"
#include "cloud_peer_bench_support.h"
#include "peer_bench_support.h"
#include "loopback_socket.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

enum Path { kDirect = 0, kMapping = 1, kSocat = 2 };

int Dial(uint16_t port) {
    for (int i = 0; i < 200; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            const int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return fd;
        }
        close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

// The peers, the server and its mapping, made once for the program.
struct World {
    cloudbench::Peer transfer{"transfer_server.py", {}};
    cloudbench::Peer echo{"epmy_device.py", {"--service", "echo"}};
    std::unique_ptr<peerbench::Peer> socat;
    _TBX_MPI_MON_DNP_MCSERVER_DATA* server = nullptr;
    uint16_t ports[3] = {};
    std::string error;

    World() {
        TBX_F_LOG_SR_SetIfShowLog(0);
        TBX_F_LOG_SR_SetIfWriteLogToFile(0);
        TBX_F_MPI_MON_SEARCH_SetBroadcastTarget("127.255.255.255", 9, 9);
        if (transfer.Port() == 0 || echo.Port() == 0) {
            error = "the simulated peers did not start";
            return;
        }
        ports[kDirect] = echo.Port();
        server = TBX_F_MPI_MON_DNP_CreateDevNetPortServer("127.0.0.1", transfer.Port(), "vudozuv", "vudozuv");
        unsigned short mapped = 0;
        if (server == nullptr ||
            TBX_F_MPI_MON_DNP_AddPortByDestAddr(server, "", "127.0.0.1", echo.Port(), &mapped, 30000) != 0) {
            error = "the mapping could not be made";
            return;
        }
        ports[kMapping] = mapped;
        if (std::system("command -v socat >/dev/null 2>&1") == 0) {
            const uint16_t p = tbxtest::FreeTcpPort();
            const std::string cmd =
                "import os,sys; print('PORT %d' % " + std::to_string(p) +
                ", flush=True); os.execvp('socat', ['socat', 'TCP-LISTEN:" + std::to_string(p) +
                ",bind=127.0.0.1,reuseaddr,fork', 'TCP:127.0.0.1:" + std::to_string(echo.Port()) + "'])";
            socat = std::make_unique<peerbench::Peer>("-c", std::vector<std::string>{cmd});
            ports[kSocat] = socat->port();
        }
    }
    ~World() { TBX_F_MPI_MON_DNP_DestroyDevNetPortServer(server); }
};

World& TheWorld() {
    static World w;
    return w;
}

// Skips the benchmark when its path is missing; the port, or 0.
uint16_t PortFor(benchmark::State& state) {
    World& w = TheWorld();
    if (!w.error.empty()) {
        state.SkipWithError(w.error.c_str());
        return 0;
    }
    const uint16_t port = w.ports[state.range(0)];
    if (port == 0) {
        state.SkipWithError("socat is not installed");
    }
    return port;
}

// Sends n bytes while reading them back; true when all came back.
bool EchoRound(int fd, const std::vector<uint8_t>& data) {
    std::thread writer([&] {
        size_t off = 0;
        while (off < data.size()) {
            const ssize_t w = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
            if (w <= 0) {
                return;
            }
            off += static_cast<size_t>(w);
        }
    });
    std::vector<uint8_t> buf(1 << 16);
    size_t got = 0;
    while (got < data.size()) {
        const ssize_t r = recv(fd, buf.data(), buf.size(), 0);
        if (r <= 0) {
            break;
        }
        got += static_cast<size_t>(r);
    }
    writer.join();
    return got == data.size();
}

void BM_EchoThroughput(benchmark::State& state) {
    const uint16_t port = PortFor(state);
    if (port == 0) {
        return;
    }
    const std::vector<uint8_t> data(8u << 20, 0x5A);
    const int fd = Dial(port);
    if (fd < 0) {
        state.SkipWithError("no connection");
        return;
    }
    for (auto _ : state) {
        if (!EchoRound(fd, data)) {
            state.SkipWithError("the echo did not come back whole");
            break;
        }
    }
    close(fd);
    // One way's payload: MB/s as the relay carries it each way.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}

void BM_EchoRoundTrip(benchmark::State& state) {
    const uint16_t port = PortFor(state);
    if (port == 0) {
        return;
    }
    const int fd = Dial(port);
    if (fd < 0) {
        state.SkipWithError("no connection");
        return;
    }
    uint8_t msg[64];
    memset(msg, 0x33, sizeof msg);
    uint8_t back[64];
    for (auto _ : state) {
        if (send(fd, msg, sizeof msg, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof msg)) {
            state.SkipWithError("send failed");
            break;
        }
        size_t got = 0;
        while (got < sizeof back) {
            const ssize_t r = recv(fd, back + got, sizeof back - got, 0);
            if (r <= 0) {
                break;
            }
            got += static_cast<size_t>(r);
        }
        if (got != sizeof back) {
            state.SkipWithError("the echo did not come back");
            break;
        }
    }
    close(fd);
}

void Paths(benchmark::internal::Benchmark* b) {
    b->ArgName("path");
    for (int p : {kDirect, kMapping, kSocat}) {
        b->Arg(p);
    }
    b->UseRealTime()->Unit(benchmark::kMicrosecond);
}

} // namespace

// path: 0 direct loopback connection, 1 through the mapping, 2 through socat.
BENCHMARK(BM_EchoThroughput)->Apply(Paths)->Iterations(8);
BENCHMARK(BM_EchoRoundTrip)->Apply(Paths)->MinTime(1.0);

BENCHMARK_MAIN();
