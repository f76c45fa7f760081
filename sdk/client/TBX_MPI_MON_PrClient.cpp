/*
 * Builds, runs and tears down a monitoring client record, and turns call and server failures into
 * last-error texts. Creation allocates the record, fills its queues, mutexes and device lists,
 * loads the configuration, then starts the protocol bus, the device-state check thread and the
 * record's own worker thread; destruction undoes these in a fixed order. The worker thread
 * alternates DoEvent and DoTimer. DoEvent drives the socket server and serves five queues that the
 * bus and socket callbacks fill from other threads. DoTimer schedules device-state queries. The
 * platform connection is shared through counted holds, so replacing it waits until no running call
 * still uses the old one.
 */
#include "TBX_MPI_MON_PrClient.h"

#include "TBX_MPI_MON_MnServer.h"
#include "TBX_MPI_MON_PrAuthFlow.h"

#include "TBX_ERROR_LastErrorInfo.h"
#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_LanDevRequ.h"
#include "TBX_MPI_MON_MnLocalDispatch.h"
#include "TBX_MPI_MON_PrDevList.h"
#include "TBX_MPI_MON_PrDevStateCheck.h"
#include "TBX_MPI_MON_PrLoginServer.h"
#include "TBX_MPI_MON_PrNxtpEvent.h"
#include "TBX_MPI_MON_PrPushMsg.h"
#include "TBX_NETCOM_ServerBySelect.h"
#include "TBX_NXTP_SynServer.h"
#include "TBX_SYS_ByteOrder.h"
#include "TBX_SYS_Thread.h"
#include "TBX_TOOLS_Queue.h"
#include "TBX_VP_COM_Server.h"

#include <openssl/crypto.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <unordered_set>

namespace {

// Hook handed to the VP_COM layer at each creation; any nonzero offline flag reads as 1, so the
// layer only ever sees 0 or 1.
int OfflineModeOf(_TBX_S_MPI_MON_CLIENT_DATA* in_pClient) {
    return in_pClient->dwOfflineMode.load() != 0 ? 1 : 0;
}

// Pairs a local call return code with its reason in both message languages.
struct CallText {
    int iRet;
    const char* sChinese;
    const char* sEnglish;
};

// Searched by GetCallFailInfo; a code missing from this table gets the generic other-error reason
// there.
const CallText kCallTexts[] = {
    {TBX_D_MPI_MON_CALL_SYSTEM_ERROR, "系统错误.", "System error."},
    {TBX_D_MPI_MON_CALL_NO_CONNECT, "未连接服务器.", "No connect."},
    {TBX_D_MPI_MON_CALL_CREATE_TRANS_FAIL, "创建事务失败.", "Create trans fail."},
    {TBX_D_MPI_MON_CALL_SEND_FAIL, "发送请求消息失败.", "Send request fail."},
    {TBX_D_MPI_MON_CALL_WAIT_TIMEOUT, "等待应答超时.", "Wait timeout."},
    {TBX_D_MPI_MON_CALL_ALLOC_FAIL, "分配内存失败.", "Alloc memory fail."},
};

// Maps a server result (dwRet) to the last-error code reported for it (iCode) and to its reason in
// both languages.
struct RequText {
    uint32_t dwRet;
    int iCode;
    const char* sChinese;
    const char* sEnglish;
};

// Scanned from the top by RequFailText and the first match wins; for example result 4 reports code
// 102 with the wrong-password text, while results not listed, such as 8 or 44, fall through to
// kOtherRequCode.
const RequText kRequTexts[] = {
    {1, 1, "系统错误.", "System error."},
    {2, 10, "网络错误.", "Network error."},
    {3, 101, "用户名错误.", "The user name is incorrect."},
    {4, 102, "密码错误.", "Wrong password."},
    {5, 103, "用户名或密码错误.", "User name or password error."},
    {6, 124, "用户未登录.", "User is not logged."},
    {7, 3, "访问数据库失败.", "Access to the database fails."},
    {9, 9, "其它错误.", "Other errors."},
    {10, 112, "设备离线.", "Device is offline."},
    {11, 11, "重定向.", "redirection."},
    {12, 13, "错误的功能ID消息.", "Error function ID message."},
    {13, 12, "请求消息参数错误.", "Request message parameter error."},
    {14, 14, "该消息ID已过时，即已作废.", "The message ID is obsolete, i.e. obsolete."},
    {15, 17, "用户名格式错误.", "User name format error."},
    {30, 8, "无录像文件.", "No video files."},
    {31, 123, "无空闲流媒体服务器.", "Free streaming media server."},
    {32, 117, "用户已注册.", "Users registered."},
    {33, 113, "帐号已被其它客户端登录.", "Account has been used by other client login."},
    {34, 114, "用户帐号已过有效期.", "The user account validity period."},
    {35, 115, "用户帐号未激活.", "The user account is not activated."},
    {36, 116, "用户帐号已欠费停机.", "The user account has arrears down."},
    {37, 118, "不允许注册（不在许可表中）.", "Not allowed to register."},
    {38, 119, "不允许注册（在黑名单中）.", "Not allowed to register."},
    {39, 120, "验证码已过期.", "Verification code has expired."},
    {40, 121, "验证码错误.", "Verification code error."},
    {41, 125, "帐号长度错误.", "Account length error."},
    {42, 126, "接收授权的用户ID不存在.", "Receive the authorized user ID does not exist."},
    {43, 127, "IP地址禁止登录.", "IP address disable login."},
    {45, 128, "客户端ID不允许登录.", "The client ID does not allow to login."},
    {46, 129, "该时间段不允许访问该摄像机.", "The time period is not allowed to access the camera."},
    {47, 130, "VOD文件不存在.", "The VOD file does not exist."},
    {48, 131, "拒绝登录.", "Login denied."},
    {49, 132, "查询对象不存在.", "The query object does not exist."},
    {50, 137, "设备组下的结点不能操作.", "Nodes in the device group can not operate."},
};

// Code of a server result without a text of its own.
constexpr int kOtherRequCode = 9;

// Copies the text into the buffer, cutting it before a partly kept UTF-8 character.
void CopyText(const std::string& text, char* out, int size) {
    size_t n = text.size();
    // Needs size of at least 1; every caller in this file checks for a positive size or passes a
    // fixed buffer before calling.
    if (n > static_cast<size_t>(size - 1)) {
        n = static_cast<size_t>(size - 1);
        // Steps back over UTF-8 continuation bytes (10xxxxxx) so the cut lands on a lead byte.
        // Example: size 5 with "ab" followed by a three-byte character gives n = 4; bytes 4 and 3
        // are continuations, so n ends at 2 and only "ab" is kept.
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) {
            --n;
        }
    }
    // At most size - 1 bytes are copied, so the terminator always fits inside the buffer.
    memcpy(out, text.data(), n);
    out[n] = '\0';
}

// Language 0 selects the Chinese texts and any other value English. The mapped code is written
// through code, which must not be null, and the text is always returned even when the result is
// unknown.
std::string RequFailText(uint32_t language, uint32_t ret, const char* name, int* code) {
    // A null operation name becomes empty, so the text then starts straight at the failure phrase.
    const std::string op = name != nullptr ? name : "";
    for (const RequText& t : kRequTexts) {
        if (t.dwRet == ret) {
            *code = t.iCode;
            return language == 0 ? op + "失败，原因：" + t.sChinese : op + " failed because: " + t.sEnglish;
        }
    }
    *code = kOtherRequCode;
    // Unknown results keep their raw number in the text. For example ret 99 in English gives "<op>
    // failed because: Other errors: 99." together with code 9.
    const std::string number = std::to_string(ret);
    return language == 0 ? op + "失败，原因：系统错误: " + number + "."
                         : op + " failed because: Other errors: " + number + ".";
}

} // namespace

