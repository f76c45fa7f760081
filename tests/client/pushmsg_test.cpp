// Pushed messages: the simulated platform server pushes added, changed and deleted nodes
// and rights updates after a login; each changes the tree or the login's rights and
// reaches the host's queue, short bodies are dropped. The engine's own notices, the alarm
// items and the withheld-right check against fixtures of the layouts.
#include "TBX_MPI_MON_MnLocalDevSave.h"
#include "TBX_MPI_MON_PrDevList.h"
#include "TBX_MPI_MON_PrLogin.h"
#include "TBX_MPI_MON_PrPushMsg.h"
#include "TBX_SYS_ByteOrder.h"
#include "TBX_SYS_Thread.h"
#include "TBX_TOOLS_Queue.h"
#include "client_platform_helper.h"
#include "client_record_helper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>

namespace {

using clienttest::FileEnv;
using clienttest::PlatformServer;
using clienttest::Record;

// A pushed item with its raw data.
struct Item {
    // Item type, read from the first four bytes of the queue entry through tbxbo::Get32. The
    // remaining bytes of the entry go into data, so data always holds TBX_D_MPI_MON_PUSH_MSG_SIZE
    // - 4 bytes.
    int32_t type = 0;
    std::vector<uint8_t> data;
};

// Waits up to waitMs for one entry of the host's push queue. len goes in as the buffer's capacity
// and is checked as the entry's length. An entry is accepted only if GetData returns 1 and the
// length is exactly one push item. A timeout or any other length gives nullopt, so an ASSERT_TRUE
// on the result fails.
std::optional<Item> TakeItem(_TBX_S_MPI_MON_CLIENT_DATA* client, int waitMs) {
    unsigned char buf[TBX_D_MPI_MON_PUSH_MSG_SIZE + 8];
    int len = sizeof buf;
    if (TBX_F_TOOLS_QUEUE_GetData(client->hPushMsgQueue, buf, &len, waitMs) != 1 ||
        len != TBX_D_MPI_MON_PUSH_MSG_SIZE) {
        return std::nullopt;
    }
    Item item;
    item.type = static_cast<int32_t>(tbxbo::Get32(buf));
    item.data.assign(buf + 4, buf + len);
    return item;
}

// Each test starts logged in as alice, whose rights are [1, 2]. Her tree is Home (id 1) with Cam
// (id 2) under it. Cam has dev_id cam-2 and a P2P connection through srid-2. The record connects
// to the simulated server and logs in with LoginEx before any test body runs.
class Pushes : public ::testing::Test {
  protected:
    void SetUp() override {
        clienttest::UseLoopbackNetwork();
        ASSERT_TRUE(
            server_.Start("{\"users\": {\"alice\": {\"password\": \"pw\", \"rights\": [1, 2], \"nodes\": ["
                          "{\"id\": 1, \"type\": 0, \"name\": \"Home\"},"
                          "{\"id\": 2, \"parent\": 1, \"type\": 3, \"vendor\": 2060, \"name\": \"Cam\", "
                          "\"dev_id\": \"cam-2\", "
                          "\"conn_mode\": 2, \"dev_type\": 1, \"conn\": \"" +
                          clienttest::P2pConn("srid-2") + "\"}]}}}"));
        rec_ = std::make_unique<Record>("127.0.0.1", server_.port());
        ASSERT_TRUE(rec_->ok());
        ASSERT_TRUE(clienttest::ConnectPlatform(client(), server_.port()));
        const _TBX_S_MPI_MON_USER_LOGIN_PR_IN_PARAM in = clienttest::LoginParams();
        uint32_t reason = 0;
        ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_LoginEx(client(), "alice", "pw", "c", &in, nullptr, &reason), 1);
    }
    // The record is released here, before server_ and files_ are destroyed with the fixture.
    void TearDown() override { rec_.reset(); }
    _TBX_S_MPI_MON_CLIENT_DATA* client() { return rec_->get(); }
    // An empty reply to the control command fails the test.
    void Push(const std::string& json) { ASSERT_NE(server_.Command(json), ""); }
    // A node item starts with a four-byte word (0 for added, 1 for modified in the tests below),
    // and the node record follows at offset 4.
    _TBX_S_MPI_MON_DEV_NODE NodeOf(const Item& item) {
        _TBX_S_MPI_MON_DEV_NODE n{};
        TBX_F_MPI_MON_DEV_NODE_Read(item.data.data() + 4, TBX_D_MPI_MON_DEV_NODE_SIZE, &n);
        return n;
    }

