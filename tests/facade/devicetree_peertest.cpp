// The device part of the shared client over the real client core against the simulated
// platform server (peers/platform_server.py): the fetched tree against the server's JSON
// tree, the server's pushes through the 0.2 s timer on a Qt event loop, and the requests as
// the server received them, read at the offsets of the server's own table.
#include "DEVEvizuv.h"

#include "PFNotificationCenter.h"
#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_Client.h"
#include "TBX_MPI_MON_PrClient.h"
#include "TBX_SYS_ByteOrder.h"
#include "client_platform_helper.h"
#include "facade_peer_support.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using facadetest::AuthIsEntry;

// This must match bob's password in kTree; SetUp logs in with it.
const char kPassword[] = "Bob-pw-5521";

::testing::Environment* const g_folders = ::testing::AddGlobalTestEnvironment(new facadetest::HomeFolders);

// Every device of the account is reached directly (the core keeps a device's parameters
// only with a connection text it can read).
#define KXS_DIRECT(ch)                                                                                       \
    "\"conn_mode\": 0, \"dev_type\": 1, \"conn\": \"VendorId=2060,DevIp=127.0.0.5,DevPort=8000,"             \
    "DevUserName=admin,DevUserPwd=gate-pw,DevChNo=" #ch ",DevStreamNo=1\""

// The account: a site with an IPC, a 2-channel DVR and a sub-folder with a camera, a second
// top-level folder, nodes that only point at each other or at themselves (never reached from
// the top), and a second node of the shop's id under the shop: a loop reached from the top.
const char kTree[] =
    "{\"users\": {\"bob\": {\"password\": \"Bob-pw-5521\", \"nodes\": ["
    "{\"id\": 1, \"parent\": 0, \"type\": 0, \"name\": \"Site\"},"
    "{\"id\": 2, \"parent\": 1, \"type\": 3, \"name\": \"Gate\", \"dev_id\": \"ipc-2\", "
    "\"vendor\": 2060, " KXS_DIRECT(
        0) "},"
           "{\"id\": 3, \"parent\": 1, \"type\": 1, \"name\": \"DVR\", \"dev_id\": \"dvr-3\", " KXS_DIRECT(
               0) "},"
                  "{\"id\": 4, \"parent\": 3, \"type\": 2, \"name\": \"ch 1\", \"dev_id\": "
                  "\"dvr-3-1\", " KXS_DIRECT(
                      0) "},"
                         "{\"id\": 5, \"parent\": 3, \"type\": 2, \"name\": \"ch 2\", \"dev_id\": "
                         "\"dvr-3-2\", " KXS_DIRECT(
                             1) "},"
                                "{\"id\": 6, \"parent\": 1, \"type\": 0, \"name\": \"Inner\"},"
                                "{\"id\": 7, \"parent\": 6, \"type\": 3, \"name\": \"Porch\", \"dev_id\": "
                                "\"ipc-7\", " KXS_DIRECT(
                                    0) "},"
                                       "{\"id\": 8, \"parent\": 0, \"type\": 0, \"name\": \"Shop\"},"
                                       "{\"id\": 20, \"parent\": 21, \"type\": 0, \"name\": \"A\"},"
                                       "{\"id\": 21, \"parent\": 20, \"type\": 0, \"name\": \"B\"},"
                                       "{\"id\": 22, \"parent\": 22, \"type\": 0, \"name\": \"Self\"},"
                                       "{\"id\": 8, \"parent\": 8, \"type\": 0, \"name\": \"Loop\"}]}}}";

// Shape renders a list as comma-separated "name#id" entries, with a node's children in brackets
// after it, recursively. For example, the DVR gives "DVR#3[ch 1#4,ch 2#5]". A node with no
// children gets no brackets, which is why Shop ends as "Shop#8".
std::string Shape(const KXSDevNodeList& list) {
    std::string out;
    for (const auto& n : list) {
        out += (out.empty() ? "" : ",") + n->nodeName() + "#" + std::to_string(n->nodeId());
        if (!n->childNodes()->empty()) {
            out += "[" + Shape(*n->childNodes()) + "]";
        }
    }
    return out;
}

