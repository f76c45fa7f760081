// The offline lists in memory: devices and nodes added, found, changed and removed.
#include "TBX_MPI_MON_MnLocalStore.h"

#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_SYS_Random.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

using namespace tbxmnld;

namespace {

// Parses the P2P form of a connection string; the outputs hold whatever a 255-character
// string can carry.
struct ConnFields {
    // Each text output has room for a 255-character value plus terminator.
    int iVendorId = 0;
    char sDevId[256] = {};
    char sIp[256] = {};
    unsigned short usPort = 0;
    char sUser[256] = {};
    char sPwd[256] = {};
    int iChNo = 0;
    int iStreamNo = 0;
};

// True only when the general P2P parser returns 1.
bool ParseConn(const char* text, ConnFields* f) {
    return TBX_F_MPI_MON_VCP_P2PGeneral_GetConnParam(text, &f->iVendorId, f->sDevId, sizeof f->sDevId, f->sIp,
                                                     sizeof f->sIp, &f->usPort, f->sUser, sizeof f->sUser,
                                                     f->sPwd, sizeof f->sPwd, &f->iChNo, &f->iStreamNo) == 1;
}

// Rebuilds one device's string from its parsed vendor id and the given values.
void RewriteDevConn(_TBX_S_MPI_MON_MNLD_LOCAL_LIST* list, const char* devId, bool p2pOnly, const char* srid,
                    const char* addr, uint16_t port, const char* user, const char* pwd, bool giveField5,
                    int32_t field5, uint32_t useField7, int32_t field7, const char* fn) {
    // Keeps the device's parsed vendor id and, where asked, its channel and stream; the other
    // values come from the arguments. The new string goes into the record only when it builds and
    // fits sConnParam. Any failure leaves the device unchanged.
    _TBX_S_MPI_MON_MNLD_LOCAL_DEV* dev = TBX_F_MPI_MON_MNLD_DM_QueryDevByDevId(list, devId);
    if (dev == nullptr || (p2pOnly && dev->iConnMode != TBX_D_DEV_CONN_MODE_P2P)) {
        return;
    }
    ConnFields f;
    if (!ParseConn(dev->sConnParam, &f)) {
        Log(std::string(fn) + " TBX_F_MPI_MON_VCP_P2PGeneral_GetConnParam fail.");
        return;
    }
    // A negative channel keeps the device's own.
    const int32_t ch = giveField5 && dev->iDevType == 1 && field5 >= 0 ? field5 : f.iChNo;
    // A nonzero useField7 takes field7 as the stream, whatever its sign.
    const int32_t stream = useField7 != 0 ? field7 : f.iStreamNo;
    char text[TBX_D_MPI_MON_VCP_PARAM_STR_SIZE];
    if (TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam(text, f.iVendorId, srid, addr, port, user, pwd, ch,
                                                  stream) != 1 ||
        strlen(text) >= sizeof dev->sConnParam) {
        Log(std::string(fn) + " TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam fail.");
        return;
    }
    memcpy(dev->sConnParam, text, strlen(text) + 1);
    // The cloud id kept beside the string follows it.
    if (dev->iConnMode == TBX_D_DEV_CONN_MODE_P2P) {
        TBX_F_MPI_MON_MNLD_DM_ParserDevSrid(dev);
    }
}

void FreeNode(_TBX_S_MPI_MON_MNLD_LOCAL_NODE* n) {
    free(n);
}

// Leading decimal digits of a device id, saturated; 0 when there are none.
int64_t DevIdNumber(const char* text) {
    // Reads the leading digits only: "1234abc" gives 1234 and "abc" gives 0. The check stops
    // before v * 10 + digit would pass INT64_MAX.
    int64_t v = 0;
    for (const char* c = text; *c >= '0' && *c <= '9'; ++c) {
        const int digit = *c - '0';
        if (v > (INT64_MAX - digit) / 10) {
            return INT64_MAX;
        }
        v = v * 10 + digit;
    }
    return v;
}

// The high 16 bits make the id unique and the low 16 are random. An empty list gets high half 1.
// Otherwise the largest id's high half plus 1 is used, so a largest id of 0x0003ABCD gives
// 0x0004xxxx. From high half 0xFFFF on, the lowest unused high half from 1 is taken, and false
// means all 65535 are used.
bool NewNodeId(const _TBX_S_MPI_MON_MNLD_LOCAL_LIST* list, uint32_t* out) {
    const uint32_t low = TBX_F_SYS_Random32() & 0xFFFF;
    if (list->pNodeHead == nullptr) {
        *out = 0x10000u | low;
        return true;
    }
    const uint32_t m = TBX_F_MPI_MON_MNLD_DM_QueryMacNodeId(list);
    if (m < 0xFFFF0000u) {
        *out = (((m >> 16) + 1) << 16) | low;
        return true;
    }
    std::vector<bool> used(0x10000, false);
    for (const _TBX_S_MPI_MON_MNLD_LOCAL_NODE* n = list->pNodeHead; n != nullptr; n = n->pNext) {
        // A node id shifted right by 16 is at most 0xFFFF, which always falls inside the table.
        used[n->dwNodeId >> 16] = true;
    }
    for (uint32_t h = 1; h <= 0xFFFF; ++h) {
        if (!used[h]) {
            *out = (h << 16) | low;
            return true;
        }
    }
    return false;
}

} // namespace

