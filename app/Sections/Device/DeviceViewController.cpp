/*
 * Shows the account's device list as a one-column tree and drives the live-view, add, rename,
 * connection, delete and search actions on the selected node. DeviceTreeModel indexes the shared
 * node lists by raw pointer, recording each node's parent and row under a single visible root.
 * DeviceViewController owns that root, fetches the list on a worker on each client update notice,
 * and hands it to the model on the main queue. Open rows and the selection are restored by node id
 * across each reset. Selection changes reach observers through a signal and an optional callback,
 * and also set the parent id used for LAN-found devices; server calls run on the global queue and
 * report through alerts.
 */
#include "DeviceViewController.h"

#include "DEVEvizuv.h"
#include "DeleteNodeAlert.h"
#include "DevInfoWindowController.h"
#include "DevNameWindowController.h"
#include "DirNameWindowController.h"
#include "KXDeviceItemCell.h"
#include "PFDispatch.h"
#include "SRAlert.h"
#include "SRLocalizable.h"
#include "SRServerInfo.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <any>
#include <functional>

// ---- DeviceTreeModel ---------------------------------------------------------------------

DeviceTreeModel::DeviceTreeModel(KXSDevNodePtr root, QObject* parent)
    : QAbstractItemModel(parent), root_(std::move(root)), devices_(std::make_shared<const KXSDevNodeList>()) {
    // Builds the root's entry even for an empty list, so index, rowCount and nodeAt already work
    // before the first fetch.
    setDevices(devices_);
}

// Maps every reachable node to its parent and row, and each directory or DVR to its child list;
// other node types get no child list, so rowCount gives them 0.
void DeviceTreeModel::addEntries(KXSDevNodeItem* parent, const std::shared_ptr<const KXSDevNodeList>& list) {
    // Iterative: a directory chain thousands deep must not exhaust the stack.
    std::vector<std::pair<KXSDevNodeItem*, std::shared_ptr<const KXSDevNodeList>>> work{{parent, list}};
    while (!work.empty()) {
        auto [p, l] = std::move(work.back());
        work.pop_back();
        entries_[p].children = l;
        for (size_t i = 0; l && i < l->size(); ++i) {
            KXSDevNodeItem* child = (*l)[i].get();
            // Skipping known nodes also ends the walk on a cycle, since a node reached again is
            // never queued twice; the root, entered before the walk, is skipped as well.
            if (child == nullptr || entries_.count(child) != 0) {
                continue; // a node listed twice keeps its first place
            }
            Entry& e = entries_[child];
            e.parent = p;
            e.row = static_cast<int>(i);
            const int32_t type = child->nodeType();
            if (type == KXSNodeTypeDirectory || type == KXSNodeTypeDvr) {
                std::shared_ptr<const KXSDevNodeList> kids = child->childNodes();
                // A container with a null list gets an empty one, so directory and DVR entries
                // always hold a child list.
                work.emplace_back(child, kids ? kids : std::make_shared<const KXSDevNodeList>());
            }
        }
    }
}

void DeviceTreeModel::setDevices(std::shared_ptr<const KXSDevNodeList> devices) {
    beginResetModel();
    devices_ = devices ? std::move(devices) : std::make_shared<const KXSDevNodeList>();
    // Cleared inside the reset bracket, because the old entries point into the previous lists.
    entries_.clear();
    entries_[root_.get()] = Entry{};
    addEntries(root_.get(), devices_);
    endResetModel();
}

const DeviceTreeModel::Entry* DeviceTreeModel::entry(const KXSDevNodeItem* node) const {
    auto it = entries_.find(node);
    return it == entries_.end() ? nullptr : &it->second;
}

