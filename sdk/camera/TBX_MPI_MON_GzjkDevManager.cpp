// GZJK device manager: the password change over the LAN connection (an HTTP text that
// opens the device's command channel, then command 27).
#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_DevManager.h"
#include "TBX_MPI_MON_DevNetComWork.h"
#include "TBX_MPI_MON_LanDevRequ.h"
#include "TBX_SYS_ByteCursor.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Command 27 asks for the change; a reply counts only when it carries 28.
constexpr uint32_t kCmdModifyPwd = 27;
constexpr uint32_t kCmdModifyPwdRsp = 28;
// Packet layout: JK_O at 0, 0 at 4, the command at 8, 42 at 12, zeros up to 36, then the user in
// 14 bytes, the old password in 14 and the new one in 16. That totals 36 + 14 + 14 + 16 = 80.
constexpr int kPacketLen = 80;
// The U16 result sits at offset 36, so a reply needs 38 bytes.
constexpr int kReplyMinLen = 38;
// kPauseMs separates the HTTP text from the command; kAnswerWaitMs bounds the wait for the reply.
constexpr int kPauseMs = 2000;
constexpr int kAnswerWaitMs = 9000;
// The longest user or password is 13 characters, one less than the 14-byte fields.
constexpr size_t kMaxText = 13;

