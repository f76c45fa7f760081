// Record search, playback and download of the HZXM module.
//
// A search sends a file query on the command connection and answers its order with the
// device's file list; the files are named to the client by recording names
// (TBX_PVM_DP_HZXM_RecFile.h), which the playback and download orders hand back.
//
// A playback claims a media connection of its own (1424), starts the file on the command
// connection (1420 "Start") and then takes the device's data (1422) into the camera's media
// buffer. The pacing step of the camera timer cuts one video frame per tick of a timer set to
// the stream's frame rate; the device is asked to pause while about 100 frames wait in the
// buffer and to continue below 30. At the end of the file the frames still buffered are
// paced out before the end-of-stream frame goes up.
//
// A download has a connection of its own (type 5); its frames go up as download events as
// fast as they come.
//
// Each waiting order is answered once: by its reply, by a failure, by its flow being given
// up, or after its time limit.
#include "TBX_LOG_Server.h"
#include "TBX_MEM_Manager.h"
#include "TBX_PVM_DP_HZXM_ProGenerate.h"
#include "TBX_PVM_DP_HZXM_Protocol.h"
#include "TBX_PVM_DP_HZXM_RecFile.h"
#include "TBX_PVM_ErrorCode.h"
#include "TBX_SYS_ByteCursor.h"
#include "TBX_SYS_FuncShare.h"
#include "TBX_SYS_Random.h"
#include "TBX_SYS_TimerServer.h"
#include "TBX_TOOLS_Queue.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

