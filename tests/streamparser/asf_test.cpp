// ASF stream parser: data packets built from the ASF data packet layout around start-code
// units, and a stream written by tools/write_asf.py behind ffmpeg's ASF header, checked by
// ffmpeg's own ASF demuxer.
#include "ASFStream.h"
#include "media_helper.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

using sptest::Bytes;
using sptest::Cat;
using sptest::Le;
using sptest::Pay;
using sptest::Taken;

// Start-code units: a key picture (00 00 01 FD, 12-byte head) and an audio unit (F0).
Bytes KeyUnit(const Bytes& payload) {
    return Cat({{0, 0, 1, 0xFD, 0, 25, 44, 36},
                Le(0, 4),
                Le(static_cast<uint32_t>(payload.size()), 3),
                {1},
                payload});
}
Bytes OtherUnit(uint8_t seq, const Bytes& payload) {
    return Cat({{0, 0, 1, 0xFC}, Le(static_cast<uint32_t>(payload.size()), 3), {seq}, payload});
}

constexpr uint32_t kP = 3200;

// Payload head: stream number, media object number, offset, replicated data length 8 and data.
Bytes PayloadHead(uint8_t stream) {
    return Cat({{stream, 7}, Le(0, 4), {8}, Le(1000, 4), Le(0, 4)});
}

// A packet of one payload: `payload` followed by `padding` bytes (declared `declared` when given).
Bytes Single(uint8_t stream, const Bytes& payload, int declared = -1) {
    const size_t padding = kP - 25 - payload.size();
    return Cat({{0x10, 0x5D},
                Le(declared < 0 ? static_cast<uint32_t>(padding) : declared, 2),
                Le(0, 4),
                Le(40, 2),
                PayloadHead(stream),
                payload,
                Bytes(padding, 0)});
}

// A packet of several payloads (stream, bytes, declared length or -1); payload flags 0x80 | count
// unless `flags` is given.
struct Part {
    uint8_t stream;
    Bytes data;
    int declared = -1;
};
Bytes Several(const std::vector<Part>& parts, int flags = -1) {
    Bytes body = {static_cast<uint8_t>(flags < 0 ? 0x80 | parts.size() : flags)};
    for (const auto& p : parts) {
        const uint32_t len = p.declared < 0 ? static_cast<uint32_t>(p.data.size()) : p.declared;
        body = Cat({body, PayloadHead(p.stream), Le(len, 2), p.data});
    }
    const size_t padding = kP - 10 - body.size();
    return Cat(
        {{0x11, 0x5D}, Le(static_cast<uint32_t>(padding), 2), Le(0, 4), Le(40, 2), body, Bytes(padding, 0)});
}

struct Asf {
    Bytes buf = Bytes(TBX_D_SP_WORK_BUF_SIZE);
    ASFStream p{buf.data(), kP, 1};
    // Frames given out for one input (copied); every input is a heap block of its own size.
    std::vector<Taken> Feed(const Bytes& in) {
        std::vector<Taken> out;
        auto block = std::make_unique<unsigned char[]>(in.size());
        std::memcpy(block.get(), in.data(), in.size());
        p.ParseData(block.get(), static_cast<int>(in.size()));
        while (DH_FRAME_INFO* f = p.GetNextFrame()) {
            Taken t;
            t.type = f->nType;
            t.subtype = f->nSubType;
            t.encode = f->nEncodeType;
            if (f->nDataLength > 0) {
                t.data.assign(f->pContent, f->pContent + f->nDataLength);
            }
            if (f->nType == TBX_D_SP_FRAME_AUDIO) {
                t.width = f->nSamplesPerSecond; // rate and bits kept in the spare fields
                t.height = f->nBitsPerSample;
            }
            out.push_back(std::move(t));
        }
        return out;
    }
};

std::vector<Bytes> Media(const std::vector<Taken>& frames) {
    std::vector<Bytes> out;
    for (const auto& f : frames) {
        if (!f.data.empty() && (f.type == TBX_D_SP_FRAME_VIDEO || f.type == TBX_D_SP_FRAME_AUDIO)) {
            out.push_back(f.data);
        }
    }
    return out;
}

