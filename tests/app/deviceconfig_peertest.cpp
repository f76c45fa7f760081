// The device configuration pane, the alarm settings and the alarm log after a real login
// against the simulated platform server (peers/platform_server.py): what the server receives
// for each action, what its answers show, and the pane disabled while a request is out.
#include "DEVEvizuv.h"
#include "DeviceViewController.h"
#include "KXMacDevice.h"
#include "LoginWindowController.h"
#include "SR2AlertSetViewController.h"
#include "SRAlertInfoViewController.h"
#include "SRDeviceConfigViewController.h"
#include "SRDirectoryViewController.h"
#include "SRManagerViewController.h"
#include "SRServerInfo.h"
#include "SornaAppDelegate.h"
#include "login_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <cstring>

namespace {

using apptest::WaitEvents;

// The account: a folder with an IP camera, a DVR with a channel and an armed camera; a second
// folder; arming state and alarm records as the server keeps them.
const char* const kUser = R"({"cfg": {"password": "Cfg-pw-8", "belongs": true, "all_pop": 1,
  "nodes": [
    {"id": 1, "parent": 0, "type": 0, "name": "Site"},
    {"id": 2, "parent": 1, "type": 3, "name": "Gate", "dev_id": "ipc-2", "vendor": 2060, "conn_mode": 0,
     "dev_type": 1, "conn": "VendorId=2060,DevId=,DevIp=127.0.0.1,DevPort=8000,DevUserName=admin,DevUserPwd=pw,DevChNo=0,DevStreamNo=0"},
    {"id": 3, "parent": 1, "type": 1, "name": "Recorder", "dev_id": "dvr-3", "vendor": 2060, "conn_mode": 0,
     "dev_type": 0, "conn": "VendorId=2060,DevId=,DevIp=127.0.0.1,DevPort=8001,DevUserName=admin,DevUserPwd=pw,DevChNo=0,DevStreamNo=0"},
    {"id": 4, "parent": 3, "type": 2, "name": "ch 1", "dev_id": "dvr-3-1", "vendor": 2060, "conn_mode": 0,
     "dev_type": 1, "conn": "VendorId=2060,DevId=,DevIp=127.0.0.1,DevPort=8001,DevUserName=admin,DevUserPwd=pw,DevChNo=4,DevStreamNo=0"},
    {"id": 5, "parent": 1, "type": 3, "name": "Armed", "dev_id": "ipc-5", "arming": 1, "vendor": 2060, "conn_mode": 0,
     "dev_type": 1, "conn": "VendorId=2060,DevId=,DevIp=127.0.0.1,DevPort=8002,DevUserName=admin,DevUserPwd=pw,DevChNo=0,DevStreamNo=0"},
    {"id": 9, "parent": 0, "type": 0, "name": "Shop"}],
  "arming": {"ipc-2": {"types": "1,3", "arm_state": 0, "notify": [[2, "13800000001"], [2, "13800000002"]]},
             "ipc-5": {"types": "2", "arm_state": 1, "notify": [[1, "elsewhere"]]}},
  "alarms": [
    {"id": "a1", "dev_id": "ipc-2", "name": "Gate", "type": 7, "state": 0, "time": [2016, 3, 5, 8, 9, 0],
     "info": "<b>hot</b>\nline2"},
    {"id": "a2", "dev_id": "ipc-5", "name": "Armed", "type": 2, "state": 0, "time": [2017, 11, 22, 23, 4, 5],
     "info": "motion"}]}})";

// Function codes used to filter the server's received log. The tests read the bodies sent under
// each one.
constexpr uint32_t kArmSet = 0x30218;
constexpr uint32_t kArmCancel = 0x30219;
constexpr uint32_t kSetNotify = 0x3021A;
constexpr uint32_t kCancelNotify = 0x3021B;
constexpr uint32_t kArmSetWithToken = 0x30226;

// A zero-padded text field of a request body.
std::string FieldAt(const std::vector<uint8_t>& body, size_t at, size_t size) {
    // Returns "<short>" when the body ends before the field, so a wrong offset shows as a readable
    // mismatch. strnlen stops at the first zero byte or after size bytes. For example,
    // FieldAt(body, 4, 32) over "ipc-2" followed by zeros gives "ipc-2".
    if (body.size() < at + size) {
        return "<short>";
    }
    const char* p = reinterpret_cast<const char*>(body.data() + at);
    return std::string(p, strnlen(p, size));
}
// Copies four bytes in host byte order. A body too short to hold them gives 0.
int32_t IntAt(const std::vector<uint8_t>& body, size_t at) {
    int32_t v = 0;
    if (body.size() >= at + 4) {
        memcpy(&v, body.data() + at, 4);
    }
    return v;
}

