/*
 * Turns decoded YUYV pictures into 255, R, G, B images, those into JPEG bytes with libjpeg, and
 * those into new files. KXImageFromPicture checks the picture's byte count against its size before
 * converting with Yuv422ToRgb32. KXImageSave_EncodeJpeg sets up a compressor whose fatal errors
 * jump back into CompressXrgb, which then returns 0. Save encodes at quality 100, creates a fresh
 * file through KXMediaFile_CreateNew and writes it out whole, removing the file again when the
 * write or close fails.
 */
#include "KXImageSave.h"

#include "KXMediaFile.h"
#include "TBX_LOG_Server.h"
#include "TQVideoDecode.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include <jpeglib.h>

namespace {

// pub must stay the first member: cinfo->err points at it and is cast back to the whole struct to
// reach the jump buffer.
struct JpegError {
    jpeg_error_mgr pub;
    jmp_buf exit;
};

// libjpeg's error_exit must not return, so it jumps to the setjmp in CompressXrgb instead.
void OnJpegFatal(j_common_ptr cinfo) {
    longjmp(reinterpret_cast<JpegError*>(cinfo->err)->exit, 1);
}

// Warnings and trace messages are dropped.
void OnJpegMessage(j_common_ptr) {}

// Nothing with a destructor lives across the setjmp.
int CompressXrgb(jpeg_compress_struct* cinfo, JpegError* err, const KXImage* image, int quality,
                 unsigned char** out, unsigned long* outLen) {
    // A fatal error lands here with 1. The caller still destroys cinfo and frees whatever buffer
    // jpeg_mem_dest allocated.
    if (setjmp(err->exit) != 0) {
        return 0;
    }
    // With *out null, libjpeg mallocs and grows the buffer itself, which is why the caller
    // releases it with free.
    jpeg_mem_dest(cinfo, out, outLen);
    cinfo->image_width = static_cast<JDIMENSION>(image->width);
    cinfo->image_height = static_cast<JDIMENSION>(image->height);
    cinfo->input_components = 4;
    // XRGB matches KXImage's byte order: the leading 255 of each pixel is ignored.
    cinfo->in_color_space = JCS_EXT_XRGB;
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, quality, TRUE);
    // Full-resolution colour: a snapshot keeps the picture's 4:2:2 chroma instead of halving it
    // again.
    for (int c = 0; c < cinfo->num_components; ++c) {
        cinfo->comp_info[c].h_samp_factor = 1;
        cinfo->comp_info[c].v_samp_factor = 1;
    }
    jpeg_start_compress(cinfo, TRUE);
    // Rows are packed at 4 bytes a pixel with no padding, as KXImage::bytesFor sizes them.
    const size_t stride = static_cast<size_t>(image->width) * 4;
    while (cinfo->next_scanline < cinfo->image_height) {
        JSAMPROW row = const_cast<uint8_t*>(image->pixels.data()) + stride * cinfo->next_scanline;
        jpeg_write_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_compress(cinfo);
    return 1;
}

// Example: 260.7 becomes 260 and then 255, and -3.2 becomes -3 and then 0.
inline uint8_t Clamp(double v) {
    // Truncated towards zero first, then clamped.
    const int i = static_cast<int>(v);
    return static_cast<uint8_t>(i < 0 ? 0 : (i > 255 ? 255 : i));
}

// Example: Y 100, U' 0, V' 40 gives R 155, G 100 - 28.125 = 71.875, truncated to 71, and B 100.
inline void PutPixel(uint8_t* dst, int y, int u, int v) {
    dst[0] = 255;
    dst[1] = Clamp(y + 1.375 * v);
    dst[2] = Clamp(y - 0.34375 * u - 0.703125 * v);
    dst[3] = Clamp(y + 1.734375 * u);
}

std::string Save(const std::string& in_sPath, const KXImage& in_image) {
    const std::vector<uint8_t> jpeg = KXImageSave_EncodeJpeg(in_image, 100);
    if (jpeg.empty()) {
        TBX_F_LOG_SR_WriteLogF(2, "KXImageSave saveAsJpegWithName encode %dx%d fail.", in_image.width,
                               in_image.height);
        return "";
    }
    std::string path = in_sPath;
    const int fd = KXMediaFile_CreateNew(&path, O_WRONLY);
    if (fd < 0) {
        TBX_F_LOG_SR_WriteLogF(2, "KXImageSave saveAsJpegWithName open %s errno %d fail.", path.c_str(),
                               errno);
        return "";
    }
    const bool written = KXMediaFile_WriteAll(fd, jpeg.data(), jpeg.size(), 0);
    // errno is saved before close can change it. A failed close logs its own errno, and a failed
    // write logs the saved one.
    const int err = errno;
    if (close(fd) != 0 || !written) {
        TBX_F_LOG_SR_WriteLogF(2, "KXImageSave saveAsJpegWithName write %s errno %d fail.", path.c_str(),
                               written ? errno : err);
        // The partly written file is removed, so a failed save leaves nothing behind.
        unlink(path.c_str());
        return "";
    }
    return path;
}

} // namespace

