// The "DHAV" frame parser: heads built from the frame layout, and whole streams written by
// tools/write_dhav.py around ffmpeg's access units, checked by ffmpeg itself.
#include "DhStdStream.h"
#include "media_helper.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

using sptest::Taken;

// Owns the work buffer the parser is built on. buf is declared before p, so it is sized first and
// p gets a valid pointer. held keeps the last input of ParseAll alive, because the returned
// records point into it.
struct Parser {
    std::vector<unsigned char> buf = std::vector<unsigned char>(TBX_D_SP_WORK_BUF_SIZE);
    DhStdStream p{buf.data()};
    std::vector<uint8_t> held; // the input the last frames point into
};

// Writes x little-endian into v[at..at+3]. v must already hold at least at+4 bytes, since nothing
// here grows it.
void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) {
        v[at + i] = static_cast<uint8_t>(x >> (8 * i));
    }
}

// One frame laid out field by field: sign, type, sequence, length, date, extension, check byte.
std::vector<uint8_t> Frame(uint8_t type, uint32_t seq, const std::vector<uint8_t>& ext,
                           const std::vector<uint8_t>& payload, uint32_t date = 0) {
    // A frame is a 24-byte head, the extension, the payload and an 8-byte trailer, and total
    // counts all of them. An 8-byte extension and 100 payload bytes give 24+8+100+8 = 140, the
    // nFrameLength the head-field test expects.
    size_t total = 24 + ext.size() + payload.size() + 8;
    std::vector<uint8_t> f(24, 0);
    std::memcpy(f.data(), "DHAV", 4);
    f[4] = type;
    Put32(f, 8, seq);
    Put32(f, 12, static_cast<uint32_t>(total));
    Put32(f, 16, date);
    // The extension length takes a single byte, so an extension must stay under 256 bytes. Head
    // bytes 5 to 7, 20 and 21 stay zero.
    f[22] = static_cast<uint8_t>(ext.size());
    unsigned sum = 0;
    // The check byte is the low eight bits of the sum of head bytes 0 to 22, so changing any of
    // them without adjusting byte 23 breaks the head.
    for (int i = 0; i < 23; ++i) {
        sum += f[i];
    }
    f[23] = static_cast<uint8_t>(sum);
    f.insert(f.end(), ext.begin(), ext.end());
    f.insert(f.end(), payload.begin(), payload.end());
    // The trailer repeats the total length after the four letters. Only those four are inserted,
    // not the array's terminating zero.
    const char trailer[] = "dhav";
    f.insert(f.end(), trailer, trailer + 4);
    f.resize(f.size() + 4);
    Put32(f, f.size() - 4, static_cast<uint32_t>(total));
    return f;
}

using sptest::Cat;

// Deterministic for a seed, so tests rebuild an expected payload by calling it again with the same
// arguments.
std::vector<uint8_t> Payload(size_t n, uint64_t seed) {
    return tbxtest::PseudoRandomBytes(n, seed);
}

// 2024-02-16 11:11:03 packed: year-2000 in bits 26-31, month 22-25, day 17-21, hour 12-16,
// minute 6-11, second 0-5.
constexpr uint32_t kDate = (24u << 26) | (2u << 22) | (16u << 17) | (11u << 12) | (11u << 6) | 3u;

// A key picture extension: a 0x81 block with encoding code 2 and rate 25, then a 0x80 block whose
// bytes 44 and 36 are the size in units of 8. That gives 352 by 288, as the first head-field case
// expects.
const std::vector<uint8_t> kKeyExt = {0x81, 0, 2, 25, 0x80, 0, 44, 36};

// All frames of one input, valid or not; the input stays held by the parser fixture.
std::vector<DH_FRAME_INFO> ParseAll(Parser& p, std::vector<uint8_t> bytes) {
    // The bytes are moved into the fixture before parsing, so the records' pointers stay valid
    // after this returns. The next call replaces them, so an earlier result's bytes must be read
    // before that.
    p.held = std::move(bytes);
    p.p.ParseData(p.held.data(), static_cast<int>(p.held.size()));
    std::vector<DH_FRAME_INFO> out;
    while (DH_FRAME_INFO* f = p.p.GetNextFrame()) {
        out.push_back(*f);
    }
    return out;
}

