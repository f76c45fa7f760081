// The video view's pixels on a real OpenGL stack (Xvfb with Mesa's software renderer; run through
// with_xvfb.sh): orientation, sharpness at 1:1, border and clear, and decoded video through the
// decoder thread against ffmpeg's own RGB pictures.
#include "OpenDisplay.h"

#include "KXDecoderThread.h"
#include "media_helper.h"

#include <QApplication>
#include <QImage>
#include <QOpenGLContext>

#include <gtest/gtest.h>

#include <cstdlib>

using mediatest::FfmpegRgb;
using mediatest::MakeMedia;
using mediatest::MakeStream;
using mediatest::Md5Collector;
using mediatest::PacketSource;
using mediatest::ReadPackets;
using mediatest::WaitFor;

namespace {

void EnsureApp() {
    static int argc = 1;
    static char name[] = "facade_media_opendisplay_gltest";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
}

template <typename Pred> bool PumpUntil(Pred pred, double seconds = 60.0) {
    return WaitFor(
        [&] {
            QCoreApplication::processEvents();
            return pred();
        },
        seconds);
}

// Runs the decoder thread on the source into the view until the picture of the last of total
// packets is decoded and handed to the view.
void PlayToTheEnd(KXDecoderThread& thread, PacketSource& source, Md5Collector& collector, OpenDisplay* view,
                  size_t total) {
    const mediatest::DeliveryWatch watch;
    thread.setDataSource(&source);
    thread.setDelegate(&collector);
    thread.setOpenDisplay(view);
    thread.start();
    ASSERT_TRUE(PumpUntil([&] {
        return source.drained() && collector.ptss().size() > 0 && collector.ptss().back() == total - 1;
    }));
    ASSERT_TRUE(PumpUntil([&] { return watch.caughtUp(view); }));
}

struct Yuv {
    uint8_t y, u, v;
};
const Yuv kRed{81, 90, 240};
const Yuv kBlue{41, 240, 110};
const Yuv kBlack{16, 128, 128};
const Yuv kWhite{235, 128, 128};

// A picture whose pixel (x, y) has the colour paint(x, y); chroma from the pair's first pixel.
template <typename Paint> KXPicturePtr MakePicture(int w, int h, Paint paint) {
    auto picture = std::make_shared<KXYUV422Picture>(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; x += 2) {
            uint8_t* p = picture->bytes.data() + static_cast<size_t>(y) * picture->stride + x * 2;
            const Yuv a = paint(x, y);
            const Yuv b = x + 1 < w ? paint(x + 1, y) : a;
            p[0] = a.y;
            p[1] = a.u;
            p[2] = b.y;
            p[3] = a.v;
        }
    }
    return picture;
}

class ViewTest : public ::testing::Test {
  protected:
    void SetUp() override { EnsureApp(); }

    // A shown view whose inner area (inside the one-pixel inset) is w x h.
    std::unique_ptr<OpenDisplay> ShowView(int w, int h) {
        auto view = std::make_unique<OpenDisplay>();
        view->resize(w + 2, h + 2);
        view->show();
        OpenDisplay* raw = view.get();
        EXPECT_TRUE(PumpUntil([&] { return raw->isValid(); }));
        return view;
    }

    static QImage Grab(OpenDisplay* view) {
        return view->grabFramebuffer().convertToFormat(QImage::Format_RGB888);
    }

    // The inner area as packed R,G,B.
    static std::vector<uint8_t> Inner(const QImage& img) {
        std::vector<uint8_t> out;
        for (int y = 1; y < img.height() - 1; ++y) {
            const uchar* row = img.constScanLine(y);
            out.insert(out.end(), row + 3, row + 3 * (img.width() - 1));
        }
        return out;
    }

    static bool Near(QColor c, int r, int g, int b, int tolerance) {
        return std::abs(c.red() - r) <= tolerance && std::abs(c.green() - g) <= tolerance &&
               std::abs(c.blue() - b) <= tolerance;
    }

