// The talk recorder's stop against its capture thread: once stop returns, no block reaches the
// data source (the data source's own state is plain memory written after stop, which
// ThreadSanitizer flags if a send touches it later) and the data source may go away.
#include "AudioBackend.h"
#include "RNAudioRecorder.h"
#include "test_support.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

namespace {

class Sink : public RNAudioRecorderDataSource {
  public:
    void sendAudioData(const MediaData_FRAME* r) override {
        afterStop += stopped ? 1 : 0; // plain fields: a send after stop is a race
        bytes += r->length;
        sent.fetch_add(1);
    }
    bool stopped = false;
    int afterStop = 0;
    uint64_t bytes = 0;
    std::atomic<int> sent{0};
};

TEST(AudioRecorderStop, NoSendAfterStopReturns) {
    static int argc = 1;
    static char name[] = "audiorecorder_concurrency_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    tbxtest::TempDir dir;
    const std::string path = dir.file("in.raw");
    std::vector<char> pcm(16000, 3); // one second
    std::ofstream(path, std::ios::binary).write(pcm.data(), pcm.size());
    AudioTestBackend backend(path);
    AudioBackend::setCurrent(&backend);
    for (int round = 0; round < 6; ++round) {
        auto sink = std::make_unique<Sink>();
        {
            RNAudioRecorder rec;
            rec.setDataSource(sink.get());
            rec.start(kAudioCaptureTypePCM);
            // Stop at different points: before the capture opens, between and during sends.
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20 * round);
            while (std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            rec.stop();
            sink->stopped = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            EXPECT_EQ(sink->afterStop, 0);
            EXPECT_EQ(backend.capturesOpen(), 0);
        }
        EXPECT_EQ(sink->bytes, 440u * static_cast<uint64_t>(sink->sent.load()));
        sink.reset(); // gone while nothing may call it
    }
    AudioBackend::setCurrent(nullptr);
}

} // namespace
