// Login procedure of a client record at the authentication server, over the record's
// platform-server connection: the user lookup (which server holds the user, moving the
// connection there when told), the typed login request and its reply with the user's whole
// device tree, the alarm-notification switch, and the lists and caches filled from the
// reply. Also the older login requests, which this client keeps without calling them.
//
// Typed login request 0x30160 (typed items, TBX_DS_Complex.h), in this order: small
// strings user id, enciphered "<token>\r\n<password>", token, client id; int client type;
// small strings owner, language, custom flag, version; uint client time (s since 1970);
// small string push token. The token is random text from the system's random source in
// the Base64 alphabet: it travels in the clear beside the pair it enciphers, so it never
// carries anything of the password.
//
// Typed login reply: uint login id; uint server time; string (skipped, 128); string newest
// client version (16); bool all-permission flag; array of permission bytes (element type
// 2, more than 64 cut to 64); string redirect address (128); int device count; string
// server version (16); then that many device records, each: uint dwNodeId, uint
// dwParentNodeId, byte ucNodeType, ushort usVendorId, string sNodeName (128), string
// sDevId (32), int iConnMode, int iDevType, int iIdType, string sConnParam (256), bytes
// ucIfPtz, ucIfVocTalk, ucIfLongLat, ucIfArming, ucIfRecord, int iLongitude, int
// iLatitude, int iPromptId, array of permission bytes (element type 2, cut to 64).
// Strings may come with either length form; a longer text is cut to its field.
#pragma once

#include "TBX_MPI_MON_FuncCode.h"
#include "TBX_MPI_MON_PrClient.h"

#include <cstdint>

// Request codes of the login.
#define TBX_D_MPI_MON_FUNC_GET_LOGIN_TOKEN MONA_GET_LOGIN_TOKEN
#define TBX_D_MPI_MON_FUNC_LOGIN_EX MONA_LOGIN_EX
#define TBX_D_MPI_MON_FUNC_GET_CLIENT_CFG_TABLE 0x3010Eu
#define TBX_D_MPI_MON_FUNC_QUERY_USER_AT_AUTHSRV MONA_QUERY_USER_AT_AUTHSRV
#define TBX_D_MPI_MON_FUNC_SET_ALARM_NOTIFY 0x30152u
#define TBX_D_MPI_MON_FUNC_UDMK_USER_LOGIN MONA_UDMK_USER_LOGIN

// Longest password taken: its 64-byte fields keep 63 characters and the zero.
#define TBX_D_MPI_MON_MAX_PWD_LEN 63

// Reasons a login hands out besides the server's result codes.
#define TBX_D_MPI_MON_LOGIN_REASON_NONE 0
#define TBX_D_MPI_MON_LOGIN_REASON_LOCAL 1
#define TBX_D_MPI_MON_LOGIN_REASON_REDIRECT 2
#define TBX_D_MPI_MON_LOGIN_REASON_TRANSPORT 6
#define TBX_D_MPI_MON_LOGIN_REASON_BAD_INPUT 13

// Results of TBX_F_MPI_MON_CLT_QueryUserAtAuthSrv besides 0 and the server's result.
#define TBX_D_MPI_MON_QUERY_USER_NO_RECORD 99
#define TBX_D_MPI_MON_QUERY_USER_CALL_FAIL 98
#define TBX_D_MPI_MON_QUERY_USER_BAD_REPLY 97

// Wait of the connection moved by a redirect.
#define TBX_D_MPI_MON_REDIRECT_CONNECT_PARAM 30000

// One device record of the login reply or the device-list reply.
typedef struct _TBX_S_MPI_MON_UDMK_DEV_RECORD {
    uint32_t dwNodeId;
    uint32_t dwParentNodeId;
    uint8_t ucNodeType;
    uint16_t usVendorId;
    char sNodeName[128];
    char sDevId[32];
    int32_t iConnMode;
    int32_t iDevType;
    int32_t iIdType;
    char sConnParam[256];
    uint8_t ucIfPtz;
    uint8_t ucIfVocTalk;
    uint8_t ucIfLongLat;
    uint8_t ucIfArming;
    uint8_t ucIfRecord;
    int32_t iLongitude;
    int32_t iLatitude;
    int32_t iPromptId;
    uint8_t ucPop[TBX_D_MPI_MON_POP_MAX];
    int32_t iPopNum;
} _TBX_S_MPI_MON_UDMK_DEV_RECORD;