// Turns an index's raw pointer back into its owning pointer through the parent's child list. For
// example, a camera at row 2 of a directory is returned as that directory's children[2]; a pointer
// with no entry, or a row beyond the list, gives null.
KXSDevNodePtr DeviceTreeModel::nodeAt(const QModelIndex& index) const {
    if (!index.isValid()) {
        return nullptr;
    }
    auto* node = static_cast<KXSDevNodeItem*>(index.internalPointer());
    if (node == root_.get()) {
        return root_;
    }
    const Entry* e = entry(node);
    const Entry* pe = e != nullptr ? entry(e->parent) : nullptr;
    if (pe == nullptr || !pe->children || e->row >= static_cast<int>(pe->children->size())) {
        return nullptr;
    }
    return (*pe->children)[e->row];
}

// Only the root is matched by type; any other node is found by id alone, taking whichever matching
// entry the iteration reaches first. Returns an invalid index when no id matches.
QModelIndex DeviceTreeModel::indexOfNode(int32_t nodeType, uint64_t nodeId) const {
    if (nodeType == KXSNodeTypeRoot) {
        return createIndex(0, 0, root_.get());
    }
    for (const auto& [node, e] : entries_) {
        if (node != root_.get() && node->nodeId() == nodeId) {
            return createIndex(e.row, 0, const_cast<KXSDevNodeItem*>(node));
        }
    }
    return {};
}

QModelIndex DeviceTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0) {
        return {};
    }
    // The invisible top level holds exactly one row, the root node; every deeper row comes from
    // its parent's child list.
    if (!parent.isValid()) {
        return row == 0 ? createIndex(0, 0, root_.get()) : QModelIndex();
    }
    const Entry* e = entry(static_cast<KXSDevNodeItem*>(parent.internalPointer()));
    if (e == nullptr || !e->children || row >= static_cast<int>(e->children->size())) {
        return {};
    }
    return createIndex(row, 0, (*e->children)[row].get());
}

QModelIndex DeviceTreeModel::parent(const QModelIndex& child) const {
    if (!child.isValid()) {
        return {};
    }
    const Entry* e = entry(static_cast<KXSDevNodeItem*>(child.internalPointer()));
    // The root's entry has no parent, so the root sits at the top level.
    if (e == nullptr || e->parent == nullptr) {
        return {};
    }
    const Entry* pe = entry(e->parent);
    return createIndex(pe != nullptr ? pe->row : 0, 0, e->parent);
}

int DeviceTreeModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) {
        return 1;
    }
    const Entry* e = entry(static_cast<KXSDevNodeItem*>(parent.internalPointer()));
    return e != nullptr && e->children ? static_cast<int>(e->children->size()) : 0;
}

int DeviceTreeModel::columnCount(const QModelIndex&) const {
    return 1;
}

bool DeviceTreeModel::hasChildren(const QModelIndex& parent) const {
    if (!parent.isValid()) {
        return true;
    }
    // Expandable by type, also when empty: an empty account still shows an open-able root.
    const int32_t type = static_cast<KXSDevNodeItem*>(parent.internalPointer())->nodeType();
    return type == KXSNodeTypeRoot || type == KXSNodeTypeDirectory || type == KXSNodeTypeDvr;
}

QVariant DeviceTreeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) {
        return {};
    }
    const auto* node = static_cast<KXSDevNodeItem*>(index.internalPointer());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return QString::fromStdString(node->nodeName());
    case Qt::DecorationRole:
        // The icon and IconNameRole take their name from the same function, so they cannot
        // disagree.
        return SRDeviceImageNamed(DeviceViewController::currentItemImageAtItem(*node));
    case IconNameRole:
        return DeviceViewController::currentItemImageAtItem(*node);
    default:
        return {};
    }
}

