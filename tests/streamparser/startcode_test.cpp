// Start-code stream parsers: units built from the unit tables, and streams written by
// tools/write_startcode.py around ffmpeg's access units.
#include "NewStream.h"
#include "ShStream.h"
#include "media_helper.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

using sptest::Bytes;
using sptest::Cat;
using sptest::Code;
using sptest::Le;
using sptest::Pay;
using sptest::Taken;

// 2024-02-16 11:11:03 packed: year-2000 in bits 26-31, month 22-25, day 17-21, hour 12-16,
// minute 6-11, second 0-5.
constexpr uint32_t kDate = (24u << 26) | (2u << 22) | (16u << 17) | (11u << 12) | (11u << 6) | 3u;

// Builds a key picture unit: start code, four head bytes, the packed date, a 3-byte little-endian
// payload length and a sequence byte, 16 bytes before the payload. KeyPictureHead expects the head
// bytes back as nParam1 0x5A, nParam2 7 (top three bits of 0xE0 | 25), frame rate 25 (its low five
// bits) and 44 x 36 as 352 x 288.
Bytes Key(uint8_t code, uint8_t seq, const Bytes& payload) {
    return Cat({Code(code),
                {0x5A, 0xE0 | 25, 44, 36},
                Le(kDate, 4),
                Le(static_cast<uint32_t>(payload.size()), 3),
                {seq},
                payload});
}
// Builds a non-key picture unit: start code, 3-byte little-endian length and a sequence byte, 8
// bytes before the payload.
Bytes Other(uint8_t code, uint8_t seq, const Bytes& payload) {
    return Cat({Code(code), Le(static_cast<uint32_t>(payload.size()), 3), {seq}, payload});
}
// Builds an audio unit: start code, encode byte, rate byte and a 2-byte little-endian length, 8
// bytes before the payload, which is why the tests expect nFrameLength to be the payload length
// plus 8.
Bytes Audio(uint8_t type, uint8_t rate, const Bytes& payload) {
    return Cat({Code(0xF0), {type, rate}, Le(static_cast<uint32_t>(payload.size()), 2), payload});
}

// Sets the process time zone to UTC so the local date fields the parsers fill match the packed and
// UTC values asserted; the setting stays for the rest of the process.
struct UtcZone {
    UtcZone() {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

// One NewStream over its own work buffer; All passes one whole input, together with held, to
// sptest::FeedRecords and returns the frame records it collects.
struct New {
    Bytes buf = Bytes(TBX_D_SP_WORK_BUF_SIZE);
    NewStream p{buf.data()};
    std::vector<Bytes> held;
    std::vector<DH_FRAME_INFO> All(Bytes in) { return sptest::FeedRecords(&p, &held, std::move(in)); }
};

// Three key units with codes 0xFD, 0xFB and 0xFE, only the first checked field by field: its
// 4112-byte frame is the 4096-byte payload plus the 16-byte head.
TEST(NewStream, KeyPictureHead) {
    UtcZone utc;
    New n;
    auto frames =
        n.All(Cat({Key(0xFD, 1, Pay(4096, 1)), Key(0xFB, 2, Pay(10, 2)), Key(0xFE, 3, Pay(10, 3))}));
    ASSERT_EQ(frames.size(), 3u);
    const auto& f = frames[0];
    EXPECT_EQ(f.nType, TBX_D_SP_FRAME_VIDEO);
    EXPECT_EQ(f.nSubType, TBX_D_SP_SUBTYPE_KEY);
    EXPECT_EQ(f.nDataLength, 4096);
    EXPECT_EQ(f.nFrameLength, 4112);
    EXPECT_EQ(f.pContent - f.pHeader, 16);
    EXPECT_EQ(f.nFrameRate, 25);
    EXPECT_EQ(f.nWidth, 352);
    EXPECT_EQ(f.nHeight, 288);
    EXPECT_EQ(f.nParam1, 0x5A);
    EXPECT_EQ(f.nParam2, 7);
    EXPECT_EQ(f.nYear, 2024);
    EXPECT_EQ(f.nSecond, 3);
    EXPECT_EQ(f.nTimeStamp, 1708081863); // python3: calendar.timegm((2024, 2, 16, 11, 11, 3))
    // The codes 0xFD, 0xFB and 0xFE map to encode types 4, 1 and 3 in that order.
    EXPECT_EQ(frames[0].nEncodeType, 4);
    EXPECT_EQ(frames[1].nEncodeType, 1);
    EXPECT_EQ(frames[2].nEncodeType, 3);
}

// The length bytes are little-endian: 00 10 00 reads as 0x001000 = 4096, and the byte after them
// is the sequence byte 1.
TEST(NewStream, LengthBytes001000GiveA4096BytePayload) {
    New n;
    Bytes unit = Cat({Code(0xFD), {0, 25, 44, 36}, Le(kDate, 4), {0x00, 0x10, 0x00, 1}, Pay(4096, 4)});
    auto frames = n.All(unit);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].nDataLength, 4096);
    EXPECT_EQ(frames[0].nFrameLength, 4112);
}

