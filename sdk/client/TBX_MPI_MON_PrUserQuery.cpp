/*
 * Finds the authentication server that holds a user, and asks whether a user exists.
 * QueryUserAtAuthServer resolves the entry host and sends a datagram address query to the entries
 * in turn. It takes the first matching answer, then asks that server by remote call which server
 * holds the user. A datagram-only user query resends until its time limit, and the existence query
 * runs over a stream connection, parsing buffered packets and echoing heartbeats. Datagrams are a
 * 28-byte outer head, the 40-byte packet head and a body, and each request carries a fresh random
 * transaction id that the answer must repeat.
 */
#include "TBX_MPI_MON_PrUserQuery.h"

#include "TBX_LOG_Server.h"
#include "TBX_SMP_COM_TRANS_Client.h"
#include "TBX_SYS_ByteCursor.h"
#include "TBX_SYS_FuncShare.h"
#include "TBX_SYS_Random.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Written at packet offset 16 of every request head.
constexpr uint16_t kVersion = 0x0100;
// Direction values at packet offset 18; a heartbeat request is answered by rewriting its direction
// to kResponse and sending the same bytes back.
constexpr uint16_t kRequest = 0;
constexpr uint16_t kResponse = 1;
// With the 28-byte outer head and the 40-byte packet head, the address field begins at datagram
// offset 228.
constexpr int kEntryAnswerMinSize = 246; // up to the port at 244

// Milliseconds from the environment's clock, or from the default clock when no environment is
// given; every wait and limit below is measured with it, so a supplied clock drives them all.
int64_t NowMs(const _TBX_S_MPI_MON_QUAS_ENV* in_pEnv) {
    return TBX_F_SYS_CLOCK_NowMs(in_pEnv != nullptr ? &in_pEnv->stClock : nullptr);
}

// Whole seconds; the entry query uses it both to pick the first entry and for its per-send window.
int64_t NowSec(const _TBX_S_MPI_MON_QUAS_ENV* in_pEnv) {
    return NowMs(in_pEnv) / 1000;
}

// Uses the environment's resolver when set, else the system one; 0 means success, and the returned
// table is then freed by EntryTable.
int Resolve(const _TBX_S_MPI_MON_QUAS_ENV* in_pEnv, const char* in_sHost, _TBX_S_SYS_IPADDR** out_ppTable,
            int* out_piCount) {
    return in_pEnv != nullptr && in_pEnv->pfnResolve != nullptr
               ? in_pEnv->pfnResolve(in_sHost, out_ppTable, out_piCount)
               : TBX_F_SYS_SOCKET_GetDomainIpAddrTable(in_sHost, out_ppTable, out_piCount);
}

// A transaction id of the random source, never 0.
uint32_t NewTransId() {
    uint32_t id = 0;
    while (id == 0) {
        id = TBX_F_SYS_Random32();
    }
    return id;
}

// Writes at log level 2; used for the reasons of a failed server query.
void Log(const char* in_sText) {
    TBX_F_LOG_SR_WriteLog(in_sText, 2);
}

// A null destination is skipped, so callers may pass null for any text they do not want.
void CopyOut(char* out_sText, size_t in_ulSize, const char* in_sText) {
    if (out_sText != nullptr) {
        tbxbo::CopyText(out_sText, in_ulSize, in_sText);
    }
}

// The 40-byte common packet head.
void WritePacketHead(tbxbo::Writer& w, uint32_t in_dwTotal, uint16_t in_usDirection, uint32_t in_dwFunc,
                     uint32_t in_dwTransId, uint32_t in_dwBodyLen) {
    // Packet offsets: magic 0, total 4, flags 12, version 16, direction 18, function 20,
    // transaction id 24, extra id 28, result 32, body length 36; the readers below skip by these
    // offsets.
    w.U32(TBX_D_MPI_MON_QUAS_PACKET_MAGIC);
    // Total of the packet alone; the datagram builders pass their size minus the 28-byte outer
    // head.
    w.U32(in_dwTotal);
    w.U32(0);
    w.U16(0); // flags
    w.U16(0);
    w.U16(kVersion);
    w.U16(in_usDirection);
    w.U32(in_dwFunc);
    w.U32(in_dwTransId);
    w.U32(0); // extra id
    w.U32(0); // result
    w.U32(in_dwBodyLen);
}

// The 28-byte outer head of a datagram of in_iTotal bytes; its checksum goes in once the
// head is complete.
void WriteUdpHead(tbxbo::Writer& w, int in_iTotal) {
    // Outer offsets: magic 0, checksum 24, 16-bit total 26; on answers this total must equal the
    // received length.
    w.U32(TBX_D_MPI_MON_QUAS_UDP_MAGIC);
    w.Zeros(16);
    w.U32(0);
    // Left zero so the checksum is computed over a head whose checksum field is still zero.
    w.U16(0); // checksum
    w.U16(static_cast<uint16_t>(in_iTotal));
}

// Must run after the whole head is written; it sums the 28 outer-head bytes only, not the packet
// or body, and stores the sum at offset 24.
void SealUdpHead(unsigned char* io_pBuf) {
    tbxbo::Put16(io_pBuf + 24, TBX_F_SYS_CheckSum(io_pBuf, TBX_D_MPI_MON_QUAS_UDP_HEAD_SIZE));
}

