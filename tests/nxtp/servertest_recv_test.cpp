// The server test's receive path and evaluation on a test record without thread or
// sockets: probe answers written byte by byte from the layout table, the checks on who
// answers and what it echoes, learned servers, and the choice of the server.
#include "TBX_NET_STP_McServer.h"
#include "TBX_SYS_FuncShare.h"

#include "responder_helper.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <memory>
#include <string>
#include <vector>

using nxtptest::Bytes;
using nxtptest::Datagram;
using nxtptest::Ip;
using nxtptest::Packet;

namespace {

// The port given to every server in the record and expected back on every learned server.
const uint16_t kPort = 8300;

struct Record {
    std::unique_ptr<_TBX_S_NET_STP_MC_SERVER_DATA> d;
    Record() : d(new _TBX_S_NET_STP_MC_SERVER_DATA()) {
        EXPECT_EQ(TBX_F_NET_STP_MC_InitData(d.get(), "127.0.0.1", kPort, 0, 1), 1);
    }
    ~Record() { TBX_F_NET_STP_MC_UninitData(d.get()); }
    // Appends a server and returns its slot; the learned servers checked below carry fromName 0
    // instead of this default 1.
    _TBX_S_NET_STP_UST_SERVER_DATA* Add(const std::string& addr, uint16_t fromName = 1) {
        int i = TBX_F_NET_STP_MC_AddServer(d.get(), Ip(addr), kPort, fromName);
        EXPECT_GE(i, 0);
        return d->pServer[i];
    }
    // Marks a probe as sent `ago` ms before now with the given tick.
    static void Sent(_TBX_S_NET_STP_UST_SERVER_DATA* s, int probe, uint32_t ago) {
        // The flags are replaced, not or-ed, so an earlier answered mark is cleared; callers that
        // want an answer set it afterwards.
        s->stProbe[probe].dwSendTick = TBX_F_SYS_GetTickCount() - ago;
        s->stProbe[probe].usFlags = TBX_D_NET_STP_PROBE_SENT;
    }
    int Recv(const std::string& from, uint16_t port, const std::vector<uint8_t>& datagram) {
        return TBX_F_NET_STP_MC_DoUdpRecvProc(d.get(), from.c_str(), port, datagram.data(),
                                              static_cast<int>(datagram.size()));
    }
};

struct AnswerSpec {
    std::string server = "127.0.0.1";
    uint32_t tick = 0;
    uint8_t bits = 0; // index and list-complete bit
    uint32_t value32 = 0x11223344;
    uint16_t value16 = 0x5566;
    uint16_t group = 1;
    uint16_t load = 50;
    std::vector<std::string> list;
    int extraBytes = 0;     // after the list, to make the length wrong
    int16_t countDelta = 0; // added to the count n as written
};

std::vector<uint8_t> AnswerBody(const AnswerSpec& a) {
    // Body layout: server address at 0, echoed tick at 4, bits at 8, values at 12 and 16, group at
    // 18, load at 20, count at 22, and 8-byte list entries from 32. Two entries make 48 bytes.
    Bytes body(32 + 8 * a.list.size() + static_cast<size_t>(a.extraBytes));
    body.u32(0, Ip(a.server))
        .u32(4, a.tick)
        .u8(8, a.bits)
        .u32(12, a.value32)
        .u16(16, a.value16)
        .u16(18, a.group)
        .u16(20, a.load)
        .u16(22, static_cast<uint16_t>(a.list.size() + a.countDelta));
    for (size_t i = 0; i < a.list.size(); ++i) {
        // The second word of each entry is a constant filler; the first test still expects learned
        // servers on kPort.
        body.u32(32 + 8 * i, Ip(a.list[i])).u32(36 + 8 * i, 0xDEADBEEF);
    }
    return body.b;
}

std::vector<uint8_t> Answer(const AnswerSpec& a) {
    // Wrapped as function USTP_CNRM_TEST_SERVER with direction 1 and datagram flags 0.
    return Datagram(Packet(USTP_CNRM_TEST_SERVER, 1, AnswerBody(a)));
}

TEST(ServerTestRecv, AnswerIsStoredAndItsListLearnedOnce) {
    nxtptest::LogCapture log;
    Record r;
    auto* a = r.Add("127.0.0.1");
    // Sent 40 ms ago, so the measured delay cannot be under 40; 5000 ms of slack covers a slow
    // machine.
    Record::Sent(a, 0, 40);
    AnswerSpec spec;
    spec.tick = a->stProbe[0].dwSendTick;
    spec.list = {"127.0.0.2", "127.0.0.3"};
    std::vector<uint8_t> dg = Answer(spec);
    // 28 datagram head + 40 packet head + 32 fixed body + 16 for two entries.
    ASSERT_EQ(dg.size(), 116u); // 100 + 8 x 2
    EXPECT_EQ(r.Recv("127.0.0.1", kPort, dg), 1);
    EXPECT_TRUE(a->stProbe[0].usFlags & TBX_D_NET_STP_PROBE_ANSWERED);
    EXPECT_GE(a->stProbe[0].usDelay, 40);
    EXPECT_LT(a->stProbe[0].usDelay, 40 + 5000);
    EXPECT_EQ(a->dwValue, 0x11223344u);
    EXPECT_EQ(a->usValue, 0x5566);
    EXPECT_EQ(a->usGroup, 1);
    EXPECT_EQ(a->usLoad, 50);
    // bits was 0, so the complete bit is still clear.
    EXPECT_EQ(r.d->iListComplete, 0);
    // The two listed servers are appended after the given one, at indexes 1 and 2.
    ASSERT_EQ(r.d->iServerNum, 3);
    for (int i = 1; i < 3; ++i) {
        EXPECT_EQ(r.d->pServer[i]->dwIpaddr, Ip(i == 1 ? "127.0.0.2" : "127.0.0.3"));
        EXPECT_EQ(r.d->pServer[i]->usPort, kPort);
        EXPECT_EQ(r.d->pServer[i]->usFromName, 0);
    }
    EXPECT_TRUE(log.Has("Recv server addr: 127.0.0.2."));
    EXPECT_TRUE(log.Has("Recv server addr: 127.0.0.3."));

    // A later answer (from a learned server, with the complete bit) listing the same
    // servers and one more adds only the new one.
    Record::Sent(r.d->pServer[1], 0, 10);
    AnswerSpec again;
    again.server = "127.0.0.2";
    again.tick = r.d->pServer[1]->stProbe[0].dwSendTick;
    again.bits = TBX_D_NET_STP_ANSWER_LIST_COMPLETE;
    again.group = 2;
    again.list = {"127.0.0.3", "127.0.0.1", "127.0.0.4"};
    EXPECT_EQ(r.Recv("127.0.0.2", kPort, Answer(again)), 1);
    EXPECT_EQ(r.d->iServerNum, 4);
    EXPECT_EQ(r.d->pServer[3]->dwIpaddr, Ip("127.0.0.4"));
    EXPECT_EQ(r.d->iListComplete, 1);
    EXPECT_EQ(r.d->pServer[1]->usGroup, 2);
    // The list length matched its count, so the length check logged nothing.
    EXPECT_FALSE(
        log.Has("TBX_F_NET_STP_MC_DoNotRbUdpRecvData_USTP_CNRM_TEST_SERVER in_iPacketDataLen fail."));
}

// An answer whose length does not match its count keeps its timing and values but
// teaches no server.
TEST(ServerTestRecv, WrongLengthLearnsNothing) {
    struct Case {
        const char* what;
        int extraBytes;
        int16_t countDelta;
    } cases[] = {{"one byte too many", 1, 0}, {"count one too high", 0, 1}, {"count one too low", 0, -1}};
    for (const Case& c : cases) {
        nxtptest::LogCapture log;
        Record r;
        auto* a = r.Add("127.0.0.1");
        Record::Sent(a, 1, 5);
        AnswerSpec spec;
        spec.tick = a->stProbe[1].dwSendTick;
        // bits 1 names probe 1, the one sent, without the complete bit.
        spec.bits = 1;
        spec.list = {"127.0.0.2", "127.0.0.3"};
        spec.extraBytes = c.extraBytes;
        spec.countDelta = c.countDelta;
        // Each case returns 1 and marks the probe answered, yet the count stays 1: the length
        // check blocks only the learning step.
        EXPECT_EQ(r.Recv("127.0.0.1", kPort, Answer(spec)), 1) << c.what;
        EXPECT_EQ(r.d->iServerNum, 1) << c.what;
        EXPECT_TRUE(a->stProbe[1].usFlags & TBX_D_NET_STP_PROBE_ANSWERED) << c.what;
        EXPECT_TRUE(
            log.Has("TBX_F_NET_STP_MC_DoNotRbUdpRecvData_USTP_CNRM_TEST_SERVER in_iPacketDataLen fail."))
            << c.what;
    }
}

// Answers that are not the probed server's own answer to a probe we sent change
// nothing at all.
TEST(ServerTestRecv, ForeignAnswersChangeNothing) {
    // Each case changes one thing from a valid answer: the sender address or port, the echoed
    // tick, a probe index outside 0-2, an unsent probe, the reliable flag, the function, or a
    // short body.
    struct Case {
        const char* what;
        std::string from;
        uint16_t port;
        int tickDelta;
        uint8_t bits;
        bool probeSent;
        uint16_t udpFlags;
        uint32_t func;
        int bodyLen; // -1: the whole body
    } cases[] = {
        {"another sender address", "127.0.0.9", kPort, 0, 0, true, 0, USTP_CNRM_TEST_SERVER, -1},
        {"another sender port", "127.0.0.1", kPort + 1, 0, 0, true, 0, USTP_CNRM_TEST_SERVER, -1},
        {"a sender that is no address", "localhost", kPort, 0, 0, true, 0, USTP_CNRM_TEST_SERVER, -1},
        {"another tick", "127.0.0.1", kPort, 1, 0, true, 0, USTP_CNRM_TEST_SERVER, -1},
        {"probe index 3", "127.0.0.1", kPort, 0, 3, true, 0, USTP_CNRM_TEST_SERVER, -1},
        {"probe index 15", "127.0.0.1", kPort, 0, 0x1F, true, 0, USTP_CNRM_TEST_SERVER, -1},
        {"a probe never sent", "127.0.0.1", kPort, 0, 0, false, 0, USTP_CNRM_TEST_SERVER, -1},
        {"reliable datagram", "127.0.0.1", kPort, 0, 0, true, TBX_D_NET_STP_UDP_FLAG_RELIABLE,
         USTP_CNRM_TEST_SERVER, -1},
        {"another function", "127.0.0.1", kPort, 0, 0, true, 0, 0x110004, -1},
        {"body of 31 bytes", "127.0.0.1", kPort, 0, 0, true, 0, USTP_CNRM_TEST_SERVER, 31},
    };
    for (const Case& c : cases) {
        nxtptest::LogCapture log;
        Record r;
        auto* a = r.Add("127.0.0.1");
        if (c.probeSent) {
            Record::Sent(a, 0, 20);
        }
        AnswerSpec spec;
        spec.tick = a->stProbe[0].dwSendTick + static_cast<uint32_t>(c.tickDelta);
        spec.bits = static_cast<uint8_t>(c.bits | TBX_D_NET_STP_ANSWER_LIST_COMPLETE);
        spec.list = {"127.0.0.7"};
        std::vector<uint8_t> body = AnswerBody(spec);
        if (c.bodyLen >= 0) {
            // 31 bytes is one short of the 32-byte fixed part.
            body.resize(static_cast<size_t>(c.bodyLen));
        }
        // The packet and datagram lengths follow the trimmed body, so only the body itself is
        // short.
        std::vector<uint8_t> dg = Datagram(Packet(c.func, 1, body), c.udpFlags);
        EXPECT_EQ(r.Recv(c.from, c.port, dg), 0) << c.what;
        EXPECT_EQ(a->stProbe[0].usFlags & TBX_D_NET_STP_PROBE_ANSWERED, 0) << c.what;
        EXPECT_EQ(a->usGroup, 0) << c.what;
        EXPECT_EQ(a->usLoad, 0) << c.what;
        EXPECT_EQ(a->dwValue, 0u) << c.what;
        EXPECT_EQ(r.d->iListComplete, 0) << c.what;
        EXPECT_EQ(r.d->iServerNum, 1) << c.what;
    }
}

TEST(ServerTestRecv, OnlyTheFirstAnswerOfAProbeCounts) {
    Record r;
    auto* a = r.Add("127.0.0.1");
    Record::Sent(a, 2, 30);
    AnswerSpec spec;
    spec.tick = a->stProbe[2].dwSendTick;
    spec.bits = 2;
    ASSERT_EQ(r.Recv("127.0.0.1", kPort, Answer(spec)), 1);
    uint16_t delay = a->stProbe[2].usDelay;
    spec.load = 1;
    // A second answer to the same probe returns 0 and leaves the first delay and the load of 50 in
    // place, although it reports load 1.
    EXPECT_EQ(r.Recv("127.0.0.1", kPort, Answer(spec)), 0);
    EXPECT_EQ(a->stProbe[2].usDelay, delay);
    EXPECT_EQ(a->usLoad, 50);
}

TEST(ServerTestRecv, MalformedDatagramsAreIgnored) {
    Record r;
    auto* a = r.Add("127.0.0.1");
    Record::Sent(a, 0, 20);
    AnswerSpec spec;
    spec.tick = a->stProbe[0].dwSendTick;
    // good is 100 bytes: a 28-byte datagram head, a 40-byte packet head and a 32-byte body with no
    // list.
    std::vector<uint8_t> good = Answer(spec);
    std::vector<uint8_t> badMagic = good;
    // Byte 3 is the top byte of the datagram head's leading constant.
    badMagic[3] = 0;
    std::vector<uint8_t> badPacketMagic = good;
    // Offset 28 is the first byte of the packet head.
    badPacketMagic[28] = 0;
    std::vector<uint8_t> totalTooLong = good;
    // The low byte of the packet's total length at packet offset 4: 72 becomes 255, more than the
    // 72 bytes present.
    totalTooLong[28 + 4] = 0xFF;
    std::vector<uint8_t> bodyTooLong = good;
    // The body length at packet offset 36 goes from 32 to 33, one byte more than is there.
    bodyTooLong[28 + 36] = 33;
    // Truncations: nothing, 27 bytes (one short of the datagram head), 28 (the head only) and 67
    // (one short of both heads).
    std::vector<std::vector<uint8_t>> bad = {{},
                                             std::vector<uint8_t>(good.begin(), good.begin() + 27),
                                             std::vector<uint8_t>(good.begin(), good.begin() + 28),
                                             std::vector<uint8_t>(good.begin(), good.begin() + 67),
                                             badMagic,
                                             badPacketMagic,
                                             totalTooLong,
                                             bodyTooLong};
    for (const auto& b : bad) {
        EXPECT_EQ(TBX_F_NET_STP_MC_DoUdpRecvProc(r.d.get(), "127.0.0.1", kPort,
                                                 b.empty() ? nullptr : b.data(), static_cast<int>(b.size())),
                  0);
    }
    EXPECT_EQ(a->stProbe[0].usFlags & TBX_D_NET_STP_PROBE_ANSWERED, 0);
    // The intact answer is still accepted afterwards, so none of the bad ones used up the probe.
    EXPECT_EQ(r.Recv("127.0.0.1", kPort, good), 1);
}

TEST(ServerTestRecv, TableStopsAt200Servers) {
    Record r;
    auto* a = r.Add("127.0.0.1");
    Record::Sent(a, 0, 20);
    AnswerSpec spec;
    spec.tick = a->stProbe[0].dwSendTick;
    for (int i = 0; i < 250; ++i) {
        spec.list.push_back("10.1." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1));
    }
    EXPECT_EQ(r.Recv("127.0.0.1", kPort, Answer(spec)), 1);
    // With the 200 slots the test's name gives, slot 0 holds the given server and slots 1-199 take
    // the first 199 entries, so slot 199 holds entry 198, 10.1.0.199.
    EXPECT_EQ(r.d->iServerNum, TBX_D_NET_STP_MAX_SERVER_NUM);
    EXPECT_EQ(r.d->pServer[199]->dwIpaddr, Ip("10.1.0.199"));
}

