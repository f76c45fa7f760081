// The GZQH module on a FakeBus with a clock the test moves, and the device's packets.
#pragma once

#include "TBX_PVM_DP_GZQH_Protocol.h"
#include "clocked_rig.h"
#include "device_rig.h"
#include "log_capture.h"
#include "module_harness.h"

#include <cstdint>
#include <string>
#include <vector>

namespace gzqhtest {

// A device packet: tag, opcode at 4, body length at 15, body from 23.
std::vector<uint8_t> Packet(const char* tag, int opcode, const std::vector<uint8_t>& body = {});
// A video packet: 13 bytes not read, then the H.264 bytes (from packet offset 36).
std::vector<uint8_t> Video(const std::vector<uint8_t>& h264);
// An audio packet of in_len bytes: 160 samples at 40, the rate word at 200 (when it fits).
std::vector<uint8_t> Audio(uint8_t first, uint16_t rate, size_t len = 202);
using tbxtest::Cat;

std::vector<uint8_t> ConnectBody(uint32_t cam, uint16_t port, const std::string& pwd = "gz-secret");

using LogCapture = tbxtest::LogCapture;

// The module with a view of its first camera.
using Module = tbxtest::WithFirstCamera<TBX_C_PVM_DP_GZQH_Protocol>;

struct Rig : tbxharness::ClockedRig<Module> {
    Rig() : ClockedRig(TBX_D_VENDOR_ID_GZQH, 1000000) {}
    tbxharness::UpMsg conn; // the device connection's connect request
    static constexpr uint32_t kBus = 0x71000001u;

    // A camera connected over a fresh connection; its answer's result.
    int Connect(uint32_t cam, uint16_t port = 7000);
    // Live view started and confirmed by the device.
    void Play(uint32_t cam);
    std::vector<tbxharness::UpMsg> Device(const std::vector<uint8_t>& bytes);
    _TBX_S_PVM_DP_VENDOR_CAMERA_DATA* Camera(uint32_t cam);
};

using tbxtest::Sent;
// The media frames among up-calls: frame type (or -1 audio) and bytes.
struct Frame {
    int mediaType;
    int frameType;
    int codec;
    int rate;
    std::vector<uint8_t> data;
};
std::vector<Frame> Frames(const std::vector<tbxharness::UpMsg>& ups);

} // namespace gzqhtest