void Yuv422ToRgb32(const uint8_t* in_pSrc, uint8_t* out_pDst, int in_iWidth, int in_iHeight) {
    if (in_pSrc == nullptr || out_pDst == nullptr || in_iWidth <= 0 || in_iHeight <= 0) {
        return;
    }
    const size_t srcStride = static_cast<size_t>(TQVIDEODECODE_Yuv422Stride(in_iWidth));
    const size_t dstStride = static_cast<size_t>(in_iWidth) * 4;
    for (int row = 0; row < in_iHeight; ++row) {
        const uint8_t* s = in_pSrc + srcStride * static_cast<size_t>(row);
        uint8_t* d = out_pDst + dstStride * static_cast<size_t>(row);
        // Each 4-byte group Y0 U Y1 V gives two pixels that share U and V. On an odd width the
        // last group's Y1 is skipped.
        for (int x = 0; x < in_iWidth; x += 2, s += 4, d += 8) {
            const int u = s[1] - 128;
            const int v = s[3] - 128;
            PutPixel(d, s[0], u, v);
            if (x + 1 < in_iWidth) {
                PutPixel(d + 4, s[2], u, v);
            }
        }
    }
}

KXImage KXImageFromPicture(const KXPicturePtr& in_pPicture) {
    KXImage image;
    // A buffer shorter than stride x height is refused, so the conversion never reads past it.
    if (!in_pPicture || in_pPicture->width <= 0 || in_pPicture->height <= 0 ||
        in_pPicture->bytes.size() < static_cast<size_t>(TQVIDEODECODE_Yuv422Stride(in_pPicture->width)) *
                                        static_cast<size_t>(in_pPicture->height)) {
        return image;
    }
    image.width = in_pPicture->width;
    image.height = in_pPicture->height;
    // Zero-filled to exactly bytesFor, the size isNull checks.
    image.pixels.assign(KXImage::bytesFor(image.width, image.height), 0);
    Yuv422ToRgb32(in_pPicture->bytes.data(), image.pixels.data(), image.width, image.height);
    TBX_F_LOG_SR_ShowInfoF("width = %d, height = %d", image.width, image.height);
    return image;
}

std::vector<uint8_t> KXImageSave_EncodeJpeg(const KXImage& in_image, int in_iQuality) {
    // Sides over 65500 exceed libjpeg's limit and are refused before any compressor is made.
    if (in_image.isNull() || in_image.width > 65500 || in_image.height > 65500) {
        return {};
    }
    jpeg_compress_struct cinfo;
    JpegError err;
    jpeg_std_error(&err.pub);
    err.pub.error_exit = OnJpegFatal;
    err.pub.output_message = OnJpegMessage;
    cinfo.err = &err.pub;
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long outLen = 0;
    const int ok = CompressXrgb(&cinfo, &err, &in_image, in_iQuality, &out, &outLen);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> jpeg;
    // Bytes are copied only on success. free runs on both paths and does nothing when out is still
    // null.
    if (ok && out != nullptr) {
        jpeg.assign(out, out + outLen);
    }
    free(out);
    return jpeg;
}

std::string KXImageSave::saveAsJpegWithName(const std::string& in_sPath, const KXImage& in_image) {
    const std::string path = Save(in_sPath, in_image);
    if (!path.empty()) {
        TBX_F_LOG_SR_ShowInfoF("Save Image Path %s", path.c_str());
    }
    return path;
}

std::string KXImage::saveAsJpegWithName(const std::string& in_sPath) const {
    return Save(in_sPath, *this);
}