    FileEnv files_;
    PlatformServer server_;
    std::unique_ptr<Record> rec_;
};

TEST_F(Pushes, ANewNodeIsAddedOnlineAndAChangedOneKeepsItsState) {
    // The v3 form with kind 0 adds node 7. Its body says online 0, but the item must report it
    // online. The two rights in its list give iPopNum 2.
    Push("{\"cmd\": \"push_node\", \"form\": \"v3\", \"kind\": 0, \"node\": {\"id\": 7, \"parent\": 1, "
         "\"type\": 3, "
         "\"kind\": 4, \"vendor\": 2060, \"name\": \"Porch\", \"dev_id\": \"cam-7\", \"ptz\": 1, \"online\": "
         "0, "
         "\"record\": 1, \"id_type\": 3, \"longitude\": 5, \"rights\": [103, 2], \"prompt\": 8}}");
    auto item = TakeItem(client(), 5000);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->type, TBX_D_MPI_MON_PUSH_MSG_TYPE_UPDATE_NODE);
    EXPECT_EQ(tbxbo::Get32(item->data.data()), 0u) << "added";
    _TBX_S_MPI_MON_DEV_NODE n = NodeOf(*item);
    EXPECT_EQ(n.dwNodeId, 7u);
    EXPECT_EQ(n.ucIfOnline, 1) << "a node new to the list is online";
    EXPECT_EQ(n.ucNodeKind, 4);
    EXPECT_EQ(n.ucIfRecord, 1);
    EXPECT_EQ(n.iPopNum, 2);
    EXPECT_EQ(n.iPromptId, 8);
    _TBX_S_MPI_MON_DEV_NODE listed{};
    // The tree itself, not just the queued item, must now hold node 7 under its pushed name.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_DevList_QueryDevNodeDataByNodeId_Lock(client(), 7, &listed), 1);
    EXPECT_STREQ(listed.sNodeName, "Porch");
    EXPECT_EQ(TBX_F_MPI_MON_CLT_PR_CheckDevDisablePop(client(), &listed, 3), 1) << "103 withholds right 3";
    EXPECT_EQ(TBX_F_MPI_MON_CLT_PR_CheckDevDisablePop(client(), &listed, 2), 0) << "2 is no withheld right";

    // The full form changes node 2 and its parameters; the node keeps its state.
    TBX_F_MPI_MON_CLT_PR_DevList_UpdateDevState(client(), "cam-2", 0);
    // Discards whatever the state change queued, so the next take sees the node push rather than a
    // state item.
    TakeItem(client(), 1000);
    // The nkm form with kind 1 modifies node 2. It moves the connection to srid-moved on channel 3
    // and sends no node kind. id_type 261 is expected back as ucIdType 5, the low byte of 261.
    Push("{\"cmd\": \"push_node\", \"form\": \"nkm\", \"kind\": 1, \"node\": {\"id\": 2, \"parent\": 1, "
         "\"type\": 3, "
         "\"vendor\": 2060, \"name\": \"Back yard camera\", \"dev_id\": \"cam-2\", \"conn_mode\": 2, "
         "\"dev_type\": 1, "
         "\"conn\": \"" +
         clienttest::P2pConn("srid-moved", 3) + "\", \"id_type\": 261, \"arming\": 1}}");
    item = TakeItem(client(), 5000);
    ASSERT_TRUE(item);
    EXPECT_EQ(tbxbo::Get32(item->data.data()), 1u) << "modified";
    n = NodeOf(*item);
    EXPECT_STREQ(n.sNodeName, "Back yard camera");
    // Node 2 stays offline, as set by UpdateDevState before the push, even though the node was
    // rewritten.
    EXPECT_EQ(n.ucIfOnline, 0);
    EXPECT_EQ(n.ucIdType, 5);
    EXPECT_EQ(n.ucIfArming, 1);
    EXPECT_EQ(n.ucNodeKind, 0);
    _TBX_S_MPI_MON_DEV_PARAM_ITEM param{};
    ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_DevParamList_QueryDevConnParam_Lock(client(), "cam-2", &param), 1);
    EXPECT_STREQ(param.sSrid, "srid-moved");
    EXPECT_EQ(param.iChNo, 3);
    // The node cache follows the tree.
    _TBX_S_MPI_MON_DEV_NODE* cached = nullptr;
    int count = 0;
    // The cache holds Home, Cam and Porch, so count is 3. Index 1 is node 2. The caller frees the
    // buffer with ReleaseUserCacheBuf.
    ASSERT_EQ(TBX_F_MPI_MON_MNLD_DM_ReadUserNodeCache("alice", &cached, &count), 1);
    ASSERT_EQ(count, 3);
    EXPECT_STREQ(cached[1].sNodeName, "Back yard camera");
    TBX_F_MPI_MON_MNLD_DM_ReleaseUserCacheBuf(cached);
}

