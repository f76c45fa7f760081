#include "owsp_helper.h"

#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_TOOLS_Queue.h"

#include <gtest/gtest.h>

#include <cstring>

namespace owsptest {

using tbxharness::UpMsg;

namespace {
struct QuietLog {
    QuietLog() {
        TBX_F_LOG_SR_SetIfShowLog(0);
        TBX_F_LOG_SR_SetIfWriteLogToFile(0);
    }
} g_quietLog;
} // namespace

std::vector<uint8_t> Tlv(int type, const std::vector<uint8_t>& value) {
    std::vector<uint8_t> r = {static_cast<uint8_t>(type), static_cast<uint8_t>(type >> 8),
                              static_cast<uint8_t>(value.size()), static_cast<uint8_t>(value.size() >> 8)};
    r.insert(r.end(), value.begin(), value.end());
    return r;
}

std::vector<uint8_t> Packet(const std::vector<uint8_t>& records, uint32_t word) {
    const uint32_t rest = static_cast<uint32_t>(records.size() + 4);
    std::vector<uint8_t> p = {static_cast<uint8_t>(rest >> 24), static_cast<uint8_t>(rest >> 16),
                              static_cast<uint8_t>(rest >> 8),  static_cast<uint8_t>(rest),
                              static_cast<uint8_t>(word),       static_cast<uint8_t>(word >> 8),
                              static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 24)};
    p.insert(p.end(), records.begin(), records.end());
    return p;
}

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

std::vector<uint8_t> LoginAnswer(int result) {
    return Tlv(42, {static_cast<uint8_t>(result), static_cast<uint8_t>(result >> 8), 0, 0});
}

std::vector<uint8_t> Format(uint8_t rate) {
    std::vector<uint8_t> v(20, 0);
    v[16] = rate;
    return Tlv(199, v);
}

std::vector<uint8_t> Video(size_t n, uint8_t first) {
    std::vector<uint8_t> v = {0, 0, 0, 1};
    for (size_t i = 0; i < n; ++i) {
        v.push_back(static_cast<uint8_t>(first + i * 5));
    }
    return v;
}

std::vector<uint8_t> ConnectBody(uint32_t cam, int ch, const std::string& user, const std::string& pwd) {
    _TBX_S_PVM_OB_CAMERA_CONNECT c{};
    c.dwCameraConnId = cam;
    EXPECT_EQ(TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam(c.sConnParam, TBX_D_VENDOR_ID_OWSP, "", "127.0.0.1",
                                                        7200, user.c_str(), pwd.c_str(), ch, 0),
              1);
    return tbxharness::BodyBytes(c);
}

Rig::Rig() : module(_TBX_S_SYS_CLOCK{&Rig::ClockMs, this}), bus(&module) {
    EXPECT_EQ(bus.Init(TBX_D_VENDOR_ID_OWSP), 1);
}

int Rig::Connect(uint32_t cam, int ch, const std::string& user, const std::string& pwd) {
    std::vector<UpMsg> ups = bus.Order(ORDER_CAMERA_CONNECT, 0x80000001u, ConnectBody(cam, ch, user, pwd));
    EXPECT_EQ(ups.size(), 1u);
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

std::vector<UpMsg> Rig::Timer(int64_t advanceMs) {
    nowMs += advanceMs;
    return bus.Timer();
}

std::vector<std::vector<uint8_t>> Sent(const std::vector<UpMsg>& ups) {
    std::vector<std::vector<uint8_t>> out;
    for (const UpMsg& m : ups) {
        if (m.NetFunc() == NET_SEND_DATA) {
            out.push_back(m.Body());
        }
    }
    return out;
}

std::vector<UpMsg> Answers(const std::vector<UpMsg>& ups, int code) {
    std::vector<UpMsg> out;
    for (const UpMsg& m : ups) {
        if (m.OrderCode() == code && m.TransId() != 0) {
            out.push_back(m);
        }
    }
    return out;
}

uint32_t Frame::Word(int i) const {
    uint32_t v = 0;
    for (int k = 3; k >= 0; --k) {
        v = (v << 8) | head.at(static_cast<size_t>(4 * i + k));
    }
    return v;
}

std::vector<Frame> Frames(const std::vector<UpMsg>& ups) {
    std::vector<Frame> out;
    for (const UpMsg& m : ups) {
        if (m.OrderCode() != ORDER_MEDIA_DATA) {
            continue;
        }
        Frame f;
        f.cam = m.CameraConnId();
        f.head.assign(m.data.begin() + 28, m.data.begin() + 88);
        f.data.assign(m.data.begin() + 92, m.data.end());
        out.push_back(f);
    }
    return out;
}

} // namespace owsptest
