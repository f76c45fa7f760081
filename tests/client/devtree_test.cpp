// The device tree requests against the simulated platform server: renames, subtree
// deletes, device state, PTZ names, coordinates and the device id list change or read the
// server's tree; argument refusals send nothing; short replies and counts beyond the reply
// write nothing to the caller; the lists of cached nodes under a parent; adding device and
// directory nodes, device information, connection strings, PTZ name lists, the vendor
// tables and the cached connection-parameter lookups.
#include "TBX_ERROR_LastErrorInfo.h"
#include "TBX_MPI_MON_DevAddRequ.h"
#include "TBX_MPI_MON_DevTreeRequ.h"
#include "TBX_MPI_MON_PrDevList.h"
#include "TBX_MPI_MON_PrDevRequ.h"
#include "TBX_MPI_MON_PrLogin.h"
#include "TBX_SYS_ByteOrder.h"
#include "TBX_TOOLS_List.h"
#include "client_host_helper.h"
#include "client_platform_helper.h"
#include "client_record_helper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using clienttest::FileEnv;
using clienttest::PlatformServer;
using clienttest::Record;

using LastError = clienttest::ErrorInfo;
using clienttest::GetLastError;

// Each test gets a simulated platform server loaded with a fixed tree, a record connected to it,
// and a session logged in with its device list cached. Tests then change the server's behaviour
// through Command switches and check both the server's tree and the record's caches.
class DevTree : public ::testing::Test {
  protected:
    // The order matters: the network is set first, then the server is started, since the record
    // needs its port, then the record connects and logs in. Any failed ASSERT ends SetUp, and the
    // test body does not run.
    void SetUp() override {
        clienttest::UseLoopbackNetwork();
        // Node 1 is a directory at the root (type 0); nodes 2 and 4 sit under it, and node 3 sits
        // under node 2. Tests rely on this shape: Children(1) is {2, 4}, deleting node 2 also
        // takes node 3, and node 4 reports state 7.
        const std::string tree =
            "{\"users\": {\"alice\": {\"password\": \"pw\", \"nodes\": ["
            "{\"id\": 1, \"type\": 0, \"name\": \"Home\"},"
            "{\"id\": 2, \"parent\": 1, \"type\": 1, \"vendor\": 2060, \"name\": \"DVR\", "
            "\"dev_id\": \"dvr-2\", \"conn_mode\": 2, \"conn\": \"" +
            clienttest::P2pConn("srid-2") +
            "\"},"
            "{\"id\": 3, \"parent\": 2, \"type\": 2, \"vendor\": 2060, \"name\": \"CH1\", "
            "\"dev_id\": \"cam-3\", \"state\": 0, \"conn_mode\": 2, \"conn\": \"" +
            clienttest::P2pConn("srid-2", 0) +
            "\"},"
            "{\"id\": 4, \"parent\": 1, \"type\": 3, \"vendor\": 2060, \"name\": \"IPC\", "
            "\"dev_id\": \"ipc-4\", \"state\": 7, \"conn_mode\": 2, \"conn\": \"" +
            clienttest::P2pConn("srid-4") + "\"}]}}}";
        // The text is kept so that AddServerOnlyDevice and the vendor-table test can build changed
        // trees from the same starting point.
        tree_ = tree;
        ASSERT_TRUE(server_.Start(tree));
        rec_ = std::make_unique<Record>("127.0.0.1", server_.port());
        ASSERT_TRUE(rec_->ok());
        ASSERT_TRUE(clienttest::ConnectPlatform(client(), server_.port()));
        const _TBX_S_MPI_MON_USER_LOGIN_PR_IN_PARAM in = clienttest::LoginParams();
        uint32_t reason = 0;
        // LoginEx returns 1 on success; the test gives no output pointer for the login result,
        // only for the reason.
        ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_LoginEx(client(), "alice", "pw", "c", &in, nullptr, &reason), 1);
        // The login must leave the device list ready, because Cached and Children read the
        // record's cache and send no request of their own.
        ASSERT_EQ(client()->dwIfDevListReady.load(), 1u);
    }
    // The record is closed here, while the server it talks to is still running.
    void TearDown() override { rec_.reset(); }
    // This is a raw pointer owned by rec_, so it stays valid only until TearDown resets the
    // record.
    _TBX_S_MPI_MON_CLIENT_DATA* client() { return rec_->get(); }
    // The switches are JSON members spliced after "cmd": "set", so they are written without outer
    // braces, for example "\"cut\": {\"N\": 1}". The server's reply contains "true" when it
    // accepts them.
    void Set(const std::string& switches) {
        ASSERT_NE(server_.Command("{\"cmd\": \"set\", " + switches + "}").find("true"), std::string::npos);
    }
    // The body is sent hex-encoded, and the server then answers the given function with exactly
    // these bytes.
    void Canned(uint32_t func, const std::vector<uint8_t>& body) {
        server_.Command("{\"cmd\": \"answer\", \"func\": " + std::to_string(func) + ", \"body\": \"" +
                        clienttest::Hex(body) + "\"}");
    }
    // The server's tree as JSON text.
    std::string Dump() { return server_.Command("{\"cmd\": \"dump\"}"); }
    // Node ids of the cached tree under the parent, through the list handed to callers.
    std::vector<uint32_t> Children(uint32_t parent, std::vector<std::string>* names = nullptr) {
        // The ids are collected in the order the list hands them out, which the tests compare
        // against tree order.
        std::vector<uint32_t> ids;
        // Query copies the cached nodes under the parent into a separate list. GetNextDevNode
        // walks that list until it returns null, and Release frees it.
        void* list = TBX_F_MPI_MON_CLT_DevList_Query(client(), parent);
        EXPECT_NE(list, nullptr);
        while (_TBX_S_MPI_MON_DEV_NODE* n = TBX_F_MPI_MON_CLT_DevList_GetNextDevNode(client(), list)) {
            ids.push_back(n->dwNodeId);
            // Names are gathered only when the caller asks for them.
            if (names != nullptr) {
                names->push_back(n->sNodeName);
            }
        }
        TBX_F_MPI_MON_CLT_DevList_Release(client(), list);
        return ids;
    }
    // Reads a copy of the cached node under the cache's lock. An id the cache lacks fails the
    // expectation and yields a zeroed node.
    _TBX_S_MPI_MON_DEV_NODE Cached(uint32_t id) {
        _TBX_S_MPI_MON_DEV_NODE n{};
        EXPECT_EQ(TBX_F_MPI_MON_CLT_PR_DevList_QueryDevNodeDataByNodeId_Lock(client(), id, &n), 1);
        return n;
    }

    // Gives the server a device the record's caches do not hold.
    void AddServerOnlyDevice() {
        // The device is spliced in before the final "]}}}" that closes the node array, which rfind
        // locates. This gives the server a node 5 with id srv-5 that the record never loaded; its
        // values 5, -6, 8 and 9 are checked field by field later.
        std::string tree = tree_;
        tree.replace(tree.rfind("]}}}"), 4,
                     ",{\"id\": 5, \"parent\": 1, \"type\": 3, \"vendor\": 2170, \"name\": \"New\", "
                     "\"dev_id\": \"srv-5\", \"conn_mode\": 3, \"conn\": \"x=1\", \"text\": \"hello\", "
                     "\"ptz\": 1, \"longlat\": 1, \"longitude\": 5, \"latitude\": -6, \"state\": 0, "
                     "\"value1\": 8, \"value2\": 9}]}}}");
        // Replacing the server's whole tree leaves the record's cache as it was.
        ASSERT_NE(server_.Command("{\"cmd\": \"tree\", \"data\": " + tree + "}").find("true"),
                  std::string::npos);
    }

    std::string tree_;
    FileEnv files_;
    PlatformServer server_;
    // rec_ is declared after server_, so even without TearDown the record would be destroyed
    // before the server.
    std::unique_ptr<Record> rec_;
};