TEST_F(Pushes, ADeletionIsQueuedBeforeTheNodeLeavesAndRightsUpdateTheLogin) {
    // Deletes only node 1. Node 2, its child, must stay in the tree.
    Push("{\"cmd\": \"push_delete\", \"node_id\": 1}");
    auto item = TakeItem(client(), 5000);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->type, TBX_D_MPI_MON_PUSH_MSG_TYPE_DEL_NODE);
    EXPECT_EQ(tbxbo::Get32(item->data.data()), 1u);
    // The item may be queued before the node is removed, so the test polls until NodeOnline
    // reports -1 (not found).
    ASSERT_TRUE(clienttest::WaitUntil([&] { return clienttest::NodeOnline(client(), 1) == -1; }));
    EXPECT_EQ(clienttest::NodeOnline(client(), 2), 1) << "the node alone, not its subtree";

    std::string rights;
    // Builds 300 rights, 0x100 through 0x100 + 299, which is more than either the item or the
    // login can hold.
    for (int i = 0; i < 300; ++i) {
        rights += (i == 0 ? "" : ", ") + std::to_string(0x100 + i);
    }
    Push("{\"cmd\": \"push_rights\", \"all\": 1, \"rights\": [" + rights + "]}");
    item = TakeItem(client(), 5000);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->type, TBX_D_MPI_MON_PUSH_MSG_TYPE_UPDATE_GPOP);
    EXPECT_EQ(tbxbo::Get32(item->data.data()), 1u);
    // The count at offset 4 is capped at 254. Entry i sits at 8 + 4*i, so the last kept entry,
    // index 253, holds 0x100 + 253.
    EXPECT_EQ(tbxbo::Get32(item->data.data() + 4), 254u) << "as many as the item holds";
    EXPECT_EQ(tbxbo::Get32(item->data.data() + 8 + 4 * 253), 0x100u + 253);
    // The login's rights change right after the item is queued.
    _TBX_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM out{};
    // The login's rights are copied under hCfgMutex so the test never reads them while they are
    // being written. The login keeps 64 entries.
    ASSERT_TRUE(clienttest::WaitUntil([&] {
        TBX_F_THREAD_Mutex_Lock(client()->hCfgMutex);
        out = client()->stPrOutParam;
        TBX_F_THREAD_Mutex_Unlock(client()->hCfgMutex);
        return out.iPopNum == 64;
    }));
    EXPECT_EQ(out.dwIfAllPop, 1u);
    EXPECT_EQ(out.iPopNum, 64);
    EXPECT_EQ(out.ucPop[0], 0x00);
    // Each kept entry is the low byte of the pushed value: 0x100 becomes 0x00 and 0x13F becomes
    // 0x3F.
    EXPECT_EQ(out.ucPop[63], 0x3F) << "the low byte of each entry";
}

