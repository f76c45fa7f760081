// The device forms, the tree's dialogs and the LAN search screens end to end: a real login
// against the simulated platform server (peers/platform_server.py, pushing every change back
// as the service does) and the simulated LAN device (peers/lan_device.py) on the loopback
// broadcast address. What the server and the device receive is read from their own reports.
#include "DEVEvizuv.h"
#include "DevInfoWindowController.h"
#include "DevNameWindowController.h"
#include "DeviceViewController.h"
#include "DirNameWindowController.h"
#include "SRDeviceConfigViewController.h"
#include "SRDeviceViewController.h"
#include "SRManagerViewController.h"
#include "SRSearchDeviceViewController.h"
#include "SRServerInfo.h"
#include "SearchWindowController.h"
#include "SornaAppDelegate.h"
#include "TBX_MPI_MON_LanDevRequ.h"
#include "TBX_MPI_MON_SearchDev.h"
#include "TBX_SYS_ByteOrder.h"
#include "lanmgr_peer.h"
#include "login_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace {

using apptest::WaitEvents;

// The account: Site(1) { Gate(2, IP camera) }, Shop(9), Lobby(10, IP camera), and as a tree
// file gives them (connection strings only) Porch(20, IP camera on channel 1) and Recorder(21,
// a DVR whose own channel is 0) { Door(22, channel 1), Hall(23, channel 2) }.
const char* const kNodes =
    R"([{"id": 1, "parent": 0, "type": 0, "name": "Site"},
        {"id": 2, "parent": 1, "type": 3, "name": "Gate", "dev_id": "ipc-2", "vendor": 2060, "conn_mode": 0,
         "dev_type": 1, "conn": "VendorId=2060,DevId=,DevIp=127.0.0.1,DevPort=8000,DevUserName=admin,DevUserPwd=pw,DevChNo=0,DevStreamNo=0"},
        {"id": 9, "parent": 0, "type": 0, "name": "Shop"},
        {"id": 10, "parent": 0, "type": 3, "name": "Lobby", "dev_id": "ipc-10", "vendor": 2060, "conn_mode": 0,
         "dev_type": 1, "conn": "VendorId=2060,DevId=,DevIp=127.0.0.1,DevPort=8000,DevUserName=admin,DevUserPwd=pw,DevChNo=0,DevStreamNo=0"},
        {"id": 20, "parent": 0, "type": 3, "name": "Porch", "dev_id": "ipc-20", "vendor": 2060, "conn_mode": 0,
         "dev_type": 1, "conn": "VendorId=2060,DevId=,DevIp=127.0.0.1,DevPort=8005,DevUserName=admin,DevUserPwd=pw-5,DevChNo=1,DevStreamNo=1"},
        {"id": 21, "parent": 0, "type": 1, "name": "Recorder", "dev_id": "dvr-21", "vendor": 2060, "conn_mode": 0,
         "dev_type": 0, "conn": "VendorId=2060,DevId=,DevIp=127.0.0.1,DevPort=8006,DevUserName=admin,DevUserPwd=pw-6,DevChNo=0,DevStreamNo=0"},
        {"id": 22, "parent": 21, "type": 2, "name": "Door", "dev_id": "dvr-21-1", "vendor": 2060, "conn_mode": 0,
         "dev_type": 1, "conn": "VendorId=2060,DevId=,DevIp=127.0.0.1,DevPort=8006,DevUserName=admin,DevUserPwd=pw-6,DevChNo=1,DevStreamNo=0"},
        {"id": 23, "parent": 21, "type": 2, "name": "Hall", "dev_id": "dvr-21-2", "vendor": 2060, "conn_mode": 0,
         "dev_type": 1, "conn": "VendorId=2060,DevId=,DevIp=127.0.0.1,DevPort=8006,DevUserName=admin,DevUserPwd=pw-6,DevChNo=2,DevStreamNo=0"}])";

