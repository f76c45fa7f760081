// Snapshots: the YUYV picture converted to RGB by the player's own coefficients and saved as a
// quality-100 JPEG, checked by jpeginfo and against ffmpeg's full-range conversion of the same
// picture decoded by djpeg.
#include "KXDecoderThread.h"
#include "KXImageSave.h"
#include "KXSPlayerRecorder.h"
#include "media_helper.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

namespace {

struct Triple {
    uint8_t y, u, v;
    uint8_t r, g, b;
};

// Each triple through a 3 x 1 picture: both pixels of the first pair and the lone pixel of the
// odd last column.
TEST(Yuv422ToRgb32, ConvertsTheTriplesExactly) {
    const Triple triples[] = {
        {128, 128, 128, 128, 128, 128},
        {100, 128, 228, 237, 29, 100},
        {100, 178, 128, 100, 82, 186},
        // clamped after truncation
        {255, 128, 255, 255, 165, 255},
        {0, 0, 128, 0, 44, 0},
    };
    for (const Triple& t : triples) {
        const uint8_t src[8] = {t.y, t.u, t.y, t.v, t.y, t.u, 0, t.v};
        uint8_t dst[12] = {};
        Yuv422ToRgb32(src, dst, 3, 1);
        for (int px = 0; px < 3; ++px) {
            EXPECT_EQ(dst[4 * px], 255);
            EXPECT_EQ(dst[4 * px + 1], t.r) << int(t.y) << "," << int(t.u) << "," << int(t.v);
            EXPECT_EQ(dst[4 * px + 2], t.g) << int(t.y) << "," << int(t.u) << "," << int(t.v);
            EXPECT_EQ(dst[4 * px + 3], t.b) << int(t.y) << "," << int(t.u) << "," << int(t.v);
        }
    }
}

// ffmpeg's packed YUYV picture of a test pattern, as the decoder thread would hold it.
KXPicturePtr Pattern(int w, int h, std::string* rawPath) {
    const std::string name = "snap_" + std::to_string(w) + "x" + std::to_string(h) + ".yuv";
    // testsrc2 makes even sizes: an odd one is cut from the next even one.
    *rawPath = mediatest::MakeMedia(
        name, "-f lavfi -i testsrc2=size=" + std::to_string(w + w % 2) + "x" + std::to_string(h + h % 2) +
                  " -vf format=rgb24,crop=" + std::to_string(w) + ":" + std::to_string(h) +
                  ":0:0 -frames:v 1 -pix_fmt yuyv422 -f rawvideo");
    const std::vector<uint8_t> raw = tbxtest::ReadFile(*rawPath);
    auto picture = std::make_shared<KXYUV422Picture>(w, h);
    if (raw.size() != picture->bytes.size()) {
        return nullptr;
    }
    picture->bytes = raw;
    return picture;
}

// R, G, B bytes of a binary PPM (P6, maximum 255).
std::vector<uint8_t> ReadPpm(const std::string& text, int* w, int* h) {
    std::istringstream in(text);
    std::string magic;
    int max = 0;
    in >> magic >> *w >> *h >> max;
    in.get();
    if (magic != "P6" || max != 255) {
        return {};
    }
    const size_t at = static_cast<size_t>(in.tellg());
    return std::vector<uint8_t>(text.begin() + static_cast<long>(at), text.end());
}

class Snapshot : public ::testing::TestWithParam<std::pair<int, int>> {};

// The file is a sound JPEG (jpeginfo), and djpeg's pixels stay within 30 dB of ffmpeg's
// full-range BT.601 conversion of the same picture.
TEST_P(Snapshot, IsAJpegOfThePicture) {
    const int w = GetParam().first;
    const int h = GetParam().second;
    std::string raw;
    const KXPicturePtr picture = Pattern(w, h, &raw);
    ASSERT_TRUE(picture);
    const KXImage image = KXImageFromPicture(picture);
    EXPECT_EQ(image.pixels.size(), static_cast<size_t>(w) * h * 4);
    tbxtest::TempDir dir;
    KXSPlayerRecorder recorder;
    recorder.setWallClock([] { return std::time_t{1709618828}; });
    setenv("TZ", "UTC", 1);
    tzset();
    const std::string path = recorder.savePhotosToPath(dir.file("shots"), picture);
    ASSERT_EQ(path, dir.file("shots/Image-20240305-060708.jpeg"));

    std::string info;
    EXPECT_EQ(tbxtest::RunCommand("jpeginfo -c '" + path + "' 2>&1", &info), 0) << info;
    EXPECT_NE(info.find(" OK"), std::string::npos) << info;
    std::string ppm;
    ASSERT_EQ(tbxtest::RunCommand("djpeg -ppm '" + path + "'", &ppm), 0);
    int pw = 0, ph = 0;
    const std::vector<uint8_t> decoded = ReadPpm(ppm, &pw, &ph);
    EXPECT_EQ(pw, w);
    EXPECT_EQ(ph, h);
    // An odd-width picture is read as the next even width (the same bytes: its rows hold whole
    // pairs) and cut back after the conversion, so ffmpeg repeats the chroma of a pair as the
    // player does instead of interpolating it.
    std::string ref;
    ASSERT_EQ(tbxtest::RunCommand("ffmpeg -v error -nostdin -f rawvideo -pix_fmt yuyv422 -s " +
                                      std::to_string(w + w % 2) + "x" + std::to_string(h) + " -i '" + raw +
                                      "' -vf scale=in_range=full,format=rgb24,crop=" + std::to_string(w) +
                                      ":" + std::to_string(h) + ":0:0 -pix_fmt rgb24 -f rawvideo -",
                                  &ref),
              0);
    const std::vector<uint8_t> expected(ref.begin(), ref.end());
    ASSERT_EQ(decoded.size(), expected.size());
    EXPECT_GE(mediatest::Psnr(decoded, expected), 30.0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, Snapshot,
                         ::testing::Values(std::make_pair(320, 240), std::make_pair(161, 121),
                                           std::make_pair(1920, 1080)),
                         [](const auto& info) {
                             return std::to_string(info.param.first) + "x" +
                                    std::to_string(info.param.second);
                         });

// No picture: no file, no folder. A folder that cannot be made: none. Snapshots within one
// second get their own files, "_2" and "_3" before the time.
TEST(Snapshot, FailuresAndNamesWithinOneSecond) {
    tbxtest::TempDir dir;
    KXSPlayerRecorder recorder;
    recorder.setWallClock([] { return std::time_t{1709618828}; });
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(recorder.savePhotosToPath(dir.file("shots"), nullptr), "");
    EXPECT_FALSE(fs::exists(dir.file("shots")));
    KXDecoderThread thread;
    EXPECT_FALSE(thread.currentPicture());
    EXPECT_TRUE(thread.currentImage().isNull());

    std::string raw;
    const KXPicturePtr picture = Pattern(320, 240, &raw);
    ASSERT_TRUE(picture);
    ASSERT_TRUE(tbxtest::WriteFile(dir.file("plain"), {1}));
    EXPECT_EQ(recorder.savePhotosToPath(dir.file("plain/shots"), picture), "");

    for (const char* name :
         {"Image-20240305-060708.jpeg", "Image_2-20240305-060708.jpeg", "Image_3-20240305-060708.jpeg"}) {
        EXPECT_EQ(recorder.savePhotosToPath(dir.file("shots/"), picture),
                  dir.file(std::string("shots/") + name));
    }
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir.file("shots"))) {
        EXPECT_GT(fs::file_size(e.path()), 1000u);
        ++files;
    }
    EXPECT_EQ(files, 3u);
}

} // namespace
