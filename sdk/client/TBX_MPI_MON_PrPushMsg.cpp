/*
 * Turns pushed messages that come without a transaction into fixed-size items on the client
 * record's push-message queue, and updates the node list, device parameters and login rights on
 * the way. DoNoTransClientData checks the packet head and routes the body by function id to one of
 * six handlers; the alarm, announcement, config and upward-message functions are not reached
 * through it. Each item is a 4-byte type followed by a data area at fixed offsets, and alarms are
 * built from tables that place each body field at an item offset. Node updates store the node
 * before their item is queued, a deletion queues its item before the node leaves the list, and
 * rights go into the login result under the configuration mutex.
 */
#include "TBX_MPI_MON_PrPushMsg.h"

#include "TBX_LOG_Server.h"
#include "TBX_MON_COM_PACKET_SetHead.h"
#include "TBX_MPI_MON_PrDevList.h"
#include "TBX_SYS_ByteCursor.h"
#include "TBX_SYS_Thread.h"
#include "TBX_TOOLS_Queue.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

namespace {

// Every message of this file goes to the server log with the same second argument, 2.
void Log(const std::string& in_sText) {
    TBX_F_LOG_SR_WriteLog(in_sText.c_str(), 2);
}

// An item being built: type and 1024 zeroed data bytes.
struct Item {
    // The type sits in bytes 0..3 and the data follows; because the array starts zeroed, any field
    // a handler does not write reaches the queue as zeros, and texts copied short stay terminated.
    unsigned char b[TBX_D_MPI_MON_PUSH_MSG_SIZE] = {};
    explicit Item(int32_t in_iType) { tbxbo::Put32(b, static_cast<uint32_t>(in_iType)); }
    unsigned char* Data() { return b + 4; }
};

// Queues the whole item of TBX_D_MPI_MON_PUSH_MSG_SIZE bytes, waiting at most
// TBX_D_MPI_MON_PUSH_PUT_WAIT_MS; on failure it logs under the handler's name, returns 0 and the
// item is lost.
int Queue(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, const Item& in_item, const char* in_sHandler) {
    if (TBX_F_TOOLS_QUEUE_SetData(io_pClient->hPushMsgQueue, in_item.b, sizeof in_item.b,
                                  TBX_D_MPI_MON_PUSH_PUT_WAIT_MS) != 1) {
        Log(std::string(in_sHandler) + " TBX_F_TOOLS_QUEUE_SetData fail.");
        return 0;
    }
    return 1;
}

// A text of the body copied up to its zero, at most in_iSize - 1 bytes, into the item.
void CopyText(unsigned char* out_pDst, const unsigned char* in_pSrc, int in_iSize) {
    // Bounding strnlen by in_iSize - 1 leaves room for the zero: with size 32 and no zero in the
    // first 31 source bytes, 31 bytes are copied and the 32nd is set to 0.
    const size_t n = strnlen(reinterpret_cast<const char*>(in_pSrc), static_cast<size_t>(in_iSize - 1));
    memcpy(out_pDst, in_pSrc, n);
    out_pDst[n] = 0;
}

// One field of an alarm body copied into its item place: a text of the size, or 4 or 8 raw
// bytes.
struct Place {
    // Offset of the field in the body.
    int iFrom;
    // Offset in the item's data area, which begins after the 4-byte type.
    int iTo;
    // Bytes the field spans in the body; a text destination takes at most iSize - 1 characters and
    // its zero.
    int iSize;
    // True for a zero-ended text, false for raw bytes copied unchanged.
    bool bText;
};

int BuildAlarm(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, int32_t in_iType, const Place* in_pPlaces,
               size_t in_ulNum, const unsigned char* in_pBody, int in_iLen, const char* in_sHandler) {
    // need is the smallest body length that covers every field: 64 for PUSH_ORDER's two texts at 0
    // and 32, and 520 for PUSH_PROMPT's 512-byte text at 8.
    int need = 0;
    for (size_t i = 0; i < in_ulNum; ++i) {
        need = std::max(need, in_pPlaces[i].iFrom + in_pPlaces[i].iSize);
    }
    // A short or null body is refused as a whole, so no field is read past the body's end and no
    // partial item is queued.
    if (in_pBody == nullptr || in_iLen < need) {
        Log(std::string(in_sHandler) + " in_iDataLen error.");
        return 0;
    }
    Item item(in_iType);
    for (size_t i = 0; i < in_ulNum; ++i) {
        const Place& p = in_pPlaces[i];
        if (p.bText) {
            CopyText(item.Data() + p.iTo, in_pBody + p.iFrom, p.iSize);
        } else {
            memcpy(item.Data() + p.iTo, in_pBody + p.iFrom, static_cast<size_t>(p.iSize));
        }
    }
    return Queue(io_pClient, item, in_sHandler);
}

// Starts a pushed node from the list's copy (keeping its online flag) or, for a node the
// list lacks, from an empty node that is online.
_TBX_S_MPI_MON_DEV_NODE StartNode(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, uint32_t in_dwNodeId) {
    _TBX_S_MPI_MON_DEV_NODE node{};
    // The list's copy is used only when the query returns 1; otherwise the node is reset before
    // the id and the online flag are set, so the result never depends on what the query left in
    // it.
    if (TBX_F_MPI_MON_CLT_PR_DevList_QueryDevNodeDataByNodeId_Lock(io_pClient, in_dwNodeId, &node) != 1) {
        node = _TBX_S_MPI_MON_DEV_NODE{};
        node.dwNodeId = in_dwNodeId;
        node.ucIfOnline = 1;
    }
    return node;
}

// Stores the node and queues type 4 with the push's update kind.
int StoreAndPushNode(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, uint32_t in_dwKind,
                     const _TBX_S_MPI_MON_DEV_NODE& in_node, const char* in_sHandler) {
    // A failed store is only logged, under the DEVN_UPDATE_NODE name for every caller; the item is
    // still queued, so the host can hear of a node the list does not hold.
    if (TBX_F_MPI_MON_CLT_PR_DevList_AddUpdateDevNodeData(io_pClient, &in_node) != 1) {
        Log("TBX_F_MPI_MON_CLT_PR_DoNoTransData_MONA_PUSH_DEVN_UPDATE_NODE "
            "TBX_F_MPI_MON_CLT_PR_DevList_AddUpdateDevNodeData fail.");
    }
    Item item(TBX_D_MPI_MON_PUSH_MSG_TYPE_UPDATE_NODE);
    // Data layout: the update kind in bytes 0..3, then the node written from byte 4 over
    // TBX_D_MPI_MON_DEV_NODE_SIZE bytes.
    tbxbo::Put32(item.Data(), in_dwKind);
    TBX_F_MPI_MON_DEV_NODE_Write(&in_node, item.Data() + 4, TBX_D_MPI_MON_DEV_NODE_SIZE);
    return Queue(io_pClient, item, in_sHandler);
}

int32_t ClampPopNum(int32_t in_iNum) {
    // Limits a pop count to 0..TBX_D_MPI_MON_POP_MAX: a negative count gives 0, and a larger one
    // gives the maximum.
    return in_iNum < 0 ? 0 : (in_iNum > TBX_D_MPI_MON_POP_MAX ? TBX_D_MPI_MON_POP_MAX : in_iNum);
}

} // namespace

