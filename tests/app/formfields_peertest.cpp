// What a user types into the device forms is what the platform server holds, or nothing is
// sent: ports and channels the server's requests cannot hold (16 bits) are refused with a
// message, a camera's channel goes as the device numbers it (the dialog shows it one higher),
// and a directory added under another is made once, under it. Against the simulated platform
// server (peers/platform_server.py, pushing every change back), read through its own dump.
#include "DEVEvizuv.h"
#include "DevInfoWindowController.h"
#include "DeviceViewController.h"
#include "DirNameWindowController.h"
#include "SRDeviceConfigViewController.h"
#include "SRDeviceViewController.h"
#include "SRDirectoryViewController.h"
#include "SRManagerViewController.h"
#include "SornaAppDelegate.h"
#include "login_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QItemSelectionModel>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

namespace {

using apptest::WaitEvents;

// Site(1) { Gate(2, an IP camera on its device's first channel, 0) }, Shop(3).
const char* const kNodes =
    R"([{"id": 1, "parent": 0, "type": 0, "name": "Site"},
        {"id": 2, "parent": 1, "type": 3, "name": "Gate", "dev_id": "ipc-2", "vendor": 2060, "conn_mode": 0,
         "dev_type": 1, "conn": "VendorId=2060,DevId=,DevIp=127.0.0.1,DevPort=8000,DevUserName=admin,DevUserPwd=pw,DevChNo=0,DevStreamNo=0"},
        {"id": 3, "parent": 0, "type": 0, "name": "Shop"}])";

// Answers every alert (kept as "informative text") and hands the next modal dialog to the
// handler set for it.
class Modals {
  public:
    Modals() {
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start(10);
    }
    std::function<void(QWidget*)> dialog;
    std::vector<QString> alerts;
    bool waitAlert(const QString& text) {
        return WaitEvents([&] { return std::find(alerts.begin(), alerts.end(), text) != alerts.end(); });
    }

  private:
    void poll() {
        QWidget* w = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            alerts.push_back(box->informativeText());
            box->buttons().front()->click();
        } else if (w != nullptr && w != last_ && dialog) {
            last_ = w;
            dialog(w);
        }
    }
    QTimer timer_;
    QPointer<QWidget> last_;
};

class FormFieldsPeer : public apptest::AppPeerTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ServeAndLogIn(server_, "fay", "Fay-pw-77", kNodes));
        section_ = std::make_unique<SRManagerViewController>();
        section_->resize(1000, 700);
        section_->show();
        ASSERT_TRUE(WaitEvents([&] { return Find(2).isValid(); }));
    }
    void TearDown() override {
        section_.reset();
        CloseWindows();
        LogOut();
    }
    DeviceViewController* tree() { return section_->viewController(); }
    QModelIndex Find(uint64_t id) { return tree()->model()->indexOfNode(0, id); }
    void Select(uint64_t id) {
        tree()->outlineView()->selectionModel()->setCurrentIndex(Find(id),
                                                                 QItemSelectionModel::ClearAndSelect);
    }
    // The user's nodes as the server holds them.
    std::vector<QJsonObject> Held() {
        const QJsonObject dump =
            QJsonDocument::fromJson(QByteArray::fromStdString(server_.Command(R"({"cmd": "dump"})")))
                .object();
        std::vector<QJsonObject> out;
        for (const QJsonValue& v : dump.value("tree")
                                       .toObject()
                                       .value("users")
                                       .toObject()
                                       .value("fay")
                                       .toObject()
                                       .value("nodes")
                                       .toArray()) {
            out.push_back(v.toObject());
        }
        return out;
    }
    // "parent:type:port:channel" of each node of that name the server holds.
    std::vector<std::string> HeldNamed(const QString& name) {
        std::vector<std::string> out;
        for (const QJsonObject& n : Held()) {
            if (n.value("name").toString() == name) {
                out.push_back(std::to_string(n.value("parent").toInt()) + ":" +
                              std::to_string(n.value("type").toInt()) + ":" +
                              std::to_string(n.value("port").toInt()) + ":" +
                              std::to_string(n.value("channel").toInt()));
            }
        }
        return out;
    }
    size_t Sent(uint32_t func) { return server_.Received(func).size(); }
    // Fills the manager's add form (IP) and presses OK.
    SRDeviceViewController* AddThroughForm(const QString& name, const QString& port, int devType,
                                           const QString& channel) {
        QTest::mouseClick(section_->addIPBt(), Qt::LeftButton);
        SRDeviceViewController* form = section_->deviceViewController();
        form->nameTextField()->setText(name);
        form->ipOrSRIDTextField()->setText("127.0.0.1");
        form->portTextField()->setText(port);
        form->passwordTextField()->setText("pw");
        form->devTypeMatrix()->button(devType)->setChecked(true);
        form->onTapDevType();
        form->channelNoOrNumTextField()->setText(channel);
        QTest::mouseClick(form->saveButton(), Qt::LeftButton);
        return form;
    }

    static constexpr uint32_t kAddDev = 0x30231;
    static constexpr uint32_t kAddCamera = 0x30234;
    static constexpr uint32_t kModify = 0x30235;
    clienttest::PlatformServer server_;
    apptest::FreshHome home_;
    Modals modals_;
    std::unique_ptr<SRManagerViewController> section_;
};

