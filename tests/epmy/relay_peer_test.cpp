// The EPMY listen mode on the loopback bus against the simulated device's TCP service: bytes
// through the echo equal both ways (and the device's sha256 of what it read equals
// sha256sum's of what was sent), a file over HTTP arrives whole, bytes sent at once arrive
// first, a reset by the device or a refused connection ends the local client's connection,
// and the local client's close ends the device's.
#include "loopback_socket.h"
#include "TBX_PVM_DP_EPMY_Protocol.h"
#include "module_harness.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using tbxharness::LoopbackBus;
using tbxharness::PeerProcess;

uint16_t FreePort() {
    const uint16_t port = tbxtest::FreeTcpPort();
    EXPECT_NE(port, 0);
    return port;
}

int Dial(uint16_t port) {
    return tbxtest::DialLoopback(port);
}

// Reads until the peer ends the connection or 60 s pass; whether it ended (EOF or reset).
bool ReadToEnd(int fd, std::vector<uint8_t>* out, size_t stopAt = SIZE_MAX) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    uint8_t buf[65536];
    while (std::chrono::steady_clock::now() < end && (out == nullptr || out->size() < stopAt)) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) {
            continue;
        }
        ssize_t r = recv(fd, buf, sizeof buf, 0);
        if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN)) {
            return true;
        }
        if (r > 0 && out != nullptr) {
            out->insert(out->end(), buf, buf + r);
        }
    }
    return false;
}

class EpmyRelay : public ::testing::Test {
  protected:
    void TearDown() override {
        bus.Stop();
        EXPECT_EQ(bus.WrongThreadCalls(), 0);
    }
    // Starts the device and opens the local port through the bus; the connect's result.
    int Open(const std::vector<std::string>& args) {
        const uint16_t devPort = peer.Start(tbxtest::SourceDir() + "/peers/epmy_device.py", args);
        EXPECT_NE(devPort, 0);
        EXPECT_EQ(bus.Start(&module, TBX_D_VENDOR_ID_EPMY), 1);
        // An empty DevId: the bus connects to the host and port directly.
        const tbxharness::EpmyTarget t{.port = devPort, .ext3 = port};
        return bus.Call(ORDER_CAMERA_CONNECT, tbxharness::EpmyConnectBody(bus.NewCameraConnId(), t), 20000)
            .result;
    }
    // The device's report of a connection that read n bytes (the probe's reads none).
    std::string ClosedLine(size_t n) {
        const std::string want = "CLOSED " + std::to_string(n) + " ";
        std::optional<std::string> l =
            peer.WaitLine([&](const std::string& s) { return s.rfind(want, 0) == 0; }, 60000);
        return l ? *l : "";
    }

    TBX_C_PVM_DP_EPMY_Protocol module;
    LoopbackBus bus{LoopbackBus::Options{1}};
    PeerProcess peer;
    uint16_t port = FreePort();
};

TEST_F(EpmyRelay, EchoCarriesTheBytesBothWaysEarlyBytesFirst) {
    ASSERT_EQ(Open({"--service", "echo"}), 0);
    int fd = Dial(port);
    ASSERT_GE(fd, 0);
    // Sent at once, before the transport connection can be up.
    const std::vector<uint8_t> data = tbxtest::PseudoRandomBytes(8u << 20, 0xEC40);
    std::thread writer([&] {
        size_t off = 0;
        while (off < data.size()) {
            ssize_t w = send(fd, data.data() + off, std::min<size_t>(65536, data.size() - off), 0);
            if (w <= 0) {
                break;
            }
            off += static_cast<size_t>(w);
        }
    });
    std::vector<uint8_t> back;
    ReadToEnd(fd, &back, data.size());
    writer.join();
    ASSERT_EQ(back.size(), data.size());
    EXPECT_TRUE(back == data);
    close(fd);
    // The device read exactly what was sent, by its own sha256 and sha256sum's.
    tbxtest::TempDir dir;
    ASSERT_TRUE(tbxtest::WriteFile(dir.file("sent"), data));
    std::string sum;
    ASSERT_EQ(tbxtest::RunCommand("sha256sum " + dir.file("sent"), &sum), 0);
    const std::string closed = ClosedLine(data.size());
    EXPECT_EQ(closed.rfind("CLOSED " + std::to_string(data.size()) + " " + sum.substr(0, 64), 0), 0u)
        << closed;
}