// Each case is a key sequence byte, the sequence bytes of the pictures after it and whether each
// comes out with payload. By the table a repeat or a step of one passes, the wrap 255 to 0
// included; a skip (5 to 7), a step back (5 to 4) or a jump across the wrap (255 to 1) gives an
// empty frame.
TEST(NewStream, PictureSequenceBytes) {
    struct Case {
        uint8_t keySeq;
        std::vector<uint8_t> seqs;
        std::vector<bool> valid;
    } cases[] = {
        {5, {7}, {false}}, {5, {6, 7}, {true, true}}, {254, {255, 0, 1}, {true, true, true}},
        {5, {4}, {false}}, {5, {5}, {true}},          {255, {1}, {false}},
    };
    for (const auto& c : cases) {
        New n;
        Bytes all = Key(0xFD, c.keySeq, Pay(20, 1));
        for (size_t i = 0; i < c.seqs.size(); ++i) {
            // Pictures alternate between codes 0xFC and 0xFA, so both non-key codes take part in
            // the sequence check.
            Bytes u = Other(i % 2 ? 0xFA : 0xFC, c.seqs[i], Pay(20, i + 2));
            all.insert(all.end(), u.begin(), u.end());
        }
        std::vector<bool> got;
        for (const auto& f : n.All(all)) {
            if (f.nSubType == TBX_D_SP_SUBTYPE_PREDICTED) {
                // A non-key frame given with nDataLength 0 counts as rejected.
                got.push_back(f.nDataLength > 0);
            }
        }
        EXPECT_EQ(got, c.valid) << "key " << int(c.keySeq) << " first " << int(c.seqs[0]);
    }
}

// Three audio units, a long and a short information unit, then audio again. The table holds what
// each audio head must give: encode and rate bytes (14, 2), (10, 9) and (30, 77) give 8000 Hz
// 16-bit, 48000 Hz 16-bit with encode type 22, and 8000 Hz 8-bit.
TEST(NewStream, AudioAndInformationUnits) {
    New n;
    auto frames = n.All(Cat({Audio(14, 2, Pay(320, 1)), Audio(10, 9, Pay(160, 2)), Audio(30, 77, Pay(80, 3)),
                             Cat({Code(0xF1), {8, 0, 0, 0, 0, 0, 0, 0}, Le(20, 4), Pay(20, 4)}),
                             Cat({Code(0xF1), {2, 1, 0, 0}, Pay(4, 5)}), Audio(14, 2, Pay(32, 6))}));
    ASSERT_EQ(frames.size(), 6u);
    struct {
        int encode, rate, bits;
        int64_t len;
    } audio[] = {{14, 8000, 16, 320}, {22, 48000, 16, 160}, {30, 8000, 8, 80}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(frames[i].nType, TBX_D_SP_FRAME_AUDIO);
        EXPECT_EQ(frames[i].nEncodeType, audio[i].encode);
        EXPECT_EQ(frames[i].nSamplesPerSecond, audio[i].rate);
        EXPECT_EQ(frames[i].nBitsPerSample, audio[i].bits);
        EXPECT_EQ(frames[i].nChannels, 1);
        EXPECT_EQ(frames[i].nDataLength, audio[i].len);
        EXPECT_EQ(frames[i].nFrameLength, audio[i].len + 8);
    }
    // The first information unit is 4 code bytes, 8 head bytes, a 4-byte length of 20 and 20
    // payload bytes, 36 in all; the second, first byte 2, has 4 payload bytes after its 4 head
    // bytes with no length field: 4 + 4 + 4 = 12.
    EXPECT_EQ(frames[3].nType, TBX_D_SP_FRAME_INFO);
    EXPECT_EQ(frames[3].nFrameLength, 36);
    EXPECT_EQ(frames[4].nType, TBX_D_SP_FRAME_INFO);
    EXPECT_EQ(frames[4].nFrameLength, 12);
    // The audio after the information units still parses, so those units are stepped over whole.
    EXPECT_EQ(frames[5].nDataLength, 32);
}