// Reads a fixed-size, NUL-padded text field of a request body. If the body ends before the field
// does, it returns the marker "<short>", so a comparison against the expected text fails in plain
// sight instead of reading past the buffer. strnlen stops at the first NUL or after size bytes, so
// a field filled to its last byte comes back as exactly size characters.
std::string Text(const std::vector<uint8_t>& b, size_t at, size_t size) {
    if (b.size() < at + size) {
        return "<short>";
    }
    const auto* p = reinterpret_cast<const char*>(b.data() + at);
    return std::string(p, strnlen(p, size));
}
// Returns all ones when fewer than four bytes remain, so a missing field cannot match a small
// expected value such as a parent id of 0. Otherwise the bytes are decoded through tbxbo::Get32.
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
    return b.size() < at + 4 ? 0xFFFFFFFFu : tbxbo::Get32(b.data() + at);
}
// Decodes two bytes low byte first. For example, 0x28 0x23 gives 0x2328, which is 9000. A short
// body also returns 0xFFFF, so a check for 0xFFFF passes both on a stored all-ones channel and on
// a body that ends before this offset.
uint16_t U16(const std::vector<uint8_t>& b, size_t at) {
    return b.size() < at + 2 ? 0xFFFF : static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

// The body of an add-device or add-camera request, field by field.
struct AddBody {
    // Fields are listed in body order so ReadAdd can fill them by position and the defaulted ==
    // compares them one by one.
    uint32_t parent;
    std::string name;
    uint32_t mode;
    uint32_t vendor;
    std::string srid;
    std::string addr;
    uint16_t port;
    std::string user;
    std::string pwd;
    uint16_t channel;
    uint16_t stream;
    bool operator==(const AddBody&) const = default;
};
// Prints every field separated by "|" so that a failed EXPECT_EQ on two bodies shows which field
// differs.
std::ostream& operator<<(std::ostream& o, const AddBody& a) {
    return o << a.parent << "|" << a.name << "|" << a.mode << "|" << a.vendor << "|" << a.srid << "|"
             << a.addr << "|" << a.port << "|" << a.user << "|" << a.pwd << "|" << a.channel << "|"
             << a.stream;
}
// The layout is read at fixed offsets: the parent at 4, then the 128-byte name at 8, which ends at
// 136 where the mode starts. The 128-byte address runs from 176 to 304, the port sits at 304, and
// the user field starts at 308. The two bytes after the port and the first four bytes of the body
// are not read.
AddBody ReadAdd(const std::vector<uint8_t>& b) {
    return {U32(b, 4),   Text(b, 8, 128),  U32(b, 136),      U32(b, 140), Text(b, 144, 32), Text(b, 176, 128),
            U16(b, 304), Text(b, 308, 32), Text(b, 340, 32), U16(b, 372), U16(b, 374)};
}

// Answers every modal box (recording "text|informative") and hands each dialog, once, to the
// handler registered for its object name.
class Modals {
  public:
    // Polls every 10 ms. It only fires while an event loop runs: WaitEvents, or the exec loop of
    // the open modal dialog. The second is how handlers reach dialogs that block the call which
    // opened them.
    Modals() {
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start(10);
    }
    // Keyed by the dialog's objectName. A modal dialog without an entry is left open, so a wait
    // for its outcome runs out.
    std::map<QString, std::function<void(QWidget*)>> handlers;
    std::vector<QString> boxes;
    // Matches a whole "text|informative" entry exactly. Callers clear boxes between steps so an
    // earlier box of the same text cannot satisfy a later wait.
    bool waitBox(const QString& box, int timeoutMs = 60000) {
        return WaitEvents([&] { return std::find(boxes.begin(), boxes.end(), box) != boxes.end(); },
                          timeoutMs);
    }

  private:
    void poll() {
        QWidget* w = QApplication::activeModalWidget();
        if (w == nullptr) {
            return;
        }
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            // Recording both parts lets a wait tell two boxes apart that share informative text
            // but have different titles, such as the two rename boxes.
            boxes.push_back(box->text() + "|" + box->informativeText());
            // Presses whichever button the box lists first, whatever its role.
            box->buttons().front()->click();
            return;
        }
        // last_ holds the dialog already handed over, so a handler runs once per dialog even
        // though the timer keeps seeing it as the active modal widget. The QPointer turns null
        // once that dialog is destroyed.
        if (w == last_) {
            return;
        }
        auto h = handlers.find(w->objectName());
        if (h != handlers.end()) {
            last_ = w;
            h->second(w);
        }
    }
    QTimer timer_;
    QPointer<QWidget> last_;
};

std::string LanConfig(const std::string& name, const std::string& model, int adapters) {
    std::string list;
    for (int i = 0; i < adapters; ++i) {
        list += std::string(i > 0 ? ", " : "") + R"({"name": "eth)" + std::to_string(i) +
                R"(", "mac": "00-12-34-56-78-9)" + std::to_string(i) + R"(", "ip": "10.0.0.)" +
                std::to_string(10 + i) + R"(", "mask": "255.255.255.0", "gw": "10.0.0.1"})";
    }
    return R"({"ns_port": @NS@, "sdk_port": 0, "devices": [{"vendor": 1009, "name": ")" + name +
           R"(", "dev_id": "DEV1", "model": ")" + model +
           R"(", "ch_num": 4, "user": "admin", "adapters": [)" + list + R"(]}],
        "vdc_devices": [{"dev_id": "DEV1", "kind": "srsp", "user": "admin", "password": "next-pw"}],
        "transactions": {"15": [{"result": 0}, {"result": 0}]},
        "expect": {"srsp_0912": {"mac": "00-12-34-56-78-90", "mode": 0, "ip": "10.0.0.99",
                                 "mask": "255.255.255.0", "gw": "10.0.0.1"},
                   "srsp_0901": {"old": "next-pw", "new": "next-pw"}}})";
}

