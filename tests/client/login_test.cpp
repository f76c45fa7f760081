// The login of a client record against the simulated platform server: the rights and the
// whole device tree of the server's JSON file arrive node for node, the password travels
// only enciphered (the server deciphers it with its own code), the lookup moves the
// connection when the user belongs elsewhere, the caches and the alarm switch follow, and
// failures give their reasons. Crafted replies check the reader's limits.
#include "TBX_DS_Complex.h"
#include "TBX_ERROR_LastErrorInfo.h"
#include "TBX_MPI_MON_MnLocalDevSave.h"
#include "TBX_MPI_MON_PwdVerifier.h"
#include "TBX_MPI_MON_PrDevList.h"
#include "TBX_MPI_MON_PrLogin.h"
#include "TBX_SYS_ByteOrder.h"
#include "client_host_helper.h"
#include "client_platform_helper.h"
#include "client_record_helper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <unistd.h>

namespace {

using clienttest::FileEnv;
using clienttest::PlatformServer;
using clienttest::Record;

// Describes one device node as the test writes it into the server's tree file and expects it back
// from the client.
struct TreeNode {
    uint32_t id;
    uint32_t parent;
    int type;
    uint16_t vendor;
    std::string name;
    std::string devId;
    int connMode;
    std::string conn;
    int flags; // ptz, talk, longlat, arming, record: bits 0-4
    int32_t longitude;
    int32_t latitude;
    int32_t prompt;
};

// Node 1 is a directory holding a DVR (2) and a directly addressed camera (5). The DVR has two
// channels, 3 and 4, on the same srid with channel numbers 0 and 1. The DVR sets all five flag
// bits; each channel and the camera set one.
std::vector<TreeNode> SampleTree() {
    return {
        {1, 0, 0, 0, "Home", "", 0, "", 0, 0, 0, 0},
        {2, 1, 1, 2060, "Front DVR", "dvr-2", 2, clienttest::P2pConn("srid-dvr"), 0x1F, 113, -22, 5},
        {3, 2, 2, 2060, "Front DVR 1", "cam-3", 2, clienttest::P2pConn("srid-dvr", 0), 0x01, 0, 0, 0},
        {4, 2, 2, 2060, "Front DVR 2", "cam-4", 2, clienttest::P2pConn("srid-dvr", 1), 0x08, 0, 0, 0},
        {5, 1, 3, 1009, "Yard IPC", "ipc-5", 0, clienttest::DirectConn("127.0.0.1", 9), 0x02, 7, 8, 9},
    };
}

// Double quotes in the connection string are escaped so it can sit inside a JSON string. dev_type
// is 0 for type-1 nodes and 1 otherwise. id_type is 258 for every node, which is 0x102, and its
// low byte 2 is what the client keeps.
std::string NodeJson(const TreeNode& n) {
    std::string conn;
    for (char c : n.conn) {
        conn += c == '"' ? std::string("\\\"") : std::string(1, c);
    }
    return "{\"id\": " + std::to_string(n.id) + ", \"parent\": " + std::to_string(n.parent) +
           ", \"type\": " + std::to_string(n.type) + ", \"vendor\": " + std::to_string(n.vendor) +
           ", \"name\": \"" + n.name + "\", \"dev_id\": \"" + n.devId +
           "\", \"conn_mode\": " + std::to_string(n.connMode) +
           ", \"dev_type\": " + std::to_string(n.type == 1 ? 0 : 1) + ", \"id_type\": 258, \"conn\": \"" +
           conn + "\", \"ptz\": " + std::to_string(n.flags & 1) +
           ", \"talk\": " + std::to_string((n.flags >> 1) & 1) +
           ", \"longlat\": " + std::to_string((n.flags >> 2) & 1) +
           ", \"arming\": " + std::to_string((n.flags >> 3) & 1) +
           ", \"record\": " + std::to_string((n.flags >> 4) & 1) +
           ", \"longitude\": " + std::to_string(n.longitude) +
           ", \"latitude\": " + std::to_string(n.latitude) + ", \"prompt\": " + std::to_string(n.prompt) +
           ", \"rights\": [101, 7]}";
}

// extraUsers is pasted into the users object after the first user, so it must start with a comma.
// The default rights hold three entries, read back in the first test as iPopNum 3.
std::string TreeJson(const std::vector<TreeNode>& nodes, const std::string& extraUsers = "",
                     const std::string& rights = "[1, 2, 3]") {
    std::string list;
    for (const TreeNode& n : nodes) {
        list += (list.empty() ? "" : ", ") + NodeJson(n);
    }
    return "{\"users\": {\"alice\": {\"password\": \"s3cret-pw\", \"all_pop\": 1, \"rights\": " + rights +
           ", \"nodes\": [" + list + "]}" + extraUsers + "}}";
}

// The system interpreter starts fastest; any python3 will do.
std::string Python() {
    return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

using LastError = clienttest::ErrorInfo;
using clienttest::GetLastError;

class Login : public ::testing::Test {
  protected:
    // Starts the server with the tree and any extra arguments, then builds a record and connects
    // it. files_ is declared first, so it is destroyed after the record and the server.
    void Start(const std::string& tree, const std::vector<std::string>& args = {}) {
        clienttest::UseLoopbackNetwork();
        ASSERT_TRUE(server_.Start(tree, args));
        rec_ = std::make_unique<Record>("127.0.0.1", server_.port());
        ASSERT_TRUE(rec_->ok());
        ASSERT_TRUE(clienttest::ConnectPlatform(rec_->get(), server_.port()));
    }
    void TearDown() override { rec_.reset(); }
    _TBX_S_MPI_MON_CLIENT_DATA* client() { return rec_->get(); }
    // Logs in through LoginEx with the helper's input parameters and the fixed client id
    // "client-1". out may be null when a test needs only the result and the reason.
    int LoginAs(const std::string& user, const std::string& pwd, _TBX_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM* out,
                uint32_t* reason) {
        const _TBX_S_MPI_MON_USER_LOGIN_PR_IN_PARAM in = clienttest::LoginParams();
        return TBX_F_MPI_MON_CLT_PR_LoginEx(client(), user.c_str(), pwd.c_str(), "client-1", &in, out,
                                            reason);
    }
    // Copies the client's node list out of the buffer the library fills, then releases that buffer
    // with free, so the vector holds the only copy. Params does the same for the parameter list.
    std::vector<_TBX_S_MPI_MON_DEV_NODE> Nodes() {
        _TBX_S_MPI_MON_DEV_NODE* nodes = nullptr;
        int count = 0;
        TBX_F_MPI_MON_CLT_PR_LocalData_GetDevListToBuf(client(), &nodes, &count);
        std::vector<_TBX_S_MPI_MON_DEV_NODE> out(nodes, nodes + count);
        free(nodes);
        return out;
    }
    std::vector<_TBX_S_SMP_COM_BODY_MONA_DEV_PARAM> Params() {
        _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM* params = nullptr;
        int count = 0;
        TBX_F_MPI_MON_CLT_PR_LocalData_GetDevParamListToBuf(client(), &params, &count);
        std::vector<_TBX_S_SMP_COM_BODY_MONA_DEV_PARAM> out(params, params + count);
        free(params);
        return out;
    }
    // A canned login reply (typed items built here) for the next login.
    void CannedLogin(const std::vector<uint8_t>& body) {
        // The ASSERT requires the server to answer the command with a non-empty reply.
        // CannedLoginEx below does the same for any function and result code.
        ASSERT_NE(server_.Command("{\"cmd\": \"answer\", \"func\": " + std::to_string(0x30160) +
                                  ", \"result\": 0, \"body\": \"" + clienttest::Hex(body) + "\"}"),
                  "");
    }

    void CannedLoginEx(uint32_t func, const std::vector<uint8_t>& body, int result) {
        ASSERT_NE(server_.Command("{\"cmd\": \"answer\", \"func\": " + std::to_string(func) +
                                  ", \"result\": " + std::to_string(result) + ", \"body\": \"" +
                                  clienttest::Hex(body) + "\"}"),
                  "");
    }

    FileEnv files_;
    PlatformServer server_;
    std::unique_ptr<Record> rec_;
};

TEST_F(Login, TheRightsAndTheWholeTreeArriveNodeForNode) {
    const auto tree = SampleTree();
    Start(TreeJson(tree));
    _TBX_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM out{};
    // reason starts at 77 so the check of 0 shows the call wrote it. The log capture counts the
    // success line.
    uint32_t reason = 77;
    clienttest::LogCapture log;
    ASSERT_EQ(LoginAs("alice", "s3cret-pw", &out, &reason), 1);
    EXPECT_EQ(reason, 0u);
    EXPECT_EQ(out.dwIfAllPop, 1u);
    ASSERT_EQ(out.iPopNum, 3);
    EXPECT_EQ(out.ucPop[0], 1);
    EXPECT_EQ(out.ucPop[2], 3);
    EXPECT_NE(client()->dwLoginId.load(), 0u);
    EXPECT_EQ(client()->iClientState.load(), TBX_D_MPI_MON_CLT_STATE_LOGGED_IN);
    EXPECT_EQ(client()->dwIfDevListReady.load(), 1u);
    EXPECT_STREQ(client()->sUserId, "alice");
    EXPECT_EQ(log.Count("User login success!"), 1);

    // The client keeps the tree's order, so node i is compared field by field with tree[i].
    const auto nodes = Nodes();
    ASSERT_EQ(nodes.size(), tree.size());
    for (size_t i = 0; i < tree.size(); ++i) {
        SCOPED_TRACE(tree[i].name);
        const _TBX_S_MPI_MON_DEV_NODE& n = nodes[i];
        EXPECT_EQ(n.dwNodeId, tree[i].id);
        EXPECT_EQ(n.dwParentNodeId, tree[i].parent);
        EXPECT_EQ(n.iNodeType, tree[i].type);
        EXPECT_EQ(n.usVendorId, tree[i].vendor);
        EXPECT_EQ(n.ucIdType, 2) << "the low byte of the id type";
        EXPECT_EQ(std::string(n.sNodeName), tree[i].name);
        EXPECT_EQ(std::string(n.sDevId), tree[i].devId);
        EXPECT_EQ(n.ucIfPtz, tree[i].flags & 1);
        EXPECT_EQ(n.ucIfVocTalk, (tree[i].flags >> 1) & 1);
        EXPECT_EQ(n.ucIfLongLat, (tree[i].flags >> 2) & 1);
        EXPECT_EQ(n.ucIfArming, (tree[i].flags >> 3) & 1);
        EXPECT_EQ(n.ucIfRecord, 0) << "recording starts off";
        EXPECT_EQ(n.ucIfOnline, 1);
        EXPECT_EQ(n.iLongitude, tree[i].longitude);
        EXPECT_EQ(n.iLatitude, tree[i].latitude);
        EXPECT_EQ(n.iPromptId, tree[i].prompt);
        EXPECT_EQ(n.iPopNum, 0);
    }
    // The parameter list holds the devices, not the directory.
    const auto params = Params();
    // The directory node has no parameters, so parameter i matches tree[i + 1].
    ASSERT_EQ(params.size(), tree.size() - 1);
    for (size_t i = 0; i < params.size(); ++i) {
        const TreeNode& t = tree[i + 1];
        SCOPED_TRACE(t.name);
        EXPECT_EQ(std::string(params[i].sDevId), t.devId);
        EXPECT_EQ(params[i].iConnMode, t.connMode);
        EXPECT_EQ(params[i].iDevType, t.type == 1 ? 0 : 1);
        EXPECT_EQ(params[i].dwVendorId, t.vendor);
        EXPECT_EQ(std::string(params[i].sConnParam), t.conn);
        EXPECT_EQ(params[i].ucIfPtz, t.flags & 1);
        EXPECT_EQ(params[i].iLongitude, t.longitude);
        EXPECT_EQ(params[i].iPromptId, t.prompt);
    }
    _TBX_S_MPI_MON_DEV_PARAM_ITEM item{};
    // Both channels resolve to the DVR's srid, and cam-4's connection string gives channel 1. The
    // directly addressed camera yields its address and port instead.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_DevParamList_QueryDevConnParam_Lock(client(), "cam-4", &item), 1);
    EXPECT_STREQ(item.sSrid, "srid-dvr");
    EXPECT_EQ(item.iChNo, 1);
    ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_DevParamList_QueryDevConnParam_Lock(client(), "ipc-5", &item), 1);
    EXPECT_STREQ(item.sDevIp, "127.0.0.1");
    EXPECT_EQ(item.usDevPort, 9);

    // Both caches hold the lists.
    _TBX_S_MPI_MON_DEV_NODE* cached = nullptr;
    int count = 0;
    // The node cache must equal the node list byte for byte, in the same order.
    ASSERT_EQ(TBX_F_MPI_MON_MNLD_DM_ReadUserNodeCache("alice", &cached, &count), 1);
    EXPECT_EQ(count, static_cast<int>(tree.size()));
    EXPECT_EQ(0, memcmp(cached, nodes.data(), sizeof(_TBX_S_MPI_MON_DEV_NODE) * nodes.size()));
    TBX_F_MPI_MON_MNLD_DM_ReleaseUserCacheBuf(cached);
    // The parameter cache holds the devices' passwords: sealed, it opens only under the key
    // of the login's password.
    _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM* cachedParams = nullptr;
    // Of these three reads, the unsealed reader and a key from another password both return 0. The
    // key from the login's password opens the cache, and each item must equal the received
    // parameters byte for byte.
    EXPECT_EQ(TBX_F_MPI_MON_MNLD_DM_ReadUserDevParamCache("alice", &cachedParams, &count), 0);
    unsigned char key[TBX_D_MPI_MON_PWDV_CACHE_KEY_SIZE];
    ASSERT_EQ(TBX_F_MPI_MON_PWDV_MakeCacheKey("alice", "another-pw", key), 1);
    EXPECT_EQ(TBX_F_MPI_MON_MNLD_DM_ReadUserDevParamCacheSealed("alice", key, &cachedParams, &count), 0);
    ASSERT_EQ(TBX_F_MPI_MON_PWDV_MakeCacheKey("alice", "s3cret-pw", key), 1);
    ASSERT_EQ(TBX_F_MPI_MON_MNLD_DM_ReadUserDevParamCacheSealed("alice", key, &cachedParams, &count), 1);
    EXPECT_EQ(count, static_cast<int>(params.size()));
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(0, memcmp(&cachedParams[i], &params[i], sizeof cachedParams[i])) << i;
    }
    TBX_F_MPI_MON_MNLD_DM_ReleaseUserCacheBuf(cachedParams);

