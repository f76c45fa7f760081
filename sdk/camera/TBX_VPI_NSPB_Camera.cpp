/*
 * Adapts a camera reached through a remote transaction server to the camera interface. Each
 * operation packs a fixed-size body with a byte writer, starting with the session id from the
 * connect reply, and sends it as a remote call. Request turns the call's status, the server's
 * result word and the reply's length into one error code. Media and alarm pushes arrive on the
 * transaction client's worker thread through three free callbacks, which hand them to a user
 * callback or queue them in frame and alarm lists. m_mtxCamera guards state, flags, ids and list
 * handles, and m_mtxTrans guards the client handle: calls share it, while connect and stop take it
 * alone. Only Connect sets the session and the connected state that the other calls check, and
 * Disconnect stops the client before it resets that state.
 */
#include "TBX_VPI_NSPB_Camera.h"

#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_PrClient.h"
#include "TBX_MON_COM_PACKET_SetHead.h"
#include "TBX_PVM_OrderBody.h"
#include "TBX_SMP_COM_TRANS_Client.h"
#include "TBX_SYS_ByteCursor.h"
#include "TBX_TOOLS_List.h"
#include "TBX_VPI_TOOLS_AlarmList.h"
#include "TBX_VPI_TOOLS_MediaFrameList.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

// The texts of one request: names in both languages and the refusal form ("%ld" takes the
// server's result).
struct TBX_C_VPI_NSPB_Camera::OpTexts {
    // Operation names for the call-failure and reply-length texts; Request picks the English one
    // when m_iLanguage is nonzero, the Chinese one otherwise.
    const char* sNameEn;
    const char* sNameCn;
    // A printf form with one %ld, filled by Request with the server's nonzero result word cast to
    // long.
    const char* sRefuseEn;
    const char* sRefuseCn;
};

// The texts of a flag switch: its request, its refusal when not connected, the line when the
// flag already is so, and the line on success.
struct TBX_C_VPI_NSPB_Camera::SwitchTexts {
    // Passed unchanged to Request for the switch's remote call, so its refusal texts cover a
    // server that answers with a nonzero result.
    OpTexts tRequest;
    const char* sNoConnEn;
    const char* sNoConnCn;
    // Shown through ShowInfo, not set as an error, when the flag already has the wanted value;
    // SwitchFlag then returns 0 without contacting the server.
    const char* sAlreadyEn;
    const char* sAlreadyCn;
    const char* sOkEn;
    const char* sOkCn;
};