TEST(DhStdStream, KeyPictureHeadFields) {
    // The cases fix these mappings. Codes 1, 2, 5 and 8 become encodings 1, 2, 3 and 4. A 0x82
    // block holds width and height as 16-bit little-endian values at its bytes 4 and 6 (0x0500 =
    // 1280, 0x02D0 = 720). A 0xFF block holds them at bytes 2 and 4 and a rate at byte 6 that wins
    // over the 0x81 rate (20, not 15). A 0x88 block is 8 bytes passed over, and a width of -1
    // leaves the size unchecked.
    struct Case {
        const char* name;
        uint8_t type;
        std::vector<uint8_t> ext;
        int encode, rate, width, height;
    } cases[] = {
        {"code 2 with 0x80 size", 0xFD, kKeyExt, 2, 25, 352, 288},
        {"code 1", 0xFD, {0x81, 0, 1, 12, 0x80, 0, 22, 18}, 1, 12, 176, 144},
        {"code 5 with 0x82 size",
         0xFD,
         {0x81, 0, 5, 30, 0x82, 0, 0, 0, 0x00, 0x05, 0xD0, 0x02},
         3,
         30,
         1280,
         720},
        {"code 8 with 0xFF block",
         0xFD,
         {0x81, 0, 8, 15, 0xFF, 0, 0x80, 0x07, 0x38, 0x04, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         4,
         20,
         1920,
         1080},
        {"0x88 skipped", 0xFD, {0x88, 1, 2, 3, 4, 5, 6, 7, 0x81, 0, 2, 25}, 2, 25, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Parser p;
        auto payload = Payload(100, 1);
        auto frames = ParseAll(p, Frame(c.type, 1, c.ext, payload, kDate));
        ASSERT_EQ(frames.size(), 1u);
        const DH_FRAME_INFO& f = frames[0];
        EXPECT_EQ(f.nType, TBX_D_SP_FRAME_VIDEO);
        EXPECT_EQ(f.nSubType, TBX_D_SP_SUBTYPE_KEY);
        EXPECT_EQ(f.nEncodeType, c.encode);
        EXPECT_EQ(f.nFrameRate, c.rate);
        if (c.width >= 0) {
            EXPECT_EQ(f.nWidth, c.width);
            EXPECT_EQ(f.nHeight, c.height);
        }
        // The frame length covers head, extension, payload and trailer, while nDataLength covers
        // the payload alone.
        EXPECT_EQ(f.nFrameLength, static_cast<int64_t>(32 + c.ext.size() + 100));
        ASSERT_EQ(f.nDataLength, 100);
        EXPECT_EQ(0, std::memcmp(f.pContent, payload.data(), 100));
        // These come from kDate, whose year field 24 is counted from 2000.
        EXPECT_EQ(f.nYear, 2024);
        EXPECT_EQ(f.nMonth, 2);
        EXPECT_EQ(f.nDay, 16);
        EXPECT_EQ(f.nHour, 11);
        EXPECT_EQ(f.nMinute, 11);
        EXPECT_EQ(f.nSecond, 3);
    }
}

TEST(DhStdStream, OtherFramesTakeTheLastKeyEncodingAndAudioItsExtension) {
    Parser p;
    // The key picture has only a 0x81 block with code 8, so encoding 4, and the 0xFC, 0xFE and
    // 0xFB pictures with no extension take that 4. In each 0x83 audio block, byte 1 gives the
    // channels, byte 2 the encoding code and byte 3 a rate code. So 10 and 2 give encoding 22 at
    // 8000, 14 and 9 give 14 at 48000, and 7 and 3 give 7 at 11025 with 8 bits.
    auto frames = ParseAll(
        p, Cat({Frame(0xFD, 1, {0x81, 0, 8, 25}, Payload(50, 1)), Frame(0xFC, 2, {}, Payload(40, 2)),
                Frame(0xFE, 3, {}, Payload(40, 3)), Frame(0xFB, 4, {}, Payload(40, 4)),
                Frame(0xF0, 5, {0x83, 1, 10, 2}, Payload(320, 5)),
                Frame(0xF0, 6, {0x83, 2, 14, 9}, Payload(320, 6)),
                Frame(0xF0, 7, {0x83, 1, 7, 3}, Payload(320, 7)), Frame(0xF1, 8, {}, Payload(16, 8))}));
    ASSERT_EQ(frames.size(), 8u);
    EXPECT_EQ(frames[1].nSubType, TBX_D_SP_SUBTYPE_PREDICTED);
    EXPECT_EQ(frames[2].nSubType, TBX_D_SP_SUBTYPE_THIRD);
    EXPECT_EQ(frames[3].nSubType, TBX_D_SP_SUBTYPE_KEY);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(frames[i].nEncodeType, 4) << i;
        EXPECT_GT(frames[i].nDataLength, 0) << i;
    }
    struct {
        int encode, channels, rate, bits;
    } audio[] = {{22, 1, 8000, 16}, {14, 2, 48000, 16}, {7, 1, 11025, 8}};
    for (int i = 0; i < 3; ++i) {
        const auto& f = frames[4 + i];
        EXPECT_EQ(f.nType, TBX_D_SP_FRAME_AUDIO);
        EXPECT_EQ(f.nEncodeType, audio[i].encode);
        EXPECT_EQ(f.nChannels, audio[i].channels);
        EXPECT_EQ(f.nSamplesPerSecond, audio[i].rate);
        EXPECT_EQ(f.nBitsPerSample, audio[i].bits);
        EXPECT_EQ(f.nDataLength, 320);
    }
    // 0xF1 frames come out too, as information frames, which FeedAndTake would drop.
    EXPECT_EQ(frames[7].nType, TBX_D_SP_FRAME_INFO);
}

TEST(DhStdStream, DataAtOffset28WhenTheExtensionOpensWith0x72) {
    Parser p;
    // With 0x72 as the first extension byte, the content starts at offset 28, 4 bytes into the
    // 8-byte extension rather than after it, while the data length stays the payload size of 64.
    std::vector<uint8_t> ext = {0x72, 0, 0, 0, 0x81, 0, 2, 25};
    auto frames = ParseAll(p, Frame(0xFB, 1, ext, Payload(64, 3)));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].pContent - frames[0].pHeader, 28);
    EXPECT_EQ(frames[0].nDataLength, 64);
}