    static bool InnerIsBlack(const QImage& img) {
        for (int y = 1; y < img.height() - 1; ++y) {
            for (int x = 1; x < img.width() - 1; ++x) {
                if (img.pixelColor(x, y) != QColor(0, 0, 0)) {
                    return false;
                }
            }
        }
        return true;
    }

    static bool BorderIs(const QImage& img, QColor colour) {
        const int w = img.width(), h = img.height();
        for (int x = 0; x < w; ++x) {
            if (img.pixelColor(x, 0) != colour || img.pixelColor(x, h - 1) != colour) {
                return false;
            }
        }
        for (int y = 0; y < h; ++y) {
            if (img.pixelColor(0, y) != colour || img.pixelColor(w - 1, y) != colour) {
                return false;
            }
        }
        return true;
    }
};

TEST_F(ViewTest, FirstRowOnTop) {
    auto view = ShowView(64, 48);
    view->displayYUV422(MakePicture(64, 48, [](int, int y) { return y < 24 ? kRed : kBlue; }));
    const QImage img = Grab(view.get());
    ASSERT_EQ(img.size(), QSize(66, 50));
    EXPECT_TRUE(Near(img.pixelColor(30, 2), 255, 0, 0, 6)) << img.pixelColor(30, 2).name().toStdString();
    EXPECT_TRUE(Near(img.pixelColor(30, 47), 0, 0, 255, 6)) << img.pixelColor(30, 47).name().toStdString();
}

// One-pixel black and white stripes, across and down, stay sharp when the picture is drawn 1:1.
TEST_F(ViewTest, StripesStaySharpAtOneToOne) {
    auto view = ShowView(64, 48);
    for (bool columns : {true, false}) {
        view->displayYUV422(
            MakePicture(64, 48, [&](int x, int y) { return ((columns ? x : y) % 2) ? kWhite : kBlack; }));
        const QImage img = Grab(view.get());
        for (int y = 0; y < 48; ++y) {
            for (int x = 0; x < 64; ++x) {
                const int v = ((columns ? x : y) % 2) ? 255 : 0;
                ASSERT_TRUE(Near(img.pixelColor(x + 1, y + 1), v, v, v, 1))
                    << (columns ? "columns " : "rows ") << x << "," << y << " "
                    << img.pixelColor(x + 1, y + 1).name().toStdString();
            }
        }
    }
}

// Only the border shows before the first picture and after clear; the selected view's border is
// green, the others light grey; texts stay off the inner picture's first row below the title.
TEST_F(ViewTest, BorderAndClear) {
    auto view = ShowView(64, 48);
    QImage img = Grab(view.get());
    EXPECT_TRUE(BorderIs(img, OpenDisplay::borderColor()));
    EXPECT_TRUE(InnerIsBlack(img));
    view->setSelected(true);
    img = Grab(view.get());
    EXPECT_TRUE(BorderIs(img, QColor(0, 255, 0)));
    EXPECT_TRUE(InnerIsBlack(img));

    view->displayYUV422(MakePicture(64, 48, [](int, int) { return kWhite; }));
    img = Grab(view.get());
    EXPECT_TRUE(BorderIs(img, QColor(0, 255, 0)));
    EXPECT_TRUE(Near(img.pixelColor(32, 24), 255, 255, 255, 1));
    view->setSelected(false);
    view->clear();
    img = Grab(view.get());
    EXPECT_TRUE(BorderIs(img, QColor(204, 204, 204)));
    EXPECT_TRUE(InnerIsBlack(img));
    EXPECT_TRUE(view->isCleared());
    view->displayYUV422(nullptr); // nothing
    EXPECT_TRUE(view->isCleared());

    // A picture of another size brings its own texture size.
    view->displayYUV422(MakePicture(31, 9, [](int x, int) { return x < 16 ? kRed : kBlue; }));
    img = Grab(view.get());
    EXPECT_EQ(view->textureWidth(), 31);
    EXPECT_EQ(view->textureHeight(), 9);
    EXPECT_TRUE(Near(img.pixelColor(3, 24), 255, 0, 0, 6));
    EXPECT_TRUE(Near(img.pixelColor(62, 24), 0, 0, 255, 6));
}