TEST(ServerTestRecv, PlainHeadLayout) {
    unsigned char head[28];
    // Filled with 0xAA so that the zero checks prove WriteUdpHead clears bytes 4-25.
    std::memset(head, 0xAA, sizeof head);
    ASSERT_EQ(TBX_F_NET_STP_MC_WriteUdpHead(head, sizeof head, 100), 1);
    Bytes b(0);
    b.b.assign(head, head + 28);
    EXPECT_EQ(b.get32(0), 0xFFABEFC1u);
    for (int i = 4; i < 26; ++i) {
        EXPECT_EQ(head[i], 0) << i;
    }
    EXPECT_EQ(b.get16(26), 100);
    // A 27-byte buffer is one byte short of the head and is refused.
    EXPECT_EQ(TBX_F_NET_STP_MC_WriteUdpHead(head, 27, 100), 0);
    uint16_t flags = 0;
    std::vector<uint8_t> dg = Datagram(Packet(USTP_CNRM_TEST_SERVER, 1, {}), 0x0900);
    EXPECT_EQ(TBX_F_NET_STP_MC_ReadUdpHead(dg.data(), static_cast<int>(dg.size()), &flags), 1);
    EXPECT_EQ(flags, 0x0900);
    EXPECT_EQ(TBX_F_NET_STP_MC_ReadUdpHead(dg.data(), 27, &flags), 0);
}