// Every modal box answered: "text|informative" kept; the button with the wanted title is
// pressed, or the only one.
class Answerer {
  public:
    // The timer polls every 10 ms. It fires only while an event loop runs, which includes
    // WaitEvents and the nested loop of a modal box's exec.
    Answerer() {
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start(10);
    }
    // One entry per poll that found a box, as "text|informative".
    std::vector<QString> seen;
    // Title of the button to press. Tests switch it to Cancel or Delete before the action.
    QString button = QStringLiteral("OK");
    bool waitFor(size_t count) {
        return WaitEvents([&] { return seen.size() >= count; });
    }

  private:
    void poll() {
        // Only a QMessageBox that is the active modal widget is handled. Anything else is left
        // alone.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            return;
        }
        seen.push_back(box->text() + "|" + box->informativeText());
        for (QAbstractButton* b : box->buttons()) {
            // A box with a single button is answered whatever its title. With several buttons and
            // none matching, nothing is clicked and the box stays up.
            if (b->text() == button || box->buttons().size() == 1) {
                b->click();
                return;
            }
        }
    }
    QTimer timer_;
};

class DeviceConfigPeer : public apptest::AppPeerTest {
  protected:
    // Serving the account, logging in and opening the section happen here, so every test starts
    // with the manager shown and the tree loaded.
    void SetUp() override {
        ASSERT_TRUE(Serve(server_, apptest::DemoTreeWith(kUser)));
        LoginAndOpen();
    }
    void TearDown() override {
        // The static hooks are cleared because their lambdas capture the finished test's locals.
        // No later pane can then call into them.
        SRDeviceConfigViewController::setDeviceFormMaker(nullptr);
        SRDeviceConfigViewController::setRenamePaneMaker(nullptr);
        // Answers still on their way are waited for, so none lands after the section is gone.
        if (section_ && config()) {
            WaitEvents([&] { return config()->pendingRequests() == 0; });
        }
        // The section is released before the windows close and the client logs out.
        section_.reset();
        CloseWindows();
        LogOut();
    }
    void LoginAndOpen() {
        ASSERT_NO_FATAL_FAILURE(LogInThroughWindow("cfg", "Cfg-pw-8"));
        section_ = std::make_unique<SRManagerViewController>();
        // A fixed size gives the tree and the right area room, so the clicks aimed at visual
        // rectangles land on real rows.
        section_->resize(1100, 700);
        section_->show();
        // Node 5 appearing in the model means the account's tree has arrived from the server.
        ASSERT_TRUE(WaitEvents([&] { return Find(5).isValid(); }));
    }
    DeviceViewController* tree() { return section_->viewController(); }
    SRDeviceConfigViewController* config() {
        return qobject_cast<SRDeviceConfigViewController*>(section_->deviceCfgViewController());
    }
    QModelIndex Find(uint64_t id) { return tree()->model()->indexOfNode(0, id); }
    // Selects the node as a click on its row does; the manager then shows the pane.
    void Select(uint64_t id) {
        QTreeView* ov = tree()->outlineView();
        const QModelIndex at = Find(id);
        // Ancestors are expanded and the row scrolled into view, because visualRect is empty for a
        // row that is not shown and the click would miss.
        for (QModelIndex p = at.parent(); p.isValid(); p = p.parent()) {
            ov->expand(p);
        }
        ov->scrollTo(at);
        QTest::mouseClick(ov->viewport(), Qt::LeftButton, {}, ov->visualRect(at).center());
        // The click must make that node the tree's current item and show the config pane.
        // Otherwise the helper fails with the id in the message.
        ASSERT_TRUE(tree()->currentItem() && tree()->currentItem()->nodeId() == id) << id;
        ASSERT_NE(config(), nullptr);
        ASSERT_TRUE(config()->isVisible());
    }
    // Clicks the config pane's action button with the given tag (10 to 14).
    void Press(int tag) { QTest::mouseClick(config()->actionButton(tag), Qt::LeftButton); }
    SR2AlertSetViewController* alarmPane() { return config()->alertSetViewController(); }
    // Selects the node and waits for the alarm pane to show its arm information.
    void ShowArmInfo(uint64_t id) {
        // The item shown before is kept, so the wait can tell the new answer from the old one.
        // Selecting the node already shown would not change it, which is why tests first show
        // another node.
        auto before = alarmPane()->alarmItem();
        Select(id);
        ASSERT_TRUE(WaitEvents(
            [&] { return alarmPane()->alarmItem() != before && alarmPane()->pendingRequests() == 0; }));
    }
    std::string Ticked() {
        std::string out;
        // Codes 1 to 5 become one character each. For example, the server's "1,3" shows as
        // "10100".
        for (int code = 1; code <= 5; ++code) {
            out += alarmPane()->alarmTypeButton(code)->isChecked() ? '1' : '0';
        }
        return out;
    }
    void Tick(const std::string& pattern) {
        for (int code = 1; code <= 5; ++code) {
            QCheckBox* box = alarmPane()->alarmTypeButton(code);
            if (box->isChecked() != (pattern[static_cast<size_t>(code - 1)] == '1')) {
                // Only boxes whose state differs are clicked, near the left edge where the
                // indicator sits. The final pattern is then asserted.
                QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
            }
        }
        ASSERT_EQ(Ticked(), pattern);
    }
    std::vector<QString> SmsRows() {
        std::vector<QString> rows;
        SRColumnTableModel* m = alarmPane()->smsModel();
        for (int r = 0; r < m->rowCount(); ++r) {
            // Each row becomes its first column and the phone number, joined by a colon.
            rows.push_back(m->data(m->index(r, 0)).toString() + ":" + m->data(m->index(r, 1)).toString());
        }
        return rows;
    }

