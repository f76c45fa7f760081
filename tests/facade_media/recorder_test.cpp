// Local recordings of x264 streams through a player's recorder, read back by ffmpeg, ffprobe,
// GStreamer's discoverer and an independent box lister; the writer's conversion on small
// hand-made frames; the failures (names, folders, a full disk, full tables).
#include "KXMP4Maker.h"
#include "KXMediaFile.h"
#include "KXSPlayerRecorder.h"
#include "MP4Maker.h"
#include "media_helper.h"
#include "recorder_helper.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using mediatest::FrameMd5s;
using mediatest::MakeMedia;
using mediatest::Packet;
using mediatest::ReadPackets;

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> Hex(const std::string& text) {
    std::vector<uint8_t> out;
    std::string digits;
    for (char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c))) {
            digits += c;
        }
    }
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::string ToHex(const std::vector<uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// An x264 stream of 25 frames per second with an IDR frame every 25 frames; `params` go to x264.
std::string X264(const std::string& params, int frames, int width = 320, int height = 240) {
    std::string name = "rec_x264_" + std::to_string(width) + "x" + std::to_string(height) + "_" +
                       std::to_string(frames) + (params.empty() ? "" : "_" + params) + ".h264";
    for (char& c : name) {
        if (c == '=' || c == ':') {
            c = '_';
        }
    }
    return MakeMedia(name, "-f lavfi -i testsrc2=size=" + std::to_string(width) + "x" +
                               std::to_string(height) + ":rate=25 -frames:v " + std::to_string(frames) +
                               " -pix_fmt yuv420p -c:v libx264 -g 25" +
                               (params.empty() ? "" : " -x264-params " + params) + " -f h264");
}

// The start codes in an Annex-B frame that are 3 bytes long (not behind a zero byte).
size_t ThreeByteStartCodes(const std::vector<uint8_t>& f) {
    size_t n = 0;
    for (size_t i = 0; i + 2 < f.size(); ++i) {
        if (f[i] == 0 && f[i + 1] == 0 && f[i + 2] == 1 && (i == 0 || f[i - 1] != 0)) {
            ++n;
        }
    }
    return n;
}

// The first NAL unit of that type in an Annex-B frame (without its start code).
std::vector<uint8_t> FirstNal(const std::vector<uint8_t>& f, int type) {
    for (size_t i = 0; i + 3 < f.size(); ++i) {
        if (f[i] == 0 && f[i + 1] == 0 && f[i + 2] == 1 && (f[i + 3] & 0x1F) == type) {
            size_t end = i + 3;
            while (end + 2 < f.size() &&
                   !(f[end] == 0 && f[end + 1] == 0 && (f[end + 2] == 1 || f[end + 2] == 0))) {
                ++end;
            }
            if (end + 2 >= f.size()) {
                end = f.size();
            }
            return std::vector<uint8_t>(f.begin() + static_cast<long>(i) + 3,
                                        f.begin() + static_cast<long>(end));
        }
    }
    return {};
}

std::vector<std::string> FilesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        names.push_back(fs::relative(e.path(), dir).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A wall clock pinned at 2024-03-05 06:07:08 UTC.
constexpr std::time_t kPinned = 1709618828;

struct Pinned {
    Pinned() {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

KXSPlayerRecorder& Pin(KXSPlayerRecorder& r) {
    static Pinned utc;
    r.setWallClock([] { return kPinned; });
    return r;
}

struct StreamCase {
    const char* name;
    const char* params; // x264 parameters
    size_t start;       // first frame offered to the armed recorder
};

class RecordedStreams : public ::testing::TestWithParam<StreamCase> {};

// From its first IDR frame on, a recording holds the stream's frames unchanged: ffmpeg decodes
// it without a word and gets the source's pictures; the timing is 25 frames per second in every
// box; each packet is its frame with the start codes as 4-byte lengths, and every IDR frame is a
// sync sample.
TEST_P(RecordedStreams, EqualTheSourceFromItsFirstIdr) {
    const StreamCase& c = GetParam();
    const std::string src = X264(c.params, 80);
    ASSERT_FALSE(src.empty());
    const std::vector<Packet> packets = ReadPackets(src);
    const std::vector<std::string> srcMd5 = FrameMd5s(src);
    ASSERT_EQ(packets.size(), 80u);
    ASSERT_EQ(srcMd5.size(), 80u);
    size_t first = c.start;
    while (!packets[first].key) {
        ++first;
    }
    const size_t frames = packets.size() - first;

    tbxtest::TempDir dir;
    KXSPlayerRecorder recorder;
    rectest::Finished finished;
    finished.attach(Pin(recorder));
    recorder.startRecordToPath(dir.path(), "Front door");
    rectest::Feed(recorder, packets, c.start, packets.size(), 0, 25, 320, 240);
    const std::string path = recorder.stopRecordToPath();
    ASSERT_EQ(path, dir.file("Front door-20240305-060708.mp4"));
    EXPECT_EQ(finished.get(), std::vector<std::string>{path});
    EXPECT_FALSE(recorder.isRecording());

    int status = -1;
    EXPECT_EQ(rectest::DecodeErrors(path, &status), "");
    EXPECT_EQ(status, 0);
    std::map<std::string, std::string> probe = rectest::Probe(path);
    EXPECT_EQ(probe["codec_name"], "h264");
    EXPECT_EQ(probe["codec_tag_string"], "avc1");
    EXPECT_EQ(probe["width"], "320");
    EXPECT_EQ(probe["height"], "240");
    EXPECT_EQ(probe["nb_read_frames"], std::to_string(frames));
    EXPECT_EQ(probe["r_frame_rate"], "25/1");
    EXPECT_DOUBLE_EQ(std::stod(probe["duration"]), static_cast<double>(frames) / 25.0);
    EXPECT_EQ(FrameMd5s(path),
              std::vector<std::string>(srcMd5.begin() + static_cast<long>(first), srcMd5.end()));

    const std::vector<std::pair<size_t, bool>> recorded = rectest::ProbePackets(path);
    ASSERT_EQ(recorded.size(), frames);
    for (size_t i = 0; i < frames; ++i) {
        const std::vector<uint8_t>& f = packets[first + i].bytes;
        EXPECT_EQ(recorded[i].first, f.size() + ThreeByteStartCodes(f)) << i;
        EXPECT_EQ(recorded[i].second, packets[first + i].key) << i;
    }

    const std::vector<std::string> boxes = rectest::Boxes(path);
    ASSERT_FALSE(boxes.empty());
    ASSERT_NE(boxes[0].rfind("error", 0), 0u) << boxes[0];
    const uint64_t size = fs::file_size(path);
    const std::vector<std::string> top = rectest::TopLevel(boxes);
    ASSERT_EQ(top.size(), 4u);
    EXPECT_EQ(top[0], "ftyp@0");
    EXPECT_EQ(top[1], "free@20");
    EXPECT_EQ(top[2], "mdat@28");
    EXPECT_EQ(top[3].rfind("moov@", 0), 0u);
    EXPECT_EQ(rectest::BoxField(boxes, "ftyp", "major"), "isom");
    EXPECT_EQ(rectest::BoxField(boxes, "mvhd", "timescale"), "25");
    EXPECT_EQ(rectest::BoxField(boxes, "mdhd", "timescale"), "25");
    EXPECT_EQ(rectest::BoxField(boxes, "mvhd", "duration"), std::to_string(frames));
    EXPECT_EQ(rectest::BoxField(boxes, "tkhd", "duration"), std::to_string(frames));
    EXPECT_EQ(rectest::BoxField(boxes, "mdhd", "duration"), std::to_string(frames));
    EXPECT_EQ(rectest::BoxField(boxes, "stts", "entries"), std::to_string(frames) + ":1");
    std::string sync;
    for (size_t i = 0; i < frames; ++i) {
        if (packets[first + i].key) {
            sync += (sync.empty() ? "" : ",") + std::to_string(i + 1);
        }
    }
    EXPECT_EQ(rectest::BoxField(boxes, "stss", "samples"), sync);
    const std::vector<uint8_t> sps = FirstNal(packets[first].bytes, 7);
    const std::vector<uint8_t> pps = FirstNal(packets[first].bytes, 8);
    ASSERT_GE(sps.size(), 4u);
    EXPECT_EQ(rectest::BoxField(boxes, "avcC", "profile"), std::to_string(sps[1]));
    EXPECT_EQ(rectest::BoxField(boxes, "avcC", "compat"), std::to_string(sps[2]));
    EXPECT_EQ(rectest::BoxField(boxes, "avcC", "level"), std::to_string(sps[3]));
    EXPECT_EQ(rectest::BoxField(boxes, "avcC", "sps"), ToHex(sps));
    EXPECT_EQ(rectest::BoxField(boxes, "avcC", "pps"), ToHex(pps));
    // The movie box is last and ends the file.
    const std::pair<uint64_t, uint64_t> moov = rectest::BoxSpan(boxes, "moov");
    EXPECT_EQ(moov.first + moov.second, size) << "moov does not end the file";
    EXPECT_EQ(rectest::BoxSpan(boxes, "mdat").second, moov.first - 28);

    // The movie view's demuxer reads it.
    std::string disc;
    EXPECT_EQ(tbxtest::RunCommand("gst-discoverer-1.0 '" + path + "' 2>&1", &disc), 0) << disc;
    EXPECT_NE(disc.find("H.264"), std::string::npos) << disc;
    EXPECT_NE(disc.find("Quicktime"), std::string::npos) << disc;
}

INSTANTIATE_TEST_SUITE_P(
    X264, RecordedStreams,
    ::testing::Values(
        // x264's first frame: the version SEI (hundreds of bytes) and then the IDR slice behind a
        // 3-byte start code.
        StreamCase{"default", "", 0},
        // Every frame begins with an access unit delimiter; armed in the middle of a group.
        StreamCase{"aud", "aud=1", 10},
        // Four slices per picture, three of them behind 3-byte start codes.
        StreamCase{"slices", "slices=4", 10}),
    [](const auto& info) { return std::string(info.param.name); });

struct ConversionCase {
    const char* name;
    std::vector<uint8_t> frame;
    std::string converted; // hex, "" when nothing is written
    bool idr;
};

std::vector<uint8_t> LongSeiThenIdr() {
    std::vector<uint8_t> f = Hex("00000001 06");
    f.insert(f.end(), 700, 0x55);
    const std::vector<uint8_t> rest = Hex("80 000001 65 88 80");
    f.insert(f.end(), rest.begin(), rest.end());
    return f;
}

std::string LongSeiThenIdrConverted() {
    std::vector<uint8_t> nal = {0x06};
    nal.insert(nal.end(), 700, 0x55);
    nal.push_back(0x80);
    return "000002be" + ToHex(nal) + "00000003658880";
}

class Conversion : public ::testing::TestWithParam<ConversionCase> {};

// Every NAL unit behind a 3- or 4-byte start code anywhere in the frame becomes a 4-byte length
// and its bytes, whatever its type; the frame is an IDR frame when one of them is an IDR slice.
TEST_P(Conversion, StartCodesBecomeLengths) {
    const ConversionCase& c = GetParam();
    MP4Maker maker;
    const size_t n = maker.getSPSandPPS(c.frame.data(), c.frame.size());
    EXPECT_EQ(ToHex(maker.convertedSample()), c.converted);
    EXPECT_EQ(n, maker.convertedSample().size());
    EXPECT_EQ(maker.convertedIsSync(), c.idr);
    EXPECT_EQ(isIframe(c.frame.data(), c.frame.size()), c.idr);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, Conversion,
    ::testing::Values(
        ConversionCase{
            "sps_pps_sei_idr",
            Hex("00000001 674d401fe880 00000001 68ebe3cb 00000001 060502aabb80 00000001 6588840033"),
            "00000006674d401fe8800000000468ebe3cb00000006060502aabb80000000056588840033", true},
        ConversionCase{"leading_aud_three_byte_codes",
                       Hex("00000001 09f0 000001 6764000aac 000001 68ee3c80 000001 65b80004"),
                       "0000000209f0000000056764000aac0000000468ee3c800000000465b80004", true},
        ConversionCase{"idr_after_long_sei", LongSeiThenIdr(), LongSeiThenIdrConverted(), true},
        ConversionCase{"p_frame", Hex("00000001 419a0203"), "00000004419a0203", false},
        ConversionCase{"bytes_before_first_code", Hex("ffff 000001 419a"), "00000002419a", false},
        ConversionCase{"other_types_in_between",
                       Hex("00000001 41aa 00000001 0cffff 000001 1f01 00000001 41bb"),
                       "0000000241aa000000030cffff000000021f010000000241bb", false},
        ConversionCase{"empty_units", Hex("00000001 00000001 6511 000001"), "000000026511", true},
        ConversionCase{"emulation_prevention_kept", Hex("00000001 4100000301"), "000000054100000301", false},
        ConversionCase{"bare_idr_header", Hex("000001 65"), "0000000165", true},
        ConversionCase{"no_start_code", Hex("65 9a bc de"), "", false},
        ConversionCase{"hevc_idr", Hex("00000001 2601af"), "000000032601af", false},
        ConversionCase{"start_code_only", Hex("00000001"), "", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A frame of SPS, PPS, SEI and IDR slice is stored with all four start codes as lengths, and
// the file's avcC carries that SPS and PPS with the SPS's profile, compatibility and level; a
// second SPS and PPS do not replace the first.
TEST(MP4Maker, FirstParameterSetsGoIntoTheConfiguration) {
    tbxtest::TempDir dir;
    const std::vector<uint8_t> first =
        Hex("00000001 674d401fe880 00000001 68ebe3cb 00000001 060502aabb80 00000001 6588840033");
    const std::vector<uint8_t> second = Hex("00000001 6764002aaaaa 000001 68cccc 000001 659999");
    MP4Maker maker;
    ASSERT_TRUE(maker.startEx(dir.file("fixture-20240305-060708.mp4")));
    maker.initMP4Ex(25, 64, 48);
    EXPECT_EQ(maker.addH264FrameEx(first.data(), first.size()), MP4MAKER_FRAME_WRITTEN);
    EXPECT_EQ(maker.addH264FrameEx(second.data(), second.size()), MP4MAKER_FRAME_WRITTEN);
    const std::string path = maker.stopEx();
    ASSERT_EQ(path, dir.file("fixture-20240305-060708.mp4"));
    const std::vector<uint8_t> file = tbxtest::ReadFile(path);
    const std::string sample = "00000006674d401fe8800000000468ebe3cb00000006060502aabb80000000056588840033";
    ASSERT_GT(file.size(), 36 + sample.size() / 2);
    EXPECT_EQ(ToHex(std::vector<uint8_t>(file.begin() + 36,
                                         file.begin() + 36 + static_cast<long>(sample.size() / 2))),
              sample);
    const std::vector<std::string> boxes = rectest::Boxes(path);
    EXPECT_EQ(rectest::BoxField(boxes, "avcC", "sps"), "674d401fe880");
    EXPECT_EQ(rectest::BoxField(boxes, "avcC", "pps"), "68ebe3cb");
    EXPECT_EQ(rectest::BoxField(boxes, "avcC", "profile"), "77");
    EXPECT_EQ(rectest::BoxField(boxes, "avcC", "compat"), "64");
    EXPECT_EQ(rectest::BoxField(boxes, "avcC", "level"), "31");
    EXPECT_EQ(rectest::BoxField(boxes, "avcC", "lensize"), "255");
    EXPECT_EQ(rectest::BoxField(boxes, "stsz", "sizes"), "37,24");
    EXPECT_EQ(rectest::BoxField(boxes, "stco", "offsets"), "36,73");
    EXPECT_EQ(rectest::BoxField(boxes, "stss", "samples"), "1,2");
    EXPECT_EQ(rectest::BoxField(boxes, "avc1", "width"), "64");
    EXPECT_EQ(rectest::BoxField(boxes, "tkhd", "height"), "48");
    EXPECT_EQ(rectest::BoxField(boxes, "hdlr", "handler"), "vide");
    EXPECT_EQ(rectest::BoxField(boxes, "hdlr", "name"), "VideoHandler");
    EXPECT_EQ(rectest::BoxField(boxes, "stsc", "entries"), "1:1:1");
    EXPECT_EQ(rectest::BoxField(boxes, "mvhd", "next_track"), "2");
}

// Frames without any parameter set: the configuration carries empty ones. A writer without
// frames makes no file; a second start of a running writer is refused.
TEST(MP4Maker, NoParameterSetsAndNoFrames) {
    tbxtest::TempDir dir;
    const std::vector<uint8_t> idr = Hex("00000001 6588840033");
    {
        KXMP4Maker maker;
        ASSERT_TRUE(maker.start(dir.file("a-20240305-060708.mp4")));
        EXPECT_TRUE(maker.isRecording());
        EXPECT_FALSE(maker.startEx(dir.file("b-20240305-060708.mp4")));
        EXPECT_EQ(maker.writeH264Frame(idr.data(), idr.size()), MP4MAKER_FRAME_WRITTEN);
        EXPECT_EQ(maker.writeH264Frame(idr.data(), 0), MP4MAKER_FRAME_IGNORED);
        const std::string path = maker.stop();
        EXPECT_FALSE(maker.isRecording());
        ASSERT_EQ(path, dir.file("a-20240305-060708.mp4"));
        const std::vector<std::string> boxes = rectest::Boxes(path);
        EXPECT_EQ(rectest::BoxField(boxes, "avcC", "sps"), "-");
        EXPECT_EQ(rectest::BoxField(boxes, "avcC", "pps"), "-");
        EXPECT_EQ(rectest::BoxField(boxes, "avcC", "nsps"), "225");
    }
    {
        MP4Maker maker;
        ASSERT_TRUE(maker.startEx(dir.file("c-20240305-060708.mp4")));
        EXPECT_EQ(maker.stopEx(), "");
    }
    EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"a-20240305-060708.mp4"});
}

struct LimitCase {
    const char* name;
    uint32_t headRate;
    int frames; // written before the recording closes itself
    const char* rate;
};

class RecordingLimit : public ::testing::TestWithParam<LimitCase> {};

// The recording closes itself after maximum time x frame rate frames (the rate from the heads,
// 8 when neither heads nor meter have one); the delegate gets the file, which plays at that rate
// for that long; later frames make no new file.
TEST_P(RecordingLimit, ClosesAtTimeTimesRate) {
    const LimitCase& c = GetParam();
    const std::string src = X264("", 1520, 64, 48);
    ASSERT_FALSE(src.empty());
    const std::vector<Packet> packets = ReadPackets(src);
    ASSERT_EQ(packets.size(), 1520u);
    tbxtest::TempDir dir;
    TBX_C_SYS_ManualClock clock;
    KXSPlayerRecorder recorder(clock.Clock());
    rectest::Finished finished;
    finished.attach(Pin(recorder));
    EXPECT_EQ(recorder.maxRecordTime(), 60);
    recorder.startRecordToPath(dir.path(), "Cam");
    rectest::Feed(recorder, packets, 0, static_cast<size_t>(c.frames) - 1, 0, c.headRate);
    EXPECT_TRUE(recorder.isRecording());
    EXPECT_TRUE(finished.get().empty());
    rectest::Feed(recorder, packets, static_cast<size_t>(c.frames) - 1, packets.size(), 0, c.headRate);
    EXPECT_FALSE(recorder.isRecording());
    const std::string path = dir.file("Cam-20240305-060708.mp4");
    EXPECT_EQ(finished.get(), std::vector<std::string>{path});
    EXPECT_EQ(recorder.stopRecordToPath(), "");
    EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"Cam-20240305-060708.mp4"});
    std::map<std::string, std::string> probe = rectest::Probe(path);
    EXPECT_EQ(probe["nb_read_frames"], std::to_string(c.frames));
    EXPECT_EQ(probe["r_frame_rate"], c.rate);
    const std::vector<std::string> boxes = rectest::Boxes(path);
    EXPECT_EQ(rectest::BoxField(boxes, "mvhd", "timescale"), rectest::BoxField(boxes, "mdhd", "timescale"));
    EXPECT_EQ(rectest::BoxField(boxes, "mvhd", "duration"), rectest::BoxField(boxes, "mdhd", "duration"));
}

INSTANTIATE_TEST_SUITE_P(Rates, RecordingLimit,
                         ::testing::Values(LimitCase{"no_rate_anywhere", 0, 481, "8/1"},
                                           LimitCase{"head_rate_25", 25, 1501, "25/1"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a rate in the heads the file gets the rate the frames arrived at, as the meter measured
// it on the recorder's clock.
TEST(Recorder, MeasuredRateWhenTheHeadsHaveNone) {
    const std::string src = X264("", 1520, 64, 48);
    const std::vector<Packet> packets = ReadPackets(src);
    ASSERT_EQ(packets.size(), 1520u);
    tbxtest::TempDir dir;
    TBX_C_SYS_ManualClock clock;
    KXSPlayerRecorder recorder(clock.Clock());
    recorder.startRecordToPath(dir.path(), "Cam");
    for (size_t i = 0; i < 250; ++i) {
        rectest::Feed(recorder, packets, i, i + 1, 0, 0);
        clock.Advance(40);
    }
    EXPECT_NEAR(recorder.networkSpeed().dynamicFrameRate(), 25.0, 0.5);
    const std::string path = recorder.stopRecordToPath();
    ASSERT_FALSE(path.empty());
    std::map<std::string, std::string> probe = rectest::Probe(path);
    EXPECT_EQ(probe["r_frame_rate"], "25/1");
    EXPECT_EQ(probe["nb_read_frames"], "250");
    EXPECT_DOUBLE_EQ(std::stod(probe["duration"]), 10.0);
}

// Armed while only P-frames come: no file until the next IDR frame. A stream that is not H.264
// (H.265, codec type 4) is never written, whatever its bytes look like: its first frame ends
// the recording at once, with no file, and the failure is told.
TEST(Recorder, NothingBeforeAnIdrFrameAndNoH265) {
    const std::string h264 = X264("", 80);
    const std::string hevc = mediatest::MakeStream("hevc", "yuv420p", 320, 240, 35, 10);
    ASSERT_FALSE(hevc.empty());
    const std::vector<Packet> packets = ReadPackets(h264);
    tbxtest::TempDir dir;
    KXSPlayerRecorder recorder;
    rectest::Finished finished;
    finished.attach(Pin(recorder));
    recorder.startRecordToPath(dir.path(), "Cam");
    rectest::Feed(recorder, packets, 1, 25);
    EXPECT_TRUE(FilesIn(dir.path()).empty());
    EXPECT_TRUE(recorder.isRecording());
    rectest::Feed(recorder, packets, 25, 26);
    EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"Cam-20240305-060708.mp4"});
    EXPECT_EQ(recorder.stopRecordToPath(), dir.file("Cam-20240305-060708.mp4"));
    EXPECT_TRUE(finished.failures().empty());

    tbxtest::TempDir other;
    for (const std::string& src : {hevc, h264}) {
        recorder.startRecordToPath(other.path(), "Cam");
        rectest::Feed(recorder, ReadPackets(src), 0, 1, MEDIA_CODEC_TYPE_H265);
        EXPECT_FALSE(recorder.isRecording());
        rectest::Feed(recorder, ReadPackets(src), 1, 40, MEDIA_CODEC_TYPE_H265);
        EXPECT_EQ(recorder.stopRecordToPath(), "");
    }
    EXPECT_TRUE(FilesIn(other.path()).empty());
    EXPECT_EQ(finished.get().size(), 1u);
    using Failures = std::vector<std::pair<int32_t, std::string>>;
    EXPECT_EQ(finished.failures(), (Failures{{KXSRecordFailureCodec, ""}, {KXSRecordFailureCodec, ""}}));
}

// Names: two recorders in one second get two files, the second with "_2" before the time; a
// node name from the server stays one name inside the record folder, a '-' of its own kept.
TEST(Recorder, NamesNeverShareOrLeaveTheFolder) {
    const std::vector<Packet> packets = ReadPackets(X264("", 80));
    tbxtest::TempDir dir;
    const std::string folder = dir.file("rec");
    struct NameCase {
        std::string node;
        std::string file;
    };
    const std::vector<NameCase> cases = {
        {"Cam", "Cam-20240305-060708.mp4"},
        {"Cam", "Cam_2-20240305-060708.mp4"},
        {"Cam", "Cam_3-20240305-060708.mp4"},
        {"../../escaped", "_._.._escaped-20240305-060708.mp4"},
        {"a/b", "a_b-20240305-060708.mp4"},
        {".hidden", "_hidden-20240305-060708.mp4"},
        {std::string("nul\0name", 8), "nul_name-20240305-060708.mp4"},
        // The local record list reads the time from the end of the name.
        {"Gate-2 east", "Gate-2 east-20240305-060708.mp4"},
    };
    std::vector<std::unique_ptr<KXSPlayerRecorder>> recorders;
    for (const NameCase& c : cases) {
        recorders.push_back(std::make_unique<KXSPlayerRecorder>());
        Pin(*recorders.back()).startRecordToPath(folder, c.node);
        rectest::Feed(*recorders.back(), packets, 0, 5);
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(recorders[i]->stopRecordToPath(), KXMediaFile_Join(folder, cases[i].file)) << i;
    }
    std::vector<std::string> expected;
    for (const NameCase& c : cases) {
        expected.push_back("rec/" + c.file);
    }
    expected.push_back("rec");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FilesIn(dir.path()), expected);
    EXPECT_EQ(rectest::Probe(KXMediaFile_Join(folder, cases[1].file))["nb_read_frames"], "5");
}

// A folder where no file can be made ends the recording at its first IDR frame with no file:
// stopRecordToPath returns none, the finished delegate hears nothing and the failure is told.
// Full sample tables end the recording with a playable file of what they hold, as its limit
// does: no failure.
TEST(Recorder, UnopenableFolderAndFullTables) {
    const std::vector<Packet> packets = ReadPackets(X264("", 80));
    tbxtest::TempDir dir;
    ASSERT_TRUE(tbxtest::WriteFile(dir.file("plain"), {1, 2, 3}));
    KXSPlayerRecorder recorder;
    rectest::Finished finished;
    finished.attach(Pin(recorder));
    recorder.startRecordToPath(dir.file("plain/rec"), "Cam");
    rectest::Feed(recorder, packets, 0, 10);
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(recorder.stopRecordToPath(), "");
    EXPECT_TRUE(finished.get().empty());
    using Failures = std::vector<std::pair<int32_t, std::string>>;
    EXPECT_EQ(finished.failures(), (Failures{{KXSRecordFailureNoFile, ""}}));

    recorder.setTableEntries(10);
    recorder.startRecordToPath(dir.path(), "Cam");
    rectest::Feed(recorder, packets, 0, 10);
    EXPECT_FALSE(recorder.isRecording());
    const std::string path = dir.file("Cam-20240305-060708.mp4");
    EXPECT_EQ(finished.get(), std::vector<std::string>{path});
    rectest::Feed(recorder, packets, 10, 30);
    int status = -1;
    EXPECT_EQ(rectest::DecodeErrors(path, &status), "");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(rectest::Probe(path)["nb_read_frames"], "10");
    EXPECT_EQ(finished.failures().size(), 1u);
}

// ---- A full disk: a small tmpfs in a private mount namespace (unshare), where this program runs
// again and records into it.

int Fail(const std::string& what) {
    fprintf(stderr, "full disk: %s\n", what.c_str());
    return 1;
}

int FullDiskChild(const std::string& dir, const std::string& stream) {
    const std::vector<Packet> packets = ReadPackets(stream);
    const std::vector<std::string> srcMd5 = FrameMd5s(stream);
    if (packets.size() != 80 || srcMd5.size() != 80) {
        return Fail("no stream");
    }
    // No room for the first frame: no file, no path.
    {
        const std::string filler = dir + "/filler";
        std::ofstream out(filler, std::ios::binary);
        const std::vector<char> block(4096, 'x');
        while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) {
        }
        out.close();
        fs::resize_file(filler, fs::file_size(filler) - 4096);
        KXSPlayerRecorder recorder;
        rectest::Finished finished;
        finished.attach(recorder);
        recorder.startRecordToPath(dir + "/a", "Cam");
        rectest::Feed(recorder, packets, 0, 80);
        if (recorder.isRecording() || recorder.stopRecordToPath() != "" || !finished.get().empty()) {
            return Fail("a recording without room made a file");
        }
        if (finished.failures().size() != 1 || finished.failures()[0].second != "") {
            return Fail("a recording without room was not told as failed");
        }
        if (!FilesIn(dir + "/a").empty()) {
            return Fail("a file was left behind");
        }
        fs::remove(filler);
    }
    // The disk fills up during the recording: it ends with a playable file of what fitted.
    KXSPlayerRecorder recorder;
    rectest::Finished finished;
    finished.attach(recorder);
    recorder.startRecordToPath(dir + "/b", "Cam");
    rectest::Feed(recorder, packets, 0, 80);
    if (recorder.isRecording()) {
        return Fail("still recording on a full disk");
    }
    const std::vector<std::string> paths = finished.get();
    if (paths.size() != 1 || FilesIn(dir + "/b").size() != 1) {
        return Fail("no single file reported: " + std::to_string(paths.size()) + " paths, " +
                    std::to_string(FilesIn(dir + "/b").size()) + " files");
    }
    // The user is told the recording stopped at the fault, and which file holds it.
    using Failures = std::vector<std::pair<int32_t, std::string>>;
    if (finished.failures() != Failures{{KXSRecordFailureWrite, paths[0]}}) {
        return Fail("the full disk was not told as a failed write of that file");
    }
    int status = -1;
    const std::string errors = rectest::DecodeErrors(paths[0], &status);
    if (status != 0 || !errors.empty()) {
        return Fail("ffmpeg: " + errors);
    }
    const std::vector<std::string> md5 = FrameMd5s(paths[0]);
    if (md5.size() < 2 || md5.size() >= 80 ||
        md5 != std::vector<std::string>(srcMd5.begin(), srcMd5.begin() + static_cast<long>(md5.size()))) {
        return Fail("the pictures differ from the source, " + std::to_string(md5.size()) + " frames");
    }
    fprintf(stderr, "full disk: %zu frames kept\n", md5.size());
    return 0;
}

struct FullDiskHook {
    FullDiskHook() {
        const char* dir = getenv("TBX_REC_FULLDISK_DIR");
        const char* stream = getenv("TBX_REC_FULLDISK_STREAM");
        if (dir != nullptr && stream != nullptr) {
            _exit(FullDiskChild(dir, stream));
        }
    }
} fullDiskHook;

TEST(Recorder, FullDiskEndsWithAPlayableFile) {
    if (tbxtest::RunCommand("unshare -rm sh -c 'mount -t tmpfs none /tmp' 2>&1") != 0) {
        GTEST_SKIP() << "no private mount namespace here (unshare -rm)";
    }
    // Without B-frames the frames that fitted are the first ones shown.
    const std::string src = X264("bframes=0", 80);
    ASSERT_FALSE(src.empty());
    tbxtest::TempDir dir;
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    std::string out;
    const int status = tbxtest::RunCommand(
        "TBX_REC_FULLDISK_DIR='" + dir.path() + "' TBX_REC_FULLDISK_STREAM='" + src +
            "' unshare -rm sh -c 'mount -t tmpfs -o size=64k none \"$0\" && exec \"$1\"' '" + dir.path() +
            "' '" + self + "' 2>&1",
        &out);
    EXPECT_EQ(status, 0) << out;
}

} // namespace
