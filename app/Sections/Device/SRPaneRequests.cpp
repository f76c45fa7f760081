/*
 * Runs a request on the global queue while its pane is disabled, then posts the result to the main
 * queue. A shared counter re-enables the pane only when the last of any overlapping requests
 * answers.
 */
#include "SRPaneRequests.h"

#include "PFDispatch.h"

void SRPaneRequests::run(std::function<int()> request, std::function<void(int)> done) {
    // With the pane gone, nothing runs and done is never called.
    if (pane_.isNull()) {
        return;
    }
    ++*pending_;
    pane_->setEnabled(false);
    QPointer<QWidget> pane = pane_;
    std::shared_ptr<int> pending = pending_;
    tbxpf::DispatchQueue::globalQueue().async(
        [pane, pending, request = std::move(request), done = std::move(done)]() mutable {
            const int result = request();
            tbxpf::DispatchQueue::mainQueue().async([pane, pending, result, done = std::move(done)] {
                // The count drops even when the pane is gone, because the counter is shared rather
                // than owned by the pane.
                --*pending;
                if (pane.isNull()) {
                    return;
                }
                if (*pending == 0) {
                    pane->setEnabled(true);
                }
                if (done) {
                    done(result);
                }
            });
        });
}
