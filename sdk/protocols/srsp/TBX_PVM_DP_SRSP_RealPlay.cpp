// SRSP live view: the orders that open, close and switch a camera's live stream, ask for
// key frames, control the stream and its quality, and steer PTZ; the device's answers to
// them; and the video and audio packets of a media connection turned into media frames.
#include "TBX_LOG_Server.h"
#include "TBX_PVM_DP_SRSP_ProDefine.h"
#include "TBX_PVM_DP_SRSP_Protocol.h"
#include "TBX_PVM_ErrorCode.h"
#include "TBX_SYS_ByteCursor.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// A media packet: the head, the 64-bit information word at 20, the timestamp at 28, then
// the frame's data.
struct MediaHead {
    // Packed bit fields. For video: codec in bits 0–3, frame kind in 4–7, width in 8–19, height in
    // 20–31, frame rate in 32–38 and module word in 39–53. For audio: codec in bits 0–3, sample
    // rate in 4–19, bits per sample in 32–47 and channels in 48–49.
    uint64_t ullInfo;
    uint32_t dwTimestamp;
    // Points into the caller's packet rather than a copy, so it is only valid as long as that
    // packet buffer is.
    const unsigned char* pData;
    int iDataLen;
};

// Reads the 64-bit word at offset 20 and the 32-bit timestamp at 28, then takes the rest of the
// packet as frame data. The reader's Ok state is returned, so a false result means the reads did
// not fit. A negative length is treated as an empty packet.
bool ReadMediaHead(const unsigned char* in_pPacket, int in_iLen, MediaHead* out_pHead) {
    tbxbo::Reader r(in_pPacket, in_iLen > 0 ? static_cast<size_t>(in_iLen) : 0);
    r.Seek(20);
    out_pHead->ullInfo = r.U64();
    out_pHead->dwTimestamp = r.U32();
    // Ties the offsets read above to the head size constant, so a change to either fails the build
    // rather than misreading packets.
    static_assert(20 + 8 + 4 == TBX_D_PVM_DP_SRSP_MEDIA_HEAD_SIZE);
    out_pHead->pData = r.Here();
    out_pHead->iDataLen = static_cast<int>(r.Left());
    return r.Ok();
}

// Texts in the GBK code page; the comments give them in readable form.
const char kTextOpenRealPlay[] = "\xB4\xF2\xBF\xAA\xCA\xB5\xCA\xB1\xD4\xA4\xC0\xC0"; // 打开实时预览
const char kTextGetQualityCap[] = "\xBB\xF1\xC8\xA1\xCA\xD3\xC6\xB5\xD6\xCA\xC1\xBF\xB5\xC8\xBC\xB6\xC4\xDC"
                                  "\xC1\xA6\xC1\xD0\xB1\xED"; // 获取视频质量等级能力列表
const char kTextGetQuality[] =
    "\xBB\xF1\xC8\xA1\xCA\xD3\xC6\xB5\xD6\xCA\xC1\xBF\xB5\xC8\xBC\xB6"; // 获取视频质量等级
const char kTextAnswerLog[] = "SRSP\xD0\xAD\xD2\xE9\xD3\xA6\xB4\xF0\xCF\xFB\xCF\xA2\xA3\xBA%"
                              "s\xA3\xAC\xBD\xE1\xB9\xFB\xA3\xBA%s."; // SRSP协议应答消息：%s，结果：%s.
const char kTextNoTrans[] =
    "\xB2\xE9\xD1\xAF\xCA\xC2\xCE\xF1\xCA\xFD\xBE\xDD\xCA\xA7\xB0\xDC."; // 查询事务数据失败.
// 请求只发I帧失败，原因：设备不支持该功能.
const char kTextOnlyIFrameOld[] =
    "\xC7\xEB\xC7\xF3\xD6\xBB\xB7\xA2I\xD6\xA1\xCA\xA7\xB0\xDC\xA3\xAC\xD4\xAD\xD2"
    "\xF2\xA3\xBA\xC9\xE8\xB1\xB8\xB2\xBB\xD6\xA7\xB3\xD6\xB8\xC3\xB9\xA6\xC4\xDC.";
// 获取视频质量等级能力列表失败，原因：设备不支持该协议.
const char kTextQualityCapOld[] =
    "\xBB\xF1\xC8\xA1\xCA\xD3\xC6\xB5\xD6\xCA\xC1\xBF\xB5\xC8\xBC\xB6\xC4\xDC\xC1"
    "\xA6\xC1\xD0\xB1\xED\xCA\xA7\xB0\xDC\xA3\xAC\xD4\xAD\xD2\xF2\xA3\xBA\xC9\xE8\xB1"
    "\xB8\xB2\xBB\xD6\xA7\xB3\xD6\xB8\xC3\xD0\xAD\xD2\xE9.";
// 获取视频质量等级失败，原因：设备不支持该协议.
const char kTextQualityOld[] =
    "\xBB\xF1\xC8\xA1\xCA\xD3\xC6\xB5\xD6\xCA\xC1\xBF\xB5\xC8\xBC\xB6\xCA\xA7\xB0\xDC"
    "\xA3\xAC\xD4\xAD\xD2\xF2\xA3\xBA\xC9\xE8\xB1\xB8\xB2\xBB\xD6\xA7\xB3\xD6\xB8\xC3"
    "\xD0\xAD\xD2\xE9.";
// 设置视频质量等级失败，原因：设备不支持该协议.
const char kTextSetQualityOld[] =
    "\xC9\xE8\xD6\xC3\xCA\xD3\xC6\xB5\xD6\xCA\xC1\xBF\xB5\xC8\xBC\xB6\xCA\xA7\xB0"
    "\xDC\xA3\xAC\xD4\xAD\xD2\xF2\xA3\xBA\xC9\xE8\xB1\xB8\xB2\xBB\xD6\xA7\xB3\xD6\xB8"
    "\xC3\xD0\xAD\xD2\xE9.";
// 切换通道：通道号和码流号相同.
const char kTextSwitchSame[] =
    "\xC7\xD0\xBB\xBB\xCD\xA8\xB5\xC0\xA3\xBA\xCD\xA8\xB5\xC0\xBA\xC5\xBA\xCD\xC2\xEB"
    "\xC1\xF7\xBA\xC5\xCF\xE0\xCD\xAC.";

// Compared against the device's custom code when a channel switch arrives.
const char kCustomVrql[] = "vrql";

// IMA ADPCM blocks of the device: 256 bytes, 505 samples.
constexpr int kAdpcmBlockBytes = 256;

// Frame kinds 1, 3, 4 and 5 are passed through numerically as the frame type. Any other kind, such
// as 0 or 2, becomes a P frame.
int FrameTypeOfKind(int in_iKind) {
    return in_iKind == 1 || in_iKind == 3 || in_iKind == 4 || in_iKind == 5 ? in_iKind
                                                                            : TBX_D_MON_FRAME_TYPE_P;
}

// Codec 2 gives MPEG4, 3 gives MJPEG and 4 gives H265. Every other value, including 0 and 1, falls
// back to H264.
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

// Reads an order body of type T into *out_pBody (true when it could).
template <typename T> auto BodyReader(T* out_pBody) {
    // The lambda keeps only the pointer. The body object must still exist when the lambda runs,
    // which holds because OpenCameraOrder calls it before returning. It reports success only when
    // the read returns exactly 1.
    return [out_pBody](const unsigned char* in_pBody, int in_iBodyLen) {
        return TBX_F_PVM_OB_Read(in_pBody, in_iBodyLen, out_pBody) == 1;
    };
}

} // namespace

