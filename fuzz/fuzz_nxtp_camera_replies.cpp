// Random replies and download events reaching an NXTP camera through the synchronous layer.
// The layer's send answers every order at once on the calling thread: the connect and the
// disconnect with their own body, the order under test with the input as its reply body.
// Whatever the camera hands out must come from inside that reply; a download started with a
// good reply then gets random EVENT_REC_DOWNLOAD_DATA and EVENT_REC_DOWNLOAD_STATE bodies.
//
// Input: byte 0 picks the operation, the rest is the reply body (operation 7: a download
// start reply of its own, then events as {kind byte, 16-bit length, bytes}).
#include "TBX_LOG_Server.h"
#include "TBX_NXTP_SynPrWork.h"
#include "TBX_NXTP_SynServer.h"
#include "TBX_PVM_OrderBody.h"
#include "TBX_VPI_NXTP_Camera.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Shared between the harness and Send: Send answers through layer's event callback, hands the
// input bytes back only for the order whose code is in code, and notes the camera id from the
// connect order so Event can address download events to the same camera.
struct Stand {
    _TBX_S_NXTP_SYN_MODULE_DATA* layer = nullptr;
    int code = -1; // the order whose reply is the input
    const uint8_t* reply = nullptr;
    size_t replyLen = 0;
    uint32_t camId = 0; // from the connect order
};

// Writes v little-endian at off..off+3 through operator[], so the caller must already have sized m
// to at least off+4 bytes.
void Put32(std::vector<unsigned char>& m, size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        m[off + i] = static_cast<unsigned char>(v >> (8 * i));
    }
}

// Installed as the layer's pfnSendMsg. The answer is built and fed back through
// TBX_F_NXTP_SYN_EventDataCallback before Send returns, so the reply has already arrived when the
// camera's call starts waiting for it. Returning 1 reports the send as done.
int Send(void* user, const unsigned char* msg, int len, int) {
    auto* s = static_cast<Stand*>(user);
    // Anything shorter than the 24-byte head has no code or length fields to copy; returning 0
    // makes the send fail.
    if (len < 24) {
        return 0;
    }
    const int code = TBX_F_PVM_MSG_GetS32(msg);
    if (TBX_F_PVM_MSG_GetU32(msg + 8) == 0) {
        return 1; // no answer expected
    }
    std::vector<unsigned char> answer(msg, msg + 24);
    // The length check keeps the read of the connect body's first word inside the message.
    if (code == ORDER_CAMERA_CONNECT && len >= 28) {
        s->camId = TBX_F_PVM_MSG_GetU32(msg + 24);
    }
    // Only the order under test gets the input as its body. Every other order echoes its own body
    // back, so connect and disconnect succeed whatever the input is.
    if (code == s->code) {
        answer.insert(answer.end(), s->reply, s->reply + s->replyLen);
    } else if (code == ORDER_REC_DOWNLOAD_START) {
        answer.insert(answer.end(), msg + 24, msg + len);
        // Operation 7 leaves code at -1, so the start reply is this echo rather than the input. A
        // fixed 77 goes into body offset 160 when the echoed body is long enough to hold it.
        if (answer.size() >= 24 + 164) {
            Put32(answer, 24 + 160, 77);
        }
    } else {
        answer.insert(answer.end(), msg + 24, msg + len);
    }
    // These fields are set after the body is chosen because the word at 20 must count the final
    // body, e.g. a 10-byte input body gives 10.
    Put32(answer, 4, 1);
    Put32(answer, 16, 0);
    Put32(answer, 20, static_cast<uint32_t>(answer.size() - 24));
    TBX_F_NXTP_SYN_EventDataCallback(s->layer, answer.data(), static_cast<int>(answer.size()));
    return 1;
}

// Unsolicited event: a 24-byte head, a 4-byte camera id, then the payload. The word at 12 is the
// same 2060 the camera was built with. The length at 20 counts the id word, so a 5-byte payload
// gives 9.
void Event(_TBX_S_NXTP_SYN_MODULE_DATA* layer, int code, uint32_t camId, const uint8_t* p, size_t n) {
    std::vector<unsigned char> m(24 + 4);
    Put32(m, 0, static_cast<uint32_t>(code));
    Put32(m, 12, 2060);
    m.insert(m.end(), p, p + n);
    Put32(m, 20, static_cast<uint32_t>(m.size() - 24));
    Put32(m, 24, camId);
    TBX_F_NXTP_SYN_EventDataCallback(layer, m.data(), static_cast<int>(m.size()));
}