// Each refused call must return 0, set last error 12 with a text naming the offending parameter,
// and put no request for its function on the wire.
TEST_F(DevTree, BadArgumentsAreRefusedWithTwelveAndSendNothing) {
    // 31 characters is the longest node name this rename accepts; 32 is the first length refused.
    const std::string name31(31, 'n');
    const std::string name32(32, 'n');
    const std::string id32(32, 'd');
    const uint32_t nodeId = 2;
    // A valid cached node, so that only the null output pointer is wrong in its case.
    const _TBX_S_MPI_MON_DEV_NODE node = Cached(3);
    int32_t state = 0;
    int count = 0;
    _TBX_S_MPI_MON_DEV_ID_ENTRY* list = nullptr;
    struct Case {
        const char* what;
        std::function<int()> call;
        uint32_t func;
        const char* param;
    };
    // Every case breaks exactly one argument, so the parameter named in the error text identifies
    // which check fired.
    const std::vector<Case> cases = {
        {"32-char name", [&] { return TBX_F_MPI_MON_CLT_ModifyNodeName(client(), &nodeId, name32.c_str()); },
         TBX_D_MPI_MON_FUNC_MODIFY_NODE_NAME, "in_pNodeName"},
        {"empty name", [&] { return TBX_F_MPI_MON_CLT_ModifyNodeName(client(), &nodeId, ""); },
         TBX_D_MPI_MON_FUNC_MODIFY_NODE_NAME, "in_pNodeName"},
        {"no node id", [&] { return TBX_F_MPI_MON_CLT_ModifyNodeName(client(), nullptr, "x"); },
         TBX_D_MPI_MON_FUNC_MODIFY_NODE_NAME, "in_pNodeId"},
        {"no state out", [&] { return TBX_F_MPI_MON_CLT_QueryDevState(client(), &node, nullptr); },
         TBX_D_MPI_MON_FUNC_QUERY_DEV_STATE, "out_piState"},
        {"32-char ptz device id",
         [&] { return TBX_F_MPI_MON_CLT_SetPtzName(client(), id32.c_str(), 1, 2, 3, "p"); },
         TBX_D_MPI_MON_FUNC_SET_PTZ_NAME, "in_sDevId"},
        {"32-char ptz name",
         [&] { return TBX_F_MPI_MON_CLT_SetPtzName(client(), "cam-3", 1, 2, 3, name32.c_str()); },
         TBX_D_MPI_MON_FUNC_SET_PTZ_NAME, "in_sName"},
        {"32-char coordinate device id",
         [&] { return TBX_F_MPI_MON_CLT_Coordinate_SetDevCoor(client(), id32.c_str(), 1, 2); },
         TBX_D_MPI_MON_FUNC_SET_DEV_COOR, "in_sDevId"},
        {"coordinate delete without id",
         [&] { return TBX_F_MPI_MON_CLT_Coordinate_DelDevCoor(client(), nullptr); },
         TBX_D_MPI_MON_FUNC_DEL_DEV_COOR, "in_sDevId"},
        {"no list out", [&] { return TBX_F_MPI_MON_CLT_QueryDevList(client(), 0, &count, nullptr); },
         TBX_D_MPI_MON_FUNC_QUERY_DEVLIST, "out_ppList"},
        {"null record", [&] { return TBX_F_MPI_MON_CLT_QueryDevList(nullptr, 0, &count, &list); },
         TBX_D_MPI_MON_FUNC_QUERY_DEVLIST, "in_hMonClient"},
    };
    // The case description goes into every message, so a failure names the case it came from.
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), 0) << c.what;
        const LastError e = GetLastError();
        EXPECT_EQ(e.code, 12) << c.what;
        // The error text is a fixed prefix followed by the parameter's name.
        EXPECT_NE(e.text.find(std::string("参数错误：") + c.param), std::string::npos)
            << c.what << ": " << e.text;
        // Received(func) lists the requests the server got for that function.
        EXPECT_TRUE(server_.Received(c.func).empty()) << c.what;
    }
    (void)state;
    // One character less is sent.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_ModifyNodeName(client(), &nodeId, name31.c_str()), 1) << GetLastError().text;
    EXPECT_EQ(server_.Received(TBX_D_MPI_MON_FUNC_MODIFY_NODE_NAME).size(), 1u);

    // Without a login: 124 and nothing sent, for every request of the group.
    client()->dwLoginId = 0;
    // Clearing the server's log lets the Received() check below cover every function at once.
    server_.Command("{\"cmd\": \"clear\"}");
    // With dwLoginId at 0, each of the seven requests must fail with 124 before sending anything.
    const std::vector<std::function<int()>> needLogin = {
        [&] { return TBX_F_MPI_MON_CLT_ModifyNodeName(client(), &nodeId, "x"); },
        [&] { return TBX_F_MPI_MON_CLT_KPS_DeleteCommonDev(client(), 2); },
        [&] { return TBX_F_MPI_MON_CLT_QueryDevState(client(), &node, &state); },
        [&] { return TBX_F_MPI_MON_CLT_SetPtzName(client(), "cam-3", 1, 2, 3, "p"); },
        [&] { return TBX_F_MPI_MON_CLT_Coordinate_SetDevCoor(client(), "cam-3", 1, 2); },
        [&] { return TBX_F_MPI_MON_CLT_Coordinate_DelDevCoor(client(), "cam-3"); },
        [&] { return TBX_F_MPI_MON_CLT_QueryDevList(client(), 0, &count, &list); },
    };
    for (size_t i = 0; i < needLogin.size(); ++i) {
        EXPECT_EQ(needLogin[i](), 0) << i;
        EXPECT_EQ(GetLastError().code, 124) << i;
    }
    // Received() with no function lists requests of every kind.
    EXPECT_TRUE(server_.Received().empty());
}

