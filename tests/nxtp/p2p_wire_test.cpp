// Bodies of the device connections through the cloud and of the logical connections, against
// byte fixtures placed at the offsets of the layout tables; the two stream splitters against
// streams with garbage, split packets and lengths below the head or beyond the limits.
#include "TBX_NXTP_P2pWire.h"
#include "responder_helper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using nxtptest::Bytes;

namespace {

// Returns a fixed-width text field up to its first NUL, or all n bytes when there is none, so a
// fixture field that fills its width still compares as text.
std::string Text(const unsigned char* p, size_t n) {
    return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), n));
}

// Each field of the setup request body is checked at its byte offset. The buffer is pre-filled
// with 0xEE so that any byte the builder leaves unwritten stands out against the zero checks that
// follow.
TEST(P2pWire, SetupRequestFieldsAtTheirOffsets) {
    _TBX_S_NXTP_STCP_SETUP_REQU requ{};
    strcpy(requ.sDevId, "DEV0001");
    strcpy(requ.sClientId, "client-9");
    strcpy(requ.sSessionFlag, "flag-xyz");
    requ.dwP2pSessionId = 0x12340005u;
    requ.iNatType = 3;
    requ.iNatValue = 2;
    strcpy(requ.sPublicIpaddr, "198.51.100.7");
    requ.usPublicPort = 40100;
    strcpy(requ.tLocal.sIpaddr[0], "192.168.0.2");
    requ.tLocal.iNum = 1;
    requ.tLocal.usPort = 21001;
    requ.iAskRelay = 1;
    Bytes b(TBX_D_NXTP_STCP_SETUP_REQU_SIZE);
    memset(b.b.data(), 0xEE, b.b.size());
    TBX_F_NXTP_STCP_BuildSetupRequBody(&requ, b.b.data());
    EXPECT_EQ(Text(&b.b[0], 32), "DEV0001");
    EXPECT_EQ(Text(&b.b[32], 128), "client-9");
    EXPECT_EQ(Text(&b.b[160], 64), "flag-xyz");
    EXPECT_EQ(b.get32(224), 0x12340005u);
    EXPECT_EQ(b.get32(228), 3u);
    EXPECT_EQ(b.get32(232), 2u);
    EXPECT_EQ(Text(&b.b[236], 16), "198.51.100.7");
    EXPECT_EQ(b.get16(252), 40100);
    EXPECT_EQ(b.get16(254), 0);
    EXPECT_EQ(Text(&b.b[256], 16), "192.168.0.2");
    EXPECT_EQ(b.get32(320), 1u);
    EXPECT_EQ(b.get16(324), 21001);
    // With iAskRelay set to 1, the 16-bit word at 490 must read 0x10.
    EXPECT_EQ(b.get16(490), 0x10);
    // These two loops require the builder to zero the gap from 328 to 489 and everything after
    // 491, since 0xEE there would fail.
    for (size_t i = 328; i < 490; ++i) {
        ASSERT_EQ(b.b[i], 0) << i;
    }
    for (size_t i = 492; i < b.b.size(); ++i) {
        ASSERT_EQ(b.b[i], 0) << i;
    }
    // The body is rebuilt into the same buffer, so the word at 490 must be rewritten to 0 and not
    // left at the earlier 0x10.
    requ.iAskRelay = 0;
    TBX_F_NXTP_STCP_BuildSetupRequBody(&requ, b.b.data());
    EXPECT_EQ(b.get16(490), 0);
}

// Builds a setup answer fixture of the given size, with every field at the offset the reader is
// expected to use. The capability word goes at 490 and up to four direct ports at 494 + 2i.
Bytes SetupAnswer(uint16_t capability, size_t size = 502) {
    Bytes b(size);
    b.u32(224, 0x00070003u).u32(328, 0xCAFE0001u).u32(332, 11).u32(336, 12);
    b.str(340, "127.0.0.20").u16(356, 7001).u16(358, 13);
    b.str(360, "192.168.5.5").str(376, "10.9.8.7").u32(424, 2).u16(428, 34567).u16(430, 8000);
    b.u32(432, 0).u32(464, 14).u32(468, 15).str(472, "203.0.113.50").u16(488, 5555);
    b.u16(490, capability);
    // Each port is written only while its two bytes fit. At size 497, i=0 writes 494..495 and i=1
    // stops because 497 < 497 fails. At 502, all four fit, since the last one ends at byte 501.
    for (size_t i = 0; 494 + 2 * i + 1 < size && i < 4; ++i) {
        b.u16(494 + 2 * i, static_cast<uint16_t>(9001 + i));
    }
    return b;
}