    clienttest::PlatformServer server_;
    apptest::FreshHome home_;
    // Held in a unique_ptr so TearDown can release the section at a chosen point, before the
    // windows close.
    std::unique_ptr<SRManagerViewController> section_;
};

TEST_F(DeviceConfigPeer, EditConnectionAndRenameGoToTheServer) {
    Answerer answers;
    // Node 4 is the DVR channel.
    Select(4);
    const char* const titles[] = {"Modify Connect Param", "Modify The Name", "Set Alarm and Defence",
                                  "Alarm Logging", "Delete"};
    // Tags 10 to 14 are the five action buttons, each in a 12-pixel font.
    for (int tag = 10; tag <= 14; ++tag) {
        EXPECT_EQ(config()->actionButton(tag)->text(), QString::fromUtf8(titles[tag - 10]));
        EXPECT_EQ(config()->actionButton(tag)->font().pixelSize(), 12);
    }
    // A DVR channel and a directory cannot have their connection edited.
    KXSDevNodePtr formNode;
    std::function<void(KXSDevNodePtr)> formDone;
    // The hook records the node and the completion callback and returns an empty placeholder
    // widget. The test then plays the form's part by calling the callback itself.
    SRDeviceConfigViewController::setDeviceFormMaker(
        [&](QWidget* parent, const KXSDevNodePtr& item, std::function<void(KXSDevNodePtr)> done) {
            formNode = item;
            formDone = std::move(done);
            return new QWidget(parent);
        });
    // The channel (4) and the folder (1) are both refused with the same note, and the form is
    // never built.
    for (uint64_t id : {4u, 1u}) {
        Select(id);
        const size_t shown = answers.seen.size();
        Press(10);
        ASSERT_TRUE(answers.waitFor(shown + 1));
        EXPECT_EQ(answers.seen.back(), "Note|Please choose a device (except a channel of a DVR)") << id;
        EXPECT_FALSE(formNode) << id;
    }
    // After the refusals the parameter icon shows d9.png and is the selected image.
    EXPECT_EQ(config()->paramIconImageView()->property("imageName").toString(), "d9.png");
    EXPECT_EQ(config()->selectImageView(), config()->paramIconImageView());

    // The form gets the node with the connection the server holds; its output goes out.
    Select(2);
    Press(10);
    // Node 2 is the IP camera. Its address and port 8000 come from the conn string the server
    // holds.
    ASSERT_TRUE(WaitEvents([&] { return formNode != nullptr; }));
    EXPECT_EQ(formNode->nodeId(), 2u);
    EXPECT_EQ(formNode->sAddress(), "127.0.0.1");
    EXPECT_EQ(formNode->iPort(), 8000);
    // Only the form placeholder sits directly in the right area.
    EXPECT_EQ(config()->rightLayoutView()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size(), 1);
    auto out = std::make_shared<KXSDevNodeItem>();
    out->setNodeType(KXSNodeTypeIpc);
    out->setSAddress("127.0.0.2");
    out->setIPort(8123);
    out->setSUserId("admin");
    out->setSUserPwd("pw2");
    const size_t before = answers.seen.size();
    // Calling the completion as a form would sends the edited node. The body carries node id 2 at
    // offset 4 and the new address in the 128-byte field at 40.
    formDone(out);
    ASSERT_TRUE(answers.waitFor(before + 1));
    EXPECT_EQ(answers.seen.back(), "Note|Modify Success");
    auto sent = server_.Received(0x30235);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(IntAt(sent[0].body, 4), 2);
    EXPECT_EQ(FieldAt(sent[0].body, 40, 128), "127.0.0.2");

    // The rename pane follows the tree: opened on one node, it is opened again for each node
    // chosen while it is on show, with that node's name in its field, so OK renames the node
    // the user sees selected, never one chosen before.
    SRDeviceConfigViewController::setRenamePaneMaker(
        [](QWidget* parent, const KXSDevNodePtr& item, std::function<void(QString)> done) -> QWidget* {
            // The real rename pane is built, so its field and OK button act as they would for a
            // user.
            return SRDirectoryViewController::renamePane(parent, item, std::move(done));
        });
    auto renamePane = [&] { return qobject_cast<SRDirectoryViewController*>(config()->renamePane()); };
    auto shownInRightArea = [&] {
        int shown = 0;
        for (QWidget* w : config()->rightLayoutView()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            shown += w->isVisible() ? 1 : 0;
        }
        return shown;
    };
    Select(9);
    Press(11);
    ASSERT_NE(renamePane(), nullptr);
    EXPECT_EQ(renamePane()->item()->nodeId(), 9u);
    EXPECT_EQ(renamePane()->nameTextField()->text(), "Shop");
    EXPECT_EQ(config()->nameIconImageView()->property("imageName").toString(), "d9.png");
    EXPECT_EQ(config()->paramIconImageView()->property("imageName").toString(), "d10.png");
    // Text typed for node 9 is dropped when node 1 is chosen. The pane is rebuilt with "Site", and
    // it is the only visible widget in the right area.
    renamePane()->nameTextField()->setText(QStringLiteral("Depot"));
    Select(1);
    ASSERT_NE(renamePane(), nullptr);
    EXPECT_EQ(renamePane()->item()->nodeId(), 1u);
    EXPECT_EQ(renamePane()->nameTextField()->text(), "Site");
    EXPECT_TRUE(renamePane()->isVisible());
    EXPECT_EQ(shownInRightArea(), 1);
    EXPECT_EQ(config()->nameIconImageView()->property("imageName").toString(), "d9.png");
    renamePane()->nameTextField()->setText(QStringLiteral("Yard"));
    QTest::mouseClick(renamePane()->okButton(), Qt::LeftButton);
    ASSERT_TRUE(answers.waitFor(before + 2));
    EXPECT_EQ(answers.seen.back(), "Note|Modify Success");
    // A rename may travel under either of two function codes, so both logs are merged. Exactly one
    // request must be there: node 1 at offset 4 and the name in the 32-byte field at 8.
    auto renames = server_.Received(0x30207);
    for (auto& p : server_.Received(0x30236)) {
        renames.push_back(p);
    }
    ASSERT_EQ(renames.size(), 1u);
    EXPECT_EQ(IntAt(renames[0].body, 4), 1);
    EXPECT_EQ(FieldAt(renames[0].body, 8, 32), "Yard");
    ASSERT_TRUE(WaitEvents([&] { return tree()->model()->data(Find(1)).toString() == "Yard"; }));
    // Node 9 keeping "Shop" confirms the earlier "Depot" never went out.
    EXPECT_EQ(tree()->model()->data(Find(9)).toString(), "Shop");
    // The tree's reload after the rename keeps the pane on the same node.
    ASSERT_NE(renamePane(), nullptr);
    EXPECT_EQ(renamePane()->item()->nodeId(), 1u);

    // Choosing the root closes it.
    QTreeView* ov = tree()->outlineView();
    // The root node is clicked directly, without the Select helper's current-item assertion.
    const QModelIndex root = tree()->model()->indexOfNode(KXSNodeTypeRoot, 0);
    QTest::mouseClick(ov->viewport(), Qt::LeftButton, {}, ov->visualRect(root).center());
    EXPECT_EQ(renamePane(), nullptr);
    EXPECT_TRUE(WaitEvents([&] { return shownInRightArea() == 0; }));
}

