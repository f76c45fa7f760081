// The device and directory forms and the search screens' pure parts on real widgets (Qt
// offscreen): the checks of the device form and the connection dialog in their order, the
// nodes they build, the form's rows, the protocol list, the nodes of found devices, and how
// found texts are shown.
#include "DevInfoWindowController.h"
#include "DirNameWindowController.h"
#include "SRDeviceViewController.h"
#include "SRDirectoryViewController.h"
#include "SRSearchDeviceViewController.h"
#include "SearchWindowController.h"
#include "qtapp_helper.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Polls cond and turns the event loop in 10 ms slices between checks, so queued work such as an
// alert or an add's result can run. It returns true as soon as cond holds, which may happen before
// any event is processed. It returns false once more than timeoutMs has passed (20 s by default),
// and callers wrap it in ASSERT_TRUE.
bool Wait(const std::function<bool()>& cond, int timeoutMs = 20000) {
    QElapsedTimer clock;
    clock.start();
    while (!cond()) {
        if (clock.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Every alert's informative text, each answered.
class Alerts {
  public:
    // The 5 ms timer also fires inside a modal box's own nested loop. It records the box's
    // informative text and accepts the box, so a call that opens an alert returns and the test
    // goes on. Widgets that are not a QMessageBox are left open.
    Alerts() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts.push_back(box->informativeText());
                box->accept();
            }
        });
        timer_.start(5);
    }
    // The alerts after the events queued so far have run (an alert is queued on the main
    // queue): waits for one when one is expected, else lets the queue turn.
    std::vector<QString> settle(bool expectOne) {
        // With an alert expected, this waits up to Wait's 20 s for the first text. It does not
        // fail if none comes: it returns an empty vector, and the caller's size check fails.
        if (expectOne) {
            Wait([this] { return !texts.empty(); });
        } else {
            // With no alert expected, the loop turns for 100 ms. Any alert queued by the call gets
            // a chance to open and be recorded, so an empty result means none was shown.
            QElapsedTimer t;
            t.start();
            while (t.elapsed() < 100) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            }
        }
        // Swapping empties texts, so each settle returns only the alerts raised since the previous
        // one. One case's alerts never carry into the next.
        std::vector<QString> out;
        out.swap(texts);
        return out;
    }
    // Public and filled only by the timer's slot.
    std::vector<QString> texts;

  private:
    // Owned by the Alerts object, so polling stops when it goes out of scope at the end of each
    // test.
    QTimer timer_;
};

// Builds a node with id 12, vendor 2060, port 34567, 8 channels, user "admin" and stream 1, of
// type DVR unless one is given. The id comes back as the parent node id in built nodes, and port
// 34567 with vendor 2060 backs the vendor check in the add test.
KXSDevNodePtr Template(int32_t connMode, int32_t nodeType = KXSNodeTypeDvr) {
    auto n = std::make_shared<KXSDevNodeItem>();
    n->setNodeId(12);
    n->setNodeType(nodeType);
    n->setIConnMode(connMode);
    n->setIVendorId(2060);
    n->setIPort(34567);
    n->setIChannel(8);
    n->setSUserId("admin");
    n->setIStream(1);
    return n;
}

// One row of the device form's check table: what is typed into each field, which form is used, and
// the single alert expected.
struct FormCase {
    const char* what;
    bool edit;        // the configuration pane's edit form, else the manager's add form
    int32_t connMode; // -1: no item
    // The raw node type handed to Template for the item.
    int32_t itemType;
    int devType; // 0 "Device", 1 "Camera Lens"
    const char* name;
    const char* id;
    const char* port;
    const char* user;
    const char* channel;
    const char* alert; // "" passes
};

