// SRSP live view byte for byte: the open requests by device version, the frame heads built
// from the device's frame information, the wait for the first key frame, group-of-pictures
// figures, audio decoding, resynchronisation after a re-route or garbage, the channel
// switch, the stream and quality orders, PTZ, and the orders of flows not served here.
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

// The only camera id the tests log in and open; orders naming 0x99 instead check the answers for
// unknown cameras.
constexpr uint32_t kCam = 0x6B000001u;

// Joins the parts in the given order into one byte stream, so one delivery can mix garbage, fake
// heads and whole frames.
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Copies the half-open range [from, to); both bounds must be within v and from must not pass to.
// The resync test uses it to send a frame without its first seven bytes.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& v, size_t from, size_t to) {
    return std::vector<uint8_t>(v.begin() + static_cast<long>(from), v.begin() + static_cast<long>(to));
}

// A video packet: 64-bit frame information (codec bits 0-3, kind 4-7, width 8-19, height
// 20-31, rate 32-38, a 15-bit value 39-53), the timestamp, the data.
uint64_t VideoInfo(int codec, int kind, int w, int h, int rate, int word) {
    // The fields are shifted into place but not masked, so a value wider than its field spills
    // into the next one. For example, VideoInfo(1, 1, 320, 240, 25, 0) gives low word 0x0F014011
    // (1 + 0x10 + 0x14000 + 0xF000000) and high word 25.
    return static_cast<uint64_t>(codec) | static_cast<uint64_t>(kind) << 4 | static_cast<uint64_t>(w) << 8 |
           static_cast<uint64_t>(h) << 20 | static_cast<uint64_t>(rate) << 32 |
           static_cast<uint64_t>(word) << 39;
}

// Builds the 12-byte media body: the low and high words of info at 0 and 4, the timestamp at 8,
// then the data. The tests send video with function 0x0E01 and audio with 0x0E02.
std::vector<uint8_t> Media(uint16_t func, uint64_t info, uint32_t ts, const std::vector<uint8_t>& data) {
    Fix b(12);
    b.u32(0, static_cast<uint32_t>(info)).u32(4, static_cast<uint32_t>(info >> 32)).u32(8, ts);
    return SrspPacket(func, b.append(data).b, 0);
}

// Builds a codec-1, 320x240, rate-25 video frame whose data is seeded with ts + 1. That is why the
// frame with timestamp 20 is expected to carry PseudoRandomBytes(40, 21). Codec 1 comes up as head
// codec 10.
std::vector<uint8_t> Frame(int kind, uint32_t ts, size_t len = 40) {
    return Media(0x0E01, VideoInfo(1, kind, 320, 240, 25, 0), ts, tbxtest::PseudoRandomBytes(len, ts + 1));
}

// ORDER_MEDIA_DATA as the contract lays it out: head words from offset 28, n at 88, data.
std::vector<uint8_t> Event(uint32_t cam, const uint32_t (&w)[15], const std::vector<uint8_t>& data) {
    // The length at offset 20 counts the bytes after it: 4 for the camera, 60 for the fifteen head
    // words and 4 for n, so 68 plus the data. Head words left out of a shorter initialiser stay
    // zero, and so does every field not set here.
    return Fix(92)
        .s32(0, ORDER_MEDIA_DATA)
        .u32(12, kVendor)
        .s32(20, static_cast<int32_t>(68 + data.size()))
        .u32(24, cam)
        .frameHead(28, w)
        .u32(88, static_cast<uint32_t>(data.size()))
        .append(data)
        .b;
}

