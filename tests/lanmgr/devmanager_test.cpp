// LAN device managers against the simulated LAN device (peers/lan_device.py) on loopback:
// the VDC connection, the SRSP, HZXM, common and GZJK managers.
#include "TBX_MPI_MON_DevManager.h"
#include "TBX_MPI_MON_DevNetComWork.h"
#include "TBX_MPI_MON_HzxmDevManager.h"
#include "TBX_MPI_MON_LanDevRequ.h"
#include "TBX_MPI_MON_LanDevSetting.h"
#include "lanmgr_peer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

using lanmgr::Peer;
using lanmgr::Recv;

// Dash-separated form used by the VDC, SRSP, HZXM-over-VDC and common managers; the HZXM address
// dialogue uses LanMac's colon-separated form.
const char kMac[] = "00-12-34-56-78-9A";

// Aims the LAN settings at the peer and steps the clock by stepMs per read.
class LanTest : public ::testing::Test {
  protected:
    // Call once the peer is built: a failed peer stops the test here, before the clock or the
    // target is touched.
    void Aim(const Peer& peer, int64_t stepMs = 50) {
        ASSERT_TRUE(peer.ok());
        clock_.stepMs = stepMs;
        _TBX_S_SYS_CLOCK c;
        c.pfnNow = &lanmgr::SteppingClock::Read;
        c.pUser = &clock_;
        // With this clock every read advances time by stepMs, so the managers' timeouts run on
        // simulated time instead of real waiting.
        TBX_F_MPI_MON_LAN_SetClock(c);
        ASSERT_EQ(TBX_F_MPI_MON_LAN_SetTarget("127.255.255.255", peer.nsPort(), peer.lanPort()), 1);
    }
    // Resets the library's clock to an empty one, so it no longer points at clock_ once the
    // fixture is gone.
    void TearDown() override { TBX_F_MPI_MON_LAN_SetClock(_TBX_S_SYS_CLOCK{}); }
    // Keeps only datagrams the peer heard on its "ns" socket with the given type byte, e.g. 2
    // connect, 4 data and 3 disconnect below.
    static std::vector<Recv> OfType(Peer& peer, int type) {
        return peer.Received([type](const Recv& r) { return r.socket == "ns" && r.type == type; });
    }
    lanmgr::SteppingClock clock_;
};

// Extra keys come after the defaults, so an extra "password" or "user" repeats the key and, with
// Python's json, the later value wins.
std::string VdcEntry(const std::string& devId, const std::string& kind, const std::string& extra) {
    return R"({"dev_id": ")" + devId + R"(", "kind": ")" + kind +
           R"(", "user": "admin", "password": "devpw")" + (extra.empty() ? "" : ", " + extra) + "}";
}

// Leaves the top-level object open; callers append more keys such as "expect" and the closing
// brace.
std::string VdcDevice(const std::string& kind, const std::string& extra) {
    return R"({"ns_port": @NS@, "sdk_port": 0, "vdc_devices": [)" + VdcEntry("DEV1", kind, extra) + "]";
}

// One device per table case, "DEV0", "DEV1", ...: each keeps its own state in one peer.
template <class Case>
std::string VdcDevices(const std::string& kind, const std::string& common, const Case& cases) {
    // Like VdcDevice, the object is left open. A comma joins common and a case's extra only when
    // both are non-empty; !*k.extra tests for an empty C string.
    std::string out = R"({"ns_port": @NS@, "sdk_port": 0, "vdc_devices": [)";
    int i = 0;
    for (const auto& k : cases) {
        out += (i > 0 ? ", " : "") + VdcEntry("DEV" + std::to_string(i), kind,
                                              common + (common.empty() || !*k.extra ? "" : ", ") + k.extra);
        ++i;
    }
    return out + "]";
}

// ---------------------------------------------------------------------------------------
// The LAN connection

