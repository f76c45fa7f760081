// The shared client's start-up and login over the real client core against the simulated
// platform server (peers/platform_server.py): HOME and the XDG folders in a temporary folder,
// the core's files served by the shared client's file service, the log in files of a
// temporary folder. The server reports what the login carried; the core's configuration
// file, where the login's parameter record is kept, is read by the store's independent
// python reading (tests/client/filestore_codec.py).
#include "DEVEvizuv.h"

#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_Client.h"
#include "TBX_MPI_MON_MnLocalDevSave.h"
#include "TBX_SYS_ByteOrder.h"
#include "client_peer_helper.h"
#include "facade_peer_support.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using facadetest::AuthIsEntry;

const char kUser[] = "alice";
const char kPassword[] = "Alice-pw-7731";
const char kSerial[] = "C02XK1ABJGH5";

facadetest::HomeFolders* g_folders =
    static_cast<facadetest::HomeFolders*>(::testing::AddGlobalTestEnvironment(new facadetest::HomeFolders));

// Every log line written so far, all files of the log folder.
std::string LogText() {
    std::string all;
    for (const auto& e : std::filesystem::directory_iterator(g_folders->logDir())) {
        std::ifstream in(e.path(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        all += text.str();
    }
    return all;
}

bool LogHas(const std::string& text) {
    return clienttest::WaitUntil([&] { return LogText().find(text) != std::string::npos; }, 5000);
}

class Server {
  public:
    bool Start() {
        const std::string tree =
            "{\"users\": {\"alice\": {\"password\": \"" + std::string(kPassword) +
            "\", \"nodes\": [{\"id\": 1, \"parent\": 0, \"type\": 0, \"name\": \"Site\"}]}}}";
        const std::string path = dir_.file("tree.json");
        if (!tbxtest::WriteFile(path, std::vector<uint8_t>(tree.begin(), tree.end()))) {
            return false;
        }
        unsigned port = 0;
        unsigned control = 0;
        const std::string first = proc_.Start("platform_server.py", {"serve", "--tree", path});
        if (sscanf(first.c_str(), "PORT %u CONTROL %u", &port, &control) != 2) {
            return false;
        }
        port_ = static_cast<uint16_t>(port);
        return true;
    }
    uint16_t port() const { return port_; }
    std::vector<std::string> Lines(const std::string& prefix) const { return proc_.LinesWith(prefix); }
    // The server's lines come through a pipe: the client may have its answer before the test
    // has the line.
    bool WaitLines(const std::string& prefix, size_t count) const {
        return clienttest::WaitUntil([&] { return Lines(prefix).size() >= count; }, 5000);
    }

  private:
    tbxtest::TempDir dir_;
    clienttest::PeerProcess proc_;
    uint16_t port_ = 0;
};

class ShareClientLogin : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        clienttest::UseLoopbackNetwork();
        DEVEvizuv* c = DEVEvizuv::shareClient();
        ASSERT_EQ(c->initClient(), 0);
        // The environment keeps its records in its queue; the test reads them from files.
        TBX_F_LOG_SR_SetIfWriteLogToFile(1);
        clienttest::UseAuthAddrReader(&AuthIsEntry);
    }
    static void TearDownTestSuite() {
        TBX_F_MPI_MON_CLT_StopClient();
        clienttest::UseAuthAddrReader(nullptr);
    }
    void SetUp() override {
        ASSERT_TRUE(server_.Start());
        c_ = DEVEvizuv::shareClient();
        // Each test starts from a clean installation: no cached server or login.
        TBX_F_MPI_MON_CLT_StopClient();
        for (const auto& e : std::filesystem::directory_iterator(c_->fileService().folder())) {
            std::filesystem::remove(e.path());
        }
        c_->setClient(nullptr);
        c_->setAddress("127.0.0.1");
        c_->setPort(server_.port());
        c_->setLanguage("English");
        c_->setCustomFlag("macclient");
        c_->setDeviceFlag(kSerial);
        c_->startServer();
    }
    void TearDown() override {
        const std::string log = LogText();
        EXPECT_EQ(log.find(kPassword), std::string::npos) << "a password in the log";
        EXPECT_EQ(log.find(DEVEvizuv::kClientToken), std::string::npos) << "the token in the log";
    }
    static _TBX_S_MPI_MON_CLIENT_DATA* Record() {
        return pClientEnvData != nullptr ? pClientEnvData->pClientData : nullptr;
    }

    Server server_;
    DEVEvizuv* c_ = nullptr;
};

