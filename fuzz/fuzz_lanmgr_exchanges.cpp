// The LAN device managers' exchanges and the LAN transactions against a device made of
// untrusted bytes, over loopback: the VDC connect, the SRSP and GZJK password and address
// asks, the HZXM login (keep-alives answered meanwhile), DHCP and password changes, the HZXM
// address dialogue, the common password transaction, the NTS parameter and empower queries,
// and the search module's transaction.
//
// The device answers inside the LAN clock: every read of the clock first serves what the
// client has sent (each datagram the client sends is answered with the input's next reply
// records), then moves time on only when the client has nothing left to read. So each wait
// sees every reply and ends at the first read after them, and a replay is deterministic.
// (The search transaction runs on the system clock: its device answers from a thread and ends
// each answer with a reply of its own, so that no input waits for the time-out.)
//
// Checked: everything the client sends is well formed and carries the ids the device handed
// out (connection, device-side connection, login session, keep-alive session, transaction);
// the HZXM address change asks for the addresses given, for the device's MAC; an exchange
// reports success only after a reply that says so went out; what a query hands out comes
// from the reply it took (the first of its type and id from the device port).
//
// Input: byte 0 picks the exchange; then reply records, each a kind byte (low four bits the
// kind, 0x10: sent from another port, 0x20: wrong ids) and its bytes. Kind 0 ends the answer
// to one datagram of the client.
#include "fuzz_input.h"
#include "TBX_MPI_MON_DevManager.h"
#include "TBX_MPI_MON_DevNetComWork.h"
#include "TBX_MPI_MON_HzxmDevManager.h"
#include "TBX_MPI_MON_LanDevRequ.h"
#include "TBX_MPI_MON_SearchDev.h"
#include "TBX_PVM_DP_HZXM_ProDefine.h"
#include "TBX_PVM_DP_SRSP_ProDefine.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

void CheckAt(bool ok, int line) {
    if (!ok) {
        fprintf(stderr, "fuzz_lanmgr_exchanges: check at line %d failed\n", line);
        abort();
    }
}
#define Check(ok) CheckAt((ok), __LINE__)

// Past every LAN wait, the connect's 300 s included.
constexpr int64_t kIdleStep = 400000;
// Replies of one answer: few and small enough that the client's receive buffer holds them all.
constexpr int kMaxRecords = 16;
constexpr size_t kMaxAnswerBytes = 65536;
constexpr size_t kMaxInput = 16384;

const char kDevId[] = "DEV1";
const char kMacDash[] = "00-12-34-56-78-9A";
const char kMacColon[] = "00:12:34:56:78:9a";

enum Op {
    kSrspAddr,
    kSrspPwd,
    kGzjkPwd,
    kHzxmDhcp,
    kHzxmPwd,
    kHzxmAddr,
    kCommonPwd,
    kNtsParam,
    kEmpower,
    kSearchTrans,
    kOps
};

uint32_t Le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t Le16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
void Put32(std::vector<unsigned char>& m, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        m[at + i] = static_cast<unsigned char>(v >> (8 * i));
    }
}
std::string Field(const unsigned char* p, size_t n) {
    return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), n));
}

using Input = FuzzInput;

// A transaction reply the device sent with the request's type and id, from its port.
struct TransAnswer {
    int32_t result;
    std::vector<unsigned char> body;
};

struct Device {
    int ns = -1;    // the LAN protocol's device port
    int hz = -1;    // the HZXM dialogue port, where the device hears
    int hzOut = -1; // where the device answers the dialogue from
    int other = -1; // a sender elsewhere
    uint16_t nsPort = 0;
    uint16_t hzPort = 0;
    std::atomic<int64_t> now{1000000};
    Input in;
    Op op = kSrspAddr;
    // The client's current socket, and its queue at the last clock read.
    uint16_t clientPort = 0;
    int clientFd = -1;
    int sentSinceEmpty = 0; // datagrams the client may not have read yet
    int stalls = 0;
    sockaddr_in client{};
    // The VDC connection.
    bool connectAsked = false;
    uint32_t connId = 0;
    std::set<uint32_t> devConnIds;
    uint32_t devConnId = 0;
    bool haveDevConn = false;
    // HZXM sessions handed out in login replies and in keep-alive requests.
    std::set<uint32_t> loginSessions;
    std::set<uint32_t> keepSessions;
    uint32_t lastLogin = 0;
    int gzjkSent = 0;
    bool pwdAsked = false;
    // Whether a reply that says done went out.
    bool okReply = false;
    // The address dialogue.
    bool queried = false;
    bool changeAsked = false;
    bool queryAnswered[2] = {false, false}; // by the device's dialogue socket, by the other
    bool changeAnswered = false;
    // Transactions.
    int transType = -1;
    uint32_t transId = 0;
    std::vector<TransAnswer> answers;

