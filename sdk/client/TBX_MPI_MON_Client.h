// The client function interface: the process-wide environment with its one client record,
// connecting that record to the authentication server, login and logout, the settings, the
// calling thread's last error and the log queue; and the request pattern that every request
// function of the interface follows.
//
// Handles: every function that takes a client record refuses a null handle and one whose
// record was destroyed (last error 12, or the failure the function documents), so a host
// that keeps a stale handle gets an error instead of a crash. Texts are taken only when
// they end within their field; a longer one is a bad argument.
//
// A login whose user id and password equal the last successful server login of the record
// (the configuration file keeps that user id and a salted verifier of the password, never
// the password) is answered from the per-user caches without any request: the cached
// result goes to the caller, the login id stays 0, and the server login is left to the
// re-login monitor, which holds the password in memory only. Any other login goes to the
// server (lookup, typed login, lists), and on success becomes the saved last login.
//
// The re-login monitor is stopped while the host connects and while the host's own server
// login runs: both may move the record's platform connection (a redirect replaces it), and
// the monitor uses that connection on its own thread.
#pragma once

#include "TBX_MPI_MON_PrClient.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#define TBX_D_MPI_MON_CLT_VERSION "2.7.6"

// Request codes of this part of the interface.
#define TBX_D_MPI_MON_FUNC_USER_LOGOUT 0x30104u

// Tries of the bus for the authentication server's address, and the pause after a miss.
#define TBX_D_MPI_MON_CLT_AUTH_ADDR_TRIES 100
#define TBX_D_MPI_MON_CLT_AUTH_ADDR_PAUSE_MS 100

// Defaults the setters fall back to for values of 0 or less.
#define TBX_D_MPI_MON_CLT_CALL_TIMEOUT_FALLBACK_MS 20000
#define TBX_D_MPI_MON_CLT_STREAM_TIMEOUT_FALLBACK 10000
#define TBX_D_MPI_MON_CLT_DEV_CHECK_MIN_SEC 5u
#define TBX_D_MPI_MON_CLT_DEV_CHECK_MAX_SEC 3600u

// Client state "disconnected with a cause".
#define TBX_D_MPI_MON_CLT_STATE_DISCONNECTED 4

// ---- Environment and client record ------------------------------------------------------

const char* TBX_F_MPI_MON_CLT_VERSION();
// 1 when the environment exists or was made: log file and console output off, a log queue
// of 500 records (the log service's record queue when the flag is non-zero), network state
// 1 now, client flag 0, the environment mutex, the file-order queues. 0 with nothing kept.
int TBX_F_MPI_MON_CLT_InitClientLog(int in_iRecvLogFlag);
int TBX_F_MPI_MON_CLT_InitClientEnv();
// Frees the environment (not a client record that still exists).
void TBX_F_MPI_MON_CLT_UninitClientEnv();
int TBX_F_MPI_MON_CLT_StartClient(const char* in_pServerAddr, uint16_t in_usServerPort);
// 0 without environment or when the record cannot be made; 1 when a record exists or was
// made.
int TBX_F_MPI_MON_CLT_StartClientEx(const char* in_pServerAddr, uint16_t in_usServerPort,
                                    int32_t in_iOfflineMode, uint16_t in_usMode);
void TBX_F_MPI_MON_CLT_StopClient();
// The record of the address and port (the existing one when they are unchanged or the
// connect-special-server flag is set; else the old record is destroyed first and a new one
// made), or null with the last error set.
_TBX_S_MPI_MON_CLIENT_DATA* TBX_F_MPI_MON_CLT_CreateClient(const char* in_pServerAddr,
                                                           uint16_t in_usServerPort, int32_t in_iOfflineMode,
                                                           uint16_t in_usMode);
// Does nothing: the environment owns the record.
void TBX_F_MPI_MON_CLT_DestroyClient(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient);
void TBX_F_MPI_MON_CLT_SetNetState(int in_iState);
void TBX_F_MPI_MON_CLT_SetClientFlag(int in_iFlag);
// 0 without environment, else 1.
int TBX_F_MPI_MON_CLT_SetConnectSpecServer(int in_iFlag);

// ---- Connection and login ---------------------------------------------------------------

// 1 connected; 0 with the last error set, no platform connection and client state 0.
// in_iParam goes to the platform-server wrapper.
int TBX_F_MPI_MON_CLT_ConnectServer(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int in_iParam);
void TBX_F_MPI_MON_CLT_DisconnectServer(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient);
// 1 logged in (or answered from the caches), 0 failed with the last error set. Argument
// errors give last error 12 "参数错误：<name>": a null record, an empty or over-long user id,
// a missing or over-long password, an empty or over-long client id, client type 0, an empty
// language, custom flag, push token or version (checked in this order; a text of the
// parameter record that does not end within its field counts as bad).
int TBX_F_MPI_MON_CLT_LoginEx(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_pUserId,
                              const char* in_pUserPwd, const char* in_pClientId,
                              const _TBX_S_MPI_MON_USER_LOGIN_PR_IN_PARAM* in_pPrInParam,
                              _TBX_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM* out_pPrOutParam);