// Each case fills a fresh form, presses OK, and expects exactly the first failing check's alert.
// "All empty" reports the name even though every field is empty, which shows the name is checked
// first. A port of "0" gets the empty-port message, not the range one. A cloud item ignores the
// port entirely, even 70000. A camera's channel allows 0 but not 65535.
TEST(DeviceForm, ChecksRunInOrderAndTheFirstFailureIsShown) {
    const FormCase cases[] = {
        {"all empty: the name first", true, 0, 1, 0, "", "", "", "", "", "The Device Name Can Not Be Empty"},
        {"IP without address", true, 0, 1, 0, "n", "", "0", "", "", "The IP Can Not Be Empty"},
        {"cloud without id", true, 2, 1, 0, "n", "", "", "", "", "The SRID Can Not Be Empty"},
        {"IP port 0", true, 0, 1, 0, "n", "10.0.0.5", "0", "admin", "4", "The Port Can Not Be Empty"},
        {"IP port empty", true, 0, 1, 0, "n", "10.0.0.5", "", "admin", "4", "The Port Can Not Be Empty"},
        {"cloud needs no port", true, 2, 1, 0, "n", "SR-1", "0", "admin", "4", ""},
        {"no user", true, 0, 1, 0, "n", "10.0.0.5", "80", "", "4", "The UserName Can Not Be Empty"},
        {"device without channels", true, 0, 3, 0, "n", "10.0.0.5", "80", "admin", "",
         "The Channel Can Not Be Empty"},
        {"new camera of a DVR template without channel", false, 0, 1, 1, "n", "10.0.0.5", "80", "admin", "",
         "The Channel Can Not Be Empty"},
        {"camera of a camera item without channel", true, 0, 3, 1, "n", "10.0.0.5", "80", "admin", "", ""},
        {"new DVR with 0 channels", false, 0, 1, 0, "n", "10.0.0.5", "80", "admin", "0",
         "The Channel Can Not Be Empty"},
        // A DVR's edit form shows its channel field disabled; the change keeps the channels.
        {"DVR edited, its disabled channel field 0", true, 0, 1, 0, "n", "10.0.0.5", "80", "admin", "0", ""},
        {"no item", true, -1, 1, 0, "n", "10.0.0.5", "80", "admin", "4", "Please Choose a Directory"},
        {"all good", true, 0, 1, 0, "n", "10.0.0.5", "80", "admin", "4", ""},
        // Numbers the request keeps in 16 bits: never sent cut.
        {"IP port above 65535", true, 0, 1, 0, "n", "10.0.0.5", "70000", "admin", "4",
         "The Port Must Be Between 1 And 65535"},
        {"IP port negative", true, 0, 1, 0, "n", "10.0.0.5", "-80", "admin", "4",
         "The Port Must Be Between 1 And 65535"},
        {"IP port not a number", true, 0, 1, 0, "n", "10.0.0.5", "8o", "admin", "4",
         "The Port Must Be Between 1 And 65535"},
        {"IP port 65535", true, 0, 1, 0, "n", "10.0.0.5", "65535", "admin", "4", ""},
        {"cloud port not looked at", true, 2, 1, 0, "n", "SR-1", "70000", "admin", "4", ""},
        {"new DVR with 65536 channels", false, 0, 1, 0, "n", "10.0.0.5", "80", "admin", "65536",
         "The Number Of Channels Must Be Between 1 And 65535"},
        {"camera on channel 65535", true, 0, 3, 1, "n", "10.0.0.5", "80", "admin", "65535",
         "The Channel Number Must Be Between 0 And 65534"},
        {"camera on channel -1", true, 0, 3, 1, "n", "10.0.0.5", "80", "admin", "-1",
         "The Channel Number Must Be Between 0 And 65534"},
        {"camera on the device's first channel, 0", true, 0, 3, 1, "n", "10.0.0.5", "80", "admin", "0", ""},
    };
    // One collector serves every case; settle's swap keeps each case's alerts apart.
    Alerts alerts;
    for (const FormCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh form per case, so no field, item or disabled state carries over from the
        // previous case.
        SRDeviceViewController form(QRect(0, 0, 600, 520));
        int touched = 0;
        // An edit form's OK ends in its block: nothing leaves the process. (The add form's
        // cases here all fail their checks, so no add starts.)
        if (c.edit) {
            // Only edit-form cases set the block. Success is then seen as touched == 1, and
            // failure as touched staying 0.
            form.setTouchBlock([&](int v) { touched = v; });
        }
        // A connMode of -1 leaves the form with no item. That case expects "Please Choose a
        // Directory", though every other field is valid.
        if (c.connMode >= 0) {
            form.setItem(Template(c.connMode, c.itemType));
            form.updateViews();
        }
        form.nameTextField()->setText(c.name);
        form.ipOrSRIDTextField()->setText(c.id);
        form.portTextField()->setText(c.port);
        form.userNameTextField()->setText(c.user);
        form.channelNoOrNumTextField()->setText(c.channel);
        form.devTypeMatrix()->button(c.devType)->setChecked(true);
        // All fields are set before OK, so the order of the checks, not the order of typing,
        // decides which alert is shown.
        form.onOK();
        const bool fails = c.alert[0] != '\0';
        const std::vector<QString> shown = alerts.settle(fails);
        if (fails) {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0], QString::fromUtf8(c.alert));
            EXPECT_EQ(touched, 0);
        } else {
            // The streamed front() is only evaluated when the check fails, that is, when shown is
            // not empty.
            EXPECT_TRUE(shown.empty()) << shown.front().toStdString();
            EXPECT_EQ(touched, 1);
        }
    }
}

// The stream is sent only when the chosen column differs from the item's. For example, an item
// with stream 1 shows "Sub" (column 0); picking "Main" (column 1) gives stream 0 and bIfStream 1.
// Keeping "Sub" gives stream 1 and bIfStream 0.
TEST(DeviceForm, BuildsTheNodeAsTypedAndSendsTheStreamOnlyWhenChanged) {
    struct Case {
        int32_t connMode;
        int devType;
        int streamColumn; // 0 "Sub", 1 "Main"
        int32_t itemStream;
        int32_t wantStream;
        int8_t wantIfStream;
    };
    const Case cases[] = {
        {0, 0, 0, 1, 1, 0}, // Sub kept
        {0, 1, 1, 1, 0, 1}, // Sub to Main
        {2, 0, 1, 0, 0, 0}, // Main kept
        {2, 1, 0, 0, 1, 1}, // Main to Sub
    };
    for (const Case& c : cases) {
        // The trace key packs three fields into one number. For example, cloud (2), devType 1 and
        // column 0 give 210.
        SCOPED_TRACE(c.connMode * 100 + c.devType * 10 + c.streamColumn);
        SRDeviceViewController form(QRect(0, 0, 600, 520));
        form.setTouchBlock([](int) {});
        // An IPC item, so the later check can show the devType radio does not change the node's
        // kind on an edit.
        KXSDevNodePtr item = Template(c.connMode, KXSNodeTypeIpc);
        item->setIStream(c.itemStream);
        // Vendor 1009 differs from the template's 2060. It proves the edit keeps the item's vendor
        // rather than deriving one from the typed port 8000.
        item->setIVendorId(1009);
        form.setItem(item);
        form.updateViews();
        // Any non-zero stream is shown as column 0 and zero as column 1.
        EXPECT_EQ(form.streamMatrix()->checkedId(), c.itemStream != 0 ? 0 : 1);
        form.nameTextField()->setText("Gate");
        form.ipOrSRIDTextField()->setText(c.connMode == 0 ? "10.0.0.5" : "SR-77");
        form.portTextField()->setText("8000");
        form.userNameTextField()->setText("op");
        form.passwordTextField()->setText("pw");
        form.channelNoOrNumTextField()->setText("5");
        form.devTypeMatrix()->button(c.devType)->setChecked(true);
        form.streamMatrix()->button(c.streamColumn)->setChecked(true);
        form.onOK();
        KXSDevNodePtr out = form.outputItem();
        ASSERT_TRUE(out);
        EXPECT_EQ(out->nodeName(), "Gate");
        EXPECT_EQ(out->parentNodeId(), 12u);
        EXPECT_EQ(out->iConnMode(), c.connMode);
        EXPECT_EQ(out->iVendorId(), 1009) << "an edit keeps the vendor";
        // In IP mode the typed id goes to the address and the port is parsed, leaving the device
        // id empty. In cloud mode the same field fills the device id, and the address and port are
        // cleared, so the port is 0 even though "8000" was typed.
        if (c.connMode == 0) {
            EXPECT_EQ(out->sAddress(), "10.0.0.5");
            EXPECT_EQ(out->iPort(), 8000);
            EXPECT_EQ(out->sDeviceId(), "");
        } else {
            EXPECT_EQ(out->sDeviceId(), "SR-77");
            EXPECT_EQ(out->sAddress(), "");
            EXPECT_EQ(out->iPort(), 0);
        }
        EXPECT_EQ(out->sUserId(), "op");
        EXPECT_EQ(out->sUserPwd(), "pw");
        EXPECT_EQ(out->iChannel(), 5) << "the form stores the channel as typed";
        EXPECT_EQ(out->nodeType(), KXSNodeTypeIpc) << "an edit keeps the node's kind";
        EXPECT_EQ(out->iStream(), c.wantStream);
        EXPECT_EQ(out->bIfStream(), c.wantIfStream);
    }
}

