// The port-mapping server against the simulated transfer server its client logs in to and a
// device TCP service reached by destination address over the bus's direct path (an empty
// device id): bytes through a mapped port, the listener's address, the local port chosen or
// wanted, the result codes, the file-order answers and the device-state list.
#include "TBX_MPI_MON_DevNetPortServer.h"
#include "TBX_MPI_MON_MnLocalDevSave.h"
#include "TBX_MPI_MON_PrClient.h"
#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_VPI_NXTP_Camera.h"
#include "camera_support.h"
#include "dnp_helper.h"
#include "loopback_socket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using dnptest::kWait;

class Server : public ::testing::Test {
  protected:
    void SetUp() override {
        dnptest::Prepare();
        ASSERT_TRUE(transfer.ok());
        ASSERT_TRUE(echo.Start("echo"));
        server = TBX_F_MPI_MON_DNP_CreateDevNetPortServer("127.0.0.1", transfer.port(), "vudozuv", "vudozuv");
        ASSERT_NE(server, nullptr);
    }
    void TearDown() override { TBX_F_MPI_MON_DNP_DestroyDevNetPortServer(server); }
    // A mapping to the echo service by destination address; the result code.
    int MapEcho(unsigned short* port) {
        return TBX_F_MPI_MON_DNP_AddPortByDestAddr(server, "", "127.0.0.1", echo.port(), port, kWait);
    }

    logintest::TransferPeer transfer;
    dnptest::Service echo;
    _TBX_MPI_MON_DNP_MCSERVER_DATA* server = nullptr;
};

TEST_F(Server, LogsInAndCarriesBytesBothWaysThroughTheMappedPort) {
    ASSERT_TRUE(dnptest::WaitFor([&] { return TBX_F_MPI_MON_DNP_CheckSrvConnState(server) == 2; }));
    unsigned short port = 0;
    ASSERT_EQ(MapEcho(&port), 0);
    EXPECT_GE(port, 32300);
    EXPECT_LE(port, 42299);
    EXPECT_EQ(TBX_F_MPI_MON_DNP_MapCount(server), 1);
    // The listener is on this machine only.
    EXPECT_EQ(dnptest::Listeners(port), std::vector<std::string>{"127.0.0.1:" + std::to_string(port)});
    const int fd = tbxtest::DialLoopback(port);
    ASSERT_GE(fd, 0);
    const std::vector<uint8_t> data = tbxtest::PseudoRandomBytes(50u << 20, 0x5061);
    const std::vector<uint8_t> back = dnptest::RoundTrip(fd, data);
    close(fd);
    ASSERT_EQ(back.size(), data.size());
    EXPECT_EQ(dnptest::Sha256(back), dnptest::Sha256(data));
    // The device read exactly what was sent.
    EXPECT_TRUE(echo.peer().WaitLine(
        [&](const std::string& l) {
            return l.rfind("CLOSED " + std::to_string(data.size()) + " " + dnptest::Sha256(data), 0) == 0;
        },
        kWait));
    TBX_F_MPI_MON_DNP_DelPort(server, port);
    EXPECT_EQ(TBX_F_MPI_MON_DNP_MapCount(server), 0);
    EXPECT_TRUE(dnptest::WaitFor([&] { return dnptest::Listeners(port).empty(); }));
}

TEST_F(Server, AWantedPortGoesToTheModuleAsItIs) {
    unsigned short port = tbxtest::FreeTcpPort();
    ASSERT_NE(port, 0);
    const unsigned short wanted = port;
    ASSERT_EQ(MapEcho(&port), 0);
    EXPECT_EQ(port, wanted);
    EXPECT_EQ(dnptest::Listeners(port), std::vector<std::string>{"127.0.0.1:" + std::to_string(port)});
    const int fd = tbxtest::DialLoopback(port);
    ASSERT_GE(fd, 0);
    const std::vector<uint8_t> data = tbxtest::PseudoRandomBytes(100000, 7);
    EXPECT_TRUE(dnptest::RoundTrip(fd, data) == data);
    close(fd);
}