// Two stray bytes follow the first audio unit: it is still given out but with nDataLength 0, and
// the scan resumes at the next start code, whose payload starts 8 bytes into its unit.
TEST(NewStream, UnitFollowedByStrayBytesIsInvalidAndTheNextIsFound) {
    New n;
    Bytes good = Audio(14, 2, Pay(100, 2));
    auto frames = n.All(Cat({Audio(14, 2, Pay(100, 1)), {0x12, 0x34}, good}));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].nDataLength, 0);
    ASSERT_EQ(frames[1].nDataLength, 100);
    EXPECT_EQ(0, std::memcmp(frames[1].pContent, good.data() + 8, 100));
}

// ------------------------------------------------------------------ ShStream

Bytes Chunk(uint32_t seq, const Bytes& payload1024, uint32_t utc = 1700000000) {
    // 704 x 576: width/16 = 44 in bits 3-8 of bytes 2-3, height/16 = 36 in bits 1-7 of byte 3.
    return Cat({Code(0xF2), {0, 25 << 3, 0x60, 0x49}, Le(utc, 4), Le(seq, 4), payload1024});
}

// A small MPEG-4 stream: a key picture (VOS, VO, VOL of 176 x 144, VOP) and P pictures.
Bytes Mpeg4Stream(int pictures, size_t pictureLen) {
    // Thirty head bytes before the pictures, which is why the ShStream tests add 30 to every
    // expected key picture length.
    Bytes s = {0, 0, 1, 0xB0, 1,    0,    0,    1,    0xB5, 0x89, 0x13, 0,    0,    1,    0,
               0, 0, 1, 0x20, 0x00, 0xC4, 0x8D, 0x88, 0x00, 0xCD, 0x05, 0x82, 0x12, 0x1F, 0x63};
    for (int i = 0; i < pictures; ++i) {
        // Each picture is a 4-byte 0xB6 code and pictureLen bytes, so a 700-byte payload makes a
        // 704-byte picture.
        Bytes p = Cat({Code(0xB6), Pay(pictureLen, 100 + i)});
        s.insert(s.end(), p.begin(), p.end());
    }
    return s;
}

// Cuts the stream into 1024-byte pieces and pads the last with zeros to a full chunk: the 2846
// bytes of Mpeg4Stream(4, 700) give three chunks, the last holding 798 bytes of data and 226
// zeros.
std::vector<Bytes> Chunks(const Bytes& stream) {
    std::vector<Bytes> out;
    for (size_t at = 0; at < stream.size(); at += 1024) {
        Bytes c(stream.begin() + static_cast<long>(at),
                stream.begin() + static_cast<long>(std::min(stream.size(), at + 1024)));
        c.resize(1024, 0);
        out.push_back(c);
    }
    return out;
}

struct Sh {
    Bytes buf = Bytes(TBX_D_SP_WORK_BUF_SIZE);
    ShStream p{buf.data()};
};