TEST_F(DeviceConfigPeer, DeleteAsksFirstAndOnlyDeleteSendsTheRequest) {
    Answerer answers;
    Select(9);
    // The first attempt answers the confirmation with Cancel. The box names the node, and nothing
    // may be sent.
    answers.button = QStringLiteral("Cancel");
    Press(14);
    ASSERT_TRUE(answers.waitFor(1));
    EXPECT_EQ(answers.seen[0], "Note|Device:Shop,Are you sure you want to delete the node?");
    // 200 of event time lets a wrongly sent delete reach the server before it is counted.
    WaitEvents([] { return false; }, 200);
    EXPECT_EQ(server_.Received(0x30232).size(), 0u);

    answers.button = QStringLiteral("Delete");
    Press(14);
    // seen holds the cancelled confirmation, the second confirmation and then the result, so the
    // result is entry 2.
    ASSERT_TRUE(answers.waitFor(3));
    EXPECT_EQ(answers.seen[2], "Note|Delete Success");
    auto sent = server_.Received(0x30232);
    ASSERT_EQ(sent.size(), 1u);
    // The body carries node id 9 at offset 4, and the node then leaves the tree.
    EXPECT_EQ(IntAt(sent[0].body, 4), 9);
    EXPECT_TRUE(WaitEvents([&] { return !Find(9).isValid(); }));
}

