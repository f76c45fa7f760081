/*
 * Runs the dialog for adding a device node or changing an existing one's connection settings. The
 * constructor builds a head form and two alternative panels, direct IP and cloud (P2P), and
 * onTapConnType keeps exactly one of them visible. window() fills them once, through
 * windowDidLoad, from item_ or with add defaults, so item_, isAddAction_ and addDeviceType_ must
 * be set before its first call. onOK checks the visible panel's fields and closes with 1 only when
 * all pass. outputItem then builds a node from that same panel, mapping the protocol combo's index
 * to a vendor id through kProtocols.
 */
#include "DevInfoWindowController.h"

#include "SRAlert.h"
#include "SRDeviceFieldChecks.h"
#include "SRLocalizable.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// This table's order is the protocol combo's order: entry is the localizable title and vendorId
// the id that index saves. indexForDeviceItem maps back and must stay in step with it.
struct Protocol {
    const char* entry;
    int32_t vendorId;
};
// "qihan" devices speak the SZQH module's protocol, which the bus knows as 2170.
constexpr Protocol kProtocols[DevInfoWindowController::kProtocolCount] = {
    {"xiongmaitech", 2060}, {"guang zhou qi huang", 2140}, {"rayssharp", 2150},
    {"hbecctv", 2050},      {"SR Stream Protocol", 1009},  {"qihan", 2170},
    {"quelbrin", 1004},
};

// Two radio buttons with ids 0 and 1 in one exclusive group, so checkedId tells which is on; their
// texts are set later in windowDidLoad.
QWidget* radioRow(QWidget* parent, QButtonGroup* group) {
    auto* box = new QWidget(parent);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    for (int id = 0; id < 2; ++id) {
        auto* b = new QRadioButton(box);
        group->addButton(b, id);
        layout->addWidget(b);
    }
    return box;
}

// Trimmed text as an int; empty or non-numeric text gives 0, e.g. " 8 " gives 8 and "abc" gives 0.
int fieldInt(const QLineEdit* field) {
    return field->text().trimmed().toInt();
}

} // namespace

DevInfoWindowController::DevInfoWindowController(QWidget* parent) : QDialog(parent) {
    setObjectName(windowNibName());
    auto* top = new QVBoxLayout(this);
    auto* head = new QFormLayout;
    // Labels are kept by tag so windowDidLoad can give each its localized title; tags 1 to 10
    // belong to the head and IP forms, 20 to 24 to the cloud form.
    auto label = [this](int tag) {
        auto* l = new QLabel(this);
        l->setTextFormat(Qt::PlainText);
        labels.insert(tag, l);
        return l;
    };
    auto field = [this] { return new QLineEdit(this); };
    devIdTextField = field();
    devIdTextField->hide(); // carried along, not edited
    devNameTextField = field();
    head->addRow(label(1), devNameTextField);
    devType = new QButtonGroup(this);
    head->addRow(label(2), radioRow(this, devType));
    connType = new QButtonGroup(this);
    head->addRow(label(3), radioRow(this, connType));
    protocolComboBox = new QComboBox(this);
    head->addRow(label(4), protocolComboBox);
    top->addLayout(head);

    deviceView = new QWidget(this);
    auto* ip = new QFormLayout(deviceView);
    deviceIPTextField = field();
    devicePortTextField = field();
    deviceUserTextField = field();
    devicePwdTextField = field();
    devicePwdTextField->setEchoMode(QLineEdit::Password);
    deviceChannelTextField = field();
    deviceBitrateTextField = field();
    ip->addRow(label(5), deviceIPTextField);
    ip->addRow(label(6), devicePortTextField);
    ip->addRow(label(7), deviceUserTextField);
    ip->addRow(label(8), devicePwdTextField);
    deviceChannelLabel = label(9);
    ip->addRow(deviceChannelLabel, deviceChannelTextField);
    ip->addRow(label(10), deviceBitrateTextField);
    top->addWidget(deviceView);

    p2pView = new QWidget(this);
    auto* p2p = new QFormLayout(p2pView);
    p2psridTextField = field();
    p2pUserTextFiled = field();
    p2pPwdTextField = field();
    p2pPwdTextField->setEchoMode(QLineEdit::Password);
    p2pChannelTextField = field();
    p2pBitrateTextField = field();
    p2p->addRow(label(20), p2psridTextField);
    p2p->addRow(label(21), p2pUserTextFiled);
    p2p->addRow(label(22), p2pPwdTextField);
    p2pChannelLabel = label(23);
    p2p->addRow(p2pChannelLabel, p2pChannelTextField);
    p2p->addRow(label(24), p2pBitrateTextField);
    top->addWidget(p2pView);

    auto* buttons = new QHBoxLayout;
    _cancel = new QPushButton(this);
    okButton = new QPushButton(this);
    // Enter runs onOK through the default button.
    okButton->setDefault(true);
    buttons->addStretch(1);
    buttons->addWidget(_cancel);
    buttons->addWidget(okButton);
    top->addLayout(buttons);

    connect(okButton, &QPushButton::clicked, this, &DevInfoWindowController::onOK);
    connect(_cancel, &QPushButton::clicked, this, &DevInfoWindowController::onCancel);
    // idClicked follows clicks only; programmatic setChecked emits nothing, so windowDidLoad calls
    // the two handlers itself.
    connect(devType, &QButtonGroup::idClicked, this, [this](int) { onTapDevType(); });
    connect(connType, &QButtonGroup::idClicked, this, [this](int) { onTapConnType(); });
}

