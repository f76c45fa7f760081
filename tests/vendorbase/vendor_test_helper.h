// Helpers of the vendor frame tests: log capture, device packets of the frame test
// protocol, connect bodies and a FakeBus rig with a settable clock.
#pragma once

#include "frame_test_module.h"
#include "module_harness.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vendortest {

// Collects the log lines written while it exists (level and text).
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    struct Line {
        int level;
        std::string text;
    };
    // Every line so far (drains the record queue).
    const std::vector<Line>& Lines();
    bool Contains(const std::string& text);

  private:
    void* queue_ = nullptr;
    std::vector<Line> lines_;
};

// The GBK bytes of a text, made by python3's own codec.
std::string PythonGbk(const std::string& utf8);

// A CAMERA_CONNECT body (1616 bytes) with a connection string of the common form.
std::vector<uint8_t> ConnectBody(uint32_t cam, const std::string& devId, const std::string& host,
                                 uint16_t port, const std::string& user = "admin",
                                 const std::string& pwd = "secret-pw", int channel = 1, int stream = 0);
std::vector<uint8_t> OpenRealplayBody(uint32_t cam, int stream);
std::vector<uint8_t> PtzBody(uint32_t cam, int cmd, uint32_t speed);

// A packet of the frame test protocol.
std::vector<uint8_t> Packet(int type, const std::vector<uint8_t>& body = {});
std::vector<uint8_t> Result16(int result);
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts);

// The frame test module on a FakeBus with a clock the test moves.
struct Rig {
    explicit Rig(const _TBX_S_PVM_DP_VENDOR_LIMITS& profile = frametest::DefaultProfile());
    // The test's clock in seconds; the module reads it in milliseconds.
    int64_t now = 1000;
    int64_t NowMs() const { return now * 1000; }
    static int64_t ClockMs(void* user) { return static_cast<Rig*>(user)->NowMs(); }
    frametest::Module module;
    tbxharness::FakeBus bus;
    static constexpr int kVendor = 4321;

    // Sends a CAMERA_CONNECT; returns everything sent up.
    std::vector<tbxharness::UpMsg> Connect(uint32_t cam, uint32_t transId,
                                           const std::string& host = "127.0.0.1", uint16_t port = 5800,
                                           int channel = 1, int stream = 0);
    // The bus's answers to a connect request: acknowledgement with busId, then done.
    std::vector<tbxharness::UpMsg> Finish(const tbxharness::UpMsg& request, uint32_t busId, int result = 0);
    // Device bytes on the connection of a connect request.
    std::vector<tbxharness::UpMsg> Device(const tbxharness::UpMsg& request, uint32_t busId,
                                          const std::vector<uint8_t>& bytes, uint32_t backlog = 0);
    std::vector<tbxharness::UpMsg> Timer(int64_t advanceSeconds);

    // A camera connected through a fresh device: connect, connection, login answer 0.
    // Returns the order connection's connect request.
    tbxharness::UpMsg ConnectLoggedIn(uint32_t cam, uint32_t transId, uint32_t busId, uint16_t port = 5800,
                                      int channel = 1);
    // Live view of a connected camera: the media connection's connect request.
    tbxharness::UpMsg Play(uint32_t cam, uint32_t transId, uint32_t busId);
};

// Number of answers per transaction id in a log of up-calls; fails the test for one
// answered more than once.
void ExpectEachAnsweredAtMostOnce(const std::vector<tbxharness::UpMsg>& log);

} // namespace vendortest
