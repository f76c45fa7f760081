/*
 * Sends the monitoring client's node, device and device-list requests to the server and decodes
 * the replies into caller outputs or the client's device list. Each request builds a fixed-size
 * body, goes through Call for the round trip and result check, then reads the reply at fixed
 * offsets and checks once that every read fitted. The list requests replace the client's device
 * list on success and release it on failure; DownloadUserDevList runs the V3 node list before the
 * parameter list and only then marks the list ready. The ParseList-based parsers turn
 * length-prefixed item streams into arrays the caller frees.
 */
#include "TBX_MPI_MON_PrDevRequ.h"

#include "TBX_DS_Complex.h"
#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_PrDevList.h"
#include "TBX_MPI_MON_PrLogin.h"
#include "TBX_MPI_MON_PrPushMsg.h"
#include "TBX_SYS_ByteCursor.h"
#include "TBX_SYS_Thread.h"
#include "TBX_VP_COM_Server.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Writes at log level 2; used for parse and cache-file failures, which set no last-error info of
// their own.
void Log(const std::string& in_sText) {
    TBX_F_LOG_SR_WriteLog(in_sText.c_str(), 2);
}

// A growable reply buffer released on every path.
struct Reply {
    // CallServer fills p, cap and len through pointers; the destructor releases p on every return,
    // so reply bytes must be read before the Reply leaves scope.
    unsigned char* p = nullptr;
    int cap = 0;
    int len = 0;
    ~Reply() { TBX_F_VP_COM_TRANS_ReleaseDataBuf(p); }
};

// Sets error code 12 and answers true so each public entry point can return 0 at once on a null
// client.
bool NullRecord(const _TBX_S_MPI_MON_CLIENT_DATA* in_pClient) {
    if (in_pClient == nullptr) {
        TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(12, "参数错误：in_hMonClient");
        return true;
    }
    return false;
}

// One request of the pattern: 1 when the server answered with result 0. A server result
// gets the text of TBX_F_MPI_MON_CLT_PR_SetRequFailMsg unless in_sFailCn / in_sFailEn give
// a "...%d." text of code 7.
int Call(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, uint32_t in_dwFuncId, const void* in_pBody, int in_iBodyLen,
         const char* in_sOpCn, const char* in_sOpEn, Reply* io_pReply, const char* in_sFailCn = nullptr,
         const char* in_sFailEn = nullptr, int in_iTimeout = 0) {
    uint32_t result = 0;
    // A non-zero return from CallServer is a failed round trip; this function adds no error text
    // of its own for it.
    if (TBX_F_MPI_MON_CLT_PR_CallServer(io_pClient, in_dwFuncId, in_pBody, in_iBodyLen, in_sOpCn, in_sOpEn,
                                        &result, &io_pReply->p, &io_pReply->cap, &io_pReply->len,
                                        in_iTimeout) != 0) {
        return 0;
    }
    // The request reached the server but was refused; result is the server's code.
    if (result != 0) {
        if (in_sFailCn != nullptr) {
            char text[256];
            // OpName picks the Cn or En format by the client's language; snprintf cuts any text
            // beyond 255 characters.
            snprintf(text, sizeof text, TBX_F_MPI_MON_CLT_PR_OpName(io_pClient, in_sFailCn, in_sFailEn),
                     static_cast<int>(result));
            TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(7, text);
        } else {
            TBX_F_MPI_MON_CLT_PR_SetRequFailMsg(io_pClient->dwMsgLanguage.load(), result,
                                                TBX_F_MPI_MON_CLT_PR_OpName(io_pClient, in_sOpCn, in_sOpEn));
        }
        return 0;
    }
    return 1;
}

void ShowSuccess(const _TBX_S_MPI_MON_CLIENT_DATA* in_pClient, const char* in_sOpCn, const char* in_sOpEn) {
    // dwMsgLanguage 0 selects the Cn text; any other value selects the En text.
    const std::string text = in_pClient->dwMsgLanguage.load() == 0 ? std::string(in_sOpCn) + "成功!"
                                                                   : std::string(in_sOpEn) + " success!";
    TBX_F_LOG_SR_ShowInfo(text.c_str());
}

void CopyOut(char* out_sText, size_t in_ulSize, const char* in_sText) {
    // A null destination is skipped, so callers may pass null for any text output they do not
    // need.
    if (out_sText != nullptr) {
        tbxbo::CopyText(out_sText, in_ulSize, in_sText);
    }
}

