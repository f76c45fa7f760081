// Test harness for device protocol modules.
//
// FakeBus    drives a module's five operations directly on the calling thread and records
//            every up-call. For byte-exact tests of single handlers.
// LoopbackBus runs a module on its own bus thread the way the protocol bus does: it turns
//            the module's net requests into real loopback TCP connections, hands received
//            bytes back in randomly sized NET_SEND_DATA pieces, calls the timer every pass,
//            and lets the test thread send orders and wait for answers and events. For
//            running a module against a simulated device (a python peer, see PeerProcess).
// PeerProcess starts a python3 peer that prints "PORT <n>" on its first line and stops it.
//
// Every message handed to a module follows the net and order message layouts of the
// module contract, so a module that works here works on the real bus.
//
// Typical use against a simulated device:
//   PeerProcess peer;                                  // python3, prints "PORT <n>"
//   uint16_t port = peer.Start(SourceDir() + "/peers/my_device.py", {"--mode", "x"});
//   MyModule module;                                   // declared before the bus
//   LoopbackBus bus;
//   bus.MapDevice("CLOUD-ID", "127.0.0.1", port);      // only for cloud ids
//   ASSERT_EQ(bus.Start(&module, TBX_D_VENDOR_ID_SRSP), 1);
//   uint32_t cam = bus.NewCameraConnId();
//   auto r = bus.Call(ORDER_CAMERA_CONNECT, BodyBytes(connectBody), 20000);
//   auto frame = bus.WaitEvent([&](const UpMsg& e) { return e.OrderCode() == ORDER_MEDIA_DATA; }, 20000);
#pragma once

#include "module_kit.h"
#include "peer_process.h"
#include "TBX_PVM_DevProtocol.h"
#include "TBX_PVM_NetMsg.h"
#include "TBX_PVM_OrderMsg.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tbxharness {

// One up-call of a module, copied.
struct UpMsg {
    int kind = 0; // TBX_D_PVM_EVENT_KIND_NET_MSG or TBX_D_PVM_EVENT_KIND_ORDER_MSG
    uint32_t vendorId = 0;
    std::vector<uint8_t> data;

    // Little-endian words of the message; 0 when the message is too short.
    uint32_t U32(size_t offset) const;
    int32_t S32(size_t offset) const { return static_cast<int32_t>(U32(offset)); }
    bool IsNet() const { return kind == TBX_D_PVM_EVENT_KIND_NET_MSG; }
    bool IsOrder() const { return kind == TBX_D_PVM_EVENT_KIND_ORDER_MSG; }
    int NetFunc() const { return IsNet() ? S32(0) : -1; }
    int OrderCode() const { return IsOrder() ? S32(0) : -1; }
    int MsgType() const { return S32(4); }
    uint32_t TransId() const { return IsOrder() ? U32(8) : 0; }
    int Result() const { return IsOrder() ? S32(16) : S32(12); }
    uint32_t CameraConnId() const { return IsOrder() ? U32(24) : 0; }
    // The order body (from offset 24), or the net data of a NET_SEND_DATA (from 40).
    std::vector<uint8_t> Body() const;
};

// Order messages as the synchronous layer builds them.
std::vector<uint8_t> MakeOrder(int code, uint32_t vendorId, uint32_t transId,
                               const std::vector<uint8_t>& body,
                               int msgType = TBX_D_PVM_ORDER_MSG_TYPE_REQUEST);
// The byte form of a body structure.
template <class T> std::vector<uint8_t> BodyBytes(const T& body) {
    std::vector<uint8_t> out(static_cast<size_t>(TBX_F_PVM_OB_GetSize(&body)));
    TBX_F_PVM_OB_Write(&body, out.data(), static_cast<int>(out.size()));
    return out;
}
// A body that is the camera connection id alone.
std::vector<uint8_t> IdBody(uint32_t cameraConnId);
// A camera connection id the way the synchronous layer makes one: slot | random << 16.
uint32_t MakeCameraConnId(uint16_t slot);

// Checks the reply rule: an order message going up with the request's code, transaction
// id, vendor id and camera connection id, type 1; in place (inPlace) also the request's
// length, body length word and every byte but type, result and the order's reply fields;
// in a new buffer a body length word equal to the length - 24.
::testing::AssertionResult ReplyKeepsRequest(const std::vector<uint8_t>& request, const UpMsg& reply,
                                             bool inPlace);

// ---------------------------------------------------------------------------------------
class FakeBus {
  public:
    // The module is not owned and must outlive the bus.
    explicit FakeBus(TBX_I_PVM_DevProtocol* module);
    ~FakeBus();
    FakeBus(const FakeBus&) = delete;
    FakeBus& operator=(const FakeBus&) = delete;