TEST_F(LanTest, VdcLayoutConnectBroadcastThenDataUnicastAndDisconnect) {
    // The quote and backslash in the password check that the device's credentials are escaped
    // correctly when copied into the request.
    Peer peer(VdcDevice("srsp", R"("password": "Sec\"ret\\1")") + R"(, "expect": {"srsp_0912": {
        "ifname": "eth0", "mac": "00-12-34-56-78-9A", "mode": 7, "ip": "192.168.1.10",
        "mask": "255.255.255.0", "gw": "192.168.1.1"}}})");
    Aim(peer);
    EXPECT_EQ(TBX_F_MPI_MON_DEVMN_SRSP_ModifyDevIpaddr("DEV1", kMac, "", "192.168.1.10", "255.255.255.0",
                                                       "192.168.1.1", 7),
              1);
    EXPECT_TRUE(peer.WaitLine("CHECK ok srsp_0912", 5000));
    // Waiting for the close makes sure the whole exchange is over before the received datagrams
    // are counted.
    ASSERT_TRUE(peer.WaitLine("VDC closed DEV1", 5000));
    EXPECT_TRUE(peer.NoBadChecks());

    std::vector<Recv> connects = OfType(peer, 2);
    ASSERT_EQ(connects.size(), 1u);
    // The connect goes to the broadcast address; its device id starts at offset 16.
    EXPECT_EQ(connects[0].length, 180);
    EXPECT_EQ(connects[0].toIp, "127.255.255.255");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(connects[0].bytes.data()) + 16), "DEV1");
    // Data (which may carry passwords) goes to the address the device answered from.
    std::vector<Recv> data = OfType(peer, 4);
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].toIp, "127.0.0.1");
    // A 56-byte header plus the 110-byte SRSP request.
    EXPECT_EQ(data[0].length, 56 + 110);
    // Bytes 8 to 11 carry the connection id, which must stay the same from connect to data.
    EXPECT_EQ(std::memcmp(data[0].bytes.data() + 8, connects[0].bytes.data() + 8, 4), 0);
    std::vector<Recv> bye = OfType(peer, 3);
    ASSERT_EQ(bye.size(), 1u);
    EXPECT_EQ(bye[0].length, 52);
    // Bytes 48 to 51 carry the device-side connection id, which the disconnect must repeat.
    EXPECT_EQ(std::memcmp(bye[0].bytes.data() + 48, data[0].bytes.data() + 48, 4), 0);
}

TEST_F(LanTest, ConnectCopiesCredentialsAndDrawsFreshIds) {
    Peer peer(VdcDevice("srsp", R"("user": "root", "password": "pw-of-device")") + "}");
    Aim(peer);
    char user[64];
    char pwd[64];
    _TBX_S_MPI_MON_DNCW_CONN* a = TBX_F_MPI_MON_DNCW_ConnectDev("DEV1", user, pwd);
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(user, "root");
    EXPECT_STREQ(pwd, "pw-of-device");
    // The device answered, so this connection talks to the address the answer came from.
    EXPECT_EQ(a->iUnicast, 1);
    _TBX_S_MPI_MON_DNCW_CONN* b = TBX_F_MPI_MON_DNCW_ConnectDev("DEV1", user, pwd);
    ASSERT_NE(b, nullptr);
    // Two connects to the same device must not share either id; otherwise one connection could
    // accept the other's datagrams.
    EXPECT_NE(a->dwConnId, b->dwConnId);
    EXPECT_NE(a->dwDevConnId, b->dwDevConnId);
    // A device outside every local subnet (its address being repaired) is reached by broadcast.
    b->iUnicast = 0;
    const unsigned char bytes[3] = {1, 2, 3};
    ASSERT_EQ(TBX_F_MPI_MON_DNCW_SendData(a, bytes, 3), 1);
    ASSERT_EQ(TBX_F_MPI_MON_DNCW_SendData(b, bytes, 3), 1);
    // Sending is not synchronous with the peer, so this polls for up to 100 times 20 ms of real
    // time until both datagrams have arrived.
    for (int i = 0; i < 100 && OfType(peer, 4).size() < 2; ++i) {
        usleep(20000);
    }
    std::vector<Recv> data = OfType(peer, 4);
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data[0].toIp, "127.0.0.1");
    EXPECT_EQ(data[1].toIp, "127.255.255.255");
    TBX_F_MPI_MON_DNCW_DisconnectDev(a);
    TBX_F_MPI_MON_DNCW_DisconnectDev(b);
}

TEST_F(LanTest, ConnectFailsOnResultOrSilence) {
    {
        Peer peer(VdcDevice("srsp", R"("connect_result": 3)") + "}");
        // A big clock step: a refused connect must end at once, not after the long wait.
        Aim(peer, 1);
        char user[64];
        char pwd[64];
        EXPECT_EQ(TBX_F_MPI_MON_DNCW_ConnectDev("DEV1", user, pwd), nullptr);
        // nowMs minus 1000000 is the simulated time used; with 1 ms per read, staying under 1000
        // means the wait stopped after fewer than 1000 clock reads.
        EXPECT_LT(clock_.nowMs.load() - 1000000, 1000);
    }
    {
        Peer peer(VdcDevice("srsp", R"("silent_connect": true)") + "}");
        // Each read jumps 150000 ms, so the silent device exhausts the connect wait within a few
        // reads.
        Aim(peer, 150000);
        EXPECT_EQ(TBX_F_MPI_MON_DEVMN_SRSP_ModifyDevPwd("DEV1", kMac, "", "old", "new"), 0);
        // No data may go out on a connection that never opened.
        EXPECT_TRUE(OfType(peer, 4).empty());
        // At least 300000 simulated ms must pass before the silence counts as failure.
        EXPECT_GE(clock_.nowMs.load() - 1000000, 300000);
    }
}

