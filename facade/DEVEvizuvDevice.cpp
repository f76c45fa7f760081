// The device part of the shared client: the account's device tree and the server-side
// changes to it, and the pushed updates that keep the tree current.
#include "DEVEvizuv.h"
#include "KXSFieldText.h"
#include "PFDispatch.h"
#include "PFNotificationCenter.h"
#include "TBX_LOG_Server.h"
#include "TBX_MON_Vendor.h"
#include "TBX_MPI_MON_DevAddRequ.h"
#include "TBX_MPI_MON_DevTreeRequ.h"
#include "TBX_MPI_MON_LanDevRequ.h"
#include "TBX_MPI_MON_LanDevSetting.h"
#include "TBX_MPI_MON_PushRequ.h"
#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_SYS_ByteOrder.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <unordered_set>
#include <vector>

namespace {

using NodePtr = std::shared_ptr<KXSDevNodeItem>;
using ListPtr = std::shared_ptr<KXSDevNodeList>;

// Field sizes of the core's requests; a text fits one only when its byte count is below the size.
constexpr size_t kNameSize = 32;
constexpr size_t kIdSize = 32;
constexpr size_t kAddrSize = 128; // the core takes host names of up to 127 bytes
constexpr size_t kLongSize = 64;
// A node name keeps at most 28 UTF-8 characters before it is put into its 32-byte field.
constexpr size_t kNameMaxChars = 28;
// Each timer tick waits at most 5 ms for a pushed message and handles at most one; ticks come
// every 200 ms.
constexpr int kPushWaitMs = 5;
constexpr int kPushTickMs = 200;
// Returned when a text field cannot hold the text; it shares the value 12 with kDoesNotFit.
constexpr int kTextTooLong = 12;
// A number its request field cannot hold (the core would cut it to 16 bits): refused, as the
// core refuses its own bad arguments, before anything is sent.
constexpr int kDoesNotFit = 12;

// 1 to kMaxPort inclusive; 0 and negatives are refused.
bool FitsPort(int32_t port) {
    return port >= 1 && port <= DEVEvizuv::kMaxPort;
}

// A DVR's channel count, or a camera's channel.
bool FitsChannel(bool dvr, int32_t channel) {
    // A DVR needs at least one channel, while a camera's channel number may be 0; each has its own
    // upper bound.
    return dvr ? channel >= 1 && channel <= DEVEvizuv::kMaxChannelCount
               : channel >= 0 && channel <= DEVEvizuv::kMaxChannel;
}

// A node id that names a node of the tree: neither the root's 0 nor an item never given one.
bool IsTreeId(uint64_t id) {
    return id != 0 && id != KXSDevNodeItem::kNoNodeId;
}

// The first maxChars UTF-8 characters of the text.
std::string FirstChars(const std::string& text, size_t maxChars) {
    // Counts only bytes that start a character (those whose top two bits are not 10) and cuts
    // before the lead byte of character maxChars+1, so a multi-byte character is never split. For
    // "aé" with maxChars 1, the cut falls before the lead byte of é and "a" remains.
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (chars == maxChars) {
                return text.substr(0, i);
            }
            ++chars;
        }
    }
    return text;
}

// A text that must reach the device or server as typed (ids, addresses, credentials):
// whole or not at all.
bool PutWhole(char* field, size_t size, const std::string& text) {
    // The field is zeroed before the check, so a refused text leaves it empty rather than holding
    // a prefix. The text needs one spare byte for the terminator and may not contain a NUL.
    memset(field, 0, size);
    if (text.size() >= size || text.find('\0') != std::string::npos) {
        return false;
    }
    memcpy(field, text.data(), text.size());
    return true;
}

// Where a node sits: in the child list of owner, or in the top level when owner is none.
struct Place {
    NodePtr node;
    NodePtr owner;
    // Position of node within that list, where the edit helpers replace or remove.
    size_t index = 0;
};

// Depth first over the tree in order, the first node the test accepts. Each list is entered
// once, so a tree whose lists lead back to themselves is still walked to an end.
template <class Test> bool FindNode(const KXSDevNodeList& top, Test test, Place* place, bool anyType = true) {
    // owner is the node whose child list this is (null for the top level). hold keeps that list
    // alive while it is walked, even if the node is given a new list. next is the index still to
    // be tested.
    struct Frame {
        NodePtr owner;
        const KXSDevNodeList* list;
        ListPtr hold;
        size_t next;
    };
    std::vector<Frame> stack;
    std::unordered_set<const KXSDevNodeList*> entered{&top};
    stack.push_back({nullptr, &top, nullptr, 0});
    while (!stack.empty()) {
        // A finished list is popped, returning to its owner's list where that walk left off.
        if (stack.back().next >= stack.back().list->size()) {
            stack.pop_back();
            continue;
        }
        const size_t i = stack.back().next++;
        NodePtr node = (*stack.back().list)[i];
        // Null slots are skipped.
        if (!node) {
            continue;
        }
        // The test runs before the type filter, so a node of any type can be found; the filter
        // only decides whether its children are searched.
        if (test(*node)) {
            place->node = node;
            place->owner = stack.back().owner;
            place->index = i;
            return true;
        }
        const int32_t type = node->nodeType();
        // With anyType false, children are entered only for types from KXSNodeTypeDirectory to
        // KXSNodeTypeIpc inclusive.
        if (!anyType && (type < KXSNodeTypeDirectory || type > KXSNodeTypeIpc)) {
            continue;
        }
        ListPtr kids = node->childNodes();
        // An empty or missing child list is not pushed. A list already entered, and reached again
        // through another node, is skipped by its pointer.
        if (kids && !kids->empty() && entered.insert(kids.get()).second) {
            const KXSDevNodeList* list = kids.get();
            stack.push_back({std::move(node), list, std::move(kids), 0});
        }
    }
    return false;
}

