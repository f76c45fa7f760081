#include "RwStream.h"

#include "Mpeg4_Analyse.h"
#include "UnitCodeScan.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

// Unit codes.
constexpr uint32_t kVopCode = TBX_D_SP_MPEG4_VOP;
constexpr uint32_t kInfoCode = TBX_D_SP_INFO_CODE;
constexpr uint8_t kAviAudioLead = '0'; // of "01wb"
// The headers that make a picture a key picture: a sequence or object code, then a VOL.
constexpr uint32_t kVolCode = TBX_D_SP_MPEG4_VOL_FIRST;

bool IsSequenceCode(uint32_t in_dwCode) {
    return in_dwCode == TBX_D_SP_MPEG4_VOS || in_dwCode == TBX_D_SP_MPEG4_VO_FIRST ||
           in_dwCode == TBX_D_SP_MPEG4_VO_FIRST + 1;
}

// The bytes of a VOL the probe is given.
constexpr int64_t kVolProbeLen = 100;
// Frame rates some encoders put at fixed places of a VOL (bytes counted from the one after its
// code):
// - bytes 2-3 C8 88: rate = A / B, A the 16 bits after the top bit of byte 4, B the 15 bits
//   after the top 3 bits of byte 6;
constexpr uint8_t kVolRatioMark1 = 0xC8;
constexpr uint8_t kVolRatioMark2 = 0x88;
// - byte 1 = 0, byte 2 = 0x86: bytes 3-5 as a big-endian number, shifted right by 2, low 16 bits;
//   above 30 it counts as 25;
constexpr uint8_t kVolWordMark = 0x86;
constexpr int kVolMaxRate = 30;
constexpr int kVolOverRate = 25;
// - byte 1 = 0, byte 2 = 0xCA: the high 5 bits of byte 6;
constexpr uint8_t kVolByteMark = 0xCA;
// - byte 1 = 0, bytes 2-4 C8 08 80: the low 4 bits of byte 5 and the top bit of byte 6.
constexpr uint8_t kVolBitsMark1 = 0xC8;
constexpr uint8_t kVolBitsMark2 = 0x08;
constexpr uint8_t kVolBitsMark3 = 0x80;

// The SDK's encoding of AVI audio chunks, and the shortest chunk taken as audio.
constexpr int kAviAudioEncode = 31;
constexpr int64_t kAviAudioMinLen = 32;
// Audio and information units: code, then their fields; audio data from byte 8.
constexpr int64_t kAudioHeadLen = 8;
// Information kinds: picture size (1, 2; data from byte 12) and date with picture size (6).
constexpr unsigned kInfoSize1 = 1;
constexpr unsigned kInfoSize2 = 2;
constexpr unsigned kInfoDate = 6;
constexpr int64_t kInfoSizeHeadLen = 12;
constexpr int kInfoSizeUnit = 16;
// What an information unit of any other kind carries.
constexpr int64_t kInfoOtherLen = 2;

} // namespace

RwStream::RwStream(unsigned char* in_pWorkBuf, int in_iKind, const DH_FRAME_INFO* in_pAviInfo)
    : StreamParser(in_pWorkBuf), m_iFirstCode(-1), m_iSecondCode(-1), m_iKind(in_iKind), m_llUnitLen(0),
      m_bKeySeen(false), m_ShInfo{}, m_AviInfo{}, m_iCodeRel(0) {
    if (in_pAviInfo) {
        m_AviInfo = *in_pAviInfo;
    }
}

bool RwStream::CheckSign(uint32_t) {
    return true;
}

bool RwStream::IsUnitCode(uint32_t in_dwCode) const {
    return UnitCode_Is(in_dwCode, m_iKind == TBX_D_SP_MPEG_AVI);
}

void RwStream::AddFrameInfo(const DH_FRAME_INFO* in_pFrame) {
    if (!in_pFrame) {
        return;
    }
    DH_FRAME_INFO* r = m_FrameList.GetFreeNote();
    if (r) {
        *r = *in_pFrame;
        m_FrameList.AddToDataList(r);
    }
}