    void Reset(Op in_op, Input in_in) {
        in = in_in;
        op = in_op;
        clientPort = 0;
        clientFd = -1;
        sentSinceEmpty = 0;
        stalls = 0;
        connectAsked = false;
        connId = 0;
        devConnIds.clear();
        devConnId = 0;
        haveDevConn = false;
        loginSessions.clear();
        keepSessions.clear();
        lastLogin = 0;
        gzjkSent = 0;
        pwdAsked = false;
        okReply = false;
        queried = changeAsked = changeAnswered = false;
        queryAnswered[0] = queryAnswered[1] = false;
        transType = -1;
        transId = 0;
        answers.clear();
    }
};

Device g;

// A socket of the device. Only the dialogue port is shared (the client binds it too): a
// socket of the client's that binds port 0 with address reuse may otherwise be handed a port
// of ours and hear its own broadcast as the device's answer.
int Udp(const char* in_sAddr, bool in_bShared, uint16_t* out_pPort) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    Check(fd >= 0);
    int on = 1;
    if (in_bShared) {
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, in_sAddr, &a.sin_addr);
    Check(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0);
    socklen_t len = sizeof a;
    Check(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0);
    if (out_pPort != nullptr) {
        *out_pPort = ntohs(a.sin_port);
    }
    return fd;
}

// The client's socket bound to the port (ours excluded).
int FindClientFd(uint16_t in_port) {
    for (int fd = 3; fd < 1024; ++fd) {
        if (fd == g.ns || fd == g.hz || fd == g.hzOut || fd == g.other) {
            continue;
        }
        sockaddr_in a{};
        socklen_t len = sizeof a;
        int type = 0;
        socklen_t tlen = sizeof type;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0 && a.sin_family == AF_INET &&
            ntohs(a.sin_port) == in_port && getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &tlen) == 0 &&
            type == SOCK_DGRAM) {
            return fd;
        }
    }
    return -1;
}

void NoteClient(const sockaddr_in& in_from) {
    g.client = in_from;
    if (ntohs(in_from.sin_port) != g.clientPort) {
        g.clientPort = ntohs(in_from.sin_port);
        g.clientFd = FindClientFd(g.clientPort);
    }
}

// Whether the client still has datagrams to read. A wait reads the clock at most three times
// a datagram, so the time moves on at the latest once the reads while something waits
// outnumber what can be waiting (the kernel frees a read datagram's memory only now and then,
// so the queue's size tells nothing).
bool ClientReading() {
    if (g.op == kGzjkPwd && g.gzjkSent == 1) {
        return false; // the pause between the request text and the command reads nothing
    }
    pollfd p{g.clientFd, POLLIN, 0};
    if (g.clientFd < 0 || poll(&p, 1, 0) != 1 || (p.revents & POLLIN) == 0) {
        g.stalls = 0;
        g.sentSinceEmpty = 0;
        return false;
    }
    return ++g.stalls <= 3 * g.sentSinceEmpty + 8;
}

void SendTo(int in_fd, const std::vector<unsigned char>& in_msg, const sockaddr_in& in_to) {
    ++g.sentSinceEmpty;
    // Loopback takes it at once or never (a full buffer drops it, as a network would).
    (void)sendto(in_fd, in_msg.data(), in_msg.size(), 0, reinterpret_cast<const sockaddr*>(&in_to),
                 sizeof in_to);
}

std::vector<unsigned char> NsHead(size_t in_len, uint8_t in_type, uint8_t in_reply, uint32_t in_id,
                                  uint32_t in_result) {
    std::vector<unsigned char> m(in_len < 16 ? 16 : in_len, 0);
    _TBX_S_NSCOMMN_HEAD h{
        TBX_D_NSCOMMN_MAGIC, static_cast<uint16_t>(m.size()), in_type, in_reply, in_id, in_result};
    TBX_F_NSCOMMN_HEAD_Write(&h, m.data(), static_cast<int>(m.size()));
    return m;
}

