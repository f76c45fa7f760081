/*
 * Implements the base parser's machinery. ParseData takes each input and either completes a frame
 * whose body is still missing by copying into the work buffer, or joins kept bytes and the input
 * in the buffer and scans there, or scans the input in place. Scan rolls a 32-bit code byte by
 * byte until the subclass's CheckSign accepts it, lets ParseOneFrame read the head and set
 * m_llMissing, then finishes the frame at once or keeps its bytes through Keep for the next input.
 * FinishFrame queues records, GetNextFrame and GetNextKeyFrame pop them, and the helpers convert
 * dates, match sign prefixes and derive audio parameters.
 */
#include "StreamParser.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <iterator>

namespace tbxsp {

int64_t LocalToTimet(int64_t in_llYear, int64_t in_llMonth, int64_t in_llDay, int64_t in_llHour,
                     int64_t in_llMinute, int64_t in_llSecond) {
    // Narrows each field to half the int range before it enters the int tm fields, so a huge input
    // such as a year of 10^12 becomes INT_MAX / 2 instead of wrapping.
    auto clampInt = [](int64_t v) {
        return static_cast<int>(std::clamp<int64_t>(v, INT_MIN / 2, INT_MAX / 2));
    };
    struct tm t {};
    t.tm_year = clampInt(in_llYear - 1900);
    t.tm_mon = clampInt(in_llMonth - 1);
    t.tm_mday = clampInt(in_llDay);
    t.tm_hour = clampInt(in_llHour);
    t.tm_min = clampInt(in_llMinute);
    t.tm_sec = clampInt(in_llSecond);
    // -1 lets mktime decide from the local zone whether daylight saving applies to the date.
    t.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&t));
}

namespace {

// The packed date: year - 2000 in bits 26-31, month 22-25, day 17-21, hour 12-16, minute 6-11,
// second 0-5.
constexpr int kDateYearBase = 2000;

// Shifts the field down and masks it to in_iBits bits; for the month, (date >> 22) & 15 gives a
// value from 0 to 15.
int64_t DateField(uint32_t in_dwDate, int in_iLowBit, int in_iBits) {
    return (in_dwDate >> in_iLowBit) & ((1u << in_iBits) - 1u);
}

} // namespace

// Nothing is range-checked: the year can only be 2000 to 2063, and a packed month of 0 or 13 to 15
// is stored as it is.
void UnpackDate(uint32_t in_dwDate, DH_FRAME_INFO* io_pFrame) {
    io_pFrame->nYear = DateField(in_dwDate, 26, 6) + kDateYearBase;
    io_pFrame->nMonth = DateField(in_dwDate, 22, 4);
    io_pFrame->nDay = DateField(in_dwDate, 17, 5);
    io_pFrame->nHour = DateField(in_dwDate, 12, 5);
    io_pFrame->nMinute = DateField(in_dwDate, 6, 6);
    io_pFrame->nSecond = DateField(in_dwDate, 0, 6);
}

// With in_iLen of 0 or less no byte is compared and the result is true. Example: bytes 00 00
// against 0x000001F2 compare (sign >> 24) & 0xFF = 00 and (sign >> 16) & 0xFF = 00, so true.
bool SignPrefix(const unsigned char* in_pData, int in_iLen, uint32_t in_dwSign) {
    int n = std::min(in_iLen, TBX_D_SP_SIGN_LEN);
    for (int i = 0; i < n; ++i) {
        // The sign's first byte is the code's high byte.
        if (in_pData[i] != ((in_dwSign >> (8 * (TBX_D_SP_SIGN_LEN - 1 - i))) & 0xFF)) {
            return false;
        }
    }
    return true;
}

} // namespace tbxsp

