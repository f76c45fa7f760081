// The synchronous layer on its own: orders as it builds them, answers, time-outs and late
// answers, the camera table and its ids, the routing of every event kind to the camera's
// callbacks with the events' length checks, the client callback, the device-state query
// and the login wait. Orders go to the test instead of a bus; answers and events are
// handed up as the bus thread would.
#include "TBX_PVM_ErrorCode.h"
#include "TBX_PVM_OrderMsg.h"
#include "TBX_SYS_Thread.h"
#include "bus_helper.h"
#include "syn_helper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

using bustest::Put32;
using bustest::S32;
using bustest::U32;
using syntest::Answer;
using syntest::Call;
using syntest::CallLayer;
using syntest::Camera;
using syntest::EventMsg;
using syntest::Layer;
using syntest::LogCapture;

namespace {

// The vendor named by every order these tests build; the layer copies it into the head word at
// offset 12, as the first order test checks.
constexpr uint32_t kVendor = 2060;

// Packs each word into four bytes with Put32 at offsets 0, 4, 8 and so on, so {5, 1, 0} gives a
// 12-byte body.
std::vector<uint8_t> Bytes(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> b(words.size() * 4);
    size_t i = 0;
    for (uint32_t w : words) {
        Put32(b, 4 * i++, w);
    }
    return b;
}

// Answers every order at once with the result given and the order's own body.
void AnswerAtOnce(Layer& layer, int32_t result) {
    // The answer is handed up inside the send, on the caller's thread, before the send returns.
    // Calls still succeed, so the layer holds the waiting slot before it sends. The lambda keeps a
    // reference to layer, so the Layer must outlive this responder.
    layer.SetResponder([&layer, result](const std::vector<uint8_t>& m, int) {
        layer.Up(Answer(m, result));
        return 1;
    });
}

// Every entry point given a null layer returns its failure value and writes nothing back:
// CallRemoteProcess returns -1 and leaves result at 7 and buf null, and the others return 0.
TEST(SynLayer, NullHandlesAreRefused) {
    LogCapture log;
    uint32_t result = 7;
    unsigned char* buf = nullptr;
    int32_t cap = 0, len = 0;
    const uint8_t body[4] = {};
    EXPECT_EQ(TBX_F_NXTP_SYN_CallRemoteProcess(nullptr, ORDER_PTZ, kVendor, body, 4, &result, &buf, &cap,
                                               &len, 100),
              -1);
    // Exactly one log line for the refused call, so the null check logs once and stops before any
    // other step that logs.
    EXPECT_EQ(log.Count("TBX_F_NXTP_SYN_CallRemoteProcess in_hNxtpSrv is NULL."), 1);
    EXPECT_EQ(result, 7u);
    EXPECT_EQ(buf, nullptr);
    uint32_t trans = 0;
    EXPECT_EQ(TBX_F_NXTP_SYN_SendRequData(nullptr, ORDER_PTZ, kVendor, body, 4, &trans, 0), 0);
    EXPECT_EQ(TBX_F_NXTP_SYN_SendNoTransRequData(nullptr, body, 4), 0);
    EXPECT_EQ(TBX_F_NXTP_SYN_CreateCameraData(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr, nullptr),
              0u);
    EXPECT_EQ(TBX_F_NXTP_SYN_DeleteCameraData(nullptr, 1), 0);
    _TBX_S_NXTP_SYN_DEV_STATE_DATA dev{};
    EXPECT_EQ(TBX_F_NXTP_SYN_QueryDevState(nullptr, &dev, 1, nullptr, 10), 0);
    EXPECT_EQ(TBX_F_NXTP_SYN_WaitLoginServerState(nullptr, 1000), 0);
    EXPECT_EQ(TBX_F_NXTP_SYN_DestroyProtocolBusServer(nullptr), 0);
    // Output buffers left unset on purpose: with a null layer the getters refuse before they use
    // them.
    char text[64];
    uint16_t port;
    unsigned char table[TBX_D_NXTP_STORAGE_SRV_TABLE_SIZE];
    EXPECT_EQ(TBX_F_NXTP_SYN_SetUserClientInfo(nullptr, "u", 0, "c"), 0);
    EXPECT_EQ(TBX_F_NXTP_SYN_QueryServerConnState(nullptr), 0);
    EXPECT_EQ(TBX_F_NXTP_SYN_GetServerIpaddr(nullptr, text), 0);
    EXPECT_EQ(TBX_F_NXTP_SYN_GetServerFlag(nullptr, text), 0);
    EXPECT_EQ(TBX_F_NXTP_SYN_GetAuthSrvAddr(nullptr, text, &port), 0);
    EXPECT_EQ(TBX_F_NXTP_SYN_GetStorageSrvAddr(nullptr, table), 0);
    EXPECT_EQ(TBX_F_NXTP_SYN_CheckIfLoginServerOver(nullptr), 0);
    EXPECT_EQ(TBX_F_NXTP_SYN_SetIdleDevP2pConnTimeout(nullptr, 30), 0);
    EXPECT_EQ(TBX_F_NXTP_SYN_SetConnectSpecServer(nullptr, 1), 0);
    EXPECT_EQ(TBX_F_NXTP_SYN_SetUdpTransConn(nullptr, 1), 0);
    EXPECT_EQ(TBX_F_NXTP_SYN_SetNicState(nullptr, 1), 0);
    EXPECT_EQ(TBX_F_NXTP_SYN_SetLocalUDP(nullptr, 1, 5), 0);
    // SetLocalUDP is the only call here besides CallRemoteProcess whose refusal log line is
    // checked.
    EXPECT_EQ(log.Count("TBX_F_NXTP_SYN_SetLocalUDP fail,pNxtpSynModuleData is nil"), 1);
}

// A device error in the answer is not a failed call: ret is 0 and the answer's result word comes
// back in result, here 2004 for the password error the responder sends.
TEST(SynLayer, AnOrderIsBuiltAndItsAnswerReturnedWithTheModuleResult) {
    Layer layer;
    // The module refuses with a device result: the call itself succeeded.
    layer.SetResponder([&](const std::vector<uint8_t>& m, int) {
        layer.Up(Answer(m, TBX_D_PVM_ERRORCODE_PASSWORD_ERROR, {1, 2, 3, 4, 9, 8, 7}));
        return 1;
    });
    // Twelve bytes of body, so the order sent is 24 + 12 = 36 bytes.
    const std::vector<uint8_t> body = Bytes({0x00A50003, 0x11, 0x22});
    Call c = CallLayer(layer.handle(), ORDER_OPEN_REALPLAY, kVendor, body, 1000);
    EXPECT_EQ(c.ret, 0);
    EXPECT_EQ(c.result, 2004u);
    // The reply is the answer from offset 24 on.
    EXPECT_EQ(c.reply, (std::vector<uint8_t>{1, 2, 3, 4, 9, 8, 7}));

    ASSERT_EQ(layer.SentCount(), 1u);
    const std::vector<uint8_t> m = layer.Sent()[0];
    // The order is the 24-byte head and then the body. The head holds the code at 0 and 0 at 4,
    // where Answer puts 1. It holds the transaction id at 8, with the high bit set for a waiting
    // call, the vendor at 12, result 0 at 16 and the body length at 20.
    ASSERT_EQ(m.size(), 24 + body.size());
    EXPECT_EQ(S32(m, 0), ORDER_OPEN_REALPLAY);
    EXPECT_EQ(S32(m, 4), 0);
    EXPECT_NE(U32(m, 8) & 0x80000000u, 0u);
    EXPECT_EQ(U32(m, 12), kVendor);
    EXPECT_EQ(S32(m, 16), 0);
    EXPECT_EQ(S32(m, 20), static_cast<int>(body.size()));
    EXPECT_TRUE(std::equal(body.begin(), body.end(), m.begin() + 24));
}

// Both calls below send the head alone: one passes a null body with length 12, the other a body
// with length -1.
TEST(SynLayer, NoBodySendsTheHeadAloneAndAnAnswerWithoutBodyGivesAnEmptyReply) {
    Layer layer;
    layer.SetResponder([&](const std::vector<uint8_t>& m, int) {
        // The first 24 bytes of the order, with a result word of 0, are a complete answer that has
        // no body.
        layer.Up(std::vector<uint8_t>(m.begin(), m.begin() + 24)); // head only: answered, result 0
        return 1;
    });
    // The caller's buffer already holds something: its length becomes 0, the buffer stays.
    unsigned char* buf = static_cast<unsigned char*>(malloc(16));
    // The buffer the caller passes in is reused: after an empty reply len drops to 0 while cap and
    // the buffer stay as they were.
    int32_t cap = 16, len = 16;
    uint32_t result = 99;
    EXPECT_EQ(TBX_F_NXTP_SYN_CallRemoteProcess(layer.handle(), ORDER_RMY_REBOOT, kVendor, nullptr, 12,
                                               &result, &buf, &cap, &len, 1000),
              0);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(cap, 16);
    // The caller still owns the buffer after the call and frees it through the layer's release
    // function.
    TBX_F_NXTP_SYN_ReleaseDataBuf(buf);
    const std::vector<uint8_t> body = {9, 9, 9, 9};
    // Null reply outputs are accepted, and the call then returns only its status and result.
    EXPECT_EQ(TBX_F_NXTP_SYN_CallRemoteProcess(layer.handle(), ORDER_RMY_REBOOT, kVendor, body.data(), -1,
                                               &result, nullptr, nullptr, nullptr, 1000),
              0);
    // Both orders were 24 bytes with a body length word of 0.
    for (const auto& m : layer.Sent()) {
        EXPECT_EQ(m.size(), 24u);
        EXPECT_EQ(S32(m, 20), 0);
    }
}

// With no responder, every send counts as queued. Nothing answers, so the 30 ms wait runs out and
// the call returns 251.
TEST(SynLayer, AnAnswerAfterTheTimeOutIsOnlyLogged) {
    LogCapture log;
    Layer layer; // orders go nowhere
    Call c = CallLayer(layer.handle(), ORDER_GET_CONFIG, kVendor, Bytes({5, 1, 0}), 30);
    EXPECT_EQ(c.ret, 251);
    ASSERT_EQ(layer.SentCount(), 1u);
    const std::vector<uint8_t> order = layer.Sent()[0];
    // This answer comes after the caller has given up. Nobody holds its transaction id, so the
    // layer only logs the message code, the id as eight hex digits and the result.
    layer.Up(Answer(order, 2004));
    char line[160];
    snprintf(
        line, sizeof line,
        "TBX_F_NXTP_SYN_TRANS_PR_DoRecvTrans no find, iMsgId: 0x0270, dwTransId: 0x%8.8X, iResult: 2004.",
        U32(order, 8));
    EXPECT_EQ(log.Count(line), 1);
    // The slot is free again: the next call is answered normally.
    AnswerAtOnce(layer, 0);
    EXPECT_EQ(CallLayer(layer.handle(), ORDER_GET_CONFIG, kVendor, Bytes({5, 1, 0}), 1000).ret, 0);
}

// A responder that returns 0 refuses the order, so the waiting call fails at once with 252 and
// logs the send failure a single time.
TEST(SynLayer, AnOrderThatCannotBeQueuedFailsWith252) {
    LogCapture log;
    Layer layer;
    layer.SetResponder([](const std::vector<uint8_t>&, int) { return 0; });
    EXPECT_EQ(CallLayer(layer.handle(), ORDER_PTZ, kVendor, Bytes({1, 2, 3, 4, 5}), 1000).ret, 252);
    EXPECT_EQ(log.Count("TBX_F_NXTP_SYN_TRANS_CallRemoteProcess TBX_F_NXTP_SYN_TRANS_PR_SendRequData fail."),
              1);
    // Each failed call gave its slot back: more than 512 of them still find one.
    for (int i = 0; i < 600; ++i) {
        // A timeout of 0 still gives 252, because the refusal comes before any wait. Six hundred
        // calls would run out of slots if a refused call kept its slot.
        ASSERT_EQ(CallLayer(layer.handle(), ORDER_PTZ, kVendor, Bytes({1}), 0).ret, 252);
    }
    uint32_t trans = 0;
    // A non-waiting send that is refused returns 0 and logs its own line, not the waiting call's
    // line.
    EXPECT_EQ(
        TBX_F_NXTP_SYN_SendRequData(layer.handle(), ORDER_FORCE_I_FRAME, kVendor, nullptr, 0, &trans, 0), 0);
    EXPECT_EQ(log.Count("TBX_F_NXTP_SYN_TRANS_SendRequData TBX_F_NXTP_SYN_TRANS_PR_SendRequData fail."), 1);
}

// Forty waiting calls and then forty non-waiting sends share one sequence of transaction ids.
TEST(SynLayer, TransactionIdsOfWaitingAndNonWaitingSends) {
    Layer layer;
    AnswerAtOnce(layer, 0);
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(CallLayer(layer.handle(), ORDER_PTZ, kVendor, Bytes({1}), 1000).ret, 0);
    }
    // With the responder removed, each non-waiting send is recorded and counts as queued, so it
    // returns 1 without waiting for any answer.
    layer.SetResponder(nullptr);
    std::vector<uint32_t> sendIds;
    for (int i = 0; i < 40; ++i) {
        uint32_t trans = 0;
        ASSERT_EQ(
            TBX_F_NXTP_SYN_SendRequData(layer.handle(), ORDER_FORCE_I_FRAME, kVendor, nullptr, 0, &trans, 5),
            1);
        sendIds.push_back(trans);
    }
    const auto sent = layer.Sent();
    ASSERT_EQ(sent.size(), 80u);
    std::set<uint32_t> highs;
    for (size_t i = 0; i < sent.size(); ++i) {
        const uint32_t id = U32(sent[i], 8);
        // High bit for the waiting calls only; the low 24 bits count up across both kinds.
        EXPECT_EQ((id & 0x80000000u) != 0, i < 40) << i;
        if (i > 0) {
            // The masked compare allows the 24-bit counter to wrap: a previous low part of
            // 0xFFFFFF must be followed by 0.
            EXPECT_EQ(id & 0xFFFFFFu, (U32(sent[i - 1], 8) + 1) & 0xFFFFFFu) << i;
        }
        // A non-waiting send hands back, through its out parameter, the id it put in the order.
        if (i >= 40) {
            EXPECT_EQ(id, sendIds[i - 40]);
        }
        // Keeps bits 24 to 30: an id such as 0x85000123 gives 0x05.
        highs.insert((id >> 24) & 0x7F);
    }
    // Seven random bits above the counter.
    EXPECT_GT(highs.size(), 10u);
}