TEST_F(ViewTest, OverlayTexts) {
    auto view = ShowView(160, 120);
    view->displayYUV422(MakePicture(160, 120, [](int, int) { return kBlack; }));
    view->setTitle(QStringLiteral("Connect to server..."));
    view->setDeviceName(QStringLiteral("Channel 1"));
    view->setRecording(true);
    const QImage img = Grab(view.get());
    auto countIn = [&](QRect r, auto pred) {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y) {
            for (int x = r.left(); x <= r.right(); ++x) {
                n += pred(img.pixelColor(x, y)) ? 1 : 0;
            }
        }
        return n;
    };
    // White title at the top left, cyan name at the bottom right, red mark at the top right.
    EXPECT_GT(countIn(QRect(5, 5, 60, 14), [](QColor c) { return c.red() > 128 && c.blue() > 128; }), 5);
    EXPECT_GT(
        countIn(QRect(100, 100, 57, 20), [](QColor c) { return c.green() > 128 && c.red() < c.green(); }), 5);
    EXPECT_GT(countIn(QRect(110, 3, 40, 18), [](QColor c) { return c.red() > 128 && c.green() < 64; }), 5);
    view->setShowTitle(false);
    view->setTitle(QString());
    view->setRecording(false);
    const QImage plain = Grab(view.get());
    EXPECT_TRUE(InnerIsBlack(plain));
}

// A view moved into another window gets a new context, which starts without the picture: the
// view shows the picture it had again, and a cleared view stays cleared.
TEST_F(ViewTest, MovedViewShowsItsPictureAgain) {
    for (bool cleared : {false, true}) {
        QWidget first;
        QWidget second;
        first.resize(80, 60);
        second.resize(80, 60);
        auto* view = new OpenDisplay(&first);
        view->setGeometry(0, 0, 66, 50);
        first.show();
        ASSERT_TRUE(PumpUntil([&] { return view->isValid(); }));
        view->displayYUV422(MakePicture(64, 48, [](int, int y) { return y < 24 ? kRed : kBlue; }));
        QImage img = Grab(view);
        ASSERT_TRUE(Near(img.pixelColor(30, 2), 255, 0, 0, 6));
        if (cleared) {
            view->clear();
        }
        bool oldGone = false;
        QObject::connect(view->context(), &QOpenGLContext::aboutToBeDestroyed, [&] { oldGone = true; });
        second.show();
        view->setParent(&second);
        view->show();
        ASSERT_TRUE(PumpUntil([&] { return oldGone && view->isValid(); }));
        img = Grab(view);
        if (cleared) {
            EXPECT_TRUE(InnerIsBlack(img));
            continue;
        }
        EXPECT_TRUE(Near(img.pixelColor(30, 2), 255, 0, 0, 6)) << img.pixelColor(30, 2).name().toStdString();
        EXPECT_TRUE(Near(img.pixelColor(30, 47), 0, 0, 255, 6))
            << img.pixelColor(30, 47).name().toStdString();
        EXPECT_TRUE(BorderIs(img, OpenDisplay::borderColor()));
    }
}

