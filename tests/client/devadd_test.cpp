// Adding devices with their cameras, cameras alone and changing their connection data
// against the simulated platform server: the server reads every body at its offsets and
// builds each connection string on its own, which the strings the record caches must
// equal byte for byte; refused arguments send nothing; replies that are short or count
// more entries than they hold or than the caller has room for write nothing beyond them;
// none of these requests shows a success text; device passwords never reach the log.
#include "TBX_ERROR_LastErrorInfo.h"
#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_DevAddRequ.h"
#include "TBX_MPI_MON_DevTreeRequ.h"
#include "TBX_MPI_MON_PrDevList.h"
#include "TBX_MPI_MON_PrLogin.h"
#include "TBX_SYS_ByteOrder.h"
#include "client_host_helper.h"
#include "client_platform_helper.h"
#include "client_record_helper.h"
#include "log_capture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using clienttest::FileEnv;
using clienttest::PlatformServer;
using clienttest::Record;

using LastError = clienttest::ErrorInfo;
using clienttest::GetLastError;

// The pairs of a connection string, split here rather than by the project's parser.
std::map<std::string, std::string> Pairs(const std::string& conn) {
    // Splits on commas, then at the first '='. A pair without '=' maps to an empty value, and a
    // repeated key keeps its last value: "A=1,B=x=y" gives A "1" and B "x=y".
    std::map<std::string, std::string> out;
    std::stringstream in(conn);
    std::string pair;
    while (std::getline(in, pair, ',')) {
        const size_t eq = pair.find('=');
        out[pair.substr(0, eq)] = eq == std::string::npos ? "" : pair.substr(eq + 1);
    }
    return out;
}

// Every argument of the add functions, with a valid P2P device as the default.
struct AddArgs {
    // Parent 1 is the Home directory from the SetUp tree. Mode 2 is the cloud-id mode that the
    // srid goes with.
    uint32_t parent = 1;
    int32_t mode = 2;
    uint32_t vendor = 2060;
    std::string name = "Shop";
    std::string srid = "xm0123456789";
    std::string addr = "127.0.0.1";
    uint16_t port = 34567;
    std::string user = "admin";
    std::string pwd = "pw";
    int32_t stream = 1;
    int32_t channels = 2;
    // Room for one device node plus one node per channel: 1 + 2 = 3 nodes.
    int32_t arraySize = 3 * static_cast<int32_t>(sizeof(_TBX_S_MPI_MON_DEV_NODE));
};

class DevAdd : public ::testing::Test {
  protected:
    void SetUp() override {
        clienttest::UseLoopbackNetwork();
        // One user, alice with password pw, owning a single directory node with id 1.
        const std::string tree = "{\"users\": {\"alice\": {\"password\": \"pw\", \"nodes\": ["
                                 "{\"id\": 1, \"type\": 0, \"name\": \"Home\"}]}}}";
        ASSERT_TRUE(server_.Start(tree));
        rec_ = std::make_unique<Record>("127.0.0.1", server_.port());
        ASSERT_TRUE(rec_->ok());
        ASSERT_TRUE(clienttest::ConnectPlatform(client(), server_.port()));
        const _TBX_S_MPI_MON_USER_LOGIN_PR_IN_PARAM in = clienttest::LoginParams();
        uint32_t reason = 0;
        // No output struct is passed; only the result and the reason matter here.
        ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_LoginEx(client(), "alice", "pw", "c", &in, nullptr, &reason), 1);
    }
    void TearDown() override { rec_.reset(); }
    _TBX_S_MPI_MON_CLIENT_DATA* client() { return rec_->get(); }
    // Sends a server switch such as count_extra, cut or answer settings; the server's reply must
    // contain "true".
    void Set(const std::string& switches) {
        ASSERT_NE(server_.Command("{\"cmd\": \"set\", " + switches + "}").find("true"), std::string::npos);
    }
    // The server's state as text; ExpectServerHasConn searches it for the connection strings the
    // server built.
    std::string Dump() { return server_.Command("{\"cmd\": \"dump\"}"); }

    int AddDev(const AddArgs& a, _TBX_S_MPI_MON_DEV_NODE* nodes, int* count) {
        return TBX_F_MPI_MON_CLT_KPS_AddCommonDev(
            client(), a.parent, a.mode, a.vendor, a.name.c_str(), a.srid.c_str(), a.addr.c_str(), a.port,
            a.user.c_str(), a.pwd.c_str(), a.stream, a.channels, a.arraySize, nodes, count);
    }
    int AddCamera(const AddArgs& a, _TBX_S_MPI_MON_DEV_NODE* node) {
        return TBX_F_MPI_MON_CLT_KPS_AddCommonCamera(client(), a.parent, a.mode, a.vendor, a.name.c_str(),
                                                     a.srid.c_str(), a.addr.c_str(), a.port, a.user.c_str(),
                                                     a.pwd.c_str(), a.stream, a.channels, node);
    }
    // The cached connection string of the device id ("" when there is none).
    std::string CachedConn(const char* devId) {
        _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM p{};
        // Returns 1 only when the record caches parameters for that device id.
        if (TBX_F_MPI_MON_CLT_PR_UserDevList_QueryDevParamByDevId(client(), devId, &p) != 1) {
            return "";
        }
        return p.sConnParam;
    }
    // The cached string is the one the server built from what it read in the bodies.
    void ExpectServerHasConn(const std::string& conn) {
        // The exact quoted value must appear in the dump, so the cached string and the server's
        // string must match byte for byte.
        EXPECT_NE(Dump().find("\"conn\": \"" + conn + "\""), std::string::npos) << conn << "\n" << Dump();
    }
    // A four-channel P2P DVR added through its entry point; its five nodes.
    std::vector<_TBX_S_MPI_MON_DEV_NODE> AddDvr(const std::string& name, const char* pwd = "pw") {
        std::vector<_TBX_S_MPI_MON_DEV_NODE> nodes(5);
        int count = 0;
        const uint32_t parent = 1;
        EXPECT_EQ(TBX_F_MPI_MON_CLT_RAT_AddP2pCloudDev(
                      client(), &parent, name.c_str(), "xm0123456789", "admin", pwd, 1, 4,
                      5 * sizeof(_TBX_S_MPI_MON_DEV_NODE), nodes.data(), &count),
                  1)
            << GetLastError().text;
        EXPECT_EQ(count, 5);
        return nodes;
    }

    FileEnv files_;
    PlatformServer server_;
    std::unique_ptr<Record> rec_;
};