// The camera's own connect result r, as a camera made alike on the server's bus gets it.
int CameraConnectResult(_TBX_MPI_MON_DNP_MCSERVER_DATA* server, uint16_t closedPort) {
    char param[TBX_D_MPI_MON_VCP_PARAM_STR_SIZE] = {};
    EXPECT_EQ(
        TBX_F_MPI_MON_VCP_EPMY_SetConnParam(param, "", 1, "127.0.0.1", closedPort, 0, tbxtest::FreeTcpPort()),
        1);
    TBX_C_VPI_NXTP_Camera cam(server->hClient->hNxtpSynSrv, "", 1010, "", "", "", 0, param, 0, 32000, 0);
    return cam.TBX_F_MPI_MON_Camera_Connect(kWait);
}

TEST_F(Server, ARefusedConnectGives63000PlusTheCameraResultAndLeavesNothing) {
    const uint16_t closed = tbxtest::FreeTcpPort();
    const int r = CameraConnectResult(server, closed);
    ASSERT_GT(r, 0);
    unsigned short port = tbxtest::FreeTcpPort();
    const unsigned short wanted = port;
    EXPECT_EQ(TBX_F_MPI_MON_DNP_AddPortByDestAddr(server, "", "127.0.0.1", closed, &port, kWait), 63000 + r);
    EXPECT_EQ(port, wanted);
    EXPECT_EQ(TBX_F_MPI_MON_DNP_MapCount(server), 0);
    EXPECT_TRUE(dnptest::Listeners(wanted).empty());
    // A bad destination port never reaches the camera.
    port = 0;
    EXPECT_EQ(TBX_F_MPI_MON_DNP_AddPortByDestAddr(server, "", "127.0.0.1", 70000, &port, kWait), 60001);
    EXPECT_EQ(port, 0);
}

// Mappings that want one port share the module's relay of it (a wanted port is not refused
// beforehand; the module reuses its listener): 256 of them fill the slots, and a 257th whose
// camera connects is undone with 60004.
TEST_F(Server, The257thMappingIsUndoneWith60004) {
    const unsigned short wanted = tbxtest::FreeTcpPort();
    for (int i = 0; i < TBX_D_MPI_MON_DNP_MAX_MAP_NUM; ++i) {
        unsigned short port = wanted;
        ASSERT_EQ(MapEcho(&port), 0) << i;
        EXPECT_EQ(port, wanted);
    }
    unsigned short port = wanted;
    EXPECT_EQ(MapEcho(&port), 60004);
    EXPECT_EQ(TBX_F_MPI_MON_DNP_MapCount(server), TBX_D_MPI_MON_DNP_MAX_MAP_NUM);
    // A slot freed is taken again.
    TBX_F_MPI_MON_DNP_DelPort(server, wanted);
    EXPECT_EQ(TBX_F_MPI_MON_DNP_MapCount(server), TBX_D_MPI_MON_DNP_MAX_MAP_NUM - 1);
    port = 0;
    EXPECT_EQ(MapEcho(&port), 0);
    EXPECT_EQ(TBX_F_MPI_MON_DNP_MapCount(server), TBX_D_MPI_MON_DNP_MAX_MAP_NUM);
}