TEST(DhStdStream, SequenceGapsMakePicturesInvalid) {
    // Each row: sequence numbers of P pictures after a key picture numbered 9; which are valid.
    struct Case {
        std::vector<uint32_t> seqs;
        // Valid means the picture came out with nDataLength above 0, as collected below.
        std::vector<bool> valid;
    } cases[] = {
        {{10, 11, 12}, {true, true, true}},
        {{11, 12}, {false, true}},
        {{10, 10}, {true, true}},
        {{10, 8, 9}, {true, false, true}},
    };
    // The rows fix the rule: a picture is valid when its number equals the previous frame's or is
    // one above it. So 11 after 9 fails but 12 after that 11 passes, 10 after 10 passes, and 8
    // after 10 fails while 9 after 8 passes.
    for (const auto& c : cases) {
        // Fed whole, and cut right before each picture's last byte: the gap must not depend on it.
        for (int cut : {0, 1}) {
            Parser p;
            std::vector<uint8_t> all = Frame(0xFD, 9, kKeyExt, Payload(30, 9));
            std::vector<size_t> ends;
            for (uint32_t s : c.seqs) {
                auto f = Frame(0xFC, s, {}, Payload(30, s));
                all.insert(all.end(), f.begin(), f.end());
                ends.push_back(all.size());
            }
            std::vector<size_t> pieces;
            size_t at = 0;
            // With the cut, every piece ends one byte short of a P picture's end. The key frame is
            // 70 bytes and each P picture 62, so three pictures end at 132, 194 and 256, and the
            // pieces are 131, 62, 62 and a last 1.
            if (cut) {
                for (size_t e : ends) {
                    pieces.push_back(e - 1 - at);
                    at = e - 1;
                }
            }
            pieces.push_back(all.size() - at);
            std::vector<bool> got;
            size_t pos = 0;
            for (size_t len : pieces) {
                p.p.ParseData(all.data() + pos, static_cast<int>(len));
                pos += len;
                while (DH_FRAME_INFO* f = p.p.GetNextFrame()) {
                    // Only P pictures are collected, so the key picture's own validity does not
                    // enter the comparison.
                    if (f->nSubType == TBX_D_SP_SUBTYPE_PREDICTED) {
                        got.push_back(f->nDataLength > 0);
                    }
                }
            }
            EXPECT_EQ(got, c.valid) << "cut " << cut << " first seq " << c.seqs[0];
        }
    }
}

