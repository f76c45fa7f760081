#include "DhStdStream.h"

using tbxsp::Rd16;
using tbxsp::Rd32;

DhStdStream::DhStdStream(unsigned char* in_pWorkBuf) : StreamParser(in_pWorkBuf), m_iLastKeyEncode(1) {}

bool DhStdStream::CheckSign(uint32_t in_dwCode) {
    return in_dwCode == TBX_D_SP_DHAV_SIGN;
}

bool DhStdStream::CheckIfFrameValid() {
    return tbxsp::SignPrefix(m_pPos, m_iLeft, TBX_D_SP_DHAV_SIGN);
}

namespace {

// Walks the tags of a key picture's extension; false when it names no encoding code.
bool ReadKeyExtension(const unsigned char* in_pExt, int in_iLen, DH_FRAME_INFO* io_pFrame, int* out_piCode) {
    bool haveCode = false;
    int i = 0;
    while (i < in_iLen) {
        int size = 0;
        switch (in_pExt[i]) {
        case 0x80:
        case 0x81:
            size = 4;
            break;
        case 0x82:
        case 0x88:
            size = 8;
            break;
        case 0xFF:
            size = 16;
            break;
        default:
            return haveCode;
        }
        if (i + size > in_iLen) {
            return haveCode;
        }
        const unsigned char* t = in_pExt + i;
        switch (t[0]) {
        case 0x80:
            io_pFrame->nWidth = t[2] * 8;
            io_pFrame->nHeight = t[3] * 8;
            break;
        case 0x81:
            *out_piCode = t[2];
            haveCode = true;
            io_pFrame->nFrameRate = t[3];
            break;
        case 0x82:
            io_pFrame->nWidth = static_cast<int>(Rd16(t + 4));
            io_pFrame->nHeight = static_cast<int>(Rd16(t + 6));
            break;
        case 0xFF:
            io_pFrame->nWidth = static_cast<int>(Rd16(t + 2));
            io_pFrame->nHeight = static_cast<int>(Rd16(t + 4));
            io_pFrame->nFrameRate = t[6];
            break;
        default:
            break;
        }
        i += size;
    }
    return haveCode;
}

} // namespace

bool DhStdStream::ParseOneFrame() {
    const int headAfterSign = TBX_D_SP_DHAV_HEAD_LEN - 4;
    if (m_iLeft < headAfterSign) {
        return false;
    }
    const unsigned char* h = m_pPos - 4;
    DH_FRAME_INFO* f = TakeFrameRecord();
    if (!f) {
        return false;
    }
    unsigned sum = 0;
    for (int i = 4; i <= 22; ++i) {
        sum += h[i];
    }
    const int64_t total = Rd32(h + 12);
    const int ext = h[22];
    if (((sum + 35) & 0xFF) != h[23] || total < TBX_D_SP_DHAV_HEAD_LEN + TBX_D_SP_DHAV_TRAILER_LEN + ext) {
        // Not a frame head: queue an empty record and look for the next sign 8 bytes on.
        f->pHeader = h;
        f->pContent = h;
        f->nFrameLength = 0;
        f->nDataLength = 0;
        m_pPos += 4;
        m_iLeft -= 4;
        m_llMissing = 4;
        return true;
    }
    if (m_iLeft < headAfterSign + ext) {
        return false;
    }
    const unsigned char* e = h + TBX_D_SP_DHAV_HEAD_LEN;
    tbxsp::UnpackDate(Rd32(h + 16), f);
    f->nFrameLength = total;
    f->nDataLength = total - ext - TBX_D_SP_DHAV_HEAD_LEN - TBX_D_SP_DHAV_TRAILER_LEN;
    f->pHeader = h;
    f->pContent = e + ext;
    m_llMissing = total - TBX_D_SP_DHAV_HEAD_LEN;

    const unsigned type = h[4];
    const int64_t seq = Rd32(h + 8);
    switch (type) {
    case 0xFD:
    case 0xFB: {
        f->nType = TBX_D_SP_FRAME_VIDEO;
        f->nSubType = TBX_D_SP_SUBTYPE_KEY;
        m_llCheck = seq;
        if (ext > 0 && e[0] == 0x72) {
            f->pContent = h + 28;
        }
        int code = -1;
        bool haveCode = ReadKeyExtension(e, ext, f, &code);
        if (type == 0xFD) {
            int encode = 0;
            switch (haveCode ? code : -1) {
            case 1:
                encode = 1;
                break;
            case 2:
                encode = 2;
                break;
            case 5:
                encode = 3;
                break;
            case 8:
                encode = 4;
                break;
            default:
                break;
            }
            if (encode == 0) {
                // An encoding this parser cannot map: the frame is skipped, the stream goes on.
                f->nDataLength = 0;
            } else {
                f->nEncodeType = encode;
                m_iLastKeyEncode = encode;
            }
        } else {
            f->nEncodeType = m_iLastKeyEncode;
        }
        break;
    }
    case 0xFC:
    case 0xFE:
        f->nType = TBX_D_SP_FRAME_VIDEO;
        f->nSubType = type == 0xFC ? TBX_D_SP_SUBTYPE_PREDICTED : TBX_D_SP_SUBTYPE_THIRD;
        f->nEncodeType = m_iLastKeyEncode;
        if (m_llCheck != 0 && (seq < m_llCheck || seq > m_llCheck + 1)) {
            m_bFrameBroken = true;
        }
        m_llCheck = seq;
        break;
    case 0xF0:
        f->nType = TBX_D_SP_FRAME_AUDIO;
        if (ext < 4) {
            f->nDataLength = 0; // no audio description
            break;
        }
        f->nEncodeType = e[2] == 10 ? 22 : e[2];
        f->nChannels = e[1];
        AudioInfoOpr(f, e[3]);
        break;
    default:
        f->nType = TBX_D_SP_FRAME_INFO;
        break;
    }
    m_pPos += headAfterSign;
    m_iLeft -= headAfterSign;
    return true;
}
