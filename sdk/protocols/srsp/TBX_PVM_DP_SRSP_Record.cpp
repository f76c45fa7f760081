// SRSP record search, playback and download: the three file searches and their answers, the
// playback of a file or a time span over a file-download connection with its blocks paced
// to the camera by the timer service, seek and key-frames-only control, and downloads with
// their events.
#include "TBX_LOG_Server.h"
#include "TBX_PVM_CODEC_G711.h"
#include "TBX_PVM_CODEC_ImaAdpcm.h"
#include "TBX_PVM_DP_SRSP_ProDefine.h"
#include "TBX_PVM_DP_SRSP_Protocol.h"
#include "TBX_PVM_ErrorCode.h"
#include "TBX_SYS_ByteCursor.h"
#include "TBX_SYS_Random.h"
#include "TBX_SYS_TimerServer.h"
#include "TBX_TOOLS_Queue.h"
#include "TBX_VPI_TOOLS_MediaFrameList.h"

#include <cstdlib>
#include <cstring>

namespace {

// Texts in the GBK code page; the comments give them in readable form.
// 查询文件
const char kTextQueryFile[] = "\xB2\xE9\xD1\xAF\xCE\xC4\xBC\xFE";
// 扩展查询文件
const char kTextNspQueryFile[] = "\xC0\xA9\xD5\xB9\xB2\xE9\xD1\xAF\xCE\xC4\xBC\xFE";
// 查询文件范围
const char kTextQueryRange[] = "\xB2\xE9\xD1\xAF\xCE\xC4\xBC\xFE\xB7\xB6\xCE\xA7";
// 扩展查询文件范围功能不支持，进入查询文件流程.
const char kTextRangeFallback[] =
    "\xC0\xA9\xD5\xB9\xB2\xE9\xD1\xAF\xCE\xC4\xBC\xFE\xB7\xB6\xCE\xA7\xB9\xA6\xC4\xDC\xB2\xBB\xD6\xA7\xB3\xD6"
    "\xA3\xAC\xBD\xF8\xC8\xEB\xB2\xE9\xD1\xAF\xCE\xC4\xBC\xFE\xC1\xF7\xB3\xCC.";
// 开始处理查询文件应答消息.file count is %d
const char kTextListStart[] = "\xBF\xAA\xCA\xBC\xB4\xA6\xC0\xED\xB2\xE9\xD1\xAF\xCE\xC4\xBC\xFE\xD3\xA6\xB4"
                              "\xF0\xCF\xFB\xCF\xA2.file count is %d";
// 处理查询文件应答消息，查询文件数为0.
const char kTextListNone[] = "\xB4\xA6\xC0\xED\xB2\xE9\xD1\xAF\xCE\xC4\xBC\xFE\xD3\xA6\xB4\xF0\xCF\xFB\xCF"
                             "\xA2\xA3\xAC\xB2\xE9\xD1\xAF\xCE\xC4\xBC\xFE\xCA\xFD\xCE\xAA"
                             "0.";
// 找到第一个文件.
const char kTextFirstFile[] = "\xD5\xD2\xB5\xBD\xB5\xDA\xD2\xBB\xB8\xF6\xCE\xC4\xBC\xFE.";
// 处理查询文件应答消息，文件数为0.
const char kTextListEmpty[] = "\xB4\xA6\xC0\xED\xB2\xE9\xD1\xAF\xCE\xC4\xBC\xFE\xD3\xA6\xB4\xF0\xCF\xFB\xCF"
                              "\xA2\xA3\xAC\xCE\xC4\xBC\xFE\xCA\xFD\xCE\xAA"
                              "0.";
// 按时间协议请求下载打开成功.
const char kTextOpenByTimeOk[] = "\xB0\xB4\xCA\xB1\xBC\xE4\xD0\xAD\xD2\xE9\xC7\xEB\xC7\xF3\xCF\xC2\xD4\xD8"
                                 "\xB4\xF2\xBF\xAA\xB3\xC9\xB9\xA6.";
// 下载打开成功.
const char kTextOpenOk[] = "\xCF\xC2\xD4\xD8\xB4\xF2\xBF\xAA\xB3\xC9\xB9\xA6.";
// 下载打开失败.
const char kTextOpenFail[] = "\xCF\xC2\xD4\xD8\xB4\xF2\xBF\xAA\xCA\xA7\xB0\xDC.";
// 录像文件下载，本次请求结束.
const char kTextBlockEnd[] = "\xC2\xBC\xCF\xF1\xCE\xC4\xBC\xFE\xCF\xC2\xD4\xD8\xA3\xAC\xB1\xBE\xB4\xCE\xC7"
                             "\xEB\xC7\xF3\xBD\xE1\xCA\xF8.";
// 收到文件结束标记.CH is[%d]
const char kTextFileEnd[] = "\xCA\xD5\xB5\xBD\xCE\xC4\xBC\xFE\xBD\xE1\xCA\xF8\xB1\xEA\xBC\xC7.CH is[%d]";
// 录像文件下载，请求下载获取数据.
const char kTextAskBlock[] = "\xC2\xBC\xCF\xF1\xCE\xC4\xBC\xFE\xCF\xC2\xD4\xD8\xA3\xAC\xC7\xEB\xC7\xF3\xCF"
                             "\xC2\xD4\xD8\xBB\xF1\xC8\xA1\xCA\xFD\xBE\xDD.";
// 回放重定向成功,发送下载获取数据命定.
const char kTextSeekOk[] =
    "\xBB\xD8\xB7\xC5\xD6\xD8\xB6\xA8\xCF\xF2\xB3\xC9\xB9\xA6,"
    "\xB7\xA2\xCB\xCD\xCF\xC2\xD4\xD8\xBB\xF1\xC8\xA1\xCA\xFD\xBE\xDD\xC3\xFC\xB6\xA8.";
// 回放跳转失败.
const char kTextSeekFail[] = "\xBB\xD8\xB7\xC5\xCC\xF8\xD7\xAA\xCA\xA7\xB0\xDC.";
// 按时间播放跳转播放录像文件失败.
const char kTextSpanSeekFail[] = "\xB0\xB4\xCA\xB1\xBC\xE4\xB2\xA5\xB7\xC5\xCC\xF8\xD7\xAA\xB2\xA5\xB7\xC5"
                                 "\xC2\xBC\xCF\xF1\xCE\xC4\xBC\xFE\xCA\xA7\xB0\xDC.";
// 请求只播放I帧失败.
const char kTextIFrameFail[] = "\xC7\xEB\xC7\xF3\xD6\xBB\xB2\xA5\xB7\xC5I\xD6\xA1\xCA\xA7\xB0\xDC.";
// 请求恢复全帧失败.
const char kTextAllFrameFail[] = "\xC7\xEB\xC7\xF3\xBB\xD6\xB8\xB4\xC8\xAB\xD6\xA1\xCA\xA7\xB0\xDC.";
// 回放控制不支持.
const char kTextCtrlNotSupported[] = "\xBB\xD8\xB7\xC5\xBF\xD8\xD6\xC6\xB2\xBB\xD6\xA7\xB3\xD6.";
// 请求下载I帧数据应答消息中o_iVideoGop<=0.
const char kTextGopBad[] = "\xC7\xEB\xC7\xF3\xCF\xC2\xD4\xD8I\xD6\xA1\xCA\xFD\xBE\xDD\xD3\xA6\xB4\xF0\xCF\xFB"
                           "\xCF\xA2\xD6\xD0o_iVideoGop<=0.";
// 请求下载I帧数据应答消息中o_iVideoFrameRate<=0.
const char kTextRateBad[] = "\xC7\xEB\xC7\xF3\xCF\xC2\xD4\xD8I\xD6\xA1\xCA\xFD\xBE\xDD\xD3\xA6\xB4\xF0\xCF"
                            "\xFB\xCF\xA2\xD6\xD0o_iVideoFrameRate<=0.";
// Format of every device answer logged by TransResult: the first %s takes the answer's name and
// the second the result text that the answer's result byte maps to.
const char kTextAnswerLog[] = "SRSP\xD0\xAD\xD2\xE9\xD3\xA6\xB4\xF0\xCF\xFB\xCF\xA2\xA3\xBA%"
                              "s\xA3\xAC\xBD\xE1\xB9\xFB\xA3\xBA%s."; // SRSP协议应答消息：%s，结果：%s.

constexpr int kHead = TBX_D_PVM_DP_SRSP_MSG_HEAD_SIZE;
// Capacity of the frame list created for each playback or download when its start order is taken.
constexpr int kFrameListSize = 10000;
// Capacity of each camera's tick queue, which the pace timer fills and BackPlayTimer drains.
constexpr int kTickQueueSize = 10000;
// BackPlayTimer passes this plus one to its elapsed test, so a block request that is still
// unanswered after that time no longer holds back the next one.
constexpr int64_t kBlockRetryMs = 4000; // a block request older than this allows the next
// With a known frame rate, block requests wait while the buffered video frames divided by the rate
// exceed this. At 25 frames per second, 124 frames give 4 and still ask, while 125 give 5 and
// wait, matching kBufferedFramesNoRate for an unknown rate.
constexpr int kBufferedSeconds = 4;     // video buffered beyond this waits
constexpr int kBufferedFramesNoRate = 124;
// An audio-only file asks no further blocks while more than this many audio frames are buffered.
constexpr int kBufferedAudioFrames = 99;
// Both this version and a nonzero second capability entry are needed. Otherwise a time span is
// played by first searching its files and then opening them one by one.
constexpr uint16_t kVerOpenByTime = 0x0210; // with the second capability byte: open by time
// Below this version a by-time seek closes the file and reopens it at the target. From this
// version on a single seek-by-time request is sent.
constexpr uint16_t kVerSeekByTime = 0x0212;
// A device at or below this version has any search of stream 2 or above refused at once with the
// sub-stream error.
constexpr uint16_t kVerNspStream3 = 0x0205; // this and below: no third stream
// At or below this version an extended search is sent as the plain P3_QUERY_FILE, and only for
// stream 0.
constexpr uint16_t kVerNsp = 0x0204;        // this and below: plain file search

// Request sizes.
constexpr int kQueryFileSize = 68;
// The extended search body ends with the order's 24-byte time pair, copied to offset 60.
constexpr int kNspQueryFileSize = 88;
// The range request's end date-time runs to 88 bytes: the request carries all of it.
constexpr int kRangeQuerySize = 88;
// The open-by-name request carries a 128-byte name field at 24 and the start position and start
// offset at 152 and 156.
constexpr int kOpenSize = 384;
// The open-by-time request carries channel and stream number, a type count of one, and the span's
// two 12-byte date-times at 60 and 72.
constexpr int kOpenByTimeSize = 308;
constexpr int kGetSize = 64;
constexpr int kSeekSize = 32;
constexpr int kSeekByTimeSize = 40;
// Close, like the other file requests, names its file by the handle at offset 24.
constexpr int kCloseSize = 28;
constexpr int kOnlyIFrameSize = 40;
constexpr int kRecoverSize = 28;

// Search kinds of a QUERY_RECFILE type mask: stream kind, record kind, alarm type.
struct MaskKinds {
    // Matched for exact equality against the order's mask. A mask with several bits set, such as
    // 3, matches no row.
    uint32_t dwMask;
    // Stream kind, record kind and alarm type, written as they are into the plain search request.
    int iStream, iRecord, iAlarm;
};
// Bits 1 through 128 give stream kind 1, and bits 256 through 0x8000 give stream kind 2 with the
// same record and alarm pattern. 0xFF00 gives stream kind 2 with record kind and alarm type 0.
constexpr MaskKinds kMaskKinds[] = {{1, 1, 3, 0},     {2, 1, 1, 2},    {4, 1, 2, 0},       {8, 1, 1, 5},
                                    {16, 1, 1, 6},    {32, 1, 1, 7},   {64, 1, 1, 10},     {128, 1, 1, 11},
                                    {256, 2, 3, 0},   {512, 2, 1, 2},  {1024, 2, 2, 0},    {2048, 2, 1, 5},
                                    {4096, 2, 1, 6},  {8192, 2, 1, 7}, {0x4000, 2, 1, 10}, {0x8000, 2, 1, 11},
                                    {0xFF00, 2, 0, 0}};

// Frame kinds 1, 3, 4 and 5 pass through unchanged as the frame type. Any other kind, such as 0 or
// 2, is reported as a P frame.
int FrameTypeOfKind(int in_iKind) {
    return in_iKind == 1 || in_iKind == 3 || in_iKind == 4 || in_iKind == 5 ? in_iKind
                                                                            : TBX_D_MON_FRAME_TYPE_P;
}

// Maps the device's video codec number: 2 to MPEG-4, 3 to MJPEG and 4 to H.265. Any other number,
// 0 and 1 included, maps to H.264.
int VideoCodecOf(int in_iCodec) {
    switch (in_iCodec) {
    case 2:
        return TBX_D_MON_CODEC_ID_MPEG4;
    case 3:
        return TBX_D_MON_CODEC_ID_MJPEG;
    case 4:
        return TBX_D_MON_CODEC_ID_H265;
    default:
        return TBX_D_MON_CODEC_ID_H264;
    }
}

// Turns the result byte in the answer's head into a result code and text, logs both under the
// answer's name and returns the code. Callers treat any nonzero code as failure and pass it on
// unchanged.
int TransResult(const unsigned char* in_pPacket, int in_iLen, const char* in_sText) {
    char resultText[TBX_D_PVM_DEV_RESULT_TEXT_SIZE];
    const int result = TBX_F_PVM_GetDevResultInfo(TBX_F_PVM_DP_SRSP_ReadHead(in_pPacket, in_iLen).byResult,
                                                  resultText, sizeof resultText);
    TBX_F_LOG_SR_ShowInfoF(kTextAnswerLog, in_sText, resultText);
    return result;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Searches.

int TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_PRO_SendProData_P3_QUERY_FILE(
    const _TBX_S_PVM_DP_SRSP_CAMERA_DATA* in_pCamera, uint32_t in_dwTransId, int in_iStreamKind,
    int in_iRecordKind, int in_iAlarmType, const unsigned char* in_pStart, const unsigned char* in_pEnd) {
    const _TBX_S_PVM_DP_SRSP_DEV_DATA* dev = nullptr;
    // Fills the camera's work buffer with channel, stream kind, record kind and alarm type, then
    // sends it over the device's order connection. Returns 0 when no buffer is available,
    // otherwise whatever SendWorkBuf returns, which the time-span caller checks against 0.
    unsigned char* p = TBX_F_PVM_SRSP_PRO_GetCameraWorkBuf(in_pCamera, kQueryFileSize, &dev);
    if (p == nullptr) {
        return 0;
    }
    tbxbo::Put32(p + 24, static_cast<uint32_t>(in_pCamera->iChNo));
    tbxbo::Put32(p + 28, static_cast<uint32_t>(in_iStreamKind));
    tbxbo::Put32(p + 32, static_cast<uint32_t>(in_iRecordKind));
    tbxbo::Put32(p + 36, static_cast<uint32_t>(in_iAlarmType));
    // Both date-times are copied raw in the caller's layout, not re-encoded: the start goes to 40
    // and the end to 52.
    memcpy(p + 40, in_pStart, TBX_D_PVM_DATE_TIME_SIZE);
    memcpy(p + 52, in_pEnd, TBX_D_PVM_DATE_TIME_SIZE);
    return TBX_F_PVM_SRSP_PRO_SendWorkBuf(dev->dwOrderProTcpConnId, P3_QUERY_FILE, in_dwTransId,
                                          kQueryFileSize);
}

// Checks the order's length and translates its type mask into the three search kinds. It then
// sends one plain search under a new transaction, whose answer comes back through
// DoProData_P3_QUERY_FILE.
void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_DoOrderData_ORDER_QUERY_RECFILE(unsigned char* in_pMsg,
                                                                                int in_iLen) {
    const char* step = "TBX_F_PVM_SRSP_DoOrderData_ORDER_QUERY_RECFILE";
    _TBX_S_PVM_DP_SRSP_DEV_DATA* dev = nullptr;
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA* cam = TBX_F_PVM_SRSP_OpenSizedCameraOrder(
        in_pMsg, in_iLen, TBX_D_PVM_DP_SRSP_QUERY_RECFILE_ORDER_LEN, step, &dev);
    if (cam == nullptr) {
        return;
    }
    // The type mask sits at offset 52 of the order. Its start and end date-times at 28 and 40 go
    // straight into the request.
    const uint32_t mask = tbxbo::Get32(in_pMsg + 52);
    // A mask found in no table row searches stream kind 1 with record kind and alarm type 0.
    MaskKinds kinds{mask, 1, 0, 0};
    // All table masks differ, so at most one row matches; with no break the loop scans every row.
    for (const MaskKinds& k : kMaskKinds) {
        if (k.dwMask == mask) {
            kinds = k;
        }
    }
    TBX_F_PVM_SRSP_SendTransRequest(
        cam, in_pMsg, in_iLen, step, "TBX_F_PVM_SRSP_PRO_SendProData_P3_QUERY_FILE",
        [&](uint32_t in_dwTransId) {
            return TBX_F_PVM_SRSP_PRO_SendProData_P3_QUERY_FILE(
                cam, in_dwTransId, kinds.iStream, kinds.iRecord, kinds.iAlarm, in_pMsg + 28, in_pMsg + 40);
        });
}

// Serves both the extended search and the range search orders. The range form is tried first and
// falls through to the extended paths when the device lacks the third capability entry.
void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_DoOrderData_ORDER_NSP_QUERY_FILE(int in_iOrderCode,
                                                                                 unsigned char* in_pMsg,
                                                                                 int in_iLen) {
    const char* step = "TBX_F_PVM_SRSP_DoOrderData_ORDER_NSP_QUERY_FILE";
    _TBX_S_PVM_DP_SRSP_DEV_DATA* dev = nullptr;
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA* cam =
        TBX_F_PVM_SRSP_OpenSizedCameraOrder(in_pMsg, in_iLen, TBX_D_PVM_DP_SRSP_NSP_ORDER_LEN, step, &dev);
    if (cam == nullptr) {
        return;
    }
    // The stream at 32 is passed on as read, while the kinds below are clamped.
    const int stream = tbxbo::Get32s(in_pMsg + 32);
    int streamKind = tbxbo::Get32s(in_pMsg + 36);
    // Out-of-range values become 0 instead of failing: a stream kind of 3 or -1 is searched as 0,
    // and a record kind of 4 as 0.
    streamKind = streamKind >= 0 && streamKind <= 2 ? streamKind : 0;
    int recordKind = tbxbo::Get32s(in_pMsg + 40);
    recordKind = recordKind >= 1 && recordKind <= 3 ? recordKind : 0;
    unsigned char types[16];
    for (int i = 0; i < 16; ++i) {
        // Each of the 16 type bytes at 44 that lies outside 1..15 is zeroed, so the device only
        // sees 0 or an in-range type.
        types[i] = in_pMsg[44 + i] >= 1 && in_pMsg[44 + i] <= 15 ? in_pMsg[44 + i] : 0;
    }
    int typeNum = tbxbo::Get32s(in_pMsg + 60);
    // Clamped to 0..16, the size of types: a count of 20 becomes 16 and -3 becomes 0.
    typeNum = typeNum < 0 ? 0 : (typeNum > 16 ? 16 : typeNum);
    // This runs before the version checks below, so a device with the capability gets the range
    // search whatever its version or the stream asked for.
    if (in_iOrderCode == ORDER_NSP_QUERY_FILE_RANGE) {
        if (dev->tDevInfo.iAbility[2] != 0) {
            TBX_F_PVM_SRSP_SendTransRequest(
                cam, in_pMsg, in_iLen, step, "P3_NSP_QUERY_FILE_RANGE", [&](uint32_t in_dwTransId) {
                    // Built in the shared work buffer rather than the camera's, with the login id
                    // at 20 and the channel at 24.
                    unsigned char* p = TBX_F_PVM_SRSP_PRO_GetWorkBuf(kRangeQuerySize);
                    if (p == nullptr) {
                        return 0;
                    }
                    tbxbo::Put32(p + 20, static_cast<uint32_t>(dev->iLoginId));
                    tbxbo::Put32(p + 24, static_cast<uint32_t>(cam->iChNo));
                    tbxbo::Put32(p + 28, static_cast<uint32_t>(stream));
                    tbxbo::Put32(p + 32, static_cast<uint32_t>(recordKind >= 0 ? recordKind : 0));
                    memcpy(p + 44, types, 16);
                    tbxbo::Put32(p + 60, static_cast<uint32_t>(typeNum));
                    memcpy(p + 64, in_pMsg + 64, 24);
                    return TBX_F_PVM_SRSP_PRO_SendWorkBuf(dev->dwOrderProTcpConnId, P3_NSP_QUERY_FILE_RANGE,
                                                          in_dwTransId, kRangeQuerySize);
                });
            return;
        }
        // Without the capability, the range order is logged and then handled exactly as an
        // extended search.
        TBX_F_LOG_SR_ShowInfoF("%s", kTextRangeFallback);
    }
    // On these versions the third stream is refused with the sub-stream error, answered at once
    // without a transaction.
    if (dev->usDevVersion <= kVerNspStream3 && stream >= 2) {
        TBX_F_LOG_SR_WriteLogF(
            2, "TBX_F_PVM_SRSP_DoOrderData_ORDER_NSP_QUERY_FILE msg id error.not support 3 stream");
        TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, TBX_D_PVM_ERRORCODE_SUB_STREAM_NO_ERROR);
        return;
    }
    // Oldest devices search only the main stream, with the plain request. Only the first type byte
    // is sent, as the alarm type, and the date-times are taken from 64 and 76 of the order.
    if (dev->usDevVersion <= kVerNsp) {
        if (stream > 0) {
            TBX_F_LOG_SR_WriteLogF(
                2, "TBX_F_PVM_SRSP_DoOrderData_ORDER_NSP_QUERY_FILE msg id error.not support sub stream");
            TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, TBX_D_PVM_ERRORCODE_SUB_STREAM_NO_ERROR);
            return;
        }
        TBX_F_PVM_SRSP_SendTransRequest(
            cam, in_pMsg, in_iLen, step, "TBX_F_PVM_SRSP_PRO_SendProData_P3_QUERY_FILE",
            [&](uint32_t in_dwTransId) {
                return TBX_F_PVM_SRSP_PRO_SendProData_P3_QUERY_FILE(cam, in_dwTransId, streamKind, recordKind,
                                                                    types[0], in_pMsg + 64, in_pMsg + 76);
            });
        return;
    }
    // Newer devices get the full extended request: login id, channel, stream, stream kind, record
    // kind, all 16 types with their count, then the order's 24-byte time pair.
    TBX_F_PVM_SRSP_SendTransRequest(
        cam, in_pMsg, in_iLen, step, "P3_NSP_QUERY_FILE", [&](uint32_t in_dwTransId) {
            unsigned char* p = TBX_F_PVM_SRSP_PRO_GetWorkBuf(kNspQueryFileSize);
            if (p == nullptr) {
                return 0;
            }
            tbxbo::Put32(p + 20, static_cast<uint32_t>(dev->iLoginId));
            tbxbo::Put32(p + 24, static_cast<uint32_t>(cam->iChNo));
            tbxbo::Put32(p + 28, static_cast<uint32_t>(stream));
            tbxbo::Put32(p + 32, static_cast<uint32_t>(streamKind));
            tbxbo::Put32(p + 36, static_cast<uint32_t>(recordKind));
            memcpy(p + 40, types, 16);
            tbxbo::Put32(p + 56, static_cast<uint32_t>(typeNum));
            memcpy(p + 60, in_pMsg + 64, 24);
            return TBX_F_PVM_SRSP_PRO_SendWorkBuf(dev->dwOrderProTcpConnId, P3_NSP_QUERY_FILE, in_dwTransId,
                                                  kNspQueryFileSize);
        });
}

