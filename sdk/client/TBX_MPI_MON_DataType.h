// Records of the client core that travel in files and request bodies: the device tree
// node, the device parameter record, the two login parameter records and the
// configuration block. In memory they are plain structures; in bytes they are laid out
// little-endian at fixed offsets by the _Write / _Read functions below, never by copying
// a structure.
//
// Every _Read takes the byte count available and refuses fewer bytes than the record's
// size; it ends every text field inside its buffer (the last byte of a field read from
// outside is always a zero) and keeps counts within their arrays. Every _Write needs a
// buffer of at least the record's size and writes every byte of the record.
#pragma once

#include "TBX_SYS_FuncShare.h" // _TBX_S_TD_DATE_TIME

#include <cstdint>

// Node types (TBX_D_NODE_TYPE).
#define TBX_D_NODE_TYPE_DIR 0
#define TBX_D_NODE_TYPE_DVR 1
#define TBX_D_NODE_TYPE_CAMERA 2
#define TBX_D_NODE_TYPE_IPC 3

// Device connect modes (TBX_D_DEV_CONN_MODE) the client core tells apart.
#define TBX_D_DEV_CONN_MODE_DIRECT 0
#define TBX_D_DEV_CONN_MODE_STREAM 1
#define TBX_D_DEV_CONN_MODE_P2P 2
#define TBX_D_DEV_CONN_MODE_CLOUD_STREAM 3

#define TBX_D_MPI_MON_POP_MAX 64

// Device tree node: what the host shows (268 bytes).
#define TBX_D_MPI_MON_DEV_NODE_SIZE 268
typedef struct _TBX_S_MPI_MON_DEV_NODE {
    uint32_t dwNodeId;                    // 0
    uint32_t dwParentNodeId;              // 4: 0 at the top
    int32_t iNodeType;                    // 8: TBX_D_NODE_TYPE
    uint8_t ucNodeKind;                   // 12
    uint16_t usVendorId;                  // 14 (13 is a zero byte)
    uint8_t ucIdType;                     // 16: low byte of the server's iIdType
    char sNodeName[128];                  // 17
    char sDevId[32];                      // 145
    uint8_t ucIfPtz;                      // 177
    uint8_t ucIfVocTalk;                  // 178
    uint8_t ucIfLongLat;                  // 179
    uint8_t ucIfOnline;                   // 180
    uint8_t ucIfRecord;                   // 181
    uint8_t ucIfArming;                   // 182 (183-187 zero)
    int32_t iLongitude;                   // 188
    int32_t iLatitude;                    // 192
    uint8_t ucPop[TBX_D_MPI_MON_POP_MAX]; // 196: permission bytes
    int32_t iPopNum;                      // 260: 0-64
    int32_t iPromptId;                    // 264
} _TBX_S_MPI_MON_DEV_NODE;

// Device parameter record: what a camera needs to connect (316 bytes).
#define TBX_D_SMP_COM_BODY_MONA_DEV_PARAM_SIZE 316
typedef struct _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM {
    char sDevId[32];      // 0
    int32_t iConnMode;    // 32: TBX_D_DEV_CONN_MODE
    int32_t iDevType;     // 36: 0 DVR, 1 other
    uint32_t dwVendorId;  // 40
    char sConnParam[256]; // 44: connection parameter string
    uint8_t ucIfPtz;      // 300
    uint8_t ucIfVocTalk;  // 301
    uint8_t ucIfLongLat;  // 302 (303 zero)
    int32_t iLongitude;   // 304
    int32_t iLatitude;    // 308
    int32_t iPromptId;    // 312
} _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM;

