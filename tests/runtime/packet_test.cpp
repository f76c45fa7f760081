// The 40-byte common packet head and the packet codec: byte fixtures written from the
// head's table, both directions, and received packets coded and broken.
#include "TBX_COM_PACKET_Codec.h"
#include "TBX_MON_COM_PACKET_SetHead.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

Bytes FromHex(const std::string& spaced) {
    Bytes out;
    std::string hex;
    for (char c : spaced) {
        if (c != ' ') {
            hex += c;
        }
    }
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Response, function 0x00030101, transaction 0x11223344, extra 0xA0B0C0D0, result 7,
// body of 5 bytes: total 45.
const Bytes kResponseHead = FromHex("ffffffff 2d000000 00000000 0000 0000"
                                    "0001 0100 01010300 44332211 d0c0b0a0 07000000 05000000");

TEST(PacketHead, SetPacketHeadWritesTheTableLayout) {
    int total = -1;
    unsigned char* body = nullptr;
    unsigned char* p =
        TBX_F_MON_COM_PACKET_SetPacketHead(1, 0x00030101, 0x11223344, 0xA0B0C0D0, 7, 5, &total, &body);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(total, 45);
    EXPECT_EQ(body, p + 40);
    EXPECT_EQ(Bytes(p, p + 40), kResponseHead);
    EXPECT_EQ(Bytes(p + 40, p + 45), Bytes(5, 0));
    free(p);
}

TEST(PacketHead, EmptyBodyAndNullOutputs) {
    unsigned char* p = TBX_F_MON_COM_PACKET_SetPacketHead(0, 1, 0, 0, 0, 0, nullptr, nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Bytes(p, p + 40), FromHex("ffffffff 28000000 00000000 0000 0000"
                                        "0001 0000 01000000 00000000 00000000 00000000 00000000"));
    free(p);
    // A total beyond an int is refused instead of wrapping.
    int total = 123;
    EXPECT_EQ(TBX_F_MON_COM_PACKET_SetPacketHead(0, 1, 0, 0, 0, 0xFFFFFFFFu, &total, nullptr), nullptr);
    EXPECT_EQ(total, 123);
}

TEST(PacketHead, ReadersTakeTheFixtureFieldByField) {
    // A received, uncoded request with flags 0x0010 and both reserved fields set.
    const Bytes wire = FromHex("ffffffff 30000000 78563412 1000 3412"
                               "0001 0000 05000400 0a000000 0b000000 0c000000 08000000"
                               "0102030405060708");
    _TBX_S_MON_COM_PACKET_OUTER outer{};
    _TBX_S_SMP_COM_PACKET_HEAD head{};
    ASSERT_EQ(TBX_F_MON_COM_PACKET_ReadHead(wire.data(), static_cast<int>(wire.size()), &outer, &head), 1);
    EXPECT_EQ(outer.dwMagic, 0xFFFFFFFFu);
    EXPECT_EQ(outer.dwTotalLen, 48u);
    EXPECT_EQ(outer.dwReserved, 0x12345678u);
    EXPECT_EQ(outer.wFlags, 0x0010);
    EXPECT_EQ(outer.wReserved, 0x1234);
    EXPECT_EQ(head.wVersion, 0x0100);
    EXPECT_EQ(head.wDirection, 0);
    EXPECT_EQ(head.dwFunctionId, 0x00040005u);
    EXPECT_EQ(head.dwTransId, 10u);
    EXPECT_EQ(head.dwExtraId, 11u);
    EXPECT_EQ(head.dwResult, 12u);
    EXPECT_EQ(head.dwBodyLen, 8u);

    // The inner head alone, as data callbacks get it (packet from offset 16 on).
    _TBX_S_SMP_COM_PACKET_HEAD inner{};
    ASSERT_EQ(TBX_F_MON_COM_PACKET_ReadComHead(wire.data() + 16, 24, &inner), 1);
    EXPECT_EQ(memcmp(&inner, &head, sizeof(head)), 0);

    // Writing the values read gives the same bytes back.
    Bytes again(40);
    TBX_F_MON_COM_PACKET_WriteHead(again.data(), &outer, &head);
    EXPECT_EQ(again, Bytes(wire.begin(), wire.begin() + 40));
}

TEST(PacketHead, ReadersRefuseShortInput) {
    _TBX_S_MON_COM_PACKET_OUTER outer{};
    _TBX_S_SMP_COM_PACKET_HEAD head{};
    const Bytes wire(40, 0xEE);
    struct Case {
        int len;
        int outer, inner, whole;
    };
    for (const Case c : {Case{0, 0, 0, 0}, Case{15, 0, 0, 0}, Case{16, 1, 0, 0}, Case{23, 1, 0, 0},
                         Case{24, 1, 1, 0}, Case{39, 1, 1, 0}, Case{40, 1, 1, 1}, Case{-1, 0, 0, 0}}) {
        SCOPED_TRACE(c.len);
        EXPECT_EQ(TBX_F_MON_COM_PACKET_ReadOuter(wire.data(), c.len, &outer), c.outer);
        EXPECT_EQ(TBX_F_MON_COM_PACKET_ReadComHead(wire.data(), c.len, &head), c.inner);
        EXPECT_EQ(TBX_F_MON_COM_PACKET_ReadHead(wire.data(), c.len, &outer, &head), c.whole);
    }
    EXPECT_EQ(TBX_F_MON_COM_PACKET_ReadHead(nullptr, 40, &outer, &head), 0);
}

TEST(PacketHead, CodedFlagIsFlagsAnd6EqualTo2) {
    const std::pair<uint16_t, int> cases[] = {{0x0000, 0}, {0x0001, 0}, {0x0002, 1}, {0x0003, 1},
                                              {0x0004, 0}, {0x0006, 0}, {0x0007, 0}, {0x000A, 1},
                                              {0xFFF9, 0}, {0xFFFB, 1}, {0xFFFF, 0}};
    for (const auto& [flags, coded] : cases) {
        EXPECT_EQ(TBX_F_MON_COM_PACKET_IsCoded(flags), coded) << std::hex << flags;
    }
}

// ---- codec ----

TEST(PacketCodec, KeyedByPositionOnlyAndSelfInverse) {
    // Coding zeros shows the keystream: 16-periodic, and not the identity.
    Bytes zeros(64, 0);
    ASSERT_EQ(TBX_F_COM_PACKET_Encode(zeros.data(), 64), 1);
    int nonZero = 0;
    for (int i = 0; i < 64; ++i) {
        if (i >= 16) {
            EXPECT_EQ(zeros[i], zeros[i - 16]) << i;
        }
        nonZero += zeros[i] != 0;
    }
    EXPECT_GE(nonZero, 48);

    // The same data at another address and alignment codes the same.
    const Bytes data = tbxtest::PseudoRandomBytes(1000, 106);
    Bytes a = data;
    Bytes b(data.size() + 7);
    memcpy(b.data() + 7, data.data(), data.size());
    TBX_F_COM_PACKET_Encode(a.data(), static_cast<int>(a.size()));
    TBX_F_COM_PACKET_Encode(b.data() + 7, static_cast<int>(data.size()));
    EXPECT_EQ(memcmp(a.data(), b.data() + 7, a.size()), 0);
    for (size_t i = 0; i < data.size(); ++i) {
        ASSERT_EQ(a[i], static_cast<unsigned char>(data[i] ^ zeros[i % 16]));
    }
    TBX_F_COM_PACKET_Decode(a.data(), static_cast<int>(a.size()));
    EXPECT_EQ(a, data);

    EXPECT_EQ(TBX_F_COM_PACKET_Encode(nullptr, 4), 0);
    EXPECT_EQ(TBX_F_COM_PACKET_Encode(a.data(), -1), 0);
    EXPECT_EQ(TBX_F_COM_PACKET_Decode(a.data(), 0), 1);
}

// Builds a packet with the given flags, codes it as a sender that sets the coded flag
// would (bytes 16 to the end), and returns the wire bytes.
Bytes Send(uint16_t flags, const Bytes& body) {
    int total = 0;
    unsigned char* b = nullptr;
    unsigned char* p = TBX_F_MON_COM_PACKET_SetPacketHead(1, 0x00030152, 99, 5, 0,
                                                          static_cast<uint32_t>(body.size()), &total, &b);
    memcpy(b, body.data(), body.size());
    p[12] = static_cast<unsigned char>(flags);
    p[13] = static_cast<unsigned char>(flags >> 8);
    if (TBX_F_MON_COM_PACKET_IsCoded(flags)) {
        TBX_F_COM_PACKET_Encode(p + 16, total - 16);
    }
    Bytes wire(p, p + total);
    free(p);
    return wire;
}

TEST(PacketDecode, CodedPacketDecodesToTheOriginal) {
    const Bytes body = tbxtest::PseudoRandomBytes(77, 2);
    const Bytes plain = Send(0, body);
    for (uint16_t flags : {0x0002, 0x000A, 0x0003}) {
        SCOPED_TRACE(flags);
        Bytes wire = Send(flags, body);
        EXPECT_NE(Bytes(wire.begin() + 16, wire.end()), Bytes(plain.begin() + 16, plain.end()));
        _TBX_S_MON_COM_PACKET_OUTER outer{};
        _TBX_S_SMP_COM_PACKET_HEAD head{};
        ASSERT_EQ(
            TBX_F_MON_COM_PACKET_DecodeRecvPacket(wire.data(), static_cast<int>(wire.size()), &outer, &head),
            1);
        EXPECT_EQ(Bytes(wire.begin() + 16, wire.end()), Bytes(plain.begin() + 16, plain.end()));
        EXPECT_EQ(head.dwFunctionId, 0x00030152u);
        EXPECT_EQ(head.dwTransId, 99u);
        EXPECT_EQ(head.dwBodyLen, 77u);
        // The coding mark is cleared in the buffer, so a second pass leaves it alone.
        EXPECT_EQ(outer.wFlags, flags & ~2);
        EXPECT_EQ(wire[12] | (wire[13] << 8), flags & ~2);
        ASSERT_EQ(TBX_F_MON_COM_PACKET_DecodeRecvPacket(wire.data(), static_cast<int>(wire.size()), nullptr,
                                                        nullptr),
                  1);
        EXPECT_EQ(Bytes(wire.begin() + 40, wire.end()), body);
    }
    // Uncoded flags leave the bytes as they are.
    for (uint16_t flags : {0x0000, 0x0004, 0x0006}) {
        Bytes wire = Send(flags, body);
        ASSERT_EQ(TBX_F_MON_COM_PACKET_DecodeRecvPacket(wire.data(), static_cast<int>(wire.size()), nullptr,
                                                        nullptr),
                  1);
        EXPECT_EQ(Bytes(wire.begin() + 40, wire.end()), body);
    }
}

TEST(PacketDecode, BrokenPacketsAreRefused) {
    const Bytes good = Send(0, Bytes(8, 0x55)); // total 48
    struct Case {
        const char* what;
        size_t at; // byte to patch (little-endian 32-bit value), or SIZE_MAX for none
        uint32_t value;
        int len;
    };
    const Case cases[] = {
        {"bad magic", 0, 0xFFFFFFFE, 48},
        {"total below the head", 4, 39, 48},
        {"total beyond what arrived", 4, 49, 48},
        {"huge total", 4, 0xFFFFFFF0, 48},
        {"body longer than the packet", 36, 9, 48},
        {"huge body length", 36, 0xFFFFFFFF, 48},
        {"fewer bytes than a head", SIZE_MAX, 0, 39},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes wire = good;
        if (c.at != SIZE_MAX) {
            for (int i = 0; i < 4; ++i) {
                wire[c.at + i] = static_cast<unsigned char>(c.value >> (8 * i));
            }
        }
        // Exactly the bytes that arrived, so reads past them show up under ASan.
        Bytes arrived(wire.begin(), wire.begin() + c.len);
        EXPECT_EQ(TBX_F_MON_COM_PACKET_DecodeRecvPacket(arrived.data(), c.len, nullptr, nullptr), 0);
    }
    // A shorter body than the total leaves room after it: accepted.
    Bytes shortBody = good;
    shortBody[36] = 3;
    EXPECT_EQ(TBX_F_MON_COM_PACKET_DecodeRecvPacket(shortBody.data(), 48, nullptr, nullptr), 1);
    // A total below what arrived: only the total is decoded and checked.
    Bytes longer = Send(2, Bytes(8, 0x55));
    longer.resize(60, 0xAB);
    EXPECT_EQ(TBX_F_MON_COM_PACKET_DecodeRecvPacket(longer.data(), 60, nullptr, nullptr), 1);
    EXPECT_EQ(Bytes(longer.begin() + 40, longer.begin() + 48), Bytes(8, 0x55));
    EXPECT_EQ(Bytes(longer.begin() + 48, longer.end()), Bytes(12, 0xAB));
}

} // namespace
