// The first login after a restart of the client environment with the same server and account,
// against the simulated platform server, as the desktop host runs it: environment, start,
// create, connect, login, then the tree read level by level through the device-list query.
// The login answered from the caches shows the tree of a fresh login at once, while the
// server is still silent (no list request goes out without a login id); when a cache cannot
// be read, the login goes to the server and shows the same tree.
#include "TBX_ERROR_LastErrorInfo.h"
#include "TBX_MPI_MON_Client.h"
#include "TBX_MPI_MON_DevTreeRequ.h"
#include "TBX_MPI_MON_MnLocalDevSave.h"
#include "TBX_MPI_MON_PrClient.h"
#include "TBX_MPI_MON_PrDevList.h"
#include "TBX_MPI_MON_PrLoginServer.h"
#include "client_platform_helper.h"
#include "client_record_helper.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using clienttest::FileEnv;
using clienttest::PlatformServer;

const char* const kPwd = "Cache-pw-3388";

std::string Node(int id, int parent, int type, const std::string& name, const std::string& devId = "",
                 const std::string& conn = "") {
    std::string n = "{\"id\": " + std::to_string(id) + ", \"parent\": " + std::to_string(parent) +
                    ", \"type\": " + std::to_string(type) + ", \"name\": \"" + name + "\"";
    if (!devId.empty()) {
        n += ", \"vendor\": 2060, \"dev_id\": \"" + devId +
             "\", \"conn_mode\": 0, \"dev_type\": " + std::string(type == 1 ? "0" : "1") +
             ", \"ptz\": 1, \"talk\": 1, \"conn\": \"" + conn + "\"";
    }
    return n + "}";
}

std::string Tree() {
    const std::string dvr = clienttest::DirectConn("127.0.0.1", 34567, 1);
    return "{\"users\": {\"alice\": {\"password\": \"" + std::string(kPwd) +
           "\", \"belongs\": true, \"all_pop\": 1, \"nodes\": [" + Node(1, 0, 0, "Site") + ", " +
           Node(2, 1, 0, "Floor 2") + ", " + Node(3, 1, 1, "Recorder", "dvr-3", dvr) + ", " +
           Node(4, 3, 2, "Gate", "dvr-3-1", clienttest::DirectConn("127.0.0.1", 34567, 1)) + ", " +
           Node(5, 3, 2, "Yard", "dvr-3-2", clienttest::DirectConn("127.0.0.1", 34567, 2)) + ", " +
           Node(6, 2, 3, "Hall", "ipc-6", clienttest::DirectConn("127.0.0.1", 34568, 1)) + "]}}}";
}

uint16_t g_port = 0;

int AuthIsServer(_TBX_S_MPI_MON_CLIENT_DATA*, char* addr, uint16_t* port) {
    strcpy(addr, "127.0.0.1");
    *port = g_port;
    return 1;
}

// One line per node, in the order the host reads them: a level, then each folder's children.
void ReadLevel(_TBX_S_MPI_MON_CLIENT_DATA* client, uint32_t parent, std::vector<std::string>& out,
               bool* failed) {
    void* list = TBX_F_MPI_MON_CLT_DevList_Query(client, parent);
    if (list == nullptr) {
        *failed = true;
        return;
    }
    std::vector<_TBX_S_MPI_MON_DEV_NODE> level;
    TBX_F_MPI_MON_CLT_DevList_MoveFirst(client, list);
    while (_TBX_S_MPI_MON_DEV_NODE* n = TBX_F_MPI_MON_CLT_DevList_GetNextDevNode(client, list)) {
        level.push_back(*n);
    }
    TBX_F_MPI_MON_CLT_DevList_Release(client, list);
    for (const _TBX_S_MPI_MON_DEV_NODE& n : level) {
        char line[512];
        snprintf(line, sizeof line, "%u<%u type %d vendor %u %s [%s] ptz %u talk %u online %u pop %d",
                 n.dwNodeId, n.dwParentNodeId, n.iNodeType, n.usVendorId, n.sNodeName, n.sDevId, n.ucIfPtz,
                 n.ucIfVocTalk, n.ucIfOnline, n.iPopNum);
        out.push_back(line);
        if (n.iNodeType == 0 || n.iNodeType == 1) {
            ReadLevel(client, n.dwNodeId, out, failed);
        }
    }
}