QDialog* DevInfoWindowController::window() {
    // windowDidLoad runs on the first call only; later changes to the item or flags are not shown
    // again.
    if (!loaded_) {
        loaded_ = true;
        windowDidLoad();
    }
    return this;
}

int32_t DevInfoWindowController::vendorIdForIndex(int index) {
    // The unsigned cast turns a negative index into a large one, so -1 (no protocol chosen) gives
    // vendor 0 like any index past the table.
    const auto at = static_cast<unsigned>(index);
    return at < static_cast<unsigned>(kProtocolCount) ? kProtocols[at].vendorId : 0;
}

// The inverse of kProtocols: 2060 and any unknown id fall to the first entry.
int DevInfoWindowController::indexForDeviceItem(const KXSDeviceConnItem& item) {
    switch (item.iVendorId()) {
    case 1004:
        return 6;
    case 1009:
        return 4;
    case 2050:
        return 3;
    case 2107: // nodes stored under the list's former id open on the same entry
    case 2170:
        return 5;
    case 2140:
        return 1;
    case 2150:
        return 2;
    default:
        return 0;
    }
}

void DevInfoWindowController::windowDidLoad() {
    _cancel->setText(SRLocalizedString("Cancel"));
    const std::pair<int, const char*> titles[] = {
        {1, "Device Name"},    {2, "Device Type"},
        {3, "Connect Mode"},   {4, "Protocol"},
        {5, "IP Address"},     {6, "Port"},
        {7, "UserName"},       {8, "Password"},
        {9, "Channel Number"}, {10, "Stream Type"},
        {20, "SRID"},          {21, "UserName"},
        {22, "Password"},      {23, "Number Of Channels"},
        {24, "Stream Type"},
    };
    for (const auto& [tag, key] : titles) {
        if (QLabel* l = labels.value(tag)) {
            l->setText(SRLocalizedString(key));
        }
    }
    devType->button(0)->setText(SRLocalizedString("Camera Lens"));
    devType->button(1)->setText(SRLocalizedString("Device"));
    connType->button(0)->setText(SRLocalizedString("IP"));
    connType->button(1)->setText(SRLocalizedString("Cloud"));

    // Only a new node or an add action may change the name, device type, connection type and
    // protocol; a plain modify locks them.
    const bool free = !item_ || isAddAction_;
    devNameTextField->setReadOnly(!free);
    for (QAbstractButton* b : devType->buttons() + connType->buttons()) {
        b->setEnabled(free);
    }
    protocolComboBox->setEnabled(free);
    protocolComboBox->clear();
    for (const Protocol& p : kProtocols) {
        protocolComboBox->addItem(SRLocalizedString(p.entry));
    }

    if (!item_) {
        devType->button(0)->setChecked(true);
        // addDeviceType_ 1 starts on Cloud and any other value on IP. With 1 or 2 the connection
        // choice is also locked, e.g. 2 leaves IP checked and both radios disabled.
        connType->button(addDeviceType_ == 1 ? 1 : 0)->setChecked(true);
        const bool choose = addDeviceType_ != 1 && addDeviceType_ != 2;
        for (QAbstractButton* b : connType->buttons()) {
            b->setEnabled(choose);
        }
        // The handlers set the visible panel and the channel labels for the default checks.
        onTapConnType();
        onTapDevType();
        setWindowTitle(SRLocalizedString("Add Camera"));
        okButton->setText(SRLocalizedString("Add"));
        // No protocol is chosen; if left so, outputItem saves vendor id 0.
        protocolComboBox->setCurrentIndex(-1);
        return;
    }
    setWindowTitle(SRLocalizedString("Modify Connect Param"));
    okButton->setText(SRLocalizedString("Modify"));
    devIdTextField->setText(QString::fromStdString(item_->devId()));
    devNameTextField->setText(QString::fromStdString(item_->nodeName()));
    // A DVR node checks Device, any other node type Camera Lens.
    const bool dvr = item_->nodeType() == KXSNodeTypeDvr;
    devType->button(dvr ? 1 : 0)->setChecked(true);
    connType->button(item_->iConnMode() == KXSConnModeP2P ? 1 : 0)->setChecked(true);
    onTapDevType();
    onTapConnType();
    protocolComboBox->setCurrentIndex(indexForDeviceItem(*item_));
    // A DVR's channel count as it is; a camera's channel one higher than the device's own
    // number (the first channel, 0, shows as 1).
    const QString channel = QString::number(dvr ? item_->iChannel() : item_->iChannel() + 1);
    const QString stream = QString::number(item_->iStream());
    const QString user = QString::fromStdString(item_->sUserId());
    const QString pwd = QString::fromStdString(item_->sUserPwd());
    // Both panels get the same user, password, channel and stream, though only the one for the
    // node's connection mode is shown.
    p2psridTextField->setText(QString::fromStdString(item_->sDeviceId()));
    p2pUserTextFiled->setText(user);
    p2pPwdTextField->setText(pwd);
    p2pChannelTextField->setText(channel);
    p2pBitrateTextField->setText(stream);
    deviceIPTextField->setText(QString::fromStdString(item_->sAddress()));
    devicePortTextField->setText(QString::number(item_->iPort()));
    deviceUserTextField->setText(user);
    devicePwdTextField->setText(pwd);
    deviceChannelTextField->setText(channel);
    deviceBitrateTextField->setText(stream);
    (item_->iConnMode() == KXSConnModeP2P ? p2psridTextField : deviceIPTextField)->setFocus();
}

