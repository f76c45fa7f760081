// Bus events of a client record, fed the way the bus's layer hands them up, and the
// device-state query through the real bus: states of P2P devices reach their nodes and the
// host, the server notice rewrites the configuration file, malformed or refused answers
// change nothing, and the query asks every cloud id once in queries the bus accepts.
#include "TBX_MPI_MON_MnLocalDevSave.h"
#include "TBX_MPI_MON_PrDevList.h"
#include "TBX_MPI_MON_PrNxtpEvent.h"
#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_SYS_Thread.h"
#include "TBX_TOOLS_Queue.h"
#include "client_peer_helper.h"
#include "client_record_helper.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

using clienttest::Bytes;
using clienttest::FeedBus;
using clienttest::FileEnv;
using clienttest::Record;

// Takes the message by value, so the caller's copy keeps its length.
std::vector<uint8_t> Cut(std::vector<uint8_t> msg, size_t len) {
    msg.resize(len);
    return msg;
}

class BusEvents : public ::testing::Test {
  protected:
    void SetUp() override {
        rec_ = std::make_unique<Record>();
        ASSERT_TRUE(rec_->ok());
    }
    void TearDown() override { rec_.reset(); }
    _TBX_S_MPI_MON_CLIENT_DATA* client() { return rec_->get(); }
    // -100 means the device id is not in the parameter list at all, a value no state in these
    // tests uses.
    int DevState(const char* devId) {
        _TBX_S_MPI_MON_DEV_PARAM_ITEM item{};
        return TBX_F_MPI_MON_CLT_PR_DevParamList_QueryDevConnParam_Lock(client(), devId, &item) == 1
                   ? item.iDevState
                   : -100;
    }
    // Feeds a message and waits until the work thread has taken it and the state events
    // it made (one marker notice for a device nobody has comes last).
    void FeedAndSettle(std::vector<uint8_t> msg) {
        FeedBus(client(), std::move(msg));
        // The marker rises by one per call (101, 102, …), so each wait looks for a value not yet
        // seen; the queue is taken in order, so the marker landing means the message before it was
        // handled.
        FeedBus(client(), clienttest::StateNotice("marker", ++marker_));
        ASSERT_TRUE(clienttest::WaitUntil([&] { return DevState("marker-dev") == marker_; }));
        usleep(50000);
    }
    // The marker device has to be among the parameters before FillLists, or DevState stays -100
    // and FeedAndSettle never settles.
    void AddMarker() { params_.push_back(clienttest::P2pParam("marker-dev", "marker")); }

    FileEnv files_;
    std::unique_ptr<Record> rec_;
    std::vector<_TBX_S_SMP_COM_BODY_MONA_DEV_PARAM> params_;
    int marker_ = 100;
};

TEST_F(BusEvents, AStateNoticeReachesEveryCameraOfTheDeviceAndIsPushedOnce) {
    // Two cameras of one P2P device share its cloud id; another device stays as it is.
    params_ = {clienttest::P2pParam("cam-a", "srid-7", 0), clienttest::P2pParam("cam-b", "srid-7", 1),
               clienttest::P2pParam("cam-c", "srid-8", 0), clienttest::DirectParam("ip-1", "127.0.0.1", 9)};
    AddMarker();
    // Node 4 names cam-a too but is built with a fourth argument of 0, the node whose flag the
    // check at 644 expects to stay.
    clienttest::FillLists(client(), params_,
                          {clienttest::DevNode(1, "cam-a", 1), clienttest::DevNode(2, "cam-b", 1),
                           clienttest::DevNode(3, "cam-c", 1), clienttest::DevNode(4, "cam-a", 1, 0)});
    FeedAndSettle(clienttest::StateNotice("srid-7", 0));
    EXPECT_EQ(DevState("cam-a"), 0);
    EXPECT_EQ(DevState("cam-b"), 0);
    EXPECT_EQ(DevState("cam-c"), 0) << "untouched items keep 0 from the start";
    EXPECT_EQ(clienttest::NodeOnline(client(), 1), 0);
    EXPECT_EQ(clienttest::NodeOnline(client(), 2), 0);
    EXPECT_EQ(clienttest::NodeOnline(client(), 3), 1);
    EXPECT_EQ(clienttest::NodeOnline(client(), 4), 1) << "a directory keeps its flag";
    std::set<uint32_t> pushed;
    // A zero wait drains the pushes already made; the set insert fails if a node is pushed twice.
    while (auto p = clienttest::TakePush(client(), 0)) {
        EXPECT_EQ(p->type, 4);
        EXPECT_EQ(p->kind, 1u);
        EXPECT_EQ(p->node.ucIfOnline, 0);
        EXPECT_TRUE(pushed.insert(p->node.dwNodeId).second);
    }
    EXPECT_EQ(pushed, (std::set<uint32_t>{1, 2}));
    // The same state again changes no node and pushes nothing.
    FeedAndSettle(clienttest::StateNotice("srid-7", 0));
    EXPECT_FALSE(clienttest::TakePush(client(), 0));
}