TEST(P2pWire, SetupAnswerReadsEveryField) {
    Bytes b = SetupAnswer(0x0321); // relay capability 1, UDP media, 3 direct ports
    _TBX_S_NXTP_STCP_SETUP_ANSWER a;
    ASSERT_EQ(TBX_F_NXTP_STCP_ReadSetupAnswer(b.b.data(), static_cast<int>(b.b.size()), &a), 1);
    EXPECT_EQ(a.dwP2pSessionId, 0x00070003u);
    EXPECT_EQ(a.dwRelaySessionValue, 0xCAFE0001u);
    EXPECT_EQ(a.dwKept332, 11u);
    EXPECT_EQ(a.dwKept336, 12u);
    EXPECT_STREQ(a.sRelayIpaddr, "127.0.0.20");
    EXPECT_EQ(a.usRelayPort, 7001);
    EXPECT_EQ(a.usKept358, 13);
    EXPECT_STREQ(a.tDevLocal.sIpaddr[0], "192.168.5.5");
    EXPECT_STREQ(a.tDevLocal.sIpaddr[1], "10.9.8.7");
    EXPECT_EQ(a.tDevLocal.iNum, 2);
    EXPECT_EQ(a.tDevLocal.usPort, 34567);
    EXPECT_EQ(a.tDevLocal.usTcpPort, 8000);
    EXPECT_EQ(a.iModeAdvice, 0);
    EXPECT_EQ(a.dwKept464, 14u);
    EXPECT_EQ(a.dwKept468, 15u);
    EXPECT_STREQ(a.sPublicIpaddr, "203.0.113.50");
    EXPECT_EQ(a.usPublicPort, 5555);
    EXPECT_EQ(a.byRelayCapability, 1);
    EXPECT_EQ(a.byUdpMediaCapability, 1);
    // The second byte of capability 0x0321 carries the port count, 3, so the first three of the
    // four fixture ports are read.
    ASSERT_EQ(a.iDirectTcpPortNum, 3);
    EXPECT_EQ(a.usDirectTcpPort[0], 9001);
    EXPECT_EQ(a.usDirectTcpPort[2], 9003);
    EXPECT_EQ(TBX_F_NXTP_STCP_IfTcpRelayCapable(a.usCapability), 0);
}

// The reader is driven through capability and length edge cases, along with address counts outside
// the local table.
TEST(P2pWire, SetupAnswerCountsAndLengths) {
    struct Case {
        const char* name;
        uint16_t capability;
        size_t size;
        int32_t tableCount;
        int ok;
        int ports;
        int32_t keptCount;
    };
    // Three rules show in the expectations. Ports are read only when relay capability is 1, so
    // 0x22 yields none. A count of 0x0F keeps 4. A body shorter than 494 bytes is refused, and so
    // is one too short for the announced ports.
    const Case cases[] = {
        {"no ports unless relay capability is 1", 0x0322, 494, 2, 1, 0, 2},
        {"ports announced but cut off", 0x0201, 497, 2, 0, 0, 2},
        {"more than 4 ports keep 4", 0x0F01, 502, 2, 1, 4, 2},
        {"fixed part cut short", 0x0001, 493, 2, 0, 0, 2},
        {"address count above the table", 0x0000, 494, 9, 1, 0, 4},
        {"negative address count", 0x0000, 494, -3, 1, 0, 0},
    };
    for (const Case& c : cases) {
        Bytes b = SetupAnswer(c.capability, c.size);
        // The table count is overwritten with the case's raw value. The reader must clamp the kept
        // count (9 gives 4, -3 gives 0) while reporting the wire value unchanged in
        // iDevLocalNumOnWire.
        b.u32(424, static_cast<uint32_t>(c.tableCount));
        _TBX_S_NXTP_STCP_SETUP_ANSWER a;
        EXPECT_EQ(TBX_F_NXTP_STCP_ReadSetupAnswer(b.b.data(), static_cast<int>(c.size), &a), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(a.iDirectTcpPortNum, c.ports) << c.name;
            EXPECT_EQ(a.tDevLocal.iNum, c.keptCount) << c.name;
            EXPECT_EQ(a.iDevLocalNumOnWire, c.tableCount) << c.name;
        }
    }
    // These are the checked cases for the TCP relay test: capability values 2 and 8 qualify, while
    // 0x31 does not, and neither does 0x0321 above.
    EXPECT_EQ(TBX_F_NXTP_STCP_IfTcpRelayCapable(0x0002), 1);
    EXPECT_EQ(TBX_F_NXTP_STCP_IfTcpRelayCapable(0x0008), 1);
    EXPECT_EQ(TBX_F_NXTP_STCP_IfTcpRelayCapable(0x0031), 0);
}