// Each test drives the module only through the fake bus. SetUp requires Init to return 1, and
// TearDown fails the test if the module made any bad up-call while it ran.
class LiveView : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(bus.Init(kVendor), 1); }
    void TearDown() override { EXPECT_EQ(bus.BadUpCalls(), 0); }

    // Logs in a device of the version and opens live view of kCam: the media connection,
    // the open request (checked) and the device's answer. The media connection.
    Link StartLive(uint16_t version, int stream = 0, uint32_t handle = 0x77) {
        // Kept in the fixture so later steps can send the device's answers on the command
        // connection.
        link = ConnectAndLogin(bus, kCam, kDevice, 0x900u, version);
        const std::vector<uint8_t> open =
            MakeOrder(ORDER_OPEN_REALPLAY, kVendor, 0x80000010u, Fix(12).u32(0, kCam).s32(4, stream).b);
        // The open order should give exactly one up-message, the request to connect the media
        // connection. OpenLink completes that request below.
        std::vector<UpMsg> ups = bus.Order(open);
        Link media;
        EXPECT_EQ(ups.size(), 1u);
        if (ups.size() != 1) {
            return media;
        }
        media.request = ups[0];
        EXPECT_EQ(ups[0].data.at(321), 0) << "the camera's transfer mode";
        // Once the media connection is up, the module sends its open packet on that connection,
        // not on the command connection.
        ups = OpenLink(bus, media, 0x901u);
        EXPECT_EQ(ups.size(), 1u);
        // Devices above 0x0202 get the 36-byte 0x0221 request, which carries the requested stream
        // and the media connection's logic id. Older ones get the 28-byte 0x0201 request with
        // stream 0 whatever was asked. In both forms the length word equals the whole packet size.
        const bool ex = version > 0x0202;
        const std::vector<uint8_t> want = ex ? Fix(36)
                                                   .u32(0, 0xFFFFEEEEu)
                                                   .u32(4, 36)
                                                   .u16(8, 0x0221)
                                                   .s32(20, kLoginId)
                                                   .u16(24, 1)
                                                   .u16(26, static_cast<uint16_t>(stream))
                                                   .u32(28, media.logic)
                                                   .b
                                             : Fix(28)
                                                   .u32(0, 0xFFFFEEEEu)
                                                   .u32(4, 28)
                                                   .u16(8, 0x0201)
                                                   .s32(20, kLoginId)
                                                   .u16(24, 1)
                                                   .u16(26, 0)
                                                   .b;
        EXPECT_EQ(ups.empty() ? std::vector<uint8_t>{} : WireOf(ups[0]), want);
        EXPECT_EQ(ups.empty() ? 0u : ups[0].U32(20), media.logic) << "sent on the media connection";
        // A newer device answers 0x0221 with the stream handle at body offset 12, which the module
        // keeps as dwStreamHandle. An older device answers an empty 0x0201.
        ups = bus.DeliverData(media.logic, media.busId,
                              ex ? SrspPacket(0x0221, Fix(16).u32(12, handle).b) : SrspPacket(0x0201, {}));
        EXPECT_EQ(ups.size(), 1u);
        if (!ups.empty()) {
            // The device's answer is what completes the open order: a single reply to it with
            // result 0.
            EXPECT_TRUE(ReplyKeepsRequest(open, ups[0], true));
            EXPECT_EQ(ups[0].Result(), 0);
        }
        return media;
    }
    // Feeds device bytes into the bus as data arriving on the given connection.
    std::vector<UpMsg> Deliver(const Link& l, const std::vector<uint8_t>& bytes) {
        return bus.DeliverData(l.logic, l.busId, bytes);
    }

    // Declared before bus, so it is constructed first; bus takes its address at construction.
    ProbeModule module;
    FakeBus bus{&module};
    // Set by StartLive. Orders to the device, such as stream requests and channel switches, are
    // sent on it, and their answers must come back on it.
    Link link; // the command connection
};

// Version 0x0205 refuses stream 2 with 2027 before any connection is made, while 0x0206 opens
// stream 2 and 0x0205 opens stream 1.
TEST_F(LiveView, OpenRequestsByDeviceVersion) {
    struct Case {
        uint16_t version;
        int stream;
        int expect; // -1: opened
    };
    const Case cases[] = {{0x0202, 0, -1}, {0x0205, 1, -1}, {0x0205, 2, 2027}, {0x0206, 2, -1}};
    // Raised before each order, so every order in the test has its own transaction id.
    uint32_t trans = 0x80000100u;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.version << " stream " << c.stream);
        if (c.expect < 0) {
            const Link media = StartLive(c.version, c.stream);
            // After a successful open the camera is playing. The handle is 0x77 only for devices
            // above 0x0202, because only they send one.
            EXPECT_EQ(module.Camera(kCam)->iRealPlayFlowState, TBX_D_PVM_DP_SRSP_REALPLAY_FLOW_STATE_PLAYING);
            EXPECT_EQ(module.Camera(kCam)->dwStreamHandle, c.version > 0x0202 ? 0x77u : 0u);
            // A second open while live is refused; close ends the media connection.
            const std::vector<uint8_t> again =
                MakeOrder(ORDER_OPEN_REALPLAY, kVendor, ++trans, Fix(12).u32(0, kCam).b);
            // This open carries no stream field, only the camera, and is refused with 1001 because
            // live view is already open.
            std::vector<UpMsg> ups = bus.Order(again);
            ASSERT_EQ(ups.size(), 1u);
            EXPECT_EQ(ups[0].Result(), 1001);
            const std::vector<uint8_t> close =
                MakeOrder(ORDER_CLOSE_REALPLAY, kVendor, ++trans, IdBody(kCam));
            ups = bus.Order(close);
            // The close produces two up-messages: first the disconnect of the media connection,
            // then the reply. After it the camera's work mode is back to 0.
            ASSERT_EQ(ups.size(), 2u);
            EXPECT_EQ(ups[0].NetFunc(), NET_TCP_DISCONNECT);
            EXPECT_EQ(ups[0].U32(20), media.logic);
            EXPECT_TRUE(ReplyKeepsRequest(close, ups[1], true));
            EXPECT_EQ(ups[1].Result(), 0);
            EXPECT_EQ(module.Camera(kCam)->iCameraWorkMode, 0);
        } else {
            ConnectAndLogin(bus, kCam, kDevice, 0x900u, c.version);
            const std::vector<uint8_t> open =
                MakeOrder(ORDER_OPEN_REALPLAY, kVendor, ++trans, Fix(12).u32(0, kCam).s32(4, c.stream).b);
            std::vector<UpMsg> ups = bus.Order(open);
            ASSERT_EQ(ups.size(), 1u) << "answered at once, no connection";
            EXPECT_TRUE(ReplyKeepsRequest(open, ups[0], true));
            EXPECT_EQ(ups[0].Result(), c.expect);
        }
        // Disconnecting the camera at the end of each case empties the device table, so the next
        // case logs in from scratch with its own version.
        bus.Order(ORDER_CAMERA_DISCONNECT, ++trans, IdBody(kCam));
        ASSERT_EQ(module.DevCount(), 0);
    }
    // Unknown cameras.
    std::vector<UpMsg> ups = bus.Order(ORDER_OPEN_REALPLAY, ++trans, Fix(12).u32(0, 0x99u).b);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].Result(), 1001);
    ups = bus.Order(ORDER_CLOSE_REALPLAY, ++trans, IdBody(0x99u));
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].Result(), 1005);
}

