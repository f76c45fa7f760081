/*
 * Sends request/response transactions to devices on the local network over UDP, and wraps the
 * device-search module for the client interface. One process-wide settings record, guarded by one
 * mutex, holds the broadcast address, two ports and the clock. Every LAN wait reads time through
 * TBX_F_MPI_MON_LAN_NowMs, so an installed clock steps those waits.
 * TBX_F_MPI_MON_LAN_ExecuteTransRequest builds a header plus body, sends it unicast or broadcast,
 * and polls for the reply the reply handler accepts. The device-setting functions at the end build
 * fixed-size bodies with a byte writer and send them through Exchange, always broadcast. The
 * search functions refuse a null module and otherwise hand over to the search server.
 */
#include "TBX_MPI_MON_LanDevRequ.h"

#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_PrClient.h"
#include "TBX_NXTP_SynServer.h"
#include "TBX_SYS_ByteCursor.h"
#include "TBX_SYS_ByteOrder.h"
#include "TBX_SYS_FuncShare.h"
#include "TBX_SYS_Random.h"
#include "TBX_SYS_Socket.h"
#include "TBX_TOOLS_Queue.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ifaddrs.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Shared by every LAN request; readers and writers take mutex before touching the other fields,
// which start at the header's defaults.
struct LanSettings {
    std::mutex mutex;
    // Sixteen bytes hold a dotted IPv4 text of at most 15 characters and its zero, which is why
    // SetTarget refuses a text of 16 or more characters.
    char sAddr[16] = TBX_D_MPI_MON_LAN_BROADCAST_ADDR;
    unsigned short usDevPort = TBX_D_MPI_MON_LAN_DEV_PORT;
    unsigned short usHzxmPort = TBX_D_MPI_MON_LAN_HZXM_PORT;
    // Zero-initialised; SetClock replaces it whole and NowMs works on a copy.
    _TBX_S_SYS_CLOCK tClock{};
};

// A function-local static, built on first use; C++ runs that construction once even when several
// threads make the first call together, so all callers share one record.
LanSettings& Settings() {
    static LanSettings s;
    return s;
}

// A datagram of the LAN protocol is at most this long.
constexpr int kMaxDatagram = 65535;

// out_pAddr is filled only when in_sIp parses as dotted IPv4, so a failed parse leaves the
// caller's address as it was; the port is stored in network order.
bool MakeAddr(const char* in_sIp, unsigned short in_usPort, sockaddr_in* out_pAddr) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(in_usPort);
    if (in_sIp == nullptr || inet_pton(AF_INET, in_sIp, &a.sin_addr) != 1) {
        return false;
    }
    *out_pAddr = a;
    return true;
}

// Null counts as not fitting; in_ulMaxChars excludes the terminating zero, so a 32-byte field is
// checked with 31.
bool TextFits(const char* in_sText, size_t in_ulMaxChars) {
    return in_sText != nullptr && std::strlen(in_sText) <= in_ulMaxChars;
}

} // namespace

int TBX_F_MPI_MON_LAN_SetTarget(const char* in_sBroadcastAddr, unsigned short in_usDevPort,
                                unsigned short in_usHzxmPort) {
    // Null or empty means keep the current address; only a non-empty text is validated.
    const bool setAddr = in_sBroadcastAddr != nullptr && in_sBroadcastAddr[0] != 0;
    sockaddr_in probe{};
    // Validation happens before the lock, so a refused address changes nothing; MakeAddr with port
    // 0 only tests that the text parses.
    if (setAddr && (std::strlen(in_sBroadcastAddr) >= 16 || !MakeAddr(in_sBroadcastAddr, 0, &probe))) {
        return 0;
    }
    LanSettings& s = Settings();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (setAddr) {
        tbxbo::CopyText(s.sAddr, sizeof s.sAddr, in_sBroadcastAddr);
    }
    // Each port is independent and 0 keeps the stored one, so SetTarget(nullptr, 0, 0) returns 1
    // and changes nothing.
    if (in_usDevPort != 0) {
        s.usDevPort = in_usDevPort;
    }
    if (in_usHzxmPort != 0) {
        s.usHzxmPort = in_usHzxmPort;
    }
    return 1;
}

