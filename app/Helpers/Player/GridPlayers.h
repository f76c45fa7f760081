// What the live view's and the playback's grid controllers share: one KXSPlayer per window of
// a grid, postings taken on the GUI thread while the controller lives, stops that are refused
// while another stop of the same player runs, the grid's views kept until the last stop has
// finished, and a status tick every 0.5 s over the windows.
#pragma once

#include "PFDispatch.h"
#include "PFNotificationCenter.h"

#include <QObject>
#include <QPointer>

#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <type_traits>

class DisplayManager;
class KXSPlayer;
class QTimer;

namespace gridplayers {

// Runs on the GUI thread: at once when called there, else through the main queue.
void OnMain(tbxpf::Task task);

// A controller as the main queue's tasks see it: null once it is gone.
template <class C> using SelfRef = std::shared_ptr<QPointer<C>>;

// Takes the postings of name for as long as the token lives; the handler runs on the GUI
// thread, and not at all once the controller is gone.
template <class C>
tbxpf::ObserverToken
ObserveOnMain(const char* name, SelfRef<C> self,
              std::type_identity_t<std::function<void(C&, const tbxpf::Notification&)>> handler) {
    return tbxpf::NotificationCenter::defaultCenter().addObserver(
        name, [self, handler](const tbxpf::Notification& n) {
            OnMain([self, handler, n] {
                if (!self->isNull()) {
                    handler(**self, n);
                }
            });
        });
}

// The value of key when it is a T; null when absent or of another kind.
template <typename T> const T* ValueOf(const tbxpf::UserInfo& info, const char* key) {
    auto it = info.find(key);
    return it == info.end() ? nullptr : std::any_cast<T>(&it->second);
}

// A number of the user info (int, int64_t or uint32_t) as int; fallback when absent or of
// another kind.
int IntOf(const tbxpf::UserInfo& info, const char* key, int fallback);

// Stops the player, trying again while another stop of it is still running.
void StopUntilDone(KXSPlayer& player);

// The stop task, counted from now until it has run and what it holds (the player, the views)
// is gone, on whichever queue it is given to: a recording is finished by its player's stop.
tbxpf::Task CountedStop(tbxpf::Task task);

// Waits until every counted stop has ended, for at most limit; true when none is left. The
// program waits here before it ends, so a recording stopped by closing its window is whole.
bool WaitForStops(std::chrono::milliseconds limit);

// Empties window index of the grid: no title, no device name, no picture. Nothing without a
// grid or such a window.
void ClearWindow(DisplayManager* grid, int index);

// Keeps the grid's views (or the object holding them) until the last task holding the keeper
// has finished; the object is then deleted on the GUI thread.
struct ViewKeeper {
    QPointer<QObject> object;
    ~ViewKeeper();
};

// The windows' status tick: every 0.5 s once started, unless turned off (tests drive the tick
// themselves). The timer is made on the first start, as a child of the owner.
class StatusTick {
  public:
    StatusTick(QObject* owner, std::function<void()> onTick);
    // Starts the timer unless it is turned off or runs already.
    void start();
    void stop();
    // Off also stops it; on starts it only at the next start().
    void setEnabled(bool on);

  private:
    QObject* owner_;
    std::function<void()> onTick_;
    QTimer* timer_ = nullptr;
    bool enabled_ = true;
};

} // namespace gridplayers
