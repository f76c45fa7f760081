// Program stream parser: packs and PES packets built from the program stream layout, streams
// re-packed by tools/write_ps.py around ffmpeg's access units (checked by ffmpeg's own program
// stream demuxer), and ffmpeg's own program streams as robustness inputs.
#include "PSStream.h"
#include "media_helper.h"
#include "mpeg4_bits.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

namespace {

using sptest::Bytes;
using sptest::Cat;
using sptest::Pay;
using sptest::Taken;

// MPEG-2 pack header, 14 bytes, no stuffing (mux rate 25200: byte 10 is 0x01).
Bytes Pack() {
    return {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0x01, 0x89, 0xC3, 0xF8};
}

// System header and a stream map that put `byte80` and `byte81` at those offsets of the pack.
Bytes KeyHeads(uint8_t byte80, uint8_t byte81) {
    Bytes sys = {0,    0,    1,    0xBB, 0,    12,   0x80, 0x31, 0x39,
                 0x04, 0xE1, 0x7F, 0xE0, 0xE0, 0xE8, 0xC0, 0xC0, 0x20};
    Bytes map = {0, 0, 1, 0xBC, 0, 52};
    map.resize(6 + 52, 0xFF);
    map[80 - 32] = byte80; // the map starts at pack offset 32
    map[81 - 32] = byte81;
    return Cat({sys, map});
}

// PES packet: start code, length N (default: the real one), two flag bytes, header data length
// H and H header bytes (`head`, padded with 0xFF), payload.
Bytes Pes(uint8_t id, const Bytes& payload, Bytes head = {0x21, 0, 1, 0, 1}, int n = -1) {
    if (n < 0) {
        n = static_cast<int>(3 + head.size() + payload.size());
    }
    Bytes p = {0,
               0,
               1,
               id,
               static_cast<uint8_t>(n >> 8),
               static_cast<uint8_t>(n),
               0x80,
               static_cast<uint8_t>(head.empty() ? 0 : 0x80),
               static_cast<uint8_t>(head.size())};
    return Cat({p, head, payload});
}

struct Ps {
    Bytes buf = Bytes(TBX_D_SP_WORK_BUF_SIZE);
    PSStream p{buf.data()};
    std::vector<Bytes> held;
    // All frames of one input (records copied; their pointers stay valid until the next input).
    std::vector<DH_FRAME_INFO> Feed(Bytes in) { return sptest::FeedRecords(&p, &held, std::move(in)); }
};

Bytes Data(const DH_FRAME_INFO& f) {
    return Bytes(f.pContent, f.pContent + f.nDataLength);
}

TEST(PSStream, VideoKindIsDetectedOnceFromTheFirstVideoPayload) {
    struct Case {
        const char* name;
        Bytes first;
        int encode;
    } cases[] = {
        {"sequence parameter set", Cat({Pay(10, 1), {0, 0, 1, 0x67}, Pay(30, 2)}), 4},
        {"slice", Cat({{0, 0, 1, 0x61}, Pay(30, 3)}), 4},
        {"visual object sequence", Cat({{0, 0, 1, 0xB0}, Pay(30, 4), {0, 0, 1, 0x67}, Pay(8, 5)}), 1},
        {"nothing", Pay(40, 6), 1},
        {"code starting in the last 4 bytes", Cat({Pay(30, 7), {0, 0, 1, 0x67}}), 1},
    };
    const Bytes h264Later = Cat({{0, 0, 1, 0x67}, Pay(20, 8)});
    const Bytes mpeg4Later = Cat({{0, 0, 1, 0xB0}, Pay(20, 9)});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Ps s;
        auto frames =
            s.Feed(Cat({Pack(), Pes(0xE0, c.first), Pack(), Pes(0xE0, c.encode == 4 ? mpeg4Later : h264Later),
                        Pack(), Pes(0xC0, Pay(320, 10))}));
        ASSERT_EQ(frames.size(), 3u);
        EXPECT_EQ(frames[0].nEncodeType, c.encode);
        EXPECT_EQ(frames[1].nEncodeType, c.encode); // not examined again
        EXPECT_EQ(frames[2].nType, TBX_D_SP_FRAME_AUDIO);
        EXPECT_EQ(frames[2].nEncodeType, c.encode == 4 ? 14 : 21);
        // A reset keeps the kind.
        s.p.Reset(0);
        auto after = s.Feed(Cat({Pack(), Pes(0xE0, c.encode == 4 ? mpeg4Later : h264Later), Pack()}));
        ASSERT_EQ(after.size(), 1u);
        EXPECT_EQ(after[0].nEncodeType, c.encode);
    }
}