TEST_F(FormFieldsPeer, NumbersTheServerCannotHoldAreRefusedAndNothingIsSent) {
    struct Case {
        const char* port;
        int devType; // 0 "Device", 1 "Camera Lens"
        const char* channel;
        const char* alert;
    };
    const Case refused[] = {
        {"70000", 0, "4", "The Port Must Be Between 1 And 65535"},
        {"0", 0, "4", "The Port Can Not Be Empty"},
        {"80", 0, "65536", "The Number Of Channels Must Be Between 1 And 65535"},
        {"80", 1, "65535", "The Channel Number Must Be Between 0 And 65534"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.alert);
        modals_.alerts.clear();
        AddThroughForm("Refused", c.port, c.devType, c.channel);
        ASSERT_TRUE(modals_.waitAlert(c.alert));
        EXPECT_EQ(modals_.alerts.size(), 1u);
    }

    // The configuration pane's edit form of Gate ("Modify Connect Param") with port 70000.
    modals_.alerts.clear();
    Select(2);
    auto* pane = qobject_cast<SRDeviceConfigViewController*>(section_->deviceCfgViewController());
    ASSERT_NE(pane, nullptr);
    QTest::mouseClick(pane->actionButton(10), Qt::LeftButton);
    SRDeviceViewController* edit = nullptr;
    ASSERT_TRUE(WaitEvents([&] {
        edit = pane->rightLayoutView()->findChild<SRDeviceViewController*>();
        return edit != nullptr && edit->isVisible();
    }));
    edit->portTextField()->setText("70000");
    QTest::mouseClick(edit->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(modals_.waitAlert("The Port Must Be Between 1 And 65535"));

    // The tree's connection dialog: the same check; the dialog stays until it is cancelled.
    modals_.alerts.clear();
    QString shown;
    modals_.dialog = [&](QWidget* w) {
        auto* d = static_cast<DevInfoWindowController*>(w);
        shown = d->deviceChannelTextField->text();
        d->devicePortTextField->setText("70000");
        d->okButton->click();
        // Cancelled once the refusal was read.
        auto* poll = new QTimer(d);
        QObject::connect(poll, &QTimer::timeout, d, [this, d] {
            if (!modals_.alerts.empty()) {
                d->_cancel->click();
            }
        });
        poll->start(10);
    };
    tree()->onModifyConnectParam();
    // The node's connection is read on a worker first; then the dialog runs until cancelled.
    ASSERT_TRUE(WaitEvents([&] {
        return !shown.isEmpty() && !modals_.alerts.empty() && QApplication::activeModalWidget() == nullptr;
    }));
    EXPECT_EQ(modals_.alerts, std::vector<QString>{"The Port Must Be Between 1 And 65535"});
    EXPECT_EQ(shown, QStringLiteral("1")) << "Gate's channel 0 shown one higher";

    WaitEvents([] { return false; }, 300);
    EXPECT_EQ(Sent(kAddDev) + Sent(kAddCamera) + Sent(kModify), 0u) << "nothing was sent";
    EXPECT_TRUE(HeldNamed("Refused").empty());
}

TEST_F(FormFieldsPeer, WhatIsTypedIsWhatTheServerHolds) {
    // A DVR at the highest port: the server numbers its cameras from 0, as the device does.
    AddThroughForm("Recorder", "65535", 0, "2");
    ASSERT_TRUE(modals_.waitAlert("Add Success"));
    EXPECT_EQ(HeldNamed("Recorder"), std::vector<std::string>{"0:1:65535:2"});
    int dvr = 0;
    for (const QJsonObject& n : Held()) {
        dvr = n.value("name").toString() == "Recorder" ? n.value("id").toInt() : dvr;
    }
    const std::string under = std::to_string(dvr) + ":2:65535:";
    EXPECT_EQ(HeldNamed("Recorder 1"), std::vector<std::string>{under + "0"});
    EXPECT_EQ(HeldNamed("Recorder 2"), std::vector<std::string>{under + "1"});

    // A camera on its device's first channel, typed as the device numbers it.
    modals_.alerts.clear();
    AddThroughForm("Porch", "8001", 1, "0");
    ASSERT_TRUE(modals_.waitAlert("Add Success"));
    EXPECT_EQ(HeldNamed("Porch"), std::vector<std::string>{"0:2:8001:0"});

    // The tree's dialog under Site: the channel typed one higher, 1 for the first.
    modals_.alerts.clear();
    Select(1);
    modals_.dialog = [](QWidget* w) {
        auto* d = static_cast<DevInfoWindowController*>(w);
        d->devNameTextField->setText("Yard cam");
        d->deviceIPTextField->setText("127.0.0.1");
        d->devicePortTextField->setText("8002");
        d->deviceUserTextField->setText("admin");
        d->deviceChannelTextField->setText("1");
        d->okButton->click();
    };
    tree()->onAddCamera();
    ASSERT_TRUE(modals_.waitAlert("Add Success"));
    EXPECT_EQ(HeldNamed("Yard cam"), std::vector<std::string>{"1:2:8002:0"});

    // Gate's dialog saved as it opened: the server's record is unchanged.
    modals_.alerts.clear();
    QJsonObject before;
    for (const QJsonObject& n : Held()) {
        before = n.value("id").toInt() == 2 ? n : before;
    }
    Select(2);
    modals_.dialog = [](QWidget* w) { static_cast<DevInfoWindowController*>(w)->okButton->click(); };
    tree()->onModifyConnectParam();
    ASSERT_TRUE(modals_.waitAlert("Modify Success"));
    QJsonObject after;
    for (const QJsonObject& n : Held()) {
        after = n.value("id").toInt() == 2 ? n : after;
    }
    EXPECT_EQ(after.value("conn").toString(), before.value("conn").toString());
}

// Through the manager's directory pane and through the tree's dialog: one directory each,
// under the chosen one, on the server and in the tree.
TEST_F(FormFieldsPeer, ADirectoryIsMadeOnceUnderTheChosenOne) {
    Select(1);
    QTest::mouseClick(section_->addDirBt(), Qt::LeftButton);
    SRDirectoryViewController* pane = section_->directoryViewController();
    ASSERT_NE(pane, nullptr);
    pane->nameTextField()->setText("Back room");
    QTest::mouseClick(pane->okButton(), Qt::LeftButton);
    ASSERT_TRUE(modals_.waitAlert("Add Success"));
    EXPECT_EQ(HeldNamed("Back room"), std::vector<std::string>{"1:0:0:0"});

    Select(3);
    modals_.dialog = [](QWidget* w) {
        auto* d = static_cast<DirNameWindowController*>(w);
        d->nameTextField()->setText("Store room");
        d->addButton()->click();
    };
    tree()->onAddDirectory();
    ASSERT_TRUE(modals_.waitAlert("Add Directory Success"));
    EXPECT_EQ(HeldNamed("Store room"), std::vector<std::string>{"3:0:0:0"});

    // The tree follows the server's pushes: one row of each, under its parent.
    for (const auto& [name, parent] : {std::pair{QStringLiteral("Back room"), QStringLiteral("Site")},
                                       std::pair{QStringLiteral("Store room"), QStringLiteral("Shop")}}) {
        SCOPED_TRACE(name.toStdString());
        QModelIndexList rows;
        EXPECT_TRUE(WaitEvents([&] {
            rows = tree()->model()->match(tree()->model()->index(0, 0), Qt::DisplayRole, name, -1,
                                          Qt::MatchExactly | Qt::MatchRecursive);
            return !rows.isEmpty();
        }));
        WaitEvents([] { return false; }, 600); // a second push would land within three ticks
        rows = tree()->model()->match(tree()->model()->index(0, 0), Qt::DisplayRole, name, -1,
                                      Qt::MatchExactly | Qt::MatchRecursive);
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows[0].parent().data().toString(), parent);
    }
}

} // namespace
