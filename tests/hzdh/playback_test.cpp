// Playback of one recorded file by the HZDH module on a fake bus: the BACKPLAY_REQ written
// from the wire layout, frames held in the camera's list and let up one video frame per
// pacing tick (the pacing timer's clock stepped by the test), presentation times relative to
// the play start, the end marker after the device's end of file, user and device pauses,
// the seek, time sections played file by file with their seek, and the answers to bad orders.
#include "TBX_PVM_DP_HZDH_Record.h"
#include "TBX_PVM_ErrorCode.h"
#include "TBX_PVM_OrderBody.h"
#include "TBX_TOOLS_Queue.h"
#include "TBX_VPI_TOOLS_MediaFrameList.h"
#include "hzdh_helper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <string>
#include <unistd.h>

namespace {

using namespace hzdhtest;
using tbxharness::IdBody;
using tbxharness::MakeOrder;

constexpr uint32_t kCam = 0x2A010001u;
constexpr int kCh = 2;
// 2024-05-06 07:08:09 UTC.
constexpr long kT0 = 1714979289;

uint32_t Packed(long t) {
    const time_t tt = static_cast<time_t>(t);
    struct tm d;
    gmtime_r(&tt, &d);
    return static_cast<uint32_t>(((d.tm_year + 1900 - 2000) << 26) | ((d.tm_mon + 1) << 22) |
                                 (d.tm_mday << 17) | (d.tm_hour << 12) | (d.tm_min << 6) | d.tm_sec);
}

// A "ZLAV" frame as the device sends it.
std::vector<uint8_t> Zlav(uint8_t type, long t, const std::vector<uint8_t>& ext,
                          const std::vector<uint8_t>& payload) {
    const uint32_t total = static_cast<uint32_t>(24 + ext.size() + payload.size() + 8);
    Fix f(24);
    f.str(0, "ZLAV").u8(4, type).u32(12, total).u32(16, Packed(t)).u8(22, static_cast<uint8_t>(ext.size()));
    f.b.insert(f.b.end(), ext.begin(), ext.end());
    f.b.insert(f.b.end(), payload.begin(), payload.end());
    Fix tail(8);
    tail.str(0, "zlav").u32(4, total);
    f.b.insert(f.b.end(), tail.b.begin(), tail.b.end());
    return f.b;
}
std::vector<uint8_t> Key(long t, uint8_t rate, const std::vector<uint8_t>& payload) {
    return Zlav(0xFD, t, {0, 0, 0, 0, 0, 0, 0, rate}, payload);
}
std::vector<uint8_t> Pred(long t, const std::vector<uint8_t>& payload) {
    return Zlav(0xFC, t, {}, payload);
}

// The ORDER_START_PLAY_RECFILE body: camera, name, range flag and dates (UTC).
std::vector<uint8_t> StartBody(const std::string& name, bool range = false, long from = 0, long to = 0) {
    Fix b(160);
    b.u32(0, kCam).str(4, name).u32(132, range ? 1 : 0);
    for (const auto& [at, t] : {std::pair<size_t, long>{136, from}, {148, to}}) {
        const time_t tt = static_cast<time_t>(t);
        struct tm d;
        gmtime_r(&tt, &d);
        b.u16(at, static_cast<uint16_t>(d.tm_year + 1900))
            .u16(at + 2, static_cast<uint16_t>(d.tm_mon + 1))
            .u8(at + 4, static_cast<uint8_t>(d.tm_mday))
            .u8(at + 5, static_cast<uint8_t>(d.tm_hour))
            .u8(at + 6, static_cast<uint8_t>(d.tm_min))
            .u8(at + 7, static_cast<uint8_t>(d.tm_sec));
    }
    return b.b;
}

std::string FileName(long start, long end, uint32_t kib) {
    return "RF_" + std::to_string(kCh) + "_" + std::to_string(start) + "_" + std::to_string(end) + "_" +
           std::to_string(kib) + "_3_16909060_5.dat";
}

// The module with the pacing timer's clock under the test's hand.
class PlayModule : public TestModule {
  public:
    PlayModule() { m_tPaceClock = _TBX_S_SYS_CLOCK{&PlayModule::PaceClock, this}; }
    std::atomic<int64_t> pace{5'000'000};

