// The unit-code scans of the raw parser (MPEG-4 and AVI kinds), of the start-code parser and
// of the F2-chunk parser, on short streams built by hand around the places a scan goes wrong:
// a code right after a zero, codes back to back, a code after the first bytes of another,
// near-codes and other formats' codes inside a unit, bytes before the first unit. Each stream
// is fed whole, a byte at a time, cut in two at every place around a code and in random
// pieces, and every feed must give the frames written down here from the unit tables.
#include "NewStream.h"
#include "RwStream.h"
#include "ShStream.h"
#include "media_helper.h"
#include "mpeg4_bits.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using sptest::Bytes;
using sptest::Cat;
using sptest::Code;
using sptest::Le;
using sptest::Pay;

constexpr int kVideo = TBX_D_SP_FRAME_VIDEO;
constexpr int kAudio = TBX_D_SP_FRAME_AUDIO;
constexpr int kInfo = TBX_D_SP_FRAME_INFO;
constexpr int kKey = TBX_D_SP_SUBTYPE_KEY;
constexpr int kP = TBX_D_SP_SUBTYPE_PREDICTED;
constexpr int kAny = -1;

// A frame as the parser gives it, its payload copied out.
struct Frame {
    int type = 0;
    int subtype = 0;
    int encode = 0;
    int64_t frameLength = 0;
    Bytes data;
};

// What a frame must be; kAny (or no payload) leaves a field unchecked.
struct Want {
    int type;
    int subtype;
    int encode;
    int64_t frameLength;
    std::optional<Bytes> data; // the payload, byte for byte; empty for a frame that carries nothing
};

std::string Show(const Frame& f) {
    return "type " + std::to_string(f.type) + " subtype " + std::to_string(f.subtype) + " encode " +
           std::to_string(f.encode) + " frame " + std::to_string(f.frameLength) + " data " +
           std::to_string(f.data.size());
}

struct Case {
    std::string name;
    Bytes stream;
    std::vector<Want> want;
    std::function<std::unique_ptr<StreamParser>(unsigned char* work)> parser;
};

// Every frame the parser gives for the stream in the given pieces (each a heap block of its own,
// so that a read outside it is caught), taken after each piece.
std::vector<Frame> Feed(const Case& c, const std::vector<size_t>& pieces) {
    Bytes work(TBX_D_SP_WORK_BUF_SIZE);
    std::unique_ptr<StreamParser> p = c.parser(work.data());
    std::vector<Frame> out;
    size_t at = 0;
    for (size_t n : pieces) {
        Bytes piece(c.stream.begin() + static_cast<long>(at), c.stream.begin() + static_cast<long>(at + n));
        at += n;
        p->ParseData(piece.data(), static_cast<int>(piece.size()));
        while (DH_FRAME_INFO* f = p->GetNextFrame()) {
            Frame g;
            g.type = f->nType;
            g.subtype = f->nSubType;
            g.encode = f->nEncodeType;
            g.frameLength = f->nFrameLength;
            if (f->nDataLength > 0) {
                g.data.assign(f->pContent, f->pContent + f->nDataLength);
            }
            out.push_back(std::move(g));
        }
    }
    return out;
}

::testing::AssertionResult Same(const std::vector<Frame>& got, const std::vector<Want>& want) {
    for (size_t i = 0; i < std::max(got.size(), want.size()); ++i) {
        if (i >= got.size()) {
            return ::testing::AssertionFailure() << "frame " << i << " missing of " << want.size();
        }
        if (i >= want.size()) {
            return ::testing::AssertionFailure()
                   << "frame " << i << " more than " << want.size() << ": " << Show(got[i]);
        }
        const Frame& g = got[i];
        const Want& w = want[i];
        if (g.type != w.type || (w.subtype != kAny && g.subtype != w.subtype) ||
            (w.encode != kAny && g.encode != w.encode) ||
            (w.frameLength != kAny && g.frameLength != w.frameLength) || (w.data && g.data != *w.data)) {
            return ::testing::AssertionFailure()
                   << "frame " << i << ": " << Show(g)
                   << (w.data && g.data != *w.data ? " (other payload)" : "") << ", want type " << w.type
                   << " subtype " << w.subtype << " encode " << w.encode << " frame " << w.frameLength
                   << " data " << (w.data ? std::to_string(w.data->size()) : "any");
        }
    }
    return ::testing::AssertionSuccess();
}