// No touch block is set, so OK takes the add path. It runs asynchronously: the form is disabled
// until addFinished arrives, and the add fails without a login. The failure is reported as the
// "Add Failed" alert, and the typed values stay in place.
TEST(DeviceForm, ANewDeviceSendsItsStreamAndReportsAFailedAdd) {
    Alerts alerts;
    SRDeviceViewController form(QRect(0, 0, 600, 520));
    KXSDevNodePtr item = Template(0);
    form.setItem(item);
    form.updateViews();
    form.nameTextField()->setText("New");
    form.ipOrSRIDTextField()->setText("10.0.0.9");
    // -100 is only a marker for "not yet finished"; the test waits until addFinished replaces it.
    int result = -100;
    QObject::connect(&form, &SRDeviceViewController::addFinished, [&](int r) { result = r; });
    form.onOK();
    EXPECT_FALSE(form.isEnabled()) << "disabled while the add runs";
    ASSERT_TRUE(Wait([&] { return result != -100; }));
    EXPECT_NE(result, 0) << "no login";
    EXPECT_TRUE(form.isEnabled());
    EXPECT_EQ(alerts.settle(true), std::vector<QString>{QStringLiteral("Add Failed")});
    // A new device always carries its stream, unlike an unchanged edit.
    EXPECT_EQ(form.outputItem()->bIfStream(), 1);
    EXPECT_EQ(form.outputItem()->iVendorId(), 2060) << "the brand's port keeps the brand's vendor";
    EXPECT_EQ(form.nameTextField()->text(), QStringLiteral("New")) << "the form stays filled";
}

// Only the edges of each range are listed. Ports 34561 to 34569 give 2060 and 37771 to 37779 give
// 2020. Port 5800 returns the passed-in 777, while 34570 and 80 give 1009.
TEST(DeviceForm, VendorOfANewDeviceByPort) {
    const std::pair<int32_t, int32_t> cases[] = {{5800, 777},   {34561, 2060}, {34569, 2060}, {34570, 1009},
                                                 {37771, 2020}, {37779, 2020}, {80, 1009}};
    for (const auto& [port, vendor] : cases) {
        EXPECT_EQ(SRDeviceViewController::vendorIdForPort(777, port), vendor) << port;
    }
}

