#include "ShStream.h"

#include <ctime>

using tbxsp::Rd16;
using tbxsp::Rd32;

ShStream::ShStream(unsigned char* in_pWorkBuf)
    : StreamParser(nullptr, TBX_D_SP_SH_BUF_SIZE, TBX_D_SP_SH_BUF_SIZE), m_OwnBuf(TBX_D_SP_SH_BUF_SIZE),
      m_pRwStream(new RwStream(in_pWorkBuf, TBX_D_SP_MPEG_SH, nullptr)), m_pTakenFrame(nullptr),
      m_dwExpectedSeq(0) {
    m_pWorkBuf = m_OwnBuf.data();
    m_pPos = m_pWorkBuf;
}

ShStream::~ShStream() {
    delete m_pRwStream;
}

bool ShStream::CheckSign(uint32_t in_dwCode) {
    return in_dwCode == 0x000001F2u || in_dwCode == 0x000001F0u;
}

bool ShStream::CheckIfFrameValid() {
    if (!tbxsp::SignPrefix(m_pPos, m_iLeft < 3 ? m_iLeft : 3, 0x00000100u)) {
        return false;
    }
    return m_iLeft < 4 || m_pPos[3] == 0xF2 || m_pPos[3] == 0xF0;
}

bool ShStream::ParseOneFrame() {
    const int head = 12;
    if (m_iLeft < head) {
        return false;
    }
    DH_FRAME_INFO* f = TakeFrameRecord();
    if (!f) {
        return false;
    }
    const unsigned char* p = m_pPos;
    f->pHeader = p - 4;
    f->pContent = p + head;
    int64_t payload = 0;
    if ((m_dwCode & 0xFF) == 0xF2) {
        f->nType = TBX_D_SP_FRAME_VIDEO;
        f->nEncodeType = 1;
        f->nFrameRate = p[1] >> 3;
        f->nWidth = static_cast<int>(((p[3] * 256u + p[2]) * 2u) & 0x3F0u);
        f->nHeight = static_cast<int>((p[3] * 8u) & 0x7F0u);
        time_t t = static_cast<time_t>(Rd32(p + 4));
        struct tm utc {};
        if (gmtime_r(&t, &utc)) {
            f->nYear = utc.tm_year + 1900;
            f->nMonth = utc.tm_mon + 1;
            f->nDay = utc.tm_mday;
            f->nHour = utc.tm_hour;
            f->nMinute = utc.tm_min;
            f->nSecond = utc.tm_sec;
        }
        f->nTimeStamp = tbxsp::LocalToTimet(f->nYear, f->nMonth, f->nDay, f->nHour, f->nMinute, f->nSecond);
        f->nParam1 = Rd32(p + 8);
        payload = TBX_D_SP_SH_CHUNK_LEN;
    } else {
        f->nType = TBX_D_SP_FRAME_AUDIO;
        f->nEncodeType = p[0];
        f->nChannels = 1;
        AudioInfoOpr(f, p[1]);
        payload = Rd16(p + 2);
    }
    f->nDataLength = payload;
    f->nFrameLength = payload + 4 + head;
    m_llMissing = payload;
    m_pPos += head;
    m_iLeft -= head;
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
