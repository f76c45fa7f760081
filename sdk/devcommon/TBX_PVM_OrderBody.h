// Bodies of the order messages between the cameras and the device protocol modules.
//
// An order message is one little-endian byte buffer: a 24-byte head (order code, message
// type, transaction id, vendor id, result, body length) and a body that always begins with
// the camera connection id. This header owns the order codes and every body: a camera
// writes a request body, the synchronous layer of the protocol bus puts the head in front
// of it, a module reads the body at message offset 24 and answers in place or raises an
// event, and the camera reads the reply body. The head itself and the module contract live
// with the protocol modules (TBX_PVM_OrderMsg.h), which build on this header; nothing here
// needs them.
//
// All offsets in this header are body offsets (message offset - 24).
//
// Every body has a C++ structure and four overloads:
//   TBX_F_PVM_OB_Read(body, length, &s)    - refuses (0) a body shorter than its layout and,
//                                            for bodies with data, one whose data length
//                                            word claims more than was received; never
//                                            reads past in_iBodyLen; 1 on success.
//   TBX_F_PVM_OB_Write(&s, buf, capacity)  - writes the whole body (fixed part, zero bytes
//                                            where the layout has none, the data); returns
//                                            the bytes written, or 0 (nothing written) when
//                                            the buffer is too short.
//   TBX_F_PVM_OB_WriteReplyFields(&s, body, length)
//                                          - writes only the fields a module fills when it
//                                            answers in place; refuses a body shorter than
//                                            the layout; 1 on success.
//   TBX_F_PVM_OB_GetSize(&s)               - the byte length Write needs.
// Texts are zero-terminated in fixed fields: a reader keeps at most size - 1 characters, a
// writer copies at most size - 1 characters and fills the field up with zeros.
#pragma once

#include "TBX_MON_MediaFrame.h"
#include "TBX_VPI_TOOLS_AlarmList.h" // _TBX_S_TD_DATE_TIME

#include <cstdint>

// ---------------------------------------------------------------------------------------
// Little-endian access to message bytes. The caller guarantees that the bytes exist.
inline uint32_t TBX_F_PVM_MSG_GetU32(const unsigned char* in_p) {
    return static_cast<uint32_t>(in_p[0]) | (static_cast<uint32_t>(in_p[1]) << 8) |
           (static_cast<uint32_t>(in_p[2]) << 16) | (static_cast<uint32_t>(in_p[3]) << 24);
}
inline int32_t TBX_F_PVM_MSG_GetS32(const unsigned char* in_p) {
    return static_cast<int32_t>(TBX_F_PVM_MSG_GetU32(in_p));
}
inline uint16_t TBX_F_PVM_MSG_GetU16(const unsigned char* in_p) {
    return static_cast<uint16_t>(in_p[0] | (in_p[1] << 8));
}
inline void TBX_F_PVM_MSG_SetU32(unsigned char* out_p, uint32_t in_dwValue) {
    out_p[0] = static_cast<unsigned char>(in_dwValue);
    out_p[1] = static_cast<unsigned char>(in_dwValue >> 8);
    out_p[2] = static_cast<unsigned char>(in_dwValue >> 16);
    out_p[3] = static_cast<unsigned char>(in_dwValue >> 24);
}
inline void TBX_F_PVM_MSG_SetU16(unsigned char* out_p, uint16_t in_usValue) {
    out_p[0] = static_cast<unsigned char>(in_usValue);
    out_p[1] = static_cast<unsigned char>(in_usValue >> 8);
}