TEST_F(BusEvents, AQueryAnswerSetsTheStatesOfItsEntries) {
    params_ = {clienttest::P2pParam("cam-a", "srid-1"), clienttest::P2pParam("cam-b", "srid-2")};
    AddMarker();
    clienttest::FillLists(client(), params_,
                          {clienttest::DevNode(1, "cam-a", 0), clienttest::DevNode(2, "cam-b", 0)});
    // The unknown id matches no entry and is skipped; the trailing 0 becomes
    // iQueryDevStateInterval.
    FeedAndSettle(clienttest::QueryAnswer({{"srid-1", 1}, {"srid-2", 1}, {"srid-unknown", 1}}, 0));
    EXPECT_EQ(DevState("cam-a"), 1);
    EXPECT_EQ(DevState("cam-b"), 1);
    EXPECT_EQ(clienttest::NodeOnline(client(), 1), 1);
    EXPECT_EQ(clienttest::NodeOnline(client(), 2), 1);
    EXPECT_EQ((*rec_)->iQueryDevStateInterval.load(), 0);
}

TEST_F(BusEvents, BrokenOrRefusedAnswersChangeNothing) {
    params_ = {clienttest::P2pParam("cam-a", "srid-1")};
    AddMarker();
    clienttest::FillLists(client(), params_, {clienttest::DevNode(1, "cam-a", 1)});
    // cam-a is put at 1 first, so any answer below that wrongly applied its state 0 would show.
    FeedAndSettle(clienttest::QueryAnswer({{"srid-1", 1}}, 0));
    ASSERT_EQ(DevState("cam-a"), 1);
    struct Case {
        const char* name;
        std::vector<uint8_t> msg;
        const char* line;
    };
    // Every bad answer carries state 0 and interval 60, so applying any of them would change the
    // state or the interval.
    auto longer = clienttest::QueryAnswer({{"srid-1", 0}}, 60);
    longer.push_back(0);
    auto shorter = clienttest::QueryAnswer({{"srid-1", 0}}, 60);
    shorter.pop_back();
    auto negative = clienttest::QueryAnswer({{"srid-1", 0}}, 60);
    // Setting all four bytes of the count at 24 to 0xFF gives -1 in either byte order.
    negative[24] = 0xFF;
    negative[25] = 0xFF;
    negative[26] = 0xFF;
    negative[27] = 0xFF;
    auto huge = clienttest::QueryAnswer({{"srid-1", 0}}, 60);
    huge[27] = 0x10; // a count whose entries would pass the end by far
    const char* lenLine = "TBX_F_MPI_MON_CLT_PR_DoNxtpNoTransData_SRV_QUERY_DEV_STATE in_iDataLen error.";
    const std::vector<Case> cases = {
        {"one byte more", longer, lenLine},
        {"one byte less", shorter, lenLine},
        {"a huge count", huge, lenLine},
        {"a negative count", negative,
         "TBX_F_MPI_MON_CLT_PR_DoNxtpNoTransData_SRV_QUERY_DEV_STATE i_iDevNum error."},
        {"no room for the count", Cut(clienttest::QueryAnswer({}, 0), 28), lenLine},
        // The bus sends a query it could not pass on back with result 3 and empty states.
        {"the bus's refusal", clienttest::QueryAnswer({{"srid-1", 0}}, 60, 3),
         "TBX_F_MPI_MON_CLT_PR_DoNxtpNoTransData_SRV_QUERY_DEV_STATE iResult error."},
        {"a short state notice", Cut(clienttest::StateNotice("srid-1", 0), 59),
         "TBX_F_MPI_MON_CLT_PR_DoNxtpNoTransData_EVENT_SRV_DEV_STATE_NOTIFY in_iDataLen error."},
        {"another code", clienttest::QueryAnswer({}, 0),
         "TBX_F_MPI_MON_CLT_PR_DoNxtpEventQueue iMsgId error."},
    };
    // Each case is taken by value so the edit below changes only this copy.
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "another code") {
            // Overwriting the first two bytes gives a message code the event queue does not
            // handle.
            c.msg[0] = 0x02;
            c.msg[1] = 0x02;
        }
        clienttest::LogCapture log;
        FeedAndSettle(c.msg);
        // Each malformed message is logged exactly once, and state, online flag and interval stay
        // as they were.
        EXPECT_EQ(log.Count(c.line), 1);
        EXPECT_EQ(DevState("cam-a"), 1);
        EXPECT_EQ(clienttest::NodeOnline(client(), 1), 1);
        EXPECT_EQ((*rec_)->iQueryDevStateInterval.load(), 0);
    }
    // A well-formed answer with the same content is applied, setting state 0 and interval 60, so
    // the refusals above came from the faults alone.
    FeedAndSettle(clienttest::QueryAnswer({{"srid-1", 0}}, 60));
    EXPECT_EQ(DevState("cam-a"), 0);
    EXPECT_EQ((*rec_)->iQueryDevStateInterval.load(), 60);
}

