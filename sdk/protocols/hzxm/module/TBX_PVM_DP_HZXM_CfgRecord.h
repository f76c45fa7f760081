// The configuration records an HZXM device exchanges with the client (one fixed binary record
// per configuration function id, after the 36 bytes of an ORDER_GET_CONFIG or
// ORDER_SET_CONFIG message: head, camera connection id, function id, data length), how a
// parsed device reply becomes the record that answers a get, and how a set rewrites the
// device's own JSON text (fetched by a get just before) into the text of the configuration
// set: the members the record changes are rewritten, everything else goes back unchanged.
//
// All integers of the records are 32-bit little-endian, texts zero-terminated within their
// fields. A text read from a record or a device reply is cut to its field; a value written
// into JSON is escaped by the document writer, so no record text can change the structure of
// the text sent.
//
// Plain functions without state; no lock. Nothing read from a record or a reply is logged.
#pragma once

#include "TBX_PVM_DP_HZXM_ProDefine.h"

#include <cstdint>
#include <vector>

// Configuration function ids.
#ifndef TBX_D_PVM_CFG_FUNCID_DEV_ALARM_MOTION_DETECT
#define TBX_D_PVM_CFG_FUNCID_NETWORK 2
#define TBX_D_PVM_CFG_FUNCID_NETWORK_WIFI 3
#define TBX_D_PVM_CFG_FUNCID_WIFI_AP_LIST 4
#define TBX_D_PVM_CFG_FUNCID_DEV_CODEC 5
#define TBX_D_PVM_CFG_FUNCID_DEV_ALARM_MOTION_DETECT 6
#define TBX_D_PVM_CFG_FUNCID_DEV_ALARM_PROBE 7
#define TBX_D_PVM_CFG_FUNCID_DEV_ALARM_EMAIL 10
#define TBX_D_PVM_CFG_FUNCID_ENCODE_CAPABILITY 11
#define TBX_D_PVM_CFG_FUNCID_DEV_TIME 20
#define TBX_D_PVM_CFG_FUNCID_DEV_INFO 21
#define TBX_D_PVM_CFG_FUNCID_CH_NAME 22
#define TBX_D_PVM_CFG_FUNCID_SYSTEM_INFO 24
#define TBX_D_PVM_CFG_FUNCID_CAMERA_PARAM 40
#define TBX_D_PVM_CFG_FUNCID_STORAGE_INFO 60
#define TBX_D_PVM_CFG_FUNCID_STORAGE_CLEAR 61
#define TBX_D_PVM_CFG_FUNCID_DEV_AVENC_VIDEOWIDGET 71
#endif

// Message offsets of every configuration order.
#define TBX_D_PVM_DP_HZXM_CFG_FUNCID_OFFSET 28
#define TBX_D_PVM_DP_HZXM_CFG_DATALEN_OFFSET 32
#define TBX_D_PVM_DP_HZXM_CFG_RECORD_OFFSET 36
// The head and the function id an answer copies from its order.
#define TBX_D_PVM_DP_HZXM_CFG_ANSWER_COPY_LEN 32