void RwStream::GetShFrameInfo(const DH_FRAME_INFO* in_pFrame) {
    if (in_pFrame) {
        m_ShInfo = *in_pFrame;
    }
}

void RwStream::DropUnit() {
    if (m_pCurFrame) {
        m_FrameList.AddToFreeList(m_pCurFrame);
        m_pCurFrame = nullptr;
    }
    // Queued frames lie before the kept bytes: new bytes may take their place.
    m_iKept = 0;
    m_llUnitLen = 0;
    m_bKeySeen = false;
    m_iCodeRel = 0;
}

int RwStream::ReSet(int in_iLevel) {
    m_FrameList.Reset();
    if (in_iLevel == 0) {
        DropUnit();
        m_iKeptOff = 0;
        return 0;
    }
    if (m_iKept > 0 && m_iKeptOff > 0) {
        std::memmove(m_pWorkBuf, m_pWorkBuf + m_iKeptOff, static_cast<size_t>(m_iKept));
    }
    m_iKeptOff = 0;
    if (m_pCurFrame) {
        m_pCurFrame->pHeader = m_pWorkBuf;
        m_pCurFrame->pContent = m_pWorkBuf;
    }
    return m_iKept;
}

const unsigned char* RwStream::FindKeyHeader(const unsigned char* in_pFrom,
                                             const unsigned char* in_pVop) const {
    // Every code looked for holds 00 00 01: without a 01 byte where a code's third byte can lie
    // (most pictures), there is none.
    const std::ptrdiff_t thirdBytes = in_pVop - in_pFrom - (TBX_D_SP_SIGN_LEN - 1);
    if (thirdBytes <= 0 || !std::memchr(in_pFrom + 2, 1, static_cast<size_t>(thirdBytes))) {
        return nullptr;
    }
    const unsigned char* earliest = nullptr;
    bool vol = false;
    uint32_t code = TBX_D_SP_NO_CODE;
    for (const unsigned char* p = in_pFrom; p < in_pVop; ++p) {
        code = (code << 8) | *p;
        if (p - in_pFrom < TBX_D_SP_SIGN_LEN - 1) {
            continue;
        }
        if (IsSequenceCode(code)) {
            if (!earliest) {
                earliest = p - (TBX_D_SP_SIGN_LEN - 1);
            }
        } else if (code == kVolCode && earliest) {
            vol = true;
        }
    }
    return vol ? earliest : nullptr;
}

namespace {

// The frame rate of a VOL in one of the fixed layouts above (in_pAfter: the in_llLen bytes after
// its code), or in_iRate for any other VOL.
int VolFixedRate(const unsigned char* in_pAfter, int64_t in_llLen, int in_iRate) {
    tbxbo::Reader r(in_pAfter, in_llLen > 0 ? static_cast<size_t>(in_llLen) : 0);
    const unsigned b1 = r.U8();
    const unsigned b2 = r.U8();
    const unsigned b3 = r.U8();
    const unsigned b4 = r.U8();
    const unsigned b5 = r.U8();
    const unsigned b6 = r.U8();
    const bool have6 = r.Ok();
    const unsigned b7 = r.U8();
    const unsigned b8 = r.U8();
    const bool have8 = r.Ok();
    if (have8 && b2 == kVolRatioMark1 && b3 == kVolRatioMark2) {
        const unsigned a = (b4 & 0x7F) * 512 + b5 * 2 + (b6 >> 7);
        const unsigned d = (b6 & 0x1F) * 1024 + b7 * 4 + (b8 >> 6);
        return d != 0 ? static_cast<int>(a / d) : in_iRate;
    }
    if (!have6 || b1 != 0) {
        return in_iRate;
    }
    if (b2 == kVolWordMark) {
        const unsigned rate = (((b3 << 16) | (b4 << 8) | b5) >> 2) & 0xFFFF;
        return rate > kVolMaxRate ? kVolOverRate : static_cast<int>(rate);
    }
    if (b2 == kVolByteMark) {
        return static_cast<int>(b6 >> 3);
    }
    if (b2 == kVolBitsMark1 && b3 == kVolBitsMark2 && b4 == kVolBitsMark3) {
        return static_cast<int>((b5 & 0x0F) * 2 + (b6 >> 7));
    }
    return in_iRate;
}

} // namespace