TEST_F(LanTest, LanSubnetJudgement) {
    EXPECT_EQ(TBX_F_MPI_MON_LAN_IsOnLocalSubnet(0x7F000001u), 1);
    // 203.0.113.0/24 is reserved for documentation: on no host's network.
    EXPECT_EQ(TBX_F_MPI_MON_LAN_IsOnLocalSubnet(0xCB007105u), 0);
}

// A datagram counts only with the connection's id, device-side id and device id, and a
// length that matches its count.
TEST_F(LanTest, DevDatagramJudgedByIdsAndLength) {
    // Only these three identifiers matter to ReadDevDatagram; the rest of the connection stays
    // zeroed.
    _TBX_S_MPI_MON_DNCW_CONN c{};
    std::strcpy(c.sDevId, "DEV1");
    c.dwConnId = 0x11223344;
    c.dwDevConnId = 0x55;
    // Header layout: 16-bit total length at 4, type at 6, connection id at 8, device id at 16,
    // device-side id at 48 and byte count at 52. extra adds or removes trailing bytes, e.g. n 3
    // with extra -1 gives 58 bytes, one short of the count.
    auto make = [&](uint8_t type, uint32_t connId, uint32_t devConn, const char* devId, uint32_t n,
                    int extra) {
        std::vector<unsigned char> d(56 + n + extra, 0);
        uint32_t magic = 0x1FAC07FF;
        std::memcpy(d.data(), &magic, 4);
        uint16_t len = static_cast<uint16_t>(d.size());
        std::memcpy(d.data() + 4, &len, 2);
        d[6] = type;
        std::memcpy(d.data() + 8, &connId, 4);
        std::strcpy(reinterpret_cast<char*>(d.data()) + 16, devId);
        std::memcpy(d.data() + 48, &devConn, 4);
        std::memcpy(d.data() + 52, &n, 4);
        return d;
    };
    struct Case {
        const char* what;
        std::vector<unsigned char> d;
        int kind;
    } cases[] = {
        {"data", make(6, 0x11223344, 0x55, "DEV1", 3, 0), TBX_D_MPI_MON_DNCW_RX_DATA},
        {"close", make(5, 0x11223344, 0x55, "DEV1", 0, 0), TBX_D_MPI_MON_DNCW_RX_CLOSED},
        {"other connection's close", make(5, 0x11223344, 0x56, "DEV1", 0, 0), TBX_D_MPI_MON_DNCW_RX_OTHER},
        {"other connection id", make(6, 0x11223345, 0x55, "DEV1", 3, 0), TBX_D_MPI_MON_DNCW_RX_OTHER},
        {"other device", make(6, 0x11223344, 0x55, "DEV2", 3, 0), TBX_D_MPI_MON_DNCW_RX_OTHER},
        {"count beyond datagram", make(6, 0x11223344, 0x55, "DEV1", 3, -1), TBX_D_MPI_MON_DNCW_RX_OTHER},
        {"count short of datagram", make(6, 0x11223344, 0x55, "DEV1", 3, 1), TBX_D_MPI_MON_DNCW_RX_OTHER},
        {"data without bytes", make(6, 0x11223344, 0x55, "DEV1", 0, 0), TBX_D_MPI_MON_DNCW_RX_OTHER},
    };
    // off and len are outputs and are checked only for data, whose payload starts right after the
    // 56-byte header.
    for (const Case& k : cases) {
        int off = 0;
        int len = 0;
        EXPECT_EQ(
            TBX_F_MPI_MON_DNCW_ReadDevDatagram(&c, k.d.data(), static_cast<int>(k.d.size()), &off, &len),
            k.kind)
            << k.what;
        if (k.kind == TBX_D_MPI_MON_DNCW_RX_DATA) {
            EXPECT_EQ(off, 56);
            EXPECT_EQ(len, 3);
        }
    }
}

// ---------------------------------------------------------------------------------------
// SRSP