// ---------------------------------------------------------------------------------------
// Requests.

int TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_PRO_SendProData_P2_REALPLAY(
    uint32_t in_dwLogicConnId, uint16_t in_usFuncId, const _TBX_S_PVM_DP_SRSP_DEV_DATA* in_pDev, int in_iChNo,
    int in_iStreamNo) {
    // Only body fields from offset 20 upward are written here. The bytes below are left as the
    // work buffer helper provides them.
    unsigned char* p = TBX_F_PVM_SRSP_PRO_GetWorkBuf(TBX_D_PVM_DP_SRSP_REALPLAY_OPEN_SIZE);
    if (p == nullptr) {
        return 0;
    }
    // Channel and stream are cut to 16 bits, so a channel of 70000 would go out as 4464.
    tbxbo::Put32(p + 20, static_cast<uint32_t>(in_pDev->iLoginId));
    tbxbo::Put16(p + 24, static_cast<uint16_t>(in_iChNo));
    tbxbo::Put16(p + 26, static_cast<uint16_t>(in_iStreamNo));
    // Transaction id 0: the answer is not found through transaction data. Instead, the open-answer
    // handler matches it through the connection it arrives on.
    return TBX_F_PVM_SRSP_PRO_SendWorkBuf(in_dwLogicConnId, in_usFuncId, 0,
                                          TBX_D_PVM_DP_SRSP_REALPLAY_OPEN_SIZE);
}

// The extended open goes on the stream's own connection and carries that connection's id at offset
// 28. No device record is asked for because the command connection is not used.
int TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_PRO_SendProData_P2_EX_REALPLAY_OPEN(
    const _TBX_S_PVM_DP_SRSP_CAMERA_DATA* in_pCamera) {
    unsigned char* p =
        TBX_F_PVM_SRSP_PRO_GetCameraWorkBuf(in_pCamera, TBX_D_PVM_DP_SRSP_EX_REALPLAY_OPEN_SIZE, nullptr);
    if (p == nullptr) {
        return 0;
    }
    tbxbo::Put16(p + 24, static_cast<uint16_t>(in_pCamera->iChNo));
    tbxbo::Put16(p + 26, static_cast<uint16_t>(in_pCamera->iStreamNo));
    tbxbo::Put32(p + 28, in_pCamera->dwStreamConnId);
    return TBX_F_PVM_SRSP_PRO_SendWorkBuf(in_pCamera->dwStreamConnId, P2_EX_REALPLAY_OPEN, 0,
                                          TBX_D_PVM_DP_SRSP_EX_REALPLAY_OPEN_SIZE);
}

// Unlike the open orders, the channel is written as 32 bits here, with the stream as 16 bits at
// 28. It is sent with transaction 0 on the command connection, so no answer is tracked.
int TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_PRO_SendProData_P2_FORCE_I_FRAME(
    const _TBX_S_PVM_DP_SRSP_CAMERA_DATA* in_pCamera) {
    const _TBX_S_PVM_DP_SRSP_DEV_DATA* dev = nullptr;
    unsigned char* p =
        TBX_F_PVM_SRSP_PRO_GetCameraWorkBuf(in_pCamera, TBX_D_PVM_DP_SRSP_FORCE_I_FRAME_SIZE, &dev);
    if (p == nullptr) {
        return 0;
    }
    tbxbo::Put32(p + 24, static_cast<uint32_t>(in_pCamera->iChNo));
    tbxbo::Put16(p + 28, static_cast<uint16_t>(in_pCamera->iStreamNo));
    return TBX_F_PVM_SRSP_PRO_SendWorkBuf(dev->dwOrderProTcpConnId, P2_FORCE_I_FRAME, 0,
                                          TBX_D_PVM_DP_SRSP_FORCE_I_FRAME_SIZE);
}

// Body layout: channel at 24, PTZ command at 28, then the three parameters at 32, 36 and 40, all
// 32-bit. The transaction id lets the answer find its kept order.
int TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_PRO_SendProData_P2_PTZ(
    const _TBX_S_PVM_DP_SRSP_CAMERA_DATA* in_pCamera, uint32_t in_dwTransId, int in_iPtzCmd,
    uint32_t in_dwParam1, uint32_t in_dwParam2, uint32_t in_dwParam3) {
    const _TBX_S_PVM_DP_SRSP_DEV_DATA* dev = nullptr;
    unsigned char* p = TBX_F_PVM_SRSP_PRO_GetCameraWorkBuf(in_pCamera, TBX_D_PVM_DP_SRSP_PTZ_SIZE, &dev);
    if (p == nullptr) {
        return 0;
    }
    tbxbo::Put32(p + 24, static_cast<uint32_t>(in_pCamera->iChNo));
    tbxbo::Put32(p + 28, static_cast<uint32_t>(in_iPtzCmd));
    tbxbo::Put32(p + 32, in_dwParam1);
    tbxbo::Put32(p + 36, in_dwParam2);
    tbxbo::Put32(p + 40, in_dwParam3);
    return TBX_F_PVM_SRSP_PRO_SendWorkBuf(dev->dwOrderProTcpConnId, P2_PTZ, in_dwTransId,
                                          TBX_D_PVM_DP_SRSP_PTZ_SIZE);
}

// The stream is named by the handle taken from an extended open answer, not by channel and stream
// number. The handle stays 0 when the stream was opened without the extended order.
int TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_PRO_SendProData_P2_CTRL_STREAM(
    const _TBX_S_PVM_DP_SRSP_CAMERA_DATA* in_pCamera, uint32_t in_dwTransId, int in_iValue1, int in_iValue2) {
    const _TBX_S_PVM_DP_SRSP_DEV_DATA* dev = nullptr;
    unsigned char* p =
        TBX_F_PVM_SRSP_PRO_GetCameraWorkBuf(in_pCamera, TBX_D_PVM_DP_SRSP_CTRL_STREAM_SIZE, &dev);
    if (p == nullptr) {
        return 0;
    }
    tbxbo::Put32(p + 24, in_pCamera->dwStreamHandle);
    tbxbo::Put32(p + 28, static_cast<uint32_t>(in_iValue1));
    tbxbo::Put32(p + 32, static_cast<uint32_t>(in_iValue2));
    return TBX_F_PVM_SRSP_PRO_SendWorkBuf(dev->dwOrderProTcpConnId, P2_CTRL_STREAM, in_dwTransId,
                                          TBX_D_PVM_DP_SRSP_CTRL_STREAM_SIZE);
}

// Same handle-based addressing as stream control, with the mode as a 32-bit value at 28.
int TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_PRO_SendProData_P2_ONLY_I_FRAME(
    const _TBX_S_PVM_DP_SRSP_CAMERA_DATA* in_pCamera, uint32_t in_dwTransId, int in_iMode) {
    const _TBX_S_PVM_DP_SRSP_DEV_DATA* dev = nullptr;
    unsigned char* p =
        TBX_F_PVM_SRSP_PRO_GetCameraWorkBuf(in_pCamera, TBX_D_PVM_DP_SRSP_ONLY_I_FRAME_SIZE, &dev);
    if (p == nullptr) {
        return 0;
    }
    tbxbo::Put32(p + 24, in_pCamera->dwStreamHandle);
    tbxbo::Put32(p + 28, static_cast<uint32_t>(in_iMode));
    return TBX_F_PVM_SRSP_PRO_SendWorkBuf(dev->dwOrderProTcpConnId, P2_ONLY_I_FRAME, in_dwTransId,
                                          TBX_D_PVM_DP_SRSP_ONLY_I_FRAME_SIZE);
}

