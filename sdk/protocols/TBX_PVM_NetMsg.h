// Net messages between the protocol bus and a device protocol module: a 20-byte
// little-endian head and a body per function. A module sends requests (connect, send,
// disconnect, clear cache, switch the media transfer mode) through its up-callback with
// kind 0; the bus answers and delivers received data through TBX_F_PVM_InputNetData.
//
// All offsets are from the start of the message. Builders return the bytes written, or 0
// (nothing written) when an argument is bad or the buffer is too short. Readers refuse (0)
// a message shorter than its layout and never read past in_iMsgLen.
#pragma once

#include "TBX_MON_MediaFrame.h"

#include <cstdint>

typedef enum TBX_D_PVM_NET_MSG_FUNC {
    NET_TCP_CONNECT = 1,
    NET_TCP_DISCONNECT = 2,
    NET_SEND_DATA = 3,
    NET_REDIRECT_DATA = 4,
    NET_REQU_CLEAR_CACHE = 5,
    NET_SWITCH_MEDIA_TRANS_MODE = 6,
    // Out-of-band data of a device link (bus to module).
    NET_RECV_OOB_DATA = 10,
    NET_RECV_MEDIA_FRAME = 12,
} TBX_D_PVM_NET_MSG_FUNC;

#define TBX_D_PVM_NET_MSG_TYPE_REQUEST 0
#define TBX_D_PVM_NET_MSG_TYPE_RESPONSE 1

// Lengths of the fixed layouts.
#define TBX_D_PVM_NET_MSG_HEAD_SIZE 20
#define TBX_D_PVM_NET_TCP_CONNECT_SIZE 344
#define TBX_D_PVM_NET_CONN_MSG_SIZE 28 // NET_TCP_DISCONNECT, NET_REDIRECT_DATA, NET_REQU_CLEAR_CACHE
#define TBX_D_PVM_NET_SEND_DATA_HEAD_SIZE 40
#define TBX_D_PVM_NET_SWITCH_MODE_SIZE 32
#define TBX_D_PVM_NET_OOB_DATA_HEAD_SIZE 32
#define TBX_D_PVM_NET_MEDIA_FRAME_HEAD_SIZE 92

// State word of a NET_TCP_CONNECT answer.
#define TBX_D_PVM_NET_CONN_STATE_INIT 0
#define TBX_D_PVM_NET_CONN_STATE_CONNECTING 1 // acknowledgement; the result follows
#define TBX_D_PVM_NET_CONN_STATE_FINISHED 2   // the result is valid
// Path word of a NET_TCP_CONNECT answer.
#define TBX_D_PVM_NET_CONN_PATH_FAILED 0
#define TBX_D_PVM_NET_CONN_PATH_CLOUD 1
#define TBX_D_PVM_NET_CONN_PATH_CLOUD_UDP_MEDIA 2
#define TBX_D_PVM_NET_CONN_PATH_DIRECT 3 // direct TCP or the LAN broadcast channel
// Host text that asks for the LAN broadcast channel.
#define TBX_D_PVM_NET_BROADCAST_HOST "255.255.255.255"
// Data kind of NET_SEND_DATA.
#define TBX_D_PVM_NET_DATA_KIND_COMMAND 0
#define TBX_D_PVM_NET_DATA_KIND_TALK 1

typedef struct _TBX_S_PVM_NET_MSG_HEAD {
    int32_t iMsgFunc;  // TBX_D_PVM_NET_MSG_FUNC
    int32_t iMsgType;  // TBX_D_PVM_NET_MSG_TYPE_
    int32_t iReserved; // 0
    int32_t iResult;   // 0 success (answers from the bus)
    int32_t iBodyLen;  // bytes after offset 20
} _TBX_S_PVM_NET_MSG_HEAD;

int TBX_F_PVM_NET_WriteHead(const _TBX_S_PVM_NET_MSG_HEAD* in_pHead, unsigned char* out_pBuf, int in_iBufLen);
int TBX_F_PVM_NET_ReadHead(const unsigned char* in_pMsg, int in_iMsgLen, _TBX_S_PVM_NET_MSG_HEAD* out_pHead);

