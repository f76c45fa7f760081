// The pacing timer of HZDH playback runs on the timer service's threads while the bus thread
// stops playbacks, deletes cameras and ends the module: the timer must be gone before its tick
// queue is freed (run under ThreadSanitizer and AddressSanitizer).
#include "TBX_PVM_ErrorCode.h"
#include "TBX_TOOLS_Queue.h"
#include "hzdh_helper.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

using namespace hzdhtest;
using tbxharness::IdBody;
using tbxharness::MakeOrder;

constexpr uint32_t kCam = 0x2A010001u;

std::vector<uint8_t> StartBody() {
    Fix b(160);
    b.u32(0, kCam).str(4, "RF_0_1714979289_1714979889_6000_3_1_5.dat");
    return b.b;
}

// A key frame of 100 frames per second: a 10 ms pacing period.
std::vector<uint8_t> KeyFrames() {
    std::vector<uint8_t> out;
    for (int i = 0; i < 4; ++i) {
        const uint32_t total = 24 + 8 + 16 + 8;
        Fix f(24);
        f.str(0, "ZLAV").u8(4, 0xFD).u32(12, total).u8(22, 8);
        f.b.insert(f.b.end(), {0, 0, 0, 0, 0, 0, 0, 100});
        f.b.resize(f.b.size() + 16, 0x42);
        Fix tail(8);
        tail.str(0, "zlav").u32(4, total);
        f.b.insert(f.b.end(), tail.b.begin(), tail.b.end());
        out.insert(out.end(), f.b.begin(), f.b.end());
    }
    out.resize(out.size() + 40, 0);
    return out;
}

struct Session {
    std::unique_ptr<TestModule> module = std::make_unique<TestModule>();
    std::unique_ptr<FakeBus> bus = std::make_unique<FakeBus>(module.get());
    Link order;

    std::vector<UpMsg> Order(int code, const std::vector<uint8_t>& body) {
        return bus->Order(MakeOrder(code, static_cast<uint32_t>(bus->VendorId()), 0x80000500u, body));
    }
    // Starts a playback and waits until its timer has ticked.
    bool Play(uint32_t busId) {
        bus->ClearLog();
        Order(ORDER_START_PLAY_RECFILE, StartBody());
        const std::vector<UpMsg> connects = bus->NetRequests(NET_TCP_CONNECT);
        if (connects.size() != 1)
            return false;
        Link media;
        media.request = connects[0];
        OpenLink(*bus, media, busId);
        bus->DeliverData(media.logic, media.busId, Packet(0xF1));
        bus->DeliverData(media.logic, media.busId, Packet(0xBB, {}, KeyFrames()));
        _TBX_S_PVM_DP_HZDH_CAMERA_DATA* cam = module->Camera(kCam);
        if (cam == nullptr || cam->hTickQueue == nullptr || cam->iPacePeriodMs != 10)
            return false;
        for (int i = 0; i < 20000; ++i) {
            if (TBX_F_TOOLS_QUEUE_GetCount(cam->hTickQueue) > 0)
                return true;
            usleep(500);
        }
        return false;
    }
};

TEST(HzdhPlaybackConcurrency, TimersStopBeforeTheirQueuesGo) {
    setenv("TZ", "UTC", 1);
    tzset();
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        Session s;
        ASSERT_EQ(s.bus->Init(TBX_D_VENDOR_ID_HZZL), 1);
        Target t = kDevice;
        s.order = ConnectAndLogin(*s.bus, kCam, t, 0x5501);
        // Stopped, started again and stopped by a new start while ticking.
        ASSERT_TRUE(s.Play(0x6601));
        s.bus->Timer();
        s.Order(ORDER_STOP_PLAY_RECFILE, IdBody(kCam));
        EXPECT_EQ(s.module->Camera(kCam)->hTickQueue, nullptr);
        ASSERT_TRUE(s.Play(0x6602));
        ASSERT_TRUE(s.Play(0x6603));
        switch (round % 3) {
        case 0: // the camera goes while its timer ticks
            s.Order(ORDER_CAMERA_DISCONNECT, IdBody(kCam));
            break;
        case 1: // the module ends while the timer ticks
            s.bus->Uninit();
            break;
        default: // the module object goes without an uninitialisation call first
            break;
        }
        EXPECT_EQ(s.bus->BadUpCalls(), 0);
    }
}

} // namespace
