// Helpers of the synchronous layer tests: a layer without a bus whose orders go to the
// test (which may answer them by handing messages up as the bus would), a camera that
// records what its five callbacks receive, a module for the real bus that answers, holds
// and releases orders on command, log capture and event builders.
#pragma once

#include "TBX_NXTP_SynPrWork.h"
#include "TBX_NXTP_SynServer.h"
#include "TBX_PVM_DevProtocol.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace syntest {

// Log lines written while it lives (the log stays off the console and out of files).
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    int Count(const std::string& text);
    // Waits up to timeoutMs for a line containing the text.
    bool WaitFor(const std::string& text, int timeoutMs);

  private:
    void Drain();
    void* queue_ = nullptr;
    std::vector<std::string> lines_;
};

// ---------------------------------------------------------------------------------------
// A layer record without a bus: every order it sends is recorded and handed to the
// responder (if set) on the sending thread; Up() hands a message up as the bus thread
// would. Destroy() runs the layer's own destruction (the bus part does nothing).
class Layer {
  public:
    Layer();
    ~Layer();
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    _TBX_S_NXTP_SYN_MODULE_DATA* handle() const { return m_; }
    // Answers the send with 1 (queued) or 0 (refused); may call Up() itself.
    void SetResponder(std::function<int(const std::vector<uint8_t>& msg, int timeout)> responder);
    void Up(const std::vector<uint8_t>& msg);
    std::vector<std::vector<uint8_t>> Sent() const;
    size_t SentCount() const;
    // Waits until at least n orders were sent.
    bool WaitSent(size_t n, int timeoutMs) const;
    std::vector<std::vector<uint8_t>> ClientMsgs() const;
    void Destroy();

  private:
    static int Send(void* user, const unsigned char* msg, int len, int timeout);
    static void OnClient(void* user, unsigned char* data, int len);
    _TBX_S_NXTP_SYN_MODULE_DATA* m_ = nullptr;
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::vector<std::vector<uint8_t>> sent_;
    std::vector<std::vector<uint8_t>> client_;
    std::function<int(const std::vector<uint8_t>&, int)> responder_;
};

// The answer to an order message: type 1, the result, the body replaced by `reply` (the
// order's own body when reply is empty).
std::vector<uint8_t> Answer(const std::vector<uint8_t>& order, int32_t result,
                            const std::vector<uint8_t>& reply = {});

// Camera events as modules raise them: the head (transaction id 0, result 0) and the body.
std::vector<uint8_t> EventMsg(int code, uint32_t cameraConnId, const std::vector<uint8_t>& rest,
                              int type = 0);

// ---------------------------------------------------------------------------------------
// A camera that records its callbacks (any thread).
class Camera {
  public:
    struct Media {
        uint32_t id;
        int kind;
        uint32_t value;
        _TBX_S_MON_MEDIA_FRAME_HEAD head;
        std::vector<uint8_t> data;
    };
    struct Alarm {
        uint32_t id;
        std::vector<uint8_t> record;
    };
    struct State {
        uint32_t id;
        int kind;
        uint32_t value;
        int code;
        bool hasText;
        std::string text;
    };
    struct Port {
        uint32_t id;
        std::vector<uint8_t> data;
    };

    // Registers with all five callbacks (those not wanted left null).
    uint32_t Register(_TBX_S_NXTP_SYN_MODULE_DATA* layer, bool withTimer = true);
    std::vector<Media> MediaCalls() const;
    std::vector<Alarm> AlarmCalls() const;
    std::vector<State> StateCalls() const;
    std::vector<Port> PortCalls() const;
    int Timers() const { return timers_.load(); }
    size_t Total() const;
    bool WaitMedia(size_t n, int timeoutMs) const;

  private:
    static void OnMedia(void* user, uint32_t id, int kind, uint32_t value, _TBX_S_MON_MEDIA_FRAME_HEAD* head,
                        unsigned char* data, int len);
    static void OnAlarm(void* user, uint32_t id, unsigned char* record, int len);
    static void OnTimer(void* user, uint32_t id);
    static void OnState(void* user, uint32_t id, int kind, uint32_t value, int code, char* text);
    static void OnPort(void* user, uint32_t id, unsigned char* data, int len);
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::vector<Media> media_;
    std::vector<Alarm> alarms_;
    std::vector<State> states_;
    std::vector<Port> ports_;
    std::atomic<int> timers_{0};
};

// ---------------------------------------------------------------------------------------
// A module for the real bus, put in place of the SRSP class (vendor 1009) while a
// ModuleHooks object lives. On the bus thread it:
//   ORDER_PTZ             answers at once, in place, with the result the order's PTZ
//                         command word (message offset 28) names, and 0x5A5A5A5A written
//                         over the body word at message offset 32;
//   ORDER_GET_CONFIG      keeps the order unanswered;
//   ORDER_CUSTOM          answers every kept order (result 0), then itself when waited for;
//   ORDER_START_GET_ALARM raises, for the camera of the order, the body word at message
//                         offset 28 media events (data i + 1 bytes of value i), one alarm,
//                         one disconnect notice, then answers.
class TestModule : public TBX_I_PVM_DevProtocol {
  public:
    ~TestModule() override;
    int TBX_F_PVM_InitDevProtocolModule(int in_iVendorId, TBX_PVM_EventCallback in_pfnCallback,
                                        void* in_pUser) override;
    void TBX_F_PVM_UninitDevProtocolModule() override;
    void TBX_F_PVM_InputNetData(unsigned char* in_pMsg, int in_iMsgLen) override;
    void TBX_F_PVM_InputUpOrderData(unsigned char* in_pMsg, int in_iMsgLen) override;
    void TBX_F_PVM_Timer() override {}

    static std::atomic<int> held; // kept orders of the live module
  private:
    void Up(std::vector<uint8_t>& m);
    uint32_t vendor_ = 0;
    TBX_PVM_EventCallback cb_ = nullptr;
    void* user_ = nullptr;
    std::vector<std::vector<uint8_t>> kept_;
};

class ModuleHooks {
  public:
    ModuleHooks();
    ~ModuleHooks();
    ModuleHooks(const ModuleHooks&) = delete;
    ModuleHooks& operator=(const ModuleHooks&) = delete;
};

// A layer with a real bus (direct login, the test module for 1009 while hooks live) and
// the test's client callback.
class BusLayer {
  public:
    BusLayer();
    ~BusLayer();
    BusLayer(const BusLayer&) = delete;
    BusLayer& operator=(const BusLayer&) = delete;
    _TBX_S_NXTP_SYN_MODULE_DATA* handle() const { return m_; }
    bool ok() const { return m_ != nullptr; }
    void Destroy();
    std::vector<std::vector<uint8_t>> ClientMsgs() const;
    bool WaitClient(const std::function<bool(const std::vector<uint8_t>&)>& pred, int timeoutMs) const;

  private:
    static void OnClient(void* user, unsigned char* data, int len);
    _TBX_S_NXTP_SYN_MODULE_DATA* m_ = nullptr;
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::vector<std::vector<uint8_t>> client_;
};

// One call with a reply buffer that frees itself.
struct Call {
    int ret = 0;
    uint32_t result = 0;
    std::vector<uint8_t> reply;
};
Call CallLayer(_TBX_S_NXTP_SYN_MODULE_DATA* layer, int code, uint32_t vendor,
               const std::vector<uint8_t>& body, int timeoutMs);

} // namespace syntest
