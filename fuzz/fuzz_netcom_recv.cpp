// Outside bytes through a real server over loopback. The input picks datagram sizes (up to
// 12000 bytes) or a TCP byte stream: every datagram of 1 to 8192 bytes must come up whole,
// once and in order; a longer one must never come up, cut or not; the stream must come up
// unchanged however the receives split it.
#include "TBX_LOG_Server.h"
#include "TBX_NETCOM_ServerBySelect.h"
#include "TBX_SYS_Thread.h"

#include <arpa/inet.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// One loopback rig shared by every input. It holds a server polled without its own thread, a UDP
// listener whose port id is udpId, and a TCP listener with one client connected at start. The
// buffers that the event callback fills belong to the input under test.
struct Rig {
    _TBX_S_NET_SELECT_MCSERVER_DATA* server = nullptr;
    uint32_t udpId = 0;
    uint16_t udpPort = 0;
    uint32_t connId = 0;
    int udpPeer = -1;
    int tcpClient = -1;
    std::vector<std::vector<uint8_t>> udpData;
    std::vector<uint8_t> tcpData;
    int otherEvents = 0;

    // Runs inside TBX_F_NETCOM_DoNetEvent and sorts each record by event type and port id. An
    // accept stores the connection id. Received data goes to udpData as one entry per datagram, or
    // is appended to tcpData. Any other event is counted. A record that fails to parse, or whose
    // length is not the 64-byte head plus its data length, aborts.
    static int Callback(void* user, const unsigned char* rec, int len) {
        auto* rig = static_cast<Rig*>(user);
        _TBX_S_NETCOM_DATA_HEAD head;
        const unsigned char* data = nullptr;
        if (!TBX_F_NETCOM_ReadDataHead(rec, len, &head, &data) || len != 64 + head.iDataLen) {
            abort();
        }
        if (head.iEventType == TBX_D_NETCOM_EVENT_TCP_ACCEPT) {
            rig->connId = head.dwPortId;
        } else if (head.iEventType == TBX_D_NETCOM_EVENT_RECV_DATA && head.dwPortId == rig->udpId) {
            rig->udpData.emplace_back(data, data + head.iDataLen);
        } else if (head.iEventType == TBX_D_NETCOM_EVENT_RECV_DATA && head.dwPortId == rig->connId) {
            rig->tcpData.insert(rig->tcpData.end(), data, data + head.iDataLen);
        } else {
            ++rig->otherEvents;
        }
        return 1;
    }

    // Drives the server's event loop until done() holds; false when 5000 ms pass on the monotonic
    // clock first.
    template <typename F> bool Pump(F done) {
        int64_t end = TBX_F_THREAD_MonotonicMs() + 5000;
        while (!done()) {
            if (TBX_F_THREAD_MonotonicMs() > end) {
                return false;
            }
            TBX_F_NETCOM_DoNetEvent(server, 5);
        }
        return true;
    }

    // The order matters: the server and both listeners come first, then the client connects. The
    // pump then waits for the accept event so that connId is set before any input runs.
    bool Init() {
        TBX_F_LOG_SR_SetIfShowLog(0);
        TBX_F_LOG_SR_SetIfWriteLogToFile(0);
        server = TBX_F_NETCOM_StartNetServerByNoThread(Callback, this, 0);
        uint16_t tcpPort = 0;
        if (!server || !TBX_F_NETCOM_StartUdpListen(server, &udpPort, &udpId) ||
            !TBX_F_NETCOM_StartTcpListen(server, &tcpPort, nullptr)) {
            return false;
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        udpPeer = socket(AF_INET, SOCK_DGRAM, 0);
        tcpClient = socket(AF_INET, SOCK_STREAM, 0);
        a.sin_port = htons(tcpPort);
        if (udpPeer < 0 || tcpClient < 0 ||
            connect(tcpClient, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
            return false;
        }
        return Pump([&] { return connId != 0; });
    }
};

// Built on first use and kept for the whole process; a failed start aborts, since no input can be
// checked without the rig.
Rig* TheRig() {
    static Rig* rig = [] {
        Rig* r = new Rig();
        if (!r->Init()) {
            abort();
        }
        return r;
    }();
    return rig;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    Rig* rig = TheRig();
    // Results are cleared per input, while the sockets and the connection stay open between
    // inputs.
    rig->udpData.clear();
    rig->tcpData.clear();
    rig->otherEvents = 0;
    // Bit 0 of the first byte picks TCP. The rest of the input is sent whole and must come back
    // byte for byte, however the server's reads split it.
    if (data[0] & 1) {
        size_t len = size - 1;
        const uint8_t* p = data + 1;
        size_t sent = 0;
        while (sent < len) {
            ssize_t r = send(rig->tcpClient, p + sent, len - sent, MSG_NOSIGNAL);
            if (r <= 0) {
                abort();
            }
            sent += static_cast<size_t>(r);
        }
        if (!rig->Pump([&] { return rig->tcpData.size() >= len; }) || rig->tcpData.size() != len ||
            (len > 0 && memcmp(rig->tcpData.data(), p, len) != 0)) {
            abort();
        }
    } else {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(rig->udpPort);
        std::vector<std::vector<uint8_t>> want;
        // Up to 16 records of 3 bytes each: a little-endian size taken modulo 12001, so 0 to
        // 12000, and a seed byte. For example, bytes 0x10 0x27 give a size of 10000.
        for (size_t off = 1; off + 3 <= size && off < 1 + 3 * 16; off += 3) {
            size_t n = (static_cast<size_t>(data[off]) | (static_cast<size_t>(data[off + 1]) << 8)) % 12001;
            std::vector<uint8_t> d(n);
            // A linear congruential generator seeded from the seed byte and the offset fills the
            // datagram, so records of equal size still differ.
            uint32_t x = 0x9E3779B9u ^ data[off + 2] ^ static_cast<uint32_t>(off << 8);
            for (auto& b : d) {
                x = x * 1664525u + 1013904223u;
                b = static_cast<uint8_t>(x >> 24);
            }
            if (sendto(rig->udpPeer, d.data(), n, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) !=
                static_cast<ssize_t>(n)) {
                abort();
            }
            // Only sizes from 1 to the receive buffer size are expected; empty or longer datagrams
            // showing up would break the exact match below.
            if (n >= 1 && n <= TBX_D_NETCOM_RECV_BUF_SIZE) {
                want.push_back(std::move(d));
            }
        }
        // A closing marker: once it is up, every datagram before it has been read, so
        // nothing is left over for the next input.
        const uint8_t marker[2] = {0xEE, static_cast<uint8_t>(size)};
        if (sendto(rig->udpPeer, marker, sizeof(marker), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) !=
            static_cast<ssize_t>(sizeof(marker))) {
            abort();
        }
        // The marker's second byte is the low byte of size, which ties it to this input.
        want.emplace_back(marker, marker + sizeof(marker));
        if (!rig->Pump([&] { return rig->udpData.size() >= want.size(); })) {
            abort();
        }
        // One exact comparison checks the count, the order and the content together.
        if (rig->udpData != want) {
            abort();
        }
    }
    // Any event other than received data on these two ports fails the input.
    if (rig->otherEvents != 0) {
        abort();
    }
    return 0;
}
