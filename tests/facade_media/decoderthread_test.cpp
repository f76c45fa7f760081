// The decoder thread fed like a player feeds it (frames from the middle of a group of pictures,
// nothing before the first key frame), handing pictures to a view on the GUI thread. The view is
// not shown here: what reaches it is recorded (pixels are checked in opendisplay_gltest).
#include "KXDecoderThread.h"

#include "OpenDisplay.h"
#include "media_helper.h"
#include "test_support.h"

#include <QApplication>

#include <gtest/gtest.h>

using mediatest::FrameMd5s;
using mediatest::MakeMedia;
using mediatest::MakeStream;
using mediatest::Md5Collector;
using mediatest::Packet;
using mediatest::PacketSource;
using mediatest::ReadPackets;
using mediatest::WaitFor;

namespace {

void EnsureApp() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    static int argc = 1;
    static char name[] = "facade_media_decoderthread_test";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
}

// Records every picture handed to the view and the texture size it found at that moment.
class RecordingDisplay : public OpenDisplay {
  public:
    struct Call {
        int textureWidth, textureHeight;
        int width, height;
        uint64_t pts;
        std::string md5;
    };
    void displayYUV422(KXPicturePtr picture) override {
        if (picture) {
            calls.push_back(Call{textureWidth(), textureHeight(), picture->width, picture->height,
                                 picture->pts,
                                 mediatest::Md5Hex(picture->bytes.data(), picture->bytes.size())});
        }
        OpenDisplay::displayYUV422(std::move(picture));
    }
    std::vector<Call> calls;
};

// Spins the GUI thread's event loop until pred() holds.
template <typename Pred> bool PumpUntil(Pred pred, double seconds = 60.0) {
    return WaitFor(
        [&] {
            QCoreApplication::processEvents();
            return pred();
        },
        seconds);
}

struct AppFirst {
    AppFirst() { EnsureApp(); }
};

struct Harness {
    explicit Harness(std::vector<Packet> packets, uint32_t codecType, size_t first = 0)
        : source(std::move(packets), codecType, first), collector(&thread) {
        thread.setDataSource(&source);
        thread.setDelegate(&collector);
        thread.setOpenDisplay(&view);
    }
    ~Harness() { thread.stop(); }
    AppFirst app;
    RecordingDisplay view;
    KXDecoderThread thread;
    PacketSource source;
    Md5Collector collector;
};

struct StreamCase {
    const char* name;
    std::string (*make)();
    uint32_t codecType;
    size_t start;    // first packet offered, in the middle of a group
    size_t firstKey; // the first key frame from there
};

class DecoderThreadStreams : public ::testing::TestWithParam<StreamCase> {};

// From the first key frame on, every converted picture equals ffmpeg's picture of the same frame,
// each one's presentation time reaches the delegate, and the view ends on the newest picture.
TEST_P(DecoderThreadStreams, PicturesEqualFfmpegFromTheFirstKeyFrame) {
    const StreamCase& c = GetParam();
    const std::string path = c.make();
    ASSERT_FALSE(path.empty());
    std::vector<Packet> packets = ReadPackets(path);
    const std::vector<std::string> expected = FrameMd5s(path);
    ASSERT_EQ(packets.size(), expected.size());
    ASSERT_FALSE(packets[c.start].key);
    ASSERT_TRUE(packets[c.firstKey].key);
    const size_t total = packets.size();
    Harness h(std::move(packets), c.codecType, c.start);
    h.thread.start();
    const size_t shown = total - c.firstKey;
    ASSERT_TRUE(WaitFor([&] { return h.collector.count() >= shown; }));
    EXPECT_EQ(h.source.firstHanded.load(), c.firstKey);
    EXPECT_EQ(h.collector.md5s(),
              std::vector<std::string>(expected.begin() + static_cast<long>(c.firstKey), expected.end()));
    std::vector<uint64_t> pts;
    for (size_t i = c.firstKey; i < total; ++i) {
        pts.push_back(i);
    }
    EXPECT_EQ(h.collector.ptss(), pts);
    ASSERT_TRUE(PumpUntil([&] { return !h.view.calls.empty() && h.view.calls.back().pts == total - 1; }));
    EXPECT_EQ(h.view.calls.back().md5, expected.back());
    EXPECT_FALSE(h.view.isCleared());
    h.thread.stop();
    EXPECT_FALSE(h.thread.isRunning());
}

std::string MakeH264() {
    return MakeStream("h264", "yuv420p", 320, 240, 35, 10);
}
std::string MakeHevc() {
    return MakeStream("hevc", "yuv420p", 320, 240, 35, 10);
}
std::string MakeMpeg4() {
    return MakeMedia("mpeg4.m4v",
                     "-f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 10 -c:v mpeg4 -g 5 -bf 0 -f m4v");
}