    // The alarm switch went out with the login id and 0.
    ASSERT_TRUE(clienttest::WaitUntil([&] { return !server_.Received(0x30152).empty(); }));
    // The alarm switch is awaited before its body is read, since it is not taken as sent once the
    // login returns. The body must be 8 bytes.
    const auto alarm = server_.Received(0x30152);
    ASSERT_EQ(alarm[0].body.size(), 8u);
    EXPECT_EQ(tbxbo::Get32(alarm[0].body.data()), client()->dwLoginId.load());
    EXPECT_EQ(tbxbo::Get32(alarm[0].body.data() + 4), 0u);
    EXPECT_EQ(server_.Logins(), (std::vector<std::string>{"LOGIN alice 0"}));
}

TEST_F(Login, ThePasswordTravelsOnlyEncipheredBesideARandomToken) {
    Start(TreeJson(SampleTree()));
    uint32_t reason = 0;
    ASSERT_EQ(LoginAs("alice", "s3cret-pw", nullptr, &reason), 1);
    ASSERT_EQ(LoginAs("alice", "s3cret-pw", nullptr, &reason), 1);
    const auto logins = server_.Received(0x30160);
    ASSERT_EQ(logins.size(), 2u);
    std::vector<std::string> tokens;
    for (const auto& p : logins) {
        const std::string body(p.body.begin(), p.body.end());
        EXPECT_EQ(body.find("s3cret-pw"), std::string::npos);
        // Items 1 to 3: user id, the enciphered pair, the token.
        int pos = 0;
        char text[512];
        // pos advances past each typed item, so three reads give the user id, the enciphered pair
        // (not checked here) and the 32-character token.
        ASSERT_EQ(TBX_F_DS_CPX_GetNextData_PB_STRING(p.body.data(), static_cast<int>(p.body.size()), &pos,
                                                     text, sizeof text),
                  1);
        EXPECT_STREQ(text, "alice");
        ASSERT_EQ(TBX_F_DS_CPX_GetNextData_PB_STRING(p.body.data(), static_cast<int>(p.body.size()), &pos,
                                                     text, sizeof text),
                  1);
        ASSERT_EQ(TBX_F_DS_CPX_GetNextData_PB_STRING(p.body.data(), static_cast<int>(p.body.size()), &pos,
                                                     text, sizeof text),
                  1);
        tokens.emplace_back(text);
        EXPECT_EQ(tokens.back().size(), 32u);
    }
    // Two logins in a row must carry different tokens.
    EXPECT_NE(tokens[0], tokens[1]);
}

