#include "PSStream.h"

#include "Mpeg4_Analyse.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace {

constexpr uint32_t kPackCode = 0x000001BAu;
constexpr uint32_t kSystemHeaderCode = 0x000001BBu;
constexpr uint32_t kStreamMapCode = 0x000001BCu;
constexpr uint32_t kAudioCode = 0x000001C0u;
constexpr uint32_t kVideoCode = 0x000001E0u;

// Bytes of the PES length field: the packet covers these and N more after its start code.
constexpr int kPesLenBytes = 2;

// The payload kinds a first video payload is told apart by: 00 00 01 and the byte after it.
constexpr uint8_t kH264Slice = 0x61; // NAL head of a slice
constexpr uint8_t kH264Sps = 0x67;   // NAL head of a sequence parameter set
constexpr uint8_t kMpeg4Sequence = TBX_D_SP_MPEG4_VOS & 0xFF;

// Encodings of the two kinds of stream, and the audio that comes with each.
constexpr int kH264AudioEncode = 14;
constexpr int kH264AudioBits = 16;
constexpr int kH264AudioRate = 8000;
constexpr int kMpeg4AudioEncode = 21;
constexpr int kMpeg4AudioBits = 16;
// Audio of an MPEG-4 stream: this payload length is 32000 Hz audio, any other 16000 Hz.
constexpr int64_t kMpeg4Audio32kLen = 288;
constexpr int kMpeg4AudioRate32k = 32000;
constexpr int kMpeg4AudioRate16k = 16000;

// A VOL whose bytes after the code begin 00 CA carries the frame rate in the high 5 bits of
// its sixth byte.
constexpr uint8_t kVolRateMark = 0xCA;
constexpr int kVolRateShift = 3;

// Picture sizes of the resolution code that H.264 devices put in a key picture's pack.
const int kResolutions[][2] = {{704, 576},  {352, 576},   {704, 288},   {352, 288},  {176, 144},
                               {640, 480},  {320, 240},   {480, 480},   {800, 592},  {1024, 768},
                               {1280, 800}, {1280, 1024}, {1600, 1024}, {1600, 1200}};
constexpr int kResolutionOffset = 80;
constexpr int kFrameRateOffset = 81;
// Byte of a piece (counted from the byte after its start code) that ends joining at
// kPieceEndMark or more.
constexpr int kPieceMarkOffset = 10;
constexpr uint8_t kPieceEndMark = 0x56;
// Data lengths of the pieces between the first and the last of a picture.
constexpr int64_t kMiddlePieceLens[] = {65510, 65512, 65522};

bool IsMiddlePieceLen(int64_t in_llLen) {
    for (int64_t len : kMiddlePieceLens) {
        if (len == in_llLen) {
            return true;
        }
    }
    return false;
}

// Reads a PES head from the byte after its start code (in_llLeft bytes there): the length N,
// two flag bytes (not read), the header data length H and H bytes of header data. False when
// the head is not complete.
bool ReadPesHead(const unsigned char* in_pAfterCode, int64_t in_llLeft, int64_t* out_pllLen,
                 int* out_piHeadLen) {
    tbxbo::Reader r(in_pAfterCode, in_llLeft > 0 ? static_cast<size_t>(in_llLeft) : 0);
    *out_pllLen = r.U16BE();
    r.Skip(2);
    r.Skip(r.U8());
    *out_piHeadLen = static_cast<int>(r.Pos());
    return r.Ok();
}

} // namespace

PSStream::PSStream(unsigned char* in_pWorkBuf)
    : StreamParser(in_pWorkBuf), m_JoinBuf(new unsigned char[TBX_D_SP_PS_JOIN_AREA]), m_llJoinStart(0),
      m_llJoinFree(0), m_llJoinedLen(0), m_bContinued(false), m_bJoining(false), m_bKindDetected(false),
      m_iSavedWidth(0), m_iSavedHeight(0), m_iSavedFrameRate(0), m_iSavedSubType(TBX_D_SP_SUBTYPE_KEY),
      m_llJoinData(0), m_iVideoKind(TBX_D_SP_PS_VIDEO_MPEG4), m_bCurIsPiece(false) {}

bool PSStream::CheckSign(uint32_t in_dwCode) {
    return in_dwCode == kPackCode || in_dwCode == kVideoCode;
}

