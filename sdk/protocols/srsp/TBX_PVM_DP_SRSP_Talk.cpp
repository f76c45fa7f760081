// SRSP talk: the talk connection and its start, the device's audio format from the start
// answer, and the client's talk audio converted to that format and sent as PE_AUDIO_FRAME
// packets (320 bytes of G.711, or 256-byte IMA ADPCM blocks of 505 samples each).
#include "TBX_LOG_Server.h"
#include "TBX_PVM_CODEC_G711.h"
#include "TBX_PVM_CODEC_ImaAdpcm.h"
#include "TBX_PVM_DP_SRSP_ProDefine.h"
#include "TBX_PVM_DP_SRSP_Protocol.h"
#include "TBX_PVM_ErrorCode.h"
#include "TBX_SYS_ByteCursor.h"

#include <cstring>

namespace {

// 开始语音对讲
const char kTextStartTalk[] = "\xBF\xAA\xCA\xBC\xD3\xEF\xD2\xF4\xB6\xD4\xBD\xB2";
const char kTextAnswerLog[] = "SRSP\xD0\xAD\xD2\xE9\xD3\xA6\xB4\xF0\xCF\xFB\xCF\xA2\xA3\xBA%"
                              "s\xA3\xAC\xBD\xE1\xB9\xFB\xA3\xBA%s."; // SRSP协议应答消息：%s，结果：%s.

// Size of the talk start request taken from the camera work buffer; the only field this code fills
// in is the channel number, at offset 24.
constexpr int kTalkStartSize = 44;
// The start answer must reach byte 44, because the four 32-bit audio fields are read from offset
// 28; the static_assert in the answer handler ties the two numbers together.
constexpr int kTalkStartRspMin = 44; // the format's 16 bytes from 28
// A G.711 packet carries 320 one-byte samples, so one 640-byte PCM16 frame from the client fills
// exactly one packet.
constexpr int kG711PacketBytes = 320;
// One ADPCM block is encoded from 1010 bytes of 16-bit PCM, that is 505 samples of 2 bytes each.
constexpr int kAdpcmPcmBytes = 1010; // 505 samples
constexpr int kAdpcmBlockBytes = 256;
// The staging vector is capped at 1048576 bytes; a frame that would push it past the cap is
// dropped whole instead of being staged in part.
constexpr size_t kMaxStage = 1 << 20; // what waits for a whole packet, at the most

} // namespace

// Takes a 44-byte work buffer, writes the channel into it and sends it on the talk connection. It
// returns 0 when no buffer is available and otherwise passes on the result of the send.
int TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_PRO_SendProData_P4_TALK_START(
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA* io_pCamera) {
    unsigned char* p = TBX_F_PVM_SRSP_PRO_GetCameraWorkBuf(io_pCamera, kTalkStartSize, nullptr);
    if (p == nullptr) {
        return 0;
    }
    tbxbo::Put32(p + 24, static_cast<uint32_t>(io_pCamera->iChNo));
    return TBX_F_PVM_SRSP_PRO_SendWorkBuf(io_pCamera->tTalk.dwTalkConnId, P4_TALK_START, 0, kTalkStartSize);
}

