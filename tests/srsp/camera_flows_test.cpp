// A camera's own connections and what arrives on them: the connect requests and answers of
// media, file and talk connections, their time limits, stale ids, the bus's re-route notice,
// the clear-cache rule, media frames from the bus's UDP path with their audio decoded, the
// transfer mode switch, transactions and the teardown.
#include "../protocols/fixture_helper.h"
#include "TBX_PVM_CODEC_G711.h"
#include "TBX_PVM_CODEC_ImaAdpcm.h"
#include "TBX_PVM_ErrorCode.h"
#include "srsp_helper.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace {

using namespace srsptest;
using tbxharness::IdBody;
using tbxharness::MakeOrder;
using tbxharness::ReplyKeepsRequest;

// The camera that SetUp connects and logs in; the tests use it as the default camera.
constexpr uint32_t kCam = 0x7A000001u;

class CameraFlows : public ::testing::Test {
  protected:
    // Starts the fake bus for the vendor, then connects and logs in kCam on kDevice. link keeps
    // the command connection's ids, which the tests reuse as a non-media connection and as a
    // source of stale ids.
    void SetUp() override {
        ASSERT_EQ(bus.Init(kVendor), 1);
        Target t = kDevice;
        link = ConnectAndLogin(bus, kCam, t, 0xC0000001u);
    }
    // After every test, the fake bus's count of bad up-calls must be zero.
    void TearDown() override { EXPECT_EQ(bus.BadUpCalls(), 0); }

    // An open-connection probe order whose 8-byte body holds the camera id at 0 and the connection
    // type at 4.
    std::vector<uint8_t> ProbeOpen(int type, uint32_t transId) {
        return MakeOrder(kProbeOpenConn, kVendor, transId, Fix(8).u32(0, kCam).s32(4, type).b);
    }

    // Declared before bus because bus is built with its address, and members are initialised in
    // declaration order.
    ProbeModule module;
    FakeBus bus{&module};
    Link link;
};

TEST_F(CameraFlows, CameraConnectionsAskTheBusWithTheirTransferByte) {
    // Media and talk connections carry the camera's transfer mode; file connections 0. A
    // connection the bus cannot make answers the flow's order 1003 and ends the flow.
    const uint32_t cam = 0x7A000002u;
    Target t = kDevice;
    t.ch = 2;
    t.transMode = 3;
    ASSERT_EQ(bus.Order(ConnectOrder(kVendor, cam, t, 0x80000011u)).size(), 1u);
    struct Case {
        int type;
        uint8_t transByte;
    };
    for (Case c : {Case{TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_MEDIA, 3},
                   Case{TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_FILE_DOWN, 0},
                   Case{TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_TALK, 3}}) {
        SCOPED_TRACE(c.type);
        const std::vector<uint8_t> probe =
            MakeOrder(kProbeOpenConn, kVendor, 0x80000020u | c.type, Fix(8).u32(0, cam).s32(4, c.type).b);
        std::vector<UpMsg> ups = bus.Order(probe);
        ASSERT_EQ(ups.size(), 1u);
        // The logic id is assigned by the module, so it is copied from the request into the
        // expectation, leaving only the other fields to compare.
        const uint32_t logic = ups[0].U32(316);
        EXPECT_EQ(ups[0].data, Fix(344)
                                   .s32(0, NET_TCP_CONNECT)
                                   .s32(16, 324)
                                   .str(52, "127.0.0.1")
                                   .u16(180, 5800)
                                   .u32(316, logic)
                                   .u8(321, c.transByte)
                                   .b);
        EXPECT_TRUE(bus.AckConnect(ups[0], 0xD1u).empty());
        std::vector<UpMsg> fin = bus.FinishConnect(ups[0], 0xD1u, 1003);
        ASSERT_EQ(fin.size(), 1u) << "no NET_TCP_DISCONNECT for a connection the bus never made";
        EXPECT_TRUE(ReplyKeepsRequest(probe, fin[0], true));
        EXPECT_EQ(fin[0].Result(), 1003);
        _TBX_S_PVM_DP_SRSP_CAMERA_DATA* rec = module.Camera(cam);
        EXPECT_EQ(rec->iCameraWorkMode, 0);
        EXPECT_EQ(rec->dwStreamConnId, 0u);
        EXPECT_EQ(rec->tTalk.dwTalkConnId, 0u);
        EXPECT_EQ(module.ConnCount(), 1);
    }
}

