// The raw stream parser: MPEG-4 elementary streams with start-code audio and information
// units, and AVI contents; units built by hand and streams made by ffmpeg.
#include "RwStream.h"
#include "media_helper.h"
#include "mpeg4_bits.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using sptest::Bytes;
using sptest::Cat;
using sptest::Code;
using sptest::Pay;
using sptest::Taken;

// Builds the heads that precede an MPEG-4 key picture: the sequence heads from the test support,
// then a video object layer with only its width and height set on the VolSpec, all other layer
// fields left at their VolSpec defaults.
Bytes KeyHeads(int w, int h) {
    sptest::VolSpec v;
    v.width = w;
    v.height = h;
    return Cat({sptest::SequenceHeads(), sptest::Vol(v)});
}

// A picture unit is the 4-byte start code 00 00 01 B6 plus `n` seeded bytes, so its length is n +
// 4; the tests rely on this, e.g. Vop(20, 4) comes back as 24 bytes and Vop(50, 2) as 54.
Bytes Vop(size_t n, uint64_t seed) {
    return Cat({Code(0xB6), Pay(n, seed)});
}

// Audio unit: code 0xF0, a type byte, a rate byte, then the payload length as 16-bit
// little-endian, then the payload. For 320 bytes the length bytes are 0x40, 0x01.
Bytes Audio(uint8_t type, uint8_t rate, const Bytes& payload) {
    return Cat({Code(0xF0),
                {type, rate, static_cast<uint8_t>(payload.size()), static_cast<uint8_t>(payload.size() >> 8)},
                payload});
}

struct Rw {
    // The parser gets `buf.data()` here. This works only because `buf` is declared before `p`, and
    // members are built in declaration order. If `p` were declared first, it would be built with a
    // pointer into a vector that does not exist yet.
    explicit Rw(int kind = TBX_D_SP_MPEG_RAW, const DH_FRAME_INFO* avi = nullptr)
        : p(buf.data(), kind, avi) {}
    Bytes buf = Bytes(TBX_D_SP_WORK_BUF_SIZE);
    RwStream p;
    std::vector<Bytes> held; // inputs the frames may point into
    std::vector<DH_FRAME_INFO> Feed(Bytes in) { return sptest::FeedRecords(&p, &held, std::move(in)); }
};

// A unit closes only when the next start code is seen, so four pictures give three frames and the
// last stays open. With no sequence heads yet, each closed picture is a video record with no data.
TEST(RwStream, PicturesWithoutSequenceHeadsAreInvalid) {
    Rw r;
    auto frames = r.Feed(Cat({Vop(100, 1), Vop(100, 2), Vop(100, 3), Vop(100, 4)}));
    ASSERT_EQ(frames.size(), 3u);
    for (const auto& f : frames) {
        EXPECT_EQ(f.nType, TBX_D_SP_FRAME_VIDEO);
        EXPECT_EQ(f.nDataLength, 0);
    }
}

// `before` gives frame 0 as an empty record. The key frame's data is the whole of `key`, heads
// included, because the frame starts at the sequence code, not at the picture code. Vop(10, 4)
// only closes `next`.
TEST(RwStream, KeyHeadsMakeAKeyPictureStartingAtTheSequenceCode) {
    Rw r;
    Bytes before = Vop(50, 1); // a picture before any key picture is not given out
    Bytes key = Cat({KeyHeads(704, 576), Vop(300, 2)});
    Bytes next = Vop(120, 3);
    auto frames = r.Feed(Cat({before, key, next, Vop(10, 4)}));
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].nDataLength, 0);
    const auto& k = frames[1];
    EXPECT_EQ(k.nSubType, TBX_D_SP_SUBTYPE_KEY);
    EXPECT_EQ(k.nWidth, 704);
    EXPECT_EQ(k.nHeight, 576);
    EXPECT_EQ(k.nEncodeType, 1);
    ASSERT_EQ(k.nDataLength, static_cast<int64_t>(key.size()));
    EXPECT_EQ(0, std::memcmp(k.pContent, key.data(), key.size()));
    EXPECT_EQ(frames[2].nSubType, TBX_D_SP_SUBTYPE_PREDICTED);
    ASSERT_EQ(frames[2].nDataLength, static_cast<int64_t>(next.size()));
    EXPECT_EQ(0, std::memcmp(frames[2].pContent, next.data(), next.size()));
}

