// The OWSP module on a FakeBus with a clock the test moves, and the device's packets.
#pragma once

#include "TBX_PVM_DP_OWSP_Protocol.h"
#include "clocked_rig.h"
#include "device_rig.h"
#include "log_capture.h"
#include "module_harness.h"

#include <cstdint>
#include <string>
#include <vector>

namespace owsptest {

// A TLV record and a packet of records (big-endian length, the word given, the records).
std::vector<uint8_t> Tlv(int type, const std::vector<uint8_t>& value);
std::vector<uint8_t> Packet(const std::vector<uint8_t>& records, uint32_t word = 0x55667788u);
using tbxtest::Cat;
// A login answer record and a stream format record of the frame rate.
std::vector<uint8_t> LoginAnswer(int result);
std::vector<uint8_t> Format(uint8_t rate);
// H.264-looking bytes: a 4-byte start code, then n bytes.
std::vector<uint8_t> Video(size_t n, uint8_t first);

std::vector<uint8_t> ConnectBody(uint32_t cam, int ch = 3, const std::string& user = "admin",
                                 const std::string& pwd = "ow-secret");

using LogCapture = tbxtest::LogCapture;

struct Rig : tbxharness::ClockedRig<TBX_C_PVM_DP_OWSP_Protocol> {
    Rig() : ClockedRig(TBX_D_VENDOR_ID_OWSP, 1000000) {}
    tbxharness::UpMsg conn; // the device connection's connect request
    static constexpr uint32_t kBus = 0x73000001u;

    // A camera connected over a fresh connection (user and password given); the answer's
    // result.
    int Connect(uint32_t cam, int ch = 3, const std::string& user = "admin",
                const std::string& pwd = "ow-secret");
    // Live view opened: what went up (the login packet).
    std::vector<tbxharness::UpMsg> Open(uint32_t cam, uint32_t transId = 0x80000002u);
    std::vector<tbxharness::UpMsg> Device(const std::vector<uint8_t>& bytes, uint32_t backlog = 0);
};

using tbxtest::Sent;
// The answers to an order code among up-calls.
std::vector<tbxharness::UpMsg> Answers(const std::vector<tbxharness::UpMsg>& ups, int code);
struct Frame {
    uint32_t cam;
    std::vector<uint8_t> head; // the 60-byte frame head
    std::vector<uint8_t> data;
    uint32_t Word(int i) const;
};
std::vector<Frame> Frames(const std::vector<tbxharness::UpMsg>& ups);

} // namespace owsptest
