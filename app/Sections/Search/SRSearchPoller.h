// One LAN search loop of a search screen: the shared client's search started, its table read
// every 5 s on the search queue, the search stopped at the end. A GUI-thread timer paces the
// reads; a new loop replaces the old one, whose late answers are dropped. The search calls of
// every screen run in order on one queue, so a stop never overtakes a later start.
#pragma once

#include "KXSItemTypes.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

using SearchItems = std::vector<std::shared_ptr<KXSDeviceSearchItem>>;

class SRSearchPoller : public QObject {
    Q_OBJECT
  public:
    static constexpr int kIntervalMs = 5000;

    // onRead gets each read of the running loop on the GUI thread: the result (0 = read
    // done) and the rows.
    explicit SRSearchPoller(std::function<void(int, SearchItems)> onRead, QObject* parent = nullptr);
    // Stops a running loop.
    ~SRSearchPoller() override;

    bool running() const { return running_; }
    // Starts a loop (a running one is ended first); the first read comes after 5 s.
    void start();
    // Ends the loop and stops the shared client's search.
    void stop();
    const QTimer& timer() const { return timer_; }

  private:
    void read();

    std::function<void(int, SearchItems)> onRead_;
    QTimer timer_;
    bool running_ = false;
    bool reading_ = false;
    uint64_t loop_ = 0;
    // Copied on the search queue, read on the main queue only.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
