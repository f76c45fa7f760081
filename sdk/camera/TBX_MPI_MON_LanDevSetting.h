// Client interface: LAN device address, DHCP and password changes, dispatched by vendor to
// the LAN device managers. They need no client record. 1 done, 0 failed (and for vendors
// without a manager).
#pragma once

#include <cstdint>

int TBX_F_MPI_MON_CLT_ModifyDevIpaddr(uint32_t in_dwVendorId, const char* in_sDevId, const char* in_sMac,
                                      const char* in_sCurIpaddr, const char* in_sIpaddr,
                                      const char* in_sNetmask, const char* in_sGateway, uint32_t in_dwMode);
int TBX_F_MPI_MON_CLT_EnableDevDhcp(uint32_t in_dwVendorId, const char* in_sDevId, const char* in_sMac,
                                    const char* in_sIfName, uint32_t in_dwEnable);
int TBX_F_MPI_MON_CLT_ModifyDevPwd(uint32_t in_dwVendorId, const char* in_sDevId, const char* in_sMac,
                                   const char* in_sOldPwd, const char* in_sNewPwd);
