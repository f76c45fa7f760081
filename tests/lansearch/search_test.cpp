// LAN device search against the simulated LAN device of peers/lan_device.py, which builds
// every datagram from its own reading of the layouts. Broadcasts go to the loopback
// broadcast address 127.255.255.255 and to the peer's own ports only.
#include "TBX_MPI_MON_SearchDev.h"
#include "TBX_SYS_Socket.h"
#include "TBX_TOOLS_Queue.h"

#include "lansearch_peer.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace lantest;

namespace {

// One adapter of a simulated device. Its five strings go into the peer's JSON unchanged, and the
// row must hold them back, with only the name cut.
struct Adapter {
    std::string name, mac, ip, mask, gw;
};

// One simulated device; the test writes it into the peer's configuration and expects the
// same values in the row.
struct Dev {
    int version = 1;
    std::string source = "127.0.0.1";
    std::string flag = "000000000001";
    uint32_t word = 0;
    uint32_t vendor = 0;
    std::string model, srModel, extModel, name, devId, user;
    uint32_t pwdSet = 0;
    std::string cloud;
    uint16_t cloudPort = 0;
    std::string secondAddr;
    uint16_t devPort = 0, chNum = 0, secondDevPort = 0;
    int32_t extValue = 0;
    std::string extText;
    int32_t idType = 0;
    uint32_t allowSetIp = 0, dhcp = 0;
    int kind = 0;
    std::string serverFlag;
    int modeA = 0, modeB = 0;
    std::string v3Text;
    uint16_t protocolVer = 0;
    std::vector<Adapter> adapters;
    // When set, this is written as the reply's count field instead of the list size, so it can
    // disagree with the adapters actually carried.
    std::optional<int> adapterCount;
    // False makes the device ignore ECHO requests; AdapterKindFromTheReplyOrFromTheEcho uses this
    // for MUTE-V2.
    bool answerEcho = true;
    // The device appends "#<reply number>" to its name, which SilentDevicesAgeOut uses to tell
    // which search the table has caught up with.
    bool nameCounter = false;
    // The value is passed to the peer as length_delta; MalformedReplies sets 4 for the reply that
    // must be refused for its length field.
    int lengthDelta = 0;
    // When set, this is passed as cut; MalformedReplies uses 283 for a V1 reply, one byte under
    // the 284-byte V1 fixed part.
    std::optional<int> cut;
};

// Q adds quotes but escapes nothing, so the strings the tests use must contain no quote or
// backslash.
std::string Q(const std::string& s) {
    return "\"" + s + "\"";
}

// Keys are written in the peer's snake_case names. adapter_count and cut appear only when their
// optionals are set, so by default the peer is given the real adapter list and no cut.
std::string Json(const Dev& d) {
    std::ostringstream o;
    o << "{\"version\":" << d.version << ",\"source\":" << Q(d.source) << ",\"flag\":" << Q(d.flag)
      << ",\"word\":" << d.word << ",\"vendor\":" << d.vendor << ",\"model\":" << Q(d.model)
      << ",\"sr_model\":" << Q(d.srModel) << ",\"ext_model\":" << Q(d.extModel) << ",\"name\":" << Q(d.name)
      << ",\"dev_id\":" << Q(d.devId) << ",\"user\":" << Q(d.user) << ",\"pwd_set\":" << d.pwdSet
      << ",\"cloud_addr\":" << Q(d.cloud) << ",\"cloud_port\":" << d.cloudPort
      << ",\"second_addr\":" << Q(d.secondAddr) << ",\"dev_port\":" << d.devPort << ",\"ch_num\":" << d.chNum
      << ",\"second_dev_port\":" << d.secondDevPort << ",\"ext_value\":" << d.extValue
      << ",\"ext_text\":" << Q(d.extText) << ",\"id_type\":" << d.idType
      << ",\"allow_set_ip\":" << d.allowSetIp << ",\"dhcp\":" << d.dhcp << ",\"kind\":" << d.kind
      << ",\"server_flag\":" << Q(d.serverFlag) << ",\"mode_a\":" << d.modeA << ",\"mode_b\":" << d.modeB
      << ",\"v3_text\":" << Q(d.v3Text) << ",\"protocol_ver\":" << d.protocolVer
      << ",\"answer_echo\":" << (d.answerEcho ? "true" : "false")
      << ",\"name_counter\":" << (d.nameCounter ? "true" : "false") << ",\"length_delta\":" << d.lengthDelta;
    if (d.adapterCount) {
        o << ",\"adapter_count\":" << *d.adapterCount;
    }
    if (d.cut) {
        o << ",\"cut\":" << *d.cut;
    }
    o << ",\"adapters\":[";
    for (size_t i = 0; i < d.adapters.size(); ++i) {
        const Adapter& a = d.adapters[i];
        o << (i ? "," : "") << "{\"name\":" << Q(a.name) << ",\"mac\":" << Q(a.mac) << ",\"ip\":" << Q(a.ip)
          << ",\"mask\":" << Q(a.mask) << ",\"gw\":" << Q(a.gw) << "}";
    }
    o << "]}";
    return o.str();
}

// extra is spliced in raw after the devices array. It must therefore be complete "key":value
// members, as in TraceSwitchAndDeviceLogLines.
std::string Config(const std::vector<Dev>& devs, const std::string& extra = "") {
    std::string s = "{\"devices\":[";
    for (size_t i = 0; i < devs.size(); ++i) {
        s += (i ? "," : "") + Json(devs[i]);
    }
    s += "]";
    if (!extra.empty()) {
        s += "," + extra;
    }
    return s + "}";
}

// What a text field keeps: at most size - 1 characters.
std::string Cut(const std::string& s, size_t size) {
    // For example, a 40-character name in a 32-byte field keeps 31 characters, and a 5-character
    // string in a 16-byte field is kept whole.
    return s.substr(0, std::min(s.size(), size - 1));
}

Adapter MakeAdapter(int n, const std::string& ip) {
    char mac[18];
    std::snprintf(mac, sizeof mac, "0A-1B-2C-3D-4E-%02X", n);
    return {"adapter-" + std::to_string(n), mac, ip, "255.255.0.0", "10.20." + std::to_string(n) + ".254"};
}

// Compares a row with the device it came from. Fields common to every version are compared cut to
// their field size. V2 and V3 also carry the extended model, second address, ports and ext
// value/text, and only V3 carries the protocol version and V3 text; fields a version lacks must
// stay zero or empty. word, flag, source, kind and serverFlag are not compared here.
void ExpectRowMatches(const Dev& d, const _TBX_S_MPI_MON_SEARCH_DEV_DATA& r) {
    SCOPED_TRACE("device " + d.devId);
    EXPECT_EQ(r.dwVersion, static_cast<uint32_t>(d.version));
    EXPECT_EQ(r.dwVendorId, d.vendor);
    EXPECT_EQ(std::string(r.sDevModel), Cut(d.model, 32));
    EXPECT_EQ(std::string(r.sSRDevModel), Cut(d.srModel, 32));
    EXPECT_EQ(std::string(r.sDevName), Cut(d.name, 32));
    EXPECT_EQ(std::string(r.sDevId), Cut(d.devId, 32));
    EXPECT_EQ(std::string(r.sDevUserName), Cut(d.user, 32));
    EXPECT_EQ(r.dwIfSetPwd, d.pwdSet);
    EXPECT_EQ(std::string(r.sCloudServerAddr), Cut(d.cloud, 64));
    EXPECT_EQ(r.usCloudServerPort, d.cloudPort);
    EXPECT_EQ(r.usChNum, d.chNum);
    EXPECT_EQ(r.iDevIdType, d.idType);
    EXPECT_EQ(r.dwIfAllowSetIpaddr, d.allowSetIp);
    EXPECT_EQ(r.dwIfEnableDhcp, d.dhcp);
    const bool v2 = d.version >= 2;
    const bool v3 = d.version == 3;
    EXPECT_EQ(std::string(r.sExtDevModel), v2 ? Cut(d.extModel, 16) : "");
    EXPECT_EQ(std::string(r.sSecondIpaddr), v2 ? Cut(d.secondAddr, 16) : "");
    EXPECT_EQ(r.usDevPort, v2 ? d.devPort : 0);
    EXPECT_EQ(r.usSecondDevPort, v2 ? d.secondDevPort : 0);
    EXPECT_EQ(r.iExtValue, v2 ? d.extValue : 0);
    EXPECT_EQ(std::string(r.sExtText), v2 ? Cut(d.extText, 64) : "");
    EXPECT_EQ(r.usProtocolVer, v3 ? d.protocolVer : 0);
    EXPECT_EQ(std::string(r.sV3Text), v3 ? Cut(d.v3Text, 16) : "");
    // kept is the count field, or the list size when none is set, capped at 5. For example, a
    // count of 7 with 7 adapters keeps 5, and a count of 2 with 3 adapters keeps 2, compared
    // against adapters[0] and [1]. Slots past kept must have an empty IP.
    const int kept = std::min<int>(d.adapterCount.value_or(static_cast<int>(d.adapters.size())), 5);
    ASSERT_EQ(r.iAdapterNum, kept);
    for (int i = 0; i < kept; ++i) {
        const Adapter& a = d.adapters[static_cast<size_t>(i)];
        EXPECT_EQ(std::string(r.tAdapter[i].sAdapterName), Cut(a.name, 32));
        EXPECT_EQ(std::string(r.tAdapter[i].sAdapterMac), a.mac);
        EXPECT_EQ(std::string(r.tAdapter[i].sIpaddr), a.ip);
        EXPECT_EQ(std::string(r.tAdapter[i].sNetmask), a.mask);
        EXPECT_EQ(std::string(r.tAdapter[i].sGateway), a.gw);
    }
    for (int i = kept; i < 5; ++i) {
        EXPECT_EQ(r.tAdapter[i].sIpaddr[0], 0);
    }
}

// A record prepared without socket or thread, fed datagrams by hand.
struct OfflineRecord {
    // Zeroing the module first means InitData starts from all-zero fields.
    _TBX_S_MPI_MON_SEARCH_DEV_MODULE m{};
    OfflineRecord() { EXPECT_EQ(TBX_F_MPI_MON_SEARCH_InitData(&m), 1); }
    // Stop is called even though Start never ran on this record.
    ~OfflineRecord() { TBX_F_MPI_MON_SEARCH_StopDevSearchServer(&m); }
    // The bytes are copied into a buffer of exactly their size, so that a read past the
    // datagram is caught by the address sanitizer.
    int Feed(const std::vector<uint8_t>& bytes, const char* from = "127.0.0.1") {
        std::unique_ptr<unsigned char[]> exact(new unsigned char[bytes.size()]);
        std::memcpy(exact.get(), bytes.data(), bytes.size());
        return TBX_F_MPI_MON_SEARCH_DoRecvData(&m, exact.get(), static_cast<int>(bytes.size()), from, 40000);
    }
    // An empty table can come back as a null pointer, as StartStopAndRestart expects with n 0. A
    // null pointer gives an empty vector, whatever n holds.
    std::vector<_TBX_S_MPI_MON_SEARCH_DEV_DATA> Table() {
        int n = -1;
        _TBX_S_MPI_MON_SEARCH_DEV_DATA* rows = nullptr;
        EXPECT_EQ(TBX_F_MPI_MON_SEARCH_GetDevTable(&m, &n, &rows), 1);
        return rows ? std::vector<_TBX_S_MPI_MON_SEARCH_DEV_DATA>(rows, rows + n)
                    : std::vector<_TBX_S_MPI_MON_SEARCH_DEV_DATA>{};
    }
};

// Derives every field from the version so that rows of different versions differ. srModel fills
// its 32-byte field with no room for a terminator, extText is 70 characters against a 64-byte
// field, and adapter 0's name has 40 characters. The second adapter sits on the source address,
// which the echo tests rely on. Version 2, for example, gives vendor 1002, cloud port 8302, device
// port 34562, 8 channels, ext value -34 and dhcp 0.
Dev FullDevice(int version, const std::string& source, const std::string& flag, const std::string& id) {
    Dev d;
    d.version = version;
    d.source = source;
    d.flag = flag;
    d.word = 0x01020304u * static_cast<uint32_t>(version);
    d.vendor = 1000u + static_cast<uint32_t>(version);
    d.model = "Model-" + std::to_string(version);
    d.srModel = std::string(32, 'S'); // a full field without terminator
    d.extModel = "Ext" + std::to_string(version);
    d.name = "Name of device " + id;
    d.devId = id;
    d.user = "admin" + std::to_string(version);
    d.pwdSet = 1;
    d.cloud = "cloud" + std::to_string(version) + ".example.test";
    d.cloudPort = static_cast<uint16_t>(8300 + version);
    d.secondAddr = "192.168.7." + std::to_string(version);
    d.devPort = static_cast<uint16_t>(34560 + version);
    d.chNum = static_cast<uint16_t>(4 * version);
    d.secondDevPort = static_cast<uint16_t>(34570 + version);
    d.extValue = -17 * version;
    d.extText = std::string(70, 'x'); // longer than its field
    d.idType = 3 + version;
    d.allowSetIp = 1;
    d.dhcp = static_cast<uint32_t>(version % 2);
    d.serverFlag = "flag-" + std::to_string(version);
    d.v3Text = "v3-text";
    d.protocolVer = 0x0101;
    d.adapters = {MakeAdapter(version * 10 + 1, "10.20.30." + std::to_string(version)),
                  MakeAdapter(version * 10 + 2, source)};
    // The row must hold 31 'n's here, because the name field keeps size - 1 characters.
    d.adapters[0].name = std::string(40, 'n'); // names are cut to 31 characters
    return d;
}

// Checks the 16-byte head in little-endian order: a 4-byte magic, a 16-bit length, a type byte, a
// reply-flag byte, a 32-bit connection id and a 32-bit result. In the expected bytes, 20,0 is
// length 20, 19 is the type, 1 is the flag, and D4 C3 B2 A1 is the id 0xA1B2C3D4. Read and Write
// return the 16 bytes handled, or 0 when the buffer is under 16 bytes.
TEST(LanSearchHead, ReadsWritesAndJudgesTheSixteenBytes) {
    _TBX_S_NSCOMMN_HEAD h{TBX_D_NSCOMMN_MAGIC, 20, 19, 1, 0xA1B2C3D4u, 0x11223344u};
    unsigned char b[20] = {};
    ASSERT_EQ(TBX_F_NSCOMMN_HEAD_Write(&h, b, 20), 16);
    const unsigned char expect[16] = {0xFF, 0x07, 0xAC, 0x1F, 20,   0,    19,   1,
                                      0xD4, 0xC3, 0xB2, 0xA1, 0x44, 0x33, 0x22, 0x11};
    EXPECT_EQ(std::memcmp(b, expect, 16), 0);
    _TBX_S_NSCOMMN_HEAD back{};
    ASSERT_EQ(TBX_F_NSCOMMN_HEAD_Read(b, 16, &back), 16);
    EXPECT_EQ(back.dwConnId, 0xA1B2C3D4u);
    EXPECT_EQ(back.dwResult, 0x11223344u);
    EXPECT_EQ(back.byReplyFlag, 1);
    EXPECT_EQ(TBX_F_NSCOMMN_HEAD_Read(b, 15, &back), 0);
    EXPECT_EQ(TBX_F_NSCOMMN_HEAD_Write(&h, b, 15), 0);

    // The DPS_NPD head is written with the same 16-byte layout, and only its first four magic
    // bytes are checked here.
    _TBX_S_DPS_NPD_HEAD d{TBX_D_DPS_NPD_MAGIC, 16, 3, 0, 7, 0};
    unsigned char e[16];
    ASSERT_EQ(TBX_F_DPS_NPD_HEAD_Write(&d, e, 16), 16);
    EXPECT_EQ(e[0], 0xFF);
    EXPECT_EQ(e[1], 0x02);
    EXPECT_EQ(e[2], 0x8C);
    EXPECT_EQ(e[3], 0xAB);

    // The NS check accepts only its own magic with a length field equal to the datagram size; a
    // bare 16-byte head passes. The DPS_NPD check runs on the same buffers and must accept only
    // the one case with the other magic and a matching length, {20, 20, false}.
    struct Case {
        int length; // datagram size
        int field;  // length field
        bool nsMagic;
        int expect;
    } cases[] = {
        {20, 20, true, 1}, {20, 21, true, 0}, {20, 19, true, 0}, {20, 20, false, 0}, {16, 16, true, 1}};
    for (const Case& c : cases) {
        std::vector<unsigned char> buf(static_cast<size_t>(c.length), 0);
        _TBX_S_NSCOMMN_HEAD x{c.nsMagic ? TBX_D_NSCOMMN_MAGIC : TBX_D_DPS_NPD_MAGIC,
                              static_cast<uint16_t>(c.field),
                              1,
                              0,
                              0,
                              0};
        TBX_F_NSCOMMN_HEAD_Write(&x, buf.data(), c.length);
        EXPECT_EQ(TBX_F_NSCOMMN_HEAD_Check(buf.data(), c.length), c.expect) << c.length << "/" << c.field;
        EXPECT_EQ(TBX_F_DPS_NPD_HEAD_Check(buf.data(), c.length), !c.nsMagic && c.length == c.field ? 1 : 0);
    }
    // 15 bytes cannot hold a head, so the check refuses before reading one.
    EXPECT_EQ(TBX_F_NSCOMMN_HEAD_Check(b, 15), 0);
}

// One device per reply version, each from its own loopback address. The V3 id is exactly 32 'I's,
// so its row keeps 31 of them, and Find is given the cut id.
TEST(LanSearch, RowsOfEveryReplyVersionWithTheirAdapters) {
    std::vector<Dev> devs = {FullDevice(1, "127.0.0.1", "0a0000000001", "DEV-V1"),
                             FullDevice(2, "127.0.0.2", "0a0000000002", "DEV-V2"),
                             FullDevice(3, "127.0.0.3", "0a0000000003", std::string(32, 'I'))};
    LanDevicePeer peer(Config(devs));
    ASSERT_TRUE(peer.ok());
    SearchRecord rec(peer);
    ASSERT_EQ(TBX_F_MPI_MON_SEARCH_StartDevSearchServer(&rec.m, 60, nullptr, 1), 1);
    ASSERT_TRUE(rec.WaitTable([](const auto& rows) { return rows.size() == 3; }, 20000));
    auto rows = rec.Table();
    for (const Dev& d : devs) {
        const auto* r = rec.Find(rows, Cut(d.devId, 32));
        ASSERT_NE(r, nullptr) << d.devId;
        ExpectRowMatches(d, *r);
    }
}

TEST(LanSearch, AdapterKindFromTheReplyOrFromTheEcho) {
    // V1: always followed by an ECHO; the device echoes, so its adapter on the sender's
    // address becomes reachable. V2 with the kind byte 2: that adapter takes it and no
    // ECHO is sent. V2 with kind 0 and a device that never echoes: ECHO sent, no kind.
    Dev v1 = FullDevice(1, "127.0.0.4", "0b0000000001", "ECHO-V1");
    Dev v2 = FullDevice(2, "127.0.0.5", "0b0000000002", "KIND-V2");
    v2.kind = 2;
    Dev mute = FullDevice(2, "127.0.0.6", "0b0000000003", "MUTE-V2");
    mute.answerEcho = false;
    LanDevicePeer peer(Config({v1, v2, mute}));
    ASSERT_TRUE(peer.ok());
    SearchRecord rec(peer);
    ASSERT_EQ(TBX_F_MPI_MON_SEARCH_StartDevSearchServer(&rec.m, 60, nullptr, 1), 1);

    // echoTo matches ECHO requests that the peer saw on its socket for the given source address.
    auto echoTo = [](const std::string& src) {
        return [src](const Recv& r) { return r.socket == "src:" + src && r.type == TBX_D_NSCOMMN_ECHO; };
    };
    ASSERT_TRUE(peer.WaitReceived(echoTo("127.0.0.4"), 1, 20000));
    const Recv echo = peer.Received(echoTo("127.0.0.4")).front();
    // The ECHO is a bare head: reply flag 0, connection id 200 and result 0, sent from the search
    // socket's own port. The id 200 is the one that ECHO replies must carry to mark adapters (see
    // AnswersEchoRequests).
    ASSERT_EQ(echo.length, 16);
    EXPECT_EQ(Le32(echo.bytes, 0), TBX_D_NSCOMMN_MAGIC);
    EXPECT_EQ(Le16(echo.bytes, 4), 16);
    EXPECT_EQ(echo.bytes[7], 0);
    EXPECT_EQ(Le32(echo.bytes, 8), 200u);
    EXPECT_EQ(Le32(echo.bytes, 12), 0u);
    EXPECT_EQ(echo.fromPort, rec.m.usOwnPort);

    ASSERT_TRUE(rec.WaitTable(
        [&](const auto& rows) {
            const auto* a = rec.Find(rows, "ECHO-V1");
            return rows.size() == 3 && a != nullptr && a->tAdapter[1].iKind == 2;
        },
        20000));
    ASSERT_TRUE(peer.WaitReceived(echoTo("127.0.0.6"), 1, 20000));
    // After the ECHO to the mute device has been seen, the 300 ms wait lets any late effect reach
    // the table before the kinds are read.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto rows = rec.Table();
    const auto* a = rec.Find(rows, "ECHO-V1");
    EXPECT_EQ(a->tAdapter[0].iKind, 0);
    const auto* b = rec.Find(rows, "KIND-V2");
    EXPECT_EQ(b->tAdapter[0].iKind, 0);
    EXPECT_EQ(b->tAdapter[1].iKind, 2);
    const auto* c = rec.Find(rows, "MUTE-V2");
    EXPECT_EQ(c->tAdapter[0].iKind, 0);
    EXPECT_EQ(c->tAdapter[1].iKind, 0);
    // KIND-V2 took its kind from its reply, so no ECHO may have gone to 127.0.0.5.
    EXPECT_TRUE(peer.Received(echoTo("127.0.0.5")).empty());
}

TEST(LanSearch, FilterKeepsOnlyV3RepliesOfItsServerFlag) {
    Dev other = FullDevice(3, "127.0.0.1", "0c0000000001", "V3-OTHER");
    other.serverFlag = "other-server";
    Dev mine = FullDevice(3, "127.0.0.1", "0c0000000002", "V3-MINE");
    mine.serverFlag = "my-server";
    Dev v1 = FullDevice(1, "127.0.0.1", "0c0000000003", "V1-ANY");
    Dev v2 = FullDevice(2, "127.0.0.1", "0c0000000004", "V2-ANY");
    LanDevicePeer peer(Config({other, mine, v1, v2}));
    ASSERT_TRUE(peer.ok());
    SearchRecord rec(peer);
    // With the server flag "my-server", V3 replies are kept only when their flag matches. V1 and
    // V2 replies are kept whatever they carry.
    ASSERT_EQ(TBX_F_MPI_MON_SEARCH_StartDevSearchServer(&rec.m, 60, "my-server", 1), 1);
    ASSERT_TRUE(rec.WaitTable([](const auto& rows) { return rows.size() >= 3; }, 20000));
    // The extra wait gives the foreign V3 reply time to land if it were kept, so the exact set
    // comparison would catch it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto rows = rec.Table();
    std::set<std::string> ids;
    for (const auto& r : rows) {
        ids.insert(r.sDevId);
    }
    EXPECT_EQ(ids, (std::set<std::string>{"V3-MINE", "V1-ANY", "V2-ANY"}));
}

// Each case feeds a V3 reply with the given protocol version and modes, and expects the flag and
// the mode pair that come out. 0x0101 gives no V3 flag and zero modes. 0x0102 with modes 3 and 7
// gives 3 and 99. 0x0200 with 4 and 4 gives 0 and 4. 0x0102 with zeros keeps zeros. usProtocolVer
// always equals the version sent.
TEST(LanSearch, V3FlagAndModesFollowTheProtocolVersion) {
    struct Case {
        uint16_t ver;
        int a, b;
        int expectV3, expectA, expectB;
    } cases[] = {
        {0x0101, 2, 3, 0, 0, 0}, {0x0102, 3, 7, 1, 3, 99}, {0x0200, 4, 4, 1, 0, 4}, {0x0102, 0, 0, 1, 0, 0}};
    std::string cfg = "{\"devices\":[";
    for (size_t i = 0; i < std::size(cases); ++i) {
        Dev d = FullDevice(3, "127.0.0.1", "0d000000000" + std::to_string(i), "M" + std::to_string(i));
        d.protocolVer = cases[i].ver;
        d.modeA = cases[i].a;
        d.modeB = cases[i].b;
        cfg += (i ? "," : "") + Json(d);
    }
    cfg += "]}";
    // DumpReplies returns the peer's replies as pairs whose second member is the datagram. The
    // checks by index rely on the replies arriving in device order and the rows keeping feed
    // order.
    auto replies = DumpReplies(cfg);
    ASSERT_EQ(replies.size(), std::size(cases));
    OfflineRecord rec;
    for (const auto& r : replies) {
        EXPECT_EQ(rec.Feed(r.second), 1);
    }
    auto rows = rec.Table();
    ASSERT_EQ(rows.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].iIfV3, cases[i].expectV3);
        EXPECT_EQ(rows[i].iModeA, cases[i].expectA);
        EXPECT_EQ(rows[i].iModeB, cases[i].expectB);
        EXPECT_EQ(rows[i].usProtocolVer, cases[i].ver);
    }
}

