/*
 * Builds a window for playing local recordings: a query pane sits on the left and a playback pane
 * on the right. The query pane scans the video folder for movie files of the picked day and lists
 * them. Choosing a row posts kStartLocalRecord carrying that file's LocalFileInfo. The playback
 * pane's RecordController takes that posting because awakeFromNib made the query pane its local
 * pane. It plays the file in the movie view and emits localRecordStarted. From then on the
 * playback pane follows the movie's time reports to move its slider, which counts seconds of the
 * day. Releasing the slider seeks the movie.
 */
#include "RecordWindowController.h"

#include "AVMovieView.h"
#include "DeviceViewController.h"
#include "DisplayManager.h"
#include "FilePathManager.h"
#include "KXLocalFolderEntity.h"
#include "KXSlider.h"
#include "PFDispatch.h"
#include "RecordController.h"
#include "SRAlert.h"
#include "SRLocalizable.h"

#include <QDateTimeEdit>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

#include <cmath>

namespace {

// 10:00:30 gives 36030. It is 64-bit to match the slider feedback.
int64_t SecondsOfDay(const KXSDateTime& t) {
    return int64_t{t.hour} * 3600 + int64_t{t.minute} * 60 + t.second;
}

// The child fills its container with no margins.
void Fill(QWidget* container, QWidget* child) {
    auto* layout = new QVBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
}

} // namespace

// ---- Playback pane ---------------------------------------------------------------------------

RecPlayViewController::RecPlayViewController(QWidget* parent) : QWidget(parent) {
    displayManager_ = new KXDisplayManager(this);
    displayManager_->setCurLayout(4);
    displayManager_->reshape();
    _timeSlider = new KXSlider(Qt::Horizontal, this);
    // The range stays empty until the first feedback.
    _timeSlider->setRange(0, 0);
    _timeSlider->setTouchDownAction([this](KXSlider*) { _timeSliderSeekStart(); });
    _timeSlider->setTouchUpAction([this](KXSlider*) { _timeSliderSeekEnd(); });
    _startTimeLabel = new QLabel(stringFromSecond(0), this);
    _endTimeLabel = new QLabel(stringFromSecond(0), this);

    auto* bar = new QHBoxLayout;
    bar->addWidget(_startTimeLabel);
    bar->addWidget(_timeSlider, 1);
    bar->addWidget(_endTimeLabel);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(displayManager_, 1);
    column->addLayout(bar);

    controller_ = new RecordController(this);
    controller_->setDisplayManager(displayManager_);
    connect(controller_, &RecordController::localRecordStarted, this,
            &RecPlayViewController::localRecordStarted);
}

RecPlayViewController::~RecPlayViewController() = default;

AVMovieView* RecPlayViewController::movieView() const {
    return controller_->movieView();
}

// Formats seconds as hours, minutes and seconds: 3723 gives "01:02:03". Hours are not wrapped, so
// 90000 gives "25:00:00".
QString RecPlayViewController::stringFromSecond(int64_t s) {
    return QString::asprintf("%02d:%02d:%02d", static_cast<int>(s / 3600), static_cast<int>((s % 3600) / 60),
                             static_cast<int>(s % 60));
}

// The slider's value is not set while the user drags, so incoming times don't pull the thumb away.
// The left label shows the current time, not the start.
void RecPlayViewController::feedback(int64_t start, int64_t end, int64_t current) {
    _timeSlider->setMinimum(static_cast<int>(start));
    _timeSlider->setMaximum(static_cast<int>(end));
    if (!_bUserSeeking) {
        _timeSlider->setValue(static_cast<int>(current));
    }
    _startTimeLabel->setText(stringFromSecond(current));
    _endTimeLabel->setText(stringFromSecond(end));
}

void RecPlayViewController::_timeSliderSeekStart() {
    _bUserSeeking = true;
}

void RecPlayViewController::_timeSliderSeekEnd() {
    _bUserSeeking = false;
    if (AVMovieView* movie = movieView()) {
        // The slider counts seconds of the day, so the file's start is subtracted. For example, a
        // start of 36000 and a slider at 36090 seeks to 90 s.
        movie->setCurrentTime(static_cast<double>(_timeSlider->value() - fileStart_));
    }
}

