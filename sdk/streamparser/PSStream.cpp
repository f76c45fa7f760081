#include "PSStream.h"

#include "Mpeg4_Analyse.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kPackCode = 0x000001BAu;
constexpr uint32_t kSystemHeaderCode = 0x000001BBu;
constexpr uint32_t kStreamMapCode = 0x000001BCu;
constexpr uint32_t kAudioCode = 0x000001C0u;
constexpr uint32_t kVideoCode = 0x000001E0u;

// PES head after the start code: 16-bit length N, two flag bytes, header data length H.
constexpr int kPesFixedHead = 5;

// Picture sizes of the resolution code that H.264 devices put in a key picture's pack.
const int kResolutions[][2] = {{704, 576},  {352, 576},   {704, 288},   {352, 288},  {176, 144},
                               {640, 480},  {320, 240},   {480, 480},   {800, 592},  {1024, 768},
                               {1280, 800}, {1280, 1024}, {1600, 1024}, {1600, 1200}};
constexpr int kResolutionOffset = 80;
constexpr int kFrameRateOffset = 81;
// Byte of a piece (counted from the byte after its start code) that ends joining at 0x56 or more.
constexpr int kPieceMarkOffset = 10;

bool IsMiddlePieceLen(int64_t in_llLen) {
    return in_llLen == 65510 || in_llLen == 65512 || in_llLen == 65522;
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
    if (m_iLeft < kPesFixedHead || m_iLeft < kPesFixedHead + m_pPos[4]) {
        return false;
    }
    DH_FRAME_INFO* f = TakeFrameRecord();
    if (!f) {
        return false;
    }
    const int head = kPesFixedHead + m_pPos[4];
    const int64_t n = (m_pPos[0] << 8) | m_pPos[1];
    m_bCurIsPiece = true;
    f->nType = TBX_D_SP_FRAME_VIDEO;
    f->nSubType = TBX_D_SP_SUBTYPE_KEY;
    f->nEncodeType = 1;
    f->pHeader = m_pPos;
    f->pContent = m_pPos + head;
    if (n + 2 < head) {
        // Shorter than its own head: nothing to take; go on after it.
        f->nDataLength = 0;
        f->nFrameLength = 0;
        m_bFrameBroken = true;
        m_pPos += 2 + n;
        m_iLeft -= static_cast<int>(2 + n);
        return true;
    }
    f->nDataLength = n + 2 - head;
    f->nFrameLength = head + f->nDataLength;
    m_llMissing = f->nDataLength;
    m_pPos += head;
    m_iLeft -= head;
    return true;
}

bool PSStream::FillPacket(const unsigned char* in_pSign, const unsigned char* in_pCode, bool in_bHeaderSeen) {
    // in_pCode: the byte after the packet's start code; its whole head is present.
    DH_FRAME_INFO* f = TakeFrameRecord();
    if (!f) {
        return false;
    }
    const int head = kPesFixedHead + in_pCode[4];
    const int64_t n = (in_pCode[0] << 8) | in_pCode[1];
    const bool video = in_pCode[-1] == (kVideoCode & 0xFF);
    m_bCurIsPiece = false;
    f->pHeader = in_pSign;
    f->pContent = in_pCode + head;
    if (video) {
        f->nType = TBX_D_SP_FRAME_VIDEO;
        f->nSubType = in_bHeaderSeen ? TBX_D_SP_SUBTYPE_KEY : TBX_D_SP_SUBTYPE_PREDICTED;
        f->nEncodeType = m_iVideoKind == TBX_D_SP_PS_VIDEO_H264 ? 4 : 1;
        m_bContinued = n == TBX_D_SP_PS_FIRST_PIECE_LEN;
    } else {
        f->nType = TBX_D_SP_FRAME_AUDIO;
        if (m_iVideoKind == TBX_D_SP_PS_VIDEO_H264) {
            f->nEncodeType = 14;
            f->nBitsPerSample = 16;
            f->nSamplesPerSecond = 8000;
        } else {
            f->nEncodeType = 21;
        }
    }
    if (n + 2 < head) {
        // Shorter than its own head: queued invalid; the scan goes on after the packet.
        f->nDataLength = 0;
        f->nFrameLength = 0;
        m_bFrameBroken = true;
        m_pPos = in_pCode + 2 + n;
    } else {
        f->nDataLength = n + 2 - head;
        f->nFrameLength = (f->pContent - in_pSign) + f->nDataLength;
        m_llMissing = f->nDataLength;
        m_pPos = f->pContent;
    }
    m_iLeft -= static_cast<int>(m_pPos - (in_pSign + 4));
    return true;
}