// The outer head and packet head of a datagram answer: 1 when magic, length field, packet
// magic, function and transaction id are the expected ones. The reader stands after the
// packet head's transaction id.
bool ReadUdpAnswerHeads(tbxbo::Reader& r, int in_iLen, uint32_t in_dwFunc, uint32_t in_dwTransId) {
    // Outer magic at 0; the skip of 22 lands on the total at 26.
    const uint32_t magic = r.U32();
    r.Skip(22);
    const uint16_t total = r.U16();
    const uint32_t packetMagic = r.U32();
    // From the packet magic at 28, 16 bytes skipped reach the function at datagram offset 48 and
    // the transaction id at 52.
    r.Skip(16);
    const uint32_t func = r.U32();
    const uint32_t transId = r.U32();
    // The total must equal the received length exactly, so a padded or cut datagram fails.
    return r.Ok() && magic == TBX_D_MPI_MON_QUAS_UDP_MAGIC && total == in_iLen &&
           packetMagic == TBX_D_MPI_MON_QUAS_PACKET_MAGIC && func == in_dwFunc && transId == in_dwTransId;
}

bool SameAddr(const char* in_sA, const char* in_sB) {
    // Compares at most the fixed address buffer length.
    return strncmp(in_sA, in_sB, TBX_D_SYS_IPADDR_SIZE) == 0;
}

// The entry addresses of one lookup and which of them were asked.
struct EntryTable {
    // Resolver output, owned by the table and freed on destruction.
    _TBX_S_SYS_IPADDR* pAddr = nullptr;
    int iCount = 0;
    // The one port every entry is asked on; answers from another port are refused.
    uint16_t usPort = 0;
    // One flag per entry, set once a query was sent to it; sized to iCount before the first send.
    std::vector<bool> asked;
    ~EntryTable() { free(pAddr); }
};

// Filter given to RecvUdpData: 1 only for a datagram from the asked port and from an address
// already sent to, so answers from entries not yet queried, or from any other source, are dropped.
// With duplicate addresses in the table, any asked copy matches.
int EntryAsked(void* in_pUser, const char* in_sIpaddr, uint16_t in_usPort) {
    const auto* t = static_cast<const EntryTable*>(in_pUser);
    if (in_usPort != t->usPort) {
        return 0;
    }
    for (int i = 0; i < t->iCount; ++i) {
        if (t->asked[static_cast<size_t>(i)] && SameAddr(t->pAddr[i].sIpaddr, in_sIpaddr)) {
            return 1;
        }
    }
    return 0;
}

// Closes the socket when it goes out of scope.
struct SocketGuard {
    // -1 means nothing to close.
    int fd = -1;
    ~SocketGuard() {
        if (fd >= 0) {
            TBX_F_SYS_SOCKET_Close(fd);
        }
    }
};

} // namespace

// Binds a datagram socket to any local port and makes it non-blocking; on failure the socket is
// closed and -1 returned, else the caller owns the descriptor.
int TBX_F_MPI_MON_PR_QUAS_StartUdpListen() {
    const int fd = TBX_F_SYS_SOCKET_Create(1);
    if (fd < 0) {
        return -1;
    }
    if (TBX_F_SYS_SOCKET_Bind(fd, nullptr, 0) != 1 || TBX_F_SYS_SOCKET_SetBlockMode(fd, 0) != 1) {
        TBX_F_SYS_SOCKET_Close(fd);
        return -1;
    }
    return fd;
}

// Builds the address query: outer head, packet head, 32-byte user id, 32-byte text, 116 zero
// bytes. That is 28 + 40 + 32 + 32 + 116 = 248 bytes, so the build succeeds only while the size
// constant is 248. Returns 0 for a null or short buffer.
int TBX_F_MPI_MON_PR_QUAS_BuildAuthAddrRequ(const char* in_sUserId, const char* in_sText,
                                            uint32_t in_dwTransId, unsigned char* out_pBuf, int in_iLen) {
    constexpr int kTotal = TBX_D_MPI_MON_QUAS_AUTH_ADDR_REQU_SIZE;
    if (out_pBuf == nullptr || in_iLen < kTotal) {
        return 0;
    }
    tbxbo::Writer w(out_pBuf, kTotal);
    WriteUdpHead(w, kTotal);
    WritePacketHead(w, kTotal - TBX_D_MPI_MON_QUAS_UDP_HEAD_SIZE, kRequest,
                    TBX_D_MPI_MON_QUAS_FUNC_QUERY_AUTH_ADDR, in_dwTransId,
                    kTotal - TBX_D_MPI_MON_QUAS_UDP_HEAD_SIZE - TBX_D_MPI_MON_QUAS_PACKET_HEAD_SIZE);
    w.Text(in_sUserId, 32);
    w.Text(in_sText, 32);
    w.Zeros(116);
    // The writer is bounded at kTotal, so an overrun or a shortfall both end here with 0 before
    // sealing.
    if (!w.Ok() || w.Pos() != static_cast<size_t>(kTotal)) {
        return 0;
    }
    SealUdpHead(out_pBuf);
    return 1;
}

