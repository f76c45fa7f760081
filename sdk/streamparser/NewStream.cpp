#include "NewStream.h"

namespace {

// Unit kinds: the start code's last byte.
constexpr uint8_t kAudio = TBX_D_SP_UNIT_AUDIO;
constexpr uint8_t kInfo = TBX_D_SP_UNIT_INFO;
constexpr uint8_t kOtherMpeg4 = 0xFA;
constexpr uint8_t kKeyMpeg4 = 0xFB;
constexpr uint8_t kOtherH264 = 0xFC;
constexpr uint8_t kKeyH264 = 0xFD;
constexpr uint8_t kKeyThird = 0xFE;

// The encoding of the third kind of key picture.
constexpr int kThirdEncode = 3;

// Picture units: kind, key picture or not, encoding.
struct PictureUnit {
    uint8_t byKind;
    bool bKey;
    int iEncode;
};
constexpr PictureUnit kPictures[] = {
    {kKeyMpeg4, true, TBX_D_SP_ENCODE_MPEG4},  {kKeyThird, true, kThirdEncode},
    {kKeyH264, true, TBX_D_SP_ENCODE_H264},    {kOtherMpeg4, false, TBX_D_SP_ENCODE_MPEG4},
    {kOtherH264, false, TBX_D_SP_ENCODE_H264},
};

// Heads after the start code: key pictures and long information units, and all others.
constexpr int kLongHead = 12;
constexpr int kShortHead = 4;
// An information unit whose first byte is this has a long head with its body length.
constexpr uint8_t kInfoLongKind = 8;
// Where a long information head holds its body length, and the body after a short head.
constexpr int kInfoBodyLenOffset = 8;
constexpr int kInfoShortBody = 4;

// Byte 1 of a key picture head: frame rate in the low 5 bits, 3 more bits above it.
constexpr int kRateBits = 5;
constexpr uint8_t kRateMask = (1u << kRateBits) - 1u;
constexpr int kSizeUnit = 8;
// The sequence byte steps from this to 0 without a gap.
constexpr int64_t kLastSeq = 255;

const PictureUnit* PictureOf(unsigned in_uKind) {
    for (const PictureUnit& u : kPictures) {
        if (u.byKind == in_uKind) {
            return &u;
        }
    }
    return nullptr;
}

} // namespace

NewStream::NewStream(unsigned char* in_pWorkBuf) : StreamParser(in_pWorkBuf) {}

bool NewStream::CheckSign(uint32_t in_dwCode) {
    switch (in_dwCode) {
    case TBX_D_SP_START_CODE | kAudio:
    case TBX_D_SP_START_CODE | kInfo:
    case TBX_D_SP_START_CODE | kOtherMpeg4:
    case TBX_D_SP_START_CODE | kKeyMpeg4:
    case TBX_D_SP_START_CODE | kOtherH264:
    case TBX_D_SP_START_CODE | kKeyH264:
    case TBX_D_SP_START_CODE | kKeyThird:
        return true;
    default:
        return false;
    }
}

bool NewStream::CheckIfFrameValid() {
    // The bytes present must begin one of the unit codes.
    return NextBeginsSign(TBX_D_SP_START_CODE);
}

bool NewStream::ParseOneFrame() {
    const unsigned kind = m_dwCode & 0xFF;
    const PictureUnit* picture = PictureOf(kind);
    int head = kShortHead;
    if (picture && picture->bKey) {
        head = kLongHead;
    } else if (kind == kInfo) {
        tbxbo::Reader first = Rest();
        const uint8_t infoKind = first.U8();
        if (!first.Ok()) {
            return false;
        }
        head = infoKind == kInfoLongKind ? kLongHead : kShortHead;
    }
    tbxbo::Reader rest = Rest();
    const unsigned char* p = rest.Span(static_cast<uint64_t>(head));
    if (!p) {
        return false;
    }
    DH_FRAME_INFO* f = TakeFrameRecord();
    if (!f) {
        return false;
    }
    tbxbo::Reader r(p, static_cast<size_t>(head));
    f->pHeader = m_pPos - TBX_D_SP_SIGN_LEN;
    f->pContent = p + head;
    int64_t payload = 0;
    if (picture && picture->bKey) {
        f->nType = TBX_D_SP_FRAME_VIDEO;
        f->nSubType = TBX_D_SP_SUBTYPE_KEY;
        f->nEncodeType = picture->iEncode;
        f->nParam1 = r.U8();
        const uint8_t rate = r.U8();
        f->nParam2 = rate >> kRateBits;
        f->nFrameRate = rate & kRateMask;
        f->nWidth = r.U8() * kSizeUnit;
        f->nHeight = r.U8() * kSizeUnit;
        tbxsp::UnpackDate(r.U32(), f);
        f->nTimeStamp = tbxsp::LocalToTimet(f->nYear, f->nMonth, f->nDay, f->nHour, f->nMinute, f->nSecond);
        payload = r.U24();
        m_llCheck = r.U8();
    } else if (picture) {
        f->nType = TBX_D_SP_FRAME_VIDEO;
        f->nSubType = TBX_D_SP_SUBTYPE_PREDICTED;
        f->nEncodeType = picture->iEncode;
        payload = r.U24();
        const int64_t seq = r.U8();
        const int64_t last = m_llCheck;
        if (last != 0) {
            bool wrap = last == kLastSeq && seq == 0;
            if (seq > last + 1 || (seq < last && !wrap)) {
                m_bFrameBroken = true;
            }
        }
        m_llCheck = seq;
    } else if (kind == kAudio) {
        f->nType = TBX_D_SP_FRAME_AUDIO;
        f->nEncodeType = AudioEncodeOf(r.U8());
        f->nChannels = 1;
        AudioInfoOpr(f, r.U8());
        payload = r.U16();
    } else {
        f->nType = TBX_D_SP_FRAME_INFO;
        if (head == kLongHead) {
            r.Skip(kInfoBodyLenOffset);
            payload = r.U32();
        } else {
            payload = kInfoShortBody;
        }
    }
    f->nDataLength = payload;
    f->nFrameLength = payload + TBX_D_SP_SIGN_LEN + head;
    m_llMissing = payload;
    Advance(head);
    return true;
}
