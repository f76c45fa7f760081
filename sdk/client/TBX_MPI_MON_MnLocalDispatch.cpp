/*
 * Answers monitoring-client function calls locally, from the client's in-memory node and device
 * lists. CallProcess checks its arguments, locks the client's local-mode mutex and wraps the
 * request in a Call, then switches on the function id to one handler. Most handlers check the
 * body's length and text fields, echo the body into the caller's reply buffer through
 * AllowRespBodyDataBufEx, and patch reply fields at fixed offsets before setting the result code.
 * Handlers that change the lists write the node and/or device list files afterwards, while the
 * UDMK handlers reload the lists from file and append tagged fields with the DS_CPX AddData calls.
 * The reply buffer belongs to the caller, can be moved by realloc during a call, and is released
 * with ReleaseRespDataBuf.
 */
#include "TBX_MPI_MON_MnLocalDispatch.h"

#include "TBX_DS_Complex.h"
#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_FuncCode.h"
#include "TBX_MPI_MON_PrDevList.h"
#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_SYS_ByteCursor.h"
#include "TBX_SYS_Random.h"
#include "TBX_SYS_Thread.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// Result codes written to *pdwResult. CallProcess presets kFail, so a handler that returns early
// after a failed Echo leaves kFail in place.
constexpr uint32_t kOk = 0;
constexpr uint32_t kFail = 1;
// NodeInfo reports kNotFound for an unknown node id; QueryDevInfo and the MONA_MODIFY_NODE_NAME
// route report kNoObject for a missing device or node.
constexpr uint32_t kNotFound = 6;
// Set when the body is shorter than a handler's layout needs or when a text field has no
// terminating zero inside it.
constexpr uint32_t kBadParam = 13;
constexpr uint32_t kNoObject = 49;

// One call: the body, the reply buffer and the server result.
struct Call {
    _TBX_S_MPI_MON_CLIENT_DATA* pClient;
    _TBX_S_MPI_MON_MNLD_LOCAL_LIST* pList;
    // The request body is read only and borrowed for the call. CallProcess has already checked
    // that iLen is non-negative and that pBody is non-null whenever iLen is positive.
    const unsigned char* pBody;
    int iLen;
    // Preset to kFail by CallProcess; each handler writes its own result over it.
    uint32_t* pdwResult;
    // The caller's reply buffer, its capacity and the reply length. The buffer can be reallocated,
    // so code running after a growth must read *ppBuf again rather than keep an older pointer.
    unsigned char** ppBuf;
    int* piCap;
    int* piLen;

    // Returns void, so a handler can write `return c.Result(...)` to set the result and leave in
    // one step.
    void Result(uint32_t in_dwResult) const { *pdwResult = in_dwResult; }
    // The reply as a copy of the body grown to in_iTotal bytes (zeros after the body); null
    // with result 1 when it cannot be had.
    unsigned char* Echo(int in_iTotal = 0) const {
        // The total passed is the larger of in_iTotal and iLen, so it is never below the body
        // length, which AllowRespBodyDataBufEx would refuse. Example: Echo() on a 140-byte body
        // gives a 140-byte reply; AddDevNode with 4 channels asks for 580 bytes.
        unsigned char* p = TBX_F_MPI_MON_MNLD_AllowRespBodyDataBufEx(
            pBody, iLen, in_iTotal > iLen ? in_iTotal : iLen, ppBuf, piCap, piLen);
        if (p == nullptr) {
            Result(kFail);
        }
        return p;
    }
    // A text field of the body: the text before its zero, or false when the field has none
    // (a text running to the field's end is refused, never read past it).
    bool Text(int in_iAt, int in_iField, std::string* out_sText) const {
        // The field is clamped to the bytes left in the body. Example: iLen 50, in_iAt 44 and
        // in_iField 32 give 6. An offset at or past the end leaves a non-positive field, so the
        // text is refused.
        const int field = in_iField < iLen - in_iAt ? in_iField : iLen - in_iAt;
        if (field <= 0) {
            return false;
        }
        const char* p = reinterpret_cast<const char*>(pBody + in_iAt);
        // If strnlen reaches the whole field, there is no zero inside it, so the field is refused
        // instead of being read past its end.
        const size_t n = strnlen(p, static_cast<size_t>(field));
        if (n == static_cast<size_t>(field)) {
            return false;
        }
        out_sText->assign(p, n);
        return true;
    }
    // Fields at an offset of the body, read through a cursor over its iLen bytes (zero past
    // them; the handlers check the body's length first).
    tbxbo::Reader At(int in_iAt) const {
        // A negative iLen would give an empty cursor. Each U16, U32 and I32 read below opens a
        // fresh cursor at its offset.
        tbxbo::Reader r(pBody, iLen > 0 ? static_cast<size_t>(iLen) : 0);
        r.Seek(static_cast<uint64_t>(in_iAt));
        return r;
    }
    uint16_t U16(int in_iAt) const { return At(in_iAt).U16(); }
    uint32_t U32(int in_iAt) const { return At(in_iAt).U32(); }
    int32_t I32(int in_iAt) const { return At(in_iAt).I32(); }
    // The device named by the body's id at 4, with the reply echoed into *out_pReply; null
    // with the result set when the body is shorter than in_iMin or its id has no end (13),
    // the reply cannot be had (1) or no device has the id (in_dwMissing).
    const _TBX_S_MPI_MON_MNLD_LOCAL_DEV* EchoDev(int in_iMin, uint32_t in_dwMissing,
                                                 unsigned char** out_pReply) const {
        std::string devId;
        // The length is checked before the id text, so the 32-byte id at 4 and any later field the
        // caller reads lie inside the body.
        if (iLen < in_iMin || !Text(4, 32, &devId)) {
            Result(kBadParam);
            return nullptr;
        }
        *out_pReply = Echo();
        if (*out_pReply == nullptr) {
            return nullptr;
        }
        const _TBX_S_MPI_MON_MNLD_LOCAL_DEV* dev =
            TBX_F_MPI_MON_MNLD_DM_QueryDevByDevId(pList, devId.c_str());
        if (dev == nullptr) {
            Result(in_dwMissing);
        }
        return dev;
    }
};

void Show(const char* in_sText) {
    TBX_F_LOG_SR_ShowInfo(in_sText);
}

// True only when the list write returns 1; the same holds for WriteDevs.
bool WriteNodes(const Call& c) {
    return TBX_F_MPI_MON_MNLD_DM_NodeListWriteFile(c.pList) == 1;
}

bool WriteDevs(const Call& c) {
    return TBX_F_MPI_MON_MNLD_DM_DevListWriteFile(c.pList) == 1;
}

void PutText(unsigned char* p, const char* in_sText, int in_iField) {
    tbxbo::PutText(p, in_sText, in_iField);
}

