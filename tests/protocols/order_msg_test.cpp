// The 28-byte order head, the reply rule for every order code, and the events a module
// raises, against fixtures written from the message tables (offsets from the start of the
// message, head included).
#include "TBX_PVM_OrderMsg.h"
#include "fixture_helper.h"
#include "module_harness.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using tbxharness::MakeOrder;
using tbxharness::ReplyKeepsRequest;
using tbxharness::UpMsg;

// Checks the order message codec byte for byte against fixtures. It covers the 28-byte head
// written and read at fixed offsets, whole messages built from a body, replies made from a request
// either in place or in a new buffer, and every event a module raises. The fixtures show that the
// body starts at offset 24, so the camera id word there is both the head's last word and the
// body's first. The body length word at 20 is therefore the message length minus 24. Built replies
// are then passed to the harness's ReplyKeepsRequest, which must accept good replies and refuse
// each kind of broken one.
constexpr uint32_t kCam = 0x4D2C0011u;
constexpr uint32_t kVendor = 1009;

TEST(OrderHead, BothDirectionsAtTheirOffsets) {
    // Fields in head order are code, type, transaction id, vendor, result, body length and camera
    // id; the fixture below puts them at offsets 0 to 24 in steps of 4.
    _TBX_S_PVM_ORDER_MSG_HEAD h{ORDER_PTZ, 1, 0x80ABCDEFu, 2060, -5, 16, kCam};
    std::vector<uint8_t> want = Fix(28)
                                    .s32(0, 0x212)
                                    .s32(4, 1)
                                    .u32(8, 0x80ABCDEFu)
                                    .u32(12, 2060)
                                    .s32(16, -5)
                                    .s32(20, 16)
                                    .u32(24, kCam)
                                    .b;
    // One spare byte, filled with 0xEE, shows whether the write stays inside its 28 bytes.
    std::vector<uint8_t> out(29, 0xEE);
    ASSERT_EQ(TBX_F_PVM_ORDER_WriteHead(&h, out.data(), 28), 28);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 28), want);
    EXPECT_EQ(out[28], 0xEE);
    // A buffer one byte short of the head makes the write return 0.
    EXPECT_EQ(TBX_F_PVM_ORDER_WriteHead(&h, out.data(), 27), 0);

    _TBX_S_PVM_ORDER_MSG_HEAD got{};
    ASSERT_EQ(TBX_F_PVM_ORDER_ReadHead(want.data(), 28, &got), 28);
    EXPECT_EQ(memcmp(&got, &h, sizeof h), 0);
    // Every prefix shorter than the head must be refused with 0, down to the empty one, which is
    // passed as a null pointer.
    for (int len = 0; len < 28; ++len) {
        std::vector<uint8_t> part(want.begin(), want.begin() + len);
        EXPECT_EQ(TBX_F_PVM_ORDER_ReadHead(part.empty() ? nullptr : part.data(), len, &got), 0);
    }
}