// The 8-byte body {login id, 0} of the list requests.
void ListBody(const _TBX_S_MPI_MON_CLIENT_DATA* in_pClient, unsigned char* out_pBody) {
    tbxbo::Put32(out_pBody, in_pClient->dwLoginId.load());
    tbxbo::Put32(out_pBody + 4, 0);
}

bool Online(const _TBX_S_MPI_MON_CLIENT_DATA* in_pClient) {
    return in_pClient->dwOfflineMode.load() == 0;
}

// Failures are only logged: the caller still reports success, because the in-memory list is
// already complete.
void SaveCaches(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, const char* in_sFn) {
    if (TBX_F_MPI_MON_CLT_PR_LocalData_SaveDevListToLocalFile(io_pClient) != 1) {
        Log(std::string(in_sFn) + " TBX_F_MPI_MON_CLT_PR_LocalData_SaveDevListToLocalFile fail.");
    }
    if (TBX_F_MPI_MON_CLT_PR_LocalData_SaveDevParamListToLocalFile(io_pClient) != 1) {
        Log(std::string(in_sFn) + " TBX_F_MPI_MON_CLT_PR_LocalData_SaveDevParamListToLocalFile fail.");
    }
}

// Typed items of one list record; a failed item logs the function and the item's name.
class Items {
  public:
    Items(const unsigned char* in_pData, int in_iLen, const char* in_sFn)
        : m_p(in_pData), m_iLen(in_iLen), m_sFn(in_sFn) {}
    int Left() const { return m_iLen - m_iPos; }
    bool Text(char* out, int size, const char* name) {
        return Done(TBX_F_DS_CPX_GetNextData_PB_STRING(m_p, m_iLen, &m_iPos, out, size), name);
    }
    // The comma expression stores into *out only after a successful read, then yields true.
    bool Int(int32_t* out, const char* name) {
        int v = 0;
        return Done(TBX_F_DS_CPX_GetNextData_INT(m_p, m_iLen, &m_iPos, &v), name) && (*out = v, true);
    }

  private:
    // The GetNextData functions report success as 1; anything else logs the function name and item
    // name and stops the record.
    bool Done(int ok, const char* name) {
        if (ok != 1) {
            Log(std::string(m_sFn) + " " + name + " fail.");
            return false;
        }
        return true;
    }
    const unsigned char* m_p;
    int m_iLen;
    // Advanced by the GetNextData calls through its address, so items are read one after another
    // across records.
    int m_iPos = 0;
    const char* m_sFn;
};

// Reads in_iCount records with in_fnRead into a new array; in_iMinSize is the fewest bytes
// a record takes, so a count beyond what the data can hold is refused at once.
template <typename Rec, typename Fn>
int ParseList(const unsigned char* in_pData, int in_iLen, int in_iCount, int in_iMinSize, const char* in_sFn,
              Rec** out_ppRecords, Fn in_fnRead) {
    // Without an output pointer nothing is parsed and 0 is returned; otherwise *out_ppRecords is
    // null on every failure.
    if (out_ppRecords == nullptr) {
        return 0;
    }
    *out_ppRecords = nullptr;
    // The product is taken in 64 bits to avoid overflow. Example: count 1000 with in_iMinSize 12
    // needs at least 12000 bytes, so an 11999-byte body is refused before any allocation.
    if (in_iLen < 0 || (in_pData == nullptr && in_iLen != 0) || in_iCount < 0 ||
        static_cast<int64_t>(in_iCount) * in_iMinSize > in_iLen) {
        Log(std::string(in_sFn) + " count fail.");
        return 0;
    }
    // Zero records is success with a null array.
    if (in_iCount == 0) {
        return 1;
    }
    // calloc zero-fills the array, so fields a record does not carry stay zero; on success the
    // caller owns the array and frees it with free.
    auto* records = static_cast<Rec*>(calloc(static_cast<size_t>(in_iCount), sizeof(Rec)));
    if (records == nullptr) {
        return 0;
    }
    Items items(in_pData, in_iLen, in_sFn);
    for (int i = 0; i < in_iCount; ++i) {
        // The first record that fails frees the whole array; no partial result is returned.
        if (!in_fnRead(items, records[i])) {
            free(records);
            return 0;
        }
    }
    *out_ppRecords = records;
    return 1;
}

} // namespace