// Formats a local call failure as "<op> call fail, [<code>]<reason>". It returns 0 only when there
// is no usable buffer; otherwise it returns 1, and the text may be cut to fit the buffer.
int TBX_F_MPI_MON_CLT_PR_GetCallFailInfo(int in_iLanguage, const char* in_sOpName, int in_iRet,
                                         char* out_sText, int in_iTextSize) {
    if (out_sText == nullptr || in_iTextSize <= 0) {
        return 0;
    }
    // Fallback reason for a code that is not in kCallTexts.
    const char* reasonCn = "其它错误.";
    const char* reasonEn = "Other error.";
    for (const CallText& t : kCallTexts) {
        if (t.iRet == in_iRet) {
            reasonCn = t.sChinese;
            reasonEn = t.sEnglish;
            break;
        }
    }
    // A null operation name is treated as empty, as in RequFailText.
    const std::string op = in_sOpName != nullptr ? in_sOpName : "";
    // Appended piece by piece: "[" + a temporary string trips a false -Wrestrict of g++ 12.
    std::string ret = "[";
    ret += std::to_string(in_iRet);
    ret += "]";
    CopyText(in_iLanguage == 0 ? op + "调用失败, " + ret + reasonCn : op + " call fail, " + ret + reasonEn,
             out_sText, in_iTextSize);
    return 1;
}

// The code is reported through out_piCode even when no text buffer is given, so a caller may pass
// a null text to get only the code.
int TBX_F_MPI_MON_CLT_PR_GetRequFailInfo(uint32_t in_dwLanguage, uint32_t in_dwRet, const char* in_sOpName,
                                         int* out_piCode, char* out_sText, int in_iTextSize) {
    int code = 0;
    // The text is built before the buffer is checked, so the code still comes out when the buffer
    // is missing.
    const std::string text = RequFailText(in_dwLanguage, in_dwRet, in_sOpName, &code);
    if (out_piCode != nullptr) {
        *out_piCode = code;
    }
    if (out_sText == nullptr || in_iTextSize <= 0) {
        return 0;
    }
    CopyText(text, out_sText, in_iTextSize);
    return 1;
}

// Stores a server failure as the last error with its mapped code, using a heap buffer sized to the
// operation name.
void TBX_F_MPI_MON_CLT_PR_SetRequFailMsg(uint32_t in_dwMsgLanguage, uint32_t in_dwRet,
                                         const char* in_sOpName) {
    // Room for the name and the longest reason in either language.
    const size_t size = (in_sOpName != nullptr ? strlen(in_sOpName) : 0) + 200;
    // If allocation fails, the function returns without touching the last error, so an earlier
    // error text stays in place.
    char* text = static_cast<char*>(malloc(size));
    if (text == nullptr) {
        return;
    }
    int code = 0;
    // The size fits in int for any name short enough to allocate; the text is cut at a UTF-8
    // boundary if it would overflow.
    TBX_F_MPI_MON_CLT_PR_GetRequFailInfo(in_dwMsgLanguage, in_dwRet, in_sOpName, &code, text,
                                         static_cast<int>(size));
    TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(code, text);
    free(text);
}

// Stores the code and text through the shared last-error store and also logs "[code]text" at level
// 2. It returns the store's result, not the logger's. A null text is stored as empty.
int TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(int in_iCode, const char* in_sText) {
    const char* text = in_sText != nullptr ? in_sText : "";
    const int stored = TBX_F_ERROR_LEI_SetLastErrorInfo(in_iCode, text);
    // Built one piece at a time, as in GetCallFailInfo.
    std::string line = "[";
    line += std::to_string(in_iCode);
    line += "]";
    line += text;
    TBX_F_LOG_SR_WriteLog(line.c_str(), 2);
    return stored;
}

// ---- Client record -----------------------------------------------------------------

_TBX_S_MPI_MON_CLIENT_ENV_DATA* pClientEnvData = nullptr;

namespace {

// The step that the options of the creation under way on this thread make fail (0 none),
// and the steps that could fail so far.
thread_local int t_iFailStep = 0;
// Counts the counted steps run on this thread since the current creation began; it is only
// advanced while t_iFailStep is positive.
thread_local int t_iStepCount = 0;

// Holds a creation's failing step for the steps it runs on this thread.
class FailStepScope {
  public:
    // Resets the count so that, for each creation, the counted steps are numbered from 1.
    explicit FailStepScope(int in_iStep) {
        t_iFailStep = in_iStep;
        t_iStepCount = 0;
    }
    // Clears only the target; later FailStep calls on this thread then return 0 without counting,
    // whatever count is left.
    ~FailStepScope() { t_iFailStep = 0; }
    FailStepScope(const FailStepScope&) = delete;
    FailStepScope& operator=(const FailStepScope&) = delete;
};

// Guards every access to LiveClients.
std::mutex g_liveMutex;
// Allocated once and never deleted, so the set stays valid for any call that runs during static
// destruction.
std::unordered_set<const _TBX_S_MPI_MON_CLIENT_DATA*>& LiveClients() {
    static auto* live = new std::unordered_set<const _TBX_S_MPI_MON_CLIENT_DATA*>();
    return *live;
}

// Registration is by address only; inserting the same record twice or erasing an absent one has no
// further effect.
void SetLive(const _TBX_S_MPI_MON_CLIENT_DATA* in_pClient, bool in_bLive) {
    std::lock_guard<std::mutex> lock(g_liveMutex);
    if (in_bLive) {
        LiveClients().insert(in_pClient);
    } else {
        LiveClients().erase(in_pClient);
    }
}

// Creation texts used before a language can matter; they go into the last error as they are,
// whatever the record's message language.
const char* const kTextFailAlloc = "创建监控客户端失败，原因：分配内存失败.";
const char* const kTextFailQueue = "创建监控客户端失败，原因：初始化列队失败.";
const char* const kTextFailMutex = "创建监控客户端失败，原因：创建互斥锁失败.";
const char* const kTextFailDevList = "创建监控客户端失败，原因：初始化客户端设备列表失败.";
const char* const kTextFailParamList = "创建监控客户端失败，原因：初始化用户设备列表失败.";
const char* const kTextFailParam = "创建监控客户端失败，原因：参数错误.";

// Last error 9 in the record's message language.
void SetStartFail(const _TBX_S_MPI_MON_CLIENT_DATA* in_pClient, const char* in_sEnglish,
                  const char* in_sChinese) {
    // Message language 0 selects the Chinese text, as in OpName; creation failures after
    // allocation are all reported with code 9.
    TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(9,
                                          in_pClient->dwMsgLanguage.load() != 0 ? in_sEnglish : in_sChinese);
}

// A counted creation step. On a forced or real failure the handle is set to null, so FreeQueue
// later skips it.
int InitQueue(void** out_phQueue, int in_iSize) {
    if (TBX_F_MPI_MON_CLT_PR_FailStep() || TBX_F_TOOLS_QUEUE_InitQueue(out_phQueue, in_iSize) != 1) {
        *out_phQueue = nullptr;
        return 0;
    }
    return 1;
}

// Accepts a null handle, so UninitData can run on a record whose setup stopped part way.
void FreeQueue(void** io_phQueue) {
    if (*io_phQueue != nullptr) {
        TBX_F_TOOLS_QUEUE_FreeQueue(io_phQueue);
        *io_phQueue = nullptr;
    }
}

// A counted creation step; a forced failure returns null just as a real creation failure would.
void* CreateMutex() {
    return TBX_F_MPI_MON_CLT_PR_FailStep() ? nullptr : TBX_F_THREAD_Mutex_Create();
}

// Accepts a null handle and nulls the handle it destroys, so a second call does nothing.
void DestroyMutex(void** io_phMutex) {
    if (*io_phMutex != nullptr) {
        TBX_F_THREAD_Mutex_Destroy(*io_phMutex);
        *io_phMutex = nullptr;
    }
}

// Creates the protocol bus with the servers the configuration remembers. Its LAN broadcast
// channel sends where the client's other LAN requests do (TBX_F_MPI_MON_LAN_SetTarget), so
// one setting keeps every broadcast of the client on one address.
int StartBus(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, uint16_t in_usBusUdpPort, int32_t in_iConnectSpecServer,
             uint16_t in_usMode) {
    // A counted creation step, taken before any bus resource is created.
    if (TBX_F_MPI_MON_CLT_PR_FailStep()) {
        return 0;
    }
    // The configuration is copied under hCfgMutex, so the bus creation that follows runs without
    // holding the lock.
    _TBX_S_MPI_MON_CLIENT_CFG_DATA cfg;
    TBX_F_THREAD_Mutex_Lock(io_pClient->hCfgMutex);
    cfg = io_pClient->stCfg;
    TBX_F_THREAD_Mutex_Unlock(io_pClient->hCfgMutex);
    // Zero-filled before GetTarget fills it with the LAN target address; the port defaults to 0.
    char broadcastAddr[16] = {};
    unsigned short broadcastPort = 0;
    TBX_F_MPI_MON_LAN_GetTarget(broadcastAddr, &broadcastPort, nullptr);
    _TBX_S_NXTP_BUS_SERVICES services;
    services.sBroadcastIpaddr = broadcastAddr;
    services.usBroadcastPort = broadcastPort;
    // The auth server comes from the record and the transfer server and bus values from the
    // configuration copy; in_iConnectSpecServer is passed for two parameters, and bus events come
    // back to NotTransDataCallback with the record as its user pointer.
    io_pClient->hNxtpSynSrv = TBX_F_NXTP_SYN_CreateProtocolBusServer(
        in_usBusUdpPort, io_pClient->sAuthSrvAddr, io_pClient->usAuthSrvPort, cfg.sTransSrvAddr,
        cfg.usTransSrvPort, cfg.sBusText, static_cast<int32_t>(cfg.dwBusValue1),
        static_cast<int32_t>(cfg.dwBusValue2), "", 0, "", in_iConnectSpecServer, in_iConnectSpecServer,
        static_cast<int32_t>(in_usMode), TBX_F_MPI_MON_CLT_PR_NXTP_SYN_NotTransDataCallback, io_pClient,
        &services);
    // Success is judged only by whether the handle is non-null.
    return io_pClient->hNxtpSynSrv != nullptr ? 1 : 0;
}

// Calls in this file go through this wrapper, so an injected pfnBusState is honoured everywhere.
int BusConnState(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    return TBX_F_MPI_MON_CLT_PR_BusConnState(io_pClient);
}

} // namespace

