// The offline lists in their files: the records of every file version, the migration from
// the v3 and unversioned files, and the writing of the current files.
#include "TBX_MPI_MON_MnLocalStore.h"

#include "TBX_LOG_Server.h"
#include "TBX_SYS_ByteOrder.h"

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

using namespace tbxbo;
using namespace tbxmnld;

namespace {

// Lays one device out at fixed offsets in a full-size record: the 32-byte id at 0, type and vendor
// at 32 and 36, the 256-byte connection parameter at 40, mode and the two parameters at 296 to
// 304, the 32-byte cloud id at 308, state at 340 and the 64-bit state time at 344. ReadDevRecord
// relies on these offsets, so moving a field makes existing files unreadable.
void WriteDevRecord(const _TBX_S_MPI_MON_MNLD_LOCAL_DEV& d, unsigned char* p) {
    // Zeroing first fills text padding and any unused tail, so equal devices always give equal
    // bytes.
    memset(p, 0, TBX_D_MPI_MON_MNLD_DEV_REC_SIZE);
    PutText(p + 0, d.sDevId, 32);
    Put32(p + 32, static_cast<uint32_t>(d.iDevType));
    Put32(p + 36, d.dwVendorId);
    PutText(p + 40, d.sConnParam, 256);
    Put32(p + 296, static_cast<uint32_t>(d.iConnMode));
    Put32(p + 300, static_cast<uint32_t>(d.iParam1));
    Put32(p + 304, static_cast<uint32_t>(d.iParam2));
    PutText(p + 308, d.sSrid, 32);
    Put32(p + 340, static_cast<uint32_t>(d.iDevState));
    Put64(p + 344, static_cast<uint64_t>(d.llStateTime));
}

// Records of 360 bytes, of 232 bytes (older v4 and v3 files) and of 192 bytes
// (unversioned files: no cloud id, state or time).
void ReadDevRecord(const unsigned char* p, int size, _TBX_S_MPI_MON_MNLD_LOCAL_DEV* out) {
    // Clearing the whole struct leaves the link pointer null and, on the shorter layouts, the
    // cloud id empty.
    memset(out, 0, sizeof *out);
    GetText(p + 0, out->sDevId, 32);
    out->iDevType = Get32s(p + 32);
    out->dwVendorId = Get32(p + 36);
    // Only the exact current size takes this path; any other size is read with the 128-byte
    // connection parameter layout below.
    if (size == TBX_D_MPI_MON_MNLD_DEV_REC_SIZE) {
        GetText(p + 40, out->sConnParam, 256);
        out->iConnMode = Get32s(p + 296);
        out->iParam1 = Get32s(p + 300);
        out->iParam2 = Get32s(p + 304);
        GetText(p + 308, out->sSrid, 32);
        out->iDevState = Get32s(p + 340);
        out->llStateTime = static_cast<int64_t>(Get64(p + 344));
        return;
    }
    // The shorter layouts keep id, type and vendor at the same offsets, but their 128-byte
    // connection parameter moves mode and the two parameters to 168, 172 and 176.
    GetText(p + 40, out->sConnParam, 128);
    out->iConnMode = Get32s(p + 168);
    out->iParam1 = Get32s(p + 172);
    out->iParam2 = Get32s(p + 176);
    // Only the older v4 size carries cloud id, state and time, at 180, 212 and 216; any other size
    // goes to the else branch.
    if (size == TBX_D_MPI_MON_MNLD_DEV_REC_SIZE_V258) {
        GetText(p + 180, out->sSrid, 32);
        out->iDevState = Get32s(p + 212);
        out->llStateTime = static_cast<int64_t>(Get64(p + 216));
    } else {
        // Records with no stored state get state 1 and the time of reading, so a migrated device
        // looks freshly stamped.
        out->iDevState = 1;
        out->llStateTime = static_cast<int64_t>(time(nullptr));
    }
}

void WriteNodeRecord(const _TBX_S_MPI_MON_MNLD_LOCAL_NODE& n, unsigned char* p) {
    // Zeroing pads the 128-byte name and the 32-byte device id, which sit at 12 and 140 after the
    // three 32-bit ids.
    memset(p, 0, TBX_D_MPI_MON_MNLD_NODE_REC_SIZE);
    Put32(p + 0, n.dwNodeId);
    Put32(p + 4, n.dwNodeType);
    Put32(p + 8, n.dwParentNodeId);
    PutText(p + 12, n.sNodeName, 128);
    PutText(p + 140, n.sDevId, 32);
}

// Records of 180 bytes, or of 80 and 88 bytes (32-byte name at 12, device id at 44).
void ReadNodeRecord(const unsigned char* p, int size, _TBX_S_MPI_MON_MNLD_LOCAL_NODE* out) {
    memset(out, 0, sizeof *out);
    out->dwNodeId = Get32(p + 0);
    out->dwNodeType = Get32(p + 4);
    out->dwParentNodeId = Get32(p + 8);
    // Any size but the current one, whether 80 or 88 bytes, is read with the short layout.
    if (size == TBX_D_MPI_MON_MNLD_NODE_REC_SIZE) {
        GetText(p + 12, out->sNodeName, 128);
        GetText(p + 140, out->sDevId, 32);
    } else {
        GetText(p + 12, out->sNodeName, 32);
        GetText(p + 44, out->sDevId, 32);
    }
}

// Adds every whole record of the data; -1 when one cannot be added.
int AddDevRecords(_TBX_S_MPI_MON_MNLD_LOCAL_LIST* list, const unsigned char* data, int count, int size,
                  const char* fn) {
    // Offsets are computed in size_t, so index times record size cannot overflow int. Records
    // added before a failure stay in the list while the caller sees -1.
    for (int i = 0; i < count; ++i) {
        _TBX_S_MPI_MON_MNLD_LOCAL_DEV rec;
        ReadDevRecord(data + static_cast<size_t>(i) * static_cast<size_t>(size), size, &rec);
        if (TBX_F_MPI_MON_MNLD_DM_AddMemDev(list, &rec) == nullptr) {
            Log(std::string(fn) + " TBX_F_MPI_MON_MNLD_DM_AddDevByMemData fail.");
            return -1;
        }
    }
    return 1;
}

int AddNodeRecords(_TBX_S_MPI_MON_MNLD_LOCAL_LIST* list, const unsigned char* data, int count, int size,
                   const char* fn) {
    // Same walk as AddDevRecords, for nodes: a failed add stops at once and leaves the earlier
    // nodes in the list.
    for (int i = 0; i < count; ++i) {
        _TBX_S_MPI_MON_MNLD_LOCAL_NODE rec;
        ReadNodeRecord(data + static_cast<size_t>(i) * static_cast<size_t>(size), size, &rec);
        if (TBX_F_MPI_MON_MNLD_DM_AddNodeByMemData(list, &rec) == nullptr) {
            Log(std::string(fn) + " TBX_F_MPI_MON_MNLD_DM_AddNodeByMemData fail.");
            return -1;
        }
    }
    return 1;
}

// Reads an old-layout list file whose length must be a positive multiple of the record.
int ReadOldList(_TBX_S_MPI_MON_MNLD_LOCAL_LIST* list, bool v3, bool devices, const char* fn) {
    // Picks file name and record size from the two flags; the v3 and unversioned files each have
    // their own name and size.
    const char* name =
        devices ? (v3 ? TBX_D_MPI_MON_MNLD_V3_DEV_FILE_NAME : TBX_D_MPI_MON_MNLD_V1_DEV_FILE_NAME)
                : (v3 ? TBX_D_MPI_MON_MNLD_V3_NODE_FILE_NAME : TBX_D_MPI_MON_MNLD_V1_NODE_FILE_NAME);
    const int size = devices
                         ? (v3 ? TBX_D_MPI_MON_MNLD_DEV_REC_SIZE_V3 : TBX_D_MPI_MON_MNLD_DEV_REC_SIZE_V1)
                         : (v3 ? TBX_D_MPI_MON_MNLD_NODE_REC_SIZE_V3 : TBX_D_MPI_MON_MNLD_NODE_REC_SIZE_V1);
    // Emptying first means a missing or malformed file leaves an empty list, so the next fallback
    // reader starts clean.
    if (devices) {
        TBX_F_MPI_MON_MNLD_DM_ReleaseAllDev(list);
    } else {
        TBX_F_MPI_MON_MNLD_DM_ReleaseLocalNodeList(list);
    }
    DataBuf buf;
    const int read = v3 ? TBX_F_MPI_MON_MNLD_DM_ReadOldVer3_FileData(name, &buf.p, &buf.cap, &buf.len)
                        : TBX_F_MPI_MON_MNLD_DM_ReadOldVerFileData(name, &buf.p, &buf.cap, &buf.len);
    // A missing, empty or ragged file returns 0, which ReadLocalList treats as no file and falls
    // back; with 192-byte records, 576 bytes give 3 records while 580 bytes give 0.
    if (read != 1 || buf.len <= 0 || buf.len % size != 0) {
        return 0;
    }
    const int count = buf.len / size;
    const int added =
        devices ? AddDevRecords(list, buf.p, count, size, fn) : AddNodeRecords(list, buf.p, count, size, fn);
    if (added != 1) {
        return -1;
    }
    // Only device reads record the source, because ReadLocalList picks the node reader from the
    // device source.
    if (devices) {
        list->iListSrc = v3 ? TBX_D_MPI_MON_MNLD_LIST_SRC_V3 : TBX_D_MPI_MON_MNLD_LIST_SRC_V1;
    }
    return 1;
}

} // namespace

