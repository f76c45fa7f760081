/*
 * Test helpers for driving the HZXM protocol module through a fake bus. TestModule runs the module
 * on a settable clock, so pacing ticks can be stepped by hand and counted through the camera's
 * tick queue. The free functions build order bodies and device media frames, and pull sent
 * packets, orders and media frames back out of uplink messages. They also script multi-step
 * exchanges: ConnectAndLogin yields the Logged state (cam, session, command link) that OpenLive
 * then needs to open a media link.
 */
#include "module_helper.h"

#include "../protocols/fixture_helper.h"
#include "wire_helper.h"

#include "TBX_TOOLS_Queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace hzxmmod {

// Both the base class and the pacing clock read time through Clock with this as user data, so the
// whole module sees only the test-controlled value of now.
TestModule::TestModule() : TBX_C_PVM_DP_HZXM_Protocol(_TBX_S_SYS_CLOCK{&TestModule::Clock, this}) {
    m_tPaceClock = _TBX_S_SYS_CLOCK{&TestModule::Clock, this};
}

TestModule::~TestModule() {
    // While this object is whole: the teardown reads the clock.
    TBX_F_PVM_UninitDevProtocolModule();
}

// The user pointer must be the TestModule that registered the callback; time moves only when a
// test changes now.
int64_t TestModule::Clock(void* user) {
    return static_cast<TestModule*>(user)->now.load();
}

// Returns -1 when the camera or its tick queue does not exist, so callers can tell that apart from
// zero queued ticks.
int TestModule::PaceTicks(uint32_t cameraConnId) {
    _TBX_S_PVM_DP_HZXM_CAMERA_DATA* c = Camera(cameraConnId);
    return c != nullptr && c->tPlay.hTickQueue != nullptr ? TBX_F_TOOLS_QUEUE_GetCount(c->tPlay.hTickQueue)
                                                          : -1;
}

