/*
 * This code drives one device through an NXTP sync module. Each order is a body structure written
 * into bytes, sent by CallOrder, and its module status and device result are mapped to a camera
 * code and text by OrderResult. Connect registers this object's callbacks with the module and
 * obtains a connection id that every later order carries. The module's bus thread then delivers
 * media, alarms, pass-through data, timer ticks and state changes, which either go to user
 * callbacks or are queued in lists that the getters drain. All shared state sits under
 * m_mtxCamera. Each method copies what it needs under the lock and makes module calls and user
 * callbacks outside it.
 */
#include "TBX_VPI_NXTP_Camera.h"

#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_PrClient.h"
#include "TBX_PVM_NetMsg.h"
#include "TBX_PVM_OrderBody.h"
#include "TBX_SYS_ByteCursor.h"
#include "TBX_VPI_DevConnectParamParser.h"
#include "TBX_VPI_TOOLS_AlarmList.h"
#include "TBX_VPI_TOOLS_MediaFrameList.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Table row: the module result, the camera code it becomes, and the English and Chinese texts.
struct FailText {
    uint32_t dwResult;
    int iCode;
    const char* sEnglish;
    const char* sChinese;
};

// Module results and the camera codes and texts they become.
const FailText kFailTexts[] = {
    {0, 0, "success", "成功"},
    {1001, 1, "system error", "系统错误"},
    {1002, 112, "dev offline", "设备离线"},
    {1003, 2, "Network connection failure", "网络连接失败"},
    {1004, 2, "Network connection timeout", "网络连接超时"},
    {1005, 153, "End to end connection closed", "对端关闭连接"},
    {1006, 18, "Login device timeout", "登录设备超时"},
    {1007, 18, "The requested operation timeout", "请求操作超时"},
    {1009, 9, "other fail", "其它失败"},
    {2001, 19, "Protocol packet format error", "协议包格式错误"},
    {2002, 19, "Protocol parameter error", "协议参数错误"},
    {2003, 101, "user name error", "用户名错误"},
    {2004, 102, "pwd error", "密码错误"},
    {2005, 111, "without permission", "权限不够"},
    {2006, 124, "nologin", "未登录"},
    {2007, 108, "talking", "正在对讲"},
    {2008, 8, "query file fail", "查询文件失败"},
    {2009, 133, "No subscription", "没有订阅"},
    {2010, 134, "Resources have been occupied", "资源已被占用"},
    {2011, 135, "Resources have not been opened", "资源已未被打开"},
    {2012, 136, "Successful operation to restart", "操作成功需重启"},
    {2013, 138, "Resource no idle", "无空闲资源可使用"},
    {2014, 139, "Resource not exist", "资源不存在"},
    {2015, 140, "Resource open fail", "打开资源失败"},
    {2016, 141, "Not support operate", "不支持该操作"},
    {2017, 142, "Ban modify", "禁止修改"},
    {2018, 143, "Open stream fail", "打开实时预览失败"},
    {2019, 144, "Not support sub stream", "不支持该子码流"},
    {2020, 145, "Not support ptz", "不支持云台控制"},
    {2021, 146, "Not support force i frame", "不支持强制I帧"},
    {2022, 147, "Not support talk", "不支持语音对讲"},
    {2023, 148, "File operation fail", "文件操作失败"},
    {2024, 13, "Message function error", "消息功能错误"},
    {2025, 149, "ID error", "ID错误"},
    {2026, 150, "Channel no error", "通道号错误"},
    {2027, 151, "Sub stream no error", "子码流号错误"},
    {2028, 152, "Start talk fail", "启动对讲失败"},
};

// Log lines in Chinese, in the GBK code page like every log line.
// 连接设备成功!
const char kGbkConnected[] = "\xC1\xAC\xBD\xD3\xC9\xE8\xB1\xB8\xB3\xC9\xB9\xA6!";
// 断开连接设备成功!
const char kGbkDisconnected[] = "\xB6\xCF\xBF\xAA\xC1\xAC\xBD\xD3\xC9\xE8\xB1\xB8\xB3\xC9\xB9\xA6!";
// 转发模式,自动切换为子码流.
const char kGbkSubStream[] =
    "\xD7\xAA\xB7\xA2\xC4\xA3\xCA\xBD,\xD7\xD4\xB6\xAF\xC7\xD0\xBB\xBB\xCE\xAA\xD7\xD3\xC2\xEB\xC1\xF7.";
// 开始实时预览成功!
const char kGbkRealplay[] = "\xBF\xAA\xCA\xBC\xCA\xB5\xCA\xB1\xD4\xA4\xC0\xC0\xB3\xC9\xB9\xA6!";
// 停止播放成功!
const char kGbkStopped[] = "\xCD\xA3\xD6\xB9\xB2\xA5\xB7\xC5\xB3\xC9\xB9\xA6!";
// 控制播放成功!
const char kGbkPlayControl[] = "\xBF\xD8\xD6\xC6\xB2\xA5\xB7\xC5\xB3\xC9\xB9\xA6!";
// 超时未接收到媒体数据!
const char kGbkNoMedia[] =
    "\xB3\xAC\xCA\xB1\xCE\xB4\xBD\xD3\xCA\xD5\xB5\xBD\xC3\xBD\xCC\xE5\xCA\xFD\xBE\xDD!";
// 摄像机断开连接!
const char kGbkLost[] = "\xC9\xE3\xCF\xF1\xBB\xFA\xB6\xCF\xBF\xAA\xC1\xAC\xBD\xD3!";

// Device custom codes keep their number as the camera code.
constexpr uint32_t kCustomFirst = 6150;
// Results in this inclusive range that are absent from the table keep their own number as the
// code.
constexpr uint32_t kCustomLast = 6179;
// The code for a result found neither in the table nor in the custom range.
constexpr int kOtherCode = 9;

// A body structure in its byte form.
template <typename T> int WriteBody(const T& in_tBody, unsigned char* out_pBuf, int in_iBufLen) {
    // Its return value is used as the body length handed to CallOrder, so each caller's buffer
    // must hold the written form.
    return TBX_F_PVM_OB_Write(&in_tBody, out_pBuf, in_iBufLen);
}

} // namespace

