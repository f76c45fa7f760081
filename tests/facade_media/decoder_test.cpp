// The decoder library against ffmpeg's and djpeg's own output for the same media.
#include "TQVideoDecode.h"

#include "KXDecoderThread.h"
#include "media_helper.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

using mediatest::FrameMd5s;
using mediatest::MakeMedia;
using mediatest::MakeStream;
using mediatest::Md5Hex;
using mediatest::Packet;
using mediatest::ReadPackets;

namespace {

// Owns a value-initialized context and deletes it on every exit path, including an ASSERT's early
// return. Deleting a context twice is accepted (see the repeated Delete below), so tests may
// delete it themselves first.
struct Decoder {
    tag_L264Decode ctx{};
    ~Decoder() { TQVIDEODECODE_Delete(&ctx); }
};

// Decodes packets from `first` on and returns the md5 of every converted picture.
std::vector<std::string> DecodeAll(tag_L264Decode* ctx, const std::vector<Packet>& packets, size_t first,
                                   int selector) {
    std::vector<std::string> md5s;
    for (size_t i = first; i < packets.size(); ++i) {
        // Every packet must be accepted (1). A packet after which the picture width is not
        // positive gave no picture, for example one held back for reordering, and is skipped. The
        // result can therefore be shorter than the packet list.
        const int r = TQVIDEODECODE_DecodeFrame(ctx, packets[i].bytes.data(),
                                                static_cast<int>(packets[i].bytes.size()), selector, 0);
        EXPECT_EQ(r, 1) << "packet " << i;
        if (GetPictureWidth(ctx) <= 0) {
            continue;
        }
        // The output buffer is sized from iContextLen. The check that GetBuffer returns
        // iDecodeHeight means this helper only suits selectors whose output call reports rows.
        std::vector<uint8_t> out(static_cast<size_t>(ctx->iContextLen));
        EXPECT_EQ(TQVIDEODECOD_GetBuffer(ctx, out.data()), ctx->iDecodeHeight);
        md5s.push_back(Md5Hex(out.data(), out.size()));
    }
    return md5s;
}

// Returns the index of the first key packet at or after `from`, or packets.size() when there is
// none. Passing that to DecodeAll decodes nothing.
size_t FirstKey(const std::vector<Packet>& packets, size_t from) {
    for (size_t i = from; i < packets.size(); ++i) {
        if (packets[i].key) {
            return i;
        }
    }
    return packets.size();
}

// Gives a command's standard output as bytes. Any nonzero exit gives an empty vector, so the
// caller's later size checks fail instead of comparing partial output.
std::vector<uint8_t> RunToBytes(const std::string& cmd) {
    std::string out;
    if (tbxtest::RunCommand(cmd, &out) != 0) {
        return {};
    }
    return std::vector<uint8_t>(out.begin(), out.end());
}

// The pixel bytes of a binary PPM or PGM.
std::vector<uint8_t> NetpbmPixels(const std::vector<uint8_t>& file, int* w, int* h, int* channels) {
    // The header is parsed from at most the first 64 bytes: magic, width, height, maxval.
    std::string head(file.begin(), file.begin() + std::min<size_t>(file.size(), 64));
    std::istringstream in(head);
    std::string magic;
    int maxval = 0;
    in >> magic >> *w >> *h >> maxval;
    *channels = magic == "P6" ? 3 : 1;
    // tellg stops on the single whitespace byte that ends a binary Netpbm header, and +1 skips it.
    // For "P6\n161 97\n255\n", reading 255 leaves the position at 13, so pixels start at 14.
    const size_t start = static_cast<size_t>(in.tellg()) + 1;
    return std::vector<uint8_t>(file.begin() + start, file.end());
}

} // namespace