// Device (id 1) means a channel count, Camera Lens a channel number; both panels' labels change so
// the hidden one matches too.
void DevInfoWindowController::onTapDevType() {
    devTypeValue_ = SRLocalizedString(devType->checkedId() == 1 ? "Number Of Channels" : "Channel Number");
    p2pChannelLabel->setText(devTypeValue_);
    deviceChannelLabel->setText(devTypeValue_);
}

void DevInfoWindowController::onTapConnType() {
    // True means Cloud; onOK and outputItem read this value, not the radio buttons, to choose the
    // panel.
    connTypeValue_ = connType->checkedId() == 1;
    p2pView->setVisible(connTypeValue_);
    deviceView->setVisible(!connTypeValue_);
}

void DevInfoWindowController::onOK() {
    const QLineEdit* user = connTypeValue_ ? p2pUserTextFiled : deviceUserTextField;
    const QLineEdit* channel = connTypeValue_ ? p2pChannelTextField : deviceChannelTextField;
    const bool device = devType->checkedId() == 1;
    // A DVR's change keeps its channels: its count goes nowhere and is not checked.
    const bool countSent = !(item_ && !isAddAction_ && item_->nodeType() == KXSNodeTypeDvr);
    // The checks run in order and the first failure's message key wins: name, port for IP only,
    // user, empty channel, the channel rule for the device type, then the add-action bound.
    // Password, address and SRID are not checked.
    const char* failure = nullptr;
    if (devNameTextField->text().isEmpty()) {
        failure = "The Device Name Can Not Be Empty";
    } else if (!connTypeValue_ &&
               (failure = srdevicefields::portFailure(devicePortTextField->text())) != nullptr) {
        // The port as the device form checks it: never sent cut to 16 bits.
    } else if (user->text().isEmpty()) {
        failure = "The UserName Can Not Be Empty";
    } else if (channel->text().isEmpty()) {
        failure = "The Channel Number Can Not Be Empty";
    } else if (device && countSent &&
               (failure = srdevicefields::channelCountFailure(
                    channel->text(), "The Channel Number Can Not Be Empty")) != nullptr) {
    } else if (!device && (failure = srdevicefields::shownChannelFailure(channel->text())) != nullptr) {
    } else if (isAddAction_ && item_ && fieldInt(channel) > item_->iChannel()) {
        // With an item to add to, the entered value may not exceed the item's iChannel: with 4
        // there, 5 fails and 4 passes.
        failure = "The Channel Number Can Not Be Greater Than The Channels of Device";
    }
    if (failure != nullptr) {
        // The dialog stays open after the alert so the field can be corrected.
        showAlert(SRLocalizedString(failure));
        return;
    }
    // Result 1 marks acceptance; onCancel closes with 0.
    done(1);
}

