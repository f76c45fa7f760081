// Client interface LAN functions against the simulated LAN device on loopback: the setting
// exchanges (types 7, 8, 9, 15, 16, 17, 20, 21), their refusals and time-outs, and the
// search pass-throughs with the devices' log lines.
#include "TBX_MPI_MON_Client.h"
#include "TBX_MPI_MON_LanDevRequ.h"
#include "TBX_MPI_MON_PrClient.h"
#include "TBX_MPI_MON_SearchDev.h"
#include "lanmgr_peer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace {

using lanmgr::Peer;
using lanmgr::Recv;

// Six hex pairs joined by dashes. The refusal cases below vary exactly this shape.
const char kMac[] = "00-12-34-56-78-9A";

class LanSettingTest : public ::testing::Test {
  protected:
    void Aim(const Peer& peer, int64_t stepMs = 50) {
        ASSERT_TRUE(peer.ok());
        clock_.stepMs = stepMs;
        _TBX_S_SYS_CLOCK c;
        c.pfnNow = &lanmgr::SteppingClock::Read;
        c.pUser = &clock_;
        TBX_F_MPI_MON_LAN_SetClock(c);
        ASSERT_EQ(TBX_F_MPI_MON_LAN_SetTarget("127.255.255.255", peer.nsPort(), peer.lanPort()), 1);
    }
    // Clears the clock that Aim installed, because its pUser points at this fixture's clock_,
    // which is destroyed with the fixture.
    void TearDown() override { TBX_F_MPI_MON_LAN_SetClock(_TBX_S_SYS_CLOCK{}); }
    // The ms the stepping clock has advanced since its start of 1000000. Each library read adds
    // stepMs.
    int64_t Elapsed() const { return clock_.nowMs.load() - 1000000; }
    lanmgr::SteppingClock clock_;
};

// Lower-case, two digits per byte, so 0x2A becomes "2a". This is the body_hex form that the peer
// parses.
std::string Hex(const std::vector<uint8_t>& b) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (uint8_t x : b) {
        out += d[x >> 4];
        out += d[x & 15];
    }
    return out;
}

// The reply bodies of types 7 and 20, cut to in_len bytes.
std::vector<uint8_t> NtsReply(size_t in_len) {
    // A 200-byte body with text at offsets 0 and 32 and single bytes at 160 and 196. resize cuts
    // it to in_len, so 199 gives a reply one byte short.
    std::vector<uint8_t> b(200, 0);
    std::memcpy(b.data(), "OTHERID", 7);
    std::memcpy(b.data() + 32, "nts.example.test", 16);
    b[160] = 0x2A;
    b[196] = 0x07;
    b.resize(in_len);
    return b;
}

std::vector<uint8_t> EmpowerReply(size_t in_len) {
    // A 176-byte body. The byte at 8 is read back as the first int. The 128-byte text field
    // starting at 12 holds 12 letters and 116 'x' with no zero. Bytes 140–143 are FE FF FF FF,
    // which is -2 little-endian, and the second text starts at 144.
    std::vector<uint8_t> b(176, 0);
    b[8] = 5;
    std::memcpy(b.data() + 12, "granted text", 12);
    std::memset(b.data() + 12 + 12, 'x', 116); // fills the 128-byte field without a zero
    b[140] = 0xFE;
    b[141] = 0xFF;
    b[142] = 0xFF;
    b[143] = 0xFF;
    std::memcpy(b.data() + 144, "second", 6);
    b.resize(in_len);
    return b;
}

std::string Transactions(size_t ntsLen, size_t empowerLen) {
    // The string closes the "transactions" object but leaves the outer object open. Callers append
    // either "}" or `, "expect": {...}}`.
    return R"({"ns_port": @NS@, "sdk_port": 0, "transactions": {
        "7": [{"result": 0, "body_hex": ")" +
           Hex(NtsReply(ntsLen)) + R"("}], "20": [{"result": 0, "body_hex": ")" +
           Hex(EmpowerReply(empowerLen)) +
           R"("}], "8": [{"result": 0}], "9": [{"result": 0}], "15": [{"result": 0}], "16": [{"result": 0}],
        "17": [{"result": 3}], "21": [{"result": 0}]})";
}