// StartLive is not used here because the device refuses the open, which StartLive would treat as a
// test failure.
TEST_F(LiveView, ARefusedOpenEndsTheLiveViewAndFreesTheCamera) {
    ConnectAndLogin(bus, kCam, kDevice, 0x900u);
    const std::vector<uint8_t> open =
        MakeOrder(ORDER_OPEN_REALPLAY, kVendor, 0x80000001u, Fix(12).u32(0, kCam).b);
    std::vector<UpMsg> ups = bus.Order(open);
    Link media;
    media.request = ups[0];
    ASSERT_EQ(OpenLink(bus, media, 0x901u).size(), 1u);
    // The device answers the open with an empty 0x0221 that carries 50 instead of a success. The
    // module drops the media connection first and then answers the order with 2018.
    ups = Deliver(media, SrspPacket(0x0221, {}, 1, 50));
    ASSERT_EQ(ups.size(), 2u);
    EXPECT_EQ(ups[0].NetFunc(), NET_TCP_DISCONNECT);
    EXPECT_TRUE(ReplyKeepsRequest(open, ups[1], true));
    EXPECT_EQ(ups[1].Result(), 2018);
    // The camera can open again.
    ups = bus.Order(MakeOrder(ORDER_OPEN_REALPLAY, kVendor, 0x80000002u, Fix(12).u32(0, kCam).b));
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].NetFunc(), NET_TCP_CONNECT);
}