namespace {

// Texts in the GBK code page; the comments give them in readable form.
// 正在查询文件.
const char kTextQueryBusy[] = "\xD5\xFD\xD4\xDA\xB2\xE9\xD1\xAF\xCE\xC4\xBC\xFE.";
// 录像文件查询响应：未查询.
const char kTextQueryNotAsked[] =
    "\xC2\xBC\xCF\xF1\xCE\xC4\xBC\xFE\xB2\xE9\xD1\xAF\xCF\xEC\xD3\xA6\xA3\xBA\xCE\xB4\xB2\xE9\xD1\xAF.";
// 录像文件查询响应：失败：%d
const char kTextQueryFail[] =
    "\xC2\xBC\xCF\xF1\xCE\xC4\xBC\xFE\xB2\xE9\xD1\xAF\xCF\xEC\xD3\xA6\xA3\xBA\xCA\xA7\xB0\xDC\xA3\xBA%d";
// 回放认领请求响应：成功.
const char kTextPlayClaimOk[] =
    "\xBB\xD8\xB7\xC5\xC8\xCF\xC1\xEC\xC7\xEB\xC7\xF3\xCF\xEC\xD3\xA6\xA3\xBA\xB3\xC9\xB9\xA6.";
// 回放认领请求响应：失败：%d
const char kTextPlayClaimFail[] =
    "\xBB\xD8\xB7\xC5\xC8\xCF\xC1\xEC\xC7\xEB\xC7\xF3\xCF\xEC\xD3\xA6\xA3\xBA\xCA\xA7\xB0\xDC\xA3\xBA%d";
// 回放数据：结束标志.
const char kTextPlayDataEnd[] = "\xBB\xD8\xB7\xC5\xCA\xFD\xBE\xDD\xA3\xBA\xBD\xE1\xCA\xF8\xB1\xEA\xD6\xBE.";
// 暂停播放.
const char kTextFlowPause[] = "\xD4\xDD\xCD\xA3\xB2\xA5\xB7\xC5.";
// 恢复播放.
const char kTextFlowContinue[] = "\xBB\xD6\xB8\xB4\xB2\xA5\xB7\xC5.";
// 丢失数据2,重新查找I帧.
const char kTextLostData2[] = "\xB6\xAA\xCA\xA7\xCA\xFD\xBE\xDD"
                              "2,\xD6\xD8\xD0\xC2\xB2\xE9\xD5\xD2I\xD6\xA1.";
// 上层命令数据：回放暂停.
const char kTextCtrlPause[] =
    "\xC9\xCF\xB2\xE3\xC3\xFC\xC1\xEE\xCA\xFD\xBE\xDD\xA3\xBA\xBB\xD8\xB7\xC5\xD4\xDD\xCD\xA3.";
// 上层命令数据：回放继续.
const char kTextCtrlContinue[] =
    "\xC9\xCF\xB2\xE3\xC3\xFC\xC1\xEE\xCA\xFD\xBE\xDD\xA3\xBA\xBB\xD8\xB7\xC5\xBC\xCC\xD0\xF8.";
// 设置播放位置失败，未播放.
const char kTextSeekNotPlaying[] =
    "\xC9\xE8\xD6\xC3\xB2\xA5\xB7\xC5\xCE\xBB\xD6\xC3\xCA\xA7\xB0\xDC\xA3\xAC\xCE\xB4\xB2\xA5\xB7\xC5.";
// 设置播放位置失败，播放位置错误.
const char kTextSeekBadPos[] =
    "\xC9\xE8\xD6\xC3\xB2\xA5\xB7\xC5\xCE\xBB\xD6\xC3\xCA\xA7\xB0\xDC\xA3\xAC\xB2\xA5"
    "\xB7\xC5\xCE\xBB\xD6\xC3\xB4\xED\xCE\xF3.";
// 主动停止录像回放.
const char kTextStopPlayback[] = "\xD6\xF7\xB6\xAF\xCD\xA3\xD6\xB9\xC2\xBC\xCF\xF1\xBB\xD8\xB7\xC5.";
// 下载数据：结束标志.
const char kTextDownloadEnd[] = "\xCF\xC2\xD4\xD8\xCA\xFD\xBE\xDD\xA3\xBA\xBD\xE1\xCA\xF8\xB1\xEA\xD6\xBE.";
// %s    TimerNum: %ld, PlayFrameNum：%ld.
const char kTextPaceStat[] = "%s    TimerNum: %ld, PlayFrameNum\xA3\xBA%ld.";

constexpr int kHead = TBX_D_PVM_DP_HZXM_PRO_HEAD_SIZE;

// "yyyy-mm-dd hh:mm:ss" of a time_t; false (empty text) when it has no such form.
bool TimeText(int64_t in_llTime, char (&out_sText)[20]) {
    out_sText[0] = '\0';
    return in_llTime >= 0 && TBX_F_SYS_Time_To_Str(static_cast<time_t>(in_llTime), out_sText) == 1;
}

// The same of a date-time record of an order.
bool DateText(const _TBX_S_TD_DATE_TIME& in_tTime, char (&out_sText)[20]) {
    out_sText[0] = '\0';
    return TBX_F_SYS_TdTime_To_TimeStr(&in_tTime, out_sText) == 1 && out_sText[0] != '\0';
}

// The device's packed date and time of an I frame as time_t.
int64_t PackedTime(uint32_t in_dwPacked) {
    const time_t t = TBX_F_SYS_TimeParam_To_Timet(
        2000 + static_cast<int>(in_dwPacked >> 26), static_cast<int>((in_dwPacked >> 22) & 0xF),
        static_cast<int>((in_dwPacked >> 17) & 0x1F), static_cast<int>((in_dwPacked >> 12) & 0x1F),
        static_cast<int>((in_dwPacked >> 6) & 0x3F), static_cast<int>(in_dwPacked & 0x3F));
    return t < 0 ? 0 : static_cast<int64_t>(t);
}

// The play range of a recording, cut to the time range an order gives (texts compare as
// times do in this form): the begin and end texts and the begin as time_t.
bool ClampRange(const _TBX_S_PVM_DP_HZXM_REC_NAME& in_tName, uint32_t in_dwUseRange,
                const _TBX_S_TD_DATE_TIME& in_tBegin, const _TBX_S_TD_DATE_TIME& in_tEnd,
                char (&out_sBegin)[20], char (&out_sEnd)[20], int64_t* out_pllBegin, int64_t* out_pllEnd) {
    if (!TimeText(in_tName.dwBeginTime, out_sBegin) || !TimeText(in_tName.dwEndTime, out_sEnd)) {
        return false;
    }
    *out_pllBegin = in_tName.dwBeginTime;
    *out_pllEnd = in_tName.dwEndTime;
    if (in_dwUseRange == 0) {
        return true;
    }
    char begin[20];
    char end[20];
    if (!DateText(in_tBegin, begin) || !DateText(in_tEnd, end)) {
        return false;
    }
    const auto clamp = [&](char(&text)[20]) {
        if (strcmp(text, out_sBegin) < 0) {
            memcpy(text, out_sBegin, sizeof text);
        } else if (strcmp(text, out_sEnd) > 0) {
            memcpy(text, out_sEnd, sizeof text);
        }
    };
    clamp(begin);
    clamp(end);
    if (strcmp(begin, end) > 0) {
        memcpy(end, begin, sizeof end);
    }
    const time_t b = TBX_F_SYS_Str_To_Time(begin);
    const time_t e = TBX_F_SYS_Str_To_Time(end);
    if (b < 0 || e < 0) {
        return false;
    }
    memcpy(out_sBegin, begin, sizeof begin);
    memcpy(out_sEnd, end, sizeof end);
    *out_pllBegin = b;
    *out_pllEnd = e;
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Record search.

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoOrderData_ORDER_QUERY_RECFILE(unsigned char* in_pMsg,
                                                                                int in_iLen) {
    _TBX_S_PVM_OB_QUERY_RECFILE q;
    if (TBX_F_PVM_OB_Read(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET, in_iLen - TBX_D_PVM_ORDER_BODY_OFFSET, &q) ==
        0) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_DoOrderData_ORDER_QUERY_RECFILE iMsgLen error.");
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, TBX_D_PVM_ERRORCODE_PROTOCOL_PARAM_ERROR);
        return;
    }
    const char* type = nullptr;
    const char* event = nullptr;
    TBX_F_PVM_DP_HZXM_REC_TypeOfMask(q.dwFileTypeMask, &type, &event);
    TBX_F_PVM_HZXM_SendFileQuery(in_pMsg, in_iLen, type, event, q.tStartTime, q.tEndTime);
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoOrderData_ORDER_NSP_QUERY_FILE(unsigned char* in_pMsg,
                                                                                 int in_iLen) {
    constexpr int kNspLen = 92;
    if (in_iLen != kNspLen) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_DoOrderData_ORDER_NSP_QUERY_FILE iMsgLen error: %d.",
                               in_iLen);
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, TBX_D_PVM_ERRORCODE_PROTOCOL_PARAM_ERROR);
        return;
    }
    const char* type = nullptr;
    const char* event = nullptr;
    TBX_F_PVM_DP_HZXM_REC_TypeOfNspQuery(tbxbo::Get32s(in_pMsg + 36), tbxbo::Get32s(in_pMsg + 40),
                                         in_pMsg + 44, tbxbo::Get32s(in_pMsg + 60), &type, &event);
    _TBX_S_TD_DATE_TIME begin{};
    _TBX_S_TD_DATE_TIME end{};
    TBX_F_PVM_OB_ReadDateTime(in_pMsg + 64, TBX_D_PVM_DATE_TIME_SIZE, &begin);
    TBX_F_PVM_OB_ReadDateTime(in_pMsg + 76, TBX_D_PVM_DATE_TIME_SIZE, &end);
    TBX_F_PVM_HZXM_SendFileQuery(in_pMsg, in_iLen, type, event, begin, end);
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_SendFileQuery(unsigned char* in_pMsg, int in_iLen,
                                                              const char* in_sType, const char* in_sEvent,
                                                              const _TBX_S_TD_DATE_TIME& in_tBegin,
                                                              const _TBX_S_TD_DATE_TIME& in_tEnd) {
    const char* step = "TBX_F_PVM_HZXM_DoOrderData_ORDER_QUERY_RECFILE";
    _TBX_S_PVM_DP_HZXM_DEV_DATA* dev = nullptr;
    _TBX_S_PVM_DP_HZXM_CAMERA_DATA* cam = TBX_F_PVM_HZXM_OrderHeadCamera(in_pMsg, in_iLen, step, &dev);
    if (cam == nullptr) {
        return;
    }
    // One search at a time per device.
    if (dev->iRecQueryPending != 0 || cam->tRecQueryOrder.pData != nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "%s", kTextQueryBusy);
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 1);
        return;
    }
    if (ConnOf(dev->dwOrderProTcpConnId) == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "%s no order conn.", step);
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 2);
        return;
    }
    char begin[20];
    char end[20];
    if (!DateText(in_tBegin, begin) || !DateText(in_tEnd, end)) {
        TBX_F_LOG_SR_WriteLogF(2, "%s time error.", step);
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, TBX_D_PVM_ERRORCODE_PROTOCOL_PARAM_ERROR);
        return;
    }
    char* text = TBX_F_PVM_DP_HZXM_PGT_Generate_C17_FILESEARCH_REQ(
        dev->sSessionId, cam->iChNo, in_sType, in_sEvent, begin, end, reinterpret_cast<char*>(m_pWorkBuf),
        m_iWorkBufSize);
    if (text == nullptr ||
        TBX_F_PVM_HZXM_SendJsonRequ(dev->dwOrderProTcpConnId, TBX_D_PVM_DP_HZXM_C17_FILESEARCH_REQ,
                                    dev->dwSessionId, text) == 0) {
        TBX_F_LOG_SR_WriteLogF(2, "%s send fail.", step);
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 3);
        return;
    }
    if (TBX_F_PVM_DP_KeepOrder(&cam->tRecQueryOrder, in_pMsg, in_iLen) == 0) {
        // The request has gone; its reply finds no order and is logged.
        TBX_F_LOG_SR_WriteLogF(2, "%s TBX_F_PVM_DP_KeepOrder fail.", step);
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 5);
        return;
    }
    dev->iRecQueryPending = 1;
    dev->dwRecQueryCameraConnId = cam->dwCameraConnId;
    dev->llRecQueryTime = TBX_F_PVM_DP_Now();
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoProData_C17_FILESEARCH_RSP(
    _TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev, const unsigned char* in_pPacket, int in_iLen) {
    if (io_pDev->iRecQueryPending == 0 || io_pDev->dwRecQueryCameraConnId == 0) {
        TBX_F_LOG_SR_WriteLogF(2, "%s", kTextQueryNotAsked);
        return;
    }
    const uint32_t camId = io_pDev->dwRecQueryCameraConnId;
    io_pDev->iRecQueryPending = 0;
    io_pDev->dwRecQueryCameraConnId = 0;
    _TBX_S_PVM_DP_HZXM_CAMERA_DATA* cam = CameraOf(camId);
    if (cam == nullptr || cam->tRecQueryOrder.pData == nullptr || cam->tRecQueryOrder.iLen <= 0) {
        return;
    }
    const unsigned char* record = in_pPacket + kHead;
    const int recordLen = in_iLen - kHead;
    tbxbo::Reader r(record, recordLen > 0 ? static_cast<size_t>(recordLen) : 0);
    r.Skip(64);
    const int32_t ret = r.I32();
    if (!r.Ok() || ret != TBX_D_PVM_DP_HZXM_RET_OK) {
        TBX_F_LOG_SR_WriteLogF(2, kTextQueryFail, ret);
        TBX_F_PVM_DP_AnswerKeptOrder(&cam->tRecQueryOrder, ret == 119 ? TBX_D_PVM_ERRORCODE_RESOURCE_NOT_EXIST
                                                                      : TBX_D_PVM_ERRORCODE_QUERY_FILE_FAIL);
        return;
    }
    std::vector<unsigned char> answer;
    if (TBX_F_PVM_DP_HZXM_REC_BuildFileListAnswer(cam->tRecQueryOrder.pData, cam->tRecQueryOrder.iLen, record,
                                                  recordLen, cam->iChNo, cam->iStreamNo, &answer) == 0) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_DoProData_C17_FILESEARCH_RSP record error.");
        TBX_F_PVM_DP_AnswerKeptOrder(&cam->tRecQueryOrder, TBX_D_PVM_ERRORCODE_QUERY_FILE_FAIL);
        return;
    }
    TBX_F_PVM_DP_FreeBuf(&cam->tRecQueryOrder);
    if (TBX_F_PVM_DP_SendOrderEventData(answer.data(), static_cast<int>(answer.size())) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_DoProData_C17_FILESEARCH_RSP send fail.");
    }
}

// ---------------------------------------------------------------------------------------
// Playback orders.

template <class Body>
bool TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_ReadOrderBody(unsigned char* in_pMsg, int in_iLen,
                                                              const char* in_sStep, Body* out_pBody) {
    if (TBX_F_PVM_OB_Read(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET, in_iLen - TBX_D_PVM_ORDER_BODY_OFFSET,
                          out_pBody) != 0) {
        return true;
    }
    TBX_F_LOG_SR_WriteLogF(2, "%s iMsgLen error.", in_sStep);
    TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, TBX_D_PVM_ERRORCODE_PROTOCOL_PARAM_ERROR);
    return false;
}

