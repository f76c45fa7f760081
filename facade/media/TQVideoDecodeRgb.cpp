// RGB output of the decoded picture: FFmpeg-scaled 24- and 32-bit RGB, and the integer table
// converters of 8-bit 4:2:0 pictures.
#include "TQVideoDecodeInternal.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

namespace {

// Channels come out of the clamp table, so each lies in one byte.
struct Rgb {
    int r, g, b;
};

// Y' = RGB_Y[y]; the chroma terms are shared by the block's pixels.
inline Rgb TablePixel(const tag_L264Decode* t, int y, int u, int v) {
    // The clamp table is read from its 1024th entry, so negative indices down to -1024 stay inside
    // it. The + 512 is half of 1024, so the 10-bit fixed-point sums round to nearest before the
    // shift.
    const uint8_t* crop = t->cropTbl + 1024;
    const int yy = t->yuvtable[RGB_Y][y];
    // The sums stay within about -300000..+560000, so >> 10 lands inside the clamp table.
    return Rgb{crop[(yy + t->yuvtable[R_V][v] + 512) >> 10],
               crop[(yy + 512 - t->yuvtable[G_U][u] - t->yuvtable[G_V][v]) >> 10],
               crop[(yy + t->yuvtable[B_U][u] + 512) >> 10]};
}

// Walks the picture in 2 x 2 blocks (an odd last column or row reuses its block's chroma) and
// hands each pixel's colour to put(row, x, colour).
template <typename Put>
void ForEachPixel(const tag_L264Decode* t, const uint8_t* py, const uint8_t* pu, const uint8_t* pv, int ys,
                  int uvs, int width, int height, Put put) {
    // Chroma rows and columns are halved. Pixel x 4, y 5 reads chroma row 2, column 2, so a width
    // of 5 needs 3 chroma columns.
    for (int y = 0; y < height; ++y) {
        const uint8_t* yrow = py + static_cast<ptrdiff_t>(ys) * y;
        const uint8_t* urow = pu + static_cast<ptrdiff_t>(uvs) * (y / 2);
        const uint8_t* vrow = pv + static_cast<ptrdiff_t>(uvs) * (y / 2);
        for (int x = 0; x < width; ++x) {
            put(y, x, TablePixel(t, yrow[x], urow[x / 2], vrow[x / 2]));
        }
    }
}

// Stores little-endian whatever the host order: 0xFF80 becomes the bytes 80, FF.
inline void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

inline void Put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// Converts the whole frame at its own size into tightly packed rows of width * bytesPerPixel
// bytes, so dst must hold width * height * bytesPerPixel. The scaler is kept in the context, and
// sws_getCachedContext rebuilds it only when the frame's size or format changes. Returns what
// sws_scale returns, or 0 when a check fails or no scaler can be made.
int ScaleRgb(tag_L264Decode* ctx, uint8_t* dst, AVPixelFormat fmt, int bytesPerPixel, int flags) {
    if (ctx == nullptr || dst == nullptr || ctx->iFlag == 0 || ctx->sPicture == nullptr ||
        ctx->sContext == nullptr) {
        return 0;
    }
    const AVFrame* f = ctx->sPicture;
    ctx->sRgbScaler =
        sws_getCachedContext(ctx->sRgbScaler, f->width, f->height, static_cast<AVPixelFormat>(f->format),
                             f->width, f->height, fmt, flags, nullptr, nullptr, nullptr);
    if (ctx->sRgbScaler == nullptr) {
        return 0;
    }
    uint8_t* dstData[4] = {dst, nullptr, nullptr, nullptr};
    int dstStride[4] = {f->width * bytesPerPixel, 0, 0, 0};
    return sws_scale(ctx->sRgbScaler, f->data, f->linesize, 0, f->height, dstData, dstStride);
}

// Runs a table converter over the decoded 4:2:0 planes. Both chroma planes must share one stride,
// since the converters take a single one. Rows in dst are spaced width * 4 bytes apart whatever
// the pixel size, so dst must hold width * 4 * height bytes. Returns the height.
int Table(tag_L264Decode* ctx, uint8_t* dst, TQVIDEODECODE_TableConverter convert) {
    if (dst == nullptr || !TQVIDEODECODE_HasPlanar420(ctx)) {
        return 0;
    }
    const AVFrame* f = ctx->sPicture;
    if (f->linesize[1] != f->linesize[2]) {
        return 0;
    }
    convert(ctx, f->data[0], f->data[1], f->data[2], f->linesize[0], f->linesize[1], f->width, f->height, dst,
            f->width * 4);
    return f->height;
}

} // namespace

// Makes 16-bit pixels with the top nibble all ones and 4 bits per channel: (255, 128, 0) gives
// 0xFF80.
void yuv2rgb444(const tag_L264Decode* t, const uint8_t* py, const uint8_t* pu, const uint8_t* pv, int ys,
                int uvs, int w, int h, uint8_t* dst, int ds) {
    ForEachPixel(t, py, pu, pv, ys, uvs, w, h, [&](int y, int x, Rgb c) {
        Put16(dst + static_cast<ptrdiff_t>(ds) * y + x * 2,
              static_cast<uint16_t>(0xF000 | ((c.r >> 4) << 8) | ((c.g >> 4) << 4) | (c.b >> 4)));
    });
}

