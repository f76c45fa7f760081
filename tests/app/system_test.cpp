// The system configuration pane on real widgets: the minutes field typed into with QTest
// (checked, alerted or saved at every keystroke), the refused values and their alert, the priority
// and its notification, the check boxes, the folder controls with a real open panel, and the
// folder buttons through the URL seam. What is saved is read back from the settings file by
// an independent INI reader (python3 configparser).
#include "ConfigParamTool.h"
#include "FilePathManager.h"
#include "PFNotificationCenter.h"
#include "SRPathControl.h"
#include "SRServerInfo.h"
#include "SRStepper.h"
#include "SRSystemViewController.h"
#include "qtapp_helper.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

// The [General] section as python's configparser reads it.
std::map<std::string, std::string> ReadWithConfigparser(const std::string& path) {
    const std::string script =
        "import configparser,sys\n"
        "c=configparser.ConfigParser(interpolation=None)\n"
        "c.optionxform=str\n"
        "c.read(sys.argv[1],encoding='utf-8')\n"
        "[print(k+'='+v) for k,v in sorted(c['General'].items())] if c.has_section('General') "
        "else None\n";
    std::string out;
    EXPECT_EQ(tbxtest::RunCommand("python3 -c \"" + script + "\" '" + path + "'", &out), 0);
    std::map<std::string, std::string> values;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) {
            end = out.size();
        }
        const std::string line = out.substr(start, end - start);
        const size_t eq = line.find('=');
        if (eq != std::string::npos) {
            values[line.substr(0, eq)] = line.substr(eq + 1);
        }
        start = end + 1;
    }
    return values;
}

// Answers every modal alert while it lives, keeping the informative texts.
class Alerts {
  public:
    Alerts() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts.push_back(box->informativeText());
                box->accept();
            }
        });
        timer_.start(5);
    }
    std::vector<QString> texts;

  private:
    QTimer timer_;
};

// Runs `answer` on the open panel once it is up (the panel is modal).
class PanelAnswer {
  public:
    explicit PanelAnswer(std::function<void(QFileDialog*)> answer) : answer_(std::move(answer)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* panel = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (panel != nullptr && !done) {
                done = true;
                answer_(panel);
            }
        });
        timer_.start(5);
    }
    bool done = false;

  private:
    std::function<void(QFileDialog*)> answer_;
    QTimer timer_;
};

void ChooseInPanel(QFileDialog* panel, const QString& folder) {
    panel->setDirectory(folder);
    panel->selectFile(folder);
    QMetaObject::invokeMethod(panel, "accept", Qt::QueuedConnection);
}

class SystemPaneTest : public ::testing::Test {
  protected:
    // What an independent INI reader finds in the file (slow to start: used at checkpoints).
    std::map<std::string, std::string> saved() { return ReadWithConfigparser(home.settingsPath()); }
    // The key as a second store reads it from the file, "" when absent.
    std::string onDisk(const std::string& key) {
        return tbxpf::UserDefaults(home.settingsPath()).stringForKey(key).value_or("");
    }
    std::string fileBytes() {
        const auto bytes = tbxtest::ReadFile(home.settingsPath());
        return std::string(bytes.begin(), bytes.end());
    }
    apptest::FreshHome home;
};