// Two ports of one device each get a relay of their own; deleting one leaves the other.
TEST_F(Server, TwoPortsOfOneDeviceBothCarryBytes) {
    unsigned short a = 0;
    unsigned short b = 0;
    ASSERT_EQ(MapEcho(&a), 0);
    ASSERT_EQ(MapEcho(&b), 0);
    ASSERT_NE(a, b);
    const std::vector<uint8_t> data = tbxtest::PseudoRandomBytes(200000, 0xAB);
    for (unsigned short p : {a, b}) {
        const int fd = tbxtest::DialLoopback(p);
        ASSERT_GE(fd, 0) << p;
        EXPECT_TRUE(dnptest::RoundTrip(fd, data) == data) << p;
        close(fd);
    }
    TBX_F_MPI_MON_DNP_DelPort(server, b);
    EXPECT_TRUE(dnptest::WaitFor([&] { return dnptest::Listeners(b).empty(); }));
    const int fd = tbxtest::DialLoopback(a);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(dnptest::RoundTrip(fd, data) == data);
    close(fd);
}

// Destroying the server closes its mappings: their listeners go, and LeakSanitizer finds no
// camera left behind.
TEST_F(Server, DestroyClosesEveryOpenMappingFirst) {
    std::vector<unsigned short> ports;
    for (int i = 0; i < 3; ++i) {
        unsigned short port = 0;
        ASSERT_EQ(MapEcho(&port), 0);
        ports.push_back(port);
    }
    ASSERT_FALSE(dnptest::Listeners(ports[0]).empty());
    TBX_F_MPI_MON_DNP_DestroyDevNetPortServer(server);
    server = nullptr;
    EXPECT_TRUE(dnptest::WaitFor([&] { return dnptest::Listeners(ports[0]).empty(); }));
}