TEST(OrderHead, MessagesAndBodiesUseTheReceivedLength) {
    std::vector<uint8_t> body = Fix(8).u32(0, kCam).s32(4, 3).b;
    std::vector<uint8_t> out(32);
    // A 28-byte head plus an 8-byte body gives 32 only because the body begins at 24: its first
    // word, the camera id, lands on the head's camera word, and its second word lands at 28.
    ASSERT_EQ(TBX_F_PVM_ORDER_BuildMsg(out.data(), 32, ORDER_CAMERA_QUERY_CONN_MODE, 0, 0x80000001u, kVendor,
                                       0, body.data(), 8),
              32);
    // The body length at 20 is 8, the body's own length; the result and every unset word stay
    // zero.
    EXPECT_EQ(
        out,
        Fix(32).s32(0, 0x204).u32(8, 0x80000001u).u32(12, kVendor).s32(20, 8).u32(24, kCam).s32(28, 3).b);
    // Refused when the buffer is one byte short of the 32 the message needs.
    EXPECT_EQ(TBX_F_PVM_ORDER_BuildMsg(out.data(), 31, ORDER_CAMERA_QUERY_CONN_MODE, 0, 1, kVendor, 0,
                                       body.data(), 8),
              0);
    // Refused for a 3-byte body, which is too short to hold the camera id word.
    EXPECT_EQ(TBX_F_PVM_ORDER_BuildMsg(out.data(), 32, ORDER_CAMERA_QUERY_CONN_MODE, 0, 1, kVendor, 0,
                                       body.data(), 3),
              0);

    // The body length word says 1000; the body is what arrived.
    std::vector<uint8_t> msg = Fix(30).s32(20, 1000).u32(24, kCam).b;
    const unsigned char* p = nullptr;
    int n = 0;
    // The body pointer is offset 24, and n is 30 - 24 = 6, taken from the received length and not
    // from the 1000 in the length word.
    ASSERT_EQ(TBX_F_PVM_ORDER_GetBody(msg.data(), 30, &p, &n), 1);
    EXPECT_EQ(p, msg.data() + 24);
    EXPECT_EQ(n, 6);
    // With 27 bytes the head is incomplete, so no body is given.
    EXPECT_EQ(TBX_F_PVM_ORDER_GetBody(msg.data(), 27, &p, &n), 0);
}

// Every order code a module can answer.
const int kCodes[] = {0x201, 0x202, 0x203, 0x204, 0x210, 0x211, 0x212, 0x214, 0x215, 0x216, 0x217,
                      0x218, 0x220, 0x221, 0x303, 0x223, 0x224, 0x225, 0x226, 0x230, 0x231, 0x240,
                      0x241, 0x250, 0x251, 0x260, 0x261, 0x270, 0x271, 0x272, 0x273, 0x274, 0x280,
                      0x281, 0x282, 0x283, 0x285, 0x286, 0x287, 0x288, 0x290, 0x296, 0x297, 0x298,
                      0x299, 0x29A, 0x29B, 0x29C, 0x29D, 0x2A3, 0x2A4, 0x2A5};

// Wraps message bytes as an order-kind up message from kVendor, the form that ReplyKeepsRequest
// takes.
UpMsg AsUp(const std::vector<uint8_t>& m) {
    UpMsg u;
    u.kind = TBX_D_PVM_EVENT_KIND_ORDER_MSG;
    u.vendorId = kVendor;
    u.data = m;
    return u;
}

TEST(OrderReply, EveryCodeKeepsTheRequestInPlaceAndInANewBuffer) {
    for (int code : kCodes) {
        SCOPED_TRACE(code);
        // The layout length is the size of the body this code's layout describes; every listed
        // code must have one.
        const int layout = TBX_F_PVM_OB_GetLayoutLen(code);
        ASSERT_GT(layout, 0);
        std::vector<uint8_t> body(static_cast<size_t>(layout));
        for (size_t i = 0; i < body.size(); ++i) {
            // A pattern of distinct bytes, so any byte that the reply code moves or clears shows
            // up in the comparisons.
            body[i] = static_cast<uint8_t>(i * 13 + 1);
        }
        // The first body word is the camera id, which the reply must keep.
        TBX_F_PVM_MSG_SetU32(body.data(), kCam);
        const std::vector<uint8_t> request = MakeOrder(code, kVendor, 0x8F123456u, body);

        // In place: only the type and the result change.
        std::vector<uint8_t> reply = request;
        ASSERT_EQ(TBX_F_PVM_ORDER_SetResponse(reply.data(), static_cast<int>(reply.size()), 2004), 1);
        std::vector<uint8_t> want = request;
        // A Fix over an empty buffer is given a copy of the request, so that its setters can mark
        // the expected type 1 and result 2004.
        Fix f(0);
        f.b = want;
        f.s32(4, 1).s32(16, 2004);
        EXPECT_EQ(reply, f.b);
        // With true, the check requires the reply to keep the request's length, as the
        // longer-reply case further down shows.
        EXPECT_TRUE(ReplyKeepsRequest(request, AsUp(reply), true));

        // A new buffer: the request's first bytes, then room for the reply data.
        const int total = static_cast<int>(request.size()) + 172;
        // Four spare 0xEE bytes past total catch any write beyond the reply length.
        std::vector<uint8_t> grown(static_cast<size_t>(total) + 4, 0xEE);
        // The arguments are the request, its length, how many of its bytes to copy, 0, the reply
        // length and the output size; the result is the reply length.
        ASSERT_EQ(TBX_F_PVM_ORDER_BuildNewResponse(request.data(), static_cast<int>(request.size()),
                                                   static_cast<int>(request.size()), 0, total, grown.data(),
                                                   total),
                  total);
        EXPECT_EQ(grown[static_cast<size_t>(total)], 0xEE);
        grown.resize(static_cast<size_t>(total));
        // With false, the reply may be longer than the request.
        EXPECT_TRUE(ReplyKeepsRequest(request, AsUp(grown), false));
        // The body length word is rewritten for the new size: total - 24.
        EXPECT_EQ(TBX_F_PVM_MSG_GetS32(grown.data() + 20), total - 24);
        EXPECT_EQ(std::vector<uint8_t>(grown.begin() + 28, grown.begin() + static_cast<long>(request.size())),
                  std::vector<uint8_t>(request.begin() + 28, request.end()));
        // The 172 bytes past the copied request come out zeroed.
        EXPECT_EQ(std::vector<uint8_t>(grown.begin() + static_cast<long>(request.size()), grown.end()),
                  std::vector<uint8_t>(172, 0));
    }
}

