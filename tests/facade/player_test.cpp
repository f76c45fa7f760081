// The camera player over a camera made by the real factory and NXTP camera, behind a stand-in
// device on the synchronous layer (every order answered as the test says) and a stand-in
// client record listing the device. Frames with whole heads go up the layer as a module sends
// them; the media watchdog runs on a stepped clock.
#include "DEVEvizuv.h"
#include "KXSPlayer.h"
#include "TBX_MPI_MON_Camera.h"
#include "TBX_PVM_OrderBody.h"
#include "camera_support.h"
#include "player_helper.h"
#include "syn_helper.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace playertest;

namespace {

const char kDevice[] = "dev-player-1";

class Player : public ::testing::Test {
  protected:
    void SetUp() override {
        client_.info = camtest::ClientInfo(dev_.layer(), &clock_);
        client_.cached[kDevice] =
            camtest::DevRecord(TBX_D_DEV_CONN_MODE_DIRECT_IP, camtest::kVendor, camtest::DirectConnParam());
    }

    // A player started and connected whose decoder thread is stopped again, so that the test
    // takes the frames itself through getVideoData.
    std::unique_ptr<KXSPlayer> Connected() {
        std::unique_ptr<KXSPlayer> p = KXSPlayer::initWithDeviceId(kDevice);
        EXPECT_NE(p, nullptr);
        if (!p) {
            return nullptr;
        }
        p->start();
        EXPECT_TRUE(WaitUntil([&] { return p->isDecoding(); }));
        p->stopDecodeThread();
        EXPECT_EQ(p->playerState(), KXSPlayerStateConnected);
        return p;
    }

    syntest::LogCapture log_;
    camtest::FakeDevice dev_;
    TBX_C_SYS_ManualClock clock_;
    camtest::FakeClient client_;
    SharedClient shared_{client_};
};

TEST_F(Player, CreationNeedsTheClientAndAListedDevice) {
    EXPECT_EQ(KXSPlayer::initWithDeviceId("no-such-device"), nullptr);
    {
        DEVEvizuv::shareClient()->setClient(nullptr);
        EXPECT_EQ(KXSPlayer::initWithDeviceId(kDevice), nullptr);
        DEVEvizuv::shareClient()->setClient(client_.handle());
    }
    std::unique_ptr<KXSPlayer> p = KXSPlayer::initWithDeviceId(kDevice);
    ASSERT_NE(p, nullptr);
    EXPECT_NE(p->pCamera(), nullptr);
    EXPECT_EQ(p->deviceId(), kDevice);
    EXPECT_EQ(p->playerState(), KXSPlayerStateNew);
    EXPECT_EQ(p->recorder().maxRecordTime(), 60);
}

// P-frames before the first key frame after a start are released and never handed on; the
// state stays 5 until the key frame, then 1. Every later frame becomes a record with the
// head's fields and an exact copy of the data.
TEST_F(Player, NothingBeforeTheFirstKeyFrame) {
    std::unique_ptr<KXSPlayer> p = Connected();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getVideoData(), nullptr); // nothing queued
    for (uint32_t n = 1; n <= 3; ++n) {
        SendFrame(dev_, VideoHead(TBX_D_MON_CODEC_ID_H264, TBX_D_MON_FRAME_TYPE_P, n), {0, 0, 1, 0x41});
        EXPECT_EQ(p->getVideoData(), nullptr);
        EXPECT_EQ(p->playerState(), KXSPlayerStateConnected);
    }
    const std::vector<uint8_t> key = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x21, 0xA0};
    SendFrame(dev_, VideoHead(TBX_D_MON_CODEC_ID_H264, TBX_D_MON_FRAME_TYPE_I, 4, 1920, 1080, 30), key);
    SendFrame(dev_, VideoHead(TBX_D_MON_CODEC_ID_H264, TBX_D_MON_FRAME_TYPE_P, 5), {0, 0, 1, 0x41, 0x9A});
    MediaDataFramePtr r = p->getVideoData();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(p->playerState(), KXSPlayerStatePlaying);
    EXPECT_EQ(std::vector<uint8_t>(r->data, r->data + r->length), key);
    EXPECT_EQ(r->frameType, 1u);
    EXPECT_EQ(r->pts, 4u);
    EXPECT_EQ(r->width, 1920);
    EXPECT_EQ(r->height, 1080);
    EXPECT_EQ(r->frameRate, 30u);
    EXPECT_EQ(r->codecType, 0u);
    r = p->getVideoData();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->frameType, 2u);
    EXPECT_EQ(r->pts, 5u);
    EXPECT_EQ(r->length, 5u);
    EXPECT_EQ(p->getVideoData(), nullptr);
    // The camera's list is empty: every frame was released to it.
    EXPECT_EQ(p->pCamera()->TBX_F_MPI_MON_Camera_GetResidualFrameNum(TBX_D_MON_FRAME_KIND_ANY), 0);
}

