// Lifetimes in the synchronous layer, with a thread in the bus's place: a camera's owner
// frees what its callbacks use as soon as TBX_F_NXTP_SYN_DeleteCameraData returns, while
// the timer pass and events keep coming; destroying the layer while calls wait. Run under
// AddressSanitizer (a callback after the delete reads freed memory) and ThreadSanitizer.
#include "TBX_PVM_OrderMsg.h"
#include "TBX_SYS_Thread.h"
#include "bus_helper.h"
#include "syn_helper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using bustest::Put32;
using syntest::CallLayer;
using syntest::EventMsg;
using syntest::Layer;

namespace {

// What a camera's callbacks use; freed right after the camera leaves the layer.
struct Owner {
    std::atomic<int> alive{1};
    std::atomic<int> calls{0};
    static void Touch(void* user) {
        auto* self = static_cast<Owner*>(user);
        // A call after the delete returned reads freed memory or finds the mark cleared.
        EXPECT_EQ(self->alive.load(), 1);
        self->calls.fetch_add(1);
    }
    static void OnTimer(void* user, uint32_t) {
        Touch(user);
        std::this_thread::yield(); // widen the window in which a delete may arrive
        Touch(user);
    }
    static void OnMedia(void* user, uint32_t, int, uint32_t, _TBX_S_MON_MEDIA_FRAME_HEAD*, unsigned char*,
                        int) {
        Touch(user);
    }
};

TEST(SynLifetime, NoCallbackRunsAfterDeleteReturns) {
    Layer layer;
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> current{0};
    std::atomic<uint64_t> busPasses{0};
    // The bus's place: timer passes and media events for whichever camera is registered.
    std::thread bus([&] {
        std::vector<uint8_t> rest(64 + 16, 0);
        while (!stop.load()) {
            TBX_F_NXTP_SYN_TimerCallback(layer.handle());
            for (int i = 0; i < 4; ++i) {
                layer.Up(EventMsg(ORDER_MEDIA_DATA, current.load(), rest));
            }
            busPasses.fetch_add(1);
        }
    });
    uint64_t timerCalls = 0;
    constexpr int kRounds = 3000;
    std::vector<std::thread> owners;
    std::atomic<uint64_t> total{0};
    for (int t = 0; t < 3; ++t) {
        owners.emplace_back([&] {
            for (int i = 0; i < kRounds / 3; ++i) {
                auto* o = new Owner;
                const uint32_t id =
                    TBX_F_NXTP_SYN_CreateCameraData(layer.handle(), &Owner::OnMedia, o, nullptr, nullptr,
                                                    &Owner::OnTimer, o, nullptr, nullptr, nullptr, nullptr);
                ASSERT_NE(id, 0u);
                current.store(id);
                // Now and then the bus thread is let reach this camera first, so deletes
                // meet callbacks in flight however the threads are scheduled.
                if (i % 8 == 0) {
                    const int64_t end = TBX_F_THREAD_MonotonicMs() + 2000;
                    while (o->calls.load() == 0 && TBX_F_THREAD_MonotonicMs() < end) {
                        std::this_thread::yield();
                    }
                }
                ASSERT_EQ(TBX_F_NXTP_SYN_DeleteCameraData(layer.handle(), id), 1);
                o->alive.store(0);
                total.fetch_add(static_cast<uint64_t>(o->calls.load()));
                delete o;
            }
        });
    }
    for (auto& t : owners) {
        t.join();
    }
    stop.store(true);
    bus.join();
    timerCalls = total.load();
    EXPECT_GT(busPasses.load(), 0u);
    // The test only means something when callbacks did reach cameras between create and
    // delete; on any machine some of the 3000 windows are hit.
    EXPECT_GT(timerCalls, 0u);
}

TEST(SynLifetime, DestroyWakesWaitingCallsBeforeFreeingAnything) {
    Layer layer; // orders go nowhere: only the destruction ends the calls
    constexpr int kCalls = 64;
    std::vector<int> rets(kCalls, -100);
    std::vector<std::thread> callers;
    std::vector<uint8_t> body(4, 0);
    for (int i = 0; i < kCalls; ++i) {
        callers.emplace_back(
            [&, i] { rets[i] = CallLayer(layer.handle(), ORDER_GET_CONFIG, 2060, body, 600000).ret; });
    }
    ASSERT_TRUE(layer.WaitSent(kCalls, 20000));
    const int64_t t0 = TBX_F_THREAD_MonotonicMs();
    layer.Destroy();
    EXPECT_LT(TBX_F_THREAD_MonotonicMs() - t0, 10000);
    for (auto& t : callers) {
        t.join();
    }
    for (int i = 0; i < kCalls; ++i) {
        EXPECT_EQ(rets[i], 251) << i;
    }
}

TEST(SynLifetime, AnswersRacingTimeOutsReachOnlyTheirOwnCaller) {
    Layer layer;
    // Each order is answered from another thread after a random short delay, some after
    // the caller gave up; an answer must never land in another caller's reply.
    std::mutex mu;
    std::vector<std::vector<uint8_t>> pending;
    std::atomic<bool> stop{false};
    layer.SetResponder([&](const std::vector<uint8_t>& m, int) {
        std::lock_guard<std::mutex> l(mu);
        pending.push_back(m);
        return 1;
    });
    std::thread answerer([&] {
        while (!stop.load()) {
            std::vector<std::vector<uint8_t>> batch;
            {
                std::lock_guard<std::mutex> l(mu);
                batch.swap(pending);
            }
            for (const auto& m : batch) {
                layer.Up(syntest::Answer(m, 0));
            }
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    std::atomic<int> wrong{0}, answered{0}, timedOut{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 8; ++t) {
        callers.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                std::vector<uint8_t> body(8);
                const uint32_t tag = static_cast<uint32_t>(t << 16 | i);
                Put32(body, 0, tag);
                syntest::Call c = CallLayer(layer.handle(), ORDER_PTZ, 2060, body, i % 3 == 0 ? 0 : 200);
                if (c.ret == 0) {
                    answered.fetch_add(1);
                    wrong.fetch_add(c.reply != body);
                } else {
                    timedOut.fetch_add(1);
                    wrong.fetch_add(c.ret != 251);
                }
            }
        });
    }
    for (auto& t : callers) {
        t.join();
    }
    stop.store(true);
    answerer.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(answered.load(), 0);
    EXPECT_GT(timedOut.load(), 0);
}

} // namespace
