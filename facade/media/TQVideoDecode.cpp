// Decoder context: creation, packet decoding over FFmpeg's send/receive calls, the YUYV 4:2:2
// conversion and deletion.
#include "TQVideoDecodeInternal.h"

#include <climits>
#include <cstring>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

// True for the selectors that have an FFmpeg video decoder: H264, MJPEG, MPEG4 and HEVC (0, 1, 3,
// 5). JPEG (2) and NETWORK (4) fall inside the range but have no decoder context.
bool IsVideoSelector(int selector) {
    return selector >= TQVIDEODECODE_SELECTOR_H264 && selector <= TQVIDEODECODE_SELECTOR_HEVC &&
           selector != TQVIDEODECODE_SELECTOR_JPEG && selector != TQVIDEODECODE_SELECTOR_NETWORK;
}

// Every value outside 0..5 selects G.726, so 2 and 4 are neither audio nor video; e.g. -1 and 6
// are audio, 2 is not.
bool IsAudioSelector(int selector) {
    return selector < 0 || selector > TQVIDEODECODE_SELECTOR_HEVC;
}

// Reached only from Create for selectors other than JPEG and NETWORK, so the default branch stands
// for the audio selectors.
AVCodecID CodecOfSelector(int selector) {
    switch (selector) {
    case TQVIDEODECODE_SELECTOR_H264:
        return AV_CODEC_ID_H264;
    case TQVIDEODECODE_SELECTOR_MJPEG:
        return AV_CODEC_ID_MJPEG;
    case TQVIDEODECODE_SELECTOR_MPEG4:
        return AV_CODEC_ID_MPEG4;
    case TQVIDEODECODE_SELECTOR_HEVC:
        return AV_CODEC_ID_HEVC;
    default:
        return AV_CODEC_ID_ADPCM_G726;
    }
}

// Fills the fixed-point tables used by the table converters: each entry is a coefficient times
// 1024, offset by 16 for luma and 128 for chroma. For example, yuvtable[RGB_Y][235] = 1192 * 219 =
// 261048, which is about 255 * 1024.
void FillTables(tag_L264Decode* ctx) {
    dsputil_static_init(ctx);
    for (int j = 0; j < 256; ++j) {
        ctx->yuvtable[RGB_Y][j] = 1192 * (j - 16);
        ctx->yuvtable[R_V][j] = 1634 * (j - 128);
        ctx->yuvtable[G_U][j] = 401 * (j - 128);
        ctx->yuvtable[G_V][j] = 832 * (j - 128);
        ctx->yuvtable[B_U][j] = 2066 * (j - 128);
    }
}

// Frees everything the context holds except the RTSP input, which PlayRTSP/StopRTSP own.
void FreeDecoder(tag_L264Decode* ctx) {
    // Each free call accepts an already-null pointer and nulls it, so this also undoes a
    // half-finished Create. Setting iScalerFormat to -1 makes the next YUYV conversion rebuild its
    // scaler.
    avcodec_free_context(&ctx->sContext);
    av_frame_free(&ctx->sPicture);
    av_frame_free(&ctx->sScratch);
    av_packet_free(&ctx->sPacket);
    sws_freeContext(ctx->sScaler);
    ctx->sScaler = nullptr;
    ctx->iScalerFormat = -1;
    sws_freeContext(ctx->sRgbScaler);
    ctx->sRgbScaler = nullptr;
    av_freep(&ctx->sRgbaBuffer);
    ctx->iRgbaBufferLen = 0;
}

// Resets only the per-call results. sPicture keeps the last frame, which is what LastPictureSize
// and CopyLastPicture read.
void ClearPicture(tag_L264Decode* ctx) {
    ctx->iFlag = 0;
    ctx->iDecodeWidth = 0;
    ctx->iDecodeHeight = 0;
    ctx->iContextLen = 0;
}

