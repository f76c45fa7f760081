// The player's talk and device audio parts over a camera made by the real factory and NXTP
// camera behind a stand-in device, with the audio test backend (a PCM file played into the
// capture) or, for the no-device path, the Qt Multimedia backend.
#include "AudioBackend.h"
#include "DEVEvizuv.h"
#include "KXSPlayer.h"
#include "TBX_MPI_MON_Camera.h"
#include "TBX_PVM_OrderBody.h"
#include "camera_support.h"
#include "player_helper.h"
#include "syn_helper.h"
#include "test_support.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace playertest;

namespace {

const char kDevice[] = "dev-player-1";

void EnsureApp() {
    static int argc = 1;
    static char name[] = "facade_player_audio_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

_TBX_S_MON_MEDIA_FRAME_HEAD AudioHead(uint32_t n) {
    _TBX_S_MON_MEDIA_FRAME_HEAD head{};
    head.iMediaType = TBX_D_MON_MEDIA_TYPE_AUDIO;
    head.dwTimestamp = n * 40;
    head.dwPosition = n;
    head.iAudioCodecId = 1;
    head.iAudioChannels = 1;
    head.iAudioSampleRate = 8000;
    head.iAudioBitsPerSample = 16;
    return head;
}

class PlayerAudio : public ::testing::Test {
  protected:
    void SetUp() override {
        EnsureApp();
        client_.info = camtest::ClientInfo(dev_.layer(), &clock_);
        client_.cached[kDevice] =
            camtest::DevRecord(TBX_D_DEV_CONN_MODE_DIRECT_IP, camtest::kVendor, camtest::DirectConnParam());
        pcm_.resize(16000); // one second of a ramp
        for (size_t i = 0; i < pcm_.size(); ++i) {
            pcm_[i] = static_cast<uint8_t>(i * 5 + i / 300);
        }
        std::ofstream(dir_.file("talk.raw"), std::ios::binary)
            .write(reinterpret_cast<const char*>(pcm_.data()), static_cast<std::streamsize>(pcm_.size()));
        backend_ = std::make_unique<AudioTestBackend>(dir_.file("talk.raw"));
        AudioBackend::setCurrent(backend_.get());
    }
    void TearDown() override { AudioBackend::setCurrent(nullptr); }

    // A player started and playing live whose decoder thread is stopped again.
    std::unique_ptr<KXSPlayer> Playing() {
        std::unique_ptr<KXSPlayer> p = KXSPlayer::initWithDeviceId(kDevice);
        EXPECT_NE(p, nullptr);
        if (!p) {
            return nullptr;
        }
        p->start();
        EXPECT_TRUE(WaitUntil([&] { return p->isDecoding(); }));
        p->stopDecodeThread();
        return p;
    }

    void QueueAudio(int frames) {
        for (int n = 0; n < frames; ++n) {
            SendFrame(dev_, AudioHead(static_cast<uint32_t>(n)), std::vector<uint8_t>(160, 0xD5));
        }
    }

    syntest::LogCapture log_;
    camtest::FakeDevice dev_;
    TBX_C_SYS_ManualClock clock_;
    camtest::FakeClient client_;
    SharedClient shared_{client_};
    tbxtest::TempDir dir_;
    std::vector<uint8_t> pcm_;
    std::unique_ptr<AudioTestBackend> backend_;
};

// Refused talk: the camera's 107 (not connected; connected without live play), no capture.
TEST_F(PlayerAudio, TalkWithoutLivePlayIsRefused) {
    std::unique_ptr<KXSPlayer> p = KXSPlayer::initWithDeviceId(kDevice);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->startPPTTalk(), 107);
    ASSERT_EQ(p->pCamera()->TBX_F_MPI_MON_Camera_Connect(6000), 0);
    EXPECT_EQ(p->startPPTTalk(), 107);
    EXPECT_EQ(p->talkState(), 0);
    EXPECT_FALSE(p->hasAudioRecorder());
    EXPECT_EQ(dev_.Count(ORDER_START_TALK), 0u);
    // A device refusal is handed back as it is.
    std::unique_ptr<KXSPlayer> q = Playing();
    ASSERT_NE(q, nullptr);
    dev_.SetResult(ORDER_START_TALK, 5);
    EXPECT_NE(q->startPPTTalk(), 0);
    EXPECT_EQ(q->talkState(), 0);
    EXPECT_FALSE(q->hasAudioRecorder());
    EXPECT_EQ(backend_->capturesOpened(), 0);
    q->stop();
    EXPECT_EQ(q->startPPTTalk(), q->lastErrorCode()); // no camera any more
    p->stop();
}

// A talk: 16-bit 8 kHz PCM announced; the captured file reaches the camera as 440-byte voice
// frames in order, about 36 a second; stop ends the talk and closes the capture.
TEST_F(PlayerAudio, TalkSendsTheCaptureInBlocks) {
    std::unique_ptr<KXSPlayer> p = Playing();
    ASSERT_NE(p, nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(p->startPPTTalk(), 0);
    EXPECT_EQ(p->talkState(), 1);
    ASSERT_EQ(dev_.Count(ORDER_START_TALK), 1u);
    const std::vector<uint8_t> start = dev_.Orders(ORDER_START_TALK)[0];
    // The order's tail: connection id, codec 30, 8000 Hz, 16 bits, 0, 1.
    ASSERT_GE(start.size(), 24u);
    const size_t at = start.size() - 24;
    EXPECT_EQ(camtest::S32(start, at + 4), 30);
    EXPECT_EQ(camtest::S32(start, at + 8), 8000);
    EXPECT_EQ(camtest::S32(start, at + 12), 16);
    const size_t whole = pcm_.size() / 440;
    ASSERT_TRUE(WaitUntil([&] { return dev_.Count(ORDER_MEDIA_DATA) >= whole; }, 5000));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Real-time pace: a second of sound takes about a second.
    EXPECT_GT(seconds, 0.9);
    EXPECT_LT(seconds, 2.5);
    EXPECT_EQ(p->stopPPTTalk(), 0);
    EXPECT_EQ(p->talkState(), 0);
    EXPECT_FALSE(p->hasAudioRecorder());
    EXPECT_EQ(backend_->capturesOpen(), 0);
    EXPECT_EQ(dev_.Count(ORDER_STOP_TALK), 1u);
    const std::vector<std::vector<uint8_t>> frames = dev_.Orders(ORDER_MEDIA_DATA);
    ASSERT_EQ(frames.size(), whole); // 36 of a second's 36.4 blocks
    for (size_t b = 0; b < frames.size(); ++b) {
        ASSERT_GE(frames[b].size(), 440u + 4);
        const size_t end = frames[b].size();
        EXPECT_EQ(camtest::U32(frames[b], end - 444), 440u) << b;
        EXPECT_EQ(std::vector<uint8_t>(frames[b].end() - 440, frames[b].end()),
                  std::vector<uint8_t>(pcm_.begin() + 440 * b, pcm_.begin() + 440 * (b + 1)))
            << b;
    }
    p->stop();
}

// The Qt backend on a machine without a sound device: the talk still starts with the camera's
// result, the capture failure is logged, and stop still ends the device's talk.
TEST_F(PlayerAudio, TalkWithoutASoundDevice) {
    AudioBackend::setCurrent(nullptr);
    std::unique_ptr<KXSPlayer> p = Playing();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->startPPTTalk(), 0);
    EXPECT_EQ(p->talkState(), 1);
    EXPECT_TRUE(log_.WaitFor("Error: AudioQueueNewInput failed", 10000));
    EXPECT_EQ(log_.Count("audio module not loaded"), 0); // Qt Multimedia itself found no device
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(p->stopPPTTalk(), 0);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 2.0);
    EXPECT_EQ(dev_.Count(ORDER_STOP_TALK), 1u);
    EXPECT_EQ(p->talkState(), 0);
    EXPECT_EQ(dev_.Count(ORDER_MEDIA_DATA), 0u);
    p->stop();
}