TEST_F(LanTest, SrspPasswordOutcomes) {
    struct Case {
        const char* extra;
        int want;
    } cases[] = {
        {R"("result": 0)", 1},
        {R"("result": 4)", 0},
        {R"("close_instead": true)", 0},
        {R"("answer": false, "apply_on_silence": true)", 0},
        // Another connection's device disconnect does not end the wait.
        {R"("foreign_disconnect": true)", 1},
    };
    // Each case gets its own device "DEVi" with the shared old password; the expect block makes
    // the peer check the user, old and new password in every 0901 request.
    Peer peer(VdcDevices("srsp", R"("password": "old\"pw")", cases) +
              R"(, "expect": {"srsp_0901": {"user": "admin", "old": "old\"pw", "new": "n\\ew"}}})");
    Aim(peer);
    int i = 0;
    for (const Case& k : cases) {
        std::string dev = "DEV" + std::to_string(i++);
        // Vendor 1009 through the client interface reaches the SRSP manager, as the srsp_0901
        // check shows.
        EXPECT_EQ(TBX_F_MPI_MON_CLT_ModifyDevPwd(1009, dev.c_str(), kMac, "old\"pw", "n\\ew"), k.want)
            << k.extra;
        // Even failing outcomes must have sent a correctly laid-out request.
        EXPECT_TRUE(peer.WaitLine("CHECK ok srsp_0901 " + dev, 5000)) << k.extra;
    }
    EXPECT_TRUE(peer.NoBadChecks());
}

TEST_F(LanTest, SrspOverlongTextsRefusedBeforeTheRequest) {
    struct Case {
        const char* ip;
        const char* newPwd;
    } cases[] = {
        {"192.168.100.1001", "ok"}, // 16 characters
        {"192.168.1.10", "0123456789012345678901234567890123"},
    };
    for (const Case& k : cases) {
        Peer peer(VdcDevice("srsp", "") + "}");
        Aim(peer);
        int done =
            std::strlen(k.ip) > 15
                ? TBX_F_MPI_MON_DEVMN_SRSP_ModifyDevIpaddr("DEV1", kMac, "", k.ip, "255.0.0.0", "1.1.1.1", 0)
                : TBX_F_MPI_MON_DEVMN_SRSP_ModifyDevPwd("DEV1", kMac, "", "devpw", k.newPwd);
        EXPECT_EQ(done, 0);
        // The connection is still opened and closed, but the text is refused before any data
        // datagram.
        ASSERT_TRUE(peer.WaitLine("VDC closed DEV1", 5000));
        EXPECT_EQ(OfType(peer, 2).size(), 1u);
        EXPECT_TRUE(OfType(peer, 4).empty());
    }
}

TEST_F(LanTest, CredentialsNeverLogged) {
    // Must outlive both peers so that the log lines from every call below are captured.
    lanmgr::LogCapture log;
    {
        Peer peer(VdcDevice("srsp", R"("user": "u-secret-1", "password": "p-secret-2", "result": 9)") + "}");
        Aim(peer);
        EXPECT_EQ(TBX_F_MPI_MON_DEVMN_SRSP_ModifyDevPwd("DEV1", kMac, "", "p-secret-3", "p-secret-4"), 0);
    }
    {
        Peer peer(VdcDevice("hzxm", R"("user": "u-secret-1", "password": "p-secret-2", "ret_1489": 203)") +
                  "}");
        Aim(peer);
        // The first call has the right old password but the device refuses (ret 203); the second
        // has a wrong old password.
        EXPECT_EQ(TBX_F_MPI_MON_DEVMN_HZXM_ModifyDevPwd("DEV1", kMac, "p-secret-2", "p-secret-4"), 0);
        EXPECT_EQ(TBX_F_MPI_MON_DEVMN_HZXM_ModifyDevPwd("DEV1", kMac, "p-secret-3", "p-secret-4"), 0);
    }
    std::vector<std::string> lines = log.Lines();
    // An empty log would make the search below meaningless, so some lines must have been written.
    EXPECT_FALSE(lines.empty());
    for (const std::string& l : lines) {
        EXPECT_EQ(l.find("secret"), std::string::npos) << l;
    }
}

// ---------------------------------------------------------------------------------------
// HZXM over the LAN connection

