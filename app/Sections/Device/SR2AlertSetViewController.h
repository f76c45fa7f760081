// The alarm settings of the tree's current node: arming by alarm type, push notification to
// this computer, SMS phone numbers. It follows the tree's current node once loaded; every
// request waits on the server and runs off the GUI thread with the pane disabled.
#pragma once

#include "DeviceViewController.h"
#include "SRColumnTableModel.h"
#include "SRPaneRequests.h"

#include <QWidget>

#include <memory>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTableView;

class SR2AlertSetViewController : public QWidget {
    Q_OBJECT
  public:
    explicit SR2AlertSetViewController(QWidget* parent = nullptr);

    static QString nibName() { return QStringLiteral("SR2AlertSetViewController"); }

    // The tree whose current node the pane shows; observed from here on.
    void setDeviceView(DeviceViewController* deviceView);
    DeviceViewController* deviceView() const { return deviceView_; }

    QCheckBox* deviceFailureButton() const { return deviceFailureButton_; }
    QCheckBox* videoMotionButton() const { return videoMotionButton_; }
    QCheckBox* videoBlindButton() const { return videoBlindButton_; }
    QCheckBox* videoLossButton() const { return videoLossButton_; }
    QCheckBox* probeButton() const { return probeButton_; }
    // The check box of alarm type code 1 to 5.
    QCheckBox* alarmTypeButton(int code) const;
    QTableView* smsPhoneTableView() const { return smsPhoneTableView_; }
    SRColumnTableModel* smsModel() const { return smsModel_; }
    QLineEdit* phoneTextField() const { return phoneTextField_; }
    // The push matrix's two cells: column 0 "Start", column 1 "Stop".
    QRadioButton* pushStartCell() const { return pushStart_; }
    QRadioButton* pushStopCell() const { return pushStop_; }
    QGroupBox* msgBox() const { return msgBox_; }
    QPushButton* setAlarmButton() const { return setAlarmButton_; }
    QPushButton* cancelAlarmButton() const { return cancelAlarmButton_; }
    QPushButton* modifyPushButton() const { return modifyPushButton_; }
    QPushButton* addPhoneButton() const { return addPhoneButton_; }
    QPushButton* delPhoneButton() const { return delPhoneButton_; }
    // The view with that tag (1 to 13), none for another.
    QWidget* viewWithTag(int tag) const;

    // The arm information of the last successful query; none before.
    const std::shared_ptr<KXSDeviceAlarmItem>& alarmItem() const { return alarmItem_; }
    // Requests sent and not yet answered (the pane is disabled meanwhile).
    int pendingRequests() const { return requests_.pending(); }

    void updateArmInfo();
    void onSetAlarm();
    void onCancelAlarm();
    void onAddPhone();
    void onDelPhone();
    void onModifyPush();
    void onCloseAlertTip() {}
    void viewAlertInfos() {}

    int numberOfRowsInTableView();
    QString objectValueForTableColumn(const QString& identifier, int row);

  private:
    void awakeFromNib();
    void currentItemChanged(const KXSDevNodePtr& node);
    // The tree's current node when it is a real node (directory or device), else none.
    KXSDevNodePtr currentRealNode() const;
    // The codes of the ticked boxes in ascending order joined by ",", "" for none.
    std::string checkedTypes() const;

    DeviceViewController* deviceView_ = nullptr;
    QMetaObject::Connection observation_;
    QCheckBox* deviceFailureButton_ = nullptr;
    QCheckBox* videoMotionButton_ = nullptr;
    QCheckBox* videoBlindButton_ = nullptr;
    QCheckBox* videoLossButton_ = nullptr;
    QCheckBox* probeButton_ = nullptr;
    QPushButton* setAlarmButton_ = nullptr;
    QPushButton* cancelAlarmButton_ = nullptr;
    QLabel* pushLabel_ = nullptr;
    QWidget* pushMatrix_ = nullptr;
    QRadioButton* pushStart_ = nullptr;
    QRadioButton* pushStop_ = nullptr;
    QPushButton* modifyPushButton_ = nullptr;
    QGroupBox* msgBox_ = nullptr;
    QLabel* phoneLabel_ = nullptr;
    QLineEdit* phoneTextField_ = nullptr;
    QPushButton* addPhoneButton_ = nullptr;
    QPushButton* delPhoneButton_ = nullptr;
    QTableView* smsPhoneTableView_ = nullptr;
    SRColumnTableModel* smsModel_ = nullptr;
    std::shared_ptr<KXSDeviceAlarmItem> alarmItem_;
    // The device the alarm item was queried for: its phone numbers are deleted there.
    std::string alarmDevId_;
    // Only the answer to the latest query is shown; an older one arriving late is dropped.
    uint64_t queryGeneration_ = 0;
    SRPaneRequests requests_{this};
};