// A rename must change both the server's node and the record's cached copy.
TEST_F(DevTree, RenameChangesTheServersNodeAndTheCachedOne) {
    const uint32_t nodeId = 3;
    ASSERT_EQ(TBX_F_MPI_MON_CLT_ModifyNodeName(client(), &nodeId, "Front door"), 1) << GetLastError().text;
    EXPECT_NE(Dump().find("\"name\": \"Front door\""), std::string::npos);
    EXPECT_STREQ(Cached(3).sNodeName, "Front door");
    // A node the server does not have: its result, the cache unchanged.
    const uint32_t missing = 99;
    // The server has no node 99, so its failure comes back as a result of 0 with a nonzero last
    // error.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_ModifyNodeName(client(), &missing, "Other"), 0);
    EXPECT_NE(GetLastError().code, 0);
}

TEST_F(DevTree, DeletingANodeTakesItsSubtreeAtTheServerAndInTheCache) {
    // A node the cache does not hold: success without a request.
    _TBX_S_MPI_MON_DEV_NODE unknown{};
    unknown.dwNodeId = 77;
    // A node the cache does not hold counts as already deleted: the call returns 1 and sends no
    // request.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_DelDevNode(client(), &unknown), 1);
    EXPECT_TRUE(server_.Received(TBX_D_MPI_MON_FUNC_MPR_DEL_DEV_NODE).empty());

    const _TBX_S_MPI_MON_DEV_NODE dvr = Cached(2);
    // Deleting node 2 removes its child, node 3, as well, both in the server's tree and in the
    // cache; node 4 under the same parent stays.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_DelDevNode(client(), &dvr), 1) << GetLastError().text;
    const std::string tree = Dump();
    EXPECT_EQ(tree.find("dvr-2"), std::string::npos);
    EXPECT_EQ(tree.find("cam-3"), std::string::npos);
    EXPECT_NE(tree.find("ipc-4"), std::string::npos);
    EXPECT_EQ(Children(1), std::vector<uint32_t>{4});
    EXPECT_TRUE(Children(2).empty());

    // The server refusing: failure, the cached node stays.
    server_.Command("{\"cmd\": \"answer\", \"func\": " + std::to_string(TBX_D_MPI_MON_FUNC_MPR_DEL_DEV_NODE) +
                    ", \"result\": 49}");
    const _TBX_S_MPI_MON_DEV_NODE ipc = Cached(4);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_DelDevNode(client(), &ipc), 0);
    EXPECT_EQ(Children(1), std::vector<uint32_t>{4});
}

TEST_F(DevTree, DeviceStateComesFromTheReplyAndAShortReplyWritesNothing) {
    const _TBX_S_MPI_MON_DEV_NODE ipc = Cached(4);
    const _TBX_S_MPI_MON_DEV_NODE cam = Cached(3);
    // -5 is a sentinel, so any write to state shows.
    int32_t state = -5;
    ASSERT_EQ(TBX_F_MPI_MON_CLT_QueryDevState(client(), &ipc, &state), 1) << GetLastError().text;
    // 7 is node 4's state in the server's tree, so the value comes from the reply and not from a
    // default.
    EXPECT_EQ(state, 7);
    ASSERT_EQ(TBX_F_MPI_MON_CLT_QueryDevState(client(), &cam, &state), 1);
    EXPECT_EQ(state, 0);

    // "cut" shortens the server's reply to this function by one byte. The client then fails with
    // code 1 and "iRespDataLen error" and leaves the caller's state at -5.
    Set("\"cut\": {\"" + std::to_string(TBX_D_MPI_MON_FUNC_QUERY_DEV_STATE) + "\": 1}");
    state = -5;
    EXPECT_EQ(TBX_F_MPI_MON_CLT_QueryDevState(client(), &ipc, &state), 0);
    const LastError e = GetLastError();
    EXPECT_EQ(e.code, 1);
    EXPECT_EQ(e.text, "iRespDataLen error");
    EXPECT_EQ(state, -5);
}

TEST_F(DevTree, PtzNamesAndCoordinatesReachTheServersDevice) {
    ASSERT_EQ(TBX_F_MPI_MON_CLT_SetPtzName(client(), "cam-3", 4, -5, 6, "Gate preset"), 1)
        << GetLastError().text;
    // The server stores a PTZ name as [first, second, third, name]; a negative second value shows
    // the field is signed.
    EXPECT_NE(Dump().find("[4, -5, 6, \"Gate preset\"]"), std::string::npos) << Dump();
    // Coordinates are signed integers passed through unchanged, as the negative latitude checks.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_Coordinate_SetDevCoor(client(), "ipc-4", 116397128, -39916527), 1);
    std::string tree = Dump();
    EXPECT_NE(tree.find("\"longitude\": 116397128"), std::string::npos) << tree;
    EXPECT_NE(tree.find("\"latitude\": -39916527"), std::string::npos) << tree;
    // Deleting the coordinates removes the longitude from the dump as well.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_Coordinate_DelDevCoor(client(), "ipc-4"), 1);
    tree = Dump();
    EXPECT_EQ(tree.find("116397128"), std::string::npos) << tree;
    // A device the server does not know: its result.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_Coordinate_DelDevCoor(client(), "none"), 0);
}