TEST_F(DeviceConfigPeer, AlarmSettingsShowTheServersStateAndSendTheTickedTypes) {
    Answerer answers;
    Select(9);
    // Tag 12 opens the alarm settings pane.
    Press(12);
    SR2AlertSetViewController* pane = alarmPane();
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(pane->isVisible());
    EXPECT_EQ(pane->smsModel()->headerData(1, Qt::Horizontal).toString(), "phone number");
    EXPECT_EQ(pane->msgBox()->title(), "SMS Notifications");

    // "1,3" ticks boxes 1 and 3; no type-1 target shows "Stop"; the SMS numbers are listed.
    ShowArmInfo(2);
    EXPECT_EQ(Ticked(), "10100");
    EXPECT_TRUE(pane->pushStopCell()->isChecked());
    // Each row pairs a list index with one of the two SMS numbers the server holds for ipc-2.
    EXPECT_EQ(SmsRows(), (std::vector<QString>{"1:13800000001", "2:13800000002"}));

    // Ticked 5 then 2 go out as "2,5".
    Tick("00000");
    Tick("00001");
    Tick("01001");
    QTest::mouseClick(pane->setAlarmButton(), Qt::LeftButton);
    ASSERT_TRUE(answers.waitFor(1));
    EXPECT_EQ(answers.seen[0], "Note|Modify Success");
    auto sets = server_.Received(kArmSet);
    ASSERT_EQ(sets.size(), 1u);
    // The body carries the device id in the 32-byte field at 4 and the type list in the 64-byte
    // field at 36.
    EXPECT_EQ(FieldAt(sets[0].body, 4, 32), "ipc-2");
    EXPECT_EQ(FieldAt(sets[0].body, 36, 64), "2,5");

    // An armed node must be disarmed first; a type-1 target shows "Start".
    ShowArmInfo(5);
    EXPECT_EQ(Ticked(), "01000");
    EXPECT_TRUE(pane->pushStartCell()->isChecked());
    QTest::mouseClick(pane->setAlarmButton(), Qt::LeftButton);
    ASSERT_TRUE(answers.waitFor(2));
    EXPECT_EQ(answers.seen[1], "Note|Please Cancel The Alarm First");
    // The refusal happens locally: the count of set requests stays at one.
    EXPECT_EQ(server_.Received(kArmSet).size(), 1u);

    // Cancel Alarm waits on the server off the GUI thread, the pane disabled meanwhile.
    ASSERT_NE(server_.Command(R"({"cmd": "set", "slow_ms": 400})"), "");
    QTest::mouseClick(pane->cancelAlarmButton(), Qt::LeftButton);
    EXPECT_FALSE(pane->isEnabled());
    EXPECT_EQ(config()->pendingRequests(), 0);
    EXPECT_EQ(pane->pendingRequests(), 1);
    ASSERT_TRUE(answers.waitFor(3));
    EXPECT_EQ(answers.seen[2], "Note|Modify Success");
    EXPECT_TRUE(pane->isEnabled());
    // After a successful cancel every box is cleared.
    EXPECT_EQ(Ticked(), "00000");
    // The delay is reset so later steps answer promptly.
    ASSERT_NE(server_.Command(R"({"cmd": "set", "slow_ms": 0})"), "");
    auto cancels = server_.Received(kArmCancel);
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(FieldAt(cancels[0].body, 4, 32), "ipc-5");

    // A failed query keeps the last information on show.
    auto shown = pane->alarmItem();
    // The server is told to answer that function with result 13. Selecting node 2 then leaves the
    // previously shown item in place.
    ASSERT_NE(server_.Command(R"({"cmd": "answer", "func": 197150, "result": 13, "body": "00000000"})"), "");
    Select(2);
    ASSERT_TRUE(WaitEvents([&] { return pane->pendingRequests() == 0; }));
    EXPECT_EQ(pane->alarmItem(), shown);
}

