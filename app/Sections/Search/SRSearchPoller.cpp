#include "SRSearchPoller.h"

#include "DEVEvizuv.h"
#include "PFDispatch.h"

namespace {

tbxpf::DispatchQueue& searchQueue() {
    static tbxpf::ConcurrentQueue queue(1);
    return queue;
}

} // namespace

SRSearchPoller::SRSearchPoller(std::function<void(int, SearchItems)> onRead, QObject* parent)
    : QObject(parent), onRead_(std::move(onRead)) {
    // A coarse timer may fire 5% early: no read comes before the full wait.
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(kIntervalMs);
    connect(&timer_, &QTimer::timeout, this, &SRSearchPoller::read);
}

SRSearchPoller::~SRSearchPoller() {
    *alive_ = false;
    if (running_) {
        stop();
    }
}

void SRSearchPoller::start() {
    if (running_) {
        stop();
    }
    running_ = true;
    ++loop_;
    searchQueue().async([] { DEVEvizuv::shareClient()->startSearchDevice(); });
    timer_.start();
}

void SRSearchPoller::stop() {
    running_ = false;
    reading_ = false;
    ++loop_;
    timer_.stop();
    searchQueue().async([] { DEVEvizuv::shareClient()->stopSearchDevice(); });
}

void SRSearchPoller::read() {
    if (reading_) {
        return; // the last read has not answered yet
    }
    reading_ = true;
    const uint64_t loop = loop_;
    std::shared_ptr<bool> alive = alive_;
    SRSearchPoller* self = this;
    searchQueue().async([alive, loop, self] {
        auto rows = std::make_shared<SearchItems>();
        DEVEvizuv* client = DEVEvizuv::shareClient();
        // The other screen may have stopped the client's one search: it runs again (a
        // running one is kept), so neither screen waits on a search that is gone.
        client->startSearchDevice();
        const int result = client->getSearchDevTable(rows.get());
        tbxpf::DispatchQueue::mainQueue().async([alive, loop, self, result, rows] {
            if (!*alive || self->loop_ != loop) {
                return; // a stopped or replaced loop
            }
            self->reading_ = false;
            self->onRead_(result, std::move(*rows));
        });
    });
}