TEST(OrderReply, CopiesOnlyWhatTheRequestHas) {
    const std::vector<uint8_t> request =
        MakeOrder(ORDER_QUERY_RECFILE, kVendor, 0x80000077u, Fix(36).u32(0, kCam).b);
    std::vector<uint8_t> out(100, 0xEE);
    // A copy length beyond the request copies the request only; the rest is zero.
    ASSERT_EQ(TBX_F_PVM_ORDER_BuildNewResponse(request.data(), 60, 500, 0, 80, out.data(), 100), 80);
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 60, out.begin() + 80), std::vector<uint8_t>(20, 0));
    EXPECT_EQ(out[80], 0xEE);
    // A 79-byte output cannot hold the 80-byte reply.
    EXPECT_EQ(TBX_F_PVM_ORDER_BuildNewResponse(request.data(), 60, 60, 0, 80, out.data(), 79), 0);
    // A 27-byte request has no full head, so no reply is built; SetResponse refuses 27 bytes in
    // the same way.
    EXPECT_EQ(TBX_F_PVM_ORDER_BuildNewResponse(request.data(), 27, 27, 0, 80, out.data(), 100), 0);
    EXPECT_EQ(TBX_F_PVM_ORDER_SetResponse(out.data(), 27, 0), 0);
}

