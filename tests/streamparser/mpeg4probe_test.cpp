// The MPEG-4 header probe against ffprobe's sizes and against headers written bit by bit.
#include "Mpeg4_Analyse.h"
#include "media_helper.h"
#include "mpeg4_bits.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace {

using sptest::Bytes;
using sptest::Cat;

// Result of one probe call; rc starts at -2, so a result that was never set stands apart from the
// 0 and -1 the probe returns in these tests.
struct Probe {
    int rc = -2, width = 0, height = 0, res = 0;
};

// Runs the probe on an exact-size heap copy, so a read past the end is caught.
Probe ProbeBytes(const Bytes& bytes, size_t len) {
    // len must not exceed bytes.size(); the copy holds exactly len bytes, so a sanitizer flags any
    // read past it.
    Bytes copy(bytes.begin(), bytes.begin() + static_cast<long>(len));
    Probe p;
    p.rc = Mpeg4_Analyse(copy.data(), static_cast<int>(copy.size()), &p.width, &p.height, &p.res);
    return p;
}

// Each case makes a one-picture m4v file. It then checks the probe's width and height against both
// ffprobe and the requested size, and its resolution against the rate's numerator, e.g. 30000 for
// 30000/1001.
TEST(Mpeg4Probe, SizesEqualFfprobeOverResolutions) {
    if (!tbxtest::HaveProgram("ffmpeg") || !tbxtest::HaveProgram("ffprobe")) {
        GTEST_SKIP() << "ffmpeg or ffprobe is not installed (scripts/setup installs them)";
    }
    struct Case {
        int w, h;
        const char* rate;
        int resolution;
    } cases[] = {{176, 144, "25", 25}, {352, 288, "25", 25},  {640, 480, "30000/1001", 30000},
                 {704, 576, "25", 25}, {1280, 720, "50", 50}, {320, 240, "15", 15}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        std::string file = tbxtest::CacheDir() + "/streamparser/probe-" + std::to_string(c.w) + "x" +
                           std::to_string(c.h) + ".m4v";
        std::filesystem::create_directories(tbxtest::CacheDir() + "/streamparser");
        // MakeFile appends the output path after "-f m4v" and reuses a file already in the cache.
        ASSERT_TRUE(
            sptest::MakeFile(file, "ffmpeg -v error -y -f lavfi -i testsrc=size=" + std::to_string(c.w) +
                                       "x" + std::to_string(c.h) + ":rate=" + c.rate +
                                       " -frames:v 1 -c:v mpeg4 -flags +bitexact -f m4v"));
        std::string shown;
        tbxtest::RunCommand("ffprobe -v error -show_entries stream=width,height -of csv=p=0 '" + file + "'",
                            &shown);
        int fw = 0, fh = 0;
        char comma = 0;
        // ffprobe prints "width,height", e.g. "352,288"; the comma is read into a char and thrown
        // away.
        std::istringstream(shown) >> fw >> comma >> fh;
        Bytes bytes = tbxtest::ReadFile(file);
        // Only the first 100 bytes (or the whole file if shorter) are probed, so the headers must
        // end within them.
        Probe p = ProbeBytes(bytes, std::min<size_t>(bytes.size(), 100));
        ASSERT_EQ(p.rc, 0);
        EXPECT_EQ(p.width, fw);
        EXPECT_EQ(p.height, fh);
        EXPECT_EQ(p.width, c.w);
        EXPECT_EQ(p.res, c.resolution);
    }
}

