// The device list and parameter list of a client record: subtree deletes, the V3 merge,
// parameter updates, connection-string rewrites and the caches; the cloud-id vendor rule
// and the custom vendor map; the node, device and list requests against the simulated
// platform server (a login id it does not know gets result 6); the typed list readers.
#include "TBX_DS_Complex.h"
#include "TBX_ERROR_LastErrorInfo.h"
#include "TBX_MPI_MON_MnLocalDevSave.h"
#include "TBX_MPI_MON_PrDevList.h"
#include "TBX_MPI_MON_PrDevRequ.h"
#include "TBX_MPI_MON_PrLogin.h"
#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_SYS_ByteOrder.h"
#include "TBX_SYS_Thread.h"
#include "TBX_TOOLS_List.h"
#include "client_host_helper.h"
#include "client_platform_helper.h"
#include "client_record_helper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

using clienttest::DevNode;
using clienttest::FileEnv;
using clienttest::PlatformServer;
using clienttest::Record;

using LastError = clienttest::ErrorInfo;
using clienttest::GetLastError;

// Fetches the device list as one malloc'd array of nodes, copies the node ids in list order and
// frees the array, so each test compares list order as a plain vector; a count of 0 gives an empty
// vector.
std::vector<uint32_t> NodeIds(_TBX_S_MPI_MON_CLIENT_DATA* client) {
    _TBX_S_MPI_MON_DEV_NODE* nodes = nullptr;
    int count = 0;
    TBX_F_MPI_MON_CLT_PR_LocalData_GetDevListToBuf(client, &nodes, &count);
    std::vector<uint32_t> ids;
    for (int i = 0; i < count; ++i) {
        ids.push_back(nodes[i].dwNodeId);
    }
    free(nodes);
    return ids;
}

// Wraps DevNode and then sets the parent id. The tests use parent 0 for a root, and node types 0,
// 1, 2 and 3 as the tree comments below label them.
_TBX_S_MPI_MON_DEV_NODE Node(uint32_t id, uint32_t parent, int32_t type, const std::string& devId = "") {
    _TBX_S_MPI_MON_DEV_NODE n = DevNode(id, devId, 1, type);
    n.dwParentNodeId = parent;
    return n;
}

// ParserVendorIdBySrid returns 1 for every case, even an empty or unmatched id; the vendor then
// falls back to 1009. Prefix and length both count: "dh" with 12 characters gives 2020 but with 10
// gives 1009, while "zn" gives 2190 at 10 or 12.
TEST(VendorRule, TheCloudIdTellsTheVendor) {
    struct Case {
        const char* srid;
        uint32_t vendor;
    };
    const Case cases[] = {
        {"dh0123456789", 2020},     {"xm0123456789", 2060}, {"zn01234567", 2190}, {"zn0123456789", 2190},
        {"0123456789abcdef", 2060}, {"0123456789a", 1009},  {"dh01234567", 1009}, {"", 1009},
        {"ab0123456789", 1009},
    };
    // Streaming c.srid names the failing id, since every case shares one expectation line.
    for (const Case& c : cases) {
        uint32_t vendor = 0;
        EXPECT_EQ(TBX_F_MPI_MON_CLT_PR_ParserVendorIdBySrid(c.srid, &vendor), 1);
        EXPECT_EQ(vendor, c.vendor) << c.srid;
    }
}