// Rows start at y 45 and are 45 apart, with labels at x 40 and width 520 (600 minus 40 on each
// side). In IP mode the user row is at 225 and the channel row at 315. The save button sits 55
// below the eighth row at y 415, 50 high. In cloud mode the port row is removed and later rows
// move up one step: user at 180 and channel at 270.
TEST(DeviceForm, RowsFromTheTopClosedUpInCloudModeAndThePasswordMasked) {
    SRDeviceViewController form(QRect(0, 0, 600, 520));
    form.setItem(Template(0));
    form.updateViews();
    EXPECT_EQ(form.ipOrSRIDLabel()->text(), QStringLiteral("IP Address"));
    EXPECT_EQ(form.ipOrSRIDLabel()->geometry(), QRect(40, 45 + 2 * 45, 520, 20));
    // The inputs start right of the longest label text, their right edges 150 from the form's.
    const int inputX = form.ipOrSRIDTextField()->x();
    EXPECT_GE(inputX, 150);
    EXPECT_GT(inputX,
              40 + QFontMetrics(form.channelNoOrNumLabel()->font()).horizontalAdvance("Number Of Channels"));
    EXPECT_EQ(form.ipOrSRIDTextField()->geometry(), QRect(inputX, 135, 600 - 150 - inputX, 20));
    EXPECT_EQ(form.portTextField()->text(), QStringLiteral("34567"));
    EXPECT_EQ(form.userNameLabel()->y(), 45 + 4 * 45);
    EXPECT_EQ(form.channelNoOrNumLabel()->y(), 45 + 6 * 45);
    EXPECT_EQ(form.channelNoOrNumLabel()->text(), QStringLiteral("Number Of Channels"));
    EXPECT_EQ(form.saveButton()->geometry(), QRect(40, 45 + 7 * 45 + 55, 520, 50));
    EXPECT_FALSE(form.portLabel()->isHidden());

    // A cloud camera item: the id row becomes "SRID", the channel row asks for a channel number,
    // and device type 1 ("Camera Lens") is checked.
    form.setItem(Template(2, KXSNodeTypeCamera));
    form.updateViews();
    EXPECT_EQ(form.ipOrSRIDLabel()->text(), QStringLiteral("SRID"));
    EXPECT_TRUE(form.portLabel()->isHidden());
    EXPECT_TRUE(form.portTextField()->isHidden());
    EXPECT_EQ(form.userNameLabel()->y(), 45 + 3 * 45) << "no gap where the port was";
    EXPECT_EQ(form.channelNoOrNumLabel()->y(), 45 + 5 * 45);
    EXPECT_EQ(form.channelNoOrNumLabel()->text(), QStringLiteral("Channel Number"));
    EXPECT_EQ(form.devTypeMatrix()->checkedId(), 1);

    // Back to IP: the rows move down again.
    form.setItem(Template(0));
    form.updateViews();
    EXPECT_EQ(form.userNameLabel()->y(), 45 + 4 * 45);

    // Masked, with nothing on the field that would show it.
    EXPECT_EQ(form.passwordTextField()->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(form.passwordTextField()->actions().isEmpty());
}

// One form is reused for both node kinds. The name and device type are locked on every edit, while
// the channel field is disabled only for a DVR.
TEST(DeviceForm, AnEditFormLocksNameTypeAndADvrsChannels) {
    SRDeviceViewController form(QRect(0, 0, 600, 520));
    form.setTouchBlock([](int) {});
    for (int32_t type : {KXSNodeTypeDvr, KXSNodeTypeIpc}) {
        form.setItem(Template(0, type));
        form.updateViews();
        EXPECT_FALSE(form.nameTextField()->isEnabled());
        EXPECT_FALSE(form.devTypeMatrix()->button(0)->isEnabled());
        EXPECT_EQ(form.channelNoOrNumTextField()->isEnabled(), type != KXSNodeTypeDvr) << type;
    }
}

// Both factory panes are parented to area and pass their result to the callback. The edit form
// hands on a node with the new address and bIfStream 0, because the stream was left as it opened.
// The rename pane passes the typed name.
TEST(DeviceForm, TheConfigurationPanesFormsHandOnWhatOkBuilt) {
    QWidget area;
    area.resize(640, 560);
    KXSDevNodePtr item = Template(0, KXSNodeTypeDvr);
    item->setNodeName("Recorder");
    item->setSAddress("10.0.0.5");
    KXSDevNodePtr got;
    SRDeviceViewController* form =
        SRDeviceViewController::editForm(&area, item, [&](KXSDevNodePtr n) { got = n; });
    EXPECT_EQ(form->parentWidget(), &area);
    EXPECT_FALSE(form->nameTextField()->isEnabled()) << "an edit form";
    EXPECT_EQ(form->ipOrSRIDTextField()->text(), QStringLiteral("10.0.0.5"));
    form->ipOrSRIDTextField()->setText("10.0.0.6");
    form->onOK();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->sAddress(), "10.0.0.6");
    EXPECT_EQ(got->bIfStream(), 0);

    QString name;
    SRDirectoryViewController* rename =
        SRDirectoryViewController::renamePane(&area, item, [&](const QString& n) { name = n; });
    EXPECT_EQ(rename->okButton()->text(), QStringLiteral("Modify The Name"));
    rename->nameTextField()->setText("Recorder 2");
    rename->onOk();
    EXPECT_EQ(name, QStringLiteral("Recorder 2"));
}

// Indices 0 to 6 each map to a vendor, and anything outside (-1, 7) gives 0. Going back, both 2107
// and 2170 map to index 5, but index 5 gives only 2170. The unknown vendor 4242 falls to index 0,
// the same as 2060.
TEST(ConnectionDialog, ProtocolListBothWays) {
    const std::pair<int, int32_t> byIndex[] = {{-1, 0},   {0, 2060}, {1, 2140}, {2, 2150}, {3, 2050},
                                               {4, 1009}, {5, 2170}, {6, 1004}, {7, 0}};
    for (const auto& [index, vendor] : byIndex) {
        EXPECT_EQ(DevInfoWindowController::vendorIdForIndex(index), vendor) << index;
    }
    const std::pair<int32_t, int> byVendor[] = {{1004, 6}, {1009, 4}, {2050, 3}, {2107, 5}, {2170, 5},
                                                {2140, 1}, {2150, 2}, {2060, 0}, {4242, 0}};
    for (const auto& [vendor, index] : byVendor) {
        KXSDeviceConnItem item;
        item.setIVendorId(vendor);
        EXPECT_EQ(DevInfoWindowController::indexForDeviceItem(item), index) << vendor;
    }
}

// A node's connection as the forms see it, field by field.
std::string Connection(const KXSDevNodeItem& n) {
    return std::to_string(n.nodeType()) + "|" + std::to_string(n.iConnMode()) + "|" +
           std::to_string(n.iVendorId()) + "|" + n.sDeviceId() + "|" + n.sAddress() + "|" +
           std::to_string(n.iPort()) + "|" + n.sUserId() + "|" + n.sUserPwd() + "|" +
           std::to_string(n.iChannel()) + "|" + std::to_string(n.iStream());
}