TEST_F(DeviceConfigPeer, PhoneNumbersAndPushTargets) {
    Answerer answers;
    Select(2);
    Press(12);
    SR2AlertSetViewController* pane = alarmPane();
    // Showing 5 then 2 makes the item change, so the wait in ShowArmInfo completes with node 2's
    // data.
    ShowArmInfo(5);
    ShowArmInfo(2);

    // Only the length counts: 10 and 12 characters are refused, 11 letters pass.
    struct Case {
        const char* text;
        const char* alert;
        size_t sent;
    };
    // The sent counts are cumulative. Only the third case, with 11 characters, adds a request.
    const Case cases[] = {{"0123456789", "the phone number is illegal", 0},
                          {"012345678901", "the phone number is illegal", 0},
                          {"abcdefghijk", "Add Phone Number Success!", 1}};
    for (const Case& c : cases) {
        const size_t before = answers.seen.size();
        pane->phoneTextField()->setText(QString::fromUtf8(c.text));
        QTest::mouseClick(pane->addPhoneButton(), Qt::LeftButton);
        ASSERT_TRUE(answers.waitFor(before + 1)) << c.text;
        EXPECT_EQ(answers.seen.back(), QStringLiteral("Note|") + c.alert) << c.text;
        EXPECT_EQ(server_.Received(kSetNotify).size(), c.sent) << c.text;
    }
    // After a successful add the field is emptied.
    EXPECT_TRUE(pane->phoneTextField()->text().isEmpty());
    auto added = server_.Received(kSetNotify);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(FieldAt(added[0].body, 4, 32), "ipc-2");
    // The type 2 sits at offset 36 and the number in the 128-byte field at 40.
    EXPECT_EQ(IntAt(added[0].body, 36), 2);
    EXPECT_EQ(FieldAt(added[0].body, 40, 128), "abcdefghijk");

    // Deleting the selected number sends it and takes it off the list.
    pane->smsPhoneTableView()->selectRow(0);
    size_t before = answers.seen.size();
    QTest::mouseClick(pane->delPhoneButton(), Qt::LeftButton);
    ASSERT_TRUE(answers.waitFor(before + 1));
    EXPECT_EQ(answers.seen.back(), "Note|Delete Phone Number Success");
    auto removed = server_.Received(kCancelNotify);
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(IntAt(removed[0].body, 36), 2);
    EXPECT_EQ(FieldAt(removed[0].body, 40, 128), "13800000001");
    EXPECT_EQ(SmsRows(), (std::vector<QString>{"1:13800000002"}));

    // Push: "Start" sends the ticked types with this computer's id, "Stop" takes the id off.
    const std::string serial = KXMacDevice::serialNumber();
    // When the serial is empty both push changes report failure, and the request checks below are
    // skipped.
    const QString expected = serial.empty() ? "Note|Change Failed!" : "Note|Change Successful!";
    pane->pushStartCell()->setChecked(true);
    // With Start chosen but no type ticked, the change is refused before anything is sent.
    Tick("00000");
    before = answers.seen.size();
    QTest::mouseClick(pane->modifyPushButton(), Qt::LeftButton);
    ASSERT_TRUE(answers.waitFor(before + 1));
    EXPECT_EQ(answers.seen.back(), "Note|Choose at least one alarm type!");
    // Ticking boxes 1 and 4 produces the "1,4" list checked below.
    Tick("10010");
    QTest::mouseClick(pane->modifyPushButton(), Qt::LeftButton);
    ASSERT_TRUE(answers.waitFor(before + 2));
    EXPECT_EQ(answers.seen.back(), expected);
    pane->pushStopCell()->setChecked(true);
    QTest::mouseClick(pane->modifyPushButton(), Qt::LeftButton);
    ASSERT_TRUE(answers.waitFor(before + 3));
    EXPECT_EQ(answers.seen.back(), expected);
    if (!serial.empty()) {
        auto starts = server_.Received(kArmSetWithToken);
        ASSERT_EQ(starts.size(), 1u);
        EXPECT_EQ(FieldAt(starts[0].body, 4, 32), "ipc-2");
        EXPECT_EQ(FieldAt(starts[0].body, 36, 64), "1,4");
        // The computer's serial goes in the 128-byte field at offset 100.
        EXPECT_EQ(FieldAt(starts[0].body, 100, 128), serial);
        auto stops = server_.Received(kCancelNotify);
        // The first cancel request was the phone deletion above. The second is the push stop, with
        // type 1 and the serial.
        ASSERT_EQ(stops.size(), 2u);
        EXPECT_EQ(IntAt(stops[1].body, 36), 1);
        EXPECT_EQ(FieldAt(stops[1].body, 40, 128), serial);
    }

    // With no SMS numbers, Delete Phone Number does nothing.
    ShowArmInfo(5);
    ASSERT_TRUE(SmsRows().empty());
    before = answers.seen.size();
    const size_t cancelsBefore = server_.Received(kCancelNotify).size();
    QTest::mouseClick(pane->delPhoneButton(), Qt::LeftButton);
    WaitEvents([] { return false; }, 200);
    EXPECT_EQ(answers.seen.size(), before);
    EXPECT_EQ(server_.Received(kCancelNotify).size(), cancelsBefore);
}