uint32_t TBX_F_MPI_MON_CLT_AddNode(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, int32_t in_iNodeType,
                                   uint32_t in_dwParentNodeId, const char* in_sNodeName,
                                   const char* in_sDevId) {
    if (NullRecord(io_pClient)) {
        return 0;
    }
    // strnlen stops at 32, so the name may have at most 31 characters and fits the 32-byte field
    // with its terminator.
    if (in_sNodeName == nullptr || strnlen(in_sNodeName, 32) >= 32) {
        TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(12, "结点名称长度太长");
        return 0;
    }
    // A login id of 0 means no login yet; the request is not sent.
    if (io_pClient->dwLoginId.load() == 0) {
        TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(124, "未登录");
        return 0;
    }
    // Body layout: 0 login id, 4 node type, 8 parent id, 12 name[32], 44 device id[36]:
    // 4+4+4+32+36 = 80 bytes.
    unsigned char body[80] = {};
    tbxbo::Writer w(body, sizeof body);
    w.U32(io_pClient->dwLoginId.load());
    w.I32(in_iNodeType);
    w.U32(in_dwParentNodeId);
    w.Text(in_sNodeName, 32);
    w.Text(in_sDevId != nullptr ? in_sDevId : "", 36);
    Reply reply;
    if (Call(io_pClient, TBX_D_MPI_MON_FUNC_ADD_NODE, body, sizeof body, "添加目录结点", "Add node", &reply,
             "添加目录结点失败，失败原因码：%d.", "Add node fail, ret is %d.") != 1) {
        return 0;
    }
    tbxbo::Reader r(reply.p, static_cast<size_t>(reply.len));
    // The new node id sits at offset 76, so a reply shorter than 80 bytes fails the Ok check.
    r.Skip(76);
    const uint32_t nodeId = r.U32();
    if (!r.Ok()) {
        TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(
            1, TBX_F_MPI_MON_CLT_PR_OpName(io_pClient, "应答消息数据长度错误", "Reply length error"));
        return 0;
    }
    ShowSuccess(io_pClient, "添加目录结点", "Add node");
    // The server's node id is the result; 0 means failure.
    return nodeId;
}

int TBX_F_MPI_MON_CLT_AddDev(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, int32_t in_iDevType,
                             uint32_t in_dwVendorId, int32_t in_iConnMode, const char* in_sConnParam,
                             char* out_sDevId) {
    if (NullRecord(io_pClient)) {
        return 0;
    }
    // The connection text must be non-null with at most 1023 characters so it fits the 1024-byte
    // field.
    if (in_sConnParam == nullptr || strnlen(in_sConnParam, 1024) >= 1024) {
        TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(12, "参数错误：in_pConnParam");
        return 0;
    }
    // The writes fill 4+4+4+1024+4 = 1040 bytes; the last 32 bytes of the body stay zero.
    unsigned char body[1072] = {};
    tbxbo::Writer w(body, sizeof body);
    w.U32(io_pClient->dwLoginId.load());
    w.I32(in_iDevType);
    w.U32(in_dwVendorId);
    w.Text(in_sConnParam, 1024);
    w.I32(in_iConnMode);
    Reply reply;
    if (Call(io_pClient, TBX_D_MPI_MON_FUNC_ADD_DEV, body, sizeof body, "添加设备", "Add dev", &reply,
             "添加设备失败，失败原因码：%d.", "Add dev fail, ret is %d.") != 1) {
        return 0;
    }
    tbxbo::Reader r(reply.p, static_cast<size_t>(reply.len));
    // The device id is a 32-byte text at offset 1040, so the reply needs at least 1072 bytes.
    r.Skip(1040);
    char devId[32];
    if (!r.Text(devId, sizeof devId)) {
        TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(
            1, TBX_F_MPI_MON_CLT_PR_OpName(io_pClient, "应答消息数据长度错误", "Reply length error"));
        return 0;
    }
    // out_sDevId, when given, must hold 32 bytes.
    CopyOut(out_sDevId, sizeof devId, devId);
    ShowSuccess(io_pClient, "添加设备", "Add dev");
    return 1;
}

