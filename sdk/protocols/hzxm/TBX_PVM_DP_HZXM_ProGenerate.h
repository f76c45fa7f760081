// HZXM packet generator: the packet head and the JSON request texts.
//
// Every text builder writes one request body into the caller's buffer of in_iBufSize bytes
// and returns the buffer, or null (with an empty text in the buffer when it has room) when an
// argument is missing or the text does not fit. Every text value that a user or a device
// supplies (session, names, passwords, file names, titles, keys) is written as an escaped
// JSON string, so no value can end its string early or add members. Passwords go out as the
// 8-character MD5 fold only.
#pragma once

#include "TBX_PVM_DP_HZXM_ProDefine.h"

// A buffer of this size holds every request text built from values of the sizes the
// records use (64 titles of 63 characters, other texts of at most 128 bytes), escaped.
#define TBX_D_PVM_DP_HZXM_PGT_TEXT_SIZE 32768

// A new packet of strlen(body) + 20 bytes: the head (0xFF, version 1, the session id,
// sequence 0, total 0, index 0, the message id, the body length) and the body text without
// its zero. The caller frees the packet with free(). 1/0.
int TBX_F_PVM_DP_HZXM_PGT_CreateProDataPacket(int in_iMessageId, unsigned int in_uiSessionId,
                                              const char* in_sBody, unsigned char** out_ppPacket,
                                              int* out_piPacketLen);

// "name" : value, with a text value in quotes, an int with %d, a double with %f less its
// trailing zeros (one digit stays after the point).
char* TBX_F_PVM_DP_HZXM_PGT_SetNameValueByString(const char* in_sName, const char* in_sValue, char* out_sBuf,
                                                 int in_iBufSize);
char* TBX_F_PVM_DP_HZXM_PGT_SetNameValueByString(const char* in_sName, int in_iValue, char* out_sBuf,
                                                 int in_iBufSize);
char* TBX_F_PVM_DP_HZXM_PGT_SetNameValueByString(const char* in_sName, double in_dValue, char* out_sBuf,
                                                 int in_iBufSize);

// 1000: the password goes out as its 8-character MD5 fold.
char* TBX_F_PVM_DP_HZXM_PGT_Generate_C1_LOGIN_REQ(const char* in_sUserName, const char* in_sPassword,
                                                  char* out_sBuf, int in_iBufSize);
// 1006
char* TBX_F_PVM_DP_HZXM_PGT_Generate_C1_KEEPALIVE_REQ(const char* in_sSession, char* out_sBuf,
                                                      int in_iBufSize);
// 1007
char* TBX_F_PVM_DP_HZXM_PGT_Generate_C1_KEEPALIVE_RSP(const char* in_sSession, int in_iRet, char* out_sBuf,
                                                      int in_iBufSize);
// 1413: stream 0 is "Main", any other "Extra1".
char* TBX_F_PVM_DP_HZXM_PGT_Generate_C14_MONITOR_CLAIM(const char* in_sSession, int in_iChannel,
                                                       int in_iStream, char* out_sBuf, int in_iBufSize);
// 1410: "Start" when in_uiStart is non-zero, else "Stop".
char* TBX_F_PVM_DP_HZXM_PGT_Generate_C14_MONITOR_REQ(const char* in_sSession, int in_iChannel, int in_iStream,
                                                     unsigned int in_uiStart, char* out_sBuf,
                                                     int in_iBufSize);
// 1400: in_iReserved is not used.
char* TBX_F_PVM_DP_HZXM_PGT_Generate_C13_PTZ_REQ(const char* in_sSession, const char* in_sCommand,
                                                 int in_iChannel, int in_iStep, int in_iPreset, int in_iTour,
                                                 int in_iReserved, char* out_sBuf, int in_iBufSize);