TEST(Mpeg4Probe, VolLayouts) {
    using sptest::VolSpec;
    // Builds a spec from the defaults with one change applied, so each case differs from "plain"
    // only in the fields it sets.
    auto spec = [](auto change) {
        VolSpec s;
        change(s);
        return s;
    };
    struct Case {
        const char* name;
        VolSpec vol;
        int rc;
    } cases[] = {
        {"plain", VolSpec{}, 0},
        {"vbv parameters", spec([](VolSpec& s) { s.vbv = true; }), 0},
        {"extended pixel aspect", spec([](VolSpec& s) {
             s.extendedPar = true;
             s.width = 1920;
             s.height = 1080;
         }),
         0},
        {"no fixed rate", spec([](VolSpec& s) {
             // With fixedRate false the layer writes only the flag bit and no fixed increment, and
             // the probe must still reach the size after it; 30000 checks that the 16-bit
             // resolution comes back whole.
             s.fixedRate = false;
             s.resolution = 30000;
         }),
         0},
        {"object type 4", spec([](VolSpec& s) { s.typeIndication = 4; }), 0},
        {"object type 2", spec([](VolSpec& s) { s.typeIndication = 2; }), -1},
        {"object type 17", spec([](VolSpec& s) { s.typeIndication = 17; }), -1},
        {"binary shape", spec([](VolSpec& s) { s.shape = 1; }), -1},
        {"grayscale shape", spec([](VolSpec& s) { s.shape = 3; }), -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // SequenceHeads ends on the video object code, so the layer code 00 00 01 20 follows it
        // directly.
        Bytes bytes = Cat({sptest::SequenceHeads(), sptest::Vol(c.vol)});
        Probe p = ProbeBytes(bytes, bytes.size());
        EXPECT_EQ(p.rc, c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(p.width, c.vol.width);
            EXPECT_EQ(p.height, c.vol.height);
            EXPECT_EQ(p.res, c.vol.resolution);
        }
    }
}

TEST(Mpeg4Probe, BinaryOnlyLayerLetsTheWalkGoOn) {
    sptest::VolSpec binaryOnly;
    binaryOnly.shape = 2;
    sptest::VolSpec rect;
    rect.width = 176;
    rect.height = 144;
    // The binary-only layer's fields end on a byte boundary 10 bytes from its code (48 bits
    // with a resolution of 25); the walk takes up the next header right there.
    Bytes first = sptest::Vol(binaryOnly);
    first.resize(10);
    // A rectangular layer follows the truncated binary-only one at once, and the probe reports its
    // 176x144.
    Bytes bytes = Cat({sptest::SequenceHeads(), first, sptest::Vol(rect)});
    Probe p = ProbeBytes(bytes, bytes.size());
    EXPECT_EQ(p.rc, 0);
    EXPECT_EQ(p.width, 176);
    EXPECT_EQ(p.height, 144);
}

TEST(Mpeg4Probe, FailuresNeverReadPastTheLength) {
    Bytes full = Cat({sptest::SequenceHeads(), sptest::Vol(sptest::VolSpec{})});
    // Every prefix at least two bytes short of the full headers must fail, without reading beyond
    // len.
    for (size_t len = 1; len < full.size() - 1; ++len) {
        EXPECT_EQ(ProbeBytes(full, len).rc, -1) << len;
    }
    // A picture start code (B6) ahead of the headers makes the probe give up, even though valid
    // headers follow.
    Bytes vopFirst = {0, 0, 1, 0xB6, 0x10, 0x20};
    EXPECT_EQ(ProbeBytes(Cat({vopFirst, full}), vopFirst.size() + full.size()).rc, -1);
    Bytes notVideo = {0, 0, 1, 0xB5, 0x82, 0x30}; // visual_object_type 2 (still texture)
    EXPECT_EQ(ProbeBytes(Cat({notVideo, full}), notVideo.size() + full.size()).rc, -1);
    int w = 0, h = 0, r = 0;
    // Null data, zero length and a null output pointer each return -1.
    EXPECT_EQ(Mpeg4_Analyse(nullptr, 10, &w, &h, &r), -1);
    EXPECT_EQ(Mpeg4_Analyse(full.data(), 0, &w, &h, &r), -1);
    EXPECT_EQ(Mpeg4_Analyse(full.data(), static_cast<int>(full.size()), nullptr, &h, &r), -1);
}

} // namespace