// Each case gives the reason returned through the pointer, the error code and the error text.
// After both failures no login id is set.
TEST_F(Login, FailuresGiveTheirReasonsAndTexts) {
    Start(TreeJson(SampleTree()));
    struct Case {
        std::string user;
        std::string pwd;
        uint32_t reason;
        int code;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"alice", "wrong", 4, 102, "User login failed because: Wrong password."},
        {"nobody", "x", 3, 101, "User login failed because: The user name is incorrect."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        uint32_t reason = 0;
        EXPECT_EQ(LoginAs(c.user, c.pwd, nullptr, &reason), 0);
        EXPECT_EQ(reason, c.reason);
        const LastError e = GetLastError();
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(e.text, c.text);
    }
    EXPECT_EQ(client()->dwLoginId.load(), 0u);
    // No connection: a transport failure, reason 6.
    server_.Command("{\"cmd\": \"set\", \"no_reply\": [" + std::to_string(0x30160) + "]}");
    // The server is told not to reply to the login request, and the call timeout is cut to 300.
    // The login then ends as a transport failure with reason and error code 6.
    client()->iCallTimeout = 300;
    uint32_t reason = 0;
    EXPECT_EQ(LoginAs("alice", "s3cret-pw", nullptr, &reason), 0);
    EXPECT_EQ(reason, 6u);
    EXPECT_EQ(GetLastError().code, 6);
}

