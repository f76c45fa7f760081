// The camera edits (P2P cloud, direct, cloud stream) against the simulated platform server:
// each builds the device's new connection string from its present one and the values given,
// and the server stores the string the request carried, which the record's cache must equal;
// refusals (a ',' in a text, the wrong node type or connect mode, a string that does not
// parse or cannot be built, a device nobody knows) set their last error and send nothing.
#include "TBX_ERROR_LastErrorInfo.h"
#include "TBX_MPI_MON_DevTreeRequ.h"
#include "TBX_MPI_MON_PrDevList.h"
#include "TBX_MPI_MON_PrLogin.h"
#include "client_host_helper.h"
#include "client_platform_helper.h"
#include "client_record_helper.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using clienttest::FileEnv;
using clienttest::GetLastError;
using clienttest::PlatformServer;
using clienttest::Record;

// The present strings of the tree's devices, written out by hand.
const char kDvr2[] = "VendorId=2060,DevId=xm0000000002,DevIp=,DevPort=0,DevUserName=admin,DevUserPwd=old,"
                     "DevChNo=4,DevStreamNo=0";
// kCam3's string carries the same DevId as kDvr2, on channel 1. The edits below replace DevId,
// user and password, and change channel and stream only where their flag pair asks for it.
const char kCam3[] = "VendorId=2060,DevId=xm0000000002,DevIp=,DevPort=0,DevUserName=admin,DevUserPwd=old,"
                     "DevChNo=1,DevStreamNo=0";
// This is the only string with an address and port and no DevId. Its VendorId 2020 differs from
// the 2060 that Node writes into every node, yet the direct edit keeps 2020, so the vendor comes
// from the present string.
const char kCam4[] = "VendorId=2020,DevId=,DevIp=10.0.0.4,DevPort=37777,DevUserName=admin,DevUserPwd=old,"
                     "DevChNo=2,DevStreamNo=1";
const char kCam5[] = "VendorId=2170,DevId=qh0000000005,DevIp=,DevPort=0,DevUserName=admin,DevUserPwd=old,"
                     "DevChNo=3,DevStreamNo=0";
const char kDvr6[] = "VendorId=2170,DevId=qh0000000006,DevIp=,DevPort=0,DevUserName=admin,DevUserPwd=old,"
                     "DevChNo=8,DevStreamNo=0";

// Builds one node of the server's JSON tree. Every node gets vendor 2060 and the name "N" followed
// by its id. The mode argument is the connect mode the edits check: 2 for the P2P nodes 2 and 3, 0
// for the direct camera 4, and 3 for the cloud-stream nodes 5 to 7.
std::string Node(int id, int parent, int type, const char* devId, int mode, const std::string& conn) {
    return "{\"id\": " + std::to_string(id) + ", \"parent\": " + std::to_string(parent) +
           ", \"type\": " + std::to_string(type) + ", \"vendor\": 2060, \"name\": \"N" + std::to_string(id) +
           "\", \"dev_id\": \"" + devId + "\", \"conn_mode\": " + std::to_string(mode) + ", \"conn\": \"" +
           conn + "\"}";
}