Qt::ItemFlags DeviceTreeModel::flags(const QModelIndex& index) const {
    // Never editable in place: names change through the rename dialog.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

// ---- DeviceViewController ----------------------------------------------------------------

DeviceViewController::DeviceViewController(QWidget* parent)
    : QWidget(parent), root_(std::make_shared<KXSDevNodeItem>()),
      devices_(std::make_shared<const KXSDevNodeList>()) {
    setObjectName(nibName());
    // The root is a local node of type root with id and parent id 0; a directory or camera added
    // under it gets parent id 0.
    root_->setNodeType(KXSNodeTypeRoot);
    root_->setNodeId(0);
    root_->setParentNodeId(0);
    root_->setNodeName(SRLocalizedString("Device List").toStdString());

    model_ = new DeviceTreeModel(root_, this);
    outlineView_ = new QTreeView(this);
    outlineView_->setHeaderHidden(true);
    outlineView_->setUniformRowHeights(true);
    outlineView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    outlineView_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Double-click starts live view through onConnectDevice instead of toggling the row.
    outlineView_->setExpandsOnDoubleClick(false);
    outlineView_->setItemDelegate(new KXDeviceItemCell(outlineView_));
    outlineView_->setModel(model_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(outlineView_);

    connect(outlineView_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        // The model reset and the restore in setDevices fire this signal; the guard keeps those
        // from reaching observers, and setDevices reports the final selection itself.
        if (!resetting_) {
            outlineViewSelectionDidChange();
        }
    });
    connect(outlineView_, &QTreeView::doubleClicked, this, [this] { onConnectDevice(); });

    // Shared with reloadDevice's workers, so a reply arriving after the view is deleted finds a
    // null pointer.
    self_ = std::make_shared<QPointer<DeviceViewController>>(this);
    // New LAN-found devices go to the top level until a directory is selected.
    SRServerInfo::setParentNodeId(0);
    updateObserver_ = tbxpf::NotificationCenter::defaultCenter().addObserver(
        DEVEvizuv::kDeviceUpdateNotification, [this](const tbxpf::Notification&) { reloadDevice(); });
    reloadDevice();
}

DeviceViewController::~DeviceViewController() {
    // First: waits for an update being handled on another thread.
    updateObserver_.reset();
}

// Locked because setDevices swaps the list under the same mutex; the caller gets its own
// reference, which keeps that list alive after a later swap.
std::shared_ptr<const KXSDevNodeList> DeviceViewController::devices() const {
    std::lock_guard<std::mutex> lk(devicesLock_);
    return devices_;
}

void DeviceViewController::reloadDevice() {
    // Copied here, read on the main queue only: a view deleted meanwhile is not touched.
    std::shared_ptr<QPointer<DeviceViewController>> self = self_;
    tbxpf::DispatchQueue::globalQueue().async([self] {
        std::shared_ptr<const KXSDevNodeList> list = DEVEvizuv::shareClient()->deviceList();
        tbxpf::DispatchQueue::mainQueue().async([self, list] {
            if (DeviceViewController* view = self->data()) {
                view->setDevices(list);
            }
        });
    });
}

void DeviceViewController::setDevices(std::shared_ptr<const KXSDevNodeList> list) {
    {
        std::lock_guard<std::mutex> lk(devicesLock_);
        devices_ = list ? list : std::make_shared<const KXSDevNodeList>();
        list = devices_;
    }
    // A reset collapses every row and drops the selection: both come back by node id.
    std::vector<std::pair<int32_t, uint64_t>> expanded;
    std::function<void(const QModelIndex&)> collect = [&](const QModelIndex& parent) {
        // Walks only open rows; a deep chain is walked with an explicit stack.
        std::vector<QModelIndex> work{parent};
        while (!work.empty()) {
            QModelIndex at = work.back();
            work.pop_back();
            const int rows = model_->rowCount(at);
            for (int r = 0; r < rows; ++r) {
                QModelIndex child = model_->index(r, 0, at);
                if (outlineView_->isExpanded(child)) {
                    const auto* node = static_cast<KXSDevNodeItem*>(child.internalPointer());
                    // The key is a type tag plus the node id: the root gets KXSNodeTypeRoot and
                    // every other node 0, so the root's id 0 cannot collide with a node whose id
                    // is 0.
                    expanded.emplace_back(node->nodeType() == KXSNodeTypeRoot ? KXSNodeTypeRoot : 0,
                                          node->nodeId());
                    work.push_back(child);
                }
            }
        }
    };
    collect(QModelIndex());
    // Kept before the reset, which clears the selection.
    KXSDevNodePtr selected = currentItem_;

    resetting_ = true;
    model_->setDevices(list);
    std::set<std::pair<int32_t, uint64_t>> open(expanded.begin(), expanded.end());
    if (!open.empty()) {
        // One pass over the new tree: every node whose id was open opens again.
        std::vector<QModelIndex> work{model_->index(0, 0)};
        while (!work.empty()) {
            QModelIndex at = work.back();
            work.pop_back();
            const auto* node = static_cast<KXSDevNodeItem*>(at.internalPointer());
            const std::pair<int32_t, uint64_t> key(node->nodeType() == KXSNodeTypeRoot ? KXSNodeTypeRoot : 0,
                                                   node->nodeId());
            if (open.count(key) != 0) {
                outlineView_->setExpanded(at, true);
                const int rows = model_->rowCount(at);
                for (int r = 0; r < rows; ++r) {
                    work.push_back(model_->index(r, 0, at));
                }
            }
        }
    }
    if (selected) {
        // Found by id in the new tree, so a renamed or moved node stays selected; a deleted one
        // leaves no selection.
        QModelIndex at = model_->indexOfNode(selected->nodeType(), selected->nodeId());
        if (at.isValid()) {
            outlineView_->selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect);
        }
    }
    resetting_ = false;
    ++reloadCount_;
    // The node object may be new (renamed, moved) or gone: the observers hear of it.
    KXSDevNodePtr now = currentNodeItem();
    // Compares pointers, so the same id on a new node object still counts as a change.
    if (now != currentItem_) {
        outlineViewSelectionDidChange();
    }
}