TEST_F(LanSettingTest, ExchangesLaidOutFieldByField) {
    // Each text is one below the limit that BadTextsRefusedWithoutTraffic refuses. The 33-char
    // name, 63-char code, 127-char text and 31-char id must be accepted and sent whole.
    std::string name33(33, 'n');
    std::string code63(63, 'c');
    std::string text127(127, 't');
    // The "expect" entries tell the peer how each request must be laid out. The peer prints "CHECK
    // ok trans_<type>" for a match and a "CHECK bad" line otherwise.
    Peer peer(Transactions(200, 176) + R"(, "expect": {
        "trans_7": {"length": 200, "dev_id": "DEV1", "rest_zero": true},
        "trans_8": {"length": 164, "dev_id": "DEV1", "addr": "reg.example.test", "port": 9000, "pad": 0},
        "trans_9": {"length": 68, "dev_id": "DEV1", "a": -5, "b": 7, "c": 4464, "pad1": 0, "d": 9,
                    "text": "trace\"t\\", "e": 1, "pad2": 0},
        "trans_15": {"length": 76, "vendor": 2060, "dev_id": "DEV1", "mac": "00-12-34-56-78-9A", "name": ")" +
              name33 + R"("},
        "trans_16": {"length": 38, "mac": "00-12-34-56-78-9A", "dev_id": "0123456789012345678901234567890"},
        "trans_17": {"length": 70, "mac": "00-12-34-56-78-9A", "code": ")" +
              code63 + R"("},
        "trans_20": {"length": 176, "mac": "00-12-34-56-78-9A", "rest_zero": true},
        "trans_21": {"length": 176, "mac": "00-12-34-56-78-9A", "pad": 0, "a": -1, "text": ")" +
              text127 + R"(", "b": 2, "text2": "0123456789012345678901234567890"}}})");
    Aim(peer);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_ModifyDevRegSrvAddr("DEV1", "reg.example.test", 9000), 1);
    // 70000 is expected in the request as 4464 and 65537 as 1. Both are the value modulo 65536, so
    // those two arguments travel as 16 bits.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_ModifyDevTraceParam("DEV1", -5, 7, 70000, 9, "trace\"t\\", 65537), 1);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_ModifyDevName(2060, "DEV1", kMac, name33.c_str()), 1);
    // ModifyDevId, ModifyDevAuthCode and SetDevEmpower return the device's result: 0, 3 (type 17
    // is set to answer 3) and 0. The other setters return 1.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_ModifyDevId(kMac, "0123456789012345678901234567890"), 0);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_ModifyDevAuthCode(kMac, code63.c_str()), 3);
    EXPECT_EQ(
        TBX_F_MPI_MON_CLT_SetDevEmpower(kMac, -1, text127.c_str(), 2, "0123456789012345678901234567890"), 0);

    unsigned char param[200];
    // The 0xEE fill proves all 200 bytes are written.
    std::memset(param, 0xEE, sizeof param);
    ASSERT_EQ(TBX_F_MPI_MON_CLT_QueryNtsDevParam("DEV1", param), 1);
    std::vector<uint8_t> want = NtsReply(200);
    // The expected output is the reply with its first 32 bytes replaced by the queried id "DEV1",
    // so the reply's "OTHERID" does not survive.
    std::memset(want.data(), 0, 32);
    std::memcpy(want.data(), "DEV1", 4);
    EXPECT_EQ(std::vector<uint8_t>(param, param + 200), want);

    int a = 0;
    int b = 0;
    char text[128];
    char text2[32];
    ASSERT_EQ(TBX_F_MPI_MON_CLT_GetDevEmpower(kMac, &a, text, &b, text2), 0);
    EXPECT_EQ(a, 5);
    // -2 comes from the bytes FE FF FF FF at offset 140 of EmpowerReply.
    EXPECT_EQ(b, -2);
    // The 128-byte field holds 12 + 116 = 128 chars with no zero. The output keeps 127 chars
    // ("granted text" plus 115 'x') and a terminator.
    EXPECT_EQ(std::string(text), "granted text" + std::string(115, 'x'));
    EXPECT_STREQ(text2, "second");

    // The peer prints its line after it answers, so each check is waited for rather than read
    // once.
    for (int type : {7, 8, 9, 15, 16, 17, 20, 21}) {
        EXPECT_TRUE(peer.WaitLine("CHECK ok trans_" + std::to_string(type), 5000)) << type;
    }
    EXPECT_TRUE(peer.NoBadChecks());
}

