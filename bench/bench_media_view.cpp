// Upload and draw of a 1080p YUYV picture by the video view on Xvfb's OpenGL (Mesa's software
// renderer), beside a plain texture upload of the same bytes, and one paint of a 16-view grid. Without a
// display the program runs itself again under a private Xvfb server.
#include "OpenDisplay.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

// Draws one frame into the view's frame buffer and waits for the renderer to finish it.
class BenchView : public OpenDisplay {
  public:
    void renderOnce() {
        makeCurrent();
        paintGL();
        context()->functions()->glFinish();
        doneCurrent();
    }
};

BenchView* g_view = nullptr;

double CpuNs(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

KXPicturePtr Picture() {
    static const KXPicturePtr picture = [] {
        auto p = std::make_shared<KXYUV422Picture>(1920, 1080);
        for (size_t i = 0; i < p->bytes.size(); ++i) {
            p->bytes[i] = static_cast<uint8_t>((i * 7) ^ (i >> 11));
        }
        return p;
    }();
    return picture;
}

void BM_ViewUploadAndDraw(benchmark::State& state) {
    const KXPicturePtr picture = Picture();
    for (auto _ : state) {
        g_view->displayYUV422(picture);
        g_view->renderOnce();
    }
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ViewUploadAndDraw)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainTextureUpload(benchmark::State& state) {
    const KXPicturePtr picture = Picture();
    g_view->makeCurrent();
    QOpenGLFunctions* gl = QOpenGLContext::currentContext()->functions();
    GLuint texture = 0;
    gl->glGenTextures(1, &texture);
    gl->glBindTexture(GL_TEXTURE_2D, texture);
    gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 960, 1080, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    for (auto _ : state) {
        gl->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 960, 1080, GL_RGBA, GL_UNSIGNED_BYTE,
                            picture->bytes.data());
        gl->glFinish();
    }
    gl->glDeleteTextures(1, &texture);
    g_view->doneCurrent();
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainTextureUpload)->Unit(benchmark::kMillisecond)->UseRealTime();

// One paint of a 16-view grid (1280x720, 4 x 4 views of 320x180) as the live view paints it
// when every window plays: each view gets a new picture at once and the time runs until every
// view's frameSwapped (the paint share of the live view's latency, without the decoding).
// Argument: the picture height (640x360 or 1920x1080).
// Counters, per paint: handover_ms (the 16 hand-overs, each uploading its picture on the GUI
// thread), compose_ms (from there until the last frameSwapped: the toolkit draws the views and
// composes the window), gui_cpu_ms (the GUI thread's processor time) and renderer_cpu_ms (the
// processor time of the process's other threads: the software renderer's workers).
void BM_GridPaint(benchmark::State& state) {
    const int height = static_cast<int>(state.range(0));
    std::array<KXPicturePtr, 2> pictures;
    for (size_t n = 0; n < pictures.size(); ++n) {
        auto p = std::make_shared<KXYUV422Picture>(height * 16 / 9, height);
        for (size_t i = 0; i < p->bytes.size(); ++i) {
            p->bytes[i] = static_cast<uint8_t>((i * 7 + n * 31) ^ (i >> 11));
        }
        pictures[n] = p;
    }
    QWidget top;
    top.resize(1280, 720);
    std::array<OpenDisplay*, 16> views{};
    int swapped = 0;
    for (size_t i = 0; i < views.size(); ++i) {
        views[i] = new OpenDisplay(&top);
        views[i]->setGeometry(static_cast<int>(i % 4) * 320, static_cast<int>(i / 4) * 180, 320, 180);
        QObject::connect(views[i], &OpenDisplay::frameSwapped, [&swapped] { ++swapped; });
    }
    top.show();
    size_t n = 0;
    double handoverNs = 0;
    double composeNs = 0;
    const auto paint = [&] {
        swapped = 0;
        QElapsedTimer clock;
        clock.start();
        for (OpenDisplay* v : views) {
            v->displayYUV422(pictures[n % pictures.size()]);
        }
        ++n;
        const qint64 handedOver = clock.nsecsElapsed();
        while (swapped < static_cast<int>(views.size()) && clock.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        handoverNs += static_cast<double>(handedOver);
        composeNs += static_cast<double>(clock.nsecsElapsed() - handedOver);
    };
    for (int i = 0; i < 5; ++i) {
        paint();
    }
    handoverNs = 0;
    composeNs = 0;
    const double processStart = CpuNs(CLOCK_PROCESS_CPUTIME_ID);
    const double guiStart = CpuNs(CLOCK_THREAD_CPUTIME_ID);
    for (auto _ : state) {
        paint();
    }
    const double paints = static_cast<double>(state.iterations());
    const double guiNs = CpuNs(CLOCK_THREAD_CPUTIME_ID) - guiStart;
    const double processNs = CpuNs(CLOCK_PROCESS_CPUTIME_ID) - processStart;
    state.counters["paints/s"] = benchmark::Counter(paints, benchmark::Counter::kIsRate);
    state.counters["handover_ms"] = handoverNs / paints / 1e6;
    state.counters["compose_ms"] = composeNs / paints / 1e6;
    state.counters["gui_cpu_ms"] = guiNs / paints / 1e6;
    state.counters["renderer_cpu_ms"] = (processNs - guiNs) / paints / 1e6;
}
BENCHMARK(BM_GridPaint)->Arg(360)->Arg(1080)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    if (std::getenv("DISPLAY") == nullptr || *std::getenv("DISPLAY") == '\0') {
        const std::string wrapper = std::string(TBX_SOURCE_DIR) + "/tests/facade_media/with_xvfb.sh";
        std::vector<char*> args{const_cast<char*>(wrapper.c_str())};
        for (int i = 0; i < argc; ++i) {
            args.push_back(argv[i]);
        }
        args.push_back(nullptr);
        execv(wrapper.c_str(), args.data());
        return 1;
    }
    QApplication app(argc, argv);
    BenchView view;
    view.resize(1922, 1082);
    view.show();
    while (!view.isValid()) {
        QCoreApplication::processEvents();
    }
    g_view = &view;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