class FormsPeer : public apptest::AppPeerTest {
  protected:
    // The section goes first, while the client is still logged in, and then the remaining windows
    // are closed.
    void TearDown() override {
        section_.reset();
        CloseWindows();
        // Push, session and search are stopped on the shared client, so the next test starts
        // without a live connection or search loop.
        DEVEvizuv* client = DEVEvizuv::shareClient();
        client->stopPushMessage();
        client->logout();
        client->stopSearchDevice();
        // Nobody listens there once the device is gone.
        TBX_F_MPI_MON_SEARCH_SetBroadcastTarget("127.255.255.255", lanmgr::FreeUdpPort(),
                                                lanmgr::FreeUdpPort());
        // An always-false predicate only spins the event loop for 50 ms, so queued events from the
        // stopped client are handled before the next test.
        WaitEvents([] { return false; }, 50);
    }
    void LoginAndOpen() {
        // The search-only tests skip this helper, so they run with no login and no section.
        ASSERT_NO_FATAL_FAILURE(ServeAndLogIn(server_, "eve", "Eve-pw-31", kNodes));
        section_ = std::make_unique<SRManagerViewController>();
        section_->resize(1000, 700);
        section_->show();
        // Lobby (10) is a top-level node from kNodes. Once its index is valid, the tree has loaded
        // the account.
        ASSERT_TRUE(WaitEvents([&] { return Find(10).isValid(); }));
    }
    DeviceViewController* tree() { return section_->viewController(); }
    QModelIndex Find(uint64_t id) { return tree()->model()->indexOfNode(0, id); }
    // Node names shown under the parent (the root for 0).
    bool Shows(uint64_t parent, const std::string& name) {
        // For parent 0 the search looks under the model's first top-level row, not under the
        // invisible root. An id the model does not know gives an invalid index, and the loop then
        // returns false without reading rows.
        const QModelIndex at = parent == 0 ? tree()->model()->index(0, 0) : Find(parent);
        for (int r = 0; at.isValid() && r < tree()->model()->rowCount(at); ++r) {
            if (tree()->model()->data(tree()->model()->index(r, 0, at)).toString().toStdString() == name) {
                return true;
            }
        }
        return false;
    }
    void Select(uint64_t id) {
        tree()->outlineView()->selectionModel()->setCurrentIndex(Find(id),
                                                                 QItemSelectionModel::ClearAndSelect);
    }
    // Waits for the n-th request of the function; its body.
    std::vector<uint8_t> Request(uint32_t func, size_t n = 1) {
        std::vector<clienttest::PeerPacket> got;
        WaitEvents([&] {
            got = server_.Received(func);
            return got.size() >= n;
        });
        return got.size() >= n ? got[n - 1].body : std::vector<uint8_t>{};
    }
    void AimAt(const lanmgr::Peer& peer) {
        // Both the search broadcast and the LAN requests go to the loopback broadcast address, on
        // the ports the peer listens on. Each setter must report 1.
        ASSERT_EQ(TBX_F_MPI_MON_SEARCH_SetBroadcastTarget("127.255.255.255", peer.nsPort(), 0), 1);
        ASSERT_EQ(TBX_F_MPI_MON_LAN_SetTarget("127.255.255.255", peer.nsPort(), peer.lanPort()), 1);
    }

    clienttest::PlatformServer server_;
    apptest::FreshHome home_;
    Modals modals_;
    std::unique_ptr<SRManagerViewController> section_;
};

