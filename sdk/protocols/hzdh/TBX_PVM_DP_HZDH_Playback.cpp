// Playback of recorded files on an HZDH device: the media connection is opened as for live
// view, BACKPLAY_REQ asks for the range, and the frames the device sends (faster than real
// time) wait in the camera's frame list until the pacing timer lets one video frame at a
// time go up. Too many buffered frames pause the device; few enough let it continue.
// A time section is found by a record query of the module's own and played file by file,
// each file on a new media connection.
#include "TBX_LOG_Server.h"
#include "TBX_PVM_DP_HZDH_Protocol.h"
#include "TBX_PVM_ErrorCode.h"
#include "TBX_PVM_OrderBody.h"
#include "TBX_PVM_OrderMsg.h"
#include "TBX_SYS_FuncShare.h"
#include "TBX_TOOLS_Queue.h"
#include "TBX_VPI_TOOLS_MediaFrameList.h"

#include <algorithm>
#include <cstdlib>

namespace {

// The frame list and the tick queue are both sized by the same limit.
constexpr int kFrameListSize = TBX_D_PVM_DP_HZDH_BACKPLAY_LIST_SIZE;
constexpr int kTickQueueSize = TBX_D_PVM_DP_HZDH_BACKPLAY_LIST_SIZE;
// These two values give the device hysteresis. It is paused at 600 buffered video frames and told
// to continue only once the list has drained to 99, so pause and continue do not alternate on
// every chunk.
constexpr int kPauseAtFrames = 600;
constexpr int kContinueAtFrames = 99;
// 回放控制不支持.
constexpr char kTextCtrlNotSupported[] = "\xBB\xD8\xB7\xC5\xBF\xD8\xD6\xC6\xB2\xBB\xD6\xA7\xB3\xD6\x2E";

// Reads the 32-bit integer at byte in_iAt of the order. A message too short for it gives 0, which
// makes CTRL_PLAY_RECFILE treat the code as unsupported and the value as 0.
int32_t I32At(const unsigned char* in_pMsg, int in_iLen, int in_iAt) {
    tbxbo::Reader r(in_pMsg, in_iLen > 0 ? static_cast<size_t>(in_iLen) : 0);
    r.Skip(static_cast<uint64_t>(in_iAt));
    const int32_t v = r.I32();
    return r.Ok() ? v : 0;
}

// A 12-byte date-time record (16-bit year and month, day, hour, minute, second, a reserved
// word) at in_iAt as a time value; -1 when it is short or does not convert.
int64_t TimeAt(const unsigned char* in_pMsg, int in_iLen, int in_iAt) {
    tbxbo::Reader r(in_pMsg, in_iLen > 0 ? static_cast<size_t>(in_iLen) : 0);
    r.Skip(static_cast<uint64_t>(in_iAt));
    _TBX_S_TD_DATE_TIME t = {};
    t.usYear = r.U16();
    t.usMonth = r.U16();
    t.byDay = r.U8();
    t.byHour = r.U8();
    t.byMinute = r.U8();
    t.bySecond = r.U8();
    r.Skip(4); // the record's reserved word: the whole record must be there
    if (!r.Ok())
        return -1;
    return static_cast<int64_t>(TBX_F_SYS_TdTime_To_Timet(&t));
}

} // namespace

// Clearing the pointer lets BackplayTimer_StartTimer start a new timer server if playback runs
// again.
void TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_DP_UninitModuleData() {
    // The cameras (and their timers) are gone by now.
    if (m_pTimerServer != nullptr) {
        TBX_F_SYS_TIMER_StopTimerServer(m_pTimerServer);
        m_pTimerServer = nullptr;
    }
}

// Shared by the start of a play and by each following file or jump. It drops any previous media
// connection, opens a new one and marks the flow as connecting; the backplay request is not sent
// here. The frame list is created on the first playback and is not cleared here. On a failure it
// returns 0 with dwStreamConnId left at 0.
int TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_HZDH_StartCameraRealplayOrBackplayFlow(
    _TBX_S_PVM_DP_HZDH_CAMERA_DATA* in_pCamera) {
    TBX_F_PVM_DP_DeleteLogicConnById(in_pCamera->dwStreamConnId);
    in_pCamera->dwStreamConnId = 0;
    if (in_pCamera->iPlayback != 0 && in_pCamera->hFrameList == nullptr &&
        (in_pCamera->hFrameList = TBX_F_VPI_TOOLS_MFL_CreateFrameList(kFrameListSize)) == nullptr)
        return 0;
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn =
        TBX_F_PVM_DP_OpenCameraConn(in_pCamera, TBX_D_PVM_DP_HZDH_LOGIN_CONN_TYPE_MEDIA, 0);
    if (conn == nullptr)
        return 0;
    in_pCamera->dwStreamConnId = conn->dwProTcpConnId;
    in_pCamera->iPlayFlowState = TBX_D_PVM_DP_HZDH_PLAY_FLOW_STATE_MEDIA_CONNECTING;
    in_pCamera->llPlayStateTime = TBX_F_PVM_DP_Now();
    return 1;
}

