#include "DhStdStream.h"

namespace {

// Frame types (head byte 4).
constexpr uint8_t kTypeKey = 0xFD;       // key picture naming its encoding
constexpr uint8_t kTypeKeyAgain = 0xFB;  // key picture of the last named encoding
constexpr uint8_t kTypePredicted = 0xFC; // predicted picture
constexpr uint8_t kTypeThird = 0xFE;     // the third kind of picture
constexpr uint8_t kTypeAudio = 0xF0;

// Head bytes after the sign, up to the check byte, and the bytes the check byte sums up.
constexpr int kHeadAfterSign = TBX_D_SP_DHAV_HEAD_LEN - TBX_D_SP_SIGN_LEN;
constexpr int kSummedAfterSign = kHeadAfterSign - 1;
// The sign's own bytes' share of the check byte.
constexpr unsigned kSignSum = ('D' + 'H' + 'A' + 'V') & 0xFFu;
// A head whose check fails counts this many bytes after it as its body, so that the search for
// the next sign goes on 8 bytes after this one.
constexpr int kBadHeadStep = 4;

// An extension opening with this byte moves a key picture's data to frame offset 28.
constexpr uint8_t kExtDataMoved = 0x72;
constexpr int kMovedDataOffset = 28;

// Key picture extension tags.
constexpr uint8_t kTagSize8 = 0x80;    // width / 8, height / 8
constexpr uint8_t kTagEncode = 0x81;   // encoding code, frame rate
constexpr uint8_t kTagSize = 0x82;     // 16-bit width and height
constexpr uint8_t kTagSkipped = 0x88;  // not read
constexpr uint8_t kTagSizeRate = 0xFF; // 16-bit width and height, frame rate
constexpr int kSizeUnit = 8;

// The encoding of a key picture by the code of its 0x81 tag (2 and 3 have no names here).
struct KeyEncode {
    int iCode;
    int iEncode;
};
constexpr KeyEncode kKeyEncodes[] = {{1, TBX_D_SP_ENCODE_MPEG4}, {2, 2}, {5, 3}, {8, TBX_D_SP_ENCODE_H264}};

int TagSize(uint8_t in_byTag) {
    switch (in_byTag) {
    case kTagSize8:
    case kTagEncode:
        return 4;
    case kTagSize:
    case kTagSkipped:
        return 8;
    case kTagSizeRate:
        return 16;
    default:
        return 0;
    }
}

// Walks the tags of a key picture's extension; false when it names no encoding code.
bool ReadKeyExtension(const unsigned char* in_pExt, int in_iLen, DH_FRAME_INFO* io_pFrame, int* out_piCode) {
    bool haveCode = false;
    tbxbo::Reader ext(in_pExt, static_cast<size_t>(in_iLen));
    while (ext.Left() > 0) {
        const uint8_t id = ext.U8();
        const int size = TagSize(id);
        const unsigned char* body = size > 0 ? ext.Span(static_cast<uint64_t>(size - 1)) : nullptr;
        if (!body) {
            return haveCode; // an unknown tag, or one cut short, ends the walk
        }
        tbxbo::Reader t(body, static_cast<size_t>(size - 1));
        t.Skip(1);
        switch (id) {
        case kTagSize8:
            io_pFrame->nWidth = t.U8() * kSizeUnit;
            io_pFrame->nHeight = t.U8() * kSizeUnit;
            break;
        case kTagEncode:
            *out_piCode = t.U8();
            haveCode = true;
            io_pFrame->nFrameRate = t.U8();
            break;
        case kTagSize:
            t.Skip(2);
            io_pFrame->nWidth = t.U16();
            io_pFrame->nHeight = t.U16();
            break;
        case kTagSizeRate:
            io_pFrame->nWidth = t.U16();
            io_pFrame->nHeight = t.U16();
            io_pFrame->nFrameRate = t.U8();
            break;
        default:
            break;
        }
    }
    return haveCode;
}

// 0 for a code with no encoding.
int KeyEncodeOf(int in_iCode) {
    for (const KeyEncode& k : kKeyEncodes) {
        if (k.iCode == in_iCode) {
            return k.iEncode;
        }
    }
    return 0;
}

} // namespace