// Errors are answered at once. On success the order is kept and answered later, by the start
// answer handler or by a stop or failure. The answer handler accepts a start answer only in
// WAIT_START_RSP, not in the CONNECTING state set here.
void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_DoOrderData_ORDER_START_TALK(unsigned char* in_pMsg,
                                                                             int in_iLen) {
    const char* step = "TBX_F_PVM_SRSP_DoOrderData_ORDER_START_TALK";
    _TBX_S_PVM_OB_START_TALK body{};
    _TBX_S_PVM_DP_SRSP_DEV_DATA* dev = nullptr;
    // Talk runs on a connection of its own.
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA* cam = TBX_F_PVM_SRSP_GetOrderCamera(in_pMsg, in_iLen, &dev, false);
    if (cam == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "%s no camera.", step);
        TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, TBX_D_PVM_ERRORCODE_NO_CONNECTION);
        return;
    }
    // A second start while a talk is under way is refused with SYSTEM_ERROR and leaves the running
    // talk untouched.
    if (TBX_F_PVM_OB_Read(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET, in_iLen - TBX_D_PVM_ORDER_BODY_OFFSET,
                          &body) != 1 ||
        cam->tTalk.iFlowState != TBX_D_PVM_DP_SRSP_TALK_FLOW_STATE_IDLE) {
        TBX_F_LOG_SR_WriteLogF(2, "%s body or state error.", step);
        TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
        return;
    }
    // Keeping the order is what allows it to be answered later; if it cannot be kept, it is
    // answered right away.
    if (TBX_F_PVM_SRSP_KeepOrder(&cam->tTalk.tOrder, in_pMsg, in_iLen) == 0) {
        TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
        return;
    }
    cam->tTalk.iAskedCodec = body.iAudioCodecId;
    // A new session starts with an empty stage and a fresh ADPCM encoder state, so no samples or
    // predictor state carry over from an earlier talk.
    cam->tTalk.vStage.clear();
    cam->tTalk.tAdpcm = adpcm_hdr{};
    // The kept order is answered with OPEN_CONN_FAIL before StopTalk tears the talk down.
    if (TBX_F_PVM_SRSP_OpenCameraConn(cam, TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_TALK) == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "%s TBX_F_PVM_SRSP_OpenCameraConn fail.", step);
        TBX_F_PVM_SRSP_AnswerKeptOrder(&cam->tTalk.tOrder, TBX_D_PVM_ERRORCODE_OPEN_CONN_FAIL);
        TBX_F_PVM_SRSP_StopTalk(cam);
        return;
    }
    cam->tTalk.iFlowState = TBX_D_PVM_DP_SRSP_TALK_FLOW_STATE_CONNECTING;
    cam->tTalk.llFlowStateTime = TBX_F_PVM_DP_Now();
}

// The camera comes from the first 32-bit body field. A pending start is answered with
// NO_CONNECTION before the talk stops. The stop order itself always gets 0, even when no camera is
// found.
void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_DoOrderData_ORDER_STOP_TALK(unsigned char* in_pMsg,
                                                                            int in_iLen) {
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA* cam =
        in_iLen >= TBX_D_PVM_ORDER_MSG_HEAD_SIZE
            ? CameraOf(TBX_F_PVM_MSG_GetU32(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET))
            : nullptr;
    if (cam != nullptr) {
        TBX_F_PVM_SRSP_AnswerKeptOrder(&cam->tTalk.tOrder, TBX_D_PVM_ERRORCODE_NO_CONNECTION);
        TBX_F_PVM_SRSP_StopTalk(cam);
    }
    TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, 0);
}

// Accepted only while a start answer is awaited. The head's result byte is mapped through the
// device result table, where 0 means success, and the device's audio format is stored only when
// that result is 0 and all four fields could be read.
void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_DoProData_P4_TALK_START(
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA* io_pCamera, const unsigned char* in_pPacket, int in_iLen) {
    if (io_pCamera == nullptr ||
        io_pCamera->tTalk.iFlowState != TBX_D_PVM_DP_SRSP_TALK_FLOW_STATE_WAIT_START_RSP) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SRSP_DoProData_P4_TALK_START iFlowState error.");
        return;
    }
    const int byResult = TBX_F_PVM_DP_SRSP_ReadHead(in_pPacket, in_iLen).byResult;
    char resultText[TBX_D_PVM_DEV_RESULT_TEXT_SIZE];
    int result = TBX_F_PVM_GetDevResultInfo(byResult, resultText, sizeof resultText);
    TBX_F_LOG_SR_ShowInfoF(kTextAnswerLog, kTextStartTalk, resultText);
    // The device's audio: codec, bits per sample, sample rate and channels after the head.
    tbxbo::Reader r(in_pPacket, in_iLen > 0 ? static_cast<size_t>(in_iLen) : 0);
    r.Seek(28);
    const uint32_t devCodec = r.U32();
    const uint32_t bitsPerSample = r.U32();
    const uint32_t sampleRate = r.U32();
    const uint32_t channels = r.U32();
    static_assert(28 + 16 == kTalkStartRspMin);
    // The fields are read before this check, and Ok() is false if any read ran past the end. For
    // example, a 40-byte answer with result 0 still fails with SYSTEM_ERROR.
    if (result == 0 && !r.Ok()) {
        result = TBX_D_PVM_ERRORCODE_SYSTEM_ERROR;
    }
    if (result != 0) {
        TBX_F_LOG_SR_WriteLogF(2, "Start talk fail, fail code: %d.", byResult);
        TBX_F_PVM_SRSP_AnswerKeptOrder(&io_pCamera->tTalk.tOrder, result);
        TBX_F_PVM_SRSP_StopTalk(io_pCamera);
        return;
    }
    _TBX_S_PVM_DP_SRSP_TALK_DATA& talk = io_pCamera->tTalk;
    talk.dwDevCodec = devCodec;
    talk.dwBitsPerSample = bitsPerSample;
    talk.dwSampleRate = sampleRate;
    talk.dwChannels = channels;
    talk.iFlowState = TBX_D_PVM_DP_SRSP_TALK_FLOW_STATE_TALKING;
    talk.llFlowStateTime = TBX_F_PVM_DP_Now();
    TBX_F_PVM_SRSP_AnswerKeptOrder(&talk.tOrder, 0);
}