// Shape 1 is a non-rectangular layer. The expected size is 352 x 288, not the VolSpec's own width
// and height.
TEST(RwStream, NonRectangularLayerGivesTheDefaultSize) {
    Rw r;
    sptest::VolSpec v;
    v.shape = 1;
    auto frames = r.Feed(Cat({sptest::SequenceHeads(), sptest::Vol(v), Vop(80, 1), Vop(10, 2)}));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].nSubType, TBX_D_SP_SUBTYPE_KEY);
    EXPECT_EQ(frames[0].nWidth, 352);
    EXPECT_EQ(frames[0].nHeight, 288);
}

TEST(RwStream, FrameRateFromTheBytesAfterTheLayerCode) {
    // Bytes after 00 00 01 20 (V+1 onwards), as devices lay them out; the rest of the head
    // follows so the unit reaches its picture.
    struct Case {
        Bytes after;
        int rate;
    } cases[] = {
        {{0x00, 0xC8, 0x88, 0x0C, 0x80, 0x20, 0x04, 0x40}, 0}, // set below
        {{0x00, 0x86, 0x00, 0x00, 0x64}, 25},                  // (0x000064 >> 2) = 25
        {{0x00, 0x86, 0x00, 0x01, 0x00}, 25},                  // 64 > 30 becomes 25
        {{0x00, 0x86, 0x00, 0x00, 0x3C}, 15},
        {{0x00, 0xCA, 0x00, 0x00, 0x00, 0xA0}, 20}, // 0xA0 >> 3
        {{0x00, 0xC8, 0x08, 0x80, 0x0C, 0x80}, 25}, // 12 * 2 + 1
    };
    // First case: A = (0x0C & 0x7F) * 512 + 0x80 * 2 + (0x20 >> 7) = 6400; B = (0x20 & 0x1F) * 1024 +
    // 0x04 * 4 + (0x40 >> 6) = 17; 6400 / 17 = 376.
    cases[0].rate = 376;
    for (const auto& c : cases) {
        Rw r;
        // Each case's bytes follow the layer code 0x20. The two 0xFF bytes then end the head
        // before the picture code, and the second picture closes the key picture.
        Bytes heads = Cat({sptest::SequenceHeads(), Code(0x20), c.after, {0xFF, 0xFF}});
        auto frames = r.Feed(Cat({heads, Vop(40, 1), Vop(10, 2)}));
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].nSubType, TBX_D_SP_SUBTYPE_KEY);
        // The second byte names the case in the failure message. The first and last cases share
        // 0xC8, so the expected rate tells them apart.
        EXPECT_EQ(frames[0].nFrameRate, c.rate) << "second byte " << int(c.after[1]);
    }
}

// After the group code the writer puts 5 + 6 + 1 + 6 + 2 = 20 bits, then stuffs to a byte
// boundary. The expected timestamp is 13 * 3600 + 47 * 60 + 29 = 49649 seconds.
TEST(RwStream, GroupOfPicturesTimeCode) {
    Rw r;
    // time code 13:47:29 = hours 01101, minutes 101111, marker 1, seconds 011101.
    sptest::BitWriter w;
    w.Code(0xB3);
    w.Put(13, 5);
    w.Put(47, 6);
    w.Put(1, 1);
    w.Put(29, 6);
    w.Put(0, 2);
    w.Stuff();
    auto frames = r.Feed(Cat({KeyHeads(352, 288), w.bytes(), Vop(40, 1), Vop(10, 2)}));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].nHour, 13);
    EXPECT_EQ(frames[0].nMinute, 47);
    EXPECT_EQ(frames[0].nSecond, 29);
    EXPECT_EQ(frames[0].nTimeStamp, 13 * 3600 + 47 * 60 + 29);
}

