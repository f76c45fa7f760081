// The newest-version query of the client interface and the device prompt list (which the
// platform never fills: it is always empty).
#pragma once

#include "TBX_MPI_MON_Client.h"

#include <cstdint>

#define TBX_D_MPI_MON_FUNC_GET_NEW_VER_INFO 0x3010Fu
// Offline the query waits this long on its own connection.
#define TBX_D_MPI_MON_NEW_VER_OFFLINE_TIMEOUT_MS 20000

// The reply fields of the query, in reply order (texts terminated within their fields).
#define TBX_D_MPI_MON_NEW_VER_REPLY_MIN 588
typedef struct _TBX_S_MPI_MON_NEW_VER_INFO {
    char sText1[32];  // reply 36
    int32_t iValue1;  // reply 68
    char sText2[128]; // reply 72
    int32_t iValue2;  // reply 200
    char sText3[256]; // reply 204
    char sText4[128]; // reply 460
} _TBX_S_MPI_MON_NEW_VER_INFO;

// Online through the record's platform connection; in offline mode through a connection
// of its own to the authentication server the protocol bus names (one try, 20000 ms wait;
// any failure there: last error 6 "调用失败"). Both texts at most 31 characters. The out
// buffers hold 32, 128, 256 and 128 bytes. A reply shorter than the fields read: last
// error 1 "iRespDataLen error", nothing written. 1 / 0.
int TBX_F_MPI_MON_CLT_GetNewVerInfo(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int in_iClientType,
                                    const char* in_sFirstText, const char* in_sSecondText, char* out_sText1,
                                    int* out_piValue1, char* out_sText2, int* out_piValue2, char* out_sText3,
                                    char* out_sText4);
// The offline path of TBX_F_MPI_MON_CLT_GetNewVerInfo (arguments already checked).
int TBX_F_MPI_MON_PR_SingleConnGetNewVerInfo(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int in_iClientType,
                                             const char* in_sFirstText, const char* in_sSecondText,
                                             _TBX_S_MPI_MON_NEW_VER_INFO* out_pInfo);

// The 844-byte request body: client type at 0, second text at 4, first text at 716.
void TBX_F_MPI_MON_CLT_PR_SetNewVerInfoRequBody(int in_iClientType, const char* in_sFirstText,
                                                const char* in_sSecondText, unsigned char* out_pBody);
// Reads the reply fields; 1, or 0 with last error 1 "iRespDataLen error" for a reply
// shorter than TBX_D_MPI_MON_NEW_VER_REPLY_MIN (out_pInfo untouched).
int TBX_F_MPI_MON_CLT_PR_ReadNewVerInfoReply(const unsigned char* in_pData, int in_iLen,
                                             _TBX_S_MPI_MON_NEW_VER_INFO* out_pInfo);

// Sets *out_piCount to 0 and leaves the list pointer as it is; always 1.
int TBX_F_MPI_MON_CLT_GetDevPromptList(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int* out_piCount,
                                       void** io_ppList);
// Frees a list buffer taken from malloc (null is accepted).
void TBX_F_MPI_MON_CLT_ReleaseDevPromptList(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, void* in_pList);