TEST_F(Player, CodecIdsBecomeCodecTypes) {
    struct Case {
        int32_t codecId;
        uint32_t codecType;
    };
    const Case cases[] = {{10, 0}, {11, 1}, {12, 2}, {13, 4}, {14, 0}, {0, 0}, {-1, 0}, {99, 0}};
    std::unique_ptr<KXSPlayer> p = Connected();
    ASSERT_NE(p, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codecId);
        SendFrame(dev_, VideoHead(c.codecId, TBX_D_MON_FRAME_TYPE_I, 7), {1, 2, 3});
        MediaDataFramePtr r = p->getVideoData();
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->codecType, c.codecType);
    }
}

// Heads straight from the frame list: a negative frame type is sign-extended, a frame without
// data gives an empty record, a length the data does not back gives none.
TEST_F(Player, RecordOfFrameHeads) {
    std::vector<uint8_t> bytes = {9, 8, 7};
    _TBX_S_MPI_MON_MEDIA_FRAME f{};
    f.tHead = VideoHead(TBX_D_MON_CODEC_ID_H265, -3, 0xFFFFFFFFu, -1, -2, -5);
    f.pData = bytes.data();
    f.iDataLen = 3;
    MediaDataFramePtr r = KXSPlayer::recordOfFrame(&f);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->frameType, ~static_cast<uint64_t>(2));
    EXPECT_EQ(r->pts, 0xFFFFFFFFull);
    EXPECT_EQ(r->codecType, 4u);
    EXPECT_EQ(r->width, -1);
    EXPECT_EQ(r->height, -2);
    EXPECT_EQ(r->frameRate, static_cast<uint32_t>(-5));
    EXPECT_NE(r->data, bytes.data());
    f.iDataLen = 0;
    r = KXSPlayer::recordOfFrame(&f);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->length, 0u);
    f.iDataLen = -1;
    EXPECT_EQ(KXSPlayer::recordOfFrame(&f), nullptr);
    f.iDataLen = 4;
    f.pData = nullptr;
    EXPECT_EQ(KXSPlayer::recordOfFrame(&f), nullptr);
}

// The camera's "no media" cause makes the state -10, and it stays -10 for the rest of the
// cycle, also when a frame still queued is handed on; stop ends it.
TEST_F(Player, NoMediaIsNoResponseForGood) {
    std::unique_ptr<KXSPlayer> p = Connected();
    ASSERT_NE(p, nullptr);
    SendFrame(dev_, VideoHead(TBX_D_MON_CODEC_ID_H264, TBX_D_MON_FRAME_TYPE_I, 1), {1});
    SendFrame(dev_, VideoHead(TBX_D_MON_CODEC_ID_H264, TBX_D_MON_FRAME_TYPE_P, 2), {2});
    ASSERT_NE(p->getVideoData(), nullptr);
    EXPECT_EQ(p->playerState(), KXSPlayerStatePlaying);
    clock_.Advance(14999);
    dev_.Timer();
    EXPECT_EQ(p->playerState(), KXSPlayerStatePlaying);
    clock_.Advance(1);
    dev_.Timer();
    EXPECT_EQ(p->pCamera()->TBX_F_MPI_MON_Camera_GetDisconnectCause(), TBX_D_CAMERA_DISCAUSE_NO_MEDIA);
    EXPECT_EQ(p->playerState(), KXSPlayerStateNoResponse);
    ASSERT_NE(p->getVideoData(), nullptr);
    EXPECT_EQ(p->playerState(), KXSPlayerStateNoResponse);
    EXPECT_TRUE(p->stopUntilDone());
    EXPECT_EQ(p->playerState(), KXSPlayerStateStopped);
}