TEST(ASFStream, SinglePayloadPacketOfPadding100Has3075DataBytes) {
    // The payload (3075 bytes) is one key picture unit of 3075 - 16 bytes.
    const Bytes picture = Pay(3075 - 16, 1);
    const Bytes packet = Single(1, KeyUnit(picture));
    ASSERT_EQ(packet.size(), kP);
    ASSERT_EQ(packet[2], 100);
    Asf a;
    auto frames = a.Feed(Cat({packet, Single(1, KeyUnit(Pay(3075 - 16, 2)))}));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].type, TBX_D_SP_FRAME_VIDEO);
    EXPECT_EQ(frames[0].subtype, TBX_D_SP_SUBTYPE_KEY);
    EXPECT_EQ(frames[0].encode, 4);
    EXPECT_EQ(frames[0].data, picture);
}

TEST(ASFStream, PayloadsOfTheChosenStreamAndOfOthers) {
    const Bytes picture = Pay(500, 1);
    const Bytes sound = Pay(160, 2);
    const Bytes sound320 = Pay(320, 3);
    Asf a;
    // Flags 0x82: two payloads, streams 1 (chosen; bit 7 is the key flag and is not part of
    // the number) and 2; then a single payload of stream 3 with 320 bytes.
    auto frames = a.Feed(Cat({Several({{0x81, KeyUnit(picture)}, {2, sound}}, 0x82), Single(3, sound320),
                              Single(1, OtherUnit(2, Pay(40, 4)))}));
    auto media = Media(frames);
    ASSERT_EQ(media.size(), 4u);
    EXPECT_EQ(media[0], picture);
    EXPECT_EQ(media[1], sound);
    EXPECT_EQ(media[2], sound320);
    for (int i : {1, 2}) {
        EXPECT_EQ(frames[i].type, TBX_D_SP_FRAME_AUDIO);
        EXPECT_EQ(frames[i].encode, 14);
        EXPECT_EQ(frames[i].width, 8000);
        EXPECT_EQ(frames[i].height, 16);
    }
}

TEST(ASFStream, SinglePayloadOfAnotherStreamIsAlwaysAnnouncedAs320Bytes) {
    // A 100-byte payload becomes a unit that claims 320 bytes: it swallows the head of the next
    // unit, is found broken, and the picture after it is still found.
    const Bytes picture = Pay(700, 5);
    Asf a;
    auto frames = a.Feed(
        Cat({Single(2, Pay(100, 6)), Single(1, KeyUnit(picture)), Single(1, OtherUnit(2, Pay(9, 7)))}));
    auto media = Media(frames);
    ASSERT_EQ(media.size(), 2u);
    EXPECT_EQ(media[0], picture);
    EXPECT_EQ(media[1], Pay(9, 7));
}

TEST(ASFStream, KeyFramesAreNotGivenSeparately) {
    Asf a;
    Bytes in = Cat({Single(1, KeyUnit(Pay(100, 1))), Single(1, KeyUnit(Pay(100, 2)))});
    a.p.ParseData(in.data(), static_cast<int>(in.size()));
    EXPECT_EQ(a.p.GetNextKeyFrame(), nullptr);
    EXPECT_NE(a.p.GetNextFrame(), nullptr); // the pictures were there
}

TEST(ASFStream, PacketSplitOverTwoInputsIsGatheredWhenComplete) {
    const Bytes picture = Pay(1000, 1);
    const Bytes packets = Cat({Single(1, KeyUnit(picture)), Single(1, OtherUnit(2, Pay(30, 2)))});
    for (size_t cut : {size_t{10}, size_t{1500}, size_t{kP - 1}, size_t{kP + 3}}) {
        SCOPED_TRACE(cut);
        Asf a;
        auto first = a.Feed(Bytes(packets.begin(), packets.begin() + static_cast<long>(cut)));
        auto second = a.Feed(Bytes(packets.begin() + static_cast<long>(cut), packets.end()));
        auto media = Media(first);
        auto more = Media(second);
        media.insert(media.end(), more.begin(), more.end());
        ASSERT_GE(media.size(), 1u);
        EXPECT_EQ(media[0], picture);
        EXPECT_EQ(Media(first).size(), cut > kP ? 1u : 0u); // given out only once its packet is whole
    }
}