// Takes a plain search answer, which has two owners told apart by the transaction's kept order: a
// time-span playback waiting for its file list, or a search order waiting for its reply.
void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_DoProData_P3_QUERY_FILE(const unsigned char* in_pPacket,
                                                                        int in_iLen) {
    const char* step = "TBX_F_PVM_SRSP_DoProData_P3_QUERY_FILE";
    const _TBX_S_PVM_DP_SRSP_MSG_HEAD head = TBX_F_PVM_DP_SRSP_ReadHead(in_pPacket, in_iLen);
    // An answer whose transaction is gone, such as one that has already timed out, is dropped with
    // a log.
    _TBX_S_PVM_DP_SRSP_TRANS_DATA* trans = TBX_F_PVM_SRSP_GetTransData(head.dwTransId);
    if (trans == nullptr || trans->tOrder.pData == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "%s no trans data, id is %u.", step, head.dwTransId);
        return;
    }
    const int code = TBX_F_PVM_DP_OrderCodeOf(trans->tOrder);
    if (code == ORDER_PLAYBACK_BY_TIMESECT) {
        // The file list of a time-span playback.
        _TBX_S_PVM_DP_SRSP_CAMERA_DATA* cam = CameraOf(trans->dwCameraConnId);
        // The transaction is deleted before any check, so every path below, error paths included,
        // leaves none behind.
        TBX_F_PVM_SRSP_DeleteTransData(head.dwTransId);
        // Only the list this playback waits for is used. A playback that was stopped or restarted
        // since the search discards the late answer.
        if (cam == nullptr ||
            cam->tBackPlay.iFlowState != TBX_D_PVM_DP_SRSP_BACKPLAY_FLOW_STATE_WAIT_FILE_LIST ||
            cam->tBackPlay.dwListTransId != head.dwTransId) {
            TBX_F_LOG_SR_WriteLogF(2, "%s backplay iFlowState error.", step);
            return;
        }
        _TBX_S_PVM_DP_SRSP_BACKPLAY_DATA& bp = cam->tBackPlay;
        // Cleared so that a repeated answer with the same id fails the check above.
        bp.dwListTransId = 0;
        std::vector<_TBX_S_PVM_DP_SRSP_FILE_RECORD> list;
        const int result = TransResult(in_pPacket, in_iLen, kTextQueryFile);
        // A device error fails the playback with the device's own code; FailBackPlay answers the
        // start order, which is still kept.
        if (result != 0) {
            TBX_F_PVM_SRSP_FailBackPlay(cam, result);
            return;
        }
        // A list that cannot be read counts as a search failure, which is distinct from an empty
        // list handled below.
        if (TBX_F_PVM_DP_SRSP_ReadFileList(in_pPacket, in_iLen, &list) == 0) {
            TBX_F_LOG_SR_WriteLogF(2, "%s iLen error: %d.", step, in_iLen);
            TBX_F_PVM_SRSP_FailBackPlay(cam, TBX_D_PVM_ERRORCODE_QUERY_FILE_FAIL);
            return;
        }
        TBX_F_LOG_SR_ShowInfoF(kTextListStart, static_cast<int>(list.size()));
        if (list.empty()) {
            TBX_F_LOG_SR_ShowInfoF("%s", kTextListNone);
        }
        // From the file with the earliest start on, in the device's order: files that begin
        // before the span without containing its start are skipped until one is taken.
        size_t from = 0;
        // Finds the first file with the earliest start; on a tie the earlier position in the list
        // wins.
        for (size_t i = 1; i < list.size(); ++i) {
            if (list[i].llStart < list[from].llStart) {
                from = i;
            }
        }
        bp.vFileList.clear();
        bool found = false;
        // Example with span start 1000 and files in device order A 900–950, B 980–1100, C
        // 1100–1200: A starts and ends by 1000 and is skipped, B is taken first because it ends
        // after 1000, and C follows. Once one file is taken, every later file is kept whatever its
        // times.
        for (size_t i = from; i < list.size(); ++i) {
            if (!found && list[i].llStart < bp.llSpanStart && list[i].llEnd <= bp.llSpanStart) {
                continue;
            }
            if (!found) {
                TBX_F_LOG_SR_ShowInfoF("%s", kTextFirstFile);
            }
            found = true;
            bp.vFileList.push_back(list[i]);
        }
        if (bp.vFileList.empty()) {
            TBX_F_LOG_SR_WriteLogF(2, "%s", kTextListEmpty);
            TBX_F_PVM_SRSP_FailBackPlay(cam, TBX_D_PVM_ERRORCODE_QUERY_FILE_FAIL);
            return;
        }
        const _TBX_S_PVM_DP_SRSP_FILE_RECORD& first = bp.vFileList[0];
        // Play begins inside the first file when that file starts before the span. For B starting
        // at 980 and a span starting at 1000 the offset is 20; a file starting at or after the
        // span start opens at 0.
        const uint32_t offset =
            first.llStart < bp.llSpanStart ? static_cast<uint32_t>(bp.llSpanStart - first.llStart) : 0;
        // The playback now waits for its file-download connection, with file index 0 and this
        // offset recorded for the open.
        bp.iFlowState = TBX_D_PVM_DP_SRSP_BACKPLAY_FLOW_STATE_CONNECTING;
        bp.llFlowStateTime = TBX_F_PVM_DP_Now();
        bp.iFileIndex = 0;
        bp.dwStartOffset = offset;
        tbxbo::CopyText(bp.sFileName, sizeof bp.sFileName, first.sName);
        if (TBX_F_PVM_SRSP_OpenCameraConn(cam, TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_FILE_DOWN) == nullptr) {
            TBX_F_PVM_SRSP_FailBackPlay(cam, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
        }
        return;
    }
    // ORDER_QUERY_RECFILE answers under its own name. Any other order arriving here is an extended
    // search that was sent as the plain request to an old device.
    const char* text = code == ORDER_QUERY_RECFILE ? kTextQueryFile : kTextNspQueryFile;
    const int result = TransResult(in_pPacket, in_iLen, text);
    if (result != 0) {
        // The search order gets the device's result code as its answer.
        TBX_F_PVM_SRSP_AnswerTransData(head.dwTransId, result);
        return;
    }
    std::vector<unsigned char> reply;
    int built = 0;
    if (code == ORDER_QUERY_RECFILE) {
        // The reply is built from the kept order's bytes, so only an order of exactly the expected
        // length is used.
        if (trans->tOrder.iLen != TBX_D_PVM_DP_SRSP_QUERY_RECFILE_ORDER_LEN) {
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SRSP_DoProData_P3_QUERY_FILE iRequDataLen fail.");
            TBX_F_PVM_SRSP_AnswerTransData(head.dwTransId, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
            return;
        }
        built = TBX_F_PVM_DP_SRSP_BuildQueryRecFileReply(trans->tOrder.pData, trans->tOrder.iLen, in_pPacket,
                                                         in_iLen, &reply);
    } else {
        const _TBX_S_PVM_DP_SRSP_CAMERA_DATA* cam = CameraOf(trans->dwCameraConnId);
        // The extended reply is labelled with the plain request's function id and takes the
        // camera's channel, or 0 when the camera is gone.
        built = TBX_F_PVM_DP_SRSP_BuildNspReply(trans->tOrder.pData, trans->tOrder.iLen, P3_QUERY_FILE,
                                                in_pPacket, in_iLen, cam != nullptr ? cam->iChNo : 0, &reply);
    }
    if (built == 0) {
        // Not the list it says it is: nothing is read from it; the search's time limit ends it.
        TBX_F_LOG_SR_WriteLogF(2, "%s iLen error: %d.", step, in_iLen);
        return;
    }
    TBX_F_PVM_SRSP_SendNewReply(head.dwTransId, &reply);
}

// Takes the answers to the extended and range searches, tells them apart by the head's function
// id, and turns the device's list into the order's reply.
void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_DoProData_P3_NSP(const unsigned char* in_pPacket,
                                                                 int in_iLen) {
    const char* step = "TBX_F_PVM_SRSP_DoProData_P3_NSP_QUERY_FILE";
    const _TBX_S_PVM_DP_SRSP_MSG_HEAD head = TBX_F_PVM_DP_SRSP_ReadHead(in_pPacket, in_iLen);
    _TBX_S_PVM_DP_SRSP_TRANS_DATA* trans = TBX_F_PVM_SRSP_GetTransData(head.dwTransId);
    if (trans == nullptr || trans->tOrder.pData == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "%s no trans data, id is %u.", step, head.dwTransId);
        return;
    }
    const bool range = head.usFuncId == P3_NSP_QUERY_FILE_RANGE;
    const int result = TransResult(in_pPacket, in_iLen, range ? kTextQueryRange : kTextNspQueryFile);
    if (result != 0) {
        TBX_F_PVM_SRSP_AnswerTransData(head.dwTransId, result);
        return;
    }
    std::vector<unsigned char> reply;
    // Unlike the old-device path, the channel passed here is always 0.
    if (TBX_F_PVM_DP_SRSP_BuildNspReply(trans->tOrder.pData, trans->tOrder.iLen, head.usFuncId, in_pPacket,
                                        in_iLen, 0, &reply) == 0) {
        // Not the list it says it is: nothing is read from it; the search's time limit ends it.
        TBX_F_LOG_SR_WriteLogF(2, "%s iLen error: %d.", step, in_iLen);
        return;
    }
    if (range) {
        TBX_F_LOG_SR_ShowInfoF("file range query suc.");
    }
    TBX_F_PVM_SRSP_SendNewReply(head.dwTransId, &reply);
}

