// The decoder library: one decoder context (tag_L264Decode) around FFmpeg's send/receive
// decoding and pixel conversion, and libjpeg-turbo for JPEG pictures. The decoder thread uses
// Create/DecodeFrame/GetBuffer/Delete; the RGB converters, the RTSP reader, the MP4 remuxer and
// the JPEG writer have no caller in the application.
//
// A context is not thread-safe: its owner serialises the calls on one context (the decoder
// thread holds one lock per decoder). Different contexts may be used on different threads at
// once.
#pragma once

#include <cstdint>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

// Decoder selectors (second argument of TQVIDEODECODE_Create, fourth of DecodeFrame).
enum {
    TQVIDEODECODE_SELECTOR_H264 = 0,
    TQVIDEODECODE_SELECTOR_MJPEG = 1,
    TQVIDEODECODE_SELECTOR_JPEG = 2, // libjpeg, 32-bit R,G,B,255 output, no FFmpeg context
    TQVIDEODECODE_SELECTOR_MPEG4 = 3,
    TQVIDEODECODE_SELECTOR_NETWORK = 4, // network layer only, no decoder
    TQVIDEODECODE_SELECTOR_HEVC = 5,
    // any other value (negative or above 5): G.726 ADPCM audio
};

// tagTQVIDEODECODE_THREADTYPE
enum tagTQVIDEODECODE_THREADTYPE {
    TQVIDEODECODE_THREADTYPE_SINGLE = 0,
    TQVIDEODECODE_THREADTYPE_FRAME = 1, // frame threading, one thread per processor
};

// Indexes of the five tables in yuvtable.
enum { RGB_Y = 0, R_V = 1, G_U = 2, G_V = 3, B_U = 4 };

struct tag_L264Decode {
    AVCodecContext* sContext;    // the FFmpeg decoder context (none for selectors 2 and 4)
    AVFormatContext* sFormatCtx; // input of PlayRTSP
    AVFrame* sPicture;           // receives decoded pictures (and G.726 samples)
    char sFileName[512];         // not used
    int32_t iDecodeWidth;        // size of the last decoded picture, 0 x 0 when the last call gave none
    int32_t iDecodeHeight;
    int32_t iFlag;            // 1 while the last decode call produced a picture
    int32_t iIsInit;          // 1 once created
    int32_t iIsIniting;       // 1 while a creation is in progress
    int32_t iIsEnding;        // 1 while a deletion is in progress
    int32_t iVideoindex;      // video stream index of the RTSP input (-1 none)
    int32_t iContextLen;      // bytes of one converted picture (YUYV rows of 4 x ceil(w / 2)), RGBA or audio
    int32_t iCodeId;          // the selector the context was created for
    int32_t yuvtable[5][256]; // RGB_Y, R_V, G_U, G_V, B_U: BT.601 studio range scaled by 1024
    uint8_t cropTbl[2304];    // 1024 zeros, 0..255, 1024 x 255

    // Kept between calls so that a picture is converted without rebuilding anything.
    AVFrame* sScratch; // the picture being received
    AVPacket* sPacket;
    SwsContext* sScaler; // YUYV 4:2:2 conversion, rebuilt only when the frame's format, size or range changes
    int32_t iScalerFormat; // what sScaler was made for (-1 none)
    int32_t iScalerWidth;
    int32_t iScalerHeight;
    int32_t iScalerRange;
    SwsContext* sRgbScaler; // the RGB converters' scaler
    uint8_t* sRgbaBuffer;   // selector 2: the RGBA picture
    int64_t iRgbaBufferLen;
};

// Stride in bytes of one row of a packed YUYV 4:2:2 picture (two pixels in four bytes).
inline int64_t TQVIDEODECODE_Yuv422Stride(int64_t width) {
    return ((width + 1) / 2) * 4;
}

const char* TQVIDEODECOD_VERSION();

int TQVIDEODECODE_Create(tag_L264Decode* in_pContext, int in_iSelector, int in_iThreadType);
int TQVIDEODECODE_Delete(tag_L264Decode* in_pContext);
// 1 when the packet was taken (whether or not a picture came out: iFlag tells), 0 on failure or an
// empty packet, Create's result when the implicit creation fails.
int TQVIDEODECODE_DecodeFrame(tag_L264Decode* in_pContext, const uint8_t* in_pData, int in_iLen,
                              int in_iSelector, int in_iThreadType);
// Write the converted picture (iContextLen bytes) to out_pDest; the conversion's output height
// for video, 1 for JPEG, the sample bytes for G.726, 0 when there is no picture.
int TQVIDEODECOD_GetBuffer(tag_L264Decode* in_pContext, uint8_t* out_pDest);
int TQVIDEODECOD_GetBufferWH(tag_L264Decode* in_pContext, uint8_t* out_pDest);
int GetPictureWidth(tag_L264Decode* in_pContext);
int GetPictureHeight(tag_L264Decode* in_pContext);
int GetPictureNum(tag_L264Decode* in_pContext);
int GetPictureType(tag_L264Decode* in_pContext);
int YUV420TOYUVV422(tag_L264Decode* in_pContext, uint8_t* out_pDest);
// The size of the newest picture the video decoder put out, kept until the next one comes or the
// context is deleted (also after calls that put out none); false when there is none.
bool TQVIDEODECODE_LastPictureSize(const tag_L264Decode* in_pContext, int* out_piWidth, int* out_piHeight);
// Converts that picture to YUYV 4:2:2 (rows of TQVIDEODECODE_Yuv422Stride(width) bytes) with a
// scaler of its own, so it may run beside YUV420TOYUVV422 on another thread as long as no decode
// call runs; the output height, 0 when there is no picture.
int TQVIDEODECODE_CopyLastPicture(const tag_L264Decode* in_pContext, uint8_t* out_pDest);

