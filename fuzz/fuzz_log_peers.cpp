// What the log listener's clients and the upload client's server send (read and dropped by
// both) on untrusted bytes over loopback: whatever a listener client sends, it still gets
// the lines, whole; whatever the upload server sends, the client's hello and its lines
// reach it whole and in order, and the client stays connected.
//
// Input: byte 0 sets the piece size; byte 1 chooses the listener (odd) or the upload client
// (even); the rest is what the peer sends, between the lines.
#include "TBX_LOG_UpClient.h"
#include "TBX_LOG_Work.h"
#include "TBX_SYS_Thread.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A failed check names its line and the last system error, since the checks share one abort.
void CheckAt(bool ok, int line) {
    if (!ok) {
        fprintf(stderr, "fuzz_log_peers: check at line %d failed (%s)\n", line, strerror(errno));
        abort();
    }
}
#define Check(ok) CheckAt((ok), __LINE__)

_TBX_S_LOG_LISTEN_DATA* g_listener = nullptr;
int g_uploadServer = -1;
uint16_t g_uploadPort = 0;

int Connect(uint16_t in_usPort) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(in_usPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        // A signal (libFuzzer's timeout alarm) that interrupts the connect leaves it going on:
        // its end is awaited.
        Check(errno == EINTR);
        pollfd p{fd, POLLOUT, 0};
        int ready = 0;
        do {
            ready = poll(&p, 1, 10000);
        } while (ready < 0 && errno == EINTR);
        int err = 0;
        socklen_t len = sizeof err;
        Check(ready == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0);
    }
    return fd;
}

void SendPieces(int fd, const uint8_t* in_p, size_t in_n, size_t in_piece) {
    for (size_t off = 0; off < in_n; off += in_piece) {
        const size_t n = in_n - off < in_piece ? in_n - off : in_piece;
        ssize_t sent = 0;
        do {
            sent = send(fd, in_p + off, n, MSG_NOSIGNAL);
        } while (sent < 0 && errno == EINTR);
        if (sent != static_cast<ssize_t>(n)) {
            return;
        }
    }
}

// Reads until `want` bytes came or the wait ends. A signal (libFuzzer's timeout alarm) that
// interrupts a wait or a read does not end it: the wait goes on for the time left.
std::string ReadUpTo(int fd, size_t want, int waitMs) {
    std::string got;
    const int64_t end = TBX_F_THREAD_MonotonicMs() + waitMs;
    while (got.size() < want) {
        const int64_t left = end - TBX_F_THREAD_MonotonicMs();
        if (left <= 0) {
            break;
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            break;
        }
        char buf[4096];
        const ssize_t r = recv(fd, buf, want - got.size() < sizeof buf ? want - got.size() : sizeof buf, 0);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r <= 0) {
            break;
        }
        got.append(buf, static_cast<size_t>(r));
    }
    return got;
}

// accept, again when a signal interrupts it.
int AcceptOne(int in_listenFd) {
    for (;;) {
        const int fd = accept(in_listenFd, nullptr, nullptr);
        if (fd >= 0 || errno != EINTR) {
            return fd;
        }
    }
}

void Listener(const uint8_t* in_p, size_t in_n, size_t in_piece) {
    const int fd = Connect(static_cast<uint16_t>(TBX_F_LOG_SR_QueryListenPort(g_listener)));
    SendPieces(fd, in_p, in_n, in_piece);
    // The listener takes new clients at the start of each pass, and a pass ends once it has
    // sent a line: the first line may end a pass that began before this client came, the
    // second is sent by a pass that began after it.
    const std::string line = "line of the listener\r\n";
    for (int i = 0; i < 2; ++i) {
        TBX_F_LOG_SR_PutListenLine(g_listener, line.data(), static_cast<int>(line.size()));
    }
    const std::string got = ReadUpTo(fd, line.size(), 10000);
    if (got != line) {
        fprintf(stderr, "fuzz_log_peers: the listener client got %zu bytes: %s\n", got.size(), got.c_str());
    }
    Check(got == line);
    close(fd);
}

void Upload(const uint8_t* in_p, size_t in_n, size_t in_piece) {
    _TBX_S_LOG_UPC_DATA* c = TBX_F_LOG_UPC_InitData("kind", "identity", "127.0.0.1", g_uploadPort);
    Check(c != nullptr);
    Check(TBX_F_LOG_UPC_DoWorkPass(c, 1000, 0) == 1);
    const int fd = AcceptOne(g_uploadServer);
    Check(fd >= 0);
    Check(ReadUpTo(fd, TBX_D_LOG_UPC_HELLO_SIZE, 2000).size() == TBX_D_LOG_UPC_HELLO_SIZE);
    // The server's bytes, then a line; again with the rest, so the client reads between lines.
    std::string want;
    for (int round = 0; round < 2; ++round) {
        const size_t half = round == 0 ? in_n / 2 : in_n - in_n / 2;
        SendPieces(fd, in_p + (round == 0 ? 0 : in_n / 2), half, in_piece);
        const std::string line = "uploaded line " + std::to_string(round) + "\r\n";
        TBX_F_LOG_UPC_PutLine(c, line.data(), static_cast<int>(line.size()));
        // One pass sends one line; a pass that reads a full receive buffer still sends it.
        Check(TBX_F_LOG_UPC_DoWorkPass(c, 2000 + round, 100) == 1);
        want += line;
    }
    Check(ReadUpTo(fd, want.size(), 2000) == want);
    TBX_F_LOG_UPC_UninitData(c);
    close(fd);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_listener = TBX_F_LOG_SR_StartLogListenServer(0);
    Check(g_listener != nullptr);
    g_uploadServer = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Check(bind(g_uploadServer, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
          listen(g_uploadServer, 4) == 0);
    socklen_t l = sizeof a;
    getsockname(g_uploadServer, reinterpret_cast<sockaddr*>(&a), &l);
    g_uploadPort = ntohs(a.sin_port);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (g_listener == nullptr) {
        LLVMFuzzerInitialize(nullptr, nullptr);
    }
    if (size < 2 || size > 8192) {
        return 0;
    }
    const size_t piece = 1 + data[0] % 200;
    if (data[1] % 2 == 1) {
        Listener(data + 2, size - 2, piece);
    } else {
        Upload(data + 2, size - 2, piece);
    }
    return 0;
}