// Deletes the transaction, then sends the finished reply as an order event. The transaction is
// gone even when the send fails, which only a log records.
void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_SendNewReply(uint32_t in_dwTransId,
                                                             std::vector<unsigned char>* io_pReply) {
    TBX_F_PVM_SRSP_DeleteTransData(in_dwTransId);
    if (TBX_F_PVM_DP_SendOrderEventData(io_pReply->data(), static_cast<int>(io_pReply->size())) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SRSP_SendNewReply send fail.");
    }
}

// ---------------------------------------------------------------------------------------
// Playback and download orders.

void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_DoOrderData_ORDER_START_PLAY_RECFILE(int in_iOrderCode,
                                                                                     unsigned char* in_pMsg,
                                                                                     int in_iLen) {
    // Starts either file playback or a download on a file-download connection of the camera. The
    // order stays kept and gets its answer once the device has opened the file, or when the start
    // fails.
    const char* step = "TBX_F_PVM_SRSP_DoOrderData_ORDER_START_PLAY_RECFILE";
    const bool download = in_iOrderCode == ORDER_REC_DOWNLOAD_START;
    _TBX_S_PVM_OB_REC_DOWNLOAD_START body{};
    _TBX_S_PVM_DP_SRSP_DEV_DATA* dev = nullptr;
    // Playback runs on a file connection of its own.
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA* cam = TBX_F_PVM_SRSP_GetOrderCamera(in_pMsg, in_iLen, &dev, false);
    bool read = false;
    if (download) {
        read = TBX_F_PVM_OB_Read(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET, in_iLen - TBX_D_PVM_ORDER_BODY_OFFSET,
                                 &body) == 1;
    } else {
        // A playback body is copied field by field into the download body, so the rest of the
        // function reads one structure.
        _TBX_S_PVM_OB_START_PLAY_RECFILE play{};
        read = TBX_F_PVM_OB_Read(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET, in_iLen - TBX_D_PVM_ORDER_BODY_OFFSET,
                                 &play) == 1;
        memcpy(body.sFileName, play.sFileName, sizeof body.sFileName);
        body.dwTimeSectFlag = play.dwTimeSectFlag;
        body.tStartTime = play.tStartTime;
        body.tEndTime = play.tEndTime;
    }
    // The body is read before the camera is checked, so a malformed order gets the parameter error
    // even when the camera is busy or missing.
    if (!read) {
        TBX_F_LOG_SR_WriteLogF(2, "%s TBX_F_PVM_OB_Read fail.", step);
        TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, TBX_D_PVM_ERRORCODE_PROTOCOL_PARAM_ERROR);
        return;
    }
    // A camera is used only when it is idle and holds no other kept order; anything else is
    // answered with no connection.
    if (cam == nullptr || cam->iCameraWorkMode != TBX_D_PVM_DP_SRSP_CAMERA_WORK_MODE_IDLE ||
        cam->tOrder.pData != nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "%s no camera or busy.", step);
        TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, TBX_D_PVM_ERRORCODE_NO_CONNECTION);
        return;
    }
    _TBX_S_PVM_DP_SRSP_BACKPLAY_DATA& bp = cam->tBackPlay;
    if (download) {
        // The camera's connection id goes into the low 16 bits and random bits above them. For
        // example, connection id 0x0007 with random value 0x1234 gives 0x12340007.
        bp.dwDownloadHandle = cam->dwCameraConnId | (TBX_F_SYS_Random32() << 16);
        // Written into the order at 184 before the order is kept, so the kept copy carries the
        // same handle as every download event.
        tbxbo::Put32(in_pMsg + 184, bp.dwDownloadHandle);
    }
    // If any step fails, the kept order is freed and the partial playback torn down, and the order
    // is answered straight from the incoming message with a system error.
    if (TBX_F_PVM_SRSP_KeepOrder(&cam->tOrder, in_pMsg, in_iLen) == 0 ||
        (bp.hFrameList = TBX_F_VPI_TOOLS_MFL_CreateFrameList(kFrameListSize)) == nullptr ||
        TBX_F_PVM_SRSP_OpenCameraConn(cam, TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_FILE_DOWN) == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "%s open fail.", step);
        TBX_F_PVM_SRSP_FreeBuf(&cam->tOrder);
        TBX_F_PVM_SRSP_StopBackPlay(cam);
        TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
        return;
    }
    // The work mode is set only after every step has succeeded. It marks the camera busy to the
    // next start order and is what the control order checks.
    cam->iCameraWorkMode =
        download ? TBX_D_PVM_DP_SRSP_CAMERA_WORK_MODE_DOWNLOAD : TBX_D_PVM_DP_SRSP_CAMERA_WORK_MODE_BACKPLAY;
    bp.iDownloadMode = download ? 1 : 0;
    bp.iFlowState = TBX_D_PVM_DP_SRSP_BACKPLAY_FLOW_STATE_CONNECTING;
    bp.llFlowStateTime = TBX_F_PVM_DP_Now();
    tbxbo::CopyText(bp.sFileName, sizeof bp.sFileName, body.sFileName);
    // The span is recorded here, but iTimeSpan and iByTime are not set here; only the time-span
    // order sets them.
    if (body.dwTimeSectFlag != 0) {
        bp.tSpanStart = body.tStartTime;
        bp.tSpanEnd = body.tEndTime;
        bp.llSpanStart = TBX_F_PVM_DP_SRSP_DateTimeToSeconds(body.tStartTime);
        bp.llSpanEnd = TBX_F_PVM_DP_SRSP_DateTimeToSeconds(body.tEndTime);
    }
    if (download) {
        // State 1 tells the client the download has begun. State 2 follows at the open and with
        // each block's progress, 3 at the file end, and 4 on failure.
        TBX_F_PVM_SRSP_SendDownloadState(cam, 1, 0);
    }
}