TEST(PSStream, H264KeyPictureSizeAndRateFromThePack) {
    struct Case {
        uint8_t code, rate;
        int width, height;
    } cases[] = {
        {3, 25, 352, 288}, {0, 12, 704, 576}, {5, 30, 640, 480}, {13, 15, 1600, 1200}, {14, 20, 0, 0}};
    const Bytes sps = Cat({{0, 0, 1, 0x67}, Pay(60, 1)});
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.code));
        Ps s;
        Bytes key = Cat({Pack(), KeyHeads(c.code, c.rate), Pes(0xE0, sps)});
        Bytes other = Cat({Pack(), Pes(0xE0, Pay(100, 2))});
        auto frames = s.Feed(Cat({key, other, Pack()}));
        ASSERT_EQ(frames.size(), 2u);
        const auto& k = frames[0];
        EXPECT_EQ(k.nType, TBX_D_SP_FRAME_VIDEO);
        EXPECT_EQ(k.nSubType, TBX_D_SP_SUBTYPE_KEY);
        EXPECT_EQ(k.nEncodeType, 4);
        EXPECT_EQ(k.nFrameRate, c.rate);
        EXPECT_EQ(k.nWidth, c.width); // code 14 leaves the fresh record's 0
        EXPECT_EQ(k.nHeight, c.height);
        EXPECT_EQ(Data(k), sps);
        EXPECT_EQ(k.pHeader, s.held.back().data());
        EXPECT_EQ(k.nFrameLength, static_cast<int64_t>(key.size()));
        EXPECT_EQ(frames[1].nSubType, TBX_D_SP_SUBTYPE_PREDICTED);
        EXPECT_EQ(Data(frames[1]), Pay(100, 2));
    }
}

TEST(PSStream, AudioPacketLengthAndRates) {
    // Kind 0 (MPEG-4): 288 bytes give 32000 Hz, others 16000 Hz; kind 1 (H.264): 8000 Hz.
    Ps m;
    auto frames = m.Feed(Cat({Pack(), Pes(0xC0, Pay(288, 1)), Pack(), Pes(0xC0, Pay(320, 2)), Pack(),
                              Pes(0xC0, Pay(250, 3), {0x21, 0, 1, 0, 1}, 0x0102), Pack()}));
    ASSERT_EQ(frames.size(), 3u);
    struct {
        int64_t len;
        int rate;
    } want[] = {{288, 32000}, {320, 16000}, {250, 16000}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(frames[i].nType, TBX_D_SP_FRAME_AUDIO);
        EXPECT_EQ(frames[i].nEncodeType, 21);
        EXPECT_EQ(frames[i].nDataLength, want[i].len);
        EXPECT_EQ(frames[i].nSamplesPerSecond, want[i].rate);
        EXPECT_EQ(frames[i].nChannels, 1);
        EXPECT_EQ(frames[i].nBitsPerSample, 16);
        EXPECT_EQ(frames[i].nFrameLength, 14 + 9 + 5 + want[i].len);
    }
    Ps h;
    auto hf = h.Feed(
        Cat({Pack(), Pes(0xE0, Cat({{0, 0, 1, 0x67}, Pay(10, 4)})), Pack(), Pes(0xC0, Pay(160, 5)), Pack()}));
    ASSERT_EQ(hf.size(), 2u);
    EXPECT_EQ(hf[1].nEncodeType, 14);
    EXPECT_EQ(hf[1].nSamplesPerSecond, 8000);
    EXPECT_EQ(hf[1].nBitsPerSample, 16);
}

// An MPEG-4 key picture: sequence heads, a VOL of the given size, a group of pictures at
// 13:47:29, then the picture.
Bytes Mpeg4Key(int width, int height, size_t pictureLen) {
    sptest::VolSpec v;
    v.width = width;
    v.height = height;
    sptest::BitWriter gop;
    gop.Code(0xB3);
    gop.Put(13, 5);
    gop.Put(47, 6);
    gop.Put(1, 1);
    gop.Put(29, 6);
    gop.Put(0, 2);
    gop.Stuff();
    return Cat({sptest::SequenceHeads(), sptest::Vol(v), gop.bytes(), {0, 0, 1, 0xB6}, Pay(pictureLen, 3)});
}