  private:
    static int64_t PaceClock(void* user) { return static_cast<PlayModule*>(user)->pace.load(); }
};

struct Frame {
    _TBX_S_MON_MEDIA_FRAME_HEAD head;
    std::vector<uint8_t> data;
};

class HzdhPlayback : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        ASSERT_EQ(bus.Init(TBX_D_VENDOR_ID_HZZL), 1);
    }
    void TearDown() override { EXPECT_EQ(bus.BadUpCalls(), 0); }
    std::vector<UpMsg> Order(int code, const std::vector<uint8_t>& body, uint32_t trans = 0x80000400u) {
        return bus.Order(MakeOrder(code, static_cast<uint32_t>(bus.VendorId()), trans, body));
    }
    _TBX_S_PVM_DP_HZDH_CAMERA_DATA* Cam() { return module.Camera(kCam); }

    // Logs in, starts playing and answers SETUP_CONNECT; the wires sent after that answer.
    std::vector<std::vector<uint8_t>> Start(const std::vector<uint8_t>& body) {
        Target t = kDevice;
        t.ch = kCh;
        order = ConnectAndLogin(bus, kCam, t, 0x5501, 0x77);
        std::vector<UpMsg> ups = Order(ORDER_START_PLAY_RECFILE, body);
        EXPECT_EQ(ups.size(), 1u);
        if (ups.size() != 1)
            return {};
        media.request = ups[0];
        ups = OpenLink(bus, media, 0x6601);
        EXPECT_EQ(Wires(ups), std::vector<std::vector<uint8_t>>{
                                  Fix(32).u8(0, 0xF1).u32(8, 0x77).u8(12, 4).u8(13, kCh + 1).b});
        return Wires(bus.DeliverData(media.logic, media.busId, Packet(0xF1)));
    }
    std::vector<UpMsg> Data(const std::vector<std::vector<uint8_t>>& frames) {
        std::vector<uint8_t> ext;
        for (const auto& f : frames)
            ext.insert(ext.end(), f.begin(), f.end());
        ext.resize(ext.size() + 40, 0); // the last frame's head must stand 32 bytes before the end
        return bus.DeliverData(media.logic, media.busId, Packet(0xBB, {}, ext));
    }
    // One expiry of the pacing timer (its clock stepped one period, then waited for), and
    // the bus's timer pass: the frames it sent up.
    std::vector<Frame> PaceTick() {
        _TBX_S_PVM_DP_HZDH_CAMERA_DATA* c = Cam();
        EXPECT_TRUE(c != nullptr && c->hTickQueue != nullptr && c->iPacePeriodMs > 0);
        if (c == nullptr || c->hTickQueue == nullptr)
            return {};
        module.pace += c->iPacePeriodMs;
        bool ticked = false;
        for (int i = 0; i < 20000 && !ticked; ++i) {
            ticked = TBX_F_TOOLS_QUEUE_GetCount(c->hTickQueue) > 0;
            if (!ticked)
                usleep(500);
        }
        EXPECT_TRUE(ticked);
        bus.ClearLog();
        bus.Timer();
        std::vector<Frame> out;
        for (const UpMsg& m : bus.OrderMsgs(ORDER_MEDIA_DATA)) {
            _TBX_S_PVM_OB_MEDIA_DATA d{};
            const std::vector<uint8_t> body = m.Body();
            EXPECT_EQ(TBX_F_PVM_OB_Read(body.data(), static_cast<int>(body.size()), &d), 1);
            out.push_back({d.tFrameHead, std::vector<uint8_t>(d.pData, d.pData + d.iDataLen)});
        }
        return out;
    }
    int Buffered() { return TBX_F_VPI_TOOLS_MFL_GetFrameNum(Cam()->hFrameList, TBX_D_MON_FRAME_KIND_VIDEO); }

    PlayModule module;
    FakeBus bus{&module};
    Link order, media;
};

