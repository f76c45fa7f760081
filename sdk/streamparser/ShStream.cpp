#include "ShStream.h"

#include <ctime>

namespace {

// Unit kinds: the start code's last byte.
constexpr uint8_t kChunk = 0xF2;
constexpr uint8_t kAudio = TBX_D_SP_UNIT_AUDIO;
// Every unit's head after the start code.
constexpr int kHeadLen = 12;
// Byte 1 of a chunk head: frame rate in the high 5 bits.
constexpr int kRateShift = 3;
// Bytes 2-3 of a chunk head, as a 16-bit word: width / 16 in bits 3-8, height / 16 in bits 9-15.
constexpr int kWidthShift = 3;
constexpr unsigned kWidthMask = 0x3F;
constexpr int kHeightShift = 9;
constexpr unsigned kHeightMask = 0x7F;
constexpr int kSizeUnit = 16;

} // namespace

ShStream::ShStream(unsigned char* in_pWorkBuf)
    : StreamParser(nullptr, TBX_D_SP_SH_BUF_SIZE, TBX_D_SP_SH_BUF_SIZE), m_OwnBuf(TBX_D_SP_SH_BUF_SIZE),
      m_pRwStream(new RwStream(in_pWorkBuf, TBX_D_SP_MPEG_SH, nullptr)), m_pTakenFrame(nullptr),
      m_dwExpectedSeq(0), m_bDateKnown(false), m_dwDateUtc(0), m_Date{} {
    m_pWorkBuf = m_OwnBuf.data();
    m_pPos = m_pWorkBuf;
}

ShStream::~ShStream() {
    delete m_pRwStream;
}

bool ShStream::CheckSign(uint32_t in_dwCode) {
    return in_dwCode == (TBX_D_SP_START_CODE | kChunk) || in_dwCode == (TBX_D_SP_START_CODE | kAudio);
}

bool ShStream::CheckIfFrameValid() {
    return NextBeginsSign(TBX_D_SP_START_CODE);
}

bool ShStream::ParseOneFrame() {
    tbxbo::Reader rest = Rest();
    const unsigned char* p = rest.Span(kHeadLen);
    if (!p) {
        return false;
    }
    DH_FRAME_INFO* f = TakeFrameRecord();
    if (!f) {
        return false;
    }
    tbxbo::Reader r(p, kHeadLen);
    f->pHeader = p - TBX_D_SP_SIGN_LEN;
    f->pContent = p + kHeadLen;
    int64_t payload = 0;
    if ((m_dwCode & 0xFF) == kChunk) {
        f->nType = TBX_D_SP_FRAME_VIDEO;
        f->nEncodeType = TBX_D_SP_ENCODE_MPEG4;
        r.Skip(1);
        f->nFrameRate = r.U8() >> kRateShift;
        const unsigned size = r.U16();
        f->nWidth = static_cast<int>(((size >> kWidthShift) & kWidthMask) * kSizeUnit);
        f->nHeight = static_cast<int>(((size >> kHeightShift) & kHeightMask) * kSizeUnit);
        const uint32_t utcSeconds = r.U32();
        // Chunks of one second share their time: converting it (the local time asks the system
        // each time) once per second keeps the chunks at memory speed.
        if (m_bDateKnown && utcSeconds == m_dwDateUtc) {
            f->nYear = m_Date.nYear;
            f->nMonth = m_Date.nMonth;
            f->nDay = m_Date.nDay;
            f->nHour = m_Date.nHour;
            f->nMinute = m_Date.nMinute;
            f->nSecond = m_Date.nSecond;
            f->nTimeStamp = m_Date.nTimeStamp;
        } else {
            time_t t = static_cast<time_t>(utcSeconds);
            struct tm utc {};
            const bool known = gmtime_r(&t, &utc) != nullptr;
            if (known) {
                f->nYear = utc.tm_year + 1900;
                f->nMonth = utc.tm_mon + 1;
                f->nDay = utc.tm_mday;
                f->nHour = utc.tm_hour;
                f->nMinute = utc.tm_min;
                f->nSecond = utc.tm_sec;
            }
            f->nTimeStamp =
                tbxsp::LocalToTimet(f->nYear, f->nMonth, f->nDay, f->nHour, f->nMinute, f->nSecond);
            // Without a date the fields are the record's earlier ones: nothing to keep then.
            m_bDateKnown = known;
            m_dwDateUtc = utcSeconds;
            m_Date = *f;
        }
        f->nParam1 = r.U32();
        payload = TBX_D_SP_SH_CHUNK_LEN;
    } else {
        f->nType = TBX_D_SP_FRAME_AUDIO;
        f->nEncodeType = r.U8(); // kept as it is, unlike the other start-code format
        f->nChannels = 1;
        AudioInfoOpr(f, r.U8());
        payload = r.U16();
    }
    f->nDataLength = payload;
    f->nFrameLength = payload + TBX_D_SP_SIGN_LEN + kHeadLen;
    m_llMissing = payload;
    Advance(kHeadLen);
    return true;
}

int ShStream::ParseData(const unsigned char* in_pData, int in_iLen) {
    if (!in_pData || in_iLen <= 0) {
        return 0;
    }
    // Frames of the last input point into it and into the inner work buffer: they end here, as
    // with every parser, and the inner parser's unfinished picture moves to the buffer's front.
    // (Doing this when the reader finds no more frames would spoil frames it still holds.)
    m_pRwStream->ReSet(1);
    StreamParser::ParseData(in_pData, in_iLen);
    DH_FRAME_INFO* f = nullptr;
    // A break in the chunks drops the picture being assembled; pictures and audio already
    // finished in this input stay to be taken.
    while ((f = m_FrameList.GetDataNote())) {
        m_FrameList.AddToFreeList(f);
        m_pTakenFrame = f;
        if (f->nType == TBX_D_SP_FRAME_AUDIO) {
            if (f->nDataLength > 0) {
                m_pRwStream->AddFrameInfo(f);
            } else {
                m_pRwStream->DropUnit();
            }
        } else if (f->nType == TBX_D_SP_FRAME_VIDEO) {
            const uint32_t seq = static_cast<uint32_t>(f->nParam1);
            if (m_dwExpectedSeq == 0) {
                m_pRwStream->DropUnit();
                m_dwExpectedSeq = seq;
            }
            if ((seq == m_dwExpectedSeq || seq == m_dwExpectedSeq + 1) && f->nDataLength > 0) {
                m_dwExpectedSeq = seq;
                m_pRwStream->GetShFrameInfo(f);
                m_pRwStream->ParseData(f->pContent, TBX_D_SP_SH_CHUNK_LEN);
            } else {
                m_dwExpectedSeq = 0;
                m_pRwStream->DropUnit();
            }
        }
    }
    return 0;
}

DH_FRAME_INFO* ShStream::GetNextFrame() {
    return m_pRwStream->GetNextFrame();
}

DH_FRAME_INFO* ShStream::GetNextKeyFrame() {
    return m_pRwStream->GetNextKeyFrame();
}
