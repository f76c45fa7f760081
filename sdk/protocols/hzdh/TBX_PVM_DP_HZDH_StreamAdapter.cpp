/*
 * Wraps a DhStreamParser in a heap adapter, so callers can feed it raw device bytes and pull
 * parsed frames in the module's media frame form. Create makes the adapter and its parser together
 * and Destroy frees both, so every other call must come between them. AddMediaData hands bytes to
 * the parser. GetFrameData then takes one parsed frame per call, copies its payload into the
 * caller's growable buffer and fills the frame head, and ReleaseDataBuf frees that buffer.
 */
#include "TBX_PVM_DP_HZDH_StreamAdapter.h"

#include "DhStreamParser.h"
#include "TBX_MEM_Manager.h"
#include "TBX_SYS_FuncShare.h"

#include <cstdlib>
#include <new>

_TBX_S_PVM_DP_HZDH_SP_MEDIAPARSE_DATA* TBX_F_PVM_DP_HZDH_SP_CreateDhStreamParserModule() {
    auto* adapter = new (std::nothrow) _TBX_S_PVM_DP_HZDH_SP_MEDIAPARSE_DATA{nullptr};
    if (adapter == nullptr)
        return nullptr;
    // A non-null result always holds a parser: if the parser cannot be allocated, the adapter is
    // freed and null returned.
    adapter->pDhStreamParser = new (std::nothrow) DhStreamParser();
    if (adapter->pDhStreamParser == nullptr) {
        delete adapter;
        return nullptr;
    }
    return adapter;
}

void TBX_F_PVM_DP_HZDH_SP_DestroyDhStreamParserModule(_TBX_S_PVM_DP_HZDH_SP_MEDIAPARSE_DATA* in_pAdapter) {
    if (in_pAdapter == nullptr)
        return;
    delete in_pAdapter->pDhStreamParser;
    delete in_pAdapter;
}

int TBX_F_PVM_DP_HZDH_SP_AddMediaData(_TBX_S_PVM_DP_HZDH_SP_MEDIAPARSE_DATA* in_pAdapter,
                                      const unsigned char* in_pData, int in_iLen) {
    if (in_pAdapter == nullptr || in_pAdapter->pDhStreamParser == nullptr)
        return 0;
    // The parser's result 0 becomes 1 here, and any other result becomes 0.
    return in_pAdapter->pDhStreamParser->InputData(in_pData, in_iLen) == 0 ? 1 : 0;
}

namespace {

int AudioCodecOf(int in_iEncode) {
    // Maps the parser's audio encode type to a codec id; 0 marks a type that is not passed on.
    switch (in_iEncode) {
    case 7:
    case 8:
    case 9:
    case 11:
    case 12:
    case 14:
    case 30:
        return TBX_D_MON_CODEC_ID_G711A;
    case 10:
        return 22;
    case 13:
        return 23;
    case 20:
        return 25;
    default:
        return 0;
    }
}

} // namespace

int TBX_F_PVM_DP_HZDH_SP_GetFrameData(_TBX_S_PVM_DP_HZDH_SP_MEDIAPARSE_DATA* in_pAdapter,
                                      _TBX_S_MON_MEDIA_FRAME_HEAD* io_pHead, unsigned char** io_ppBuf,
                                      int* io_piCap, int* io_piLen) {
    if (in_pAdapter == nullptr || in_pAdapter->pDhStreamParser == nullptr || io_pHead == nullptr) {
        return TBX_D_PVM_DP_HZDH_SP_NO_FRAME;
    }
    const DH_FRAME_INFO* f = in_pAdapter->pDhStreamParser->GetNextFrame();
    if (f == nullptr)
        return TBX_D_PVM_DP_HZDH_SP_NO_FRAME;
    // SKIPPED, unlike NO_FRAME, means a frame was taken from the parser and discarded, here
    // because it has no content or a length outside 1 to INT_MAX.
    if (f->pContent == nullptr || f->nDataLength <= 0 || f->nDataLength > 0x7FFFFFFF) {
        return TBX_D_PVM_DP_HZDH_SP_SKIPPED; // an invalid frame carries nothing
    }
    int audioCodec = 0;
    if (f->nType == TBX_D_SP_FRAME_VIDEO) {
        // Only encode type 2 and H264 pass, and both are labelled H264 below.
        if (f->nEncodeType != 2 && f->nEncodeType != TBX_D_SP_ENCODE_H264)
            return TBX_D_PVM_DP_HZDH_SP_SKIPPED;
    } else if (f->nType == TBX_D_SP_FRAME_AUDIO) {
        audioCodec = AudioCodecOf(f->nEncodeType);
        if (audioCodec == 0)
            return TBX_D_PVM_DP_HZDH_SP_SKIPPED;
    } else {
        return TBX_D_PVM_DP_HZDH_SP_SKIPPED;
    }
    // The payload is copied into the caller's buffer, which may grow; a failed copy returns
    // NO_FRAME and leaves the head as it was.
    if (TBX_F_MEM_MG_SetDataToBuf(io_ppBuf, io_piCap, io_piLen, f->pContent,
                                  static_cast<int>(f->nDataLength)) != 1) {
        return TBX_D_PVM_DP_HZDH_SP_NO_FRAME;
    }
    // Only the fields of the frame's own media type are written; the others keep what the caller's
    // head held.
    if (f->nType == TBX_D_SP_FRAME_VIDEO) {
        io_pHead->iMediaType = TBX_D_MON_MEDIA_TYPE_VIDEO;
        io_pHead->iVideoCodecId = TBX_D_MON_CODEC_ID_H264;
        io_pHead->iWidth = f->nWidth;
        io_pHead->iHeight = f->nHeight;
        io_pHead->iFrameRate = f->nFrameRate;
        io_pHead->iModuleWord = 0;
        io_pHead->iFrameType =
            f->nSubType == TBX_D_SP_SUBTYPE_KEY ? TBX_D_MON_FRAME_TYPE_I : TBX_D_MON_FRAME_TYPE_P;
    } else {
        io_pHead->iMediaType = TBX_D_MON_MEDIA_TYPE_AUDIO;
        io_pHead->iAudioCodecId = audioCodec;
        io_pHead->iAudioBitsPerSample = f->nBitsPerSample;
        io_pHead->iAudioSampleRate = f->nSamplesPerSecond;
        io_pHead->iAudioChannels = f->nChannels;
    }
    // The frame's date fields are converted to a time value and kept in 32 bits.
    io_pHead->dwTimestamp = static_cast<uint32_t>(TBX_F_SYS_TimeParam_To_Timet(
        static_cast<int>(f->nYear), static_cast<int>(f->nMonth), static_cast<int>(f->nDay),
        static_cast<int>(f->nHour), static_cast<int>(f->nMinute), static_cast<int>(f->nSecond)));
    return TBX_D_PVM_DP_HZDH_SP_FRAME;
}

void TBX_F_PVM_DP_HZDH_SP_ReleaseDataBuf(unsigned char** io_ppBuf, int* io_piCap, int* io_piLen) {
    // The buffer is released with free() and the capacity and length are zeroed, so the same three
    // can be passed to GetFrameData again; null pointers are skipped.
    if (io_ppBuf != nullptr) {
        free(*io_ppBuf);
        *io_ppBuf = nullptr;
    }
    if (io_piCap != nullptr)
        *io_piCap = 0;
    if (io_piLen != nullptr)
        *io_piLen = 0;
}