// Builds on the stack and sends one datagram; returns the send call's result, or 0 when the build
// fails.
int TBX_F_MPI_MON_PR_QUAS_SendQueryAuthAddrRequt(int in_iSocket, const char* in_sIpaddr, uint16_t in_usPort,
                                                 const char* in_sUserId, const char* in_sText,
                                                 uint32_t in_dwTransId) {
    unsigned char buf[TBX_D_MPI_MON_QUAS_AUTH_ADDR_REQU_SIZE];
    if (TBX_F_MPI_MON_PR_QUAS_BuildAuthAddrRequ(in_sUserId, in_sText, in_dwTransId, buf, sizeof buf) != 1) {
        return 0;
    }
    int state = 0;
    return TBX_F_SYS_SOCKET_SendTo(in_iSocket, buf, sizeof buf, in_sIpaddr, in_usPort, &state, nullptr, 0);
}

// Accepts an answer of at least 246 bytes and at most the largest answer size, with heads matching
// the query's function and transaction id and a zero result field; outputs are written only on
// success.
int TBX_F_MPI_MON_PR_QUAS_ReadAuthAddrAnswer(const unsigned char* in_pData, int in_iLen,
                                             uint32_t in_dwTransId, char* out_sAuthAddr,
                                             uint16_t* out_pusAuthPort) {
    if (in_pData == nullptr || in_iLen < kEntryAnswerMinSize || in_iLen > TBX_D_MPI_MON_QUAS_MAX_UDP_ANSWER) {
        return 0;
    }
    tbxbo::Reader r(in_pData, static_cast<size_t>(in_iLen));
    if (!ReadUdpAnswerHeads(r, in_iLen, TBX_D_MPI_MON_QUAS_FUNC_QUERY_AUTH_ADDR, in_dwTransId)) {
        return 0;
    }
    // The reader stands at 56; after the extra id, the result is read at datagram offset 60.
    r.Skip(4); // extra id
    const uint32_t result = r.U32();
    // From 64 to datagram offset 228, where the address field begins.
    r.Skip(228 - 64);
    char addr[TBX_D_MPI_MON_QUAS_AUTH_ADDR_SIZE];
    r.Text(addr, sizeof addr);
    const uint16_t port = r.U16();
    // A nonzero result rejects an answer whose heads matched, so the receive loop keeps reading.
    if (!r.Ok() || result != 0) {
        return 0;
    }
    CopyOut(out_sAuthAddr, TBX_D_MPI_MON_QUAS_AUTH_ADDR_SIZE, addr);
    if (out_pusAuthPort != nullptr) {
        *out_pusAuthPort = port;
    }
    return 1;
}

// Returns 1 at the first datagram that passes in_pfnAsked and parses as the matching answer;
// without a filter none is accepted. Returns 0 as soon as a receive call does not return 1.
int TBX_F_MPI_MON_PR_QUAS_RecvUdpData(int in_iSocket, int in_iWaitMs, TBX_PFN_MPI_MON_QUAS_ASKED in_pfnAsked,
                                      void* in_pUser, uint32_t in_dwTransId, char* out_sAuthAddr,
                                      uint16_t* out_pusAuthPort) {
    // One byte more than the largest answer, so a longer datagram shows as such.
    unsigned char buf[TBX_D_MPI_MON_QUAS_MAX_UDP_ANSWER + 1];
    int wait = in_iWaitMs;
    for (;;) {
        int len = sizeof buf;
        char from[TBX_D_SYS_IPADDR_SIZE] = {};
        uint16_t fromPort = 0;
        // Only the first receive waits up to in_iWaitMs; a rejected datagram never restarts the
        // wait.
        const int got =
            wait > 0
                ? TBX_F_SYS_SOCKET_RecvFrom_WaitRecv(in_iSocket, buf, &len, from, &fromPort, nullptr, 0, wait)
                : TBX_F_SYS_SOCKET_RecvFrom(in_iSocket, buf, &len, from, &fromPort, nullptr, 0);
        if (got != 1) {
            return 0;
        }
        wait = 0; // the rest already waiting is taken without waiting
        // The source filter runs first, so datagrams from unasked sources are never parsed.
        if (in_pfnAsked != nullptr && in_pfnAsked(in_pUser, from, fromPort) == 1 &&
            TBX_F_MPI_MON_PR_QUAS_ReadAuthAddrAnswer(buf, len, in_dwTransId, out_sAuthAddr,
                                                     out_pusAuthPort) == 1) {
            return 1;
        }
    }
}