bool PSStream::ParseOneFrame() {
    if (m_bJoining && m_dwCode == kVideoCode) {
        return ParsePiece();
    }
    const unsigned char* const sign = m_pPos - 4;
    const unsigned char* const end = m_pPos + m_iLeft;
    bool headerSeen = false;
    uint32_t code = 0xFFFFFFFFu;
    for (const unsigned char* p = m_pPos; p < end;) {
        code = (code << 8) | *p++;
        if (code == kSystemHeaderCode || code == kStreamMapCode) {
            headerSeen = true;
        } else if (code == kAudioCode || code == kVideoCode) {
            // Wait for the whole PES head rather than look past a packet cut short.
            if (end - p < kPesFixedHead || end - p < kPesFixedHead + p[4]) {
                return false;
            }
            return FillPacket(sign, p, headerSeen);
        }
    }
    return false;
}

void PSStream::DetectVideoKind(const DH_FRAME_INFO* in_pFrame) {
    const unsigned char* d = in_pFrame->pContent;
    const int64_t n = in_pFrame->nDataLength;
    int kind = TBX_D_SP_PS_VIDEO_MPEG4;
    for (int64_t i = 0; i < n - 4; ++i) {
        if (d[i] != 0 || d[i + 1] != 0 || d[i + 2] != 1) {
            continue;
        }
        const unsigned char t = d[i + 3];
        if (t == 0x61 || t == 0x67) {
            kind = TBX_D_SP_PS_VIDEO_H264;
            break;
        }
        if (t == 0xB0) {
            break;
        }
    }
    m_iVideoKind = kind;
    m_bKindDetected = true;
}

void PSStream::ReadPackFields(DH_FRAME_INFO* io_pFrame) const {
    // Only bytes of the frame itself are read.
    const unsigned char* h = io_pFrame->pHeader;
    if (io_pFrame->nFrameLength > kFrameRateOffset) {
        io_pFrame->nFrameRate = h[kFrameRateOffset];
    }
    if (m_iVideoKind == TBX_D_SP_PS_VIDEO_H264 && io_pFrame->nFrameLength > kResolutionOffset) {
        const unsigned code = h[kResolutionOffset];
        if (code < sizeof(kResolutions) / sizeof(kResolutions[0])) {
            io_pFrame->nWidth = kResolutions[code][0];
            io_pFrame->nHeight = kResolutions[code][1];
        }
    }
}

bool PSStream::ReadMpeg4KeyPicture(DH_FRAME_INFO* io_pFrame) const {
    const unsigned char* d = io_pFrame->pContent;
    const int64_t n = io_pFrame->nDataLength;
    uint32_t code = 0xFFFFFFFFu;
    for (int64_t v = 0; v < n; ++v) {
        code = (code << 8) | d[v];
        // v: the code's last byte; b(k) is byte v + k when it lies in the payload.
        auto has = [&](int k) { return v + k < n; };
        if (code == 0x00000120u || code == 0x00000121u) {
            int w = 0;
            int h = 0;
            int res = 0;
            const int len = static_cast<int>(std::min<int64_t>(n, 0x7FFFFFFF));
            if (Mpeg4_Analyse(d, len, &w, &h, &res) == 0) {
                io_pFrame->nWidth = w;
                io_pFrame->nHeight = h;
            } else {
                io_pFrame->nWidth = 352;
                io_pFrame->nHeight = 288;
            }
            if (has(6) && d[v + 1] == 0 && d[v + 2] == 0xCA && io_pFrame->nFrameRate == 0) {
                io_pFrame->nFrameRate = d[v + 6] >> 3;
            }
        } else if (code == 0x000001B3u) {
            if (has(3)) {
                io_pFrame->nHour = d[v + 1] >> 3;
                io_pFrame->nMinute = (d[v + 1] & 0x07) * 8 + (d[v + 2] >> 5);
                io_pFrame->nSecond = (d[v + 2] & 0x0F) * 4 + (d[v + 3] >> 6);
                io_pFrame->nTimeStamp =
                    io_pFrame->nHour * 3600 + io_pFrame->nMinute * 60 + io_pFrame->nSecond;
            }
        } else if (code == 0x000001B6u) {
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
    const bool ends = f->nFrameLength <= kPieceMarkOffset || f->pHeader[kPieceMarkOffset] >= 0x56;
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
            f->nEncodeType = m_iVideoKind == TBX_D_SP_PS_VIDEO_H264 ? 4 : 1;
        }
        if (f->nSubType == TBX_D_SP_SUBTYPE_KEY) {
            ReadPackFields(f);
        }
    }
    const int present = std::min(m_iLeft, 4);
    if (!tbxsp::SignPrefix(m_pPos, std::min(present, 3), 0x00000100u) ||
        (present == 4 && m_pPos[3] != (kPackCode & 0xFF) && m_pPos[3] != (kVideoCode & 0xFF))) {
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
        f->nBitsPerSample = 16;
        f->nSamplesPerSecond = f->nDataLength == 288 ? 32000 : 16000;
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
