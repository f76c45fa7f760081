// The shared client's account, log, arming and alarm-log calls over the real client core
// against the simulated platform server (peers/platform_server.py), which deciphers the
// passwords with its own code and keeps every packet it received. Registration bodies are
// read back by python3's struct at the offsets of the request; the alarm entries are packed
// by the server with struct. HOME, the XDG folders and the log go to a temporary folder.
#include "DEVEvizuv.h"

#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_AlarmLogRequ.h"
#include "TBX_MPI_MON_ArmRequ.h"
#include "TBX_MPI_MON_Client.h"
#include "TBX_MPI_MON_PushSetRequ.h"
#include "TBX_SYS_ByteOrder.h"
#include "client_peer_helper.h"
#include "facade_peer_support.h"
#include "client_platform_helper.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using facadetest::AuthIsEntry;

// The server's tree knows this user and password; TearDown checks the password never reaches the
// log.
const char kUser[] = "alice";
const char kPassword[] = "Alice-pw-7731";
// Sent as the device flag and as ClientID. It is also the notify parameter of type 1 in
// ArmInformationFillsTheItem.
const char kSerial[] = "C02XK1ABJGH5";
// Carried in arming and language requests and also checked absent from the log.
const char kToken[] = "tok-5f1e9a";
const char kDev[] = "DEV-0001";

// Registered at static initialization, before RUN_ALL_TESTS runs, so its folders exist for every
// suite; gtest owns and deletes the object.
facadetest::HomeFolders* g_folders =
    static_cast<facadetest::HomeFolders*>(::testing::AddGlobalTestEnvironment(new facadetest::HomeFolders));

// All files in the log folder are joined in directory iteration order, which is unspecified. This
// is only good for searching, not for reading lines in order.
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

// The zero-ended text of a received body's field.
std::string TextAt(const std::vector<uint8_t>& b, size_t off, size_t size) {
    // A field running past the body gives "<short>", which differs from any expected text, so the
    // check fails instead of reading out of bounds.
    if (off + size > b.size()) {
        return "<short>";
    }
    const auto* p = reinterpret_cast<const char*>(b.data() + off);
    return std::string(p, strnlen(p, size));
}

// Little-endian assembly; bytes 02 00 00 00 give 2. The top byte is widened to unsigned before the
// 24-bit shift. A body too short for four bytes gives INT32_MIN.
int32_t I32At(const std::vector<uint8_t>& b, size_t off) {
    if (off + 4 > b.size()) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(b[off] | b[off + 1] << 8 | b[off + 2] << 16 |
                                static_cast<uint32_t>(b[off + 3]) << 24);
}

// The server's users; alice's alarms are packed by the server into 244-byte entries.
std::string Tree() {
    // The r9 record belongs to another device, so queries for kDev see three records. The second
    // user's email_raw is 64 bytes with no zero, which fills the answer's field.
    return std::string("{\"users\": {\"alice\": {\"password\": \"") + kPassword +
           "\", \"email\": \"alice@example.test\", \"nodes\": [], \"alarms\": "
           "[{\"id\": \"r1\", \"dev_id\": \"DEV-0001\", \"name\": \"前门\", \"type\": 2, \"state\": 1,"
           " \"time\": [2024, 3, 9, 7, 5, 1], \"info\": \"移动侦测报警开始\"},"
           " {\"id\": \"r2\", \"dev_id\": \"DEV-0001\", \"name\": \"cam\", \"type\": 5, \"state\": 0,"
           " \"time\": [2024, 3, 10, 23, 59, 59], \"info\": \"探头报警\"},"
           " {\"id\": \"r3\", \"dev_id\": \"DEV-0001\", \"name\": \"cam\", \"type\": 7, \"state\": 2,"
           " \"time\": [2024, 12, 31, 0, 0, 0], \"info\": \"视频丢失报警\"},"
           " {\"id\": \"r9\", \"dev_id\": \"DEV-0009\", \"name\": \"gone\", \"type\": 1}]},"
           " \"bob\": {\"password\": \"b\", \"email_raw\": \"" +
           std::string(64, 'm') + "\", \"nodes\": []}}}";
}