TEST_F(DevAdd, ArgumentsAtTheirLimitsAreSentAndOneBeyondIsRefusedWithoutTraffic) {
    const int32_t node = sizeof(_TBX_S_MPI_MON_DEV_NODE);
    struct Case {
        const char* what;
        std::function<void(AddArgs&)> change;
        const char* param; // null: sent
    };
    const std::vector<Case> cases = {
        {"name 127", [](AddArgs& a) { a.name.assign(127, 'n'); }, nullptr},
        {"name 128", [](AddArgs& a) { a.name.assign(128, 'n'); }, "in_pName."},
        {"empty name", [](AddArgs& a) { a.name.clear(); }, "in_pName."},
        {"cloud id 31", [](AddArgs& a) { a.srid.assign(31, 's'); }, nullptr},
        {"cloud id 32", [](AddArgs& a) { a.srid.assign(32, 's'); }, "in_pDevSrid."},
        {"cloud id ','", [](AddArgs& a) { a.srid = "xm01,3456789"; }, "in_pDevSrid."},
        {"cloud stream, empty cloud id",
         [](AddArgs& a) {
             a.mode = 3;
             a.srid.clear();
         },
         "in_pDevSrid."},
        {"address 127",
         [](AddArgs& a) {
             a.mode = 0;
             a.addr.assign(127, 'a');
         },
         nullptr},
        {"address 128",
         [](AddArgs& a) {
             a.mode = 0;
             a.addr.assign(128, 'a');
         },
         "in_pDevAddr."},
        {"address ','",
         [](AddArgs& a) {
             a.mode = 0;
             a.addr = "10.0.0.1,x";
         },
         "in_pDevAddr."},
        {"mode 0, port 0",
         [](AddArgs& a) {
             a.mode = 0;
             a.port = 0;
         },
         "in_usDevPort."},
        {"mode 4", [](AddArgs& a) { a.mode = 4; }, "i_iConnMode."},
        {"mode -1", [](AddArgs& a) { a.mode = -1; }, "i_iConnMode."},
        {"user 31", [](AddArgs& a) { a.user.assign(31, 'u'); }, nullptr},
        {"user 32", [](AddArgs& a) { a.user.assign(32, 'u'); }, "in_pUserName."},
        {"user ','", [](AddArgs& a) { a.user = "ad,min"; }, "in_pUserName."},
        {"empty user", [](AddArgs& a) { a.user.clear(); }, "in_pUserName."},
        {"password 31", [](AddArgs& a) { a.pwd.assign(31, 'p'); }, nullptr},
        {"password 32", [](AddArgs& a) { a.pwd.assign(32, 'p'); }, "in_pUserPwd."},
        {"password ','", [](AddArgs& a) { a.pwd = "p,w"; }, "in_pUserPwd."},
        {"channel count 0", [](AddArgs& a) { a.channels = 0; }, "通道数错误."},
        {"array for channels + 1 nodes", [node](AddArgs& a) { a.arraySize = 3 * node; }, nullptr},
        {"array one byte short", [node](AddArgs& a) { a.arraySize = 3 * node - 1; }, "in_iNodeArraySize."},
    };
    // Three entries, matching the default arraySize.
    std::vector<_TBX_S_MPI_MON_DEV_NODE> nodes(3);
    size_t sent = 0;
    for (const Case& c : cases) {
        AddArgs a;
        c.change(a);
        int count = -1;
        const int ret = AddDev(a, nodes.data(), &count);
        if (c.param == nullptr) {
            EXPECT_EQ(ret, 1) << c.what << ": " << GetLastError().text;
            EXPECT_EQ(count, 3) << c.what;
            ++sent;
        } else {
            EXPECT_EQ(ret, 0) << c.what;
            const LastError e = GetLastError();
            EXPECT_EQ(e.code, 12) << c.what;
            EXPECT_EQ(e.text, std::string("参数错误：") + c.param) << c.what;
            EXPECT_EQ(count, -1) << c.what;
        }
        // The server's count of add requests grows only for accepted cases, so a refused case must
        // send nothing.
        EXPECT_EQ(server_.Received(TBX_D_MPI_MON_FUNC_MPR_ADD_DEV_NODE).size(), sent) << c.what;
    }

    // The camera add shares the text checks, not the channel or array ones.
    _TBX_S_MPI_MON_DEV_NODE cam{};
    AddArgs a;
    a.channels = 0;
    EXPECT_EQ(AddCamera(a, &cam), 1) << GetLastError().text;
    a.pwd = "p,w";
    EXPECT_EQ(AddCamera(a, &cam), 0);
    EXPECT_EQ(GetLastError().text, "参数错误：in_pUserPwd.");
    EXPECT_EQ(server_.Received(TBX_D_MPI_MON_FUNC_MPR_ADD_CAMERA_NODE).size(), 1u);

    // No login: 124, nothing sent.
    client()->dwLoginId = 0;
    server_.Command("{\"cmd\": \"clear\"}");
    int count = 0;
    EXPECT_EQ(AddDev(AddArgs(), nodes.data(), &count), 0);
    EXPECT_EQ(GetLastError().code, 124);
    EXPECT_TRUE(server_.Received(TBX_D_MPI_MON_FUNC_MPR_ADD_DEV_NODE).empty());
}