// Login parameters given by the host (844 bytes). The older login's fields are kept
// for its request body; this client fills the named ones.
#define TBX_D_MPI_MON_USER_LOGIN_PR_IN_PARAM_SIZE 844
typedef struct _TBX_S_MPI_MON_USER_LOGIN_PR_IN_PARAM {
    int32_t iClientType;        // 0: never 0 (the desktop host sends 7)
    char sOldText1[32];         // 4
    char sDevModel[32];         // 36
    char sOldText3[32];         // 68
    char sProgramVer[32];       // 100
    char sOldText5[32];         // 132
    int32_t iOldValue1;         // 164
    int32_t iOldValue2;         // 168
    char sOldText6[32];         // 172
    char sOldText7[32];         // 204
    char sOldText8[32];         // 236
    char sOldText9[32];         // 268
    char sOldText10[64];        // 300
    char sClientOwner[32];      // 364
    char sClientLanguage[32];   // 396
    char sClientCustomFlag[32]; // 428
    char sClientToken[128];     // 460: push-notification token
    uint8_t ucReserved[224];    // 588: zero
    char sClientVerNo[32];      // 812
} _TBX_S_MPI_MON_USER_LOGIN_PR_IN_PARAM;

// Result of a login (72 bytes).
#define TBX_D_MPI_MON_USER_LOGIN_PR_OUT_PARAM_SIZE 72
typedef struct _TBX_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM {
    uint32_t dwIfAllPop;                  // 0: all permissions
    uint8_t ucPop[TBX_D_MPI_MON_POP_MAX]; // 4
    int32_t iPopNum;                      // 68: 0-64
} _TBX_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM;

// Configuration block of a client record, stored as the configuration file (1356 bytes).
#define TBX_D_MPI_MON_CLIENT_CFG_SIZE 1356
#define TBX_D_MPI_MON_CLIENT_CFG_VER 258
#define TBX_D_MPI_MON_CLIENT_CFG_PWD_SIZE 64
typedef struct _TBX_S_MPI_MON_CLIENT_CFG_DATA {
    uint32_t dwCfgVer;       // 0: TBX_D_MPI_MON_CLIENT_CFG_VER
    char sEntrySrvAddr[128]; // 4: entry server given at creation
    uint16_t usEntrySrvPort; // 132
    char sTransSrvAddr[16];  // 136: cloud transfer server, from the bus
    uint16_t usTransSrvPort; // 152
    char sAuthSrvAddr[16];   // 156: authentication server
    uint16_t usAuthSrvPort;  // 172
    char sBusText[32];       // 176: reported by the bus with these addresses
    uint32_t dwBusValue1;    // 208
    uint32_t dwBusValue2;    // 212
    char sUserId[32];        // 216: last server login
    // 248: a salted one-way verifier of that login's password (TBX_MPI_MON_PwdVerifier.h),
    // never the password itself; empty when there is none.
    char sUserPwdVerifier[TBX_D_MPI_MON_CLIENT_CFG_PWD_SIZE];
    char sClientId[128];                                 // 312
    _TBX_S_MPI_MON_USER_LOGIN_PR_IN_PARAM stPrInParam;   // 440
    _TBX_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM stPrOutParam; // 1284
} _TBX_S_MPI_MON_CLIENT_CFG_DATA;

// One client configuration parameter (from the configuration request of the older login).
typedef struct _TBX_S_MPI_MON_CLIENT_CFG_PARAM {
    uint32_t dwParamId;
    char sName[12];     // 11 characters kept
    int32_t iValueType; // 0 int, 1 double, 2 text
    int32_t iValue;
    double dValue;
    char sValue[64];
} _TBX_S_MPI_MON_CLIENT_CFG_PARAM;

// 1 / 0 (null pointer or too small buffer).
int TBX_F_MPI_MON_DEV_NODE_Write(const _TBX_S_MPI_MON_DEV_NODE* in_pNode, unsigned char* out_pBuf,
                                 int in_iBufLen);
int TBX_F_MPI_MON_DEV_NODE_Read(const unsigned char* in_pBuf, int in_iBufLen,
                                _TBX_S_MPI_MON_DEV_NODE* out_pNode);

int TBX_F_SMP_COM_BODY_MONA_DEV_PARAM_Write(const _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM* in_pParam,
                                            unsigned char* out_pBuf, int in_iBufLen);