// An injected pfnBusState from the creation options replaces the bus query. Without a bus the
// state is 0, and DoTimer only acts when the state is 2.
int TBX_F_MPI_MON_CLT_PR_BusConnState(_TBX_S_MPI_MON_CLIENT_DATA* in_pClient) {
    if (in_pClient->pfnBusState != nullptr) {
        return in_pClient->pfnBusState(in_pClient);
    }
    return in_pClient->hNxtpSynSrv != nullptr ? TBX_F_NXTP_SYN_QueryServerConnState(in_pClient->hNxtpSynSrv)
                                              : 0;
}

// An injected pfnBusAuthAddr replaces the bus query, as in BusConnState; without a bus the result
// is 0 and the outputs are left untouched.
int TBX_F_MPI_MON_CLT_PR_BusAuthSrvAddr(_TBX_S_MPI_MON_CLIENT_DATA* in_pClient, char* out_sAddr,
                                        uint16_t* out_pusPort) {
    if (in_pClient->pfnBusAuthAddr != nullptr) {
        return in_pClient->pfnBusAuthAddr(in_pClient, out_sAddr, out_pusPort);
    }
    return in_pClient->hNxtpSynSrv != nullptr
               ? TBX_F_NXTP_SYN_GetAuthSrvAddr(in_pClient->hNxtpSynSrv, out_sAddr, out_pusPort)
               : 0;
}

// With no environment record, reports state 1 and time 0; out_pllStateTime may be null.
int32_t TBX_F_MPI_MON_CLT_PR_EnvNetState(int64_t* out_pllStateTime) {
    _TBX_S_MPI_MON_CLIENT_ENV_DATA* env = pClientEnvData;
    if (out_pllStateTime != nullptr) {
        *out_pllStateTime = env != nullptr ? env->llNetStateTime.load() : 0;
    }
    return env != nullptr ? env->iNetState.load() : 1;
}

const char* TBX_F_MPI_MON_CLT_PR_OpName(const _TBX_S_MPI_MON_CLIENT_DATA* in_pClient, const char* in_sCn,
                                        const char* in_sEn) {
    // Language 0 selects the Chinese name; a null client selects English, which is also the
    // default that InitData sets.
    return in_pClient != nullptr && in_pClient->dwMsgLanguage.load() == 0 ? in_sCn : in_sEn;
}

// Takes a snapshot of the current platform connection under link.mutex and counts a hold on it in
// link.held, so ReplacePlatformSrv cannot stop that connection while the hold lives. A null client
// or no connection leaves m_hSrv null and counts nothing.
TBX_C_MPI_MON_PlatformSrvHold::TBX_C_MPI_MON_PlatformSrvHold(_TBX_S_MPI_MON_CLIENT_DATA* in_pClient)
    : m_pClient(in_pClient), m_hSrv(nullptr) {
    if (in_pClient == nullptr) {
        return;
    }
    _TBX_S_MPI_MON_PLATFORM_LINK& link = in_pClient->stPlatformLink;
    std::lock_guard<std::mutex> lock(link.mutex);
    m_hSrv = in_pClient->hPlatformSrv.load();
    if (m_hSrv == nullptr) {
        return;
    }
    // link.held keeps one entry per handle, so holds on the same connection from several calls
    // only raise that entry's count.
    for (auto& h : link.held) {
        if (h.first == m_hSrv) {
            ++h.second;
            return;
        }
    }
    link.held.emplace_back(m_hSrv, 1);
}

// m_pClient must outlive the hold. When the last hold on a handle is released, its entry is
// removed and every waiting ReplacePlatformSrv is woken to check again.
TBX_C_MPI_MON_PlatformSrvHold::~TBX_C_MPI_MON_PlatformSrvHold() {
    if (m_hSrv == nullptr) {
        return;
    }
    _TBX_S_MPI_MON_PLATFORM_LINK& link = m_pClient->stPlatformLink;
    std::lock_guard<std::mutex> lock(link.mutex);
    for (auto it = link.held.begin(); it != link.held.end(); ++it) {
        if (it->first == m_hSrv) {
            if (--it->second == 0) {
                link.held.erase(it);
                link.released.notify_all();
            }
            return;
        }
    }
}

// The swap and the wait share link.mutex, so every hold made after the swap sees the new handle.
// Only the old handle is waited for, and it is stopped outside the lock so that holds on the new
// one are not blocked. Passing the current handle, or having no old one, stops nothing.
void TBX_F_MPI_MON_CLT_PR_ReplacePlatformSrv(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                             _TBX_S_VP_COM_SERVER_DATA* in_hSrv) {
    if (io_pClient == nullptr) {
        return;
    }
    _TBX_S_MPI_MON_PLATFORM_LINK& link = io_pClient->stPlatformLink;
    _TBX_S_VP_COM_SERVER_DATA* old = nullptr;
    {
        std::unique_lock<std::mutex> lock(link.mutex);
        old = io_pClient->hPlatformSrv.exchange(in_hSrv);
        if (old == nullptr || old == in_hSrv) {
            return;
        }
        // No new call can take the old connection now; the running ones end within their
        // time-outs.
        link.released.wait(lock, [&] {
            for (const auto& h : link.held) {
                if (h.first == old) {
                    return false;
                }
            }
            return true;
        });
    }
    // Stopped only after every hold on it is gone, so no running call is left using a stopped
    // server.
    TBX_F_VP_COM_StopServer(old);
}

