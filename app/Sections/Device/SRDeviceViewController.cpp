#include "SRDeviceViewController.h"

#include "DEVEvizuv.h"
#include "PFDispatch.h"
#include "SRAlert.h"
#include "SRDeviceConfigViewController.h"
#include "SRDeviceFieldChecks.h"
#include "SRLocalizable.h"
#include "TQLabel.h"

#include <QButtonGroup>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QIcon>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>

namespace {

constexpr int kFirstRowTop = 45;
constexpr int kRowStep = 45;
constexpr int kRowHeight = 20;

// A one-row radio matrix: column i is button id i.
QWidget* radioRow(QWidget* parent, QButtonGroup* group, const QString& col0, const QString& col1) {
    auto* box = new QWidget(parent);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    int id = 0;
    for (const QString& title : {col0, col1}) {
        auto* b = new QRadioButton(title, box);
        group->addButton(b, id++);
        layout->addWidget(b);
    }
    return box;
}

int fieldInt(const QLineEdit* field) {
    return field->text().trimmed().toInt();
}

// The configuration pane makes its edit forms through this.
[[maybe_unused]] const bool g_editFormRegistered = [] {
    SRDeviceConfigViewController::setDeviceFormMaker(
        [](QWidget* parent, const KXSDevNodePtr& item, std::function<void(KXSDevNodePtr)> done) -> QWidget* {
            return SRDeviceViewController::editForm(parent, item, std::move(done));
        });
    return true;
}();

} // namespace

SRDeviceViewController* SRDeviceViewController::editForm(QWidget* parent, const KXSDevNodePtr& item,
                                                         std::function<void(KXSDevNodePtr)> done) {
    auto* form = new SRDeviceViewController(parent != nullptr ? parent->rect() : QRect(), parent);
    // Set before the fields are filled: it makes the form an edit form.
    form->setTouchBlock([form, done = std::move(done)](int) { done(form->outputItem()); });
    form->setItem(item);
    form->updateViews();
    return form;
}

SRDeviceViewController::SRDeviceViewController(const QRect& frame, QWidget* parent)
    : QWidget(parent), width_(std::max(frame.width(), 400)) {
    // Room for the eight rows and the button whatever the area's size at creation.
    setGeometry(frame.x(), frame.y(), width_, std::max(frame.height(), 480));
    auto label = [this](const QString& key) {
        auto* l = new TQLabel(SRLocalizedString(key), this);
        l->setTextFormat(Qt::PlainText);
        return l;
    };
    auto field = [this] { return new QLineEdit(this); };
    nameLabel_ = label("Device Name");
    nameTextField_ = field();
    devTypeLabel_ = label("Device Type");
    devTypeMatrix_ = new QButtonGroup(this);
    devTypeBox_ =
        radioRow(this, devTypeMatrix_, SRLocalizedString("Device"), SRLocalizedString("Camera Lens"));
    ipOrSRIDLabel_ = label("IP Address");
    ipOrSRIDTextField_ = field();
    portLabel_ = label("Port");
    portTextField_ = field();
    userNameLabel_ = label("UserName");
    userNameTextField_ = field();
    passwordLabel_ = label("Password");
    passwordTextField_ = field();
    passwordTextField_->setEchoMode(QLineEdit::Password);
    channelNoOrNumLabel_ = label("Channel Number");
    channelNoOrNumTextField_ = field();
    streamLabel_ = label("Stream Type");
    streamMatrix_ = new QButtonGroup(this);
    streamBox_ = radioRow(this, streamMatrix_, SRLocalizedString("Sub"), SRLocalizedString("Main"));

    // The inputs start right of the longest label text a row can show (at 150 at least).
    const QFontMetrics metrics(nameLabel_->font());
    for (const char* key : {"Device Name", "Device Type", "IP Address", "SRID", "Port", "UserName",
                            "Password", "Channel Number", "Number Of Channels", "Stream Type"}) {
        inputX_ = std::max(inputX_, 40 + metrics.horizontalAdvance(SRLocalizedString(key)) + 12);
    }
    placeRow(nameLabel_, nameTextField_, 0);
    placeRow(devTypeLabel_, devTypeBox_, 1);
    placeRow(ipOrSRIDLabel_, ipOrSRIDTextField_, 2);
    placeRow(portLabel_, portTextField_, 3);
    placeRow(userNameLabel_, userNameTextField_, 4);
    placeRow(passwordLabel_, passwordTextField_, 5);
    placeRow(channelNoOrNumLabel_, channelNoOrNumTextField_, 6);
    placeRow(streamLabel_, streamBox_, 7);

    saveButton_ = new QPushButton(SRLocalizedString("OK"), this);
    saveButton_->setObjectName(QStringLiteral("deviceFormOK"));
    saveButton_->setFlat(true);
    saveButton_->setIcon(QIcon(QStringLiteral(":/d5.png")));
    saveButton_->setStyleSheet(QStringLiteral("QPushButton { color: white; background: rgb(221, 28, 41); "
                                              "border: none; border-radius: 5px; }"));
    // 85 points under the last label's origin counted upwards: 55 under its top.
    saveButton_->setGeometry(40, kFirstRowTop + 7 * kRowStep + 55, width_ - 80, 50);
    connect(devTypeMatrix_, &QButtonGroup::idClicked, this, [this](int) { onTapDevType(); });
    connect(saveButton_, &QPushButton::clicked, this, &SRDeviceViewController::onOK);
    devTypeMatrix_->button(0)->setChecked(true);
    streamMatrix_->button(0)->setChecked(true);
}