void TBX_F_MPI_MON_CLT_PR_DoNoTransClientData(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                              const unsigned char* in_pData, int in_iDataLen) {
    _TBX_S_SMP_COM_PACKET_HEAD head;
    // The head must read, and its body length must fit in what follows the
    // TBX_D_MON_COM_PACKET_INNER_LEN bytes; comparing in 64 bits keeps a large dwBodyLen from
    // passing and then becoming a negative int. Every failure drops the message without a log.
    if (io_pClient == nullptr || in_pData == nullptr ||
        TBX_F_MON_COM_PACKET_ReadComHead(in_pData, in_iDataLen, &head) != 1 ||
        static_cast<uint64_t>(head.dwBodyLen) >
            static_cast<uint64_t>(in_iDataLen - TBX_D_MON_COM_PACKET_INNER_LEN)) {
        return;
    }
    const unsigned char* body = in_pData + TBX_D_MON_COM_PACKET_INNER_LEN;
    const int len = static_cast<int>(head.dwBodyLen);
    // The handlers' results are dropped, and any other function id is ignored.
    switch (head.dwFunctionId) {
    case TBX_D_MPI_MON_FUNC_PUSH_ORDER:
        TBX_F_MPI_MON_CLT_PR_DoNoTransData_MONA_PUSH_ORDER(io_pClient, body, len);
        break;
    case TBX_D_MPI_MON_FUNC_PUSH_PROMPT:
        TBX_F_MPI_MON_CLT_PR_DoNoTransData_MONA_PUSH_PROMPT(io_pClient, body, len);
        break;
    case TBX_D_MPI_MON_FUNC_PUSH_DEVN_UPDATE_NODE:
        TBX_F_MPI_MON_CLT_PR_DoNoTransData_MONA_PUSH_DEVN_UPDATE_NODE(io_pClient, body, len);
        break;
    case TBX_D_MPI_MON_FUNC_PUSH_DEVN_DEL_NODE:
        TBX_F_MPI_MON_CLT_PR_DoNoTransData_MONA_PUSH_DEVN_DEL_NODE(io_pClient, body, len);
        break;
    case TBX_D_MPI_MON_FUNC_PUSH_UPDATE_GPOP:
        TBX_F_MPI_MON_CLT_PR_DoNoTransData_MONA_PUSH_UPDATE_GPOP(io_pClient, body, len);
        break;
    case TBX_D_MPI_MON_FUNC_PUSH_NKM_UPDATE_NODE:
        TBX_F_MPI_MON_CLT_PR_DoNoTransData_MONA_PUSH_NKM_UPDATE_NODE(io_pClient, body, len);
        break;
    default:
        break;
    }
}

