/*
 * Turns the client core's fixed-size records into the facade's item objects. Every text field goes
 * through KXSFieldText, so a field with no terminating zero is read to its full size. Every count
 * taken from a record is clamped by EntriesOf to the array it indexes before any loop reads that
 * array. Date records map field by field in both directions. Alarm-log items derive their display
 * texts (type name, formatted time) in their setters, which the constructor also uses.
 */
#include "KXSItemTypes.h"

#include "KXSFieldText.h"

#include <algorithm>
#include <cstdio>

namespace {

// The number of entries a count from a record may name in an array of `size`.
int EntriesOf(int32_t count, int size) {
    // A negative count gives 0 and an oversized one gives the array size: for size 5, -1 → 0, 3 →
    // 3, 9 → 5.
    return std::clamp(count, 0, size);
}

} // namespace

// ---- Date and time -----------------------------------------------------------------------

KXSDateTime KXSDateTimeFromTBX(const _TBX_S_TD_DATE_TIME& t) {
    KXSDateTime d;
    d.year = static_cast<int16_t>(t.usYear);
    d.month = static_cast<int16_t>(t.usMonth);
    d.day = t.byDay;
    d.hour = t.byHour;
    d.minute = t.byMinute;
    d.second = t.bySecond;
    d.minsecond = static_cast<int64_t>(t.dwReserved);
    return d;
}

_TBX_S_TD_DATE_TIME KXSDateTimeToTBX(const KXSDateTime& d) {
    // Value-initialized, so any record field not set below starts at zero.
    _TBX_S_TD_DATE_TIME t{};
    t.usYear = static_cast<uint16_t>(d.year);
    t.usMonth = static_cast<uint16_t>(d.month);
    t.byDay = d.day;
    t.byHour = d.hour;
    t.byMinute = d.minute;
    t.bySecond = d.second;
    t.dwReserved = static_cast<uint32_t>(d.minsecond);
    return t;
}

// ---- KXSDevNodeItem ----------------------------------------------------------------------

KXSDevNodeItem::KXSDevNodeItem() : childNodes_(std::make_shared<KXSDevNodeList>()) {}

// Delegates to the default constructor first, so the child list exists and the connection
// parameters hold their defaults before the record's fields are laid on top.
KXSDevNodeItem::KXSDevNodeItem(const _TBX_S_MPI_MON_DEV_NODE& node) : KXSDevNodeItem() {
    nodeId_ = node.dwNodeId;
    parentNodeId_ = node.dwParentNodeId;
    nodeType_ = node.iNodeType;
    nodeKind_ = static_cast<int8_t>(node.ucNodeKind);
    // The vendor id goes through the inherited connection property, since that field belongs to
    // KXSDeviceConnItem.
    setIVendorId(node.usVendorId);
    nodeName_ = KXSFieldText(node.sNodeName);
    devId_ = KXSFieldText(node.sDevId);
    ifPtz_ = static_cast<int8_t>(node.ucIfPtz);
    ifVocTalk_ = static_cast<int8_t>(node.ucIfVocTalk);
    ifLongLat_ = static_cast<int8_t>(node.ucIfLongLat);
    ifOnline_ = static_cast<int8_t>(node.ucIfOnline);
    ifRecording_ = static_cast<int8_t>(node.ucIfRecord);
    ifArming_ = static_cast<int8_t>(node.ucIfArming);
    longitude_ = node.iLongitude;
    latitude_ = node.iLatitude;
    // The count comes from the server: never more entries than the record holds.
    const int n = EntriesOf(node.iPopNum, TBX_D_MPI_MON_POP_MAX);
    devPopTable_.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        // Each byte is cast to int8_t before widening to int, so a byte of 0xFF is stored as -1,
        // not 255.
        devPopTable_.push_back(static_cast<int8_t>(node.ucPop[i]));
    }
    promptId_ = node.iPromptId;
}

std::shared_ptr<KXSDevNodeItem> KXSDevNodeItem::copy() const {
    auto item = std::make_shared<KXSDevNodeItem>();
    item->nodeId_ = nodeId_;
    item->parentNodeId_ = parentNodeId_;
    item->nodeType_ = nodeType_;
    item->nodeKind_ = nodeKind_;
    item->ifPtz_ = ifPtz_;
    item->ifVocTalk_ = ifVocTalk_;
    item->ifLongLat_ = ifLongLat_;
    item->ifOnline_ = ifOnline_;
    item->ifRecording_ = ifRecording_;
    item->ifArming_ = ifArming_;
    item->longitude_ = longitude_;
    item->latitude_ = latitude_;
    item->promptId_ = promptId_;
    // The plain properties are copied before the lock; the lock covers only the fields its
    // accessors guard, so texts, table and child list are taken together.
    std::lock_guard<std::mutex> lk(lock_);
    item->nodeName_ = nodeName_;
    item->devId_ = devId_;
    item->devPopTable_ = devPopTable_;
    // Copies the vector, not its items: copy and source share each child item but can add or
    // remove children independently; a null list stays null.
    item->childNodes_ = childNodes_ ? std::make_shared<KXSDevNodeList>(*childNodes_) : nullptr;
    return item;
}