TEST_F(SystemPaneTest, ShowsTheStoredValuesWithTheirTexts) {
    {
        // Unset: 900 seconds shown as 15 minutes, real time, both boxes off.
        SRSystemViewController pane;
        EXPECT_EQ(pane._maxRecordTextField->text(), "15");
        EXPECT_EQ(pane._recordStepper->intValue(), 15);
        EXPECT_TRUE(pane._priorityMatrix->button(0)->isChecked());
        EXPECT_FALSE(pane._showTittleButton->isChecked());
        EXPECT_FALSE(pane._autoplayButton->isChecked());
        EXPECT_EQ(pane._imageTextField->text(), FilePathManager::imageFolderPath());
        EXPECT_EQ(pane._recordPathControl->url(), QUrl::fromLocalFile(FilePathManager::videoFolderPath()));
        EXPECT_EQ(pane._pathManagerBox->title(), "Media path");
        EXPECT_EQ(pane._priorityMatrix->button(1)->text(), "Fluency");
        EXPECT_EQ(pane._recordMaxRecordLabel->text(), "Max record time");
        EXPECT_EQ(pane._autoplayBox->title(), "Live auto play");
        EXPECT_EQ(pane._showTittleButton->text(), "Auto Login");
    }
    // Minutes are whole: 899 seconds show 14. Showing the values saves nothing.
    ConfigParamTool::setMaxSecondRecord(899);
    ConfigParamTool::setPriority(1);
    SRServerInfo::setIsAutoPlay(true);
    ConfigParamTool::setIsAutoPlay(true);
    FilePathManager::saveImageFolderPath(QStringLiteral("/srv/snaps"));
    const std::string before = fileBytes();
    SRSystemViewController pane;
    EXPECT_EQ(pane._maxRecordTextField->text(), "14");
    EXPECT_TRUE(pane._priorityMatrix->button(1)->isChecked());
    EXPECT_TRUE(pane._showTittleButton->isChecked());
    EXPECT_TRUE(pane._autoplayButton->isChecked());
    EXPECT_EQ(pane._imageTextField->text(), "/srv/snaps");
    EXPECT_EQ(pane._imagePathControl->url(), QUrl::fromLocalFile("/srv/snaps"));
    EXPECT_EQ(fileBytes(), before);
}

TEST_F(SystemPaneTest, EveryChangeOfTheFieldIsCheckedAsItIsTyped) {
    Alerts alerts;
    SRSystemViewController pane;
    pane.show();
    // Clearing the field brings the alert up at once and saves nothing; the field stays empty.
    pane._maxRecordTextField->selectAll();
    QTest::keyClick(pane._maxRecordTextField, Qt::Key_Backspace);
    ASSERT_EQ(alerts.texts.size(), 1u);
    EXPECT_EQ(alerts.texts[0], "1-60");
    EXPECT_EQ(pane._maxRecordTextField->text(), "");
    EXPECT_FALSE(saved().count("kMaxMinRecord"));
    // Typing 45 saves 240 at the first keystroke, then 2700, without an alert.
    QTest::keyClick(pane._maxRecordTextField, Qt::Key_4);
    EXPECT_EQ(onDisk("kMaxMinRecord"), "240");
    QTest::keyClick(pane._maxRecordTextField, Qt::Key_5);
    EXPECT_EQ(saved()["kMaxMinRecord"], "2700");
    EXPECT_EQ(pane._recordStepper->intValue(), 45);
    EXPECT_EQ(alerts.texts.size(), 1u);

    // A third digit is alerted as it is typed; the field keeps it and the last good value stays.
    QTest::keyClick(pane._maxRecordTextField, Qt::Key_1);
    ASSERT_EQ(alerts.texts.size(), 2u);
    EXPECT_EQ(alerts.texts[1], "1-60");
    EXPECT_EQ(pane._maxRecordTextField->text(), "451");
    EXPECT_EQ(onDisk("kMaxMinRecord"), "2700");
    EXPECT_EQ(pane._recordStepper->intValue(), 45);
    // Taking the value again (Return) alerts it again.
    QTest::keyClick(pane._maxRecordTextField, Qt::Key_Return);
    ASSERT_EQ(alerts.texts.size(), 3u);
    EXPECT_EQ(onDisk("kMaxMinRecord"), "2700");

    // The stepper steps from the last good value and saves through the field, unalerted.
    QTest::mouseClick(pane._recordStepper->upButton(), Qt::LeftButton);
    EXPECT_EQ(pane._maxRecordTextField->text(), "46");
    EXPECT_EQ(onDisk("kMaxMinRecord"), "2760");
    EXPECT_EQ(alerts.texts.size(), 3u);
}

