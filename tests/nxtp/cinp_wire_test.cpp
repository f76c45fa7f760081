// Readers and builders of the cloud login's packets, against byte fixtures placed at the
// offsets of the layout tables: every answer is read within its length, counts above the
// tables' room keep what fits, and short bodies are refused instead of read past.
#include "TBX_NXTP_McLogin.h"
#include "responder_helper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using nxtptest::Bytes;

namespace {

// Reads a fixed-width text field up to its first NUL, but never more than n bytes, so a field that
// fills its whole width with no terminator still gives n characters and nothing past the field is
// read.
std::string Text(const unsigned char* p, size_t n) {
    return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), n));
}

// Sets every registration field and checks where the builder puts each one in the 360-byte body:
// user id at 0 (32 bytes), client id at 32 (128), NAT type at 160, NAT value at 164, public
// address at 168, port at 184, local addresses in 16-byte slots from 188, address count at 252,
// UDP port at 256 and client type at 264.
TEST(CinpWire, RegistrationBodyFieldsAtTheirOffsets) {
    _TBX_S_NXTP_CINP_REG_DATA reg{};
    strcpy(reg.sUserId, "user-7");
    strcpy(reg.sClientId, "client-abc");
    reg.iNatType = 4;
    reg.iNatValue = 3;
    strcpy(reg.sPublicIpaddr, "203.0.113.9");
    reg.usPublicPort = 40001;
    strcpy(reg.sLocalIpaddr[0], "192.168.1.4");
    strcpy(reg.sLocalIpaddr[1], "10.1.2.3");
    reg.iLocalIpaddrNum = 2;
    reg.usLocalUdpPort = 21000;
    reg.iClientType = 5;
    Bytes b(TBX_D_NXTP_CINP_REG_SIZE);
    // The buffer is prefilled with 0xEE so that the zero checks below at 186, 220, 260 and
    // 268..359 only pass if the builder writes the padding and unused slots itself.
    memset(b.b.data(), 0xEE, b.b.size());
    TBX_F_NXTP_CINP_BuildRegBody(&reg, b.b.data());
    EXPECT_EQ(Text(&b.b[0], 32), "user-7");
    EXPECT_EQ(Text(&b.b[32], 128), "client-abc");
    EXPECT_EQ(b.get32(160), 4u);
    EXPECT_EQ(b.get32(164), 3u);
    EXPECT_EQ(Text(&b.b[168], 16), "203.0.113.9");
    EXPECT_EQ(b.get16(184), 40001);
    EXPECT_EQ(b.get16(186), 0);
    EXPECT_EQ(Text(&b.b[188], 16), "192.168.1.4");
    EXPECT_EQ(Text(&b.b[204], 16), "10.1.2.3");
    // Only two local addresses were set, so the third slot, starting at 188 + 2 × 16 = 220, must
    // begin empty.
    EXPECT_EQ(b.b[220], 0);
    EXPECT_EQ(b.get32(252), 2u);
    EXPECT_EQ(b.get16(256), 21000);
    EXPECT_EQ(b.get32(260), 0u);
    EXPECT_EQ(b.get32(264), 5u);
    // From 268 to the end of the body, every byte must be zero.
    for (size_t i = 268; i < 360; ++i) {
        ASSERT_EQ(b.b[i], 0) << i;
    }
}

