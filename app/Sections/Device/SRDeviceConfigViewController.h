// The device configuration pane of the device manager: five actions on the tree's current
// node (edit connection, rename, alarm settings, alarm log, delete), the chosen action's view
// in the pane's own right area.
#pragma once

#include "DeviceViewController.h"
#include "SRPaneRequests.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;
class SR2AlertSetViewController;

class SRDeviceConfigViewController : public QWidget {
    Q_OBJECT
  public:
    // The edit forms belong to the form classes, which register how they are made. A device
    // form gets the right area, the node (its connection filled in) and the block to call
    // with its output node on OK; a rename pane the right area, the node and the block to
    // call with the new name once its checks passed.
    using DeviceFormMaker = std::function<QWidget*(QWidget* parent, const KXSDevNodePtr& item,
                                                   std::function<void(KXSDevNodePtr outputItem)> touchBlock)>;
    using RenamePaneMaker = std::function<QWidget*(QWidget* parent, const KXSDevNodePtr& item,
                                                   std::function<void(QString nodeNameString)> touchBlock)>;
    static void setDeviceFormMaker(DeviceFormMaker maker);
    static void setRenamePaneMaker(RenamePaneMaker maker);

    explicit SRDeviceConfigViewController(QWidget* parent = nullptr);

    static QString nibName() { return QStringLiteral("SRDeviceConfigViewController"); }

    // The tree whose current node the actions act on; an open rename pane follows its selection.
    void setDeviceViewController(DeviceViewController* tree);
    DeviceViewController* deviceViewController() const { return deviceViewController_; }
    QWidget* rightLayoutView() const { return rightLayoutView_; }
    QLabel* selectImageView() const { return selectImageView_; }
    QLabel* paramIconImageView() const { return paramIconImageView_; }
    QLabel* nameIconImageView() const { return nameIconImageView_; }
    QLabel* alertIconImageView() const { return alertIconImageView_; }
    QLabel* alertInfoIconImageView() const { return alertInfoIconImageView_; }
    QLabel* deleteIconImageView() const { return deleteIconImageView_; }
    QProgressBar* waitProcess() const { return waitProcess_; }
    // The alarm settings pane, made on first use; none before.
    SR2AlertSetViewController* alertSetViewController() const { return vc_; }
    // The action button with that tag (10 to 14), none for another.
    QPushButton* actionButton(int tag) const;
    // The rename pane on show, none when another view (or none) fills the right area.
    QWidget* renamePane() const { return renamePane_; }
    // Requests sent and not yet answered (the pane is disabled meanwhile).
    int pendingRequests() const { return requests_.pending(); }

    KXSDevNodePtr currentNodeItem() const;

    void onModifyParams();
    void onModifyName();
    void onConfigAlert();
    void onShowAlertInfo();
    void onDeleteNode();

    // The completion of the edit form: the new connection sent on the global queue, the
    // result shown.
    static void modifyConnectParam(const KXSDevNodePtr& item, const KXSDevNodePtr& outputItem);
    // The completion of the rename pane for the node it was opened for: the rename sent off
    // the GUI thread, then on success the alert, the node's new name and the trees' update.
    void renameNode(const KXSDevNodePtr& item, const QString& newName);

    // The previously marked icon gets "d10.png", this one "d9.png" and becomes the marked one.
    void resetSelectImageViewIcon(QLabel* icon);
    // Empties the right area: the alarm settings pane is kept, every other view released.
    void removeSubviews();

    static void showNoSelectDeviceOrDVRChildNodeAlert();
    static void showNoSelectAlert();

  private:
    void addSubview(QWidget* view);
    // The tree chose another node: an open rename pane is opened again for it (its name in
    // the field), or closed when the choice is no real node.
    void followSelection(const KXSDevNodePtr& node);

    DeviceViewController* deviceViewController_ = nullptr;
    QWidget* rightLayoutView_ = nullptr;
    QLabel* selectImageView_ = nullptr;
    QLabel* paramIconImageView_ = nullptr;
    QLabel* nameIconImageView_ = nullptr;
    QLabel* alertIconImageView_ = nullptr;
    QLabel* alertInfoIconImageView_ = nullptr;
    QLabel* deleteIconImageView_ = nullptr;
    QPushButton* buttons_[5] = {};
    SR2AlertSetViewController* vc_ = nullptr;
    QProgressBar* waitProcess_ = nullptr;
    SRPaneRequests requests_{this};
    QPointer<QWidget> renamePane_;
    uint64_t renameNodeId_ = 0; // the node the rename pane renames
    QMetaObject::Connection selectionConnection_;
};
