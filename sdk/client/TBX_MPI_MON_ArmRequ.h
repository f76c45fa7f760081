// Arming requests of the client interface: arm and disarm a device, the targets an alarm
// notifies, the actions it starts, the arming information and the arming control.
#pragma once

#include "TBX_MPI_MON_Client.h"
#include "TBX_MPI_MON_DataType.h"

#include <cstdint>

#define TBX_D_MPI_MON_FUNC_ARM_SET_ALARM 0x30218u
#define TBX_D_MPI_MON_FUNC_ARM_CANCEL_ALARM 0x30219u
#define TBX_D_MPI_MON_FUNC_ARM_SET_NOTIFY 0x3021Au
#define TBX_D_MPI_MON_FUNC_ARM_CANCEL_NOTIFY 0x3021Bu
#define TBX_D_MPI_MON_FUNC_ARM_SET_ACTION 0x3021Cu
#define TBX_D_MPI_MON_FUNC_ARM_CANCEL_ACTION 0x3021Du
#define TBX_D_MPI_MON_FUNC_ARM_QUERY_INFO 0x3021Eu
#define TBX_D_MPI_MON_FUNC_ARM_CTRL 0x3021Fu

// The arming information body and reply.
#define TBX_D_MPI_MON_ARM_INFO_SIZE 2884

int TBX_F_MPI_MON_CLT_ARM_SetAlarm(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_sDevId,
                                   const char* in_sAlarmType);
int TBX_F_MPI_MON_CLT_ARM_CancelAlarm(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_sDevId);
int TBX_F_MPI_MON_CLT_ARM_SetNotifyParam(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_sDevId,
                                         int in_iType, const char* in_sParam);
int TBX_F_MPI_MON_CLT_ARM_CancelNotifyParam(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_sDevId,
                                            int in_iType, const char* in_sParam);
int TBX_F_MPI_MON_CLT_ARM_SetAlarmAction(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_sDevId,
                                         int in_iType, int in_iStopType, int in_iPhoneSpaceTime,
                                         int in_iTotalTime, int in_iPtzCruiseId);
int TBX_F_MPI_MON_CLT_ARM_CancelAlarmAction(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_sDevId,
                                            int in_iType);
int TBX_F_MPI_MON_CLT_ARM_QueryArmInfo(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_sDevId,
                                       _TBX_S_MPI_MON_ARM_INFO* out_pArmInfo);
int TBX_F_MPI_MON_CLT_ARM_ArmCtrl(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_sDevId,
                                  int in_iCtrlCode);

// The arming information reply: at least 2884 bytes, the counts clamped to the arrays
// (a negative one to 0). 1, or 0 with last error 1 "iRespDataLen error" and nothing written.
int TBX_F_MPI_MON_CLT_PR_ReadArmInfoReply(_TBX_S_MPI_MON_ARM_INFO* out_pArmInfo,
                                          const unsigned char* in_pData, int in_iLen);