void Random(char* out_sText, size_t in_ulSize) {
    // The decimal text of a 32-bit value is at most 10 digits, which fits the 32-byte buffer with
    // its zero.
    snprintf(out_sText, in_ulSize, "%u", TBX_F_SYS_Random32());
}

void Token(const Call& c) {
    // At least 129 bytes are needed, so the token field starting at 128 holds at least one byte.
    if (c.iLen < 129) {
        return c.Result(kBadParam);
    }
    unsigned char* r = c.Echo();
    if (r == nullptr) {
        return;
    }
    char text[32];
    Random(text, sizeof text);
    // The field is limited to the bytes the reply has past 128. Example: iLen 140 gives 12 bytes,
    // and iLen 200 gives the full 32.
    const int field = c.iLen - 128 < 32 ? c.iLen - 128 : 32;
    PutText(r + 128, text, field);
    c.Result(kOk);
}

void LoginEx(const Call& c) {
    // Every offset written below ends before 1608, so the 1668-byte minimum covers all of them.
    if (c.iLen < 1668) {
        return c.Result(kBadParam);
    }
    unsigned char* r = c.Echo();
    if (r == nullptr) {
        return;
    }
    tbxbo::Put32(r + 1264, TBX_F_SYS_Random32());
    tbxbo::Put32(r + 1268, 1);
    tbxbo::Put32(r + 1336, 0);
    // The current time in seconds, cut to 32 bits.
    tbxbo::Put32(r + 1340, static_cast<uint32_t>(time(nullptr)));
    tbxbo::Put32(r + 1344, 0);
    tbxbo::Put32(r + 1600, 0);
    tbxbo::Put32(r + 1604, 0);
    c.Result(kOk);
}

void QueryUserAtAuthSrv(const Call& c) {
    if (c.iLen < 36) {
        return c.Result(kBadParam);
    }
    unsigned char* r = c.Echo();
    if (r == nullptr) {
        return;
    }
    // The 4-byte value at 32 needs the 36-byte minimum checked above.
    tbxbo::Put32(r + 32, 1);
    // Zeroes from 36 up to the body's end, at most up to 100. Example: iLen 36 clears nothing,
    // iLen 60 clears 24 bytes, and iLen 200 clears 64.
    const int end = c.iLen < 100 ? c.iLen : 100;
    memset(r + 36, 0, static_cast<size_t>(end - 36));
    c.Result(kOk);
}

// An echo with a count of 0 at the offset.
void EmptyCount(const Call& c, int in_iAt) {
    // The length check guarantees the 4-byte count at in_iAt lies inside the echoed reply.
    if (c.iLen < in_iAt + 4) {
        return c.Result(kBadParam);
    }
    unsigned char* r = c.Echo();
    if (r == nullptr) {
        return;
    }
    tbxbo::Put32(r + in_iAt, 0);
    c.Result(kOk);
}

// The body is returned unchanged. On failure Echo has already set kFail.
void Echo(const Call& c) {
    if (c.Echo() != nullptr) {
        c.Result(kOk);
    }
}

void AddNode(const Call& c) {
    std::string name;
    std::string devId;
    // Body layout: I32 at 4, U32 at 8, name at 12 and device id at 44, each 32 bytes; the new node
    // id goes to 76. The I32 and U32 take the node-type and parent-id places, matching the calls
    // in AddDirNode and AddP2pDevNode.
    if (c.iLen < 80 || !c.Text(12, 32, &name) || !c.Text(44, 32, &devId)) {
        return c.Result(kBadParam);
    }
    unsigned char* r = c.Echo();
    if (r == nullptr) {
        return;
    }
    _TBX_S_MPI_MON_MNLD_LOCAL_NODE* node =
        TBX_F_MPI_MON_MNLD_DM_AddNode(c.pList, c.I32(4), c.U32(8), name.c_str(), devId.c_str());
    if (node == nullptr) {
        return c.Result(kFail);
    }
    tbxbo::Put32(r + 76, node->dwNodeId);
    // When the file write fails, the node stays in memory and the result is kFail.
    c.Result(WriteNodes(c) ? kOk : kFail);
}

void DelNode(const Call& c, bool in_bBoth) {
    if (c.iLen < 8) {
        return c.Result(kBadParam);
    }
    // Echoes exactly the body. Only this handler logs a failure to get the reply buffer before
    // setting kFail.
    unsigned char* r = TBX_F_MPI_MON_MNLD_AllowRespBodyDataBuf(c.pBody, c.iLen, c.ppBuf, c.piCap, c.piLen);
    if (r == nullptr) {
        Show("分配应答包体缓冲区失败.");
        return c.Result(kFail);
    }
    // The return of DelNode is not checked, so an unknown node id still ends in kOk.
    TBX_F_MPI_MON_MNLD_DM_DelNode(c.pList, c.U32(4));
    // For the device-node route (in_bBoth) the device list is written as well. Write failures are
    // only logged, and the result stays kOk.
    if (in_bBoth && !WriteDevs(c)) {
        Show("将设备列表写入文件失败.");
    }
    if (!WriteNodes(c)) {
        Show(in_bBoth ? "将结点列表写入文件失败." : "删除目录结点，将结点列表写入文件失败.");
    }
    c.Result(kOk);
}

void NodeInfo(const Call& c) {
    if (c.iLen < 80) {
        return c.Result(kBadParam);
    }
    // The lookup happens before the echo; a missing node still gets the echoed reply, with the
    // result set to kNotFound.
    const _TBX_S_MPI_MON_MNLD_LOCAL_NODE* node = TBX_F_MPI_MON_MNLD_DM_QueryNodeByNodeId(c.pList, c.U32(4));
    unsigned char* r = c.Echo();
    if (r == nullptr) {
        return;
    }
    if (node == nullptr) {
        return c.Result(kNotFound);
    }
    // The reply carries type at 8, parent at 12, name at 16 and device id at 48, all inside the
    // 80-byte minimum.
    tbxbo::Put32(r + 8, node->dwNodeType);
    tbxbo::Put32(r + 12, node->dwParentNodeId);
    PutText(r + 16, node->sNodeName, 32);
    PutText(r + 48, node->sDevId, 32);
    c.Result(kOk);
}