// The list must hold only the entries the reply really carries, and on a bad reply the caller's
// outputs stay untouched.
TEST_F(DevTree, TheDeviceIdListIsReadWithinTheReply) {
    int count = -1;
    _TBX_S_MPI_MON_DEV_ID_ENTRY* list = nullptr;
    ASSERT_EQ(TBX_F_MPI_MON_CLT_QueryDevList(client(), 0, &count, &list), 1) << GetLastError().text;
    // Nodes 2, 3 and 4 carry devices; node 1 is a directory and has none, so three entries come
    // back in tree order.
    ASSERT_EQ(count, 3);
    ASSERT_NE(list, nullptr);
    const std::vector<std::pair<uint32_t, std::string>> want = {{2, "dvr-2"}, {3, "cam-3"}, {4, "ipc-4"}};
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(list[i].dwNum, want[i].first);
        EXPECT_EQ(std::string(list[i].sDevId), want[i].second);
    }
    // The array belongs to the caller and is freed through this call.
    TBX_F_MPI_MON_CLT_ReleaseDevListBuf(list);

    // A count beyond the entries received, and a reply one byte short: nothing handed out.
    for (const std::string& sw :
         {std::string("\"count_extra\": 1"),
          "\"count_extra\": 0, \"cut\": {\"" + std::to_string(TBX_D_MPI_MON_FUNC_QUERY_DEVLIST) + "\": 1}"}) {
        Set(sw);
        count = -1;
        list = nullptr;
        EXPECT_EQ(TBX_F_MPI_MON_CLT_QueryDevList(client(), 0, &count, &list), 0) << sw;
        EXPECT_EQ(GetLastError().code, 1) << sw;
        EXPECT_EQ(count, -1) << sw;
        EXPECT_EQ(list, nullptr) << sw;
    }

    // A count of 0: success without an array.
    Set("\"cut\": {}");
    // Twelve zero bytes form a reply header whose count field, at offset 8, is 0. Success then
    // comes with a count of 0 and no array.
    std::vector<uint8_t> empty(12, 0);
    Canned(TBX_D_MPI_MON_FUNC_QUERY_DEVLIST, empty);
    count = -1;
    EXPECT_EQ(TBX_F_MPI_MON_CLT_QueryDevList(client(), 0, &count, &list), 1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(list, nullptr);
}

TEST_F(DevTree, ANewConnectionStringReachesTheServerAndTheCache) {
    const _TBX_S_MPI_MON_DEV_NODE cam = Cached(3);
    const std::string conn = clienttest::P2pConn("srid-9", 0);
    // The new string must reach the server's tree and also replace the cached one that
    // QueryDevNodeInfo reads back below.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_ModifyDevConnParam(client(), &cam, conn.c_str()), 1) << GetLastError().text;
    EXPECT_NE(Dump().find(conn), std::string::npos);
    _TBX_S_MPI_MON_DEV_INFO info{};
    ASSERT_EQ(TBX_F_MPI_MON_CLT_QueryDevNodeInfo(client(), &cam, &info), 1);
    EXPECT_EQ(std::string(info.sConnParam), conn);

    // The cached record keeps 255 characters: one more is refused before any request.
    server_.Command("{\"cmd\": \"clear\"}");
    // Lengths of 256 and 0 are both refused with 12 naming in_pConnParam, since the cache holds at
    // most 255 characters.
    for (size_t len : {size_t{256}, size_t{0}}) {
        const std::string text(len, 'x');
        EXPECT_EQ(TBX_F_MPI_MON_CLT_ModifyDevConnParam(client(), &cam, text.c_str()), 0) << len;
        const LastError e = GetLastError();
        EXPECT_EQ(e.code, 12) << len;
        EXPECT_NE(e.text.find("in_pConnParam"), std::string::npos) << e.text;
    }
    EXPECT_TRUE(server_.Received(TBX_D_MPI_MON_FUNC_MODIFY_CONN_PARAM).empty());
}

TEST_F(DevTree, DeviceInformationComesFromTheCacheOrFromTheServersOffsets) {
    // A cached device: no request.
    const _TBX_S_MPI_MON_DEV_NODE ipc = Cached(4);
    _TBX_S_MPI_MON_DEV_INFO info{};
    ASSERT_EQ(TBX_F_MPI_MON_CLT_QueryDevNodeInfo(client(), &ipc, &info), 1);
    EXPECT_STREQ(info.sDevId, "ipc-4");
    EXPECT_EQ(info.iConnMode, 2);
    EXPECT_EQ(std::string(info.sConnParam), clienttest::P2pConn("srid-4"));
    EXPECT_TRUE(server_.Received(TBX_D_MPI_MON_FUNC_QUERY_DEV_INFO).empty());

    // A device only the server has: its record field by field, the device id untouched.
    AddServerOnlyDevice();
    _TBX_S_MPI_MON_DEV_NODE fresh{};
    // Node 5 with id srv-5 is absent from the cache, so the information must be fetched from the
    // server.
    fresh.dwNodeId = 5;
    memcpy(fresh.sDevId, "srv-5", 6);
    memset(&info, 0, sizeof info);
    // "keep" marks the device id field; the fetch fills every other field but must leave this one
    // as it was.
    memcpy(info.sDevId, "keep", 5);
    // Zeroed so that the nonzero value after the fetch shows the fetch set it.
    client()->llDevStateUnsavedTime = 0;
    ASSERT_EQ(TBX_F_MPI_MON_CLT_QueryDevNodeInfo(client(), &fresh, &info), 1) << GetLastError().text;
    EXPECT_STREQ(info.sDevId, "keep");
    EXPECT_EQ(info.iConnMode, 3);
    EXPECT_EQ(info.dwVendorId, 2170u);
    EXPECT_STREQ(info.sConnParam, "x=1");
    EXPECT_STREQ(info.sText, "hello");
    // The order follows the server's fields ptz, longlat, longitude, latitude, state, value1 and
    // value2, whose values were given as 1, 1, 5, -6, 0, 8 and 9.
    EXPECT_EQ((std::vector<int32_t>{info.iIfPtz, info.iIfLongLat, info.iLongitude, info.iLatitude,
                                    info.iDevState, info.iValue1, info.iValue2}),
              (std::vector<int32_t>{1, 1, 5, -6, 0, 8, 9}));
    EXPECT_NE(client()->llDevStateUnsavedTime, 0);

    // One byte short: last error 1, nothing written.
    Set("\"cut\": {\"" + std::to_string(TBX_D_MPI_MON_FUNC_QUERY_DEV_INFO) + "\": 1}");
    _TBX_S_MPI_MON_DEV_INFO before{};
    // Filling with 0x5A and comparing afterwards shows that a short reply writes not a single byte
    // of the caller's record.
    memset(&before, 0x5A, sizeof before);
    _TBX_S_MPI_MON_DEV_INFO after = before;
    // This call asks the server directly by device id, without the cache.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_AtSrvQueryDevInfo(client(), "srv-5", &after), 0);
    const LastError e = GetLastError();
    EXPECT_EQ(e.code, 1);
    EXPECT_EQ(e.text, "iRespDataLen error");
    EXPECT_EQ(memcmp(&before, &after, sizeof before), 0);
    // A device nobody has: failure.
    Set("\"cut\": {}");
    // A device id that neither the cache nor the server knows fails.
    _TBX_S_MPI_MON_DEV_NODE none{};
    memcpy(none.sDevId, "none", 5);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_QueryDevNodeInfo(client(), &none, &info), 0);
}

