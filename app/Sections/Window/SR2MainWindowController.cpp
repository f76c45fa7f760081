/*
 * Builds the application's main window: a tab bar above a page area, and a bottom bar greeting the
 * logged-in user. The first tab is a control panel of painted buttons, one per entry in kButtons;
 * a click adds a tab whose tag names a Section in kSections. The window is the tab bar's delegate,
 * so each tab selection goes through didSelectedTagWithTag. That method deletes the shown section
 * controller and either creates a new one through SRViewControllerFactory by class name or, for a
 * negative tag, raises the control panel. Live and playback sections are stopped before their
 * controller is deleted.
 */
#include "SR2MainWindowController.h"

#include "ColorView.h"
#include "ConfigParamTool.h"
#include "DEVEvizuv.h"
#include "PFNotificationCenter.h"
#include "RNTabBarItem.h"
#include "RNTabBarStyle.h"
#include "SRBaseViewController.h"
#include "SRLiveViewController.h"
#include "SRLocalizable.h"
#include "SRRecordViewController.h"
#include "SRViewControllerFactory.h"
#include "ZelvConfig.h"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTextEdit>
#include <QVBoxLayout>

#include <cmath>
#include <string>

namespace {

// Each section's tag, the class name passed to SRViewControllerFactory, and the string-table key
// of its tab title; looked up by sectionForTag.
const SR2MainWindowController::Section kSections[] = {
    {0, "SRLiveViewController", "Live Play"},
    {1, "SRManagerViewController", "Device Manager"},
    {2, "SRRecordViewController", "Remote Playback"},
    {3, "SRLogsViewController", "日志记录"},
    {4, "SRSystemViewController", "System Configuration"},
    {5, "SRUserViewController", "User Management"},
};

struct ButtonText {
    // A pointer to the window member that receives the button, so one loop can create all the
    // buttons and fill the named fields.
    QPushButton* SR2MainWindowController::*button;
    int tag;
    const char* title;
    const char* description;
};

// Order here is layout order on the control panel; the tag selects both the button's painted
// picture and the section it opens.
const ButtonText kButtons[] = {
    {&SR2MainWindowController::_realPlay, 0, "Live Play",
     "display living play of network cameras and other functions they include"},
    {&SR2MainWindowController::_deviceManagerBt, 1, "Device Manager",
     "grouping management devices,include functions of add,delete,modify and configure devices"},
    {&SR2MainWindowController::_remotePlaybackbt, 2, "Remote Playback",
     "search and play the remote record files of specifies device , include some other operation functions "
     "related to playback"},
    {&SR2MainWindowController::_logBt, 5, "User Management", "add,delete,modify the user of client"},
    {&SR2MainWindowController::_systermConfigeBt, 4, "System Configuration",
     "set the common parameters of client"},
};

// An empty family keeps the default font; the size is rounded to whole pixels, so 16.8 becomes 17
// and 12.5 becomes 13.
QFont pixelFont(const QString& family, qreal size, bool bold = false) {
    QFont font = family.isEmpty() ? QFont() : QFont(family);
    font.setPixelSize(static_cast<int>(std::lround(size)));
    font.setBold(bold);
    return font;
}

} // namespace

// ---- control panel button -------------------------------------------------------------

SRControlPanelButton::SRControlPanelButton(int tag, QWidget* parent) : QPushButton(parent), tag_(tag) {
    // The tag is also stored as a property, because onMenuAction reads the section from there.
    setProperty("tag", tag);
    // Tall enough for the longest description in the interface's fonts.
    setFixedSize(340, 150);
    setCursor(Qt::PointingHandCursor);
    setFlat(true);
}

void SRControlPanelButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Inset by one pixel so the one-pixel border is not cut off at the widget's edge.
    const QRectF card = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.setPen(QPen(QColor(205, 205, 205), 1));
    // Pressed is checked before hover, so a pressed button shows the darkest fill.
    p.setBrush(isDown()       ? QColor(226, 226, 226)
               : underMouse() ? QColor(246, 246, 246)
                              : QColor(255, 255, 255));
    p.drawRoundedRect(card, 6, 6);

    // The section's picture: a red disc with a white sign.
    const QRectF disc(24, 37, 76, 76);
    p.setPen(Qt::NoPen);
    p.setBrush(RNTabBarStyle::selectedTabColor());
    p.drawEllipse(disc);
    // The disc is 76 high and starts at y 37, so its centre sits at y 75, halfway down the
    // 150-pixel button; every sign below is drawn around this point.
    const QPointF c = disc.center();
    p.setBrush(Qt::white);
    p.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    switch (tag_) {
    case 0: { // live: a play sign
        QPainterPath play;
        play.moveTo(c + QPointF(-10, -16));
        play.lineTo(c + QPointF(18, 0));
        play.lineTo(c + QPointF(-10, 16));
        play.closeSubpath();
        p.drawPath(play);
        break;
    }
    case 1: // devices: a recorder with its lights
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(c.x() - 20, c.y() - 12, 40, 24), 3, 3);
        p.setBrush(Qt::white);
        p.drawEllipse(c + QPointF(-9, 0), 2, 2);
        p.drawEllipse(c + QPointF(0, 0), 2, 2);
        break;
    case 2: // playback: a clock
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(c, 18, 18);
        p.drawLine(c, c + QPointF(0, -11));
        p.drawLine(c, c + QPointF(8, 5));
        break;
    case 4: // settings: a wheel
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(c, 11, 11);
        // Eight spokes, one every 45 degrees, each running from radius 14 to 20, just outside the
        // ring of radius 11.
        for (int k = 0; k < 8; ++k) {
            const double a = k * M_PI / 4;
            p.drawLine(c + QPointF(14 * std::cos(a), 14 * std::sin(a)),
                       c + QPointF(20 * std::cos(a), 20 * std::sin(a)));
        }
        break;
    // Any tag not listed above, including 5 and 3, draws the person.
    default: // users: a person
        p.setPen(Qt::NoPen);
        p.drawEllipse(c + QPointF(0, -9), 9, 9);
        // Angles are in sixteenths of a degree, so 0 to 180*16 fills the upper half of the circle
        // as the shoulders.
        p.drawPie(QRectF(c.x() - 18, c.y() + 2, 36, 36), 0, 180 * 16);
        break;
    }
}

// ---- main window ----------------------------------------------------------------------

const SR2MainWindowController::Section* SR2MainWindowController::sectionForTag(int tag) {
    // Linear search of kSections; an unknown tag, such as the control panel's -1, yields null.
    for (const Section& section : kSections) {
        if (section.tag == tag) {
            return &section;
        }
    }
    return nullptr;
}

SR2MainWindowController::SR2MainWindowController(QWidget* parent) : QMainWindow(parent) {
    setObjectName(windowNibName());
    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    tabBar_ = new PFTabBarView(central);
    tabBar_->setDelegate(this);
    column->addWidget(tabBar_);

    // The control panel page lies over the section's host while it is shown.
    auto* page = new QWidget(central);
    auto* pageGrid = new QGridLayout(page);
    pageGrid->setContentsMargins(0, 0, 0, 0);
    mainView_ = new QWidget(page);
    auto* host = new QVBoxLayout(mainView_);
    host->setContentsMargins(0, 0, 0, 0);
    // Added to the same grid cell after mainView_, so it is stacked above the section host.
    mainLayoutView_ = new ColorGrayView(page);
    pageGrid->addWidget(mainView_, 0, 0);
    pageGrid->addWidget(mainLayoutView_, 0, 0);
    column->addWidget(page, 1);

    bottomLayoutView_ = new ColorView(central);
    bottomLayoutView_->setFixedHeight(28);
    auto* bottom = new QHBoxLayout(bottomLayoutView_);
    bottom->setContentsMargins(12, 0, 12, 0);
    userName_ = new QLabel(bottomLayoutView_);
    userName_->setTextFormat(Qt::PlainText);
    QPalette p = userName_->palette();
    p.setColor(QPalette::WindowText, Qt::white);
    userName_->setPalette(p);
    bottom->addStretch(1);
    bottom->addWidget(userName_);
    column->addWidget(bottomLayoutView_);

    setCentralWidget(central);
    // windowDidLoad runs last because it fills in widgets created above.
    resize(1180, 760);
    windowDidLoad();
}

