/*
 * Serialises the media-frame header to and from a fixed byte layout: fifteen 32-bit fields in
 * little-endian order at offsets 0 to 56, whatever the host's byte order. Both functions refuse a
 * null pointer or a buffer shorter than TBX_D_MON_MEDIA_FRAME_HEAD_SIZE by returning 0 without
 * touching anything, and otherwise return that size.
 */
#include "TBX_MON_MediaFrame.h"

namespace {

// Lowest byte first: 0x12345678 is stored as 78 56 34 12.
void PutLe32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

uint32_t GetLe32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Signed fields travel as their two's-complement bits: -1 is written as FF FF FF FF and read back
// as -1.
int32_t GetLe32s(const unsigned char* p) {
    return static_cast<int32_t>(GetLe32(p));
}

} // namespace

int TBX_F_MON_MEDIA_FRAME_HEAD_Write(const _TBX_S_MON_MEDIA_FRAME_HEAD* in_pHead, unsigned char* out_pBuf,
                                     int in_iBufLen) {
    if (in_pHead == nullptr || out_pBuf == nullptr || in_iBufLen < TBX_D_MON_MEDIA_FRAME_HEAD_SIZE) {
        return 0;
    }
    const _TBX_S_MON_MEDIA_FRAME_HEAD& h = *in_pHead;
    // Offsets advance by 4 in field order; a new field must be placed at the same offset in the
    // reader below, and the header size has to cover it.
    PutLe32(out_pBuf + 0, static_cast<uint32_t>(h.iMediaType));
    PutLe32(out_pBuf + 4, h.dwTimestamp);
    PutLe32(out_pBuf + 8, static_cast<uint32_t>(h.iVideoCodecId));
    PutLe32(out_pBuf + 12, static_cast<uint32_t>(h.iWidth));
    PutLe32(out_pBuf + 16, static_cast<uint32_t>(h.iHeight));
    PutLe32(out_pBuf + 20, static_cast<uint32_t>(h.iModuleWord));
    PutLe32(out_pBuf + 24, static_cast<uint32_t>(h.iFrameRate));
    PutLe32(out_pBuf + 28, static_cast<uint32_t>(h.iFrameType));
    PutLe32(out_pBuf + 32, static_cast<uint32_t>(h.iAudioCodecId));
    PutLe32(out_pBuf + 36, static_cast<uint32_t>(h.iAudioBitsPerSample));
    PutLe32(out_pBuf + 40, static_cast<uint32_t>(h.iAudioSampleRate));
    PutLe32(out_pBuf + 44, static_cast<uint32_t>(h.iAudioChannels));
    PutLe32(out_pBuf + 48, static_cast<uint32_t>(h.iPlayEndMark));
    PutLe32(out_pBuf + 52, h.dwPosition);
    PutLe32(out_pBuf + 56, h.dwTotal);
    return TBX_D_MON_MEDIA_FRAME_HEAD_SIZE;
}

int TBX_F_MON_MEDIA_FRAME_HEAD_Read(const unsigned char* in_pBuf, int in_iLen,
                                    _TBX_S_MON_MEDIA_FRAME_HEAD* out_pHead) {
    if (in_pBuf == nullptr || out_pHead == nullptr || in_iLen < TBX_D_MON_MEDIA_FRAME_HEAD_SIZE) {
        return 0;
    }
    _TBX_S_MON_MEDIA_FRAME_HEAD& h = *out_pHead;
    // Every field of *out_pHead is overwritten, so the caller need not clear it first.
    h.iMediaType = GetLe32s(in_pBuf + 0);
    h.dwTimestamp = GetLe32(in_pBuf + 4);
    h.iVideoCodecId = GetLe32s(in_pBuf + 8);
    h.iWidth = GetLe32s(in_pBuf + 12);
    h.iHeight = GetLe32s(in_pBuf + 16);
    h.iModuleWord = GetLe32s(in_pBuf + 20);
    h.iFrameRate = GetLe32s(in_pBuf + 24);
    h.iFrameType = GetLe32s(in_pBuf + 28);
    h.iAudioCodecId = GetLe32s(in_pBuf + 32);
    h.iAudioBitsPerSample = GetLe32s(in_pBuf + 36);
    h.iAudioSampleRate = GetLe32s(in_pBuf + 40);
    h.iAudioChannels = GetLe32s(in_pBuf + 44);
    h.iPlayEndMark = GetLe32s(in_pBuf + 48);
    h.dwPosition = GetLe32(in_pBuf + 52);
    h.dwTotal = GetLe32(in_pBuf + 56);
    return TBX_D_MON_MEDIA_FRAME_HEAD_SIZE;
}