// Each type is tested twice: once with the bus never finishing the connect, and once connected,
// with the device request sent. One millisecond before the limit nothing happens. At the limit,
// the probe is answered 1007 and its connection is closed by logic id. File transfer fires at
// 32000 ms and talk at 31001 ms; a later sweep 100 s on must not answer again.
TEST_F(CameraFlows, PlaybackAndTalkOpeningsHaveTimeLimits) {
    // Playback waits 32 s or more for its connection and the open answer, talk more than
    // 31 s; then the order is answered 1007 and the connection closed.
    struct Case {
        int type;
        int64_t quiet;
        int64_t deadline;
        bool connect; // the bus made the connection (the flow then waits for the device)
    };
    const Case cases[] = {
        {TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_FILE_DOWN, 31999, 32000, false},
        {TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_FILE_DOWN, 31999, 32000, true},
        {TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_TALK, 31000, 31001, false},
        {TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_TALK, 31000, 31001, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << (c.connect ? " connected" : " connecting"));
        const std::vector<uint8_t> probe = ProbeOpen(c.type, 0x80000100u | c.type);
        std::vector<UpMsg> ups = bus.Order(probe);
        ASSERT_EQ(ups.size(), 1u);
        const uint32_t logic = ups[0].U32(316);
        const int64_t t0 = module.now;
        EXPECT_TRUE(bus.AckConnect(ups[0], 0xE1u).empty());
        if (c.connect) {
            // If the limit were counted from t0, the quiet check at t0 + 10000 + 31999 would
            // already be past 32000 and the timeout would fire early.
            module.now = t0 + 10000; // the waiting is counted from here on
            // The flow's request to the device (the open or the talk start) goes out.
            EXPECT_EQ(NetOf(bus.FinishConnect(ups[0], 0xE1u, 0), NET_SEND_DATA).size(), 1u);
        }
        const int64_t from = module.now;
        module.now = from + c.quiet;
        ups = bus.Timer();
        EXPECT_TRUE(OrdersOf(ups, kProbeOpenConn).empty());
        EXPECT_TRUE(NetOf(ups, NET_TCP_DISCONNECT).empty());
        module.now = from + c.deadline;
        ups = bus.Timer();
        ASSERT_EQ(OrdersOf(ups, kProbeOpenConn).size(), 1u);
        EXPECT_TRUE(ReplyKeepsRequest(probe, OrdersOf(ups, kProbeOpenConn)[0], true));
        EXPECT_EQ(OrdersOf(ups, kProbeOpenConn)[0].Result(), 1007);
        ASSERT_EQ(NetOf(ups, NET_TCP_DISCONNECT).size(), 1u);
        EXPECT_EQ(NetOf(ups, NET_TCP_DISCONNECT)[0].U32(20), logic);
        EXPECT_EQ(module.ConnCount(), 1);
        module.now += 100000;
        EXPECT_TRUE(OrdersOf(bus.Timer(), kProbeOpenConn).empty());
    }
}