// ---------------------------------------------------------------------------------------
// Order and event codes (word 0 of the order head).
typedef enum TBX_D_PVM_ORDER {
    // Served by the bus and the client core; never reach a module.
    ORDER_SRV_QUERY_DEV_STATE = 0x101,
    EVENT_SRV_DEV_STATE_NOTIFY = 0x151,
    EVENT_CONN_SRV_INFO_NOTIFY = 0x152,

    ORDER_CAMERA_CONNECT = 0x201,
    ORDER_CAMERA_DISCONNECT = 0x202,
    ORDER_CAMERA_SWITCH_TRANS_MODE = 0x203,
    ORDER_CAMERA_QUERY_CONN_MODE = 0x204,
    ORDER_OPEN_REALPLAY = 0x210,
    ORDER_CLOSE_REALPLAY = 0x211,
    ORDER_PTZ = 0x212,
    ORDER_FORCE_I_FRAME = 0x213, // never answered
    ORDER_SWITCH_CHANNEL = 0x214,
    ORDER_QUERY_CUR_CHSTREAMNO = 0x215,
    ORDER_GET_VIDEO_QUALITY_CAP = 0x216,
    ORDER_GET_VIDEO_QUALITY_LEVEL = 0x217,
    ORDER_SET_VIDEO_QUALITY_LEVEL = 0x218,
    ORDER_QUERY_RECFILE = 0x220,
    ORDER_NSP_QUERY_FILE = 0x221,
    ORDER_START_PLAY_RECFILE = 0x223,
    ORDER_STOP_PLAY_RECFILE = 0x224,
    ORDER_CTRL_PLAY_RECFILE = 0x225,
    ORDER_PLAYBACK_BY_TIMESECT = 0x226,
    ORDER_START_TALK = 0x230,
    ORDER_STOP_TALK = 0x231,
    ORDER_START_GET_ALARM = 0x240,
    ORDER_STOP_GET_ALARM = 0x241,
    ORDER_CTRL_MEDIA_STREAM = 0x250,
    ORDER_ONLY_I_FRAME = 0x251,
    ORDER_REC_DOWNLOAD_START = 0x260,
    ORDER_REC_DOWNLOAD_STOP = 0x261,
    ORDER_GET_CONFIG = 0x270,
    ORDER_SET_CONFIG = 0x271,
    ORDER_GET_DEF_CONFIG = 0x272,
    ORDER_IEC_IMP_CONFIG = 0x273,
    ORDER_IEC_EXP_CONFIG = 0x274,
    ORDER_MODIFY_DEV_PWD = 0x280,
    ORDER_COM_OPEN = 0x281,
    ORDER_COM_CLOSE = 0x282,
    ORDER_COM_SEND_DATA = 0x283,
    ORDER_UNS_ADD_USER = 0x285,
    ORDER_UNS_DEL_USER = 0x286,
    ORDER_UNS_GET_USER_POP = 0x287,
    ORDER_UNS_SET_USER_POP = 0x288,
    ORDER_CUSTOM = 0x290,
    ORDER_RMY_QUERY_ABILITY = 0x296,
    ORDER_RMY_REBOOT = 0x297,
    ORDER_RMY_STOP = 0x298,
    ORDER_DUP_QUERY_DEV_VER_INFO = 0x299,
    ORDER_DUP_REQU_UPGRADE = 0x29A,
    ORDER_DUP_QUERY_PROGRESS = 0x29B,
    ORDER_DUP_QUERY_TRANS_POS = 0x29C,
    ORDER_DUP_UPGRADE_DATA = 0x29D,
    // Up: media frames (event); down: talk audio (never answered).
    ORDER_MEDIA_DATA = 0x2A0,
    ORDER_ALARM_DATA = 0x2A1,
    ORDER_NOTIFY_DISCONNECT = 0x2A2,
    // Up: port data (event); down: port data for modules that carry it (never answered).
    ORDER_RAW_DATA = 0x2A3,
    ORDER_Dev_PublicIpAddr = 0x2A4,
    ORDER_TIMER_SNAPSHOT = 0x2A5,
    EVENT_REC_DOWNLOAD_DATA = 0x301,
    EVENT_REC_DOWNLOAD_STATE = 0x302,
    ORDER_NSP_QUERY_FILE_RANGE = 0x303,
} TBX_D_PVM_ORDER;

// Record file types (bit mask of a record search, type of a found file).
typedef uint32_t TBX_D_REC_FILE_TYPE;
#define TBX_D_REC_FILE_TYPE_NORMAL 1
#define TBX_D_REC_FILE_TYPE_ALARM 2
#define TBX_D_REC_FILE_TYPE_MANUAL 4
#define TBX_D_REC_FILE_TYPE_IO_ALARM 8
#define TBX_D_REC_FILE_TYPE_ALL 255

// Playback control codes.
typedef int32_t TBX_D_PLAY_CTRL;
#define TBX_D_PLAY_CTRL_PAUSE 1
#define TBX_D_PLAY_CTRL_RESUME 2
#define TBX_D_PLAY_CTRL_SEEK 4

// Reasons of ORDER_NOTIFY_DISCONNECT.
#define TBX_D_PVM_DISCONNECT_REASON_MEDIA_CONN 1
#define TBX_D_PVM_DISCONNECT_REASON_ORDER_CONN 200

// Byte sizes of the fixed records.
#define TBX_D_PVM_DATE_TIME_SIZE 12
#define TBX_D_PVM_REC_FILE_INFO_SIZE 172
#define TBX_D_MON_FILE_HEAD_INFO_SIZE 224
#define TBX_D_MON_FILE_RANGE_INFO_SIZE 36
#define TBX_D_PVM_VIDEO_CODEC_LEVEL_SIZE 28
#define TBX_D_PVM_VIDEO_CODEC_LEVEL_NUM 8
// Body offsets where the entries of a search reply begin.
#define TBX_D_PVM_OB_QUERY_RECFILE_ENTRY_OFFSET 36
#define TBX_D_PVM_OB_NSP_QUERY_FILE_ENTRY_OFFSET 68

// ---------------------------------------------------------------------------------------
// Records carried inside bodies.

// Record-file entry of a QUERY_RECFILE reply (172 bytes on the wire, same field order).
typedef struct _TBX_S_PVM_REC_FILE_INFO {
    char sFileName[128];
    uint32_t dwRecTimeLen; // end - start, seconds
    uint32_t dwFileSize;   // bytes
    TBX_D_REC_FILE_TYPE dwFileType;
    _TBX_S_TD_DATE_TIME tStartTime;
    _TBX_S_TD_DATE_TIME tEndTime;
    uint16_t usParam1;
    uint16_t usParam2;
    uint32_t dwParam3;
} _TBX_S_PVM_REC_FILE_INFO;
static_assert(sizeof(_TBX_S_PVM_REC_FILE_INFO) == TBX_D_PVM_REC_FILE_INFO_SIZE, "rec file info");

// The same entry as the camera hands it out (memory layout of the facade, 172 bytes).
typedef struct _TBX_S_MPI_MON_REC_FILE {
    char sFileName[128];
    uint32_t dwFileSize;
    uint32_t dwFileType;
    _TBX_S_TD_DATE_TIME tStartTime;
    _TBX_S_TD_DATE_TIME tEndTime;
    uint32_t dwRecTimeLen;
    uint16_t usParam1;
    uint16_t usParam2;
    uint32_t dwParam3;
} _TBX_S_MPI_MON_REC_FILE;
static_assert(sizeof(_TBX_S_MPI_MON_REC_FILE) == 172, "facade rec file");