TEST_F(HzdhPlayback, OneFilePlaysItsRangePacedAndEndsWithTheMarker) {
    // A 60 s file of 600 KiB played from 10 s to 40 s: span 30, amount 300.
    const auto wires = Start(StartBody(FileName(kT0, kT0 + 60, 600), true, kT0 + 10, kT0 + 40));
    Fix req(32);
    req.u8(0, 0xC2).u8(8, kCh + 1).u16(9, 2024).u8(11, 5).u8(12, 6).u8(13, 7).u8(14, 8).u8(15, 19);
    req.u8(16, 3).u8(17, 0x04).u8(18, 0x03).u8(19, 0x02).u8(20, 0x01).u8(27, 1).u32(28, Packed(kT0 + 40));
    ASSERT_EQ(wires, std::vector<std::vector<uint8_t>>{req.b});
    ASSERT_EQ(bus.OrderMsgs(ORDER_START_PLAY_RECFILE).size(), 1u);
    EXPECT_EQ(bus.OrderMsgs(ORDER_START_PLAY_RECFILE)[0].Result(), 0);
    EXPECT_EQ(Cam()->dwPlayAmountKb, 300u);
    EXPECT_EQ(Cam()->iPacePeriodMs, 66); // no frame rate known yet: 15 per second

    // Frames wait in the list: nothing goes up before a tick. A P-frame before the key
    // frame is dropped.
    bus.ClearLog();
    Data({Pred(kT0 + 9, {9}), Key(kT0 + 10, 25, {1, 2, 3}), Pred(kT0 + 11, {4}),
          Zlav(0xF0, kT0 + 11, {0, 0, 0, 0, 0, 0, 14, 0}, {7, 7}), Pred(kT0 + 12, {5})});
    EXPECT_TRUE(bus.OrderMsgs(ORDER_MEDIA_DATA).empty());
    EXPECT_EQ(Buffered(), 3);
    EXPECT_EQ(Cam()->iPacePeriodMs, 40); // the key frame's 25 per second

    struct Want {
        int type, frame, rate;
        uint32_t pos;
        std::vector<uint8_t> data;
    };
    const std::vector<std::vector<Want>> want = {
        {{0, 1, 25, 0, {1, 2, 3}}}, {{0, 2, 25, 1, {4}}}, {{1, 0, 0, 1, {7, 7}}, {0, 2, 25, 2, {5}}}};
    for (size_t tick = 0; tick < want.size(); ++tick) {
        SCOPED_TRACE(tick);
        const std::vector<Frame> got = PaceTick();
        ASSERT_EQ(got.size(), want[tick].size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].head.iMediaType, want[tick][i].type);
            EXPECT_EQ(got[i].head.iFrameType, want[tick][i].frame);
            EXPECT_EQ(got[i].head.iFrameRate, want[tick][i].rate);
            EXPECT_EQ(got[i].head.dwPosition, want[tick][i].pos);
            EXPECT_EQ(got[i].head.iPlayEndMark, 0);
            EXPECT_EQ(got[i].head.dwTotal, 30u);
            EXPECT_EQ(got[i].data, want[tick][i].data);
        }
    }
    EXPECT_TRUE(PaceTick().empty());

    // The device's end of file: the media connection closes and the marker follows.
    bus.ClearLog();
    bus.DeliverData(media.logic, media.busId, Packet(0xBB, {{15, 18}}));
    EXPECT_EQ(bus.NetRequests(NET_TCP_DISCONNECT).size(), 1u);
    const std::vector<Frame> end = PaceTick();
    ASSERT_EQ(end.size(), 1u);
    EXPECT_EQ(end[0].head.iMediaType, 0);
    EXPECT_EQ(end[0].head.iPlayEndMark, 2);
    EXPECT_EQ(end[0].head.dwPosition, 30u);
    EXPECT_EQ(end[0].head.dwTotal, 30u);
    EXPECT_TRUE(end[0].data.empty());

    // Stop: answered 0, the timer and its queue gone, no BACKPLAY_STOP.
    bus.ClearLog();
    const std::vector<UpMsg> ups = Order(ORDER_STOP_PLAY_RECFILE, IdBody(kCam));
    EXPECT_TRUE(Wires(ups).empty());
    ASSERT_EQ(bus.OrderMsgs(ORDER_STOP_PLAY_RECFILE).size(), 1u);
    EXPECT_EQ(bus.OrderMsgs(ORDER_STOP_PLAY_RECFILE)[0].Result(), 0);
    EXPECT_EQ(Cam()->dwTimerId, 0u);
    EXPECT_EQ(Cam()->hTickQueue, nullptr);
    EXPECT_EQ(Cam()->hFrameList, nullptr);
}