// TransVendorId scans the map in order and stops at the first entry whose source vendor matches.
// Here 2060 hits {2060, 0} before {2060, 3000}; a target of 0 leaves the vendor as it was but
// still returns 1.
TEST(VendorMap, TheFirstEntryOfTheVendorMapsIt) {
    FileEnv files;
    Record rec;
    ASSERT_TRUE(rec.ok());
    uint32_t vendor = 2060;
    EXPECT_EQ(TBX_F_MPI_MON_CLT_PR_TransVendorId(rec.get(), &vendor), 0) << "no map";
    // calloc zeroes each entry, so only the two 32-bit fields written below are non-zero.
    unsigned char* map = static_cast<unsigned char*>(calloc(3, TBX_D_MPI_MON_VENDOR_MAP_ENTRY_SIZE));
    const uint32_t entries[3][2] = {{2060, 0}, {2060, 3000}, {1009, 4000}};
    for (int i = 0; i < 3; ++i) {
        tbxbo::Put32(map + i * TBX_D_MPI_MON_VENDOR_MAP_ENTRY_SIZE, entries[i][0]);
        // The source vendor sits at offset 0 of an entry and the target vendor at offset 36.
        tbxbo::Put32(map + i * TBX_D_MPI_MON_VENDOR_MAP_ENTRY_SIZE + 36, entries[i][1]);
    }
    rec->pVendorMap = map;
    rec->iVendorMapNum = 3;
    vendor = 2060;
    EXPECT_EQ(TBX_F_MPI_MON_CLT_PR_TransVendorId(rec.get(), &vendor), 1);
    EXPECT_EQ(vendor, 2060u) << "the first entry maps to 0: unchanged";
    vendor = 1009;
    EXPECT_EQ(TBX_F_MPI_MON_CLT_PR_TransVendorId(rec.get(), &vendor), 1);
    EXPECT_EQ(vendor, 4000u);
    vendor = 7;
    // A vendor with no entry returns 0 and is left untouched, just like a record with no map at
    // all.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_PR_TransVendorId(rec.get(), &vendor), 0);
    EXPECT_EQ(vendor, 7u);
}

// Fixture giving each test a fresh record with empty node and parameter lists.
class Lists : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(rec_.ok()); }
    _TBX_S_MPI_MON_CLIENT_DATA* client() { return rec_.get(); }
    // Each node must be accepted (1); nodes are appended in the order given, which the list-order
    // checks rely on.
    void Add(const std::vector<_TBX_S_MPI_MON_DEV_NODE>& nodes) {
        for (const auto& n : nodes) {
            ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_DevList_AddNode(client(), &n), 1);
        }
    }
    // files_ is declared before rec_, so the file environment is built before the record and
    // destroyed after it.
    FileEnv files_;
    Record rec_;
};

TEST_F(Lists, DeletingADvrTakesItsCamerasAndOnlyThem) {
    // 1 > 2 (DVR) > 3, 4 (cameras) > 6 (a node below a camera); 1 > 5; 9 another root.
    Add({Node(1, 0, 0), Node(2, 1, 1, "d2"), Node(3, 2, 2, "c3"), Node(4, 2, 2, "c4"), Node(5, 1, 3, "i5"),
         Node(6, 4, 2, "x6"), Node(9, 0, 0)});
    // Node 2's subtree is 2, 3, 4 and also 6, which hangs below camera 4, so the delete goes past
    // one level. Nodes 1, 5 and 9 remain, in their original order.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_PR_DevList_DeleteNodeAndSubNode_Lock(client(), 2), 1);
    EXPECT_EQ(NodeIds(client()), (std::vector<uint32_t>{1, 5, 9}));
    // An id that is not in the list returns 0 and changes nothing.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_PR_DevList_DeleteNodeAndSubNode_Lock(client(), 42), 0);
    // Node 5 stays in the list even though its parent 1 is gone.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_PR_DevList_DelNodeByNodeId(client(), 1), 1) << "one node, not its subtree";
    EXPECT_EQ(NodeIds(client()), (std::vector<uint32_t>{5, 9}));
    // iDevListNum is kept in step with the nodes actually removed.
    EXPECT_EQ(client()->iDevListNum, 2);
    // A parent loop sent by a server still ends.
    Add({Node(20, 21, 0), Node(21, 20, 0)});
    // 20 and 21 are each other's parent; both are gone afterwards and the call returns 1.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_PR_DevList_DeleteNodeAndSubNode_Lock(client(), 20), 1);
    EXPECT_EQ(NodeIds(client()), (std::vector<uint32_t>{5, 9}));
    // The tail stays right for the next append.
    Add({Node(30, 0, 0)});
    EXPECT_EQ(NodeIds(client()), (std::vector<uint32_t>{5, 9, 30}));
    // ReleaseDevList empties the node list, so the following delete finds nothing.
    TBX_F_MPI_MON_CLT_PR_DevList_ReleaseDevList(client());
    EXPECT_EQ(TBX_F_MPI_MON_CLT_PR_DevList_DeleteNodeAndSubNode_Lock(client(), 5), 0) << "an empty list";
}