TEST(DhStdStream, BrokenHeadsAreSkippedAndTheNextFrameIsFound) {
    auto good1 = Frame(0xFD, 1, kKeyExt, Payload(200, 1));
    auto good2 = Frame(0xFC, 2, {}, Payload(120, 2));
    auto badCheck = Frame(0xFC, 7, {}, Payload(50, 3));
    // Byte 9 lies in the sequence number, so the head no longer sums to its check byte.
    badCheck[9] ^= 0x01; // a head byte no longer matching the check byte
    // The test expects code 9 to be rejected as an encoding code. noCode has a size block but no
    // 0x81 block.
    auto unknownCode = Frame(0xFD, 2, {0x81, 0, 9, 25}, Payload(80, 4));
    auto noCode = Frame(0xFD, 2, {0x80, 0, 44, 36}, Payload(80, 5));
    auto tooShort = Frame(0xFC, 2, {}, Payload(10, 6));
    Put32(tooShort, 12, 20); // a total length below head and trailer
    // Only byte 12 changes, from 42 (24 + 10 + 8) to 20, so the check byte moves by the same
    // amount. That keeps the head's sum right and leaves the length as its only fault.
    tooShort[23] = static_cast<uint8_t>(tooShort[23] - 42 + 20);
    struct Case {
        const char* name;
        std::vector<uint8_t> bad;
    } cases[] = {{"wrong check byte", badCheck},
                 {"unknown encoding code", unknownCode},
                 {"key picture without code", noCode},
                 {"length below the head", tooShort}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto all = Cat({good1, c.bad, good2});
        for (uint64_t seed : {1u, 2u, 3u}) {
            Parser p;
            // Pieces of at most 90 bytes split heads and frames at varying places. Only good1 and
            // good2 may come out, since FeedAndTake drops empty and non-media frames.
            auto frames = sptest::FeedAndTake(&p.p, all, sptest::RandomPieces(all.size(), seed, 90));
            ASSERT_EQ(frames.size(), 2u) << "seed " << seed;
            // good1 carries the 8-byte key extension, so its payload starts at 32; good2 has none
            // and starts at 24. Both end before the 8-byte trailer.
            EXPECT_EQ(frames[0].data, std::vector<uint8_t>(good1.begin() + 32, good1.end() - 8));
            EXPECT_EQ(frames[1].data, std::vector<uint8_t>(good2.begin() + 24, good2.end() - 8));
        }
    }
}

TEST(DhStdStream, FramesCrossingInputsAtEveryCutComeOutAsFedWhole) {
    // Three inputs cut at every pair of places: heads split anywhere, frames over two or three
    // inputs, a frame completed in the work buffer followed by the kept start of the next one.
    const std::vector<uint8_t> audioExt = {0, 1, 14, 2};
    // The four frames are 100, 68, 82 and 72 bytes, 322 in all, so the loops below try about
    // 51,700 cut pairs and stop at the first failure.
    const auto all =
        Cat({Frame(0xFD, 1, kKeyExt, Payload(60, 1), kDate), Frame(0xF0, 0, audioExt, Payload(32, 2)),
             Frame(0xFC, 2, {}, Payload(50, 3)), Frame(0xFC, 3, {}, Payload(40, 4))});
    // One work buffer serves the reference parser and then each cut's parser in turn. FeedAndTake
    // copies payloads out, so the reference survives the buffer's reuse.
    std::vector<unsigned char> buf(TBX_D_SP_WORK_BUF_SIZE);
    DhStdStream whole(buf.data());
    const auto ref = sptest::FeedAndTake(&whole, all, {all.size()});
    ASSERT_EQ(ref.size(), 4u);
    EXPECT_EQ(ref[0].data, Payload(60, 1));
    EXPECT_EQ(ref[1].data, Payload(32, 2));
    EXPECT_EQ(ref[3].data, Payload(40, 4));
    for (size_t a = 1; a < all.size() && !HasFailure(); ++a) {
        for (size_t b = a; b < all.size() && !HasFailure(); ++b) {
            SCOPED_TRACE("cuts " + std::to_string(a) + " " + std::to_string(b));
            DhStdStream p(buf.data());
            std::vector<size_t> pieces = {a, b - a, all.size() - b};
            // Equal cuts would leave an empty middle piece, so that case is fed in two pieces.
            if (b == a) {
                pieces = {a, all.size() - a};
            }
            sptest::ExpectSameFrames(sptest::FeedAndTake(&p, all, pieces), ref);
        }
    }
}

// ------------------------------------------------------------------ streams from ffmpeg

class DhavMedia : public ::testing::Test {
  protected:
    // Skips the fixture when tools are missing. Otherwise the source media and both DHAV files are
    // made in the cache directory, and later runs reuse them because MakeFile keeps any non-empty
    // file.
    void SetUp() override {
        std::string why;
        if (!sptest::EnsureMedia(&media_, &why)) {
            GTEST_SKIP() << why;
        }
        const std::string d = tbxtest::CacheDir() + "/streamparser";
        clean_ = d + "/clean.dav";
        junk_ = d + "/junk.dav";
        // The output path is passed among the arguments, but RunWriter drops it and MakeFile
        // appends it last, so "--junk" may follow it here.
        ASSERT_TRUE(sptest::RunWriter("write_dhav.py", {media_.h264, media_.alaw, clean_}, clean_));
        ASSERT_TRUE(sptest::RunWriter("write_dhav.py", {media_.h264, media_.alaw, junk_, "--junk"}, junk_));
        video_ = sptest::SourceUnits(media_.h264, "-f h264", "0:v", true);
        audio_ = sptest::SourceUnits(media_.alaw, "-f alaw -ar 8000 -ac 1", "0:a", false);
        // The video source is two seconds at 25 pictures a second, hence 50 pictures.
        ASSERT_EQ(video_.size(), 50u);
        ASSERT_EQ(audio_.size(), 50u);
    }

