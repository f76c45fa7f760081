// Connect and record-search replies of the stream server on untrusted bytes. The session id
// comes only from a whole connect reply; a search lists no more entries than the reply
// carries, each with a terminated file name.
#include "TBX_PVM_OrderBody.h"
#include "TBX_TOOLS_List.h"
#include "TBX_VPI_NSPB_Camera.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) {
        return 0;
    }
    const std::vector<unsigned char> reply(data, data + size);
    const int len = static_cast<int>(size);
    uint32_t session = 0;
    const int whole = TBX_F_VPI_NSPB_ReadConnectReply(reply.empty() ? nullptr : reply.data(), len, &session);
    if (whole != (size >= TBX_D_VPI_NSPB_CONNECT_BODY ? 1 : 0)) {
        abort();
    }
    void* list = TBX_F_TOOLS_LIST_CreateList();
    const int added = TBX_F_VPI_NSPB_ReadSearchReply(reply.empty() ? nullptr : reply.data(), len, list);
    const int carried = size < TBX_D_VPI_NSPB_SEARCH_ENTRY_AT
                            ? 0
                            : (len - TBX_D_VPI_NSPB_SEARCH_ENTRY_AT) / TBX_D_PVM_REC_FILE_INFO_SIZE;
    if (added > carried || (size < TBX_D_VPI_NSPB_SEARCH_ENTRY_AT && added != -1)) {
        abort();
    }
    TBX_F_TOOLS_LIST_MoveFirst(list);
    int n = 0;
    while (const void* e = TBX_F_TOOLS_LIST_QueryNextNode(list)) {
        _TBX_S_MPI_MON_REC_FILE f;
        memcpy(&f, e, sizeof f);
        if (memchr(f.sFileName, 0, sizeof f.sFileName) == nullptr) {
            abort();
        }
        ++n;
    }
    if (added >= 0 && n != added) {
        abort();
    }
    TBX_F_TOOLS_LIST_ReleaseList(list);
    return 0;
}
