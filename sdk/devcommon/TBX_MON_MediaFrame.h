// The one description of a media frame in the SDK: the 60-byte frame head that the device
// protocol modules fill, that travels inside order messages and that the player reads,
// its value sets, and the frame record handed out by a camera's frame list.
//
// In memory the head is a plain structure of fifteen 32-bit words. Whenever it is put
// into or taken out of a byte stream (order messages, queues), use
// TBX_F_MON_MEDIA_FRAME_HEAD_Write / _Read, which lay the words out little-endian at
// fixed offsets, never a copy of the structure.
#pragma once

#include <cstddef>
#include <cstdint>

// Size of the head in its byte form.
#define TBX_D_MON_MEDIA_FRAME_HEAD_SIZE 60

// Media type (word at offset 0).
typedef enum TBX_D_MON_MEDIA_TYPE {
    TBX_D_MON_MEDIA_TYPE_VIDEO = 0,
    TBX_D_MON_MEDIA_TYPE_AUDIO = 1,
    TBX_D_MON_MEDIA_TYPE_PICTURE = 2,
    // Stream information: kept inside the modules, never passed up.
    TBX_D_MON_MEDIA_TYPE_STREAM_INFO = 99,
    // A frame without payload that tells the player to reopen its decoder.
    TBX_D_MON_MEDIA_TYPE_STREAM_RESET = 100,
} TBX_D_MON_MEDIA_TYPE;

// Codec ids (video at offset 8, audio at offset 32). Audio ids 20, 22, 23, 25 and 26 are
// passed through unchanged by single modules.
typedef enum TBX_D_MON_CODEC_ID {
    TBX_D_MON_CODEC_ID_H264 = 10,
    TBX_D_MON_CODEC_ID_MPEG4 = 11,
    TBX_D_MON_CODEC_ID_MJPEG = 12,
    TBX_D_MON_CODEC_ID_H265 = 13,
    TBX_D_MON_CODEC_ID_G711A = 21,
    // 16-bit linear PCM: what modules decode device audio to, and the talk input.
    TBX_D_MON_CODEC_ID_PCM16 = 30,
} TBX_D_MON_CODEC_ID;

// Frame type (word at offset 28). Decoding starts at the first I frame; 3, 4 and 5 are
// further frame kinds of the SRSP protocol.
typedef enum TBX_D_MON_FRAME_TYPE {
    TBX_D_MON_FRAME_TYPE_I = 1,
    TBX_D_MON_FRAME_TYPE_P = 2,
} TBX_D_MON_FRAME_TYPE;

// End mark of played-back media (word at offset 48).
typedef enum TBX_D_MON_PLAY_END_MARK {
    TBX_D_MON_PLAY_END_MARK_NONE = 0,
    // The last frame of a played-back file or time span.
    TBX_D_MON_PLAY_END_MARK_LAST = 1,
    // An end-of-stream frame: no picture; position and total then carry the duration.
    TBX_D_MON_PLAY_END_MARK_END_OF_STREAM = 2,
} TBX_D_MON_PLAY_END_MARK;

// Frame kind selector of the frame list and of the camera operations that forward to it.
// Not the media type numbering: 1 selects media type 0, 2 selects media type 1.
typedef enum TBX_D_MON_FRAME_KIND {
    TBX_D_MON_FRAME_KIND_ANY = 0,
    TBX_D_MON_FRAME_KIND_VIDEO = 1,
    TBX_D_MON_FRAME_KIND_AUDIO = 2,
} TBX_D_MON_FRAME_KIND;

// Video frames fill the words from iVideoCodecId to iFrameType, audio frames those from
// iAudioCodecId to iAudioChannels, played-back frames also the last three; every other
// word is 0.
typedef struct _TBX_S_MON_MEDIA_FRAME_HEAD {
    int32_t iMediaType;          // 0: TBX_D_MON_MEDIA_TYPE
    uint32_t dwTimestamp;        // 4: device time value, as the module obtains it
    int32_t iVideoCodecId;       // 8: TBX_D_MON_CODEC_ID
    int32_t iWidth;              // 12: pixels
    int32_t iHeight;             // 16: pixels
    int32_t iModuleWord;         // 20: module-specific, 0 unless a module sets it
    int32_t iFrameRate;          // 24: frames per second
    int32_t iFrameType;          // 28: TBX_D_MON_FRAME_TYPE
    int32_t iAudioCodecId;       // 32: TBX_D_MON_CODEC_ID
    int32_t iAudioBitsPerSample; // 36
    int32_t iAudioSampleRate;    // 40: Hz
    int32_t iAudioChannels;      // 44
    int32_t iPlayEndMark;        // 48: TBX_D_MON_PLAY_END_MARK
    // 52: the player's presentation time: seconds since the span start (time-span
    // playback) or the device's timestamp; the duration in an end-of-stream frame; 0 live.
    uint32_t dwPosition;
    // 56: length of the played-back file or span in seconds (the duration in an
    // end-of-stream frame); 0 live.
    uint32_t dwTotal;
} _TBX_S_MON_MEDIA_FRAME_HEAD;

static_assert(sizeof(_TBX_S_MON_MEDIA_FRAME_HEAD) == TBX_D_MON_MEDIA_FRAME_HEAD_SIZE,
              "frame head is 60 bytes");
static_assert(offsetof(_TBX_S_MON_MEDIA_FRAME_HEAD, dwTotal) == 56, "frame head words are packed");

// A frame as a frame list hands it out. The data is a private copy followed by one zero
// byte; a frame without data has a zeroed 10-byte buffer and length 0. The taker owns the
// record: free(pData), then free(record) (the camera's ReleaseFrameData does this).
typedef struct _TBX_S_MPI_MON_MEDIA_FRAME {
    _TBX_S_MON_MEDIA_FRAME_HEAD tHead;
    unsigned char* pData;
    int32_t iDataLen;
} _TBX_S_MPI_MON_MEDIA_FRAME;

// Writes the head's 60-byte little-endian form to out_pBuf. Returns 60, or 0 when an
// argument is null or the buffer is shorter than 60 bytes.
int TBX_F_MON_MEDIA_FRAME_HEAD_Write(const _TBX_S_MON_MEDIA_FRAME_HEAD* in_pHead, unsigned char* out_pBuf,
                                     int in_iBufLen);
// Reads a head from its 60-byte little-endian form. Returns 60, or 0 when an argument is
// null or fewer than 60 bytes are given (the head is then left untouched).
int TBX_F_MON_MEDIA_FRAME_HEAD_Read(const unsigned char* in_pBuf, int in_iLen,
                                    _TBX_S_MON_MEDIA_FRAME_HEAD* out_pHead);
