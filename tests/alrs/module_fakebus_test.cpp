// The ALRS module on a fake bus: request packets byte by byte, login and play answers, frame
// assembly across packets, the key-frame gate, the resync after a lost packet or an
// oversized frame, the clear-cache rule, PTZ codes, heartbeats, closes and the log.
#include "../protocols/fixture_helper.h"
#include "alrs_helper.h"

#include <gtest/gtest.h>

namespace {

using alrstest::Cat;
using alrstest::Command;
using alrstest::FrameHeadInfo;
using alrstest::FramePackets;
using alrstest::Frames;
using alrstest::MediaPacket;
using alrstest::Rig;
using alrstest::Sent;
using tbxharness::UpMsg;

// One camera of the device; kCam + 1 is a second camera on it.
constexpr uint32_t kCam = 0x5A5A0001u;

// A command packet as the wire table lays it out.
std::vector<uint8_t> Golden(int type, const std::vector<uint8_t>& body = {}, int ptz = 0) {
    // Built with Fix rather than Command, so each field's place is written out a second time. Only
    // the type, PTZ code and length are set, at 4, 6 and 8.
    Fix f(16);
    f.u16(4, static_cast<uint16_t>(type))
        .u16(6, static_cast<uint16_t>(ptz))
        .u32(8, static_cast<uint32_t>(body.size()));
    return f.append(body).b;
}

std::vector<uint8_t> PtzGolden(int code, int stop, int action) {
    // A type-101 command with the PTZ code at 6 and a 12-byte body: 3, then the stop flag, then
    // the action.
    return Golden(
        101, Fix(12).u32(0, 3).u32(4, static_cast<uint32_t>(stop)).u32(8, static_cast<uint32_t>(action)).b,
        code);
}

std::vector<uint8_t> Bytes(size_t n, uint8_t first) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        // The bytes step by 7 and wrap at 256, so a payload that is cut, shifted or from another
        // frame fails the compare. For example, Bytes(3, 1) is 1, 8, 15.
        v[i] = static_cast<uint8_t>(first + i * 7);
    }
    return v;
}

std::vector<uint8_t> Frame(char kind, const std::vector<uint8_t>& data, size_t chunk = 1 << 16) {
    FrameHeadInfo h;
    h.kind = kind;
    // All packets of one frame are joined, as if the device sent them in one read.
    return Cat(FramePackets(h, data, chunk));
}

TEST(AlrsModule, LoginPacketAndAcceptedAnswerConnectTheCamera) {
    Rig rig;
    std::vector<std::vector<uint8_t>> login = rig.ConnectUntilLogin(kCam);
    // The 80-byte login body has user admin at 0 and ConnectBody's default password at 36.
    const std::vector<uint8_t> golden = Golden(31, Fix(80).str(0, "admin").str(36, "al-secret").b);
    EXPECT_EQ(login, (std::vector<std::vector<uint8_t>>{golden}));
    EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetDevNum(), 1);
    // A heartbeat from the device is no answer.
    EXPECT_TRUE(rig.Device(Command(32)).empty());
    std::vector<UpMsg> done = rig.Device(alrstest::LoginAnswer(0, alrstest::kLoginId));
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].OrderCode(), ORDER_CAMERA_CONNECT);
    EXPECT_EQ(done[0].Result(), 0);
    // A second camera of the logged-in device is answered at once, without traffic.
    std::vector<UpMsg> second =
        rig.bus.Order(ORDER_CAMERA_CONNECT, 0x80000003u, alrstest::ConnectBody(kCam + 1, 4));
    // A single up-call means the answer came and no connect request went out for the second
    // camera.
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].Result(), 0);
    // The login id goes into the play request, on a media connection to the same address.
    std::vector<std::vector<uint8_t>> play = rig.OpenUntilPlay(kCam);
    EXPECT_EQ(rig.media.U32(180) & 0xFFFF, rig.order.U32(180) & 0xFFFF);
    // The play body is 3, then stream 0 at 4 and, at 8, the id the login answer carried at 176.
    EXPECT_EQ(play, (std::vector<std::vector<uint8_t>>{
                        Golden(71, Fix(12).u32(0, 3).u8(4, 0).u32(8, alrstest::kLoginId).b)}));
}

