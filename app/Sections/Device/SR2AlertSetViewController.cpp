/*
 * Builds the alarm pane for the tree's current node and keeps it in step with that node. On every
 * change of a real current node, setDeviceView's observer starts an arm query. Only the newest
 * successful answer becomes alarmItem_, and updateArmInfo copies it into the check boxes, the push
 * radio buttons and the SMS table. The action handlers read the ticked codes, the phone field or
 * the selected SMS row, send a request through requests_, and report its result in an alert. Each
 * widget gets a "tag" property that viewWithTag searches for.
 */
#include "SR2AlertSetViewController.h"

#include "DEVEvizuv.h"
#include "KXMacDevice.h"
#include "SRAlert.h"
#include "SRLocalizable.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The alarm type codes of the check boxes, tags 1 to 5.
const char* const kAlarmTitles[] = {"Device Trouble Alarm", "Motion Detection Alarm", "Video Shade Alarm",
                                    "Video Loss Alarm", "I/O Alarm"};

// Only a phone text of exactly this many characters is sent. For example, "12345" is refused
// before any device is looked at.
constexpr int kSmsPhoneChars = 11;

// Nodes that are null, or whose type lies outside the Directory..Ipc range, are treated as having
// no alarm settings.
bool isRealNode(const KXSDevNodePtr& node) {
    return node && node->nodeType() >= KXSNodeTypeDirectory && node->nodeType() <= KXSNodeTypeIpc;
}

// Stores the tag as a dynamic property and returns the widget, so a widget can be created and
// tagged in one expression.
template <typename W> W* tagged(W* w, int tag) {
    w->setProperty("tag", tag);
    return w;
}

} // namespace

SR2AlertSetViewController::SR2AlertSetViewController(QWidget* parent) : QWidget(parent) {
    setObjectName(nibName());
    auto* top = new QVBoxLayout(this);

    auto* types = new QGridLayout;
    QCheckBox** boxes[] = {&deviceFailureButton_, &videoMotionButton_, &videoBlindButton_, &videoLossButton_,
                           &probeButton_};
    // Boxes with codes 1 to 3 fill grid row 0 and codes 4 and 5 fill row 1, because i/3 and i%3
    // give the row and column.
    for (int i = 0; i < 5; ++i) {
        *boxes[i] = tagged(new QCheckBox(this), i + 1);
        types->addWidget(*boxes[i], i / 3, i % 3);
    }
    top->addLayout(types);
    auto* armRow = new QHBoxLayout;
    setAlarmButton_ = tagged(new QPushButton(this), 6);
    cancelAlarmButton_ = tagged(new QPushButton(this), 7);
    armRow->addWidget(setAlarmButton_);
    armRow->addWidget(cancelAlarmButton_);
    armRow->addStretch(1);
    top->addLayout(armRow);

    auto* pushRow = new QHBoxLayout;
    pushLabel_ = tagged(new QLabel(this), 8);
    pushMatrix_ = tagged(new QWidget(this), 9);
    auto* matrixLayout = new QHBoxLayout(pushMatrix_);
    matrixLayout->setContentsMargins(0, 0, 0, 0);
    pushStart_ = new QRadioButton(pushMatrix_);
    pushStop_ = new QRadioButton(pushMatrix_);
    auto* matrix = new QButtonGroup(pushMatrix_);
    matrix->addButton(pushStart_, 0);
    matrix->addButton(pushStop_, 1);
    pushStart_->setChecked(true);
    matrixLayout->addWidget(pushStart_);
    matrixLayout->addWidget(pushStop_);
    modifyPushButton_ = tagged(new QPushButton(this), 10);
    pushRow->addWidget(pushLabel_);
    pushRow->addWidget(pushMatrix_);
    pushRow->addWidget(modifyPushButton_);
    pushRow->addStretch(1);
    top->addLayout(pushRow);

    msgBox_ = new QGroupBox(this);
    auto* sms = new QVBoxLayout(msgBox_);
    auto* phoneRow = new QHBoxLayout;
    phoneLabel_ = tagged(new QLabel(msgBox_), 11);
    phoneTextField_ = new QLineEdit(msgBox_);
    addPhoneButton_ = tagged(new QPushButton(msgBox_), 12);
    delPhoneButton_ = tagged(new QPushButton(msgBox_), 13);
    phoneRow->addWidget(phoneLabel_);
    phoneRow->addWidget(phoneTextField_, 1);
    phoneRow->addWidget(addPhoneButton_);
    phoneRow->addWidget(delPhoneButton_);
    sms->addLayout(phoneRow);
    // The two lambdas let the table model ask this pane for its row count and cell texts on each
    // reload.
    smsModel_ = new SRColumnTableModel(
        {{SRLocalizedString("Index"), QString()}, {SRLocalizedString("Phone Number"), QString()}},
        [this] { return numberOfRowsInTableView(); },
        [this](const QString& id, int row) { return objectValueForTableColumn(id, row); }, this);
    smsPhoneTableView_ = new QTableView(msgBox_);
    smsPhoneTableView_->setModel(smsModel_);
    smsPhoneTableView_->setWordWrap(false);
    smsPhoneTableView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    smsPhoneTableView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    smsPhoneTableView_->setSelectionMode(QAbstractItemView::SingleSelection);
    smsPhoneTableView_->verticalHeader()->hide();
    smsPhoneTableView_->horizontalHeader()->setStretchLastSection(true);
    sms->addWidget(smsPhoneTableView_, 1);
    top->addWidget(msgBox_, 1);

    connect(setAlarmButton_, &QPushButton::clicked, this, &SR2AlertSetViewController::onSetAlarm);
    connect(cancelAlarmButton_, &QPushButton::clicked, this, &SR2AlertSetViewController::onCancelAlarm);
    connect(modifyPushButton_, &QPushButton::clicked, this, &SR2AlertSetViewController::onModifyPush);
    connect(addPhoneButton_, &QPushButton::clicked, this, &SR2AlertSetViewController::onAddPhone);
    connect(delPhoneButton_, &QPushButton::clicked, this, &SR2AlertSetViewController::onDelPhone);
    // This runs last, because it sets text on every widget built above and would dereference null
    // pointers if called earlier.
    awakeFromNib();
}