// The device only takes commands after a browser-like request for its stream page; the
// Host header names a LAN address of the device's own default network.
const char kHttpText[] =
    "GET /cgi-bin/video_stream.cgi HTTP/1.1 \r\n"
    "Host: 192.168.1.1:8080\r\n"
    "Connection: keep-alive\r\n"
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,*/*;q=0.8\r\n"
    "User-Agent: Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/30.0.1599.101 Safari/537.36\r\n"
    "Accept-Encoding: gzip,deflate,sdch\r\n"
    "Accept-Language: zh-CN,zh;q=0.8,en-US;q=0.6,en;q=0.4\r\n"
    "Accept-Charset: GBK,utf-8;q=0.7,*;q=0.3\r\n"
    "Cookie: language=simple_chinese; pc=0; noshow=0; browser=1\r\n"
    "\r\n"
    "\r\n";

// Checked at compile time, so an edit to the text cannot change the sent length unnoticed.
static_assert(sizeof kHttpText - 1 == 491, "the device expects the request text of 491 bytes");

// Null fails, so a missing new password is refused, while the caller turns a missing old one into
// an empty string first.
bool Fits(const char* in_sText) {
    return in_sText != nullptr && std::strlen(in_sText) <= kMaxText;
}

} // namespace

// Bytes 0..3 must be JK_O, the U32 at 8 must be 28, and the U16 at 36 is the result. Returns 1
// with the result, or 0; anything under 38 bytes fails at once.
int TBX_F_MPI_MON_DEVMN_GZJK_ReadReply(const unsigned char* in_pData, int in_iLen, int* out_piResult) {
    if (in_pData == nullptr || in_iLen < kReplyMinLen || std::memcmp(in_pData, "JK_O", 4) != 0) {
        return 0;
    }
    tbxbo::Reader r(in_pData, static_cast<size_t>(in_iLen));
    r.Skip(8);
    if (r.U32() != kCmdModifyPwdRsp) {
        return 0;
    }
    // Moves from offset 12 to offset 36.
    r.Skip(36 - 12);
    int result = r.U16();
    if (!r.Ok()) {
        return 0;
    }
    if (out_piResult != nullptr) {
        *out_piResult = result;
    }
    return 1;
}

int TBX_F_MPI_MON_DEVMN_GZJK_ModifyDevPwd(const char* in_sDevId, const char* in_sMac, const char* in_sOldPwd,
                                          const char* in_sNewPwd) {
    (void)in_sMac;
    const char* step = "TBX_F_MPI_MON_DEVMN_GZJK_ModifyDevPwd";
    const char* oldPwd = in_sOldPwd != nullptr ? in_sOldPwd : "";
    if (!Fits(oldPwd) || !Fits(in_sNewPwd)) {
        TBX_F_LOG_SR_WriteLogF(2, "%s bad argument fail.", step);
        return 0;
    }
    char user[TBX_D_MPI_MON_DNCW_CREDENTIAL_SIZE];
    // Also gives the user name written into the packet, which must itself fit in 13 characters.
    _TBX_S_MPI_MON_DNCW_CONN* conn = TBX_F_MPI_MON_DNCW_ConnectDevUser(in_sDevId, user, step);
    if (conn == nullptr) {
        return 0;
    }
    int done = 0;
    if (!Fits(user)) {
        TBX_F_LOG_SR_WriteLogF(2, "%s user name too long fail.", step);
    } else if (TBX_F_MPI_MON_DNCW_SendData(conn, reinterpret_cast<const unsigned char*>(kHttpText),
                                           static_cast<int>(sizeof kHttpText - 1)) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "%s TBX_F_MPI_MON_DNCW_SendData fail.", step);
    } else {
        // The command goes out only after this pause following the HTTP text.
        TBX_F_MPI_MON_LAN_Pause(kPauseMs);
        std::vector<unsigned char> packet(kPacketLen, 0);
        tbxbo::Writer w(packet.data(), packet.size());
        w.Bytes("JK_O", 4);
        w.U32(0);
        w.U32(kCmdModifyPwd);
        w.U32(42);
        w.Zeros(36 - 16);
        w.Text(user, 14);
        w.Text(oldPwd, 14);
        w.Text(in_sNewPwd, 16);
        int sent = TBX_F_MPI_MON_DNCW_SendData(conn, packet.data(), kPacketLen);
        // The packet held both passwords, so it is zeroed right after the send; user is cleared
        // the same way before return.
        std::memset(packet.data(), 0, packet.size());
        if (sent != 1) {
            TBX_F_LOG_SR_WriteLogF(2, "%s TBX_F_MPI_MON_DNCW_SendData fail.", step);
        } else {
            int answer = -1;
            // Each received chunk goes to the lambda until it returns true or kAnswerWaitMs
            // passes; chunks that are not a valid reply are skipped.
            const int end = TBX_F_MPI_MON_DNCW_RecvUntil(
                conn, kAnswerWaitMs, false, [&answer](const unsigned char* in_pData, int in_iLen) {
                    int result = 0;
                    if (TBX_F_MPI_MON_DEVMN_GZJK_ReadReply(in_pData, in_iLen, &result) != 1) {
                        return false;
                    }
                    answer = result;
                    return true;
                });
            if (end == TBX_D_MPI_MON_DNCW_WAIT_CLOSED) {
                TBX_F_LOG_SR_WriteLogF(2, "%s connection closed fail.", step);
            }
            // answer stays -1 when no reply came, so only a device result of 0 gives 1.
            done = answer == 0 ? 1 : 0;
            if (done == 0) {
                TBX_F_LOG_SR_WriteLogF(2, "%s answer %d fail.", step, answer);
            }
        }
    }
    std::memset(user, 0, sizeof user);
    // Disconnects on every path once a connection was made.
    TBX_F_MPI_MON_DNCW_DisconnectDev(conn);
    return done;
}

int TBX_F_MPI_MON_DEVMN_GZJK_ModifyDevIpaddr(const char* in_sDevId, const char* in_sMac,
                                             const char* in_sCurIpaddr, const char* in_sIpaddr,
                                             const char* in_sNetmask, const char* in_sGateway) {
    (void)in_sDevId;
    (void)in_sMac;
    (void)in_sCurIpaddr;
    (void)in_sIpaddr;
    (void)in_sNetmask;
    (void)in_sGateway;
    return 0;
}

int TBX_F_MPI_MON_DEVMN_GZJK_ModifyDevDhcp(const char* in_sDevId, const char* in_sMac, const char* in_sIfName,
                                           uint32_t in_dwEnable) {
    (void)in_sDevId;
    (void)in_sMac;
    (void)in_sIfName;
    (void)in_dwEnable;
    return 0;
}