int TBX_F_MPI_MON_CLT_DelDev(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, const char* in_sDevId) {
    if (NullRecord(io_pClient)) {
        return 0;
    }
    // Body: login id at 0, then a 32-byte device id; a null id is sent as an empty text.
    unsigned char body[36] = {};
    tbxbo::Put32(body, io_pClient->dwLoginId.load());
    tbxbo::PutText(body + 4, in_sDevId != nullptr ? in_sDevId : "", 32);
    Reply reply;
    if (Call(io_pClient, TBX_D_MPI_MON_FUNC_DEL_DEV, body, sizeof body, "删除设备", "Delete dev", &reply,
             "删除设备失败，失败原因码：%d.", "Delete dev fail, ret is %d.") != 1) {
        return 0;
    }
    ShowSuccess(io_pClient, "删除设备", "Delete dev");
    return 1;
}

namespace {

// The node requests' common reply: 8 int, 12 uint, 16 char[32], 48 char[32]; then for the
// node data 80 int, 84 char[32].
int QueryNode(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, uint32_t in_dwFuncId, int in_iBodyLen,
              uint32_t in_dwNodeId, const char* in_sOpCn, const char* in_sOpEn, const char* in_sFailCn,
              const char* in_sFailEn, int32_t* out_piValue1, uint32_t* out_pdwValue2, char* out_sText1,
              char* out_sText2, int32_t* out_piValue3, char* out_sText3) {
    // Only the login id and node id are set; the rest of the 80- or 116-byte body stays zero.
    std::vector<unsigned char> body(static_cast<size_t>(in_iBodyLen), 0);
    tbxbo::Put32(body.data(), io_pClient->dwLoginId.load());
    tbxbo::Put32(body.data() + 4, in_dwNodeId);
    Reply reply;
    if (Call(io_pClient, in_dwFuncId, body.data(), in_iBodyLen, in_sOpCn, in_sOpEn, &reply, in_sFailCn,
             in_sFailEn) != 1) {
        return 0;
    }
    tbxbo::Reader r(reply.p, static_cast<size_t>(reply.len));
    r.Skip(8);
    const int32_t v1 = r.I32();
    const uint32_t v2 = r.U32();
    char t1[32];
    char t2[32];
    r.Text(t1, sizeof t1);
    r.Text(t2, sizeof t2);
    int32_t v3 = 0;
    char t3[32] = {};
    // Only the longer node-data body (116) also reads the int at 80 and text at 84; otherwise v3
    // stays 0 and t3 empty.
    if (in_iBodyLen > 80) {
        v3 = r.I32();
        r.Text(t3, sizeof t3);
    }
    // One check after all reads: if any read did not fit, no output is written.
    if (!r.Ok()) {
        TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(
            1, TBX_F_MPI_MON_CLT_PR_OpName(io_pClient, "应答消息数据长度错误", "Reply length error"));
        return 0;
    }
    if (out_piValue1 != nullptr) {
        *out_piValue1 = v1;
    }
    if (out_pdwValue2 != nullptr) {
        *out_pdwValue2 = v2;
    }
    CopyOut(out_sText1, sizeof t1, t1);
    CopyOut(out_sText2, sizeof t2, t2);
    if (out_piValue3 != nullptr) {
        *out_piValue3 = v3;
    }
    CopyOut(out_sText3, sizeof t3, t3);
    ShowSuccess(io_pClient, in_sOpCn, in_sOpEn);
    return 1;
}

} // namespace

int TBX_F_MPI_MON_CLT_QueryNodeInfo(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, uint32_t in_dwNodeId,
                                    int32_t* out_piValue1, uint32_t* out_pdwValue2, char* out_sText1,
                                    char* out_sText2) {
    if (NullRecord(io_pClient)) {
        return 0;
    }
    return QueryNode(io_pClient, TBX_D_MPI_MON_FUNC_QUERY_NODE_INFO, 80, in_dwNodeId, "查询目录结点信息",
                     "Query node info", "查询目录结点信息失败，失败原因码：%d.",
                     "Query node info fail, ret is %d.", out_piValue1, out_pdwValue2, out_sText1, out_sText2,
                     nullptr, nullptr);
}

int TBX_F_MPI_MON_CLT_QueryNodeData(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, uint32_t in_dwNodeId,
                                    int32_t* out_piValue1, uint32_t* out_pdwValue2, char* out_sText1,
                                    char* out_sText2, int32_t* out_piValue3, char* out_sText3) {
    if (NullRecord(io_pClient)) {
        return 0;
    }
    return QueryNode(io_pClient, TBX_D_MPI_MON_FUNC_QUERY_NODE_DATA, 116, in_dwNodeId, "查询目录结点数据",
                     "Query node data", "查询目录结点信息数据，失败原因码：%d.",
                     "Query node data fail, ret is %d.", out_piValue1, out_pdwValue2, out_sText1, out_sText2,
                     out_piValue3, out_sText3);
}

