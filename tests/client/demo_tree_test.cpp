// The demo of scripts/run: its tree file (peers/demo/tree.json), with the devices' ports filled
// in as scripts/run fills them, is served by the simulated platform server, and a typed login
// of the demo user brings the whole demo tree, each device's connection string one the
// camera layer reads (address, filled port, user, channel).
#include "TBX_MPI_MON_PrDevList.h"
#include "TBX_MPI_MON_PrLogin.h"
#include "TBX_MPI_MON_VendorConnParam.h"
#include "client_platform_helper.h"
#include "client_record_helper.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using clienttest::FileEnv;
using clienttest::PlatformServer;
using clienttest::Record;

// The ports the fill step writes into the tree. Every DVR node must read back kDvrPort and the
// gate camera kIpcamPort, through both the node list and the parsed connection strings.
const uint16_t kDvrPort = 40001;
const uint16_t kIpcamPort = 40002;

// Single quotes keep a path with spaces as one shell word in RunCommand; a path that itself holds
// a single quote would split the command.
std::string Quoted(const std::string& s) {
    return "'" + s + "'";
}

// The system interpreter starts fastest; any python3 will do.
std::string DemoTool() {
    // Falls back to whatever python3 the shell finds on PATH when /usr/bin/python3 is not
    // executable.
    const std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    return python + " " + Quoted(tbxtest::SourceDir() + "/peers/demo/demo_tree.py");
}

// The unfilled tree file. The account and fill subcommands both read it, and neither test writes
// to it.
std::string DemoFile() {
    return tbxtest::SourceDir() + "/peers/demo/tree.json";
}

// One expected row of the demo tree, in the order the device list returns it. A port of 0 marks
// the directory, which expects vendor id 0 and has no device parameters.
struct DemoNode {
    uint32_t id;
    uint32_t parent;
    int type;
    const char* name;
    uint16_t port; // 0: no device
    int channel;
};