// The four small bodies are checked field by field. The pre-filled ones must also come back zeroed
// past their last field.
TEST(P2pWire, SessionAndRelayBodies) {
    Bytes c(TBX_D_NXTP_STCP_CLOSE_SESSION_SIZE);
    TBX_F_NXTP_STCP_BuildCloseSessionBody("DEV1", "sflag", 0xAABBCCDDu, 0x11223344u, c.b.data());
    EXPECT_EQ(Text(&c.b[0], 32), "DEV1");
    EXPECT_EQ(Text(&c.b[32], 64), "sflag");
    EXPECT_EQ(c.get32(96), 0xAABBCCDDu);
    EXPECT_EQ(c.get32(100), 0x11223344u);

    Bytes t(TBX_D_NXTP_STCP_TCP_TRANS_REQU_SIZE);
    memset(t.b.data(), 0xEE, t.b.size());
    TBX_F_NXTP_STCP_BuildTcpTransRequBody("DEV2", "cli", "tflag", 0x55667788u, t.b.data());
    EXPECT_EQ(Text(&t.b[0], 32), "DEV2");
    EXPECT_EQ(Text(&t.b[32], 128), "cli");
    EXPECT_EQ(Text(&t.b[160], 64), "tflag");
    EXPECT_EQ(t.get32(224), 0x55667788u);
    for (size_t i = 228; i < t.b.size(); ++i) {
        ASSERT_EQ(t.b[i], 0) << i;
    }

    Bytes ta(TBX_D_NXTP_STCP_TCP_TRANS_ANSWER_SIZE);
    ta.u32(224, 77).str(228, "127.0.0.30").u16(244, 7100).u32(248, 0x99u);
    _TBX_S_NXTP_STCP_TCP_TRANS_ANSWER a;
    ASSERT_EQ(TBX_F_NXTP_STCP_ReadTcpTransAnswer(ta.b.data(), 252, &a), 1);
    EXPECT_EQ(a.dwP2pSessionId, 77u);
    EXPECT_STREQ(a.sRelayTcpIpaddr, "127.0.0.30");
    EXPECT_EQ(a.usRelayTcpPort, 7100);
    EXPECT_EQ(a.dwRelaySessionValue, 0x99u);
    // The TCP transfer answer covers 252 bytes through the word at 248, so 251 bytes is refused.
    EXPECT_EQ(TBX_F_NXTP_STCP_ReadTcpTransAnswer(ta.b.data(), 251, &a), 0);

    Bytes r(TBX_D_NXTP_TRSP_SETUP_SIZE);
    memset(r.b.data(), 0xEE, r.b.size());
    TBX_F_NXTP_TRSP_BuildSetupBody("rflag", 0x01020304u, 0x0A0B0C0Du, r.b.data());
    EXPECT_EQ(Text(&r.b[0], 64), "rflag");
    EXPECT_EQ(r.get32(64), 0x01020304u);
    EXPECT_EQ(r.get32(68), 0x0A0B0C0Du);
    for (size_t i = 72; i < r.b.size(); ++i) {
        ASSERT_EQ(r.b[i], 0) << i;
    }

    // The active message body is pure filler, and every byte must be 0x41.
    unsigned char active[TBX_D_NXTP_STCP_ACTIVE_MSG_SIZE];
    TBX_F_NXTP_STCP_BuildActiveBody(active);
    for (unsigned char ch : active) {
        ASSERT_EQ(ch, 0x41);
    }
}