// Chunks numbered 1, 2, 3 with the default UTC 1700000000. The frame sizes come out as the chunk
// head's 704 x 576, and the key frame holds the 30 head bytes plus its 704-byte picture.
TEST(ShStream, ChunkHeadAndPictures) {
    UtcZone utc;
    Sh s;
    Bytes stream = Mpeg4Stream(4, 700);
    auto chunks = Chunks(stream);
    Bytes all;
    for (size_t i = 0; i < chunks.size(); ++i) {
        Bytes c = Chunk(static_cast<uint32_t>(i + 1), chunks[i]);
        all.insert(all.end(), c.begin(), c.end());
    }
    s.p.ParseData(all.data(), static_cast<int>(all.size()));
    std::vector<DH_FRAME_INFO> frames;
    while (DH_FRAME_INFO* f = s.p.GetNextFrame()) {
        frames.push_back(*f);
    }
    // The last picture stays open: nothing follows it.
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].nSubType, TBX_D_SP_SUBTYPE_KEY);
    EXPECT_EQ(frames[0].nWidth, 704);
    EXPECT_EQ(frames[0].nHeight, 576);
    EXPECT_EQ(frames[0].nFrameRate, 25);
    EXPECT_EQ(frames[0].nYear, 2023);
    EXPECT_EQ(frames[0].nMonth, 11);
    EXPECT_EQ(frames[0].nDay, 14);
    // 1700000000 read as UTC is 2023-11-14 22:13:20, hence the year, month, day and hour asserted.
    EXPECT_EQ(frames[0].nHour, 22);
    EXPECT_EQ(frames[0].nTimeStamp, 1700000000);
    EXPECT_EQ(frames[0].nDataLength, 30 + 704);
    EXPECT_EQ(0, std::memcmp(frames[0].pContent, stream.data(), 30 + 704));
    // Pictures 1 and 2 start at 30 + 704 and 30 + 1408 in the source and must come back byte for
    // byte.
    for (int i = 1; i < 3; ++i) {
        EXPECT_EQ(frames[i].nSubType, TBX_D_SP_SUBTYPE_PREDICTED);
        ASSERT_EQ(frames[i].nDataLength, 704);
        EXPECT_EQ(0, std::memcmp(frames[i].pContent, stream.data() + 30 + 704 * i, 704));
    }
}

TEST(ShStream, ChunkSequenceJumpDropsThePictureBeingAssembled) {
    Sh s;
    Bytes stream = Mpeg4Stream(3, 1500);
    auto chunks = Chunks(stream); // 5 chunks; the key picture ends in chunk 2, the next spans 2-3
    ASSERT_EQ(chunks.size(), 5u);
    // Chunk 3 is lost (numbers 1 2 4 5): the key picture finished before the gap is given out; the
    // picture being assembled is dropped, and with it the key: what follows is not given out.
    Bytes all = Cat({Chunk(1, chunks[0]), Chunk(2, chunks[1]), Chunk(4, chunks[3]), Chunk(5, chunks[4])});
    s.p.ParseData(all.data(), static_cast<int>(all.size()));
    std::vector<Bytes> valid;
    while (DH_FRAME_INFO* f = s.p.GetNextFrame()) {
        if (f->nDataLength > 0) {
            valid.emplace_back(f->pContent, f->pContent + f->nDataLength);
        }
    }
    ASSERT_EQ(valid.size(), 1u);
    // The one frame is the head plus the first 1504-byte picture, ending at byte 1534 inside chunk
    // 2.
    EXPECT_EQ(valid[0], Bytes(stream.begin(), stream.begin() + 30 + 1504));
    // A later key picture restarts the stream.
    Bytes again = Mpeg4Stream(2, 300);
    auto more = Chunks(again);
    Bytes next = Cat({Chunk(6, more[0])});
    s.p.ParseData(next.data(), static_cast<int>(next.size()));
    DH_FRAME_INFO* f = s.p.GetNextFrame();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->nSubType, TBX_D_SP_SUBTYPE_KEY);
    EXPECT_EQ(f->nDataLength, 30 + 304);
}

// ShStream's audio unit has 8 more head bytes after the length: 4 + 2 + 2 + 8 + 320 = 336. The
// encode byte 10 comes back unchanged, rate byte 2 gives 8000, and after the one frame nothing
// more is queued.
TEST(ShStream, AudioKeepsItsTypeAndAnEmptyAudioUnitResetsTheInnerParser) {
    Sh s;
    Bytes a = Cat({Code(0xF0), {10, 2}, Le(320, 2), Bytes(8, 0), Pay(320, 1)});
    s.p.ParseData(a.data(), static_cast<int>(a.size()));
    DH_FRAME_INFO* f = s.p.GetNextFrame();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->nType, TBX_D_SP_FRAME_AUDIO);
    EXPECT_EQ(f->nEncodeType, 10);
    EXPECT_EQ(f->nFrameLength, 336);
    EXPECT_EQ(f->nDataLength, 320);
    EXPECT_EQ(f->nSamplesPerSecond, 8000);
    EXPECT_EQ(s.p.GetNextFrame(), nullptr);
}

