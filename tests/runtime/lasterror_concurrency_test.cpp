// The last error is kept per thread, for any number of threads.
#include "TBX_ERROR_LastErrorInfo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(LastError, NewThreadReadsCodeZeroAndEmptyText) {
    std::thread t([] {
        int code = -1;
        char text[16] = "junk";
        EXPECT_EQ(TBX_F_ERROR_LEI_GetLastErrorInfo(&code, text, sizeof text), 1);
        EXPECT_EQ(code, 0);
        EXPECT_STREQ(text, "");
    });
    t.join();
}

TEST(LastError, LongTextIsCutToTheBuffer) {
    std::string longText(300, 'q');
    EXPECT_EQ(TBX_F_ERROR_LEI_SetLastErrorInfo(12, longText.c_str()), 1);
    char text[64];
    int code = 0;
    EXPECT_EQ(TBX_F_ERROR_LEI_GetLastErrorInfo(&code, text, sizeof text), 1);
    EXPECT_EQ(code, 12);
    EXPECT_EQ(std::string(text), longText.substr(0, 63));
    EXPECT_EQ(TBX_F_ERROR_LEI_GetLastErrorInfo(nullptr, nullptr, 0), 1);
}

TEST(LastError, ManyMoreThreadsThanSlotsEachKeepTheirOwn) {
    // Waves of short-lived threads: far more than any fixed table would hold.
    std::atomic<int> wrong{0};
    for (int wave = 0; wave < 6; ++wave) {
        std::vector<std::thread> threads;
        for (int i = 0; i < 60; ++i) {
            int id = wave * 1000 + i;
            threads.emplace_back([id, &wrong] {
                std::string mine = "error of thread " + std::to_string(id);
                if (TBX_F_ERROR_LEI_SetLastErrorInfo(id, mine.c_str()) != 1) {
                    wrong++;
                    return;
                }
                std::this_thread::yield();
                int code = -1;
                char text[64];
                if (TBX_F_ERROR_LEI_GetLastErrorInfo(&code, text, sizeof text) != 1 || code != id ||
                    mine != text) {
                    wrong++;
                }
            });
        }
        for (auto& t : threads) {
            t.join();
        }
    }
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