TEST_F(Login, APasswordItsFieldCannotHoldIsRefusedBeforeAnyRequest) {
    const std::string pwd63(63, 'p');
    // The extra user's stored password is 63 characters. Passwords of 64, 65 and 200 are refused
    // with reason 13, and neither the lookup (0x3011D) nor the login request (0x30160) is sent. 63
    // characters logs in.
    Start(TreeJson(SampleTree(), ", \"bob\": {\"password\": \"" + pwd63 + "\"}"));
    for (size_t len : {64u, 65u, 200u}) {
        uint32_t reason = 0;
        EXPECT_EQ(LoginAs("bob", std::string(len, 'p'), nullptr, &reason), 0);
        EXPECT_EQ(reason, 13u);
        EXPECT_EQ(GetLastError().text, "Password is too long.");
    }
    EXPECT_TRUE(server_.Received(0x3011D).empty());
    EXPECT_TRUE(server_.Received(0x30160).empty());
    uint32_t reason = 0;
    EXPECT_EQ(LoginAs("bob", pwd63, nullptr, &reason), 1) << "63 characters fit";
}

TEST_F(Login, ALookupNamingAnotherServerMovesTheConnectionFirst) {
    Start(TreeJson(SampleTree(), ", \"carol\": {\"password\": \"pw\", \"belongs\": false, \"redirect\": "
                                 "\"127.0.0.1\"}"));
    // The client's first connection is counted by the server's own thread: under load the count
    // can lag the client's connect, so it is awaited before it is taken as the base.
    ASSERT_TRUE(clienttest::WaitUntil([&] { return server_.Accepted() >= 1; }, 10000));
    const int before = server_.Accepted();
    uint32_t reason = 0;
    ASSERT_EQ(LoginAs("carol", "pw", nullptr, &reason), 1);
    EXPECT_EQ(server_.Accepted(), before + 1) << "a new connection to the named server";
    EXPECT_STREQ(client()->sAuthSrvAddr, "127.0.0.1");
    EXPECT_EQ(client()->usAuthSrvPort, server_.port());
    // A server without the lookup (result 12) leaves the connection where it is.
    server_.Command("{\"cmd\": \"answer\", \"func\": " + std::to_string(0x3011D) + ", \"result\": 12}");
    // With the lookup answered by result 12, the login goes on over the current connection. The
    // accepted count stays the same and the failure is logged once.
    clienttest::LogCapture log;
    ASSERT_EQ(LoginAs("alice", "s3cret-pw", nullptr, &reason), 1);
    EXPECT_EQ(server_.Accepted(), before + 1);
    EXPECT_EQ(log.Count("查询用户所在认证服务器失败，原因：无此功能!"), 1);
    // A redirect to a server that cannot be reached: reason 2.
    server_.Command("{\"cmd\": \"answer\", \"func\": " + std::to_string(0x3011D) +
                    ", \"result\": 0, \"body\": \"" + clienttest::Hex(std::vector<uint8_t>(84, 0)) + "\"}");
    // The lookup is answered with result 0 and an 84-byte body of zeros. The login then fails with
    // reason 2 and the reconnect error text.
    EXPECT_EQ(LoginAs("alice", "s3cret-pw", nullptr, &reason), 0);
    EXPECT_EQ(reason, 2u);
    EXPECT_EQ(GetLastError().text, "Reconnect auth server fail.");
}