// Resolves the result from the table first, then the custom range, then the fallback. For example,
// 2004 gives code 102 and "pwd error"; 6160 gives code 6160 and "custom error：6160."; 3000 gives
// code 9 and "other cause：3000.". A nonzero language picks the English text.
int TBX_F_VPI_NXTP_TransOrderResult(uint32_t in_dwResult, int in_iLanguage, char* out_sText,
                                    int in_iTextSize) {
    char text[128];
    int code = kOtherCode;
    bool found = false;
    for (const FailText& f : kFailTexts) {
        if (f.dwResult == in_dwResult) {
            code = f.iCode;
            TBX_F_VPI_CopyWholeText(in_iLanguage != 0 ? f.sEnglish : f.sChinese, text, sizeof text);
            found = true;
            break;
        }
    }
    if (!found && in_dwResult >= kCustomFirst && in_dwResult <= kCustomLast) {
        code = static_cast<int>(in_dwResult);
        snprintf(text, sizeof text, in_iLanguage != 0 ? "custom error：%d." : "自定义错误码：%d.",
                 static_cast<int>(in_dwResult));
    } else if (!found) {
        snprintf(text, sizeof text, in_iLanguage != 0 ? "other cause：%d." : "其它原因：%d.",
                 static_cast<int>(in_dwResult));
    }
    TBX_F_VPI_CopyWholeText(text, out_sText, in_iTextSize);
    return code;
}

// ---------------------------------------------------------------------------------------
// Creation and destruction

TBX_C_VPI_NXTP_Camera::TBX_C_VPI_NXTP_Camera(_TBX_S_NXTP_SYN_MODULE_DATA* in_hNxtpSyn, const char* in_sDevKey,
                                             uint32_t in_dwVendorId, const char* in_sVendorClientFlag1,
                                             const char* in_sVendorClientFlag2,
                                             const char* in_sVendorClientFlag3, int32_t in_iVendorClientNum,
                                             const char* in_sConnParam, int32_t in_iLanguage,
                                             int32_t in_iOrderTimeout, int32_t /*in_iMediaTimeout*/,
                                             const _TBX_S_SYS_CLOCK* in_pClock)
    : TBX_C_VPI_ListCamera(in_iLanguage, in_pClock), m_hNxtpSyn(in_hNxtpSyn), m_dwNxtpVendorId(in_dwVendorId),
      m_iVendorClientNum(in_iVendorClientNum), m_iOrderTimeout(in_iOrderTimeout) {
    TBX_F_VPI_CopyWholeText(in_sDevKey, m_sDevKey, sizeof m_sDevKey);
    TBX_F_VPI_CopyWholeText(in_sVendorClientFlag1, m_sVendorClientFlag1, sizeof m_sVendorClientFlag1);
    TBX_F_VPI_CopyWholeText(in_sVendorClientFlag2, m_sVendorClientFlag2, sizeof m_sVendorClientFlag2);
    TBX_F_VPI_CopyWholeText(in_sVendorClientFlag3, m_sVendorClientFlag3, sizeof m_sVendorClientFlag3);
    TBX_F_VPI_CopyWholeText(in_sConnParam, m_sNxtpConnParam, sizeof m_sNxtpConnParam);
    // KnownPath reads m_sNxtpConnParam, so it has to run after that string is copied above.
    m_iKnownPath = KnownPath();
}

TBX_C_VPI_NXTP_Camera::~TBX_C_VPI_NXTP_Camera() {
    TBX_F_MPI_MON_Camera_Disconnect();
    // Disconnect has left the layer: no callback of this camera runs any more.
    TBX_F_VPI_TOOLS_MFL_ReleaseFrameList(m_hFrameList);
    TBX_F_VPI_TOOLS_AL_ReleaseAlarmList(m_hAlarmList);
    TBX_F_VPI_TOOLS_AL_ReleaseP2pPortList(m_hP2pPortList);
    // Each download entry's frame list is released before the entry itself is freed.
    for (_TBX_S_VPI_NXTP_DOWN_WORK_DATA*& down : m_pDownWork) {
        if (down != nullptr) {
            TBX_F_VPI_TOOLS_MFL_ReleaseFrameList(down->hFrameList);
            free(down);
            down = nullptr;
        }
    }
}

void TBX_C_VPI_NXTP_Camera::TBX_F_VPI_NXTP_SetClientFlag(int32_t in_iClientFlag) {
    std::lock_guard<std::mutex> lock(m_mtxCamera);
    // The flag only takes effect when the next Connect puts it into the connect body.
    m_iClientFlag = in_iClientFlag;
}

// ---------------------------------------------------------------------------------------
// Helpers

bool TBX_C_VPI_NXTP_Camera::NotConnectedLocked() const {
    // The caller holds m_mtxCamera. Every other state counts as connected, including connecting,
    // so orders pass this check while a connect is under way.
    return m_iCameraState == TBX_D_CAMERA_STATE_NOT_CONNECTED ||
           m_iCameraState == TBX_D_CAMERA_STATE_DISCONNECTED;
}

// Returns TBX_D_VPI_NXTP_PATH_DIRECT or 0. It also returns 0 when the parser cannot be created or
// the string does not parse, which leaves the path to be asked of the module.
int TBX_C_VPI_NXTP_Camera::KnownPath() const {
    void* param = TBX_F_VPI_CP_CreateConnectParam();
    if (param == nullptr) {
        return 0;
    }
    int path = 0;
    if (TBX_F_VPI_CP_ParserParamStr(param, m_sNxtpConnParam) == 1) {
        // The bus reaches a device without cloud id directly, and one behind the broadcast
        // address over its LAN channel: no media relay is possible on either.
        const char* devId = TBX_F_VPI_CP_GetParamValue(param, TBX_D_VPI_CP_PARAM_DEV_ID);
        const char* devIp = TBX_F_VPI_CP_GetParamValue(param, TBX_D_VPI_CP_PARAM_DEV_IP);
        if (devId == nullptr || devId[0] == '\0' ||
            (devIp != nullptr && strcmp(devIp, TBX_D_PVM_NET_BROADCAST_HOST) == 0)) {
            path = TBX_D_VPI_NXTP_PATH_DIRECT;
        }
    }
    TBX_F_VPI_CP_DestroyConnectParam(param);
    return path;
}

