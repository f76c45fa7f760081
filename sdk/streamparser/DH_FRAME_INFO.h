// The record of one parsed frame. Pointers refer to the parser's input or its work buffer and
// stay valid only until the next input to the same parser.
#pragma once

#include <cstdint>

// Frame types.
#define TBX_D_SP_FRAME_VIDEO 1
#define TBX_D_SP_FRAME_AUDIO 2
#define TBX_D_SP_FRAME_INFO 3
// Picture kinds (subtype).
#define TBX_D_SP_SUBTYPE_KEY 0
#define TBX_D_SP_SUBTYPE_PREDICTED 1
#define TBX_D_SP_SUBTYPE_THIRD 2
// Video encodings of MPEG-4 Part 2 and H.264 pictures (the formats name others by number).
#define TBX_D_SP_ENCODE_MPEG4 1
#define TBX_D_SP_ENCODE_H264 4

struct DH_FRAME_INFO {
    const unsigned char* pHeader;  // the frame's first byte (its sign)
    const unsigned char* pContent; // the payload
    int64_t nFrameLength;          // sign, head, payload and trailer
    int64_t nDataLength;           // payload bytes; 0 marks an invalid frame
    int nType;                     // 1 video, 2 audio, 3 information
    int nSubType;                  // 0 key, 1 predicted, 2 third kind of picture
    int nEncodeType;               // the format's codec number
    int64_t nYear;
    int64_t nMonth;
    int64_t nDay;
    int64_t nHour;
    int64_t nMinute;
    int64_t nSecond;
    int64_t nTimeStamp; // seconds
    int nFrameRate;
    int nWidth;
    int nHeight;
    int nChannels;
    int nBitsPerSample;
    int nSamplesPerSecond;
    int64_t nParam1; // format-specific: sequence number or flag byte
    int64_t nParam2;
    int64_t nReserved[2]; // keeps the record at 160 bytes
};

static_assert(sizeof(DH_FRAME_INFO) == 160, "the frame record is 160 bytes");
