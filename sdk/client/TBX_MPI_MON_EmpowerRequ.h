// Sharing a device with other users: grant and withdraw, the users a device is shared
// with, and who shared it.
#pragma once

#include "TBX_MPI_MON_Client.h"

#include <cstdint>

#define TBX_D_MPI_MON_FUNC_EMP_DEV_EMPOWER 0x30214u
#define TBX_D_MPI_MON_FUNC_EMP_CANCEL_DEV_EMPOWER 0x30215u
#define TBX_D_MPI_MON_FUNC_EMP_QUERY_ACCEPTER_LIST 0x30216u
#define TBX_D_MPI_MON_FUNC_EMP_QUERY_EMPOWER_USER 0x30217u

// Reply layout of the accepter list: a fixed part, then count entries.
#define TBX_D_MPI_MON_EMP_ACCEPTER_HEAD 40u
#define TBX_D_MPI_MON_EMP_ACCEPTER_SIZE 160u

typedef struct _TBX_S_MPI_MON_EMP_ACCEPTER_USER {
    char sUserId[32];
    char sText[128];
} _TBX_S_MPI_MON_EMP_ACCEPTER_USER;

int TBX_F_MPI_MON_CLT_EMP_DevEmpower(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_sDevId,
                                     const char* in_sUserId, const char* in_sText);
int TBX_F_MPI_MON_CLT_EMP_CancelDevEmpower(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_sDevId,
                                           const char* in_sText);
// An allocated array (none for no users; free it with ReleaseDevAccepterUserList) and its count.
int TBX_F_MPI_MON_CLT_EMP_QueryDevAccepterUserList(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                                   const char* in_sDevId,
                                                   _TBX_S_MPI_MON_EMP_ACCEPTER_USER** out_ppList,
                                                   int* out_piCount);
void TBX_F_MPI_MON_CLT_EMP_ReleaseDevAccepterUserList(_TBX_S_MPI_MON_EMP_ACCEPTER_USER* in_pList);
// out_sUserId: 32 bytes.
int TBX_F_MPI_MON_CLT_EMP_QueryDevEmpowerUserId(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                                const char* in_sDevId, char* out_sUserId);

// The accepter list reply: exactly 40 + count x 160 bytes. 1 with the array (none for
// count 0) and count; 0 with last error 1 and nothing allocated.
int TBX_F_MPI_MON_CLT_PR_ReadAccepterReply(const unsigned char* in_pData, int in_iLen,
                                           _TBX_S_MPI_MON_EMP_ACCEPTER_USER** out_ppList, int* out_piCount);
