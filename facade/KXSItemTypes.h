// The facade's item types: small model objects the application gets in place of the client
// core's records (device tree nodes, recorded files, LAN search rows, arming information,
// alarm-log entries), each made field by field from its record.
//
// Items are shared (std::shared_ptr) the way the application passes them around; a
// device-tree item's child list is itself a shared object, so an item can take over
// another's list. Apart from the locked object properties of KXSDevNodeItem, items are not
// safe to change from one thread while another reads them.
#pragma once

#include "KXSProperty.h"
#include "TBX_MPI_MON_DataType.h"
#include "TBX_MPI_MON_SearchDev.h"
#include "TBX_PVM_OrderBody.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// ---- Date and time -----------------------------------------------------------------------

struct KXSDateTime {
    int16_t year = 0;
    int16_t month = 0;
    uint8_t day = 0;
    uint8_t hour = 0;
    uint8_t minute = 0;
    uint8_t second = 0;
    int64_t minsecond = 0; // the core record's reserved word
};

// Field by field; minsecond is the reserved word, zero-extended, and goes back as its low
// 32 bits.
KXSDateTime KXSDateTimeFromTBX(const _TBX_S_TD_DATE_TIME& t);
_TBX_S_TD_DATE_TIME KXSDateTimeToTBX(const KXSDateTime& t);

// ---- Device tree -------------------------------------------------------------------------

// Connect modes of KXSDeviceConnItem::iConnMode.
enum : int32_t {
    KXSConnModeDirect = 0,       // direct IP
    KXSConnModeVendorText = 1,   // vendor connection text
    KXSConnModeP2P = 2,          // P2P by cloud id
    KXSConnModeStreamServer = 3, // stream server
};

// A device's connection parameters.
class KXSDeviceConnItem {
  public:
    KXSDeviceConnItem() = default;
    virtual ~KXSDeviceConnItem() = default;

    KXS_PROPERTY(std::string, sDeviceId, setSDeviceId);
    KXS_PROPERTY(int32_t, iConnMode, setIConnMode) = 0;
    KXS_PROPERTY(int32_t, iVendorId, setIVendorId) = 0;
    KXS_PROPERTY(std::string, sAddress, setSAddress);
    KXS_PROPERTY(std::string, sAdapterMac, setSAdapterMac);
    KXS_PROPERTY(int32_t, iPort, setIPort) = 0;
    KXS_PROPERTY(std::string, sUserId, setSUserId);
    KXS_PROPERTY(std::string, sUserPwd, setSUserPwd);
    KXS_PROPERTY(int32_t, iChannel, setIChannel) = 0; // channel count of a DVR, number of a camera
    KXS_PROPERTY(int32_t, iStream, setIStream) = 1;
    KXS_PROPERTY(int8_t, bIfStream, setBIfStream) = 0;
};

class KXSDevNodeItem;
using KXSDevNodeList = std::vector<std::shared_ptr<KXSDevNodeItem>>;

// Node types of KXSDevNodeItem::nodeType.
enum : int32_t {
    KXSNodeTypeDirectory = 0,
    KXSNodeTypeDvr = 1,
    KXSNodeTypeCamera = 2,
    KXSNodeTypeIpc = 3,
};

// One node of the device tree. Its texts, permission table and child list are read and
// replaced under the item's lock; the child list's content is not guarded.
class KXSDevNodeItem : public KXSDeviceConnItem {
  public:
    static constexpr uint64_t kNoNodeId = ~static_cast<uint64_t>(0);

    // An empty node: no node and parent ids (all bits set), an empty child list.
    KXSDevNodeItem();
    // From a node record: ids, type, kind, vendor, name, device id, flags, position,
    // permissions and prompt id; the connection parameters stay as for an empty node.
    explicit KXSDevNodeItem(const _TBX_S_MPI_MON_DEV_NODE& node); // initWithTBXDevNode:

    // A new item with this one's node fields: its own name, device id, permission table
    // and child list, the list holding the same child items. Connection parameters are not
    // taken over.
    std::shared_ptr<KXSDevNodeItem> copy() const;

    bool isDevice() const; // any of the four node types, directories included
    bool isDvr() const;
    std::string nodeTypeString() const;
    std::string description() const;