// Returns the list's own new record, or nullptr when the connection string is 256 characters or
// longer, no id can be made, or the allocation fails. The record is copied by AddMemDev, which
// also fills the cloud id.
_TBX_S_MPI_MON_MNLD_LOCAL_DEV* TBX_F_MPI_MON_MNLD_DM_AddDev(_TBX_S_MPI_MON_MNLD_LOCAL_LIST* io_pList,
                                                            int32_t in_iDevType, uint32_t in_dwVendorId,
                                                            const char* in_sConnParam, int32_t in_iConnMode,
                                                            int32_t in_iParam1, int32_t in_iParam2) {
    if (io_pList == nullptr || in_sConnParam == nullptr || strnlen(in_sConnParam, 256) >= 256) {
        return nullptr;
    }
    _TBX_S_MPI_MON_MNLD_LOCAL_DEV rec;
    memset(&rec, 0, sizeof rec);
    if (TBX_F_MPI_MON_MNLD_DM_CreateDevId(io_pList, rec.sDevId) != 1) {
        return nullptr;
    }
    rec.iDevType = in_iDevType;
    rec.dwVendorId = in_dwVendorId;
    memcpy(rec.sConnParam, in_sConnParam, strlen(in_sConnParam) + 1);
    rec.iConnMode = in_iConnMode;
    rec.iParam1 = in_iParam1;
    rec.iParam2 = in_iParam2;
    return TBX_F_MPI_MON_MNLD_DM_AddMemDev(io_pList, &rec);
}

// Unlinks and frees the first device with that id, and moves the tail back when that device was
// last. 0 when no device matches.
int TBX_F_MPI_MON_MNLD_DM_DelDev(_TBX_S_MPI_MON_MNLD_LOCAL_LIST* io_pList, const char* in_sDevId) {
    if (io_pList == nullptr || in_sDevId == nullptr) {
        return 0;
    }
    _TBX_S_MPI_MON_MNLD_LOCAL_DEV* prev = nullptr;
    for (_TBX_S_MPI_MON_MNLD_LOCAL_DEV* d = io_pList->pDevHead; d != nullptr; prev = d, d = d->pNext) {
        if (strcmp(d->sDevId, in_sDevId) != 0) {
            continue;
        }
        (prev != nullptr ? prev->pNext : io_pList->pDevHead) = d->pNext;
        if (io_pList->pDevTail == d) {
            io_pList->pDevTail = prev;
        }
        free(d);
        return 1;
    }
    return 0;
}

_TBX_S_MPI_MON_MNLD_LOCAL_DEV*
TBX_F_MPI_MON_MNLD_DM_QueryDevByDevId(const _TBX_S_MPI_MON_MNLD_LOCAL_LIST* in_pList, const char* in_sDevId) {
    if (in_pList == nullptr || in_sDevId == nullptr) {
        return nullptr;
    }
    for (_TBX_S_MPI_MON_MNLD_LOCAL_DEV* d = in_pList->pDevHead; d != nullptr; d = d->pNext) {
        if (strcmp(d->sDevId, in_sDevId) == 0) {
            return d;
        }
    }
    return nullptr;
}

