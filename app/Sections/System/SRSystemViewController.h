// The system configuration section (tag 4): the snapshot and record folders, automatic login,
// the longest local recording, the live priority type and live auto play. It reads and writes
// them through the settings classes only and talks to no client object.
#pragma once

#include "SRBaseViewController.h"

#include <QUrl>

#include <functional>

class QButtonGroup;
class QFileDialog;
class QGroupBox;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class SRPathControl;
class SRStepper;

class SRSystemViewController : public SRBaseViewController {
    Q_OBJECT
  public:
    // Hands a URL to the desktop (the folder buttons); answers whether it was taken.
    using UrlOpener = std::function<bool(const QUrl& url)>;
    // Puts another opener in place of the desktop's (none: back to it); returns the one before.
    static UrlOpener setUrlOpener(UrlOpener opener);

    explicit SRSystemViewController(QWidget* parent = nullptr);

    // The whole number a text starts with, as a number field reads it: leading blanks, an
    // optional sign, then the digits; 0 without digits, the nearest 32-bit value beyond them.
    static int intValueOfText(const QString& text);

    // The folder path controls: the clicked component becomes the folder.
    void onChangeImagePath();
    void onChangeRecordPath();
    // The choose buttons: a directory chosen in an open panel becomes the folder.
    void onChooseImagePath();
    void onChooseRecordPath();
    // The folder buttons: the folder opened in the desktop's file manager.
    void onFinderImagePath();
    void onFinderRecordPath();
    void onShowTittle();
    void onSetPriorityType();
    // The minutes field's value taken (the OK button, Return, every change of the field): 1 to
    // 60 is saved in seconds; any other value is alerted ("1-60") and nothing changes.
    void onSetMaxRecordTime();
    void onOKSetMaxRecordTime();
    void onChangeAutoPlay();
    // Every change of the field while it is typed in (and every step) takes the value as it
    // stands: clearing the field or typing a third digit brings up the alert at once.
    void controlTextDidChange();
    void pathControlWillDisplayOpenPanel(SRPathControl* pathControl, QFileDialog* openPanel);
    void pathControlWillPopUpMenu(SRPathControl* pathControl, QMenu* menu);

    QGroupBox* _pathManagerBox = nullptr;
    QLabel* _imageLabel = nullptr;
    QLabel* _videoLabel = nullptr;
    QLineEdit* _imageTextField = nullptr;
    QLineEdit* _recordTextField = nullptr;
    QPushButton* _imageButton = nullptr;
    QPushButton* _videoButton = nullptr;
    QPushButton* _imageFinderButton = nullptr;
    QPushButton* _videoFinderButton = nullptr;
    SRPathControl* _imagePathControl = nullptr;
    SRPathControl* _recordPathControl = nullptr;
    QGroupBox* _showTittleBox = nullptr;
    QCheckBox* _showTittleButton = nullptr;
    QGroupBox* _recordSetBox = nullptr;
    QLineEdit* _maxRecordTextField = nullptr;
    SRStepper* _recordStepper = nullptr;
    QLabel* _recordMinTextField = nullptr;
    QLabel* _min = nullptr;
    QPushButton* _recordOKButton = nullptr;
    QLabel* _recordMaxRecordLabel = nullptr;
    QGroupBox* _priorityBox = nullptr;
    // Its buttons carry the ids 0 (real time) and 1 (fluency).
    QButtonGroup* _priorityMatrix = nullptr;
    QLabel* _priorityLabel = nullptr;
    QGroupBox* _autoplayBox = nullptr;
    QCheckBox* _autoplayButton = nullptr;

  private:
    void awakeFromNib();
    // The folder both the text field and the path control show.
    void showFolder(QLineEdit* field, SRPathControl* control, const QString& path);
    // A directory from an open panel; empty when cancelled.
    QString chooseFolder();
};
