/*
 * Wraps POSIX sockets in a C-style API whose calls return 1/0 or numeric codes, with optional
 * state and error-text outputs. A process-wide address family (set_ai_family) and a prefix text
 * (set_ai_addr, guarded by a mutex) steer MakeAddr, which turns caller text into a sockaddr. In
 * the IPv6 family, IPv4 text given for connecting or sending is embedded after that prefix by
 * TBX_F_SYS_SOCKET_GetIPV6, and any IPv6 address read back is reduced to IPv4 text by
 * TBX_F_SYS_SOCKET_GetIPV4. Long TCP and UDP sends are cut into pieces of
 * TBX_D_SYS_SOCKET_PIECE_SIZE by SendPieces; for sends, state 0 means done, -1 means retry later
 * and -2 means a hard failure. Waits use poll against a monotonic deadline, and host names resolve
 * through getaddrinfo to lists of IPv4 text.
 */
#include "TBX_SYS_Socket.h"

#include "TBX_SYS_HexDigit.h"
#include "TBX_SYS_Random.h"
#include "TBX_SYS_Thread.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <mutex>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Read by Create, MakeAddr and CheckIpaddr. It is atomic so that set_ai_family can change it while
// other threads build addresses, and set_ai_family stores only AF_INET or AF_INET6.
std::atomic<int> g_iFamily{AF_INET};

// Guards g_sPrefix, which set_ai_addr writes and Prefix reads.
std::mutex g_prefixMutex;
char g_sPrefix[TBX_D_SYS_NAT64_PREFIX_SIZE] = "2001:2:0:1baa::";

// Returns a copy made under the lock, so GetIPV6 formats from a value that cannot change halfway
// through.
std::string Prefix() {
    std::lock_guard<std::mutex> lock(g_prefixMutex);
    return g_sPrefix;
}

// A write to a socket whose peer has gone raises SIGPIPE, and the default action of that signal
// ends the process. Ignoring it turns the event into an EPIPE error from the call. Several entry
// points set the same disposition again, and repeating it changes nothing.
void IgnoreSigpipe() {
    signal(SIGPIPE, SIG_IGN);
}

// A null buffer or a non-positive size means the caller wants no text. Otherwise snprintf
// truncates the text to the buffer and always ends it with a NUL, and a null text writes an empty
// string.
void SetErr(char* out_sErrInfo, int in_iErrInfoLen, const char* in_sText) {
    if (!out_sErrInfo || in_iErrInfoLen <= 0) {
        return;
    }
    std::snprintf(out_sErrInfo, static_cast<size_t>(in_iErrInfoLen), "%s", in_sText ? in_sText : "");
}

void SetSysErr(char* out_sErrInfo, int in_iErrInfoLen, int in_iErrno) {
    char buf[256];
    // The GNU strerror_r returns the text, which may or may not live in buf.
    const char* text = strerror_r(in_iErrno, buf, sizeof(buf));
    SetErr(out_sErrInfo, in_iErrInfoLen, text);
}

// These errno values mean "try again": nothing is ready on a non-blocking socket, or a signal
// interrupted the call. Callers report them as a soft state, not as a failure.
bool SoftErrno(int e) {
    return e == EAGAIN || e == EWOULDBLOCK || e == EINTR;
}

// Sends in_iTotal bytes in pieces of at most TBX_D_SYS_SOCKET_PIECE_SIZE; in_fSend(offset,
// piece) sends one and says whether all of it went. Returns the bytes of the pieces that
// went whole: in_iTotal, or less where a piece failed.
template <class F> int SendPieces(int in_iTotal, F in_fSend) {
    // Each piece is sent only after the one before it has gone whole. With a piece size of 4096, a
    // total of 10000 goes as 4096, 4096 and 1808. If the second piece fails, the result is 4096,
    // and the caller learns the bytes of a part-sent piece separately.
    int sent = 0;
    while (sent < in_iTotal) {
        int piece = in_iTotal - sent;
        if (piece > TBX_D_SYS_SOCKET_PIECE_SIZE) {
            piece = TBX_D_SYS_SOCKET_PIECE_SIZE;
        }
        if (!in_fSend(sent, piece)) {
            return sent;
        }
        sent += piece;
    }
    return sent;
}

// After a failed send the bytes not sent move to the front of the caller's buffer.
void KeepUnsent(unsigned char* io_pData, int in_iSent, int in_iTotal, int* out_piLen) {
    // memmove is needed because the source and destination overlap. With a total of 100 and 40
    // sent, bytes 40..99 move to 0..59 and the length becomes 60.
    std::memmove(io_pData, io_pData + in_iSent, static_cast<size_t>(in_iTotal - in_iSent));
    *out_piLen = in_iTotal - in_iSent;
}

// Two or more colons is how this file tells IPv6 text apart; dotted IPv4 text has none.
int CountColons(const char* s) {
    int n = 0;
    for (; *s; ++s) {
        if (*s == ':') {
            ++n;
        }
    }
    return n;
}

// Copies the text with its terminator only when the whole of it fits. Otherwise it writes nothing
// and returns false, so a truncated address is never parsed.
bool CopyText(char* out, size_t size, const char* text) {
    size_t len = std::strlen(text);
    if (len + 1 > size) {
        return false;
    }
    std::memcpy(out, text, len + 1);
    return true;
}

// Builds the address to send to or connect to (map = true) or to bind (map = false,
// null text = any address) in the current family.
bool MakeAddr(const char* in_sIpaddr, unsigned short in_usPort, bool in_bConnect, sockaddr_storage* out_pAddr,
              socklen_t* out_pLen) {
    // Zeroing the storage leaves every field not set below (flow info, scope id, padding) at 0.
    std::memset(out_pAddr, 0, sizeof(*out_pAddr));
    if (g_iFamily.load() == AF_INET6) {
        auto* a6 = reinterpret_cast<sockaddr_in6*>(out_pAddr);
        a6->sin6_family = AF_INET6;
        a6->sin6_port = htons(in_usPort);
        *out_pLen = sizeof(sockaddr_in6);
        // For a bind, null text means the any address. For a connect or send there is nothing to
        // reach, so the call fails.
        if (!in_sIpaddr) {
            if (in_bConnect) {
                return false;
            }
            a6->sin6_addr = in6addr_any;
            return true;
        }
        // Room for the prefix plus an embedded IPv4 address, or for a full IPv6 text.
        char text[TBX_D_SYS_NAT64_PREFIX_SIZE + 64];
        // Connecting: IPv4 text is placed after the prefix by GetIPV6, and text with two or more
        // colons passes through unchanged.
        if (in_bConnect) {
            if (!TBX_F_SYS_SOCKET_GetIPV6(in_sIpaddr, text, sizeof(text))) {
                return false;
            }
        } else if (CountColons(in_sIpaddr) >= 2) {
            if (!CopyText(text, sizeof(text), in_sIpaddr)) {
                return false;
            }
        } else {
            std::snprintf(text, sizeof(text), "::ffff:%s", in_sIpaddr);
        }
        // inet_pton returns 1 only for well-formed text, so malformed text fails the whole call.
        return inet_pton(AF_INET6, text, &a6->sin6_addr) == 1;
    }
    auto* a4 = reinterpret_cast<sockaddr_in*>(out_pAddr);
    a4->sin_family = AF_INET;
    a4->sin_port = htons(in_usPort);
    *out_pLen = sizeof(sockaddr_in);
    if (!in_sIpaddr) {
        if (in_bConnect) {
            return false;
        }
        a4->sin_addr.s_addr = htonl(INADDR_ANY);
        return true;
    }
    // In the IPv4 family the text must be dotted IPv4; IPv6 text fails here.
    return inet_pton(AF_INET, in_sIpaddr, &a4->sin_addr) == 1;
}

