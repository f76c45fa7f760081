// Pushed messages of any type, flag and node bytes applied to a tree made from the input:
// the tree must stay a tree of whole lists that a walk finishes. Input: a byte with the
// number of starting nodes, three bytes per node (id, parent, type; ids small so that
// messages meet them), then messages of a selector byte (low two bits: added or changed node, deleted
// node, any other type) and up to 272 data bytes. A
// selector with its top bit set puts small ids into the node record so that it meets the
// tree.
#include "DEVEvizuv.h"
#include "TBX_MPI_MON_PrDevList.h"
#include "TBX_MPI_MON_PrPushMsg.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

namespace {

constexpr size_t kDataSize = 4 + TBX_D_MPI_MON_DEV_NODE_SIZE;

void Check(bool ok) {
    if (!ok) {
        abort();
    }
}

// Every node once; a list met twice would mean the tree holds a loop.
size_t Walk(const KXSDevNodeList& list, std::unordered_set<const KXSDevNodeList*>& seen) {
    Check(seen.insert(&list).second);
    size_t count = 0;
    for (const auto& n : list) {
        Check(n != nullptr);
        auto kids = n->childNodes();
        Check(kids != nullptr);
        count += 1 + Walk(*kids, seen);
    }
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DEVEvizuv* c = DEVEvizuv::shareClient();
    const auto old = c->deviceList();
    for (const auto& n : *old) {
        c->ManualUpdateDelDeviceUI(n);
    }
    if (size == 0) {
        return 0;
    }
    size_t nodes = data[0] % 16;
    ++data;
    --size;
    for (; nodes > 0 && size >= 3; --nodes, data += 3, size -= 3) {
        auto item = std::make_shared<KXSDevNodeItem>();
        item->setNodeId(data[0] % 16);
        item->setParentNodeId(data[1] % 16);
        item->setNodeType(data[2] % 4);
        item->setNodeName(std::string(1, static_cast<char>('a' + data[2] % 3)));
        c->ManualUpdateAddDeviceUI(item);
    }
    while (size > 0) {
        const uint8_t selector = data[0];
        ++data;
        --size;
        unsigned char msg[kDataSize] = {};
        const size_t take = size < kDataSize ? size : kDataSize;
        memcpy(msg, data, take);
        data += take;
        size -= take;
        if (selector & 0x80) {
            msg[4] %= 16; // node id, low byte
            memset(msg + 5, 0, 3);
            msg[8] %= 16; // parent id
            memset(msg + 9, 0, 3);
            msg[0] %= 16; // a deletion's id
            memset(msg + 1, 0, 3);
        }
        const int32_t types[] = {TBX_D_MPI_MON_PUSH_MSG_TYPE_UPDATE_NODE,
                                 TBX_D_MPI_MON_PUSH_MSG_TYPE_DEL_NODE, static_cast<int32_t>(selector),
                                 static_cast<int32_t>(selector)};
        // The size as the core gives it, or cut to what the input held.
        const size_t len = (selector & 0x40) ? take : kDataSize;
        Check(c->applyPushMessage(types[selector & 3], msg, len));
        std::unordered_set<const KXSDevNodeList*> seen;
        Walk(*c->deviceList(), seen);
    }
    return 0;
}
