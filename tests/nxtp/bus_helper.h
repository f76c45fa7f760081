// Helpers of the protocol bus tests: a bus driven through its API with the test's own
// event and timer callbacks, a probe module that the registration seam puts in place of a
// vendor's class, resource counts of the process and order messages.
#pragma once

#include "peer_process.h"
#include "TBX_NXTP_McServer.h"
#include "TBX_NXTP_Server.h"
#include "TBX_PVM_DevProtocol.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace bustest {

// Aims the LAN search of every bus of the program at the loopback broadcast address and
// ports nobody uses, and keeps the log off the console. Call before creating a bus.
void UseLoopbackNetwork();

// Open descriptors and threads of this process.
int CountFds();
int CountThreads();
// Waits until both are back at (or below) the given counts; threads of a stopped bus are
// joined, but a thread that a joined thread started may take a moment to disappear from
// /proc.
bool WaitResources(int fds, int threads, int timeoutMs = 5000);

// Little-endian words of a message.
uint32_t U32(const std::vector<uint8_t>& m, size_t off);
int32_t S32(const std::vector<uint8_t>& m, size_t off);
void Put32(std::vector<uint8_t>& m, size_t off, uint32_t v);

// An order message: the 28-byte head (code, type, transaction id, vendor id, result 0,
// body length) and the body, which begins with the camera connection id.
std::vector<uint8_t> Order(int code, uint32_t vendorId, uint32_t transId, const std::vector<uint8_t>& body,
                           int type = 0);

// ---------------------------------------------------------------------------------------
// Probe module: answers every order with a transaction id at once (result 0, the module's
// vendor id in the word at offset 24 of the answer when the body has room), and carries
// out two test orders:
//   kOrderUpNet:    body {camera id, net message}: the net message goes up as a request
//   kOrderUpBurst:  body {camera id, count n, length m}: n order events of m bytes go up
//                   in one go, then the answer
// Everything the bus hands it (net messages, orders) is recorded for the test thread.
class ProbeRegistry;

class ProbeModule : public TBX_I_PVM_DevProtocol {
  public:
    static constexpr int kOrderUpNet = 0x7F01;
    static constexpr int kOrderUpBurst = 0x7F02;

    explicit ProbeModule(ProbeRegistry* registry = nullptr) : registry_(registry) {}
    ~ProbeModule() override;

    int TBX_F_PVM_InitDevProtocolModule(int in_iVendorId, TBX_PVM_EventCallback in_pfnCallback,
                                        void* in_pUser) override;
    void TBX_F_PVM_UninitDevProtocolModule() override;
    void TBX_F_PVM_InputNetData(unsigned char* in_pMsg, int in_iMsgLen) override;
    void TBX_F_PVM_InputUpOrderData(unsigned char* in_pMsg, int in_iMsgLen) override;
    void TBX_F_PVM_Timer() override;

    // Net messages received so far (copies).
    std::vector<std::vector<uint8_t>> NetMsgs() const;
    // Waits for a net message at index from or later that satisfies pred.
    std::optional<std::vector<uint8_t>> WaitNet(const std::function<bool(const std::vector<uint8_t>&)>& pred,
                                                int timeoutMs, size_t from = 0) const;
    std::vector<int> OrderCodes() const;
    int VendorId() const { return vendorId_.load(); }
    uint64_t Timers() const { return timers_.load(); }
    int Inits() const { return inits_.load(); }
    int Uninits() const { return uninits_.load(); }

  private:
    ProbeRegistry* registry_;
    std::atomic<int> vendorId_{0};
    TBX_PVM_EventCallback callback_ = nullptr;
    void* user_ = nullptr;
    _TBX_S_SYS_CLOCK clock_; // the bus's pass clock
    std::atomic<uint64_t> timers_{0};
    std::atomic<int> inits_{0};
    std::atomic<int> uninits_{0};
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::vector<std::vector<uint8_t>> net_;
    std::vector<int> orders_;
};

// Puts probe modules in place of the real classes for the vendors listed (all twelve when
// the list is empty), for the buses created while it exists. The modules are owned and
// deleted by the bus; the test reaches them through Probe(vendorId) while the bus lives.
class ProbeRegistry {
  public:
    explicit ProbeRegistry(std::vector<uint32_t> vendors = {});
    ~ProbeRegistry();
    ProbeRegistry(const ProbeRegistry&) = delete;
    ProbeRegistry& operator=(const ProbeRegistry&) = delete;