namespace {

// Request timeouts (ms) that do not follow the camera's order timeout.
constexpr int kWaitLong = 60000;
// Used by stop, play control, media control, download start and stop, the password change and the
// alarm unsubscribe.
constexpr int kWaitShort = 30000;
// Timeout of each single fetch of download data in FetchDownData.
constexpr int kWaitFetch = 32000;

// Writes one date block of TBX_D_PVM_DATE_TIME_SIZE bytes either way; a null time gives all-zero
// bytes, so the fields after it keep their offsets in the body.
void PutTime(tbxbo::Writer& w, const _TBX_S_TD_DATE_TIME* in_pTime) {
    unsigned char t[TBX_D_PVM_DATE_TIME_SIZE] = {};
    if (in_pTime != nullptr) {
        TBX_F_PVM_OB_WriteDateTime(in_pTime, t, sizeof t);
    }
    w.Bytes(t, sizeof t);
}

// Where the ids sit in the replies that start a playback, a talk and a download; each
// request asks for a reply that reaches past its id.
constexpr size_t kPlaybackIdAt = 136;
// Each starting request passes its id offset plus 4 as the minimum reply length, so Request
// rejects a short reply before ReplyWord reads. Example: a talk reply must hold at least 164 + 4 =
// 168 bytes.
constexpr size_t kTalkIdAt = 164;
constexpr size_t kDownIdAt = 132;

// Reads the 32-bit word at in_nAt through tbxbo::Reader; its callers rely on Request's minimum
// length for that word to lie inside the reply.
uint32_t ReplyWord(const std::vector<unsigned char>& in_reply, size_t in_nAt) {
    tbxbo::Reader r(in_reply.data(), in_reply.size());
    r.Seek(in_nAt);
    return r.U32();
}

// Adapter handed to m_tDown.Cut: in_pUser is the download frame list, and the list tool's 1 for
// success becomes true.
bool AddDownFrame(void* in_pUser, const _TBX_S_MON_MEDIA_FRAME_HEAD* in_pHead, const unsigned char* in_pData,
                  int in_iDataLen) {
    return TBX_F_VPI_TOOLS_MFL_OTH_AddFrameData(in_pUser, in_pHead, in_pData, in_iDataLen) == 1;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Creation and destruction

TBX_C_VPI_NSPB_Camera::TBX_C_VPI_NSPB_Camera(const char* in_sSrvIpaddr, uint16_t in_usSrvPort,
                                             const char* in_sSrvIpaddr2, uint16_t in_usSrvPort2,
                                             int32_t in_iLanguage, int32_t in_iOrderTimeout,
                                             int32_t in_iMediaGapLimit, const _TBX_S_SYS_CLOCK* in_pClock,
                                             const _TBX_S_SYS_CLOCK* in_pTransClock)
    : TBX_C_VPI_ListCamera(in_iLanguage, in_pClock), m_usSrvPort(in_usSrvPort), m_usSrvPort2(in_usSrvPort2),
      m_iOrderTimeout(in_iOrderTimeout) {
    // The transaction clock is copied only when given; otherwise m_stTransClock keeps the value
    // the class gives it.
    if (in_pTransClock != nullptr) {
        m_stTransClock = *in_pTransClock;
    }
    TBX_F_VPI_CopyWholeText(in_sSrvIpaddr, m_sSrvIpaddr, sizeof m_sSrvIpaddr);
    TBX_F_VPI_CopyWholeText(in_sSrvIpaddr2, m_sSrvIpaddr2, sizeof m_sSrvIpaddr2);
    // A zero or negative gap limit leaves m_iMediaGapLimit at the value it already has.
    if (in_iMediaGapLimit > 0) {
        m_iMediaGapLimit = in_iMediaGapLimit;
    }
}

// Disconnect comes first because it stops the transaction client and waits for its worker; the
// lists can be released only after that, when no push can add to them.
TBX_C_VPI_NSPB_Camera::~TBX_C_VPI_NSPB_Camera() {
    TBX_F_MPI_MON_Camera_Disconnect();
    // The client is stopped: no callback of this camera runs any more.
    TBX_F_VPI_TOOLS_MFL_ReleaseFrameList(m_hFrameList);
    TBX_F_VPI_TOOLS_AL_ReleaseAlarmList(m_hAlarmList);
    TBX_F_VPI_TOOLS_MFL_ReleaseFrameList(m_hDownFrameList);
}

// ---------------------------------------------------------------------------------------
// Helpers

bool TBX_C_VPI_NSPB_Camera::ConnectedLocked() const {
    // The caller must hold m_mtxCamera. Only the connected state counts, so a camera that is
    // connecting or has lost its server is refused.
    return m_iCameraState == TBX_D_CAMERA_STATE_CONNECTED;
}

// Takes m_mtxCamera itself. Calling it while already holding that std::mutex would deadlock, which
// is why the locked variant exists.
bool TBX_C_VPI_NSPB_Camera::Connected() const {
    std::lock_guard<std::mutex> lock(m_mtxCamera);
    return ConnectedLocked();
}

// A snapshot of the session id under the lock; each request body writes it first.
uint32_t TBX_C_VPI_NSPB_Camera::Session() const {
    std::lock_guard<std::mutex> lock(m_mtxCamera);
    return m_dwSessionId;
}

// Shared path of the record and alarm switches. It checks the state under the lock, sends the
// request with the lock released, and writes the flag only after the server accepts. Returns 0
// when the flag is set or already matches, or the error code otherwise.
int TBX_C_VPI_NSPB_Camera::SwitchFlag(int32_t& io_iFlag, int32_t in_iWant, uint32_t in_dwFuncId,
                                      int in_iBodyLen, int32_t in_iArg, int in_iTimeout,
                                      const SwitchTexts& in_tTexts) {
    int state = 0;
    {
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        // 1 means not connected and 2 means the flag already matches. The flags are compared as
        // truth values, so a stored 5 with a wanted 1 counts as already set.
        state = !ConnectedLocked() ? 1 : ((io_iFlag != 0) == (in_iWant != 0) ? 2 : 0);
    }
    if (state == 1) {
        SetLastError(TBX_D_CAMERA_ERR_NOT_CONNECTED, in_tTexts.sNoConnEn, in_tTexts.sNoConnCn);
        return TBX_D_CAMERA_ERR_NOT_CONNECTED;
    }
    if (state == 2) {
        ShowInfo(in_tTexts.sAlreadyEn, in_tTexts.sAlreadyCn);
        return 0;
    }
    // The session takes bytes 0 to 3, and the argument takes bytes 4 to 7 only when the body is 8
    // bytes long. Only in_iBodyLen bytes are sent: StopRecord passes 4 and sends the session
    // alone, and both alarm switches pass 8 with an argument of 1 or 0.
    unsigned char body[8] = {};
    tbxbo::Writer w(body, sizeof body);
    w.U32(Session());
    if (in_iBodyLen >= 8) {
        w.I32(in_iArg);
    }
    // No camera lock is held during the remote call, so pushes and other calls go on while it
    // waits for up to in_iTimeout.
    const int code = Request(in_dwFuncId, body, in_iBodyLen, in_iTimeout, in_tTexts.tRequest, 0, nullptr);
    if (code != 0) {
        return code;
    }
    {
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        // Written only after the server accepted, so a refused or failed call leaves the flag as
        // it was.
        io_iFlag = in_iWant;
    }
    ShowInfo(in_tTexts.sOkEn, in_tTexts.sOkCn);
    return 0;
}

// Sends one remote call and checks, in order, the call status (ERR_CALL), the server's result word
// (ERR_REFUSED) and the reply's length against in_iReplyMin (ERR_REPLY_SIZE). Each failure sets
// the last-error text in the camera's language. The reply is copied into out_pReply only when all
// checks pass and a vector was given.
int TBX_C_VPI_NSPB_Camera::Request(uint32_t in_dwFuncId, const unsigned char* in_pBody, int in_iBodyLen,
                                   int in_iTimeout, const OpTexts& in_tTexts, int in_iReplyMin,
                                   std::vector<unsigned char>* out_pReply) {
    unsigned char* buf = nullptr;
    int cap = 0;
    int len = 0;
    uint32_t result = 0;
    // Stays the client library's not-connected code when no client exists, so a call made after
    // Disconnect fails as ERR_CALL with that library's text.
    int ret = TBX_D_SMP_COM_TRANS_CALL_NOT_CONNECTED;
    {
        // The shared lock is held for the whole remote call, so StopTransClient's exclusive lock
        // waits until every call in progress has returned.
        std::shared_lock<std::shared_mutex> lock(m_mtxTrans);
        if (m_hTransClient != nullptr) {
            ret = TBX_F_SMP_COM_TRANS_CallRemoteProcess(m_hTransClient, in_dwFuncId, in_pBody, in_iBodyLen,
                                                        &result, &buf, &cap, &len, in_iTimeout);
        }
    }
    int code = 0;
    if (ret != 0) {
        char text[TBX_D_CAMERA_ERROR_TEXT_SIZE];
        TBX_F_MPI_MON_CLT_PR_GetCallFailInfo(
            m_iLanguage, m_iLanguage != 0 ? in_tTexts.sNameEn : in_tTexts.sNameCn, ret, text, sizeof text);
        SetLastErrorText(TBX_D_CAMERA_ERR_CALL, text);
        code = TBX_D_CAMERA_ERR_CALL;
    } else if (result != 0) {
        char text[TBX_D_CAMERA_ERROR_TEXT_SIZE];
        snprintf(text, sizeof text, m_iLanguage != 0 ? in_tTexts.sRefuseEn : in_tTexts.sRefuseCn,
                 static_cast<long>(result));
        SetLastErrorText(TBX_D_CAMERA_ERR_REFUSED, text);
        code = TBX_D_CAMERA_ERR_REFUSED;
    } else if (len < in_iReplyMin) {
        char text[TBX_D_CAMERA_ERROR_TEXT_SIZE];
        snprintf(text, sizeof text,
                 m_iLanguage != 0 ? "%s fail, reply length error." : "%s失败，原因：应答长度错误.",
                 m_iLanguage != 0 ? in_tTexts.sNameEn : in_tTexts.sNameCn);
        SetLastErrorText(TBX_D_CAMERA_ERR_REPLY_SIZE, text);
        code = TBX_D_CAMERA_ERR_REPLY_SIZE;
    } else if (out_pReply != nullptr) {
        out_pReply->assign(buf, buf + len);
    }
    // Reached on every path, so the reply buffer never outlives this method; the data the caller
    // keeps is the copy in out_pReply.
    TBX_F_SMP_COM_TRANS_ReleaseDataBuf(buf);
    return code;
}

// ---------------------------------------------------------------------------------------
// Connection

void TBX_C_VPI_NSPB_Camera::StopTransClient() {
    // The exclusive lock waits for every Request and SendVocData that holds the shared lock before
    // the client is stopped.
    std::unique_lock<std::shared_mutex> lock(m_mtxTrans);
    if (m_hTransClient != nullptr) {
        // Waits for the worker: no push, notice or timer of this client runs after this.
        TBX_F_SMP_COM_TRANS_StopClient(m_hTransClient);
        // Cleared so later calls find no client and fail with the not-connected call code instead
        // of using a stopped client.
        m_hTransClient = nullptr;
    }
}

// Claims the camera, makes sure the frame and alarm lists exist, and starts a client on the first
// server or else the second. It then hooks the state notice and the watchdog timer, and sends the
// connect request. The session id from a whole reply marks the camera connected. Every failure
// after the claim goes through Disconnect, which returns the state to not connected.
int TBX_C_VPI_NSPB_Camera::TBX_F_MPI_MON_Camera_Connect(int in_iTimeout) {
    int32_t prevState = 0;
    {
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        prevState = m_iCameraState;
        // Taking state 1 here claims the camera for this connect.
        if (prevState != TBX_D_CAMERA_STATE_CONNECTING && prevState != TBX_D_CAMERA_STATE_CONNECTED) {
            m_iCameraState = TBX_D_CAMERA_STATE_CONNECTING;
        }
    }
    // Decided from the state seen before the claim; a nonzero code is returned at once and leaves
    // the state as the lock left it.
    const int refusal = RefuseConnect(prevState);
    if (refusal != 0) {
        return refusal;
    }

    int listFail = 0;
    {
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        // The list capacities come from the NSPB constants; a result of 1 means the frame list
        // failed, and any other nonzero result means the alarm list failed.
        listFail = ReadyListsLocked(TBX_D_VPI_NSPB_FRAME_LIST_CAPACITY, TBX_D_VPI_NSPB_ALARM_LIST_CAPACITY);
    }
    if (listFail != 0) {
        if (listFail == 1) {
            SetLastError(TBX_D_CAMERA_ERR_CREATE, "Create frame list fail.", "创建帧列表失败.");
        } else {
            SetLastError(TBX_D_CAMERA_ERR_CREATE, "Create alarm list fail.", "创建告警列表失败.");
        }
        TBX_F_MPI_MON_Camera_Disconnect();
        return TBX_D_CAMERA_ERR_CREATE;
    }

    // Any earlier client is stopped first, so two clients never push into this camera at once.
    StopTransClient();
    _TBX_S_SMP_COM_TRANS_WORK_DATA* client = TBX_F_SMP_COM_TRANS_StartClient(
        m_sSrvIpaddr, m_usSrvPort, &TBX_F_VPI_NSPB_TRANS_CALLBACK_RecvData, this, 0, &m_stTransClock);
    // The second server is tried only when it is configured, with a non-empty address and a
    // nonzero port.
    if (client == nullptr && m_sSrvIpaddr2[0] != '\0' && m_usSrvPort2 != 0) {
        client = TBX_F_SMP_COM_TRANS_StartClient(
            m_sSrvIpaddr2, m_usSrvPort2, &TBX_F_VPI_NSPB_TRANS_CALLBACK_RecvData, this, 0, &m_stTransClock);
    }
    if (client == nullptr) {
        SetLastError(TBX_D_CAMERA_ERR_CONNECT_SERVER, "Connect camera fail.", "连接设备失败.");
        TBX_F_MPI_MON_Camera_Disconnect();
        return TBX_D_CAMERA_ERR_CONNECT_SERVER;
    }
    {
        // Published under the exclusive lock before the connect request, since that request reads
        // m_hTransClient under the shared lock.
        std::unique_lock<std::shared_mutex> lock(m_mtxTrans);
        m_hTransClient = client;
    }
    TBX_F_SMP_COM_TRANS_SetStateNotifyCallback(client, &TBX_F_VPI_NSPB_TRANS_CALLBACK_ConnectState, this);
    // The timer runs under TBX_D_VPI_NSPB_TIMER_ID; the timer callback ignores any other id and
    // uses this one to drive RunMediaWatchdog.
    if (TBX_F_SMP_COM_TRANS_StartTimer(client, 1, TBX_D_VPI_NSPB_TIMER_ID,
                                       &TBX_F_VPI_NSPB_TRANS_CALLBACK_Timer, this) != 1) {
        SetLastError(TBX_D_CAMERA_ERR_CONNECT_SERVER, "Start timer fail.", "开启定时器失败.");
        TBX_F_MPI_MON_Camera_Disconnect();
        return TBX_D_CAMERA_ERR_MEMORY;
    }

    // The layout is a 32-byte device id, the vendor word and the connection parameter field, read
    // under the camera lock.
    unsigned char body[TBX_D_VPI_NSPB_CONNECT_BODY] = {};
    {
        tbxbo::Writer w(body, sizeof body);
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        w.Text(m_sDevId, 32);
        w.U32(m_dwVendorId);
        w.Text(m_sConnParam, TBX_D_CAMERA_CONN_PARAM_SIZE);
    }
    static const OpTexts kTexts{"Connect camera", "连接设备", "Connect camera fail, ret is %ld.",
                                "连接设备失败，原因：%ld."};
    unsigned char* buf = nullptr;
    int cap = 0;
    int len = 0;
    uint32_t result = 0;
    int ret = 0;
    {
        std::shared_lock<std::shared_mutex> lock(m_mtxTrans);
        // Called directly instead of through Request, because some result words get their own
        // codes and the reply must be wiped before it is released.
        ret = TBX_F_SMP_COM_TRANS_CallRemoteProcess(m_hTransClient, TBX_D_VPI_NSPB_FUNC_CONNECT, body,
                                                    sizeof body, &result, &buf, &cap, &len, in_iTimeout);
    }
    memset(body, 0, sizeof body); // the connection string holds credentials
    uint32_t session = 0;
    // Parsed before the wipe below, which would destroy the reply; the whole reply is checked only
    // when the call succeeded.
    const bool whole = ret == 0 && TBX_F_VPI_NSPB_ReadConnectReply(buf, len, &session) == 1;
    if (buf != nullptr) {
        memset(buf, 0, static_cast<size_t>(cap)); // the echoed connection string
    }
    TBX_F_SMP_COM_TRANS_ReleaseDataBuf(buf);
    int code = 0;
    if (ret != 0) {
        char text[TBX_D_CAMERA_ERROR_TEXT_SIZE];
        TBX_F_MPI_MON_CLT_PR_GetCallFailInfo(m_iLanguage, m_iLanguage != 0 ? kTexts.sNameEn : kTexts.sNameCn,
                                             ret, text, sizeof text);
        SetLastErrorText(TBX_D_CAMERA_ERR_CALL, text);
        code = TBX_D_CAMERA_ERR_CALL;
    } else if (result == 3) {
        // Result words 3, 4, 5 and 33 map to codes 101, 102, 103 and 113 with their own texts; any
        // other nonzero result becomes ERR_REFUSED.
        code = 101;
        SetLastError(code, "Connect camera fail, userid error.", "连接设备失败，原因：用户名错误.");
    } else if (result == 4) {
        code = 102;
        SetLastError(code, "Connect camera fail, pwd error.", "连接设备失败，原因：密码错误.");
    } else if (result == 5) {
        code = 103;
        SetLastError(code, "Connect camera fail, user or pwd error.",
                     "连接设备失败，原因：用户名或密码错误.");
    } else if (result == 33) {
        code = 113;
        SetLastError(code, "Connect camera fail, Account has been logged.",
                     "连接设备失败，原因：帐号已被其它客户端登录.");
    } else if (result != 0) {
        char text[TBX_D_CAMERA_ERROR_TEXT_SIZE];
        snprintf(text, sizeof text, m_iLanguage != 0 ? kTexts.sRefuseEn : kTexts.sRefuseCn,
                 static_cast<long>(result));
        SetLastErrorText(TBX_D_CAMERA_ERR_REFUSED, text);
        code = TBX_D_CAMERA_ERR_REFUSED;
    } else if (!whole) {
        // Without the whole reply there is no session id to speak with.
        SetLastError(TBX_D_CAMERA_ERR_REPLY_SIZE, "Connect camera fail, reply length error.",
                     "连接设备失败，原因：应答长度错误.");
        code = TBX_D_CAMERA_ERR_REPLY_SIZE;
    }
    // Disconnect stops the new client and returns the state to not connected, which releases the
    // claim taken at the start.
    if (code != 0) {
        TBX_F_MPI_MON_Camera_Disconnect();
        return code;
    }
    {
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        // The session is stored even when the state has left connecting, so a later Stop that
        // restores the connection still has it.
        m_dwSessionId = session;
        // A loss noticed while the reply was on its way stays reported.
        if (m_iCameraState == TBX_D_CAMERA_STATE_CONNECTING) {
            m_iCameraState = TBX_D_CAMERA_STATE_CONNECTED;
        }
    }
    ShowInfo("Connect camera success!",
             "\xC1\xAC\xBD\xD3\xC9\xE8\xB1\xB8\xB3\xC9\xB9\xA6!" /* 连接设备成功! */);
    return 0;
}

// Stops the client and waits for its worker, then clears the queued frames and alarms and resets
// every play, talk, record, alarm and download flag. The state becomes not connected. It can be
// repeated: a second call finds no client and only resets again.
void TBX_C_VPI_NSPB_Camera::TBX_F_MPI_MON_Camera_Disconnect() {
    StopTransClient();
    int32_t prevState = 0;
    {
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        prevState = m_iCameraState;
        // The lists stay until the camera goes (a taker may be waiting on one); their
        // frames and alarms go now.
        TBX_F_VPI_TOOLS_MFL_ClearListData(m_hFrameList);
        TBX_F_VPI_TOOLS_AL_ClearListData(m_hAlarmList);
        TBX_F_VPI_TOOLS_MFL_ClearListData(m_hDownFrameList);
        // With no download running, GetDownFrameData and GetDownPercent answer nothing for the old
        // id.
        m_iDownRunning = 0;
        m_iCameraState = TBX_D_CAMERA_STATE_NOT_CONNECTED;
        m_iPlayType = TBX_D_CAMERA_PLAY_TYPE_LIVE;
        m_iPlayState = TBX_D_CAMERA_PLAY_STATE_STOPPED;
        m_iTalkFlag = 0;
        m_iRecordFlag = 0;
        m_iAlarmFlag = 0;
        m_llLastMediaMs = 0;
        m_iFirstFrameFlag = 0;
    }
    // The reassembly buffer is reset outside the camera lock; no fetch can be feeding it here,
    // because a fetch needs a connected camera.
    m_tDown.Reset();
    // Reported only when a connection existed or was being made, so failed connects and repeated
    // calls stay quiet.
    if (prevState == TBX_D_CAMERA_STATE_CONNECTING || prevState == TBX_D_CAMERA_STATE_CONNECTED) {
        ShowInfo("Disconnect camera over!",
                 "\xD2\xD1\xB6\xCF\xBF\xAA\xC9\xE8\xB1\xB8\xC1\xAC\xBD\xD3!" /* 已断开设备连接! */);
    }
}

// Reports mode 4 whatever the connection, and always returns 0.
int TBX_C_VPI_NSPB_Camera::TBX_F_MPI_MON_Camera_GetDevConnectMode(int* out_piMode) {
    if (out_piMode != nullptr) {
        *out_piMode = 4;
    }
    return 0;
}

void TBX_C_VPI_NSPB_Camera::TBX_F_MPI_MON_Camera_SetMediaStreamCallback(
    TBX_PFN_MPI_MON_MEDIA_STREAM_CALLBACK in_pfnCallback, void* in_pUser) {
    std::lock_guard<std::mutex> lock(m_mtxCamera);
    m_pfnMediaCallback = in_pfnCallback;
    // The user pointer is dropped with the callback; OnMediaPush reads both under the same lock,
    // so it never sees one without the other.
    m_pMediaUser = in_pfnCallback != nullptr ? in_pUser : nullptr;
}

// ---------------------------------------------------------------------------------------
// Live view and playback

// A start of live view or playback needs a connected camera that plays nothing yet; the
// refusal's code with its texts set, or 0.
int TBX_C_VPI_NSPB_Camera::RefuseStartPlay(const char* in_sNameEn, const char* in_sNameCn) {
    // Reads the state under the lock, then builds the texts unlocked. A camera that is not
    // connected is refused first; one that is paused or playing is refused as playing.
    int refusal = 0;
    {
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        if (!ConnectedLocked()) {
            refusal = TBX_D_CAMERA_ERR_NOT_CONNECTED;
        } else if (m_iPlayState != TBX_D_CAMERA_PLAY_STATE_STOPPED) {
            refusal = TBX_D_CAMERA_ERR_PLAYING;
        }
    }
    if (refusal == 0) {
        return 0;
    }
    const bool notConnected = refusal == TBX_D_CAMERA_ERR_NOT_CONNECTED;
    // snprintf cuts a long name to fit the 128-byte buffers instead of overflowing them.
    char en[128];
    char cn[128];
    snprintf(en, sizeof en, notConnected ? "%s no connect camera." : "%s fail, playing.", in_sNameEn);
    snprintf(cn, sizeof cn, notConnected ? "%s失败，原因：未连接设备." : "%s失败，原因：正在播放.",
             in_sNameCn);
    SetLastError(refusal, en, cn);
    return refusal;
}

int TBX_C_VPI_NSPB_Camera::StartPlay(uint32_t in_dwFuncId, const unsigned char* in_pBody, int in_iBodyLen,
                                     int in_iMediaKind, const OpTexts& in_tTexts, int in_iPlayType) {
    // A server may push the first frames before its answer, or while it is being taken: the
    // kinds are wanted from the moment the order goes out, and the frames that come are
    // counted for the order (the watchdog clears the first-frame mark while nothing plays).
    int32_t lastWantVideo = 0;
    int32_t lastWantAudio = 0;
    {
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        lastWantVideo = m_iWantVideo;
        lastWantAudio = m_iWantAudio;
        // A kind that is not audio wants video, and a kind that is not video wants audio, so any
        // other valid kind wants both.
        m_iWantVideo = in_iMediaKind != TBX_D_CAMERA_MEDIA_KIND_AUDIO ? 1 : 0;
        m_iWantAudio = in_iMediaKind != TBX_D_CAMERA_MEDIA_KIND_VIDEO ? 1 : 0;
        m_iFirstFrameFlag = 0;
        // Only frames pushed from here on count for this order, so frames from an earlier play
        // cannot mark this one as started.
        m_dwOrderFrames = 0;
    }
    std::vector<unsigned char> reply;
    const bool record = in_iPlayType == TBX_D_CAMERA_PLAY_TYPE_RECORD;
    // Playback needs a reply of 136 + 4 = 140 bytes for its id; live view accepts a reply of any
    // length and throws it away.
    const int code = Request(in_dwFuncId, in_pBody, in_iBodyLen, m_iOrderTimeout, in_tTexts,
                             record ? static_cast<int>(kPlaybackIdAt + 4) : 0, record ? &reply : nullptr);
    // Held until the method returns, so the play state, the id and the first-frame fields change
    // together.
    std::lock_guard<std::mutex> lock(m_mtxCamera);
    if (code != 0) {
        // Nothing plays: the kinds stay as the last play left them.
        m_iWantVideo = lastWantVideo;
        m_iWantAudio = lastWantAudio;
        return code;
    }
    if (record) {
        m_dwPlaybackId = ReplyWord(reply, kPlaybackIdAt);
    }
    m_iPlayType = in_iPlayType;
    m_iPlayState = TBX_D_CAMERA_PLAY_STATE_PLAYING;
    // Frames that came before the answer was taken are the stream's first ones.
    const bool came = m_dwOrderFrames > 0;
    // Example: no frame came before the answer, so the last-media time becomes now and the
    // first-frame flag stays 0; if 3 frames came, the time of the last one is used and the flag is
    // 1.
    m_llLastMediaMs = came ? m_llOrderFrameMs : NowMs();
    m_iFirstFrameFlag = came ? 1 : 0;
    return 0;
}

// Accepts kinds from 0 up to TBX_D_CAMERA_MEDIA_KIND_AUDIO. The 172-byte body holds the session,
// the stream number and the kind, and the rest is zero.
int TBX_C_VPI_NSPB_Camera::TBX_F_MPI_MON_Camera_Play(int in_iStreamNo, int in_iMediaKind) {
    if (in_iMediaKind < 0 || in_iMediaKind > TBX_D_CAMERA_MEDIA_KIND_AUDIO) {
        SetLastError(TBX_D_CAMERA_ERR_NOT_CONNECTED,
                     "Start real-time preview failed, reason: incoming parameters error.",
                     "开始实时预览失败，原因：传入参数错误.");
        return TBX_D_CAMERA_ERR_PARAM;
    }
    const int refusal = RefuseStartPlay("Realplay", "开始实时预览");
    if (refusal != 0) {
        return refusal;
    }
    unsigned char body[172] = {};
    tbxbo::Writer w(body, sizeof body);
    w.U32(Session());
    w.I32(in_iStreamNo);
    w.I32(in_iMediaKind);
    static const OpTexts kTexts{"Realplay", "开始实时预览", "Realplay fail, ret is %ld.",
                                "开始实时预览失败，失败原因码：%ld."};
    const int code = StartPlay(TBX_D_VPI_NSPB_FUNC_OPEN_REALPLAY, body, sizeof body, in_iMediaKind, kTexts,
                               TBX_D_CAMERA_PLAY_TYPE_LIVE);
    if (code == 0) {
        ShowInfo("Realplay success!", "nspb \xBF\xAA\xCA\xBC\xCA\xB5\xCA\xB1\xD4\xA4\xC0\xC0\xB3\xC9\xB9\xA6!" /* nspb 开始实时预览成功! */);
    }
    return code;
}

int TBX_C_VPI_NSPB_Camera::TBX_F_MPI_MON_Camera_StartPlayFile(_TBX_S_MPI_MON_REC_FILE* in_pFile,
                                                              int in_iMediaKind) {
    if (in_iMediaKind < 0 || in_iMediaKind > TBX_D_CAMERA_MEDIA_KIND_AUDIO || in_pFile == nullptr) {
        SetLastError(TBX_D_CAMERA_ERR_NOT_CONNECTED,
                     "The replay file failed, reason: incoming parameters error.",
                     "回放录像文件失败，原因：传入参数错误.");
        return TBX_D_CAMERA_ERR_PARAM;
    }
    const int refusal = RefuseStartPlay("Backplay", "回放录像文件");
    if (refusal != 0) {
        return refusal;
    }
    // The 300-byte body holds the session, a 128-byte file name field and the media kind, and the
    // rest is zero; the play type is record, so StartPlay keeps the playback id.
    unsigned char body[300] = {};
    tbxbo::Writer w(body, sizeof body);
    w.U32(Session());
    char name[128];
    TBX_F_VPI_CopyWholeText(in_pFile->sFileName, name, sizeof name);
    w.Text(name, sizeof name);
    w.I32(in_iMediaKind);
    static const OpTexts kTexts{"Backplay", "回放录像文件", "Backplay fail, ret is %ld.",
                                "回放录像文件失败，失败原因码：%ld."};
    const int code = StartPlay(TBX_D_VPI_NSPB_FUNC_PLAY_FILE, body, sizeof body, in_iMediaKind, kTexts,
                               TBX_D_CAMERA_PLAY_TYPE_RECORD);
    if (code == 0) {
        ShowInfo("Backplay success!",
                 "\xBB\xD8\xB7\xC5\xC2\xBC\xCF\xF1\xCE\xC4\xBC\xFE\xB3\xC9\xB9\xA6!" /* 回放录像文件成功! */);
    }
    return code;
}

// The channel and the time range are ignored; the call is the same as the two-argument form.
int TBX_C_VPI_NSPB_Camera::TBX_F_MPI_MON_Camera_StartPlayFile(_TBX_S_MPI_MON_REC_FILE* in_pFile, int,
                                                              _TBX_S_TD_DATE_TIME*, _TBX_S_TD_DATE_TIME*,
                                                              int in_iMediaKind) {
    // The server plays whole files only.
    return TBX_F_MPI_MON_Camera_StartPlayFile(in_pFile, in_iMediaKind);
}

// Reads the play type and the playback id under the lock, then sends the stop that matches them.
// On success the play state becomes stopped. A camera that lost its server is restored to
// connected instead of being sent anything.
int TBX_C_VPI_NSPB_Camera::TBX_F_MPI_MON_Camera_Stop() {
    int refusal = 0;
    int playType = TBX_D_CAMERA_PLAY_TYPE_LIVE;
    uint32_t playbackId = 0;
    {
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        if (!ConnectedLocked()) {
            refusal = TBX_D_CAMERA_ERR_NOT_CONNECTED;
        } else if (m_iPlayState == TBX_D_CAMERA_PLAY_STATE_STOPPED) {
            refusal = TBX_D_CAMERA_ERR_NOT_PLAYING;
        }
        playType = m_iPlayType;
        playbackId = m_dwPlaybackId;
    }
    Refuse(refusal, "Stop play no connect camera.", "停止播放失败，原因：未连接设备.",
           "Stop play fail, no play.", "停止播放失败，原因：未播放.");
    if (refusal == TBX_D_CAMERA_ERR_NOT_CONNECTED) {
        // Stop leaves a camera that lost its stream connected again (after the media watchdog
        // its session still stands, so it can play again); one never connected stays as it is.
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        if (m_iCameraState == TBX_D_CAMERA_STATE_DISCONNECTED) {
            m_iCameraState = TBX_D_CAMERA_STATE_CONNECTED;
            m_iPlayType = TBX_D_CAMERA_PLAY_TYPE_LIVE;
        }
        return refusal;
    }
    int code = refusal;
    if (refusal == 0) {
        static const OpTexts kTexts{"Stop play", "停止播放", "Stop play fail, ret is %ld.",
                                    "停止播放失败，失败原因码：%ld."};
        const uint32_t session = Session();
        // Playback is stopped by its id through its own function. Live view uses the general stop
        // function, which StopTalk also uses with another body.
        if (playType == TBX_D_CAMERA_PLAY_TYPE_RECORD) {
            unsigned char body[8] = {};
            tbxbo::Writer w(body, sizeof body);
            w.U32(session);
            w.U32(playbackId);
            code =
                Request(TBX_D_VPI_NSPB_FUNC_STOP_PLAYBACK, body, sizeof body, kWaitShort, kTexts, 0, nullptr);
        } else {
            unsigned char body[20] = {};
            tbxbo::Writer w(body, sizeof body);
            w.U32(session);
            w.I32(1);
            code = Request(TBX_D_VPI_NSPB_FUNC_STOP, body, sizeof body, kWaitShort, kTexts, 0, nullptr);
        }
        if (code == 0) {
            {
                std::lock_guard<std::mutex> lock(m_mtxCamera);
                m_iPlayState = TBX_D_CAMERA_PLAY_STATE_STOPPED;
            }
            ShowInfo("Stop play success!",
                     "\xCD\xA3\xD6\xB9\xB2\xA5\xB7\xC5\xB3\xC9\xB9\xA6!" /* 停止播放成功! */);
        }
    }
    // While still connected the play type returns to live on every path, refused or not; only a
    // successful stop changes the play state.
    std::lock_guard<std::mutex> lock(m_mtxCamera);
    if (m_iCameraState == TBX_D_CAMERA_STATE_CONNECTED) {
        m_iPlayType = TBX_D_CAMERA_PLAY_TYPE_LIVE;
    }
    return code;
}

// Needs a connected camera that is playing or paused, and sends the control code with its value
// against the stored playback id. After the server accepts, only resume and pause change the local
// play state.
int TBX_C_VPI_NSPB_Camera::TBX_F_MPI_MON_Camera_PlayControl(int in_iCtrlCode, int in_iValue) {
    int refusal = 0;
    uint32_t playbackId = 0;
    {
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        if (!ConnectedLocked()) {
            refusal = TBX_D_CAMERA_ERR_NOT_CONNECTED;
        } else if (m_iPlayState == TBX_D_CAMERA_PLAY_STATE_STOPPED) {
            refusal = TBX_D_CAMERA_ERR_PLAYING;
        }
        playbackId = m_dwPlaybackId;
    }
    if (refusal != 0) {
        return Refuse(refusal, "Play control no connect camera.", "控制播放失败，原因：未连接设备.",
                      "Play control no play.", "控制播放失败，原因：未播放.");
    }
    unsigned char body[16] = {};
    tbxbo::Writer w(body, sizeof body);
    w.U32(Session());
    w.U32(playbackId);
    w.I32(in_iCtrlCode);
    // The value is sent as its 32-bit pattern, so -1 goes out as 0xFFFFFFFF.
    w.U32(static_cast<uint32_t>(in_iValue));
    static const OpTexts kTexts{"Play control", "控制播放", "Play control fail, ret is %ld.",
                                "控制播放失败，失败原因码：%ld."};
    const int code =
        Request(TBX_D_VPI_NSPB_FUNC_PLAY_CONTROL, body, sizeof body, kWaitShort, kTexts, 0, nullptr);
    if (code != 0) {
        return code;
    }
    {
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        if (in_iCtrlCode == TBX_D_PLAY_CTRL_RESUME) {
            m_iPlayState = TBX_D_CAMERA_PLAY_STATE_PLAYING;
            // Resuming restarts the media-gap clock, so the time spent paused is not counted as a
            // gap.
            m_llLastMediaMs = NowMs();
        } else if (in_iCtrlCode == TBX_D_PLAY_CTRL_PAUSE) {
            m_iPlayState = TBX_D_CAMERA_PLAY_STATE_PAUSED;
        }
    }
    ShowInfo("Play control success!",
             "\xBF\xD8\xD6\xC6\xB2\xA5\xB7\xC5\xB3\xC9\xB9\xA6!" /* 控制播放成功! */);
    return 0;
}

// ---------------------------------------------------------------------------------------
// Talk and media control

int TBX_C_VPI_NSPB_Camera::TBX_F_MPI_MON_Camera_StartTalk(int in_iAudioCodecId, int in_iBitsPerSample,
                                                          int in_iSampleRate) {
    // Needs live view or playback actually playing; a paused camera gets the no-preview text.
    int refusal = 0;
    {
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        if (!ConnectedLocked()) {
            refusal = 1;
        } else if (m_iPlayState != TBX_D_CAMERA_PLAY_STATE_PLAYING) {
            refusal = 2;
        }
    }
    if (refusal == 1) {
        SetLastError(TBX_D_CAMERA_ERR_NOT_CONNECTED,
                     "Start a voice intercom failure, reason: not connecting device.",
                     "开始语音对讲失败，原因：未连接设备.");
        return TBX_D_CAMERA_ERR_NOT_CONNECTED;
    }
    if (refusal == 2) {
        SetLastError(TBX_D_CAMERA_ERR_NOT_CONNECTED,
                     "Start a voice intercom failure, reason: No open Preview.",
                     "开始语音对讲失败，原因：未打开预览.");
        return TBX_D_CAMERA_ERR_NOT_CONNECTED;
    }
    // Layout: the session at 0, eight zero bytes, 1 at 12, zeros up to 140, then the codec at 140,
    // bits at 144, rate at 148 and 1 at 152; bytes 156 to 167 stay zero.
    unsigned char body[168] = {};
    tbxbo::Writer w(body, sizeof body);
    w.U32(Session());
    w.Zeros(8);
    w.I32(1);
    w.Zeros(140 - 16);
    w.I32(in_iAudioCodecId);
    w.I32(in_iBitsPerSample);
    w.I32(in_iSampleRate);
    w.I32(1);
    static const OpTexts kTexts{"Start a voice intercom", "开始语音对讲",
                                "Start a voice intercom fail, ret is %ld.",
                                "开始语音对讲失败，失败原因码：%ld."};
    std::vector<unsigned char> reply;
    // The reply must reach 164 + 4 = 168 bytes, so the talk id at 164 can be read.
    const int code = Request(TBX_D_VPI_NSPB_FUNC_START_TALK, body, sizeof body, kWaitLong, kTexts,
                             static_cast<int>(kTalkIdAt + 4), &reply);
    if (code != 0) {
        return code;
    }
    {
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        // The codec, bits and rate are kept so that SendVocData can fill the header of each audio
        // frame.
        m_iTalkFlag = 1;
        m_dwTalkId = ReplyWord(reply, kTalkIdAt);
        m_iTalkAudioCodecId = in_iAudioCodecId;
        m_iTalkBitsPerSample = in_iBitsPerSample;
        m_iTalkSampleRate = in_iSampleRate;
    }
    ShowInfo("Start a voice intercom success!",
             "\xBF\xAA\xCA\xBC\xD3\xEF\xD2\xF4\xB6\xD4\xBD\xB2\xB3\xC9\xB9\xA6!" /* 开始语音对讲成功! */);
    return 0;
}

// Sends the stop with the stored talk id and does not check the connection first; with no client,
// Request fails as a call error. The talk flag is cleared only when the server accepts.
void TBX_C_VPI_NSPB_Camera::TBX_F_MPI_MON_Camera_StopTalk() {
    uint32_t talkId = 0;
    {
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        talkId = m_dwTalkId;
    }
    // Layout: the session, the words 0, 1 and 0, then the talk id at 16.
    unsigned char body[20] = {};
    tbxbo::Writer w(body, sizeof body);
    w.U32(Session());
    w.I32(0);
    w.I32(1);
    w.I32(0);
    w.U32(talkId);
    static const OpTexts kTexts{"Stop a voice intercom", "停止语音对讲",
                                "Stop a voice intercom fail, ret is %ld.",
                                "停止语音对讲失败，失败原因码：%ld."};
    if (Request(TBX_D_VPI_NSPB_FUNC_STOP, body, sizeof body, kWaitShort, kTexts, 0, nullptr) != 0) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        m_iTalkFlag = 0;
    }
    ShowInfo("Stop a voice intercom success!",
             "\xCD\xA3\xD6\xB9\xD3\xEF\xD2\xF4\xB6\xD4\xBD\xB2\xB3\xC9\xB9\xA6!" /* 停止语音对讲成功! */);
}

// Sends one audio frame without waiting for an answer. The body holds the session, the talk id, a
// media header filled from the stored talk settings, the data length and the data. Only a send
// result of 1 counts as sent.
int TBX_C_VPI_NSPB_Camera::TBX_F_MPI_MON_Camera_SendVocData(uint32_t in_dwTimestamp, unsigned char* in_pData,
                                                            int in_iDataLen, int in_iTimeout) {
    // A null pointer or a length of zero or less sends a frame with length 0 and no data.
    const int n = (in_pData != nullptr && in_iDataLen > 0) ? in_iDataLen : 0;
    std::vector<unsigned char> body;
    try {
        // The vector's allocation may throw; the failure is turned into ERR_CREATE instead of
        // leaving the method by exception.
        body.resize(static_cast<size_t>(TBX_D_VPI_NSPB_MEDIA_PREFIX) + static_cast<size_t>(n));
    } catch (const std::bad_alloc&) {
        SetLastError(TBX_D_CAMERA_ERR_CREATE, "Failed to allocate memory.", "分配内存失败.");
        return TBX_D_CAMERA_ERR_CREATE;
    }
    _TBX_S_MON_MEDIA_FRAME_HEAD head{};
    uint32_t talkId = 0;
    uint32_t session = 0;
    {
        // The talk settings, id and session are taken together under one lock, so a frame never
        // mixes two talks.
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        head.iMediaType = TBX_D_MON_MEDIA_TYPE_AUDIO;
        head.iAudioCodecId = m_iTalkAudioCodecId;
        head.iAudioBitsPerSample = m_iTalkBitsPerSample;
        head.iAudioSampleRate = m_iTalkSampleRate;
        talkId = m_dwTalkId;
        session = m_dwSessionId;
    }
    head.dwTimestamp = in_dwTimestamp;
    head.iAudioChannels = 1;
    tbxbo::Writer w(body.data(), body.size());
    w.U32(session);
    w.U32(talkId);
    unsigned char headBytes[TBX_D_MON_MEDIA_FRAME_HEAD_SIZE] = {};
    TBX_F_MON_MEDIA_FRAME_HEAD_Write(&head, headBytes, sizeof headBytes);
    w.Bytes(headBytes, sizeof headBytes);
    w.U32(static_cast<uint32_t>(n));
    if (n > 0) {
        w.Bytes(in_pData, static_cast<size_t>(n));
    }
    int sent = 0;
    {
        std::shared_lock<std::shared_mutex> lock(m_mtxTrans);
        if (m_hTransClient != nullptr) {
            sent = TBX_F_SMP_COM_TRANS_SendRequData(m_hTransClient, TBX_D_VPI_NSPB_FUNC_MEDIA, body.data(),
                                                    static_cast<int>(body.size()), nullptr, nullptr,
                                                    in_iTimeout);
        }
    }
    // A missing client leaves sent at 0, which is reported the same way as a failed send.
    if (sent != 1) {
        SetLastError(TBX_D_CAMERA_ERR_SEND_VOICE, "Failed sending data.", "发送数据失败.");
        return TBX_D_CAMERA_ERR_SEND_VOICE;
    }
    return 0;
}

// Switches video (media 0) or audio (media 1) on or off while playing. Switching on marks the kind
// wanted before the request goes out. Switching off takes effect only after the server accepts, so
// frames keep being queued until then.
int TBX_C_VPI_NSPB_Camera::TBX_F_MPI_MON_Camera_CtrlMediaStream(int in_iOnOff, int in_iMedia) {
    if (in_iOnOff < 0 || in_iOnOff > 1 || in_iMedia < 0 || in_iMedia > 1) {
        SetLastError(TBX_D_CAMERA_ERR_NOT_CONNECTED,
                     "Controlling the flow of media failure, reason: incoming parameters error.",
                     "控制媒体流失败，原因：传入参数错误.");
        return TBX_D_CAMERA_ERR_PARAM;
    }
    bool playing = false;
    {
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        playing = m_iPlayState == TBX_D_CAMERA_PLAY_STATE_PLAYING;
    }
    // Paused or stopped counts as not playing and returns 0 after an info line, not an error.
    if (!playing) {
        ShowInfo("Not playing!", "\xCE\xB4\xB2\xA5\xB7\xC5!" /* 未播放! */);
        return 0;
    }
    unsigned char body[12] = {};
    tbxbo::Writer w(body, sizeof body);
    w.U32(Session());
    w.I32(in_iOnOff);
    w.I32(in_iMedia);
    static const OpTexts kTexts{"Controlling the flow of media", "控制媒体流",
                                "Controlling the flow of media fail, ret is %ld.",
                                "控制媒体流失败，失败原因码：%ld."};
    // A reference to the chosen member; it is read and written only under m_mtxCamera below.
    int32_t& want = in_iMedia == 0 ? m_iWantVideo : m_iWantAudio;
    int32_t lastWant = 0;
    if (in_iOnOff == 1) {
        // The server may push the kind switched on before its answer: it is wanted from the
        // moment the request goes out.
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        lastWant = want;
        want = 1;
    }
    const int code =
        Request(TBX_D_VPI_NSPB_FUNC_MEDIA_CONTROL, body, sizeof body, kWaitShort, kTexts, 0, nullptr);
    {
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        // On success the kind follows in_iOnOff; a failed switch-on gets back its earlier value,
        // and a failed switch-off never changed it.
        if (code == 0) {
            want = in_iOnOff;
        } else if (in_iOnOff == 1) {
            want = lastWant;
        }
    }
    if (code != 0) {
        return code;
    }
    ShowInfo("Controlling the flow of media success!",
             "\xBF\xD8\xD6\xC6\xC3\xBD\xCC\xE5\xC1\xF7\xB3\xC9\xB9\xA6!" /* 控制媒体流成功! */);
    return 0;
}

// ---------------------------------------------------------------------------------------
// PTZ, recording, alarm subscription

int TBX_C_VPI_NSPB_Camera::TBX_F_MPI_MON_Camera_PtzControl(int in_iPtzCmd, uint32_t in_dwParam1,
                                                           uint32_t in_dwParam2, uint32_t in_dwParam3) {
    // Needs a connected camera; the 52-byte body holds the session, the command and three
    // parameters, and the rest is zero.
    if (!Connected()) {
        SetLastError(TBX_D_CAMERA_ERR_NOT_CONNECTED, "Ptz control no connect camera.",
                     "PTZ控制失败，原因：未连接设备.");
        return TBX_D_CAMERA_ERR_NOT_CONNECTED;
    }
    unsigned char body[52] = {};
    tbxbo::Writer w(body, sizeof body);
    w.U32(Session());
    w.I32(in_iPtzCmd);
    w.U32(in_dwParam1);
    w.U32(in_dwParam2);
    w.U32(in_dwParam3);
    static const OpTexts kTexts{"Ptz control", "PTZ控制", "Ptz control fail, ret is %ld.",
                                "PTZ控制失败，失败原因码：%ld."};
    const int code = Request(TBX_D_VPI_NSPB_FUNC_PTZ, body, sizeof body, kWaitLong, kTexts, 0, nullptr);
    if (code == 0) {
        ShowInfo("Ptz control success!", "PTZ\xBF\xD8\xD6\xC6\xB3\xC9\xB9\xA6!" /* PTZ控制成功! */);
    }
    return code;
}

// Sends an 8-byte body whose argument is 0, and sets the record flag to 1 once the server accepts.
int TBX_C_VPI_NSPB_Camera::TBX_F_MPI_MON_Camera_StartRecord() {
    static const SwitchTexts kTexts{
        {"Start record", "手动启动录像", "Start record fail, ret is %ld.",
         "手动启动录像失败，失败原因码：%ld."},
        "Start record no connect camera.",
        "手动启动录像失败，原因：未连接设备.",
        "Current recording!",
        "\xCA\xD6\xB6\xAF\xC6\xF4\xB6\xAF\xC2\xBC\xCF\xF1\xCA\xA7\xB0\xDC\xA3\xAC\xD4\xAD\xD2\xF2\xA3\xBA"
        "\xB5\xB1\xC7\xB0\xD5\xFD\xD4\xDA\xC2\xBC\xCF\xF1!" /* 手动启动录像失败，原因：当前正在录像! */,
        "Start record success!",
        "\xCA\xD6\xB6\xAF\xC6\xF4\xB6\xAF\xC2\xBC\xCF\xF1\xB3\xC9\xB9\xA6!" /* 手动启动录像成功! */};
    return SwitchFlag(m_iRecordFlag, 1, TBX_D_VPI_NSPB_FUNC_START_RECORD, 8, 0, kWaitLong, kTexts);
}

int TBX_C_VPI_NSPB_Camera::TBX_F_MPI_MON_Camera_StopRecord() {
    static const SwitchTexts kTexts{
        {"Stop record", "手动停止录像", "Stop record fail, ret is %ld.",
         "手动停止录像失败，失败原因码：%ld."},
        "Stop record no connect camera.",
        "手动停止录像失败，原因：未连接设备.",
        "Current no record!",
        "\xCA\xD6\xB6\xAF\xCD\xA3\xD6\xB9\xC2\xBC\xCF\xF1\xCA\xA7\xB0\xDC\xA3\xAC\xD4\xAD\xD2\xF2\xA3\xBA"
        "\xB5\xB1\xC7\xB0\xCE\xB4\xC2\xBC\xCF\xF1!" /* 手动停止录像失败，原因：当前未录像! */,
        "Stop record success!",
        "\xCA\xD6\xB6\xAF\xCD\xA3\xD6\xB9\xC2\xBC\xCF\xF1\xB3\xC9\xB9\xA6!" /* 手动停止录像成功! */};
    // Sends the session alone, as a 4-byte body, and clears the flag once the server accepts.
    return SwitchFlag(m_iRecordFlag, 0, TBX_D_VPI_NSPB_FUNC_STOP_RECORD, 4, 0, kWaitShort, kTexts);
}

// Returns the local flag kept by the two record switches; the server is not asked.
int TBX_C_VPI_NSPB_Camera::TBX_F_MPI_MON_Camera_CheckRecordState() {
    std::lock_guard<std::mutex> lock(m_mtxCamera);
    return m_iRecordFlag;
}

// The alarm switches answer 1 when the subscription is as asked, 0 otherwise.
int TBX_C_VPI_NSPB_Camera::TBX_F_MPI_MON_Camera_StartGetAlarmInfo() {
    static const SwitchTexts kTexts{
        {"Start get alarm info", "开启获取报警信息", "Start get alarm info fail, ret is %ld.",
         "开启获取报警信息失败，失败原因码：%ld."},
        "Start get alarm info no connect camera.",
        "开启获取报警信息失败，原因：未连接设备.",
        "Current alarm is opened!",
        "\xBF\xAA\xC6\xF4\xBB\xF1\xC8\xA1\xB1\xA8\xBE\xAF\xD0\xC5\xCF\xA2\xCA\xA7\xB0\xDC\xA3\xAC\xD4\xAD"
        "\xD2\xF2\xA3\xBA\xD2\xD1\xB4\xF2\xBF\xAA\xBB\xF1\xC8\xA1\xB1\xA8\xBE\xAF\xD0\xC5\xCF\xA2!"
        /* 开启获取报警信息失败，原因：已打开获取报警信息! */,
        "Start get alarm info success!",
        "\xBF\xAA\xC6\xF4\xBB\xF1\xC8\xA1\xB1\xA8\xBE\xAF\xD0\xC5\xCF"
        "\xA2\xB3\xC9\xB9\xA6!" /* 开启获取报警信息成功! */};
    // Subscribing and unsubscribing share one function id and differ only in the argument, 1 or 0.
    // The answer is 1 even when the subscription was already on, because SwitchFlag returns 0
    // then.
    return SwitchFlag(m_iAlarmFlag, 1, TBX_D_VPI_NSPB_FUNC_ALARM_SUBSCRIBE, 8, 1, kWaitLong, kTexts) == 0 ? 1
                                                                                                          : 0;
}

int TBX_C_VPI_NSPB_Camera::TBX_F_MPI_MON_Camera_StopGetAlarmInfo() {
    static const SwitchTexts kTexts{
        {"Stop get alarm info", "停止获取报警信息", "Stop get alarm info fail, ret is %ld.",
         "停止获取报警信息失败，失败原因码：%ld."},
        "Stop get alarm info no connect camera.",
        "停止获取报警信息失败，原因：未连接设备.",
        "Current alarm is closed!",
        "\xCD\xA3\xD6\xB9\xBB\xF1\xC8\xA1\xB1\xA8\xBE\xAF\xD0\xC5\xCF\xA2\xCA\xA7\xB0\xDC\xA3\xAC\xD4\xAD"
        "\xD2\xF2\xA3\xBA\xCE\xB4\xBF\xAA\xC6\xF4\xBB\xF1\xC8\xA1\xB1\xA8\xBE\xAF\xD0\xC5\xCF\xA2!"
        /* 停止获取报警信息失败，原因：未开启获取报警信息! */,
        "Stop get alarm info success!",
        "\xCD\xA3\xD6\xB9\xBB\xF1\xC8\xA1\xB1\xA8\xBE\xAF\xD0\xC5\xCF"
        "\xA2\xB3\xC9\xB9\xA6!" /* 停止获取报警信息成功! */};
    // Returns 1 also when the subscription was already off, and 0 on any refusal or failed call.
    return SwitchFlag(m_iAlarmFlag, 0, TBX_D_VPI_NSPB_FUNC_ALARM_SUBSCRIBE, 8, 0, kWaitShort, kTexts) == 0
               ? 1
               : 0;
}

// ---------------------------------------------------------------------------------------
// Record search and file queries

void* TBX_C_VPI_NSPB_Camera::TBX_F_MPI_MON_Camera_SearchRecFileFromDev(_TBX_S_TD_DATE_TIME* in_pStartTime,
                                                                       _TBX_S_TD_DATE_TIME* in_pEndTime,
                                                                       uint32_t in_dwFileTypeMask) {
    // Sends the session, the two time blocks and the file-type mask. A reply that reaches
    // TBX_D_VPI_NSPB_SEARCH_ENTRY_AT is parsed into a new list, which passes to the caller.
    // Failures before the list exists return null.
    if (!Connected()) {
        SetLastError(TBX_D_CAMERA_ERR_NOT_CONNECTED, "Search record file no connect camera.",
                     "搜索设备上的录像文件失败，原因：未连接设备.");
        return nullptr;
    }
    unsigned char body[36] = {};
    tbxbo::Writer w(body, sizeof body);
    w.U32(Session());
    PutTime(w, in_pStartTime);
    PutTime(w, in_pEndTime);
    w.U32(in_dwFileTypeMask);
    static const OpTexts kTexts{"Search record file", "搜索设备上的录像文件",
                                "Search record file fail, ret is %ld.",
                                "搜索设备上的录像文件失败，失败原因码：%ld."};
    std::vector<unsigned char> reply;
    if (Request(TBX_D_VPI_NSPB_FUNC_SEARCH, body, sizeof body, kWaitLong, kTexts,
                TBX_D_VPI_NSPB_SEARCH_ENTRY_AT, &reply) != 0) {
        return nullptr;
    }
    void* list = TBX_F_TOOLS_LIST_CreateList();
    if (list == nullptr) {
        SetLastError(TBX_D_CAMERA_ERR_CREATE, "Search record file create list fail.",
                     "搜索设备上的录像文件失败，原因：创建列表失败.");
        return nullptr;
    }
    // Only a result of -2 sets an error, and the list is returned in either case.
    if (TBX_F_VPI_NSPB_ReadSearchReply(reply.data(), static_cast<int>(reply.size()), list) == -2) {
        SetLastError(TBX_D_CAMERA_ERR_FILL_LIST, "Search record file add data to list fail.",
                     "搜索设备上的录像文件失败，原因：添加数据到列表失败.");
    }
    return list;
}

// ---------------------------------------------------------------------------------------
// Download

int TBX_C_VPI_NSPB_Camera::TBX_F_MPI_MON_Camera_RecFile_StartDown(const char* in_sFileName, int,
                                                                  _TBX_S_TD_DATE_TIME*, _TBX_S_TD_DATE_TIME*,
                                                                  uint32_t* out_pdwDownId) {
    // Returns 1 with the download id, or 0. On success a new frame list replaces the old one under
    // the lock, the download is marked running and the reassembly buffer is reset. The file name
    // is sent as a 128-byte field after the session.
    if (!Connected()) {
        SetLastError(TBX_D_CAMERA_ERR_NOT_CONNECTED, "Start download file info no connect camera.",
                     "开始下载文件失败，原因：未连接设备.");
        return 0;
    }
    unsigned char body[140] = {};
    tbxbo::Writer w(body, sizeof body);
    w.U32(Session());
    char name[128];
    TBX_F_VPI_CopyWholeText(in_sFileName, name, sizeof name);
    w.Text(name, sizeof name);
    static const OpTexts kTexts{"Start download file", "开始下载文件",
                                "Start download file fail, ret is %ld.",
                                "开始下载文件失败，失败原因码：%ld."};
    std::vector<unsigned char> reply;
    if (Request(TBX_D_VPI_NSPB_FUNC_START_DOWNLOAD, body, sizeof body, kWaitShort, kTexts,
                static_cast<int>(kDownIdAt + 4), &reply) != 0) {
        return 0;
    }
    // Created before the swap, so a failure here leaves the download in progress untouched.
    void* list = TBX_F_VPI_TOOLS_MFL_CreateFrameList(TBX_D_VPI_NSPB_DOWN_LIST_CAPACITY);
    if (list == nullptr) {
        SetLastError(TBX_D_CAMERA_ERR_CREATE, "Start download file create list fail.",
                     "开始下载文件失败，原因：创建列表失败.");
        return 0;
    }
    const uint32_t id = ReplyWord(reply, kDownIdAt);
    void* old = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        old = m_hDownFrameList;
        m_hDownFrameList = list;
        m_dwDownId = id;
        m_iDownRunning = 1;
    }
    // Released after the lock is dropped; the handle was already taken out of the camera, so
    // nothing else reaches it.
    TBX_F_VPI_TOOLS_MFL_ReleaseFrameList(old);
    m_tDown.Reset();
    if (out_pdwDownId != nullptr) {
        *out_pdwDownId = id;
    }
    ShowInfo("Start download file success!",
             "\xBF\xAA\xCA\xBC\xCF\xC2\xD4\xD8\xCE\xC4\xBC\xFE..." /* 开始下载文件... */);
    return 1;
}