// Sends one packet and takes every picture it yields, keeping the newest in sPicture.
// 1 picture out, 0 none, negative on failure.
int SendAndReceive(tag_L264Decode* ctx, const uint8_t* data, int len) {
    // Contexts for JPEG or NETWORK, and ones freed by a failed Create, have no decoder here.
    if (ctx->sContext == nullptr || ctx->sPacket == nullptr || ctx->sScratch == nullptr) {
        return -1;
    }
    // The decoders read up to AV_INPUT_BUFFER_PADDING_SIZE bytes past a packet, so the record's
    // bytes are copied into a padded packet.
    av_packet_unref(ctx->sPacket);
    if (av_new_packet(ctx->sPacket, len) < 0) {
        return -1;
    }
    memcpy(ctx->sPacket->data, data, static_cast<size_t>(len));
    int ret = avcodec_send_packet(ctx->sContext, ctx->sPacket);
    // Unreffed right after sending, because the decoder takes its own reference to, or copy of,
    // the data when it needs one.
    av_packet_unref(ctx->sPacket);
    if (ret < 0) {
        return ret;
    }
    int got = 0;
    // One packet can yield several frames (or, with frame threading, frames of earlier packets).
    // Draining them all keeps the newest. EAGAIN means the decoder needs more input; EOF means it
    // was flushed.
    for (;;) {
        ret = avcodec_receive_frame(ctx->sContext, ctx->sScratch);
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) {
            break;
        }
        if (ret < 0) {
            // An error after at least one picture still reports that picture.
            return got ? 1 : ret;
        }
        // sPicture is replaced only when a new frame arrives, so a call that yields nothing leaves
        // the previous picture in place.
        av_frame_unref(ctx->sPicture);
        av_frame_move_ref(ctx->sPicture, ctx->sScratch);
        got = 1;
    }
    return got;
}

// Records the size of the picture in sPicture; false when it cannot be converted.
bool TakeVideoPicture(tag_L264Decode* ctx) {
    const AVFrame* f = ctx->sPicture;
    if (f->width <= 0 || f->height <= 0 || f->format < 0) {
        return false;
    }
    // For example, at 1921 x 1080 the stride is (1921 + 1) / 2 * 4 = 3844, so the length is 3844 *
    // 1080 = 4151520 bytes. The 64-bit product is checked because iContextLen is 32-bit.
    const int64_t len = TQVIDEODECODE_Yuv422Stride(f->width) * f->height;
    if (len > INT32_MAX) {
        return false;
    }
    ctx->iDecodeWidth = f->width;
    ctx->iDecodeHeight = f->height;
    ctx->iContextLen = static_cast<int32_t>(len);
    return true;
}

bool TakeAudioSamples(tag_L264Decode* ctx) {
    const AVFrame* f = ctx->sPicture;
    // Only signed 16-bit mono output is accepted. At 2 bytes per sample, 160 samples give an
    // iContextLen of 320.
    if (f->format != AV_SAMPLE_FMT_S16 || f->nb_samples <= 0 || f->ch_layout.nb_channels != 1) {
        return false;
    }
    ctx->iContextLen = f->nb_samples * 2;
    return true;
}

} // namespace

const char* TQVIDEODECOD_VERSION() {
    return "v2.8.6.1";
}