TEST(RwStream, AudioAndInformationUnits) {
    Rw r;
    // The size bytes 22 and 18 are expected back as 352 and 288, i.e. sixteen times each. Only the
    // 20 bytes after the 8 fixed bytes count as this unit's data.
    Bytes info12 = Cat({Code(0xF1), {1, 1, 7, 0, 22, 0, 18, 0}, Pay(20, 3)});
    // The 16-bit little-endian pairs 0x0280 and 0x01E0 give width 640 and height 480. The expected
    // data length 17 is the whole unit: 4 code bytes plus 13 bytes.
    Bytes info6 = Cat({Code(0xF1), {6, 1, 0xE8, 0x07, 3, 0, 0x80, 0x02, 0xE0, 0x01, 9, 8, 7}});
    Bytes infoOther = Cat({Code(0xF1), {4, 1, 0xAA, 0xBB}});
    // The last audio unit stays open and only closes `infoOther`, so six units give five frames.
    auto frames = r.Feed(Cat({Audio(14, 2, Pay(320, 1)), Audio(10, 4, Pay(64, 2)), info12, info6, infoOther,
                              Audio(14, 2, Pay(4, 9))}));
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_EQ(frames[0].nType, TBX_D_SP_FRAME_AUDIO);
    EXPECT_EQ(frames[0].nEncodeType, 14);
    EXPECT_EQ(frames[0].nDataLength, 320);
    EXPECT_EQ(frames[0].nSamplesPerSecond, 8000);
    EXPECT_EQ(frames[0].nBitsPerSample, 16);
    EXPECT_EQ(frames[0].nChannels, 1);
    EXPECT_EQ(frames[1].nEncodeType, 10); // kept as carried
    EXPECT_EQ(frames[1].nSamplesPerSecond, 16000);
    EXPECT_EQ(frames[2].nType, TBX_D_SP_FRAME_INFO);
    EXPECT_EQ(frames[2].nSubType, 1);
    EXPECT_EQ(frames[2].nWidth, 352);
    EXPECT_EQ(frames[2].nHeight, 288);
    EXPECT_EQ(frames[2].nParam1, 7);
    EXPECT_EQ(frames[2].nParam2, 1);
    EXPECT_EQ(frames[2].nDataLength, 20);
    EXPECT_EQ(frames[3].nSubType, 6);
    EXPECT_EQ(frames[3].nYear, 2024);
    EXPECT_EQ(frames[3].nMonth, 3);
    EXPECT_EQ(frames[3].nWidth, 640);
    EXPECT_EQ(frames[3].nHeight, 480);
    EXPECT_EQ(frames[3].nHour, 9);
    EXPECT_EQ(frames[3].nSecond, 7);
    EXPECT_EQ(frames[3].nDataLength, 17);
    EXPECT_EQ(frames[4].nParam2, 0);
    EXPECT_EQ(frames[4].nDataLength, 2);
}

// The length field reads 0x1000 = 4096, but only 40 bytes lie before the next code. The frame is
// still given out, with no data. The second audio unit stays open.
TEST(RwStream, AudioLengthBeyondItsUnitCarriesNothing) {
    Rw r;
    Bytes lying = Cat({Code(0xF0), {14, 2, 0x00, 0x10}, Pay(40, 1)}); // says 4096
    auto frames = r.Feed(Cat({lying, Audio(14, 2, Pay(8, 2))}));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].nDataLength, 0);
}

TEST(RwStream, AviChunks) {
    DH_FRAME_INFO avi{};
    avi.nFrameRate = 25;
    avi.nWidth = 320;
    avi.nHeight = 240;
    avi.nBitsPerSample = 8;
    avi.nSamplesPerSecond = 8000;
    Rw r(TBX_D_SP_MPEG_AVI, &avi);
    // An AVI chunk head: four tag bytes, then a 32-bit little-endian size whose upper two bytes
    // are zero here. The chunk data follows.
    auto chunk = [](const Bytes& data) {
        return Cat({{'0', '1', 'w', 'b', static_cast<uint8_t>(data.size()),
                     static_cast<uint8_t>(data.size() >> 8), 0, 0},
                    data});
    };
    Bytes key = Cat({KeyHeads(704, 576), Vop(200, 1)});
    // Frames expected: the key picture (closed by the first chunk), the 1024-byte audio chunk, an
    // info record with zero lengths for the 16-byte chunk, and Vop(30, 4) as 34 bytes. The last
    // chunk stays open.
    auto frames = r.Feed(Cat({key, chunk(Pay(1024, 2)), chunk(Pay(16, 3)), Vop(30, 4), chunk(Pay(40, 5))}));
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0].nSubType, TBX_D_SP_SUBTYPE_KEY);
    EXPECT_EQ(frames[0].nWidth, 320); // the AVI header's size, not the layer's
    EXPECT_EQ(frames[0].nFrameRate, 25);
    EXPECT_EQ(frames[1].nType, TBX_D_SP_FRAME_AUDIO);
    EXPECT_EQ(frames[1].nEncodeType, 31);
    EXPECT_EQ(frames[1].nDataLength, 1024);
    EXPECT_EQ(frames[1].nBitsPerSample, 8);
    EXPECT_EQ(frames[1].nSamplesPerSecond, 8000);
    EXPECT_EQ(frames[2].nType, TBX_D_SP_FRAME_INFO);
    EXPECT_EQ(frames[2].nFrameLength, 0);
    EXPECT_EQ(frames[2].nDataLength, 0);
    EXPECT_EQ(frames[3].nType, TBX_D_SP_FRAME_VIDEO);
    EXPECT_EQ(frames[3].nDataLength, 34);
}

