// The LAN search pane of the device manager: one search per request (the first read that
// succeeds ends it; an empty one keeps the rows shown), the change form of a found device
// (address, name, password; then the device is added with its new address) and "Add Device"
// through the connection dialog. Found rows are unauthenticated LAN data: shown as plain
// text, one line, clamped.
#pragma once

#include "DeviceViewController.h"
#include "SRSearchPoller.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;

class SRSearchDeviceViewController : public QWidget {
    Q_OBJECT
  public:
    explicit SRSearchDeviceViewController(QWidget* parent = nullptr);
    // Stops a running search.
    ~SRSearchDeviceViewController() override;

    static QString nibName() { return QStringLiteral("SRSearchDeviceViewController"); }

    // The node of a found device: its name, vendor, id, user and channels, a DVR; the first
    // adapter's address with port 34567 for vendor 2060, else 5800 (no adapter: none).
    static KXSDevNodePtr nodeForSearchItem(const KXSDeviceSearchItem& item, int32_t connMode);
    // A found device's text as shown: one line, at most 64 characters.
    static QString cellText(const std::string& text);

    void onSearchDevice();
    void onStopSearchDevice();
    void onModifyParams();
    void onAddSearchDevice();
    // The selected row's item; none without a selection.
    std::shared_ptr<KXSDeviceSearchItem> currentSearchItem() const;

    bool isSearch() const { return isSearch_; }
    const SearchItems& searchDevices() const { return searchDevices_; }
    // Replaces the rows shown.
    void setSearchDevices(SearchItems rows);
    const SRSearchPoller& poller() const { return poller_; }

    QTableWidget* searchDeviceTableView() const { return table_; }
    QWidget* searchDeviceView() const { return searchDeviceView_; }
    QWidget* searchResultView() const { return searchResultView_; }
    QProgressBar* searchingIndicator() const { return searchingIndicator_; }
    QPushButton* searchButton() const { return searchButton_; }
    QWidget* configView() const { return configView_; }
    QLineEdit* ipTextField() const { return ipTextField_; }
    QLineEdit* nameTextField() const { return nameTextField_; }
    QLineEdit* pwdTextField() const { return pwdTextField_; }
    QPushButton* saveButton() const { return saveButton_; }
    QPushButton* addSearchDevButton() const { return addSearchDev_; }

  signals:
    // After the change form's work answered (the add's result).
    void modifyFinished(int addResult);

  private:
    void custormButton();
    void onRead(int result, SearchItems rows);
    void reloadTable();
    void tableViewSelectionDidChange();

    SRSearchPoller poller_;
    SearchItems searchDevices_;
    bool isSearch_ = false;
    QWidget* searchDeviceView_ = nullptr;
    QProgressBar* searchingIndicator_ = nullptr;
    QPushButton* searchButton_ = nullptr;
    QPushButton* leftSearchButton_ = nullptr;
    QWidget* searchResultView_ = nullptr;
    QTableWidget* table_ = nullptr;
    QLabel* searchResult_ = nullptr;
    QPushButton* reSearch_ = nullptr;
    QPushButton* addSearchDev_ = nullptr;
    QWidget* configView_ = nullptr;
    QLineEdit* ipTextField_ = nullptr;
    QLineEdit* nameTextField_ = nullptr;
    QLineEdit* pwdTextField_ = nullptr;
    QPushButton* saveButton_ = nullptr;
};