// A failed query yields a null list, which is skipped. File lists are walked twice, once by head
// and once by range, with MoveFirst rewinding between the walks. Every rec-file entry must carry a
// terminated file name.
void Walk(TBX_C_VPI_NXTP_Camera* cam, void* list, bool files) {
    if (list == nullptr) {
        return;
    }
    if (files) {
        _TBX_S_MON_FILE_HEAD_INFO f{};
        _TBX_S_MON_FILE_RANGE_INFO r{};
        cam->TBX_F_MPI_MON_Camera_FileList_MoveFirst(list);
        while (cam->TBX_F_MPI_MON_Camera_FileList_GetNextFile(list, &f) == 1) {
        }
        cam->TBX_F_MPI_MON_Camera_FileList_MoveFirst(list);
        while (cam->TBX_F_MPI_MON_Camera_FileList_GetNextFileRange(list, &r) == 1) {
        }
        cam->TBX_F_MPI_MON_Camera_FileList_Release(list);
    } else {
        _TBX_S_MPI_MON_REC_FILE f{};
        cam->TBX_F_MPI_MON_Camera_SearchColl_MoveFirst(list);
        while (cam->TBX_F_MPI_MON_Camera_SearchColl_GetNextRecFile(list, &f) == 1) {
            if (memchr(f.sFileName, 0, sizeof f.sFileName) == nullptr) {
                abort();
            }
        }
        cam->TBX_F_MPI_MON_Camera_SearchColl_Release(list);
    }
}