size_t Size(const Bytes& b) {
    return b.size();
}

// ------------------------------------------------------------------ the streams

Bytes KeyHeads() {
    sptest::VolSpec v;
    v.width = 176;
    v.height = 144;
    return Cat({sptest::SequenceHeads(), sptest::Vol(v)});
}

// An MPEG-4 stream with the start-code format's audio and information units.
Case RawCase() {
    // The key picture's last byte is a zero, so the next code follows a zero.
    const Bytes key = Cat({KeyHeads(), Code(0xB6), Pay(40, 1), {0x00}});
    const Bytes audioPay = Pay(16, 2);
    const Bytes audio = Cat({Code(0xF0), {14, 2, 16, 0}, audioPay});
    // Near-codes inside a picture: other start codes, a short prefix, and the first three
    // bytes of a code right before a whole one.
    const Bytes p1 = Cat({Code(0xB6),
                          Pay(10, 3),
                          {0, 0, 1, 0xB7},
                          Pay(5, 4),
                          {0, 0, 1, 0xF2},
                          Pay(3, 5),
                          {0, 0, 2},
                          Pay(9, 6),
                          {'0', '1', 'w', 'b'},
                          Pay(2, 7),
                          {0, 0, 1}});
    const Bytes infoPay = Pay(20, 8);
    const Bytes info = Cat({Code(0xF1), {1, 1, 7, 0, 22, 0, 18, 0}, infoPay});
    const Bytes p2 = Cat({Code(0xB6), Pay(6, 9)});
    const Bytes p3 = Code(0xB6); // a picture that is its code alone: codes back to back
    const Bytes p4 = Cat({Code(0xB6), Pay(30, 10), {0, 0, 0}});
    const Bytes open = Cat({Code(0xB6), Pay(3, 11)}); // never completed
    Case c;
    c.name = "raw";
    c.stream = Cat({key, audio, p1, info, p2, p3, p4, open});
    c.want = {
        {kVideo, kKey, 1, kAny, key},
        {kAudio, kP, 14, static_cast<int64_t>(Size(audio)), audioPay},
        {kVideo, kP, 1, static_cast<int64_t>(Size(p1)), p1},
        {kInfo, 1, kAny, static_cast<int64_t>(Size(info)), infoPay},
        {kVideo, kP, 1, static_cast<int64_t>(Size(p2)), p2},
        {kVideo, kP, 1, 4, p3},
        {kVideo, kP, 1, static_cast<int64_t>(Size(p4)), p4},
    };
    c.parser = [](unsigned char* w) { return std::make_unique<RwStream>(w, TBX_D_SP_MPEG_RAW, nullptr); };
    return c;
}