TEST(AlrsModule, RefusedOrShortLoginAnswersAreRefusalsThatDeleteTheDevice) {
    struct Case {
        int result;
        size_t len;
        int want;
    } cases[] = {{0x15, 180, 0x15}, {0x15, 16, 0x15}, {0, 179, 7}, {0, 16, 7}};
    for (const Case& c : cases) {
        Rig rig;
        ASSERT_EQ(rig.ConnectUntilLogin(kCam).size(), 1u);
        std::vector<UpMsg> done = rig.Device(alrstest::LoginAnswer(c.result, 1, c.len));
        ASSERT_EQ(done.size(), 2u) << c.len; // the answer and the order connection's close
        EXPECT_EQ(done[0].Result(), c.want) << c.len;
        EXPECT_EQ(done[1].NetFunc(), NET_TCP_DISCONNECT);
        EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetDevNum(), 0);
        EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetLogicTcpConnNum(), 0);
    }
}

TEST(AlrsModule, LoginTimeLimitsAnswerSixOrSeven) {
    Rig connecting;
    connecting.bus.Order(ORDER_CAMERA_CONNECT, 0x80000001u, alrstest::ConnectBody(kCam));
    // The limit is 120000 ms from the connect order, and one ms short nothing is answered. At the
    // limit a still-connecting camera gets 6, while one whose login was sent gets 7 below.
    connecting.Timer(119999);
    EXPECT_TRUE(connecting.bus.OrderMsgs(ORDER_CAMERA_CONNECT).empty());
    connecting.Timer(1);
    ASSERT_EQ(connecting.bus.OrderMsgs(ORDER_CAMERA_CONNECT).size(), 1u);
    EXPECT_EQ(connecting.bus.OrderMsgs(ORDER_CAMERA_CONNECT)[0].Result(), 6);

    Rig waiting;
    ASSERT_EQ(waiting.ConnectUntilLogin(kCam).size(), 1u);
    waiting.Timer(120000);
    ASSERT_EQ(waiting.bus.OrderMsgs(ORDER_CAMERA_CONNECT).size(), 1u);
    EXPECT_EQ(waiting.bus.OrderMsgs(ORDER_CAMERA_CONNECT)[0].Result(), 7);
    EXPECT_EQ(waiting.module.TBX_F_PVM_DP_GetDevNum(), 0);
}

TEST(AlrsModule, PlayRefusalReachesTheCallerAndFramesStillFlow) {
    Rig rig;
    ASSERT_EQ(rig.Connect(kCam), 0);
    // The device's play refusal code comes back as the answer's result, yet the flow state reads 3
    // and frames still go up.
    EXPECT_EQ(rig.Play(kCam, 0x2B), 0x2B);
    EXPECT_EQ(rig.Camera()->iRealplayFlowState, 3);
    std::vector<alrstest::Frame> f = Frames(rig.Media(Frame('I', Bytes(100, 1))));
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].data, Bytes(100, 1));
}

TEST(AlrsModule, PlayAnswerOfAnotherTypeIsNoAnswer) {
    Rig rig;
    ASSERT_EQ(rig.Connect(kCam), 0);
    ASSERT_EQ(rig.OpenUntilPlay(kCam).size(), 1u);
    // A heartbeat-type packet on the media connection is not taken as the play answer: no up-call
    // comes and the flow state stays 2.
    EXPECT_TRUE(rig.Media(Command(32)).empty());
    EXPECT_EQ(rig.Camera()->iRealplayFlowState, 2);
    std::vector<UpMsg> answer = rig.Media(Command(71));
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].Result(), 0);
}