std::vector<unsigned char> HzxmPacket(uint16_t in_id, uint32_t in_session,
                                      const std::vector<unsigned char>& in_body, bool in_bWrongLen) {
    std::vector<unsigned char> p(TBX_D_PVM_DP_HZXM_PRO_HEAD_SIZE + in_body.size());
    _TBX_S_PVM_DP_HZXM_PRO_HEAD h{};
    h.byHeadFlag = TBX_D_PVM_DP_HZXM_PRO_HEAD_FLAG;
    h.byVersion = TBX_D_PVM_DP_HZXM_PRO_VERSION;
    h.dwSessionId = in_session;
    h.wMessageId = in_id;
    h.dwDataLen = static_cast<uint32_t>(in_body.size()) + (in_bWrongLen ? 1 : 0);
    TBX_F_PVM_DP_HZXM_PRO_HEAD_Write(&h, p.data(), static_cast<int>(p.size()));
    std::copy(in_body.begin(), in_body.end(), p.begin() + TBX_D_PVM_DP_HZXM_PRO_HEAD_SIZE);
    return p;
}

// Device data carrying the payload on the connection (or, wrong, on another).
std::vector<unsigned char> DataMessage(const std::vector<unsigned char>& in_payload, bool in_bWrong) {
    std::vector<unsigned char> m =
        NsHead(56 + in_payload.size(), TBX_D_MPI_MON_DNCW_VDC_DEV_SEND_DATA, 0, g.connId, 0);
    std::memcpy(m.data() + 16, kDevId, sizeof kDevId);
    Put32(m, 48, g.devConnId ^ (in_bWrong ? 0x5Au : 0u));
    Put32(m, 52, static_cast<uint32_t>(in_payload.size()));
    std::copy(in_payload.begin(), in_payload.end(), m.begin() + 56);
    return m;
}

bool IsGzjkDone(const std::vector<unsigned char>& p) {
    return p.size() >= 38 && std::memcmp(p.data(), "JK_O", 4) == 0 && Le32(p.data() + 8) == 28 &&
           Le16(p.data() + 36) == 0;
}

bool IsSrspDone(const std::vector<unsigned char>& p, uint16_t in_func) {
    return p.size() >= TBX_D_PVM_DP_SRSP_MSG_HEAD_SIZE && Le32(p.data()) == TBX_D_PVM_DP_SRSP_MSG_MAGIC &&
           Le16(p.data() + 8) == in_func && (p[10] & TBX_D_PVM_DP_SRSP_MSG_DIR_MASK) == 1 && p[11] == 0;
}

uint16_t SrspFunc() {
    return g.op == kSrspAddr ? 0x0912 : 0x0901;
}

// A VDC payload the device sends on the connection: noted for what it tells the exchange.
void NoteDeviceData(const std::vector<unsigned char>& p) {
    if ((g.op == kSrspAddr || g.op == kSrspPwd) && IsSrspDone(p, SrspFunc())) {
        g.okReply = true;
    }
    if (g.op == kGzjkPwd && IsGzjkDone(p)) {
        g.okReply = true;
    }
    if ((g.op != kHzxmDhcp && g.op != kHzxmPwd) || p.size() < TBX_D_PVM_DP_HZXM_PRO_HEAD_SIZE ||
        p[0] != TBX_D_PVM_DP_HZXM_PRO_HEAD_FLAG) {
        return;
    }
    const uint32_t session = Le32(p.data() + 4);
    switch (Le16(p.data() + 14)) {
    case TBX_D_PVM_DP_HZXM_C1_LOGIN_RSP:
        g.loginSessions.insert(session);
        g.lastLogin = session;
        // A login after the change asked: the new password is checked by logging in.
        g.okReply |= g.pwdAsked;
        break;
    case TBX_D_PVM_DP_HZXM_C1_KEEPALIVE_REQ:
        g.keepSessions.insert(session);
        break;
    case TBX_D_PVM_DP_HZXM_C20_MODIFYPASSWORD_RSP:
        g.okReply |= g.pwdAsked;
        break;
    case TBX_D_PVM_DP_HZXM_C3_CONFIG_GET_RSP:
        g.okReply = true; // a DHCP change may then find nothing to change
        break;
    default:
        break;
    }
}

