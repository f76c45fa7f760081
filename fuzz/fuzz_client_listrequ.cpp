// The readers of the list, user and thumbnail replies on untrusted bytes: byte 0 picks the
// reader (custom configuration, custom vendors, system messages with their typed records,
// demo list, all thumbnails, one thumbnail), the rest is the reply. An accepted fixed-entry
// reply holds its count of entries and yields that many items; every text comes out ended
// within its field; a refused reply yields no items and no vendor map.
#include "TBX_MPI_MON_ListRequ.h"
#include "TBX_SYS_ByteOrder.h"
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

template <size_t N> void Ended(const char (&text)[N]) {
    Check(memchr(text, 0, N) != nullptr);
}

// Count at in_iAt and entries of in_ullEntry after in_iHead must lie within the reply.
void Holds(const std::vector<unsigned char>& in_reply, int in_iHead, int in_iAt, uint64_t in_ullEntry,
           void* in_hList) {
    Check(in_reply.size() >= static_cast<size_t>(in_iHead));
    const uint64_t count = tbxbo::Get32(in_reply.data() + in_iAt);
    Check(in_iHead + count * in_ullEntry <= in_reply.size());
    Check(static_cast<uint64_t>(TBX_F_TOOLS_LIST_QueryNodeNum(in_hList)) == count);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const int kind = data[0] % 6;
    // A private copy of exactly the reply, so a read past it is caught.
    std::vector<unsigned char> reply(data + 1, data + size);
    const int len = static_cast<int>(reply.size());
    const unsigned char* p = reply.empty() ? nullptr : reply.data();
    void* list = TBX_F_TOOLS_LIST_CreateList();
    int ok = 0;
    TBX_F_TOOLS_LIST_MoveFirst(list);
    switch (kind) {
    case 0:
        ok = TBX_F_MPI_MON_CLT_PR_ReadCustomConfigReply(list, p, len);
        if (ok == 1) {
            Holds(reply, TBX_D_MPI_MON_CUSTOM_TABLE_HEAD, 292, TBX_D_MPI_MON_CUSTOM_CONFIG_ENTRY, list);
            while (void* b = TBX_F_TOOLS_LIST_QueryNextNode(list)) {
                const auto* item = static_cast<const _TBX_S_MPI_MON_CUSTOM_CONFIG_ITEM*>(b);
                Ended(item->sName);
                Ended(item->sValue);
            }
        }
        break;
    case 1: {
        unsigned char* map = nullptr;
        int num = -1;
        ok = TBX_F_MPI_MON_CLT_PR_ReadCustomVendorReply(list, p, len, &map, &num);
        if (ok == 1) {
            Holds(reply, TBX_D_MPI_MON_CUSTOM_TABLE_HEAD, 292, TBX_D_MPI_MON_CUSTOM_VENDOR_ENTRY, list);
            Check(num == TBX_F_TOOLS_LIST_QueryNodeNum(list) && (num == 0) == (map == nullptr));
        } else {
            Check(map == nullptr && num == 0);
        }
        free(map);
        break;
    }
    case 2: {
        int count = -1;
        ok = TBX_F_MPI_MON_CLT_PR_ReadSysMsgReply(list, p, len, &count);
        if (ok == 1) {
            Check(count == TBX_F_TOOLS_LIST_QueryNodeNum(list));
            while (void* b = TBX_F_TOOLS_LIST_QueryNextNode(list)) {
                const auto* m = static_cast<const _TBX_S_MPI_MON_SYS_MSG_ITEM*>(b);
                Ended(m->sMsgId);
                Ended(m->sMsgTime);
                Ended(m->sMsgTitle);
                Ended(m->sMsgContent);
            }
        }
        break;
    }
    case 3: {
        char text[16];
        uint16_t value = 0;
        int count = -1;
        ok = TBX_F_MPI_MON_CLT_PR_ReadDemoReply(list, p, len, text, &value, &count);
        if (ok == 1) {
            Holds(reply, TBX_D_MPI_MON_DEMO_HEAD, 52, TBX_D_MPI_MON_DEMO_ENTRY, list);
            Ended(text);
            while (void* b = TBX_F_TOOLS_LIST_QueryNextNode(list)) {
                const auto* d = static_cast<const _TBX_S_MPI_MON_DEMO_ITEM*>(b);
                Ended(d->sText1);
                Ended(d->sText4);
                Ended(d->sText5);
            }
        }
        break;
    }
    case 4:
        ok = TBX_F_MPI_MON_CLT_PR_ReadThumbAllReply(list, p, len);
        if (ok == 1) {
            Holds(reply, TBX_D_MPI_MON_THUMB_ALL_HEAD, 36, TBX_D_MPI_MON_THUMB_ENTRY, list);
        }
        break;
    default: {
        char url[128];
        int value = 0;
        ok = TBX_F_MPI_MON_CLT_PR_ReadThumbReply(p, len, url, &value);
        if (ok == 1) {
            Ended(url);
            Check(strlen(url) <= reply.size() - TBX_D_MPI_MON_THUMB_HEAD);
        }
        break;
    }
    }
    if (ok != 1 && kind != 2) {
        // Fixed-entry readers check the length before any entry is taken.
        Check(TBX_F_TOOLS_LIST_QueryNodeNum(list) == 0);
    }
    TBX_F_TOOLS_LIST_ReleaseList(list);
    return 0;
}