int PSStream::ParseData(const unsigned char* in_pData, int in_iLen) {
    if (in_pData && in_iLen > 0) {
        if (m_bJoining && m_llJoinStart > 0) {
            std::memmove(m_JoinBuf.get(), m_JoinBuf.get() + m_llJoinStart,
                         static_cast<size_t>(m_llJoinedLen));
        }
        m_llJoinStart = 0;
        m_llJoinFree = 0;
    }
    return StreamParser::ParseData(in_pData, in_iLen);
}

int PSStream::Reset(int in_iLevel) {
    StreamParser::Reset(in_iLevel);
    m_bContinued = false;
    m_bJoining = false;
    m_llJoinedLen = 0;
    return 0;
}

bool PSStream::ParsePiece() {
    // m_pPos: the PES length after a bare 00 00 01 E0.
    int64_t n = 0;
    int head = 0;
    if (!ReadPesHead(m_pPos, m_iLeft, &n, &head)) {
        return false;
    }
    DH_FRAME_INFO* f = TakeFrameRecord();
    if (!f) {
        return false;
    }
    m_bCurIsPiece = true;
    f->nType = TBX_D_SP_FRAME_VIDEO;
    f->nSubType = TBX_D_SP_SUBTYPE_KEY;
    f->nEncodeType = TBX_D_SP_ENCODE_MPEG4;
    f->pHeader = m_pPos;
    f->pContent = m_pPos + head;
    if (n + kPesLenBytes < head) {
        // Shorter than its own head: nothing to take; go on after it.
        f->nDataLength = 0;
        f->nFrameLength = 0;
        m_bFrameBroken = true;
        Advance(static_cast<int>(kPesLenBytes + n));
        return true;
    }
    f->nDataLength = n + kPesLenBytes - head;
    f->nFrameLength = head + f->nDataLength;
    m_llMissing = f->nDataLength;
    Advance(head);
    return true;
}

bool PSStream::FillPacket(const unsigned char* in_pSign, const unsigned char* in_pCode, bool in_bVideo,
                          int64_t in_llPesLen, int in_iHeadLen, bool in_bHeaderSeen) {
    // in_pCode: the byte after the packet's start code; its whole head is present.
    DH_FRAME_INFO* f = TakeFrameRecord();
    if (!f) {
        return false;
    }
    const int head = in_iHeadLen;
    const int64_t n = in_llPesLen;
    const bool video = in_bVideo;
    m_bCurIsPiece = false;
    f->pHeader = in_pSign;
    f->pContent = in_pCode + head;
    if (video) {
        f->nType = TBX_D_SP_FRAME_VIDEO;
        f->nSubType = in_bHeaderSeen ? TBX_D_SP_SUBTYPE_KEY : TBX_D_SP_SUBTYPE_PREDICTED;
        f->nEncodeType = VideoEncode();
        m_bContinued = n == TBX_D_SP_PS_FIRST_PIECE_LEN;
    } else {
        f->nType = TBX_D_SP_FRAME_AUDIO;
        if (m_iVideoKind == TBX_D_SP_PS_VIDEO_H264) {
            f->nEncodeType = kH264AudioEncode;
            f->nBitsPerSample = kH264AudioBits;
            f->nSamplesPerSecond = kH264AudioRate;
        } else {
            f->nEncodeType = kMpeg4AudioEncode;
        }
    }
    if (n + kPesLenBytes < head) {
        // Shorter than its own head: queued invalid; the scan goes on after the packet.
        f->nDataLength = 0;
        f->nFrameLength = 0;
        m_bFrameBroken = true;
        m_pPos = in_pCode + kPesLenBytes + n;
    } else {
        f->nDataLength = n + kPesLenBytes - head;
        f->nFrameLength = (f->pContent - in_pSign) + f->nDataLength;
        m_llMissing = f->nDataLength;
        m_pPos = f->pContent;
    }
    m_iLeft -= static_cast<int>(m_pPos - (in_pSign + TBX_D_SP_SIGN_LEN));
    return true;
}