TEST_F(FormsPeer, TheDeviceFormAddsIpAndCloudDevicesAsTyped) {
    LoginAndOpen();
    struct Case {
        bool cloud;
        const char* name;
        const char* id;
        const char* user;
        const char* pwd;
        const char* channels;
        // The index of the stream button pressed. The expected bodies show the index and the
        // stream number run opposite: column 1 sends stream 0 and column 0 sends stream 1.
        int streamColumn;
        AddBody want;
    };
    const Case cases[] = {
        {false,
         "Gatehouse",
         "127.0.0.1",
         "admin",
         "pw-1",
         "2",
         1,
         {0, "Gatehouse", 0, 2060, "", "127.0.0.1", 34567, "admin", "pw-1", 2, 0}},
        {true,
         "Cloudy",
         "CLOUD-7",
         "viewer",
         "",
         "1",
         0,
         {0, "Cloudy", 2, 1009, "CLOUD-7", "", 0, "viewer", "", 1, 1}},
    };
    // Counts add requests, so each case reads its own: the IP case reads the first and the cloud
    // case the second.
    size_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The IP and cloud buttons open the same form class. The mode in the body tells them
        // apart: 0 for IP and 2 for cloud.
        QTest::mouseClick(c.cloud ? section_->addP2PBt() : section_->addIPBt(), Qt::LeftButton);
        SRDeviceViewController* form = section_->deviceViewController();
        ASSERT_NE(form, nullptr);
        ASSERT_TRUE(form->isVisible());
        EXPECT_EQ(form->parentWidget(), section_->rightLayoutView());
        EXPECT_EQ(form->ipOrSRIDTextField()->text(), QString()) << "a fresh template each time";
        form->nameTextField()->setText(c.name);
        form->ipOrSRIDTextField()->setText(c.id);
        form->userNameTextField()->setText(c.user);
        form->passwordTextField()->setText(c.pwd);
        // For the IP case the port is left as the form fills it. The expected body says the server
        // must get 34567, and the channel count typed, 2, goes out unchanged.
        form->channelNoOrNumTextField()->setText(c.channels);
        form->streamMatrix()->button(c.streamColumn)->setChecked(true);
        QTest::mouseClick(form->saveButton(), Qt::LeftButton);
        ASSERT_TRUE(modals_.waitBox("Note|Add Success")) << apptest::LogText();
        // Cleared after the wait so the next case cannot pass on this case's "Add Success".
        modals_.boxes.clear();
        EXPECT_EQ(ReadAdd(Request(0x30231, ++n)), c.want);
        EXPECT_FALSE(form->isVisible()) << "a successful add takes the form away";
        // The device and its channels, as the server pushed them.
        EXPECT_TRUE(WaitEvents([&] { return Shows(0, c.name); }));
    }
}

TEST_F(FormsPeer, TheTreesDialogsAddRenameAndReconnect) {
    LoginAndOpen();
    // A directory under Site.
    Select(1);
    // Handlers are matched by object name, so each dialog kind gets its own entry, and a later
    // assignment replaces the earlier handler for that kind.
    modals_.handlers["DirNameWindowController"] = [](QWidget* w) {
        auto* d = static_cast<DirNameWindowController*>(w);
        d->nameTextField()->setText("Yard");
        d->addButton()->click();
    };
    tree()->onAddDirectory();
    ASSERT_TRUE(modals_.waitBox("Note|Add Directory Success"));
    EXPECT_TRUE(WaitEvents([&] { return Shows(1, "Yard"); }));

    // A camera under Site through the connection dialog: a channel is typed one higher than the
    // device numbers it (3 is the device's channel 2).
    Select(1);
    modals_.handlers["DevInfoWindowController"] = [](QWidget* w) {
        auto* d = static_cast<DevInfoWindowController*>(w);
        d->devNameTextField->setText("Porch cam");
        d->deviceIPTextField->setText("127.0.0.3");
        d->devicePortTextField->setText("8001");
        d->deviceUserTextField->setText("cam");
        d->devicePwdTextField->setText("cam-pw");
        d->deviceChannelTextField->setText("3");
        d->deviceBitrateTextField->setText("1");
        // With protocol index 4 chosen, the expected body carries vendor 1009.
        d->protocolComboBox->setCurrentIndex(4);
        d->okButton->click();
    };
    tree()->onAddCamera();
    ASSERT_TRUE(modals_.waitBox("Note|Add Success"));
    EXPECT_EQ(ReadAdd(Request(0x30234)),
              (AddBody{1, "Porch cam", 0, 1009, "", "127.0.0.3", 8001, "cam", "cam-pw", 2, 1}));
    EXPECT_TRUE(WaitEvents([&] { return Shows(1, "Porch cam"); }));

    // Gate's connection: the dialog opens with what the server holds, the change goes back.
    Select(2);
    QString shown;
    // Captures the fields as the dialog opened. Gate's connection string has DevChNo=0, so the
    // channel field must read 1.
    modals_.handlers["DevInfoWindowController"] = [&](QWidget* w) {
        auto* d = static_cast<DevInfoWindowController*>(w);
        shown = d->deviceIPTextField->text() + "/" + d->devicePortTextField->text() + "/" +
                d->deviceChannelTextField->text() + "/" + d->devNameTextField->text();
        d->deviceIPTextField->setText("127.0.0.2");
        d->devicePortTextField->setText("9000");
        d->devicePwdTextField->setText("new-pw");
        d->okButton->click();
    };
    tree()->onModifyConnectParam();
    ASSERT_TRUE(modals_.waitBox("Note|Modify Success"));
    EXPECT_EQ(shown, QStringLiteral("127.0.0.1/8000/1/Gate"));
    // The modify body uses its own offsets: the node id at 4, the address at 40, the port at 168,
    // the password at 204, the channel at 236 and the stream at 240.
    const std::vector<uint8_t> m = Request(0x30235);
    EXPECT_EQ(U32(m, 4), 2u);
    EXPECT_EQ(Text(m, 40, 128), "127.0.0.2");
    EXPECT_EQ(U16(m, 168), 9000);
    EXPECT_EQ(Text(m, 204, 32), "new-pw");
    EXPECT_EQ(U16(m, 236), 0) << "channel 0 shown as 1, sent as 0";
    EXPECT_EQ(U32(m, 240), 1u) << "the dialog sends the stream";

    // Shop renamed; a selection made while the dialog is open does not move the rename.
    Select(9);
    // Selecting Lobby while the rename dialog is open checks that the rename is bound to the node
    // selected when the dialog opened. Shop must become Store, and Lobby must keep its name.
    modals_.handlers["DevNameWindowController"] = [this](QWidget* w) {
        auto* d = static_cast<DevNameWindowController*>(w);
        EXPECT_EQ(d->nameTextField()->text(), QStringLiteral("Shop"));
        d->nameTextField()->setText("Store");
        Select(10);
        d->modifyButton()->click();
    };
    tree()->onModifyName();
    // The rename answers with a box whose title and text are both in Chinese, matched exactly as
    // they read.
    EXPECT_TRUE(modals_.waitBox(QString::fromUtf8("提示|修改成功")));
    EXPECT_TRUE(WaitEvents([&] { return Shows(0, "Store"); }));
    EXPECT_TRUE(Shows(0, "Lobby"));
}