// The choice: each server given as {group, load, delays of its three probes (-1 for no
// answer), answered so long ago that nothing is still awaited}.
struct ServerSpec {
    uint16_t group;
    uint16_t load;
    int delay[3];
};

struct ChoiceCase {
    const char* what;
    std::vector<ServerSpec> servers;
    int chosen; // index, or -1 for no choice yet
};

// The fastest answered probe picks a group, and the lowest load within it wins. In the first case
// 30 ms puts group 1 first and load 10 beats 50, giving index 1. In the third case the 5 ms server
// picks group 3 and all loads tie at 40, giving index 0.
TEST(ServerTestEvaluate, FastestServersGroupLeastLoaded) {
    const ChoiceCase cases[] = {
        {"A fast, B less loaded in the same group",
         {{1, 50, {30, 31, 32}}, {1, 10, {80, 81, 82}}, {2, 0, {120, 121, 122}}},
         1},
        {"another group's idle server is never chosen", {{2, 0, {90, -1, -1}}, {1, 70, {20, 25, -1}}}, 1},
        {"ties go to the first in the table",
         {{3, 40, {50, 50, 50}}, {3, 40, {10, 10, 10}}, {3, 40, {5, -1, -1}}},
         0},
        {"a server that never answered is not chosen", {{0, 30, {10, 10, 10}}, {0, 0, {-1, -1, -1}}}, 0},
        {"no answer at all: no choice", {{1, 1, {-1, -1, -1}}}, -1},
    };
    for (const ChoiceCase& c : cases) {
        nxtptest::LogCapture log;
        Record r;
        for (size_t i = 0; i < c.servers.size(); ++i) {
            auto* s = r.Add("127.0.0." + std::to_string(i + 1));
            s->usGroup = c.servers[i].group;
            s->usLoad = c.servers[i].load;
            for (int p = 0; p < 3; ++p) {
                // Sent 5000 ms ago, which is older than any delay in the table, so every
                // unanswered probe is old enough to give up.
                Record::Sent(s, p, 5000);
                if (c.servers[i].delay[p] >= 0) {
                    s->stProbe[p].usDelay = static_cast<uint16_t>(c.servers[i].delay[p]);
                    s->stProbe[p].usFlags |= TBX_D_NET_STP_PROBE_ANSWERED;
                }
            }
        }
        // Set by hand because the record never ran the flow; only a case with no choice leaves it
        // unchanged.
        r.d->iFlowState = TBX_D_NET_STP_STATE_EVALUATING;
        int done = TBX_F_NET_STP_MC_DoEvaluate(r.d.get());
        if (c.chosen < 0) {
            EXPECT_EQ(done, 0) << c.what;
            EXPECT_EQ(r.d->iFlowState, TBX_D_NET_STP_STATE_EVALUATING) << c.what;
            EXPECT_TRUE(log.Has("TBX_F_NET_STP_MC_DoUdpRecvProc iMinRespSrvIndex fail.")) << c.what;
            continue;
        }
        ASSERT_EQ(done, 1) << c.what;
        EXPECT_EQ(r.d->iFlowState, TBX_D_NET_STP_STATE_CHOSEN) << c.what;
        EXPECT_EQ(std::string(r.d->stResult.sSrvIpaddr), "127.0.0." + std::to_string(c.chosen + 1)) << c.what;
        EXPECT_EQ(r.d->stResult.usSrvPort, kPort) << c.what;
        EXPECT_EQ(r.d->iResultReady, 0) << c.what; // the state step decides when it is ready
        // Every unanswered probe older than the fastest answer was given up.
        for (int i = 0; i < r.d->iServerNum; ++i) {
            for (const auto& p : r.d->pServer[i]->stProbe) {
                EXPECT_TRUE(p.usFlags & (TBX_D_NET_STP_PROBE_ANSWERED | TBX_D_NET_STP_PROBE_ABANDONED))
                    << c.what;
            }
        }
    }
}