int TBX_F_MPI_MON_CLT_PR_DoNoTransData_MONA_PUSH_ORDER(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                       const unsigned char* in_pBody, int in_iLen) {
    // Two 32-byte texts, kept at the same offsets in the item.
    static const Place kPlaces[] = {{0, 0, 32, true}, {32, 32, 32, true}};
    return BuildAlarm(io_pClient, TBX_D_MPI_MON_PUSH_MSG_TYPE_ORDER, kPlaces, 2, in_pBody, in_iLen,
                      "TBX_F_MPI_MON_CLT_PR_DoNoTransData_MONA_PUSH_ORDER");
}

int TBX_F_MPI_MON_CLT_PR_DoNoTransData_MONA_PUSH_PROMPT(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                        const unsigned char* in_pBody, int in_iLen) {
    // Two raw 32-bit values, then a text of up to 511 characters at offset 8.
    static const Place kPlaces[] = {{0, 0, 4, false}, {4, 4, 4, false}, {8, 8, 512, true}};
    return BuildAlarm(io_pClient, TBX_D_MPI_MON_PUSH_MSG_TYPE_PROMPT, kPlaces, 3, in_pBody, in_iLen,
                      "TBX_F_MPI_MON_CLT_PR_DoNoTransData_MONA_PUSH_PROMPT");
}

int TBX_F_MPI_MON_CLT_PR_DoNoTransData_MONA_PUSH_DEVN_UPDATE_NODE(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                                  const unsigned char* in_pBody,
                                                                  int in_iLen) {
    static const char* const kFn = "TBX_F_MPI_MON_CLT_PR_DoNoTransData_MONA_PUSH_DEVN_UPDATE_NODE";
    // The kind of change, then the node.
    tbxbo::Reader r(in_pBody, in_iLen > 0 ? static_cast<size_t>(in_iLen) : 0);
    const uint32_t kind = r.U32();
    const size_t nodeLen = r.Left();
    // The node is everything after the kind, handed whole to the V3 reader, whose result decides
    // whether the push is accepted.
    const unsigned char* nodeBytes = r.Span(nodeLen);
    _TBX_S_MPI_MON_DEV_NODE pushed;
    if (io_pClient == nullptr || in_pBody == nullptr || in_iLen < TBX_D_MPI_MON_PUSH_DEVN_UPDATE_NODE_SIZE ||
        !r.Ok() ||
        TBX_F_SMP_COM_BODY_MONA_DEV_NODE_V3_Read(nodeBytes, static_cast<int>(nodeLen), &pushed) != 1) {
        Log(std::string(kFn) + " in_iDataLen error.");
        return 0;
    }
    _TBX_S_MPI_MON_DEV_NODE node = StartNode(io_pClient, pushed.dwNodeId);
    // Only the online flag comes from the list, or 1 for a new node; every other field is the
    // pushed one, so this push never changes whether a node shows online.
    const uint8_t online = node.ucIfOnline;
    node = pushed;
    node.ucIfOnline = online;
    return StoreAndPushNode(io_pClient, kind, node, kFn);
}