TEST_F(LanTest, HzxmPasswordOutcomes) {
    struct Case {
        const char* extra;
        int want;
        // applied tells whether the peer logged that the new password took effect on the device.
        bool applied;
    } cases[] = {
        {R"("ret_1489": 100)", 1, true},
        {R"("ret_1489": 203)", 0, false},
        {R"("keepalive_in_wait": true)", 1, true},
        // Silence: the new password must log in.
        {R"("answer": false, "apply_on_silence": true)", 1, true},
        {R"("answer": false)", 0, false},
        {R"("close_instead": true)", 0, false},
    };
    // The quotes and backslashes in user and passwords check escaping in both the plain request
    // and the MD5 1488 request carrying the peer's session id.
    Peer peer(VdcDevices("hzxm", R"("user": "ad\"m\\in", "password": "o\"ld\\")", cases) +
              R"(, "expect": {"hzxm_1488_plain": {"new": "n\"e\\w"}, "hzxm_1488": {"EncryptType": "MD5",
              "UserName": "ad\"m\\in", "SessionID": "0x00001234", "NewPassWord_is_fold": true,
              "PassWord_is_fold": true}}})");
    Aim(peer);
    int i = 0;
    for (const Case& k : cases) {
        std::string dev = "DEV" + std::to_string(i++);
        EXPECT_EQ(TBX_F_MPI_MON_DEVMN_HZXM_ModifyDevPwd(dev.c_str(), kMac, "o\"ld\\", "n\"e\\w"), k.want)
            << k.extra;
        EXPECT_TRUE(peer.WaitLine("CHECK ok hzxm_1488 " + dev, 5000)) << k.extra;
        // Counting APPLIED lines shows that a reported success really changed the device and a
        // failure did not.
        EXPECT_EQ(peer.Lines("APPLIED " + dev + " password").size(), k.applied ? 1u : 0u) << k.extra;
        if (std::strstr(k.extra, "keepalive") != nullptr) {
            // A keepalive arriving during the wait must itself be answered with a 1007 request.
            EXPECT_TRUE(peer.WaitLine("CHECK ok hzxm_1007 " + dev, 5000));
        }
    }
    EXPECT_TRUE(peer.NoBadChecks());
}

TEST_F(LanTest, HzxmDhcpChangesOnlyTheNamedInterface) {
    const char* table = R"("dhcp": [{"Enable": true, "Interface": "eth0"},
                                     {"Enable": false, "Interface": "w\"l\\an0"}])";
    struct Case {
        const char* ifName;
        unsigned enable;
        const char* extra;
        int want;
        bool sent1040;
    } cases[] = {
        {"w\"l\\an0", 1, "", 1, true},
        {"eth0", 0, R"("keepalive_in_wait": true)", 1, true},
        {"eth7", 1, "", 1, false}, // not listed: nothing to change
        {"eth0", 1, "", 1, false}, // already so
        // Silence is success: the device restarts its network.
        {"w\"l\\an0", 1, R"("answer": false, "apply_on_silence": true)", 1, true},
        {"w\"l\\an0", 1, R"("ret_1041": 107)", 0, true},
        {"w\"l\\an0", 1, R"("close_instead": true)", 0, true},
    };
    std::string expect =
        R"(, "expect": {"hzxm_1042": {"Name": "NetWork.NetDHCP", "SessionID": "0x00001234"})";
    int i = 0;
    for (const Case& k : cases) {
        bool first = std::strcmp(k.ifName, "eth0") == 0;
        // The expected 1040 list has the named interface set to k.enable and the other one left as
        // in the table. Example: eth0 with enable 0 gives eth0 false and the second interface
        // false.
        std::string list = std::string(R"([{"Enable": )") + (first ? (k.enable ? "true" : "false") : "true") +
                           R"(, "Interface": "eth0"}, {"Enable": )" +
                           (first ? "false" : (k.enable ? "true" : "false")) +
                           R"(, "Interface": "w\"l\\an0"}])";
        // The "@DEVi" suffix ties each 1040 expectation to one device, since the lists differ from
        // case to case.
        expect += R"(, "hzxm_1040@DEV)" + std::to_string(i++) +
                  R"(": {"Name": "NetWork.NetDHCP", "SessionID": "0x00001234", "NetWork.NetDHCP": )" + list +
                  "}";
    }
    // The two closing braces end the expect block and the top-level object.
    Peer peer(VdcDevices("hzxm", table, cases) + expect + "}}");
    Aim(peer);
    i = 0;
    for (const Case& k : cases) {
        std::string dev = "DEV" + std::to_string(i++);
        EXPECT_EQ(TBX_F_MPI_MON_DEVMN_HZXM_ModifyDevDhcp(dev.c_str(), kMac, k.ifName, k.enable), k.want)
            << dev;
        // Waiting for the close means every request of this case has arrived before 1040 is
        // counted.
        ASSERT_TRUE(peer.WaitLine("VDC closed " + dev, 5000));
        EXPECT_TRUE(peer.WaitLine("CHECK ok hzxm_1042 " + dev, 5000));
        // A 1040 is sent only when the requested state differs from the table, as the eth7 and
        // "already so" cases show.
        EXPECT_EQ(peer.Lines("CHECK ok hzxm_1040 " + dev).size(), k.sent1040 ? 1u : 0u) << dev;
    }
    EXPECT_TRUE(peer.NoBadChecks());
}

// ---------------------------------------------------------------------------------------
// HZXM address dialogue

std::string LanMac(int i) {
    // i is written in decimal, so i 0 gives "00:12:34:56:78:10".
    return "00:12:34:56:78:" + std::to_string(10 + i);
}