// Returns a QUAS result constant; on OK the outputs hold the user's server address and port.
int TBX_F_MPI_MON_PR_QUAS_QueryUserAtAuthServer(const char* in_sEntryHost, uint16_t in_usPort,
                                                const char* in_sUserId, const char* in_sText,
                                                char* out_sAuthAddr, uint16_t* out_pusAuthPort,
                                                const _TBX_S_MPI_MON_QUAS_ENV* in_pEnv) {
    if (in_sEntryHost == nullptr || in_sUserId == nullptr) {
        return TBX_D_MPI_MON_QUAS_OTHER;
    }
    EntryTable table;
    table.usPort = in_usPort;
    // On failure the table stays empty and its destructor frees whatever was set.
    if (Resolve(in_pEnv, in_sEntryHost, &table.pAddr, &table.iCount) != 0) {
        TBX_F_LOG_SR_ShowInfo("DNS fail.");
        return TBX_D_MPI_MON_QUAS_DNS_FAIL;
    }
    if (table.pAddr == nullptr || table.iCount <= 0) {
        TBX_F_LOG_SR_ShowInfo("DNS ip table error.");
        return TBX_D_MPI_MON_QUAS_DNS_FAIL;
    }
    // Every flag starts false; EntryAsked reads them through the table pointer during receives.
    table.asked.assign(static_cast<size_t>(table.iCount), false);
    SocketGuard sock;
    sock.fd = TBX_F_MPI_MON_PR_QUAS_StartUdpListen();
    if (sock.fd < 0) {
        TBX_F_LOG_SR_ShowInfo("Start udp port fail.");
        return TBX_D_MPI_MON_QUAS_UDP_FAIL;
    }
    // One id for every send, so a late answer from an entry asked earlier still matches and ends
    // the query.
    const uint32_t transId = NewTransId();
    char authAddr[TBX_D_MPI_MON_QUAS_AUTH_ADDR_SIZE] = {};
    uint16_t authPort = 0;
    bool answered = false;
    // The starting entry rotates with the clock: with 3 entries at second 100, sends go to 1, 2,
    // 0, 1, 2, 0, so each entry is asked at most twice.
    int index = static_cast<int>(NowSec(in_pEnv) % table.iCount);
    for (int sends = 0; sends < 2 * table.iCount && !answered; ++sends) {
        const char* addr = table.pAddr[index].sIpaddr;
        if (TBX_F_MPI_MON_PR_QUAS_SendQueryAuthAddrRequt(sock.fd, addr, in_usPort, in_sUserId, in_sText,
                                                         transId) != 1) {
            TBX_F_LOG_SR_ShowInfo("Send query msg fail.");
            // Any send failure ends the whole query; the guard closes the socket.
            return TBX_D_MPI_MON_QUAS_UDP_FAIL;
        }
        table.asked[static_cast<size_t>(index)] = true;
        const int64_t sentSec = NowSec(in_pEnv);
        // Seconds are whole, so the window ends once the clock second is two past the send second:
        // from just over 1 to 2 seconds after the send.
        while (!answered && NowSec(in_pEnv) - sentSec <= 1) {
            answered = TBX_F_MPI_MON_PR_QUAS_RecvUdpData(sock.fd, TBX_D_MPI_MON_QUAS_UDP_WAIT_MS, EntryAsked,
                                                         &table, transId, authAddr, &authPort) == 1;
        }
        // Advances even after an answer; the loop condition then stops.
        index = (index + 1) % table.iCount;
    }
    if (!answered) {
        TBX_F_LOG_SR_ShowInfo("Query fail.");
        return TBX_D_MPI_MON_QUAS_NO_ANSWER;
    }
    uint32_t flag = 0;
    char userAddr[TBX_D_MPI_MON_QUAS_REDIRECT_ADDR_SIZE] = {};
    char text[TBX_D_MPI_MON_QUAS_REDIRECT_ADDR_SIZE] = {};
    // Second step: a remote call to the server that answered, asking which server holds the user.
    const int ret =
        TBX_F_MPI_MON_CLT_QueryUserOfAuthSrvAddr(authAddr, authPort, in_sUserId, &flag, userAddr, text);
    switch (ret) {
    // 0 is success; any other code is logged and mapped to a query result.
    case 0:
        // With flag 0 the reply's address replaces the answering server's; an empty reply address
        // leaves an empty result. Any other flag returns the answering server's own address.
        if (flag == 0) {
            // The user belongs to the server the reply names; the port stays. An address that
            // does not fit would name another server.
            if (strnlen(userAddr, sizeof userAddr) >= sizeof authAddr) {
                Log("查询用户的认证服务器地址失败，原因：数据包格式错误.");
                return TBX_D_MPI_MON_QUAS_BAD_PACKET;
            }
            tbxbo::CopyText(authAddr, sizeof authAddr, userAddr);
        }
        CopyOut(out_sAuthAddr, TBX_D_MPI_MON_QUAS_AUTH_ADDR_SIZE, authAddr);
        if (out_pusAuthPort != nullptr) {
            *out_pusAuthPort = authPort;
        }
        return TBX_D_MPI_MON_QUAS_OK;
    case 2:
        Log("查询用户的认证服务器地址失败，原因：连接失败.");
        return TBX_D_MPI_MON_QUAS_NO_ANSWER;
    case 3:
    case 5:
        Log("查询用户的认证服务器地址失败，原因：用户名不存在.");
        return TBX_D_MPI_MON_QUAS_USER_UNKNOWN;
    case 15:
        Log("查询用户的认证服务器地址失败，原因：用户名格式错误.");
        return TBX_D_MPI_MON_QUAS_BAD_USER_ID;
    case 21:
        Log("查询用户的认证服务器地址失败，原因：数据包格式错误.");
        return TBX_D_MPI_MON_QUAS_BAD_PACKET;
    case 22:
        Log("查询用户的认证服务器地址失败，原因：用户名为空.");
        return TBX_D_MPI_MON_QUAS_BAD_USER_ID;
    // Any other code is logged with its number and reported as OTHER.
    default:
        TBX_F_LOG_SR_WriteLogF(2, "查询用户的认证服务器地址失败，原因：其它原因失败，失败码：%d.", ret);
        return TBX_D_MPI_MON_QUAS_OTHER;
    }
}

