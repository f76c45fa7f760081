// The shared reader of the device's short replies: the "Ret" of each record layout is taken
// from its own place behind the 20-byte head, and a packet too short for the whole record
// gives -1 (the places are restated here from the layouts on purpose).
#include "TBX_PVM_DP_HZXM_Protocol.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// A packet of in_ulLen bytes, each 0x5A, with the little-endian value at in_ulAt.
std::vector<unsigned char> PacketWith(size_t in_ulLen, size_t in_ulAt, int32_t in_iValue) {
    std::vector<unsigned char> p(in_ulLen, 0x5A);
    if (in_ulAt + 4 <= in_ulLen) {
        const uint32_t v = static_cast<uint32_t>(in_iValue);
        for (int i = 0; i < 4; ++i) {
            p[in_ulAt + static_cast<size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
        }
    }
    return p;
}

struct Case {
    const char* name;
    int (*ret)(const unsigned char*, int);
    size_t retAt;    // where "Ret" stands in the packet
    size_t wholeLen; // head and record
};

const Case kCases[] = {
    {"session, name, ret", &TBX_F_PVM_DP_HZXM_RetOf<_TBX_S_PVM_DP_HZXM_PRO_BODY_SESSION_NAME_RET_RSP>, 84,
     88},
    {"name, session, ret", &TBX_F_PVM_DP_HZXM_RetOf<_TBX_S_PVM_DP_HZXM_PRO_BODY_RET_RSP>, 84, 88},
    {"session, ret", &TBX_F_PVM_DP_HZXM_RetOf<_TBX_S_PVM_DP_HZXM_PRO_BODY_SESSION_RET_RSP>, 52, 56},
};

TEST(HzxmReplyRet, EachLayoutReadsItsOwnPlaceAndNeedsTheWholeRecord) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        for (const int32_t value : {0, 107, -3}) {
            const std::vector<unsigned char> whole = PacketWith(c.wholeLen, c.retAt, value);
            EXPECT_EQ(c.ret(whole.data(), static_cast<int>(whole.size())), value);
            // Bytes after the record change nothing.
            std::vector<unsigned char> longer = whole;
            longer.push_back(0x01);
            EXPECT_EQ(c.ret(longer.data(), static_cast<int>(longer.size())), value);
        }
        const std::vector<unsigned char> p = PacketWith(c.wholeLen, c.retAt, 0);
        EXPECT_EQ(c.ret(p.data(), static_cast<int>(c.wholeLen) - 1), -1);
        EXPECT_EQ(c.ret(p.data(), 20), -1);
        EXPECT_EQ(c.ret(p.data(), 19), -1);
        EXPECT_EQ(c.ret(p.data(), -1), -1);
        EXPECT_EQ(c.ret(nullptr, static_cast<int>(c.wholeLen)), -1);
    }
}

TEST(HzxmReplyRet, ARecordIsCopiedFromBehindTheHeadOrLeftAlone) {
    std::vector<unsigned char> p(56, 0);
    for (size_t i = 0; i < p.size(); ++i) {
        p[i] = static_cast<unsigned char>(i);
    }
    _TBX_S_PVM_DP_HZXM_PRO_BODY_SESSION_RET_RSP r;
    ASSERT_TRUE(TBX_F_PVM_DP_HZXM_ReadRecord(p.data(), 56, &r));
    EXPECT_EQ(static_cast<unsigned char>(r.sSessionID[0]), 20);
    EXPECT_EQ(static_cast<unsigned char>(r.sSessionID[31]), 51);

    memset(&r, 0x77, sizeof r);
    EXPECT_FALSE(TBX_F_PVM_DP_HZXM_ReadRecord(p.data(), 55, &r));
    EXPECT_EQ(static_cast<unsigned char>(r.sSessionID[0]), 0x77);
    EXPECT_EQ(r.iRet, 0x77777777);
}

} // namespace
