// The HZXM device protocol's wire format: the 20-byte packet head, the message ids and the
// fixed-layout result records that the packet parser produces from the JSON replies.
//
// On the wire every packet is the head followed by its body. The head is read and written
// field by field (TBX_F_PVM_DP_HZXM_PRO_HEAD_Read / _Write), never copied as a structure.
// The result records below are in-memory records: the parser builds them inside its output
// packet (20 bytes of head, then the record) and the HZXM module reads them there.
#pragma once

#include <cstddef>
#include <cstdint>

// The 12-byte date-time record of the SDK and the time of day. They belong to the runtime's
// shared helpers; these stand-ins are used only until those are present.
#if __has_include("TBX_SYS_FuncShare.h")
#include "TBX_SYS_FuncShare.h"
#else
typedef struct _TBX_S_TD_DATE_TIME {
    uint16_t usYear;
    uint16_t usMonth;
    uint8_t byDay;
    uint8_t byHour;
    uint8_t byMinute;
    uint8_t bySecond;
    uint32_t dwReserved;
} _TBX_S_TD_DATE_TIME;
typedef struct _TBX_S_TD_TIME {
    uint8_t byHour;
    uint8_t byMinute;
    uint8_t bySecond;
} _TBX_S_TD_TIME;
#endif
static_assert(sizeof(_TBX_S_TD_DATE_TIME) == 12, "date-time record is 12 bytes");

// ---------------------------------------------------------------------------------------
// Packet head

#define TBX_D_PVM_DP_HZXM_PRO_HEAD_SIZE 20
#define TBX_D_PVM_DP_HZXM_PRO_HEAD_FLAG 0xFF
// Version byte of every packet the generator builds; the binary talk-audio and serial-write
// packets carry 0.
#define TBX_D_PVM_DP_HZXM_PRO_VERSION 1

typedef struct _TBX_S_PVM_DP_HZXM_PRO_HEAD {
    uint8_t byHeadFlag;     // 0: 0xFF
    uint8_t byVersion;      // 1
    uint16_t wReserved;     // 2: 0
    uint32_t dwSessionId;   // 4: 0 before login, then the device's session id
    uint32_t dwSequenceNum; // 8: sent as 0
    uint8_t byTotalPacket;  // 12: sent as 0
    uint8_t byCurPacket;    // 13: sent as 0
    uint16_t wMessageId;    // 14
    uint32_t dwDataLen;     // 16: body length; a value above INT32_MAX is a framing error
} _TBX_S_PVM_DP_HZXM_PRO_HEAD;

// Writes the head's 20-byte little-endian form. 20, or 0 for a null argument or a buffer
// shorter than 20 bytes.
int TBX_F_PVM_DP_HZXM_PRO_HEAD_Write(const _TBX_S_PVM_DP_HZXM_PRO_HEAD* in_pHead, unsigned char* out_pBuf,
                                     int in_iBufLen);
// Reads a head from its 20-byte form. 20, or 0 (head untouched) for a null argument or fewer
// than 20 bytes.
int TBX_F_PVM_DP_HZXM_PRO_HEAD_Read(const unsigned char* in_pBuf, int in_iLen,
                                    _TBX_S_PVM_DP_HZXM_PRO_HEAD* out_pHead);

// ---------------------------------------------------------------------------------------
// Message ids (each JSON reply's id is its request's id + 1)

