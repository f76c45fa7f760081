#include "TBX_PVM_DP_HZXM_StreamParser.h"

#include "TBX_SYS_ByteCursor.h"
#include "TBX_LOG_Server.h"
#include "TBX_MEM_Manager.h"

#include <cstring>

namespace {

constexpr unsigned char kInfo = 0xF9;
constexpr unsigned char kAudio = 0xFA;
constexpr unsigned char kKey = 0xFC;
constexpr unsigned char kP = 0xFD;
constexpr unsigned char kPicture = 0xFE;

bool IsStartCode(const unsigned char* p) {
    return p[0] == 0 && p[1] == 0 && p[2] == 1;
}

// Head size of a frame type; 0 for an unknown type.
int HeadSize(unsigned char in_byType) {
    switch (in_byType) {
    case kInfo:
    case kKey:
    case kPicture:
        return 16;
    case kAudio:
    case kP:
        return 8;
    default:
        return 0;
    }
}

// The fields of a frame head after its start code and type.
struct FrameHead {
    unsigned char byCodec = 0;  // video: 0x03 or 0x13 for H.265
    unsigned char byRate = 0;   // video: frame rate in the low 5 bits; audio: the rate code
    unsigned char byWidth = 0;  // in units of 8 pixels
    unsigned char byHeight = 0; // in units of 8 pixels
    uint32_t dwTimestamp = 0;
    uint32_t dwPayloadLen = 0; // 0 for stream information
};

// The payload length in the head of the frame at in_pFrame, whose in_iHead head bytes are
// there; 0 for stream information. Read alone because a frame that spans many received
// pieces is looked at once per piece, and only this field decides whether it is whole.
uint32_t ReadPayloadLen(const unsigned char* in_pFrame, int in_iHead) {
    tbxbo::Reader r(in_pFrame, static_cast<size_t>(in_iHead));
    switch (in_pFrame[3]) {
    case kAudio:
        r.Skip(6);
        return r.U16();
    case kP:
        r.Skip(4);
        return r.U32();
    case kKey:
    case kPicture:
        r.Skip(12);
        return r.U32();
    default:
        return 0;
    }
}

// Reads the head of the frame at in_pFrame, of a type HeadSize knows; false when the
// in_lAvail bytes there hold less than that head. The length is checked once for the whole
// head, and each type's fields are read from a cursor of that type's fixed size: this runs on
// every received piece of a frame, so its checks are kept to the one that matters.
bool ReadFrameHead(const unsigned char* in_pFrame, int64_t in_lAvail, FrameHead* out_pHead) {
    if (in_lAvail < 4) {
        return false;
    }
    const unsigned char type = in_pFrame[3];
    const int size = HeadSize(type) != 0 ? HeadSize(type) : 16;
    if (in_lAvail < size) {
        return false;
    }
    const unsigned char* body = in_pFrame + 4;
    FrameHead h;
    switch (type) {
    case kAudio: {
        tbxbo::Reader r(body, 4);
        h.byCodec = r.U8();
        h.byRate = r.U8();
        h.dwPayloadLen = r.U16();
        break;
    }
    case kP: {
        tbxbo::Reader r(body, 4);
        h.dwPayloadLen = r.U32();
        break;
    }
    case kKey:
    case kPicture: {
        tbxbo::Reader r(body, 12);
        h.byCodec = r.U8();
        h.byRate = r.U8();
        h.byWidth = r.U8();
        h.byHeight = r.U8();
        h.dwTimestamp = r.U32();
        h.dwPayloadLen = r.U32();
        break;
    }
    default: // stream information: nothing is read from it
        break;
    }
    *out_pHead = h;
    return true;
}

// Longest payload waited for; longer frames are stream errors unless already whole.
uint32_t PayloadLimit(unsigned char in_byType) {
    return in_byType == kPicture ? TBX_D_PVM_DP_HZXM_SP_MAX_PICTURE_LEN : TBX_D_PVM_DP_HZXM_SP_MAX_VIDEO_LEN;
}

void Drop(unsigned char* io_pBuf, int* io_piBufLen, int64_t in_lCount) {
    if (in_lCount <= 0) {
        return;
    }
    if (in_lCount >= *io_piBufLen) {
        *io_piBufLen = 0;
        return;
    }
    TBX_F_MEM_MG_BufInsideCopy(io_pBuf, io_piBufLen, static_cast<int>(in_lCount));
}

// After a stream error: the offset of the first likely frame start at or after in_lFrom.
// A start is likely when it carries a known type and a length that is waited for, and,
// when the bytes behind the frame have arrived, another start code follows it. A start that
// cannot be judged yet (its head or the bytes behind it are still missing) counts as likely,
// so a frame that spans packets is kept. A tail that may begin a start code is kept too.
int64_t FindLikelyFrameStart(const unsigned char* in_pBuf, int64_t in_lLen, int64_t in_lFrom) {
    static const unsigned char kStart[3] = {0, 0, 1};
    for (int64_t p = in_lFrom; p < in_lLen; ++p) {
        const int64_t rest = in_lLen - p;
        if (rest < 4) {
            if (memcmp(in_pBuf + p, kStart, static_cast<size_t>(rest < 3 ? rest : 3)) == 0) {
                return p;
            }
            continue;
        }
        const unsigned char type = in_pBuf[p + 3];
        const int head = HeadSize(type);
        if (!IsStartCode(in_pBuf + p) || head == 0) {
            continue;
        }
        if (rest < head) {
            return p;
        }
        const uint32_t n = ReadPayloadLen(in_pBuf + p, head);
        if (type != kAudio && type != kInfo && n >= PayloadLimit(type)) {
            continue;
        }
        const int64_t total = head + static_cast<int64_t>(n);
        if (rest < total + 3 || IsStartCode(in_pBuf + p + total)) {
            return p;
        }
    }
    return in_lLen;
}

// Drops what cannot start a frame and reports the loss to the caller.
int Resynchronise(unsigned char* io_pBuf, int* io_piBufLen, unsigned int* out_puiError) {
    Drop(io_pBuf, io_piBufLen, FindLikelyFrameStart(io_pBuf, *io_piBufLen, 1));
    *out_puiError = 1;
    return 0;
}

} // namespace