// Body size follows the function id. Any id other than the two get functions is sized and handled
// as a set.
int TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_PRO_SendProData_P2_VIDEO_QUALITY(
    const _TBX_S_PVM_DP_SRSP_CAMERA_DATA* in_pCamera, uint16_t in_usFuncId, uint32_t in_dwTransId,
    int in_iLevel) {
    const int size = in_usFuncId == P2_GET_VIDEO_QUALITY_CAP     ? TBX_D_PVM_DP_SRSP_GET_QUALITY_CAP_SIZE
                     : in_usFuncId == P2_GET_VIDEO_QUALITY_LEVEL ? TBX_D_PVM_DP_SRSP_GET_QUALITY_LEVEL_SIZE
                                                                 : TBX_D_PVM_DP_SRSP_SET_QUALITY_LEVEL_SIZE;
    const _TBX_S_PVM_DP_SRSP_DEV_DATA* dev = nullptr;
    unsigned char* p = TBX_F_PVM_SRSP_PRO_GetCameraWorkBuf(in_pCamera, size, &dev);
    if (p == nullptr) {
        return 0;
    }
    // Get requests carry only channel and stream. The level at 28 is written for the set function
    // alone.
    tbxbo::Put16(p + 24, static_cast<uint16_t>(in_pCamera->iChNo));
    tbxbo::Put16(p + 26, static_cast<uint16_t>(in_pCamera->iStreamNo));
    if (in_usFuncId == P2_SET_VIDEO_QUALITY_LEVEL) {
        tbxbo::Put32(p + 28, static_cast<uint32_t>(in_iLevel));
    }
    return TBX_F_PVM_SRSP_PRO_SendWorkBuf(dev->dwOrderProTcpConnId, in_usFuncId, in_dwTransId, size);
}

// Called for a camera whose media connection is up. The open goes on that stream connection, so
// the answer arrives on it and is matched to this camera directly.
int TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_PRO_SendRealPlayOpen(
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA* io_pCamera) {
    const _TBX_S_PVM_DP_SRSP_DEV_DATA* dev = TBX_F_PVM_SRSP_GetDevData(io_pCamera->iDevPos);
    if (dev == nullptr) {
        return 0;
    }
    // Cleared so the command-connection answer matching does not pick this camera for an open it
    // did not send there.
    io_pCamera->iSwitchOpenPending = 0;
    // Devices above the extended version get the extended open, which returns a stream handle.
    // Devices at or below it get the plain open sent on the stream connection.
    if (dev->usDevVersion > TBX_D_PVM_DP_SRSP_VER_EX_REALPLAY) {
        return TBX_F_PVM_SRSP_PRO_SendProData_P2_EX_REALPLAY_OPEN(io_pCamera);
    }
    return TBX_F_PVM_SRSP_PRO_SendProData_P2_REALPLAY(io_pCamera->dwStreamConnId, P2_REALPLAY_OPEN, dev,
                                                      io_pCamera->iChNo, io_pCamera->iStreamNo);
}

// ---------------------------------------------------------------------------------------
// Answers and media packets.

void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_DoProData_P2_REALPLAY_OPEN(
    _TBX_S_PVM_DP_SRSP_LOGIC_TCP_CONN_DATA* io_pConn, _TBX_S_PVM_DP_SRSP_DEV_DATA* io_pDev,
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA* io_pCamera, const unsigned char* in_pPacket, int in_iLen) {
    // Handles the open answer for both the plain and extended forms, from either the stream
    // connection or the command connection.
    const char* step = "TBX_F_PVM_SRSP_DoProData_P2_REALPLAY_OPEN";
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA* cam = io_pCamera;
    // A switch sends its open on the command connection, which belongs to no single camera. The
    // pending camera that has waited longest is taken. For example, cameras stamped at 100 and 105
    // give the one at 100. Equal stamps keep the first in the device's list.
    if (io_pConn->iLogicConnType == TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_ORDER) {
        // The answer to a channel switch: the camera whose open went out here first.
        cam = nullptr;
        for (_TBX_S_PVM_DP_CAMERA_DATA* base : io_pDev->pCameraData) {
            _TBX_S_PVM_DP_SRSP_CAMERA_DATA* c = AsCamera(base);
            if (c != nullptr && c->iSwitchOpenPending &&
                c->iRealPlayFlowState == TBX_D_PVM_DP_SRSP_REALPLAY_FLOW_STATE_WAIT_OPEN_RSP &&
                (cam == nullptr || c->llStateTime < cam->llStateTime)) {
                cam = c;
            }
        }
    }
    // Also drops an answer that arrives on a media connection after the camera has left the
    // waiting state, for example after a close.
    if (cam == nullptr || cam->iRealPlayFlowState != TBX_D_PVM_DP_SRSP_REALPLAY_FLOW_STATE_WAIT_OPEN_RSP) {
        TBX_F_LOG_SR_WriteLogF(2, "%s iRealPlayFlowState error.", step);
        return;
    }
    char resultText[TBX_D_PVM_DEV_RESULT_TEXT_SIZE];
    // The device's result byte is turned into an error code and a text for the log. A result of 0
    // means success.
    int result = TBX_F_PVM_GetDevResultInfo(TBX_F_PVM_DP_SRSP_ReadHead(in_pPacket, in_iLen).byResult,
                                            resultText, sizeof resultText);
    TBX_F_LOG_SR_ShowInfoF(kTextAnswerLog, kTextOpenRealPlay, resultText);
    const bool extended = TBX_F_PVM_DP_SRSP_ReadHead(in_pPacket, in_iLen).usFuncId == P2_EX_REALPLAY_OPEN;
    // The extended answer carries the stream's handle after the head.
    tbxbo::Reader r(in_pPacket, in_iLen > 0 ? static_cast<size_t>(in_iLen) : 0);
    // The handle at 32 is read for every answer but only used for an extended one. A plain answer
    // too short for it is therefore not an error.
    r.Seek(32);
    const uint32_t handle = r.U32();
    static_assert(32 + 4 == TBX_D_PVM_DP_SRSP_EX_OPEN_RSP_MIN_SIZE);
    // Only a successful extended answer lacking the handle is turned into a failure. A refused
    // answer needs no handle.
    if (result == 0 && extended && !r.Ok()) {
        TBX_F_LOG_SR_WriteLogF(2, "%s iLen error: %d.", step, in_iLen);
        result = TBX_D_PVM_ERRORCODE_SYSTEM_ERROR;
    }
    // Cleared on both outcomes, so a finished switch cannot be picked again by the next answer on
    // the command connection.
    cam->iSwitchOpenPending = 0;
    if (result != 0) {
        // A refused stream leaves nothing open that a new open would trip over.
        TBX_F_PVM_SRSP_StopRealPlay(cam);
        TBX_F_PVM_SRSP_AnswerKeptOrder(&cam->tOrder, result);
        return;
    }
    if (extended) {
        cam->dwStreamHandle = handle;
    }
    // The state must be playing before held media is released. Released packets run through the
    // normal packet handlers, which would otherwise hold them again.
    cam->iRealPlayFlowState = TBX_D_PVM_DP_SRSP_REALPLAY_FLOW_STATE_PLAYING;
    // The stamp is refreshed here, and it also orders cameras when command-connection answers are
    // matched.
    cam->llStateTime = TBX_F_PVM_DP_Now();
    TBX_F_PVM_SRSP_AnswerKeptOrder(&cam->tOrder, 0);
    // The new stream's frames that came before this answer.
    TBX_F_PVM_DP_ReleaseHeldMedia(cam);
}