// Entry of an NSP_QUERY_FILE reply (224 bytes). The module that answers decides what the
// words hold; the range fields (140-175) are all a range reply fills.
typedef struct _TBX_S_MON_FILE_HEAD_INFO {
    char sFileName[128];            // 0
    uint32_t dwChannel;             // 128
    uint32_t dwWord132;             // 132
    int32_t iStreamKind;            // 136
    int32_t iRecordKind;            // 140
    int32_t iFileType;              // 144
    _TBX_S_TD_DATE_TIME tStartTime; // 148
    _TBX_S_TD_DATE_TIME tEndTime;   // 160
    uint32_t dwWord172[4];          // 172: module-defined words
    int32_t iVideoCodecId;          // 188
    int32_t iWord192;               // 192
    uint32_t dwWord196;             // 196
    int16_t sWord200[2];            // 200
    int32_t iAudioCodecId;          // 204
    unsigned char byReserved[16];   // 208
} _TBX_S_MON_FILE_HEAD_INFO;
static_assert(sizeof(_TBX_S_MON_FILE_HEAD_INFO) == TBX_D_MON_FILE_HEAD_INFO_SIZE, "file head info");

// The range part of a file head entry (its bytes 140-175).
typedef struct _TBX_S_MON_FILE_RANGE_INFO {
    int32_t iRecordKind;
    int32_t iFileType;
    _TBX_S_TD_DATE_TIME tStartTime;
    _TBX_S_TD_DATE_TIME tEndTime;
    uint32_t dwValue;
} _TBX_S_MON_FILE_RANGE_INFO;
static_assert(sizeof(_TBX_S_MON_FILE_RANGE_INFO) == TBX_D_MON_FILE_RANGE_INFO_SIZE, "file range info");

// One video quality level (28 bytes); the module that answers decides what the words hold.
typedef struct _TBX_S_MPI_MON_VIDEO_CODEC_LEVEL {
    char sLevelName[16];
    int32_t iParam1;
    uint16_t usParam2;
    uint16_t usParam3;
    uint16_t usParam4;
    uint16_t usParam5;
} _TBX_S_MPI_MON_VIDEO_CODEC_LEVEL;
static_assert(sizeof(_TBX_S_MPI_MON_VIDEO_CODEC_LEVEL) == TBX_D_PVM_VIDEO_CODEC_LEVEL_SIZE, "level entry");

typedef struct _TBX_S_MPI_MON_VIDEO_CODEC_LEVEL_LIST {
    int32_t iLevelNum; // 0-8 once the camera has checked it
    _TBX_S_MPI_MON_VIDEO_CODEC_LEVEL tLevel[TBX_D_PVM_VIDEO_CODEC_LEVEL_NUM];
} _TBX_S_MPI_MON_VIDEO_CODEC_LEVEL_LIST;

// ---------------------------------------------------------------------------------------
// Bodies. "(reply)" marks the fields a module fills in place when it answers. In bodies
// with data, pData points into the buffer that was read (no copy) and iDataLen counts the
// data bytes; the writers put iDataLen into the body's length word.

// ORDER_CAMERA_CONNECT, 1616 bytes.
typedef struct _TBX_S_PVM_OB_CAMERA_CONNECT {
    uint32_t dwCameraConnId;       // 0
    char sConnParam[512];          // 4: connection parameter string
    char sVendorClientFlag1[32];   // 516
    char sVendorClientFlag2[32];   // 548
    int32_t iClientFlag;           // 580: the SDK client flag
    int32_t iRealMediaTransMode;   // 584
    char sVendorClientFlag3[1024]; // 588
    int32_t iVendorClientNum;      // 1612
} _TBX_S_PVM_OB_CAMERA_CONNECT;

// Orders whose body is the camera connection id alone (4 bytes): ORDER_CAMERA_DISCONNECT,
// ORDER_CLOSE_REALPLAY, ORDER_FORCE_I_FRAME, ORDER_STOP_PLAY_RECFILE, ORDER_STOP_TALK,
// ORDER_START_GET_ALARM, ORDER_STOP_GET_ALARM, ORDER_RMY_REBOOT, ORDER_RMY_STOP and
// ORDER_DUP_QUERY_TRANS_POS (whose further fields belong to the module that serves it).
typedef struct _TBX_S_PVM_OB_CAMERA_ID {
    uint32_t dwCameraConnId;
} _TBX_S_PVM_OB_CAMERA_ID;

// ORDER_CAMERA_SWITCH_TRANS_MODE, 8 bytes (sent by no camera).
typedef struct _TBX_S_PVM_OB_SWITCH_TRANS_MODE {
    uint32_t dwCameraConnId;
    int32_t iTransMode;
} _TBX_S_PVM_OB_SWITCH_TRANS_MODE;

// ORDER_CAMERA_QUERY_CONN_MODE, 8 bytes.
typedef struct _TBX_S_PVM_OB_QUERY_CONN_MODE {
    uint32_t dwCameraConnId;
    int32_t iConnMode; // (reply)
} _TBX_S_PVM_OB_QUERY_CONN_MODE;

// ORDER_OPEN_REALPLAY, 12 bytes.
typedef struct _TBX_S_PVM_OB_OPEN_REALPLAY {
    uint32_t dwCameraConnId;
    int32_t iStreamNo; // 0 main, 1 sub
    int32_t iReserved; // 0
} _TBX_S_PVM_OB_OPEN_REALPLAY;

