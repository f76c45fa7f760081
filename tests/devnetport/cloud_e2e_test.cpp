// Mappings to a device behind the cloud, end to end on loopback: the port-mapping server's
// client logs in to the simulated transfer server, which brokers the connection to the
// simulated device behind the cloud (peers/p2p_device.py); the device bridges each logical
// connection to `python3 -m http.server` (by device) or to the address a mapping names (an
// echo service, or the HTTP server). curl fetches a file through the local ports; the raw
// data path carries NUL-ended texts both ways; the device-state query fills the list.
#include "TBX_MPI_MON_DevNetPortServer.h"
#include "dnp_helper.h"
#include "loopback_socket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

using dnptest::kWait;

class Cloud : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!tbxtest::HaveProgram("python3") || !tbxtest::HaveProgram("curl")) {
            GTEST_SKIP() << "python3 and curl are needed";
        }
        dnptest::Prepare();
        ASSERT_TRUE(transfer.ok());
        ASSERT_TRUE(echo.Start("echo"));
        file = tbxtest::PseudoRandomBytes(1u << 20, 0xF11E);
        ASSERT_TRUE(tbxtest::WriteFile(web.file("clip.bin"), file));
        httpPort = tbxtest::FreeTcpPort();
        ASSERT_NE(http.Start("-m", {"http.server", std::to_string(httpPort), "--bind", "127.0.0.1",
                                    "--directory", web.path()}),
                  "");
        devPort = tbxtest::PeerProcess::PortOf(
            device.Start(tbxtest::SourceDir() + "/peers/p2p_device.py",
                         {"--target", "127.0.0.1:" + std::to_string(httpPort), "--named-first"}));
        ASSERT_NE(devPort, 0);
        ASSERT_TRUE(transfer.Set(R"("hole_sec": 6, "setup": {"dev_public": ["127.0.0.1", )" +
                                 std::to_string(devPort) + R"(], "capability": 1})"));
        server = TBX_F_MPI_MON_DNP_CreateDevNetPortServer("127.0.0.1", transfer.port(), "vudozuv", "vudozuv");
        ASSERT_NE(server, nullptr);
    }
    void TearDown() override { TBX_F_MPI_MON_DNP_DestroyDevNetPortServer(server); }
    // curl's copy of the file through the local port ("" when it failed).
    std::vector<uint8_t> Fetch(uint16_t port) {
        const std::string out = web.file("got-" + std::to_string(port));
        if (tbxtest::RunCommand("curl -sf --max-time 60 -o " + out +
                                " http://127.0.0.1:" + std::to_string(port) + "/clip.bin") != 0) {
            return {};
        }
        return tbxtest::ReadFile(out);
    }

    logintest::TransferPeer transfer;
    dnptest::Service echo;
    tbxtest::TempDir web;
    std::vector<uint8_t> file;
    uint16_t httpPort = 0;
    tbxtest::PeerProcess http;
    tbxtest::PeerProcess device;
    uint16_t devPort = 0;
    _TBX_MPI_MON_DNP_MCSERVER_DATA* server = nullptr;
};

TEST_F(Cloud, CurlFetchesAFileByDeviceAndByDestinationAddress) {
    unsigned short byDevice = 0;
    ASSERT_EQ(TBX_F_MPI_MON_DNP_AddPort(server, "DEV-E2E-01", &byDevice, kWait), 0);
    EXPECT_EQ(dnptest::Listeners(byDevice),
              std::vector<std::string>{"127.0.0.1:" + std::to_string(byDevice)});
    EXPECT_TRUE(Fetch(byDevice) == file);
    // The same device by destination address, beside the first mapping.
    unsigned short byAddr = 0;
    ASSERT_EQ(
        TBX_F_MPI_MON_DNP_AddPortByDestAddr(server, "DEV-E2E-01", "127.0.0.1", httpPort, &byAddr, kWait), 0);
    EXPECT_TRUE(Fetch(byAddr) == file);
    EXPECT_TRUE(Fetch(byDevice) == file);
    EXPECT_TRUE(device.WaitLine(
        [&](const std::string& l) {
            return l.find("CONNECT ") == 0 &&
                   l.find(" 127.0.0.1:" + std::to_string(httpPort)) != std::string::npos;
        },
        kWait));
}