TEST(OrderReply, TheCheckCatchesBrokenReplies) {
    const std::vector<uint8_t> request =
        MakeOrder(ORDER_CAMERA_QUERY_CONN_MODE, kVendor, 0x80000005u, Fix(8).u32(0, kCam).s32(4, 0).b);
    auto reply = [&] {
        std::vector<uint8_t> r = request;
        TBX_F_PVM_ORDER_SetResponse(r.data(), static_cast<int>(r.size()), 0);
        return r;
    };
    std::vector<uint8_t> ok = reply();
    // Offset 28 is the body's second word, the one the reply fills, so changing it must still
    // pass.
    TBX_F_PVM_MSG_SetU32(ok.data() + 28, 3); // the reply field
    EXPECT_TRUE(ReplyKeepsRequest(request, AsUp(ok), true));

    struct Case {
        const char* what;
        size_t offset;
        uint32_t value;
    };
    // Each case rewrites one head word that the reply must keep; setting the type back to 0, the
    // request's type, also counts as broken.
    for (Case c :
         {Case{"transaction id", 8, 0x80000006u}, Case{"camera id", 24, kCam + 1}, Case{"type", 4, 0},
          Case{"vendor", 12, 2060}, Case{"code", 0, ORDER_PTZ}, Case{"body length", 20, 9}}) {
        std::vector<uint8_t> bad = reply();
        TBX_F_PVM_MSG_SetU32(bad.data() + c.offset, c.value);
        EXPECT_FALSE(ReplyKeepsRequest(request, AsUp(bad), true)) << c.what;
    }
    // One byte longer, with the length word set to 9 to match, is refused when the reply must keep
    // the request's length and accepted when it may grow.
    std::vector<uint8_t> longer = reply();
    longer.push_back(0);
    TBX_F_PVM_MSG_SetU32(longer.data() + 20, 9);
    EXPECT_FALSE(ReplyKeepsRequest(request, AsUp(longer), true));
    EXPECT_TRUE(ReplyKeepsRequest(request, AsUp(longer), false));

    // A non-reply byte changed in place.
    const std::vector<uint8_t> ptz = MakeOrder(ORDER_PTZ, kVendor, 0x80000007u, Fix(20).u32(0, kCam).b);
    std::vector<uint8_t> bad = ptz;
    TBX_F_PVM_ORDER_SetResponse(bad.data(), static_cast<int>(bad.size()), 0);
    // Byte 30 lies in the PTZ body, outside any reply field.
    bad[30] ^= 1;
    EXPECT_FALSE(ReplyKeepsRequest(ptz, AsUp(bad), true));
}

const uint32_t kHeadWords[15] = {0, 0x89ABCDEF, 10, 704, 576, 0, 25, 1, 0, 0, 0, 0, 2, 0xFEDCBA98, 3600};
// Builds the frame head by reading the 15 words from a 60-byte buffer, so the struct holds exactly
// what frameHead writes into the fixtures.
_TBX_S_MON_MEDIA_FRAME_HEAD FrameHead() {
    unsigned char b[60];
    for (int i = 0; i < 15; ++i) {
        TBX_F_PVM_MSG_SetU32(b + 4 * i, kHeadWords[i]);
    }
    _TBX_S_MON_MEDIA_FRAME_HEAD h{};
    TBX_F_MON_MEDIA_FRAME_HEAD_Read(b, 60, &h);
    return h;
}

// Builds an event and checks it against the fixture, and that a buffer one byte short is
// refused untouched.
template <class T> void ExpectEvent(const T& body, const std::vector<uint8_t>& fixture) {
    const int size = static_cast<int>(fixture.size());
    // GetEventSize must predict the exact size that BuildEvent then writes.
    EXPECT_EQ(TBX_F_PVM_ORDER_GetEventSize(&body), size);
    std::vector<uint8_t> out(fixture.size() + 1, 0xEE);
    ASSERT_EQ(TBX_F_PVM_ORDER_BuildEvent(kVendor, &body, out.data(), size), size);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + size), fixture);
    EXPECT_EQ(out[fixture.size()], 0xEE);
    std::vector<uint8_t> small(fixture.size() - 1, 0xEE);
    EXPECT_EQ(TBX_F_PVM_ORDER_BuildEvent(kVendor, &body, small.data(), size - 1), 0);
    EXPECT_EQ(small, std::vector<uint8_t>(fixture.size() - 1, 0xEE));
}

// An event head: code, type, transaction 0, vendor, result 0, body length, camera id.
Fix EventHead(size_t total, int code, int type) {
    Fix f(total);
    // The body length is total - 24, since the body starts at the camera word.
    f.s32(0, code).s32(4, type).u32(12, kVendor).s32(20, static_cast<int32_t>(total - 24)).u32(24, kCam);
    return f;
}