// The node of the tree as the server holds it: an IP camera on channel 1 (direct and cloud), a
// camera of a DVR, a DVR whose own channel number is 0.
KXSDevNodePtr Held(int32_t type, int32_t connMode, int32_t channel, int32_t stream) {
    KXSDevNodePtr item = Template(connMode, type);
    item->setNodeName("Gate");
    item->setDevId("dev-9");
    if (connMode == 2) {
        item->setSDeviceId("SR-5");
        item->setIPort(0);
    } else {
        item->setSAddress("127.0.0.1");
    }
    item->setSUserPwd("pw-3141");
    item->setIChannel(channel);
    item->setIStream(stream);
    return item;
}

// Opened on a node and saved as it opened, each form hands on the connection the node has:
// the form shows the channel stored, the dialog a camera's one higher, a camera stays a camera
// (an IP camera's change is never sent as a DVR's), and a DVR's disabled channel field does not
// stop the change.
TEST(DeviceForms, SavedAsTheyOpenedTheyKeepTheConnection) {
    struct Case {
        int32_t type;
        int32_t connMode;
        int32_t channel;
        int32_t stream;
    };
    // These cover an IPC on channel 0 (IP) and channel 1 (cloud), a DVR with channel 0 and one
    // with 4, and a DVR's camera on channel 2.
    const Case cases[] = {
        {KXSNodeTypeIpc, 0, 0, 0}, {KXSNodeTypeIpc, 2, 1, 1},    {KXSNodeTypeDvr, 0, 0, 0},
        {KXSNodeTypeDvr, 0, 4, 0}, {KXSNodeTypeCamera, 0, 2, 0},
    };
    Alerts alerts;
    for (const Case& c : cases) {
        // A fresh node for each form (a node's copy carries no connection).
        const auto held = [&c] { return Held(c.type, c.connMode, c.channel, c.stream); };
        // want comes from its own fresh node, so nothing done to a form's node can change the
        // expectation.
        const std::string want = Connection(*held());
        SCOPED_TRACE(want);

        // The configuration pane's edit form.
        QWidget area;
        area.resize(640, 560);
        KXSDevNodePtr formOut;
        SRDeviceViewController* form =
            SRDeviceViewController::editForm(&area, held(), [&](KXSDevNodePtr n) { formOut = n; });
        // The area is shown so that the mouse click reaches a visible, enabled save button and
        // goes through its signal rather than a direct onOK call.
        area.show();
        EXPECT_EQ(form->channelNoOrNumTextField()->text(), QString::number(c.channel));
        QTest::mouseClick(form->saveButton(), Qt::LeftButton);
        // No alert: checks such as the DVR's channel field reading 0 must not stop the save.
        EXPECT_TRUE(alerts.settle(false).empty());
        ASSERT_TRUE(formOut) << "the form's OK went through";
        EXPECT_EQ(Connection(*formOut), want);
        EXPECT_EQ(formOut->bIfStream(), 0) << "the stream did not change";

        // The tree's connection dialog.
        DevInfoWindowController dialog;
        dialog.setItem(held());
        dialog.window()->show();
        // A camera's channel is shown one higher, so an IPC on channel 0 shows "1", while a DVR
        // with channel 4 shows "4". Cloud nodes use the p2p field and IP nodes the device field.
        EXPECT_EQ((c.connMode == 2 ? dialog.p2pChannelTextField : dialog.deviceChannelTextField)->text(),
                  QString::number(c.type == KXSNodeTypeDvr ? c.channel : c.channel + 1));
        QTest::mouseClick(dialog.okButton, Qt::LeftButton);
        // 1 means the dialog accepted; 0 means it stayed open or was cancelled.
        EXPECT_EQ(dialog.result(), 1);
        EXPECT_TRUE(alerts.settle(false).empty());
        EXPECT_EQ(Connection(*dialog.outputItem()), want);
    }
}

// A camera's channel is shown and taken one higher than the device numbers it (its first
// channel, 0, as 1); a DVR's channel count as it is.
TEST(ConnectionDialog, ACamerasChannelIsShownAndTakenOneHigher) {
    struct Case {
        int32_t type;
        int32_t connMode;
        int32_t channel;
        const char* shown;
        const char* typed;
        int32_t stored;
    };
    // A typed channel is stored one lower for cameras: "3" gives 2 and "2" gives 1. A DVR's count
    // is stored as typed, so "16" gives 16.
    const Case cases[] = {
        {KXSNodeTypeIpc, 0, 0, "1", "1", 0},
        {KXSNodeTypeIpc, 0, 1, "2", "3", 2},
        {KXSNodeTypeCamera, 2, 3, "4", "2", 1},
        {KXSNodeTypeDvr, 0, 8, "8", "16", 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type * 10 + c.connMode);
        KXSDevNodePtr item = Template(c.connMode, c.type);
        item->setIChannel(c.channel);
        item->setNodeName("Gate");
        item->setDevId("dev-9");
        item->setSAddress("10.1.1.1");
        item->setSDeviceId("SR-5");
        // Vendor 2150 maps to protocol index 2, which the disabled combo box is expected to show
        // on an edit.
        item->setIVendorId(2150);
        DevInfoWindowController dialog;
        dialog.setItem(item);
        // As in each dialog test here, the views are read only after window() has been called.
        dialog.window();
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Modify Connect Param"));
        EXPECT_EQ(dialog.okButton->text(), QStringLiteral("Modify"));
        EXPECT_TRUE(dialog.devNameTextField->isReadOnly());
        EXPECT_FALSE(dialog.protocolComboBox->isEnabled());
        EXPECT_EQ(dialog.protocolComboBox->currentIndex(), 2);
        // Seven entries, matching indices 0 to 6 of vendorIdForIndex.
        EXPECT_EQ(dialog.protocolComboBox->count(), 7);
        EXPECT_EQ(dialog.connTypeValue(), c.connMode == 2);
        EXPECT_EQ(dialog.p2pView->isHidden(), c.connMode != 2);
        EXPECT_EQ(dialog.deviceView->isHidden(), c.connMode == 2);
        EXPECT_EQ(dialog.p2pChannelTextField->text(), QString::fromUtf8(c.shown));
        // Both channel fields show the same text whichever mode is active.
        EXPECT_EQ(dialog.deviceChannelTextField->text(), QString::fromUtf8(c.shown));
        EXPECT_EQ(dialog.devTypeValue(),
                  QString::fromUtf8(c.type == KXSNodeTypeDvr ? "Number Of Channels" : "Channel Number"));
        (c.connMode == 2 ? dialog.p2pChannelTextField : dialog.deviceChannelTextField)->setText(c.typed);
        dialog.onOK();
        EXPECT_EQ(dialog.result(), 1);
        KXSDevNodePtr out = dialog.outputItem();
        EXPECT_EQ(out->iChannel(), c.stored);
        EXPECT_EQ(out->nodeType(), c.type) << "a camera stays the kind of camera it is";
        EXPECT_EQ(out->iConnMode(), c.connMode);
        // Unlike the device form, the dialog sets bIfStream even when the stream was left
        // unchanged.
        EXPECT_EQ(out->bIfStream(), 1) << "the dialog always sends the stream";
        EXPECT_EQ(out->iVendorId(), 2150);
        EXPECT_EQ(out->devId(), "dev-9");
        EXPECT_EQ(out->nodeName(), "Gate");
        // The item carries both an address and a device id, but the output keeps only the one that
        // belongs to its mode.
        EXPECT_EQ(out->sAddress(), c.connMode == 0 ? "10.1.1.1" : "");
        EXPECT_EQ(out->sDeviceId(), c.connMode == 2 ? "SR-5" : "");
    }
}

