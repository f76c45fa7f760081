// Lists, user information and time conversions of the client interface: the customised
// configuration and vendor tables, the system message and demo lists, camera thumbnail
// addresses, the user's personal information and validity. List handles are runtime lists
// of copied items, walked with their MoveFirst / GetNext functions and released by the caller.
#pragma once

#include "TBX_MPI_MON_Client.h"
#include "TBX_MPI_MON_FuncCode.h"
#include "TBX_MPI_MON_PrDevRequ.h"
#include "TBX_SYS_FuncShare.h"

#include <cstdint>
#include <ctime>

#define TBX_D_MPI_MON_FUNC_GET_CUSTOM_CONFIG 0x3A10Eu
#define TBX_D_MPI_MON_FUNC_GET_VENDOR_LIST MONA_CFG_GET_VENDOR_LIST
#define TBX_D_MPI_MON_FUNC_QUERY_SYS_MSG_LIST 0x30305u
#define TBX_D_MPI_MON_FUNC_QUERY_DEMO_LIST 0x30304u
#define TBX_D_MPI_MON_FUNC_QUERY_USER_INFO 0x30501u
#define TBX_D_MPI_MON_FUNC_SET_USER_VALIDITY 0x30502u
#define TBX_D_MPI_MON_FUNC_MODIFY_USER_INFO 0x30503u
#define TBX_D_MPI_MON_FUNC_QUERY_THUMB_URL 0x30510u
#define TBX_D_MPI_MON_FUNC_REQU_UP_THUMB_URL 0x30511u
#define TBX_D_MPI_MON_FUNC_QUERY_ALL_THUMB_URL 0x30512u
#define TBX_D_MPI_MON_FUNC_SET_THUMB_URL_ENABLE 0x30513u

// Fixed parts and entry sizes of the replies.
#define TBX_D_MPI_MON_CUSTOM_TABLE_HEAD 296
#define TBX_D_MPI_MON_CUSTOM_CONFIG_ENTRY 192
#define TBX_D_MPI_MON_CUSTOM_VENDOR_ENTRY 104
#define TBX_D_MPI_MON_SYS_MSG_HEAD 36
#define TBX_D_MPI_MON_DEMO_HEAD 56
#define TBX_D_MPI_MON_DEMO_ENTRY 552
#define TBX_D_MPI_MON_THUMB_HEAD 44
#define TBX_D_MPI_MON_THUMB_ALL_HEAD 40
#define TBX_D_MPI_MON_THUMB_ENTRY 164
#define TBX_D_MPI_MON_USER_INFO_SIZE 228

typedef struct _TBX_S_MPI_MON_CUSTOM_CONFIG_ITEM {
    char sName[64];
    char sValue[128];
} _TBX_S_MPI_MON_CUSTOM_CONFIG_ITEM;

typedef struct _TBX_S_MPI_MON_CUSTOM_VENDOR_ITEM {
    uint32_t dwVendorId;
    char sName[32];
    uint32_t dwValue;
    unsigned char byReserved[64];
} _TBX_S_MPI_MON_CUSTOM_VENDOR_ITEM;

// System message item: message id, time, title (127 characters), content (1023).
typedef _TBX_S_MPI_MON_ANNO_MSG _TBX_S_MPI_MON_SYS_MSG_ITEM;

typedef struct _TBX_S_MPI_MON_DEMO_ITEM {
    char sText1[128];
    char sText2[128];
    char sText3[32];
    int32_t iY;
    int32_t iX;
    char sText4[256];
    char sText5[128];
} _TBX_S_MPI_MON_DEMO_ITEM;

typedef struct _TBX_S_MPI_MON_THUMB_ITEM {
    char sCameraId[32];
    char sUrl[128];
    int32_t iValue;
} _TBX_S_MPI_MON_THUMB_ITEM;

typedef struct _TBX_S_MPI_MON_USER_INFO {
    char sUserId[32];
    char sUserName[32];
    char sPaperType[12];
    char sPaperNo[32];
    char sMobilePhone[32];
    char sEmail[64];
    _TBX_S_TD_DATE_TIME tValidity;
    int32_t iValue1;
    int32_t iValue3;
} _TBX_S_MPI_MON_USER_INFO;

void* TBX_F_MPI_MON_CLT_GetCustomConfigTable(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int in_iValue,
                                             const char* in_sText1, const char* in_sText2);
// Also replaces the record's custom vendor map with the items (count 0 empties it).
void* TBX_F_MPI_MON_CLT_GetCustomVendorTable(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int in_iValue,
                                             const char* in_sText1, const char* in_sText2);