// The list with one element replaced, removed (with none) or added at the end (index at
// the size).
KXSDevNodeList Edited(const KXSDevNodeList& list, size_t index, NodePtr with) {
    // Works on a copy, so the given list and anyone holding it see no change; an index at or past
    // the size appends.
    KXSDevNodeList out = list;
    if (index >= out.size()) {
        out.push_back(std::move(with));
    } else if (with) {
        out[index] = std::move(with);
    } else {
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(index));
    }
    return out;
}

// The same edit in the owner's child list, which is replaced by a new list.
void EditChildren(const NodePtr& owner, size_t index, NodePtr with) {
    // A fresh list replaces the old one instead of changing it, so a search or reader still
    // holding the old list is not disturbed. A node without children gets a list built from an
    // empty one.
    ListPtr kids = owner->childNodes();
    owner->setChildNodes(
        std::make_shared<KXSDevNodeList>(Edited(kids ? *kids : KXSDevNodeList{}, index, with)));
}

void PostDeviceUpdate() {
    tbxpf::NotificationCenter::defaultCenter().postNotification(DEVEvizuv::kDeviceUpdateNotification);
}

} // namespace

// ---- The published tree -------------------------------------------------------------------

std::shared_ptr<const KXSDevNodeList> DEVEvizuv::deviceList() const {
    // The lock guards only the pointer swap; the lists themselves are shared as snapshots.
    std::lock_guard<std::mutex> guard(treeLock_);
    return devListArray_;
}

void DEVEvizuv::publishTree(std::shared_ptr<const KXSDevNodeList> top) {
    std::lock_guard<std::mutex> guard(treeLock_);
    devListArray_ = std::move(top);
}

namespace {

// Runs the tree's changes on the GUI thread in the order they were handed in. The tasks
// cross threads under the runner's own lock; Qt only carries the wake-up (a queued call by
// name, with nothing of ours in it).
class DeviceTreeRunner : public QObject {
    Q_OBJECT

  public:
    // Made on the main thread while the program loads, before any pool thread exists, so
    // every thread sees it whole; it belongs to the thread that runs the event loop.
    static DeviceTreeRunner* instance() { return runner_; }
    void post(std::function<void()> task) {
        {
            // The task is queued under the lock before the wake-up is sent, so the drain that this
            // wake-up starts always finds it.
            std::lock_guard<std::mutex> guard(lock_);
            tasks_.push_back(std::move(task));
        }
        QMetaObject::invokeMethod(this, "drain", Qt::QueuedConnection);
    }
    // Runs tasks one by one until the queue is empty, releasing the lock while a task runs so that
    // a task can post more. A later wake-up that finds the queue already drained simply returns.
    Q_INVOKABLE void drain() {
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard<std::mutex> guard(lock_);
                if (tasks_.empty()) {
                    return;
                }
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }

  private:
    static DeviceTreeRunner* const runner_;
    std::mutex lock_;
    std::deque<std::function<void()>> tasks_;
};

DeviceTreeRunner* const DeviceTreeRunner::runner_ = new DeviceTreeRunner();

} // namespace

void DEVEvizuv::onGuiThread(std::function<void()> change) {
    // Runs the change at once on the main thread. It also runs at once when no Qt application
    // exists, since then no event loop could carry the queued wake-up. Otherwise it is queued
    // behind earlier changes.
    if (tbxpf::isMainThread() || QCoreApplication::instance() == nullptr) {
        change();
    } else {
        DeviceTreeRunner::instance()->post(std::move(change));
    }
}

// ---- Tree query ---------------------------------------------------------------------------

namespace {

// The nodes under the parent, recursively; ids already listed in this query are not listed
// again, so a server tree with a loop still ends.
int QueryInto(KXSClientHandle client, uint32_t parent, KXSDevNodeList& devices,
              std::unordered_set<uint32_t>& listed, bool* failed) {
    void* list = TBX_F_MPI_MON_CLT_DevList_Query(client, parent);
    if (list == nullptr) {
        *failed = true;
        return -1;
    }
    KXSDevNodeList out;
    TBX_F_MPI_MON_CLT_DevList_MoveFirst(client, list);
    while (_TBX_S_MPI_MON_DEV_NODE* node = TBX_F_MPI_MON_CLT_DevList_GetNextDevNode(client, list)) {
        // Each node id is recorded in listed before its children are queried, so a node met again
        // anywhere in the same query is dropped.
        if (!listed.insert(node->dwNodeId).second) {
            continue;
        }
        auto item = std::make_shared<KXSDevNodeItem>(*node);
        // Only directories and DVRs are asked for children. A child query that fails leaves that
        // item without a child list while the rest of the tree is kept; only a failure of this
        // level's own list sets *failed.
        if (node->iNodeType == KXSNodeTypeDirectory || node->iNodeType == KXSNodeTypeDvr) {
            KXSDevNodeList kids;
            bool kidsFailed = false;
            QueryInto(client, node->dwNodeId, kids, listed, &kidsFailed);
            if (!kidsFailed) {
                item->setChildNodes(std::make_shared<KXSDevNodeList>(std::move(kids)));
            }
        }
        out.push_back(std::move(item));
    }
    // The result replaces devices only once this level's list has been read to its end.
    devices = std::move(out);
    TBX_F_MPI_MON_CLT_DevList_Release(client, list);
    return 0;
}

} // namespace

int DEVEvizuv::devlistQuery(uint32_t parentNodeId, KXSDevNodeList& devices) {
    std::unordered_set<uint32_t> listed;
    bool failed = false;
    KXSDevNodeList out;
    QueryInto(client_, parentNodeId, out, listed, &failed);
    // On failure, devices is left as it was and failCode gives the result.
    if (failed) {
        return failCode();
    }
    devices = std::move(out);
    return 0;
}

