// The local media folders at size. BM_DayQuery: the recordings of one day among 100 000
// files in 100 subfolders, against `find` matching the same names (the floor a folder walk
// can reach). BM_ReviewImagesOpen: the snapshot browser opened on 5 000 pictures: time to
// its first paint, time until the first screen of thumbnails is drawn, and the longest stall
// of the GUI thread meanwhile (a 1 ms timer's largest gap), which the off-thread thumbnail
// reads keep small.
#include "FilePathManager.h"
#include "KXLocalFolderEntity.h"
#include "LocalImageViewControllerEx.h"
#include "app_bench_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QListView>
#include <QPainter>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

using appbench::TempRoot;

// Called first in the picture benchmarks, so a QApplication exists before PictureFolder paints
// text with QPainter and before any widget is built.
QApplication* App() {
    return appbench::App("bench_app_localmedia", appbench::Screen::Offscreen);
}

// 100 000 files, a fiftieth of them on the queried day, the rest spread over other days.
const std::string& RecordTree() {
    // The static lambda runs only on the first call, so BM_DayQuery and BM_DayQueryFind share one
    // tree and its creation stays outside their timed loops.
    static std::string root = [] {
        const std::string r = TempRoot() + "/Record";
        for (int folder = 0; folder < 100; ++folder) {
            const std::string dir = r + "/" + std::to_string(folder);
            fs::create_directories(dir);
            for (int i = 0; i < 1000; ++i) {
                // Day 14 comes only from i % 50 == 0; any other i maps 1..27 onto 1..13 and
                // 15..28. For example, i = 13 gives 14, which moves to 15, and i = 50 gives 14.
                // Each folder then holds 20 files of the 14th, or 2000 in all.
                int day = 1 + i % 27;
                day = i % 50 == 0 ? 14 : (day >= 14 ? day + 1 : day);
                char name[96];
                // Hour is i / 60 % 24, minute is i % 60 and second is folder % 60. For folder 3
                // and i = 100, the name is "Camera 3-20261214-014003.mp4". The pair (hour, minute)
                // differs for every i below 1440, so no two names in a folder collide.
                std::snprintf(name, sizeof name, "Camera %d-202612%02d-%02d%02d%02d.mp4", folder, day,
                              i / 60 % 24, i % 60, folder % 60);
                // The temporary stream makes a zero-byte file and closes it at the end of the
                // statement.
                std::ofstream(dir + "/" + name);
            }
        }
        return r;
    }();
    return root;
}

void BM_DayQuery(benchmark::State& state) {
    const std::string& root = RecordTree();
    KXSDateTime day;
    day.year = 2026;
    day.month = 12;
    day.day = 14;
    size_t found = 0;
    for (auto _ : state) {
        // A new scanner is built each iteration, so every timed pass includes the whole folder
        // walk.
        KXLocalFolderEntity scanner = KXLocalFolderEntity::initWithFile(QString::fromStdString(root));
        scanner.setFilters({"mp4", "mov", "MOV", "MP4"});
        found = scanner.childrenWithStart(day, day, 1).size();
        benchmark::DoNotOptimize(found);
    }
    // The value is taken from the last iteration. The tree holds 2000 files of the queried day to
    // compare it with.
    state.counters["files_found"] = static_cast<double>(found);
}
BENCHMARK(BM_DayQuery)->Unit(benchmark::kMillisecond);

void BM_DayQueryFind(benchmark::State& state) {
    const std::string& root = RecordTree();
    // The count from wc is thrown away; only the time of the walk matters.
    const std::string cmd = "find '" + root + "' -name '*-20261214-*.mp4' | wc -l > /dev/null";
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("find failed");
            break;
        }
    }
}
BENCHMARK(BM_DayQueryFind)->Unit(benchmark::kMillisecond);