// The fields of the login reply before its device records.
typedef struct _TBX_S_MPI_MON_UDMK_LOGIN_RESP {
    uint32_t dwLoginId;
    uint32_t dwSrvSysTime;
    char sNewVerNo[16];
    uint32_t dwIfAllPop;
    uint8_t ucPop[TBX_D_MPI_MON_POP_MAX];
    int32_t iPopNum;
    char sRedirectAddr[128];
    int32_t iDevNodeNum;
    char sSrvVerNo[16];
} _TBX_S_MPI_MON_UDMK_LOGIN_RESP;

// The login of a record: the password length check, the user lookup and a redirect, then
// the typed login. 1 logged in; 0 with *out_pdwReason (13 bad input or unreadable reply,
// 2 the moved connection failed, 6 transport, 1 local failure after the server accepted,
// else the server's result; 0 when none applies) and the last error set.
int TBX_F_MPI_MON_CLT_PR_LoginEx(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, const char* in_sUserId,
                                 const char* in_sUserPwd, const char* in_sClientId,
                                 const _TBX_S_MPI_MON_USER_LOGIN_PR_IN_PARAM* in_pPrInParam,
                                 _TBX_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM* out_pPrOutParam,
                                 uint32_t* out_pdwReason);

// Request 0x3011D over the record's connection: 0 with the flag (1 the user belongs to
// this server), the address of the user's server (48 bytes) and the text (48 bytes); 99
// no record; 98 the call failed; 97 a reply without 84 bytes; else the server's result.
int TBX_F_MPI_MON_CLT_QueryUserAtAuthSrv(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, const char* in_sUserId,
                                         uint32_t* out_pdwFlag, char* out_sAddr, char* out_sText);

// The typed login and what follows it (login data, alarm switch, lists, caches). 1/0 with
// the reason as TBX_F_MPI_MON_CLT_PR_LoginEx gives it.
int TBX_F_MPI_MON_PR_UDMK_UserLogin(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, const char* in_sUserId,
                                    const char* in_sUserPwd, const char* in_sClientId, int32_t in_iClientType,
                                    const char* in_sClientOwner, const char* in_sClientLanguage,
                                    const char* in_sClientCustomFlag, const char* in_sClientToken,
                                    const char* in_sClientVerNo,
                                    _TBX_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM* out_pPrOutParam,
                                    uint32_t* out_pdwReason);

// Builds the typed login request into the growable buffer (pointer, capacity, length; the
// caller frees it). 1, or 0 with the failing item logged.
int TBX_F_MPI_MON_PR_UDMK_SetUserLoginRequBody(const char* in_sUserId, const char* in_sUserPwd,
                                               const char* in_sClientId, int32_t in_iClientType,
                                               const char* in_sClientOwner, const char* in_sClientLanguage,
                                               const char* in_sClientCustomFlag, const char* in_sClientToken,
                                               const char* in_sClientVerNo, unsigned char** io_ppBuf,
                                               int* io_piCap, int* io_piLen);
// A random token of in_iSize - 1 characters of the Base64 alphabet (in_iSize 2 to 64). 1/0.
int TBX_F_MPI_MON_PR_UDMK_MakeLoginToken(char* out_sToken, int in_iSize);

// Parses the typed login reply: the fields before the records and the records, in a new
// array (none for 0 records) that the caller frees with ReleaseDevRecords. 1, or 0 with
// the failing item logged and nothing allocated.
int TBX_F_MPI_MON_PR_UDMK_ParserUserLoginRespBody(const unsigned char* in_pData, int in_iLen,
                                                  _TBX_S_MPI_MON_UDMK_LOGIN_RESP* out_pResp,
                                                  int* out_piDevNum,
                                                  _TBX_S_MPI_MON_UDMK_DEV_RECORD** out_ppRecords);
