// The NAT type check driven step by step on a frozen clock: its requests byte by byte,
// every NAT type and sub-result from a table of answer combinations, its time-outs, and
// answers it must not take.
#include "TBX_NET_NC_NetCheck.h"
#include "TBX_NET_NC_PrWork.h"

#include "responder_helper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

using nxtptest::Bytes;
using nxtptest::Packet;

namespace {

// The frozen clock's millisecond tick. Only the tests move it, and it is 32-bit so one test can
// place it just below the wrap.
uint32_t g_now = 0;
int64_t FakeClock(void*) {
    return g_now;
}

// Only pfnNow is set; it hands the module g_now whenever asked.
_TBX_S_SYS_CLOCK Clock() {
    _TBX_S_SYS_CLOCK c;
    c.pfnNow = &FakeClock;
    return c;
}

// The first server is the one the module is created with. The second is only known from the
// answers that name it. The local port is the one the own-address case reports back.
const char* const kServer = "127.0.0.1";
const uint16_t kServerPort = 8300;
const char* const kSecond = "127.0.0.8";
const uint16_t kSecondPort = 8301;
const uint16_t kLocalPort = 30555;

// One datagram the module queued: its destination and a copy of its bytes.
struct Sent {
    std::string addr;
    uint16_t port;
    std::vector<uint8_t> bytes;
};

struct Answer {
    uint32_t func = USTP_NATC_REQU_MULT_RESP;
    int32_t kind = 1;
    std::string from = kServer;
    uint16_t fromPort = kServerPort;
    std::string publicAddr = "203.0.113.7";
    uint16_t publicPort = 40000;
    std::string second = kSecond;
    uint16_t secondPort = kSecondPort;
    int idDelta = 0; // added to the module's request id
};

_TBX_S_NET_NC_LOCAL_IPADDR_TABLE LocalTable() {
    _TBX_S_NET_NC_LOCAL_IPADDR_TABLE t{};
    std::strcpy(t.sIpaddr[0], "192.168.1.10");
    std::strcpy(t.sIpaddr[1], "10.0.0.5");
    std::strcpy(t.sIpaddr[2], "172.16.0.9"); // beyond the count: never matched
    t.iIpaddrNum = 2;
    t.usLocalUdpPort = kLocalPort;
    return t;
}

class NatCheck : public ::testing::Test {
  protected:
    // Every test starts at tick 1000000, except the wrap test, which sets g_now itself before
    // Create.
    void SetUp() override {
        g_now = 1000000;
        table_ = LocalTable();
    }
    // DestroyModule returns 0 on a null handle, so tests that never create a module tear down
    // without harm.
    void TearDown() override { TBX_F_NET_NC_DestroyModule(m_); }

    // start_ is the creation tick; RunUntil, overAt and the phase times below are all measured
    // from it.
    void Create() {
        m_ = TBX_F_NET_NC_CreateModule(kServer, kServerPort, &table_, &clock_);
        ASSERT_NE(m_, nullptr);
        start_ = g_now;
    }

    // The buffer starts as null and is handed back on every call, so the module can reuse or grow
    // it. The loop ends once the module returns anything but 1, and the buffer is then released
    // once.
    std::vector<Sent> Drain() {
        std::vector<Sent> out;
        char addr[16];
        uint16_t port = 0;
        unsigned char* buf = nullptr;
        int cap = 0;
        int len = 0;
        while (TBX_F_NET_NC_GetSendUdpData(m_, addr, &port, &buf, &cap, &len) == 1) {
            out.push_back({addr, port, std::vector<uint8_t>(buf, buf + len)});
        }
        TBX_F_NET_NC_ReleaseDataBuf(buf);
        return out;
    }

    uint32_t RequId() const { return m_->dwRequId; }