// The login server is stopped before the connection is dropped; then the login id and client state
// are reset, so the record reads as logged out.
void TBX_F_MPI_MON_CLT_PR_DisconnectPlatform(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    if (io_pClient == nullptr) {
        return;
    }
    TBX_F_MPI_MON_CLT_PR_SLPS_StopLoginServer(io_pClient);
    TBX_F_MPI_MON_CLT_PR_ReplacePlatformSrv(io_pClient, nullptr);
    io_pClient->dwLoginId = 0;
    io_pClient->iClientState = TBX_D_MPI_MON_CLT_STATE_NONE;
}

// out_sAddr must hold TBX_D_MPI_MON_CLT_ADDR_SIZE bytes; address and port are read together under
// hCfgMutex so they always match.
void TBX_F_MPI_MON_CLT_PR_GetAuthSrv(_TBX_S_MPI_MON_CLIENT_DATA* in_pClient, char* out_sAddr,
                                     uint16_t* out_pusPort) {
    TBX_F_THREAD_Mutex_Lock(in_pClient->hCfgMutex);
    tbxbo::CopyText(out_sAddr, TBX_D_MPI_MON_CLT_ADDR_SIZE, in_pClient->sAuthSrvAddr);
    *out_pusPort = in_pClient->usAuthSrvPort;
    TBX_F_THREAD_Mutex_Unlock(in_pClient->hCfgMutex);
}

void TBX_F_MPI_MON_CLT_PR_SetAuthSrv(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, const char* in_sAddr,
                                     uint16_t in_usPort) {
    TBX_F_THREAD_Mutex_Lock(io_pClient->hCfgMutex);
    // Written under hCfgMutex together with the port, so GetAuthSrv never sees an address paired
    // with another server's port.
    tbxbo::CopyText(io_pClient->sAuthSrvAddr, sizeof io_pClient->sAuthSrvAddr, in_sAddr);
    io_pClient->usAuthSrvPort = in_usPort;
    TBX_F_THREAD_Mutex_Unlock(io_pClient->hCfgMutex);
}

// The key is derived outside the lock. If derivation fails, the stored key and user are wiped, so
// an older key can no longer match any user; the local copy is cleansed either way. It returns 1
// only when a key was stored.
int TBX_F_MPI_MON_CLT_PR_SetCacheKey(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, const char* in_sUserId,
                                     const char* in_sPwd) {
    if (io_pClient == nullptr || in_sUserId == nullptr || in_sUserId[0] == '\0') {
        return 0;
    }
    unsigned char key[TBX_D_MPI_MON_PWDV_CACHE_KEY_SIZE];
    const bool made = TBX_F_MPI_MON_PWDV_MakeCacheKey(in_sUserId, in_sPwd, key) == 1;
    TBX_F_THREAD_Mutex_Lock(io_pClient->hCfgMutex);
    if (made) {
        memcpy(io_pClient->ucCacheKey, key, sizeof key);
        tbxbo::CopyText(io_pClient->sCacheKeyUser, sizeof io_pClient->sCacheKeyUser, in_sUserId);
    } else {
        OPENSSL_cleanse(io_pClient->ucCacheKey, sizeof io_pClient->ucCacheKey);
        io_pClient->sCacheKeyUser[0] = '\0';
    }
    TBX_F_THREAD_Mutex_Unlock(io_pClient->hCfgMutex);
    OPENSSL_cleanse(key, sizeof key);
    return made ? 1 : 0;
}

void TBX_F_MPI_MON_CLT_PR_ClearCacheKey(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    if (io_pClient == nullptr) {
        return;
    }
    TBX_F_THREAD_Mutex_Lock(io_pClient->hCfgMutex);
    OPENSSL_cleanse(io_pClient->ucCacheKey, sizeof io_pClient->ucCacheKey);
    io_pClient->sCacheKeyUser[0] = '\0';
    TBX_F_THREAD_Mutex_Unlock(io_pClient->hCfgMutex);
}

// Gives the cached key only when in_sUserId matches the stored user, compared up to the field
// size. On a mismatch, or with an empty stored user, it returns 0 and leaves out_pKey untouched.
int TBX_F_MPI_MON_CLT_PR_GetCacheKey(_TBX_S_MPI_MON_CLIENT_DATA* in_pClient, const char* in_sUserId,
                                     unsigned char* out_pKey) {
    if (in_pClient == nullptr || in_sUserId == nullptr || in_sUserId[0] == '\0' || out_pKey == nullptr) {
        return 0;
    }
    TBX_F_THREAD_Mutex_Lock(in_pClient->hCfgMutex);
    // An empty in_sUserId is rejected above, so a cleared cache (empty stored user) never matches.
    const bool same = strncmp(in_pClient->sCacheKeyUser, in_sUserId, sizeof in_pClient->sCacheKeyUser) == 0;
    if (same) {
        memcpy(out_pKey, in_pClient->ucCacheKey, sizeof in_pClient->ucCacheKey);
    }
    TBX_F_THREAD_Mutex_Unlock(in_pClient->hCfgMutex);
    return same ? 1 : 0;
}

// Uses the record's default timeout when in_iTimeout is not positive. The result and reply length
// are zeroed first, so a failed call leaves them 0; both pointers must be non-null. Any nonzero
// return is also stored as last error 6, with the call-failure text in the record's language.
int TBX_F_MPI_MON_CLT_PR_CallServer(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, uint32_t in_dwFuncId,
                                    const void* in_pBody, int in_iBodyLen, const char* in_sOpNameCn,
                                    const char* in_sOpNameEn, uint32_t* out_pdwResult,
                                    unsigned char** io_ppReply, int* io_piReplyCap, int* out_piReplyLen,
                                    int in_iTimeout) {
    const int timeout = in_iTimeout > 0 ? in_iTimeout : io_pClient->iCallTimeout.load();
    *out_pdwResult = 0;
    *out_piReplyLen = 0;
    int ret;
    {
        // The hold lasts only for the remote call, so the connection is released before the error
        // text is built and a waiting replacement can go ahead sooner.
        const TBX_C_MPI_MON_PlatformSrvHold srv(io_pClient);
        ret =
            TBX_F_VP_COM_TRANS_CallRemoteProcess(srv.get(), in_dwFuncId, in_pBody, in_iBodyLen, out_pdwResult,
                                                 io_ppReply, io_piReplyCap, out_piReplyLen, timeout);
    }
    if (ret != 0) {
        // 512 bytes is enough for both operation names used here; longer texts are cut at a UTF-8
        // boundary by GetCallFailInfo.
        char text[512];
        const uint32_t language = io_pClient->dwMsgLanguage.load();
        TBX_F_MPI_MON_CLT_PR_GetCallFailInfo(
            static_cast<int>(language), language == 0 ? in_sOpNameCn : in_sOpNameEn, ret, text, sizeof text);
        TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(6, text);
    }
    return ret;
}

void TBX_F_MPI_MON_CLT_PR_GetLoginUserId(_TBX_S_MPI_MON_CLIENT_DATA* in_pClient, char* out_sUserId) {
    TBX_F_THREAD_Mutex_Lock(in_pClient->hCfgMutex);
    // out_sUserId must hold at least sizeof sUserId bytes; the copy is bounded by that size.
    tbxbo::CopyText(out_sUserId, sizeof in_pClient->sUserId, in_pClient->sUserId);
    TBX_F_THREAD_Mutex_Unlock(in_pClient->hCfgMutex);
}

// Passes non-empty data on to the record; returns 0 for a null record, null data or a non-positive
// length, and 1 otherwise.
int TBX_F_MPI_MON_TRANS_CALLBACK_RecvData(void* in_pUser, const unsigned char* in_pData, int in_iDataLen) {
    auto* client = static_cast<_TBX_S_MPI_MON_CLIENT_DATA*>(in_pUser);
    if (client == nullptr || in_pData == nullptr || in_iDataLen <= 0) {
        return 0;
    }
    TBX_F_MPI_MON_CLT_PR_DoNoTransClientData(client, in_pData, in_iDataLen);
    return 1;
}