// HZXM devices of the address dialogue, one per entry (MAC LanMac(i)).
std::string LanDevices(const std::vector<std::string>& extras) {
    std::string out = R"({"ns_port": @NS@, "sdk_port": 0, "hzxm_lan": {"port": @LAN@, "devices": [)";
    for (size_t i = 0; i < extras.size(); ++i) {
        out += (i > 0 ? ", " : "") + std::string(R"({"mac": ")") + LanMac(static_cast<int>(i)) + "\"" +
               (extras[i].empty() ? "" : ", " + extras[i]) + "}";
    }
    return out + R"(]}, "expect": {"hzxm_1532": {"HostIP": "0x0A01A8C0",
           "Submask": "0x00FFFFFF", "GateWay": "0x0101A8C0", "HostName": "Lo\"cal\\Host",
           "HttpPort": 80, "TCPPort": 34567, "UDPPort": 34568, "SSLPort": 8443, "MonMode": "TCP",
           "TransferPlan": "Quality", "TCPMaxConn": 10, "MaxBps": 0, "UseHSDownLoad": false, "DeviceID": ""}}})";
}

TEST_F(LanTest, HzxmAddressDialogue) {
    struct Case {
        const char* extra;
        int want;
    } cases[] = {
        {"", 1},
        {R"("other_mac_first": true)", 1},
        // Only the device that answered the query may end the wait.
        {R"("foreign_1533_first": true, "ret": 101)", 0},
        {R"("answer_1533": "notjson")", 0},
        {R"("ret": 102)", 0},
    };
    std::vector<std::string> extras;
    for (const Case& k : cases) {
        extras.push_back(k.extra);
    }
    Peer peer(LanDevices(extras));
    Aim(peer);
    int i = 0;
    for (const Case& k : cases) {
        std::string mac = LanMac(i++);
        // Vendor 2060 with an empty device id goes through the HZXM address dialogue, as the
        // hzxm_1532 check shows.
        EXPECT_EQ(TBX_F_MPI_MON_CLT_ModifyDevIpaddr(2060, "", mac.c_str(), "", "192.168.1.10",
                                                    "255.255.255.0", "192.168.1.1", 0),
                  k.want)
            << k.extra;
        // Every case, failing ones included, must have sent a correctly laid-out 1532.
        EXPECT_TRUE(peer.WaitLine("CHECK ok hzxm_1532 " + mac, 5000)) << k.extra;
    }
    EXPECT_TRUE(peer.NoBadChecks());
}

TEST_F(LanTest, HzxmAddressChangeTakesNoAnswerThatCameBeforeIt) {
    // The device follows its 1531 with a 1533 "Ret 100" at once and never answers the change
    // itself: the change is reported as failed. Whether the stray answer was indeed waiting
    // before the change went out shows in the order the device's socket, which hears both
    // sides on the port, saw them; on a machine so slow that it came later, the run is repeated.
    auto idOf = [](const Recv& r) { return r.bytes.size() >= 16 ? r.bytes[14] | (r.bytes[15] << 8) : -1; };
    bool judged = false;
    for (int attempt = 0; attempt < 5 && !judged; ++attempt) {
        Peer peer(LanDevices({R"("stale_1533": true, "answer_1533": "none")"}));
        Aim(peer, 600); // a wait with nothing to read ends after four polls
        const int done = TBX_F_MPI_MON_DEVMN_HZXM_ModifyDevIpaddr("", LanMac(0).c_str(), "", "192.168.1.10",
                                                                  "255.255.255.0", "192.168.1.1");
        const auto onLan = [](const Recv& r) { return r.socket == "lan"; };
        // Waits until the device's socket has heard the change itself before reading the order of
        // messages.
        ASSERT_FALSE(peer.WaitReceived([&](const Recv& r) { return onLan(r) && idOf(r) == 1532; }).empty());
        EXPECT_TRUE(peer.WaitLine("CHECK ok hzxm_1532 " + LanMac(0), 5000));
        std::vector<int> order;
        for (const Recv& r : peer.Received(onLan)) {
            order.push_back(idOf(r));
        }
        const auto stale = std::find(order.begin(), order.end(), 1533);
        ASSERT_NE(stale, order.end());
        // Only a run where the stray 1533 was heard before the 1532 tests the rule; later runs are
        // not judged.
        if (stale < std::find(order.begin(), order.end(), 1532)) {
            judged = true;
            EXPECT_EQ(done, 0);
        }
    }
    EXPECT_TRUE(judged) << "the stray answer never came before the change";
}