// The two modify families report refusals with different texts: the RAT call names the parameter,
// and the KPS call uses its own short texts. An unknown node id and a directory node are both
// refused under the address parameter's name. Requests are counted across both function codes.
TEST_F(DevAdd, AModifyRefusesTextsBeyondTheirLimitsWithoutTraffic) {
    const std::vector<_TBX_S_MPI_MON_DEV_NODE> dvr = AddDvr("DVR");
    const uint32_t id = dvr[0].dwNodeId;
    const std::string s31(31, 's');
    const std::string s32(32, 's');
    struct Case {
        const char* what;
        std::function<int()> call;
        const char* text; // null: sent
    };
    const std::vector<Case> cases = {
        {"cloud id 31",
         [&] { return TBX_F_MPI_MON_CLT_RAT_ModifyP2pCloudDev(client(), &id, s31.c_str(), "u", "p", 0, 0); },
         nullptr},
        {"cloud id 32",
         [&] { return TBX_F_MPI_MON_CLT_RAT_ModifyP2pCloudDev(client(), &id, s32.c_str(), "u", "p", 0, 0); },
         "参数错误：in_pDevSrid."},
        {"user ','",
         [&] { return TBX_F_MPI_MON_CLT_RAT_ModifyP2pCloudDev(client(), &id, "xm1", "a,b", "p", 0, 0); },
         "参数错误：in_pUserName."},
        {"password 32",
         [&] {
             return TBX_F_MPI_MON_CLT_RAT_ModifyP2pCloudDev(client(), &id, "xm1", "u", s32.c_str(), 0, 0);
         },
         "参数错误：in_pUserPwd."},
        {"unknown node",
         [&] {
             const uint32_t none = 999;
             return TBX_F_MPI_MON_CLT_RAT_ModifyP2pCloudDev(client(), &none, "xm1", "u", "p", 0, 0);
         },
         "参数错误：in_pDevAddr."},
        {"directory node",
         [&] {
             const uint32_t dir = 1;
             return TBX_F_MPI_MON_CLT_RAT_ModifyP2pCloudDev(client(), &dir, "xm1", "u", "p", 0, 0);
         },
         "参数错误：in_pDevAddr."},
        {"P2P cloud id 32",
         [&] {
             return TBX_F_MPI_MON_CLT_KPS_ModifyP2pDevConnParam(client(), id, dvr[0].sDevId, s32.c_str(), "u",
                                                                "p", 0, 0);
         },
         "SRID错误."},
        {"P2P user ','",
         [&] {
             return TBX_F_MPI_MON_CLT_KPS_ModifyP2pDevConnParam(client(), id, dvr[0].sDevId, "xm1", "a,b",
                                                                "p", 0, 0);
         },
         "用户名错误."},
        {"P2P password 31",
         [&] {
             return TBX_F_MPI_MON_CLT_KPS_ModifyP2pDevConnParam(client(), id, dvr[0].sDevId, "xm1", "u",
                                                                s31.c_str(), 0, 0);
         },
         nullptr},
        {"P2P password ','",
         [&] {
             return TBX_F_MPI_MON_CLT_KPS_ModifyP2pDevConnParam(client(), id, dvr[0].sDevId, "xm1", "u",
                                                                "p,w", 0, 0);
         },
         "密码错误."},
    };
    size_t sent = 0;
    for (const Case& c : cases) {
        const int ret = c.call();
        if (c.text == nullptr) {
            EXPECT_EQ(ret, 1) << c.what << ": " << GetLastError().text;
            ++sent;
        } else {
            EXPECT_EQ(ret, 0) << c.what;
            const LastError e = GetLastError();
            EXPECT_EQ(e.code, 12) << c.what;
            EXPECT_EQ(e.text, c.text) << c.what;
        }
        EXPECT_EQ(server_.Received(TBX_D_MPI_MON_FUNC_MPR_MODIFY_DEV_CONN_PARAM).size() +
                      server_.Received(TBX_D_MPI_MON_FUNC_MPR_MODIFY_P2P_DEV_PARAM).size(),
                  sent)
            << c.what;
    }
}