int TBX_F_MPI_MON_CLT_PR_DoNoTransData_MONA_PUSH_NKM_UPDATE_NODE(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                                 const unsigned char* in_pBody, int in_iLen) {
    static const char* const kFn = "TBX_F_MPI_MON_CLT_PR_DoNoTransData_MONA_PUSH_NKM_UPDATE_NODE";
    if (io_pClient == nullptr || in_pBody == nullptr || in_iLen < TBX_D_MPI_MON_PUSH_NKM_UPDATE_NODE_SIZE) {
        Log(std::string(kFn) + " in_iDataLen error.");
        return 0;
    }
    // Exactly TBX_D_MPI_MON_PUSH_NKM_UPDATE_NODE_SIZE bytes are read; any bytes beyond them are
    // ignored.
    tbxbo::Reader r(in_pBody, TBX_D_MPI_MON_PUSH_NKM_UPDATE_NODE_SIZE);
    const uint32_t kind = r.U32();
    // Fields this message does not carry keep the values StartNode took from the list; the reads
    // below overwrite the rest in body order.
    _TBX_S_MPI_MON_DEV_NODE node = StartNode(io_pClient, r.U32());
    _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM param{};
    node.dwParentNodeId = r.U32();
    node.iNodeType = r.U8();
    r.Skip(1);
    // The node kind is always 0 for this push.
    node.ucNodeKind = 0;
    node.usVendorId = r.U16();
    r.Text(node.sNodeName, sizeof node.sNodeName);
    r.Text(node.sDevId, sizeof node.sDevId);
    param.iConnMode = r.I32();
    param.iDevType = r.I32();
    // The id type arrives as 32 bits; only its low byte is kept.
    node.ucIdType = static_cast<uint8_t>(r.I32());
    r.Text(param.sConnParam, sizeof param.sConnParam);
    node.ucIfPtz = r.U8();
    node.ucIfVocTalk = r.U8();
    node.ucIfLongLat = r.U8();
    r.Skip(1);
    node.ucIfRecord = r.U8();
    node.ucIfArming = r.U8();
    r.Skip(2);
    node.iLongitude = r.I32();
    node.iLatitude = r.I32();
    r.Bytes(node.ucPop, sizeof node.ucPop);
    node.iPopNum = ClampPopNum(r.I32());
    node.iPromptId = r.I32();
    // A failed read returns 0 without a log and leaves the list, the parameters and the queue
    // untouched.
    if (!r.Ok()) {
        return 0;
    }
    // Directory nodes carry no device parameters, so param is filled and stored only for other
    // node types; connect mode, device type and connect parameter were read into it above.
    if (node.iNodeType != TBX_D_NODE_TYPE_DIR) {
        tbxbo::CopyText(param.sDevId, sizeof param.sDevId, node.sDevId);
        param.dwVendorId = node.usVendorId;
        param.ucIfPtz = node.ucIfPtz;
        param.ucIfVocTalk = node.ucIfVocTalk;
        param.ucIfLongLat = node.ucIfLongLat;
        param.iLongitude = node.iLongitude;
        param.iLatitude = node.iLatitude;
        param.iPromptId = node.iPromptId;
    }
    // The node first, as the tree now holds it, then the device's parameters.
    if (TBX_F_MPI_MON_CLT_PR_DevList_AddUpdateDevNodeData(io_pClient, &node) != 1) {
        Log("TBX_F_MPI_MON_CLT_PR_DoNoTransData_MONA_PUSH_DEVN_UPDATE_NODE "
            "TBX_F_MPI_MON_CLT_PR_DevList_AddUpdateDevNodeData fail.");
    }
    // Failures of either store are only logged; the item below is queued in any case.
    if (node.iNodeType != TBX_D_NODE_TYPE_DIR &&
        TBX_F_MPI_MON_CLT_PR_DevParamList_UpdateDevParam_Lock(io_pClient, &param) != 1) {
        Log("TBX_F_MPI_MON_CLT_PR_DoNoTransData_MONA_PUSH_DEVN_UPDATE_NODE "
            "TBX_F_MPI_MON_CLT_PR_DevParamList_UpdateDevParam_Lock fail.");
    }
    // Same layout as StoreAndPushNode: kind first, the node from byte 4.
    Item item(TBX_D_MPI_MON_PUSH_MSG_TYPE_UPDATE_NODE);
    tbxbo::Put32(item.Data(), kind);
    TBX_F_MPI_MON_DEV_NODE_Write(&node, item.Data() + 4, TBX_D_MPI_MON_DEV_NODE_SIZE);
    return Queue(io_pClient, item, kFn);
}