DhStdStream::DhStdStream(unsigned char* in_pWorkBuf)
    : StreamParser(in_pWorkBuf), m_iLastKeyEncode(TBX_D_SP_ENCODE_MPEG4) {}

bool DhStdStream::CheckSign(uint32_t in_dwCode) {
    return in_dwCode == TBX_D_SP_DHAV_SIGN;
}

bool DhStdStream::CheckIfFrameValid() {
    return NextBeginsSign(TBX_D_SP_DHAV_SIGN);
}

bool DhStdStream::ParseOneFrame() {
    tbxbo::Reader rest = Rest();
    const unsigned char* head = rest.Span(kHeadAfterSign);
    if (!head) {
        return false;
    }
    tbxbo::Reader r(head, kHeadAfterSign);
    const uint8_t type = r.U8();
    r.Skip(3);
    const int64_t seq = r.U32();
    const int64_t total = r.U32();
    const uint32_t date = r.U32();
    r.Skip(2);
    const int ext = r.U8();
    const uint8_t check = r.U8();
    const unsigned char* h = m_pPos - TBX_D_SP_SIGN_LEN;
    DH_FRAME_INFO* f = TakeFrameRecord();
    if (!f) {
        return false;
    }
    unsigned sum = kSignSum;
    for (int i = 0; i < kSummedAfterSign; ++i) {
        sum += head[i];
    }
    if ((sum & 0xFFu) != check || total < TBX_D_SP_DHAV_HEAD_LEN + TBX_D_SP_DHAV_TRAILER_LEN + ext) {
        // Not a frame head: queue an empty record and look for the next sign further on.
        f->pHeader = h;
        f->pContent = h;
        f->nFrameLength = 0;
        f->nDataLength = 0;
        Advance(kBadHeadStep);
        m_llMissing = kBadHeadStep;
        return true;
    }
    const unsigned char* e = rest.Span(static_cast<uint64_t>(ext));
    if (!e) {
        return false; // the extension is not complete yet
    }
    tbxsp::UnpackDate(date, f);
    f->nFrameLength = total;
    f->nDataLength = total - ext - TBX_D_SP_DHAV_HEAD_LEN - TBX_D_SP_DHAV_TRAILER_LEN;
    f->pHeader = h;
    f->pContent = e + ext;
    m_llMissing = total - TBX_D_SP_DHAV_HEAD_LEN;

    switch (type) {
    case kTypeKey:
    case kTypeKeyAgain: {
        f->nType = TBX_D_SP_FRAME_VIDEO;
        f->nSubType = TBX_D_SP_SUBTYPE_KEY;
        m_llCheck = seq;
        if (tbxbo::Reader(e, static_cast<size_t>(ext)).U8() == kExtDataMoved) {
            f->pContent = h + kMovedDataOffset;
        }
        int code = -1;
        bool haveCode = ReadKeyExtension(e, ext, f, &code);
        if (type == kTypeKey) {
            const int encode = haveCode ? KeyEncodeOf(code) : 0;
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
    case kTypePredicted:
    case kTypeThird:
        f->nType = TBX_D_SP_FRAME_VIDEO;
        f->nSubType = type == kTypePredicted ? TBX_D_SP_SUBTYPE_PREDICTED : TBX_D_SP_SUBTYPE_THIRD;
        f->nEncodeType = m_iLastKeyEncode;
        if (m_llCheck != 0 && (seq < m_llCheck || seq > m_llCheck + 1)) {
            m_bFrameBroken = true;
        }
        m_llCheck = seq;
        break;
    case kTypeAudio: {
        f->nType = TBX_D_SP_FRAME_AUDIO;
        // Byte 0 is not read; then channels, audio type and rate code.
        tbxbo::Reader audio(e, static_cast<size_t>(ext));
        audio.Skip(1);
        const uint8_t channels = audio.U8();
        const uint8_t audioType = audio.U8();
        const uint8_t rateCode = audio.U8();
        if (!audio.Ok()) {
            f->nDataLength = 0; // no audio description
            break;
        }
        f->nEncodeType = AudioEncodeOf(audioType);
        f->nChannels = channels;
        AudioInfoOpr(f, rateCode);
        break;
    }
    default:
        f->nType = TBX_D_SP_FRAME_INFO;
        break;
    }
    Advance(kHeadAfterSign);
    return true;
}