// The V3 down-data replaces the list with exactly the records sent: 1 and 3 are absent and
// dropped; 2 is updated; 4 is added. Order follows the data.
TEST_F(Lists, AV3ListUpdatesKeepsOnlineFlagsAddsAndRemoves) {
    _TBX_S_MPI_MON_DEV_NODE kept = Node(2, 1, 3, "d2");
    kept.ucIfOnline = 0;
    Add({Node(1, 0, 0), kept, Node(3, 1, 3, "d3")});
    _TBX_S_MPI_MON_DEV_NODE changed = Node(2, 1, 3, "d2");
    snprintf(changed.sNodeName, sizeof changed.sNodeName, "%s", "renamed");
    // The sent record says online, but the expectation below shows the old node's 0 survives the
    // merge.
    changed.ucIfOnline = 1;
    const _TBX_S_MPI_MON_DEV_NODE fresh = Node(4, 1, 2, "d4");
    // Two fixed-size V3 records are packed back to back; the second starts at offset
    // TBX_D_SMP_COM_BODY_MONA_DEV_NODE_V3_SIZE.
    std::vector<uint8_t> data(2 * TBX_D_SMP_COM_BODY_MONA_DEV_NODE_V3_SIZE);
    ASSERT_EQ(TBX_F_SMP_COM_BODY_MONA_DEV_NODE_V3_Write(&changed, data.data(),
                                                        TBX_D_SMP_COM_BODY_MONA_DEV_NODE_V3_SIZE),
              1);
    ASSERT_EQ(TBX_F_SMP_COM_BODY_MONA_DEV_NODE_V3_Write(
                  &fresh, data.data() + TBX_D_SMP_COM_BODY_MONA_DEV_NODE_V3_SIZE,
                  TBX_D_SMP_COM_BODY_MONA_DEV_NODE_V3_SIZE),
              1);
    // The record count is passed separately from the buffer and must match what was written.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_DevList_UpdateDevListByDownDataV3(client(), data.data(), 2), 1);
    EXPECT_EQ(NodeIds(client()), (std::vector<uint32_t>{2, 4}));
    _TBX_S_MPI_MON_DEV_NODE n{};
    ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_DevList_QueryDevNodeDataByNodeId_Lock(client(), 2, &n), 1);
    EXPECT_STREQ(n.sNodeName, "renamed");
    EXPECT_EQ(n.ucIfOnline, 0) << "a known node keeps its state";
    ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_DevList_QueryDevNodeDataByNodeId_Lock(client(), 4, &n), 1);
    EXPECT_EQ(n.ucIfOnline, 1) << "a new node is online";
}

// Exercises updates of one device's parameter record: replace in place, refuse a bad connection
// string, append a new device, and delete then re-append.
TEST_F(Lists, ParameterUpdatesReplaceAddOrRefuseAStringThatDoesNotParse) {
    ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_UserDevList_SetUserDevList(
                  client(), 1, std::vector{clienttest::P2pParam("d1", "s1")}.data()),
              1);
    // The parameter list is guarded by hDevParamListMutex, so the state is set while holding it.
    TBX_F_THREAD_Mutex_Lock(client()->hDevParamListMutex);
    client()->pDevParamHead->iDevState = 1;
    TBX_F_THREAD_Mutex_Unlock(client()->hDevParamListMutex);
    _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM p = clienttest::P2pParam("d1", "s1-new");
    // Same device id with a new connection string: the record is replaced in place (count stays 1)
    // and iDevState is kept.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_DevParamList_UpdateDevParam_Lock(client(), &p), 1);
    _TBX_S_MPI_MON_DEV_PARAM_ITEM item{};
    ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_DevParamList_QueryDevConnParam_Lock(client(), "d1", &item), 1);
    EXPECT_STREQ(item.sSrid, "s1-new");
    EXPECT_EQ(item.iDevState, 1) << "the checked state stays";
    snprintf(p.sConnParam, sizeof p.sConnParam, "%s", "not a string");
    // A connection string that does not parse returns 0 and leaves the stored record as it was, as
    // the next query shows.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_PR_DevParamList_UpdateDevParam_Lock(client(), &p), 0);
    ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_DevParamList_QueryDevConnParam_Lock(client(), "d1", &item), 1);
    EXPECT_STREQ(item.sSrid, "s1-new");
    _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM other = clienttest::DirectParam("d2", "10.0.0.2", 80);
    // An unknown device id is appended, bringing the count to 2.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_DevParamList_UpdateDevParam_Lock(client(), &other), 1);
    EXPECT_EQ(client()->iDevParamNum, 2);
    int32_t mode = -1;
    char conn[256];
    ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_DevParamList_QueryDevConnParamByDevId_Lock(client(), "d2", &mode, conn),
              1);
    // The direct parameter reads back as mode 0, and its connection string comes back as sent.
    EXPECT_EQ(mode, 0);
    EXPECT_STREQ(conn, other.sConnParam);
    // DelDevParam has no _Lock suffix and is called with the mutex already held by the caller.
    TBX_F_THREAD_Mutex_Lock(client()->hDevParamListMutex);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_PR_DevParamList_DelDevParam(client(), "d2"), 1);
    // A second delete of the same id finds nothing and returns 0.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_PR_DevParamList_DelDevParam(client(), "d2"), 0);
    TBX_F_THREAD_Mutex_Unlock(client()->hDevParamListMutex);
    // d2 was the last record, so re-appending it only works if the delete moved the tail back to
    // d1.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_DevParamList_UpdateDevParam_Lock(client(), &other), 1)
        << "the tail was kept";
    EXPECT_EQ(client()->iDevParamNum, 2);
}