TEST_F(Login, TextsInGbkAndLongStringItemsAreRead) {
    auto tree = SampleTree();
    tree[1].name = "设备";
    Start(TreeJson(tree));
    // The server switches to GBK texts and long string items. The client must store the GBK name's
    // bytes as they arrive and still read the plain names.
    server_.Command("{\"cmd\": \"set\", \"gbk\": true, \"big_strings\": true}");
    uint32_t reason = 0;
    ASSERT_EQ(LoginAs("alice", "s3cret-pw", nullptr, &reason), 1);
    const auto nodes = Nodes();
    ASSERT_EQ(nodes.size(), tree.size());
    EXPECT_EQ(std::string(nodes[1].sNodeName), "\xC9\xE8\xB1\xB8") << "the GBK bytes, untouched";
    EXPECT_EQ(std::string(nodes[2].sNodeName), "Front DVR 1");
}

TEST_F(Login, AnUnparsableConnectionStringFailsTheLoginLocally) {
    auto tree = SampleTree();
    tree[2].conn = "garbage";
    Start(TreeJson(tree));
    // A single node whose connection string cannot be parsed fails the whole login on the client's
    // side, with reason 1.
    uint32_t reason = 0;
    EXPECT_EQ(LoginAs("alice", "s3cret-pw", nullptr, &reason), 0);
    EXPECT_EQ(reason, 1u);
    EXPECT_EQ(GetLastError().text, "用户登录失败");
}

// ---- The older login requests ----------------------------------------------------------------