    ProbeModule* Probe(uint32_t vendorId) const;
    // Vendor ids in the order the bus asked for them.
    std::vector<uint32_t> Asked() const;
    void FailRegistration(int n);
    // Called in every probe's timer operation (on the bus thread) with the probe and the
    // clock a module gets from its bus. Set it before the bus is created.
    void OnTimer(std::function<void(ProbeModule*, const _TBX_S_SYS_CLOCK&)> f) { onTimer_ = std::move(f); }
    // Totals over every probe this registry made, kept after the probes are deleted.
    int Inits() const { return inits_.load(); }
    int Uninits() const { return uninits_.load(); }
    int Deleted() const { return deleted_.load(); }
    int Made() const { return made_total_.load(); }

  private:
    static TBX_I_PVM_DevProtocol* Make(void* user, int index, uint32_t vendorId);
    std::vector<uint32_t> vendors_;
    int fail_ = 0;
    std::function<void(ProbeModule*, const _TBX_S_SYS_CLOCK&)> onTimer_;
    mutable std::mutex mu_;
    std::vector<std::pair<uint32_t, ProbeModule*>> made_;
    std::vector<uint32_t> asked_;
    std::atomic<int> inits_{0};
    std::atomic<int> uninits_{0};
    std::atomic<int> deleted_{0};
    std::atomic<int> made_total_{0};
    friend class ProbeModule;
};

// ---------------------------------------------------------------------------------------
// A bus with the test's callbacks: every message going up is recorded.
class Bus {
  public:
    struct Options {
        uint16_t localPort = 0;
        std::string entry = "127.0.0.1";
        uint16_t entryPort = 9; // the discard port: nothing answers the server test there
        int directLogin = 1;
        std::string known; // known UST address and port handed at creation
        uint16_t knownPort = 0;
        const _TBX_S_SYS_CLOCK* clock = nullptr;           // null: the system's clock
        const _TBX_S_NXTP_LAN_SEARCH* lanSearch = nullptr; // null: the SDK's search
        std::string broadcastAddr;                         // "": the bus's default
        uint16_t broadcastPort = 0;
    };
    Bus();
    explicit Bus(const Options& options);
    ~Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    _TBX_S_NXTP_MCSERVER_DATA* handle() const { return bus_; }
    bool ok() const { return bus_ != nullptr; }
    void Destroy();

    // Posts an order message.
    bool Send(const std::vector<uint8_t>& order, int timeoutMs = 1000);
    // Posts an order with a fresh transaction id and waits for the message going up with
    // that transaction id.
    std::optional<std::vector<uint8_t>> Call(int code, uint32_t vendorId, const std::vector<uint8_t>& body,
                                             int timeoutMs);
    uint32_t NewTransId() { return nextTrans_.fetch_add(1); }
    std::optional<std::vector<uint8_t>> WaitUp(const std::function<bool(const std::vector<uint8_t>&)>& pred,
                                               int timeoutMs, size_t from = 0) const;
    std::vector<std::vector<uint8_t>> Ups() const;
    size_t UpCount() const;
    uint64_t TimerCalls() const { return timerCalls_.load(); }
    // Up-calls made from a thread other than the one the first was made on.
    int ForeignThreadCalls() const { return foreign_.load(); }

  private:
    static void OnEvent(void* user, unsigned char* data, int len);
    static void OnTimer(void* user);
    void NoteThread();

    _TBX_S_NXTP_MCSERVER_DATA* bus_ = nullptr;
    std::atomic<uint32_t> nextTrans_{0x100};
    std::atomic<uint64_t> timerCalls_{0};
    std::atomic<int> foreign_{0};
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::vector<std::vector<uint8_t>> ups_;
    bool haveThread_ = false;
    std::thread::id thread_;
};

// ---------------------------------------------------------------------------------------
// Simulated devices and their media.

// A 50-frame 320x240 H.264 clip (key frame every 10, no B frames) made once with ffmpeg
// in the build tree's cache; "" when ffmpeg could not make it.
std::string TestVideo();
// ffmpeg's framemd5 of a raw stream, one hash per frame in stream order (empty on failure).
std::vector<std::string> FrameMd5(const std::string& path);

// Starts "python3 script args" and reads its "PORT <n>" line; ends it at the end.
class Peer : public tbxtest::PeerProcess {
  public:
    // The port the peer printed, or 0.
    uint16_t Start(const std::string& script, const std::vector<std::string>& args) {
        return PortOf(tbxtest::PeerProcess::Start(script, args));
    }
};

} // namespace bustest