TEST_F(Lists, ADvrRewriteReachesItsCamerasAndKeepsTheirChannels) {
    // The cache key is built from user id and password as a login would build it; the parameter
    // cache is written only with a key, so the save count below depends on it.
    snprintf(client()->sUserId, sizeof client()->sUserId, "%s", "alice");
    ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_SetCacheKey(client(), "alice", "alice-pw"), 1) << "as the login makes it";
    Add({Node(2, 1, 1, "dvr"), Node(3, 2, 2, "cam-a"), Node(4, 2, 2, "cam-b"), Node(5, 1, 3, "ipc")});
    // Channels are 0 for the DVR and cam-a and 1 for cam-b; the expectations check that a DVR
    // rewrite keeps them.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_UserDevList_SetUserDevList(
                  client(), 4,
                  std::vector{clienttest::P2pParam("dvr", "old", 0), clienttest::P2pParam("cam-a", "old", 0),
                              clienttest::P2pParam("cam-b", "old", 1), clienttest::P2pParam("ipc", "old", 0)}
                      .data()),
              1);
    // The save counter is read before the call so exactly one extra write can be asserted.
    const int saves = files_.host().saves.load();
    // Rewriting DVR node 2 with channel -1 reaches cameras 3 and 4 below it. Each keeps its own
    // channel and takes the new srid, user name and stream 1.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_DevList_ModifyNodeAndSubNodeConnParam(client(), 2, "new", "", 0, "root",
                                                                         "pw", -1, 1, 1),
              1);
    EXPECT_EQ(files_.host().saves.load(), saves + 1) << "the parameter cache";
    for (auto [dev, ch] : std::vector<std::pair<const char*, int>>{{"dvr", 0}, {"cam-a", 0}, {"cam-b", 1}}) {
        _TBX_S_MPI_MON_DEV_PARAM_ITEM item{};
        ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_DevParamList_QueryDevConnParam_Lock(client(), dev, &item), 1);
        EXPECT_STREQ(item.sSrid, "new") << dev;
        EXPECT_STREQ(item.sUserName, "root");
        EXPECT_EQ(item.iChNo, ch);
        EXPECT_EQ(item.iStreamNo, 1);
        EXPECT_EQ(item.iVendorId, 1009) << "the string's vendor stays";
    }
    // The ipc node is a sibling of the DVR, not below it, so its srid stays "old".
    _TBX_S_MPI_MON_DEV_PARAM_ITEM ipc{};
    ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_DevParamList_QueryDevConnParam_Lock(client(), "ipc", &ipc), 1);
    EXPECT_STREQ(ipc.sSrid, "old");
    // A camera alone takes the channel given.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_DevList_ModifyNodeAndSubNodeConnParam(client(), 4, "new", "", 0, "u", "",
                                                                         5, 0, 0),
              1);
    _TBX_S_MPI_MON_DEV_PARAM_ITEM cam{};
    ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_DevParamList_QueryDevConnParam_Lock(client(), "cam-b", &cam), 1);
    EXPECT_EQ(cam.iChNo, 5);
    // Node 1 was never added to this list, so the call returns 0.
    EXPECT_EQ(
        TBX_F_MPI_MON_CLT_PR_DevList_ModifyNodeAndSubNodeConnParam(client(), 1, "x", "", 0, "", "", 0, 0, 0),
        0)
        << "no such node";
}

