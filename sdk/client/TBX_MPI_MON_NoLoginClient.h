// Two small groups of interface calls beside the main client record.
//
// No-login client: a short-lived transaction client to the authentication server that
// holds a user (found through the entry servers), for the password change (0x30106, 544:
// char[32] user id, enciphered old and new passwords of 256 bytes each), the registered
// e-mail query (0x30114, 96: char[32] user id, char[64] e-mail in the reply) and the
// password-reset e-mail (0x3011F, 64: char[32] user id, char[32] second text). Every call
// gives a code: 0 done, 1 encipherment failure, 6 no answer, 7 other server failure, 10
// no connection, 12 bad argument, 101 user unknown (server result 3).
//
// RTS client: the environment and one client record in offline mode in one call, and the
// user lookups passed through.
#pragma once

#include "TBX_MPI_MON_PrClient.h"

#include <cstdint>

#define TBX_D_MPI_MON_HNP_FUNC_MODIFY_USER_PWD 0x30106u
#define TBX_D_MPI_MON_HNP_FUNC_QUERY_REG_EMAIL 0x30114u
#define TBX_D_MPI_MON_HNP_FUNC_SEND_RESET_PWD_EMAIL 0x3011Fu

#define TBX_D_MPI_MON_HNP_OK 0
#define TBX_D_MPI_MON_HNP_ENCRYPT_FAIL 1
#define TBX_D_MPI_MON_HNP_NO_ANSWER 6
#define TBX_D_MPI_MON_HNP_SERVER_FAIL 7
#define TBX_D_MPI_MON_HNP_NO_CONNECT 10
#define TBX_D_MPI_MON_HNP_BAD_ARG 12
#define TBX_D_MPI_MON_HNP_USER_UNKNOWN 101

#define TBX_D_MPI_MON_HNP_CALL_TIMEOUT_MS 20000
#define TBX_D_MPI_MON_HNP_EMAIL_SIZE 64
#define TBX_D_MPI_MON_RTS_CONNECT_PARAM 10000

struct _TBX_S_SMP_COM_TRANS_WORK_DATA;

typedef struct _TBX_S_MPI_MON_HNP_CLIENT_DATA {
    _TBX_S_SMP_COM_TRANS_WORK_DATA* hTransClient;
    char sEntrySrvAddr[128];
    uint16_t usEntrySrvPort;
    char sAuthSrvAddr[16];
    uint16_t usAuthSrvPort;
} _TBX_S_MPI_MON_HNP_CLIENT_DATA;

// Asks the entry servers for the user's authentication server and connects to it (15000
// ms). The record and *out_piCode 0; else null with the lookup's code, 10 (no connection)
// or 1 (no memory). out_sText (may be null; 128 bytes) is left empty.
_TBX_S_MPI_MON_HNP_CLIENT_DATA* TBX_F_MPI_MON_HNP_CreateClient(const char* in_sEntrySrvAddr,
                                                               uint16_t in_usPort, const char* in_sUserId,
                                                               int32_t in_iUnused, char* out_sText,
                                                               int* out_piCode);
void TBX_F_MPI_MON_HNP_DestroyClient(_TBX_S_MPI_MON_HNP_CLIENT_DATA* in_hMonClient);
int TBX_F_MPI_MON_HNP_ModifyUserPwd(_TBX_S_MPI_MON_HNP_CLIENT_DATA* in_hMonClient, const char* in_sUserId,
                                    const char* in_sOldPwd, const char* in_sNewPwd);
// out_sEmail holds 64 bytes.
int TBX_F_MPI_MON_HNP_QueryRegEmail(_TBX_S_MPI_MON_HNP_CLIENT_DATA* in_hMonClient, const char* in_sUserId,
                                    char* out_sEmail);
int TBX_F_MPI_MON_HNP_SendResetPasswordEmail(_TBX_S_MPI_MON_HNP_CLIENT_DATA* in_hMonClient,
                                             const char* in_sUserId, const char* in_sText);

// The connection step of the RTS creation.
typedef int (*TBX_PFN_MPI_MON_RTS_CONNECT)(_TBX_S_MPI_MON_CLIENT_DATA* in_pClient, int in_iParam);
// Environment (receive-log flag), connect-special-server flag, the record in offline mode
// and its connection step. The record, or null with everything this call made undone (an
// environment that existed before stays). Record options, when given, become the
// environment's for the records it creates; a connection step given replaces
// TBX_F_MPI_MON_CLT_ConnectServer.
_TBX_S_MPI_MON_CLIENT_DATA*
TBX_F_MPI_MON_RTS_CreateClientLog(const char* in_sServerAddr, uint16_t in_usPort,
                                  int32_t in_iConnectSpecServer, int32_t in_iRecvLogFlag, int32_t in_iMode,
                                  const _TBX_S_MPI_MON_CLT_PR_CREATE_OPTS* in_pRecordOpts = nullptr,
                                  TBX_PFN_MPI_MON_RTS_CONNECT in_pfnConnect = nullptr);
_TBX_S_MPI_MON_CLIENT_DATA* TBX_F_MPI_MON_RTS_CreateClient(const char* in_sServerAddr, uint16_t in_usPort);
// The same through InitClientEnv, without the connect-special-server flag.
_TBX_S_MPI_MON_CLIENT_DATA*
TBX_F_MPI_MON_RTS_CreateClientEx(const char* in_sServerAddr, uint16_t in_usPort,
                                 const _TBX_S_MPI_MON_CLT_PR_CREATE_OPTS* in_pRecordOpts = nullptr,
                                 TBX_PFN_MPI_MON_RTS_CONNECT in_pfnConnect = nullptr);
void TBX_F_MPI_MON_RTS_DestroyClient(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient);
int TBX_F_MPI_MON_RTS_QueryUserOfAuthSrvAddr(const char* in_sSrvAddr, uint16_t in_usPort,
                                             const char* in_sUserId, uint32_t* out_pdwValue, char* out_sAddr,
                                             char* out_sText);
int TBX_F_MPI_MON_RTS_UdpQueryUserOfAuthSrvAddr(const char* in_sSrvAddr, uint16_t in_usPort,
                                                const char* in_sUserId, uint32_t* out_pdwValue,
                                                char* out_sAddr, char* out_sText);