void TBX_F_MPI_MON_LAN_GetTarget(char* out_sBroadcastAddr, unsigned short* out_pusDevPort,
                                 unsigned short* out_pusHzxmPort) {
    LanSettings& s = Settings();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (out_sBroadcastAddr != nullptr) {
        // The caller's buffer must hold 16 bytes; every output pointer is optional.
        tbxbo::CopyText(out_sBroadcastAddr, 16, s.sAddr);
    }
    if (out_pusDevPort != nullptr) {
        *out_pusDevPort = s.usDevPort;
    }
    if (out_pusHzxmPort != nullptr) {
        *out_pusHzxmPort = s.usHzxmPort;
    }
}

void TBX_F_MPI_MON_LAN_SetClock(_TBX_S_SYS_CLOCK in_tClock) {
    LanSettings& s = Settings();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.tClock = in_tClock;
}

int64_t TBX_F_MPI_MON_LAN_NowMs() {
    _TBX_S_SYS_CLOCK c;
    {
        LanSettings& s = Settings();
        std::lock_guard<std::mutex> lock(s.mutex);
        // Only a copy of the clock is taken under the lock, so the clock function itself runs
        // without holding the settings mutex.
        c = s.tClock;
    }
    return TBX_F_SYS_CLOCK_NowMs(&c);
}

void TBX_F_MPI_MON_LAN_Pause(int in_iMs) {
    const int64_t start = TBX_F_MPI_MON_LAN_NowMs();
    // After each 10 ms real sleep the LAN clock is read again, so with a stepped clock the loop
    // ends as soon as the clock has moved in_iMs, however little real time passed; 0 or a negative
    // in_iMs returns at once.
    while (TBX_F_MPI_MON_LAN_NowMs() - start < in_iMs) {
        poll(nullptr, 0, 10);
    }
}

int TBX_F_MPI_MON_LAN_OpenUdp() {
    // Non-blocking, so recvfrom after poll does not stall; close-on-exec keeps the descriptor out
    // of child processes.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    int on = 1;
    // Broadcast permission lets sendto reach the broadcast address; unicast sends do not need it.
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    // A zeroed address binds to every local interface and port 0, so the system picks the port
    // that replies come back to.
    if (bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int TBX_F_MPI_MON_LAN_IsOnLocalSubnet(uint32_t in_dwIpaddr) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return 0;
    }
    int found = 0;
    for (ifaddrs* i = list; i != nullptr && !found; i = i->ifa_next) {
        // Entries without an address or mask, and non-IPv4 entries, cannot be compared and are
        // skipped.
        if (i->ifa_addr == nullptr || i->ifa_netmask == nullptr || i->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        uint32_t addr = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
        uint32_t mask = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr);
        found = mask != 0 && (addr & mask) == (in_dwIpaddr & mask) ? 1 : 0;
    }
    // Once getifaddrs has succeeded the list is freed on every path; a getifaddrs failure reports
    // 0, which sends the caller to broadcast.
    freeifaddrs(list);
    return found;
}

uint32_t TBX_F_MPI_MON_LAN_NewId() {
    uint32_t id = 0;
    // A zero draw is repeated, so the id is never 0; when the random source fails, the 32-bit
    // fallback supplies that draw.
    while (id == 0) {
        if (TBX_F_SYS_RandomBytes(&id, sizeof id) != 1) {
            id = TBX_F_SYS_Random32();
        }
    }
    return id;
}

