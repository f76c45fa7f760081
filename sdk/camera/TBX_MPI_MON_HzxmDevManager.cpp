// HZXM device manager: DHCP and password changes as HZXM requests over the LAN
// connection (after a login), and the address change in the devices' own broadcast
// dialogue on the HZXM port.
#include "TBX_JSON_PrWork.h"
#include "TBX_JSON_Reader.h"
#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_DevManager.h"
#include "TBX_MPI_MON_DevNetComWork.h"
#include "TBX_MPI_MON_HzxmDevManager.h"
#include "TBX_MPI_MON_LanDevRequ.h"
#include "TBX_PVM_DP_HZXM_ProGenerate.h"
#include "TBX_PVM_DP_HZXM_ProParser.h"
#include "TBX_SYS_ByteCursor.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Packet bodies start this many bytes in, so Parsed::Record and DialogueBody read each body from
// this offset, and the keep-alive check in WaitPacket needs at least this many bytes.
constexpr int kHead = TBX_D_PVM_DP_HZXM_PRO_HEAD_SIZE;
// The login reply is awaited only while fewer than this many milliseconds have passed, because
// RequLoginDev passes in_bBeyond false to WaitPacket.
constexpr int kLoginWaitMs = 3000;
// Replies to configuration and password requests are awaited until more than this has
// passed.
constexpr int kReplyWaitMs = 2000;
// Each wait of the address dialogue loops while fewer than this many milliseconds have passed.
// Each poll inside can last up to kDialogueRecvMs, so a poll begun at 2999 ms can end near 3999
// ms.
constexpr int kDialogueWaitMs = 3000;
constexpr int kDialogueRecvMs = 1000;
// recvfrom cuts a longer datagram to this size, and the dialogue judges see only these bytes.
constexpr int kDialogueBufSize = 4096;
// ModifyDevDhcp both reads and writes this configuration name.
constexpr const char* kNetDhcp = "NetWork.NetDHCP";

// The one HZXM port allows one address dialogue at a time.
std::mutex g_dialogueMutex;

// The result of a login. dwId is the session id from the reply's head and goes into the head of
// every later packet. sText is the session text that goes into request bodies, and its 32 bytes
// match what RequLoginDev copies out.
struct Session {
    uint32_t dwId = 0;
    char sText[32] = {};
};

// The parser's output for one packet.
struct Parsed {
    // The parser fills this buffer, and the destructor frees it with std::free, so it must come
    // from the malloc family. iLen is the length of the last parse, and WaitPacket sets it to 0
    // before each parse.
    unsigned char* pData = nullptr;
    int iCap = 0;
    int iLen = 0;
    ~Parsed() { std::free(pData); }
    // The head: the session at 4, the message id at 14 and the body's length at 16.
    tbxbo::Reader At(int in_iAt) const {
        // A negative iLen gives an empty reader, so every read of a failed parse goes through the
        // reader's own bounds checks.
        tbxbo::Reader r(pData, iLen > 0 ? static_cast<size_t>(iLen) : 0);
        r.Seek(static_cast<uint64_t>(in_iAt));
        return r;
    }
    uint32_t Session() const { return At(4).U32(); }
    // This is -1 when the parsed bytes end before offset 16, so it never matches a real id.
    int MessageId() const {
        tbxbo::Reader r = At(14);
        const uint16_t id = r.U16();
        return r.Ok() ? id : -1;
    }
    // The copy happens only when the head's declared body length is at least sizeof(T) and that
    // many bytes are really present after kHead. For example, a 40-byte T with a declared length
    // of 30 gives false and leaves *out_pRec untouched.
    template <class T> bool Record(T* out_pRec) const {
        tbxbo::Reader r = At(16);
        const uint32_t bodyLen = r.U32();
        r.Seek(kHead);
        const unsigned char* body = r.Span(sizeof(T));
        if (body == nullptr || bodyLen < sizeof(T)) {
            return false;
        }
        std::memcpy(out_pRec, body, sizeof(T));
        return true;
    }
};