void RwStream::FillKeyInfo(DH_FRAME_INFO* io_pFrame, const unsigned char* in_pHeader,
                           const unsigned char* in_pVop, const unsigned char* in_pEnd) const {
    DH_FRAME_INFO* f = io_pFrame;
    if (m_iKind == TBX_D_SP_MPEG_SH) {
        f->nFrameRate = m_ShInfo.nFrameRate;
        f->nWidth = m_ShInfo.nWidth;
        f->nHeight = m_ShInfo.nHeight;
        f->nYear = m_ShInfo.nYear;
        f->nMonth = m_ShInfo.nMonth;
        f->nDay = m_ShInfo.nDay;
        f->nHour = m_ShInfo.nHour;
        f->nMinute = m_ShInfo.nMinute;
        f->nSecond = m_ShInfo.nSecond;
        f->nTimeStamp = m_ShInfo.nTimeStamp;
        return;
    }
    if (m_iKind == TBX_D_SP_MPEG_AVI) {
        f->nFrameRate = m_AviInfo.nFrameRate;
        f->nWidth = m_AviInfo.nWidth;
        f->nHeight = m_AviInfo.nHeight;
        return;
    }
    uint32_t code = TBX_D_SP_NO_CODE;
    for (const unsigned char* p = in_pHeader; p < in_pVop; ++p) {
        code = (code << 8) | *p;
        if (p - in_pHeader < TBX_D_SP_SIGN_LEN - 1) {
            continue;
        }
        // p: the code's last byte; its fields follow it, as far as the bytes at hand go.
        const unsigned char* after = p + 1;
        const int64_t avail = in_pEnd - after;
        if (code == kVolCode) {
            f->nFrameRate = VolFixedRate(after, avail, f->nFrameRate);
            const unsigned char* vol = after - TBX_D_SP_SIGN_LEN;
            const int len = static_cast<int>(std::min<int64_t>(kVolProbeLen, in_pEnd - vol));
            Mpeg4_PictureSize(vol, len, &f->nWidth, &f->nHeight);
        } else if (code == TBX_D_SP_MPEG4_GOV) {
            Mpeg4_GovTime(after, avail, f);
        }
    }
}