// 1420: "ByName" for by-time flag 0, else "ByTime".
char* TBX_F_PVM_DP_HZXM_PGT_Generate_C15_PLAY_REQ(const char* in_sSession, const char* in_sAction,
                                                  int in_iByTime, const char* in_sFileName,
                                                  const char* in_sStartTime, const char* in_sEndTime,
                                                  char* out_sBuf, int in_iBufSize);
// 1424
char* TBX_F_PVM_DP_HZXM_PGT_Generate_C15_PLAY_CLAIM(const char* in_sSession, int in_iByTime,
                                                    const char* in_sFileName, const char* in_sStartTime,
                                                    const char* in_sEndTime, char* out_sBuf, int in_iBufSize);
// 1430: always G.711 A-law, 128, 8 bits, 8000 Hz; the three numbers are not used.
char* TBX_F_PVM_DP_HZXM_PGT_Generate_C16_TALK_REQ(const char* in_sSession, const char* in_sAction,
                                                  int in_iBitRate, int in_iSampleBit, int in_iSampleRate,
                                                  char* out_sBuf, int in_iBufSize);
// 1434: as 1430.
char* TBX_F_PVM_DP_HZXM_PGT_Generate_C16_TALK_CLAIM(const char* in_sSession, int in_iBitRate,
                                                    int in_iSampleBit, int in_iSampleRate, char* out_sBuf,
                                                    int in_iBufSize);
// 1440
char* TBX_F_PVM_DP_HZXM_PGT_Generate_C17_FILESEARCH_REQ(const char* in_sSession, int in_iChannel,
                                                        const char* in_sType, const char* in_sEvent,
                                                        const char* in_sBeginTime, const char* in_sEndTime,
                                                        char* out_sBuf, int in_iBufSize);
// 1444: the channel goes out as the bit mask 1 << channel (channel 0 to 31).
char* TBX_F_PVM_DP_HZXM_PGT_Generate_C17_TIMESECT_FILESEARCH_REQ(const char* in_sSession, int in_iChannel,
                                                                 const char* in_sType, const char* in_sEvent,
                                                                 const char* in_sBeginTime,
                                                                 const char* in_sEndTime, char* out_sBuf,
                                                                 int in_iBufSize);
// 1500 and 1502
char* TBX_F_PVM_DP_HZXM_PGT_Generate_C21_GUARD_REQ(const char* in_sSession, char* out_sBuf, int in_iBufSize);
char* TBX_F_PVM_DP_HZXM_PGT_Generate_C21_UNGUARD_REQ(const char* in_sSession, char* out_sBuf,
                                                     int in_iBufSize);
// 1505
char* TBX_F_PVM_DP_HZXM_PGT_Generate_C21_ALARM_RSP(const char* in_sSession, int in_iRet, char* out_sBuf,
                                                   int in_iBufSize);
// 1020, 1042, 1360: { "Name" : name, "SessionID" : session }.
char* TBX_F_PVM_DP_HZXM_PGT_Generate_C3_CONFIG_GET(const char* in_sSession, const char* in_sName,
                                                   char* out_sBuf, int in_iBufSize);
// Writes nothing; returns the buffer.
char* TBX_F_PVM_DP_HZXM_PGT_Generate_C3_CONFIG_SET_DETECT_MOTION(
    const char* in_sSession, const _TBX_S_PVM_DP_HZXM_PRO_BODY_C3_CONFIG_SET* in_pSet, char* out_sBuf,
    int in_iBufSize);

// Request texts of the HZXM module and the LAN device manager.

// 1488: both passwords go out as their 8-character MD5 folds.
char* TBX_F_PVM_DP_HZXM_PGT_Generate_C20_MODIFYPASSWORD_REQ(const char* in_sSession, const char* in_sUserName,
                                                            const char* in_sOldPassword,
                                                            const char* in_sNewPassword, char* out_sBuf,
                                                            int in_iBufSize);