// Preset 1 selects cloud (conn mode 2), and presets 0 and 2 select IP. The connection-type button
// 0 is enabled only for preset 0. With no protocol chosen (index -1), the vendor is 0, as
// vendorIdForIndex(-1) gives. Both groups are filled, so whichever mode is active passes its
// checks.
TEST(ConnectionDialog, ANewCameraWithoutProtocolGetsVendorZero) {
    for (int64_t preset : {0, 1, 2}) {
        SCOPED_TRACE(preset);
        DevInfoWindowController dialog;
        dialog.setAddDeviceType(preset);
        dialog.window();
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Add Camera"));
        EXPECT_EQ(dialog.okButton->text(), QStringLiteral("Add"));
        EXPECT_EQ(dialog.protocolComboBox->currentIndex(), -1);
        EXPECT_EQ(dialog.connTypeValue(), preset == 1);
        EXPECT_EQ(dialog.connType->button(0)->isEnabled(), preset == 0);
        EXPECT_FALSE(dialog.devNameTextField->isReadOnly());
        dialog.devNameTextField->setText("Cam");
        dialog.p2pUserTextFiled->setText("u");
        dialog.deviceUserTextField->setText("u");
        dialog.p2pChannelTextField->setText("1");
        dialog.deviceChannelTextField->setText("1");
        dialog.devicePortTextField->setText("80");
        dialog.onOK();
        EXPECT_EQ(dialog.result(), 1);
        EXPECT_EQ(dialog.outputItem()->iVendorId(), 0);
        EXPECT_EQ(dialog.outputItem()->iConnMode(), preset == 1 ? 2 : 0);
    }
    DevInfoWindowController chosen;
    chosen.window();
    // Index 5 is shared by vendors 2107 and 2170, and choosing it yields 2170.
    chosen.protocolComboBox->setCurrentIndex(5);
    EXPECT_EQ(chosen.outputItem()->iVendorId(), 2170) << "the entry whose module exists";
}

// Presses the dialog's OK: with an alert expected ("" for none), that alert alone and the
// dialog left open; with none, no alert and the dialog accepted.
void PressOk(Alerts& alerts, DevInfoWindowController& dialog, const char* alert) {
    dialog.onOK();
    const bool fails = alert[0] != '\0';
    const std::vector<QString> shown = alerts.settle(fails);
    if (fails) {
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0], QString::fromUtf8(alert));
        EXPECT_EQ(dialog.result(), 0);
    } else {
        EXPECT_TRUE(shown.empty());
        EXPECT_EQ(dialog.result(), 1);
    }
}

// Only the active mode's user field is checked: "x" in the other group does not satisfy an empty
// user. Channel 9 is refused and 8 accepted, the 8 channels of the found DVR. The order is name,
// then user, then channel.
TEST(ConnectionDialog, ChecksInOrderAndTheFoundChannelLimit) {
    struct Case {
        bool cloud;
        const char* name;
        const char* user;
        const char* channel;
        const char* otherUser; // the other group's: never looked at
        const char* alert;
    };
    const Case cases[] = {
        {false, "", "", "", "x", "The Device Name Can Not Be Empty"},
        {false, "n", "", "1", "x", "The UserName Can Not Be Empty"},
        {true, "n", "", "1", "x", "The UserName Can Not Be Empty"},
        {true, "n", "u", "", "", "The Channel Number Can Not Be Empty"},
        {false, "n", "u", "9", "", "The Channel Number Can Not Be Greater Than The Channels of Device"},
        {true, "n", "u", "9", "", "The Channel Number Can Not Be Greater Than The Channels of Device"},
        {false, "n", "u", "8", "", ""},
        {true, "n", "u", "1", "", ""},
    };
    Alerts alerts;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.alert) + (c.cloud ? " cloud" : " ip"));
        DevInfoWindowController dialog;
        // As an add of a found device, the name stays editable and the protocol can be chosen,
        // unlike on an edit.
        dialog.setIsAddAction(true);
        dialog.setItem(Template(c.cloud ? 2 : 0)); // a found DVR with 8 channels
        dialog.window();
        EXPECT_FALSE(dialog.devNameTextField->isReadOnly()) << "a found device is named by the user";
        EXPECT_TRUE(dialog.protocolComboBox->isEnabled());
        dialog.devNameTextField->setText(c.name);
        (c.cloud ? dialog.p2pUserTextFiled : dialog.deviceUserTextField)->setText(c.user);
        (c.cloud ? dialog.deviceUserTextField : dialog.p2pUserTextFiled)->setText(c.otherUser);
        (c.cloud ? dialog.p2pChannelTextField : dialog.deviceChannelTextField)->setText(c.channel);
        ASSERT_NO_FATAL_FAILURE(PressOk(alerts, dialog, c.alert));
    }
    // A cancelled dialog reports result 0, as a failed check does.
    DevInfoWindowController cancelled;
    cancelled.window();
    cancelled.onCancel();
    EXPECT_EQ(cancelled.result(), 0);
}