// Address text (always an IPv4 text for the caller's 32-byte slot) and port of a socket
// address.
bool AddrToText(const sockaddr_storage* in_pAddr, char* out_sIpaddr, unsigned short* out_pusPort) {
    char text[INET6_ADDRSTRLEN] = {0};
    unsigned short port = 0;
    if (in_pAddr->ss_family == AF_INET) {
        auto* a4 = reinterpret_cast<const sockaddr_in*>(in_pAddr);
        inet_ntop(AF_INET, &a4->sin_addr, text, sizeof(text));
        port = ntohs(a4->sin_port);
    } else if (in_pAddr->ss_family == AF_INET6) {
        auto* a6 = reinterpret_cast<const sockaddr_in6*>(in_pAddr);
        char v6[INET6_ADDRSTRLEN] = {0};
        inet_ntop(AF_INET6, &a6->sin6_addr, v6, sizeof(v6));
        TBX_F_SYS_SOCKET_GetIPV4(v6, text, sizeof(text));
        port = ntohs(a6->sin6_port);
    } else {
        return false;
    }
    // The caller's buffer is taken to hold TBX_D_SYS_IPADDR_SIZE bytes, and snprintf truncates to
    // that.
    if (out_sIpaddr) {
        std::snprintf(out_sIpaddr, TBX_D_SYS_IPADDR_SIZE, "%s", text);
    }
    if (out_pusPort) {
        *out_pusPort = port;
    }
    return true;
}

// Waits up to in_iTimeout ms (0 = just look) for any of the events or an error condition
// on the descriptor: 1 ready, 0 timeout, -1 error.
int WaitFd(int in_iSocketId, short in_sEvents, int in_iTimeout) {
    if (in_iSocketId < 0) {
        return -1;
    }
    // The deadline is fixed once, so a retry after EINTR waits only for the time that is left. A
    // timeout of 0 or less puts the deadline at now, and poll then just looks.
    int64_t deadline = TBX_F_THREAD_MonotonicMs() + (in_iTimeout > 0 ? in_iTimeout : 0);
    for (;;) {
        int64_t left = deadline - TBX_F_THREAD_MonotonicMs();
        if (left < 0) {
            left = 0;
        }
        pollfd p{};
        p.fd = in_iSocketId;
        p.events = in_sEvents;
        // poll also reports POLLERR and POLLHUP without being asked, so an error condition counts
        // as ready and the caller's next call finds the error. POLLNVAL means the descriptor is
        // not open.
        int r = poll(&p, 1, static_cast<int>(left));
        if (r > 0) {
            return (p.revents & POLLNVAL) ? -1 : 1;
        }
        // poll can return 0 a little before the deadline because of clock rounding. Another round
        // is made with the remainder, and 0 is returned only once no time is left.
        if (r == 0) {
            if (left == 0) {
                return 0;
            }
            continue;
        }
        // After EINTR the loop recomputes the time left and polls again; any other poll error ends
        // the wait.
        if (errno != EINTR) {
            return -1;
        }
    }
}

// 0 connected, 1 still under way after the wait, 2 failed. Writability alone is not
// enough: a refused connection is writable too, so the pending error and the peer decide.
int WaitConnected(int in_iSocketId, int in_iTimeout) {
    // A timeout reports 1, "still under way", so the caller can check again later.
    int w = WaitFd(in_iSocketId, POLLOUT, in_iTimeout);
    if (w == 0) {
        return 1;
    }
    if (w < 0) {
        return 2;
    }
    int err = 0;
    socklen_t len = sizeof(err);
    // Reading SO_ERROR also clears the pending error. A refused or unreachable connection shows up
    // here even though poll said writable.
    if (getsockopt(in_iSocketId, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
        return 2;
    }
    sockaddr_storage peer{};
    socklen_t plen = sizeof(peer);
    // getpeername fails on a socket that is not connected, which is a second check after SO_ERROR.
    if (getpeername(in_iSocketId, reinterpret_cast<sockaddr*>(&peer), &plen) != 0) {
        return 2;
    }
    return 0;
}

// Returns 0 with at least one text appended; 99 for a null host; 2 for an over-long literal or a
// failed lookup; 4 when the name has no address. A literal accepted by CheckIpaddr skips the
// lookup and is returned as is, including IPv6 text with two or more colons.
int Resolve(const char* in_sHost, std::vector<std::string>* out_pList) {
    IgnoreSigpipe();
    if (!in_sHost) {
        return 99;
    }
    if (TBX_F_SYS_SOCKET_CheckIpaddr(in_sHost)) {
        if (std::strlen(in_sHost) >= TBX_D_SYS_IPADDR_SIZE) {
            return 2;
        }
        out_pList->push_back(in_sHost);
        return 0;
    }
    addrinfo hints{};
    // Only IPv4 results are asked for. Fixing the socket type stops getaddrinfo from returning one
    // entry per socket type for the same address.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    int rc = getaddrinfo(in_sHost, nullptr, &hints, &res);
    if (rc != 0) {
        // res is freed if it is set even on failure, so nothing leaks.
        if (res) {
            freeaddrinfo(res);
        }
        return (rc == EAI_NONAME || rc == EAI_NODATA) ? 4 : 2;
    }
    // Entries keep getaddrinfo's order; GetNetIpAddr takes the first one.
    for (addrinfo* p = res; p; p = p->ai_next) {
        if (p->ai_family != AF_INET || !p->ai_addr) {
            continue;
        }
        char text[INET_ADDRSTRLEN] = {0};
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr, text, sizeof(text));
        out_pList->push_back(text);
    }
    freeaddrinfo(res);
    return out_pList->empty() ? 4 : 0;
}