// A probe younger than the fastest answer's delay is still awaited; once older it is given
// up and the choice is made.
TEST(ServerTestEvaluate, WaitsForProbesYoungerThanTheFastestAnswer) {
    Record r;
    auto* a = r.Add("127.0.0.1");
    auto* b = r.Add("127.0.0.2");
    a->usGroup = b->usGroup = 1;
    a->usLoad = 50;
    b->usLoad = 10;
    for (int p = 0; p < 3; ++p) {
        Record::Sent(a, p, 10000);
        a->stProbe[p].usDelay = 300;
        a->stProbe[p].usFlags |= TBX_D_NET_STP_PROBE_ANSWERED;
        Record::Sent(b, p, 10000);
    }
    // b answered once; its last probe went out just now.
    b->stProbe[0].usDelay = 900;
    b->stProbe[0].usFlags |= TBX_D_NET_STP_PROBE_ANSWERED;
    Record::Sent(b, 2, 0);
    // The fastest answer is a's 300 ms. b's probe 1, 10000 ms old, is given up, but probe 2, sent
    // just now, is younger and still awaited, so there is no choice yet.
    EXPECT_EQ(TBX_F_NET_STP_MC_DoEvaluate(r.d.get()), 0);
    EXPECT_TRUE(b->stProbe[1].usFlags & TBX_D_NET_STP_PROBE_ABANDONED);
    EXPECT_FALSE(b->stProbe[2].usFlags & TBX_D_NET_STP_PROBE_ABANDONED);
    // Moved 301 ms into the past, so its age passes the 300 ms fastest delay.
    b->stProbe[2].dwSendTick -= 301;
    EXPECT_EQ(TBX_F_NET_STP_MC_DoEvaluate(r.d.get()), 1);
    EXPECT_TRUE(b->stProbe[2].usFlags & TBX_D_NET_STP_PROBE_ABANDONED);
    // Both servers are in group 1 and b's load of 10 beats a's 50, so b wins although its only
    // answer took 900 ms.
    EXPECT_EQ(std::string(r.d->stResult.sSrvIpaddr), "127.0.0.2");
}

