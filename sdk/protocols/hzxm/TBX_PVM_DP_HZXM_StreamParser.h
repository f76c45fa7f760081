// HZXM media stream parser: cuts the media frames out of the bytes that the media-data
// packets (live, playback, download, device talk audio) carry, one frame per call, from the
// front of a per-stream buffer.
//
// Frames on the wire start with 00 00 01 and a type byte (multi-byte fields little-endian):
//   0xFC video key frame, 16-byte head: 4 codec (0x03 or 0x13 H.265, else H.264), 5 frame rate
//        in the low 5 bits, 6 width / 8, 7 height / 8, 8 timestamp, 12 payload length;
//   0xFD video P frame, 8-byte head: 4 payload length;
//   0xFE picture (JPEG), 16-byte head laid out as 0xFC (byte 4 not read);
//   0xFA audio, 8-byte head: 4 audio format, 5 sample-rate code, 6 16-bit payload length;
//   0xF9 stream information, 16 bytes, no payload.
//
// No thread and no lock: the caller owns the buffer and its stream state.
#pragma once

#include "TBX_MON_MediaFrame.h"

#include <cstdint>

// Largest incomplete frame that is waited for: video frames below 2 MiB, pictures below
// 20 MiB; a longer announced length counts as a stream error.
#define TBX_D_PVM_DP_HZXM_SP_MAX_VIDEO_LEN 0x200000
#define TBX_D_PVM_DP_HZXM_SP_MAX_PICTURE_LEN 0x1400000

// Per stream: the last key frame's timestamp and codec, which P frames take over. Zero it
// when the stream starts.
typedef struct _TBX_S_PVM_DP_HZXM_SP_STREAM_STATE {
    uint32_t dwITimestamp;
    uint8_t iHzxmVideoCodeId; // 1 when the last key frame was H.265
} _TBX_S_PVM_DP_HZXM_SP_STREAM_STATE;

// Cuts the frame at the front of the buffer. 1: the head's fields of that frame kind are set
// (others are left as the caller set them), the payload is copied into the growable payload
// buffer (length 0 for a frame without payload) and the frame's bytes are removed from the
// buffer. 0: no frame was cut; either more data is needed (nothing dropped) or the front was
// not a usable frame start, in which case bytes were dropped up to the next likely frame
// start and *out_puiStartCodeError is 1 (the caller has lost data: wait for the next key
// frame, and call again). Every call that returns 0 with the flag 0 needs more data, apart
// from a failed payload copy (logged, buffer untouched).
int TBX_F_PVM_DP_HZXM_SP_GetFrameData(unsigned char* io_pBuf, int* io_piBufLen,
                                      _TBX_S_MON_MEDIA_FRAME_HEAD* out_pHead, unsigned char** io_ppPayload,
                                      int* io_piPayloadCap, int* io_piPayloadLen,
                                      unsigned int* out_puiStartCodeError,
                                      _TBX_S_PVM_DP_HZXM_SP_STREAM_STATE* io_pState);

// Drops bytes from the front until the buffer begins with a frame start confirmed by the
// start code of the frame behind it. 1 when found; 0 when more data is needed.
int TBX_F_PVM_DP_HZXM_SP_QueryErrorNextFrameData(unsigned char* io_pBuf, int* io_piBufLen);
