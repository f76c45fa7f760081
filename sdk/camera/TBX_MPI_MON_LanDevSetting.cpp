/*
 * Routes LAN device settings by vendor id to the matching vendor manager, and any vendor not
 * handled gives 0. For HZXM, the DHCP and password changes go to the device first. Only when that
 * succeeds is the search service's record updated with the same values. The address change, and
 * the calls for the other vendors, return the vendor function's result directly.
 */
#include "TBX_MPI_MON_LanDevSetting.h"

#include "TBX_MPI_MON_DevManager.h"

int TBX_F_MPI_MON_CLT_ModifyDevIpaddr(uint32_t in_dwVendorId, const char* in_sDevId, const char* in_sMac,
                                      const char* in_sCurIpaddr, const char* in_sIpaddr,
                                      const char* in_sNetmask, const char* in_sGateway, uint32_t in_dwMode) {
    switch (in_dwVendorId) {
    case TBX_D_MPI_MON_DEVMN_VENDOR_SRSP:
        return TBX_F_MPI_MON_DEVMN_SRSP_ModifyDevIpaddr(in_sDevId, in_sMac, in_sCurIpaddr, in_sIpaddr,
                                                        in_sNetmask, in_sGateway, in_dwMode);
    case TBX_D_MPI_MON_DEVMN_VENDOR_HZXM:
        return TBX_F_MPI_MON_DEVMN_HZXM_ModifyDevIpaddr(in_sDevId, in_sMac, in_sCurIpaddr, in_sIpaddr,
                                                        in_sNetmask, in_sGateway);
    default:
        return 0;
    }
}

int TBX_F_MPI_MON_CLT_EnableDevDhcp(uint32_t in_dwVendorId, const char* in_sDevId, const char* in_sMac,
                                    const char* in_sIfName, uint32_t in_dwEnable) {
    // Only HZXM is handled here.
    if (in_dwVendorId != TBX_D_MPI_MON_DEVMN_VENDOR_HZXM) {
        return 0;
    }
    int done = TBX_F_MPI_MON_DEVMN_HZXM_ModifyDevDhcp(in_sDevId, in_sMac, in_sIfName, in_dwEnable);
    if (done == 1) {
        // The search service's record of the device follows; its result does not count.
        TBX_F_MPI_MON_DEVMN_Common_ModifyDevDhcp(TBX_D_MPI_MON_DEVMN_VENDOR_HZXM, in_sDevId, in_sMac,
                                                 in_sIfName, in_dwEnable);
    }
    return done;
}

int TBX_F_MPI_MON_CLT_ModifyDevPwd(uint32_t in_dwVendorId, const char* in_sDevId, const char* in_sMac,
                                   const char* in_sOldPwd, const char* in_sNewPwd) {
    switch (in_dwVendorId) {
    case TBX_D_MPI_MON_DEVMN_VENDOR_SRSP:
        return TBX_F_MPI_MON_DEVMN_SRSP_ModifyDevPwd(in_sDevId, in_sMac, "", in_sOldPwd, in_sNewPwd);
    case TBX_D_MPI_MON_DEVMN_VENDOR_GZJK:
        return TBX_F_MPI_MON_DEVMN_GZJK_ModifyDevPwd(in_sDevId, in_sMac, in_sOldPwd, in_sNewPwd);
    // Unlike the DHCP path, the result here is that of the common update. That update gets the
    // device address from a unicast connection, or null when none was written.
    case TBX_D_MPI_MON_DEVMN_VENDOR_HZXM: {
        char devIp[16];
        if (TBX_F_MPI_MON_DEVMN_HZXM_ModifyDevPwdEx(in_sDevId, in_sMac, in_sOldPwd, in_sNewPwd, devIp) != 1) {
            return 0;
        }
        return TBX_F_MPI_MON_DEVMN_Common_ModifyDevPwdTo(TBX_D_MPI_MON_DEVMN_VENDOR_HZXM, in_sDevId, in_sMac,
                                                         in_sOldPwd, in_sNewPwd,
                                                         devIp[0] != '\0' ? devIp : nullptr);
    }
    default:
        return 0;
    }
}