// Accepts at most four hex digits between the pointers; more digits or a non-hex character fails.
// For example, "a00" gives 0xa00, which is 2560.
bool ParseHexGroup(const char* in_pBegin, const char* in_pEnd, unsigned* out_pValue) {
    if (in_pEnd - in_pBegin > 4) {
        return false;
    }
    unsigned v = 0;
    for (const char* p = in_pBegin; p < in_pEnd; ++p) {
        const int d = tbxtext::HexDigitValue(*p);
        if (d < 0) {
            return false;
        }
        v = v * 16 + static_cast<unsigned>(d);
    }
    *out_pValue = v; // an empty group stands for zeros
    return true;
}

} // namespace

// Any other value is ignored, so g_iFamily stays valid. The change affects later Create, MakeAddr
// and CheckIpaddr calls; sockets already created keep the family they were made with.
void set_ai_family(int in_iFamily) {
    if (in_iFamily == AF_INET || in_iFamily == AF_INET6) {
        g_iFamily.store(in_iFamily);
    }
}

// A null prefix, or one too long for the buffer, is ignored and the old prefix stays. The prefix
// text goes directly in front of the eight hex digits that GetIPV6 appends.
void set_ai_addr(const char* in_sPrefix) {
    if (!in_sPrefix || std::strlen(in_sPrefix) >= TBX_D_SYS_NAT64_PREFIX_SIZE) {
        return;
    }
    std::lock_guard<std::mutex> lock(g_prefixMutex);
    std::snprintf(g_sPrefix, sizeof(g_sPrefix), "%s", in_sPrefix);
}

// Always returns 1; the only setup done is ignoring SIGPIPE.
int TBX_F_SYS_SOCKET_InitSocketLib() {
    IgnoreSigpipe();
    return 1;
}

void TBX_F_SYS_SOCKET_UninitSocketLib() {}

// Uses the current family and returns the descriptor, or -1 as socket does.
int TBX_F_SYS_SOCKET_Create(int in_iUdp) {
    return socket(g_iFamily.load(), in_iUdp ? SOCK_DGRAM : SOCK_STREAM, 0);
}