// NET_TCP_CONNECT, 344 bytes: the module's request, and the bus's answers, which are the
// same request sent back with type 1 and the answer fields filled.
typedef struct _TBX_S_PVM_NET_TCP_CONNECT {
    _TBX_S_PVM_NET_MSG_HEAD tHead; // iResult (12): the answer's result, 0 connected
    char sDevId[32];               // 20: cloud id; empty for a direct address
    char sHost[128];               // 52: device address text
    uint16_t usPort;               // 180
    char sReachedAddr[128];        // 182: answer: the address actually reached
    uint16_t usReachedPort;        // 310: answer
    uint16_t usConnectValue;       // 312: passed on to the device's connect request
    uint32_t dwLogicConnId;        // 316: the module's logical connection id (echoed)
    uint8_t byConnFlags;           // 320: bits 0-2, bit 3, bits 4-7 stream index
    uint8_t byTransMode;           // 321: media and talk connections: the camera's transfer mode
    uint32_t dwBusConnId;          // 328: answer: the bus's connection id
    int32_t iConnState;            // 332: answer: TBX_D_PVM_NET_CONN_STATE_
    int32_t iConnPath;             // 336: answer: TBX_D_PVM_NET_CONN_PATH_
    uint32_t dwLanFallback;        // 340: 1 = try the device's LAN address when the cloud is offline
} _TBX_S_PVM_NET_TCP_CONNECT;

// Writes the whole message: function 1, body length 324, the other head words and every
// field from the structure, zeros elsewhere.
int TBX_F_PVM_NET_WriteTcpConnect(const _TBX_S_PVM_NET_TCP_CONNECT* in_pMsg, unsigned char* out_pBuf,
                                  int in_iBufLen);
int TBX_F_PVM_NET_ReadTcpConnect(const unsigned char* in_pMsg, int in_iMsgLen,
                                 _TBX_S_PVM_NET_TCP_CONNECT* out_pMsg);
// A module's connect request: type 0, the device id, host and port, the logical id and
// the transfer mode byte; everything else 0.
int TBX_F_PVM_NET_BuildTcpConnectRequ(unsigned char* out_pBuf, int in_iBufLen, const char* in_sDevId,
                                      const char* in_sHost, uint16_t in_usPort, uint32_t in_dwLogicConnId,
                                      uint8_t in_byTransMode);
// Turns a kept copy of a connect request into the bus's answer, in place: type 1, the
// result, the bus connection id, the state, the path and (when in_sReachedAddr is not
// null) the reached address, at most 15 characters, and its port. 1, or 0 when the message
// is shorter than 344 bytes.
int TBX_F_PVM_NET_SetTcpConnectAnswer(unsigned char* io_pMsg, int in_iMsgLen, int in_iResult,
                                      uint32_t in_dwBusConnId, int in_iConnState, int in_iConnPath,
                                      const char* in_sReachedAddr, uint16_t in_usReachedPort);

// NET_TCP_DISCONNECT, NET_REDIRECT_DATA and NET_REQU_CLEAR_CACHE: 28 bytes, body length 8,
// the module's logical connection id at 20 and the bus connection id at 24.
typedef struct _TBX_S_PVM_NET_CONN_MSG {
    _TBX_S_PVM_NET_MSG_HEAD tHead;
    uint32_t dwLogicConnId; // 20
    uint32_t dwBusConnId;   // 24
} _TBX_S_PVM_NET_CONN_MSG;

int TBX_F_PVM_NET_BuildConnMsg(unsigned char* out_pBuf, int in_iBufLen, int in_iMsgFunc, int in_iMsgType,
                               uint32_t in_dwLogicConnId, uint32_t in_dwBusConnId);
// Needs the 24 bytes up to the logical id; the bus id reads as 0 when the message ends
// before it.
int TBX_F_PVM_NET_ReadConnMsg(const unsigned char* in_pMsg, int in_iMsgLen,
                              _TBX_S_PVM_NET_CONN_MSG* out_pMsg);

// NET_SEND_DATA, 40 + n bytes, body length n + 20: 20 logical id; 24 bus id; 28 n;
// 32 module to bus: 0, bus to module: the transport backlog in bytes; 36 data kind;
// 40 the data. The data length is always taken from the message length (n = length - 40).
typedef struct _TBX_S_PVM_NET_SEND_DATA {
    _TBX_S_PVM_NET_MSG_HEAD tHead;
    uint32_t dwLogicConnId;
    uint32_t dwBusConnId;
    int32_t iStatedLen; // the word at 28 as read
    uint32_t dwBacklog;
    int32_t iDataKind; // TBX_D_PVM_NET_DATA_KIND_
    const unsigned char* pData;
    int32_t iDataLen;
} _TBX_S_PVM_NET_SEND_DATA;