TEST_F(DevAdd, ADvrAndItsCamerasGetNodesAndTheServersConnectionStrings) {
    const std::string name124(124, 'N');
    // Zeroed first, so a nonzero value afterwards can only come from this add.
    client()->llDevStateUnsavedTime = 0;
    const std::vector<_TBX_S_MPI_MON_DEV_NODE> nodes = AddDvr(name124, "Secret9");
    // The tree is marked changed for the login server to save.
    EXPECT_NE(client()->llDevStateUnsavedTime, 0);
    // The body at its offsets, as the server read it.
    const auto adds = server_.Received(TBX_D_MPI_MON_FUNC_MPR_ADD_DEV_NODE);
    ASSERT_EQ(adds.size(), 1u);
    // The request body is 380 bytes. The password starts at offset 340 and the 16-bit channel
    // count is at 372, read in the byte order tbxbo uses.
    ASSERT_EQ(adds[0].body.size(), 380u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(adds[0].body.data() + 340)), "Secret9");
    EXPECT_EQ(tbxbo::Get16(adds[0].body.data() + 372), 4u);

    const _TBX_S_MPI_MON_DEV_NODE& dvr = nodes[0];
    EXPECT_EQ(dvr.iNodeType, 1);
    EXPECT_EQ(dvr.dwParentNodeId, 1u);
    EXPECT_EQ(dvr.usVendorId, 2060); // from the cloud id
    EXPECT_EQ(std::string(dvr.sNodeName), name124);
    EXPECT_EQ(dvr.ucIfOnline, 1);
    // Node 0 is the DVR and nodes 1 to 4 are its cameras. A camera's name keeps the first 123
    // characters of the 124-character name, then a space and its index; camera 2 gets 123 N's plus
    // " 2".
    for (int i = 0; i < 5; ++i) {
        const _TBX_S_MPI_MON_DEV_NODE& n = nodes[static_cast<size_t>(i)];
        _TBX_S_MPI_MON_DEV_NODE cached{};
        ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_DevList_QueryDevNodeDataByNodeId_Lock(client(), n.dwNodeId, &cached),
                  1)
            << i;
        EXPECT_EQ(std::string(cached.sDevId), n.sDevId);
        if (i > 0) {
            EXPECT_EQ(n.iNodeType, 2);
            EXPECT_EQ(n.dwParentNodeId, dvr.dwNodeId);
            EXPECT_EQ(std::string(n.sNodeName), name124.substr(0, 123) + " " + std::to_string(i));
        }
        _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM p{};
        ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_UserDevList_QueryDevParamByDevId(client(), n.sDevId, &p), 1) << i;
        EXPECT_EQ(p.iConnMode, 2);
        EXPECT_EQ(p.iDevType, i == 0 ? 0 : 1);
        const std::string conn = p.sConnParam;
        // The DVR's string carries its channel count (4) and camera i carries channel i - 1, so
        // node 3 gives DevChNo=2.
        const std::string ch = std::to_string(i == 0 ? 4 : i - 1);
        EXPECT_EQ(conn, "VendorId=2060,DevId=xm0123456789,DevIp=,DevPort=0,DevUserName=admin,"
                        "DevUserPwd=Secret9,DevChNo=" +
                            ch + ",DevStreamNo=1");
        EXPECT_EQ(Pairs(conn)["DevChNo"], ch);
        ExpectServerHasConn(conn);
    }

    // A direct device: address and port in its strings, no cloud id.
    std::vector<_TBX_S_MPI_MON_DEV_NODE> direct(2);
    int count = 0;
    // A null parent places the device at the top (parent 0). One channel means two nodes: the
    // device and its camera.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_RAT_AddDirectDev(client(), nullptr, 2020, "Gate", "10.1.2.3", 37777, "root",
                                                 "x", 0, 1, 2 * sizeof(_TBX_S_MPI_MON_DEV_NODE),
                                                 direct.data(), &count),
              1)
        << GetLastError().text;
    ASSERT_EQ(count, 2);
    EXPECT_EQ(direct[0].dwParentNodeId, 0u);
    const std::string cam = CachedConn(direct[1].sDevId);
    EXPECT_EQ(cam,
              "VendorId=2020,DevId=,DevIp=10.1.2.3,DevPort=37777,DevUserName=root,DevUserPwd=x,DevChNo=0,"
              "DevStreamNo=0");
    ExpectServerHasConn(cam);
    ExpectServerHasConn(CachedConn(direct[0].sDevId));
}