int TBX_F_SMP_COM_BODY_MONA_DEV_PARAM_Read(const unsigned char* in_pBuf, int in_iBufLen,
                                           _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM* out_pParam);

int TBX_F_MPI_MON_USER_LOGIN_PR_IN_PARAM_Write(const _TBX_S_MPI_MON_USER_LOGIN_PR_IN_PARAM* in_pParam,
                                               unsigned char* out_pBuf, int in_iBufLen);
int TBX_F_MPI_MON_USER_LOGIN_PR_IN_PARAM_Read(const unsigned char* in_pBuf, int in_iBufLen,
                                              _TBX_S_MPI_MON_USER_LOGIN_PR_IN_PARAM* out_pParam);

int TBX_F_MPI_MON_USER_LOGIN_PR_OUT_PARAM_Write(const _TBX_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM* in_pParam,
                                                unsigned char* out_pBuf, int in_iBufLen);
int TBX_F_MPI_MON_USER_LOGIN_PR_OUT_PARAM_Read(const unsigned char* in_pBuf, int in_iBufLen,
                                               _TBX_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM* out_pParam);

// The configuration block. _Read takes any record of the size; whether it is one this
// client accepts (version 258) is the caller's check.
int TBX_F_MPI_MON_CLIENT_CFG_Write(const _TBX_S_MPI_MON_CLIENT_CFG_DATA* in_pCfg, unsigned char* out_pBuf,
                                   int in_iBufLen);
int TBX_F_MPI_MON_CLIENT_CFG_Read(const unsigned char* in_pBuf, int in_iBufLen,
                                  _TBX_S_MPI_MON_CLIENT_CFG_DATA* out_pCfg);

// ---- Arming and alarm log ----------------------------------------------------------------
// Records the arming calls hand to the host; filled from the replies, never sent as they lie.

#define TBX_D_MPI_MON_ARM_NOTIFY_MAX 20
#define TBX_D_MPI_MON_ARM_ACTION_MAX 6

// One target an alarm notifies (type 1 push to a client id, 2 text message to a phone).
typedef struct _TBX_S_MPI_MON_ARM_NOTIFY {
    uint32_t dwType;
    char sParam[128];
} _TBX_S_MPI_MON_ARM_NOTIFY;

// One action an alarm starts.
typedef struct _TBX_S_MPI_MON_ARM_ACTION {
    int32_t iType;
    int32_t iStopType;
    int32_t iPhoneSpaceTime;
    int32_t iTotalTime;
    int32_t iPtzCruiseId;
} _TBX_S_MPI_MON_ARM_ACTION;

// A device's arming information. The counts come from the server: only the first
// min(count, array size) entries are meaningful.
typedef struct _TBX_S_MPI_MON_ARM_INFO {
    uint32_t dwNumber;      // the alarm-set word
    char sAlarmType[64];    // armed alarm types, "1,2,5"
    uint32_t dwArmState;    // low byte used
    uint32_t dwNotifyState; // low byte used
    uint32_t dwActionState; // low byte used
    int32_t iNotifyNum;
    _TBX_S_MPI_MON_ARM_NOTIFY tNotify[TBX_D_MPI_MON_ARM_NOTIFY_MAX];
    int32_t iActionNum;
    _TBX_S_MPI_MON_ARM_ACTION tAction[TBX_D_MPI_MON_ARM_ACTION_MAX];
} _TBX_S_MPI_MON_ARM_INFO;

// One entry of the alarm-log list (the reply's 32-byte show name widened to 128).
typedef struct _TBX_S_MPI_MON_ALARM_RECORD {
    char sAlarmRecordId[32];
    char sDevId[32];
    char sDevShowName[128];
    int32_t iAlarmType; // 1 device trouble, 2 motion, 3 video shade, 4 video loss, 5 I/O
    int32_t iAlarmState;
    _TBX_S_TD_DATE_TIME tAlarmTime;
    char sAlarmInfo[128];
} _TBX_S_MPI_MON_ALARM_RECORD;