// Message sizes of the records (answers and set orders), with the layout names of those the
// configuration names; the records are read and written field by field.
#define TBX_D_PVM_DP_HZXM_CFG_NETWORK_SIZE 152
#define TBX_D_PVM_DP_HZXM_CFG_WIFI_SIZE 312
#define TBX_D_PVM_DP_HZXM_CFG_WIFI_AP_HEAD 40
#define TBX_D_PVM_DP_HZXM_CFG_WIFI_AP_ENTRY 104
#define TBX_D_PVM_DP_HZXM_CFG_CODEC_SIZE 304   // _TBX_S_PVM_IMD_CFG_DEV_CODEC
#define TBX_D_PVM_DP_HZXM_CFG_MOTION_SIZE 1760 // _TBX_S_PVM_IMD_CFG_DEV_ALARM_MOTION_DETECT
#define TBX_D_PVM_DP_HZXM_CFG_PROBE_SIZE 600   // _TBX_S_PVM_IMD_CFG_DEV_ALARM_PROBE
#define TBX_D_PVM_DP_HZXM_CFG_EMAIL_SIZE 844   // _TBX_S_PVM_IMD_CFG_DEV_NETWORK_EMAIL
#define TBX_D_PVM_DP_HZXM_CFG_ENCODE_CAP_SIZE 456
#define TBX_D_PVM_DP_HZXM_CFG_TIME_SIZE 48
#define TBX_D_PVM_DP_HZXM_CFG_DEV_INFO_SIZE 244
#define TBX_D_PVM_DP_HZXM_CFG_DEV_INFO_ORDER_SIZE 36
#define TBX_D_PVM_DP_HZXM_CFG_CH_NAME_SIZE 4136 // _TBX_S_PVM_IMD_CFG_CH_NAME
#define TBX_D_PVM_DP_HZXM_CFG_CH_NAME_DATA_LEN 4100
#define TBX_D_PVM_DP_HZXM_CFG_SYSTEM_INFO_SIZE 248
#define TBX_D_PVM_DP_HZXM_CFG_CAMERA_PARAM_SIZE 48 // _TBX_S_PVM_IMD_CFG_CAMERA_PARAM
#define TBX_D_PVM_DP_HZXM_CFG_STORAGE_SIZE 232
#define TBX_D_PVM_DP_HZXM_CFG_WIDGET_HEAD 40
#define TBX_D_PVM_DP_HZXM_CFG_WIDGET_CH_SIZE 1140
#define TBX_D_PVM_DP_HZXM_CFG_WIDGET_SIZE 73000 // _TBX_S_PVM_IMD_CFG_DEV_VIDEO_WIDGET_TABLE

// Results of the encoder answer.
#define TBX_D_PVM_DP_HZXM_CFG_RESULT_CODEC_CHANNEL 130
#define TBX_D_PVM_DP_HZXM_CFG_RESULT_CODEC_COMPRESSION 131
#define TBX_D_PVM_DP_HZXM_CFG_RESULT_CODEC_RESOLUTION 132
#define TBX_D_PVM_DP_HZXM_CFG_RESULT_CODEC_BITRATE_CONTROL 133

// ---------------------------------------------------------------------------------------
// Answers of a get

// A new answer of in_iSize bytes (at least 36): zeros, the order's first 32 bytes, type 1,
// in_iResult, the body length (size - 24) and the data length (size - 36). 1/0.
int TBX_F_PVM_DP_HZXM_CFG_NewAnswer(const unsigned char* in_pOrder, int in_iOrderLen, int in_iResult,
                                    int in_iSize, std::vector<unsigned char>* out_pAnswer);

// The DHCP flag of an interface ("eth0" network, "eth2" Wi-Fi) in the stored NetWork.NetDHCP
// record: the first of its entries with that interface; 0 when the record is not known
// (null) or has none.
int TBX_F_PVM_DP_HZXM_CFG_DhcpOf(const _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_NETWORK_NETDHCP* in_pDhcp,
                                 const char* in_sInterface);

// New answers (sizes above); each 1, or 0 for a missing argument or an order shorter than 32.
int TBX_F_PVM_DP_HZXM_CFG_AnswerNetCommon(const unsigned char* in_pOrder, int in_iOrderLen,
                                          const _TBX_S_PVM_DP_HZXM_PRO_BODY_NET_ADDR_DATA* in_pNet,
                                          const _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_NETWORK_NETDHCP* in_pDhcp,
                                          std::vector<unsigned char>* out_pAnswer);
int TBX_F_PVM_DP_HZXM_CFG_AnswerWifi(const unsigned char* in_pOrder, int in_iOrderLen,
                                     const _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_NETWORK_WIFI* in_pWifi,
                                     const _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_NETWORK_NETDHCP* in_pDhcp,
                                     std::vector<unsigned char>* out_pAnswer);
// A negative count gives 0 entries; at most 32 are taken.
int TBX_F_PVM_DP_HZXM_CFG_AnswerWifiAp(const unsigned char* in_pOrder, int in_iOrderLen,
                                       const _TBX_S_PVM_DP_HZXM_PRO_BODY_SYS_WIFIAP* in_pAp,
                                       std::vector<unsigned char>* out_pAnswer);
