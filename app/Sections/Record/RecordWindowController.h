// The local record window: the recordings of one day from the record folder on the left,
// the chosen one playing over a grid of four windows on the right.
#pragma once

#include "LocalFileInfo.h"
#include "PFNotificationCenter.h"

#include <QWidget>

#include <vector>

class AVMovieView;
class DeviceViewController;
class KXDisplayManager;
class KXSlider;
class QDateTimeEdit;
class QLabel;
class QPushButton;
class QStandardItemModel;
class QTableView;
class RecordController;

// Right part: the grid, the time slider and the two time labels, and the playback controller
// that plays, over the grid, the local recordings its own window's query pane posts (the
// posting's object), no one else's.
class RecPlayViewController : public QWidget {
    Q_OBJECT
  public:
    explicit RecPlayViewController(QWidget* parent = nullptr);
    ~RecPlayViewController() override;

    // Start, end and current time in seconds of the day.
    void feedback(int64_t start, int64_t end, int64_t current);
    static QString stringFromSecond(int64_t seconds);
    void _timeSliderSeekStart();
    void _timeSliderSeekEnd();

    RecordController* controller() const { return controller_; }

    KXDisplayManager* displayManager() const { return displayManager_; }
    KXSlider* timeSlider() const { return _timeSlider; }
    QLabel* startTimeLabel() const { return _startTimeLabel; }
    QLabel* endTimeLabel() const { return _endTimeLabel; }
    AVMovieView* movieView() const;
    bool isUserSeeking() const { return _bUserSeeking; }

  private:
    void localRecordStarted(const LocalFileInfo& info);
    void movieTimeChanged(double current, double duration);

    KXDisplayManager* displayManager_ = nullptr;
    KXSlider* _timeSlider = nullptr;
    QLabel* _startTimeLabel = nullptr;
    QLabel* _endTimeLabel = nullptr;
    RecordController* controller_ = nullptr;
    AVMovieView* followed_ = nullptr; // the movie view the slider follows
    bool _bUserSeeking = false;
    int64_t fileStart_ = 0; // the playing file's start, seconds of the day
};

// Left part: the day to list, the list, and the device tree of the window.
class RecQueryViewController : public QWidget {
    Q_OBJECT
  public:
    // The header data role that holds a file table column's identifier.
    static constexpr int kColumnIdentifierRole = Qt::UserRole + 1;

    explicit RecQueryViewController(QWidget* parent = nullptr);
    ~RecQueryViewController() override;

    void onSearch();
    void onLocalSearch();
    void tableViewSelectionDidChange();

    QDateTimeEdit* startDatePicker() const { return startDatePicker_; }
    QDateTimeEdit* endDatePicker() const { return endDatePicker_; }
    QTableView* fileTableView() const { return fileTableView_; }
    QPushButton* searchButton() const { return _searchBt; }
    const std::vector<LocalFileInfo>& localFiles() const { return _localFiles; }

  private:
    void reloadTable();

    QWidget* deviceView_ = nullptr;
    DeviceViewController* deviceViewController_ = nullptr;
    QDateTimeEdit* startDatePicker_ = nullptr;
    QDateTimeEdit* endDatePicker_ = nullptr;
    QTableView* fileTableView_ = nullptr;
    QStandardItemModel* tableModel_ = nullptr;
    QLabel* waitIndicator_ = nullptr;
    QPushButton* _searchBt = nullptr;
    std::vector<LocalFileInfo> _localFiles;
    tbxpf::ObserverToken finishObserver_;
    bool reloading_ = false;
};

class RecordWindowController : public QWidget {
    Q_OBJECT
  public:
    explicit RecordWindowController(QWidget* parent = nullptr);
    void awakeFromNib();

    RecQueryViewController* queryPane() const { return query_; }
    RecPlayViewController* playPane() const { return play_; }

    // Shows the one local record window, made when none is open.
    static RecordWindowController* showWindow();

  private:
    QWidget* SearchView = nullptr;
    QWidget* PlaybackView = nullptr;
    RecQueryViewController* query_ = nullptr;
    RecPlayViewController* play_ = nullptr;
};
