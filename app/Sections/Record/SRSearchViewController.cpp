/*
 * Runs the record search form. The constructor builds the widgets and registers for search
 * finishes, then awakeFromNib fills the labels, the device tree, today's full-day range and the
 * type list. onSearch accepts only a camera node; it shows the busy bar and posts
 * kSearchRecordFile with this form as the object and paramDictionary as the user info. A finish
 * from the matching controller, handled on the main queue, hides the bar and tells the user where
 * to look; isSearching reads the bar's visibility.
 */
#include "SRSearchViewController.h"

#include "DeviceViewController.h"
#include "PFDispatch.h"
#include "RecordController.h"
#include "SRAlert.h"
#include "SRLocalizable.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

struct TypeEntry {
    const char* label;
    uint32_t mask;
};
// The record file types' masks, in list order.
constexpr TypeEntry kTypes[SRSearchViewController::kTypeCount] = {
    {"All Record", 255},  {"Normal Record", 1},    {"Alert Record", 2},
    {"Manual Record", 4}, {"I/O Alarm Record", 8},
};

constexpr int kRowHeight = 24;
constexpr int kMargin = 6;

} // namespace

const char* SRSearchViewController::typeLabel(int index) {
    // An out-of-range index, including -1 from an empty combo box, gives an empty label here and
    // the all-types mask 255 in typeMask.
    return index >= 0 && index < kTypeCount ? kTypes[index].label : "";
}

uint32_t SRSearchViewController::typeMask(int index) {
    return index >= 0 && index < kTypeCount ? kTypes[index].mask : 255;
}

SRSearchViewController::SRSearchViewController(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("SRSearchViewController"));
    deviceView_ = new QWidget(this);
    fileTypeLabel_ = new QLabel(this);
    beginTimeLabel_ = new QLabel(this);
    endTimeLabel_ = new QLabel(this);
    for (QLabel* l : {fileTypeLabel_, beginTimeLabel_, endTimeLabel_}) {
        // The labels use plain text, so localized strings show as written and are never read as
        // rich text.
        l->setTextFormat(Qt::PlainText);
    }
    startDatePicker_ = new QDateTimeEdit(this);
    endDatePicker_ = new QDateTimeEdit(this);
    for (QDateTimeEdit* p : {startDatePicker_, endDatePicker_}) {
        p->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        p->setCalendarPopup(true);
    }
    fileTypeComboBox_ = new QComboBox(this);
    searchProcess_ = new QProgressBar(this);
    // A range of 0 to 0 turns the bar into a moving busy indicator with no percentage.
    searchProcess_->setRange(0, 0); // a busy indicator
    searchProcess_->setTextVisible(false);
    searchBt_ = new QPushButton(this);
    connect(searchBt_, &QPushButton::clicked, this, &SRSearchViewController::onSearch);

    // This is the same guard as in the result pane: the shared QPointer makes late finishes
    // harmless after the form is destroyed, and the main queue runs the widget work.
    auto self = std::make_shared<QPointer<SRSearchViewController>>(this);
    finishObserver_ = tbxpf::NotificationCenter::defaultCenter().addObserver(
        RecordController::kSearchRecordFileFinish, [self](const tbxpf::Notification& n) {
            tbxpf::DispatchQueue::mainQueue().async([self, n] {
                if (!self->isNull()) {
                    (*self)->endSearchVideos(n);
                }
            });
        });
    // It runs last because it uses every widget made above.
    awakeFromNib();
}

SRSearchViewController::~SRSearchViewController() {
    finishObserver_.reset();
}

void SRSearchViewController::awakeFromNib() {
    fileTypeLabel_->setText(SRLocalizedString("FileType"));
    beginTimeLabel_->setText(SRLocalizedString("StartTime"));
    endTimeLabel_->setText(SRLocalizedString("EndTime"));
    searchBt_->setText(SRLocalizedString("Search"));

    deviceViewController_ = new DeviceViewController(deviceView_);
    deviceViewController_->setBLiveDevice(false);
    auto* fill = new QVBoxLayout(deviceView_);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(deviceViewController_);
    deviceViewController_->reloadDevice();

    const QDate today = QDate::currentDate();
    startDatePicker_->setDateTime(QDateTime(today, QTime(0, 0, 0)));
    endDatePicker_->setDateTime(QDateTime(today, QTime(23, 59, 59)));

    for (const TypeEntry& t : kTypes) {
        // The labels are localized from the keys in kTypes, which keeps each list index aligned
        // with its mask.
        fileTypeComboBox_->addItem(SRLocalizedString(t.label));
    }
    fileTypeComboBox_->setCurrentIndex(0);
    searchProcess_->hide();
}

