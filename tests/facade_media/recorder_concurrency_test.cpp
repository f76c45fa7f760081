// A player's recorder used as a player uses it: the decoder thread hands every frame on while
// the record button (main thread) starts and stops recordings and the length limit closes them
// on the decoder thread. Every recording must come out as its own playable file, reported once.
#include "KXSPlayerRecorder.h"
#include "recorder_helper.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

TEST(RecorderConcurrency, ButtonAndLimitRaceTheDecoderThread) {
    // A key frame every 5 frames, so recordings start soon after each press.
    const std::string src =
        mediatest::MakeMedia("rec_conc_64x48_g5.h264", "-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 60 "
                                                       "-pix_fmt yuv420p -c:v libx264 -g 5 -f h264");
    ASSERT_FALSE(src.empty());
    const std::vector<mediatest::Packet> packets = mediatest::ReadPackets(src);
    ASSERT_EQ(packets.size(), 60u);

    tbxtest::TempDir dir;
    KXSPlayerRecorder recorder;
    rectest::Finished finished;
    finished.attach(recorder);
    std::atomic<int> seconds{0};
    recorder.setWallClock([&] { return static_cast<std::time_t>(1709618828 + seconds.fetch_add(1)); });
    // One second at 25 frames per second: the limit closes some recordings by itself.
    recorder.setMaxRecordTime(1);

    std::atomic<bool> running{true};
    std::thread decoder([&] {
        size_t i = 0;
        while (running.load()) {
            rectest::Feed(recorder, packets, i, i + 1);
            i = (i + 1) % packets.size();
        }
    });
    std::vector<std::string> stopped;
    for (int press = 0; press < 20; ++press) {
        recorder.startRecordToPath(dir.path(), "Cam");
        std::this_thread::sleep_for(std::chrono::milliseconds(press % 3 == 0 ? 40 : 5));
        const std::string path = recorder.stopRecordToPath();
        if (!path.empty()) {
            stopped.push_back(path);
        }
    }
    running.store(false);
    decoder.join();

    const std::vector<std::string> reported = finished.get();
    const std::set<std::string> unique(reported.begin(), reported.end());
    EXPECT_EQ(unique.size(), reported.size()) << "a path was reported twice";
    for (const std::string& p : stopped) {
        EXPECT_EQ(unique.count(p), 1u) << p;
    }
    std::set<std::string> files;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        files.insert(e.path().string());
    }
    EXPECT_EQ(files, unique);
    ASSERT_FALSE(reported.empty());
    // One ffmpeg decodes them all (one output stream per file): no word from it, and each file
    // holds at most the limit's frames plus the one that crossed it.
    std::string cmd = "ffmpeg -nostdin -v error -xerror";
    for (const std::string& p : reported) {
        cmd += " -i '" + p + "'";
    }
    for (size_t i = 0; i < reported.size(); ++i) {
        cmd += " -map " + std::to_string(i) + ":v";
    }
    std::string out;
    ASSERT_EQ(tbxtest::RunCommand(cmd + " -f framemd5 - 2>&1", &out), 0) << out;
    std::vector<int> frames(reported.size(), 0);
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const size_t stream = std::stoul(line.substr(0, line.find(',')));
        ASSERT_LT(stream, frames.size()) << line;
        ++frames[stream];
    }
    for (size_t i = 0; i < reported.size(); ++i) {
        EXPECT_GE(frames[i], 1) << reported[i];
        EXPECT_LE(frames[i], 26) << reported[i];
    }
}

} // namespace