// Common opening of a play order: it finds the camera, stops any flow it is running and saves the
// order for its later response. It answers the order itself on every failure and returns null, so
// callers only return; *out_ppDev is set only on success.
_TBX_S_PVM_DP_HZDH_CAMERA_DATA*
TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_HZDH_OpenPlayOrder(uint32_t in_dwCameraConnId, unsigned char* in_pMsg,
                                                         int in_iMsgLen, const char* in_sOp,
                                                         _TBX_S_PVM_DP_HZDH_DEV_DATA** out_ppDev) {
    _TBX_S_PVM_DP_HZDH_DEV_DATA* dev = nullptr;
    _TBX_S_PVM_DP_HZDH_CAMERA_DATA* cam = CameraOf(in_dwCameraConnId, &dev);
    if (cam == nullptr || dev == nullptr) {
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, TBX_D_PVM_ERRORCODE_RESOURCE_NOT_EXIST, in_sOp);
        return nullptr;
    }
    if (cam->iPlayFlowState != TBX_D_PVM_DP_HZDH_PLAY_FLOW_STATE_IDLE)
        TBX_F_PVM_HZDH_StopPlayFlow(dev, cam);
    if (TBX_F_PVM_DP_SaveOrder(cam, in_pMsg, in_iMsgLen) != 1) {
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR, in_sOp);
        return nullptr;
    }
    *out_ppDev = dev;
    return cam;
}

void TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_HZDH_DoOrderData_ORDER_START_PLAY_RECFILE(unsigned char* in_pMsg,
                                                                                     int in_iMsgLen) {
    const char* op = "DoOrderData_ORDER_START_PLAY_RECFILE";
    _TBX_S_PVM_ORDER_MSG_HEAD head;
    TBX_F_PVM_ORDER_ReadHead(in_pMsg, in_iMsgLen, &head);
    _TBX_S_PVM_DP_HZDH_DEV_DATA* dev = nullptr;
    _TBX_S_PVM_DP_HZDH_CAMERA_DATA* cam =
        TBX_F_PVM_HZDH_OpenPlayOrder(head.dwCameraConnId, in_pMsg, in_iMsgLen, op, &dev);
    if (cam == nullptr) {
        return;
    }
    _TBX_S_PVM_DP_HZDH_REC_FILE file;
    _TBX_S_PVM_DP_HZDH_PLAY_RANGE range;
    // A nonzero rc is already an error code; it goes back unchanged as the response to the saved
    // order.
    const int rc = TBX_F_PVM_HZDH_BACK_ReadStartPlayOrder(in_pMsg, in_iMsgLen, &file, &range);
    if (rc != 0) {
        TBX_F_LOG_SR_WriteLogF(2, rc == TBX_D_PVM_ERRORCODE_SYSTEM_ERROR
                                      ? "TBX_F_PVM_HZDH_DoOrderData_ORDER_NSP_QUERY_FILE "
                                        "TBX_F_PVM_HZDH_BACK_ParserBackFileName fail."
                                      : "TBX_F_PVM_HZDH_DoOrderData_ORDER_NSP_QUERY_FILE ctrl time error.");
        TBX_F_PVM_DP_SendOrderRespMsg(cam, rc);
        return;
    }
    cam->tPlayFile = file;
    cam->llPlayStart = range.llFrom;
    cam->llPlayEnd = range.llTo;
    cam->dwPlaySpan = range.dwSpan;
    cam->dwPlayAmountKb = range.dwAmountKb;
    // iPlayback is set before the flow starts so that StartCameraRealplayOrBackplayFlow creates
    // the frame list.
    cam->iPlayback = 1;
    if (TBX_F_PVM_HZDH_StartCameraRealplayOrBackplayFlow(cam) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZDH_%s TBX_F_PVM_HZDH_StartCameraRealplayOrBackplayFlow fail.",
                               op);
        TBX_F_PVM_HZDH_FailPlay(dev, cam, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
    }
}

void TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_HZDH_DoOrderData_ORDER_STOP_PLAY_RECFILE(unsigned char* in_pMsg,
                                                                                    int in_iMsgLen) {
    _TBX_S_PVM_ORDER_MSG_HEAD head;
    TBX_F_PVM_ORDER_ReadHead(in_pMsg, in_iMsgLen, &head);
    _TBX_S_PVM_DP_HZDH_DEV_DATA* dev = nullptr;
    if (_TBX_S_PVM_DP_HZDH_CAMERA_DATA* cam = CameraOf(head.dwCameraConnId, &dev))
        TBX_F_PVM_HZDH_StopPlayFlow(dev, cam);
    // The answer is success even when the camera is unknown.
    TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 0, "DoOrderData_ORDER_STOP_PLAY_RECFILE");
}

void TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_HZDH_DoOrderData_ORDER_CTRL_PLAY_RECFILE(unsigned char* in_pMsg,
                                                                                    int in_iMsgLen) {
    const char* op = "DoOrderData_ORDER_CTRL_PLAY_RECFILE";
    _TBX_S_PVM_ORDER_MSG_HEAD head;
    TBX_F_PVM_ORDER_ReadHead(in_pMsg, in_iMsgLen, &head);
    _TBX_S_PVM_DP_HZDH_DEV_DATA* dev = nullptr;
    _TBX_S_PVM_DP_HZDH_CAMERA_DATA* cam = CameraOf(head.dwCameraConnId, &dev);
    if (cam == nullptr || dev == nullptr) {
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, TBX_D_PVM_ERRORCODE_RESOURCE_NOT_EXIST, op);
        return;
    }
    // The control code is at byte 28 and its argument at byte 32; for code 4 the argument is
    // seconds from the start of the play.
    const int32_t code = I32At(in_pMsg, in_iMsgLen, 28);
    const int32_t value = I32At(in_pMsg, in_iMsgLen, 32);
    int result = 0;
    switch (code) {
    case 1:
        // A user pause only stops the timer from releasing frames; the device keeps sending until
        // the list reaches kPauseAtFrames.
        cam->iUserPaused = 1;
        break;
    case 2:
        cam->iUserPaused = 0;
        break;
    case 4: {
        if (cam->iMultiFile != 0) {
            TBX_F_PVM_HZDH_REC_TP_JumpPlay(cam, value);
            break;
        }
        if (cam->iPlayback == 0) {
            result = TBX_D_PVM_ERRORCODE_SYSTEM_ERROR;
            break;
        }
        // Frames queued before the seek are dropped so they do not play after it. The target is
        // clamped to the end: start 1000, end 1600 and value 900 give llSeekTarget 1600.
        TBX_F_VPI_TOOLS_MFL_ClearListData(cam->hFrameList);
        cam->llSeekTarget = std::min(cam->llPlayEnd, cam->llPlayStart + value);
        if (TBX_F_PVM_HZDH_REC_SendPlaySeekMsg(dev, cam, value) != 1) {
            result = TBX_D_PVM_ERRORCODE_SYSTEM_ERROR;
            break;
        }
        // iSeekPending and iKeyFrameSeen are set only after the seek was sent, so a failed seek
        // leaves them as they were.
        cam->iSeekPending = 1;
        cam->iKeyFrameSeen = 0;
        break;
    }
    default:
        TBX_F_LOG_SR_ShowInfoF("%s", kTextCtrlNotSupported);
        result = TBX_D_PVM_ERRORCODE_NOT_SUPPORTED;
        break;
    }
    // Codes 1, 2 and 4 answer 0 unless the single-file seek failed; a multi-file jump answers 0
    // even when it ended the playback.
    TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, result, op);
}

// Sends BACKPLAY_REQ on the device's order connection. A single file plays from llPlayStart to
// llPlayEnd. A time section plays the entry at iTpNextPlayFileIndex from its clipped start, or
// from llJumpStart once after a jump.
int TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_HZDH_SendBackplayReq(_TBX_S_PVM_DP_HZDH_DEV_DATA* in_pDev,
                                                               _TBX_S_PVM_DP_HZDH_CAMERA_DATA* in_pCamera) {
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* order = TBX_F_PVM_DP_GetOrderConn(in_pDev);
    int64_t from = in_pCamera->llPlayStart;
    int64_t to = in_pCamera->llPlayEnd;
    if (in_pCamera->iMultiFile != 0) {
        const int i = in_pCamera->iTpNextPlayFileIndex;
        if (i < 0 || i >= static_cast<int>(in_pCamera->tTpFiles.size())) {
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZDH_DoDhProData_SETUP_CONNECT iTpNextPlayFileIndex error.");
            return 0;
        }
        const _TBX_S_PVM_DP_HZDH_TP_FILE& e = in_pCamera->tTpFiles[static_cast<size_t>(i)];
        from = in_pCamera->iJumpPending != 0 ? in_pCamera->llJumpStart : e.tRange.llFrom;
        in_pCamera->iJumpPending = 0;
        to = e.tRange.llTo;
        in_pCamera->tPlayFile = e.tFile;
        // The index moves on before the times are converted and the request is sent, so a failed
        // request still counts that file as taken; the next call takes the following file.
        ++in_pCamera->iTpNextPlayFileIndex;
    }
    _TBX_S_TD_DATE_TIME start = {}, end = {};
    // With no order connection, or with a time that does not convert, nothing is sent and 0 is
    // returned.
    if (order == nullptr || TBX_F_SYS_Timet_To_TdTime(static_cast<time_t>(from), &start) != 1 ||
        TBX_F_SYS_Timet_To_TdTime(static_cast<time_t>(to), &end) != 1)
        return 0;
    unsigned char packet[TBX_D_PVM_DP_HZDH_PRO_HEAD_LEN];
    // The start goes as a full date-time and the end as a packed date from
    // TBX_F_PVM_HZDH_TdToPackedDate.
    TBX_F_PVM_HZDH_BACK_BuildBackplayReq(in_pCamera->tPlayFile.iChannel, start,
                                         TBX_F_PVM_HZDH_TdToPackedDate(end), in_pCamera->tPlayFile.byDrive,
                                         in_pCamera->tPlayFile.dwCluster, packet);
    return TBX_F_PVM_HZDH_SendDhProData(order, packet, sizeof packet);
}

int TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_HZDH_REC_SendPauseContinueMsg(
    _TBX_S_PVM_DP_HZDH_DEV_DATA* in_pDev, const _TBX_S_PVM_DP_HZDH_CAMERA_DATA* in_pCamera,
    bool in_bContinue) {
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* order = TBX_F_PVM_DP_GetOrderConn(in_pDev);
    if (order == nullptr)
        return 0;
    unsigned char packet[TBX_D_PVM_DP_HZDH_PRO_HEAD_LEN];
    // in_bContinue false asks the device to pause; true asks it to continue.
    TBX_F_PVM_HZDH_BACK_BuildBackplayPause(in_pCamera->tPlayFile.iChannel, in_bContinue, packet);
    return TBX_F_PVM_HZDH_SendDhProData(order, packet, sizeof packet);
}

int TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_HZDH_REC_SendPlaySeekMsg(
    _TBX_S_PVM_DP_HZDH_DEV_DATA* in_pDev, const _TBX_S_PVM_DP_HZDH_CAMERA_DATA* in_pCamera,
    int64_t in_llSeconds) {
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* order = TBX_F_PVM_DP_GetOrderConn(in_pDev);
    if (order == nullptr)
        return 0;
    // The seconds become a device position by way of dwPlayAmountKb and dwPlaySpan, the amount and
    // the span of the play.
    const uint32_t pos =
        TBX_F_PVM_HZDH_BACK_SeekPosition(in_llSeconds, in_pCamera->dwPlayAmountKb, in_pCamera->dwPlaySpan);
    unsigned char seek[TBX_D_PVM_DP_HZDH_PRO_HEAD_LEN];
    TBX_F_PVM_HZDH_BACK_BuildBackplaySeek(in_pCamera->tPlayFile.iChannel, pos, seek);
    // Sends pause, seek and continue in that order. The && stops at the first failure, so after a
    // failed seek no continue is sent and the result is 0.
    return TBX_F_PVM_HZDH_REC_SendPauseContinueMsg(in_pDev, in_pCamera, false) == 1 &&
                   TBX_F_PVM_HZDH_SendDhProData(order, seek, sizeof seek) == 1 &&
                   TBX_F_PVM_HZDH_REC_SendPauseContinueMsg(in_pDev, in_pCamera, true) == 1
               ? 1
               : 0;
}

void TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_HZDH_DoDhProData_BACKPLAY_DATA(
    _TBX_S_PVM_DP_HZDH_DEV_DATA* in_pDev, _TBX_S_PVM_DP_HZDH_CAMERA_DATA* in_pCamera,
    const unsigned char* in_pPacket, int in_iPacketLen) {
    if (in_pCamera->iPlayback == 0 || in_pCamera->iPlayFlowState != TBX_D_PVM_DP_HZDH_PLAY_FLOW_STATE_PLAYING)
        return;
    // Byte 15 of the packet is its type, and the file-end value ends this file; the packet must
    // hold at least 16 bytes.
    if (in_pPacket[15] == TBX_D_PVM_DP_HZDH_BACKPLAY_FILE_END) {
        TBX_F_PVM_HZDH_REC_DoSingleFilePlayEndEvent(in_pCamera);
        return;
    }
    // Only a chunk the parser took triggers the pacing and the pause check.
    if (TBX_F_PVM_HZDH_FeedMediaExtension(in_pCamera, in_pPacket, in_iPacketLen,
                                          "TBX_F_PVM_HZDH_DoDhProData_BACKPLAY_DATA"))
        TBX_F_PVM_HZDH_AfterBackplayChunk(in_pDev, in_pCamera);
}

void TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_HZDH_AfterBackplayChunk(
    _TBX_S_PVM_DP_HZDH_DEV_DATA* in_pDev, _TBX_S_PVM_DP_HZDH_CAMERA_DATA* in_pCamera) {
    // The timer is started or retimed on every chunk because its period is recomputed from
    // iFrameRate each time.
    if (TBX_F_PVM_HZDH_BackplayTimer_StartTimer(in_pCamera) != 1)
        TBX_F_LOG_SR_WriteLogF(
            2, "TBX_F_PVM_HZDH_DoRecvMediaData TBX_F_PVM_HZDH_BackplayTimer_StartTimer fail.");
    // iDevPaused keeps the pause message from going out again with each chunk while the device is
    // already paused.
    if (in_pCamera->iDevPaused == 0 &&
        TBX_F_VPI_TOOLS_MFL_GetFrameNum(in_pCamera->hFrameList, TBX_D_MON_FRAME_KIND_VIDEO) >=
            kPauseAtFrames) {
        in_pCamera->iDevPaused = 1;
        TBX_F_PVM_HZDH_REC_SendPauseContinueMsg(in_pDev, in_pCamera, false);
    }
}

void TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_HZDH_REC_DoSingleFilePlayEndEvent(
    _TBX_S_PVM_DP_HZDH_CAMERA_DATA* in_pCamera) {
    // With files left in a time section the next file starts; a single file, or the last file,
    // ends the play.
    if (in_pCamera->iMultiFile != 0 &&
        in_pCamera->iTpNextPlayFileIndex < static_cast<int>(in_pCamera->tTpFiles.size())) {
        // The next file comes on a new media connection: its bytes start afresh.
        TBX_F_PVM_DP_HZDH_SP_DestroyDhStreamParserModule(in_pCamera->pStreamAdapter);
        in_pCamera->pStreamAdapter = nullptr;
        TBX_F_PVM_DP_FreeBuf(&in_pCamera->tZlavBuf);
        // A failed start is only logged.
        if (TBX_F_PVM_HZDH_StartCameraRealplayOrBackplayFlow(in_pCamera) != 1)
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZDH_REC_DoSingleFilePlayEndEvent "
                                      "TBX_F_PVM_HZDH_StartCameraRealplayOrBackplayFlow fail.");
        return;
    }
    TBX_F_PVM_HZDH_REC_EndBackplay(in_pCamera);
}

void TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_HZDH_DoOrderData_ORDER_PLAYBACK_BY_TIMESECT(unsigned char* in_pMsg,
                                                                                       int in_iMsgLen) {
    const char* op = "DoOrderData_ORDER_PLAYBACK_BY_TIMESECT";
    _TBX_S_PVM_ORDER_MSG_HEAD head;
    TBX_F_PVM_ORDER_ReadHead(in_pMsg, in_iMsgLen, &head);
    _TBX_S_PVM_DP_HZDH_DEV_DATA* dev = nullptr;
    _TBX_S_PVM_DP_HZDH_CAMERA_DATA* cam =
        TBX_F_PVM_HZDH_OpenPlayOrder(head.dwCameraConnId, in_pMsg, in_iMsgLen, op, &dev);
    if (cam == nullptr) {
        return;
    }
    // The section's start is the date-time record at byte 28 and its end the one at byte 40. Each
    // must be whole and must convert, and start must come before end.
    const int64_t start = TimeAt(in_pMsg, in_iMsgLen, 28);
    const int64_t end = TimeAt(in_pMsg, in_iMsgLen, 40);
    if (start < 0 || end < 0 || start >= end) {
        TBX_F_LOG_SR_WriteLogF(
            2, "TBX_F_PVM_HZDH_DoOrderData_ORDER_START_PLAY_RECFILE Start or end time error.");
        TBX_F_PVM_DP_SendOrderRespMsg(cam, TBX_D_PVM_ERRORCODE_PROTOCOL_PARAM_ERROR);
        return;
    }
    cam->llPlayStart = start;
    cam->llPlayEnd = end;
    // The span is the difference of the two time values: start 1000 and end 4600 give 3600.
    cam->dwPlaySpan = static_cast<uint32_t>(end - start);
    // Both records were read whole above: the order holds bytes 28-51.
    if (TBX_F_PVM_HZDH_REC_TP_SendTimeSectPlayQueryFileMsg(dev, head.dwCameraConnId, in_pMsg) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZDH_%s TBX_F_PVM_HZDH_REC_DoRecFileQueryRequest fail.", op);
        TBX_F_PVM_DP_SendOrderRespMsg(cam, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
        return;
    }
    // This state marks the camera as waiting for its query. DoQueryFileOver and QueryFailed act
    // only in this state, so an answer that arrives after a stop or a new order is ignored.
    cam->iPlayFlowState = TBX_D_PVM_DP_HZDH_PLAY_FLOW_STATE_TIMESECT_QUERY;
    cam->llPlayStateTime = TBX_F_PVM_DP_Now();
}

int TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_HZDH_REC_TP_SendTimeSectPlayQueryFileMsg(
    _TBX_S_PVM_DP_HZDH_DEV_DATA* in_pDev, uint32_t in_dwCameraConnId, const unsigned char* in_pMsg) {
    // The module's own query: code -1, the camera at 24, the section at 28 and 40.
    unsigned char query[60] = {};
    tbxbo::Writer w(query, sizeof query);
    // Layout: code at byte 0, 16 zero bytes, 36 at byte 20, the camera at 24, and the two 12-byte
    // records at 28 and 40; bytes 52-59 stay zero.
    w.I32(TBX_D_PVM_DP_HZDH_REC_TIMESECT_CODE);
    w.Zeros(16);
    w.I32(36);
    w.U32(in_dwCameraConnId);
    w.Bytes(in_pMsg + 28, 12);
    w.Bytes(in_pMsg + 40, 12);
    // The query goes out only when all 52 bytes fit.
    return w.Ok() && TBX_F_PVM_HZDH_REC_DoRecFileQueryRequest(in_pDev, query, sizeof query) == 1 ? 1 : 0;
}

void TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_HZDH_REC_TP_QueryFailed(uint32_t in_dwCameraConnId) {
    _TBX_S_PVM_DP_HZDH_DEV_DATA* dev = nullptr;
    _TBX_S_PVM_DP_HZDH_CAMERA_DATA* cam = CameraOf(in_dwCameraConnId, &dev);
    if (cam != nullptr && cam->iPlayFlowState == TBX_D_PVM_DP_HZDH_PLAY_FLOW_STATE_TIMESECT_QUERY)
        TBX_F_PVM_HZDH_FailPlay(dev, cam, TBX_D_PVM_ERRORCODE_QUERY_FILE_FAIL);
}

// Turns the query's records, TBX_D_PVM_REC_FILE_INFO_SIZE bytes each, into the play list: each
// file name is parsed and the file is clipped to the section.
void TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_HZDH_REC_TP_DoQueryFileOver(
    uint32_t in_dwCameraConnId, const std::vector<unsigned char>& in_tRecords, int in_iCount) {
    _TBX_S_PVM_DP_HZDH_DEV_DATA* dev = nullptr;
    _TBX_S_PVM_DP_HZDH_CAMERA_DATA* cam = CameraOf(in_dwCameraConnId, &dev);
    if (cam == nullptr || cam->iPlayFlowState != TBX_D_PVM_DP_HZDH_PLAY_FLOW_STATE_TIMESECT_QUERY)
        return;
    cam->tTpFiles.clear();
    for (int i = 0; i < in_iCount; ++i) {
        const size_t at = static_cast<size_t>(i) * TBX_D_PVM_REC_FILE_INFO_SIZE;
        _TBX_S_PVM_DP_HZDH_TP_FILE e;
        // The size check keeps a count larger than the data from reading past the records; any
        // unreadable record fails the whole play.
        if (at + TBX_D_PVM_REC_FILE_INFO_SIZE > in_tRecords.size() ||
            TBX_F_PVM_HZDH_BACK_ParserBackFileName(reinterpret_cast<const char*>(in_tRecords.data() + at),
                                                   TBX_D_PVM_DP_HZDH_REC_NAME_SIZE, &e.tFile) != 1) {
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZDH_REC_TP_DoQueryFileOver "
                                      "TBX_F_PVM_HZDH_BACK_ParserBackFileName fail.");
            TBX_F_PVM_HZDH_FailPlay(dev, cam, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
            return;
        }
        // Files that ClipFile rejects are skipped, so the list keeps only accepted files, each
        // with its clipped range.
        if (TBX_F_PVM_HZDH_BACK_ClipFile(e.tFile, cam->llPlayStart, cam->llPlayEnd, &e.tRange) != 1)
            continue;
        cam->tTpFiles.push_back(e);
    }
    // The list may be empty; the flow still starts, and SendBackplayReq then finds index 0 out of
    // range and returns 0.
    cam->iTpNextPlayFileIndex = 0;
    cam->iJumpPending = 0;
    cam->iPlayback = 1;
    // iMultiFile routes later jumps to JumpPlay and file ends to the next file.
    cam->iMultiFile = 1;
    if (TBX_F_PVM_HZDH_StartCameraRealplayOrBackplayFlow(cam) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZDH_REC_TP_DoQueryFileOver "
                                  "TBX_F_PVM_HZDH_StartCameraRealplayOrBackplayFlow fail.");
        TBX_F_PVM_HZDH_FailPlay(dev, cam, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
    }
}

void TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_HZDH_REC_TP_JumpPlay(_TBX_S_PVM_DP_HZDH_CAMERA_DATA* in_pCamera,
                                                                int32_t in_iSeconds) {
    // Finds the file whose clipped range holds target. It is the first file when in_iSeconds is
    // not negative and target is before that file's end. A later file matches when target lies
    // between the previous file's end and its own end, so a target in a gap goes to the next file.
    const int64_t target = in_pCamera->llPlayStart + in_iSeconds;
    TBX_F_VPI_TOOLS_MFL_ClearListData(in_pCamera->hFrameList);
    const std::vector<_TBX_S_PVM_DP_HZDH_TP_FILE>& files = in_pCamera->tTpFiles;
    int found = -1;
    if (target < in_pCamera->llPlayEnd) {
        for (size_t i = 0; i < files.size() && found < 0; ++i) {
            const bool after = i == 0 ? in_iSeconds >= 0 : target >= files[i - 1].tRange.llTo;
            if (after && target < files[i].tRange.llTo)
                found = static_cast<int>(i);
        }
    }
    // A negative offset, a target at or past llPlayEnd, or a target past every file ends the play.
    if (found < 0) {
        TBX_F_PVM_HZDH_REC_EndBackplay(in_pCamera);
        return;
    }
    in_pCamera->iTpNextPlayFileIndex = found;
    in_pCamera->iKeyFrameSeen = 0;
    in_pCamera->iJumpPending = 1;
    // Example: files 100-200 and 300-400, llPlayStart 100 and in_iSeconds 150 give target 250,
    // file 1, and llJumpStart max(250, 300) = 300.
    in_pCamera->llJumpStart = std::max(target, files[static_cast<size_t>(found)].tRange.llFrom);
    // The end marker can be queued again once the play from this jump ends.
    in_pCamera->iPlayEnded = 0;
    // The new media connection starts a new byte stream, so the parser and its buffer are dropped.
    TBX_F_PVM_DP_HZDH_SP_DestroyDhStreamParserModule(in_pCamera->pStreamAdapter);
    in_pCamera->pStreamAdapter = nullptr;
    TBX_F_PVM_DP_FreeBuf(&in_pCamera->tZlavBuf);
    if (TBX_F_PVM_HZDH_StartCameraRealplayOrBackplayFlow(in_pCamera) != 1)
        TBX_F_LOG_SR_WriteLogF(
            2, "TBX_F_PVM_HZDH_REC_TP_JumpPlay TBX_F_PVM_HZDH_StartCameraRealplayOrBackplayFlow fail.");
}

// Ends a play. The media connection is dropped on every call, but the end marker is queued only
// while iPlayEnded is clear. Position and total both equal dwPlaySpan, so the marker reports the
// play as complete.
void TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_HZDH_REC_EndBackplay(_TBX_S_PVM_DP_HZDH_CAMERA_DATA* in_pCamera) {
    TBX_F_PVM_DP_DeleteLogicConnById(in_pCamera->dwStreamConnId);
    in_pCamera->dwStreamConnId = 0;
    if (in_pCamera->iPlayEnded != 0)
        return;
    in_pCamera->iPlayEnded = 1;
    _TBX_S_MON_MEDIA_FRAME_HEAD mark = {};
    mark.iPlayEndMark = 2;
    mark.dwPosition = in_pCamera->dwPlaySpan;
    mark.dwTotal = in_pCamera->dwPlaySpan;
    if (TBX_F_VPI_TOOLS_MFL_AddFrameData(in_pCamera->hFrameList, &mark, nullptr, 0) != 1)
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZDH_REC_EndBackplay end mark not queued.");
    // The marker goes up through the pacing: it needs the timer even when no frame came.
    TBX_F_PVM_HZDH_BackplayTimer_StartTimer(in_pCamera);
}

int TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_HZDH_BackplayTimer_StartTimer(
    _TBX_S_PVM_DP_HZDH_CAMERA_DATA* in_pCamera) {
    // One timer server serves the module; it is created on first use with m_tPaceClock and kept
    // until TBX_F_PVM_DP_UninitModuleData.
    if (m_pTimerServer == nullptr &&
        (m_pTimerServer = TBX_F_SYS_TIMER_StartTimerServer(1, &m_tPaceClock)) == nullptr)
        return 0;
    // Each camera gets its own tick queue, which the timer fills.
    if (in_pCamera->hTickQueue == nullptr &&
        TBX_F_TOOLS_QUEUE_InitQueue(&in_pCamera->hTickQueue, kTickQueueSize) != 1) {
        in_pCamera->hTickQueue = nullptr;
        return 0;
    }
    const int period = TBX_F_PVM_HZDH_BACK_PacingPeriodMs(in_pCamera->iFrameRate);
    // An existing timer is retimed only when the period changed. If ReSetTimer fails,
    // iPacePeriodMs keeps its old value so the next chunk tries again, and 1 is still returned.
    if (in_pCamera->dwTimerId != 0) {
        if (period != in_pCamera->iPacePeriodMs &&
            TBX_F_SYS_TIMER_ReSetTimer(in_pCamera->pTimerService, in_pCamera->dwTimerId, period) == 1)
            in_pCamera->iPacePeriodMs = period;
        return 1;
    }
    in_pCamera->dwTimerId =
        TBX_F_SYS_TIMER_SetTimer(m_pTimerServer, 1, period, in_pCamera->hTickQueue, nullptr);
    if (in_pCamera->dwTimerId == 0)
        return 0;
    // StopTimer kills the timer through this stored service pointer.
    in_pCamera->pTimerService = m_pTimerServer;
    in_pCamera->iPacePeriodMs = period;
    return 1;
}

void TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_HZDH_BackplayTimer_StopTimer(
    _TBX_S_PVM_DP_HZDH_CAMERA_DATA* in_pCamera) {
    // The timer goes before its queue: its service would otherwise put ticks into freed memory.
    if (in_pCamera->dwTimerId != 0 && in_pCamera->pTimerService != nullptr)
        TBX_F_SYS_TIMER_KillTimer(in_pCamera->pTimerService, in_pCamera->dwTimerId);
    // The fields are cleared even when there was no timer, which leaves the camera ready for a
    // fresh StartTimer.
    in_pCamera->dwTimerId = 0;
    in_pCamera->pTimerService = nullptr;
    in_pCamera->iPacePeriodMs = 0;
    if (in_pCamera->hTickQueue != nullptr)
        TBX_F_TOOLS_QUEUE_FreeQueue(&in_pCamera->hTickQueue);
    in_pCamera->hTickQueue = nullptr;
}

void TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_HZDH_BackplayTimer_DoCameraBackTimer(
    _TBX_S_PVM_DP_HZDH_DEV_DATA* in_pDev, _TBX_S_PVM_DP_HZDH_CAMERA_DATA* in_pCamera) {
    if (in_pCamera->hTickQueue == nullptr)
        return;
    unsigned char tick[TBX_D_SYS_TIMER_MSG_LEN];
    int len = sizeof tick;
    // Each tick releases at most one video frame, so video runs at the pacing period however fast
    // the device sends.
    while (TBX_F_TOOLS_QUEUE_GetData(in_pCamera->hTickQueue, tick, &len, 0) == 1) {
        // len is reset to the full buffer size before the next read.
        len = sizeof tick;
        // Ticks during a user pause are taken and dropped, so resuming does not release a burst of
        // frames.
        if (in_pCamera->iUserPaused != 0)
            continue;
        // Frames up to and with one video frame (the audio in between goes with it).
        while (_TBX_S_MON_MEDIA_FRAME_HEAD* f = TBX_F_VPI_TOOLS_MFL_GetFrameData(in_pCamera->hFrameList, 0)) {
            auto* frame = reinterpret_cast<_TBX_S_MPI_MON_MEDIA_FRAME*>(f);
            const bool video = frame->tHead.iMediaType == TBX_D_MON_MEDIA_TYPE_VIDEO;
            // The list hands out each frame and its data as separate allocations; both are freed
            // with free once sent.
            TBX_F_PVM_DP_SendMediaFrame(in_pCamera, &frame->tHead, frame->pData, frame->iDataLen);
            free(frame->pData);
            free(frame);
            if (video)
                break;
        }
    }
    // Checked once per call, after draining: at kContinueAtFrames video frames or fewer, a paused
    // device is told to continue.
    if (in_pCamera->iDevPaused != 0 &&
        TBX_F_VPI_TOOLS_MFL_GetFrameNum(in_pCamera->hFrameList, TBX_D_MON_FRAME_KIND_VIDEO) <=
            kContinueAtFrames) {
        in_pCamera->iDevPaused = 0;
        TBX_F_PVM_HZDH_REC_SendPauseContinueMsg(in_pDev, in_pCamera, true);
    }
}