void RwStream::CompleteUnit(DH_FRAME_INFO* io_pFrame, const unsigned char* in_pStart, int64_t in_llLen,
                            bool in_bKeySeenBefore) const {
    DH_FRAME_INFO* f = io_pFrame;
    f->pHeader = in_pStart;
    f->pContent = in_pStart;
    f->nFrameLength = in_llLen;
    // Nothing is a picture until a key picture has opened the sequence.
    f->nDataLength = in_bKeySeenBefore ? in_llLen : 0;
    const unsigned char* s = in_pStart;
    // A unit begins with its 4-byte code; its fields follow.
    tbxbo::Reader r(s, in_llLen > 0 ? static_cast<size_t>(in_llLen) : 0);
    if (f->nType == TBX_D_SP_FRAME_AUDIO) {
        if (r.U8() == kAviAudioLead) { // "01wb"
            r.Skip(TBX_D_SP_SIGN_LEN - 1);
            int64_t chunk = r.U16();
            r.Skip(2);
            if (!r.Ok()) {
                chunk = 0;
            }
            if (chunk >= kAviAudioMinLen && chunk <= in_llLen - kAudioHeadLen) {
                f->nEncodeType = kAviAudioEncode;
                f->nChannels = 1;
                f->pContent = s + kAudioHeadLen;
                f->nDataLength = chunk;
                f->nBitsPerSample = m_AviInfo.nBitsPerSample;
                f->nSamplesPerSecond = m_AviInfo.nSamplesPerSecond;
            } else {
                f->nType = TBX_D_SP_FRAME_INFO;
                f->nFrameLength = 0;
                f->nDataLength = 0;
            }
            return;
        }
        r.Skip(TBX_D_SP_SIGN_LEN - 1);
        const uint8_t type = r.U8();
        const uint8_t rate = r.U8();
        const int64_t len = r.U16();
        if (!r.Ok()) {
            f->nDataLength = 0;
            return;
        }
        f->nEncodeType = type;
        f->nChannels = 1;
        f->pContent = s + kAudioHeadLen;
        // A length beyond the unit would read past it: such a unit carries nothing.
        f->nDataLength = len <= in_llLen - kAudioHeadLen ? len : 0;
        AudioInfoOpr(f, rate);
        return;
    }
    if (f->nType == TBX_D_SP_FRAME_INFO) {
        r.Skip(TBX_D_SP_SIGN_LEN);
        const unsigned kind = r.U8();
        const unsigned flag = r.U8();
        if (!r.Ok()) {
            f->nDataLength = 0;
            return;
        }
        f->nSubType = static_cast<int>(kind);
        if (kind == kInfoSize1 || kind == kInfoSize2) {
            const int64_t param = r.U16();
            const int width = r.U16() * kInfoSizeUnit;
            const int height = r.U16() * kInfoSizeUnit;
            if (flag != 0 && r.Ok()) {
                f->nWidth = width;
                f->nHeight = height;
                f->nParam1 = param;
            }
            f->pContent = s + std::min(kInfoSizeHeadLen, in_llLen);
            f->nDataLength = in_llLen >= kInfoSizeHeadLen ? in_llLen - kInfoSizeHeadLen : 0;
            f->nParam2 = flag;
        } else if (kind == kInfoDate) {
            const int64_t year = r.U16();
            const int64_t month = r.U16();
            const int width = r.U16();
            const int height = r.U16();
            const int64_t hour = r.U8();
            const int64_t minute = r.U8();
            const int64_t second = r.U8();
            if (flag != 0 && r.Ok()) {
                f->nYear = year;
                f->nMonth = month;
                f->nWidth = width;
                f->nHeight = height;
                f->nHour = hour;
                f->nMinute = minute;
                f->nSecond = second;
            }
            f->nDataLength = in_llLen;
            f->nParam2 = flag;
        } else {
            f->nParam2 = 0;
            f->nDataLength = kInfoOtherLen;
        }
        return;
    }
    f->nEncodeType = TBX_D_SP_ENCODE_MPEG4;
}

