// Shared pieces of the HZDH module tests: the module on a test clock with a look at its
// records, connect orders, device packets written from the wire layout, and the oracles that
// run outside the code under test (the simulated device's own DES, the devices' A-law).
#pragma once

#include "../protocols/fixture_helper.h"
#include "TBX_PVM_DP_HZDH_Protocol.h"
#include "module_harness.h"

#include <cstdint>
#include <string>
#include <vector>

namespace hzdhtest {

using tbxharness::FakeBus;
using tbxharness::UpMsg;

class TestModule : public TBX_C_PVM_DP_HZDH_Protocol {
  public:
    TestModule();
    ~TestModule() override;
    int64_t now = 1'000'000'000; // ms
    int DevCount() const { return TBX_F_PVM_DP_GetDevNum(); }
    int ConnCount() const { return TBX_F_PVM_DP_GetLogicTcpConnNum(); }
    const _TBX_S_PVM_DP_HZDH_DEV_DATA* Dev(int pos) const { return DevAt(pos); }
    _TBX_S_PVM_DP_HZDH_CAMERA_DATA* Camera(uint32_t cameraConnId) { return CameraOf(cameraConnId); }
    // Bytes the connection holds without a whole packet (-1: no such connection).
    int RecvLen(uint32_t logic) {
        const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* c = ConnOf(logic);
        return c != nullptr ? c->iRecvDataLen : -1;
    }
    using TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_SetFaultStepForTest;

  private:
    static int64_t Clock(void* user);
};

// The device a camera connects to unless a test says otherwise (the kit's connect orders).
using tbxharness::Target;
inline const Target kDevice{.port = 37777};

// A device packet: the 32-byte head with the command, the fields given and the extension
// length, then the extension.
std::vector<uint8_t> Packet(uint8_t cmd, std::initializer_list<std::pair<size_t, uint8_t>> fields = {},
                            const std::vector<uint8_t>& ext = {});
// The packet inside a NET_SEND_DATA up-call (empty when it is none).
std::vector<uint8_t> WireOf(const UpMsg& m);
std::vector<std::vector<uint8_t>> Wires(const std::vector<UpMsg>& ups);

// A connection the module asked for, as the bus sees it.
struct Link {
    UpMsg request;
    uint32_t logic = 0;
    uint32_t busId = 0;
};
// Answers the connect request in link.request with success (or the result given).
std::vector<UpMsg> OpenLink(FakeBus& bus, Link& link, uint32_t busId, int result = 0);
// CAMERA_CONNECT for cam, its order connection opened; the LOGIN_REQU it sent in *login.
Link ConnectToLogin(FakeBus& bus, uint32_t cam, const Target& t, uint32_t busId, std::vector<uint8_t>* login);
// The same and the device's success answer with the login id; the camera answered 0.
Link ConnectAndLogin(FakeBus& bus, uint32_t cam, const Target& t, uint32_t busId,
                     uint32_t loginId = 0x1234567);

// The login cipher of the text, as the simulated device computes it (its own DES); several
// at once (python starts once), kept for the later calls.
void PeerCiphers(const std::vector<std::string>& texts, const std::string& key = "QwzTrplBxnGu");
std::vector<uint8_t> PeerCipher(const std::string& text, const std::string& key = "QwzTrplBxnGu");
// G.711 A-law of little-endian 16-bit samples as the simulated devices expect it
// (peers/peer_media.py: a reading of the coding rule apart from the module's).
std::vector<uint8_t> DeviceAlaw(const std::vector<uint8_t>& pcm);

std::string Hex(const std::vector<uint8_t>& b);
std::vector<uint8_t> Unhex(const std::string& s);

} // namespace hzdhtest