TEST_F(HzdhPlayback, AMediaConnectionClosedMidFileEndsThePlaybackWithTheMarker) {
    ASSERT_EQ(Start(StartBody(FileName(kT0, kT0 + 60, 600))).size(), 1u);
    Data({Key(kT0, 0, {1}), Pred(kT0 + 1, {2})});
    bus.ClearLog();
    bus.DeliverDisconnect(media.logic, media.busId);
    // No error goes up: the frames received still play, then the marker.
    EXPECT_TRUE(bus.OrderMsgs(ORDER_NOTIFY_DISCONNECT).empty());
    EXPECT_EQ(Cam()->iPacePeriodMs, 66); // a key frame with rate 0: 15 per second
    const std::vector<std::pair<uint32_t, int>> want = {{0, 0}, {1, 0}, {60, 2}};
    for (const auto& [pos, mark] : want) {
        const std::vector<Frame> got = PaceTick();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].head.dwPosition, pos);
        EXPECT_EQ(got[0].head.iPlayEndMark, mark);
    }
}

TEST_F(HzdhPlayback, PausesStopTheFramesAndThePileOfFramesPausesTheDevice) {
    ASSERT_EQ(Start(StartBody(FileName(kT0, kT0 + 600, 6000))).size(), 1u);
    const std::vector<uint8_t> devPause = Fix(32).u8(0, 0xCC).u8(1, 0).u8(8, kCh + 1).b;
    const std::vector<uint8_t> devContinue = Fix(32).u8(0, 0xCC).u8(1, 1).u8(8, kCh + 1).b;

    // 599 video frames do not pause the device; the 600th does, once.
    std::vector<std::vector<uint8_t>> frames = {Key(kT0, 25, {1})};
    for (int i = 1; i < 599; ++i)
        frames.push_back(Pred(kT0 + i / 25, {static_cast<uint8_t>(i)}));
    EXPECT_TRUE(Wires(Data(frames)).empty());
    EXPECT_EQ(Buffered(), 599);
    EXPECT_EQ(Wires(Data({Pred(kT0 + 24, {0})})), std::vector<std::vector<uint8_t>>{devPause});
    EXPECT_TRUE(Wires(Data({Pred(kT0 + 24, {0})})).empty());
    EXPECT_EQ(Buffered(), 601);

    // A user pause stops the frames at the next tick; resume lets them go again.
    ASSERT_EQ(PaceTick().size(), 1u);
    Order(ORDER_CTRL_PLAY_RECFILE, Fix(12).u32(0, kCam).u32(4, 1).b);
    EXPECT_EQ(bus.OrderMsgs(ORDER_CTRL_PLAY_RECFILE).at(0).Result(), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(PaceTick().empty());
    bus.ClearLog();
    Order(ORDER_CTRL_PLAY_RECFILE, Fix(12).u32(0, kCam).u32(4, 2).b);
    EXPECT_EQ(bus.OrderMsgs(ORDER_CTRL_PLAY_RECFILE).at(0).Result(), 0);

    // The device continues once no more than 99 video frames remain, and only then.
    int continued = 0;
    while (Buffered() > 99) {
        const int before = Buffered();
        EXPECT_EQ(PaceTick().size(), 1u);
        const auto w = Wires(bus.Log());
        EXPECT_EQ(before - 1 <= 99 ? 1u : 0u, w.size()) << before;
        if (w.size() == 1 && w[0] == devContinue)
            ++continued;
    }
    EXPECT_EQ(continued, 1);
    EXPECT_EQ(Buffered(), 99);

    // Control codes it does not know: 2016.
    bus.ClearLog();
    Order(ORDER_CTRL_PLAY_RECFILE, Fix(12).u32(0, kCam).u32(4, 3).b);
    EXPECT_EQ(bus.OrderMsgs(ORDER_CTRL_PLAY_RECFILE).at(0).Result(), TBX_D_PVM_ERRORCODE_NOT_SUPPORTED);
}

TEST_F(HzdhPlayback, SeekAsksTheDeviceForTheKiBPositionAndDropsFramesBeforeTheTarget) {
    ASSERT_EQ(Start(StartBody(FileName(kT0, kT0 + 600, 6000))).size(), 1u);
    Data({Key(kT0, 25, {1}), Pred(kT0 + 1, {2})});
    struct Case {
        int32_t seconds;
        uint32_t pos;
    };
    // Under 4 s: position 1; 63 s into 600 s of 6000 KiB: (63 - 3) x 6000 / 600.
    for (const Case& c : {Case{2, 1}, Case{63, 600}}) {
        SCOPED_TRACE(c.seconds);
        bus.ClearLog();
        const auto w =
            Wires(Order(ORDER_CTRL_PLAY_RECFILE, Fix(12).u32(0, kCam).u32(4, 4).s32(8, c.seconds).b));
        EXPECT_EQ(bus.OrderMsgs(ORDER_CTRL_PLAY_RECFILE).at(0).Result(), 0);
        Fix seek(32);
        seek.u8(0, 0xCA).u8(8, kCh + 1).u32(9, 0xFFFFFFFFu).u32(16, c.pos);
        EXPECT_EQ(w, (std::vector<std::vector<uint8_t>>{Fix(32).u8(0, 0xCC).u8(8, kCh + 1).b, seek.b,
                                                        Fix(32).u8(0, 0xCC).u8(1, 1).u8(8, kCh + 1).b}));
        EXPECT_EQ(Buffered(), 0); // the frames before the seek are gone
    }
    // Frames before the target and more than 60 s past it are old ones; the first frame
    // after the seek is a key frame in the window.
    Data({Key(kT0 + 62, 25, {3}), Key(kT0 + 124, 25, {4}), Pred(kT0 + 64, {5}), Key(kT0 + 65, 25, {6}),
          Pred(kT0 + 66, {7})});
    EXPECT_EQ(Buffered(), 2);
    const auto got = PaceTick();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].head.iFrameType, 1);
    EXPECT_EQ(got[0].head.dwPosition, 65u);
    EXPECT_EQ(got[0].data, std::vector<uint8_t>{6});
}