// The client core's file orders are answered without files: a read finds nothing (the store
// reads no head past the answer), a save is done.
TEST_F(Server, FileOrdersAreAnsweredWithoutFiles) {
    _TBX_S_MPI_MON_MNLD_FILE_HEAD head{};
    unsigned char* data = nullptr;
    int cap = 0;
    int len = -1;
    EXPECT_EQ(TBX_F_MPI_MON_MNLD_DM_ReadFileData("dnp-probe.dat", &head, &data, &cap, &len), 0);
    free(data);
    _TBX_S_MPI_MON_CLIENT_CFG_DATA cfg{};
    EXPECT_EQ(TBX_F_MPI_MON_MNLD_DM_ReadConfigData(&cfg), 0);
    const unsigned char bytes[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(TBX_F_MPI_MON_MNLD_DM_WriteFileData("dnp-probe.dat", 257, 1, bytes, sizeof bytes), 1);
}

TEST_F(Server, DeviceStateList) {
    EXPECT_EQ(TBX_F_MPI_MON_DNP_DevState_AddDev(server, "DEV-A"), 1);
    EXPECT_EQ(TBX_F_MPI_MON_DNP_DevState_AddDev(server, std::string(31, 'b').c_str()), 1);
    // 32 characters or more would be cut to another device's id: refused.
    EXPECT_EQ(TBX_F_MPI_MON_DNP_DevState_AddDev(server, std::string(32, 'c').c_str()), 0);
    EXPECT_EQ(TBX_F_MPI_MON_DNP_DevState_AddDev(server, std::string(40, 'b').c_str()), 0);
    int state = -5;
    EXPECT_EQ(TBX_F_MPI_MON_DNP_DevState_GetDevState(server, "DEV-A", &state), 1);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(TBX_F_MPI_MON_DNP_DevState_GetDevState(server, "DEV-ABSENT", &state), 0);
    EXPECT_EQ(TBX_F_MPI_MON_DNP_DevState_GetDevState(server, std::string(32, 'c').c_str(), &state), 0);
    EXPECT_EQ(TBX_F_MPI_MON_DNP_DevState_ClearList(server), 1);
    EXPECT_EQ(TBX_F_MPI_MON_DNP_DevState_GetDevState(server, "DEV-A", &state), 0);
    int result = -1;
    // An empty list asks nothing.
    EXPECT_EQ(TBX_F_MPI_MON_DNP_DevState_RequQueryDevState(server, &result, 2000), 0);
}

TEST(ServerCodes, NoServerOrNoClientGives9) {
    unsigned short port = 0;
    _TBX_MPI_MON_DNP_MCSERVER_DATA noClient;
    for (_TBX_MPI_MON_DNP_MCSERVER_DATA* s :
         {static_cast<_TBX_MPI_MON_DNP_MCSERVER_DATA*>(nullptr), &noClient}) {
        EXPECT_EQ(TBX_F_MPI_MON_DNP_AddPort(s, "DEV", &port, 100), 9);
        EXPECT_EQ(TBX_F_MPI_MON_DNP_AddPortByChNo(s, "DEV", 1, &port, 100), 9);
        EXPECT_EQ(TBX_F_MPI_MON_DNP_AddPortByDestAddr(s, "DEV", "127.0.0.1", 80, &port, 100), 9);
        EXPECT_EQ(TBX_F_MPI_MON_DNP_ConnDevAtCloud(s, "DEV", 100), nullptr);
        TBX_F_MPI_MON_DNP_DelPort(s, 1234);
    }
    EXPECT_EQ(TBX_F_MPI_MON_DNP_CheckSrvConnState(nullptr), 9);
    EXPECT_EQ(TBX_F_MPI_MON_DNP_CheckSrvConnState(&noClient), 8);
    EXPECT_EQ(TBX_F_MPI_MON_DNP_Dev_PublicIpAddr(nullptr, nullptr, nullptr), 9);
    EXPECT_EQ(TBX_F_MPI_MON_DNP_SendData(nullptr, nullptr, 0, 100), 0);
    char buf[8];
    int len = sizeof buf;
    EXPECT_EQ(TBX_F_MPI_MON_DNP_GetData(nullptr, buf, &len, 0), 0);
    int state = 0;
    EXPECT_EQ(TBX_F_MPI_MON_DNP_DevState_AddDev(nullptr, "DEV"), 0);
    EXPECT_EQ(TBX_F_MPI_MON_DNP_DevState_GetDevState(nullptr, "DEV", &state), 0);
    EXPECT_EQ(TBX_F_MPI_MON_DNP_DevState_RequQueryDevState(nullptr, &state, 100), 0);
    EXPECT_EQ(TBX_F_MPI_MON_DNP_DevState_ClearList(nullptr), 0);
}

// A transfer server that never answers: the bus's first login attempt is not over within the
// wait, so the add gives 7 and opens no camera (nothing listens on the wanted port).
TEST(ServerLogin, NotLoggedInWithinTheWaitGives7AndOpensNoCamera) {
    dnptest::Prepare();
    const int silent = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t alen = sizeof a;
    getsockname(silent, reinterpret_cast<sockaddr*>(&a), &alen);
    _TBX_MPI_MON_DNP_MCSERVER_DATA* server =
        TBX_F_MPI_MON_DNP_CreateDevNetPortServer("127.0.0.1", ntohs(a.sin_port), "vudozuv", "vudozuv");
    ASSERT_NE(server, nullptr);
    unsigned short port = tbxtest::FreeTcpPort();
    const unsigned short wanted = port;
    EXPECT_EQ(TBX_F_MPI_MON_DNP_AddPortByDestAddr(server, "", "127.0.0.1", 9, &port, 300), 7);
    EXPECT_EQ(port, wanted);
    EXPECT_EQ(TBX_F_MPI_MON_DNP_MapCount(server), 0);
    EXPECT_TRUE(dnptest::Listeners(wanted).empty());
    EXPECT_NE(TBX_F_MPI_MON_DNP_CheckSrvConnState(server), 2);
    TBX_F_MPI_MON_DNP_DestroyDevNetPortServer(server);
    close(silent);
}

// GetData hands out each record as the device's NUL-ended text: its bytes but the last, a NUL
// after them, the length = the record's length - 1. The length goes in as the buffer's
// capacity (the NUL included); a longer text goes out over several calls and nothing is
// written past the capacity.
TEST(ServerGetData, EachRecordComesOutAsItsText) {
    struct Case {
        std::vector<std::string> records; // as the device sends them
        int capacity;
        std::vector<std::string> calls; // the text of each call that gives 1
    };
    const std::string nul(1, '\0');
    const Case cases[] = {
        {{"hello" + nul}, 64, {"hello"}},
        {{"hello" + nul}, 6, {"hello"}},
        {{"hello" + nul}, 5, {"hell", "o"}},
        {{"ab" + nul, "cde" + nul}, 16, {"ab", "cde"}},
        {{"abcdefg" + nul}, 4, {"abc", "def", "g"}},
        {{nul}, 8, {""}},                          // a record of its NUL alone: an empty text
        {{"no-nul-at-end"}, 64, {"no-nul-at-en"}}, // the last byte goes whatever it is
        {{"x" + nul, "y" + nul}, 1, {}},           // room for the NUL alone: nothing handed out
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.records[0].size() << " bytes, capacity " << c.capacity);
        camtest::FakeDevice dev;
        _TBX_MPI_MON_DNP_PORT_MAP_DATA map;
        map.pCamera = camtest::MakeCameraOf(dev, 1010, "", nullptr);
        ASSERT_EQ(map.pCamera->TBX_F_MPI_MON_Camera_Connect(6000), 0);
        for (const std::string& r : c.records) {
            dev.Raw(camtest::CameraIdOf(dev), std::vector<uint8_t>(r.begin(), r.end()));
        }
        std::vector<std::string> got;
        std::vector<char> buf(static_cast<size_t>(c.capacity) + 1, 'Z');
        for (;;) {
            int len = c.capacity;
            std::fill(buf.begin(), buf.end(), 'Z');
            if (TBX_F_MPI_MON_DNP_GetData(&map, buf.data(), &len, 0) != 1) {
                break;
            }
            ASSERT_GE(len, 0);
            ASSERT_LT(len, c.capacity);
            EXPECT_EQ(buf[static_cast<size_t>(len)], '\0');
            EXPECT_EQ(buf[static_cast<size_t>(c.capacity)], 'Z') << "written past the capacity";
            got.emplace_back(buf.data(), static_cast<size_t>(len));
        }
        EXPECT_EQ(got, c.calls);
        int zero = 0;
        EXPECT_EQ(TBX_F_MPI_MON_DNP_GetData(&map, buf.data(), &zero, 0), 0);
        delete map.pCamera;
    }
}

