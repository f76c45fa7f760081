// The notification centre: delivery on the posting thread with sender and user info, and
// removal by token, also while other threads are posting.
#include "PFNotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using tbxpf::Notification;
using tbxpf::NotificationCenter;
using tbxpf::ObserverToken;

TEST(NotificationCenterTest, DeliversNameSenderAndUserInfoOnThePostingThread) {
    NotificationCenter center;
    int sender = 0;
    std::thread::id ranOn;
    std::string gotName;
    const void* gotSender = nullptr;
    int gotIndex = -1;
    int others = 0;
    ObserverToken token = center.addObserver("NewPlayerStartLiveNotificatinn", [&](const Notification& n) {
        ranOn = std::this_thread::get_id();
        gotName = n.name;
        gotSender = n.object;
        gotIndex = std::any_cast<int>(n.userInfo.at("index"));
    });
    ObserverToken other =
        center.addObserver("kDeviceUpdateNotification", [&](const Notification&) { others++; });

    std::thread::id poster;
    std::thread t([&] {
        poster = std::this_thread::get_id();
        center.postNotification("NewPlayerStartLiveNotificatinn", &sender, {{"index", 5}});
    });
    t.join();
    EXPECT_EQ(ranOn, poster);
    EXPECT_EQ(gotName, "NewPlayerStartLiveNotificatinn");
    EXPECT_EQ(gotSender, &sender);
    EXPECT_EQ(gotIndex, 5);
    EXPECT_EQ(others, 0);
}

TEST(NotificationCenterTest, ObserversRunInTheOrderAddedAndStopWithTheirToken) {
    NotificationCenter center;
    std::vector<int> calls;
    ObserverToken a = center.addObserver("n", [&](const Notification&) { calls.push_back(1); });
    ObserverToken b = center.addObserver("n", [&](const Notification&) { calls.push_back(2); });
    center.postNotification("n");
    EXPECT_EQ(calls, (std::vector<int>{1, 2}));

    a.reset();
    center.postNotification("n");
    EXPECT_EQ(calls, (std::vector<int>{1, 2, 2}));

    // A token moved away keeps the observer; the emptied one removes nothing.
    ObserverToken moved = std::move(b);
    EXPECT_FALSE(b);
    center.postNotification("n");
    EXPECT_EQ(calls, (std::vector<int>{1, 2, 2, 2}));
    { ObserverToken gone = std::move(moved); }
    center.postNotification("n");
    EXPECT_EQ(calls.size(), 4u);
}

// An observer may drop its own token while it runs; the drop does not wait for itself.
TEST(NotificationCenterTest, AnObserverMayRemoveItselfWhileRunning) {
    NotificationCenter center;
    int calls = 0;
    ObserverToken token;
    token = center.addObserver("n", [&](const Notification&) {
        calls++;
        token.reset();
    });
    center.postNotification("n");
    center.postNotification("n");
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(token);
}

// Posters keep posting from several threads while the token goes. The flag the observer
// reads is a plain bool written right after the reset: were a call still running or started
// later, the check below would fail and ThreadSanitizer would report the unguarded access.
TEST(NotificationCenterTest, AnObserverNeverRunsAfterItsTokenIsGone) {
    NotificationCenter center;
    bool gone = false;
    std::atomic<int> calls{0};
    std::atomic<int> lateCalls{0};
    std::atomic<bool> stop{false};
    std::atomic<int> postsAfter{0};
    std::atomic<bool> counting{false};

    ObserverToken token = center.addObserver("tick", [&](const Notification&) {
        if (gone) {
            lateCalls++;
        }
        calls++;
        std::this_thread::yield();
    });

    std::vector<std::thread> posters;
    for (int i = 0; i < 4; ++i) {
        posters.emplace_back([&] {
            while (!stop.load()) {
                center.postNotification("tick");
                if (counting.load()) {
                    postsAfter++;
                }
            }
        });
    }
    while (calls.load() < 2000) {
        std::this_thread::yield();
    }
    token.reset();
    gone = true;
    counting = true;
    while (postsAfter.load() < 2000) {
        std::this_thread::yield();
    }
    stop = true;
    for (auto& t : posters) {
        t.join();
    }
    EXPECT_EQ(lateCalls.load(), 0);
}
