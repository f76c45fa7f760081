/*
 * Works out the picture order count of each H.264 access unit from its NAL units. Sequence and
 * picture parameter sets are parsed into tables indexed by their ids, keeping only the fields the
 * slice header needs, and only the first slice of each access unit is read. beginAccessUnit must
 * come before each unit's NALs, and a slice finds an order only when its parameter sets arrived
 * earlier. POC type 0 follows the LSB with MSB wrap tracking, type 2 counts slices since the last
 * IDR, and type 1 leaves the order unknown.
 */
#include "H264PictureOrder.h"

#include "TBX_SYS_FuncShare.h"

#include <algorithm>
#include <vector>

namespace {

// Parameter sets and slice headers are short; a longer one is not looked at further.
constexpr size_t kMaxRbsp = 4096;

// Over the SDK's bit reader: a read past the data, or an Exp-Golomb code that does not fit,
// makes the reader fail for good.
class Bits {
  public:
    // m_left counts whole bytes left, and m_bit is the number of bits already used in the current
    // byte.
    Bits(const uint8_t* p, size_t len) : m_p(p), m_left(static_cast<int>(len)) {}
    bool ok() const { return m_ok; }
    uint32_t u(int n) {
        // Example: with 2 bytes left and 3 bits used, 13 bits are available, so u(16) fails and
        // the reader stays failed from then on.
        if (!m_ok || static_cast<int64_t>(m_left) * 8 - m_bit < n) {
            m_ok = false;
            return 0;
        }
        return TBX_F_SYS_MG_read_bits(&m_p, &m_bit, &m_left, n);
    }
    uint32_t ue() {
        if (!m_ok) {
            return 0;
        }
        const uint32_t v = TBX_F_SYS_MG_get_ue(&m_p, &m_bit, &m_left);
        // The reader treats this value as a code that did not fit, and it fails the reader.
        if (v == 0xFFFFFFFFu) {
            m_ok = false;
            return 0;
        }
        return v;
    }
    int64_t se() {
        const uint32_t v = ue();
        // Maps codes 0, 1, 2, 3 to 0, 1, -1, 2. A failed ue() gives 0.
        return (v & 1) ? static_cast<int64_t>(v / 2) + 1 : -static_cast<int64_t>(v / 2);
    }

  private:
    const unsigned char* m_p;
    int m_bit = 0;
    int m_left;
    bool m_ok = true;
};

// The NAL payload without its header byte and without emulation prevention bytes.
std::vector<uint8_t> Rbsp(const uint8_t* nal, size_t len) {
    // Starts at index 1 to skip the header byte. For example, 00 00 03 01 becomes 00 00 01, and
    // input past kMaxRbsp bytes is dropped.
    std::vector<uint8_t> out;
    const size_t end = std::min(len, kMaxRbsp);
    out.reserve(end);
    int zeros = 0;
    for (size_t i = 1; i < end; ++i) {
        if (zeros >= 2 && nal[i] == 3) {
            zeros = 0;
            continue;
        }
        // The zero count starts again after a removed 03, so 00 00 03 00 00 03 drops both 03
        // bytes.
        zeros = nal[i] == 0 ? zeros + 1 : 0;
        out.push_back(nal[i]);
    }
    return out;
}

// The H.264 profile_idc values whose sequence parameter sets carry chroma format, bit depth and
// scaling matrix fields.
bool HasChromaFormat(uint32_t profile) {
    switch (profile) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 139:
    case 134:
    case 135:
        return true;
    default:
        return false;
    }
}

// Reads delta values only until next becomes 0; the remaining entries repeat the last value and
// take no bits.
void SkipScalingList(Bits& b, int size) {
    int64_t last = 8;
    int64_t next = 8;
    for (int j = 0; j < size && b.ok(); ++j) {
        if (next != 0) {
            next = ((last + b.se()) % 256 + 256) % 256;
        }
        last = next == 0 ? last : next;
    }
}

} // namespace

H264PictureOrder::H264PictureOrder() = default;

// Call at each access unit's start so its first slice is read and an order is not carried over.
void H264PictureOrder::beginAccessUnit() {
    m_bSliceSeen = false;
    m_llOrder = kUnknown;
}

void H264PictureOrder::nal(const uint8_t* in_pNal, size_t in_ulLen) {
    if (in_pNal == nullptr || in_ulLen < 2) {
        return;
    }
    // Types handled: 1 is a non-IDR slice, 5 an IDR slice, 7 an SPS and 8 a PPS.
    const int type = in_pNal[0] & 0x1F;
    if (type != 1 && type != 5 && type != 7 && type != 8) {
        return;
    }
    // Only the first slice of the access unit sets the order.
    if ((type == 1 || type == 5) && m_bSliceSeen) {
        return;
    }
    const std::vector<uint8_t> rbsp = Rbsp(in_pNal, in_ulLen);
    if (type == 7) {
        parseSps(rbsp.data(), rbsp.size());
    } else if (type == 8) {
        parsePps(rbsp.data(), rbsp.size());
    } else {
        m_bSliceSeen = true;
        // Bits 5 to 6 of the header are nal_ref_idc; zero marks a non-reference picture.
        parseSlice(type, (in_pNal[0] >> 5) & 3, rbsp.data(), rbsp.size());
    }
}