// The socket layer's listen shares a UDP port another socket holds with address reuse
// (that socket then gets the datagrams); the test's port choice skips such a port.
TEST(ServerTestStart, PortHeldByAnotherSocketIsNotTaken) {
    int holder = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(holder, 0);
    int on = 1;
    setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // Bound to port 0 on any address, so the system picks a free port, which getsockname then
    // reads back.
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len), 0);
    uint16_t port = ntohs(a.sin_port);
    // While the holder owns the port, the check reports it taken.
    EXPECT_EQ(TBX_F_NET_STP_MC_IfUdpPortFree(port), 0);
    _TBX_S_NET_SELECT_MCSERVER_DATA* server =
        TBX_F_NETCOM_StartNetServerByNoThread([](void*, const unsigned char*, int) { return 1; }, nullptr, 0);
    ASSERT_NE(server, nullptr);
    uint16_t shared = port;
    // The listen succeeds on the held port, so the separate port check is the only thing that
    // keeps the test off it.
    EXPECT_EQ(TBX_F_NETCOM_StartUdpListen(server, &shared, nullptr), 1)
        << "the listen alone would share the port";
    TBX_F_NETCOM_CloseNetServer(server);
    close(holder);
    // Once the holder closes, the same port is reported free.
    EXPECT_EQ(TBX_F_NET_STP_MC_IfUdpPortFree(port), 1);
}

TEST(ServerTestStart, BadArgumentsAndNullHandles) {
    nxtptest::LogCapture log;
    std::string longName(128, 'a');
    // A 128-character name and a null name are both refused with null; at least one of them logs
    // the InitData failure.
    EXPECT_EQ(TBX_F_NET_STP_MC_StartCheckServer(longName.c_str(), kPort, 0, 0), nullptr);
    EXPECT_EQ(TBX_F_NET_STP_MC_StartCheckServer(nullptr, kPort, 0, 0), nullptr);
    EXPECT_TRUE(log.Has("TBX_F_NET_STP_MC_StartCheckServer TBX_F_NET_STP_MC_InitData fail."));
    // Each entry point given a null record returns 0.
    EXPECT_EQ(TBX_F_NET_STP_MC_StopCheckServer(nullptr), 0);
    _TBX_S_NET_STP_CHECK_RESULT_DATA result{};
    EXPECT_EQ(TBX_F_NET_STP_MC_QueryCheckState(nullptr, &result), 0);
    EXPECT_EQ(TBX_F_NET_STP_MC_DoUdpRecvProc(nullptr, "127.0.0.1", kPort, nullptr, 0), 0);
}

} // namespace
