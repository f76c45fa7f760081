// The offline dispatcher on arbitrary bodies: byte 0 picks the request code, byte 1 how many
// devices and nodes are set up first, the rest is the body (a private copy, so a read past it
// is caught). Every answered call leaves a reply no shorter than needed and lists whose every
// node with a device id names a device that exists, as the store keeps them.
#include "TBX_MPI_MON_MnLocalDispatch.h"
#include "TBX_MPI_MON_MnLocalDevSave.h"
#include "TBX_SYS_ByteOrder.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

void Check(bool ok) {
    if (!ok) {
        abort();
    }
}

// Saves answered as done, reads as failed: no file is touched.
int Host(void*, const unsigned char* in_pOrder, int in_iLen, unsigned char** io_ppResp, int* io_piCap,
         int* out_piLen) {
    _TBX_S_MPI_MON_FILE_OP_ORDER head;
    if (TBX_F_MPI_MON_FILE_OP_ORDER_Read(in_pOrder, in_iLen, &head) != 1) {
        return 0;
    }
    head.dwResult = head.iOpType == TBX_D_MPI_MON_FILE_OP_SAVE ? TBX_D_MPI_MON_FILE_OP_RESULT_DONE
                                                               : TBX_D_MPI_MON_FILE_OP_RESULT_FAIL;
    head.iOpType += 2;
    head.dwDataLen = 0;
    if (*io_piCap < TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE) {
        free(*io_ppResp);
        *io_ppResp = static_cast<unsigned char*>(malloc(TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE));
        *io_piCap = *io_ppResp != nullptr ? TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE : 0;
    }
    if (*io_ppResp == nullptr) {
        return 0;
    }
    *out_piLen = TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE;
    return TBX_F_MPI_MON_FILE_OP_ORDER_Write(&head, *io_ppResp, *io_piCap);
}

const uint32_t kCodes[] = {0x3010C, 0x3010D, 0x3011D, 0x30151, 0x30201, 0x30202, 0x30203, 0x30204, 0x30205,
                           0x30206, 0x30207, 0x30208, 0x30209, 0x3020A, 0x3020B, 0x3020C, 0x3020D, 0x3020E,
                           0x3020F, 0x30211, 0x30230, 0x30231, 0x30232, 0x30233, 0x30234, 0x30235, 0x30236,
                           0x30301, 0x30401, 0x38210, 0x38301, 0x38302, 0x30218, 0x30154, 0x30160};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    TBX_F_MPI_MON_MNLD_DM_SetFileHostForTest(Host, nullptr);
    auto client = std::make_unique<_TBX_S_MPI_MON_CLIENT_DATA>();
    _TBX_S_MPI_MON_MNLD_LOCAL_LIST* list = &client->stLocalList;
    list->dwIfReadList = 1;
    // A small tree: a directory, devices under it with their nodes.
    _TBX_S_MPI_MON_MNLD_LOCAL_NODE* top = TBX_F_MPI_MON_MNLD_DM_AddNode(list, 0, 0, "top", "");
    for (int i = 0; i < data[1] % 4 && top != nullptr; ++i) {
        uint32_t node = 0;
        char devId[32];
        TBX_F_MPI_MON_MNLD_PDP_AddP2pDevNode(client.get(), i & 1, top->dwNodeId, "dev", 2, 2060,
                                             "xm0123456789", "", 0, "admin", "pw", i, 1, &node, devId);
    }
    const uint32_t code = kCodes[data[0] % (sizeof kCodes / sizeof kCodes[0])];
    std::vector<unsigned char> body(data + 2, data + size);
    uint32_t result = 99;
    unsigned char* buf = nullptr;
    int cap = 0;
    int len = 0;
    int flag = 7;
    const int ret =
        TBX_F_MPI_MON_MNLD_CallProcess(client.get(), code, body.empty() ? nullptr : body.data(),
                                       static_cast<int>(body.size()), &result, &buf, &cap, &len, 0, &flag);
    if (ret == 0 && result == 0) {
        // Echoes hold the whole body; the two list answers only their 12- or 8-byte head, the
        // typed login none of it.
        const int head = code == 0x3020A   ? 12
                         : code == 0x30154 ? 8
                         : code == 0x30160 ? 1
                                           : static_cast<int>(body.size());
        Check(buf != nullptr && len >= head && len <= cap);
    }
    if (buf != nullptr) {
        Check(len <= cap);
    }
    for (const _TBX_S_MPI_MON_MNLD_LOCAL_NODE* n = list->pNodeHead; n != nullptr; n = n->pNext) {
        Check(memchr(n->sNodeName, 0, sizeof n->sNodeName) != nullptr);
        if (n->sDevId[0] != '\0' && code != 0x30201) {
            Check(TBX_F_MPI_MON_MNLD_DM_QueryDevByDevId(list, n->sDevId) != nullptr);
        }
    }
    for (const _TBX_S_MPI_MON_MNLD_LOCAL_DEV* d = list->pDevHead; d != nullptr; d = d->pNext) {
        Check(memchr(d->sConnParam, 0, sizeof d->sConnParam) != nullptr);
    }
    TBX_F_MPI_MON_MNLD_ReleaseRespDataBuf(buf);
    TBX_F_MPI_MON_MNLD_DM_ReleaseAllDev(list);
    TBX_F_MPI_MON_MNLD_DM_ReleaseLocalNodeList(list);
    TBX_F_MPI_MON_MNLD_DM_SetFileHostForTest(nullptr, nullptr);
    return 0;
}