// Plays a time span. A device with the by-time ability opens the whole span as one file; any other
// first searches the span's files and plays them one after another.
void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_DoOrderData_ORDER_PLAYBACK_BY_TIMESECT(unsigned char* in_pMsg,
                                                                                       int in_iLen) {
    const char* step = "TBX_F_PVM_SRSP_DoOrderData_ORDER_PLAYBACK_BY_TIMESECT";
    _TBX_S_PVM_OB_PLAYBACK_BY_TIMESECT body{};
    _TBX_S_PVM_DP_SRSP_DEV_DATA* dev = nullptr;
    // Playback runs on a file connection of its own.
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA* cam = TBX_F_PVM_SRSP_GetOrderCamera(in_pMsg, in_iLen, &dev, false);
    if (TBX_F_PVM_OB_Read(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET, in_iLen - TBX_D_PVM_ORDER_BODY_OFFSET,
                          &body) != 1) {
        TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, TBX_D_PVM_ERRORCODE_PROTOCOL_PARAM_ERROR);
        return;
    }
    if (cam == nullptr || cam->iCameraWorkMode != TBX_D_PVM_DP_SRSP_CAMERA_WORK_MODE_IDLE ||
        cam->tOrder.pData != nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "%s no camera or busy.", step);
        TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, TBX_D_PVM_ERRORCODE_NO_CONNECTION);
        return;
    }
    _TBX_S_PVM_DP_SRSP_BACKPLAY_DATA& bp = cam->tBackPlay;
    // The span dates and their second counts are stored before the order is kept. Later positions
    // and seeks are all reckoned from llSpanStart.
    bp.tSpanStart = body.tStartTime;
    bp.tSpanEnd = body.tEndTime;
    bp.llSpanStart = TBX_F_PVM_DP_SRSP_DateTimeToSeconds(body.tStartTime);
    bp.llSpanEnd = TBX_F_PVM_DP_SRSP_DateTimeToSeconds(body.tEndTime);
    bp.iTimeSpan = 1;
    // A failure here is answered directly, as for a file start, since the camera has not become
    // busy yet.
    if (TBX_F_PVM_SRSP_KeepOrder(&cam->tOrder, in_pMsg, in_iLen) == 0 ||
        (bp.hFrameList = TBX_F_VPI_TOOLS_MFL_CreateFrameList(kFrameListSize)) == nullptr) {
        TBX_F_PVM_SRSP_FreeBuf(&cam->tOrder);
        TBX_F_PVM_SRSP_StopBackPlay(cam);
        TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
        return;
    }
    // The camera is busy from here on, so errors below go through FailBackPlay, which answers the
    // kept order.
    cam->iCameraWorkMode = TBX_D_PVM_DP_SRSP_CAMERA_WORK_MODE_BACKPLAY;
    bp.llFlowStateTime = TBX_F_PVM_DP_Now();
    // Both conditions are needed; the version alone does not select opening by time.
    if (dev->usDevVersion >= kVerOpenByTime && dev->tDevInfo.iAbility[1] != 0) {
        TBX_F_LOG_SR_ShowInfoF("Support Record time");
        bp.iByTime = 1;
        bp.iFlowState = TBX_D_PVM_DP_SRSP_BACKPLAY_FLOW_STATE_CONNECTING;
        if (TBX_F_PVM_SRSP_OpenCameraConn(cam, TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_FILE_DOWN) == nullptr) {
            TBX_F_PVM_SRSP_FailBackPlay(cam, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
        }
        return;
    }
    TBX_F_LOG_SR_ShowInfoF("verno < 2.10");
    unsigned char start[TBX_D_PVM_DATE_TIME_SIZE], end[TBX_D_PVM_DATE_TIME_SIZE];
    // The order's date-times at 28 and 40 go raw into a search with stream kind, record kind and
    // alarm type all 0.
    memcpy(start, in_pMsg + 28, sizeof start);
    memcpy(end, in_pMsg + 40, sizeof end);
    // The transaction keeps this order, so its answer reaches the playback branch of
    // DoProData_P3_QUERY_FILE rather than a search reply.
    _TBX_S_PVM_DP_SRSP_TRANS_DATA* trans =
        TBX_F_PVM_SRSP_CreateTransData(cam->dwCameraConnId, in_pMsg, in_iLen);
    if (trans == nullptr ||
        TBX_F_PVM_SRSP_PRO_SendProData_P3_QUERY_FILE(cam, trans->dwTransId, 0, 0, 0, start, end) == 0) {
        // A transaction whose send failed is deleted, so it does not linger until its time limit.
        if (trans != nullptr) {
            TBX_F_PVM_SRSP_DeleteTransData(trans->dwTransId);
        }
        TBX_F_PVM_SRSP_FailBackPlay(cam, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
        return;
    }
    // The list answer is accepted only with this id and only in the state set next.
    bp.dwListTransId = trans->dwTransId;
    bp.iFlowState = TBX_D_PVM_DP_SRSP_BACKPLAY_FLOW_STATE_WAIT_FILE_LIST;
}

void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_DoOrderData_ORDER_STOP_PLAY_RECFILE(unsigned char* in_pMsg,
                                                                                    int in_iLen) {
    // The camera's connection id is read from the order body only when the message holds a full
    // order head. The order is answered with success in every case, even for an unknown camera.
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA* cam =
        in_iLen >= TBX_D_PVM_ORDER_MSG_HEAD_SIZE
            ? CameraOf(TBX_F_PVM_MSG_GetU32(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET))
            : nullptr;
    // Live viewing is left untouched; every other mode, download included, is stopped.
    if (cam != nullptr && cam->iCameraWorkMode != TBX_D_PVM_DP_SRSP_CAMERA_WORK_MODE_REALPLAY) {
        // A start still waiting gets its one answer.
        TBX_F_PVM_SRSP_AnswerKeptOrder(&cam->tOrder, TBX_D_PVM_ERRORCODE_NO_CONNECTION);
        TBX_F_PVM_SRSP_StopBackPlay(cam);
    }
    TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, 0);
}