// Each held packet was stored whole, head included, so it is parsed again from scratch by the
// normal video or audio path.
void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_DP_DeliverHeldMedia(_TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                                               const _TBX_S_MON_MEDIA_FRAME_HEAD& in_tHead,
                                                               const unsigned char* in_pData,
                                                               int in_iDataLen) {
    // A held packet goes the way it would have gone had it come after the answer.
    if (in_tHead.iMediaType == TBX_D_MON_MEDIA_TYPE_VIDEO) {
        TBX_F_PVM_SRSP_DoMediaPacket_PE_VIDEO_FRAME(AsCamera(in_pCamera), in_pData, in_iDataLen);
    } else {
        TBX_F_PVM_SRSP_DoMediaPacket_PE_AUDIO_FRAME(AsCamera(in_pCamera), in_pData, in_iDataLen);
    }
}

// Returns true only when the packet was taken: the camera waits for an open answer, the media head
// is readable, and the hold call returns 1. On false, the caller handles the packet itself.
bool TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_HoldMediaPacket(_TBX_S_PVM_DP_SRSP_CAMERA_DATA* io_pCamera,
                                                                const unsigned char* in_pPacket, int in_iLen,
                                                                bool in_bVideo) {
    MediaHead m;
    if (io_pCamera->iRealPlayFlowState != TBX_D_PVM_DP_SRSP_REALPLAY_FLOW_STATE_WAIT_OPEN_RSP ||
        !ReadMediaHead(in_pPacket, in_iLen, &m)) {
        return false;
    }
    // Only the media type and, for video, the frame type are filled in. For audio the frame type
    // stays 0. The whole packet is stored, not only its data.
    _TBX_S_MON_MEDIA_FRAME_HEAD head{};
    head.iMediaType = in_bVideo ? TBX_D_MON_MEDIA_TYPE_VIDEO : TBX_D_MON_MEDIA_TYPE_AUDIO;
    if (in_bVideo) {
        head.iFrameType = FrameTypeOfKind(static_cast<int>((m.ullInfo >> 4) & 0x0F));
    }
    return TBX_F_PVM_DP_HoldMedia(io_pCamera, head, in_pPacket, in_iLen) == 1;
}

// Handles both the capability-list answer and the level answers. The answer's figures are written
// into the kept order before that order is answered.
void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_DoProData_P2_VIDEO_QUALITY(const unsigned char* in_pPacket,
                                                                           int in_iLen) {
    const char* step = "TBX_F_PVM_SRSP_DoProData_P2_VIDEO_QUALITY";
    const bool cap = TBX_F_PVM_DP_SRSP_ReadHead(in_pPacket, in_iLen).usFuncId == P2_GET_VIDEO_QUALITY_CAP;
    char resultText[TBX_D_PVM_DEV_RESULT_TEXT_SIZE];
    int result = TBX_F_PVM_GetDevResultInfo(TBX_F_PVM_DP_SRSP_ReadHead(in_pPacket, in_iLen).byResult,
                                            resultText, sizeof resultText);
    TBX_F_LOG_SR_ShowInfoF(kTextAnswerLog, cap ? kTextGetQualityCap : kTextGetQuality, resultText);
    const uint32_t transId = TBX_F_PVM_DP_SRSP_ReadHead(in_pPacket, in_iLen).dwTransId;
    _TBX_S_PVM_DP_SRSP_TRANS_DATA* trans = TBX_F_PVM_SRSP_GetTransData(transId);
    // Without transaction data there is no order to answer, so only the log records the answer.
    if (trans == nullptr || trans->tOrder.pData == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "%s", kTextNoTrans);
        return;
    }
    unsigned char* order = trans->tOrder.pData;
    const int orderLen = trans->tOrder.iLen;
    // Entries are copied only when the kept order has exactly this length. An order of any other
    // length is answered with the result alone, and nothing is copied into it.
    if (result == 0 && cap && orderLen == TBX_D_PVM_ORDER_BODY_OFFSET + 232) {
        // The count clamped to 0 to 8; the entries it counts must have arrived.
        tbxbo::Reader r(in_pPacket, in_iLen > 0 ? static_cast<size_t>(in_iLen) : 0);
        r.Seek(TBX_D_PVM_DP_SRSP_QUALITY_CAP_RSP_OFF_COUNT);
        int count = r.I32();
        static_assert(TBX_D_PVM_DP_SRSP_QUALITY_CAP_RSP_OFF_COUNT + 4 ==
                      TBX_D_PVM_DP_SRSP_QUALITY_CAP_RSP_OFF_ENTRY);
        // For example, a count of -3 becomes 0, and a count above the level limit is cut to that
        // limit. The span below then needs count times the entry size bytes after the count.
        count = count < 0
                    ? 0
                    : (count > TBX_D_PVM_VIDEO_CODEC_LEVEL_NUM ? TBX_D_PVM_VIDEO_CODEC_LEVEL_NUM : count);
        const unsigned char* entries =
            r.Span(static_cast<uint64_t>(count) * TBX_D_PVM_VIDEO_CODEC_LEVEL_SIZE);
        if (!r.Ok()) {
            TBX_F_LOG_SR_WriteLogF(2, "%s iLen error: %d.", step, in_iLen);
            result = TBX_D_PVM_ERRORCODE_SYSTEM_ERROR;
        } else {
            tbxbo::Put32(order + 28, static_cast<uint32_t>(count));
            // The second reader is bounded to the checked span, so each entry read stays inside
            // the bytes already verified.
            tbxbo::Reader e(entries, static_cast<size_t>(count) * TBX_D_PVM_VIDEO_CODEC_LEVEL_SIZE);
            for (int i = 0; i < count; ++i) {
                // Entry i lands at 32 plus i entry sizes in the order, so entry 2 starts at 32
                // plus twice the entry size.
                unsigned char* o = order + 32 + i * TBX_D_PVM_VIDEO_CODEC_LEVEL_SIZE;
                char name[16];
                // The name passes through a 16-byte buffer, and all 16 bytes are then copied into
                // the entry.
                e.Text(name, sizeof name);
                memcpy(o, name, sizeof name);
                e.Bytes(o + 16, 12); // the 32-bit value and four 16-bit values, as they are
            }
        }
    } else if (result == 0 && !cap && orderLen == TBX_D_PVM_ORDER_BODY_OFFSET + 8) {
        tbxbo::Reader r(in_pPacket, in_iLen > 0 ? static_cast<size_t>(in_iLen) : 0);
        r.Seek(28);
        const unsigned char* level = r.Span(4);
        static_assert(28 + 4 == TBX_D_PVM_DP_SRSP_QUALITY_LEVEL_RSP_MIN_SIZE);
        if (level == nullptr) {
            TBX_F_LOG_SR_WriteLogF(2, "%s iLen error: %d.", step, in_iLen);
            result = TBX_D_PVM_ERRORCODE_SYSTEM_ERROR;
        } else {
            memcpy(order + 28, level, 4);
        }
    }
    // Every path past the transaction lookup, including length errors, answers the kept order and
    // then removes the transaction.
    TBX_F_PVM_SRSP_AnswerKeptOrder(&trans->tOrder, result);
    TBX_F_PVM_SRSP_DeleteTransData(transId);
}