namespace {

// Samples per second by rate code; codes beyond the table (and code 0) mean 8000.
constexpr int kDefaultSampleRate = 8000;
// Indexed by the rate code, so codes 0 and 2 both give 8000.
constexpr int kSampleRates[] = {
    kDefaultSampleRate, 4000, 8000, 11025, 16000, 20000, 22050, 32000, 44100, 48000};
// Audio encodings of 8-bit samples; all others carry 16-bit samples.
constexpr int k8BitEncodings[] = {7, 30};
// The formats' audio type 10 is the audio encoding 22 to the rest of the SDK.
constexpr unsigned char kRenumberedAudioType = 10;
constexpr int kRenumberedAudioEncode = 22;

} // namespace

StreamParser::StreamParser(unsigned char* in_pWorkBuf)
    : StreamParser(in_pWorkBuf, TBX_D_SP_WORK_BUF_SIZE, TBX_D_SP_PARSE_LIMIT) {}

// The limit is capped at the buffer size, so the check in ParseData keeps kept bytes plus one
// input below the buffer's size.
StreamParser::StreamParser(unsigned char* in_pWorkBuf, int in_iBufSize, int in_iLimit)
    : m_pCurFrame(nullptr), m_pLastFrame(nullptr), m_pWorkBuf(in_pWorkBuf), m_pPos(in_pWorkBuf),
      m_dwCode(TBX_D_SP_NO_CODE), m_llMissing(0), m_iKept(0), m_iLeft(0), m_llCheck(0), m_iKeptOff(0),
      m_iBufSize(in_iBufSize), m_iLimit(std::min(in_iLimit, in_iBufSize)), m_iFreeFront(0),
      m_bFrameBroken(false) {}

StreamParser::~StreamParser() {
    if (m_pCurFrame) {
        m_FrameList.AddToFreeList(m_pCurFrame);
        m_pCurFrame = nullptr;
    }
}

bool StreamParser::ParseOneFrame() {
    return true;
}

bool StreamParser::CheckIfFrameValid() {
    return true;
}

// Four bytes or more let the subclass's CheckSign decide; fewer can only be a prefix, so a frame
// that ends exactly at the input's end (zero bytes left) counts as valid.
bool StreamParser::NextBeginsSign(uint32_t in_dwLead) {
    if (m_iLeft >= TBX_D_SP_SIGN_LEN) {
        return CheckSign(tbxbo::Get32BE(m_pPos));
    }
    return tbxsp::SignPrefix(m_pPos, m_iLeft, in_dwLead);
}

DH_FRAME_INFO* StreamParser::TakeFrameRecord() {
    m_pCurFrame = m_FrameList.GetFreeNote();
    return m_pCurFrame;
}

void StreamParser::DropAll() {
    m_llMissing = 0;
    m_iKept = 0;
    m_iKeptOff = 0;
    m_pPos = m_pWorkBuf;
    m_iLeft = 0;
    if (m_pCurFrame) {
        m_FrameList.AddToFreeList(m_pCurFrame);
        m_pCurFrame = nullptr;
    }
    // Queued frames may point into an input the caller has already released.
    m_FrameList.Reset();
}