#define TBX_D_PVM_DP_HZXM_C1_LOGIN_REQ 1000
#define TBX_D_PVM_DP_HZXM_C1_LOGIN_RSP 1001
#define TBX_D_PVM_DP_HZXM_C1_KEEPALIVE_REQ 1006
#define TBX_D_PVM_DP_HZXM_C1_KEEPALIVE_RSP 1007
#define TBX_D_PVM_DP_HZXM_C2_SYSINFO_REQ 1020
#define TBX_D_PVM_DP_HZXM_C2_SYSINFO_RSP 1021
#define TBX_D_PVM_DP_HZXM_C3_CONFIG_SET_REQ 1040
#define TBX_D_PVM_DP_HZXM_C3_CONFIG_SET_RSP 1041
#define TBX_D_PVM_DP_HZXM_C3_CONFIG_GET_REQ 1042
#define TBX_D_PVM_DP_HZXM_C3_CONFIG_GET_RSP 1043
#define TBX_D_PVM_DP_HZXM_C3_CONFIG_CHANNELTILE_SET_REQ 1046
#define TBX_D_PVM_DP_HZXM_C3_CONFIG_CHANNELTILE_SET_RSP 1047
#define TBX_D_PVM_DP_HZXM_C3_CONFIG_CHANNELTILE_GET_REQ 1048
#define TBX_D_PVM_DP_HZXM_C3_CONFIG_CHANNELTILE_GET_RSP 1049
#define TBX_D_PVM_DP_HZXM_C12_ABILITY_REQ 1360
#define TBX_D_PVM_DP_HZXM_C12_ABILITY_RSP 1361
#define TBX_D_PVM_DP_HZXM_C13_PTZ_REQ 1400
#define TBX_D_PVM_DP_HZXM_C13_PTZ_RSP 1401
#define TBX_D_PVM_DP_HZXM_C14_MONITOR_REQ 1410
#define TBX_D_PVM_DP_HZXM_C14_MONITOR_RSP 1411
#define TBX_D_PVM_DP_HZXM_C14_MONITOR_DATA 1412
#define TBX_D_PVM_DP_HZXM_C14_MONITOR_CLAIM_REQ 1413
#define TBX_D_PVM_DP_HZXM_C14_MONITOR_CLAIM_RSP 1414
#define TBX_D_PVM_DP_HZXM_C15_PLAY_REQ 1420
#define TBX_D_PVM_DP_HZXM_C15_PLAY_RSP 1421
#define TBX_D_PVM_DP_HZXM_C15_PLAY_DATA 1422
#define TBX_D_PVM_DP_HZXM_C15_PLAY_CLAIM_REQ 1424
#define TBX_D_PVM_DP_HZXM_C15_PLAY_CLAIM_RSP 1425
#define TBX_D_PVM_DP_HZXM_C15_DOWNLOAD_DATA 1426
#define TBX_D_PVM_DP_HZXM_C16_TALK_REQ 1430
#define TBX_D_PVM_DP_HZXM_C16_TALK_RSP 1431
#define TBX_D_PVM_DP_HZXM_C16_TALK_DATA_REQ 1432
#define TBX_D_PVM_DP_HZXM_C16_TALK_DATA_RSP 1433
#define TBX_D_PVM_DP_HZXM_C16_TALK_CLAIM_REQ 1434
#define TBX_D_PVM_DP_HZXM_C16_TALK_CLAIM_RSP 1435
#define TBX_D_PVM_DP_HZXM_C17_FILESEARCH_REQ 1440
#define TBX_D_PVM_DP_HZXM_C17_FILESEARCH_RSP 1441
#define TBX_D_PVM_DP_HZXM_C17_TIMESECT_FILESEARCH_REQ 1444
#define TBX_D_PVM_DP_HZXM_C17_TIMESECT_FILESEARCH_RSP 1445
#define TBX_D_PVM_DP_HZXM_C18_SYSMANAGER_REQ 1450
#define TBX_D_PVM_DP_HZXM_C18_SYSMANAGER_RSP 1451
#define TBX_D_PVM_DP_HZXM_C18_TIMEQUERY_REQ 1452
#define TBX_D_PVM_DP_HZXM_C18_TIMEQUERY_RSP 1453
#define TBX_D_PVM_DP_HZXM_C19_DSIKMANAGER_REQ 1460
#define TBX_D_PVM_DP_HZXM_C19_DSIKMANAGER_RSP 1461
#define TBX_D_PVM_DP_HZXM_C20_MODIFYPASSWORD_REQ 1488
#define TBX_D_PVM_DP_HZXM_C20_MODIFYPASSWORD_RSP 1489
#define TBX_D_PVM_DP_HZXM_C21_GUARD_REQ 1500
#define TBX_D_PVM_DP_HZXM_C21_GUARD_RSP 1501
#define TBX_D_PVM_DP_HZXM_C21_UNGUARD_REQ 1502
#define TBX_D_PVM_DP_HZXM_C21_UNGUARD_RSP 1503
#define TBX_D_PVM_DP_HZXM_C21_ALARM_REQ 1504
#define TBX_D_PVM_DP_HZXM_C21_ALARM_RSP 1505
#define TBX_D_PVM_DP_HZXM_LAN_QUERY_NETADDR_REQ 1530
#define TBX_D_PVM_DP_HZXM_LAN_QUERY_NETADDR_RSP 1531
#define TBX_D_PVM_DP_HZXM_LAN_MODIFY_NETADDR_REQ 1532
#define TBX_D_PVM_DP_HZXM_LAN_MODIFY_NETADDR_RSP 1533
#define TBX_D_PVM_DP_HZXM_C27_RS485_READ_REQ 1574
#define TBX_D_PVM_DP_HZXM_C27_RS485_WRITE_REQ 1576
#define TBX_D_PVM_DP_HZXM_C27_RS485_WRITE_RSP 1577
#define TBX_D_PVM_DP_HZXM_C27_TRANSPARENT_COMM_REQ 1578
#define TBX_D_PVM_DP_HZXM_C27_TRANSPARENT_COMM_RSP 1579