// The stale id flips a high bit and keeps the low 16 bits, the slot. Every event carrying it
// (connect ack, finish, disconnect, re-route, data) must produce nothing, as must a stale
// command-connection id and an out-of-range slot. Afterwards there are still two connections, the
// command link and the pending media one, and the flow is still connecting.
TEST_F(CameraFlows, StaleIdsAreIgnored) {
    const std::vector<uint8_t> probe = ProbeOpen(TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_MEDIA, 0x80000201u);
    std::vector<UpMsg> ups = bus.Order(probe);
    ASSERT_EQ(ups.size(), 1u);
    const UpMsg request = ups[0];
    const uint32_t logic = request.U32(316);
    UpMsg stale = request;
    TBX_F_PVM_MSG_SetU32(stale.data.data() + 316, logic ^ 0x00100000u);
    const uint32_t staleId = stale.U32(316);

    EXPECT_TRUE(bus.AckConnect(stale, 0xF1u).empty());
    EXPECT_TRUE(bus.FinishConnect(stale, 0xF1u, 1003).empty());
    EXPECT_TRUE(bus.DeliverDisconnect(staleId, 0xF1u).empty());
    EXPECT_TRUE(bus.DeliverRedirect(staleId, 0xF1u).empty());
    EXPECT_TRUE(bus.DeliverData(staleId, 0xF1u, {1, 2, 3}, 1u << 30).empty());
    EXPECT_TRUE(bus.DeliverDisconnect(link.logic ^ 0x00010000u, link.busId).empty());
    // A slot index beyond the table.
    EXPECT_TRUE(bus.DeliverDisconnect(0x12340400u, 1).empty());
    EXPECT_EQ(module.ConnCount(), 2);
    EXPECT_EQ(module.Camera(kCam)->iRealPlayFlowState,
              TBX_D_PVM_DP_SRSP_REALPLAY_FLOW_STATE_MEDIA_CONNECTING);

    // The real id still works; once closed it is stale, and the slot's next connection gets
    // another id.
    EXPECT_EQ(bus.FinishConnect(request, 0xF1u, 0).size(), 1u) << "the live open request";
    EXPECT_EQ(module.Camera(kCam)->iRealPlayFlowState, TBX_D_PVM_DP_SRSP_REALPLAY_FLOW_STATE_WAIT_OPEN_RSP);
    EXPECT_EQ(bus.DeliverDisconnect(logic, 0xF1u).size(), 1u);
    EXPECT_TRUE(bus.DeliverDisconnect(logic, 0xF1u).empty());
    ups = bus.Order(ProbeOpen(TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_MEDIA, 0x80000202u));
    ASSERT_EQ(ups.size(), 1u);
    // A new open takes the same slot, so the low 16 bits match, but the full id differs; the first
    // request's id is then stale.
    EXPECT_EQ(ups[0].U32(316) & 0xFFFF, logic & 0xFFFF) << "the lowest free slot again";
    EXPECT_NE(ups[0].U32(316), logic);
    EXPECT_TRUE(bus.FinishConnect(request, 0xF1u, 1003).empty()) << "the old id is stale";
}

// The clear-cache request goes out once the reported byte count reaches 20 s of video. Here that
// is 25 fps x 1000 bytes x 20 = 500000: 499999 asks nothing, 500000 asks once, and 900000 does not
// ask again. A re-route sends a stream-reset event, sets iResync, and allows one more request.
TEST_F(CameraFlows, ARerouteReopensTheDecoderAndClearCacheIsAskedOnce) {
    std::vector<UpMsg> ups = bus.Order(ProbeOpen(TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_MEDIA, 0x80000301u));
    ASSERT_EQ(ups.size(), 1u);
    Link media;
    media.request = ups[0];
    EXPECT_EQ(OpenLink(bus, media, 0xF2u).size(), 1u) << "the live open request";
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA* rec = module.Camera(kCam);
    // 25 frames per second of 1000 bytes: 20 s of video is 500000 bytes.
    rec->iFrameRate = 25;
    rec->iGopAvgFrameSize = 1000;
    const std::vector<uint8_t> clear =
        Fix(28).s32(0, NET_REQU_CLEAR_CACHE).s32(16, 8).u32(20, media.logic).u32(24, 0xF2u).b;

    EXPECT_TRUE(bus.DeliverData(media.logic, media.busId, {9}, 499999).empty());
    ups = bus.DeliverData(media.logic, media.busId, {9}, 500000);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].data, clear);
    EXPECT_TRUE(bus.DeliverData(media.logic, media.busId, {9}, 900000).empty()) << "asked once";
    // The command connection is no media connection.
    EXPECT_TRUE(bus.DeliverData(link.logic, link.busId, {0}, 900000).empty());

    // The stream-reset event is an ORDER_MEDIA_DATA for the camera with an 88-byte body, whose
    // word at 88 is 20.
    ups = bus.DeliverRedirect(media.logic, media.busId);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].data, Fix(112)
                               .s32(0, ORDER_MEDIA_DATA)
                               .u32(12, kVendor)
                               .s32(20, 88)
                               .u32(24, kCam)
                               .s32(28, TBX_D_MON_MEDIA_TYPE_STREAM_RESET)
                               .u32(88, 20)
                               .b);
    EXPECT_EQ(rec->iResync, 1);
    ups = bus.DeliverData(media.logic, media.busId, {9}, 500000);
    ASSERT_EQ(ups.size(), 1u) << "the re-route allows the next request";
    EXPECT_EQ(ups[0].data, clear);

    // Without a known rate or frame size nothing is asked.
    rec->iClearCacheAsked = 0;
    rec->iGopAvgFrameSize = 0;
    EXPECT_TRUE(bus.DeliverData(media.logic, media.busId, {9}, 0xFFFFFFFFu).empty());
}