// Parses exactly in_iCount device records from the start of the data; a count that the
// data cannot hold is refused before anything is allocated. The records in a new array
// (none for 0). 1/0.
int TBX_F_MPI_MON_PR_UDMK_ParserDevListRespBody(const unsigned char* in_pData, int in_iLen, int in_iCount,
                                                _TBX_S_MPI_MON_UDMK_DEV_RECORD** out_ppRecords);
void TBX_F_MPI_MON_PR_UDMK_ReleaseDevRecords(_TBX_S_MPI_MON_UDMK_DEV_RECORD* in_pRecords);
// Fewest bytes a device record takes; a count above the data length over this is a lie.
#define TBX_D_MPI_MON_UDMK_DEV_RECORD_MIN_SIZE 73

// Sends 0x30152 {login id, value} without waiting for the answer. 1/0 (offline: 1, there is
// no server to switch).
int TBX_F_MPI_MON_PR_SetAlarmNotify(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, uint32_t in_dwValue);

// ---- Older login requests (kept, no caller in this client) -------------------------

#define TBX_D_MPI_MON_LOGIN_TOKEN_SIZE 64
#define TBX_D_MPI_MON_LOGIN_EX_BODY_SIZE 1668
#define TBX_D_MPI_MON_CLIENT_CFG_ENTRY_SIZE 152
// The stream-server call timeout among the client configuration parameters.
#define TBX_D_MPI_MON_CFG_PARAM_STREAM_SRV_CALL_TIMEOUT 50

// 0x3010C (20000 ms): the token text (64 bytes) for the client id. 1/0, last error set.
int TBX_F_MPI_MON_CLT_GetLoginToken(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, const char* in_sClientId,
                                    char* out_sToken);
// MD5 text (33 bytes) of "[token][password]". 1/0.
int TBX_F_MPI_MON_CLT_GetTokenPwdMd5(const char* in_sToken, const char* in_sUserPwd, char* out_sMd5);
// Token, then the fixed-layout login 0x3010D (60000 ms each). 1 logged in; 0 with the
// reason (1 the pair could not be enciphered, 6 transport, else the server's result; a
// redirect, result 11, keeps the reply's redirect answer in the record).
int TBX_F_MPI_MON_CLT_PR_DoLoginProc(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, const char* in_sUserId,
                                     const char* in_sUserPwd, const char* in_sClientId,
                                     const _TBX_S_MPI_MON_USER_LOGIN_PR_IN_PARAM* in_pPrInParam,
                                     _TBX_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM* out_pPrOutParam,
                                     uint32_t* out_pdwReason);
// 0x3010E: the client configuration table into the record (count checked against the reply
// length). 1/0.
int TBX_F_MPI_MON_PR_GetClientConfigTable(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient);
// Reads a 0x3010E reply: a new array of the entries (none for 0) and their count. 1/0.
int TBX_F_MPI_MON_PR_ParserConfig(const unsigned char* in_pData, int in_iLen,
                                  _TBX_S_MPI_MON_CLIENT_CFG_PARAM** out_ppParams, int* out_piCount);
// Empties the table and sets the stream-server call timeout to 15000 ms.
void TBX_F_MPI_MON_PR_InitClientConfigData(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient);
// Looks the parameter up: 1 with its copy, 0 when the table lacks it.
int TBX_F_MPI_MON_CLT_CfgParam_GetParam(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, uint32_t in_dwParamId,
                                        _TBX_S_MPI_MON_CLIENT_CFG_PARAM* out_pParam);
// Takes the values of the table the record uses: parameter 50 from 200 to 3600000 ms as
// the stream-server call timeout, else 15000.
void TBX_F_MPI_MON_PR_GetConfigData(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient);