TEST(AlrsModule, FramesAreAssembledAcrossPacketsWithTheirHeads) {
    Rig rig;
    ASSERT_EQ(rig.Connect(kCam), 0);
    ASSERT_EQ(rig.Play(kCam), 0);
    const std::vector<uint8_t> key = Bytes(3000, 3);
    const std::vector<uint8_t> audio = Bytes(320, 9);
    // Audio and a P frame before the first key frame are dropped.
    std::vector<uint8_t> before = Cat({Frame('A', audio), Frame('P', Bytes(50, 5))});
    EXPECT_TRUE(Frames(rig.Media(before)).empty());
    std::vector<std::vector<uint8_t>> packets = FramePackets(FrameHeadInfo{}, key, 700);
    // 3040 bytes in 700-byte payloads make four full packets and one of 240.
    ASSERT_EQ(packets.size(), 5u);
    // Nothing goes up until the last packet; then the payloads in order, head left out.
    for (size_t i = 0; i + 1 < packets.size(); ++i) {
        EXPECT_TRUE(Frames(rig.Media(packets[i])).empty()) << i;
    }
    std::vector<alrstest::Frame> f = Frames(rig.Media(packets.back()));
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].data, key);
    // Video head: type 0, timestamp 0, codec 10, 320x240, 25 fps, key frame.
    const uint32_t video[] = {0, 0, 10, 320, 240, 0, 25, 1};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(f[0].Word(i), video[i]) << i;
    }
    FrameHeadInfo a;
    a.kind = 'A';
    a.sampleRate = 16000;
    a.channels = 2;
    a.bits = 16;
    // The audio frame's 360 bytes (40 head + 320) go in four packets of at most 100, then a P
    // frame follows. Both now go up because a key frame has passed the gate.
    f = Frames(rig.Media(Cat({Cat(FramePackets(a, audio, 100)), Frame('P', Bytes(60, 6))})));
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].mediaType, 1);
    // Audio words 8 to 11 hold codec 21, then the bits, sample rate and channels from the frame
    // head.
    EXPECT_EQ(f[0].Word(8), 21u);
    EXPECT_EQ(f[0].Word(9), 16u);
    EXPECT_EQ(f[0].Word(10), 16000u);
    EXPECT_EQ(f[0].Word(11), 2u);
    EXPECT_EQ(f[0].data, audio);
    EXPECT_EQ(f[1].mediaType, 0);
    EXPECT_EQ(f[1].frameType, 2);
    EXPECT_EQ(f[1].data, Bytes(60, 6));
}

TEST(AlrsModule, ASkippedIndexDropsTheFrameUntilTheNextFrameHead) {
    Rig rig;
    ASSERT_EQ(rig.Connect(kCam), 0);
    ASSERT_EQ(rig.Play(kCam), 0);
    ASSERT_EQ(Frames(rig.Media(Frame('I', Bytes(80, 1)))).size(), 1u);
    // FrameHeadInfo{'P'} sets only the kind. 2040 bytes in 600-byte payloads make four packets,
    // and erasing index 1 leaves 0, 2 and 3.
    std::vector<std::vector<uint8_t>> broken = FramePackets(FrameHeadInfo{'P'}, Bytes(2000, 2), 600);
    broken.erase(broken.begin() + 1);
    // Packets with index 0 but no tag, and the rest of the broken frame, are searched past.
    std::vector<uint8_t> fake = MediaPacket(1, 0, std::vector<uint8_t>(60, 0x52));
    std::vector<alrstest::Frame> f = Frames(rig.Media(Cat(
        {Cat(broken), fake, Frame('P', Bytes(70, 3)), Frame('I', Bytes(90, 4)), Frame('P', Bytes(40, 5))})));
    // The search clears the key-frame gate: the P frame behind the found head waits for a key.
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].data, Bytes(90, 4));
    EXPECT_EQ(f[1].data, Bytes(40, 5));
    EXPECT_EQ(rig.Camera()->iResync, 0);
}