// The user's nodes on the server, by id.
std::map<int, QJsonObject> ServerNodes(clienttest::PlatformServer& server) {
    // A path missing from the dump yields empty Qt JSON values, so the result is then an empty map
    // rather than an error.
    const QJsonObject dump =
        QJsonDocument::fromJson(QByteArray::fromStdString(server.Command(R"({"cmd": "dump"})")))
            .object()
            .value("tree")
            .toObject();
    std::map<int, QJsonObject> out;
    for (const QJsonValue& v :
         dump.value("users").toObject().value("eve").toObject().value("nodes").toArray()) {
        // A later node with the same id replaces the earlier one.
        out[v.toObject().value("id").toInt()] = v.toObject();
    }
    return out;
}

// What changed of the fields the server held before (the connection string byte for byte).
std::string Changed(const std::map<int, QJsonObject>& before, const std::map<int, QJsonObject>& after) {
    std::string out;
    for (const auto& [id, node] : before) {
        // A node gone from after is compared against an empty object, so each of its fields is
        // reported with an empty new value. Fields that exist only in after are never reported.
        const QJsonObject now = after.count(id) != 0 ? after.at(id) : QJsonObject();
        for (auto it = node.begin(); it != node.end(); ++it) {
            if (now.value(it.key()) != it.value()) {
                // Each change is appended as " id.key: old -> new", for example " 20.conn: <old
                // string> -> <new string>". An empty result means no field of any earlier node
                // changed.
                out += " " + std::to_string(id) + "." + it.key().toStdString() + ": " +
                       it.value().toVariant().toString().toStdString() + " -> " +
                       now.value(it.key()).toVariant().toString().toStdString();
            }
        }
    }
    return out;
}

// Opened and saved as they open, the configuration pane's form and the tree's dialog leave an
// IP camera, a DVR and the DVR's cameras on the server exactly as they were.
TEST_F(FormsPeer, ConnectionsSavedUnchangedKeepTheServersRecords) {
    LoginAndOpen();
    const std::map<int, QJsonObject> before = ServerNodes(server_);
    // Makes sure Hall, one of the DVR's cameras, is on the server, so the comparison also covers
    // the DVR's children.
    ASSERT_EQ(before.count(23), 1u);
    // Counts modify requests across both paths and both nodes, so each check reads the one just
    // sent: four in all.
    size_t sent = 0;
    // Porch (20) is a camera on channel 1, and Recorder (21) is a DVR with two cameras under it.
    for (uint64_t id : {20, 21}) {
        SCOPED_TRACE(id);
        // The pane's edit form, as the manager shows it for the selected node.
        Select(id);
        auto* pane = qobject_cast<SRDeviceConfigViewController*>(section_->deviceCfgViewController());
        ASSERT_NE(pane, nullptr);
        // Action button 10 of the configuration pane is the one that opens the edit form for the
        // selected node.
        QTest::mouseClick(pane->actionButton(10), Qt::LeftButton);
        SRDeviceViewController* form = nullptr;
        ASSERT_TRUE(WaitEvents([&] {
            form = pane->rightLayoutView()->findChild<SRDeviceViewController*>();
            return form != nullptr && form->isVisible();
        }));
        QTest::mouseClick(form->saveButton(), Qt::LeftButton);
        ASSERT_TRUE(modals_.waitBox("Note|Modify Success")) << modals_.boxes.size();
        modals_.boxes.clear();
        // The camera's own channel goes out (it is a camera's change); a DVR's keeps them all.
        EXPECT_EQ(U16(Request(0x30235, ++sent), 236), id == 20 ? 1 : 0xFFFF);
        EXPECT_EQ(Changed(before, ServerNodes(server_)), "") << "the pane's form";

        // The tree's connection dialog.
        modals_.handlers["DevInfoWindowController"] = [](QWidget* w) {
            static_cast<DevInfoWindowController*>(w)->okButton->click();
        };
        tree()->onModifyConnectParam();
        ASSERT_TRUE(modals_.waitBox("Note|Modify Success"));
        modals_.boxes.clear();
        EXPECT_EQ(U16(Request(0x30235, ++sent), 236), id == 20 ? 1 : 0xFFFF);
        EXPECT_EQ(Changed(before, ServerNodes(server_)), "") << "the tree's dialog";
    }
}

