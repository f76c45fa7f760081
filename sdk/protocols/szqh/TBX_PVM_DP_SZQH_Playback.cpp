// Record search and playback of an SZQH device, on its one order connection. Played frames
// come as media records much faster than real time; media delivery puts them into the
// camera's frame queue and the pacing step sends one up per tick of the camera's pacing
// timer, asking the device for more frames when the queue runs low.
#include "TBX_LOG_Server.h"
#include "TBX_PVM_DP_SZQH_Protocol.h"
#include "TBX_PVM_OrderMsg.h"
#include "TBX_SYS_ByteCursor.h"
#include "TBX_SYS_FuncShare.h"
#include "TBX_TOOLS_Queue.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// "上层命令数据：开始回放录像文件."
constexpr char kTextRecvStartPlay[] =
    "\xC9\xCF\xB2\xE3\xC3\xFC\xC1\xEE\xCA\xFD\xBE\xDD\xA3\xBA\xBF\xAA\xCA\xBC"
    "\xBB\xD8\xB7\xC5\xC2\xBC\xCF\xF1\xCE\xC4\xBC\xFE.";
constexpr int kSearchEntryOffset = 40;
constexpr int kSearchEntryLen = 24;
// Each frame queue item is a raw copy of the media frame head followed by the frame data, and the
// pacing step splits an item at this length.
constexpr int kHeadLen = static_cast<int>(sizeof(_TBX_S_MON_MEDIA_FRAME_HEAD));

} // namespace

// Ticks a little more often than the frame rate: 25 fps gives 1000 / 33 = 30 ms, a rate of 0 or
// less (unknown) gives 100 ms, and a rate of 100 or more gives a fixed 20 ms.
int TBX_F_PVM_SZQH_PacePeriodMs(int in_iFrameRate) {
    if (in_iFrameRate <= 0) {
        return 100;
    }
    if (in_iFrameRate >= 100) {
        return 20;
    }
    return 1000 / (in_iFrameRate + 8);
}

// Maps the order's file type mask to the device's record type. Only the single values 1, 2, 4 and
// 8 map (to 2, 4, 1 and 8); any other mask, such as 3, gives -1, which is handed to the search
// generator as it is.
int TBX_F_PVM_SZQH_DevRecType(uint32_t in_dwFileType) {
    switch (in_dwFileType) {
    case 1:
        return 2;
    case 2:
        return 4;
    case 4:
        return 1;
    case 8:
        return 8;
    default:
        return -1;
    }
}

// Maps a search entry's device type back to the order's file type: 1 gives 4, 2 gives 1, both 4
// and 8 give 8, and anything else gives 255.
uint32_t TBX_F_PVM_SZQH_FileTypeOfDevType(int in_iDevType) {
    switch (in_iDevType) {
    case 1:
        return 4;
    case 2:
        return 1;
    case 4:
    case 8:
        return 8;
    default:
        return 255;
    }
}

// Reads back the "start-end-chN" names that the search answer writes. For example, "100-200-ch3"
// gives start 100, end 200 and channel 3. The outputs are written only on success, which returns
// 1.
int TBX_F_PVM_SZQH_ReadPlayFileName(const char* in_sName, int32_t* out_piStart, int32_t* out_piEnd,
                                    int32_t* out_piChannel) {
    int start = 0;
    int end = 0;
    int ch = 0;
    // Stays -1 when sscanf stops before %n. The check on in_sName[used] then makes the whole
    // string be consumed, so "100-200-ch3x" is refused.
    int used = -1;
    if (in_sName == nullptr || sscanf(in_sName, "%d-%d-ch%d%n", &start, &end, &ch, &used) != 3 || used < 0 ||
        in_sName[used] != '\0') {
        return 0;
    }
    *out_piStart = start;
    *out_piEnd = end;
    *out_piChannel = ch;
    return 1;
}

// ---------------------------------------------------------------------------------------
// Record search

