// What the module core sends: answers to orders (at once, or kept and answered later, alone or
// through a transaction), media frames and PCM sent up, frames held until a new stream is
// confirmed, events, and the net requests to the protocol bus.
#include "TBX_PVM_DP_ModuleCore.h"

#include "TBX_LOG_Server.h"
#include "TBX_MEM_Manager.h"
#include "TBX_PVM_CODEC_G711.h"
#include "TBX_PVM_DP_ModuleCoreInternal.h"
#include "TBX_SYS_ByteOrder.h"

#include <bit>
#include <cstdlib>
#include <cstring>

namespace {

// The 20 zero bytes of the frame that tells the player to reopen its decoder.
const unsigned char kResetFrameData[20] = {};

} // namespace

// Writes in_iResult into the order message in place, then sends that same buffer back up as an
// order event. It returns 1 only when both steps succeed. A failed SetResponse returns 0 without a
// log line; only a failed send is logged, with in_sOp naming the caller's operation.
int TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_SendOrderAnswer(unsigned char* io_pMsg, int in_iMsgLen,
                                                          int in_iResult, const char* in_sOp) {
    if (TBX_F_PVM_ORDER_SetResponse(io_pMsg, in_iMsgLen, in_iResult) != 1) {
        return 0;
    }
    if (TBX_F_PVM_DP_SendOrderEventData(io_pMsg, in_iMsgLen) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_%s TBX_F_PVM_%s_SendOrderEventData fail.", Code(), in_sOp,
                               Code());
        return 0;
    }
    return 1;
}

// Copies the message into the order's own buffer so that it can still be answered after the
// caller's buffer is gone. A null order returns 0 and nothing is copied.
int TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_KeepOrder(_TBX_S_PVM_DP_BUF* io_pOrder,
                                                    const unsigned char* in_pMsg, int in_iMsgLen) {
    if (io_pOrder == nullptr) {
        return 0;
    }
    // The fault point is checked before the copy. When it returns 0, the copy is never attempted
    // and the path is the same as a failed allocation. The order is then left with iLen 0, which
    // AnswerKeptOrder treats as nothing kept.
    if (TBX_F_PVM_DP_FaultPoint() == 0 ||
        TBX_F_MEM_MG_SetDataToBuf(&io_pOrder->pData, &io_pOrder->iSize, &io_pOrder->iLen, in_pMsg,
                                  in_iMsgLen) != 1) {
        io_pOrder->iLen = 0; // the previous copy is gone either way
        return 0;
    }
    return 1;
}

// Returns 0 and sends nothing when no order is kept, that is, when the data is null or iLen is 0
// or less.
int TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_AnswerKeptOrder(_TBX_S_PVM_DP_BUF* io_pOrder, int in_iResult) {
    if (io_pOrder == nullptr || io_pOrder->pData == nullptr || io_pOrder->iLen <= 0) {
        return 0;
    }
    // Taken out first: the answer goes up once, whatever the callee does.
    _TBX_S_PVM_DP_BUF order = *io_pOrder;
    *io_pOrder = _TBX_S_PVM_DP_BUF{};
    // After uninit (m_iUninit nonzero), the kept order is still taken out and freed but never
    // sent, and the result is 0. Because the slot was emptied before the send, a call that
    // reenters through the callback finds nothing and returns 0.
    int sent = 0;
    if (m_iUninit == 0 && TBX_F_PVM_ORDER_SetResponse(order.pData, order.iLen, in_iResult) == 1) {
        sent = TBX_F_PVM_DP_SendOrderEventData(order.pData, order.iLen);
    }
    // The copy taken out is freed whether or not the send succeeded, so no order that was already
    // answered, or failed to be, stays behind.
    TBX_F_PVM_DP_FreeBuf(&order);
    return sent;
}

// Per-camera wrapper over KeepOrder using the camera's own order slot. A null camera gives 0.
int TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_SaveOrder(_TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                                    const unsigned char* in_pMsg, int in_iMsgLen) {
    return in_pCamera != nullptr ? TBX_F_PVM_DP_KeepOrder(&in_pCamera->tOrder, in_pMsg, in_iMsgLen) : 0;
}