// Gets the demo account from the tool, fills the ports into a temporary copy of the tree file and
// serves that copy. It then checks that a wrong password is refused, logs in and compares the tree
// and each device's connection string with the expected rows.
TEST(DemoTree, TheFilledDemoFileLogsTheDemoUserInWithTheDemoTree) {
    tbxtest::TempDir dir;
    std::string account;
    // The account subcommand prints "user password" on one line. The split at the first space
    // leaves any later spaces in the password, and the trailing newlines are stripped below.
    ASSERT_EQ(tbxtest::RunCommand(DemoTool() + " account " + Quoted(DemoFile()), &account), 0);
    const size_t blank = account.find(' ');
    ASSERT_NE(blank, std::string::npos) << account;
    const std::string user = account.substr(0, blank);
    std::string password = account.substr(blank + 1);
    while (!password.empty() && password.back() == '\n') {
        password.pop_back();
    }

    // The filled copy goes into the temporary directory, so the tree file under the source dir
    // keeps its unfilled ports.
    const std::string filled = dir.file("demo-tree.json");
    ASSERT_EQ(tbxtest::RunCommand(DemoTool() + " fill " + Quoted(DemoFile()) + " " + Quoted(filled) +
                                  " dvr=" + std::to_string(kDvrPort) +
                                  " ipcam=" + std::to_string(kIpcamPort)),
              0);
    const std::vector<uint8_t> text = tbxtest::ReadFile(filled);
    ASSERT_FALSE(text.empty());

    FileEnv files;
    PlatformServer server;
    clienttest::UseLoopbackNetwork();
    ASSERT_TRUE(server.Start(std::string(text.begin(), text.end())));
    auto rec = std::make_unique<Record>("127.0.0.1", server.port());
    ASSERT_TRUE(rec->ok());
    ASSERT_TRUE(clienttest::ConnectPlatform(rec->get(), server.port()));

    // A wrong password is refused: the file's password is the one that counts.
    const _TBX_S_MPI_MON_USER_LOGIN_PR_IN_PARAM in = clienttest::LoginParams();
    _TBX_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM out{};
    uint32_t reason = 0;
    // A refused login returns 0; the password with an extra character must not match.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_PR_LoginEx(rec->get(), user.c_str(), (password + "x").c_str(), "client-1",
                                           &in, &out, &reason),
              0);
    // The real login uses a fresh record and a new platform connection, not the one the refused
    // login used.
    rec = std::make_unique<Record>("127.0.0.1", server.port());
    ASSERT_TRUE(clienttest::ConnectPlatform(rec->get(), server.port()));
    out = {};
    ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_LoginEx(rec->get(), user.c_str(), password.c_str(), "client-1", &in, &out,
                                           &reason),
              1)
        << "reason " << reason;
    EXPECT_EQ(server.Logins().back(), "LOGIN " + user + " 0");
    EXPECT_EQ(out.dwIfAllPop, 1u) << "the demo user owns its devices";

    // A directory holding a four-channel DVR and an IP camera.
    const std::vector<DemoNode> expected = {
        {1, 0, 0, "Demo site", 0, 0},
        {2, 1, 1, "Front office DVR", kDvrPort, 4},
        {3, 2, 2, "Entrance", kDvrPort, 0},
        {4, 2, 2, "Hall", kDvrPort, 1},
        {5, 2, 2, "Stairs", kDvrPort, 2},
        {6, 2, 2, "Yard", kDvrPort, 3},
        {7, 1, 3, "Gate camera", kIpcamPort, 0},
    };
    // The call allocates the node array; it is copied into a vector and then released with free.
    _TBX_S_MPI_MON_DEV_NODE* nodes = nullptr;
    int count = 0;
    TBX_F_MPI_MON_CLT_PR_LocalData_GetDevListToBuf(rec->get(), &nodes, &count);
    std::vector<_TBX_S_MPI_MON_DEV_NODE> got(nodes, nodes + count);
    free(nodes);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(got[i].dwNodeId, expected[i].id);
        EXPECT_EQ(got[i].dwParentNodeId, expected[i].parent);
        EXPECT_EQ(got[i].iNodeType, expected[i].type);
        EXPECT_EQ(std::string(got[i].sNodeName), expected[i].name);
        EXPECT_EQ(got[i].usVendorId, expected[i].port != 0 ? 2060 : 0);
    }

    // The devices' connection strings, as the camera layer reads them.
    _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM* params = nullptr;
    TBX_F_MPI_MON_CLT_PR_LocalData_GetDevParamListToBuf(rec->get(), &params, &count);
    std::vector<_TBX_S_SMP_COM_BODY_MONA_DEV_PARAM> devices(params, params + count);
    free(params);
    // Only the six device nodes have parameters, in tree order, so devices[i] pairs with
    // expected[i + 1]. The DVR itself expects channel 4 and its cameras 0 to 3.
    ASSERT_EQ(devices.size(), expected.size() - 1);
    for (size_t i = 0; i < devices.size(); ++i) {
        const DemoNode& e = expected[i + 1];
        SCOPED_TRACE(e.name);
        int vendor = 0, channel = -1, stream = -1;
        char devId[64], ip[64], devUser[64], devPwd[64];
        unsigned short port = 0;
        // Returns 1 when the string parses; every text output is written into a 64-byte buffer.
        ASSERT_EQ(TBX_F_MPI_MON_VCP_P2PGeneral_GetConnParam(
                      devices[i].sConnParam, &vendor, devId, sizeof devId, ip, sizeof ip, &port, devUser,
                      sizeof devUser, devPwd, sizeof devPwd, &channel, &stream),
                  1)
            << devices[i].sConnParam;
        EXPECT_EQ(vendor, 2060);
        EXPECT_STREQ(devId, "") << "reached directly, not through the cloud";
        EXPECT_STREQ(ip, "127.0.0.1");
        EXPECT_EQ(port, e.port);
        EXPECT_STREQ(devUser, "admin");
        EXPECT_EQ(channel, e.channel);
        EXPECT_EQ(stream, 0);
    }
}

TEST(DemoTree, FillingRefusesAMissingOrUnknownPort) {
    tbxtest::TempDir dir;
    const std::string out = dir.file("t.json");
    const std::string fill = DemoTool() + " fill " + Quoted(DemoFile()) + " " + Quoted(out);
    // Each list either leaves out ipcam, adds an unknown kind, or gives a port of 0 or 65536. The
    // tool must exit nonzero and leave the output reading back empty.
    for (const char* ports : {" dvr=1", " dvr=1 ipcam=2 spare=3", " dvr=1 ipcam=0", " dvr=1 ipcam=65536"}) {
        SCOPED_TRACE(ports);
        // Stderr is dropped so the expected refusals don't clutter the test output.
        EXPECT_NE(tbxtest::RunCommand(fill + ports + " 2>/dev/null"), 0);
        EXPECT_TRUE(tbxtest::ReadFile(out).empty()) << "nothing written";
    }
}

} // namespace