// Builds one packet with the message id and session in its head, then sends it. Afterwards it
// wipes both the packet and the body text, so texts that carry passwords, such as the login
// request, do not stay in memory. A null body gives 0 after logging; ModifyDevDhcp passes a null
// body when escaping fails.
int SendPacket(_TBX_S_MPI_MON_DNCW_CONN* in_pConn, int in_iMsgId, uint32_t in_dwSession, char* io_sBody,
               const char* in_sStep) {
    unsigned char* packet = nullptr;
    int packetLen = 0;
    if (io_sBody == nullptr || TBX_F_PVM_DP_HZXM_PGT_CreateProDataPacket(in_iMsgId, in_dwSession, io_sBody,
                                                                         &packet, &packetLen) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "%s TBX_F_PVM_DP_HZXM_PGT_CreateProDataPacket fail.", in_sStep);
        return 0;
    }
    int ok = TBX_F_MPI_MON_DNCW_SendData(in_pConn, packet, packetLen);
    std::memset(packet, 0, static_cast<size_t>(packetLen));
    std::free(packet);
    if (io_sBody != nullptr) {
        // Only the text up to its first NUL is wiped. The rest of the caller's buffer stays as it
        // was.
        std::memset(io_sBody, 0, std::strlen(io_sBody));
    }
    if (ok != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "%s TBX_F_MPI_MON_DNCW_SendData fail.", in_sStep);
    }
    return ok;
}

// Answers a keep-alive request at once with "Ret" 100 under the request's session.
void AnswerKeepAlive(_TBX_S_MPI_MON_DNCW_CONN* in_pConn, const unsigned char* in_pRaw, int in_iRawLen,
                     const Parsed& in_parsed) {
    _TBX_S_PVM_DP_HZXM_PRO_BODY_C1_KEEPALIVE_REQ req{};
    if (!in_parsed.Record(&req)) {
        return;
    }
    // The device fills this field, so the last byte is forced to NUL before the field is used as
    // text.
    req.sSessionID[sizeof req.sSessionID - 1] = '\0';
    std::vector<char> body(1024);
    char* text = TBX_F_PVM_DP_HZXM_PGT_Generate_C1_KEEPALIVE_RSP(req.sSessionID, TBX_D_PVM_DP_HZXM_RET_OK,
                                                                 body.data(), static_cast<int>(body.size()));
    // WaitPacket's filter has already made sure in_pRaw holds a whole head, so offset 4 can be
    // read here. The reply goes out under the head session of the request.
    tbxbo::Reader raw(in_pRaw, static_cast<size_t>(in_iRawLen)); // a whole head: see WaitPacket
    raw.Seek(4);
    SendPacket(in_pConn, TBX_D_PVM_DP_HZXM_C1_KEEPALIVE_RSP, raw.U32(), text,
               "TBX_F_MPI_MON_DEVMN_HZXM_AnswerKeepAlive");
}

// kGot means a wanted packet was taken and kClosed means the connection closed. kNone covers every
// other end of the wait.
enum class Wait { kGot, kClosed, kNone };

// Waits for a packet of in_iWantId, answering keep-alives. in_bBeyond: the wait lasts
// until more than in_iWaitMs have passed, else while fewer have.
Wait WaitPacket(_TBX_S_MPI_MON_DNCW_CONN* in_pConn, int in_iWantId, int in_iWaitMs, bool in_bBeyond,
                Parsed* out_pParsed) {
    // The filter sees each received packet. Returning true ends the wait with TAKEN, which maps to
    // kGot below. Returning false keeps the wait going, and that includes answered keep-alives.
    const int end = TBX_F_MPI_MON_DNCW_RecvUntil(
        in_pConn, in_iWaitMs, in_bBeyond,
        [in_pConn, in_iWantId, out_pParsed](const unsigned char* in_pData, int in_iLen) {
            tbxbo::Reader head(in_pData, in_iLen > 0 ? static_cast<size_t>(in_iLen) : 0);
            const uint8_t flag = head.U8();
            // The flag and id are read from the raw bytes before parsing. The Ok check after
            // seeking to kHead means any packet shorter than a head is skipped.
            head.Seek(14);
            const int id = head.U16();
            head.Seek(kHead);
            if (!head.Ok() || flag != TBX_D_PVM_DP_HZXM_PRO_HEAD_FLAG) {
                return false;
            }
            // Other messages are skipped without being parsed and without touching out_pParsed.
            if (id != in_iWantId && id != TBX_D_PVM_DP_HZXM_C1_KEEPALIVE_REQ) {
                return false;
            }
            // iLen is zeroed so that a failed parse does not leave the length of an earlier packet
            // beside stale data.
            out_pParsed->iLen = 0;
            if (TBX_F_PVM_DP_HZXM_PPR_ParserSinglePacket(in_pData, in_iLen, &out_pParsed->pData,
                                                         &out_pParsed->iCap, &out_pParsed->iLen) != 1) {
                return false;
            }
            // A keep-alive is answered in the middle of the wait. Its parsed data stays in
            // out_pParsed until the next parse, but callers read out_pParsed only on kGot.
            if (id == TBX_D_PVM_DP_HZXM_C1_KEEPALIVE_REQ) {
                AnswerKeepAlive(in_pConn, in_pData, in_iLen, *out_pParsed);
                return false;
            }
            return true;
        });
    if (end == TBX_D_MPI_MON_DNCW_WAIT_TAKEN) {
        return Wait::kGot;
    }
    return end == TBX_D_MPI_MON_DNCW_WAIT_CLOSED ? Wait::kClosed : Wait::kNone;
}