TEST(RwStream, UnitsAcrossInputsComeWholeFromTheWorkBuffer) {
    // The key heads and the picture come in three inputs, the heads themselves split, so the
    // look-back has to reach into what was kept; the first input starts right at a sequence code.
    Bytes key = Cat({KeyHeads(176, 144), Vop(500, 1)});
    Bytes next = Vop(60, 2);
    Bytes all = Cat({key, next, Vop(5, 3)});
    // key.size() - 504 is where the picture code starts. So -510 cuts 6 bytes before it, inside
    // the heads, and -502 splits the picture code itself between 00 00 and 01 B6. Values 3, 10 and
    // 20 cut inside the sequence heads.
    for (size_t cut1 : {size_t{3}, size_t{10}, size_t{20}, key.size() - 510, key.size() - 502}) {
        Rw r;
        // Cuts inside the picture body, 200 bytes before the end of `key`, so the key picture
        // spans all three inputs.
        size_t cut2 = key.size() - 200;
        auto f1 = r.Feed(Bytes(all.begin(), all.begin() + static_cast<long>(cut1)));
        auto f2 = r.Feed(Bytes(all.begin() + static_cast<long>(cut1), all.begin() + static_cast<long>(cut2)));
        auto f3 = r.Feed(Bytes(all.begin() + static_cast<long>(cut2), all.end()));
        EXPECT_TRUE(f1.empty());
        EXPECT_TRUE(f2.empty());
        ASSERT_EQ(f3.size(), 2u) << cut1;
        EXPECT_EQ(f3[0].nSubType, TBX_D_SP_SUBTYPE_KEY) << cut1;
        EXPECT_EQ(f3[0].nWidth, 176) << cut1;
        ASSERT_EQ(f3[0].nDataLength, static_cast<int64_t>(key.size())) << cut1;
        EXPECT_EQ(0, std::memcmp(f3[0].pContent, key.data(), key.size())) << cut1;
        // The joined key picture must be read from the parser's work buffer, not from any single
        // input.
        EXPECT_GE(f3[0].pContent, r.buf.data());
        EXPECT_LT(f3[0].pContent, r.buf.data() + r.buf.size());
        ASSERT_EQ(f3[1].nDataLength, static_cast<int64_t>(next.size()));
        EXPECT_EQ(0, std::memcmp(f3[1].pContent, next.data(), next.size()));
    }
}

TEST(RwStream, KeptUnitMovesToTheFrontOnlyWhenTheInputDoesNotFitAfterIt) {
    // The start of b is kept after a, completed in the work buffer. The next input completes b
    // and ends inside c; with a long c it does not fit after b's start: b and c must still
    // come out whole.
    const Bytes a = Cat({KeyHeads(352, 288), Vop(100000, 1)});
    const Bytes b = Vop(200000, 2);
    for (size_t cBody : {size_t{10}, size_t{250000}}) {
        SCOPED_TRACE("c " + std::to_string(cBody));
        const Bytes c = Vop(cBody, 3);
        const Bytes all = Cat({a, b, c, Vop(20, 4)});
        const size_t cuts[] = {0, 1000, a.size() + 150000, a.size() + b.size() + c.size() - 5, all.size()};
        const Bytes* want[] = {nullptr, &a, &b, &c};
        Rw r;
        for (size_t i = 0; i + 1 < std::size(cuts); ++i) {
            auto got = r.Feed(Bytes(all.begin() + static_cast<long>(cuts[i]),
                                    all.begin() + static_cast<long>(cuts[i + 1])));
            if (!want[i]) {
                EXPECT_TRUE(got.empty());
                continue;
            }
            ASSERT_EQ(got.size(), 1u) << "input " << i;
            ASSERT_EQ(got[0].nDataLength, static_cast<int64_t>(want[i]->size())) << "input " << i;
            EXPECT_EQ(0, std::memcmp(got[0].pContent, want[i]->data(), want[i]->size())) << "input " << i;
        }
    }
}