    void ExpectSameUnits(const std::vector<Taken>& frames) {
        auto video = sptest::OfType(frames, TBX_D_SP_FRAME_VIDEO);
        auto audio = sptest::OfType(frames, TBX_D_SP_FRAME_AUDIO);
        ASSERT_EQ(video.size(), video_.size());
        ASSERT_EQ(audio.size(), audio_.size());
        // Video blocks go first and audio after, so one Md5s call hashes them all, and the hash of
        // audio unit i sits at video.size() + i.
        std::vector<std::vector<uint8_t>> blocks;
        for (const auto& f : video) {
            blocks.push_back(f.data);
        }
        for (const auto& f : audio) {
            blocks.push_back(f.data);
        }
        auto md5 = sptest::Md5s(blocks);
        ASSERT_EQ(md5.size(), blocks.size());
        for (size_t i = 0; i < video.size(); ++i) {
            EXPECT_EQ(md5[i], video_[i].md5) << "picture " << i;
            EXPECT_EQ(video[i].subtype == TBX_D_SP_SUBTYPE_KEY, video_[i].key) << "picture " << i;
            EXPECT_EQ(video[i].encode, 2);
        }
        for (size_t i = 0; i < audio.size(); ++i) {
            EXPECT_EQ(md5[video.size() + i], audio_[i].md5) << "audio " << i;
            EXPECT_EQ(audio[i].encode, 14);
        }
    }

    sptest::Media media_;
    std::string clean_;
    std::string junk_;
    std::vector<sptest::SourceUnit> video_;
    std::vector<sptest::SourceUnit> audio_;
};

TEST_F(DhavMedia, WriterOutputReadsBackInFfmpeg) {
    // Listings with and without key flags are cached under different keys, so this line and the
    // next run ffmpeg separately; the first checks only the count.
    EXPECT_EQ(sptest::SourceUnits(clean_, "-f dhav", "0:v", false).size(), video_.size());
    auto v = sptest::SourceUnits(clean_, "-f dhav", "0:v", true);
    auto a = sptest::SourceUnits(clean_, "-f dhav", "0:a", false);
    ASSERT_EQ(v.size(), video_.size());
    ASSERT_EQ(a.size(), audio_.size());
    for (size_t i = 0; i < v.size(); ++i) {
        EXPECT_EQ(v[i].md5, video_[i].md5);
        EXPECT_EQ(v[i].key, video_[i].key);
    }
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].md5, audio_[i].md5);
    }
}

TEST_F(DhavMedia, FramesEqualTheSourceUnitsWhateverTheSplit) {
    // Fed whole, the frames are checked against ffmpeg's MD5s; fed in pieces, or with frames
    // to skip among them, they must come out the same.
    Parser whole;
    // The whole clean file gives the reference, checked once against ffmpeg's listing; every case
    // below must give exactly these frames.
    auto ref = sptest::FeedAndTake(&whole.p, tbxtest::ReadFile(clean_), {tbxtest::ReadFile(clean_).size()});
    ExpectSameUnits(ref);
    struct Case {
        const std::string* file;
        uint64_t seed;
        // A maxPiece of 0 feeds the file whole. The junk file must give the same frames as the
        // clean one, so everything --junk adds must be skipped.
        size_t maxPiece;
    } cases[] = {
        {&clean_, 11, 7}, {&clean_, 12, 300}, {&clean_, 13, 5000}, {&junk_, 0, 0},
        {&junk_, 21, 5},  {&junk_, 22, 700},  {&junk_, 23, 9000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(*c.file + " seed " + std::to_string(c.seed));
        auto bytes = tbxtest::ReadFile(*c.file);
        std::vector<size_t> pieces = c.maxPiece ? sptest::RandomPieces(bytes.size(), c.seed, c.maxPiece)
                                                : std::vector<size_t>{bytes.size()};
        Parser p;
        sptest::ExpectSameFrames(sptest::FeedAndTake(&p.p, bytes, pieces), ref);
    }
}

} // namespace
