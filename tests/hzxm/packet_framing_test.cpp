// Cutting HZXM packets out of a connection's receive buffer: split packets, garbage before a
// packet, declared lengths up to 2^32 - 1, malformed packets among good ones, and what the
// log may say about a reply that does not parse. Packets are written byte by byte from the
// head's table (wire_helper), not by the generator under test.
#include "TBX_PVM_DP_HZXM_ProParser.h"
#include "test_support.h"
#include "wire_helper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using hzxmtest::Growable;
using hzxmtest::LogCapture;
using hzxmtest::MakeHead;
using hzxmtest::MakePacket;
using hzxmtest::RecvBuffer;

namespace {

const std::string kLoginOk = "{ \"AliveInterval\" : 21, \"ChannelNum\" : 4, \"DeviceType \" : \"DVR\", "
                             "\"ExtraChannel\" : 0, \"Ret\" : 100, \"SessionID\" : \"0x0000001B\" }";
const std::string kKeepAlive = "{ \"Name\" : \"KeepAlive\", \"SessionID\" : \"0x0000001B\" }";

std::string Bytes(const std::vector<uint8_t>& v) {
    return std::string(v.begin(), v.end());
}

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

// Calls the parser once; the message id of the output packet or -1 when it returned 0.
int Next(RecvBuffer& rb, Growable& out) {
    if (TBX_F_PVM_DP_HZXM_PPR_ParserNextProPacket(rb.bytes.data(), &rb.len, &out.p, &out.cap, &out.len) !=
        1) {
        return -1;
    }
    return out.len >= 20 ? hzxmtest::Le16(out.p + 14) : 0;
}

TEST(HzxmFraming, MediaPacketSplitOverReadsComesOutWholeOnlyAfterItsLastByte) {
    const std::vector<uint8_t> body = tbxtest::PseudoRandomBytes(5000, 3);
    const std::vector<uint8_t> packet = MakePacket(1412, 0x1B, Bytes(body));
    RecvBuffer rb;
    Growable out;
    const size_t cuts[] = {1, 19, 1, 2000, packet.size() - 2022};
    size_t at = 0;
    for (size_t cut : cuts) {
        rb.Append(std::vector<uint8_t>(packet.begin() + at, packet.begin() + at + cut));
        at += cut;
        EXPECT_EQ(Next(rb, out), -1) << "after " << at << " bytes";
        EXPECT_EQ(rb.len, static_cast<int>(at)) << "an incomplete packet stays buffered";
    }
    rb.Append(std::vector<uint8_t>(packet.begin() + at, packet.end()));
    ASSERT_EQ(Next(rb, out), 1412);
    EXPECT_EQ(std::vector<uint8_t>(out.p, out.p + out.len), packet) << "head and body as received";
    EXPECT_EQ(rb.len, 0);
}

TEST(HzxmFraming, PacketsBackToBackComeOutOneByOneInOrder) {
    RecvBuffer rb;
    rb.Append(Cat({MakePacket(1412, 7, "abc"), MakePacket(1001, 7, kLoginOk), MakePacket(1433, 7, ""),
                   MakePacket(1006, 7, kKeepAlive)}));
    Growable out;
    EXPECT_EQ(Next(rb, out), 1412);
    EXPECT_EQ(Next(rb, out), 1001);
    EXPECT_EQ(hzxmtest::Le32(out.p + 4), 7u) << "the head's session id is kept";
    EXPECT_EQ(Next(rb, out), 1433);
    EXPECT_EQ(out.len, 20);
    EXPECT_EQ(Next(rb, out), 1006);
    EXPECT_EQ(rb.len, 0);
    EXPECT_EQ(Next(rb, out), -1);
}

TEST(HzxmFraming, GarbageBeforeAPacketIsDroppedOnceThePacketStartIsConfirmed) {
    const std::vector<uint8_t> garbage = {0x01, 0xFF, 0x00, 0x17, 0x42, 0xFF, 0xFF, 0x13};
    const std::vector<uint8_t> first = MakePacket(1001, 9, kLoginOk);
    const std::vector<uint8_t> second = MakePacket(1006, 9, kKeepAlive);
    const std::vector<uint8_t> media = MakePacket(1412, 9, "\x01\x02{binary");
    RecvBuffer rb;
    Growable out;

    // Garbage and a JSON packet: its body confirms its start at once.
    rb.Append(Cat({garbage, first}));
    EXPECT_EQ(Next(rb, out), 1001);
    EXPECT_EQ(rb.len, 0);

    // Garbage and a binary packet: nothing confirms its start until the next packet's head
    // arrives; nothing is dropped while waiting.
    rb.Append(Cat({garbage, media}));
    EXPECT_EQ(Next(rb, out), -1);
    EXPECT_EQ(rb.Held(), Cat({garbage, media}));
    rb.Append(std::vector<uint8_t>(second.begin(), second.begin() + 20));
    EXPECT_EQ(Next(rb, out), 1412);
    EXPECT_EQ(rb.Held(), std::vector<uint8_t>(second.begin(), second.begin() + 20));
    rb.Append(std::vector<uint8_t>(second.begin() + 20, second.end()));
    EXPECT_EQ(Next(rb, out), 1006);
}

TEST(HzxmFraming, AStrayPlausibleHeadInGarbageDoesNotHoldBackThePacketBehindIt) {
    // 24 bytes of garbage: 4 bytes, then a head with a believable id and a body of 500000
    // bytes that never come.
    const std::vector<uint8_t> garbage = Cat({{0x10, 0x20, 0x30, 0x40}, MakeHead(1412, 9, 500000)});
    ASSERT_EQ(garbage.size(), 24u);
    RecvBuffer rb;
    Growable out;
    rb.Append(Cat({garbage, MakePacket(1001, 9, kLoginOk)}));
    EXPECT_EQ(Next(rb, out), 1001) << "taken at once";
    EXPECT_EQ(rb.len, 0);
    // Where the stray head's body opens as JSON, it is taken for a packet: what it declares
    // is waited for (this is what a packet start looks like).
    rb.Append(Cat({{0x10}, MakeHead(1001, 9, 500000), {'{', ' ', '"'}}));
    EXPECT_EQ(Next(rb, out), -1);
    EXPECT_EQ(rb.len, 23);
}

TEST(HzxmFraming, ResynchronisationAcceptsOnlyHeadsThatLookLikePackets) {
    const std::vector<uint8_t> good = MakePacket(1412, 1, "xyz");
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int result;
        int dropped;
    };
    std::vector<uint8_t> bigBody = MakeHead(1412, 1, 0x100000); // 1 MiB is too long for a start
    std::vector<uint8_t> bigId = MakeHead(2000, 1, 3);
    const Case cases[] = {
        {"fewer than 23 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 22), 0, 0},
        {"garbage, packet, next head", Cat({{1, 2, 3}, good, MakeHead(1412, 1, 0)}), 1, 3},
        {"a 1 MiB body is no start", Cat({bigBody, good, MakeHead(1412, 1, 0)}), 1, 20},
        {"an id above 1999 is no start", Cat({bigId, {'a', 'b', 'c'}, good, MakeHead(1412, 1, 0)}), 1, 23},
        {"a start without its successor waits", Cat({{1}, good, {0xFF}}), 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> b = c.bytes;
        int len = static_cast<int>(b.size());
        EXPECT_EQ(TBX_F_PVM_DP_HZXM_PPR_GetErrorNextFullPacket(b.data(), &len), c.result) << c.what;
        EXPECT_EQ(len, static_cast<int>(c.bytes.size()) - c.dropped) << c.what;
        EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + len),
                  std::vector<uint8_t>(c.bytes.begin() + c.dropped, c.bytes.end()))
            << c.what;
    }
}

