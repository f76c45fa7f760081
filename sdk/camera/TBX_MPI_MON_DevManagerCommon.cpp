// Common device manager: address, DHCP and password changes as one transaction of the LAN
// search service (types 12, 13, 14).
#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_DevManager.h"
#include "TBX_MPI_MON_LanDevRequ.h"
#include "TBX_SYS_ByteCursor.h"
#include "TBX_SYS_FuncShare.h"
#include "TBX_SYS_Socket.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kTransIpaddr = 12;
constexpr uint32_t kTransDhcp = 13;
constexpr uint32_t kTransPwd = 14;

bool Fits(const char* in_sText, size_t in_ulMax) {
    return in_sText != nullptr && std::strlen(in_sText) <= in_ulMax;
}

// A dotted address as the host-order word; an empty or missing text is 0.
bool Address(const char* in_sText, uint32_t* out_pdwAddr) {
    if (in_sText == nullptr || in_sText[0] == '\0') {
        *out_pdwAddr = 0;
        return true;
    }
    if (TBX_F_SYS_SOCKET_CheckIpaddr(in_sText) != 1) {
        return false;
    }
    *out_pdwAddr = TBX_F_SYS_IpaddrStrToHostIpaddr(in_sText);
    return true;
}

int Run(uint32_t in_dwType, std::vector<unsigned char>& io_body, int in_iTimeout, const char* in_sUnicastIp,
        const char* in_sStep) {
    unsigned char* reply = nullptr;
    int replyLen = 0;
    int result = -1;
    int got =
        TBX_F_MPI_MON_LAN_ExecuteTransRequest(in_dwType, io_body.data(), static_cast<int>(io_body.size()),
                                              &reply, &replyLen, &result, in_iTimeout, in_sUnicastIp);
    std::memset(io_body.data(), 0, io_body.size());
    std::free(reply);
    if (got != 1 || result != 0) {
        TBX_F_LOG_SR_WriteLogF(2, "%s TBX_F_MPI_MON_LAN_ExecuteTransRequest fail.", in_sStep);
        return 0;
    }
    return 1;
}

} // namespace

int TBX_F_MPI_MON_DEVMN_Common_ModifyDevIpaddr(uint32_t in_dwVendorId, const char* in_sDevId,
                                               const char* in_sMac, const char* in_sIpaddr,
                                               const char* in_sNetmask, const char* in_sGateway,
                                               const char* in_sFourth) {
    unsigned char mac[6];
    uint32_t ip = 0, mask = 0, gw = 0, fourth = 0;
    if (!Fits(in_sDevId, 31) || in_sMac == nullptr || TBX_F_SYS_GetBitMacAddr(in_sMac, mac) != 1 ||
        !Address(in_sIpaddr, &ip) || !Address(in_sNetmask, &mask) || !Address(in_sGateway, &gw) ||
        !Address(in_sFourth, &fourth)) {
        return 0;
    }
    std::vector<unsigned char> body(60, 0);
    tbxbo::Writer w(body.data(), body.size());
    w.U32(in_dwVendorId);
    w.Text(in_sDevId, 32);
    w.Bytes(mac, 6);
    w.U16(0);
    w.U32(ip);
    w.U32(mask);
    w.U32(gw);
    w.U32(fourth);
    return Run(kTransIpaddr, body, 10000, nullptr, "TBX_F_MPI_MON_DEVMN_Common_ModifyDevIpaddr");
}

int TBX_F_MPI_MON_DEVMN_Common_ModifyDevDhcp(uint32_t in_dwVendorId, const char* in_sDevId,
                                             const char* in_sMac, const char* in_sIfName,
                                             uint32_t in_dwEnable) {
    unsigned char mac[6];
    if (!Fits(in_sDevId, 31) || !Fits(in_sIfName, 31) || in_sMac == nullptr ||
        TBX_F_SYS_GetBitMacAddr(in_sMac, mac) != 1) {
        return 0;
    }
    std::vector<unsigned char> body(80, 0);
    tbxbo::Writer w(body.data(), body.size());
    w.U32(in_dwVendorId);
    w.Text(in_sDevId, 32);
    w.Bytes(mac, 6);
    w.Text(in_sIfName, 32);
    w.U16(0);
    w.U32(in_dwEnable != 0 ? 1 : 0);
    return Run(kTransDhcp, body, 5000, nullptr, "TBX_F_MPI_MON_DEVMN_Common_ModifyDevDhcp");
}

int TBX_F_MPI_MON_DEVMN_Common_ModifyDevPwdTo(uint32_t in_dwVendorId, const char* in_sDevId,
                                              const char* in_sMac, const char* in_sOldPwd,
                                              const char* in_sNewPwd, const char* in_sDevIp) {
    unsigned char mac[6];
    const char* oldPwd = in_sOldPwd != nullptr ? in_sOldPwd : "";
    if (!Fits(in_sDevId, 31) || !Fits(oldPwd, 63) || !Fits(in_sNewPwd, 65) || in_sMac == nullptr ||
        TBX_F_SYS_GetBitMacAddr(in_sMac, mac) != 1) {
        return 0;
    }
    std::vector<unsigned char> body(172, 0);
    tbxbo::Writer w(body.data(), body.size());
    w.U32(in_dwVendorId);
    w.Text(in_sDevId, 32);
    w.Bytes(mac, 6);
    w.Text(oldPwd, 64);
    w.Text(in_sNewPwd, 66);
    return Run(kTransPwd, body, 5000, in_sDevIp, "TBX_F_MPI_MON_DEVMN_Common_ModifyDevPwd");
}

int TBX_F_MPI_MON_DEVMN_Common_ModifyDevPwd(uint32_t in_dwVendorId, const char* in_sDevId,
                                            const char* in_sMac, const char* in_sOldPwd,
                                            const char* in_sNewPwd) {
    return TBX_F_MPI_MON_DEVMN_Common_ModifyDevPwdTo(in_dwVendorId, in_sDevId, in_sMac, in_sOldPwd,
                                                     in_sNewPwd, nullptr);
}