// The environment starts with network state 1, stamped with the current time. Its queue and mutex
// are not counted creation steps. If the mutex fails, the queue is freed, so a failed call leaves
// no allocation behind.
int TBX_F_MPI_MON_CLT_PR_InitEnvData(_TBX_S_MPI_MON_CLIENT_ENV_DATA* io_pEnv) {
    if (io_pEnv == nullptr) {
        return 0;
    }
    io_pEnv->iNetState = 1;
    io_pEnv->llNetStateTime = static_cast<int64_t>(time(nullptr));
    io_pEnv->iClientFlag = 0;
    if (TBX_F_TOOLS_QUEUE_InitQueue(&io_pEnv->hLogQueue, TBX_D_MPI_MON_CLT_LOG_QUEUE_SIZE) != 1) {
        io_pEnv->hLogQueue = nullptr;
        return 0;
    }
    io_pEnv->hEnvMutex = TBX_F_THREAD_Mutex_Create();
    if (io_pEnv->hEnvMutex == nullptr) {
        FreeQueue(&io_pEnv->hLogQueue);
        return 0;
    }
    return 1;
}

void TBX_F_MPI_MON_CLT_PR_UninitEnvData(_TBX_S_MPI_MON_CLIENT_ENV_DATA* io_pEnv) {
    if (io_pEnv == nullptr) {
        return;
    }
    // Both releases accept null handles, so this is also safe after a failed InitEnvData.
    FreeQueue(&io_pEnv->hLogQueue);
    DestroyMutex(&io_pEnv->hEnvMutex);
}

// Each failure after allocation hands the partial record to DestroyClient, which releases whatever
// was set up. Success returns a record that is already registered as live.
_TBX_S_MPI_MON_CLIENT_DATA*
TBX_F_MPI_MON_CLT_PR_CreateClient(const char* in_sServerAddr, uint16_t in_usServerPort,
                                  int32_t in_iOfflineMode, uint16_t in_usBusUdpPort, uint16_t in_usMode,
                                  const _TBX_S_MPI_MON_CLT_PR_CREATE_OPTS* in_pOpts) {
    // With no options, the value-initialised struct gives fail step 0 and no injected bus hooks.
    const _TBX_S_MPI_MON_CLT_PR_CREATE_OPTS opts =
        in_pOpts != nullptr ? *in_pOpts : _TBX_S_MPI_MON_CLT_PR_CREATE_OPTS{};
    TBX_F_LOG_SR_ShowInfo(in_usMode != 0 ? "[Building intercom mode]!" : "[Video Surveillance mode]!");
    // The scope lasts for the whole creation. Allocation is counted step 1, the five queues steps
    // 2 to 6 and the two counted mutexes steps 7 and 8; later counted steps follow in call order.
    FailStepScope failStep(opts.iFailStep);
    _TBX_S_MPI_MON_CLIENT_DATA* client =
        TBX_F_MPI_MON_CLT_PR_FailStep() ? nullptr : new (std::nothrow) _TBX_S_MPI_MON_CLIENT_DATA();
    if (client == nullptr) {
        TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(1, kTextFailAlloc);
        return nullptr;
    }
    client->stClock = opts.stClock;
    client->pfnBusState = opts.pfnBusState;
    client->pfnBusAuthAddr = opts.pfnBusAuthAddr;
    client->iLoginPassMs = opts.iLoginPassMs;
    // InitData has already set the last error; DestroyClient then frees whatever InitData managed
    // to create.
    if (TBX_F_MPI_MON_CLT_PR_InitData(client) != 1) {
        TBX_F_MPI_MON_CLT_PR_DestroyClient(client);
        return nullptr;
    }
    // The address must be non-empty and shorter than TBX_D_MPI_MON_CLT_ADDR_SIZE, and the port
    // nonzero; anything else fails with code 1 and the parameter text.
    if (in_sServerAddr == nullptr || in_sServerAddr[0] == '\0' ||
        strnlen(in_sServerAddr, TBX_D_MPI_MON_CLT_ADDR_SIZE) >= TBX_D_MPI_MON_CLT_ADDR_SIZE ||
        in_usServerPort == 0) {
        TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(1, kTextFailParam);
        TBX_F_MPI_MON_CLT_PR_DestroyClient(client);
        return nullptr;
    }
    // Entry and auth server both start as the given server; the auth server can later be changed
    // through SetAuthSrv.
    tbxbo::CopyText(client->sEntrySrvAddr, sizeof client->sEntrySrvAddr, in_sServerAddr);
    client->usEntrySrvPort = in_usServerPort;
    tbxbo::CopyText(client->sAuthSrvAddr, sizeof client->sAuthSrvAddr, in_sServerAddr);
    client->usAuthSrvPort = in_usServerPort;
    client->iClientState = TBX_D_MPI_MON_CLT_STATE_NONE;
    client->dwOfflineMode = in_iOfflineMode != 0 ? 1 : 0;
    // Requests of an offline record are answered by the local-list dispatcher.
    TBX_F_VP_COM_SetOfflineHooks(OfflineModeOf, TBX_F_MPI_MON_MNLD_CallProcess);

    const int32_t connectSpecServer =
        pClientEnvData != nullptr ? pClientEnvData->iConnectSpecServer.load() : 0;
    // Must run before StartBus, because StartBus reads the transfer server and bus values from
    // stCfg.
    TBX_F_MPI_MON_CLT_PR_LoadConfig(client, connectSpecServer);

    if (StartBus(client, in_usBusUdpPort, connectSpecServer, in_usMode) != 1) {
        SetStartFail(client, "Start protocol bus service failure.", "启动协议总线服务失败.");
        TBX_F_MPI_MON_CLT_PR_DestroyClient(client);
        return nullptr;
    }
    // The device-state check thread starts before StartServer, so its result queue already exists
    // when StartServer adds it to the wait object.
    if (TBX_F_MPI_MON_CLT_DSCT_StartDevStateCheckWorkThread(client) != 1) {
        SetStartFail(client, "Start dev state check thread failure.", "启动设备状态检测工作线程失败.");
        TBX_F_MPI_MON_CLT_PR_DestroyClient(client);
        return nullptr;
    }
    if (TBX_F_MPI_MON_CLT_PR_StartServer(client) != 1) {
        SetStartFail(client, "Start client server failure.", "启动客户端服务失败.");
        TBX_F_MPI_MON_CLT_PR_DestroyClient(client);
        return nullptr;
    }
    // Only a fully started record is marked live, so IsLiveClient reports 0 for a record that
    // failed during creation.
    SetLive(client, true);
    return client;
}

// Lets callers check a record pointer before use; the answer holds only while the caller holds no
// lock on the record itself.
int TBX_F_MPI_MON_CLT_PR_IsLiveClient(const _TBX_S_MPI_MON_CLIENT_DATA* in_pClient) {
    if (in_pClient == nullptr) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(g_liveMutex);
    return LiveClients().count(in_pClient) != 0 ? 1 : 0;
}

// The record is unmarked first, so IsLiveClient reports 0 during teardown. Then the worker thread
// and socket server stop, followed by the login monitor, the bus, the MN server, the platform
// connection and the check thread; the data is freed last.
void TBX_F_MPI_MON_CLT_PR_DestroyClient(_TBX_S_MPI_MON_CLIENT_DATA* in_pClient) {
    if (in_pClient == nullptr) {
        return;
    }
    SetLive(in_pClient, false);
    TBX_F_MPI_MON_CLT_PR_StopServer(in_pClient);
    // The re-login monitor hands the network state to the bus on every pass: it stops
    // before the bus goes (the connection itself goes after the bus, as before).
    TBX_F_MPI_MON_CLT_PR_SLPS_StopLoginServer(in_pClient);
    if (in_pClient->hNxtpSynSrv != nullptr) {
        TBX_F_NXTP_SYN_DestroyProtocolBusServer(in_pClient->hNxtpSynSrv);
        in_pClient->hNxtpSynSrv = nullptr;
    }
    // hStatReporter is cast back to the MN server type it holds and cleared, so it is never used
    // again after the stop.
    TBX_F_MPI_MON_MN_StopMnServer(static_cast<_TBX_S_MPI_MON_MN_SERVER_DATA*>(in_pClient->hStatReporter));
    in_pClient->hStatReporter = nullptr;
    TBX_F_MPI_MON_CLT_PR_DisconnectPlatform(in_pClient);
    TBX_F_MPI_MON_CLT_DSCT_StopDevStateCheckWorkThread(in_pClient);
    TBX_F_MPI_MON_CLT_PR_UninitData(in_pClient);
    delete in_pClient;
}