// Deep copy in list order. It returns nullptr both for an empty list and after a failed
// allocation, which frees the part already copied.
_TBX_S_MPI_MON_MNLD_LOCAL_DEV*
TBX_F_MPI_MON_MNLD_DM_CopyLocalDevList(const _TBX_S_MPI_MON_MNLD_LOCAL_LIST* in_pList) {
    if (in_pList == nullptr) {
        return nullptr;
    }
    _TBX_S_MPI_MON_MNLD_LOCAL_DEV* head = nullptr;
    _TBX_S_MPI_MON_MNLD_LOCAL_DEV* tail = nullptr;
    for (const _TBX_S_MPI_MON_MNLD_LOCAL_DEV* d = in_pList->pDevHead; d != nullptr; d = d->pNext) {
        auto* copy =
            static_cast<_TBX_S_MPI_MON_MNLD_LOCAL_DEV*>(malloc(sizeof(_TBX_S_MPI_MON_MNLD_LOCAL_DEV)));
        if (copy == nullptr) {
            TBX_F_MPI_MON_MNLD_DM_ReleaseDevList(head);
            return nullptr;
        }
        *copy = *d;
        copy->pNext = nullptr;
        (tail != nullptr ? tail->pNext : head) = copy;
        tail = copy;
    }
    return head;
}

void TBX_F_MPI_MON_MNLD_DM_ReleaseDevList(_TBX_S_MPI_MON_MNLD_LOCAL_DEV* in_pCopy) {
    while (in_pCopy != nullptr) {
        _TBX_S_MPI_MON_MNLD_LOCAL_DEV* next = in_pCopy->pNext;
        free(in_pCopy);
        in_pCopy = next;
    }
}

// The name must be under 128 characters and a given device id under 32. A null device id leaves
// the node without a device.
_TBX_S_MPI_MON_MNLD_LOCAL_NODE*
TBX_F_MPI_MON_MNLD_DM_AddNode(_TBX_S_MPI_MON_MNLD_LOCAL_LIST* io_pList, int32_t in_iNodeType,
                              uint32_t in_dwParentNodeId, const char* in_sNodeName, const char* in_sDevId) {
    if (io_pList == nullptr || in_sNodeName == nullptr || strnlen(in_sNodeName, 128) >= 128 ||
        (in_sDevId != nullptr && strnlen(in_sDevId, 32) >= 32)) {
        return nullptr;
    }
    _TBX_S_MPI_MON_MNLD_LOCAL_NODE rec;
    memset(&rec, 0, sizeof rec);
    if (!NewNodeId(io_pList, &rec.dwNodeId)) {
        return nullptr;
    }
    rec.dwNodeType = static_cast<uint32_t>(in_iNodeType);
    rec.dwParentNodeId = in_dwParentNodeId;
    memcpy(rec.sNodeName, in_sNodeName, strlen(in_sNodeName) + 1);
    if (in_sDevId != nullptr) {
        memcpy(rec.sDevId, in_sDevId, strlen(in_sDevId) + 1);
    }
    return TBX_F_MPI_MON_MNLD_DM_AddNodeByMemData(io_pList, &rec);
}

// Marks the node and all its descendants, then in a single pass unlinks every marked node and
// deletes the device each one names. 0 when no node has that id.
int TBX_F_MPI_MON_MNLD_DM_DelNode(_TBX_S_MPI_MON_MNLD_LOCAL_LIST* io_pList, uint32_t in_dwNodeId) {
    if (TBX_F_MPI_MON_MNLD_DM_SetDelNodeFlag(io_pList, in_dwNodeId) != 1) {
        return 0;
    }
    _TBX_S_MPI_MON_MNLD_LOCAL_NODE* prev = nullptr;
    _TBX_S_MPI_MON_MNLD_LOCAL_NODE* n = io_pList->pNodeHead;
    while (n != nullptr) {
        _TBX_S_MPI_MON_MNLD_LOCAL_NODE* next = n->pNext;
        if (n->dwDelFlag == 0) {
            prev = n;
            n = next;
            continue;
        }
        (prev != nullptr ? prev->pNext : io_pList->pNodeHead) = next;
        if (io_pList->pNodeTail == n) {
            io_pList->pNodeTail = prev;
        }
        // A node without a device id only leaves the node list.
        if (n->sDevId[0] != '\0') {
            TBX_F_MPI_MON_MNLD_DM_DelDev(io_pList, n->sDevId);
        }
        FreeNode(n);
        n = next;
    }
    return 1;
}

_TBX_S_MPI_MON_MNLD_LOCAL_NODE*
TBX_F_MPI_MON_MNLD_DM_QueryNodeByNodeId(const _TBX_S_MPI_MON_MNLD_LOCAL_LIST* in_pList,
                                        uint32_t in_dwNodeId) {
    if (in_pList == nullptr) {
        return nullptr;
    }
    for (_TBX_S_MPI_MON_MNLD_LOCAL_NODE* n = in_pList->pNodeHead; n != nullptr; n = n->pNext) {
        if (n->dwNodeId == in_dwNodeId) {
            return n;
        }
    }
    return nullptr;
}

