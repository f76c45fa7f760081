/*
 * Builds and reads order messages: a head of six 32-bit words at offsets 0 to 20, then the camera
 * connection id at 24, which also starts the body. Builders write the body first and the head
 * last, and return 0 without writing the head when a check fails. Answers reuse the request:
 * SetResponse patches the type and result in place, while BuildNewResponse copies a prefix into
 * another buffer and also resets the body length. One macro expands the BuildEvent template into a
 * builder and a size function for each body type in TBX_PVM_ORDER_EVENT_TYPES.
 */
#include "TBX_PVM_OrderMsg.h"

#include <cstring>

namespace {

// Stops at offset 20. The camera connection id at 24 belongs to the body, so only WriteHead adds
// it separately.
void PutHead(unsigned char* p, int code, int type, uint32_t transId, uint32_t vendorId, int result,
             int bodyLen) {
    TBX_F_PVM_MSG_SetU32(p, static_cast<uint32_t>(code));
    TBX_F_PVM_MSG_SetU32(p + 4, static_cast<uint32_t>(type));
    TBX_F_PVM_MSG_SetU32(p + 8, transId);
    TBX_F_PVM_MSG_SetU32(p + 12, vendorId);
    TBX_F_PVM_MSG_SetU32(p + 16, static_cast<uint32_t>(result));
    TBX_F_PVM_MSG_SetU32(p + 20, static_cast<uint32_t>(bodyLen));
}

// Returns 0 when the body reports no size or when adding the 24-byte offset would overflow int.
// For example, a body size of 40 gives 64.
template <class T> int EventSize(const T* body) {
    int n = TBX_F_PVM_OB_GetSize(body);
    if (n <= 0 || n > 0x7FFFFFFF - TBX_D_PVM_ORDER_BODY_OFFSET) {
        return 0;
    }
    return TBX_D_PVM_ORDER_BODY_OFFSET + n;
}

// The transaction id and result are always 0. The body length is the size the body type reports.
template <class T>
int BuildEvent(int code, int type, uint32_t vendorId, const T* body, unsigned char* out, int cap) {
    int total = EventSize(body);
    if (total <= 0 || out == nullptr || cap < total) {
        return 0;
    }
    int bodyLen = total - TBX_D_PVM_ORDER_BODY_OFFSET;
    // A write that returns fewer bytes than the reported size yields 0 and leaves the head
    // unwritten, though some body bytes may already be in the buffer.
    if (TBX_F_PVM_OB_Write(body, out + TBX_D_PVM_ORDER_BODY_OFFSET, bodyLen) != bodyLen) {
        return 0;
    }
    PutHead(out, code, type, 0, vendorId, 0, bodyLen);
    return total;
}

} // namespace

int TBX_F_PVM_ORDER_WriteHead(const _TBX_S_PVM_ORDER_MSG_HEAD* in_pHead, unsigned char* out_pBuf,
                              int in_iBufLen) {
    if (in_pHead == nullptr || out_pBuf == nullptr || in_iBufLen < TBX_D_PVM_ORDER_MSG_HEAD_SIZE) {
        return 0;
    }
    const _TBX_S_PVM_ORDER_MSG_HEAD& h = *in_pHead;
    PutHead(out_pBuf, h.iOrderCode, h.iMsgType, h.dwTransId, h.dwVendorId, h.iResult, h.iBodyLen);
    // PutHead does not cover this word, so the full 28-byte head needs this extra write.
    TBX_F_PVM_MSG_SetU32(out_pBuf + 24, h.dwCameraConnId);
    return TBX_D_PVM_ORDER_MSG_HEAD_SIZE;
}

int TBX_F_PVM_ORDER_ReadHead(const unsigned char* in_pMsg, int in_iMsgLen,
                             _TBX_S_PVM_ORDER_MSG_HEAD* out_pHead) {
    if (in_pMsg == nullptr || out_pHead == nullptr || in_iMsgLen < TBX_D_PVM_ORDER_MSG_HEAD_SIZE) {
        return 0;
    }
    _TBX_S_PVM_ORDER_MSG_HEAD& h = *out_pHead;
    h.iOrderCode = TBX_F_PVM_MSG_GetS32(in_pMsg);
    h.iMsgType = TBX_F_PVM_MSG_GetS32(in_pMsg + 4);
    h.dwTransId = TBX_F_PVM_MSG_GetU32(in_pMsg + 8);
    h.dwVendorId = TBX_F_PVM_MSG_GetU32(in_pMsg + 12);
    h.iResult = TBX_F_PVM_MSG_GetS32(in_pMsg + 16);
    // Copied as stored; it is not checked against in_iMsgLen.
    h.iBodyLen = TBX_F_PVM_MSG_GetS32(in_pMsg + 20);
    h.dwCameraConnId = TBX_F_PVM_MSG_GetU32(in_pMsg + 24);
    return TBX_D_PVM_ORDER_MSG_HEAD_SIZE;
}

int TBX_F_PVM_ORDER_GetBody(const unsigned char* in_pMsg, int in_iMsgLen, const unsigned char** out_ppBody,
                            int* out_piBodyLen) {
    // Only the 28-byte minimum is checked. A 40-byte message yields a 16-byte body at offset 24,
    // beginning with the camera connection id.
    if (in_pMsg == nullptr || out_ppBody == nullptr || out_piBodyLen == nullptr ||
        in_iMsgLen < TBX_D_PVM_ORDER_MSG_HEAD_SIZE) {
        return 0;
    }
    *out_ppBody = in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET;
    *out_piBodyLen = in_iMsgLen - TBX_D_PVM_ORDER_BODY_OFFSET;
    return 1;
}