bool PSStream::ParseOneFrame() {
    if (m_bJoining && m_dwCode == kVideoCode) {
        return ParsePiece();
    }
    const unsigned char* const sign = m_pPos - TBX_D_SP_SIGN_LEN;
    const unsigned char* const end = m_pPos + m_iLeft;
    bool headerSeen = false;
    uint32_t code = TBX_D_SP_NO_CODE;
    for (const unsigned char* p = m_pPos; p < end;) {
        code = (code << 8) | *p++;
        if (code == kSystemHeaderCode || code == kStreamMapCode) {
            headerSeen = true;
        } else if (code == kAudioCode || code == kVideoCode) {
            // Wait for the whole PES head rather than look past a packet cut short.
            int64_t n = 0;
            int head = 0;
            if (!ReadPesHead(p, end - p, &n, &head)) {
                return false;
            }
            return FillPacket(sign, p, code == kVideoCode, n, head, headerSeen);
        }
    }
    return false;
}

void PSStream::DetectVideoKind(const DH_FRAME_INFO* in_pFrame) {
    const unsigned char* d = in_pFrame->pContent;
    const int64_t n = in_pFrame->nDataLength;
    int kind = TBX_D_SP_PS_VIDEO_MPEG4;
    // A start code beginning in the first n - 4 bytes.
    for (int64_t i = 0; i < n - TBX_D_SP_SIGN_LEN; ++i) {
        if (d[i] != 0 || d[i + 1] != 0 || d[i + 2] != 1) {
            continue;
        }
        const unsigned char t = d[i + 3];
        if (t == kH264Slice || t == kH264Sps) {
            kind = TBX_D_SP_PS_VIDEO_H264;
            break;
        }
        if (t == kMpeg4Sequence) {
            break;
        }
    }
    m_iVideoKind = kind;
    m_bKindDetected = true;
}

void PSStream::ReadPackFields(DH_FRAME_INFO* io_pFrame) const {
    // Only bytes of the frame itself are read.
    static_assert(kFrameRateOffset == kResolutionOffset + 1, "the rate follows the resolution code");
    tbxbo::Reader r(io_pFrame->pHeader,
                    io_pFrame->nFrameLength > 0 ? static_cast<size_t>(io_pFrame->nFrameLength) : 0);
    r.Skip(kResolutionOffset);
    const unsigned code = r.U8();
    const bool haveCode = r.Ok();
    const uint8_t rate = r.U8();
    if (r.Ok()) {
        io_pFrame->nFrameRate = rate;
    }
    if (m_iVideoKind == TBX_D_SP_PS_VIDEO_H264 && haveCode && code < std::size(kResolutions)) {
        io_pFrame->nWidth = kResolutions[code][0];
        io_pFrame->nHeight = kResolutions[code][1];
    }
}

bool PSStream::ReadMpeg4KeyPicture(DH_FRAME_INFO* io_pFrame) const {
    const unsigned char* d = io_pFrame->pContent;
    const int64_t n = io_pFrame->nDataLength;
    uint32_t code = TBX_D_SP_NO_CODE;
    for (int64_t v = 0; v < n; ++v) {
        code = (code << 8) | d[v];
        // v: the code's last byte; the code's fields follow it.
        const unsigned char* after = d + v + 1;
        const int64_t left = n - v - 1;
        if (code == TBX_D_SP_MPEG4_VOL_FIRST || code == TBX_D_SP_MPEG4_VOL_FIRST + 1) {
            const int len = static_cast<int>(std::min<int64_t>(n, INT32_MAX));
            Mpeg4_PictureSize(d, len, &io_pFrame->nWidth, &io_pFrame->nHeight);
            tbxbo::Reader vol(after, static_cast<size_t>(left));
            const uint8_t first = vol.U8();
            const uint8_t mark = vol.U8();
            vol.Skip(3);
            const uint8_t rate = vol.U8();
            if (vol.Ok() && first == 0 && mark == kVolRateMark && io_pFrame->nFrameRate == 0) {
                io_pFrame->nFrameRate = rate >> kVolRateShift;
            }
        } else if (code == TBX_D_SP_MPEG4_GOV) {
            Mpeg4_GovTime(after, left, io_pFrame);
        } else if (code == TBX_D_SP_MPEG4_VOP) {
            return true;
        }
    }
    return false;
}