void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_DoMediaPacket_PE_VIDEO_FRAME(
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA* io_pCamera, const unsigned char* in_pPacket, int in_iLen) {
    // While an open answer is pending, packets are held rather than dropped, and the answer
    // handler releases them.
    if (TBX_F_PVM_SRSP_HoldMediaPacket(io_pCamera, in_pPacket, in_iLen, true)) {
        return;
    }
    MediaHead m;
    // The same log line covers both a wrong state and a short packet.
    if (io_pCamera->iRealPlayFlowState != TBX_D_PVM_DP_SRSP_REALPLAY_FLOW_STATE_PLAYING ||
        !ReadMediaHead(in_pPacket, in_iLen, &m)) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SRSP_DoMediaPacket_PE_VIDEO_FRAME iRealPlayFlowState error: %d.",
                               io_pCamera->iRealPlayFlowState);
        return;
    }
    const uint64_t info = m.ullInfo;
    const int dataLen = m.iDataLen;
    // The head lives in the camera record and is cleared for every frame, so no field carries over
    // from the previous one.
    _TBX_S_MON_MEDIA_FRAME_HEAD& head = io_pCamera->tFrameHead;
    head = _TBX_S_MON_MEDIA_FRAME_HEAD{};
    head.iMediaType = TBX_D_MON_MEDIA_TYPE_VIDEO;
    head.dwTimestamp = m.dwTimestamp;
    // For example, info 0x0000001943878014 gives codec 4 (H265), frame kind 1, width 1920, height
    // 1080, frame rate 25 and module word 0. Width and height can reach 4095, and the frame rate
    // can reach 127.
    head.iVideoCodecId = VideoCodecOf(static_cast<int>(info & 0x0F));
    head.iWidth = static_cast<int>((info >> 8) & 0xFFF);
    head.iHeight = static_cast<int>((info >> 20) & 0xFFF);
    head.iModuleWord = static_cast<int>((info >> 39) & 0x7FFF);
    head.iFrameRate = static_cast<int>((info >> 32) & 0x7F);
    head.iFrameType = FrameTypeOfKind(static_cast<int>((info >> 4) & 0x0F));

    // Group-of-pictures figures for the clear-cache rule and paced playback.
    TBX_F_PVM_DP_CountVideoFrame(io_pCamera, head.iFrameType == TBX_D_MON_FRAME_TYPE_I, dataLen,
                                 head.iFrameRate);
    // Nothing goes up before the first key frame: the decoder could not start on it.
    if (!io_pCamera->iKeyFrameSeen) {
        if (head.iFrameType != TBX_D_MON_FRAME_TYPE_I) {
            return;
        }
        io_pCamera->iKeyFrameSeen = 1;
    }
    // A frame with no data still updates the counts and the key-frame flag, but nothing is sent
    // up.
    if (dataLen > 0) {
        TBX_F_PVM_SRSP_SendMediaFrame(io_pCamera, &head, m.pData, dataLen);
    }
}

void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_DoMediaPacket_PE_AUDIO_FRAME(
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA* io_pCamera, const unsigned char* in_pPacket, int in_iLen) {
    const char* step = "TBX_F_PVM_SRSP_DoMediaPacket_PE_AUDIO_FRAME";
    if (TBX_F_PVM_SRSP_HoldMediaPacket(io_pCamera, in_pPacket, in_iLen, false)) {
        return;
    }
    MediaHead m;
    if (io_pCamera->iRealPlayFlowState != TBX_D_PVM_DP_SRSP_REALPLAY_FLOW_STATE_PLAYING ||
        !ReadMediaHead(in_pPacket, in_iLen, &m)) {
        TBX_F_LOG_SR_WriteLogF(2, "%s iRealPlayFlowState error: %d.", step, io_pCamera->iRealPlayFlowState);
        return;
    }
    // Audio uses a local head, unlike video, which reuses the camera's.
    const uint64_t info = m.ullInfo;
    const int codec = static_cast<int>(info & 0x0F);
    const unsigned char* data = m.pData;
    const int dataLen = m.iDataLen;
    _TBX_S_MON_MEDIA_FRAME_HEAD head{};
    head.iMediaType = TBX_D_MON_MEDIA_TYPE_AUDIO;
    head.dwTimestamp = m.dwTimestamp;
    // For example, info 0x000100100001F402 gives codec 2, a sample rate of 8000, 16 bits per
    // sample and 1 channel. The channel field can hold only 0 to 3.
    head.iAudioSampleRate = static_cast<int>((info >> 4) & 0xFFFF);
    head.iAudioBitsPerSample = static_cast<int>((info >> 32) & 0xFFFF);
    head.iAudioChannels = static_cast<int>((info >> 48) & 0x3);
    // Codec 1 goes up undecoded with codec id 20, and only when there is data.
    if (codec == 1) {
        head.iAudioCodecId = 20; // passed on as the device coded it
        if (dataLen > 0) {
            TBX_F_PVM_SRSP_SendMediaFrame(io_pCamera, &head, data, dataLen);
        }
        return;
    }
    switch (codec) {
    case 2:
    case 3:
        // Codecs 2 and 3 share one conversion. The flag passed is true only for codec 3.
        TBX_F_PVM_DP_SendG711AsPcm(io_pCamera, &head, codec == 3, data, dataLen);
        return;
    case 4:
        // A length that is not whole 256-byte blocks is only logged. For example, 600 bytes leaves
        // 88 over, and the data is still handed to the decoder.
        if (dataLen % kAdpcmBlockBytes != 0) {
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SRSP_DoMediaPacket_PE_VIDEO_FRAME iMediaDataLen error.");
        }
        TBX_F_PVM_SRSP_SendImaAdpcmAsPcm(io_pCamera, &head, data, dataLen);
        return;
    default:
        // Any other codec is dropped after the log line, and nothing is sent.
        TBX_F_LOG_SR_WriteLogF(2, "%s i_uiCodec error, i_uiCodec: %d.", step, codec);
        return;
    }
}

// Sends a video-typed head with the end-of-stream mark and no data. The channel switch sends it
// once its new open has gone out.
int TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_SendEndOfStreamFrame(
    const _TBX_S_PVM_DP_SRSP_CAMERA_DATA* in_pCamera) {
    _TBX_S_MON_MEDIA_FRAME_HEAD head{};
    head.iMediaType = TBX_D_MON_MEDIA_TYPE_VIDEO;
    head.iPlayEndMark = TBX_D_MON_PLAY_END_MARK_END_OF_STREAM;
    return TBX_F_PVM_SRSP_SendMediaFrame(in_pCamera, &head, nullptr, 0);
}

// ---------------------------------------------------------------------------------------
// Orders.

_TBX_S_PVM_DP_SRSP_CAMERA_DATA*
TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_GetOrderCamera(const unsigned char* in_pMsg, int in_iLen,
                                                          _TBX_S_PVM_DP_SRSP_DEV_DATA** out_ppDev,
                                                          bool in_bNeedOrderConn) {
    *out_ppDev = nullptr;
    // A message shorter than the order head cannot hold the 32-bit value at the body offset that
    // names the camera.
    if (in_iLen < TBX_D_PVM_ORDER_MSG_HEAD_SIZE) {
        return nullptr;
    }
    _TBX_S_PVM_DP_SRSP_DEV_DATA* dev = nullptr;
    // The lookup fills in the device together with the camera.
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA* cam =
        CameraOf(TBX_F_PVM_MSG_GetU32(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET), &dev);
    if (cam == nullptr) {
        return nullptr;
    }
    // The device must be logged in. The command connection is required only when the caller asks
    // for it. On every failure, the device out-pointer stays null.
    if (dev->iDevLoginState != TBX_D_PVM_DP_SRSP_DEV_LOGIN_STATE_LOGINED ||
        (in_bNeedOrderConn && TBX_F_PVM_DP_GetOrderConn(dev) == nullptr)) {
        return nullptr;
    }
    *out_ppDev = dev;
    return cam;
}