int DEVEvizuv::fetchDeviceList() {
    KXSDevNodeList top;
    // Parent 0 asks for the top level.
    const int result = devlistQuery(0, top);
    if (result != 0) {
        return result;
    }
    auto snapshot = std::make_shared<const KXSDevNodeList>(std::move(top));
    // The new tree is published on the GUI thread, so a caller on another thread gets 0 before the
    // tree is visible through deviceList.
    onGuiThread([this, snapshot] { publishTree(snapshot); });
    return 0;
}

// ---- Server-side changes ------------------------------------------------------------------

int DEVEvizuv::addDeviceNode(const KXSDevNodeItem& item) {
    // The item's node ids are 64-bit; the core's parent field holds 32 bits.
    uint32_t parentId = static_cast<uint32_t>(item.parentNodeId());
    // An item never given a parent goes under the root, as one whose parent is 0.
    const uint32_t* parent = IsTreeId(item.parentNodeId()) ? &parentId : nullptr;
    char name[kNameSize];
    // The name is shortened by characters rather than bytes before KXSCopyFieldText puts it in the
    // 32-byte field.
    KXSCopyFieldText(name, FirstChars(item.nodeName(), kNameMaxChars));
    _TBX_S_MPI_MON_DEV_NODE node{};

    if (item.nodeType() == KXSNodeTypeDirectory) {
        // One directory request, under the chosen parent: a further node request for the same
        // directory would make it a second time.
        const uint32_t under = parent != nullptr ? parentId : 0;
        // A directory request carries only the parent and the name; connection fields are neither
        // checked nor sent.
        return TBX_F_MPI_MON_CLT_KPS_AddCatalogNode(client_, under, name, &node) == 1 ? 0 : failCode();
    }

    const bool dvr = item.nodeType() == KXSNodeTypeDvr;
    const int32_t channels = item.iChannel();
    // Checked where a request goes out; the port only for a device reached by its address.
    const int32_t mode = item.iConnMode();
    // Only the modes that send a request get range checks. In the vendor-text mode, the OWSP and
    // HDTP vendors carry no address, so their port is not checked.
    const bool sent = mode == KXSConnModeDirect || mode == KXSConnModeVendorText || mode == KXSConnModeP2P;
    const bool addressed = mode == KXSConnModeDirect ||
                           (mode == KXSConnModeVendorText && item.iVendorId() != TBX_D_VENDOR_ID_OWSP &&
                            item.iVendorId() != TBX_D_VENDOR_ID_HDTP);
    // A DVR with channel count 0, or a direct device on port 0, returns kDoesNotFit without a
    // request.
    if (sent && (!FitsChannel(dvr, channels) || (addressed && !FitsPort(item.iPort())))) {
        return kDoesNotFit;
    }
    char devId[kIdSize];
    char user[kIdSize];
    char pwd[kIdSize];
    // All three texts must fit whole. The password buffer is wiped on this path too, since it may
    // already hold a copied password.
    if (!PutWhole(devId, sizeof devId, item.sDeviceId()) || !PutWhole(user, sizeof user, item.sUserId()) ||
        !PutWhole(pwd, sizeof pwd, item.sUserPwd())) {
        memset(pwd, 0, sizeof pwd);
        return kTextTooLong;
    }
    // A DVR's nodes and its channels' come back in one array.
    std::vector<_TBX_S_MPI_MON_DEV_NODE> nodes(dvr ? static_cast<size_t>(std::max(channels, 0)) + 1 : 1);
    // The buffer's size in bytes for the DVR requests; a DVR with 4 channels gets 5 records.
    const int32_t nodesSize = static_cast<int32_t>(nodes.size() * TBX_D_MPI_MON_DEV_NODE_SIZE);
    int count = 0;
    // ok starts at 1, so a connection mode with no case below sends nothing and returns 0. -1
    // marks a local address that did not fit.
    int ok = 1;
    switch (item.iConnMode()) {
    case KXSConnModeP2P:
        ok = dvr ? TBX_F_MPI_MON_CLT_RAT_AddP2pCloudDev(client_, parent, name, devId, user, pwd,
                                                        item.iStream(), channels, nodesSize, nodes.data(),
                                                        &count)
                 : TBX_F_MPI_MON_CLT_RAT_AddP2pCloudCamera(client_, parent, name, devId, user, pwd,
                                                           item.iStream(), channels, nodes.data());
        break;
    case KXSConnModeDirect: {
        char addr[kAddrSize];
        // An address longer than 127 bytes ends the case with -1, which is reported as
        // kTextTooLong.
        if (!PutWhole(addr, sizeof addr, item.sAddress())) {
            ok = -1;
            break;
        }
        const auto vendor = static_cast<uint32_t>(item.iVendorId());
        const auto port = static_cast<uint16_t>(item.iPort());
        ok = dvr ? TBX_F_MPI_MON_CLT_RAT_AddDirectDev(client_, parent, vendor, name, addr, port, user, pwd,
                                                      item.iStream(), channels, nodesSize, nodes.data(),
                                                      &count)
                 : TBX_F_MPI_MON_CLT_RAT_AddDirectCamera(client_, parent, vendor, name, addr, port, user, pwd,
                                                         item.iStream(), channels, nodes.data());
        break;
    }
    case KXSConnModeVendorText: {
        char conn[TBX_D_MPI_MON_VCP_PARAM_STR_SIZE] = {};
        int built = 0;
        if (item.iVendorId() == TBX_D_VENDOR_ID_OWSP) {
            // The device id is read as a decimal number, the form getDevConnParam writes back with
            // to_string; a non-numeric id becomes 0.
            built = TBX_F_MPI_MON_VCP_OWSP_SetConnParam(conn, static_cast<int>(strtol(devId, nullptr, 10)),
                                                        channels);
        } else if (item.iVendorId() == TBX_D_VENDOR_ID_HDTP) {
            char user64[kLongSize];
            char pwd64[kLongSize];
            // The 32-byte texts already fit, so copying them into 64-byte fields cannot fail.
            PutWhole(user64, sizeof user64, user);
            PutWhole(pwd64, sizeof pwd64, pwd);
            built =
                TBX_F_MPI_MON_VCP_HDTP_SetConnParamEx(conn, devId, user64, pwd64, channels, item.iStream());
            memset(pwd64, 0, sizeof pwd64);
        } else {
            char addr[kAddrSize];
            char user64[kLongSize];
            char pwd64[kLongSize];
            if (!PutWhole(addr, sizeof addr, item.sAddress())) {
                ok = -1;
                break;
            }
            PutWhole(user64, sizeof user64, user);
            PutWhole(pwd64, sizeof pwd64, pwd);
            built = TBX_F_MPI_MON_VCP_General_SetConnParamEx(conn, item.iVendorId(), addr,
                                                             static_cast<uint16_t>(item.iPort()), user64,
                                                             pwd64, channels, item.iStream());
            memset(pwd64, 0, sizeof pwd64);
        }
        // A connection text that could not be built reports failure without a request.
        if (built != 1) {
            ok = 0;
            break;
        }
        // As the device it is: added as a directory, the core would drop the text and report
        // success for a device never made.
        ok = TBX_F_MPI_MON_CLT_AddDevNode(client_, item.nodeType(), parent, name, KXSConnModeVendorText,
                                          static_cast<uint32_t>(item.iVendorId()), conn, nodes.data());
        // The connection text holds the credentials, so it is wiped after the request.
        memset(conn, 0, sizeof conn);
        break;
    }
    default:
        break;
    }
    memset(pwd, 0, sizeof pwd);
    if (ok == -1) {
        return kTextTooLong;
    }
    return ok == 1 ? 0 : failCode();
}