int TBX_F_MPI_MON_LAN_ExecuteTransRequest(uint32_t in_dwMsgType, const unsigned char* in_pBody,
                                          int in_iBodyLen, unsigned char** io_ppReply, int* out_piReplyLen,
                                          int* out_piResult, int in_iTimeout, const char* in_sUnicastIp) {
    // The type must fit the header's one-byte field, and header plus body must fit in one
    // datagram; the output pointers are required. Any refusal returns 0 without sending.
    if (in_dwMsgType > 255 || in_iBodyLen < 0 || in_iBodyLen > kMaxDatagram - TBX_D_NSCOMMN_HEAD_SIZE ||
        (in_pBody == nullptr && in_iBodyLen > 0) || io_ppReply == nullptr || out_piReplyLen == nullptr ||
        out_piResult == nullptr) {
        return 0;
    }
    char bcast[16];
    unsigned short devPort = 0;
    // The address and device port are read once, so a SetTarget during the wait does not change
    // where the reply is expected from.
    TBX_F_MPI_MON_LAN_GetTarget(bcast, &devPort, nullptr);
    sockaddr_in to{};
    bool unicast = false;
    // Unicast is used only when the text parses and the address lies on a local subnet; every
    // other case, including a null in_sUnicastIp, falls back to broadcast.
    if (in_sUnicastIp != nullptr && MakeAddr(in_sUnicastIp, devPort, &to)) {
        unicast = TBX_F_MPI_MON_LAN_IsOnLocalSubnet(ntohl(to.sin_addr.s_addr)) == 1;
    }
    if (!unicast && !MakeAddr(bcast, devPort, &to)) {
        return 0;
    }
    // A fresh random id for each transaction goes to the reply handler, together with the type and
    // device port, so that it can match a reply to this request.
    const uint32_t transId = TBX_F_MPI_MON_LAN_NewId();
    std::vector<unsigned char> msg(static_cast<size_t>(TBX_D_NSCOMMN_HEAD_SIZE + in_iBodyLen));
    // The header's length field is the whole message size, header included; the checks above keep
    // it within 16 bits.
    _TBX_S_NSCOMMN_HEAD head{TBX_D_NSCOMMN_MAGIC,
                             static_cast<uint16_t>(msg.size()),
                             static_cast<uint8_t>(in_dwMsgType),
                             0,
                             transId,
                             0};
    TBX_F_NSCOMMN_HEAD_Write(&head, msg.data(), static_cast<int>(msg.size()));
    if (in_iBodyLen > 0) {
        std::memcpy(msg.data() + TBX_D_NSCOMMN_HEAD_SIZE, in_pBody, static_cast<size_t>(in_iBodyLen));
    }
    int fd = TBX_F_MPI_MON_LAN_OpenUdp();
    if (fd < 0) {
        TBX_F_LOG_SR_WriteLog("TBX_F_MPI_MON_LAN_ExecuteTransRequest socket fail.", 2);
        return 0;
    }
    if (sendto(fd, msg.data(), msg.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) !=
        static_cast<ssize_t>(msg.size())) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_MPI_MON_LAN_ExecuteTransRequest sendto fail: %d.", errno);
        close(fd);
        return 0;
    }
    // One byte more than the largest accepted datagram: a received length above kMaxDatagram shows
    // the datagram was too long, and it is skipped.
    std::vector<unsigned char> buf(kMaxDatagram + 1);
    const int64_t start = TBX_F_MPI_MON_LAN_NowMs();
    int answered = 0;
    // The 100 ms poll runs on real time while the timeout runs on the LAN clock; a stray or
    // malformed datagram costs one pass, and the loop ends at the first datagram the reply handler
    // accepts.
    while (!answered && TBX_F_MPI_MON_LAN_NowMs() - start < in_iTimeout) {
        pollfd p{fd, POLLIN, 0};
        // Timeouts and poll errors alike just lead back to the deadline check.
        if (poll(&p, 1, 100) <= 0) {
            continue;
        }
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        ssize_t n = recvfrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n <= 0 || n > kMaxDatagram) {
            continue;
        }
        // The handler gets the sender's port in host order plus the expected type, id and device
        // port; its return value becomes this function's result.
        answered = TBX_F_MPI_MON_SEARCH_DoTransReply(buf.data(), static_cast<int>(n), ntohs(from.sin_port),
                                                     in_dwMsgType, transId, devPort, io_ppReply,
                                                     out_piReplyLen, out_piResult);
    }
    // Once opened, the socket is closed on every exit.
    close(fd);
    return answered;
}

// ---------------------------------------------------------------------------------------
// Search pass-throughs
// ---------------------------------------------------------------------------------------