bool KXSDevNodeItem::isDevice() const {
    // A range check over the type values 0 to 3, so a directory (0) also counts; a value such as 4
    // or -1 does not.
    return nodeType_ >= KXSNodeTypeDirectory && nodeType_ <= KXSNodeTypeIpc;
}

bool KXSDevNodeItem::isDvr() const {
    return nodeType_ == KXSNodeTypeDvr;
}

std::string KXSDevNodeItem::nodeTypeString() const {
    switch (nodeType_) {
    case KXSNodeTypeDirectory:
        return "目录";
    case KXSNodeTypeDvr:
        return "DVR";
    case KXSNodeTypeCamera:
        return "摄像机";
    case KXSNodeTypeIpc:
        return "IPC";
    default:
        return "未知类型";
    }
}

// Unlike nodeTypeString, uses fixed ASCII tags, and leaves the tag empty for an unknown type, so
// type 7 yields the name and separator with nothing after.
std::string KXSDevNodeItem::description() const {
    const char* type = "";
    switch (nodeType_) {
    case KXSNodeTypeDirectory:
        type = "DIR";
        break;
    case KXSNodeTypeDvr:
        type = "DVR";
        break;
    case KXSNodeTypeCamera:
        type = "CAMERA";
        break;
    case KXSNodeTypeIpc:
        type = "IPC";
        break;
    default:
        break;
    }
    // Goes through nodeName(), which takes the lock itself.
    return nodeName() + ",类型:" + type;
}

// Returns a copy made under the lock, so a reader never sees the string while setNodeName replaces
// it.
std::string KXSDevNodeItem::nodeName() const {
    std::lock_guard<std::mutex> lk(lock_);
    return nodeName_;
}

void KXSDevNodeItem::setNodeName(std::string value) {
    std::lock_guard<std::mutex> lk(lock_);
    nodeName_ = std::move(value);
}

std::string KXSDevNodeItem::devId() const {
    std::lock_guard<std::mutex> lk(lock_);
    return devId_;
}

void KXSDevNodeItem::setDevId(std::string value) {
    std::lock_guard<std::mutex> lk(lock_);
    devId_ = std::move(value);
}

std::vector<int> KXSDevNodeItem::devPopTable() const {
    std::lock_guard<std::mutex> lk(lock_);
    return devPopTable_;
}

void KXSDevNodeItem::setDevPopTable(std::vector<int> value) {
    std::lock_guard<std::mutex> lk(lock_);
    devPopTable_ = std::move(value);
}

// Hands out the shared pointer itself; changes to the list's content through it happen outside
// this lock.
std::shared_ptr<KXSDevNodeList> KXSDevNodeItem::childNodes() const {
    std::lock_guard<std::mutex> lk(lock_);
    return childNodes_;
}

void KXSDevNodeItem::setChildNodes(std::shared_ptr<KXSDevNodeList> value) {
    std::lock_guard<std::mutex> lk(lock_);
    childNodes_ = std::move(value);
}

// ---- KXSRecFile --------------------------------------------------------------------------

KXSRecFile::KXSRecFile(const _TBX_S_MPI_MON_REC_FILE& file)
    : fileName_(KXSFieldText(file.sFileName)), fileSize_(file.dwFileSize), fileType_(file.dwFileType),
      recTimeLen_(file.dwRecTimeLen), param1_(file.usParam2), param2_(file.dwParam3),
      startTime_(KXSDateTimeFromTBX(file.tStartTime)), endTime_(KXSDateTimeFromTBX(file.tEndTime)) {}

// ---- LAN search --------------------------------------------------------------------------

KXSDeviceSearchAdapterItem::KXSDeviceSearchAdapterItem(const _TBX_S_MPI_MON_SEARCH_ADAPTER& adapter)
    : sAdapterName_(KXSFieldText(adapter.sAdapterName)), sAdapterMac_(KXSFieldText(adapter.sAdapterMac)),
      sIpaddr_(KXSFieldText(adapter.sIpaddr)), sNetmask_(KXSFieldText(adapter.sNetmask)),
      sGateway_(KXSFieldText(adapter.sGateway)) {}