TEST_F(DeviceConfigPeer, AlarmLogCellsFollowTheColumnIdentifiers) {
    Select(2);
    // Tag 13 opens the alarm log, which is built after the server answers.
    Press(13);
    SRAlertInfoViewController* log = nullptr;
    ASSERT_TRUE(WaitEvents([&] {
        log = config()->rightLayoutView()->findChild<SRAlertInfoViewController*>();
        return log != nullptr;
    }));
    // Once the log is in place the progress indicator is hidden.
    EXPECT_TRUE(config()->waitProcess()->isHidden());
    EXPECT_EQ(config()->alertInfoIconImageView()->property("imageName").toString(), "d9.png");
    SRColumnTableModel* m = log->model();
    ASSERT_EQ(m->rowCount(), 2);
    std::vector<QString> headers;
    for (int c = 0; c < m->columnCount(); ++c) {
        headers.push_back(m->headerData(c, Qt::Horizontal).toString());
    }
    EXPECT_EQ(headers, (std::vector<QString>{"Index", "Device ID", "Device Name", "Alarm Type",
                                             "Alarm Information", "Triggering Time"}));
    auto row = [&](int r) {
        QStringList cells;
        for (int c = 0; c < m->columnCount(); ++c) {
            cells << m->data(m->index(r, c)).toString();
        }
        return cells.join(QLatin1Char('|'));
    };
    // Type 7 has no text; the server's markup and line break are shown as characters.
    EXPECT_EQ(row(0), QString::fromUtf8("1|ipc-2|Gate||<b>hot</b>\u2424line2|2016-03-05 08:09:00"));
    // A known type shows its name, and the index column counts from 1.
    EXPECT_EQ(row(1), "2|ipc-5|Armed|Motion Detection Alarm|motion|2017-11-22 23:04:05");
    // A new log pane each time: the old one is released when the right area is cleared.
    QPointer<SRAlertInfoViewController> old(log);
    // Switching to the alarm pane and back clears the right area between the two log panes.
    Press(12);
    EXPECT_TRUE(alarmPane()->isVisible());
    Press(13);
    // The first log pane is destroyed, and only the new one remains.
    ASSERT_TRUE(WaitEvents([&] { return old.isNull() && config()->pendingRequests() == 0; }));
    EXPECT_EQ(config()->rightLayoutView()->findChildren<SRAlertInfoViewController*>().size(), 1);
    EXPECT_FALSE(alarmPane()->isVisible());
}