_TBX_S_MPI_MON_SEARCH_DEV_MODULE* TBX_F_MPI_MON_CLT_StartSearchDev(int in_iAutoRefresh,
                                                                   int in_iRefreshInterval) {
    // calloc hands the search server zeroed fields; on success the caller owns the module until
    // TBX_F_MPI_MON_CLT_StopSearchDev.
    auto* m = static_cast<_TBX_S_MPI_MON_SEARCH_DEV_MODULE*>(
        std::calloc(1, sizeof(_TBX_S_MPI_MON_SEARCH_DEV_MODULE)));
    if (m == nullptr) {
        TBX_F_LOG_SR_WriteLog("TBX_F_MPI_MON_CLT_StartSearchDev malloc fail.", 2);
        return nullptr;
    }
    if (TBX_F_MPI_MON_SEARCH_StartDevSearchServer(m, in_iRefreshInterval, nullptr,
                                                  static_cast<uint32_t>(in_iAutoRefresh)) != 1) {
        TBX_F_LOG_SR_WriteLog(
            "TBX_F_MPI_MON_CLT_StartSearchDev TBX_F_MPI_MON_SEARCH_StartDevSearchServer fail.", 2);
        // A module whose server failed to start is freed here, so the caller only ever sees null.
        std::free(m);
        return nullptr;
    }
    return m;
}

_TBX_S_MPI_MON_SEARCH_DEV_MODULE*
TBX_F_MPI_MON_CLT_StartSearchDevEx(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int in_iAutoRefresh,
                                   int in_iRefreshInterval) {
    if (in_hMonClient == nullptr) {
        TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(12, "参数错误：in_hMonClient");
        return nullptr;
    }
    auto* m = static_cast<_TBX_S_MPI_MON_SEARCH_DEV_MODULE*>(
        std::calloc(1, sizeof(_TBX_S_MPI_MON_SEARCH_DEV_MODULE)));
    if (m == nullptr) {
        TBX_F_LOG_SR_WriteLog("TBX_F_MPI_MON_CLT_StartSearchDevEx malloc fail.", 2);
        return nullptr;
    }
    // The bus must be able to name its server; the flag does not change the search.
    char flag[64] = {};
    // The flag's text is discarded; only the call's success matters here.
    if (TBX_F_NXTP_SYN_GetServerFlag(in_hMonClient->hNxtpSynSrv, flag) != 1) {
        TBX_F_LOG_SR_WriteLog("TBX_F_MPI_MON_CLT_StartSearchDevEx TBX_F_NXTP_SYN_GetServerFlag fail.", 2);
        std::free(m);
        return nullptr;
    }
    if (TBX_F_MPI_MON_SEARCH_StartDevSearchServer(m, in_iRefreshInterval, nullptr,
                                                  static_cast<uint32_t>(in_iAutoRefresh)) != 1) {
        TBX_F_LOG_SR_WriteLog(
            "TBX_F_MPI_MON_CLT_StartSearchDevEx TBX_F_MPI_MON_SEARCH_StartDevSearchServer fail.", 2);
        std::free(m);
        return nullptr;
    }
    return m;
}

void TBX_F_MPI_MON_CLT_StopSearchDev(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* in_hSearch) {
    if (in_hSearch == nullptr) {
        return;
    }
    // The server is stopped before the calloc'd module is freed, so pass only modules from the two
    // start functions.
    TBX_F_MPI_MON_SEARCH_StopDevSearchServer(in_hSearch);
    std::free(in_hSearch);
}

void TBX_F_MPI_MON_CLT_SetRefreshMode(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* in_hSearch, uint32_t in_dwAutoRefresh,
                                      int in_iRefreshInterval) {
    if (in_hSearch != nullptr) {
        TBX_F_MPI_MON_SEARCH_SetRefreshMode(in_hSearch, in_dwAutoRefresh, in_iRefreshInterval);
    }
}

