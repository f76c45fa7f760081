// Many threads with file orders in flight at once, against a host that answers them out
// of order: every thread must get the answer to its own order.
#include "TBX_MPI_MON_MnLocalDevSave.h"

#include "filestore_host_helper.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Six threads each save and then read back their own file thirty times while the host answers out
// of order. A read counts as wrong when its head carries another thread's count or its bytes
// differ from what that thread just saved. Every round makes exactly two orders, one save and one
// read, so the host must have seen 6 × 30 × 2 = 360 orders.
TEST(FileStoreConcurrency, EachOrderGetsItsOwnAnswer) {
    ASSERT_EQ(TBX_F_MPI_MON_MNLD_DM_InitOpFileEnv(), 1);
    tbxtest::TempDir dir;
    {
        filestore_test::TestFileHost host(dir.path());
        // The host takes up to 8 orders that arrive close together and answers them last first, so
        // answers come back in a different order from their orders.
        host.reverseBatches = true;
        constexpr int kThreads = 6;
        constexpr int kRounds = 30;
        std::atomic<int> wrong{0};
        std::atomic<int> failed{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t, &wrong, &failed] {
                const std::string name = "thread" + std::to_string(t) + ".dat";
                // Each thread uses its own file name, so two threads never save over the same file
                // and any mix-up must come from answers going to the wrong order.
                for (int r = 0; r < kRounds; ++r) {
                    // Each thread's file has its own length and bytes, new every round.
                    const std::vector<uint8_t> mine = tbxtest::PseudoRandomBytes(
                        static_cast<size_t>(10 + t * 7 + r), static_cast<uint64_t>(t * 1000 + r));
                    // The count passed here is the thread's index. The read compares head.iCount
                    // against it, so an answer meant for another thread's order shows up even when
                    // the bytes happen to match.
                    if (TBX_F_MPI_MON_MNLD_DM_WriteFileData(name.c_str(), 257, t, mine.data(),
                                                            static_cast<int>(mine.size())) != 1) {
                        failed++;
                        continue;
                    }
                    _TBX_S_MPI_MON_MNLD_FILE_HEAD head;
                    unsigned char* data = nullptr;
                    int cap = 0;
                    int len = 0;
                    if (TBX_F_MPI_MON_MNLD_DM_ReadFileData(name.c_str(), &head, &data, &cap, &len) != 1) {
                        failed++;
                    } else if (head.iCount != t || std::vector<uint8_t>(data, data + len) != mine) {
                        wrong++;
                    }
                    free(data);
                }
            });
        }
        for (auto& th : threads) {
            th.join();
        }
        EXPECT_EQ(wrong.load(), 0);
        EXPECT_EQ(failed.load(), 0);
        // Failed saves skip their read, so this count is only reached when all 180 saves and all
        // 180 reads reached the host.
        EXPECT_EQ(host.orders.load(), kThreads * kRounds * 2);
    }
    // The inner block destroys the host first, joining its thread, and only then is the
    // environment torn down. The host therefore stops polling for orders before they go away.
    TBX_F_MPI_MON_MNLD_DM_UninitOpFileEnv();
}

// Four files are saved under the normal waits. Reads then run with a 60 ms wait against a host
// that holds each answer 25 ms. Some reads give up before their answer comes, and that answer is
// returned later. The test only requires that no read ever gets another file's body. The ok count
// is not checked, because how many reads finish in time depends on timing.
TEST(FileStoreConcurrency, AnswersThatOutliveTheirOrderAreDropped) {
    ASSERT_EQ(TBX_F_MPI_MON_MNLD_DM_InitOpFileEnv(), 1);
    tbxtest::TempDir dir;
    {
        filestore_test::TestFileHost host(dir.path());
        for (int t = 0; t < 4; ++t) {
            // File t holds t + 1 copies of one letter: f0 holds "a" and f3 holds "dddd". Each
            // answer's body therefore tells which file it came from.
            const std::string body(static_cast<size_t>(t + 1), static_cast<char>('a' + t));
            ASSERT_EQ(TBX_F_MPI_MON_MNLD_DM_WriteFileData(("f" + std::to_string(t)).c_str(), 257, 0,
                                                          reinterpret_cast<const unsigned char*>(body.data()),
                                                          static_cast<int>(body.size())),
                      1);
        }
        // Short waits and a slow host: many orders give up before their answer comes.
        TBX_F_MPI_MON_MNLD_DM_SetWaitTimeForTest(0, 60);
        // The host has a single thread, so with four readers queued the delays add up. The fourth
        // answer in a row comes about 100 ms after its order, which is past the 60 ms wait.
        host.delayMs = 25;
        std::atomic<int> wrong{0};
        std::atomic<int> ok{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([t, &wrong, &ok] {
                const std::string name = "f" + std::to_string(t);
                const std::string body(static_cast<size_t>(t + 1), static_cast<char>('a' + t));
                for (int r = 0; r < 15; ++r) {
                    _TBX_S_MPI_MON_MNLD_FILE_HEAD head;
                    unsigned char* data = nullptr;
                    int cap = 0;
                    int len = 0;
                    if (TBX_F_MPI_MON_MNLD_DM_ReadFileData(name.c_str(), &head, &data, &cap, &len) == 1) {
                        ok++;
                        if (std::string(reinterpret_cast<char*>(data), static_cast<size_t>(len)) != body) {
                            wrong++;
                        }
                    }
                    // This runs for failed reads too; data is then still nullptr, and free does
                    // nothing with it.
                    free(data);
                }
            });
        }
        for (auto& th : threads) {
            th.join();
        }
        EXPECT_EQ(wrong.load(), 0);
        // This sets the waits back with (0, 0), the same call the FileStore fixture makes in
        // TearDown, so the short wait does not outlast this test.
        TBX_F_MPI_MON_MNLD_DM_SetWaitTimeForTest(0, 0);
    }
    TBX_F_MPI_MON_MNLD_DM_UninitOpFileEnv();
}

} // namespace
