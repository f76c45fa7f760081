// The bus's direct TCP path for modules (connect requests without a cloud id): answers,
// data both ways, closes and refusals against loopback sockets; then the real SRSP and
// HZXM modules reaching the simulated devices through it, with live frames coming up as
// media events.
#include "TBX_MON_MediaFrame.h"
#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_PVM_ErrorCode.h"
#include "TBX_PVM_NetMsg.h"
#include "TBX_PVM_OrderBody.h"
#include "TBX_PVM_OrderMsg.h"
#include "TBX_SYS_Thread.h"
#include "bus_helper.h"
#include "test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

using bustest::Bus;
using bustest::Peer;
using bustest::ProbeModule;
using bustest::ProbeRegistry;
using bustest::S32;
using bustest::TestVideo;
using bustest::U32;

namespace {

// Every real-time wait in this file (bus calls, probe waits, accepts, reads) is bounded by this 20
// s limit, so a test fails instead of hanging.
constexpr int kWait = 20000;

// A loopback TCP listener on a free port.
struct Listener {
    int fd = -1;
    uint16_t port = 0;
    // Binding to port 0 on loopback lets the kernel pick a free port, and getsockname reads back
    // the port it chose; the backlog of 4 leaves room for the connects a test makes.
    Listener() {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        listen(fd, 4);
        socklen_t len = sizeof sa;
        getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
        port = ntohs(sa.sin_port);
    }
    ~Listener() { close(fd); }
    // Waits up to timeoutMs for a pending connection and returns the accepted descriptor, which
    // the caller must close, or -1 if none arrived in time.
    int Accept(int timeoutMs) const {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, timeoutMs) == 1 ? accept(fd, nullptr, nullptr) : -1;
    }
};

// Collects bytes until at least n have arrived, the deadline passes, or recv reports end of stream
// or an error; the result can be short, and can exceed n if one recv brings more.
std::vector<uint8_t> ReadSome(int fd, size_t n, int timeoutMs) {
    std::vector<uint8_t> out;
    const int64_t end = TBX_F_THREAD_MonotonicMs() + timeoutMs;
    while (out.size() < n && TBX_F_THREAD_MonotonicMs() < end) {
        // Polling in 50 ms slices keeps the deadline checked even when no data arrives.
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) != 1) {
            continue;
        }
        uint8_t buf[4096];
        const ssize_t got = recv(fd, buf, sizeof buf, 0);
        if (got <= 0) {
            break;
        }
        out.insert(out.end(), buf, buf + got);
    }
    return out;
}

// A module's net message, sent up by the probe of a vendor through a test order.
std::vector<uint8_t> NetOrderBody(const std::vector<uint8_t>& net) {
    // The net message goes after four zero bytes in the order body; the clock test builds the same
    // layout inline for its connect request.
    std::vector<uint8_t> body(4, 0);
    body.insert(body.end(), net.begin(), net.end());
    return body;
}

std::vector<uint8_t> ConnectRequ(const char* devId, const char* host, uint16_t port, uint32_t logicId) {
    // The buffer has the fixed connect-message size, and the builder fills it with the device id,
    // host, port and the module's logic id.
    std::vector<uint8_t> m(TBX_D_PVM_NET_TCP_CONNECT_SIZE);
    TBX_F_PVM_NET_BuildTcpConnectRequ(m.data(), static_cast<int>(m.size()), devId, host, port, logicId, 0);
    return m;
}

// The word at offset 0 is the message type, the logic id is at 316 and the state is at 332; the
// tests treat state 1 as the acknowledgement and state 2 as the final answer.
bool IsConnectAnswer(const std::vector<uint8_t>& m, uint32_t logicId, int state) {
    return S32(m, 0) == NET_TCP_CONNECT && U32(m, 316) == logicId && S32(m, 332) == state;
}

class BusDirect : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(bus_.ok()); }

    // The probe of SRSP asks the bus for a connection; the final answer (state 2).
    std::vector<uint8_t> Connect(const char* devId, const char* host, uint16_t port, uint32_t logicId) {
        // Remembering the current message count makes WaitNet look only at messages recorded after
        // the request, so an earlier answer cannot satisfy this wait.
        const size_t from = Probe()->NetMsgs().size();
        EXPECT_TRUE(bus_.Call(ProbeModule::kOrderUpNet, 1009,
                              NetOrderBody(ConnectRequ(devId, host, port, logicId)), kWait));
        auto final =
            Probe()->WaitNet([&](const auto& m) { return IsConnectAnswer(m, logicId, 2); }, kWait, from);
        // An empty vector means no final answer came within kWait.
        return final.value_or(std::vector<uint8_t>{});
    }
    void Up(const std::vector<uint8_t>& net) {
        EXPECT_TRUE(bus_.Call(ProbeModule::kOrderUpNet, 1009, NetOrderBody(net), kWait));
    }
    ProbeModule* Probe() const { return probes_.Probe(1009); }

    ProbeRegistry probes_;
    // probes_ is declared before bus_, so the registry is constructed before the bus and destroyed
    // after it.
    Bus bus_;
};