int TBX_F_MPI_MON_CLT_RequRefresh(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* in_hSearch) {
    // Each pass-through returns 0 for a null module and otherwise the search function's own
    // result.
    return in_hSearch == nullptr ? 0 : TBX_F_MPI_MON_SEARCH_RequRefresh(in_hSearch);
}

int TBX_F_MPI_MON_CLT_GetSearchDevTable(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* in_hSearch, int* out_piCount,
                                        _TBX_S_MPI_MON_SEARCH_DEV_DATA** out_ppRows) {
    return in_hSearch == nullptr ? 0 : TBX_F_MPI_MON_SEARCH_GetDevTable(in_hSearch, out_piCount, out_ppRows);
}

int TBX_F_MPI_MON_CLT_ModifySearchDevId(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* in_hSearch,
                                        const char* in_sOldDevId, const char* in_sNewDevId) {
    return in_hSearch == nullptr
               ? 0
               : TBX_F_MPI_MON_SEARCH_ModifySearchDevId(in_hSearch, in_sOldDevId, in_sNewDevId);
}

int TBX_F_MPI_MON_CLT_ModifySearchDevName(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* in_hSearch, const char* in_sDevId,
                                          const char* in_sNewName) {
    return in_hSearch == nullptr
               ? 0
               : TBX_F_MPI_MON_SEARCH_ModifySearchDevName(in_hSearch, in_sDevId, in_sNewName);
}

int TBX_F_MPI_MON_CLT_TraceDevLogInfo(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* in_hSearch, const char* in_sMac,
                                      uint32_t in_dwOn) {
    return in_hSearch == nullptr ? 0 : TBX_F_MPI_MON_SEARCH_TraceDevLogInfo(in_hSearch, in_sMac, in_dwOn);
}

int TBX_F_MPI_MON_CLT_RequSearchSdkDev(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* in_hSearch) {
    return in_hSearch == nullptr ? 0 : TBX_F_MPI_MON_SEARCH_RequSearchSdkDev(in_hSearch);
}

int TBX_F_MPI_MON_CLT_GetSearchSdkDevTable(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* in_hSearch, int* out_piCount,
                                           _TBX_S_MPI_MON_SEARCH_SDK_DEV_DATA** out_ppRows) {
    return in_hSearch == nullptr ? 0
                                 : TBX_F_MPI_MON_SEARCH_GetSdkDevTable(in_hSearch, out_piCount, out_ppRows);
}

int TBX_F_MPI_MON_CLT_TraceSdkDevLogInfo(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* in_hSearch, uint32_t in_dwSdkDevId,
                                         uint32_t in_dwOn) {
    return in_hSearch == nullptr
               ? 0
               : TBX_F_MPI_MON_SEARCH_TraceSdkDevLogInfo(in_hSearch, in_dwSdkDevId, in_dwOn);
}

int TBX_F_MPI_MON_CLT_SetSdkDevParam(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* in_hSearch, uint32_t in_dwSdkDevId,
                                     uint32_t in_dwValue) {
    return in_hSearch == nullptr ? 0
                                 : TBX_F_MPI_MON_SEARCH_SetSdkDevParam(in_hSearch, in_dwSdkDevId, in_dwValue);
}

namespace {

int TakeLogLine(void* in_hQueue, char* out_sText, int in_iCapacity) {
    if (in_hQueue == nullptr || out_sText == nullptr || in_iCapacity <= 0) {
        return 0;
    }
    unsigned char* line = nullptr;
    int len = 0;
    int cap = 0;
    // The last argument 0 takes a line only if one is already queued; on failure any buffer the
    // queue handed out is still freed.
    if (TBX_F_TOOLS_QUEUE_GetDataEx(in_hQueue, &line, &len, &cap, 0) != 1 || line == nullptr) {
        std::free(line);
        return 0;
    }
    // Bounding strnlen by the queued length keeps an unterminated line from being read past its
    // end.
    size_t textLen = strnlen(reinterpret_cast<const char*>(line), static_cast<size_t>(len));
    // At most capacity - 1 bytes are copied so the zero always fits. For example, capacity 8 and a
    // 10-byte line give 7 bytes, and the rest is lost because the line has already left the queue.
    size_t copy =
        textLen < static_cast<size_t>(in_iCapacity - 1) ? textLen : static_cast<size_t>(in_iCapacity - 1);
    std::memcpy(out_sText, line, copy);
    out_sText[copy] = '\0';
    std::free(line);
    return 1;
}

} // namespace