void SRDeviceViewController::placeRow(QWidget* label, QWidget* input, int row) {
    const int top = kFirstRowTop + row * kRowStep;
    label->setGeometry(40, top, width_ - 80, kRowHeight);
    input->setGeometry(inputX_, top, width_ - 150 - inputX_, kRowHeight);
}

void SRDeviceViewController::onTapDevType() {
    channelNoOrNumLabel_->setText(
        SRLocalizedString(devTypeMatrix_->checkedId() == 1 ? "Channel Number" : "Number Of Channels"));
}

void SRDeviceViewController::updateViews() {
    if (!item_) {
        return;
    }
    // Both kinds of camera, a DVR's channel and an IP camera, are a "Camera Lens".
    const bool camera = item_->nodeType() == KXSNodeTypeCamera || item_->nodeType() == KXSNodeTypeIpc;
    devTypeMatrix_->button(camera ? 1 : 0)->setChecked(true);
    onTapDevType();
    nameTextField_->setText(QString::fromStdString(item_->nodeName()));
    int lastRow = 3;
    if (item_->iConnMode() == KXSConnModeP2P) {
        ipOrSRIDLabel_->setText(SRLocalizedString("SRID"));
        portLabel_->hide();
        portTextField_->hide();
        ipOrSRIDTextField_->setText(QString::fromStdString(item_->sDeviceId()));
        lastRow = 2;
    } else {
        ipOrSRIDLabel_->setText(SRLocalizedString("IP Address"));
        portLabel_->show();
        portTextField_->show();
        ipOrSRIDTextField_->setText(QString::fromStdString(item_->sAddress()));
        portTextField_->setText(QString::number(item_->iPort()));
    }
    // No gap where the port row is hidden.
    placeRow(userNameLabel_, userNameTextField_, lastRow + 1);
    placeRow(passwordLabel_, passwordTextField_, lastRow + 2);
    placeRow(channelNoOrNumLabel_, channelNoOrNumTextField_, lastRow + 3);
    placeRow(streamLabel_, streamBox_, lastRow + 4);
    userNameTextField_->setText(QString::fromStdString(item_->sUserId()));
    passwordTextField_->setText(QString::fromStdString(item_->sUserPwd()));
    channelNoOrNumTextField_->setText(QString::number(item_->iChannel()));
    streamMatrix_->button(item_->iStream() != 0 ? 0 : 1)->setChecked(true);
    const bool edit = static_cast<bool>(touchBlock_);
    nameTextField_->setEnabled(!edit);
    for (QAbstractButton* b : devTypeMatrix_->buttons()) {
        b->setEnabled(!edit);
    }
    channelNoOrNumTextField_->setEnabled(!(edit && item_->nodeType() == KXSNodeTypeDvr));
}

int32_t SRDeviceViewController::vendorIdForPort(int32_t vendorId, int32_t port) {
    if (port == 5800) {
        return vendorId;
    }
    if (port >= 34561 && port <= 34569) {
        return 2060;
    }
    if (port >= 37771 && port <= 37779) {
        return 2020;
    }
    return 1009;
}