TEST(CinpWire, KeepAliveBodyAndItsAnswer) {
    Bytes b(TBX_D_NXTP_ACTIVE_MSG_SIZE);
    // The keep-alive body puts the address at 4, the port at 20 and the tick at 24; the same
    // buffer is then reused as the server's answer.
    TBX_F_NXTP_CINP_BuildActiveBody(0, "127.0.0.1", 9000, 0xA1B2C3D4u, b.b.data());
    EXPECT_EQ(Text(&b.b[4], 16), "127.0.0.1");
    EXPECT_EQ(b.get16(20), 9000);
    EXPECT_EQ(b.get32(24), 0xA1B2C3D4u);
    // The answer as the server fills it: the port seen at 36, the address seen at 38.
    b.u16(36, 40100).str(38, "198.51.100.7");
    _TBX_S_NXTP_ACTIVE_MSG msg{};
    ASSERT_EQ(TBX_F_NXTP_ReadActiveMsg(b.b.data(), 88, &msg), 1);
    EXPECT_EQ(msg.dwTick, 0xA1B2C3D4u);
    EXPECT_EQ(msg.usSeenPort, 40100);
    EXPECT_STREQ(msg.sSeenIpaddr, "198.51.100.7");
    // A length of 53 ends one byte short of the 16-byte address field that starts at 38 (38 + 16 =
    // 54), so the reader refuses it and returns 0.
    EXPECT_EQ(TBX_F_NXTP_ReadActiveMsg(b.b.data(), 53, &msg), 0);
}

// The hole-test seconds at 326 are raised to 2 when they are below 2: sent values 0 and 1 read
// back as 2, while 7 and 65535 pass through unchanged, so the 16-bit field is read as unsigned.
TEST(CinpWire, RegistrationAnswerHoleTestLengthIsAtLeastTwo) {
    const struct {
        uint16_t sent;
        int32_t kept;
    } cases[] = {{0, 2}, {1, 2}, {2, 2}, {7, 7}, {65535, 65535}};
    for (const auto& c : cases) {
        Bytes b(360);
        // The server flag lies in the last 32 bytes of the 360-byte body, at 328..359.
        b.u16(326, c.sent).str(328, "flag-of-the-server");
        _TBX_S_NXTP_CINP_REG_ANSWER a{};
        ASSERT_EQ(TBX_F_NXTP_CINP_ReadRegAnswer(b.b.data(), 360, &a), 1);
        EXPECT_EQ(a.iHoleTestSec, c.kept) << c.sent;
        EXPECT_STREQ(a.sSrvFlag, "flag-of-the-server");
    }
    Bytes full(360);
    // A flag that fills all 32 bytes reads back with strlen 32, so the answer's buffer has room
    // for a terminator and the reader adds one itself.
    memset(full.b.data() + 328, 'F', 32); // 32 characters with no terminator
    _TBX_S_NXTP_CINP_REG_ANSWER a{};
    ASSERT_EQ(TBX_F_NXTP_CINP_ReadRegAnswer(full.b.data(), 360, &a), 1);
    EXPECT_EQ(strlen(a.sSrvFlag), 32u);
    // A 359-byte body cuts off the last byte of the flag, so the whole answer is refused.
    EXPECT_EQ(TBX_F_NXTP_CINP_ReadRegAnswer(full.b.data(), 359, &a), 0);
}

// The storage answer holds a 16-bit count at 0 and then 20-byte entries from 4, each a 16-byte
// address followed by a port. At most 32 entries are kept, and the body only has to hold the kept
// part. A count of 40 with 32 entries present is accepted, while 33 with 31 is refused, because 32
// entries would be kept but only 31 are there.
TEST(CinpWire, StorageAnswerKeepsWhatFitsAndRefusesShortLists) {
    const struct {
        uint16_t count;
        int entries; // present in the body
        int ok;
        int32_t kept;
    } cases[] = {{0, 0, 1, 0},    {2, 2, 1, 2}, {32, 32, 1, 32}, {40, 40, 1, 32},
                 {40, 32, 1, 32}, {5, 2, 0, 0}, {33, 31, 0, 0}};
    for (const auto& c : cases) {
        Bytes b(4 + 20 * static_cast<size_t>(c.entries));
        b.u16(0, c.count);
        for (int i = 0; i < c.entries; ++i) {
            b.str(4 + 20 * i, "10.0.0." + std::to_string(i + 1))
                .u16(4 + 20 * i + 16, static_cast<uint16_t>(7000 + i));
        }
        // The table uses the same 20-byte entry stride from 4, with the kept count as a 32-bit
        // word at 0.
        Bytes table(TBX_D_NXTP_STORAGE_SRV_TABLE_SIZE);
        ASSERT_EQ(TBX_F_NXTP_CINP_ReadStorageAnswer(b.b.data(), static_cast<int>(b.b.size()), table.b.data()),
                  c.ok)
            << c.count << "/" << c.entries;
        if (c.ok) {
            EXPECT_EQ(static_cast<int32_t>(table.get32(0)), c.kept);
            if (c.kept > 0) {
                const size_t last = 4 + 20 * static_cast<size_t>(c.kept - 1);
                EXPECT_EQ(Text(&table.b[last], 16), "10.0.0." + std::to_string(c.kept));
                EXPECT_EQ(table.get16(last + 16), 7000 + c.kept - 1);
            }
        }
    }
}