_TBX_S_PVM_DP_HZXM_CAMERA_DATA* TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_IdleCameraForPlay(
    uint32_t in_dwCameraConnId, unsigned char* in_pMsg, int in_iLen, const char* in_sStep) {
    _TBX_S_PVM_DP_HZXM_CAMERA_DATA* cam =
        TBX_F_PVM_HZXM_OrderCamera(in_dwCameraConnId, in_pMsg, in_iLen, in_sStep);
    if (cam == nullptr) {
        return nullptr;
    }
    if (cam->iFlowState != TBX_D_PVM_DP_HZXM_FLOW_STATE_IDLE || cam->tPlayOrder.pData != nullptr ||
        cam->tRealPlayOrder.pData != nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "%s iFlowState error: %d.", in_sStep, cam->iFlowState);
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 2);
        return nullptr;
    }
    return cam;
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_StartPlayback(_TBX_S_PVM_DP_HZXM_CAMERA_DATA* io_pCamera,
                                                              const _TBX_S_PVM_DP_HZXM_PLAYBACK& in_tPlay,
                                                              unsigned char* in_pMsg, int in_iLen,
                                                              const char* in_sStep) {
    if (TBX_F_PVM_DP_KeepOrder(&io_pCamera->tPlayOrder, in_pMsg, in_iLen) == 0) {
        TBX_F_LOG_SR_WriteLogF(2, "%s TBX_F_PVM_DP_KeepOrder fail.", in_sStep);
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 4);
        return;
    }
    _TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA* conn =
        TBX_F_PVM_HZXM_OpenCameraConn(io_pCamera, TBX_D_PVM_DP_HZXM_LOGIN_CONN_TYPE_MEDIA);
    if (conn == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "%s TBX_F_PVM_HZXM_OpenCameraConn fail.", in_sStep);
        TBX_F_PVM_DP_FreeBuf(&io_pCamera->tPlayOrder);
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 5);
        return;
    }
    TBX_F_PVM_HZXM_KillPaceTimer(io_pCamera);
    io_pCamera->tPlay = in_tPlay;
    io_pCamera->dwStreamConnId = conn->dwProTcpConnId;
    io_pCamera->iFlowState = TBX_D_PVM_DP_HZXM_FLOW_STATE_MEDIA_CONNECTING;
    io_pCamera->llStateTime = TBX_F_PVM_DP_Now();
    io_pCamera->iPlayKind = TBX_D_PVM_DP_HZXM_PLAY_KIND_BACKPLAY;
    io_pCamera->tMedia.iLen = 0;
    io_pCamera->tMediaStream = _TBX_S_PVM_DP_HZXM_SP_STREAM_STATE{};
    io_pCamera->iKeyFrameSeen = 0;
    io_pCamera->iIFrameRate = 0;
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoOrderData_ORDER_START_PLAY_RECFILE(unsigned char* in_pMsg,
                                                                                     int in_iLen) {
    const char* step = "TBX_F_PVM_HZXM_DoOrderData_ORDER_START_PLAY_RECFILE";
    _TBX_S_PVM_OB_START_PLAY_RECFILE body;
    if (!TBX_F_PVM_HZXM_ReadOrderBody(in_pMsg, in_iLen, step, &body)) {
        return;
    }
    _TBX_S_PVM_DP_HZXM_CAMERA_DATA* cam =
        TBX_F_PVM_HZXM_IdleCameraForPlay(body.dwCameraConnId, in_pMsg, in_iLen, step);
    if (cam == nullptr) {
        return;
    }
    // The name is read within its field only; the times must fit the request texts.
    _TBX_S_PVM_DP_HZXM_REC_NAME name;
    _TBX_S_PVM_DP_HZXM_PLAYBACK play{};
    int64_t begin = 0;
    int64_t end = 0;
    if (TBX_F_PVM_DP_HZXM_REC_ParseName(body.sFileName, sizeof body.sFileName, &name) == 0 ||
        !ClampRange(name, body.dwTimeSectFlag, body.tStartTime, body.tEndTime, play.sStartTime, play.sEndTime,
                    &begin, &end)) {
        TBX_F_LOG_SR_WriteLogF(2, "%s sFileName error.", step);
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, TBX_D_PVM_ERRORCODE_PROTOCOL_PARAM_ERROR);
        return;
    }
    tbxbo::CopyText(play.sFileName, sizeof play.sFileName, name.sFileName);
    play.llStartTime = name.dwBeginTime;
    play.llEndTime = name.dwEndTime;
    play.dwDuration = name.dwEndTime - name.dwBeginTime;
    play.dwFileSize = name.dwSize;
    play.iPlayOffset = static_cast<int32_t>(begin - play.llStartTime);
    play.iPlayMode = TBX_D_PVM_DP_HZXM_PLAY_MODE_BY_NAME;
    TBX_F_PVM_HZXM_StartPlayback(cam, play, in_pMsg, in_iLen, step);
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoOrderData_ORDER_PLAYBACK_BY_TIMESECT(unsigned char* in_pMsg,
                                                                                       int in_iLen) {
    const char* step = "TBX_F_PVM_HZXM_DoOrderData_ORDER_PLAYBACK_BY_TIMESECT";
    _TBX_S_PVM_OB_PLAYBACK_BY_TIMESECT body;
    if (!TBX_F_PVM_HZXM_ReadOrderBody(in_pMsg, in_iLen, step, &body)) {
        return;
    }
    _TBX_S_PVM_DP_HZXM_CAMERA_DATA* cam =
        TBX_F_PVM_HZXM_IdleCameraForPlay(body.dwCameraConnId, in_pMsg, in_iLen, step);
    if (cam == nullptr) {
        return;
    }
    _TBX_S_PVM_DP_HZXM_PLAYBACK play{};
    const time_t begin = TBX_F_SYS_TdTime_To_Timet(&body.tStartTime);
    const time_t end = TBX_F_SYS_TdTime_To_Timet(&body.tEndTime);
    if (begin < 0 || end < 0 || begin >= end || !TimeText(begin, play.sStartTime) ||
        !TimeText(end, play.sEndTime)) {
        TBX_F_LOG_SR_WriteLogF(2, "%s time error.", step);
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 3);
        return;
    }
    play.llStartTime = begin;
    play.llEndTime = end;
    play.dwDuration = static_cast<uint32_t>(end - begin);
    snprintf(play.sFileName, sizeof play.sFileName, "%2.2d_%s", cam->iChNo, play.sStartTime);
    play.iPlayMode = TBX_D_PVM_DP_HZXM_PLAY_MODE_BY_TIME;
    TBX_F_PVM_HZXM_StartPlayback(cam, play, in_pMsg, in_iLen, step);
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoOrderData_ORDER_CTRL_PLAY_RECFILE(unsigned char* in_pMsg,
                                                                                    int in_iLen) {
    const char* step = "TBX_F_PVM_HZXM_DoOrderData_ORDER_CTRL_PLAY_RECFILE";
    _TBX_S_PVM_OB_CTRL_PLAY_RECFILE body;
    if (!TBX_F_PVM_HZXM_ReadOrderBody(in_pMsg, in_iLen, step, &body)) {
        return;
    }
    _TBX_S_PVM_DP_HZXM_DEV_DATA* dev = nullptr;
    _TBX_S_PVM_DP_HZXM_CAMERA_DATA* cam =
        TBX_F_PVM_HZXM_OrderCamera(body.dwCameraConnId, in_pMsg, in_iLen, step, &dev);
    if (cam == nullptr) {
        return;
    }
    _TBX_S_PVM_DP_HZXM_PLAYBACK& play = cam->tPlay;
    const bool backplay = cam->iPlayKind == TBX_D_PVM_DP_HZXM_PLAY_KIND_BACKPLAY;
    const char* action = nullptr;
    int flow = cam->iFlowState;
    char start[20];
    memcpy(start, play.sStartTime, sizeof start);
    switch (body.iCtrlCode) {
    case TBX_D_PLAY_CTRL_PAUSE:
        if (backplay && cam->iFlowState == TBX_D_PVM_DP_HZXM_FLOW_STATE_PLAYING) {
            action = "Pause";
            flow = TBX_D_PVM_DP_HZXM_FLOW_STATE_PAUSED;
        }
        break;
    case TBX_D_PLAY_CTRL_RESUME:
        if (backplay && cam->iFlowState == TBX_D_PVM_DP_HZXM_FLOW_STATE_PAUSED) {
            action = "Continue";
            flow = TBX_D_PVM_DP_HZXM_FLOW_STATE_PLAYING;
        }
        break;
    case TBX_D_PLAY_CTRL_SEEK: {
        if (!backplay || cam->iFlowState != TBX_D_PVM_DP_HZXM_FLOW_STATE_PLAYING) {
            TBX_F_LOG_SR_WriteLogF(2, "%s", kTextSeekNotPlaying);
            TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 4);
            return;
        }
        // The position counts from the file start; a negative one is no position.
        const int32_t value = static_cast<int32_t>(body.dwValue);
        const int64_t target = play.llStartTime + value;
        if (value < 0 || target >= play.llEndTime || !TimeText(target, start)) {
            TBX_F_LOG_SR_WriteLogF(2, "%s", kTextSeekBadPos);
            TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 4);
            return;
        }
        action = "Locate";
        flow = TBX_D_PVM_DP_HZXM_FLOW_STATE_PLAYING;
        break;
    }
    default:
        break;
    }
    if (action == nullptr) {
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 0);
        return;
    }
    if (ConnOf(dev->dwOrderProTcpConnId) == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "%s no order conn.", step);
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 2);
        return;
    }
    const auto send = [&](const char* a) {
        return TBX_F_PVM_HZXM_SendPlayRequ(dev, cam, a, play.iPlayMode, play.sFileName, start,
                                           play.sEndTime) == 1;
    };
    bool sent;
    if (strcmp(action, "Locate") == 0) {
        // What the buffer holds is from before the new position.
        memcpy(play.sStartTime, start, sizeof start);
        play.iPlayOffset = static_cast<int32_t>(body.dwValue);
        play.dwPlayFrames = 0;
        play.dwStatFrames = 0;
        play.dwStatTicks = 0;
        play.iFramesSinceI = 0;
        play.bEndOfFile = 0;
        play.bFlowPaused = 0;
        cam->tMedia.iLen = 0;
        cam->tMediaStream = _TBX_S_PVM_DP_HZXM_SP_STREAM_STATE{};
        cam->iKeyFrameSeen = 0;
        cam->iIFrameRate = 0;
        sent = play.iPlayMode == TBX_D_PVM_DP_HZXM_PLAY_MODE_BY_TIME
                   ? send("Stop") && send("Start")
                   : send("Pause") && send("Locate") && send("Continue");
    } else {
        if (flow == TBX_D_PVM_DP_HZXM_FLOW_STATE_PAUSED) {
            TBX_F_PVM_HZXM_KillPaceTimer(cam);
            TBX_F_LOG_SR_ShowInfoF("%s", kTextCtrlPause);
        } else {
            TBX_F_LOG_SR_ShowInfoF("%s", kTextCtrlContinue);
        }
        sent = send(action);
    }
    if (!sent) {
        TBX_F_LOG_SR_WriteLogF(2, "%s send fail.", step);
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 3);
        return;
    }
    cam->iFlowState = flow;
    cam->llStateTime = TBX_F_PVM_DP_Now();
    TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 0);
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoOrderData_ORDER_STOP_PLAY_RECFILE(unsigned char* in_pMsg,
                                                                                    int in_iLen) {
    _TBX_S_PVM_DP_HZXM_DEV_DATA* dev = nullptr;
    _TBX_S_PVM_DP_HZXM_CAMERA_DATA* cam = TBX_F_PVM_HZXM_OrderHeadCamera(
        in_pMsg, in_iLen, "TBX_F_PVM_HZXM_DoOrderData_ORDER_STOP_PLAY_RECFILE", &dev);
    if (cam == nullptr) {
        return;
    }
    if (cam->iPlayKind == TBX_D_PVM_DP_HZXM_PLAY_KIND_BACKPLAY) {
        TBX_F_PVM_HZXM_StopPlayback(dev, cam, TBX_D_PVM_DP_HZXM_RESULT_FLOW_ABANDONED);
    }
    TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 0);
}