// UDP port of the LAN address dialogue (1530 to 1533).
#define TBX_D_PVM_DP_HZXM_LAN_PORT 34569

// Result of a successful request ("Ret").
#define TBX_D_PVM_DP_HZXM_RET_OK 100

// Kinds of the system information, ability and configuration records.
#define TBX_D_PVM_DP_HZXM_CFG_TYPE_NET_COMMON 101
#define TBX_D_PVM_DP_HZXM_CFG_TYPE_NET_DHCP 102
#define TBX_D_PVM_DP_HZXM_CFG_TYPE_NET_WIFI 103
#define TBX_D_PVM_DP_HZXM_CFG_TYPE_WIFI_AP 104
#define TBX_D_PVM_DP_HZXM_CFG_TYPE_STORAGE_INFO 105
#define TBX_D_PVM_DP_HZXM_CFG_TYPE_SIMPLIFY_ENCODE 106
#define TBX_D_PVM_DP_HZXM_CFG_TYPE_NET_EMAIL 107
#define TBX_D_PVM_DP_HZXM_CFG_TYPE_ENCODE_CAPABILITY 108
#define TBX_D_PVM_DP_HZXM_CFG_TYPE_SYSTEM_INFO 109
#define TBX_D_PVM_DP_HZXM_CFG_TYPE_MOTION_DETECT 201
#define TBX_D_PVM_DP_HZXM_CFG_TYPE_BLIND_DETECT 202
#define TBX_D_PVM_DP_HZXM_CFG_TYPE_LOSS_DETECT 203
#define TBX_D_PVM_DP_HZXM_CFG_TYPE_LOCAL_ALARM 204
#define TBX_D_PVM_DP_HZXM_CFG_TYPE_CAMERA_PARAM 301
#define TBX_D_PVM_DP_HZXM_CFG_TYPE_VIDEO_WIDGET 302

// Table sizes of the records.
#define TBX_D_PVM_DP_HZXM_MAX_CHANNEL_TITLE 64
#define TBX_D_PVM_DP_HZXM_MAX_WIFI_AP 32
#define TBX_D_PVM_DP_HZXM_MAX_STORAGE_PART 16
#define TBX_D_PVM_DP_HZXM_MAX_NETDHCP 4
#define TBX_D_PVM_DP_HZXM_MAX_ENCODE_CH 64
#define TBX_D_PVM_DP_HZXM_MAX_WIDGET_CH 64
#define TBX_D_PVM_DP_HZXM_WIDGET_COVERS 8
#define TBX_D_PVM_DP_HZXM_REGION_ROWS 32
#define TBX_D_PVM_DP_HZXM_TIMESECTION_DAYS 7
#define TBX_D_PVM_DP_HZXM_TIMESECTION_NUM 6
#define TBX_D_PVM_DP_HZXM_EMAIL_SCHEDULE_NUM 2

// ---------------------------------------------------------------------------------------
// Result records. Texts are zero-terminated within their fields; "bool" fields hold 0 or 1.

// 1001
typedef struct _TBX_S_PVM_DP_HZXM_PRO_BODY_C1_LOGIN_RSP {
    int32_t iRet;
    int32_t iAliveInterval;
    int32_t iChannelNum;
    int32_t iExtraChannel;
    char sDeviceType[12];
    char sSessionID[32];
} _TBX_S_PVM_DP_HZXM_PRO_BODY_C1_LOGIN_RSP;