// The cases below pin the mappings. Codecs 2, 3 and 4 become 11, 12 and 13; codecs 0, 1, 5 and 15
// become 10. Kinds 1, 3, 4 and 5 are kept, while 0, 2 and 6 to 15 become P frames (2). Width,
// height, rate and the 15-bit word are copied unchanged into the head.
TEST_F(LiveView, VideoFrameHeadsComeFromTheFrameInformation) {
    const Link media = StartLive(0x0206);
    struct Case {
        const char* name;
        uint64_t info;
        uint32_t head[15]; // media type, timestamp, codec, width, height, word, rate, type, ...
    };
    const uint32_t ts = 0x01020304u;
    const Case cases[] = {
        {"H.264 key frame", VideoInfo(0, 1, 320, 240, 25, 0x2A5A), {0, ts, 10, 320, 240, 0x2A5A, 25, 1}},
        {"codec 2 is MPEG-4, kind 0 a P frame",
         VideoInfo(2, 0, 704, 576, 30, 0),
         {0, ts, 11, 704, 576, 0, 30, 2}},
        {"codec 3 is MJPEG, kind 2 a P frame", VideoInfo(3, 2, 1, 1, 1, 1), {0, ts, 12, 1, 1, 1, 1, 2}},
        {"codec 4 is H.265, kind 3 kept",
         VideoInfo(4, 3, 4095, 4095, 127, 0x7FFF),
         {0, ts, 13, 4095, 4095, 0x7FFF, 127, 3}},
        {"codec 5 is H.264, kinds 4 and 5 kept", VideoInfo(5, 4, 8, 8, 0, 0), {0, ts, 10, 8, 8, 0, 0, 4}},
        {"kind 5", VideoInfo(1, 5, 8, 8, 0, 0), {0, ts, 10, 8, 8, 0, 0, 5}},
        {"kind 6 and up are P frames", VideoInfo(15, 6, 8, 8, 0, 0), {0, ts, 10, 8, 8, 0, 0, 2}},
        {"kind 15", VideoInfo(1, 15, 8, 8, 0, 0), {0, ts, 10, 8, 8, 0, 0, 2}},
        {"bits above 53 ignored", VideoInfo(1, 1, 8, 8, 0, 0) | (0x3FFull << 54), {0, ts, 10, 8, 8, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Seeding the data with the frame information gives each case different bytes.
        const std::vector<uint8_t> data = tbxtest::PseudoRandomBytes(33, c.info);
        std::vector<UpMsg> ups = Deliver(media, Media(0x0E01, c.info, ts, data));
        ASSERT_EQ(ups.size(), 1u);
        EXPECT_EQ(ups[0].data, Event(kCam, c.head, data));
    }
    // A frame without data goes nowhere; a packet shorter than its information neither.
    EXPECT_TRUE(Deliver(media, Media(0x0E01, VideoInfo(1, 1, 8, 8, 0, 0), ts, {})).empty());
    EXPECT_TRUE(Deliver(media, SrspPacket(0x0E01, std::vector<uint8_t>(11, 0), 0)).empty());
}

// Frames are 40 bytes unless a length is given.
TEST_F(LiveView, FramesWaitForTheFirstKeyFrameAndCountTheGroupOfPictures) {
    const Link media = StartLive(0x0206);
    // P frames first: dropped. Then a key frame (100 bytes), P frames of 50 and 30 bytes.
    EXPECT_TRUE(Deliver(media, Frame(2, 1)).empty());
    // Kind 0 counts as a P frame here too, so it is also dropped before the first key frame.
    EXPECT_TRUE(Deliver(media, Frame(0, 2)).empty());
    EXPECT_EQ(Deliver(media, Frame(1, 3, 100)).size(), 1u);
    EXPECT_EQ(Deliver(media, Frame(2, 4, 50)).size(), 1u);
    EXPECT_EQ(Deliver(media, Frame(2, 5, 30)).size(), 1u);
    const _TBX_S_PVM_DP_SRSP_CAMERA_DATA* cam = module.Camera(kCam);
    EXPECT_EQ(cam->iFrameRate, 25);
    // The two dropped 40-byte frames give the average of 40: (40 + 40) / 2.
    EXPECT_EQ(cam->iGopFrames, 2) << "the dropped P frames before the key frame made a group";
    EXPECT_EQ(cam->iGopAvgFrameSize, 40);
    // The next key frame closes the group: 3 frames of 180 bytes, 60 on average.
    EXPECT_EQ(Deliver(media, Frame(1, 6, 10)).size(), 1u);
    EXPECT_EQ(cam->iGopFrames, 3);
    EXPECT_EQ(cam->iGopAvgFrameSize, 60);
    EXPECT_EQ(cam->iCurGopFrames, 1);
    EXPECT_EQ(cam->llCurGopBytes, 10);
    // With these figures the clear-cache rule asks once the backlog reaches 25 x 60 x 20.
    EXPECT_EQ(
        NetOf(bus.DeliverData(media.logic, media.busId, Frame(2, 7), 29999), NET_REQU_CLEAR_CACHE).size(),
        0u);
    EXPECT_EQ(
        NetOf(bus.DeliverData(media.logic, media.busId, Frame(2, 8), 30000), NET_REQU_CLEAR_CACHE).size(),
        1u);
}

TEST_F(LiveView, AudioFramesAreDecodedByTheirCodec) {
    const Link media = StartLive(0x0206);
    // Audio information holds the codec in bits 0-3, 8000 from bit 4, 16 from bit 32 and 1 from
    // bit 48. The head reports them back as words 9, 10 and 11.
    auto info = [](int codec) {
        return static_cast<uint64_t>(codec) | 8000ull << 4 | 16ull << 32 | 1ull << 48;
    };
    // Lays out the 16-bit samples little-endian, low byte first. This is the byte form the module
    // passes up for decoded audio.
    auto pcmBytes = [](const std::vector<short>& s) {
        std::vector<uint8_t> b;
        for (short v : s) {
            b.push_back(static_cast<uint8_t>(v));
            b.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
        }
        return b;
    };
    // The reference output comes from the same G.711 and IMA ADPCM decoders the module links
    // against. The tests check the byte layout, not the decoders themselves.
    const std::vector<uint8_t> codes = tbxtest::PseudoRandomBytes(160, 9);
    std::vector<short> a(160), u(160);
    g711a_decode(a.data(), codes.data(), 160);
    g711u_decode(u.data(), codes.data(), 160);
    // Each whole 256-byte block decodes to 505 samples, and a partial block at the end is skipped.
    // So 1024 bytes give 4 × 505 × 2 = 4040 bytes, and 1300 bytes give 5 blocks, 5050 bytes, with
    // the last 20 dropped.
    auto adpcm = [&](const std::vector<uint8_t>& blocks) {
        std::vector<short> pcm;
        for (size_t b = 0; b + 256 <= blocks.size(); b += 256) {
            std::vector<short> part(505);
            ima_adpcm_decoder(0, reinterpret_cast<char*>(const_cast<uint8_t*>(blocks.data() + b)),
                              part.data(), 505, 1);
            pcm.insert(pcm.end(), part.begin(), part.end());
        }
        return pcmBytes(pcm);
    };
    const std::vector<uint8_t> blocks = tbxtest::PseudoRandomBytes(1024, 4);
    const std::vector<uint8_t> ragged = tbxtest::PseudoRandomBytes(1300, 5);
    struct Case {
        const char* name;
        int codec;
        std::vector<uint8_t> data;
        int headCodec; // -1: dropped
        std::vector<uint8_t> out;
    };
    // Codec 1 is passed on unchanged under head codec 20. Codecs 2 to 4 are decoded to PCM under
    // head codec 30. An ADPCM frame shorter than one block, and codec 5, produce nothing.
    const std::vector<Case> cases = {
        {"passed on", 1, codes, 20, codes},
        {"A-law", 2, codes, 30, pcmBytes(a)},
        {"mu-law", 3, codes, 30, pcmBytes(u)},
        {"IMA ADPCM: 1024 bytes give 4040", 4, blocks, 30, adpcm(blocks)},
        {"IMA ADPCM: whole blocks only", 4, ragged, 30, adpcm(ragged)},
        {"IMA ADPCM shorter than a block", 4, std::vector<uint8_t>(255, 1), -1, {}},
        {"unknown codec", 5, codes, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<UpMsg> ups = Deliver(media, Media(0x0E02, info(c.codec), 77, c.data));
        if (c.headCodec < 0) {
            EXPECT_TRUE(ups.empty());
            continue;
        }
        ASSERT_EQ(ups.size(), 1u);
        EXPECT_EQ(
            ups[0].data,
            Event(kCam, {1, 77, 0, 0, 0, 0, 0, 0, static_cast<uint32_t>(c.headCodec), 16, 8000, 1}, c.out));
    }
    EXPECT_EQ(adpcm(blocks).size(), 4040u);
}

TEST_F(LiveView, MediaResynchronisesAfterAReRouteAndAfterGarbage) {
    const Link media = StartLive(0x0206);
    ASSERT_EQ(Deliver(media, Frame(1, 1)).size(), 1u);
    // Garbage on a live media connection, then a frame cut anywhere: the bytes up to the
    // first head followed by another head at its stated length go, and the first frame
    // passed up is a key frame. The same after the bus re-routes the stream.
    const std::vector<uint8_t> fake = Fix(20).u32(0, 0xFFFFEEEEu).u32(4, 24).b; // a head no head follows
    const std::vector<uint8_t> p1 = Frame(2, 10), k = Frame(1, 11), p2 = Frame(2, 12);
    for (bool reroute : {false, true}) {
        SCOPED_TRACE(reroute ? "re-route" : "garbage");
        if (reroute) {
            std::vector<UpMsg> ups = bus.DeliverRedirect(media.logic, media.busId);
            ASSERT_EQ(ups.size(), 1u);
            EXPECT_EQ(ups[0].S32(28), TBX_D_MON_MEDIA_TYPE_STREAM_RESET);
            // After a re-route the first bytes are the end of a frame sent before it. They have no
            // head of their own and must be skipped.
            EXPECT_TRUE(Deliver(media, Slice(p1, 7, p1.size())).empty()) << "the tail of an old frame";
        } else {
            EXPECT_TRUE(Deliver(media, std::vector<uint8_t>(25, 0x5A)).empty());
        }
        // Even p1 cannot be passed on yet: a frame is only accepted once another head is found
        // where its stated length ends.
        EXPECT_TRUE(Deliver(media, Cat({fake, std::vector<uint8_t>(3, 1), p1})).empty())
            << "no head after p1 yet";
        // When k arrives it confirms p1, but p1 is a P frame before any key frame and is dropped.
        // The arrival of p2 confirms k. Word 1 (offset 32) is the timestamp and word 7 (offset 56)
        // the frame type.
        std::vector<UpMsg> ups = Deliver(media, Cat({k, p2}));
        ASSERT_EQ(ups.size(), 2u) << "p1 dropped: no key frame yet";
        EXPECT_EQ(ups[0].U32(32), 11u);
        EXPECT_EQ(ups[0].S32(56), 1);
        EXPECT_EQ(ups[1].U32(32), 12u);
        // Once a frame has passed, the camera is no longer resynchronising.
        EXPECT_EQ(module.Camera(kCam)->iResync, 0);
    }
}

TEST_F(LiveView, ChannelSwitch) {
    const Link media = StartLive(0x0206);
    ASSERT_EQ(Deliver(media, Frame(1, 1)).size(), 1u);
    // The cases run in order and share state: "channel kept, stream 2" keeps the channel 3 that
    // the case before it set.
    struct Case {
        const char* name;
        uint16_t ch, stream;
        int expect;
        uint16_t replyCh, replyStream;
        bool traffic;
    };
    // Playing channel 1, stream 0.
    const Case cases[] = {
        {"the same channel and stream", 1, 0, 0, 1, 0, false},
        {"0xFFFF keeps the channel", 0xFFFF, 0, 0, 1, 0, false},
        {"both kept", 0xFFFF, 0xFFFF, 0, 1, 0, false},
        {"channel 3, stream kept", 3, 0xFFFF, 0, 3, 0, true},
        {"channel kept, stream 2", 0xFFFF, 2, 0, 3, 2, true},
    };
    uint32_t trans = 0x80000500u;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The close request must name the channel and stream in force before the switch, so they
        // are read before the order is sent.
        const uint16_t oldCh = static_cast<uint16_t>(module.Camera(kCam)->iChNo);
        const uint16_t oldStream = static_cast<uint16_t>(module.Camera(kCam)->iStreamNo);
        const std::vector<uint8_t> order = MakeOrder(ORDER_SWITCH_CHANNEL, kVendor, ++trans,
                                                     Fix(8).u32(0, kCam).u16(4, c.ch).u16(6, c.stream).b);
        std::vector<UpMsg> ups = bus.Order(order);
        // The answer carries the channel and stream in force.
        std::vector<uint8_t> answered = order;
        // Expected reply: the order with the resulting channel and stream written at 28 and 30,
        // which ReplyKeepsRequest then compares.
        TBX_F_PVM_MSG_SetU16(answered.data() + 28, c.replyCh);
        TBX_F_PVM_MSG_SetU16(answered.data() + 30, c.replyStream);
        // When neither channel nor stream changes, the order is answered at once and nothing is
        // sent to the device.
        if (!c.traffic) {
            ASSERT_EQ(ups.size(), 1u);
            EXPECT_TRUE(ReplyKeepsRequest(answered, ups[0], true));
            EXPECT_EQ(ups[0].Result(), 0);
            EXPECT_EQ(TBX_F_PVM_MSG_GetU16(ups[0].data.data() + 28), c.replyCh);
            EXPECT_EQ(TBX_F_PVM_MSG_GetU16(ups[0].data.data() + 30), c.replyStream);
            continue;
        }
        // Close of the old and open of the new stream on the command connection, then the
        // end-of-stream frame; the device's open answer there answers the order.
        ASSERT_EQ(ups.size(), 3u);
        EXPECT_EQ(ups[0].U32(20), link.logic);
        EXPECT_EQ(WireOf(ups[0]), Fix(28)
                                      .u32(0, 0xFFFFEEEEu)
                                      .u32(4, 28)
                                      .u16(8, 0x0202)
                                      .s32(20, kLoginId)
                                      .u16(24, oldCh)
                                      .u16(26, oldStream)
                                      .b);
        EXPECT_EQ(WireOf(ups[1]), Fix(28)
                                      .u32(0, 0xFFFFEEEEu)
                                      .u32(4, 28)
                                      .u16(8, 0x0201)
                                      .s32(20, kLoginId)
                                      .u16(24, c.replyCh)
                                      .u16(26, c.replyStream)
                                      .b);
        // Word 12 set to 2 is the end-of-stream marker. Every other word and the data are empty.
        EXPECT_EQ(ups[2].data, Event(kCam, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}, {}));
        // The media connection turns to the new stream before the answer comes: its frames
        // wait for the answer and follow it byte for byte, from the key frame on (the P
        // frame before it goes, whichever stream it was of).
        EXPECT_TRUE(Deliver(media, Frame(2, 19)).empty());
        EXPECT_TRUE(Deliver(media, Frame(1, 20)).empty());
        EXPECT_TRUE(Deliver(media, Frame(2, 21)).empty());
        // The device's 0x0201 answer on the command connection releases the reply first and then
        // the held frames, in arrival order.
        ups = Deliver(link, SrspPacket(0x0201, {}));
        ASSERT_EQ(ups.size(), 3u);
        EXPECT_TRUE(ReplyKeepsRequest(answered, ups[0], true));
        EXPECT_EQ(ups[0].Result(), 0);
        EXPECT_EQ(TBX_F_PVM_MSG_GetU16(ups[0].data.data() + 28), c.replyCh);
        EXPECT_EQ(TBX_F_PVM_MSG_GetU16(ups[0].data.data() + 30), c.replyStream);
        EXPECT_EQ(ups[1].data,
                  Event(kCam, {0, 20, 10, 320, 240, 0, 25, 1}, tbxtest::PseudoRandomBytes(40, 21)));
        EXPECT_EQ(ups[2].data,
                  Event(kCam, {0, 21, 10, 320, 240, 0, 25, 2}, tbxtest::PseudoRandomBytes(40, 22)));
        EXPECT_EQ(Deliver(media, Frame(2, 22)).size(), 1u) << "the stream goes on";
    }
    // The query reports channel 3 and stream 2, the values left by the last switch.
    const std::vector<uint8_t> q =
        MakeOrder(ORDER_QUERY_CUR_CHSTREAMNO, kVendor, ++trans, Fix(8).u32(0, kCam).b);
    std::vector<UpMsg> ups = bus.Order(q);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_TRUE(ReplyKeepsRequest(q, ups[0], true));
    EXPECT_EQ(TBX_F_PVM_MSG_GetU16(ups[0].data.data() + 28), 3);
    EXPECT_EQ(TBX_F_PVM_MSG_GetU16(ups[0].data.data() + 30), 2);
    // Unknown cameras: 1005.
    for (int code : {ORDER_SWITCH_CHANNEL, ORDER_QUERY_CUR_CHSTREAMNO}) {
        ups = bus.Order(code, ++trans, Fix(8).u32(0, 0x99u).b);
        ASSERT_EQ(ups.size(), 1u);
        EXPECT_EQ(ups[0].Result(), 1005);
    }
    // A refused switch: the frames that came before the answer go with the stream.
    ups = bus.Order(
        MakeOrder(ORDER_SWITCH_CHANNEL, kVendor, ++trans, Fix(8).u32(0, kCam).u16(4, 1).u16(6, 0).b));
    ASSERT_EQ(ups.size(), 3u);
    EXPECT_TRUE(Deliver(media, Frame(1, 30)).empty());
    // The refusal drops held key frame 30 rather than passing it up, answers the switch with a
    // non-zero result and leaves nothing held.
    ups = Deliver(link, SrspPacket(0x0201, {}, 1, 13));
    EXPECT_TRUE(OrdersOf(ups, ORDER_MEDIA_DATA).empty());
    ASSERT_EQ(OrdersOf(ups, ORDER_SWITCH_CHANNEL).size(), 1u);
    EXPECT_NE(OrdersOf(ups, ORDER_SWITCH_CHANNEL)[0].Result(), 0);
    EXPECT_EQ(module.Camera(kCam)->vHeldMedia.size(), 0u);
}

TEST_F(LiveView, AVrqlDeviceUpToVersion0x0210CannotSwitch) {
    // Writes "vrql" at offset 516 of the connect body before the camera logs in, then makes the
    // device report version 0x0210.
    std::vector<uint8_t> body = ConnectBody(kVendor, kCam, kDevice);
    Fix b(body.size());
    b.b = body;
    b.str(516, "vrql");
    std::vector<UpMsg> ups = bus.Order(MakeOrder(ORDER_CAMERA_CONNECT, kVendor, 0x80000001u, b.b));
    Link l;
    l.request = ups[0];
    OpenLink(bus, l, 0x900u);
    DeviceConsult(bus, l, 0, 0x0210);
    ASSERT_EQ(DeviceLogin(bus, l).size(), 1u);
    ups = bus.Order(ORDER_SWITCH_CHANNEL, 0x80000002u, Fix(8).u32(0, kCam).u16(4, 2).u16(6, 0).b);
    ASSERT_EQ(ups.size(), 1u);
    // The switch is refused with 2016 at once; nothing is sent to the device.
    EXPECT_EQ(ups[0].Result(), 2016);
}

TEST_F(LiveView, StreamOrdersOnNewAndOldDevices) {
    // Devices above version 0x0202 get the requests on the command connection, each with a
    // transaction whose answer carries the device's result; older ones are answered at
    // once. Key frame requests are never answered.
    struct Case {
        const char* name;
        int code;
        std::vector<uint8_t> body; // after the camera id
        uint16_t func;
        std::vector<uint8_t> request; // the packet body after the login id
        int oldResult;
    };
    // An oldResult of -1 means the order is sent to old devices too, as PTZ is. Stream control on
    // an old device answers 0, and the other orders answer 2016. The 0x77 in the stream requests
    // is the handle StartLive's device returns.
    const std::vector<Case> cases = {
        {"stream control", ORDER_CTRL_MEDIA_STREAM, Fix(8).s32(0, 1).s32(4, -2).b, 0x0223,
         Fix(12).u32(0, 0x77).s32(4, 1).s32(8, -2).b, 0},
        {"key frames only", ORDER_ONLY_I_FRAME, Fix(4).s32(0, 1).b, 0x0224, Fix(8).u32(0, 0x77).s32(4, 1).b,
         2016},
        {"quality level", ORDER_SET_VIDEO_QUALITY_LEVEL, Fix(4).s32(0, 5).b, 0x0227,
         Fix(8).u16(0, 1).u16(2, 0).s32(4, 5).b, 2016},
        {"current quality level", ORDER_GET_VIDEO_QUALITY_LEVEL, Fix(4).b, 0x0226, Fix(8).u16(0, 1).b, 2016},
        {"quality levels", ORDER_GET_VIDEO_QUALITY_CAP, Fix(228).b, 0x0225, Fix(232).u16(0, 1).b, 2016},
        {"PTZ", ORDER_PTZ, Fix(16).s32(0, 21).u32(4, 3).u32(8, 4).u32(12, 5).b, 0x0203,
         Fix(20).s32(0, 1).s32(4, 21).u32(8, 3).u32(12, 4).u32(16, 5).b, -1},
    };
    for (uint16_t version : {0x0206, 0x0202}) {
        SCOPED_TRACE(testing::Message() << "version " << std::hex << version);
        StartLive(version);
        uint32_t trans = 0x80000700u;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const std::vector<uint8_t> order =
                MakeOrder(c.code, kVendor, ++trans, Fix(4).u32(0, kCam).append(c.body).b);
            std::vector<UpMsg> ups = bus.Order(order);
            ASSERT_EQ(ups.size(), 1u);
            // A device at 0x0202 or below is answered at once, with nothing sent.
            if (version <= 0x0202 && c.oldResult >= 0) {
                EXPECT_TRUE(ReplyKeepsRequest(order, ups[0], true));
                EXPECT_EQ(ups[0].Result(), c.oldResult);
                continue;
            }
            const std::vector<uint8_t> sent = WireOf(ups[0]);
            EXPECT_EQ(ups[0].U32(20), link.logic);
            ASSERT_GE(sent.size(), 20u);
            // The transaction id at offset 12 must not be 0. The device's answer must repeat it,
            // and an answer with any other id is ignored.
            const uint32_t id = TBX_F_PVM_MSG_GetU32(sent.data() + 12);
            EXPECT_NE(id, 0u);
            EXPECT_EQ(sent, Fix(24)
                                .u32(0, 0xFFFFEEEEu)
                                .u32(4, static_cast<uint32_t>(24 + c.request.size()))
                                .u16(8, c.func)
                                .u32(12, id)
                                .s32(20, kLoginId)
                                .append(c.request)
                                .b);
            // A stale id is ignored; the real one answers with the translated result.
            EXPECT_TRUE(Deliver(link, SrspPacket(c.func, {}, 1, 0, id ^ 0x10000u)).empty());
            // The device's answer, with the value 2 in it, comes up as result 2002. The reply to
            // the order is given only once, so a repeated answer with the same id is dropped.
            ups = Deliver(link, SrspPacket(c.func, {}, 1, 2, id));
            ASSERT_EQ(ups.size(), 1u);
            EXPECT_TRUE(ReplyKeepsRequest(order, ups[0], true));
            EXPECT_EQ(ups[0].Result(), 2002);
            EXPECT_TRUE(Deliver(link, SrspPacket(c.func, {}, 1, 0, id)).empty()) << "answered once";
        }
        // A key frame request goes to the device and is never answered.
        std::vector<UpMsg> ups = bus.Order(ORDER_FORCE_I_FRAME, ++trans, IdBody(kCam));
        ASSERT_EQ(ups.size(), 1u);
        EXPECT_EQ(
            WireOf(ups[0]),
            Fix(32).u32(0, 0xFFFFEEEEu).u32(4, 32).u16(8, 0x0204).s32(20, kLoginId).s32(24, 1).u16(28, 0).b);
        // Disconnect so the old-version pass logs in from scratch.
        bus.Order(ORDER_CAMERA_DISCONNECT, ++trans, IdBody(kCam));
    }
}