TEST(OrderEvents, EveryEventAtItsMessageOffsets) {
    std::vector<uint8_t> data(33);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(0xC0 + i);
    }
    const int n = static_cast<int>(data.size());
    {
        SCOPED_TRACE("media data");
        _TBX_S_PVM_OB_MEDIA_DATA b{kCam, FrameHead(), 0, data.data(), n};
        Fix f = EventHead(92, 0x2A0, 0);
        // 92 is the 28-byte head, the 60-byte frame head and the 4-byte data length word at 88;
        // the 33 data bytes follow.
        f.frameHead(28, kHeadWords).u32(88, 33).append(data);
        // The body length becomes 33 + 68 = 101, which is the 125-byte message less 24.
        f.s32(20, n + 68);
        ExpectEvent(b, f.b);
        // A frame without data: 92 bytes.
        _TBX_S_PVM_OB_MEDIA_DATA e{kCam, FrameHead(), 0, nullptr, 0};
        Fix g = EventHead(92, 0x2A0, 0);
        g.frameHead(28, kHeadWords);
        ExpectEvent(e, g.b);
    }
    {
        SCOPED_TRACE("alarm data");
        _TBX_S_PVM_OB_ALARM_DATA b{};
        b.dwCameraConnId = kCam;
        b.iAlarmType = 2;
        b.tAlarmTime = _TBX_S_TD_DATE_TIME{2024, 5, 6, 7, 8, 9, 0};
        b.iAlarmState = 0;
        strcpy(b.sAlarmText, "VideoMotion");
        b.iParam1 = 11;
        b.iParam2 = -12;
        // The alarm type is at 60, the time at 64 and the text from 80 up to the two params at 592
        // and 596, giving 600 bytes in all.
        ExpectEvent(b, EventHead(600, 0x2A1, 0)
                           .s32(60, 2)
                           .time(64, 2024, 5, 6, 7, 8, 9)
                           .str(80, "VideoMotion")
                           .s32(592, 11)
                           .s32(596, -12)
                           .b);
    }
    {
        SCOPED_TRACE("notify disconnect");
        // The reason is at 28 and the text is in a 64-byte field from 32 to the end at 96.
        std::vector<uint8_t> want = EventHead(96, 0x2A2, 0).s32(28, 200).str(32, "cmd").b;
        std::vector<uint8_t> out(96);
        ASSERT_EQ(TBX_F_PVM_ORDER_BuildNotifyDisconnect(kVendor, kCam, 200, "cmd", out.data(), 96), 96);
        EXPECT_EQ(out, want);
        // A text longer than the field keeps 63 bytes and its terminator.
        ASSERT_EQ(TBX_F_PVM_ORDER_BuildNotifyDisconnect(kVendor, kCam, 1, std::string(80, 't').c_str(),
                                                        out.data(), 96),
                  96);
        EXPECT_EQ(out, EventHead(96, 0x2A2, 0).s32(28, 1).str(32, std::string(63, 't')).b);
        // A 95-byte buffer is refused.
        EXPECT_EQ(TBX_F_PVM_ORDER_BuildNotifyDisconnect(kVendor, kCam, 1, "x", out.data(), 95), 0);
    }
    {
        SCOPED_TRACE("raw data");
        _TBX_S_PVM_OB_RAW_DATA b{kCam, 0, data.data(), n};
        Fix f = EventHead(32, 0x2A3, 0);
        // A raw event has its length word at 28 and then the data, so the body length is 33 + 8 =
        // 41.
        f.u32(28, 33).append(data).s32(20, n + 8);
        ExpectEvent(b, f.b);
    }
    {
        SCOPED_TRACE("download data");
        _TBX_S_PVM_OB_REC_DOWNLOAD_DATA b{kCam, 0x90000002u, FrameHead(), 0, data.data(), n};
        // Download events use type 2, and the download id at 28 shifts the frame head to 32 and
        // the length word to 92, so the body length is 33 + 72.
        Fix f = EventHead(96, 0x301, 2);
        f.u32(28, 0x90000002u).frameHead(32, kHeadWords).u32(92, 33).append(data).s32(20, n + 72);
        ExpectEvent(b, f.b);
    }
    {
        SCOPED_TRACE("download state");
        _TBX_S_PVM_OB_REC_DOWNLOAD_STATE b{kCam, 0x90000002u, 3, 42};
        // The download id is at 28, followed by the two state words at 32 and 36.
        ExpectEvent(b, EventHead(40, 0x302, 2).u32(28, 0x90000002u).s32(32, 3).s32(36, 42).b);
    }
}

} // namespace