int TBX_F_SYS_SOCKET_Bind(int in_iSocketId, const char* in_sIpaddr, unsigned short in_usPort) {
    if (in_iSocketId < 0) {
        return 0;
    }
    // SO_REUSEADDR lets a port be bound again while older connections on it are still closing. The
    // result of setsockopt is not checked, so a failure there does not stop the bind.
    int on = 1;
    setsockopt(in_iSocketId, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_storage addr;
    socklen_t len = 0;
    if (!MakeAddr(in_sIpaddr, in_usPort, false, &addr, &len)) {
        return 0;
    }
    return bind(in_iSocketId, reinterpret_cast<sockaddr*>(&addr), len) == 0 ? 1 : 0;
}

// Tries a bind to the IPv4 any address on a throwaway socket and returns 1 if that bind succeeded.
// This is only a snapshot: the port can be taken between this call and the caller's own bind.
int TBX_F_SYS_SOCKET_IfPortFree(int in_iUdp, unsigned short in_usPort) {
    const int s = socket(AF_INET, in_iUdp ? SOCK_DGRAM : SOCK_STREAM, 0);
    if (s < 0) {
        return 1; // cannot tell; the caller's own bind decides
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(in_usPort);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    const int free = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 1 : 0;
    close(s);
    return free;
}

int TBX_F_SYS_SOCKET_Close(int in_iSocketId) {
    if (in_iSocketId < 0) {
        return 0;
    }
    return close(in_iSocketId) == 0 ? 1 : 0;
}

// Reads the flags, then writes them back, so every flag except O_NONBLOCK is kept.
int TBX_F_SYS_SOCKET_SetBlockMode(int in_iSocketId, int in_iBlock) {
    int flags = fcntl(in_iSocketId, F_GETFL, 0);
    if (flags < 0) {
        return 0;
    }
    flags = in_iBlock ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return fcntl(in_iSocketId, F_SETFL, flags) == 0 ? 1 : 0;
}

int TBX_F_SYS_SOCKET_SetBroadcastParam(int in_iSocketId, int in_iOn) {
    int on = in_iOn ? 1 : 0;
    return setsockopt(in_iSocketId, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) == 0 ? 1 : 0;
}

int TBX_F_SYS_SOCKET_SetSendBufSize(int in_iSocketId, int in_iBytes) {
    return setsockopt(in_iSocketId, SOL_SOCKET, SO_SNDBUF, &in_iBytes, sizeof(in_iBytes)) == 0 ? 1 : 0;
}

int TBX_F_SYS_SOCKET_SetRecvBufSize(int in_iSocketId, int in_iBytes) {
    return setsockopt(in_iSocketId, SOL_SOCKET, SO_RCVBUF, &in_iBytes, sizeof(in_iBytes)) == 0 ? 1 : 0;
}

// Uses a fixed backlog of 5 pending connections.
int TBX_F_SYS_SOCKET_Listen(int in_iSocketId) {
    return listen(in_iSocketId, 5) == 0 ? 1 : 0;
}

// Returns the new descriptor. The peer's address and port are written through AddrToText, and
// nothing is written when accept fails.
int TBX_F_SYS_SOCKET_Accept(int in_iSocketId, char* out_sIpaddr, unsigned short* out_pusPort) {
    sockaddr_storage addr{};
    socklen_t len = sizeof(addr);
    int fd = accept(in_iSocketId, reinterpret_cast<sockaddr*>(&addr), &len);
    if (fd < 0) {
        return -1;
    }
    AddrToText(&addr, out_sIpaddr, out_pusPort);
    return fd;
}

int TBX_F_SYS_SOCKET_GetSocketLocalAddr(int in_iSocketId, char* out_sIpaddr, unsigned short* out_pusPort) {
    sockaddr_storage addr{};
    socklen_t len = sizeof(addr);
    if (getsockname(in_iSocketId, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return 0;
    }
    return AddrToText(&addr, out_sIpaddr, out_pusPort) ? 1 : 0;
}

int TBX_F_SYS_SOCKET_GetSocketPeerAddr(int in_iSocketId, char* out_sIpaddr, unsigned short* out_pusPort) {
    sockaddr_storage addr{};
    socklen_t len = sizeof(addr);
    if (getpeername(in_iSocketId, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return 0;
    }
    return AddrToText(&addr, out_sIpaddr, out_pusPort) ? 1 : 0;
}

// Returns 1 when connected, or when the connect is only started because in_iTimeout is 0 or less;
// returns 0 on failure. With a positive timeout a blocking socket is made non-blocking for the
// wait and restored afterwards. With no timeout, a blocking socket blocks inside connect, while a
// non-blocking one returns 1 on EINPROGRESS and CheckConnectResult decides later.
int TBX_F_SYS_SOCKET_Connect(int in_iSocketId, const char* in_sIpaddr, unsigned short in_usPort,
                             int in_iTimeout) {
    if (in_iSocketId < 0) {
        return 0;
    }
    sockaddr_storage addr;
    socklen_t len = 0;
    if (!MakeAddr(in_sIpaddr, in_usPort, true, &addr, &len)) {
        return 0;
    }
    int flags = fcntl(in_iSocketId, F_GETFL, 0);
    if (flags < 0) {
        return 0;
    }
    // A blocking connect would wait as long as the kernel likes; the wait must be ours.
    bool switched = false;
    if (in_iTimeout > 0 && !(flags & O_NONBLOCK)) {
        if (fcntl(in_iSocketId, F_SETFL, flags | O_NONBLOCK) != 0) {
            return 0;
        }
        switched = true;
    }
    int result = 0;
    if (connect(in_iSocketId, reinterpret_cast<sockaddr*>(&addr), len) == 0) {
        result = 1;
    } else if (errno == EINPROGRESS || errno == EINTR) {
        result = in_iTimeout <= 0 ? 1 : (WaitConnected(in_iSocketId, in_iTimeout) == 0 ? 1 : 0);
    }
    // The original flags are restored on both success and failure.
    if (switched) {
        fcntl(in_iSocketId, F_SETFL, flags);
    }
    return result;
}

// The start of a connect that does not wait; it only returns early when the socket is
// non-blocking.
int TBX_F_SYS_SOCKET_StartConnect(int in_iSocketId, const char* in_sIpaddr, unsigned short in_usPort) {
    return TBX_F_SYS_SOCKET_Connect(in_iSocketId, in_sIpaddr, in_usPort, 0);
}

// Returns 0 connected, 1 still under way, 2 failed, using WaitConnected; a non-positive timeout
// just looks.
int TBX_F_SYS_SOCKET_CheckConnectResult(int in_iSocketId, int in_iTimeout) {
    return WaitConnected(in_iSocketId, in_iTimeout > 0 ? in_iTimeout : 0);
}

// Returns 1 with the length set to the bytes read. Otherwise it returns 0 with state 0 when the
// peer closed or reset (the connection is over), 1 when no data is there yet, and -1 for other
// errors.
int TBX_F_SYS_SOCKET_Recv(int in_iSocketId, void* out_pRecvDataBuf, int* inout_piRecvDataLen,
                          int* out_piState, char* out_sErrInfo, int in_iErrInfoLen) {
    int state = 0;
    int* pState = out_piState ? out_piState : &state;
    if (!out_pRecvDataBuf || !inout_piRecvDataLen) {
        *pState = -1;
        SetErr(out_sErrInfo, in_iErrInfoLen,
               "TBX_F_SYS_SOCKET_Recv out_pRecvDataBuf or inout_pRecvDataLen is NULL.");
        return 0;
    }
    if (*inout_piRecvDataLen <= 0) {
        // recv() of 0 bytes would read as an orderly close.
        *pState = 1;
        SetErr(out_sErrInfo, in_iErrInfoLen, "no data.");
        return 0;
    }
    // A single recv call reads at most the buffer's length, so fewer bytes than asked for is a
    // normal result.
    ssize_t r = recv(in_iSocketId, out_pRecvDataBuf, static_cast<size_t>(*inout_piRecvDataLen), 0);
    if (r > 0) {
        *inout_piRecvDataLen = static_cast<int>(r);
        *pState = 0;
        return 1;
    }
    // errno is saved at once because SetErr and SetSysErr may overwrite it.
    int e = errno;
    *inout_piRecvDataLen = 0;
    if (r == 0) {
        *pState = 0;
        SetErr(out_sErrInfo, in_iErrInfoLen, "TBX_F_SYS_SOCKET_Recv peer close.");
    } else if (SoftErrno(e)) {
        *pState = 1;
        SetErr(out_sErrInfo, in_iErrInfoLen, "no data.");
    } else if (e == ECONNRESET) {
        *pState = 0;
        SetErr(out_sErrInfo, in_iErrInfoLen, "TBX_F_SYS_SOCKET_Recv peer reset.");
    } else {
        *pState = -1;
        SetSysErr(out_sErrInfo, in_iErrInfoLen, e);
    }
    return 0;
}

// With a positive timeout it first waits for input. A timeout gives state 2 and a poll error gives
// -1; with no timeout it goes straight to Recv.
int TBX_F_SYS_SOCKET_WaitRecv(int in_iSocketId, void* out_pRecvDataBuf, int* inout_piRecvDataLen,
                              int* out_piState, char* out_sErrInfo, int in_iErrInfoLen, int in_iTimeout) {
    if (in_iTimeout > 0) {
        int w = WaitFd(in_iSocketId, POLLIN, in_iTimeout);
        if (w <= 0) {
            if (out_piState) {
                *out_piState = w == 0 ? 2 : -1;
            }
            SetErr(out_sErrInfo, in_iErrInfoLen, w == 0 ? "time out" : "select error");
            return 0;
        }
    }
    return TBX_F_SYS_SOCKET_Recv(in_iSocketId, out_pRecvDataBuf, inout_piRecvDataLen, out_piState,
                                 out_sErrInfo, in_iErrInfoLen);
}

// Makes a single send call. It returns 1 when everything went, with state 0. It returns 0 with
// state -1 and the length set to the bytes sent when the send was partial or would block, and 0
// with state -2 for a null argument or a hard error. MSG_NOSIGNAL suppresses SIGPIPE for this call
// alone.
int TBX_F_SYS_SOCKET_SendEx(int in_iSocketId, const void* in_pSendDataBuf, int* inout_piSendDataLen,
                            int* out_piState, char* out_sErrInfo, int in_iErrInfoLen) {
    int state = 0;
    int* pState = out_piState ? out_piState : &state;
    if (!in_pSendDataBuf || !inout_piSendDataLen) {
        *pState = -2;
        SetErr(out_sErrInfo, in_iErrInfoLen,
               "TBX_F_SYS_SOCKET_SendEx in_pSendDataBuf or inout_pSendDataLen is NULL");
        return 0;
    }
    int want = *inout_piSendDataLen;
    // Nothing to send counts as success, and the length is left as it is.
    if (want <= 0) {
        *pState = 0;
        return 1;
    }
    ssize_t r = send(in_iSocketId, in_pSendDataBuf, static_cast<size_t>(want), MSG_NOSIGNAL);
    if (r == want) {
        *pState = 0;
        return 1;
    }
    if (r > 0) {
        *inout_piSendDataLen = static_cast<int>(r);
        *pState = -1;
        SetErr(out_sErrInfo, in_iErrInfoLen, "TBX_F_SYS_SOCKET_SendEx no send finish");
        return 0;
    }
    int e = errno;
    *inout_piSendDataLen = 0;
    if (r == 0) {
        *pState = -2;
        SetErr(out_sErrInfo, in_iErrInfoLen, "TBX_F_SYS_SOCKET_SendEx iSendResult is 0");
    } else if (SoftErrno(e)) {
        *pState = -1;
        SetErr(out_sErrInfo, in_iErrInfoLen, "TBX_F_SYS_SOCKET_SendEx send fail, error: EWOULDBLOCK");
    } else {
        *pState = -2;
        SetSysErr(out_sErrInfo, in_iErrInfoLen, e);
    }
    return 0;
}

// Waits up to in_iTimeout before each piece, so the limit applies per piece, not to the whole
// send. With a timeout, a soft shortfall advances by the bytes that did go: with a piece of 4096
// of which 1000 went, the next piece starts 1000 further on. Without a timeout, any shortfall
// returns 0 with SendEx's state.
int TBX_F_SYS_SOCKET_WaitSend(int in_iSocketId, const void* in_pSendDataBuf, int in_iSendDataLen,
                              int* out_piState, char* out_sErrInfo, int in_iErrInfoLen, int in_iTimeout) {
    int state = 0;
    int* pState = out_piState ? out_piState : &state;
    if (in_iSendDataLen <= 0) {
        *pState = 0;
        return 1;
    }
    // A null buffer with a positive length is passed to SendEx, which reports the null-pointer
    // error with state -2.
    if (!in_pSendDataBuf) {
        int n = 0;
        return TBX_F_SYS_SOCKET_SendEx(in_iSocketId, nullptr, &n, pState, out_sErrInfo, in_iErrInfoLen);
    }
    const auto* data = static_cast<const unsigned char*>(in_pSendDataBuf);
    int sent = 0;
    while (sent < in_iSendDataLen) {
        if (in_iTimeout > 0) {
            int w = WaitFd(in_iSocketId, POLLOUT, in_iTimeout);
            if (w <= 0) {
                *pState = w == 0 ? -1 : -2;
                SetErr(out_sErrInfo, in_iErrInfoLen, w == 0 ? "time out" : "select error");
                return 0;
            }
        }
        int piece = in_iSendDataLen - sent;
        if (piece > TBX_D_SYS_SOCKET_PIECE_SIZE) {
            piece = TBX_D_SYS_SOCKET_PIECE_SIZE;
        }
        int n = piece;
        if (TBX_F_SYS_SOCKET_SendEx(in_iSocketId, data + sent, &n, pState, out_sErrInfo, in_iErrInfoLen)) {
            sent += piece;
            continue;
        }
        if (*pState == -1 && in_iTimeout > 0) {
            sent += n;
            continue;
        }
        return 0;
    }
    *pState = 0;
    return 1;
}

// The buffer is both input and output. On success the length becomes 0. On failure the unsent tail
// moves to the front and the length becomes its size, so the caller can resend the buffer as it
// stands.
int TBX_F_SYS_SOCKET_SendSpecDataBuf(int in_iSocketId, void* io_pSendDataBuf, int* inout_piSendDataLen,
                                     int* out_piState, char* out_sErrInfo, int in_iErrInfoLen) {
    int state = 0;
    int* pState = out_piState ? out_piState : &state;
    // The null arguments are passed on only so that SendEx fills in its error state and text.
    if (!io_pSendDataBuf || !inout_piSendDataLen) {
        return TBX_F_SYS_SOCKET_SendEx(in_iSocketId, nullptr, nullptr, pState, out_sErrInfo, in_iErrInfoLen);
    }
    auto* data = static_cast<unsigned char*>(io_pSendDataBuf);
    int total = *inout_piSendDataLen;
    int n = 0;
    int sent = SendPieces(total, [&](int in_iOffset, int in_iPiece) {
        n = in_iPiece;
        return TBX_F_SYS_SOCKET_SendEx(in_iSocketId, data + in_iOffset, &n, pState, out_sErrInfo,
                                       in_iErrInfoLen) != 0;
    });
    if (sent < total) {
        // With a total of 10000, pieces of 4096 and 1000 bytes of the second piece sent, sent is
        // 4096 and n is 1000, so 4904 bytes stay in the buffer.
        KeepUnsent(data, sent + n, total, inout_piSendDataLen); // n: bytes of a part-sent piece; 0 otherwise
        return 0;
    }
    *pState = 0;
    *inout_piSendDataLen = 0;
    return 1;
}

// Returns the bytes sent. That is the whole length on success. After a soft failure it is the
// bytes before the failure, including a part-sent piece. It is -1 after a hard failure or for a
// null buffer, and 0 when there is nothing to send.
int TBX_F_SYS_SOCKET_TcpSendData_SendSpecDataBuf(int in_iSocketId, const void* in_pSendDataBuf,
                                                 int in_iSendDataLen, char* out_sErrInfo,
                                                 int in_iErrInfoLen) {
    if (in_iSendDataLen <= 0) {
        return 0;
    }
    int state = 0;
    if (!in_pSendDataBuf) {
        TBX_F_SYS_SOCKET_SendEx(in_iSocketId, nullptr, nullptr, &state, out_sErrInfo, in_iErrInfoLen);
        return -1;
    }
    const auto* data = static_cast<const unsigned char*>(in_pSendDataBuf);
    int n = 0;
    int sent = SendPieces(in_iSendDataLen, [&](int in_iOffset, int in_iPiece) {
        n = in_iPiece;
        return TBX_F_SYS_SOCKET_SendEx(in_iSocketId, data + in_iOffset, &n, &state, out_sErrInfo,
                                       in_iErrInfoLen) != 0;
    });
    if (sent < in_iSendDataLen) {
        return state == -2 ? -1 : sent + n;
    }
    return sent;
}

// Sends one datagram and returns 1 for any non-negative result. The address is built as for a
// connect, so null text fails, and IPv4 text in the IPv6 family gets the prefix. Bad arguments
// give state -2 with the EINVAL text.
int TBX_F_SYS_SOCKET_SendTo(int in_iSocketId, const void* in_pSendDataBuf, int in_iSendDataLen,
                            const char* in_sIpaddr, unsigned short in_usPort, int* out_piState,
                            char* out_sErrInfo, int in_iErrInfoLen) {
    int state = 0;
    int* pState = out_piState ? out_piState : &state;
    sockaddr_storage addr;
    socklen_t len = 0;
    if ((!in_pSendDataBuf && in_iSendDataLen != 0) || in_iSendDataLen < 0 ||
        !MakeAddr(in_sIpaddr, in_usPort, true, &addr, &len)) {
        *pState = -2;
        SetSysErr(out_sErrInfo, in_iErrInfoLen, EINVAL);
        return 0;
    }
    ssize_t r = sendto(in_iSocketId, in_pSendDataBuf, static_cast<size_t>(in_iSendDataLen), MSG_NOSIGNAL,
                       reinterpret_cast<sockaddr*>(&addr), len);
    if (r >= 0) {
        *pState = 0;
        return 1;
    }
    int e = errno;
    if (SoftErrno(e)) {
        *pState = -1;
        SetErr(out_sErrInfo, in_iErrInfoLen, "TBX_F_SYS_SOCKET_SendTo sendto fail, error: EWOULDBLOCK");
    } else {
        *pState = -2;
        SetSysErr(out_sErrInfo, in_iErrInfoLen, e);
    }
    return 0;
}

// Waits up to in_iTimeout for the socket to accept output, then sends one datagram. A timeout
// gives state -1 and a poll error gives -2.
int TBX_F_SYS_SOCKET_SendTo_WaitSend(int in_iSocketId, const void* in_pSendDataBuf, int in_iSendDataLen,
                                     const char* in_sIpaddr, unsigned short in_usPort, int* out_piState,
                                     char* out_sErrInfo, int in_iErrInfoLen, int in_iTimeout) {
    if (in_iTimeout > 0) {
        int w = WaitFd(in_iSocketId, POLLOUT, in_iTimeout);
        if (w <= 0) {
            if (out_piState) {
                *out_piState = w == 0 ? -1 : -2;
            }
            SetErr(out_sErrInfo, in_iErrInfoLen, w == 0 ? "time out" : "select error");
            return 0;
        }
    }
    return TBX_F_SYS_SOCKET_SendTo(in_iSocketId, in_pSendDataBuf, in_iSendDataLen, in_sIpaddr, in_usPort,
                                   out_piState, out_sErrInfo, in_iErrInfoLen);
}

// Returns 1 with the length set to the datagram's size and the sender's address and port filled
// in. A datagram longer than the buffer comes back cut to the buffer's length.
int TBX_F_SYS_SOCKET_RecvFrom(int in_iSocketId, void* out_pRecvDataBuf, int* inout_piRecvDataLen,
                              char* out_sIpaddr, unsigned short* out_pusPort, char* out_sErrInfo,
                              int in_iErrInfoLen) {
    if (!out_pRecvDataBuf || !inout_piRecvDataLen) {
        SetErr(out_sErrInfo, in_iErrInfoLen,
               "TBX_F_SYS_SOCKET_RecvFrom out_pRecvDataBuf or inout_pRecvDataLen is NULL.");
        return 0;
    }
    if (*inout_piRecvDataLen <= 0) {
        // A zero-length read would swallow a datagram.
        SetSysErr(out_sErrInfo, in_iErrInfoLen, EINVAL);
        return 0;
    }
    sockaddr_storage addr{};
    socklen_t alen = sizeof(addr);
    ssize_t r = recvfrom(in_iSocketId, out_pRecvDataBuf, static_cast<size_t>(*inout_piRecvDataLen), 0,
                         reinterpret_cast<sockaddr*>(&addr), &alen);
    // errno is read straight after the call, before anything can change it; it only matters when r
    // is negative.
    int e = errno;
    if (r > 0) {
        *inout_piRecvDataLen = static_cast<int>(r);
        AddrToText(&addr, out_sIpaddr, out_pusPort);
        return 1;
    }
    *inout_piRecvDataLen = 0;
    // For a datagram socket, 0 means an empty datagram arrived, so the sender is still reported.
    if (r == 0) {
        AddrToText(&addr, out_sIpaddr, out_pusPort);
        SetErr(out_sErrInfo, in_iErrInfoLen, "TBX_F_SYS_SOCKET_RecvFrom no recv data");
    } else if (SoftErrno(e)) {
        SetSysErr(out_sErrInfo, in_iErrInfoLen, e);
    } else {
        char text[96];
        std::snprintf(text, sizeof(text), "TBX_F_SYS_SOCKET_RecvFrom recvfrom fail, ret=%d.", e);
        SetErr(out_sErrInfo, in_iErrInfoLen, text);
    }
    return 0;
}

// With a positive timeout it waits for input first; otherwise it reads at once. No state output
// exists, so only the error text tells a timeout from a poll error.
int TBX_F_SYS_SOCKET_RecvFrom_WaitRecv(int in_iSocketId, void* out_pRecvDataBuf, int* inout_piRecvDataLen,
                                       char* out_sIpaddr, unsigned short* out_pusPort, char* out_sErrInfo,
                                       int in_iErrInfoLen, int in_iTimeout) {
    if (in_iTimeout > 0) {
        int w = WaitFd(in_iSocketId, POLLIN, in_iTimeout);
        if (w <= 0) {
            SetErr(out_sErrInfo, in_iErrInfoLen, w == 0 ? "time out" : "select error");
            return 0;
        }
    }
    return TBX_F_SYS_SOCKET_RecvFrom(in_iSocketId, out_pRecvDataBuf, inout_piRecvDataLen, out_sIpaddr,
                                     out_pusPort, out_sErrInfo, in_iErrInfoLen);
}

// Each piece goes as its own datagram, so the receiver sees the pieces as separate messages. With
// in_iWait set, each piece first waits up to 6 ms. A datagram goes whole or not at all, so only
// whole pieces count, and the unsent tail moves to the front of the buffer.
int TBX_F_SYS_SOCKET_SendUdpSpecDataBufEx(int in_iSocketId, const char* in_sIpaddr, unsigned short in_usPort,
                                          void* io_pSendDataBuf, int* inout_piSendDataLen, int* out_piState,
                                          char* out_sErrInfo, int in_iErrInfoLen, int in_iWait) {
    int state = 0;
    int* pState = out_piState ? out_piState : &state;
    if (!io_pSendDataBuf || !inout_piSendDataLen) {
        *pState = -2;
        SetSysErr(out_sErrInfo, in_iErrInfoLen, EINVAL);
        return 0;
    }
    auto* data = static_cast<unsigned char*>(io_pSendDataBuf);
    int total = *inout_piSendDataLen;
    int sent = SendPieces(total, [&](int in_iOffset, int in_iPiece) {
        int ok = in_iWait ? TBX_F_SYS_SOCKET_SendTo_WaitSend(in_iSocketId, data + in_iOffset, in_iPiece,
                                                             in_sIpaddr, in_usPort, pState, out_sErrInfo,
                                                             in_iErrInfoLen, 6)
                          : TBX_F_SYS_SOCKET_SendTo(in_iSocketId, data + in_iOffset, in_iPiece, in_sIpaddr,
                                                    in_usPort, pState, out_sErrInfo, in_iErrInfoLen);
        return ok != 0;
    });
    if (sent < total) {
        KeepUnsent(data, sent, total, inout_piSendDataLen);
        return 0;
    }
    *pState = 0;
    *inout_piSendDataLen = 0;
    return 1;
}

// The same as SendUdpSpecDataBufEx with no wait before each datagram.
int TBX_F_SYS_SOCKET_SendUdpSpecDataBuf(int in_iSocketId, const char* in_sIpaddr, unsigned short in_usPort,
                                        void* io_pSendDataBuf, int* inout_piSendDataLen, int* out_piState,
                                        char* out_sErrInfo, int in_iErrInfoLen) {
    return TBX_F_SYS_SOCKET_SendUdpSpecDataBufEx(in_iSocketId, in_sIpaddr, in_usPort, io_pSendDataBuf,
                                                 inout_piSendDataLen, out_piState, out_sErrInfo,
                                                 in_iErrInfoLen, 0);
}

// Returns the bytes of the datagrams that went: all of them, or those before a soft failure. It
// returns -1 on a hard failure or a null buffer, and 0 when there is nothing to send.
int TBX_F_SYS_SOCKET_UdpSendData_SendSpecDataBuf(int in_iSocketId, const char* in_sIpaddr,
                                                 unsigned short in_usPort, const void* in_pSendDataBuf,
                                                 int in_iSendDataLen, char* out_sErrInfo,
                                                 int in_iErrInfoLen) {
    if (in_iSendDataLen <= 0) {
        return 0;
    }
    if (!in_pSendDataBuf) {
        SetSysErr(out_sErrInfo, in_iErrInfoLen, EINVAL);
        return -1;
    }
    const auto* data = static_cast<const unsigned char*>(in_pSendDataBuf);
    int state = 0;
    int sent = SendPieces(in_iSendDataLen, [&](int in_iOffset, int in_iPiece) {
        // State is reset before each piece, so the state checked after the loop is the one from
        // the failing piece.
        state = 0;
        return TBX_F_SYS_SOCKET_SendTo(in_iSocketId, data + in_iOffset, in_iPiece, in_sIpaddr, in_usPort,
                                       &state, out_sErrInfo, in_iErrInfoLen) != 0;
    });
    if (sent < in_iSendDataLen) {
        return state == -2 ? -1 : sent;
    }
    return sent;
}

// Opens a socket for this one message, binds it to any local port and sends to the IPv4 broadcast
// address. It returns 1 only when the whole datagram went.
int TBX_F_SYS_SOCKET_SendBroadcastMsg(unsigned short in_usPort, const void* in_pSendDataBuf,
                                      int in_iSendDataLen) {
    if ((!in_pSendDataBuf && in_iSendDataLen != 0) || in_iSendDataLen < 0) {
        return 0;
    }
    // Broadcast exists only in IPv4, whatever the family setting says.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        return 0;
    }
    int ok = 0;
    int on = 1;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(in_usPort);
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) == 0 &&
        bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof(any)) == 0 &&
        sendto(fd, in_pSendDataBuf, static_cast<size_t>(in_iSendDataLen), MSG_NOSIGNAL,
               reinterpret_cast<sockaddr*>(&to), sizeof(to)) == in_iSendDataLen) {
        ok = 1;
    }
    // shutdown before close ends both directions even if the descriptor is shared elsewhere.
    shutdown(fd, SHUT_RDWR);
    close(fd);
    return ok;
}