TEST(AlrsModule, TheHeadSearchKeepsWhatMayStillBeginAHead) {
    std::vector<uint8_t> frame = Frame('I', Bytes(30, 1));
    std::vector<uint8_t> data = Cat({std::vector<uint8_t>(100, 0x07), frame});
    // A head at offset 100 is found only with 53 bytes from its start. Until then the search drops
    // all but the last 52 bytes. So 53 bytes of 0x07 drop 1, and 152 bytes drop the 100 before the
    // head.
    struct Case {
        int len;
        int found;
        int drop;
    } cases[] = {{52, 0, 0},
                 {53, 0, 1},
                 {100 + 52, 0, 100},
                 {100 + 53, 1, 100},
                 {static_cast<int>(data.size()), 1, 100}};
    for (const Case& c : cases) {
        int drop = -1;
        EXPECT_EQ(TBX_F_PVM_ALRS_FindMediaFrameHead(data.data(), c.len, &drop), c.found) << c.len;
        EXPECT_EQ(drop, c.drop) << c.len;
    }
    // The module keeps those bytes: a head handed over in pieces is still found.
    Rig rig;
    ASSERT_EQ(rig.Connect(kCam), 0);
    ASSERT_EQ(rig.Play(kCam), 0);
    rig.Media(MediaPacket(2, 1, {1, 2, 3})); // out of order: resync
    std::vector<alrstest::Frame> got;
    // Nine-byte pieces split the 52 bytes of packet and frame head across several deliveries, so
    // the kept bytes must carry over.
    for (size_t i = 0; i < data.size(); i += 9) {
        std::vector<uint8_t> piece(data.begin() + i, data.begin() + std::min(data.size(), i + 9));
        for (const auto& f : Frames(rig.Media(piece))) {
            got.push_back(f);
        }
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].data, Bytes(30, 1));
}

TEST(AlrsModule, AFrameOverFourMebibytesIsDroppedWithAResync) {
    Rig rig;
    ASSERT_EQ(rig.Connect(kCam), 0);
    ASSERT_EQ(rig.Play(kCam), 0);
    // 65 packets of 65535 bytes declared: more than 4 MiB.
    const std::vector<uint8_t> chunk(65535, 0x44);
    // One full 65535-byte packet holds the 40-byte head and 65495 bytes of data. Byte 2 is the
    // count's low byte, raised to 65, so the frame declares 65 × 65535 = 4259775 bytes, over
    // 4194304.
    std::vector<uint8_t> first = Frame('I', std::vector<uint8_t>(65535 - 40, 0x44), 65535);
    first[2] = 65;
    std::vector<alrstest::Frame> got = Frames(rig.Media(first));
    for (int i = 1; i < 65; ++i) {
        for (const auto& f : Frames(rig.Media(MediaPacket(65, i, chunk)))) {
            got.push_back(f);
        }
        // The resync is set by the time the 65th and last packet has arrived.
        if (i == 64) {
            EXPECT_EQ(rig.Camera()->iResync, 1);
        }
    }
    EXPECT_TRUE(got.empty());
    // The partial frame's buffer is emptied.
    EXPECT_EQ(rig.Camera()->tFrame.iLen, 0);
    // A fresh key frame is found and delivered after the resync.
    got = Frames(rig.Media(Frame('I', Bytes(10, 1))));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].data, Bytes(10, 1));
}

TEST(AlrsModule, ClearCacheOnceAtTwentySecondsOfBacklogAndAgainAfterARedirect) {
    Rig rig;
    ASSERT_EQ(rig.Connect(kCam), 0);
    ASSERT_EQ(rig.Play(kCam), 0);
    // Two groups: key + 3 P of first packets 140 (40 head + 100) bytes, then the next key
    // closes the group. Only the first packet's payload counts.
    for (int g = 0; g < 2; ++g) {
        rig.Media(Frame('I', Bytes(100, 1)));
        for (int i = 0; i < 3; ++i) {
            rig.Media(Frame('P', Bytes(100, 2)));
        }
    }
    // 140 is the average first-packet payload of the closed groups: 40 bytes of head plus 100 of
    // data.
    ASSERT_EQ(rig.Camera()->iGopAvgFrameSize, 140);
    // 25 fps × 140 bytes × 20 s = 70000 bytes of backlog.
    const uint32_t limit = 25 * 140 * 20;
    auto clears = [&](uint32_t backlog) { return rig.Media(Frame('P', Bytes(100, 2)), backlog); };
    auto count = [](const std::vector<UpMsg>& ups) {
        int n = 0;
        for (const UpMsg& m : ups) {
            n += m.NetFunc() == NET_REQU_CLEAR_CACHE ? 1 : 0;
        }
        return n;
    };
    // One byte under the limit sends no clear, and at the limit one clear goes out. A larger
    // backlog afterwards sends none, as the clear is sent once. A redirect, which also sends up a
    // frame of media type 100, allows one more.
    EXPECT_EQ(count(clears(limit - 1)), 0);
    EXPECT_EQ(count(clears(limit)), 1);
    EXPECT_EQ(count(clears(limit * 2)), 0);
    std::vector<UpMsg> redirect = rig.bus.DeliverRedirect(rig.media.U32(316), Rig::kMediaBus);
    ASSERT_EQ(Frames(redirect).size(), 1u);
    EXPECT_EQ(Frames(redirect)[0].mediaType, 100);
    EXPECT_EQ(count(clears(limit)), 1);
}