// Builds a 12-byte head: a 64-bit format word and then the timestamp, sent in front of the payload
// as PE_AUDIO_FRAME on the talk connection. The word holds the codec in bits 0-3, the low 16 bits
// of the sample rate in bits 4-19, the constant 16 at bit 20, bits per sample in bits 32-47 and
// channels in bits 48-49. For example, codec 2, 8000 Hz, 16 bits and 1 channel give
// 0x000100100101F402.
int TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_PRO_SendTalkAudio(
    const _TBX_S_PVM_DP_SRSP_CAMERA_DATA* in_pCamera, uint32_t in_dwTimestamp, const unsigned char* in_pData,
    int in_iLen) {
    const _TBX_S_PVM_DP_SRSP_TALK_DATA& talk = in_pCamera->tTalk;
    const uint64_t info = (static_cast<uint64_t>(talk.dwDevCodec) & 0x0F) |
                          ((static_cast<uint64_t>(talk.dwSampleRate) & 0xFFFF) << 4) | (uint64_t{16} << 20) |
                          ((static_cast<uint64_t>(talk.dwBitsPerSample) & 0xFFFF) << 32) |
                          ((static_cast<uint64_t>(talk.dwChannels) & 0x3) << 48);
    unsigned char head[12];
    tbxbo::Put64(head, info);
    tbxbo::Put32(head + 8, in_dwTimestamp);
    return TBX_F_PVM_SRSP_PRO_SendProDataToDev(talk.dwTalkConnId, PE_AUDIO_FRAME, 0, head, sizeof head,
                                               in_pData, in_iLen, TBX_D_PVM_NET_DATA_KIND_TALK);
}