// The device's 24-byte file entry.
std::vector<uint8_t> DevEntry(long start, long end, uint32_t kib, uint32_t cluster) {
    return Fix(24)
        .u8(0, kCh)
        .u32(4, Packed(start))
        .u32(8, Packed(end))
        .u32(12, kib)
        .u32(16, cluster)
        .u8(20, 3)
        .u8(21, 5)
        .b;
}

// The ORDER_PLAYBACK_BY_TIMESECT body: camera, start and end date-times (UTC).
std::vector<uint8_t> SectionBody(long from, long to) {
    std::vector<uint8_t> b = StartBody("", true, from, to);
    // The same date-time records, at 28 and 40 of the order.
    std::vector<uint8_t> out(36, 0);
    std::copy(b.begin(), b.begin() + 4, out.begin());
    std::copy(b.begin() + 136, b.begin() + 144, out.begin() + 4);
    std::copy(b.begin() + 148, b.begin() + 156, out.begin() + 16);
    return out;
}

Fix BackplayReq(long from, long to, uint32_t cluster) {
    const time_t tt = static_cast<time_t>(from);
    struct tm d;
    gmtime_r(&tt, &d);
    Fix req(32);
    req.u8(0, 0xC2).u8(8, kCh + 1).u16(9, static_cast<uint16_t>(d.tm_year + 1900));
    req.u8(11, static_cast<uint8_t>(d.tm_mon + 1)).u8(12, static_cast<uint8_t>(d.tm_mday));
    req.u8(13, static_cast<uint8_t>(d.tm_hour))
        .u8(14, static_cast<uint8_t>(d.tm_min))
        .u8(15, static_cast<uint8_t>(d.tm_sec));
    req.u8(16, 3).u32(17, cluster).u8(27, 1).u32(28, Packed(to));
    return req;
}

