// The connection dialog: a new camera of the tree, a node's new connection, or a device
// found on the LAN. Modal; 1 for OK, 0 for Cancel. Its protocol list chooses the vendor id.
#pragma once

#include "DeviceViewController.h"

#include <QDialog>
#include <QMap>

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class DevInfoWindowController : public QDialog {
    Q_OBJECT
  public:
    explicit DevInfoWindowController(QWidget* parent = nullptr);

    static QString windowNibName() { return QStringLiteral("DevInfoWindowController"); }

    void setItem(KXSDevNodePtr item) { item_ = std::move(item); }
    KXSDevNodePtr item() const { return item_; }
    void setIsAddAction(bool on) { isAddAction_ = on; }
    // A new camera's connect mode: 1 cloud, 2 IP, 0 the user's choice.
    void setAddDeviceType(int64_t type) { addDeviceType_ = type; }
    // Loaded for the item set so far (once); then run it with exec().
    QDialog* window();
    // The node of the controls (a copy of the item, or a new node).
    KXSDevNodePtr outputItem() const;

    void onOK();
    void onCancel();
    void onTapDevType();
    void onTapConnType();

    // The protocol list: its entries and their vendor ids.
    static int32_t vendorIdForIndex(int index);
    static int indexForDeviceItem(const KXSDeviceConnItem& item);
    static constexpr int kProtocolCount = 7;

    QString devTypeValue() const { return devTypeValue_; }
    bool connTypeValue() const { return connTypeValue_; }

    QLineEdit* devIdTextField = nullptr;
    QLineEdit* devNameTextField = nullptr;
    QButtonGroup* devType = nullptr;  // tag 11: 0 "Camera Lens", 1 "Device"
    QButtonGroup* connType = nullptr; // tag 12: 0 "IP", 1 "Cloud"
    QComboBox* protocolComboBox = nullptr;
    QPushButton* okButton = nullptr;
    QPushButton* _cancel = nullptr;
    QWidget* p2pView = nullptr;
    QLineEdit* p2psridTextField = nullptr;
    QLineEdit* p2pUserTextFiled = nullptr;
    QLineEdit* p2pPwdTextField = nullptr;
    QLineEdit* p2pChannelTextField = nullptr;
    QLineEdit* p2pBitrateTextField = nullptr;
    QLabel* p2pChannelLabel = nullptr;
    QWidget* deviceView = nullptr;
    QLineEdit* deviceIPTextField = nullptr;
    QLineEdit* devicePortTextField = nullptr;
    QLineEdit* deviceUserTextField = nullptr;
    QLineEdit* devicePwdTextField = nullptr;
    QLineEdit* deviceChannelTextField = nullptr;
    QLineEdit* deviceBitrateTextField = nullptr;
    QLabel* deviceChannelLabel = nullptr;
    // The labels by their tag.
    QMap<int, QLabel*> labels;

  private:
    void windowDidLoad();

    KXSDevNodePtr item_;
    bool isAddAction_ = false;
    int64_t addDeviceType_ = 0;
    QString devTypeValue_;
    bool connTypeValue_ = false;
    bool loaded_ = false;
};
