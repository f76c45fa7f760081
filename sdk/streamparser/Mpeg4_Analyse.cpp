/*
 * Finds the picture size and time resolution of MPEG-4 Part 2 video by stepping through its
 * start-code headers. It uses a bit reader that fails rather than reading past its end.
 * Mpeg4_Analyse aligns to a byte, peeks a code and skips headers it does not need by fixed bit
 * counts. It passes each video object layer header to ReadVol. Mpeg4_PictureSize adds a default
 * size, and Mpeg4_GovTime reads a time code on its own.
 */
#include "Mpeg4_Analyse.h"

#include "TBX_SYS_ByteCursor.h"

#include <cstdint>

namespace {

// Big-endian bit reader that refuses to read past its end.
class BitReader {
  public:
    BitReader(const unsigned char* in_pData, int in_iLen)
        : m_pData(in_pData), m_llBits(int64_t{in_iLen} * 8) {}
    // Reads most significant bit first into the low bits of the result, up to 32 bits: on byte
    // 0xA0, reading 3 bits gives 5. If too few bits are left, it fails without moving.
    bool Read(int in_iCount, uint32_t* out_pValue) {
        if (m_llPos + in_iCount > m_llBits) {
            return false;
        }
        uint32_t v = 0;
        for (int i = 0; i < in_iCount; ++i) {
            int64_t bit = m_llPos + i;
            v = (v << 1) | ((m_pData[bit >> 3] >> (7 - (bit & 7))) & 1u);
        }
        m_llPos += in_iCount;
        *out_pValue = v;
        return true;
    }
    bool Skip(int64_t in_llCount) {
        if (m_llPos + in_llCount > m_llBits) {
            return false;
        }
        m_llPos += in_llCount;
        return true;
    }
    // Restores the position, so the caller chooses how far to skip.
    bool Peek32(uint32_t* out_pValue) {
        int64_t save = m_llPos;
        bool ok = Read(32, out_pValue);
        m_llPos = save;
        return ok;
    }
    // Rounds up to a whole byte: bit 13 becomes 16, and bit 16 stays.
    void Align() { m_llPos = (m_llPos + 7) & ~int64_t{7}; }
    int64_t BytesRead() const { return m_llPos >> 3; }

  private:
    const unsigned char* m_pData;
    int64_t m_llBits;
    int64_t m_llPos = 0;
};

enum class VolResult { kDone, kGoOn, kFail };

// kGoOn, for a layer that carries no size, sends the caller on to the next header; the outputs are
// written only with kDone.
VolResult ReadVol(BitReader& br, int* out_piWidth, int* out_piHeight, int* out_piRes) {
    uint32_t v = 0;
    if (!br.Skip(32) || !br.Skip(1) || !br.Read(8, &v)) { // code, random_accessible_vol, type
        return VolResult::kFail;
    }
    if (v == 2 || v > 4) {
        return VolResult::kFail;
    }
    uint32_t verid = 1;
    if (!br.Read(1, &v)) {
        return VolResult::kFail;
    }
    // Without the flag, verid stays 1, which decides the skip for shape 3 below.
    if (v && (!br.Read(4, &verid) || !br.Skip(3))) {
        return VolResult::kFail;
    }
    uint32_t aspect = 0;
    if (!br.Read(4, &aspect) || (aspect == 0xF && !br.Skip(16))) {
        return VolResult::kFail;
    }
    if (!br.Read(1, &v)) { // vol_control_parameters
        return VolResult::kFail;
    }
    if (v) {
        uint32_t vbv = 0;
        if (!br.Skip(3) || !br.Read(1, &vbv)) {
            return VolResult::kFail;
        }
        // Skips 79 bits in one step.
        if (vbv && !br.Skip(15 + 1 + 15 + 1 + 15 + 1 + 3 + 11 + 1 + 15 + 1)) {
            return VolResult::kFail;
        }
    }
    uint32_t shape = 0;
    if (!br.Read(2, &shape)) {
        return VolResult::kFail;
    }
    if (shape == 3 && verid != 1 && !br.Skip(4)) {
        return VolResult::kFail;
    }
    uint32_t res = 0;
    if (!br.Skip(1) || !br.Read(16, &res) || !br.Skip(1) || !br.Read(1, &v)) {
        return VolResult::kFail;
    }
    if (v) { // fixed_vop_rate: the increment takes as many bits as res - 1 needs
        // Example: res = 30 stops at 5 bits, since 32 is the first power of 2 not below 30; res 0
        // or 1 gives 1 bit.
        int bits = 1;
        while (bits < 16 && (1u << bits) < res) {
            ++bits;
        }
        if (!br.Skip(bits)) {
            return VolResult::kFail;
        }
    }
    if (shape == 2) {
        return VolResult::kGoOn; // binary only: no size here
    }
    if (shape != 0) {
        return VolResult::kFail;
    }
    uint32_t w = 0;
    uint32_t h = 0;
    if (!br.Skip(1) || !br.Read(13, &w) || !br.Skip(1) || !br.Read(13, &h)) {
        return VolResult::kFail;
    }
    *out_piWidth = static_cast<int>(w);
    *out_piHeight = static_cast<int>(h);
    *out_piRes = static_cast<int>(res);
    return VolResult::kDone;
}

} // namespace