void TBX_C_PVM_DP_SZQH_Protocol::DoQueryRecFile(unsigned char* in_pMsg, int in_iMsgLen) {
    const char* op = "DoOrderData_ORDER_SEARCHRECFILE";
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn = nullptr;
    _TBX_S_PVM_DP_SZQH_CAMERA_DATA* cam = OrderCamera(in_pMsg, in_iMsgLen, op, 1, 2, &conn);
    if (cam == nullptr) {
        return;
    }
    _TBX_S_PVM_OB_QUERY_RECFILE q;
    TBX_F_PVM_OB_Read(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET, in_iMsgLen - TBX_D_PVM_ORDER_BODY_OFFSET, &q);
    // A mask with no mapping sends -1 as the record type.
    const int recType = TBX_F_PVM_SZQH_DevRecType(q.dwFileTypeMask);
    // The request carries 32-bit seconds, so the converted times are cut to 32 bits.
    const uint32_t start = static_cast<uint32_t>(TBX_F_SYS_TdTime_To_Timet(&q.tStartTime));
    const uint32_t end = static_cast<uint32_t>(TBX_F_SYS_TdTime_To_Timet(&q.tEndTime));
    const int ch = cam->iChNo & 0xFF;
    // The request is sent before the order is kept. A send failure answers 3 and keeps nothing.
    if (Send(conn, [&](unsigned char* b, int c) {
            return TBX_F_PVM_DP_SZQH_PGT_Generate_C13_SEARCHREC_REQ(b, c, ch, start, end, recType);
        }) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SZQH_%s TBX_F_PVM_SZQH_PRO_SendXmProData_C13_SEARCHREC fail.",
                               op);
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 3, op);
        return;
    }
    // The kept copy is what DoSearchRsp answers. If it cannot be kept, the order is answered with
    // 2 even though the request already went out.
    if (TBX_F_PVM_DP_KeepOrder(&cam->tSearchOrder, in_pMsg, in_iMsgLen) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SZQH_%s TBX_F_MEM_MG_SetDataToBuf fail.", op);
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 2, op);
        return;
    }
    cam->llSearchTime = TBX_F_PVM_DP_Now();
}