TEST_F(LanSettingTest, RepliesShorterThanTheirRecordFail) {
    // Both replies are one byte short of their record: 199 of 200 and 175 of 176.
    Peer peer(Transactions(199, 175) + "}");
    Aim(peer);
    unsigned char param[200];
    EXPECT_EQ(TBX_F_MPI_MON_CLT_QueryNtsDevParam("DEV1", param), 0);
    int a = 77;
    int b = 77;
    char text[128] = "kept";
    char text2[32] = "kept";
    // A short reply gives -1 and leaves every output untouched.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_GetDevEmpower(kMac, &a, text, &b, text2), -1);
    EXPECT_EQ(a, 77);
    EXPECT_STREQ(text, "kept");
}

TEST_F(LanSettingTest, NoReplyAfterTheTimeout) {
    // The empty lists for types 16 and 15 leave both requests unanswered, which the timing asserts
    // below rely on.
    Peer peer(R"({"ns_port": @NS@, "sdk_port": 0, "transactions": {"16": [], "15": []}})");
    // With a step of 1000, every clock read moves one simulated second, so a 10 s wait takes about
    // ten reads.
    Aim(peer, 1000);
    // ModifyDevId gives the no-reply code only after at least 10000 simulated ms. ModifyDevName
    // returns 0 after between 5000 and 10000 ms.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_ModifyDevId(kMac, "NEWID"), TBX_D_MPI_MON_CLT_LAN_NO_REPLY);
    EXPECT_GE(Elapsed(), 10000);
    const int64_t before = Elapsed();
    EXPECT_EQ(TBX_F_MPI_MON_CLT_ModifyDevName(2060, "DEV1", kMac, "name"), 0);
    EXPECT_GE(Elapsed() - before, 5000);
    EXPECT_LT(Elapsed() - before, 10000);
}

TEST_F(LanSettingTest, BadTextsRefusedWithoutTraffic) {
    Peer peer(Transactions(200, 176) + "}");
    Aim(peer);
    const std::string s32(32, 's');
    const std::string s34(34, 's');
    const std::string s64(64, 's');
    const std::string s128(128, 's');
    unsigned char param[200];
    int a = 0;
    int b = 0;
    char t[128];
    char t2[32];
    struct Case {
        const char* what;
        int got;
        int want;
    } cases[] = {
        {"MAC of five pairs", TBX_F_MPI_MON_CLT_ModifyDevId("00-12-34-56-78", "ID"), -1},
        {"MAC with a non-hex digit", TBX_F_MPI_MON_CLT_ModifyDevId("00-12-34-56-78-9G", "ID"), -1},
        {"MAC followed by more", TBX_F_MPI_MON_CLT_ModifyDevAuthCode("00-12-34-56-78-9A-00", "c"), -1},
        {"device id of 32", TBX_F_MPI_MON_CLT_ModifyDevId(kMac, s32.c_str()), -1},
        {"code of 64", TBX_F_MPI_MON_CLT_ModifyDevAuthCode(kMac, s64.c_str()), -1},
        {"empower text of 128", TBX_F_MPI_MON_CLT_SetDevEmpower(kMac, 1, s128.c_str(), 2, "x"), -1},
        {"empower text2 of 32", TBX_F_MPI_MON_CLT_SetDevEmpower(kMac, 1, "x", 2, s32.c_str()), -1},
        {"empower bad MAC", TBX_F_MPI_MON_CLT_GetDevEmpower("nope", &a, t, &b, t2), -1},
        {"name of 34", TBX_F_MPI_MON_CLT_ModifyDevName(2060, "DEV1", kMac, s34.c_str()), 0},
        {"name with bad MAC", TBX_F_MPI_MON_CLT_ModifyDevName(2060, "DEV1", "00-12", "n"), 0},
        {"query id of 32", TBX_F_MPI_MON_CLT_QueryNtsDevParam(s32.c_str(), param), 0},
        {"server address of 128", TBX_F_MPI_MON_CLT_ModifyDevRegSrvAddr("DEV1", s128.c_str(), 1), 0},
        {"trace text of 16", TBX_F_MPI_MON_CLT_ModifyDevTraceParam("DEV1", 1, 2, 3, 4, "0123456789abcdef", 5),
         0},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(k.got, k.want) << k.what;
    }
    // Gives any stray datagram 200 ms of real time to reach the peer before the test asserts that
    // none arrived.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(peer.Received().empty());
}