// Round-trips both lists through the local cache files, which are tied to sUserId and, for
// parameters, to the cache key.
TEST_F(Lists, TheCachesGiveBackWhatWasSaved) {
    snprintf(client()->sUserId, sizeof client()->sUserId, "%s", "bob");
    Add({Node(1, 0, 0), Node(2, 1, 3, "d2")});
    ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_UserDevList_SetUserDevList(
                  client(), 1, std::vector{clienttest::P2pParam("d2", "s2")}.data()),
              1);
    // The node list is saved without a key; only the parameter save below needs one.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_LocalData_SaveDevListToLocalFile(client()), 1);
    // The parameter records hold the devices' passwords: without the key a login makes from
    // the account password they are not written at all; with it they are sealed.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_PR_LocalData_SaveDevParamListToLocalFile(client()), 0);
    ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_SetCacheKey(client(), "bob", "bob-pw"), 1);
    ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_LocalData_SaveDevParamListToLocalFile(client()), 1);
    // Both lists are cleared so that whatever is found afterwards must come from the files.
    TBX_F_MPI_MON_CLT_PR_DevList_ReleaseDevList(client());
    ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_UserDevList_SetUserDevList(client(), 0, nullptr), 1);
    ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_LocalData_DownLocalDevList(client()), 1);
    // A key from a different password cannot read the sealed parameter file, so the load returns
    // 0.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_SetCacheKey(client(), "bob", "not-bobs-pw"), 1);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_PR_LocalData_DownLocalDevParamList(client()), 0) << "another password's key";
    ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_SetCacheKey(client(), "bob", "bob-pw"), 1);
    ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_LocalData_DownLocalDevParamList(client()), 1);
    // The node list read back from the file keeps the saved order 1, 2.
    EXPECT_EQ(NodeIds(client()), (std::vector<uint32_t>{1, 2}));
    _TBX_S_MPI_MON_DEV_PARAM_ITEM item{};
    ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_DevParamList_QueryDevConnParam_Lock(client(), "d2", &item), 1);
    EXPECT_STREQ(item.sSrid, "s2");
    // Another user has no caches.
    snprintf(client()->sUserId, sizeof client()->sUserId, "%s", "carol");
    // The cache belongs to sUserId, so a user with no saved files gets 0.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_PR_LocalData_DownLocalDevList(client()), 0);
    // The children of a node, into a list.
    void* list = TBX_F_TOOLS_LIST_CreateList();
    ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_DevList_GetDevList(client(), 1, list), 1);
    EXPECT_EQ(TBX_F_TOOLS_LIST_QueryNodeNum(list), 1);
    TBX_F_TOOLS_LIST_ReleaseList(list);
}

// ---- Requests ------------------------------------------------------------------------------

class Requests : public ::testing::Test {
  protected:
    // Every Requests test starts from a login as alice against a server holding three nodes: root
    // 1, DVR 2 (vendor 2060, stream port 554) and camera 3 below it, whose stream address has no
    // port.
    void SetUp() override {
        clienttest::UseLoopbackNetwork();
        const std::string tree = "{\"users\": {\"alice\": {\"password\": \"pw\", \"nodes\": ["
                                 "{\"id\": 1, \"type\": 0, \"name\": \"Home\"},"
                                 "{\"id\": 2, \"parent\": 1, \"type\": 1, \"vendor\": 2060, \"name\": "
                                 "\"DVR\", \"dev_id\": \"dvr-2\", "
                                 "\"conn_mode\": 2, \"dev_type\": 0, \"conn\": \"" +
                                 clienttest::P2pConn("srid-2") +
                                 "\", \"stream_addr\": \"10.1.1.1\", \"stream_port\": 554, \"conn_text\": "
                                 "\"t\", \"conn_value\": 9},"
                                 "{\"id\": 3, \"parent\": 2, \"type\": 2, \"vendor\": 2060, \"name\": "
                                 "\"CH1\", \"dev_id\": \"cam-3\", "
                                 "\"conn_mode\": 2, \"dev_type\": 1, \"conn\": \"" +
                                 clienttest::P2pConn("srid-2", 0) + "\", \"stream_addr\": \"10.1.1.1\"}]}}}";
        ASSERT_TRUE(server_.Start(tree));
        // The record is pointed at the loopback address and the port of the server just started.
        rec_ = std::make_unique<Record>("127.0.0.1", server_.port());
        ASSERT_TRUE(rec_->ok());
        ASSERT_TRUE(clienttest::ConnectPlatform(client(), server_.port()));
        const _TBX_S_MPI_MON_USER_LOGIN_PR_IN_PARAM in = clienttest::LoginParams();
        uint32_t reason = 0;
        // The login must succeed, so each test body already holds a login id known to the server.
        ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_LoginEx(client(), "alice", "pw", "c", &in, nullptr, &reason), 1);
    }
    // rec_ is dropped here, while files_ and server_ are still alive.
    void TearDown() override { rec_.reset(); }
    _TBX_S_MPI_MON_CLIENT_DATA* client() { return rec_->get(); }
    // Tells the server to answer requests with function func using the given result and body; the
    // body is hex-encoded into the JSON command.
    void Canned(uint32_t func, const std::vector<uint8_t>& body, int result = 0) {
        server_.Command("{\"cmd\": \"answer\", \"func\": " + std::to_string(func) + ", \"result\": " +
                        std::to_string(result) + ", \"body\": \"" + clienttest::Hex(body) + "\"}");
    }

    FileEnv files_;
    PlatformServer server_;
    std::unique_ptr<Record> rec_;
};

