// Texts a user reads: the English string table's words for keys whose wording slipped (the
// keys stay, the windows look them up by them), the texts shown as written, the recording
// alert that keeps "H.264" on one line, and the local record window's column titles.
#include "RecordWindowController.h"
#include "SRLocalizable.h"
#include "qtapp_helper.h"

#include <QAbstractItemModel>
#include <QTableView>
#include <QTextBoundaryFinder>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

TEST(StringTable, KeysThatSlippedShowTheWordsTheyMean) {
    const struct {
        const char* key;
        const char* shown;
    } cases[] = {
        {"Mofify the connection parameters", "Modify the connection parameters"},
        {"Addd Failed", "Add Failed"},
        {"Please Click The Tittle Search Result", "Please Click The Title \"Search Result\""},
        {"Use for get back password", "Used to get back the password"},
        {"The Two Password Differ", "The Two Passwords Differ"},
        {"Two Password differ", "The two passwords differ"},
        {"Password At Least six characters", "The Password Needs At Least Six Characters"},
        {"at least choose one alarm type", "Choose at least one alarm type"},
        {"at least choose one alarm type!", "Choose at least one alarm type!"},
        {"Please choose a device(except the channel of dvr)",
         "Please choose a device (except a channel of a DVR)"},
        {"Please choose the device(except the channel of DVR)",
         "Please choose a device (except a channel of a DVR)"},
        {"Please first Lift The Defence", "Please Cancel The Alarm First"},
        {"Are You Sure Delete the Node", "Are you sure you want to delete the node?"},
        {"Modify Ip Address", "Modify IP Address"},
        {"StartTime", "Start Time"},
        {"EndTime", "End Time"},
        {"FileType", "File Type"},
        {"RealTime", "Real Time"},
        {"grouping management devices,include functions of add,delete,modify and configure devices",
         "Manage devices in groups: add, delete, modify and configure devices"},
        {"set the common parameters of client", "Set the common parameters of the client"},
        // Keys without slips, and texts shown as written, are shown as they are.
        {"Modify The Name", "Modify The Name"},
        {"Image save", "Image save"},
        {"Search Fail:", "Search Fail:"},
        {"No such key", "No such key"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SRLocalizedString(c.key).toStdString(), c.shown);
        EXPECT_EQ(SRLocalizedString(QString::fromUtf8(c.key)).toStdString(), c.shown);
    }
}

// Where a line may break, as Qt's text layout finds it.
std::vector<int> BreakPositions(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, text);
    std::vector<int> at;
    while (finder.toNextBoundary() != -1) {
        at.push_back(static_cast<int>(finder.position()));
    }
    return at;
}

TEST(StringTable, TheRecordingAlertNeverBreaksH264) {
    const char* key =
        "Operating Record Failed: the video of this channel is not H.264 and cannot be recorded";
    // The plain text would break after "H.", which put "264" on the alert's next line.
    const QString plain = QString::fromUtf8(key);
    const int dot = static_cast<int>(plain.indexOf(QStringLiteral("H.264")));
    const std::vector<int> plainBreaks = BreakPositions(plain);
    ASSERT_NE(std::find(plainBreaks.begin(), plainBreaks.end(), dot + 2), plainBreaks.end());

    const QString shown = SRLocalizedString(key);
    EXPECT_EQ(QString(shown).remove(QChar(0x2060)), plain) << "the same words";
    const int at = static_cast<int>(shown.indexOf(QStringLiteral("H.")));
    ASSERT_GE(at, 0);
    const int end = static_cast<int>(shown.indexOf(QStringLiteral("264"), at)) + 3;
    for (int b : BreakPositions(shown)) {
        EXPECT_FALSE(b > at && b < end) << "a break inside H.264 at " << b;
    }
}

TEST(LocalRecordWindowTexts, ColumnsHaveTitlesAndKeepTheirIdentifiers) {
    apptest::FreshHome home;
    RecQueryViewController pane;
    QAbstractItemModel* model = pane.fileTableView()->model();
    ASSERT_EQ(model->columnCount(), 2);
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), "Name");
    EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), "Start Time");
    EXPECT_EQ(model->headerData(0, Qt::Horizontal, RecQueryViewController::kColumnIdentifierRole).toString(),
              "name");
    EXPECT_EQ(model->headerData(1, Qt::Horizontal, RecQueryViewController::kColumnIdentifierRole).toString(),
              "starttime");
}

} // namespace
