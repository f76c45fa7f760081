/*
 * Writes and reads the 60-byte media frame head as fifteen 32-bit fields at 4-byte offsets from 0
 * to 56, through the tbxbo byte helpers. Write and Read use the same order, so a head that is
 * written and read back comes back equal. Both return the head size on success and 0 on bad
 * arguments or short input.
 */
#include "TBX_MON_MediaFrame.h"
#include "TBX_SYS_ByteCursor.h"

namespace {} // namespace

int TBX_F_MON_MEDIA_FRAME_HEAD_Write(const _TBX_S_MON_MEDIA_FRAME_HEAD* in_pHead, unsigned char* out_pBuf,
                                     int in_iBufLen) {
    // The buffer must hold all 60 bytes; nothing is written otherwise.
    if (in_pHead == nullptr || out_pBuf == nullptr || in_iBufLen < TBX_D_MON_MEDIA_FRAME_HEAD_SIZE) {
        return 0;
    }
    const _TBX_S_MON_MEDIA_FRAME_HEAD& h = *in_pHead;
    // Signed fields are stored through an unsigned cast, which keeps their bit pattern; Read's I32
    // restores it.
    tbxbo::Put32(out_pBuf + 0, static_cast<uint32_t>(h.iMediaType));
    tbxbo::Put32(out_pBuf + 4, h.dwTimestamp);
    tbxbo::Put32(out_pBuf + 8, static_cast<uint32_t>(h.iVideoCodecId));
    tbxbo::Put32(out_pBuf + 12, static_cast<uint32_t>(h.iWidth));
    tbxbo::Put32(out_pBuf + 16, static_cast<uint32_t>(h.iHeight));
    tbxbo::Put32(out_pBuf + 20, static_cast<uint32_t>(h.iModuleWord));
    tbxbo::Put32(out_pBuf + 24, static_cast<uint32_t>(h.iFrameRate));
    tbxbo::Put32(out_pBuf + 28, static_cast<uint32_t>(h.iFrameType));
    tbxbo::Put32(out_pBuf + 32, static_cast<uint32_t>(h.iAudioCodecId));
    tbxbo::Put32(out_pBuf + 36, static_cast<uint32_t>(h.iAudioBitsPerSample));
    tbxbo::Put32(out_pBuf + 40, static_cast<uint32_t>(h.iAudioSampleRate));
    tbxbo::Put32(out_pBuf + 44, static_cast<uint32_t>(h.iAudioChannels));
    tbxbo::Put32(out_pBuf + 48, static_cast<uint32_t>(h.iPlayEndMark));
    tbxbo::Put32(out_pBuf + 52, h.dwPosition);
    tbxbo::Put32(out_pBuf + 56, h.dwTotal);
    return TBX_D_MON_MEDIA_FRAME_HEAD_SIZE;
}

int TBX_F_MON_MEDIA_FRAME_HEAD_Read(const unsigned char* in_pBuf, int in_iLen,
                                    _TBX_S_MON_MEDIA_FRAME_HEAD* out_pHead) {
    if (in_pBuf == nullptr || out_pHead == nullptr || in_iLen < 0) {
        return 0;
    }
    // The reader is bounded by in_iLen, so input shorter than 60 bytes makes Ok() fail.
    tbxbo::Reader r(in_pBuf, static_cast<size_t>(in_iLen));
    // Starting from the caller's head keeps any members outside the wire form unchanged.
    _TBX_S_MON_MEDIA_FRAME_HEAD h = *out_pHead;
    h.iMediaType = r.I32();
    h.dwTimestamp = r.U32();
    h.iVideoCodecId = r.I32();
    h.iWidth = r.I32();
    h.iHeight = r.I32();
    h.iModuleWord = r.I32();
    h.iFrameRate = r.I32();
    h.iFrameType = r.I32();
    h.iAudioCodecId = r.I32();
    h.iAudioBitsPerSample = r.I32();
    h.iAudioSampleRate = r.I32();
    h.iAudioChannels = r.I32();
    h.iPlayEndMark = r.I32();
    h.dwPosition = r.U32();
    h.dwTotal = r.U32();
    // Fifteen 4-byte reads make the 60 bytes this checks at compile time.
    static_assert(TBX_D_MON_MEDIA_FRAME_HEAD_SIZE == 60);
    // On short input *out_pHead is left as it was.
    if (!r.Ok()) {
        return 0;
    }
    *out_pHead = h;
    return TBX_D_MON_MEDIA_FRAME_HEAD_SIZE;
}