// 1450: the time as "yyyy-mm-dd hh:mm:ss".
char* TBX_F_PVM_DP_HZXM_PGT_Generate_C18_SYSMANAGER_REQ(const char* in_sSession,
                                                        const _TBX_S_TD_DATE_TIME* in_pTime, char* out_sBuf,
                                                        int in_iBufSize);
// 1452
char* TBX_F_PVM_DP_HZXM_PGT_Generate_C18_TIMEQUERY_REQ(const char* in_sSession, char* out_sBuf,
                                                       int in_iBufSize);
// 1048
char* TBX_F_PVM_DP_HZXM_PGT_Generate_C3_CONFIG_CHANNELTILE_GET(const char* in_sSession, char* out_sBuf,
                                                               int in_iBufSize);
// 1046: the first in_iTitleNum titles of the table (0 to 64).
char* TBX_F_PVM_DP_HZXM_PGT_Generate_C3_CONFIG_CHANNELTILE_SET(const char* in_sSession,
                                                               const char (*in_pTitles)[64], int in_iTitleNum,
                                                               char* out_sBuf, int in_iBufSize);
// 1460
char* TBX_F_PVM_DP_HZXM_PGT_Generate_C19_DSIKMANAGER_REQ(const char* in_sSession, int in_iSerialNo,
                                                         char* out_sBuf, int in_iBufSize);
// 1578: "Start" when in_iStart is non-zero, else "Stop"; "RS485" when in_iRs485 is
// non-zero, else "RS232".
char* TBX_F_PVM_DP_HZXM_PGT_Generate_C27_TRANSPARENT_COMM_REQ(const char* in_sSession, int in_iStart,
                                                              int in_iRs485, char* out_sBuf, int in_iBufSize);
// 1040 "NetWork.NetDHCP": all four entries of the record.
char* TBX_F_PVM_DP_HZXM_PGT_Generate_C3_CONFIG_SET_NETDHCP(
    const char* in_sSession, const _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_NETWORK_NETDHCP* in_pDhcp, char* out_sBuf,
    int in_iBufSize);
// 1040 "NetWork.Wifi": the record's dotted addresses go out in the device's "0x" form
// (null when one is not a dotted IPv4 address).
char* TBX_F_PVM_DP_HZXM_PGT_Generate_C3_CONFIG_SET_NETWIFI(
    const char* in_sSession, const _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_NETWORK_WIFI* in_pWifi, char* out_sBuf,
    int in_iBufSize);
// 1040 "Uart.RS485.[0]" (in_iRs485 non-zero) or "Uart.RS232.[0]" with "Attribute"
// [ attribute 1, "None", attribute 2, 1 ].
char* TBX_F_PVM_DP_HZXM_PGT_Generate_C3_CONFIG_SET_UART(const char* in_sSession, int in_iRs485,
                                                        int in_iAttribute1, int in_iAttribute2,
                                                        char* out_sBuf, int in_iBufSize);
// 1040 of the LAN device manager: { "SessionID" : session, "Name" : name, name : object }.
// The object text is a JSON value built by the caller and goes in as it is.
char* TBX_F_PVM_DP_HZXM_PGT_Generate_C3_CONFIG_SET_OBJECT(const char* in_sSession, const char* in_sName,
                                                          const char* in_sObjectText, char* out_sBuf,
                                                          int in_iBufSize);
// 1042 of the LAN device manager: { "SessionID" : session, "Name" : name }.
char* TBX_F_PVM_DP_HZXM_PGT_Generate_C3_CONFIG_GET_LAN(const char* in_sSession, const char* in_sName,
                                                       char* out_sBuf, int in_iBufSize);
// 1532 (LAN broadcast): the record's values as they are, addresses already in the
// device's "0x" form.
char* TBX_F_PVM_DP_HZXM_PGT_Generate_LAN_MODIFY_NETADDR_REQ(
    const _TBX_S_PVM_DP_HZXM_PRO_BODY_NET_ADDR_DATA* in_pAddr, char* out_sBuf, int in_iBufSize);
