// The client's push and notification settings on the platform: the language of
// notifications, the alarm notify and push switches, the push token and parameters, arming
// with a token, the intercom alarm result, and the push activation's values.
#pragma once

#include "TBX_MPI_MON_Client.h"

#include <cstdint>

#define TBX_D_MPI_MON_FUNC_ALARM_VILLAGE_SET_RESULT 0x30223u
#define TBX_D_MPI_MON_FUNC_GET_NOTIFY_LANGUAGE 0x30224u
#define TBX_D_MPI_MON_FUNC_SET_NOTIFY_LANGUAGE 0x30225u
#define TBX_D_MPI_MON_FUNC_ARM_SET_ALARM_EX 0x30226u
#define TBX_D_MPI_MON_FUNC_GET_CLIENT_ALARM_NOTIFY 0x30228u
#define TBX_D_MPI_MON_FUNC_SET_CLIENT_ALARM_NOTIFY 0x30229u
#define TBX_D_MPI_MON_FUNC_UPDATE_CLIENT_TOKEN 0x3022Au
#define TBX_D_MPI_MON_FUNC_GET_CLIENT_RECV_PUSH 0x3022Bu
#define TBX_D_MPI_MON_FUNC_SET_CLIENT_RECV_PUSH 0x3022Cu
#define TBX_D_MPI_MON_FUNC_GET_CLIENT_PUSH_PARAM 0x3022Du
#define TBX_D_MPI_MON_FUNC_SET_CLIENT_PUSH_PARAM 0x3022Eu

int TBX_F_MPI_MON_CLT_ARM_AlarmRecord_Village_SetAlarmResult(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                                             const char* in_sAlarmRecordId,
                                                             const char* in_sResult);
// out_sLanguage: 32 bytes.
int TBX_F_MPI_MON_CLT_ARM_GetNotifyLanguage(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int in_iValue,
                                            const char* in_sToken, char* out_sLanguage);
int TBX_F_MPI_MON_CLT_ARM_SetNotifyLanguage(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int in_iValue,
                                            const char* in_sToken, const char* in_sLanguage);
int TBX_F_MPI_MON_CLT_ARM_SetAlarmEx(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_sDevId,
                                     const char* in_sAlarmType, const char* in_sToken);
int TBX_F_MPI_MON_CLT_ARM_GetClientAlarmNotifyParam(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                                    int* out_piValue);
int TBX_F_MPI_MON_CLT_ARM_SetClientAlarmNotifyParam(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int in_iValue);
int TBX_F_MPI_MON_CLT_ARM_UpdateClientToken(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_sToken);
int TBX_F_MPI_MON_CLT_ARM_GetClientIfRecvPush(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int* out_piFlag);
int TBX_F_MPI_MON_CLT_ARM_SetClientIfRecvPush(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int in_iFlag);
// The token is the one of the record's login parameters.
int TBX_F_MPI_MON_CLT_ARM_GetClientPushParam(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int* out_piA,
                                             int* out_piB);
int TBX_F_MPI_MON_CLT_ARM_SetClientPushParam(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int in_iA, int in_iB,
                                             int in_iC, int in_iD);
// Keeps the two values of the push activation sent after login and has it sent again.
int TBX_F_MPI_MON_CLT_ARM_ActivateUserPush(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int in_iA, int in_iB);