TEST_F(Login, TheOlderLoginTakesATokenThenTheFixedLoginOrItsRedirect) {
    Start(TreeJson(SampleTree()));
    // The token request is answered with a 192-byte body whose token text starts at byte 128. The
    // 1668-byte login reply carries login id 4242 at 1264 and 1 at 1268, read back as dwIfAllPop.
    // It also carries the first permission byte 9 at 1272 and a count of 70 at 1336, which the
    // client keeps as 64.
    std::vector<uint8_t> token(192, 0);
    memcpy(token.data() + 128, "tok-123", 7);
    CannedLoginEx(0x3010C, token, 0);
    std::vector<uint8_t> reply(1668, 0);
    tbxbo::Put32(reply.data() + 1264, 4242);
    tbxbo::Put32(reply.data() + 1268, 1);
    reply[1272] = 9;
    tbxbo::Put32(reply.data() + 1336, 70);
    CannedLoginEx(0x3010D, reply, 0);
    const _TBX_S_MPI_MON_USER_LOGIN_PR_IN_PARAM in = clienttest::LoginParams();
    _TBX_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM out{};
    uint32_t reason = 0;
    ASSERT_EQ(
        TBX_F_MPI_MON_CLT_PR_DoLoginProc(client(), "alice", "s3cret-pw", "client-1", &in, &out, &reason), 1);
    EXPECT_EQ(client()->dwLoginId.load(), 4242u);
    EXPECT_EQ(out.dwIfAllPop, 1u);
    EXPECT_EQ(out.ucPop[0], 9);
    EXPECT_EQ(out.iPopNum, 64);
    // The request must be 1668 bytes: the user id at 0, the enciphered pair at 32, the client id
    // at 288, client type 7 at 416 and further texts at 780 and 880. The plain password must
    // appear nowhere in it.
    const auto sent = server_.Received(0x3010D);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].body.size(), 1668u);
    const std::string body(sent[0].body.begin(), sent[0].body.end());
    EXPECT_EQ(body.find("s3cret-pw"), std::string::npos);
    EXPECT_STREQ(body.c_str(), "alice");
    EXPECT_STREQ(body.c_str() + 288, "client-1");
    EXPECT_EQ(tbxbo::Get32(sent[0].body.data() + 416), 7u) << "the client type opens the older fields";
    EXPECT_STREQ(body.c_str() + 780, "owner");
    EXPECT_STREQ(body.c_str() + 880, "v2.7.6");
    // The enciphered pair deciphers, with the server's own code, to the token and password.
    std::string out_;
    // The pair is piped to the server script's cipher mode as a "dec" line. Its first output line
    // must be the hex of the token, CR LF, then the password.
    const std::string pair = body.c_str() + 32;
    ASSERT_EQ(tbxtest::RunCommand("printf 'dec %s\\n' '" + pair + "' | " + Python() + " " +
                                      tbxtest::SourceDir() + "/peers/platform_server.py cipher",
                                  &out_),
              0);
    EXPECT_EQ(out_.substr(0, out_.find('\n')),
              clienttest::Hex(std::vector<uint8_t>({'t', 'o', 'k', '-', '1', '2', '3', '\r', '\n', 's', '3',
                                                    'c', 'r', 'e', 't', '-', 'p', 'w'})));
    // A redirect keeps the server's answer.
    std::vector<uint8_t> redirect(1668, 0);
    // This reply sets result 11, a flag of 1 at 1600 and an address at 1604. The login returns 0
    // with reason 11, and the client keeps the flag and the address.
    tbxbo::Put32(redirect.data() + 1600, 1);
    memcpy(redirect.data() + 1604, "10.9.8.7", 8);
    CannedLoginEx(0x3010D, redirect, 11);
    EXPECT_EQ(
        TBX_F_MPI_MON_CLT_PR_DoLoginProc(client(), "alice", "s3cret-pw", "client-1", &in, &out, &reason), 0);
    EXPECT_EQ(reason, 11u);
    EXPECT_EQ(client()->dwRedirectFlag, 1u);
    EXPECT_STREQ(client()->sRedirectAddr, "10.9.8.7");
}

TEST(OlderLogin, TheTokenDigestIsTheMd5TextOfTokenAndPassword) {
    // The digest is the 32 hex characters of md5 over "[token][password]", so the buffer needs 33
    // bytes with the terminator. md5sum's output starts with the same 32 characters.
    char md5[33];
    ASSERT_EQ(TBX_F_MPI_MON_CLT_GetTokenPwdMd5("tok", "pw", md5), 1);
    std::string expected;
    ASSERT_EQ(tbxtest::RunCommand("printf '[tok][pw]' | md5sum", &expected), 0);
    EXPECT_EQ(std::string(md5), expected.substr(0, 32));
}