// A clean installation (no cached server or login) on the server, the log checked for
// secrets at the end.
class ShareClientBase : public ::testing::Test {
  protected:
    // One core initialisation per suite. File logging is turned on so that TearDown has log files
    // to scan.
    static void SetUpTestSuite() {
        clienttest::UseLoopbackNetwork();
        ASSERT_EQ(DEVEvizuv::shareClient()->initClient(), 0);
        TBX_F_LOG_SR_SetIfWriteLogToFile(1);
        clienttest::UseAuthAddrReader(&AuthIsEntry);
    }
    static void TearDownTestSuite() {
        TBX_F_MPI_MON_CLT_StopClient();
        clienttest::UseAuthAddrReader(nullptr);
    }
    // The client is stopped and its handle dropped before the address and port change. startServer
    // then talks to this server with no login kept from an earlier test or suite.
    static void StartOn(clienttest::PlatformServer& server) {
        ASSERT_TRUE(server.Start(Tree()));
        DEVEvizuv* c = DEVEvizuv::shareClient();
        TBX_F_MPI_MON_CLT_StopClient();
        c->setClient(nullptr);
        c->setAddress("127.0.0.1");
        c->setPort(server.port());
        c->setLanguage("English");
        c->setCustomFlag("macclient");
        c->setDeviceFlag(kSerial);
        c->startServer();
    }
    // The wait only needs some log text to exist before the scan. A log that stays empty fails
    // here instead of passing the secret check trivially.
    void TearDown() override {
        EXPECT_TRUE(clienttest::WaitUntil([] { return !LogText().empty(); }, 5000))
            << "lines reach the log read here";
        const std::string log = LogText();
        // Includes the registration and change passwords used by the tests below, not only the
        // suite's own.
        for (const char* secret : {kPassword, "Jon-pw-2", "New-pw-42", kToken}) {
            EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in the log";
        }
    }
    DEVEvizuv* c_ = DEVEvizuv::shareClient();
};

// A server of its own for each test.
class ShareClientAccount : public ShareClientBase {
  protected:
    // A fatal failure in StartOn ends SetUp, so the test body does not run against a half-started
    // server.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartOn(server_)); }
    std::string Got() { return server_.Command("{\"cmd\": \"got\"}"); }
    // Clearing after the login leaves only the test's own packets for Received and Got to count.
    void Login() {
        ASSERT_EQ(c_->loginWithUser(kUser, kPassword), 0);
        server_.Command("{\"cmd\": \"clear\"}");
    }
    size_t Sent(uint32_t func) { return server_.Received(func).size(); }

    clienttest::PlatformServer server_;
};

// One server and one login for the whole suite (a login takes seconds); each test starts
// with the server's packets forgotten and leaves its canned answers removed.
class ShareClientArming : public ShareClientBase {
  protected:
    // Logging in takes seconds, so it is done once here. Every test in this fixture shares that
    // login and the one server.
    static void SetUpTestSuite() {
        ShareClientBase::SetUpTestSuite();
        g_server = new clienttest::PlatformServer();
        ASSERT_NO_FATAL_FAILURE(StartOn(*g_server));
        ASSERT_EQ(DEVEvizuv::shareClient()->loginWithUser(kUser, kPassword), 0);
    }
    // The base stops the client first, so the core no longer talks to the server when it is
    // deleted.
    static void TearDownTestSuite() {
        ShareClientBase::TearDownTestSuite();
        delete g_server;
        g_server = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(g_server, nullptr);
        // The login is shared, so a test that lost it would make every later arming test fail here
        // rather than with wrong codes.
        ASSERT_TRUE(c_->isLoginOK());
        server_.Command("{\"cmd\": \"clear\"}");
    }
    void TearDown() override {
        // These three functions get canned answers or changed reply shapes in the tests below. The
        // answers, reply shapes and arm counts are reset to the server's defaults so that each
        // test starts from the same replies.
        for (uint32_t func : {0x3021Eu, 0x3021Fu, 0x30220u}) {
            server_.Command("{\"cmd\": \"answer\", \"func\": " + std::to_string(func) + ", \"clear\": true}");
            server_.Command("{\"cmd\": \"reply_shape\", \"func\": " + std::to_string(func) + "}");
        }
        server_.Command("{\"cmd\": \"arm_counts\"}");
        ShareClientBase::TearDown();
    }
    size_t Sent(uint32_t func) { return server_.Received(func).size(); }