QString DeviceViewController::currentItemImageAtItem(const KXSDevNodeItem& item) {
    const int32_t type = item.nodeType();
    // Decided in order: root and directory share one icon; then offline nodes, split by DVR and
    // nodeKind; then online DVRs; then arming, with or without PTZ; then PTZ and nodeKind. For
    // example, an online camera that is not arming, has PTZ and has nodeKind 0 gives
    // camera_onlineptz.png.
    if (type == KXSNodeTypeRoot || type == KXSNodeTypeDirectory) {
        return QStringLiteral("camera_devicelist.png");
    }
    const bool dvr = type == KXSNodeTypeDvr;
    if (!item.ifOnline()) {
        if (dvr) {
            return item.nodeKind() != 0 ? QStringLiteral("dvr_online.png")
                                        : QStringLiteral("dvr_offline.png");
        }
        return item.nodeKind() != 0 ? QStringLiteral("camera_auth_offline.png")
                                    : QStringLiteral("camera_offline.png");
    }
    if (dvr) {
        return QStringLiteral("dvr_online.png");
    }
    if (item.ifArming()) {
        return item.ifPtz() ? QStringLiteral("camera_alarmptz.png") : QStringLiteral("camera_alarm.png");
    }
    if (item.ifPtz()) {
        return item.nodeKind() != 0 ? QStringLiteral("camera_authptz.png")
                                    : QStringLiteral("camera_onlineptz.png");
    }
    return item.nodeKind() != 0 ? QStringLiteral("camera_auth.png") : QStringLiteral("camera_online.png");
}

KXSDevNodePtr DeviceViewController::currentNodeItem() const {
    const QModelIndexList rows = outlineView_->selectionModel()->selectedRows();
    return rows.isEmpty() ? nullptr : model_->nodeAt(rows.front());
}

KXSDevNodePtr DeviceViewController::currentDirectionItem() const {
    KXSDevNodePtr node = currentNodeItem();
    // Only the root or a directory can take new children; anything else gives null, which the add
    // actions turn into an alert.
    if (node && (node->nodeType() == KXSNodeTypeRoot || node->nodeType() == KXSNodeTypeDirectory)) {
        return node;
    }
    return nullptr;
}