class CameraEdit : public ::testing::Test {
  protected:
    void SetUp() override {
        clienttest::UseLoopbackNetwork();
        // Type 0 is the folder, 1 a recorder and 2 a camera. Node 7's string "x=1" carries none of
        // the keys the other strings have, and it feeds the parse refusal below.
        const std::string tree = "{\"users\": {\"alice\": {\"password\": \"pw\", \"nodes\": [" +
                                 std::string("{\"id\": 1, \"type\": 0, \"name\": \"Home\"},") +
                                 Node(2, 1, 1, "dvr-2", 2, kDvr2) + "," + Node(3, 2, 2, "cam-3", 2, kCam3) +
                                 "," + Node(4, 1, 2, "cam-4", 0, kCam4) + "," +
                                 Node(5, 1, 2, "cam-5", 3, kCam5) + "," + Node(6, 1, 1, "dvr-6", 3, kDvr6) +
                                 "," + Node(7, 1, 2, "cam-7", 3, "x=1") + "]}}}";
        ASSERT_TRUE(server_.Start(tree));
        rec_ = std::make_unique<Record>("127.0.0.1", server_.port());
        ASSERT_TRUE(rec_->ok());
        ASSERT_TRUE(clienttest::ConnectPlatform(client(), server_.port()));
        const _TBX_S_MPI_MON_USER_LOGIN_PR_IN_PARAM in = clienttest::LoginParams();
        uint32_t reason = 0;
        // Cached and CachedConn read nodes and parameters only after this login has succeeded.
        ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_LoginEx(client(), "alice", "pw", "c", &in, nullptr, &reason), 1);
    }
    void TearDown() override { rec_.reset(); }
    _TBX_S_MPI_MON_CLIENT_DATA* client() { return rec_->get(); }
    // Copies the cached node for the id and fails the test unless the query returns 1. On failure
    // the zeroed node is still returned.
    _TBX_S_MPI_MON_DEV_NODE Cached(uint32_t id) {
        _TBX_S_MPI_MON_DEV_NODE n{};
        EXPECT_EQ(TBX_F_MPI_MON_CLT_PR_DevList_QueryDevNodeDataByNodeId_Lock(client(), id, &n), 1);
        return n;
    }
    // Returns empty when no parameter record exists for the device id, so to callers a missing
    // record and an empty string look the same.
    std::string CachedConn(const char* devId) {
        _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM p{};
        if (TBX_F_MPI_MON_CLT_PR_UserDevList_QueryDevParamByDevId(client(), devId, &p) != 1) {
            return "";
        }
        return p.sConnParam;
    }
    // Counts every modify-conn-param request the server has received so far, including ones the
    // server then refuses.
    size_t Sent() { return server_.Received(TBX_D_MPI_MON_FUNC_MODIFY_CONN_PARAM).size(); }

    FileEnv files_;
    PlatformServer server_;
    std::unique_ptr<Record> rec_;
};

