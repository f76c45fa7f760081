// The player's getVideoData on frames with arbitrary heads. A player is made through the camera
// factory on a synchronous layer without bus whose device answers every order at once; its
// camera is connected and playing (no decoder thread: this program takes the frames). Each
// frame of the input goes up the layer as a module's media event, then getVideoData runs until
// it gives nothing. Whatever it hands on must be a video frame at or after the first key frame,
// with the head's fields mapped and an exact copy of the bytes; a frame it holds back must be
// one before the first key frame, not video, or an end-of-stream mark.
//
// Input: frames, each a 60-byte head (little-endian words as on the wire), a 16-bit
// little-endian data length and that many bytes (the last one may be short).
#include "DEVEvizuv.h"
#include "KXSPlayer.h"
#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_Camera.h"
#include "TBX_MPI_MON_PrCamera.h"
#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_NXTP_SynPrWork.h"
#include "TBX_NXTP_SynServer.h"
#include "TBX_PVM_OrderBody.h"
#include "TBX_PVM_OrderMsg.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

namespace {

void Check(bool ok) {
    if (!ok) {
        abort();
    }
}

_TBX_S_NXTP_SYN_MODULE_DATA* g_pLayer = nullptr;
uint32_t g_dwCameraId = 0;

void Put32(std::vector<uint8_t>& m, size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        m[off + i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

uint32_t Get32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The device: every order with a transaction id is answered at once with result 0.
int Send(void*, const unsigned char* msg, int len, int) {
    if (len < 28) {
        return 1;
    }
    if (Get32(msg) == ORDER_CAMERA_CONNECT) {
        g_dwCameraId = Get32(msg + 24);
    }
    if (Get32(msg + 8) == 0) {
        return 1;
    }
    std::vector<uint8_t> answer(msg, msg + len);
    Put32(answer, 4, TBX_D_PVM_ORDER_MSG_TYPE_RESPONSE);
    Put32(answer, 16, 0);
    TBX_F_NXTP_SYN_EventDataCallback(g_pLayer, answer.data(), static_cast<int>(answer.size()));
    return 1;
}

void OnClient(void*, unsigned char*, int) {}

int GetInfo(void*, _TBX_S_MPI_MON_CLIENT_DATA*, _TBX_S_MPI_MON_CAMERA_CLIENT_INFO* out) {
    out->hNxtpSyn = g_pLayer;
    out->iMsgLanguage = 1;
    out->iOrderTimeout = 1000;
    out->iMediaTimeout = 15;
    return 1;
}

int Cached(void*, _TBX_S_MPI_MON_CLIENT_DATA*, const char*, _TBX_S_MPI_MON_CAMERA_DEV_INFO* out) {
    out->iConnMode = TBX_D_DEV_CONN_MODE_DIRECT_IP;
    out->dwVendorId = 2060;
    TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam(out->sConnParam, 2060, "", "127.0.0.1", 34567, "admin", "pw", 1,
                                              0);
    return 1;
}

void MediaEvent(const _TBX_S_MON_MEDIA_FRAME_HEAD& head, const uint8_t* data, size_t len) {
    // Order head (24 bytes), camera connection id, frame head, data length, data.
    std::vector<uint8_t> m(24 + 4 + 64 + len, 0);
    Put32(m, 0, ORDER_MEDIA_DATA);
    Put32(m, 12, 2060);
    Put32(m, 20, static_cast<uint32_t>(m.size() - 24));
    Put32(m, 24, g_dwCameraId);
    TBX_F_MON_MEDIA_FRAME_HEAD_Write(&head, m.data() + 28, 60);
    Put32(m, 88, static_cast<uint32_t>(len));
    if (len > 0) {
        memcpy(m.data() + 92, data, len);
    }
    TBX_F_NXTP_SYN_EventDataCallback(g_pLayer, m.data(), static_cast<int>(m.size()));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    av_log_set_level(AV_LOG_QUIET);
    TBX_F_LOG_SR_SetIfShowLog(0);
    TBX_F_LOG_SR_SetIfWriteLogToFile(0);
    g_pLayer = new _TBX_S_NXTP_SYN_MODULE_DATA;
    TBX_F_NXTP_SYN_TRANS_PR_InitData(g_pLayer);
    g_pLayer->pfnSendMsg = &Send;
    g_pLayer->pfnClientCallback = &OnClient;
    static _TBX_S_MPI_MON_CAMERA_CLIENT_SOURCE source{};
    source.pfnGetClientInfo = &GetInfo;
    source.pfnQueryCachedDevParam = &Cached;
    TBX_F_MPI_MON_PR_SetCameraClientSource(&source);
    static int client = 0;
    DEVEvizuv::shareClient()->setClient(reinterpret_cast<_TBX_S_MPI_MON_CLIENT_DATA*>(&client));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (g_pLayer == nullptr) {
        LLVMFuzzerInitialize(nullptr, nullptr);
    }
    std::unique_ptr<KXSPlayer> player = KXSPlayer::initWithDeviceId("fuzz-dev");
    Check(player != nullptr);
    TBX_I_MPI_MON_Camera* camera = player->pCamera();
    Check(camera->TBX_F_MPI_MON_Camera_Connect(1000) == 0);
    Check(camera->TBX_F_MPI_MON_Camera_Play(0, 0) == 0);

    bool keySeen = false;
    size_t at = 0;
    int frames = 0;
    while (at + 60 <= size && frames < 64) {
        _TBX_S_MON_MEDIA_FRAME_HEAD head{};
        TBX_F_MON_MEDIA_FRAME_HEAD_Read(data + at, 60, &head);
        at += 60;
        size_t len = 0;
        if (at + 2 <= size) {
            len = std::min<size_t>(static_cast<size_t>(data[at]) | static_cast<size_t>(data[at + 1]) << 8,
                                   size - at - 2);
            at += 2;
        }
        const std::vector<uint8_t> bytes(data + at, data + at + len);
        at += len;
        ++frames;
        MediaEvent(head, bytes.data(), bytes.size());

        const bool queued = camera->TBX_F_MPI_MON_Camera_GetResidualFrameNum(TBX_D_MON_FRAME_KIND_VIDEO) > 0;
        MediaDataFramePtr record = player->getVideoData();
        if (!queued) {
            Check(record == nullptr);
            continue;
        }
        // A playback's end-of-stream record is a marker, never a picture, even as a key frame.
        const bool picture = head.iMediaType == TBX_D_MON_MEDIA_TYPE_VIDEO &&
                             head.iPlayEndMark != TBX_D_MON_PLAY_END_MARK_END_OF_STREAM;
        keySeen = keySeen || (picture && head.iFrameType == TBX_D_MON_FRAME_TYPE_I);
        Check((record != nullptr) == (picture && keySeen));
        if (record) {
            Check(record->length == bytes.size());
            Check(bytes.empty() || memcmp(record->data, bytes.data(), bytes.size()) == 0);
            Check(record->codecType == KXSPlayer::codecTypeOfCodecId(head.iVideoCodecId));
            Check(record->pts == head.dwPosition);
            Check(record->frameType == static_cast<uint64_t>(static_cast<int64_t>(head.iFrameType)));
            Check(record->width == head.iWidth && record->height == head.iHeight);
            Check(record->frameRate == static_cast<uint32_t>(head.iFrameRate));
            Check(player->storedState() == KXSPlayerStatePlaying);
        } else {
            Check(player->storedState() == (keySeen ? KXSPlayerStatePlaying : KXSPlayerStateNew));
        }
        Check(player->getVideoData() == nullptr);
    }
    Check(player->stopUntilDone());
    Check(player->pCamera() == nullptr);
    return 0;
}
