#include "NewStream.h"

using tbxsp::Rd16;
using tbxsp::Rd24;
using tbxsp::Rd32;

NewStream::NewStream(unsigned char* in_pWorkBuf) : StreamParser(in_pWorkBuf) {}

bool NewStream::CheckSign(uint32_t in_dwCode) {
    switch (in_dwCode) {
    case 0x000001F0u:
    case 0x000001F1u:
    case 0x000001FAu:
    case 0x000001FBu:
    case 0x000001FCu:
    case 0x000001FDu:
    case 0x000001FEu:
        return true;
    default:
        return false;
    }
}

bool NewStream::CheckIfFrameValid() {
    // The bytes present must begin one of the unit codes.
    if (!tbxsp::SignPrefix(m_pPos, m_iLeft < 3 ? m_iLeft : 3, 0x00000100u)) {
        return false;
    }
    if (m_iLeft < 4) {
        return true;
    }
    return CheckSign(0x00000100u | m_pPos[3]);
}

bool NewStream::ParseOneFrame() {
    const unsigned kind = m_dwCode & 0xFF;
    const unsigned char* p = m_pPos;
    int head = 4;
    if (kind == 0xFB || kind == 0xFD || kind == 0xFE) {
        head = 12;
    } else if (kind == 0xF1) {
        if (m_iLeft < 1) {
            return false;
        }
        head = p[0] == 8 ? 12 : 4;
    }
    if (m_iLeft < head) {
        return false;
    }
    DH_FRAME_INFO* f = TakeFrameRecord();
    if (!f) {
        return false;
    }
    f->pHeader = p - 4;
    f->pContent = p + head;
    int64_t payload = 0;
    switch (kind) {
    case 0xFB:
    case 0xFD:
    case 0xFE: {
        f->nType = TBX_D_SP_FRAME_VIDEO;
        f->nSubType = TBX_D_SP_SUBTYPE_KEY;
        f->nEncodeType = kind == 0xFB ? 1 : (kind == 0xFE ? 3 : 4);
        f->nParam1 = p[0];
        f->nParam2 = p[1] >> 5;
        f->nFrameRate = p[1] & 0x1F;
        f->nWidth = p[2] * 8;
        f->nHeight = p[3] * 8;
        tbxsp::UnpackDate(Rd32(p + 4), f);
        f->nTimeStamp = tbxsp::LocalToTimet(f->nYear, f->nMonth, f->nDay, f->nHour, f->nMinute, f->nSecond);
        payload = Rd24(p + 8);
        m_llCheck = p[11];
        break;
    }
    case 0xFA:
    case 0xFC: {
        f->nType = TBX_D_SP_FRAME_VIDEO;
        f->nSubType = TBX_D_SP_SUBTYPE_PREDICTED;
        f->nEncodeType = kind == 0xFA ? 1 : 4;
        payload = Rd24(p);
        const int64_t seq = p[3];
        const int64_t last = m_llCheck;
        if (last != 0) {
            bool wrap = last == 255 && seq == 0;
            if (seq > last + 1 || (seq < last && !wrap)) {
                m_bFrameBroken = true;
            }
        }
        m_llCheck = seq;
        break;
    }
    case 0xF0: {
        f->nType = TBX_D_SP_FRAME_AUDIO;
        f->nEncodeType = p[0] == 10 ? 22 : p[0];
        f->nChannels = 1;
        AudioInfoOpr(f, p[1]);
        payload = Rd16(p + 2);
        break;
    }
    default: // 0xF1
        f->nType = TBX_D_SP_FRAME_INFO;
        payload = head == 12 ? static_cast<int64_t>(Rd32(p + 8)) : 4;
        break;
    }
    f->nDataLength = payload;
    f->nFrameLength = payload + 4 + head;
    m_llMissing = payload;
    m_pPos += head;
    m_iLeft -= head;
    return true;
}