// 1006 from the device
typedef struct _TBX_S_PVM_DP_HZXM_PRO_BODY_C1_KEEPALIVE_REQ {
    char sName[32];
    char sSessionID[32];
} _TBX_S_PVM_DP_HZXM_PRO_BODY_C1_KEEPALIVE_REQ;

// Short replies 1007, 1401, 1047.
typedef struct _TBX_S_PVM_DP_HZXM_PRO_BODY_RET_RSP {
    char sName[32];
    char sSessionID[32];
    int32_t iRet;
} _TBX_S_PVM_DP_HZXM_PRO_BODY_RET_RSP;

// Short replies 1041, 1411, 1414, 1421, 1425, 1431 (Name not read), 1435.
typedef struct _TBX_S_PVM_DP_HZXM_PRO_BODY_SESSION_NAME_RET_RSP {
    char sSessionID[32];
    char sName[32];
    int32_t iRet;
} _TBX_S_PVM_DP_HZXM_PRO_BODY_SESSION_NAME_RET_RSP;

// Short replies 1451, 1461, 1489, 1501, 1503.
typedef struct _TBX_S_PVM_DP_HZXM_PRO_BODY_SESSION_RET_RSP {
    char sSessionID[32];
    int32_t iRet;
} _TBX_S_PVM_DP_HZXM_PRO_BODY_SESSION_RET_RSP;

// 1453
typedef struct _TBX_S_PVM_DP_HZXM_PRO_BODY_C18_TIMEQUERY_RSP {
    char sSessionID[32];
    int32_t iRet;
    _TBX_S_TD_DATE_TIME tDevTime;
} _TBX_S_PVM_DP_HZXM_PRO_BODY_C18_TIMEQUERY_RSP;

// 1049
typedef struct _TBX_S_PVM_DP_HZXM_PRO_BODY_C3_CONFIG_CHANNELTILE_GET_RSP {
    char sName[32];
    char sSessionID[32];
    int32_t iRet;
    int32_t iTitleNum;
    char sTitle[TBX_D_PVM_DP_HZXM_MAX_CHANNEL_TITLE][64];
} _TBX_S_PVM_DP_HZXM_PRO_BODY_C3_CONFIG_CHANNELTILE_GET_RSP;

// One record file of 1441.
typedef struct _TBX_S_PVM_DP_HZXM_PRO_FILE_INFO {
    int32_t iDiskNo;
    int32_t iSerialNo;
    char sFileName[128];
    char sBeginTime[20];
    char sEndTime[20];
    uint32_t dwFileLength;
} _TBX_S_PVM_DP_HZXM_PRO_FILE_INFO;
static_assert(sizeof(_TBX_S_PVM_DP_HZXM_PRO_FILE_INFO) == 180, "file entry is 180 bytes");

// 1441: 72 bytes, then iFileNum entries.
typedef struct _TBX_S_PVM_DP_HZXM_PRO_BODY_C17_FILESEARCH_RSP {
    char sSessionID[32];
    char sReserved[32];
    int32_t iRet;
    int32_t iFileNum;
    _TBX_S_PVM_DP_HZXM_PRO_FILE_INFO stFileInfo[];
} _TBX_S_PVM_DP_HZXM_PRO_BODY_C17_FILESEARCH_RSP;
static_assert(sizeof(_TBX_S_PVM_DP_HZXM_PRO_BODY_C17_FILESEARCH_RSP) == 72, "file search head is 72 bytes");

// 1504 from the device
typedef struct _TBX_S_PVM_DP_HZXM_PRO_BODY_C21_ALARM_REQ {
    char sSessionID[32];
    int32_t iChannel;
    char sEvent[32];
    char sStartTime[20];
    char sStatus[20];
} _TBX_S_PVM_DP_HZXM_PRO_BODY_C21_ALARM_REQ;

// System information "WifiAP".
typedef struct _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_WIFIAP_INFO {
    char sAuth[32];
    int32_t iChannel;
    char sEncrypType[32];
    char sNetType[32];
    char sRSSI[32];
    char sSSID[64];
} _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_WIFIAP_INFO;

typedef struct _TBX_S_PVM_DP_HZXM_PRO_BODY_SYS_WIFIAP {
    int32_t iWifiApNum; // as the device gives it (at most 32; may be negative)
    _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_WIFIAP_INFO stWifiAp[TBX_D_PVM_DP_HZXM_MAX_WIFI_AP];
} _TBX_S_PVM_DP_HZXM_PRO_BODY_SYS_WIFIAP;