TEST(AlrsModule, PtzSendsTheTableCodesAndOneStop) {
    // Each row runs in order on one rig. A stop (0) sends one stop for the last code sent, code 0
    // before any move, and a second stop sends nothing. Commands 21 and 28 go out as codes 1 and 8
    // with action 4, 11 and 16 keep their numbers with action 2, and 29, 17 and -1 send nothing.
    struct Case {
        int cmd;
        std::vector<std::vector<uint8_t>> sent;
    } cases[] = {
        {0, {PtzGolden(0, 1, 1)}},
        {0, {}},
        {21, {PtzGolden(1, 0, 4)}},
        {0, {PtzGolden(1, 1, 1)}},
        {0, {}},
        {28, {PtzGolden(8, 0, 4)}},
        {11, {PtzGolden(11, 0, 2)}},
        {16, {PtzGolden(16, 0, 2)}},
        {0, {PtzGolden(16, 1, 1)}},
        {29, {}},
        {17, {}},
        {-1, {}},
    };
    Rig rig;
    ASSERT_EQ(rig.Connect(kCam), 0);
    for (const Case& c : cases) {
        _TBX_S_PVM_OB_PTZ p{kCam, c.cmd, 5, 0, 0};
        std::vector<UpMsg> ups = rig.bus.Order(ORDER_PTZ, 9, tbxharness::BodyBytes(p));
        EXPECT_EQ(Sent(ups), c.sent) << c.cmd;
        ASSERT_FALSE(ups.empty());
        EXPECT_EQ(ups.back().OrderCode(), ORDER_PTZ);
        // Every order is answered 0, whether a packet went out or not.
        EXPECT_EQ(ups.back().Result(), 0) << c.cmd;
    }
}

TEST(AlrsModule, HeartbeatEveryFiveSecondsAndSilenceEndsTheDevice) {
    Rig rig;
    ASSERT_EQ(rig.Connect(kCam), 0);
    // The heartbeat goes out at 5000 ms, and none in the following 1000.
    EXPECT_EQ(Sent(rig.Timer(5000)), (std::vector<std::vector<uint8_t>>{Golden(32)}));
    EXPECT_TRUE(Sent(rig.Timer(1000)).empty());
    // A device that never sent a heartbeat stays.
    rig.Timer(200000);
    EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetDevNum(), 1);
    rig.Device(Command(32));
    // After the device's heartbeat, 119000 ms of silence leave it in place, and 1000 more, 120000
    // in all, remove it.
    rig.Timer(119000);
    EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetDevNum(), 1);
    rig.Timer(1000);
    EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetDevNum(), 0);
}

