/*
 * Observers are stored as shared Observer records in a name-keyed multimap inside a CenterState.
 * The centre owns that state and each token points to it weakly, so a token can outlive its centre
 * and still reset. A post copies the matching records under the centre's lock, then calls each
 * handler with no lock held, bracketed by enter() and leave(). Each Observer tracks which threads
 * are inside its handler, and retire() uses that list to block a reset until calls on other
 * threads have returned.
 */
#include "PFNotificationCenter.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace tbxpf {

namespace detail {

struct Observer {
    explicit Observer(NotificationHandler h) : handler(std::move(h)) {}

    // False once retired; otherwise the calling thread is inside until leave().
    bool enter() {
        std::lock_guard<std::mutex> lk(m);
        if (retired) {
            return false;
        }
        // One entry per call: a handler that posts the same name again on this thread adds a
        // second entry of the same id.
        inside.push_back(std::this_thread::get_id());
        return true;
    }
    void leave() {
        {
            std::lock_guard<std::mutex> lk(m);
            auto it = std::find(inside.begin(), inside.end(), std::this_thread::get_id());
            if (it != inside.end()) {
                inside.erase(it);
            }
        }
        // Notified after the lock is dropped; retire() rechecks the whole list on each wake.
        cv.notify_all();
    }
    // No call starts after this; returns when no other thread is inside.
    void retire() {
        std::unique_lock<std::mutex> lk(m);
        retired = true;
        const std::thread::id self = std::this_thread::get_id();
        // Satisfied once every remaining entry belongs to this thread: inside = {self} passes,
        // {self, other} waits until the other thread's leave().
        cv.wait(lk, [&] {
            return std::all_of(inside.begin(), inside.end(), [&](std::thread::id t) { return t == self; });
        });
    }

    NotificationHandler handler;
    std::mutex m;
    std::condition_variable cv;
    bool retired = false;
    std::vector<std::thread::id> inside; // one entry per call in progress
};

struct CenterState {
    std::mutex m;
    std::multimap<std::string, std::shared_ptr<Observer>> observers;
};

} // namespace detail

ObserverToken::ObserverToken(ObserverToken&& other) noexcept
    : observer_(std::move(other.observer_)), center_(std::move(other.center_)) {}

ObserverToken& ObserverToken::operator=(ObserverToken&& other) noexcept {
    if (this != &other) {
        reset();
        observer_ = std::move(other.observer_);
        center_ = std::move(other.center_);
    }
    return *this;
}

void ObserverToken::reset() {
    // The token is emptied first, so it reads as false and a second reset does nothing even while
    // this one is still waiting.
    std::shared_ptr<detail::Observer> obs = std::move(observer_);
    observer_.reset();
    if (!obs) {
        return;
    }
    // A centre already destroyed leaves nothing to erase; the observer is still retired below.
    if (auto state = center_.lock()) {
        std::lock_guard<std::mutex> lk(state->m);
        for (auto it = state->observers.begin(); it != state->observers.end(); ++it) {
            if (it->second == obs) {
                // Each addObserver makes its own Observer, so the pointer match removes exactly
                // this token's entry even when one name holds the same handler twice.
                state->observers.erase(it);
                break;
            }
        }
    }
    center_.reset();
    // Runs after the centre lock is released, so handlers still running on other threads can post
    // or add observers while this waits.
    obs->retire();
}

NotificationCenter::NotificationCenter() : state_(std::make_shared<detail::CenterState>()) {}

NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter() {
    // Never destroyed: tokens held by objects that outlive static destruction still reset.
    static NotificationCenter* center = new NotificationCenter();
    return *center;
}

ObserverToken NotificationCenter::addObserver(const std::string& name, NotificationHandler handler) {
    ObserverToken token;
    auto obs = std::make_shared<detail::Observer>(std::move(handler));
    {
        std::lock_guard<std::mutex> lk(state_->m);
        state_->observers.emplace(name, obs);
    }
    token.observer_ = std::move(obs);
    token.center_ = state_;
    return token;
}

void NotificationCenter::postNotification(const std::string& name, const void* object, UserInfo userInfo) {
    // Snapshot taken under the lock so handlers run without it and may themselves add or reset
    // observers.
    std::vector<std::shared_ptr<detail::Observer>> targets;
    {
        std::lock_guard<std::mutex> lk(state_->m);
        auto range = state_->observers.equal_range(name);
        for (auto it = range.first; it != range.second; ++it) {
            targets.push_back(it->second);
        }
    }
    if (targets.empty()) {
        return;
    }
    const Notification note{name, object, std::move(userInfo)};
    for (const auto& obs : targets) {
        // A record retired after the snapshot is skipped.
        if (!obs->enter()) {
            continue;
        }
        // Leaves even when the handler throws; otherwise a later reset would wait on this thread
        // forever.
        struct Leave {
            detail::Observer* o;
            ~Leave() { o->leave(); }
        } leave{obs.get()};
        obs->handler(note);
    }
}

} // namespace tbxpf