// A "Ret" of a short reply in the session-name-ret order or the session-ret order.
template <class T> int RetOf(const Parsed& in_parsed) {
    T rec{};
    return in_parsed.Record(&rec) ? rec.iRet : -1;
}

bool Fits(const char* in_sText, size_t in_ulMax) {
    return in_sText != nullptr && std::strlen(in_sText) <= in_ulMax;
}

// Connects and logs in with the user name of the connect reply and the given password (the
// connect reply's when null).
_TBX_S_MPI_MON_DNCW_CONN* ConnectAndLogin(const char* in_sDevId, const char* in_sPassword,
                                          Session* out_pSession, char* out_sUser, const char* in_sStep) {
    char pwd[TBX_D_MPI_MON_DNCW_CREDENTIAL_SIZE];
    _TBX_S_MPI_MON_DNCW_CONN* conn = TBX_F_MPI_MON_DNCW_ConnectDev(in_sDevId, out_sUser, pwd);
    if (conn == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "%s TBX_F_MPI_MON_DNCW_ConnectDev fail.", in_sStep);
        return nullptr;
    }
    int ok =
        TBX_F_MPI_MON_DEVMN_HZXM_RequLoginDev(conn, out_sUser, in_sPassword != nullptr ? in_sPassword : pwd,
                                              &out_pSession->dwId, out_pSession->sText);
    std::memset(pwd, 0, sizeof pwd);
    if (ok != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "%s TBX_F_MPI_MON_DEVMN_HZXM_RequLoginDev fail.", in_sStep);
        TBX_F_MPI_MON_DNCW_DisconnectDev(conn);
        return nullptr;
    }
    return conn;
}

std::string Escaped(const char* in_sText) {
    std::vector<char> buf(std::strlen(in_sText) * 6 + 1);
    if (TBX_F_JSON_PR_EscapeString(in_sText, buf.data(), static_cast<int>(buf.size())) < 0) {
        return std::string();
    }
    return std::string(buf.data());
}

// True only when the reader returns 0. in_iSize bounds what is written into out_sField.
bool JsonText(_TBX_S_JSON_DOCUMENT_DATA* in_pDoc, const std::string& in_path, char* out_sField,
              int in_iSize) {
    return TBX_F_JSON_READER_GetValueString(in_pDoc, in_path.c_str(), in_iSize, out_sField) == 0;
}

// *out_piValue is written only when the read succeeds.
bool JsonInt(_TBX_S_JSON_DOCUMENT_DATA* in_pDoc, const std::string& in_path, int32_t* out_piValue) {
    int v = 0;
    if (TBX_F_JSON_READER_GetValueInt(in_pDoc, in_path.c_str(), &v) != 0) {
        return false;
    }
    *out_piValue = v;
    return true;
}

// The JSON body of a whole HZXM datagram with the given message id, as text; empty when
// the datagram is not one.
bool DialogueBody(const unsigned char* in_pData, int in_iLen, int in_iWantId, std::string* out_pBody) {
    _TBX_S_PVM_DP_HZXM_PRO_HEAD h{};
    if (in_pData == nullptr || TBX_F_PVM_DP_HZXM_PRO_HEAD_Read(in_pData, in_iLen, &h) != kHead ||
        h.byHeadFlag != TBX_D_PVM_DP_HZXM_PRO_HEAD_FLAG || h.wMessageId != in_iWantId ||
        h.dwDataLen > static_cast<uint32_t>(in_iLen - kHead)) {
        return false;
    }
    const char* body = reinterpret_cast<const char*>(in_pData + kHead);
    out_pBody->assign(body, strnlen(body, h.dwDataLen));
    return true;
}

} // namespace