void* TBX_F_MPI_MON_CLT_SysMsgList_QuerySysMsgList(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                                   const char* in_sText, int* out_piCount);
int TBX_F_MPI_MON_CLT_SysMsgList_MoveFirstMsg(void* in_hList);
int TBX_F_MPI_MON_CLT_SysMsgList_GetNextMsg(void* in_hList, _TBX_S_MPI_MON_SYS_MSG_ITEM* out_pItem);
int TBX_F_MPI_MON_CLT_SysMsgList_ReleaseSysMsgList(void* in_hList);

// out_sText: 16 bytes.
void* TBX_F_MPI_MON_CLT_DemoList_QueryVideodemoList(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                                    const char* in_sText, int in_iValue, char* out_sText,
                                                    uint16_t* out_pusValue, int* out_piCount);
int TBX_F_MPI_MON_CLT_DemoList_MoveFirstDev(void* in_hList);
int TBX_F_MPI_MON_CLT_DemoList_GetNextDev(void* in_hList, _TBX_S_MPI_MON_DEMO_ITEM* out_pItem);
int TBX_F_MPI_MON_CLT_DemoList_ReleaseList(void* in_hList);

// out_sUrl: 128 bytes.
int TBX_F_MPI_MON_CLT_THUMB_QueryCameraThumbUrl(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                                const char* in_sCameraId, char* out_sUrl, int* out_piValue);
int TBX_F_MPI_MON_CLT_THUMB_RequUpCameraThumbUrl(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                                 const char* in_sCameraId, char* out_sUrl, int* out_piValue);
void* TBX_F_MPI_MON_CLT_THUMB_QueryUserAllCameraThumbUrl(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                                         const char* in_sText);
int TBX_F_MPI_MON_CLT_THUMB_MoveFirst(void* in_hList);
// out_sCameraId 32 bytes, out_sUrl 128 bytes.
int TBX_F_MPI_MON_CLT_THUMB_GetNext(void* in_hList, char* out_sCameraId, char* out_sUrl, int* out_piValue);
int TBX_F_MPI_MON_CLT_THUMB_ReleaseList(void* in_hList);
int TBX_F_MPI_MON_CLT_THUMB_SetCameraThumbUrlIfEnable(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                                      const char* in_sCameraId, int in_iEnable);

int TBX_F_MPI_MON_CLT_QueryUserInfo(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_sUserId,
                                    int* out_piFound, _TBX_S_MPI_MON_USER_INFO* out_pInfo);
int TBX_F_MPI_MON_CLT_SetUserValidity(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_sUserId,
                                      const _TBX_S_TD_DATE_TIME* in_pValidity);
int TBX_F_MPI_MON_CLT_ModifyUserInfo(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_pUserId,
                                     const char* in_pUserName, const char* in_pPaperType,
                                     const char* in_pPaperNo, const char* in_pMobilePhone,
                                     const char* in_pEmail, const _TBX_S_TD_DATE_TIME* in_pValidity);

// out_sText: TBX_D_SYS_DATE_TIME_TEXT_SIZE bytes.
int TBX_F_MPI_MON_SNH_Timet2Str(time_t in_tTime, char* out_sText);
time_t TBX_F_MPI_MON_SNH_Str2Timet(const char* in_sText);

// Reply readers (the list filled; 1, or 0 with last error 1 for a reply that does not hold
// its count of entries or a failed append). The vendor reader also fills the vendor map
// buffer (out: malloc'ed entries, none for 0).
int TBX_F_MPI_MON_CLT_PR_ReadCustomConfigReply(void* io_hList, const unsigned char* in_pData, int in_iLen);
int TBX_F_MPI_MON_CLT_PR_ReadCustomVendorReply(void* io_hList, const unsigned char* in_pData, int in_iLen,
                                               unsigned char** out_ppMap, int* out_piMapNum);
int TBX_F_MPI_MON_CLT_PR_ReadSysMsgReply(void* io_hList, const unsigned char* in_pData, int in_iLen,
                                         int* out_piCount);
int TBX_F_MPI_MON_CLT_PR_ReadDemoReply(void* io_hList, const unsigned char* in_pData, int in_iLen,
                                       char* out_sText, uint16_t* out_pusValue, int* out_piCount);
int TBX_F_MPI_MON_CLT_PR_ReadThumbAllReply(void* io_hList, const unsigned char* in_pData, int in_iLen);
// The single-camera reply: value and address (empty when the length is below 2).
int TBX_F_MPI_MON_CLT_PR_ReadThumbReply(const unsigned char* in_pData, int in_iLen, char* out_sUrl,
                                        int* out_piValue);