// Reports a playback failure through whatever the client is waiting on, then stops the playback.
void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_FailBackPlay(_TBX_S_PVM_DP_SRSP_CAMERA_DATA* io_pCamera,
                                                             int in_iResult) {
    // A start order still unanswered gets the failure as its answer, so the client never sees both
    // that answer and a stream end.
    if (io_pCamera->tOrder.pData != nullptr) {
        TBX_F_PVM_SRSP_AnswerKeptOrder(&io_pCamera->tOrder, in_iResult);
    } else if (!io_pCamera->tBackPlay.iDownloadMode) {
        _TBX_S_MON_MEDIA_FRAME_HEAD head{};
        head.iMediaType = TBX_D_MON_MEDIA_TYPE_VIDEO;
        head.iPlayEndMark = TBX_D_MON_PLAY_END_MARK_END_OF_STREAM;
        TBX_F_PVM_SRSP_SendMediaFrame(io_pCamera, &head, nullptr, 0);
    } else {
        TBX_F_PVM_SRSP_SendDownloadState(io_pCamera, 4, 0);
    }
    TBX_F_PVM_SRSP_StopBackPlay(io_pCamera);
}

// ---------------------------------------------------------------------------------------
// File-download connection.

int TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_PRO_SendFileRequest(
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA* io_pCamera, uint16_t in_usFuncId, int in_iSize,
    const std::function<void(unsigned char*)>& in_fnFill) {
    // File requests go only over the camera's file-download connection; without that connection
    // nothing is built and 0 is returned.
    if (io_pCamera->dwStreamConnId == 0) {
        return 0;
    }
    unsigned char* p = TBX_F_PVM_SRSP_PRO_GetCameraWorkBuf(io_pCamera, in_iSize, nullptr);
    if (p == nullptr) {
        return 0;
    }
    // The caller's callback fills the body. The transaction id sent is 0, because answers on this
    // connection are dispatched by function id in DoProData_P3_FILE.
    in_fnFill(p);
    return TBX_F_PVM_SRSP_PRO_SendWorkBuf(io_pCamera->dwStreamConnId, in_usFuncId, 0, in_iSize);
}

// Sends the open that matches how the playback began: by time with the span's two date-times, or
// by name with the current file, start position and offset.
int TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_PRO_SendDownloadOpen(
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA* io_pCamera) {
    _TBX_S_PVM_DP_SRSP_BACKPLAY_DATA& bp = io_pCamera->tBackPlay;
    if (bp.iByTime) {
        const int sent = TBX_F_PVM_SRSP_PRO_SendFileRequest(
            io_pCamera, P3_DOWNLOAD_OPEN_BY_TIME, kOpenByTimeSize, [&](unsigned char* p) {
                tbxbo::Put32(p + 24, static_cast<uint32_t>(io_pCamera->iChNo));
                tbxbo::Put32(p + 28, static_cast<uint32_t>(io_pCamera->iStreamNo));
                tbxbo::Put32(p + 56, 1); // one type: 0
                TBX_F_PVM_OB_WriteDateTime(&bp.tSpanStart, p + 60, 12);
                TBX_F_PVM_OB_WriteDateTime(&bp.tSpanEnd, p + 72, 12);
            });
        if (sent) {
            TBX_F_LOG_SR_ShowInfoF("%s", kTextOpenByTimeOk);
        }
        return sent;
    }
    // The file name is written into a 128-byte field at offset 24.
    return TBX_F_PVM_SRSP_PRO_SendFileRequest(io_pCamera, P3_DOWNLOAD_OPEN, kOpenSize, [&](unsigned char* p) {
        tbxbo::PutText(p + 24, bp.sFileName, 128);
        tbxbo::Put32(p + 152, bp.dwStartPos);
        tbxbo::Put32(p + 156, bp.dwStartOffset);
    });
}

// Asks the device for block iBlockNo of the open file. On success iNextAllowed is cleared and the
// time stamped, so BackPlayTimer asks no further block until this one ends or the retry time
// passes.
int TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_AskBlock(_TBX_S_PVM_DP_SRSP_CAMERA_DATA* io_pCamera) {
    _TBX_S_PVM_DP_SRSP_BACKPLAY_DATA& bp = io_pCamera->tBackPlay;
    const int sent =
        TBX_F_PVM_SRSP_PRO_SendFileRequest(io_pCamera, P3_DOWNLOAD_GET, kGetSize, [&](unsigned char* p) {
            tbxbo::Put32(p + 24, bp.dwFileHandle);
            tbxbo::Put32(p + 28, static_cast<uint32_t>(bp.iBlockNo));
            p[32] = 0;
            p[33] = 1;
        });
    if (sent) {
        bp.iNextAllowed = 0;
        bp.llLastRequestTime = TBX_F_PVM_DP_Now();
    }
    return sent;
}

// Moves a list-based span to file in_iIndex: closes the current handle, opens the new file
// in_dwOffset seconds in and waits for the open answer. Returns 0 for an index outside the list,
// such as one past the last file, which callers take as the span's end or a failure.
int TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_OpenSpanFile(_TBX_S_PVM_DP_SRSP_CAMERA_DATA* io_pCamera,
                                                            int in_iIndex, uint32_t in_dwOffset) {
    _TBX_S_PVM_DP_SRSP_BACKPLAY_DATA& bp = io_pCamera->tBackPlay;
    if (in_iIndex < 0 || in_iIndex >= static_cast<int>(bp.vFileList.size())) {
        return 0;
    }
    // The close is sent without waiting for or checking its answer, and the handle is zeroed so no
    // later request uses it.
    if (bp.dwFileHandle != 0) {
        const uint32_t handle = bp.dwFileHandle;
        TBX_F_PVM_SRSP_PRO_SendFileRequest(io_pCamera, P3_DOWNLOAD_CLOSE, kCloseSize,
                                           [&](unsigned char* p) { tbxbo::Put32(p + 24, handle); });
        bp.dwFileHandle = 0;
    }
    bp.iFileIndex = in_iIndex;
    tbxbo::CopyText(bp.sFileName, sizeof bp.sFileName, bp.vFileList[static_cast<size_t>(in_iIndex)].sName);
    // A new file starts at position 0; only the offset chooses where play begins.
    bp.dwStartPos = 0;
    bp.dwStartOffset = in_dwOffset;
    // If the open cannot be sent, the index and name have already moved on and the handle is
    // already 0.
    if (TBX_F_PVM_SRSP_PRO_SendDownloadOpen(io_pCamera) == 0) {
        return 0;
    }
    bp.iFlowState = TBX_D_PVM_DP_SRSP_BACKPLAY_FLOW_STATE_WAIT_DOWN_OPEN_RSP;
    bp.llFlowStateTime = TBX_F_PVM_DP_Now();
    return 1;
}

// Dispatches every answer and request arriving on a file-download connection by its function id;
// other connection types are refused.
void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_DoProData_P3_FILE(
    _TBX_S_PVM_DP_SRSP_LOGIC_TCP_CONN_DATA* io_pConn, _TBX_S_PVM_DP_SRSP_CAMERA_DATA* io_pCamera,
    const unsigned char* in_pPacket, int in_iLen) {
    if (io_pCamera == nullptr || io_pConn->iLogicConnType != TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_FILE_DOWN) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SRSP_DoProData_P3 iConnType error.");
        return;
    }
    const _TBX_S_PVM_DP_SRSP_MSG_HEAD head = TBX_F_PVM_DP_SRSP_ReadHead(in_pPacket, in_iLen);
    _TBX_S_PVM_DP_SRSP_BACKPLAY_DATA& bp = io_pCamera->tBackPlay;
    switch (head.usFuncId) {
    case P3_DOWNLOAD_OPEN:
    case P3_DOWNLOAD_OPEN_BY_TIME:
        TBX_F_PVM_SRSP_DoProData_P3_DOWNLOAD_OPEN(io_pCamera, in_pPacket, in_iLen);
        return;
    case P3_DOWNLOAD_GET:
        TBX_F_PVM_SRSP_DoProData_P3_DOWNLOAD_GET(io_pCamera, in_pPacket, in_iLen);
        return;
    case P3_DOWNLOAD_SEEK:
    case P3_DOWNLOAD_SEEK_BY_TIME:
        // Seek answers that arrive outside a seek, such as late ones, are ignored.
        if (!bp.iSeeking) {
            return;
        }
        if (head.byResult != 0) {
            // A failed seek is only logged.
            TBX_F_LOG_SR_WriteLogF(2, "%s", bp.iTimeSpan ? kTextSpanSeekFail : kTextSeekFail);
            return;
        }
        TBX_F_LOG_SR_ShowInfoF("%s", kTextSeekOk);
        bp.iSeeking = 0;
        bp.iEnd = 0;
        // Frames buffered from before the new position are thrown away, and the block number moves
        // on before the first block at the new position is asked for.
        TBX_F_VPI_TOOLS_MFL_ClearListData(bp.hFrameList);
        ++bp.iBlockNo;
        TBX_F_PVM_SRSP_AskBlock(io_pCamera);
        return;
    case P3_DOWNLOAD_ONLY_IFRAME: {
        // The frame rate and the group of pictures after the head's 32 bytes.
        tbxbo::Reader r(in_pPacket, in_iLen > 0 ? static_cast<size_t>(in_iLen) : 0);
        r.Seek(32);
        int rate = r.I32();
        int gop = r.I32();
        if (head.byResult != 0 || !r.Ok()) {
            TBX_F_LOG_SR_WriteLogF(2, "%s", kTextIFrameFail);
            return;
        }
        if (gop <= 0) {
            TBX_F_LOG_SR_WriteLogF(2, "%s", kTextGopBad);
            // Defaults when the device gives nothing usable: a group of 50, and the file's frame
            // rate or 25 for the rate.
            gop = 50;
        }
        if (rate <= 0) {
            TBX_F_LOG_SR_WriteLogF(2, "%s", kTextRateBad);
            rate = bp.tFile.iFrameRate > 0 ? bp.tFile.iFrameRate : 25;
        }
        bp.iGop = gop;
        // One tick per group of pictures, slowed by the speed: speed 0, group 50 and rate 25 give
        // 50·1000/25 = 2000 ms, and speed 2 gives 6000 ms. The period is at least 1 ms.
        const int64_t period = static_cast<int64_t>(bp.iIFrameSpeed + 1) * gop * 1000 / rate;
        TBX_F_PVM_SRSP_SetPaceTimer(io_pCamera, static_cast<uint32_t>(period > 0 ? period : 1));
    }
        return;
    case P3_DOWNLOAD_RECOVER_ALLFRAME:
        if (head.byResult != 0) {
            TBX_F_LOG_SR_WriteLogF(2, "%s", kTextAllFrameFail);
            return;
        }
        // An iGop of 0 ends the I-frame skipping in BackPlayTimer, and a running timer goes back
        // to the frame-rate period.
        bp.iGop = 0;
        if (bp.dwTimerId != 0) {
            TBX_F_PVM_SRSP_SetPaceTimer(io_pCamera, TBX_F_PVM_SRSP_PacePeriod(bp.iFrameRate));
        }
        return;
    case P3_DOWNLOAD_CLOSE:
        // Only a close that the device sends as a request ends playback. Answers to the closes
        // sent by OpenSpanFile and by the seek reopen are dropped here.
        if ((head.byFlags & TBX_D_PVM_DP_SRSP_MSG_DIR_MASK) == TBX_D_PVM_DP_SRSP_MSG_DIR_REQUEST) {
            // The device ends the file on its own.
            TBX_F_PVM_SRSP_AnswerKeptOrder(&io_pCamera->tOrder, TBX_D_PVM_ERRORCODE_NO_CONNECTION);
            TBX_F_PVM_SRSP_StopBackPlay(io_pCamera);
        }
        return;
    default:
        return;
    }
}