// The defaults are set before anything that can fail, so creation failures later on still find the
// timeouts and English as the message language. Each failure sets its own last error with code 1
// and returns 0, leaving the cleanup to DestroyClient.
int TBX_F_MPI_MON_CLT_PR_InitData(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    if (io_pClient == nullptr) {
        return 0;
    }
    io_pClient->iStreamTimeoutSec = TBX_D_MPI_MON_CLT_STREAM_TIMEOUT_SEC;
    io_pClient->iStreamSrvCallTimeout = TBX_D_MPI_MON_CLT_STREAM_SRV_CALL_TIMEOUT_MS;
    io_pClient->iDevCheckInterval = TBX_D_MPI_MON_CLT_DEV_CHECK_INTERVAL_SEC;
    io_pClient->dwMsgLanguage = TBX_D_MPI_MON_MSG_LANGUAGE_ENGLISH;
    io_pClient->iCallTimeout = TBX_D_MPI_MON_CLT_CALL_TIMEOUT_MS;
    // The || chain stops at the first failing queue, so the queues after it are never created.
    if (InitQueue(&io_pClient->hPushMsgQueue, TBX_D_MPI_MON_CLT_PUSH_QUEUE_SIZE) != 1 ||
        InitQueue(&io_pClient->hUpOrderQueue, TBX_D_MPI_MON_CLT_UP_ORDER_QUEUE_SIZE) != 1 ||
        InitQueue(&io_pClient->hNxtpEventQueue, TBX_D_MPI_MON_CLT_NXTP_EVENT_QUEUE_SIZE) != 1 ||
        InitQueue(&io_pClient->hStateEventQueue, TBX_D_MPI_MON_CLT_STATE_EVENT_QUEUE_SIZE) != 1 ||
        InitQueue(&io_pClient->hNetEventQueue, TBX_D_MPI_MON_CLT_NET_EVENT_QUEUE_SIZE) != 1) {
        TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(1, kTextFailQueue);
        return 0;
    }
    // Each mutex is made only if the one before it exists, so the single null check on hTransMutex
    // covers all three.
    io_pClient->hLocalModeMutex = CreateMutex();
    io_pClient->hCfgMutex = io_pClient->hLocalModeMutex != nullptr ? CreateMutex() : nullptr;
    // Kept outside the counted creation steps, which the record tests enumerate.
    io_pClient->hTransMutex = io_pClient->hCfgMutex != nullptr ? TBX_F_THREAD_Mutex_Create() : nullptr;
    if (io_pClient->hTransMutex == nullptr) {
        TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(1, kTextFailMutex);
        return 0;
    }
    if (TBX_F_MPI_MON_CLT_PR_DevList_Init(io_pClient) != 1) {
        TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(1, kTextFailDevList);
        return 0;
    }
    if (TBX_F_MPI_MON_CLT_PR_UserDevList_InitList(io_pClient) != 1) {
        TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(1, kTextFailParamList);
        return 0;
    }
    return 1;
}

// Releases every part InitData and later use may have set up, nulling pointers and zeroing counts,
// so release calls that reach a member twice do nothing the second time. hCfgMutex is destroyed
// last.
void TBX_F_MPI_MON_CLT_PR_UninitData(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    if (io_pClient == nullptr) {
        return;
    }
    free(io_pClient->pVendorMap);
    io_pClient->pVendorMap = nullptr;
    io_pClient->iVendorMapNum = 0;
    FreeQueue(&io_pClient->hPushMsgQueue);
    FreeQueue(&io_pClient->hUpOrderQueue);
    FreeQueue(&io_pClient->hNxtpEventQueue);
    FreeQueue(&io_pClient->hStateEventQueue);
    FreeQueue(&io_pClient->hNetEventQueue);
    DestroyMutex(&io_pClient->hLocalModeMutex);
    TBX_F_MPI_MON_PR_ReleaseConfigData(io_pClient);
    TBX_F_MPI_MON_MNLD_DM_ReleaseAllDev(&io_pClient->stLocalList);
    TBX_F_MPI_MON_MNLD_DM_ReleaseLocalNodeList(&io_pClient->stLocalList);
    TBX_F_MPI_MON_CLT_PR_DevList_Uninit(io_pClient);
    TBX_F_MPI_MON_CLT_PR_UserDevList_UninitList(io_pClient);
    // Each wait slot's event and receive buffer is freed on its own, so slots used only in part
    // are handled too.
    for (_TBX_S_MPI_MON_CLT_TRANS_WAIT_DATA& t : io_pClient->stTransWait) {
        if (t.hEvent != nullptr) {
            TBX_F_THREAD_Event_Destroy(t.hEvent);
            t.hEvent = nullptr;
        }
        free(t.pRecvBuf);
        t.pRecvBuf = nullptr;
    }
    DestroyMutex(&io_pClient->hTransMutex);
    for (_TBX_S_MPI_MON_CLT_NET_PORT_DATA& p : io_pClient->stNetPort) {
        free(p.pRecvBuf);
        p.pRecvBuf = nullptr;
    }
    free(io_pClient->pRecvBuf);
    io_pClient->pRecvBuf = nullptr;
    io_pClient->iRecvBufCap = 0;
    io_pClient->iRecvLen = 0;
    DestroyMutex(&io_pClient->hCfgMutex);
}

// Reads into a local first, so a failed read leaves stCfg unchanged; dwIfReadCfg is set only after
// a successful read.
int TBX_F_MPI_MON_CLT_PR_ReadConfigFile(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    if (io_pClient == nullptr || io_pClient->hCfgMutex == nullptr) {
        return 0;
    }
    _TBX_S_MPI_MON_CLIENT_CFG_DATA cfg;
    if (TBX_F_MPI_MON_MNLD_DM_ReadConfigData(&cfg) != 1) {
        return 0;
    }
    TBX_F_THREAD_Mutex_Lock(io_pClient->hCfgMutex);
    io_pClient->stCfg = cfg;
    io_pClient->dwIfReadCfg = 1;
    TBX_F_THREAD_Mutex_Unlock(io_pClient->hCfgMutex);
    return 1;
}

// Stamps the current configuration version, copies the data under the lock and writes it out with
// the lock released.
int TBX_F_MPI_MON_CLT_PR_WriteConfigFile(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    if (io_pClient == nullptr || io_pClient->hCfgMutex == nullptr) {
        return 0;
    }
    TBX_F_THREAD_Mutex_Lock(io_pClient->hCfgMutex);
    io_pClient->stCfg.dwCfgVer = TBX_D_MPI_MON_CLIENT_CFG_VER;
    const _TBX_S_MPI_MON_CLIENT_CFG_DATA cfg = io_pClient->stCfg;
    TBX_F_THREAD_Mutex_Unlock(io_pClient->hCfgMutex);
    return TBX_F_MPI_MON_MNLD_DM_WriteConfigData(&cfg);
}