const char* SRDeviceViewController::channelFailure() const {
    const QString text = channelNoOrNumTextField_->text();
    if (devTypeMatrix_->checkedId() == 0) {
        // "Device": the number of channels.
        return srdevicefields::channelCountFailure(text, "The Channel Can Not Be Empty");
    }
    // "Camera Lens": the channel as the device numbers it, typed as stored, so 0 is the first.
    // Left empty it is 0, except on a new device's form.
    if (text.isEmpty()) {
        return item_ && item_->nodeType() == KXSNodeTypeDvr ? "The Channel Can Not Be Empty" : nullptr;
    }
    return srdevicefields::channelFailure(text);
}

void SRDeviceViewController::onOK() {
    const int32_t connMode = item_ ? item_->iConnMode() : 0;
    const char* failure = nullptr;
    if (nameTextField_->text().isEmpty()) {
        failure = "The Device Name Can Not Be Empty";
    } else if (ipOrSRIDTextField_->text().isEmpty()) {
        failure = connMode != 0 ? "The SRID Can Not Be Empty" : "The IP Can Not Be Empty";
    } else if (connMode == 0 && (failure = srdevicefields::portFailure(portTextField_->text())) != nullptr) {
        // A port the request cannot hold is refused, never sent cut to 16 bits.
    } else if (userNameTextField_->text().isEmpty()) {
        failure = "The UserName Can Not Be Empty";
    } else if (channelNoOrNumTextField_->isEnabled() && (failure = channelFailure()) != nullptr) {
        // A DVR's edit form shows its channel field disabled: the change keeps the channels.
    } else if (!item_) {
        failure = "Please Choose a Directory";
    }
    if (failure != nullptr) {
        showAlert(SRLocalizedString(failure));
        return;
    }

    auto node = std::make_shared<KXSDevNodeItem>();
    node->setIConnMode(connMode);
    node->setIVendorId(item_->iVendorId());
    node->setParentNodeId(item_->nodeId());
    node->setNodeName(nameTextField_->text().toStdString());
    if (connMode != 0) {
        node->setSDeviceId(ipOrSRIDTextField_->text().toStdString());
    } else {
        node->setSAddress(ipOrSRIDTextField_->text().toStdString());
        node->setIPort(fieldInt(portTextField_));
        if (!touchBlock_) {
            // The brand's default port decides, as the template carries it.
            node->setIVendorId(vendorIdForPort(item_->iVendorId(), item_->iPort()));
        }
    }
    node->setSUserId(userNameTextField_->text().toStdString());
    node->setSUserPwd(passwordTextField_->text().toStdString());
    node->setIChannel(fieldInt(channelNoOrNumTextField_));
    // An edit keeps the node's kind (the type row is disabled there): an IP camera's change goes
    // out as a camera's, with its channel, never as a DVR's.
    node->setNodeType(touchBlock_                        ? item_->nodeType()
                      : devTypeMatrix_->checkedId() == 1 ? KXSNodeTypeCamera
                                                         : KXSNodeTypeDvr);
    node->setIStream(streamMatrix_->checkedId() == 0 ? 1 : 0);
    node->setBIfStream(node->iStream() != item_->iStream() || !touchBlock_ ? 1 : 0);
    outputItem_ = node;

    if (touchBlock_) {
        touchBlock_(1);
        return;
    }
    // The add waits on the server: on a worker, the form disabled meanwhile.
    setEnabled(false);
    // Copied on the worker, read on the main queue only.
    auto self = std::make_shared<QPointer<SRDeviceViewController>>(this);
    tbxpf::DispatchQueue::globalQueue().async([self, node] {
        DEVEvizuv* client = DEVEvizuv::shareClient();
        const int result = client->addDeviceNodeEx(*node);
        if (result != 0) {
            client->showLastErrorInfo();
        }
        tbxpf::DispatchQueue::mainQueue().async([self, result] {
            if (self->isNull()) {
                return;
            }
            (*self)->setEnabled(true);
            showAlert(SRLocalizedString(result != 0 ? "Addd Failed" : "Add Success"));
            if (result == 0) {
                (*self)->hide(); // off the right area
            }
            emit(*self)->addFinished(result);
        });
    });
}