int get_CPU_core_num() {
    // sysconf gives -1 on failure; that and 0 both fall back to one thread.
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

void dsputil_static_init(tag_L264Decode* ctx) {
    if (ctx == nullptr) {
        return;
    }
    // Builds the clamping table: cropTbl[1024 + v] is v clamped to 0..255 for v from -1024 to
    // 1279. For example, v = -5 reads index 1019 (0) and v = 300 reads index 1324 (255).
    memset(ctx->cropTbl, 0, 1024);
    for (int i = 0; i < 256; ++i) {
        ctx->cropTbl[1024 + i] = static_cast<uint8_t>(i);
    }
    memset(ctx->cropTbl + 1024 + 256, 255, 1024);
}

void jpgtobmp() {}

int TQVIDEODECODE_Create(tag_L264Decode* ctx, int selector, int threadType) {
    if (ctx == nullptr) {
        return -1;
    }
    // An existing context is kept as is, even when a different selector is asked for; Delete must
    // run before the decoder can change.
    if (ctx->iIsInit == 1) {
        return 1;
    }
    // Refuses a creation that starts while another is in progress on the same context.
    if (ctx->iIsIniting == 1) {
        return -1;
    }
    ctx->iIsIniting = 1;
    FillTables(ctx);
    ctx->iScalerFormat = -1;
    ClearPicture(ctx);

    // NETWORK only initialises FFmpeg's network layer, and JPEG needs no FFmpeg context; both
    // still count as created below.
    if (selector == TQVIDEODECODE_SELECTOR_NETWORK) {
        avformat_network_init();
    } else if (selector != TQVIDEODECODE_SELECTOR_JPEG) {
        const AVCodec* codec = avcodec_find_decoder(CodecOfSelector(selector));
        AVCodecContext* cc = codec ? avcodec_alloc_context3(codec) : nullptr;
        if (cc == nullptr) {
            ctx->iIsIniting = 0;
            return -1;
        }
        ctx->sContext = cc;
        cc->codec_id = codec->id;
        cc->bit_rate = 0;
        cc->lowres = 0;
        // bits_per_coded_sample 2 at 8000 Hz means 2-bit G.726, which is 16 kbit/s mono.
        if (IsAudioSelector(selector)) {
            cc->codec_type = AVMEDIA_TYPE_AUDIO;
            av_channel_layout_default(&cc->ch_layout, 1);
            cc->bits_per_coded_sample = 2;
            cc->sample_rate = 8000;
        } else {
            cc->codec_type = AVMEDIA_TYPE_VIDEO;
            cc->pix_fmt = AV_PIX_FMT_YUV420P;
        }
        // Frame threading uses one thread per online processor; any other threadType decodes on a
        // single thread.
        if (threadType == TQVIDEODECODE_THREADTYPE_FRAME) {
            cc->thread_type = FF_THREAD_FRAME;
            cc->thread_count = get_CPU_core_num();
        } else {
            cc->thread_count = 1;
        }
        ctx->sPicture = av_frame_alloc();
        ctx->sScratch = av_frame_alloc();
        ctx->sPacket = av_packet_alloc();
        // Any of the four failures frees everything allocated so far and leaves the context
        // uncreated, so a later call can retry.
        if (avcodec_open2(cc, codec, nullptr) < 0 || ctx->sPicture == nullptr || ctx->sScratch == nullptr ||
            ctx->sPacket == nullptr) {
            FreeDecoder(ctx);
            ctx->iIsIniting = 0;
            return -1;
        }
    }
    ctx->iCodeId = selector;
    ctx->iIsInit = 1;
    ctx->iIsIniting = 0;
    return 1;
}

int TQVIDEODECODE_Delete(tag_L264Decode* ctx) {
    if (ctx == nullptr) {
        return 1;
    }
    if (ctx->iIsEnding == 1) {
        return 1;
    }
    ctx->iIsEnding = 1;
    // Taken before the reset, so avformat_network_deinit is called only for a context that called
    // avformat_network_init.
    const bool wasNetwork = ctx->iIsInit == 1 && ctx->iCodeId == TQVIDEODECODE_SELECTOR_NETWORK;
    FreeDecoder(ctx);
    // Also closes an input left open by PlayRTSP.
    StopRTSP(ctx);
    if (wasNetwork) {
        avformat_network_deinit();
    }
    ClearPicture(ctx);
    // With iIsInit at 0, the next DecodeFrame creates the context anew, possibly with another
    // selector.
    ctx->iIsInit = 0;
    ctx->iIsEnding = 0;
    return 1;
}

int TQVIDEODECODE_DecodeFrame(tag_L264Decode* ctx, const uint8_t* data, int len, int selector,
                              int threadType) {
    if (ctx == nullptr || data == nullptr || len <= 0) {
        return 0;
    }
    if (ctx->iIsInit != 1) {
        // The selector and threadType arguments matter only here, for the implicit creation; later
        // calls follow iCodeId.
        const int created = TQVIDEODECODE_Create(ctx, selector, threadType);
        if (created <= 0) {
            return created;
        }
    }
    // The context's own selector decides: it was made for that decoder alone.
    if (ctx->iCodeId == TQVIDEODECODE_SELECTOR_JPEG) {
        return TQVIDEODECODE_DecodeJpeg(ctx, data, len);
    }
    ClearPicture(ctx);
    // A NETWORK context has no decoder, so SendAndReceive fails and 0 is returned.
    const int got = SendAndReceive(ctx, data, len);
    if (got < 0) {
        return 0;
    }
    // When got is 0, iFlag stays 0 and the call still returns 1: the packet was taken, but no
    // picture is ready yet.
    if (got == 1) {
        const bool ok = IsAudioSelector(ctx->iCodeId) ? TakeAudioSamples(ctx) : TakeVideoPicture(ctx);
        if (!ok) {
            ClearPicture(ctx);
            return 0;
        }
        ctx->iFlag = 1;
    }
    return 1;
}

int H264Decode(tag_L264Decode* ctx, const uint8_t* data, int len) {
    // Unlike DecodeFrame, this never creates the context and accepts only video contexts.
    if (ctx == nullptr || data == nullptr || len <= 0 || ctx->iIsInit != 1 ||
        !IsVideoSelector(ctx->iCodeId)) {
        return -1;
    }
    ClearPicture(ctx);
    const int got = SendAndReceive(ctx, data, len);
    if (got < 0) {
        return -1;
    }
    // A return of 0 covers both no picture and a picture that cannot be converted.
    if (got == 1 && TakeVideoPicture(ctx)) {
        ctx->iFlag = 1;
        return 1;
    }
    ClearPicture(ctx);
    return 0;
}

namespace {

// A YUYV 4:2:2 scaler for frames of f's format, size and range.
SwsContext* MakeYuyvScaler(const AVFrame* f) {
    // Input and output sizes match, so only the pixel format changes.
    SwsContext* scaler =
        sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width, f->height,
                       AV_PIX_FMT_YUYV422, SWS_BILINEAR, nullptr, nullptr, nullptr);
    const int range = f->color_range;
    // A known range marks the source as full range (JPEG) or limited range (MPEG). With an
    // unspecified range, swscale's default stays. The destination range, tables and picture
    // adjustments are written back as read.
    if (scaler != nullptr && range != AVCOL_RANGE_UNSPECIFIED) {
        int* inv = nullptr;
        int* table = nullptr;
        int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
        if (sws_getColorspaceDetails(scaler, &inv, &srcRange, &table, &dstRange, &brightness, &contrast,
                                     &saturation) >= 0) {
            sws_setColorspaceDetails(scaler, inv, range == AVCOL_RANGE_JPEG, table, dstRange, brightness,
                                     contrast, saturation);
        }
    }
    return scaler;
}

int ScaleToYuyv(SwsContext* scaler, const AVFrame* f, uint8_t* dst) {
    uint8_t* dstData[4] = {dst, nullptr, nullptr, nullptr};
    // Writes one packed plane whose rows are TQVIDEODECODE_Yuv422Stride(width) bytes, so an odd
    // width gets one extra pixel pair. The result is sws_scale's output height.
    int dstStride[4] = {static_cast<int>(TQVIDEODECODE_Yuv422Stride(f->width)), 0, 0, 0};
    return sws_scale(scaler, f->data, f->linesize, 0, f->height, dstData, dstStride);
}

bool HasVideoPicture(const tag_L264Decode* ctx) {
    // buf[0] is null for a frame never filled or already unreffed, so this tells whether a frame
    // is actually held. It ignores iFlag, so the picture stays available after calls that gave
    // none.
    return ctx->iIsInit == 1 && IsVideoSelector(ctx->iCodeId) && ctx->sPicture != nullptr &&
           ctx->sPicture->buf[0] != nullptr && ctx->sPicture->width > 0 && ctx->sPicture->height > 0 &&
           ctx->sPicture->format >= 0;
}

} // namespace