// Moves the fake clock forward by exactly one pace period, then polls in real time for the tick
// count to rise. For example, with a period of 40 and now at 1000, now becomes 1040. Returns false
// when pacing is off (period 0), when the camera is unknown, or when no tick arrives within 10 s.
bool TestModule::PaceTick(uint32_t cameraConnId) {
    _TBX_S_PVM_DP_HZXM_CAMERA_DATA* c = Camera(cameraConnId);
    if (c == nullptr || c->tPlay.dwPacePeriod == 0) {
        return false;
    }
    const int before = PaceTicks(cameraConnId);
    now += c->tPlay.dwPacePeriod;
    // The tick thread looks at the clock every few milliseconds.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        if (PaceTicks(cameraConnId) > before) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

int TestModule::DevCount() const {
    return TBX_F_PVM_DP_GetDevNum();
}

int TestModule::ConnCount() const {
    return TBX_F_PVM_DP_GetLogicTcpConnNum();
}

_TBX_S_PVM_DP_HZXM_CAMERA_DATA* TestModule::Camera(uint32_t cameraConnId) {
    return TBX_F_PVM_HZXM_GetCameraDataByConnId(cameraConnId);
}

_TBX_S_PVM_DP_HZXM_DEV_DATA* TestModule::DevOf(uint32_t cameraConnId) {
    _TBX_S_PVM_DP_HZXM_CAMERA_DATA* c = Camera(cameraConnId);
    return c != nullptr ? DevAt(c->iDevPos) : nullptr;
}

// Lays out the body with the camera id at offset 0 and each word at 4+4i. For example, words {2,0}
// give a 12-byte body: cam at 0, 2 at 4, 0 at 8.
std::vector<uint8_t> Order(int code, uint32_t cam, uint32_t transId, const std::vector<uint32_t>& words) {
    Fix f(4 + 4 * words.size());
    f.u32(0, cam);
    for (size_t i = 0; i < words.size(); ++i) {
        f.u32(4 + 4 * i, words[i]);
    }
    return tbxharness::MakeOrder(code, kVendor, transId, f.b);
}

// Only NET_SEND_DATA messages of at least 40 bytes are read. Device packets follow a 40-byte
// envelope and are walked one 20-byte header at a time. Each header yields the version at byte 1,
// the LE session at 4, the LE16 id at 14 and the declared body length at 16. The logic id comes
// from the envelope word at 20.
std::vector<Sent> SentPackets(const std::vector<UpMsg>& ups) {
    std::vector<Sent> out;
    for (const UpMsg& u : ups) {
        if (u.NetFunc() != NET_SEND_DATA || u.data.size() < 40) {
            continue;
        }
        size_t at = 40;
        while (at + 20 <= u.data.size()) {
            const uint8_t* p = u.data.data() + at;
            Sent s;
            s.logic = u.U32(20);
            s.version = p[1];
            s.session = hzxmtest::Le32(p + 4);
            s.id = hzxmtest::Le16(p + 14);
            s.declared = hzxmtest::Le32(p + 16);
            // The body is clipped to what is actually present. If 100 bytes are declared but only
            // 30 remain, the body is 30 bytes and at moves to the end, which stops the loop.
            const size_t n = std::min<size_t>(s.declared, u.data.size() - at - 20);
            s.body.assign(p + 20, p + 20 + n);
            out.push_back(s);
            at += 20 + n;
        }
    }
    return out;
}

std::vector<Sent> SentPackets(const std::vector<UpMsg>& ups, uint16_t id) {
    std::vector<Sent> out;
    for (const Sent& s : SentPackets(ups)) {
        if (s.id == id) {
            out.push_back(s);
        }
    }
    return out;
}

std::vector<UpMsg> NetOf(const std::vector<UpMsg>& ups, int func) {
    std::vector<UpMsg> out;
    for (const UpMsg& u : ups) {
        if (u.NetFunc() == func) {
            out.push_back(u);
        }
    }
    return out;
}

std::vector<UpMsg> OrdersOf(const std::vector<UpMsg>& ups, int code) {
    std::vector<UpMsg> out;
    for (const UpMsg& u : ups) {
        if (u.OrderCode() == code) {
            out.push_back(u);
        }
    }
    return out;
}

// Plain text search that only matches the exact spacing "name" : . Returns "?" when the key is
// absent. A quoted value runs up to the next quote, and a bare value stops at a comma, space or
// brace, so "Ret" : 100, gives "100".
std::string Member(const std::string& text, const std::string& name) {
    const std::string key = "\"" + name + "\" : ";
    const size_t at = text.find(key);
    if (at == std::string::npos) {
        return "?";
    }
    size_t p = at + key.size();
    if (p < text.size() && text[p] == '"') {
        const size_t end = text.find('"', p + 1);
        return text.substr(p + 1, end - p - 1);
    }
    size_t end = p;
    while (end < text.size() && text[end] != ',' && text[end] != ' ' && text[end] != '}') {
        ++end;
    }
    return text.substr(p, end - p);
}

Link LinkOf(const UpMsg& connectRequest, uint32_t busId) {
    Link l;
    l.request = connectRequest;
    // The logical connection id sits at byte 316 of the connect request.
    l.logic = connectRequest.U32(316);
    l.busId = busId;
    return l;
}

// Only the messages produced by FinishConnect are returned; those from AckConnect are dropped.
std::vector<UpMsg> Open(FakeBus& bus, const Link& link, int path) {
    bus.AckConnect(link.request, link.busId);
    return bus.FinishConnect(link.request, link.busId, 0, path);
}

std::vector<UpMsg> Deliver(FakeBus& bus, const Link& link, const std::vector<uint8_t>& bytes,
                           uint32_t backlog) {
    return bus.DeliverData(link.logic, link.busId, bytes, backlog);
}

std::vector<UpMsg> DeviceJson(FakeBus& bus, const Link& link, uint16_t id, uint32_t session,
                              const std::string& json) {
    return Deliver(bus, link, hzxmtest::MakePacket(id, session, json));
}

std::string LoginReplyJson(int ret, const std::string& sessionText) {
    return "{ \"AliveInterval\" : 20, \"ChannelNum\" : 4, \"DeviceType \" : \"DVR\", \"ExtraChannel\" : 0, "
           "\"Ret\" : " +
           std::to_string(ret) + ", \"SessionID\" : \"" + sessionText + "\" }";
}

// The transaction id sets the high bit and keeps the low 16 bits of cam, so cam 0x12345 gives
// 0x80002345. If no TCP connect comes out, the result is returned with cmd left default.
Logged ConnectAndLogin(FakeBus& bus, uint32_t cam, const Target& t, uint32_t busId, uint32_t session) {
    Logged lg;
    lg.cam = cam;
    lg.session = session;
    const uint32_t trans = 0x80000000u | (cam & 0xFFFF);
    std::vector<UpMsg> ups = bus.Order(ConnectOrder(kVendor, cam, t, trans));
    std::vector<UpMsg> conns = NetOf(ups, NET_TCP_CONNECT);
    EXPECT_EQ(conns.size(), 1u);
    if (conns.empty()) {
        return lg;
    }
    lg.cmd = LinkOf(conns[0], busId);
    Open(bus, lg.cmd);
    char text[32];
    // The session goes into the login reply as hex text, so 0x1A becomes "0x0000001A".
    snprintf(text, sizeof text, "0x%08X", session);
    ups = DeviceJson(bus, lg.cmd, 1001, session, LoginReplyJson(100, text));
    std::vector<UpMsg> answers = OrdersOf(ups, ORDER_CAMERA_CONNECT);
    EXPECT_EQ(answers.size(), 1u);
    if (!answers.empty()) {
        EXPECT_EQ(answers[0].Result(), 0);
    }
    return lg;
}

// The order words are the stream number and 0. Opening the media link must send exactly one packet
// with id 1413, and the device's 1414 reply must produce one successful realplay answer. An empty
// Link comes back when no connect was requested.
Link OpenLive(FakeBus& bus, const Logged& lg, uint32_t transId, uint32_t busId, int stream) {
    std::vector<UpMsg> ups =
        bus.Order(Order(ORDER_OPEN_REALPLAY, lg.cam, transId, {static_cast<uint32_t>(stream), 0}));
    std::vector<UpMsg> conns = NetOf(ups, NET_TCP_CONNECT);
    EXPECT_EQ(conns.size(), 1u);
    if (conns.empty()) {
        return Link{};
    }
    Link media = LinkOf(conns[0], busId);
    ups = Open(bus, media);
    EXPECT_EQ(SentPackets(ups, 1413).size(), 1u);
    ups =
        DeviceJson(bus, media, 1414, lg.session, "{ \"Name\" : \"\", \"Ret\" : 100, \"SessionID\" : \"x\" }");
    std::vector<UpMsg> answers = OrdersOf(ups, ORDER_OPEN_REALPLAY);
    EXPECT_EQ(answers.size(), 1u);
    if (!answers.empty()) {
        EXPECT_EQ(answers[0].Result(), 0);
    }
    return media;
}

std::vector<uint8_t> KeyFrame(const std::vector<uint8_t>& payload, uint8_t codec, uint8_t fps, uint8_t w8,
                              uint8_t h8, uint32_t ts) {
    // 16-byte header: byte 2 is 1 and byte 3 is the 0xFC marker, followed by codec, fps, w8 and
    // h8, the timestamp at 8 and the payload length at 12. The payload comes after the header.
    Fix f(16);
    f.u8(2, 1).u8(3, 0xFC).u8(4, codec).u8(5, fps).u8(6, w8).u8(7, h8).u32(8, ts).u32(
        12, static_cast<uint32_t>(payload.size()));
    return f.append(payload).b;
}

std::vector<uint8_t> PFrame(const std::vector<uint8_t>& payload) {
    Fix f(8);
    // 8-byte header with marker 0xFD and a 32-bit payload length at offset 4.
    f.u8(2, 1).u8(3, 0xFD).u32(4, static_cast<uint32_t>(payload.size()));
    return f.append(payload).b;
}

std::vector<uint8_t> AudioFrame(const std::vector<uint8_t>& alaw) {
    Fix f(8);
    // Unlike the video frames, the audio length is a 16-bit field at offset 6.
    f.u8(2, 1).u8(3, 0xFA).u8(4, 14).u8(5, 2).u16(6, static_cast<uint16_t>(alaw.size()));
    return f.append(alaw).b;
}

std::vector<uint8_t> InfoFrame() {
    // Only the 0xF9 marker and byte 2 are set.
    Fix f(16);
    f.u8(2, 1).u8(3, 0xF9);
    return f.b;
}

std::vector<Frame> FramesOf(const std::vector<UpMsg>& ups) {
    std::vector<Frame> out;
    for (const UpMsg& u : ups) {
        // Messages shorter than the 92-byte header are skipped. The camera id is at 24, fifteen
        // words fill offsets 28 to 84, and the length word at 88 must equal the bytes left after
        // the header.
        if (u.OrderCode() != ORDER_MEDIA_DATA || u.data.size() < 92) {
            continue;
        }
        Frame f;
        f.cam = u.U32(24);
        for (int i = 0; i < 15; ++i) {
            f.w[i] = u.U32(28 + 4 * i);
        }
        EXPECT_EQ(u.U32(88), u.data.size() - 92) << "length word";
        f.data.assign(u.data.begin() + 92, u.data.end());
        out.push_back(f);
    }
    return out;
}

// Lines that don't start with prefix are read and discarded. Each read waits up to 100 ms, so the
// call can overrun timeoutMs by about one read before returning an empty string.
std::string WaitPeerLine(tbxtest::PeerProcess& peer, const std::string& prefix, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        std::optional<std::string> line = peer.ReadLine(100);
        if (line && line->compare(0, prefix.size(), prefix) == 0) {
            return *line;
        }
    }
    return "";
}

} // namespace hzxmmod