// iAdapterNum keeps the row's raw count even when it is clamped below, so a row claiming 9
// adapters gives 5 items while the property still reads 9.
KXSDeviceSearchItem::KXSDeviceSearchItem(const _TBX_S_MPI_MON_SEARCH_DEV_DATA& row)
    : dwVendorId_(row.dwVendorId), sDevModel_(KXSFieldText(row.sDevModel)),
      sSRDevModel_(KXSFieldText(row.sSRDevModel)), sDevName_(KXSFieldText(row.sDevName)),
      sDevId_(KXSFieldText(row.sDevId)), sDevUserName_(KXSFieldText(row.sDevUserName)),
      bIfSetPwd_(static_cast<int8_t>(row.dwIfSetPwd)), sCloudServerAddr_(KXSFieldText(row.sCloudServerAddr)),
      usCloudServerPort_(row.usCloudServerPort), usChNum_(row.usChNum), iDevIdType_(row.iDevIdType),
      bIfAllowSetIpaddr_(static_cast<int8_t>(row.dwIfAllowSetIpaddr)),
      bIfEnableDhcp_(static_cast<int8_t>(row.dwIfEnableDhcp)), iAdapterNum_(row.iAdapterNum) {
    const int n = EntriesOf(row.iAdapterNum, TBX_D_MPI_MON_SEARCH_MAX_ADAPTER_NUM);
    for (int i = 0; i < n; ++i) {
        tAdapterTable_.push_back(std::make_shared<KXSDeviceSearchAdapterItem>(row.tAdapter[i]));
    }
}

// ---- Arming ------------------------------------------------------------------------------

void KXSDeviceAlarmItem::fillWithTBXArmInfo(const _TBX_S_MPI_MON_ARM_INFO& info) {
    // The notify and action lists are appended to and never cleared here, while both counts are
    // overwritten with this record's clamped values.
    sAlarmType_ = KXSFieldText(info.sAlarmType);
    bArmState_ = static_cast<int8_t>(info.dwArmState);
    bNotifyState_ = static_cast<int8_t>(info.dwNotifyState);
    bActionState_ = static_cast<int8_t>(info.dwActionState);
    // The stored count is the clamped one, matching the number of notify items this record adds.
    iNotifyNum_ = EntriesOf(info.iNotifyNum, TBX_D_MPI_MON_ARM_NOTIFY_MAX);
    for (int i = 0; i < iNotifyNum_; ++i) {
        auto item = std::make_shared<KXSDeviceNotifyOrActioItem>();
        item->setType(static_cast<int32_t>(info.tNotify[i].dwType));
        item->setTypeParam(KXSFieldText(info.tNotify[i].sParam));
        notifyArray_.push_back(std::move(item));
    }
    iActionNum_ = EntriesOf(info.iActionNum, TBX_D_MPI_MON_ARM_ACTION_MAX);
    for (int i = 0; i < iActionNum_; ++i) {
        auto item = std::make_shared<KXSDeviceNotifyOrActioItem>();
        // Actions carry only their type; typeParam stays empty.
        item->setType(info.tAction[i].iType);
        actionArray_.push_back(std::move(item));
    }
}

// Rebuilds smsArray_ from notifyArray_ on each call, so the returned list reflects the notify list
// at that moment, and its content changes at the next call or resetSmsArray.
const KXSNotifyOrActioList& KXSDeviceAlarmItem::smsNotifyArray() {
    smsArray_.clear();
    for (const auto& item : notifyArray_) {
        // Null entries are skipped.
        if (item && item->type() == KXSNotifyTypeSms) {
            smsArray_.push_back(item);
        }
    }
    return smsArray_;
}

void KXSDeviceAlarmItem::resetSmsArray() {
    smsArray_.clear();
}

// ---- Alarm log ---------------------------------------------------------------------------

KXSDeviceAlarmRecordItem::KXSDeviceAlarmRecordItem(const _TBX_S_MPI_MON_ALARM_RECORD& record)
    : sAlarmRecordId_(KXSFieldText(record.sAlarmRecordId)), sDevId_(KXSFieldText(record.sDevId)),
      sDevShowName_(KXSFieldText(record.sDevShowName)), iAlarmState_(record.iAlarmState),
      sAlarmInfo_(KXSFieldText(record.sAlarmInfo)) {
    // Through the setters, so the type text and time text are derived here the same way as on
    // later changes.
    setIAlarmType(record.iAlarmType);
    setTAlarmTime(KXSDateTimeFromTBX(record.tAlarmTime));
}

void KXSDeviceAlarmRecordItem::setIAlarmType(int32_t value) {
    iAlarmType_ = value;
    // Codes 1 to 5 each have a fixed display text; any other code, such as 0 or 6, leaves
    // sAlarmType empty.
    switch (value) {
    case 1:
        sAlarmType_ = "设备故障报警";
        break;
    case 2:
        sAlarmType_ = "移动侦测报警";
        break;
    case 3:
        sAlarmType_ = "视频遮挡报警";
        break;
    case 4:
        sAlarmType_ = "视频丢失报警";
        break;
    case 5:
        sAlarmType_ = "探头报警";
        break;
    default:
        sAlarmType_.clear();
        break;
    }
}

void KXSDeviceAlarmRecordItem::setTAlarmTime(const KXSDateTime& value) {
    tAlarmTime_ = value;
    // The widest output is 29 characters (year -32768 and month at 6 each, the four byte fields at
    // 3 each, 5 separators), well within 64 bytes.
    char text[64];
    // %04d and %02d pad with zeros: year 7, month 3, day 5 at 9:04:00 prints 0007-03-05 09:04:00.
    snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", value.year, value.month, value.day,
             value.hour, value.minute, value.second);
    sAlarmTime_ = text;
}