// The count field is capped at 5, and the datagram must carry at least that many adapters. A count
// of 7 with 5 given needs 5 and is taken. A count of 6 with 4 given needs 5 and is refused. A
// count of 3 with 2 given is refused. Negative counts are refused, down to INT_MIN, which is
// written as -2147483647 - 1 so the literal stays within int.
TEST(LanSearch, AdapterCountsAcceptedAndRefused) {
    struct Case {
        int version;
        int given;      // adapters in the datagram
        int count;      // the count field
        int expectTake; // DoRecvData result
        int expectKept;
    } cases[] = {
        {1, 7, 7, 1, 5}, {2, 5, 7, 1, 5}, {3, 5, 5, 1, 5},  {3, 0, 0, 1, 0},
        {2, 4, 6, 0, 0}, {1, 2, 3, 0, 0}, {1, 2, -1, 0, 0}, {3, 1, -2147483647 - 1, 0, 0},
        {2, 3, 2, 1, 2},
    };
    std::vector<Dev> devs;
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        // All cases share the id "COUNT", but each case is fed to a fresh record, so rows never
        // collide.
        Dev d = FullDevice(c.version, "127.0.0.1", "0e000000000" + std::to_string(k), "COUNT");
        d.adapters.clear();
        for (int i = 0; i < c.given; ++i) {
            d.adapters.push_back(MakeAdapter(i, "10.0.0." + std::to_string(i + 1)));
        }
        d.adapterCount = c.count;
        devs.push_back(d);
    }
    auto replies = DumpReplies(Config(devs));
    ASSERT_EQ(replies.size(), std::size(cases));
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(std::to_string(c.version) + " " + std::to_string(c.given) + " " +
                     std::to_string(c.count));
        OfflineRecord rec;
        EXPECT_EQ(rec.Feed(replies[k].second), c.expectTake);
        auto rows = rec.Table();
        if (c.expectTake == 0) {
            EXPECT_TRUE(rows.empty());
            continue;
        }
        ASSERT_EQ(rows.size(), 1u);
        Dev expect = devs[k];
        // Setting adapterCount to the expected number makes ExpectRowMatches compare exactly the
        // adapters that should be kept.
        expect.adapterCount = c.expectKept;
        ExpectRowMatches(expect, rows[0]);
    }
}