void AddDev(const Call& c) {
    std::string conn;
    // Body layout: I32 at 4, U32 at 8, connection text at 12 up to 1024 bytes, I32 at 1036; the
    // new device id goes to 1040..1072. The three numbers take AddDev's camera-flag, vendor and
    // connection-mode places, as in AddP2pDevNode.
    if (c.iLen < 1072 || !c.Text(12, 1024, &conn)) {
        return c.Result(kBadParam);
    }
    unsigned char* r = c.Echo();
    if (r == nullptr) {
        return;
    }
    // Connection texts of 256 characters or more end in kFail. The reply has already been echoed
    // by this point.
    if (conn.size() >= 256) {
        return c.Result(kFail);
    }
    _TBX_S_MPI_MON_MNLD_LOCAL_DEV* dev =
        TBX_F_MPI_MON_MNLD_DM_AddDev(c.pList, c.I32(4), c.U32(8), conn.c_str(), c.I32(1036), 0, 0);
    if (dev == nullptr) {
        return c.Result(kFail);
    }
    PutText(r + 1040, dev->sDevId, 32);
    c.Result(WriteDevs(c) ? kOk : kFail);
}

void DelDev(const Call& c) {
    std::string devId;
    // No separate length check is needed: a body of 4 bytes or fewer leaves Text no field, so it
    // refuses the id.
    if (!c.Text(4, 32, &devId)) {
        return c.Result(kBadParam);
    }
    if (c.Echo() == nullptr) {
        return;
    }
    if (TBX_F_MPI_MON_MNLD_DM_DelDev(c.pList, devId.c_str()) != 1) {
        return c.Result(kFail);
    }
    c.Result(WriteDevs(c) ? kOk : kFail);
}

void ModifyConnParam(const Call& c) {
    std::string devId;
    // A 36-byte body passes this check, but the connection text at 36 then has no field, so it is
    // refused further down with kBadParam.
    if (c.iLen < 36 || !c.Text(4, 32, &devId)) {
        return c.Result(kBadParam);
    }
    if (c.Echo() == nullptr) {
        return;
    }
    _TBX_S_MPI_MON_MNLD_LOCAL_DEV* dev = TBX_F_MPI_MON_MNLD_DM_QueryDevByDevId(c.pList, devId.c_str());
    // A missing device ends in kFail here, whereas the query handlers use their own codes.
    if (dev == nullptr) {
        return c.Result(kFail);
    }
    std::string conn;
    if (!c.Text(36, 1024, &conn) || conn.size() >= 256) {
        return c.Result(kBadParam);
    }
    // An unchanged connection text succeeds without rewriting the file.
    if (conn == dev->sConnParam) {
        return c.Result(kOk);
    }
    tbxbo::CopyText(dev->sConnParam, sizeof dev->sConnParam, conn.c_str());
    // After the copy, the device's srid is parsed again from the new connection text, and then the
    // device list is written.
    TBX_F_MPI_MON_MNLD_DM_ParserDevSrid(dev);
    c.Result(WriteDevs(c) ? kOk : kFail);
}

// Renames a node; the name field runs from 8 to the body's end, at most 128 bytes.
void ModifyNodeName(const Call& c, uint32_t in_dwUnknown) {
    if (c.iLen < 8) {
        return c.Result(kBadParam);
    }
    if (c.Echo() == nullptr) {
        return;
    }
    // in_dwUnknown is kNoObject for MONA_MODIFY_NODE_NAME and kFail for MONA_MPR_MODIFY_NODE_NAME.
    _TBX_S_MPI_MON_MNLD_LOCAL_NODE* node = TBX_F_MPI_MON_MNLD_DM_QueryNodeByNodeId(c.pList, c.U32(4));
    if (node == nullptr) {
        return c.Result(in_dwUnknown);
    }
    std::string name;
    // At least 9 bytes are needed, so the 8-byte check above is not enough by itself.
    if (!c.Text(8, 128, &name)) {
        return c.Result(kBadParam);
    }
    if (name == node->sNodeName) {
        return c.Result(kOk);
    }
    tbxbo::CopyText(node->sNodeName, sizeof node->sNodeName, name.c_str());
    c.Result(WriteNodes(c) ? kOk : kFail);
}

void QueryDevInfo(const Call& c) {
    unsigned char* r = nullptr;
    // A missing device ends in kNoObject here, while QueryDevState and DevConnectInfo use kFail.
    const _TBX_S_MPI_MON_MNLD_LOCAL_DEV* dev = c.EchoDev(1612, kNoObject, &r);
    if (dev == nullptr) {
        return;
    }
    tbxbo::Put32(r + 36, static_cast<uint32_t>(dev->iDevType));
    tbxbo::Put32(r + 40, static_cast<uint32_t>(dev->iConnMode));
    tbxbo::Put32(r + 44, dev->dwVendorId);
    // The connection text goes into a 1024-byte field at 48, followed by an empty 32-byte text at
    // 1072 and fixed flag values from 1584 to 1608, all inside the 1612-byte minimum.
    PutText(r + 48, dev->sConnParam, 1024);
    PutText(r + 1072, "", 32);
    tbxbo::Put32(r + 1584, 1);
    tbxbo::Put32(r + 1592, 0);
    tbxbo::Put32(r + 1600, 1);
    tbxbo::Put32(r + 1608, 0);
    c.Result(kOk);
}

void QueryDevState(const Call& c) {
    unsigned char* r = nullptr;
    // Any device that exists is reported with the value 1 at 36.
    if (c.EchoDev(40, kFail, &r) == nullptr) {
        return;
    }
    tbxbo::Put32(r + 36, 1);
    c.Result(kOk);
}

void QueryDevList(const Call& c) {
    if (c.iLen < 12) {
        return c.Result(kBadParam);
    }
    // Two passes over the same node list, both under the mutex: the first counts the children of
    // the parent id at 4, the second writes them, so the count matches the records.
    const uint32_t parent = c.U32(4);
    int count = 0;
    for (const _TBX_S_MPI_MON_MNLD_LOCAL_NODE* n = c.pList->pNodeHead; n != nullptr; n = n->pNext) {
        count += n->dwParentNodeId == parent ? 1 : 0;
    }
    unsigned char* r =
        TBX_F_MPI_MON_MNLD_AllowRespBodyDataBufEx(c.pBody, 12, 12 + count * 92, c.ppBuf, c.piCap, c.piLen);
    if (r == nullptr) {
        return c.Result(kFail);
    }
    tbxbo::Put32(r + 8, static_cast<uint32_t>(count));
    unsigned char* e = r + 12;
    for (const _TBX_S_MPI_MON_MNLD_LOCAL_NODE* n = c.pList->pNodeHead; n != nullptr; n = n->pNext) {
        if (n->dwParentNodeId != parent) {
            continue;
        }
        // Each record fills 76 of its 92 bytes (three values, a 32-byte name and a 32-byte device
        // id). The last 16 bytes stay zero because the buffer was cleared when it was grown.
        tbxbo::Put32(e, n->dwNodeId);
        tbxbo::Put32(e + 4, n->dwParentNodeId);
        tbxbo::Put32(e + 8, n->dwNodeType);
        PutText(e + 12, n->sNodeName, 32);
        PutText(e + 44, n->sDevId, 32);
        e += 92;
    }
    c.Result(kOk);
}

