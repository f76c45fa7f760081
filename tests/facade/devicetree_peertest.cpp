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

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using facadetest::AuthIsEntry;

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

std::string FieldAt(const std::vector<uint8_t>& body, size_t at, size_t size) {
    if (body.size() < at + size) {
        return "<short>";
    }
    std::string s(reinterpret_cast<const char*>(body.data() + at), size);
    return s.substr(0, s.find('\0'));
}

class DeviceTreePeer : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "devicetree_peertest";
        static char* argv[] = {name, nullptr};
        app_ = new QCoreApplication(argc, argv);
        clienttest::UseLoopbackNetwork();
        ASSERT_EQ(DEVEvizuv::shareClient()->initClient(), 0);
        clienttest::UseAuthAddrReader(&AuthIsEntry);
    }
    static void TearDownTestSuite() {
        DEVEvizuv::shareClient()->stopPushMessage();
        QCoreApplication::processEvents();
        TBX_F_MPI_MON_CLT_StopClient();
        clienttest::UseAuthAddrReader(nullptr);
    }
    void SetUp() override {
        ASSERT_TRUE(server_.Start(kTree));
        c_ = DEVEvizuv::shareClient();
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
        TBX_F_MPI_MON_CLT_GetLastError(nullptr, sizeof why, why);
        ASSERT_EQ(login, 0) << why;
        ASSERT_EQ(c_->fetchDeviceList(), 0);
        token_ = tbxpf::NotificationCenter::defaultCenter().addObserver(
            DEVEvizuv::kDeviceUpdateNotification, [this](const tbxpf::Notification&) { ++notes_; });
    }
    void TearDown() override {
        token_.reset();
        c_->logout();
    }
    // Turns the event loop until the condition holds.
    bool Loop(const std::function<bool()>& done, int timeoutMs = 10000) {
        return clienttest::WaitUntil(
            [&] {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
                return done();
            },
            timeoutMs);
    }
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

TEST_F(DeviceTreePeer, FetchedTreeIsTheServersNodeForNode) {
    auto top = c_->deviceList();
    EXPECT_EQ(Shape(*top), "Site#1[Gate#2,DVR#3[ch 1#4,ch 2#5],Inner#6[Porch#7]],Shop#8");
    const auto& gate = (*(*top)[0]->childNodes())[0];
    EXPECT_EQ(gate->parentNodeId(), 1u);
    EXPECT_EQ(gate->nodeType(), KXSNodeTypeIpc);
    EXPECT_EQ(gate->devId(), "ipc-2");
    EXPECT_EQ(gate->iVendorId(), 2060);
}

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
    EXPECT_TRUE(Loop([&] { return notes_ >= expected + 1; }));
    EXPECT_LT(notes_, expected + 5);
    EXPECT_TRUE(Loop([&] { return notes_ >= expected + 5; }));
    EXPECT_EQ((*c_->deviceList())[1]->childNodes()->size(), 5u);
}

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

    std::string cjk;
    for (int i = 0; i < 28; ++i) {
        cjk += "\xe6\xb0\xb4"; // U+6C34
    }
    KXSDevNodeItem cam;
    cam.setNodeType(KXSNodeTypeIpc);
    cam.setNodeName(cjk);
    cam.setIConnMode(KXSConnModeDirect);
    cam.setIVendorId(2060);
    const std::string host(100, 'h');
    cam.setSAddress(host + ".example");
    cam.setIPort(8000);
    cam.setSUserId("admin");
    cam.setSUserPwd("cam-secret");
    cam.setIChannel(3);
    ASSERT_EQ(c_->addDeviceNode(cam), 0);
    body = LastBody(kAddCamera);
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
    cam.setIConnMode(7);
    EXPECT_EQ(c_->addDeviceNode(cam), 0);
    EXPECT_TRUE(server_.Received(kAddCamera).empty());
    EXPECT_TRUE(server_.Received(kAddDev).empty());
}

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

TEST_F(DeviceTreePeer, DirectoryMakesTwoCallsAndTheFirstResultDecides) {
    const uint32_t kAddDir = 0x30230;
    const uint32_t kAddNode = 0x30201;
    KXSDevNodeItem dir;
    dir.setNodeType(KXSNodeTypeDirectory);
    dir.setParentNodeId(8);
    dir.setNodeName("Back room");
    ASSERT_EQ(c_->addDeviceNode(dir), 0);
    std::vector<uint8_t> body = LastBody(kAddDir);
    ASSERT_EQ(body.size(), 140u);
    EXPECT_EQ(tbxbo::Get32(body.data() + 4), 0u) << "the catalog node goes under the root";
    EXPECT_EQ(FieldAt(body, 8, 128), "Back room");
    body = LastBody(kAddNode);
    ASSERT_EQ(body.size(), 80u);
    EXPECT_EQ(tbxbo::Get32(body.data() + 4), 0u) << "type";
    EXPECT_EQ(tbxbo::Get32(body.data() + 8), 8u) << "parent";
    EXPECT_EQ(FieldAt(body, 12, 32), "Back room");

    // Only the first call fails: a failure, though the second went through.
    ASSERT_NE(server_.Command(R"({"cmd": "answer", "func": 197168, "result": 13})"), "");
    server_.Command(R"({"cmd": "clear"})");
    EXPECT_NE(c_->addDeviceNode(dir), 0);
    EXPECT_EQ(server_.Received(kAddNode).size(), 1u);
    // The second fails: its code.
    ASSERT_NE(server_.Command(R"({"cmd": "answer", "func": 197168, "clear": true})"), "");
    ASSERT_NE(server_.Command(R"({"cmd": "set", "fail_add_node": true})"), "");
    EXPECT_NE(c_->addDeviceNode(dir), 0);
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
    ASSERT_EQ(body.size(), 244u);
    EXPECT_EQ(tbxbo::Get32(body.data() + 4), 2u);
    EXPECT_EQ(FieldAt(body, 40, 128), host);
    EXPECT_EQ(tbxbo::Get16(body.data() + 168), 9000u);
    EXPECT_EQ(FieldAt(body, 204, 32), "new-secret");
    // An address the core cannot take is refused before any request.
    server_.Command(R"({"cmd": "clear"})");
    now.setSAddress(std::string(128, 'x'));
    EXPECT_EQ(c_->modifyDeviceConnectParam(*gate, now), 12);
    EXPECT_TRUE(server_.Received(kModify).empty());

    ASSERT_EQ(c_->modifyServerDevOrNodeName(*gate, "Front gate"), 0);
    body = LastBody(0x30207);
    ASSERT_EQ(body.size(), 40u);
    EXPECT_EQ(tbxbo::Get32(body.data() + 4), 2u);
    EXPECT_EQ(FieldAt(body, 8, 32), "Front gate");

    auto shop = (*c_->deviceList())[1];
    ASSERT_EQ(c_->deleteDeviceNode(*shop), 0);
    body = LastBody(0x30232);
    ASSERT_EQ(body.size(), 8u);
    EXPECT_EQ(tbxbo::Get32(body.data() + 4), 8u);
    // An unknown node: the core's code.
    KXSDevNodeItem ghost;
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
        EXPECT_EQ(c_->getDevConnParam(k.text, k.vendor, item), 0);
        EXPECT_EQ(item.iVendorId(), k.wantVendor);
        EXPECT_EQ(item.sDeviceId(), k.devId);
        EXPECT_EQ(item.sAddress(), k.addr);
        EXPECT_EQ(item.iChannel(), k.channel);
    }
    KXSDevNodeItem item;
    EXPECT_NE(c_->getDevConnParam("garbage", 1008, item), 0);
}

} // namespace