// Accepts an open only for an idle camera with no kept order. It then opens a media connection and
// leaves the device open to follow once that connection is up.
void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_DoOrderData_ORDER_OPEN_REALPLAY(unsigned char* in_pMsg,
                                                                                int in_iLen) {
    const char* step = "TBX_F_PVM_SRSP_DoOrderData_ORDER_OPEN_REALPLAY";
    _TBX_S_PVM_OB_OPEN_REALPLAY body;
    _TBX_S_PVM_DP_SRSP_DEV_DATA* dev = nullptr;
    // Live view asks on a media connection of its own: no command connection needed.
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA* cam = TBX_F_PVM_SRSP_GetOrderCamera(in_pMsg, in_iLen, &dev, false);
    // A missing camera and an unreadable body get the same system-error answer.
    if (cam == nullptr || TBX_F_PVM_OB_Read(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET,
                                            in_iLen - TBX_D_PVM_ORDER_BODY_OFFSET, &body) == 0) {
        TBX_F_LOG_SR_WriteLogF(2, "%s no camera.", step);
        TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
        return;
    }
    if (cam->iCameraWorkMode != TBX_D_PVM_DP_SRSP_CAMERA_WORK_MODE_IDLE) {
        TBX_F_LOG_SR_WriteLogF(2, "%s iCameraWorkMode error.", step);
        TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
        return;
    }
    // A kept order still waits for its answer: keeping this one would lose it.
    if (cam->tOrder.pData != nullptr ||
        cam->iRealPlayFlowState != TBX_D_PVM_DP_SRSP_REALPLAY_FLOW_STATE_IDLE) {
        TBX_F_LOG_SR_WriteLogF(2, "%s state fail.", step);
        TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
        return;
    }
    // Stream numbers above 1 need a device above the sub-stream version. For example, stream 2 on
    // a device at that version is refused with the sub-stream error.
    if (body.iStreamNo > 1 && dev->usDevVersion <= TBX_D_PVM_DP_SRSP_VER_SUB_STREAM) {
        TBX_F_LOG_SR_WriteLogF(2, "%s iStreamNo error: %d.", step, body.iStreamNo);
        TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, TBX_D_PVM_ERRORCODE_SUB_STREAM_NO_ERROR);
        return;
    }
    // The order is kept before the connection is opened, so a failure to open can be answered
    // through the kept order.
    if (TBX_F_PVM_SRSP_KeepOrder(&cam->tOrder, in_pMsg, in_iLen) == 0) {
        TBX_F_LOG_SR_WriteLogF(2, "%s TBX_F_PVM_SRSP_KeepOrder fail.", step);
        TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
        return;
    }
    // A negative stream number keeps the camera's current stream.
    if (body.iStreamNo >= 0) {
        cam->iStreamNo = body.iStreamNo;
    }
    if (TBX_F_PVM_SRSP_OpenCameraConn(cam, TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_MEDIA) == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "%s TBX_F_PVM_SRSP_OpenCameraConn fail.", step);
        TBX_F_PVM_SRSP_AnswerKeptOrder(&cam->tOrder, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
        return;
    }
    cam->iCameraWorkMode = TBX_D_PVM_DP_SRSP_CAMERA_WORK_MODE_REALPLAY;
    cam->iRealPlayFlowState = TBX_D_PVM_DP_SRSP_REALPLAY_FLOW_STATE_MEDIA_CONNECTING;
    // Per-stream flags start afresh: the key-frame gate closes again, and no stream handle is held
    // until an extended answer gives one.
    cam->iKeyFrameSeen = 0;
    cam->iResync = 0;
    cam->iClearCacheAsked = 0;
    cam->iSwitchOpenPending = 0;
    cam->dwStreamHandle = 0;
    cam->llStateTime = TBX_F_PVM_DP_Now();
}

// The camera is found by the connection id at the body offset. A camera that is not in live view
// still gets a success answer.
void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_DoOrderData_ORDER_CLOSE_REALPLAY(unsigned char* in_pMsg,
                                                                                 int in_iLen) {
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA* cam =
        TBX_F_PVM_SRSP_GetCameraDataByConnId(TBX_F_PVM_MSG_GetU32(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET));
    if (cam == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SRSP_DoOrderData_ORDER_CLOSE_REALPLAY no camera.");
        TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, TBX_D_PVM_ERRORCODE_NO_CONNECTION);
        return;
    }
    if (cam->iCameraWorkMode == TBX_D_PVM_DP_SRSP_CAMERA_WORK_MODE_REALPLAY) {
        // An open that still waits is answered too: every order gets its one answer.
        TBX_F_PVM_SRSP_AnswerKeptOrder(&cam->tOrder, TBX_D_PVM_ERRORCODE_NO_CONNECTION);
        // The pending open is answered before the stream is stopped, so the kept order is not left
        // unanswered by the stop.
        TBX_F_PVM_SRSP_StopRealPlay(cam);
    }
    // Cleared even outside live view, so command-connection answer matching cannot pick this
    // camera.
    cam->iSwitchOpenPending = 0;
    TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, 0);
}