int YUV420TOYUVV422(tag_L264Decode* ctx, uint8_t* dst) {
    // Requires iFlag, so it converts only a picture produced by the latest decode call.
    if (ctx == nullptr || dst == nullptr || ctx->iFlag == 0 || ctx->sPicture == nullptr ||
        !IsVideoSelector(ctx->iCodeId)) {
        return 0;
    }
    const AVFrame* f = ctx->sPicture;
    // The scaler follows each frame's own format, size and range; it is kept while they stay.
    const int range = f->color_range;
    if (ctx->sScaler == nullptr || ctx->iScalerFormat != f->format || ctx->iScalerWidth != f->width ||
        ctx->iScalerHeight != f->height || ctx->iScalerRange != range) {
        sws_freeContext(ctx->sScaler);
        ctx->sScaler = MakeYuyvScaler(f);
        // Marked empty first, so a failed rebuild leaves no stale description of the freed scaler.
        ctx->iScalerFormat = -1;
        if (ctx->sScaler == nullptr) {
            return 0;
        }
        ctx->iScalerFormat = f->format;
        ctx->iScalerWidth = f->width;
        ctx->iScalerHeight = f->height;
        ctx->iScalerRange = range;
    }
    return ScaleToYuyv(ctx->sScaler, f, dst);
}