TEST_F(FormsPeer, ThePaneSearchesOnceAndShowsFoundTextsAsPlainText) {
    // The device name contains markup, the model is 80 characters long, and seven adapters are
    // announced, to check how the pane escapes, shortens and caps what it found.
    lanmgr::Peer peer(LanConfig("<b>Lobby</b>", std::string(80, 'M'), 7));
    ASSERT_TRUE(peer.ok());
    AimAt(peer);
    SRSearchDeviceViewController pane;
    pane.show();
    QElapsedTimer clock;
    clock.start();
    pane.onSearchDevice();
    EXPECT_TRUE(pane.isSearch());
    EXPECT_TRUE(pane.searchButton()->isHidden());
    WaitEvents([] { return false; }, 1500);
    pane.onSearchDevice(); // ignored: the loop keeps its pace
    // Had the second call restarted the wait, about kIntervalMs would remain. At least 1000 ms
    // less shows the first wait, started 1500 ms earlier, is still running.
    EXPECT_LE(pane.poller().timer().remainingTime(), SRSearchPoller::kIntervalMs - 1000);
    ASSERT_TRUE(WaitEvents([&] { return !pane.isSearch(); }, 60000));
    EXPECT_GE(clock.elapsed(), SRSearchPoller::kIntervalMs) << "the first read comes after one wait";
    // The pane reads once and then stops its poller.
    EXPECT_FALSE(pane.poller().running());
    EXPECT_FALSE(pane.searchResultView()->isHidden());
    ASSERT_EQ(pane.searchDevices().size(), 1u);
    const KXSDeviceSearchItem& found = *pane.searchDevices()[0];
    // Only five of the seven announced adapters are kept.
    EXPECT_EQ(found.tAdapterTable().size(), 5u) << "seven announced";
    QTableWidget* t = pane.searchDeviceTableView();
    ASSERT_EQ(t->rowCount(), 1);
    // The markup shows as literal text, not as rich text.
    EXPECT_EQ(t->item(0, 0)->text(), QStringLiteral("<b>Lobby</b>"));
    EXPECT_EQ(t->item(0, 1)->text(), QStringLiteral("DEV1"));
    // The 80-character model is cut to at most 64 characters, keeping its start.
    EXPECT_LE(t->item(0, 2)->text().size(), 64);
    EXPECT_TRUE(t->item(0, 2)->text().startsWith(QStringLiteral("MMMM")));
    // Column 4 shows the first adapter's address, 10.0.0.10.
    EXPECT_EQ(t->item(0, 4)->text(), QStringLiteral("10.0.0.10"));

    // The window keeps reading: its rows come after a wait too.
    auto* window = new SearchWindowController;
    // The test expects the window to delete itself once closed. The guard turns null when that
    // happens.
    QPointer<SearchWindowController> guard(window);
    window->show();
    window->onSearch();
    ASSERT_TRUE(WaitEvents([&] { return window->tableView()->rowCount() == 1; }, 60000));
    EXPECT_EQ(window->tableView()->item(0, 0)->text(), QStringLiteral("<b>Lobby</b>"));
    EXPECT_TRUE(window->isSearch());
    EXPECT_TRUE(window->poller().running());
    window->close();
    EXPECT_TRUE(WaitEvents([&] { return guard.isNull(); }));
}