// count_extra makes the reply claim more entries than it sends, and cut drops bytes from its end.
// A reply for 4 channels is 380 + 5 * 40 = 580 bytes. Claiming 3 extra still yields the 5 entries
// present. Cutting 1 byte leaves the fifth entry incomplete, so 4 remain. Cutting 201 leaves 379
// bytes, less than the 380-byte head, so the reply is refused with code 1.
TEST_F(DevAdd, RepliesFillNoMoreNodesThanTheyHoldOrTheCallerHasRoomFor) {
    AddArgs a;
    a.channels = 4;
    a.arraySize = 5 * sizeof(_TBX_S_MPI_MON_DEV_NODE);
    struct Case {
        const char* what;
        std::string switches;
        int want; // -1: refused as short
    };
    const std::string f = "\"" + std::to_string(TBX_D_MPI_MON_FUNC_MPR_ADD_DEV_NODE) + "\"";
    const std::vector<Case> cases = {
        {"count beyond the reply", "\"count_extra\": 3, \"cut\": {}", 5},
        {"last entry one byte short", "\"count_extra\": 0, \"cut\": {" + f + ": 1}", 4},
        {"reply of 379 bytes", "\"count_extra\": 0, \"cut\": {" + f + ": 201}", -1},
    };
    for (const Case& c : cases) {
        Set(c.switches);
        // Exactly the room asked for, on the heap: a write past it is caught.
        auto nodes = std::make_unique<_TBX_S_MPI_MON_DEV_NODE[]>(5);
        nodes[0].dwNodeId = 0xABCD;
        int count = -1;
        const int ret = AddDev(a, nodes.get(), &count);
        if (c.want < 0) {
            EXPECT_EQ(ret, 0) << c.what;
            const LastError e = GetLastError();
            EXPECT_EQ(e.code, 1) << c.what;
            EXPECT_EQ(e.text, "iRespDataLen error") << c.what;
            EXPECT_EQ(count, -1) << c.what;
            // The sentinel proves a refused short reply writes no node.
            EXPECT_EQ(nodes[0].dwNodeId, 0xABCDu) << c.what;
        } else {
            EXPECT_EQ(ret, 1) << c.what << ": " << GetLastError().text;
            EXPECT_EQ(count, c.want) << c.what;
        }
    }

    // A server answering more entries than the caller made room for.
    Set("\"count_extra\": 0, \"cut\": {}");
    // A 380-byte head with the entry count at 376, followed by 40-byte entries. Each entry holds
    // its node id at its start and a 32-byte name at +8.
    std::vector<uint8_t> body(380 + 8 * 40, 0);
    tbxbo::Put32(body.data() + 376, 8);
    for (uint32_t i = 0; i < 8; ++i) {
        tbxbo::Put32(body.data() + 380 + i * 40, 500 + i);
        tbxbo::PutText(body.data() + 388 + i * 40, ("many-" + std::to_string(i)).c_str(), 32);
    }
    // Replaces the server's reply to the add request with this body; it claims 8 entries while the
    // caller has room for 5.
    server_.Command("{\"cmd\": \"answer\", \"func\": " + std::to_string(TBX_D_MPI_MON_FUNC_MPR_ADD_DEV_NODE) +
                    ", \"body\": \"" + clienttest::Hex(body) + "\"}");
    auto nodes = std::make_unique<_TBX_S_MPI_MON_DEV_NODE[]>(5);
    int count = 0;
    ASSERT_EQ(AddDev(a, nodes.get(), &count), 1) << GetLastError().text;
    // Only the 5 entries that fit are returned, ending at id 504. Node 505 must not be cached
    // either, so the entries beyond the room are dropped, not stored.
    EXPECT_EQ(count, 5);
    EXPECT_EQ(nodes[4].dwNodeId, 504u);
    _TBX_S_MPI_MON_DEV_NODE none{};
    EXPECT_EQ(TBX_F_MPI_MON_CLT_PR_DevList_QueryDevNodeDataByNodeId_Lock(client(), 505, &none), 0);
}