// Asks the server for up to TBX_D_VPI_NSPB_FETCH_MAX bytes and appends the data after
// TBX_D_VPI_NSPB_FETCH_DATA_AT to m_tDown. Whole frames are then cut into the download list.
// Returns the number of frames cut, or -1 with the error set. Example: a reply of exactly
// FETCH_DATA_AT bytes appends nothing and can return 0.
int TBX_C_VPI_NSPB_Camera::FetchDownData(uint32_t in_dwDownId) {
    if (!Connected()) {
        SetLastError(TBX_D_CAMERA_ERR_NOT_CONNECTED, "Gets the file data no connect camera.",
                     "获取文件数据失败，原因：未连接设备.");
        return -1;
    }
    unsigned char body[20] = {};
    tbxbo::Writer w(body, sizeof body);
    w.U32(Session());
    w.U32(in_dwDownId);
    w.U32(TBX_D_VPI_NSPB_FETCH_MAX);
    static const OpTexts kTexts{"Gets the file data", "获取文件数据", "Gets the file data fail, ret is %ld.",
                                "获取文件数据失败，失败原因码：%ld."};
    std::vector<unsigned char> reply;
    if (Request(TBX_D_VPI_NSPB_FUNC_FETCH_DOWNLOAD, body, sizeof body, kWaitFetch, kTexts,
                TBX_D_VPI_NSPB_FETCH_DATA_AT, &reply) != 0) {
        return -1;
    }
    if (!m_tDown.Append(reply.data() + TBX_D_VPI_NSPB_FETCH_DATA_AT,
                        reply.size() - TBX_D_VPI_NSPB_FETCH_DATA_AT)) {
        SetLastErrorText(TBX_D_CAMERA_ERR_MEMORY,
                         "TBX_F_MPI_MON_Camera_PR_GetDownFileData TBX_F_MEM_MG_AddDataToBuf fail.");
        return -1;
    }
    void* list = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        list = m_hDownFrameList;
    }
    // Runs without the camera lock, so the list handle taken above is used as it was at that
    // moment.
    const int frames = m_tDown.Cut(&AddDownFrame, list);
    if (frames == -1) {
        SetLastError(TBX_D_CAMERA_ERR_OTHER, "Gets the file data fail, broken stream.",
                     "获取文件数据失败，原因：数据流错误.");
        return -1;
    }
    if (frames == -2) {
        SetLastErrorText(TBX_D_CAMERA_ERR_MEMORY,
                         "TBX_F_MPI_MON_Camera_PR_GetDownFileData TBX_F_VPI_TOOLS_MFL_AddFrameData fail.");
        return -1;
    }
    return frames;
}