// The test message is built and read back. Kind keepalive travels as 200 in the word at 92, and
// the reader needs the whole 96 bytes.
TEST(P2pWire, TestMessageRoundTripAndShortRefused) {
    _TBX_S_NXTP_STCP_TEST_MSG m{};
    strcpy(m.sSessionFlag, "F1");
    m.dwWord64 = 0x1111u;
    m.dwWord68 = 0x2222u;
    strcpy(m.sIpaddr, "127.0.0.5");
    m.usPort = 6500;
    m.dwKind = TBX_D_NXTP_TEST_KIND_KEEPALIVE;
    Bytes b(TBX_D_NXTP_STCP_TEST_MSG_SIZE);
    TBX_F_NXTP_STCP_BuildTestMsgBody(&m, b.b.data());
    EXPECT_EQ(Text(&b.b[0], 64), "F1");
    EXPECT_EQ(b.get32(64), 0x1111u);
    EXPECT_EQ(b.get32(68), 0x2222u);
    EXPECT_EQ(Text(&b.b[72], 16), "127.0.0.5");
    EXPECT_EQ(b.get16(88), 6500);
    EXPECT_EQ(b.get32(92), 200u);
    _TBX_S_NXTP_STCP_TEST_MSG back;
    ASSERT_EQ(TBX_F_NXTP_STCP_ReadTestMsg(b.b.data(), 96, &back), 1);
    EXPECT_STREQ(back.sSessionFlag, "F1");
    EXPECT_EQ(back.dwWord68, 0x2222u);
    EXPECT_EQ(back.usPort, 6500);
    EXPECT_EQ(back.dwKind, 200u);
    // A flag field with no terminator stays inside its 64 bytes.
    memset(b.b.data(), 'A', 64);
    // With 64 'A's and no terminator, the reader copies at most 63 characters and terminates the
    // copy inside the field.
    ASSERT_EQ(TBX_F_NXTP_STCP_ReadTestMsg(b.b.data(), 96, &back), 1);
    EXPECT_EQ(strlen(back.sSessionFlag), 63u);
    // One byte short of the 96-byte body is refused.
    EXPECT_EQ(TBX_F_NXTP_STCP_ReadTestMsg(b.b.data(), 95, &back), 0);
}