TEST_F(CameraEdit, EachEditSendsTheStringItBuilds) {
    struct Case {
        const char* what;
        uint32_t node;
        std::function<int(const _TBX_S_MPI_MON_DEV_NODE*)> edit;
        std::string want;
    };
    _TBX_S_MPI_MON_CLIENT_DATA* c = client();
    const Case cases[] = {
        {"p2p camera, new channel", 3,
         [c](const _TBX_S_MPI_MON_DEV_NODE* n) {
             // Flag 1 with channel 7 sets DevChNo=7. The stream pair 0, 5 leaves DevStreamNo at
             // kCam3's 0, so a zero flag ignores the value after it.
             return TBX_F_MPI_MON_CLT_PR_ModifyP2pCloudCamera(c, 1, n, "xm1111111111", "u2", "p2", 1, 7, 0,
                                                              5);
         },
         "VendorId=2060,DevId=xm1111111111,DevIp=,DevPort=0,DevUserName=u2,DevUserPwd=p2,DevChNo=7,"
         "DevStreamNo=0"},
        {"p2p dvr, channel and stream", 2,
         [c](const _TBX_S_MPI_MON_DEV_NODE* n) {
             // On a recorder (second argument 0) both pairs apply, giving channel 9 and stream 1.
             // The empty password gives DevUserPwd= with nothing after it.
             return TBX_F_MPI_MON_CLT_PR_ModifyP2pCloudCamera(c, 0, n, "xm2222222222", "u3", "", 1, 9, 1, 1);
         },
         "VendorId=2060,DevId=xm2222222222,DevIp=,DevPort=0,DevUserName=u3,DevUserPwd=,DevChNo=9,DevStreamNo="
         "1"},
        {"direct camera, channel and stream kept", 4,
         [c](const _TBX_S_MPI_MON_DEV_NODE* n) {
             // With all flags 0, DevChNo=2 and DevStreamNo=1 come unchanged from kCam4, while
             // address, port, user and password are replaced.
             return TBX_F_MPI_MON_CLT_PR_ModifyDirectCamera(c, 1, n, "10.0.0.9", 8000, "u4", "p4", 0, 0, 0,
                                                            0);
         },
         "VendorId=2020,DevId=,DevIp=10.0.0.9,DevPort=8000,DevUserName=u4,DevUserPwd=p4,DevChNo=2,"
         "DevStreamNo=1"},
        {"cloud-stream camera, new channel", 5,
         [c](const _TBX_S_MPI_MON_DEV_NODE* n) {
             return TBX_F_MPI_MON_CLT_PR_ModifyCloudStreamCamera(c, 1, n, "qh5555555555", "u5", "p5", 1, 6, 0,
                                                                 0);
         },
         "VendorId=2170,DevId=qh5555555555,DevIp=,DevPort=0,DevUserName=u5,DevUserPwd=p5,DevChNo=6,"
         "DevStreamNo=0"},
        {"cloud-stream dvr: the channel stays", 6,
         [c](const _TBX_S_MPI_MON_DEV_NODE* n) {
             // The channel pair 1, 6 is ignored for a cloud-stream recorder, so DevChNo stays at
             // kDvr6's 8. The stream pair 1, 1 still sets DevStreamNo=1.
             return TBX_F_MPI_MON_CLT_PR_ModifyCloudStreamCamera(c, 0, n, "qh6666666666", "u6", "p6", 1, 6, 1,
                                                                 1);
         },
         "VendorId=2170,DevId=qh6666666666,DevIp=,DevPort=0,DevUserName=u6,DevUserPwd=p6,DevChNo=8,"
         "DevStreamNo=1"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const _TBX_S_MPI_MON_DEV_NODE node = Cached(k.node);
        // Taken per case, so each edit must add exactly one request whatever earlier cases sent.
        const size_t before = Sent();
        ASSERT_EQ(k.edit(&node), 1) << GetLastError().text;
        const auto sent = server_.Received(TBX_D_MPI_MON_FUNC_MODIFY_CONN_PARAM);
        ASSERT_EQ(sent.size(), before + 1);
        // The server read the string at its offset; the cache holds the same one.
        const std::vector<uint8_t>& body = sent.back().body;
        // The request body has a fixed size of 1060 bytes whatever the string's length.
        ASSERT_EQ(body.size(), 1060u);
        // Offset 4 holds the node's own dev id (for example cam-3), not the new DevId inside the
        // string. The cache check below stays keyed by that same id.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(body.data() + 4)), node.sDevId);
        // The connection string starts at offset 36 and is read up to its terminating NUL.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(body.data() + 36)), k.want);
        EXPECT_EQ(CachedConn(node.sDevId), k.want);
    }
}

TEST_F(CameraEdit, RefusalsSetTheirLastErrorAndSendNothing) {
    _TBX_S_MPI_MON_CLIENT_DATA* c = client();
    const _TBX_S_MPI_MON_DEV_NODE dvr = Cached(2);
    const _TBX_S_MPI_MON_DEV_NODE cam = Cached(3);
    const _TBX_S_MPI_MON_DEV_NODE direct = Cached(4);
    const _TBX_S_MPI_MON_DEV_NODE broken = Cached(7);
    // A copy of the camera with only its device id changed, so the type and mode checks pass and
    // the edit reaches the device lookup.
    _TBX_S_MPI_MON_DEV_NODE ghost = cam;
    snprintf(ghost.sDevId, sizeof ghost.sDevId, "%s", "nobody-knows");
    // 600 characters are more than the built string can hold, so this case fails at the build step
    // and not at the comma check.
    const std::string longUser(600, 'u');
    struct Case {
        const char* what;
        std::function<int()> edit;
        int code;
        std::string text;
    };
    // Code 12 marks a bad argument (a comma or a null pointer); code 1 marks the other refusals,
    // each with its own text.
    const Case cases[] = {
        {"comma in the cloud id",
         [&] { return TBX_F_MPI_MON_CLT_PR_ModifyP2pCloudCamera(c, 1, &cam, "xm1,2", "u", "p", 0, 0, 0, 0); },
         12, "SRID错误."},
        {"comma in the address",
         [&] {
             return TBX_F_MPI_MON_CLT_PR_ModifyDirectCamera(c, 1, &direct, "10.0.0.1,", 80, "u", "p", 0, 0, 0,
                                                            0);
         },
         12, "设备地址错误."},
        {"comma in the user",
         [&] {
             return TBX_F_MPI_MON_CLT_PR_ModifyCloudStreamCamera(c, 1, &cam, "qh1", "u,", "p", 0, 0, 0, 0);
         },
         12, "用户名错误."},
        {"comma in the password",
         [&] { return TBX_F_MPI_MON_CLT_PR_ModifyP2pCloudCamera(c, 1, &cam, "xm1", "u", "p,w", 0, 0, 0, 0); },
         12, "密码错误."},
        {"no cloud id",
         [&] { return TBX_F_MPI_MON_CLT_PR_ModifyP2pCloudCamera(c, 1, &cam, nullptr, "u", "p", 0, 0, 0, 0); },
         12, "SRID错误."},
        {"a dvr as a camera",
         [&] { return TBX_F_MPI_MON_CLT_PR_ModifyP2pCloudCamera(c, 1, &dvr, "xm1", "u", "p", 0, 0, 0, 0); },
         1, "结点类型不是摄像机."},
        {"a camera as a dvr",
         [&] { return TBX_F_MPI_MON_CLT_PR_ModifyP2pCloudCamera(c, 0, &cam, "xm1", "u", "p", 0, 0, 0, 0); },
         1, "结点类型不是设备."},
        {"a p2p camera edited as direct",
         [&] {
             return TBX_F_MPI_MON_CLT_PR_ModifyDirectCamera(c, 1, &cam, "10.0.0.1", 80, "u", "p", 0, 0, 0, 0);
         },
         1, "连接模式错误."},
        {"a direct camera edited as p2p",
         [&] {
             return TBX_F_MPI_MON_CLT_PR_ModifyP2pCloudCamera(c, 1, &direct, "xm1", "u", "p", 0, 0, 0, 0);
         },
         1, "连接模式错误."},
        {"a device nobody knows",
         [&] { return TBX_F_MPI_MON_CLT_PR_ModifyP2pCloudCamera(c, 1, &ghost, "xm1", "u", "p", 0, 0, 0, 0); },
         1, "查询设备信息失败."},
        {"a string that does not parse",
         [&] {
             return TBX_F_MPI_MON_CLT_PR_ModifyCloudStreamCamera(c, 1, &broken, "qh1", "u", "p", 0, 0, 0, 0);
         },
         1, "解析通用P2P连接参数失败."},
        {"a value no string can hold",
         [&] {
             return TBX_F_MPI_MON_CLT_PR_ModifyP2pCloudCamera(c, 1, &cam, "xm1", longUser.c_str(), "p", 0, 0,
                                                              0, 0);
         },
         1, "设置通用P2P连接参数失败."},
        {"no node",
         [&] { return TBX_F_MPI_MON_CLT_PR_ModifyDirectCamera(c, 1, nullptr, "a", 1, "u", "p", 0, 0, 0, 0); },
         12, "参数错误：in_pDevNode"},
        {"no record",
         [&] {
             return TBX_F_MPI_MON_CLT_PR_ModifyDirectCamera(nullptr, 1, &direct, "a", 1, "u", "p", 0, 0, 0,
                                                            0);
         },
         12, "参数错误：in_hMonClient"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // The last error is read right after each call, so every case sees only the error its own
        // call set.
        EXPECT_EQ(k.edit(), 0);
        EXPECT_EQ(GetLastError().code, k.code);
        EXPECT_EQ(GetLastError().text, k.text);
    }
    // Checked once after all cases: none of the refusals reached the server.
    EXPECT_EQ(Sent(), 0u);
    // The cached strings of the nodes the refusals targeted are still the hand-written ones.
    EXPECT_EQ(CachedConn("cam-3"), kCam3);
    EXPECT_EQ(CachedConn("cam-4"), kCam4);
}

// A refusal by the server leaves the cached string as it was.
TEST_F(CameraEdit, AStringTheServerRefusesIsNotCached) {
    // Makes the server answer every modify request with result 13 instead of success.
    server_.Command("{\"cmd\": \"answer\", \"func\": " +
                    std::to_string(TBX_D_MPI_MON_FUNC_MODIFY_CONN_PARAM) + ", \"result\": 13}");
    const _TBX_S_MPI_MON_DEV_NODE cam = Cached(3);
    EXPECT_EQ(
        TBX_F_MPI_MON_CLT_PR_ModifyP2pCloudCamera(client(), 1, &cam, "xm1111111111", "u", "p", 0, 0, 0, 0),
        0);
    // The request did go out even though the edit returned 0, so the refusal came back from the
    // server and the cache kept its old string.
    EXPECT_EQ(Sent(), 1u);
    EXPECT_EQ(CachedConn("cam-3"), kCam3);
}

} // namespace