    // The 44-byte body holds the echoed id at 0, the kind at 4, the public address at 8, the
    // public port at 24, the second server's port at 26 and its address at 28. It is wrapped with
    // 1 in the word that requests leave at 0 (offset 18).
    std::vector<uint8_t> AnswerPacket(const Answer& a) const {
        Bytes body(44);
        body.u32(0, RequId() + static_cast<uint32_t>(a.idDelta))
            .u32(4, static_cast<uint32_t>(a.kind))
            .str(8, a.publicAddr)
            .u16(24, a.publicPort)
            .u16(26, a.secondPort)
            .str(28, a.second);
        return Packet(a.func, 1, body.b);
    }

    // Delivers the packet as if it came from a.from:a.fromPort. The module returns 1 for any
    // packet with the marker and a 40-byte head, even when it then ignores the content.
    int Feed(const Answer& a) {
        std::vector<uint8_t> p = AnswerPacket(a);
        return TBX_F_NET_NC_InputRecvUdpData(m_, a.from.c_str(), a.fromPort, p.data(),
                                             static_cast<int>(p.size()));
    }

    // Steps the timer every 10 ms up to `until` ms after the start; stops once over.
    void RunUntil(uint32_t until) {
        // The unsigned g_now - start_ stays right across the 32-bit wrap. The clamp makes the last
        // step land exactly on start_ + until, so overAt can be compared exactly even when start_
        // is not on the 10 ms grid.
        while (!TBX_F_NET_NC_IfCheckOver(m_) && g_now - start_ < until) {
            g_now += 10;
            if (g_now - start_ > until) {
                g_now = start_ + until;
            }
            TBX_F_NET_NC_Timer(m_);
        }
    }

    // The -1 defaults make a result the module never wrote easy to see.
    struct Result {
        int32_t type = -1;
        int32_t value = -1;
        std::string publicAddr;
        uint16_t publicPort = 0;
    };
    Result GetResult() {
        Result r;
        char addr[16] = {};
        EXPECT_EQ(TBX_F_NET_NC_GetCheckResult(m_, &r.type, &r.value, addr, &r.publicPort), 1);
        r.publicAddr = addr;
        return r;
    }