// Uses 5 bits per channel with the top bit left 0: (255, 128, 0) gives 0x7E00.
void yuv2rgb555(const tag_L264Decode* t, const uint8_t* py, const uint8_t* pu, const uint8_t* pv, int ys,
                int uvs, int w, int h, uint8_t* dst, int ds) {
    ForEachPixel(t, py, pu, pv, ys, uvs, w, h, [&](int y, int x, Rgb c) {
        Put16(dst + static_cast<ptrdiff_t>(ds) * y + x * 2,
              static_cast<uint16_t>(((c.r >> 3) << 10) | ((c.g >> 3) << 5) | (c.b >> 3)));
    });
}

// Uses 5, 6 and 5 bits, with green keeping one more bit: (255, 128, 0) gives 0xFC00.
void yuv2rgb565(const tag_L264Decode* t, const uint8_t* py, const uint8_t* pu, const uint8_t* pv, int ys,
                int uvs, int w, int h, uint8_t* dst, int ds) {
    ForEachPixel(t, py, pu, pv, ys, uvs, w, h, [&](int y, int x, Rgb c) {
        Put16(dst + static_cast<ptrdiff_t>(ds) * y + x * 2,
              static_cast<uint16_t>(((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3)));
    });
}

void yuv2rgb24(const tag_L264Decode* t, const uint8_t* py, const uint8_t* pu, const uint8_t* pv, int ys,
               int uvs, int w, int h, uint8_t* dst, int ds) {
    ForEachPixel(t, py, pu, pv, ys, uvs, w, h, [&](int y, int x, Rgb c) {
        uint8_t* p = dst + static_cast<ptrdiff_t>(ds) * y + x * 3;
        p[0] = static_cast<uint8_t>(c.r);
        p[1] = static_cast<uint8_t>(c.g);
        p[2] = static_cast<uint8_t>(c.b);
    });
}

// Writes the bytes B, G, R for each pixel.
void yuv2bgr24(const tag_L264Decode* t, const uint8_t* py, const uint8_t* pu, const uint8_t* pv, int ys,
               int uvs, int w, int h, uint8_t* dst, int ds) {
    ForEachPixel(t, py, pu, pv, ys, uvs, w, h, [&](int y, int x, Rgb c) {
        uint8_t* p = dst + static_cast<ptrdiff_t>(ds) * y + x * 3;
        p[0] = static_cast<uint8_t>(c.b);
        p[1] = static_cast<uint8_t>(c.g);
        p[2] = static_cast<uint8_t>(c.r);
    });
}

// The packed value is stored little-endian, so the bytes in memory are B, G, R, 255.
void yuv2rgba32(const tag_L264Decode* t, const uint8_t* py, const uint8_t* pu, const uint8_t* pv, int ys,
                int uvs, int w, int h, uint8_t* dst, int ds) {
    ForEachPixel(t, py, pu, pv, ys, uvs, w, h, [&](int y, int x, Rgb c) {
        Put32(dst + static_cast<ptrdiff_t>(ds) * y + x * 4, 0xFF000000u | (static_cast<uint32_t>(c.r) << 16) |
                                                                (static_cast<uint32_t>(c.g) << 8) |
                                                                static_cast<uint32_t>(c.b));
    });
}

// Uses the same packing with red and blue swapped, so the bytes are R, G, B, 255.
void yuv2bgra32(const tag_L264Decode* t, const uint8_t* py, const uint8_t* pu, const uint8_t* pv, int ys,
                int uvs, int w, int h, uint8_t* dst, int ds) {
    ForEachPixel(t, py, pu, pv, ys, uvs, w, h, [&](int y, int x, Rgb c) {
        Put32(dst + static_cast<ptrdiff_t>(ds) * y + x * 4, 0xFF000000u | (static_cast<uint32_t>(c.b) << 16) |
                                                                (static_cast<uint32_t>(c.g) << 8) |
                                                                static_cast<uint32_t>(c.r));
    });
}

// Writes the bytes R, G, B for each pixel and returns the rows written.
int YUV2RGB24(tag_L264Decode* ctx, uint8_t* dst) {
    return ScaleRgb(ctx, dst, AV_PIX_FMT_RGB24, 3, SWS_FAST_BILINEAR);
}

// Uses FFmpeg's BGRA, so each pixel is the bytes B, G, R, A.
int YUV2RGB32(tag_L264Decode* ctx, uint8_t* dst) {
    return ScaleRgb(ctx, dst, AV_PIX_FMT_BGRA, 4, SWS_BILINEAR);
}

// Each pixel is the bytes R, G, B, A.
int YUV2BGR32(tag_L264Decode* ctx, uint8_t* dst) {
    return ScaleRgb(ctx, dst, AV_PIX_FMT_RGBA, 4, SWS_BILINEAR);
}

int YUV2RGB444(tag_L264Decode* ctx, uint8_t* dst) {
    return Table(ctx, dst, yuv2rgb444);
}

int YUV2RGB555(tag_L264Decode* ctx, uint8_t* dst) {
    return Table(ctx, dst, yuv2rgb555);
}

int YUV2RGB565(tag_L264Decode* ctx, uint8_t* dst) {
    return Table(ctx, dst, yuv2rgb565);
}

// Writes the bytes R, G, B through the table converter; YUV2BGR888 writes B, G, R.
int YUV2RGB888(tag_L264Decode* ctx, uint8_t* dst) {
    return Table(ctx, dst, yuv2rgb24);
}

int YUV2BGR888(tag_L264Decode* ctx, uint8_t* dst) {
    return Table(ctx, dst, yuv2bgr24);
}