// A message that already has its head is sent as it is, byte for byte, with a send timeout of 0.
TEST(SynLayer, ACompleteMessageGoesOutUnchanged) {
    Layer layer;
    int timeout = -1;
    layer.SetResponder([&](const std::vector<uint8_t>&, int t) {
        timeout = t;
        return 1;
    });
    const std::vector<uint8_t> msg = bustest::Order(ORDER_SRV_QUERY_DEV_STATE, 0, 0, Bytes({1, 0, 0x41, 0}));
    EXPECT_EQ(TBX_F_NXTP_SYN_SendNoTransRequData(layer.handle(), msg.data(), static_cast<int>(msg.size())),
              1);
    ASSERT_EQ(layer.SentCount(), 1u);
    EXPECT_EQ(layer.Sent()[0], msg);
    EXPECT_EQ(timeout, 0);
    // A length of 0 is refused with 0.
    EXPECT_EQ(TBX_F_NXTP_SYN_SendNoTransRequData(layer.handle(), msg.data(), 0), 0);
}

// ---------------------------------------------------------------------------------------
// Cameras

TEST(SynLayer, FiveHundredTwelveCamerasWithIdsThatNameTheirSlots) {
    // 513 cameras are built at full size once, so the vector never grows and never moves them.
    // Only 512 fit in the table.
    Layer layer;
    std::vector<Camera> cams(513);
    std::vector<uint32_t> ids;
    for (int i = 0; i < 512; ++i) {
        const uint32_t id = cams[i].Register(layer.handle());
        ASSERT_NE(id, 0u);
        // The low 16 bits of a camera id are its slot number, and the high 16 bits are never 0.
        EXPECT_EQ(id & 0xFFFF, static_cast<uint32_t>(i));
        EXPECT_NE(id >> 16, 0u);
        ids.push_back(id);
    }
    // With all 512 slots taken, the next registration gets id 0.
    EXPECT_EQ(cams[512].Register(layer.handle()), 0u);

    // A freed slot is taken again with another id; the old id is stale from then on.
    const uint32_t old = ids[100];
    // The first delete frees the slot and returns 1. Deleting the same id again finds nothing and
    // returns 0.
    EXPECT_EQ(TBX_F_NXTP_SYN_DeleteCameraData(layer.handle(), old), 1);
    EXPECT_EQ(TBX_F_NXTP_SYN_DeleteCameraData(layer.handle(), old), 0);
    // The only free slot is 100, so the new camera lands there. Its high half differs from the old
    // one, so the two ids differ.
    const uint32_t fresh = cams[512].Register(layer.handle());
    EXPECT_EQ(fresh & 0xFFFF, 100u);
    EXPECT_NE(fresh, old);
    EXPECT_EQ(TBX_F_NXTP_SYN_DeleteCameraData(layer.handle(), old), 0);
    // Ids whose slot is out of the table are ignored.
    EXPECT_EQ(TBX_F_NXTP_SYN_DeleteCameraData(layer.handle(), 0x12340200), 0);
    EXPECT_EQ(TBX_F_NXTP_SYN_DeleteCameraData(layer.handle(), 0xFFFFFFFF), 0);

    // Events for the stale id reach nobody; the slot's new camera gets its own.
    layer.Up(EventMsg(ORDER_RAW_DATA, old, {0, 0, 0, 0, 1, 2}));
    layer.Up(EventMsg(ORDER_RAW_DATA, fresh, {0, 0, 0, 0, 3}));
    EXPECT_EQ(cams[100].Total(), 0u);
    ASSERT_EQ(cams[512].PortCalls().size(), 1u);
    EXPECT_EQ(cams[512].PortCalls()[0].data, std::vector<uint8_t>{3});
}