int TBX_F_PVM_DP_HZXM_CFG_AnswerMotion(const unsigned char* in_pOrder, int in_iOrderLen,
                                       const _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_MOTION_DETECT* in_pMotion,
                                       std::vector<unsigned char>* out_pAnswer);
int TBX_F_PVM_DP_HZXM_CFG_AnswerProbe(const unsigned char* in_pOrder, int in_iOrderLen,
                                      const _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_LOCAL_ALARM* in_pProbe,
                                      std::vector<unsigned char>* out_pAnswer);
int TBX_F_PVM_DP_HZXM_CFG_AnswerEmail(const unsigned char* in_pOrder, int in_iOrderLen,
                                      const _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_NET_EMAIL* in_pEmail,
                                      std::vector<unsigned char>* out_pAnswer);
int TBX_F_PVM_DP_HZXM_CFG_AnswerEncodeCapability(
    const unsigned char* in_pOrder, int in_iOrderLen,
    const _TBX_S_PVM_DP_HZXM_PRO_BODY_C12_ABILITY_RSP* in_pAbility, std::vector<unsigned char>* out_pAnswer);
// The device time at 36; with a null time (the device refused) only the head, result 220.
int TBX_F_PVM_DP_HZXM_CFG_AnswerTime(const unsigned char* in_pOrder, int in_iOrderLen,
                                     const _TBX_S_TD_DATE_TIME* in_pTime,
                                     std::vector<unsigned char>* out_pAnswer);
// "DVR", "DVS", "IPC" for device types 1, 2, 3, "NON" for any other; the channel count.
int TBX_F_PVM_DP_HZXM_CFG_AnswerDevInfo(const unsigned char* in_pOrder, int in_iOrderLen, int in_iDevType,
                                        int in_iChannelNum, std::vector<unsigned char>* out_pAnswer);
int TBX_F_PVM_DP_HZXM_CFG_AnswerSystemInfo(const unsigned char* in_pOrder, int in_iOrderLen,
                                           const _TBX_S_PVM_DP_HZXM_PRO_BODY_SYS_SYSTEMINFO* in_pInfo,
                                           std::vector<unsigned char>* out_pAnswer);
int TBX_F_PVM_DP_HZXM_CFG_AnswerCameraParam(const unsigned char* in_pOrder, int in_iOrderLen,
                                            const _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_CAMERA_PARAM* in_pParam,
                                            std::vector<unsigned char>* out_pAnswer);
// A negative count gives 0 entries; at most 16 are taken.
int TBX_F_PVM_DP_HZXM_CFG_AnswerStorage(const unsigned char* in_pOrder, int in_iOrderLen,
                                        const _TBX_S_PVM_DP_HZXM_PRO_BODY_SYS_STORAGEINFO* in_pStorage,
                                        std::vector<unsigned char>* out_pAnswer);
// At most 64 channels are taken.
int TBX_F_PVM_DP_HZXM_CFG_AnswerVideoWidget(const unsigned char* in_pOrder, int in_iOrderLen,
                                            const _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_VIDEO_WIDGET* in_pWidget,
                                            std::vector<unsigned char>* out_pAnswer);

// Answers filled into the served order itself (its length kept). The encoder: the order must
// be TBX_D_PVM_DP_HZXM_CFG_CODEC_SIZE bytes; fills the main, then the extra format of the
// order's channel and returns the result (0, or 130 to 133: a failure stops the filling
// where it stands, what was written stays), or -1 for an order of another length.
int TBX_F_PVM_DP_HZXM_CFG_FillCodec(unsigned char* io_pOrder, int in_iOrderLen,
                                    const _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_SIMPLIFY_ENCODE* in_pEncode);
// Channel titles: the order must be TBX_D_PVM_DP_HZXM_CFG_CH_NAME_SIZE bytes and its channel
// 0 to 63 and below the device's title count: every title the device sent (each cut to 63
// characters) is copied in and the data length becomes 4100. 1, or 0 (order untouched).
int TBX_F_PVM_DP_HZXM_CFG_FillChannelTitles(
    unsigned char* io_pOrder, int in_iOrderLen,
    const _TBX_S_PVM_DP_HZXM_PRO_BODY_C3_CONFIG_CHANNELTILE_GET_RSP* in_pTitles);

