// Test side of peers/lan_device.py: starts the simulated LAN device with a JSON
// configuration, collects what it reports and sends it commands. Also small helpers the
// LAN search tests share.
#pragma once

#include "log_capture.h"
#include "TBX_MPI_MON_SearchDev.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace lantest {

// One datagram the peer received.
struct Recv {
    std::string socket; // "ns", "sdk" or "src:<address>"
    int type = -1;
    int length = 0;
    std::string fromIp;
    int fromPort = 0;
    std::vector<uint8_t> bytes;
};

class LanDevicePeer {
  public:
    explicit LanDevicePeer(const std::string& configJson);
    ~LanDevicePeer();
    LanDevicePeer(const LanDevicePeer&) = delete;
    LanDevicePeer& operator=(const LanDevicePeer&) = delete;

    bool ok() const { return nsPort_ != 0; }
    uint16_t nsPort() const { return nsPort_; }
    uint16_t sdkPort() const { return sdkPort_; }

    // Every datagram received so far that passes the filter.
    std::vector<Recv> Received(const std::function<bool(const Recv&)>& filter = nullptr);
    // Waits up to timeoutMs until at least n received datagrams pass the filter.
    bool WaitReceived(const std::function<bool(const Recv&)>& filter, size_t n, int timeoutMs);
    // Waits for an output line that starts with the prefix.
    bool WaitLine(const std::string& prefix, int timeoutMs);
    void Command(const std::string& line);

  private:
    void ReadLoop();
    std::string configPath_;
    pid_t pid_ = -1;
    int toPeer_ = -1;
    int fromPeer_ = -1;
    uint16_t nsPort_ = 0;
    uint16_t sdkPort_ = 0;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::vector<Recv> received_;
};

// The replies the peer would send, read with its --dump switch: (flag or id, bytes).
std::vector<std::pair<std::string, std::vector<uint8_t>>> DumpReplies(const std::string& configJson);

// A clock the tests move by hand.
struct FakeClock {
    std::atomic<int64_t> nowMs{1000000};
    static int64_t Read(void* self) { return static_cast<FakeClock*>(self)->nowMs.load(); }
};

// A zeroed search record aimed at the peer (loopback broadcast, the peer's ports).
struct SearchRecord {
    _TBX_S_MPI_MON_SEARCH_DEV_MODULE m{};
    SearchRecord(const LanDevicePeer& peer, FakeClock* clock = nullptr);
    ~SearchRecord() { TBX_F_MPI_MON_SEARCH_StopDevSearchServer(&m); }
    SearchRecord(const SearchRecord&) = delete;
    SearchRecord& operator=(const SearchRecord&) = delete;
    std::vector<_TBX_S_MPI_MON_SEARCH_DEV_DATA> Table();
    std::vector<_TBX_S_MPI_MON_SEARCH_SDK_DEV_DATA> SdkTable();
    // Waits until the table satisfies the predicate.
    bool WaitTable(const std::function<bool(const std::vector<_TBX_S_MPI_MON_SEARCH_DEV_DATA>&)>& pred,
                   int timeoutMs);
    const _TBX_S_MPI_MON_SEARCH_DEV_DATA* Find(const std::vector<_TBX_S_MPI_MON_SEARCH_DEV_DATA>& rows,
                                               const std::string& devId);
};

bool IsSearchRequ(const Recv& r);
uint32_t Le32(const std::vector<uint8_t>& b, size_t at);
uint16_t Le16(const std::vector<uint8_t>& b, size_t at);

using LogCapture = tbxtest::LogCapture;

// Waits until the predicate holds, polling every 20 ms.
bool WaitUntil(const std::function<bool()>& pred, int timeoutMs);

} // namespace lantest