void DevIdByConnParam(const Call& c) {
    std::string conn;
    // Connection text at 4, up to 1024 bytes; the matching device id goes to 1028..1060, which is
    // the minimum length.
    if (c.iLen < 1060 || !c.Text(4, 1024, &conn)) {
        return c.Result(kBadParam);
    }
    unsigned char* r = c.Echo();
    if (r == nullptr) {
        return;
    }
    // Linear search: the first device whose connection text matches exactly gives the id, and no
    // match ends in kFail.
    for (const _TBX_S_MPI_MON_MNLD_LOCAL_DEV* d = c.pList->pDevHead; d != nullptr; d = d->pNext) {
        if (conn == d->sConnParam) {
            PutText(r + 1028, d->sDevId, 32);
            return c.Result(kOk);
        }
    }
    c.Result(kFail);
}

void AddDirNode(const Call& c) {
    std::string name;
    // Parent id at 4 and name at 8 (up to 128 bytes); the new node id goes to 136. The node is
    // added with type 0 and an empty device id.
    if (c.iLen < 140 || !c.Text(8, 128, &name)) {
        return c.Result(kBadParam);
    }
    unsigned char* r = c.Echo();
    if (r == nullptr) {
        return;
    }
    _TBX_S_MPI_MON_MNLD_LOCAL_NODE* node =
        TBX_F_MPI_MON_MNLD_DM_AddNode(c.pList, 0, c.U32(4), name.c_str(), "");
    if (node == nullptr) {
        return c.Result(kFail);
    }
    tbxbo::Put32(r + 136, node->dwNodeId);
    c.Result(WriteNodes(c) ? kOk : kFail);
}

// The fields of a device added with its connection data.
struct DevFields {
    std::string name, srid, addr, user, pwd;
};

// Returns 0 on success or a refused body, 1 when the reply buffer fails, 2 when the device node
// fails, and 3 when a camera or a file write fails. CallProcess passes this value back as its
// return.
int AddDevNode(const Call& c) {
    DevFields f;
    if (c.iLen < 380 || !c.Text(8, 128, &f.name) || !c.Text(144, 32, &f.srid) || !c.Text(176, 128, &f.addr) ||
        !c.Text(308, 32, &f.user) || !c.Text(340, 32, &f.pwd)) {
        c.Result(kBadParam);
        return 0;
    }
    const int channels = static_cast<int>(c.U16(372));
    // The cap keeps the reply at most 380 + 257 × 40 = 10660 bytes and the camera numbers at three
    // digits.
    if (channels > 256) {
        c.Result(kBadParam);
        return 0;
    }
    // 380 bytes of body, then one 40-byte record for the device and one per channel. Example: 4
    // channels give 380 + 5 × 40 = 580 bytes.
    unsigned char* r = c.Echo(380 + (channels + 1) * 40);
    if (r == nullptr) {
        return 1;
    }
    // The record count is written before the nodes are added, and it stays even if a later step
    // fails.
    tbxbo::Put32(r + 376, static_cast<uint32_t>(channels + 1));
    const uint32_t parent = c.U32(4);
    const int mode = c.I32(136);
    const int vendor = c.I32(140);
    const uint16_t port = c.U16(304);
    const int stream = static_cast<int>(c.U16(374));
    uint32_t devNode = 0;
    char devId[32] = {};
    // The device itself is added with camera flag 0 under the parent id, with the channel count
    // passed in the channel place. Its node id and device id fill record 0.
    if (TBX_F_MPI_MON_MNLD_PDP_AddP2pDevNode(c.pClient, 0, parent, f.name.c_str(), mode, vendor,
                                             f.srid.c_str(), f.addr.c_str(), port, f.user.c_str(),
                                             f.pwd.c_str(), channels, stream, &devNode, devId) != 1) {
        c.Result(kFail);
        return 2;
    }
    unsigned char* e = r + 380;
    tbxbo::Put32(e, devNode);
    tbxbo::Put32(e + 4, parent);
    PutText(e + 8, devId, 32);
    for (int i = 0; i < channels; ++i) {
        // The camera name is cut to fit its 128-byte field, the number kept.
        char camName[140];
        // 123 name characters, a space, at most 3 digits (the channel is at most 256) and the zero
        // add up to at most 128 bytes.
        snprintf(camName, sizeof camName, "%.123s %d", f.name.c_str(), i + 1);
        uint32_t camNode = 0;
        char camId[32] = {};
        // Each camera is added with flag 1 under the new device node, with channel i.
        if (TBX_F_MPI_MON_MNLD_PDP_AddP2pDevNode(c.pClient, 1, devNode, camName, mode, vendor, f.srid.c_str(),
                                                 f.addr.c_str(), port, f.user.c_str(), f.pwd.c_str(), i,
                                                 stream, &camNode, camId) != 1) {
            // Nothing of the request stays: the device node takes its cameras and devices along.
            TBX_F_MPI_MON_MNLD_DM_DelNode(c.pList, devNode);
            c.Result(kFail);
            return 3;
        }
        // Record i + 1 is computed from r each time, so record 0 (the device) is never
        // overwritten.
        e = r + 380 + (i + 1) * 40;
        tbxbo::Put32(e, camNode);
        tbxbo::Put32(e + 4, devNode);
        PutText(e + 8, camId, 32);
    }
    // If the device write fails, the node write is skipped by the short-circuit.
    if (!WriteDevs(c) || !WriteNodes(c)) {
        // Not kept: memory goes back to the files' state (written again if one of them was).
        TBX_F_MPI_MON_MNLD_DM_DelNode(c.pList, devNode);
        WriteDevs(c);
        WriteNodes(c);
        c.Result(kFail);
        return 3;
    }
    c.Result(kOk);
    return 0;
}

void AddCameraNode(const Call& c) {
    DevFields f;
    // The 412-byte minimum covers the reply's node id at 376 and the device id at 380..412.
    // Channel (U16 at 372) and stream (U16 at 374) come from the body as given.
    if (c.iLen < 412 || !c.Text(8, 128, &f.name) || !c.Text(144, 32, &f.srid) || !c.Text(176, 128, &f.addr) ||
        !c.Text(308, 32, &f.user) || !c.Text(340, 32, &f.pwd)) {
        return c.Result(kBadParam);
    }
    unsigned char* r = c.Echo();
    if (r == nullptr) {
        return;
    }
    uint32_t node = 0;
    char devId[32] = {};
    if (TBX_F_MPI_MON_MNLD_PDP_AddP2pDevNode(c.pClient, 1, c.U32(4), f.name.c_str(), c.I32(136), c.I32(140),
                                             f.srid.c_str(), f.addr.c_str(), c.U16(304), f.user.c_str(),
                                             f.pwd.c_str(), static_cast<int>(c.U16(372)),
                                             static_cast<int>(c.U16(374)), &node, devId) != 1) {
        return c.Result(kFail);
    }
    tbxbo::Put32(r + 376, node);
    PutText(r + 380, devId, 32);
    // A write failure gives kFail, but the camera node stays in memory.
    c.Result(WriteDevs(c) && WriteNodes(c) ? kOk : kFail);
}

