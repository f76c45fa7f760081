// Order messages as the modules see them: the 28-byte order head (the 24-byte head that
// the synchronous layer writes, then the camera connection id that begins every body),
// the reply rule and the events the modules raise.
//
// Replying (one rule for every handler): a handler that can decide at once sets the type
// and result in the received buffer (TBX_F_PVM_ORDER_SetResponse), fills reply fields in
// place (TBX_F_PVM_OB_WriteReplyFields, never beyond the received length) and passes the
// same buffer with the same length up with kind 1. A handler that must wait keeps a copy
// and later answers the copy the same way, or builds a longer answer that begins with the
// copy (TBX_F_PVM_ORDER_BuildNewResponse). Either way the transaction id, vendor id and
// camera connection id of the request are kept. ORDER_FORCE_I_FRAME and ORDER_MEDIA_DATA
// going down are never answered; codes a module does not handle are dropped unanswered.
//
// Builders return the bytes written, or 0 (nothing written) when an argument is bad or
// the buffer is too short.
#pragma once

#include "TBX_PVM_DevProtocol.h"
#include "TBX_PVM_OrderBody.h"

#include <cstdint>

#define TBX_D_PVM_ORDER_MSG_HEAD_SIZE 28
// Where the body (camera connection id first) begins; the body length counts from here.
#define TBX_D_PVM_ORDER_BODY_OFFSET 24

// Message type (word 4). Events ORDER_MEDIA_DATA, ORDER_ALARM_DATA, ORDER_NOTIFY_DISCONNECT
// and ORDER_RAW_DATA travel as requests; the download events as type 2.
#define TBX_D_PVM_ORDER_MSG_TYPE_REQUEST 0
#define TBX_D_PVM_ORDER_MSG_TYPE_RESPONSE 1
#define TBX_D_PVM_ORDER_MSG_TYPE_EVENT 2

typedef struct _TBX_S_PVM_ORDER_MSG_HEAD {
    int32_t iOrderCode;      // 0: TBX_D_PVM_ORDER
    int32_t iMsgType;        // 4: TBX_D_PVM_ORDER_MSG_TYPE_
    uint32_t dwTransId;      // 8: set by the synchronous layer; 0 in module-made events
    uint32_t dwVendorId;     // 12: selects the module
    int32_t iResult;         // 16: TBX_D_PVM_ERRORCODE
    int32_t iBodyLen;        // 20: bytes after offset 24
    uint32_t dwCameraConnId; // 24: low 16 bits are the camera's slot in the synchronous layer
} _TBX_S_PVM_ORDER_MSG_HEAD;

int TBX_F_PVM_ORDER_WriteHead(const _TBX_S_PVM_ORDER_MSG_HEAD* in_pHead, unsigned char* out_pBuf,
                              int in_iBufLen);
// Refuses a message shorter than 28 bytes.
int TBX_F_PVM_ORDER_ReadHead(const unsigned char* in_pMsg, int in_iMsgLen,
                             _TBX_S_PVM_ORDER_MSG_HEAD* out_pHead);
// The body of a received message: from offset 24 to the end of what was received (the
// body length word is not trusted). 1, or 0 for a message shorter than 28 bytes.
int TBX_F_PVM_ORDER_GetBody(const unsigned char* in_pMsg, int in_iMsgLen, const unsigned char** out_ppBody,
                            int* out_piBodyLen);

// A whole message: the head words given, body length = in_iBodyLen, then the body (which
// begins with the camera connection id; at least 4 bytes).
int TBX_F_PVM_ORDER_BuildMsg(unsigned char* out_pBuf, int in_iBufLen, int in_iOrderCode, int in_iMsgType,
                             uint32_t in_dwTransId, uint32_t in_dwVendorId, int in_iResult,
                             const unsigned char* in_pBody, int in_iBodyLen);

// Turns a received order (or its kept copy) into its answer in place: type 1 and the
// result; nothing else changes. 1, or 0 for a message shorter than 28 bytes.
int TBX_F_PVM_ORDER_SetResponse(unsigned char* io_pMsg, int in_iMsgLen, int in_iResult);
// An answer in a new buffer of in_iTotalLen bytes (at least 28): the first in_iCopyLen
// bytes of the request (at most its length), zeros after them, type 1, the result and the
// body length in_iTotalLen - 24. The caller then writes the reply data.
int TBX_F_PVM_ORDER_BuildNewResponse(const unsigned char* in_pRequ, int in_iRequLen, int in_iCopyLen,
                                     int in_iResult, int in_iTotalLen, unsigned char* out_pBuf,
                                     int in_iBufLen);

// Events a module raises: head code by the body type (ORDER_MEDIA_DATA, ORDER_ALARM_DATA,
// ORDER_NOTIFY_DISCONNECT and ORDER_RAW_DATA with type 0; EVENT_REC_DOWNLOAD_DATA and
// EVENT_REC_DOWNLOAD_STATE with type 2), transaction id 0, the module's vendor id, result
// 0, then the body with its camera connection id. TBX_F_PVM_ORDER_GetEventSize gives the
// length the builder needs.
#define TBX_PVM_ORDER_EVENT_TYPES(X)                                                                         \
    X(_TBX_S_PVM_OB_MEDIA_DATA, ORDER_MEDIA_DATA, TBX_D_PVM_ORDER_MSG_TYPE_REQUEST)                          \
    X(_TBX_S_PVM_OB_ALARM_DATA, ORDER_ALARM_DATA, TBX_D_PVM_ORDER_MSG_TYPE_REQUEST)                          \
    X(_TBX_S_PVM_OB_NOTIFY_DISCONNECT, ORDER_NOTIFY_DISCONNECT, TBX_D_PVM_ORDER_MSG_TYPE_REQUEST)            \
    X(_TBX_S_PVM_OB_RAW_DATA, ORDER_RAW_DATA, TBX_D_PVM_ORDER_MSG_TYPE_REQUEST)                              \
    X(_TBX_S_PVM_OB_REC_DOWNLOAD_DATA, EVENT_REC_DOWNLOAD_DATA, TBX_D_PVM_ORDER_MSG_TYPE_EVENT)              \
    X(_TBX_S_PVM_OB_REC_DOWNLOAD_STATE, EVENT_REC_DOWNLOAD_STATE, TBX_D_PVM_ORDER_MSG_TYPE_EVENT)

#define TBX_PVM_ORDER_DECLARE_EVENT(T, CODE, TYPE)                                                           \
    int TBX_F_PVM_ORDER_BuildEvent(uint32_t in_dwVendorId, const T* in_pBody, unsigned char* out_pBuf,       \
                                   int in_iBufLen);                                                          \
    int TBX_F_PVM_ORDER_GetEventSize(const T* in_pBody);
TBX_PVM_ORDER_EVENT_TYPES(TBX_PVM_ORDER_DECLARE_EVENT)
#undef TBX_PVM_ORDER_DECLARE_EVENT

// ORDER_NOTIFY_DISCONNECT for a camera (96 bytes): reason and text (at most 63 bytes).
int TBX_F_PVM_ORDER_BuildNotifyDisconnect(uint32_t in_dwVendorId, uint32_t in_dwCameraConnId, int in_iReason,
                                          const char* in_sText, unsigned char* out_pBuf, int in_iBufLen);