int RwStream::ParseData(const unsigned char* in_pData, int in_iLen) {
    if (!in_pData || in_iLen <= 0 || !m_pWorkBuf) {
        return 0;
    }
    unsigned char* const buf = m_pWorkBuf;
    const unsigned char* const in = in_pData;
    const int n = in_iLen;
    if (m_iKind != TBX_D_SP_MPEG_SH) {
        // Frames of the last input are given up. What is kept stays where it is when the whole
        // input fits after it (its bytes are then copied only once); otherwise it goes to the front.
        m_FrameList.Reset();
        if (m_iKept <= 0) {
            m_iKeptOff = 0;
        } else if (m_iKeptOff > 0 &&
                   static_cast<int64_t>(m_iKeptOff) + m_iKept + n > TBX_D_SP_RW_KEEP_LIMIT) {
            std::memmove(buf, buf + m_iKeptOff, static_cast<size_t>(m_iKept));
            m_iKeptOff = 0;
        }
    }
    // No frame of this input lies before the kept bytes: a unit kept from this input may go
    // there, which keeps the bytes in use few.
    const int freeFront = m_iKind != TBX_D_SP_MPEG_SH ? m_iKeptOff : 0;
    // The open unit (or, without one, the lead-in kept for a look-back) lives either in the
    // buffer, [uStart, bufEnd) followed by the input from c, or in the input from inUnit.
    bool inBuf = true;
    int uStart = m_iKeptOff;
    int bufEnd = m_iKeptOff + m_iKept;
    int c = 0;
    const unsigned char* inUnit = nullptr;
    bool haveUnit = m_pCurFrame != nullptr;
    int codeRel = haveUnit ? m_iCodeRel : 0;
    int codes = 0;
    m_iFirstCode = -1;
    m_iSecondCode = -1;

    auto dropUnit = [&]() {
        if (m_pCurFrame) {
            m_FrameList.AddToFreeList(m_pCurFrame);
            m_pCurFrame = nullptr;
        }
        haveUnit = false;
        codeRel = 0;
    };

    auto onCode = [&](int P, uint32_t unitCode) {
        ++codes;
        if (codes == 1) {
            m_iFirstCode = P;
        } else if (codes == 2) {
            m_iSecondCode = P;
        }
        // Bring the open unit up to the code.
        if (inBuf) {
            if (!haveUnit && P >= TBX_D_SP_KEY_LOOKBACK) {
                inBuf = false; // a lead-in: the input alone holds the look-back
                inUnit = in + c;
            } else if (P > c) {
                if (static_cast<int64_t>(bufEnd) + (P - c) > TBX_D_SP_RW_KEEP_LIMIT) {
                    dropUnit();
                    inBuf = false;
                    inUnit = in + c;
                } else {
                    std::memcpy(buf + bufEnd, in + c, static_cast<size_t>(P - c));
                    bufEnd += P - c;
                    c = P;
                }
            }
        }
        const unsigned char* base = inBuf ? buf + uStart : inUnit;
        const unsigned char* codePtr = inBuf ? buf + bufEnd + std::min(P, 0) : in + P;
        // The look-back stays inside the open unit, after its own code, and inside the bytes at hand.
        const unsigned char* lo = base + (haveUnit ? codeRel + 4 : 0);
        if (codePtr - lo > TBX_D_SP_KEY_LOOKBACK) {
            lo = codePtr - TBX_D_SP_KEY_LOOKBACK;
        }
        const unsigned char* keyHdr =
            unitCode == kVopCode && lo < codePtr ? FindKeyHeader(lo, codePtr) : nullptr;
        const unsigned char* newStart = keyHdr ? keyHdr : codePtr;
        const bool keySeenBefore = m_bKeySeen;
        if (keyHdr) {
            m_bKeySeen = true;
        }
        if (haveUnit) {
            CompleteUnit(m_pCurFrame, base, newStart - base, keySeenBefore);
            m_FrameList.AddToDataList(m_pCurFrame);
            m_pCurFrame = nullptr;
        }
        const int rel = static_cast<int>(codePtr - newStart);
        const unsigned char* hdr = newStart;
        const unsigned char* vop = codePtr;
        const unsigned char* end = inBuf ? buf + bufEnd : in + n;
        if (inBuf) {
            int64_t idx = (newStart - (buf + bufEnd)) + std::max(P, 0);
            if (idx >= 0) {
                // The new unit starts in this input: no copy needed.
                inBuf = false;
                inUnit = in + idx;
                hdr = inUnit;
                vop = in + P;
                end = in + n;
            } else {
                uStart = static_cast<int>(newStart - buf);
            }
        } else {
            inUnit = newStart;
        }
        DH_FRAME_INFO* f = m_FrameList.GetFreeNote();
        if (!f) {
            haveUnit = false;
            return;
        }
        f->nType = unitCode == kVopCode
                       ? TBX_D_SP_FRAME_VIDEO
                       : (unitCode == kInfoCode ? TBX_D_SP_FRAME_INFO : TBX_D_SP_FRAME_AUDIO);
        f->nSubType = keyHdr ? TBX_D_SP_SUBTYPE_KEY : TBX_D_SP_SUBTYPE_PREDICTED;
        f->pHeader = hdr;
        f->pContent = hdr;
        if (keyHdr) {
            FillKeyInfo(f, hdr, vop, end);
        }
        m_pCurFrame = f;
        haveUnit = true;
        codeRel = rel;
    };

    // Codes may begin in the last bytes kept from the previous input. A code found ends the
    // bytes the next one may begin in: codes never overlap.
    const int have = std::min(TBX_D_SP_SIGN_LEN - 1, bufEnd - uStart);
    int from = -have;
    if (have > 0) {
        unsigned char edge[2 * (TBX_D_SP_SIGN_LEN - 1)];
        const int fromIn = std::min(TBX_D_SP_SIGN_LEN - 1, n);
        std::memcpy(edge, buf + bufEnd - have, static_cast<size_t>(have));
        std::memcpy(edge + have, in, static_cast<size_t>(fromIn));
        for (int P = -have; P < 0 && P + TBX_D_SP_SIGN_LEN <= fromIn; ++P) {
            const uint32_t code = tbxbo::Get32BE(edge + have + P);
            if (P >= from && IsUnitCode(code)) {
                onCode(P, code);
                from = P + TBX_D_SP_SIGN_LEN;
            }
        }
    }
    const bool avi = m_iKind == TBX_D_SP_MPEG_AVI;
    for (int at = std::max(from, 0);;) {
        const unsigned char* p = UnitCode_Next(in + at, in + n, avi);
        if (in + n - p < TBX_D_SP_SIGN_LEN) {
            break;
        }
        const int P = static_cast<int>(p - in);
        onCode(P, tbxbo::Get32BE(p));
        at = P + TBX_D_SP_SIGN_LEN;
    }

    // Keep the open unit (or the lead-in) for the next input.
    if (haveUnit) {
        bool ok = true;
        if (inBuf) {
            if (n > c) {
                if (static_cast<int64_t>(bufEnd) + (n - c) > TBX_D_SP_RW_KEEP_LIMIT) {
                    ok = false;
                } else {
                    std::memcpy(buf + bufEnd, in + c, static_cast<size_t>(n - c));
                    bufEnd += n - c;
                }
            }
        } else {
            int len = static_cast<int>(in + n - inUnit);
            if (len <= freeFront) {
                std::memcpy(buf, inUnit, static_cast<size_t>(len));
                uStart = 0;
                bufEnd = len;
            } else if (static_cast<int64_t>(bufEnd) + len > TBX_D_SP_RW_KEEP_LIMIT) {
                ok = false;
            } else {
                std::memcpy(buf + bufEnd, inUnit, static_cast<size_t>(len));
                uStart = bufEnd;
                bufEnd += len;
            }
        }
        if (ok) {
            m_iKeptOff = uStart;
            m_iKept = bufEnd - uStart;
            m_pCurFrame->pHeader = buf + uStart;
            m_pCurFrame->pContent = buf + uStart;
        } else {
            dropUnit();
            m_iKeptOff = inBuf ? uStart : bufEnd;
            m_iKept = 0;
        }
    } else {
        // No unit yet: the last bytes may hold the headers of the first key picture.
        const int want = TBX_D_SP_KEY_LOOKBACK;
        int dest = inBuf ? uStart : bufEnd;
        int fromBuf = 0;
        int inPart = inBuf ? n - c : static_cast<int>(in + n - inUnit);
        int takeIn = std::min(want, inPart);
        if (inBuf) {
            fromBuf = std::min(bufEnd - uStart, want - takeIn);
        }
        if (static_cast<int64_t>(dest) + fromBuf + takeIn > TBX_D_SP_RW_KEEP_LIMIT) {
            fromBuf = 0;
            takeIn = 0;
        }
        if (fromBuf > 0) {
            std::memmove(buf + dest, buf + bufEnd - fromBuf, static_cast<size_t>(fromBuf));
        }
        if (takeIn > 0) {
            std::memcpy(buf + dest + fromBuf, in + n - takeIn, static_cast<size_t>(takeIn));
        }
        m_iKeptOff = dest;
        m_iKept = fromBuf + takeIn;
    }
    m_iCodeRel = codeRel;
    m_llUnitLen = m_iKept;
    return 0;
}