KXSDevNodePtr DeviceViewController::currentNotDVRSubNode() const {
    const QModelIndexList rows = outlineView_->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        return nullptr;
    }
    KXSDevNodePtr node = model_->nodeAt(rows.front());
    // Keeps nodes whose type lies from KXSNodeTypeDvr to KXSNodeTypeIpc, then drops any such node
    // whose parent in the tree is a DVR.
    if (!node || node->nodeType() < KXSNodeTypeDvr || node->nodeType() > KXSNodeTypeIpc) {
        return nullptr;
    }
    KXSDevNodePtr parent = model_->nodeAt(rows.front().parent());
    if (parent && parent->nodeType() == KXSNodeTypeDvr) {
        return nullptr;
    }
    return node;
}

void DeviceViewController::outlineViewSelectionDidChange() {
    currentItem_ = currentNodeItem();
    // Only a directory with a non-zero id becomes the target for LAN-found devices; selecting a
    // camera or the root keeps the last directory chosen.
    if (currentItem_ && currentItem_->nodeId() != 0 && currentItem_->nodeType() == KXSNodeTypeDirectory) {
        SRServerInfo::setParentNodeId(currentItem_->nodeId());
    }
    emit currentItemChanged(currentItem_);
    if (block_) {
        block_(currentItem_);
    }
}

void DeviceViewController::onConnectDevice() {
    KXSDevNodePtr node = currentNodeItem();
    // bLiveDevice_ gates the action, and a double-click with nothing selected does nothing.
    if (!bLiveDevice_ || !node) {
        return;
    }
    auto& center = tbxpf::NotificationCenter::defaultCenter();
    if (node->nodeType() != KXSNodeTypeDvr) {
        // A single device goes to the player with index -1; a node without a device id posts
        // nothing.
        if (!node->devId().empty()) {
            center.postNotification(kNewPlayerStartLiveNotification, this,
                                    {{"deviceNode", node}, {"index", -1}});
        }
        return;
    }
    std::shared_ptr<const KXSDevNodeList> children = node->childNodes();
    // A DVR posts one request for each child that has a device id, each with the child's row in
    // the DVR's list, so skipped children leave gaps in the indexes.
    for (size_t i = 0; children && i < children->size(); ++i) {
        const KXSDevNodePtr& child = (*children)[i];
        if (child && !child->devId().empty()) {
            center.postNotification(kNewPlayerStartLiveNotification, this,
                                    {{"deviceNode", child}, {"index", static_cast<int>(i)}});
        }
    }
}