// In the playing state, the change is made with a close of the old stream and an open of the new
// one, both on the command connection. The answer then arrives through the open-answer handler.
void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_DoOrderData_ORDER_SWITCH_CHANNEL(unsigned char* in_pMsg,
                                                                                 int in_iLen) {
    const char* step = "TBX_F_PVM_SRSP_DoOrderData_ORDER_SWITCH_CHANNEL";
    _TBX_S_PVM_OB_SWITCH_CHANNEL body;
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA* cam = nullptr;
    if (TBX_F_PVM_OB_Read(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET, in_iLen - TBX_D_PVM_ORDER_BODY_OFFSET,
                          &body) == 0 ||
        (cam = TBX_F_PVM_SRSP_GetCameraDataByConnId(body.dwCameraConnId)) == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "%s no camera.", step);
        TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, TBX_D_PVM_ERRORCODE_NO_CONNECTION);
        return;
    }
    _TBX_S_PVM_DP_SRSP_DEV_DATA* dev = TBX_F_PVM_SRSP_GetDevData(cam->iDevPos);
    // Devices with this custom code at or below the switch version get a not-supported answer
    // before anything else is checked.
    if (strcmp(dev->sCustomCode, kCustomVrql) == 0 &&
        dev->usDevVersion <= TBX_D_PVM_DP_SRSP_VER_VRQL_SWITCH) {
        TBX_F_LOG_SR_WriteLogF(2, "[vrql]version < 2.11, not support.");
        TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, TBX_D_PVM_ERRORCODE_NOT_SUPPORTED);
        return;
    }
    // 0xFFFF keeps the current value. For example, a camera on channel 3 given channel 0xFFFF and
    // stream 1 switches to channel 3, stream 1.
    const int ch = body.usChannel == 0xFFFF ? cam->iChNo : body.usChannel;
    const int stream = body.usStreamNo == 0xFFFF ? cam->iStreamNo : body.usStreamNo;
    // The values in force go back in the answer.
    TBX_F_PVM_MSG_SetU16(in_pMsg + 28, static_cast<uint16_t>(ch));
    TBX_F_PVM_MSG_SetU16(in_pMsg + 30, static_cast<uint16_t>(stream));
    // Asking for the values already in force succeeds at once, with no device traffic.
    if (ch == cam->iChNo && stream == cam->iStreamNo) {
        TBX_F_LOG_SR_ShowInfoF("%s", kTextSwitchSame);
        TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, 0);
        return;
    }
    // Idle and connecting cameras only record the new values. Waiting states are refused so that
    // their pending open keeps its answer.
    switch (cam->iRealPlayFlowState) {
    case TBX_D_PVM_DP_SRSP_REALPLAY_FLOW_STATE_IDLE:
    case TBX_D_PVM_DP_SRSP_REALPLAY_FLOW_STATE_MEDIA_CONNECTING:
        // Nothing asked of the device yet: the open to come names the new stream.
        cam->iChNo = ch;
        cam->iStreamNo = stream;
        cam->iKeyFrameSeen = 0;
        TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, 0);
        return;
    case TBX_D_PVM_DP_SRSP_REALPLAY_FLOW_STATE_PLAYING:
        break;
    default:
        // An open still waits for the device, and its order for its answer.
        TBX_F_LOG_SR_WriteLogF(2, "%s iRealPlayFlowState error: %d.", step, cam->iRealPlayFlowState);
        TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
        return;
    }
    // The new open must go on the command connection, so the device must be logged in and that
    // connection must exist.
    if (dev->iDevLoginState != TBX_D_PVM_DP_SRSP_DEV_LOGIN_STATE_LOGINED ||
        TBX_F_PVM_SRSP_GetLogicConnData(dev->dwOrderProTcpConnId) == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "%s no command connection.", step);
        TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, TBX_D_PVM_ERRORCODE_NO_CONNECTION);
        return;
    }
    // The close names the old channel and stream, so the camera fields are changed only after both
    // sends have gone out. If a send fails, the camera keeps its old values and the playing state.
    if (TBX_F_PVM_SRSP_PRO_SendProData_P2_REALPLAY(dev->dwOrderProTcpConnId, P2_REALPLAY_CLOSE, dev,
                                                   cam->iChNo, cam->iStreamNo) == 0 ||
        TBX_F_PVM_SRSP_PRO_SendProData_P2_REALPLAY(dev->dwOrderProTcpConnId, P2_REALPLAY_OPEN, dev, ch,
                                                   stream) == 0) {
        TBX_F_LOG_SR_WriteLogF(2, "%s TBX_F_PVM_SRSP_PRO_SendProData_P2_REALPLAY fail.", step);
        TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
        return;
    }
    cam->iChNo = ch;
    cam->iStreamNo = stream;
    // The waiting state and the pending flag together let the command-connection answer find this
    // camera.
    cam->iRealPlayFlowState = TBX_D_PVM_DP_SRSP_REALPLAY_FLOW_STATE_WAIT_OPEN_RSP;
    cam->iSwitchOpenPending = 1;
    cam->iKeyFrameSeen = 0;
    cam->llStateTime = TBX_F_PVM_DP_Now();
    // The device turns the media connection to the new stream before its answer comes over
    // the command connection: what beats the answer waits for it.
    TBX_F_PVM_DP_StartHoldingMedia(cam);
    // The kept order is answered when the open answer arrives, with success or the device's error.
    if (TBX_F_PVM_SRSP_KeepOrder(&cam->tOrder, in_pMsg, in_iLen) == 0) {
        TBX_F_LOG_SR_WriteLogF(2, "%s TBX_F_PVM_SRSP_KeepOrder fail.", step);
        TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
    }
    // Sent last, after the holding of media has begun.
    TBX_F_PVM_SRSP_SendEndOfStreamFrame(cam);
}

void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_DoOrderData_ORDER_QUERY_CUR_CHSTREAMNO(unsigned char* in_pMsg,
                                                                                       int in_iLen) {
    // The camera's current channel and stream are written into the reply fields of the order body,
    // and the order is answered with success.
    _TBX_S_PVM_OB_QUERY_CUR_CHSTREAMNO body;
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA* cam = nullptr;
    if (TBX_F_PVM_OB_Read(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET, in_iLen - TBX_D_PVM_ORDER_BODY_OFFSET,
                          &body) == 0 ||
        (cam = TBX_F_PVM_SRSP_GetCameraDataByConnId(body.dwCameraConnId)) == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SRSP_DoOrderData_ORDER_QUERY_CUR_CHSTREAMNO no camera.");
        TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, TBX_D_PVM_ERRORCODE_NO_CONNECTION);
        return;
    }
    body.usChannel = static_cast<uint16_t>(cam->iChNo);
    body.usStreamNo = static_cast<uint16_t>(cam->iStreamNo);
    TBX_F_PVM_OB_WriteReplyFields(&body, in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET,
                                  in_iLen - TBX_D_PVM_ORDER_BODY_OFFSET);
    TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, 0);
}

void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_DoOrderData_ORDER_FORCE_I_FRAME(unsigned char* in_pMsg,
                                                                                int in_iLen) {
    // Never answered.
    _TBX_S_PVM_DP_SRSP_DEV_DATA* dev = nullptr;
    // The command connection is required because the request goes out on it.
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA* cam = TBX_F_PVM_SRSP_GetOrderCamera(in_pMsg, in_iLen, &dev, true);
    if (cam == nullptr || TBX_F_PVM_SRSP_PRO_SendProData_P2_FORCE_I_FRAME(cam) == 0) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SRSP_DoOrderData_ORDER_FORCE_I_FRAME "
                                  "TBX_F_PVM_SRSP_PRO_SendProData_P2_FORCE_I_FRAME fail.");
    }
}

// Shared front part of the command-connection orders. The camera and command connection are
// checked before the body is read, so an order for a missing camera gets the no-connection answer
// even when its body is bad. On failure the order has already been answered, so the caller only
// returns.
_TBX_S_PVM_DP_SRSP_CAMERA_DATA* TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_OpenCameraOrder(
    unsigned char* in_pMsg, int in_iLen, const char* in_sStep,
    const std::function<bool(const unsigned char*, int)>& in_fnRead,
    _TBX_S_PVM_DP_SRSP_DEV_DATA** out_ppDev) {
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA* cam = TBX_F_PVM_SRSP_GetOrderCamera(in_pMsg, in_iLen, out_ppDev, true);
    if (cam == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "%s no camera or command connection.", in_sStep);
        TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, TBX_D_PVM_ERRORCODE_NO_CONNECTION);
        return nullptr;
    }
    if (!in_fnRead(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET, in_iLen - TBX_D_PVM_ORDER_BODY_OFFSET)) {
        TBX_F_LOG_SR_WriteLogF(2, "%s TBX_F_PVM_OB_Read fail.", in_sStep);
        TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
        return nullptr;
    }
    return cam;
}

_TBX_S_PVM_DP_SRSP_CAMERA_DATA*
TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_OpenSizedCameraOrder(unsigned char* in_pMsg, int in_iLen,
                                                                int in_iWantLen, const char* in_sStep,
                                                                _TBX_S_PVM_DP_SRSP_DEV_DATA** out_ppDev) {
    // The order must be exactly the wanted length. Once past this check, no body fields are read.
    if (in_iLen != in_iWantLen) {
        TBX_F_LOG_SR_WriteLogF(2, "%s iLen error: %d.", in_sStep, in_iLen);
        TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, TBX_D_PVM_ERRORCODE_PROTOCOL_PARAM_ERROR);
        return nullptr;
    }
    return TBX_F_PVM_SRSP_OpenCameraOrder(
        in_pMsg, in_iLen, in_sStep, [](const unsigned char*, int) { return true; }, out_ppDev);
}

