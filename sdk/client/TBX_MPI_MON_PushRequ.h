// Taking pushed messages off the client record's push queue.
#pragma once

#include "TBX_MPI_MON_Client.h"

#include <cstdint>

#define TBX_D_MPI_MON_PUSH_MSG_DATA_SIZE 1024

// One pushed message: its type and data, zero where the type leaves them.
typedef struct _TBX_S_MPI_MON_PUSH_MSG {
    int32_t iType; // TBX_D_MPI_MON_PUSH_MSG_TYPE
    unsigned char byData[TBX_D_MPI_MON_PUSH_MSG_DATA_SIZE];
} _TBX_S_MPI_MON_PUSH_MSG;

// The oldest message, waiting up to in_iWaitMs by the record's clock; 1 if one was copied,
// 0 if none came.
int TBX_F_MPI_MON_CLT_GetPushMsg(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, _TBX_S_MPI_MON_PUSH_MSG* out_pMsg,
                                 int in_iWaitMs);