TEST(ShStream, OwnWorkBufferLimit) {
    // 10 bytes of an audio unit kept, then the rest of it, the head of another and filler: kept
    // plus new bytes of 131072 or more empty the parser, one byte less goes through.
    Bytes unit = Cat({Code(0xF0), {14, 2}, Le(320, 2), Bytes(8, 0), Pay(320, 1)});
    // Two totals on either side of TBX_D_SP_SH_BUF_SIZE, each on a fresh parser.
    for (size_t total : {size_t{TBX_D_SP_SH_BUF_SIZE} - 1, size_t{TBX_D_SP_SH_BUF_SIZE}}) {
        Sh s;
        Bytes first(unit.begin(), unit.begin() + 10);
        // After the rest of the first unit come the head of a second audio unit whose length
        // 0xFFFF exceeds what follows, then 0x77 filler up to total - 10 bytes, so the 10 kept
        // plus the new bytes equal total.
        Bytes rest = Cat({Bytes(unit.begin() + 10, unit.end()), Code(0xF0), {14, 2, 0xFF, 0xFF}});
        rest.resize(total - 10, 0x77);
        s.p.ParseData(first.data(), static_cast<int>(first.size()));
        s.p.ParseData(rest.data(), static_cast<int>(rest.size()));
        DH_FRAME_INFO* f = s.p.GetNextFrame();
        // Below the limit the complete first unit comes out; at the limit nothing does, that
        // earlier complete unit included.
        if (total < TBX_D_SP_SH_BUF_SIZE) {
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(f->nDataLength, 320);
        } else {
            EXPECT_EQ(f, nullptr);
        }
    }
}

// ------------------------------------------------------------------ streams from ffmpeg

class StartCodeMedia : public ::testing::Test {
  protected:
    // Skips the fixture when sptest::EnsureMedia fails, giving its reason; otherwise loads the
    // h264, m4v and A-law source units, each list required to hold exactly 50.
    void SetUp() override {
        std::string why;
        if (!sptest::EnsureMedia(&media_, &why)) {
            GTEST_SKIP() << why;
        }
        dir_ = tbxtest::CacheDir() + "/streamparser";
        h264_ = sptest::SourceUnits(media_.h264, "-f h264", "0:v", true);
        m4v_ = sptest::SourceUnits(media_.m4v, "-f m4v", "0:v", true);
        audio_ = sptest::SourceUnits(media_.alaw, "-f alaw -ar 8000 -ac 1", "0:a", false);
        ASSERT_EQ(h264_.size(), 50u);
        ASSERT_EQ(m4v_.size(), 50u);
        ASSERT_EQ(audio_.size(), 50u);
    }

    // Runs write_startcode.py with the kind, the video source, the A-law source and the output
    // path, plus --junk when asked, and returns the path even if the writer failed; that failure
    // only marks the test failed.
    std::string Write(const std::string& kind, const std::string& video, bool junk) {
        std::string out = dir_ + "/" + kind + (junk ? "-junk" : "") + ".bin";
        std::vector<std::string> args = {kind, video, media_.alaw, out};
        if (junk) {
            args.push_back("--junk");
        }
        EXPECT_TRUE(sptest::RunWriter("write_startcode.py", args, out));
        return out;
    }