void RecPlayViewController::localRecordStarted(const LocalFileInfo& info) {
    fileStart_ = SecondsOfDay(info.startTime);
    AVMovieView* movie = movieView();
    // The movie view is reused across files, so it is connected only the first time it is seen, to
    // avoid a second connection that would double each report.
    if (movie != nullptr && movie != followed_) {
        followed_ = movie;
        connect(movie, &AVMovieView::timeChanged, this, &RecPlayViewController::movieTimeChanged);
    }
    // Shows an empty range at the file's start until the movie reports a time.
    feedback(fileStart_, fileStart_, fileStart_);
}

void RecPlayViewController::movieTimeChanged(double current, double duration) {
    // The duration is rounded and the current time floored, and the current time is capped at the
    // duration when that is positive. For example, with a start of 36000, a duration of 59.6 and a
    // current time of 61.2, this sends 36000, 36060 and 36060.
    const auto d = static_cast<int64_t>(std::llround(duration));
    const auto c = static_cast<int64_t>(std::floor(current));
    feedback(fileStart_, fileStart_ + d, fileStart_ + std::min(c, d > 0 ? d : c));
}

// ---- Query pane ------------------------------------------------------------------------------

RecQueryViewController::RecQueryViewController(QWidget* parent) : QWidget(parent) {
    deviceView_ = new QWidget(this);
    if (deviceViewController_ == nullptr) {
        deviceViewController_ = new DeviceViewController(deviceView_);
        Fill(deviceView_, deviceViewController_);
    }
    const QDate today = QDate::currentDate();
    // The pickers default to the whole of today, 00:00:00 to 23:59:59.
    startDatePicker_ = new QDateTimeEdit(QDateTime(today, QTime(0, 0, 0)), this);
    endDatePicker_ = new QDateTimeEdit(QDateTime(today, QTime(23, 59, 59)), this);
    startDatePicker_->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    endDatePicker_->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    startDatePicker_->setCalendarPopup(true);
    endDatePicker_->setCalendarPopup(true);
    _searchBt = new QPushButton(SRLocalizedString("Search"), this);
    _searchBt->setProperty("tag", 100);
    connect(_searchBt, &QPushButton::clicked, this, &RecQueryViewController::onSearch);
    waitIndicator_ = new QLabel(this);
    waitIndicator_->hide();

    tableModel_ = new QStandardItemModel(0, 2, this);
    // The columns are known by their identifiers ("name", "starttime"); their headings are titles.
    tableModel_->setHorizontalHeaderLabels({SRLocalizedString("Name"), SRLocalizedString("StartTime")});
    tableModel_->setHeaderData(0, Qt::Horizontal, QStringLiteral("name"), kColumnIdentifierRole);
    tableModel_->setHeaderData(1, Qt::Horizontal, QStringLiteral("starttime"), kColumnIdentifierRole);
    fileTableView_ = new QTableView(this);
    fileTableView_->setModel(tableModel_);
    fileTableView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    fileTableView_->setSelectionMode(QAbstractItemView::SingleSelection);
    fileTableView_->horizontalHeader()->setStretchLastSection(true);
    fileTableView_->verticalHeader()->hide();
    connect(fileTableView_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &RecQueryViewController::tableViewSelectionDidChange);
    // An edited cell names its column.
    connect(tableModel_, &QStandardItemModel::itemChanged, this, [this](QStandardItem* item) {
        if (!reloading_) {
            tableModel_->setHeaderData(item->column(), Qt::Horizontal, item->text());
        }
    });

    auto* column = new QVBoxLayout(this);
    column->addWidget(deviceView_, 1);
    column->addWidget(startDatePicker_);
    column->addWidget(endDatePicker_);
    column->addWidget(_searchBt);
    column->addWidget(waitIndicator_);
    column->addWidget(fileTableView_, 1);

    QPointer<RecQueryViewController> self(this);
    // The list is rebuilt on the main queue after a search finishes. The QPointer skips the
    // rebuild if this pane has been deleted by then.
    finishObserver_ = tbxpf::NotificationCenter::defaultCenter().addObserver(
        RecordController::kSearchRecordFileFinish, [self](const tbxpf::Notification&) {
            tbxpf::DispatchQueue::mainQueue().async([self] {
                if (self) {
                    self->reloadTable();
                }
            });
        });
}