// ORDER_PTZ, 20 bytes.
typedef struct _TBX_S_PVM_OB_PTZ {
    uint32_t dwCameraConnId;
    int32_t iPtzCmd;   // TBX_D_PTZ_CMD
    uint32_t dwParam1; // speed
    uint32_t dwParam2;
    uint32_t dwParam3;
} _TBX_S_PVM_OB_PTZ;

// ORDER_SWITCH_CHANNEL, 8 bytes.
typedef struct _TBX_S_PVM_OB_SWITCH_CHANNEL {
    uint32_t dwCameraConnId;
    uint16_t usChannel;
    uint16_t usStreamNo;
} _TBX_S_PVM_OB_SWITCH_CHANNEL;

// ORDER_QUERY_CUR_CHSTREAMNO, 8 bytes (the reply is exactly 8 bytes as well).
typedef struct _TBX_S_PVM_OB_QUERY_CUR_CHSTREAMNO {
    uint32_t dwCameraConnId;
    uint16_t usChannel;  // (reply)
    uint16_t usStreamNo; // (reply)
} _TBX_S_PVM_OB_QUERY_CUR_CHSTREAMNO;

// ORDER_GET_VIDEO_QUALITY_CAP, 232 bytes: the level list from offset 4.
typedef struct _TBX_S_PVM_OB_GET_VIDEO_QUALITY_CAP {
    uint32_t dwCameraConnId;
    _TBX_S_MPI_MON_VIDEO_CODEC_LEVEL_LIST tLevelList; // (reply)
} _TBX_S_PVM_OB_GET_VIDEO_QUALITY_CAP;

// ORDER_GET_VIDEO_QUALITY_LEVEL, 8 bytes.
typedef struct _TBX_S_PVM_OB_GET_VIDEO_QUALITY_LEVEL {
    uint32_t dwCameraConnId;
    int32_t iLevel; // (reply)
} _TBX_S_PVM_OB_GET_VIDEO_QUALITY_LEVEL;

// ORDER_SET_VIDEO_QUALITY_LEVEL, 8 bytes.
typedef struct _TBX_S_PVM_OB_SET_VIDEO_QUALITY_LEVEL {
    uint32_t dwCameraConnId;
    int32_t iLevel;
} _TBX_S_PVM_OB_SET_VIDEO_QUALITY_LEVEL;

// ORDER_QUERY_RECFILE, 36 bytes; the reply carries iFileNum entries of
// _TBX_S_PVM_REC_FILE_INFO from offset 36 (TBX_F_PVM_OB_GetRecFileInfo).
typedef struct _TBX_S_PVM_OB_QUERY_RECFILE {
    uint32_t dwCameraConnId;
    _TBX_S_TD_DATE_TIME tStartTime;
    _TBX_S_TD_DATE_TIME tEndTime;
    TBX_D_REC_FILE_TYPE dwFileTypeMask;
    int32_t iFileNum; // (reply)
} _TBX_S_PVM_OB_QUERY_RECFILE;

// ORDER_NSP_QUERY_FILE and ORDER_NSP_QUERY_FILE_RANGE, 68 bytes; the reply carries
// iFileNum entries of _TBX_S_MON_FILE_HEAD_INFO from offset 68.
typedef struct _TBX_S_PVM_OB_NSP_QUERY_FILE {
    uint32_t dwCameraConnId;
    int32_t iQueryParam[4];         // 4: in the caller's order
    unsigned char byCallerData[16]; // 20
    int32_t iCallerDataLen;         // 36
    _TBX_S_TD_DATE_TIME tStartTime; // 40
    _TBX_S_TD_DATE_TIME tEndTime;   // 52
    int32_t iFileNum;               // 64 (reply)
} _TBX_S_PVM_OB_NSP_QUERY_FILE;

// ORDER_START_PLAY_RECFILE, 160 bytes.
typedef struct _TBX_S_PVM_OB_START_PLAY_RECFILE {
    uint32_t dwCameraConnId;
    char sFileName[128];
    uint32_t dwTimeSectFlag; // 0 the whole file; otherwise the times count
    _TBX_S_TD_DATE_TIME tStartTime;
    _TBX_S_TD_DATE_TIME tEndTime;
} _TBX_S_PVM_OB_START_PLAY_RECFILE;

// ORDER_CTRL_PLAY_RECFILE, 12 bytes.
typedef struct _TBX_S_PVM_OB_CTRL_PLAY_RECFILE {
    uint32_t dwCameraConnId;
    TBX_D_PLAY_CTRL iCtrlCode;
    uint32_t dwValue; // seconds for a seek
} _TBX_S_PVM_OB_CTRL_PLAY_RECFILE;

// ORDER_PLAYBACK_BY_TIMESECT, 28 bytes.
typedef struct _TBX_S_PVM_OB_PLAYBACK_BY_TIMESECT {
    uint32_t dwCameraConnId;
    _TBX_S_TD_DATE_TIME tStartTime;
    _TBX_S_TD_DATE_TIME tEndTime;
} _TBX_S_PVM_OB_PLAYBACK_BY_TIMESECT;

// ORDER_START_TALK, 24 bytes.
typedef struct _TBX_S_PVM_OB_START_TALK {
    uint32_t dwCameraConnId;
    int32_t iAudioCodecId;
    int32_t iSampleRate;
    int32_t iBitsPerSample;
    int32_t iWord16; // cameras send 0
    int32_t iWord20; // cameras send 1
} _TBX_S_PVM_OB_START_TALK;

// ORDER_CTRL_MEDIA_STREAM, 12 bytes.
typedef struct _TBX_S_PVM_OB_CTRL_MEDIA_STREAM {
    uint32_t dwCameraConnId;
    int32_t iSwitchOn;  // 1 on, 0 off
    int32_t iMediaKind; // 0 video, 1 audio (2 passed through)
} _TBX_S_PVM_OB_CTRL_MEDIA_STREAM;