// One event kind and what the camera must see of it.
struct EventCase {
    // The case name becomes the suffix of the test name through the instantiation's name lambda.
    const char* name;
    int code;
    int type;
    std::vector<uint8_t> rest; // body after the camera connection id
    // Counts of media, alarm, state and port calls.
    size_t media, alarm, state, port;
};

// A body of n bytes that all hold fill; it gives the event sizes in the table as 28 + n.
std::vector<uint8_t> Rest(size_t n, uint8_t fill = 0) {
    return std::vector<uint8_t>(n, fill);
}

// A 64-byte media head and then dataLen data bytes of 0xC3, so the whole event is 24 + 4 + 64 +
// dataLen bytes; MediaRest(0) is the 92-byte case.
std::vector<uint8_t> MediaRest(size_t dataLen) {
    std::vector<uint8_t> r(64 + dataLen, 0xC3);
    std::fill(r.begin(), r.begin() + 64, 0);
    Put32(r, 0, 1);           // audio
    Put32(r, 4, 0xDEADBEEF);  // timestamp
    Put32(r, 32, 21);         // audio codec
    Put32(r, 60, 0x7FFFFFFF); // a stated length the layer does not trust
    return r;
}

// Each case sends one event to a single camera and counts what each of its callbacks received.
class SynEvents : public ::testing::TestWithParam<EventCase> {};