TEST_F(LanTest, HzxmAddressRefusesBadTextsWithoutTraffic) {
    Peer peer(LanDevices({""}));
    Aim(peer);
    // A MAC with eight groups and, below, an address with three parts are refused before anything
    // is sent.
    EXPECT_EQ(TBX_F_MPI_MON_DEVMN_HZXM_ModifyDevIpaddr("", "00:12:34:56:78:10:00:00", "", "192.168.1.10",
                                                       "255.255.255.0", "192.168.1.1"),
              0);
    EXPECT_EQ(TBX_F_MPI_MON_DEVMN_HZXM_ModifyDevIpaddr("", "00:12:34:56:78:10", "", "192.168.1",
                                                       "255.255.255.0", "192.168.1.1"),
              0);
    // Nothing at all may reach the dialogue port for refused texts.
    EXPECT_TRUE(peer.Received([](const Recv& r) { return r.socket == "lan"; }).empty());
}

// ---------------------------------------------------------------------------------------
// Common transactions

TEST_F(LanTest, CommonTransactionsLaidOutFieldByField) {
    // Each expectation gives the transaction's total length and fields; "pad" and "fourth" check
    // the layout beyond the address fields.
    Peer peer(
        R"({"ns_port": @NS@, "sdk_port": 0, "transactions": {"12": [{"result": 0}], "13": [{"result": 0}],
        "14": [{"result": 0}]}, "expect": {
        "trans_12": {"length": 60, "vendor": 2060, "dev_id": "DEV1", "mac": "00-12-34-56-78-9A", "pad": 0,
                     "ip": "192.168.1.10", "mask": "255.255.255.0", "gw": "192.168.1.1", "fourth": "8.8.4.4"},
        "trans_13": {"length": 80, "vendor": 2060, "dev_id": "DEV1", "mac": "00-12-34-56-78-9A",
                     "ifname": "eth0", "pad": 0, "enable": 1},
        "trans_14": {"length": 172, "vendor": 2060, "dev_id": "DEV1", "mac": "00-12-34-56-78-9A",
                     "old": "", "new": "n\"e\\w"}}})");
    Aim(peer);
    EXPECT_EQ(TBX_F_MPI_MON_DEVMN_Common_ModifyDevIpaddr(2060, "DEV1", kMac, "192.168.1.10", "255.255.255.0",
                                                         "192.168.1.1", "8.8.4.4"),
              1);
    // An enable value of 5 must arrive as 1, as the trans_13 expectation requires.
    EXPECT_EQ(TBX_F_MPI_MON_DEVMN_Common_ModifyDevDhcp(2060, "DEV1", kMac, "eth0", 5), 1);
    EXPECT_EQ(TBX_F_MPI_MON_DEVMN_Common_ModifyDevPwdTo(2060, "DEV1", kMac, nullptr, "n\"e\\w", "127.0.0.1"),
              1);
    for (const char* name : {"CHECK ok trans_12", "CHECK ok trans_13", "CHECK ok trans_14"}) {
        EXPECT_TRUE(peer.WaitLine(name, 5000)) << name;
    }
    EXPECT_TRUE(peer.NoBadChecks());
    std::vector<Recv> pwd = OfType(peer, 14);
    ASSERT_EQ(pwd.size(), 1u);
    EXPECT_EQ(pwd[0].toIp, "127.0.0.1");
    // The address change is broadcast, unlike the password change.
    EXPECT_EQ(OfType(peer, 12)[0].toIp, "127.255.255.255");
}

TEST_F(LanTest, CommonTransactionFailsOnResultOrSilence) {
    // An empty answer list for 14 leaves the peer silent, so that transaction fails by timeout.
    Peer peer(R"({"ns_port": @NS@, "sdk_port": 0, "transactions": {"13": [{"result": 2}], "14": []}})");
    Aim(peer, 1000);
    EXPECT_EQ(TBX_F_MPI_MON_DEVMN_Common_ModifyDevDhcp(2060, "DEV1", kMac, "eth0", 1), 0);
    EXPECT_EQ(TBX_F_MPI_MON_DEVMN_Common_ModifyDevPwd(2060, "DEV1", kMac, "a", "b"), 0);
    // Over-long texts are refused, not cut.
    EXPECT_EQ(TBX_F_MPI_MON_DEVMN_Common_ModifyDevDhcp(2060, "DEV1", kMac, std::string(32, 'e').c_str(), 1),
              0);
    // Only the first DHCP request was sent; the 32-character interface name was refused without a
    // datagram.
    EXPECT_EQ(OfType(peer, 13).size(), 1u);
}