int TBX_F_MPI_MON_MNLD_DM_ReadLocalList(_TBX_S_MPI_MON_MNLD_LOCAL_LIST* io_pList) {
    if (io_pList == nullptr) {
        return 0;
    }
    // After one successful load, later calls return 1 at once without touching the files; the flag
    // is set only further down, so a failed load is retried on the next call.
    if (io_pList->dwIfReadList != 0) {
        return 1;
    }
    io_pList->iListSrc = TBX_D_MPI_MON_MNLD_LIST_SRC_NONE;
    // Tries the current file, then v3, then unversioned; each returns 0 when its file is absent,
    // and a negative result (a record that could not be added) ends the load with 0.
    int r = TBX_F_MPI_MON_MNLD_DM_ReadDevListFromFile(io_pList);
    if (r == 0) {
        r = TBX_F_MPI_MON_MNLD_DM_ReadOldVer3_DevListFromFile(io_pList);
    }
    if (r == 0) {
        r = TBX_F_MPI_MON_MNLD_DM_ReadOldVerDevListFromFile(io_pList);
    }
    if (r < 0) {
        return 0;
    }
    // With no device file at all the list stays empty and the nodes are read on.
    if (io_pList->iListSrc == TBX_D_MPI_MON_MNLD_LIST_SRC_V1) {
        // A failed old node read is only logged; the load still succeeds with the devices already
        // read.
        if (TBX_F_MPI_MON_MNLD_DM_ReadOldVerNodeListFromFile(io_pList) != 1) {
            TBX_F_LOG_SR_WriteLog("读取原版本的本地结点列表失败.", 2);
        }
    } else if (io_pList->iListSrc == TBX_D_MPI_MON_MNLD_LIST_SRC_V3) {
        if (TBX_F_MPI_MON_MNLD_DM_ReadOldVer3_NodeListFromFile(io_pList) != 1) {
            TBX_F_LOG_SR_WriteLog("读取原版本3的本地结点列表失败.", 2);
        }
    } else if (TBX_F_MPI_MON_MNLD_DM_ReadNodeListFromFile(io_pList) < 0) {
        // An unknown version of the current node file fails the whole load and leaves the flag
        // clear.
        return 0;
    }
    // The flag is set before the write-back, so a write failure below does not cause the list to
    // be read again.
    io_pList->dwIfReadList = 1;
    // Every source but the current file, including no device file at all, is written back in the
    // current format, migrating v3 and unversioned lists; write failures are only logged.
    if (io_pList->iListSrc != TBX_D_MPI_MON_MNLD_LIST_SRC_V4) {
        if (TBX_F_MPI_MON_MNLD_DM_DevListWriteFile(io_pList) != 1) {
            Log("TBX_F_MPI_MON_MNLD_DM_ReadLocalList TBX_F_MPI_MON_MNLD_DM_DevListWriteFile fail.");
        }
        if (TBX_F_MPI_MON_MNLD_DM_NodeListWriteFile(io_pList) != 1) {
            Log("TBX_F_MPI_MON_MNLD_DM_ReadLocalList TBX_F_MPI_MON_MNLD_DM_NodeListWriteFile fail.");
        }
    }
    return 1;
}