TEST_P(SynEvents, AreRoutedToTheCameraOrDroppedWhenShorterThanTheirLayout) {
    const EventCase& c = GetParam();
    LogCapture log;
    Layer layer;
    Camera cam, other;
    // A second camera is registered first, so delivery must follow the id in the event and not
    // simply reach whichever camera comes first.
    other.Register(layer.handle());
    const uint32_t id = cam.Register(layer.handle());
    layer.Up(EventMsg(c.code, id, c.rest, c.type));
    EXPECT_EQ(cam.MediaCalls().size(), c.media);
    EXPECT_EQ(cam.AlarmCalls().size(), c.alarm);
    EXPECT_EQ(cam.StateCalls().size(), c.state);
    EXPECT_EQ(cam.PortCalls().size(), c.port);
    EXPECT_EQ(other.Total(), 0u);
    // No camera event ever reaches the client callback, whether it is delivered or dropped.
    EXPECT_TRUE(layer.ClientMsgs().empty());
    // A dropped event is logged exactly once.
    if (c.media + c.alarm + c.state + c.port == 0) {
        EXPECT_EQ(log.Count("TBX_F_NXTP_SYN_TRANS_PR_DoNotTransEvent iMsgId"), 1);
    }
}

// Each name gives the full message size, 28 + rest. The first of each pair has exactly the length
// its layout needs and is delivered. The second is one byte short and is dropped. A 40-byte
// download state makes two state calls.
INSTANTIATE_TEST_SUITE_P(
    Table, SynEvents,
    ::testing::Values(EventCase{"media_92_bytes", ORDER_MEDIA_DATA, 0, MediaRest(0), 1, 0, 0, 0},
                      EventCase{"media_91_bytes", ORDER_MEDIA_DATA, 0, Rest(63), 0, 0, 0, 0},
                      EventCase{"alarm_600_bytes", ORDER_ALARM_DATA, 0, Rest(572), 0, 1, 0, 0},
                      EventCase{"alarm_599_bytes", ORDER_ALARM_DATA, 0, Rest(571), 0, 0, 0, 0},
                      EventCase{"disconnect_96_bytes", ORDER_NOTIFY_DISCONNECT, 0, Rest(68), 0, 0, 1, 0},
                      EventCase{"disconnect_95_bytes", ORDER_NOTIFY_DISCONNECT, 0, Rest(67), 0, 0, 0, 0},
                      EventCase{"raw_32_bytes", ORDER_RAW_DATA, 0, Rest(4), 0, 0, 0, 1},
                      EventCase{"raw_31_bytes", ORDER_RAW_DATA, 0, Rest(3), 0, 0, 0, 0},
                      EventCase{"download_96_bytes", EVENT_REC_DOWNLOAD_DATA, 2, Rest(68), 1, 0, 0, 0},
                      EventCase{"download_95_bytes", EVENT_REC_DOWNLOAD_DATA, 2, Rest(67), 0, 0, 0, 0},
                      EventCase{"download_state_40_bytes", EVENT_REC_DOWNLOAD_STATE, 2, Rest(12), 0, 0, 2, 0},
                      EventCase{"download_state_39_bytes", EVENT_REC_DOWNLOAD_STATE, 2, Rest(11), 0, 0, 0,
                                0}),
    [](const auto& info) { return std::string(info.param.name); });

