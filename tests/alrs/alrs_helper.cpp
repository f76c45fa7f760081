/*
 * Builds the packets an ALRS device sends and drives a Rig through login and live view on the fake
 * bus. Command lays out a 16-byte little-endian head and MediaPacket a 12-byte one; FramePackets
 * prefixes a 40-byte frame head and spreads the result over media packets. ConnectUntilLogin and
 * OpenUntilPlay store the connect requests in order and media. Device and Media need those
 * requests to deliver, so those two must run first. Frames reads the media frames back out of the
 * up-calls.
 */
#include "alrs_helper.h"

#include <gtest/gtest.h>

#include <cstring>

namespace alrstest {

using tbxharness::UpMsg;
using tbxtest::PutLe;

namespace {
const tbxharness::QuietLog g_quietLog;
} // namespace

std::vector<uint8_t> Command(int type, const std::vector<uint8_t>& body, int result, int ptz) {
    // Bytes 0 and 1 stay zero, and the length at 8 counts the body only.
    std::vector<uint8_t> p(16, 0);
    PutLe(p, 2, static_cast<uint32_t>(result), 2);
    PutLe(p, 4, static_cast<uint32_t>(type), 2);
    PutLe(p, 6, static_cast<uint32_t>(ptz), 2);
    PutLe(p, 8, static_cast<uint32_t>(body.size()), 4);
    p.insert(p.end(), body.begin(), body.end());
    return p;
}

std::vector<uint8_t> LoginAnswer(int result, uint32_t loginId, size_t len) {
    // len is the whole packet, head included, so the body is len - 16 zero bytes; the default 180
    // gives a 164-byte body.
    std::vector<uint8_t> p = Command(31, std::vector<uint8_t>(len - 16, 0), result);
    // The id fills bytes 176 to 179, so a 179-byte answer carries none.
    if (len >= 180) {
        PutLe(p, 176, loginId, 4);
    }
    return p;
}

std::vector<uint8_t> MediaPacket(int count, int index, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> p(12, 0);
    PutLe(p, 2, static_cast<uint32_t>(count), 2);
    PutLe(p, 8, static_cast<uint32_t>(index), 2);
    PutLe(p, 10, static_cast<uint32_t>(payload.size()), 2);
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

std::vector<std::vector<uint8_t>> FramePackets(const FrameHeadInfo& h, const std::vector<uint8_t>& data,
                                               size_t chunk) {
    std::vector<uint8_t> all(40, 0);
    memcpy(all.data(), "RSFm", 4);
    all[4] = static_cast<uint8_t>(h.kind);
    if (h.kind == 'A') {
        PutLe(all, 32, h.sampleRate, 4);
        all[36] = h.channels;
        all[37] = h.bits;
    } else {
        PutLe(all, 32, h.width, 2);
        PutLe(all, 34, h.height, 2);
        all[36] = h.rate;
    }
    all.insert(all.end(), data.begin(), data.end());
    std::vector<std::vector<uint8_t>> payloads;
    // Head and data are cut together, so the first payload holds the frame head. For example, 40 +
    // 3000 bytes in 700-byte chunks give four full payloads and one of 240.
    for (size_t i = 0; i < all.size(); i += chunk) {
        payloads.emplace_back(all.begin() + i, all.begin() + std::min(all.size(), i + chunk));
    }
    std::vector<std::vector<uint8_t>> out;
    for (size_t i = 0; i < payloads.size(); ++i) {
        // Every packet carries the total count and its own index.
        out.push_back(MediaPacket(static_cast<int>(payloads.size()), static_cast<int>(i), payloads[i]));
    }
    return out;
}

std::vector<uint8_t> ConnectBody(uint32_t cam, int ch, const std::string& pwd) {
    return tbxharness::ConnectBody(TBX_D_VENDOR_ID_ALRS, cam, {.port = 7100, .pwd = pwd, .ch = ch});
}

std::vector<std::vector<uint8_t>> Rig::ConnectUntilLogin(uint32_t cam) {
    std::vector<UpMsg> ups = bus.Order(ORDER_CAMERA_CONNECT, 0x80000001u, ConnectBody(cam));
    EXPECT_EQ(ups.size(), 1u);
    // Anything but a single TCP connect request returns no packets and leaves order unchanged.
    if (ups.empty() || ups[0].NetFunc() != NET_TCP_CONNECT) {
        return {};
    }
    order = ups[0];
    bus.AckConnect(order, kOrderBus);
    // These are the packets sent once the connection is made, which are the login.
    return Sent(bus.FinishConnect(order, kOrderBus, 0));
}

int Rig::Connect(uint32_t cam) {
    EXPECT_EQ(ConnectUntilLogin(cam).size(), 1u);
    std::vector<UpMsg> done = Device(LoginAnswer(0, kLoginId));
    EXPECT_EQ(done.size(), 1u);
    return done.empty() ? -1 : done[0].Result();
}

std::vector<std::vector<uint8_t>> Rig::OpenUntilPlay(uint32_t cam) {
    _TBX_S_PVM_OB_OPEN_REALPLAY o{cam, 0, 0};
    std::vector<UpMsg> ups = bus.Order(ORDER_OPEN_REALPLAY, 0x80000002u, tbxharness::BodyBytes(o));
    EXPECT_EQ(ups.size(), 1u);
    if (ups.empty() || ups[0].NetFunc() != NET_TCP_CONNECT) {
        return {};
    }
    media = ups[0];
    bus.AckConnect(media, kMediaBus);
    return Sent(bus.FinishConnect(media, kMediaBus, 0));
}

int Rig::Play(uint32_t cam, int result) {
    EXPECT_EQ(OpenUntilPlay(cam).size(), 1u);
    std::vector<UpMsg> answer = Media(Command(71, {}, result));
    EXPECT_EQ(answer.size(), 1u);
    return answer.empty() ? -1 : answer[0].Result();
}

std::vector<UpMsg> Rig::Device(const std::vector<uint8_t>& bytes) {
    // Delivers with the value at byte 316 of the stored order request.
    return bus.DeliverData(order.U32(316), kOrderBus, bytes);
}

std::vector<UpMsg> Rig::Media(const std::vector<uint8_t>& bytes, uint32_t backlog) {
    return bus.DeliverData(media.U32(316), kMediaBus, bytes, backlog);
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
        f.mediaType = m.S32(28);
        f.frameType = m.S32(28 + 28);
        // The up-call's frame head is bytes 28 to 87, with the frame type 28 bytes in. The data
        // starts at 92, so bytes 88 to 91 go into neither.
        f.head.assign(m.data.begin() + 28, m.data.begin() + 88);
        f.data.assign(m.data.begin() + 92, m.data.end());
        out.push_back(f);
    }
    return out;
}

} // namespace alrstest