INSTANTIATE_TEST_SUITE_P(Streams, DecoderThreadStreams,
                         ::testing::Values(StreamCase{"h264", MakeH264, 0, 4, 10},
                                           StreamCase{"hevc", MakeHevc, 4, 4, 10},
                                           // codec type 1 (MPEG-4) goes to its own decoder and shows
                                           StreamCase{"mpeg4", MakeMpeg4, 1, 2, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

// A view whose GUI thread is stalled holds one picture on its way, not one per decoded frame;
// when the GUI thread runs again it shows the newest picture once.
TEST(DecoderThread, StalledViewHoldsOnePicture) {
    const std::string path = MakeStream("h264", "yuv420p", 320, 240, 35, 10);
    ASSERT_FALSE(path.empty());
    const int before = KXYUV422Picture::liveCount();
    Harness h(ReadPackets(path), 0);
    h.thread.start();
    int most = 0;
    ASSERT_TRUE(WaitFor([&] {
        most = std::max(most, KXYUV422Picture::liveCount() - before);
        return h.collector.count() >= 35;
    }));
    EXPECT_LE(most, 6); // the current picture, the one on its way and a few kept for reuse
    ASSERT_TRUE(PumpUntil([&] { return !h.view.calls.empty(); }));
    QCoreApplication::processEvents();
    ASSERT_EQ(h.view.calls.size(), 1u);
    EXPECT_EQ(h.view.calls[0].pts, 34u);
}

// A view off screen keeps the newest picture until it is shown, so the decoder writes each
// picture while the view holds the one before: two buffers take turns instead of a buffer being
// freed and another made for every picture.
TEST(DecoderThread, ViewOffScreenTakesTurnsWithTwoBuffers) {
    const std::string path = MakeStream("h264", "yuv420p", 320, 240, 12, 12);
    ASSERT_FALSE(path.empty());
    const uint64_t before = KXYUV422Picture::madeCount();
    Harness h(ReadPackets(path), 0);
    h.source.allowed = 0;
    h.thread.start();
    for (size_t i = 0; i < 12; ++i) {
        h.source.allowed = i + 1;
        ASSERT_TRUE(PumpUntil([&] { return h.view.calls.size() == i + 1; })) << i;
    }
    // The collector's snapshot copies (one a picture) are made besides.
    EXPECT_EQ(KXYUV422Picture::madeCount() - before - h.collector.count(), 2u);
}

// A size change: the picture buffer follows, and the view's texture is resized before the first
// picture of the new size reaches it.
TEST(DecoderThread, SizeChangeResizesTheTextureFirst) {
    const std::string a = MakeStream("h264", "yuv420p", 320, 240, 6, 6);
    const std::string b = MakeStream("h264", "yuv420p", 176, 144, 6, 6);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    std::vector<Packet> packets = ReadPackets(a);
    const std::vector<Packet> second = ReadPackets(b);
    packets.insert(packets.end(), second.begin(), second.end());
    Harness h(std::move(packets), 0);
    h.source.allowed = 0;
    h.thread.start();
    for (size_t i = 0; i < 12; ++i) {
        h.source.allowed = i + 1;
        ASSERT_TRUE(PumpUntil([&] { return h.view.calls.size() == i + 1; })) << i;
        const RecordingDisplay::Call& call = h.view.calls.back();
        EXPECT_EQ(call.width, i < 6 ? 320 : 176);
        EXPECT_EQ(call.textureWidth, call.width) << i;
        EXPECT_EQ(call.textureHeight, call.height) << i;
    }
    EXPECT_EQ(h.thread.width(), 176);
    EXPECT_EQ(h.thread.height(), 144);
    ASSERT_TRUE(h.thread.currentPicture());
    EXPECT_EQ(h.thread.currentPicture()->bytes.size(), 176u * 144u * 2u);
}

// Pictures still on their way when the thread stops are not shown; the view keeps nothing freed.
TEST(DecoderThread, StopDropsPicturesOnTheirWay) {
    const std::string path = MakeStream("h264", "yuv420p", 320, 240, 35, 10);
    ASSERT_FALSE(path.empty());
    Harness h(ReadPackets(path), 0);
    h.source.allowed = 3;
    h.thread.start();
    ASSERT_TRUE(WaitFor([&] { return h.collector.count() >= 3; }));
    h.thread.stop();
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(h.view.calls.empty());
    EXPECT_TRUE(h.view.isCleared());
}

// Records the decoder cannot use are dropped one by one; the thread goes on and shows the stream
// that follows. Empty records are skipped.
TEST(DecoderThread, BadRecordsAreDropped) {
    const std::string path = MakeStream("h264", "yuv420p", 176, 144, 6, 6);
    ASSERT_FALSE(path.empty());
    std::vector<Packet> packets;
    for (int i = 0; i < 4; ++i) {
        packets.push_back(
            Packet{tbxtest::PseudoRandomBytes(300 + 50 * static_cast<size_t>(i), 20 + i), true});
    }
    const std::vector<Packet> good = ReadPackets(path);
    packets.insert(packets.end(), good.begin(), good.end());
    Harness h(std::move(packets), 0);
    h.thread.start();
    ASSERT_TRUE(WaitFor([&] { return h.source.drained() && h.collector.count() >= 6; }));
    EXPECT_EQ(h.collector.md5s(), FrameMd5s(path));
}
} // namespace