// Works only for the running download with the same id. It fetches from the server only when the
// list is empty, and a fetch that yields no whole frame gives null. Otherwise it takes a frame
// from the list and waits up to in_iWaitTime.
_TBX_S_MPI_MON_MEDIA_FRAME*
TBX_C_VPI_NSPB_Camera::TBX_F_MPI_MON_Camera_RecFile_GetDownFrameData(uint32_t in_dwDownId, int in_iWaitTime) {
    void* list = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        if (m_iDownRunning != 0 && m_dwDownId == in_dwDownId) {
            list = m_hDownFrameList;
        }
    }
    if (list == nullptr) {
        return nullptr;
    }
    if (TBX_F_VPI_TOOLS_MFL_GetNodeNum(list) == 0 && FetchDownData(in_dwDownId) <= 0) {
        return nullptr;
    }
    return reinterpret_cast<_TBX_S_MPI_MON_MEDIA_FRAME*>(
        TBX_F_VPI_TOOLS_MFL_OTH_GetFrameData(list, in_iWaitTime));
}

// Answers 0 for any id other than the running download; otherwise it gives m_tDown's own count.
int TBX_C_VPI_NSPB_Camera::TBX_F_MPI_MON_Camera_RecFile_GetDownPercent(uint32_t in_dwDownId) {
    {
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        if (m_iDownRunning == 0 || m_dwDownId != in_dwDownId) {
            return 0;
        }
    }
    return m_tDown.Percent();
}