// Checks which fields of each event kind reach which callback arguments, and from which offsets.
TEST(SynLayer, EventContentsReachTheCallbacks) {
    Layer layer;
    Camera cam;
    const uint32_t id = cam.Register(layer.handle());

    // Media: the head as written, the data from offset 92 with the length the message gives.
    std::vector<uint8_t> media = MediaRest(5);
    layer.Up(EventMsg(ORDER_MEDIA_DATA, id, media));
    // Download data: handle, head, data from offset 96.
    std::vector<uint8_t> dl(4);
    Put32(dl, 0, 0x4D);
    std::vector<uint8_t> dlMedia = MediaRest(3);
    Put32(dlMedia, 48, 1); // last frame of the file
    dl.insert(dl.end(), dlMedia.begin(), dlMedia.end());
    layer.Up(EventMsg(EVENT_REC_DOWNLOAD_DATA, id, dl, 2));
    // Live media comes with kind 0 and value 0. Download data comes with kind 2, and the handle
    // arrives as value.
    auto m = cam.MediaCalls();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].id, id);
    EXPECT_EQ(m[0].kind, 0);
    EXPECT_EQ(m[0].value, 0u);
    EXPECT_EQ(m[0].head.iMediaType, 1);
    EXPECT_EQ(m[0].head.dwTimestamp, 0xDEADBEEFu);
    EXPECT_EQ(m[0].head.iAudioCodecId, 21);
    EXPECT_EQ(m[0].data, std::vector<uint8_t>(5, 0xC3));
    EXPECT_EQ(m[1].kind, 2);
    EXPECT_EQ(m[1].value, 0x4Du);
    EXPECT_EQ(m[1].head.iPlayEndMark, 1);
    EXPECT_EQ(m[1].data, std::vector<uint8_t>(3, 0xC3));

    // Alarm: the 96-byte record from the 600-byte event.
    std::vector<uint8_t> alarm(572, 0);
    memcpy(alarm.data(), "source", 6);
    Put32(alarm, 32, 3);                                                 // kind
    const uint8_t time[12] = {0xE8, 0x07, 3, 0, 9, 8, 7, 6, 0, 0, 0, 0}; // 2024-03-09 08:07:06
    memcpy(alarm.data() + 36, time, 12);
    Put32(alarm, 48, 1); // state
    std::string text(100, 'x');
    text.replace(0, 5, "front");
    memcpy(alarm.data() + 52, text.data(), text.size());
    Put32(alarm, 564, 0x11223344);
    Put32(alarm, 568, 0xFFFFFFFE);
    // Body offsets map to record offsets as follows. The kind goes from 32 to 4, the 12 time bytes
    // from 36 to 8, and the state from 48 to 20. The text goes from 52 into the 64-byte field at
    // 24, kept to 63 characters and a terminator. The words at 564 and 568 go to 88 and 92.
    layer.Up(EventMsg(ORDER_ALARM_DATA, id, alarm));
    auto a = cam.AlarmCalls();
    ASSERT_EQ(a.size(), 1u);
    const std::vector<uint8_t>& r = a[0].record;
    ASSERT_EQ(r.size(), 96u);
    EXPECT_EQ(U32(r, 0), id);
    EXPECT_EQ(S32(r, 4), 3);
    EXPECT_TRUE(std::equal(time, time + 12, r.begin() + 8));
    EXPECT_EQ(S32(r, 20), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data() + 24)), text.substr(0, 63));
    EXPECT_EQ(U32(r, 88), 0x11223344u);
    EXPECT_EQ(S32(r, 92), -2);

    // Disconnect notice: reason and text; the text is cut inside its 64-byte field.
    std::vector<uint8_t> gone(68, 'y');
    Put32(gone, 0, 200);
    layer.Up(EventMsg(ORDER_NOTIFY_DISCONNECT, id, gone));
    // Download state: state, then percent.
    layer.Up(EventMsg(EVENT_REC_DOWNLOAD_STATE, id, Bytes({0x4D, 2, 55}), 2));
    // Three state calls in order. The first is the notice, with kind 0, the reason as code and a
    // text. Then the download state makes two calls, each with the handle as value and no text:
    // kind 2 with the state as code, and kind 3 with the percent.
    auto s = cam.StateCalls();
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].kind, 0);
    EXPECT_EQ(s[0].code, 200);
    EXPECT_TRUE(s[0].hasText);
    EXPECT_EQ(s[0].text, std::string(63, 'y'));
    EXPECT_EQ(s[1].kind, 2);
    EXPECT_EQ(s[1].value, 0x4Du);
    EXPECT_EQ(s[1].code, 2);
    EXPECT_FALSE(s[1].hasText);
    EXPECT_EQ(s[2].kind, 3);
    EXPECT_EQ(s[2].value, 0x4Du);
    EXPECT_EQ(s[2].code, 55);
    // After these events the camera's record holds state 3, the value a disconnect notice leaves,
    // as the next test shows for a camera without callbacks.
    EXPECT_EQ(layer.handle()->pCamera[id & 0xFFFF]->iState, 3);

    // Raw port data: the bytes after offset 32.
    layer.Up(EventMsg(ORDER_RAW_DATA, id, {9, 9, 9, 9, 1, 2, 3}));
    ASSERT_EQ(cam.PortCalls().size(), 1u);
    EXPECT_EQ(cam.PortCalls()[0].data, (std::vector<uint8_t>{1, 2, 3}));
}