// Sends the user id in the first 32 bytes of an otherwise zero body. Returns 0 after a parsed
// reply, CALL_FAIL when the call fails, BAD_REPLY when the reply length differs from the body
// size, or the server's nonzero result as it stands. The reply buffer is released on every path.
int TBX_F_MPI_MON_CLT_QueryUserOfAuthSrvAddr(const char* in_sSrvAddr, uint16_t in_usSrvPort,
                                             const char* in_sUserId, uint32_t* out_pdwFlag, char* out_sAddr,
                                             char* out_sText) {
    unsigned char body[TBX_D_MPI_MON_QUAS_USER_AT_AUTHSRV_BODY_SIZE] = {};
    tbxbo::PutText(body, in_sUserId, 32);
    uint32_t result = 0;
    unsigned char* reply = nullptr;
    int cap = 0;
    int len = 0;
    const int ret = TBX_F_SMP_COM_TRANS_DirectCallRemoteProcess(
        in_sSrvAddr, in_usSrvPort, TBX_D_MPI_MON_QUAS_FUNC_QUERY_USER_AT_AUTHSRV, body, sizeof body, &result,
        &reply, &cap, &len, TBX_D_MPI_MON_QUAS_AUTH_CALL_TIMEOUT_MS);
    int out = 0;
    if (ret != 0) {
        out = TBX_D_MPI_MON_QUAS_CALL_FAIL;
    } else if (len != TBX_D_MPI_MON_QUAS_USER_AT_AUTHSRV_BODY_SIZE) {
        out = TBX_D_MPI_MON_QUAS_BAD_REPLY;
    } else if (result != 0) {
        out = static_cast<int>(result);
    } else {
        // The length was checked equal above, so the parse sees a full body.
        TBX_F_MPI_MON_PR_ReadUserAtAuthSrvReply(reply, len, in_sUserId, out_pdwFlag, out_sAddr, out_sText);
    }
    TBX_F_SMP_COM_TRANS_ReleaseDataBuf(reply);
    return out;
}

// Reply layout: a 32-byte first field, a 32-bit flag, then the address field. out_sText gets the
// raw address field; out_sAddr gets an address only when the flag is 0, else an empty text.
int TBX_F_MPI_MON_PR_ReadUserAtAuthSrvReply(const unsigned char* in_pBody, int in_iLen,
                                            const char* in_sUserId, uint32_t* out_pdwFlag, char* out_sAddr,
                                            char* out_sText) {
    if (in_pBody == nullptr || in_iLen != TBX_D_MPI_MON_QUAS_USER_AT_AUTHSRV_BODY_SIZE) {
        return 0;
    }
    tbxbo::Reader r(in_pBody, static_cast<size_t>(in_iLen));
    char first[32];
    char addr[TBX_D_MPI_MON_QUAS_REDIRECT_ADDR_SIZE];
    r.Text(first, sizeof first);
    const uint32_t flag = r.U32();
    r.Text(addr, sizeof addr);
    if (!r.Ok()) {
        return 0;
    }
    CopyOut(out_sText, sizeof addr, addr);
    // With flag 0 and an empty address field, a nonempty first field that differs from the user id
    // in its first 31 characters becomes the address; if it matches, the address stays empty.
    if (flag == 0 && addr[0] == '\0' && first[0] != '\0' &&
        (in_sUserId == nullptr || strncmp(first, in_sUserId, sizeof first - 1) != 0)) {
        tbxbo::CopyText(addr, sizeof addr, first);
    }
    CopyOut(out_sAddr, sizeof addr, flag == 0 ? addr : "");
    if (out_pdwFlag != nullptr) {
        *out_pdwFlag = flag;
    }
    return 1;
}

// Same heads as the address query, the 32-byte user id, then zeros up to the total: 28 + 40 + 32 =
// 100 bytes precede the padding, so the request fills kTotal for a total of at least 100.
int TBX_F_MPI_MON_PR_QUAS_BuildUdpUserRequ(const char* in_sUserId, uint32_t in_dwTransId,
                                           unsigned char* out_pBuf, int in_iLen) {
    constexpr int kTotal = TBX_D_MPI_MON_QUAS_UDP_USER_REQU_SIZE;
    if (out_pBuf == nullptr || in_iLen < kTotal) {
        return 0;
    }
    tbxbo::Writer w(out_pBuf, kTotal);
    WriteUdpHead(w, kTotal);
    WritePacketHead(w, kTotal - TBX_D_MPI_MON_QUAS_UDP_HEAD_SIZE, kRequest,
                    TBX_D_MPI_MON_QUAS_FUNC_UDP_QUERY_USER, in_dwTransId,
                    kTotal - TBX_D_MPI_MON_QUAS_UDP_HEAD_SIZE - TBX_D_MPI_MON_QUAS_PACKET_HEAD_SIZE);
    w.Text(in_sUserId, 32);
    w.Zeros(kTotal - 100);
    if (!w.Ok() || w.Pos() != static_cast<size_t>(kTotal)) {
        return 0;
    }
    SealUdpHead(out_pBuf);
    return 1;
}