// AVI contents: pictures and "01wb" audio chunks.
Case AviCase() {
    auto chunk = [](const Bytes& data) {
        return Cat({{'0', '1', 'w', 'b'}, Le(static_cast<uint32_t>(data.size()), 4), data});
    };
    const Bytes key = Cat({KeyHeads(), Code(0xB6), Pay(30, 21)});
    const Bytes a1 = Pay(40, 22);
    const Bytes c1 = chunk(a1);
    // Another stream's chunk name and the first bytes of an audio chunk's, inside a picture.
    const Bytes p1 =
        Cat({Code(0xB6), Pay(8, 23), {'0', '0', 'd', 'c'}, Pay(4, 24), {'0', '1', 'w'}, Pay(2, 25)});
    const Bytes c2 = chunk(Pay(16, 26));                   // shorter than 32: no media
    const Bytes p2 = Cat({Code(0xB6), Pay(5, 27), {'0'}}); // a chunk name after its own first byte
    const Bytes a3 = Pay(32, 28);
    const Bytes c3 = chunk(a3);
    const Bytes open = Cat({Code(0xB6), Pay(2, 29)});
    Case c;
    c.name = "avi";
    c.stream = Cat({key, c1, p1, c2, p2, c3, open});
    c.want = {
        {kVideo, kKey, 1, kAny, key},
        {kAudio, kP, 31, static_cast<int64_t>(Size(c1)), a1},
        {kVideo, kP, 1, static_cast<int64_t>(Size(p1)), p1},
        {kInfo, kAny, kAny, 0, Bytes{}},
        {kVideo, kP, 1, static_cast<int64_t>(Size(p2)), p2},
        {kAudio, kP, 31, static_cast<int64_t>(Size(c3)), a3},
    };
    c.parser = [](unsigned char* w) {
        DH_FRAME_INFO avi{};
        avi.nFrameRate = 25;
        avi.nWidth = 320;
        avi.nHeight = 240;
        avi.nBitsPerSample = 8;
        avi.nSamplesPerSecond = 8000;
        return std::make_unique<RwStream>(w, TBX_D_SP_MPEG_AVI, &avi);
    };
    return c;
}

// The start-code format: key and other pictures, audio and information units.
Case StartCodeCase() {
    // 2024-02-16 11:11:03: year-2000 in bits 26-31, month 22-25, day 17-21, hour 12-16, minute
    // 6-11, second 0-5.
    const uint32_t date = (24u << 26) | (2u << 22) | (16u << 17) | (11u << 12) | (11u << 6) | 3u;
    const Bytes kPay = Cat({Pay(20, 31), {0, 0, 1, 0xB6}, Pay(16, 32)}); // another format's code inside
    const Bytes key = Cat({Code(0xFB), {1, 0xE0 | 25, 44, 36}, Le(date, 4), Le(40, 3), {1}, kPay});
    const Bytes aPay = Cat({Pay(8, 33), {0, 0, 1, 0xFA}}); // a code of this format inside a payload
    const Bytes audio = Cat({Code(0xF0), {10, 2}, Le(12, 2), aPay});
    const Bytes pPay = Pay(20, 34);
    const Bytes p1 = Cat({Code(0xFA), Le(20, 3), {2}, pPay});
    const Bytes p2Pay = Cat({Pay(5, 35), {0, 0, 0}}); // zeros right before the next code
    const Bytes p2 = Cat({Code(0xFC), Le(8, 3), {3}, p2Pay});
    const Bytes info = Cat({Code(0xF1), {3, 0, 0, 0}, {0x11, 0x22, 0x33, 0x44}});
    const Bytes p3Pay = Pay(16, 36);
    const Bytes p3 = Cat({Code(0xFC), Le(16, 3), {4}, p3Pay});
    const Bytes open = Cat({Code(0xFA), Le(4, 3), {5}});
    // Bytes before the first unit: other formats' codes and zeros, which the scan passes over
    // to the first code of this one.
    const Bytes lead = {0x12, 0, 0, 1, 0xF2, 0, 0, 1, 0xB6, 0, 0, 0, 0};
    Case c;
    c.name = "startcode";
    c.stream = Cat({lead, key, audio, p1, p2, info, p3, open});
    c.want = {
        {kVideo, kKey, 1, 56, kPay}, {kAudio, kAny, 22, 20, aPay},          {kVideo, kP, 1, 28, pPay},
        {kVideo, kP, 4, 16, p2Pay},  {kInfo, kAny, kAny, 12, std::nullopt}, // no media
        {kVideo, kP, 4, 24, p3Pay},
    };
    c.parser = [](unsigned char* w) { return std::make_unique<NewStream>(w); };
    return c;
}

