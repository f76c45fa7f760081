// Shared pieces of the SRSP module tests: a module with an injected clock and a few probe
// orders into its skeleton, connect bodies, SRSP packets and the device side of the login.
#pragma once

#include "TBX_PVM_DP_SRSP_Protocol.h"
#include "module_harness.h"
#include "peer_process.h"

#include <cstdint>
#include <string>
#include <vector>

namespace srsptest {

using tbxharness::FakeBus;
using tbxharness::UpMsg;

constexpr int kVendor = TBX_D_VENDOR_ID_SRSP;

// Probe orders, answered only by ProbeModule. Each stands for an order of a flow that the
// skeleton serves once the protocol is in place: it opens one connection of the camera the
// way those orders do and keeps the probe as the pending order.
//   kProbeOpenConn:  body {camera id, connection type 3, 4 or 5}
//   kProbeTrans:     body {camera id}: keeps the probe in a new transaction
//   kProbeAnswer:    body {camera id, transaction id, result}: the device's answer to it
constexpr int kProbeOpenConn = 0x7E1;
constexpr int kProbeTrans = 0x7E2;
constexpr int kProbeAnswer = 0x7E3;

class ProbeModule : public TBX_C_PVM_DP_SRSP_Protocol {
  public:
    ProbeModule();
    ~ProbeModule() override;
    void TBX_F_PVM_InputUpOrderData(unsigned char* in_pMsg, int in_iMsgLen) override;

    // The test's clock, in milliseconds (the pacing timer's too).
    int64_t now = 1'000'000'000;
    // Steps the clock by the camera's pacing period and waits for the tick it brings; false
    // when the camera paces nothing or no tick came.
    bool PaceTick(uint32_t cameraConnId);

    // Inspection between operations (no up-calls).
    int DevCount() const;
    const _TBX_S_PVM_DP_SRSP_DEV_DATA* Dev(int pos) const { return DevAt(pos); }
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA* Camera(uint32_t cameraConnId);
    int ConnCount() const;
    // Bytes buffered on a connection (-1: no such connection).
    int RecvLen(uint32_t logicConnId);
    uint32_t lastTransId = 0;

  private:
    static int64_t Clock(void* user);
};

// The device a camera connects to unless a test says otherwise (the kit's connect orders).
using tbxharness::Target;
inline const Target kDevice{.port = 5800, .pwd = "pw-3141", .ch = 1};

// The module's command connection as the bus sees it.
struct Link {
    UpMsg request; // the module's NET_TCP_CONNECT
    uint32_t logic = 0;
    uint32_t busId = 0;
};

// SRSP packets as a device sends them, written field by field from the wire layout: the
// 20-byte head (magic 0xFFFFEEEE, total length, function, flags, result, transaction id,
// 0), then the body.
std::vector<uint8_t> SrspPacket(uint16_t func, const std::vector<uint8_t>& body, uint8_t flags = 1,
                                uint8_t result = 0, uint32_t transId = 0);
// The SRSP packet inside a NET_SEND_DATA up-call (empty when it is none).
std::vector<uint8_t> WireOf(const UpMsg& m);

// The device side of the login.
//   DeviceConsult: the answer to the version consult (result byte, chosen version, token,
//                  password mode);
//   DeviceLogin:   the answer to the login (result byte; on success login id kLoginId);
//   DeviceHeartbeat: the device's answer to a heartbeat.
constexpr int32_t kLoginId = 0x1234567;
std::vector<UpMsg> DeviceConsult(FakeBus& bus, const Link& link, uint8_t result = 0,
                                 uint16_t version = 0x0206, const std::string& token = "tok-0123456789",
                                 uint8_t pwdMode = 0);
std::vector<UpMsg> DeviceLogin(FakeBus& bus, const Link& link, uint8_t result = 0);
std::vector<UpMsg> DeviceHeartbeat(FakeBus& bus, const Link& link);

// The bus opens the command connection the module asked for (acknowledgement, then the
// final answer with result 0); returns the up-calls of the final answer.
std::vector<UpMsg> OpenLink(FakeBus& bus, Link& link, uint32_t busId,
                            int path = TBX_D_PVM_NET_CONN_PATH_DIRECT);
// The whole login of a fresh device for a camera connect: the connect order, the command
// connection, consult (device version as given) and login. Fails the test when the camera
// is not answered 0.
Link ConnectAndLogin(FakeBus& bus, uint32_t cam, const Target& t, uint32_t busId, uint16_t version = 0x0206);

// Forgets the probe order a camera's flow keeps for the connection type, as if the flow's
// answer had gone up already.
void DropPendingOrder(_TBX_S_PVM_DP_SRSP_CAMERA_DATA* cam, int type);

// Net requests and order messages in a list of up-calls.
std::vector<UpMsg> NetOf(const std::vector<UpMsg>& ups, int func);
std::vector<UpMsg> OrdersOf(const std::vector<UpMsg>& ups, int code);

// One control line ("CTRL <line>") to the simulated device's control port; it must answer OK.
void PeerCtl(uint16_t port, const std::string& line);
// The next line of the simulated device that starts with prefix (others are skipped); a
// failure and "" when none comes within timeoutMs.
std::string WaitPeerLine(tbxtest::PeerProcess& peer, const std::string& prefix, int timeoutMs);

// A log capture: the texts of the log lines written while it lives.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    std::vector<std::string> Lines();

  private:
    void* queue_ = nullptr;
};

} // namespace srsptest