// FieldAt reads a fixed-size text field and cuts it at the first NUL. With no NUL in the field,
// find returns npos and the whole size is kept. A body too short for the field gives "<short>", so
// the assertion fails visibly instead of reading past the end.
std::string FieldAt(const std::vector<uint8_t>& body, size_t at, size_t size) {
    if (body.size() < at + size) {
        return "<short>";
    }
    std::string s(reinterpret_cast<const char*>(body.data() + at), size);
    return s.substr(0, s.find('\0'));
}

// One QCoreApplication and one initClient serve the whole suite. Each test gets a fresh server
// loaded with kTree, a new login and fetch, and a notification counter.
class DeviceTreePeer : public ::testing::Test {
  protected:
    // argc and argv are static because QCoreApplication keeps references to them for as long as
    // the application object lives.
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "devicetree_peertest";
        static char* argv[] = {name, nullptr};
        app_ = new QCoreApplication(argc, argv);
        clienttest::UseLoopbackNetwork();
        // The loopback network is selected before initClient; the auth-address reader is installed
        // afterwards.
        ASSERT_EQ(DEVEvizuv::shareClient()->initClient(), 0);
        clienttest::UseAuthAddrReader(&AuthIsEntry);
    }
    static void TearDownTestSuite() {
        // Stops the pushes first and processes pending events so queued timer work runs. Only then
        // is the core client stopped and the auth reader removed.
        DEVEvizuv::shareClient()->stopPushMessage();
        QCoreApplication::processEvents();
        TBX_F_MPI_MON_CLT_StopClient();
        clienttest::UseAuthAddrReader(nullptr);
    }
    void SetUp() override {
        // Starting a new server per test means changes a test makes on the server never reach the
        // next test.
        ASSERT_TRUE(server_.Start(kTree));
        c_ = DEVEvizuv::shareClient();
        // Any client left by the previous test is stopped and its record cleared before the
        // address and port of the new server are set.
        TBX_F_MPI_MON_CLT_StopClient();
        c_->setClient(nullptr);
        c_->setAddress("127.0.0.1");
        c_->setPort(server_.port());
        c_->setLanguage("English");
        c_->setCustomFlag("macclient");
        c_->setDeviceFlag("C02XK1ABJGH5");
        c_->startServer();
        const int login = c_->loginWithUser("bob", kPassword);
        char why[512] = {};
        // The core's last error text is read before the assertion, so a failed login prints why it
        // failed.
        TBX_F_MPI_MON_CLT_GetLastError(nullptr, sizeof why, why);
        ASSERT_EQ(login, 0) << why;
        ASSERT_EQ(c_->fetchDeviceList(), 0);
        // Counts every kDeviceUpdateNotification in notes_. The token held in token_ keeps the
        // observer registered until TearDown resets it.
        token_ = tbxpf::NotificationCenter::defaultCenter().addObserver(
            DEVEvizuv::kDeviceUpdateNotification, [this](const tbxpf::Notification&) { ++notes_; });
    }
    void TearDown() override {
        // The observer is removed before logout, so nothing logout does reaches a counter of a
        // finished test.
        token_.reset();
        c_->logout();
    }
    // Turns the event loop until the condition holds.
    bool Loop(const std::function<bool()>& done, int timeoutMs = 10000) {
        // Each try processes Qt events for up to 20 ms before testing the condition, so the push
        // timer fires on this thread. Returns false if timeoutMs passes first.
        return clienttest::WaitUntil(
            [&] {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
                return done();
            },
            timeoutMs);
    }
    // Returns the body of the last packet of that function, or an empty body. With an empty body
    // the size assertions fail instead of indexing into nothing.
    std::vector<uint8_t> LastBody(uint32_t func) {
        auto packets = server_.Received(func);
        return packets.empty() ? std::vector<uint8_t>{} : packets.back().body;
    }

    static QCoreApplication* app_;
    clienttest::PlatformServer server_;
    DEVEvizuv* c_ = nullptr;
    tbxpf::ObserverToken token_;
    int notes_ = 0;
};

QCoreApplication* DeviceTreePeer::app_ = nullptr;