// No AimAt here: the search goes to whatever target is set, which after another test's TearDown is
// a port nobody listens on.
TEST_F(FormsPeer, AnEmptyReadEmptiesTheWindowAndLeavesThePanesRows) {
    // Nobody answers the search.
    auto row = std::make_shared<KXSDeviceSearchItem>();
    row->setSDevName("Earlier");
    SRSearchDeviceViewController pane;
    pane.setSearchDevices({row});
    auto* window = new SearchWindowController;
    QPointer<SearchWindowController> guard(window);
    window->setSearchDevices({row});
    window->show();

    pane.onSearchDevice();
    ASSERT_TRUE(WaitEvents([&] { return !pane.isSearch(); }, 60000));
    // After an empty read the pane keeps the row it already had.
    EXPECT_EQ(pane.searchDeviceTableView()->rowCount(), 1);
    EXPECT_EQ(pane.searchDevices().size(), 1u);

    window->onSearch();
    // The window, on an empty read, drops its rows and its list of found devices.
    ASSERT_TRUE(WaitEvents([&] { return window->tableView()->rowCount() == 0; }, 60000));
    EXPECT_TRUE(window->searchDevices().empty());
    EXPECT_TRUE(window->poller().running()) << "the window reads on";
    window->close();
    EXPECT_TRUE(WaitEvents([&] { return guard.isNull(); }));
}

TEST_F(FormsPeer, SaveChangesTheDeviceAndAddsItAtItsNewAddress) {
    LoginAndOpen();
    lanmgr::Peer peer(LanConfig("Lobby", "M-4", 1));
    ASSERT_TRUE(peer.ok());
    AimAt(peer);
    // Opens the manager's search pane. The pane's own onSearchDevice then starts the search.
    section_->onSearchDevice();
    SRSearchDeviceViewController* pane = section_->searchDeviceViewController();
    ASSERT_NE(pane, nullptr);
    pane->onSearchDevice();
    ASSERT_TRUE(WaitEvents([&] { return !pane->isSearch(); }, 60000));
    ASSERT_EQ(pane->searchDeviceTableView()->rowCount(), 1);
    pane->searchDeviceTableView()->selectRow(0);
    // Selecting a found row shows the configuration view, filled from that device's first adapter.
    ASSERT_FALSE(pane->configView()->isHidden());
    EXPECT_EQ(pane->ipTextField()->text(), QStringLiteral("10.0.0.10"));
    EXPECT_EQ(pane->pwdTextField()->echoMode(), QLineEdit::Password);

    // -100 marks "not yet reported". The test waits for modifyFinished to replace it and then
    // expects 0.
    int result = -100;
    QObject::connect(pane, &SRSearchDeviceViewController::modifyFinished, [&](int r) { result = r; });
    pane->ipTextField()->setText("10.0.0.99");
    pane->nameTextField()->setText("Front desk");
    pane->pwdTextField()->clear();
    QTest::mouseClick(pane->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitEvents([&] { return result != -100; }, 60000));
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(modals_.waitBox("Note|Add Success"));
    // Waits for the device's own report that the address change matched what it expected.
    EXPECT_TRUE(peer.WaitLine("CHECK ok srsp_0912", 5000));
    std::vector<lanmgr::Recv> names =
        peer.WaitReceived([](const lanmgr::Recv& r) { return r.socket == "ns" && r.type == 15; });
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(names.back().bytes.data() + 58)), "Front desk");
    EXPECT_TRUE(peer.Lines("CHECK ok srsp_0901").empty() && peer.Lines("CHECK bad srsp_0901").empty())
        << "an empty field changes no password";
    // After the device is changed, it is added at its new address. The expected body has port
    // 5800, the four channels the device reported, its user, and an empty password.
    EXPECT_EQ(ReadAdd(Request(0x30231)),
              (AddBody{0, "Front desk", 0, 1009, "", "10.0.0.99", 5800, "admin", "", 4, 1}));
    EXPECT_TRUE(pane->configView()->isHidden());
    EXPECT_TRUE(WaitEvents([&] { return Shows(0, "Front desk"); }));

    // A typed password goes to the device as old and new password.
    pane->searchDeviceTableView()->selectRow(0);
    result = -100;
    // "next-pw" is what the device expects as both old and new password.
    pane->pwdTextField()->setText("next-pw");
    QTest::mouseClick(pane->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitEvents([&] { return result != -100; }, 60000));
    EXPECT_TRUE(peer.WaitLine("CHECK ok srsp_0901", 5000));
    EXPECT_TRUE(peer.NoBadChecks());
    // Its add at the address answered too, before the boxes are read afresh.
    EXPECT_TRUE(WaitEvents(
        [&] { return std::count(modals_.boxes.begin(), modals_.boxes.end(), "Note|Add Success") >= 2; }));

    // "Add Device": the found device by its cloud id, through the connection dialog.
    pane->searchDeviceTableView()->selectRow(0);
    modals_.boxes.clear();
    modals_.handlers["DevInfoWindowController"] = [this](QWidget* w) {
        auto* d = static_cast<DevInfoWindowController*>(w);
        // Opened from a found device, the dialog starts in cloud mode with the device's id filled
        // in.
        EXPECT_TRUE(d->connTypeValue());
        EXPECT_EQ(d->p2psridTextField->text(), QStringLiteral("DEV1"));
        d->devNameTextField->setText("Lobby cloud");
        // Five is more than the four channels the device reported, so the first OK is refused and
        // the dialog stays open.
        d->p2pChannelTextField->setText("5");
        d->okButton->click(); // more channels than found: refused, the dialog stays
        // The refusal's alert is posted, and answered once this handler has returned: the next
        // OK waits for that, or its "Add Success" could open on top of it and be read first.
        auto* next = new QTimer(d);
        QObject::connect(next, &QTimer::timeout, d, [this, d, next] {
            if (std::find(modals_.boxes.begin(), modals_.boxes.end(),
                          "Note|The Channel Number Can Not Be Greater Than The Channels of Device") ==
                modals_.boxes.end()) {
                return;
            }
            // The timer stops before the retry, so OK is pressed once more and never again.
            next->stop();
            d->p2pChannelTextField->setText("4");
            d->okButton->click();
        });
        next->start(10);
    };
    pane->onAddSearchDevice();
    ASSERT_TRUE(modals_.waitBox("Note|Add Success"));
    // The refusal must be the first box recorded after the clear, ahead of the success.
    EXPECT_EQ(modals_.boxes.front(),
              "Note|The Channel Number Can Not Be Greater Than The Channels of Device");
    // This is the third add request since login: the two saves came before it.
    EXPECT_EQ(ReadAdd(Request(0x30231, 3)),
              (AddBody{0, "Lobby cloud", 2, 1009, "DEV1", "", 0, "admin", "", 4, 1}));
}