TEST_F(DevAdd, ACameraAloneAndItsShortReply) {
    _TBX_S_MPI_MON_DEV_NODE cam{};
    const uint32_t parent = 1;
    // An empty password is accepted and shows as an empty DevUserPwd value.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_RAT_AddDirectCamera(client(), &parent, 2150, "Door", "192.168.1.9", 8000,
                                                    "admin", "", 2, 3, &cam),
              1)
        << GetLastError().text;
    EXPECT_EQ(cam.iNodeType, 2);
    EXPECT_EQ(cam.dwParentNodeId, 1u);
    EXPECT_STREQ(cam.sNodeName, "Door");
    const std::string conn = CachedConn(cam.sDevId);
    EXPECT_EQ(conn,
              "VendorId=2150,DevId=,DevIp=192.168.1.9,DevPort=8000,DevUserName=admin,DevUserPwd=,DevChNo=3,"
              "DevStreamNo=2");
    ExpectServerHasConn(conn);

    // Cutting one byte from the camera reply makes it short. The call must fail with code 1 and
    // leave the caller's node, marked with id 77, as it was.
    Set("\"cut\": {\"" + std::to_string(TBX_D_MPI_MON_FUNC_MPR_ADD_CAMERA_NODE) + "\": 1}");
    _TBX_S_MPI_MON_DEV_NODE untouched{};
    untouched.dwNodeId = 77;
    EXPECT_EQ(TBX_F_MPI_MON_CLT_RAT_AddP2pCloudCamera(client(), &parent, "Short", "dh0123456789", "admin", "",
                                                      0, 0, &untouched),
              0);
    const LastError e = GetLastError();
    EXPECT_EQ(e.code, 1);
    EXPECT_EQ(e.text, "iRespDataLen error");
    EXPECT_EQ(untouched.dwNodeId, 77u);
}

