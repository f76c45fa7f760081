// The alarm log of the client interface: query (with its building-intercom form), delete
// one record or all of them, and walking the lists a query hands back.
#pragma once

#include "TBX_MPI_MON_Client.h"
#include "TBX_MPI_MON_DataType.h"
#include "TBX_SYS_FuncShare.h"

#include <cstdint>

#define TBX_D_MPI_MON_FUNC_ALARM_RECORD_QUERY 0x30220u
#define TBX_D_MPI_MON_FUNC_ALARM_RECORD_DELETE 0x30221u
#define TBX_D_MPI_MON_FUNC_ALARM_RECORD_VILLAGE_QUERY 0x30222u
#define TBX_D_MPI_MON_FUNC_ALARM_RECORD_DELETE_ALL 0x30227u

// The alarm-log query waits this long whatever the record's call timeout.
#define TBX_D_MPI_MON_ALARM_RECORD_QUERY_TIMEOUT 30000

// Reply layouts: a fixed part, then count records.
#define TBX_D_MPI_MON_ALARM_RECORD_HEAD 72u
#define TBX_D_MPI_MON_ALARM_RECORD_SIZE 244u
#define TBX_D_MPI_MON_ALARM_VILLAGE_HEAD 36u
#define TBX_D_MPI_MON_ALARM_VILLAGE_SIZE 460u

// The intercom form: the same fields, then the record's further texts unchanged.
typedef struct _TBX_S_MPI_MON_ALARM_RECORD_VILLAGE_ITEM {
    char sAlarmRecordId[32];
    char sDevId[32];
    char sDevShowName[128];
    int32_t iAlarmType;
    int32_t iAlarmState;
    _TBX_S_TD_DATE_TIME tAlarmTime;
    char sAlarmInfo[128];
    char sText64[64];
    char sText32a[32];
    char sText32b[32];
    char sText20[20];
    char sText68[68];
} _TBX_S_MPI_MON_ALARM_RECORD_VILLAGE_ITEM;

// A list of the device's alarm records (every device for a null or empty id), or null with
// the last error set. Both times given: only records between them.
void* TBX_F_MPI_MON_CLT_ARM_AlarmRecord_Query(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                              const char* in_sDevId, int in_iAlarmType,
                                              const _TBX_S_TD_DATE_TIME* in_pStartTime,
                                              const _TBX_S_TD_DATE_TIME* in_pEndTime);
int TBX_F_MPI_MON_CLT_ARM_AlarmRecord_ReleaseList(void* in_hList);
int TBX_F_MPI_MON_CLT_ARM_AlarmRecord_MoveFirst(void* in_hList);
_TBX_S_MPI_MON_ALARM_RECORD* TBX_F_MPI_MON_CLT_ARM_AlarmRecord_GetNext(void* in_hList);

void* TBX_F_MPI_MON_CLT_ARM_AlarmRecord_Village_Query(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                                      const _TBX_S_TD_DATE_TIME* in_pStartTime,
                                                      const _TBX_S_TD_DATE_TIME* in_pEndTime);
int TBX_F_MPI_MON_CLT_ARM_AlarmRecord_Village_ReleaseList(void* in_hList);
int TBX_F_MPI_MON_CLT_ARM_AlarmRecord_Village_MoveFirst(void* in_hList);
_TBX_S_MPI_MON_ALARM_RECORD_VILLAGE_ITEM* TBX_F_MPI_MON_CLT_ARM_AlarmRecord_Village_GetNext(void* in_hList);

int TBX_F_MPI_MON_CLT_ARM_AlarmRecord_Delete(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                             const char* in_sAlarmRecordId);
// Mode 0 every record of the user, 1 those of the device; 2 or more: last error 12, nothing sent.
int TBX_F_MPI_MON_CLT_ARM_AlarmRecord_DeleteAll(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                                uint32_t in_dwDeleteMode, const char* in_sDevId);

// The reply readers: the records appended to the list; 1, or 0 with last error 1 (a reply
// whose length is not the fixed part plus count records, or a failed append).
int TBX_F_MPI_MON_CLT_PR_ReadAlarmRecordReply(void* io_hList, const unsigned char* in_pData, int in_iLen);
int TBX_F_MPI_MON_CLT_PR_ReadAlarmVillageReply(void* io_hList, const unsigned char* in_pData, int in_iLen);