TEST_F(BusEvents, AServerNoticeRewritesTheConfigurationFileAtOnce) {
    const int savesBefore = files_.host().saves.load();
    // The notice carries the transfer address and port, the auth ports and address, a flag text
    // and the numbers 5 and -6.
    FeedBus(client(), clienttest::SrvInfoNotice("127.0.0.21", 8001, 8002, "127.0.0.22", "flag-x", 5, -6));
    ASSERT_TRUE(clienttest::WaitUntil([&] { return files_.host().saves.load() == savesBefore + 1; }));
    const auto cfg = rec_->Cfg();
    EXPECT_STREQ(cfg.sTransSrvAddr, "127.0.0.21");
    EXPECT_EQ(cfg.usTransSrvPort, 8001);
    EXPECT_STREQ(cfg.sAuthSrvAddr, "127.0.0.22");
    EXPECT_EQ(cfg.usAuthSrvPort, 8002);
    // The file holds the record (version 258) under a head of version 257 with count 0.
    const std::string path = files_.folder() + "/" + TBX_D_MPI_MON_MNLD_CFG_FILE_NAME;
    ASSERT_TRUE(clienttest::WaitUntil(
        [&] { return tbxtest::ReadFile(path).size() == 32u + TBX_D_MPI_MON_CLIENT_CFG_SIZE; }));
    const auto file = tbxtest::ReadFile(path);
    Bytes b(file.size());
    for (size_t i = 0; i < file.size(); ++i) {
        // Each byte of the stored file is XORed with the mask before the fields are read.
        b.b[i] = file[i] ^ TBX_D_MPI_MON_MNLD_FILE_MASK;
    }
    EXPECT_EQ(b.get16(10), 257);
    EXPECT_EQ(b.get32(12), 0u);
    EXPECT_EQ(b.get32(32), 258u);
    // From the record start at 32: a 128-byte text at +4, the transfer address at +136, its port
    // at +152, the auth address at +156, its port at +172, the flag at +176, then 5 at +208 and -6
    // as an unsigned word at +212.
    EXPECT_EQ(b.text(32 + 4, 128), "127.0.0.1");
    EXPECT_EQ(b.text(32 + 136, 16), "127.0.0.21");
    EXPECT_EQ(b.get16(32 + 152), 8001);
    EXPECT_EQ(b.text(32 + 156, 16), "127.0.0.22");
    EXPECT_EQ(b.get16(32 + 172), 8002);
    EXPECT_EQ(b.text(32 + 176, 32), "flag-x");
    EXPECT_EQ(b.get32(32 + 208), 5u);
    EXPECT_EQ(b.get32(32 + 212), static_cast<uint32_t>(-6));
    // A notice too short for its fields writes nothing.
    auto notice = clienttest::SrvInfoNotice("127.0.0.31", 1, 2, "127.0.0.32", "y", 0, 0);
    // One byte off the end leaves the notice too short for its last field.
    notice.pop_back();
    clienttest::LogCapture log;
    FeedBus(client(), notice);
    ASSERT_TRUE(
        log.WaitFor("TBX_F_MPI_MON_CLT_PR_DoNxtpNoTransData_EVENT_CONN_SRV_INFO_NOTIFY in_iDataLen error."));
    // The short notice neither saves the file nor changes the configuration.
    EXPECT_EQ(files_.host().saves.load(), savesBefore + 1);
    EXPECT_STREQ(rec_->Cfg().sTransSrvAddr, "127.0.0.21");
}