TEST_F(DevTree, TheDeviceIdOfAConnectionStringIsReadWithinTheReply) {
    char devId[32];
    // The 0x5A fill shows whether the failing call below writes into the buffer.
    memset(devId, 0x5A, sizeof devId);
    const std::string conn = clienttest::P2pConn("srid-4");
    ASSERT_EQ(TBX_F_MPI_MON_CLT_QueryDevIdByConnParam(client(), conn.c_str(), devId), 1)
        << GetLastError().text;
    EXPECT_STREQ(devId, "ipc-4");
    Set("\"cut\": {\"" + std::to_string(TBX_D_MPI_MON_FUNC_QUERY_DEVID_BY_CONNPARAM) + "\": 1}");
    memset(devId, 0x5A, sizeof devId);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_QueryDevIdByConnParam(client(), conn.c_str(), devId), 0);
    EXPECT_EQ(GetLastError().code, 1);
    // A reply one byte short fails with code 1 and leaves the first byte of the buffer as it was.
    EXPECT_EQ(devId[0], 0x5A);
}

TEST_F(DevTree, AddingADeviceNodeAddsTheDeviceThenTheNodeAndCachesBoth) {
    const std::string conn = clienttest::P2pConn("srid-8", 1);
    _TBX_S_MPI_MON_DEV_NODE node{};
    const uint32_t parent = 1;
    // The device is added first and then the node that refers to it, so exactly one request of
    // each kind is expected.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_AddDevNode(client(), 2, &parent, "Yard", 2, 2060, conn.c_str(), &node), 1)
        << GetLastError().text;
    const auto devAdds = server_.Received(TBX_D_MPI_MON_FUNC_ADD_DEV);
    const auto nodeAdds = server_.Received(TBX_D_MPI_MON_FUNC_ADD_NODE);
    ASSERT_EQ(devAdds.size(), 1u);
    ASSERT_EQ(nodeAdds.size(), 1u);
    // A camera is device type 1; the node request carries the device id the server gave.
    EXPECT_EQ(tbxbo::Get32(devAdds[0].body.data() + 4), 1u);
    const std::string devId(node.sDevId);
    // Device ids given by the server start with "dev"; the same id must appear as a C string at
    // offset 44 of the ADD_NODE request body.
    EXPECT_EQ(devId.rfind("dev", 0), 0u) << devId;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(nodeAdds[0].body.data() + 44)), devId);
    EXPECT_NE(node.dwNodeId, 0u);
    EXPECT_EQ(node.dwParentNodeId, 1u);
    EXPECT_EQ(node.iNodeType, 2);
    EXPECT_STREQ(node.sNodeName, "Yard");
    EXPECT_EQ(node.ucIfOnline, 1);
    EXPECT_EQ(node.ucIfPtz, 1);
    EXPECT_NE(Dump().find("\"name\": \"Yard\""), std::string::npos);
    // The new node is cached after the existing children of node 1.
    EXPECT_EQ(Children(1), (std::vector<uint32_t>{2, 4, node.dwNodeId}));
    _TBX_S_MPI_MON_DEV_INFO info{};
    ASSERT_EQ(TBX_F_MPI_MON_CLT_QueryDevNodeInfo(client(), &node, &info), 1);
    EXPECT_EQ(std::string(info.sConnParam), conn);
    // The node's information is answered from the cache filled by the add, so no query is sent.
    EXPECT_TRUE(server_.Received(TBX_D_MPI_MON_FUNC_QUERY_DEV_INFO).empty());

    // A directory adds no device.
    _TBX_S_MPI_MON_DEV_NODE dir{};
    // Type 0 with parent 0 and no connection string adds a directory at the root: no ADD_DEV
    // request is sent, the device id stays empty, and the node follows node 1 under the root.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_AddDevNodeEx(client(), 0, 0, "Branch", 0, 0, nullptr, &dir), 1);
    EXPECT_EQ(server_.Received(TBX_D_MPI_MON_FUNC_ADD_DEV).size(), 1u);
    EXPECT_STREQ(dir.sDevId, "");
    EXPECT_EQ(Children(0), (std::vector<uint32_t>{1, dir.dwNodeId}));
}