// A null list counts 0.
int TBX_F_MPI_MON_MNLD_DM_QueryNodeNum(const _TBX_S_MPI_MON_MNLD_LOCAL_LIST* in_pList) {
    int count = 0;
    for (const _TBX_S_MPI_MON_MNLD_LOCAL_NODE* n = in_pList != nullptr ? in_pList->pNodeHead : nullptr;
         n != nullptr; n = n->pNext) {
        ++count;
    }
    return count;
}

// The largest node id, or 0 for a null or empty list.
uint32_t TBX_F_MPI_MON_MNLD_DM_QueryMacNodeId(const _TBX_S_MPI_MON_MNLD_LOCAL_LIST* in_pList) {
    uint32_t m = 0;
    for (const _TBX_S_MPI_MON_MNLD_LOCAL_NODE* n = in_pList != nullptr ? in_pList->pNodeHead : nullptr;
         n != nullptr; n = n->pNext) {
        if (n->dwNodeId > m) {
            m = n->dwNodeId;
        }
    }
    return m;
}

// Rewrites the P2P device of the node with the new cloud id, user and password. The address
// becomes empty and the port 0; channel and stream are kept unless useField7 is set. For a DVR
// node, its direct camera children are rewritten the same way. Returns 1 once the node is found,
// even if a device could not be rewritten.
int TBX_F_MPI_MON_MNLD_DM_ModifyDvrParam(_TBX_S_MPI_MON_MNLD_LOCAL_LIST* io_pList, uint32_t in_dwNodeId,
                                         const char* in_sSrid, const char* in_sUser, const char* in_sPwd,
                                         uint32_t in_dwUseField7, int32_t in_iField7) {
    static const char* const kFn = "TBX_F_MPI_MON_MNLD_DM_ModifyDvrParam";
    const _TBX_S_MPI_MON_MNLD_LOCAL_NODE* node =
        TBX_F_MPI_MON_MNLD_DM_QueryNodeByNodeId(io_pList, in_dwNodeId);
    if (node == nullptr) {
        return 0;
    }
    RewriteDevConn(io_pList, node->sDevId, true, in_sSrid, "", 0, in_sUser, in_sPwd, false, 0, in_dwUseField7,
                   in_iField7, kFn);
    // Only direct children whose parent is this node are visited; grandchildren are not.
    if (node->dwNodeType == TBX_D_NODE_TYPE_DVR) {
        for (const _TBX_S_MPI_MON_MNLD_LOCAL_NODE* n = io_pList->pNodeHead; n != nullptr; n = n->pNext) {
            if (n->dwParentNodeId == in_dwNodeId && n->dwNodeType == TBX_D_NODE_TYPE_CAMERA) {
                RewriteDevConn(io_pList, n->sDevId, true, in_sSrid, "", 0, in_sUser, in_sPwd, false, 0,
                               in_dwUseField7, in_iField7, kFn);
            }
        }
    }
    return 1;
}

// Like ModifyDvrParam but for devices of any connection mode, with address, port and channel as
// given. Afterwards both lists are written to their files; a failed write is only logged and still
// returns 1.
int TBX_F_MPI_MON_MNLD_DM_ModifyCommonDevParam(_TBX_S_MPI_MON_MNLD_LOCAL_LIST* io_pList, uint32_t in_dwNodeId,
                                               const char* in_sSrid, const char* in_sAddr, uint16_t in_usPort,
                                               const char* in_sUser, const char* in_sPwd, int32_t in_iField5,
                                               uint32_t in_dwUseField7, int32_t in_iField7) {
    static const char* const kFn = "TBX_F_MPI_MON_MNLD_DM_ModifyCommonDevParam";
    const _TBX_S_MPI_MON_MNLD_LOCAL_NODE* node =
        TBX_F_MPI_MON_MNLD_DM_QueryNodeByNodeId(io_pList, in_dwNodeId);
    if (node == nullptr) {
        return 0;
    }
    RewriteDevConn(io_pList, node->sDevId, false, in_sSrid, in_sAddr, in_usPort, in_sUser, in_sPwd, true,
                   in_iField5, in_dwUseField7, in_iField7, kFn);
    if (node->dwNodeType == TBX_D_NODE_TYPE_DVR) {
        for (const _TBX_S_MPI_MON_MNLD_LOCAL_NODE* n = io_pList->pNodeHead; n != nullptr; n = n->pNext) {
            if (n->dwParentNodeId == in_dwNodeId && n->dwNodeType == TBX_D_NODE_TYPE_CAMERA) {
                RewriteDevConn(io_pList, n->sDevId, false, in_sSrid, in_sAddr, in_usPort, in_sUser, in_sPwd,
                               true, in_iField5, in_dwUseField7, in_iField7, kFn);
            }
        }
    }
    if (TBX_F_MPI_MON_MNLD_DM_DevListWriteFile(io_pList) != 1) {
        Log(std::string(kFn) + " TBX_F_MPI_MON_MNLD_DM_DevListWriteFile fail.");
    }
    if (TBX_F_MPI_MON_MNLD_DM_NodeListWriteFile(io_pList) != 1) {
        Log(std::string(kFn) + " TBX_F_MPI_MON_MNLD_DM_NodeListWriteFile fail.");
    }
    return 1;
}