// These tests cover the connect flag byte plus the bodies and length limits of the logical
// connect, disconnect and clear cache messages.
TEST(P2pWire, LogicalConnectBodies) {
    struct FlagCase {
        uint16_t low;
        uint8_t bit3;
        uint8_t stream;
        uint8_t expect;
    };
    // In the expected values the stream sits in the high nibble and bit3 adds 0x08. For example,
    // low 2, bit3 1 and stream 3 give 0x30 | 0x08 | 0x01 = 0x39. Low 1 or 9 leaves bit 0 clear.
    const FlagCase flags[] = {
        {1, 0, 0, 0x00}, {0, 0, 0, 0x01}, {2, 1, 3, 0x39}, {1, 1, 15, 0xF8}, {9, 0, 0, 0x00}};
    for (const FlagCase& f : flags) {
        EXPECT_EQ(TBX_F_NXTP_STCP_TcpConnectFlags(f.low, f.bit3, f.stream), f.expect) << f.low;
    }
    _TBX_S_NXTP_STCP_TCP_CONNECT c{};
    c.dwBusConnId = 0x00300C42u;
    strcpy(c.sHost, "127.0.0.1");
    c.usPort = 34567;
    c.usValue = 0x0102;
    c.byFlags = 0x39;
    Bytes b(TBX_D_NXTP_STCP_TCP_CONNECT_SIZE);
    memset(b.b.data(), 0xEE, b.b.size());
    TBX_F_NXTP_STCP_BuildTcpConnectBody(&c, b.b.data());
    EXPECT_EQ(b.get32(0), 0x00300C42u);
    EXPECT_EQ(Text(&b.b[4], 16), "127.0.0.1");
    EXPECT_EQ(b.get16(20), 34567);
    EXPECT_EQ(b.get16(22), 0x0102);
    EXPECT_EQ(b.b[24], 0x39);
    // The connect body is 36 bytes long, and everything after the flag byte at 24 must be zeroed
    // over the 0xEE fill.
    for (size_t i = 25; i < 36; ++i) {
        ASSERT_EQ(b.b[i], 0) << i;
    }
    // The connect answer takes the bus connection id from offset 0 and the device id from 32, so
    // it needs all 36 bytes.
    Bytes ans(36);
    ans.u32(0, 0x00300C42u).u32(32, 0x7777u);
    uint32_t bus = 0;
    uint32_t dev = 0;
    ASSERT_EQ(TBX_F_NXTP_STCP_ReadTcpConnectAnswer(ans.b.data(), 36, &bus, &dev), 1);
    EXPECT_EQ(bus, 0x00300C42u);
    EXPECT_EQ(dev, 0x7777u);
    EXPECT_EQ(TBX_F_NXTP_STCP_ReadTcpConnectAnswer(ans.b.data(), 35, &bus, &dev), 0);

    Bytes d(8);
    TBX_F_NXTP_STCP_BuildTcpDisconnectBody(5, 6, d.b.data());
    EXPECT_EQ(d.get32(0), 5u);
    EXPECT_EQ(d.get32(4), 6u);
    // The disconnect reader needs both 32-bit ids (8 bytes), so 7 is refused.
    EXPECT_EQ(TBX_F_NXTP_STCP_ReadTcpDisconnect(d.b.data(), 7, &bus, &dev), 0);

    Bytes cc(12);
    TBX_F_NXTP_STCP_BuildClearCacheBody(0x10, 0x20, 0, cc.b.data());
    EXPECT_EQ(cc.get32(0), 0x10u);
    EXPECT_EQ(cc.get32(4), 0x20u);
    EXPECT_EQ(cc.get32(8), 0u);
    // Confirm is preset to 9 so the check proves the reader wrote the 0 from the body.
    uint32_t confirm = 9;
    ASSERT_EQ(TBX_F_NXTP_STCP_ReadClearCache(cc.b.data(), 12, &dev, &bus, &confirm), 1);
    EXPECT_EQ(confirm, 0u);
    EXPECT_EQ(TBX_F_NXTP_STCP_ReadClearCache(cc.b.data(), 11, &dev, &bus, &confirm), 0);
}

