// Shared by the file store tests: a host thread that serves file orders from a folder
// (with switches for the faults the tests need), and the one-line forms of the stored
// records that the python codec prints too.
#pragma once

#include "TBX_MPI_MON_DataType.h"
#include "TBX_MPI_MON_MnLocalDevSave.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace filestore_test {

class TestFileHost {
  public:
    explicit TestFileHost(std::string folder);
    ~TestFileHost();
    TestFileHost(const TestFileHost&) = delete;
    TestFileHost& operator=(const TestFileHost&) = delete;

    // Faults: hold back every answer this long; answer the next n orders never; answer
    // saves with result 1; answer with order id 0; collect orders for a while and answer
    // them last first.
    std::atomic<int> delayMs{0};
    std::atomic<int> dropNext{0};
    std::atomic<bool> failSaves{false};
    std::atomic<bool> zeroIds{false};
    std::atomic<bool> reverseBatches{false};

    std::atomic<int> orders{0};
    std::atomic<int> saves{0};
    // Names of the files saved, in order.
    std::vector<std::string> SavedNames();

  private:
    void Run();
    void Answer(unsigned char* order);

    std::string folder_;
    std::atomic<bool> run_{true};
    std::mutex m_;
    std::vector<std::string> saved_;
    std::thread thread_;
};

// Environment of one test: the two queues and a host serving a temporary folder.
std::string CodecScript();
int Mask();

std::string DevLine(const _TBX_S_MPI_MON_MNLD_LOCAL_DEV& d);
std::string NodeLine(const _TBX_S_MPI_MON_MNLD_LOCAL_NODE& n);
std::string DevNodeLine(const _TBX_S_MPI_MON_DEV_NODE& n);
std::string DevParamLine(const _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM& d);
std::string ConfigLine(const _TBX_S_MPI_MON_CLIENT_CFG_DATA& c);
std::vector<std::string> ListLines(const _TBX_S_MPI_MON_MNLD_LOCAL_LIST& l);

std::vector<std::string> SplitLines(const std::string& text);

} // namespace filestore_test