// The login goes out before any session exists. The session id comes from the reply's head, and
// the session text comes from the reply's body.
int TBX_F_MPI_MON_DEVMN_HZXM_RequLoginDev(_TBX_S_MPI_MON_DNCW_CONN* in_pConn, const char* in_sUser,
                                          const char* in_sPassword, uint32_t* out_pdwSession,
                                          char* out_sSession) {
    const char* step = "TBX_F_MPI_MON_DEVMN_HZXM_RequLoginDev";
    if (in_pConn == nullptr || in_sUser == nullptr || in_sPassword == nullptr || out_pdwSession == nullptr ||
        out_sSession == nullptr) {
        return 0;
    }
    std::vector<char> body(TBX_D_PVM_DP_HZXM_PGT_TEXT_SIZE);
    char* text = TBX_F_PVM_DP_HZXM_PGT_Generate_C1_LOGIN_REQ(in_sUser, in_sPassword, body.data(),
                                                             static_cast<int>(body.size()));
    // The head carries session 0 because the login creates the session.
    if (SendPacket(in_pConn, TBX_D_PVM_DP_HZXM_C1_LOGIN_REQ, 0, text, step) != 1) {
        return 0;
    }
    Parsed reply;
    Wait w = WaitPacket(in_pConn, TBX_D_PVM_DP_HZXM_C1_LOGIN_RSP, kLoginWaitMs, false, &reply);
    _TBX_S_PVM_DP_HZXM_PRO_BODY_C1_LOGIN_RSP rsp{};
    if (w != Wait::kGot || !reply.Record(&rsp) || rsp.iRet != TBX_D_PVM_DP_HZXM_RET_OK) {
        TBX_F_LOG_SR_WriteLogF(2, "%s login reply fail.", step);
        return 0;
    }
    *out_pdwSession = reply.Session();
    // The device fills this field, so the last byte is forced to NUL before the 32-byte copy.
    rsp.sSessionID[sizeof rsp.sSessionID - 1] = '\0';
    tbxbo::CopyText(out_sSession, 32, rsp.sSessionID);
    return 1;
}

// Logs in with the connect reply's own password and reads the NetDHCP list, then looks for
// in_sIfName in it. When the interface is missing, or its flag already equals in_dwEnable, the
// result is 1 and nothing is sent. Otherwise the whole list is written back with only that entry's
// flag changed.
int TBX_F_MPI_MON_DEVMN_HZXM_ModifyDevDhcp(const char* in_sDevId, const char* in_sMac, const char* in_sIfName,
                                           uint32_t in_dwEnable) {
    (void)in_sMac;
    const char* step = "TBX_F_MPI_MON_DEVMN_HZXM_ModifyDevDhcp";
    if (in_sIfName == nullptr) {
        return 0;
    }
    Session session;
    char user[TBX_D_MPI_MON_DNCW_CREDENTIAL_SIZE];
    _TBX_S_MPI_MON_DNCW_CONN* conn = ConnectAndLogin(in_sDevId, nullptr, &session, user, step);
    if (conn == nullptr) {
        return 0;
    }
    int done = 0;
    std::vector<char> body(TBX_D_PVM_DP_HZXM_PGT_TEXT_SIZE);
    char* text = TBX_F_PVM_DP_HZXM_PGT_Generate_C3_CONFIG_GET_LAN(session.sText, kNetDhcp, body.data(),
                                                                  static_cast<int>(body.size()));
    Parsed reply;
    auto cfg = std::make_unique<_TBX_S_PVM_DP_HZXM_PRO_BODY_C3_CONFIG_GET_RSP>();
    if (SendPacket(conn, TBX_D_PVM_DP_HZXM_C3_CONFIG_GET_REQ, session.dwId, text, step) != 1) {
        // logged
    } else if (WaitPacket(conn, TBX_D_PVM_DP_HZXM_C3_CONFIG_GET_RSP, kReplyWaitMs, true, &reply) !=
                   Wait::kGot ||
               !reply.Record(cfg.get()) || cfg->iRet != TBX_D_PVM_DP_HZXM_RET_OK ||
               cfg->iType != TBX_D_PVM_DP_HZXM_CFG_TYPE_NET_DHCP) {
        TBX_F_LOG_SR_WriteLogF(2, "%s config reply fail.", step);
    } else {
        const _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_NETWORK_NETDHCP& d = cfg->uBody.stNetDhcp;
        // The count is clamped, so the array is never indexed past its end: an iNum of -3 gives 0,
        // and any iNum above TBX_D_PVM_DP_HZXM_MAX_NETDHCP gives that maximum.
        int num = d.iNum < 0
                      ? 0
                      : (d.iNum > TBX_D_PVM_DP_HZXM_MAX_NETDHCP ? TBX_D_PVM_DP_HZXM_MAX_NETDHCP : d.iNum);
        const bool want = in_dwEnable != 0;
        int match = -1;
        for (int i = 0; i < num && match < 0; ++i) {
            // The interface field can fill its whole size with no NUL, so it is copied into a
            // buffer one byte longer and then terminated.
            char name[sizeof d.stNetDhcp[i].sInterface + 1];
            std::memcpy(name, d.stNetDhcp[i].sInterface, sizeof d.stNetDhcp[i].sInterface);
            name[sizeof d.stNetDhcp[i].sInterface] = '\0';
            // The loop condition stops at the first entry whose name matches.
            match = std::strcmp(name, in_sIfName) == 0 ? i : -1;
        }
        if (match < 0 || (d.stNetDhcp[match].bEnable != 0) == want) {
            done = 1; // nothing to change
        } else {
            // Every entry is written back with its current flag, except the matched one, which
            // gets the wanted flag. For example, eth0 on and eth1 off, with eth1 and in_dwEnable
            // 1, gives [ { "Enable" : true, "Interface" : "eth0" }, { "Enable" : true, "Interface"
            // : "eth1" } ].
            std::string list = "[ ";
            bool ok = true;
            for (int i = 0; i < num && ok; ++i) {
                char name[sizeof d.stNetDhcp[i].sInterface + 1];
                std::memcpy(name, d.stNetDhcp[i].sInterface, sizeof d.stNetDhcp[i].sInterface);
                name[sizeof d.stNetDhcp[i].sInterface] = '\0';
                bool on = i == match ? want : d.stNetDhcp[i].bEnable != 0;
                std::string esc = Escaped(name);
                // An empty escape of a non-empty name means escaping failed. The loop then stops
                // and set becomes null, which SendPacket refuses.
                ok = name[0] == '\0' || !esc.empty();
                list += (i > 0 ? ", " : "");
                list += "{ \"Enable\" : ";
                list += on ? "true" : "false";
                list += ", \"Interface\" : \"" + esc + "\" }";
            }
            list += " ]";
            char* set =
                ok ? TBX_F_PVM_DP_HZXM_PGT_Generate_C3_CONFIG_SET_OBJECT(
                         session.sText, kNetDhcp, list.c_str(), body.data(), static_cast<int>(body.size()))
                   : nullptr;
            if (SendPacket(conn, TBX_D_PVM_DP_HZXM_C3_CONFIG_SET_REQ, session.dwId, set, step) == 1) {
                Parsed setReply;
                // This reply is awaited until more than kReplyWaitMs have passed.
                Wait w = WaitPacket(conn, TBX_D_PVM_DP_HZXM_C3_CONFIG_SET_RSP, kReplyWaitMs, true, &setReply);
                // Silence is success: the device restarts its network on the change.
                done = w == Wait::kNone ||
                               (w == Wait::kGot && RetOf<_TBX_S_PVM_DP_HZXM_PRO_BODY_SESSION_NAME_RET_RSP>(
                                                       setReply) == TBX_D_PVM_DP_HZXM_RET_OK)
                           ? 1
                           : 0;
                if (done == 0) {
                    TBX_F_LOG_SR_WriteLogF(2, "%s set reply fail.", step);
                }
            }
        }
    }
    // Every path that gets past the login ends here, so the connection is closed on every outcome.
    TBX_F_MPI_MON_DNCW_DisconnectDev(conn);
    return done;
}

