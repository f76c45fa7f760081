// Failed direct connects are counted per host and port: the fourth failure in a row at one
// address gives up on that address only, a connection to another device stays up, and a
// success at an address starts its count again.
#include "TBX_PVM_ErrorCode.h"
#include "TBX_PVM_NetMsg.h"
#include "bus_helper.h"
#include "p2p_test_support.h"
#include "responder_helper.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

using bustest::Bus;
using bustest::ProbeModule;
using bustest::ProbeRegistry;
using bustest::S32;
using bustest::U32;

namespace {

// Timeout in milliseconds, used for bus calls, probe waits and poll.
constexpr int kWait = 10000;
constexpr uint32_t kVendor = 1009;
// The bus's line for giving up on an address (GBK).
const char kGiveUp[] = "\xD6\xB1\xC1\xAC\xC9\xE8\xB1\xB8\xCA\xA7\xB0\xDC\xB4\xCE\xCA\xFD\xCC\xAB\xB6\xE0";

// Binds a TCP listener on loopback; port 0 lets the kernel pick a free port. Returns -1, closing
// the socket, if bind or listen fails. SO_REUSEADDR lets a test bind again to a port it has just
// closed.
int ListenOn(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 8) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads back the port the kernel gave, so it pairs with ListenOn(0).
uint16_t PortOf(int fd) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    return ntohs(sa.sin_port);
}

using p2ptest::NetOrderBody;

class DirectFail : public ::testing::Test {
  protected:
    // The final answer's result and the bus connection id.
    std::pair<int32_t, uint32_t> Connect(uint16_t port) {
        // A fresh logic id for each call keeps the wait from matching the answer of an earlier
        // connect that is still in the probe's record.
        const uint32_t logic = ++logic_;
        std::vector<uint8_t> m(TBX_D_PVM_NET_TCP_CONNECT_SIZE);
        TBX_F_PVM_NET_BuildTcpConnectRequ(m.data(), static_cast<int>(m.size()), "", "127.0.0.1", port, logic,
                                          0);
        EXPECT_TRUE(bus_.Call(ProbeModule::kOrderUpNet, kVendor, NetOrderBody(m), kWait));
        auto final = probes_.Probe(kVendor)->WaitNet(
            [&](const auto& n) {
                return S32(n, 0) == NET_TCP_CONNECT && U32(n, 316) == logic && S32(n, 332) == 2;
            },
            kWait);
        // Gives (-1, 0) when no matching answer came within kWait.
        return final ? std::make_pair(S32(*final, 12), U32(*final, 328)) : std::make_pair(-1, 0u);
    }
    int GiveUps() {
        int n = 0;
        for (const std::string& l : log_.Lines()) {
            // A bool adds 1 for each captured line that holds the give-up text.
            n += l.find(kGiveUp) != std::string::npos;
        }
        return n;
    }
    // The line follows the final answer in the same bus pass: wait for it.
    int WaitGiveUps(int n) {
        // Checks up to 200 times at 10 ms (about 2 s) and stops early once n lines are seen. It
        // returns the count at that point, so a count above n also shows up.
        for (int i = 0; i < 200 && GiveUps() < n; ++i) {
            usleep(10000);
        }
        return GiveUps();
    }
    // Looks only at messages the probe has already received and does not wait for new ones.
    bool Disconnected(uint32_t busId) {
        for (const auto& m : probes_.Probe(kVendor)->NetMsgs()) {
            if (S32(m, 0) == NET_TCP_DISCONNECT && U32(m, 24) == busId) {
                return true;
            }
        }
        return false;
    }

    nxtptest::LogCapture log_;
    ProbeRegistry probes_{{kVendor}};
    Bus bus_;
    // Pre-incremented in Connect, so the first connect uses 0x301.
    uint32_t logic_ = 0x300;
};

TEST_F(DirectFail, OneDeadAddressNeverTearsDownAnother) {
    const int healthy = ListenOn(0);
    ASSERT_GE(healthy, 0);
    auto up = Connect(PortOf(healthy));
    ASSERT_EQ(up.first, 0);
    // Holding the server side of the healthy connection lets the test read the bytes sent over it
    // later.
    const int accepted = accept(healthy, nullptr, nullptr);
    ASSERT_GE(accepted, 0);

    // A loopback port that was just freed, so nothing listens there and each connect to it fails.
    int dead = ListenOn(0);
    const uint16_t deadPort = PortOf(dead);
    close(dead);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Connect(deadPort).first, TBX_D_PVM_ERRORCODE_OPEN_CONN_FAIL);
    }
    // Three failures in a row stay below the limit; the fourth one gives up.
    EXPECT_EQ(GiveUps(), 0);
    EXPECT_EQ(Connect(deadPort).first, TBX_D_PVM_ERRORCODE_OPEN_CONN_FAIL);
    // Waits, because the give-up line can be logged after the answer has come.
    EXPECT_EQ(WaitGiveUps(1), 1);

    // The healthy connection still carries data both ways.
    EXPECT_FALSE(Disconnected(up.second));
    std::vector<uint8_t> send(TBX_D_PVM_NET_SEND_DATA_HEAD_SIZE + 3);
    TBX_F_PVM_NET_BuildSendData(send.data(), static_cast<int>(send.size()), 0, up.second, 0, 0,
                                reinterpret_cast<const unsigned char*>("abc"), 3);
    ASSERT_TRUE(bus_.Call(ProbeModule::kOrderUpNet, kVendor, NetOrderBody(send), kWait));
    // Waits up to kWait for the bytes before recv, so recv does not block or return early.
    pollfd p{accepted, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, kWait), 1);
    char got[8] = {};
    EXPECT_EQ(recv(accepted, got, sizeof got, 0), 3);
    EXPECT_EQ(std::string(got, 3), "abc");
    close(accepted);
    close(healthy);
}

TEST_F(DirectFail, SuccessStartsTheCountAgain) {
    int fd = ListenOn(0);
    const uint16_t port = PortOf(fd);
    close(fd);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Connect(port).first, TBX_D_PVM_ERRORCODE_OPEN_CONN_FAIL);
    }
    // Rebinds the same port so the fourth connect succeeds and resets the count for this address.
    fd = ListenOn(port);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(Connect(port).first, 0);
    close(fd);
    // If the success had not reset the count, the first of these failures would already be the
    // fourth in a row and would give up.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Connect(port).first, TBX_D_PVM_ERRORCODE_OPEN_CONN_FAIL);
    }
    EXPECT_EQ(GiveUps(), 0);
    EXPECT_EQ(Connect(port).first, TBX_D_PVM_ERRORCODE_OPEN_CONN_FAIL);
    EXPECT_EQ(WaitGiveUps(1), 1);
}

} // namespace
