/*
 * Builds the device manager section. The left column holds the device tree inside deviceView, the
 * node action list, the add and search buttons, and a row with the search window button. The right
 * area shows one pane at a time. Every pane switch first calls removeAllRightSubviews, which moves
 * the current panes back under this widget and hides them. The chosen pane is then made on first
 * use, reused afterwards, and put into the right area. The tree's selection block opens the
 * configuration pane or empties the area.
 */
#include "SRManagerViewController.h"

#include "KXDeviceItemCell.h"
#include "SRDeviceConfigViewController.h"
#include "SRDeviceViewController.h"
#include "SRDirectoryViewController.h"
#include "SRLocalizable.h"
#include "SRSearchDeviceViewController.h"
#include "ZelvConfig.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

SRManagerViewController::SRManagerViewController(QWidget* parent) : SRBaseViewController(parent) {
    setAutoFillBackground(true);
    auto* top = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    deviceView_ = new QWidget(this);
    deviceView_->setObjectName(QStringLiteral("deviceView"));
    left->addWidget(deviceView_, 1);
    actionList_ = new QListWidget(this);
    actionList_->setItemDelegate(new SRActionItemCell(actionList_));
    // Caps the list at 148 (6 × 24 + 4), sized for the six entries that awakeFromNib adds.
    actionList_->setMaximumHeight(6 * 24 + 4);
    left->addWidget(actionList_);
    auto* buttons = new QHBoxLayout;
    addDirBt_ = new QPushButton(this);
    addP2PBt_ = new QPushButton(this);
    addIPBt_ = new QPushButton(this);
    searchLocalDev_ = new QPushButton(this);
    for (QPushButton* b : {addDirBt_, addP2PBt_, addIPBt_, searchLocalDev_}) {
        buttons->addWidget(b);
    }
    left->addLayout(buttons);
    // Adds the search window row under the buttons, before the column joins the top layout.
    addSearchWindowControl(left);
    // Stretch 1 against the right area's 2 gives the right area two thirds of the spare width.
    top->addLayout(left, 1);
    rightLayoutView_ = new QWidget(this);
    rightLayoutView_->setObjectName(QStringLiteral("rightLayoutView"));
    top->addWidget(rightLayoutView_, 2);
    connect(addDirBt_, &QPushButton::clicked, this, &SRManagerViewController::onAddDir);
    connect(addP2PBt_, &QPushButton::clicked, this, &SRManagerViewController::onAddP2PDevice);
    connect(addIPBt_, &QPushButton::clicked, this, &SRManagerViewController::onAddIPDevice);
    connect(searchLocalDev_, &QPushButton::clicked, this, &SRManagerViewController::onSearchDevice);
    awakeFromNib();
}

void SRManagerViewController::awakeFromNib() {
    // Runs first because the action rows, the search window button and the selection block all
    // dereference viewController_.
    initSubViewController();
    actionArray_ = {{SRLocalizedString("Mofify the connection parameters")},
                    {SRLocalizedString("Modify The Name")},
                    {SRLocalizedString("Remote Playback")},
                    {SRLocalizedString("Set Alarm and Defence")},
                    {SRLocalizedString("Alarm Logging")},
                    {QString::fromUtf8("删除")}};
    for (const SRActionItem& a : actionArray_) {
        actionList_->addItem(a.action);
    }
    // The tree's node actions behind their rows; playback and the alarm rows belong to the
    // panes that show them.
    connect(actionList_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        // The cases match the order of actionArray_, so inserting or reordering an entry means
        // updating these indices. Rows 2 to 4 fall through to the default and do nothing.
        switch (actionList_->row(item)) {
        case 0:
            viewController_->onModifyConnectParam();
            break;
        case 1:
            viewController_->onModifyName();
            break;
        case 5:
            viewController_->onDeleteNode();
            break;
        default:
            break;
        }
    });
    addDirBt_->setText(SRLocalizedString("Add Directory"));
    addP2PBt_->setText(SRLocalizedString("Add P2P Device"));
    addIPBt_->setText(SRLocalizedString("Add IP Device"));
    searchLocalDev_->setText(SRLocalizedString("Search Local Devices"));
}

void SRManagerViewController::addSearchWindowControl(QBoxLayout* column) {
    // The search pane searches once in the right area; the window (the tree's search action)
    // keeps searching beside the main window and changes a found device's name and password.
    searchWindowBt_ = new QPushButton(SRLocalizedString("Open Search Window"), this);
    searchWindowBt_->setObjectName(QStringLiteral("searchWindowBt"));
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(searchWindowBt_);
    column->addLayout(row);
    connect(searchWindowBt_, &QPushButton::clicked, this, [this] { viewController_->onSearchDevice(); });
}

