// SRSP device manager: address and password changes as SRSP requests over the LAN
// connection.
#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_DevManager.h"
#include "TBX_MPI_MON_DevNetComWork.h"
#include "TBX_MPI_MON_LanDevRequ.h"
#include "TBX_PVM_DP_SRSP_ProDefine.h"
#include "TBX_SYS_ByteCursor.h"
#include "TBX_SYS_FuncShare.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Function ids written into each request head and required again in the reply head, so that a
// reply to some other request is never taken for this one.
constexpr uint16_t kModifyNetAddr = 0x0912;
constexpr uint16_t kModifyUserPwd = 0x0901;
// Whole request sizes, head included, which go into the head's length field; the bodies after the
// head take 32+6+4+3×16 = 90 bytes for the address change and 3×32 = 96 for the password change.
constexpr int kNetAddrLen = 110;
constexpr int kUserPwdLen = 116;
constexpr int kAnswerWaitMs = 9000;

// A null text never fits; in_ulMax is one less than the width of the field the text goes into (15
// for the 16-byte address fields, 31 for the 32-byte name and password fields).
bool Fits(const char* in_sText, size_t in_ulMax) {
    return in_sText != nullptr && std::strlen(in_sText) <= in_ulMax;
}

// A zeroed buffer of the whole request length with the head at its front; the head's fields after
// the function id are zero, and any body byte the caller does not write stays zero.
std::vector<unsigned char> Request(uint16_t in_usFunc, int in_iLen) {
    std::vector<unsigned char> p(static_cast<size_t>(in_iLen), 0);
    _TBX_S_PVM_DP_SRSP_MSG_HEAD h{
        TBX_D_PVM_DP_SRSP_MSG_MAGIC, static_cast<uint32_t>(in_iLen), in_usFunc, 0, 0, 0, 0};
    TBX_F_PVM_DP_SRSP_WriteHead(h, p.data(), in_iLen);
    return p;
}

// Sends the request and waits for its answer: 1 when the device answered with result 0.
int Ask(_TBX_S_MPI_MON_DNCW_CONN* in_pConn, std::vector<unsigned char>& io_req, uint16_t in_usFunc,
        const char* in_sStep) {
    int ok = TBX_F_MPI_MON_DNCW_SendData(in_pConn, io_req.data(), static_cast<int>(io_req.size()));
    // The request is wiped as soon as it is sent, whatever the outcome, so the passwords of a
    // password request do not stay in the caller's buffer.
    std::memset(io_req.data(), 0, io_req.size());
    if (ok != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "%s TBX_F_MPI_MON_DNCW_SendData fail.", in_sStep);
        return 0;
    }
    // -1 until a reply to in_usFunc arrives; the callback returns false to keep waiting past data
    // that is not that reply, and true to stop once it is.
    int done = -1;
    const int end = TBX_F_MPI_MON_DNCW_RecvUntil(
        in_pConn, kAnswerWaitMs, false,
        [&done, in_usFunc, in_sStep](const unsigned char* in_pData, int in_iLen) {
            int result = 0;
            if (TBX_F_MPI_MON_DEVMN_SRSP_ReadReply(in_pData, in_iLen, in_usFunc, &result) != 1) {
                return false;
            }
            done = result == 0 ? 1 : 0;
            if (done == 0) {
                TBX_F_LOG_SR_WriteLogF(2, "%s result %d fail.", in_sStep, result);
            }
            return true;
        });
    // A closed connection fails the step even when the callback had already set done.
    if (end == TBX_D_MPI_MON_DNCW_WAIT_CLOSED) {
        TBX_F_LOG_SR_WriteLogF(2, "%s connection closed fail.", in_sStep);
        done = 0;
    }
    if (done < 0) {
        TBX_F_LOG_SR_WriteLogF(2, "%s no answer fail.", in_sStep);
        done = 0;
    }
    return done;
}

} // namespace

// Judges the head only: data shorter than a head, a wrong magic, another function id or a
// non-response direction give 0; any result byte gives 1 and is left for the caller to judge (Ask
// wants 0).
int TBX_F_MPI_MON_DEVMN_SRSP_ReadReply(const unsigned char* in_pData, int in_iLen, uint16_t in_usFuncId,
                                       int* out_piResult) {
    if (in_pData == nullptr || in_iLen < TBX_D_PVM_DP_SRSP_MSG_HEAD_SIZE) {
        return 0;
    }
    _TBX_S_PVM_DP_SRSP_MSG_HEAD h = TBX_F_PVM_DP_SRSP_ReadHead(in_pData, in_iLen);
    if (h.dwMagic != TBX_D_PVM_DP_SRSP_MSG_MAGIC || h.usFuncId != in_usFuncId ||
        (h.byFlags & TBX_D_PVM_DP_SRSP_MSG_DIR_MASK) != TBX_D_PVM_DP_SRSP_MSG_DIR_RESPONSE) {
        return 0;
    }
    if (out_piResult != nullptr) {
        *out_piResult = h.byResult;
    }
    return 1;
}