int TBX_F_MPI_MON_CLT_GetDevLogInfo(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* in_hSearch, char* out_sText,
                                    int in_iCapacity) {
    // Device logs and SDK device logs are separate queues of the same module.
    return in_hSearch == nullptr ? 0 : TakeLogLine(in_hSearch->hLogQueue, out_sText, in_iCapacity);
}

int TBX_F_MPI_MON_CLT_GetSdkDevLogInfo(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* in_hSearch, char* out_sText,
                                       int in_iCapacity) {
    return in_hSearch == nullptr ? 0 : TakeLogLine(in_hSearch->hSdkLogQueue, out_sText, in_iCapacity);
}

// ---------------------------------------------------------------------------------------
// LAN device settings
// ---------------------------------------------------------------------------------------

namespace {

// Waits for a device answer, in milliseconds of the LAN clock; the rename uses the shorter one.
constexpr int kDefaultTimeout = 10000;
constexpr int kNameTimeout = 5000;

// One exchange: the device's result and its reply body (freed here). -2 for no reply.
int Exchange(uint32_t in_dwType, const std::vector<unsigned char>& in_body, int in_iTimeout,
             std::vector<unsigned char>* out_pReply) {
    unsigned char* reply = nullptr;
    int replyLen = 0;
    int result = 0;
    int got =
        TBX_F_MPI_MON_LAN_ExecuteTransRequest(in_dwType, in_body.data(), static_cast<int>(in_body.size()),
                                              &reply, &replyLen, &result, in_iTimeout, nullptr);
    // The reply is copied only for a successful exchange with a non-empty body; a null out_pReply
    // discards it.
    if (got == 1 && out_pReply != nullptr && reply != nullptr && replyLen > 0) {
        out_pReply->assign(reply, reply + replyLen);
    }
    std::free(reply);
    // Without a reply the device result carries nothing, so -2 stands in its place.
    return got == 1 ? result : -2;
}

bool MacBytes(const char* in_sMac, unsigned char* out_pMac) {
    // Turns a MAC text into its six bytes; null or an unparsable text gives false, and the request
    // is refused before any traffic.
    return in_sMac != nullptr && TBX_F_SYS_GetBitMacAddr(in_sMac, out_pMac) == 1;
}

int DeviceResult(int in_iExchange) {
    // The forms that return the device's result report a missing reply as
    // TBX_D_MPI_MON_CLT_LAN_NO_REPLY and pass every other result through.
    return in_iExchange == -2 ? TBX_D_MPI_MON_CLT_LAN_NO_REPLY : in_iExchange;
}

} // namespace

int TBX_F_MPI_MON_CLT_ReadNtsDevParamReply(const unsigned char* in_pReply, int in_iLen, const char* in_sDevId,
                                           unsigned char* out_pParam) {
    if (in_pReply == nullptr || in_iLen < TBX_D_MPI_MON_CLT_NTS_PARAM_SIZE || in_sDevId == nullptr ||
        out_pParam == nullptr) {
        return 0;
    }
    // The first 32 bytes hold the requested device id, not the reply's, and bytes 32 to 199 come
    // from the reply; bytes beyond 200 are ignored.
    std::memset(out_pParam, 0, 32);
    tbxbo::CopyText(reinterpret_cast<char*>(out_pParam), 32, in_sDevId);
    std::memcpy(out_pParam + 32, in_pReply + 32, TBX_D_MPI_MON_CLT_NTS_PARAM_SIZE - 32);
    return 1;
}

