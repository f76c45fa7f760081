// Byte-exact streams through the in-memory link: seeded loss, duplication and reordering,
// both directions at once, compared by SHA-256 (OpenSSL) of what was written and read.
#include "rudp_harness.h"

#include "TBX_LOG_Server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

namespace {

using namespace tbxrudp;

// One impairment setting and stream length, used for both directions; initSeq is side 0's first
// sequence number, and side 1 starts 0x100 above it.
struct StreamCase {
    const char* name;
    uint64_t bytes;
    double loss;
    double dup;
    double reorder;
    int delayMs;
    uint32_t initSeq;
};

class Streams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(Streams, BothDirectionsArriveByteExact) {
    const StreamCase& c = GetParam();
    TBX_F_LOG_SR_SetIfShowLog(0);
    Impairment imp;
    imp.dLoss = c.loss;
    imp.dDuplicate = c.dup;
    imp.dReorder = c.reorder;
    imp.iDelayMs = c.delayMs;
    imp.iReorderMs = 4;
    // The seed is taken from the loss rate, so each case gets its own: loss0, loss1, wrap and
    // loss5 add 0, 10, 20 and 50 to 0x5EED0000.
    MemLink link(0x5EED0000u + static_cast<uint64_t>(c.loss * 1000), imp, imp);
    link.SetInitSequence(0, c.initSeq);
    link.SetInitSequence(1, c.initSeq + 0x100);
    uint32_t a = 0, b = 0;
    ASSERT_TRUE(link.Connect(&a, &b));

    // StreamPeer reads the link's simulated clock, so its timing follows link time, not wall time.
    auto clock = [&link] { return link.Now(); };
    StreamPeer pa(link.Module(0), a, c.bytes, 11, clock);
    StreamPeer pb(link.Module(1), b, c.bytes, 22, clock);
    link.OnEvent([&](int side, const Msg& m) { (side == 0 ? pa : pb).OnEvent(m); });

    const auto t0 = std::chrono::steady_clock::now();
    const int64_t sim0 = link.Now();
    // Pumps both peers until each has received every byte and has written all of its own; the
    // limit of 3600 * 1000 is in the units of link.Now().
    bool done = link.RunUntil(
        [&] {
            pa.Pump();
            pb.Pump();
            return pa.Received() >= c.bytes && pb.Received() >= c.bytes && pa.AllSent() && pb.AllSent();
        },
        3600 * 1000);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    printf(
        "[%s] %llu bytes each way: %.1f s simulated, %.2f s wall; lost %llu/%llu, dup %llu, reordered %llu\n",
        c.name, static_cast<unsigned long long>(c.bytes), (link.Now() - sim0) / 1000.0, wall,
        static_cast<unsigned long long>(link.Stats(0).lost + link.Stats(1).lost),
        static_cast<unsigned long long>(link.Stats(0).sent + link.Stats(1).sent),
        static_cast<unsigned long long>(link.Stats(0).duplicated + link.Stats(1).duplicated),
        static_cast<unsigned long long>(link.Stats(0).reordered + link.Stats(1).reordered));
    ASSERT_TRUE(done) << "a: received " << pa.Received() << " b: received " << pb.Received();
    EXPECT_EQ(pb.Received(), c.bytes);
    EXPECT_EQ(pa.Received(), c.bytes);
    EXPECT_EQ(pb.RecvDigest(), pa.SentDigest());
    EXPECT_EQ(pa.RecvDigest(), pb.SentDigest());
    // The link did impair: its loss rate is the one asked for.
    const double sent = static_cast<double>(link.Stats(0).sent + link.Stats(1).sent);
    const double lost = static_cast<double>(link.Stats(0).lost + link.Stats(1).lost);
    // The tolerance is 30 % of the asked rate plus 1e-9, so loss5 must measure between 0.035 and
    // 0.065, and loss0 must lose nothing.
    EXPECT_NEAR(lost / sent, c.loss, c.loss * 0.3 + 1e-9);
    // Every case asks for duplication and reordering, so direction 0 must have seen both.
    EXPECT_GT(link.Stats(0).reordered, 0u);
    EXPECT_GT(link.Stats(0).duplicated, 0u);
    // The streams end with the connection still open: neither peer saw a close.
    EXPECT_FALSE(pa.Closed());
    EXPECT_FALSE(pb.Closed());
}

constexpr uint64_t kMiB = 1024 * 1024;

// 50 MiB each way at 0, 1 and 5 % loss with duplication and reordering; the wrap case
// starts both sequences just below 2^32 so every stream crosses the wrap.
INSTANTIATE_TEST_SUITE_P(Rudp, Streams,
                         ::testing::Values(StreamCase{"loss0", 50 * kMiB, 0, 0.01, 0.05, 1, 0},
                                           StreamCase{"loss1", 50 * kMiB, 0.01, 0.01, 0.05, 1, 0},
                                           StreamCase{"loss5", 50 * kMiB, 0.05, 0.01, 0.05, 1, 0},
                                           StreamCase{"wrap", 4 * kMiB, 0.02, 0.01, 0.05, 1,
                                                      0xFFFFFFFFu - 300000}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