SR2MainWindowController::~SR2MainWindowController() {
    // The tab bar must not call back into a half-destroyed window.
    tabBar_->setDelegate(nullptr);
    // Stops any playing section before its controller is deleted.
    removeChildViewController();
}

void SR2MainWindowController::windowDidLoad() {
    setWindowTitle(ConfigParamTool::appName());
    userName_->setText(QStringLiteral("%1,%2").arg(SRLocalizedString("Welcome"),
                                                   QString::fromStdString(DEVEvizuv::shareClient()->user())));

    tabBar_->setStyleNamed(RNTabBarStyle::styleName());
    tabBar_->setShowAddTabButton(false);
    tabBar_->setOnlyShowCloseOnHover(false);
    tabBar_->setCanCloseOnlyTab(true);
    tabBar_->setDisableTabClose(false);
    tabBar_->setCellOptimumWidth(200);
    tabBar_->setCellMinWidth(200);
    tabBar_->setCellMaxWidth(240);
    // A title wider than 200 ("System Configuration" in the bold face) widens its own tab, up
    // to 240, instead of being cut; the others stay 200 wide.
    tabBar_->setSizeCellsToFit(true);

    // The control panel tab: tag -1 makes didSelectedTagWithTag show the panel, and it has no
    // close button, so only section tabs can be closed.
    auto* panel = new RNTabBarItem;
    panel->setTitle(SRLocalizedString("Control Panel"));
    panel->setTag(-1);
    panel->setHasCloseButton(false);
    tabBar_->setCurrentIndex(tabBar_->addTabWithItem(panel));

    const QString descriptionFamily = QStringLiteral("Heiti SC Light");
    for (const ButtonText& text : kButtons) {
        auto* button = new SRControlPanelButton(text.tag, mainLayoutView_);
        // Stores the new button in the member named by the entry, which layOutControlPanel and the
        // isSupportBackplay check read later.
        this->*text.button = button;
        auto* title = new QLabel(SRLocalizedString(text.title), button);
        title->setTextFormat(Qt::PlainText);
        title->setFont(pixelFont(QString(), 16.8));
        // An x of 127 places the text right of the disc, which ends at x 100; the title row ends
        // at y 45 and the description starts at 48.
        title->setGeometry(127, 20, 205, 25);
        // Clicks pass through the title and description to the button underneath, so the whole
        // card responds.
        title->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* description = new QTextEdit(button);
        description->setReadOnly(true);
        description->setFrameShape(QFrame::NoFrame);
        description->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        description->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        description->viewport()->setAutoFillBackground(false);
        description->setStyleSheet(QStringLiteral("background: transparent;"));
        description->document()->setDocumentMargin(0);
        description->setFont(pixelFont(descriptionFamily, 12.5));
        description->setPlainText(SRLocalizedString(text.description));
        // Under the title, as high as five lines of it need: the whole text shows.
        description->setGeometry(127, 48, 205, 96);
        description->setAttribute(Qt::WA_TransparentForMouseEvents);
        description->setFocusPolicy(Qt::NoFocus);
        button->titleField = title;
        button->descriptionView = description;
        // The lambda captures the button, so onMenuAction receives its sender directly.
        connect(button, &QPushButton::clicked, this, [this, button] { onMenuAction(button); });
    }

    // Hidden buttons are skipped by layOutControlPanel, so hiding must happen before it runs.
    if (!ZelvConfig::current().isSupportBackplay()) {
        _remotePlaybackbt->hide();
        _logBt->hide();
    }
    layOutControlPanel();
}

// Places the visible buttons three per row in kButtons order. With all five shown, positions 0 to
// 4 give row 0, columns 0 to 2, and row 1, columns 0 and 1; with two hidden, the remaining three
// fill row 0.
void SR2MainWindowController::layOutControlPanel() {
    auto* grid = new QGridLayout(mainLayoutView_);
    grid->setContentsMargins(40, 40, 40, 40);
    grid->setSpacing(24);
    int position = 0;
    for (const ButtonText& text : kButtons) {
        QPushButton* button = this->*text.button;
        if (button->isHidden()) {
            continue;
        }
        grid->addWidget(button, position / 3, position % 3, Qt::AlignLeft | Qt::AlignTop);
        ++position;
    }
    // The stretching row and column after the buttons take up the spare space, keeping the cards
    // packed at the top left.
    grid->setRowStretch(2, 1);
    grid->setColumnStretch(3, 1);
}

