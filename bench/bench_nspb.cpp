// The stream-server camera's download: MB/s of a recorded file fetched from the simulated
// stream server through a delaying TCP relay at 0, 20 and 50 ms each way, beside plain TCP
// request/response rounds of the same 64 KiB through the same relay (one fetch per round
// trip bounds both); and the reassembly of 73-byte records beside memcpy of the same bytes.
#include "TBX_VPI_NSPB_Camera.h"
#include "peer_bench_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Port 0 is left in the address, so the kernel picks a free loopback port; getsockname reads the
// chosen port back so callers can dial it.
int Listen(uint16_t* out_port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 16);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *out_port = ntohs(a.sin_port);
    return fd;
}

// Returns -1 and closes the socket when the connect is refused. Otherwise it turns on TCP_NODELAY,
// so a small write such as the 20-byte request goes out at once instead of waiting to be
// coalesced.
int Dial(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Loops because send may take fewer than n bytes, and returns false on an error or a zero write.
// MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would end
// the process.
bool SendAll(int fd, const unsigned char* p, size_t n) {
    while (n > 0) {
        const ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
        if (k <= 0) {
            return false;
        }
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

// A TCP relay on loopback that holds every chunk it reads for the delay before passing it
// on, in each direction.
class DelayRelay {
  public:
    // The listener is bound before the accept thread starts, so port() is valid as soon as
    // construction returns.
    DelayRelay(uint16_t target, int delayMs) : target_(target), delay_(delayMs) {
        listener_ = Listen(&port_);
        accepter_ = std::thread([this] { Accept(); });
    }
    // stop_ ends Accept's loop and each Pump's poll loop, which wakes every 100 ms. shutdown and
    // close make the blocked accept fail so Accept returns. The accepter is joined before the
    // pumps because it is the only thread that appends to pumps_.
    ~DelayRelay() {
        stop_ = true;
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        accepter_.join();
        for (auto& t : pumps_) {
            t.join();
        }
    }
    uint16_t port() const { return port_; }

  private:
    // One recv's worth of bytes, with the earliest time it may be written onward.
    struct Chunk {
        std::chrono::steady_clock::time_point due;
        std::vector<unsigned char> bytes;
    };
    // Each accepted client gets a fresh connection to the target and its own pump thread, kept in
    // pumps_ for the destructor. If the target refuses, only that client is dropped.
    void Accept() {
        while (!stop_) {
            const int client = accept(listener_, nullptr, nullptr);
            if (client < 0) {
                return;
            }
            const int server = Dial(target_);
            if (server < 0) {
                close(client);
                continue;
            }
            const int one = 1;
            setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            pumps_.emplace_back([this, client, server] { Pump(client, server); });
        }
    }
    // Both directions of one connection: reads stamp chunks, a writer per direction sends
    // them when due.
    void Pump(int a, int b) {
        // One direction's queue. end is set when the reading side reaches EOF or an error, or when
        // the pump stops.
        struct Dir {
            std::mutex mu;
            std::condition_variable cv;
            std::deque<Chunk> q;
            bool end = false;
        };
        Dir ab;
        Dir ba;
        auto writer = [&](Dir& d, int to) {
            std::unique_lock<std::mutex> lock(d.mu);
            for (;;) {
                // The writer acts on end only once the queue is empty. Chunks read before an EOF
                // are therefore still delivered, and only then is the destination half-closed with
                // SHUT_WR so the far side sees the EOF. Since due is read time plus a constant,
                // the front chunk is always the earliest due. With a 20 ms delay, chunks read at 0
                // and 5 ms leave at 20 and 25 ms.
                d.cv.wait(lock, [&] { return d.end || !d.q.empty(); });
                if (d.q.empty()) {
                    shutdown(to, SHUT_WR);
                    return;
                }
                Chunk c = std::move(d.q.front());
                d.q.pop_front();
                // The lock is dropped while sleeping and sending, so the reading loop can keep
                // queuing without waiting on a slow write.
                lock.unlock();
                std::this_thread::sleep_until(c.due);
                SendAll(to, c.bytes.data(), c.bytes.size());
                lock.lock();
            }
        };
        // w1 forwards client-to-target bytes from ab onto b; w2 forwards target-to-client bytes
        // from ba onto a.
        std::thread w1(writer, std::ref(ab), b);
        std::thread w2(writer, std::ref(ba), a);
        pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        bool open[2] = {true, true};
        std::vector<unsigned char> buf(256 * 1024);
        while ((open[0] || open[1]) && !stop_) {
            // The 100 ms timeout lets stop_ be rechecked even when neither side sends.
            if (poll(fds, 2, 100) <= 0) {
                continue;
            }
            for (int i = 0; i < 2; ++i) {
                // POLLHUP and POLLERR count as readable, so a closed socket is still read. The
                // recv then returns 0 or -1 and marks that direction ended; events 0 stops asking
                // for input on it.
                if (!open[i] || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                    continue;
                }
                const ssize_t n = recv(fds[i].fd, buf.data(), buf.size(), 0);
                Dir& d = i == 0 ? ab : ba;
                std::lock_guard<std::mutex> lock(d.mu);
                if (n <= 0) {
                    open[i] = false;
                    fds[i].events = 0;
                    d.end = true;
                } else {
                    // The delay is stamped per direction at read time, so a request/response
                    // through the relay waits about twice the argument: 20 gives roughly 40 ms per
                    // round.
                    d.q.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_),
                                   std::vector<unsigned char>(buf.data(), buf.data() + n)});
                }
                d.cv.notify_one();
            }
        }
        // Whether the loop ended through EOFs or stop_, both writers are told to finish. The
        // writers are joined before the sockets are closed, so no send runs on a closed
        // descriptor.
        for (Dir* d : {&ab, &ba}) {
            std::lock_guard<std::mutex> lock(d->mu);
            d->end = true;
            d->cv.notify_one();
        }
        w1.join();
        w2.join();
        close(a);
        close(b);
    }

    uint16_t target_;
    int delay_;
    int listener_ = -1;
    uint16_t port_ = 0;
    // Atomic because the destructor writes it while the accept and pump threads read it.
    std::atomic<bool> stop_{false};
    std::thread accepter_;
    std::vector<std::thread> pumps_;
};