// System information "StorageInfo".
typedef struct _TBX_S_PVM_DP_HZXM_PRO_BODY_SYS_STORAGE_PART {
    int32_t iLogicSerialNo;
    uint32_t dwTotalSpace;
    uint32_t dwRemainSpace;
} _TBX_S_PVM_DP_HZXM_PRO_BODY_SYS_STORAGE_PART;

typedef struct _TBX_S_PVM_DP_HZXM_PRO_BODY_SYS_STORAGEINFO {
    int32_t iPartNum; // partitions stored
    _TBX_S_PVM_DP_HZXM_PRO_BODY_SYS_STORAGE_PART stPartition[TBX_D_PVM_DP_HZXM_MAX_STORAGE_PART];
} _TBX_S_PVM_DP_HZXM_PRO_BODY_SYS_STORAGEINFO;

// System information "SystemInfo".
typedef struct _TBX_S_PVM_DP_HZXM_PRO_BODY_SYS_SYSTEMINFO {
    int32_t iAlarmInChannel;
    int32_t iAlarmOutChannel;
    int32_t iReserved; // never filled
    char sBuildTime[32];
    int32_t iCombineSwitch;
    char sDeviceRunTime[16];
    int32_t iExtraChannel;
    char sHardWare[32];
    char sSerialNo[32];
    char sSoftWareVersion[64];
    int32_t iTalkInChannel;
    int32_t iTalkOutChannel;
    int32_t iVideoInChannel;
    int32_t iVideoOutChannel;
} _TBX_S_PVM_DP_HZXM_PRO_BODY_SYS_SYSTEMINFO;

// Configuration kind 101 "NetWork.NetCommon". In the parser's records the three addresses
// are dotted decimal; the LAN device manager keeps them in the device's "0x" form.
typedef struct _TBX_S_PVM_DP_HZXM_PRO_BODY_NET_ADDR_DATA {
    char sDeviceID[16];
    char sGateWay[16];
    char sHostIP[16];
    char sHostName[16];
    int32_t iHttpPort;
    char sMAC[20];
    int32_t iMaxBps;
    char sMonMode[16];
    int32_t iSSLPort;
    char sSubmask[16];
    int32_t iTCPMaxConn;
    int32_t iTCPPort;
    char sTransferPlan[16];
    int32_t iUDPPort;
    int32_t bUseHSDownLoad;
} _TBX_S_PVM_DP_HZXM_PRO_BODY_NET_ADDR_DATA;

// Configuration kind 102 "NetWork.NetDHCP" (84 bytes).
typedef struct _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_NETDHCP_INFO {
    char sInterface[16];
    int32_t bEnable;
} _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_NETDHCP_INFO;

typedef struct _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_NETWORK_NETDHCP {
    int32_t iNum;
    _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_NETDHCP_INFO stNetDhcp[TBX_D_PVM_DP_HZXM_MAX_NETDHCP];
} _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_NETWORK_NETDHCP;
static_assert(sizeof(_TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_NETWORK_NETDHCP) == 84, "DHCP record is 84 bytes");

// Configuration kind 103 "NetWork.Wifi" (252 bytes); addresses dotted decimal.
typedef struct _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_NETWORK_WIFI {
    int32_t bEnable;
    char sSSID[64];
    int32_t iChannel;
    int32_t iKeyType;
    char sKeys[32];
    char sAuth[32];
    char sEncrypType[32];
    char sNetType[32];
    char sHostIP[16];
    char sSubmask[16];
    char sGateWay[16];
} _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_NETWORK_WIFI;
static_assert(sizeof(_TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_NETWORK_WIFI) == 252, "Wi-Fi record is 252 bytes");

// Configuration kind 106 "Simplify.Encode": one stream format.
typedef struct _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_ENCODE_INFO {
    int32_t bVideoEnable;
    int32_t bAudioEnable;
    char sCompression[16];
    char sResolution[16];
    char sBitRateControl[16];
    int32_t iBitRate;
    int32_t iFPS;
    int32_t iGOP;
    int32_t iQuality;
} _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_ENCODE_INFO;