// Answers the order saved by SaveOrder for this camera, at most once. A null camera gives 0.
int TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_SendOrderRespMsg(_TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                                           int in_iResult) {
    return in_pCamera != nullptr ? TBX_F_PVM_DP_AnswerKeptOrder(&in_pCamera->tOrder, in_iResult) : 0;
}

// Reads the first 32 bits of the kept order through tbxbo::Get32. It returns -1 when the data is
// null or shorter than the order head, so nothing is read past a short buffer.
int TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_OrderCodeOf(const _TBX_S_PVM_DP_BUF& in_tOrder) {
    return in_tOrder.pData != nullptr && in_tOrder.iLen >= TBX_D_PVM_ORDER_MSG_HEAD_SIZE
               ? static_cast<int>(tbxbo::Get32(in_tOrder.pData))
               : -1;
}

_TBX_S_PVM_DP_TRANS_DATA* TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_CreateTransData(uint32_t in_dwCameraConnId,
                                                                                const unsigned char* in_pMsg,
                                                                                int in_iMsgLen) {
    // The free slot is looked up before anything is allocated, so a full table fails without
    // allocating.
    const int pos = m_pTransData.FreeSlot();
    if (pos < 0) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_CreateTransData not idle pos.", Code());
        return nullptr;
    }
    // When the fault point returns 0, trans stays null and follows the same path as a failed new.
    auto* trans = TBX_F_PVM_DP_FaultPoint() != 0 ? new (std::nothrow) _TBX_S_PVM_DP_TRANS_DATA() : nullptr;
    if (trans == nullptr || TBX_F_PVM_DP_KeepOrder(&trans->tOrder, in_pMsg, in_iMsgLen) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_CreateTransData malloc fail.", Code());
        // Deleting a null pointer does nothing, so both failures share this path. A transaction
        // whose KeepOrder failed is freed here and never enters the table.
        delete trans;
        return nullptr;
    }
    // The transaction goes into the table only after its order copy succeeded, at the slot found
    // above. From here m_pTransData holds it until DeleteTransData removes it.
    m_pTransData.AddAt(static_cast<size_t>(pos), trans);
    trans->dwCameraConnId = in_dwCameraConnId;
    trans->llCreateTime = TBX_F_PVM_DP_Now();
    return trans;
}

_TBX_S_PVM_DP_TRANS_DATA* TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_GetTransData(uint32_t in_dwTransId) {
    // Looks the transaction up by its id in m_pTransData. The pointer stays in the table, and
    // DeleteTransData is the call that frees it.
    return m_pTransData.Find(in_dwTransId);
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_DeleteTransData(uint32_t in_dwTransId) {
    // Remove takes the entry out of the table and it is deleted here. If Remove returns null for
    // an unknown id, the delete does nothing.
    delete m_pTransData.Remove(in_dwTransId);
}

int TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_SendMsgToUp_ORDER_NOTIFY_DISCONNECT(
    const _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera, int in_iReason, const char* in_sText) {
    // The message has a fixed size. The builder must return exactly sizeof msg; any other count,
    // or a null camera, returns 0 without sending or logging.
    unsigned char msg[TBX_D_PVM_ORDER_BODY_OFFSET + 72];
    if (in_pCamera == nullptr ||
        TBX_F_PVM_ORDER_BuildNotifyDisconnect(static_cast<uint32_t>(m_iVendorId), in_pCamera->dwCameraConnId,
                                              in_iReason, in_sText, msg, sizeof msg) != sizeof msg) {
        return 0;
    }
    if (TBX_F_PVM_DP_SendOrderEventData(msg, sizeof msg) != 1) {
        TBX_F_LOG_SR_WriteLogF(
            2, "TBX_F_PVM_%s_SendMsgToUp_ORDER_NOTIFY_DISCONNECT TBX_F_PVM_%s_SendOrderEventData fail.",
            Code(), Code());
        return 0;
    }
    return 1;
}

int TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_SendMediaDataToUp(const _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                                            const _TBX_S_MON_MEDIA_FRAME_HEAD* in_pFrameHead,
                                                            const unsigned char* in_pMediaDataBuf,
                                                            int in_iMediaDataLen) {
    // Rejects empty frames with a log line before the shared frame path. SendMediaFrame itself
    // accepts a zero-length body.
    if (in_pMediaDataBuf == nullptr || in_iMediaDataLen <= 0) {
        TBX_F_LOG_SR_WriteLogF(
            2, "TBX_F_PVM_%s_SendMediaDataToUp in_pMediaDataBuf == NULL || in_iMediaDataLen <= 0.", Code());
        return 0;
    }
    return TBX_F_PVM_DP_SendMediaFrame(in_pCamera, in_pFrameHead, in_pMediaDataBuf, in_iMediaDataLen);
}

// The common path for every media frame sent up. It fills an outbound media body that points at
// the caller's data, asks the order layer for the encoded size, builds the event into m_tUpMsg and
// sends it.
int TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_SendMediaFrame(const _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                                         const _TBX_S_MON_MEDIA_FRAME_HEAD* in_pFrameHead,
                                                         const unsigned char* in_pData, int in_iDataLen) {
    // A zero length is allowed with null data, but a positive length needs data.
    if (in_pCamera == nullptr || in_pFrameHead == nullptr || in_iDataLen < 0 ||
        (in_iDataLen > 0 && in_pData == nullptr)) {
        return 0;
    }
    _TBX_S_PVM_OB_MEDIA_DATA body{};
    body.dwCameraConnId = in_pCamera->dwCameraConnId;
    body.tFrameHead = *in_pFrameHead;
    body.pData = in_pData;
    body.iDataLen = in_iDataLen;
    const int size = TBX_F_PVM_ORDER_GetEventSize(&body);
    // One message buffer for every frame, grown as needed: the callee copies what it needs.
    if (size <= 0 || TBX_F_PVM_DP_FaultPoint() == 0 ||
        tbxdpcore::GrowBuf(&m_tUpMsg.pData, &m_tUpMsg.iSize, 0, size) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_SendMediaDataToUp malloc fail.", Code());
        return 0;
    }
    // The build must fill exactly size bytes; otherwise nothing is sent.
    if (TBX_F_PVM_ORDER_BuildEvent(static_cast<uint32_t>(m_iVendorId), &body, m_tUpMsg.pData, size) != size) {
        return 0;
    }
    if (TBX_F_PVM_DP_SendOrderEventData(m_tUpMsg.pData, size) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_SendMediaDataToUp TBX_F_PVM_%s_SendOrderEventData fail.",
                               Code(), Code());
        return 0;
    }
    return 1;
}