// Each of the 5000 JPEGs has its own hue (i % 360) and its index drawn on it, so neighbouring
// thumbnails differ.
const std::string& PictureFolder() {
    static std::string root = [] {
        const std::string r = TempRoot() + "/Image";
        fs::create_directories(r);
        QImage image(640, 360, QImage::Format_RGB32);
        for (int i = 0; i < 5000; ++i) {
            image.fill(QColor::fromHsv(i % 360, 200, 200));
            // The temporary QPainter is destroyed at the end of the statement, which ends painting
            // before save reads the image.
            QPainter(&image).drawText(20, 40, QString::number(i));
            char name[64];
            // The index is zero-padded, as in Image-20261214-000042.jpeg, so the names sort in
            // index order.
            std::snprintf(name, sizeof name, "Image-20261214-%06d.jpeg", i);
            image.save(QString::fromStdString(r + "/" + name), "JPEG", 80);
        }
        return r;
    }();
    return root;
}

void BM_PictureListing(benchmark::State& state) {
    App();
    const std::string& root = PictureFolder();
    for (auto _ : state) {
        KXLocalFolderEntity scanner = KXLocalFolderEntity::initWithFile(QString::fromStdString(root));
        scanner.setFilters({"jpeg", "png", "bmp"});
        benchmark::DoNotOptimize(scanner.childrenImage()->size());
    }
}
BENCHMARK(BM_PictureListing)->Unit(benchmark::kMillisecond);

// Returning false lets every paint event still reach the viewport; the filter only records that
// one arrived.
class PaintWatch : public QObject {
  public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            painted = true;
        }
        return false;
    }
};

void BM_ReviewImagesOpen(benchmark::State& state) {
    App();
    FilePathManager::saveImageFolderPath(QString::fromStdString(PictureFolder()));
    double firstPaintMs = 0;
    double screenMs = 0;
    double stallMs = 0;
    double constructMs = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        qint64 lastTick = 0;
        qint64 longest = 0;
        QTimer tick;
        tick.setInterval(1);
        // lastTick starts at 0, so the first gap also covers the time the constructor holds the
        // GUI thread, because no tick can fire during it.
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            longest = std::max(longest, now - lastTick);
            lastTick = now;
        });
        tick.start();
        auto* window = new ImageWindowController;
        constructMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        PaintWatch watch;
        // The viewport is watched because a QListView paints its items there.
        window->pane()->imageBrowser()->viewport()->installEventFilter(&watch);
        window->resize(1024, 700);
        window->show();
        while (!watch.painted) {
            // Waiting at most 5 ms per call lets ticks and paints run between checks.
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        firstPaintMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        // The first screen: every item whose place lies in the viewport has its thumbnail.
        QListView* view = window->pane()->imageBrowser();
        // Rows are counted from 0 until one lies outside the viewport. If rows 0..23 intersect it,
        // visible is 24 and the screen is done once 24 thumbnails exist. Requiring visible > 0
        // keeps a model with no laid-out rows from counting as done.
        auto screenDone = [&] {
            int visible = 0;
            for (int row = 0; row < view->model()->rowCount(); ++row) {
                if (!view->viewport()->rect().intersects(view->visualRect(view->model()->index(row, 0)))) {
                    break;
                }
                ++visible;
            }
            return visible > 0 && window->pane()->model()->thumbnailCount() >= visible;
        };
        // The 60 s cap ends the wait even if thumbnails never arrive; screenMs then reads about
        // 60000.
        while (!screenDone() && clock.elapsed() < 60000) {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        screenMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        stallMs = static_cast<double>(longest);
        // The timer is stopped before the window is deleted, so no gap after the measured span is
        // counted, and each iteration starts with no window.
        tick.stop();
        delete window;
    }
    // Every counter holds the last of the three iterations.
    state.counters["listing_ms"] = constructMs; // the folder listed, the browser made
    state.counters["first_paint_ms"] = firstPaintMs;
    state.counters["first_screen_ms"] = screenMs;
    state.counters["longest_gui_stall_ms"] = stallMs;
}
BENCHMARK(BM_ReviewImagesOpen)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