// F2 chunks of 1024 bytes carrying an MPEG-4 stream, with an audio unit between two of them.
Case ChunkCase() {
    const Bytes key = Cat({KeyHeads(), Code(0xB6), Pay(700, 41)});
    const Bytes p1 = Cat({Code(0xB6), Pay(900, 42)});
    const Bytes p2 = Cat({Code(0xB6), Pay(300, 43)});
    Bytes inner = Cat({key, p1, p2, Code(0xB6)});
    const Bytes pad = Pay(3 * 1024 - inner.size(), 44);
    inner.insert(inner.end(), pad.begin(), pad.end());
    auto chunk = [&inner](uint32_t seq) {
        const size_t at = (seq - 1) * 1024;
        return Cat(
            {Code(0xF2),
             {0, 25 << 3, 0x60, 0x49},
             Le(1700000000, 4),
             Le(seq, 4),
             Bytes(inner.begin() + static_cast<long>(at), inner.begin() + static_cast<long>(at + 1024))});
    };
    const Bytes aPay = Pay(16, 45);
    const Bytes audio = Cat({Code(0xF0), {10, 2}, Le(16, 2), Pay(8, 46), aPay});
    Case c;
    c.name = "f2chunks";
    c.stream = Cat({chunk(1), audio, chunk(2), chunk(3), Code(0xF2), {0, 25 << 3}}); // the last head is cut
    c.want = {
        {kVideo, kKey, 1, kAny, key},
        {kAudio, kAny, 10, 32, aPay}, // the carried type, unchanged
        {kVideo, kP, 1, static_cast<int64_t>(Size(p1)), p1},
        {kVideo, kP, 1, static_cast<int64_t>(Size(p2)), p2},
    };
    c.parser = [](unsigned char* w) { return std::make_unique<ShStream>(w); };
    return c;
}

std::vector<Case> Cases() {
    return {RawCase(), AviCase(), StartCodeCase(), ChunkCase()};
}

class UnitCuts : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        // The records hold local times.
        setenv("TZ", "UTC", 1);
        tzset();
    }
    Case c = Cases().at(static_cast<size_t>(GetParam()));
};

TEST_P(UnitCuts, WholeAndByteByByte) {
    EXPECT_TRUE(Same(Feed(c, {c.stream.size()}), c.want)) << "whole";
    EXPECT_TRUE(Same(Feed(c, std::vector<size_t>(c.stream.size(), 1)), c.want)) << "a byte at a time";
}

// The places to cut at: all of them in a short stream; in a long one those from 16 bytes before
// to 16 after the first byte of every code (00 00 01, "01wb"), the chunks' edges among them.
std::vector<size_t> CutPlaces(const Bytes& s) {
    std::vector<size_t> out;
    if (s.size() <= 1000) {
        for (size_t cut = 1; cut < s.size(); ++cut) {
            out.push_back(cut);
        }
        return out;
    }
    std::vector<bool> near(s.size() + 1, false);
    for (size_t i = 0; i + 3 <= s.size(); ++i) {
        const bool code =
            (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) ||
            (i + 4 <= s.size() && s[i] == '0' && s[i + 1] == '1' && s[i + 2] == 'w' && s[i + 3] == 'b');
        if (code) {
            for (size_t k = i > 16 ? i - 16 : 1; k <= i + 16 && k < s.size(); ++k) {
                near[k] = true;
            }
        }
    }
    for (size_t cut = 1; cut < s.size(); ++cut) {
        if (near[cut]) {
            out.push_back(cut);
        }
    }
    return out;
}

TEST_P(UnitCuts, CutInTwoAroundEveryCode) {
    for (size_t cut : CutPlaces(c.stream)) {
        ASSERT_TRUE(Same(Feed(c, {cut, c.stream.size() - cut}), c.want)) << "cut at " << cut;
    }
}

TEST_P(UnitCuts, RandomPieces) {
    for (size_t maxPiece : {3u, 7u, 33u, 300u}) {
        for (uint64_t seed = 1; seed <= 20; ++seed) {
            ASSERT_TRUE(Same(Feed(c, sptest::RandomPieces(c.stream.size(), seed, maxPiece)), c.want))
                << "pieces of at most " << maxPiece << ", seed " << seed;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, UnitCuts, ::testing::Range(0, 4),
                         [](const ::testing::TestParamInfo<int>& i) {
                             return Cases().at(static_cast<size_t>(i.param)).name;
                         });

} // namespace