TEST(LanSearch, ShortOrMismatchedRepliesAreRefusedWithoutReadingPastThem) {
    // Every prefix of a reply, with its length field made to match, is taken only when it
    // holds the version's fields and the adapters it declares (kept at most 5).
    auto replies = DumpReplies(Config({FullDevice(1, "127.0.0.1", "0f0000000001", "SHORT"),
                                       FullDevice(2, "127.0.0.1", "0f0000000002", "SHORT"),
                                       FullDevice(3, "127.0.0.1", "0f0000000003", "SHORT")}));
    ASSERT_EQ(replies.size(), 3u);
    for (int version = 1; version <= 3; ++version) {
        SCOPED_TRACE(version);
        const std::vector<uint8_t>& full = replies[static_cast<size_t>(version - 1)].second;
        // These are the fixed parts before the adapters, and each adapter takes 92 bytes.
        // FullDevice gives two adapters, so a full V2 reply is 420 + 184 = 604 bytes.
        const size_t fixed = version == 1 ? 284 : (version == 2 ? 420 : 492);
        ASSERT_EQ(full.size(), fixed + 2 * 92);
        OfflineRecord sweep;
        // Every prefix from one head upward is tried, with its length field rewritten in
        // little-endian so the head check passes and only the body size decides. A single record
        // serves the whole sweep, so the table must stay empty until the full reply.
        for (size_t n = 16; n <= full.size(); ++n) {
            std::vector<uint8_t> part(full.begin(), full.begin() + static_cast<long>(n));
            part[4] = static_cast<uint8_t>(n);
            part[5] = static_cast<uint8_t>(n >> 8);
            const int expect = n == full.size() ? 1 : 0;
            ASSERT_EQ(sweep.Feed(part), expect) << n;
            ASSERT_EQ(sweep.Table().size(), static_cast<size_t>(expect));
        }
        // A length field one off either way, and a foreign magic.
        for (int delta : {-1, 1}) {
            std::vector<uint8_t> bad = full;
            const int field = static_cast<int>(full.size()) + delta;
            bad[4] = static_cast<uint8_t>(field);
            bad[5] = static_cast<uint8_t>(field >> 8);
            OfflineRecord rec;
            EXPECT_EQ(rec.Feed(bad), 0);
            EXPECT_TRUE(rec.Table().empty());
        }
        std::vector<uint8_t> foreign = full;
        // Flipping every bit of the first byte changes the magic, while the length field still
        // matches.
        foreign[0] ^= 0xFF;
        OfflineRecord rec;
        EXPECT_EQ(rec.Feed(foreign), 0);
        EXPECT_TRUE(rec.Table().empty());
    }
}