// Only the nodes reached from the top appear: A, B and Self never do, and the second node with id
// 8 does not repeat Shop inside itself.
TEST_F(DeviceTreePeer, FetchedTreeIsTheServersNodeForNode) {
    auto top = c_->deviceList();
    EXPECT_EQ(Shape(*top), "Site#1[Gate#2,DVR#3[ch 1#4,ch 2#5],Inner#6[Porch#7]],Shop#8");
    // Gate is the first child of the first top-level node, Site.
    const auto& gate = (*(*top)[0]->childNodes())[0];
    EXPECT_EQ(gate->parentNodeId(), 1u);
    EXPECT_EQ(gate->nodeType(), KXSNodeTypeIpc);
    EXPECT_EQ(gate->devId(), "ipc-2");
    EXPECT_EQ(gate->iVendorId(), 2060);
}

// Each step sends one server command, waits for exactly one more notification, then compares the
// shape. A kind-1 push with the existing id 3 renames the DVR in place and keeps its channels.
// Deleting the unknown id 77 still notifies but changes nothing. A second "Shop" with a new id is
// added beside the first; nodes are not merged by name.
TEST_F(DeviceTreePeer, PushesChangeTheTreeOneMessageAndOneNotificationPerTick) {
    c_->startPushMessage();
    struct Step {
        const char* command;
        const char* shape;
    };
    const Step steps[] = {
        {R"({"cmd": "push_node", "kind": 0, "node": {"id": 30, "parent": 6, "type": 3, "name": "Porch"}})",
         "Site#1[Gate#2,DVR#3[ch 1#4,ch 2#5],Inner#6[Porch#7,Porch#30]],Shop#8"},
        {R"({"cmd": "push_node", "kind": 1, "node": {"id": 3, "parent": 1, "type": 1, "name": "Recorder"}})",
         "Site#1[Gate#2,Recorder#3[ch 1#4,ch 2#5],Inner#6[Porch#7,Porch#30]],Shop#8"},
        {R"({"cmd": "push_delete", "node_id": 30})",
         "Site#1[Gate#2,Recorder#3[ch 1#4,ch 2#5],Inner#6[Porch#7]],Shop#8"},
        {R"({"cmd": "push_delete", "node_id": 77})",
         "Site#1[Gate#2,Recorder#3[ch 1#4,ch 2#5],Inner#6[Porch#7]],Shop#8"},
        {R"({"cmd": "push_node", "kind": 0, "node": {"id": 31, "parent": 0, "type": 0, "name": "Shop"}})",
         "Site#1[Gate#2,Recorder#3[ch 1#4,ch 2#5],Inner#6[Porch#7]],Shop#8,Shop#31"},
    };
    int expected = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.command);
        // An empty reply means the server did not take the command.
        ASSERT_NE(server_.Command(s.command), "");
        ++expected;
        EXPECT_TRUE(Loop([&] { return notes_ >= expected; }));
        EXPECT_EQ(Shape(*c_->deviceList()), s.shape);
    }
    // Five pushes at once reach the tree one per tick: not all in the first tick.
    for (int id = 40; id < 45; ++id) {
        server_.Command(R"({"cmd": "push_node", "kind": 0, "node": {"id": )" + std::to_string(id) +
                        R"(, "parent": 8, "type": 3, "name": "n"}})");
    }
    // After the first of the five notifications arrives, fewer than five so far shows they were
    // not all applied in one tick. Then all five must arrive, leaving Shop, top-level index 1,
    // with five children.
    EXPECT_TRUE(Loop([&] { return notes_ >= expected + 1; }));
    EXPECT_LT(notes_, expected + 5);
    EXPECT_TRUE(Loop([&] { return notes_ >= expected + 5; }));
    EXPECT_EQ((*c_->deviceList())[1]->childNodes()->size(), 5u);
}