// A datagram the device sends on the dialogue port (from its own socket or the other).
void NoteDialogue(const std::vector<unsigned char>& m, bool in_bOther) {
    if (m.size() < TBX_D_PVM_DP_HZXM_PRO_HEAD_SIZE) {
        return;
    }
    const uint16_t id = Le16(m.data() + 14);
    if (id == TBX_D_PVM_DP_HZXM_LAN_QUERY_NETADDR_RSP) {
        g.queryAnswered[in_bOther ? 1 : 0] = true;
    } else if (id == TBX_D_PVM_DP_HZXM_LAN_MODIFY_NETADDR_RSP && g.changeAsked &&
               g.queryAnswered[in_bOther ? 1 : 0]) {
        g.changeAnswered = true;
    }
}

constexpr uint16_t kHzxmIds[] = {
    TBX_D_PVM_DP_HZXM_C1_LOGIN_RSP,           TBX_D_PVM_DP_HZXM_C1_KEEPALIVE_REQ,
    TBX_D_PVM_DP_HZXM_C3_CONFIG_GET_RSP,      TBX_D_PVM_DP_HZXM_C3_CONFIG_SET_RSP,
    TBX_D_PVM_DP_HZXM_C20_MODIFYPASSWORD_RSP, TBX_D_PVM_DP_HZXM_LAN_QUERY_NETADDR_RSP,
    TBX_D_PVM_DP_HZXM_LAN_MODIFY_NETADDR_RSP};