TEST(LanSearch, MalformedRepliesFromThePeerLeaveNoRow) {
    // The same faults on the wire: the good device is sent last from the same socket, so
    // once it is in the table the bad ones have been handled.
    Dev shortV1 = FullDevice(1, "127.0.0.1", "100000000001", "BAD-SHORT");
    // Each of these three faults is one the offline sweep also refuses: a V1 reply one byte short,
    // a length field 4 over what was sent, and a count of -1.
    shortV1.cut = 283;
    Dev longerField = FullDevice(2, "127.0.0.1", "100000000002", "BAD-LEN");
    longerField.lengthDelta = 4;
    Dev negative = FullDevice(3, "127.0.0.1", "100000000003", "BAD-COUNT");
    negative.adapterCount = -1;
    Dev good = FullDevice(3, "127.0.0.1", "100000000004", "GOOD");
    LanDevicePeer peer(Config({shortV1, longerField, negative, good}));
    ASSERT_TRUE(peer.ok());
    SearchRecord rec(peer);
    ASSERT_EQ(TBX_F_MPI_MON_SEARCH_StartDevSearchServer(&rec.m, 60, nullptr, 1), 1);
    ASSERT_TRUE(rec.WaitTable([&](const auto& rows) { return rec.Find(rows, "GOOD") != nullptr; }, 20000));
    // Exactly one row remains, so none of the three bad replies left a row.
    EXPECT_EQ(rec.Table().size(), 1u);
}

TEST(LanSearch, AnswersEchoRequestsAndIgnoresForeignEchoReplies) {
    LanDevicePeer peer(Config({}));
    ASSERT_TRUE(peer.ok());
    SearchRecord rec(peer);
    // An ECHO request is sent by hand to the search socket's own port. The answer must be the same
    // 24 bytes, payload included, with only the reply-flag byte set to 1.
    ASSERT_EQ(TBX_F_MPI_MON_SEARCH_StartDevSearchServer(&rec.m, 60, nullptr, 0), 1);
    int s = TBX_F_SYS_SOCKET_Create(1);
    ASSERT_GE(s, 0);
    ASSERT_EQ(TBX_F_SYS_SOCKET_Bind(s, "127.0.0.1", 0), 1);
    std::vector<unsigned char> req(24, 0);
    _TBX_S_NSCOMMN_HEAD h{TBX_D_NSCOMMN_MAGIC, 24, TBX_D_NSCOMMN_ECHO, 0, 4242, 0};
    TBX_F_NSCOMMN_HEAD_Write(&h, req.data(), 24);
    for (int i = 16; i < 24; ++i) {
        req[static_cast<size_t>(i)] = static_cast<unsigned char>(i * 3);
    }
    int state = 0;
    ASSERT_EQ(TBX_F_SYS_SOCKET_SendTo(s, req.data(), 24, "127.0.0.1", rec.m.usOwnPort, &state, nullptr, 0),
              1);
    unsigned char got[64];
    int len = sizeof got;
    ASSERT_EQ(TBX_F_SYS_SOCKET_RecvFrom_WaitRecv(s, got, &len, nullptr, nullptr, nullptr, 0, 10000), 1);
    ASSERT_EQ(len, 24);
    std::vector<unsigned char> expect = req;
    expect[7] = 1;
    EXPECT_EQ(std::vector<unsigned char>(got, got + len), expect);
    TBX_F_SYS_SOCKET_Close(s);

    // An ECHO reply with another id marks nothing; with id 200 it marks the sender's
    // adapters in every row.
    OfflineRecord off;
    Dev a = FullDevice(1, "127.0.0.1", "110000000001", "ROW-A");
    a.adapters = {MakeAdapter(1, "10.9.9.9"), MakeAdapter(2, "10.9.9.10")};
    Dev b = FullDevice(2, "127.0.0.1", "110000000002", "ROW-B");
    b.adapters = {MakeAdapter(3, "10.9.9.9")};
    for (const auto& r : DumpReplies(Config({a, b}))) {
        ASSERT_EQ(off.Feed(r.second), 1);
    }
    std::vector<uint8_t> echo(16, 0);
    _TBX_S_NSCOMMN_HEAD e{TBX_D_NSCOMMN_MAGIC, 16, TBX_D_NSCOMMN_ECHO, 1, 201, 0};
    TBX_F_NSCOMMN_HEAD_Write(&e, echo.data(), 16);
    // With connection id 201 the ECHO reply is refused (Feed returns 0) and no kind changes.
    EXPECT_EQ(off.Feed(echo, "10.9.9.9"), 0);
    for (const auto& r : off.Table()) {
        EXPECT_EQ(r.tAdapter[0].iKind, 0);
    }
    e.dwConnId = 200;
    TBX_F_NSCOMMN_HEAD_Write(&e, echo.data(), 16);
    EXPECT_EQ(off.Feed(echo, "10.9.9.9"), 1);
    auto rows = off.Table();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].tAdapter[0].iKind, 2);
    EXPECT_EQ(rows[0].tAdapter[1].iKind, 0);
    EXPECT_EQ(rows[1].tAdapter[0].iKind, 2);
}

