// The 60-byte media frame head in its byte form: every word at its fixed offset,
// little-endian, checked against bytes written out by hand from the head's table.
#include "TBX_MON_MediaFrame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// One distinct value per word; the signed words include a negative one and the unsigned
// words values above 2^31, so a wrong type or byte order shows.
_TBX_S_MON_MEDIA_FRAME_HEAD SampleHead() {
    _TBX_S_MON_MEDIA_FRAME_HEAD h{};
    h.iMediaType = 1;
    h.dwTimestamp = 0x89ABCDEFu;
    h.iVideoCodecId = 13;
    h.iWidth = 1920;
    h.iHeight = 1080;
    h.iModuleWord = -2;
    h.iFrameRate = 25;
    h.iFrameType = 2;
    h.iAudioCodecId = 21;
    h.iAudioBitsPerSample = 16;
    h.iAudioSampleRate = 8000;
    h.iAudioChannels = 1;
    h.iPlayEndMark = 2;
    h.dwPosition = 0xFEDCBA98u;
    h.dwTotal = 3600;
    return h;
}

const std::vector<uint8_t> kSampleBytes = {
    0x01, 0x00, 0x00, 0x00, // 0 media type 1
    0xEF, 0xCD, 0xAB, 0x89, // 4 timestamp 0x89ABCDEF
    0x0D, 0x00, 0x00, 0x00, // 8 video codec 13
    0x80, 0x07, 0x00, 0x00, // 12 width 1920
    0x38, 0x04, 0x00, 0x00, // 16 height 1080
    0xFE, 0xFF, 0xFF, 0xFF, // 20 module word -2
    0x19, 0x00, 0x00, 0x00, // 24 frame rate 25
    0x02, 0x00, 0x00, 0x00, // 28 frame type 2
    0x15, 0x00, 0x00, 0x00, // 32 audio codec 21
    0x10, 0x00, 0x00, 0x00, // 36 bits 16
    0x40, 0x1F, 0x00, 0x00, // 40 sample rate 8000
    0x01, 0x00, 0x00, 0x00, // 44 channels 1
    0x02, 0x00, 0x00, 0x00, // 48 end mark 2
    0x98, 0xBA, 0xDC, 0xFE, // 52 position 0xFEDCBA98
    0x10, 0x0E, 0x00, 0x00, // 56 total 3600
};

TEST(MediaFrameHead, WritesEveryWordAtItsOffsetLittleEndian) {
    ASSERT_EQ(kSampleBytes.size(), 60u);
    _TBX_S_MON_MEDIA_FRAME_HEAD h = SampleHead();
    std::vector<uint8_t> out(64, 0xAA);
    EXPECT_EQ(TBX_F_MON_MEDIA_FRAME_HEAD_Write(&h, out.data(), static_cast<int>(out.size())), 60);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 60), kSampleBytes);
    // Nothing is written beyond the head.
    EXPECT_EQ(out[60], 0xAA);
}

TEST(MediaFrameHead, ReadsEveryWordFromItsOffset) {
    _TBX_S_MON_MEDIA_FRAME_HEAD got{};
    ASSERT_EQ(TBX_F_MON_MEDIA_FRAME_HEAD_Read(kSampleBytes.data(), 60, &got), 60);
    _TBX_S_MON_MEDIA_FRAME_HEAD want = SampleHead();
    EXPECT_EQ(got.iMediaType, want.iMediaType);
    EXPECT_EQ(got.dwTimestamp, want.dwTimestamp);
    EXPECT_EQ(got.iVideoCodecId, want.iVideoCodecId);
    EXPECT_EQ(got.iWidth, want.iWidth);
    EXPECT_EQ(got.iHeight, want.iHeight);
    EXPECT_EQ(got.iModuleWord, want.iModuleWord);
    EXPECT_EQ(got.iFrameRate, want.iFrameRate);
    EXPECT_EQ(got.iFrameType, want.iFrameType);
    EXPECT_EQ(got.iAudioCodecId, want.iAudioCodecId);
    EXPECT_EQ(got.iAudioBitsPerSample, want.iAudioBitsPerSample);
    EXPECT_EQ(got.iAudioSampleRate, want.iAudioSampleRate);
    EXPECT_EQ(got.iAudioChannels, want.iAudioChannels);
    EXPECT_EQ(got.iPlayEndMark, want.iPlayEndMark);
    EXPECT_EQ(got.dwPosition, want.dwPosition);
    EXPECT_EQ(got.dwTotal, want.dwTotal);
}

TEST(MediaFrameHead, RefusesShortBuffersAndNullArguments) {
    _TBX_S_MON_MEDIA_FRAME_HEAD h = SampleHead();
    _TBX_S_MON_MEDIA_FRAME_HEAD untouched = SampleHead();
    std::vector<uint8_t> buf(60, 0);
    EXPECT_EQ(TBX_F_MON_MEDIA_FRAME_HEAD_Write(&h, buf.data(), 59), 0);
    EXPECT_EQ(TBX_F_MON_MEDIA_FRAME_HEAD_Write(nullptr, buf.data(), 60), 0);
    EXPECT_EQ(TBX_F_MON_MEDIA_FRAME_HEAD_Write(&h, nullptr, 60), 0);
    EXPECT_EQ(std::vector<uint8_t>(60, 0), buf);

    EXPECT_EQ(TBX_F_MON_MEDIA_FRAME_HEAD_Read(kSampleBytes.data(), 59, &h), 0);
    EXPECT_EQ(TBX_F_MON_MEDIA_FRAME_HEAD_Read(kSampleBytes.data(), -1, &h), 0);
    EXPECT_EQ(TBX_F_MON_MEDIA_FRAME_HEAD_Read(nullptr, 60, &h), 0);
    EXPECT_EQ(TBX_F_MON_MEDIA_FRAME_HEAD_Read(kSampleBytes.data(), 60, nullptr), 0);
    EXPECT_EQ(std::memcmp(&h, &untouched, sizeof h), 0);
}

} // namespace