// Request 0x30104 {login id} when a login id is held; it becomes 0 on success.
void TBX_F_MPI_MON_CLT_Logout(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient);
// The device tree of a user without a login (lists requested, then read from the user's
// caches). 1 when the cached device list was read.
int TBX_F_MPI_MON_CLT_LocalDeviceList(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_pUserId);
// The re-login monitor's state; -1 for a bad handle.
int TBX_F_MPI_MON_CLT_GetLoginStatus(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient);
// 3 for every live record, 0 otherwise.
int TBX_F_MPI_MON_CLT_GetClientState(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient);
int TBX_F_MPI_MON_CLT_GetClientDiscause(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient);
int TBX_F_MPI_MON_CLT_QueryP2pServerConnState(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient);

// ---- Settings -----------------------------------------------------------------------------
// Each returns 1, or 0 for a bad handle (last error 12) or a refused value.

int TBX_F_MPI_MON_CLT_SetMsgLanguage(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int in_iLanguage);
int TBX_F_MPI_MON_CLT_SetWaitRespTimeout(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int in_iTimeoutMs);
int TBX_F_MPI_MON_CLT_SetWaitMediaStreamTimeout(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int in_iTimeout);
int TBX_F_MPI_MON_CLT_SetCheckDevStateIntervalTime(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                                   uint32_t in_dwSeconds);
// Sent to the server first; stored only when sent.
int TBX_F_MPI_MON_CLT_SetCharset(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, uint32_t in_dwCharset);
// Three texts of at most 31 characters (null: empty) and a number.
int TBX_F_MPI_MON_CLT_SetVendorClientFlag(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_sFlag1,
                                          const char* in_sFlag2, const char* in_sFlag3, int in_iNum);
int TBX_F_MPI_MON_CLT_SetDebugFlag(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int in_iFlag);
int TBX_F_MPI_MON_CLT_SetLocalUDP(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int in_iMode, int in_iTimeout);
int TBX_F_MPI_MON_CLT_SetIdleDevP2pConnTimeout(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int in_iSeconds);
int TBX_F_MPI_MON_CLT_SetIfUdpTransConn(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int in_iFlag);
// The bus's storage-server table (TBX_D_NXTP_STORAGE_SRV_TABLE_SIZE bytes); 1 when known.
int TBX_F_MPI_MON_CLT_GetStorageSrvAddr(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, unsigned char* out_pTable);
// The count and, when above 0, a copy of the configuration table (free it with
// ReleaseClientConfigTable). 1/0.
int TBX_F_MPI_MON_CLT_GetClientConfigTable(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int* out_piCount,
                                           _TBX_S_MPI_MON_CLIENT_CFG_PARAM** out_ppTable);
void TBX_F_MPI_MON_CLT_ReleaseClientConfigTable(_TBX_S_MPI_MON_CLIENT_CFG_PARAM* in_pTable);

// ---- Last error and log -----------------------------------------------------------------

// The calling thread's last error code (-1 when it has none) and at most in_iTextSize - 1
// characters of its text.
int TBX_F_MPI_MON_CLT_GetLastError(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int in_iTextSize,
                                   char* out_sText);
int TBX_F_MPI_MON_CLT_GetLastErrorEx(int in_iTextSize, char* out_sText);
// One record of the environment's log queue, waiting up to in_iWaitMs: its level and text.
// 1 taken, 0 none or no environment.
int TBX_F_MPI_MON_CLT_GetLogData(int in_iTextSize, int* out_piLevel, char* out_sText, int in_iWaitMs);
void* TBX_F_MPI_MON_CLT_GetLogNotifyEvent();
int TBX_F_MPI_MON_CLT_SetLogQueueSize(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int in_iSize);
int TBX_F_MPI_MON_CLT_SetIfWriteLogToFile(int in_iFlag);
int TBX_F_MPI_MON_CLT_SetLogDir(const char* in_sDir);
int TBX_F_MPI_MON_CLT_StartLogNetServer(int in_iPort);
int TBX_F_MPI_MON_CLT_StopLogNetServer();
int TBX_F_MPI_MON_CLT_StartLogUpServer(const char* in_sServerAddr, const char* in_sKind,
                                       const char* in_sIdentity, int in_iPort);
int TBX_F_MPI_MON_CLT_StopLogUpServer();

// ---- Request pattern ----------------------------------------------------------------------
// A request function checks its record (RequCheckClient), its other arguments (RequBadArg
// for each bad one, RequTextFits for texts), the login where it needs one (RequCheckLogin),
// enciphers its password fields (RequEncPwd), builds its zeroed fixed-layout body with the
// bounded writer, and calls RequCall with its code and operation names. RequCall sends the
// body with the record's call timeout (or the request's own), turns a transport failure
// into last error 6 and a server result into its mapped last error, hands the reply to the
// reader, shows "<operation> success!" (or "<operation>成功!") and releases the reply in
// every case. A successful call leaves the last error as it was.