// FakeClock drives the refresh timing, and the interval is 5 s. Each search goes out as two
// broadcasts: a 28-byte request with a zero id and zero result, followed by the session id, a zero
// word, the own port and the 16-bit value 3.
TEST(LanSearch, SearchRequestsFollowTheRefreshIntervalOnTheClock) {
    LanDevicePeer peer(Config({}));
    ASSERT_TRUE(peer.ok());
    FakeClock clock;
    SearchRecord rec(peer, &clock);
    ASSERT_EQ(TBX_F_MPI_MON_SEARCH_StartDevSearchServer(&rec.m, 5, nullptr, 1), 1);
    // At once, and the first timed request on the next step: two broadcasts each.
    ASSERT_TRUE(peer.WaitReceived(IsSearchRequ, 4, 20000));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(peer.Received(IsSearchRequ).size(), 4u);
    const Recv r = peer.Received(IsSearchRequ).front();
    ASSERT_EQ(r.length, 28);
    EXPECT_EQ(Le32(r.bytes, 0), TBX_D_NSCOMMN_MAGIC);
    EXPECT_EQ(Le16(r.bytes, 4), 28);
    EXPECT_EQ(r.bytes[7], 0);
    EXPECT_EQ(Le32(r.bytes, 8), 0u);
    EXPECT_EQ(Le32(r.bytes, 12), 0u);
    EXPECT_EQ(Le32(r.bytes, 16), rec.m.dwSearchSessionId);
    EXPECT_EQ(Le32(r.bytes, 20), 0u);
    EXPECT_EQ(Le16(r.bytes, 24), rec.m.usOwnPort);
    EXPECT_EQ(Le16(r.bytes, 26), 3);
    EXPECT_EQ(r.fromPort, rec.m.usOwnPort);

    // At 4999 ms nothing new goes out. One more millisecond reaches the 5 s interval, and one more
    // search (two datagrams) follows.
    clock.nowMs += 4999;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(peer.Received(IsSearchRequ).size(), 4u);
    clock.nowMs += 1;
    ASSERT_TRUE(peer.WaitReceived(IsSearchRequ, 6, 20000));

    // Mode 0 stops timed searches, so 20 s of clock brings none. RequRefresh still sends one
    // search, which is two datagrams.
    TBX_F_MPI_MON_SEARCH_SetRefreshMode(&rec.m, 0, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const size_t before = peer.Received(IsSearchRequ).size();
    clock.nowMs += 20000;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(peer.Received(IsSearchRequ).size(), before);

    EXPECT_EQ(TBX_F_MPI_MON_SEARCH_RequRefresh(&rec.m), 1);
    EXPECT_TRUE(peer.WaitReceived(IsSearchRequ, before + 2, 20000));
}

// The interval is 1 s. After the four initial datagrams, ALIVE's serial is 4. Once QUIET is
// silenced, each clock second brings two more requests and two more ALIVE replies, so second k
// waits for serial 4 + 2k. QUIET must still be listed after 9 s and gone at 10 s.
TEST(LanSearch, SilentDevicesAgeOutTenSecondsAfterTheirLastReply) {
    Dev quiet = FullDevice(2, "127.0.0.1", "120000000001", "QUIET");
    Dev alive = FullDevice(2, "127.0.0.1", "120000000002", "ALIVE");
    alive.nameCounter = true;
    alive.kind = 1;
    quiet.kind = 1;
    LanDevicePeer peer(Config({quiet, alive}));
    ASSERT_TRUE(peer.ok());
    FakeClock clock;
    SearchRecord rec(peer, &clock);
    ASSERT_EQ(TBX_F_MPI_MON_SEARCH_StartDevSearchServer(&rec.m, 1, nullptr, 1), 1);

    // The alive device names itself "<name>#<reply number>": the number shows which
    // search (and so which clock reading) the table has caught up with.
    auto aliveSerial = [&]() {
        auto rows = rec.Table();
        const auto* r = rec.Find(rows, "ALIVE");
        if (r == nullptr) {
            return 0;
        }
        const char* hash = std::strrchr(r->sDevName, '#');
        return hash ? std::atoi(hash + 1) : 0;
    };
    ASSERT_TRUE(peer.WaitReceived(IsSearchRequ, 4, 20000));
    ASSERT_TRUE(WaitUntil([&] { return aliveSerial() == 4; }, 20000));
    peer.Command("silent 120000000001");
    ASSERT_TRUE(peer.WaitLine("DONE silent", 20000));

    for (int second = 1; second <= 10; ++second) {
        SCOPED_TRACE(second);
        clock.nowMs += 1000;
        ASSERT_TRUE(WaitUntil([&] { return aliveSerial() == 4 + 2 * second; }, 20000));
        auto rows = rec.Table();
        EXPECT_NE(rec.Find(rows, "ALIVE"), nullptr);
        if (second < 10) {
            EXPECT_NE(rec.Find(rows, "QUIET"), nullptr);
        } else {
            EXPECT_EQ(rec.Find(rows, "QUIET"), nullptr);
        }
    }
}

// The peer generates 4001 devices, and the table stops at 4000. The refused one shows up in the
// log line from CreateDevData. The pace setting sleeps 3 ms every 50 replies. A set of 4000
// distinct ids shows that no row was duplicated.
TEST(LanSearch, TableHoldsFourThousandDevices) {
    LanDevicePeer peer(R"({"devices":[],"generate":{"count":4001,"version":2,"kind":1},
                           "pace":{"every":50,"sleep_ms":3}})");
    ASSERT_TRUE(peer.ok());
    LogCapture log;
    SearchRecord rec(peer);
    ASSERT_EQ(TBX_F_MPI_MON_SEARCH_StartDevSearchServer(&rec.m, 60, nullptr, 0), 1);
    const std::string full = "TBX_F_MPI_MON_SEARCH_DoUdpMsg_NM_DEV_SEARCH_RSP_V2 "
                             "TBX_F_MPI_MON_SEARCH_CreateDevData fail.";
    // A burst may lose datagrams; ask again until the table is full and a device was
    // turned away.
    bool done = false;
    for (int round = 0; round < 10 && !done; ++round) {
        ASSERT_EQ(TBX_F_MPI_MON_SEARCH_RequRefresh(&rec.m), 1);
        done = WaitUntil([&] { return rec.Table().size() == 4000 && log.Saw(full); }, 15000);
    }
    ASSERT_TRUE(done);
    auto rows = rec.Table();
    std::set<std::string> ids;
    for (const auto& r : rows) {
        ids.insert(r.sDevId);
    }
    EXPECT_EQ(ids.size(), 4000u);
}

TEST(LanSearch, TraceSwitchAndDeviceLogLines) {
    LanDevicePeer peer(Config({}, R"("log_lines":[{"number":7,"text":"not for us","client":"other"},
                                                  {"number":42,"text":"first line","client":"match"}])"));
    ASSERT_TRUE(peer.ok());
    SearchRecord rec(peer);
    ASSERT_EQ(TBX_F_MPI_MON_SEARCH_StartDevSearchServer(&rec.m, 60, nullptr, 0), 1);
    // The MAC string is one digit short, so it is refused and nothing is switched on.
    EXPECT_EQ(TBX_F_MPI_MON_SEARCH_TraceDevLogInfo(&rec.m, "00-11-22-AA-BB-C", 1), 0);
    ASSERT_EQ(TBX_F_MPI_MON_SEARCH_TraceDevLogInfo(&rec.m, "00-11-22-AA-BB-CC", 1), 1);
    auto traceSwitch = [](int on) {
        return [on](const Recv& r) {
            // The switch datagram is 32 bytes on the NS socket. It holds the MAC as six bytes from
            // offset 16, the on flag at 22, the own port at 24, a zero at 26 and the client id at
            // 28.
            return r.socket == "ns" && r.type == TBX_D_NSCOMMN_NM_SET_BROAD_TRACE_PARAM &&
                   Le16(r.bytes, 22) == on;
        };
    };
    // Once a second while on.
    ASSERT_TRUE(peer.WaitReceived(traceSwitch(1), 2, 20000));
    const Recv on = peer.Received(traceSwitch(1)).front();
    ASSERT_EQ(on.length, 32);
    EXPECT_EQ(std::vector<uint8_t>(on.bytes.begin() + 16, on.bytes.begin() + 22),
              (std::vector<uint8_t>{0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC}));
    EXPECT_EQ(Le16(on.bytes, 24), rec.m.usOwnPort);
    EXPECT_EQ(Le16(on.bytes, 26), 0);
    EXPECT_EQ(Le32(on.bytes, 28), rec.m.dwClientId);

    char line[256];
    int len = sizeof line;
    ASSERT_EQ(TBX_F_TOOLS_QUEUE_GetData(rec.m.hLogQueue, line, &len, 20000), 1);
    // The line number is left-aligned in 8 columns, followed by the text. The line for client
    // "other" is never queued, so the second read times out after 300 ms.
    EXPECT_STREQ(line, "42      first line");
    len = sizeof line;
    EXPECT_EQ(TBX_F_TOOLS_QUEUE_GetData(rec.m.hLogQueue, line, &len, 300), 0);

    // Off after a log line came: the switch goes out off once.
    ASSERT_EQ(TBX_F_MPI_MON_SEARCH_TraceDevLogInfo(&rec.m, nullptr, 0), 1);
    ASSERT_TRUE(peer.WaitReceived(traceSwitch(0), 1, 20000));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // After switching off, exactly one off datagram goes out, and none follows in the next 1.5 s.
    EXPECT_EQ(peer.Received(traceSwitch(0)).size(), 1u);
}