TEST(DecoderLibrary, VersionAndLifecycle) {
    EXPECT_STREQ(TQVIDEODECOD_VERSION(), "v2.8.6.1");
    Decoder d;
    EXPECT_EQ(TQVIDEODECODE_Create(&d.ctx, TQVIDEODECODE_SELECTOR_H264, 0), 1);
    // A second Create on a context that is already made returns 1 but keeps the first codec, as
    // the next check shows.
    EXPECT_EQ(TQVIDEODECODE_Create(&d.ctx, TQVIDEODECODE_SELECTOR_HEVC, 0), 1); // already made: kept
    EXPECT_EQ(d.ctx.iCodeId, TQVIDEODECODE_SELECTOR_H264);
    // The checks read cropTbl as offset by 1024: index 0 gives 0, index 1224 gives 200, and the
    // last index, 2303, gives 255.
    EXPECT_EQ(d.ctx.cropTbl[0], 0);
    EXPECT_EQ(d.ctx.cropTbl[1024 + 200], 200);
    EXPECT_EQ(d.ctx.cropTbl[2303], 255);
    EXPECT_EQ(d.ctx.yuvtable[RGB_Y][16], 0);
    // The U entry for 255 is expected to be 127 (255 minus 128) times 2066.
    EXPECT_EQ(d.ctx.yuvtable[B_U][255], 2066 * 127);
    // The flags are set by hand to look like a Create still running, then restored so Delete sees
    // a made context.
    d.ctx.iIsInit = 0;
    d.ctx.iIsIniting = 1;
    EXPECT_EQ(TQVIDEODECODE_Create(&d.ctx, 0, 0), -1); // a creation in progress
    d.ctx.iIsInit = 1;
    d.ctx.iIsIniting = 0;
    EXPECT_EQ(TQVIDEODECODE_Delete(&d.ctx), 1);
    EXPECT_EQ(d.ctx.iIsInit, 0);
    // Deleting an already deleted context still returns 1.
    EXPECT_EQ(TQVIDEODECODE_Delete(&d.ctx), 1);
    const uint8_t byte = 0;
    // A null buffer or a zero length returns 0 before anything is created.
    EXPECT_EQ(TQVIDEODECODE_DecodeFrame(&d.ctx, nullptr, 10, 0, 0), 0);
    EXPECT_EQ(TQVIDEODECODE_DecodeFrame(&d.ctx, &byte, 0, 0, 0), 0);
    EXPECT_EQ(d.ctx.iIsInit, 0); // an empty packet creates nothing
    // The network selector opens no decoder: packets fail.
    EXPECT_EQ(TQVIDEODECODE_DecodeFrame(&d.ctx, &byte, 1, TQVIDEODECODE_SELECTOR_NETWORK, 0), 0);
    // Even though the packet fails, the context now counts as created.
    EXPECT_EQ(d.ctx.iIsInit, 1);
}

// Streams of several picture formats, each fed from the middle of a group of pictures: from the
// first key frame on, every picture equals ffmpeg's own conversion of the same picture.
struct FormatCase {
    // codec and pixFmt are the ffmpeg encoder and pixel-format names given to MakeStream. selector
    // is passed to DecodeFrame: 0 for h264 and 5 for hevc in the instantiation below.
    const char* codec;
    const char* pixFmt;
    int width, height;
    int selector;
};

class DecoderFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(DecoderFormats, PicturesEqualFfmpegFromTheFirstKeyFrame) {
    const FormatCase& c = GetParam();
    // The checks below expect 22 packets, with the first key frame found from index 3 on at index
    // 8. Decoding starts mid-stream, and packets 0 to 7 are never fed.
    const std::string path = MakeStream(c.codec, c.pixFmt, c.width, c.height, 22, 8);
    ASSERT_FALSE(path.empty());
    const std::vector<Packet> packets = ReadPackets(path);
    ASSERT_EQ(packets.size(), 22u);
    const std::vector<std::string> expected = FrameMd5s(path);
    ASSERT_EQ(expected.size(), 22u);
    const size_t key = FirstKey(packets, 3);
    ASSERT_EQ(key, 8u);
    Decoder d;
    const std::vector<std::string> got = DecodeAll(&d.ctx, packets, key, c.selector);
    // Only ffmpeg's md5s from the key frame on are compared: 14 pictures, one per packet, in
    // order.
    EXPECT_EQ(got, std::vector<std::string>(expected.begin() + static_cast<long>(key), expected.end()));
    EXPECT_EQ(GetPictureWidth(&d.ctx), c.width);
    EXPECT_EQ(GetPictureHeight(&d.ctx), c.height);
    // The output size follows TQVIDEODECODE_Yuv422Stride for every format. 10-bit, 4:2:2 and 4:4:4
    // streams come out in the same layout as 8-bit 4:2:0.
    EXPECT_EQ(d.ctx.iContextLen, TQVIDEODECODE_Yuv422Stride(c.width) * c.height);
    EXPECT_GT(GetPictureNum(&d.ctx), 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, DecoderFormats,
                         ::testing::Values(FormatCase{"h264", "yuv420p", 320, 240, 0},
                                           FormatCase{"hevc", "yuv420p", 320, 240, 5},
                                           FormatCase{"h264", "yuvj420p", 176, 144, 0},
                                           FormatCase{"h264", "yuv422p", 176, 144, 0},
                                           FormatCase{"h264", "yuv420p10le", 176, 144, 0},
                                           FormatCase{"hevc", "yuv420p10le", 176, 144, 5},
                                           FormatCase{"h264", "yuv444p", 161, 121, 0}),
                         [](const auto& info) {
                             // Test names join codec, pixel format and width, for example
                             // "h264_yuv444p_161". GoogleTest needs these names unique and made
                             // only of letters, digits and underscores.
                             return std::string(info.param.codec) + "_" + info.param.pixFmt + "_" +
                                    std::to_string(info.param.width);
                         });

TEST(DecoderLibrary, SizeChangeMidStreamFollowsEachPicture) {
    const std::string a = MakeStream("h264", "yuv420p", 320, 240, 6, 6);
    const std::string b = MakeStream("h264", "yuv420p", 176, 144, 6, 6);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    std::vector<Packet> packets = ReadPackets(a);
    const std::vector<Packet> second = ReadPackets(b);
    // Six 320x240 packets are followed by six 176x144 packets, with no reset between them. Each
    // expected md5 must still match, so the output size follows every picture.
    packets.insert(packets.end(), second.begin(), second.end());
    std::vector<std::string> expected = FrameMd5s(a);
    const std::vector<std::string> expectedB = FrameMd5s(b);
    expected.insert(expected.end(), expectedB.begin(), expectedB.end());
    Decoder d;
    EXPECT_EQ(DecodeAll(&d.ctx, packets, 0, 0), expected);
    EXPECT_EQ(d.ctx.iDecodeWidth, 176);
    // Two bytes per pixel: 176 * 144 * 2 = 50688, the same formula as Yuv422Stride times height in
    // the format test.
    EXPECT_EQ(d.ctx.iContextLen, 176 * 144 * 2);
}

// With B-frames the decoder holds pictures back: a packet that puts out none reports none (no
// size, nothing to convert) instead of the previous picture, and the pictures that do come out
// are ffmpeg's, in order. The copy snapshots take stays the last picture put out, whole, until
// the context is deleted.
TEST(DecoderLibrary, PacketWithoutPictureReportsNone) {
    // The extra "-bf 2" encoder argument allows B-frames, so some packets are decoded without a
    // picture coming out yet.
    const std::string path = MakeStream("h264", "yuv420p", 176, 144, 12, 12, "-bf 2");
    ASSERT_FALSE(path.empty());
    const std::vector<Packet> packets = ReadPackets(path);
    ASSERT_EQ(packets.size(), 12u);
    Decoder d;
    // Both buffers hold 50688 bytes, the output size for 176x144 at two bytes per pixel.
    std::vector<uint8_t> out(176 * 144 * 2);
    std::vector<uint8_t> copy(176 * 144 * 2);
    // The md5 of the snapshot copy, "none" when there is no picture to copy.
    auto copied = [&] {
        int w = 0, h = 0;
        // No stored picture gives "none". Otherwise the copy must report 176x144 and return 144
        // rows.
        if (!TQVIDEODECODE_LastPictureSize(&d.ctx, &w, &h)) {
            return std::string("none");
        }
        EXPECT_EQ(w, 176);
        EXPECT_EQ(h, 144);
        EXPECT_EQ(TQVIDEODECODE_CopyLastPicture(&d.ctx, copy.data()), 144);
        return Md5Hex(copy.data(), copy.size());
    };
    int without = 0;
    std::vector<std::string> md5s;
    for (const Packet& p : packets) {
        ASSERT_EQ(TQVIDEODECODE_DecodeFrame(&d.ctx, p.bytes.data(), static_cast<int>(p.bytes.size()), 0, 0),
                  1);
        // An iFlag of 0 marks a packet that put out no picture. The size, the converter and the
        // snapshot must then all show nothing new.
        if (d.ctx.iFlag == 0) {
            ++without;
            EXPECT_EQ(GetPictureWidth(&d.ctx), 0);
            EXPECT_EQ(d.ctx.iDecodeWidth, 0);
            EXPECT_EQ(TQVIDEODECOD_GetBuffer(&d.ctx, out.data()), 0);
            // Before the first picture there is nothing to copy. After it, the snapshot stays the
            // last picture put out.
            EXPECT_EQ(copied(), md5s.empty() ? "none" : md5s.back());
            continue;
        }
        ASSERT_EQ(TQVIDEODECOD_GetBuffer(&d.ctx, out.data()), 144);
        md5s.push_back(Md5Hex(out.data(), out.size()));
        EXPECT_EQ(copied(), md5s.back());
    }
    EXPECT_GT(without, 0);
    const std::vector<std::string> expected = FrameMd5s(path);
    // The loop never drains the decoder, so pictures still held at the end may never come out.
    // Only the matching prefix of ffmpeg's md5s is compared.
    ASSERT_LE(md5s.size(), expected.size());
    EXPECT_EQ(md5s,
              std::vector<std::string>(expected.begin(), expected.begin() + static_cast<long>(md5s.size())));

    // Garbage after a picture: the call fails or gives no picture, and no size is left behind.
    const std::vector<uint8_t> junk = tbxtest::PseudoRandomBytes(500, 7);
    // The return value is not checked, because either failure or "no picture" is accepted here.
    // Only what is left behind is checked.
    TQVIDEODECODE_DecodeFrame(&d.ctx, junk.data(), static_cast<int>(junk.size()), 0, 0);
    EXPECT_EQ(GetPictureWidth(&d.ctx), 0);
    EXPECT_EQ(GetPictureHeight(&d.ctx), 0);
    EXPECT_EQ(GetPictureNum(&d.ctx), 0);
    EXPECT_EQ(GetPictureType(&d.ctx), 0);
    // The garbage leaves the snapshot untouched: it is still the last good picture.
    EXPECT_EQ(copied(), md5s.back());
    TQVIDEODECODE_Delete(&d.ctx);
    // Delete drops the snapshot. The Decoder destructor deletes again later, which is accepted.
    EXPECT_EQ(copied(), "none");
}

// MPEG-4 and MJPEG records go to their own decoders and show.
TEST(DecoderLibrary, Mpeg4AndMjpegRecordsUseTheirDecoders) {
    // Record types 0 and 3, and any unknown value such as 99, fall back to H264. 1 maps to MPEG-4,
    // 2 to MJPEG and 4 to HEVC.
    EXPECT_EQ(KXDecoderSelectorOfCodecType(0), TQVIDEODECODE_SELECTOR_H264);
    EXPECT_EQ(KXDecoderSelectorOfCodecType(1), TQVIDEODECODE_SELECTOR_MPEG4);
    EXPECT_EQ(KXDecoderSelectorOfCodecType(2), TQVIDEODECODE_SELECTOR_MJPEG);
    EXPECT_EQ(KXDecoderSelectorOfCodecType(3), TQVIDEODECODE_SELECTOR_H264);
    EXPECT_EQ(KXDecoderSelectorOfCodecType(4), TQVIDEODECODE_SELECTOR_HEVC);
    EXPECT_EQ(KXDecoderSelectorOfCodecType(99), TQVIDEODECODE_SELECTOR_H264);
    // Each case is an output file name and the ffmpeg arguments that make it, plus the record
    // codec type to map to a selector.
    struct {
        const char* name;
        const char* args;
        uint32_t codecType;
    } cases[] = {
        {"mpeg4.m4v", "-f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 10 -c:v mpeg4 -g 5 -bf 0 -f m4v",
         1},
        {"mjpeg.mjpeg",
         "-f lavfi -i testsrc=size=161x121:rate=25 -frames:v 10 -pix_fmt yuvj420p -c:v mjpeg -f mjpeg", 2},
    };
    for (const auto& c : cases) {
        const std::string path = MakeMedia(c.name, c.args);
        ASSERT_FALSE(path.empty());
        const std::vector<Packet> packets = ReadPackets(path);
        ASSERT_EQ(packets.size(), 10u) << c.name;
        Decoder d;
        // Every one of the 10 packets must give ffmpeg's picture. The MPEG-4 case is encoded with
        // "-bf 0", so none is held back.
        EXPECT_EQ(DecodeAll(&d.ctx, packets, 0, KXDecoderSelectorOfCodecType(c.codecType)), FrameMd5s(path))
            << c.name;
    }
}

// JPEG pictures (selector 2) decode to R,G,B,255 rows equal to djpeg's.
TEST(DecoderLibrary, JpegEqualsDjpeg) {
    // Fails at once, with the name of the package that provides djpeg.
    ASSERT_TRUE(tbxtest::HaveProgram("djpeg")) << "libjpeg-turbo-progs";
    struct {
        const char* name;
        const char* args;
    } cases[] = {
        {"colour.jpg", "-f lavfi -i testsrc=size=161x97 -frames:v 1 -pix_fmt yuvj420p -c:v mjpeg"},
        {"grey.jpg", "-f lavfi -i testsrc2=size=64x48 -frames:v 1 -pix_fmt gray -c:v mjpeg"},
    };
    for (const auto& c : cases) {
        const std::string path = MakeMedia(c.name, c.args);
        ASSERT_FALSE(path.empty()) << c.name;
        const std::vector<uint8_t> jpeg = tbxtest::ReadFile(path);
        // djpeg writes PGM for grey pictures; -rgb is not needed for the colour ones.
        int w = 0, h = 0, channels = 0;
        const std::vector<uint8_t> ref = NetpbmPixels(RunToBytes("djpeg '" + path + "'"), &w, &h, &channels);
        // The parsed pixels must fill exactly width times height times channels. This also catches
        // an empty result from a failed djpeg run.
        ASSERT_EQ(ref.size(), static_cast<size_t>(w * h * channels)) << c.name;
        Decoder d;
        ASSERT_EQ(TQVIDEODECODE_DecodeFrame(&d.ctx, jpeg.data(), static_cast<int>(jpeg.size()), 2, 0), 1);
        ASSERT_EQ(d.ctx.iDecodeWidth, w);
        ASSERT_EQ(d.ctx.iDecodeHeight, h);
        // Four bytes per pixel for JPEG: 161 * 97 * 4 = 62468 for the colour case.
        ASSERT_EQ(d.ctx.iContextLen, w * h * 4);
        std::vector<uint8_t> rgba(static_cast<size_t>(d.ctx.iContextLen));
        // For JPEG, GetBuffer returns 1 rather than a row count.
        ASSERT_EQ(TQVIDEODECOD_GetBuffer(&d.ctx, rgba.data()), 1);
        std::vector<uint8_t> expected;
        for (int i = 0; i < w * h; ++i) {
            for (int k = 0; k < 3; ++k) {
                // For a grey picture (one channel), index i*channels+0 repeats the single grey
                // value into R, G and B.
                expected.push_back(ref[static_cast<size_t>(i * channels + (channels == 3 ? k : 0))]);
            }
            expected.push_back(255);
        }
        EXPECT_EQ(rgba, expected) << c.name;
        std::vector<uint8_t> swapped(rgba.size());
        // RGBRTOG must give the same pixels with the first and third bytes swapped and the fourth
        // still 255.
        ASSERT_EQ(TQVIDEODECOD_RGBRTOG(&d.ctx, swapped.data()), 1);
        for (size_t i = 0; i < rgba.size(); i += 4) {
            ASSERT_TRUE(swapped[i] == rgba[i + 2] && swapped[i + 1] == rgba[i + 1] &&
                        swapped[i + 2] == rgba[i] && swapped[i + 3] == 255);
        }
    }
}

namespace {

// Offset of the frame header's height field (SOFn marker + 5), or 0.
size_t SofSizeOffset(const std::vector<uint8_t>& jpeg) {
    // Stopping nine bytes short keeps the reads at i and i+1, and the later writes up to the
    // returned offset plus 3, inside the file. Markers 0xC0 to 0xC2 are the baseline, extended and
    // progressive frame headers.
    for (size_t i = 0; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] >= 0xC0 && jpeg[i + 1] <= 0xC2) {
            // After the two marker bytes, the two length bytes and the one precision byte, the
            // height sits at +5 and the width at +7. Index 0 holds the start-of-image marker, so 0
            // is free to mean "not found".
            return i + 5;
        }
    }
    return 0;
}

} // namespace

