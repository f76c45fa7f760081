/*
 * Builds the live view: a black left column with the device tree and PTZ pane, the display grid,
 * and a control bar whose buttons forward to the PlayerController or the grid. Geometry is set by
 * hand in layOut and resizeControlBar, which run at construction, on each resize event and on the
 * window-resize notice. The talk state lives in the talk button's "tag" property: -1 when off,
 * otherwise the window it was turned on in. Teardown is ordered: the grid is detached and handed
 * to onWaitStopAll before the player controller is deleted.
 */
#include "SRLiveViewController.h"

#include "DeviceViewController.h"
#include "DisplayManager.h"
#include "LocalImageViewControllerEx.h"
#include "PFDispatch.h"
#include "PlayerController.h"
#include "RecordWindowController.h"
#include "SRAlert.h"
#include "SRLiveBarImages.h"
#include "SRLocalizable.h"
#include "SRPtzViewController.h"

#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <any>
#include <atomic>
#include <iterator>
#include <string>

namespace {

constexpr const char* kTag = "tag";
constexpr int kLeftWidth = 240;
constexpr int kBarHeight = 40;
constexpr int kBarWidth = 970;
constexpr int kPtzHeight = 230;
// Window counts of the six layout buttons; each count is also the button's tag, which onScreem
// passes to setCurLayout.
constexpr int kLayouts[6] = {1, 4, 6, 8, 9, 16};

// Shared by every live view in the process; only onFullScreen writes it.
std::atomic<bool> g_fullScreen{false};

// A null object or a missing property both give 0.
int TagOf(const QObject* o) {
    return o != nullptr ? o->property(kTag).toInt() : 0;
}

QLabel* HeadLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("color: white; font-weight: bold; padding-left: 6px;"));
    label->setFixedHeight(24);
    return label;
}

} // namespace