int TBX_F_MPI_MON_CLT_QueryDevConnParam(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, const char* in_sDevId,
                                        int32_t* out_piConnMode, int32_t* out_piDevType,
                                        uint32_t* out_pdwVendorId, char* out_sConnParam, char* out_sText,
                                        uint16_t* out_pusValue, char* out_sAddr, uint16_t* out_pusPort) {
    if (NullRecord(io_pClient)) {
        return 0;
    }
    // Body: login id at 0, device id[32] at 4, auth address[128] at 36, auth port at 164, 166
    // bytes in all; the rest of the 1464 bytes stay zero.
    unsigned char body[1464] = {};
    tbxbo::Writer w(body, sizeof body);
    w.U32(io_pClient->dwLoginId.load());
    w.Text(in_sDevId != nullptr ? in_sDevId : "", 32);
    char authAddr[TBX_D_MPI_MON_CLT_ADDR_SIZE];
    uint16_t authPort = 0;
    TBX_F_MPI_MON_CLT_PR_GetAuthSrv(io_pClient, authAddr, &authPort);
    w.Text(authAddr, 128);
    w.U16(authPort);
    Reply reply;
    if (Call(io_pClient, TBX_D_MPI_MON_FUNC_GET_DEV_CONNECT_INFO, body, sizeof body, "查询设备连接参数",
             "Query dev connect param", &reply) != 1) {
        return 0;
    }
    tbxbo::Reader r(reply.p, static_cast<size_t>(reply.len));
    // Reply offsets: 168 device type, 172 connection mode, 176 vendor id, 180 conn[1024], 1204
    // text[128], 1332 u16, 1334 address[128], 1462 port, so 1464 bytes are needed. Device type
    // comes before connection mode here, unlike the output order.
    r.Skip(168);
    const int32_t devType = r.I32();
    const int32_t connMode = r.I32();
    const uint32_t vendorId = r.U32();
    char conn[1024];
    char text[128];
    char addr[128];
    r.Text(conn, sizeof conn);
    r.Text(text, sizeof text);
    const uint16_t value = r.U16();
    r.Text(addr, sizeof addr);
    const uint16_t port = r.U16();
    if (!r.Ok()) {
        TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(
            1, TBX_F_MPI_MON_CLT_PR_OpName(io_pClient, "应答消息数据长度错误", "Reply length error"));
        return 0;
    }
    if (out_piConnMode != nullptr) {
        *out_piConnMode = connMode;
    }
    if (out_piDevType != nullptr) {
        *out_piDevType = devType;
    }
    if (out_pdwVendorId != nullptr) {
        *out_pdwVendorId = vendorId;
    }
    CopyOut(out_sConnParam, sizeof conn, conn);
    CopyOut(out_sText, sizeof text, text);
    if (out_pusValue != nullptr) {
        *out_pusValue = value;
    }
    // Address and port are given only together: an empty address with port 80, or an address with
    // port 0, yields "" and 0.
    const bool both = addr[0] != '\0' && port != 0;
    CopyOut(out_sAddr, sizeof addr, both ? addr : "");
    if (out_pusPort != nullptr) {
        *out_pusPort = both ? port : 0;
    }
    ShowSuccess(io_pClient, "查询设备连接参数", "Query dev connect param");
    return 1;
}

int TBX_F_MPI_MON_PR_ReadFixedList(const unsigned char* in_pData, int in_iLen, int in_iRecSize,
                                   int* out_piCount, const unsigned char** out_ppRecords) {
    // Records must have a positive size; both outputs are required.
    if (out_piCount == nullptr || out_ppRecords == nullptr || in_iRecSize <= 0) {
        return 0;
    }
    // Null data or a non-positive length gives an empty reader, so the header reads below fail.
    tbxbo::Reader r(in_pData, in_pData != nullptr && in_iLen > 0 ? static_cast<size_t>(in_iLen) : 0);
    r.Skip(4);
    const int32_t count = r.I32();
    // The bytes after the 8-byte header must be exactly count records. Example: record size 100
    // and count 3 pass with 300 bytes left and fail with 301.
    if (!r.Ok() || count < 0 ||
        static_cast<uint64_t>(count) * static_cast<uint64_t>(in_iRecSize) != r.Left()) {
        return 0;
    }
    *out_piCount = count;
    *out_ppRecords = r.Here();
    return 1;
}