typedef struct _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_ENCODE_CH {
    _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_ENCODE_INFO stMainFormat;
    _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_ENCODE_INFO stExtraFormat;
} _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_ENCODE_CH;

typedef struct _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_SIMPLIFY_ENCODE {
    int32_t iChNum;
    _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_ENCODE_CH stChannel[TBX_D_PVM_DP_HZXM_MAX_ENCODE_CH];
} _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_SIMPLIFY_ENCODE;

// One entry of a time-section table ("1 00:00:00-24:00:00").
typedef struct _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_TIMESECTION {
    int32_t iEnable;
    _TBX_S_TD_TIME tStartTime;
    _TBX_S_TD_TIME tEndTime;
} _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_TIMESECTION;

// Configuration kind 107 "NetWork.NetEmail".
typedef struct _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_NET_EMAIL {
    char sServerName[128];
    char sUserName[128];
    char sPassword[128];
    int32_t bAnonymity;
    int32_t iPort;
    char sRecievers[128]; // the first receiver
    char sSendAddr[128];
    char sTitle[128];
    _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_TIMESECTION stSchedule[TBX_D_PVM_DP_HZXM_EMAIL_SCHEDULE_NUM];
    int32_t bUseSSL;
    int32_t bEnable;
} _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_NET_EMAIL;

// Configuration kind 201 "Detect.MotionDetect.[n]".
typedef struct _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_MOTION_DETECT {
    int32_t iChannel;
    int32_t bEnable;
    int32_t iLevel;
    uint32_t dwRegion[TBX_D_PVM_DP_HZXM_REGION_ROWS];
    char sRegion[TBX_D_PVM_DP_HZXM_REGION_ROWS][32];
    int32_t bSnapEnable;
    int32_t bRecordEnable;
    int32_t bMailEnable;
    int32_t iRecordLatch;
    int32_t bAlarmOutEnable;
    int32_t iAlarmOutLatch;
    int32_t bBeepEnable;
    _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_TIMESECTION stTimeSection[TBX_D_PVM_DP_HZXM_TIMESECTION_DAYS]
                                                             [TBX_D_PVM_DP_HZXM_TIMESECTION_NUM];
} _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_MOTION_DETECT;

// Configuration kinds 202 "Detect.BlindDetect.[n]" and 203 "Detect.LossDetect.[n]".
typedef struct _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_BLIND_DETECT {
    int32_t iChannel;
    int32_t bEnable;
    int32_t bAlarmOutEnable;
    int32_t iAlarmOutLatch;
    int32_t bBeepEnable;
    int32_t bRecordEnable;
} _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_BLIND_DETECT;

// Configuration kind 204 "Alarm.LocalAlarm.[n]".
typedef struct _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_LOCAL_ALARM {
    int32_t iChannel;
    int32_t bEnable;
    int32_t iSensorType; // 0 "NC", 1 "NO"
    int32_t bSnapEnable;
    int32_t bRecordEnable;
    int32_t iRecordLatch;
    int32_t bAlarmOutEnable;
    int32_t iAlarmOutLatch;
    int32_t bBeepEnable;
    _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_TIMESECTION stTimeSection[TBX_D_PVM_DP_HZXM_TIMESECTION_DAYS]
                                                             [TBX_D_PVM_DP_HZXM_TIMESECTION_NUM];
} _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_LOCAL_ALARM;

// Configuration kind 301 "Camera.Param.[n]".
typedef struct _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_CAMERA_PARAM {
    int32_t iChannel;
    uint32_t dwPictureFlip;   // 0 or 1
    uint32_t dwPictureMirror; // 0 or 1
} _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_CAMERA_PARAM;

// Configuration kind 302 "AVEnc.VideoWidget": attributes of a title or cover (88 bytes).
typedef struct _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_WIDGET_ATTR {
    char sBackColor[32];
    int32_t bEncodeBlend;
    char sFrontColor[32];
    int32_t bPreviewBlend;
    int32_t iRelativePos[4];
} _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_WIDGET_ATTR;
static_assert(sizeof(_TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_WIDGET_ATTR) == 88, "widget attributes are 88 bytes");