// ---------------------------------------------------------------------------------------
// Playback on the media connection.

int TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_SendPlayRequ(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev,
                                                            const _TBX_S_PVM_DP_HZXM_CAMERA_DATA* in_pCamera,
                                                            const char* in_sAction, int in_iPlayMode,
                                                            const char* in_sFileName,
                                                            const char* in_sStartTime,
                                                            const char* in_sEndTime) {
    if (ConnOf(io_pDev->dwOrderProTcpConnId) == nullptr) {
        return 0;
    }
    char* text = TBX_F_PVM_DP_HZXM_PGT_Generate_C15_PLAY_REQ(
        io_pDev->sSessionId, in_sAction, in_iPlayMode, in_sFileName, in_sStartTime, in_sEndTime,
        reinterpret_cast<char*>(m_pWorkBuf), m_iWorkBufSize);
    unsigned char* packet = nullptr;
    int len = 0;
    if (text == nullptr ||
        TBX_F_PVM_DP_HZXM_PGT_CreateProDataPacket(TBX_D_PVM_DP_HZXM_C15_PLAY_REQ, io_pDev->dwSessionId, text,
                                                  &packet, &len) != 1) {
        return 0;
    }
    packet[12] = static_cast<unsigned char>(in_pCamera->iChNo);
    const int sent = TBX_F_PVM_HZXM_SendXmProDataToUp(io_pDev->dwOrderProTcpConnId, packet, len);
    free(packet);
    return sent;
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_OnPlaybackMediaConnect(
    _TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev, _TBX_S_PVM_DP_HZXM_CAMERA_DATA* io_pCamera,
    const _TBX_S_PVM_NET_TCP_CONNECT& in_tAnswer) {
    if (in_tAnswer.tHead.iResult != 0) {
        // The bus holds nothing for a failed connection.
        TBX_F_PVM_DP_DropLogicConnById(io_pCamera->dwStreamConnId);
        io_pCamera->dwStreamConnId = 0;
        TBX_F_PVM_HZXM_StopPlayback(io_pDev, io_pCamera, 4);
        return;
    }
    const _TBX_S_PVM_DP_HZXM_PLAYBACK& play = io_pCamera->tPlay;
    char* text = TBX_F_PVM_DP_HZXM_PGT_Generate_C15_PLAY_CLAIM(
        io_pDev->sSessionId, play.iPlayMode, play.sFileName, play.sStartTime, play.sEndTime,
        reinterpret_cast<char*>(m_pWorkBuf), m_iWorkBufSize);
    if (text == nullptr ||
        TBX_F_PVM_HZXM_SendJsonRequ(io_pCamera->dwStreamConnId, TBX_D_PVM_DP_HZXM_C15_PLAY_CLAIM_REQ,
                                    io_pDev->dwSessionId, text) == 0) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_DoNetData_NET_TCP_CONNECT send play claim fail.");
        TBX_F_PVM_HZXM_StopPlayback(io_pDev, io_pCamera, 4);
        return;
    }
    io_pCamera->iFlowState = TBX_D_PVM_DP_HZXM_FLOW_STATE_WAIT_CLAIM_RESP;
    io_pCamera->llStateTime = TBX_F_PVM_DP_Now();
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoProData_C15_PLAY_CLAIM_RSP(
    _TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev, _TBX_S_PVM_DP_HZXM_CAMERA_DATA* io_pCamera,
    const unsigned char* in_pPacket, int in_iLen) {
    if (io_pCamera->iPlayKind != TBX_D_PVM_DP_HZXM_PLAY_KIND_BACKPLAY ||
        io_pCamera->iFlowState != TBX_D_PVM_DP_HZXM_FLOW_STATE_WAIT_CLAIM_RESP) {
        return;
    }
    const int ret =
        TBX_F_PVM_DP_HZXM_RetOf<_TBX_S_PVM_DP_HZXM_PRO_BODY_SESSION_NAME_RET_RSP>(in_pPacket, in_iLen);
    if (ret != TBX_D_PVM_DP_HZXM_RET_OK) {
        TBX_F_LOG_SR_WriteLogF(2, kTextPlayClaimFail, ret);
        TBX_F_PVM_HZXM_StopPlayback(io_pDev, io_pCamera, 4);
        return;
    }
    TBX_F_LOG_SR_ShowInfoF("%s", kTextPlayClaimOk);
    const _TBX_S_PVM_DP_HZXM_PLAYBACK& play = io_pCamera->tPlay;
    if (TBX_F_PVM_HZXM_SendPlayRequ(io_pDev, io_pCamera, "Start", play.iPlayMode, play.sFileName,
                                    play.sStartTime, play.sEndTime) == 0) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_DoProData_C15_PLAY_CLAIM_RSP send start fail.");
        TBX_F_PVM_HZXM_StopPlayback(io_pDev, io_pCamera, 4);
        return;
    }
    io_pCamera->iFlowState = TBX_D_PVM_DP_HZXM_FLOW_STATE_PLAYING;
    io_pCamera->llStateTime = TBX_F_PVM_DP_Now();
    io_pCamera->tMedia.iLen = 0;
    io_pCamera->iKeyFrameSeen = 0;
    TBX_F_PVM_DP_AnswerKeptOrder(&io_pCamera->tPlayOrder, 0);
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoProData_C15_PLAY_DATA(
    _TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev, _TBX_S_PVM_DP_HZXM_CAMERA_DATA* io_pCamera,
    const unsigned char* in_pPacket, int in_iLen) {
    _TBX_S_PVM_DP_HZXM_PLAYBACK& play = io_pCamera->tPlay;
    const int bodyLen = in_iLen - kHead;
    const bool last = in_iLen > 13 && in_pPacket[13] == 1;
    if (io_pCamera->iPlayKind != TBX_D_PVM_DP_HZXM_PLAY_KIND_BACKPLAY || play.bEndOfFile != 0) {
        return;
    }
    if (bodyLen > 0) {
        play.llLastDataTime = TBX_F_PVM_DP_Now();
        play.llRecvBytes += bodyLen;
        // The limit is far above what flow control lets in; a device that ignores it loses
        // data rather than the module its memory.
        const int64_t held = io_pCamera->tMedia.iLen;
        if (held + bodyLen > TBX_D_PVM_DP_HZXM_MEDIA_BUF_MAX) {
            TBX_F_LOG_SR_WriteLogF(2, "%s", kTextLostData2);
            io_pCamera->tMedia.iLen = 0;
            io_pCamera->iKeyFrameSeen = 0;
        }
        if (bodyLen <= TBX_D_PVM_DP_HZXM_MEDIA_BUF_MAX &&
            TBX_F_MEM_MG_AddDataToBuf(&io_pCamera->tMedia.pData, &io_pCamera->tMedia.iSize,
                                      &io_pCamera->tMedia.iLen, in_pPacket + kHead, bodyLen) != 1) {
            TBX_F_LOG_SR_WriteLogF(2,
                                   "TBX_F_PVM_HZXM_DoProData_C15_PLAY_DATA TBX_F_MEM_MG_AddDataToBuf fail.");
            return;
        }
    }
    if (last) {
        // The data ends here; what the buffer holds is still paced out.
        TBX_F_LOG_SR_ShowInfoF("%s", kTextPlayDataEnd);
        play.bEndOfFile = 1;
        return;
    }
    // Flow control: the device pauses while about 100 frames wait.
    const int avg = io_pCamera->iGopAvgFrameSize;
    const int heldNow = io_pCamera->tMedia.iLen;
    if (play.bFlowPaused == 0 && heldNow > 0 && avg > 0 &&
        static_cast<uint32_t>(heldNow) / static_cast<uint32_t>(avg) >= TBX_D_PVM_DP_HZXM_FLOW_PAUSE_FRAMES) {
        TBX_F_LOG_SR_ShowInfoF("%s", kTextFlowPause);
        if (TBX_F_PVM_HZXM_SendPlayRequ(io_pDev, io_pCamera, "Pause", play.iPlayMode, play.sFileName,
                                        play.sStartTime, play.sEndTime) == 1) {
            play.bFlowPaused = 1;
        } else {
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_DoProData_C15_PLAY_DATA send pause fail.");
        }
    }
}

// ---------------------------------------------------------------------------------------
// Pacing.

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_KillPaceTimer(_TBX_S_PVM_DP_HZXM_CAMERA_DATA* io_pCamera) {
    _TBX_S_PVM_DP_HZXM_PLAYBACK& play = io_pCamera->tPlay;
    if (play.dwPaceTimerId != 0 && m_pTimerServer != nullptr) {
        TBX_F_SYS_TIMER_KillTimer(m_pTimerServer, play.dwPaceTimerId);
    }
    play.dwPaceTimerId = 0;
    play.dwPacePeriod = 0;
    if (play.hTickQueue != nullptr) {
        TBX_F_TOOLS_QUEUE_FreeQueue(&play.hTickQueue);
        play.hTickQueue = nullptr;
    }
}

int TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_SendOnePlayFrame(_TBX_S_PVM_DP_HZXM_CAMERA_DATA* io_pCamera) {
    _TBX_S_PVM_DP_HZXM_PLAYBACK& play = io_pCamera->tPlay;
    _TBX_S_MON_MEDIA_FRAME_HEAD head{};
    unsigned int lost = 0;
    if (TBX_F_PVM_DP_HZXM_SP_GetFrameData(io_pCamera->tMedia.pData, &io_pCamera->tMedia.iLen, &head,
                                          &m_tFrame.pData, &m_tFrame.iSize, &m_tFrame.iLen, &lost,
                                          &io_pCamera->tMediaStream) != 1) {
        if (lost != 0) {
            TBX_F_LOG_SR_WriteLogF(2, "%s", kTextLostData2);
            io_pCamera->iKeyFrameSeen = 0;
            return -1;
        }
        return 0;
    }
    if (head.iMediaType == TBX_D_MON_MEDIA_TYPE_STREAM_INFO) {
        return 2;
    }
    const bool video = head.iMediaType == TBX_D_MON_MEDIA_TYPE_VIDEO;
    const bool key = video && head.iFrameType == TBX_D_MON_FRAME_TYPE_I;
    if (video) {
        if (key) {
            play.llLastIFrameTime = PackedTime(head.dwTimestamp);
            play.iFramesSinceI = 0;
        } else {
            ++play.iFramesSinceI;
        }
        ++play.dwPlayFrames;
    }
    const int rate = io_pCamera->iFrameRate; // the last positive rate
    const int64_t timestamp = play.llLastIFrameTime + (rate > 0 ? play.iFramesSinceI / rate : 0);
    head.dwTimestamp = static_cast<uint32_t>(timestamp);
    int64_t position;
    if (play.iPlayMode == TBX_D_PVM_DP_HZXM_PLAY_MODE_BY_TIME) {
        position = timestamp - play.llStartTime;
    } else {
        position = (rate >= 1 ? play.dwPlayFrames / static_cast<uint32_t>(rate) : 0) + play.iPlayOffset;
    }
    head.dwPosition = static_cast<uint32_t>(position < 0 ? 0 : position);
    head.dwTotal = play.dwDuration;
    head.iPlayEndMark = TBX_D_MON_PLAY_END_MARK_NONE;
    if (video) {
        if (key) {
            io_pCamera->iIFrameInfo[0] = head.iVideoCodecId;
            io_pCamera->iIFrameInfo[1] = head.iWidth;
            io_pCamera->iIFrameInfo[2] = head.iHeight;
            io_pCamera->iIFrameInfo[3] = head.iModuleWord;
            io_pCamera->iIFrameRate = head.iFrameRate;
        } else {
            head.iFrameRate = io_pCamera->iIFrameRate;
        }
        TBX_F_PVM_DP_CountVideoFrame(io_pCamera, key, m_tFrame.iLen, head.iFrameRate);
    }
    if (io_pCamera->iKeyFrameSeen == 0) {
        if (!key) {
            TBX_F_LOG_SR_WriteLogF(
                2, "TBX_F_PVM_HZXM_DoProData_C15_PLAY_DATA no I frame, iMediaType=%d, iVideoFrameType=%d",
                head.iMediaType, head.iFrameType);
            return -1;
        }
        io_pCamera->iKeyFrameSeen = 1;
    }
    if (TBX_F_PVM_DP_SendMediaFrame(io_pCamera, &head, m_tFrame.pData, m_tFrame.iLen) == 0) {
        TBX_F_LOG_SR_WriteLogF(2,
                               "TBX_F_PVM_HZXM_DoProData_C15_PLAY_DATA TBX_F_PVM_HZXM_SendMediaFrame fail.");
    }
    if (video) {
        ++play.dwStatFrames;
        return 1;
    }
    return 2;
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoPlaybackTimer(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev,
                                                                _TBX_S_PVM_DP_HZXM_CAMERA_DATA* io_pCamera) {
    _TBX_S_PVM_DP_HZXM_PLAYBACK& play = io_pCamera->tPlay;
    const int rate = io_pCamera->iIFrameRate;
    const uint32_t period = rate <= 0 ? 100u : rate >= 100 ? 20u : static_cast<uint32_t>(1000 / rate);
    if (play.hTickQueue == nullptr &&
        TBX_F_TOOLS_QUEUE_InitQueue(&play.hTickQueue, TBX_D_PVM_DP_HZXM_TICK_QUEUE_SIZE) != 1) {
        play.hTickQueue = nullptr;
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_DoCameraTimer TBX_F_TOOLS_QUEUE_InitQueue fail.");
        return;
    }
    if (play.dwPaceTimerId == 0) {
        play.dwPaceTimerId = TBX_F_SYS_TIMER_SetTimer(m_pTimerServer, 1, static_cast<int>(period),
                                                      play.hTickQueue, io_pCamera);
        if (play.dwPaceTimerId == 0) {
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_DoCameraTimer TBX_F_SYS_TIMER_SetTimer fail.");
        } else {
            play.dwPacePeriod = period;
        }
    } else if (play.dwPacePeriod != period) {
        if (TBX_F_SYS_TIMER_ReSetTimer(m_pTimerServer, play.dwPaceTimerId, static_cast<int>(period)) == 1) {
            play.dwPacePeriod = period;
        } else {
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_DoCameraTimer TBX_F_SYS_TIMER_ReSetTimer fail.");
        }
    }
    // One video frame per tick (other frames go with it).
    bool drained = false;
    unsigned char tick[TBX_D_SYS_TIMER_MSG_LEN];
    int len = sizeof tick;
    while (TBX_F_TOOLS_QUEUE_GetData(play.hTickQueue, tick, &len, 0) == 1) {
        _TBX_S_SYS_TIMER_MSG msg;
        const bool ours =
            TBX_F_SYS_TIMER_ReadMsg(tick, len, &msg) == 1 && msg.dwTimerId == play.dwPaceTimerId;
        len = sizeof tick;
        if (!ours) {
            continue;
        }
        ++play.dwStatTicks;
        for (;;) {
            const int r = TBX_F_PVM_HZXM_SendOnePlayFrame(io_pCamera);
            if (r == 2) {
                continue;
            }
            drained = r == 0;
            break;
        }
    }
    // The end of the file once every frame the buffer held has gone.
    if (play.bEndOfFile != 0 && drained) {
        _TBX_S_MON_MEDIA_FRAME_HEAD head{};
        head.iPlayEndMark = TBX_D_MON_PLAY_END_MARK_END_OF_STREAM;
        head.dwPosition = play.dwDuration;
        head.dwTotal = play.dwDuration;
        static const unsigned char kZeros[32] = {};
        TBX_F_PVM_DP_SendMediaFrame(io_pCamera, &head, kZeros, sizeof kZeros);
        TBX_F_PVM_HZXM_StopPlayback(io_pDev, io_pCamera, -1);
        return;
    }
    const int64_t now = TBX_F_PVM_DP_Now();
    if (play.llStatTime == 0 || TBX_F_PVM_DP_Elapsed(play.llStatTime, 1000)) {
        if (play.llStatTime != 0) {
            char text[20];
            TimeText(static_cast<int64_t>(time(nullptr)), text);
            TBX_F_LOG_SR_ShowInfoF(kTextPaceStat, text, static_cast<long>(play.dwStatTicks),
                                   static_cast<long>(play.dwStatFrames));
        }
        play.llStatTime = now;
        play.dwStatTicks = 0;
        play.dwStatFrames = 0;
    }
    // Flow control: the device continues once fewer than 30 frames wait.
    if (play.bFlowPaused != 0) {
        const int held = io_pCamera->tMedia.iLen;
        const int avg = io_pCamera->iGopAvgFrameSize;
        if (held > 0 && avg > 0 &&
            static_cast<uint32_t>(held) / static_cast<uint32_t>(avg) >=
                TBX_D_PVM_DP_HZXM_FLOW_CONTINUE_FRAMES) {
            return;
        }
        play.bFlowPaused = 0;
        TBX_F_LOG_SR_ShowInfoF("%s", kTextFlowContinue);
        if (TBX_F_PVM_HZXM_SendPlayRequ(io_pDev, io_pCamera, "Continue", play.iPlayMode, play.sFileName,
                                        play.sStartTime, play.sEndTime) == 0) {
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_DoCameraTimer send continue fail.");
        }
    }
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_StopPlayback(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev,
                                                             _TBX_S_PVM_DP_HZXM_CAMERA_DATA* io_pCamera,
                                                             int in_iResult) {
    _TBX_S_PVM_DP_HZXM_PLAYBACK& play = io_pCamera->tPlay;
    if (io_pCamera->iPlayKind == TBX_D_PVM_DP_HZXM_PLAY_KIND_BACKPLAY) {
        TBX_F_LOG_SR_ShowInfoF("%s", kTextStopPlayback);
        if (io_pCamera->iFlowState != TBX_D_PVM_DP_HZXM_FLOW_STATE_IDLE) {
            if (io_pCamera->iFlowState >= 3 && io_pCamera->iFlowState <= 6 &&
                TBX_F_PVM_HZXM_SendPlayRequ(io_pDev, io_pCamera, "Stop", play.iPlayMode, play.sFileName,
                                            play.sStartTime, play.sEndTime) == 0) {
                TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_StopPlayback send stop fail.");
            }
            TBX_F_PVM_DP_DeleteLogicConnById(io_pCamera->dwStreamConnId);
            io_pCamera->dwStreamConnId = 0;
        }
        // The camera stays connected: its command connection's loss is still reported.
        io_pCamera->iFlowState = TBX_D_PVM_DP_HZXM_FLOW_STATE_IDLE;
        io_pCamera->llStateTime = TBX_F_PVM_DP_Now();
        io_pCamera->tMedia.iLen = 0;
        io_pCamera->tMediaStream = _TBX_S_PVM_DP_HZXM_SP_STREAM_STATE{};
        io_pCamera->iKeyFrameSeen = 0;
        play.bEndOfFile = 0;
        play.bFlowPaused = 0;
        play.dwPlayFrames = 0;
        play.llRecvBytes = 0;
        play.dwStatFrames = 0;
        play.dwStatTicks = 0;
    }
    TBX_F_PVM_HZXM_KillPaceTimer(io_pCamera);
    if (in_iResult >= 0) {
        TBX_F_PVM_DP_AnswerKeptOrder(&io_pCamera->tPlayOrder, in_iResult);
    }
}

// ---------------------------------------------------------------------------------------
// Downloads.

int TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_FindDownloadByConn(
    const _TBX_S_PVM_DP_HZXM_CAMERA_DATA* in_pCamera, uint32_t in_dwConnId) const {
    if (in_pCamera == nullptr || in_dwConnId == 0) {
        return -1;
    }
    for (int i = 0; i < TBX_D_PVM_DP_HZXM_MAX_DOWNLOAD_NUM; ++i) {
        if (in_pCamera->pDownload[i] != nullptr && in_pCamera->pDownload[i]->dwConnId == in_dwConnId) {
            return i;
        }
    }
    return -1;
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_SendDownloadState(
    const _TBX_S_PVM_DP_HZXM_CAMERA_DATA* in_pCamera, const _TBX_S_PVM_DP_HZXM_DOWNLOAD_WORK_DATA* in_pJob,
    int in_iState, int in_iValue) {
    _TBX_S_PVM_OB_REC_DOWNLOAD_STATE body{in_pCamera->dwCameraConnId, in_pJob->dwHandle, in_iState,
                                          in_iValue};
    unsigned char msg[64];
    const int size = TBX_F_PVM_ORDER_BuildEvent(static_cast<uint32_t>(m_iVendorId), &body, msg, sizeof msg);
    if (size <= 0 || TBX_F_PVM_DP_SendOrderEventData(msg, size) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_SendDownloadState fail.");
    }
}

int TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_SendDownloadData(
    const _TBX_S_PVM_DP_HZXM_CAMERA_DATA* in_pCamera, const _TBX_S_PVM_DP_HZXM_DOWNLOAD_WORK_DATA* in_pJob,
    const _TBX_S_MON_MEDIA_FRAME_HEAD& in_tHead, const unsigned char* in_pData, int in_iLen) {
    _TBX_S_PVM_OB_REC_DOWNLOAD_DATA body{};
    body.dwCameraConnId = in_pCamera->dwCameraConnId;
    body.dwDownloadId = in_pJob->dwHandle;
    body.tFrameHead = in_tHead;
    body.pData = in_pData;
    body.iDataLen = in_iLen;
    const int size = TBX_F_PVM_ORDER_GetEventSize(&body);
    if (size <= 0) {
        return 0;
    }
    std::vector<unsigned char> msg(static_cast<size_t>(size));
    if (TBX_F_PVM_ORDER_BuildEvent(static_cast<uint32_t>(m_iVendorId), &body, msg.data(), size) != size ||
        TBX_F_PVM_DP_SendOrderEventData(msg.data(), size) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_SendDownloadData fail.");
        return 0;
    }
    return 1;
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_StopDownloadJob(_TBX_S_PVM_DP_HZXM_CAMERA_DATA* io_pCamera,
                                                                int in_iSlot, bool in_bConnGone) {
    _TBX_S_PVM_DP_HZXM_DOWNLOAD_WORK_DATA* job = io_pCamera->pDownload[in_iSlot];
    if (job == nullptr) {
        return;
    }
    if (in_bConnGone) {
        if (job->bStopped == 0) {
            TBX_F_PVM_HZXM_SendDownloadState(io_pCamera, job, TBX_D_PVM_DP_HZXM_DOWNLOAD_EVENT_FINISHED, 0);
        }
    } else {
        if (job->bStopped == 0) {
            if (job->iError == 0) {
                job->iError = 99;
            }
            TBX_F_PVM_HZXM_SendDownloadState(io_pCamera, job, TBX_D_PVM_DP_HZXM_DOWNLOAD_EVENT_FAILED, 0);
            job->bStopped = 1;
        }
        TBX_F_PVM_DP_DeleteLogicConnById(job->dwConnId);
    }
    io_pCamera->pDownload[in_iSlot] = nullptr;
    TBX_F_PVM_DP_FreeBuf(&job->tStream);
    delete job;
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoOrderData_ORDER_REC_DOWNLOAD_START(unsigned char* in_pMsg,
                                                                                     int in_iLen) {
    const char* step = "TBX_F_PVM_HZXM_DoOrderData_ORDER_REC_DOWNLOAD_START";
    _TBX_S_PVM_OB_REC_DOWNLOAD_START body;
    if (!TBX_F_PVM_HZXM_ReadOrderBody(in_pMsg, in_iLen, step, &body)) {
        return;
    }
    _TBX_S_PVM_DP_HZXM_DEV_DATA* dev = nullptr;
    _TBX_S_PVM_DP_HZXM_CAMERA_DATA* cam =
        TBX_F_PVM_HZXM_OrderCamera(body.dwCameraConnId, in_pMsg, in_iLen, step, &dev);
    if (cam == nullptr) {
        return;
    }
    if (dev->dwOrderProTcpConnId == 0) {
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 2);
        return;
    }
    if (ConnOf(dev->dwOrderProTcpConnId) == nullptr) {
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 3);
        return;
    }
    _TBX_S_PVM_DP_HZXM_REC_NAME name;
    char begin[20];
    char end[20];
    int64_t from = 0;
    int64_t to = 0;
    if (TBX_F_PVM_DP_HZXM_REC_ParseName(body.sFileName, sizeof body.sFileName, &name) == 0 ||
        !ClampRange(name, body.dwTimeSectFlag, body.tStartTime, body.tEndTime, begin, end, &from, &to)) {
        TBX_F_LOG_SR_WriteLogF(2, "%s sFileName error.", step);
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, TBX_D_PVM_ERRORCODE_PROTOCOL_PARAM_ERROR);
        return;
    }
    int slot = -1;
    for (int i = 0; i < TBX_D_PVM_DP_HZXM_MAX_DOWNLOAD_NUM && slot < 0; ++i) {
        if (cam->pDownload[i] == nullptr) {
            slot = i;
        }
    }
    auto* job = slot >= 0 && TBX_F_PVM_DP_FaultPoint() != 0 ? new (std::nothrow)
                                                                  _TBX_S_PVM_DP_HZXM_DOWNLOAD_WORK_DATA{}
                                                            : nullptr;
    if (job == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "%s no free job.", step);
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 5);
        return;
    }
    job->dwHandle = TBX_F_SYS_RandomSlotId(static_cast<uint16_t>(slot), 0);
    tbxbo::CopyText(job->sFileName, sizeof job->sFileName, name.sFileName);
    memcpy(job->sBeginTime, begin, sizeof begin);
    memcpy(job->sEndTime, end, sizeof end);
    job->dwTransId = TBX_F_PVM_MSG_GetU32(in_pMsg + 8);
    job->dwTotalSeconds = to - from > 0 ? static_cast<uint32_t>(to - from) : 1;
    job->dwDuration = name.dwEndTime - name.dwBeginTime;
    job->dwSize = name.dwSize;
    job->iFrameRate = 25;
    job->bResyncFirst = 1;
    cam->pDownload[slot] = job;
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn =
        TBX_F_PVM_DP_OpenCameraConn(cam, TBX_D_PVM_DP_HZXM_LOGIN_CONN_TYPE_DOWNLOAD, 0);
    if (conn == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "%s TBX_F_PVM_DP_OpenCameraConn fail.", step);
        cam->pDownload[slot] = nullptr;
        delete job;
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 6);
        return;
    }
    job->dwConnId = conn->dwProTcpConnId;
    job->iState = TBX_D_PVM_DP_HZXM_DOWNLOAD_STATE_CONNECTING;
    job->llStateTime = TBX_F_PVM_DP_Now();
    body.dwDownloadId = job->dwHandle;
    TBX_F_PVM_OB_WriteReplyFields(&body, in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET,
                                  in_iLen - TBX_D_PVM_ORDER_BODY_OFFSET);
    TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 0);
    TBX_F_PVM_HZXM_SendDownloadState(cam, job, TBX_D_PVM_DP_HZXM_DOWNLOAD_EVENT_STARTED, 0);
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoOrderData_ORDER_REC_DOWNLOAD_STOP(unsigned char* in_pMsg,
                                                                                    int in_iLen) {
    _TBX_S_PVM_OB_REC_DOWNLOAD_STOP body;
    _TBX_S_PVM_DP_HZXM_CAMERA_DATA* cam = nullptr;
    if (TBX_F_PVM_OB_Read(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET, in_iLen - TBX_D_PVM_ORDER_BODY_OFFSET,
                          &body) == 1) {
        cam = CameraOf(body.dwCameraConnId);
    }
    const uint32_t slot = body.dwDownloadId & 0xFFFF;
    if (cam != nullptr && slot < TBX_D_PVM_DP_HZXM_MAX_DOWNLOAD_NUM && cam->pDownload[slot] != nullptr &&
        cam->pDownload[slot]->dwHandle == body.dwDownloadId) {
        // Stopped by the client: no state event follows.
        cam->pDownload[slot]->bStopped = 1;
        TBX_F_PVM_HZXM_StopDownloadJob(cam, static_cast<int>(slot), false);
    } else {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_DoOrderData_ORDER_REC_DOWNLOAD_STOP no job.");
    }
    TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 0);
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_OnDownloadConnect(
    _TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev, _TBX_S_PVM_DP_HZXM_CAMERA_DATA* io_pCamera, uint32_t in_dwConnId,
    const _TBX_S_PVM_NET_TCP_CONNECT& in_tAnswer) {
    const int slot = TBX_F_PVM_HZXM_FindDownloadByConn(io_pCamera, in_dwConnId);
    if (slot < 0) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_DoNetData_NET_TCP_CONNECT no download job.");
        return;
    }
    _TBX_S_PVM_DP_HZXM_DOWNLOAD_WORK_DATA* job = io_pCamera->pDownload[slot];
    if (job->iState != TBX_D_PVM_DP_HZXM_DOWNLOAD_STATE_CONNECTING) {
        return;
    }
    if (in_tAnswer.tHead.iResult != 0) {
        TBX_F_PVM_DP_DropLogicConnById(job->dwConnId);
        job->dwConnId = 0;
        job->iError = 10;
        TBX_F_PVM_HZXM_StopDownloadJob(io_pCamera, slot, false);
        return;
    }
    char* text = TBX_F_PVM_DP_HZXM_PGT_Generate_C15_PLAY_CLAIM(
        io_pDev->sSessionId, TBX_D_PVM_DP_HZXM_PLAY_MODE_BY_NAME, job->sFileName, job->sBeginTime,
        job->sEndTime, reinterpret_cast<char*>(m_pWorkBuf), m_iWorkBufSize);
    if (text == nullptr || TBX_F_PVM_HZXM_SendJsonRequ(job->dwConnId, TBX_D_PVM_DP_HZXM_C15_PLAY_CLAIM_REQ,
                                                       io_pDev->dwSessionId, text) == 0) {
        job->iError = 12;
        TBX_F_PVM_HZXM_StopDownloadJob(io_pCamera, slot, false);
        return;
    }
    job->iState = TBX_D_PVM_DP_HZXM_DOWNLOAD_STATE_CLAIM_SENT;
    job->llStateTime = TBX_F_PVM_DP_Now();
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoProData_C15_DOWNLOAD_CLAIM_RSP(
    _TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev, _TBX_S_PVM_DP_HZXM_CAMERA_DATA* io_pCamera, uint32_t in_dwConnId,
    const unsigned char* in_pPacket, int in_iLen) {
    const int slot = TBX_F_PVM_HZXM_FindDownloadByConn(io_pCamera, in_dwConnId);
    if (slot < 0) {
        return;
    }
    _TBX_S_PVM_DP_HZXM_DOWNLOAD_WORK_DATA* job = io_pCamera->pDownload[slot];
    if (job->iState != TBX_D_PVM_DP_HZXM_DOWNLOAD_STATE_CLAIM_SENT) {
        return;
    }
    if (TBX_F_PVM_DP_HZXM_RetOf<_TBX_S_PVM_DP_HZXM_PRO_BODY_SESSION_NAME_RET_RSP>(in_pPacket, in_iLen) !=
        TBX_D_PVM_DP_HZXM_RET_OK) {
        job->iError = 20;
    } else if (ConnOf(io_pDev->dwOrderProTcpConnId) == nullptr) {
        job->iError = 21;
    } else if (TBX_F_PVM_HZXM_SendPlayRequ(io_pDev, io_pCamera, "DownloadStart",
                                           TBX_D_PVM_DP_HZXM_PLAY_MODE_BY_NAME, job->sFileName,
                                           job->sBeginTime, job->sEndTime) == 0) {
        job->iError = 22;
    }
    if (job->iError != 0) {
        TBX_F_PVM_HZXM_StopDownloadJob(io_pCamera, slot, false);
        return;
    }
    job->bStarted = 1;
    job->iState = TBX_D_PVM_DP_HZXM_DOWNLOAD_STATE_DOWNLOADING;
    job->llStateTime = TBX_F_PVM_DP_Now();
    TBX_F_PVM_HZXM_SendDownloadState(io_pCamera, job, TBX_D_PVM_DP_HZXM_DOWNLOAD_EVENT_PROGRESS, 0);
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoProData_C15_DOWNLOAD_DATA(
    _TBX_S_PVM_DP_HZXM_CAMERA_DATA* io_pCamera, uint32_t in_dwConnId, const unsigned char* in_pPacket,
    int in_iLen) {
    const int slot = TBX_F_PVM_HZXM_FindDownloadByConn(io_pCamera, in_dwConnId);
    if (slot < 0) {
        return;
    }
    _TBX_S_PVM_DP_HZXM_DOWNLOAD_WORK_DATA* job = io_pCamera->pDownload[slot];
    const int bodyLen = in_iLen - kHead;
    if (bodyLen > 0) {
        if (static_cast<int64_t>(job->tStream.iLen) + bodyLen > TBX_D_PVM_DP_HZXM_MEDIA_BUF_MAX) {
            job->tStream.iLen = 0;
            job->bIFrameSeen = 0;
            job->bResyncFirst = 1;
        }
        if (bodyLen > TBX_D_PVM_DP_HZXM_MEDIA_BUF_MAX ||
            TBX_F_MEM_MG_AddDataToBuf(&job->tStream.pData, &job->tStream.iSize, &job->tStream.iLen,
                                      in_pPacket + kHead, bodyLen) != 1) {
            TBX_F_LOG_SR_WriteLogF(
                2, "TBX_F_PVM_HZXM_DoProData_C15_DOWNLOAD_DATA TBX_F_MEM_MG_AddDataToBuf fail.");
            return;
        }
        job->llRecvBytes += bodyLen;
    }
    std::vector<unsigned char> last; // the last frame cut from this packet
    while (job->tStream.iLen > 0) {
        if (job->bResyncFirst != 0) {
            // Data that begins with a frame needs no search (the search would drop a first
            // frame that has not come whole yet).
            const unsigned char* b = job->tStream.pData;
            const bool atFrame = job->tStream.iLen >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 1 &&
                                 b[3] >= 0xF9 && b[3] <= 0xFE && b[3] != 0xFB;
            if (!atFrame &&
                TBX_F_PVM_DP_HZXM_SP_QueryErrorNextFrameData(job->tStream.pData, &job->tStream.iLen) != 1) {
                break;
            }
            job->bResyncFirst = 0;
        }
        _TBX_S_MON_MEDIA_FRAME_HEAD head{};
        unsigned int lost = 0;
        if (TBX_F_PVM_DP_HZXM_SP_GetFrameData(job->tStream.pData, &job->tStream.iLen, &head, &m_tFrame.pData,
                                              &m_tFrame.iSize, &m_tFrame.iLen, &lost,
                                              &job->tStreamState) != 1) {
            if (lost != 0) {
                job->bIFrameSeen = 0;
            }
            break;
        }
        if (head.iMediaType == TBX_D_MON_MEDIA_TYPE_STREAM_INFO) {
            continue;
        }
        const bool video = head.iMediaType == TBX_D_MON_MEDIA_TYPE_VIDEO;
        const bool key = video && head.iFrameType == TBX_D_MON_FRAME_TYPE_I;
        if (job->bIFrameSeen == 0) {
            if (!key) {
                continue;
            }
            job->bIFrameSeen = 1;
        }
        if (key) {
            job->iFrameRate = head.iFrameRate < 1 ? 25 : head.iFrameRate;
        }
        if (video) {
            ++job->dwFrames;
            if (head.iFrameRate < 1) {
                head.iFrameRate = job->iFrameRate;
            }
        }
        job->dwSeconds = job->dwFrames / static_cast<uint32_t>(job->iFrameRate);
        head.iPlayEndMark = TBX_D_MON_PLAY_END_MARK_NONE;
        head.dwPosition = job->dwSeconds;
        head.dwTotal = job->dwTotalSeconds;
        TBX_F_PVM_HZXM_SendDownloadData(io_pCamera, job, head, m_tFrame.pData, m_tFrame.iLen);
        last.assign(m_tFrame.pData, m_tFrame.pData + m_tFrame.iLen);
    }
    const uint64_t percent = job->dwTotalSeconds > 0
                                 ? static_cast<uint64_t>(job->dwSeconds) * 100 / job->dwTotalSeconds
                             : job->dwSize > 0 ? static_cast<uint64_t>(job->llRecvBytes) * 100 / job->dwSize
                                               : 0;
    TBX_F_PVM_HZXM_SendDownloadState(io_pCamera, job, TBX_D_PVM_DP_HZXM_DOWNLOAD_EVENT_PROGRESS,
                                     static_cast<int>(percent > 100 ? 100 : percent));
    if (in_iLen > 13 && in_pPacket[13] == 1) {
        TBX_F_LOG_SR_ShowInfoF("%s", kTextDownloadEnd);
        _TBX_S_MON_MEDIA_FRAME_HEAD end{};
        end.iPlayEndMark = TBX_D_MON_PLAY_END_MARK_END_OF_STREAM;
        TBX_F_PVM_HZXM_SendDownloadData(io_pCamera, job, end, last.data(), static_cast<int>(last.size()));
        TBX_F_PVM_HZXM_SendDownloadState(io_pCamera, job, TBX_D_PVM_DP_HZXM_DOWNLOAD_EVENT_FINISHED, 100);
    }
}

// ---------------------------------------------------------------------------------------
// Timer and device packets of this file.

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoRecordTimer(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev,
                                                              _TBX_S_PVM_DP_HZXM_CAMERA_DATA* io_pCamera) {
    // A search the device leaves unanswered frees the device for the next one.
    if (io_pDev->iRecQueryPending != 0 && io_pDev->dwRecQueryCameraConnId == io_pCamera->dwCameraConnId &&
        TBX_F_PVM_DP_Elapsed(io_pDev->llRecQueryTime, TBX_D_PVM_DP_HZXM_RECQUERY_WAIT_MS)) {
        io_pDev->iRecQueryPending = 0;
        io_pDev->dwRecQueryCameraConnId = 0;
        TBX_F_PVM_DP_AnswerKeptOrder(&io_pCamera->tRecQueryOrder, TBX_D_PVM_ERRORCODE_REQUEST_TIMEOUT);
    }
    if (io_pCamera->iPlayKind == TBX_D_PVM_DP_HZXM_PLAY_KIND_BACKPLAY) {
        if (io_pCamera->tPlayOrder.pData != nullptr) {
            if (io_pCamera->iFlowState == TBX_D_PVM_DP_HZXM_FLOW_STATE_IDLE) {
                // The media connection was taken over by live view.
                TBX_F_PVM_HZXM_StopPlayback(io_pDev, io_pCamera, TBX_D_PVM_DP_HZXM_RESULT_FLOW_ABANDONED);
            } else if ((io_pCamera->iFlowState == TBX_D_PVM_DP_HZXM_FLOW_STATE_MEDIA_CONNECTING ||
                        io_pCamera->iFlowState == TBX_D_PVM_DP_HZXM_FLOW_STATE_WAIT_CLAIM_RESP) &&
                       TBX_F_PVM_DP_Elapsed(io_pCamera->llStateTime, TBX_D_PVM_DP_HZXM_PLAYBACK_WAIT_MS)) {
                TBX_F_PVM_HZXM_StopPlayback(io_pDev, io_pCamera, TBX_D_PVM_ERRORCODE_REQUEST_TIMEOUT);
            }
        }
        if (io_pCamera->iFlowState == TBX_D_PVM_DP_HZXM_FLOW_STATE_PLAYING) {
            TBX_F_PVM_HZXM_DoPlaybackTimer(io_pDev, io_pCamera);
        }
    }
    if (io_pCamera->iFlowState != TBX_D_PVM_DP_HZXM_FLOW_STATE_PLAYING &&
        (io_pCamera->tPlay.dwPaceTimerId != 0 || io_pCamera->tPlay.hTickQueue != nullptr)) {
        TBX_F_PVM_HZXM_KillPaceTimer(io_pCamera);
    }
    for (int i = 0; i < TBX_D_PVM_DP_HZXM_MAX_DOWNLOAD_NUM; ++i) {
        _TBX_S_PVM_DP_HZXM_DOWNLOAD_WORK_DATA* job = io_pCamera->pDownload[i];
        if (job != nullptr &&
            (job->iState == TBX_D_PVM_DP_HZXM_DOWNLOAD_STATE_CONNECTING ||
             job->iState == TBX_D_PVM_DP_HZXM_DOWNLOAD_STATE_CLAIM_SENT) &&
            TBX_F_PVM_DP_Elapsed(job->llStateTime, TBX_D_PVM_DP_HZXM_DOWNLOAD_WAIT_MS)) {
            TBX_F_PVM_HZXM_StopDownloadJob(io_pCamera, i, false);
        }
    }
}