int TBX_F_MPI_MON_PR_ReadDevListV1(const unsigned char* in_pData, int in_iLen, uint32_t* out_pdwLoginId,
                                   int* out_piCount, _TBX_S_MPI_MON_UDMK_DEV_RECORD** out_ppRecords) {
    // Outputs are reset first, so on failure the caller sees a null array and count 0.
    if (out_piCount == nullptr || out_ppRecords == nullptr) {
        return 0;
    }
    *out_ppRecords = nullptr;
    *out_piCount = 0;
    tbxbo::Reader r(in_pData, in_pData != nullptr && in_iLen > 0 ? static_cast<size_t>(in_iLen) : 0);
    const uint32_t loginId = r.U32();
    const int32_t count = r.I32();
    // After the login id and count, the remaining bytes go to ParserDevListRespBody with that
    // count; its array is freed by the caller with ReleaseDevRecords.
    if (!r.Ok() || TBX_F_MPI_MON_PR_UDMK_ParserDevListRespBody(r.Here(), static_cast<int>(r.Left()), count,
                                                               out_ppRecords) != 1) {
        return 0;
    }
    if (out_pdwLoginId != nullptr) {
        *out_pdwLoginId = loginId;
    }
    *out_piCount = count;
    return 1;
}

int TBX_F_MPI_MON_CLT_PR_AuthAcc_MONA_UDMK_GET_DEV_LIST_V1(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    if (NullRecord(io_pClient)) {
        return 0;
    }
    const char* const opCn = "获取用户的设备列表";
    const char* const opEn = "Get user dev list";
    unsigned char body[8];
    ListBody(io_pClient, body);
    Reply reply;
    int ok = Call(io_pClient, TBX_D_MPI_MON_FUNC_UDMK_GET_DEV_LIST_V1, body, sizeof body, opCn, opEn, &reply);
    if (ok == 1) {
        int count = 0;
        _TBX_S_MPI_MON_UDMK_DEV_RECORD* records = nullptr;
        if (TBX_F_MPI_MON_PR_ReadDevListV1(reply.p, reply.len, nullptr, &count, &records) != 1) {
            TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(1, "解析设备列表复合消息包体失败");
            ok = 0;
        } else if (TBX_F_MPI_MON_PR_UDMK_SaveDevNodeList(io_pClient, count, records) != 1 ||
                   TBX_F_MPI_MON_PR_UDMK_SaveDevParamList(io_pClient, count, records) != 1) {
            TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(1, "获取用户的设备列表失败");
            ok = 0;
        }
        // Records are freed whether saving succeeded or not; the saves come first.
        TBX_F_MPI_MON_PR_UDMK_ReleaseDevRecords(records);
    }
    // Any failure, including a refused request, clears the client's device list so no partial list
    // remains.
    if (ok != 1) {
        TBX_F_MPI_MON_CLT_PR_DevList_ReleaseDevList(io_pClient);
        return 0;
    }
    // The ready flag is set only after both the node list and the parameter list were saved.
    io_pClient->dwIfDevListReady = 1;
    SaveCaches(io_pClient, "TBX_F_MPI_MON_CLT_PR_AuthAcc_MONA_UDMK_GET_DEV_LIST_V1");
    TBX_F_LOG_SR_ShowInfo(
        TBX_F_MPI_MON_CLT_PR_OpName(io_pClient, "获取用户的设备列表成功!", "Get user dev list success!"));
    return 1;
}