    KXS_PROPERTY(uint64_t, nodeId, setNodeId) = kNoNodeId;
    KXS_PROPERTY(uint64_t, parentNodeId, setParentNodeId) = kNoNodeId;
    KXS_PROPERTY(int32_t, nodeType, setNodeType) = 0;
    KXS_PROPERTY(int8_t, nodeKind, setNodeKind) = 0;
    KXS_PROPERTY(int8_t, ifPtz, setIfPtz) = 0;
    KXS_PROPERTY(int8_t, ifVocTalk, setIfVocTalk) = 0;
    KXS_PROPERTY(int8_t, ifLongLat, setIfLongLat) = 0;
    KXS_PROPERTY(int8_t, ifOnline, setIfOnline) = 0;
    KXS_PROPERTY(int8_t, ifRecording, setIfRecording) = 0;
    KXS_PROPERTY(int8_t, ifArming, setIfArming) = 0;
    KXS_PROPERTY(int32_t, longitude, setLongitude) = 0;
    KXS_PROPERTY(int32_t, latitude, setLatitude) = 0;
    KXS_PROPERTY(int32_t, promptId, setPromptId) = 0;

  public:
    std::string nodeName() const;
    void setNodeName(std::string value);
    std::string devId() const;
    void setDevId(std::string value);
    // The node's permission bytes, each read as a signed byte.
    std::vector<int> devPopTable() const;
    void setDevPopTable(std::vector<int> value);
    // The list object itself: whoever holds it sees later changes to it.
    std::shared_ptr<KXSDevNodeList> childNodes() const;
    void setChildNodes(std::shared_ptr<KXSDevNodeList> value);

  private:
    mutable std::mutex lock_;
    std::string nodeName_;
    std::string devId_;
    std::vector<int> devPopTable_;
    std::shared_ptr<KXSDevNodeList> childNodes_;
};

// ---- Recorded files ----------------------------------------------------------------------

class KXSRecFile {
  public:
    KXSRecFile() = default;
    // param1 is the record's second 16-bit parameter, param2 its 32-bit one.
    explicit KXSRecFile(const _TBX_S_MPI_MON_REC_FILE& file); // initWithTBXRecFile:

    KXS_PROPERTY(std::string, fileName, setFileName);
    KXS_PROPERTY(uint64_t, fileSize, setFileSize) = 0;
    KXS_PROPERTY(uint64_t, fileType, setFileType) = 0;
    KXS_PROPERTY(uint64_t, recTimeLen, setRecTimeLen) = 0;
    KXS_PROPERTY(uint64_t, param1, setParam1) = 0;
    KXS_PROPERTY(uint64_t, param2, setParam2) = 0;
    KXS_PROPERTY(KXSDateTime, startTime, setStartTime);
    KXS_PROPERTY(KXSDateTime, endTime, setEndTime);
    KXS_PROPERTY(std::string, devId, setDevId); // set by whoever makes the item for a device
};

// ---- LAN search --------------------------------------------------------------------------

class KXSDeviceSearchAdapterItem {
  public:
    KXSDeviceSearchAdapterItem() = default;
    explicit KXSDeviceSearchAdapterItem(const _TBX_S_MPI_MON_SEARCH_ADAPTER& adapter);

    KXS_PROPERTY(std::string, sAdapterName, setSAdapterName);
    KXS_PROPERTY(std::string, sAdapterMac, setSAdapterMac);
    KXS_PROPERTY(std::string, sIpaddr, setSIpaddr);
    KXS_PROPERTY(std::string, sNetmask, setSNetmask);
    KXS_PROPERTY(std::string, sGateway, setSGateway);
};

using KXSAdapterList = std::vector<std::shared_ptr<KXSDeviceSearchAdapterItem>>;

class KXSDeviceSearchItem {
  public:
    KXSDeviceSearchItem() = default;
    // One adapter item for each of the row's first iAdapterNum adapters (at most the five
    // the row holds).
    explicit KXSDeviceSearchItem(const _TBX_S_MPI_MON_SEARCH_DEV_DATA& row);

    KXS_PROPERTY(uint64_t, dwVendorId, setDwVendorId) = 0;
    KXS_PROPERTY(std::string, sDevModel, setSDevModel);
    KXS_PROPERTY(std::string, sSRDevModel, setSSRDevModel);
    KXS_PROPERTY(std::string, sDevName, setSDevName);
    KXS_PROPERTY(std::string, sDevId, setSDevId);
    KXS_PROPERTY(std::string, sDevUserName, setSDevUserName);
    KXS_PROPERTY(int8_t, bIfSetPwd, setBIfSetPwd) = 0;
    KXS_PROPERTY(std::string, sCloudServerAddr, setSCloudServerAddr);
    KXS_PROPERTY(uint16_t, usCloudServerPort, setUsCloudServerPort) = 0;
    KXS_PROPERTY(uint16_t, usChNum, setUsChNum) = 0;
    KXS_PROPERTY(int32_t, iDevIdType, setIDevIdType) = 0;
    KXS_PROPERTY(int8_t, bIfAllowSetIpaddr, setBIfAllowSetIpaddr) = 0;
    KXS_PROPERTY(int8_t, bIfEnableDhcp, setBIfEnableDhcp) = 0;
    KXS_PROPERTY(int32_t, iAdapterNum, setIAdapterNum) = 0;