void TBX_F_MPI_MON_MNLD_DM_ReleaseAllDev(_TBX_S_MPI_MON_MNLD_LOCAL_LIST* io_pList) {
    if (io_pList == nullptr) {
        return;
    }
    TBX_F_MPI_MON_MNLD_DM_ReleaseDevList(io_pList->pDevHead);
    io_pList->pDevHead = nullptr;
    io_pList->pDevTail = nullptr;
}

// Frees only the nodes; the devices they name stay in the device list.
void TBX_F_MPI_MON_MNLD_DM_ReleaseLocalNodeList(_TBX_S_MPI_MON_MNLD_LOCAL_LIST* io_pList) {
    if (io_pList == nullptr) {
        return;
    }
    _TBX_S_MPI_MON_MNLD_LOCAL_NODE* n = io_pList->pNodeHead;
    while (n != nullptr) {
        _TBX_S_MPI_MON_MNLD_LOCAL_NODE* next = n->pNext;
        FreeNode(n);
        n = next;
    }
    io_pList->pNodeHead = nullptr;
    io_pList->pNodeTail = nullptr;
}

// Appends a copy at the tail with all text fields forced to end in the buffer. For a P2P device
// the cloud id is taken again from the connection string; for any other mode it is cleared.
_TBX_S_MPI_MON_MNLD_LOCAL_DEV* TBX_F_MPI_MON_MNLD_DM_AddMemDev(_TBX_S_MPI_MON_MNLD_LOCAL_LIST* io_pList,
                                                               const _TBX_S_MPI_MON_MNLD_LOCAL_DEV* in_pDev) {
    if (io_pList == nullptr || in_pDev == nullptr) {
        return nullptr;
    }
    auto* d = static_cast<_TBX_S_MPI_MON_MNLD_LOCAL_DEV*>(malloc(sizeof *in_pDev));
    if (d == nullptr) {
        return nullptr;
    }
    *d = *in_pDev;
    d->pNext = nullptr;
    d->sDevId[sizeof d->sDevId - 1] = '\0';
    d->sConnParam[sizeof d->sConnParam - 1] = '\0';
    if (d->iConnMode == TBX_D_DEV_CONN_MODE_P2P) {
        TBX_F_MPI_MON_MNLD_DM_ParserDevSrid(d);
    } else {
        d->sSrid[0] = '\0';
    }
    d->sSrid[sizeof d->sSrid - 1] = '\0';
    (io_pList->pDevTail != nullptr ? io_pList->pDevTail->pNext : io_pList->pDevHead) = d;
    io_pList->pDevTail = d;
    return d;
}

// The delete flag is cleared so a record copied from anywhere never arrives already marked.
_TBX_S_MPI_MON_MNLD_LOCAL_NODE*
TBX_F_MPI_MON_MNLD_DM_AddNodeByMemData(_TBX_S_MPI_MON_MNLD_LOCAL_LIST* io_pList,
                                       const _TBX_S_MPI_MON_MNLD_LOCAL_NODE* in_pNode) {
    if (io_pList == nullptr || in_pNode == nullptr) {
        return nullptr;
    }
    auto* n = static_cast<_TBX_S_MPI_MON_MNLD_LOCAL_NODE*>(malloc(sizeof *in_pNode));
    if (n == nullptr) {
        return nullptr;
    }
    *n = *in_pNode;
    n->sNodeName[sizeof n->sNodeName - 1] = '\0';
    n->sDevId[sizeof n->sDevId - 1] = '\0';
    n->dwDelFlag = 0;
    n->pNext = nullptr;
    (io_pList->pNodeTail != nullptr ? io_pList->pNodeTail->pNext : io_pList->pNodeHead) = n;
    io_pList->pNodeTail = n;
    return n;
}