// A channel on screen keeps one decoded picture: the view takes each into its texture and lets it
// go, the decoder thread keeps none, and a snapshot converts the decoder's last picture when asked.
TEST_F(ViewTest, ShownChannelKeepsOnePicture) {
    const std::string path = MakeStream("h264", "yuv420p", 320, 240, 35, 10);
    ASSERT_FALSE(path.empty());
    const std::vector<std::string> expected = mediatest::FrameMd5s(path);
    std::vector<mediatest::Packet> packets = ReadPackets(path);
    const size_t total = packets.size();
    auto view = ShowView(320, 240);
    const int before = KXYUV422Picture::liveCount();
    KXDecoderThread thread;
    PacketSource source(std::move(packets), 0);
    Md5Collector collector(&thread);
    ASSERT_NO_FATAL_FAILURE(PlayToTheEnd(thread, source, collector, view.get(), total));
    EXPECT_EQ(KXYUV422Picture::liveCount() - before, 1);
    {
        const KXPicturePtr snapshot = thread.currentPicture();
        ASSERT_TRUE(snapshot);
        EXPECT_EQ(snapshot->pts, total - 1);
        EXPECT_EQ(mediatest::Md5Hex(snapshot->bytes.data(), snapshot->bytes.size()), expected.back());
    }
    EXPECT_EQ(KXYUV422Picture::liveCount() - before, 1);
    thread.stop();
    EXPECT_FALSE(thread.currentPicture());
}

struct VideoCase {
    const char* name;
    std::string (*make)();
    uint32_t codecType;
    int innerWidth, innerHeight; // the view's inner size
};

// The test pictures are softened a little, as a camera's optics do: the hard colour edges of the
// raw test pattern lose more than 30 dB in any 4:2:2 picture, ffmpeg's own included.
std::string MakeH264() {
    return MakeStream("h264", "yuv420p", 320, 240, 35, 10, "-vf gblur=sigma=1.5");
}
std::string MakeHevc() {
    return MakeStream("hevc", "yuv420p", 320, 240, 35, 10, "-vf gblur=sigma=1.5");
}
std::string MakeOddMjpeg() {
    return MakeMedia("soft15_mjpeg.mjpeg",
                     "-f lavfi -i testsrc=size=161x121:rate=25 -frames:v 10 -vf gblur=sigma=1.5 "
                     "-pix_fmt yuvj420p -c:v mjpeg -f mjpeg");
}

class ViewVideo : public ViewTest, public ::testing::WithParamInterface<VideoCase> {};

// Decoded video through the decoder thread: the still picture the view ends on is within 30 dB
// PSNR of ffmpeg's RGB of the same frame at the view's inner size.
TEST_P(ViewVideo, StillPictureMatchesFfmpeg) {
    const VideoCase& c = GetParam();
    const std::string path = c.make();
    ASSERT_FALSE(path.empty());
    std::vector<mediatest::Packet> packets = ReadPackets(path);
    const size_t total = packets.size();
    ASSERT_GT(total, 5u);
    auto view = ShowView(c.innerWidth, c.innerHeight);
    KXDecoderThread thread;
    PacketSource source(std::move(packets), c.codecType, 3);
    Md5Collector collector(&thread);
    ASSERT_NO_FATAL_FAILURE(PlayToTheEnd(thread, source, collector, view.get(), total));
    const QImage img = Grab(view.get());
    thread.stop();
    const std::vector<uint8_t> ref =
        FfmpegRgb(path, static_cast<int>(total - 1), c.innerWidth, c.innerHeight);
    ASSERT_EQ(ref.size(), static_cast<size_t>(c.innerWidth * c.innerHeight * 3));
    const double psnr = mediatest::Psnr(Inner(img), ref);
    RecordProperty("psnr_db", std::to_string(psnr));
    printf("%s: %.2f dB\n", c.name, psnr);
    EXPECT_GE(psnr, 30.0) << c.name;
    view->clear();
    EXPECT_TRUE(InnerIsBlack(Grab(view.get())));
}

INSTANTIATE_TEST_SUITE_P(Video, ViewVideo,
                         ::testing::Values(VideoCase{"h264_one_to_one", MakeH264, 0, 320, 240},
                                           VideoCase{"hevc_one_to_one", MakeHevc, 4, 320, 240},
                                           VideoCase{"h264_scaled", MakeH264, 0, 480, 300},
                                           VideoCase{"odd_mjpeg", MakeOddMjpeg, 2, 161, 121}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