// ---- The query through the real bus -------------------------------------------------

struct SentQuery {
    int32_t result = 0;
    std::vector<std::string> ids;
};

// Takes the bus's answers to the record's queries off its bus-event queue (the work
// thread is stopped so that they stay there).
std::vector<SentQuery> TakeEchoes(_TBX_S_MPI_MON_CLIENT_DATA* client, size_t count, int waitMs = 5000) {
    std::vector<SentQuery> out;
    unsigned char* buf = nullptr;
    int cap = 0;
    while (out.size() < count) {
        int len = 0;
        if (TBX_F_TOOLS_QUEUE_GetDataEx(client->hNxtpEventQueue, &buf, &len, &cap, waitMs) != 1) {
            break;
        }
        Bytes b(static_cast<size_t>(len));
        memcpy(b.b.data(), buf, static_cast<size_t>(len));
        // Each answer has 0x101 at 0, 1 at 4, 0 at 8, the result at 16, body length 8 + 36n at 20
        // and count n at 24, then n entries of 36 bytes from 32, each a 32-byte id and a zero
        // word; for n = 2 that is 104 bytes with body length 80.
        EXPECT_EQ(b.get32(0), 0x101u);
        EXPECT_EQ(b.get32(4), 1u) << "an answer";
        EXPECT_EQ(b.get32(8), 0u) << "without a transaction";
        const uint32_t n = b.get32(24);
        EXPECT_EQ(static_cast<size_t>(len), 32 + 36 * static_cast<size_t>(n));
        EXPECT_EQ(b.get32(20), 8 + 36 * n);
        SentQuery q;
        q.result = static_cast<int32_t>(b.get32(16));
        // The bound stops reading at the message end should n claim more entries than the bytes
        // hold.
        for (uint32_t i = 0; i < n && 32 + 36 * (i + 1) <= static_cast<uint32_t>(len); ++i) {
            q.ids.push_back(b.text(32 + 36 * i, 32));
            EXPECT_EQ(b.get32(32 + 36 * i + 32), 0u);
        }
        out.push_back(q);
    }
    // One buffer is reused across every get, the queue growing it through cap, and freed once at
    // the end.
    free(buf);
    return out;
}