TEST(HzxmFraming, DeclaredLengthsUpTo2To32AreHandledWithoutOverflow) {
    struct Case {
        uint32_t declared;
        bool emptied; // else the bytes stay buffered, waiting for the rest
    };
    const Case cases[] = {
        {0x1FFFEB, false},   // packet of 2 MiB - 1: waits
        {0x1FFFEC, true},    // packet of exactly 2 MiB: framing error
        {0x7FFFFFEB, true},  // packet length INT_MAX
        {0x7FFFFFEC, true},  // packet length INT_MAX + 1 (overflows a 32-bit sum)
        {0x7FFFFFFF, true},  // largest positive body
        {0x80000000u, true}, // negative as a signed length
        {0xFFFFFFECu, true}, // -20: would sum to a 0-byte packet
        {0xFFFFFFFFu, true}, // -1
    };
    for (const Case& c : cases) {
        LogCapture log;
        RecvBuffer rb;
        rb.Append(MakeHead(1412, 1, c.declared));
        rb.Append(std::vector<uint8_t>(100, 0x5A));
        Growable out;
        EXPECT_EQ(Next(rb, out), -1) << std::hex << c.declared;
        EXPECT_EQ(rb.len, c.emptied ? 0 : 120) << std::hex << c.declared;
        EXPECT_EQ(log.Saw("TBX_F_PVM_DP_HZXM_PPR_ParserNextProPacket iPacketLen >= 1024*1024*2."), c.emptied)
            << std::hex << c.declared;
    }
}

