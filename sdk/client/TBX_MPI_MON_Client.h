// The client function interface's login (the rest of the interface builds on the engine
// headers of this folder).
//
// A login whose user id and password equal the last successful server login of the record
// (the configuration file keeps that user id and a salted verifier of the password, never
// the password) is answered from the per-user caches without any request: the cached
// result goes to the caller, the login id stays 0, and the server login is left to the
// re-login monitor, which holds the password in memory only. Any other login goes to the
// server (lookup, typed login, lists), and on success becomes the saved last login.
#pragma once

#include "TBX_MPI_MON_PrClient.h"

// 1 logged in (or answered from the caches), 0 failed with the last error set. Argument
// errors give last error 12 "参数错误：<name>": a null record, an empty user id, a missing
// password, an empty client id, client type 0, an empty language, custom flag, push token
// or version (checked in this order).
int TBX_F_MPI_MON_CLT_LoginEx(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_pUserId,
                              const char* in_pUserPwd, const char* in_pClientId,
                              const _TBX_S_MPI_MON_USER_LOGIN_PR_IN_PARAM* in_pPrInParam,
                              _TBX_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM* out_pPrOutParam);
