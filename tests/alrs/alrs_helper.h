// The ALRS module on a FakeBus with a clock the test moves, and the device's packets.
#pragma once

#include "TBX_PVM_DP_ALRS_Protocol.h"
#include "clocked_rig.h"
#include "device_rig.h"
#include "log_capture.h"
#include "module_harness.h"

#include <cstdint>
#include <string>
#include <vector>

namespace alrstest {

// A command packet: result at 2, type at 4, PTZ code at 6, body length at 8.
std::vector<uint8_t> Command(int type, const std::vector<uint8_t>& body = {}, int result = 0, int ptz = 0);
// A login answer of in_len bytes (at least 16) with the login id at 176 when it fits.
std::vector<uint8_t> LoginAnswer(int result, uint32_t loginId, size_t len = 180);
// Media packets of one frame: the 40-byte frame head of the kind, then data, cut into
// payloads of at most chunk bytes; count, index and length as the device writes them.
struct FrameHeadInfo {
    char kind = 'I';
    uint16_t width = 320, height = 240;
    uint8_t rate = 25;
    uint32_t sampleRate = 8000;
    uint8_t channels = 1, bits = 8;
};
std::vector<std::vector<uint8_t>> FramePackets(const FrameHeadInfo& head, const std::vector<uint8_t>& data,
                                               size_t chunk = 1 << 16);
std::vector<uint8_t> MediaPacket(int count, int index, const std::vector<uint8_t>& payload);
using tbxtest::Cat;

std::vector<uint8_t> ConnectBody(uint32_t cam, int ch = 3, const std::string& pwd = "al-secret");

using LogCapture = tbxtest::LogCapture;

using Module = tbxtest::WithFirstCamera<TBX_C_PVM_DP_ALRS_Protocol>;

constexpr uint32_t kLoginId = 0x0BADF00Du;

struct Rig : tbxharness::ClockedRig<Module> {
    Rig() : ClockedRig(TBX_D_VENDOR_ID_ALRS, 1000000) {}
    tbxharness::UpMsg order; // the order connection's connect request
    tbxharness::UpMsg media; // the media connection's connect request
    static constexpr uint32_t kOrderBus = 0x71000001u;
    static constexpr uint32_t kMediaBus = 0x72000001u;

    // The order connection made: the login packet(s) sent.
    std::vector<std::vector<uint8_t>> ConnectUntilLogin(uint32_t cam);
    // A camera connected and logged in; the connect answer's result.
    int Connect(uint32_t cam);
    // Live view opened and the media connection made: the play request(s) sent.
    std::vector<std::vector<uint8_t>> OpenUntilPlay(uint32_t cam);
    // Live view opened and answered with result; the answer's result.
    int Play(uint32_t cam, int result = 0);
    std::vector<tbxharness::UpMsg> Device(const std::vector<uint8_t>& bytes);
    std::vector<tbxharness::UpMsg> Media(const std::vector<uint8_t>& bytes, uint32_t backlog = 0);
    _TBX_S_PVM_DP_VENDOR_CAMERA_DATA* Camera() { return module.FirstCamera(); }
};

using tbxtest::Sent;
// The media frames among up-calls.
struct Frame {
    int mediaType;
    int frameType;
    std::vector<uint8_t> head; // the 60-byte frame head
    std::vector<uint8_t> data;
    uint32_t Word(int i) const;
};
std::vector<Frame> Frames(const std::vector<tbxharness::UpMsg>& ups);

} // namespace alrstest