// Refills nodes 1, 2, 3 and two parameter records, one for each node that has a dev_id, and sets
// dwIfDevListReady back to 1.
TEST_F(Requests, TheDeviceListRefillsBothListsAndABrokenOneEmptiesTheTree) {
    TBX_F_MPI_MON_CLT_PR_DevList_ReleaseDevList(client());
    client()->dwIfDevListReady = 0;
    ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_AuthAcc_MONA_UDMK_GET_DEV_LIST_V1(client()), 1);
    EXPECT_EQ(NodeIds(client()), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(client()->iDevParamNum, 2);
    EXPECT_EQ(client()->dwIfDevListReady.load(), 1u);
    // The plain head's count must match the typed records behind it.
    auto reply = server_.Received(0x30154);
    ASSERT_EQ(reply.size(), 1u);
    // The 8-byte body is the login id followed by a count of 5 with no records after it, so
    // parsing must fail.
    std::vector<uint8_t> body(8);
    tbxbo::Put32(body.data(), client()->dwLoginId.load());
    tbxbo::Put32(body.data() + 4, 5);
    Canned(0x30154, body);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_PR_AuthAcc_MONA_UDMK_GET_DEV_LIST_V1(client()), 0);
    EXPECT_EQ(GetLastError().text, "解析设备列表复合消息包体失败");
    // On the parse failure the node tree is left empty, not holding the earlier nodes.
    EXPECT_TRUE(NodeIds(client()).empty());
}

TEST_F(Requests, TheDownloadTakesTheV3NodesAndTheParameterRecords) {
    TBX_F_MPI_MON_CLT_PR_DevList_ReleaseDevList(client());
    // Both lists are emptied first so the download has to fill each one.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_UserDevList_SetUserDevList(client(), 0, nullptr), 1);
    ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_DownloadUserDevList(client()), 1);
    EXPECT_EQ(NodeIds(client()), (std::vector<uint32_t>{1, 2, 3}));
    _TBX_S_MPI_MON_DEV_NODE n{};
    ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_DevList_QueryDevNodeDataByNodeId_Lock(client(), 2, &n), 1);
    EXPECT_STREQ(n.sNodeName, "DVR");
    EXPECT_STREQ(n.sDevId, "dvr-2");
    // The vendor for node 2 comes from the server tree (2060).
    EXPECT_EQ(n.usVendorId, 2060);
    _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM p{};
    ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_UserDevList_QueryDevParamByDevId(client(), "cam-3", &p), 1);
    EXPECT_EQ(p.iConnMode, 2);
    EXPECT_EQ(p.iDevType, 1);
    // A parameter reply whose length is not 8 + 316 n.
    std::vector<uint8_t> body(8 + 316 + 1);
    tbxbo::Put32(body.data() + 4, 1);
    Canned(0x38302, body);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_PR_DownloadUserDevList(client()), 0);
    EXPECT_EQ(GetLastError().text, "应答消息数据长度错误");
    // The V4 list: nodes online, kind and vendor 0.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_AuthAcc_MONA_QUERY_DEV_LIST_V4(client()), 1);
    // Node 3 has vendor 2060 on the server, but after the V4 list it reads back as 0 and online.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_DevList_QueryDevNodeDataByNodeId_Lock(client(), 3, &n), 1);
    EXPECT_STREQ(n.sNodeName, "CH1");
    EXPECT_STREQ(n.sDevId, "cam-3");
    EXPECT_EQ(n.iNodeType, 2);
    EXPECT_EQ(n.usVendorId, 0);
    EXPECT_EQ(n.ucIfOnline, 1);
}