TEST_F(SystemPaneTest, ValuesOutsideOneToSixtyAreAlertedAndNotSaved) {
    ConfigParamTool::setMaxSecondRecord(600);
    const std::string before = fileBytes();
    SRSystemViewController pane;
    pane.show();
    const char* const refused[] = {"0", "61", "-5", "", "abc", "99999999999"};
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        Alerts alerts;
        pane._maxRecordTextField->setText(QString::fromUtf8(text));
        QTest::mouseClick(pane._recordOKButton, Qt::LeftButton);
        ASSERT_EQ(alerts.texts.size(), 1u);
        EXPECT_EQ(alerts.texts[0], "1-60");
        EXPECT_EQ(fileBytes(), before);
        EXPECT_EQ(pane._recordStepper->intValue(), 10);
    }
    // The edges and a number field's reading of the text (leading blanks, trailing letters).
    const struct {
        const char* text;
        const char* seconds;
    } accepted[] = {{"1", "60"}, {"60", "3600"}, {" 7min", "420"}, {"+2", "120"}};
    for (const auto& c : accepted) {
        SCOPED_TRACE(c.text);
        Alerts alerts;
        pane._maxRecordTextField->setText(QString::fromUtf8(c.text));
        QTest::mouseClick(pane._recordOKButton, Qt::LeftButton);
        EXPECT_TRUE(alerts.texts.empty());
        EXPECT_EQ(onDisk("kMaxMinRecord"), c.seconds);
    }
}

TEST_F(SystemPaneTest, PriorityAndCheckBoxesSaveWhatConfigparserReads) {
    std::vector<std::string> posted;
    tbxpf::ObserverToken token = tbxpf::NotificationCenter::defaultCenter().addObserver(
        "ChangePriorityNotification", [&posted](const tbxpf::Notification& n) {
            posted.push_back(n.name);
            EXPECT_EQ(n.object, nullptr);
            EXPECT_TRUE(n.userInfo.empty());
        });
    SRSystemViewController pane;
    pane.show();
    QTest::mouseClick(pane._priorityMatrix->button(1), Qt::LeftButton);
    EXPECT_EQ(onDisk("kPriorityType"), "1");
    EXPECT_EQ(ConfigParamTool::priority(), 1);
    EXPECT_EQ(posted.size(), 1u);
    QTest::mouseClick(pane._priorityMatrix->button(0), Qt::LeftButton);
    EXPECT_EQ(onDisk("kPriorityType"), "0");
    EXPECT_EQ(posted.size(), 2u);
    QTest::mouseClick(pane._priorityMatrix->button(1), Qt::LeftButton);

    QTest::mouseClick(pane._showTittleButton, Qt::LeftButton);
    QTest::mouseClick(pane._autoplayButton, Qt::LeftButton);
    EXPECT_EQ(onDisk("serverautoplay"), "true");
    EXPECT_EQ(onDisk("kAutoPlay"), "true");
    // The two automatic settings are separate: unticking one leaves the other.
    QTest::mouseClick(pane._autoplayButton, Qt::LeftButton);
    const auto values = saved();
    EXPECT_EQ(values.at("serverautoplay"), "true");
    EXPECT_EQ(values.at("kAutoPlay"), "false");
    EXPECT_EQ(values.at("kPriorityType"), "1");
    EXPECT_TRUE(SRServerInfo::isAutoPlay());
    EXPECT_FALSE(ConfigParamTool::isAutoPlay());
}

TEST_F(SystemPaneTest, FolderButtonsHandTheConfiguredFolderToTheDesktopAsAFileUrl) {
    std::vector<QUrl> opened;
    const auto previous = SRSystemViewController::setUrlOpener([&opened](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    // A folder name with shell metacharacters reaches the desktop unchanged, as a file URL.
    const QString records = QString::fromStdString(home.home()) + "/rec $(touch x); 'q'";
    QDir().mkpath(records);
    FilePathManager::saveVideoFolderPath(records);
    SRSystemViewController pane;
    pane.show();
    QTest::mouseClick(pane._imageFinderButton, Qt::LeftButton);
    QTest::mouseClick(pane._videoFinderButton, Qt::LeftButton);
    SRSystemViewController::setUrlOpener(previous);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0].scheme(), "file");
    EXPECT_EQ(opened[0].toLocalFile(), QString::fromStdString(home.downloads() + "/Tessmarn/Image"));
    EXPECT_EQ(opened[1].scheme(), "file");
    EXPECT_EQ(opened[1].toLocalFile(), records);
}