int DEVEvizuv::deleteDeviceNode(const KXSDevNodeItem& item) {
    // Without a client, returns 2 and sends nothing. The node is named by its id, type and device
    // id.
    if (client_ == nullptr) {
        return 2;
    }
    _TBX_S_MPI_MON_DEV_NODE node{};
    node.dwNodeId = static_cast<uint32_t>(item.nodeId());
    node.iNodeType = item.nodeType();
    KXSCopyFieldText(node.sDevId, item.devId());
    return TBX_F_MPI_MON_CLT_DelDevNode(client_, &node) == 1 ? 0 : failCode();
}

// Unlike adding, the new name is not shortened by characters before it goes into its 32-byte
// field.
int DEVEvizuv::modifyServerDevOrNodeName(const KXSDevNodeItem& item, const std::string& newName) {
    const auto nodeId = static_cast<uint32_t>(item.nodeId());
    char name[kNameSize];
    KXSCopyFieldText(name, newName);
    return TBX_F_MPI_MON_CLT_ModifyNodeName(client_, &nodeId, name) == 1 ? 0 : failCode();
}

int DEVEvizuv::modifyDeviceConnectParam(const KXSDevNodeItem& item, const KXSDevNodeItem& newItem) {
    const auto nodeId = static_cast<uint32_t>(item.nodeId());
    const bool dvr = newItem.nodeType() == KXSNodeTypeDvr;
    // A DVR's change carries no channel; every change by address carries the port.
    const int32_t mode = newItem.iConnMode();
    // Only P2P and direct changes send a request, and only they are checked: a camera's channel,
    // and the port of a direct change.
    const bool sent = mode == KXSConnModeDirect || mode == KXSConnModeP2P;
    if (sent && ((!dvr && !FitsChannel(false, newItem.iChannel())) ||
                 (mode == KXSConnModeDirect && !FitsPort(newItem.iPort())))) {
        return kDoesNotFit;
    }
    char addr[kAddrSize];
    char devId[kIdSize];
    char user[kIdSize];
    char pwd[kIdSize];
    // All four texts must fit whole, the address included, even for a P2P change that does not
    // send it.
    if (!PutWhole(addr, sizeof addr, newItem.sAddress()) ||
        !PutWhole(devId, sizeof devId, newItem.sDeviceId()) ||
        !PutWhole(user, sizeof user, newItem.sUserId()) || !PutWhole(pwd, sizeof pwd, newItem.sUserPwd())) {
        memset(pwd, 0, sizeof pwd);
        return kTextTooLong;
    }
    const int32_t setStream = newItem.bIfStream();
    const int32_t vendor = newItem.iVendorId();
    const auto port = static_cast<uint16_t>(newItem.iPort());
    // As in adding, a mode other than P2P or direct sends nothing and returns 0.
    int ok = 1;
    switch (newItem.iConnMode()) {
    case KXSConnModeP2P:
        ok = dvr ? TBX_F_MPI_MON_CLT_RAT_ModifyP2pCloudDev(client_, &nodeId, devId, user, pwd, setStream,
                                                           newItem.iStream())
                 : TBX_F_MPI_MON_CLT_RAT_ModifyP2pCloudCamera(
                       client_, &nodeId, devId, user, pwd, newItem.iChannel(), setStream, newItem.iStream());
        break;
    case KXSConnModeDirect:
        ok = dvr ? TBX_F_MPI_MON_CLT_RAT_ModifyDirectDev(client_, &nodeId, vendor, addr, port, user, pwd,
                                                         setStream, newItem.iStream())
                 : TBX_F_MPI_MON_CLT_RAT_ModifyDirectCamera(client_, &nodeId, vendor, addr, port, user, pwd,
                                                            newItem.iChannel(), setStream, newItem.iStream());
        break;
    default:
        break;
    }
    memset(pwd, 0, sizeof pwd);
    return ok == 1 ? 0 : failCode();
}