TEST_F(DeviceConfigPeer, RefusedRequestsShowTheirFailureTexts) {
    Answerer answers;
    Select(2);
    Press(12);
    SR2AlertSetViewController* pane = alarmPane();
    // Showing 5 then 2 ensures node 2's data has arrived before the refusals start.
    ShowArmInfo(5);
    ShowArmInfo(2);
    // Each listed function is made to answer with result 13.
    for (uint32_t func : {kArmSet, kArmCancel, kSetNotify, kCancelNotify, kArmSetWithToken, 0x30220u}) {
        ASSERT_NE(server_.Command("{\"cmd\": \"answer\", \"func\": " + std::to_string(func) +
                                  ", \"result\": 13, \"body\": \"00000000\"}"),
                  "");
    }
    // Each action with the text it shows; a refused Cancel Alarm shows nothing.
    struct Case {
        std::function<void()> act;
        const char* alert;
    };
    const std::string serial = KXMacDevice::serialNumber();
    const Case cases[] = {
        {[&] { QTest::mouseClick(pane->setAlarmButton(), Qt::LeftButton); }, "Modify Failed"},
        {[&] {
             pane->phoneTextField()->setText(QStringLiteral("13912345678"));
             QTest::mouseClick(pane->addPhoneButton(), Qt::LeftButton);
         },
         "Add Phone Number Failed!"},
        {[&] {
             // Row 1 selects the second SMS number for deletion.
             pane->smsPhoneTableView()->selectRow(1);
             QTest::mouseClick(pane->delPhoneButton(), Qt::LeftButton);
         },
         "Delete Phone Number Failed"},
        {[&] {
             pane->pushStartCell()->setChecked(true);
             QTest::mouseClick(pane->modifyPushButton(), Qt::LeftButton);
         },
         "Change Failed!"},
        {[&] { QTest::mouseClick(pane->cancelAlarmButton(), Qt::LeftButton); }, nullptr},
    };
    for (const Case& c : cases) {
        const size_t before = answers.seen.size();
        c.act();
        // The wait for pending requests is followed by 100 more, so an alert coming late would
        // still be counted.
        ASSERT_TRUE(WaitEvents([&] { return pane->pendingRequests() == 0; }));
        WaitEvents([] { return false; }, 100);
        if (c.alert == nullptr) {
            EXPECT_EQ(answers.seen.size(), before);
            continue;
        }
        ASSERT_TRUE(answers.waitFor(before + 1)) << c.alert;
        EXPECT_EQ(answers.seen.back(), QStringLiteral("Note|") + c.alert);
    }
    EXPECT_EQ(Ticked(), "10100") << "a refused cancel leaves the boxes";
    EXPECT_EQ(SmsRows(), (std::vector<QString>{"1:13800000001", "2:13800000002"}));
    // After a failed add the phone field keeps its text, unlike after a success.
    EXPECT_EQ(pane->phoneTextField()->text(), "13912345678");

    // A refused log query still shows the (empty) log.
    Press(13);
    ASSERT_TRUE(
        WaitEvents([&] { return config()->rightLayoutView()->findChild<SRAlertInfoViewController*>(); }));
    EXPECT_EQ(config()->rightLayoutView()->findChild<SRAlertInfoViewController*>()->model()->rowCount(), 0);
}

TEST(DeviceConfigText, ServerTextsBecomeOneClampedLine) {
    const std::string longText(300, 'x');
    struct Case {
        std::string in;
        QString out;
    };
    // Newline and carriage return become visible control pictures, and bytes 0x01 and 0x7f become
    // U+FFFD. 300 x's are cut to 128 plus an ellipsis. In the last case the four-byte character
    // after 127 y's is kept whole and the z after it is cut.
    const Case cases[] = {
        {"a\nb\rc", QString::fromUtf8("a\u2424b\u240Dc")},
        {std::string("t\x01\x7fu", 4), QString::fromUtf8("t\uFFFD\uFFFDu")},
        {longText, QString(128, QLatin1Char('x')) + QChar(0x2026)},
        {std::string(127, 'y') + "\xF0\x9F\x98\x80z",
         QString(127, QLatin1Char('y')) + QString::fromUtf8("\xF0\x9F\x98\x80") + QChar(0x2026)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SRPlainCellText(c.in), c.out) << c.in;
    }
    // Type 5 has a name, while type 0 gives an empty string.
    EXPECT_EQ(SRAlertInfoViewController::descripAlarmType(5), "I/O Alarm");
    EXPECT_EQ(SRAlertInfoViewController::descripAlarmType(0), "");
}

} // namespace