    _TBX_S_NET_NC_LOCAL_IPADDR_TABLE table_{};
    _TBX_S_SYS_CLOCK clock_ = Clock();
    _TBX_S_NET_NC_MODULE_DATA* m_ = nullptr;
    uint32_t start_ = 0;
};

// Checks one request against the layout: the 40-byte head and a body holding the request
// id and zeros.
void ExpectRequest(const Sent& s, uint32_t func, size_t bodyLen, uint32_t id, const std::string& addr,
                   uint16_t port) {
    Bytes p(0);
    p.b = s.bytes;
    EXPECT_EQ(s.addr, addr);
    EXPECT_EQ(s.port, port);
    // The first request's body is 44 bytes and the second's is 28, after the 40-byte head.
    ASSERT_EQ(p.b.size(), 40 + bodyLen);
    EXPECT_EQ(p.get32(0), 0xFFFFFFFFu);
    EXPECT_EQ(p.get32(4), 40 + bodyLen);
    EXPECT_EQ(p.get32(8), 0u);
    EXPECT_EQ(p.get16(12), 0u); // uncoded
    EXPECT_EQ(p.get16(14), 0u);
    EXPECT_EQ(p.get16(16), 0x0100u);
    EXPECT_EQ(p.get16(18), 0u); // request
    EXPECT_EQ(p.get32(20), func);
    EXPECT_EQ(p.get32(36), bodyLen);
    // The body starts with the module's request id, and every byte after it is zero.
    EXPECT_EQ(p.get32(40), id);
    for (size_t i = 44; i < p.b.size(); ++i) {
        EXPECT_EQ(p.b[i], 0) << "body byte " << i - 40;
    }
}

TEST_F(NatCheck, RequestsAndResendsOnTheWire) {
    Create();
    std::vector<Sent> sent = Drain();
    ASSERT_EQ(sent.size(), 1u);
    ExpectRequest(sent[0], 0x110001, 44, RequId(), kServer, kServerPort);
    // Resent every 200 ms.
    g_now += 199;
    TBX_F_NET_NC_Timer(m_);
    EXPECT_TRUE(Drain().empty());
    g_now += 1;
    TBX_F_NET_NC_Timer(m_);
    sent = Drain();
    ASSERT_EQ(sent.size(), 1u);
    ExpectRequest(sent[0], 0x110001, 44, RequId(), kServer, kServerPort);

    // The first answer alone leads to the second server, asked with 0x110002.
    g_now += 50;
    // The answer comes 250 ms after the start, so phase one ends at 2 × 250 + 200 = 700 ms.
    // RunUntil(950) passes that, and the second request and its resends are then queued, with the
    // last one going to the second server.
    EXPECT_EQ(Feed(Answer{}), 1);
    RunUntil(250 + 2 * 250 + 200);
    EXPECT_EQ(m_->iFlowState, TBX_D_NET_NC_STATE_WAIT_SECOND);
    sent = Drain();
    ASSERT_FALSE(sent.empty());
    // The second request goes to the address and port the first answer named, with the same id.
    ExpectRequest(sent.back(), 0x110002, 28, RequId(), kSecond, kSecondPort);
    // The second request is also resent every 200 ms.
    g_now += 200;
    TBX_F_NET_NC_Timer(m_);
    sent = Drain();
    ASSERT_EQ(sent.size(), 1u);
    ExpectRequest(sent[0], 0x110002, 28, RequId(), kSecond, kSecondPort);
}

// How the second server answers the 0x110002 request.
enum class Imm { None, Same, OtherPort, OtherAddr, OtherBoth };

// One row of the table: the answers fed, the second server's reply, and the expected result and
// end time.
struct Combination {
    const char* name;
    std::vector<int> kinds; // 0x110001 answers, in order, 30 ms after the start
    Imm imm;
    int32_t type;
    int32_t value;
    uint32_t overAt; // ms after the start when the check is over
    bool ownAddress; // the first answer reports a local address with the local port
    bool noSecond;   // the first answer names no second server
};

class NatCombinations : public NatCheck, public ::testing::WithParamInterface<Combination> {};

TEST_P(NatCombinations, GiveTheirNatType) {
    const Combination& c = GetParam();
    // All kinds arrive at 30 ms. Rows with kinds 1, 2 and 3, or with an own address, end at once
    // at 30. When kind 1 comes after kind 3, the phase still ends at 260, because the phase is
    // timed from the start.
    Create();
    Drain();
    g_now += 30;
    for (int kind : c.kinds) {
        Answer a;
        a.kind = kind;
        if (kind == 2) {
            a.fromPort = kServerPort + 1; // kinds 2 and 3 come from elsewhere by design
        } else if (kind == 3) {
            a.from = "127.0.0.9";
        }
        if (c.ownAddress) {
            a.publicAddr = "10.0.0.5";
            a.publicPort = kLocalPort;
        }
        if (c.noSecond) {
            a.second = "";
        }
        EXPECT_EQ(Feed(a), 1);
    }
    // Phase one lasts 2 x 30 + 200 ms after a first answer, 8000 ms without one.
    RunUntil(c.kinds.empty() || c.kinds[0] != 1 ? 8000 : 260);
    // The second server answers 10 ms into phase two, at 270 ms, which is why these rows end at
    // 270.
    if (c.imm != Imm::None) {
        ASSERT_EQ(m_->iFlowState, TBX_D_NET_NC_STATE_WAIT_SECOND);
        g_now += 10;
        Answer a;
        a.func = USTP_NATC_REQU_IMM_RESP;
        a.from = kSecond;
        a.fromPort = kSecondPort;
        // Only a changed port gives value 2; a changed address gives 3, whether or not the port
        // also changed.
        if (c.imm == Imm::OtherPort || c.imm == Imm::OtherBoth) {
            a.publicPort = 40001;
        }
        if (c.imm == Imm::OtherAddr || c.imm == Imm::OtherBoth) {
            a.publicAddr = "203.0.113.8";
        }
        EXPECT_EQ(Feed(a), 1);
    }
    // 20000 is only a cap, since RunUntil stops as soon as the check is over.
    RunUntil(20000);
    ASSERT_EQ(TBX_F_NET_NC_IfCheckOver(m_), 1);
    EXPECT_EQ(g_now - start_, c.overAt);
    Result r = GetResult();
    EXPECT_EQ(r.type, c.type);
    EXPECT_EQ(r.value, c.value);
    // The public mapping is only checked when kind 1 came first, since the other rows never report
    // one.
    if (!c.kinds.empty() && c.kinds[0] == 1) {
        EXPECT_EQ(r.publicAddr, c.ownAddress ? "10.0.0.5" : "203.0.113.7");
        EXPECT_EQ(r.publicPort, c.ownAddress ? kLocalPort : 40000);
    }
    // With no second server named, the check waits out phase two just as SecondSilent does (520
    // ms), but sends nothing beyond the first request.
    if (c.noSecond) {
        for (const Sent& s : Drain()) {
            EXPECT_EQ(s.bytes.at(20) | (s.bytes.at(21) << 8) | (s.bytes.at(22) << 16), 0x110001)
                << "nothing goes to a second server that was not named";
        }
    }
}

// The answers arrive 30 ms after the start, so a first phase with a known delay ends at
// 2 x 30 + 200 = 260 ms and the second phase 260 ms after that.
INSTANTIATE_TEST_SUITE_P(
    Table, NatCombinations,
    ::testing::Values(Combination{"NoAnswer", {}, Imm::None, 0, 0, 8000, false, false},
                      Combination{"OnlyKinds2And3", {2, 3}, Imm::None, 0, 0, 8000, false, false},
                      Combination{"OwnAddress", {1}, Imm::None, 1, 0, 30, true, false},
                      Combination{"AllThreeKinds", {1, 2, 3}, Imm::None, 2, 0, 30, false, false},
                      Combination{"Kinds3Then1", {3, 1}, Imm::None, 2, 0, 260, false, false},
                      Combination{"Kinds1And2", {1, 2}, Imm::None, 3, 0, 260, false, false},
                      Combination{"SecondSeesSame", {1}, Imm::Same, 4, 0, 270, false, false},
                      Combination{"SecondSilent", {1}, Imm::None, 4, 0, 520, false, false},
                      Combination{"NoSecondServer", {1}, Imm::None, 4, 0, 520, false, true},
                      Combination{"SecondSeesOtherPort", {1}, Imm::OtherPort, 5, 2, 270, false, false},
                      Combination{"SecondSeesOtherAddr", {1}, Imm::OtherAddr, 5, 3, 270, false, false},
                      Combination{"SecondSeesOtherBoth", {1}, Imm::OtherBoth, 5, 3, 270, false, false}),
    [](const ::testing::TestParamInfo<Combination>& info) { return std::string(info.param.name); });

// An answer at the start tick counts as a 200 ms delay, so phase one ends at 2 × 200 + 200 = 600.
TEST_F(NatCheck, AnswerInNoTimeCountsAs200Ms) {
    Create();
    EXPECT_EQ(Feed(Answer{}), 1); // same tick as the start
    EXPECT_EQ(m_->iFirstRespDelay, 200);
    RunUntil(599);
    EXPECT_EQ(m_->iFlowState, TBX_D_NET_NC_STATE_WAIT_FIRST);
    g_now += 1;
    TBX_F_NET_NC_Timer(m_);
    EXPECT_EQ(m_->iFlowState, TBX_D_NET_NC_STATE_WAIT_SECOND);
}

// An answer whose tick lies below the start counts as 2000 ms. After the restart, phase one runs 2
// × 2000 + 200 = 4200 ms from the new start.
TEST_F(NatCheck, TickGoingBackCountsAs2000MsAndRestartsThePhase) {
    Create();
    g_now -= 1000;
    EXPECT_EQ(Feed(Answer{}), 1);
    EXPECT_EQ(m_->iFirstRespDelay, 2000);
    TBX_F_NET_NC_Timer(m_); // finds the tick below the phase's start and restarts the phase
    // start_ follows the restart so that RunUntil measures from the new phase start.
    start_ = g_now;
    RunUntil(4199);
    EXPECT_EQ(m_->iFlowState, TBX_D_NET_NC_STATE_WAIT_FIRST);
    g_now += 1;
    TBX_F_NET_NC_Timer(m_);
    EXPECT_EQ(m_->iFlowState, TBX_D_NET_NC_STATE_WAIT_SECOND);
}

// The check starts 3000 ms before the 32-bit tick wraps. With no answer it must still end at
// exactly 8000 ms with type 0, not at the wrap. The second RunUntil goes on from the same start_.
TEST_F(NatCheck, TimeOutHoldsAcrossTheTickWrap) {
    g_now = 0xFFFFFFFFu - 3000;
    Create();
    RunUntil(7999);
    EXPECT_EQ(TBX_F_NET_NC_IfCheckOver(m_), 0);
    RunUntil(8000);
    ASSERT_EQ(TBX_F_NET_NC_IfCheckOver(m_), 1);
    EXPECT_EQ(GetResult().type, 0);
}

// Answers that do not belong to this check change nothing: with them fed first, the
// check still ends as it does without them (first answer, then the second server sees the
// same mapping: type 4, public 203.0.113.7:40000).
TEST_F(NatCheck, ForeignAnswersChangeNothing) {
    struct Foreign {
        const char* what;
        Answer answer;
    };
    // Kind 1 is refused from another address or another port, even when it reports an own address.
    Answer ownAddrOtherSender;
    ownAddrOtherSender.from = "127.0.0.9";
    ownAddrOtherSender.publicAddr = "10.0.0.5";
    ownAddrOtherSender.publicPort = kLocalPort;
    Answer ownAddrOtherPort = ownAddrOtherSender;
    ownAddrOtherPort.from = kServer;
    ownAddrOtherPort.fromPort = kServerPort + 1;
    Answer wrongId3;
    wrongId3.kind = 3;
    wrongId3.from = "127.0.0.9";
    // idDelta values change the echoed id: 1 and -1 move it to a neighbour (the -1 wraps through
    // the unsigned cast), and 0x10000 changes only its upper half.
    wrongId3.idDelta = 1;
    Answer wrongId2 = wrongId3;
    wrongId2.kind = 2;
    wrongId2.idDelta = 0x10000;
    Answer wrongId1;
    wrongId1.publicAddr = "10.0.0.5";
    wrongId1.publicPort = kLocalPort;
    wrongId1.idDelta = -1;
    Answer kind4;
    kind4.kind = 4;
    kind4.from = "127.0.0.9";
    Answer immTooEarly;
    immTooEarly.func = USTP_NATC_REQU_IMM_RESP;
    immTooEarly.from = kSecond;
    immTooEarly.fromPort = kSecondPort;
    immTooEarly.publicPort = 1;
    Answer otherFunc;
    otherFunc.func = 0x110004;
    otherFunc.kind = 3;
    std::vector<Foreign> foreign = {{"own address from another sender", ownAddrOtherSender},
                                    {"own address from another port", ownAddrOtherPort},
                                    {"kind 3 with another id", wrongId3},
                                    {"kind 2 with another id", wrongId2},
                                    {"kind 1 with another id", wrongId1},
                                    {"kind 4", kind4},
                                    {"immediate answer in the first phase", immTooEarly},
                                    {"another function", otherFunc}};
    Create();
    Drain();
    g_now += 30;
    for (const Foreign& f : foreign) {
        // These packets are well formed, so the return value is not the test; only the module's
        // state is checked.
        Feed(f.answer);
        EXPECT_EQ(TBX_F_NET_NC_IfCheckOver(m_), 0) << f.what;
        EXPECT_FALSE(m_->iRecvKind1 || m_->iRecvKind2 || m_->iRecvKind3) << f.what;
    }
    EXPECT_EQ(Feed(Answer{}), 1);
    RunUntil(260);
    ASSERT_EQ(m_->iFlowState, TBX_D_NET_NC_STATE_WAIT_SECOND);
    // In the second phase: answers from others than the second server, late first-phase
    // answers and another id.
    Answer immOther;
    immOther.func = USTP_NATC_REQU_IMM_RESP;
    immOther.from = "127.0.0.9";
    immOther.fromPort = kSecondPort;
    immOther.publicPort = 1;
    Answer immOtherPort = immOther;
    immOtherPort.from = kSecond;
    immOtherPort.fromPort = kSecondPort + 1;
    Answer immWrongId = immOtherPort;
    immWrongId.fromPort = kSecondPort;
    immWrongId.idDelta = 7;
    Answer late3;
    late3.kind = 3;
    // In phase two, each of these leaves the check running: immediate answers from the wrong
    // address, the wrong port or with a wrong id, a late kind 3, and a repeated kind-1 answer.
    for (const Answer& a : {immOther, immOtherPort, immWrongId, late3, Answer{}}) {
        Feed(a);
        EXPECT_EQ(TBX_F_NET_NC_IfCheckOver(m_), 0);
    }
    Answer imm;
    imm.func = USTP_NATC_REQU_IMM_RESP;
    imm.from = kSecond;
    imm.fromPort = kSecondPort;
    // The first correct immediate answer ends the check at once with the mapping from phase one.
    EXPECT_EQ(Feed(imm), 1);
    Result r = GetResult();
    EXPECT_EQ(r.type, 4);
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(r.publicAddr, "203.0.113.7");
    EXPECT_EQ(r.publicPort, 40000);
}

// Input that is empty, only three bytes, or missing the marker returns 0. Packets that have the
// marker and a 40-byte head return 1 but set no kind flag when their body is short, their lengths
// run past the data, or they are coded.
TEST_F(NatCheck, MalformedPacketsAreRefusedOrIgnored) {
    Create();
    g_now += 30;
    std::vector<uint8_t> good = AnswerPacket(Answer{});
    struct Bad {
        const char* what;
        std::vector<uint8_t> bytes;
        int ret;
    };
    std::vector<uint8_t> noMagic = good;
    noMagic[0] = 0xFE;
    std::vector<uint8_t> shortBody = good;
    // The head is kept consistent (total 83, body 43), but the body is one byte short of the 44
    // the answer needs.
    shortBody.resize(40 + 43);
    shortBody[4] = 83;
    shortBody[36] = 43;
    std::vector<uint8_t> totalTooLong = good;
    totalTooLong[4] = 200;
    std::vector<uint8_t> bodyLenTooLong = good;
    bodyLenTooLong[36] = 45;
    std::vector<uint8_t> coded = good;
    coded[12] = 2;
    std::vector<Bad> bad = {{"empty", {}, 0},
                            {"three bytes", {0xFF, 0xFF, 0xFF}, 0},
                            {"no magic", noMagic, 0},
                            {"head only", std::vector<uint8_t>(good.begin(), good.begin() + 40), 1},
                            {"body of 43 bytes", shortBody, 1},
                            {"total beyond the packet", totalTooLong, 1},
                            {"body beyond the total", bodyLenTooLong, 1},
                            {"coded", coded, 1}};
    for (const Bad& b : bad) {
        // An empty case passes a null pointer with length 0.
        EXPECT_EQ(TBX_F_NET_NC_InputRecvUdpData(m_, kServer, kServerPort,
                                                b.bytes.empty() ? nullptr : b.bytes.data(),
                                                static_cast<int>(b.bytes.size())),
                  b.ret)
            << b.what;
        EXPECT_EQ(m_->iRecvKind1, 0) << b.what;
    }
    EXPECT_EQ(
        TBX_F_NET_NC_InputRecvUdpData(m_, kServer, kServerPort, good.data(), static_cast<int>(good.size())),
        1);
    EXPECT_EQ(m_->iRecvKind1, 1);
}

// The request id comes from the system's random source, not from the time.
TEST_F(NatCheck, RequestIdsAreRandom) {
    std::set<uint32_t> ids;
    std::set<uint32_t> highHalves;
    // All 64 modules are made at one frozen tick. Distinct ids and more than one upper half show
    // that more than the low 16 bits vary.
    for (int i = 0; i < 64; ++i) {
        _TBX_S_NET_NC_MODULE_DATA* m = TBX_F_NET_NC_CreateModule(kServer, kServerPort, &table_, &clock_);
        ASSERT_NE(m, nullptr);
        ids.insert(m->dwRequId);
        highHalves.insert(m->dwRequId >> 16);
        TBX_F_NET_NC_DestroyModule(m);
    }
    EXPECT_EQ(ids.size(), 64u);
    EXPECT_GT(highHalves.size(), 1u);
}

TEST_F(NatCheck, BadArgumentsAndNullHandles) {
    nxtptest::LogCapture log;
    // A null address, an empty address, port 0, or address text too long for an address all give
    // null and log the same error line.
    EXPECT_EQ(TBX_F_NET_NC_CreateModule(nullptr, kServerPort, &table_), nullptr);
    EXPECT_EQ(TBX_F_NET_NC_CreateModule("", kServerPort, &table_), nullptr);
    EXPECT_EQ(TBX_F_NET_NC_CreateModule(kServer, 0, &table_), nullptr);
    EXPECT_EQ(TBX_F_NET_NC_CreateModule("255.255.255.255.1", kServerPort, &table_), nullptr);
    EXPECT_TRUE(log.Has("TBX_F_NET_NC_CreateModule in_pSrvIpaddr or in_usSrvPort error."));
    // Each entry point returns 0 on a null handle instead of failing.
    EXPECT_EQ(TBX_F_NET_NC_DestroyModule(nullptr), 0);
    EXPECT_EQ(TBX_F_NET_NC_Timer(nullptr), 0);
    uint8_t p[64] = {0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(TBX_F_NET_NC_InputRecvUdpData(nullptr, kServer, kServerPort, p, sizeof p), 0);
    char addr[16];
    uint16_t port = 0;
    unsigned char* buf = nullptr;
    int cap = 0;
    int len = 0;
    EXPECT_EQ(TBX_F_NET_NC_GetSendUdpData(nullptr, addr, &port, &buf, &cap, &len), 0);
    EXPECT_EQ(TBX_F_NET_NC_IfCheckOver(nullptr), 0);
    int32_t type = 0;
    EXPECT_EQ(TBX_F_NET_NC_GetCheckResult(nullptr, &type, nullptr, nullptr, nullptr), 0);
    // Without a local table the check still runs; the result is only there when over.
    m_ = TBX_F_NET_NC_CreateModule(kServer, kServerPort, nullptr, &clock_);
    ASSERT_NE(m_, nullptr);
    // The check has only just started, so there is no result yet and the call returns 0.
    EXPECT_EQ(TBX_F_NET_NC_GetCheckResult(m_, &type, nullptr, nullptr, nullptr), 0);
}

// Packets queued while nobody takes them all leave in order, each once, through a buffer
// the module grows.
TEST_F(NatCheck, QueuedPacketsLeaveInOrder) {
    // The request at creation plus five 200 ms resends queue six 84-byte datagrams (40 + 44). They
    // are taken through a 4-byte malloc buffer that the module must grow to at least 84 before
    // ReleaseDataBuf frees it.
    Create();
    for (int i = 0; i < 5; ++i) {
        g_now += 200;
        TBX_F_NET_NC_Timer(m_);
    }
    unsigned char* buf = static_cast<unsigned char*>(malloc(4));
    int cap = 4;
    int len = 0;
    char addr[16];
    uint16_t port = 0;
    int n = 0;
    while (TBX_F_NET_NC_GetSendUdpData(m_, addr, &port, &buf, &cap, &len) == 1) {
        ++n;
        EXPECT_EQ(len, 84);
        EXPECT_GE(cap, 84);
        EXPECT_EQ(buf[20] | (buf[21] << 8) | (buf[22] << 16), 0x110001);
    }
    EXPECT_EQ(n, 6);
    EXPECT_EQ(TBX_F_NET_NC_ReleaseDataBuf(buf), 1);
}

} // namespace
