// Snapshots: a decoded YUYV picture converted to RGB and saved as a JPEG file (quality 100).
#pragma once

#include "KXYUV422Picture.h"

#include <cstdint>
#include <string>
#include <vector>

// A picture as 32-bit pixels of the bytes 255, R, G, B, rows of width x 4 bytes.
struct KXImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;

    bool isNull() const { return width <= 0 || height <= 0 || pixels.size() != bytesFor(width, height); }
    static size_t bytesFor(int in_iWidth, int in_iHeight) {
        return static_cast<size_t>(in_iWidth) * static_cast<size_t>(in_iHeight) * 4;
    }
    // The same as KXImageSave::saveAsJpegWithName without the log line (the image class's
    // SaveAsJpegWithName extension).
    std::string saveAsJpegWithName(const std::string& in_sPath) const;
};

// Packed Y0 U Y1 V rows (4 x ceil(width / 2) bytes each) to 255, R, G, B pixels: with
// U' = U - 128 and V' = V - 128, R = Y + 1.375 V', G = Y - 0.34375 U' - 0.703125 V',
// B = Y + 1.734375 U', truncated towards zero and clamped to 0..255.
void Yuv422ToRgb32(const uint8_t* in_pSrc, uint8_t* out_pDst, int in_iWidth, int in_iHeight);

// The picture as an image; a null image without a picture.
KXImage KXImageFromPicture(const KXPicturePtr& in_pPicture);

class KXImageSave {
  public:
    // Encodes the image as a JPEG at quality 100 and writes it to a new file at the path (a
    // taken name gets "_2", "_3", ... as KXMediaFile_CreateNew says); logs "Save Image Path".
    // The path written, or "" when nothing was saved (no half-written file is left).
    static std::string saveAsJpegWithName(const std::string& in_sPath, const KXImage& in_image);
};

// The image as JPEG bytes at that quality; empty on failure.
std::vector<uint8_t> KXImageSave_EncodeJpeg(const KXImage& in_image, int in_iQuality);