// Both codes are read from the server's table. A P2P DVR goes by kAddDev, and an IPC by
// kAddCamera.
TEST_F(DeviceTreePeer, AddRequestsCarryTheFieldsAsTheServerReadsThem) {
    const uint32_t kAddDev = 0x30231;
    const uint32_t kAddCamera = 0x30234;
    // A 30-character name goes as its first 28; 28 CJK characters as the 10 that fit.
    KXSDevNodeItem dvr;
    dvr.setNodeType(KXSNodeTypeDvr);
    dvr.setParentNodeId(1);
    dvr.setNodeName("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123");
    dvr.setIConnMode(KXSConnModeP2P);
    dvr.setSDeviceId("cloud-77");
    dvr.setSUserId("admin");
    dvr.setSUserPwd("dvr-secret");
    dvr.setIChannel(4);
    dvr.setIStream(1);
    // The 380-byte body holds the parent at 4, the 128-byte name at 8, the mode at 136 (P2P read
    // as 2), the device id at 144, the user at 308, the password at 340 and the 16-bit channel
    // count at 372.
    ASSERT_EQ(c_->addDeviceNode(dvr), 0);
    std::vector<uint8_t> body = LastBody(kAddDev);
    ASSERT_EQ(body.size(), 380u);
    EXPECT_EQ(tbxbo::Get32(body.data() + 4), 1u) << "parent";
    EXPECT_EQ(FieldAt(body, 8, 128), "ABCDEFGHIJKLMNOPQRSTUVWXYZ01");
    EXPECT_EQ(tbxbo::Get32(body.data() + 136), 2u) << "connect mode";
    EXPECT_EQ(FieldAt(body, 144, 32), "cloud-77");
    EXPECT_EQ(FieldAt(body, 308, 32), "admin");
    EXPECT_EQ(FieldAt(body, 340, 32), "dvr-secret");
    EXPECT_EQ(tbxbo::Get16(body.data() + 372), 4u) << "channels";
    // The server made the DVR and its four channels; all five came back into the out-buffer.
    std::string dump = server_.Command(R"({"cmd": "dump"})");
    EXPECT_NE(dump.find("ABCDEFGHIJKLMNOPQRSTUVWXYZ01 4"), std::string::npos);

    // 28 three-byte characters make 84 bytes. The expected 30 bytes are 10 whole characters, so
    // the cut falls on a character boundary.
    std::string cjk;
    for (int i = 0; i < 28; ++i) {
        cjk += "\xe6\xb0\xb4"; // U+6C34
    }
    KXSDevNodeItem cam;
    cam.setNodeType(KXSNodeTypeIpc);
    cam.setNodeName(cjk);
    cam.setIConnMode(KXSConnModeDirect);
    cam.setIVendorId(2060);
    // 100 'h' plus ".example" is 108 bytes: longer than 32, yet whole in the 128-byte address
    // field at 176.
    const std::string host(100, 'h');
    cam.setSAddress(host + ".example");
    cam.setIPort(8000);
    cam.setSUserId("admin");
    cam.setSUserPwd("cam-secret");
    cam.setIChannel(3);
    ASSERT_EQ(c_->addDeviceNode(cam), 0);
    body = LastBody(kAddCamera);
    // The camera body is 412 bytes. The parent is 0 because none was set, the direct mode reads 0
    // at 136, the vendor is at 140, the port is 16 bits at 304 and the channel is at 372.
    ASSERT_EQ(body.size(), 412u);
    EXPECT_EQ(tbxbo::Get32(body.data() + 4), 0u) << "the root";
    EXPECT_EQ(FieldAt(body, 8, 128), cjk.substr(0, 30));
    EXPECT_EQ(tbxbo::Get32(body.data() + 136), 0u);
    EXPECT_EQ(tbxbo::Get32(body.data() + 140), 2060u);
    EXPECT_EQ(FieldAt(body, 176, 128), host + ".example");
    EXPECT_EQ(tbxbo::Get16(body.data() + 304), 8000u);
    EXPECT_EQ(tbxbo::Get16(body.data() + 372), 3u);

    // Another connect mode sends nothing.
    server_.Command(R"({"cmd": "clear"})");
    // With mode 7, addDeviceNode still returns 0, yet neither add function reaches the server.
    cam.setIConnMode(7);
    EXPECT_EQ(c_->addDeviceNode(cam), 0);
    EXPECT_TRUE(server_.Received(kAddCamera).empty());
    EXPECT_TRUE(server_.Received(kAddDev).empty());
}

