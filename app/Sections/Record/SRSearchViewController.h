// The record search form of the remote playback section: a camera channel chosen in the
// device tree, a time range (today 00:00:00 to 23:59:59 at first) and a record type. A
// search posts "kKXSSearchRecordFile" with the form as its object; the spinner runs until
// the section's controller posts "kKXSSearchRecordFileFinish".
#pragma once

#include "KXSItemTypes.h"
#include "PFNotificationCenter.h"

#include <QWidget>

#include <cstdint>

class DeviceViewController;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QProgressBar;
class QPushButton;

class SRSearchViewController : public QWidget {
    Q_OBJECT
  public:
    explicit SRSearchViewController(QWidget* parent = nullptr);
    ~SRSearchViewController() override;

    // The finish postings of this controller end the search (none set: any).
    void setRecordController(const void* controller) { controller_ = controller; }

    void onSearch();
    void startSearchVideos();
    void endSearchVideos(const tbxpf::Notification& notification);
    // The type mask of the chosen entry (255 when none is chosen).
    uint32_t fileType() const;
    tbxpf::UserInfo paramDictionary() const;
    // A picker's date and time as a record time (minsecond 0).
    static KXSDateTime dateTimeOf(const QDateTime& when);

    // The record types in list order: label key and mask.
    static constexpr int kTypeCount = 5;
    static const char* typeLabel(int index);
    static uint32_t typeMask(int index);

    bool isSearching() const;

    DeviceViewController* deviceViewController() const { return deviceViewController_; }
    QWidget* deviceView() const { return deviceView_; }
    QDateTimeEdit* startDatePicker() const { return startDatePicker_; }
    QDateTimeEdit* endDatePicker() const { return endDatePicker_; }
    QComboBox* fileTypeComboBox() const { return fileTypeComboBox_; }
    QProgressBar* searchProcess() const { return searchProcess_; }
    QPushButton* searchButton() const { return searchBt_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void awakeFromNib();

    QWidget* deviceView_ = nullptr;
    DeviceViewController* deviceViewController_ = nullptr;
    QDateTimeEdit* startDatePicker_ = nullptr;
    QDateTimeEdit* endDatePicker_ = nullptr;
    QComboBox* fileTypeComboBox_ = nullptr;
    QProgressBar* searchProcess_ = nullptr;
    QLabel* fileTypeLabel_ = nullptr;
    QLabel* beginTimeLabel_ = nullptr;
    QLabel* endTimeLabel_ = nullptr;
    QPushButton* searchBt_ = nullptr;
    const void* controller_ = nullptr;
    tbxpf::ObserverToken finishObserver_;
};