void TBX_C_PVM_DP_SZQH_Protocol::DoSearchRsp(_TBX_S_PVM_DP_SZQH_CAMERA_DATA* in_pCamera, uint32_t in_dwCode,
                                             const unsigned char* in_pPacket, int in_iPacketLen) {
    // A reply with no kept search order is only logged.
    if (in_pCamera->tSearchOrder.iLen <= 0) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SZQH_DoProData_SEARCHREC_RSP no search waits.");
        return;
    }
    if (in_dwCode == TBX_D_PVM_DP_SZQH_RSP_SEARCH_FAIL) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SZQH_DoProData_SEARCHREC_RSP search fail.");
        TBX_F_PVM_DP_AnswerKeptOrder(&in_pCamera->tSearchOrder, 1);
        return;
    }
    // The body length word sits at packet offset 20, the last word of the 24-byte head.
    tbxbo::Reader r(in_pPacket, static_cast<size_t>(in_iPacketLen));
    r.Skip(20);
    const uint32_t bodyLen = r.U32();
    // Entries the body declares, and no more than came.
    int64_t entries = r.Ok() && bodyLen > 16 ? (static_cast<int64_t>(bodyLen) - 16) / kSearchEntryLen : 0;
    // The body holds 16 bytes before its entries, so entries start at 24 + 16 = 40. Example: a
    // bodyLen of 64 declares (64 - 16) / 24 = 2 entries, but an 80-byte packet carries only (80 -
    // 40) / 24 = 1, so n is 1.
    const int64_t received =
        in_iPacketLen > kSearchEntryOffset ? (in_iPacketLen - kSearchEntryOffset) / kSearchEntryLen : 0;
    if (entries > received) {
        entries = received;
    }
    const int n = static_cast<int>(entries);
    // The answer is the order head plus the fixed query part plus one file-info block per entry.
    // With n = 0 it still answers, with a count of 0.
    const int total = TBX_D_PVM_ORDER_BODY_OFFSET + TBX_D_PVM_OB_QUERY_RECFILE_ENTRY_OFFSET +
                      TBX_D_PVM_REC_FILE_INFO_SIZE * n;
    std::vector<unsigned char> answer(static_cast<size_t>(total));
    _TBX_S_PVM_DP_BUF& order = in_pCamera->tSearchOrder;
    // The answer is built from the kept order into a buffer of exactly total bytes. On failure the
    // kept order is answered with 1.
    if (TBX_F_PVM_ORDER_BuildNewResponse(
            order.pData, order.iLen, TBX_D_PVM_ORDER_BODY_OFFSET + TBX_D_PVM_OB_QUERY_RECFILE_ENTRY_OFFSET, 0,
            total, answer.data(), total) <= 0) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SZQH_DoProData_SEARCHREC_RSP answer fail.");
        TBX_F_PVM_DP_AnswerKeptOrder(&order, 1);
        return;
    }
    // The entry count goes at body offset 32 of the answer.
    tbxbo::Put32(answer.data() + TBX_D_PVM_ORDER_BODY_OFFSET + 32, static_cast<uint32_t>(n));
    for (int i = 0; i < n; ++i) {
        // Each 24-byte entry skips 8 bytes, then holds the device type, channel, start and end as
        // 32-bit words.
        tbxbo::Reader e(in_pPacket + kSearchEntryOffset + kSearchEntryLen * i, kSearchEntryLen);
        e.Skip(8);
        const int32_t devType = e.I32();
        const int32_t ch = e.I32();
        const int32_t start = e.I32();
        const int32_t end = e.I32();
        _TBX_S_PVM_REC_FILE_INFO info{};
        // This name is exactly what DoStartPlay parses back with TBX_F_PVM_SZQH_ReadPlayFileName.
        snprintf(info.sFileName, sizeof info.sFileName, "%d-%d-ch%d", start, end, ch);
        // Taken in unsigned 32-bit arithmetic: start 100 and end 400 give 300.
        info.dwRecTimeLen = static_cast<uint32_t>(end) - static_cast<uint32_t>(start);
        info.dwFileType = TBX_F_PVM_SZQH_FileTypeOfDevType(devType);
        TBX_F_SYS_Timet_To_TdTime(static_cast<time_t>(static_cast<uint32_t>(start)), &info.tStartTime);
        TBX_F_SYS_Timet_To_TdTime(static_cast<time_t>(static_cast<uint32_t>(end)), &info.tEndTime);
        TBX_F_PVM_OB_WriteRecFileInfo(&info,
                                      answer.data() + TBX_D_PVM_ORDER_BODY_OFFSET +
                                          TBX_D_PVM_OB_QUERY_RECFILE_ENTRY_OFFSET +
                                          TBX_D_PVM_REC_FILE_INFO_SIZE * i,
                                      TBX_D_PVM_REC_FILE_INFO_SIZE);
    }
    // The search is answered once: a later refusal finds nothing waiting.
    TBX_F_PVM_DP_FreeBuf(&order);
    // The kept order is already freed here, so a send failure is only logged and nothing else
    // answers the search.
    if (TBX_F_PVM_DP_SendOrderEventData(answer.data(), total) != 1) {
        TBX_F_LOG_SR_WriteLogF(
            2, "TBX_F_PVM_SZQH_DoProData_SEARCHREC_RSP TBX_F_PVM_SZQH_SendOrderEventData fail.");
    }
}

// ---------------------------------------------------------------------------------------
// Playback

