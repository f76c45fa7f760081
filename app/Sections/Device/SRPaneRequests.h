// Requests that wait on the server or a device run off the GUI thread: the pane that sent
// them stays disabled until every answer is back, and each answer is handled on the GUI
// thread (dropped once the pane is gone). The thread's last error is read on the worker,
// inside the request, where the shared client set it.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class SRPaneRequests {
  public:
    explicit SRPaneRequests(QWidget* pane) : pane_(pane) {}

    // The request on the global queue, then done(result) on the main queue.
    void run(std::function<int()> request, std::function<void(int)> done);
    // Requests sent and not yet answered.
    int pending() const { return *pending_; }

  private:
    QPointer<QWidget> pane_;
    // Shared with the answers in flight, so an answer after the pane is gone touches nothing.
    std::shared_ptr<int> pending_ = std::make_shared<int>(0);
};
