// A notification centre: observers register for a name; a post calls every observer of
// that name, on the posting thread, with the sender and a dictionary of user info.
//
// An observer stays registered as long as its token lives. Once the token is reset or
// destroyed the observer is never called again: the reset waits for calls that other
// threads are making into it at that moment (a reset from inside the observer itself does
// not wait for its own call).
#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace tbxpf {

using UserInfo = std::map<std::string, std::any>;

struct Notification {
    std::string name;
    const void* object = nullptr; // the sender
    UserInfo userInfo;
};

using NotificationHandler = std::function<void(const Notification&)>;

namespace detail {
struct Observer;
struct CenterState;
} // namespace detail

class ObserverToken {
  public:
    ObserverToken() = default;
    ~ObserverToken() { reset(); }
    ObserverToken(ObserverToken&& other) noexcept;
    ObserverToken& operator=(ObserverToken&& other) noexcept;
    ObserverToken(const ObserverToken&) = delete;
    ObserverToken& operator=(const ObserverToken&) = delete;

    // Removes the observer (see above); nothing when the token is empty.
    void reset();
    explicit operator bool() const { return observer_ != nullptr; }

  private:
    friend class NotificationCenter;
    std::shared_ptr<detail::Observer> observer_;
    std::weak_ptr<detail::CenterState> center_;
};

class NotificationCenter {
  public:
    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    static NotificationCenter& defaultCenter();

    [[nodiscard]] ObserverToken addObserver(const std::string& name, NotificationHandler handler);
    // Observers added or removed by an observer during a post take effect from the next
    // post on.
    void postNotification(const std::string& name, const void* object = nullptr, UserInfo userInfo = {});

  private:
    std::shared_ptr<detail::CenterState> state_;
};

} // namespace tbxpf