bool TQVIDEODECODE_LastPictureSize(const tag_L264Decode* ctx, int* width, int* height) {
    if (ctx == nullptr || !HasVideoPicture(ctx)) {
        return false;
    }
    *width = ctx->sPicture->width;
    *height = ctx->sPicture->height;
    return true;
}

int TQVIDEODECODE_CopyLastPicture(const tag_L264Decode* ctx, uint8_t* dst) {
    if (ctx == nullptr || dst == nullptr || !HasVideoPicture(ctx)) {
        return 0;
    }
    // A scaler of its own: the decoder's may be in use by the converting thread.
    SwsContext* scaler = MakeYuyvScaler(ctx->sPicture);
    if (scaler == nullptr) {
        return 0;
    }
    const int rows = ScaleToYuyv(scaler, ctx->sPicture, dst);
    // The scaler lives only for this call.
    sws_freeContext(scaler);
    return rows;
}

int TQVIDEODECOD_GetBuffer(tag_L264Decode* ctx, uint8_t* dst) {
    if (ctx == nullptr || dst == nullptr || ctx->iFlag == 0) {
        return 0;
    }
    if (ctx->iCodeId == TQVIDEODECODE_SELECTOR_JPEG) {
        // The length is checked against the RGBA buffer before copying. Returns 1, not a height.
        if (ctx->sRgbaBuffer == nullptr || ctx->iContextLen <= 0 || ctx->iContextLen > ctx->iRgbaBufferLen) {
            return 0;
        }
        memcpy(dst, ctx->sRgbaBuffer, static_cast<size_t>(ctx->iContextLen));
        return 1;
    }
    if (IsAudioSelector(ctx->iCodeId)) {
        if (ctx->sPicture == nullptr || ctx->iContextLen <= 0) {
            return 0;
        }
        memcpy(dst, ctx->sPicture->data[0], static_cast<size_t>(ctx->iContextLen));
        // Returns the sample bytes, e.g. 320 for 160 samples.
        return ctx->iContextLen;
    }
    // For video, returns the output height of the YUYV conversion, or 0 when it fails.
    return YUV420TOYUVV422(ctx, dst);
}

int TQVIDEODECOD_GetBufferWH(tag_L264Decode* ctx, uint8_t* dst) {
    return TQVIDEODECOD_GetBuffer(ctx, dst);
}

int GetPictureWidth(tag_L264Decode* ctx) {
    return (ctx != nullptr && ctx->iFlag != 0) ? ctx->iDecodeWidth : 0;
}

int GetPictureHeight(tag_L264Decode* ctx) {
    return (ctx != nullptr && ctx->iFlag != 0) ? ctx->iDecodeHeight : 0;
}

int GetPictureNum(tag_L264Decode* ctx) {
    // frame_number counts the frames the decoder context has returned. It is read only while the
    // latest call gave a picture.
    if (ctx == nullptr || ctx->iFlag == 0 || ctx->sContext == nullptr) {
        return 0;
    }
    return ctx->sContext->frame_number;
}

int GetPictureType(tag_L264Decode*) {
    return 0;
}

bool TQVIDEODECODE_HasPlanar420(const tag_L264Decode* ctx) {
    if (ctx == nullptr || ctx->iFlag == 0 || ctx->sPicture == nullptr || !IsVideoSelector(ctx->iCodeId)) {
        return false;
    }
    const int fmt = ctx->sPicture->format;
    // YUVJ420P is FFmpeg's full-range 4:2:0 and shares the same plane layout as YUV420P.
    return fmt == AV_PIX_FMT_YUV420P || fmt == AV_PIX_FMT_YUVJ420P;
}