TEST_F(HzdhPlayback, ATimeSectionPlaysEachFilesPartThenTheMarker) {
    Target t = kDevice;
    t.ch = kCh;
    order = ConnectAndLogin(bus, kCam, t, 0x5501, 0x77);
    // The section 30 s .. 150 s asks the device for its files (all types) from its start.
    auto w = Wires(Order(ORDER_PLAYBACK_BY_TIMESECT, SectionBody(kT0 + 30, kT0 + 150)));
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(
        w[0],
        Fix(32).u8(0, 0xA5).u8(8, kCh + 1).u16(9, 2024).u8(11, 5).u8(12, 6).u8(13, 7).u8(14, 8).u8(15, 39).b);
    EXPECT_EQ(Cam()->iPlayFlowState, TBX_D_PVM_DP_HZDH_PLAY_FLOW_STATE_TIMESECT_QUERY);
    // Three files: the first wholly before the section is left out; the other two clipped.
    std::vector<uint8_t> page = DevEntry(kT0 - 100, kT0 - 50, 100, 0x11);
    for (const auto& e : {DevEntry(kT0, kT0 + 60, 600, 0x22), DevEntry(kT0 + 60, kT0 + 200, 1400, 0x33)})
        page.insert(page.end(), e.begin(), e.end());
    std::vector<UpMsg> ups = bus.DeliverData(order.logic, order.busId, Packet(0xB6, {}, page));
    ASSERT_EQ(bus.NetRequests(NET_TCP_CONNECT).size(), 2u); // the order connection, then media
    ASSERT_EQ(Cam()->tTpFiles.size(), 2u);
    EXPECT_EQ(Cam()->tTpFiles[0].tRange.dwAmountKb, 300u);
    EXPECT_EQ(Cam()->tTpFiles[1].tRange.dwAmountKb, 900u); // 90 of 140 s of 1400 KiB
    EXPECT_TRUE(bus.OrderMsgs(ORDER_PLAYBACK_BY_TIMESECT).empty());

    const struct {
        long from, to;
        uint32_t cluster;
        uint32_t busId;
    } files[] = {{kT0 + 30, kT0 + 60, 0x22, 0x6601}, {kT0 + 60, kT0 + 150, 0x33, 0x6602}};
    size_t answers = 0;
    for (const auto& f : files) {
        SCOPED_TRACE(f.cluster);
        media = Link{};
        media.request = bus.NetRequests(NET_TCP_CONNECT).back();
        ups = OpenLink(bus, media, f.busId);
        ASSERT_EQ(Wires(ups).size(), 1u);
        EXPECT_EQ(Wires(ups)[0][12], 4);
        EXPECT_EQ(Wires(bus.DeliverData(media.logic, media.busId, Packet(0xF1))),
                  std::vector<std::vector<uint8_t>>{BackplayReq(f.from, f.to, f.cluster).b});
        // The order is answered once, after the first file's request.
        answers += bus.OrderMsgs(ORDER_PLAYBACK_BY_TIMESECT).size();
        EXPECT_EQ(answers, 1u);
        Data({Key(f.from, 25, {static_cast<uint8_t>(f.cluster)})});
        bus.ClearLog();
        bus.DeliverData(media.logic, media.busId, Packet(0xBB, {{15, 18}}));
        EXPECT_EQ(bus.NetRequests(NET_TCP_DISCONNECT).size(), 1u);
    }
    EXPECT_TRUE(bus.NetRequests(NET_TCP_CONNECT).empty()); // no third file

    const std::vector<std::pair<uint32_t, int>> want = {{0, 0}, {30, 0}, {120, 2}};
    for (const auto& [pos, mark] : want) {
        const std::vector<Frame> got = PaceTick();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].head.dwPosition, pos);
        EXPECT_EQ(got[0].head.iPlayEndMark, mark);
        EXPECT_EQ(got[0].head.dwTotal, 120u);
    }
}