// Connect and play failures leave the state at 3 and no decoder thread.
TEST_F(Player, ConnectOrPlayFailureIsFailed) {
    for (int code : {ORDER_CAMERA_CONNECT, ORDER_OPEN_REALPLAY}) {
        SCOPED_TRACE(code);
        dev_.SetResult(code, 7);
        std::unique_ptr<KXSPlayer> p = KXSPlayer::initWithDeviceId(kDevice);
        ASSERT_NE(p, nullptr);
        p->start();
        EXPECT_TRUE(WaitUntil([&] { return p->playerState() == KXSPlayerStateFailed; }));
        EXPECT_FALSE(p->isDecoding());
        // A failed player is not started again; stopping it frees the camera.
        p->start();
        EXPECT_EQ(p->playerState(), KXSPlayerStateFailed);
        EXPECT_TRUE(p->stopUntilDone());
        EXPECT_EQ(p->pCamera(), nullptr);
        dev_.SetResult(code, 0);
    }
}

// stop stops and disconnects the camera and destroys it; without a camera the player reports 2,
// a start is refused with 3 and getVideoData gives nothing.
TEST_F(Player, StopLeavesNoCamera) {
    std::unique_ptr<KXSPlayer> p = KXSPlayer::initWithDeviceId(kDevice);
    ASSERT_NE(p, nullptr);
    p->start();
    ASSERT_TRUE(WaitUntil([&] { return p->isDecoding(); }));
    SendFrame(dev_, VideoHead(TBX_D_MON_CODEC_ID_H264, TBX_D_MON_FRAME_TYPE_P, 1), {1});
    EXPECT_TRUE(p->stopUntilDone());
    EXPECT_EQ(p->pCamera(), nullptr);
    EXPECT_FALSE(p->isDecoding());
    EXPECT_EQ(dev_.Count(ORDER_CLOSE_REALPLAY), 1u);
    EXPECT_EQ(dev_.Count(ORDER_CAMERA_DISCONNECT), 1u);
    EXPECT_EQ(p->playerState(), KXSPlayerStateStopped);
    EXPECT_EQ(p->storedState(), KXSPlayerStateStopped);
    EXPECT_EQ(p->getVideoData(), nullptr);
    p->start();
    EXPECT_EQ(p->playerState(), KXSPlayerStateFailed);
    EXPECT_EQ(dev_.Count(ORDER_CAMERA_CONNECT), 1u);
    // A stop of a stopped player changes nothing but the state.
    EXPECT_TRUE(p->stopUntilDone());
    EXPECT_EQ(p->playerState(), KXSPlayerStateStopped);
}

class Feedback : public KXPlayerDelegate {
  public:
    void playerFeedbackPts(KXSPlayer* player, uint64_t pts) override {
        who = player;
        last = pts;
    }
    KXSPlayer* who = nullptr;
    uint64_t last = 0;
};

TEST_F(Player, DecodeFeedbackReachesTheDelegate) {
    std::unique_ptr<KXSPlayer> p = KXSPlayer::initWithDeviceId(kDevice);
    ASSERT_NE(p, nullptr);
    p->decodeFeedback(3, -1); // no delegate: nothing
    Feedback fb;
    p->setDelegate(&fb);
    p->decodeFeedback(0x123456789ull, -1);
    EXPECT_EQ(fb.who, p.get());
    EXPECT_EQ(fb.last, 0x123456789ull);
    KXPlayerDelegate plain; // every message has a default that does nothing
    p->setDelegate(&plain);
    p->decodeFeedback(4, -1);
    plain.playerFeedbackFilishRecord(p.get(), "x");
}

} // namespace