// ---------------------------------------------------------------------------------------
// Records of a set

// The Wi-Fi settings a set carries (from its 312-byte record).
typedef struct _TBX_S_PVM_DP_HZXM_CFG_WIFI_SET {
    int32_t bEnable;
    char sSSID[32];
    char sKeys[32];
    int32_t bIfSetNetParam;
    int32_t bDhcpOn;
    char sHostIP[16];
    char sSubmask[16];
    char sGateWay[16];
} _TBX_S_PVM_DP_HZXM_CFG_WIFI_SET;
int TBX_F_PVM_DP_HZXM_CFG_ReadWifiSet(const unsigned char* in_pOrder, int in_iOrderLen,
                                      _TBX_S_PVM_DP_HZXM_CFG_WIFI_SET* out_pSet);

// The set length an id's order must have (5, 6, 7 and 40), or -1 for the others.
int TBX_F_PVM_DP_HZXM_CFG_SetLength(int in_iFuncId);
// Whether a set order of the id is long enough for its rewrite (ids 3, 10 and 71 included:
// the Wi-Fi and e-mail records whole, the video widgets' channel count within 0 to 64 and
// every block it counts present).
bool TBX_F_PVM_DP_HZXM_CFG_SetOrderFits(int in_iFuncId, const unsigned char* in_pOrder, int in_iOrderLen);

// The rewrites: the record (from offset 36 of the set order, in_iRecordLen bytes) and the
// device's JSON text in; the new text, zero-terminated, in the growable output buffer
// (pointer, capacity, length with the zero). 1, or 0 when the text does not parse, a member
// the record changes is missing or is a container, or the record is too short.
int TBX_F_PVM_DP_HZXM_PR_ModifyJsonMsg_MOTION_DETECT(const unsigned char* in_pRecord, int in_iRecordLen,
                                                     const char* in_sJson, unsigned char** io_ppOut,
                                                     int* io_piCap, int* io_piLen);
int TBX_F_PVM_DP_HZXM_PR_ModifyJsonMsg_PROBE(const unsigned char* in_pRecord, int in_iRecordLen,
                                             const char* in_sJson, unsigned char** io_ppOut, int* io_piCap,
                                             int* io_piLen);
int TBX_F_PVM_DP_HZXM_PR_ModifyJsonMsg_CAMERA_PARAM(const unsigned char* in_pRecord, int in_iRecordLen,
                                                    const char* in_sJson, unsigned char** io_ppOut,
                                                    int* io_piCap, int* io_piLen);
int TBX_F_PVM_DP_HZXM_PR_ModifyJsonMsg_DEV_EMAIL(const unsigned char* in_pRecord, int in_iRecordLen,
                                                 const char* in_sJson, unsigned char** io_ppOut,
                                                 int* io_piCap, int* io_piLen);
int TBX_F_PVM_DP_HZXM_PR_ModifyJsonMsg_DEV_VideoWidget(const unsigned char* in_pRecord, int in_iRecordLen,
                                                       const char* in_sJson, unsigned char** io_ppOut,
                                                       int* io_piCap, int* io_piLen);
// The encoder, with jsoncpp: the channel's element of "Simplify.Encode" goes under
// "Simplify.Encode.[channel]" with the record's values, the array and "Ret" are removed, and
// the whole document is written in the indented multi-line form (never cut).
int TBX_F_PVM_DP_HZXM_PR_ModifyJsonMsg_SimplifyEncode(const unsigned char* in_pRecord, int in_iRecordLen,
                                                      const char* in_sJson, unsigned char** io_ppOut,
                                                      int* io_piCap, int* io_piLen);
// The rewrite of a function id (6, 7, 40, 10, 71, 5); 0 for any other id.
int TBX_F_PVM_DP_HZXM_CFG_Rewrite(int in_iFuncId, const unsigned char* in_pRecord, int in_iRecordLen,
                                  const char* in_sJson, unsigned char** io_ppOut, int* io_piCap,
                                  int* io_piLen);