// Sends a frame whose head is all zero except the stream-reset media type, with kResetFrameData as
// its 20-byte body, through the normal frame path.
int TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_SendStreamResetFrame(const _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) {
    _TBX_S_MON_MEDIA_FRAME_HEAD head{};
    head.iMediaType = TBX_D_MON_MEDIA_TYPE_STREAM_RESET;
    return TBX_F_PVM_DP_SendMediaFrame(in_pCamera, &head, kResetFrameData, sizeof kResetFrameData);
}

// Returns the shared m_vPcm, grown to at least in_iSamples shorts. The buffer never shrinks, and
// the pointer holds only until a later call grows it. The upper bound keeps in_iSamples * 2 plus
// the frame head within INT32_MAX.
short* TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_GetPcmBuf(int in_iSamples) {
    // The decoded frame must still fit one order message.
    if (in_iSamples <= 0 || in_iSamples > (INT32_MAX - TBX_D_PVM_NET_MEDIA_FRAME_HEAD_SIZE) / 2) {
        return nullptr;
    }
    // resize may throw; the exception is caught so that the failure comes back as nullptr.
    try {
        if (m_vPcm.size() < static_cast<size_t>(in_iSamples)) {
            m_vPcm.resize(static_cast<size_t>(in_iSamples));
        }
    } catch (...) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_SendMediaDataToUp malloc fail.", Code());
        return nullptr;
    }
    return m_vPcm.data();
}

int TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_SendPcmToUp(const _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                                      const _TBX_S_MON_MEDIA_FRAME_HEAD* in_pFrameHead,
                                                      int in_iSamples) {
    // Sends samples already written into m_vPcm, so GetPcmBuf with at least in_iSamples must come
    // first. A count above the buffer's size returns 0.
    if (in_iSamples <= 0 || static_cast<size_t>(in_iSamples) > m_vPcm.size()) {
        return 0;
    }
    // 16-bit little-endian samples, whatever the host order: on a big-endian host each sample
    // is rewritten in its own two bytes.
    short* pcm = m_vPcm.data();
    auto* bytes = reinterpret_cast<unsigned char*>(pcm);
    // On little-endian hosts this loop is not compiled at all, because the samples are already in
    // wire order. Each sample is read before its own two bytes are rewritten, so doing it in place
    // loses nothing.
    if constexpr (std::endian::native != std::endian::little) {
        for (int i = 0; i < in_iSamples; ++i) {
            const uint16_t sample = static_cast<uint16_t>(pcm[i]);
            tbxbo::Put16(bytes + 2 * i, sample);
        }
    }
    // The copied head keeps the caller's other fields; only the codec id is changed. Example: 160
    // samples go up as 320 bytes.
    _TBX_S_MON_MEDIA_FRAME_HEAD head = *in_pFrameHead;
    head.iAudioCodecId = TBX_D_MON_CODEC_ID_PCM16;
    return TBX_F_PVM_DP_SendMediaFrame(in_pCamera, &head, bytes, in_iSamples * 2);
}

int TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_SendG711AsPcm(const _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                                        const _TBX_S_MON_MEDIA_FRAME_HEAD* in_pFrameHead,
                                                        bool in_bMuLaw, const unsigned char* in_pData,
                                                        int in_iDataLen) {
    // One G.711 byte decodes to one 16-bit sample, so the byte count is the sample count. Example:
    // 160 input bytes give 160 samples and a 320-byte PCM frame. Null data or a length of 0 or
    // less gives 0.
    short* pcm = in_pData != nullptr ? TBX_F_PVM_DP_GetPcmBuf(in_iDataLen) : nullptr;
    if (pcm == nullptr) {
        return 0;
    }
    if (in_bMuLaw) {
        g711u_decode(pcm, in_pData, in_iDataLen);
    } else {
        g711a_decode(pcm, in_pData, in_iDataLen);
    }
    return TBX_F_PVM_DP_SendPcmToUp(in_pCamera, in_pFrameHead, in_iDataLen);
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_StartHoldingMedia(_TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) {
    // Anything held from an earlier hold is dropped first, so a new hold never starts with old
    // frames.
    TBX_F_PVM_DP_DropHeldMedia(in_pCamera);
    in_pCamera->iHoldMedia = 1;
}

// Returns 0 when the camera is not holding, so the caller sends the frame on itself. It returns 1
// when the frame was taken, whether it was kept or dropped.
int TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_HoldMedia(_TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                                    const _TBX_S_MON_MEDIA_FRAME_HEAD& in_tHead,
                                                    const unsigned char* in_pData, int in_iDataLen) {
    if (in_pCamera->iHoldMedia == 0) {
        return 0;
    }
    const bool key =
        in_tHead.iMediaType == TBX_D_MON_MEDIA_TYPE_VIDEO && in_tHead.iFrameType == TBX_D_MON_FRAME_TYPE_I;
    if (key) {
        in_pCamera->vHeldMedia.clear();
        in_pCamera->llHeldMediaBytes = 0;
    } else if (in_pCamera->vHeldMedia.empty()) {
        return 1; // nothing to show it after
    }
    const int len = in_pData != nullptr && in_iDataLen > 0 ? in_iDataLen : 0;
    if (in_pCamera->llHeldMediaBytes + len > TBX_D_PVM_DP_MAX_HELD_MEDIA_LEN ||
        in_pCamera->vHeldMedia.size() >= TBX_D_PVM_DP_MAX_HELD_MEDIA_NUM || TBX_F_PVM_DP_FaultPoint() == 0) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_HoldMedia held media dropped: %d frames, %lld bytes.", Code(),
                               static_cast<int>(in_pCamera->vHeldMedia.size()),
                               static_cast<long long>(in_pCamera->llHeldMediaBytes));
        in_pCamera->vHeldMedia.clear();
        in_pCamera->llHeldMediaBytes = 0;
        return 1;
    }
    try {
        // Both the data copy and push_back may throw; either failure is handled like going over a
        // limit.
        in_pCamera->vHeldMedia.push_back(
            _TBX_S_PVM_DP_HELD_MEDIA{in_tHead, std::vector<unsigned char>(in_pData, in_pData + len)});
    } catch (...) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_HoldMedia malloc fail.", Code());
        in_pCamera->vHeldMedia.clear();
        in_pCamera->llHeldMediaBytes = 0;
        return 1;
    }
    // The bytes are added only after the push succeeded, so llHeldMediaBytes stays equal to the
    // sum of the held frames' sizes.
    in_pCamera->llHeldMediaBytes += len;
    return 1;
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_ReleaseHeldMedia(_TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) {
    // Taken out first: a frame handed back may end the hold or the stream again.
    std::vector<_TBX_S_PVM_DP_HELD_MEDIA> held;
    // The camera's hold state is reset before the first delivery, so it is already "not holding"
    // while the up-calls run. Frames are then handed back in arrival order.
    held.swap(in_pCamera->vHeldMedia);
    in_pCamera->iHoldMedia = 0;
    in_pCamera->llHeldMediaBytes = 0;
    // The id is copied so that the check below needs nothing read from a camera that may have been
    // freed.
    const uint32_t id = in_pCamera->dwCameraConnId;
    for (const _TBX_S_PVM_DP_HELD_MEDIA& m : held) {
        // The camera may be gone after an up-call: the frames left go with it.
        if (TBX_F_PVM_DP_QueryCameraDataByCameraConnId(id, nullptr) != in_pCamera) {
            return;
        }
        TBX_F_PVM_DP_DeliverHeldMedia(in_pCamera, m.tHead, m.vData.data(), static_cast<int>(m.vData.size()));
    }
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_DropHeldMedia(_TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) {
    in_pCamera->iHoldMedia = 0;
    in_pCamera->llHeldMediaBytes = 0;
    // Swapping with an empty temporary also releases the vector's capacity, which clear would
    // keep.
    std::vector<_TBX_S_PVM_DP_HELD_MEDIA>().swap(in_pCamera->vHeldMedia);
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_DeliverHeldMedia(_TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                                            const _TBX_S_MON_MEDIA_FRAME_HEAD& in_tHead,
                                                            const unsigned char* in_pData, int in_iDataLen) {
    // The send result is ignored, so one failed frame does not stop the rest of a release.
    TBX_F_PVM_DP_SendMediaFrame(in_pCamera, &in_tHead, in_pData, in_iDataLen);
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_CountVideoFrame(_TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                                           bool in_bKeyFrame, int in_iDataLen,
                                                           int in_iFrameRate) {
    if (in_bKeyFrame) {
        // Skipped when nothing has been counted yet, as on the first key frame. This avoids a
        // division by zero and keeps the earlier stats.
        if (in_pCamera->iCurGopFrames > 0) {
            in_pCamera->iGopFrames = in_pCamera->iCurGopFrames;
            const int64_t avg = in_pCamera->llCurGopBytes / in_pCamera->iCurGopFrames;
            in_pCamera->iGopAvgFrameSize = static_cast<int32_t>(avg > INT32_MAX ? INT32_MAX : avg);
        }
        in_pCamera->iCurGopFrames = 0;
        in_pCamera->llCurGopBytes = 0;
    }
    // Both counters stop at their maximum instead of wrapping.
    if (in_pCamera->iCurGopFrames < INT32_MAX) {
        ++in_pCamera->iCurGopFrames;
    }
    if (in_iDataLen > 0 && in_pCamera->llCurGopBytes < INT64_MAX - in_iDataLen) {
        in_pCamera->llCurGopBytes += in_iDataLen;
    }
    // A frame rate of 0 or less leaves the last known rate in place.
    if (in_iFrameRate > 0) {
        in_pCamera->iFrameRate = in_iFrameRate;
    }
}

int TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_SendNetEventData(unsigned char* in_pData, int in_iDataLen) {
    // Without a registered callback nothing can go up, and the result is 0.
    if (m_pfnCallback == nullptr) {
        return 0;
    }
    return TBX_F_PVM_SendUpMsg(m_pfnCallback, m_pUser, TBX_D_PVM_EVENT_KIND_NET_MSG,
                               static_cast<uint32_t>(m_iVendorId), in_pData, in_iDataLen,
                               "TBX_F_PVM_SendNetEventData");
}

int TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_SendOrderEventData(unsigned char* in_pData, int in_iDataLen) {
    if (m_pfnCallback == nullptr) {
        return 0;
    }
    // Every order answer, event and media frame in this file leaves through this call, tagged with
    // the order-message kind and the vendor id.
    return TBX_F_PVM_SendUpMsg(m_pfnCallback, m_pUser, TBX_D_PVM_EVENT_KIND_ORDER_MSG,
                               static_cast<uint32_t>(m_iVendorId), in_pData, in_iDataLen,
                               "TBX_F_PVM_SendOrderEventData");
}

int TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_SendNetRequMsg_NET_TCP_CONNECT(
    const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn, const _TBX_S_PVM_DP_DEV_DATA* in_pDev,
    uint8_t in_byTransMode) {
    unsigned char msg[TBX_D_PVM_NET_TCP_CONNECT_SIZE];
    // A null connection or device returns 0. So does a build that does not fill the whole
    // fixed-size message.
    if (in_pConn == nullptr || in_pDev == nullptr ||
        TBX_F_PVM_NET_BuildTcpConnectRequ(msg, sizeof msg, in_pDev->sDevId, in_pDev->sHost, in_pDev->usPort,
                                          in_pConn->dwProTcpConnId, in_byTransMode) != sizeof msg) {
        TBX_F_LOG_SR_WriteLogF(
            2, "TBX_F_PVM_%s_SendNetRequMsg_NET_TCP_CONNECT TBX_F_PVM_NET_BuildTcpConnectRequ fail.", Code());
        return 0;
    }
    if (TBX_F_PVM_DP_SendNetEventData(msg, sizeof msg) != 1) {
        TBX_F_LOG_SR_WriteLogF(
            2, "TBX_F_PVM_%s_SendNetRequMsg_NET_TCP_CONNECT TBX_F_PVM_%s_SendNetEventData fail.", Code(),
            Code());
        return 0;
    }
    return 1;
}

int TBX_C_PVM_DP_ModuleCore::SendNetConnRequ(int in_iMsgFunc, const char* in_sOp, uint32_t in_dwProTcpConnId,
                                             uint32_t in_dwBusTcpConnId) {
    unsigned char msg[TBX_D_PVM_NET_CONN_MSG_SIZE];
    // Shared by the requests that carry only a message function and the two connection ids. Only
    // the send decides the result, and in_sOp only names the caller in the log.
    TBX_F_PVM_NET_BuildConnMsg(msg, sizeof msg, in_iMsgFunc, TBX_D_PVM_NET_MSG_TYPE_REQUEST,
                               in_dwProTcpConnId, in_dwBusTcpConnId);
    if (TBX_F_PVM_DP_SendNetEventData(msg, sizeof msg) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_%s TBX_F_PVM_%s_SendNetEventData fail.", Code(), in_sOp,
                               Code());
        return 0;
    }
    return 1;
}

int TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_SendNetRequMsg_NET_TCP_DISCONNECT(uint32_t in_dwProTcpConnId,
                                                                            uint32_t in_dwBusTcpConnId) {
    return SendNetConnRequ(NET_TCP_DISCONNECT, "SendNetRequMsg_NET_TCP_DISCONNECT", in_dwProTcpConnId,
                           in_dwBusTcpConnId);
}

int TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_SendNetRequMsg_NET_REQU_CLEAR_CACHE(uint32_t in_dwProTcpConnId,
                                                                              uint32_t in_dwBusTcpConnId) {
    return SendNetConnRequ(NET_REQU_CLEAR_CACHE, "SendNetRequMsg_NET_REQU_CLEAR_CACHE", in_dwProTcpConnId,
                           in_dwBusTcpConnId);
}

int TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_SendNetRequMsg_NET_SWITCH_MEDIA_TRANS_MODE(
    const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn, int in_iTransMode) {
    unsigned char msg[TBX_D_PVM_NET_SWITCH_MODE_SIZE];
    // Only the send decides the result of this request.
    TBX_F_PVM_NET_BuildSwitchMediaTransMode(msg, sizeof msg, in_pConn->dwProTcpConnId,
                                            in_pConn->dwBusTcpConnId, in_iTransMode);
    if (TBX_F_PVM_DP_SendNetEventData(msg, sizeof msg) != 1) {
        TBX_F_LOG_SR_WriteLogF(
            2, "TBX_F_PVM_%s_SendNetRequMsg_NET_SWITCH_MEDIA_TRANS_MODE TBX_F_PVM_%s_SendNetEventData fail.",
            Code(), Code());
        return 0;
    }
    return 1;
}

int TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_SendNetRequMsg_NET_SEND_DATA(uint32_t in_dwProTcpConnId,
                                                                       uint32_t in_dwBusTcpConnId,
                                                                       const unsigned char* in_pDataBuf,
                                                                       int in_iDataLen, int in_iDataKind) {
    if (in_pDataBuf == nullptr || in_iDataLen <= 0) {
        TBX_F_LOG_SR_WriteLogF(
            2, "TBX_F_PVM_%s_SendNetRequMsg_NET_SEND_DATA in_pDataBuf == NULL || in_iDataLen <= 0.", Code());
        return 0;
    }
    // The bound keeps the header plus the data within INT32_MAX / 2, so size cannot overflow int.
    // A fault point returning 0 is reported like a failed allocation.
    if (in_iDataLen > INT32_MAX / 2 - TBX_D_PVM_NET_SEND_DATA_HEAD_SIZE || TBX_F_PVM_DP_FaultPoint() == 0) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_SendNetRequMsg_NET_SEND_DATA malloc fail.", Code());
        return 0;
    }
    const int size = TBX_D_PVM_NET_SEND_DATA_HEAD_SIZE + in_iDataLen;
    // The buffer is allocated fresh on each call, unlike media frames, which reuse m_tUpMsg. It is
    // freed below whether or not the build and send succeed.
    auto* msg = static_cast<unsigned char*>(malloc(static_cast<size_t>(size)));
    if (msg == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_SendNetRequMsg_NET_SEND_DATA malloc fail.", Code());
        return 0;
    }
    int ok = 0;
    // If the build does not fill exactly size bytes, ok stays 0 and nothing is sent or logged.
    if (TBX_F_PVM_NET_BuildSendData(msg, size, in_dwProTcpConnId, in_dwBusTcpConnId, 0, in_iDataKind,
                                    in_pDataBuf, in_iDataLen) == size) {
        ok = TBX_F_PVM_DP_SendNetEventData(msg, size);
        if (ok != 1) {
            TBX_F_LOG_SR_WriteLogF(
                2, "TBX_F_PVM_%s_SendNetRequMsg_NET_SEND_DATA TBX_F_PVM_%s_SendNetEventData fail.", Code(),
                Code());
        }
    }
    free(msg);
    return ok;
}

int TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_SendProDataToUp(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                          const unsigned char* in_pDhProDataBuf,
                                                          int in_iDhProDataLen, int in_iDataKind) {
    // The data is checked before the connection, so an empty buffer is logged even when the
    // connection is null.
    if (in_pDhProDataBuf == nullptr || in_iDhProDataLen <= 0) {
        TBX_F_LOG_SR_WriteLogF(
            2, "TBX_F_PVM_%s_SendProDataToUp in_pDhProDataBuf == NULL || in_iDhProDataLen <= 0.", Code());
        return 0;
    }
    if (in_pConn == nullptr) {
        return 0;
    }
    return TBX_F_PVM_DP_SendNetRequMsg_NET_SEND_DATA(in_pConn->dwProTcpConnId, in_pConn->dwBusTcpConnId,
                                                     in_pDhProDataBuf, in_iDhProDataLen, in_iDataKind);
}

// Finds the camera's device and creates a logic TCP connection for it. It then sends the connect
// request to the bus and returns the new connection. A null camera or unknown device returns
// nullptr before anything is created.
_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*
TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_OpenCameraConn(_TBX_S_PVM_DP_CAMERA_DATA* in_pCamera, int in_iConnType,
                                                     uint8_t in_byTransMode) {
    _TBX_S_PVM_DP_DEV_DATA* dev =
        in_pCamera != nullptr ? TBX_F_PVM_DP_GetDevData(in_pCamera->iDevPos) : nullptr;
    if (dev == nullptr) {
        return nullptr;
    }
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn = TBX_F_PVM_DP_LogicConn_CreateLogicTcpConnData(
        in_iConnType, in_pCamera->iDevPos, in_pCamera->iCameraPos);
    if (conn == nullptr) {
        return nullptr;
    }
    if (TBX_F_PVM_DP_SendNetRequMsg_NET_TCP_CONNECT(conn, dev, in_byTransMode) != 1) {
        // If the request cannot be sent, the new connection is dropped by its id, so no connection
        // without a request stays behind.
        TBX_F_PVM_DP_DropLogicConnById(conn->dwProTcpConnId);
        return nullptr;
    }
    return conn;
}
