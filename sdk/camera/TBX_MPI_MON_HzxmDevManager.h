// Steps of the HZXM device manager (the managers themselves are in
// TBX_MPI_MON_DevManager.h), open for tests and fuzzing.
#pragma once

#include "TBX_MPI_MON_DevNetComWork.h"
#include "TBX_PVM_DP_HZXM_ProDefine.h"

#include <cstdint>

// Logs in over the LAN connection (1000/1001, keep-alives answered meanwhile): 1 with the
// head's session id and the session text (32 bytes) written out.
int TBX_F_MPI_MON_DEVMN_HZXM_RequLoginDev(_TBX_S_MPI_MON_DNCW_CONN* in_pConn, const char* in_sUser,
                                          const char* in_sPassword, uint32_t* out_pdwSession,
                                          char* out_sSession);
// A 1531 datagram of the device with that MAC: 1 with its "NetWork.NetCommon" values
// (addresses in the device's "0x" form; DeviceID may be missing, every other member is
// required).
int TBX_F_MPI_MON_DEVMN_HZXM_ReadNetAddrReply(const unsigned char* in_pData, int in_iLen, const char* in_sMac,
                                              _TBX_S_PVM_DP_HZXM_PRO_BODY_NET_ADDR_DATA* out_pAddr);
// A 1533 datagram: 1 with its "Ret" (-1 when the body is not JSON or has no "Ret").
int TBX_F_MPI_MON_DEVMN_HZXM_ReadModifyReply(const unsigned char* in_pData, int in_iLen, int* out_piRet);