// The single answer holds a 16-byte address at 160 and a port at 176. 180 bytes are accepted; 177
// is refused because the port ends at 178.
TEST(CinpWire, AuthenticationAnswers) {
    Bytes one(180);
    one.str(160, "192.0.2.10").u16(176, 8443);
    _TBX_S_NXTP_CINP_AUTH_ANSWER a{};
    ASSERT_EQ(TBX_F_NXTP_CINP_ReadAuthAnswer(one.b.data(), 180, &a), 1);
    EXPECT_STREQ(a.sIpaddr, "192.0.2.10");
    EXPECT_EQ(a.usPort, 8443);
    EXPECT_EQ(TBX_F_NXTP_CINP_ReadAuthAnswer(one.b.data(), 177, &a), 0);

    // Kind 0: the address text; kind 1: the list, of which 32 are kept.
    Bytes text(156);
    // The full answer carries an address at 0, a kind word at 16 and a port at 20. Kind 0 adds the
    // address text at 24, and its list count comes back as 0.
    text.str(0, "192.0.2.11").u32(16, 0).u16(20, 81).str(24, "auth.example.test");
    ASSERT_EQ(TBX_F_NXTP_CINP_ReadAllAuthAnswer(text.b.data(), 156, &a), 1);
    EXPECT_STREQ(a.sAddrText, "auth.example.test");
    EXPECT_EQ(a.iNum, 0);
    Bytes list(156 + 16 * 40);
    // Kind 1 holds the list count at 152 and 16-byte entries from 156. Here 40 are claimed and
    // present, but only the first 32 are kept.
    list.str(0, "192.0.2.12").u32(16, 1).u16(20, 82).u32(152, 40);
    for (int i = 0; i < 40; ++i) {
        list.str(156 + 16 * i, "198.51.100." + std::to_string(i));
    }
    ASSERT_EQ(TBX_F_NXTP_CINP_ReadAllAuthAnswer(list.b.data(), static_cast<int>(list.b.size()), &a), 1);
    EXPECT_EQ(a.iNum, 32);
    EXPECT_STREQ(a.sIpaddrList[31], "198.51.100.31");
    EXPECT_EQ(a.usPort, 82);
    // A count that the body does not hold is refused.
    list.u32(152, 3);
    // The count of 3 needs 156 + 48 bytes, but only 156 + 32 are given, so the answer is refused.
    EXPECT_EQ(TBX_F_NXTP_CINP_ReadAllAuthAnswer(list.b.data(), 156 + 16 * 2, &a), 0);
}

// The packet length must equal exactly 48 + 36 × n (1 → 84, 3 → 156); 155 and 157 give error 3. A
// count of 0 or below gives error 1. Counts of 10001 and 0x7FFFFFFF give error 2, the first even
// though its length matches.
TEST(CinpWire, DeviceStateAnswerCountAndExactLength) {
    const struct {
        int32_t n;
        int packetLen;
        int ok;
        int error;
    } cases[] = {{1, 84, 1, 0},
                 {3, 156, 1, 0},
                 {3, 157, 0, 3},
                 {3, 155, 0, 3},
                 {0, 48, 0, 1},
                 {-2, 48, 0, 1},
                 {10001, 48 + 36 * 10001, 0, 2},
                 {0x7FFFFFFF, 48, 0, 2}};
    for (const auto& c : cases) {
        // The body is the packet length minus the 40-byte head, but never under 8 bytes, so the
        // count and interval words always fit.
        Bytes body(static_cast<size_t>(c.packetLen - 40 > 8 ? c.packetLen - 40 : 8));
        body.u32(0, static_cast<uint32_t>(c.n)).u32(4, 45);
        // The outputs start at -1, so every case proves the reader writes error, which must be 0
        // on success.
        int32_t num = -1;
        int32_t interval = -1;
        int error = -1;
        EXPECT_EQ(TBX_F_NXTP_CINP_ReadDevStateAnswer(body.b.data(), static_cast<int>(body.b.size()),
                                                     c.packetLen, &num, &interval, &error),
                  c.ok)
            << c.n << " " << c.packetLen;
        EXPECT_EQ(error, c.error) << c.n << " " << c.packetLen;
        if (c.ok) {
            EXPECT_EQ(num, c.n);
            EXPECT_EQ(interval, 45);
        }
    }
}