TEST_F(DevTree, AFailedNodeAddRemovesTheDeviceJustAdded) {
    // The server is made to refuse ADD_NODE after the device has already been added.
    Set("\"fail_add_node\": true");
    _TBX_S_MPI_MON_DEV_NODE node{};
    EXPECT_EQ(TBX_F_MPI_MON_CLT_AddDevNodeEx(client(), 1, 1, "Shed", 2, 2060,
                                             clienttest::P2pConn("srid-8").c_str(), &node),
              0);
    // The client sends one DEL_DEV request carrying, at offset 4, the server-given id of the
    // device it had just added, so the server is left with no devices and the cache with no new
    // node.
    const auto dels = server_.Received(TBX_D_MPI_MON_FUNC_DEL_DEV);
    ASSERT_EQ(dels.size(), 1u);
    const std::string deleted(reinterpret_cast<const char*>(dels[0].body.data() + 4));
    EXPECT_EQ(deleted.rfind("dev", 0), 0u) << deleted;
    // The server holds no device of it any more, and the cache has no node.
    EXPECT_NE(Dump().find("\"devices\": []"), std::string::npos) << Dump();
    EXPECT_EQ(Children(1), (std::vector<uint32_t>{2, 4}));
}

TEST_F(DevTree, AddingRefusesLongNamesAndStringsBeforeAnyRequest) {
    const std::string name32(32, 'n');
    const std::string conn256(256, 'c');
    const std::string conn = clienttest::P2pConn("srid-8");
    _TBX_S_MPI_MON_DEV_NODE node{};
    struct Case {
        const char* name;
        const char* conn;
        const char* param;
    };
    // The four cases are a 32-character name, an empty name, a 256-character string and a null
    // string, each refused with 12 naming its parameter.
    for (const Case& c :
         {Case{name32.c_str(), conn.c_str(), "in_pNodeName"}, Case{"", conn.c_str(), "in_pNodeName"},
          Case{"Ok", conn256.c_str(), "in_pConnParam"}, Case{"Ok", nullptr, "in_pConnParam"}}) {
        EXPECT_EQ(TBX_F_MPI_MON_CLT_AddDevNodeEx(client(), 2, 1, c.name, 2, 2060, c.conn, &node), 0)
            << c.param;
        const LastError e = GetLastError();
        EXPECT_EQ(e.code, 12);
        EXPECT_NE(e.text.find(c.param), std::string::npos) << e.text;
    }
    EXPECT_TRUE(server_.Received(TBX_D_MPI_MON_FUNC_ADD_DEV).empty());
    EXPECT_TRUE(server_.Received(TBX_D_MPI_MON_FUNC_ADD_NODE).empty());
    const std::string name31(31, 'n');
    // A 31-character name is accepted and cached whole.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_AddDevNodeEx(client(), 2, 1, name31.c_str(), 2, 2060, conn.c_str(), &node), 1)
        << GetLastError().text;
    EXPECT_EQ(std::string(node.sNodeName), name31);
}

TEST_F(DevTree, PtzNamesComeBackAsAListReadWithinTheReply) {
    ASSERT_EQ(TBX_F_MPI_MON_CLT_SetPtzName(client(), "cam-3", 1, 2, 0, "Gate"), 1);
    ASSERT_EQ(TBX_F_MPI_MON_CLT_SetPtzName(client(), "cam-3", 3, 4, 0, "Yard"), 1);
    void* list = TBX_F_MPI_MON_CLT_PtzNameList_Query(client(), "cam-3");
    ASSERT_NE(list, nullptr) << GetLastError().text;
    std::vector<std::string> got;
    // Each pass rewinds with MoveFirst before walking, and got is cleared each time, so the final
    // comparison checks that the second walk sees both entries again.
    for (int pass = 0; pass < 2; ++pass) {
        got.clear();
        TBX_F_MPI_MON_CLT_PtzNameList_MoveFirst(client(), list);
        while (_TBX_S_MPI_MON_PTZ_NAME_ENTRY* e =
                   TBX_F_MPI_MON_CLT_PtzNameList_GetNextDevNode(client(), list)) {
            got.push_back(std::to_string(e->dwFirst) + "/" + std::to_string(e->dwSecond) + " " + e->sName);
        }
    }
    EXPECT_EQ(got, (std::vector<std::string>{"1/2 Gate", "3/4 Yard"}));
    TBX_F_MPI_MON_CLT_PtzNameList_Release(client(), list);

    // The same two switches as for the device id list: an overstated count, or a reply one byte
    // short. Either makes the query return null with code 1.
    for (const std::string& sw : {std::string("\"count_extra\": 1"),
                                  "\"count_extra\": 0, \"cut\": {\"" +
                                      std::to_string(TBX_D_MPI_MON_FUNC_QUERY_PTZ_NAME_LIST) + "\": 1}"}) {
        Set(sw);
        EXPECT_EQ(TBX_F_MPI_MON_CLT_PtzNameList_Query(client(), "cam-3"), nullptr) << sw;
        EXPECT_EQ(GetLastError().code, 1) << sw;
    }
}

TEST_F(DevTree, TheConnectionParameterLookupsReadTheCachedStringOfTheirConnectMode) {
    // A direct device in the cache next to the P2P ones.
    _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM param = clienttest::DirectParam("dir-6", "192.0.2.7", 8000);
    // Adds a direct-mode device to the record's parameter cache beside the P2P devices loaded at
    // login.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_DevParamList_UpdateDevParam_Lock(client(), &param), 1);

    uint32_t vendor = 0;
    char devId[32] = {};
    char ip[128] = {};
    uint16_t port = 0;
    char user[64] = {};
    char pwd[64] = {};
    int32_t ch = -1;
    int32_t stream = -1;
    // The P2P lookup returns the vendor together with the id and user held in the cached
    // connection string, not the tree's device id.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_QueryP2pCloudDevConnParam(client(), "ipc-4", &vendor, devId, user, pwd, &ch,
                                                          &stream),
              1)
        << GetLastError().text;
    EXPECT_EQ(vendor, 2060u);
    EXPECT_STREQ(devId, "srid-4");
    EXPECT_STREQ(user, "admin");
    EXPECT_EQ(ch, 0);
    ASSERT_EQ(TBX_F_MPI_MON_CLT_QueryDirectDevConnParam(client(), "dir-6", &vendor, ip, &port, user, pwd, &ch,
                                                        &stream),
              1)
        << GetLastError().text;
    EXPECT_STREQ(ip, "192.0.2.7");
    EXPECT_EQ(port, 8000);

    // Asking a lookup for a device of the other connect mode, or for an unknown id, fails with
    // code 6 and the exact text shown.
    struct Case {
        std::function<int()> call;
        const char* text;
    };
    const std::vector<Case> cases = {
        {[&] {
             return TBX_F_MPI_MON_CLT_QueryP2pCloudDevConnParam(client(), "dir-6", &vendor, devId, user, pwd,
                                                                &ch, &stream);
         },
         "iConnMode error."},
        {[&] {
             return TBX_F_MPI_MON_CLT_QueryDirectDevConnParam(client(), "ipc-4", &vendor, ip, &port, user,
                                                              pwd, &ch, &stream);
         },
         "iConnMode error."},
        {[&] {
             return TBX_F_MPI_MON_CLT_QueryDirectDevConnParam(client(), "none", &vendor, ip, &port, user, pwd,
                                                              &ch, &stream);
         },
         "Dev id error."},
    };
    server_.Command("{\"cmd\": \"clear\"}");
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), 0) << c.text;
        const LastError e = GetLastError();
        EXPECT_EQ(e.code, 6);
        EXPECT_EQ(e.text, c.text);
    }
    // All these lookups are answered from the cache, so the server receives nothing at all.
    EXPECT_TRUE(server_.Received().empty());
}