    // The five operations; each returns the up-calls the module made during it.
    int Init(int vendorId);
    std::vector<UpMsg> Uninit();
    std::vector<UpMsg> Order(std::vector<uint8_t> message);
    std::vector<UpMsg> Net(std::vector<uint8_t> message);
    std::vector<UpMsg> Timer();

    // Shortcuts: an order with the module's vendor id, or a body-only order.
    std::vector<UpMsg> Order(int code, uint32_t transId, const std::vector<uint8_t>& body);

    // Bus answers to a recorded NET_TCP_CONNECT request: the acknowledgement (state 1) and
    // the final answer (state 2, the path, and for result 0 the reached address and port).
    std::vector<UpMsg> AckConnect(const UpMsg& request, uint32_t busConnId);
    std::vector<UpMsg> FinishConnect(const UpMsg& request, uint32_t busConnId, int result,
                                     int path = TBX_D_PVM_NET_CONN_PATH_DIRECT,
                                     const std::string& addr = "127.0.0.1", uint16_t port = 0);
    // Device bytes on a connection (one NET_SEND_DATA), and the bus's notices.
    std::vector<UpMsg> DeliverData(uint32_t logicConnId, uint32_t busConnId,
                                   const std::vector<uint8_t>& bytes, uint32_t backlog = 0);
    std::vector<UpMsg> DeliverDisconnect(uint32_t logicConnId, uint32_t busConnId);
    std::vector<UpMsg> DeliverRedirect(uint32_t logicConnId, uint32_t busConnId);

    // Everything recorded since construction or the last ClearLog.
    const std::vector<UpMsg>& Log() const { return log_; }
    void ClearLog() { log_.clear(); }
    // Recorded net requests of a function (-1 all) and order messages of a code (-1 all).
    std::vector<UpMsg> NetRequests(int func = -1) const;
    std::vector<UpMsg> OrderMsgs(int code = -1) const;

    int VendorId() const { return vendorId_; }
    // Up-calls with a user pointer or vendor id other than those given at Init, and
    // up-calls made outside the module's operations (from another thread or later).
    int BadUpCalls() const { return badCalls_; }

    TBX_I_PVM_DevProtocol* Module() const { return module_; }

  private:
    static void Callback(void* user, int kind, uint32_t vendorId, unsigned char* data, int length);
    template <class F> std::vector<UpMsg> Run(F&& f);

    TBX_I_PVM_DevProtocol* module_;
    int vendorId_ = 0;
    bool inside_ = false;
    int badCalls_ = 0;
    std::vector<UpMsg> log_;
};

// ---------------------------------------------------------------------------------------
class LoopbackBus {
  public:
    struct Options {
        int passMs = 10;               // socket wait per pass; the module's timer runs every pass
        uint64_t seed = 0x5EED;        // piece sizes and ids, so a failure reproduces
        int maxPiece = 700;            // received bytes go to the module in pieces of 1..maxPiece
        bool answerClearCache = false; // answer NET_REQU_CLEAR_CACHE with NET_REDIRECT_DATA
        int connectTimeoutMs = 15000;
    };

    // The answer to an order.
    struct Reply {
        int callResult = 251; // 0 answered, 251 no answer within the timeout
        int result = 0;       // word 16 of the answer
        std::vector<uint8_t> message;
        std::vector<uint8_t> body; // from offset 24, camera connection id first
    };

    // A logical connection the bus holds for the module.
    struct ConnInfo {
        uint32_t logicConnId;
        uint32_t busConnId;
        std::string host;
        uint16_t port;
        bool connected;
    };

    LoopbackBus();
    explicit LoopbackBus(Options options);
    // Stops the bus (and uninitialises a started module). Declare the module before the
    // bus so that it outlives it.
    ~LoopbackBus();
    LoopbackBus(const LoopbackBus&) = delete;
    LoopbackBus& operator=(const LoopbackBus&) = delete;

    // The bus answers a connect request at once (type 1, its connection id, state 1), then
    // with the result (state 2; path 3 for a direct address or the broadcast host, 1 for a
    // cloud id; the reached address and port), or refuses it at once with result 8. A
    // failed connect answers 1003; a connection that is dropped before it is made, 1009.
    // A connected connection that goes away, also one the module itself closed, is reported
    // with NET_TCP_DISCONNECT, as the real bus does.
    //
    // Where device connections go. A connect request with a device id (cloud or broadcast
    // channel) goes to the address mapped for that id; a direct one (empty device id) to
    // the address mapped for its host and port, or to that host and port themselves. Only
    // loopback addresses are ever connected; anything else is refused like a failed setup.
    void MapDevice(const std::string& devId, const std::string& host, uint16_t port);
    void MapAddress(const std::string& host, uint16_t port, const std::string& toHost, uint16_t toPort);