int TBX_C_VPI_NXTP_Camera::CallOrder(int32_t in_iOrderCode, const unsigned char* in_pBody, int in_iBodyLen,
                                     int32_t in_iTimeout, uint32_t* out_pdwResult,
                                     unsigned char** out_ppReply, int32_t* out_piReplyLen) {
    // The reply capacity the module reports is not passed on; callers get only the used length.
    unsigned char* reply = nullptr;
    int32_t cap = 0;
    int32_t len = 0;
    uint32_t result = 0;
    const int ret = TBX_F_NXTP_SYN_CallRemoteProcess(m_hNxtpSyn, in_iOrderCode, m_dwNxtpVendorId, in_pBody,
                                                     in_iBodyLen, &result, &reply, &cap, &len, in_iTimeout);
    *out_pdwResult = result;
    // A caller that asks for the reply owns it and must hand it back to
    // TBX_F_NXTP_SYN_ReleaseDataBuf. Such a caller must also pass out_piReplyLen.
    if (out_ppReply != nullptr) {
        *out_ppReply = reply;
        *out_piReplyLen = reply != nullptr ? len : 0;
    } else {
        TBX_F_NXTP_SYN_ReleaseDataBuf(reply);
    }
    // This is the module's call status. The device's own result travels separately in
    // out_pdwResult.
    return ret;
}