TEST(HzxmFraming, AMalformedPacketIsDroppedByItsLengthAndThePacketsBehindItStillParse) {
    const std::vector<uint8_t> malformed[] = {
        MakePacket(1999, 1, "{ \"Ret\" : 100 }"), // unknown id
        MakePacket(1001, 1, "{ \"Ret\" : 100, "), // not JSON
        MakePacket(1001, 1, "{ \"Ret\" : 100 }"), // members missing
        MakePacket(1001, 1, ""),                  // no body
        MakePacket(1041, 1, "{ \"Ret\" : \"100\", \"SessionID\" : \"x\", \"Name\" : \"y\" }"), // wrong type
    };
    for (const auto& bad : malformed) {
        LogCapture log;
        RecvBuffer rb;
        rb.Append(Cat({bad, bad, MakePacket(1006, 1, kKeepAlive), MakePacket(1412, 1, "data")}));
        Growable out;
        EXPECT_EQ(Next(rb, out), 1006) << Bytes(bad);
        EXPECT_EQ(Next(rb, out), 1412) << Bytes(bad);
        EXPECT_EQ(rb.len, 0);
        EXPECT_TRUE(
            log.Saw("TBX_F_PVM_DP_HZXM_PPR_ParserNextProPacket TBX_F_PVM_DP_HZXM_PPR_ParserSinglePacket "
                    "fail."));
    }
    // A malformed packet last in the buffer is dropped too; the call needs more data.
    RecvBuffer rb;
    rb.Append(MakePacket(1999, 1, "{}"));
    Growable out;
    EXPECT_EQ(Next(rb, out), -1);
    EXPECT_EQ(rb.len, 0);
}

TEST(HzxmFraming, TimeSectionSearchReplyIsConsumedWithoutAPacketToDispatch) {
    RecvBuffer rb;
    rb.Append(
        Cat({MakePacket(1001, 2, kLoginOk), MakePacket(1445, 2, "{ \"Ret\" : 100, \"OPFileQuery\" : [ ] }"),
             MakePacket(1445, 2, "")}));
    Growable out;
    EXPECT_EQ(Next(rb, out), 1001);
    EXPECT_EQ(Next(rb, out), 0);
    EXPECT_EQ(out.len, 0);
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(out.p[i], 0) << "no stale message id stays in the output";
    }
    EXPECT_EQ(Next(rb, out), 0);
    EXPECT_EQ(rb.len, 0);
}

TEST(HzxmFraming, RawBodiesAreHandedOutAsReceived) {
    // Media, talk audio, playback end and the serial replies carry no record.
    for (uint16_t id : {1412, 1422, 1423, 1426, 1433, 1577, 1579}) {
        const std::vector<uint8_t> packet = MakePacket(id, 5, std::string("\x00\x01{not json", 11), 1);
        Growable out;
        ASSERT_EQ(TBX_F_PVM_DP_HZXM_PPR_ParserSinglePacket(packet.data(), static_cast<int>(packet.size()),
                                                           &out.p, &out.cap, &out.len),
                  1)
            << id;
        EXPECT_EQ(std::vector<uint8_t>(out.p, out.p + out.len), packet) << id;
    }
}

TEST(HzxmFraming, SinglePacketRefusesABodyLongerThanWhatWasGiven) {
    std::vector<uint8_t> packet = MakePacket(1006, 1, kKeepAlive);
    Growable out;
    EXPECT_EQ(TBX_F_PVM_DP_HZXM_PPR_ParserSinglePacket(packet.data(), static_cast<int>(packet.size()) - 1,
                                                       &out.p, &out.cap, &out.len),
              0);
    EXPECT_EQ(TBX_F_PVM_DP_HZXM_PPR_ParserSinglePacket(packet.data(), 19, &out.p, &out.cap, &out.len), 0);
    // A datagram longer than its packet: the declared body is what counts.
    packet.push_back('}');
    EXPECT_EQ(TBX_F_PVM_DP_HZXM_PPR_ParserSinglePacket(packet.data(), static_cast<int>(packet.size()), &out.p,
                                                       &out.cap, &out.len),
              1);
}