int TBX_F_MPI_MON_CLT_PR_AuthAcc_MONA_QUERY_DEV_LIST_V3(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    if (NullRecord(io_pClient)) {
        return 0;
    }
    TBX_F_LOG_SR_ShowInfo("下载用户的设备列表.");
    unsigned char body[8];
    ListBody(io_pClient, body);
    Reply reply;
    // List downloads pass a longer timeout than the other requests.
    int ok = Call(io_pClient, TBX_D_MPI_MON_FUNC_QUERY_DEV_LIST_V3, body, sizeof body, "下载设备列表",
                  "Download dev list", &reply, nullptr, nullptr, TBX_D_MPI_MON_DOWNLOAD_LIST_TIMEOUT_MS);
    if (ok == 1) {
        int count = 0;
        const unsigned char* records = nullptr;
        if (TBX_F_MPI_MON_PR_ReadFixedList(reply.p, reply.len, TBX_D_SMP_COM_BODY_MONA_DEV_NODE_V3_SIZE,
                                           &count, &records) != 1) {
            TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(1, "应答消息数据长度错误");
            ok = 0;
        } else if (TBX_F_MPI_MON_CLT_PR_DevList_UpdateDevListByDownDataV3(io_pClient, records, count) != 1) {
            TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(1, "添加设备结点到列表失败");
            ok = 0;
        }
    }
    // On failure the list is cleared; on success the ready flag is left to DownloadUserDevList.
    if (ok != 1) {
        TBX_F_MPI_MON_CLT_PR_DevList_ReleaseDevList(io_pClient);
    }
    return ok;
}

int TBX_F_MPI_MON_CLT_PR_AuthAcc_MONA_QUERY_USER_DEV_PARAM_LIST(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    if (NullRecord(io_pClient)) {
        return 0;
    }
    unsigned char body[8];
    ListBody(io_pClient, body);
    Reply reply;
    if (Call(io_pClient, TBX_D_MPI_MON_FUNC_QUERY_USER_DEV_PARAM_LIST, body, sizeof body,
             "查询用户的设备参数列表", "Query dev param list", &reply, nullptr, nullptr,
             TBX_D_MPI_MON_DOWNLOAD_LIST_TIMEOUT_MS) != 1) {
        return 0;
    }
    int count = 0;
    const unsigned char* data = nullptr;
    if (TBX_F_MPI_MON_PR_ReadFixedList(reply.p, reply.len, TBX_D_SMP_COM_BODY_MONA_DEV_PARAM_SIZE, &count,
                                       &data) != 1) {
        TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(1, "应答消息数据长度错误");
        return 0;
    }
    std::vector<_TBX_S_SMP_COM_BODY_MONA_DEV_PARAM> params(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        // Each parameter record is decoded from its own fixed-size slice of the reply.
        TBX_F_SMP_COM_BODY_MONA_DEV_PARAM_Read(
            data + static_cast<size_t>(i) * TBX_D_SMP_COM_BODY_MONA_DEV_PARAM_SIZE,
            TBX_D_SMP_COM_BODY_MONA_DEV_PARAM_SIZE, &params[static_cast<size_t>(i)]);
    }
    // Zero records passes an empty array; the call decides what that means for the user list.
    if (TBX_F_MPI_MON_CLT_PR_UserDevList_SetUserDevList(io_pClient, count, params.data()) != 1) {
        TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(1, "添加设备参数到列表失败");
        return 0;
    }
    return 1;
}

int TBX_F_MPI_MON_CLT_PR_DownloadUserDevList(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    // The parameter list is fetched only if the node list succeeded; either failure leaves the
    // ready flag and cache files untouched.
    if (TBX_F_MPI_MON_CLT_PR_AuthAcc_MONA_QUERY_DEV_LIST_V3(io_pClient) != 1 ||
        TBX_F_MPI_MON_CLT_PR_AuthAcc_MONA_QUERY_USER_DEV_PARAM_LIST(io_pClient) != 1) {
        return 0;
    }
    io_pClient->dwIfDevListReady = 1;
    // Cache files are written only in online mode (dwOfflineMode 0).
    if (Online(io_pClient)) {
        SaveCaches(io_pClient, "TBX_F_MPI_MON_CLT_PR_DownloadUserDevList");
    }
    return 1;
}