TEST_F(CameraFlows, MediaFramesFromTheBusGoUpWithAudioDecoded) {
    std::vector<UpMsg> ups = bus.Order(ProbeOpen(TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_MEDIA, 0x80000401u));
    ASSERT_EQ(ups.size(), 1u);
    Link media;
    media.request = ups[0];
    EXPECT_EQ(OpenLink(bus, media, 0xF3u).size(), 1u) << "the live open request";

    // Builds a 92 + len byte receive-media message on the media connection; only audio frames
    // (type 1) carry audio fields.
    auto frame = [&](int mediaType, int codec, const std::vector<uint8_t>& data) {
        _TBX_S_MON_MEDIA_FRAME_HEAD h{};
        h.iMediaType = mediaType;
        h.dwTimestamp = 0x01020304u;
        h.iVideoCodecId = mediaType == 0 ? 10 : 0;
        h.iWidth = mediaType == 0 ? 704 : 0;
        h.iFrameType = mediaType == 0 ? 1 : 0;
        h.iAudioCodecId = codec;
        h.iAudioBitsPerSample = mediaType == 1 ? 16 : 0;
        h.iAudioSampleRate = mediaType == 1 ? 8000 : 0;
        h.iAudioChannels = mediaType == 1 ? 1 : 0;
        std::vector<uint8_t> m(92 + data.size());
        TBX_F_PVM_NET_BuildRecvMediaFrame(m.data(), static_cast<int>(m.size()), media.logic, media.busId, &h,
                                          data.data(), static_cast<int>(data.size()));
        return m;
    };
    // The expected event: the frame head words as sent, the codec replaced, the data.
    auto event = [&](const std::vector<uint8_t>& net, int codec, const std::vector<uint8_t>& data) {
        Fix e(92);
        e.s32(0, ORDER_MEDIA_DATA)
            .u32(12, kVendor)
            .s32(20, static_cast<int32_t>(68 + data.size()))
            .u32(24, kCam);
        for (int i = 0; i < 60; ++i) {
            e.u8(28 + i, net[32 + i]);
        }
        e.s32(28 + 32, codec).u32(88, static_cast<uint32_t>(data.size()));
        return e.append(data).b;
    };
    // Lays out 16-bit samples in little-endian order, low byte first.
    auto pcmBytes = [](const std::vector<short>& s) {
        std::vector<uint8_t> b;
        for (short v : s) {
            b.push_back(static_cast<uint8_t>(v));
            b.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
        }
        return b;
    };

    const std::vector<uint8_t> video = tbxtest::PseudoRandomBytes(3000, 1);
    std::vector<uint8_t> net = frame(0, 0, video);
    ups = bus.Net(net);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].data, event(net, 0, video));

    const std::vector<uint8_t> codes = tbxtest::PseudoRandomBytes(320, 2);
    net = frame(1, 20, codes);
    ups = bus.Net(net);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].data, event(net, 20, codes)) << "codec 20 passes unchanged";

    // Codecs 21 and 22 are decoded with g711a_decode and g711u_decode, one 16-bit sample per code
    // byte. So 320 code bytes go up as 640 bytes with codec 30.
    for (int codec : {21, 22}) {
        std::vector<short> pcm(codes.size());
        (codec == 21 ? g711a_decode : g711u_decode)(pcm.data(), codes.data(), static_cast<int>(codes.size()));
        net = frame(1, codec, codes);
        ups = bus.Net(net);
        ASSERT_EQ(ups.size(), 1u);
        EXPECT_EQ(ups[0].data, event(net, 30, pcmBytes(pcm))) << codec;
    }

    // IMA ADPCM: 256-byte blocks of 505 samples; 1024 bytes give 4040 bytes; a tail that
    // is no whole block is left out.
    for (size_t len : {1024u, 1300u}) {
        std::vector<uint8_t> blocks = tbxtest::PseudoRandomBytes(len, 3 + len);
        std::vector<short> pcm;
        for (size_t b = 0; b + 256 <= len; b += 256) {
            std::vector<short> part(505);
            ima_adpcm_decoder(0, reinterpret_cast<char*>(blocks.data() + b), part.data(), 505, 1);
            pcm.insert(pcm.end(), part.begin(), part.end());
        }
        net = frame(1, 23, blocks);
        ups = bus.Net(net);
        ASSERT_EQ(ups.size(), 1u);
        EXPECT_EQ(ups[0].Body().size() - 68, len / 256 * 1010);
        EXPECT_EQ(ups[0].data, event(net, 30, pcmBytes(pcm))) << len;
    }

    // Dropped: other codecs, a block shorter than 256 bytes, pictures, frames without data,
    // frames for no camera.
    EXPECT_TRUE(bus.Net(frame(1, 24, codes)).empty());
    // 255 bytes are less than one 256-byte block, so nothing decodes and the frame is dropped.
    EXPECT_TRUE(bus.Net(frame(1, 23, std::vector<uint8_t>(255, 1))).empty());
    EXPECT_TRUE(bus.Net(frame(2, 0, video)).empty());
    EXPECT_TRUE(bus.Net(frame(0, 0, {})).empty());
    net = frame(0, 0, video);
    // Puts the command connection's id into the frame; that connection carries no camera stream,
    // so the frame is dropped.
    TBX_F_PVM_MSG_SetU32(net.data() + 20, link.logic);
    EXPECT_TRUE(bus.Net(net).empty());
}