// Text with two or more colons counts as valid without being parsed. Other text is parsed in the
// current family, so in the IPv6 family dotted IPv4 text returns 0 and Resolve looks it up as a
// name instead.
int TBX_F_SYS_SOCKET_CheckIpaddr(const char* in_sIpaddr) {
    IgnoreSigpipe();
    if (!in_sIpaddr) {
        return 0;
    }
    if (CountColons(in_sIpaddr) >= 2) {
        return 1;
    }
    unsigned char buf[sizeof(in6_addr)];
    return inet_pton(g_iFamily.load(), in_sIpaddr, buf) == 1 ? 1 : 0;
}

// A pure text test: more than one colon means IPv6. The address itself is not checked.
int TBX_F_SYS_SOCKET_Ipv6(const char* in_sIpaddr) {
    return (in_sIpaddr && CountColons(in_sIpaddr) > 1) ? 1 : 0;
}

// Returns Resolve's code: 0 with the first address, or 99 for a null output buffer.
int TBX_F_SYS_SOCKET_GetNetIpAddr(const char* in_sHost, char* out_sIpaddr) {
    if (!out_sIpaddr) {
        return 99;
    }
    std::vector<std::string> list;
    int rc = Resolve(in_sHost, &list);
    if (rc != 0) {
        return rc;
    }
    std::snprintf(out_sIpaddr, TBX_D_SYS_IPADDR_SIZE, "%s", list.front().c_str());
    return 0;
}