TEST(LanSearch, SdkDevicesSearchTraceAndDebugParameters) {
    LanDevicePeer peer(R"({"devices":[],
        "sdk_devices":[{"id":77,"lead":5,"text1":"abcdefghijklmnop","text2":"sdk two",
                        "text3":"0123456789abcdef0123456789abcdefXYZ",
                        "data1_hex":"00112233445566778899aabbccddeeff","data2_hex":"ffee",
                        "value1":3735928559,"value2":12345},
                       {"id":78,"text1":"second"}],
        "sdk_log_lines":[{"number":9,"text":"sdk line","client":"match"}]})");
    ASSERT_TRUE(peer.ok());
    SearchRecord rec(peer);
    ASSERT_EQ(TBX_F_MPI_MON_SEARCH_StartDevSearchServer(&rec.m, 60, nullptr, 0), 1);
    ASSERT_EQ(TBX_F_MPI_MON_SEARCH_RequSearchSdkDev(&rec.m), 1);
    auto sdkType = [](int type) {
        return [type](const Recv& r) { return r.socket == "sdk" && r.type == type; };
    };
    // The SDK search request is 28 bytes with the DPS_NPD magic, carrying the client id at 16,
    // then 1 and 0.
    ASSERT_TRUE(peer.WaitReceived(sdkType(2), 1, 20000));
    const Recv req = peer.Received(sdkType(2)).front();
    ASSERT_EQ(req.length, 28);
    EXPECT_EQ(Le32(req.bytes, 0), TBX_D_DPS_NPD_MAGIC);
    EXPECT_EQ(Le32(req.bytes, 16), rec.m.dwClientId);
    EXPECT_EQ(Le32(req.bytes, 20), 1u);
    EXPECT_EQ(Le32(req.bytes, 24), 0u);

    ASSERT_TRUE(WaitUntil([&] { return rec.SdkTable().size() == 2; }, 20000));
    auto rows = rec.SdkTable();
    // Row order is not fixed, so device 77 is picked by its id.
    const auto& r = rows[0].dwSdkDevId == 77 ? rows[0] : rows[1];
    EXPECT_EQ(r.dwSdkDevId, 77u);
    EXPECT_STREQ(r.sIpaddr, "127.0.0.1");
    // text1 keeps 11 of its 16 characters, and text3 keeps 31 of 35. data2 fills two bytes and
    // leaves the third 0. value1 needs all 32 bits.
    EXPECT_STREQ(r.sText1, "abcdefghijk");
    EXPECT_STREQ(r.sText2, "sdk two");
    EXPECT_STREQ(r.sText3, "0123456789abcdef0123456789abcde");
    const unsigned char d1[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                  0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    EXPECT_EQ(std::memcmp(r.byData1, d1, 16), 0);
    EXPECT_EQ(r.byData2[0], 0xff);
    EXPECT_EQ(r.byData2[1], 0xee);
    EXPECT_EQ(r.byData2[2], 0);
    EXPECT_EQ(r.dwValue1, 3735928559u);
    EXPECT_EQ(r.dwValue2, 12345u);

    // The parameter is set before trace is switched on. The 48-byte debug datagram (type 12) must
    // then carry six words {1,0,0,9,0,0}: the trace flag in the first and the parameter 9 in the
    // fourth. Its id at offset 8 is nonzero.
    ASSERT_EQ(TBX_F_MPI_MON_SEARCH_SetSdkDevParam(&rec.m, 77, 9), 1);
    ASSERT_EQ(TBX_F_MPI_MON_SEARCH_TraceSdkDevLogInfo(&rec.m, 77, 1), 1);
    ASSERT_TRUE(peer.WaitReceived(sdkType(10), 1, 20000));
    const Recv sw = peer.Received(sdkType(10)).front();
    ASSERT_EQ(sw.length, 28);
    EXPECT_EQ(Le32(sw.bytes, 16), 77u);
    EXPECT_EQ(Le16(sw.bytes, 20), 1);
    EXPECT_EQ(Le16(sw.bytes, 22), rec.m.usOwnPort);
    EXPECT_EQ(Le32(sw.bytes, 24), rec.m.dwClientId);
    ASSERT_TRUE(peer.WaitReceived(sdkType(12), 1, 20000));
    const Recv dbg = peer.Received(sdkType(12)).front();
    ASSERT_EQ(dbg.length, 48);
    EXPECT_NE(Le32(dbg.bytes, 8), 0u);
    EXPECT_EQ(Le32(dbg.bytes, 12), 0u);
    EXPECT_EQ(Le32(dbg.bytes, 16), 77u);
    EXPECT_EQ(Le32(dbg.bytes, 20), rec.m.dwClientId);
    const uint32_t params[6] = {1, 0, 0, 9, 0, 0};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(Le32(dbg.bytes, 24 + 4 * static_cast<size_t>(i)), params[i]) << i;
    }
    char line[256];
    int len = sizeof line;
    ASSERT_EQ(TBX_F_TOOLS_QUEUE_GetData(rec.m.hSdkLogQueue, line, &len, 20000), 1);
    EXPECT_STREQ(line, "9       sdk line");

    ASSERT_EQ(TBX_F_MPI_MON_SEARCH_TraceSdkDevLogInfo(&rec.m, 77, 0), 1);
    auto off = [](const Recv& r) { return r.socket == "sdk" && r.type == 10 && Le16(r.bytes, 20) == 0; };
    ASSERT_TRUE(peer.WaitReceived(off, 1, 20000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // After switching off, one off switch goes out and the count of debug datagrams stops growing.
    const size_t debugCount = peer.Received(sdkType(12)).size();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(peer.Received(off).size(), 1u);
    EXPECT_EQ(peer.Received(sdkType(12)).size(), debugCount);
}

// Two rows share one id, and only the first is changed. A 40-character name keeps 31. Renaming an
// id that no row has still returns 1.
TEST(LanSearch, ModifyTheFirstRowOfADeviceId) {
    OfflineRecord rec;
    Dev a = FullDevice(1, "127.0.0.1", "130000000001", "SAME-ID");
    Dev b = FullDevice(2, "127.0.0.1", "130000000002", "SAME-ID");
    auto replies = DumpReplies(Config({a, b}));
    ASSERT_EQ(replies.size(), 2u);
    for (const auto& r : replies) {
        ASSERT_EQ(rec.Feed(r.second), 1);
    }
    const std::string longName(40, 'z');
    EXPECT_EQ(TBX_F_MPI_MON_SEARCH_ModifySearchDevName(&rec.m, "SAME-ID", longName.c_str()), 1);
    EXPECT_EQ(TBX_F_MPI_MON_SEARCH_ModifySearchDevName(&rec.m, "NO-SUCH", "x"), 1);
    auto rows = rec.Table();
    EXPECT_EQ(std::string(rows[0].sDevName), std::string(31, 'z'));
    EXPECT_EQ(std::string(rows[1].sDevName), b.name);
    EXPECT_EQ(TBX_F_MPI_MON_SEARCH_ModifySearchDevId(&rec.m, "SAME-ID", "NEW-ID"), 1);
    rows = rec.Table();
    EXPECT_STREQ(rows[0].sDevId, "NEW-ID");
    EXPECT_STREQ(rows[1].sDevId, "SAME-ID");
    // A later reply of the device writes its own values again.
    ASSERT_EQ(rec.Feed(replies[0].second), 1);
    EXPECT_STREQ(rec.Table()[0].sDevId, "SAME-ID");
    EXPECT_EQ(TBX_F_MPI_MON_SEARCH_ModifySearchDevId(&rec.m, nullptr, "X"), 0);
}

// The bus's look-up: the first row of the id that names an adapter.
TEST(LanSearch, QueryFindsTheFirstRowOfADeviceIdWithAnAdapter) {
    OfflineRecord rec;
    Dev bare = FullDevice(1, "127.0.0.1", "140000000001", "SAME-ID");
    bare.adapters.clear();
    Dev first = FullDevice(2, "127.0.0.1", "140000000002", "SAME-ID");
    Dev second = FullDevice(3, "127.0.0.1", "140000000003", "SAME-ID");
    Dev other = FullDevice(2, "127.0.0.1", "140000000004", "OTHER-ID");
    auto replies = DumpReplies(Config({bare, first, second, other}));
    ASSERT_EQ(replies.size(), 4u);
    for (const auto& r : replies) {
        ASSERT_EQ(rec.Feed(r.second), 1);
    }
    ASSERT_EQ(rec.Table().size(), 4u);
    // The bare row has no adapters and comes first, so QueryDevData must skip it and return the V2
    // row "first".
    ASSERT_EQ(rec.Table()[0].iAdapterNum, 0);
    _TBX_S_MPI_MON_SEARCH_DEV_DATA row{};
    ASSERT_EQ(TBX_F_MPI_MON_SEARCH_QueryDevData(&rec.m, "SAME-ID", &row), 1);
    ExpectRowMatches(first, row);
    ASSERT_EQ(TBX_F_MPI_MON_SEARCH_QueryDevData(&rec.m, "OTHER-ID", &row), 1);
    ExpectRowMatches(other, row);
    // "SAME" is only a prefix of the id and finds nothing, so ids must match exactly. Null
    // arguments and a zeroed record that was never started also return 0.
    EXPECT_EQ(TBX_F_MPI_MON_SEARCH_QueryDevData(&rec.m, "SAME", &row), 0);
    EXPECT_EQ(TBX_F_MPI_MON_SEARCH_QueryDevData(&rec.m, "NO-SUCH", &row), 0);
    EXPECT_EQ(TBX_F_MPI_MON_SEARCH_QueryDevData(&rec.m, nullptr, &row), 0);
    EXPECT_EQ(TBX_F_MPI_MON_SEARCH_QueryDevData(&rec.m, "SAME-ID", nullptr), 0);
    _TBX_S_MPI_MON_SEARCH_DEV_MODULE stopped{};
    EXPECT_EQ(TBX_F_MPI_MON_SEARCH_QueryDevData(&stopped, "SAME-ID", &row), 0);
}

TEST(LanSearch, StartStopAndRestart) {
    LanDevicePeer peer(Config({}));
    ASSERT_TRUE(peer.ok());
    LogCapture log;
    // The own port is taken: the start fails at the socket and leaves nothing running.
    int blocker = socket(AF_INET, SOCK_DGRAM, 0); // bound without address reuse
    ASSERT_GE(blocker, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    unsigned short taken = 0;
    ASSERT_EQ(TBX_F_SYS_SOCKET_GetSocketLocalAddr(blocker, nullptr, &taken), 1);
    SearchRecord rec(peer);
    rec.m.usOwnPort = taken;
    EXPECT_EQ(TBX_F_MPI_MON_SEARCH_StartDevSearchServer(&rec.m, 5, nullptr, 1), 0);
    EXPECT_TRUE(
        log.Saw("TBX_F_MPI_MON_SEARCH_StartDevSearchServer TBX_F_MPI_MON_SEARCH_StartNetServer fail."));
    // The failed start leaves neither the work state nor the log queue behind.
    EXPECT_EQ(rec.m.pWork, nullptr);
    EXPECT_EQ(rec.m.hLogQueue, nullptr);
    TBX_F_SYS_SOCKET_Close(blocker);

    // Own port 0 lets the start pick a free port, which is written back to usOwnPort.
    rec.m.usOwnPort = 0;
    ASSERT_EQ(TBX_F_MPI_MON_SEARCH_StartDevSearchServer(&rec.m, 5, nullptr, 1), 1);
    EXPECT_NE(rec.m.usOwnPort, 0);
    // The start's prompt line, in GBK as every log line (启动设备搜索服务.).
    EXPECT_TRUE(log.Saw("\xC6\xF4\xB6\xAF\xC9\xE8\xB1\xB8\xCB\xD1\xCB\xF7\xB7\xFE\xCE\xF1."));
    const uint32_t client = rec.m.dwClientId;
    EXPECT_NE(client, 0u);
    // A second start on a running record is refused, and stopping twice is harmless. Once stopped,
    // refresh and table reads return 0.
    EXPECT_EQ(TBX_F_MPI_MON_SEARCH_StartDevSearchServer(&rec.m, 5, nullptr, 1), 0);
    TBX_F_MPI_MON_SEARCH_StopDevSearchServer(&rec.m);
    TBX_F_MPI_MON_SEARCH_StopDevSearchServer(&rec.m);
    EXPECT_EQ(TBX_F_MPI_MON_SEARCH_RequRefresh(&rec.m), 0);
    int n = 0;
    _TBX_S_MPI_MON_SEARCH_DEV_DATA* rows = nullptr;
    EXPECT_EQ(TBX_F_MPI_MON_SEARCH_GetDevTable(&rec.m, &n, &rows), 0);
    ASSERT_EQ(TBX_F_MPI_MON_SEARCH_StartDevSearchServer(&rec.m, 5, nullptr, 1), 1);
    // The restart keeps the client id and begins with an empty table: n is 0 and rows is null.
    EXPECT_EQ(rec.m.dwClientId, client);
    EXPECT_EQ(TBX_F_MPI_MON_SEARCH_GetDevTable(&rec.m, &n, &rows), 1);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(rows, nullptr);

    // Null records.
    EXPECT_EQ(TBX_F_MPI_MON_SEARCH_StartDevSearchServer(nullptr, 5, nullptr, 1), 0);
    TBX_F_MPI_MON_SEARCH_StopDevSearchServer(nullptr);
    TBX_F_MPI_MON_SEARCH_SetRefreshMode(nullptr, 1, 1);
    EXPECT_EQ(TBX_F_MPI_MON_SEARCH_GetDevTable(nullptr, &n, &rows), 0);
    _TBX_S_MPI_MON_SEARCH_SDK_DEV_DATA* sdk = nullptr;
    EXPECT_EQ(TBX_F_MPI_MON_SEARCH_GetSdkDevTable(nullptr, &n, &sdk), 0);
    EXPECT_EQ(TBX_F_MPI_MON_SEARCH_RequRefresh(nullptr), 0);
    EXPECT_EQ(TBX_F_MPI_MON_SEARCH_RequSearchSdkDev(nullptr), 0);
    EXPECT_EQ(TBX_F_MPI_MON_SEARCH_ModifySearchDevId(nullptr, "a", "b"), 0);
    EXPECT_EQ(TBX_F_MPI_MON_SEARCH_ModifySearchDevName(nullptr, "a", "b"), 0);
    EXPECT_EQ(TBX_F_MPI_MON_SEARCH_TraceDevLogInfo(nullptr, "00-11-22-33-44-55", 1), 0);
    EXPECT_EQ(TBX_F_MPI_MON_SEARCH_TraceSdkDevLogInfo(nullptr, 1, 1), 0);
    EXPECT_EQ(TBX_F_MPI_MON_SEARCH_SetSdkDevParam(nullptr, 1, 1), 0);
    EXPECT_EQ(TBX_F_MPI_MON_SEARCH_DoRecvData(nullptr, nullptr, 0, "1.2.3.4", 1), 0);
}

// ---- transactions ----

class LanTransaction : public ::testing::Test {
  protected:
    void SetUp() override {
        // The peer answers type 16 with four wrong answers, each with result 9 (from another port,
        // another id, type 17, length field off by one), then the right one with result 5. Type 20
        // gets a head-only answer with result 3, and type 21 gets no answer.
        peer_ = std::make_unique<LanDevicePeer>(R"({"devices":[],"transactions":{
            "16":[{"from":"other_port","result":9,"body_hex":"aa"},
                  {"id":"other","result":9,"body_hex":"bb"},
                  {"type":17,"result":9,"body_hex":"cc"},
                  {"length_delta":1,"result":9,"body_hex":"dd"},
                  {"result":5,"body_hex":"0102030405"}],
            "20":[{"result":3}],
            "21":[]}})");
        ASSERT_TRUE(peer_->ok());
        ASSERT_EQ(
            TBX_F_MPI_MON_SEARCH_SetBroadcastTarget("127.255.255.255", peer_->nsPort(), peer_->sdkPort()), 1);
    }
    void TearDown() override { TBX_F_MPI_MON_SEARCH_SetBroadcastTarget("255.255.255.255", 28450, 28460); }
    std::vector<Recv> Requests(int type) {
        return peer_->Received([type](const Recv& r) { return r.socket == "ns" && r.type == type; });
    }
    std::unique_ptr<LanDevicePeer> peer_;
};