int TBX_F_PVM_ORDER_BuildMsg(unsigned char* out_pBuf, int in_iBufLen, int in_iOrderCode, int in_iMsgType,
                             uint32_t in_dwTransId, uint32_t in_dwVendorId, int in_iResult,
                             const unsigned char* in_pBody, int in_iBodyLen) {
    // A body of at least 4 bytes holds the camera connection id. The capacity test subtracts
    // rather than adds to avoid overflow: a 100-byte buffer with an 80-byte body is refused
    // because 76 < 80.
    if (out_pBuf == nullptr || in_pBody == nullptr || in_iBodyLen < 4 ||
        in_iBodyLen > 0x7FFFFFFF - TBX_D_PVM_ORDER_BODY_OFFSET ||
        in_iBufLen - TBX_D_PVM_ORDER_BODY_OFFSET < in_iBodyLen) {
        return 0;
    }
    // memmove lets the body already sit at out_pBuf + 24, or overlap it.
    memmove(out_pBuf + TBX_D_PVM_ORDER_BODY_OFFSET, in_pBody, static_cast<size_t>(in_iBodyLen));
    PutHead(out_pBuf, in_iOrderCode, in_iMsgType, in_dwTransId, in_dwVendorId, in_iResult, in_iBodyLen);
    return TBX_D_PVM_ORDER_BODY_OFFSET + in_iBodyLen;
}

int TBX_F_PVM_ORDER_SetResponse(unsigned char* io_pMsg, int in_iMsgLen, int in_iResult) {
    if (io_pMsg == nullptr || in_iMsgLen < TBX_D_PVM_ORDER_MSG_HEAD_SIZE) {
        return 0;
    }
    // Only the type and result words change, so the transaction, vendor and camera connection ids
    // of the request carry over.
    TBX_F_PVM_MSG_SetU32(io_pMsg + 4, TBX_D_PVM_ORDER_MSG_TYPE_RESPONSE);
    TBX_F_PVM_MSG_SetU32(io_pMsg + 16, static_cast<uint32_t>(in_iResult));
    return 1;
}

int TBX_F_PVM_ORDER_BuildNewResponse(const unsigned char* in_pRequ, int in_iRequLen, int in_iCopyLen,
                                     int in_iResult, int in_iTotalLen, unsigned char* out_pBuf,
                                     int in_iBufLen) {
    if (in_pRequ == nullptr || out_pBuf == nullptr || in_iRequLen < TBX_D_PVM_ORDER_MSG_HEAD_SIZE ||
        in_iTotalLen < TBX_D_PVM_ORDER_MSG_HEAD_SIZE || in_iBufLen < in_iTotalLen) {
        return 0;
    }
    // The copy is clamped to at least 28 bytes and at most the request and total lengths. With
    // copy 10, request 60 and total 100, it copies 28 bytes, zeroes bytes 28 to 99 and writes body
    // length 76.
    int copy = in_iCopyLen < TBX_D_PVM_ORDER_MSG_HEAD_SIZE ? TBX_D_PVM_ORDER_MSG_HEAD_SIZE : in_iCopyLen;
    if (copy > in_iRequLen) {
        copy = in_iRequLen;
    }
    if (copy > in_iTotalLen) {
        copy = in_iTotalLen;
    }
    // memmove allows out_pBuf to be the request buffer itself.
    memmove(out_pBuf, in_pRequ, static_cast<size_t>(copy));
    memset(out_pBuf + copy, 0, static_cast<size_t>(in_iTotalLen - copy));
    TBX_F_PVM_MSG_SetU32(out_pBuf + 4, TBX_D_PVM_ORDER_MSG_TYPE_RESPONSE);
    TBX_F_PVM_MSG_SetU32(out_pBuf + 16, static_cast<uint32_t>(in_iResult));
    TBX_F_PVM_MSG_SetU32(out_pBuf + 20, static_cast<uint32_t>(in_iTotalLen - TBX_D_PVM_ORDER_BODY_OFFSET));
    return in_iTotalLen;
}

// Each entry gets its own overload, so the pointer type of the body chooses the order code and
// message type.
#define TBX_PVM_ORDER_DEFINE_EVENT(T, CODE, TYPE)                                                            \
    int TBX_F_PVM_ORDER_BuildEvent(uint32_t in_dwVendorId, const T* in_pBody, unsigned char* out_pBuf,       \
                                   int in_iBufLen) {                                                         \
        return BuildEvent(CODE, TYPE, in_dwVendorId, in_pBody, out_pBuf, in_iBufLen);                        \
    }                                                                                                        \
    int TBX_F_PVM_ORDER_GetEventSize(const T* in_pBody) {                                                    \
        return EventSize(in_pBody);                                                                          \
    }
TBX_PVM_ORDER_EVENT_TYPES(TBX_PVM_ORDER_DEFINE_EVENT)
#undef TBX_PVM_ORDER_DEFINE_EVENT

int TBX_F_PVM_ORDER_BuildNotifyDisconnect(uint32_t in_dwVendorId, uint32_t in_dwCameraConnId, int in_iReason,
                                          const char* in_sText, unsigned char* out_pBuf, int in_iBufLen) {
    // Zero-initialised, so unset fields and unused text bytes are 0. Copying at most size - 1
    // keeps the last text byte as the terminator.
    _TBX_S_PVM_OB_NOTIFY_DISCONNECT body{};
    body.dwCameraConnId = in_dwCameraConnId;
    body.iReason = in_iReason;
    if (in_sText != nullptr) {
        strncpy(body.sText, in_sText, sizeof body.sText - 1);
    }
    return TBX_F_PVM_ORDER_BuildEvent(in_dwVendorId, &body, out_pBuf, in_iBufLen);
}