SRLiveViewController::SRLiveViewController(QWidget* parent) : SRBaseViewController(parent) {
    setAutoFillBackground(true);
    // The observer captures this shared QPointer rather than this, so a queued relayout can see
    // that the view has been deleted.
    self_ = std::make_shared<QPointer<SRLiveViewController>>(this);
    auto self = self_;
    // A "one" resize type is ignored; a missing key or a value that is not a std::string still
    // relays out.
    resizeObserver_ = tbxpf::NotificationCenter::defaultCenter().addObserver(
        "WindowDidResizeNotification", [self](const tbxpf::Notification& n) {
            auto it = n.userInfo.find("resizeType");
            const std::string* type =
                it != n.userInfo.end() ? std::any_cast<std::string>(&it->second) : nullptr;
            if (type != nullptr && *type == "one") {
                return;
            }
            // The relayout is queued to the main queue and checks the pointer there, as the view
            // may be gone by the time it runs.
            tbxpf::DispatchQueue::mainQueue().async([self] {
                if (!self->isNull()) {
                    (*self)->layOut();
                }
            });
        });

    leftSlider_ = new QWidget(this);
    leftSlider_->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(leftSlider_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    deviceListLabel_ = HeadLabel(QString(), leftSlider_);
    column->addWidget(deviceListLabel_);
    deviceView_ = new QWidget(leftSlider_);
    column->addWidget(deviceView_, 1);
    ptzLabel_ = HeadLabel(SRLocalizedString("PTZ Control"), leftSlider_);
    column->addWidget(ptzLabel_);
    ptzView_ = new QWidget(leftSlider_);
    ptzView_->setFixedHeight(kPtzHeight);
    column->addWidget(ptzView_);

    displayManager_ = new KXDisplayManager(this);
    playerController_ = new PlayerController(this);

    controlBar_ = new QWidget(this);
    controlAnchor_ = new QWidget(controlBar_);
    // The hidden anchor only carries geometry: resizeControlBar takes the buttons' origin (10, 5)
    // and size 34×30 from it.
    controlAnchor_->setProperty(kTag, 6);
    controlAnchor_->setGeometry(10, 5, 34, 30);
    controlAnchor_->hide();
    for (int i = 0; i < 6; ++i) {
        layoutButtons_[i] = makeBarButton(nullptr, kLayouts[i]);
        layoutButtons_[i]->setText(QString::number(kLayouts[i]));
        QPushButton* b = layoutButtons_[i];
        // Capturing b lets the one slot read which layout was clicked.
        connect(b, &QPushButton::clicked, this, [this, b] { onScreem(b); });
    }
    // The grid's paging, by page of the layout or, in single-window mode, by window.
    previousGroupButton_ = makeBarButton(nullptr, 0);
    previousGroupButton_->setToolTip(SRLocalizedString("Previous page"));
    PlayerController::setImageName(previousGroupButton_, QString::fromLatin1(kPreviousPageImage));
    connect(previousGroupButton_, &QPushButton::clicked, this, [this] { displayManager_->previousGroup(); });
    nextGroupButton_ = makeBarButton(nullptr, 0);
    nextGroupButton_->setToolTip(SRLocalizedString("Next page"));
    PlayerController::setImageName(nextGroupButton_, QString::fromLatin1(kNextPageImage));
    connect(nextGroupButton_, &QPushButton::clicked, this, [this] { displayManager_->nextGroup(); });
    // Tag -1 means talk is off.
    talkButton_ = makeBarButton("Talk", -1);
    talkButton_->setToolTip(SRLocalizedString("Talk"));
    connect(talkButton_, &QPushButton::clicked, this, &SRLiveViewController::onTalk);
    capImageButton_ = makeBarButton("Snapshot", 0);
    connect(capImageButton_, &QPushButton::clicked, this, &SRLiveViewController::onCapImage);
    recordButton_ = makeBarButton("Record", 0);
    recordButton_->setToolTip(SRLocalizedString("Record"));
    PlayerController::setImageName(recordButton_, QStringLiteral("r11.png"));
    connect(recordButton_, &QPushButton::clicked, this, &SRLiveViewController::onLocalRecord);
    startAllButton_ = makeBarButton("Start All", 0);
    connect(startAllButton_, &QPushButton::clicked, this, &SRLiveViewController::onStartAll);
    stopAllButton_ = makeBarButton("Stop All", 0);
    connect(stopAllButton_, &QPushButton::clicked, this, [this] { playerController_->onStopAll(); });
    viewImageButton_ = makeBarButton("Review Images", 0);
    connect(viewImageButton_, &QPushButton::clicked, this, &SRLiveViewController::onViewImage);
    viewRecordButton_ = makeBarButton("Local record", 0);
    connect(viewRecordButton_, &QPushButton::clicked, this, &SRLiveViewController::onViewRecord);
    fullScreenButton_ = makeBarButton("Full Screen", 0);
    connect(fullScreenButton_, &QPushButton::clicked, this, &SRLiveViewController::onFullScreen);

    // Needs the widgets, the grid and the player controller made above.
    awakeFromNib();
    resize(1200, 760);
    layOut();
}

SRLiveViewController::~SRLiveViewController() {
    // Dropped first, so no new relayout is queued during teardown; tasks already queued find a
    // null pointer.
    resizeObserver_.reset();
    // The grid's views must outlive the players' stops: it leaves the section now and goes
    // once the last stop has finished.
    KXDisplayManager* grid = displayManager_;
    if (grid->isFullScreen()) {
        grid->fullScreen(false);
    }
    grid->hide();
    // Unparented so the base destructor's child deletion spares the grid; onWaitStopAll deletes it
    // once every stop has finished.
    grid->setParent(nullptr);
    playerController_->onWaitStopAll(grid);
    // Nulled so a later onStopAll call finds no controller.
    delete playerController_;
    playerController_ = nullptr;
}

QPushButton* SRLiveViewController::makeBarButton(const char* text, int tag) {
    auto* button = new QPushButton(controlBar_);
    // A null text leaves the button blank; the layout and paging buttons set their own text or
    // image.
    if (text != nullptr) {
        button->setText(SRLocalizedString(text));
    }
    button->setProperty(kTag, tag);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

void SRLiveViewController::awakeFromNib() {
    QPalette black = leftSlider_->palette();
    black.setColor(QPalette::Window, Qt::black);
    leftSlider_->setPalette(black);
    deviceListLabel_->setText(SRLocalizedString("Device List"));
    deviceController_ = new DeviceViewController(deviceView_);
    deviceController_->setBLiveDevice(true);
    auto* fillTree = new QVBoxLayout(deviceView_);
    fillTree->setContentsMargins(0, 0, 0, 0);
    fillTree->addWidget(deviceController_);
    ptzController_ = new SRPtzViewController(ptzView_);
    // The pane lies on the black column.
    ptzController_->setStyleSheet(QStringLiteral("QLabel { color: white; }"));
    auto* fillPtz = new QVBoxLayout(ptzView_);
    fillPtz->setContentsMargins(0, 0, 0, 0);
    fillPtz->addWidget(ptzController_);
    // Talk starts off: tag -1 and the idle microphone.
    talkButton_->setProperty(kTag, -1);
    PlayerController::setImageName(talkButton_, QStringLiteral("1.png"));
    // The controller learns the grid before the grid starts calling it as its delegate.
    playerController_->setDisplayManager(displayManager_);
    displayManager_->setDelegate(playerController_);
    // The first picture of the tree comes from the shared client's list.
    deviceController_->reloadDevice();
}

bool SRLiveViewController::isFullScreenFlag() {
    return g_fullScreen.load();
}

QPushButton* SRLiveViewController::layoutButton(int windows) const {
    for (int i = 0; i < 6; ++i) {
        if (kLayouts[i] == windows) {
            return layoutButtons_[i];
        }
    }
    // A count not in kLayouts gives nullptr.
    return nullptr;
}

void SRLiveViewController::resizeEvent(QResizeEvent* event) {
    SRBaseViewController::resizeEvent(event);
    layOut();
}

// For a 1200×760 view: the column is 240×760, the grid (250, 10) 940×700, and the bar (250, 715)
// min(970, 940) = 940 wide.
void SRLiveViewController::layOut() {
    const int h = height();
    leftSlider_->setGeometry(0, 0, kLeftWidth, h);
    const int right = kLeftWidth + 10;
    const int width = std::max(0, this->width() - right - 10);
    // In full screen the bar is neither placed nor sized again.
    if (displayManager_->isFullScreen()) {
        // Everything else is hidden: the grid takes the whole view.
        displayManager_->setGeometry(rect());
        return;
    }
    displayManager_->setGeometry(right, 10, width, std::max(0, h - kBarHeight - 20));
    controlBar_->setGeometry(right, h - kBarHeight - 5, std::min(kBarWidth, width), kBarHeight);
    resizeControlBar();
}

void SRLiveViewController::resizeControlBar() {
    const QRect anchor = controlAnchor_->geometry();
    const int x = anchor.x();
    const int y = anchor.y();
    const QSize size = anchor.size();
    auto place = [&](QPushButton* b, int at) { b->setGeometry(QRect(QPoint(at, y), size)); };
    // A fixed 39-pixel step (34 wide plus a 5 gap), in the order 4, 9, 16, 1, 6, 8 rather than
    // kLayouts' order.
    place(layoutButton(4), x);
    place(layoutButton(9), x + 39);
    place(layoutButton(16), x + 78);
    place(layoutButton(1), x + 117);
    place(layoutButton(6), x + 156);
    place(layoutButton(8), x + 195);
    // The paging arrows, narrower, right after the layouts.
    const QSize arrow(26, size.height());
    // 234 is six steps of 39; the next arrow starts 26 + 3 further along.
    previousGroupButton_->setGeometry(QRect(QPoint(x + 234, y), arrow));
    nextGroupButton_->setGeometry(QRect(QPoint(x + 263, y), arrow));
    // The text buttons are as wide as their texts (and icons) need in the interface's font, one
    // after the other.
    auto sized = [&](QPushButton* b) {
        // At least the anchor's width of 34; otherwise the text's advance plus the icon width, 4
        // of spacing and 12 of padding.
        const int icon = b->icon().isNull() ? 0 : b->iconSize().width() + 4;
        return QSize(std::max(size.width(), b->fontMetrics().horizontalAdvance(b->text()) + icon + 12),
                     size.height());
    };
    const int barWidth = controlBar_->width();
    fullScreenButton_->setGeometry(
        QRect(QPoint(barWidth - sized(fullScreenButton_).width(), y), sized(fullScreenButton_)));
    // Talk sits just left of full screen, inside the bar.
    talkButton_->setGeometry(QRect(
        QPoint(std::max(0, fullScreenButton_->x() - sized(talkButton_).width() - 5), y), sized(talkButton_)));
    QPushButton* const run[] = {capImageButton_, recordButton_,    startAllButton_,
                                stopAllButton_,  viewImageButton_, viewRecordButton_};
    constexpr int kGap = 2;
    // With the anchor at x 10, the next arrow ends at 10 + 263 + 26 - 1, so the run starts at 299
    // + 1 + 6 = 306.
    const int first = nextGroupButton_->geometry().right() + 1 + 6;
    int needed = 0;
    for (QPushButton* b : run) {
        needed += sized(b).width() + kGap;
    }
    // A bar too narrow for the run narrows its buttons alike rather than cover Talk.
    const int room = talkButton_->x() - 5 - first;
    const int count = static_cast<int>(std::size(run));
    // The shortfall is shared out, rounded up: needed 600 and room 580 give (20 + 5) / 6 = 4 off
    // each button. The 34-pixel floor can keep a short button from shrinking.
    const int cut = needed > room ? (needed - room + count - 1) / count : 0;
    int at = first;
    for (QPushButton* b : run) {
        const QSize want = sized(b);
        b->setGeometry(
            QRect(QPoint(at, y), QSize(std::max(size.width(), want.width() - cut), want.height())));
        // Advancing by the actual width lets a button held at the floor push the rest along.
        at += b->width() + kGap;
    }
}

void SRLiveViewController::onViewImage() {
    ImageWindowController::showWindow();
}

void SRLiveViewController::onViewRecord() {
    RecordWindowController::showWindow();
}

void SRLiveViewController::onStopAll() {
    if (playerController_ != nullptr) {
        playerController_->onStopAll();
    }
}

void SRLiveViewController::onTalk() {
    const int s = static_cast<int>(displayManager_->currentSelected());
    const int t = TagOf(talkButton_);
    // Talk that is on in another window must be turned off there first. With talk on in window 3,
    // a press while window 5 is selected only alerts.
    if (t != -1 && t != s) {
        showAlertOnlyMessage(SRLocalizedString("Please first turn off the talk"));
        return;
    }
    // The device answers on the window's worker; the button waits for it.
    talkButton_->setEnabled(false);
    // Guarded, as the view may be deleted before the device answers.
    QPointer<QPushButton> button = talkButton_;
    playerController_->onPPTTalk(t, [button, t, s](int result) {
        if (button.isNull()) {
            return;
        }
        button->setEnabled(true);
        // On failure, the tag and image stay as they were.
        if (result != 0) {
            showAlert(SRLocalizedString("Operating Talk Failed"));
            return;
        }
        if (t == -1) {
            // The tag records the window, so only that window can switch talk off.
            button->setProperty(kTag, s);
            PlayerController::setImageName(button, QStringLiteral("2.png"));
        } else {
            button->setProperty(kTag, -1);
            PlayerController::setImageName(button, QStringLiteral("1.png"));
        }
    });
}

void SRLiveViewController::onCapImage() {
    playerController_->onPhoto();
}

void SRLiveViewController::onLocalRecord() {
    playerController_->onVideo(recordButton_);
}

void SRLiveViewController::onStartAll() {
    playerController_->startAll();
}

void SRLiveViewController::onScreem(QAbstractButton* sender) {
    // The sender's tag is the window count set in the constructor; reshape then applies it.
    displayManager_->setCurLayout(TagOf(sender));
    displayManager_->reshape();
}

void SRLiveViewController::onFullScreen() {
    // The flag is toggled here, not read back from the grid, so every live view shares it.
    const bool on = !g_fullScreen.load();
    g_fullScreen.store(on);
    displayManager_->fullScreen(on);
}