TEST_F(DevTree, TheVendorTableIsBuiltFromItsOffsetsAndFreedWhenItFailsHalfway) {
    std::string tree = tree_;
    // The tree's opening brace is replaced, so the JSON gains a "vendors" member ahead of "users".
    tree.replace(
        0, 1,
        "{\"vendors\": ["
        "{\"id\": 2060, \"name\": \"First\", \"num\": 7, \"params\": ["
        "{\"id\": 1, \"name\": \"DevIp\", \"name2\": \"Address\", \"raw\": "
        "\"000102030405060708090a0b0c0d0e0f\", \"text\": \"help\", \"v1\": 11, \"v2\": 12, \"v3\": 13},"
        "{\"id\": 2, \"name\": \"DevPort\"}]},"
        "{\"id\": 2170, \"name\": \"Second\", \"num\": 8, \"params\": [{\"id\": 3, \"name\": \"Ch\"}]}],");
    ASSERT_NE(server_.Command("{\"cmd\": \"tree\", \"data\": " + tree + "}").find("true"), std::string::npos);
    // No login needed.
    client()->dwLoginId = 0;
    _TBX_S_MPI_MON_VENDOR_CONN_PARAM* table = nullptr;
    int count = 0;
    ASSERT_EQ(TBX_F_MPI_MON_CLT_Vendor_QueryConnParamTable(client(), &table, &count), 1)
        << GetLastError().text;
    ASSERT_EQ(count, 2);
    EXPECT_EQ(table[0].dwVendorId, 2060u);
    EXPECT_STREQ(table[0].sVendorName, "First");
    EXPECT_EQ(table[0].dwVendorNum, 7u);
    ASSERT_EQ(table[0].dwParamCount, 2u);
    const _TBX_S_MPI_MON_VENDOR_PARAM_DEF& d = table[0].pParams[0];
    EXPECT_EQ(d.dwParamId, 1u);
    EXPECT_STREQ(d.sName, "DevIp");
    EXPECT_STREQ(d.sName2, "Address");
    // The raw bytes given run 00 to 0f, so byte 15 holds 15.
    EXPECT_EQ(d.ucRaw[15], 15);
    EXPECT_STREQ(d.sText, "help");
    EXPECT_EQ((std::vector<uint32_t>{d.dwValue1, d.dwValue2, d.dwValue3}),
              (std::vector<uint32_t>{11, 12, 13}));
    EXPECT_STREQ(table[0].pParams[1].sName, "DevPort");
    EXPECT_EQ(table[1].dwVendorId, 2170u);
    ASSERT_EQ(table[1].dwParamCount, 1u);
    EXPECT_STREQ(table[1].pParams[0].sName, "Ch");
    // Release takes the count too, since it frees each vendor's parameter array as well as the
    // table.
    TBX_F_MPI_MON_CLT_Vendor_ReleaseConnParamTable(table, count);

    // The second vendor's definition one byte short, or a vendor more than sent: the first
    // vendor built so far is freed (the leak check sees it) and nothing is handed out.
    for (const std::string& sw :
         {"\"cut\": {\"" + std::to_string(TBX_D_MPI_MON_FUNC_QUERY_VENDOR_CONN_PARAM_TABLE) + "\": 1}",
          std::string("\"cut\": {}, \"count_extra\": 1")}) {
        Set(sw);
        table = nullptr;
        count = -7;
        EXPECT_EQ(TBX_F_MPI_MON_CLT_Vendor_QueryConnParamTable(client(), &table, &count), 0) << sw;
        EXPECT_EQ(GetLastError().code, 1) << sw;
        EXPECT_EQ(table, nullptr);
        EXPECT_EQ(count, -7);
    }
}

// The vendor list is built in and needs no server; the array is sized by the constant the library
// defines, and eight entries are checked by id and name in order.
TEST(ProVendorList, HoldsTheEightVendorsInTheirOrder) {
    _TBX_S_MPI_MON_PRO_VENDOR list[TBX_D_MPI_MON_PRO_VENDOR_COUNT];
    int count = 0;
    ASSERT_EQ(TBX_F_MPI_MON_CLT_GetProVendorList(&count, list), 1);
    ASSERT_EQ(count, 8);
    const std::vector<std::pair<uint32_t, std::string>> want = {
        {1004, "OWSP"}, {1009, "SRSP"}, {2020, "大华"}, {2050, "汉邦"},
        {2060, "雄迈"}, {2150, "安联"}, {2160, "佳可"}, {2170, "qihan"}};
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(list[i].dwVendorId, want[i].first);
        EXPECT_EQ(std::string(list[i].sName), want[i].second);
    }
}

