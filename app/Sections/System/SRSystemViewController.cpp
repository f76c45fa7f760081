/*
 * Builds the system settings page from five group boxes, then awakeFromNib() fills the controls
 * with their labels and the stored settings. Each control's user signal writes its setting
 * straight back through FilePathManager, SRServerInfo or ConfigParamTool. Folder paths arrive from
 * the path controls (activated) or from the choose buttons (chooseFolder) and are shown in both
 * the field and the control through showFolder(). The record limit is entered in minutes and
 * stored in seconds after a 1 to 60 check. A priority change also posts a notification.
 */
#include "SRSystemViewController.h"

#include "ConfigParamTool.h"
#include "FilePathManager.h"
#include "PFNotificationCenter.h"
#include "SRAlert.h"
#include "SRLocalizable.h"
#include "SRPathControl.h"
#include "SRServerInfo.h"
#include "SRStepper.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>

#include <limits>

namespace {

// Posted with no payload after each saved priority change.
const char kChangePriorityNotification[] = "ChangePriorityNotification";

SRSystemViewController::UrlOpener& urlOpener() {
    // Function-local static shared by all instances; empty until setUrlOpener is called, which
    // means the desktop opener is used.
    static SRSystemViewController::UrlOpener opener;
    return opener;
}

// The folder goes to the desktop as a URL, never through a shell.
void openFolder(const QString& path) {
    const QUrl url = QUrl::fromLocalFile(path);
    // The opener's bool result is ignored here.
    if (urlOpener()) {
        urlOpener()(url);
    } else {
        QDesktopServices::openUrl(url);
    }
}

QLabel* plainLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    // Plain text, so label strings are never read as rich-text markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

SRSystemViewController::UrlOpener SRSystemViewController::setUrlOpener(UrlOpener opener) {
    // The previous opener is returned so that a caller can put it back afterwards.
    UrlOpener previous = std::move(urlOpener());
    urlOpener() = std::move(opener);
    return previous;
}

// Example: "  +42abc" skips two blanks, reads "+", then 42, and stops at 'a'; "abc" reads no
// digits and gives 0.
int SRSystemViewController::intValueOfText(const QString& text) {
    int i = 0;
    const int n = text.size();
    while (i < n && text.at(i).isSpace()) {
        ++i;
    }
    bool negative = false;
    if (i < n && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    // long long holds one digit past the int range without overflowing.
    long long value = 0;
    for (; i < n && text.at(i) >= QLatin1Char('0') && text.at(i) <= QLatin1Char('9'); ++i) {
        value = value * 10 + (text.at(i).unicode() - '0');
        // Stops once the value is past INT_MAX+1, since more digits cannot change the clamped
        // result; INT_MAX+1 itself is allowed so "-2147483648" negates to exactly INT_MIN.
        if (value > static_cast<long long>(std::numeric_limits<int>::max()) + 1) {
            break;
        }
    }
    value = negative ? -value : value;
    if (value > std::numeric_limits<int>::max()) {
        return std::numeric_limits<int>::max();
    }
    if (value < std::numeric_limits<int>::min()) {
        return std::numeric_limits<int>::min();
    }
    return static_cast<int>(value);
}

// All widgets are created and connected first, because awakeFromNib() at the end writes into every
// one of them.
SRSystemViewController::SRSystemViewController(QWidget* parent) : SRBaseViewController(parent) {
    setAutoFillBackground(true);

    // Media folders: a row per folder (label, path text, path control, choose, open).
    _pathManagerBox = new QGroupBox(this);
    auto* paths = new QGridLayout(_pathManagerBox);
    _imageLabel = plainLabel(_pathManagerBox);
    _videoLabel = plainLabel(_pathManagerBox);
    _imageTextField = new QLineEdit(_pathManagerBox);
    _recordTextField = new QLineEdit(_pathManagerBox);
    _imagePathControl = new SRPathControl(_pathManagerBox);
    _recordPathControl = new SRPathControl(_pathManagerBox);
    _imageButton = new QPushButton(_pathManagerBox);
    _videoButton = new QPushButton(_pathManagerBox);
    _imageFinderButton = new QPushButton(_pathManagerBox);
    _videoFinderButton = new QPushButton(_pathManagerBox);
    struct Row {
        QLabel* label;
        QLineEdit* field;
        SRPathControl* control;
        QPushButton* choose;
        QPushButton* open;
    };
    // Both folder rows share one layout so their columns line up.
    const Row rows[] = {
        {_imageLabel, _imageTextField, _imagePathControl, _imageButton, _imageFinderButton},
        {_videoLabel, _recordTextField, _recordPathControl, _videoButton, _videoFinderButton},
    };
    int r = 0;
    for (const Row& row : rows) {
        // The folder is changed through the buttons only.
        row.field->setReadOnly(true);
        row.open->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
        paths->addWidget(row.label, r, 0);
        paths->addWidget(row.field, r, 1);
        paths->addWidget(row.control, r, 2);
        paths->addWidget(row.choose, r, 3);
        paths->addWidget(row.open, r, 4);
        ++r;
    }
    // Only the path field column takes the extra width.
    paths->setColumnStretch(1, 1);

    _showTittleBox = new QGroupBox(this);
    auto* login = new QHBoxLayout(_showTittleBox);
    // This check box is saved through SRServerInfo::setIsAutoPlay (onShowTittle), unlike
    // _autoplayButton, which writes ConfigParamTool.
    _showTittleButton = new QCheckBox(_showTittleBox);
    login->addWidget(_showTittleButton);
    login->addStretch();

    _recordSetBox = new QGroupBox(this);
    auto* record = new QHBoxLayout(_recordSetBox);
    _recordMaxRecordLabel = plainLabel(_recordSetBox);
    _maxRecordTextField = new QLineEdit(_recordSetBox);
    _maxRecordTextField->setMaximumWidth(60);
    // Same range as onSetMaxRecordTime accepts, so a step never triggers the alert.
    _recordStepper = new SRStepper(1, 60, _recordSetBox);
    _recordMinTextField = plainLabel(_recordSetBox);
    _min = plainLabel(_recordSetBox);
    _recordOKButton = new QPushButton(_recordSetBox);
    record->addWidget(_recordMaxRecordLabel);
    record->addWidget(_maxRecordTextField);
    record->addWidget(_recordStepper);
    record->addWidget(_recordMinTextField);
    record->addWidget(_recordOKButton);
    record->addStretch();
    // The second unit label stands beside the box's title row in the original layout; it is
    // kept, hidden, so that every control keeps its text.
    _min->hide();

    _priorityBox = new QGroupBox(this);
    auto* priority = new QHBoxLayout(_priorityBox);
    _priorityLabel = plainLabel(_priorityBox);
    _priorityMatrix = new QButtonGroup(_priorityBox);
    priority->addWidget(_priorityLabel);
    // The ids are the values ConfigParamTool::priority() stores; awakeFromNib checks the button
    // whose id matches.
    for (int tag : {0, 1}) {
        auto* cell = new QRadioButton(_priorityBox);
        _priorityMatrix->addButton(cell, tag);
        priority->addWidget(cell);
    }
    priority->addStretch();

    _autoplayBox = new QGroupBox(this);
    auto* autoplay = new QHBoxLayout(_autoplayBox);
    _autoplayButton = new QCheckBox(_autoplayBox);
    autoplay->addWidget(_autoplayButton);
    autoplay->addStretch();

    auto* column = new QVBoxLayout(this);
    for (QGroupBox* box : {_pathManagerBox, _showTittleBox, _recordSetBox, _priorityBox, _autoplayBox}) {
        column->addWidget(box);
    }
    column->addStretch();

    // activated() comes from SRPathControl::choose for both a menu component and the panel's
    // folder.
    connect(_imagePathControl, &SRPathControl::activated, this, &SRSystemViewController::onChangeImagePath);
    connect(_recordPathControl, &SRPathControl::activated, this, &SRSystemViewController::onChangeRecordPath);
    for (SRPathControl* control : {_imagePathControl, _recordPathControl}) {
        connect(control, &SRPathControl::willDisplayOpenPanel, this,
                [this, control](QFileDialog* panel) { pathControlWillDisplayOpenPanel(control, panel); });
        connect(control, &SRPathControl::willPopUpMenu, this,
                [this, control](QMenu* menu) { pathControlWillPopUpMenu(control, menu); });
    }
    connect(_imageButton, &QPushButton::clicked, this, &SRSystemViewController::onChooseImagePath);
    connect(_videoButton, &QPushButton::clicked, this, &SRSystemViewController::onChooseRecordPath);
    connect(_imageFinderButton, &QPushButton::clicked, this, &SRSystemViewController::onFinderImagePath);
    connect(_videoFinderButton, &QPushButton::clicked, this, &SRSystemViewController::onFinderRecordPath);
    connect(_showTittleButton, &QCheckBox::clicked, this, &SRSystemViewController::onShowTittle);
    connect(_autoplayButton, &QCheckBox::clicked, this, &SRSystemViewController::onChangeAutoPlay);
    // idClicked and clicked fire only on user clicks, not on the setChecked calls in awakeFromNib,
    // so loading values saves nothing.
    connect(_priorityMatrix, &QButtonGroup::idClicked, this, &SRSystemViewController::onSetPriorityType);
    connect(_recordOKButton, &QPushButton::clicked, this, &SRSystemViewController::onOKSetMaxRecordTime);
    connect(_maxRecordTextField, &QLineEdit::returnPressed, this,
            &SRSystemViewController::onSetMaxRecordTime);
    // Typing only: the values put in at start-up save nothing and alert nothing.
    connect(_maxRecordTextField, &QLineEdit::textEdited, this, &SRSystemViewController::controlTextDidChange);
    // A step puts the stepped value (always 1 to 60) into the field, saved like typing.
    connect(_recordStepper, &SRStepper::stepped, this, [this](int value) {
        // setText does not emit textEdited, so controlTextDidChange runs once per step, not twice.
        _maxRecordTextField->setText(QString::number(value));
        controlTextDidChange();
    });

    awakeFromNib();
}

// Texts first, then stored values; nothing set here emits the user signals connected above.
void SRSystemViewController::awakeFromNib() {
    _min->setText(SRLocalizedString("Min"));
    _pathManagerBox->setTitle(SRLocalizedString("Media path"));
    _imageLabel->setText(SRLocalizedString("Snap-shot"));
    _videoLabel->setText(SRLocalizedString("Record"));
    _imageButton->setText(SRLocalizedString("Choose"));
    _videoButton->setText(SRLocalizedString("Choose"));
    _showTittleButton->setText(SRLocalizedString("Auto Login"));
    _recordSetBox->setTitle(SRLocalizedString("Record settings"));
    _recordMinTextField->setText(SRLocalizedString("Min"));
    _recordOKButton->setText(SRLocalizedString("OK"));
    _recordMaxRecordLabel->setText(SRLocalizedString("Max record time"));
    _priorityLabel->setText(SRLocalizedString("Priority type"));
    _priorityBox->setTitle(SRLocalizedString("Priority type"));
    _priorityMatrix->button(0)->setText(SRLocalizedString("RealTime"));
    _priorityMatrix->button(1)->setText(SRLocalizedString("Fluency"));
    _autoplayBox->setTitle(SRLocalizedString("Live auto play"));
    _autoplayButton->setText(SRLocalizedString("Auto play"));

    showFolder(_imageTextField, _imagePathControl, FilePathManager::imageFolderPath());
    showFolder(_recordTextField, _recordPathControl, FilePathManager::videoFolderPath());
    _showTittleButton->setChecked(SRServerInfo::isAutoPlay());
    // Seconds are shown as whole minutes: 90 s shows 1; a stored 0 shows 0 in the field while the
    // stepper clamps to 1.
    const int minutes = ConfigParamTool::maxSecondRecord() / 60;
    _maxRecordTextField->setText(QString::number(minutes));
    _recordStepper->setIntValue(minutes);
    // button() is null for an id other than 0 or 1, leaving no radio button checked.
    if (QAbstractButton* cell = _priorityMatrix->button(ConfigParamTool::priority())) {
        cell->setChecked(true);
    }
    _autoplayButton->setChecked(ConfigParamTool::isAutoPlay());
}

void SRSystemViewController::showFolder(QLineEdit* field, SRPathControl* control, const QString& path) {
    field->setText(path);
    control->setUrl(QUrl::fromLocalFile(path));
}

void SRSystemViewController::onChangeImagePath() {
    // Empty when clicked_ is not a local file URL, for example before any choice.
    const QString path = _imagePathControl->clickedPathComponentUrl().toLocalFile();
    if (path.isEmpty()) {
        return;
    }
    showFolder(_imageTextField, _imagePathControl, path);
    FilePathManager::saveImageFolderPath(path);
}

void SRSystemViewController::onChangeRecordPath() {
    const QString path = _recordPathControl->clickedPathComponentUrl().toLocalFile();
    if (path.isEmpty()) {
        return;
    }
    showFolder(_recordTextField, _recordPathControl, path);
    FilePathManager::saveVideoFolderPath(path);
}

QString SRSystemViewController::chooseFolder() {
    // This is a separate panel from SRPathControl's, so willDisplayOpenPanel and its window title
    // do not apply to it.
    QFileDialog panel(this);
    panel.setFileMode(QFileDialog::Directory);
    panel.setOption(QFileDialog::ShowDirsOnly, true);
    panel.setLabelText(QFileDialog::Accept, SRLocalizedString("Choose"));
    if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty()) {
        return QString();
    }
    return panel.selectedFiles().front();
}

void SRSystemViewController::onChooseImagePath() {
    const QString path = chooseFolder();
    if (path.isEmpty()) {
        return;
    }
    showFolder(_imageTextField, _imagePathControl, path);
    FilePathManager::saveImageFolderPath(path);
}

void SRSystemViewController::onChooseRecordPath() {
    const QString path = chooseFolder();
    if (path.isEmpty()) {
        return;
    }
    showFolder(_recordTextField, _recordPathControl, path);
    FilePathManager::saveVideoFolderPath(path);
}

void SRSystemViewController::onFinderImagePath() {
    openFolder(FilePathManager::imageFolderPath());
}

void SRSystemViewController::onFinderRecordPath() {
    openFolder(FilePathManager::videoFolderPath());
}

void SRSystemViewController::onShowTittle() {
    SRServerInfo::setIsAutoPlay(_showTittleButton->isChecked());
}

void SRSystemViewController::onSetPriorityType() {
    // Reached only through idClicked, so a button is checked and the id is 0 or 1.
    ConfigParamTool::setPriority(_priorityMatrix->checkedId());
    tbxpf::NotificationCenter::defaultCenter().postNotification(kChangePriorityNotification);
}

void SRSystemViewController::onSetMaxRecordTime() {
    // Example: "5" saves 300 s; "75", "0" or an empty field gives the alert and leaves the stored
    // value and the stepper as they were, with the text left in the field.
    const int minutes = intValueOfText(_maxRecordTextField->text());
    if (minutes < 1 || minutes > 60) {
        runModalAlert(QString(), QStringLiteral("1-60"), SRLocalizedString("OK"));
        return;
    }
    // Keeps the stepper in step so the next arrow click starts from the typed value.
    _recordStepper->setIntValue(minutes);
    ConfigParamTool::setMaxSecondRecord(minutes * 60);
}

void SRSystemViewController::onOKSetMaxRecordTime() {
    onSetMaxRecordTime();
}

void SRSystemViewController::onChangeAutoPlay() {
    ConfigParamTool::setIsAutoPlay(_autoplayButton->isChecked());
}

void SRSystemViewController::controlTextDidChange() {
    onSetMaxRecordTime();
}

void SRSystemViewController::pathControlWillDisplayOpenPanel(SRPathControl* pathControl,
                                                             QFileDialog* openPanel) {
    openPanel->setFileMode(QFileDialog::Directory);
    openPanel->setOption(QFileDialog::ShowDirsOnly, true);
    // Links are followed to the folder they name; new folders may be made in the panel.
    openPanel->setOption(QFileDialog::DontResolveSymlinks, false);
    openPanel->setOption(QFileDialog::ReadOnly, false);
    openPanel->setLabelText(QFileDialog::Accept, SRLocalizedString("Choose"));
    // Any control other than the image one gets the record title.
    openPanel->setWindowTitle(pathControl == _imagePathControl
                                  ? SRLocalizedString("Choose a directory of images")
                                  : SRLocalizedString("Choose a directory of record"));
}

void SRSystemViewController::pathControlWillPopUpMenu(SRPathControl*, QMenu* menu) {
    // "Choose", the separator and the folder itself: the folders above it are not offered.
    const QList<QAction*> items = menu->actions();
    // Index 3 is the first entry after "Choose", the separator and the folder itself.
    for (qsizetype i = 3; i < items.size(); ++i) {
        menu->removeAction(items[i]);
    }
}