// The numbers the request keeps in 16 bits, checked as the device form checks them: the port
// (IP only), a camera's channel as shown (1-65535, the device's 0-65534), a DVR's channel count.
TEST(ConnectionDialog, RefusesNumbersTheRequestCannotHold) {
    struct Case {
        bool cloud;
        int devType; // 0 "Camera Lens", 1 "Device"
        const char* port;
        const char* channel;
        const char* alert;
        int32_t stored;
    };
    const Case cases[] = {
        {false, 0, "70000", "1", "The Port Must Be Between 1 And 65535", 0},
        {false, 0, "", "1", "The Port Can Not Be Empty", 0},
        {false, 0, "0", "1", "The Port Can Not Be Empty", 0},
        {false, 0, "65535", "1", "", 0},
        {true, 0, "70000", "1", "", 0},
        {false, 0, "80", "0", "The Channel Number Must Be Between 1 And 65535", 0},
        {true, 0, "", "65536", "The Channel Number Must Be Between 1 And 65535", 0},
        {false, 0, "80", "65535", "", 65534},
        {false, 1, "80", "0", "The Channel Number Can Not Be Empty", 0},
        {true, 1, "", "65536", "The Number Of Channels Must Be Between 1 And 65535", 0},
        {false, 1, "80", "65535", "", 65535},
    };
    Alerts alerts;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cloud ? "cloud " : "ip ") + c.port + " " + c.channel);
        DevInfoWindowController dialog;
        // Preset 1 gives cloud and preset 2 gives IP, as the previous test shows.
        dialog.setAddDeviceType(c.cloud ? 1 : 2);
        dialog.window();
        dialog.devNameTextField->setText("Cam");
        dialog.devType->button(c.devType)->setChecked(true);
        // The handler is run directly after the programmatic check, so the fields and labels
        // follow the chosen type before OK.
        dialog.onTapDevType();
        dialog.p2pUserTextFiled->setText("u");
        dialog.deviceUserTextField->setText("u");
        // The port is set in both modes to show that a cloud dialog ignores it.
        dialog.devicePortTextField->setText(c.port);
        (c.cloud ? dialog.p2pChannelTextField : dialog.deviceChannelTextField)->setText(c.channel);
        ASSERT_NO_FATAL_FAILURE(PressOk(alerts, dialog, c.alert));
        if (c.alert[0] == '\0') {
            EXPECT_EQ(dialog.outputItem()->iChannel(), c.stored);
        }
    }
}

// An empty directory name gives result 0. Any alert it raised would appear in the next settle, so
// the exact one-item vector there also shows it raised none.
TEST(NameDialogs, EmptyNamesAndPasswordsThatDiffer) {
    Alerts alerts;
    DirNameWindowController dir;
    dir.onAddDir();
    EXPECT_EQ(dir.result(), 0) << "an empty name does nothing";
    dir.nameTextField()->setText("Yard");
    dir.onAddDir();
    EXPECT_EQ(dir.result(), 1);

    // An empty old password does not block the change; only the new and confirm fields must match.
    SearchModifyPwdWindowController pwd;
    for (QLineEdit* f : {pwd.oldPwdTextField, pwd.nowPwdTextField, pwd.fixedPwdTextField}) {
        EXPECT_EQ(f->echoMode(), QLineEdit::Password);
    }
    pwd.nowPwdTextField->setText("a1");
    pwd.fixedPwdTextField->setText("a2");
    pwd.onModify();
    EXPECT_EQ(alerts.settle(true), std::vector<QString>{QString::fromUtf8("密码和确认密码不一致")});
    EXPECT_EQ(pwd.result(), 0);
    pwd.fixedPwdTextField->setText("a1");
    pwd.onModify();
    EXPECT_EQ(pwd.result(), 1);

    // The directory pane: its own checks, and a rename pane names its button after the item.
    SRDirectoryViewController add;
    EXPECT_EQ(add.okButton()->text(), QStringLiteral("Add Directory"));
    add.onOk();
    EXPECT_EQ(alerts.settle(true),
              std::vector<QString>{QStringLiteral("The Name Of Directory Can Not Be Empty")});
    add.nameTextField()->setText("Yard");
    add.onOk();
    EXPECT_EQ(alerts.settle(true), std::vector<QString>{QStringLiteral("Please Choose a Directory")});
    add.setItem(Template(0, KXSNodeTypeIpc));
    add.onOk();
    EXPECT_EQ(alerts.settle(true), std::vector<QString>{QStringLiteral("Please Choose a Directory")});

    KXSDevNodePtr named = Template(0, KXSNodeTypeIpc);
    named->setNodeName("Gate");
    // Built around the node, the pane fills the name field from it. OK calls the block with 1,
    // keeps the same node pointer, and exposes the typed name separately.
    SRDirectoryViewController rename(named);
    int touched = 0;
    rename.setTouchBlock([&](int v) { touched = v; });
    EXPECT_EQ(rename.okButton()->text(), QStringLiteral("Modify The Name"));
    EXPECT_EQ(rename.nameTextField()->text(), QStringLiteral("Gate"));
    rename.nameTextField()->setText("Front gate");
    rename.onOk();
    EXPECT_EQ(touched, 1);
    EXPECT_EQ(rename.item(), named) << "the pane keeps the node it was opened for";
    EXPECT_EQ(rename.nodeNameString(), QStringLiteral("Front gate"));
}