// Handles the open answer. On success it stores the handle and file record, starts playing and
// asks the first block; on failure a list-based span tries the next file before giving up.
void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_DoProData_P3_DOWNLOAD_OPEN(
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA* io_pCamera, const unsigned char* in_pPacket, int in_iLen) {
    _TBX_S_PVM_DP_SRSP_BACKPLAY_DATA& bp = io_pCamera->tBackPlay;
    // An open answer outside WAIT_DOWN_OPEN_RSP, such as one that arrives after a stop, is
    // dropped.
    if (bp.iFlowState != TBX_D_PVM_DP_SRSP_BACKPLAY_FLOW_STATE_WAIT_DOWN_OPEN_RSP) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SRSP_DoProData_P3_DOWNLOAD_OPEN iFlowState error: %d.",
                               bp.iFlowState);
        return;
    }
    const _TBX_S_PVM_DP_SRSP_MSG_HEAD head = TBX_F_PVM_DP_SRSP_ReadHead(in_pPacket, in_iLen);
    const bool byTime = head.usFuncId == P3_DOWNLOAD_OPEN_BY_TIME;
    // The handle sits at 84 in a by-time answer and at 160 in a by-name answer, with the file
    // record right after it.
    const int handleOff = byTime ? 84 : 160;
    char resultText[TBX_D_PVM_DEV_RESULT_TEXT_SIZE];
    int result = TBX_F_PVM_GetDevResultInfo(head.byResult, resultText, sizeof resultText);
    // The file's handle and its record.
    tbxbo::Reader r(in_pPacket, in_iLen > 0 ? static_cast<size_t>(in_iLen) : 0);
    r.Seek(static_cast<uint64_t>(handleOff));
    const uint32_t fileHandle = r.U32();
    const unsigned char* record = r.Span(TBX_D_PVM_DP_SRSP_FILE_RECORD_SIZE);
    // A success answer too short for the handle and record is treated as a system error. Error
    // answers are not checked for length.
    if (result == 0 && !r.Ok()) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SRSP_DoProData_P3_DOWNLOAD_OPEN iLen error: %d.", in_iLen);
        result = TBX_D_PVM_ERRORCODE_SYSTEM_ERROR;
    }
    if (result != 0) {
        TBX_F_LOG_SR_WriteLogF(2, "%s", kTextOpenFail);
        // Only a list-based span skips ahead, and not for result byte 12. A failure at index 0 of
        // three files tries index 1 at offset 0; past the last file OpenSpanFile returns 0 and the
        // playback fails.
        if (bp.iTimeSpan && !bp.iByTime && head.byResult != 12 &&
            TBX_F_PVM_SRSP_OpenSpanFile(io_pCamera, bp.iFileIndex + 1, 0) == 1) {
            return;
        }
        TBX_F_PVM_SRSP_FailBackPlay(io_pCamera, result);
        return;
    }
    TBX_F_LOG_SR_ShowInfoF("%s", kTextOpenOk);
    bp.dwFileHandle = fileHandle;
    TBX_F_PVM_DP_SRSP_ReadFileRecord(record, TBX_D_PVM_DP_SRSP_FILE_RECORD_SIZE, &bp.tFile);
    bp.iFlowState = TBX_D_PVM_DP_SRSP_BACKPLAY_FLOW_STATE_PLAYING;
    bp.llFlowStateTime = TBX_F_PVM_DP_Now();
    bp.iEnd = 0;
    bp.iSeeking = 0;
    if (bp.iDownloadMode) {
        TBX_F_PVM_SRSP_SendDownloadState(io_pCamera, 2, 0);
    }
    // The I-frame mode set by the control order is sent again with the new handle, since that
    // request names the handle it applies to.
    if (bp.iIFrameOnly) {
        const uint32_t handle = bp.dwFileHandle;
        const int speed = bp.iIFrameSpeed;
        TBX_F_PVM_SRSP_PRO_SendFileRequest(io_pCamera, P3_DOWNLOAD_ONLY_IFRAME, kOnlyIFrameSize,
                                           [&](unsigned char* p) {
                                               tbxbo::Put32(p + 24, handle);
                                               tbxbo::Put32(p + 28, static_cast<uint32_t>(speed));
                                           });
    }
    // Each opened file restarts block numbering at 1.
    bp.iBlockNo = 1;
    if (TBX_F_PVM_SRSP_AskBlock(io_pCamera) == 0) {
        TBX_F_PVM_SRSP_FailBackPlay(io_pCamera, TBX_D_PVM_ERRORCODE_OPEN_CONN_FAIL);
        return;
    }
    // The start order is answered with success only after the first block request has gone out.
    TBX_F_PVM_SRSP_AnswerKeptOrder(&io_pCamera->tOrder, 0);
}

void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_SendDownloadState(
    const _TBX_S_PVM_DP_SRSP_CAMERA_DATA* in_pCamera, int in_iState, int in_iPercent) {
    // Builds a download state event carrying the camera and download handle into 64 bytes. A
    // failure to build or send it is only logged.
    _TBX_S_PVM_OB_REC_DOWNLOAD_STATE body{in_pCamera->dwCameraConnId, in_pCamera->tBackPlay.dwDownloadHandle,
                                          in_iState, in_iPercent};
    unsigned char msg[64];
    const int size = TBX_F_PVM_ORDER_BuildEvent(static_cast<uint32_t>(m_iVendorId), &body, msg, sizeof msg);
    if (size <= 0 || TBX_F_PVM_DP_SendOrderEventData(msg, size) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SRSP_SendDownloadState fail.");
    }
}

