// What a local playback leaves behind. BM_LocalRecordWindowPlayback opens the main window on
// the live view (as users open the local record window from there), then again and again
// opens the local record window, lists the day of a 1280x720 H.264 recording made by ffmpeg
// (one of two, in turn), plays it for two seconds of pictures through the machine's Qt
// Multimedia backend, and closes the window. The first rounds load the backend's plugins and
// set up the frame converter once for the process; after them every playback should give back
// what it took. Counters, per playback after the first rounds: the growth of the heap in use
// (malloc's own count, which falls as soon as a block is freed) and of the resident memory
// (which falls only when freed memory goes back to the system); and at the end the heap in use,
// the memory malloc holds from the system and the resident memory. Goal: both growths well
// under 1 MB a playback. Run it on X, as users see the movie:
// `xvfb-run -a -s "-screen 0 1600x1000x24" build/bench/bench/bench_app_localplayback`.
#include "AVMovieView.h"
#include "DEVEvizuv.h"
#include "FilePathManager.h"
#include "RecordWindowController.h"
#include "SR2MainWindowController.h"
#include "app_bench_support.h"

#include <QApplication>
#include <QDateTimeEdit>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QMediaPlayer>
#include <QPointer>
#include <QTableView>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr int kRecordings = 2;

using appbench::TempRoot;

// On X, as users see the movie.
QApplication* App() {
    return appbench::App("bench_app_localplayback", appbench::Screen::Display);
}

// Recordings of 14 December 2026, named as the live view names them.
std::string MakeRecordings() {
    const std::string folder = TempRoot() + "/Record";
    fs::create_directories(folder);
    for (int i = 0; i < kRecordings; ++i) {
        const std::string path = folder + "/Camera 1-20261214-10150" + std::to_string(i) + ".mp4";
        const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                                "testsrc=size=1280x720:rate=25 -t 8 -pix_fmt yuv420p -c:v libx264 -g 25 '" +
                                path + "'";
        if (std::system(cmd.c_str()) != 0 || !fs::exists(path)) {
            return std::string();
        }
    }
    return folder;
}

struct Memory {
    double heapInUseMb = 0;
    double heapFromSystemMb = 0;
    double residentMb = 0;
};

Memory Measure() {
    const struct mallinfo2 info = mallinfo2();
    Memory m;
    m.heapInUseMb = static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
    m.heapFromSystemMb = static_cast<double>(info.arena + info.hblkhd) / (1024.0 * 1024.0);
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            m.residentMb = std::stod(line.substr(6)) / 1024.0;
        }
    }
    return m;
}

template <typename Cond> bool WaitFor(Cond cond, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (!cond()) {
        if (clock.elapsed() > ms) {
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

void Settle(int ms) {
    WaitFor([] { return false; }, ms);
}

// One playback: the window opened, the day listed, the row chosen, two seconds of pictures,
// the window closed and gone.
bool PlayOnce(int row) {
    QPointer<RecordWindowController> window = RecordWindowController::showWindow();
    RecQueryViewController* query = window->queryPane();
    query->startDatePicker()->setDate(QDate(2026, 12, 14));
    query->onLocalSearch();
    if (query->localFiles().size() != kRecordings) {
        return false;
    }
    QTableView* table = query->fileTableView();
    table->selectionModel()->select(table->model()->index(row % kRecordings, 0),
                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    AVMovieView* movie = window->playPane()->movieView();
    const bool played =
        movie != nullptr &&
        WaitFor([&] { return movie->playerView()->hasFrame() && movie->currentTime() >= 2.0; }, 30000);
    window->close();
    WaitFor([&] { return window.isNull(); }, 10000);
    Settle(1000);
    return played;
}

void BM_LocalRecordWindowPlayback(benchmark::State& state) {
    App();
    if (!QMediaPlayer().isAvailable()) {
        state.SkipWithError("no Qt Multimedia backend");
        return;
    }
    const std::string folder = MakeRecordings();
    if (folder.empty()) {
        state.SkipWithError("ffmpeg could not make the recordings");
        return;
    }
    FilePathManager::saveVideoFolderPath(QString::fromStdString(folder));
    DEVEvizuv::shareClient()->setUser("demo");
    auto main = std::make_unique<SR2MainWindowController>();
    main->show();
    main->addNewTabWithTag(0);
    Settle(1000);
    int round = 0;
    for (; round < 3; ++round) {
        if (!PlayOnce(round)) {
            state.SkipWithError("the recording did not play");
            return;
        }
    }
    const Memory before = Measure();
    int played = 0;
    for (auto _ : state) {
        if (!PlayOnce(round++)) {
            state.SkipWithError("the recording did not play");
            return;
        }
        ++played;
    }
    const Memory after = Measure();
    state.counters["heap_growth_per_playback_mb"] = (after.heapInUseMb - before.heapInUseMb) / played;
    state.counters["rss_growth_per_playback_mb"] = (after.residentMb - before.residentMb) / played;
    state.counters["heap_in_use_mb"] = after.heapInUseMb;
    state.counters["heap_from_system_mb"] = after.heapFromSystemMb;
    state.counters["rss_mb"] = after.residentMb;
}
BENCHMARK(BM_LocalRecordWindowPlayback)->Unit(benchmark::kMillisecond)->Iterations(12);

} // namespace

BENCHMARK_MAIN();
