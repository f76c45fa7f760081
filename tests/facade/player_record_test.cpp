// The record part of the player without a device: the seek offset within the playing file,
// the camera's record made from a file item, play controls refused by the camera while nothing
// plays, and end-of-stream records kept from the decoder. The camera is the real NXTP camera
// behind a stand-in device on the synchronous layer.
#include "KXSPlayer.h"
#include "TBX_MPI_MON_Camera.h"
#include "TBX_PVM_OrderBody.h"
#include "camera_support.h"
#include "player_helper.h"
#include "syn_helper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

using namespace playertest;

namespace {

const char kDevice[] = "dev-record-1";

KXSDateTime At(int y, int mo, int d, int h, int mi, int s) {
    KXSDateTime t;
    t.year = static_cast<int16_t>(y);
    t.month = static_cast<int16_t>(mo);
    t.day = static_cast<uint8_t>(d);
    t.hour = static_cast<uint8_t>(h);
    t.minute = static_cast<uint8_t>(mi);
    t.second = static_cast<uint8_t>(s);
    return t;
}

KXSRecFile File(const KXSDateTime& start, const KXSDateTime& end) {
    KXSRecFile f;
    f.setStartTime(start);
    f.setEndTime(end);
    return f;
}

TEST(RecordSeek, OffsetFromTheFileStartWithinTheFile) {
    struct Case {
        const char* what;
        KXSDateTime start, end, target;
        int32_t seconds;
    };
    const Case cases[] = {
        // The timeline's targets: time of day, no year or month, the day of the file's start.
        {"midnight file", At(2024, 3, 5, 0, 0, 0), At(2024, 3, 5, 2, 0, 0), At(0, 0, 5, 1, 2, 3), 3723},
        {"afternoon file", At(2024, 3, 5, 14, 0, 0), At(2024, 3, 5, 14, 30, 0), At(0, 0, 5, 14, 0, 10), 10},
        {"before the start", At(2024, 3, 5, 14, 0, 0), At(2024, 3, 5, 14, 30, 0), At(0, 0, 5, 13, 59, 0), 0},
        {"past the end: its last second", At(2024, 3, 5, 10, 0, 0), At(2024, 3, 5, 10, 0, 10),
         At(0, 0, 5, 11, 0, 0), 9},
        {"a full date", At(2024, 3, 5, 10, 0, 0), At(2024, 3, 5, 11, 0, 0), At(2024, 3, 5, 10, 1, 0), 60},
        // A file over midnight: the target on the end's day lies after midnight.
        {"over midnight", At(2024, 2, 29, 23, 59, 0), At(2024, 3, 1, 0, 5, 0), At(0, 0, 1, 0, 1, 0), 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(KXSPlayer::seekOffsetOf(File(c.start, c.end), c.target), c.seconds);
    }
}

TEST(RecordFileRecord, FieldsAndANameCutAtACharacter) {
    KXSRecFile f = File(At(2024, 3, 5, 10, 0, 0), At(2024, 3, 5, 10, 0, 10));
    f.setFileSize(524288);
    f.setFileType(4);
    f.setRecTimeLen(10);
    f.setFileName("/idea0/2024-03-05/001/10.00.00-10.00.10.h264");
    _TBX_S_MPI_MON_REC_FILE r = KXSPlayer::tbxRecFileOf(f);
    EXPECT_STREQ(r.sFileName, f.fileName().c_str());
    EXPECT_EQ(r.dwFileSize, 524288u);
    EXPECT_EQ(r.dwFileType, 4u);
    EXPECT_EQ(r.dwRecTimeLen, 10u);
    EXPECT_EQ(r.tStartTime.usYear, 2024);
    EXPECT_EQ(r.tStartTime.byHour, 10);
    EXPECT_EQ(r.tEndTime.bySecond, 10);
    // A back-and-forth with the item keeps every field.
    const KXSRecFile back(r);
    EXPECT_EQ(back.fileName(), f.fileName());
    EXPECT_EQ(back.fileSize(), f.fileSize());
    EXPECT_EQ(back.endTime().second, 10);

    struct Case {
        size_t ascii;     // single-byte characters in front
        const char* tail; // then this character, repeated
        size_t kept;      // bytes of the cut name
    };
    const Case cases[] = {
        {126, "\xC3\xA9", 126},         // a 2-byte character over byte 127 goes whole
        {125, "\xE4\xB8\xAD", 125},     // a 3-byte one too
        {124, "\xF0\x9F\x8E\xA5", 124}, // and a 4-byte one
        {125, "\xC3\xA9", 127},         // one that ends at byte 127 stays
        {127, "a", 127},                // plain text is cut at 127
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ascii);
        std::string name(c.ascii, 'n');
        for (int i = 0; i < 4; ++i) {
            name += c.tail;
        }
        f.setFileName(name);
        r = KXSPlayer::tbxRecFileOf(f);
        EXPECT_EQ(strnlen(r.sFileName, sizeof r.sFileName), c.kept);
        EXPECT_EQ(std::string(r.sFileName), name.substr(0, c.kept));
    }
}

class RecordPlayer : public ::testing::Test {
  protected:
    void SetUp() override {
        client_.info = camtest::ClientInfo(dev_.layer(), &clock_);
        client_.cached[kDevice] =
            camtest::DevRecord(TBX_D_DEV_CONN_MODE_DIRECT_IP, camtest::kVendor, camtest::DirectConnParam());
    }
    syntest::LogCapture log_;
    camtest::FakeDevice dev_;
    TBX_C_SYS_ManualClock clock_;
    camtest::FakeClient client_;
    SharedClient shared_{client_};
};

// Not connected, connected but not playing, stopped (no camera): the camera's refusal comes
// back and nothing reaches the device.
TEST_F(RecordPlayer, PlayControlsWithoutPlaybackAreRefused) {
    std::unique_ptr<KXSPlayer> p = KXSPlayer::initWithDeviceId(kDevice);
    ASSERT_NE(p, nullptr);
    const KXSDateTime t = At(0, 0, 5, 10, 0, 5);
    EXPECT_EQ(p->pause(), TBX_D_CAMERA_ERR_NOT_CONNECTED);
    EXPECT_EQ(p->resume(), TBX_D_CAMERA_ERR_NOT_CONNECTED);
    EXPECT_EQ(p->seek(t), TBX_D_CAMERA_ERR_NOT_CONNECTED);
    ASSERT_EQ(p->pCamera()->TBX_F_MPI_MON_Camera_Connect(6000), 0);
    EXPECT_EQ(p->pause(), TBX_D_CAMERA_ERR_PLAYING);
    EXPECT_EQ(p->resume(), TBX_D_CAMERA_ERR_PLAYING);
    EXPECT_EQ(p->seek(t), TBX_D_CAMERA_ERR_PLAYING);
    EXPECT_EQ(p->pCamera()->m_iPlayState, TBX_D_CAMERA_PLAY_STATE_STOPPED);
    EXPECT_EQ(p->playerState(), KXSPlayerStateNew);
    EXPECT_TRUE(p->stopRecord());
    EXPECT_EQ(p->pause(), TBX_D_CAMERA_ERR_NOT_CONNECTED);
    EXPECT_EQ(p->seek(t), TBX_D_CAMERA_ERR_NOT_CONNECTED);
    EXPECT_EQ(dev_.Count(ORDER_CTRL_PLAY_RECFILE), 0u);
}

// The end-of-stream record after a played file repeats the last frame's bytes: it is a marker
// and never reaches the decoder, while a frame marked as the last one is a picture.
TEST_F(RecordPlayer, EndOfStreamRecordsAreNoPictures) {
    std::unique_ptr<KXSPlayer> p = KXSPlayer::initWithDeviceId(kDevice);
    ASSERT_NE(p, nullptr);
    p->start();
    ASSERT_TRUE(WaitUntil([&] { return p->isDecoding(); }));
    p->stopDecodeThread();
    const std::vector<uint8_t> last = {0, 0, 1, 0x41, 0x9A, 0x07};
    SendFrame(dev_, VideoHead(TBX_D_MON_CODEC_ID_H264, TBX_D_MON_FRAME_TYPE_I, 1), {0, 0, 0, 1, 0x65, 0x88});
    _TBX_S_MON_MEDIA_FRAME_HEAD head = VideoHead(TBX_D_MON_CODEC_ID_H264, TBX_D_MON_FRAME_TYPE_P, 2);
    head.iPlayEndMark = TBX_D_MON_PLAY_END_MARK_LAST;
    SendFrame(dev_, head, last);
    head.iPlayEndMark = TBX_D_MON_PLAY_END_MARK_END_OF_STREAM;
    SendFrame(dev_, head, last);
    MediaDataFramePtr r = p->getVideoData();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->pts, 1u);
    r = p->getVideoData();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(r->data, r->data + r->length), last);
    EXPECT_EQ(p->getVideoData(), nullptr);
    // The marker was given back to the camera, not left queued.
    EXPECT_EQ(p->pCamera()->TBX_F_MPI_MON_Camera_GetResidualFrameNum(TBX_D_MON_FRAME_KIND_ANY), 0);
    EXPECT_TRUE(p->stopUntilDone());
}

// A search whose connect fails returns the error and leaves the list of the search before.
TEST_F(RecordPlayer, SearchWhoseConnectFailsReturnsTheError) {
    dev_.SetResult(ORDER_CAMERA_CONNECT, 7);
    std::unique_ptr<KXSPlayer> p = KXSPlayer::initWithDeviceId(kDevice);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->recordFiles(), nullptr);
    const int32_t code = p->searchRecoreFile(At(2024, 3, 5, 0, 0, 0), At(2024, 3, 5, 23, 59, 59), 255);
    EXPECT_NE(code, 0);
    ASSERT_NE(p->recordFiles(), nullptr);
    EXPECT_TRUE(p->recordFiles()->empty());
    EXPECT_EQ(dev_.Count(ORDER_QUERY_RECFILE), 0u);
}

} // namespace
