/*
 * Helpers shared by the grid controllers: a main-thread runner, typed user-info reads, a retrying
 * stop, and a process-wide count of pending stops that WaitForStops blocks on. It also provides
 * deferred view deletion and a lazily made status timer.
 */
#include "GridPlayers.h"

#include "DisplayManager.h"
#include "KXSPlayer.h"
#include "OpenDisplay.h"

#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace gridplayers {

void OnMain(tbxpf::Task task) {
    if (tbxpf::isMainThread()) {
        // On the GUI thread the task runs before OnMain returns; from elsewhere it runs later.
        task();
    } else {
        tbxpf::DispatchQueue::mainQueue().async(std::move(task));
    }
}

int IntOf(const tbxpf::UserInfo& info, const char* key, int fallback) {
    if (const int* i = ValueOf<int>(info, key)) {
        return *i;
    }
    if (const int64_t* l = ValueOf<int64_t>(info, key)) {
        return static_cast<int>(*l);
    }
    if (const uint32_t* u = ValueOf<uint32_t>(info, key)) {
        return static_cast<int>(*u);
    }
    return fallback;
}

void StopUntilDone(KXSPlayer& player) {
    // Polls every 10 ms with no limit, so the caller blocks until a stop call succeeds.
    while (!player.stopUntilDone()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

namespace {

struct Stops {
    std::mutex m;
    std::condition_variable cv;
    int running = 0;
};

// Never destroyed: a stop may still end while the program's exit handlers run.
Stops& PendingStops() {
    static Stops* stops = new Stops;
    return *stops;
}

struct StopCount {
    StopCount() {
        std::lock_guard<std::mutex> lk(PendingStops().m);
        // Counted when CountedStop is called, not when the task starts, so a stop still waiting in
        // a queue already holds WaitForStops back.
        ++PendingStops().running;
    }
    ~StopCount() {
        Stops& s = PendingStops();
        std::lock_guard<std::mutex> lk(s.m);
        --s.running;
        s.cv.notify_all();
    }
    StopCount(const StopCount&) = delete;
    StopCount& operator=(const StopCount&) = delete;
};

} // namespace

tbxpf::Task CountedStop(tbxpf::Task task) {
    // The count drops when the last copy of the returned task is destroyed, so a task dropped
    // without running also ends its count.
    auto count = std::make_shared<StopCount>();
    return [count, task = std::move(task)]() mutable {
        task();
        task = nullptr; // what the stop holds goes before it counts as ended
    };
}

bool WaitForStops(std::chrono::milliseconds limit) {
    Stops& s = PendingStops();
    std::unique_lock<std::mutex> lk(s.m);
    // True at once when nothing runs; the predicate is checked under the mutex, so an ending stop
    // is not missed.
    return s.cv.wait_for(lk, limit, [&s] { return s.running == 0; });
}

void ClearWindow(DisplayManager* grid, int index) {
    OpenDisplay* view = grid != nullptr ? grid->displayAtChannel(index) : nullptr;
    if (view != nullptr) {
        view->setTitle(QString());
        view->setDeviceName(QString());
        view->clear();
    }
}

ViewKeeper::~ViewKeeper() {
    QPointer<QObject> o = object;
    if (!o.isNull()) {
        // The keeper may die on a worker; the deletion is posted to the GUI thread.
        tbxpf::DispatchQueue::mainQueue().async([o] { delete o.data(); });
    }
}

StatusTick::StatusTick(QObject* owner, std::function<void()> onTick)
    : owner_(owner), onTick_(std::move(onTick)) {}

void StatusTick::start() {
    if (timer_ == nullptr) {
        timer_ = new QTimer(owner_);
        timer_->setInterval(500);
        // With the owner as context, the tick runs in the owner's thread and ends with the owner.
        QObject::connect(timer_, &QTimer::timeout, owner_, onTick_);
    }
    if (enabled_ && !timer_->isActive()) {
        timer_->start();
    }
}

void StatusTick::stop() {
    if (timer_ != nullptr) {
        timer_->stop();
    }
}

void StatusTick::setEnabled(bool on) {
    enabled_ = on;
    if (!on) {
        stop();
    }
}

} // namespace gridplayers