void SR2AlertSetViewController::awakeFromNib() {
    smsModel_->setHeader(0, SRLocalizedString("Index"));
    smsModel_->setHeader(1, SRLocalizedString("phone number"));
    msgBox_->setTitle(SRLocalizedString("SMS Notifications"));
    for (int tag = 1; tag <= 5; ++tag) {
        alarmTypeButton(tag)->setText(SRLocalizedString(kAlarmTitles[tag - 1]));
    }
    setAlarmButton_->setText(SRLocalizedString("Set Alarm"));
    cancelAlarmButton_->setText(SRLocalizedString("Cancel Alarm"));
    pushLabel_->setText(SRLocalizedString("Push"));
    pushStart_->setText(SRLocalizedString("Start"));
    pushStop_->setText(SRLocalizedString("Stop"));
    modifyPushButton_->setText(SRLocalizedString("Modify"));
    phoneLabel_->setText(SRLocalizedString("Phone Number"));
    addPhoneButton_->setText(SRLocalizedString("Add Phone Number"));
    delPhoneButton_->setText(SRLocalizedString("Delete Phone Number"));
}

// Codes outside 1..5 return null. Every caller in this file loops over 1..5 only.
QCheckBox* SR2AlertSetViewController::alarmTypeButton(int code) const {
    QCheckBox* const boxes[] = {deviceFailureButton_, videoMotionButton_, videoBlindButton_, videoLossButton_,
                                probeButton_};
    return code >= 1 && code <= 5 ? boxes[code - 1] : nullptr;
}

// findChildren searches the whole subtree, so widgets inside the push matrix and the SMS group are
// found too. The first widget carrying the tag wins. Untagged widgets, such as the radio buttons
// and the phone field, can never match.
QWidget* SR2AlertSetViewController::viewWithTag(int tag) const {
    for (QWidget* w : findChildren<QWidget*>()) {
        const QVariant v = w->property("tag");
        if (v.isValid() && v.toInt() == tag) {
            return w;
        }
    }
    return nullptr;
}

// The old connection is dropped first, so a tree that was replaced no longer drives the pane.
// Passing null stops observation and leaves deviceView_ null.
void SR2AlertSetViewController::setDeviceView(DeviceViewController* deviceView) {
    if (observation_) {
        disconnect(observation_);
    }
    deviceView_ = deviceView;
    if (deviceView_ != nullptr) {
        observation_ = connect(deviceView_, &DeviceViewController::currentItemChanged, this,
                               &SR2AlertSetViewController::currentItemChanged);
    }
}

KXSDevNodePtr SR2AlertSetViewController::currentRealNode() const {
    KXSDevNodePtr node = deviceView_ != nullptr ? deviceView_->currentItem() : nullptr;
    return isRealNode(node) ? node : nullptr;
}