  public:
    KXSAdapterList& tAdapterTable() { return tAdapterTable_; }
    const KXSAdapterList& tAdapterTable() const { return tAdapterTable_; }
    void setTAdapterTable(KXSAdapterList value) { tAdapterTable_ = std::move(value); }

  private:
    KXSAdapterList tAdapterTable_;
};

class KXSDeviceVendor {
  public:
    KXS_PROPERTY(int32_t, iVendorId, setIVendorId) = 0;
    KXS_PROPERTY(std::string, sVendorName, setSVendorName);
};

// ---- Arming and alarm log ----------------------------------------------------------------

// One notification target or alarm action.
class KXSDeviceNotifyOrActioItem {
  public:
    KXS_PROPERTY(int32_t, type, setType) = 0;
    KXS_PROPERTY(std::string, typeParam, setTypeParam);
};

using KXSNotifyOrActioList = std::vector<std::shared_ptr<KXSDeviceNotifyOrActioItem>>;

// Notification target types.
enum : int32_t {
    KXSNotifyTypePush = 1,
    KXSNotifyTypeSms = 2,
};

// A device's arm information.
class KXSDeviceAlarmItem {
  public:
    KXSDeviceAlarmItem() = default;

    // Takes the type text, the three states and the counts, and appends one item per
    // notify target (type and parameter) and per action (type only). Counts outside the
    // record's arrays are cut to them.
    void fillWithTBXArmInfo(const _TBX_S_MPI_MON_ARM_INFO& info);

    // The notify targets of type 2, in their order (the list is made anew each call).
    const KXSNotifyOrActioList& smsNotifyArray();
    void resetSmsArray();

    KXS_PROPERTY(std::string, sAlarmType, setSAlarmType);
    KXS_PROPERTY(int8_t, bArmState, setBArmState) = 0;
    KXS_PROPERTY(int8_t, bNotifyState, setBNotifyState) = 0;
    KXS_PROPERTY(int8_t, bActionState, setBActionState) = 0;
    KXS_PROPERTY(int32_t, iNotifyNum, setINotifyNum) = 0;
    KXS_PROPERTY(int32_t, iActionNum, setIActionNum) = 0;

  public:
    KXSNotifyOrActioList& notifyArray() { return notifyArray_; }
    const KXSNotifyOrActioList& notifyArray() const { return notifyArray_; }
    KXSNotifyOrActioList& actionArray() { return actionArray_; }
    const KXSNotifyOrActioList& actionArray() const { return actionArray_; }

  private:
    KXSNotifyOrActioList notifyArray_;
    KXSNotifyOrActioList actionArray_;
    KXSNotifyOrActioList smsArray_;
};

// One alarm-log entry.
class KXSDeviceAlarmRecordItem {
  public:
    KXSDeviceAlarmRecordItem() = default;
    // Ids, name, type (with its text), state, time (with its text) and the info text as
    // the record holds it; alarmIndex is left to whoever lists the entries.
    explicit KXSDeviceAlarmRecordItem(const _TBX_S_MPI_MON_ALARM_RECORD& record);

    // Also sets sAlarmType to the type's name (empty for unknown types).
    void setIAlarmType(int32_t value);
    int32_t iAlarmType() const { return iAlarmType_; }
    // Also sets sAlarmTime to "YYYY-MM-DD hh:mm:ss".
    void setTAlarmTime(const KXSDateTime& value);
    const KXSDateTime& tAlarmTime() const { return tAlarmTime_; }

    KXS_PROPERTY(std::string, sAlarmRecordId, setSAlarmRecordId);
    KXS_PROPERTY(std::string, sDevId, setSDevId);
    KXS_PROPERTY(std::string, sDevShowName, setSDevShowName);
    KXS_PROPERTY(int32_t, iAlarmState, setIAlarmState) = 0;
    KXS_PROPERTY(std::string, sAlarmInfo, setSAlarmInfo);
    KXS_PROPERTY(std::string, sAlarmTime, setSAlarmTime);
    KXS_PROPERTY(std::string, sAlarmType, setSAlarmType);
    KXS_PROPERTY(int64_t, alarmIndex, setAlarmIndex) = 0;

  private:
    int32_t iAlarmType_ = 0;
    KXSDateTime tAlarmTime_;
};
