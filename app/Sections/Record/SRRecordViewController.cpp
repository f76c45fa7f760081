/*
 * Builds the remote playback section and relays between its widgets and its RecordController. The
 * constructor makes the widgets and the controller, points the grid's delegate at the controller
 * and the controller's delegate at the section, then awakeFromNib adds the two accordion panes
 * that share that controller, and layOut places everything. The controller reports playback
 * through feedback, which moves the timeline slider of each window. Releasing a slider, or
 * pressing pause or stop, goes back to the controller as a seek or a command. The pause button's
 * tag property keeps the play state between clicks.
 */
#include "SRRecordViewController.h"

#include "DisplayManager.h"
#include "PlayerController.h"
#include "QBPaletteContainer.h"
#include "SRLocalizable.h"
#include "SRResultViewController.h"
#include "SRSearchViewController.h"
#include "SRTimelineView.h"

#include <QPainter>
#include <QPushButton>

#include <algorithm>
#include <cmath>

namespace {

// Dynamic property on the pause button: 1 while playing, so a click pauses; 2 while paused, so a
// click plays.
constexpr const char* kTag = "tag";
constexpr int kLeftWidth = 240;
constexpr int kBarHeight = 40;

// The pause ("r3.png", shown while playing) and play ("r7.png") images.
QIcon PlayIcon(bool pause) {
    // The icon is drawn here rather than loaded: two bars for pause or a triangle for play, on a
    // transparent 24 by 24 pixmap.
    QPixmap pm(24, 24);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(60, 60, 60));
    if (pause) {
        p.drawRect(QRectF(6, 5, 4, 14));
        p.drawRect(QRectF(14, 5, 4, 14));
    } else {
        const QPointF tri[3] = {QPointF(7, 5), QPointF(19, 12), QPointF(7, 19)};
        p.drawPolygon(tri, 3);
    }
    return QIcon(pm);
}

void SetPauseImage(QPushButton* button, const QString& name) {
    PlayerController::setImageName(button, name);
    // The image name is recorded through PlayerController and the icon is chosen from the same
    // name, so the two cannot disagree.
    button->setIcon(PlayIcon(name == QLatin1String("r3.png")));
}

} // namespace

SRRecordViewController::SRRecordViewController(QWidget* parent) : SRBaseViewController(parent) {
    setAutoFillBackground(true);
    leftSliderView_ = new QWidget(this);
    displayManager_ = new KXDisplayManager(this);
    timelineView_ = new SRTimelineView(QRect(0, 0, 600, SRTimelineView::kHeight), this);
    controlBar_ = new QWidget(this);
    pauseBt_ = new QPushButton(controlBar_);
    pauseBt_->setFocusPolicy(Qt::NoFocus);
    stopBt_ = new QPushButton(controlBar_);
    stopBt_->setFocusPolicy(Qt::NoFocus);
    stopBt_->setText(SRLocalizedString("Stop"));
    connect(pauseBt_, &QPushButton::clicked, this, &SRRecordViewController::onPause);
    connect(stopBt_, &QPushButton::clicked, this, &SRRecordViewController::onStop);
    recordController_ = new RecordController;
    recordController_->setDelegate(this);
    displayManager_->setDelegate(recordController_);
    for (int n = 0; n < 4; ++n) {
        // n is captured by value, so each of the four sliders reports its own window index on
        // release.
        connect(timelineView_->sliderAt(n), &QSlider::sliderReleased, this, [this, n] { sliderReleased(n); });
    }
    // awakeFromNib must run before layOut, because layOut sets the geometry of the
    // inspectorPalette_ that awakeFromNib creates.
    awakeFromNib();
    resize(1200, 760);
    layOut();
}

SRRecordViewController::~SRRecordViewController() {
    // The grid's views must outlive the players' stops: it leaves the section now and goes
    // once the last stop has finished.
    KXDisplayManager* grid = displayManager_;
    // Full screen is left before the grid is detached and hidden.
    if (grid->isFullScreen()) {
        grid->fullScreen(false);
    }
    // Clearing both delegates keeps late callbacks from reaching this half-destroyed section.
    // setParent(nullptr) takes the grid out of the children that QWidget deletes along with this
    // widget.
    grid->setDelegate(nullptr);
    grid->hide();
    grid->setParent(nullptr);
    recordController_->setDelegate(nullptr);
    recordController_->keepViewsUntilStopped(grid);
    delete recordController_;
    recordController_ = nullptr;
}

void SRRecordViewController::awakeFromNib() {
    resultViewController_ = new SRResultViewController;
    if (recordController_ != nullptr) {
        recordController_->setDisplayManager(displayManager_);
    }
    resultViewController_->setRecordController(recordController_);
    searchViewController_ = new SRSearchViewController;
    searchViewController_->setRecordController(recordController_);
    recordController_->setPanes(searchViewController_, resultViewController_);

    sectionView1_ = new QBPaletteSectionView(searchViewController_, SRLocalizedString("Query"));
    sectionView2_ = new QBPaletteSectionView(resultViewController_, SRLocalizedString("Search Result"));
    sectionView1_->setDelegate(this);
    sectionView2_->setDelegate(this);
    sectionView1_->setState(QBPaletteSectionView::kExpanded);
    sectionView2_->setState(QBPaletteSectionView::kCollapsed);

    inspectorPalette_ = new QBPaletteContainer(leftSliderView_->rect(), leftSliderView_);
    inspectorPalette_->setSectionViews({sectionView1_, sectionView2_});

    // The grid is set to the controller's window count in a four-window layout, and the pause
    // button starts in the playing state.
    displayManager_->setMaxDisplayNum(RecordController::kWindowCount);
    displayManager_->setCurLayout(4);
    pauseBt_->setProperty(kTag, 1);
    SetPauseImage(pauseBt_, QStringLiteral("r3.png"));
}

