// The 96-byte frame record that a player hands to its decoder thread (and audio player). The
// record and its data are two allocations; the receiver frees both (MediaDataFramePtr does).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// The date-time value carried by a record (the fields of the facade's date-time item).
struct MediaData_DATE_TIME {
    int16_t year;
    int16_t month;
    uint8_t day;
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
    int64_t minsecond;
};

// Codec types of a record.
enum {
    MEDIA_CODEC_TYPE_H264 = 0, // and any video codec id not listed
    MEDIA_CODEC_TYPE_MPEG4 = 1,
    MEDIA_CODEC_TYPE_MJPEG = 2,
    MEDIA_CODEC_TYPE_H265 = 4,
};

struct MediaData_FRAME {
    uint8_t* data; // exactly length bytes, own allocation
    uint64_t length;
    uint32_t reserved1[2];
    uint32_t codecType;
    uint64_t pts; // presentation time
    MediaData_DATE_TIME dateTime;
    uint32_t frameRate;
    int32_t width;
    int32_t height;
    uint32_t reserved2[3];
    uint64_t frameType; // 1 key frame
    uint64_t reserved3;
};
static_assert(sizeof(MediaData_FRAME) == 96, "the frame record is 96 bytes");
static_assert(offsetof(MediaData_FRAME, pts) == 32 && offsetof(MediaData_FRAME, frameType) == 80);

struct MediaDataFrameDeleter {
    void operator()(MediaData_FRAME* frame) const;
};
using MediaDataFramePtr = std::unique_ptr<MediaData_FRAME, MediaDataFrameDeleter>;

// A zeroed record with length zeroed data bytes; none when the allocation fails.
MediaDataFramePtr MediaData_FRAME_Create(uint64_t length);
// A record holding a copy of the bytes.
MediaDataFramePtr MediaData_FRAME_Copy(const uint8_t* bytes, uint64_t length);