// Takes one block answer. A download forwards the block to the client as it is; a playback decodes
// it into the frame list for BackPlayTimer to pace. Block state 1 ends a block and 2 ends the
// file.
void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_DoProData_P3_DOWNLOAD_GET(
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA* io_pCamera, const unsigned char* in_pPacket, int in_iLen) {
    const char* step = "TBX_F_PVM_SRSP_DoProData_P3_DOWNLOAD_GET";
    _TBX_S_PVM_DP_SRSP_BACKPLAY_DATA& bp = io_pCamera->tBackPlay;
    // Blocks that arrive while not playing or while a seek is pending are dropped, since they
    // belong to the old position.
    if (bp.iFlowState != TBX_D_PVM_DP_SRSP_BACKPLAY_FLOW_STATE_PLAYING || bp.iSeeking) {
        return;
    }
    const int byResult = TBX_F_PVM_DP_SRSP_ReadHead(in_pPacket, in_iLen).byResult;
    // A failed block is only logged. In playback, BackPlayTimer asks for the next block once the
    // retry time has passed.
    if (byResult != 0) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SRSP_DoProData_P3_DOWNLOAD_GET fail is %d", byResult);
        return;
    }
    _TBX_S_PVM_DP_SRSP_DOWNLOAD_FRAME fr;
    if (TBX_F_PVM_DP_SRSP_ReadDownloadFrame(in_pPacket, in_iLen, &fr) == 0) {
        TBX_F_LOG_SR_WriteLogF(2, "%s iLen error: %d.", step, in_iLen);
        return;
    }
    const _TBX_S_PVM_DP_SRSP_FILE_RECORD& file = bp.tFile;
    const bool fileEnd = fr.iBlockState == 2;
    // Everything has ended at any file end, unless a list-based span still has a later file.
    const bool lastOfAll = fileEnd && (!bp.iTimeSpan || bp.iByTime ||
                                       bp.iFileIndex + 1 >= static_cast<int>(bp.vFileList.size()));
    _TBX_S_MON_MEDIA_FRAME_HEAD h{};
    h.iPlayEndMark = lastOfAll ? TBX_D_MON_PLAY_END_MARK_LAST : TBX_D_MON_PLAY_END_MARK_NONE;
    // Span positions are seconds from the span start. With a span of 1000..1600, a frame at 1030
    // gives position 30 of a total of 600, and a frame before 1000 gives 0.
    if (bp.iTimeSpan) {
        h.dwTimestamp = static_cast<uint32_t>(fr.llTime);
        const int64_t pos = fr.llTime - bp.llSpanStart;
        h.dwPosition = static_cast<uint32_t>(pos > 0 ? pos : 0);
        h.dwTotal = static_cast<uint32_t>(bp.llSpanEnd - bp.llSpanStart);
    } else {
        h.dwPosition = fr.dwPosition;
        h.dwTotal = file.dwTotalLen;
    }
    if (bp.iDownloadMode) {
        // Media type 3 is index data: its position is the index position and its total the file
        // size, so an iSizeKb of 2048 gives 2097152 bytes, cut to 32 bits.
        if (fr.iMediaType == 3) {
            h.iMediaType = TBX_D_MON_MEDIA_TYPE_PICTURE; // index data
            h.dwPosition = fr.dwIndexPos;
            h.dwTotal =
                static_cast<uint32_t>(static_cast<uint64_t>(static_cast<uint32_t>(file.iSizeKb)) * 1024u);
        } else {
            h.iMediaType = fr.iMediaType == 2 ? TBX_D_MON_MEDIA_TYPE_AUDIO : TBX_D_MON_MEDIA_TYPE_VIDEO;
        }
        if (fr.iMediaType == 1) {
            h.iVideoCodecId = VideoCodecOf(fr.iCodec != 0 ? fr.iCodec : file.iVideoCodec);
            h.iWidth = file.iWidth;
            h.iHeight = file.iHeight;
            h.iModuleWord = file.iVideoWord;
            h.iFrameRate = fr.iFrameRate != 0 ? fr.iFrameRate : file.iFrameRate;
            h.iFrameType = FrameTypeOfKind(fr.iFrameKind);
        }
        _TBX_S_PVM_OB_REC_DOWNLOAD_DATA body{};
        body.dwCameraConnId = io_pCamera->dwCameraConnId;
        body.dwDownloadId = bp.dwDownloadHandle;
        body.tFrameHead = h;
        body.pData = fr.pData;
        body.iDataLen = fr.iDataLen;
        // The event is sized first and must build to exactly that size. A failure is only logged,
        // and the state events below still go out.
        const int size = TBX_F_PVM_ORDER_GetEventSize(&body);
        std::vector<unsigned char> msg(static_cast<size_t>(size > 0 ? size : 0));
        if (size <= 0 ||
            TBX_F_PVM_ORDER_BuildEvent(static_cast<uint32_t>(m_iVendorId), &body, msg.data(), size) != size ||
            TBX_F_PVM_DP_SendOrderEventData(msg.data(), size) != 1) {
            TBX_F_LOG_SR_WriteLogF(2, "%s send download data fail.", step);
        }
        // A download ends at its file end even in a list-based span, because it returns before the
        // next-file step further down.
        if (fileEnd) {
            TBX_F_PVM_SRSP_SendDownloadState(io_pCamera, 3, 100);
            bp.iEnd = 1;
        } else {
            const uint64_t total = h.dwTotal;
            // Progress is computed in 64 bits: position 300 of 600 reports 50 percent, and a total
            // of 0 reports 0.
            TBX_F_PVM_SRSP_SendDownloadState(
                io_pCamera, 2,
                total > 0 ? static_cast<int>(static_cast<uint64_t>(h.dwPosition) * 100 / total) : 0);
            // Downloads are driven by block answers alone, because BackPlayTimer returns at once
            // in download mode.
            if (fr.iBlockState == 1) {
                // As fast as the device sends: the next block at once.
                TBX_F_PVM_SRSP_AskBlock(io_pCamera);
            }
        }
        return;
    }
    if (fr.iMediaType == 1) {
        h.iMediaType = TBX_D_MON_MEDIA_TYPE_VIDEO;
        h.iVideoCodecId = VideoCodecOf(fr.iCodec != 0 ? fr.iCodec : file.iVideoCodec);
        h.iWidth = file.iWidth;
        h.iHeight = file.iHeight;
        h.iModuleWord = file.iVideoWord;
        h.iFrameRate = fr.iFrameRate != 0 ? fr.iFrameRate : file.iFrameRate;
        h.iFrameType = FrameTypeOfKind(fr.iFrameKind);
        TBX_F_VPI_TOOLS_MFL_AddFrameData(bp.hFrameList, &h, fr.pData, fr.iDataLen);
        // The last known frame rate sets the pace period below.
        if (h.iFrameRate > 0) {
            bp.iFrameRate = h.iFrameRate;
        }
    } else if (fr.iMediaType == 2) {
        h.iMediaType = TBX_D_MON_MEDIA_TYPE_AUDIO;
        h.iAudioBitsPerSample = file.iBitsPerSample;
        h.iAudioSampleRate = file.iSampleRate;
        h.iAudioChannels = file.iChannels;
        const int codec = fr.iCodec != 0 ? fr.iCodec : file.iAudioCodec;
        // Codec 1 is queued without decoding, under audio codec id 20.
        if (codec == 1) {
            h.iAudioCodecId = 20;
            TBX_F_VPI_TOOLS_MFL_AddFrameData(bp.hFrameList, &h, fr.pData, fr.iDataLen);
        } else if (codec == 5 || codec == 6) {
            TBX_F_LOG_SR_WriteLogF(2, "%s audio codec %d dropped.", step, codec);
        } else {
            // Codec 4 arrives in 256-byte blocks of 505 samples each. 1024 bytes give 2020
            // samples, while 1000 bytes give 3 blocks and 1515 samples, leaving the last 232 bytes
            // unused. Other codecs give one sample per byte.
            int samples = codec == 4 ? fr.iDataLen / 256 * 505 : fr.iDataLen;
            // A zero sample count or a missing buffer drops the frame without a log.
            short* pcm = samples > 0 ? TBX_F_PVM_DP_GetPcmBuf(samples) : nullptr;
            if (pcm != nullptr) {
                if (codec == 4) {
                    for (int b = 0; b < fr.iDataLen / 256; ++b) {
                        ima_adpcm_decoder(
                            0, reinterpret_cast<char*>(const_cast<unsigned char*>(fr.pData + b * 256)),
                            pcm + b * 505, 505, 1);
                    }
                } else if (codec == 3) {
                    g711u_decode(pcm, fr.pData, samples);
                } else {
                    g711a_decode(pcm, fr.pData, samples);
                }
                h.iAudioCodecId = TBX_D_MON_CODEC_ID_PCM16;
                // The samples are written as 16-bit values with tbxbo::Put16 and queued as PCM16.
                std::vector<unsigned char> bytes(static_cast<size_t>(samples) * 2);
                for (int i = 0; i < samples; ++i) {
                    tbxbo::Put16(bytes.data() + 2 * i, static_cast<uint16_t>(pcm[i]));
                }
                TBX_F_VPI_TOOLS_MFL_AddFrameData(bp.hFrameList, &h, bytes.data(),
                                                 static_cast<int>(bytes.size()));
            }
        }
    } else {
        TBX_F_LOG_SR_WriteLogF(2, "%s iMediaType error: %d.", step, fr.iMediaType);
    }
    // Normal play paces one video frame per tick from the frame rate. I-frame play with a known
    // group only starts a timer when none is running, and otherwise keeps the running period.
    if (!bp.iIFrameOnly || bp.iGop == 0) {
        TBX_F_PVM_SRSP_SetPaceTimer(io_pCamera, TBX_F_PVM_SRSP_PacePeriod(bp.iFrameRate));
    } else if (bp.dwTimerId == 0) {
        const int rate = bp.iFrameRate > 0 ? bp.iFrameRate : 25;
        TBX_F_PVM_SRSP_SetPaceTimer(
            io_pCamera,
            static_cast<uint32_t>(static_cast<int64_t>(bp.iIFrameSpeed + 1) * bp.iGop * 1000 / rate));
    }
    // Either end lets BackPlayTimer ask for the next block once the buffer allows.
    if (fr.iBlockState == 1 || fileEnd) {
        TBX_F_LOG_SR_ShowInfoF("%s", kTextBlockEnd);
        bp.iNextAllowed = 1;
    }
    if (fileEnd) {
        TBX_F_LOG_SR_ShowInfoF(kTextFileEnd, io_pCamera->iChNo);
        bp.iEnd = 1;
        // A list-based span moves to the next file at each file end. Frames still buffered from
        // this file keep playing meanwhile, since the list is not cleared.
        if (bp.iTimeSpan && !bp.iByTime && !lastOfAll) {
            if (TBX_F_PVM_SRSP_OpenSpanFile(io_pCamera, bp.iFileIndex + 1, 0) == 0) {
                TBX_F_LOG_SR_WriteLogF(2, "%s open next file fail.", step);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------
// Pacing.

uint32_t TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_PacePeriod(int in_iFrameRate) {
    // Tick period in milliseconds for one frame: a rate of 25 gives 40, a rate of 2000 would give
    // 0 and is raised to 1, and an unknown rate gives 50.
    return in_iFrameRate > 0 ? static_cast<uint32_t>(1000 / in_iFrameRate > 0 ? 1000 / in_iFrameRate : 1)
                             : 50u;
}

// Starts or retunes the camera's pace timer. A running timer that already has the same period is
// left alone, so calling this for every block costs little.
void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_SetPaceTimer(_TBX_S_PVM_DP_SRSP_CAMERA_DATA* io_pCamera,
                                                             uint32_t in_dwPeriod) {
    _TBX_S_PVM_DP_SRSP_BACKPLAY_DATA& bp = io_pCamera->tBackPlay;
    if (bp.dwTimerId != 0 && bp.dwPacePeriod == in_dwPeriod) {
        return;
    }
    // One timer server is created on first use and shared by every camera of this object.
    if (m_pTimerServer == nullptr &&
        (m_pTimerServer = TBX_F_SYS_TIMER_StartTimerServer(1, &m_tPaceClock)) == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SRSP_SetPaceTimer TBX_F_SYS_TIMER_StartTimerServer fail.");
        return;
    }
    // Each camera gets its own tick queue, which the timer fills, with the camera passed along as
    // the timer's context.
    if (bp.hTickQueue == nullptr && TBX_F_TOOLS_QUEUE_InitQueue(&bp.hTickQueue, kTickQueueSize) != 1) {
        bp.hTickQueue = nullptr;
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SRSP_SetPaceTimer TBX_F_TOOLS_QUEUE_InitQueue fail.");
        return;
    }
    if (bp.dwTimerId == 0) {
        bp.dwTimerId = TBX_F_SYS_TIMER_SetTimer(m_pTimerServer, 1, static_cast<int>(in_dwPeriod),
                                                bp.hTickQueue, io_pCamera);
        // The period is recorded only when the timer is set, so a failure is retried on the next
        // call.
        if (bp.dwTimerId != 0) {
            bp.dwPacePeriod = in_dwPeriod;
        } else {
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SRSP_SetPaceTimer TBX_F_SYS_TIMER_SetTimer fail.");
        }
    } else if (TBX_F_SYS_TIMER_ReSetTimer(m_pTimerServer, bp.dwTimerId, static_cast<int>(in_dwPeriod)) == 1) {
        bp.dwPacePeriod = in_dwPeriod;
    }
}

// Stops pacing. The timer is killed before its queue is freed, since the timer writes its ticks
// into that queue.
void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_KillPaceTimer(_TBX_S_PVM_DP_SRSP_CAMERA_DATA* io_pCamera) {
    _TBX_S_PVM_DP_SRSP_BACKPLAY_DATA& bp = io_pCamera->tBackPlay;
    if (bp.dwTimerId != 0 && m_pTimerServer != nullptr) {
        TBX_F_SYS_TIMER_KillTimer(m_pTimerServer, bp.dwTimerId);
    }
    // Zeroed even without a timer server, so the next SetPaceTimer starts afresh.
    bp.dwTimerId = 0;
    bp.dwPacePeriod = 0;
    if (bp.hTickQueue != nullptr) {
        TBX_F_TOOLS_QUEUE_FreeQueue(&bp.hTickQueue);
        bp.hTickQueue = nullptr;
    }
}

// Runs on pace ticks: sends buffered frames, then decides whether to ask the device for the next
// block. Downloads are not paced here.
void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_BackPlayTimer(_TBX_S_PVM_DP_SRSP_CAMERA_DATA* io_pCamera) {
    _TBX_S_PVM_DP_SRSP_BACKPLAY_DATA& bp = io_pCamera->tBackPlay;
    if (bp.iDownloadMode) {
        return;
    }
    if (bp.hTickQueue != nullptr) {
        unsigned char tick[TBX_D_SYS_TIMER_MSG_LEN];
        int len = sizeof tick;
        // Every queued tick is drained. Each of this camera's ticks sends at most one video frame,
        // so ticks that queued up while busy catch up in one call.
        while (TBX_F_TOOLS_QUEUE_GetData(bp.hTickQueue, tick, &len, 0) == 1) {
            _TBX_S_SYS_TIMER_MSG msg;
            const bool ours = TBX_F_SYS_TIMER_ReadMsg(tick, len, &msg) == 1 && msg.dwTimerId == bp.dwTimerId;
            // GetData overwrites len with the length it read, so len is reset before the next
            // read.
            len = sizeof tick;
            // Ticks that arrive while paused or seeking are consumed without sending, so no
            // backlog builds up and play resumes at the normal pace.
            if (!ours || bp.iPaused || bp.iSeeking) {
                continue;
            }
            // Frames up to and with one video frame (audio goes with it).
            for (;;) {
                _TBX_S_MON_MEDIA_FRAME_HEAD* f = TBX_F_VPI_TOOLS_MFL_GetFrameData(bp.hFrameList, 0);
                if (f == nullptr) {
                    break;
                }
                auto* frame = reinterpret_cast<_TBX_S_MPI_MON_MEDIA_FRAME*>(f);
                const bool video = frame->tHead.iMediaType == TBX_D_MON_MEDIA_TYPE_VIDEO;
                const bool skip = bp.iIFrameOnly && bp.iGop > 0 &&
                                  !(video && frame->tHead.iFrameType == TBX_D_MON_FRAME_TYPE_I);
                if (!skip) {
                    TBX_F_PVM_SRSP_SendMediaFrame(io_pCamera, &frame->tHead, frame->pData, frame->iDataLen);
                }
                // The list hands each taken frame to the caller, which frees the data and the
                // frame after sending.
                free(frame->pData);
                free(frame);
                if (video && !skip) {
                    break;
                }
            }
        }
    }
    // The next block.
    if (TBX_F_PVM_DP_Elapsed(bp.llLastRequestTime, kBlockRetryMs + 1)) {
        bp.iNextAllowed = 1;
    }
    // No block is asked after the file end or during a seek; a seek asks for its own first block.
    if (!bp.iNextAllowed || bp.iEnd || bp.iSeeking) {
        return;
    }
    const int video = TBX_F_VPI_TOOLS_MFL_GetFrameNum(bp.hFrameList, TBX_D_MON_FRAME_KIND_VIDEO);
    if (bp.tFile.iHasVideo) {
        // I-frame play waits until the buffer is empty. Normal play waits once more than four
        // seconds of video are buffered, such as 125 frames at 25 frames per second.
        if (bp.iIFrameOnly ? TBX_F_VPI_TOOLS_MFL_GetFrameNum(bp.hFrameList, TBX_D_MON_FRAME_KIND_ANY) > 0
                           : (bp.iFrameRate > 0 ? video / bp.iFrameRate > kBufferedSeconds
                                                : video > kBufferedFramesNoRate)) {
            return;
        }
    } else if (bp.tFile.iHasAudio) {
        if (TBX_F_VPI_TOOLS_MFL_GetFrameNum(bp.hFrameList, TBX_D_MON_FRAME_KIND_AUDIO) >
            kBufferedAudioFrames) {
            return;
        }
    } else {
        // A file with neither video nor audio is never asked for more blocks here.
        return;
    }
    // The block number advances only when a request is about to go out.
    ++bp.iBlockNo;
    if (TBX_F_PVM_SRSP_AskBlock(io_pCamera) == 1) {
        TBX_F_LOG_SR_ShowInfoF("%s", kTextAskBlock);
    }
}

// ---------------------------------------------------------------------------------------
// Control.

void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_DoOrderData_ORDER_CTRL_PLAY_RECFILE(unsigned char* in_pMsg,
                                                                                    int in_iLen) {
    const char* step = "TBX_F_PVM_SRSP_DoOrderData_ORDER_CTRL_PLAY_RECFILE";
    _TBX_S_PVM_OB_CTRL_PLAY_RECFILE body{};
    _TBX_S_PVM_DP_SRSP_DEV_DATA* dev = nullptr;
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA* cam = TBX_F_PVM_OB_Read(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET,
                                                            in_iLen - TBX_D_PVM_ORDER_BODY_OFFSET, &body) == 1
                                              ? CameraOf(body.dwCameraConnId, &dev)
                                              : nullptr;
    // Only BACKPLAY mode can be controlled, so downloads refuse every control order.
    if (cam == nullptr || cam->iCameraWorkMode != TBX_D_PVM_DP_SRSP_CAMERA_WORK_MODE_BACKPLAY) {
        TBX_F_LOG_SR_WriteLogF(2, "%s no camera.", step);
        TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, TBX_D_PVM_ERRORCODE_NO_CONNECTION);
        return;
    }
    _TBX_S_PVM_DP_SRSP_BACKPLAY_DATA& bp = cam->tBackPlay;
    // Taken before the switch, because the by-time reopen zeroes bp.dwFileHandle.
    const uint32_t handle = bp.dwFileHandle;
    int ok = 1;
    switch (body.iCtrlCode) {
    // Pause only stops BackPlayTimer from sending. Blocks are still fetched until the buffer limit
    // holds them back.
    case 1:
        bp.iPaused = 1;
        break;
    case 2:
        bp.iPaused = 0;
        break;
    case 4: {
        // Seeking needs an open file, so a second seek is refused while a seek's reopen is still
        // waiting for its answer.
        if (bp.iFlowState != TBX_D_PVM_DP_SRSP_BACKPLAY_FLOW_STATE_PLAYING) {
            ok = 0;
            break;
        }
        if (!bp.iTimeSpan) {
            // A single file is sought with the value used directly as the device's own position.
            ok = TBX_F_PVM_SRSP_PRO_SendFileRequest(cam, P3_DOWNLOAD_SEEK, kSeekSize, [&](unsigned char* p) {
                tbxbo::Put32(p + 24, handle);
                tbxbo::Put32(p + 28, body.dwValue);
            });
        } else {
            // In a span the value counts seconds from the span start: a span start of 1000 and a
            // value of 120 give a target of 1120.
            const int64_t target = bp.llSpanStart + body.dwValue;
            if (bp.iByTime) {
                // Older devices close the file and reopen it by time, with the span start moved to
                // the target only for the open.
                if (dev->usDevVersion < kVerSeekByTime) {
                    bp.tSpanStart = TBX_F_PVM_DP_SRSP_SecondsToDateTime(target);
                    TBX_F_PVM_SRSP_PRO_SendFileRequest(
                        cam, P3_DOWNLOAD_CLOSE, kCloseSize,
                        [&](unsigned char* p) { tbxbo::Put32(p + 24, handle); });
                    bp.dwFileHandle = 0;
                    // SendDownloadOpen reads tSpanStart, so it must be sent between the two
                    // assignments.
                    ok = TBX_F_PVM_SRSP_PRO_SendDownloadOpen(cam);
                    // Positions stay counted from the span's own start.
                    bp.tSpanStart = TBX_F_PVM_DP_SRSP_SecondsToDateTime(bp.llSpanStart);
                    if (ok) {
                        bp.iFlowState = TBX_D_PVM_DP_SRSP_BACKPLAY_FLOW_STATE_WAIT_DOWN_OPEN_RSP;
                        bp.llFlowStateTime = TBX_F_PVM_DP_Now();
                    }
                } else {
                    TBX_F_LOG_SR_ShowInfoF("[pmwe]verno >= 2.1.2,time seek");
                    const _TBX_S_TD_DATE_TIME t = TBX_F_PVM_DP_SRSP_SecondsToDateTime(target);
                    ok = TBX_F_PVM_SRSP_PRO_SendFileRequest(cam, P3_DOWNLOAD_SEEK_BY_TIME, kSeekByTimeSize,
                                                            [&](unsigned char* p) {
                                                                tbxbo::Put32(p + 24, handle);
                                                                TBX_F_PVM_OB_WriteDateTime(&t, p + 28, 12);
                                                            });
                }
            } else {
                const int cur = bp.iFileIndex;
                // A target inside the current file is reached with a seek within it: for a file of
                // 980–1100 and a target of 1050, the position is 70.
                const bool inCur = cur >= 0 && cur < static_cast<int>(bp.vFileList.size()) &&
                                   bp.vFileList[static_cast<size_t>(cur)].llStart <= target &&
                                   target < bp.vFileList[static_cast<size_t>(cur)].llEnd;
                if (inCur) {
                    const uint32_t pos =
                        static_cast<uint32_t>(target - bp.vFileList[static_cast<size_t>(cur)].llStart);
                    ok = TBX_F_PVM_SRSP_PRO_SendFileRequest(cam, P3_DOWNLOAD_SEEK, kSeekSize,
                                                            [&](unsigned char* p) {
                                                                tbxbo::Put32(p + 24, handle);
                                                                tbxbo::Put32(p + 28, pos);
                                                            });
                } else {
                    int idx = -1;
                    // Otherwise the first file that ends after the target is opened, at the
                    // target's offset when the target lies inside it, or at 0 when the target
                    // falls in a gap before it. No such file leaves idx at -1, which OpenSpanFile
                    // refuses.
                    for (size_t i = 0; i < bp.vFileList.size() && idx < 0; ++i) {
                        if (bp.vFileList[i].llEnd > target) {
                            idx = static_cast<int>(i);
                        }
                    }
                    const uint32_t off =
                        idx >= 0 && bp.vFileList[static_cast<size_t>(idx)].llStart < target
                            ? static_cast<uint32_t>(target - bp.vFileList[static_cast<size_t>(idx)].llStart)
                            : 0;
                    ok = TBX_F_PVM_SRSP_OpenSpanFile(cam, idx, off);
                }
            }
        }
        // Buffered frames are dropped, and iSeeking holds back play and block answers until the
        // seek answer or the open answer clears it.
        if (ok) {
            TBX_F_VPI_TOOLS_MFL_ClearListData(bp.hFrameList);
            bp.iSeeking = 1;
        } else {
            TBX_F_LOG_SR_WriteLogF(2, "%s", kTextSeekFail);
            if (bp.iTimeSpan) {
                TBX_F_LOG_SR_WriteLogF(2, "%s", kTextSpanSeekFail);
            }
        }
        break;
    }
    case 11: {
        int value = static_cast<int>(body.dwValue);
        value = value < 0 ? 0 : (value > 100 ? 100 : value);
        // The speed is clamped to 0..100 and written back into the order message at 32 before the
        // order is answered.
        tbxbo::Put32(in_pMsg + 32, static_cast<uint32_t>(value));
        // The mode is set even if the request fails. Skipping in BackPlayTimer begins only when
        // the device's answer brings iGop.
        bp.iIFrameOnly = 1;
        bp.iIFrameSpeed = value;
        ok = TBX_F_PVM_SRSP_PRO_SendFileRequest(cam, P3_DOWNLOAD_ONLY_IFRAME, kOnlyIFrameSize,
                                                [&](unsigned char* p) {
                                                    tbxbo::Put32(p + 24, handle);
                                                    tbxbo::Put32(p + 28, static_cast<uint32_t>(value));
                                                });
        if (!ok) {
            TBX_F_LOG_SR_WriteLogF(2, "%s", kTextIFrameFail);
        }
        break;
    }
    case 12:
        // Skipping stops at once, while iGop and the pace period are reset only by the device's
        // answer.
        bp.iIFrameOnly = 0;
        ok = TBX_F_PVM_SRSP_PRO_SendFileRequest(cam, P3_DOWNLOAD_RECOVER_ALLFRAME, kRecoverSize,
                                                [&](unsigned char* p) { tbxbo::Put32(p + 24, handle); });
        if (!ok) {
            TBX_F_LOG_SR_WriteLogF(2, "%s", kTextAllFrameFail);
        }
        break;
    default:
        TBX_F_LOG_SR_WriteLogF(2, "%s", kTextCtrlNotSupported);
        TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, TBX_D_PVM_ERRORCODE_NOT_SUPPORTED);
        return;
    }
    // Pause and resume always report success here.
    TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, ok ? 0 : TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
}
