// A decoder thread with nothing to take sleeps in its source's wait and goes on when a frame
// comes. Several decoder threads decode side by side (one lock per decoder) while another thread reads
// their current pictures as snapshots do, and threads are stopped in the middle of a stream.
#include "KXDecoderThread.h"

#include "media_helper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using mediatest::FrameMd5s;
using mediatest::MakeStream;
using mediatest::Md5Collector;
using mediatest::Packet;
using mediatest::PacketSource;
using mediatest::ReadPackets;
using mediatest::WaitFor;

namespace {

struct Player {
    Player(const std::vector<Packet>& packets, uint32_t codecType)
        : source(packets, codecType), collector(&thread) {
        thread.setDataSource(&source);
        thread.setDelegate(&collector);
    }
    KXDecoderThread thread;
    PacketSource source;
    Md5Collector collector;
};

TEST(DecoderThreadConcurrency, DecodersRunSideBySideWhileSnapshotsRead) {
    const std::string path = MakeStream("h264", "yuv420p", 176, 144, 20, 10);
    ASSERT_FALSE(path.empty());
    const std::vector<Packet> packets = ReadPackets(path);
    const std::vector<std::string> expected = FrameMd5s(path);
    ASSERT_EQ(packets.size(), 20u);

    std::vector<std::unique_ptr<Player>> players;
    for (int i = 0; i < 4; ++i) {
        players.push_back(std::make_unique<Player>(packets, 0));
    }
    std::atomic<bool> reading{true};
    std::atomic<int> bad{0};
    std::thread reader([&] {
        while (reading.load()) {
            for (auto& p : players) {
                KXPicturePtr picture = p->thread.currentPicture();
                if (picture &&
                    (picture->bytes.size() != static_cast<size_t>(picture->stride) * picture->height ||
                     mediatest::Md5Hex(picture->bytes.data(), picture->bytes.size()) !=
                         expected[static_cast<size_t>(picture->pts)])) {
                    bad.fetch_add(1);
                }
            }
        }
    });
    for (auto& p : players) {
        p->thread.start();
    }
    for (auto& p : players) {
        ASSERT_TRUE(WaitFor([&] { return p->collector.count() >= packets.size(); }));
    }
    for (auto& p : players) {
        p->thread.stop();
        EXPECT_EQ(p->collector.md5s(), expected);
    }
    reading.store(false);
    reader.join();
    EXPECT_EQ(bad.load(), 0);
}

TEST(DecoderThreadConcurrency, StopInTheMiddleOfAStream) {
    const std::string path = MakeStream("h264", "yuv420p", 176, 144, 20, 10);
    ASSERT_FALSE(path.empty());
    const std::vector<Packet> packets = ReadPackets(path);
    for (size_t stopAfter : {1u, 7u}) {
        Player p(packets, 0);
        p.source.allowed = stopAfter;
        p.thread.start();
        ASSERT_TRUE(WaitFor([&] { return p.collector.count() >= stopAfter; }));
        p.source.allowed = packets.size();
        p.thread.stop();
        EXPECT_FALSE(p.thread.isRunning());
        EXPECT_EQ(p.thread.width(), 176);
        // Restarting decodes again with a fresh decoder.
        p.thread.start();
        ASSERT_TRUE(WaitFor([&] { return p.source.drained(); }));
        p.thread.stop();
    }
}

// Hands out a frame only when the test lets one more through; its wait returns only then (or
// when released), whatever time the thread offers, so a loop that polled instead of waiting
// would never get past its first empty look.
class WaitingSource : public KXDecodeThreadDataSource {
  public:
    explicit WaitingSource(const std::vector<Packet>& packets) : inner(packets, 0) { inner.allowed = 0; }
    MediaDataFramePtr getVideoData() override {
        MediaDataFramePtr f = inner.getVideoData();
        empties.fetch_add(f ? 0 : 1);
        return f;
    }
    void waitForVideoData(int) override {
        std::unique_lock<std::mutex> guard(lock_);
        waits.fetch_add(1);
        cv_.wait(guard, [&] { return released_ || inner.allowed.load() > inner.handedOut.load(); });
    }
    void letOneMore() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            inner.allowed.fetch_add(1);
        }
        cv_.notify_all();
    }
    void release() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            released_ = true;
        }
        cv_.notify_all();
    }
    PacketSource inner;
    std::atomic<int> empties{0};
    std::atomic<int> waits{0};

  private:
    std::mutex lock_;
    std::condition_variable cv_;
    bool released_ = false;
};

TEST(DecoderThreadConcurrency, AnIdleThreadWaitsForTheNextFrame) {
    const std::string path = MakeStream("h264", "yuv420p", 176, 144, 8, 4);
    ASSERT_FALSE(path.empty());
    const std::vector<Packet> packets = ReadPackets(path);
    const std::vector<std::string> expected = FrameMd5s(path);
    ASSERT_EQ(packets.size(), 8u);
    KXDecoderThread thread;
    WaitingSource source(packets);
    Md5Collector collector(&thread);
    thread.setDataSource(&source);
    thread.setDelegate(&collector);
    thread.start();
    ASSERT_TRUE(WaitFor([&] { return source.waits.load() >= 1; }));
    for (size_t k = 0; k < packets.size(); ++k) {
        source.letOneMore();
        ASSERT_TRUE(WaitFor([&] { return collector.count() >= k + 1; }));
        // Back in the wait after the picture, not looking again and again.
        ASSERT_TRUE(WaitFor([&] { return source.waits.load() >= static_cast<int>(k) + 2; }));
    }
    // Each empty look was followed by one wait, which ended only with a frame.
    EXPECT_EQ(source.empties.load(), static_cast<int>(packets.size()) + 1);
    EXPECT_EQ(source.waits.load(), static_cast<int>(packets.size()) + 1);
    source.release();
    thread.stop();
    EXPECT_EQ(collector.md5s(), expected);
}

} // namespace