TEST_F(BusEvents, TheQueryAsksEachCloudIdOnceInQueriesTheBusAccepts) {
    // 10001 distinct ids (every camera of a device sharing one id twice over) and a direct
    // device that has none.
    std::vector<std::string> ids;
    // i from 0 to 10000 gives 10001 ids; each multiple of 1000, 11 in all, gets a second camera on
    // channel 1 sharing its id.
    for (int i = 0; i < 10001; ++i) {
        ids.push_back("srid-" + std::to_string(i));
        params_.push_back(clienttest::P2pParam("cam-" + std::to_string(i), ids.back(), 0));
        if (i % 1000 == 0) {
            params_.push_back(clienttest::P2pParam("cam-" + std::to_string(i) + "-b", ids.back(), 1));
        }
    }
    params_.push_back(clienttest::DirectParam("ip-1", "127.0.0.1", 9));
    clienttest::FillLists(client(), params_, {clienttest::DevNode(1, "cam-0", 1)});
    // Stopping the work thread leaves the bus's answers on the queue for TakeEchoes to read.
    TBX_F_MPI_MON_CLT_PR_QuitThread(client());
    ASSERT_EQ(TBX_F_MPI_MON_DevParamList_SendQueryDevStateMsgData(client()), 1);
    // With at most 10000 ids per query, the 10001 ids need two queries.
    auto sent = TakeEchoes(client(), 2);
    ASSERT_EQ(sent.size(), 2u);
    std::multiset<std::string> asked;
    for (const SentQuery& q : sent) {
        EXPECT_LE(q.ids.size(), 10000u);
        asked.insert(q.ids.begin(), q.ids.end());
        // Without the cloud login the bus cannot pass a query on: it answers 3.
        EXPECT_EQ(q.result, 3);
    }
    // Multiset equality proves every id was asked exactly once, the shared ones included, and the
    // direct device not at all.
    EXPECT_EQ(asked, std::multiset<std::string>(ids.begin(), ids.end()));
    // Those answers change no state.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_StartThread(client()), 1);
    for (size_t i = 0; i < sent.size(); ++i) {
        std::vector<std::pair<std::string, int32_t>> entries;
        for (const auto& id : sent[i].ids) {
            entries.emplace_back(id, 0);
        }
        clienttest::LogCapture log;
        FeedBus(client(), clienttest::QueryAnswer(entries, 0, sent[i].result));
        ASSERT_TRUE(log.WaitFor("TBX_F_MPI_MON_CLT_PR_DoNxtpNoTransData_SRV_QUERY_DEV_STATE iResult error."));
    }
    EXPECT_EQ(clienttest::NodeOnline(client(), 1), 1);
    // The refused answers change no node and push nothing within 100 ms.
    EXPECT_FALSE(clienttest::TakePush(client(), 100));
}

TEST_F(BusEvents, WithoutCloudDevicesNoQueryIsSent) {
    clienttest::FillLists(client(), {clienttest::DirectParam("ip-1", "127.0.0.1", 9)}, {});
    TBX_F_MPI_MON_CLT_PR_QuitThread(client());
    // Only a direct device, so there is no cloud id to ask: the call returns 0 and nothing arrives
    // within 500 ms.
    EXPECT_EQ(TBX_F_MPI_MON_DevParamList_SendQueryDevStateMsgData(client()), 0);
    EXPECT_TRUE(TakeEchoes(client(), 1, 500).empty());
}

} // namespace

// ---- Offline mode -----------------------------------------------------------------------

