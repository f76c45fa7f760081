// Task queues of the desktop side: a global concurrent queue on a thread pool sized for
// calls that block (logins, player starts and stops, record searches may each wait tens of
// seconds), a main queue whose tasks run one after another on the Qt event loop's thread,
// barriers, and run-once guards.
//
// The SDK never uses these; they serve the facade and the application only.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tbxpf {

using Task = std::function<void()>;

class DispatchQueue {
  public:
    virtual ~DispatchQueue() = default;

    // Runs the task later on a thread of the queue.
    virtual void async(Task task) = 0;
    // Runs the task after every task queued before it has finished and before any task
    // queued after it starts; nothing else of the queue runs meanwhile.
    virtual void barrierAsync(Task task) = 0;
    // The same, waiting until the task has run.
    virtual void sync(Task task);
    virtual void barrierSync(Task task);

    // The process-wide queues. The global queue lives until the process ends; the main
    // queue runs its tasks once a QCoreApplication exists and its event loop turns.
    static DispatchQueue& globalQueue();
    static DispatchQueue& mainQueue();
};

// A concurrent queue over its own pool: threads are started as tasks need them, up to the
// given number, and stay for the queue's life. The destructor runs what is queued, then
// joins the threads.
class ConcurrentQueue : public DispatchQueue {
  public:
    // 16 player starts and 16 stops may each block for 30 s while other work still has to
    // get through.
    static constexpr int kGlobalMaxThreads = 64;

    explicit ConcurrentQueue(int maxThreads);
    ~ConcurrentQueue() override;
    ConcurrentQueue(const ConcurrentQueue&) = delete;
    ConcurrentQueue& operator=(const ConcurrentQueue&) = delete;

    void async(Task task) override;
    void barrierAsync(Task task) override;

    int threadCount() const;

  private:
    struct Entry {
        Task task;
        bool barrier;
    };
    void enqueue(Task task, bool barrier);
    bool canTakeLocked() const;
    void spawnIfNeededLocked();
    void workerLoop();

    mutable std::mutex m_;
    std::condition_variable cv_;
    std::deque<Entry> queue_;
    std::vector<std::thread> threads_;
    const int maxThreads_;
    int started_ = 0; // threads started, also those the destructor is joining
    int idle_ = 0;
    int running_ = 0;
    bool barrierRunning_ = false;
    bool stopping_ = false;
};

// The serial queue of the GUI thread. Tasks run in the order they were queued, from
// whatever thread, inside the event loop of the QCoreApplication's thread.
class MainQueue : public DispatchQueue {
  public:
    MainQueue() = default;
    ~MainQueue() override = default;

    void async(Task task) override;
    // A serial queue: every task is a barrier already.
    void barrierAsync(Task task) override { async(std::move(task)); }
    // Called on the GUI thread itself the task runs at once: waiting for the loop that
    // is waiting would never end.
    void sync(Task task) override;
    void barrierSync(Task task) override { sync(std::move(task)); }

  private:
    void drain();

    std::mutex m_;
    std::deque<Task> tasks_;
};

// True on the thread of the QCoreApplication (false when there is none).
bool isMainThread();

// Runs the function once per token, even when many threads arrive at once; the others wait
// until it has finished.
using OnceToken = std::once_flag;
inline void dispatchOnce(OnceToken& token, const std::function<void()>& fn) {
    std::call_once(token, fn);
}

} // namespace tbxpf