// Resolve returned 0, so the list has at least one entry, and RandomBelow picks each entry with
// equal chance.
int TBX_F_SYS_SOCKET_GetRandomNetIpAddr(const char* in_sHost, char* out_sIpaddr) {
    if (!out_sIpaddr) {
        return 99;
    }
    std::vector<std::string> list;
    int rc = Resolve(in_sHost, &list);
    if (rc != 0) {
        return rc;
    }
    const uint32_t pick = TBX_F_SYS_RandomBelow(static_cast<uint32_t>(list.size()));
    std::snprintf(out_sIpaddr, TBX_D_SYS_IPADDR_SIZE, "%s", list[pick].c_str());
    return 0;
}

// On 0 the table is calloc'd, and the caller releases it with free. Returns 5 when the allocation
// fails and 99 for null outputs.
int TBX_F_SYS_SOCKET_GetDomainIpAddrTable(const char* in_sHost, _TBX_S_SYS_IPADDR** out_ppTable,
                                          int* out_piCount) {
    if (!out_ppTable || !out_piCount) {
        return 99;
    }
    std::vector<std::string> list;
    int rc = Resolve(in_sHost, &list);
    if (rc != 0) {
        return rc;
    }
    auto* table = static_cast<_TBX_S_SYS_IPADDR*>(calloc(list.size(), sizeof(_TBX_S_SYS_IPADDR)));
    if (!table) {
        return 5;
    }
    for (size_t i = 0; i < list.size(); ++i) {
        std::snprintf(table[i].sIpaddr, TBX_D_SYS_IPADDR_SIZE, "%s", list[i].c_str());
    }
    *out_ppTable = table;
    *out_piCount = static_cast<int>(list.size());
    return 0;
}

