#include "AudioEngineThread.h"

#include <QMetaObject>

AudioEngineThread::AudioEngineThread() : thread_(std::make_unique<QThread>()), context_(new QObject) {
    context_->moveToThread(thread_.get());
    // The context is deleted on its own thread as the loop ends.
    QObject::connect(thread_.get(), &QThread::finished, context_, &QObject::deleteLater);
    thread_->start();
}

AudioEngineThread::~AudioEngineThread() {
    finish(nullptr);
}

void AudioEngineThread::post(std::function<void()> fn) {
    QMetaObject::invokeMethod(
        context_, [fn = std::move(fn)] { fn(); }, Qt::QueuedConnection);
}

void AudioEngineThread::finish(std::function<void()> last) {
    if (!thread_->isRunning()) {
        return;
    }
    QThread* t = thread_.get();
    QMetaObject::invokeMethod(
        context_,
        [last = std::move(last), t] {
            if (last) {
                last();
            }
            t->quit();
        },
        Qt::QueuedConnection);
    thread_->wait();
}