// Logs in with the old password, where null means empty, and asks for the change under that
// session with the user name from the connect reply. The result is 1 when the reply's Ret is OK,
// or, when no reply comes, when the new password logs in on the same connection. On success over a
// unicast connection, out_sDevIp receives the device's dotted IPv4 text and needs at least 16
// bytes.
int TBX_F_MPI_MON_DEVMN_HZXM_ModifyDevPwdEx(const char* in_sDevId, const char* in_sMac,
                                            const char* in_sOldPwd, const char* in_sNewPwd,
                                            char* out_sDevIp) {
    (void)in_sMac;
    const char* step = "TBX_F_MPI_MON_DEVMN_HZXM_ModifyDevPwd";
    // out_sDevIp is cleared before any return, so every failure leaves it empty.
    if (out_sDevIp != nullptr) {
        out_sDevIp[0] = '\0';
    }
    if (in_sNewPwd == nullptr) {
        return 0;
    }
    // The same text serves both the login and the old password in the change request.
    const char* oldPwd = in_sOldPwd != nullptr ? in_sOldPwd : "";
    Session session;
    char user[TBX_D_MPI_MON_DNCW_CREDENTIAL_SIZE];
    _TBX_S_MPI_MON_DNCW_CONN* conn = ConnectAndLogin(in_sDevId, oldPwd, &session, user, step);
    if (conn == nullptr) {
        return 0;
    }
    int done = 0;
    std::vector<char> body(TBX_D_PVM_DP_HZXM_PGT_TEXT_SIZE);
    char* text = TBX_F_PVM_DP_HZXM_PGT_Generate_C20_MODIFYPASSWORD_REQ(
        session.sText, user, oldPwd, in_sNewPwd, body.data(), static_cast<int>(body.size()));
    if (SendPacket(conn, TBX_D_PVM_DP_HZXM_C20_MODIFYPASSWORD_REQ, session.dwId, text, step) == 1) {
        Parsed reply;
        Wait w = WaitPacket(conn, TBX_D_PVM_DP_HZXM_C20_MODIFYPASSWORD_RSP, kReplyWaitMs, true, &reply);
        if (w == Wait::kGot) {
            done =
                RetOf<_TBX_S_PVM_DP_HZXM_PRO_BODY_SESSION_RET_RSP>(reply) == TBX_D_PVM_DP_HZXM_RET_OK ? 1 : 0;
        } else if (w == Wait::kNone) {
            // Silence does not tell whether the change was made: the new password must log in.
            Session check;
            // The new session from this check is thrown away. A closed connection leaves done at
            // 0.
            done = TBX_F_MPI_MON_DEVMN_HZXM_RequLoginDev(conn, user, in_sNewPwd, &check.dwId, check.sText);
        }
        if (done == 0) {
            TBX_F_LOG_SR_WriteLogF(2, "%s password reply fail.", step);
        }
    }
    if (done == 1 && out_sDevIp != nullptr && conn->iUnicast == 1) {
        in_addr a{htonl(conn->dwDevIpaddr)};
        inet_ntop(AF_INET, &a, out_sDevIp, 16);
    }
    // The user name from the connect reply is wiped before return.
    std::memset(user, 0, sizeof user);
    TBX_F_MPI_MON_DNCW_DisconnectDev(conn);
    return done;
}