// ORDER_ONLY_I_FRAME, 8 bytes.
typedef struct _TBX_S_PVM_OB_ONLY_I_FRAME {
    uint32_t dwCameraConnId;
    int32_t iOnlyIFrame; // 1 only I frames, 0 all frames again
} _TBX_S_PVM_OB_ONLY_I_FRAME;

// ORDER_REC_DOWNLOAD_START, 164 bytes.
typedef struct _TBX_S_PVM_OB_REC_DOWNLOAD_START {
    uint32_t dwCameraConnId;
    char sFileName[128];
    uint32_t dwTimeSectFlag;
    _TBX_S_TD_DATE_TIME tStartTime;
    _TBX_S_TD_DATE_TIME tEndTime;
    uint32_t dwDownloadId; // (reply)
} _TBX_S_PVM_OB_REC_DOWNLOAD_START;

// ORDER_REC_DOWNLOAD_STOP, 8 bytes.
typedef struct _TBX_S_PVM_OB_REC_DOWNLOAD_STOP {
    uint32_t dwCameraConnId;
    uint32_t dwDownloadId;
} _TBX_S_PVM_OB_REC_DOWNLOAD_STOP;

// ORDER_GET_CONFIG, 12 + n bytes: the input runs to the end of the body. The reply's
// configuration data runs from offset 12 to its end (TBX_F_PVM_OB_GetReplyData).
typedef struct _TBX_S_PVM_OB_GET_CONFIG {
    uint32_t dwCameraConnId;
    int32_t iConfigType;
    int32_t iReserved; // 0
    const unsigned char* pData;
    int32_t iDataLen;
} _TBX_S_PVM_OB_GET_CONFIG;

// ORDER_SET_CONFIG, 12 + n bytes; the word at 8 is n.
typedef struct _TBX_S_PVM_OB_SET_CONFIG {
    uint32_t dwCameraConnId;
    int32_t iConfigType;
    const unsigned char* pData;
    int32_t iDataLen;
} _TBX_S_PVM_OB_SET_CONFIG;

// ORDER_GET_DEF_CONFIG, 16 bytes; reply data from offset 16.
typedef struct _TBX_S_PVM_OB_GET_DEF_CONFIG {
    uint32_t dwCameraConnId;
    int32_t iConfigType;
    int32_t iSubType;
    int32_t iReserved; // 0
} _TBX_S_PVM_OB_GET_DEF_CONFIG;

// ORDER_IEC_IMP_CONFIG, 8 + n bytes: the configuration image runs to the end of the body.
typedef struct _TBX_S_PVM_OB_IEC_IMP_CONFIG {
    uint32_t dwCameraConnId;
    int32_t iReserved; // 0
    const unsigned char* pData;
    int32_t iDataLen;
} _TBX_S_PVM_OB_IEC_IMP_CONFIG;

// ORDER_IEC_EXP_CONFIG, 8 bytes; reply data (the configuration image) from offset 8.
typedef struct _TBX_S_PVM_OB_IEC_EXP_CONFIG {
    uint32_t dwCameraConnId;
    int32_t iReserved; // 0
} _TBX_S_PVM_OB_IEC_EXP_CONFIG;

// ORDER_MODIFY_DEV_PWD, 100 bytes.
typedef struct _TBX_S_PVM_OB_MODIFY_DEV_PWD {
    uint32_t dwCameraConnId;
    char sUserName[32];
    char sOldPwd[32];
    char sNewPwd[32];
} _TBX_S_PVM_OB_MODIFY_DEV_PWD;

// ORDER_COM_OPEN, 28 bytes.
typedef struct _TBX_S_PVM_OB_COM_OPEN {
    uint32_t dwCameraConnId;
    int32_t iParam[6]; // serial-port parameters in the caller's order
} _TBX_S_PVM_OB_COM_OPEN;

// ORDER_COM_CLOSE, 12 bytes.
typedef struct _TBX_S_PVM_OB_COM_CLOSE {
    uint32_t dwCameraConnId;
    int32_t iParam[2];
} _TBX_S_PVM_OB_COM_CLOSE;

// ORDER_COM_SEND_DATA, 16 + n bytes; the word at 12 is n.
typedef struct _TBX_S_PVM_OB_COM_SEND_DATA {
    uint32_t dwCameraConnId;
    int32_t iParam1;
    int32_t iParam2;
    const unsigned char* pData;
    int32_t iDataLen;
} _TBX_S_PVM_OB_COM_SEND_DATA;

// Most rights of one user record.
#define TBX_D_PVM_OB_USER_RIGHT_NUM 64

// ORDER_UNS_ADD_USER, 332 bytes.
typedef struct _TBX_S_PVM_OB_UNS_ADD_USER {
    uint32_t dwCameraConnId;
    char sUserName[32];
    char sUserPwd[32];
    uint32_t dwRightWord;
    int32_t iRightNum; // 0-64
    uint32_t dwRight[TBX_D_PVM_OB_USER_RIGHT_NUM];
} _TBX_S_PVM_OB_UNS_ADD_USER;

// ORDER_UNS_DEL_USER, 36 bytes.
typedef struct _TBX_S_PVM_OB_UNS_DEL_USER {
    uint32_t dwCameraConnId;
    char sUserName[32];
} _TBX_S_PVM_OB_UNS_DEL_USER;

