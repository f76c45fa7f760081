// Random order messages handed up to the synchronous layer as the bus thread hands them:
// as they come, as events of a registered camera (the camera connection id at offset 24
// replaced by a live one, no transaction id), or as the answer to a call in progress (its
// transaction id put in). Whatever the layer passes on must lie inside the message: data
// pointers and lengths within what was received, the alarm record 96 bytes with its text
// terminated, state texts terminated inside their 64-byte field, replies the answer's
// bytes from offset 24.
//
// Input: byte 0 picks the way, byte 1 the camera (for an answer, bit 2 makes the call a
// device state query), the rest is the message.
#include "TBX_LOG_Server.h"
#include "TBX_NXTP_SynPrWork.h"
#include "TBX_NXTP_SynServer.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void Check(bool ok) {
    if (!ok) {
        abort();
    }
}

const unsigned char* g_pBegin = nullptr;
const unsigned char* g_pEnd = nullptr;
std::vector<unsigned char> g_vAnswer; // handed up from inside the send of a call

void CheckSpan(const unsigned char* p, int len) {
    Check(len >= 0);
    if (len > 0) {
        Check(p >= g_pBegin && p + len <= g_pEnd);
    }
}

void OnMedia(void*, uint32_t, int kind, uint32_t, _TBX_S_MON_MEDIA_FRAME_HEAD* head, unsigned char* data,
             int len) {
    Check(kind == TBX_D_NXTP_SYN_MEDIA_KIND_LIVE || kind == TBX_D_NXTP_SYN_MEDIA_KIND_DOWNLOAD);
    Check(head != nullptr);
    CheckSpan(data, len);
}

void OnAlarm(void*, uint32_t id, unsigned char* record, int len) {
    Check(len == TBX_D_NXTP_SYN_ALARM_RECORD_SIZE);
    uint32_t first = static_cast<uint32_t>(record[0]) | static_cast<uint32_t>(record[1]) << 8 |
                     static_cast<uint32_t>(record[2]) << 16 | static_cast<uint32_t>(record[3]) << 24;
    Check(first == id);
    Check(memchr(record + TBX_D_NXTP_SYN_ALARM_REC_TEXT, 0, TBX_D_NXTP_SYN_ALARM_REC_TEXT_SIZE) != nullptr);
}

void OnTimer(void*, uint32_t) {}

void OnState(void*, uint32_t, int kind, uint32_t, int, char* text) {
    if (kind == TBX_D_NXTP_SYN_STATE_KIND_DISCONNECT) {
        Check(text != nullptr && memchr(text, 0, 64) != nullptr);
    } else {
        Check(kind == TBX_D_NXTP_SYN_STATE_KIND_DOWNLOAD_STATE ||
              kind == TBX_D_NXTP_SYN_STATE_KIND_DOWNLOAD_PERCENT);
        Check(text == nullptr);
    }
}

void OnPort(void*, uint32_t, unsigned char* data, int len) {
    CheckSpan(data, len);
}

void OnClient(void*, unsigned char* data, int len) {
    CheckSpan(data, len);
}

int Send(void* user, const unsigned char* msg, int len, int) {
    auto* layer = static_cast<_TBX_S_NXTP_SYN_MODULE_DATA*>(user);
    if (!g_vAnswer.empty() && len >= 12) {
        memcpy(g_vAnswer.data() + 8, msg + 8, 4);
        g_pBegin = g_vAnswer.data();
        g_pEnd = g_pBegin + g_vAnswer.size();
        TBX_F_NXTP_SYN_EventDataCallback(layer, g_vAnswer.data(), static_cast<int>(g_vAnswer.size()));
    }
    return 1;
}

struct Rig {
    _TBX_S_NXTP_SYN_MODULE_DATA* layer = new _TBX_S_NXTP_SYN_MODULE_DATA;
    uint32_t cams[4] = {};
    Rig() {
        TBX_F_LOG_SR_SetIfShowLog(0);
        TBX_F_LOG_SR_SetIfWriteLogToFile(0);
        TBX_F_NXTP_SYN_TRANS_PR_InitData(layer);
        layer->pfnSendMsg = &Send;
        layer->pSendUser = layer;
        layer->pfnClientCallback = &OnClient;
        for (int i = 0; i < 3; ++i) {
            cams[i] = TBX_F_NXTP_SYN_CreateCameraData(layer, &OnMedia, nullptr, &OnAlarm, nullptr, &OnTimer,
                                                      nullptr, &OnState, nullptr, &OnPort, nullptr);
        }
        // One camera without callbacks.
        cams[3] = TBX_F_NXTP_SYN_CreateCameraData(layer, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                  nullptr, nullptr, nullptr, nullptr);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Rig rig;
    if (size < 2 || size > (1u << 20)) {
        return 0;
    }
    const int way = data[0] % 3;
    const uint32_t cam = rig.cams[data[1] % 4];
    std::vector<unsigned char> msg(data + 2, data + size);
    const int len = static_cast<int>(msg.size());
    if (way == 2 && (data[1] & 4) != 0) {
        // The answer to a device state query: states of the devices asked, texts kept ended.
        g_vAnswer = msg;
        _TBX_S_NXTP_SYN_DEV_STATE_DATA devs[3] = {};
        for (int i = 0; i < 3; ++i) {
            snprintf(devs[i].sDevId, sizeof devs[i].sDevId, "dev-%d", i);
        }
        int32_t interval = 0;
        if (TBX_F_NXTP_SYN_QueryDevState(rig.layer, devs, 3, &interval, 0) == 1) {
            for (const auto& d : devs) {
                Check(memchr(d.sDevId, 0, sizeof d.sDevId) != nullptr);
            }
        }
        g_vAnswer.clear();
    } else if (way == 2) {
        // The answer to a call: the reply is the answer from offset 24 on.
        g_vAnswer = msg;
        uint32_t result = 0;
        unsigned char* reply = nullptr;
        int32_t cap = 0, replyLen = 0;
        const unsigned char body[4] = {};
        const int ret = TBX_F_NXTP_SYN_CallRemoteProcess(rig.layer, 0x212, 1009, body, 4, &result, &reply,
                                                         &cap, &replyLen, 0);
        if (ret == 0) {
            const int expect = len > 24 ? len - 24 : 0;
            Check(replyLen == expect);
            Check(expect == 0 || memcmp(reply, g_vAnswer.data() + 24, static_cast<size_t>(expect)) == 0);
        } else {
            Check(ret == TBX_D_NXTP_SYN_CALL_TIMEOUT);
        }
        free(reply);
        g_vAnswer.clear();
    } else {
        if (way == 1 && len >= 28) {
            memset(msg.data() + 8, 0, 4);
            for (int i = 0; i < 4; ++i) {
                msg[24 + i] = static_cast<unsigned char>(cam >> (8 * i));
            }
        }
        g_pBegin = msg.data();
        g_pEnd = g_pBegin + msg.size();
        TBX_F_NXTP_SYN_EventDataCallback(rig.layer, msg.data(), len);
    }
    TBX_F_NXTP_SYN_TimerCallback(rig.layer);
    return 0;
}
