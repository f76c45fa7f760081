// Account requests of the client interface: the user's rights as the server keeps them and
// registration by verification code.
#pragma once

#include "TBX_MPI_MON_Client.h"

#include <cstdint>

#define TBX_D_MPI_MON_FUNC_QUERY_USER_GLOBAL_POP 0x30107u
#define TBX_D_MPI_MON_FUNC_QUERY_USER_DEV_POP 0x30108u
#define TBX_D_MPI_MON_FUNC_REGISTER_BY_SECURITY_CODE 0x3010Au

// The caller's rights arrays hold this many entries.
#define TBX_D_MPI_MON_USER_POP_MAX 128
// The caller's password buffer of RegisterBySecurityCode, its terminating zero included.
#define TBX_D_MPI_MON_REG_PWD_SIZE 64

int TBX_F_MPI_MON_CLT_QueryUserGlobalPopedom(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                             const char* in_sUserId, int* out_piValue, int* out_piCount,
                                             uint32_t* out_pdwPop);
int TBX_F_MPI_MON_CLT_QueryUserDevPopedom(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_sUserId,
                                          const char* in_sDevId, int* out_piCount, uint32_t* out_pdwPop);
// io_sUserId (32 bytes) and io_sPwd (64 bytes): when empty, filled from the reply (the
// server allocates the user id and hands back an enciphered password).
int TBX_F_MPI_MON_CLT_RegisterBySecurityCode(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int in_iKind,
                                             const char* in_sFirstText, char* io_sUserId, char* io_sPwd,
                                             const char* in_sSecondText);

// Reply readers. Rights: count clamped to 0-128 and that many rights, the reply holding
// every field read (else last error 1 "iRespDataLen error", nothing written).
int TBX_F_MPI_MON_CLT_PR_ReadUserPopReply(const unsigned char* in_pData, int in_iLen, int in_iCountAt,
                                          int* out_piCount, uint32_t* out_pdwPop);
// Registration: the user id at 36 and, when in_iWantPwd, the deciphered password at 68
// (at most 63 characters). 1; or 0 with last error 1 (short reply) or 9 (empty or
// undecipherable password), nothing written.
int TBX_F_MPI_MON_CLT_PR_ReadRegisterReply(const unsigned char* in_pData, int in_iLen, int in_iWantPwd,
                                           int in_iEnglish, char* out_sUserId, char* out_sPwd);