void TBX_C_PVM_DP_SZQH_Protocol::DoStartPlay(unsigned char* in_pMsg, int in_iMsgLen) {
    const char* op = "DoOrderData_ORDER_START_PLAY_RECFILE";
    TBX_F_LOG_SR_ShowInfoF("%s", kTextRecvStartPlay);
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn = nullptr;
    _TBX_S_PVM_DP_SZQH_CAMERA_DATA* cam = OrderCamera(in_pMsg, in_iMsgLen, op, 1, 1, &conn);
    if (cam == nullptr) {
        return;
    }
    // The name must end within its 128-byte field and read back as a search entry's name.
    const char* field = reinterpret_cast<const char*>(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET + 4);
    int32_t start = 0;
    int32_t end = 0;
    int32_t ch = 0;
    // The name field starts 4 bytes into the order body. Its NUL is looked for within sizeof
    // cam->sPlayFile bytes, so neither the parse nor the copy at the end reads past the field.
    if (memchr(field, '\0', sizeof cam->sPlayFile) == nullptr ||
        TBX_F_PVM_SZQH_ReadPlayFileName(field, &start, &end, &ch) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SZQH_%s file name fail.", op);
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 1, op);
        return;
    }
    // A second playback starts on an empty queue.
    void* queue = nullptr;
    // The new queue is made before the old one is freed, so a failure leaves the current queue and
    // playback as they were.
    if (TBX_F_TOOLS_QUEUE_InitQueue(&queue, TBX_D_PVM_DP_SZQH_FRAME_QUEUE_SIZE) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SZQH_%s TBX_F_TOOLS_QUEUE_InitQueue fail.", op);
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 1, op);
        return;
    }
    if (cam->hFrameQueue != nullptr) {
        TBX_F_TOOLS_QUEUE_FreeQueue(&cam->hFrameQueue);
    }
    cam->hFrameQueue = queue;
    // The window is kept for seeks, which count their offset from dwWinStart.
    cam->dwWinStart = static_cast<uint32_t>(start);
    cam->dwWinEnd = static_cast<uint32_t>(end);
    // A send failure is only logged: the state, start time and name are still set, and the order
    // is answered 0.
    if (Send(conn, [&](unsigned char* b, int c) {
            return TBX_F_PVM_DP_SZQH_PGT_Generate_C13_REC_PLAY(b, c, ch, static_cast<uint32_t>(start),
                                                               static_cast<uint32_t>(end));
        }) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SZQH_%s TBX_F_PVM_SZQH_PRO_SendXmProData_C13_REC_PLAY fail.",
                               op);
    }
    cam->iRealplayFlowState = TBX_D_PVM_DP_SZQH_PLAY_STATE_BACK_RUNNING;
    // Stored in seconds, from the millisecond clock.
    cam->llPlayStartTime = TBX_F_PVM_DP_Now() / 1000;
    snprintf(cam->sPlayFile, sizeof cam->sPlayFile, "%s", field);
    TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 0, op);
}

void TBX_C_PVM_DP_SZQH_Protocol::DoStopPlay(unsigned char* in_pMsg, int in_iMsgLen) {
    const char* op = "DoOrderData_ORDER_STOP_PLAY_RECFILE";
    // The camera connection id is the first 32-bit word of the order body.
    const uint32_t cameraConnId = TBX_F_PVM_MSG_GetU32(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET);
    _TBX_S_PVM_DP_DEV_DATA* dev = nullptr;
    auto* cam = static_cast<_TBX_S_PVM_DP_SZQH_CAMERA_DATA*>(CameraOf(cameraConnId, &dev));
    if (cam == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SZQH_%s TBX_F_PVM_SZQH_QueryCameraDataByCameraConnId fail.", op);
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 1, op);
        return;
    }
    // The camera's playback stops whatever the device is told.
    cam->iRealplayFlowState = TBX_D_PVM_DP_SZQH_PLAY_STATE_BACK_STOPPED;
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn = TBX_F_PVM_DP_GetOrderConn(dev);
    if (conn == nullptr) {
        TBX_F_LOG_SR_WriteLogF(
            2, "TBX_F_PVM_SZQH_%s TBX_F_PVM_SZQH_LogicConn_QueryLogicTcpConnDataByProConnId fail.", op);
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 2, op);
        return;
    }
    // The generator fits Send's builder signature, so it is passed directly.
    const int ok = Send(conn, TBX_F_PVM_DP_SZQH_PGT_Generate_C13_REC_STOP_PLAY);
    if (ok != 1) {
        TBX_F_LOG_SR_WriteLogF(
            2, "TBX_F_PVM_SZQH_%s TBX_F_PVM_SZQH_PRO_SendXmProData_C13_REC_STOP_PLAY fail.", op);
    }
    // Answers 0 when the stop request went out and 3 otherwise.
    TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, ok == 1 ? 0 : 3, op);
}