// ORDER_UNS_GET_USER_POP, 300 bytes (the reply must be 300 bytes long).
typedef struct _TBX_S_PVM_OB_UNS_GET_USER_POP {
    uint32_t dwCameraConnId;
    char sUserName[32];
    uint32_t dwRightWord;                          // (reply)
    int32_t iRightNum;                             // (reply)
    uint32_t dwRight[TBX_D_PVM_OB_USER_RIGHT_NUM]; // (reply)
} _TBX_S_PVM_OB_UNS_GET_USER_POP;

// ORDER_UNS_SET_USER_POP, 300 bytes.
typedef struct _TBX_S_PVM_OB_UNS_SET_USER_POP {
    uint32_t dwCameraConnId;
    char sUserName[32];
    uint32_t dwRightWord;
    int32_t iRightNum; // 0-64
    uint32_t dwRight[TBX_D_PVM_OB_USER_RIGHT_NUM];
} _TBX_S_PVM_OB_UNS_SET_USER_POP;

// ORDER_CUSTOM, 12 + n bytes; the word at 8 is n. Reply data from offset 12.
typedef struct _TBX_S_PVM_OB_CUSTOM {
    uint32_t dwCameraConnId;
    int32_t iFuncId;
    const unsigned char* pData;
    int32_t iDataLen;
} _TBX_S_PVM_OB_CUSTOM;

// ORDER_RMY_QUERY_ABILITY, 12 bytes; reply data from offset 12.
typedef struct _TBX_S_PVM_OB_RMY_QUERY_ABILITY {
    uint32_t dwCameraConnId;
    int32_t iAbilityType;
    int32_t iReserved; // 0
} _TBX_S_PVM_OB_RMY_QUERY_ABILITY;

// ORDER_DUP_QUERY_DEV_VER_INFO, 28 bytes (the reply must be 28 bytes long).
typedef struct _TBX_S_PVM_OB_DUP_QUERY_DEV_VER_INFO {
    uint32_t dwCameraConnId;
    uint16_t usVersion[4]; // (reply)
    uint32_t dwInfo[4];    // (reply)
} _TBX_S_PVM_OB_DUP_QUERY_DEV_VER_INFO;

// ORDER_DUP_REQU_UPGRADE, 16 bytes (the reply must be 16 bytes long).
typedef struct _TBX_S_PVM_OB_DUP_REQU_UPGRADE {
    uint32_t dwCameraConnId;
    uint16_t usParam1;
    uint16_t usParam2;
    int32_t iParam3;
    uint32_t dwUpgradeId; // (reply)
} _TBX_S_PVM_OB_DUP_REQU_UPGRADE;

// ORDER_DUP_QUERY_PROGRESS, 12 bytes (the reply must be 12 bytes long).
typedef struct _TBX_S_PVM_OB_DUP_QUERY_PROGRESS {
    uint32_t dwCameraConnId;
    uint32_t dwUpgradeId;
    int32_t iProgress; // (reply)
} _TBX_S_PVM_OB_DUP_QUERY_PROGRESS;

// ORDER_DUP_UPGRADE_DATA, 12 + n bytes; the word at 8 is n.
typedef struct _TBX_S_PVM_OB_DUP_UPGRADE_DATA {
    uint32_t dwCameraConnId;
    uint32_t dwUpgradeId;
    const unsigned char* pData;
    int32_t iDataLen;
} _TBX_S_PVM_OB_DUP_UPGRADE_DATA;

// ORDER_MEDIA_DATA, both directions, 68 + n bytes. The frame data runs to the end of the
// body (the receivers take its length from the message length); the reader reports the
// length word as it found it in dwStatedLen.
typedef struct _TBX_S_PVM_OB_MEDIA_DATA {
    uint32_t dwCameraConnId;
    _TBX_S_MON_MEDIA_FRAME_HEAD tFrameHead;
    uint32_t dwStatedLen; // read only; writers put iDataLen here
    const unsigned char* pData;
    int32_t iDataLen;
} _TBX_S_PVM_OB_MEDIA_DATA;

// ORDER_RAW_DATA, both directions, 8 + n bytes; the data runs to the end of the body.
typedef struct _TBX_S_PVM_OB_RAW_DATA {
    uint32_t dwCameraConnId;
    uint32_t dwStatedLen; // read only; writers put iDataLen here
    const unsigned char* pData;
    int32_t iDataLen;
} _TBX_S_PVM_OB_RAW_DATA;

// ORDER_Dev_PublicIpAddr, 136 bytes (all 0 but the id); the whole reply body goes to the
// caller.
typedef struct _TBX_S_PVM_OB_DEV_PUBLIC_IP_ADDR {
    uint32_t dwCameraConnId;
} _TBX_S_PVM_OB_DEV_PUBLIC_IP_ADDR;

// ORDER_TIMER_SNAPSHOT, 780 bytes (all 0 after the channel); the whole reply body goes to
// the caller.
typedef struct _TBX_S_PVM_OB_TIMER_SNAPSHOT {
    uint32_t dwCameraConnId;
    int32_t iWord4; // cameras send 1
    int32_t iChannel;
} _TBX_S_PVM_OB_TIMER_SNAPSHOT;

// ORDER_ALARM_DATA event, 576 bytes.
typedef struct _TBX_S_PVM_OB_ALARM_DATA {
    uint32_t dwCameraConnId;
    char sAlarmSource[32]; // may be empty
    int32_t iAlarmType;
    _TBX_S_TD_DATE_TIME tAlarmTime;
    int32_t iAlarmState; // TBX_D_MON_ALARM_STATE_
    char sAlarmText[512];
    int32_t iParam1;
    int32_t iParam2;
} _TBX_S_PVM_OB_ALARM_DATA;