int TBX_F_MPI_MON_CLT_PR_DoNoTransData_MONA_PUSH_DEVN_DEL_NODE(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                               const unsigned char* in_pBody, int in_iLen) {
    static const char* const kFn = "TBX_F_MPI_MON_CLT_PR_DoNoTransData_MONA_PUSH_DEVN_DEL_NODE";
    // Only the 32-bit node id is read; a body shorter than 4 bytes leaves the reader failed.
    tbxbo::Reader r(in_pBody, in_iLen > 0 ? static_cast<size_t>(in_iLen) : 0);
    const uint32_t nodeId = r.U32();
    if (io_pClient == nullptr || !r.Ok()) {
        Log(std::string(kFn) + " in_iDataLen error.");
        return 0;
    }
    // The host hears of the deletion before the node leaves the list.
    Item item(TBX_D_MPI_MON_PUSH_MSG_TYPE_DEL_NODE);
    tbxbo::Put32(item.Data(), nodeId);
    const int queued = Queue(io_pClient, item, kFn);
    // The node is deleted even when its item could not be queued; the return value reports only
    // the queueing.
    TBX_F_MPI_MON_CLT_PR_DevList_DelNodeByNodeId(io_pClient, nodeId);
    return queued;
}

int TBX_F_MPI_MON_CLT_PR_DoNoTransData_MONA_PUSH_UPDATE_GPOP(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                             const unsigned char* in_pBody, int in_iLen) {
    static const char* const kFn = "TBX_F_MPI_MON_CLT_PR_DoNoTransData_MONA_PUSH_UPDATE_GPOP";
    // A null body or a length of zero or less gives a reader over no bytes, which fails on the
    // first read.
    tbxbo::Reader r(in_pBody, in_pBody != nullptr && in_iLen > 0 ? static_cast<size_t>(in_iLen) : 0);
    const uint32_t allPop = r.U32();
    const int32_t count = r.I32();
    // count * 4 is computed in 64 bits, so a count near 2^31 cannot wrap and pass Has; all count
    // entries must be present even when fewer are used.
    if (io_pClient == nullptr || !r.Ok() || count < 0 || !r.Has(static_cast<uint64_t>(count) * 4)) {
        Log(std::string(kFn) + " in_iDataLen error.");
        return 0;
    }
    // The item keeps at most TBX_D_MPI_MON_PUSH_GPOP_MAX entries: allPop at data 0, the kept count
    // at 4, the raw entries from 8.
    const int32_t kept = count < TBX_D_MPI_MON_PUSH_GPOP_MAX ? count : TBX_D_MPI_MON_PUSH_GPOP_MAX;
    Item item(TBX_D_MPI_MON_PUSH_MSG_TYPE_UPDATE_GPOP);
    tbxbo::Put32(item.Data(), allPop);
    tbxbo::Put32(item.Data() + 4, static_cast<uint32_t>(kept));
    memcpy(item.Data() + 8, r.Here(), static_cast<size_t>(kept) * 4);
    const int queued = Queue(io_pClient, item, kFn);
    // The working login result takes the rights: the low byte of the first 64 entries.
    const int32_t pops = count < TBX_D_MPI_MON_POP_MAX ? count : TBX_D_MPI_MON_POP_MAX;
    // The rights are stored even when queueing failed, under hCfgMutex so readers of stPrOutParam
    // do not see them half written. An entry 0x0000010A is stored as 0x0A, and entries past pops
    // stay 0 from the memset.
    TBX_F_THREAD_Mutex_Lock(io_pClient->hCfgMutex);
    _TBX_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM& out = io_pClient->stPrOutParam;
    out.dwIfAllPop = allPop;
    memset(out.ucPop, 0, sizeof out.ucPop);
    for (int32_t i = 0; i < pops; ++i) {
        out.ucPop[i] = static_cast<uint8_t>(r.U32());
    }
    out.iPopNum = pops;
    TBX_F_THREAD_Mutex_Unlock(io_pClient->hCfgMutex);
    return queued;
}