// The answer must be exactly the request's size. Outputs are written whenever the heads match,
// even when the result field is nonzero.
int TBX_F_MPI_MON_PR_QUAS_ReadUdpUserAnswer(const unsigned char* in_pData, int in_iLen, uint32_t in_dwTransId,
                                            uint32_t* out_pdwResult, uint32_t* out_pdwFlag, char* out_sAddr,
                                            char* out_sText) {
    if (in_pData == nullptr || in_iLen != TBX_D_MPI_MON_QUAS_UDP_USER_REQU_SIZE) {
        return 0;
    }
    tbxbo::Reader r(in_pData, static_cast<size_t>(in_iLen));
    if (!ReadUdpAnswerHeads(r, in_iLen, TBX_D_MPI_MON_QUAS_FUNC_UDP_QUERY_USER, in_dwTransId)) {
        return 0;
    }
    r.Skip(4); // extra id
    const uint32_t result = r.U32();
    // From 64 to offset 100, past the echoed user id, where the flag sits; the address and a
    // 16-byte text follow.
    r.Skip(100 - 64);
    const uint32_t flag = r.U32();
    char addr[TBX_D_MPI_MON_QUAS_USER_ADDR_SIZE];
    char text[16];
    r.Text(addr, sizeof addr);
    r.Text(text, sizeof text);
    if (!r.Ok()) {
        return 0;
    }
    if (out_pdwResult != nullptr) {
        *out_pdwResult = result;
    }
    if (out_pdwFlag != nullptr) {
        *out_pdwFlag = flag;
    }
    CopyOut(out_sAddr, TBX_D_MPI_MON_QUAS_USER_ADDR_SIZE, addr);
    // The copy is bounded by TBX_D_MPI_MON_QUAS_USER_TEXT_SIZE, so out_sText must hold that many
    // bytes.
    CopyOut(out_sText, TBX_D_MPI_MON_QUAS_USER_TEXT_SIZE, text);
    return 1;
}

// Returns the server's result field from the first matching answer, or a UDP_* code for a setup,
// send or timeout failure.
int TBX_F_MPI_MON_CLT_UdpQueryUserOfAuthSrvAddr(const char* in_sSrvAddr, uint16_t in_usSrvPort,
                                                const char* in_sUserId, uint32_t* out_pdwFlag,
                                                char* out_sAddr, char* out_sText,
                                                const _TBX_S_MPI_MON_QUAS_ENV* in_pEnv) {
    if (TBX_F_SYS_SOCKET_InitSocketLib() != 1) {
        return TBX_D_MPI_MON_QUAS_UDP_SOCKET_LIB;
    }
    char ipaddr[TBX_D_SYS_IPADDR_SIZE] = {};
    // The host becomes the numeric address that answer sources are compared against; 0 is success.
    if (in_sSrvAddr == nullptr || TBX_F_SYS_SOCKET_GetNetIpAddr(in_sSrvAddr, ipaddr) != 0) {
        return TBX_D_MPI_MON_QUAS_UDP_SEND;
    }
    SocketGuard sock;
    sock.fd = TBX_F_SYS_SOCKET_Create(1);
    if (sock.fd < 0) {
        return TBX_D_MPI_MON_QUAS_UDP_SOCKET;
    }
    if (TBX_F_SYS_SOCKET_Bind(sock.fd, nullptr, 0) != 1 || TBX_F_SYS_SOCKET_SetBlockMode(sock.fd, 0) != 1) {
        return TBX_D_MPI_MON_QUAS_UDP_BIND;
    }
    const uint32_t transId = NewTransId();
    unsigned char requ[TBX_D_MPI_MON_QUAS_UDP_USER_REQU_SIZE];
    if (TBX_F_MPI_MON_PR_QUAS_BuildUdpUserRequ(in_sUserId, transId, requ, sizeof requ) != 1) {
        return TBX_D_MPI_MON_QUAS_UDP_MEMORY;
    }
    // Resends the same request, same transaction id, every RESEND_MS until LIMIT_MS has passed
    // since the start; only the outer check ends the query, so the last round can run past the
    // limit by about one resend period.
    const int64_t start = NowMs(in_pEnv);
    while (NowMs(in_pEnv) - start < TBX_D_MPI_MON_QUAS_UDP_USER_LIMIT_MS) {
        int state = 0;
        if (TBX_F_SYS_SOCKET_SendTo(sock.fd, requ, sizeof requ, ipaddr, in_usSrvPort, &state, nullptr, 0) !=
            1) {
            return TBX_D_MPI_MON_QUAS_UDP_SEND;
        }
        const int64_t sent = NowMs(in_pEnv);
        while (NowMs(in_pEnv) - sent < TBX_D_MPI_MON_QUAS_UDP_USER_RESEND_MS) {
            unsigned char buf[TBX_D_MPI_MON_QUAS_MAX_UDP_ANSWER + 1];
            int len = sizeof buf;
            char from[TBX_D_SYS_IPADDR_SIZE] = {};
            uint16_t fromPort = 0;
            if (TBX_F_SYS_SOCKET_RecvFrom_WaitRecv(sock.fd, buf, &len, from, &fromPort, nullptr, 0,
                                                   TBX_D_MPI_MON_QUAS_UDP_WAIT_MS) != 1) {
                // A timed-out or failed receive just waits again until the resend period ends.
                continue;
            }
            uint32_t result = 0;
            // Only datagrams from the server's own address and port, with matching heads, are
            // taken.
            if (fromPort != in_usSrvPort || !SameAddr(from, ipaddr) ||
                TBX_F_MPI_MON_PR_QUAS_ReadUdpUserAnswer(buf, len, transId, &result, out_pdwFlag, out_sAddr,
                                                        out_sText) != 1) {
                continue;
            }
            return static_cast<int>(result);
        }
    }
    return TBX_D_MPI_MON_QUAS_UDP_NO_ANSWER;
}