// ORDER_NOTIFY_DISCONNECT event, 72 bytes.
typedef struct _TBX_S_PVM_OB_NOTIFY_DISCONNECT {
    uint32_t dwCameraConnId;
    int32_t iReason; // TBX_D_PVM_DISCONNECT_REASON_
    char sText[64];
} _TBX_S_PVM_OB_NOTIFY_DISCONNECT;

// EVENT_REC_DOWNLOAD_DATA, 72 + n bytes; the data runs to the end of the body.
typedef struct _TBX_S_PVM_OB_REC_DOWNLOAD_DATA {
    uint32_t dwCameraConnId;
    uint32_t dwDownloadId;
    _TBX_S_MON_MEDIA_FRAME_HEAD tFrameHead;
    uint32_t dwStatedLen; // read only; writers put iDataLen here
    const unsigned char* pData;
    int32_t iDataLen;
} _TBX_S_PVM_OB_REC_DOWNLOAD_DATA;

// EVENT_REC_DOWNLOAD_STATE, 16 bytes.
typedef struct _TBX_S_PVM_OB_REC_DOWNLOAD_STATE {
    uint32_t dwCameraConnId;
    uint32_t dwDownloadId;
    int32_t iState;
    int32_t iPercent;
} _TBX_S_PVM_OB_REC_DOWNLOAD_STATE;

// Every body structure, for the four overloads below.
#define TBX_PVM_OB_BODY_TYPES(X)                                                                             \
    X(_TBX_S_PVM_OB_CAMERA_CONNECT)                                                                          \
    X(_TBX_S_PVM_OB_CAMERA_ID)                                                                               \
    X(_TBX_S_PVM_OB_SWITCH_TRANS_MODE)                                                                       \
    X(_TBX_S_PVM_OB_QUERY_CONN_MODE)                                                                         \
    X(_TBX_S_PVM_OB_OPEN_REALPLAY)                                                                           \
    X(_TBX_S_PVM_OB_PTZ)                                                                                     \
    X(_TBX_S_PVM_OB_SWITCH_CHANNEL)                                                                          \
    X(_TBX_S_PVM_OB_QUERY_CUR_CHSTREAMNO)                                                                    \
    X(_TBX_S_PVM_OB_GET_VIDEO_QUALITY_CAP)                                                                   \
    X(_TBX_S_PVM_OB_GET_VIDEO_QUALITY_LEVEL)                                                                 \
    X(_TBX_S_PVM_OB_SET_VIDEO_QUALITY_LEVEL)                                                                 \
    X(_TBX_S_PVM_OB_QUERY_RECFILE)                                                                           \
    X(_TBX_S_PVM_OB_NSP_QUERY_FILE)                                                                          \
    X(_TBX_S_PVM_OB_START_PLAY_RECFILE)                                                                      \
    X(_TBX_S_PVM_OB_CTRL_PLAY_RECFILE)                                                                       \
    X(_TBX_S_PVM_OB_PLAYBACK_BY_TIMESECT)                                                                    \
    X(_TBX_S_PVM_OB_START_TALK)                                                                              \
    X(_TBX_S_PVM_OB_CTRL_MEDIA_STREAM)                                                                       \
    X(_TBX_S_PVM_OB_ONLY_I_FRAME)                                                                            \
    X(_TBX_S_PVM_OB_REC_DOWNLOAD_START)                                                                      \
    X(_TBX_S_PVM_OB_REC_DOWNLOAD_STOP)                                                                       \
    X(_TBX_S_PVM_OB_GET_CONFIG)                                                                              \
    X(_TBX_S_PVM_OB_SET_CONFIG)                                                                              \
    X(_TBX_S_PVM_OB_GET_DEF_CONFIG)                                                                          \
    X(_TBX_S_PVM_OB_IEC_IMP_CONFIG)                                                                          \
    X(_TBX_S_PVM_OB_IEC_EXP_CONFIG)                                                                          \
    X(_TBX_S_PVM_OB_MODIFY_DEV_PWD)                                                                          \
    X(_TBX_S_PVM_OB_COM_OPEN)                                                                                \
    X(_TBX_S_PVM_OB_COM_CLOSE)                                                                               \
    X(_TBX_S_PVM_OB_COM_SEND_DATA)                                                                           \
    X(_TBX_S_PVM_OB_UNS_ADD_USER)                                                                            \
    X(_TBX_S_PVM_OB_UNS_DEL_USER)                                                                            \
    X(_TBX_S_PVM_OB_UNS_GET_USER_POP)                                                                        \
    X(_TBX_S_PVM_OB_UNS_SET_USER_POP)                                                                        \
    X(_TBX_S_PVM_OB_CUSTOM)                                                                                  \
    X(_TBX_S_PVM_OB_RMY_QUERY_ABILITY)                                                                       \
    X(_TBX_S_PVM_OB_DUP_QUERY_DEV_VER_INFO)                                                                  \
    X(_TBX_S_PVM_OB_DUP_REQU_UPGRADE)                                                                        \
    X(_TBX_S_PVM_OB_DUP_QUERY_PROGRESS)                                                                      \
    X(_TBX_S_PVM_OB_DUP_UPGRADE_DATA)                                                                        \
    X(_TBX_S_PVM_OB_MEDIA_DATA)                                                                              \
    X(_TBX_S_PVM_OB_RAW_DATA)                                                                                \
    X(_TBX_S_PVM_OB_DEV_PUBLIC_IP_ADDR)                                                                      \
    X(_TBX_S_PVM_OB_TIMER_SNAPSHOT)                                                                          \
    X(_TBX_S_PVM_OB_ALARM_DATA)                                                                              \
    X(_TBX_S_PVM_OB_NOTIFY_DISCONNECT)                                                                       \
    X(_TBX_S_PVM_OB_REC_DOWNLOAD_DATA)                                                                       \
    X(_TBX_S_PVM_OB_REC_DOWNLOAD_STATE)