// A send data packet is a 56-byte head followed by the data. The head holds 0xFFFFFFFF at 0, the
// total at 4, the function at 20, the body length at 36 and the data length n at 48.
TEST(P2pWire, SendDataPacketAndItsAcknowledgement) {
    const unsigned char data[5] = {1, 2, 3, 4, 5};
    std::vector<unsigned char> p;
    ASSERT_EQ(TBX_F_NXTP_STCP_BuildSendDataPacket(0xA, 0xB, 0, data, 5, &p), 1);
    // The total is 56 + 5 = 61, and the body length at 36 is the 16 head bytes from 40 plus 5,
    // which gives 21.
    ASSERT_EQ(p.size(), 61u);
    Bytes b(0);
    b.b = p;
    EXPECT_EQ(b.get32(0), 0xFFFFFFFFu);
    EXPECT_EQ(b.get32(4), 61u);
    EXPECT_EQ(b.get32(20), STCP_SEND_DATA);
    EXPECT_EQ(b.get32(36), 21u);
    EXPECT_EQ(b.get32(40), 0xAu);
    EXPECT_EQ(b.get32(44), 0xBu);
    EXPECT_EQ(b.get32(48), 5u);
    EXPECT_EQ(b.get32(52), 0u);
    EXPECT_EQ(memcmp(&p[56], data, 5), 0);

    _TBX_S_NXTP_STCP_SEND_DATA d;
    int error = -1;
    ASSERT_EQ(TBX_F_NXTP_STCP_ReadSendDataPacket(p.data(), 61, &d, &error), 1);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(d.iDataLen, 5);
    // The reader points pData into the caller's packet at offset 56, so the packet must outlive
    // its use.
    EXPECT_EQ(d.pData, p.data() + 56);

    // Lengths: below the data head, n beyond the packet or negative are refused; a total
    // that is not n + 56 hands the data out and says so.
    struct Case {
        const char* name;
        int packetLen;
        int32_t n;
        int ok;
        int error;
    };
    // The error codes behave as follows. 1 means the packet is shorter than the 56-byte head, and
    // 2 means n is negative or does not fit. A 0x7FFFFFFF n must be refused even though 56 + n
    // overflows. 3 means n + 56 falls short of the packet, and the data is still handed out.
    const Case cases[] = {
        {"packet shorter than the data head", 55, 5, 0, 1},
        {"n beyond the packet", 61, 6, 0, 2},
        {"n negative", 61, -1, 0, 2},
        {"n huge", 61, 0x7FFFFFFF, 0, 2},
        {"trailing bytes", 61, 4, 1, 3},
        {"empty data", 56, 0, 1, 0},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> q = p;
        Bytes qb(0);
        qb.b = q;
        // Only n at 48 changes per case, while the packet length is supplied separately.
        qb.u32(48, static_cast<uint32_t>(c.n));
        EXPECT_EQ(TBX_F_NXTP_STCP_ReadSendDataPacket(qb.b.data(), c.packetLen, &d, &error), c.ok) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }

    // The acknowledgement: the packet's first 56 bytes, total 56, response, body 16, count at 48.
    Bytes in(0);
    in.b = p;
    // Words 24 and 28 of the incoming packet are set so the test can check that the
    // acknowledgement copies them.
    in.u32(24, 0x31).u32(28, 0x32);
    unsigned char ack[56];
    ASSERT_EQ(TBX_F_NXTP_STCP_BuildSendDataAck(in.b.data(), 61, 5120, ack), 1);
    Bytes a(0);
    a.b.assign(ack, ack + 56);
    EXPECT_EQ(a.get32(4), 56u);
    // The acknowledgement flags itself as a response in the 16-bit word at 18, has a 16-byte body,
    // and places the count (5120) at 48 in place of the data length.
    EXPECT_EQ(a.get16(18), 1);
    EXPECT_EQ(a.get32(20), STCP_SEND_DATA);
    EXPECT_EQ(a.get32(24), 0x31u);
    EXPECT_EQ(a.get32(28), 0x32u);
    EXPECT_EQ(a.get32(36), 16u);
    EXPECT_EQ(a.get32(40), 0xAu);
    EXPECT_EQ(a.get32(48), 5120u);
    // An incoming packet shorter than its 56-byte head gets no acknowledgement.
    EXPECT_EQ(TBX_F_NXTP_STCP_BuildSendDataAck(in.b.data(), 55, 1, ack), 0);
}

// Concatenates the parts into one byte stream, the way they would arrive back to back.
std::vector<unsigned char> Stream(std::initializer_list<std::vector<unsigned char>> parts) {
    std::vector<unsigned char> s;
    for (const auto& p : parts) {
        s.insert(s.end(), p.begin(), p.end());
    }
    return s;
}

// A whole packet whose body is bodyLen bytes of 0x5A. A 32-byte body gives the 72-byte packet the
// cases expect.
std::vector<unsigned char> Packet(uint32_t func, size_t bodyLen) {
    return nxtptest::Packet(func, 0, std::vector<uint8_t>(bodyLen, 0x5A));
}

// A 16-byte head carrying only the 0xFFFFFFFF marker and the claimed total, with every other byte
// zero.
std::vector<unsigned char> HeadWithTotal(uint32_t total) {
    Bytes b(16);
    b.u32(0, 0xFFFFFFFFu).u32(4, total);
    return b.b;
}