    static inline clienttest::PlatformServer* g_server = nullptr;
    // Bound when each test object is built, which gtest does after SetUpTestSuite has set
    // g_server.
    clienttest::PlatformServer& server_ = *g_server;
};

// ---- Account -----------------------------------------------------------------------------

TEST_F(ShareClientAccount, RegistrationSendsEachFieldInTheFormTheCardSelects) {
    struct Case {
        const char* what;
        const char* card; // nullptr: no key
        uint32_t func;
    };
    // An empty card is sent the same way as no card, with the card-less function.
    const Case cases[] = {
        {"no card", nullptr, 0x30112u},
        {"empty card", "", 0x30112u},
        {"card", "ID-77", 0x30117u},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server_.Command("{\"cmd\": \"clear\"}");
        const std::string user = "jon" + std::to_string(++n);
        std::map<std::string, std::string> dict = {
            {"ClientID", kSerial},    {"UserID", user},         {"UserName", "Jon 李"},
            {"Password", "Jon-pw-2"}, {"Email", "jon@ex.test"}, {"PhoneNumber", "5550100"},
        };
        if (c.card != nullptr) {
            dict["IdentityCar"] = c.card;
        }
        ASSERT_EQ(c_->registerAtDictionary(&dict), 0);
        const auto sent = server_.Received(c.func);
        ASSERT_EQ(sent.size(), 1u);
        // The other registration function must have received nothing.
        EXPECT_EQ(Sent(c.func == 0x30112u ? 0x30117u : 0x30112u), 0u);
        // The request's fields as python's struct reads them at their offsets.
        std::string out;
        // Fields are cut at their first zero byte and joined with '|'. The fourth, 256-byte field
        // is left out of the comparison. The trailing 32-byte field is read only when the body is
        // 684 bytes long.
        ASSERT_EQ(tbxtest::RunCommand(
                      "python3 -c \"import struct,sys; b=bytes.fromhex(sys.argv[1]); "
                      "fmt='<128sI32s256s64s20s20s' + ('32s' if len(b) == 684 else ''); "
                      "f=struct.unpack_from(fmt, b); "
                      "sys.stdout.buffer.write(b'|'.join(x.split(bytes(1))[0] if isinstance(x, bytes) "
                      "else str(x).encode() for i, x in enumerate(f) if i != 3) + bytes([10]))\" " +
                          clienttest::Hex(sent[0].body),
                      &out),
                  0)
            << out;
        // The order follows the unpack format: ClientID, the 32-bit word, user, e-mail, name,
        // phone, then the card for the 684-byte form.
        std::string expect = std::string(kSerial) + "|7|" + user + "|jon@ex.test|Jon 李|5550100";
        if (c.func == 0x30117u) {
            expect += "|ID-77";
        }
        EXPECT_EQ(out, expect + "\n");
        // The server deciphered the password and made the user: the e-mail is its own.
        std::string email;
        // A lookup that succeeds shows the server created the user from the request.
        EXPECT_EQ(c_->forgetEMailAtUser(user, &email), 0);
        EXPECT_EQ(email, "jon@ex.test");
    }
    // Each of the three passwords as the server deciphered it.
    const std::string got = Got();
    const std::string plain = "\"field\": \"password\", \"plain\": \"Jon-pw-2\"";
    size_t found = 0;
    // The search restarts one past each match, so every occurrence is counted once; three
    // registrations give three.
    for (size_t at = got.find(plain); at != std::string::npos; at = got.find(plain, at + 1)) {
        ++found;
    }
    EXPECT_EQ(found, 3u) << got;
}