TEST(AlrsModule, CloseEndsTheMediaConnectionOnlyWhileTheOrderConnectionStands) {
    Rig rig;
    ASSERT_EQ(rig.Connect(kCam), 0);
    ASSERT_EQ(rig.Play(kCam), 0);
    std::vector<UpMsg> close = rig.bus.Order(ORDER_CLOSE_REALPLAY, 8, tbxharness::IdBody(kCam));
    ASSERT_EQ(close.size(), 2u);
    // The close first disconnects the media connection, named by byte 20 of the up-call as by byte
    // 316 of its connect request, then answers 0.
    EXPECT_EQ(close[0].NetFunc(), NET_TCP_DISCONNECT);
    EXPECT_EQ(close[0].U32(20), rig.media.U32(316));
    EXPECT_EQ(close[1].Result(), 0);
    // Frames on a closed flow go nowhere.
    EXPECT_TRUE(Frames(rig.Media(Frame('I', Bytes(10, 1)))).empty());

    ASSERT_EQ(rig.Play(kCam), 0);
    // Losing the order connection while playing notifies with 200. The later close answers with no
    // disconnect up-call, and one logical TCP connection stays counted.
    std::vector<UpMsg> lost = rig.bus.DeliverDisconnect(rig.order.U32(316), Rig::kOrderBus);
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].OrderCode(), ORDER_NOTIFY_DISCONNECT);
    EXPECT_EQ(lost[0].S32(28), 200);
    close = rig.bus.Order(ORDER_CLOSE_REALPLAY, 10, tbxharness::IdBody(kCam));
    ASSERT_EQ(close.size(), 1u);
    EXPECT_EQ(close[0].Result(), 0);
    EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetLogicTcpConnNum(), 1);
}

TEST(AlrsModule, MediaConnectionLossAnswersTheOpenOrNotifies) {
    Rig waiting;
    ASSERT_EQ(waiting.Connect(kCam), 0);
    ASSERT_EQ(waiting.OpenUntilPlay(kCam).size(), 1u);
    // If the media connection is lost before the play answer, the open is answered with 4. If it
    // is lost while playing, a notification of 1 goes up and the device stays.
    std::vector<UpMsg> ups = waiting.bus.DeliverDisconnect(waiting.media.U32(316), Rig::kMediaBus);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].OrderCode(), ORDER_OPEN_REALPLAY);
    EXPECT_EQ(ups[0].Result(), 4);

    Rig playing;
    ASSERT_EQ(playing.Connect(kCam), 0);
    ASSERT_EQ(playing.Play(kCam), 0);
    ups = playing.bus.DeliverDisconnect(playing.media.U32(316), Rig::kMediaBus);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].OrderCode(), ORDER_NOTIFY_DISCONNECT);
    EXPECT_EQ(ups[0].S32(28), 1);
    EXPECT_EQ(playing.module.TBX_F_PVM_DP_GetDevNum(), 1);
}

TEST(AlrsModule, ADeclaredLengthOfTwoMebibytesEmptiesTheOrderBuffer) {
    // 2 MiB declared is refused at once and the heartbeat behind it is read; one byte less
    // is awaited and swallows it, so silence never ends the device.
    struct Case {
        uint32_t bodyLen;
        int devicesLeft;
    } cases[] = {{0x200000 - 16, 0}, {0x200000 - 17, 1}};
    for (const Case& c : cases) {
        Rig rig;
        ASSERT_EQ(rig.Connect(kCam), 0);
        std::vector<uint8_t> huge = Command(32);
        for (int i = 0; i < 4; ++i) {
            // The body length is written little-endian at bytes 8 to 11.
            huge[8 + i] = static_cast<uint8_t>(c.bodyLen >> (8 * i));
        }
        rig.Device(huge);
        rig.Device(Command(32));
        rig.Timer(120000);
        EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetDevNum(), c.devicesLeft) << c.bodyLen;
    }
}

TEST(AlrsModule, PasswordNeverInTheLog) {
    alrstest::LogCapture log;
    {
        Rig rig;
        ASSERT_EQ(rig.Connect(kCam), 0);
        rig.Play(kCam);
        rig.Media(Frame('I', Bytes(10, 1)));
        rig.bus.DeliverDisconnect(rig.order.U32(316), Rig::kOrderBus);
        Rig refused;
        ASSERT_EQ(refused.ConnectUntilLogin(kCam).size(), 1u);
        refused.Device(alrstest::LoginAnswer(9, 0));
    }
    const std::vector<std::string> lines = log.Lines();
    EXPECT_FALSE(lines.empty());
    for (const std::string& l : lines) {
        // The password that ConnectBody sends must appear in no log line.
        EXPECT_EQ(l.find("al-secret"), std::string::npos) << l;
    }
}

} // namespace