typedef struct _TBX_S_MPI_MON_CLT_REQU {
    uint32_t dwFuncId;
    const char* sOpNameCn;
    const char* sOpNameEn;
    int32_t iTimeout;      // ms; 0 takes the record's call timeout
    int32_t iNoOkText = 0; // 1: a success shows no text (the request's result alone tells it)
} _TBX_S_MPI_MON_CLT_REQU;

// Reads the reply body (bounded by in_iLen); 1, or 0 when it cannot be read, which fails
// the request with the text of "other errors" (code 9).
typedef int (*TBX_PFN_MPI_MON_CLT_REQU_READ)(void* in_pUser, const unsigned char* in_pData, int in_iLen);

// 1 for a live record; else last error 12 "[<function> ]参数错误：in_hMonClient" and 0.
int TBX_F_MPI_MON_CLT_PR_RequCheckClient(const _TBX_S_MPI_MON_CLIENT_DATA* in_pClient,
                                         const char* in_sFuncName);
// Last error 12 "[<function> ]参数错误：<parameter>"; always 0.
int TBX_F_MPI_MON_CLT_PR_RequBadArg(const char* in_sFuncName, const char* in_sParamName);
// 1 when the text is given and ends within a field of in_ulFieldSize bytes (and is not
// empty when in_iNeedText is non-zero).
int TBX_F_MPI_MON_CLT_PR_RequTextFits(const char* in_sText, size_t in_ulFieldSize, int in_iNeedText);
// 1 when the record holds a login id; else last error 124 "未登录" and 0.
int TBX_F_MPI_MON_CLT_PR_RequCheckLogin(const _TBX_S_MPI_MON_CLIENT_DATA* in_pClient);
// One argument of a request, whether it is good, and its name for the last error.
typedef struct _TBX_S_MPI_MON_CLT_REQU_ARG {
    bool bGood;
    const char* sName;
} _TBX_S_MPI_MON_CLT_REQU_ARG;
// A text argument: good when RequTextFits takes it.
_TBX_S_MPI_MON_CLT_REQU_ARG TBX_F_MPI_MON_CLT_PR_RequTextArg(const char* in_sText, size_t in_ulFieldSize,
                                                             int in_iNeedText, const char* in_sName);
// True when RequTextFits takes the text; else RequBadArg names the parameter and false.
bool TBX_F_MPI_MON_CLT_PR_RequTextOk(const char* in_sFuncName, const char* in_sParam, const char* in_sText,
                                     size_t in_ulField, bool in_bNeed);
// The checks before a request, in their order: the record (RequCheckClient), each argument
// (the first bad one named by RequBadArg), the login (RequCheckLogin); 1 when it may be sent.
int TBX_F_MPI_MON_CLT_PR_RequCheckArgs(const _TBX_S_MPI_MON_CLIENT_DATA* in_pClient, const char* in_sFuncName,
                                       std::initializer_list<_TBX_S_MPI_MON_CLT_REQU_ARG> in_lArgs);
// The enciphered password in out_sText; 1, or last error 6 and 0.
int TBX_F_MPI_MON_CLT_PR_RequEncPwd(const _TBX_S_MPI_MON_CLIENT_DATA* in_pClient, const char* in_sPwd,
                                    char* out_sText, int in_iTextSize);
// 1 on success; 0 with the last error set. The reader may be null (the reply is not read).
int TBX_F_MPI_MON_CLT_PR_RequCall(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                  const _TBX_S_MPI_MON_CLT_REQU* in_pRequ, const void* in_pBody,
                                  int in_iBodyLen, TBX_PFN_MPI_MON_CLT_REQU_READ in_pfnRead, void* in_pUser);
// A request as in TBX_F_MPI_MON_CLT_PR_RequCall, but a reader returning -1 has set its own
// last error (any other failure of it gives "other errors", 9).
int TBX_F_MPI_MON_CLT_PR_RequCallOwnErr(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                        const _TBX_S_MPI_MON_CLT_REQU* in_pRequ, const void* in_pBody,
                                        int in_iBodyLen, TBX_PFN_MPI_MON_CLT_REQU_READ in_pfnRead,
                                        void* in_pUser);
// The same with a success text of its own (in_sOkCn / in_sOkEn, shown whole) where it is
// not the operation name followed by " success!" / "成功!".
int TBX_F_MPI_MON_CLT_PR_RequCallOwnErrEx(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                          const _TBX_S_MPI_MON_CLT_REQU* in_pRequ, const char* in_sOkCn,
                                          const char* in_sOkEn, const void* in_pBody, int in_iBodyLen,
                                          TBX_PFN_MPI_MON_CLT_REQU_READ in_pfnRead, void* in_pUser);

// The pause after a miss of the bus's authentication server address: waits until the
// record's clock has moved on by in_iMs (a stepped clock passes it at once).
void TBX_F_MPI_MON_CLT_PR_PauseMs(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, int in_iMs);