int TBX_F_MPI_MON_MNLD_DM_ReadDevListFromFile(_TBX_S_MPI_MON_MNLD_LOCAL_LIST* io_pList) {
    static const char* const kFn = "TBX_F_MPI_MON_MNLD_DM_ReadDevListFromFile";
    if (io_pList == nullptr) {
        return 0;
    }
    // Emptied before reading, so a failure leaves no devices from an earlier read.
    TBX_F_MPI_MON_MNLD_DM_ReleaseAllDev(io_pList);
    _TBX_S_MPI_MON_MNLD_FILE_HEAD head;
    DataBuf buf;
    if (TBX_F_MPI_MON_MNLD_DM_ReadFileData(TBX_D_MPI_MON_MNLD_V4_DEV_FILE_NAME, &head, &buf.p, &buf.cap,
                                           &buf.len) != 1) {
        return 0;
    }
    // Once the file is read the source is the current one even with no records, so ReadLocalList
    // neither falls back to older files nor rewrites them.
    io_pList->iListSrc = TBX_D_MPI_MON_MNLD_LIST_SRC_V4;
    if (buf.len <= 0 || head.iCount <= 0) {
        return 1;
    }
    int size = 0;
    // Exactly the current version uses full records and any version up to the old limit uses the
    // older v4 size; anything else is logged and the list stays empty while the result is still 1.
    if (head.usVer == TBX_D_MPI_MON_MNLD_FILE_VER_LOCAL) {
        size = TBX_D_MPI_MON_MNLD_DEV_REC_SIZE;
    } else if (head.usVer <= TBX_D_MPI_MON_MNLD_FILE_VER_LOCAL_OLD) {
        size = TBX_D_MPI_MON_MNLD_DEV_REC_SIZE_V258;
    } else {
        Log(std::string(kFn) + " ver no error.");
        return 1;
    }
    // The count is checked by integer division, so a tail shorter than a record is ignored: with
    // 360-byte records, 1100 bytes pass a count of 3. A mismatch leaves the list empty and still
    // returns 1.
    if (buf.len / size != head.iCount) {
        Log(std::string(kFn) + " iCount error.");
        return 1;
    }
    return AddDevRecords(io_pList, buf.p, head.iCount, size, kFn);
}