// Same as ModifyDevPwdEx but with no device address out.
int TBX_F_MPI_MON_DEVMN_HZXM_ModifyDevPwd(const char* in_sDevId, const char* in_sMac, const char* in_sOldPwd,
                                          const char* in_sNewPwd) {
    return TBX_F_MPI_MON_DEVMN_HZXM_ModifyDevPwdEx(in_sDevId, in_sMac, in_sOldPwd, in_sNewPwd, nullptr);
}

int TBX_F_MPI_MON_DEVMN_HZXM_ReadNetAddrReply(const unsigned char* in_pData, int in_iLen, const char* in_sMac,
                                              _TBX_S_PVM_DP_HZXM_PRO_BODY_NET_ADDR_DATA* out_pAddr) {
    std::string body;
    // Callers pass the matching MAC, so a reply from another device is refused through the strcmp
    // below.
    if (in_sMac == nullptr || out_pAddr == nullptr ||
        !DialogueBody(in_pData, in_iLen, TBX_D_PVM_DP_HZXM_LAN_QUERY_NETADDR_RSP, &body)) {
        return 0;
    }
    _TBX_S_JSON_DOCUMENT_DATA* doc = TBX_F_JSON_READER_CreateJsonReader(body.c_str());
    if (doc == nullptr) {
        return 0;
    }
    const std::string base = "/\"NetWork.NetCommon\"/";
    _TBX_S_PVM_DP_HZXM_PRO_BODY_NET_ADDR_DATA a{};
    unsigned int useHs = 0;
    // The && chain stops at the first member that is missing or has the wrong type. The MAC
    // comparison uses strcmp, so it is exact and case-sensitive. a is copied to *out_pAddr only
    // when every member was read.
    bool ok = JsonText(doc, base + "MAC", a.sMAC, sizeof a.sMAC) && std::strcmp(a.sMAC, in_sMac) == 0 &&
              JsonText(doc, base + "GateWay", a.sGateWay, sizeof a.sGateWay) &&
              JsonText(doc, base + "HostIP", a.sHostIP, sizeof a.sHostIP) &&
              JsonText(doc, base + "HostName", a.sHostName, sizeof a.sHostName) &&
              JsonInt(doc, base + "HttpPort", &a.iHttpPort) && JsonInt(doc, base + "MaxBps", &a.iMaxBps) &&
              JsonText(doc, base + "MonMode", a.sMonMode, sizeof a.sMonMode) &&
              JsonInt(doc, base + "SSLPort", &a.iSSLPort) &&
              JsonText(doc, base + "Submask", a.sSubmask, sizeof a.sSubmask) &&
              JsonInt(doc, base + "TCPMaxConn", &a.iTCPMaxConn) &&
              JsonInt(doc, base + "TCPPort", &a.iTCPPort) &&
              JsonText(doc, base + "TransferPlan", a.sTransferPlan, sizeof a.sTransferPlan) &&
              JsonInt(doc, base + "UDPPort", &a.iUDPPort) &&
              TBX_F_JSON_READER_GetValueBool(doc, (base + "UseHSDownLoad").c_str(), &useHs) == 0;
    if (ok && !JsonText(doc, base + "DeviceID", a.sDeviceID, sizeof a.sDeviceID)) {
        a.sDeviceID[0] = '\0'; // may be missing
    }
    // The document is destroyed on every path after it was created, before the result is decided.
    TBX_F_JSON_READER_DestroyJsonReader(doc);
    if (!ok) {
        return 0;
    }
    // Any non-zero bool from the reader is stored as 1.
    a.bUseHSDownLoad = useHs != 0 ? 1 : 0;
    *out_pAddr = a;
    return 1;
}