// The DVR's modify rewrites the string of the DVR and of every camera, each keeping its own
// channel. Then the KPS modify changes every stream, and the camera-only modify moves camera 2 to
// channel 9.
TEST_F(DevAdd, ModifyingADvrRewritesEveryCamerasStringAndKeepsTheirChannels) {
    const std::vector<_TBX_S_MPI_MON_DEV_NODE> dvr = AddDvr("DVR");
    const uint32_t id = dvr[0].dwNodeId;
    // Without the set-stream flag the stream stays 1.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_RAT_ModifyP2pCloudDev(client(), &id, "xm9999999999", "boss", "n3w", 0, 7), 1)
        << GetLastError().text;
    for (int i = 0; i < 5; ++i) {
        const std::string conn = CachedConn(dvr[static_cast<size_t>(i)].sDevId);
        std::map<std::string, std::string> p = Pairs(conn);
        EXPECT_EQ(p["DevId"], "xm9999999999") << i;
        EXPECT_EQ(p["DevUserName"], "boss") << i;
        EXPECT_EQ(p["DevUserPwd"], "n3w") << i;
        EXPECT_EQ(p["DevChNo"], std::to_string(i == 0 ? 4 : i - 1)) << i;
        EXPECT_EQ(p["DevStreamNo"], "1") << i;
        ExpectServerHasConn(conn);
    }
    // With it, every stream changes; a camera given a channel takes it.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_KPS_ModifyP2pDevConnParam(client(), id, dvr[0].sDevId, "xm8888888888", "u2",
                                                          "p2", 1, 0),
              1)
        << GetLastError().text;
    const uint32_t camId = dvr[2].dwNodeId;
    ASSERT_EQ(
        TBX_F_MPI_MON_CLT_RAT_ModifyCloudStreamCamera(client(), &camId, "xm8888888888", "u2", "p2", 9, 0, 0),
        1);
    for (int i = 0; i < 5; ++i) {
        const std::string conn = CachedConn(dvr[static_cast<size_t>(i)].sDevId);
        std::map<std::string, std::string> p = Pairs(conn);
        EXPECT_EQ(p["DevId"], "xm8888888888") << i;
        EXPECT_EQ(p["DevUserPwd"], "p2") << i;
        EXPECT_EQ(p["DevStreamNo"], "0") << i;
        EXPECT_EQ(p["DevChNo"], std::to_string(i == 0 ? 4 : (i == 2 ? 9 : i - 1))) << i;
        ExpectServerHasConn(conn);
    }

    // A direct device: a new address and port; a cloud-id modify of it is refused.
    std::vector<_TBX_S_MPI_MON_DEV_NODE> direct(2);
    int count = 0;
    ASSERT_EQ(TBX_F_MPI_MON_CLT_RAT_AddDirectDev(client(), nullptr, 2020, "Gate", "10.1.2.3", 37777, "root",
                                                 "x", 0, 1, 2 * sizeof(_TBX_S_MPI_MON_DEV_NODE),
                                                 direct.data(), &count),
              1);
    const uint32_t gate = direct[0].dwNodeId;
    // A port of 0 is refused for a direct device, as it is when adding one.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_RAT_ModifyDirectDev(client(), &gate, 0, "10.9.9.9", 0, "root", "y", 0, 0), 0);
    EXPECT_EQ(GetLastError().text, "参数错误：in_usDevPort.");
    ASSERT_EQ(TBX_F_MPI_MON_CLT_RAT_ModifyDirectDev(client(), &gate, 0, "10.9.9.9", 81, "root", "y", 0, 0), 1)
        << GetLastError().text;
    const std::string conn = CachedConn(direct[1].sDevId);
    EXPECT_EQ(conn, "VendorId=2020,DevId=,DevIp=10.9.9.9,DevPort=81,DevUserName=root,DevUserPwd=y,DevChNo=0,"
                    "DevStreamNo=0");
    ExpectServerHasConn(conn);
}

// The files of the folder, read whole.
std::string ReadFolder(const std::filesystem::path& dir) {
    // A directory error stops the walk quietly, returning whatever was read up to that point.
    std::string all;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec)) {
            std::ifstream in(it->path(), std::ios::binary);
            all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    return all;
}

// The text of this program's log folder: the temporary log folder holding the marker.
std::string ReadOwnLog(const std::string& marker) {
    // Searches folders starting "tbx-log-" under TMPDIR (or /tmp when it is unset or empty), then
    // folders starting "log-" under the build's test-tmp dir. The first folder whose files contain
    // the marker wins, and "" means none did.
    const char* tmp = std::getenv("TMPDIR");
    const std::vector<std::pair<std::filesystem::path, std::string>> bases = {
        {tmp != nullptr && tmp[0] != 0 ? tmp : "/tmp", "tbx-log-"},
        {std::filesystem::path(TBX_BINARY_DIR) / "test-tmp", "log-"}};
    for (const auto& [base, prefix] : bases) {
        std::error_code ec;
        for (std::filesystem::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
            // rfind with position 0 only matches at the start, so this tests for the prefix.
            if (it->path().filename().string().rfind(prefix, 0) != 0) {
                continue;
            }
            std::string text = ReadFolder(it->path());
            if (text.find(marker) != std::string::npos) {
                return text;
            }
        }
    }
    return "";
}