TEST(PSStream, Mpeg4KeyPictureFromItsHeaders) {
    Ps s;
    Bytes key = Mpeg4Key(704, 576, 200);
    Bytes noPicture = Cat({sptest::SequenceHeads(), Pay(50, 4)});
    // The layer head laid out as some devices do: byte V+1 0, V+2 0xCA, rate in V+6.
    Bytes rateHead = Cat({sptest::SequenceHeads(),
                          {0, 0, 1, 0x20, 0x00, 0xCA, 0x11, 0x22, 0x33, 0xA0, 0xFF},
                          {0, 0, 1, 0xB6},
                          Pay(20, 5)});
    auto frames = s.Feed(Cat({Pack(), KeyHeads(0, 25), Pes(0xE0, key), Pack(), KeyHeads(0, 0),
                              Pes(0xE0, noPicture), Pack(), KeyHeads(0, 0), Pes(0xE0, rateHead), Pack()}));
    ASSERT_EQ(frames.size(), 3u);
    const auto& k = frames[0];
    EXPECT_EQ(k.nType, TBX_D_SP_FRAME_VIDEO);
    EXPECT_EQ(k.nEncodeType, 1);
    EXPECT_EQ(k.nWidth, 704);
    EXPECT_EQ(k.nHeight, 576);
    EXPECT_EQ(k.nFrameRate, 25);
    EXPECT_EQ(k.nHour, 13);
    EXPECT_EQ(k.nMinute, 47);
    EXPECT_EQ(k.nSecond, 29);
    EXPECT_EQ(k.nTimeStamp, 13 * 3600 + 47 * 60 + 29);
    EXPECT_EQ(Data(k), key);
    // A key picture without a picture code carries no media.
    EXPECT_EQ(frames[1].nType, TBX_D_SP_FRAME_INFO);
    EXPECT_EQ(frames[1].nFrameLength, 0);
    // Rate 0 in the pack: taken from the layer head; the unreadable layer gives 352 x 288.
    EXPECT_EQ(frames[2].nType, TBX_D_SP_FRAME_VIDEO);
    EXPECT_EQ(frames[2].nFrameRate, 0xA0 >> 3);
    EXPECT_EQ(frames[2].nWidth, 352);
    EXPECT_EQ(frames[2].nHeight, 288);
}

// A bare continuation packet: PTS and DTS, so byte 10 after its start code is the DTS's first
// byte (0x11); `mark` replaces it.
Bytes Piece(const Bytes& payload, uint8_t mark = 0x11) {
    return Pes(0xE0, payload, {0x31, 0, 1, 0, 1, mark, 0, 1, 0, 1});
}