TEST(HzxmFraming, ExtendedFormCopiesTheRawPacketThatWasTaken) {
    const std::vector<uint8_t> first = MakePacket(1001, 3, kLoginOk);
    RecvBuffer rb;
    rb.Append(Cat({first, MakePacket(1412, 3, "q")}));
    Growable out, raw;
    ASSERT_EQ(TBX_F_PVM_DP_HZXM_PPR_ParserNextProPacketEx(rb.bytes.data(), &rb.len, &out.p, &out.cap,
                                                          &out.len, &raw.p, &raw.cap, &raw.len),
              1);
    EXPECT_EQ(std::vector<uint8_t>(raw.p, raw.p + raw.len), first);
    // Without the raw arguments it is the plain form.
    ASSERT_EQ(TBX_F_PVM_DP_HZXM_PPR_ParserNextProPacketEx(rb.bytes.data(), &rb.len, &out.p, &out.cap,
                                                          &out.len, nullptr, nullptr, nullptr),
              1);
    EXPECT_EQ(raw.len, static_cast<int>(first.size()));
}

TEST(HzxmFraming, MissingArgumentsAreRefused) {
    RecvBuffer rb;
    rb.Append(MakePacket(1412, 1, "x"));
    Growable out;
    int zero = 0;
    EXPECT_EQ(TBX_F_PVM_DP_HZXM_PPR_ParserNextProPacket(nullptr, &rb.len, &out.p, &out.cap, &out.len), 0);
    EXPECT_EQ(TBX_F_PVM_DP_HZXM_PPR_ParserNextProPacket(rb.bytes.data(), nullptr, &out.p, &out.cap, &out.len),
              0);
    EXPECT_EQ(TBX_F_PVM_DP_HZXM_PPR_ParserNextProPacket(rb.bytes.data(), &zero, &out.p, &out.cap, &out.len),
              0);
    EXPECT_EQ(
        TBX_F_PVM_DP_HZXM_PPR_ParserNextProPacket(rb.bytes.data(), &rb.len, nullptr, &out.cap, &out.len), 0);
    EXPECT_EQ(rb.len, 21);
    EXPECT_EQ(TBX_F_PVM_DP_HZXM_PPR_GetErrorNextFullPacket(nullptr, &rb.len), 0);
    EXPECT_EQ(TBX_F_PVM_DP_HZXM_PPR_ParserSinglePacket(nullptr, 30, &out.p, &out.cap, &out.len), 0);
}

TEST(HzxmFraming, AReplyThatIsNotJsonIsLoggedByIdLengthAndPositionOnly) {
    struct Case {
        std::string body;
        int position; // where reading stops, as python's json module reports it
    };
    const Case cases[] = {
        {"{ \"Ret\" : 100, \"Password\" : \"Secret-Mail-Pw1\", oops }", 47},
        {"{ \"Name\" : \"NetWork.Wifi\", \"NetWork.Wifi\" : { \"Keys\" : \"Secret-Wifi-Key\" ", 73},
    };
    for (const Case& c : cases) {
        LogCapture log;
        const std::vector<uint8_t> packet = MakePacket(1043, 1, c.body);
        Growable out;
        EXPECT_EQ(TBX_F_PVM_DP_HZXM_PPR_ParserSinglePacket(packet.data(), static_cast<int>(packet.size()),
                                                           &out.p, &out.cap, &out.len),
                  0);
        const std::string all = log.All();
        EXPECT_EQ(all.find("Secret"), std::string::npos) << all;
        EXPECT_TRUE(
            log.Saw("TBX_F_PVM_DP_HZXM_PPR_ParserSinglePacket TBX_F_JSON_READER_CreateJsonReader fail."));
        EXPECT_TRUE(log.Saw("usMessageId: 1043, iDataLen: " + std::to_string(c.body.size()) +
                            ", iErrorPos: " + std::to_string(c.position) + "."))
            << all;
    }
}

TEST(HzxmFraming, BuilderFailuresNameTheMemberButNeverItsValue) {
    LogCapture log;
    // The session text is one character too long for its field.
    const std::string body =
        "{ \"AliveInterval\" : 21, \"ChannelNum\" : 4, \"DeviceType \" : \"DVR\", \"ExtraChannel\" "
        ": 0, \"Ret\" : 100, \"SessionID\" : \"Secret-0123456789012345678901234\" }";
    const std::vector<uint8_t> packet = MakePacket(1001, 1, body);
    Growable out;
    EXPECT_EQ(TBX_F_PVM_DP_HZXM_PPR_ParserSinglePacket(packet.data(), static_cast<int>(packet.size()), &out.p,
                                                       &out.cap, &out.len),
              0);
    EXPECT_TRUE(log.Saw("TBX_F_PVM_DP_HZXM_PPR_ParserBody_C1_LOGIN_RSP get value SessionID fail."));
    EXPECT_EQ(log.All().find("Secret"), std::string::npos);
}

} // namespace