TEST_F(LanTransaction, TakesOnlyTheAnswerOfItsTypeAndIdFromTheDevicePort) {
    const unsigned char body[] = {'h', 'e', 'l', 'l', 'o', 0, 7};
    auto* previous = static_cast<unsigned char*>(std::malloc(8)); // replaced and freed
    unsigned char* reply = previous;
    int replyLen = -1;
    int result = -1;
    ASSERT_EQ(
        TBX_F_MPI_MON_SEARCH_ExecuteTransRequest(16, body, sizeof body, &reply, &replyLen, &result, 10000),
        1);
    // Only the last scripted answer has result 5, so this result shows that all four wrong answers
    // were skipped.
    EXPECT_EQ(result, 5);
    ASSERT_EQ(replyLen, 5);
    EXPECT_NE(reply, nullptr);
    // Six bytes are read: the five body bytes plus a 0 written just past the body.
    EXPECT_EQ(std::vector<unsigned char>(reply, reply + 6), (std::vector<unsigned char>{1, 2, 3, 4, 5, 0}));
    std::free(reply);

    ASSERT_TRUE(peer_->WaitReceived([](const Recv& r) { return r.type == 16; }, 1, 20000));
    auto reqs = Requests(16);
    ASSERT_EQ(reqs.size(), 1u);
    // The request is the head plus the 7-byte body, with reply flag 0 and result 0, and the body's
    // embedded 0 is carried unchanged.
    ASSERT_EQ(reqs[0].length, 16 + static_cast<int>(sizeof body));
    EXPECT_EQ(Le32(reqs[0].bytes, 0), TBX_D_NSCOMMN_MAGIC);
    EXPECT_EQ(Le16(reqs[0].bytes, 4), 16 + sizeof body);
    EXPECT_EQ(reqs[0].bytes[7], 0);
    EXPECT_EQ(Le32(reqs[0].bytes, 12), 0u);
    EXPECT_EQ(std::vector<unsigned char>(reqs[0].bytes.begin() + 16, reqs[0].bytes.end()),
              std::vector<unsigned char>(body, body + sizeof body));
}