TEST_F(Login, TheConfigurationTableSetsTheStreamServerCallTimeoutWithinItsRange) {
    Start(TreeJson(SampleTree()));
    // Builds a config table reply: a count of 2, then two 152-byte entries from offset 4. The
    // first entry's 25-character name comes back cut to 11. The value at offset 72 of the second
    // entry is what the test reads back as the stream server call timeout.
    auto table = [](int32_t value) {
        std::vector<uint8_t> b(4 + 2 * 152, 0);
        tbxbo::Put32(b.data(), 2);
        tbxbo::Put32(b.data() + 4, 7);
        memcpy(b.data() + 8, "a-name-longer-than-eleven", 25);
        tbxbo::Put32(b.data() + 4 + 152, 50);
        tbxbo::Put32(b.data() + 4 + 152 + 68, 0);
        tbxbo::Put32(b.data() + 4 + 152 + 72, static_cast<uint32_t>(value));
        return b;
    };
    // Values from 200 to 3600000 are kept as given. 199 and 3600001 give 15000, even right after
    // 3600000 was accepted, so a value outside the range does not keep the previous one.
    for (auto [value, expected] : std::vector<std::pair<int32_t, int32_t>>{
             {30000, 30000}, {200, 200}, {3600000, 3600000}, {199, 15000}, {3600001, 15000}}) {
        CannedLoginEx(0x3010E, table(value), 0);
        ASSERT_EQ(TBX_F_MPI_MON_PR_GetClientConfigTable(client()), 1);
        EXPECT_EQ(client()->iStreamSrvCallTimeout.load(), expected) << value;
    }
    EXPECT_EQ(client()->iCfgTableNum, 2);
    EXPECT_STREQ(client()->pCfgTable[0].sName, "a-name-long");
    // A count the reply cannot hold.
    std::vector<uint8_t> lie = table(1);
    // A count of 3 needs 4 + 3 × 152 = 460 bytes, but the body has 4 + 2 × 152 = 308, so the read
    // returns 0. InitClientConfigData then clears the table and sets the timeout back to 15000.
    tbxbo::Put32(lie.data(), 3);
    CannedLoginEx(0x3010E, lie, 0);
    EXPECT_EQ(TBX_F_MPI_MON_PR_GetClientConfigTable(client()), 0);
    TBX_F_MPI_MON_PR_InitClientConfigData(client());
    EXPECT_EQ(client()->iCfgTableNum, 0);
    EXPECT_EQ(client()->iStreamSrvCallTimeout.load(), 15000);
}

// ---- Crafted replies ---------------------------------------------------------------------

// A login reply of typed items, with the device records given.
struct ReplyBuilder {
    // p, cap and len are the growing buffer that each AddData call extends and reallocates as
    // needed. The destructor frees p.
    unsigned char* p = nullptr;
    int cap = 0;
    int len = 0;
    ~ReplyBuilder() { free(p); }
    std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(p, p + len); }
    // Writes the reply's fixed items in the reader's order. These are login id 99, a time, two
    // short strings, a flag, and popCount permission bytes numbered from 1 as an array of element
    // type 2. An empty string, the device count and one long string item follow.
    void Head(int popCount, int devCount) {
        TBX_F_DS_CPX_AddData_UINT(&p, &cap, &len, 99);
        TBX_F_DS_CPX_AddData_UINT(&p, &cap, &len, 1700000000);
        TBX_F_DS_CPX_AddData_STRING_SMALL(&p, &cap, &len, "skip");
        TBX_F_DS_CPX_AddData_STRING_SMALL(&p, &cap, &len, "v9");
        TBX_F_DS_CPX_AddData_BOOL(&p, &cap, &len, 0);
        std::vector<uint8_t> pops(static_cast<size_t>(popCount));
        for (int i = 0; i < popCount; ++i) {
            pops[static_cast<size_t>(i)] = static_cast<uint8_t>(i + 1);
        }
        TBX_F_DS_CPX_AddData_ARRAY(&p, &cap, &len, pops.data(), popCount, 2, popCount);
        TBX_F_DS_CPX_AddData_STRING_SMALL(&p, &cap, &len, "");
        TBX_F_DS_CPX_AddData_INT(&p, &cap, &len, devCount);
        TBX_F_DS_CPX_AddData_STRING_BIG(&p, &cap, &len, "srv");
    }
    // Writes one device record: the node id, parent 0, zero-valued fields, and empty or short
    // texts, then its permission array. Element type 2 gives 1-byte elements; any other type gives
    // 4-byte ones.
    void Record(uint32_t id, int popType, int popCount) {
        TBX_F_DS_CPX_AddData_UINT(&p, &cap, &len, id);
        TBX_F_DS_CPX_AddData_UINT(&p, &cap, &len, 0);
        TBX_F_DS_CPX_AddData_BYTE(&p, &cap, &len, 0);
        TBX_F_DS_CPX_AddData_USHORT(&p, &cap, &len, 0);
        TBX_F_DS_CPX_AddData_STRING_SMALL(&p, &cap, &len, "dir");
        TBX_F_DS_CPX_AddData_STRING_SMALL(&p, &cap, &len, "");
        for (int i = 0; i < 3; ++i) {
            TBX_F_DS_CPX_AddData_INT(&p, &cap, &len, 0);
        }
        TBX_F_DS_CPX_AddData_STRING_SMALL(&p, &cap, &len, "");
        for (int i = 0; i < 5; ++i) {
            TBX_F_DS_CPX_AddData_BYTE(&p, &cap, &len, 0);
        }
        for (int i = 0; i < 3; ++i) {
            TBX_F_DS_CPX_AddData_INT(&p, &cap, &len, 0);
        }
        const int size = popType == 2 ? 1 : 4;
        std::vector<uint8_t> pops(static_cast<size_t>(popCount * size), 1);
        TBX_F_DS_CPX_AddData_ARRAY(&p, &cap, &len, pops.data(), static_cast<int>(pops.size()), popType,
                                   popCount);
    }
};

