// The main queue: tasks from any thread run on the GUI thread, in the order queued.
#include "PFDispatch.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

using tbxpf::DispatchQueue;

namespace {

QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "mainqueue_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

} // namespace

TEST(MainQueue, TasksFromManyThreadsRunInOrderOnTheGuiThread) {
    QCoreApplication& app = App();
    constexpr int kThreads = 8;
    constexpr int kTasks = 300;
    std::vector<std::pair<int, int>> ran; // touched on the GUI thread only
    int offThread = 0;

    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kTasks; ++i) {
                DispatchQueue::mainQueue().async([&, t, i] {
                    if (QThread::currentThread() != app.thread() || !tbxpf::isMainThread()) {
                        offThread++;
                    }
                    ran.emplace_back(t, i);
                    if (static_cast<int>(ran.size()) == kThreads * kTasks) {
                        QCoreApplication::quit();
                    }
                });
            }
        });
    }
    QTimer::singleShot(30000, &app, [] { QCoreApplication::quit(); });
    app.exec();
    for (auto& p : posters) {
        p.join();
    }

    ASSERT_EQ(static_cast<int>(ran.size()), kThreads * kTasks);
    EXPECT_EQ(offThread, 0);
    std::vector<int> next(kThreads, 0);
    for (const auto& [t, i] : ran) {
        EXPECT_EQ(i, next[t]) << "thread " << t;
        next[t] = i + 1;
    }
}

// A worker that waits for a main-queue task gets it run by the loop; the GUI thread itself
// calling sync runs the task at once instead of waiting for itself.
TEST(MainQueue, SyncFromAWorkerAndFromTheGuiThread) {
    QCoreApplication& app = App();
    bool ranOnMain = false;
    std::atomic<bool> workerBack{false};
    std::thread worker([&] {
        DispatchQueue::mainQueue().sync([&] { ranOnMain = tbxpf::isMainThread(); });
        workerBack = true;
        DispatchQueue::mainQueue().async([] { QCoreApplication::quit(); });
    });
    QTimer::singleShot(30000, &app, [] { QCoreApplication::quit(); });
    app.exec();
    worker.join();
    EXPECT_TRUE(workerBack.load());
    EXPECT_TRUE(ranOnMain);

    int inline_ = 0;
    DispatchQueue::mainQueue().sync([&] { inline_ = 1; });
    EXPECT_EQ(inline_, 1);
}