// The camera below has no callbacks. The other ids name an empty slot, slot 512 past the table,
// and slot 0 with a high half of 0, which no registered id has. Every event for them is dropped
// without error.
TEST(SynLayer, EventsForUnknownCamerasAndCamerasWithoutThatCallbackGoNowhere) {
    LogCapture log;
    Layer layer;
    // Registered with no callbacks at all.
    const uint32_t bare =
        TBX_F_NXTP_SYN_CreateCameraData(layer.handle(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(bare, 0u);
    for (uint32_t id : {bare, 0x00010007u, 0x00010200u, 0u}) {
        layer.Up(EventMsg(ORDER_MEDIA_DATA, id, MediaRest(4)));
        layer.Up(EventMsg(ORDER_ALARM_DATA, id, Rest(572)));
        layer.Up(EventMsg(ORDER_NOTIFY_DISCONNECT, id, Rest(68)));
        layer.Up(EventMsg(ORDER_RAW_DATA, id, Rest(8)));
        layer.Up(EventMsg(EVENT_REC_DOWNLOAD_DATA, id, Rest(70), 2));
        layer.Up(EventMsg(EVENT_REC_DOWNLOAD_STATE, id, Rest(12), 2));
    }
    EXPECT_TRUE(layer.ClientMsgs().empty());
    // The three unknown ids' raw data are logged; the registered camera's is not.
    EXPECT_EQ(log.Count("TBX_F_NXTP_SYN_TRANS_PR_DoNotTransEvent_ORDER_RAW_DATA pCameraData NULL."), 3);
    // The notice still marks the registered camera disconnected.
    EXPECT_EQ(layer.handle()->pCamera[bare & 0xFFFF]->iState, 3);
}

// Messages that belong to no camera and to no waiting call go to the client callback unchanged and
// in order. Twelve bytes are enough to be passed on, even for an unknown code, while seven bytes
// are not.
TEST(SynLayer, BusNoticesAndAnswersToNonWaitingSendsGoToTheClient) {
    LogCapture log;
    Layer layer;
    Camera cam;
    cam.Register(layer.handle());
    const std::vector<std::vector<uint8_t>> toClient = {
        bustest::Order(EVENT_SRV_DEV_STATE_NOTIFY, 0, 0, Rest(36), 2),
        bustest::Order(EVENT_CONN_SRV_INFO_NOTIFY, 0, 0, Rest(76), 2),
        Answer(bustest::Order(ORDER_SRV_QUERY_DEV_STATE, 0, 0, Bytes({1, 0})), 3),
        // The answer to a non-waiting send: its id has the high bit clear.
        Answer(bustest::Order(ORDER_PTZ, kVendor, 0x05000123, Bytes({0, 1})), 0),
        // A code nobody knows, even shorter than a head.
        {0x77, 0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& m : toClient) {
        layer.Up(m);
    }
    EXPECT_EQ(layer.ClientMsgs(), toClient);
    // Too short to say what it is: dropped.
    layer.Up({0x51, 0x01, 0, 0, 0, 0, 0});
    // A waiting call's id that no call holds: logged, not given to the client.
    layer.Up(Answer(bustest::Order(ORDER_PTZ, kVendor, 0x80000077, Bytes({0})), 0));
    EXPECT_EQ(layer.ClientMsgs().size(), toClient.size());
    EXPECT_EQ(log.Count("TBX_F_NXTP_SYN_TRANS_PR_DoRecvTrans no find"), 1);
    EXPECT_EQ(cam.Total(), 0u);
}

// ---------------------------------------------------------------------------------------
// Device-state query

struct QueryCase {
    const char* name;
    int32_t result;
    int32_t replyCount; // count word of the reply
    int replyEntries;   // entries actually in the reply
    // Whether the query should return 1 and copy the answer back into the caller's table.
    bool ok;
};

class SynQuery : public ::testing::TestWithParam<QueryCase> {};

// The responder answers with a count word and an interval of 45. Then come replyEntries entries of
// 36 bytes each: a 32-byte id "DEV-i" and the state i + 1 at offset 32.
TEST_P(SynQuery, CopiesStatesBackOnlyFromAnAnswerOfTheRightShape) {
    const QueryCase& c = GetParam();
    Layer layer;
    layer.SetResponder([&](const std::vector<uint8_t>& m, int) {
        std::vector<uint8_t> reply = Bytes({static_cast<uint32_t>(c.replyCount), 45});
        for (int i = 0; i < c.replyEntries; ++i) {
            std::vector<uint8_t> e(36, 0);
            snprintf(reinterpret_cast<char*>(e.data()), 32, "DEV-%d", i);
            Put32(e, 32, static_cast<uint32_t>(i + 1));
            reply.insert(reply.end(), e.begin(), e.end());
        }
        layer.Up(Answer(m, c.result, reply));
        return 1;
    });
    _TBX_S_NXTP_SYN_DEV_STATE_DATA table[2] = {};
    snprintf(table[0].sDevId, sizeof table[0].sDevId, "DEV-0");
    // All 32 bytes of this id are 'Z' with no terminator. The request must still carry it cut to
    // 31 characters and terminated.
    memset(table[1].sDevId, 'Z', sizeof table[1].sDevId); // 32 characters, no terminator
    table[0].iState = -5;
    table[1].iState = -5;
    int32_t interval = -1;
    // The query succeeds only when the result is 0, the count word equals the two asked for, and
    // exactly two entries follow (8 + 72 bytes). Otherwise nothing in the table or the interval is
    // touched.
    EXPECT_EQ(TBX_F_NXTP_SYN_QueryDevState(layer.handle(), table, 2, &interval, 1000), c.ok ? 1 : 0);
    if (c.ok) {
        EXPECT_EQ(interval, 45);
        // On success the ids are copied back along with the states, so entry 1 now reads "DEV-1".
        EXPECT_STREQ(table[1].sDevId, "DEV-1");
        EXPECT_EQ(table[0].iState, 1);
        EXPECT_EQ(table[1].iState, 2);
    } else {
        EXPECT_EQ(interval, -1);
        EXPECT_EQ(table[0].iState, -5);
        EXPECT_EQ(table[1].iState, -5);
        // After a failure the unterminated id is still intact, up to its last byte.
        EXPECT_EQ(table[1].sDevId[31], 'Z');
    }
    // The request: order 0x101 to vendor 0, count, 0, the ids cut to 31 characters.
    ASSERT_EQ(layer.SentCount(), 1u);
    const std::vector<uint8_t> m = layer.Sent()[0];
    // A head, then count and 0, then two 36-byte entries, each an id field and the caller's state
    // word.
    ASSERT_EQ(m.size(), 24u + 8 + 72);
    EXPECT_EQ(S32(m, 0), ORDER_SRV_QUERY_DEV_STATE);
    EXPECT_EQ(U32(m, 12), 0u);
    // Entry 0's id starts at 32 and its state at 64, and entry 1's id starts at 68.
    EXPECT_EQ(S32(m, 24), 2);
    EXPECT_EQ(S32(m, 28), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(m.data() + 32), "DEV-0");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.data() + 68)), std::string(31, 'Z'));
    EXPECT_EQ(S32(m, 64), -5);
}