void TBX_C_PVM_DP_SZQH_Protocol::DoCtrlPlay(unsigned char* in_pMsg, int in_iMsgLen) {
    const char* op = "DoOrderData_ORDER_CTRL_PLAY_RECFILE";
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn = nullptr;
    _TBX_S_PVM_DP_SZQH_CAMERA_DATA* cam = OrderCamera(in_pMsg, in_iMsgLen, op, 1, 2, &conn);
    if (cam == nullptr) {
        return;
    }
    _TBX_S_PVM_OB_CTRL_PLAY_RECFILE ctrl;
    TBX_F_PVM_OB_Read(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET, in_iMsgLen - TBX_D_PVM_ORDER_BODY_OFFSET, &ctrl);
    switch (ctrl.iCtrlCode) {
    case TBX_D_PLAY_CTRL_PAUSE:
        // Only the state changes here; the device is not told.
        cam->iRealplayFlowState = TBX_D_PVM_DP_SZQH_PLAY_STATE_BACK_PAUSED;
        break;
    case TBX_D_PLAY_CTRL_RESUME: {
        cam->iRealplayFlowState = TBX_D_PVM_DP_SZQH_PLAY_STATE_BACK_RUNNING;
        // No burst after the pause: at most one waiting tick is kept.
        while (cam->hTickQueue != nullptr && TBX_F_TOOLS_QUEUE_GetCount(cam->hTickQueue) > 1) {
            TBX_F_TOOLS_QUEUE_MoveData(cam->hTickQueue);
        }
        break;
    }
    case TBX_D_PLAY_CTRL_SEEK: {
        // A seek stops the device's playback and drops the frames already queued. It then asks for
        // the cache to be cleared before playing again from the new position.
        Send(conn, TBX_F_PVM_DP_SZQH_PGT_Generate_C13_REC_STOP_PLAY);
        DropQueuedFrames(cam);
        TBX_F_PVM_DP_SendNetRequMsg_NET_REQU_CLEAR_CACHE(conn->dwProTcpConnId, conn->dwBusTcpConnId);
        // The window stays: presentation times keep counting from its start.
        const int ch = cam->iChNo;
        // Example: with a window of 100 to 400 and dwValue 50, playback restarts from 150 to 400.
        const uint32_t from = cam->dwWinStart + ctrl.dwValue;
        const uint32_t to = cam->dwWinEnd;
        // The results of both sends are ignored. The order is answered 0 whatever happened.
        Send(conn, [&](unsigned char* b, int c) {
            return TBX_F_PVM_DP_SZQH_PGT_Generate_C13_REC_PLAY(b, c, ch, from, to);
        });
        break;
    }
    default:
        break;
    }
    // Every control code, unknown ones included, gets answer 0.
    TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 0, op);
}

void TBX_C_PVM_DP_SZQH_Protocol::DropQueuedFrames(_TBX_S_PVM_DP_SZQH_CAMERA_DATA* in_pCamera) {
    // Removes items until the queue is empty. A null queue does nothing.
    while (in_pCamera->hFrameQueue != nullptr && TBX_F_TOOLS_QUEUE_GetCount(in_pCamera->hFrameQueue) > 0) {
        TBX_F_TOOLS_QUEUE_MoveData(in_pCamera->hFrameQueue);
    }
}

// Leaves the timer id, timer service and both queue handles cleared, so the next DoBackplayTimer
// creates the tick queue and the timer again.
void TBX_C_PVM_DP_SZQH_Protocol::ReleasePlayback(_TBX_S_PVM_DP_SZQH_CAMERA_DATA* in_pCamera) {
    // The timer goes before its tick queue: its service would put ticks into freed memory.
    if (in_pCamera->dwTimerId != 0 && in_pCamera->pTimerService != nullptr) {
        TBX_F_SYS_TIMER_KillTimer(in_pCamera->pTimerService, in_pCamera->dwTimerId);
    }
    in_pCamera->dwTimerId = 0;
    in_pCamera->pTimerService = nullptr;
    if (in_pCamera->hTickQueue != nullptr) {
        TBX_F_TOOLS_QUEUE_FreeQueue(&in_pCamera->hTickQueue);
    }
    in_pCamera->hTickQueue = nullptr;
    if (in_pCamera->hFrameQueue != nullptr) {
        TBX_F_TOOLS_QUEUE_FreeQueue(&in_pCamera->hFrameQueue);
    }
    in_pCamera->hFrameQueue = nullptr;
}