int TBX_F_MPI_MON_MNLD_DM_ReadNodeListFromFile(_TBX_S_MPI_MON_MNLD_LOCAL_LIST* io_pList) {
    static const char* const kFn = "TBX_F_MPI_MON_MNLD_DM_ReadNodeListFromFile";
    if (io_pList == nullptr) {
        return 0;
    }
    TBX_F_MPI_MON_MNLD_DM_ReleaseLocalNodeList(io_pList);
    _TBX_S_MPI_MON_MNLD_FILE_HEAD head;
    DataBuf buf;
    if (TBX_F_MPI_MON_MNLD_DM_ReadFileData(TBX_D_MPI_MON_MNLD_V4_NODE_FILE_NAME, &head, &buf.p, &buf.cap,
                                           &buf.len) != 1) {
        return 0;
    }
    // Unlike the device reader, the version is checked before the empty case, and an unknown
    // version returns -1, which makes ReadLocalList fail.
    int size = 0;
    if (head.usVer == TBX_D_MPI_MON_MNLD_FILE_VER_LOCAL) {
        size = TBX_D_MPI_MON_MNLD_NODE_REC_SIZE;
    } else if (head.usVer <= TBX_D_MPI_MON_MNLD_FILE_VER_LOCAL_OLD) {
        size = TBX_D_MPI_MON_MNLD_NODE_REC_SIZE_V258;
    } else {
        Log(std::string(kFn) + " ver no error.");
        return -1;
    }
    if (buf.len <= 0 || head.iCount <= 0) {
        return 1;
    }
    if (buf.len / size != head.iCount) {
        Log(std::string(kFn) + " iCount error.");
        return 1;
    }
    return AddNodeRecords(io_pList, buf.p, head.iCount, size, kFn);
}

