// The display order of H.264 access units, from the picture order count in their first slice
// header (counting types 0 and 2; type 1 is reported unknown). A recording of a stream with
// B-frames needs it for its composition times: samples are stored in decoding order.
#pragma once

#include <cstddef>
#include <cstdint>

class H264PictureOrder {
  public:
    static constexpr int64_t kUnknown = INT64_MIN;

    H264PictureOrder();
    // Starts an access unit: its order is that of its first slice.
    void beginAccessUnit();
    // One NAL unit, header byte first (no start code). Parameter sets are kept; the first slice
    // of the access unit gives its order.
    void nal(const uint8_t* in_pNal, size_t in_ulLen);
    // The picture order count of the access unit, kUnknown when it could not be told.
    int64_t order() const { return m_llOrder; }

  private:
    struct Sps {
        bool valid = false;
        bool separateColourPlane = false;
        bool frameMbsOnly = true;
        uint32_t log2MaxFrameNum = 4;
        uint32_t pocType = 0;
        uint32_t log2MaxPocLsb = 4;
    };
    struct Pps {
        bool valid = false;
        uint32_t spsId = 0;
        bool bottomFieldPicOrderPresent = false;
    };

    void parseSps(const uint8_t* in_pRbsp, size_t in_ulLen);
    void parsePps(const uint8_t* in_pRbsp, size_t in_ulLen);
    void parseSlice(int in_iType, int in_iRefIdc, const uint8_t* in_pRbsp, size_t in_ulLen);

    Sps m_sps[32];
    Pps m_pps[256];
    bool m_bSliceSeen = false;
    int64_t m_llOrder = kUnknown;
    // Type 0: the most significant part and the lsb of the previous reference picture.
    int64_t m_llPrevMsb = 0;
    int64_t m_llPrevLsb = 0;
    // Type 2: output follows decoding.
    int64_t m_llDecodeCount = 0;
};