TEST_F(Pushes, ShortBodiesAreDropped) {
    // Every body here is malformed. The cut ones are short, one list holds fewer rights than its
    // count of 2, and one count is -1. None may queue an item, add node 9, delete node 2 or change
    // the login's rights.
    const std::vector<std::string> pushes = {
        "{\"cmd\": \"push_node\", \"form\": \"v3\", \"cut\": 1, \"node\": {\"id\": 9}}",
        "{\"cmd\": \"push_node\", \"form\": \"nkm\", \"cut\": 1, \"node\": {\"id\": 9, \"type\": 0}}",
        "{\"cmd\": \"push_delete\", \"node_id\": 2, \"cut\": 1}",
        "{\"cmd\": \"push_rights\", \"rights\": [1, 2], \"cut\": 1}",
        "{\"cmd\": \"push_rights\", \"rights\": [1], \"count\": 2}",
        "{\"cmd\": \"push_rights\", \"rights\": [], \"count\": -1}",
    };
    for (const std::string& p : pushes) {
        Push(p);
    }
    // A whole one last: it is the only item.
    Push("{\"cmd\": \"push_delete\", \"node_id\": 55}");
    // If any malformed push had queued an item, that item would be taken here instead of the
    // delete of node 55.
    auto item = TakeItem(client(), 5000);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->type, TBX_D_MPI_MON_PUSH_MSG_TYPE_DEL_NODE);
    EXPECT_EQ(tbxbo::Get32(item->data.data()), 55u);
    EXPECT_EQ(clienttest::NodeOnline(client(), 9), -1);
    EXPECT_EQ(clienttest::NodeOnline(client(), 2), 1);
    TBX_F_THREAD_Mutex_Lock(client()->hCfgMutex);
    EXPECT_EQ(client()->stPrOutParam.iPopNum, 0) << "the login's rights untouched";
    TBX_F_THREAD_Mutex_Unlock(client()->hCfgMutex);
}

// Login failure codes map to the host's notice codes. 43 and 48 both give 7, and codes outside the
// table, such as 13 and 6, give 99.
TEST(PushItems, ReLoginReasonsMapAsTheHostExpects) {
    const std::pair<uint32_t, int32_t> cases[] = {{3, 1},  {4, 2},  {5, 3},  {35, 4},  {34, 5},
                                                  {45, 6}, {43, 7}, {48, 7}, {13, 99}, {6, 99}};
    for (auto [login, notice] : cases) {
        EXPECT_EQ(TBX_F_MPI_MON_CLT_PR_ReLoginNotifyReason(login), notice) << login;
    }
}

