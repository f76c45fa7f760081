// Stops handed to a worker are counted from the hand-off until they and what they hold are
// gone: the program's end waits for them.
#include "GridPlayers.h"
#include "PFDispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

namespace {

using namespace std::chrono_literals;

TEST(CountedStops, TheWaitEndsOnceTheLastStopAndWhatItHoldsAreGone) {
    ASSERT_TRUE(gridplayers::WaitForStops(0ms));
    std::promise<void> release;
    std::shared_future<void> go = release.get_future().share();
    std::atomic<bool> heldGone{false};
    std::shared_ptr<int> held(new int(0), [&heldGone](int* p) {
        delete p;
        heldGone = true;
    });
    tbxpf::Task stop = gridplayers::CountedStop([go, held] { go.wait(); });
    held.reset();
    // Counted from the hand-off, before a worker has taken it.
    EXPECT_FALSE(gridplayers::WaitForStops(50ms));
    tbxpf::DispatchQueue::globalQueue().async(std::move(stop));
    EXPECT_FALSE(gridplayers::WaitForStops(50ms));
    release.set_value();
    EXPECT_TRUE(gridplayers::WaitForStops(30s));
    EXPECT_TRUE(heldGone) << "what the stop held outlived it";
}

} // namespace