// With live media, the switch first sends a 32-byte NET_SWITCH_MEDIA_TRANS_MODE naming the media
// connection and mode 2, then answers the order 0 and stores the mode. A second camera on channel
// 9 has no live view, so it gets only the answer and the stored mode.
TEST_F(CameraFlows, TheTransferModeSwitchReachesALiveMediaConnection) {
    std::vector<UpMsg> ups = bus.Order(ProbeOpen(TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_MEDIA, 0x80000501u));
    ASSERT_EQ(ups.size(), 1u);
    Link media;
    media.request = ups[0];
    EXPECT_EQ(OpenLink(bus, media, 0xF4u).size(), 1u) << "the live open request";
    const std::vector<uint8_t> order =
        MakeOrder(ORDER_CAMERA_SWITCH_TRANS_MODE, kVendor, 0x80000502u, Fix(8).u32(0, kCam).s32(4, 2).b);
    ups = bus.Order(order);
    ASSERT_EQ(ups.size(), 2u);
    EXPECT_EQ(ups[0].data, Fix(32)
                               .s32(0, NET_SWITCH_MEDIA_TRANS_MODE)
                               .s32(16, 12)
                               .u32(20, media.logic)
                               .u32(24, media.busId)
                               .s32(28, 2)
                               .b);
    EXPECT_TRUE(ReplyKeepsRequest(order, ups[1], true));
    EXPECT_EQ(ups[1].Result(), 0);
    EXPECT_EQ(module.Camera(kCam)->iTransMode, 2);

    // Without live view only the stored mode changes.
    Target t = kDevice;
    t.ch = 9;
    ASSERT_EQ(bus.Order(ConnectOrder(kVendor, 0x7A000009u, t, 0x80000503u)).size(), 1u);
    ups = bus.Order(ORDER_CAMERA_SWITCH_TRANS_MODE, 0x80000504u, Fix(8).u32(0, 0x7A000009u).s32(4, 1).b);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].Result(), 0);
    EXPECT_EQ(module.Camera(0x7A000009u)->iTransMode, 1);
}

