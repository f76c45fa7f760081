// Shared pieces of the HZXM module tests: a module with an injected clock and a look into
// its tables, connect bodies, the device side of the wire (packets the device sends, the
// packets the module sent), and the login of a camera over a FakeBus.
#pragma once

#include "TBX_PVM_DP_HZXM_Protocol.h"
#include "module_harness.h"
#include "peer_process.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace hzxmmod {

using tbxharness::FakeBus;
using tbxharness::UpMsg;

constexpr int kVendor = TBX_D_VENDOR_ID_HZXM;

class TestModule : public TBX_C_PVM_DP_HZXM_Protocol {
  public:
    TestModule();
    ~TestModule() override;
    // The test's clock, in milliseconds; the pacing timers of playback run on it too.
    std::atomic<int64_t> now{5'000'000};

    int DevCount() const;
    int ConnCount() const;
    const _TBX_S_PVM_DP_HZXM_DEV_DATA* Dev(int pos) const { return DevAt(pos); }
    _TBX_S_PVM_DP_HZXM_CAMERA_DATA* Camera(uint32_t cameraConnId);
    _TBX_S_PVM_DP_HZXM_DEV_DATA* DevOf(uint32_t cameraConnId);
    // Bytes a connection holds that are no whole packet yet (-1: no such connection).
    int RecvLen(uint32_t logic) {
        const _TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA* c = TBX_F_PVM_HZXM_GetLogicConnData(logic);
        return c != nullptr ? c->iRecvDataLen : -1;
    }

    // Ticks waiting in a camera's pacing queue (-1: no queue).
    int PaceTicks(uint32_t cameraConnId);
    // Moves the clock on by one pacing period of the camera and waits (real time, bounded)
    // until the pacing timer has posted its tick. False when none came.
    bool PaceTick(uint32_t cameraConnId);

  private:
    static int64_t Clock(void* user);
};

// The device a camera connects to unless a test says otherwise (the kit's connect orders).
using tbxharness::Target;
inline const Target kDevice{.port = 34567, .pwd = "pw-3141", .ch = 1};
// An order whose body is the camera id and the given 32-bit words.
std::vector<uint8_t> Order(int code, uint32_t cam, uint32_t transId, const std::vector<uint32_t>& words = {});

// A packet the module sent in a NET_SEND_DATA request.
struct Sent {
    uint32_t logic = 0;
    uint8_t version = 0;
    uint32_t session = 0;
    uint16_t id = 0;
    uint32_t declared = 0; // body length word
    std::vector<uint8_t> body;
    std::string Text() const { return std::string(body.begin(), body.end()); }
};
// The device packets in a list of up-calls (NET_SEND_DATA requests, in order); a request
// holding more than one packet gives each.
std::vector<Sent> SentPackets(const std::vector<UpMsg>& ups);
// Only those of one message id.
std::vector<Sent> SentPackets(const std::vector<UpMsg>& ups, uint16_t id);
std::vector<UpMsg> NetOf(const std::vector<UpMsg>& ups, int func);
std::vector<UpMsg> OrdersOf(const std::vector<UpMsg>& ups, int code);
// The value of a JSON member in a request text written by the generator ("name" : value);
// the value's text without quotes, or "?" when missing.
std::string Member(const std::string& text, const std::string& name);

// A connection the module asked the bus for.
struct Link {
    UpMsg request;
    uint32_t logic = 0;
    uint32_t busId = 0;
};
Link LinkOf(const UpMsg& connectRequest, uint32_t busId);
// The bus makes the connection (acknowledgement, then result 0); the up-calls of the answer.
std::vector<UpMsg> Open(FakeBus& bus, const Link& link, int path = TBX_D_PVM_NET_CONN_PATH_DIRECT);
// Device bytes on a connection.
std::vector<UpMsg> Deliver(FakeBus& bus, const Link& link, const std::vector<uint8_t>& bytes,
                           uint32_t backlog = 0);
// A JSON packet from the device.
std::vector<UpMsg> DeviceJson(FakeBus& bus, const Link& link, uint16_t id, uint32_t session,
                              const std::string& json);
// The login reply.
std::string LoginReplyJson(int ret, const std::string& sessionText = "0x00001234");

// A logged-in camera: its command connection and session.
struct Logged {
    Link cmd;
    uint32_t session = 0x1234;
    uint32_t cam = 0;
};
// Connect, command connection, login with Ret 100; fails the test when the camera is not
// answered 0.
Logged ConnectAndLogin(FakeBus& bus, uint32_t cam, const Target& t, uint32_t busId,
                       uint32_t session = 0x1234);
// Opens live view on a logged-in camera: the open order, the media connection, the claim
// and its reply. Returns the media link; fails the test when the open is not answered 0.
Link OpenLive(FakeBus& bus, const Logged& lg, uint32_t transId, uint32_t busId, int stream = 0);

// Media frames in the device's framing.
std::vector<uint8_t> KeyFrame(const std::vector<uint8_t>& payload, uint8_t codec = 0, uint8_t fps = 25,
                              uint8_t w8 = 40, uint8_t h8 = 30, uint32_t ts = 0x1000);
std::vector<uint8_t> PFrame(const std::vector<uint8_t>& payload);
std::vector<uint8_t> AudioFrame(const std::vector<uint8_t>& alaw);
std::vector<uint8_t> InfoFrame();
// ORDER_MEDIA_DATA events in a list of up-calls: the head words and the data.
struct Frame {
    uint32_t cam = 0;
    uint32_t w[15] = {};
    std::vector<uint8_t> data;
};
std::vector<Frame> FramesOf(const std::vector<UpMsg>& ups);

// The next line of the simulated device that begins with prefix (others are skipped); empty
// when none came within timeoutMs.
std::string WaitPeerLine(tbxtest::PeerProcess& peer, const std::string& prefix, int timeoutMs);

} // namespace hzxmmod
