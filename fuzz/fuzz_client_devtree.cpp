// The device tree replies on untrusted bytes, each reader on every input: the device id
// list (0x3020E), the PTZ name list (0x3020C), the vendor table (0x30210) and the device information
// (0x30208); a vendor table refused halfway leaves nothing behind (the leak check sees it). An accepted list
// holds exactly the count it claims, every entry within the reply and every device id ends inside its field;
// a refused one hands out nothing. Accepted information has its texts ended inside their fields; refused
// information is left as it was. The add-device reply (0x30231) fills no more entries than
// the caller's room, the reply's count and the bytes it holds; the add-camera reply (0x30234)
// is read only when whole.
#include "TBX_MPI_MON_DevAddRequ.h"
#include "TBX_MPI_MON_DevTreeRequ.h"
#include "TBX_TOOLS_List.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void Check(bool ok) {
    if (!ok) {
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy so a read past the reply is caught.
    std::vector<unsigned char> reply(data, data + size);
    int count = -1;
    _TBX_S_MPI_MON_DEV_ID_ENTRY* list = nullptr;
    const int ret =
        TBX_F_MPI_MON_CLT_PR_ReadDevIdList(reply.data(), static_cast<int>(reply.size()), &count, &list);
    if (ret == 1) {
        Check(count >= 0);
        Check(count == 0 ? list == nullptr : list != nullptr);
        Check(12 + 36 * static_cast<uint64_t>(count) <= size);
        for (int i = 0; i < count; ++i) {
            Check(memchr(list[i].sDevId, 0, sizeof list[i].sDevId) != nullptr);
        }
    } else {
        Check(list == nullptr && count == 0);
    }
    TBX_F_MPI_MON_CLT_ReleaseDevListBuf(list);

    _TBX_S_MPI_MON_DEV_INFO info;
    memset(&info, 0x5A, sizeof info);
    if (TBX_F_MPI_MON_CLT_PR_ReadDevInfo(reply.data(), static_cast<int>(reply.size()), &info) == 1) {
        Check(size >= TBX_D_MPI_MON_DEV_INFO_BODY_SIZE);
        Check(memchr(info.sConnParam, 0, sizeof info.sConnParam) != nullptr);
        Check(memchr(info.sText, 0, sizeof info.sText) != nullptr);
    } else {
        Check(size < TBX_D_MPI_MON_DEV_INFO_BODY_SIZE);
        Check(static_cast<unsigned char>(info.sConnParam[0]) == 0x5A);
    }

    void* ptz = TBX_F_TOOLS_LIST_CreateList();
    const int got = TBX_F_MPI_MON_CLT_PR_ReadPtzNameList(reply.data(), static_cast<int>(reply.size()), ptz);
    const uint64_t entries = static_cast<uint64_t>(TBX_F_TOOLS_LIST_QueryNodeNum(ptz));
    Check(got == 1 ? 40 + 40 * entries <= size : entries == 0);
    TBX_F_TOOLS_LIST_ReleaseList(ptz);

    _TBX_S_MPI_MON_VENDOR_CONN_PARAM* table = nullptr;
    int vendors = 0;
    if (TBX_F_MPI_MON_CLT_PR_ReadVendorTable(reply.data(), static_cast<int>(reply.size()), &table,
                                             &vendors) == 1) {
        uint64_t need = 4;
        for (int i = 0; i < vendors; ++i) {
            Check(memchr(table[i].sVendorName, 0, sizeof table[i].sVendorName) != nullptr);
            need += 76 + 160 * static_cast<uint64_t>(table[i].dwParamCount);
        }
        Check(need <= size);
        TBX_F_MPI_MON_CLT_Vendor_ReleaseConnParamTable(table, vendors);
    } else {
        Check(table == nullptr);
    }

    // Room for a five-channel device on the heap, exactly, so a write past it is caught.
    constexpr int kRoom = 6;
    std::vector<_TBX_S_MPI_MON_ADD_DEV_ENTRY> nodes(kRoom);
    int filled = -1;
    if (TBX_F_MPI_MON_CLT_PR_ReadAddDevReply(reply.data(), static_cast<int>(reply.size()), kRoom,
                                             nodes.data(), &filled) == 1) {
        Check(filled >= 0 && filled <= kRoom);
        Check(380 + 40 * static_cast<uint64_t>(filled) <= size);
        for (int i = 0; i < filled; ++i) {
            Check(memchr(nodes[i].sDevId, 0, sizeof nodes[i].sDevId) != nullptr);
        }
    } else {
        Check(size < 380 && filled == -1);
    }
    uint32_t camId = 0;
    char camDevId[32];
    memset(camDevId, 0x5A, sizeof camDevId);
    if (TBX_F_MPI_MON_CLT_PR_ReadAddCameraReply(reply.data(), static_cast<int>(reply.size()), &camId,
                                                camDevId) == 1) {
        Check(size >= 412 && memchr(camDevId, 0, sizeof camDevId) != nullptr);
    } else {
        Check(size < 412 && static_cast<unsigned char>(camDevId[0]) == 0x5A);
    }
    return 0;
}