int TBX_F_MPI_MON_CLT_QueryNtsDevParam(const char* in_sDevId, unsigned char* out_pParam) {
    if (!TextFits(in_sDevId, 31) || out_pParam == nullptr) {
        return 0;
    }
    // The request body is a full 200-byte record with only the device id set.
    std::vector<unsigned char> body(TBX_D_MPI_MON_CLT_NTS_PARAM_SIZE, 0);
    tbxbo::Writer w(body.data(), body.size());
    w.Text(in_sDevId, 32);
    std::vector<unsigned char> reply;
    // Any non-zero result, including no reply, returns 0 and leaves out_pParam untouched.
    if (Exchange(7, body, kDefaultTimeout, &reply) != 0) {
        return 0;
    }
    return TBX_F_MPI_MON_CLT_ReadNtsDevParamReply(reply.data(), static_cast<int>(reply.size()), in_sDevId,
                                                  out_pParam);
}

int TBX_F_MPI_MON_CLT_ModifyDevRegSrvAddr(const char* in_sDevId, const char* in_sAddr,
                                          unsigned short in_usPort) {
    if (!TextFits(in_sDevId, 31) || !TextFits(in_sAddr, 127)) {
        return 0;
    }
    // 164 bytes: id 32, address 128, port 2 and two zero bytes.
    std::vector<unsigned char> body(164, 0);
    tbxbo::Writer w(body.data(), body.size());
    w.Text(in_sDevId, 32);
    w.Text(in_sAddr, 128);
    w.U16(in_usPort);
    w.U16(0);
    return Exchange(8, body, kDefaultTimeout, nullptr) == 0 ? 1 : 0;
}

int TBX_F_MPI_MON_CLT_ModifyDevTraceParam(const char* in_sDevId, int in_iA, int in_iB, int in_iC, int in_iD,
                                          const char* in_sText, int in_iE) {
    if (!TextFits(in_sDevId, 31) || !TextFits(in_sText, 15)) {
        return 0;
    }
    // 68 bytes: id 32, two 32-bit values, a 16-bit value and padding, a 32-bit value, a 16-byte
    // text, a 16-bit value and padding; in_iC and in_iE are cut to 16 bits.
    std::vector<unsigned char> body(68, 0);
    tbxbo::Writer w(body.data(), body.size());
    w.Text(in_sDevId, 32);
    w.I32(in_iA);
    w.I32(in_iB);
    w.U16(static_cast<uint16_t>(in_iC));
    w.U16(0);
    w.I32(in_iD);
    w.Text(in_sText, 16);
    w.U16(static_cast<uint16_t>(in_iE));
    w.U16(0);
    return Exchange(9, body, kDefaultTimeout, nullptr) == 0 ? 1 : 0;
}

int TBX_F_MPI_MON_CLT_ModifyDevName(int in_iVendorId, const char* in_sDevId, const char* in_sMac,
                                    const char* in_sNewName) {
    unsigned char mac[6];
    // The new name may have 33 characters because its field is 34 bytes.
    if (!TextFits(in_sDevId, 31) || !TextFits(in_sNewName, 33) || !MacBytes(in_sMac, mac)) {
        return 0;
    }
    // 76 bytes: vendor id 4, device id 32, MAC 6, name 34.
    std::vector<unsigned char> body(76, 0);
    tbxbo::Writer w(body.data(), body.size());
    w.I32(in_iVendorId);
    w.Text(in_sDevId, 32);
    w.Bytes(mac, 6);
    w.Text(in_sNewName, 34);
    // Uses the 5 s wait; returns 1 only when the device answers 0.
    return Exchange(15, body, kNameTimeout, nullptr) == 0 ? 1 : 0;
}

int TBX_F_MPI_MON_CLT_ModifyDevId(const char* in_sMac, const char* in_sNewDevId) {
    unsigned char mac[6];
    // A refusal here is -1, while the device's own results and the no-reply code come through
    // DeviceResult.
    if (!TextFits(in_sNewDevId, 31) || !MacBytes(in_sMac, mac)) {
        return -1;
    }
    // 38 bytes: the MAC, then the new id.
    std::vector<unsigned char> body(38, 0);
    tbxbo::Writer w(body.data(), body.size());
    w.Bytes(mac, 6);
    w.Text(in_sNewDevId, 32);
    return DeviceResult(Exchange(16, body, kDefaultTimeout, nullptr));
}