bool PSStream::JoinPiece(DH_FRAME_INFO* io_pFrame) {
    DH_FRAME_INFO* f = io_pFrame;
    f->nWidth = m_iSavedWidth;
    f->nHeight = m_iSavedHeight;
    f->nFrameRate = m_iSavedFrameRate;
    tbxbo::Reader piece(f->pHeader, f->nFrameLength > 0 ? static_cast<size_t>(f->nFrameLength) : 0);
    piece.Skip(kPieceMarkOffset);
    const uint8_t mark = piece.U8();
    const bool ends = !piece.Ok() || mark >= kPieceEndMark;
    if (ends || m_llJoinedLen + f->nDataLength > TBX_D_SP_PS_JOIN_BUF_SIZE ||
        m_llJoinStart + m_llJoinedLen + f->nDataLength > TBX_D_SP_PS_JOIN_AREA) {
        // Not a piece of this picture, or a picture too long to hold: the picture is lost.
        m_llJoinedLen = 0;
        m_bJoining = false;
        return false;
    }
    unsigned char* const picture = m_JoinBuf.get() + m_llJoinStart;
    std::memcpy(picture + m_llJoinedLen, f->pContent, static_cast<size_t>(f->nDataLength));
    if (IsMiddlePieceLen(f->nDataLength)) {
        m_llJoinedLen += f->nDataLength;
        f->nType = TBX_D_SP_FRAME_INFO;
        f->nFrameLength = 0;
        return true;
    }
    // The last piece: the frame is the whole picture, from the first piece's pack on; its data
    // are the picture's bytes.
    const int64_t total = m_llJoinedLen + f->nDataLength;
    f->pHeader = picture;
    f->pContent = picture + m_llJoinData;
    f->nFrameLength = total;
    f->nDataLength = total - m_llJoinData;
    f->nSubType = m_iSavedSubType;
    m_llJoinFree = m_llJoinStart + total;
    m_llJoinedLen = 0;
    m_bJoining = false;
    return true;
}

void PSStream::StartJoining(DH_FRAME_INFO* io_pFrame) {
    DH_FRAME_INFO* f = io_pFrame;
    m_bContinued = false;
    if (f->nFrameLength > TBX_D_SP_PS_JOIN_BUF_SIZE ||
        m_llJoinFree + f->nFrameLength > TBX_D_SP_PS_JOIN_AREA) {
        return;
    }
    m_llJoinStart = m_llJoinFree;
    m_iSavedWidth = f->nWidth;
    m_iSavedHeight = f->nHeight;
    m_iSavedFrameRate = f->nFrameRate;
    m_iSavedSubType = f->nSubType;
    m_llJoinData = f->pContent - f->pHeader;
    std::memcpy(m_JoinBuf.get() + m_llJoinStart, f->pHeader, static_cast<size_t>(f->nFrameLength));
    m_llJoinedLen = f->nFrameLength;
    f->nType = TBX_D_SP_FRAME_INFO;
    f->nFrameLength = 0;
    m_bJoining = true;
}

bool PSStream::CheckIfFrameValid() {
    DH_FRAME_INFO* f = m_pCurFrame;
    if (f && f->nType == TBX_D_SP_FRAME_VIDEO && !m_bCurIsPiece) {
        // Read here, where the whole frame is at hand, whatever the input was cut into.
        if (!m_bKindDetected) {
            DetectVideoKind(f);
            f->nEncodeType = VideoEncode();
        }
        if (f->nSubType == TBX_D_SP_SUBTYPE_KEY) {
            ReadPackFields(f);
        }
    }
    if (!NextBeginsSign(TBX_D_SP_START_CODE)) {
        return false;
    }
    if (!f) {
        return true;
    }
    if (f->nType == TBX_D_SP_FRAME_VIDEO && m_bJoining) {
        return JoinPiece(f);
    }
    if (m_iVideoKind == TBX_D_SP_PS_VIDEO_H264) {
        return true;
    }
    if (f->nType == TBX_D_SP_FRAME_AUDIO) {
        f->nChannels = 1;
        f->nBitsPerSample = kMpeg4AudioBits;
        f->nSamplesPerSecond = f->nDataLength == kMpeg4Audio32kLen ? kMpeg4AudioRate32k : kMpeg4AudioRate16k;
        return true;
    }
    if (f->nType != TBX_D_SP_FRAME_VIDEO) {
        return true;
    }
    if (f->nSubType == TBX_D_SP_SUBTYPE_KEY && !ReadMpeg4KeyPicture(f)) {
        // No picture in the payload: nothing to decode.
        f->nType = TBX_D_SP_FRAME_INFO;
        f->nFrameLength = 0;
        return true;
    }
    if (m_bContinued) {
        StartJoining(f);
    }
    return true;
}