int Mpeg4_Analyse(const unsigned char* in_pData, int in_iLen, int* out_piWidth, int* out_piHeight,
                  int* out_piTimeResolution) {
    // Returns -1 for null or empty input or for any null output.
    if (!in_pData || in_iLen <= 0 || !out_piWidth || !out_piHeight || !out_piTimeResolution) {
        return -1;
    }
    BitReader br(in_pData, in_iLen);
    while (br.BytesRead() < in_iLen) {
        // Headers are looked for on byte boundaries, so bits left over from the previous header
        // are dropped.
        br.Align();
        uint32_t code = 0;
        if (!br.Peek32(&code)) {
            return -1;
        }
        bool ok = true;
        if ((code >= TBX_D_SP_MPEG4_VO_FIRST && code <= TBX_D_SP_MPEG4_VO_LAST) ||
            code == TBX_D_SP_MPEG4_VOS_END) {
            ok = br.Skip(32);
        } else if (code == TBX_D_SP_MPEG4_VOS) {
            ok = br.Skip(32 + 8); // profile and level
        } else if (code == TBX_D_SP_MPEG4_USER_DATA) {
            ok = br.Skip(48);
        } else if (code == TBX_D_SP_MPEG4_GOV) {
            ok = br.Skip(32 + 20); // time code, closed_gov, broken_link
        } else if (code == TBX_D_SP_MPEG4_VISUAL_OBJECT) {
            uint32_t v = 0;
            ok = br.Skip(32) && br.Read(1, &v);
            if (ok && v) {
                ok = br.Skip(7); // verid, priority
            }
            uint32_t type = 0;
            ok = ok && br.Read(4, &type);
            // Only visual object type 1 goes on.
            if (!ok || type != 1) {
                return -1;
            }
            ok = br.Read(1, &v);
            if (ok && v) {
                uint32_t colour = 0;
                ok = br.Skip(4) && br.Read(1, &colour) && (!colour || br.Skip(24));
            }
        } else if (code >= TBX_D_SP_MPEG4_VOL_FIRST && code <= TBX_D_SP_MPEG4_VOL_LAST) {
            VolResult r = ReadVol(br, out_piWidth, out_piHeight, out_piTimeResolution);
            if (r == VolResult::kDone) {
                return 0;
            }
            if (r == VolResult::kFail) {
                return -1;
            }
        } else if (code == TBX_D_SP_MPEG4_VOP) {
            // A picture before any usable layer header means no size can be found: -1.
            return -1;
        } else {
            // Any other word, start code or not, is stepped over 32 bits at a time.
            ok = br.Skip(32);
        }
        if (!ok) {
            return -1;
        }
    }
    return -1;
}

void Mpeg4_PictureSize(const unsigned char* in_pData, int in_iLen, int* out_piWidth, int* out_piHeight) {
    int w = 0;
    int h = 0;
    int res = 0;
    if (Mpeg4_Analyse(in_pData, in_iLen, &w, &h, &res) == 0) {
        *out_piWidth = w;
        *out_piHeight = h;
    } else {
        *out_piWidth = TBX_D_SP_MPEG4_DEFAULT_WIDTH;
        *out_piHeight = TBX_D_SP_MPEG4_DEFAULT_HEIGHT;
    }
}

bool Mpeg4_GovTime(const unsigned char* in_pAfterCode, int64_t in_llLen, DH_FRAME_INFO* io_pFrame) {
    // hours (5 bits), minutes (6), marker (1), seconds (6), then the flags.
    tbxbo::Reader r(in_pAfterCode, in_llLen > 0 ? static_cast<size_t>(in_llLen) : 0);
    const unsigned a = r.U8();
    const unsigned b = r.U8();
    const unsigned c = r.U8();
    if (!r.Ok()) {
        return false;
    }
    // Example: bytes 0x53, 0xDB, 0x40 give hour 10, minute 3 * 8 + 6 = 30, second 11 * 4 + 1 = 45
    // and time value 37845.
    io_pFrame->nHour = a >> 3;
    io_pFrame->nMinute = (a & 0x07) * 8 + (b >> 5);
    io_pFrame->nSecond = (b & 0x0F) * 4 + (c >> 6);
    io_pFrame->nTimeStamp = io_pFrame->nHour * 3600 + io_pFrame->nMinute * 60 + io_pFrame->nSecond;
    return true;
}