int DEVEvizuv::queryDeviceNodeInfo(KXSDevNodeItem& item) {
    // The node is looked up by its device id only.
    _TBX_S_MPI_MON_DEV_NODE node{};
    KXSCopyFieldText(node.sDevId, item.devId());
    _TBX_S_MPI_MON_DEV_INFO info{};
    if (TBX_F_MPI_MON_CLT_QueryDevNodeInfo(client_, &node, &info) != 1) {
        return failCode();
    }
    item.setIConnMode(info.iConnMode);
    const std::string conn = KXSFieldText(info.sConnParam);
    // The connection text is read in one of two forms: the vendor-text form by vendor, and any
    // other mode by the P2P/general parser.
    if (info.iConnMode == KXSConnModeVendorText) {
        getDevConnParam(conn, static_cast<int32_t>(info.dwVendorId), item);
    } else {
        int vendor = 0;
        char devId[30] = {};
        char addr[kAddrSize] = {};
        unsigned short port = 0;
        char user[kIdSize] = {};
        char pwd[kIdSize] = {};
        int channel = 0;
        int stream = 0;
        // Its result is not checked; the zeroed buffers make any field it leaves unwritten read as
        // empty or 0 in the item.
        TBX_F_MPI_MON_VCP_P2PGeneral_GetConnParam(conn.c_str(), &vendor, devId, sizeof devId, addr,
                                                  sizeof addr, &port, user, sizeof user, pwd, sizeof pwd,
                                                  &channel, &stream);
        item.setIVendorId(vendor);
        item.setSDeviceId(KXSFieldText(devId));
        item.setSAddress(KXSFieldText(addr));
        item.setIPort(port);
        item.setSUserId(KXSFieldText(user));
        item.setSUserPwd(KXSFieldText(pwd));
        item.setIChannel(channel);
        item.setIStream(stream);
        memset(pwd, 0, sizeof pwd);
    }
    // Wipes the credentials in the record's connection text.
    memset(info.sConnParam, 0, sizeof info.sConnParam);
    return 0;
}

int DEVEvizuv::getDevConnParam(const std::string& connParam, int32_t vendorId, KXSDevNodeItem& item) {
    const char* text = connParam.c_str();
    // HDTP and OWSP texts have their own parsers, and a parse failure there returns failCode with
    // the item untouched. Any other vendor uses the general parser.
    if (vendorId == TBX_D_VENDOR_ID_HDTP) {
        char devId[kIdSize] = {};
        char user[kIdSize] = {};
        char pwd[kIdSize] = {};
        int channel = 0;
        int stream = 0;
        if (TBX_F_MPI_MON_VCP_HDTP_GetConnParamEx(text, devId, user, pwd, &channel, &stream) != 1) {
            return failCode();
        }
        item.setIVendorId(TBX_D_VENDOR_ID_HDTP);
        item.setSDeviceId(KXSFieldText(devId));
        item.setSUserId(KXSFieldText(user));
        item.setSUserPwd(KXSFieldText(pwd));
        item.setIChannel(channel);
        item.setIStream(stream);
        memset(pwd, 0, sizeof pwd);
        return 0;
    }
    if (vendorId == TBX_D_VENDOR_ID_OWSP) {
        int devNo = 0;
        int channel = 0;
        if (TBX_F_MPI_MON_VCP_OWSP_GetConnParam(text, &devNo, &channel) != 1) {
            return failCode();
        }
        item.setIVendorId(TBX_D_VENDOR_ID_OWSP);
        // OWSP has a numeric device number, stored as decimal text, the form addDeviceNode reads
        // back with strtol.
        item.setSDeviceId(std::to_string(devNo));
        item.setIChannel(channel);
        return 0;
    }
    int vendor = 0;
    char addr[kAddrSize] = {};
    unsigned short port = 0;
    char user[kLongSize] = {};
    char pwd[kLongSize] = {};
    int channel = 0;
    int stream = 0;
    if (TBX_F_MPI_MON_VCP_General_GetConnParamEx(text, &vendor, addr, sizeof addr, &port, user, sizeof user,
                                                 pwd, sizeof pwd, &channel, &stream) != 1) {
        // What a failed parse may have written is not the device's.
        vendor = 0;
        memset(addr, 0, sizeof addr);
        port = 0;
        memset(user, 0, sizeof user);
        memset(pwd, 0, sizeof pwd);
        channel = 0;
        stream = 0;
    }
    // Even after a failed general parse, the item is overwritten with the zeroed values and 0 is
    // returned.
    item.setIVendorId(vendor);
    item.setSAddress(KXSFieldText(addr));
    item.setIPort(port);
    item.setSUserId(KXSFieldText(user));
    item.setSUserPwd(KXSFieldText(pwd));
    item.setIChannel(channel);
    item.setIStream(stream);
    memset(pwd, 0, sizeof pwd);
    return 0;
}

int DEVEvizuv::queryDevNodeMnVendorInfo(std::vector<std::shared_ptr<KXSDeviceVendor>>& vendors, int32_t) {
    // Appends one HDTP entry to vendors, keeping what the vector already held; the second argument
    // is ignored.
    auto vendor = std::make_shared<KXSDeviceVendor>();
    vendor->setIVendorId(TBX_D_VENDOR_ID_HDTP);
    vendor->setSVendorName(TBX_F_MON_VENDOR_Find(TBX_D_VENDOR_ID_HDTP)->sName);
    vendors.push_back(std::move(vendor));
    return 0;
}

// ---- Tree searches and edits ----------------------------------------------------------------

std::shared_ptr<KXSDevNodeItem> DEVEvizuv::currentPustNodeItem(const KXSDevNodeList& array,
                                                               const KXSDevNodeItem& probe) {
    const uint64_t id = probe.nodeId();
    Place place;
    // Searches by id with anyType false, so only children of directory-to-IPC nodes are searched.
    if (!FindNode(
            array, [id](const KXSDevNodeItem& n) { return n.nodeId() == id; }, &place, false)) {
        return nullptr;
    }
    return place.node;
}