// The splitter reports a result together with how many bytes to skip and how long the next packet
// is. UDP mode resynchronises past garbage, while relay TCP mode treats anything but a packet head
// as fatal.
TEST(P2pWire, StreamSplittersOnBothPaths) {
    const int kUdp = TBX_D_NXTP_SPLIT_MODE_RB_UDP;
    const int kTcp = TBX_D_NXTP_SPLIT_MODE_RELAY_TCP;
    const auto whole = Packet(STCP_ACTIVE_MSG, 32);
    const std::vector<unsigned char> junk = {1, 2, 3};
    struct Case {
        const char* name;
        int mode;
        std::vector<unsigned char> stream;
        int result;
        size_t skip;
        size_t len;
    };
    std::vector<unsigned char> half(whole.begin(), whole.begin() + 50);
    // Limits traced from the cases: totals from 0x1400000 (20 MiB) up, including 0xFFFFFFFF, are
    // errors, and 0x13FFFFF waits for more. The UDP path rejects 0 and 39 as below its head, and
    // the relay path rejects 16.
    const Case cases[] = {
        {"whole packet", kUdp, whole, TBX_D_NXTP_SPLIT_PACKET, 0, 72},
        {"whole packet relay", kTcp, Stream({whole, whole}), TBX_D_NXTP_SPLIT_PACKET, 0, 72},
        {"garbage skipped on the link", kUdp, Stream({junk, whole}), TBX_D_NXTP_SPLIT_PACKET, 3, 72},
        {"garbage ends the relay", kTcp, Stream({junk, whole}), TBX_D_NXTP_SPLIT_ERROR, 0, 0},
        {"packet not yet whole", kUdp, half, TBX_D_NXTP_SPLIT_NEED_MORE, 0, 0},
        {"fewer than 16 bytes", kTcp, std::vector<unsigned char>(whole.begin(), whole.begin() + 15),
         TBX_D_NXTP_SPLIT_NEED_MORE, 0, 0},
        {"only garbage", kUdp, std::vector<unsigned char>(20, 7), TBX_D_NXTP_SPLIT_NEED_MORE, 5, 0},
        {"length 0 on the link", kUdp, HeadWithTotal(0), TBX_D_NXTP_SPLIT_ERROR, 0, 0},
        {"length below the head", kUdp, Stream({HeadWithTotal(39), std::vector<unsigned char>(40, 0)}),
         TBX_D_NXTP_SPLIT_ERROR, 0, 0},
        {"length below the head relay", kTcp, HeadWithTotal(16), TBX_D_NXTP_SPLIT_ERROR, 0, 0},
        {"20 MiB on the link", kUdp, HeadWithTotal(0x1400000), TBX_D_NXTP_SPLIT_ERROR, 0, 0},
        {"just below 20 MiB on the link waits", kUdp, HeadWithTotal(0x13FFFFF), TBX_D_NXTP_SPLIT_NEED_MORE, 0,
         0},
        {"relay limit waits", kTcp, HeadWithTotal(0x13FFFFF), TBX_D_NXTP_SPLIT_NEED_MORE, 0, 0},
        {"beyond the relay limit", kTcp, HeadWithTotal(0x1400000), TBX_D_NXTP_SPLIT_ERROR, 0, 0},
        {"length wraps", kUdp, HeadWithTotal(0xFFFFFFFFu), TBX_D_NXTP_SPLIT_ERROR, 0, 0},
    };
    for (const Case& c : cases) {
        // Skip and len start at 99 so each check proves the splitter wrote them.
        size_t skip = 99;
        size_t len = 99;
        EXPECT_EQ(TBX_F_NXTP_STCP_SplitNext(c.mode, c.stream.data(), c.stream.size(), &skip, &len), c.result)
            << c.name;
        // After an error, skip and len carry no meaning, so they are not compared.
        if (c.result != TBX_D_NXTP_SPLIT_ERROR) {
            EXPECT_EQ(skip, c.skip) << c.name;
            EXPECT_EQ(len, c.len) << c.name;
        }
    }
}

// The session flag is the device id followed by fixed-width fields, and it is capped at 63
// characters.
TEST(P2pWire, SessionFlagFormatAndLimit) {
    char flag[64];
    TBX_F_NXTP_STCP_MakeSessionFlag("DEV9", 0x7F000001u, 4000, 0x5F000000u, 42, 7, flag);
    // As expected here, the id is followed by the address in 8 hex digits, the port in 5 decimal
    // digits, the random value in 8 hex digits, and then two 5-digit decimals.
    EXPECT_STREQ(flag, "DEV97f00000104000"
                       "5f000000"
                       "00042"
                       "00007");
    // A long id and wide random and counter numbers pass 63 characters: cut there, terminated.
    TBX_F_NXTP_STCP_MakeSessionFlag("ABCDEFGHIJKLMNOPQRSTUVWXYZ01234", 0xFFFFFFFFu, 65535, 0xFFFFFFFFu,
                                    0x7FFFFFFF, 0x7FFFFFFF, flag);
    // Wide values push the text past the 64-byte buffer, so it must stop at 63 characters plus the
    // terminator while keeping the 31-character id intact.
    EXPECT_EQ(strlen(flag), 63u);
    EXPECT_EQ(std::string(flag).substr(0, 31), "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234");
}

} // namespace