// The file is read only when online and with no specified server, and a failed read only logs. A
// configuration saved for another entry server is reset. With a specified server, if any transfer
// or auth field is missing, all four fields are set to the entry server; for example a transfer
// port of 0 also replaces an auth server that was already set.
void TBX_F_MPI_MON_CLT_PR_LoadConfig(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, int32_t in_iConnectSpecServer) {
    if (io_pClient->dwOfflineMode.load() == 0 && in_iConnectSpecServer == 0 &&
        TBX_F_MPI_MON_CLT_PR_ReadConfigFile(io_pClient) != 1) {
        TBX_F_LOG_SR_ShowInfo("读取配置文件失败!");
    }
    TBX_F_THREAD_Mutex_Lock(io_pClient->hCfgMutex);
    _TBX_S_MPI_MON_CLIENT_CFG_DATA& cfg = io_pClient->stCfg;
    if (strncmp(cfg.sEntrySrvAddr, io_pClient->sEntrySrvAddr, sizeof cfg.sEntrySrvAddr) != 0 ||
        cfg.usEntrySrvPort != io_pClient->usEntrySrvPort) {
        // Saved for another entry server: nothing of it holds for this one.
        cfg = _TBX_S_MPI_MON_CLIENT_CFG_DATA{};
        cfg.dwCfgVer = TBX_D_MPI_MON_CLIENT_CFG_VER;
        tbxbo::CopyText(cfg.sEntrySrvAddr, sizeof cfg.sEntrySrvAddr, io_pClient->sEntrySrvAddr);
        cfg.usEntrySrvPort = io_pClient->usEntrySrvPort;
    }
    if (in_iConnectSpecServer != 0 && (cfg.sTransSrvAddr[0] == '\0' || cfg.usTransSrvPort == 0 ||
                                       cfg.sAuthSrvAddr[0] == '\0' || cfg.usAuthSrvPort == 0)) {
        tbxbo::CopyText(cfg.sTransSrvAddr, sizeof cfg.sTransSrvAddr, io_pClient->sEntrySrvAddr);
        cfg.usTransSrvPort = io_pClient->usEntrySrvPort;
        tbxbo::CopyText(cfg.sAuthSrvAddr, sizeof cfg.sAuthSrvAddr, io_pClient->sEntrySrvAddr);
        cfg.usAuthSrvPort = io_pClient->usEntrySrvPort;
    }
    TBX_F_THREAD_Mutex_Unlock(io_pClient->hCfgMutex);
}

// Creates the wait object, adds the five queue read events at indexes 0 to 4, starts a socket
// server with no thread of its own, then starts the worker thread. Any failure calls StopServer,
// which undoes whatever already exists.
int TBX_F_MPI_MON_CLT_PR_StartServer(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    if (io_pClient == nullptr) {
        return 0;
    }
    io_pClient->hWaitObj = TBX_F_MPI_MON_CLT_PR_FailStep() ? nullptr : TBX_F_THREAD_WaitObj_Create();
    if (io_pClient->hWaitObj == nullptr) {
        TBX_F_LOG_SR_WriteLog("TBX_F_SMP_TRANS_PR_StartServer TBX_F_THREAD_WaitObj_Create fail.", 2);
        TBX_F_MPI_MON_CLT_PR_StopServer(io_pClient);
        return 0;
    }
    // Indexes 0 to 4 of the wait, in this order.
    void* const queues[] = {io_pClient->hUpOrderQueue, io_pClient->hNxtpEventQueue,
                            io_pClient->hStateEventQueue, io_pClient->hNetEventQueue,
                            io_pClient->stDsct.hResultQueue};
    // Each add is a counted creation step, so a fail step can stop the setup at any one of the
    // five queues.
    for (void* queue : queues) {
        if (TBX_F_MPI_MON_CLT_PR_FailStep() ||
            TBX_F_THREAD_WaitObj_AddEvent(io_pClient->hWaitObj,
                                          TBX_F_TOOLS_QUEUE_GetReadEventHandle(queue)) != 1) {
            TBX_F_LOG_SR_WriteLog("TBX_F_SMP_TRANS_PR_StartServer TBX_F_THREAD_WaitObj_AddEvent fail.", 2);
            TBX_F_MPI_MON_CLT_PR_StopServer(io_pClient);
            return 0;
        }
    }
    // Because the server has no thread of its own, DoEvent's DoNetEvent call on the worker thread
    // is the only thing that runs it.
    io_pClient->hNetServer =
        TBX_F_MPI_MON_CLT_PR_FailStep()
            ? nullptr
            : TBX_F_NETCOM_StartNetServerByNoThread(TBX_F_NETCOM_MPI_MON_CLT_PR_EventCallback, io_pClient, 0);
    if (io_pClient->hNetServer == nullptr) {
        TBX_F_LOG_SR_WriteLog("TBX_F_SMP_TRANS_PR_StartServer StartNetServer fail.", 2);
        TBX_F_MPI_MON_CLT_PR_StopServer(io_pClient);
        return 0;
    }
    if (TBX_F_MPI_MON_CLT_PR_StartThread(io_pClient) != 1) {
        TBX_F_LOG_SR_WriteLog("TBX_F_SMP_TRANS_PR_StartServer TBX_F_MPI_MON_CLT_PR_StartThread fail.", 2);
        TBX_F_MPI_MON_CLT_PR_StopServer(io_pClient);
        return 0;
    }
    return 1;
}

void TBX_F_MPI_MON_CLT_PR_StopServer(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    if (io_pClient == nullptr) {
        return;
    }
    // The worker thread is stopped first, since it drives the socket server and waits on hWaitObj,
    // which are closed next.
    TBX_F_MPI_MON_CLT_PR_QuitThread(io_pClient);
    if (io_pClient->hNetServer != nullptr) {
        TBX_F_NETCOM_CloseNetServer(io_pClient->hNetServer);
        io_pClient->hNetServer = nullptr;
    }
    if (io_pClient->hWaitObj != nullptr) {
        TBX_F_THREAD_WaitObj_Destroy(io_pClient->hWaitObj);
        io_pClient->hWaitObj = nullptr;
    }
}

// Fails if a thread already exists. The run flag is set before the thread starts so its loop runs
// at once, and it is cleared again if the thread cannot be created.
int TBX_F_MPI_MON_CLT_PR_StartThread(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    if (io_pClient == nullptr || io_pClient->hThread != nullptr) {
        return 0;
    }
    io_pClient->dwRunFlag = 1;
    if (!TBX_F_MPI_MON_CLT_PR_FailStep()) {
        io_pClient->hThread = TBX_F_THREAD_CreateThread(TBX_F_MPI_MON_CLT_PR_ThreadWork, io_pClient);
    }
    if (io_pClient->hThread == nullptr) {
        io_pClient->dwRunFlag = 0;
        return 0;
    }
    return 1;
}

// The thread sees the cleared flag at its next pass, after up to TBX_D_MPI_MON_CLT_WORK_WAIT_MS
// plus one DoTimer. The handle is cleared whatever the wait returns.
void TBX_F_MPI_MON_CLT_PR_QuitThread(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    if (io_pClient == nullptr) {
        return;
    }
    io_pClient->dwRunFlag = 0;
    if (io_pClient->hThread != nullptr) {
        TBX_F_THREAD_WaitExitThread(io_pClient->hThread, TBX_D_MPI_MON_CLT_THREAD_EXIT_WAIT_MS);
        io_pClient->hThread = nullptr;
    }
}

void TBX_F_MPI_MON_CLT_PR_ThreadWork(void* in_pClient) {
    auto* client = static_cast<_TBX_S_MPI_MON_CLIENT_DATA*>(in_pClient);
    // Each pass serves at most one queue item and then the timer work, so the timer runs at least
    // once per wait period.
    while (client->dwRunFlag.load() != 0) {
        TBX_F_MPI_MON_CLT_PR_DoEvent(client, TBX_D_MPI_MON_CLT_WORK_WAIT_MS);
        TBX_F_MPI_MON_CLT_PR_DoTimer(client);
    }
}

