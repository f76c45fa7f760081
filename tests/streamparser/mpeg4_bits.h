// MPEG-4 Part 2 headers for tests, written bit by bit from the standard's syntax
// (visual object sequence, visual object, video object, video object layer).
#pragma once

#include <cstdint>
#include <vector>

namespace sptest {

class BitWriter {
  public:
    void Put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            if (pos_ % 8 == 0) {
                bytes_.push_back(0);
            }
            if ((value >> i) & 1u) {
                bytes_.back() |= static_cast<uint8_t>(0x80 >> (pos_ % 8));
            }
            ++pos_;
        }
    }
    // next_start_code(): a zero bit, then ones up to the byte boundary.
    void Stuff() {
        Put(0, 1);
        while (pos_ % 8) {
            Put(1, 1);
        }
    }
    void Code(uint8_t last) {
        Put(0x000001, 24);
        Put(last, 8);
    }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
    int64_t pos_ = 0;
};

struct VolSpec {
    int width = 352;
    int height = 288;
    int resolution = 25;
    int shape = 0;          // 0 rectangular, 1 binary, 2 binary only, 3 grayscale
    int typeIndication = 1; // video_object_type_indication
    bool fixedRate = true;
    bool vbv = false; // vol_control_parameters with vbv_parameters
    bool extendedPar = false;
};

// A video object layer header from its start code 00 00 01 20.
inline std::vector<uint8_t> Vol(const VolSpec& s) {
    BitWriter w;
    w.Code(0x20);
    w.Put(0, 1);                      // random_accessible_vol
    w.Put(s.typeIndication, 8);       // video_object_type_indication
    w.Put(1, 1);                      // is_object_layer_identifier
    w.Put(2, 4);                      // video_object_layer_verid
    w.Put(1, 3);                      // video_object_layer_priority
    w.Put(s.extendedPar ? 15 : 1, 4); // aspect_ratio_info
    if (s.extendedPar) {
        w.Put(12, 8);
        w.Put(11, 8);
    }
    w.Put(s.vbv ? 1 : 0, 1); // vol_control_parameters
    if (s.vbv) {
        w.Put(1, 2); // chroma_format
        w.Put(1, 1); // low_delay
        w.Put(1, 1); // vbv_parameters
        const int fields[] = {15, 1, 15, 1, 15, 1, 3, 11, 1, 15, 1};
        for (int bits : fields) {
            w.Put(bits == 1 ? 1 : 0x155, bits);
        }
    }
    w.Put(s.shape, 2);
    if (s.shape == 3) {
        w.Put(0, 4); // video_object_layer_shape_extension (verid 2)
    }
    w.Put(1, 1);
    w.Put(s.resolution, 16);
    w.Put(1, 1);
    w.Put(s.fixedRate ? 1 : 0, 1);
    if (s.fixedRate) {
        int bits = 1;
        while ((1 << bits) < s.resolution) {
            ++bits;
        }
        w.Put(1, bits);
    }
    if (s.shape == 0) {
        w.Put(1, 1);
        w.Put(s.width, 13);
        w.Put(1, 1);
        w.Put(s.height, 13);
        w.Put(1, 1);
    }
    w.Put(0, 1); // interlaced
    w.Put(1, 1); // obmc_disable
    w.Stuff();
    return w.bytes();
}

// Visual object sequence, visual object (video) and video object heads.
inline std::vector<uint8_t> SequenceHeads() {
    BitWriter w;
    w.Code(0xB0);
    w.Put(1, 8); // profile_and_level_indication
    w.Code(0xB5);
    w.Put(1, 1); // is_visual_object_identifier
    w.Put(1, 4);
    w.Put(1, 3);
    w.Put(1, 4); // visual_object_type: video
    w.Put(0, 1); // video_signal_type
    w.Stuff();
    w.Code(0x00); // video object
    return w.bytes();
}

} // namespace sptest
