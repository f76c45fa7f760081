// G.711 A-law and mu-law: both decoders against python's audioop for every code, the
// encoders against audioop for every non-negative sample (where every coder agrees), negative
// A-law samples against a table of codes worked out from the coding rule itself (coders of
// other libraries round negative samples another way, and devices expect this one), and the
// round trip of every code. Negative mu-law samples follow this coder's own magnitude rule
// (audioop rounds them differently), so they are held to the quantisation error instead.
#include "TBX_PVM_CODEC_G711.h"
#include "codec_helper.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

using codectest::BytesToSamples;
using codectest::Oracle;
using codectest::SamplesToBytes;

struct Law {
    const char* name;
    int (*encode)(unsigned char*, const short*, int);
    int (*decode)(short*, const unsigned char*, int);
    unsigned char (*one)(int);
    const char* toLinear;
    const char* fromLinear;
};

const Law kLaws[] = {
    {"A-law", g711a_encode, g711a_decode, linear2alaw, "alaw2lin", "lin2alaw"},
    {"mu-law", g711u_encode, g711u_decode, linear2ulaw, "ulaw2lin", "lin2ulaw"},
};

std::vector<unsigned char> AllCodes() {
    std::vector<unsigned char> c(256);
    for (int i = 0; i < 256; ++i) {
        c[i] = static_cast<unsigned char>(i);
    }
    return c;
}

TEST(G711, DecodersEqualAudioopForEveryCode) {
    const std::vector<unsigned char> codes = AllCodes();
    const std::vector<uint8_t> bytes(codes.begin(), codes.end());
    const auto refs = Oracle({{kLaws[0].toLinear, bytes}, {kLaws[1].toLinear, bytes}});
    for (size_t l = 0; l < 2; ++l) {
        const Law& law = kLaws[l];
        const codectest::OracleResult& ref = refs[l];
        SCOPED_TRACE(law.name);
        ASSERT_TRUE(ref.ok);
        std::vector<short> mine(256);
        ASSERT_EQ(law.decode(mine.data(), codes.data(), 256), 512);
        EXPECT_EQ(mine, BytesToSamples(ref.out));
    }
}

TEST(G711, EncodersEqualAudioopForEveryNonNegativeSample) {
    std::vector<short> samples(32768);
    for (int i = 0; i < 32768; ++i) {
        samples[i] = static_cast<short>(i);
    }
    const std::vector<uint8_t> bytes = SamplesToBytes(samples);
    const auto refs = Oracle({{kLaws[0].fromLinear, bytes}, {kLaws[1].fromLinear, bytes}});
    for (size_t l = 0; l < 2; ++l) {
        const Law& law = kLaws[l];
        const codectest::OracleResult& ref = refs[l];
        SCOPED_TRACE(law.name);
        ASSERT_TRUE(ref.ok);
        std::vector<uint8_t> mine(samples.size());
        ASSERT_EQ(law.encode(mine.data(), samples.data(), 32768), 32768);
        ASSERT_EQ(mine.size(), ref.out.size());
        for (size_t i = 0; i < mine.size(); ++i) {
            ASSERT_EQ(mine[i], ref.out[i]) << "sample " << i;
        }
    }
}

// Codes of the rule: magnitude x for x >= 0 (mask 0xD5), -x - 8 and at least 0 for x < 0
// (mask 0x55); segment by the segment ends 0xFF .. 0x7FFF; four bits from (m >> 4) in
// segments 0 and 1, else from (m >> (segment + 3)). Worked out apart from this coder; the
// negative samples are chosen where taking -x - 1 instead would give another code.
TEST(G711, AlawCodesOfTheRule) {
    struct Case {
        int sample;
        unsigned char code;
    };
    const Case cases[] = {
        {0, 0xD5},      {1, 0xD5},      {15, 0xD5},     {16, 0xD4},     {255, 0xDA},    {256, 0xC5},
        {32767, 0xAA},  {-1, 0x55},     {-7, 0x55},     {-8, 0x55},     {-9, 0x55},     {-16, 0x55},
        {-17, 0x55},    {-23, 0x55},    {-24, 0x54},    {-32, 0x54},    {-263, 0x5A},   {-264, 0x45},
        {-520, 0x75},   {-528, 0x75},   {-1031, 0x7A},  {-1032, 0x65},  {-4103, 0x1A},  {-4104, 0x05},
        {-16391, 0x3A}, {-16392, 0x25}, {-31751, 0x2B}, {-31752, 0x2A}, {-32768, 0x2A},
    };
    std::vector<short> samples;
    std::vector<unsigned char> want;
    for (const Case& c : cases) {
        EXPECT_EQ(linear2alaw(c.sample), c.code) << c.sample;
        samples.push_back(static_cast<short>(c.sample));
        want.push_back(c.code);
    }
    // The buffer encoder the modules call gives the same codes.
    std::vector<unsigned char> got(samples.size());
    ASSERT_EQ(g711a_encode(got.data(), samples.data(), static_cast<int>(samples.size())),
              static_cast<int>(samples.size()));
    EXPECT_EQ(got, want);
}