void TBX_F_MPI_MON_CLT_PR_DoEvent(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, int in_iWaitMs) {
    // The record's socket server runs inside this thread: one pass without waiting; its
    // events come back through the socket-event queue.
    TBX_F_NETCOM_DoNetEvent(io_pClient->hNetServer, 0);
    // An index of -1 falls to the default branch and does nothing. Values below -1 are treated as
    // failure, and the sleep keeps the loop from spinning on a broken wait object.
    const int index = TBX_F_THREAD_WaitObj_WaitEvent(io_pClient->hWaitObj, 0, in_iWaitMs);
    if (index < -1) {
        TBX_F_LOG_SR_WriteLog("TBX_F_MPI_MON_CLT_PR_DoEvent TBX_F_THREAD_WaitObj_WaitEvent fail.", 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(TBX_D_MPI_MON_CLT_WORK_WAIT_MS));
        return;
    }
    // Handles one item from the signalled queue on each pass; any other items are left for later
    // passes.
    switch (index) {
    case TBX_D_MPI_MON_CLT_WAIT_UP_ORDER:
        TBX_F_MPI_MON_CLT_PR_DoUpOrderQueue(io_pClient);
        break;
    case TBX_D_MPI_MON_CLT_WAIT_NXTP_EVENT:
        TBX_F_MPI_MON_CLT_PR_DoNxtpEventQueue(io_pClient);
        break;
    case TBX_D_MPI_MON_CLT_WAIT_STATE_EVENT:
        TBX_F_MPI_MON_CLT_PR_DoStateEventQueue(io_pClient);
        break;
    case TBX_D_MPI_MON_CLT_WAIT_NET_EVENT:
        TBX_F_MPI_MON_CLT_PR_DoNetRecvQueue(io_pClient);
        break;
    case TBX_D_MPI_MON_CLT_WAIT_CHECK_RESULT:
        TBX_F_MPI_MON_CLT_PR_DoDevStateCheckResultQueue(io_pClient);
        break;
    default:
        break;
    }
}

// The first device-state query waits until the bus state is 2 and, when online, until the device
// list is ready. After that, a query is sent once interval seconds have passed or when one is
// asked for. For example, with interval 30 and the last query at 1000 ms, a query is sent at 31000
// ms.
void TBX_F_MPI_MON_CLT_PR_DoTimer(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    TBX_F_MPI_MON_CLT_PR_AUTH_DoAuthConnState(io_pClient);
    const int64_t now = TBX_F_SYS_CLOCK_NowMs(&io_pClient->stClock);
    int32_t interval = io_pClient->iQueryDevStateInterval.load();
    if (interval <= 0) {
        // A non-positive configured interval falls back to the default in seconds.
        interval = TBX_D_MPI_MON_CLT_QUERY_DEV_STATE_INTERVAL_SEC;
    }
    if (now < io_pClient->llLastQueryDevStateMs) {
        io_pClient->llLastQueryDevStateMs = now; // a clock set back restarts the interval
    }
    // Offline the cloud devices are those of the offline lists, which need no login.
    const bool offline = io_pClient->dwOfflineMode.load() != 0;
    if (io_pClient->dwIfQueryDevStateStarted == 0) {
        if (BusConnState(io_pClient) == 2 && (offline || io_pClient->dwIfDevListReady.load() != 0)) {
            if (offline) {
                TBX_F_MPI_MON_MNLD_SendQueryDevStateMsgData(io_pClient);
            } else {
                TBX_F_LOG_SR_ShowInfo("发送查询设备状态的消息数据1.");
                TBX_F_MPI_MON_DevParamList_SendQueryDevStateMsgData(io_pClient);
            }
            io_pClient->dwIfQueryDevStateStarted = 1;
            io_pClient->dwQueryDevStateNow = 0;
            io_pClient->llLastQueryDevStateMs = now;
        }
        return;
    }
    // The request flag is consumed even when the bus is not ready, so such a request sends
    // nothing; the interval check still queries later.
    const bool asked = io_pClient->dwQueryDevStateNow.exchange(0) != 0;
    if ((asked || now - io_pClient->llLastQueryDevStateMs >= static_cast<int64_t>(interval) * 1000) &&
        BusConnState(io_pClient) == 2) {
        if (offline) {
            TBX_F_MPI_MON_MNLD_SendQueryDevStateMsgData(io_pClient);
        } else {
            TBX_F_LOG_SR_ShowInfo("发送查询设备状态的消息数据2.");
            TBX_F_MPI_MON_DevParamList_SendQueryDevStateMsgData(io_pClient);
        }
        io_pClient->llLastQueryDevStateMs = now;
    }
    // Runs when now enters a new whole second. For example, a last run at 1999 ms and now at 2000
    // ms give 2 > 1, so the check work runs at most once per second.
    if (now / 1000 > io_pClient->llLastTimerStepMs / 1000) {
        io_pClient->llLastTimerStepMs = now;
        TBX_F_MPI_MON_CLT_PR_DevParamList_DoDevStateCheckWork(io_pClient);
    }
}

// The item goes into the record's growable receive buffer, which the next take overwrites, so
// handlers must finish with the data before they return. It returns 1 only for a non-empty item,
// and the length is reset first, so a failed take reads as 0.
int TBX_F_MPI_MON_CLT_PR_TakeQueueData(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, void* in_hQueue) {
    io_pClient->iRecvLen = 0;
    return TBX_F_TOOLS_QUEUE_GetDataEx(in_hQueue, &io_pClient->pRecvBuf, &io_pClient->iRecvLen,
                                       &io_pClient->iRecvBufCap, 0) == 1 &&
                   io_pClient->iRecvLen > 0
               ? 1
               : 0;
}

void TBX_F_MPI_MON_CLT_PR_DoUpOrderQueue(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    if (TBX_F_MPI_MON_CLT_PR_TakeQueueData(io_pClient, io_pClient->hUpOrderQueue) == 1) {
        TBX_F_MPI_MON_CLT_PR_ORDER_DoUpOrderData(io_pClient, io_pClient->pRecvBuf, io_pClient->iRecvLen);
    }
}

void TBX_F_MPI_MON_CLT_PR_DoNetRecvQueue(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    if (TBX_F_MPI_MON_CLT_PR_TakeQueueData(io_pClient, io_pClient->hNetEventQueue) == 1) {
        TBX_F_MPI_MON_CLT_PR_DoNetEventData(io_pClient, io_pClient->pRecvBuf, io_pClient->iRecvLen);
    }
}

// Registered in StartBus with the record as its user pointer; the worker thread handles the queued
// event later through DoNxtpEventQueue.
void TBX_F_MPI_MON_CLT_PR_NXTP_SYN_NotTransDataCallback(void* in_pUser, unsigned char* in_pData,
                                                        int in_iDataLen) {
    auto* client = static_cast<_TBX_S_MPI_MON_CLIENT_DATA*>(in_pUser);
    if (client == nullptr || in_pData == nullptr || in_iDataLen <= 0) {
        return;
    }
    // Runs on the bus thread: never waits; a full queue drops the event.
    TBX_F_TOOLS_QUEUE_SetData(client->hNxtpEventQueue, in_pData, in_iDataLen, 0);
}

// Returns 1 in every case, including empty input and a queue write whose result is ignored.
int TBX_F_NETCOM_MPI_MON_CLT_PR_EventCallback(void* in_pUser, const unsigned char* in_pData,
                                              int in_iDataLen) {
    auto* client = static_cast<_TBX_S_MPI_MON_CLIENT_DATA*>(in_pUser);
    if (client == nullptr || in_pData == nullptr || in_iDataLen <= 0) {
        return 1;
    }
    TBX_F_TOOLS_QUEUE_SetData(client->hNetEventQueue, in_pData, in_iDataLen, 0);
    return 1;
}

// Frees the configuration table and zeroes its count, so a second call does nothing.
void TBX_F_MPI_MON_PR_ReleaseConfigData(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    if (io_pClient == nullptr) {
        return;
    }
    free(io_pClient->pCfgTable);
    io_pClient->pCfgTable = nullptr;
    io_pClient->iCfgTableNum = 0;
}

// While a target is set, each call advances the count and returns 1 only on the call whose number
// equals the target. For example, target 3 gives 0, 0, 1, then 0. With no target it returns 0
// without counting.
int TBX_F_MPI_MON_CLT_PR_FailStep() {
    return t_iFailStep > 0 && ++t_iStepCount == t_iFailStep ? 1 : 0;
}