// One answer: the input's reply records up to the next end mark. in_bDialogue: the client
// asked on the HZXM dialogue port (answers are broadcast there); in_bTrans: it asked a
// transaction.
void Answer(bool in_bDialogue, bool in_bTrans) {
    sockaddr_in bcast{};
    bcast.sin_family = AF_INET;
    bcast.sin_port = htons(g.hzPort);
    inet_pton(AF_INET, "127.255.255.255", &bcast.sin_addr);
    size_t bytes = 0;
    for (int k = 0; k < kMaxRecords && g.in.n > 0 && bytes < kMaxAnswerBytes; ++k) {
        const uint8_t kind = g.in.Byte();
        const bool other = (kind & 0x10) != 0;
        const bool wrong = (kind & 0x20) != 0;
        std::vector<unsigned char> m;
        switch (kind & 0x0F) {
        case 0:
            return;
        case 1: // raw datagram
            m = g.in.Bytes(g.in.U16() % 4096);
            break;
        case 2: { // VDC connect reply
            const uint8_t result = g.in.Byte();
            const uint32_t devConn = g.in.U32();
            std::vector<unsigned char> user = g.in.Bytes(g.in.Byte() % 65);
            std::vector<unsigned char> pwd = g.in.Bytes(g.in.Byte() % 65);
            const size_t extra = g.in.Byte() % 8;
            m = NsHead(TBX_D_MPI_MON_DNCW_CONNECT_SIZE + extra, TBX_D_MPI_MON_DNCW_VDC_CONNECT, 1,
                       g.connId ^ (wrong ? 1u : 0u), result < 0xF0 ? 0u : (result & 0x0Fu));
            std::memcpy(m.data() + 16, kDevId, sizeof kDevId);
            Put32(m, 48, devConn);
            std::copy(user.begin(), user.end(), m.begin() + 52);
            std::copy(pwd.begin(), pwd.end(), m.begin() + 116);
            if (!wrong && g.connectAsked) {
                g.devConnIds.insert(devConn);
                if (!g.haveDevConn) {
                    g.devConnId = devConn;
                    g.haveDevConn = true;
                }
            }
            break;
        }
        case 3: { // VDC data
            std::vector<unsigned char> p = g.in.Bytes(g.in.U16() % 4096);
            if (!wrong) {
                NoteDeviceData(p);
            }
            m = DataMessage(p, wrong);
            break;
        }
        case 4: // VDC device disconnect
            m = NsHead(52, TBX_D_MPI_MON_DNCW_VDC_DEV_DISCONNECT, 0, g.connId, 0);
            std::memcpy(m.data() + 16, kDevId, sizeof kDevId);
            Put32(m, 48, g.devConnId ^ (wrong ? 0x5Au : 0u));
            break;
        case 5: { // HZXM packet (wrong: its length word one too big)
            const uint8_t pick = g.in.Byte();
            const uint16_t id = pick < 7 * 32 ? kHzxmIds[pick % 7] : g.in.U16();
            const uint8_t sess = g.in.Byte();
            const uint32_t session = sess < 0x80 ? (g.lastLogin != 0 ? g.lastLogin : 0x1234u) : g.in.U32();
            std::vector<unsigned char> p = HzxmPacket(id, session, g.in.Bytes(g.in.U16() % 4096), wrong);
            if (in_bDialogue) {
                m = p;
            } else {
                NoteDeviceData(p);
                m = DataMessage(p, false);
            }
            break;
        }
        case 6: { // transaction reply
            const int32_t result = static_cast<int32_t>(g.in.U32());
            std::vector<unsigned char> body = g.in.Bytes(g.in.U16() % 4096);
            m = NsHead(16 + body.size(), static_cast<uint8_t>(g.transType), 1, g.transId ^ (wrong ? 1u : 0u),
                       static_cast<uint32_t>(result));
            std::copy(body.begin(), body.end(), m.begin() + 16);
            if (in_bTrans && !wrong && !other) {
                g.answers.push_back({result, body});
            }
            break;
        }
        case 7: { // SRSP reply
            const uint8_t func = g.in.Byte();
            const uint8_t flags = g.in.Byte();
            const uint8_t result = g.in.Byte();
            std::vector<unsigned char> extra = g.in.Bytes(g.in.Byte());
            std::vector<unsigned char> p(TBX_D_PVM_DP_SRSP_MSG_HEAD_SIZE + extra.size());
            _TBX_S_PVM_DP_SRSP_MSG_HEAD h{TBX_D_PVM_DP_SRSP_MSG_MAGIC,
                                          static_cast<uint32_t>(p.size()),
                                          func < 0xC0 ? SrspFunc() : static_cast<uint16_t>(0x0900 | func),
                                          flags,
                                          result,
                                          0,
                                          0};
            TBX_F_PVM_DP_SRSP_WriteHead(h, p.data(), static_cast<int>(p.size()));
            std::copy(extra.begin(), extra.end(), p.begin() + TBX_D_PVM_DP_SRSP_MSG_HEAD_SIZE);
            if (!wrong) {
                NoteDeviceData(p);
            }
            m = DataMessage(p, wrong);
            break;
        }
        default:
            continue;
        }
        bytes += m.size();
        if (in_bDialogue) {
            // Every socket on the port hears it, the client's and the device's own.
            NoteDialogue(m, other);
            SendTo(other ? g.other : g.hzOut, m, bcast);
        } else {
            SendTo(other ? g.other : g.ns, m, g.client);
        }
    }
}

// What the client sent over the VDC connection's data: the protocol's own layout and ids.
void JudgeClientPayload(const unsigned char* p, size_t n) {
    switch (g.op) {
    case kSrspAddr:
    case kSrspPwd:
        Check(n == (g.op == kSrspAddr ? 110u : 116u) && Le32(p) == TBX_D_PVM_DP_SRSP_MSG_MAGIC &&
              Le32(p + 4) == n && Le16(p + 8) == SrspFunc());
        break;
    case kGzjkPwd:
        if (g.gzjkSent++ == 0) {
            Check(n == 491 && std::memcmp(p, "GET ", 4) == 0);
        } else {
            Check(n == 80 && std::memcmp(p, "JK_O", 4) == 0 && Le32(p + 8) == 27);
        }
        break;
    case kHzxmDhcp:
    case kHzxmPwd: {
        Check(n >= TBX_D_PVM_DP_HZXM_PRO_HEAD_SIZE && p[0] == TBX_D_PVM_DP_HZXM_PRO_HEAD_FLAG &&
              Le32(p + 16) == n - TBX_D_PVM_DP_HZXM_PRO_HEAD_SIZE);
        const uint32_t session = Le32(p + 4);
        const uint16_t id = Le16(p + 14);
        if (id == TBX_D_PVM_DP_HZXM_C1_KEEPALIVE_RSP) {
            // A keep-alive is answered under its own session.
            Check(g.keepSessions.count(session) == 1);
        } else if (id != TBX_D_PVM_DP_HZXM_C1_LOGIN_REQ) {
            // Every other request rides on a session a login reply handed out.
            Check(g.loginSessions.count(session) == 1);
            if (id == TBX_D_PVM_DP_HZXM_C20_MODIFYPASSWORD_REQ) {
                g.pwdAsked = true;
            }
        }
        break;
    }
    default:
        Check(false); // no VDC connection in the other exchanges
    }
}