// The stream request has no outer head: the 40-byte head, the 32-byte user id and a zero 32-bit
// field make 76 bytes, so the build succeeds only while the size constant is 76.
int TBX_F_MPI_MON_PR_QUAS_BuildUserExistRequ(const char* in_sUserId, uint32_t in_dwTransId,
                                             unsigned char* out_pBuf, int in_iLen) {
    constexpr int kTotal = TBX_D_MPI_MON_QUAS_USER_EXIST_REQU_SIZE;
    if (out_pBuf == nullptr || in_iLen < kTotal) {
        return 0;
    }
    tbxbo::Writer w(out_pBuf, kTotal);
    WritePacketHead(w, kTotal, kRequest, TBX_D_MPI_MON_QUAS_FUNC_QUERY_USER_EXIST, in_dwTransId,
                    kTotal - TBX_D_MPI_MON_QUAS_PACKET_HEAD_SIZE);
    w.Text(in_sUserId, 32);
    w.U32(0);
    return w.Ok() && w.Pos() == static_cast<size_t>(kTotal) ? 1 : 0;
}

// Sends the whole request within the send wait limit; returns that call's result, or 0 when the
// build fails.
int TBX_F_MPI_MON_PR_QUAS_SendQueryUserIdExistRequMsg(int in_iSocket, const char* in_sUserId,
                                                      uint32_t in_dwTransId) {
    unsigned char buf[TBX_D_MPI_MON_QUAS_USER_EXIST_REQU_SIZE];
    if (TBX_F_MPI_MON_PR_QUAS_BuildUserExistRequ(in_sUserId, in_dwTransId, buf, sizeof buf) != 1) {
        return 0;
    }
    int state = 0;
    return TBX_F_SYS_SOCKET_WaitSend(in_iSocket, buf, sizeof buf, &state, nullptr, 0,
                                     TBX_D_MPI_MON_QUAS_EXIST_SEND_MS);
}

// Consumes each whole packet at the front of io_pBuf, echoing heartbeat requests on in_iSocket,
// and stops after the existence answer for in_dwTransId. Consumed bytes are shifted out and
// *io_piLen reduced, so a trailing partial packet stays for the next read. Returns 1 only when
// that answer was found.
int TBX_F_MPI_MON_PR_QUAS_DoTcpRecvHisData(int in_iSocket, unsigned char* io_pBuf, int* io_piLen,
                                           uint32_t in_dwTransId, uint32_t* out_pdwExist) {
    if (io_pBuf == nullptr || io_piLen == nullptr || *io_piLen <= 0) {
        return 0;
    }
    int used = 0;
    int found = 0;
    while (!found && *io_piLen - used >= TBX_D_MPI_MON_QUAS_PACKET_HEAD_SIZE) {
        unsigned char* packet = io_pBuf + used;
        tbxbo::Reader r(packet, static_cast<size_t>(*io_piLen - used));
        const uint32_t magic = r.U32();
        const uint32_t total = r.U32();
        // The total counts the head, so it must be at least 40 and below the stream maximum.
        if (magic != TBX_D_MPI_MON_QUAS_PACKET_MAGIC || total < TBX_D_MPI_MON_QUAS_PACKET_HEAD_SIZE ||
            total >= TBX_D_MPI_MON_QUAS_MAX_TCP_PACKET) {
            // A broken stream: nothing in it can be trusted to find the next packet.
            *io_piLen = 0;
            return 0;
        }
        if (!r.Has(total - 8)) {
            break; // the rest of the packet is still on its way
        }
        r.Skip(8);
        // Skips the flags at 16 to read the direction at packet offset 18; function and id follow
        // at 20 and 24.
        const uint16_t direction = [&] {
            r.Skip(2);
            return r.U16();
        }();
        const uint32_t func = r.U32();
        const uint32_t transId = r.U32();
        if (func == TBX_D_MPI_MON_QUAS_FUNC_HEARTBEAT && direction == kRequest) {
            // The received packet becomes its own answer in place and is sent only when a socket
            // is given; the send result is ignored.
            tbxbo::Put16(packet + 18, kResponse);
            if (in_iSocket >= 0) {
                int state = 0;
                TBX_F_SYS_SOCKET_WaitSend(in_iSocket, packet, static_cast<int>(total), &state, nullptr, 0,
                                          TBX_D_MPI_MON_QUAS_EXIST_SEND_MS);
            }
        } else if (func == TBX_D_MPI_MON_QUAS_FUNC_QUERY_USER_EXIST && direction == kResponse &&
                   transId == in_dwTransId && total >= TBX_D_MPI_MON_QUAS_USER_EXIST_REQU_SIZE) {
            if (out_pdwExist != nullptr) {
                tbxbo::Reader answer(packet, total); // whole, and at least 76 bytes: see above
                // The 32-bit field after the user id; only the value 1 counts as existing.
                answer.Seek(72);
                *out_pdwExist = answer.U32() == 1 ? 1 : 0;
            }
            found = 1;
        }
        // Every whole packet is consumed, whatever its function, so unrelated packets do not hold
        // up the answer.
        used += static_cast<int>(total);
    }
    // A partial packet left by the break moves to the buffer front; with nothing consumed the
    // buffer stays untouched.
    if (used > 0) {
        memmove(io_pBuf, io_pBuf + used, static_cast<size_t>(*io_piLen - used));
        *io_piLen -= used;
    }
    return found;
}