std::shared_ptr<KXSDevNodeItem> DEVEvizuv::parentPustNodeItem(const KXSDevNodeList& array,
                                                              const KXSDevNodeItem& item, bool remove) {
    const uint64_t parentId = item.parentNodeId();
    // An item without a real parent id (0 or kNoNodeId) has no parent node; callers then use the
    // top level.
    if (!IsTreeId(parentId)) {
        return nullptr;
    }
    Place place;
    if (!FindNode(
            array, [parentId](const KXSDevNodeItem& n) { return n.nodeId() == parentId; }, &place)) {
        return nullptr;
    }
    NodePtr parent = place.node;
    ListPtr kids = parent->childNodes();
    // With remove, only an item with a real id is removed, and only the first child of that id.
    // The parent's child list is replaced, not edited.
    if (remove && kids && IsTreeId(item.nodeId())) {
        // By id: a sibling of the same name is another node.
        for (size_t i = 0; i < kids->size(); ++i) {
            const NodePtr& child = (*kids)[i];
            if (child && child->nodeId() == item.nodeId()) {
                TBX_F_LOG_SR_WriteLogF(3, "child.nodeId=%d  item.nodeID=%d",
                                       static_cast<int>(child->nodeId()), static_cast<int>(item.nodeId()));
                EditChildren(parent, i, nullptr);
                break;
            }
        }
    }
    return parent;
}

bool DEVEvizuv::applyPushMessage(int32_t type, const unsigned char* data, size_t size) {
    // One snapshot of the tree is taken. Each message makes at most one edit, so a top-level edit
    // can work from it.
    std::shared_ptr<const KXSDevNodeList> top = deviceList();
    // Puts the edit where the place says: a child list is replaced in its owner, the top level
    // is published anew.
    auto edit = [&](const Place& at, size_t index, NodePtr with) {
        if (at.owner) {
            EditChildren(at.owner, index, std::move(with));
        } else {
            publishTree(std::make_shared<const KXSDevNodeList>(Edited(*top, index, std::move(with))));
        }
    };
    // A delete message carries the node id in its first 4 bytes, read through tbxbo::Get32. A
    // short message or an unknown id changes nothing.
    if (type == TBX_D_MPI_MON_PUSH_MSG_TYPE_DEL_NODE) {
        if (size < 4) {
            return true;
        }
        const uint32_t id = tbxbo::Get32(data);
        Place place;
        if (IsTreeId(id) && FindNode(
                                *top, [id](const KXSDevNodeItem& n) { return n.nodeId() == id; }, &place)) {
            edit(place, place.index, nullptr);
        }
        // Every path returns true, so updateDeviceList posts a device update for any message
        // received, whether applied or not.
        return true;
    }
    // An update carries a 4-byte flag followed by a node record of TBX_D_MPI_MON_DEV_NODE_SIZE
    // bytes; other types and short messages are ignored.
    if (type != TBX_D_MPI_MON_PUSH_MSG_TYPE_UPDATE_NODE || size < 4 + TBX_D_MPI_MON_DEV_NODE_SIZE) {
        return true;
    }
    const int32_t flag = tbxbo::Get32s(data);
    // Only flags 0 and 1 are handled. Flag 1 updates a known node only, while flag 0 also adds an
    // unknown one.
    if (flag != 0 && flag != 1) {
        return true;
    }
    _TBX_S_MPI_MON_DEV_NODE record{};
    if (TBX_F_MPI_MON_DEV_NODE_Read(data + 4, static_cast<int>(size - 4), &record) != 1) {
        return true;
    }
    auto fresh = std::make_shared<KXSDevNodeItem>(record);
    const uint32_t id = record.dwNodeId;
    Place current;
    const bool known =
        IsTreeId(id) && FindNode(
                            *top, [id](const KXSDevNodeItem& n) { return n.nodeId() == id; }, &current);
    if (known) {
        // Added again or modified: the node keeps its place and its children (a DVR's
        // channels come as nodes of their own).
        fresh->setChildNodes(current.node->childNodes());
        edit(current, current.index, fresh);
        return true;
    }
    // Flag 1 for an unknown node is dropped.
    if (flag == 1) {
        return true;
    }
    // A new node: in place of a same-named placeholder the views put in for it, else at the
    // end of its parent's list.
    NodePtr parent = parentPustNodeItem(*top, *fresh, false);
    Place at;
    at.owner = parent;
    ListPtr kids = parent ? parent->childNodes() : nullptr;
    // Stands in for a parent with no child list, so the placeholder search finds nothing and the
    // node is appended.
    static const KXSDevNodeList kNone;
    const KXSDevNodeList& siblings = parent ? (kids ? *kids : kNone) : *top;
    const std::string name = fresh->nodeName();
    size_t index = siblings.size();
    for (size_t i = 0; i < siblings.size(); ++i) {
        const NodePtr& s = siblings[i];
        // A placeholder named Cam1 without an id, followed by a pushed node named Cam1, is
        // replaced in its slot rather than kept beside the new node.
        if (s && s->nodeId() == KXSDevNodeItem::kNoNodeId && s->nodeName() == name) {
            index = i;
            break;
        }
    }
    edit(at, index, fresh);
    return true;
}

bool DEVEvizuv::handlePushMessage() {
    _TBX_S_MPI_MON_PUSH_MSG msg;
    // Waits at most kPushWaitMs; false means no message, and the timer tick then posts nothing.
    if (TBX_F_MPI_MON_CLT_GetPushMsg(client_, &msg, kPushWaitMs) != 1) {
        return false;
    }
    // The whole data buffer is handed on, so the length checks in applyPushMessage are against the
    // buffer's size.
    return applyPushMessage(msg.iType, msg.byData, sizeof msg.byData);
}

void DEVEvizuv::updateDeviceList() {
    if (handlePushMessage()) {
        PostDeviceUpdate();
    }
}