void OnNs(const unsigned char* d, size_t n, const sockaddr_in& from) {
    _TBX_S_NSCOMMN_HEAD h{};
    Check(n >= 16 && TBX_F_NSCOMMN_HEAD_Read(d, static_cast<int>(n), &h) != 0 &&
          h.dwMagic == TBX_D_NSCOMMN_MAGIC && h.usTotalLen == n && h.byReplyFlag == 0);
    NoteClient(from);
    if (g.op == kCommonPwd || g.op == kNtsParam || g.op == kEmpower || g.op == kSearchTrans) {
        static const int kType[] = {14, 7, 20, 16};
        static const size_t kLen[] = {172, 200, 176, 4};
        const int i = g.op - kCommonPwd;
        Check(h.byMsgType == kType[i] && n == 16 + kLen[i] && g.transType < 0);
        g.transType = h.byMsgType;
        g.transId = h.dwConnId;
        Answer(false, true);
        if (g.op == kSearchTrans) {
            // The end of every answer: a reply of its own.
            std::vector<unsigned char> m = NsHead(16 + 3, 16, 1, g.transId, 0x7FFF);
            std::memcpy(m.data() + 16, "END", 3);
            SendTo(g.ns, m, g.client);
            g.answers.push_back({0x7FFF, std::vector<unsigned char>(m.begin() + 16, m.end())});
        }
        return;
    }
    if (h.byMsgType == TBX_D_MPI_MON_DNCW_VDC_CONNECT) {
        Check(n == TBX_D_MPI_MON_DNCW_CONNECT_SIZE && Field(d + 16, 32) == kDevId && !g.connectAsked);
        g.connectAsked = true;
        g.connId = h.dwConnId;
        Answer(false, false);
        return;
    }
    // Data and the disconnect: the device id and a device-side id the device handed out; data
    // also the connection's id (a disconnect's head carries a fresh one).
    Check(n >= 52 && g.connectAsked && Field(d + 16, 32) == kDevId);
    const uint32_t devConn = Le32(d + 48);
    Check(g.devConnIds.count(devConn) == 1);
    g.devConnId = devConn;
    if (h.byMsgType == TBX_D_MPI_MON_DNCW_VDC_DISCONNECT) {
        Check(n == TBX_D_MPI_MON_DNCW_DISCONNECT_SIZE);
        return;
    }
    Check(h.dwConnId == g.connId && h.byMsgType == TBX_D_MPI_MON_DNCW_VDC_SEND_DATA && n >= 56 &&
          Le32(d + 52) + 56 == n);
    JudgeClientPayload(d + 56, n - 56);
    Answer(false, false);
}

void OnHz(const unsigned char* d, size_t n, const sockaddr_in& from) {
    if (ntohs(from.sin_port) != g.hzPort) {
        return; // the device's own answers
    }
    Check(n >= TBX_D_PVM_DP_HZXM_PRO_HEAD_SIZE);
    const uint16_t id = Le16(d + 14);
    Check(g.op == kHzxmAddr &&
          (id == TBX_D_PVM_DP_HZXM_LAN_QUERY_NETADDR_REQ || id == TBX_D_PVM_DP_HZXM_LAN_MODIFY_NETADDR_REQ) &&
          d[0] == TBX_D_PVM_DP_HZXM_PRO_HEAD_FLAG && Le32(d + 16) == n - TBX_D_PVM_DP_HZXM_PRO_HEAD_SIZE);
    NoteClient(from);
    if (id == TBX_D_PVM_DP_HZXM_LAN_QUERY_NETADDR_REQ) {
        Check(n == TBX_D_PVM_DP_HZXM_PRO_HEAD_SIZE && !g.queried);
        g.queried = true;
    } else {
        // Only after a device of that MAC answered, asking for the addresses given.
        const std::string body(reinterpret_cast<const char*>(d) + TBX_D_PVM_DP_HZXM_PRO_HEAD_SIZE,
                               n - TBX_D_PVM_DP_HZXM_PRO_HEAD_SIZE);
        Check(g.queried && (g.queryAnswered[0] || g.queryAnswered[1]) && !g.changeAsked);
        Check(body.find("\"0x0A01A8C0\"") != std::string::npos &&
              body.find("\"0x00FFFFFF\"") != std::string::npos &&
              body.find("\"0x0101A8C0\"") != std::string::npos && body.find(kMacColon) != std::string::npos);
        g.changeAsked = true;
    }
    Answer(true, false);
}