void ModifyP2pDevParam(const Call& c) {
    std::string srid, user, pwd;
    // Node id at 4, srid at 40, user at 72, password at 104, then a U32 at 136 and an I32 at 140,
    // all inside the 144-byte minimum.
    if (c.iLen < 144 || !c.Text(40, 32, &srid) || !c.Text(72, 32, &user) || !c.Text(104, 32, &pwd)) {
        return c.Result(kBadParam);
    }
    if (c.Echo() == nullptr) {
        return;
    }
    if (TBX_F_MPI_MON_MNLD_DM_ModifyDvrParam(c.pList, c.U32(4), srid.c_str(), user.c_str(), pwd.c_str(),
                                             c.U32(136), c.I32(140)) != 1) {
        Show("修改DVR设备参数失败.");
        return c.Result(kFail);
    }
    // File write failures are only logged; once the change has been applied the result is kOk.
    if (!WriteDevs(c)) {
        Show("将设备列表写入文件失败.");
    }
    if (!WriteNodes(c)) {
        Show("将结点列表写入文件失败.");
    }
    c.Result(kOk);
}

void ModifyDevConnParam(const Call& c) {
    std::string srid, addr, user, pwd;
    // Node id at 4, srid at 8, address at 40 (up to 128 bytes), port at 168, user at 172, password
    // at 204, channel at 236, a U16 at 238 and a U32 at 240, all inside the 244-byte minimum.
    if (c.iLen < 244 || !c.Text(8, 32, &srid) || !c.Text(40, 128, &addr) || !c.Text(172, 32, &user) ||
        !c.Text(204, 32, &pwd)) {
        return c.Result(kBadParam);
    }
    if (c.Echo() == nullptr) {
        return;
    }
    // Channel 0xFFFF keeps each camera's channel, as the server does.
    const uint16_t channel = c.U16(236);
    if (TBX_F_MPI_MON_MNLD_DM_ModifyCommonDevParam(
            c.pList, c.U32(4), srid.c_str(), addr.c_str(), c.U16(168), user.c_str(), pwd.c_str(),
            channel == 0xFFFF ? -1 : channel, c.U32(240), static_cast<int>(c.U16(238))) != 1) {
        Show("修改通用设备参数失败.");
        return c.Result(kFail);
    }
    c.Result(kOk);
}

void DevConnectInfo(const Call& c) {
    unsigned char* r = nullptr;
    // The 436-byte minimum covers the device id and the fixed fields up to 180, plus at least 256
    // bytes of connection text.
    const _TBX_S_MPI_MON_MNLD_LOCAL_DEV* dev = c.EchoDev(436, kFail, &r);
    if (dev == nullptr) {
        return;
    }
    tbxbo::Put32(r + 168, static_cast<uint32_t>(dev->iDevType));
    tbxbo::Put32(r + 172, static_cast<uint32_t>(dev->iConnMode));
    tbxbo::Put32(r + 176, dev->dwVendorId);
    // The text field is clamped to the body. Example: iLen 436 gives 256 bytes, and iLen 1204 or
    // more gives the full 1024.
    const int field = c.iLen - 180 < 1024 ? c.iLen - 180 : 1024;
    PutText(r + 180, dev->sConnParam, field);
    c.Result(kOk);
}

bool LoadLists(const Call& c) {
    // Reloads both lists from their files into pList, replacing the in-memory state before the
    // UDMK and V3 handlers build their replies.
    if (TBX_F_MPI_MON_MNLD_DM_ReadLocalList(c.pList) != 1) {
        Show("读取本地列表失败.");
        c.Result(kFail);
        return false;
    }
    return true;
}

void UdmkDevList(const Call& c) {
    if (c.iLen < 8) {
        return c.Result(kBadParam);
    }
    if (!LoadLists(c)) {
        return;
    }
    // The reply starts as the first 8 body bytes; the node records are then appended after them,
    // extending *piLen.
    unsigned char* r = TBX_F_MPI_MON_MNLD_AllowRespBodyDataBufEx(c.pBody, 8, 8, c.ppBuf, c.piCap, c.piLen);
    if (r == nullptr) {
        return c.Result(kFail);
    }
    int count = 0;
    if (TBX_F_MPI_MON_MNLD_KHR_GetUdmkDevList(c.pClient, c.ppBuf, c.piCap, c.piLen, &count) != 1) {
        return c.Result(kFail);
    }
    // Uses *c.ppBuf afresh because appending can move the buffer; the count at 4 is the number of
    // appended records.
    tbxbo::Put32(*c.ppBuf + 4, static_cast<uint32_t>(count));
    c.Result(kOk);
}

// The V3 node list: the 8-byte request followed by one 180-byte record per local node, the
// device's vendor on device nodes, every node online with PTZ and talk.
void QueryDevListV3(const Call& c) {
    if (c.iLen < 8) {
        return c.Result(kBadParam);
    }
    Show("开始读取本地列表.");
    if (!LoadLists(c)) {
        return;
    }
    // The buffer is sized from QueryNodeNum, and the loop then walks pNodeHead, writing one
    // fixed-size record per node.
    const int count = TBX_F_MPI_MON_MNLD_DM_QueryNodeNum(c.pList);
    unsigned char* r = TBX_F_MPI_MON_MNLD_AllowRespBodyDataBufEx(
        c.pBody, 8, 8 + count * TBX_D_SMP_COM_BODY_MONA_DEV_NODE_V3_SIZE, c.ppBuf, c.piCap, c.piLen);
    if (r == nullptr) {
        Show("分配应答包体缓冲区失败.");
        return c.Result(kFail);
    }
    tbxbo::Put32(r + 4, static_cast<uint32_t>(count));
    unsigned char* e = r + 8;
    for (const _TBX_S_MPI_MON_MNLD_LOCAL_NODE* n = c.pList->pNodeHead; n != nullptr; n = n->pNext) {
        const _TBX_S_MPI_MON_MNLD_LOCAL_DEV* dev =
            n->sDevId[0] != '\0' ? TBX_F_MPI_MON_MNLD_DM_QueryDevByDevId(c.pList, n->sDevId) : nullptr;
        _TBX_S_MPI_MON_DEV_NODE v{};
        v.dwNodeId = n->dwNodeId;
        v.dwParentNodeId = n->dwParentNodeId;
        v.iNodeType = static_cast<int32_t>(n->dwNodeType);
        // The vendor id is cut to 16 bits.
        v.usVendorId = dev != nullptr ? static_cast<uint16_t>(dev->dwVendorId) : 0;
        tbxbo::CopyText(v.sNodeName, 32, n->sNodeName);
        tbxbo::CopyText(v.sDevId, sizeof v.sDevId, n->sDevId);
        v.ucIfPtz = 1;
        v.ucIfVocTalk = 1;
        v.ucIfOnline = 1;
        TBX_F_SMP_COM_BODY_MONA_DEV_NODE_V3_Write(&v, e, TBX_D_SMP_COM_BODY_MONA_DEV_NODE_V3_SIZE);
        e += TBX_D_SMP_COM_BODY_MONA_DEV_NODE_V3_SIZE;
    }
    c.Result(kOk);
}