void DEVEvizuv::startPushMessage() {
    // The timer is made on the GUI thread, giving it that thread's affinity, and is kept in time_
    // so a second start does nothing. With no Qt application, nothing starts.
    auto start = [this] {
        if (time_ != nullptr) {
            return;
        }
        time_ = new QTimer();
        QObject::connect(time_, &QTimer::timeout, [this] { updateDeviceList(); });
        time_->start(kPushTickMs);
    };
    // Later, on the GUI thread, also when called there.
    if (QCoreApplication::instance() != nullptr) {
        // post always queues, so even on the GUI thread the timer starts only when the runner
        // drains.
        DeviceTreeRunner::instance()->post(start);
    }
}

void DEVEvizuv::stopPushMessage() {
    // Deletes the timer on the GUI thread, where it was made, after any start already queued;
    // deleting null when it never started does nothing.
    onGuiThread([this] {
        delete time_;
        time_ = nullptr;
    });
}

// ---- Manual updates -------------------------------------------------------------------------

void DEVEvizuv::ManualUpdateAddDeviceUI(std::shared_ptr<KXSDevNodeItem> item) {
    // The item is appended to the end of its parent's children, or to the top level when the
    // parent is not found; a null item only posts the update.
    onGuiThread([this, item] {
        if (item) {
            std::shared_ptr<const KXSDevNodeList> top = deviceList();
            NodePtr parent = parentPustNodeItem(*top, *item, false);
            if (parent) {
                ListPtr kids = parent->childNodes();
                EditChildren(parent, kids ? kids->size() : 0, item);
            } else {
                publishTree(std::make_shared<const KXSDevNodeList>(Edited(*top, top->size(), item)));
            }
        }
        PostDeviceUpdate();
    });
}

void DEVEvizuv::ManualUpdateDelDeviceUI(std::shared_ptr<KXSDevNodeItem> item) {
    onGuiThread([this, item] {
        if (item) {
            std::shared_ptr<const KXSDevNodeList> top = deviceList();
            const KXSDevNodeItem* self = item.get();
            const uint64_t id = item->nodeId();
            // The item itself (a placeholder has no id yet), else the node of its id.
            Place place;
            // A match by object identity comes first, so a placeholder without an id can be
            // removed. Only then, for an item with a real id, is the node of that id used.
            if (FindNode(
                    *top, [self](const KXSDevNodeItem& n) { return &n == self; }, &place) ||
                (IsTreeId(id) &&
                 FindNode(
                     *top, [id](const KXSDevNodeItem& n) { return n.nodeId() == id; }, &place))) {
                if (place.owner) {
                    EditChildren(place.owner, place.index, nullptr);
                } else {
                    publishTree(std::make_shared<const KXSDevNodeList>(Edited(*top, place.index, nullptr)));
                }
            }
        }
        PostDeviceUpdate();
    });
}

void DEVEvizuv::ManualUpdatModifyeDeviceUI(std::shared_ptr<KXSDevNodeItem>) {
    // Makes no tree change; it only posts the update on the GUI thread.
    onGuiThread([] { PostDeviceUpdate(); });
}

// ---- LAN devices ----------------------------------------------------------------------------

namespace {

// 9998 is the result of LAN operations that fail; -1 is returned when no item is given.
constexpr int kLanFailed = 9998;
constexpr int kNoItem = -1;

// g_search is the one running search, shared by every instance and guarded by g_searchLock.
std::mutex g_searchLock;
_TBX_S_MPI_MON_SEARCH_DEV_MODULE* g_search = nullptr;

// The item's first adapter; none when it has no adapters.
const KXSDeviceSearchAdapterItem* FirstAdapter(const KXSDeviceSearchItem& item) {
    const KXSAdapterList& table = item.tAdapterTable();
    return table.empty() ? nullptr : table.front().get();
}

// A text for a 64-byte device field; false when it would not reach the device whole.
bool Put64(char (&field)[kLongSize], const std::string& text) {
    return PutWhole(field, sizeof field, text);
}

int ModifyIpaddr(const KXSDeviceSearchItem& item, const std::string& mac, const std::string& oldIp,
                 const std::string& newIp, const std::string& netmask, const std::string& gateway) {
    char devId[kLongSize];
    char macText[kLongSize];
    char cur[kLongSize];
    char ip[kLongSize];
    char mask[kLongSize];
    char gw[kLongSize];
    // Every text must fit its 64-byte field whole, else kLanFailed is returned with no request.
    // The core's 1 becomes 0; anything else becomes kLanFailed.
    if (!Put64(devId, item.sDevId()) || !Put64(macText, mac) || !Put64(cur, oldIp) || !Put64(ip, newIp) ||
        !Put64(mask, netmask) || !Put64(gw, gateway)) {
        return kLanFailed;
    }
    return TBX_F_MPI_MON_CLT_ModifyDevIpaddr(static_cast<uint32_t>(item.dwVendorId()), devId, macText, cur,
                                             ip, mask, gw, 0) == 1
               ? 0
               : kLanFailed;
}

} // namespace

int DEVEvizuv::startSearchDevice() {
    std::lock_guard<std::mutex> guard(g_searchLock);
    if (g_search != nullptr) {
        // One search at a time: the running one is kept.
        return 0;
    }
    g_search = TBX_F_MPI_MON_CLT_StartSearchDev(1, 2);
    // A null module from the core reports kLanFailed and leaves no search running.
    return g_search != nullptr ? 0 : kLanFailed;
}

int DEVEvizuv::setLanBroadcastAddress(const std::string& address) {
    // An empty address, or one with an embedded NUL, is refused. The search broadcast target is
    // set before the LAN target, so a failure of the second leaves the first set.
    if (address.empty() || address.find('\0') != std::string::npos ||
        TBX_F_MPI_MON_SEARCH_SetBroadcastTarget(address.c_str(), 0, 0) != 1 ||
        TBX_F_MPI_MON_LAN_SetTarget(address.c_str(), 0, 0) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "DEVEvizuv setLanBroadcastAddress '%s' fail.", address.c_str());
        return kLanFailed;
    }
    return 0;
}