TEST(G711, EncodingADecodedCodeGivesTheCodeBack) {
    const std::vector<unsigned char> codes = AllCodes();
    for (const Law& law : kLaws) {
        SCOPED_TRACE(law.name);
        std::vector<short> lin(256);
        law.decode(lin.data(), codes.data(), 256);
        std::vector<unsigned char> again(256);
        law.encode(again.data(), lin.data(), 256);
        for (int c = 0; c < 256; ++c) {
            if (law.encode == g711u_encode && c == 0x7F) {
                // mu-law has a negative zero: it decodes to 0, which encodes as 0xFF.
                EXPECT_EQ(lin[c], 0);
                EXPECT_EQ(again[c], 0xFF);
                continue;
            }
            EXPECT_EQ(again[c], c) << "code " << c << " decodes to " << lin[c];
        }
    }
}

TEST(G711, EverySampleStaysWithinTheQuantisationError) {
    for (const Law& law : kLaws) {
        SCOPED_TRACE(law.name);
        for (int x = -32768; x <= 32767; ++x) {
            const short s = static_cast<short>(x);
            unsigned char c = 0;
            short back = 0;
            law.encode(&c, &s, 1);
            law.decode(&back, &c, 1);
            // The top segment's step is 1024; mu-law clips above 32635 to 32124.
            ASSERT_LE(std::abs(back - x), std::abs(x) / 16 + 16) << x << " -> " << int(c) << " -> " << back;
            ASSERT_EQ(law.one(x), c);
        }
    }
}

TEST(G711, ValuesAndCounts) {
    struct Case {
        unsigned char (*f)(int);
        int sample;
        int code;
    };
    const Case cases[] = {
        {linear2alaw, 0, 0xD5},      {linear2alaw, -1, 0x55},      {linear2alaw, -7, 0x55},
        {linear2alaw, -8, 0x55},     {linear2alaw, 32767, 0xAA},   {linear2alaw, -32768, 0x2A},
        {linear2alaw, 100000, 0xAA}, {linear2alaw, -100000, 0x2A}, {linear2ulaw, 0, 0xFF},
        {linear2ulaw, 32767, 0x80},  {linear2ulaw, -32768, 0x00},  {linear2ulaw, 99999, 0x80},
        {linear2ulaw, -99999, 0x00},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.f(c.sample), c.code) << c.sample;
    }
    const unsigned char codes[2] = {0xD5, 0x55};
    short out[2] = {};
    EXPECT_EQ(g711a_decode(out, codes, 2), 4);
    EXPECT_EQ(out[0], 8);
    EXPECT_EQ(out[1], -8);
    const short in[3] = {1, 2, 3};
    unsigned char enc[3];
    EXPECT_EQ(g711a_encode(enc, in, 3), 3);
    EXPECT_EQ(g711u_encode(enc, in, 3), 3);
    for (int n : {0, -1}) {
        EXPECT_EQ(g711a_decode(out, codes, n), 0);
        EXPECT_EQ(g711u_decode(out, codes, n), 0);
        EXPECT_EQ(g711a_encode(enc, in, n), 0);
    }
    EXPECT_EQ(g711u_decode(nullptr, codes, 2), 0);
}

} // namespace