// A mapping by channel and one by destination address (the echo) open side by side.
TEST_F(Cloud, BytesThroughAMappedPortEqualBothWays) {
    unsigned short web1 = 0;
    ASSERT_EQ(TBX_F_MPI_MON_DNP_AddPortByChNo(server, "DEV-E2E-02", 1, &web1, kWait), 0);
    unsigned short toEcho = 0;
    ASSERT_EQ(
        TBX_F_MPI_MON_DNP_AddPortByDestAddr(server, "DEV-E2E-02", "127.0.0.1", echo.port(), &toEcho, kWait),
        0);
    EXPECT_EQ(TBX_F_MPI_MON_DNP_MapCount(server), 2);
    const int fd = tbxtest::DialLoopback(toEcho);
    ASSERT_GE(fd, 0);
    const std::vector<uint8_t> data = tbxtest::PseudoRandomBytes(4u << 20, 0xEC);
    const std::vector<uint8_t> back = dnptest::RoundTrip(fd, data);
    close(fd);
    ASSERT_EQ(back.size(), data.size());
    EXPECT_EQ(dnptest::Sha256(back), dnptest::Sha256(data));
    EXPECT_TRUE(Fetch(web1) == file);
}

// Connect at cloud: the raw data path carries the device's port data, NUL-ended texts, both
// ways (here through a device that bridges to the echo service); GetData hands back each text
// without its NUL. The public address is the one the bus reached.
TEST_F(Cloud, RawDataPathAndPublicAddress) {
    tbxtest::PeerProcess echoDevice;
    const uint16_t echoDevPort = tbxtest::PeerProcess::PortOf(
        echoDevice.Start(tbxtest::SourceDir() + "/peers/p2p_device.py",
                         {"--target", "127.0.0.1:" + std::to_string(echo.port()), "--named-first"}));
    ASSERT_NE(echoDevPort, 0);
    ASSERT_TRUE(transfer.Set(R"("hole_sec": 6, "setup": {"dev_public": ["127.0.0.1", )" +
                             std::to_string(echoDevPort) + R"(], "capability": 1})"));
    _TBX_MPI_MON_DNP_PORT_MAP_DATA* map = TBX_F_MPI_MON_DNP_ConnDevAtCloud(server, "DEV-E2E-03", kWait);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->usLocalPort, 0);
    unsigned char* addr = nullptr;
    int addrLen = 0;
    ASSERT_EQ(TBX_F_MPI_MON_DNP_Dev_PublicIpAddr(map, &addr, &addrLen), 0);
    // The answer's body: camera id, the address text (128 bytes), the 16-bit port.
    ASSERT_GE(addrLen, 134);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(addr + 4), strnlen(reinterpret_cast<char*>(addr + 4), 128)),
              "127.0.0.1");
    EXPECT_EQ(addr[132] | (addr[133] << 8), echoDevPort);
    free(addr);
    std::string text = "port data text";
    text.push_back('\0');
    ASSERT_EQ(TBX_F_MPI_MON_DNP_SendData(map, reinterpret_cast<unsigned char*>(text.data()),
                                         static_cast<int>(text.size()), kWait),
              1);
    std::vector<char> buf(64, 'Z');
    int len = 0;
    ASSERT_TRUE(dnptest::WaitFor([&] {
        len = static_cast<int>(buf.size());
        return TBX_F_MPI_MON_DNP_GetData(map, buf.data(), &len, 200) == 1;
    }));
    EXPECT_EQ(len, static_cast<int>(text.size()) - 1);
    EXPECT_EQ(std::string(buf.data()), "port data text");
    TBX_F_MPI_MON_DNP_DisconnectDevAtCloud(server, map);
    EXPECT_EQ(TBX_F_MPI_MON_DNP_MapCount(server), 0);
}

TEST_F(Cloud, DeviceStateQueryFillsEveryEntry) {
    ASSERT_TRUE(transfer.Set(R"("interval": 42, "dev_states": {"DEV-S1": 1, "DEV-S2": 2, "DEV-S3": 3})"));
    ASSERT_TRUE(dnptest::WaitFor([&] { return TBX_F_MPI_MON_DNP_CheckSrvConnState(server) == 2; }));
    for (const char* id : {"DEV-S1", "DEV-S2", "DEV-S3"}) {
        ASSERT_EQ(TBX_F_MPI_MON_DNP_DevState_AddDev(server, id), 1);
    }
    int result = 0;
    ASSERT_EQ(TBX_F_MPI_MON_DNP_DevState_RequQueryDevState(server, &result, kWait), 1);
    EXPECT_EQ(result, 42);
    const std::pair<const char*, int> want[] = {{"DEV-S1", 1}, {"DEV-S2", 2}, {"DEV-S3", 3}};
    for (const auto& [id, state] : want) {
        int got = -1;
        EXPECT_EQ(TBX_F_MPI_MON_DNP_DevState_GetDevState(server, id, &got), 1);
        EXPECT_EQ(got, state) << id;
    }
}

} // namespace
