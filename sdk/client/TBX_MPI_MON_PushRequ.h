// Taking pushed messages off the client record's push queue.
#pragma once

#include "TBX_MPI_MON_Client.h"

#include <cstdint>

#define TBX_D_MPI_MON_PUSH_MSG_DATA_SIZE 1024

// Message types; the client core's TBX_MPI_MON_PrPushMsg.h describes each one's data.
#define TBX_D_MPI_MON_PUSH_MSG_TYPE_UPDATE_NODE 4
enum TBX_D_MPI_MON_PUSH_MSG_TYPE : int32_t {
    TBX_D_MPI_MON_PUSH_MSG_TYPE_ORDER = 2,
    TBX_D_MPI_MON_PUSH_MSG_TYPE_PROMPT = 3,
    TBX_D_MPI_MON_PUSH_MSG_TYPE_DEL_NODE = 5,
    TBX_D_MPI_MON_PUSH_MSG_TYPE_UPDATE_GPOP = 6,
    TBX_D_MPI_MON_PUSH_MSG_TYPE_DEV_ALARM = 7,
    TBX_D_MPI_MON_PUSH_MSG_TYPE_VILLAGE_ALARM = 8,
    REQU_REFRESH_DEVLIST = 9,
    RE_LOGIN_NOTIFY = 10,
    TBX_D_MPI_MON_PUSH_MSG_TYPE_ANNO_MSG = 11,
};
#define TBX_D_MPI_MON_PUSH_MSG_TYPE_REFRESH_DEVLIST REQU_REFRESH_DEVLIST
#define TBX_D_MPI_MON_PUSH_MSG_TYPE_RE_LOGIN_NOTIFY RE_LOGIN_NOTIFY

// One pushed message: its type and data, zero where the type leaves them.
typedef struct _TBX_S_MPI_MON_PUSH_MSG {
    int32_t iType; // TBX_D_MPI_MON_PUSH_MSG_TYPE
    unsigned char byData[TBX_D_MPI_MON_PUSH_MSG_DATA_SIZE];
} _TBX_S_MPI_MON_PUSH_MSG;

// The oldest message, waiting up to in_iWaitMs by the record's clock; 1 if one was copied,
// 0 if none came.
int TBX_F_MPI_MON_CLT_GetPushMsg(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, _TBX_S_MPI_MON_PUSH_MSG* out_pMsg,
                                 int in_iWaitMs);