Bytes Slice(const Bytes& b, size_t at, size_t n) {
    return Bytes(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
}

TEST(PSStream, PiecesOfALongPictureAreJoined) {
    // First packet N = 0xFFFC (payload 65524 with H = 5), middle pieces of 65510 and 65522, last
    // of 1000: one frame whose data are the picture, and whose frame runs from the first pack.
    const Bytes body = Pay(65524 + 65510 + 65522 + 1000, 11);
    for (bool key : {true, false}) {
        SCOPED_TRACE(key ? "key picture" : "other picture");
        Ps s;
        // The stream's kind (MPEG-4) is settled by an earlier key picture.
        const Bytes lead = Cat({Pack(), KeyHeads(0, 25), Pes(0xE0, Mpeg4Key(352, 288, 40))});
        const Bytes start = key ? Mpeg4Key(176, 144, 0) : Bytes{0, 0, 1, 0xB6};
        const size_t at = 65524 - start.size();
        const Bytes firstPayload = Cat({start, Slice(body, 0, at)});
        const Bytes first = Cat({Pack(), key ? KeyHeads(0, 12) : Bytes{}, Pes(0xE0, firstPayload)});
        const Bytes p1 = Slice(body, at, 65510);
        const Bytes p2 = Slice(body, at + 65510, 65522);
        const Bytes p3 = Slice(body, at + 65510 + 65522, 1000);
        const Bytes whole = Cat({firstPayload, p1, p2, p3});
        auto frames = s.Feed(Cat({lead, first, Piece(p1), Piece(p2), Piece(p3), Pack()}));
        // The lead picture, the first and two middle pieces (no media), the joined picture.
        ASSERT_EQ(frames.size(), 5u);
        for (int i = 1; i <= 3; ++i) {
            EXPECT_EQ(frames[i].nType, TBX_D_SP_FRAME_INFO) << i;
            EXPECT_EQ(frames[i].nFrameLength, 0) << i;
        }
        const auto& j = frames[4];
        EXPECT_EQ(j.nType, TBX_D_SP_FRAME_VIDEO);
        EXPECT_EQ(j.nSubType, key ? TBX_D_SP_SUBTYPE_KEY : TBX_D_SP_SUBTYPE_PREDICTED);
        EXPECT_EQ(j.nEncodeType, 1);
        EXPECT_EQ(j.nFrameLength, static_cast<int64_t>(first.size() + 65510 + 65522 + 1000));
        ASSERT_EQ(j.nDataLength, static_cast<int64_t>(whole.size()));
        EXPECT_TRUE(Data(j) == whole);
        EXPECT_EQ(0, std::memcmp(j.pHeader, first.data(), first.size() - 65524));
        if (key) {
            EXPECT_EQ(j.nFrameRate, 12);
            EXPECT_EQ(j.nWidth, 176);
            EXPECT_EQ(j.nHeight, 144);
        }
    }
}

TEST(PSStream, PicturesJoinedFromOneInputAreAllIntactUntilTheNextInput) {
    // Three long pictures completed by one input, and a fourth left unfinished by it.
    const Bytes lead = Cat({Pack(), KeyHeads(0, 25), Pes(0xE0, Mpeg4Key(352, 288, 40))});
    std::vector<Bytes> pictures;
    Bytes all = lead;
    for (uint64_t k = 0; k < 4; ++k) {
        Bytes first = Cat({{0, 0, 1, 0xB6}, Pay(65520, 20 + k)});
        Bytes last = Pay(700 + 100 * k, 30 + k);
        pictures.push_back(Cat({first, last}));
        all = Cat({all, Pack(), Pes(0xE0, first), Piece(last)});
    }
    Bytes tail = Cat({Pack(), Pes(0xE0, Pay(50, 40))});
    const size_t cut = all.size() - 300; // inside the fourth picture's last piece
    Ps s;
    auto frames = s.Feed(Bytes(all.begin(), all.begin() + static_cast<long>(cut)));
    std::vector<Bytes> media;
    for (const auto& f : frames) {
        if (f.nType == TBX_D_SP_FRAME_VIDEO && f.nDataLength > 0) {
            media.push_back(Data(f)); // read after the whole input was parsed
        }
    }
    ASSERT_EQ(media.size(), 4u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_TRUE(media[k + 1] == pictures[k]) << "picture " << k;
    }
    frames = s.Feed(Cat({Bytes(all.begin() + static_cast<long>(cut), all.end()), tail, Pack()}));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_TRUE(Data(frames[0]) == pictures[3]);
    EXPECT_EQ(Data(frames[1]), Pay(50, 40));
}

TEST(PSStream, JoiningEndsAtAForeignPieceOrWhenThePictureOutgrowsItsBuffer) {
    const Bytes lead = Cat({Pack(), KeyHeads(0, 25), Pes(0xE0, Mpeg4Key(352, 288, 40))});
    const Bytes first = Cat({Pack(), Pes(0xE0, Pay(65524, 1))});
    const Bytes next = Cat({Pack(), Pes(0xE0, Pay(300, 2))});
    struct Case {
        const char* name;
        std::vector<Bytes> pieces;
    } cases[] = {
        {"byte 10 of 0x60", {Piece(Pay(65510, 3)), Piece(Pay(500, 4), 0x60)}},
        // 65524 + 9 x 65522 > 614400: the picture is dropped, nothing is written past the buffer.
        {"too long", std::vector<Bytes>(9, Piece(Pay(65522, 5)))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One input per packet: the whole would overflow the work buffer.
        std::vector<Bytes> inputs = {lead, first};
        inputs.insert(inputs.end(), c.pieces.begin(), c.pieces.end());
        inputs.push_back(next);
        inputs.push_back(Pack());
        Ps s;
        std::vector<Bytes> media;
        for (auto& in : inputs) {
            for (const auto& f : s.Feed(in)) {
                if (f.nType == TBX_D_SP_FRAME_VIDEO && f.nDataLength > 0) {
                    media.push_back(Data(f));
                }
            }
        }
        // The lead picture and the one after the broken join; nothing of the joined picture.
        ASSERT_EQ(media.size(), 2u);
        EXPECT_EQ(media[1], Pay(300, 2));
    }
}

TEST(PSStream, BrokenPacketsAreSkipped) {
    const Bytes good = Cat({Pack(), Pes(0xE0, Cat({{0, 0, 1, 0x67}, Pay(40, 1)}))});
    const Bytes after = Cat({Pack(), Pes(0xE0, Pay(60, 2))});
    struct Case {
        const char* name;
        Bytes bad;
    } cases[] = {
        // N smaller than 3 + H: no payload.
        {"length below its head",
         Cat({Pack(), Pes(0xE0, {}, {0x21, 0, 1, 0, 1, 0xFF, 0xFF}, 4), Pay(20, 3)})},
        // Followed by an audio packet without a pack: not a frame boundary of this stream.
        {"successor without a pack", Cat({Pack(), Pes(0xE0, Pay(30, 4)), Pes(0xC0, Pay(30, 5))})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Ps s;
        auto frames = s.Feed(Cat({good, c.bad, after, Pack()}));
        std::vector<Bytes> media;
        for (const auto& f : frames) {
            if (f.nDataLength > 0) {
                media.push_back(Data(f));
            }
        }
        ASSERT_GE(media.size(), 2u);
        EXPECT_EQ(media.front(), Cat({{0, 0, 1, 0x67}, Pay(40, 1)}));
        EXPECT_EQ(media.back(), Pay(60, 2));
        for (const auto& m : media) {
            EXPECT_NE(m, Pay(30, 4)); // the packet before the stray one is not given out
        }
    }
}

// ------------------------------------------------------------------ streams from ffmpeg

class PsMedia : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        if (!sptest::EnsureMedia(&media_, &why)) {
            GTEST_SKIP() << why;
        }
        dir_ = tbxtest::CacheDir() + "/streamparser";
        audio_ = sptest::SourceUnits(media_.alaw, "-f alaw -ar 8000 -ac 1", "0:a", false);
        ASSERT_EQ(audio_.size(), 50u);
    }

    std::string Repack(const std::string& kind, const std::string& video, const std::string& name) {
        std::string out = dir_ + "/" + name;
        EXPECT_TRUE(sptest::RunWriter("write_ps.py", {kind, video, media_.alaw, out}, out));
        return out;
    }

    // The re-packed file read by ffmpeg's program stream demuxer lists the source's pictures;
    // the parser gives them out, with the audio, whatever the input is cut into.
    void Check(const std::string& ps, const std::vector<sptest::SourceUnit>& source, int encode) {
        ASSERT_FALSE(source.empty());
        auto listed = sptest::SourceUnits(ps, "-f mpeg", "0:v", true);
        ASSERT_EQ(listed.size(), source.size());
        for (size_t i = 0; i < source.size(); ++i) {
            EXPECT_EQ(listed[i].md5, source[i].md5) << "packet " << i;
            EXPECT_EQ(listed[i].key, source[i].key) << "packet " << i;
        }
        Bytes bytes = tbxtest::ReadFile(ps);
        Bytes buf(TBX_D_SP_WORK_BUF_SIZE);
        for (auto [seed, maxPiece] : {std::pair<uint64_t, size_t>{0, 0}, {51, 7}, {52, 1500}, {53, 70000}}) {
            SCOPED_TRACE("seed " + std::to_string(seed));
            // Seed 0: inputs of 256 KiB (the whole file when it is smaller).
            std::vector<size_t> pieces;
            if (maxPiece) {
                pieces = sptest::RandomPieces(bytes.size(), seed, maxPiece);
            } else {
                for (size_t at = 0; at < bytes.size(); at += 262144) {
                    pieces.push_back(std::min<size_t>(262144, bytes.size() - at));
                }
            }
            PSStream p(buf.data());
            auto frames = sptest::FeedAndTake(&p, bytes, pieces);
            sptest::ExpectSourceUnits(frames, source, audio_, source.size(), audio_.size());
            for (const auto& f : sptest::OfType(frames, TBX_D_SP_FRAME_VIDEO)) {
                EXPECT_EQ(f.encode, encode);
            }
            for (const auto& f : sptest::OfType(frames, TBX_D_SP_FRAME_AUDIO)) {
                EXPECT_EQ(f.encode, encode == 4 ? 14 : 21);
            }
        }
    }

    sptest::Media media_;
    std::string dir_;
    std::vector<sptest::SourceUnit> audio_;
};

TEST_F(PsMedia, H264PicturesAndAudioEqualTheSourceUnits) {
    std::string ps = Repack("h264", media_.h264, "h264.ps");
    Check(ps, sptest::SourceUnits(media_.h264, "-f h264", "0:v", true), 4);
    // Key pictures carry the pack's size code and rate.
    Bytes bytes = tbxtest::ReadFile(ps);
    Bytes buf(TBX_D_SP_WORK_BUF_SIZE);
    PSStream p(buf.data());
    auto frames = sptest::FeedAndTake(&p, bytes, {bytes.size()});
    for (const auto& f : sptest::OfType(frames, TBX_D_SP_FRAME_VIDEO)) {
        if (f.subtype == TBX_D_SP_SUBTYPE_KEY) {
            EXPECT_EQ(f.width, 352);
            EXPECT_EQ(f.height, 288);
        }
    }
}

TEST_F(PsMedia, LongMpeg4PicturesAreJoinedFromTheirPieces) {
    // Pictures of 150 to 170 kB (three pieces) and of 2 to 3 kB (one packet).
    std::string m4v = dir_ + "/ps-long.m4v";
    ASSERT_TRUE(sptest::MakeFile(
        m4v, "ffmpeg -v error -y -filter_complex "
             "'testsrc=size=704x576:rate=25:duration=0.24,noise=alls=12:allf=t[a];"
             "testsrc=size=704x576:rate=25:duration=0.24,noise=alls=24:allf=u[b];[a][b]concat=n=2:v=1[v]' "
             "-map '[v]' -g 6 -c:v mpeg4 -q:v 3 -flags +bitexact -f m4v"));
    auto source = sptest::SourceUnits(m4v, "-f m4v", "0:v", true);
    size_t joined =
        std::count_if(source.begin(), source.end(), [](const auto& u) { return u.size > 131048; });
    EXPECT_GE(joined, 6u);
    Check(Repack("m4v", m4v, "m4v.ps"), source, 1);
}

TEST_F(PsMedia, FfmpegProgramStreamsAsRobustnessInputs) {
    // Packs of 2048 bytes with navigation, padding and private streams, pictures cut over
    // several packets: whatever is given out lies in the file and stays in its bounds.
    const std::string src = "ffmpeg -v error -y -f lavfi -i testsrc=size=352x288:rate=25 -f lavfi "
                            "-i sine=frequency=440:sample_rate=48000 -t 2 -g 12 ";
    struct Case {
        const char* name;
        std::string command;
    } cases[] = {
        {"ps-mpeg2.vob", src + "-c:v mpeg2video -c:a mp2 -f vob"},
        {"ps-mpeg4.vob", src + "-c:v mpeg4 -c:a mp2 -f vob"},
        {"ps-h264.dvd", src + "-c:v libx264 -c:a mp2 -f dvd"}, // its video is stream E2: audio only
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir_ + "/" + c.name;
        ASSERT_TRUE(sptest::MakeFile(path, c.command));
        Bytes bytes = tbxtest::ReadFile(path);
        Bytes buf(TBX_D_SP_WORK_BUF_SIZE);
        for (auto [seed, maxPiece] : {std::pair<uint64_t, size_t>{61, 3}, {62, 3000}, {63, 100000}}) {
            PSStream p(buf.data());
            auto frames = sptest::FeedAndTake(&p, bytes, sptest::RandomPieces(bytes.size(), seed, maxPiece));
            EXPECT_FALSE(frames.empty());
            for (const auto& f : frames) {
                std::boyer_moore_horspool_searcher in(f.data.begin(), f.data.end());
                EXPECT_NE(std::search(bytes.begin(), bytes.end(), in), bytes.end());
            }
        }
    }
}

} // namespace