// Asks the server to stop when connected. Either way the local list is released, the download is
// marked stopped and the buffer is reset, so a refused stop still ends the download here.
void TBX_C_VPI_NSPB_Camera::TBX_F_MPI_MON_Camera_RecFile_StopDown(uint32_t in_dwDownId) {
    if (!Connected()) {
        SetLastError(TBX_D_CAMERA_ERR_NOT_CONNECTED, "Stop download file info no connect camera.",
                     "停止下载文件失败，原因：未连接设备.");
    } else {
        unsigned char body[8] = {};
        tbxbo::Writer w(body, sizeof body);
        w.U32(Session());
        w.U32(in_dwDownId);
        static const OpTexts kTexts{"Stop download file", "停止下载文件",
                                    "Stop download file fail, ret is %ld.",
                                    "停止下载文件失败，失败原因码：%ld."};
        if (Request(TBX_D_VPI_NSPB_FUNC_STOP_DOWNLOAD, body, sizeof body, kWaitShort, kTexts, 0, nullptr) ==
            0) {
            ShowInfo("Stop download file success!",
                     "\xCD\xA3\xD6\xB9\xCF\xC2\xD4\xD8\xCE\xC4\xBC\xFE" /* 停止下载文件 */);
        }
    }
    void* old = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        old = m_hDownFrameList;
        m_hDownFrameList = nullptr;
        m_iDownRunning = 0;
    }
    TBX_F_VPI_TOOLS_MFL_ReleaseFrameList(old);
    m_tDown.Reset();
}