int DEVEvizuv::stopSearchDevice() {
    std::lock_guard<std::mutex> guard(g_searchLock);
    // Stopping when no search runs returns 0.
    if (g_search != nullptr) {
        TBX_F_MPI_MON_CLT_StopSearchDev(g_search);
        g_search = nullptr;
    }
    return 0;
}

int DEVEvizuv::getSearchDevTable(std::vector<std::shared_ptr<KXSDeviceSearchItem>>* devices) {
    if (devices == nullptr) {
        return kLanFailed;
    }
    // The vector is cleared before the lock is taken, so any failure leaves it empty.
    devices->clear();
    std::lock_guard<std::mutex> guard(g_searchLock);
    int count = 0;
    _TBX_S_MPI_MON_SEARCH_DEV_DATA* rows = nullptr;
    if (g_search == nullptr || TBX_F_MPI_MON_CLT_GetSearchDevTable(g_search, &count, &rows) != 1) {
        return kLanFailed;
    }
    // No rows is success, with an empty table.
    if (count <= 0 || rows == nullptr) {
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        // Each row is copied into its own item while the lock is held.
        auto item = std::make_shared<KXSDeviceSearchItem>(rows[i]);
        TBX_F_LOG_SR_WriteLogF(3, "out_pSearchDevTable->bIfEnableDhcp:%d",
                               static_cast<int>(rows[i].dwIfEnableDhcp));
        devices->push_back(std::move(item));
    }
    return 0;
}

int DEVEvizuv::modifyDevIpaddr(const KXSDeviceSearchItem* item, const std::string& newIpaddr) {
    if (item == nullptr) {
        return kNoItem;
    }
    // Only the IP changes: the MAC, netmask and gateway come from the first adapter, as does the
    // old IP.
    const KXSDeviceSearchAdapterItem* a = FirstAdapter(*item);
    if (a == nullptr) {
        return kLanFailed;
    }
    return ModifyIpaddr(*item, a->sAdapterMac(), a->sIpaddr(), newIpaddr, a->sNetmask(), a->sGateway());
}

int DEVEvizuv::modifyDevIpaddr(const KXSDeviceSearchItem* item, const std::string& oldIpaddr,
                               const KXSDeviceSearchAdapterItem& newAdapter) {
    if (item == nullptr) {
        return kNoItem;
    }
    // Here the old IP is given by the caller, and everything new comes from newAdapter.
    return ModifyIpaddr(*item, newAdapter.sAdapterMac(), oldIpaddr, newAdapter.sIpaddr(),
                        newAdapter.sNetmask(), newAdapter.sGateway());
}

int DEVEvizuv::modifyDevName(const KXSDeviceSearchItem* item, const std::string& newDevName) {
    if (item == nullptr) {
        return kNoItem;
    }
    const KXSDeviceSearchAdapterItem* a = FirstAdapter(*item);
    if (a == nullptr) {
        return kLanFailed;
    }
    char devId[kLongSize];
    char mac[kLongSize];
    char name[kLongSize];
    if (!Put64(devId, item->sDevId()) || !Put64(mac, a->sAdapterMac()) || !Put64(name, newDevName)) {
        return kLanFailed;
    }
    // A refused rename gives failCode, whereas the overload below gives kLanFailed.
    return TBX_F_MPI_MON_CLT_ModifyDevName(static_cast<int>(item->dwVendorId()), devId, mac, name) == 1
               ? 0
               : failCode();
}

int DEVEvizuv::modifyDevName(const KXSDeviceSearchItem* item, const KXSDeviceSearchAdapterItem& newAdapter) {
    if (item == nullptr) {
        return kNoItem;
    }
    char devId[kLongSize];
    char mac[kLongSize];
    char name[kLongSize];
    // Sends the item's current name with newAdapter's MAC.
    if (!Put64(devId, item->sDevId()) || !Put64(mac, newAdapter.sAdapterMac()) ||
        !Put64(name, item->sDevName())) {
        return kLanFailed;
    }
    return TBX_F_MPI_MON_CLT_ModifyDevName(static_cast<int>(item->dwVendorId()), devId, mac, name) == 1
               ? 0
               : kLanFailed;
}

int DEVEvizuv::modifyDevPassword(const KXSDeviceSearchItem* item, const std::string& oldPassword,
                                 const std::string& newPassword) {
    // Returns 2 when there is no client, before the item is checked.
    if (client_ == nullptr) {
        return 2;
    }
    if (item == nullptr) {
        return kNoItem;
    }
    const KXSDeviceSearchAdapterItem* a = FirstAdapter(*item);
    if (a == nullptr) {
        return kLanFailed;
    }
    char devId[kLongSize];
    char mac[kLongSize];
    char oldPwd[kLongSize];
    char newPwd[kLongSize];
    int result = kLanFailed;
    if (Put64(devId, item->sDevId()) && Put64(mac, a->sAdapterMac()) && Put64(oldPwd, oldPassword) &&
        Put64(newPwd, newPassword)) {
        // An empty old password is sent as null, not as an empty field.
        result = TBX_F_MPI_MON_CLT_ModifyDevPwd(static_cast<uint32_t>(item->dwVendorId()), devId, mac,
                                                oldPassword.empty() ? nullptr : oldPwd, newPwd) == 1
                     ? 0
                     : failCode();
    }
    // Both password buffers are wiped on every path past the adapter check, whether or not the
    // request was sent.
    memset(oldPwd, 0, sizeof oldPwd);
    memset(newPwd, 0, sizeof newPwd);
    return result;
}

#include "DEVEvizuvDevice.moc"