int TBX_F_PVM_DP_HZXM_SP_GetFrameData(unsigned char* io_pBuf, int* io_piBufLen,
                                      _TBX_S_MON_MEDIA_FRAME_HEAD* out_pHead, unsigned char** io_ppPayload,
                                      int* io_piPayloadCap, int* io_piPayloadLen,
                                      unsigned int* out_puiStartCodeError,
                                      _TBX_S_PVM_DP_HZXM_SP_STREAM_STATE* io_pState) {
    if (out_puiStartCodeError != nullptr) {
        *out_puiStartCodeError = 0;
    }
    if (io_pBuf == nullptr || io_piBufLen == nullptr || out_pHead == nullptr || io_ppPayload == nullptr ||
        io_piPayloadCap == nullptr || io_piPayloadLen == nullptr || out_puiStartCodeError == nullptr ||
        io_pState == nullptr || *io_piBufLen <= 0) {
        return 0;
    }
    const int64_t len = *io_piBufLen;
    static const unsigned char kStart[3] = {0, 0, 1};
    if (memcmp(io_pBuf, kStart, static_cast<size_t>(len < 3 ? len : 3)) != 0) {
        return Resynchronise(io_pBuf, io_piBufLen, out_puiStartCodeError);
    }
    if (len < 4) {
        return 0;
    }
    const unsigned char type = io_pBuf[3];
    const int head = HeadSize(type);
    if (head == 0) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_DP_HZXM_SP_GetFrameData frame type error.0x%x", type);
        return Resynchronise(io_pBuf, io_piBufLen, out_puiStartCodeError);
    }
    if (type == kInfo) {
        out_pHead->iMediaType = TBX_D_MON_MEDIA_TYPE_STREAM_INFO;
    }
    if (len < head) {
        return 0;
    }
    const uint32_t n = ReadPayloadLen(io_pBuf, head);
    const int64_t total = head + static_cast<int64_t>(n);
    if (len < total) {
        if (type != kAudio && n >= PayloadLimit(type)) {
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_DP_HZXM_SP_GetFrameData 0x%X frame too len.", type);
            return Resynchronise(io_pBuf, io_piBufLen, out_puiStartCodeError);
        }
        return 0;
    }
    if (n == 0) {
        *io_piPayloadLen = 0;
    } else if (TBX_F_MEM_MG_SetDataToBuf(io_ppPayload, io_piPayloadCap, io_piPayloadLen, io_pBuf + head,
                                         static_cast<int>(n)) != 1) {
        TBX_F_LOG_SR_WriteLog("TBX_F_PVM_DP_HZXM_SP_GetFrameData TBX_F_MEM_MG_SetDataToBuf fail.", 2);
        return 0;
    }

    FrameHead fh;
    ReadFrameHead(io_pBuf, len, &fh);
    _TBX_S_MON_MEDIA_FRAME_HEAD& h = *out_pHead;
    switch (type) {
    case kKey: {
        const bool h265 = fh.byCodec == 0x03 || fh.byCodec == 0x13;
        h.iMediaType = TBX_D_MON_MEDIA_TYPE_VIDEO;
        h.dwTimestamp = fh.dwTimestamp;
        h.iVideoCodecId = h265 ? TBX_D_MON_CODEC_ID_H265 : TBX_D_MON_CODEC_ID_H264;
        h.iWidth = fh.byWidth * 8;
        h.iHeight = fh.byHeight * 8;
        h.iModuleWord = 0;
        h.iFrameRate = fh.byRate & 0x1F;
        h.iFrameType = TBX_D_MON_FRAME_TYPE_I;
        io_pState->dwITimestamp = h.dwTimestamp;
        io_pState->iHzxmVideoCodeId = h265 ? 1 : 0;
        break;
    }
    case kP:
        h.iMediaType = TBX_D_MON_MEDIA_TYPE_VIDEO;
        h.dwTimestamp = io_pState->dwITimestamp;
        h.iVideoCodecId =
            io_pState->iHzxmVideoCodeId != 0 ? TBX_D_MON_CODEC_ID_H265 : TBX_D_MON_CODEC_ID_H264;
        h.iWidth = 0;
        h.iHeight = 0;
        h.iModuleWord = 0;
        h.iFrameRate = 0;
        h.iFrameType = TBX_D_MON_FRAME_TYPE_P;
        break;
    case kPicture:
        h.iMediaType = TBX_D_MON_MEDIA_TYPE_PICTURE;
        h.dwTimestamp = fh.dwTimestamp;
        h.iVideoCodecId = TBX_D_MON_CODEC_ID_MJPEG;
        h.iWidth = fh.byWidth * 8;
        h.iHeight = fh.byHeight * 8;
        h.iModuleWord = 0;
        h.iFrameRate = fh.byRate & 0x1F;
        h.iFrameType = TBX_D_MON_FRAME_TYPE_I;
        break;
    case kAudio:
        h.iMediaType = TBX_D_MON_MEDIA_TYPE_AUDIO;
        h.dwTimestamp = 0;
        h.iAudioCodecId = TBX_D_MON_CODEC_ID_G711A;
        h.iAudioBitsPerSample = 0;
        h.iAudioSampleRate = fh.byRate; // the device's rate code, not Hz
        h.iAudioChannels = 1;
        break;
    default: // stream information
        h.iMediaType = TBX_D_MON_MEDIA_TYPE_STREAM_INFO;
        break;
    }
    Drop(io_pBuf, io_piBufLen, total);
    return 1;
}

int TBX_F_PVM_DP_HZXM_SP_QueryErrorNextFrameData(unsigned char* io_pBuf, int* io_piBufLen) {
    if (io_pBuf == nullptr || io_piBufLen == nullptr) {
        return 0;
    }
    const int64_t len = *io_piBufLen;
    int64_t off = 0; // bytes dropped so far
    int found = 0;
    while (len - off > 4) {
        // The first start code up to 5 bytes before the end.
        int64_t p = off;
        while (p <= len - 5 && !IsStartCode(io_pBuf + p)) {
            ++p;
        }
        if (p > len - 5) {
            break; // none: keep the bytes
        }
        const unsigned char type = io_pBuf[p + 3];
        const int64_t rest = len - p;
        int64_t total = -1;
        FrameHead fh;
        if (type != kInfo && HeadSize(type) != 0 && ReadFrameHead(io_pBuf + p, rest, &fh)) {
            total = HeadSize(type) + static_cast<int64_t>(fh.dwPayloadLen);
        }
        if (total >= 4 && rest >= total + 4 && IsStartCode(io_pBuf + p + total)) {
            off = p;
            found = 1;
            break;
        }
        off = p + 3;
    }
    Drop(io_pBuf, io_piBufLen, off);
    return found;
}