RecQueryViewController::~RecQueryViewController() {
    finishObserver_.reset();
}

void RecQueryViewController::onSearch() {
    onLocalSearch();
}

void RecQueryViewController::onLocalSearch() {
    // Only the start picker's date is used. The scan covers that date up to 23:59:59, and the end
    // picker plays no part.
    const QDate date = startDatePicker_->date();
    KXLocalFolderEntity scanner = KXLocalFolderEntity::initWithFile(FilePathManager::videoFolderPath());
    scanner.setFilters(
        {QStringLiteral("mp4"), QStringLiteral("mov"), QStringLiteral("MOV"), QStringLiteral("MP4")});
    KXSDateTime start;
    start.year = static_cast<int16_t>(date.year());
    start.month = static_cast<int16_t>(date.month());
    start.day = static_cast<uint8_t>(date.day());
    KXSDateTime end = start;
    end.hour = 23;
    end.minute = 59;
    end.second = 59;
    std::vector<LocalFileInfo> found = scanner.childrenWithStart(start, end, 1);
    // When nothing is found, an alert is shown and the previous list stays in place.
    if (found.empty()) {
        runModalAlert(SRLocalizedString("No local record file"), QString(), SRLocalizedString("OK"));
        return;
    }
    _localFiles = std::move(found);
    reloadTable();
}

void RecQueryViewController::reloadTable() {
    // The flag silences the selection and cell-edit handlers while the rows are rebuilt, so
    // clearing the table posts no playback.
    reloading_ = true;
    fileTableView_->selectionModel()->clearSelection();
    tableModel_->setRowCount(0);
    for (const LocalFileInfo& f : _localFiles) {
        const KXSDateTime& t = f.startTime;
        // The name column shows only the last segment of the file's display name.
        auto* name = new QStandardItem(f.displayName().section(QLatin1Char('/'), -1));
        auto* start = new QStandardItem(QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month,
                                                          t.day, t.hour, t.minute, t.second));
        tableModel_->appendRow({name, start});
    }
    reloading_ = false;
}

void RecQueryViewController::tableViewSelectionDidChange() {
    if (reloading_) {
        return;
    }
    const QModelIndexList rows = fileTableView_->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        return;
    }
    // Rows are added in the order of _localFiles, so a row number indexes that list directly.
    const int row = rows.first().row();
    if (row < 0 || static_cast<size_t>(row) >= _localFiles.size()) {
        return;
    }
    // The pane posts itself as the object, because the controller takes only its local pane's
    // postings.
    tbxpf::NotificationCenter::defaultCenter().postNotification(RecordController::kStartLocalRecord, this,
                                                                {{"recordfile", _localFiles[row]}});
}

// ---- Window ----------------------------------------------------------------------------------

RecordWindowController::RecordWindowController(QWidget* parent) : QWidget(parent, Qt::Window) {
    SearchView = new QWidget(this);
    PlaybackView = new QWidget(this);
    SearchView->setFixedWidth(300);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(SearchView);
    row->addWidget(PlaybackView, 1);
    setWindowTitle(SRLocalizedString("Local record"));
    awakeFromNib();
    resize(1000, 640);
}

void RecordWindowController::awakeFromNib() {
    play_ = new RecPlayViewController(PlaybackView);
    Fill(PlaybackView, play_);
    query_ = new RecQueryViewController(SearchView);
    query_->searchButton()->setProperty("tag", 100);
    Fill(SearchView, query_);
    // Linking the pane here lets the controller accept the query pane's kStartLocalRecord
    // postings.
    play_->controller()->setLocalPane(query_);
}

// One window is kept at a time. WA_DeleteOnClose deletes it on close, which nulls the QPointer, so
// the next call builds a new window. Otherwise the existing window is shown and raised.
RecordWindowController* RecordWindowController::showWindow() {
    static QPointer<RecordWindowController> window;
    if (window.isNull()) {
        window = new RecordWindowController;
        window->setAttribute(Qt::WA_DeleteOnClose);
    }
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}
