// The device tree: the shared client's tree under one synthetic root "Device List", a
// status icon per node, and the node actions of the tree. Every device screen loads one.
#pragma once

#include "KXSItemTypes.h"
#include "PFNotificationCenter.h"

#include <QAbstractItemModel>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

class QTreeView;
class QModelIndex;

using KXSDevNodePtr = std::shared_ptr<KXSDevNodeItem>;

// The synthetic root's node type; it exists only in the tree controller.
constexpr int32_t KXSNodeTypeRoot = -1;

// The outline's data: the root, the top level and each node's children as they were when the
// list was set. Lists are taken once per reset, so a node whose child list the client
// replaces between two resets still shows the rows the view was told about.
class DeviceTreeModel : public QAbstractItemModel {
    Q_OBJECT
  public:
    // The name of the node's status icon.
    static constexpr int IconNameRole = Qt::UserRole + 1;

    explicit DeviceTreeModel(KXSDevNodePtr root, QObject* parent = nullptr);

    // Replaces the top level (a model reset).
    void setDevices(std::shared_ptr<const KXSDevNodeList> devices);
    // The node of the index; none for an invalid index.
    KXSDevNodePtr nodeAt(const QModelIndex& index) const;
    // The index of the node with that id (the root for the root's type), invalid when absent.
    QModelIndex indexOfNode(int32_t nodeType, uint64_t nodeId) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

  private:
    struct Entry {
        KXSDevNodeItem* parent = nullptr;
        int row = 0;
        std::shared_ptr<const KXSDevNodeList> children;
    };
    void addEntries(KXSDevNodeItem* parent, const std::shared_ptr<const KXSDevNodeList>& list);
    const Entry* entry(const KXSDevNodeItem* node) const;

    KXSDevNodePtr root_;
    std::shared_ptr<const KXSDevNodeList> devices_;
    std::unordered_map<const KXSDevNodeItem*, Entry> entries_;
};

class DeviceViewController : public QWidget {
    Q_OBJECT
  public:
    explicit DeviceViewController(QWidget* parent = nullptr);
    ~DeviceViewController() override;

    static QString nibName() { return QStringLiteral("SRDevListViewController"); }

    QTreeView* outlineView() const { return outlineView_; }
    DeviceTreeModel* model() const { return model_; }

    // The top level as last read from the shared client; replaced whole.
    std::shared_ptr<const KXSDevNodeList> devices() const;
    // Stores the list and resets the outline, expansion and selection kept by node id.
    // GUI thread.
    void setDevices(std::shared_ptr<const KXSDevNodeList> devices);

    // The one root node: type -1, id 0, parent id 0, "Device List".
    const KXSDevNodePtr& headNodeItems() const { return root_; }

    KXSDevNodePtr currentItem() const { return currentItem_; }
    bool bLiveDevice() const { return bLiveDevice_; }
    void setBLiveDevice(bool on) { bLiveDevice_ = on; }
    void setBlock(std::function<void(KXSDevNodePtr)> block) { block_ = std::move(block); }

    // The list on the global queue, then the reset on the main queue. From any thread.
    void reloadDevice();
    // How many resets have run (the number the tests wait on).
    int reloadCount() const { return reloadCount_; }

    // The name of the node's status icon.
    static QString currentItemImageAtItem(const KXSDevNodeItem& item);
    KXSDevNodePtr currentNodeItem() const;
    KXSDevNodePtr currentDirectionItem() const;
    KXSDevNodePtr currentNotDVRSubNode() const;

    // Node actions.
    void onConnectDevice();
    void onAddDirectory();
    void onAddCamera();
    void onModifyName();
    void onModifyConnectParam();
    void onDeleteNode();
    void onSearchDevice();

    static constexpr const char* kNewPlayerStartLiveNotification = "NewPlayerStartLiveNotificatinn";
    static constexpr const char* kShowSearchDeviceWindow = "ShowSearchDeviceWindow";

  signals:
    // After each change of currentItem.
    void currentItemChanged(KXSDevNodePtr item);

  private:
    void outlineViewSelectionDidChange();
    // A modal alert "Note" with the looked-up text.
    void commonAlert(const QString& key);

    QTreeView* outlineView_ = nullptr;
    DeviceTreeModel* model_ = nullptr;
    KXSDevNodePtr root_;
    mutable std::mutex devicesLock_;
    std::shared_ptr<const KXSDevNodeList> devices_;
    KXSDevNodePtr currentItem_;
    bool bLiveDevice_ = false;
    bool resetting_ = false;
    int reloadCount_ = 0;
    std::function<void(KXSDevNodePtr)> block_;
    // Read on the main queue only: the worker's answer is dropped once the view is gone.
    std::shared_ptr<QPointer<DeviceViewController>> self_;
    tbxpf::ObserverToken updateObserver_;
};
