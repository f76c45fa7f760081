/*
 * Chooses a parser for an incoming byte stream and forwards calls to it. While no format, or only
 * audio, is known, InputData runs AutoScanStream. The scan slides a 32-bit code over the bytes and
 * sets a flag for each mark it recognises. It then builds one parser by a fixed order of
 * preference and records its stream type. Every parser is given the one work buffer the
 * constructor allocates, and SetStreamType installs a parser without scanning.
 */
#include "DhStreamParser.h"

#include "ASFStream.h"
#include "DhStdStream.h"
#include "NewStream.h"
#include "PSStream.h"
#include "RwStream.h"
#include "ShStream.h"

#include <cstring>
#include <new>

namespace {

// ASF object GUIDs as they stand in the file (the first three fields little-endian).
constexpr unsigned char kAsfHeaderGuid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                              0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr unsigned char kAsfVideoGuid[16] = {0xC0, 0xEF, 0x19, 0xBC, 0x4D, 0x5B, 0xCF, 0x11,
                                             0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
constexpr unsigned char kAsfAudioGuid[16] = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11,
                                             0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};

// First byte highest, the order in which the scan shifts bytes into its rolling code; Code4 of
// "DHAV" is 0x44484156, TBX_D_SP_DHAV_SIGN, and Code4 of a GUID is its first four bytes.
constexpr uint32_t Code4(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// 0 when in_iAt is negative or the reader reports a short read, so callers may pass offsets past
// the data.
uint32_t Le32At(const unsigned char* in_pData, int in_iLen, int in_iAt) {
    if (in_iAt < 0)
        return 0;
    tbxbo::Reader r(in_pData, static_cast<size_t>(in_iLen));
    r.Skip(static_cast<uint64_t>(in_iAt));
    const uint32_t v = r.U32();
    return r.Ok() ? v : 0;
}

uint16_t Le16At(const unsigned char* in_pData, int in_iLen, int in_iAt) {
    if (in_iAt < 0)
        return 0;
    tbxbo::Reader r(in_pData, static_cast<size_t>(in_iLen));
    r.Skip(static_cast<uint64_t>(in_iAt));
    const uint16_t v = r.U16();
    return r.Ok() ? v : 0;
}

// Frame rate, size and audio format of an AVI file from its header, searched from in_iFrom.
void ReadAviInfo(const unsigned char* in_pData, int in_iLen, int in_iFrom, DH_FRAME_INFO* out_pInfo) {
    std::memset(out_pInfo, 0, sizeof(*out_pInfo));
    out_pInfo->nBitsPerSample = 8;
    out_pInfo->nSamplesPerSecond = 8000;
    bool bAuds = false;
    bool bAvih = false;
    for (int i = in_iFrom; i + 4 <= in_iLen; ++i) {
        const unsigned char* p = in_pData + i;
        // Only the first "avih" is read. The value 4 bytes after its tag is taken as microseconds
        // per frame, so 40000 gives 25 frames per second and 0 leaves the rate at 0.
        if (!bAvih && std::memcmp(p, "avih", 4) == 0) {
            bAvih = true;
            const int iEnd = i + 4;
            const uint32_t dwUs = Le32At(in_pData, in_iLen, iEnd + 4);
            out_pInfo->nFrameRate = dwUs != 0 ? static_cast<int>(1000000u / dwUs) : 0;
            out_pInfo->nWidth = static_cast<int>(Le32At(in_pData, in_iLen, iEnd + 36));
            out_pInfo->nHeight = static_cast<int>(Le32At(in_pData, in_iLen, iEnd + 40));
        } else if (std::memcmp(p, "auds", 4) == 0) {
            bAuds = true;
        } else if (bAuds && std::memcmp(p, "strf", 4) == 0 && in_iLen - (i + 4) > 20) {
            const int iEnd = i + 4;
            int iRate = static_cast<int>(Le32At(in_pData, in_iLen, iEnd + 8));
            // The 16-bit value at iEnd + 16, times 8. Anything other than 8 or 16 becomes 8, and a
            // rate outside 4000 to 48000 becomes 8000.
            int iBits = 8 * Le16At(in_pData, in_iLen, iEnd + 16);
            if (iBits != 8 && iBits != 16)
                iBits = 8;
            if (iRate < 4000 || iRate > 48000)
                iRate = 8000;
            out_pInfo->nBitsPerSample = iBits;
            out_pInfo->nSamplesPerSecond = iRate;
            return;
        }
    }
}

} // namespace

DhStreamParser::DhStreamParser() : m_pWorkBuf(new unsigned char[TBX_D_SP_WORK_BUF_SIZE]()) {}

DhStreamParser::~DhStreamParser() = default;

// A failed scan drops the input, except in the AUDIO state, where the NewStream already made keeps
// receiving bytes. Once any other type is set, no scan runs again.
int DhStreamParser::InputData(const unsigned char* in_pData, int in_iLen) {
    if (in_pData == nullptr || in_iLen <= 0)
        return -1;
    if (m_iStreamType == TBX_D_SP_STREAM_NONE || m_iStreamType == TBX_D_SP_STREAM_AUDIO) {
        if (AutoScanStream(in_pData, in_iLen) != 0 &&
            !(m_iStreamType == TBX_D_SP_STREAM_AUDIO && m_pParser != nullptr))
            return -1;
    }
    if (m_pParser == nullptr)
        return -1;
    return m_pParser->ParseData(in_pData, in_iLen);
}

DH_FRAME_INFO* DhStreamParser::GetNextFrame() {
    return m_pParser != nullptr ? m_pParser->GetNextFrame() : nullptr;
}

DH_FRAME_INFO* DhStreamParser::GetNextKeyFrame() {
    return m_pParser != nullptr ? m_pParser->GetNextKeyFrame() : nullptr;
}

int DhStreamParser::Reset(int in_iLevel, int /*in_iKind*/) {
    return m_pParser != nullptr ? m_pParser->Reset(in_iLevel) : -1;
}

int DhStreamParser::SetStreamType(int in_iType) {
    if (in_iType == 1) {
        m_pParser.reset(new (std::nothrow) RwStream(m_pWorkBuf.get(), TBX_D_SP_MPEG_RAW, nullptr));
        m_iStreamType = TBX_D_SP_STREAM_RAW;
    } else if (in_iType == 0) {
        m_pParser.reset(new (std::nothrow) DhStdStream(m_pWorkBuf.get()));
        m_iStreamType = TBX_D_SP_STREAM_DHAV;
    } else {
        return -1;
    }
    return m_pParser != nullptr ? 0 : -1;
}

int DhStreamParser::AutoScanStream(const unsigned char* in_pData, int in_iLen) {
    bool bPs = false, bAudio = false, bSh = false, bNew = false, bDhav = false, bAsf = false, bAvi = false;
    uint32_t dwAsfPacket = 0;
    uint32_t dwAsfStream = 1;
    int iAviFrom = 0;
    // Reset for each scan, so pictures from earlier inputs do not add up.
    m_iPictureCount = 0;
    uint32_t dwCode = TBX_D_SP_NO_CODE;
    for (int i = 0; i < in_iLen; ++i) {
        dwCode = (dwCode << 8) | in_pData[i];
        const int iLeft = in_iLen - i - 1; // bytes after the code's last byte
        const unsigned char* pAfter = in_pData + i + 1;
        bool bMark = false; // a mark that ends the scan when found far from the start
        bool bEnd = false;
        if (dwCode == 0x000001B6u) {
            ++m_iPictureCount;
            bMark = true;
        } else if (dwCode == 0x000001BAu) {
            bPs = bMark = true;
        } else if (dwCode == 0x000001F0u) {
            bAudio = bMark = true;
        } else if (dwCode == 0x000001F2u && iLeft >= 13) {
            const unsigned b2 = pAfter[1], b3 = pAfter[2], b4 = pAfter[3];
            const unsigned w = ((b4 * 256 + b3) * 2) & 0x3F0;
            const unsigned h = (b4 * 8) & 0x7F0;
            if ((w == 176 || w == 352 || w == 704 || w == 720) &&
                (h == 144 || h == 240 || h == 288 || h == 480 || h == 576) && b2 >= 8)
                bSh = bMark = true;
        } else if (dwCode >= 0x000001FAu && dwCode <= 0x000001FEu && iLeft >= 13) {
            bool bOk = true;
            if (dwCode == 0x000001FBu || dwCode == 0x000001FDu) {
                const unsigned w = pAfter[2] * 8u, h = pAfter[3] * 8u, rate = pAfter[1] & 0x1Fu;
                bOk = w >= 160 && w <= 1920 && h >= 120 && h <= 1216 && rate != 0;
            }
            if (bOk)
                bNew = bMark = true;
        } else if (dwCode == Code4(reinterpret_cast<const unsigned char*>("DHAV")) && iLeft >= 21) {
            unsigned sum = 35;
            for (int k = 0; k < 19; ++k)
                sum += pAfter[k];
            if ((sum & 0xFF) == pAfter[19])
                bDhav = bMark = true;
        } else if (dwCode == Code4(kAsfHeaderGuid) && iLeft >= 131) {
            if (std::memcmp(pAfter, kAsfHeaderGuid + 4, 12) == 0) {
                bAsf = true;
                dwAsfPacket = Le32At(in_pData, in_iLen, i - 3 + 122);
            }
        } else if (bAsf && (dwCode == Code4(kAsfVideoGuid) || dwCode == Code4(kAsfAudioGuid)) &&
                   iLeft >= 81) {
            const bool bVideo = dwCode == Code4(kAsfVideoGuid);
            if (std::memcmp(pAfter, (bVideo ? kAsfVideoGuid : kAsfAudioGuid) + 4, 12) == 0) {
                const uint32_t dwNo = in_pData[i - 3 + 48] & 0x7Fu;
                dwAsfStream = bVideo ? dwNo : (dwNo == 1 ? 2 : 1);
                bEnd = true;
            }
        } else if (dwCode == Code4(reinterpret_cast<const unsigned char*>("RIFF")) && iLeft >= 9) {
            if (std::memcmp(pAfter + 4, "AVI ", 4) == 0) {
                bAvi = bEnd = true;
                iAviFrom = i + 9;
            }
        }
        if (bEnd || (bMark && i > TBX_D_SP_SCAN_REACH))
            break;
    }

    // The old parser is dropped only for a format other than audio, so an audio-only scan keeps an
    // earlier audio parser.
    if (bSh || bAsf || bAvi || bDhav || bNew || bPs || m_iPictureCount > 0)
        m_pParser.reset();
    unsigned char* pBuf = m_pWorkBuf.get();
    StreamParser* pNew = nullptr;
    int iType = TBX_D_SP_STREAM_NONE;
    // The first flag set in this order wins: SH, ASF, AVI, DHAV, NewStream units, PS, raw
    // pictures, then audio.
    if (bSh) {
        pNew = new (std::nothrow) ShStream(pBuf);
        iType = TBX_D_SP_STREAM_SH;
    } else if (bAsf) {
        pNew = new (std::nothrow) ASFStream(pBuf, dwAsfPacket, dwAsfStream);
        iType = TBX_D_SP_STREAM_ASF;
    } else if (bAvi) {
        DH_FRAME_INFO tInfo;
        ReadAviInfo(in_pData, in_iLen, iAviFrom, &tInfo);
        pNew = new (std::nothrow) RwStream(pBuf, TBX_D_SP_MPEG_AVI, &tInfo);
        iType = TBX_D_SP_STREAM_RAW;
    } else if (bDhav) {
        pNew = new (std::nothrow) DhStdStream(pBuf);
        iType = TBX_D_SP_STREAM_DHAV;
    } else if (bNew) {
        pNew = new (std::nothrow) NewStream(pBuf);
        iType = TBX_D_SP_STREAM_NEW;
    } else if (bPs) {
        pNew = new (std::nothrow) PSStream(pBuf);
        iType = TBX_D_SP_STREAM_PS;
    } else if (m_iPictureCount > 0) {
        // Two pictures or fewer return -1 with no parser left, since it was already dropped above.
        if (m_iPictureCount <= 2)
            return -1;
        m_iPictureCount = 0;
        pNew = new (std::nothrow) RwStream(pBuf, TBX_D_SP_MPEG_RAW, nullptr);
        iType = TBX_D_SP_STREAM_RAW;
    } else if (bAudio) {
        if (m_iStreamType != TBX_D_SP_STREAM_AUDIO) {
            m_pParser.reset(new (std::nothrow) NewStream(pBuf));
            m_iStreamType = TBX_D_SP_STREAM_AUDIO;
        }
        return m_pParser != nullptr ? 0 : -1;
    } else {
        return -1;
    }
    m_pParser.reset(pNew);
    // A failed allocation leaves type NONE, so the next input is scanned again.
    m_iStreamType = pNew != nullptr ? iType : TBX_D_SP_STREAM_NONE;
    return pNew != nullptr ? 0 : -1;
}
