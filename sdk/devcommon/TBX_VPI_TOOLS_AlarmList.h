// Alarm list and P2P-port data list: bounded first-in-first-out lists that hand a camera's
// alarms and its raw port data from the thread that receives them to the thread that uses
// them. Each list owns a private copy of every record it accepts and hands each record to
// exactly one taker, who then owns it (free the data buffer, then the record).
//
// Unlike the media frame list, a full list refuses the new record (result 0).
//
// Every function but create takes a null handle and then does nothing or returns 0 / null;
// a function of one list kind given a list of the other kind does the same. Release must
// not race with other calls on the same list.
#pragma once

#include "TBX_SYS_FuncShare.h"

#include <cstdint>

// Lists the cameras create.
#define TBX_D_VPI_TOOLS_AL_CAMERA_CAPACITY 1000
#define TBX_D_VPI_TOOLS_AL_NSPB_ALARM_CAPACITY 1024

// Alarm state of the alarm head.
#define TBX_D_MON_ALARM_STATE_STARTED 0
#define TBX_D_MON_ALARM_STATE_STOPPED 1

typedef struct _TBX_S_MPI_MON_ALARM_HEAD {
    char sDevId[32];
    int32_t iAlarmType; // as the module reports it
    _TBX_S_TD_DATE_TIME tAlarmTime;
    int32_t iAlarmState; // TBX_D_MON_ALARM_STATE_
    unsigned char byReserved[8];
} _TBX_S_MPI_MON_ALARM_HEAD;
static_assert(sizeof(_TBX_S_MPI_MON_ALARM_HEAD) == 60, "alarm head is 60 bytes");

// An alarm as the alarm list hands it out: the data is the alarm's description text with
// its terminating zero, copied, and followed by one more zero byte.
typedef struct _TBX_S_MPI_MON_ALARM_DATA {
    _TBX_S_MPI_MON_ALARM_HEAD tHead;
    unsigned char* pData;
    int32_t iDataLen;
} _TBX_S_MPI_MON_ALARM_DATA;

// Port data as the P2P-port list hands it out; the data copy is followed by a zero byte.
typedef struct _TBX_S_MPI_MON_P2PPORT_DATA {
    unsigned char* pData;
    int32_t iDataLen;
} _TBX_S_MPI_MON_P2PPORT_DATA;

void* TBX_F_VPI_TOOLS_AL_CreateAlarmList(int in_iCapacity);
int TBX_F_VPI_TOOLS_AL_ReleaseAlarmList(void* in_hAlarmList);
int TBX_F_VPI_TOOLS_AL_ClearListData(void* in_hAlarmList);
// Appends {head copy, data copy}. 1 on success; 0 when an argument is null, the length is
// not positive, the list is full or memory runs out.
int TBX_F_VPI_TOOLS_AL_AddAlarmData(void* in_hAlarmList, const _TBX_S_MPI_MON_ALARM_HEAD* in_pAlarmHead,
                                    const unsigned char* in_pData, int in_iDataLen);
// Takes the oldest alarm, waiting up to in_iWaitTime ms while the list is empty; null when
// none came.
_TBX_S_MPI_MON_ALARM_DATA* TBX_F_VPI_TOOLS_AL_GetAlarmData(void* in_hAlarmList, int in_iWaitTime);

void* TBX_F_VPI_TOOLS_AL_CreateP2pPortList(int in_iCapacity);
int TBX_F_VPI_TOOLS_AL_ReleaseP2pPortList(void* in_hP2pPortList);
int TBX_F_VPI_TOOLS_AL_ClearP2pPortListData(void* in_hP2pPortList);
// Appends a copy of the data; results as for TBX_F_VPI_TOOLS_AL_AddAlarmData.
int TBX_F_VPI_TOOLS_AL_AddP2pPortData(void* in_hP2pPortList, const unsigned char* in_pData, int in_iDataLen);
_TBX_S_MPI_MON_P2PPORT_DATA* TBX_F_VPI_TOOLS_AL_GetP2pPortData(void* in_hP2pPortList, int in_iWaitTime);