TEST_F(ShareClientAccount, RegistrationRefusals) {
    const std::map<std::string, std::string> base = {{"ClientID", kSerial},  {"UserID", "kim"},
                                                     {"UserName", "Kim"},    {"Password", "Kim-pw"},
                                                     {"Email", "k@ex.test"}, {"PhoneNumber", "5550101"}};
    struct Case {
        const char* what;
        bool unreachable;
        bool noDict;
        std::string key, value;
        int code;
        size_t sent;
    };
    // The three length cases are refused by the core with 12 before anything is sent (sent 0). The
    // two cases that reach the server send exactly one request.
    const Case cases[] = {
        {"server not reachable", true, false, "", "", 2, 0},
        {"no dictionary", false, true, "", "", 9999, 0},
        {"name of 20 bytes, refused by the core", false, false, "UserName", std::string(20, 'n'), 12, 0},
        {"name longer than its field", false, false, "UserName", std::string(64, 'n'), 12, 0},
        {"password longer than its field", false, false, "Password", std::string(32, 'p'), 12, 0},
        {"registered", false, false, "", "", 0, 1},
        {"user taken: the core's text for the server's result", false, false, "UserID", kUser, 9, 1},
        {"refused by the server", false, false, "UserID", "lee", 101, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server_.Command("{\"cmd\": \"clear\"}");
        // The port is set again for every case, so the closed port of the first case does not
        // carry over.
        c_->setPort(c.unreachable ? clienttest::ClosedTcpPort() : server_.port());
        auto dict = base;
        if (!c.key.empty()) {
            dict[c.key] = c.value;
        }
        // The canned answer applies only to the card-less function. It is set just before the last
        // case and is not undone, since the server belongs to this test.
        if (c.code == 101) {
            // The server's "no such user" (3), which the core reports as its 101.
            server_.Command("{\"cmd\": \"answer\", \"func\": " + std::to_string(0x30112) +
                            ", \"result\": 3}");
        }
        EXPECT_EQ(c_->registerAtDictionary(c.noDict ? nullptr : &dict), c.code);
        EXPECT_EQ(Sent(0x30112u) + Sent(0x30117u), c.sent);
    }
}

TEST_F(ShareClientAccount, EmailLookupAppendsWithinTheField) {
    struct Case {
        const char* user;
        std::string before;
        int code;
        std::string after;
    };
    // The lookup appends to what the string holds instead of replacing it.
    const Case cases[] = {
        {kUser, "", 0, "alice@example.test"},
        {kUser, "to: ", 0, "to: alice@example.test"},
        // The answer's 64 bytes hold no zero: the text ends within them.
        {"bob", "", 0, std::string(63, 'm')},
        {"nobody", "kept", 101, "kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user + (" " + c.before));
        std::string text = c.before;
        EXPECT_EQ(c_->forgetEMailAtUser(c.user, &text), c.code);
        EXPECT_EQ(text, c.after);
    }
    c_->setPort(clienttest::ClosedTcpPort());
    std::string text = "x";
    // An unreachable server gives 2 and also leaves the text unchanged.
    EXPECT_EQ(c_->forgetEMailAtUser(kUser, &text), 2);
    EXPECT_EQ(text, "x");
}

TEST_F(ShareClientAccount, ResetMailAndPasswordChange) {
    EXPECT_EQ(c_->forgetPasswordToEMailAtUser(kUser), 0);
    const auto mails = server_.Received(0x30115u);
    ASSERT_EQ(mails.size(), 1u);
    // The request's first 32 bytes hold the user name.
    EXPECT_EQ(TextAt(mails[0].body, 0, 32), kUser);
    EXPECT_EQ(c_->forgetPasswordToEMailAtUser("nobody"), 101);
    c_->setPort(clienttest::ClosedTcpPort());
    EXPECT_EQ(c_->forgetPasswordToEMailAtUser(kUser), 2);
    // Two requests were sent: the successful one and the unknown-user one. The call to the closed
    // port sent nothing.
    EXPECT_EQ(Sent(0x30115u), 2u);
    c_->setPort(server_.port());

    // The change needs the login; both passwords reach the server enciphered.
    c_->setClient(nullptr);
    // With the handle dropped there is no login, so the core refuses with 12 and sends nothing.
    // The two requests counted below are the wrong-password call and the accepted one.
    EXPECT_EQ(c_->modifyUserPwd(kUser, kPassword, "New-pw-42"), 12);
    ASSERT_NO_FATAL_FAILURE(Login());
    EXPECT_EQ(c_->modifyUserPwd(kUser, "wrong", "New-pw-42"), 102);
    EXPECT_EQ(c_->modifyUserPwd(kUser, kPassword, "New-pw-42"), 0);
    EXPECT_EQ(Sent(0x30106u), 2u);
    const std::string got = Got();
    // 196870 is 0x30106 written in decimal, as the server reports functions.
    EXPECT_NE(got.find("\"func\": 196870, \"field\": \"old\", \"plain\": \"" + std::string(kPassword) + "\""),
              std::string::npos)
        << got;
    EXPECT_NE(got.find("\"func\": 196870, \"field\": \"new\", \"plain\": \"New-pw-42\""), std::string::npos)
        << got;
    // The server now holds the new password.
    EXPECT_EQ(c_->modifyUserPwd(kUser, kPassword, "x"), 102);
}

TEST_F(ShareClientAccount, ResultsAreReadOnTheThreadOfTheCall) {
    ASSERT_NO_FATAL_FAILURE(Login());
    // The password change as the application runs it: on a pool thread, read there.
    auto failed = std::async(std::launch::async, [&] {
        // lastErrorCode is read on the same pool thread right after the call. It must equal the
        // result the call returned there.
        const int r = c_->modifyUserPwd(kUser, "wrong", "New-pw-42");
        return std::make_pair(r, c_->lastErrorCode());
    });
    const auto [result, again] = failed.get();
    EXPECT_EQ(result, 102);
    EXPECT_EQ(again, 102);
}

TEST_F(ShareClientAccount, DebugFlagAndLogRecords) {
    ASSERT_NO_FATAL_FAILURE(Login());
    c_->setDebug(true);
    // setDebug is mirrored straight into the core client's iDebugFlag, 1 for true and 0 for false.
    EXPECT_EQ(c_->client()->iDebugFlag, 1);
    c_->setDebug(false);
    EXPECT_EQ(c_->client()->iDebugFlag, 0);
    c_->logsFromServer();
    // A refusal's record reaches the core's log queue.
    EXPECT_EQ(c_->armCancelAlarm(std::string(40, 'd')), 12);
    bool found = false;
    // The queue is polled up to 10000 times. Each poll must return some text, and the loop stops
    // at the first text naming the field.
    for (int i = 0; i < 10000 && !found; ++i) {
        const std::string text = c_->printErrorLog();
        ASSERT_FALSE(text.empty()) << "the record never came";
        found = text.find("in_sDevId") != std::string::npos;
    }
    EXPECT_TRUE(found);
}

// ---- Arming ------------------------------------------------------------------------------

TEST_F(ShareClientArming, ArmingRequestsCarryTheirFields) {
    const std::string types = "1,2,5";
    const std::string phone = "5550100";
    const std::string token = kToken;
    struct Case {
        const char* what;
        std::function<int()> call;
        uint32_t func;
        // Each text is compared with its first 31 characters, since TextAt reads 32 bytes and a
        // 32-byte field keeps a closing zero.
        std::vector<std::pair<size_t, std::string>> texts; // offset, 32..128-byte field
        std::vector<std::pair<size_t, int32_t>> words;
    };
    const Case cases[] = {
        {"set", [&] { return c_->armSetAlarm(kDev, &types); }, 0x30218u, {{4, kDev}, {36, types}}, {}},
        {"set with token",
         [&] { return c_->armSetAlarm(kDev, &types, &token); },
         0x30226u,
         {{4, kDev}, {36, types}, {100, token}},
         {}},
        {"cancel", [&] { return c_->armCancelAlarm(kDev); }, 0x30219u, {{4, kDev}}, {}},
        {"notify",
         [&] { return c_->armSetNotifyParam(kDev, 2, &phone); },
         0x3021Au,
         {{4, kDev}, {40, phone}},
         {{36, 2}}},
        {"cancel notify",
         [&] { return c_->armCancelNotifyParam(kDev, 2, &phone); },
         0x3021Bu,
         {{4, kDev}, {40, phone}},
         {{36, 2}}},
        {"action",
         [&] { return c_->armSetAlarmAction(kDev, 3, 4, 5, 6, 7); },
         0x3021Cu,
         {{4, kDev}},
         {{36, 3}, {40, 4}, {44, 5}, {48, 6}, {52, 7}}},
        {"cancel action",
         [&] { return c_->armCancelAlarmAction(kDev, 3); },
         0x3021Du,
         {{4, kDev}},
         {{36, 3}}},
        {"control", [&] { return c_->armCtrlAlarm(kDev, 9); }, 0x3021Fu, {{4, kDev}}, {{36, 9}}},
        {"set language",
         [&] { return c_->armSetNotifyLanguage(1, token, "English"); },
         0x30225u,
         {{8, token}, {136, "English"}},
         {{4, 1}}},
        {"delete record", [&] { return c_->armDelArmLog("r9"); }, 0x30221u, {{4, "r9"}}, {}},
        {"delete device's records",
         [&] { return c_->armDelAllArmLog("DEV-0009", 1); },
         0x30227u,
         {{8, "DEV-0009"}},
         {{4, 1}}},
    };
    // Every case must send exactly one request of its function, and the call must succeed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), 0);
        const auto sent = server_.Received(c.func);
        ASSERT_EQ(sent.size(), 1u);
        for (const auto& [off, text] : c.texts) {
            EXPECT_EQ(TextAt(sent[0].body, off, 32), text.substr(0, 31)) << off;
        }
        for (const auto& [off, value] : c.words) {
            EXPECT_EQ(I32At(sent[0].body, off), value) << off;
        }
    }
    // The language set in the loop is read back over the placeholder text.
    std::string language = "old";
    EXPECT_EQ(c_->armQueryNotifyLanguage(1, token, &language), 0);
    EXPECT_EQ(language, "English");
    // The placeholder 7 must be overwritten with 0 by the query.
    uint32_t set = 7;
    EXPECT_EQ(c_->armQueryArmInfo(kDev, &set), 0);
    EXPECT_EQ(set, 0u);
}

TEST_F(ShareClientArming, ArmingWithoutArgumentsSendsNothing) {
    // Null or empty parameters, and a negative action type, return 0 without sending. None of the
    // five functions below receives a request.
    const std::string empty;
    EXPECT_EQ(c_->armSetAlarm(kDev, nullptr), 0);
    EXPECT_EQ(c_->armSetAlarm(kDev, nullptr, &empty), 0);
    EXPECT_EQ(c_->armSetNotifyParam(kDev, 2, nullptr), 0);
    EXPECT_EQ(c_->armSetNotifyParam(kDev, 2, &empty), 0);
    EXPECT_EQ(c_->armCancelNotifyParam(kDev, 2, &empty), 0);
    EXPECT_EQ(c_->armSetAlarmAction(kDev, -1, 1, 1, 1, 1), 0);
    for (uint32_t func : {0x30218u, 0x30226u, 0x3021Au, 0x3021Bu, 0x3021Cu}) {
        EXPECT_EQ(Sent(func), 0u) << std::hex << func;
    }
}

// This uses the account fixture, so there is no shared login. Without a client every call gives
// 12. After connectServerWithAddress there is a connection but no login, and every call gives 124.
TEST_F(ShareClientAccount, ArmingWithoutClientOrLogin) {
    const std::string types = "1";
    const std::vector<std::pair<const char*, std::function<int()>>> calls = {
        {"set", [&] { return c_->armSetAlarm(kDev, &types); }},
        {"cancel", [&] { return c_->armCancelAlarm(kDev); }},
        {"control", [&] { return c_->armCtrlAlarm(kDev, 1); }},
        {"info",
         [&] {
             KXSDeviceAlarmItem item;
             return c_->armQueryArmInfo(kDev, &item);
         }},
        {"log", [&] { return c_->armQueryArmLog(kDev, nullptr); }},
    };
    for (int connected : {0, 1}) {
        if (connected == 1) {
            ASSERT_EQ(c_->connectServerWithAddress("", 0, 0), 0);
        }
        for (const auto& [what, call] : calls) {
            SCOPED_TRACE(std::string(what) + (connected ? " connected" : " no client"));
            EXPECT_EQ(call(), connected ? 124 : 12);
        }
    }
}

TEST_F(ShareClientArming, ArmInformationFillsTheItem) {
    const std::string types = "1,2";
    const std::string phone = "5550100";
    const std::string mac = kSerial;
    // One alarm setting, two notify parameters and one action are stored on the server; the query
    // below reads them back.
    ASSERT_EQ(c_->armSetAlarm(kDev, &types), 0);
    ASSERT_EQ(c_->armSetNotifyParam(kDev, 2, &phone), 0);
    ASSERT_EQ(c_->armSetNotifyParam(kDev, 1, &mac), 0);
    ASSERT_EQ(c_->armSetAlarmAction(kDev, 3, 0, 0, 0, 0), 0);
    KXSDeviceAlarmItem item;
    ASSERT_EQ(c_->armQueryArmInfo(kDev, &item), 0);
    EXPECT_EQ(item.sAlarmType(), "1,2");
    EXPECT_EQ(item.bArmState(), 1);
    ASSERT_EQ(item.iNotifyNum(), 2);
    ASSERT_EQ(item.notifyArray().size(), 2u);
    // Notify entries come back in the order they were set: the phone of type 2, then the serial.
    EXPECT_EQ(item.notifyArray()[0]->type(), 2);
    EXPECT_EQ(item.notifyArray()[0]->typeParam(), phone);
    EXPECT_EQ(item.notifyArray()[1]->typeParam(), mac);
    ASSERT_EQ(item.actionArray().size(), 1u);
    EXPECT_EQ(item.actionArray()[0]->type(), 3);
    EXPECT_EQ(item.actionArray()[0]->typeParam(), "");

    // Counts the record cannot hold stop at its slots.
    struct Case {
        int notify, action;
        size_t notifyItems, actionItems;
    };
    // arm_counts makes the server announce these counts. 1000 is clamped to 20 notify and 6 action
    // slots, and negative counts give no items. iNotifyNum follows the clamped count.
    for (const Case& c : {Case{1000, 1000, 20, 6}, Case{-5, -1, 0, 0}}) {
        SCOPED_TRACE(c.notify);
        server_.Command("{\"cmd\": \"arm_counts\", \"notify\": " + std::to_string(c.notify) +
                        ", \"action\": " + std::to_string(c.action) + "}");
        KXSDeviceAlarmItem full;
        ASSERT_EQ(c_->armQueryArmInfo(kDev, &full), 0);
        EXPECT_EQ(full.notifyArray().size(), c.notifyItems);
        EXPECT_EQ(full.actionArray().size(), c.actionItems);
        EXPECT_EQ(full.iNotifyNum(), static_cast<int32_t>(c.notifyItems));
    }
    // A failed query leaves the item as it was.
    server_.Command("{\"cmd\": \"reply_shape\", \"func\": " + std::to_string(0x3021E) +
                    ", \"len_delta\": -4}");
    EXPECT_NE(c_->armQueryArmInfo(kDev, &item), 0);
    EXPECT_EQ(item.notifyArray().size(), 2u);
}

TEST_F(ShareClientArming, ControlRefusalIsReported) {
    // A 32-byte device id is refused by the core with 12.
    EXPECT_EQ(c_->armCtrlAlarm(std::string(32, 'd'), 1), 12);
    server_.Command("{\"cmd\": \"answer\", \"func\": " + std::to_string(0x3021F) + ", \"result\": 49}");
    // The canned result stays until TearDown removes it.
    EXPECT_EQ(c_->armCtrlAlarm(kDev, 1), 132) << "the server's 49 as the core's code";
}

// ---- Alarm log ---------------------------------------------------------------------------

TEST_F(ShareClientArming, AlarmLogItemsAreNumberedOnAcrossQueries) {
    std::vector<std::shared_ptr<KXSDeviceAlarmRecordItem>> log;
    ASSERT_EQ(c_->armQueryArmLog(kDev, &log), 0);
    ASSERT_EQ(log.size(), 3u);
    struct Want {
        const char* id;
        const char* name;
        const char* type;
        int32_t state;
        const char* time;
        const char* info;
    };
    // The info texts arrive as the server's texts and come back converted the way alarmInfoText
    // converts them. The third record's type text is empty.
    const Want want[] = {
        {"r1", "前门", "移动侦测报警", 1, "2024-03-09 07:05:01", "Motion Detect Alarm Start"},
        {"r2", "cam", "探头报警", 0, "2024-03-10 23:59:59", "Sensor Alarm"},
        {"r3", "cam", "", 2, "2024-12-31 00:00:00", "Video Loss Alarm"},
    };
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Indices start at 1 and run on over items already in the array, which each query appends
        // to.
        EXPECT_EQ(log[i]->alarmIndex(), static_cast<int64_t>(i + 1));
        EXPECT_EQ(log[i]->sAlarmRecordId(), want[i].id);
        EXPECT_EQ(log[i]->sDevId(), kDev);
        EXPECT_EQ(log[i]->sDevShowName(), want[i].name);
        EXPECT_EQ(log[i]->sAlarmType(), want[i].type);
        EXPECT_EQ(log[i]->iAlarmState(), want[i].state);
        EXPECT_EQ(log[i]->sAlarmTime(), want[i].time);
        EXPECT_EQ(log[i]->sAlarmInfo(), want[i].info);
    }
    // The second query appends the same three records, numbered 4 to 6.
    ASSERT_EQ(c_->armQueryArmLog(kDev, &log), 0);
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[3]->alarmIndex(), 4);
    EXPECT_EQ(log[5]->alarmIndex(), 6);

    // The request: no dates for the tab's call, type 0.
    const auto sent = server_.Received(0x30220u);
    // One request per query. The device is at 4, the type 0 at 36, and the window flag at 40 is 0.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(TextAt(sent[0].body, 4, 32), kDev);
    EXPECT_EQ(I32At(sent[0].body, 36), 0);
    EXPECT_EQ(I32At(sent[0].body, 40), 0) << "no time window";

    // A refused query leaves the array and returns the code.
    server_.Command("{\"cmd\": \"answer\", \"func\": " + std::to_string(0x30220) + ", \"result\": 49}");
    // The server's 49 becomes 132 as in ControlRefusalIsReported, and the array keeps its six
    // items.
    EXPECT_EQ(c_->armQueryArmLog(kDev, &log), 132);
    EXPECT_EQ(log.size(), 6u);
}