// The client interface's HZXM forms chain the common transaction: DHCP ignores its result,
// the password change reports it and sends it (it carries passwords) to the device alone.
TEST_F(LanTest, HzxmVendorDispatchChainsTheCommonTransaction) {
    Peer peer(R"({"ns_port": @NS@, "sdk_port": 0, "vdc_devices": [)" +
              VdcEntry("DEV0", "hzxm", R"("dhcp": [{"Enable": false, "Interface": "eth1"}])") + ", " +
              VdcEntry("DEV1", "hzxm", R"("ret_1489": 203)") +
              R"(], "transactions": {"13": [{"result": 5}], "14": [{"result": 0}]}, "expect": {
              "trans_13": {"vendor": 2060, "dev_id": "DEV0", "ifname": "eth1", "enable": 1},
              "trans_14": {"vendor": 2060, "dev_id": "DEV0", "old": "devpw", "new": "newpw"}}})");
    Aim(peer);
    // Succeeds although the transaction answers result 5, because the DHCP form ignores it.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_EnableDevDhcp(2060, "DEV0", kMac, "eth1", 1), 1);
    EXPECT_TRUE(peer.WaitLine("CHECK ok trans_13", 5000));
    EXPECT_EQ(TBX_F_MPI_MON_CLT_ModifyDevPwd(2060, "DEV0", kMac, "devpw", "newpw"), 1);
    EXPECT_TRUE(peer.WaitLine("CHECK ok trans_14", 5000));
    std::vector<Recv> pwd = OfType(peer, 14);
    ASSERT_EQ(pwd.size(), 1u);
    // The password transaction goes to the device's own address, not broadcast.
    EXPECT_EQ(pwd[0].toIp, "127.0.0.1");
    // The device refuses: no transaction follows.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_ModifyDevPwd(2060, "DEV1", kMac, "devpw", "newpw"), 0);
    // Still one: the refused change sent no second transaction.
    EXPECT_EQ(OfType(peer, 14).size(), 1u);
    EXPECT_TRUE(peer.NoBadChecks());
}

// ---------------------------------------------------------------------------------------
// GZJK

TEST_F(LanTest, GzjkPasswordChange) {
    struct Case {
        const char* extra;
        int want;
    } cases[] = {
        {R"("result": 0)", 1},
        {R"("result": 1)", 0},
        {R"("close_instead": true)", 0},
    };
    Peer peer(VdcDevices("gzjk", R"("password": "old")", cases) +
              R"(, "expect": {"gzjk_27": {"zero": 0, "cmd": 27, "value": 42, "http_first": true,
              "user": "admin", "old": "old", "new": "new13chars..."}}})");
    Aim(peer);
    int i = 0;
    for (const Case& k : cases) {
        std::string dev = "DEV" + std::to_string(i++);
        EXPECT_EQ(TBX_F_MPI_MON_CLT_ModifyDevPwd(2160, dev.c_str(), kMac, "old", "new13chars..."), k.want)
            << k.extra;
        // The HTTP step must be checked before command 27 for every case, failing ones included.
        EXPECT_TRUE(peer.WaitLine("CHECK ok gzjk_http " + dev, 5000));
        EXPECT_TRUE(peer.WaitLine("CHECK ok gzjk_27 " + dev, 5000));
    }
    EXPECT_TRUE(peer.NoBadChecks());
}

TEST_F(LanTest, NoTrafficForRefusedOrEmptyForms) {
    // The device is a GZJK VDC device, and the HZXM dialogue has no devices, so any request sent
    // here would show up in Received.
    Peer peer(VdcDevice("gzjk", "") + R"(, "hzxm_lan": {"port": @LAN@, "devices": []}})");
    Aim(peer);
    EXPECT_EQ(TBX_F_MPI_MON_DEVMN_GZJK_ModifyDevPwd("DEV1", kMac, "old", "fourteen chars"), 0);
    EXPECT_EQ(TBX_F_MPI_MON_DEVMN_GZJK_ModifyDevIpaddr("DEV1", kMac, "", "1.2.3.4", "255.0.0.0", "1.1.1.1"),
              0);
    EXPECT_EQ(TBX_F_MPI_MON_DEVMN_GZJK_ModifyDevDhcp("DEV1", kMac, "eth0", 1), 0);
    EXPECT_EQ(TBX_F_MPI_MON_DEVMN_SRSP_ModifyDevDhcp("DEV1", kMac, "eth0", 1), 0);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_ModifyDevPwd(2050, "DEV1", kMac, "old", "new"), 0);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_ModifyDevIpaddr(2050, "DEV1", kMac, "", "1.2.3.4", "255.0.0.0", "1.1.1.1", 0),
              0);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_EnableDevDhcp(1009, "DEV1", kMac, "eth0", 1), 0);
    // Gives any stray datagram 200 ms of real time to reach the peer before checking that none
    // came.
    usleep(200000);
    EXPECT_TRUE(peer.Received().empty());
}

} // namespace