INSTANTIATE_TEST_SUITE_P(Table, SynQuery,
                         ::testing::Values(QueryCase{"answered", 0, 2, 2, true},
                                           QueryCase{"refused", 3, 2, 2, false},
                                           QueryCase{"other_count", 0, 1, 2, false},
                                           QueryCase{"short", 0, 2, 1, false},
                                           QueryCase{"long", 0, 2, 3, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SynLayer, DeviceStateQueryRefusesBadArgumentsAndTimesOut) {
    Layer layer;
    _TBX_S_NXTP_SYN_DEV_STATE_DATA table[1] = {};
    int32_t interval = 0;
    // A null table and counts of 0, -1 and 0x7FFFFFFF are all refused before any order is sent.
    EXPECT_EQ(TBX_F_NXTP_SYN_QueryDevState(layer.handle(), nullptr, 1, &interval, 10), 0);
    EXPECT_EQ(TBX_F_NXTP_SYN_QueryDevState(layer.handle(), table, 0, &interval, 10), 0);
    EXPECT_EQ(TBX_F_NXTP_SYN_QueryDevState(layer.handle(), table, -1, &interval, 10), 0);
    EXPECT_EQ(TBX_F_NXTP_SYN_QueryDevState(layer.handle(), table, 0x7FFFFFFF, &interval, 10), 0);
    EXPECT_EQ(layer.SentCount(), 0u);
    // A valid query that nothing answers is sent once and returns 0 when its 20 ms run out.
    EXPECT_EQ(TBX_F_NXTP_SYN_QueryDevState(layer.handle(), table, 1, &interval, 20), 0);
    EXPECT_EQ(layer.SentCount(), 1u);
}

// ---------------------------------------------------------------------------------------
// Timer pass

struct SelfDeleter {
    // A camera that deletes itself from inside its own timer callback; the delete must succeed
    // there, returning 1.
    _TBX_S_NXTP_SYN_MODULE_DATA* layer;
    uint32_t id = 0;
    int calls = 0;
    static void OnTimer(void* user, uint32_t id) {
        auto* self = static_cast<SelfDeleter*>(user);
        ++self->calls;
        EXPECT_EQ(id, self->id);
        EXPECT_EQ(TBX_F_NXTP_SYN_DeleteCameraData(self->layer, id), 1);
    }
};

// The cameras take slots 0 to 4 in the order they register. The camera in slot 3 is deleted before
// any pass. The one in slot 2 deletes itself during the first pass, and b in slot 4 is still
// called after it. Cameras without a timer callback are skipped.
TEST(SynLayer, TheTimerPassCallsEveryCameraWithATimerAndACameraMayLeaveFromIt) {
    Layer layer;
    Camera a, b, none, gone;
    a.Register(layer.handle());
    none.Register(layer.handle(), false);
    SelfDeleter self{layer.handle()};
    self.id =
        TBX_F_NXTP_SYN_CreateCameraData(layer.handle(), nullptr, nullptr, nullptr, nullptr,
                                        &SelfDeleter::OnTimer, &self, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(self.id, 0u);
    const uint32_t goneId = gone.Register(layer.handle());
    b.Register(layer.handle());
    ASSERT_EQ(TBX_F_NXTP_SYN_DeleteCameraData(layer.handle(), goneId), 1);
    TBX_F_NXTP_SYN_TimerCallback(layer.handle());
    TBX_F_NXTP_SYN_TimerCallback(layer.handle());
    EXPECT_EQ(a.Timers(), 2);
    EXPECT_EQ(b.Timers(), 2);
    EXPECT_EQ(none.Timers(), 0);
    EXPECT_EQ(gone.Timers(), 0);
    // On the second pass the slot of the self-deleting camera is empty, so it is not called again.
    EXPECT_EQ(self.calls, 1); // deleted itself during the first pass
}

// A wait shorter than one 100 ms step returns 0 in under 50 ms. A 250 ms wait sleeps through at
// least two full steps before it gives up, so at least 200 ms pass.
TEST(SynLayer, WaitLoginServerStateLooksEvery100Ms) {
    Layer layer; // no bus: the login never ends
    int64_t t0 = TBX_F_THREAD_MonotonicMs();
    EXPECT_EQ(TBX_F_NXTP_SYN_WaitLoginServerState(layer.handle(), 50), 0);
    EXPECT_LT(TBX_F_THREAD_MonotonicMs() - t0, 50);
    t0 = TBX_F_THREAD_MonotonicMs();
    EXPECT_EQ(TBX_F_NXTP_SYN_WaitLoginServerState(layer.handle(), 250), 0);
    const int64_t took = TBX_F_THREAD_MonotonicMs() - t0;
    EXPECT_GE(took, 200); // two looks, 100 ms apart
    EXPECT_LT(took, 2000);
}

} // namespace