int StreamParser::ParseData(const unsigned char* in_pData, int in_iLen) {
    if (!in_pData || in_iLen <= 0 || !m_pWorkBuf) {
        return -1;
    }
    // The input is then not scanned at all. Example with the default limit 528197: 528000 kept
    // bytes plus a 197-byte input reach it and everything is dropped.
    if (static_cast<int64_t>(m_iKept) + in_iLen >= m_iLimit) {
        DropAll();
        return 0;
    }
    // Frames handed out last time are no longer referenced. The kept bytes stay where they are
    // when the whole input still fits after them (the frame bytes are then copied only once);
    // otherwise they go to the front.
    m_FrameList.Reset();
    if (m_iKept <= 0) {
        m_iKeptOff = 0;
    } else if (m_iKeptOff > 0 && static_cast<int64_t>(m_iKeptOff) + m_iKept + in_iLen > m_iBufSize) {
        std::memmove(m_pWorkBuf, m_pWorkBuf + m_iKeptOff, static_cast<size_t>(m_iKept));
        if (m_pCurFrame && m_llMissing > 0) {
            const unsigned char* oldBase = m_pWorkBuf + m_iKeptOff;
            const unsigned char* oldEnd = oldBase + m_iKept;
            if (m_pCurFrame->pHeader >= oldBase && m_pCurFrame->pHeader <= oldEnd) {
                m_pCurFrame->pHeader = m_pWorkBuf + (m_pCurFrame->pHeader - oldBase);
            }
            if (m_pCurFrame->pContent >= oldBase && m_pCurFrame->pContent <= oldEnd) {
                m_pCurFrame->pContent = m_pWorkBuf + (m_pCurFrame->pContent - oldBase);
            }
        }
        m_iKeptOff = 0;
    }
    m_dwCode = TBX_D_SP_NO_CODE;

    // Example: 1000 bytes missing and a 400-byte input: all 400 are appended, m_iKept grows by 400
    // and 600 stay missing.
    if (m_pCurFrame && m_llMissing > 0) {
        unsigned char* const end = m_pWorkBuf + m_iKeptOff + m_iKept;
        if (in_iLen < m_llMissing) {
            std::memcpy(end, in_pData, static_cast<size_t>(in_iLen));
            m_iKept += in_iLen;
            m_llMissing -= in_iLen;
            return 0;
        }
        int need = static_cast<int>(m_llMissing);
        std::memcpy(end, in_pData, static_cast<size_t>(need));
        // The completed frame's bytes end here: bytes kept from this input go after them.
        int used = m_iKeptOff + m_iKept + need;
        // and, when they fit, before them: the bytes in use then stay few and in the cache.
        const int freeFront = m_iKeptOff;
        m_iKept = 0;
        m_iKeptOff = 0;
        m_llMissing = 0;
        m_pPos = in_pData + need;
        m_iLeft = in_iLen - need;
        // Validity is judged by the bytes right after the completed body, now at the start of the
        // remaining input.
        bool ok = !m_bFrameBroken && CheckIfFrameValid();
        FinishFrame(ok);
        if (ok) {
            m_iFreeFront = freeFront;
            // used is the end of the completed frame, so Keep copies leftovers after it unless
            // they fit in the freed front bytes.
            Scan(in_pData + need, in_pData + in_iLen, false, used);
            m_iFreeFront = 0;
        } else {
            // The frame's successor is not where it should be: look for a sign in its body.
            Scan(in_pData, in_pData + in_iLen, false, 0);
        }
        return 0;
    }
    // Kept bytes and the whole input are joined in the buffer and scanned there, so Keep only
    // records where leftovers lie.
    if (m_iKept > 0) {
        unsigned char* const start = m_pWorkBuf + m_iKeptOff;
        std::memcpy(start + m_iKept, in_pData, static_cast<size_t>(in_iLen));
        int total = m_iKept + in_iLen;
        m_iKept = 0;
        m_iKeptOff = 0;
        Scan(start, start + total, true, 0);
        return 0;
    }
    Scan(in_pData, in_pData + in_iLen, false, 0);
    return 0;
}

// An invalid frame is still queued, with nDataLength 0, so callers see the break.
void StreamParser::FinishFrame(bool in_bValid) {
    if (!m_pCurFrame) {
        return;
    }
    if (!in_bValid) {
        m_pCurFrame->nDataLength = 0;
    }
    m_FrameList.AddToDataList(m_pCurFrame);
    m_pCurFrame = nullptr;
    m_llMissing = 0;
    m_bFrameBroken = false;
}