int TBX_F_MPI_MON_CLT_PR_DoNoTransData_MONA_PUSH_DEV_ALARM(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                           int in_iForm, const unsigned char* in_pBody,
                                                           int in_iLen) {
    // Every table maps one body form onto the same item layout, with the common fields at item
    // offsets 228 to 380. The device form starts at item 68, leaves bytes 0..67 zero and needs a
    // body of 252 bytes, from its last field at 248 of 4.
    static const Place kDev[] = {{0, 68, 32, true},     {32, 100, 128, true}, {96, 228, 4, false},
                                 {100, 232, 8, false},  {108, 240, 4, false}, {112, 244, 4, false},
                                 {116, 248, 128, true}, {244, 376, 4, false}, {248, 380, 4, false}};
    // The camera form also fills a 32-byte text at item 0 and needs 284 bytes.
    static const Place kCamera[] = {{0, 0, 32, true},     {32, 68, 32, true},    {64, 100, 128, true},
                                    {128, 228, 4, false}, {132, 232, 8, false},  {140, 240, 4, false},
                                    {144, 244, 4, false}, {148, 248, 128, true}, {276, 376, 4, false},
                                    {280, 380, 4, false}};
    // The second camera form also fills item offsets 32 and 64 and needs 320 bytes.
    static const Place kCameraV2[] = {{0, 0, 32, true},      {32, 32, 32, true},    {64, 64, 4, false},
                                      {68, 68, 32, true},    {100, 100, 128, true}, {164, 228, 4, false},
                                      {168, 232, 8, false},  {176, 240, 4, false},  {180, 244, 4, false},
                                      {184, 248, 128, true}, {312, 376, 4, false},  {316, 380, 4, false}};
    static const char* const kFn = "TBX_F_MPI_MON_CLT_PR_DoNoTransData_MONA_PUSH_DEV_ALARM";
    // A null client and an unknown form both return 0 without a log.
    if (io_pClient == nullptr) {
        return 0;
    }
    switch (in_iForm) {
    case TBX_D_MPI_MON_ALARM_FORM_DEV:
        return BuildAlarm(io_pClient, TBX_D_MPI_MON_PUSH_MSG_TYPE_DEV_ALARM, kDev, std::size(kDev), in_pBody,
                          in_iLen, kFn);
    case TBX_D_MPI_MON_ALARM_FORM_CAMERA:
        return BuildAlarm(io_pClient, TBX_D_MPI_MON_PUSH_MSG_TYPE_DEV_ALARM, kCamera, std::size(kCamera),
                          in_pBody, in_iLen, kFn);
    case TBX_D_MPI_MON_ALARM_FORM_CAMERA_V2:
        return BuildAlarm(io_pClient, TBX_D_MPI_MON_PUSH_MSG_TYPE_DEV_ALARM, kCameraV2, std::size(kCameraV2),
                          in_pBody, in_iLen, kFn);
    default:
        return 0;
    }
}

int TBX_F_MPI_MON_CLT_PR_DoNoTransData_MONA_PUSH_DEV_ALARM_VILLAGE(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                                   const unsigned char* in_pBody,
                                                                   int in_iLen) {
    // The village layout has its own item type, places fields up to item offset 432 and needs a
    // body of 388 bytes, from its last text at 368 of 20.
    static const Place kVillage[] = {{0, 0, 32, true},     {32, 32, 32, true},    {64, 64, 128, true},
                                     {128, 192, 4, false}, {132, 196, 8, false},  {140, 204, 4, false},
                                     {144, 208, 4, false}, {148, 212, 128, true}, {276, 340, 4, false},
                                     {280, 344, 4, false}, {284, 348, 32, true},  {316, 380, 32, true},
                                     {348, 412, 20, true}, {368, 432, 20, true}};
    if (io_pClient == nullptr) {
        return 0;
    }
    return BuildAlarm(io_pClient, TBX_D_MPI_MON_PUSH_MSG_TYPE_VILLAGE_ALARM, kVillage, std::size(kVillage),
                      in_pBody, in_iLen, "TBX_F_MPI_MON_CLT_PR_DoNoTransData_MONA_PUSH_DEV_ALARM_VILLAGE");
}