// ---------------------------------------------------------------------------------------
// Device password and the operations the server does not offer

int TBX_C_VPI_NSPB_Camera::TBX_F_MPI_MON_Camera_ModifyDevPwd(const char* in_sUserName, const char* in_sOldPwd,
                                                             const char* in_sNewPwd) {
    // Returns 1 on every failure and 0 on success.
    if (!Connected()) {
        SetLastError(TBX_D_CAMERA_ERR_NOT_CONNECTED, "Modify the device password no connect camera.",
                     "修改设备密码失败，原因：未连接设备.");
        return 1;
    }
    // A cut password would be set as another one than the user typed: longer texts are
    // refused.
    const char* texts[3] = {in_sUserName, in_sOldPwd, in_sNewPwd};
    for (const char* t : texts) {
        // Strnlen with a limit of 32 lets through at most 31 characters, so each 32-byte field
        // keeps a terminator; a 32-character password is refused.
        if (t == nullptr || strnlen(t, 32) >= 32) {
            SetLastError(TBX_D_CAMERA_ERR_PARAM, "Modify the device password fail, param error.",
                         "修改设备密码失败，原因：传入参数错误.");
            return 1;
        }
    }
    unsigned char body[100] = {};
    tbxbo::Writer w(body, sizeof body);
    w.U32(Session());
    w.Text(in_sUserName, 32);
    w.Text(in_sOldPwd, 32);
    w.Text(in_sNewPwd, 32);
    static const OpTexts kTexts{"Modify the device password", "修改设备密码",
                                "Modify the device password fail, ret is %ld.",
                                "修改设备密码失败，失败原因码：%ld."};
    const int code =
        Request(TBX_D_VPI_NSPB_FUNC_MODIFY_PWD, body, sizeof body, kWaitShort, kTexts, 0, nullptr);
    // The sent body held both passwords and is wiped whatever the outcome.
    memset(body, 0, sizeof body);
    if (code != 0) {
        return 1;
    }
    ShowInfo("Modify the device password success!",
             "\xD0\xDE\xB8\xC4\xC9\xE8\xB1\xB8\xC3\xDC\xC2\xEB\xB3\xC9\xB9\xA6!" /* 修改设备密码成功! */);
    return 0;
}