// Device audio: fewer than 4 queued frames start no player, 4 do (once); the player's question
// drains one frame, or all of them above 80, and hands none on.
TEST_F(PlayerAudio, DeviceAudioIsDrained) {
    std::unique_ptr<KXSPlayer> p = Playing();
    ASSERT_NE(p, nullptr);
    TBX_I_MPI_MON_Camera* cam = p->pCamera();
    auto queued = [&] { return cam->TBX_F_MPI_MON_Camera_GetResidualFrameNum(TBX_D_MON_FRAME_KIND_AUDIO); };
    struct Case {
        int queued;
        int left;
    };
    for (const Case c : {Case{81, 0}, Case{80, 79}, Case{5, 4}, Case{1, 0}, Case{0, 0}}) {
        QueueAudio(c.queued);
        ASSERT_EQ(queued(), c.queued);
        EXPECT_EQ(p->getAudioData(), nullptr);
        EXPECT_EQ(queued(), c.left) << c.queued;
        while (p->getAudioData() == nullptr && queued() > 0) {
        }
    }
    QueueAudio(3);
    p->startAudioPlayer();
    EXPECT_FALSE(p->hasAudioPlayer());
    QueueAudio(1);
    p->startAudioPlayer();
    EXPECT_TRUE(p->hasAudioPlayer());
    // Its thread asks every 5 ms: the queue drains and nothing is played.
    EXPECT_TRUE(WaitUntil([&] { return queued() == 0; }, 5000));
    EXPECT_TRUE(backend_->played().empty());
    p->stop();
    EXPECT_FALSE(p->hasAudioPlayer());
}

} // namespace