// Transaction ids keep a counter in the low 16 bits, 0 then 1 here. At exactly 120 s the sweep
// keeps both. A stale id with changed high bits finds nothing, and the real id is answered once
// with the device's result, 2005. By 121 s the second transaction has been dropped without an
// answer, and its late answer is ignored.
TEST_F(CameraFlows, ATransactionOlderThan120sIsDroppedWithoutAnAnswer) {
    // Start on a whole second, so that each sweep below falls in a new second.
    module.now = (module.now / 1000 + 1) * 1000;
    const std::vector<uint8_t> a = MakeOrder(kProbeTrans, kVendor, 0x80000601u, IdBody(kCam));
    const std::vector<uint8_t> b = MakeOrder(kProbeTrans, kVendor, 0x80000602u, IdBody(kCam));
    EXPECT_TRUE(bus.Order(a).empty());
    const uint32_t idA = module.lastTransId;
    EXPECT_TRUE(bus.Order(b).empty());
    const uint32_t idB = module.lastTransId;
    EXPECT_EQ(idA & 0xFFFF, 0u);
    EXPECT_EQ(idB & 0xFFFF, 1u);
    const int64_t t0 = module.now;

    module.now = t0 + 120000;
    bus.Timer();
    auto answer = [&](uint32_t id, int result) {
        return bus.Order(kProbeAnswer, 0x00000001u, Fix(12).u32(0, kCam).u32(4, id).s32(8, result).b);
    };
    // A stale id (other high bits) finds nothing; the real one is answered with the result.
    EXPECT_TRUE(answer(idA ^ 0x00010000u, 0).empty());
    std::vector<UpMsg> ups = answer(idA, 2005);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_TRUE(ReplyKeepsRequest(a, ups[0], true));
    EXPECT_EQ(ups[0].Result(), 2005);
    EXPECT_TRUE(answer(idA, 0).empty()) << "answered once";

    module.now = t0 + 121000;
    EXPECT_TRUE(OrdersOf(bus.Timer(), kProbeTrans).empty()) << "dropped without an answer";
    EXPECT_TRUE(answer(idB, 0).empty()) << "the device's late answer is ignored";
}

// With a talk open and a transaction pending, Uninit closes the two open connections, sends no
// camera-connect answers and empties both tables. A second Uninit does nothing, and Init plus
// login then work again.
TEST_F(CameraFlows, UninitClosesEverythingOnceAndTheModuleCanStartAgain) {
    std::vector<UpMsg> ups = bus.Order(ProbeOpen(TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_TALK, 0x80000701u));
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_TRUE(bus.Order(kProbeTrans, 0x80000702u, IdBody(kCam)).empty());
    ups = bus.Uninit();
    EXPECT_EQ(NetOf(ups, NET_TCP_DISCONNECT).size(), 2u);
    EXPECT_TRUE(OrdersOf(ups, ORDER_CAMERA_CONNECT).empty());
    EXPECT_EQ(module.DevCount(), 0);
    EXPECT_EQ(module.ConnCount(), 0);
    EXPECT_TRUE(bus.Uninit().empty());
    ASSERT_EQ(bus.Init(kVendor), 1);
    ConnectAndLogin(bus, kCam, kDevice, 0xC0000002u);
}

} // namespace
