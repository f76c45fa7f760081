// The facade's item converters on records holding any bytes at all: texts without a zero,
// counts out of range, flags of any value. The first input byte picks the record kind; the
// rest fills the record (zero beyond the input).
#include "KXSItemTypes.h"
#include "record_fill.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace {

void Check(bool ok) {
    if (!ok) {
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte picks one of five kinds and is then dropped, so for example a first byte of 7
    // gives 7 % 5 = 2, the search row filled from the bytes after it.
    const uint8_t kind = data[0] % 5;
    ++data;
    --size;
    switch (kind) {
    case 0: {
        const auto node = Fill<_TBX_S_MPI_MON_DEV_NODE>(data, size);
        const KXSDevNodeItem item(node);
        // The name and device id fields may lack their zero, so the texts must still stop at each
        // field's size.
        Check(item.nodeName().size() <= sizeof node.sNodeName);
        Check(item.devId().size() <= sizeof node.sDevId);
        Check(item.devPopTable().size() <= TBX_D_MPI_MON_POP_MAX);
        // The copy must carry the same pop table and name, and both texts must be non-empty
        // whatever node type the bytes hold.
        const auto copy = item.copy();
        Check(copy->devPopTable() == item.devPopTable() && copy->nodeName() == item.nodeName());
        Check(!copy->description().empty() && !item.nodeTypeString().empty());
        break;
    }
    case 1: {
        const auto rec = Fill<_TBX_S_MPI_MON_REC_FILE>(data, size);
        const KXSRecFile file(rec);
        Check(file.fileName().size() <= sizeof rec.sFileName);
        Check(file.startTime().minsecond >= 0 && file.endTime().minsecond <= UINT32_MAX);
        break;
    }
    case 2: {
        const auto row = Fill<_TBX_S_MPI_MON_SEARCH_DEV_DATA>(data, size);
        const KXSDeviceSearchItem item(row);
        Check(item.tAdapterTable().size() <= TBX_D_MPI_MON_SEARCH_MAX_ADAPTER_NUM);
        Check(item.sCloudServerAddr().size() <= sizeof row.sCloudServerAddr);
        // Every adapter the row yields must keep its gateway within one adapter entry's field.
        for (const auto& a : item.tAdapterTable()) {
            Check(a->sGateway().size() <= sizeof row.tAdapter[0].sGateway);
        }
        break;
    }
    case 3: {
        const auto rec = Fill<_TBX_S_MPI_MON_ALARM_RECORD>(data, size);
        const KXSDeviceAlarmRecordItem item(rec);
        Check(item.sAlarmInfo().size() <= sizeof rec.sAlarmInfo);
        // The time text stays under 64 characters even when the record's time fields hold any
        // values.
        Check(item.sAlarmTime().size() < 64);
        break;
    }
    default: {
        const auto info = Fill<_TBX_S_MPI_MON_ARM_INFO>(data, size);
        KXSDeviceAlarmItem item;
        item.fillWithTBXArmInfo(info);
        Check(item.notifyArray().size() <= TBX_D_MPI_MON_ARM_NOTIFY_MAX);
        Check(item.actionArray().size() <= TBX_D_MPI_MON_ARM_ACTION_MAX);
        // The SMS notifications are counted out of the notifications, so there can never be more
        // of them.
        Check(item.smsNotifyArray().size() <= item.notifyArray().size());
        break;
    }
    }
    return 0;
}