void SRRecordViewController::resizeEvent(QResizeEvent* event) {
    SRBaseViewController::resizeEvent(event);
    layOut();
}

void SRRecordViewController::layOut() {
    const int h = height();
    leftSliderView_->setGeometry(0, 0, kLeftWidth, h);
    inspectorPalette_->setGeometry(leftSliderView_->rect());
    const int right = kLeftWidth + 10;
    // The left column is 240 wide, and the right column starts at 250 with a 10 margin on the
    // right, so a section 1200 wide gives a right column 940 wide.
    const int width = std::max(0, this->width() - right - 10);
    // In full screen the grid takes the whole section, and the timeline and control bar keep their
    // last geometry.
    if (displayManager_->isFullScreen()) {
        displayManager_->setGeometry(rect());
        return;
    }
    // The grid, timeline and bar fill the height minus 10 at the top and bottom: the bar ends at
    // 10 + gridHeight + kHeight + 5 + 35 = h - 10.
    const int gridHeight = std::max(0, h - SRTimelineView::kHeight - kBarHeight - 20);
    displayManager_->setGeometry(right, 10, width, gridHeight);
    timelineView_->setGeometry(right, 10 + gridHeight, width, SRTimelineView::kHeight);
    controlBar_->setGeometry(right, 10 + gridHeight + SRTimelineView::kHeight + 5, width, kBarHeight - 5);
    pauseBt_->setGeometry(0, 2, 40, kBarHeight - 9);
    stopBt_->setGeometry(50, 2, 80, kBarHeight - 9);
}

void SRRecordViewController::stopAll() {
    if (recordController_ != nullptr) {
        recordController_->stopAll();
    }
}

void SRRecordViewController::onPause() {
    if (pauseBt_->property(kTag).toInt() == 1) {
        recordController_->onPause();
        pauseBt_->setProperty(kTag, 2);
        SetPauseImage(pauseBt_, QStringLiteral("r7.png"));
    } else {
        recordController_->onPlay();
        pauseBt_->setProperty(kTag, 1);
        SetPauseImage(pauseBt_, QStringLiteral("r3.png"));
    }
}

void SRRecordViewController::onStop() {
    recordController_->onStop();
}

void SRRecordViewController::didTouchHeadViewWith(QBPaletteSectionView* section) {
    // One section open at a time.
    QBPaletteSectionView* other = section == sectionView1_ ? sectionView2_ : sectionView1_;
    inspectorPalette_->setStateForSection(QBPaletteSectionView::kCollapsed, other, true);
}

void SRRecordViewController::feedback(int32_t start, int32_t end, int32_t current, int32_t tag) {
    SRSlider* slider = timelineView_->sliderAt(tag);
    // This is skipped while the user holds the slider, so playback reports do not pull it out of
    // the user's hand.
    if (slider == nullptr || slider->isSliderDown()) {
        return;
    }
    // The slider runs over the points of its own width.
    const int w = timelineView_->width() - SRTimelineView::kLeft;
    slider->setMinimum(10);
    slider->setMaximum(std::max(10, w - 10));
    // Example with w = 500 (range 10..490): start 82800 and end 3600 give length -79200 + 86400 =
    // 7200; current 1800 gives done -81000 + 86400 = 5400, so the fraction is 0.75 and the value
    // is 10 + 480 * 0.75 = 370.
    int64_t length = static_cast<int64_t>(end) - start;
    if (length < 0) {
        length += 86400; // the file ends after midnight
    }
    // A zero length would divide by zero, so the slider is parked at its minimum.
    if (length == 0) {
        slider->setValue(slider->minimum());
        return;
    }
    int64_t done = static_cast<int64_t>(current) - start;
    // done is wrapped only when the file itself crosses midnight; otherwise a current before start
    // stays negative and clamps to 0.
    if (done < 0 && static_cast<int64_t>(end) < start) {
        done += 86400;
    }
    const double fraction = std::clamp(static_cast<double>(done) / static_cast<double>(length), 0.0, 1.0);
    slider->setValue(10 + static_cast<int>((w - 20) * fraction));
}

void SRRecordViewController::sliderReleased(int index) {
    SRSlider* slider = timelineView_->sliderAt(index);
    // This is the inverse of feedback: with minimum 10, maximum 490 and value 250 the fraction is
    // 240 / 480 = 0.5. An empty range seeks to 0.
    const int range = slider->maximum() - slider->minimum();
    const double fraction =
        range > 0 ? static_cast<double>(slider->value() - slider->minimum()) / range : 0.0;
    recordController_->seekWindowToFraction(index, fraction);
}
