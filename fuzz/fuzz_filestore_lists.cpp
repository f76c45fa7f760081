// The offline lists loaded from fuzzed store files of every layout (v4, v3, unversioned),
// served through the store's host seam. Whatever loads must hold terminated texts, and
// whatever the store writes back (the migration, and the lists after a few edits) must
// load again to exactly the same lists.
//
// Input: byte 0 says which of the six files exist (bit i), byte 1 for which of them the
// checksum and flag are set right before masking; then per existing file a 16-bit
// little-endian length and that many bytes of the file, unmasked; then the bytes that
// choose the edits.
#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_MnLocalDevSave.h"
#include "filestore_fuzz.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using fsfuzz::Check;
using fsfuzz::g_files;
using fsfuzz::Host;

struct FileKind {
    const char* name;
    int headSize; // 32 current image, 12 v3 image, 0 unversioned
};

const FileKind kFiles[6] = {
    {TBX_D_MPI_MON_MNLD_V4_DEV_FILE_NAME, 32}, {TBX_D_MPI_MON_MNLD_V4_NODE_FILE_NAME, 32},
    {TBX_D_MPI_MON_MNLD_V3_DEV_FILE_NAME, 12}, {TBX_D_MPI_MON_MNLD_V3_NODE_FILE_NAME, 12},
    {TBX_D_MPI_MON_MNLD_V1_DEV_FILE_NAME, 0},  {TBX_D_MPI_MON_MNLD_V1_NODE_FILE_NAME, 0},
};

std::string Dump(const _TBX_S_MPI_MON_MNLD_LOCAL_LIST& l) {
    std::string out;
    for (const _TBX_S_MPI_MON_MNLD_LOCAL_DEV* d = l.pDevHead; d != nullptr; d = d->pNext) {
        Check(strnlen(d->sDevId, sizeof d->sDevId) < sizeof d->sDevId);
        Check(strnlen(d->sConnParam, sizeof d->sConnParam) < sizeof d->sConnParam);
        Check(strnlen(d->sSrid, sizeof d->sSrid) < sizeof d->sSrid);
        Check(d->iConnMode == 2 || d->sSrid[0] == '\0');
        char line[512];
        snprintf(line, sizeof line, "%s|%d|%u|%s|%d|%d|%d|%s|%d|%lld\n", d->sDevId, d->iDevType,
                 d->dwVendorId, d->sConnParam, d->iConnMode, d->iParam1, d->iParam2, d->sSrid, d->iDevState,
                 static_cast<long long>(d->llStateTime));
        out += line;
        if (d->pNext == nullptr) {
            Check(l.pDevTail == d);
        }
    }
    for (const _TBX_S_MPI_MON_MNLD_LOCAL_NODE* n = l.pNodeHead; n != nullptr; n = n->pNext) {
        Check(strnlen(n->sNodeName, sizeof n->sNodeName) < sizeof n->sNodeName);
        Check(strnlen(n->sDevId, sizeof n->sDevId) < sizeof n->sDevId);
        char line[256];
        snprintf(line, sizeof line, "%u|%u|%u|%s|%s\n", n->dwNodeId, n->dwNodeType, n->dwParentNodeId,
                 n->sNodeName, n->sDevId);
        out += line;
        if (n->pNext == nullptr) {
            Check(l.pNodeTail == n);
        }
    }
    return out;
}

void Release(_TBX_S_MPI_MON_MNLD_LOCAL_LIST* l) {
    TBX_F_MPI_MON_MNLD_DM_ReleaseAllDev(l);
    TBX_F_MPI_MON_MNLD_DM_ReleaseLocalNodeList(l);
}

// Loads the lists again from what the store wrote; they must equal the ones in memory.
void CheckReload(const _TBX_S_MPI_MON_MNLD_LOCAL_LIST& l) {
    _TBX_S_MPI_MON_MNLD_LOCAL_LIST again;
    memset(&again, 0, sizeof again);
    Check(TBX_F_MPI_MON_MNLD_DM_ReadLocalList(&again) == 1);
    Check(again.iListSrc == TBX_D_MPI_MON_MNLD_LIST_SRC_V4);
    Check(Dump(again) == Dump(l));
    Release(&again);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TBX_F_LOG_SR_SetIfShowLog(0);
    TBX_F_MPI_MON_MNLD_DM_SetFileHostForTest(Host, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    g_files.clear();
    const uint8_t present = data[0];
    const uint8_t fix = data[1];
    size_t pos = 2;
    for (int i = 0; i < 6; ++i) {
        if (!(present & (1 << i)) || pos + 2 > size) {
            continue;
        }
        size_t n = static_cast<size_t>(data[pos] | (data[pos + 1] << 8));
        pos += 2;
        if (n > size - pos) {
            n = size - pos;
        }
        std::vector<uint8_t> file(data + pos, data + pos + n);
        pos += n;
        const int hs = kFiles[i].headSize;
        if (hs > 0) {
            fsfuzz::Seal(file, static_cast<size_t>(hs), (fix & (1 << i)) != 0);
        }
        g_files[kFiles[i].name] = file;
    }

    _TBX_S_MPI_MON_MNLD_LOCAL_LIST list;
    memset(&list, 0, sizeof list);
    const int loaded = TBX_F_MPI_MON_MNLD_DM_ReadLocalList(&list);
    Check(loaded == 0 || loaded == 1);
    Dump(list);
    if (loaded == 1 && list.iListSrc != TBX_D_MPI_MON_MNLD_LIST_SRC_V4) {
        // Migrated: the v4 files now hold the same lists.
        CheckReload(list);
    }
    if (loaded == 1) {
        // A few edits chosen by the rest of the input, then the lists are written and
        // must load back unchanged.
        for (; pos < size; ++pos) {
            const uint8_t op = data[pos];
            const _TBX_S_MPI_MON_MNLD_LOCAL_NODE* first = list.pNodeHead;
            switch (op % 5) {
            case 0:
                TBX_F_MPI_MON_MNLD_DM_DelNode(&list, first != nullptr ? first->dwNodeId : op);
                break;
            case 1:
                TBX_F_MPI_MON_MNLD_DM_AddDev(&list, op & 1, 2060,
                                             "VendorId=2060,DevId=xm1,DevIp=,DevPort=0,"
                                             "DevUserName=a,DevUserPwd=b,DevChNo=0",
                                             op % 3, 0, 0);
                break;
            case 2:
                TBX_F_MPI_MON_MNLD_DM_AddNode(&list, op % 4, first != nullptr ? first->dwNodeId : 0, "n",
                                              list.pDevHead != nullptr ? list.pDevHead->sDevId : "");
                break;
            case 3:
                if (first != nullptr) {
                    TBX_F_MPI_MON_MNLD_DM_ModifyDvrParam(&list, first->dwNodeId, "xm2", "u", "p", op & 1, op);
                }
                break;
            default:
                if (list.pDevHead != nullptr) {
                    TBX_F_MPI_MON_MNLD_DM_DelDev(&list, list.pDevHead->sDevId);
                }
                break;
            }
        }
        Check(TBX_F_MPI_MON_MNLD_DM_DevListWriteFile(&list) == 1);
        Check(TBX_F_MPI_MON_MNLD_DM_NodeListWriteFile(&list) == 1);
        CheckReload(list);
    }
    Release(&list);
    return 0;
}