// Takes and answers whatever the client has sent.
void Serve() {
    unsigned char buf[65536];
    for (bool any = true; any;) {
        any = false;
        for (int fd : {g.ns, g.hz}) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0) {
                continue;
            }
            any = true;
            if (fd == g.ns) {
                OnNs(buf, static_cast<size_t>(n), from);
            } else {
                OnHz(buf, static_cast<size_t>(n), from);
            }
        }
    }
}

void Drain() {
    unsigned char buf[65536];
    for (int fd : {g.ns, g.hz, g.hzOut, g.other}) {
        while (recv(fd, buf, sizeof buf, 0) >= 0) {
        }
    }
}

int64_t ClockRead(void*) {
    Serve();
    if (ClientReading()) {
        return g.now.load();
    }
    return g.now.fetch_add(kIdleStep) + kIdleStep;
}

void Setup() {
    static bool done = false;
    if (done) {
        return;
    }
    done = true;
    g.ns = Udp("0.0.0.0", false, &g.nsPort);
    g.hz = Udp("0.0.0.0", true, &g.hzPort);
    g.hzOut = Udp("127.0.0.1", false, nullptr);
    g.other = Udp("127.0.0.1", false, nullptr);
    Check(TBX_F_MPI_MON_LAN_SetTarget("127.255.255.255", g.nsPort, g.hzPort) == 1);
    Check(TBX_F_MPI_MON_SEARCH_SetBroadcastTarget("127.255.255.255", g.nsPort, 0) == 1);
    _TBX_S_SYS_CLOCK c;
    c.pfnNow = &ClockRead;
    TBX_F_MPI_MON_LAN_SetClock(c);
}

bool Terminated(const char* s, size_t n) {
    return memchr(s, 0, n) != nullptr;
}