// Creates transaction data for the camera's connection from the order, then sends with that
// transaction's id. Later the answer handler finds the kept order by the transaction id in the
// answer head.
void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_SendTransRequest(
    const _TBX_S_PVM_DP_SRSP_CAMERA_DATA* in_pCamera, unsigned char* in_pMsg, int in_iLen,
    const char* in_sStep, const char* in_sSend, const std::function<int(uint32_t)>& in_fnSend) {
    _TBX_S_PVM_DP_SRSP_TRANS_DATA* trans =
        TBX_F_PVM_SRSP_CreateTransData(in_pCamera->dwCameraConnId, in_pMsg, in_iLen);
    if (trans == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "%s TBX_F_PVM_SRSP_CreateTransData fail.", in_sStep);
        TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
        return;
    }
    // On a failed send, the transaction is deleted before the error answer, so nothing is left
    // waiting for an answer that will never come.
    if (in_fnSend(trans->dwTransId) == 0) {
        TBX_F_LOG_SR_WriteLogF(2, "%s %s fail.", in_sStep, in_sSend);
        TBX_F_PVM_SRSP_DeleteTransData(trans->dwTransId);
        TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
    }
}

void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_DoOrderData_ORDER_CTRL_MEDIA_STREAM(unsigned char* in_pMsg,
                                                                                    int in_iLen) {
    const char* step = "TBX_F_PVM_SRSP_DoOrderData_ORDER_CTRL_MEDIA_STREAM";
    _TBX_S_PVM_OB_CTRL_MEDIA_STREAM body;
    _TBX_S_PVM_DP_SRSP_DEV_DATA* dev = nullptr;
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA* cam =
        TBX_F_PVM_SRSP_OpenCameraOrder(in_pMsg, in_iLen, step, BodyReader(&body), &dev);
    if (cam == nullptr) {
        return;
    }
    // Devices at or below the extended version get a success answer with no request sent to the
    // device.
    if (dev->usDevVersion <= TBX_D_PVM_DP_SRSP_VER_EX_REALPLAY) {
        TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, 0);
        return;
    }
    TBX_F_PVM_SRSP_SendTransRequest(cam, in_pMsg, in_iLen, step,
                                    "TBX_F_PVM_SRSP_PRO_SendProData_P2_CTRL_STREAM",
                                    [&](uint32_t in_dwTransId) {
                                        return TBX_F_PVM_SRSP_PRO_SendProData_P2_CTRL_STREAM(
                                            cam, in_dwTransId, body.iSwitchOn, body.iMediaKind);
                                    });
}

void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_DoOrderData_ORDER_ONLY_I_FRAME(unsigned char* in_pMsg,
                                                                               int in_iLen) {
    const char* step = "TBX_F_PVM_SRSP_DoOrderData_ORDER_ONLY_I_FRAME";
    _TBX_S_PVM_OB_ONLY_I_FRAME body;
    _TBX_S_PVM_DP_SRSP_DEV_DATA* dev = nullptr;
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA* cam =
        TBX_F_PVM_SRSP_OpenCameraOrder(in_pMsg, in_iLen, step, BodyReader(&body), &dev);
    if (cam == nullptr) {
        return;
    }
    // Unlike stream control, older devices get a not-supported answer here.
    if (dev->usDevVersion <= TBX_D_PVM_DP_SRSP_VER_EX_REALPLAY) {
        TBX_F_LOG_SR_WriteLogF(2, "%s", kTextOnlyIFrameOld);
        TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, TBX_D_PVM_ERRORCODE_NOT_SUPPORTED);
        return;
    }
    TBX_F_PVM_SRSP_SendTransRequest(
        cam, in_pMsg, in_iLen, step, "TBX_F_PVM_SRSP_PRO_SendProData_P2_ONLY_I_FRAME",
        [&](uint32_t in_dwTransId) {
            return TBX_F_PVM_SRSP_PRO_SendProData_P2_ONLY_I_FRAME(cam, in_dwTransId, body.iOnlyIFrame);
        });
}

void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_DoOrderData_VIDEO_QUALITY(int in_iOrderCode,
                                                                          unsigned char* in_pMsg,
                                                                          int in_iLen) {
    const char* step = "TBX_F_PVM_SRSP_DoOrderData_VIDEO_QUALITY";
    // The level stays 0 except for a set. Get requests do not use it.
    int level = 0;
    // An order code that is neither the level get nor the level set is handled as the
    // capability-list get.
    uint16_t func = P2_GET_VIDEO_QUALITY_CAP;
    const char* oldText = kTextQualityCapOld;
    if (in_iOrderCode == ORDER_GET_VIDEO_QUALITY_LEVEL) {
        func = P2_GET_VIDEO_QUALITY_LEVEL;
        oldText = kTextQualityOld;
    } else if (in_iOrderCode == ORDER_SET_VIDEO_QUALITY_LEVEL) {
        func = P2_SET_VIDEO_QUALITY_LEVEL;
        oldText = kTextSetQualityOld;
    }
    _TBX_S_PVM_DP_SRSP_DEV_DATA* dev = nullptr;
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA* cam = TBX_F_PVM_SRSP_OpenCameraOrder(
        in_pMsg, in_iLen, step,
        [&](const unsigned char* in_pBody, int in_iBodyLen) {
            if (func != P2_SET_VIDEO_QUALITY_LEVEL) {
                return true;
            }
            _TBX_S_PVM_OB_SET_VIDEO_QUALITY_LEVEL body;
            if (TBX_F_PVM_OB_Read(in_pBody, in_iBodyLen, &body) != 1) {
                return false;
            }
            level = body.iLevel;
            return true;
        },
        &dev);
    if (cam == nullptr) {
        return;
    }
    // All three quality orders need a device above the extended version. Older ones get the
    // not-supported text for the order in hand.
    if (dev->usDevVersion <= TBX_D_PVM_DP_SRSP_VER_EX_REALPLAY) {
        TBX_F_LOG_SR_WriteLogF(2, "%s", oldText);
        TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, TBX_D_PVM_ERRORCODE_NOT_SUPPORTED);
        return;
    }
    TBX_F_PVM_SRSP_SendTransRequest(
        cam, in_pMsg, in_iLen, step, "TBX_F_PVM_SRSP_PRO_SendProData_P2_VIDEO_QUALITY",
        [&](uint32_t in_dwTransId) {
            return TBX_F_PVM_SRSP_PRO_SendProData_P2_VIDEO_QUALITY(cam, func, in_dwTransId, level);
        });
}

void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_DoOrderData_ORDER_PTZ(unsigned char* in_pMsg, int in_iLen) {
    const char* step = "TBX_F_PVM_SRSP_DoOrderData_ORDER_PTZ";
    _TBX_S_PVM_OB_PTZ body;
    _TBX_S_PVM_DP_SRSP_DEV_DATA* dev = nullptr;
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA* cam =
        TBX_F_PVM_SRSP_OpenCameraOrder(in_pMsg, in_iLen, step, BodyReader(&body), &dev);
    if (cam == nullptr) {
        return;
    }
    // PTZ has no version check. Any device that passes the camera and body checks gets the
    // request.
    TBX_F_PVM_SRSP_SendTransRequest(
        cam, in_pMsg, in_iLen, step, "TBX_F_PVM_SRSP_PRO_SendProData_P2_PTZ", [&](uint32_t in_dwTransId) {
            return TBX_F_PVM_SRSP_PRO_SendProData_P2_PTZ(cam, in_dwTransId, body.iPtzCmd, body.dwParam1,
                                                         body.dwParam2, body.dwParam3);
        });
}