void TBX_C_PVM_DP_SZQH_Protocol::DoBackplayTimer(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                                 _TBX_S_PVM_DP_SZQH_CAMERA_DATA* in_pCamera) {
    // The period is worked out on every call, so a change in frame rate is noticed here.
    const int period = TBX_F_PVM_SZQH_PacePeriodMs(in_pCamera->iFrameRate);
    // The tick queue is created on first use. The timer is given it, and each timer tick posts a
    // message into it.
    if (in_pCamera->hTickQueue == nullptr &&
        TBX_F_TOOLS_QUEUE_InitQueue(&in_pCamera->hTickQueue, TBX_D_PVM_DP_SZQH_TICK_QUEUE_SIZE) != 1) {
        in_pCamera->hTickQueue = nullptr;
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_DoRecordBackplayTimer TBX_F_TOOLS_QUEUE_InitQueue fail.");
        return;
    }
    // The timer is set once per playback and remembers the service it was set on, which
    // ReleasePlayback needs to kill it.
    if (in_pCamera->dwTimerId == 0) {
        in_pCamera->iPacePeriodMs = period;
        in_pCamera->dwTimerId =
            TBX_F_SYS_TIMER_SetTimer(m_pTimerServer, 1, period, in_pCamera->hTickQueue, in_pCamera);
        if (in_pCamera->dwTimerId == 0) {
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_DoRecordBackplayTimer TBX_F_SYS_TIMER_SetTimer fail.");
        } else {
            in_pCamera->pTimerService = m_pTimerServer;
        }
    } else if (in_pCamera->iPacePeriodMs != period) {
        // The period is stored before the reset. If the reset fails, it is not tried again until
        // the rate changes once more.
        in_pCamera->iPacePeriodMs = period;
        if (TBX_F_SYS_TIMER_ReSetTimer(in_pCamera->pTimerService, in_pCamera->dwTimerId, period) != 1) {
            TBX_F_LOG_SR_WriteLogF(2,
                                   "TBX_F_PVM_HZXM_DoRecordBackplayTimer TBX_F_SYS_TIMER_ReSetTimer fail.");
        }
    }
    unsigned char tick[TBX_D_SYS_TIMER_MSG_LEN];
    int tickLen = sizeof tick;
    while (TBX_F_TOOLS_QUEUE_GetData(in_pCamera->hTickQueue, tick, &tickLen, 0) == 1) {
        // GetData writes the length it read, so the full size is restored before each read.
        tickLen = sizeof tick;
        int len = 0;
        // Each tick sends at most one frame. Without a frame the loop stops, and any ticks still
        // waiting stay queued for the next call.
        if (in_pCamera->hFrameQueue == nullptr ||
            TBX_F_TOOLS_QUEUE_GetDataEx(in_pCamera->hFrameQueue, &in_pCamera->pTakeBuf, &len,
                                        &in_pCamera->iTakeBufCap, 0) != 1) {
            break; // the tick is used up
        }
        // An item shorter than a head uses up its tick and sends nothing.
        if (len < kHeadLen) {
            continue;
        }
        _TBX_S_MON_MEDIA_FRAME_HEAD head;
        // The head is copied out, because the take buffer gives no alignment for the struct.
        memcpy(&head, in_pCamera->pTakeBuf, sizeof head);
        if (TBX_F_PVM_DP_SendMediaDataToUp(in_pCamera, &head, in_pCamera->pTakeBuf + kHeadLen,
                                           len - kHeadLen) != 1) {
            TBX_F_LOG_SR_WriteLogF(
                2, "TBX_F_PVM_SZQH_DoDhProData_C14_MONITOR_DATA TBX_F_PVM_SZQH_SendMediaDataToUp fail.");
        }
    }
    const int64_t second = TBX_F_PVM_DP_Now() / 1000;
    // More frames are asked for at most once per wall-clock second, and only when the queue is at
    // or below the low mark. The request resumes from dwLastFramePos.
    if (in_pCamera->hFrameQueue != nullptr &&
        TBX_F_TOOLS_QUEUE_GetCount(in_pCamera->hFrameQueue) <= TBX_D_PVM_DP_SZQH_FRAME_LOW_MARK &&
        second > in_pCamera->llLastFrameReqSec) {
        in_pCamera->llLastFrameReqSec = second;
        const uint32_t pos = in_pCamera->dwLastFramePos;
        if (Send(TBX_F_PVM_DP_GetOrderConn(in_pDev), [&](unsigned char* b, int c) {
                return TBX_F_PVM_DP_SZQH_PGT_Generate_C13_REC_PROFRAME(b, c, pos);
            }) != 1) {
            TBX_F_LOG_SR_WriteLogF(
                2, "TBX_F_PVM_HZXM_DoRecordBackplayTimer TBX_F_PVM_SZQH_PRO_SendXmProData_C13_"
                   "REC_PROFRAME fail.");
        }
    }
}