// Reads the fields in their SPS order up to frame_mbs_only_flag. The entry for id is replaced only
// when every read succeeded and each value is in range; otherwise the earlier entry stays.
void H264PictureOrder::parseSps(const uint8_t* in_pRbsp, size_t in_ulLen) {
    Bits b(in_pRbsp, in_ulLen);
    const uint32_t profile = b.u(8);
    b.u(16); // constraint flags, level
    const uint32_t id = b.ue();
    if (!b.ok() || id >= 32) {
        return;
    }
    Sps s;
    if (HasChromaFormat(profile)) {
        const uint32_t chroma = b.ue();
        if (chroma > 3) {
            return;
        }
        if (chroma == 3) {
            s.separateColourPlane = b.u(1) != 0;
        }
        b.ue(); // bit depths
        b.ue();
        b.u(1);
        if (b.u(1) != 0) {
            // 4:4:4 (chroma 3) has 12 lists, other formats 8. The first 6 lists are 4x4 (16
            // entries) and the rest 8x8 (64 entries).
            const int lists = chroma == 3 ? 12 : 8;
            for (int i = 0; i < lists && b.ok(); ++i) {
                if (b.u(1) != 0) {
                    SkipScalingList(b, i < 6 ? 16 : 64);
                }
            }
        }
    }
    s.log2MaxFrameNum = b.ue() + 4;
    s.pocType = b.ue();
    // Keeps later shifts by these sizes within range.
    if (s.log2MaxFrameNum > 16 || s.pocType > 2) {
        return;
    }
    if (s.pocType == 0) {
        s.log2MaxPocLsb = b.ue() + 4;
        if (s.log2MaxPocLsb > 16) {
            return;
        }
    } else if (s.pocType == 1) {
        b.u(1);
        b.se();
        b.se();
        const uint32_t cycle = b.ue();
        if (cycle > 255) {
            return;
        }
        for (uint32_t i = 0; i < cycle && b.ok(); ++i) {
            b.se();
        }
    }
    b.ue(); // reference frames
    b.u(1);
    b.ue(); // size in macroblocks
    b.ue();
    s.frameMbsOnly = b.u(1) != 0;
    if (!b.ok()) {
        return;
    }
    s.valid = true;
    m_sps[id] = s;
}

// Reads only up to bottom_field_pic_order_in_frame_present_flag. Bad ids or a failed read leave
// the table unchanged.
void H264PictureOrder::parsePps(const uint8_t* in_pRbsp, size_t in_ulLen) {
    Bits b(in_pRbsp, in_ulLen);
    const uint32_t id = b.ue();
    Pps p;
    p.spsId = b.ue();
    b.u(1); // entropy coding mode
    p.bottomFieldPicOrderPresent = b.u(1) != 0;
    if (!b.ok() || id >= 256 || p.spsId >= 32) {
        return;
    }
    p.valid = true;
    m_pps[id] = p;
}

// With a missing or invalid PPS or SPS, m_llOrder stays kUnknown.
void H264PictureOrder::parseSlice(int in_iType, int in_iRefIdc, const uint8_t* in_pRbsp, size_t in_ulLen) {
    Bits b(in_pRbsp, in_ulLen);
    b.ue(); // first macroblock
    b.ue(); // slice type
    const uint32_t ppsId = b.ue();
    if (!b.ok() || ppsId >= 256 || !m_pps[ppsId].valid || !m_sps[m_pps[ppsId].spsId].valid) {
        return;
    }
    const Pps& pps = m_pps[ppsId];
    const Sps& sps = m_sps[pps.spsId];
    if (sps.separateColourPlane) {
        b.u(2);
    }
    b.u(static_cast<int>(sps.log2MaxFrameNum)); // frame number
    bool field = false;
    if (!sps.frameMbsOnly) {
        field = b.u(1) != 0;
        if (field) {
            b.u(1);
        }
    }
    const bool idr = in_iType == 5;
    // An IDR reads idr_pic_id, then restarts the MSB tracking and the decode count.
    if (idr) {
        b.ue();
        m_llPrevMsb = 0;
        m_llPrevLsb = 0;
        m_llDecodeCount = 0;
    }
    if (sps.pocType == 2) {
        if (b.ok()) {
            // Example: an IDR gives 0, and the next two slice-bearing units give 1 and 2.
            m_llOrder = m_llDecodeCount++;
        }
        return;
    }
    if (sps.pocType != 0) {
        return;
    }
    const int64_t lsb = b.u(static_cast<int>(sps.log2MaxPocLsb));
    int64_t bottomDelta = 0;
    if (pps.bottomFieldPicOrderPresent && !field) {
        bottomDelta = b.se();
    }
    if (!b.ok()) {
        return;
    }
    // Example: log2MaxPocLsb 4 gives maxLsb 16. With previous lsb 14 and msb 0, a new lsb of 2
    // differs by 12 >= 8, so msb becomes 16 and top is 18.
    const int64_t maxLsb = int64_t{1} << sps.log2MaxPocLsb;
    int64_t msb = m_llPrevMsb;
    if (lsb < m_llPrevLsb && m_llPrevLsb - lsb >= maxLsb / 2) {
        msb += maxLsb;
    } else if (lsb > m_llPrevLsb && lsb - m_llPrevLsb > maxLsb / 2) {
        msb -= maxLsb;
    }
    const int64_t top = msb + lsb;
    // A negative delta places the bottom field first, so the earlier field's order is taken.
    m_llOrder = std::min(top, top + bottomDelta);
    // Only reference pictures become the base for the next wrap test.
    if (in_iRefIdc != 0) {
        m_llPrevMsb = msb;
        m_llPrevLsb = lsb;
    }
}