// The device sends and shuts its writing side: the local client gets every byte, then the end.
TEST_F(EpmyRelay, DeviceHalfCloseDeliversEverythingThenTheEnd) {
    const size_t n = 2u << 20;
    ASSERT_EQ(Open({"--service", "source", "--source-bytes", std::to_string(n)}), 0);
    int fd = Dial(port);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> got;
    EXPECT_TRUE(ReadToEnd(fd, &got));
    close(fd);
    ASSERT_EQ(got.size(), n);
    size_t bad = 0;
    for (size_t i = 0; i < n; ++i) {
        bad += got[i] != static_cast<uint8_t>(((i % 65536) * 31 + 7) & 0xFF) ? 1 : 0;
    }
    EXPECT_EQ(bad, 0u);
}

// A device that reads slowly still gets every byte, in order, and echoes them.
TEST_F(EpmyRelay, SlowReadingDeviceLosesNothing) {
    ASSERT_EQ(Open({"--service", "echo"}), 0);
    ASSERT_TRUE(peer.Command("{\"slow_reader\": true}"));
    int fd = Dial(port);
    ASSERT_GE(fd, 0);
    const std::vector<uint8_t> data = tbxtest::PseudoRandomBytes(40000, 0x510);
    ASSERT_EQ(send(fd, data.data(), data.size(), 0), static_cast<ssize_t>(data.size()));
    std::vector<uint8_t> back;
    ReadToEnd(fd, &back, data.size());
    close(fd);
    EXPECT_TRUE(back == data);
}

TEST_F(EpmyRelay, FileOverHttpArrivesWhole) {
    tbxtest::TempDir dir;
    const std::vector<uint8_t> file = tbxtest::PseudoRandomBytes(3u << 20, 0x417);
    ASSERT_TRUE(tbxtest::WriteFile(dir.file("clip.bin"), file));
    ASSERT_EQ(Open({"--service", "http", "--file", dir.file("clip.bin")}), 0);
    int fd = Dial(port);
    ASSERT_GE(fd, 0);
    const std::string get = "GET /clip.bin HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(send(fd, get.data(), get.size(), 0), static_cast<ssize_t>(get.size()));
    std::vector<uint8_t> reply;
    EXPECT_TRUE(ReadToEnd(fd, &reply));
    close(fd);
    const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(file.size()) + "\r\n\r\n";
    ASSERT_EQ(reply.size(), head.size() + file.size());
    EXPECT_EQ(std::string(reply.begin(), reply.begin() + static_cast<long>(head.size())), head);
    EXPECT_TRUE(std::equal(file.begin(), file.end(), reply.begin() + static_cast<long>(head.size())));
}

TEST_F(EpmyRelay, EndsOnEitherSideReachTheOther) {
    ASSERT_EQ(Open({"--service", "sink"}), 0);
    // The local client closes: the device's connection ends with every byte read.
    int a = Dial(port);
    ASSERT_GE(a, 0);
    ASSERT_EQ(send(a, "bye", 3, 0), 3);
    ASSERT_TRUE(peer.WaitLine([](const std::string& s) { return s.rfind("CONN ", 0) == 0; }, 30000));
    close(a);
    EXPECT_NE(ClosedLine(3), "");
    // The device resets: the local client's connection ends.
    ASSERT_TRUE(peer.Command("{\"rst_after\": 1}"));
    int b = Dial(port);
    ASSERT_GE(b, 0);
    ASSERT_EQ(send(b, "x", 1, 0), 1);
    EXPECT_TRUE(ReadToEnd(b, nullptr));
    close(b);
    // The device refuses connections: the local client's connection is closed.
    ASSERT_TRUE(peer.Command("{\"refuse\": true}"));
    int c = Dial(port);
    ASSERT_GE(c, 0);
    EXPECT_TRUE(ReadToEnd(c, nullptr));
    close(c);
}

} // namespace
