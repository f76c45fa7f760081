// The thread of one audio engine: a QThread running its own event loop (the streams' timers and
// notifications), on which the engine's streams are opened, fed and closed. Work is handed to
// it through a queue under a standard mutex, and the loop is woken for it.
#pragma once

#include <QThread>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class AudioEngineThread {
  public:
    AudioEngineThread();
    // Ends the loop and waits for it.
    ~AudioEngineThread();
    AudioEngineThread(const AudioEngineThread&) = delete;
    AudioEngineThread& operator=(const AudioEngineThread&) = delete;

    // Runs fn on the thread when its loop gets to it.
    void post(std::function<void()> fn);
    // Runs what was posted, then last on the thread, ends its loop and waits until the thread
    // has ended: nothing runs on it once this returns. Safe to call more than once.
    void finish(std::function<void()> last);

  private:
    class Loop;
    std::unique_ptr<Loop> thread_;
};