TEST_F(BusDirect, ConnectExchangeDataAndClose) {
    Listener dev;
    // An empty device id selects the direct TCP path instead of a cloud connection.
    auto final = Connect("", "127.0.0.1", dev.port, 0x51);
    ASSERT_FALSE(final.empty());
    // The acknowledgement came first: type 1, the bus connection id, state 1.
    auto ack = Probe()->WaitNet([](const auto& m) { return IsConnectAnswer(m, 0x51, 1); }, 0);
    ASSERT_TRUE(ack.has_value());
    EXPECT_EQ(S32(*ack, 4), 1);
    const uint32_t busId = U32(*ack, 328);
    EXPECT_NE(busId, 0u);
    EXPECT_EQ(U32(final, 328), busId);
    EXPECT_EQ(S32(final, 12), 0);
    EXPECT_EQ(S32(final, 336), TBX_D_PVM_NET_CONN_PATH_DIRECT);
    // The final answer carries the host text at offset 182 and the port as two little-endian bytes
    // at 310 and 311; for port 0x1234, byte 310 holds 0x34 and byte 311 holds 0x12.
    EXPECT_STREQ(reinterpret_cast<const char*>(final.data() + 182), "127.0.0.1");
    EXPECT_EQ(final[310] | final[311] << 8, dev.port);
    const int fd = dev.Accept(kWait);
    ASSERT_GE(fd, 0);

    // Module to device: the bytes after the 40-byte head, unchanged.
    const std::vector<uint8_t> out = tbxtest::PseudoRandomBytes(3000, 7);
    // The send message is the 40-byte head followed by the payload, addressed by the module's
    // logic id 0x51 and the bus id from the answer.
    std::vector<uint8_t> send(40 + out.size());
    TBX_F_PVM_NET_BuildSendData(send.data(), static_cast<int>(send.size()), 0x51, busId, 0, 0, out.data(),
                                static_cast<int>(out.size()));
    Up(send);
    EXPECT_EQ(ReadSome(fd, out.size(), kWait), out);

    // Device to module: NET_SEND_DATA pieces that add up to what the device sent.
    const std::vector<uint8_t> in = tbxtest::PseudoRandomBytes(5000, 9);
    ASSERT_EQ(write(fd, in.data(), in.size()), static_cast<ssize_t>(in.size()));
    std::vector<uint8_t> got;
    const int64_t end = TBX_F_THREAD_MonotonicMs() + kWait;
    // Each pass rebuilds got from every recorded message, because the list keeps growing; the
    // pieces are joined in arrival order until they reach the 5000 bytes written.
    while (got.size() < in.size() && TBX_F_THREAD_MonotonicMs() < end) {
        got.clear();
        for (const auto& m : Probe()->NetMsgs()) {
            if (S32(m, 0) == NET_SEND_DATA && U32(m, 24) == busId) {
                EXPECT_EQ(U32(m, 20), 0x51u);
                EXPECT_EQ(U32(m, 32), 0u); // no backlog on a direct connection
                got.insert(got.end(), m.begin() + 40, m.end());
            }
        }
        usleep(10000);
    }
    EXPECT_EQ(got, in);

    // The device closes: the module is told once.
    close(fd);
    auto gone = Probe()->WaitNet(
        [&](const auto& m) { return S32(m, 0) == NET_TCP_DISCONNECT && U32(m, 24) == busId; }, kWait);
    ASSERT_TRUE(gone.has_value());
    EXPECT_EQ(U32(*gone, 20), 0x51u);
    // The id is gone: data for it goes nowhere and nothing more comes up for it.
    Up(send);
    usleep(200000);
    int notices = 0;
    for (const auto& m : Probe()->NetMsgs()) {
        notices += S32(m, 0) == NET_TCP_DISCONNECT;
    }
    EXPECT_EQ(notices, 1);
}