#define TBX_PVM_OB_DECLARE_CODEC(T)                                                                          \
    int TBX_F_PVM_OB_Read(const unsigned char* in_pBody, int in_iBodyLen, T* out_pBody);                     \
    int TBX_F_PVM_OB_Write(const T* in_pBody, unsigned char* out_pBuf, int in_iBufLen);                      \
    int TBX_F_PVM_OB_WriteReplyFields(const T* in_pBody, unsigned char* io_pBody, int in_iBodyLen);          \
    int TBX_F_PVM_OB_GetSize(const T* in_pBody);
TBX_PVM_OB_BODY_TYPES(TBX_PVM_OB_DECLARE_CODEC)
#undef TBX_PVM_OB_DECLARE_CODEC

// ---------------------------------------------------------------------------------------
// Facts per order code.

// Length of the fixed layout of the code's body (the data of bodies with data not
// counted); -1 for a code without a body layout here.
int TBX_F_PVM_OB_GetLayoutLen(int in_iOrderCode);
// Exact length a reply body must have for the code (the camera refuses any other), or -1
// when the code asks for none.
int TBX_F_PVM_OB_GetExactReplyLen(int in_iOrderCode);
// Reads the body of the code with its reader and reports whether it is well formed (1) or
// not (0; also for a code without a layout). Never reads past in_iBodyLen.
int TBX_F_PVM_OB_CheckBody(int in_iOrderCode, const unsigned char* in_pBody, int in_iBodyLen);
// 1 when the body byte at in_iOffset is one a module may change when it answers the code
// in place (a reply field, or any byte beyond the fixed layout of a code whose reply data
// runs to the end of the body), else 0.
int TBX_F_PVM_OB_IsReplyByte(int in_iOrderCode, int in_iOffset);
// For the codes whose reply data runs to the end of the reply (ORDER_GET_CONFIG,
// ORDER_GET_DEF_CONFIG, ORDER_IEC_EXP_CONFIG, ORDER_CUSTOM, ORDER_RMY_QUERY_ABILITY from
// the end of their fixed layout; ORDER_Dev_PublicIpAddr and ORDER_TIMER_SNAPSHOT the whole
// body): points at that data. 1, or 0 for another code or a reply shorter than the layout.
int TBX_F_PVM_OB_GetReplyData(int in_iOrderCode, const unsigned char* in_pBody, int in_iBodyLen,
                              const unsigned char** out_ppData, int* out_piDataLen);

// ---------------------------------------------------------------------------------------
// Records.

// 12-byte date-time record: 16-bit year, 16-bit month, day, hour, minute, second, 32-bit
// reserved. 12, or 0 when the buffer is too short or an argument is null.
int TBX_F_PVM_OB_WriteDateTime(const _TBX_S_TD_DATE_TIME* in_pTime, unsigned char* out_pBuf, int in_iBufLen);
int TBX_F_PVM_OB_ReadDateTime(const unsigned char* in_pBuf, int in_iLen, _TBX_S_TD_DATE_TIME* out_pTime);

// Single records in their byte form: the size written or read, or 0.
int TBX_F_PVM_OB_WriteRecFileInfo(const _TBX_S_PVM_REC_FILE_INFO* in_pInfo, unsigned char* out_pBuf,
                                  int in_iBufLen);
int TBX_F_PVM_OB_ReadRecFileInfo(const unsigned char* in_pBuf, int in_iLen,
                                 _TBX_S_PVM_REC_FILE_INFO* out_pInfo);
int TBX_F_PVM_OB_WriteFileHeadInfo(const _TBX_S_MON_FILE_HEAD_INFO* in_pInfo, unsigned char* out_pBuf,
                                   int in_iBufLen);
int TBX_F_PVM_OB_ReadFileHeadInfo(const unsigned char* in_pBuf, int in_iLen,
                                  _TBX_S_MON_FILE_HEAD_INFO* out_pInfo);

// Entry in_iIndex of a search reply body. Refuses (0) a body shorter than the fixed layout,
// a count below 0, an index outside the count, and an entry that was not received whole.
int TBX_F_PVM_OB_GetRecFileInfo(const unsigned char* in_pBody, int in_iBodyLen, int in_iIndex,
                                _TBX_S_PVM_REC_FILE_INFO* out_pInfo);
int TBX_F_PVM_OB_GetFileHeadInfo(const unsigned char* in_pBody, int in_iBodyLen, int in_iIndex,
                                 _TBX_S_MON_FILE_HEAD_INFO* out_pInfo);
// The range part (entry bytes 140-175) of entry in_iIndex of an NSP_QUERY_FILE_RANGE reply.
int TBX_F_PVM_OB_GetFileRangeInfo(const unsigned char* in_pBody, int in_iBodyLen, int in_iIndex,
                                  _TBX_S_MON_FILE_RANGE_INFO* out_pInfo);

// A record-file entry as the camera hands it out; the name is cut to 127 characters.
int TBX_F_PVM_OB_RecFileInfoToMonRecFile(const _TBX_S_PVM_REC_FILE_INFO* in_pInfo,
                                         _TBX_S_MPI_MON_REC_FILE* out_pFile);
