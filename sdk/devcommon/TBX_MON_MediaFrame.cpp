#include "TBX_MON_MediaFrame.h"
#include "TBX_SYS_ByteOrder.h"

namespace {} // namespace

int TBX_F_MON_MEDIA_FRAME_HEAD_Write(const _TBX_S_MON_MEDIA_FRAME_HEAD* in_pHead, unsigned char* out_pBuf,
                                     int in_iBufLen) {
    if (in_pHead == nullptr || out_pBuf == nullptr || in_iBufLen < TBX_D_MON_MEDIA_FRAME_HEAD_SIZE) {
        return 0;
    }
    const _TBX_S_MON_MEDIA_FRAME_HEAD& h = *in_pHead;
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
    if (in_pBuf == nullptr || out_pHead == nullptr || in_iLen < TBX_D_MON_MEDIA_FRAME_HEAD_SIZE) {
        return 0;
    }
    _TBX_S_MON_MEDIA_FRAME_HEAD& h = *out_pHead;
    h.iMediaType = tbxbo::Get32s(in_pBuf + 0);
    h.dwTimestamp = tbxbo::Get32(in_pBuf + 4);
    h.iVideoCodecId = tbxbo::Get32s(in_pBuf + 8);
    h.iWidth = tbxbo::Get32s(in_pBuf + 12);
    h.iHeight = tbxbo::Get32s(in_pBuf + 16);
    h.iModuleWord = tbxbo::Get32s(in_pBuf + 20);
    h.iFrameRate = tbxbo::Get32s(in_pBuf + 24);
    h.iFrameType = tbxbo::Get32s(in_pBuf + 28);
    h.iAudioCodecId = tbxbo::Get32s(in_pBuf + 32);
    h.iAudioBitsPerSample = tbxbo::Get32s(in_pBuf + 36);
    h.iAudioSampleRate = tbxbo::Get32s(in_pBuf + 40);
    h.iAudioChannels = tbxbo::Get32s(in_pBuf + 44);
    h.iPlayEndMark = tbxbo::Get32s(in_pBuf + 48);
    h.dwPosition = tbxbo::Get32(in_pBuf + 52);
    h.dwTotal = tbxbo::Get32(in_pBuf + 56);
    return TBX_D_MON_MEDIA_FRAME_HEAD_SIZE;
}