int TBX_F_MPI_MON_DEVMN_SRSP_ModifyDevIpaddr(const char* in_sDevId, const char* in_sMac,
                                             const char* in_sCurIpaddr, const char* in_sIpaddr,
                                             const char* in_sNetmask, const char* in_sGateway,
                                             uint32_t in_dwMode) {
    (void)in_sCurIpaddr;
    const char* step = "TBX_F_MPI_MON_DEVMN_SRSP_ModifyDevIpaddr";
    char user[TBX_D_MPI_MON_DNCW_CREDENTIAL_SIZE];
    // Connects first and reads the device's user name into user; the arguments are checked only
    // afterwards, so the single disconnect below runs on every path once a connection exists.
    _TBX_S_MPI_MON_DNCW_CONN* conn = TBX_F_MPI_MON_DNCW_ConnectDevUser(in_sDevId, user, step);
    if (conn == nullptr) {
        return 0;
    }
    int done = 0;
    unsigned char mac[6];
    // The MAC text must turn into six bytes; the interface name sent is always eth0, and
    // in_sCurIpaddr is not sent.
    if (!Fits(in_sIpaddr, 15) || !Fits(in_sNetmask, 15) || !Fits(in_sGateway, 15) || in_sMac == nullptr ||
        TBX_F_SYS_GetBitMacAddr(in_sMac, mac) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "%s bad argument fail.", step);
    } else {
        std::vector<unsigned char> req = Request(kModifyNetAddr, kNetAddrLen);
        // The body follows the head in this order and width: interface 32, MAC 6, mode 4, then
        // address, mask and gateway at 16 each.
        tbxbo::Writer w(req.data() + TBX_D_PVM_DP_SRSP_MSG_HEAD_SIZE,
                        req.size() - TBX_D_PVM_DP_SRSP_MSG_HEAD_SIZE);
        w.Text("eth0", 32);
        w.Bytes(mac, 6);
        w.U32(in_dwMode);
        w.Text(in_sIpaddr, 16);
        w.Text(in_sNetmask, 16);
        w.Text(in_sGateway, 16);
        done = Ask(conn, req, kModifyNetAddr, step);
    }
    TBX_F_MPI_MON_DNCW_DisconnectDev(conn);
    return done;
}

int TBX_F_MPI_MON_DEVMN_SRSP_ModifyDevPwd(const char* in_sDevId, const char* in_sMac, const char* in_sUnused,
                                          const char* in_sOldPwd, const char* in_sNewPwd) {
    (void)in_sMac;
    (void)in_sUnused;
    const char* step = "TBX_F_MPI_MON_DEVMN_SRSP_ModifyDevPwd";
    char user[TBX_D_MPI_MON_DNCW_CREDENTIAL_SIZE];
    _TBX_S_MPI_MON_DNCW_CONN* conn = TBX_F_MPI_MON_DNCW_ConnectDevUser(in_sDevId, user, step);
    if (conn == nullptr) {
        return 0;
    }
    // A missing old password is sent as an empty field.
    const char* oldPwd = in_sOldPwd != nullptr ? in_sOldPwd : "";
    int done = 0;
    if (!Fits(user, 31) || !Fits(oldPwd, 31) || !Fits(in_sNewPwd, 31)) {
        TBX_F_LOG_SR_WriteLogF(2, "%s bad argument fail.", step);
    } else {
        std::vector<unsigned char> req = Request(kModifyUserPwd, kUserPwdLen);
        tbxbo::Writer w(req.data() + TBX_D_PVM_DP_SRSP_MSG_HEAD_SIZE,
                        req.size() - TBX_D_PVM_DP_SRSP_MSG_HEAD_SIZE);
        w.Text(user, 32);
        w.Text(oldPwd, 32);
        w.Text(in_sNewPwd, 32);
        done = Ask(conn, req, kModifyUserPwd, step);
    }
    // The user name read at connect is wiped before return on every path once a connection exists.
    std::memset(user, 0, sizeof user);
    TBX_F_MPI_MON_DNCW_DisconnectDev(conn);
    return done;
}

int TBX_F_MPI_MON_DEVMN_SRSP_ModifyDevDhcp(const char* in_sDevId, const char* in_sMac, const char* in_sIfName,
                                           uint32_t in_dwEnable) {
    (void)in_sDevId;
    (void)in_sMac;
    (void)in_sIfName;
    (void)in_dwEnable;
    return 0;
}