int TBX_F_MPI_MON_CLT_ModifyDevAuthCode(const char* in_sMac, const char* in_sCode) {
    unsigned char mac[6];
    if (!TextFits(in_sCode, 63) || !MacBytes(in_sMac, mac)) {
        return -1;
    }
    // 70 bytes: the MAC, then a 64-byte code.
    std::vector<unsigned char> body(70, 0);
    tbxbo::Writer w(body.data(), body.size());
    w.Bytes(mac, 6);
    w.Text(in_sCode, 64);
    return DeviceResult(Exchange(17, body, kDefaultTimeout, nullptr));
}

int TBX_F_MPI_MON_CLT_ReadDevEmpowerReply(const unsigned char* in_pReply, int in_iLen, int* out_piA,
                                          char* out_sText, int* out_piB, char* out_sText2) {
    if (in_pReply == nullptr || in_iLen < TBX_D_MPI_MON_CLT_EMPOWER_SIZE || out_piA == nullptr ||
        out_sText == nullptr || out_piB == nullptr || out_sText2 == nullptr) {
        return 0;
    }
    // The 176-byte record: 8 bytes skipped (where SetDevEmpower writes the MAC and two zero
    // bytes), a 32-bit value, a 128-byte text, a 32-bit value and a 32-byte text.
    tbxbo::Reader r(in_pReply, static_cast<size_t>(in_iLen));
    r.Skip(8);
    int a = r.I32();
    char text[128];
    r.Text(text, sizeof text);
    int b = r.I32();
    char text2[32];
    r.Text(text2, sizeof text2);
    // The outputs are written only after every field was read, so a failed read leaves them as
    // they were.
    if (!r.Ok()) {
        return 0;
    }
    *out_piA = a;
    // The caller's texts must hold 128 and 32 bytes.
    tbxbo::CopyText(out_sText, sizeof text, text);
    *out_piB = b;
    tbxbo::CopyText(out_sText2, sizeof text2, text2);
    return 1;
}

int TBX_F_MPI_MON_CLT_GetDevEmpower(const char* in_sMac, int* out_piA, char* out_sText, int* out_piB,
                                    char* out_sText2) {
    unsigned char mac[6];
    if (!MacBytes(in_sMac, mac) || out_piA == nullptr || out_sText == nullptr || out_piB == nullptr ||
        out_sText2 == nullptr) {
        return -1;
    }
    std::vector<unsigned char> body(TBX_D_MPI_MON_CLT_EMPOWER_SIZE, 0);
    // The request is a zeroed full record that carries only the MAC.
    std::memcpy(body.data(), mac, 6);
    std::vector<unsigned char> reply;
    // A non-zero device result, or no reply, is returned through DeviceResult before the reply is
    // read.
    int result = Exchange(20, body, kDefaultTimeout, &reply);
    if (result != 0) {
        return DeviceResult(result);
    }
    // A reply shorter than the record cannot fill the outputs.
    return TBX_F_MPI_MON_CLT_ReadDevEmpowerReply(reply.data(), static_cast<int>(reply.size()), out_piA,
                                                 out_sText, out_piB, out_sText2) == 1
               ? 0
               : -1;
}

int TBX_F_MPI_MON_CLT_SetDevEmpower(const char* in_sMac, int in_iA, const char* in_sText, int in_iB,
                                    const char* in_sText2) {
    unsigned char mac[6];
    if (!MacBytes(in_sMac, mac) || !TextFits(in_sText, 127) || !TextFits(in_sText2, 31)) {
        return -1;
    }
    // The same 176-byte layout the reader expects, with the two bytes after the MAC left zero.
    std::vector<unsigned char> body(TBX_D_MPI_MON_CLT_EMPOWER_SIZE, 0);
    tbxbo::Writer w(body.data(), body.size());
    w.Bytes(mac, 6);
    w.U16(0);
    w.I32(in_iA);
    w.Text(in_sText, 128);
    w.I32(in_iB);
    w.Text(in_sText2, 32);
    return DeviceResult(Exchange(21, body, kDefaultTimeout, nullptr));
}
