// One table of interface calls run twice: online against the simulated platform server and
// offline against the local-list dispatcher. Both runs must succeed call by call and leave
// device trees of the same shape with the same connection strings; the offline lists must
// then read back from their files in a fresh record.
#include "TBX_MPI_MON_Client.h"
#include "TBX_MPI_MON_DevAddRequ.h"
#include "TBX_MPI_MON_DevTreeRequ.h"
#include "TBX_MPI_MON_MnLocalDevSave.h"
#include "TBX_MPI_MON_PrDevList.h"
#include "TBX_MPI_MON_PrDevRequ.h"
#include "TBX_MPI_MON_PrLogin.h"
#include "client_host_helper.h"
#include "client_peer_helper.h"
#include "client_platform_helper.h"
#include "client_record_helper.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using clienttest::FileEnv;
using clienttest::GetLastError;
using clienttest::PlatformServer;
using clienttest::Record;

// A node as the tree shows it: its type, its parent's place in the tree, its name, and the
// connection string of its device.
struct Shape {
    int type;
    int parentAt; // -1 at the top
    std::string name;
    std::string conn;
    bool operator==(const Shape&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Shape& s) {
    return os << "{" << s.type << ", " << s.parentAt << ", " << s.name << ", " << s.conn << "}";
}

std::vector<Shape> TreeShape(_TBX_S_MPI_MON_CLIENT_DATA* client) {
    std::vector<_TBX_S_MPI_MON_DEV_NODE> nodes;
    TBX_F_MPI_MON_CLT_PR_DevList_Lock(client);
    for (auto* item = client->pDevListHead; item != nullptr; item = item->pNext) {
        nodes.push_back(item->stNode);
    }
    TBX_F_MPI_MON_CLT_PR_DevList_Unlock(client);
    std::map<uint32_t, int> at;
    for (size_t i = 0; i < nodes.size(); ++i) {
        at[nodes[i].dwNodeId] = static_cast<int>(i);
    }
    std::vector<Shape> out;
    for (const auto& n : nodes) {
        _TBX_S_MPI_MON_DEV_INFO info{};
        std::string conn;
        if (n.sDevId[0] != '\0' && TBX_F_MPI_MON_CLT_AtSrvQueryDevInfo(client, n.sDevId, &info) == 1) {
            conn = info.sConnParam;
        }
        const auto parent = at.find(n.dwParentNodeId);
        out.push_back({n.iNodeType, parent == at.end() ? -1 : parent->second, n.sNodeName, conn});
    }
    return out;
}

// The table: each step's name and its call on a logged-in record; ids found on the way are
// kept in the run's state.
struct RunState {
    _TBX_S_MPI_MON_CLIENT_DATA* client;
    uint32_t home = 0;
    std::vector<_TBX_S_MPI_MON_DEV_NODE> dvr = std::vector<_TBX_S_MPI_MON_DEV_NODE>(5);
    _TBX_S_MPI_MON_DEV_NODE camera{};
};

struct Step {
    const char* name;
    std::function<int(RunState&)> call;
};

const std::vector<Step>& Steps() {
    static const std::vector<Step> steps = {
        {"login",
         [](RunState& r) {
             const _TBX_S_MPI_MON_USER_LOGIN_PR_IN_PARAM in = clienttest::LoginParams();
             uint32_t reason = 0;
             return TBX_F_MPI_MON_CLT_PR_LoginEx(r.client, "alice", "pw", "c", &in, nullptr, &reason);
         }},
        {"device list", [](RunState& r) { return TBX_F_MPI_MON_CLT_PR_DownloadUserDevList(r.client); }},
        {"add directory",
         [](RunState& r) {
             _TBX_S_MPI_MON_DEV_NODE node{};
             const int ok = TBX_F_MPI_MON_CLT_KPS_AddCatalogNode(r.client, 0, "Home", &node);
             r.home = node.dwNodeId;
             return ok;
         }},
        {"add a 4-channel DVR",
         [](RunState& r) {
             int count = 0;
             const int ok = TBX_F_MPI_MON_CLT_RAT_AddP2pCloudDev(
                 r.client, &r.home, "Shop", "xm0123456789", "admin", "pw", 1, 4,
                 static_cast<int32_t>(r.dvr.size() * sizeof(_TBX_S_MPI_MON_DEV_NODE)), r.dvr.data(), &count);
             return ok == 1 && count == 5 ? 1 : 0;
         }},
        {"add camera",
         [](RunState& r) {
             return TBX_F_MPI_MON_CLT_RAT_AddP2pCloudCamera(r.client, &r.home, "Door", "xm9876543210",
                                                            "admin", "pw2", 0, 0, &r.camera);
         }},
        {"rename",
         [](RunState& r) {
             return TBX_F_MPI_MON_CLT_KPS_ModifyNodeName(r.client, r.dvr[2].dwNodeId, "Till");
         }},
        {"modify strings",
         [](RunState& r) {
             return TBX_F_MPI_MON_CLT_RAT_ModifyP2pCloudDev(r.client, &r.dvr[0].dwNodeId, "xm0123456789",
                                                            "root", "new-pw", 1, 0);
         }},
        {"query info",
         [](RunState& r) {
             _TBX_S_MPI_MON_DEV_INFO info{};
             return TBX_F_MPI_MON_CLT_AtSrvQueryDevInfo(r.client, r.dvr[1].sDevId, &info) == 1 &&
                            std::string(info.sConnParam).find("DevUserPwd=new-pw") != std::string::npos
                        ? 1
                        : 0;
         }},
        {"delete",
         [](RunState& r) { return TBX_F_MPI_MON_CLT_KPS_DeleteCommonDev(r.client, r.camera.dwNodeId); }},
    };
    return steps;
}

std::vector<Shape> RunSteps(_TBX_S_MPI_MON_CLIENT_DATA* client) {
    RunState run{client};
    for (const Step& s : Steps()) {
        EXPECT_EQ(s.call(run), 1) << s.name << ": " << GetLastError().text;
    }
    return TreeShape(client);
}

TEST(OfflineDifferential, TheSameCallsGiveTheSameTreeOnlineAndOffline) {
    clienttest::UseLoopbackNetwork();
    std::vector<Shape> online;
    {
        FileEnv files;
        PlatformServer server;
        ASSERT_TRUE(server.Start(R"({"users": {"alice": {"password": "pw", "nodes": []}}})"));
        Record rec("127.0.0.1", server.port());
        ASSERT_TRUE(rec.ok());
        ASSERT_TRUE(clienttest::ConnectPlatform(rec.get(), server.port()));
        online = RunSteps(rec.get());
    }
    FileEnv files;
    std::vector<Shape> offline;
    {
        Record rec("127.0.0.1", 18300, 1);
        ASSERT_TRUE(rec.ok());
        ASSERT_EQ(TBX_F_MPI_MON_CLT_ConnectServer(rec.get(), 0), 1);
        offline = RunSteps(rec.get());
    }
    // Home, the DVR with its four cameras (the second renamed, each keeping its channel), the
    // lone camera deleted.
    ASSERT_EQ(online.size(), 6u);
    EXPECT_NE(online[3].conn.find("DevChNo=1,"), std::string::npos);
    EXPECT_EQ(online[0].name, "Home");
    EXPECT_EQ(online[3].name, "Till");
    EXPECT_EQ(offline, online);

    // A fresh offline record reads the same lists from their files.
    Record again("127.0.0.1", 18300, 1);
    ASSERT_TRUE(again.ok());
    ASSERT_EQ(TBX_F_MPI_MON_CLT_ConnectServer(again.get(), 0), 1);
    RunState run{again.get()};
    for (size_t i = 0; i < 2; ++i) { // login, device list
        ASSERT_EQ(Steps()[i].call(run), 1) << Steps()[i].name << ": " << GetLastError().text;
    }
    EXPECT_EQ(TreeShape(again.get()), online);
}

} // namespace