// Null input is ignored; otherwise the section comes from the button's tag property.
void SR2MainWindowController::onMenuAction(QAbstractButton* sender) {
    if (sender == nullptr) {
        return;
    }
    addNewTabWithTag(sender->property("tag").toInt());
}

void SR2MainWindowController::addNewTabWithTag(int tag) {
    const Section* section = sectionForTag(tag);
    // A tag without a Section adds no tab.
    if (section == nullptr) {
        return;
    }
    auto* item = new RNTabBarItem;
    item->setTitle(SRLocalizedString(section->title));
    item->setHasCloseButton(true);
    item->setTag(tag);
    // Selecting the new tab brings its section (tabViewDidSelectTabViewItem).
    tabBar_->setCurrentIndex(tabBar_->addTabWithItem(item));
}

void SR2MainWindowController::didSelectedTagWithTag(int tag) {
    // Removing first keeps at most one section controller alive.
    removeChildViewController();
    // Negative tags are the control panel: the panel is shown above the empty host and no
    // controller is made.
    if (tag < 0) {
        mainLayoutView_->show();
        mainLayoutView_->raise();
        return;
    }
    mainLayoutView_->hide();
    const Section* section = sectionForTag(tag);
    if (section != nullptr) {
        addChildViewControllerWithClassName(QString::fromLatin1(section->className));
    }
}

void SR2MainWindowController::addChildViewControllerWithClassName(const QString& className) {
    SRBaseViewController* controller = SRViewControllerFactory::create(className);
    // When the factory knows no such class, nothing is shown; currentViewController_ stays null
    // because the previous one was already removed.
    if (controller == nullptr) {
        return;
    }
    currentViewController_ = controller;
    mainView_->layout()->addWidget(controller);
    // Sized to the host at once; the host's layout then keeps it in step with resizes.
    controller->setGeometry(mainView_->rect());
    controller->show();
}

void SR2MainWindowController::removeChildViewController() {
    SRBaseViewController* controller = currentViewController_;
    if (controller == nullptr) {
        return;
    }
    // Live and playback sections are stopped before deletion, so their players halt while the
    // controller is still whole.
    if (auto* live = qobject_cast<SRLiveViewController*>(controller)) {
        live->onStopAll();
    } else if (auto* record = qobject_cast<SRRecordViewController*>(controller)) {
        record->stopAll();
    }
    // Cleared before deleting, so anything reached during the deletion finds no current section.
    currentViewController_ = nullptr;
    delete controller;
}

// Every tab selection, including the control panel's, is routed through the tag stored on the
// item.
void SR2MainWindowController::tabViewDidSelectTabViewItem(PFTabBarView*, RNTabBarItem* item) {
    didSelectedTagWithTag(item->tag());
}

void SR2MainWindowController::tabViewWillCloseTabViewItem(PFTabBarView* bar, RNTabBarItem* item) {
    // Only the tab on show has a section; closing a tab behind it leaves that section be.
    if (bar->indexOfItem(item) == bar->currentIndex()) {
        removeChildViewController();
    }
}

// Closing the last remaining tab closes the whole window.
void SR2MainWindowController::tabViewCloseWindowForLastTabViewItem(PFTabBarView*, RNTabBarItem*) {
    close();
}

QString SR2MainWindowController::toolTipForTabViewItem(PFTabBarView*, RNTabBarItem* item) {
    return item->title();
}

// Exactly 1 gives the singular word; 0 and any larger count give "items".
QString SR2MainWindowController::accessibilityStringForObjectCount(PFTabBarView*, int64_t count) {
    return count == 1 ? QStringLiteral("item") : QStringLiteral("items");
}

void SR2MainWindowController::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // Posted after the base class has handled the resize; resizeType is always "one" here.
    tbxpf::NotificationCenter::defaultCenter().postNotification("WindowDidResizeNotification", this,
                                                                {{"resizeType", std::string("one")}});
}