// The add and modify requests tell success by their result alone: no success text in either
// language. A device-tree request beside them (deleting a node) still shows its own.
TEST_F(DevAdd, TheseRequestsShowNoSuccessText) {
    tbxtest::LogCapture log;
    const std::vector<_TBX_S_MPI_MON_DEV_NODE> dvr = AddDvr("Quiet");
    const uint32_t id = dvr[0].dwNodeId;
    _TBX_S_MPI_MON_DEV_NODE cam{};
    AddArgs a;
    a.channels = 3;
    ASSERT_EQ(AddCamera(a, &cam), 1) << GetLastError().text;
    ASSERT_EQ(TBX_F_MPI_MON_CLT_KPS_ModifyCommonDevAndCamera(client(), cam.dwNodeId, "xm0123456789", "", 0,
                                                             "admin", "pw2", 1, 0, 0),
              1)
        << GetLastError().text;
    ASSERT_EQ(TBX_F_MPI_MON_CLT_KPS_ModifyP2pDevConnParam(client(), id, dvr[0].sDevId, "xm0123456789",
                                                          "admin", "pw3", 0, 0),
              1)
        << GetLastError().text;
    _TBX_S_MPI_MON_DEV_NODE dir{};
    ASSERT_EQ(TBX_F_MPI_MON_CLT_KPS_AddCatalogNode(client(), 1, "Quiet room", &dir), 1)
        << GetLastError().text;
    ASSERT_EQ(TBX_F_MPI_MON_CLT_KPS_ModifyNodeName(client(), dir.dwNodeId, "Still quiet"), 1)
        << GetLastError().text;
    // The adds, the modifies, the catalog add and the rename together must log neither success
    // text.
    EXPECT_EQ(log.Count("success!"), 0);
    EXPECT_EQ(log.Count("\xE6\x88\x90\xE5\x8A\x9F!"), 0); // 成功!
    ASSERT_EQ(TBX_F_MPI_MON_CLT_KPS_DeleteCommonDev(client(), dir.dwNodeId), 1) << GetLastError().text;
    // The delete alone must log exactly one success text, in either language.
    EXPECT_EQ(log.Count("success!") + log.Count("\xE6\x88\x90\xE5\x8A\x9F!"), 1);
}

TEST_F(DevAdd, DevicePasswordsNeverReachTheLog) {
    // Writes the log to file, including info lines, so any password written in a log line would
    // show in the folder.
    TBX_F_LOG_SR_SetIfWriteLogToFile(1);
    TBX_F_LOG_SR_SetIfShowInfoWriteFile(1);
    // Every call uses a distinct password, so each search below checks one request path.
    const std::vector<_TBX_S_MPI_MON_DEV_NODE> dvr = AddDvr("Logged", "AddPw7q");
    const uint32_t id = dvr[0].dwNodeId;
    ASSERT_EQ(
        TBX_F_MPI_MON_CLT_RAT_ModifyP2pCloudDev(client(), &id, "xm0123456789", "admin", "ModPw7q", 1, 1), 1);
    ASSERT_EQ(TBX_F_MPI_MON_CLT_KPS_ModifyP2pDevConnParam(client(), id, dvr[0].sDevId, "xm0123456789",
                                                          "admin", "P2pPw7q", 0, 0),
              1);
    _TBX_S_MPI_MON_DEV_NODE cam{};
    ASSERT_EQ(TBX_F_MPI_MON_CLT_RAT_AddDirectCamera(client(), nullptr, 2020, "C", "10.0.0.2", 80, "admin",
                                                    "CamPw7q", 0, 0, &cam),
              1);
    // Refused and failed requests log too.
    server_.Command("{\"cmd\": \"answer\", \"func\": " +
                    std::to_string(TBX_D_MPI_MON_FUNC_MPR_MODIFY_DEV_CONN_PARAM) + ", \"result\": 13}");
    EXPECT_EQ(
        TBX_F_MPI_MON_CLT_RAT_ModifyP2pCloudDev(client(), &id, "xm0123456789", "admin", "BadPw7q", 0, 0), 0);
    EXPECT_EQ(
        TBX_F_MPI_MON_CLT_RAT_ModifyP2pCloudDev(client(), &id, "xm0123456789", "admin", "Bad,Pw7q", 0, 0), 0);
    // The process id makes the marker unique, so ReadOwnLog picks this run's folder and not
    // another process's.
    const std::string marker = "devadd-log-marker-" + std::to_string(getpid());
    TBX_F_LOG_SR_WriteLog(marker.c_str(), 2);
    TBX_F_LOG_SR_SetIfShowInfoWriteFile(0);

    const std::string logs = ReadOwnLog(marker);
    ASSERT_FALSE(logs.empty()) << "no log folder holds the marker";
    for (const char* pwd : {"AddPw7q", "ModPw7q", "P2pPw7q", "CamPw7q", "BadPw7q", "Bad,Pw7q"}) {
        EXPECT_EQ(logs.find(pwd), std::string::npos) << pwd;
    }
}

} // namespace