void DeviceViewController::commonAlert(const QString& key) {
    QMessageBox box(this);
    // Plain text throughout, including the box's internal labels, so a localized string is shown
    // as written and not read as rich text.
    box.setTextFormat(Qt::PlainText);
    box.setText(SRLocalizedString("Note"));
    box.setInformativeText(SRLocalizedString(key));
    for (QLabel* label : box.findChildren<QLabel*>()) {
        label->setTextFormat(Qt::PlainText);
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.button(QMessageBox::Ok)->setText(SRLocalizedString("OK"));
    box.exec();
}

void DeviceViewController::onAddDirectory() {
    KXSDevNodePtr parent = currentDirectionItem();
    if (!parent) {
        commonAlert(QStringLiteral("Please choose the directory"));
        return;
    }
    DirNameWindowController dialog(this);
    // Only result 1 goes on; any other closes without a request.
    if (dialog.exec() != 1) {
        return;
    }
    auto node = std::make_shared<KXSDevNodeItem>();
    node->setNodeType(KXSNodeTypeDirectory);
    node->setNodeName(dialog.nameTextField()->text().toStdString());
    // The new directory goes under the selected one; the root gives parent id 0.
    node->setParentNodeId(parent->nodeId());
    tbxpf::DispatchQueue::globalQueue().async([node] {
        const int result = DEVEvizuv::shareClient()->addDeviceNodeEx(*node);
        showAlert(SRLocalizedString(result != 0 ? "Add Directory Failed" : "Add Directory Success"));
    });
}

void DeviceViewController::onAddCamera() {
    KXSDevNodePtr parent = currentDirectionItem();
    if (!parent) {
        commonAlert(QStringLiteral("Please choose the directory"));
        return;
    }
    DevInfoWindowController dialog(this);
    // window() loads the controls with no item set, so outputItem after OK gives a new node.
    if (dialog.window()->exec() != 1) {
        return;
    }
    KXSDevNodePtr node = dialog.outputItem();
    // The selected directory overrides any parent id the dialog left on the node.
    node->setParentNodeId(parent->nodeId());
    tbxpf::DispatchQueue::globalQueue().async([node] {
        DEVEvizuv* client = DEVEvizuv::shareClient();
        const int result = client->addDeviceNodeEx(*node);
        if (result != 0) {
            showAlert(SRLocalizedString("Add Failed"));
            // On failure the client also shows its own last error after the summary alert.
            client->showLastErrorInfo();
        } else {
            showAlert(SRLocalizedString("Add Success"));
        }
    });
}

void DeviceViewController::onModifyName() {
    KXSDevNodePtr node = currentNodeItem();
    if (!node) {
        commonAlert(QStringLiteral("Please choose a directory or device"));
        return;
    }
    DevNameWindowController dialog(this);
    dialog.setItem(node);
    // The dialog sends the rename itself; this view only picks the node and does not use the
    // result code.
    dialog.exec();
}

void DeviceViewController::onModifyConnectParam() {
    KXSDevNodePtr node = currentNotDVRSubNode();
    if (!node) {
        commonAlert(QStringLiteral("Please choose a device(except the channel of dvr)"));
        return;
    }
    // The node's connection comes from the server: read into a copy on a worker (the tree
    // disabled meanwhile, so no second request starts), the dialog opens with the answer.
    KXSDevNodePtr probe = node->copy();
    setEnabled(false);
    // Copied on the worker, read on the main queue only.
    auto self = std::make_shared<QPointer<DeviceViewController>>(this);
    tbxpf::DispatchQueue::globalQueue().async([self, probe] {
        const int result = DEVEvizuv::shareClient()->queryDeviceNodeInfo(*probe);
        tbxpf::DispatchQueue::mainQueue().async([self, probe, result] {
            if (self->isNull()) {
                return;
            }
            (*self)->setEnabled(true);
            if (result != 0) {
                return;
            }
            // Opened on the main queue after the query, showing the connection the server returned
            // in probe.
            DevInfoWindowController dialog(*self);
            dialog.setItem(probe);
            if (dialog.window()->exec() != 1) {
                return;
            }
            KXSDevNodePtr changed = dialog.outputItem();
            tbxpf::DispatchQueue::globalQueue().async([probe, changed] {
                // Both the queried node and the edited copy are passed; the selected tree node
                // itself is not changed here.
                const int r = DEVEvizuv::shareClient()->modifyDeviceConnectParam(*probe, *changed);
                showAlert(SRLocalizedString(r != 0 ? "Modify Failed" : "Modify Success"));
            });
        });
    });
}

void DeviceViewController::onDeleteNode() {
    KXSDevNodePtr node = currentNodeItem();
    if (!node) {
        commonAlert(QStringLiteral("Please choose a directory or device"));
        return;
    }
    // Cancelling the confirmation sends nothing.
    if (!confirmDeleteNode(this, SRLocalizedString("Delete Node"), SRLocalizedString("Node"),
                           node->nodeName())) {
        return;
    }
    // The tree follows the client's update notice; nothing is changed here.
    KXSDevNodePtr item = node;
    tbxpf::DispatchQueue::globalQueue().async([item] {
        const int result = DEVEvizuv::shareClient()->deleteDeviceNode(*item);
        showAlert(SRLocalizedString(result != 0 ? "Delete Failed" : "Delete Success"));
    });
}

void DeviceViewController::onSearchDevice() {
    // Opening the search window is left to whoever observes this notification.
    tbxpf::NotificationCenter::defaultCenter().postNotification(kShowSearchDeviceWindow);
}
