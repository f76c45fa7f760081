// SRSP list answers (the three file searches and a download block's frame) as the device
// may send them: the first input byte picks the answer, the rest is the packet. A list is
// read only when its length is its head plus its count of records; a reply made from it
// carries exactly that many entries, and nothing is read past the input.
#include "TBX_PVM_DP_SRSP_Answers.h"
#include "TBX_PVM_DP_SRSP_ProDefine.h"
#include "TBX_PVM_OrderMsg.h"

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
    if (size < 1 || size > (1u << 20)) {
        return 0;
    }
    const int pick = data[0] % 5;
    // The packet in a buffer of its own size, so that any read past it is caught.
    std::vector<unsigned char> packet(data + 1, data + size);
    const int len = static_cast<int>(packet.size());
    const unsigned char* p = packet.empty() ? nullptr : packet.data();
    std::vector<unsigned char> reply;
    switch (pick) {
    case 0: {
        std::vector<unsigned char> order(TBX_D_PVM_DP_SRSP_QUERY_RECFILE_ORDER_LEN, 0x11);
        std::vector<_TBX_S_PVM_DP_SRSP_FILE_RECORD> list;
        const int ok = TBX_F_PVM_DP_SRSP_ReadFileList(p, len, &list);
        Check(TBX_F_PVM_DP_SRSP_BuildQueryRecFileReply(order.data(), static_cast<int>(order.size()), p, len,
                                                       &reply) == ok);
        if (ok) {
            Check(static_cast<int64_t>(TBX_D_PVM_DP_SRSP_QUERY_FILE_RSP_HEAD) +
                      static_cast<int64_t>(list.size()) * TBX_D_PVM_DP_SRSP_FILE_RECORD_SIZE ==
                  len);
            Check(reply.size() == order.size() + list.size() * TBX_D_PVM_REC_FILE_INFO_SIZE);
            for (const _TBX_S_PVM_DP_SRSP_FILE_RECORD& r : list) {
                Check(strnlen(r.sName, sizeof r.sName) < sizeof r.sName);
            }
        }
        break;
    }
    case 1:
    case 2:
    case 3: {
        static const uint16_t kFunc[] = {P3_QUERY_FILE, P3_NSP_QUERY_FILE, P3_NSP_QUERY_FILE_RANGE};
        static const int kHead[] = {68, 88, 84}, kRec[] = {220, 192, 36};
        std::vector<unsigned char> order(TBX_D_PVM_DP_SRSP_NSP_ORDER_LEN, 0x22);
        if (TBX_F_PVM_DP_SRSP_BuildNspReply(order.data(), static_cast<int>(order.size()), kFunc[pick - 1], p,
                                            len, 4, &reply) == 1) {
            const int64_t count = (static_cast<int64_t>(len) - kHead[pick - 1]) / kRec[pick - 1];
            Check(reply.size() == order.size() + static_cast<size_t>(count) * TBX_D_MON_FILE_HEAD_INFO_SIZE);
            Check(TBX_F_PVM_MSG_GetU32(reply.data() + 88) == static_cast<uint32_t>(count));
        }
        break;
    }
    default: {
        _TBX_S_PVM_DP_SRSP_DOWNLOAD_FRAME f;
        if (TBX_F_PVM_DP_SRSP_ReadDownloadFrame(p, len, &f) == 1) {
            Check(f.iDataLen >= 0 && f.pData + f.iDataLen == p + len);
            Check(f.iBlockState >= 0 && f.iBlockState <= 3);
        }
        break;
    }
    }
    return 0;
}