TEST(RwStream, OversizedUnitIsDropped) {
    Rw r;
    // Vop(100, 1) is closed and given out, while the 300004-byte picture stays open.
    auto frames = r.Feed(Cat({KeyHeads(352, 288), Vop(100, 1), Vop(300000, 2)}));
    ASSERT_EQ(frames.size(), 1u);
    // 300004 + 300000 bytes of one open picture pass the existing 528195 limit.
    frames = r.Feed(Pay(300000, 3)); // the open picture would pass 528195 bytes
    EXPECT_TRUE(frames.empty());
    // Data length 24 is Vop(20, 4) alone. The remains of the dropped picture are not prefixed to
    // it.
    frames = r.Feed(Cat({Vop(20, 4), Vop(20, 5)}));
    ASSERT_EQ(frames.size(), 1u); // the dropped picture does not come back
    EXPECT_EQ(frames[0].nDataLength, 24);
}

TEST(RwStream, ResetLevels) {
    Rw r(TBX_D_SP_MPEG_SH);
    Bytes key = Cat({KeyHeads(352, 288), Vop(100, 1)});
    r.Feed(Cat({key, Vop(50, 2)}));
    // ReSet(1) returns 54, the length of the still-open Vop(50, 2), and keeps the earlier key
    // picture. The next frame then starts at the buffer's front.
    EXPECT_EQ(r.p.ReSet(1), 54); // the open picture moves to the front and stays open
    auto frames = r.Feed(Vop(10, 3));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].pContent, r.buf.data());
    EXPECT_EQ(frames[0].nDataLength, 54);
    // ReSet(0) returns 0 and also forgets the key picture. Pictures afterwards come out empty, as
    // in the test without sequence heads.
    EXPECT_EQ(r.p.ReSet(0), 0);
    frames = r.Feed(Cat({Vop(10, 4), Vop(10, 5)}));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].nDataLength, 0); // key picture forgotten
}

// ------------------------------------------------------------------ streams from ffmpeg

class RawMedia : public ::testing::Test {
  protected:
    // If the ffmpeg media cannot be prepared, the test is skipped with the reason. Otherwise the
    // fixture reads the source pictures and the A-law units at 8000 Hz mono, 50 of each, for
    // comparison.
    void SetUp() override {
        std::string why;
        if (!sptest::EnsureMedia(&media_, &why)) {
            GTEST_SKIP() << why;
        }
        m4v_ = sptest::SourceUnits(media_.m4v, "-f m4v", "0:v", true);
        audio_ = sptest::SourceUnits(media_.alaw, "-f alaw -ar 8000 -ac 1", "0:a", false);
        ASSERT_EQ(m4v_.size(), 50u);
        ASSERT_EQ(audio_.size(), 50u);
    }

    // Frame i's first bytes are source unit i (MD5 by ffmpeg); at most `tail` bytes follow.
    void ExpectPrefixes(const std::vector<Taken>& frames, const std::vector<sptest::SourceUnit>& src,
                        size_t tail) {
        // There may be fewer frames than source units, but not more. Frame i is compared with
        // source unit i.
        ASSERT_LE(frames.size(), src.size());
        std::vector<Bytes> blocks;
        for (size_t i = 0; i < frames.size(); ++i) {
            // A frame may run past its source unit by at most `tail` bytes. Only the first
            // src[i].size bytes are hashed, all in one Md5s call.
            ASSERT_GE(frames[i].data.size(), src[i].size) << i;
            EXPECT_LE(frames[i].data.size() - src[i].size, tail) << i;
            blocks.emplace_back(frames[i].data.begin(),
                                frames[i].data.begin() + static_cast<long>(src[i].size));
        }
        auto md5 = sptest::Md5s(blocks);
        ASSERT_EQ(md5.size(), blocks.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(md5[i], src[i].md5) << i;
        }
    }

    void ExpectKeys(const std::vector<Taken>& video, const std::vector<sptest::SourceUnit>& src) {
        // Key flags are compared pairwise, only up to the shorter of the two lists.
        for (size_t i = 0; i < video.size() && i < src.size(); ++i) {
            EXPECT_EQ(video[i].subtype == TBX_D_SP_SUBTYPE_KEY, src[i].key) << i;
        }
    }

    sptest::Media media_;
    std::vector<sptest::SourceUnit> m4v_;
    std::vector<sptest::SourceUnit> audio_;
};

