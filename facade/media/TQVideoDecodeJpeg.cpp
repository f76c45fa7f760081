// JPEG pictures over libjpeg-turbo: decoding into 32-bit R,G,B,255 rows (selector 2) and
// compressing rows into a JPEG in memory. A fatal libjpeg error returns to the caller through
// setjmp; nothing with a destructor lives across it.
#include "TQVideoDecodeInternal.h"

#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

extern "C" {
#include <libavutil/mem.h>
}

namespace {

// The libjpeg error manager comes first, so cinfo->err, which points at pub, can be cast back to
// the whole record to reach the jump buffer.
struct JpegError {
    jpeg_error_mgr pub;
    jmp_buf exit;
};

// Replaces libjpeg's default fatal handler, which would end the process. It jumps back to the
// setjmp in DecodeInto or CompressInto, which then returns 0.
void OnJpegFatal(j_common_ptr cinfo) {
    JpegError* err = reinterpret_cast<JpegError*>(cinfo->err);
    longjmp(err->exit, 1);
}

// Warnings and traces stay quiet: a damaged picture is reported by the result alone.
void OnJpegMessage(j_common_ptr) {}

// Runs before jpeg_create_decompress or jpeg_create_compress, because those already report errors
// through cinfo->err.
void InitError(JpegError* err) {
    jpeg_std_error(&err->pub);
    err->pub.error_exit = OnJpegFatal;
    err->pub.output_message = OnJpegMessage;
}

// Decodes into the context's buffer once the header has passed; 1 on success.
int DecodeInto(tag_L264Decode* ctx, jpeg_decompress_struct* cinfo, JpegError* err, const uint8_t* data,
               int len) {
    // Armed before the first libjpeg call, so a fatal error anywhere below lands here and returns
    // 0; the caller still destroys cinfo.
    if (setjmp(err->exit) != 0) {
        return 0;
    }
    jpeg_mem_src(cinfo, data, static_cast<unsigned long>(len));
    if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) {
        return 0;
    }
    // Three-component pictures as expected, and grey ones, which libjpeg spreads to R = G = B.
    if (cinfo->num_components != 3 && cinfo->num_components != 1) {
        return 0;
    }
    const int64_t w = cinfo->image_width;
    const int64_t h = cinfo->image_height;
    // Computed in 64 bits so the product cannot wrap: 23170 x 23170 gives 2147395600 and passes,
    // while 23171 x 23171 gives 2147580964 and is refused.
    const int64_t bytes = w * h * 4;
    if (w <= 0 || h <= 0 || bytes > INT32_MAX) {
        return 0;
    }
    cinfo->out_color_space = JCS_EXT_RGBA;
    // A buffer of exactly this size is reused; any other is freed and allocated anew. The length
    // is zeroed first, so a failed allocation leaves a null buffer of length 0.
    if (ctx->sRgbaBuffer == nullptr || ctx->iRgbaBufferLen != bytes) {
        av_freep(&ctx->sRgbaBuffer);
        ctx->iRgbaBufferLen = 0;
        ctx->sRgbaBuffer = static_cast<uint8_t*>(av_malloc(static_cast<size_t>(bytes)));
        if (ctx->sRgbaBuffer == nullptr) {
            return 0;
        }
        ctx->iRgbaBufferLen = bytes;
    }
    jpeg_start_decompress(cinfo);
    // Guards the row arithmetic below: there must be h output rows of w pixels at 4 bytes each.
    if (cinfo->output_width != w || cinfo->output_height != h || cinfo->output_components != 4) {
        return 0;
    }
    const size_t stride = static_cast<size_t>(w) * 4;
    while (cinfo->output_scanline < cinfo->output_height) {
        // Each row goes straight to its final place in the buffer, w * 4 bytes apart, one scanline
        // per call.
        JSAMPROW row = ctx->sRgbaBuffer + stride * cinfo->output_scanline;
        if (jpeg_read_scanlines(cinfo, &row, 1) != 1) {
            return 0;
        }
    }
    jpeg_finish_decompress(cinfo);
    ctx->iDecodeWidth = static_cast<int32_t>(w);
    ctx->iDecodeHeight = static_cast<int32_t>(h);
    ctx->iContextLen = static_cast<int32_t>(bytes);
    return 1;
}