int TBX_F_SYS_SOCKET_QueryLocalIpaddrTable(_TBX_S_SYS_IPADDR_TABLE* io_pTable) {
    if (!io_pTable) {
        return 99;
    }
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return 3;
    }
    if (io_pTable->iIpaddrNum < 0) {
        io_pTable->iIpaddrNum = 0;
    }
    for (ifaddrs* p = list; p && io_pTable->iIpaddrNum < TBX_D_SYS_IPADDR_TABLE_NUM; p = p->ifa_next) {
        if (!p->ifa_addr || p->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        char text[INET_ADDRSTRLEN] = {0};
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(p->ifa_addr)->sin_addr, text, sizeof(text));
        if (std::strcmp(text, "127.0.0.1") == 0) {
            continue;
        }
        std::snprintf(io_pTable->stIpaddr[io_pTable->iIpaddrNum].sIpaddr, TBX_D_SYS_IPADDR_SIZE, "%s", text);
        ++io_pTable->iIpaddrNum;
    }
    freeifaddrs(list);
    return 0;
}

// Looks at link-layer entries that are not loopback and have a non-zero 6-byte address. It writes
// that address as upper-case hex pairs joined by '-', 18 bytes with the NUL. Returns 0 when one is
// found, 1 when none is found or the output is null, and 2 when the interfaces cannot be read.
int TBX_F_SYS_SOCKET_QueryAdpMacByIpaddr(const char* in_sIpaddr, char* out_sMac) {
    (void)in_sIpaddr;
    if (!out_sMac) {
        return 1;
    }
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return 2;
    }
    const unsigned char* found = nullptr;
    bool foundUp = false;
    for (ifaddrs* p = list; p; p = p->ifa_next) {
        if (!p->ifa_addr || p->ifa_addr->sa_family != AF_PACKET || (p->ifa_flags & IFF_LOOPBACK)) {
            continue;
        }
        auto* ll = reinterpret_cast<const sockaddr_ll*>(p->ifa_addr);
        if (ll->sll_halen != 6) {
            continue;
        }
        static const unsigned char zero[6] = {0};
        if (std::memcmp(ll->sll_addr, zero, 6) == 0) {
            continue;
        }
        bool up = (p->ifa_flags & IFF_UP) != 0;
        // The first candidate is kept until an interface that is up appears. The first one that is
        // up wins and ends the walk.
        if (!found || (up && !foundUp)) {
            found = ll->sll_addr;
            foundUp = up;
        }
        if (foundUp) {
            break;
        }
    }
    int rc = 1;
    if (found) {
        std::snprintf(out_sMac, 18, "%2.2X-%2.2X-%2.2X-%2.2X-%2.2X-%2.2X", found[0], found[1], found[2],
                      found[3], found[4], found[5]);
        rc = 0;
    }
    freeifaddrs(list);
    return rc;
}

