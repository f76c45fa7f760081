#include "AudioEngineThread.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>

class AudioEngineThread::Loop : public QThread {
  public:
    void post(std::function<void()> fn, bool last) {
        std::lock_guard<std::mutex> guard(lock_);
        if (quit_) {
            return;
        }
        if (fn) {
            queue_.push_back(std::move(fn));
        }
        quit_ = last;
        // Under the lock: the loop ends (and its dispatcher goes) only after it has seen quit_.
        // The dispatcher exists once run has begun (the constructor waits for that).
        if (QAbstractEventDispatcher* d = eventDispatcher()) {
            d->wakeUp();
        }
    }
    // After wait(): takes the lock run()'s last step held, which orders everything the thread
    // did before the caller's next step.
    void joinLastStep() { std::lock_guard<std::mutex> guard(lock_); }
    void waitStarted() {
        std::unique_lock<std::mutex> guard(lock_);
        startedCv_.wait(guard, [this] { return started_; });
    }

  protected:
    void run() override {
        QAbstractEventDispatcher* d = eventDispatcher();
        {
            std::lock_guard<std::mutex> guard(lock_);
            started_ = true;
        }
        startedCv_.notify_all();
        for (;;) {
            std::deque<std::function<void()>> work;
            bool quit;
            {
                std::lock_guard<std::mutex> guard(lock_);
                work.swap(queue_);
                quit = quit_;
            }
            for (std::function<void()>& fn : work) {
                fn();
            }
            if (quit) {
                break;
            }
            // Timers and stream notifications until woken for new work.
            d->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        }
        // Objects deleted later on this thread go now.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The thread's last step, under the lock finish() takes after wait(): everything this
        // thread did is then ordered before what the owner does next (reusing or freeing the
        // memory the work touched), also for a race checker that cannot see inside Qt's wait.
        std::lock_guard<std::mutex> guard(lock_);
    }

  private:
    std::mutex lock_;
    std::condition_variable startedCv_;
    bool started_ = false;
    bool quit_ = false;
    std::deque<std::function<void()>> queue_;
};

AudioEngineThread::AudioEngineThread() : thread_(std::make_unique<Loop>()) {
    thread_->start();
    thread_->waitStarted();
}

AudioEngineThread::~AudioEngineThread() {
    finish(nullptr);
}

void AudioEngineThread::post(std::function<void()> fn) {
    thread_->post(std::move(fn), false);
}

void AudioEngineThread::finish(std::function<void()> last) {
    if (!thread_->isRunning()) {
        return;
    }
    thread_->post(
        last ? std::move(last) : [] {}, true);
    thread_->wait();
    thread_->joinLastStep();
}