// A header whose width x height x 4 does not fit the size field is refused before anything is
// allocated; damaged and garbage pictures fail without ending the process; a truncated picture
// decodes as djpeg decodes it.
TEST(DecoderLibrary, JpegDamageAndOverflow) {
    const std::string path =
        MakeMedia("colour.jpg", "-f lavfi -i testsrc=size=161x97 -frames:v 1 -pix_fmt yuvj420p -c:v mjpeg");
    ASSERT_FALSE(path.empty());
    const std::vector<uint8_t> good = tbxtest::ReadFile(path);
    std::vector<uint8_t> huge = good;
    const size_t at = SofSizeOffset(huge);
    ASSERT_GT(at, 0u);
    // 65535 * 65535 * 4 is about 1.7e10, far past what an int size can hold.
    huge[at] = huge[at + 1] = huge[at + 2] = huge[at + 3] = 0xFF; // 65535 x 65535
    Decoder d;
    std::vector<uint8_t> out(161 * 97 * 4);
    // A good picture is decoded first, so the refused one must also clear the size it left behind.
    ASSERT_EQ(TQVIDEODECODE_DecodeFrame(&d.ctx, good.data(), static_cast<int>(good.size()), 2, 0), 1);
    EXPECT_EQ(TQVIDEODECODE_DecodeFrame(&d.ctx, huge.data(), static_cast<int>(huge.size()), 2, 0), 0);
    EXPECT_EQ(d.ctx.iDecodeWidth, 0);
    EXPECT_EQ(d.ctx.iContextLen, 0);
    EXPECT_EQ(TQVIDEODECOD_GetBuffer(&d.ctx, out.data()), 0);
    const std::vector<uint8_t> junk = tbxtest::PseudoRandomBytes(300, 3);
    EXPECT_EQ(TQVIDEODECODE_DecodeFrame(&d.ctx, junk.data(), static_cast<int>(junk.size()), 2, 0), 0);
    // Only the first 20 bytes, which end well before any picture data.
    const std::vector<uint8_t> headOnly(good.begin(), good.begin() + 20);
    EXPECT_EQ(TQVIDEODECODE_DecodeFrame(&d.ctx, headOnly.data(), static_cast<int>(headOnly.size()), 2, 0), 0);

    // Cut in the middle of the scan: libjpeg fills the rest, as djpeg shows (it exits 2 for the
    // warning and still writes the picture).
    tbxtest::TempDir tmp;
    // Two thirds of the file, cutting into the scan data.
    const std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(good.size() * 2 / 3));
    ASSERT_TRUE(tbxtest::WriteFile(tmp.file("cut.jpg"), cut));
    std::string ppm;
    // The exit status is ignored because djpeg returns 2 for the warning. Its stderr is discarded.
    tbxtest::RunCommand("djpeg '" + tmp.file("cut.jpg") + "' 2>/dev/null", &ppm);
    int w = 0, h = 0, channels = 0;
    const std::vector<uint8_t> ref =
        NetpbmPixels(std::vector<uint8_t>(ppm.begin(), ppm.end()), &w, &h, &channels);
    // The reference must still be the full 161x97 picture, three bytes per pixel.
    ASSERT_EQ(ref.size(), 161u * 97u * 3u);
    ASSERT_EQ(TQVIDEODECODE_DecodeFrame(&d.ctx, cut.data(), static_cast<int>(cut.size()), 2, 0), 1);
    ASSERT_EQ(TQVIDEODECOD_GetBuffer(&d.ctx, out.data()), 1);
    // Only R, G and B of each four-byte output pixel are compared. Alpha is not checked here.
    for (size_t i = 0; i < 161u * 97u; ++i) {
        ASSERT_TRUE(out[i * 4] == ref[i * 3] && out[i * 4 + 1] == ref[i * 3 + 1] &&
                    out[i * 4 + 2] == ref[i * 3 + 2])
            << "pixel " << i;
    }
}