TEST_F(ShareClientLogin, LogsInWithTheClientsOwnParameters) {
    ASSERT_NE(Record(), nullptr) << "startServer made the core's record";
    EXPECT_EQ(c_->client(), nullptr);
    _TBX_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM rights{};
    c_->setUser(kUser);
    c_->setPassword(kPassword);
    ASSERT_EQ(c_->loginEx(&rights), 0);
    EXPECT_EQ(c_->client(), Record());
    EXPECT_TRUE(c_->isLoginOK());
    EXPECT_TRUE(c_->isConnected());
    EXPECT_EQ(c_->getClientDiscause(), 0);
    EXPECT_EQ(DEVEvizuv::devicePromptCount(), 0);

    // What the server read from the login request.
    ASSERT_TRUE(server_.WaitLines("LOGIN ", 1));
    ASSERT_EQ(server_.Lines("LOGIN ").size(), 1u);
    EXPECT_EQ(server_.Lines("LOGIN ").back(), "LOGIN alice 0");
    const std::vector<std::string> params = server_.Lines("LOGIN_PARAMS ");
    ASSERT_EQ(params.size(), 1u);
    EXPECT_EQ(params[0], std::string("LOGIN_PARAMS alice {\"client_id\": \"") + kSerial +
                             "\", \"client_type\": 7, \"custom_flag\": \"macclient\", \"language\": "
                             "\"English\", \"owner\": \"\", \"push_token\": \"zavidoza\", \"version\": "
                             "\"v2.4.12\"}");

    // The whole parameter record, program version and model included, as the core keeps it.
    std::string out;
    ASSERT_EQ(tbxtest::RunCommand("python3 '" + tbxtest::SourceDir() +
                                      "/tests/client/filestore_codec.py' read '" +
                                      c_->fileService().folder() + "/" TBX_D_MPI_MON_MNLD_CFG_FILE_NAME "' " +
                                      std::to_string(TBX_D_MPI_MON_MNLD_FILE_MASK) + " config",
                                  &out),
              0)
        << out;
    for (const std::string& field :
         {std::string("user=alice "), std::string("client=") + kSerial + " ", std::string("clienttype=7 "),
          std::string(" devmodel= "), std::string(" progver=") + TBX_PROGRAM_VERSION + " ",
          std::string(" lang=English "), std::string(" custom=macclient "), std::string(" token=zavidoza "),
          std::string(" verno=v2.4.12 ")}) {
        EXPECT_NE(out.find(field), std::string::npos) << field << " in " << out;
    }
    EXPECT_EQ(out.find(kPassword), std::string::npos) << "the password is not kept";

    // Logout ends the login on the server and forgets the record.
    EXPECT_EQ(c_->logout(), 0);
    EXPECT_EQ(c_->client(), nullptr);
    EXPECT_FALSE(c_->isLoginOK());
    EXPECT_TRUE(clienttest::WaitUntil([&] { return !server_.Lines("LOGOUT alice").empty(); }, 5000));
    EXPECT_EQ(c_->logout(), -1);
    EXPECT_EQ(c_->disconnectServer(), 0);
}

TEST_F(ShareClientLogin, FailuresGiveTheirCodesAndLeaveNoClient) {
    struct Case {
        const char* what;
        std::string address;
        uint16_t port; // 0: the server's
        std::string user;
        std::string password;
        std::string deviceFlag;
        int code;
        const char* logged; // the line lastErrorCode writes, or ""
        size_t serverLogins;
    };
    const std::string longUser(32, 'u');
    const std::string longAddress(128, '1');
    const Case cases[] = {
        {"closed port", "127.0.0.1", clienttest::ClosedTcpPort(), kUser, kPassword, kSerial, 2,
         "Error(   2):Connect server fail.", 0},
        {"address too long for its field", longAddress, 0, kUser, kPassword, kSerial, 2, "in_pServerAddr", 0},
        {"no serial number", "127.0.0.1", 0, kUser, kPassword, "", 12, "in_pClientId", 0},
        {"user too long for its field", "127.0.0.1", 0, longUser, kPassword, kSerial, 12,
         "DEVEvizuv loginEx user too long fail.", 0},
        {"wrong password", "127.0.0.1", 0, kUser, "wrong-pw", kSerial, 102,
         "Error( 102):User login failed because: Wrong password.", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c_->setAddress(c.address);
        c_->setPort(c.port != 0 ? c.port : server_.port());
        c_->setDeviceFlag(c.deviceFlag);
        EXPECT_EQ(c_->loginWithUser(c.user, c.password), c.code);
        EXPECT_EQ(c_->user(), c.user);
        EXPECT_EQ(c_->client(), nullptr);
        EXPECT_FALSE(c_->isLoginOK());
        EXPECT_TRUE(LogHas(c.logged));
        EXPECT_TRUE(server_.WaitLines("LOGIN ", c.serverLogins));
        EXPECT_EQ(server_.Lines("LOGIN ").size(), c.serverLogins);
    }
    ASSERT_EQ(server_.Lines("LOGIN "), std::vector<std::string>{"LOGIN alice 4"});

    // The next login takes up the record the failed one left.
    _TBX_S_MPI_MON_CLIENT_DATA* kept = Record();
    ASSERT_NE(kept, nullptr);
    c_->setDeviceFlag(kSerial);
    ASSERT_EQ(c_->loginWithUser(kUser, kPassword), 0);
    EXPECT_EQ(c_->client(), kept);
    EXPECT_EQ(Record(), kept);
    ASSERT_TRUE(server_.WaitLines("LOGIN ", 2));
    EXPECT_EQ(server_.Lines("LOGIN ").back(), "LOGIN alice 0");
}

TEST_F(ShareClientLogin, LastErrorCodeIsTheCallingThreads) {
    c_->setDeviceFlag("");
    ASSERT_EQ(c_->loginWithUser(kUser, kPassword), 12);
    EXPECT_EQ(c_->lastErrorCode(), 12);
    int other = -2;
    std::thread([&] { other = c_->lastErrorCode(); }).join();
    EXPECT_EQ(other, 0) << "another thread has no error of its own";

    // A thread's own failure is its own; the first thread's code stays as it was.
    int failed = -2;
    std::thread([&] {
        c_->setPort(clienttest::ClosedTcpPort());
        failed = c_->loginWithUser(kUser, kPassword) == 2 ? c_->lastErrorCode() : -3;
    }).join();
    EXPECT_EQ(failed, 2);
    EXPECT_EQ(c_->lastErrorCode(), 12);
}

} // namespace