// Nodes that are not real leave alarmItem_ and the generation untouched, so an earlier query for a
// real node can still land.
void SR2AlertSetViewController::currentItemChanged(const KXSDevNodePtr& node) {
    if (!isRealNode(node)) {
        return;
    }
    // For example, selecting A gives generation 1 and then selecting B gives 2. If A's answer
    // arrives after that, it is dropped because 1 ≠ 2.
    const uint64_t generation = ++queryGeneration_;
    const std::string devId = node->devId();
    // The query fills a fresh item. alarmItem_ is swapped to it only on success, so a half-filled
    // or failed item is never shown.
    auto item = std::make_shared<KXSDeviceAlarmItem>();
    requests_.run([devId, item] { return DEVEvizuv::shareClient()->armQueryArmInfo(devId, item.get()); },
                  [this, generation, devId, item](int result) {
                      // A failed query leaves the last good information on show.
                      if (result != 0 || generation != queryGeneration_) {
                          return;
                      }
                      alarmItem_ = item;
                      alarmDevId_ = devId;
                      updateArmInfo();
                  });
}

void SR2AlertSetViewController::updateArmInfo() {
    if (!alarmItem_) {
        return;
    }
    // The alarm types come as comma-separated codes. For example, "1,3" ticks boxes 1 and 3 and
    // clears the others. Tokens must match exactly, so " 3" with a space would not tick box 3.
    const QStringList codes = QString::fromStdString(alarmItem_->sAlarmType()).split(QLatin1Char(','));
    for (int code = 1; code <= 5; ++code) {
        alarmTypeButton(code)->setChecked(codes.contains(QString::number(code)));
    }
    bool push = false;
    // Start is chosen if any notify target is of push type. Otherwise Stop is chosen.
    for (const auto& target : alarmItem_->notifyArray()) {
        push = push || (target && target->type() == KXSNotifyTypePush);
    }
    (push ? pushStart_ : pushStop_)->setChecked(true);
    smsModel_->reloadData();
}

// For example, with boxes 2 and 5 ticked this returns "2,5".
std::string SR2AlertSetViewController::checkedTypes() const {
    std::string types;
    for (int code = 1; code <= 5; ++code) {
        if (alarmTypeButton(code)->isChecked()) {
            types += (types.empty() ? "" : ",") + std::to_string(code);
        }
    }
    return types;
}

// The arming check runs before the real-node check, so an armed node of any type gets the alert.
void SR2AlertSetViewController::onSetAlarm() {
    KXSDevNodePtr node = deviceView_ != nullptr ? deviceView_->currentItem() : nullptr;
    if (node && node->ifArming()) {
        showAlert(SRLocalizedString("Please first Lift The Defence"));
        return;
    }
    if (!isRealNode(node)) {
        return;
    }
    const std::string types = checkedTypes();
    if (types.empty()) {
        showAlert(SRLocalizedString("at least choose one alarm type"));
        return;
    }
    const std::string devId = node->devId();
    // The pointer passed to the call points at the lambda's own captured copy, so it stays valid
    // while the lambda runs.
    requests_.run(
        [devId, types] { return DEVEvizuv::shareClient()->armSetAlarm(devId, &types); },
        [](int result) { showAlert(SRLocalizedString(result != 0 ? "Modify Failed" : "Modify Success")); });
}

// A failed request gives no alert. Success clears all five boxes but leaves alarmItem_ as it was.
void SR2AlertSetViewController::onCancelAlarm() {
    KXSDevNodePtr node = currentRealNode();
    if (!node) {
        return;
    }
    const std::string devId = node->devId();
    requests_.run([devId] { return DEVEvizuv::shareClient()->armCancelAlarm(devId); },
                  [this](int result) {
                      if (result != 0) {
                          return;
                      }
                      showAlert(SRLocalizedString("Modify Success"));
                      for (int code = 1; code <= 5; ++code) {
                          alarmTypeButton(code)->setChecked(false);
                      }
                  });
}

// The length is checked before the node, so a wrong-length number gets its own message even when
// no device is selected.
void SR2AlertSetViewController::onAddPhone() {
    const QString phone = phoneTextField_->text();
    if (phone.length() != kSmsPhoneChars) {
        showAlert(SRLocalizedString("the phone number is illegal"));
        return;
    }
    KXSDevNodePtr node = currentRealNode();
    if (!node) {
        showAlert(SRLocalizedString("Add Phone Number Failed!"));
        return;
    }
    const std::string devId = node->devId();
    const std::string param = phone.toStdString();
    requests_.run(
        [devId, param] {
            return DEVEvizuv::shareClient()->armSetNotifyParam(devId, KXSNotifyTypeSms, &param);
        },
        [this](int result) {
            if (result != 0) {
                showAlert(SRLocalizedString("Add Phone Number Failed!"));
                return;
            }
            // Only the field is cleared here. alarmItem_ and the SMS table are left as they were.
            showAlert(SRLocalizedString("Add Phone Number Success!"));
            phoneTextField_->clear();
        });
}