TEST_F(FormsPeer, TheWindowsDialogsRenameAndAddAFoundDevice) {
    LoginAndOpen();
    lanmgr::Peer peer(LanConfig("Lobby", "M-4", 1));
    ASSERT_TRUE(peer.ok());
    AimAt(peer);
    auto* window = new SearchWindowController;
    QPointer<SearchWindowController> guard(window);
    window->show();
    window->onSearch();
    ASSERT_TRUE(WaitEvents([&] { return window->tableView()->rowCount() == 1; }, 60000));
    window->tableView()->selectRow(0);

    // SearchNameWindowController opens with the found name and sends the new name to the device.
    modals_.handlers["SearchNameWindowController"] = [](QWidget* w) {
        auto* d = static_cast<SearchNameWindowController*>(w);
        EXPECT_EQ(d->oldNameTextField->text(), QStringLiteral("Lobby"));
        d->nameTextField->setText("Hall");
        d->modifyButton->click();
    };
    window->onModifyName();
    // The title is in English and the text in Chinese, matched exactly.
    EXPECT_TRUE(modals_.waitBox(QString::fromUtf8("Note|修改成功")));
    std::vector<lanmgr::Recv> names =
        peer.WaitReceived([](const lanmgr::Recv& r) { return r.socket == "ns" && r.type == 15; });
    ASSERT_FALSE(names.empty());
    // The last name request the device received on its ns socket must hold the new name, read as a
    // C string from byte 58.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(names.back().bytes.data() + 58)), "Hall");

    // Added as found (IP, its address and the port of its vendor), named and counted by the user.
    modals_.handlers["DevInfoWindowController"] = [](QWidget* w) {
        auto* d = static_cast<DevInfoWindowController*>(w);
        EXPECT_FALSE(d->connTypeValue());
        EXPECT_EQ(d->deviceIPTextField->text(), QStringLiteral("10.0.0.10"));
        EXPECT_EQ(d->devicePortTextField->text(), QStringLiteral("5800"));
        EXPECT_EQ(d->protocolComboBox->currentIndex(), 4);
        d->devNameTextField->setText("Hall");
        d->devicePwdTextField->setText("next-pw");
        d->deviceChannelTextField->setText("4");
        d->okButton->click();
    };
    window->addToList();
    // This add answers with a box whose text is in Chinese.
    EXPECT_TRUE(modals_.waitBox(QString::fromUtf8("Note|添加成功")));
    // The expected body is the first add request of this test.
    EXPECT_EQ(ReadAdd(Request(0x30231)),
              (AddBody{0, "Hall", 0, 1009, "", "10.0.0.10", 5800, "admin", "next-pw", 4, 1}));
    EXPECT_TRUE(WaitEvents([&] { return Shows(0, "Hall"); }));
    window->close();
    EXPECT_TRUE(WaitEvents([&] { return guard.isNull(); }));
}

} // namespace