// Frames are dropped unless they parse, carry data and the talk connection still exists. Codec 20
// or G711A is passed through only when the device codec matches (1 or 2). PCM16 is converted for
// device codec 2 (A-law), 3 (mu-law) or 4 (IMA ADPCM).
void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_DoOrderData_ORDER_MEDIA_DATA(unsigned char* in_pMsg,
                                                                             int in_iLen) {
    const char* step = "TBX_F_PVM_SRSP_DoOrderData_ORDER_MEDIA_DATA";
    _TBX_S_PVM_OB_MEDIA_DATA body{};
    if (TBX_F_PVM_OB_Read(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET, in_iLen - TBX_D_PVM_ORDER_BODY_OFFSET,
                          &body) != 1 ||
        body.iDataLen <= 0) {
        return;
    }
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA* cam = CameraOf(body.dwCameraConnId);
    if (cam == nullptr || cam->tTalk.dwTalkConnId == 0 ||
        TBX_F_PVM_SRSP_GetLogicConnData(cam->tTalk.dwTalkConnId) == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "%s no talk connection.", step);
        return;
    }
    _TBX_S_PVM_DP_SRSP_TALK_DATA& talk = cam->tTalk;
    const int codec = body.tFrameHead.iAudioCodecId;
    const uint32_t ts = body.tFrameHead.dwTimestamp;
    if (codec == 20 || codec == TBX_D_MON_CODEC_ID_G711A) {
        if ((codec == 20 && talk.dwDevCodec != 1) ||
            (codec == TBX_D_MON_CODEC_ID_G711A && talk.dwDevCodec != 2)) {
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SRSP_DoOrderData_ORDER_MEDIA_DATA dev no acc.");
            return;
        }
        if (TBX_F_PVM_SRSP_PRO_SendTalkAudio(cam, ts, body.pData, body.iDataLen) == 0) {
            TBX_F_LOG_SR_WriteLogF(2, "%s send fail.", step);
        }
        return;
    }
    if (codec != TBX_D_MON_CODEC_ID_PCM16) {
        TBX_F_LOG_SR_WriteLogF(
            2, "TBX_F_PVM_SRSP_DoOrderData_ORDER_MEDIA_DATA iAudioCodecId error, iAudioCodecId: %d.", codec);
        return;
    }
    // A trailing odd byte is ignored; for example, 641 bytes give 320 samples.
    const int samples = body.iDataLen / 2;
    if (talk.dwDevCodec == 2 || talk.dwDevCodec == 3) {
        // The cap is checked before resizing, so a frame that does not fit leaves the stage as it
        // was.
        if (talk.vStage.size() + static_cast<size_t>(samples) > kMaxStage) {
            TBX_F_LOG_SR_WriteLogF(2, "%s stage full.", step);
            return;
        }
        const size_t at = talk.vStage.size();
        talk.vStage.resize(at + static_cast<size_t>(samples));
        for (int i = 0; i < samples; ++i) {
            const int s = static_cast<int16_t>(tbxbo::Get16(body.pData + 2 * i));
            talk.vStage[at + static_cast<size_t>(i)] = talk.dwDevCodec == 2 ? linear2alaw(s) : linear2ulaw(s);
        }
        size_t sent = 0;
        // Every full 320-byte packet goes out with this frame's timestamp, and the remainder stays
        // staged. For example, 100 staged bytes plus 480 new bytes make 580, so one packet is sent
        // and 260 bytes are kept. Bytes from a failed send are still removed.
        while (talk.vStage.size() - sent >= kG711PacketBytes) {
            if (TBX_F_PVM_SRSP_PRO_SendTalkAudio(cam, ts, talk.vStage.data() + sent, kG711PacketBytes) == 0) {
                TBX_F_LOG_SR_WriteLogF(2, "%s send fail.", step);
            }
            sent += kG711PacketBytes;
        }
        talk.vStage.erase(talk.vStage.begin(), talk.vStage.begin() + static_cast<std::ptrdiff_t>(sent));
        return;
    }
    // Raw PCM bytes are staged and encoded only in whole 1010-byte blocks. For example, 2500
    // staged bytes give 2 blocks, sent as one 512-byte packet, and 480 bytes wait for the next
    // call. tAdpcm carries the encoder state across blocks and calls.
    if (talk.dwDevCodec == 4) {
        if (talk.vStage.size() + static_cast<size_t>(samples) * 2 > kMaxStage) {
            TBX_F_LOG_SR_WriteLogF(2, "%s stage full.", step);
            return;
        }
        talk.vStage.insert(talk.vStage.end(), body.pData, body.pData + samples * 2);
        const size_t blocks = talk.vStage.size() / kAdpcmPcmBytes;
        if (blocks == 0) {
            return;
        }
        std::vector<unsigned char> out(blocks * kAdpcmBlockBytes);
        for (size_t b = 0; b < blocks; ++b) {
            ima_adpcm_encoder(
                0, 0, &talk.tAdpcm, reinterpret_cast<char*>(talk.vStage.data() + b * kAdpcmPcmBytes),
                reinterpret_cast<char*>(out.data() + b * kAdpcmBlockBytes), kAdpcmPcmBytes / 2, 1);
        }
        if (TBX_F_PVM_SRSP_PRO_SendTalkAudio(cam, ts, out.data(), static_cast<int>(out.size())) == 0) {
            TBX_F_LOG_SR_WriteLogF(2, "%s send fail.", step);
        }
        // Only the PCM that was encoded is removed; a partial block stays staged.
        talk.vStage.erase(talk.vStage.begin(),
                          talk.vStage.begin() + static_cast<std::ptrdiff_t>(blocks * kAdpcmPcmBytes));
        return;
    }
    // Any other device codec is only logged, and the PCM frame is dropped.
    TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SRSP_DoOrderData_ORDER_MEDIA_DATA iDevAudioCodecId error.");
}