int CompressInto(jpeg_compress_struct* cinfo, JpegError* err, const uint8_t* rows, int width, int height,
                 int components, int quality, uint8_t** out, unsigned long* outLen) {
    if (setjmp(err->exit) != 0) {
        return 0;
    }
    jpeg_mem_dest(cinfo, out, outLen);
    cinfo->image_width = static_cast<JDIMENSION>(width);
    cinfo->image_height = static_cast<JDIMENSION>(height);
    cinfo->input_components = components;
    // in_color_space is set before jpeg_set_defaults because the defaults are chosen from it.
    cinfo->in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, quality, TRUE);
    jpeg_start_compress(cinfo, TRUE);
    const size_t stride = static_cast<size_t>(width) * static_cast<size_t>(components);
    while (cinfo->next_scanline < cinfo->image_height) {
        JSAMPROW row = const_cast<uint8_t*>(rows) + stride * cinfo->next_scanline;
        jpeg_write_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_compress(cinfo);
    return 1;
}

} // namespace

// The sizes and the flag are cleared before decoding, so no failure path leaves the previous
// picture's sizes behind. iFlag becomes 1 only after a full decode, and the decompress struct is
// destroyed on both outcomes.
int TQVIDEODECODE_DecodeJpeg(tag_L264Decode* ctx, const uint8_t* data, int len) {
    ctx->iFlag = 0;
    ctx->iDecodeWidth = 0;
    ctx->iDecodeHeight = 0;
    ctx->iContextLen = 0;
    jpeg_decompress_struct cinfo;
    JpegError err;
    InitError(&err);
    cinfo.err = &err.pub;
    jpeg_create_decompress(&cinfo);
    const int ok = DecodeInto(ctx, &cinfo, &err, data, len);
    jpeg_destroy_decompress(&cinfo);
    if (!ok) {
        ctx->iDecodeWidth = 0;
        ctx->iDecodeHeight = 0;
        ctx->iContextLen = 0;
        return 0;
    }
    ctx->iFlag = 1;
    return 1;
}

// Copies the decoded R,G,B,A pixels to dst as B,G,R,A, four bytes at a time over iContextLen
// bytes, so dst must hold that many. It refuses unless the last decode succeeded and the context's
// selector is the JPEG one.
int TQVIDEODECOD_RGBRTOG(tag_L264Decode* ctx, uint8_t* dst) {
    if (ctx == nullptr || dst == nullptr || ctx->iFlag == 0 || ctx->iCodeId != TQVIDEODECODE_SELECTOR_JPEG ||
        ctx->sRgbaBuffer == nullptr || ctx->iContextLen > ctx->iRgbaBufferLen) {
        return 0;
    }
    const uint8_t* src = ctx->sRgbaBuffer;
    for (int32_t i = 0; i + 3 < ctx->iContextLen; i += 4) {
        dst[i] = src[i + 2];
        dst[i + 1] = src[i + 1];
        dst[i + 2] = src[i];
        dst[i + 3] = src[i + 3];
    }
    return 1;
}

// Compresses height rows of width * components bytes each: grey for 1 component, RGB for 3. The
// 65500 limit is libjpeg's largest dimension. On success *out and *outLen hold the JPEG; on
// failure any partial output is freed and both are zeroed.
int WriteToMemory(const uint8_t* rows, int width, int height, int components, int quality, uint8_t** out,
                  unsigned long* outLen) {
    if (rows == nullptr || out == nullptr || outLen == nullptr || width <= 0 || height <= 0 ||
        width > 65500 || height > 65500 || (components != 1 && components != 3)) {
        return 0;
    }
    *out = nullptr;
    *outLen = 0;
    jpeg_compress_struct cinfo;
    JpegError err;
    InitError(&err);
    cinfo.err = &err.pub;
    jpeg_create_compress(&cinfo);
    const int ok = CompressInto(&cinfo, &err, rows, width, height, components, quality, out, outLen);
    jpeg_destroy_compress(&cinfo);
    if (!ok) {
        free(*out);
        *out = nullptr;
        *outLen = 0;
    }
    return ok;
}