void RunSearchTrans() {
    std::atomic<bool> stop{false};
    std::thread device([&stop] {
        while (!stop.load()) {
            pollfd p{g.ns, POLLIN, 0};
            if (poll(&p, 1, 5) == 1) {
                Serve();
            }
        }
    });
    const unsigned char body[4] = {1, 2, 3, 4};
    unsigned char* reply = nullptr;
    int replyLen = -1;
    int result = -1;
    const int ok =
        TBX_F_MPI_MON_SEARCH_ExecuteTransRequest(16, body, sizeof body, &reply, &replyLen, &result, 5000);
    stop = true;
    device.join();
    if (ok == 1) {
        // One of the replies of the request's type and id from the device port, whole.
        bool found = false;
        for (const TransAnswer& a : g.answers) {
            found |= a.result == result && static_cast<int>(a.body.size()) == replyLen &&
                     (replyLen == 0 ||
                      (reply != nullptr && std::memcmp(reply, a.body.data(), a.body.size()) == 0 &&
                       reply[replyLen] == 0));
        }
        if (!found) {
            fprintf(stderr, "search reply: result %d len %d, of %zu answers:", result, replyLen,
                    g.answers.size());
            for (const TransAnswer& a : g.answers) {
                fprintf(stderr, " (%d, %zu)", a.result, a.body.size());
            }
            fprintf(stderr, "\n");
        }
        Check(found);
    } else {
        Check(reply == nullptr && ok == 0);
    }
    std::free(reply);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > kMaxInput) {
        return 0;
    }
    Setup();
    Drain();
    const Op op = static_cast<Op>(data[0] % kOps);
    g.Reset(op, Input{data + 1, size - 1});
    int ret = -100;
    char devIp[16];
    std::memset(devIp, 'x', sizeof devIp);
    unsigned char param[TBX_D_MPI_MON_CLT_NTS_PARAM_SIZE];
    int a = 0;
    int b = 0;
    char text[128];
    char text2[32];
    switch (op) {
    case kSrspAddr:
        ret = TBX_F_MPI_MON_DEVMN_SRSP_ModifyDevIpaddr(kDevId, kMacDash, "", "192.168.1.10", "255.255.255.0",
                                                       "192.168.1.1", 1);
        break;
    case kSrspPwd:
        ret = TBX_F_MPI_MON_DEVMN_SRSP_ModifyDevPwd(kDevId, kMacDash, "", "old", "new");
        break;
    case kGzjkPwd:
        ret = TBX_F_MPI_MON_DEVMN_GZJK_ModifyDevPwd(kDevId, kMacDash, "old", "new");
        break;
    case kHzxmDhcp:
        ret = TBX_F_MPI_MON_DEVMN_HZXM_ModifyDevDhcp(kDevId, kMacDash, "eth0", 1);
        break;
    case kHzxmPwd:
        ret = TBX_F_MPI_MON_DEVMN_HZXM_ModifyDevPwdEx(kDevId, kMacDash, "old", "new", devIp);
        Check(Terminated(devIp, sizeof devIp) &&
              (devIp[0] == '\0' || (ret == 1 && std::strcmp(devIp, "127.0.0.1") == 0)));
        break;
    case kHzxmAddr:
        ret = TBX_F_MPI_MON_DEVMN_HZXM_ModifyDevIpaddr(kDevId, kMacColon, "", "192.168.1.10", "255.255.255.0",
                                                       "192.168.1.1");
        // Done only on an answer to the change from the device that answered the query.
        Check(ret == 0 || g.changeAnswered);
        break;
    case kCommonPwd: {
        ret = TBX_F_MPI_MON_DEVMN_Common_ModifyDevPwdTo(2060, kDevId, kMacDash, "old", "new", "127.0.0.1");
        // The first reply of the type and id from the device port decides.
        Check(ret == (!g.answers.empty() && g.answers[0].result == 0 ? 1 : 0));
        break;
    }
    case kNtsParam: {
        std::memset(param, 0xEE, sizeof param);
        ret = TBX_F_MPI_MON_CLT_QueryNtsDevParam(kDevId, param);
        const bool whole = !g.answers.empty() && g.answers[0].result == 0 &&
                           g.answers[0].body.size() >= TBX_D_MPI_MON_CLT_NTS_PARAM_SIZE;
        Check(ret == (whole ? 1 : 0));
        if (ret == 1) {
            Check(Field(param, 32) == kDevId && param[31] == 0 &&
                  std::memcmp(param + 32, g.answers[0].body.data() + 32,
                              TBX_D_MPI_MON_CLT_NTS_PARAM_SIZE - 32) == 0);
        }
        break;
    }
    case kEmpower: {
        ret = TBX_F_MPI_MON_CLT_GetDevEmpower(kMacDash, &a, text, &b, text2);
        int want = TBX_D_MPI_MON_CLT_LAN_NO_REPLY;
        if (!g.answers.empty()) {
            const TransAnswer& r = g.answers[0];
            if (r.result == -2) {
                want = TBX_D_MPI_MON_CLT_LAN_NO_REPLY; // what a missing reply also gives
            } else if (r.result != 0) {
                want = r.result;
            } else {
                want = r.body.size() >= TBX_D_MPI_MON_CLT_EMPOWER_SIZE ? 0 : -1;
            }
        }
        Check(ret == want);
        if (ret == 0) {
            const unsigned char* body = g.answers[0].body.data();
            Check(a == static_cast<int>(Le32(body + 8)) && b == static_cast<int>(Le32(body + 140)) &&
                  std::string(text) == Field(body + 12, 127) && std::string(text2) == Field(body + 144, 31));
        }
        break;
    }
    case kSearchTrans:
        RunSearchTrans();
        ret = 0;
        break;
    default:
        break;
    }
    Check(ret == 0 || ret == 1 || op == kEmpower);
    // The exchanges over the VDC connection report success only after a reply that says so.
    if (ret == 1 && op <= kHzxmPwd) {
        Check(g.okReply);
    }
    Drain();
    return 0;
}