void SR2AlertSetViewController::onDelPhone() {
    // A missing selection turns into −1 and returns early, as does a row past the current count.
    const QModelIndexList rows = smsPhoneTableView_->selectionModel()->selectedRows();
    const int row = rows.isEmpty() ? -1 : rows.front().row();
    if (row < 0 || row >= numberOfRowsInTableView()) {
        return;
    }
    if (!deviceView_ || !deviceView_->currentItem()) {
        return;
    }
    // The entry and alarmDevId_ are read now, so the request deletes the number from the device
    // the list was queried for, even if the current node has since changed.
    auto entry = alarmItem_->smsNotifyArray()[static_cast<size_t>(row)];
    const std::string devId = alarmDevId_;
    const std::string param = entry->typeParam();
    // The item is captured by value, so the erase hits the list the entry came from even if a
    // newer query has replaced alarmItem_ by then.
    std::shared_ptr<KXSDeviceAlarmItem> item = alarmItem_;
    requests_.run(
        [devId, param] {
            return DEVEvizuv::shareClient()->armCancelNotifyParam(devId, KXSNotifyTypeSms, &param);
        },
        [this, item, entry](int result) {
            if (result != 0) {
                showAlert(SRLocalizedString("Delete Phone Number Failed"));
                return;
            }
            showAlert(SRLocalizedString("Delete Phone Number Success"));
            // The number is gone on the server: it leaves the list it is shown from.
            auto& targets = item->notifyArray();
            // The entry is removed by pointer, which drops only that target. resetSmsArray then
            // follows and the table reloads, so the row disappears.
            targets.erase(std::remove(targets.begin(), targets.end(), entry), targets.end());
            item->resetSmsArray();
            smsModel_->reloadData();
        });
}

void SR2AlertSetViewController::onModifyPush() {
    const std::string serial = KXMacDevice::serialNumber();
    // One handler serves both branches and the local refusals below. Passing −1 shows the failure
    // message without sending anything.
    const auto done = [](int result) {
        showAlert(SRLocalizedString(result == 0 ? "Change Successful!" : "Change Failed!"));
    };
    // Stop needs no alarm types: it only withdraws this computer's push target, using its serial
    // number as the parameter.
    if (pushStop_->isChecked()) {
        KXSDevNodePtr node = currentRealNode();
        // Without this computer's id there is no target to stop; it is not a success.
        if (!node || serial.empty()) {
            done(-1);
            return;
        }
        const std::string devId = node->devId();
        requests_.run(
            [devId, serial] {
                return DEVEvizuv::shareClient()->armCancelNotifyParam(devId, KXSNotifyTypePush, &serial);
            },
            done);
        return;
    }
    // Start sends the ticked types together with the serial number, so the same at-least-one-type
    // rule as in onSetAlarm applies.
    const std::string types = checkedTypes();
    if (types.empty()) {
        showAlert(SRLocalizedString("at least choose one alarm type!"));
        return;
    }
    KXSDevNodePtr node = currentRealNode();
    if (!node || serial.empty()) {
        done(-1);
        return;
    }
    const std::string devId = node->devId();
    requests_.run(
        [devId, types, serial] { return DEVEvizuv::shareClient()->armSetAlarm(devId, &types, &serial); },
        done);
}

// The count is 0 before any successful query, which also keeps onDelPhone and the cell lookup in
// range.
int SR2AlertSetViewController::numberOfRowsInTableView() {
    return alarmItem_ ? static_cast<int>(alarmItem_->smsNotifyArray().size()) : 0;
}

// Columns are matched by their localized header text. The index is 1-based, so row 0 shows "1".
// Any other identifier gives an empty cell.
QString SR2AlertSetViewController::objectValueForTableColumn(const QString& identifier, int row) {
    if (!alarmItem_ || row < 0 || row >= numberOfRowsInTableView()) {
        return QString();
    }
    if (identifier == SRLocalizedString("Index")) {
        return QString::asprintf("%d", row + 1);
    }
    if (identifier == SRLocalizedString("Phone Number")) {
        const auto& entry = alarmItem_->smsNotifyArray()[static_cast<size_t>(row)];
        return entry ? SRPlainCellText(entry->typeParam()) : QString();
    }
    return QString();
}
