/*
 * Builds raw GZQH device packets and drives a Rig's loopback bus through connect, play and data
 * delivery, then turns the media messages into Frame records. Packet lays out a 23-byte head, with
 * the tag at offset 0, a little-endian 2-byte opcode at 4 and a 4-byte body length at 15, followed
 * by the body; Video and Audio build on it. Rig::Connect must run first because it stores conn,
 * whose value at offset 316 Device passes to DeliverData. Play then feeds the "MO_O" opcode-5
 * answer through Device.
 */
#include "gzqh_helper.h"

#include <gtest/gtest.h>

#include <cstring>

namespace gzqhtest {

using tbxharness::UpMsg;
using tbxtest::PutLe;

namespace {
const tbxharness::QuietLog g_quietLog;
} // namespace

// For example, a 2-byte body gives a 25-byte packet with length 2 in bytes 15..18. The other head
// bytes stay zero.
std::vector<uint8_t> Packet(const char* tag, int opcode, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> p(23, 0);
    memcpy(p.data(), tag, 4);
    PutLe(p, 4, static_cast<uint32_t>(opcode), 2);
    PutLe(p, 15, static_cast<uint32_t>(body.size()), 4);
    p.insert(p.end(), body.begin(), body.end());
    return p;
}

// Thirteen 0xEE filler bytes come before the H.264 data.
std::vector<uint8_t> Video(const std::vector<uint8_t>& h264) {
    std::vector<uint8_t> body(13, 0xEE);
    body.insert(body.end(), h264.begin(), h264.end());
    return Packet("MO_V", 1, body);
}

// len is the whole packet length. Bytes from 40 count up from first, wrapping at 256, and the rate
// word at offset 200 is written only when len reaches 202, so shorter packets carry none.
std::vector<uint8_t> Audio(uint8_t first, uint16_t rate, size_t len) {
    std::vector<uint8_t> p = Packet("MO_V", 2, std::vector<uint8_t>(len - 23, 0xAA));
    for (size_t i = 0; i < 160 && 40 + i < len; ++i) {
        p[40 + i] = static_cast<uint8_t>(first + i);
    }
    if (len >= 202) {
        PutLe(p, 200, rate, 2);
    }
    return p;
}

std::vector<uint8_t> ConnectBody(uint32_t cam, uint16_t port, const std::string& pwd) {
    return tbxharness::ConnectBody(TBX_D_VENDOR_ID_GZQH, cam, {.port = port, .pwd = pwd, .ch = 1});
}

// Returns the result at once when the module answers with an order. Otherwise it expects one TCP
// connect request, acknowledges it, finishes the connect with 0 and returns that result, or -1
// when no message comes.
int Rig::Connect(uint32_t cam, uint16_t port) {
    std::vector<UpMsg> ups = bus.Order(ORDER_CAMERA_CONNECT, 0x80000001u, ConnectBody(cam, port));
    if (ups.size() == 1 && ups[0].IsOrder()) {
        return ups[0].Result();
    }
    EXPECT_EQ(ups.size(), 1u);
    if (ups.empty() || ups[0].NetFunc() != NET_TCP_CONNECT) {
        return -1;
    }
    conn = ups[0];
    bus.AckConnect(conn, kBus);
    std::vector<UpMsg> done = bus.FinishConnect(conn, kBus, 0);
    EXPECT_EQ(done.size(), 1u);
    return done.empty() ? -1 : done[0].Result();
}

// Play expects two sent messages, then feeds the device answer with a two-zero-byte body, which
// must yield result 0.
void Rig::Play(uint32_t cam) {
    _TBX_S_PVM_OB_OPEN_REALPLAY o{cam, 0, 0};
    std::vector<UpMsg> ups = bus.Order(ORDER_OPEN_REALPLAY, 0x80000002u, tbxharness::BodyBytes(o));
    EXPECT_EQ(Sent(ups).size(), 2u);
    std::vector<UpMsg> answer = Device(Packet("MO_O", 5, {0, 0}));
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].Result(), 0);
}

std::vector<UpMsg> Rig::Device(const std::vector<uint8_t>& bytes) {
    return bus.DeliverData(conn.U32(316), kBus, bytes);
}

// The camera id is ignored; the module's first camera is returned.
_TBX_S_PVM_DP_VENDOR_CAMERA_DATA* Rig::Camera(uint32_t) {
    return module.FirstCamera();
}

// Media type is read at offset 28 and frame type at 56. Video codec and rate come from 36 and 52,
// audio codec and rate from 60 and 68, and the payload from 92 onward.
std::vector<Frame> Frames(const std::vector<UpMsg>& ups) {
    std::vector<Frame> out;
    for (const UpMsg& m : ups) {
        if (m.OrderCode() != ORDER_MEDIA_DATA) {
            continue;
        }
        Frame f;
        f.mediaType = m.S32(28);
        f.frameType = m.S32(28 + 28);
        f.codec = f.mediaType == 0 ? m.S32(28 + 8) : m.S32(28 + 32);
        f.rate = f.mediaType == 0 ? m.S32(28 + 24) : m.S32(28 + 40);
        f.data.assign(m.data.begin() + 92, m.data.end());
        out.push_back(f);
    }
    return out;
}

} // namespace gzqhtest
