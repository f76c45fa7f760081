// The EPMY relay's other outside input: local clients of a mapped port. After a probe that
// succeeds the module listens on a loopback port; the input then opens real client sockets,
// writes its bytes into them, closes or resets them, answers (or never answers) their bus
// connections, feeds device bytes and bus closes, and moves the clock through timer passes.
// Whatever the module sends up must be well formed, it never sends more bytes up than the
// clients wrote, and at the end a fresh client's bytes reach the bus whole and in order.
#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_PVM_DP_EPMY_Protocol.h"
#include "TBX_SYS_ByteOrder.h"
#include "module_fuzz.h"
#include "loopback_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace modfuzz;

std::vector<unsigned char> g_up; // every byte the module sent to the bus, in order

bool Collect(const unsigned char* p, size_t n) {
    g_up.insert(g_up.end(), p, p + n);
    return n > 0;
}

class Harness : public ModuleHarness<TBX_C_PVM_DP_EPMY_Protocol> {
  public:
    Harness() : ModuleHarness<TBX_C_PVM_DP_EPMY_Protocol>(TBX_D_VENDOR_ID_EPMY, &Collect, 9000) {}
};

int Dial(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    return fd;
}

std::vector<unsigned char> ConnectBody(uint16_t listenPort) {
    _TBX_S_PVM_OB_CAMERA_CONNECT c{};
    c.dwCameraConnId = Harness::kCam;
    TBX_F_MPI_MON_VCP_EPMY_SetConnParam(c.sConnParam, "EP-1", 1, "127.0.0.1", 9000, 5, listenPort);
    std::vector<unsigned char> body(1616);
    TBX_F_PVM_OB_Write(&c, body.data(), static_cast<int>(body.size()));
    return std::vector<unsigned char>(body.begin() + 4, body.end());
}

// Timer passes until the bus got want bytes more than it had (or a bound of passes).
void Pump(Harness& h, size_t want) {
    for (int i = 0; i < 400 && g_up.size() < want; ++i) {
        h.Timer();
        if (g_up.size() < want) {
            usleep(200);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Quiet();
    Input in{data, size};
    g_nowMs = 1000000;
    g_up.clear();
    const uint16_t port = tbxtest::FreeTcpPort();
    if (port == 0) {
        return 0;
    }
    Harness h;
    h.Order(ORDER_CAMERA_CONNECT, ConnectBody(port));
    if (h.Connect() == 0) {
        return 0;
    }
    std::vector<int> clients;
    std::vector<uint32_t> links; // bus connections the module asked for and was given
    size_t written = 0;
    for (int ops = 0; in.More() && ops < 200; ++ops) {
        const uint8_t op = in.U8();
        const size_t pick = in.U8();
        switch (op % 7) {
        case 0:
            if (clients.size() < 8) {
                const int fd = Dial(port);
                if (fd >= 0) {
                    clients.push_back(fd);
                }
            }
            h.Timer();
            break;
        case 1:
            if (!clients.empty()) {
                const std::vector<unsigned char> bytes = in.Bytes(in.U16() % 8192);
                const ssize_t w = send(clients[pick % clients.size()], bytes.data(), bytes.size(),
                                       MSG_NOSIGNAL | MSG_DONTWAIT);
                written += w > 0 ? static_cast<size_t>(w) : 0;
            }
            h.Timer();
            break;
        case 2: {
            const uint32_t id = h.Connect();
            if (id != 0) {
                links.push_back(id);
            }
            break;
        }
        case 3:
            if (!clients.empty()) {
                const size_t k = pick % clients.size();
                if (op & 0x80) {
                    const linger hard{1, 0}; // a reset instead of an end
                    setsockopt(clients[k], SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                }
                close(clients[k]);
                clients.erase(clients.begin() + static_cast<long>(k));
            }
            h.Timer();
            break;
        case 4:
            if (!links.empty()) {
                const std::vector<unsigned char> bytes = in.Bytes(in.U16() % 8192);
                h.Data(links[pick % links.size()], bytes.data(), bytes.size());
            }
            break;
        case 5:
            if (!links.empty()) {
                h.Disconnect(links[pick % links.size()]);
            }
            break;
        default:
            g_nowMs += static_cast<int64_t>(op >> 3) * 1000;
            h.Timer();
            break;
        }
        Check(g_up.size() <= written);
    }
    for (int i = 0; i < 8; ++i) {
        h.Timer();
    }
    Check(g_up.size() <= written);
    // A fresh client after all that: its bytes reach the bus whole and in order.
    const int fd = Dial(port);
    static const unsigned char kBlock[] = "the relay carries these bytes whole";
    const size_t n = sizeof kBlock - 1;
    if (fd >= 0) {
        const size_t asked = h.ConnectCount();
        for (int i = 0; i < 2000 && h.ConnectCount() == asked; ++i) {
            h.Timer();
            usleep(100);
        }
        const size_t before = g_up.size();
        if (h.ConnectCount() > asked && h.Connect() != 0 &&
            send(fd, kBlock, n, MSG_NOSIGNAL) == static_cast<ssize_t>(n)) {
            Pump(h, before + n);
            Check(g_up.size() == before + n && memcmp(g_up.data() + before, kBlock, n) == 0);
        }
        close(fd);
    }
    for (int c : clients) {
        close(c);
    }
    return 0;
}
