// The file service thread serving the client core's real order queues: many threads' orders
// at once, each answered once and matched by its id.
#include "DEVEvizuvFileService.h"

#include "TBX_MPI_MON_MnLocalDevSave.h"
#include "TBX_SYS_FuncShare.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

class FileServiceThread : public ::testing::Test {
  protected:
    // The core's file environment must be set up (it returns 1) before the service starts.
    // TearDown stops the service first and then tears down the environment.
    void SetUp() override {
        ASSERT_EQ(TBX_F_MPI_MON_MNLD_DM_InitOpFileEnv(), 1);
        service_ = std::make_unique<DEVEvizuvFileService>(dir_.file("store"));
        ASSERT_TRUE(service_->start());
    }
    void TearDown() override {
        service_->stop();
        TBX_F_MPI_MON_MNLD_DM_UninitOpFileEnv();
    }

    tbxtest::TempDir dir_;
    std::unique_ptr<DEVEvizuvFileService> service_;
};

} // namespace

// 8 threads run 6 rounds each, every thread on its own file. The data length 100+37t+r and the
// seed differ for each thread and round, so an answer given to the wrong order shows up as a wrong
// length, wrong bytes or a wrong count.
TEST_F(FileServiceThread, OrdersFromManyThreadsEachGetTheirOwnAnswer) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 6;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string name = "tbx_mpi_mon_v5_user_node_u" + std::to_string(t) + ".dat";
            for (int r = 0; r < kRounds; ++r) {
                const std::vector<uint8_t> data = tbxtest::PseudoRandomBytes(100 + 37 * t + r, t * 100 + r);
                if (TBX_F_MPI_MON_MNLD_DM_WriteFileData(name.c_str(), 257, r, data.data(),
                                                        static_cast<int>(data.size())) != 1) {
                    // A failed write skips that round's read, which would otherwise compare
                    // against data never stored.
                    failures++;
                    continue;
                }
                _TBX_S_MPI_MON_MNLD_FILE_HEAD head;
                unsigned char* got = nullptr;
                int cap = 0;
                int len = 0;
                // head.iCount must come back as the round number r that was written with the data.
                if (TBX_F_MPI_MON_MNLD_DM_ReadFileData(name.c_str(), &head, &got, &cap, &len) != 1 ||
                    head.iCount != r || len != static_cast<int>(data.size()) ||
                    memcmp(got, data.data(), data.size()) != 0) {
                    failures++;
                }
                // The read hands back a buffer that the caller releases with free.
                free(got);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
}

// The core waits 12 s for an answer; a read of a missing file is answered (as failed) at once
// and leaves the file behind, empty and private.
TEST_F(FileServiceThread, AMissingFileIsAnsweredAtOnceAndMadeEmpty) {
    _TBX_S_MPI_MON_MNLD_FILE_HEAD head;
    unsigned char* got = nullptr;
    int cap = 0;
    int len = 0;
    const auto start = std::chrono::steady_clock::now();
    // A read of a missing file returns 0.
    EXPECT_EQ(TBX_F_MPI_MON_MNLD_DM_ReadFileData("tbx_mpi_mon_v5_dev_param_bob.dat", &head, &got, &cap, &len),
              0);
    // The limit of 6 s is half the core's 12 s wait, so a read that waited out that timeout fails
    // here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
    free(got);
    const std::string path = dir_.file("store/tbx_mpi_mon_v5_dev_param_bob.dat");
    ASSERT_TRUE(fs::exists(path));
    EXPECT_EQ(fs::file_size(path), 0u);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}