typedef struct _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_VIDEO_WIDGET_CH {
    char sChannelTitleName[128];
    char sChannelTitleSerialNo[128];
    _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_WIDGET_ATTR stChannelTitleAttribute;
    _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_WIDGET_ATTR stCovers[TBX_D_PVM_DP_HZXM_WIDGET_COVERS];
    int32_t iCoversNum;
    _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_WIDGET_ATTR stTimeTitleAttribute;
} _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_VIDEO_WIDGET_CH;
static_assert(sizeof(_TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_VIDEO_WIDGET_CH) == 1140,
              "widget channel is 1140 bytes");

typedef struct _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_VIDEO_WIDGET {
    int32_t iChNum;
    _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_VIDEO_WIDGET_CH stChannel[TBX_D_PVM_DP_HZXM_MAX_WIDGET_CH];
} _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_VIDEO_WIDGET;

// The body of a system information or configuration record, selected by its kind. Sized for
// the largest body, 64 video-widget channels.
typedef union _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_DATA {
    _TBX_S_PVM_DP_HZXM_PRO_BODY_NET_ADDR_DATA stNetCommon;        // 101
    _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_NETWORK_NETDHCP stNetDhcp;    // 102
    _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_NETWORK_WIFI stNetWifi;       // 103
    _TBX_S_PVM_DP_HZXM_PRO_BODY_SYS_WIFIAP stWifiAp;              // 104
    _TBX_S_PVM_DP_HZXM_PRO_BODY_SYS_STORAGEINFO stStorageInfo;    // 105
    _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_SIMPLIFY_ENCODE stEncode;     // 106
    _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_NET_EMAIL stNetEmail;         // 107
    _TBX_S_PVM_DP_HZXM_PRO_BODY_SYS_SYSTEMINFO stSystemInfo;      // 109
    _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_MOTION_DETECT stMotionDetect; // 201
    _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_BLIND_DETECT stBlindDetect;   // 202, 203
    _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_LOCAL_ALARM stLocalAlarm;     // 204
    _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_CAMERA_PARAM stCameraParam;   // 301
    _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_VIDEO_WIDGET stVideoWidget;   // 302
} _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_DATA;

// 1021. The reply's whole JSON text (iJsonDataLen bytes and a zero) follows the record; the
// record length in the output packet includes it. Only iRet is filled (besides the text)
// when it is not 100.
typedef struct _TBX_S_PVM_DP_HZXM_PRO_BODY_C2_SYSINFO_RSP {
    char sSessionID[32];
    int32_t iRet;
    int32_t iType; // 104, 105 or 109
    _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_DATA uBody;
    int32_t iJsonDataLen;
    char sJsonData[];
} _TBX_S_PVM_DP_HZXM_PRO_BODY_C2_SYSINFO_RSP;

// 1043, laid out as 1021 (kinds 101 to 302).
typedef struct _TBX_S_PVM_DP_HZXM_PRO_BODY_C3_CONFIG_GET_RSP {
    char sSessionID[32];
    int32_t iRet;
    int32_t iType;
    _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_DATA uBody;
    int32_t iJsonDataLen;
    char sJsonData[];
} _TBX_S_PVM_DP_HZXM_PRO_BODY_C3_CONFIG_GET_RSP;

// 1361: one stream's encode capability.
typedef struct _TBX_S_PVM_DP_HZXM_PRO_BODY_C12_ENCODE_INFO {
    char sCompressionMask[32];
    int32_t bEnable;
    int32_t bHaveAudio;
    char sResolutionMask[32];
    char sStreamType[32];
} _TBX_S_PVM_DP_HZXM_PRO_BODY_C12_ENCODE_INFO;
static_assert(sizeof(_TBX_S_PVM_DP_HZXM_PRO_BODY_C12_ENCODE_INFO) == 104, "encode capability is 104 bytes");

// 1361, with the raw text behind it as for 1021.
typedef struct _TBX_S_PVM_DP_HZXM_PRO_BODY_C12_ABILITY_RSP {
    char sSessionID[32];
    int32_t iRet;
    int32_t iType;          // 108
    int32_t iEncodeInfoNum; // 2
    _TBX_S_PVM_DP_HZXM_PRO_BODY_C12_ENCODE_INFO stEncodeInfo[2];
    int32_t iJsonDataLen;
    char sJsonData[];
} _TBX_S_PVM_DP_HZXM_PRO_BODY_C12_ABILITY_RSP;

// A configuration set record; no builder writes one (see the generator).
struct _TBX_S_PVM_DP_HZXM_PRO_BODY_C3_CONFIG_SET;