// Returns 0 without touching either output.
int TBX_C_VPI_NSPB_Camera::TBX_F_MPI_MON_Camera_Dev_PublicIpAddr(unsigned char**, int*) {
    return 0;
}

// ---------------------------------------------------------------------------------------
// The transaction client's callbacks (worker thread)

void TBX_C_VPI_NSPB_Camera::OnMediaPush(const unsigned char* in_pBody, int in_iBodyLen) {
    // Runs on the client's worker thread. Each parsed frame updates the last-media time and the
    // order count before any filter, so frames of an unwanted kind still count for the watchdog. A
    // user callback takes every frame; without one, frames are queued only for wanted kinds below
    // their caps.
    _TBX_S_MON_MEDIA_FRAME_HEAD head{};
    const unsigned char* data = nullptr;
    int dataLen = 0;
    if (TBX_F_VPI_NSPB_ReadMediaPush(in_pBody, in_iBodyLen, &head, &data, &dataLen) != 1) {
        return;
    }
    TBX_PFN_MPI_MON_MEDIA_STREAM_CALLBACK callback = nullptr;
    void* user = nullptr;
    void* list = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        m_llLastMediaMs = NowMs();
        m_iFirstFrameFlag = 1;
        m_dwOrderFrames++;
        m_llOrderFrameMs = m_llLastMediaMs;
        callback = m_pfnMediaCallback;
        user = m_pMediaUser;
        if (callback == nullptr) {
            const bool video = head.iMediaType == TBX_D_MON_MEDIA_TYPE_VIDEO && m_iWantVideo != 0 &&
                               TBX_F_VPI_TOOLS_MFL_GetFrameNum(m_hFrameList, TBX_D_MON_FRAME_KIND_VIDEO) <
                                   TBX_D_VPI_NSPB_VIDEO_CAP;
            const bool audio = head.iMediaType == TBX_D_MON_MEDIA_TYPE_AUDIO && m_iWantAudio != 0 &&
                               TBX_F_VPI_TOOLS_MFL_GetFrameNum(m_hFrameList, TBX_D_MON_FRAME_KIND_AUDIO) <
                                   TBX_D_VPI_NSPB_AUDIO_CAP;
            if (video || audio) {
                list = m_hFrameList;
            }
        }
    }
    if (callback != nullptr) {
        // Called after the lock is released, so the callback may call back into the camera.
        callback(user, &head, const_cast<unsigned char*>(data), dataLen);
    } else if (list != nullptr && TBX_F_VPI_TOOLS_MFL_AddFrameData(list, &head, data, dataLen) != 1) {
        // A failed queue is only logged; the frame is dropped.
        TBX_F_LOG_SR_WriteLog(
            "TBX_F_MPI_MON_Camera_PR_DoNTData_NSPB_MEDIA_DATA TBX_F_VPI_TOOLS_MFL_AddFrameData fail.", 2);
    }
}