TEST_F(Requests, TheDeviceConnectionDataComesFromItsOffsets) {
    int32_t mode = -1;
    int32_t type = -1;
    uint32_t vendor = 0;
    char conn[1024];
    char text[128];
    uint16_t value = 0;
    char addr[128];
    uint16_t port = 0;
    // Every output field of dvr-2 is compared against the values in the server tree.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_QueryDevConnParam(client(), "dvr-2", &mode, &type, &vendor, conn, text,
                                                  &value, addr, &port),
              1);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(mode, 2);
    EXPECT_EQ(vendor, 2060u);
    EXPECT_EQ(std::string(conn), clienttest::P2pConn("srid-2"));
    EXPECT_STREQ(text, "t");
    EXPECT_EQ(value, 9);
    EXPECT_STREQ(addr, "10.1.1.1");
    EXPECT_EQ(port, 554);
    // An address without its port is given as none.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_QueryDevConnParam(client(), "cam-3", &mode, &type, &vendor, conn, text,
                                                  &value, addr, &port),
              1);
    EXPECT_EQ(type, 1);
    EXPECT_STREQ(addr, "");
    EXPECT_EQ(port, 0);
    // The platform address travels inside the request with function 0x30301: the body is 1464
    // bytes, with the address as a string at offset 36 and the port as a 16-bit value at offset
    // 164.
    const auto sent = server_.Received(0x30301);
    ASSERT_FALSE(sent.empty());
    ASSERT_EQ(sent[0].body.size(), 1464u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sent[0].body.data() + 36)), "127.0.0.1");
    EXPECT_EQ(tbxbo::Get16(sent[0].body.data() + 164), server_.port());
}

TEST_F(Requests, NodesAndDevicesAreAddedQueriedAndDeleted) {
    // The server gives the new node id 4, one past the three existing nodes; the arguments are
    // type 0 and parent 1.
    const uint32_t id = TBX_F_MPI_MON_CLT_AddNode(client(), 0, 1, "Garage", "");
    EXPECT_EQ(id, 4u);
    int32_t type = -1;
    uint32_t parent = 0;
    char name[32];
    char devId[32];
    ASSERT_EQ(TBX_F_MPI_MON_CLT_QueryNodeInfo(client(), id, &type, &parent, name, devId), 1);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(parent, 1u);
    EXPECT_STREQ(name, "Garage");
    int32_t mode = -1;
    char conn[32];
    // QueryNodeData also returns the connection mode of the node's device, here 2 for the DVR.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_QueryNodeData(client(), 2, &type, &parent, name, devId, &mode, conn), 1);
    EXPECT_EQ(type, 1);
    EXPECT_STREQ(devId, "dvr-2");
    EXPECT_EQ(mode, 2);
    char newDev[32] = {};
    ASSERT_EQ(TBX_F_MPI_MON_CLT_AddDev(client(), 1, 2060, 2, clienttest::P2pConn("srid-9").c_str(), newDev),
              1);
    // rfind with position 0 checks only that the new device id starts with "dev".
    EXPECT_EQ(std::string(newDev).rfind("dev", 0), 0u);
    ASSERT_EQ(TBX_F_MPI_MON_CLT_DelDev(client(), "cam-3"), 1);
    // The second delete of cam-3 fails; the server result 49 shows up in the error text with code
    // 7.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_DelDev(client(), "cam-3"), 0);
    EXPECT_EQ(GetLastError().code, 7);
    EXPECT_EQ(GetLastError().text, "Delete dev fail, ret is 49.");
    EXPECT_EQ(TBX_F_MPI_MON_CLT_QueryNodeInfo(client(), 77, &type, &parent, name, devId), 0);
    EXPECT_EQ(GetLastError().text, "Query node info fail, ret is 49.");
    // Argument and login checks come before any request.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_AddNode(client(), 0, 1, std::string(32, 'n').c_str(), ""), 0u);
    EXPECT_EQ(GetLastError().code, 12);
    const uint32_t login = client()->dwLoginId.load();
    // A login id of 0 counts as not logged in (code 124); the id is restored so that TearDown and
    // later calls still work.
    client()->dwLoginId = 0;
    EXPECT_EQ(TBX_F_MPI_MON_CLT_AddNode(client(), 0, 1, "x", ""), 0u);
    EXPECT_EQ(GetLastError().code, 124);
    client()->dwLoginId = login;
    // A null client is rejected with a parameter error that names in_hMonClient.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_AddNode(nullptr, 0, 1, "x", ""), 0u);
    EXPECT_EQ(GetLastError().text, "参数错误：in_hMonClient");
}

