// Account requests of the client interface that need no login: registration, unregistration,
// password change and reset, verification codes, user id allocation, the registered e-mail,
// the bound login user and the limit on adding devices.
#pragma once

#include "TBX_MPI_MON_Client.h"

#include <cstdint>

// Function codes that name each request to the server. They share the 0x301xx range with
// TBX_MPI_MON_AccountRequ.h, whose requests use 0x30107, 0x30108 and 0x3010A, so a code added here
// has to avoid those three.
#define TBX_D_MPI_MON_FUNC_REGISTER 0x30101u
#define TBX_D_MPI_MON_FUNC_UNREGISTER 0x30102u
#define TBX_D_MPI_MON_FUNC_MODIFY_USER_PWD 0x30106u
#define TBX_D_MPI_MON_FUNC_SEND_SECURITY_CODE 0x30109u
#define TBX_D_MPI_MON_FUNC_FORGET_PWD 0x30110u
#define TBX_D_MPI_MON_FUNC_ALLOC_USER_ID 0x30111u
// REGISTER_NO_ACTIVE and REGISTER_NO_ACTIVE_V2 have separate codes, so the server can tell the two
// registration bodies apart.
#define TBX_D_MPI_MON_FUNC_REGISTER_NO_ACTIVE 0x30112u
#define TBX_D_MPI_MON_FUNC_QUERY_REG_EMAIL 0x30114u
#define TBX_D_MPI_MON_FUNC_SEND_RESET_PWD_EMAIL 0x30115u
#define TBX_D_MPI_MON_FUNC_REGISTER_NO_ACTIVE_V2 0x30117u
// The bind-login-user and device-limit requests each come as a Get and Set pair on adjacent codes.
#define TBX_D_MPI_MON_FUNC_GET_BIND_LOGIN_USER 0x30118u
#define TBX_D_MPI_MON_FUNC_SET_BIND_LOGIN_USER 0x30119u
#define TBX_D_MPI_MON_FUNC_GET_DEV_LIMIT_ADD_POP 0x3011Au
#define TBX_D_MPI_MON_FUNC_SET_DEV_LIMIT_ADD_POP 0x3011Bu

// Takes only const text inputs and returns an int, so its whole outcome is that int and whatever
// last-error state the client keeps.
int TBX_F_MPI_MON_CLT_Register(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_sFirstText,
                               const char* in_sSecondText, const char* in_sThirdText);
int TBX_F_MPI_MON_CLT_Unregister(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_sUserId,
                                 const char* in_sPwd);
// Both the old and the new password are sent, and in_sUserId names the account they belong to.
int TBX_F_MPI_MON_CLT_ModifyUserPwd(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_sUserId,
                                    const char* in_sOldPwd, const char* in_sNewPwd);
// The one result comes back through out_piValue, so the caller has to supply that pointer.
int TBX_F_MPI_MON_CLT_RequestSendSecurityCode(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                              const char* in_sPhone, int* out_piValue);
// out_sText: 32 bytes; "OTHER" when the reply carries no text.
int TBX_F_MPI_MON_CLT_ForgetPwd(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_sUserId,
                                char* out_sText);
// out_sUserId: 32 bytes.
int TBX_F_MPI_MON_CLT_RequestAllocUserId(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_sText,
                                         char* out_sUserId);
// All inputs are texts except in_iValue, which is passed as an int next to the client id.
int TBX_F_MPI_MON_CLT_RegisterAccountByNoActive(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                                const char* in_pClientId, int in_iValue,
                                                const char* in_pUserId, const char* in_pPwd,
                                                const char* in_pFindPwdEmail, const char* in_pUserName,
                                                const char* in_pLinkTelno);
// Takes the same arguments as RegisterAccountByNoActive plus in_pIdentityCard at the end, so
// moving a caller to V2 means adding that one argument.
int TBX_F_MPI_MON_CLT_RegisterAccountByNoActive_V2(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                                   const char* in_pClientId, int in_iValue,
                                                   const char* in_pUserId, const char* in_pPwd,
                                                   const char* in_pFindPwdEmail, const char* in_pUserName,
                                                   const char* in_pLinkTelno, const char* in_pIdentityCard);
// out_sEmail: 64 bytes.
int TBX_F_MPI_MON_CLT_QueryRegEmail(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_sUserId,
                                    char* out_sEmail);
// Only the user id is sent, and no text comes back.
int TBX_F_MPI_MON_CLT_SendResetPasswordEmail(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                             const char* in_sUserId);
// This Get and Set pair carries one int that is not tied to any user id, unlike the device-limit
// pair below, which takes in_sUserId.
int TBX_F_MPI_MON_CLT_GetBindLoginUser(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int* out_piValue);
int TBX_F_MPI_MON_CLT_SetBindLoginUser(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int in_iValue);
// Reads three ints for one user, but SetDevLimitAddPop writes back only one int, so it cannot set
// all three values returned here.
int TBX_F_MPI_MON_CLT_GetDevLimitAddPop(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_sUserId,
                                        int* out_piA, int* out_piB, int* out_piC);
int TBX_F_MPI_MON_CLT_SetDevLimitAddPop(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_sUserId,
                                        int in_iValue);