TEST_F(LiveView, QualityAnswersFillTheReply) {
    StartLive(0x0206);
    // Twelve levels are cut to eight; names to 15 characters.
    const std::vector<uint8_t> order =
        MakeOrder(ORDER_GET_VIDEO_QUALITY_CAP, kVendor, 0x80000001u, Fix(232).u32(0, kCam).b);
    std::vector<UpMsg> ups = bus.Order(order);
    ASSERT_EQ(ups.size(), 1u);
    // The size guard keeps the test from reading past a short packet; the id is 0 if the packet is
    // too short.
    const uint32_t id = WireOf(ups[0]).size() >= 16 ? TBX_F_PVM_MSG_GetU32(WireOf(ups[0]).data() + 12) : 0;
    // The answer holds the level count at 8 and twelve 28-byte entries from 12. Each entry has a
    // 16-byte name, a level at +16, a value at +20 and 0xBEEF at +26.
    Fix answer(12 + 12 * 28);
    answer.s32(8, 12);
    // The expected reply is the order itself with 8 written at 28 and the first eight entries from
    // 32. Each name is cut to 15 characters, so byte 16 of each name stays zero.
    Fix reply(256);
    reply.b = order;
    reply.s32(28, 8);
    for (int i = 0; i < 12; ++i) {
        const std::string name = "level-name-" + std::to_string(i) + "-xxxxxxx";
        answer.str(12 + 28 * i, name.substr(0, 16)).s32(12 + 28 * i + 16, i).u16(12 + 28 * i + 20, 100 + i);
        answer.u16(12 + 28 * i + 26, 0xBEEF);
        if (i < 8) {
            reply.str(32 + 28 * i, name.substr(0, 15))
                .s32(32 + 28 * i + 16, i)
                .u16(32 + 28 * i + 20, 100 + i);
            reply.u16(32 + 28 * i + 26, 0xBEEF);
        }
    }
    reply.s32(4, 1);
    ups = Deliver(link, SrspPacket(0x0225, answer.b, 1, 0, id));
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].data, reply.b);

    // An answer shorter than the entries it counts is refused: 1001.
    ups = bus.Order(order);
    const uint32_t id2 = TBX_F_PVM_MSG_GetU32(WireOf(ups[0]).data() + 12);
    // The answer counts 2 entries but carries only one, so it is refused with 1001 instead of
    // being copied.
    ups = Deliver(link, SrspPacket(0x0225, Fix(12 + 28).s32(8, 2).b, 1, 0, id2));
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].Result(), 1001);

    const std::vector<uint8_t> lv =
        MakeOrder(ORDER_GET_VIDEO_QUALITY_LEVEL, kVendor, 0x80000002u, Fix(8).u32(0, kCam).b);
    ups = bus.Order(lv);
    const uint32_t id3 = TBX_F_PVM_MSG_GetU32(WireOf(ups[0]).data() + 12);
    // The current level from offset 8 of the device's answer comes up at offset 28 of the reply.
    ups = Deliver(link, SrspPacket(0x0226, Fix(12).s32(8, 4).b, 1, 0, id3));
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_TRUE(ReplyKeepsRequest(lv, ups[0], true));
    EXPECT_EQ(ups[0].S32(28), 4);
}

TEST_F(LiveView, TalkAudioAndUnknownCodesAreNotAnswered) {
    ConnectAndLogin(bus, kCam, kDevice, 0x900u);
    // Talk audio going down and codes the module does not know: no answer.
    EXPECT_TRUE(bus.Order(ORDER_MEDIA_DATA, 0x80000002u, Fix(80).u32(0, kCam).b).empty());
    EXPECT_TRUE(bus.Order(0x7FF, 0x80000003u, IdBody(kCam)).empty());
}

} // namespace