void UdmkUserLogin(const Call& c) {
    if (!LoadLists(c)) {
        return;
    }
    *c.piLen = 0;
    if (TBX_F_MPI_MON_MNLD_PDP_MONA_UDMK_USER_LOGIN_Resp(
            c.pClient, TBX_F_SYS_Random32() + 1, static_cast<uint32_t>(time(nullptr)), "local", "v2.2.2.2", 1,
            "", TBX_F_MPI_MON_MNLD_DM_QueryNodeNum(c.pList), "", c.ppBuf, c.piCap, c.piLen) != 1) {
        return c.Result(kFail);
    }
    int count = 0;
    if (TBX_F_MPI_MON_MNLD_KHR_GetUdmkDevList(c.pClient, c.ppBuf, c.piCap, c.piLen, &count) != 1) {
        return c.Result(kFail);
    }
    c.Result(kOk);
}

} // namespace

unsigned char* TBX_F_MPI_MON_MNLD_AllowRespBodyDataBuf(const void* in_pBody, int in_iLen,
                                                       unsigned char** io_ppBuf, int* io_piCap,
                                                       int* out_piLen) {
    // Same as the Ex form with the total equal to the body length, so the reply is an exact copy
    // of the body.
    return TBX_F_MPI_MON_MNLD_AllowRespBodyDataBufEx(in_pBody, in_iLen, in_iLen, io_ppBuf, io_piCap,
                                                     out_piLen);
}

unsigned char* TBX_F_MPI_MON_MNLD_AllowRespBodyDataBufEx(const void* in_pBody, int in_iLen, int in_iTotal,
                                                         unsigned char** io_ppBuf, int* io_piCap,
                                                         int* out_piLen) {
    // Refuses missing outputs, a negative length, a total below the length and a missing body with
    // a positive length, all by returning null and leaving the buffer untouched.
    if (io_ppBuf == nullptr || io_piCap == nullptr || out_piLen == nullptr || in_iLen < 0 ||
        in_iTotal < in_iLen || (in_iLen > 0 && in_pBody == nullptr)) {
        return nullptr;
    }
    // A zero total still gets a one-byte buffer, so the pointer returned is never null on success
    // while *out_piLen can be 0.
    const int need = in_iTotal > 0 ? in_iTotal : 1;
    // The buffer grows only when it is missing or too small, and it never shrinks. If realloc
    // fails, the old buffer and its capacity stay as they were.
    if (*io_ppBuf == nullptr || *io_piCap < need) {
        auto* grown = static_cast<unsigned char*>(realloc(*io_ppBuf, static_cast<size_t>(need)));
        if (grown == nullptr) {
            return nullptr;
        }
        *io_ppBuf = grown;
        *io_piCap = need;
    }
    // Zeroes the whole needed length and then copies the body. Example: a 12-byte body with a
    // total of 288 gives 276 zero bytes after the body.
    memset(*io_ppBuf, 0, static_cast<size_t>(need));
    if (in_iLen > 0) {
        memcpy(*io_ppBuf, in_pBody, static_cast<size_t>(in_iLen));
    }
    *out_piLen = in_iTotal;
    return *io_ppBuf;
}

void TBX_F_MPI_MON_MNLD_ReleaseRespDataBuf(unsigned char* in_pBuf) {
    // Frees with free, matching the realloc that grew the buffer.
    free(in_pBuf);
}

_TBX_S_MPI_MON_MNLD_LOCAL_DEV*
TBX_F_MPI_MON_MNLD_CopyLocalDevList(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient) {
    if (in_hMonClient == nullptr) {
        return nullptr;
    }
    // The copy is taken under the same mutex CallProcess holds, so it never sees a handler's
    // changes half applied.
    TBX_F_THREAD_Mutex_Lock(in_hMonClient->hLocalModeMutex);
    _TBX_S_MPI_MON_MNLD_LOCAL_DEV* copy = TBX_F_MPI_MON_MNLD_DM_CopyLocalDevList(&in_hMonClient->stLocalList);
    TBX_F_THREAD_Mutex_Unlock(in_hMonClient->hLocalModeMutex);
    return copy;
}

// Builds the connection text, adds the device, then adds a node of type 2 for a camera or 1
// otherwise, linked by the device id, and returns 1 only if all three succeed. It takes no lock
// itself; the handlers here call it while CallProcess holds hLocalModeMutex.
int TBX_F_MPI_MON_MNLD_PDP_AddP2pDevNode(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int in_iCameraFlag,
                                         uint32_t in_dwParentNodeId, const char* in_sName, int in_iConnMode,
                                         int in_iVendorId, const char* in_sSrid, const char* in_sAddr,
                                         uint16_t in_usPort, const char* in_sUser, const char* in_sPwd,
                                         int in_iChannel, int in_iStreamNo, uint32_t* out_pdwNodeId,
                                         char* out_sDevId) {
    if (in_hMonClient == nullptr) {
        return 0;
    }
    _TBX_S_MPI_MON_MNLD_LOCAL_LIST* list = &in_hMonClient->stLocalList;
    char conn[1024] = {};
    if (TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam(conn, in_iVendorId, in_sSrid, in_sAddr, in_usPort, in_sUser,
                                                  in_sPwd, in_iChannel, in_iStreamNo) != 1) {
        TBX_F_LOG_SR_WriteLog(
            "TBX_F_MPI_MON_MNLD_PDP_AddP2pDevNode TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam fail.", 2);
        return 0;
    }
    _TBX_S_MPI_MON_MNLD_LOCAL_DEV* dev = TBX_F_MPI_MON_MNLD_DM_AddDev(
        list, in_iCameraFlag, static_cast<uint32_t>(in_iVendorId), conn, in_iConnMode, 0, 0);
    memset(conn, 0, sizeof conn); // holds the device's password
    if (dev == nullptr) {
        TBX_F_LOG_SR_WriteLog("TBX_F_MPI_MON_MNLD_PDP_AddP2pDevNode TBX_F_MPI_MON_MNLD_DM_AddDev fail.", 2);
        return 0;
    }
    char devId[32];
    // The id is copied locally; that copy is used for the node, for the undo, and for out_sDevId.
    tbxbo::CopyText(devId, sizeof devId, dev->sDevId);
    _TBX_S_MPI_MON_MNLD_LOCAL_NODE* node =
        TBX_F_MPI_MON_MNLD_DM_AddNode(list, in_iCameraFlag != 0 ? 2 : 1, in_dwParentNodeId, in_sName, devId);
    if (node == nullptr) {
        TBX_F_LOG_SR_WriteLog("TBX_F_MPI_MON_MNLD_PDP_AddP2pDevNode TBX_F_MPI_MON_MNLD_DM_AddNode fail.", 2);
        // If the node cannot be added, the device just added is removed, so no device is left
        // without its node.
        TBX_F_MPI_MON_MNLD_DM_DelDev(list, devId);
        return 0;
    }
    if (out_pdwNodeId != nullptr) {
        *out_pdwNodeId = node->dwNodeId;
    }
    if (out_sDevId != nullptr) {
        // Copies all 32 bytes, so out_sDevId must have room for 32.
        memcpy(out_sDevId, devId, sizeof devId);
    }
    return 1;
}