    // Starts the bus thread and initialises the module on it; the module's Init result.
    int Start(TBX_I_PVM_DevProtocol* module, int vendorId);
    // Uninitialises the module on the bus thread (its last net requests are recorded but
    // not carried out), closes every connection and ends the thread.
    void Stop();

    // Sends an order with a waiting transaction id (high bit set) and waits for the answer.
    Reply Call(int code, const std::vector<uint8_t>& body, int timeoutMs);
    // Sends an order without waiting (transaction id with the high bit clear); the id.
    uint32_t Send(int code, const std::vector<uint8_t>& body);
    // Sends a whole order message as given.
    void SendRaw(std::vector<uint8_t> message);
    // Hands a net message to the module on the bus thread.
    void InjectNet(std::vector<uint8_t> message);
    // Closes a connection from the bus side (as a link failure does).
    void DropConnection(uint32_t busConnId);
    // Runs fn on the bus thread between two passes and waits for it.
    void RunOnBusThread(const std::function<void()>& fn);

    // Events (order messages going up with transaction id 0), in arrival order.
    std::vector<UpMsg> Events() const;
    size_t EventCount() const;
    // Waits for an event at index fromIndex or later that satisfies pred.
    std::optional<UpMsg> WaitEvent(const std::function<bool(const UpMsg&)>& pred, int timeoutMs,
                                   size_t fromIndex = 0);
    // Every net request the module sent, and every answer (transaction id not 0).
    std::vector<UpMsg> NetRequests() const;
    std::vector<UpMsg> Responses() const;
    // Waits until pred (called under the bus's record lock, so it may call nothing of
    // this bus) holds.
    bool WaitUntil(const std::function<bool()>& pred, int timeoutMs);
    std::vector<ConnInfo> Connections() const;
    // Bytes handed to the module and passes run so far.
    uint64_t BytesDelivered() const;
    uint64_t Passes() const;
    // Up-calls made from another thread than the bus thread, outside an operation, or with
    // a vendor id other than the module's.
    int WrongThreadCalls() const;

    uint32_t VendorId() const { return vendorId_; }
    uint32_t NewCameraConnId();

  private:
    struct Conn;
    struct Waiter {
        bool done = false;
        Reply reply;
    };

    static void Callback(void* user, int kind, uint32_t vendorId, unsigned char* data, int length);
    void Loop();
    void Post(std::function<void()> task);
    void Wake();
    void CallModule(const std::function<void()>& fn);
    void DrainUpCalls();
    void OnUpCall(UpMsg msg);
    void OnNetRequest(const UpMsg& msg);
    void DoConnect(const UpMsg& msg);
    void FinishConnect(Conn& c, int result);
    void DeleteConn(uint32_t busConnId, int failCode);
    void DeliverToModule(std::vector<uint8_t> message);
    void PumpSockets(int waitMs);
    void ReadConn(Conn& c);
    bool FlushConn(Conn& c);
    uint32_t Rand32();

    Options options_;
    TBX_I_PVM_DevProtocol* module_ = nullptr;
    uint32_t vendorId_ = 0;
    std::thread thread_;
    std::thread::id busThread_;
    int wakeFd_ = -1;
    bool running_ = false;
    bool stopping_ = false;

    // Bus-thread state.
    std::map<uint32_t, std::unique_ptr<Conn>> conns_; // by bus connection id
    std::deque<UpMsg> pending_;
    bool draining_ = false;
    int depth_ = 0;
    bool moduleLive_ = false;
    uint16_t nextSlot_ = 1;

    // Shared with the test thread.
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
    std::map<std::string, std::pair<std::string, uint16_t>> devMap_;
    std::map<std::string, std::pair<std::string, uint16_t>> addrMap_;
    std::map<uint32_t, std::shared_ptr<Waiter>> waiters_;
    std::vector<UpMsg> events_;
    std::vector<UpMsg> netRequests_;
    std::vector<UpMsg> responses_;
    std::vector<ConnInfo> connInfo_;
    uint64_t bytesDelivered_ = 0;
    uint64_t passes_ = 0;
    int wrongThread_ = 0;
    uint32_t counter_ = 0;
    uint64_t rng_;
};

// ---------------------------------------------------------------------------------------
class PeerProcess : public tbxtest::PeerProcess {
  public:
    // Runs "python3 <script> <args...>" and waits up to timeoutMs for its first line,
    // "PORT <n>"; the port, or 0 when the peer did not start. ReadLine gives the lines after it.
    uint16_t Start(const std::string& script, const std::vector<std::string>& args = {},
                   int timeoutMs = 60000);
    uint16_t Port() const { return port_; }

  private:
    uint16_t port_ = 0;
};

} // namespace tbxharness
