/*
 * Builds the TLV records and packets that tests feed the OWSP module, and drives a Rig through
 * connect, open and device data on the fake bus. Connect sends the camera connect order; when the
 * module asks for TCP, Connect acks and finishes that connection and keeps the request in conn.
 * Device delivers bytes on the connection id read from conn, so Connect must succeed first.
 * Answers and Frames pick out the up-calls the tests check.
 */
#include "owsp_helper.h"

#include <gtest/gtest.h>

#include <cstring>

namespace owsptest {

using tbxharness::UpMsg;

namespace {
const tbxharness::QuietLog g_quietLog;
} // namespace

std::vector<uint8_t> Tlv(int type, const std::vector<uint8_t>& value) {
    // Type and length are each two bytes, low byte first; for example Tlv(100, {1, 2}) gives 64 00
    // 02 00 01 02.
    std::vector<uint8_t> r = {static_cast<uint8_t>(type), static_cast<uint8_t>(type >> 8),
                              static_cast<uint8_t>(value.size()), static_cast<uint8_t>(value.size() >> 8)};
    r.insert(r.end(), value.begin(), value.end());
    return r;
}

std::vector<uint8_t> Packet(const std::vector<uint8_t>& records, uint32_t word) {
    // The big-endian length counts the records plus the 4-byte word; three record bytes give 00 00
    // 00 07. The default word 0x55667788 then goes out as 88 77 66 55.
    const uint32_t rest = static_cast<uint32_t>(records.size() + 4);
    std::vector<uint8_t> p = {static_cast<uint8_t>(rest >> 24), static_cast<uint8_t>(rest >> 16),
                              static_cast<uint8_t>(rest >> 8),  static_cast<uint8_t>(rest),
                              static_cast<uint8_t>(word),       static_cast<uint8_t>(word >> 8),
                              static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 24)};
    p.insert(p.end(), records.begin(), records.end());
    return p;
}

std::vector<uint8_t> LoginAnswer(int result) {
    // The result fills the first two value bytes, low byte first, and two zero bytes follow, all
    // under type 42.
    return Tlv(42, {static_cast<uint8_t>(result), static_cast<uint8_t>(result >> 8), 0, 0});
}

std::vector<uint8_t> Format(uint8_t rate) {
    std::vector<uint8_t> v(20, 0);
    // The frame rate sits at offset 16 of a 20-byte value of type 199.
    v[16] = rate;
    return Tlv(199, v);
}

std::vector<uint8_t> Video(size_t n, uint8_t first) {
    std::vector<uint8_t> v = {0, 0, 0, 1};
    for (size_t i = 0; i < n; ++i) {
        // Each byte is first + 5*i, wrapping at 256; for example Video(3, 1) gives 00 00 00 01 01
        // 06 0B.
        v.push_back(static_cast<uint8_t>(first + i * 5));
    }
    return v;
}

std::vector<uint8_t> ConnectBody(uint32_t cam, int ch, const std::string& user, const std::string& pwd) {
    return tbxharness::ConnectBody(TBX_D_VENDOR_ID_OWSP, cam,
                                   {.port = 7200, .user = user, .pwd = pwd, .ch = ch});
}

int Rig::Connect(uint32_t cam, int ch, const std::string& user, const std::string& pwd) {
    std::vector<UpMsg> ups = bus.Order(ORDER_CAMERA_CONNECT, 0x80000001u, ConnectBody(cam, ch, user, pwd));
    EXPECT_EQ(ups.size(), 1u);
    // Without a TCP connect request the order was answered directly, so its result is returned; -1
    // means nothing came up.
    if (ups.empty() || ups[0].NetFunc() != NET_TCP_CONNECT) {
        return ups.empty() ? -1 : ups[0].Result();
    }
    conn = ups[0];
    bus.AckConnect(conn, kBus);
    std::vector<UpMsg> done = bus.FinishConnect(conn, kBus, 0);
    EXPECT_EQ(done.size(), 1u);
    return done.empty() ? -1 : done[0].Result();
}

std::vector<UpMsg> Rig::Open(uint32_t cam, uint32_t transId) {
    _TBX_S_PVM_OB_OPEN_REALPLAY o{cam, 0, 0};
    return bus.Order(ORDER_OPEN_REALPLAY, transId, tbxharness::BodyBytes(o));
}

std::vector<UpMsg> Rig::Device(const std::vector<uint8_t>& bytes, uint32_t backlog) {
    return bus.DeliverData(conn.U32(316), kBus, bytes, backlog);
}

std::vector<UpMsg> Answers(const std::vector<UpMsg>& ups, int code) {
    std::vector<UpMsg> out;
    for (const UpMsg& m : ups) {
        // Only up-calls with a nonzero transaction id count as answers.
        if (m.OrderCode() == code && m.TransId() != 0) {
            out.push_back(m);
        }
    }
    return out;
}

uint32_t Frame::Word(int i) const {
    return tbxtest::LeWord(head, i);
}

std::vector<Frame> Frames(const std::vector<UpMsg>& ups) {
    std::vector<Frame> out;
    for (const UpMsg& m : ups) {
        if (m.OrderCode() != ORDER_MEDIA_DATA) {
            continue;
        }
        Frame f;
        f.cam = m.CameraConnId();
        // Bytes 28 to 88 form the 60-byte frame head; the payload starts at 92, so the four bytes
        // after the head are skipped.
        f.head.assign(m.data.begin() + 28, m.data.begin() + 88);
        f.data.assign(m.data.begin() + 92, m.data.end());
        out.push_back(f);
    }
    return out;
}

} // namespace owsptest