int TBX_F_MPI_MON_MNLD_CallProcess(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, uint32_t in_dwFuncId,
                                   const void* in_pBody, int in_iBodyLen, uint32_t* out_pdwResult,
                                   unsigned char** io_ppRespBuf, int* io_piRespCap, int* out_piRespLen,
                                   int /*in_iTimeout*/, int* out_piFlag) {
    // Bad arguments return 1 before the lock is taken, and *out_pdwResult is not touched.
    if (in_hMonClient == nullptr || out_pdwResult == nullptr || io_ppRespBuf == nullptr ||
        io_piRespCap == nullptr || out_piRespLen == nullptr || in_iBodyLen < 0 ||
        (in_iBodyLen > 0 && in_pBody == nullptr)) {
        return 1;
    }
    int ret = 0;
    // The mutex is held for the whole dispatch, so handlers, list reloads and file writes of one
    // client never overlap.
    TBX_F_THREAD_Mutex_Lock(in_hMonClient->hLocalModeMutex);
    if (out_piFlag != nullptr) {
        *out_piFlag = 0;
    }
    const Call c = {in_hMonClient,
                    &in_hMonClient->stLocalList,
                    static_cast<const unsigned char*>(in_pBody),
                    in_iBodyLen,
                    out_pdwResult,
                    io_ppRespBuf,
                    io_piRespCap,
                    out_piRespLen};
    *out_pdwResult = kFail;
    switch (in_dwFuncId) {
    case MONA_GET_LOGIN_TOKEN:
        Token(c);
        break;
    case MONA_LOGIN_EX:
        LoginEx(c);
        break;
    case MONA_QUERY_USER_AT_AUTHSRV:
        QueryUserAtAuthSrv(c);
        break;
    case MONA_UDMK_SET_CHARSET:
        Echo(c);
        break;
    case MONA_UDMK_GET_DEV_LIST_V1:
        UdmkDevList(c);
        break;
    case MONA_UDMK_USER_LOGIN:
        UdmkUserLogin(c);
        break;
    case MONA_ADD_NODE:
        AddNode(c);
        break;
    case MONA_DEL_NODE:
        DelNode(c, false);
        break;
    case MONA_QUERY_NODE_INFO:
        NodeInfo(c);
        break;
    case MONA_ADD_DEV:
        AddDev(c);
        break;
    case MONA_DEL_DEV:
        DelDev(c);
        break;
    case MONA_MODIFY_CONN_PARAM:
        ModifyConnParam(c);
        break;
    case MONA_MODIFY_NODE_NAME:
        ModifyNodeName(c, kNoObject);
        break;
    case MONA_QUERY_DEV_INFO:
        QueryDevInfo(c);
        break;
    case MONA_QUERY_DEV_STATE:
        QueryDevState(c);
        break;
    case MONA_QUERY_DEV_LIST:
        QueryDevList(c);
        break;
    case MONA_SET_PTZ_NAME:
        Echo(c);
        break;
    case MONA_QUERY_PTZ_NAME_LIST:
        EmptyCount(c, 36);
        break;
    case MONA_QUERY_DEVID_BY_CONNPARAM:
        DevIdByConnParam(c);
        break;
    case MONA_QUERY_DEVLIST:
    case MONA_QUERY_DEV_LIST_V2:
        EmptyCount(c, 8);
        break;
    case MONA_GET_DEV_PROMPT_LIST:
        EmptyCount(c, 4);
        break;
    case MONA_MPR_ADD_DIR_NODE:
        AddDirNode(c);
        break;
    case MONA_MPR_ADD_DEV_NODE:
        ret = AddDevNode(c);
        break;
    case MONA_MPR_DEL_DEV_NODE:
        DelNode(c, true);
        break;
    case MONA_MPR_MODIFY_P2P_DEV_PARAM:
        ModifyP2pDevParam(c);
        break;
    case MONA_MPR_ADD_CAMERA_NODE:
        AddCameraNode(c);
        break;
    case MONA_MPR_MODIFY_DEV_CONN_PARAM:
        ModifyDevConnParam(c);
        break;
    case MONA_MPR_MODIFY_NODE_NAME:
        ModifyNodeName(c, kFail);
        break;
    case MONA_GET_DEV_CONNECT_INFO:
        DevConnectInfo(c);
        break;
    case MONA_CFG_GET_VENDOR_LIST:
        EmptyCount(c, 292);
        break;
    case MONA_QUERY_DEV_LIST_V3:
        QueryDevListV3(c);
        break;
    case MONA_QUERY_DEV_LIST_V4:
    case MONA_QUERY_USER_NODE_LIST:
    case MONA_QUERY_USER_DEV_PARAM_LIST:
        EmptyCount(c, 4);
        break;
    // An unknown function id returns 1, and the result stays kFail.
    default:
        ret = 1;
        break;
    }
    TBX_F_THREAD_Mutex_Unlock(in_hMonClient->hLocalModeMutex);
    return ret;
}