// The callback installed through the server gets each record with its user and the mapping;
// records then no longer wait for GetData.
TEST(ServerGetData, CallbackGetsTheRecordsWithTheMapping) {
    camtest::FakeDevice dev;
    _TBX_MPI_MON_DNP_PORT_MAP_DATA map;
    map.pCamera = camtest::MakeCameraOf(dev, 1010, "", nullptr);
    ASSERT_EQ(map.pCamera->TBX_F_MPI_MON_Camera_Connect(6000), 0);
    struct Sink {
        std::vector<uint8_t> got;
        void* second = nullptr;
        static void On(void* user, void* user2, unsigned char* data, int len) {
            auto* s = static_cast<Sink*>(user);
            s->got.insert(s->got.end(), data, data + len);
            s->second = user2;
        }
    } sink;
    TBX_F_MPI_MON_DNP_SetP2pPortDataCallback(&Sink::On, &sink, &map);
    dev.Raw(camtest::CameraIdOf(dev), {7, 8, 9});
    EXPECT_EQ(sink.got, (std::vector<uint8_t>{7, 8, 9}));
    EXPECT_EQ(sink.second, &map);
    char buf[8];
    int len = sizeof buf;
    EXPECT_EQ(TBX_F_MPI_MON_DNP_GetData(&map, buf, &len, 0), 0);
    TBX_F_MPI_MON_DNP_SetP2pPortDataCallback(&Sink::On, &sink, nullptr);
    delete map.pCamera;
}

} // namespace
