#include "PFDispatch.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <future>
#include <memory>

namespace tbxpf {

namespace {

// Queues the task through `put` and waits until it has run. The promise is shared with the
// queued call, so it stays alive until that call has let go of it.
template <class Put> void RunAndWait(Task& task, Put put) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    put([&task, done] {
        task();
        done->set_value();
    });
    finished.wait();
}

} // namespace

void DispatchQueue::sync(Task task) {
    RunAndWait(task, [this](Task t) { async(std::move(t)); });
}

void DispatchQueue::barrierSync(Task task) {
    RunAndWait(task, [this](Task t) { barrierAsync(std::move(t)); });
}

DispatchQueue& DispatchQueue::globalQueue() {
    // Never destroyed: tasks may still be blocked in the SDK when the process ends.
    static ConcurrentQueue* queue = new ConcurrentQueue(ConcurrentQueue::kGlobalMaxThreads);
    return *queue;
}

DispatchQueue& DispatchQueue::mainQueue() {
    static MainQueue* queue = new MainQueue();
    return *queue;
}

// ---- ConcurrentQueue ---------------------------------------------------------------------

ConcurrentQueue::ConcurrentQueue(int maxThreads) : maxThreads_(maxThreads < 1 ? 1 : maxThreads) {}

ConcurrentQueue::~ConcurrentQueue() {
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lk(m_);
        stopping_ = true;
    }
    cv_.notify_all();
    // Workers may still start further workers while the queue drains; take them all.
    for (;;) {
        {
            std::lock_guard<std::mutex> lk(m_);
            threads.swap(threads_);
        }
        if (threads.empty()) {
            break;
        }
        for (auto& t : threads) {
            t.join();
        }
        threads.clear();
    }
}

void ConcurrentQueue::async(Task task) {
    enqueue(std::move(task), false);
}

void ConcurrentQueue::barrierAsync(Task task) {
    enqueue(std::move(task), true);
}

int ConcurrentQueue::threadCount() const {
    std::lock_guard<std::mutex> lk(m_);
    return started_;
}

void ConcurrentQueue::enqueue(Task task, bool barrier) {
    {
        std::lock_guard<std::mutex> lk(m_);
        queue_.push_back(Entry{std::move(task), barrier});
        spawnIfNeededLocked();
    }
    cv_.notify_all();
}

bool ConcurrentQueue::canTakeLocked() const {
    if (queue_.empty() || barrierRunning_) {
        return false;
    }
    return !queue_.front().barrier || running_ == 0;
}

void ConcurrentQueue::spawnIfNeededLocked() {
    // Waiting workers take what can run; a new one is started only when none waits, so a
    // pool whose threads all block still gets the next task going.
    if (canTakeLocked() && idle_ == 0 && started_ < maxThreads_) {
        threads_.emplace_back([this] { workerLoop(); });
        ++started_;
    }
}

void ConcurrentQueue::workerLoop() {
    std::unique_lock<std::mutex> lk(m_);
    for (;;) {
        while (!canTakeLocked() && !(stopping_ && queue_.empty())) {
            ++idle_;
            cv_.wait(lk);
            --idle_;
        }
        if (!canTakeLocked()) {
            return; // stopping and nothing left
        }
        Entry e = std::move(queue_.front());
        queue_.pop_front();
        if (e.barrier) {
            barrierRunning_ = true;
        } else {
            ++running_;
        }
        spawnIfNeededLocked();
        lk.unlock();
        e.task();
        e.task = nullptr; // whatever the task holds goes before the state changes
        lk.lock();
        if (e.barrier) {
            barrierRunning_ = false;
        } else {
            --running_;
        }
        // A finished task may free a barrier, a finished barrier the tasks behind it.
        spawnIfNeededLocked();
        cv_.notify_all();
    }
}

// ---- MainQueue ---------------------------------------------------------------------------

bool isMainThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

void MainQueue::async(Task task) {
    {
        std::lock_guard<std::mutex> lk(m_);
        tasks_.push_back(std::move(task));
    }
    // Each event drains whatever is queued by then, so tasks run in queue order whatever
    // the order of the events, and tasks queued before the application existed run with
    // the first event after it does.
    QCoreApplication* app = QCoreApplication::instance();
    if (app != nullptr) {
        QMetaObject::invokeMethod(
            app, [this] { drain(); }, Qt::QueuedConnection);
    }
}

void MainQueue::sync(Task task) {
    if (isMainThread()) {
        task();
        return;
    }
    DispatchQueue::sync(std::move(task));
}

void MainQueue::drain() {
    for (;;) {
        Task task;
        {
            std::lock_guard<std::mutex> lk(m_);
            if (tasks_.empty()) {
                return;
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

} // namespace tbxpf