// *out_piRet is untouched when 0 is returned. Any 1533 datagram gives 1, even one that is not
// JSON, so the dialogue wait in ModifyDevIpaddr ends on it, with ret -1 counting as a failure.
int TBX_F_MPI_MON_DEVMN_HZXM_ReadModifyReply(const unsigned char* in_pData, int in_iLen, int* out_piRet) {
    std::string body;
    if (out_piRet == nullptr ||
        !DialogueBody(in_pData, in_iLen, TBX_D_PVM_DP_HZXM_LAN_MODIFY_NETADDR_RSP, &body)) {
        return 0;
    }
    *out_piRet = -1;
    _TBX_S_JSON_DOCUMENT_DATA* doc = TBX_F_JSON_READER_CreateJsonReader(body.c_str());
    if (doc != nullptr) {
        int ret = -1;
        if (TBX_F_JSON_READER_GetValueInt(doc, "/Ret", &ret) == 0) {
            *out_piRet = ret;
        }
        TBX_F_JSON_READER_DestroyJsonReader(doc);
    }
    return 1;
}

// Works without a login. It broadcasts a query on the HZXM port, takes the NetCommon record of the
// first device with in_sMac, and replaces only its address, mask and gateway. It then broadcasts
// the change and accepts the answer only from the sender that answered the query.
int TBX_F_MPI_MON_DEVMN_HZXM_ModifyDevIpaddr(const char* in_sDevId, const char* in_sMac,
                                             const char* in_sCurIpaddr, const char* in_sIpaddr,
                                             const char* in_sNetmask, const char* in_sGateway) {
    (void)in_sDevId;
    (void)in_sCurIpaddr;
    const char* step = "TBX_F_MPI_MON_DEVMN_HZXM_ModifyDevIpaddr";
    char ip[16];
    char mask[16];
    char gw[16];
    // Limits: the MAC is at most 19 characters and each address at most 15. The addresses are
    // converted into the device's form in 16-byte buffers, and any bad argument returns before a
    // socket is opened.
    if (!Fits(in_sMac, 19) || !Fits(in_sIpaddr, 15) || !Fits(in_sNetmask, 15) || !Fits(in_sGateway, 15) ||
        TBX_F_PVM_DP_HZXM_PPR_TransCommIpaddrStrToXmIpaddrStr(in_sIpaddr, ip) != 1 ||
        TBX_F_PVM_DP_HZXM_PPR_TransCommIpaddrStrToXmIpaddrStr(in_sNetmask, mask) != 1 ||
        TBX_F_PVM_DP_HZXM_PPR_TransCommIpaddrStrToXmIpaddrStr(in_sGateway, gw) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "%s bad argument fail.", step);
        return 0;
    }
    char bcastIp[16];
    unsigned short port = 0;
    // The broadcast target and port come from the LAN module. The same port is bound below, so
    // datagrams sent to that port reach this socket.
    TBX_F_MPI_MON_LAN_GetTarget(bcastIp, nullptr, &port);
    sockaddr_in bcast{};
    bcast.sin_family = AF_INET;
    bcast.sin_port = htons(port);
    if (inet_pton(AF_INET, bcastIp, &bcast.sin_addr) != 1) {
        return 0;
    }
    // The lock is held until return, which covers the socket's whole life and both waits.
    std::lock_guard<std::mutex> lock(g_dialogueMutex);
    // The socket is non-blocking so that recvfrom after a poll never blocks.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        TBX_F_LOG_SR_WriteLogF(2, "%s socket fail.", step);
        return 0;
    }
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    // Devices on the same host (and tests) share the port.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    // The socket binds any local address on the HZXM port. If the socket's own broadcasts come
    // back, the judges drop them, because they carry request ids rather than reply ids.
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        TBX_F_LOG_SR_WriteLogF(2, "%s bind fail.", step);
        close(fd);
        return 0;
    }
    // Sends with session 0. The result is true only when sendto sends the whole packet.
    auto send = [&](int in_iMsgId, const char* in_sBody) {
        unsigned char* packet = nullptr;
        int packetLen = 0;
        if (TBX_F_PVM_DP_HZXM_PGT_CreateProDataPacket(in_iMsgId, 0, in_sBody, &packet, &packetLen) != 1) {
            return false;
        }
        bool ok = sendto(fd, packet, static_cast<size_t>(packetLen), 0, reinterpret_cast<sockaddr*>(&bcast),
                         sizeof bcast) == packetLen;
        std::free(packet);
        return ok;
    };
    // Waits for the first datagram the judge takes; the judge sees it and its sender.
    std::vector<unsigned char> buf(kDialogueBufSize);
    // Loops while fewer than kDialogueWaitMs have passed. A poll that times out or fails just
    // loops, and a datagram the judge refuses is dropped while the waiting goes on.
    auto wait = [&](const std::function<bool(const unsigned char*, int, const sockaddr_in&)>& in_judge) {
        const int64_t start = TBX_F_MPI_MON_LAN_NowMs();
        while (TBX_F_MPI_MON_LAN_NowMs() - start < kDialogueWaitMs) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, kDialogueRecvMs) <= 0) {
                continue;
            }
            sockaddr_in from{};
            socklen_t fromLen = sizeof from;
            ssize_t n = recvfrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
            if (n > 0 && in_judge(buf.data(), static_cast<int>(n), from)) {
                return true;
            }
        }
        return false;
    };
    int done = 0;
    _TBX_S_PVM_DP_HZXM_PRO_BODY_NET_ADDR_DATA addr{};
    sockaddr_in device{};
    // The query carries an empty body.
    if (!send(TBX_D_PVM_DP_HZXM_LAN_QUERY_NETADDR_REQ, "")) {
        TBX_F_LOG_SR_WriteLogF(2, "%s query sendto fail.", step);
    } else if (!wait([&](const unsigned char* d, int n, const sockaddr_in& from) {
                   if (TBX_F_MPI_MON_DEVMN_HZXM_ReadNetAddrReply(d, n, in_sMac, &addr) != 1) {
                       return false;
                   }
                   device = from;
                   return true;
               })) {
        TBX_F_LOG_SR_WriteLogF(2, "%s no device of that MAC fail.", step);
    } else {
        // Only these three fields change. Every other value goes back exactly as the device
        // reported it.
        tbxbo::CopyText(addr.sHostIP, sizeof addr.sHostIP, ip);
        tbxbo::CopyText(addr.sSubmask, sizeof addr.sSubmask, mask);
        tbxbo::CopyText(addr.sGateWay, sizeof addr.sGateWay, gw);
        std::vector<char> body(TBX_D_PVM_DP_HZXM_PGT_TEXT_SIZE);
        char* text = TBX_F_PVM_DP_HZXM_PGT_Generate_LAN_MODIFY_NETADDR_REQ(&addr, body.data(),
                                                                           static_cast<int>(body.size()));
        int ret = -1;
        // Only an answer that comes after the change was asked for counts: a 1533 already
        // waiting (another client's change, a late duplicate) is dropped unread.
        while (recv(fd, buf.data(), buf.size(), MSG_DONTWAIT) >= 0 || errno == EINTR) {
        }
        // A null generated body counts as a send failure.
        if (text == nullptr || !send(TBX_D_PVM_DP_HZXM_LAN_MODIFY_NETADDR_REQ, text)) {
            TBX_F_LOG_SR_WriteLogF(2, "%s modify sendto fail.", step);
        } else if (!wait([&](const unsigned char* d, int n, const sockaddr_in& from) {
                       // Only the device that answered the query may answer the change.
                       return from.sin_addr.s_addr == device.sin_addr.s_addr &&
                              from.sin_port == device.sin_port &&
                              TBX_F_MPI_MON_DEVMN_HZXM_ReadModifyReply(d, n, &ret) == 1;
                   })) {
            TBX_F_LOG_SR_WriteLogF(2, "%s no modify reply fail.", step);
        } else {
            // A ret of -1, from a body that is not JSON or has no Ret, also counts as a failure.
            done = ret == TBX_D_PVM_DP_HZXM_RET_OK ? 1 : 0;
            if (done == 0) {
                TBX_F_LOG_SR_WriteLogF(2, "%s Ret %d fail.", step, ret);
            }
        }
    }
    // The socket is closed on every path after it opened, before the lock is released at return.
    close(fd);
    return done;
}
