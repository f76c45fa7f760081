#include "RwStream.h"

#include "Mpeg4_Analyse.h"

#include <algorithm>
#include <cstring>

using tbxsp::Rd16;

namespace {

constexpr uint32_t kVopCode = 0x000001B6u;
constexpr uint32_t kAudioCode = 0x000001F0u;
constexpr uint32_t kInfoCode = 0x000001F1u;
constexpr uint32_t kAviAudioCode = 0x30317762u; // "01wb"
constexpr uint32_t kVolCode = 0x00000120u;
constexpr uint32_t kGopCode = 0x000001B3u;

bool IsSequenceCode(uint32_t in_dwCode) {
    return in_dwCode == 0x000001B0u || in_dwCode == 0x00000100u || in_dwCode == 0x00000101u;
}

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
    return in_dwCode == kVopCode || in_dwCode == kAudioCode || in_dwCode == kInfoCode ||
           (m_iKind == TBX_D_SP_MPEG_AVI && in_dwCode == kAviAudioCode);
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
    const unsigned char* earliest = nullptr;
    bool vol = false;
    uint32_t code = 0xFFFFFFFFu;
    for (const unsigned char* p = in_pFrom; p < in_pVop; ++p) {
        code = (code << 8) | *p;
        if (p - in_pFrom < 3) {
            continue;
        }
        if (IsSequenceCode(code)) {
            if (!earliest) {
                earliest = p - 3;
            }
        } else if (code == kVolCode && earliest) {
            vol = true;
        }
    }
    return vol ? earliest : nullptr;
}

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
    uint32_t code = 0xFFFFFFFFu;
    for (const unsigned char* p = in_pHeader; p < in_pVop; ++p) {
        code = (code << 8) | *p;
        if (p - in_pHeader < 3) {
            continue;
        }
        // V is the code's last byte; b(k) is byte V + k when it lies in the bytes at hand.
        const unsigned char* V = p;
        const int64_t avail = in_pEnd - V - 1; // bytes after V
        auto b = [&](int k) -> unsigned { return k <= avail ? V[k] : 0u; };
        if (code == kVolCode) {
            if (avail >= 8 && b(2) == 0xC8 && b(3) == 0x88) {
                unsigned a = (b(4) & 0x7F) * 512 + b(5) * 2 + (b(6) >> 7);
                unsigned d = (b(6) & 0x1F) * 1024 + b(7) * 4 + (b(8) >> 6);
                if (d != 0) {
                    f->nFrameRate = static_cast<int>(a / d);
                }
            } else if (avail >= 6 && b(1) == 0) {
                if (b(2) == 0x86) {
                    unsigned r = (((b(3) << 16) | (b(4) << 8) | b(5)) >> 2) & 0xFFFF;
                    f->nFrameRate = r > 30 ? 25 : static_cast<int>(r);
                } else if (b(2) == 0xCA) {
                    f->nFrameRate = static_cast<int>(b(6) >> 3);
                } else if (b(2) == 0xC8 && b(3) == 0x08 && b(4) == 0x80) {
                    f->nFrameRate = static_cast<int>((b(5) & 0x0F) * 2 + (b(6) >> 7));
                }
            }
            const unsigned char* vol = V - 3;
            int len = static_cast<int>(std::min<int64_t>(100, in_pEnd - vol));
            int w = 0;
            int h = 0;
            int res = 0;
            if (Mpeg4_Analyse(vol, len, &w, &h, &res) == 0) {
                f->nWidth = w;
                f->nHeight = h;
            } else {
                f->nWidth = 352;
                f->nHeight = 288;
            }
        } else if (code == kGopCode && avail >= 3) {
            f->nHour = b(1) >> 3;
            f->nMinute = (b(1) & 0x07) * 8 + (b(2) >> 5);
            f->nSecond = (b(2) & 0x0F) * 4 + (b(3) >> 6);
            f->nTimeStamp = f->nHour * 3600 + f->nMinute * 60 + f->nSecond;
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
    if (f->nType == TBX_D_SP_FRAME_AUDIO) {
        if (s[0] == '0') { // "01wb"
            int64_t chunk = in_llLen >= 8 ? Rd16(s + 4) : 0;
            if (chunk >= 32 && chunk <= in_llLen - 8) {
                f->nEncodeType = 31;
                f->nChannels = 1;
                f->pContent = s + 8;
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
        if (in_llLen < 8) {
            f->nDataLength = 0;
            return;
        }
        f->nEncodeType = s[4];
        f->nChannels = 1;
        f->pContent = s + 8;
        int64_t len = Rd16(s + 6);
        // A length beyond the unit would read past it: such a unit carries nothing.
        f->nDataLength = len <= in_llLen - 8 ? len : 0;
        AudioInfoOpr(f, s[5]);
        return;
    }
    if (f->nType == TBX_D_SP_FRAME_INFO) {
        if (in_llLen < 6) {
            f->nDataLength = 0;
            return;
        }
        const unsigned kind = s[4];
        const unsigned flag = s[5];
        f->nSubType = static_cast<int>(kind);
        if (kind == 1 || kind == 2) {
            if (flag != 0 && in_llLen >= 12) {
                f->nWidth = static_cast<int>(Rd16(s + 8) * 16);
                f->nHeight = static_cast<int>(Rd16(s + 10) * 16);
                f->nParam1 = Rd16(s + 6);
            }
            f->pContent = s + std::min<int64_t>(12, in_llLen);
            f->nDataLength = in_llLen >= 12 ? in_llLen - 12 : 0;
            f->nParam2 = flag;
        } else if (kind == 6) {
            if (flag != 0 && in_llLen >= 17) {
                f->nYear = Rd16(s + 6);
                f->nMonth = Rd16(s + 8);
                f->nWidth = static_cast<int>(Rd16(s + 10));
                f->nHeight = static_cast<int>(Rd16(s + 12));
                f->nHour = s[14];
                f->nMinute = s[15];
                f->nSecond = s[16];
            }
            f->nDataLength = in_llLen;
            f->nParam2 = flag;
        } else {
            f->nParam2 = 0;
            f->nDataLength = 2;
        }
        return;
    }
    f->nEncodeType = 1;
}

int RwStream::ParseData(const unsigned char* in_pData, int in_iLen) {
    if (!in_pData || in_iLen <= 0 || !m_pWorkBuf) {
        return 0;
    }
    unsigned char* const buf = m_pWorkBuf;
    const unsigned char* const in = in_pData;
    const int n = in_iLen;
    if (m_iKind != TBX_D_SP_MPEG_SH) {
        // Frames of the last input are given up; what is kept goes to the front.
        m_FrameList.Reset();
        if (m_iKept > 0 && m_iKeptOff > 0) {
            std::memmove(buf, buf + m_iKeptOff, static_cast<size_t>(m_iKept));
        }
        m_iKeptOff = 0;
    }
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

    // Codes may begin in the last bytes kept from the previous input.
    uint32_t code = 0xFFFFFFFFu;
    int have = std::min(3, bufEnd - uStart);
    for (int k = have; k > 0; --k) {
        code = (code << 8) | buf[bufEnd - k];
    }
    for (int i = 0; i < n; ++i) {
        code = (code << 8) | in[i];
        if (have < 4) {
            ++have;
        }
        if (have == 4 && IsUnitCode(code)) {
            onCode(i - 3, code);
            code = 0xFFFFFFFFu;
            have = 0;
        }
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
            if (static_cast<int64_t>(bufEnd) + len > TBX_D_SP_RW_KEEP_LIMIT) {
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