TEST_F(Requests, ALoginIdTheServerDoesNotKnowGetsResultSix) {
    // The server drops its logins, so the client's login id is unknown to it from here on.
    server_.Command("{\"cmd\": \"forget_logins\"}");
    EXPECT_EQ(TBX_F_MPI_MON_CLT_AddNode(client(), 0, 1, "x", ""), 0u);
    EXPECT_EQ(GetLastError().text, "Add node fail, ret is 6.");
    int32_t mode = 0;
    // All optional outputs are null; the call must still return 0 with code 124.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_QueryDevConnParam(client(), "dvr-2", &mode, nullptr, nullptr, nullptr,
                                                  nullptr, nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(GetLastError().code, 124);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_PR_AuthAcc_MONA_UDMK_GET_DEV_LIST_V1(client()), 0);
}

// ---- Typed list readers ---------------------------------------------------------------------

TEST(TypedLists, RecordsAreReadAndCountsBeyondTheDataRefused) {
    // Builds two announcement records with the complex-data writers: small-string id, over-long
    // small-string time, big-string title and a 2000-character content. p, cap and len grow as
    // data is appended.
    unsigned char* p = nullptr;
    int cap = 0;
    int len = 0;
    for (int i = 0; i < 2; ++i) {
        TBX_F_DS_CPX_AddData_STRING_SMALL(&p, &cap, &len, ("id" + std::to_string(i)).c_str());
        TBX_F_DS_CPX_AddData_STRING_SMALL(&p, &cap, &len, "2024-01-01 00:00:00 and more");
        TBX_F_DS_CPX_AddData_STRING_BIG(&p, &cap, &len, "title");
        TBX_F_DS_CPX_AddData_STRING_SMALL(&p, &cap, &len, std::string(2000, 'c').c_str());
    }
    _TBX_S_MPI_MON_ANNO_MSG* msgs = nullptr;
    // The time is cut to 19 characters and the content to 1023, which the checks below confirm.
    ASSERT_EQ(TBX_F_MPI_MON_PR_ParserAnnoRespBody(p, len, 2, &msgs), 1);
    EXPECT_STREQ(msgs[1].sMsgId, "id1");
    EXPECT_EQ(strlen(msgs[0].sMsgTime), 19u);
    EXPECT_STREQ(msgs[0].sMsgTitle, "title");
    EXPECT_EQ(strlen(msgs[0].sMsgContent), 1023u);
    free(msgs);
    // A count larger than the records present is refused, and msgs is left null.
    EXPECT_EQ(TBX_F_MPI_MON_PR_ParserAnnoRespBody(p, len, 3, &msgs), 0);
    EXPECT_EQ(msgs, nullptr);
    // Very large and negative counts are refused as well.
    EXPECT_EQ(TBX_F_MPI_MON_PR_ParserAnnoRespBody(p, len, 1 << 30, &msgs), 0);
    EXPECT_EQ(TBX_F_MPI_MON_PR_ParserAnnoRespBody(p, len, -1, &msgs), 0);
    _TBX_S_MPI_MON_KDG_RECIPES* recipes = nullptr;
    // The recipe reader expects an integer first, so a buffer starting with a string fails.
    EXPECT_EQ(TBX_F_MPI_MON_PR_KDG_ParserRecipesRespBody(p, len, 1, &recipes), 0) << "no int first";
    free(p);
}

} // namespace
