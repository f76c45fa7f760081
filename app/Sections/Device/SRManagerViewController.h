// The device manager section (tag 1): the device tree at the left, one pane at a time at the
// right (directory pane, device form, LAN search, device configuration), the buttons that
// choose the pane and the list of node actions.
#pragma once

#include "DeviceViewController.h"
#include "SRBaseViewController.h"
#include "SRDeviceViewController.h"
#include "SRDirectoryViewController.h"
#include "SRSearchDeviceViewController.h"

#include <QStringList>

class QBoxLayout;
class QListWidget;
class QPushButton;

// One entry of the action list: its title.
struct SRActionItem {
    QString action;
};

class SRManagerViewController : public SRBaseViewController {
    Q_OBJECT
  public:
    explicit SRManagerViewController(QWidget* parent = nullptr);

    DeviceViewController* viewController() const { return viewController_; }
    QWidget* deviceView() const { return deviceView_; }
    QWidget* rightLayoutView() const { return rightLayoutView_; }
    const std::vector<SRActionItem>& actionArray() const { return actionArray_; }
    QListWidget* actionList() const { return actionList_; }
    QPushButton* addDirBt() const { return addDirBt_; }
    QPushButton* addP2PBt() const { return addP2PBt_; }
    QPushButton* addIPBt() const { return addIPBt_; }
    QPushButton* searchLocalDev() const { return searchLocalDev_; }
    // Opens the LAN search window (the tree's search action), beside the search pane's button.
    QPushButton* searchWindowBt() const { return searchWindowBt_; }

    // The panes of the right area, each made on first use and kept (none before).
    SRDirectoryViewController* directoryViewController() const { return directoryViewController_; }
    SRDeviceViewController* deviceViewController() const { return deviceViewController_; }
    SRSearchDeviceViewController* searchDeviceViewController() const { return searchDeviceViewController_; }
    QWidget* deviceCfgViewController() const { return deviceCfgViewController_; }
    // The item the directory pane and the device form were last given.
    KXSDevNodePtr directoryItem() const { return directoryItem_; }
    KXSDevNodePtr deviceFormItem() const { return deviceFormItem_; }

    // A new device's node: a DVR with the brand's port, channels and vendor, user "admin".
    static KXSDevNodePtr templateNode(int32_t connMode);

    void initSubViewController();
    void removeAllRightSubviews();
    void onAddDir();
    void onAddP2PDevice();
    void onAddIPDevice();
    void onSearchDevice();
    void onCofigDevice(const KXSDevNodePtr& node);

  private:
    void awakeFromNib();
    void showDeviceForm(int32_t connMode);
    // Makes the pane once (an empty slot until its own section fills it).
    QWidget* pane(QWidget*& slot, const QString& nibName);
    // Puts a made pane into the right area at the area's size.
    void showPane(QWidget* pane);
    // The row under the buttons with the search window's button.
    void addSearchWindowControl(QBoxLayout* column);

    DeviceViewController* viewController_ = nullptr;
    QWidget* deviceView_ = nullptr;
    QWidget* rightLayoutView_ = nullptr;
    QListWidget* actionList_ = nullptr;
    std::vector<SRActionItem> actionArray_;
    QPushButton* addDirBt_ = nullptr;
    QPushButton* addP2PBt_ = nullptr;
    QPushButton* addIPBt_ = nullptr;
    QPushButton* searchLocalDev_ = nullptr;
    QPushButton* searchWindowBt_ = nullptr;
    SRDirectoryViewController* directoryViewController_ = nullptr;
    SRDeviceViewController* deviceViewController_ = nullptr;
    SRSearchDeviceViewController* searchDeviceViewController_ = nullptr;
    QWidget* deviceCfgViewController_ = nullptr;
    KXSDevNodePtr directoryItem_;
    KXSDevNodePtr deviceFormItem_;
};