int TBX_C_VPI_NXTP_Camera::OrderResult(int in_iRet, uint32_t in_dwResult, const char* in_sNameEn,
                                       const char* in_sNameCn) {
    const char* name = m_iLanguage != 0 ? in_sNameEn : in_sNameCn;
    // A failed call is reported before the device result, which is not meaningful when the call
    // itself failed.
    if (in_iRet != 0) {
        char text[TBX_D_CAMERA_ERROR_TEXT_SIZE];
        TBX_F_MPI_MON_CLT_PR_GetCallFailInfo(m_iLanguage, name, in_iRet, text, sizeof text);
        SetLastErrorText(TBX_D_CAMERA_ERR_CALL, text);
        return TBX_D_CAMERA_ERR_CALL;
    }
    if (in_dwResult != 0) {
        char reason[128];
        const int code = TBX_F_VPI_NXTP_TransOrderResult(in_dwResult, m_iLanguage, reason, sizeof reason);
        char text[TBX_D_CAMERA_ERROR_TEXT_SIZE];
        // For example, name "Connect camera" with result 2003 gives code 101 and the text "Connect
        // camera: user name error.".
        snprintf(text, sizeof text, "%s: %s.", name, reason);
        SetLastErrorText(code, text);
        return code;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// Connection

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_Connect(int /*in_iTimeout*/) {
    // Kept so that a connect that fails before the order is sent can restore the state it
    // replaced.
    int32_t prevState = 0;
    uint32_t connId = 0;
    {
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        prevState = m_iCameraState;
        // Taking state 1 here claims the camera for this connect: a second Connect meanwhile
        // is refused without touching this one's registration.
        if (prevState != TBX_D_CAMERA_STATE_CONNECTING && prevState != TBX_D_CAMERA_STATE_CONNECTED) {
            m_iCameraState = TBX_D_CAMERA_STATE_CONNECTING;
        }
        connId = m_dwCameraConnId;
    }
    // RefuseConnect judges the state seen before the claim above and sets its own error.
    const int refusal = RefuseConnect(prevState);
    if (refusal != 0) {
        return refusal;
    }

    // A registration left from earlier is reused. The disconnect notification keeps the id, so
    // reconnecting after a lost link does not register the callbacks twice.
    if (connId == 0) {
        connId = TBX_F_NXTP_SYN_CreateCameraData(m_hNxtpSyn, &TBX_F_VPI_NXTP_SYN_CameraMediaDataCallback,
                                                 this, &TBX_F_VPI_NXTP_SYN_CameraAlarmDataCallback, this,
                                                 &TBX_F_VPI_NXTP_SYN_CameraTimerCallback, this,
                                                 &TBX_F_VPI_NXTP_SYN_CameraStateNotifyCallback, this,
                                                 &TBX_F_VPI_NXTP_SYN_CameraP2pPortDataCallback, this);
        // The claim is undone so that a later Connect can try again.
        if (connId == 0) {
            {
                std::lock_guard<std::mutex> lock(m_mtxCamera);
                m_iCameraState = prevState;
            }
            SetLastError(TBX_D_CAMERA_ERR_CREATE, "Create camera fail.", "创建摄像机数据失败.");
            return TBX_D_CAMERA_ERR_CREATE;
        }
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        m_dwCameraConnId = connId;
    }

    int listFail = 0;
    _TBX_S_PVM_OB_CAMERA_CONNECT body{};
    {
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        // A nonzero value names the list that failed: 1 for frames, 2 for alarms, 3 for
        // pass-through data, set below.
        listFail = ReadyListsLocked(TBX_D_VPI_NXTP_FRAME_LIST_CAPACITY, TBX_D_VPI_NXTP_ALARM_LIST_CAPACITY);
        if (listFail == 0 &&
            !TBX_F_VPI_ReuseOrCreateList(m_hP2pPortList, &TBX_F_VPI_TOOLS_AL_ClearP2pPortListData,
                                         &TBX_F_VPI_TOOLS_AL_CreateP2pPortList,
                                         TBX_D_VPI_NXTP_P2PPORT_LIST_CAPACITY)) {
            listFail = 3;
        }
        // Lets the next Play ask the module for the path again.
        m_iPathUnanswered = 0;
        body.dwCameraConnId = connId;
        TBX_F_VPI_CopyWholeText(m_sNxtpConnParam, body.sConnParam, sizeof body.sConnParam);
        TBX_F_VPI_CopyWholeText(m_sVendorClientFlag1, body.sVendorClientFlag1,
                                sizeof body.sVendorClientFlag1);
        TBX_F_VPI_CopyWholeText(m_sVendorClientFlag2, body.sVendorClientFlag2,
                                sizeof body.sVendorClientFlag2);
        body.iClientFlag = m_iClientFlag;
        body.iRealMediaTransMode = m_iRealMediaTransMode;
        TBX_F_VPI_CopyWholeText(m_sVendorClientFlag3, body.sVendorClientFlag3,
                                sizeof body.sVendorClientFlag3);
        body.iVendorClientNum = m_iVendorClientNum;
    }
    if (listFail != 0) {
        if (listFail == 1) {
            SetLastError(TBX_D_CAMERA_ERR_CREATE, "Create frame list fail.", "创建帧列表失败.");
        } else if (listFail == 2) {
            SetLastError(TBX_D_CAMERA_ERR_CREATE, "Create alarm list fail.", "创建报警列表失败.");
        } else {
            SetLastError(TBX_D_CAMERA_ERR_CREATE, "Create p2p port list fail.", "创建透传数据列表失败.");
        }
        // Disconnect deletes the registration just made and sets the state to not connected.
        TBX_F_MPI_MON_Camera_Disconnect();
        return TBX_D_CAMERA_ERR_CREATE;
    }

    unsigned char buf[sizeof(_TBX_S_PVM_OB_CAMERA_CONNECT) + 16];
    const int len = WriteBody(body, buf, sizeof buf);
    memset(&body, 0, sizeof body); // the connection string holds credentials
    uint32_t result = 0;
    const int ret =
        CallOrder(ORDER_CAMERA_CONNECT, buf, len, TBX_D_VPI_NXTP_CONNECT_TIMEOUT, &result, nullptr, nullptr);
    // The written bytes hold the same connection string as the body, so they are wiped as well.
    memset(buf, 0, sizeof buf);
    const int code = OrderResult(ret, result, "Connect camera", "连接设备");
    if (code != 0) {
        TBX_F_MPI_MON_Camera_Disconnect();
        return code;
    }
    {
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        // The camera counts as connected only after the device accepted the order; until then it
        // stays in the claimed connecting state.
        m_iCameraState = TBX_D_CAMERA_STATE_CONNECTED;
    }
    ShowInfo("Connect camera success!", kGbkConnected);
    return 0;
}

void TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_Disconnect() {
    uint32_t connId = 0;
    {
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        connId = m_dwCameraConnId;
        // With nothing registered there is nothing to tell the module, and the state is left as it
        // is.
        if (connId == 0) {
            return;
        }
        m_iCameraState = TBX_D_CAMERA_STATE_NOT_CONNECTED;
        // A talk of the old connection does not carry over to the next one.
        m_iTalkFlag = 0;
    }
    const _TBX_S_PVM_OB_CAMERA_ID body{connId};
    unsigned char buf[8];
    const int len = WriteBody(body, buf, sizeof buf);
    uint32_t result = 0;
    const int ret = CallOrder(ORDER_CAMERA_DISCONNECT, buf, len, TBX_D_VPI_NXTP_DISCONNECT_TIMEOUT, &result,
                              nullptr, nullptr);
    // A call failure gets OrderResult's text. A device refusal gets its raw number under
    // TBX_D_CAMERA_ERR_REFUSED. In both cases the registration is still deleted below.
    if (ret != 0) {
        OrderResult(ret, result, "Disconnect camera", "断开连接设备");
    } else if (result != 0) {
        char text[128];
        if (m_iLanguage != 0) {
            snprintf(text, sizeof text, "Disconnect camera fail, ret is %ld.", static_cast<long>(result));
        } else {
            snprintf(text, sizeof text, "断开连接设备失败，原因：%ld.", static_cast<long>(result));
        }
        SetLastErrorText(TBX_D_CAMERA_ERR_REFUSED, text);
    } else {
        ShowInfo("Disconnect camera success!", kGbkDisconnected);
    }
    // Not under the camera's mutex: the layer waits here for a running timer callback of
    // this camera, which takes that mutex.
    TBX_F_NXTP_SYN_DeleteCameraData(m_hNxtpSyn, connId);
    std::lock_guard<std::mutex> lock(m_mtxCamera);
    // Cleared only if it still holds the id deleted here, so an id stored meanwhile by another
    // Connect is kept.
    if (m_dwCameraConnId == connId) {
        m_dwCameraConnId = 0;
    }
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_GetDevConnectMode(int* out_piMode) {
    int callRet = 0;
    // Uses the order timeout; the call status is not needed here.
    return QueryPath(out_piMode, m_iOrderTimeout, &callRet);
}

int TBX_C_VPI_NXTP_Camera::QueryPath(int* out_piMode, int32_t in_iTimeout, int* out_piCallRet) {
    *out_piCallRet = 0;
    uint32_t connId = 0;
    {
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        // The id is taken only in a connected state, so a registration kept after a lost link
        // counts as not connected here.
        if (!NotConnectedLocked()) {
            connId = m_dwCameraConnId;
        }
    }
    if (out_piMode == nullptr) {
        SetLastError(TBX_D_CAMERA_ERR_PARAM, "Get dev connect mode param error.",
                     "获取与设备的连接模式失败，原因：参数错误.");
        return TBX_D_CAMERA_ERR_PARAM;
    }
    if (connId == 0) {
        SetLastError(TBX_D_CAMERA_ERR_NOT_CONNECTED, "Get dev connect mode no connect camera.",
                     "获取与设备的连接模式失败，原因：未连接设备.");
        return TBX_D_CAMERA_ERR_NOT_CONNECTED;
    }
    // The connection string already names a direct path: nothing to ask the module.
    if (m_iKnownPath != 0) {
        *out_piMode = m_iKnownPath;
        return 0;
    }
    const _TBX_S_PVM_OB_QUERY_CONN_MODE body{connId, 0};
    unsigned char buf[16];
    const int len = WriteBody(body, buf, sizeof buf);
    uint32_t result = 0;
    unsigned char* reply = nullptr;
    int32_t replyLen = 0;
    const int ret =
        CallOrder(ORDER_CAMERA_QUERY_CONN_MODE, buf, len, in_iTimeout, &result, &reply, &replyLen);
    *out_piCallRet = ret;
    int code = OrderResult(ret, result, "Get dev connect mode", "获取与设备的连接模式");
    if (code == 0) {
        _TBX_S_PVM_OB_QUERY_CONN_MODE answer{};
        // A missing or undecodable reply becomes a call error even though the device reported
        // success.
        if (reply != nullptr && TBX_F_PVM_OB_Read(reply, replyLen, &answer) == 1) {
            *out_piMode = answer.iConnMode;
        } else {
            SetLastErrorText(TBX_D_CAMERA_ERR_CALL, "应答消息错误.");
            code = TBX_D_CAMERA_ERR_CALL;
        }
    }
    // The reply is handed back on every path, because CallOrder gave its ownership to this method.
    TBX_F_NXTP_SYN_ReleaseDataBuf(reply);
    return code;
}

void TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_SetMediaStreamCallback(
    TBX_PFN_MPI_MON_MEDIA_STREAM_CALLBACK in_pfnCallback, void* in_pUser) {
    std::lock_guard<std::mutex> lock(m_mtxCamera);
    m_pfnMediaCallback = in_pfnCallback;
    // The user pointer is cleared along with the callback. A successful Play also clears both, so
    // a callback set before Play stops receiving frames once Play succeeds.
    m_pMediaUser = in_pfnCallback != nullptr ? in_pUser : nullptr;
}

void TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_SetP2pPortDataCallback(
    TBX_PFN_MPI_MON_P2PPORT_DATA_CALLBACK in_pfnCallback, void* in_pUser, void* in_pUser2) {
    std::lock_guard<std::mutex> lock(m_mtxCamera);
    // Both user pointers are stored as given, even when the callback is null.
    m_pfnP2pPortCallback = in_pfnCallback;
    m_pP2pPortUser = in_pUser;
    m_pP2pPortUser2 = in_pUser2;
}

void TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_SetRealMediaTransMode(int in_iMode) {
    std::lock_guard<std::mutex> lock(m_mtxCamera);
    // Like the client flag, the mode only reaches the device in the body of the next Connect.
    m_iRealMediaTransMode = in_iMode;
}

// ---------------------------------------------------------------------------------------
// Live view

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_Play(int in_iStreamNo, int in_iMediaKind) {
    // Only media kinds from ALL through AUDIO are accepted.
    if (in_iMediaKind < TBX_D_CAMERA_MEDIA_KIND_ALL || in_iMediaKind > TBX_D_CAMERA_MEDIA_KIND_AUDIO) {
        SetLastError(TBX_D_CAMERA_ERR_NOT_CONNECTED,
                     "Start real-time preview failed, reason: incoming parameters error.",
                     "开始实时预览失败，原因：传入参数错误.");
        return TBX_D_CAMERA_ERR_PARAM;
    }
    uint32_t connId = 0;
    int refusal = 0;
    {
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        if (NotConnectedLocked()) {
            refusal = TBX_D_CAMERA_ERR_NOT_CONNECTED;
        } else if (m_iPlayState != TBX_D_CAMERA_PLAY_STATE_STOPPED) {
            refusal = TBX_D_CAMERA_ERR_PLAYING;
        }
        connId = m_dwCameraConnId;
    }
    if (refusal != 0) {
        return Refuse(refusal, "Realplay no connect camera.", "开始实时预览失败，原因：未连接设备.",
                      "Realplay fail, playing.", "开始实时预览失败，原因：正在播放.");
    }

    // The path decides the stream on cloud devices; a module that does not tell it is not
    // waited for (mode 0).
    int mode = 0;
    bool askPath = false;
    {
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        // After a path query times out, later Plays skip it until the next Connect resets the
        // flag. This keeps a module that never answers from delaying every Play.
        askPath = m_iPathUnanswered == 0;
    }
    if (askPath) {
        int callRet = 0;
        if (QueryPath(&mode, TBX_D_VPI_NXTP_PATH_QUERY_TIMEOUT, &callRet) != 0) {
            // Any failure, including a timeout, leaves the mode at 0, so the requested stream is
            // used unchanged.
            mode = 0;
        }
        if (callRet == TBX_D_NXTP_SYN_CALL_TIMEOUT) {
            std::lock_guard<std::mutex> lock(m_mtxCamera);
            m_iPathUnanswered = 1;
        }
    }
    int streamNo = in_iStreamNo;
    // This applies only to the relayed cloud path, and only when client flag 1 differs from the
    // keep-stream flag.
    if (mode == TBX_D_VPI_NXTP_PATH_CLOUD_RELAYED &&
        strcmp(m_sVendorClientFlag1, TBX_D_VPI_NXTP_KEEP_STREAM_FLAG) != 0) {
        // Relayed media costs the cloud: the sub stream is asked instead.
        streamNo = 1;
        TBX_F_LOG_SR_ShowInfo(kGbkSubStream);
    }

    const _TBX_S_PVM_OB_OPEN_REALPLAY body{connId, streamNo, 0};
    unsigned char buf[16];
    const int len = WriteBody(body, buf, sizeof buf);
    uint32_t result = 0;
    {
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        // Reset before the order, so the media callback counts frames that arrive while the call
        // is still waiting for its answer.
        m_dwOrderFrames = 0;
    }
    const int ret = CallOrder(ORDER_OPEN_REALPLAY, buf, len, m_iOrderTimeout, &result, nullptr, nullptr);
    const int code = OrderResult(ret, result, "Open real-time preview", "打开实时预览");
    if (code != 0) {
        return code;
    }
    {
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        m_iPlayType = TBX_D_CAMERA_PLAY_TYPE_LIVE;
        m_iPlayState = TBX_D_CAMERA_PLAY_STATE_PLAYING;
        // Frames that came before the answer was taken are the stream's first ones.
        const bool came = m_dwOrderFrames > 0;
        // This gives the media watchdog its starting point: the last early frame if any arrived,
        // otherwise now.
        m_llLastMediaMs = came ? m_llOrderFrameMs : NowMs();
        m_iFirstFrameFlag = came ? 1 : 0;
        // From here on, live frames go to the frame list until a callback is set again.
        m_pfnMediaCallback = nullptr;
        m_pMediaUser = nullptr;
    }
    ShowInfo("Realplay success!", kGbkRealplay);
    return 0;
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_Stop() {
    uint32_t connId = 0;
    int refusal = 0;
    int playType = TBX_D_CAMERA_PLAY_TYPE_LIVE;
    {
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        if (NotConnectedLocked()) {
            refusal = TBX_D_CAMERA_ERR_NOT_CONNECTED;
        } else if (m_iPlayState == TBX_D_CAMERA_PLAY_STATE_STOPPED) {
            refusal = TBX_D_CAMERA_ERR_NOT_PLAYING;
        }
        connId = m_dwCameraConnId;
        playType = m_iPlayType;
    }
    // Refuse's result decides whether the order is sent. Its texts cover both the not-connected
    // case and the not-playing case.
    int code = Refuse(refusal, "Stop play no connect camera.", "停止播放失败，原因：未连接设备.",
                      "Stop play fail, no play.", "停止播放失败，原因：未播放.");
    if (code == 0) {
        const _TBX_S_PVM_OB_CAMERA_ID body{connId};
        unsigned char buf[8];
        const int len = WriteBody(body, buf, sizeof buf);
        uint32_t result = 0;
        // Record playback and live view are stopped by different orders, chosen by the play type
        // seen under the lock.
        const bool record = playType == TBX_D_CAMERA_PLAY_TYPE_RECORD;
        const int ret = CallOrder(record ? ORDER_STOP_PLAY_RECFILE : ORDER_CLOSE_REALPLAY, buf, len,
                                  m_iOrderTimeout, &result, nullptr, nullptr);
        code = record ? OrderResult(ret, result, "Stop play", "停止播放")
                      : OrderResult(ret, result, "Close real-time preview", "停止实时预览");
        if (code == 0) {
            std::lock_guard<std::mutex> lock(m_mtxCamera);
            m_iPlayType = TBX_D_CAMERA_PLAY_TYPE_LIVE;
            m_iPlayState = TBX_D_CAMERA_PLAY_STATE_STOPPED;
        }
        if (code == 0) {
            ShowInfo("Stop play success!", kGbkStopped);
        }
    }
    // Stop leaves a camera that still holds its registration connected, so one whose media
    // watchdog fired can play again; a camera without one (never connected, disconnected)
    // or one whose connect is still under way keeps its state.
    std::lock_guard<std::mutex> lock(m_mtxCamera);
    if (m_dwCameraConnId != 0 && (m_iCameraState == TBX_D_CAMERA_STATE_CONNECTED ||
                                  m_iCameraState == TBX_D_CAMERA_STATE_DISCONNECTED)) {
        m_iCameraState = TBX_D_CAMERA_STATE_CONNECTED;
    }
    // The play type goes back to live even when the stop order failed.
    m_iPlayType = TBX_D_CAMERA_PLAY_TYPE_LIVE;
    return code;
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_PlayControl(int in_iCtrlCode, int in_iValue) {
    uint32_t connId = 0;
    int refusal = 0;
    {
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        if (NotConnectedLocked()) {
            refusal = TBX_D_CAMERA_ERR_NOT_CONNECTED;
        } else if (m_iPlayState == TBX_D_CAMERA_PLAY_STATE_STOPPED) {
            refusal = TBX_D_CAMERA_ERR_PLAYING;
        }
        connId = m_dwCameraConnId;
    }
    if (refusal != 0) {
        return Refuse(refusal, "Play control no connect camera.", "控制播放失败，原因：未连接设备.",
                      "Play control no play.", "控制播放失败，原因：未播放.");
    }
    // The control value is sent as an unsigned word, so a negative value arrives as its
    // two's-complement form.
    const _TBX_S_PVM_OB_CTRL_PLAY_RECFILE body{connId, in_iCtrlCode, static_cast<uint32_t>(in_iValue)};
    unsigned char buf[16];
    const int len = WriteBody(body, buf, sizeof buf);
    uint32_t result = 0;
    const int ret = CallOrder(ORDER_CTRL_PLAY_RECFILE, buf, len, TBX_D_VPI_NXTP_PLAY_CTRL_TIMEOUT, &result,
                              nullptr, nullptr);
    const int code = OrderResult(ret, result, "Play control", "控制播放");
    if (code != 0) {
        return code;
    }
    {
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        // Only resume and pause change the play state. Other control codes leave it as it is.
        if (in_iCtrlCode == TBX_D_PLAY_CTRL_RESUME) {
            m_iPlayState = TBX_D_CAMERA_PLAY_STATE_PLAYING;
        } else if (in_iCtrlCode == TBX_D_PLAY_CTRL_PAUSE) {
            m_iPlayState = TBX_D_CAMERA_PLAY_STATE_PAUSED;
        }
        // Restarts the media gap clock, so that the watchdog does not count the time before the
        // control as a gap.
        m_llLastMediaMs = NowMs();
    }
    ShowInfo("Play control success!", kGbkPlayControl);
    return 0;
}

// ---------------------------------------------------------------------------------------
// Lists the callbacks fill, recording flags

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_StartRecord() {
    return 0;
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_StopRecord() {
    return 0;
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_CheckRecordState() {
    return 1;
}

_TBX_S_MPI_MON_P2PPORT_DATA* TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_GetP2pPortData(int in_iWaitTime) {
    void* list = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        list = m_hP2pPortList;
    }
    // The list is read under the lock, but the wait happens outside it, so the bus thread can keep
    // adding data while a caller waits.
    return TBX_F_VPI_TOOLS_AL_GetP2pPortData(list, in_iWaitTime);
}

void TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_ReleaseP2pPortBuf(_TBX_S_MPI_MON_P2PPORT_DATA* in_pData) {
    if (in_pData != nullptr) {
        // Both the payload and the record are released with free.
        free(in_pData->pData);
        free(in_pData);
    }
}

void TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_ReleaseBuf(unsigned char* in_pBuf) {
    free(in_pBuf);
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_RecFile_QueryDownState(uint32_t in_dwDownId) {
    std::lock_guard<std::mutex> lock(m_mtxCamera);
    for (const _TBX_S_VPI_NXTP_DOWN_WORK_DATA* down : m_pDownWork) {
        if (down != nullptr && down->dwDownId == in_dwDownId) {
            // Returns 0 when no download has this id.
            return down->iDownState;
        }
    }
    return 0;
}

int TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_RecFile_GetDownPercent(uint32_t in_dwDownId) {
    std::lock_guard<std::mutex> lock(m_mtxCamera);
    for (const _TBX_S_VPI_NXTP_DOWN_WORK_DATA* down : m_pDownWork) {
        if (down != nullptr && down->dwDownId == in_dwDownId) {
            // Returns 0 when no download has this id, the same as a download that has not
            // progressed.
            return down->iDownPercent;
        }
    }
    return 0;
}

_TBX_S_MPI_MON_MEDIA_FRAME*
TBX_C_VPI_NXTP_Camera::TBX_F_MPI_MON_Camera_RecFile_GetDownFrameData(uint32_t in_dwDownId, int in_iWaitTime) {
    void* list = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        for (const _TBX_S_VPI_NXTP_DOWN_WORK_DATA* down : m_pDownWork) {
            if (down != nullptr && down->dwDownId == in_dwDownId) {
                list = down->hFrameList;
                break;
            }
        }
    }
    if (list == nullptr) {
        return nullptr;
    }
    // A download is stopped by its owner, never while its frames are being taken.
    return reinterpret_cast<_TBX_S_MPI_MON_MEDIA_FRAME*>(
        TBX_F_VPI_TOOLS_MFL_OTH_GetFrameData(list, in_iWaitTime));
}

// ---------------------------------------------------------------------------------------
// Callbacks (bus thread)

void TBX_C_VPI_NXTP_Camera::RunMediaWatchdog() {
    // MediaWatchdogFired weighs the time since the last frame against the first-media limit and
    // the gap limit. Only the log line is written here.
    if (MediaWatchdogFired(NowMs(), TBX_D_VPI_NXTP_FIRST_MEDIA_LIMIT, m_iMediaGapLimit)) {
        ShowInfo("Long time did not receive the media data!", kGbkNoMedia);
    }
}

void TBX_F_VPI_NXTP_SYN_CameraMediaDataCallback(void* in_pUser, uint32_t /*in_dwCameraConnId*/, int in_iKind,
                                                uint32_t in_dwDownId, _TBX_S_MON_MEDIA_FRAME_HEAD* in_pHead,
                                                unsigned char* in_pData, int in_iDataLen) {
    auto* cam = static_cast<TBX_C_VPI_NXTP_Camera*>(in_pUser);
    if (cam == nullptr || in_pHead == nullptr) {
        return;
    }
    // Live frames refresh the watchdog clock and feed the frame count that Play uses to detect
    // early frames.
    if (in_iKind == TBX_D_NXTP_SYN_MEDIA_KIND_LIVE) {
        TBX_PFN_MPI_MON_MEDIA_STREAM_CALLBACK callback = nullptr;
        void* user = nullptr;
        void* list = nullptr;
        {
            std::lock_guard<std::mutex> lock(cam->m_mtxCamera);
            cam->m_llLastMediaMs = cam->NowMs();
            cam->m_iFirstFrameFlag = 1;
            cam->m_dwOrderFrames++;
            cam->m_llOrderFrameMs = cam->m_llLastMediaMs;
            callback = cam->m_pfnMediaCallback;
            user = cam->m_pMediaUser;
            list = cam->m_hFrameList;
        }
        // The callback or the list is used outside the lock, so a user callback that calls back
        // into this camera can take the mutex.
        if (callback != nullptr) {
            callback(user, in_pHead, in_pData, in_iDataLen);
        } else {
            // No list before the first connect: the frame is dropped.
            TBX_F_VPI_TOOLS_MFL_AddFrameData(list, in_pHead, in_pData, in_iDataLen);
        }
    } else if (in_iKind == TBX_D_NXTP_SYN_MEDIA_KIND_DOWNLOAD) {
        std::lock_guard<std::mutex> lock(cam->m_mtxCamera);
        // Download frames are matched to their entry by download id, while the lock is still held.
        for (_TBX_S_VPI_NXTP_DOWN_WORK_DATA* down : cam->m_pDownWork) {
            if (down != nullptr && down->dwDownId == in_dwDownId) {
                TBX_F_VPI_TOOLS_MFL_OTH_AddFrameData(down->hFrameList, in_pHead, in_pData, in_iDataLen);
                return;
            }
        }
        // When a download start is under way and no entry exists yet, the frame is copied into
        // m_tEarlyDown, up to the list capacity. In every other case, a frame with an unknown id
        // is dropped.
        if (cam->m_iDownStarting > 0 && in_pHead != nullptr &&
            cam->m_tEarlyDown.size() < TBX_D_VPI_NXTP_DOWN_LIST_CAPACITY) {
            TBX_C_VPI_NXTP_Camera::EarlyDownEvent e{in_dwDownId, 0, 0, *in_pHead, {}};
            if (in_pData != nullptr && in_iDataLen > 0) {
                e.data.assign(in_pData, in_pData + in_iDataLen);
            }
            cam->m_tEarlyDown.push_back(std::move(e));
        }
    }
}

void TBX_F_VPI_NXTP_SYN_CameraAlarmDataCallback(void* in_pUser, uint32_t /*in_dwCameraConnId*/,
                                                unsigned char* in_pRecord, int in_iRecordLen) {
    auto* cam = static_cast<TBX_C_VPI_NXTP_Camera*>(in_pUser);
    // Records shorter than the module's alarm record size are dropped without notice.
    if (cam == nullptr || in_pRecord == nullptr || in_iRecordLen < TBX_D_NXTP_SYN_ALARM_RECORD_SIZE) {
        return;
    }
    _TBX_S_MPI_MON_ALARM_HEAD head{};
    // The device key fills the device id of every alarm head.
    memcpy(head.sDevId, cam->m_sDevKey, sizeof head.sDevId);
    tbxbo::Reader r(in_pRecord, static_cast<size_t>(in_iRecordLen));
    r.Skip(TBX_D_NXTP_SYN_ALARM_REC_KIND);
    head.iAlarmType = r.I32();
    const unsigned char* time = r.Span(TBX_D_PVM_DATE_TIME_SIZE);
    head.iAlarmState = r.I32();
    char text[TBX_D_NXTP_SYN_ALARM_REC_TEXT_SIZE];
    r.Text(text, sizeof text);
    // The span and the fields are read first and checked once. A record that overruns is dropped
    // before the head is used.
    if (!r.Ok() || time == nullptr) {
        return;
    }
    TBX_F_PVM_OB_ReadDateTime(time, TBX_D_PVM_DATE_TIME_SIZE, &head.tAlarmTime);
    const int textLen = static_cast<int>(strlen(text));

    TBX_PFN_MPI_MON_ALARM_CALLBACK callback = nullptr;
    void* user = nullptr;
    void* list = nullptr;
    {
        std::lock_guard<std::mutex> lock(cam->m_mtxCamera);
        callback = cam->m_pfnAlarmCallback;
        user = cam->m_pAlarmUser;
        list = cam->m_hAlarmList;
    }
    if (callback != nullptr) {
        // The length passed on counts the terminating zero.
        callback(user, &head, reinterpret_cast<unsigned char*>(text), textLen + 1);
    } else {
        TBX_F_VPI_TOOLS_AL_AddAlarmData(list, &head, reinterpret_cast<const unsigned char*>(text),
                                        textLen + 1);
    }
}

void TBX_F_VPI_NXTP_SYN_CameraP2pPortDataCallback(void* in_pUser, uint32_t /*in_dwCameraConnId*/,
                                                  unsigned char* in_pData, int in_iDataLen) {
    auto* cam = static_cast<TBX_C_VPI_NXTP_Camera*>(in_pUser);
    if (cam == nullptr) {
        return;
    }
    TBX_PFN_MPI_MON_P2PPORT_DATA_CALLBACK callback = nullptr;
    void* user = nullptr;
    void* user2 = nullptr;
    void* list = nullptr;
    {
        std::lock_guard<std::mutex> lock(cam->m_mtxCamera);
        callback = cam->m_pfnP2pPortCallback;
        user = cam->m_pP2pPortUser;
        user2 = cam->m_pP2pPortUser2;
        list = cam->m_hP2pPortList;
    }
    // Either the callback or the list gets the data, never both. The callback's user pointers are
    // the ones copied under the lock.
    if (callback != nullptr) {
        callback(user, user2, in_pData, in_iDataLen);
    } else {
        TBX_F_VPI_TOOLS_AL_AddP2pPortData(list, in_pData, in_iDataLen);
    }
}

void TBX_F_VPI_NXTP_SYN_CameraTimerCallback(void* in_pUser, uint32_t /*in_dwCameraConnId*/) {
    auto* cam = static_cast<TBX_C_VPI_NXTP_Camera*>(in_pUser);
    if (cam != nullptr) {
        // This runs on the module's timer. Disconnect waits for a running tick when it deletes the
        // registration.
        cam->RunMediaWatchdog();
    }
}

void TBX_F_VPI_NXTP_SYN_CameraStateNotifyCallback(void* in_pUser, uint32_t /*in_dwCameraConnId*/,
                                                  int in_iKind, uint32_t in_dwDownId, int in_iValue,
                                                  char* /*in_sText*/) {
    auto* cam = static_cast<TBX_C_VPI_NXTP_Camera*>(in_pUser);
    if (cam == nullptr) {
        return;
    }
    if (in_iKind == TBX_D_NXTP_SYN_STATE_KIND_DISCONNECT) {
        {
            std::lock_guard<std::mutex> lock(cam->m_mtxCamera);
            // The registration id is kept, so Stop can return the camera to connected and the next
            // Connect reuses the registration.
            cam->m_iCameraState = TBX_D_CAMERA_STATE_DISCONNECTED;
            cam->m_iDisCause = TBX_D_CAMERA_DISCAUSE_DEV_CONN_LOST;
            cam->m_iPlayType = TBX_D_CAMERA_PLAY_TYPE_LIVE;
            cam->m_iPlayState = TBX_D_CAMERA_PLAY_STATE_STOPPED;
            // A zero last-media time leaves the watchdog without a starting point until a Play
            // sets one.
            cam->m_llLastMediaMs = 0;
        }
        cam->ShowInfo("The camera is disconnected!", kGbkLost);
        return;
    }
    if (in_iKind == TBX_D_NXTP_SYN_STATE_KIND_DOWNLOAD_STATE ||
        in_iKind == TBX_D_NXTP_SYN_STATE_KIND_DOWNLOAD_PERCENT) {
        std::lock_guard<std::mutex> lock(cam->m_mtxCamera);
        for (_TBX_S_VPI_NXTP_DOWN_WORK_DATA* down : cam->m_pDownWork) {
            if (down != nullptr && down->dwDownId == in_dwDownId) {
                // One notification kind carries the download state and the other carries its
                // percent. Both use in_iValue.
                if (in_iKind == TBX_D_NXTP_SYN_STATE_KIND_DOWNLOAD_STATE) {
                    down->iDownState = in_iValue;
                } else {
                    down->iDownPercent = in_iValue;
                }
                return;
            }
        }
        // Like early download frames, notifications for a download still being started are kept in
        // m_tEarlyDown. A notification for an unknown id is dropped once no start is pending.
        if (cam->m_iDownStarting > 0 && cam->m_tEarlyDown.size() < TBX_D_VPI_NXTP_DOWN_LIST_CAPACITY) {
            cam->m_tEarlyDown.push_back({in_dwDownId, in_iKind, in_iValue, {}, {}});
        }
    }
}