int TBX_F_MPI_MON_CLT_PR_AuthAcc_MONA_QUERY_DEV_LIST_V4(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    if (NullRecord(io_pClient)) {
        return 0;
    }
    unsigned char body[8];
    ListBody(io_pClient, body);
    Reply reply;
    if (Call(io_pClient, TBX_D_MPI_MON_FUNC_QUERY_DEV_LIST_V4, body, sizeof body, "下载设备列表",
             "Download dev list", &reply, nullptr, nullptr, TBX_D_MPI_MON_DOWNLOAD_LIST_TIMEOUT_MS) != 1) {
        return 0;
    }
    int count = 0;
    const unsigned char* data = nullptr;
    if (TBX_F_MPI_MON_PR_ReadFixedList(reply.p, reply.len, TBX_D_MPI_MON_DEV_NODE_V4_SIZE, &count, &data) !=
        1) {
        TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(1, "应答消息数据长度错误");
        return 0;
    }
    int ok = 1;
    // The list is cleared before the first add; if an add fails, the list keeps the nodes added
    // before it and the loop stops.
    TBX_F_MPI_MON_CLT_PR_DevList_ReleaseDevList(io_pClient);
    for (int i = 0; i < count && ok == 1; ++i) {
        tbxbo::Reader r(data + static_cast<size_t>(i) * TBX_D_MPI_MON_DEV_NODE_V4_SIZE,
                        TBX_D_MPI_MON_DEV_NODE_V4_SIZE);
        _TBX_S_MPI_MON_DEV_NODE n{};
        n.dwNodeId = r.U32();
        n.dwParentNodeId = r.U32();
        n.iNodeType = r.I32();
        r.Text(n.sNodeName, 32);
        r.Text(n.sDevId, sizeof n.sDevId);
        // Every node from this download is marked online.
        n.ucIfOnline = 1;
        ok = TBX_F_MPI_MON_CLT_PR_DevList_AddNode(io_pClient, &n);
    }
    if (ok != 1) {
        TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(1, "添加设备结点到列表失败");
    }
    return ok;
}

int TBX_F_MPI_MON_PR_ParserAnnoRespBody(const unsigned char* in_pData, int in_iLen, int in_iCount,
                                        _TBX_S_MPI_MON_ANNO_MSG** out_ppRecords) {
    // Each announcement is four texts, and 12 is the fewest bytes one record takes; a text that
    // does not read ends the whole parse.
    return ParseList(in_pData, in_iLen, in_iCount, 12, "TBX_F_MPI_MON_PR_ParserAnnoRespBody", out_ppRecords,
                     [](Items& it, _TBX_S_MPI_MON_ANNO_MSG& m) {
                         return it.Text(m.sMsgId, sizeof m.sMsgId, "sMsgId") &&
                                it.Text(m.sMsgTime, sizeof m.sMsgTime, "sMsgTime") &&
                                it.Text(m.sMsgTitle, sizeof m.sMsgTitle, "sMsgTitle") &&
                                it.Text(m.sMsgContent, sizeof m.sMsgContent, "sMsgContent");
                     });
}

int TBX_F_MPI_MON_PR_KDG_ParserRecipesRespBody(const unsigned char* in_pData, int in_iLen, int in_iCount,
                                               _TBX_S_MPI_MON_KDG_RECIPES** out_ppRecords) {
    return ParseList(in_pData, in_iLen, in_iCount, 20, "TBX_F_MPI_MON_PR_KDG_ParserRecipesRespBody",
                     out_ppRecords, [](Items& it, _TBX_S_MPI_MON_KDG_RECIPES& m) {
                         // A record reads its week int first, then five texts in order; a failed
                         // item stops the parse.
                         return it.Int(&m.iWeek, "iWeek") &&
                                it.Text(m.sRtName, sizeof m.sRtName, "sRtName") &&
                                it.Text(m.sMenuName, sizeof m.sMenuName, "sMenuName") &&
                                it.Text(m.sBigPicUrl, sizeof m.sBigPicUrl, "sBigPicUrl") &&
                                it.Text(m.sSmallPicUrl, sizeof m.sSmallPicUrl, "sSmallPicUrl") &&
                                it.Text(m.sMenuText, sizeof m.sMenuText, "sMenuText");
                     });
}

int TBX_F_MPI_MON_PR_KDG_ParserCurriculumRespBody(const unsigned char* in_pData, int in_iLen, int in_iCount,
                                                  _TBX_S_MPI_MON_KDG_CURRICULUM** out_ppRecords) {
    return ParseList(in_pData, in_iLen, in_iCount, 14, "TBX_F_MPI_MON_PR_KDG_ParserCurriculumRespBody",
                     out_ppRecords, [](Items& it, _TBX_S_MPI_MON_KDG_CURRICULUM& m) {
                         // Needs at least 14 bytes per record: the week int, then three texts.
                         return it.Int(&m.iWeek, "iWeek") &&
                                it.Text(m.sCtName, sizeof m.sCtName, "sCtName") &&
                                it.Text(m.sCurriName, sizeof m.sCurriName, "sCurriName") &&
                                it.Text(m.sCurriContent, sizeof m.sCurriContent, "sCurriContent");
                     });
}