bool StreamParser::Keep(const unsigned char* in_pFrom, int in_iLen, bool in_bInBuffer, int in_iUsed) {
    if (in_iLen <= 0) {
        m_iKept = 0;
        m_iKeptOff = 0;
        return true;
    }
    if (in_bInBuffer) {
        // Already in the buffer, after every frame queued from it.
        m_iKeptOff = static_cast<int>(in_pFrom - m_pWorkBuf);
        m_iKept = in_iLen;
        return true;
    }
    // Leftovers that would run past the buffer's end are dropped and false reported.
    if (static_cast<int64_t>(in_iUsed) + in_iLen > m_iBufSize) {
        m_iKept = 0;
        m_iKeptOff = 0;
        return false;
    }
    // Example: 100 free front bytes and 3 leftovers go to offset 0; 200 leftovers go to offset
    // in_iUsed.
    const int to = in_iLen <= m_iFreeFront ? 0 : in_iUsed;
    std::memcpy(m_pWorkBuf + to, in_pFrom, static_cast<size_t>(in_iLen));
    m_iKeptOff = to;
    m_iKept = in_iLen;
    return true;
}

void StreamParser::Scan(const unsigned char* in_pStart, const unsigned char* in_pEnd, bool in_bInBuffer,
                        int in_iUsed) {
    m_pPos = in_pStart;
    m_iLeft = static_cast<int>(in_pEnd - in_pStart);
    while (m_iLeft > 0) {
        // Fewer than 16 bytes are kept whole, even if a sign lies among them.
        if (m_iLeft < TBX_D_SP_MIN_SCAN) {
            Keep(m_pPos, m_iLeft, in_bInBuffer, in_iUsed);
            return;
        }
        uint32_t code = TBX_D_SP_NO_CODE;
        const unsigned char* p = m_pPos;
        bool found = false;
        while (p < in_pEnd) {
            code = (code << 8) | *p++;
            // The code starts as all ones, so a match counts only after four real bytes have been
            // shifted in.
            if (p - m_pPos >= TBX_D_SP_SIGN_LEN && CheckSign(code)) {
                found = true;
                break;
            }
        }
        if (!found) {
            // A sign may begin in the last three bytes.
            int k = static_cast<int>(std::min<std::ptrdiff_t>(TBX_D_SP_SIGN_LEN - 1, in_pEnd - m_pPos));
            Keep(in_pEnd - k, k, in_bInBuffer, in_iUsed);
            return;
        }
        const unsigned char* sign = p - TBX_D_SP_SIGN_LEN;
        m_dwCode = code;
        m_pPos = p;
        m_iLeft = static_cast<int>(in_pEnd - p);
        m_pCurFrame = nullptr;
        m_llMissing = 0;
        m_bFrameBroken = false;
        // The head is incomplete: keep from the sign so the head is read again with the next
        // input.
        if (!ParseOneFrame()) {
            if (m_pCurFrame) {
                m_FrameList.AddToFreeList(m_pCurFrame);
                m_pCurFrame = nullptr;
            }
            m_llMissing = 0;
            Keep(sign, static_cast<int>(in_pEnd - sign), in_bInBuffer, in_iUsed);
            return;
        }
        // No record, or a position moved back into the sign or past the end, means the head was
        // rejected.
        if (!m_pCurFrame || m_pPos < sign + TBX_D_SP_SIGN_LEN || m_pPos > in_pEnd) {
            // Nothing usable: go on after the sign.
            if (m_pCurFrame) {
                m_FrameList.AddToFreeList(m_pCurFrame);
                m_pCurFrame = nullptr;
            }
            m_pPos = sign + TBX_D_SP_SIGN_LEN;
            m_iLeft = static_cast<int>(in_pEnd - m_pPos);
            continue;
        }
        m_iLeft = static_cast<int>(in_pEnd - m_pPos);
        if (m_llMissing < 0) {
            m_llMissing = 0;
        }
        DH_FRAME_INFO* f = m_pCurFrame;
        // Example: 300 bytes left and 1000 missing: the frame's bytes are kept and 700 stay
        // missing. A body longer than TBX_D_SP_MAX_PENDING_BODY is queued invalid instead.
        if (m_iLeft < m_llMissing) {
            if (m_llMissing > TBX_D_SP_MAX_PENDING_BODY) {
                FinishFrame(false);
                m_iKept = 0;
                m_iKeptOff = 0;
                return;
            }
            const unsigned char* from = sign;
            // The head may begin before the sign; keeping from it keeps pHeader inside the kept
            // bytes.
            if (f->pHeader >= in_pStart && f->pHeader < from) {
                from = f->pHeader;
            }
            int len = static_cast<int>(in_pEnd - from);
            if (!Keep(from, len, in_bInBuffer, in_iUsed)) {
                FinishFrame(false);
                return;
            }
            const unsigned char* to = m_pWorkBuf + m_iKeptOff;
            if (f->pHeader >= from && f->pHeader <= in_pEnd) {
                f->pHeader = to + (f->pHeader - from);
            }
            if (f->pContent >= from && f->pContent <= in_pEnd) {
                f->pContent = to + (f->pContent - from);
            }
            m_llMissing -= m_iLeft;
            return;
        }
        const unsigned char* body = m_pPos;
        m_pPos += m_llMissing;
        m_iLeft = static_cast<int>(in_pEnd - m_pPos);
        // On an invalid frame the scan resumes at the body's start, so a sign inside the body can
        // still be found.
        bool ok = !m_bFrameBroken && CheckIfFrameValid();
        if (!ok) {
            m_pPos = body;
            m_iLeft = static_cast<int>(in_pEnd - m_pPos);
        }
        FinishFrame(ok);
    }
    // Reached only when every byte was consumed by frames, so nothing is kept.
    m_iKept = 0;
    m_iKeptOff = 0;
}

