// The shared client: one instance however many threads ask for it first, and its start-up
// of the file service in a private folder of the user's data folder.
#include "DEVEvizuv.h"

#include "PFUserDefaults.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <vector>

TEST(ShareClient, OneInstanceForConcurrentFirstCallsAndItsFileService) {
    tbxtest::TempDir home;
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_DATA_HOME", (home.path() + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() + "/config").c_str(), 1);

    constexpr int kThreads = 16;
    std::vector<DEVEvizuv*> got(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&got, i] { got[i] = DEVEvizuv::shareClient(); });
    }
    for (auto& t : threads) {
        t.join();
    }
    const std::set<DEVEvizuv*> distinct(got.begin(), got.end());
    ASSERT_EQ(distinct.size(), 1u);
    DEVEvizuv* client = *distinct.begin();
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client, DEVEvizuv::shareClient());

    // Nothing is set before the application sets it.
    EXPECT_EQ(client->client(), nullptr);
    EXPECT_EQ(client->currentLoginMode(), 0);
    EXPECT_EQ(client->deviceMode(), "");
    EXPECT_FALSE(DEVEvizuv::programVersion().empty());

    const std::string folder = home.path() + "/data/" + tbxpf::applicationName();
    EXPECT_EQ(client->fileService().folder(), folder);
    ASSERT_EQ(client->initClient(), 0);
    EXPECT_EQ(client->initClient(), 0);
    EXPECT_TRUE(client->fileService().isRunning());
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Ending the core's environment leaves the file service polling its (now missing) queue.
    EXPECT_EQ(client->unInitClient(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_TRUE(client->fileService().isRunning());
    client->fileService().stop();
}