class CachedLogin : public ::testing::Test {
  protected:
    void SetUp() override {
        clienttest::UseLoopbackNetwork();
        ASSERT_TRUE(server_.Start(Tree()));
        g_port = server_.port();
    }
    void TearDown() override { Stop(); }
    // A program start up to the login, as the host does it; the login's result.
    int Start() {
        EXPECT_EQ(TBX_F_MPI_MON_CLT_InitClientLog(0), 1);
        pClientEnvData->stRecordOpts.pfnBusAuthAddr = AuthIsServer;
        EXPECT_EQ(TBX_F_MPI_MON_CLT_StartClient("127.0.0.1", server_.port()), 1);
        client_ = TBX_F_MPI_MON_CLT_CreateClient("127.0.0.1", server_.port(), 0, 0);
        EXPECT_NE(client_, nullptr);
        if (client_ == nullptr) {
            return 0;
        }
        TBX_F_MPI_MON_CLT_SetMsgLanguage(client_, 1);
        client_->iCallTimeout = 3000;
        EXPECT_EQ(TBX_F_MPI_MON_CLT_ConnectServer(client_, 4000), 1);
        const _TBX_S_MPI_MON_USER_LOGIN_PR_IN_PARAM in = clienttest::LoginParams();
        return TBX_F_MPI_MON_CLT_LoginEx(client_, "alice", kPwd, "client-1", &in, nullptr);
    }
    void Stop() {
        if (pClientEnvData != nullptr) {
            TBX_F_MPI_MON_CLT_StopClient();
            TBX_F_MPI_MON_CLT_UninitClientEnv();
        }
        client_ = nullptr;
    }
    // The tree as the host reads it; empty when a level could not be read.
    std::vector<std::string> Read() {
        std::vector<std::string> tree;
        bool failed = false;
        ReadLevel(client_, 0, tree, &failed);
        if (failed) {
            int code = 0;
            char text[256] = {};
            TBX_F_ERROR_LEI_GetLastErrorInfo(&code, text, sizeof text);
            ADD_FAILURE() << "the tree was not read: last error " << code << " " << text;
            return {};
        }
        return tree;
    }
    // A device the factory would connect: its parameter record is there.
    bool HasParam(const char* devId) {
        _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM param{};
        return TBX_F_MPI_MON_CLT_PR_UserDevList_QueryDevParamByDevId(client_, devId, &param) == 1 &&
               std::string(param.sConnParam).find("34568") != std::string::npos;
    }
    void RemoveCache(const char* prefix) {
        char name[TBX_D_MPI_MON_FILE_NAME_SIZE];
        ASSERT_EQ(TBX_F_MPI_MON_MNLD_DM_MakeUserFileName(prefix, "alice", name, sizeof name), 1);
        ASSERT_EQ(unlink((files_.folder() + "/" + name).c_str()), 0) << name;
    }

    FileEnv files_;
    PlatformServer server_;
    _TBX_S_MPI_MON_CLIENT_DATA* client_ = nullptr;
};

TEST_F(CachedLogin, TheFirstLoginAfterARestartShowsTheTreeOfAFreshLogin) {
    ASSERT_EQ(Start(), 1);
    const std::vector<std::string> fresh = Read();
    ASSERT_EQ(fresh.size(), 6u);
    EXPECT_EQ(client_->dwIfLoginByCache, 0u);
    Stop();
    ASSERT_EQ(server_.Logins().size(), 1u);

    // The same server and account after a restart, the files kept: answered from the caches.
    // The server stays silent meanwhile, so the tree cannot come from it.
    server_.Command("{\"cmd\": \"set\", \"silent\": true}");
    server_.Command("{\"cmd\": \"clear\"}");
    ASSERT_EQ(Start(), 1);
    EXPECT_EQ(client_->dwIfLoginByCache, 1u);
    EXPECT_EQ(client_->dwLoginId.load(), 0u);
    EXPECT_EQ(Read(), fresh);
    EXPECT_TRUE(HasParam("ipc-6")) << "cameras can be made from the cached parameters";
    EXPECT_TRUE(server_.Received(0x30154).empty()) << "no list request without a login id";
    EXPECT_TRUE(server_.Received(0x30160).empty()) << "no login request of its own";
    // The monitor logs in at the server once it answers; the tree stays the same.
    server_.Command("{\"cmd\": \"set\", \"silent\": false}");
    ASSERT_TRUE(server_.WaitLogins(2, 60000));
    ASSERT_TRUE(clienttest::WaitUntil([&] { return client_->dwLoginId.load() != 0; }, 30000));
    EXPECT_EQ(Read(), fresh);
}

TEST_F(CachedLogin, ACacheThatCannotBeReadSendsTheLoginToTheServer) {
    const struct {
        const char* what;
        const char* prefix;
    } cases[] = {
        {"node cache gone", TBX_D_MPI_MON_MNLD_USER_NODE_FILE_PREFIX},
        {"parameter cache gone", TBX_D_MPI_MON_MNLD_DEV_PARAM_FILE_PREFIX},
    };
    ASSERT_EQ(Start(), 1);
    const std::vector<std::string> fresh = Read();
    ASSERT_EQ(fresh.size(), 6u);
    Stop();
    size_t logins = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RemoveCache(c.prefix);
        ASSERT_EQ(Start(), 1);
        EXPECT_EQ(client_->dwIfLoginByCache, 0u);
        ASSERT_TRUE(server_.WaitLogins(++logins));
        EXPECT_EQ(server_.Logins().size(), logins);
        EXPECT_EQ(Read(), fresh);
        EXPECT_TRUE(HasParam("ipc-6"));
        Stop();
    }
}

} // namespace