std::shared_ptr<KXSDeviceSearchItem> Found(uint64_t vendor, int adapters) {
    auto item = std::make_shared<KXSDeviceSearchItem>();
    item->setDwVendorId(vendor);
    item->setSDevName("Lobby");
    item->setSDevId("DEV1");
    item->setSDevModel("M-4");
    item->setSDevUserName("admin");
    item->setUsChNum(4);
    for (int i = 0; i < adapters; ++i) {
        auto a = std::make_shared<KXSDeviceSearchAdapterItem>();
        a->setSIpaddr("10.0.0." + std::to_string(10 + i));
        a->setSGateway("10.0.0.1");
        a->setSNetmask("255.255.255.0");
        item->tAdapterTable().push_back(a);
    }
    return item;
}

// The first adapter's address is used even when there are three. Vendor 2060 gets port 34567 and
// the others listed get 5800. With no adapter, both the address and port are empty. Both modes
// keep the address, and the result is always a DVR node.
TEST(SearchScreens, NodesOfFoundDevices) {
    struct Case {
        uint64_t vendor;
        int adapters;
        const char* address;
        int32_t port;
    };
    const Case cases[] = {{2060, 1, "10.0.0.10", 34567},
                          {2060, 3, "10.0.0.10", 34567},
                          {1009, 1, "10.0.0.10", 5800},
                          {2170, 2, "10.0.0.10", 5800},
                          {2060, 0, "", 0},
                          {1009, 0, "", 0}};
    for (const Case& c : cases) {
        for (int32_t mode : {0, 2}) {
            SCOPED_TRACE(std::to_string(c.vendor) + "/" + std::to_string(c.adapters) + "/" +
                         std::to_string(mode));
            KXSDevNodePtr n =
                SRSearchDeviceViewController::nodeForSearchItem(*Found(c.vendor, c.adapters), mode);
            EXPECT_EQ(n->sAddress(), c.address);
            EXPECT_EQ(n->iPort(), c.port);
            EXPECT_EQ(n->iConnMode(), mode);
            EXPECT_EQ(n->iVendorId(), static_cast<int32_t>(c.vendor));
            EXPECT_EQ(n->nodeName(), "Lobby");
            EXPECT_EQ(n->sDeviceId(), "DEV1");
            EXPECT_EQ(n->sUserId(), "admin");
            EXPECT_EQ(n->iChannel(), 4);
            EXPECT_EQ(n->nodeType(), KXSNodeTypeDvr);
        }
    }
}

// Markup is kept as literal text and never rendered or stripped. Newline, tab and carriage return
// each become a space. A 200-character name is cut to 63 characters plus an ellipsis, 64 in all.
// Multi-byte UTF-8 passes through whole.
TEST(SearchScreens, FoundTextsArePlainOneLineAndClamped) {
    const std::pair<std::string, QString> cases[] = {
        {"<b>x</b>&amp;", QStringLiteral("<b>x</b>&amp;")},
        {"a\nb\tc\rd", QStringLiteral("a b c d")},
        {std::string(200, 'N'), QString(63, QLatin1Char('N')) + QChar(0x2026)},
        {"\xe5\x89\x8d\xe9\x97\xa8", QString::fromUtf8("\xe5\x89\x8d\xe9\x97\xa8")},
    };
    for (const auto& [raw, shown] : cases) {
        EXPECT_EQ(SRSearchDeviceViewController::cellText(raw), shown);
    }
    auto item = Found(1009, 1);
    item->setSDevName("<i>Lobby</i>");
    auto bare = Found(1009, 0);
    struct Column {
        const char* id;
        const char* withAdapter;
        const char* without;
    };
    // The adapter columns come from the first adapter and are empty without one. An unknown column
    // id gives an empty string.
    const Column columns[] = {{"name", "<i>Lobby</i>", "Lobby"}, {"srid", "DEV1", "DEV1"},
                              {"devicemode", "M-4", "M-4"},      {"channel", "4", "4"},
                              {"ip", "10.0.0.10", ""},           {"netgate", "10.0.0.1", ""},
                              {"netmask", "255.255.255.0", ""},  {"other", "", ""}};
    for (const Column& c : columns) {
        EXPECT_EQ(SearchWindowController::objectValue(*item, c.id), QString::fromUtf8(c.withAdapter)) << c.id;
        EXPECT_EQ(SearchWindowController::objectValue(*bare, c.id), QString::fromUtf8(c.without)) << c.id;
    }

    // The window's table shows them as plain text; a selection outside the rows is none.
    SearchWindowController window;
    window.setSearchDevices({item});
    ASSERT_EQ(window.tableView()->rowCount(), 1);
    EXPECT_EQ(window.tableView()->item(0, 0)->text(), QStringLiteral("<i>Lobby</i>"));
    EXPECT_EQ(window.currentSearchItem(), nullptr);
    window.tableView()->selectRow(0);
    EXPECT_EQ(window.currentSearchItem(), item);
    window.setSearchDevices({});
    EXPECT_EQ(window.currentSearchItem(), nullptr);
}

} // namespace