// Takes the largest leading number among the existing ids and rounds it plus 256 down to a
// multiple of 256, giving a base that is always above it; the low 8 bits are random. A largest id
// of 1000 gives base 1024 and an id from 1024 to 1279. An empty list gives 256 to 511.
int TBX_F_MPI_MON_MNLD_DM_CreateDevId(const _TBX_S_MPI_MON_MNLD_LOCAL_LIST* in_pList, char* out_sDevId) {
    if (in_pList == nullptr || out_sDevId == nullptr) {
        return 0;
    }
    int64_t m = 0;
    for (const _TBX_S_MPI_MON_MNLD_LOCAL_DEV* d = in_pList->pDevHead; d != nullptr; d = d->pNext) {
        const int64_t v = DevIdNumber(d->sDevId);
        if (v > m) {
            m = v;
        }
    }
    // Leaves room for the + 256 and the random low byte without overflowing.
    if (m > INT64_MAX - 512) {
        return 0;
    }
    const int64_t base = (m + 256) & ~static_cast<int64_t>(255);
    const int64_t id = base | static_cast<int64_t>(TBX_F_SYS_Random32() & 255);
    // At most 19 digits, which fits the 32-byte id.
    snprintf(out_sDevId, 32, "%lld", static_cast<long long>(id));
    return 1;
}

// Clears the cloud id first, so a string that fails to parse leaves it empty. Otherwise it copies
// the device-id part of the P2P string into the record.
int TBX_F_MPI_MON_MNLD_DM_ParserDevSrid(_TBX_S_MPI_MON_MNLD_LOCAL_DEV* io_pDev) {
    if (io_pDev == nullptr) {
        return 0;
    }
    io_pDev->sSrid[0] = '\0';
    ConnFields f;
    if (!ParseConn(io_pDev->sConnParam, &f)) {
        return 0;
    }
    // The field keeps 31 characters, as every text field of the record.
    const size_t n = strnlen(f.sDevId, sizeof io_pDev->sSrid - 1);
    memcpy(io_pDev->sSrid, f.sDevId, n);
    io_pDev->sSrid[n] = '\0';
    return 1;
}

// First clears every flag, then marks each node with the given id. From there it marks every node
// whose parent is marked: with nodes 1, 2 (parent 1) and 3 (parent 2), deleting 1 marks all three.
// 0 when no node has the id.
int TBX_F_MPI_MON_MNLD_DM_SetDelNodeFlag(_TBX_S_MPI_MON_MNLD_LOCAL_LIST* io_pList, uint32_t in_dwNodeId) {
    if (io_pList == nullptr) {
        return 0;
    }
    // Marks depth-first instead of by recursion, so a deep or looping tree read from a
    // file cannot exhaust the stack; each node is marked once.
    std::unordered_map<uint32_t, std::vector<_TBX_S_MPI_MON_MNLD_LOCAL_NODE*>> children;
    std::vector<uint32_t> todo;
    for (_TBX_S_MPI_MON_MNLD_LOCAL_NODE* n = io_pList->pNodeHead; n != nullptr; n = n->pNext) {
        n->dwDelFlag = 0;
        // Children are grouped by parent id up front so each step is a lookup, not a walk of the
        // list.
        children[n->dwParentNodeId].push_back(n);
    }
    bool found = false;
    for (_TBX_S_MPI_MON_MNLD_LOCAL_NODE* n = io_pList->pNodeHead; n != nullptr; n = n->pNext) {
        if (n->dwNodeId == in_dwNodeId) {
            n->dwDelFlag = 1;
            found = true;
        }
    }
    if (!found) {
        return 0;
    }
    todo.push_back(in_dwNodeId);
    std::unordered_set<uint32_t> done;
    while (!todo.empty()) {
        const uint32_t id = todo.back();
        todo.pop_back();
        // An id already expanded is skipped, so a parent loop read from a file ends.
        if (!done.insert(id).second) {
            continue;
        }
        auto it = children.find(id);
        if (it == children.end()) {
            continue;
        }
        for (_TBX_S_MPI_MON_MNLD_LOCAL_NODE* child : it->second) {
            if (child->dwDelFlag == 0) {
                child->dwDelFlag = 1;
                todo.push_back(child->dwNodeId);
            }
        }
    }
    return 1;
}