TEST_F(BusDirect, TheModuleClosesAConnectionAndTheDeviceSeesIt) {
    Listener dev;
    auto final = Connect("", "127.0.0.1", dev.port, 0x52);
    ASSERT_EQ(S32(final, 12), 0);
    const int fd = dev.Accept(kWait);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> disc(TBX_D_PVM_NET_CONN_MSG_SIZE);
    // The disconnect names both the module's logic id and the bus id taken from offset 328 of the
    // final answer.
    TBX_F_PVM_NET_BuildConnMsg(disc.data(), static_cast<int>(disc.size()), NET_TCP_DISCONNECT, 0, 0x52,
                               U32(final, 328));
    Up(disc);
    uint8_t b;
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, kWait), 1);
    // A recv result of 0 is an orderly end of stream, showing the bus closed its side of the
    // socket.
    EXPECT_EQ(recv(fd, &b, 1, 0), 0); // end of stream
    close(fd);
}

TEST_F(BusDirect, RefusalsAndFailures) {
    struct Case {
        const char* name;
        const char* devId;
        const char* host;
        bool usePort;
        int result; // of the final answer
        bool ack;   // acknowledged first
    };
    Listener closed; // a port nobody accepts on once closed
    const uint16_t deadPort = closed.port;
    // Closing the listener makes its port refuse connects; a fresh socket then goes into fd so the
    // destructor closes a descriptor of its own rather than a number that may have been reused.
    close(closed.fd);
    closed.fd = socket(AF_INET, SOCK_STREAM, 0);
    const Case cases[] = {
        {"port 0", "", "127.0.0.1", false, TBX_D_NXTP_CONNECT_REFUSED, false},
        {"empty host", "", "", true, TBX_D_NXTP_CONNECT_REFUSED, false},
        {"unresolvable host", "", "no.such.host.invalid", true, TBX_D_NXTP_CONNECT_REFUSED, false},
        {"cloud id", "CLOUD-0001", "127.0.0.1", true, TBX_D_NXTP_CONNECT_REFUSED, false},
        {"nobody listens", "", "127.0.0.1", true, TBX_D_PVM_ERRORCODE_OPEN_CONN_FAIL, true},
    };
    // Each case takes a new logic id, so answers left over from earlier cases match neither the
    // acknowledgement check nor the answer count.
    uint32_t logic = 0x60;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++logic;
        const int64_t t0 = TBX_F_THREAD_MonotonicMs();
        // When usePort is false the request carries port 0, the first refused case.
        auto final = Connect(c.devId, c.host, c.usePort ? deadPort : 0, logic);
        ASSERT_FALSE(final.empty());
        // A result within 10 s shows the request was refused or failed outright; the clock test
        // shows a pending connect is only ended after 14 s.
        EXPECT_LT(TBX_F_THREAD_MonotonicMs() - t0, 10000); // answered, not timed out
        EXPECT_EQ(S32(final, 4), 1);
        EXPECT_EQ(S32(final, 12), c.result);
        const bool acked =
            Probe()->WaitNet([&](const auto& m) { return IsConnectAnswer(m, logic, 1); }, 0).has_value();
        EXPECT_EQ(acked, c.ack);
        if (c.ack) {
            EXPECT_EQ(S32(final, 336), TBX_D_PVM_NET_CONN_PATH_FAILED);
        }
        // One answer only.
        int answers = 0;
        for (const auto& m : Probe()->NetMsgs()) {
            answers += IsConnectAnswer(m, logic, 2);
        }
        EXPECT_EQ(answers, 1);
    }
}

TEST_F(BusDirect, SendDataWithoutBytesOrOfTheWrongTypeIsRefused) {
    Listener dev;
    auto final = Connect("", "127.0.0.1", dev.port, 0x70);
    ASSERT_EQ(S32(final, 12), 0);
    const uint32_t busId = U32(final, 328);
    const int fd = dev.Accept(kWait);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> empty(40);
    TBX_F_PVM_NET_BuildSendData(empty.data(), 40, 0x70, busId, 0, 0, nullptr, 0);
    Up(empty);
    const uint8_t x[3] = {1, 2, 3};
    std::vector<uint8_t> answer(43);
    TBX_F_PVM_NET_BuildSendData(answer.data(), 43, 0x70, busId, 0, 0, x, 3);
    // Setting the word at offset 4 to 1, the type value the connect answers carry, makes the
    // message the wrong type for data sent up by a module.
    bustest::Put32(answer, 4, 1);
    Up(answer);
    // Neither the empty send nor the wrongly typed one may reach the device within 500 ms.
    EXPECT_TRUE(ReadSome(fd, 1, 500).empty());
    close(fd);
}