TEST(BusEventsOffline, TheOfflineListsAskTheirCloudIdsOnceAndTakeTheStates) {
    FileEnv files;
    Record rec("127.0.0.1", 18300, 1);
    ASSERT_TRUE(rec.ok());
    _TBX_S_MPI_MON_CLIENT_DATA* client = rec.get();
    // Two cameras of one cloud device, another cloud device and a direct one.
    TBX_F_THREAD_Mutex_Lock(client->hLocalModeMutex);
    struct Dev {
        const char* srid;
        const char* addr;
        int ch;
        int32_t mode;
    };
    const Dev devs[] = {
        {"srid-a", "", 0, 2}, {"srid-a", "", 1, 2}, {"srid-b", "", 0, 2}, {"", "127.0.0.1", 0, 0}};
    std::vector<std::string> devIds;
    for (const Dev& d : devs) {
        char conn[1024];
        // The port 9 goes in only when an address is given, so the cloud rows carry no port.
        TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam(conn, 2060, d.srid, d.addr, d.addr[0] != '\0' ? 9 : 0, "u",
                                                  "", d.ch, 0);
        const _TBX_S_MPI_MON_MNLD_LOCAL_DEV* dev =
            TBX_F_MPI_MON_MNLD_DM_AddDev(&client->stLocalList, 1, 2060, conn, d.mode, 0, 0);
        ASSERT_NE(dev, nullptr);
        devIds.emplace_back(dev->sDevId);
    }
    TBX_F_THREAD_Mutex_Unlock(client->hLocalModeMutex);
    // Nodes 1 to 3 point at the three cloud cameras, all starting offline; the parameter list is
    // left empty.
    clienttest::FillLists(client, {},
                          {clienttest::DevNode(1, devIds[0], 0), clienttest::DevNode(2, devIds[1], 0),
                           clienttest::DevNode(3, devIds[2], 0)});

    TBX_F_MPI_MON_CLT_PR_QuitThread(client);
    ASSERT_EQ(TBX_F_MPI_MON_MNLD_SendQueryDevStateMsgData(client), 1);
    auto sent = TakeEchoes(client, 1);
    ASSERT_EQ(sent.size(), 1u);
    // srid-a appears once though two cameras share it, and the ids come in the order the devices
    // were added.
    EXPECT_EQ(sent[0].ids, (std::vector<std::string>{"srid-a", "srid-b"}));
    ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_StartThread(client), 1);

    // The answer sets both cameras of srid-a; the parameter list (empty offline) is not asked.
    FeedBus(client, clienttest::QueryAnswer({{"srid-a", 1}, {"srid-b", 0}}, 0));
    ASSERT_TRUE(clienttest::WaitUntil(
        [&] { return clienttest::NodeOnline(client, 1) == 1 && clienttest::NodeOnline(client, 2) == 1; }));
    EXPECT_EQ(clienttest::NodeOnline(client, 3), 0);
    // Exactly two pushes are expected, one for each node of srid-a, both online.
    for (int i = 0; i < 2; ++i) {
        auto push = clienttest::TakePush(client, 2000);
        ASSERT_TRUE(push);
        EXPECT_EQ(push->node.ucIfOnline, 1);
    }
    TBX_F_THREAD_Mutex_Lock(client->hLocalModeMutex);
    const _TBX_S_MPI_MON_MNLD_LOCAL_DEV* a =
        TBX_F_MPI_MON_MNLD_DM_QueryDevByDevId(&client->stLocalList, devIds[0].c_str());
    const _TBX_S_MPI_MON_MNLD_LOCAL_DEV* b =
        TBX_F_MPI_MON_MNLD_DM_QueryDevByDevId(&client->stLocalList, devIds[2].c_str());
    EXPECT_EQ(a->iDevState, 1);
    EXPECT_NE(a->llStateTime, 0);
    EXPECT_EQ(b->iDevState, 0);
    EXPECT_NE(b->llStateTime, 0) << "a first state is noted even when it equals the initial one";
    TBX_F_THREAD_Mutex_Unlock(client->hLocalModeMutex);
    // The same state again sends no event; a change does.
    EXPECT_EQ(TBX_F_MPI_MON_MNLD_SetDevState(client, "srid-a", 1), 0);
    EXPECT_EQ(TBX_F_MPI_MON_MNLD_SetDevState(client, "srid-b", 1), 1);
    ASSERT_TRUE(clienttest::WaitUntil([&] { return clienttest::NodeOnline(client, 3) == 1; }));
}