int TBX_F_SYS_SOCKET_GetIPV6(const char* in_sIpv4, char* out_sIpv6, int in_iOutSize) {
    if (!out_sIpv6 || in_iOutSize <= 0) {
        return 0;
    }
    out_sIpv6[0] = '\0';
    if (!in_sIpv4) {
        return 0;
    }
    if (CountColons(in_sIpv4) >= 2) {
        return CopyText(out_sIpv6, static_cast<size_t>(in_iOutSize), in_sIpv4) ? 1 : 0;
    }
    unsigned char b[4];
    if (inet_pton(AF_INET, in_sIpv4, b) != 1) {
        return 0;
    }
    std::string prefix = Prefix();
    int n = std::snprintf(out_sIpv6, static_cast<size_t>(in_iOutSize), "%s%2.2x%2.2x:%2.2x%2.2x",
                          prefix.c_str(), b[0], b[1], b[2], b[3]);
    // snprintf returns the length it needed, so a value at or above the buffer size means
    // truncation, and the partial text is cleared.
    if (n < 0 || n >= in_iOutSize) {
        out_sIpv6[0] = '\0';
        return 0;
    }
    return 1;
}

// Text with fewer than two colons is copied unchanged. Otherwise the last 32 bits become dotted
// IPv4 text, either from a trailing dotted part or from the last two hex groups.
int TBX_F_SYS_SOCKET_GetIPV4(const char* in_sIpv6, char* out_sIpv4, int in_iOutSize) {
    if (!out_sIpv4 || in_iOutSize <= 0) {
        return 0;
    }
    out_sIpv4[0] = '\0';
    if (!in_sIpv6) {
        return 0;
    }
    if (CountColons(in_sIpv6) < 2) {
        return CopyText(out_sIpv4, static_cast<size_t>(in_iOutSize), in_sIpv6) ? 1 : 0;
    }
    const char* last = std::strrchr(in_sIpv6, ':');
    const char* end = last + std::strlen(last);
    char text[32];
    if (std::strchr(last + 1, '.')) {
        // An IPv4-mapped address printed in its dotted form.
        unsigned char b[4];
        if (inet_pton(AF_INET, last + 1, b) != 1) {
            return 0;
        }
        std::snprintf(text, sizeof(text), "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    } else {
        const char* prev = last;
        while (prev > in_sIpv6 && prev[-1] != ':') {
            --prev;
        }
        unsigned hi = 0;
        unsigned lo = 0;
        if (!ParseHexGroup(prev, last, &hi) || !ParseHexGroup(last + 1, end, &lo)) {
            return 0;
        }
        std::snprintf(text, sizeof(text), "%u.%u.%u.%u", hi >> 8, hi & 0xFF, lo >> 8, lo & 0xFF);
    }
    return CopyText(out_sIpv4, static_cast<size_t>(in_iOutSize), text) ? 1 : 0;
}