TEST_F(HzdhPlayback, ATimeSectionSeekJumpsToTheTargetsFile) {
    Target t = kDevice;
    t.ch = kCh;
    order = ConnectAndLogin(bus, kCam, t, 0x5501, 0x77);
    Order(ORDER_PLAYBACK_BY_TIMESECT, SectionBody(kT0 + 30, kT0 + 150));
    std::vector<uint8_t> page = DevEntry(kT0, kT0 + 60, 600, 0x22);
    const auto second = DevEntry(kT0 + 60, kT0 + 200, 1400, 0x33);
    page.insert(page.end(), second.begin(), second.end());
    bus.DeliverData(order.logic, order.busId, Packet(0xB6, {}, page));
    media.request = bus.NetRequests(NET_TCP_CONNECT).back();
    OpenLink(bus, media, 0x6601);
    bus.DeliverData(media.logic, media.busId, Packet(0xF1));
    ASSERT_EQ(bus.OrderMsgs(ORDER_PLAYBACK_BY_TIMESECT).at(0).Result(), 0);
    Data({Key(kT0 + 30, 25, {1})});

    // 70 s into the section lies in the second file: a new connection asks from there.
    bus.ClearLog();
    Order(ORDER_CTRL_PLAY_RECFILE, Fix(12).u32(0, kCam).u32(4, 4).s32(8, 70).b);
    EXPECT_EQ(bus.OrderMsgs(ORDER_CTRL_PLAY_RECFILE).at(0).Result(), 0);
    EXPECT_EQ(bus.NetRequests(NET_TCP_DISCONNECT).size(), 1u);
    EXPECT_EQ(Buffered(), 0);
    media = Link{};
    media.request = bus.NetRequests(NET_TCP_CONNECT).at(0);
    OpenLink(bus, media, 0x6602);
    EXPECT_EQ(Wires(bus.DeliverData(media.logic, media.busId, Packet(0xF1))),
              std::vector<std::vector<uint8_t>>{BackplayReq(kT0 + 100, kT0 + 150, 0x33).b});

    // Past the end: the list is cleared and the marker comes next.
    bus.ClearLog();
    Order(ORDER_CTRL_PLAY_RECFILE, Fix(12).u32(0, kCam).u32(4, 4).s32(8, 120).b);
    const std::vector<Frame> got = PaceTick();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].head.iPlayEndMark, 2);
}