// Reads into a buffer grown so each read has TCP_READ_SIZE free bytes after the held data, and
// parses after every read. Returns 1 at the answer, and 0 when the connection ends or the time
// limit passes; any other failed wait retries.
int TBX_F_MPI_MON_PR_QUAS_DoTcpRecvData(int in_iSocket, uint32_t in_dwTransId, uint32_t* out_pdwExist,
                                        const _TBX_S_MPI_MON_QUAS_ENV* in_pEnv) {
    std::vector<unsigned char> buf;
    int len = 0;
    const int64_t start = NowMs(in_pEnv);
    while (NowMs(in_pEnv) - start < TBX_D_MPI_MON_QUAS_EXIST_LIMIT_MS) {
        // resize keeps the held bytes, and data() is taken after it, so growth never loses
        // buffered data.
        if (buf.size() < static_cast<size_t>(len) + TBX_D_MPI_MON_QUAS_TCP_READ_SIZE) {
            buf.resize(static_cast<size_t>(len) + TBX_D_MPI_MON_QUAS_TCP_READ_SIZE);
        }
        int got = TBX_D_MPI_MON_QUAS_TCP_READ_SIZE;
        int state = 0;
        if (TBX_F_SYS_SOCKET_WaitRecv(in_iSocket, buf.data() + len, &got, &state, nullptr, 0,
                                      TBX_D_MPI_MON_QUAS_TCP_WAIT_MS) != 1) {
            if (state == 0 || state == -1) {
                return 0; // closed or failed
            }
            continue;
        }
        len += got;
        if (TBX_F_MPI_MON_PR_QUAS_DoTcpRecvHisData(in_iSocket, buf.data(), &len, in_dwTransId,
                                                   out_pdwExist) == 1) {
            return 1;
        }
    }
    return 0;
}

// Connects by stream within the connect timeout, sends the existence query and waits for its
// answer; returns 1 with *out_pdwExist set, else 0, the socket closed by its guard.
int TBX_F_MPI_MON_PR_QUAS_QueryUserIfExist(const char* in_sSrvAddr, uint16_t in_usSrvPort,
                                           const char* in_sUserId, uint32_t* out_pdwExist,
                                           const _TBX_S_MPI_MON_QUAS_ENV* in_pEnv) {
    char ipaddr[TBX_D_SYS_IPADDR_SIZE] = {};
    if (in_sSrvAddr == nullptr || TBX_F_SYS_SOCKET_GetNetIpAddr(in_sSrvAddr, ipaddr) != 0) {
        return 0;
    }
    SocketGuard sock;
    sock.fd = TBX_F_SYS_SOCKET_Create(0);
    if (sock.fd < 0 ||
        TBX_F_SYS_SOCKET_Connect(sock.fd, ipaddr, in_usSrvPort, TBX_D_MPI_MON_QUAS_EXIST_CONNECT_MS) != 1 ||
        TBX_F_SYS_SOCKET_SetBlockMode(sock.fd, 0) != 1) {
        return 0;
    }
    const uint32_t transId = NewTransId();
    if (TBX_F_MPI_MON_PR_QUAS_SendQueryUserIdExistRequMsg(sock.fd, in_sUserId, transId) != 1) {
        return 0;
    }
    return TBX_F_MPI_MON_PR_QUAS_DoTcpRecvData(sock.fd, transId, out_pdwExist, in_pEnv);
}

// Returns 1 when a stream connection to the server succeeds within the timeout; a timeout of 0 or
// less is raised to 1 ms. The guard closes the connection at once.
int TBX_F_MPI_MON_CLT_ConnectAuthSrvTest(const char* in_sSrvAddr, uint16_t in_usSrvPort, int in_iTimeoutMs) {
    char ipaddr[TBX_D_SYS_IPADDR_SIZE] = {};
    if (in_sSrvAddr == nullptr || TBX_F_SYS_SOCKET_GetNetIpAddr(in_sSrvAddr, ipaddr) != 0) {
        return 0;
    }
    SocketGuard sock;
    sock.fd = TBX_F_SYS_SOCKET_Create(0);
    if (sock.fd < 0) {
        return 0;
    }
    return TBX_F_SYS_SOCKET_Connect(sock.fd, ipaddr, in_usSrvPort, in_iTimeoutMs > 0 ? in_iTimeoutMs : 1) == 1
               ? 1
               : 0;
}