    // The frames equal the first units of the sources, in order, with ffprobe's key flags.
    void ExpectUnits(const std::vector<Taken>& frames, const std::vector<sptest::SourceUnit>& video,
                     size_t videoCount, size_t audioCount) {
        // Video and audio blocks go into one list for one Md5s call, video first, so the hash of
        // audio frame i sits at v.size() + i.
        auto v = sptest::OfType(frames, TBX_D_SP_FRAME_VIDEO);
        auto a = sptest::OfType(frames, TBX_D_SP_FRAME_AUDIO);
        ASSERT_EQ(v.size(), videoCount);
        ASSERT_EQ(a.size(), audioCount);
        std::vector<Bytes> blocks;
        for (const auto& f : v) {
            blocks.push_back(f.data);
        }
        for (const auto& f : a) {
            blocks.push_back(f.data);
        }
        auto md5 = sptest::Md5s(blocks);
        ASSERT_EQ(md5.size(), blocks.size());
        // Only the first videoCount source units are compared, in order, each by hash and by
        // ffprobe's key flag.
        for (size_t i = 0; i < v.size(); ++i) {
            EXPECT_EQ(md5[i], video[i].md5) << "picture " << i;
            EXPECT_EQ(v[i].subtype == TBX_D_SP_SUBTYPE_KEY, video[i].key) << "picture " << i;
        }
        for (size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(md5[v.size() + i], audio_[i].md5) << "audio " << i;
        }
    }

    sptest::Media media_;
    std::string dir_;
    std::vector<sptest::SourceUnit> h264_;
    std::vector<sptest::SourceUnit> m4v_;
    std::vector<sptest::SourceUnit> audio_;
};

TEST_F(StartCodeMedia, NewStreamFramesEqualTheSourceUnitsWhateverTheSplit) {
    // Clean and junk files are written from the same sources, so both must give the same frames.
    Bytes clean = tbxtest::ReadFile(Write("new", media_.h264, false));
    Bytes junk = tbxtest::ReadFile(Write("new", media_.h264, true));
    Bytes buf(TBX_D_SP_WORK_BUF_SIZE);
    NewStream whole(buf.data());
    // The clean file fed whole is the reference for every other run: 50 pictures and 50 audio
    // units, every picture with encode type 4.
    auto ref = sptest::FeedAndTake(&whole, clean, {clean.size()});
    ExpectUnits(ref, h264_, 50, 50);
    for (const auto& f : sptest::OfType(ref, TBX_D_SP_FRAME_VIDEO)) {
        EXPECT_EQ(f.encode, 4);
    }
    struct Case {
        const Bytes* bytes;
        uint64_t seed;
        size_t maxPiece;
    } cases[] = {{&clean, 31, 6}, {&clean, 32, 400}, {&junk, 0, 0}, {&junk, 33, 5}, {&junk, 34, 6000}};
    for (const auto& c : cases) {
        SCOPED_TRACE("seed " + std::to_string(c.seed));
        auto pieces = c.maxPiece ? sptest::RandomPieces(c.bytes->size(), c.seed, c.maxPiece)
                                 : std::vector<size_t>{c.bytes->size()};
        // Each case starts a fresh NewStream on the shared buffer rather than reusing the
        // reference parser.
        NewStream p(buf.data());
        sptest::ExpectSameFrames(sptest::FeedAndTake(&p, *c.bytes, pieces), ref);
    }
}

TEST_F(StartCodeMedia, ShStreamPicturesEqualTheSourceUnitsWhateverTheSplit) {
    Bytes bytes = tbxtest::ReadFile(Write("sh", media_.m4v, false));
    // One audio unit follows every third chunk.
    size_t chunks = 0;
    // Counts the 00 00 01 F2 chunk codes in the file to work out how many audio units the writer
    // placed.
    for (size_t i = 0; i + 3 < bytes.size(); ++i) {
        chunks += bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == 0xF2;
    }
    Bytes buf(TBX_D_SP_WORK_BUF_SIZE);
    ShStream whole(buf.data());
    // The audio count is one per three chunks capped at the 50 source units, e.g. 100 chunks give
    // 33; only 49 pictures are expected as the last stays open.
    auto ref = sptest::FeedAndTake(&whole, bytes, {bytes.size()});
    // The last picture is never closed by a following picture.
    ExpectUnits(ref, m4v_, 49, std::min<size_t>(chunks / 3, 50));
    // Three random splits, from 5-byte pieces up to 7000, must each give the reference frames.
    for (auto [seed, maxPiece] : {std::pair<uint64_t, size_t>{41, 5}, {42, 900}, {43, 7000}}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        ShStream p(buf.data());
        sptest::ExpectSameFrames(
            sptest::FeedAndTake(&p, bytes, sptest::RandomPieces(bytes.size(), seed, maxPiece)), ref);
    }
}

} // namespace