void SRSearchViewController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The tree takes what the fields below leave.
    const int w = std::max(0, width() - 2 * kMargin);
    // Seven rows of 28 cover three label/field pairs and the search row; with the margin that
    // reserves 202, so a form 600 high gives the tree 398.
    const int rows = 7;
    const int below = rows * (kRowHeight + 4) + kMargin;
    deviceView_->setGeometry(0, 0, width(), std::max(0, height() - below));
    int y = deviceView_->height() + kMargin;
    auto row = [&](QWidget* widget) {
        widget->setGeometry(kMargin, y, w, kRowHeight);
        y += kRowHeight + 4;
    };
    row(beginTimeLabel_);
    row(startDatePicker_);
    row(endTimeLabel_);
    row(endDatePicker_);
    row(fileTypeLabel_);
    row(fileTypeComboBox_);
    searchBt_->setGeometry(kMargin, y, w / 2, kRowHeight);
    // The busy bar sits to the right of the half-width search button, 6 lower and 12 shorter, so
    // it is centred in the row.
    searchProcess_->setGeometry(kMargin + w / 2 + kMargin, y + 6, w / 2 - kMargin, kRowHeight - 12);
}

void SRSearchViewController::onSearch() {
    KXSDevNodePtr item = deviceViewController_->currentItem();
    // Only a device node of camera type can be searched; any other selection, or none, shows the
    // alert.
    if (item && item->isDevice() && item->nodeType() == KXSNodeTypeCamera) {
        searchProcess_->show();
        startSearchVideos();
        return;
    }
    showAlert(SRLocalizedString("Please first choose the device"));
}

void SRSearchViewController::startSearchVideos() {
    tbxpf::NotificationCenter::defaultCenter().postNotification(RecordController::kSearchRecordFile, this,
                                                                paramDictionary());
}

void SRSearchViewController::endSearchVideos(const tbxpf::Notification& n) {
    // With no controller set, any finish ends the search.
    if (controller_ != nullptr && n.object != controller_) {
        return;
    }
    searchProcess_->hide();
    // The results go to the separate result pane, so the alert points the user to its title.
    showAlert(SRLocalizedString("Please Click The Tittle Search Result"));
}

bool SRSearchViewController::isSearching() const {
    return !searchProcess_->isHidden();
}

uint32_t SRSearchViewController::fileType() const {
    // Only the five entries can be chosen; anything else searches every type.
    return typeMask(fileTypeComboBox_->currentIndex());
}

KXSDateTime SRSearchViewController::dateTimeOf(const QDateTime& when) {
    KXSDateTime t;
    const QDate d = when.date();
    const QTime c = when.time();
    // Each field is narrowed to the record time's type, so 23:59:59 becomes hour 23, minute 59 and
    // second 59; minsecond is always 0.
    t.year = static_cast<int16_t>(d.year());
    t.month = static_cast<int16_t>(d.month());
    t.day = static_cast<uint8_t>(d.day());
    t.hour = static_cast<uint8_t>(c.hour());
    t.minute = static_cast<uint8_t>(c.minute());
    t.second = static_cast<uint8_t>(c.second());
    t.minsecond = 0;
    return t;
}

tbxpf::UserInfo SRSearchViewController::paramDictionary() const {
    // The user info holds the tree's current node, both picker times as record times, and the type
    // mask as an int.
    return {
        {"devicenode", deviceViewController_->currentItem()},
        {"starttime", dateTimeOf(startDatePicker_->dateTime())},
        {"endtime", dateTimeOf(endDatePicker_->dateTime())},
        {"filetype", static_cast<int>(fileType())},
    };
}