TEST_F(LanTransaction, HeadOnlyAnswerGivesTheResultAndAnEmptyBody) {
    unsigned char keep[4] = {9, 9, 9, 9};
    unsigned char* reply = keep;
    int replyLen = -1;
    int result = -1;
    ASSERT_EQ(TBX_F_MPI_MON_SEARCH_ExecuteTransRequest(20, nullptr, 0, &reply, &replyLen, &result, 10000), 1);
    EXPECT_EQ(result, 3);
    EXPECT_EQ(replyLen, 0);
    // A head-only answer sets the length to 0 and leaves the caller's reply pointer untouched.
    EXPECT_EQ(reply, keep);
    reply = nullptr;
    ASSERT_EQ(TBX_F_MPI_MON_SEARCH_ExecuteTransRequest(20, nullptr, 0, &reply, &replyLen, &result, 10000), 1);
    EXPECT_EQ(reply, nullptr);
    // Two transactions, two ids.
    ASSERT_TRUE(peer_->WaitReceived([](const Recv& r) { return r.type == 20; }, 2, 20000));
    auto reqs = Requests(20);
    ASSERT_EQ(reqs.size(), 2u);
    // Each transaction carries its own connection id at offset 8.
    EXPECT_NE(Le32(reqs[0].bytes, 8), Le32(reqs[1].bytes, 8));
}

TEST_F(LanTransaction, NoAnswerWithinTheTimeoutFails) {
    unsigned char* reply = nullptr;
    int replyLen = -1;
    int result = -1;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(TBX_F_MPI_MON_SEARCH_ExecuteTransRequest(21, nullptr, 0, &reply, &replyLen, &result, 400), 0);
    // The call waits the full 400 ms, leaves the outputs untouched, and its request still goes
    // out.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
    EXPECT_EQ(reply, nullptr);
    EXPECT_EQ(replyLen, -1);
    EXPECT_TRUE(peer_->WaitReceived([](const Recv& r) { return r.type == 21; }, 1, 20000));
}

TEST_F(LanTransaction, BadArgumentsSendNothing) {
    unsigned char* reply = nullptr;
    int replyLen = 0;
    int result = 0;
    const unsigned char body[4] = {};
    // Each call is refused before anything is sent: a type above one byte, a negative length, a
    // null body with length 4, a body of 65520 bytes (16 + 65520 = 65536 does not fit the 16-bit
    // length field), and each null output in turn.
    EXPECT_EQ(TBX_F_MPI_MON_SEARCH_ExecuteTransRequest(256, body, 4, &reply, &replyLen, &result, 100), 0);
    EXPECT_EQ(TBX_F_MPI_MON_SEARCH_ExecuteTransRequest(30, body, -1, &reply, &replyLen, &result, 100), 0);
    EXPECT_EQ(TBX_F_MPI_MON_SEARCH_ExecuteTransRequest(30, nullptr, 4, &reply, &replyLen, &result, 100), 0);
    std::vector<unsigned char> huge(65536 - 16, 0);
    EXPECT_EQ(TBX_F_MPI_MON_SEARCH_ExecuteTransRequest(30, huge.data(), static_cast<int>(huge.size()), &reply,
                                                       &replyLen, &result, 100),
              0);
    EXPECT_EQ(TBX_F_MPI_MON_SEARCH_ExecuteTransRequest(30, body, 4, nullptr, &replyLen, &result, 100), 0);
    EXPECT_EQ(TBX_F_MPI_MON_SEARCH_ExecuteTransRequest(30, body, 4, &reply, nullptr, &result, 100), 0);
    EXPECT_EQ(TBX_F_MPI_MON_SEARCH_ExecuteTransRequest(30, body, 4, &reply, &replyLen, nullptr, 100), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(Requests(30).empty());
}

TEST(LanTransactionReply, JudgesEachAnswer) {
    // make writes a head with result 77 over a body of bytes 0x5A. lengthDelta makes the length
    // field disagree with the real size.
    auto make = [](int type, uint32_t id, int bodyLen, int lengthDelta, uint32_t magic) {
        std::vector<unsigned char> d(static_cast<size_t>(16 + bodyLen), 0x5A);
        _TBX_S_NSCOMMN_HEAD h{
            magic, static_cast<uint16_t>(16 + bodyLen + lengthDelta), static_cast<uint8_t>(type), 0, id, 77};
        TBX_F_NSCOMMN_HEAD_Write(&h, d.data(), static_cast<int>(d.size()));
        return d;
    };
    struct Case {
        std::vector<unsigned char> data;
        unsigned short fromPort;
        int expect;
    } cases[] = {
        {make(16, 1234, 3, 0, TBX_D_NSCOMMN_MAGIC), 28450, 1},
        {make(16, 1234, 0, 0, TBX_D_NSCOMMN_MAGIC), 28450, 1},
        {make(16, 1234, 3, 0, TBX_D_NSCOMMN_MAGIC), 28451, 0},
        {make(16, 1235, 3, 0, TBX_D_NSCOMMN_MAGIC), 28450, 0},
        {make(17, 1234, 3, 0, TBX_D_NSCOMMN_MAGIC), 28450, 0},
        {make(16, 1234, 3, 1, TBX_D_NSCOMMN_MAGIC), 28450, 0},
        {make(16, 1234, 3, 0, TBX_D_DPS_NPD_MAGIC), 28450, 0},
        {std::vector<unsigned char>(15, 0), 28450, 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        std::unique_ptr<unsigned char[]> exact(new unsigned char[c.data.size()]);
        std::memcpy(exact.get(), c.data.data(), c.data.size());
        unsigned char* reply = nullptr;
        int len = -1;
        int result = -1;
        // The expected type is 16, the id 1234 and the device port 28450. Only the first two cases
        // match in type, id, sender port, exact length and NS magic, and 15 bytes are too few for
        // a head.
        EXPECT_EQ(TBX_F_MPI_MON_SEARCH_DoTransReply(exact.get(), static_cast<int>(c.data.size()), c.fromPort,
                                                    16, 1234, 28450, &reply, &len, &result),
                  c.expect);
        if (c.expect == 1) {
            EXPECT_EQ(result, 77);
            EXPECT_EQ(len, static_cast<int>(c.data.size()) - 16);
            if (len > 0) {
                EXPECT_EQ(reply[0], 0x5A);
                // On success the body is copied with a 0 just past its end, and the result comes
                // from the head.
                EXPECT_EQ(reply[len], 0);
            }
        } else {
            // On refusal neither the length nor the result is touched, and the reply stays null,
            // so freeing it below is harmless.
            EXPECT_EQ(len, -1);
            EXPECT_EQ(result, -1);
        }
        std::free(reply);
    }
}

} // namespace