// These four wrappers choose the v3 or unversioned file and the device or node list for
// ReadOldList, and pass the name used in its log lines.
int TBX_F_MPI_MON_MNLD_DM_ReadOldVer3_DevListFromFile(_TBX_S_MPI_MON_MNLD_LOCAL_LIST* io_pList) {
    return io_pList != nullptr
               ? ReadOldList(io_pList, true, true, "TBX_F_MPI_MON_MNLD_DM_ReadOldVer3_DevListFromFile")
               : 0;
}

int TBX_F_MPI_MON_MNLD_DM_ReadOldVerDevListFromFile(_TBX_S_MPI_MON_MNLD_LOCAL_LIST* io_pList) {
    return io_pList != nullptr
               ? ReadOldList(io_pList, false, true, "TBX_F_MPI_MON_MNLD_DM_ReadOldVerDevListFromFile")
               : 0;
}

int TBX_F_MPI_MON_MNLD_DM_ReadOldVer3_NodeListFromFile(_TBX_S_MPI_MON_MNLD_LOCAL_LIST* io_pList) {
    return io_pList != nullptr
               ? ReadOldList(io_pList, true, false, "TBX_F_MPI_MON_MNLD_DM_ReadOldVer3_NodeListFromFile")
               : 0;
}

int TBX_F_MPI_MON_MNLD_DM_ReadOldVerNodeListFromFile(_TBX_S_MPI_MON_MNLD_LOCAL_LIST* io_pList) {
    return io_pList != nullptr
               ? ReadOldList(io_pList, false, false, "TBX_F_MPI_MON_MNLD_DM_ReadOldVerNodeListFromFile")
               : 0;
}

int TBX_F_MPI_MON_MNLD_DM_DevListWriteFile(const _TBX_S_MPI_MON_MNLD_LOCAL_LIST* in_pList) {
    if (in_pList == nullptr) {
        return 0;
    }
    std::vector<unsigned char> data;
    int count = 0;
    // Walks the linked list from its head, growing the buffer by one full record per device;
    // WriteDevRecord fills the record just added.
    for (const _TBX_S_MPI_MON_MNLD_LOCAL_DEV* d = in_pList->pDevHead; d != nullptr; d = d->pNext) {
        data.resize(data.size() + TBX_D_MPI_MON_MNLD_DEV_REC_SIZE);
        WriteDevRecord(*d, data.data() + data.size() - TBX_D_MPI_MON_MNLD_DEV_REC_SIZE);
        ++count;
    }
    // Always writes the current version with full records, whatever source the list came from; an
    // empty list writes a file with a count of 0.
    return TBX_F_MPI_MON_MNLD_DM_WriteFileData(TBX_D_MPI_MON_MNLD_V4_DEV_FILE_NAME,
                                               TBX_D_MPI_MON_MNLD_FILE_VER_LOCAL, count, data.data(),
                                               static_cast<int>(data.size()));
}

int TBX_F_MPI_MON_MNLD_DM_NodeListWriteFile(const _TBX_S_MPI_MON_MNLD_LOCAL_LIST* in_pList) {
    if (in_pList == nullptr) {
        return 0;
    }
    std::vector<unsigned char> data;
    int count = 0;
    // Same walk for nodes; as with devices, an empty list still writes a current-version file with
    // a count of 0.
    for (const _TBX_S_MPI_MON_MNLD_LOCAL_NODE* n = in_pList->pNodeHead; n != nullptr; n = n->pNext) {
        data.resize(data.size() + TBX_D_MPI_MON_MNLD_NODE_REC_SIZE);
        WriteNodeRecord(*n, data.data() + data.size() - TBX_D_MPI_MON_MNLD_NODE_REC_SIZE);
        ++count;
    }
    return TBX_F_MPI_MON_MNLD_DM_WriteFileData(TBX_D_MPI_MON_MNLD_V4_NODE_FILE_NAME,
                                               TBX_D_MPI_MON_MNLD_FILE_VER_LOCAL, count, data.data(),
                                               static_cast<int>(data.size()));
}