TEST_F(ShareClientArming, AlarmLogDatesOfYearZeroAreNotSent) {
    // A value-initialised date has year 0. A window with either end of year 0 is sent with flag 0
    // and no dates.
    const KXSDateTime none{};
    KXSDateTime from{};
    from.year = 2024;
    from.month = 3;
    from.day = 10;
    KXSDateTime to = from;
    to.month = 12;
    to.day = 31;
    struct Case {
        const char* what;
        KXSDateTime start, end;
        int32_t flag;
        size_t entries;
    };
    const Case cases[] = {
        {"both", from, to, 1, 2},
        {"start of year 0", none, to, 0, 3},
        {"end of year 0", from, none, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server_.Command("{\"cmd\": \"clear\"}");
        std::vector<std::shared_ptr<KXSDeviceAlarmRecordItem>> log;
        // A null device sends an empty device field, so the server answers for every device.
        ASSERT_EQ(c_->armQueryArmLog(nullptr, 4, c.start, c.end, &log), 0);
        // Every device's records: the one deleted elsewhere may still be there.
        EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const auto& i) { return i->sDevId() == kDev; }),
                  static_cast<std::ptrdiff_t>(c.entries));
        const auto sent = server_.Received(0x30220u);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(TextAt(sent[0].body, 4, 32), "");
        EXPECT_EQ(I32At(sent[0].body, 36), 4);
        EXPECT_EQ(I32At(sent[0].body, 40), c.flag);
        if (c.flag == 1) {
            // The start's year is read little-endian from bytes 44 and 45. Byte 58 holds the end's
            // month.
            EXPECT_EQ(sent[0].body[44] | sent[0].body[45] << 8, 2024);
            EXPECT_EQ(sent[0].body[58], 12) << "the end's month";
        }
    }
}

TEST(AlarmInfoText, EnglishTexts) {
    // Only these exact whole texts are converted. A text with anything added, the ending variant,
    // or an empty text comes back unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"移动侦测报警开始", "Motion Detect Alarm Start"},
        {"探头报警", "Sensor Alarm"},
        {"视频丢失报警", "Video Loss Alarm"},
        {"通道1视频遮挡", "Video Shade Alarm"},
        {"移动侦测报警结束", "移动侦测报警结束"},
        {"探头报警1", "探头报警1"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(DEVEvizuv::alarmInfoText(in), out) << in;
    }
}

} // namespace