TEST_F(LanSettingTest, SearchPassThroughsAndLogLines) {
    // A 40-byte log line: "%-6d  " and 32 characters.
    Peer peer(R"({"ns_port": @NS@, "sdk_port": 0, "devices": [],
        "log_lines": [{"number": 1, "text": "abcdefghijklmnopqrstuvwxyz012345", "client": "match"}]})");
    ASSERT_TRUE(peer.ok());
    ASSERT_EQ(
        TBX_F_MPI_MON_SEARCH_SetBroadcastTarget("127.255.255.255", peer.nsPort(), lanmgr::FreeUdpPort()), 1);
    _TBX_S_MPI_MON_SEARCH_DEV_MODULE* h = TBX_F_MPI_MON_CLT_StartSearchDev(0, 60);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(TBX_F_MPI_MON_CLT_TraceDevLogInfo(h, kMac, 1), 1);
    char line[10];
    int got = 0;
    // Polls up to 200 times at 50 ms, so about 10 s of real time.
    for (int i = 0; i < 200 && got == 0; ++i) {
        got = TBX_F_MPI_MON_CLT_GetDevLogInfo(h, line, sizeof line);
        if (got == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ASSERT_EQ(got, 1);
    // "%-6d" gives "1" and five spaces, and two more spaces follow. With a 10-byte buffer, that is
    // 8 chars plus 'a' and the terminator.
    EXPECT_STREQ(line, "1       a");
    // The line left the queue.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_GetDevLogInfo(h, line, sizeof line), 0);
    int count = -1;
    _TBX_S_MPI_MON_SEARCH_DEV_DATA* rows = nullptr;
    EXPECT_EQ(TBX_F_MPI_MON_CLT_GetSearchDevTable(h, &count, &rows), 1);
    TBX_F_MPI_MON_CLT_StopSearchDev(h);

    // Each call with a null handle must return 0, and the void ones must simply return.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_GetDevLogInfo(nullptr, line, sizeof line), 0);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_GetSdkDevLogInfo(nullptr, line, sizeof line), 0);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_RequRefresh(nullptr), 0);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_GetSearchDevTable(nullptr, &count, &rows), 0);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_ModifySearchDevId(nullptr, "a", "b"), 0);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_ModifySearchDevName(nullptr, "a", "b"), 0);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_TraceDevLogInfo(nullptr, kMac, 1), 0);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_RequSearchSdkDev(nullptr), 0);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_GetSearchSdkDevTable(nullptr, &count, nullptr), 0);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_TraceSdkDevLogInfo(nullptr, 1, 1), 0);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_SetSdkDevParam(nullptr, 1, 1), 0);
    TBX_F_MPI_MON_CLT_SetRefreshMode(nullptr, 1, 5);
    TBX_F_MPI_MON_CLT_StopSearchDev(nullptr);
}

TEST(LanSearchEx, RefusesANullRecordAndABusWithoutServerFlag) {
    EXPECT_EQ(TBX_F_MPI_MON_CLT_StartSearchDevEx(nullptr, 0, 60), nullptr);
    char text[128] = {};
    // The error code is 12, and the message text names in_hMonClient.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_GetLastErrorEx(sizeof text, text), 12);
    EXPECT_STREQ(text, "参数错误：in_hMonClient");
    // A record whose bus is not there gives no server flag: no search starts.
    auto rec = std::make_unique<_TBX_S_MPI_MON_CLIENT_DATA>();
    // Created before the call so that Lines() can show what the call logs.
    lanmgr::LogCapture log;
    EXPECT_EQ(TBX_F_MPI_MON_CLT_StartSearchDevEx(rec.get(), 0, 60), nullptr);
    bool logged = false;
    for (const std::string& l : log.Lines()) {
        logged = logged || l.find("TBX_F_MPI_MON_CLT_StartSearchDevEx TBX_F_NXTP_SYN_GetServerFlag fail.") !=
                               std::string::npos;
    }
    EXPECT_TRUE(logged);
}

} // namespace