void SRManagerViewController::initSubViewController() {
    viewController_ = new DeviceViewController(deviceView_);
    auto* layout = new QVBoxLayout(deviceView_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(viewController_);
    viewController_->setBlock([this](const KXSDevNodePtr& node) {
        // The range check depends on the enum order: types from Directory to Ipc, inclusive, open
        // the configuration pane. A null node, or any type outside that range, clears the right
        // area.
        if (node && node->nodeType() >= KXSNodeTypeDirectory && node->nodeType() <= KXSNodeTypeIpc) {
            onCofigDevice(node);
        } else {
            removeAllRightSubviews();
        }
    });
}

void SRManagerViewController::removeAllRightSubviews() {
    // Only direct children move, so each pane keeps its own child widgets. Reparenting to this
    // widget keeps a pane alive and reusable while it is out of the right area.
    for (QWidget* w : rightLayoutView_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        w->hide();
        w->setParent(this); // kept for the next use, out of the right area
        w->hide();
    }
}

QWidget* SRManagerViewController::pane(QWidget*& slot, const QString& nibName) {
    // The first call makes an empty placeholder named after nibName. Later calls reuse whatever
    // the slot holds.
    if (slot == nullptr) {
        slot = new QWidget(this);
        slot->setObjectName(nibName);
        slot->hide();
    }
    showPane(slot);
    return slot;
}

void SRManagerViewController::showPane(QWidget* pane) {
    pane->setParent(rightLayoutView_);
    // The geometry is taken from the area's size at show time only.
    pane->setGeometry(rightLayoutView_->rect());
    pane->show();
}

KXSDevNodePtr SRManagerViewController::templateNode(int32_t connMode) {
    const ZelvObjectConfig& brand = ZelvConfig::current();
    // The name, password, device id and address start empty for the form to fill. The stream
    // starts at 1.
    auto node = std::make_shared<KXSDevNodeItem>();
    node->setNodeType(KXSNodeTypeDvr);
    node->setNodeId(0);
    node->setSUserId("admin");
    node->setNodeName("");
    node->setSUserPwd("");
    node->setSDeviceId("");
    node->setSAddress("");
    node->setIConnMode(connMode);
    node->setIPort(brand.defaultPort());
    node->setIChannel(brand.defaultMaxChannel());
    node->setIVendorId(brand.defaultVendorId());
    node->setIStream(1);
    return node;
}

void SRManagerViewController::onAddDir() {
    removeAllRightSubviews();
    if (directoryViewController_ == nullptr) {
        directoryViewController_ = new SRDirectoryViewController(nullptr, this);
    }
    // A null selection is passed through unchanged, and the pane's OK then asks the user to choose
    // a directory.
    directoryItem_ = viewController_->currentItem();
    directoryViewController_->setItem(directoryItem_);
    showPane(directoryViewController_);
}

void SRManagerViewController::showDeviceForm(int32_t connMode) {
    removeAllRightSubviews();
    if (deviceViewController_ == nullptr) {
        // The form is laid out for the area's size at its first use only. Later opens reuse that
        // layout.
        deviceViewController_ = new SRDeviceViewController(rightLayoutView_->rect(), this);
        deviceViewController_->setObjectName(QStringLiteral("DeviceInfoViewController"));
    }
    // Each open gets a fresh template node, so edits left in an abandoned form do not carry into
    // the next one.
    deviceFormItem_ = templateNode(connMode);
    deviceViewController_->setItem(deviceFormItem_);
    deviceViewController_->updateViews();
    // At the area's top left, at the form's own size.
    deviceViewController_->setParent(rightLayoutView_);
    deviceViewController_->move(0, 0);
    deviceViewController_->show();
}

void SRManagerViewController::onAddP2PDevice() {
    showDeviceForm(KXSConnModeP2P);
}

void SRManagerViewController::onAddIPDevice() {
    showDeviceForm(KXSConnModeDirect);
}

void SRManagerViewController::onSearchDevice() {
    removeAllRightSubviews();
    if (searchDeviceViewController_ == nullptr) {
        searchDeviceViewController_ = new SRSearchDeviceViewController(this);
    }
    showPane(searchDeviceViewController_);
}

// The node argument is not used here.
void SRManagerViewController::onCofigDevice(const KXSDevNodePtr&) {
    removeAllRightSubviews();
    if (deviceCfgViewController_ == nullptr) {
        auto* cfg = new SRDeviceConfigViewController(this);
        // Gives the configuration pane the tree it works on. The pane stays hidden until pane()
        // shows it.
        cfg->setDeviceViewController(viewController_);
        cfg->hide();
        deviceCfgViewController_ = cfg;
    }
    // The slot is filled by now, so pane() only moves the configuration pane into the right area
    // and shows it.
    pane(deviceCfgViewController_, SRDeviceConfigViewController::nibName());
}