TEST_F(HzdhPlayback, TimeSectionFailuresAnswerTheOrder) {
    Target t = kDevice;
    t.ch = kCh;
    order = ConnectAndLogin(bus, kCam, t, 0x5501, 0x77);
    // Start not before the end, or an order that ends inside the end's record: 2002 at once.
    std::vector<uint8_t> cut = SectionBody(kT0 + 30, kT0 + 150);
    cut.resize(26);
    for (const auto& body : {SectionBody(kT0 + 30, kT0 + 30), cut}) {
        bus.ClearLog();
        Order(ORDER_PLAYBACK_BY_TIMESECT, body);
        EXPECT_EQ(bus.OrderMsgs(ORDER_PLAYBACK_BY_TIMESECT).at(0).Result(),
                  TBX_D_PVM_ERRORCODE_PROTOCOL_PARAM_ERROR);
        EXPECT_TRUE(bus.NetRequests(NET_SEND_DATA).empty()) << "no record query";
    }
    // A broken answer page ends the query: 2008, play state 0.
    bus.ClearLog();
    Order(ORDER_PLAYBACK_BY_TIMESECT, SectionBody(kT0 + 30, kT0 + 150));
    bus.DeliverData(order.logic, order.busId, Packet(0xB6, {}, std::vector<uint8_t>(25, 0)));
    ASSERT_EQ(bus.OrderMsgs(ORDER_PLAYBACK_BY_TIMESECT).size(), 1u);
    EXPECT_EQ(bus.OrderMsgs(ORDER_PLAYBACK_BY_TIMESECT)[0].Result(), TBX_D_PVM_ERRORCODE_QUERY_FILE_FAIL);
    EXPECT_EQ(Cam()->iPlayFlowState, TBX_D_PVM_DP_HZDH_PLAY_FLOW_STATE_IDLE);
    // No file in the section: the first request finds none, 1003.
    bus.ClearLog();
    Order(ORDER_PLAYBACK_BY_TIMESECT, SectionBody(kT0 + 30, kT0 + 150));
    bus.DeliverData(order.logic, order.busId, Packet(0xB6));
    media = Link{};
    media.request = bus.NetRequests(NET_TCP_CONNECT).at(0);
    OpenLink(bus, media, 0x6603);
    bus.DeliverData(media.logic, media.busId, Packet(0xF1));
    ASSERT_EQ(bus.OrderMsgs(ORDER_PLAYBACK_BY_TIMESECT).size(), 1u);
    EXPECT_EQ(bus.OrderMsgs(ORDER_PLAYBACK_BY_TIMESECT)[0].Result(), TBX_D_PVM_ERRORCODE_OPEN_CONN_FAIL);
}

TEST_F(HzdhPlayback, BadStartOrdersAreAnsweredAtOnce) {
    Target t = kDevice;
    t.ch = kCh;
    ConnectAndLogin(bus, kCam, t, 0x5501, 0x77);
    struct Case {
        std::vector<uint8_t> body;
        int result;
    };
    std::vector<uint8_t> stranger = StartBody(FileName(kT0, kT0 + 60, 600));
    stranger[0] ^= 1;
    const Case cases[] = {
        {StartBody("RF_2_100_50_600_3_1_5.dat"), TBX_D_PVM_ERRORCODE_SYSTEM_ERROR}, // end before start
        {StartBody("RF_2_100_200_0_3_1_5.dat"), TBX_D_PVM_ERRORCODE_SYSTEM_ERROR},  // length 0
        {StartBody("XX"), TBX_D_PVM_ERRORCODE_SYSTEM_ERROR},
        {StartBody(FileName(kT0, kT0 + 60, 600), true, kT0 - 1, kT0 + 10),
         TBX_D_PVM_ERRORCODE_PROTOCOL_PARAM_ERROR},
        {StartBody(FileName(kT0, kT0 + 60, 600), true, kT0 + 10, kT0 + 61),
         TBX_D_PVM_ERRORCODE_PROTOCOL_PARAM_ERROR},
        {StartBody(FileName(kT0, kT0 + 60, 600), true, kT0 + 10, kT0 + 10),
         TBX_D_PVM_ERRORCODE_PROTOCOL_PARAM_ERROR},
        {stranger, TBX_D_PVM_ERRORCODE_RESOURCE_NOT_EXIST},
    };
    for (const Case& c : cases) {
        bus.ClearLog();
        const std::vector<UpMsg> ups = Order(ORDER_START_PLAY_RECFILE, c.body);
        EXPECT_TRUE(bus.NetRequests(NET_TCP_CONNECT).empty());
        ASSERT_EQ(bus.OrderMsgs(ORDER_START_PLAY_RECFILE).size(), 1u);
        EXPECT_EQ(bus.OrderMsgs(ORDER_START_PLAY_RECFILE)[0].Result(), c.result);
        EXPECT_EQ(module.Camera(kCam)->tOrder.iLen, 0);
    }
}

} // namespace
