// The device form of the device manager's right area: a new device from the manager's
// template node, or an edit form of the configuration pane (a touch block set). Built in
// code, rows from the top 45 points apart; the password is masked.
#pragma once

#include "DeviceViewController.h"

#include <QRect>
#include <QWidget>

#include <functional>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class TQLabel;

class SRDeviceViewController : public QWidget {
    Q_OBJECT
  public:
    // initWithFrame: the controls laid out for the frame's size.
    explicit SRDeviceViewController(const QRect& frame, QWidget* parent = nullptr);

    KXSDevNodePtr item() const { return item_; }
    void setItem(KXSDevNodePtr item) { item_ = std::move(item); }
    // Fills the controls from the item and places the rows for its connect mode.
    void updateViews();
    // Set by the configuration pane: the form becomes an edit form whose OK calls it with 1.
    void setTouchBlock(std::function<void(int)> block) { touchBlock_ = std::move(block); }
    // The node built by the last OK that passed its checks.
    KXSDevNodePtr outputItem() const { return outputItem_; }

    void onTapDevType();
    void onOK();

    // The configuration pane's edit form for the node (its connection filled in): OK hands
    // the built node to done. Registered with the pane at start.
    static SRDeviceViewController* editForm(QWidget* parent, const KXSDevNodePtr& item,
                                            std::function<void(KXSDevNodePtr)> done);

    // The vendor id a new direct-IP device gets: the brand's id for its own port 5800, the
    // module of the port ranges otherwise.
    static int32_t vendorIdForPort(int32_t vendorId, int32_t port);

    QLineEdit* nameTextField() const { return nameTextField_; }
    QLineEdit* ipOrSRIDTextField() const { return ipOrSRIDTextField_; }
    QLineEdit* portTextField() const { return portTextField_; }
    QLineEdit* userNameTextField() const { return userNameTextField_; }
    QLineEdit* passwordTextField() const { return passwordTextField_; }
    QLineEdit* channelNoOrNumTextField() const { return channelNoOrNumTextField_; }
    QLabel* ipOrSRIDLabel() const { return ipOrSRIDLabel_; }
    QLabel* portLabel() const { return portLabel_; }
    QLabel* userNameLabel() const { return userNameLabel_; }
    QLabel* channelNoOrNumLabel() const { return channelNoOrNumLabel_; }
    QButtonGroup* devTypeMatrix() const { return devTypeMatrix_; }
    QButtonGroup* streamMatrix() const { return streamMatrix_; }
    QPushButton* saveButton() const { return saveButton_; }

  signals:
    // After an add answered: the add's result (0 success).
    void addFinished(int result);

  private:
    // The channel field's failure (the string table key), nullptr when it passes.
    const char* channelFailure() const;
    // The row's label and input at the row's place (row 0 at the top).
    void placeRow(QWidget* label, QWidget* input, int row);

    KXSDevNodePtr item_;
    KXSDevNodePtr outputItem_;
    std::function<void(int)> touchBlock_;
    QLabel* nameLabel_ = nullptr;
    QLabel* devTypeLabel_ = nullptr;
    QLabel* ipOrSRIDLabel_ = nullptr;
    QLabel* portLabel_ = nullptr;
    QLabel* userNameLabel_ = nullptr;
    QLabel* passwordLabel_ = nullptr;
    QLabel* channelNoOrNumLabel_ = nullptr;
    QLabel* streamLabel_ = nullptr;
    QLineEdit* nameTextField_ = nullptr;
    QLineEdit* ipOrSRIDTextField_ = nullptr;
    QLineEdit* portTextField_ = nullptr;
    QLineEdit* userNameTextField_ = nullptr;
    QLineEdit* passwordTextField_ = nullptr;
    QLineEdit* channelNoOrNumTextField_ = nullptr;
    QWidget* devTypeBox_ = nullptr;
    QWidget* streamBox_ = nullptr;
    QButtonGroup* devTypeMatrix_ = nullptr;
    QButtonGroup* streamMatrix_ = nullptr;
    QPushButton* saveButton_ = nullptr;
    int width_ = 0;
    int inputX_ = 150; // where the inputs of the rows start
};