// Made once per process on first use and shared by every run. An empty result is how a failed clip
// generation shows up at the check below.
const std::string& Clip() {
    static const std::string clip = peerbench::MakeClip1080(50);
    return clip;
}

void BM_NspbDownload(benchmark::State& state) {
    if (Clip().empty()) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    // A port of 0 from the peer is taken as a failed start.
    peerbench::Peer server(std::string(TBX_SOURCE_DIR) + "/peers/stream_server.py",
                           {"--h264", Clip(), "--down-full"});
    if (server.port() == 0) {
        state.SkipWithError("the stream server did not start");
        return;
    }
    // The camera talks only to the relay, so every byte in both directions carries the argument's
    // delay in milliseconds.
    DelayRelay relay(server.port(), static_cast<int>(state.range(0)));
    TBX_C_VPI_NSPB_Camera cam("127.0.0.1", relay.port(), "", 0, 1, 30000, 15);
    if (cam.TBX_F_MPI_MON_Camera_Connect(30000) != 0) {
        state.SkipWithError("connect failed");
        return;
    }
    int64_t bytes = 0;
    for (auto _ : state) {
        uint32_t id = 0;
        // 1 is the success value here; id names this download for the calls that follow.
        if (cam.TBX_F_MPI_MON_Camera_RecFile_StartDown("/rec/file0.h264", 0, nullptr, nullptr, &id) != 1) {
            state.SkipWithError("download start failed");
            return;
        }
        // When GetDownFrameData returns null, the loop calls it again at once. An iteration
        // therefore lasts exactly until 50 frames have been taken and released.
        for (int frames = 0; frames < 50;) {
            _TBX_S_MPI_MON_MEDIA_FRAME* f = cam.TBX_F_MPI_MON_Camera_RecFile_GetDownFrameData(id, 0);
            if (f != nullptr) {
                // The per-frame fixed 72 is part of the byte total that SetBytesProcessed turns
                // into MB/s.
                bytes += f->iDataLen + 72;
                ++frames;
                cam.TBX_F_MPI_MON_Camera_ReleaseFrameData(f);
            }
        }
        // Stopped every iteration, so the next iteration starts a new download of the same file.
        cam.TBX_F_MPI_MON_Camera_RecFile_StopDown(id);
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_NspbDownload)->Arg(0)->Arg(20)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

// Plain TCP through the same relay: a 20-byte request answered with 64 KiB, as many rounds as
// the download above makes for its bytes.
void BM_PlainTcpRounds(benchmark::State& state) {
    uint16_t port = 0;
    const int listener = Listen(&port);
    // The relay dials this server only when the benchmark connects, so accept blocks until then.
    // recv is looped until all 20 request bytes arrive because TCP may split them. The thread
    // exits once the relay closes its side.
    std::thread server([listener] {
        const int fd = accept(listener, nullptr, nullptr);
        std::vector<unsigned char> answer(65536, 0x5A);
        unsigned char req[20];
        for (;;) {
            size_t got = 0;
            while (got < sizeof req) {
                const ssize_t n = recv(fd, req + got, sizeof req - got, 0);
                if (n <= 0) {
                    close(fd);
                    return;
                }
                got += static_cast<size_t>(n);
            }
            if (!SendAll(fd, answer.data(), answer.size())) {
                close(fd);
                return;
            }
        }
    });
    int64_t bytes = 0;
    {
        // close(fd) makes the relay half-close toward the server, whose recv then returns 0. The
        // server closes and the pump ends, so the relay's destructor can join it. Only after that
        // does server.join return.
        DelayRelay relay(port, static_cast<int>(state.range(0)));
        const int fd = Dial(relay.port());
        std::vector<unsigned char> buf(65536);
        const unsigned char req[20] = {};
        for (auto _ : state) {
            // About 1.25 MB, the clip's download, in 64 KiB rounds.
            for (int round = 0; round < 20; ++round) {
                SendAll(fd, req, sizeof req);
                size_t got = 0;
                while (got < buf.size()) {
                    const ssize_t n = recv(fd, buf.data() + got, buf.size() - got, 0);
                    if (n <= 0) {
                        state.SkipWithError("relay closed");
                        break;
                    }
                    got += static_cast<size_t>(n);
                }
                bytes += static_cast<int64_t>(got);
            }
        }
        close(fd);
    }
    server.join();
    close(listener);
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_PlainTcpRounds)->Arg(0)->Arg(20)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

// 64 KiB fetches of 73-byte records (one data byte each), as the download's reassembly takes
// them.
std::vector<unsigned char> Records73(size_t count) {
    // 73-byte records; with count 65536 the stream is 4,784,128 bytes, exactly 73 fetches of
    // 65536. Since 65536 = 897 × 73 + 55, records straddle fetch boundaries, so the assembler must
    // carry partial records from one Append to the next.
    std::vector<unsigned char> s(count * 73, 0);
    for (size_t i = 0; i < count; ++i) {
        unsigned char* r = s.data() + i * 73;
        r[4] = 73;
        r[9] = static_cast<unsigned char>(i % 101);
        r[72] = static_cast<unsigned char>(i);
    }
    return s;
}

// user is the benchmark's sum. Adding the first data byte as well as the length makes the total
// depend on what Cut delivers.
bool CountSink(void* user, const _TBX_S_MON_MEDIA_FRAME_HEAD*, const unsigned char* data, int len) {
    *static_cast<int64_t*>(user) += data[0] + len;
    return true;
}

void BM_Reassembly73(benchmark::State& state) {
    const std::vector<unsigned char> stream = Records73(64 * 1024);
    int64_t sum = 0;
    for (auto _ : state) {
        // A fresh assembler each iteration, so no partial record carries over from the previous
        // pass.
        TBX_C_VPI_NSPB_DownAssembler a;
        for (size_t off = 0; off < stream.size(); off += 65536) {
            const size_t n = std::min<size_t>(65536, stream.size() - off);
            a.Append(stream.data() + off, n);
            a.Cut(&CountSink, &sum);
        }
    }
    // Keeps the compiler from discarding the callback's work.
    benchmark::DoNotOptimize(sum);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
}
BENCHMARK(BM_Reassembly73);

void BM_Memcpy73(benchmark::State& state) {
    const std::vector<unsigned char> stream = Records73(64 * 1024);
    std::vector<unsigned char> out(stream.size());
    for (auto _ : state) {
        for (size_t off = 0; off < stream.size(); off += 65536) {
            const size_t n = std::min<size_t>(65536, stream.size() - off);
            memcpy(out.data() + off, stream.data() + off, n);
        }
        // Stops the copies from being dropped as unused, since out is never read.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
}
BENCHMARK(BM_Memcpy73);

} // namespace

BENCHMARK_MAIN();