// On success the handed-out length must lie in 0..replyLen, because the data can only come from
// the reply. Reading the last byte lets the sanitizer catch a length that overruns the buffer
// whatever ret was. The buffer always goes back through ReleaseBuf, even when it is null.
void TakeOut(TBX_C_VPI_NXTP_Camera* cam, int ret, unsigned char* out, int len, size_t replyLen) {
    if (ret == 0 && (len < 0 || static_cast<size_t>(len) > replyLen || (len > 0 && out == nullptr))) {
        abort();
    }
    if (len > 0 && out != nullptr) {
        volatile unsigned char last = out[len - 1];
        (void)last;
    }
    cam->TBX_F_MPI_MON_Camera_ReleaseBuf(out);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    // Logging is off, so runs write nothing to the console or to files.
    TBX_F_LOG_SR_SetIfShowLog(0);
    TBX_F_LOG_SR_SetIfWriteLogToFile(0);
    Stand s;
    // The layer gets its send hook and user pointer before the camera is built on it. It is
    // destroyed only after the camera has been deleted.
    s.layer = new _TBX_S_NXTP_SYN_MODULE_DATA;
    TBX_F_NXTP_SYN_TRANS_PR_InitData(s.layer);
    s.layer->pfnSendMsg = &Send;
    s.layer->pSendUser = &s;
    // Byte 0 chooses one of 8 operations. Everything after it is the reply body, and operation 7
    // instead reparses those same bytes as events.
    const int op = data[0] % 8;
    s.reply = data + 1;
    s.replyLen = size - 1;
    {
        auto* cam = new TBX_C_VPI_NXTP_Camera(s.layer, "fuzz", 2060, "", "", "", 0, "", 1, 2000, 15);
        // During connect, code is still -1, so the connect is answered with its own echo. The
        // operations run only when Connect returns 0.
        if (cam->TBX_F_MPI_MON_Camera_Connect(2000) == 0) {
            _TBX_S_TD_DATE_TIME from{2024, 3, 5, 10, 0, 0, 0};
            _TBX_S_TD_DATE_TIME to{2024, 3, 6, 10, 0, 0, 0};
            unsigned char* out = nullptr;
            int len = 0;
            switch (op) {
            case 0:
                s.code = ORDER_QUERY_RECFILE;
                Walk(cam, cam->TBX_F_MPI_MON_Camera_SearchRecFileFromDev(&from, &to, 255), false);
                break;
            case 1:
                s.code = ORDER_NSP_QUERY_FILE;
                Walk(cam, cam->TBX_F_MPI_MON_Camera_QueryFile(0, 0, 0, 0, nullptr, 0, &from, &to), true);
                break;
            case 2:
                s.code = ORDER_NSP_QUERY_FILE_RANGE;
                Walk(cam, cam->TBX_F_MPI_MON_Camera_QueryFileTimeRange(0, 0, 0, 0, nullptr, 0, &from, &to),
                     true);
                break;
            case 3: {
                // Play runs before code is set, so it gets an echoed reply. After that, code is
                // switched before each call so that each order in turn receives the input.
                cam->TBX_F_MPI_MON_Camera_Play(0, 0);
                s.code = ORDER_GET_VIDEO_QUALITY_CAP;
                _TBX_S_MPI_MON_VIDEO_CODEC_LEVEL_LIST list{};
                // A successful read must leave iLevelNum within 0..8, whatever the reply claims.
                if (cam->TBX_F_MPI_MON_Camera_GetVideoQualityCapList(&list) == 0 &&
                    (list.iLevelNum < 0 || list.iLevelNum > 8)) {
                    abort();
                }
                s.code = ORDER_GET_VIDEO_QUALITY_LEVEL;
                int level = 0;
                cam->TBX_F_MPI_MON_Camera_GetCurVideoQualityLevel(&level);
                s.code = ORDER_QUERY_CUR_CHSTREAMNO;
                int ch = 0;
                int st = 0;
                cam->TBX_F_MPI_MON_Camera_QueryChannelStreamNo(&ch, &st);
                break;
            }
            case 4: {
                s.code = ORDER_GET_CONFIG;
                int ret = cam->TBX_F_MPI_MON_Camera_GetConfig(1, &out, &len);
                TakeOut(cam, ret, out, len, s.replyLen);
                // Both are cleared between calls, so a call that leaves them unset is not checked
                // against the previous call's buffer.
                out = nullptr;
                len = 0;
                s.code = ORDER_GET_DEF_CONFIG;
                ret = cam->TBX_F_MPI_MON_Camera_GetDefConfig(1, 0, &out, &len);
                TakeOut(cam, ret, out, len, s.replyLen);
                break;
            }
            case 5: {
                s.code = ORDER_IEC_EXP_CONFIG;
                int ret = cam->TBX_F_MPI_MON_Camera_ExportConfig(&out, &len);
                TakeOut(cam, ret, out, len, s.replyLen);
                out = nullptr;
                len = 0;
                s.code = ORDER_RMY_QUERY_ABILITY;
                ret = cam->TBX_F_MPI_MON_Camera_QueryAbility(1, &out, &len);
                TakeOut(cam, ret, out, len, s.replyLen);
                out = nullptr;
                len = 0;
                s.code = ORDER_CUSTOM;
                ret = cam->TBX_F_MPI_MON_Camera_CallCustomFunc(1, nullptr, 0, &out, &len);
                TakeOut(cam, ret, out, len, s.replyLen);
                break;
            }
            case 6: {
                s.code = ORDER_UNS_GET_USER_POP;
                uint32_t word = 0;
                int num = 0;
                uint32_t rights[64];
                // rights has room for 64 entries, so a successful call must not report more than
                // that.
                if (cam->TBX_F_MPI_MON_Camera_GetUserPop("u", &word, &num, rights) == 0 &&
                    (num < 0 || num > 64)) {
                    abort();
                }
                s.code = ORDER_Dev_PublicIpAddr;
                const int ret = cam->TBX_F_MPI_MON_Camera_Dev_PublicIpAddr(&out, &len);
                TakeOut(cam, ret, out, len, s.replyLen);
                break;
            }
            default: {
                uint32_t id = 0;
                // Events start at byte 1, right after the operation byte. Each event is {kind,
                // 16-bit little-endian length, bytes}: an even kind sends download data and an odd
                // kind sends download state.
                if (cam->TBX_F_MPI_MON_Camera_RecFile_StartDown("f", 0, nullptr, nullptr, &id) == 1) {
                    size_t at = 1;
                    // The loop needs all 3 header bytes and stops once fewer than 3 remain.
                    while (at + 3 <= size) {
                        const int kind = data[at];
                        const size_t n = static_cast<size_t>(data[at + 1] | (data[at + 2] << 8));
                        at += 3;
                        // A length larger than what is left is clamped, e.g. n = 300 with 10 bytes
                        // left sends 10 bytes and ends the loop.
                        const size_t take = n < size - at ? n : size - at;
                        Event(s.layer, kind % 2 == 0 ? EVENT_REC_DOWNLOAD_DATA : EVENT_REC_DOWNLOAD_STATE,
                              s.camId, data + at, take);
                        at += take;
                        // One frame is fetched and released after each event, whether or not one
                        // is there.
                        _TBX_S_MPI_MON_MEDIA_FRAME* f =
                            cam->TBX_F_MPI_MON_Camera_RecFile_GetDownFrameData(id, 0);
                        cam->TBX_F_MPI_MON_Camera_ReleaseFrameData(f);
                    }
                    // The download is queried and stopped before the camera is deleted.
                    cam->TBX_F_MPI_MON_Camera_RecFile_QueryDownState(id);
                    cam->TBX_F_MPI_MON_Camera_RecFile_StopDown(id);
                }
                break;
            }
            }
        }
        delete cam;
    }
    TBX_F_NXTP_SYN_DestroyProtocolBusServer(s.layer);
    return 0;
}