// ---- no caller in the application
// Copies the RGBA picture of selector 2 with bytes 0 and 2 of each pixel swapped; 1 or 0.
int TQVIDEODECOD_RGBRTOG(tag_L264Decode* in_pContext, uint8_t* out_pDest);
// Scale the decoded picture at its own size: packed R,G,B (fast bilinear), 32-bit B,G,R,A and
// R,G,B,A (bilinear). The output height, 0 without a picture. Destination rows are tight.
int YUV2RGB24(tag_L264Decode* in_pContext, uint8_t* out_pDest);
int YUV2RGB32(tag_L264Decode* in_pContext, uint8_t* out_pDest);
int YUV2BGR32(tag_L264Decode* in_pContext, uint8_t* out_pDest);
// The table converters applied to the decoded 8-bit 4:2:0 picture, rows of width x 4 bytes.
// The picture height, 0 without a picture or for another format.
int YUV2RGB444(tag_L264Decode* in_pContext, uint8_t* out_pDest);
int YUV2RGB555(tag_L264Decode* in_pContext, uint8_t* out_pDest);
int YUV2RGB565(tag_L264Decode* in_pContext, uint8_t* out_pDest);
int YUV2RGB888(tag_L264Decode* in_pContext, uint8_t* out_pDest);
int YUV2BGR888(tag_L264Decode* in_pContext, uint8_t* out_pDest);

// Table converters over a 4:2:0 picture: planes and strides in, rows of out_iStride bytes out.
typedef void (*TQVIDEODECODE_TableConverter)(const tag_L264Decode* in_pTables, const uint8_t* in_pY,
                                             const uint8_t* in_pU, const uint8_t* in_pV, int in_iYStride,
                                             int in_iUVStride, int in_iWidth, int in_iHeight,
                                             uint8_t* out_pDest, int out_iStride);
void yuv2rgb444(const tag_L264Decode*, const uint8_t*, const uint8_t*, const uint8_t*, int, int, int, int,
                uint8_t*, int);
void yuv2rgb555(const tag_L264Decode*, const uint8_t*, const uint8_t*, const uint8_t*, int, int, int, int,
                uint8_t*, int);
void yuv2rgb565(const tag_L264Decode*, const uint8_t*, const uint8_t*, const uint8_t*, int, int, int, int,
                uint8_t*, int);
void yuv2rgb24(const tag_L264Decode*, const uint8_t*, const uint8_t*, const uint8_t*, int, int, int, int,
               uint8_t*, int);
void yuv2bgr24(const tag_L264Decode*, const uint8_t*, const uint8_t*, const uint8_t*, int, int, int, int,
               uint8_t*, int);
void yuv2rgba32(const tag_L264Decode*, const uint8_t*, const uint8_t*, const uint8_t*, int, int, int, int,
                uint8_t*, int);
void yuv2bgra32(const tag_L264Decode*, const uint8_t*, const uint8_t*, const uint8_t*, int, int, int, int,
                uint8_t*, int);

// Decodes one packet; 1 when a picture came out (iFlag 1), 0 when none did, -1 on failure.
int H264Decode(tag_L264Decode* in_pContext, const uint8_t* in_pData, int in_iLen);

// RTSP input over TCP (any input FFmpeg opens): the video stream index, -3 open failed,
// -4 no video stream.
int PlayRTSP(tag_L264Decode* in_pContext, const char* in_sUrl);
int StopRTSP(tag_L264Decode* in_pContext);
int RTSPFrameRateNum(tag_L264Decode* in_pContext);
// The next video packet in a fresh buffer (free()), its length rounded up to 8 with zeros and the
// key-frame flag; 1, or 0 at the end or on failure.
int GetRTSPNextFrame(tag_L264Decode* in_pContext, uint8_t** out_ppData, int* out_piLen, int* out_piKeyFrame);

// Remux one video file, or a video and an audio file, into out_sPath (container by its name);
// 0 on success, -1 on failure (with an FFmpeg-style message on stderr).
int TQVIDEODECODE_MP4FILE_Write(const char* in_sVideoPath, const char* out_sPath);
int TQVIDEODECODE_WriteMp4File(const char* in_sVideoPath, const char* in_sAudioPath, const char* out_sPath);

// Compresses in_iHeight rows of 8-bit grey (1 component) or R,G,B (3) into a JPEG in memory;
// the buffer is released with free(). 1 on success, 0 on failure.
int WriteToMemory(const uint8_t* in_pRows, int in_iWidth, int in_iHeight, int in_iComponents, int in_iQuality,
                  uint8_t** out_ppJpeg, unsigned long* out_piJpegLen);
void jpgtobmp();
int get_CPU_core_num();
void dsputil_static_init(tag_L264Decode* in_pContext);