// The record here is never connected. The alarm handlers are called directly with raw bodies, and
// their items are read from the queue.
TEST(PushItems, AlarmItemsTakeTheirFieldsFromTheirPlaces) {
    FileEnv files;
    Record rec;
    ASSERT_TRUE(rec.ok());
    // The second camera form: every place of the item filled from its own body offset.
    std::vector<uint8_t> body(320, 0);
    // Body fields up to offset 164 keep their offsets in the item. Fields from 164 on land 64
    // bytes later: 164 goes to 228, 176 to 240, 312 to 376 and 316 to 380.
    auto text = [&](size_t at, const std::string& s) { memcpy(body.data() + at, s.data(), s.size()); };
    text(0, "cam-id");
    text(32, "dev-id");
    tbxbo::Put32(body.data() + 64, 0x11);
    text(68, "name");
    text(100, "place");
    tbxbo::Put32(body.data() + 164, 0x22);
    tbxbo::Put32(body.data() + 176, 0x33);
    tbxbo::Put32(body.data() + 312, 0x44);
    tbxbo::Put32(body.data() + 316, 0x55);
    ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_DoNoTransData_MONA_PUSH_DEV_ALARM(
                  rec.get(), TBX_D_MPI_MON_ALARM_FORM_CAMERA_V2, body.data(), static_cast<int>(body.size())),
              1);
    auto item = TakeItem(rec.get(), 1000);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->type, TBX_D_MPI_MON_PUSH_MSG_TYPE_DEV_ALARM);
    const uint8_t* d = item->data.data();
    EXPECT_STREQ(reinterpret_cast<const char*>(d), "cam-id");
    EXPECT_STREQ(reinterpret_cast<const char*>(d + 32), "dev-id");
    EXPECT_EQ(tbxbo::Get32(d + 64), 0x11u);
    EXPECT_STREQ(reinterpret_cast<const char*>(d + 68), "name");
    EXPECT_STREQ(reinterpret_cast<const char*>(d + 100), "place");
    EXPECT_EQ(tbxbo::Get32(d + 228), 0x22u);
    EXPECT_EQ(tbxbo::Get32(d + 240), 0x33u);
    EXPECT_EQ(tbxbo::Get32(d + 376), 0x44u);
    EXPECT_EQ(tbxbo::Get32(d + 380), 0x55u);
    // One byte short of its layout: nothing.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_PR_DoNoTransData_MONA_PUSH_DEV_ALARM(
                  rec.get(), TBX_D_MPI_MON_ALARM_FORM_CAMERA_V2, body.data(), 319),
              0);
    // The village form needs 388 bytes, so a 320-byte body is refused.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_PR_DoNoTransData_MONA_PUSH_DEV_ALARM_VILLAGE(rec.get(), body.data(), 320), 0);
    std::vector<uint8_t> village(388, 'v');
    ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_DoNoTransData_MONA_PUSH_DEV_ALARM_VILLAGE(rec.get(), village.data(), 388),
              1);
    item = TakeItem(rec.get(), 1000);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->type, TBX_D_MPI_MON_PUSH_MSG_TYPE_VILLAGE_ALARM);
    // The text at item offset 432 is taken from all-'v' bytes with no terminator, yet comes out as
    // a terminated 19-character text.
    EXPECT_EQ(strlen(reinterpret_cast<const char*>(item->data.data() + 432)), 19u);
    // The order and prompt pushes: their texts cut to their fields.
    std::vector<uint8_t> order(64, 'o');
    order[40] = 0;
    ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_DoNoTransData_MONA_PUSH_ORDER(rec.get(), order.data(), 64), 1);
    item = TakeItem(rec.get(), 1000);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->type, TBX_D_MPI_MON_PUSH_MSG_TYPE_ORDER);
    EXPECT_EQ(strlen(reinterpret_cast<const char*>(item->data.data())), 31u);
    EXPECT_EQ(strlen(reinterpret_cast<const char*>(item->data.data() + 32)), 8u);
    // A body of 63 bytes, one short of 64, is refused.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_PR_DoNoTransData_MONA_PUSH_ORDER(rec.get(), order.data(), 63), 0);
    // The body is two words, 7 and 8, followed by 512 bytes of 'p' with no terminator. The item
    // keeps the second word at offset 4 and cuts the text to 511 characters.
    std::vector<uint8_t> prompt(520, 'p');
    tbxbo::Put32(prompt.data(), 7);
    tbxbo::Put32(prompt.data() + 4, 8);
    ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_DoNoTransData_MONA_PUSH_PROMPT(rec.get(), prompt.data(), 520), 1);
    item = TakeItem(rec.get(), 1000);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->type, TBX_D_MPI_MON_PUSH_MSG_TYPE_PROMPT);
    EXPECT_EQ(tbxbo::Get32(item->data.data() + 4), 8u);
    EXPECT_EQ(strlen(reinterpret_cast<const char*>(item->data.data() + 8)), 511u);
    // An announcement: the text after the first word, to the body's end.
    std::vector<uint8_t> anno = {1, 2, 3, 4, 'h', 'i'};
    ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_DoNoTransData_MONA_PUSH_ANNO_MSG(rec.get(), anno.data(), 6), 1);
    item = TakeItem(rec.get(), 1000);
    ASSERT_TRUE(item);
    EXPECT_STREQ(reinterpret_cast<const char*>(item->data.data()), "hi");
}

} // namespace