DH_FRAME_INFO* StreamParser::GetNextFrame() {
    DH_FRAME_INFO* f = m_FrameList.GetDataNote();
    if (!f) {
        return nullptr;
    }
    // Back to the pool at once: records are reused only by the next ParseData.
    m_FrameList.AddToFreeList(f);
    // m_pLastFrame records what the caller now holds.
    m_pLastFrame = f;
    return f;
}

// Non-key frames popped on the way are discarded and can no longer be taken by GetNextFrame.
DH_FRAME_INFO* StreamParser::GetNextKeyFrame() {
    DH_FRAME_INFO* f = nullptr;
    while ((f = m_FrameList.GetDataNote())) {
        m_FrameList.AddToFreeList(f);
        if (f->nSubType == TBX_D_SP_SUBTYPE_KEY) {
            m_pLastFrame = f;
            return f;
        }
    }
    return nullptr;
}

// Unlike DropAll, also clears the subclass's continuity value m_llCheck.
int StreamParser::Reset(int in_iLevel) {
    if (in_iLevel == TBX_D_SP_RESET_KEEP) {
        return 0;
    }
    m_llMissing = 0;
    m_iKept = 0;
    m_iKeptOff = 0;
    m_pPos = m_pWorkBuf;
    m_iLeft = 0;
    m_FrameList.Reset();
    m_llCheck = 0;
    if (m_pCurFrame) {
        m_FrameList.AddToFreeList(m_pCurFrame);
        m_pCurFrame = nullptr;
    }
    return 0;
}

// Example: rate code 3 gives 11025 and code 12 gives 8000; encoding 7 or 30 gives 8 bits, any
// other 16.
void StreamParser::AudioInfoOpr(DH_FRAME_INFO* io_pFrame, unsigned char in_byRateCode) {
    if (!io_pFrame) {
        return;
    }
    io_pFrame->nSamplesPerSecond =
        in_byRateCode < std::size(kSampleRates) ? kSampleRates[in_byRateCode] : kDefaultSampleRate;
    const int encode = io_pFrame->nEncodeType;
    const bool eightBit =
        std::find(std::begin(k8BitEncodings), std::end(k8BitEncodings), encode) != std::end(k8BitEncodings);
    io_pFrame->nBitsPerSample = eightBit ? 8 : 16;
}

// Example: type 10 gives 22 and type 5 gives 5.
int StreamParser::AudioEncodeOf(unsigned char in_byAudioType) {
    return in_byAudioType == kRenumberedAudioType ? kRenumberedAudioEncode : in_byAudioType;
}