// The RGB outputs of a decoded picture: the table converters against ffmpeg's RGB of the same
// picture, the packed formats against the 24-bit table output, the scaled outputs against it too.
TEST(DecoderLibrary, RgbConverters) {
    // A single-frame stream: one packet, one picture.
    const std::string path = MakeStream("h264", "yuv420p", 176, 144, 1, 1);
    ASSERT_FALSE(path.empty());
    const std::vector<Packet> packets = ReadPackets(path);
    ASSERT_EQ(packets.size(), 1u);
    Decoder d;
    ASSERT_EQ(TQVIDEODECODE_DecodeFrame(&d.ctx, packets[0].bytes.data(),
                                        static_cast<int>(packets[0].bytes.size()), 0, 0),
              1);
    const int w = 176, h = 144;
    const size_t n = static_cast<size_t>(w * h);
    // The table converters write rows with a stride of w * 4 bytes. The 24-bit ones fill only the
    // first w * 3 bytes of each row.
    std::vector<uint8_t> rows(n * 4);
    ASSERT_EQ(YUV2RGB888(&d.ctx, rows.data()), h);
    std::vector<uint8_t> rgb;
    for (size_t y = 0; y < static_cast<size_t>(h); ++y) {
        // Keeps just the w * 3 filled bytes of each 704-byte row, giving tight RGB for the
        // comparison.
        rgb.insert(rgb.end(), rows.begin() + static_cast<long>(y * w * 4),
                   rows.begin() + static_cast<long>(y * w * 4 + w * 3));
    }
    // A PSNR above 30 dB against ffmpeg's RGB of the same frame is the bar, not exact equality.
    EXPECT_GT(mediatest::Psnr(rgb, mediatest::FfmpegRgb(path, 0, w, h)), 30.0);

    std::vector<uint8_t> bgr(n * 4), p444(n * 4), p555(n * 4), p565(n * 4), rgba32(n * 4), bgra32(n * 4);
    ASSERT_EQ(YUV2BGR888(&d.ctx, bgr.data()), h);
    ASSERT_EQ(YUV2RGB444(&d.ctx, p444.data()), h);
    ASSERT_EQ(YUV2RGB555(&d.ctx, p555.data()), h);
    ASSERT_EQ(YUV2RGB565(&d.ctx, p565.data()), h);
    for (size_t y = 0; y < static_cast<size_t>(h); ++y) {
        for (size_t x = 0; x < static_cast<size_t>(w); ++x) {
            const uint8_t* c = &rows[y * w * 4 + x * 3];
            // The 16-bit formats use two bytes per pixel in the same w * 4 row stride. Each value
            // is read as a little-endian word.
            const size_t at2 = y * w * 4 + x * 2;
            const unsigned v444 = p444[at2] | (p444[at2 + 1] << 8);
            const unsigned v555 = p555[at2] | (p555[at2 + 1] << 8);
            const unsigned v565 = p565[at2] | (p565[at2 + 1] << 8);
            // Each channel keeps its top bits. For RGB (200,100,50), 444 gives
            // 0xF000|(12<<8)|(6<<4)|3 = 0xFC63, and 555 gives (25<<10)|(12<<5)|6 = 25990.
            ASSERT_EQ(v444, 0xF000u | ((c[0] >> 4) << 8) | ((c[1] >> 4) << 4) | (c[2] >> 4));
            ASSERT_EQ(v555, ((c[0] >> 3) << 10) | ((c[1] >> 3) << 5) | (c[2] >> 3));
            ASSERT_EQ(v565, ((c[0] >> 3) << 11) | ((c[1] >> 2) << 5) | (c[2] >> 3));
            const uint8_t* b = &bgr[y * w * 4 + x * 3];
            // BGR888 must be RGB888 with the first and third bytes swapped.
            ASSERT_TRUE(b[0] == c[2] && b[1] == c[1] && b[2] == c[0]);
        }
    }

    // 32-bit words with 0xFF on top, red (rgba32) or blue (bgra32) in bits 16-23.
    yuv2rgba32(&d.ctx, nullptr, nullptr, nullptr, 0, 0, 0, 0, nullptr, 0); // an empty picture writes nothing
    const uint8_t yp[4] = {235, 16, 126, 81}, up[1] = {90}, vp[1] = {240};
    uint8_t words[16];
    yuv2rgba32(&d.ctx, yp, up, vp, 2, 1, 2, 2, words, 8);
    // With little-endian words, byte 3 is the top byte, holding 0xFF, and byte 2 holds bits 16 to
    // 23, which is red for rgba32.
    EXPECT_EQ(words[3], 0xFF);
    EXPECT_EQ(words[2], 255); // Y 235 with strong V: red saturates
    yuv2bgra32(&d.ctx, yp, up, vp, 2, 1, 2, 2, words, 8);
    // For bgra32, blue takes bits 16 to 23, so the saturated red lands in byte 0.
    EXPECT_EQ(words[0], 255);

    // RGB24 is tightly packed at three bytes per pixel. The 32-bit outputs use four.
    std::vector<uint8_t> s24(n * 3), s32(n * 4), sb32(n * 4);
    ASSERT_EQ(YUV2RGB24(&d.ctx, s24.data()), h);
    ASSERT_EQ(YUV2RGB32(&d.ctx, s32.data()), h);
    ASSERT_EQ(YUV2BGR32(&d.ctx, sb32.data()), h);
    std::vector<uint8_t> from32, fromB32;
    for (size_t i = 0; i < n; ++i) {
        // RGB32 stores red in byte 2 and blue in byte 0, while BGR32 stores red in byte 0. Both
        // are reordered to R,G,B to compare with the table output.
        from32.insert(from32.end(), {s32[i * 4 + 2], s32[i * 4 + 1], s32[i * 4]});
        fromB32.insert(fromB32.end(), {sb32[i * 4], sb32[i * 4 + 1], sb32[i * 4 + 2]});
        ASSERT_EQ(s32[i * 4 + 3], 255);
    }
    EXPECT_GT(mediatest::Psnr(s24, rgb), 30.0);
    EXPECT_GT(mediatest::Psnr(from32, rgb), 30.0);
    EXPECT_GT(mediatest::Psnr(fromB32, rgb), 30.0);
}