int TBX_F_PVM_NET_BuildSendData(unsigned char* out_pBuf, int in_iBufLen, uint32_t in_dwLogicConnId,
                                uint32_t in_dwBusConnId, uint32_t in_dwBacklog, int in_iDataKind,
                                const unsigned char* in_pData, int in_iDataLen);
int TBX_F_PVM_NET_ReadSendData(const unsigned char* in_pMsg, int in_iMsgLen,
                               _TBX_S_PVM_NET_SEND_DATA* out_pMsg);

// NET_SWITCH_MEDIA_TRANS_MODE, 32 bytes, body length 12: 20 logical id; 24 bus id;
// 28 the new transfer mode.
typedef struct _TBX_S_PVM_NET_SWITCH_MODE {
    _TBX_S_PVM_NET_MSG_HEAD tHead;
    uint32_t dwLogicConnId;
    uint32_t dwBusConnId;
    int32_t iTransMode;
} _TBX_S_PVM_NET_SWITCH_MODE;

int TBX_F_PVM_NET_BuildSwitchMediaTransMode(unsigned char* out_pBuf, int in_iBufLen,
                                            uint32_t in_dwLogicConnId, uint32_t in_dwBusConnId,
                                            int in_iTransMode);
int TBX_F_PVM_NET_ReadSwitchMediaTransMode(const unsigned char* in_pMsg, int in_iMsgLen,
                                           _TBX_S_PVM_NET_SWITCH_MODE* out_pMsg);

// Out-of-band data (function 10), 32 + n bytes, body length n + 12: 20 logical id; 24 bus
// id; 28 n; 32 the data (taken to the end of the message).
typedef struct _TBX_S_PVM_NET_OOB_DATA {
    _TBX_S_PVM_NET_MSG_HEAD tHead;
    uint32_t dwLogicConnId;
    uint32_t dwBusConnId;
    int32_t iStatedLen;
    const unsigned char* pData;
    int32_t iDataLen;
} _TBX_S_PVM_NET_OOB_DATA;

int TBX_F_PVM_NET_BuildOobData(unsigned char* out_pBuf, int in_iBufLen, uint32_t in_dwLogicConnId,
                               uint32_t in_dwBusConnId, const unsigned char* in_pData, int in_iDataLen);
int TBX_F_PVM_NET_ReadOobData(const unsigned char* in_pMsg, int in_iMsgLen,
                              _TBX_S_PVM_NET_OOB_DATA* out_pMsg);

// NET_RECV_MEDIA_FRAME, 92 + n bytes, body length n + 72: 20 logical id; 24 bus id;
// 28 60 + n; 32 the frame head; 92 the frame data (taken to the end of the message).
typedef struct _TBX_S_PVM_NET_MEDIA_FRAME {
    _TBX_S_PVM_NET_MSG_HEAD tHead;
    uint32_t dwLogicConnId;
    uint32_t dwBusConnId;
    int32_t iStatedLen;
    _TBX_S_MON_MEDIA_FRAME_HEAD tFrameHead;
    const unsigned char* pData;
    int32_t iDataLen;
} _TBX_S_PVM_NET_MEDIA_FRAME;

int TBX_F_PVM_NET_BuildRecvMediaFrame(unsigned char* out_pBuf, int in_iBufLen, uint32_t in_dwLogicConnId,
                                      uint32_t in_dwBusConnId,
                                      const _TBX_S_MON_MEDIA_FRAME_HEAD* in_pFrameHead,
                                      const unsigned char* in_pData, int in_iDataLen);
int TBX_F_PVM_NET_ReadRecvMediaFrame(const unsigned char* in_pMsg, int in_iMsgLen,
                                     _TBX_S_PVM_NET_MEDIA_FRAME* out_pMsg);

// Length of the fixed layout of a function (-1 for an unknown function).
int TBX_F_PVM_NET_GetLayoutLen(int in_iMsgFunc);