// Parses the alarm type, its time and up to 1024 bytes of text, then passes the text with its
// terminator, strlen plus 1 bytes, to the alarm callback or else to the alarm list.
void TBX_C_VPI_NSPB_Camera::OnAlarmPush(const unsigned char* in_pBody, int in_iBodyLen) {
    _TBX_S_MPI_MON_ALARM_HEAD head{};
    char text[1024];
    if (TBX_F_VPI_NSPB_ReadAlarmPush(in_pBody, in_iBodyLen, &head.iAlarmType, &head.tAlarmTime, text,
                                     sizeof text) != 1) {
        return;
    }
    const int textLen = static_cast<int>(strlen(text));
    TBX_PFN_MPI_MON_ALARM_CALLBACK callback = nullptr;
    void* user = nullptr;
    void* list = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        // The device id is copied under the lock and its last byte forced to a terminator.
        memcpy(head.sDevId, m_sDevId, sizeof head.sDevId);
        head.sDevId[sizeof head.sDevId - 1] = '\0';
        callback = m_pfnAlarmCallback;
        user = m_pAlarmUser;
        list = m_hAlarmList;
    }
    if (callback != nullptr) {
        callback(user, &head, reinterpret_cast<unsigned char*>(text), textLen + 1);
    } else {
        TBX_F_VPI_TOOLS_AL_AddAlarmData(list, &head, reinterpret_cast<const unsigned char*>(text),
                                        textLen + 1);
    }
}

// A state of 0 marks the camera disconnected, not "not connected", so Stop can restore it to
// connected and Connect's connecting-to-connected step does not overwrite it.
void TBX_C_VPI_NSPB_Camera::OnConnectState(int in_iState) {
    // Only the client's "disconnected" notice means the server is gone.
    if (in_iState != 0) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        m_iCameraState = TBX_D_CAMERA_STATE_DISCONNECTED;
        m_iDisCause = TBX_D_CAMERA_DISCAUSE_PLATFORM_CLOSED;
        m_iPlayType = TBX_D_CAMERA_PLAY_TYPE_LIVE;
        m_iPlayState = TBX_D_CAMERA_PLAY_STATE_STOPPED;
        m_llLastMediaMs = 0;
    }
    ShowInfo("Disconnected!",
             "\xB6\xD4\xB7\xBD\xB6\xCF\xBF\xAA\xC1\xCB\xC1\xAC\xBD\xD3!" /* 对方断开了连接! */);
}

// Driven by the client's timer on the worker thread; the first-frame limit and m_iMediaGapLimit go
// to MediaWatchdogFired.
void TBX_C_VPI_NSPB_Camera::RunMediaWatchdog() {
    if (MediaWatchdogFired(NowMs(), TBX_D_VPI_NSPB_FIRST_MEDIA_LIMIT, m_iMediaGapLimit)) {
        ShowInfo("Long time did not receive the media data!",
                 "\xB3\xAC\xCA\xB1\xCE\xB4\xBD\xD3\xCA\xD5\xB5\xBD\xC3\xBD\xCC\xE5\xCA\xFD\xBE\xDD!" /* 超时未接收到媒体数据! */);
    }
}

// Routes a push by its function id to the media or alarm handler. Other ids and unparsable pushes
// are dropped, and the callback returns 0 in every case.
int TBX_F_VPI_NSPB_TRANS_CALLBACK_RecvData(void* in_pUser, const unsigned char* in_pData, int in_iLen) {
    auto* cam = static_cast<TBX_C_VPI_NSPB_Camera*>(in_pUser);
    uint32_t func = 0;
    const unsigned char* body = nullptr;
    int bodyLen = 0;
    if (cam == nullptr || TBX_F_VPI_NSPB_ReadPush(in_pData, in_iLen, &func, &body, &bodyLen) != 1) {
        return 0;
    }
    if (func == TBX_D_VPI_NSPB_FUNC_MEDIA) {
        cam->OnMediaPush(body, bodyLen);
    } else if (func == TBX_D_VPI_NSPB_FUNC_PUSH_ALARM) {
        cam->OnAlarmPush(body, bodyLen);
    }
    return 0;
}

int TBX_F_VPI_NSPB_TRANS_CALLBACK_ConnectState(void* in_pUser, int in_iState) {
    auto* cam = static_cast<TBX_C_VPI_NSPB_Camera*>(in_pUser);
    if (cam != nullptr) {
        cam->OnConnectState(in_iState);
    }
    return 0;
}

// The id check keeps any other timer of the same client from running the watchdog.
void TBX_F_VPI_NSPB_TRANS_CALLBACK_Timer(uint32_t in_dwTimerId, void* in_pUser) {
    auto* cam = static_cast<TBX_C_VPI_NSPB_Camera*>(in_pUser);
    if (cam != nullptr && in_dwTimerId == TBX_D_VPI_NSPB_TIMER_ID) {
        cam->RunMediaWatchdog();
    }
}