TEST(DecoderLibrary, TableConvertersNeedEightBit420) {
    const std::string path = MakeStream("h264", "yuv420p10le", 176, 144, 22, 8);
    ASSERT_FALSE(path.empty());
    const std::vector<Packet> packets = ReadPackets(path);
    ASSERT_FALSE(packets.empty());
    Decoder d;
    ASSERT_EQ(TQVIDEODECODE_DecodeFrame(&d.ctx, packets[0].bytes.data(),
                                        static_cast<int>(packets[0].bytes.size()), 0, 0),
              1);
    std::vector<uint8_t> out(176 * 144 * 4);
    // A 10-bit picture makes the table converter refuse, returning 0.
    EXPECT_EQ(YUV2RGB888(&d.ctx, out.data()), 0);
    // The scaled converter accepts it and returns all 144 rows.
    EXPECT_EQ(YUV2RGB32(&d.ctx, out.data()), 144); // the scaler reads any format
}

// G.726 at 2 bits per sample (any selector above 5) decodes as ffmpeg decodes the same bytes.
TEST(DecoderLibrary, G726Audio) {
    tbxtest::TempDir tmp;
    // 200 bytes at 2 bits per sample give 800 samples. At 16 bits each that is 1600 bytes of PCM,
    // which both sides must produce.
    const std::vector<uint8_t> coded = tbxtest::PseudoRandomBytes(200, 11);
    ASSERT_TRUE(tbxtest::WriteFile(tmp.file("a.g726"), coded));
    const std::vector<uint8_t> ref =
        RunToBytes("ffmpeg -v error -nostdin -f g726 -code_size 2 -sample_rate 8000 -i '" +
                   tmp.file("a.g726") + "' -f s16le -");
    ASSERT_EQ(ref.size(), 1600u);
    Decoder d;
    // Selector 6, which is above 5, picks G.726.
    ASSERT_EQ(TQVIDEODECODE_DecodeFrame(&d.ctx, coded.data(), static_cast<int>(coded.size()), 6, 0), 1);
    ASSERT_EQ(d.ctx.iContextLen, 1600);
    std::vector<uint8_t> pcm(1600);
    // For audio, GetBuffer returns the byte count rather than rows or 1.
    EXPECT_EQ(TQVIDEODECOD_GetBuffer(&d.ctx, pcm.data()), 1600);
    EXPECT_EQ(pcm, ref);
}