// This group allows names up to 127 characters, with 128 refused, unlike the 31-character limit of
// the plain rename.
TEST_F(DevTree, LongNamedDirectoriesAndRenamesReachTheServerAndTheCache) {
    const std::string name127(127, 'd');
    const std::string name128(128, 'd');
    _TBX_S_MPI_MON_DEV_NODE dir{};
    ASSERT_EQ(TBX_F_MPI_MON_CLT_KPS_AddCatalogNode(client(), 1, name127.c_str(), &dir), 1)
        << GetLastError().text;
    EXPECT_NE(dir.dwNodeId, 0u);
    EXPECT_EQ(dir.dwParentNodeId, 1u);
    EXPECT_EQ(dir.iNodeType, 0);
    EXPECT_EQ(std::string(dir.sNodeName), name127);
    EXPECT_NE(Dump().find("\"name\": \"" + name127 + "\""), std::string::npos);
    EXPECT_EQ(std::string(Cached(dir.dwNodeId).sNodeName), name127);

    const std::string renamed(127, 'r');
    // This rename takes the node id by value, and 0 is refused as in_dwNodeId.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_KPS_ModifyNodeName(client(), dir.dwNodeId, renamed.c_str()), 1);
    EXPECT_NE(Dump().find(renamed), std::string::npos);
    EXPECT_EQ(std::string(Cached(dir.dwNodeId).sNodeName), renamed);

    server_.Command("{\"cmd\": \"clear\"}");
    struct Case {
        std::function<int()> call;
        const char* param;
    };
    const std::vector<Case> cases = {
        {[&] { return TBX_F_MPI_MON_CLT_KPS_AddCatalogNode(client(), 1, name128.c_str(), &dir); },
         "in_pNodeName"},
        {[&] { return TBX_F_MPI_MON_CLT_KPS_AddCatalogNode(client(), 1, nullptr, &dir); }, "in_pNodeName"},
        {[&] { return TBX_F_MPI_MON_CLT_KPS_ModifyNodeName(client(), 0, "x"); }, "in_dwNodeId"},
        {[&] { return TBX_F_MPI_MON_CLT_KPS_ModifyNodeName(client(), 2, name128.c_str()); }, "in_pNodeName"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), 0) << c.param;
        const LastError e = GetLastError();
        EXPECT_EQ(e.code, 12);
        EXPECT_NE(e.text.find(c.param), std::string::npos) << e.text;
    }
    // Every refusal happens before any request is sent, as the cleared log shows.
    EXPECT_TRUE(server_.Received().empty());

    // A reply one byte short: no node.
    Set("\"cut\": {\"" + std::to_string(TBX_D_MPI_MON_FUNC_MPR_ADD_DIR_NODE) + "\": 1}");
    _TBX_S_MPI_MON_DEV_NODE untouched{};
    EXPECT_EQ(TBX_F_MPI_MON_CLT_KPS_AddCatalogNode(client(), 1, "Short", &untouched), 0);
    EXPECT_EQ(GetLastError().code, 1);
    EXPECT_EQ(GetLastError().text, "iRespDataLen error");
    EXPECT_EQ(untouched.dwNodeId, 0u);
}

// A reply here is a 12-byte header with the count at offset 8, followed by 36-byte entries whose
// 32-byte device id starts at offset 4. For {3, 2}, three entries need 12 + 108 = 120 bytes but
// only 12 + 72 = 84 are given, so the reply is refused.
TEST(DevIdListReader, CountsThatDoNotFitAreRefusedWithoutAllocating) {
    struct Case {
        int32_t count;
        size_t entries;
        int want;
    };
    // 0x7FFFFFFF entries would not fit in any reply and are refused without allocating. A count of
    // -1 is accepted as an empty list, and a count of 0 with a spare entry is accepted too.
    const std::vector<Case> cases = {
        {2, 2, 1}, {3, 2, 0}, {0x7FFFFFFF, 1, 0}, {-1, 0, 1}, {0, 1, 1},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> reply(12 + 36 * c.entries, 0);
        tbxbo::Put32(reply.data() + 8, static_cast<uint32_t>(c.count));
        for (size_t i = 0; i < c.entries; ++i) {
            // Device ids filling their whole field come back cut to 31 characters.
            memset(reply.data() + 12 + 36 * i + 4, 'a' + static_cast<int>(i), 32);
        }
        int count = -9;
        _TBX_S_MPI_MON_DEV_ID_ENTRY* list = nullptr;
        EXPECT_EQ(
            TBX_F_MPI_MON_CLT_PR_ReadDevIdList(reply.data(), static_cast<int>(reply.size()), &count, &list),
            c.want)
            << c.count;
        // Only an accepted positive count hands out a list; every other case leaves a null list
        // and a count of 0.
        if (c.want == 1 && c.count > 0) {
            ASSERT_NE(list, nullptr);
            EXPECT_EQ(count, c.count);
            EXPECT_EQ(std::string(list[1].sDevId), std::string(31, 'b'));
        } else {
            EXPECT_EQ(list, nullptr) << c.count;
            EXPECT_EQ(count, 0) << c.count;
        }
        TBX_F_MPI_MON_CLT_ReleaseDevListBuf(list);
    }
}

TEST_F(DevTree, ListsUnderAParentAreCopiesAndRewind) {
    std::vector<std::string> names;
    // Names come back in tree order together with the ids.
    EXPECT_EQ(Children(1, &names), (std::vector<uint32_t>{2, 4}));
    EXPECT_EQ(names, (std::vector<std::string>{"DVR", "IPC"}));
    void* list = TBX_F_MPI_MON_CLT_DevList_Query(client(), 2);
    ASSERT_NE(list, nullptr);
    _TBX_S_MPI_MON_DEV_NODE* first = TBX_F_MPI_MON_CLT_DevList_GetNextDevNode(client(), list);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->dwNodeId, 3u);
    // Node 2 has one child, so the second call already returns null.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_DevList_GetNextDevNode(client(), list), nullptr);
    // A copy: changing the cached tree leaves the list as it was.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_DevList_UpdateDevName(client(), 3, "Renamed"), 1);
    TBX_F_MPI_MON_CLT_DevList_MoveFirst(client(), list);
    first = TBX_F_MPI_MON_CLT_DevList_GetNextDevNode(client(), list);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->sNodeName, "CH1");
    TBX_F_MPI_MON_CLT_DevList_Release(client(), list);
    // A null record gives a null list and last error 12.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_DevList_Query(nullptr, 0), nullptr);
    EXPECT_EQ(GetLastError().code, 12);
}

} // namespace
