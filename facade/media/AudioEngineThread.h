// The thread of one audio engine: a QThread running its own event loop, on which the engine's
// streams are opened, fed and closed.
#pragma once

#include <QObject>
#include <QThread>

#include <functional>
#include <memory>

class AudioEngineThread {
  public:
    AudioEngineThread();
    // Ends the loop and waits for it (finish() first to run a last step on the thread).
    ~AudioEngineThread();
    AudioEngineThread(const AudioEngineThread&) = delete;
    AudioEngineThread& operator=(const AudioEngineThread&) = delete;

    // Runs fn on the thread when its loop gets to it.
    void post(std::function<void()> fn);
    // Runs last on the thread, ends its loop and waits until the thread has ended: nothing runs
    // on it once this returns. Safe to call more than once.
    void finish(std::function<void()> last);
    // The object that lives on the thread (parent of its timers).
    QObject* context() const { return context_; }
    bool isCurrent() const { return QThread::currentThread() == thread_.get(); }

  private:
    std::unique_ptr<QThread> thread_;
    QObject* context_ = nullptr;
};