TEST(CinpWire, ShortBodiesAreRefused) {
    Bytes b(64);
    _TBX_S_NXTP_CINP_CHECK_ANSWER check{};
    // The check answer needs its address at 32 and its port at 48..49, so it takes 50 bytes; 49 is
    // refused.
    EXPECT_EQ(TBX_F_NXTP_CINP_ReadCheckAnswer(b.b.data(), 49, &check), 0);
    EXPECT_EQ(TBX_F_NXTP_CINP_ReadCheckAnswer(b.str(32, "203.0.113.1").u16(48, 5).b.data(), 50, &check), 1);
    EXPECT_STREQ(check.sPublicIpaddr, "203.0.113.1");
    _TBX_S_NXTP_CINP_PUSH_DEV_STATE push{};
    EXPECT_EQ(TBX_F_NXTP_CINP_ReadPushDevState(b.b.data(), 35, &push), 0);
    _TBX_S_NXTP_CINP_UP_LOG_INFO up{};
    EXPECT_EQ(TBX_F_NXTP_CINP_ReadUpLogInfo(b.b.data(), 17, &up), 0);
}

TEST(CinpWire, PacketAndPlainDatagramFraming) {
    const unsigned char body[3] = {1, 2, 3};
    std::vector<unsigned char> packet;
    // A 3-byte body gives a 43-byte packet (40-byte head + 3). The checks cover the marker at 0,
    // the total at 4, 0 at 12, 0x0100 at 16, the word 1 at 18, the function code (0x140004) at 20,
    // the 0x55 and 7 arguments at 24 and 32, and the body length at 36.
    ASSERT_EQ(TBX_F_NXTP_CINP_BuildPacket(1, CINP_QUERY_DEV_STATE, 0x55, 7, body, 3, &packet), 1);
    Bytes p(0);
    p.b.assign(packet.begin(), packet.end());
    ASSERT_EQ(p.b.size(), 43u);
    EXPECT_EQ(p.get32(0), 0xFFFFFFFFu);
    EXPECT_EQ(p.get32(4), 43u);
    EXPECT_EQ(p.get16(12), 0);
    EXPECT_EQ(p.get16(16), 0x0100);
    EXPECT_EQ(p.get16(18), 1);
    EXPECT_EQ(p.get32(20), 0x140004u);
    EXPECT_EQ(p.get32(24), 0x55u);
    EXPECT_EQ(p.get32(32), 7u);
    EXPECT_EQ(p.get32(36), 3u);
    std::vector<unsigned char> datagram;
    // The plain datagram puts a 28-byte head in front of the 43-byte packet: a fixed word at 0,
    // zeros from 4 to 25, and the total length 28 + 43 = 71 at 26.
    ASSERT_EQ(TBX_F_NXTP_CINP_BuildPlainDatagram(packet.data(), 43, &datagram), 1);
    Bytes d(0);
    d.b.assign(datagram.begin(), datagram.end());
    EXPECT_EQ(d.get32(0), 0xFFABEFC1u);
    for (size_t i = 4; i < 26; ++i) {
        ASSERT_EQ(d.b[i], 0) << i;
    }
    EXPECT_EQ(d.get16(26), 71);
}

} // namespace