int TBX_F_MPI_MON_MNLD_KHR_GetUdmkDevList(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, unsigned char** io_ppBuf,
                                          int* io_piCap, int* io_piLen, int* io_piCount) {
    if (in_hMonClient == nullptr || io_ppBuf == nullptr || io_piCap == nullptr || io_piLen == nullptr ||
        io_piCount == nullptr) {
        return 0;
    }
    const _TBX_S_MPI_MON_MNLD_LOCAL_LIST* list = &in_hMonClient->stLocalList;
    // Appends one record per node to the buffer and adds 1 to *io_piCount for each node completed.
    // The count is not reset here, so callers start it at 0.
    for (const _TBX_S_MPI_MON_MNLD_LOCAL_NODE* n = list->pNodeHead; n != nullptr; n = n->pNext) {
        // Device fields are looked up only for nodes with a non-zero type and a device id; other
        // nodes get zeros and an empty connection text.
        const _TBX_S_MPI_MON_MNLD_LOCAL_DEV* dev =
            n->dwNodeType != 0 && n->sDevId[0] != '\0'
                ? TBX_F_MPI_MON_MNLD_DM_QueryDevByDevId(list, n->sDevId)
                : nullptr;
        struct Step {
            const char* sName;
            bool bOk;
        };
        // Every append of a node runs while this array is being initialised, in order, before any
        // result is checked. After a failed append the later ones are still attempted.
        const Step steps[] = {
            {"dwNodeId", TBX_F_DS_CPX_AddData_UINT(io_ppBuf, io_piCap, io_piLen, n->dwNodeId) == 1},
            {"dwParentNodeId",
             TBX_F_DS_CPX_AddData_UINT(io_ppBuf, io_piCap, io_piLen, n->dwParentNodeId) == 1},
            {"ucNodeType", TBX_F_DS_CPX_AddData_BYTE(io_ppBuf, io_piCap, io_piLen,
                                                     static_cast<unsigned char>(n->dwNodeType)) == 1},
            {"usVendorId", TBX_F_DS_CPX_AddData_USHORT(
                               io_ppBuf, io_piCap, io_piLen,
                               static_cast<unsigned short>(dev != nullptr ? dev->dwVendorId : 0)) == 1},
            {"sNodeName", TBX_F_DS_CPX_AddData_STRING_SMALL(io_ppBuf, io_piCap, io_piLen, n->sNodeName) == 1},
            {"sDevId", TBX_F_DS_CPX_AddData_STRING_SMALL(io_ppBuf, io_piCap, io_piLen, n->sDevId) == 1},
            {"iConnMode", TBX_F_DS_CPX_AddData_INT(io_ppBuf, io_piCap, io_piLen,
                                                   dev != nullptr ? dev->iConnMode : 0) == 1},
            {"iDevType",
             TBX_F_DS_CPX_AddData_INT(io_ppBuf, io_piCap, io_piLen, dev != nullptr ? dev->iDevType : 0) == 1},
            {"iIdType", TBX_F_DS_CPX_AddData_INT(io_ppBuf, io_piCap, io_piLen, 0) == 1},
            {"sConnParam", TBX_F_DS_CPX_AddData_STRING_SMALL(io_ppBuf, io_piCap, io_piLen,
                                                             dev != nullptr ? dev->sConnParam : "") == 1},
            {"ucIfPtz", TBX_F_DS_CPX_AddData_BYTE(io_ppBuf, io_piCap, io_piLen, 0) == 1},
            {"ucIfVocTalk", TBX_F_DS_CPX_AddData_BYTE(io_ppBuf, io_piCap, io_piLen, 0) == 1},
            {"ucIfLongLat", TBX_F_DS_CPX_AddData_BYTE(io_ppBuf, io_piCap, io_piLen, 0) == 1},
            {"ucIfArming", TBX_F_DS_CPX_AddData_BYTE(io_ppBuf, io_piCap, io_piLen, 0) == 1},
            {"ucIfRecord", TBX_F_DS_CPX_AddData_BYTE(io_ppBuf, io_piCap, io_piLen, 0) == 1},
            {"iLongitude", TBX_F_DS_CPX_AddData_INT(io_ppBuf, io_piCap, io_piLen, 0) == 1},
            {"iLatitude", TBX_F_DS_CPX_AddData_INT(io_ppBuf, io_piCap, io_piLen, 0) == 1},
            {"iPromptId", TBX_F_DS_CPX_AddData_INT(io_ppBuf, io_piCap, io_piLen, 0) == 1},
            {"ucPop", TBX_F_DS_CPX_AddData_ARRAY(io_ppBuf, io_piCap, io_piLen, nullptr, 0,
                                                 TBX_D_DS_CPX_TYPE_BYTE, 0) == 1},
        };
        // Logs the first step that failed, by name, and returns 0; the records of earlier nodes
        // stay in the buffer.
        for (const Step& s : steps) {
            if (!s.bOk) {
                const std::string text =
                    std::string("TBX_F_MPI_MON_MNLD_KHR_GetUdmkDevList ") + s.sName + " fail.";
                TBX_F_LOG_SR_WriteLog(text.c_str(), 2);
                return 0;
            }
        }
        ++*io_piCount;
    }
    return 1;
}

int TBX_F_MPI_MON_MNLD_PDP_MONA_UDMK_USER_LOGIN_Resp(_TBX_S_MPI_MON_CLIENT_DATA* /*in_hMonClient*/,
                                                     uint32_t in_dwLoginId, uint32_t in_dwSrvTime,
                                                     const char* in_sSkip, const char* in_sNewVerNo,
                                                     uint32_t in_dwIfAllPop, const char* in_sRedirectAddr,
                                                     int in_iDevNodeNum, const char* in_sSrvVerNo,
                                                     unsigned char** io_ppBuf, int* io_piCap, int* io_piLen) {
    // Appends the login fields in a fixed order. The && stops at the first failure, leaving the
    // fields already appended in the buffer, and the result is 1 only if every append returns 1.
    return TBX_F_DS_CPX_AddData_UINT(io_ppBuf, io_piCap, io_piLen, in_dwLoginId) == 1 &&
                   TBX_F_DS_CPX_AddData_UINT(io_ppBuf, io_piCap, io_piLen, in_dwSrvTime) == 1 &&
                   TBX_F_DS_CPX_AddData_STRING_SMALL(io_ppBuf, io_piCap, io_piLen, in_sSkip) == 1 &&
                   TBX_F_DS_CPX_AddData_STRING_SMALL(io_ppBuf, io_piCap, io_piLen, in_sNewVerNo) == 1 &&
                   TBX_F_DS_CPX_AddData_BOOL(io_ppBuf, io_piCap, io_piLen, in_dwIfAllPop) == 1 &&
                   TBX_F_DS_CPX_AddData_ARRAY(io_ppBuf, io_piCap, io_piLen, nullptr, 0,
                                              TBX_D_DS_CPX_TYPE_BYTE, 0) == 1 &&
                   TBX_F_DS_CPX_AddData_STRING_SMALL(io_ppBuf, io_piCap, io_piLen, in_sRedirectAddr) == 1 &&
                   TBX_F_DS_CPX_AddData_INT(io_ppBuf, io_piCap, io_piLen, in_iDevNodeNum) == 1 &&
                   TBX_F_DS_CPX_AddData_STRING_SMALL(io_ppBuf, io_piCap, io_piLen, in_sSrvVerNo) == 1
               ? 1
               : 0;
}