int TBX_F_MPI_MON_CLT_PR_DoNoTransData_MONA_PUSH_ANNO_MSG(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                          const unsigned char* in_pBody, int in_iLen) {
    static const char* const kFn = "TBX_F_MPI_MON_CLT_PR_DoNoTransData_MONA_PUSH_ANNO_MSG";
    // The first 4 body bytes are skipped, so a body of 4 bytes or fewer holds no text and is
    // refused.
    if (io_pClient == nullptr || in_pBody == nullptr || in_iLen <= 4) {
        Log(std::string(kFn) + " in_iDataLen error.");
        return 0;
    }
    Item item(TBX_D_MPI_MON_PUSH_MSG_TYPE_ANNO_MSG);
    // The text runs to its zero or the body's end, 1023 bytes at most.
    const size_t room = static_cast<size_t>(in_iLen - 4) < 1023 ? static_cast<size_t>(in_iLen - 4) : 1023;
    const size_t n = strnlen(reinterpret_cast<const char*>(in_pBody + 4), room);
    // No zero is written, because the item's zero fill ends the text: with in_iLen 10, room is 6
    // and at most 6 bytes are copied.
    memcpy(item.Data(), in_pBody + 4, n);
    return Queue(io_pClient, item, kFn);
}

int TBX_F_MPI_MON_CLT_PR_DoNoTransData_MONA_PUSH_CONFIG(_TBX_S_MPI_MON_CLIENT_DATA*, const unsigned char*,
                                                        int) {
    // Config pushes are accepted and ignored; the result is always 1.
    return 1;
}

int TBX_F_MPI_MON_CLT_PR_SendMsgUp_REQU_REFRESH_DEVLIST(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    if (io_pClient == nullptr) {
        return 0;
    }
    // The item carries only its type, and all its data bytes are zero.
    return Queue(io_pClient, Item(REQU_REFRESH_DEVLIST),
                 "TBX_F_MPI_MON_CLT_PR_SendMsgUp_REQU_REFRESH_DEVLIST");
}

int32_t TBX_F_MPI_MON_CLT_PR_ReLoginNotifyReason(uint32_t in_dwLoginReason) {
    // 3, 4 and 5 become 1 to 3, 35 becomes 4, 34 becomes 5, 45 becomes 6, both 43 and 48 become 7,
    // and any other reason becomes 99.
    switch (in_dwLoginReason) {
    case 3:
        return 1;
    case 4:
        return 2;
    case 5:
        return 3;
    case 35:
        return 4;
    case 34:
        return 5;
    case 45:
        return 6;
    case 43:
    case 48:
        return 7;
    default:
        return 99;
    }
}

int TBX_F_MPI_MON_CLT_PR_SendMsgUp_RE_LOGIN_NOTIFY(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                   uint32_t in_dwReason) {
    if (io_pClient == nullptr) {
        return 0;
    }
    Item item(RE_LOGIN_NOTIFY);
    // The mapped reason, not the one passed in, goes into data bytes 0..3.
    tbxbo::Put32(item.Data(), static_cast<uint32_t>(TBX_F_MPI_MON_CLT_PR_ReLoginNotifyReason(in_dwReason)));
    return Queue(io_pClient, item, "TBX_F_MPI_MON_CLT_PR_SendMsgUp_RE_LOGIN_NOTIFY");
}

int TBX_F_MPI_MON_CLT_PR_CheckDevDisablePop(_TBX_S_MPI_MON_CLIENT_DATA*,
                                            const _TBX_S_MPI_MON_DEV_NODE* in_pNode, int32_t in_iRight) {
    if (in_pNode == nullptr) {
        return 0;
    }
    // Only the first iPopNum entries are searched, clamped to 0..TBX_D_MPI_MON_POP_MAX, so a
    // negative count searches none.
    const int32_t n = ClampPopNum(in_pNode->iPopNum);
    for (int32_t i = 0; i < n; ++i) {
        // An entry matches when it is above 100 and equals 100 plus the right: right 3 matches an
        // entry of 103, while a right of 0 or less never matches.
        if (in_pNode->ucPop[i] > 100 && static_cast<int32_t>(in_pNode->ucPop[i]) == 100 + in_iRight) {
            return 1;
        }
    }
    return 0;
}
