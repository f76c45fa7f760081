// LAN device managers: change a LAN device's IP address, DHCP setting or password without
// a cloud server, each in the device's own LAN dialogue. Every function is synchronous,
// opens and closes its own socket, keeps no state between calls and returns 1 (done) or
// 0 (failed). Waits run on the LAN clock (TBX_F_MPI_MON_LAN_SetClock); the broadcast
// address and ports are the LAN settings (TBX_F_MPI_MON_LAN_SetTarget). Passwords and the
// credentials a device hands out never go into log lines.
#pragma once

#include "TBX_MON_Vendor.h"

#include <cstdint>

// Vendor ids the client interface dispatches on.
#define TBX_D_MPI_MON_DEVMN_VENDOR_SRSP TBX_D_VENDOR_ID_SRSP
#define TBX_D_MPI_MON_DEVMN_VENDOR_HZXM TBX_D_VENDOR_ID_HZXM
#define TBX_D_MPI_MON_DEVMN_VENDOR_GZJK TBX_D_VENDOR_ID_GZJK

// SRSP (over the LAN connection). Texts too long for their fields (interface 31, addresses
// 15, user and passwords 31 characters) are refused before the request is sent.
int TBX_F_MPI_MON_DEVMN_SRSP_ModifyDevIpaddr(const char* in_sDevId, const char* in_sMac,
                                             const char* in_sCurIpaddr, const char* in_sIpaddr,
                                             const char* in_sNetmask, const char* in_sGateway,
                                             uint32_t in_dwMode);
int TBX_F_MPI_MON_DEVMN_SRSP_ModifyDevPwd(const char* in_sDevId, const char* in_sMac, const char* in_sUnused,
                                          const char* in_sOldPwd, const char* in_sNewPwd);
// The device has no DHCP request here: nothing changes, so this reports failure (0).
int TBX_F_MPI_MON_DEVMN_SRSP_ModifyDevDhcp(const char* in_sDevId, const char* in_sMac, const char* in_sIfName,
                                           uint32_t in_dwEnable);

// HZXM. The address change is the devices' own broadcast dialogue (1530 to 1533) on the
// HZXM port, one at a time in the process; the others go over the LAN connection.
int TBX_F_MPI_MON_DEVMN_HZXM_ModifyDevIpaddr(const char* in_sDevId, const char* in_sMac,
                                             const char* in_sCurIpaddr, const char* in_sIpaddr,
                                             const char* in_sNetmask, const char* in_sGateway);
int TBX_F_MPI_MON_DEVMN_HZXM_ModifyDevDhcp(const char* in_sDevId, const char* in_sMac, const char* in_sIfName,
                                           uint32_t in_dwEnable);
int TBX_F_MPI_MON_DEVMN_HZXM_ModifyDevPwd(const char* in_sDevId, const char* in_sMac, const char* in_sOldPwd,
                                          const char* in_sNewPwd);
// As ModifyDevPwd; also hands out (16 bytes) the address the device answered from, "" when
// none, so a follow-up transaction carrying the password can go to it alone.
int TBX_F_MPI_MON_DEVMN_HZXM_ModifyDevPwdEx(const char* in_sDevId, const char* in_sMac,
                                            const char* in_sOldPwd, const char* in_sNewPwd, char* out_sDevIp);

// Common transactions of the LAN search service (12 address, 13 DHCP, 14 password).
int TBX_F_MPI_MON_DEVMN_Common_ModifyDevIpaddr(uint32_t in_dwVendorId, const char* in_sDevId,
                                               const char* in_sMac, const char* in_sIpaddr,
                                               const char* in_sNetmask, const char* in_sGateway,
                                               const char* in_sFourth);
int TBX_F_MPI_MON_DEVMN_Common_ModifyDevDhcp(uint32_t in_dwVendorId, const char* in_sDevId,
                                             const char* in_sMac, const char* in_sIfName,
                                             uint32_t in_dwEnable);
// The password transaction goes unicast to in_sDevIp when it is given and on a local
// subnet, else broadcast.
int TBX_F_MPI_MON_DEVMN_Common_ModifyDevPwd(uint32_t in_dwVendorId, const char* in_sDevId,
                                            const char* in_sMac, const char* in_sOldPwd,
                                            const char* in_sNewPwd);
int TBX_F_MPI_MON_DEVMN_Common_ModifyDevPwdTo(uint32_t in_dwVendorId, const char* in_sDevId,
                                              const char* in_sMac, const char* in_sOldPwd,
                                              const char* in_sNewPwd, const char* in_sDevIp);

// GZJK. Texts of more than 13 characters are refused. The address and DHCP forms change
// nothing and report failure (0) without any traffic.
int TBX_F_MPI_MON_DEVMN_GZJK_ModifyDevPwd(const char* in_sDevId, const char* in_sMac, const char* in_sOldPwd,
                                          const char* in_sNewPwd);
int TBX_F_MPI_MON_DEVMN_GZJK_ModifyDevIpaddr(const char* in_sDevId, const char* in_sMac,
                                             const char* in_sCurIpaddr, const char* in_sIpaddr,
                                             const char* in_sNetmask, const char* in_sGateway);
int TBX_F_MPI_MON_DEVMN_GZJK_ModifyDevDhcp(const char* in_sDevId, const char* in_sMac, const char* in_sIfName,
                                           uint32_t in_dwEnable);

// Readers of device replies, open for tests and fuzzing. Each never reads outside the
// bytes given.
// An SRSP reply to in_usFuncId: 1 with *out_piResult set when it is one.
int TBX_F_MPI_MON_DEVMN_SRSP_ReadReply(const unsigned char* in_pData, int in_iLen, uint16_t in_usFuncId,
                                       int* out_piResult);
// A GZJK reply to the password command: 1 with *out_piResult (the 16-bit word at 36).
int TBX_F_MPI_MON_DEVMN_GZJK_ReadReply(const unsigned char* in_pData, int in_iLen, int* out_piResult);