// ---------------------------------------------------------------------------------------
// The real modules against the simulated devices, with a direct-mode connection string.

struct DeviceCase {
    const char* name;
    uint32_t vendor;
    const char* script;
    // An argument equal to "{}" is replaced by the test video path before the peer script starts.
    std::vector<std::string> args; // {} = the H.264 file
    const char* user;
    const char* pwd;
};

class BusDevice : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(BusDevice, CameraConnectAndLiveViewThroughTheBusDirectPath) {
    const DeviceCase& c = GetParam();
    if (!tbxtest::HaveProgram("ffmpeg") || !tbxtest::HaveProgram("python3")) {
        GTEST_SKIP() << "ffmpeg and python3 are needed";
    }
    const std::string video = TestVideo();
    ASSERT_FALSE(video.empty());
    std::vector<std::string> args = c.args;
    for (auto& a : args) {
        if (a == "{}") {
            a = video;
        }
    }
    Peer peer;
    // The simulated device is a Python script started with the case's arguments; a port of 0 means
    // it did not start.
    const uint16_t port = peer.Start(tbxtest::SourceDir() + "/peers/" + c.script, args);
    ASSERT_NE(port, 0);

    Bus bus; // the real twelve modules
    ASSERT_TRUE(bus.ok());
    // The camera connection id chosen here is what the media events are matched on below.
    const uint32_t cam = 0x00A50001;
    _TBX_S_PVM_OB_CAMERA_CONNECT connect{};
    connect.dwCameraConnId = cam;
    // No cloud id: the module asks the bus for a direct TCP connection.
    ASSERT_EQ(TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam(connect.sConnParam, static_cast<int>(c.vendor), "",
                                                        "127.0.0.1", port, c.user, c.pwd, 1, 0),
              1);
    // The order body is sized by GetSize and then filled by Write from the connect structure.
    std::vector<uint8_t> body(static_cast<size_t>(TBX_F_PVM_OB_GetSize(&connect)));
    TBX_F_PVM_OB_Write(&connect, body.data(), static_cast<int>(body.size()));
    auto r = bus.Call(ORDER_CAMERA_CONNECT, c.vendor, body, kWait);
    ASSERT_TRUE(r.has_value());
    // The word at offset 16 of the reply is the order's result, where 0 means success.
    ASSERT_EQ(S32(*r, 16), 0);

    _TBX_S_PVM_OB_OPEN_REALPLAY open{cam, 0, 0};
    std::vector<uint8_t> openBody(static_cast<size_t>(TBX_F_PVM_OB_GetSize(&open)));
    TBX_F_PVM_OB_Write(&open, openBody.data(), static_cast<int>(openBody.size()));
    r = bus.Call(ORDER_OPEN_REALPLAY, c.vendor, openBody, kWait);
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(S32(*r, 16), 0);

    // Live video frames come up as media events of the camera, H.264 from the device.
    int frames = 0;
    const int64_t end = TBX_F_THREAD_MonotonicMs() + kWait;
    while (frames < 10 && TBX_F_THREAD_MonotonicMs() < end) {
        // Each pass recounts all media events recorded so far, and only video events of this
        // camera longer than 92 bytes are counted, until at least 10 are found or time runs out.
        frames = 0;
        for (const auto& m : bus.Ups()) {
            if (S32(m, 0) == ORDER_MEDIA_DATA && U32(m, 24) == cam &&
                S32(m, 28) == TBX_D_MON_MEDIA_TYPE_VIDEO && m.size() > 92) {
                EXPECT_EQ(S32(m, 36), TBX_D_MON_CODEC_ID_H264);
                ++frames;
            }
        }
        usleep(20000);
    }
    EXPECT_GE(frames, 10);
    EXPECT_EQ(bus.ForeignThreadCalls(), 0);
}

// Each device case runs the test once, and the name function gives the instances the names SRSP
// and HZXM.
INSTANTIATE_TEST_SUITE_P(
    Devices, BusDevice,
    ::testing::Values(
        DeviceCase{"SRSP",
                   1009,
                   "srsp_device.py",
                   {"--h264", "{}", "--user", "admin", "--password", "pw-77"},
                   "admin",
                   "pw-77"},
        DeviceCase{
            "HZXM", 2060, "hzxm_device.py", {"--video1", "{}", "--password", "pw-77"}, "admin", "pw-77"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