TEST_F(SystemPaneTest, ChooseButtonsTakeTheOpenPanelsFolderAndCancelChangesNothing) {
    const QString chosen = QString::fromStdString(home.home()) + "/chosen images";
    QDir().mkpath(chosen);
    SRSystemViewController pane;
    pane.show();
    const std::string before = fileBytes();
    {
        PanelAnswer cancel(
            [](QFileDialog* panel) { QMetaObject::invokeMethod(panel, "reject", Qt::QueuedConnection); });
        QTest::mouseClick(pane._imageButton, Qt::LeftButton);
        EXPECT_TRUE(cancel.done);
    }
    EXPECT_EQ(fileBytes(), before);
    EXPECT_EQ(pane._imageTextField->text(), FilePathManager::imageFolderPath());

    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    QString prompt;
    PanelAnswer choose([&](QFileDialog* panel) {
        mode = panel->fileMode();
        prompt = panel->labelText(QFileDialog::Accept);
        ChooseInPanel(panel, chosen);
    });
    QTest::mouseClick(pane._imageButton, Qt::LeftButton);
    ASSERT_TRUE(choose.done);
    EXPECT_EQ(mode, QFileDialog::Directory);
    EXPECT_EQ(prompt, "Choose");
    EXPECT_EQ(pane._imageTextField->text(), chosen);
    EXPECT_EQ(pane._imagePathControl->url(), QUrl::fromLocalFile(chosen));
    // The record folder is another key.
    const auto values = saved();
    EXPECT_EQ(values.at("kImagePath"), chosen.toStdString());
    EXPECT_EQ(values.count("kRecordPath"), 0u);
}

TEST_F(SystemPaneTest, PathControlMenuOffersChooseAndTheFolderOnly) {
    const QString deep = QString::fromStdString(home.home()) + "/a/b/c";
    QDir().mkpath(deep);
    FilePathManager::saveVideoFolderPath(deep);
    SRSystemViewController pane;
    pane.show();

    // On its own, the control lists the folder and every folder above it.
    SRPathControl plain;
    plain.setUrl(QUrl::fromLocalFile(deep));
    {
        std::unique_ptr<QMenu> menu = plain.menu();
        const QList<QAction*> items = menu->actions();
        ASSERT_GE(items.size(), 6);
        EXPECT_EQ(items[0]->text(), "Choose");
        EXPECT_TRUE(items[1]->isSeparator());
        EXPECT_EQ(items[2]->text(), "c");
        EXPECT_EQ(items[3]->text(), "b");
        EXPECT_EQ(items.back()->text(), "/");
        bool sent = false;
        QObject::connect(&plain, &SRPathControl::activated, [&sent] { sent = true; });
        items[3]->trigger();
        EXPECT_TRUE(sent);
        EXPECT_EQ(plain.url(), QUrl::fromLocalFile(QString::fromStdString(home.home()) + "/a/b"));
    }

    // The pane's control keeps the first three: choose, separator, the folder.
    std::unique_ptr<QMenu> menu = pane._recordPathControl->menu();
    const QList<QAction*> items = menu->actions();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[2]->text(), "c");
    FilePathManager::saveVideoFolderPath(QStringLiteral("/elsewhere"));
    items[2]->trigger();
    EXPECT_EQ(onDisk("kRecordPath"), deep.toStdString());

    // "Choose" opens the panel titled for the record folder; its folder is saved and shown.
    const QString other = QString::fromStdString(home.home()) + "/other";
    QDir().mkpath(other);
    QString title;
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    bool resolves = false;
    PanelAnswer choose([&](QFileDialog* panel) {
        title = panel->windowTitle();
        mode = panel->fileMode();
        resolves =
            !panel->testOption(QFileDialog::DontResolveSymlinks) && !panel->testOption(QFileDialog::ReadOnly);
        ChooseInPanel(panel, other);
    });
    // The menu's choice runs once the menu has closed.
    items[0]->trigger();
    QElapsedTimer clock;
    clock.start();
    while (pane._recordTextField->text() != other && clock.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    ASSERT_TRUE(choose.done);
    EXPECT_EQ(onDisk("kRecordPath"), other.toStdString());
    EXPECT_EQ(title, "Choose a directory of record");
    EXPECT_EQ(mode, QFileDialog::Directory);
    EXPECT_TRUE(resolves);
    EXPECT_EQ(pane._recordTextField->text(), other);
    EXPECT_EQ(pane._recordPathControl->url(), QUrl::fromLocalFile(other));
}

} // namespace