// Vendor-text adds go by 0x30204 in a 1072-byte body: the type flag at 4, the vendor at 8, the
// 1024-byte text at 12 and the mode at 1036. Each vendor's text carries a different key: VendorId
// for 1004, DevId for 1008, and DevIp, taken from the address, for 2060.
TEST_F(DeviceTreePeer, VendorTextAddsANodeWithTheVendorsText) {
    const uint32_t kAddDevice = 0x30204;
    struct Case {
        int32_t vendor;
        const char* devId;
        const char* has;
    };
    const Case cases[] = {
        {1004, "1234", "VendorId=1004"},
        {1008, "hd-55", "DevId=hd-55"},
        {2060, "", "DevIp=10.0.0.9"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.vendor);
        server_.Command(R"({"cmd": "clear"})");
        KXSDevNodeItem item;
        item.setNodeType(KXSNodeTypeIpc);
        item.setNodeName("V");
        item.setIConnMode(KXSConnModeVendorText);
        item.setIVendorId(k.vendor);
        item.setSDeviceId(k.devId);
        item.setSAddress("10.0.0.9");
        item.setIPort(80);
        item.setSUserId("u");
        item.setSUserPwd("p");
        item.setIChannel(2);
        ASSERT_EQ(c_->addDeviceNode(item), 0);
        const std::vector<uint8_t> body = LastBody(kAddDevice);
        ASSERT_EQ(body.size(), 1072u);
        const std::string text = FieldAt(body, 12, 1024);
        EXPECT_NE(text.find(k.has), std::string::npos) << text;
        EXPECT_EQ(tbxbo::Get32(body.data() + 4), 1u) << "a device other than a DVR";
        EXPECT_EQ(tbxbo::Get32(body.data() + 8), static_cast<uint32_t>(k.vendor));
        EXPECT_EQ(tbxbo::Get32(body.data() + 1036), 1u) << "connect mode";
    }
}

// The user's nodes as the server keeps them (its "dump").
QJsonArray ServerNodes(clienttest::PlatformServer& server) {
    // The dump reply is parsed as JSON and walked down tree, users, bob, nodes. A missing level
    // turns into an empty object, so the result is then an empty array.
    const QJsonObject reply =
        QJsonDocument::fromJson(QByteArray::fromStdString(server.Command(R"({"cmd": "dump"})"))).object();
    return reply.value("tree")
        .toObject()
        .value("users")
        .toObject()
        .value("bob")
        .toObject()
        .value("nodes")
        .toArray();
}

// The server's nodes of that name, as "parent:type" each.
std::vector<std::string> NodesNamed(clienttest::PlatformServer& server, const QString& name) {
    // Collects each node with that name as "parent:type". For example, "Back room" under Shop
    // gives "8:0".
    std::vector<std::string> out;
    for (const QJsonValue& v : ServerNodes(server)) {
        const QJsonObject n = v.toObject();
        if (n.value("name").toString() == name) {
            out.push_back(std::to_string(n.value("parent").toInt()) + ":" +
                          std::to_string(n.value("type").toInt()));
        }
    }
    return out;
}