TEST(DecoderLibrary, RemuxIntoMp4) {
    const std::string video = MakeStream("h264", "yuv420p", 176, 144, 35, 10);
    const std::string audio = MakeMedia("tone.m4a", "-f lavfi -i sine=frequency=440:duration=1.4 -c:a aac");
    ASSERT_FALSE(video.empty());
    ASSERT_FALSE(audio.empty());
    tbxtest::TempDir tmp;
    const std::string one = tmp.file("one.mp4");
    const std::string two = tmp.file("two.mp4");
    // Writes the raw stream alone into an MP4. The next call muxes the video with the AAC tone.
    // Both report success with 0.
    ASSERT_EQ(TQVIDEODECODE_MP4FILE_Write(video.c_str(), one.c_str()), 0);
    ASSERT_EQ(TQVIDEODECODE_WriteMp4File(video.c_str(), audio.c_str(), two.c_str()), 0);
    std::string out;
    ASSERT_EQ(tbxtest::RunCommand("ffprobe -v error -count_packets -show_entries "
                                  "stream=codec_name,nb_read_packets:format=duration -of csv=p=0 '" +
                                      one + "'",
                                  &out),
              0);
    // All 35 packets must survive, and the duration must be 1.4 s, which is 35 frames at 25 per
    // second.
    EXPECT_NE(out.find("h264,35"), std::string::npos) << out;
    EXPECT_NE(out.find("1.4"), std::string::npos) << out;
    out.clear();
    ASSERT_EQ(tbxtest::RunCommand(
                  "ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + two + "'", &out),
              0);
    // Exactly two streams: video first, then audio.
    EXPECT_EQ(out, "h264\naac\n");
    // The pictures survive the remux.
    EXPECT_EQ(FrameMd5s(one), FrameMd5s(video));
    // A missing input file gives -1.
    EXPECT_EQ(TQVIDEODECODE_MP4FILE_Write(tmp.file("missing.h264").c_str(), tmp.file("x.mp4").c_str()), -1);
}

TEST(DecoderLibrary, StreamReader) {
    const std::string video = MakeStream("h264", "yuv420p", 176, 144, 35, 10);
    ASSERT_FALSE(video.empty());
    tbxtest::TempDir tmp;
    const std::string mp4 = tmp.file("v.mp4");
    ASSERT_EQ(TQVIDEODECODE_MP4FILE_Write(video.c_str(), mp4.c_str()), 0);
    const std::vector<Packet> packets = ReadPackets(video);
    Decoder d;
    // PlayRTSP also opens a local file and returns 0 on success.
    ASSERT_EQ(PlayRTSP(&d.ctx, mp4.c_str()), 0);
    EXPECT_EQ(RTSPFrameRateNum(&d.ctx), 25);
    int count = 0, keys = 0;
    uint8_t* data = nullptr;
    int len = 0, key = 0;
    // Returns 1 while frames remain. Each frame is handed back in a buffer the caller releases
    // with free.
    while (GetRTSPNextFrame(&d.ctx, &data, &len, &key) == 1) {
        EXPECT_EQ(len % 8, 0);
        EXPECT_GT(len, 0);
        // The key flags must match the raw stream's packets one for one, in order.
        EXPECT_EQ(key != 0, packets[static_cast<size_t>(count)].key) << count;
        keys += key;
        ++count;
        free(data);
    }
    EXPECT_EQ(count, 35);
    // Four of the 35 packets are key frames.
    EXPECT_EQ(keys, 4);
    EXPECT_EQ(StopRTSP(&d.ctx), 1);
    // Stopping resets the video index to -1.
    EXPECT_EQ(d.ctx.iVideoindex, -1);
    // A file that cannot be opened gives -3. A file with audio only gives -4.
    EXPECT_EQ(PlayRTSP(&d.ctx, tmp.file("none.mp4").c_str()), -3);
    const std::string audio = MakeMedia("tone.m4a", "-f lavfi -i sine=frequency=440:duration=1.4 -c:a aac");
    EXPECT_EQ(PlayRTSP(&d.ctx, audio.c_str()), -4);
    // Nothing listens on port 1 of the loopback address: the connection is refused.
    EXPECT_EQ(PlayRTSP(&d.ctx, "rtsp://127.0.0.1:1/none"), -3);
}

TEST(DecoderLibrary, WriteToMemoryMakesJpegs) {
    const int w = 64, h = 48;
    std::vector<uint8_t> rgb(static_cast<size_t>(w * h * 3));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &rgb[static_cast<size_t>((y * w + x) * 3)];
            // A gradient: red rises with x up to 252, green with y up to 235, and blue stays at
            // 128.
            p[0] = static_cast<uint8_t>(x * 4);
            p[1] = static_cast<uint8_t>(y * 5);
            p[2] = 128;
        }
    }
    tbxtest::TempDir tmp;
    for (int components : {3, 1}) {
        std::vector<uint8_t> input = rgb;
        if (components == 1) {
            // For one component, the first w * h bytes of the RGB data are taken as grey pixels.
            input.resize(static_cast<size_t>(w * h));
        }
        uint8_t* jpeg = nullptr;
        unsigned long len = 0;
        // Quality 95. The JPEG buffer is allocated by the call and released below with free.
        ASSERT_EQ(WriteToMemory(input.data(), w, h, components, 95, &jpeg, &len), 1);
        ASSERT_TRUE(tbxtest::WriteFile(tmp.file("w.jpg"), std::vector<uint8_t>(jpeg, jpeg + len)));
        free(jpeg);
        int rw = 0, rh = 0, channels = 0;
        const std::vector<uint8_t> back =
            NetpbmPixels(RunToBytes("djpeg '" + tmp.file("w.jpg") + "'"), &rw, &rh, &channels);
        EXPECT_EQ(rw, w);
        EXPECT_EQ(rh, h);
        // djpeg writes PPM for three components and PGM for one, so the parsed channel count must
        // match.
        EXPECT_EQ(channels, components);
        EXPECT_GT(mediatest::Psnr(back, input), 30.0);
    }
    uint8_t* jpeg = nullptr;
    unsigned long len = 0;
    // Four components and a zero width are both refused with 0.
    EXPECT_EQ(WriteToMemory(rgb.data(), w, h, 4, 90, &jpeg, &len), 0);
    EXPECT_EQ(WriteToMemory(rgb.data(), 0, h, 3, 90, &jpeg, &len), 0);
    EXPECT_GT(get_CPU_core_num(), 0);
}