TEST(LoginReply, SeventyPermissionBytesKeepSixtyFourAndCountsAreCheckedAgainstTheLength) {
    ReplyBuilder b;
    // The head's 70 permission bytes are kept as the first 64, so ucPop[63] is 64 because the
    // bytes count from 1. The first record's 70 also becomes 64.
    b.Head(70, 2);
    b.Record(1, 2, 70);
    b.Record(2, 2, 0);
    _TBX_S_MPI_MON_UDMK_LOGIN_RESP resp;
    int count = 0;
    _TBX_S_MPI_MON_UDMK_DEV_RECORD* records = nullptr;
    ASSERT_EQ(TBX_F_MPI_MON_PR_UDMK_ParserUserLoginRespBody(b.p, b.len, &resp, &count, &records), 1);
    EXPECT_EQ(resp.dwLoginId, 99u);
    EXPECT_EQ(resp.iPopNum, 64);
    EXPECT_EQ(resp.ucPop[63], 64);
    EXPECT_STREQ(resp.sSrvVerNo, "srv") << "a long string item";
    ASSERT_EQ(count, 2);
    EXPECT_EQ(records[0].iPopNum, 64);
    EXPECT_EQ(records[1].dwNodeId, 2u);
    TBX_F_MPI_MON_PR_UDMK_ReleaseDevRecords(records);
    // Every cut of the reply fails cleanly.
    for (int cut = 1; cut < b.len; ++cut) {
        // Every length shorter than the full reply, down to 1 byte, must return 0 and leave
        // records null, so a cut inside any item hands back no partial array.
        ASSERT_EQ(TBX_F_MPI_MON_PR_UDMK_ParserUserLoginRespBody(b.p, b.len - cut, &resp, &count, &records), 0)
            << cut;
        EXPECT_EQ(records, nullptr);
    }
    // Counts the reply cannot hold are refused before anything is read or allocated.
    for (int devCount : {3, -1, 0x7FFFFFFF}) {
        // Two records follow each head, so 3 claims one record too many. -1 and 0x7FFFFFFF are
        // refused as counts rather than used as sizes.
        ReplyBuilder lie;
        lie.Head(0, devCount);
        lie.Record(1, 2, 0);
        lie.Record(2, 2, 0);
        EXPECT_EQ(TBX_F_MPI_MON_PR_UDMK_ParserUserLoginRespBody(lie.p, lie.len, &resp, &count, &records), 0)
            << devCount;
    }
}

TEST_F(Login, ARecordWithAnotherPermissionTypeFailsTheWholeLogin) {
    // The second record's permissions use element type 6, which the reader rejects. The login as a
    // whole then fails with reason 13, logs the array type error once and sets no login id.
    Start(TreeJson(SampleTree()));
    ReplyBuilder b;
    b.Head(0, 2);
    b.Record(1, 2, 1);
    b.Record(2, 6, 1); // 32-bit elements
    CannedLogin(b.bytes());
    clienttest::LogCapture log;
    uint32_t reason = 0;
    EXPECT_EQ(LoginAs("alice", "s3cret-pw", nullptr, &reason), 0);
    EXPECT_EQ(reason, 13u);
    EXPECT_EQ(
        log.Count("TBX_F_MPI_MON_PR_UDMK_ParserUserLoginRespBody TBX_F_DS_CPX_GetNextData_ARRAY data type "
                  "error."),
        1);
    EXPECT_EQ(client()->dwLoginId.load(), 0u);
}

} // namespace