TEST(ASFStream, CountsAndLengthsAreBoundedByThePacket) {
    const Bytes a1 = Pay(200, 1);
    const Bytes a2 = Pay(300, 2);
    const Bytes next = Pay(80, 3);
    struct Case {
        const char* name;
        Bytes packet;
        std::vector<Bytes> want;
    } cases[] = {
        // 31 payloads announced, two present: the padding after them is not read as payloads.
        {"count beyond the payloads", Several({{1, KeyUnit(a1)}, {1, KeyUnit(a2)}}, 0x80 | 31), {a1, a2}},
        // The second payload claims more bytes than the packet holds: it and the rest are dropped.
        {"length beyond the packet", Several({{1, KeyUnit(a1)}, {1, KeyUnit(a2), 60000}}), {a1}},
        // Padding leaves no room for a payload: not a packet.
        {"padding beyond the packet", Single(1, KeyUnit(a1), 4000), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Asf a;
        auto media =
            Media(a.Feed(Cat({c.packet, Single(1, KeyUnit(next)), Single(1, OtherUnit(2, Pay(8, 4)))})));
        std::vector<Bytes> want = c.want;
        want.push_back(next);
        want.push_back(Pay(8, 4));
        EXPECT_EQ(media, want);
    }
}

TEST(ASFStream, PacketFollowedByStrayBytesIsNotGathered) {
    const Bytes lost = Pay(100, 1);
    const Bytes kept = Pay(120, 2);
    Asf a;
    auto media = Media(a.Feed(Cat({Single(1, KeyUnit(lost)),
                                   {0x12, 0x34, 0x56},
                                   Single(1, KeyUnit(kept)),
                                   Single(1, OtherUnit(2, Pay(8, 3)))})));
    ASSERT_EQ(media.size(), 2u);
    EXPECT_EQ(media[0], kept);
}

// ------------------------------------------------------------------ stream from ffmpeg

TEST(AsfMedia, PicturesAndAudioEqualTheSourceUnitsWhateverTheSplit) {
    sptest::Media m;
    std::string why;
    if (!sptest::EnsureMedia(&m, &why)) {
        GTEST_SKIP() << why;
    }
    const std::string dir = tbxtest::CacheDir() + "/streamparser";
    const std::string header = dir + "/asf-header.asf";
    ASSERT_TRUE(sptest::MakeFile(header,
                                 "ffmpeg -v error -y -f lavfi -i testsrc=size=352x288:rate=25 -f lavfi "
                                 "-i sine=frequency=440:sample_rate=8000 -t 0.2 -c:v libx264 "
                                 "-c:a pcm_alaw -packet_size 3200 -f asf"));
    const std::string asf = dir + "/h264.asf";
    ASSERT_TRUE(sptest::RunWriter("write_asf.py", {header, m.h264, m.alaw, asf}, asf));
    auto video = sptest::SourceUnits(m.h264, "-f h264", "0:v", true);
    auto audio = sptest::SourceUnits(m.alaw, "-f alaw -ar 8000 -ac 1", "0:a", false);
    ASSERT_EQ(video.size(), 50u);
    ASSERT_EQ(audio.size(), 50u);

    // ffmpeg's demuxer reads the packets: the video objects are the start-code units (a 16-byte
    // head on key pictures, 8 bytes on others; ffmpeg's H.264 parser moves some bytes between
    // neighbours, so only their sum is compared) with ASF's key flags; the audio is the source's.
    auto listedVideo = sptest::SourceUnits(asf, "-f asf", "0:v", true);
    auto listedAudio = sptest::SourceUnits(asf, "-f asf", "0:a", false);
    ASSERT_EQ(listedVideo.size(), video.size());
    size_t listedBytes = 0;
    size_t unitBytes = 0;
    for (size_t i = 0; i < video.size(); ++i) {
        listedBytes += listedVideo[i].size;
        unitBytes += video[i].size + (video[i].key ? 16 : 8);
        EXPECT_EQ(listedVideo[i].key, video[i].key) << i;
    }
    EXPECT_EQ(listedBytes, unitBytes);
    ASSERT_EQ(listedAudio.size(), audio.size());
    for (size_t i = 0; i < audio.size(); ++i) {
        EXPECT_EQ(listedAudio[i].md5, audio[i].md5) << i;
    }

    const Bytes bytes = tbxtest::ReadFile(asf);
    Bytes buf(TBX_D_SP_WORK_BUF_SIZE);
    for (auto [seed, maxPiece] : {std::pair<uint64_t, size_t>{0, 0}, {71, 5}, {72, 1460}, {73, 9000}}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        auto pieces =
            maxPiece ? sptest::RandomPieces(bytes.size(), seed, maxPiece) : std::vector<size_t>{bytes.size()};
        ASFStream p(buf.data(), 3200, 1);
        auto frames = sptest::FeedAndTake(&p, bytes, pieces);
        sptest::ExpectSourceUnits(frames, video, audio, 50, 50);
        for (const auto& f : frames) {
            EXPECT_EQ(f.encode, f.type == TBX_D_SP_FRAME_VIDEO ? 4 : 14);
        }
    }
}

} // namespace