TEST_F(RawMedia, Mpeg4StreamWithStartCodeUnitsWhateverTheSplit) {
    std::string out = tbxtest::CacheDir() + "/streamparser/raw-junk.bin";
    // The writer builds a start-code stream from the MPEG-4 pictures and A-law audio, with junk
    // added. One whole-file feed gives the reference frames.
    ASSERT_TRUE(
        sptest::RunWriter("write_startcode.py", {"raw", media_.m4v, media_.alaw, out, "--junk"}, out));
    Bytes bytes = tbxtest::ReadFile(out);
    Bytes buf(TBX_D_SP_WORK_BUF_SIZE);
    RwStream whole(buf.data(), TBX_D_SP_MPEG_RAW, nullptr);
    auto ref = sptest::FeedAndTake(&whole, bytes, {bytes.size()});
    auto video = sptest::OfType(ref, TBX_D_SP_FRAME_VIDEO);
    auto audio = sptest::OfType(ref, TBX_D_SP_FRAME_AUDIO);
    // Every picture is closed by the unit after it, every audio unit by an information unit.
    ASSERT_EQ(video.size(), 50u);
    ASSERT_EQ(audio.size(), 50u);
    // A tail of 0 means each video and audio frame equals its source unit exactly.
    ExpectPrefixes(video, m4v_, 0);
    ExpectKeys(video, m4v_);
    ExpectPrefixes(audio, audio_, 0);
    for (const auto& v : video) {
        if (v.subtype == TBX_D_SP_SUBTYPE_KEY) {
            EXPECT_EQ(v.width, 352);
            EXPECT_EQ(v.height, 288);
        }
    }
    // Each random split, from 4-byte to 40000-byte pieces, must produce the same frames as the
    // one-input reference.
    for (auto [seed, maxPiece] : {std::pair<uint64_t, size_t>{51, 4}, {52, 70}, {53, 1500}, {54, 40000}}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        RwStream p(buf.data(), TBX_D_SP_MPEG_RAW, nullptr);
        sptest::ExpectSameFrames(
            sptest::FeedAndTake(&p, bytes, sptest::RandomPieces(bytes.size(), seed, maxPiece)), ref);
    }
}

TEST_F(RawMedia, AviContentsWhateverTheSplit) {
    auto aviVideo = sptest::SourceUnits(media_.avi, "", "0:v", true);
    auto aviAudio = sptest::SourceUnits(media_.avi, "", "0:a", false);
    ASSERT_EQ(aviVideo.size(), 50u);
    ASSERT_FALSE(aviAudio.empty());
    DH_FRAME_INFO desc{};
    desc.nFrameRate = 25;
    desc.nWidth = 320;
    desc.nHeight = 240;
    desc.nBitsPerSample = 8;
    desc.nSamplesPerSecond = 8000;
    Bytes bytes = tbxtest::ReadFile(media_.avi);
    Bytes buf(TBX_D_SP_WORK_BUF_SIZE);
    RwStream whole(buf.data(), TBX_D_SP_MPEG_AVI, &desc);
    auto ref = sptest::FeedAndTake(&whole, bytes, {bytes.size()});
    auto video = sptest::OfType(ref, TBX_D_SP_FRAME_VIDEO);
    auto audio = sptest::OfType(ref, TBX_D_SP_FRAME_AUDIO);
    // The last picture runs into the index at the file's end.
    ASSERT_EQ(video.size(), aviVideo.size());
    // The last picture is dropped before the prefix check because it carries the index bytes too.
    video.pop_back();
    // A picture's unit ends at the next unit code: a pad byte and the next video chunk's
    // 8-byte head may follow the picture.
    ExpectPrefixes(video, aviVideo, 9);
    ExpectKeys(video, aviVideo);
    ASSERT_EQ(audio.size(), aviAudio.size());
    ExpectPrefixes(audio, aviAudio, 0);
    // Pieces as small as 3 bytes split even the 8-byte chunk heads, and the frames must still
    // match the reference.
    for (auto [seed, maxPiece] : {std::pair<uint64_t, size_t>{61, 3}, {62, 500}, {63, 20000}}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        RwStream p(buf.data(), TBX_D_SP_MPEG_AVI, &desc);
        sptest::ExpectSameFrames(
            sptest::FeedAndTake(&p, bytes, sptest::RandomPieces(bytes.size(), seed, maxPiece)), ref);
    }
}

} // namespace