// A directory must go as a single kAddDir request, 140 bytes with the parent at 4 and the name at
// 8. No kAddNode follows, and the server ends with exactly one node of that name. Parent 0 puts it
// at the top level.
TEST_F(DeviceTreePeer, ADirectoryIsMadeOnceUnderItsParent) {
    const uint32_t kAddDir = 0x30230;
    const uint32_t kAddNode = 0x30201;
    struct Case {
        uint64_t parent;
        const char* name;
        const char* held; // parent:type of the one node the server then holds
    };
    const Case cases[] = {{8, "Back room", "8:0"}, {0, "Annex", "0:0"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        server_.Command(R"({"cmd": "clear"})");
        KXSDevNodeItem dir;
        dir.setNodeType(KXSNodeTypeDirectory);
        dir.setParentNodeId(k.parent);
        dir.setNodeName(k.name);
        ASSERT_EQ(c_->addDeviceNode(dir), 0);
        const std::vector<uint8_t> body = LastBody(kAddDir);
        ASSERT_EQ(body.size(), 140u);
        EXPECT_EQ(tbxbo::Get32(body.data() + 4), k.parent) << "the directory request names the parent";
        EXPECT_EQ(FieldAt(body, 8, 128), k.name);
        EXPECT_EQ(server_.Received(kAddDir).size(), 1u);
        EXPECT_TRUE(server_.Received(kAddNode).empty()) << "no second request for the same directory";
        EXPECT_EQ(NodesNamed(server_, k.name), std::vector<std::string>{k.held});
    }

    // A refused directory request: its code, and nothing made.
    ASSERT_NE(server_.Command(R"({"cmd": "answer", "func": 197168, "result": 13})"), "");
    // The answer command above uses func 197168, which is 0x30230, kAddDir's code in decimal,
    // because the command is JSON. The next directory request therefore gets result 13.
    KXSDevNodeItem dir;
    dir.setNodeType(KXSNodeTypeDirectory);
    dir.setParentNodeId(8);
    dir.setNodeName("Refused room");
    EXPECT_NE(c_->addDeviceNode(dir), 0);
    EXPECT_TRUE(NodesNamed(server_, "Refused room").empty());
}

// Numbers their request field cannot hold (16 bits: a port of 1-65535, a DVR's 1-65535
// channels, a camera's channel of 0-65534, 65535 meaning "keep" in a change) are refused
// before any request; what fits goes as given.
TEST_F(DeviceTreePeer, NumbersTheRequestCannotHoldAreRefusedUnsent) {
    const uint32_t kAddDev = 0x30231;
    const uint32_t kAddCamera = 0x30234;
    const uint32_t kModify = 0x30235;
    struct Case {
        int32_t type;
        int32_t mode;
        int32_t port;
        int32_t channel;
        bool sent;
    };
    // For direct adds, ports 70000, 0 and -1 are refused and 65535 is sent. An IPC channel of
    // 65534 is sent, while 65535 and -1 are refused. DVR channel counts of 0 and 65536 are refused
    // and 2 is sent. In P2P mode a port of 70000 is still sent, but a channel of 70000 is refused.
    // Every refusal returns 12.
    const Case adds[] = {
        {KXSNodeTypeIpc, KXSConnModeDirect, 70000, 0, false},
        {KXSNodeTypeIpc, KXSConnModeDirect, 0, 0, false},
        {KXSNodeTypeIpc, KXSConnModeDirect, -1, 0, false},
        {KXSNodeTypeIpc, KXSConnModeDirect, 65535, 0, true},
        {KXSNodeTypeIpc, KXSConnModeDirect, 1, 65534, true},
        {KXSNodeTypeIpc, KXSConnModeDirect, 1, 65535, false},
        {KXSNodeTypeIpc, KXSConnModeDirect, 80, -1, false},
        {KXSNodeTypeDvr, KXSConnModeDirect, 80, 0, false},
        {KXSNodeTypeDvr, KXSConnModeDirect, 80, 65536, false},
        {KXSNodeTypeDvr, KXSConnModeDirect, 80, 2, true},
        {KXSNodeTypeIpc, KXSConnModeP2P, 70000, 1, true},
        {KXSNodeTypeIpc, KXSConnModeP2P, 0, 70000, false},
    };
    for (const Case& k : adds) {
        SCOPED_TRACE(std::to_string(k.type) + " mode " + std::to_string(k.mode) + " port " +
                     std::to_string(k.port) + " channel " + std::to_string(k.channel));
        server_.Command(R"({"cmd": "clear"})");
        KXSDevNodeItem item;
        item.setNodeType(k.type);
        item.setNodeName("Fit");
        item.setIConnMode(k.mode);
        item.setIVendorId(2060);
        // A P2P item gets a device id and no address; a direct item gets the address instead.
        item.setSDeviceId(k.mode == KXSConnModeP2P ? "cloud-77" : "");
        item.setSAddress(k.mode == KXSConnModeP2P ? "" : "127.0.0.9");
        item.setIPort(k.port);
        item.setSUserId("admin");
        item.setSUserPwd("pw");
        item.setIChannel(k.channel);
        const int result = c_->addDeviceNode(item);
        // The request is looked for under kAddDev for a DVR and under kAddCamera otherwise.
        const auto got = server_.Received(k.type == KXSNodeTypeDvr ? kAddDev : kAddCamera);
        if (k.sent) {
            ASSERT_EQ(got.size(), 1u) << "result " << result;
            if (k.mode == KXSConnModeDirect) {
                EXPECT_EQ(tbxbo::Get16(got[0].body.data() + 304), static_cast<uint16_t>(k.port));
            }
            EXPECT_EQ(tbxbo::Get16(got[0].body.data() + 372), static_cast<uint16_t>(k.channel));
        } else {
            EXPECT_EQ(result, 12);
            EXPECT_TRUE(got.empty());
        }
    }

    // A change of the IP camera Gate: the same limits; a DVR's change carries no channel.
    auto gate = (*(*c_->deviceList())[0]->childNodes())[0];
    auto dvr = (*(*c_->deviceList())[0]->childNodes())[1];
    // A DVR change with channel 0 is sent because a DVR's change carries no channel, but its port
    // of 70000 is still refused. The IPC cases repeat the add limits, including 65535, which is
    // refused.
    const Case changes[] = {
        {KXSNodeTypeIpc, KXSConnModeDirect, 70000, 0, false},
        {KXSNodeTypeIpc, KXSConnModeDirect, 0, 0, false},
        {KXSNodeTypeIpc, KXSConnModeDirect, 8000, -1, false},
        {KXSNodeTypeIpc, KXSConnModeDirect, 8000, 65535, false},
        {KXSNodeTypeIpc, KXSConnModeDirect, 65535, 65534, true},
        {KXSNodeTypeDvr, KXSConnModeDirect, 70000, 4, false},
        {KXSNodeTypeDvr, KXSConnModeDirect, 8000, 0, true},
    };
    for (const Case& k : changes) {
        SCOPED_TRACE("change " + std::to_string(k.type) + " port " + std::to_string(k.port) + " channel " +
                     std::to_string(k.channel));
        server_.Command(R"({"cmd": "clear"})");
        KXSDevNodeItem now;
        now.setNodeType(k.type);
        now.setIConnMode(k.mode);
        now.setSAddress("127.0.0.5");
        now.setIPort(k.port);
        now.setSUserId("admin");
        now.setSUserPwd("gate-pw");
        now.setIChannel(k.channel);
        const int result = c_->modifyDeviceConnectParam(k.type == KXSNodeTypeDvr ? *dvr : *gate, now);
        const auto got = server_.Received(kModify);
        if (k.sent) {
            ASSERT_EQ(got.size(), 1u) << "result " << result;
            // The port of a change is 16 bits at offset 168 of the modify body.
            EXPECT_EQ(tbxbo::Get16(got[0].body.data() + 168), static_cast<uint16_t>(k.port));
        } else {
            EXPECT_EQ(result, 12);
            EXPECT_TRUE(got.empty());
        }
    }
}

TEST_F(DeviceTreePeer, ConnectionChangesRenameAndDelete) {
    const uint32_t kModify = 0x30235;
    // The IPC's connection: a host name longer than 32 bytes goes whole.
    auto gate = (*(*c_->deviceList())[0]->childNodes())[0];
    KXSDevNodeItem now;
    now.setNodeType(KXSNodeTypeIpc);
    now.setIConnMode(KXSConnModeDirect);
    const std::string host = std::string(90, 'g') + ".cameras.test";
    now.setSAddress(host);
    now.setIPort(9000);
    now.setSUserId("admin");
    now.setSUserPwd("new-secret");
    now.setIChannel(1);
    ASSERT_EQ(c_->modifyDeviceConnectParam(*gate, now), 0);
    std::vector<uint8_t> body = LastBody(kModify);
    // The 244-byte modify body holds the node id at 4, the 128-byte address at 40, the port at 168
    // and the password at 204. The 103-byte host goes whole.
    ASSERT_EQ(body.size(), 244u);
    EXPECT_EQ(tbxbo::Get32(body.data() + 4), 2u);
    EXPECT_EQ(FieldAt(body, 40, 128), host);
    EXPECT_EQ(tbxbo::Get16(body.data() + 168), 9000u);
    EXPECT_EQ(FieldAt(body, 204, 32), "new-secret");
    // An address the core cannot take is refused before any request.
    server_.Command(R"({"cmd": "clear"})");
    // 128 characters fill the whole 128-byte address field; the call returns 12 and sends nothing.
    now.setSAddress(std::string(128, 'x'));
    EXPECT_EQ(c_->modifyDeviceConnectParam(*gate, now), 12);
    EXPECT_TRUE(server_.Received(kModify).empty());

    ASSERT_EQ(c_->modifyServerDevOrNodeName(*gate, "Front gate"), 0);
    // A rename goes by 0x30207 in a 40-byte body: the node id at 4 and the 32-byte name at 8.
    body = LastBody(0x30207);
    ASSERT_EQ(body.size(), 40u);
    EXPECT_EQ(tbxbo::Get32(body.data() + 4), 2u);
    EXPECT_EQ(FieldAt(body, 8, 32), "Front gate");

    auto shop = (*c_->deviceList())[1];
    ASSERT_EQ(c_->deleteDeviceNode(*shop), 0);
    // A delete goes by 0x30232 in an 8-byte body carrying Shop's id 8 at offset 4.
    body = LastBody(0x30232);
    ASSERT_EQ(body.size(), 8u);
    EXPECT_EQ(tbxbo::Get32(body.data() + 4), 8u);
    // An unknown node: the core's code.
    KXSDevNodeItem ghost;
    // Id 4242 is not in the server's tree, so the core's nonzero code comes back.
    ghost.setNodeId(4242);
    EXPECT_NE(c_->modifyServerDevOrNodeName(ghost, "x"), 0);
}

TEST_F(DeviceTreePeer, NodeInfoFillsTheConnectionFields) {
    auto gate = (*(*c_->deviceList())[0]->childNodes())[0];
    ASSERT_EQ(c_->queryDeviceNodeInfo(*gate), 0);
    EXPECT_EQ(gate->iConnMode(), KXSConnModeDirect);
    EXPECT_EQ(gate->iVendorId(), 2060);
    EXPECT_EQ(gate->sAddress(), "127.0.0.5");
    EXPECT_EQ(gate->iPort(), 8000);
    EXPECT_EQ(gate->sUserId(), "admin");
    EXPECT_EQ(gate->sUserPwd(), "gate-pw");
    EXPECT_EQ(gate->iStream(), 1);
    KXSDevNodeItem ghost;
    // A device id the server does not know makes the query return nonzero.
    ghost.setDevId("no-such-device");
    EXPECT_NE(c_->queryDeviceNodeInfo(ghost), 0);
}

TEST_F(DeviceTreePeer, VendorTextsParseIntoTheItem) {
    struct Case {
        int32_t vendor;
        const char* text;
        int32_t wantVendor;
        const char* devId;
        const char* addr;
        int32_t channel;
    };
    // The 1004 and 1008 texts have no DevIp, so the address stays empty; the 2060 text has no
    // DevId, so the device id stays empty.
    const Case cases[] = {
        {1008, "VendorId=1008,DevId=hd-9,DevUserName=root,DevUserPwd=pw,DevChNo=3,DevStreamNo=1", 1008,
         "hd-9", "", 3},
        {1004, "VendorId=1004,DevId=77,DevChNo=2", 1004, "77", "", 2},
        {2060, "VendorId=2060,DevIp=10.1.1.1,DevPort=80,DevUserName=a,DevUserPwd=b,DevChNo=5", 2060, "",
         "10.1.1.1", 5},
        // Not a connection text: the fields are left empty.
        {2060, "garbage", 0, "", "", 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        KXSDevNodeItem item;
        // getDevConnParam returns 0 even for "garbage" under vendor 2060, leaving the fields empty
        // with vendor 0.
        EXPECT_EQ(c_->getDevConnParam(k.text, k.vendor, item), 0);
        EXPECT_EQ(item.iVendorId(), k.wantVendor);
        EXPECT_EQ(item.sDeviceId(), k.devId);
        EXPECT_EQ(item.sAddress(), k.addr);
        EXPECT_EQ(item.iChannel(), k.channel);
    }
    KXSDevNodeItem item;
    // The same unreadable text under vendor 1008 makes the call return nonzero.
    EXPECT_NE(c_->getDevConnParam("garbage", 1008, item), 0);
}

} // namespace