void DevInfoWindowController::onCancel() {
    done(0);
}

KXSDevNodePtr DevInfoWindowController::outputItem() const {
    KXSDevNodePtr node;
    if (item_) {
        node = item_->copy(); // node fields only: the connection is the dialog's
    } else {
        node = std::make_shared<KXSDevNodeItem>();
    }
    // Any device type other than Device (id 1) counts as a camera.
    const bool camera = devType->checkedId() != 1;
    // A camera stays the kind of camera it is (an IP camera is no DVR's channel).
    const bool wasCamera =
        item_ && (item_->nodeType() == KXSNodeTypeCamera || item_->nodeType() == KXSNodeTypeIpc);
    node->setNodeType(!camera ? KXSNodeTypeDvr : wasCamera ? item_->nodeType() : KXSNodeTypeCamera);
    // A camera's channel was shown one higher than the device's number; a count as it is.
    const auto channel = [camera](const QLineEdit* f) { return camera ? fieldInt(f) - 1 : fieldInt(f); };
    // Only the visible panel's fields are read; the other panel's values are ignored.
    if (connTypeValue_) {
        node->setIConnMode(KXSConnModeP2P);
        node->setSDeviceId(p2psridTextField->text().toStdString());
        node->setSUserId(p2pUserTextFiled->text().toStdString());
        node->setSUserPwd(p2pPwdTextField->text().toStdString());
        // A camera shown as channel 1 is saved as 0; a DVR count of 8 stays 8.
        node->setIChannel(channel(p2pChannelTextField));
        node->setIStream(fieldInt(p2pBitrateTextField));
    } else {
        node->setIConnMode(KXSConnModeDirect);
        node->setSAddress(deviceIPTextField->text().toStdString());
        // An unreadable port becomes 0 through fieldInt; onOK has passed it through portFailure
        // before accepting.
        node->setIPort(fieldInt(devicePortTextField));
        node->setSUserId(deviceUserTextField->text().toStdString());
        node->setSUserPwd(devicePwdTextField->text().toStdString());
        node->setIChannel(channel(deviceChannelTextField));
        node->setIStream(fieldInt(deviceBitrateTextField));
    }
    // Always 1 for every node this dialog outputs.
    node->setBIfStream(1);
    // The hidden id field is empty for a new node, since windowDidLoad fills it only from an item.
    node->setDevId(devIdTextField->text().toStdString());
    node->setNodeName(devNameTextField->text().toStdString());
    node->setIVendorId(vendorIdForIndex(protocolComboBox->currentIndex()));
    return node;
}
