// Lists, user information and camera thumbnails against the simulated platform server, whose
// lists come from its tree file: the items read back field by field, replies shorter than
// their count or counting more entries than they hold refused whole, texts too long for their
// request fields refused before anything is sent, the custom vendor map replaced (and emptied)
// by the vendor table; and the time conversions against python3's own time module.
#include "TBX_ERROR_LastErrorInfo.h"
#include "TBX_MPI_MON_ListRequ.h"
#include "TBX_MPI_MON_PrDevList.h"
#include "TBX_MPI_MON_PrLogin.h"
#include "TBX_TOOLS_List.h"
#include "client_platform_helper.h"
#include "client_record_helper.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using clienttest::PlatformServer;
using clienttest::Record;

// Returns only the code of the last recorded error. The text is read into a 512-byte scratch
// buffer and dropped, so callers compare numeric codes such as 1 for a refused reply and 12 for a
// text too long for its field.
int LastCode() {
    int code = 0;
    char text[512] = {};
    TBX_F_ERROR_LEI_GetLastErrorInfo(&code, text, sizeof text);
    return code;
}

// Two hundred characters is longer than the 127 a thumbnail address can keep, so cam3 shows the
// cut both in the single query and in the all-cameras list.
const std::string kLongUrl(200, 'u');

// Builds the server's tree file as JSON. With withVendors false the custom_vendors key is left
// out, and the vendor test relies on this to get a reply counting 0. The 1500-character message
// body is longer than the client's content field. cam2 (len 1) and cam4 (len 100000) carry lengths
// below 2 and past the reply's end.
std::string Tree(bool withVendors) {
    return std::string("{\"users\": {\"alice\": {\"password\": \"pw\", \"nodes\": [], \"info\": {\"name\": "
                       "\"Alice\", "
                       "\"paper_type\": \"ID\", \"paper_no\": \"P-1\", \"mobile\": \"555\", \"email\": "
                       "\"a@example.org\", \"validity\": [2030, 6, 7, 8, 9, 10], \"v1\": 11, \"v2\": 22, "
                       "\"v3\": 33}}}, ") +
           (withVendors
                ? "\"custom_vendors\": [{\"id\": 7, \"name\": \"Seven\", \"value\": 2060}, {\"id\": 8, "
                  "\"name\": \"Eight\", \"value\": 0}], "
                : "") +
           "\"custom_config\": [{\"name\": \"skin\", \"value\": \"dark\"}, {\"name\": \"lang\", \"value\": "
           "\"en\"}], "
           "\"sys_msgs\": [{\"id\": \"m1\", \"time\": \"2026-01-02 03:04:05\", \"title\": \"Hello\", "
           "\"content\": "
           "\"" +
           std::string(1500, 'c') +
           "\"}], "
           "\"demos\": {\"text\": \"demo-head\", \"value\": 513, \"items\": [{\"t1\": \"one\", \"t2\": "
           "\"two\", "
           "\"t3\": \"three\", \"x\": 100, \"y\": -200, \"t4\": \"four\", \"t5\": \"five\"}]}, "
           "\"thumbs\": {\"cam1\": {\"url\": \"http://127.0.0.1/t1.jpg\", \"value\": 5}, "
           "\"cam2\": {\"url\": \"x\", \"value\": 6, \"len\": 1}, "
           "\"cam3\": {\"url\": \"" +
           kLongUrl + "\", \"value\": 7}, \"cam4\": {\"url\": \"short\", \"value\": 8, \"len\": 100000}}}";
}

// Each test gets a fresh server holding Tree(true), a client record pointed at it and a connected
// platform link. An ASSERT failing in SetUp ends SetUp there, and the test body does not run on a
// half-built record.
class Lists : public ::testing::Test {
  protected:
    void SetUp() override {
        clienttest::UseLoopbackNetwork();
        ASSERT_TRUE(server_.Start(Tree(true)));
        rec_ = std::make_unique<Record>("127.0.0.1", server_.port());
        ASSERT_TRUE(rec_->ok());
        ASSERT_TRUE(clienttest::ConnectPlatform(client(), server_.port()));
    }
    // Logs in with the tree's only user and its password. Tests that need a session call it first,
    // while the custom tables and user information are queried without it.
    void Login() {
        const _TBX_S_MPI_MON_USER_LOGIN_PR_IN_PARAM in = clienttest::LoginParams();
        uint32_t reason = 0;
        ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_LoginEx(client(), "alice", "pw", "c", &in, nullptr, &reason), 1);
    }
    // Drops the record in TearDown, before the fixture's destructor destroys server_, so the
    // client closes its side while the server is still running.
    void TearDown() override { rec_.reset(); }
    _TBX_S_MPI_MON_CLIENT_DATA* client() { return rec_->get(); }
    // Tells the server to bend its replies to function func. lenDelta bytes are added to the body
    // length (a negative value cuts it), and countDelta is added to the item count the reply
    // states. Shape(func, 0, 0) puts the normal reply back.
    void Shape(uint32_t func, int lenDelta, long long countDelta) {
        server_.Command("{\"cmd\": \"reply_shape\", \"func\": " + std::to_string(func) + ", \"len_delta\": " +
                        std::to_string(lenDelta) + ", \"count_delta\": " + std::to_string(countDelta) + "}");
    }
    // Returns the server's state as text. The thumbnail test searches it for the enabled flag.
    std::string Dump() { return server_.Command("{\"cmd\": \"dump\"}"); }

    PlatformServer server_;
    std::unique_ptr<Record> rec_;
};

// Walks a tool list from its first node and copies each node's bytes into one Item, so Item must
// match the layout the list stores. A null from QueryNextNode ends the walk, so an empty list
// gives an empty vector.
template <typename Item> std::vector<Item> Items(void* list) {
    std::vector<Item> out;
    TBX_F_TOOLS_LIST_MoveFirst(list);
    while (const void* p = TBX_F_TOOLS_LIST_QueryNextNode(list)) {
        Item item;
        memcpy(&item, p, sizeof item);
        out.push_back(item);
    }
    return out;
}

TEST_F(Lists, CustomTablesReadBackAndTheVendorTableReplacesTheMap) {
    // The 3 and both texts go into the request. The 296-byte body holds 3 in its first byte,
    // "first" from offset 4 and "second" from offset 132, so the first text field spans the 128
    // bytes from 4 to 131.
    void* config = TBX_F_MPI_MON_CLT_GetCustomConfigTable(client(), 3, "first", "second");
    ASSERT_NE(config, nullptr);
    const auto items = Items<_TBX_S_MPI_MON_CUSTOM_CONFIG_ITEM>(config);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_STREQ(items[1].sName, "lang");
    EXPECT_STREQ(items[1].sValue, "en");
    TBX_F_TOOLS_LIST_ReleaseList(config);
    const auto sent = server_.Received(TBX_D_MPI_MON_FUNC_GET_CUSTOM_CONFIG);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].body.size(), 296u);
    EXPECT_EQ(sent[0].body[0], 3);
    EXPECT_STREQ(reinterpret_cast<const char*>(sent[0].body.data() + 4), "first");
    EXPECT_STREQ(reinterpret_cast<const char*>(sent[0].body.data() + 132), "second");

    // Empty filters return every vendor of the tree. Reading this table also sets the map that
    // TransVendorId consults afterwards.
    void* vendors = TBX_F_MPI_MON_CLT_GetCustomVendorTable(client(), 0, "", "");
    ASSERT_NE(vendors, nullptr);
    const auto v = Items<_TBX_S_MPI_MON_CUSTOM_VENDOR_ITEM>(vendors);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].dwVendorId, 7u);
    EXPECT_STREQ(v[0].sName, "Seven");
    EXPECT_EQ(v[0].dwValue, 2060u);
    TBX_F_TOOLS_LIST_ReleaseList(vendors);
    // Vendor 7 maps to 2060, so the id is rewritten in place and the call returns 1.
    uint32_t id = 7;
    EXPECT_EQ(TBX_F_MPI_MON_CLT_PR_TransVendorId(client(), &id), 1);
    EXPECT_EQ(id, 2060u);
    id = 8; // mapped to 0: kept
    EXPECT_EQ(TBX_F_MPI_MON_CLT_PR_TransVendorId(client(), &id), 1);
    EXPECT_EQ(id, 8u);

    // Count 0: an empty list, and the map emptied.
    server_.Command("{\"cmd\": \"tree\", \"data\": " + Tree(false) + "}");
    // Once the tree is swapped for one without vendors, the reply counts 0. The call still returns
    // a list, just an empty one, and the earlier mapping of 7 is gone, so TransVendorId returns 0
    // and leaves the id at 7.
    vendors = TBX_F_MPI_MON_CLT_GetCustomVendorTable(client(), 0, "", "");
    ASSERT_NE(vendors, nullptr);
    EXPECT_EQ(TBX_F_TOOLS_LIST_QueryNodeNum(vendors), 0);
    TBX_F_TOOLS_LIST_ReleaseList(vendors);
    id = 7;
    EXPECT_EQ(TBX_F_MPI_MON_CLT_PR_TransVendorId(client(), &id), 0);
    EXPECT_EQ(id, 7u);
}

// Each case bends one reply, either shorter than its count needs or counting more entries than the
// body holds. The whole call must then return null with error 1.
TEST_F(Lists, RepliesThatDoNotHoldTheirCountAreRefusedWhole) {
    Login();
    struct Case {
        uint32_t func;
        int lenDelta;
        long long countDelta;
        std::function<void*()> call;
    };
    auto* c = client();
    // -5 is a sentinel. The list calls below capture count by reference, so each case can check
    // that a refused reply wrote no count.
    int count = -5;
    const std::vector<Case> cases = {
        {TBX_D_MPI_MON_FUNC_GET_CUSTOM_CONFIG, -1, 0,
         [c] { return TBX_F_MPI_MON_CLT_GetCustomConfigTable(c, 0, "", ""); }},
        {TBX_D_MPI_MON_FUNC_GET_CUSTOM_CONFIG, 0, 0x1000000,
         [c] { return TBX_F_MPI_MON_CLT_GetCustomConfigTable(c, 0, "", ""); }},
        {TBX_D_MPI_MON_FUNC_GET_VENDOR_LIST, 0, 1,
         [c] { return TBX_F_MPI_MON_CLT_GetCustomVendorTable(c, 0, "", ""); }},
        // A count whose 32-bit product with the entry size wraps to a small number.
        {TBX_D_MPI_MON_FUNC_GET_VENDOR_LIST, 0, 0x9D89D8A - 2,
         [c] { return TBX_F_MPI_MON_CLT_GetCustomVendorTable(c, 0, "", ""); }},
        {TBX_D_MPI_MON_FUNC_QUERY_SYS_MSG_LIST, 0, 1,
         [c, &count] { return TBX_F_MPI_MON_CLT_SysMsgList_QuerySysMsgList(c, "", &count); }},
        {TBX_D_MPI_MON_FUNC_QUERY_SYS_MSG_LIST, -2, 0,
         [c, &count] { return TBX_F_MPI_MON_CLT_SysMsgList_QuerySysMsgList(c, "", &count); }},
        {TBX_D_MPI_MON_FUNC_QUERY_DEMO_LIST, -1, 0,
         [c, &count] {
             return TBX_F_MPI_MON_CLT_DemoList_QueryVideodemoList(c, "", 0, nullptr, nullptr, &count);
         }},
        {TBX_D_MPI_MON_FUNC_QUERY_DEMO_LIST, 0, 0x7FFFFFFF,
         [c, &count] {
             return TBX_F_MPI_MON_CLT_DemoList_QueryVideodemoList(c, "", 0, nullptr, nullptr, &count);
         }},
        {TBX_D_MPI_MON_FUNC_QUERY_ALL_THUMB_URL, -1, 0,
         [c] { return TBX_F_MPI_MON_CLT_THUMB_QueryUserAllCameraThumbUrl(c, ""); }},
        {TBX_D_MPI_MON_FUNC_QUERY_ALL_THUMB_URL, 0, 1,
         [c] { return TBX_F_MPI_MON_CLT_THUMB_QueryUserAllCameraThumbUrl(c, ""); }},
    };
    // SCOPED_TRACE labels a failure with the function, length change and count change. The shape
    // is reset after each case so the next case starts from a normal server.
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.func) + " " + std::to_string(k.lenDelta) + " " +
                     std::to_string(k.countDelta));
        Shape(k.func, k.lenDelta, k.countDelta);
        EXPECT_EQ(k.call(), nullptr);
        EXPECT_EQ(LastCode(), 1);
        EXPECT_EQ(count, -5);
        Shape(k.func, 0, 0);
    }
}

TEST_F(Lists, SystemMessagesAndDemoList) {
    int count = 0;
    // A key of 31 characters is accepted here and 32 is refused below, so the request's key field
    // holds 31 characters and a terminator.
    void* msgs = TBX_F_MPI_MON_CLT_SysMsgList_QuerySysMsgList(client(), std::string(31, 'k').c_str(), &count);
    ASSERT_NE(msgs, nullptr);
    EXPECT_EQ(count, 1);
    ASSERT_EQ(TBX_F_MPI_MON_CLT_SysMsgList_MoveFirstMsg(msgs), 1);
    _TBX_S_MPI_MON_SYS_MSG_ITEM m;
    ASSERT_EQ(TBX_F_MPI_MON_CLT_SysMsgList_GetNextMsg(msgs, &m), 1);
    EXPECT_STREQ(m.sMsgId, "m1");
    EXPECT_STREQ(m.sMsgTime, "2026-01-02 03:04:05");
    EXPECT_STREQ(m.sMsgTitle, "Hello");
    EXPECT_EQ(std::string(m.sMsgContent), std::string(1023, 'c')); // cut within its field
    EXPECT_EQ(TBX_F_MPI_MON_CLT_SysMsgList_GetNextMsg(msgs, &m), 0);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_SysMsgList_ReleaseSysMsgList(msgs), 1);

    char text[16] = "x";
    uint16_t value = 0;
    // 27 characters is the longest text accepted (28 is refused below). text starts as "x" and
    // value as 0, so the checks show that the call overwrote both with the reply's head text and
    // number.
    void* demos = TBX_F_MPI_MON_CLT_DemoList_QueryVideodemoList(client(), std::string(27, 'd').c_str(), 9,
                                                                text, &value, &count);
    ASSERT_NE(demos, nullptr);
    EXPECT_STREQ(text, "demo-head");
    EXPECT_EQ(value, 513);
    EXPECT_EQ(count, 1);
    _TBX_S_MPI_MON_DEMO_ITEM d;
    TBX_F_MPI_MON_CLT_DemoList_MoveFirstDev(demos);
    ASSERT_EQ(TBX_F_MPI_MON_CLT_DemoList_GetNextDev(demos, &d), 1);
    EXPECT_STREQ(d.sText1, "one");
    EXPECT_STREQ(d.sText3, "three");
    EXPECT_EQ(d.iX, 100);
    EXPECT_EQ(d.iY, -200);
    EXPECT_STREQ(d.sText4, "four");
    EXPECT_STREQ(d.sText5, "five");
    TBX_F_MPI_MON_CLT_DemoList_ReleaseList(demos);
    // The demo request body is 56 bytes. The 9 passed above sits at byte 28, just past the 28
    // bytes of the text field that starts the body.
    const auto sent = server_.Received(TBX_D_MPI_MON_FUNC_QUERY_DEMO_LIST);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body.size(), 56u);
    EXPECT_EQ(sent[0].body[28], 9);

    // Texts that do not fit their request fields are refused, nothing sent.
    server_.Command("{\"cmd\": \"clear\"}");
    // The server's log of received requests has just been cleared. The 32- and 28-character texts
    // are refused with error 12, and the empty log at the end shows that neither call sent a
    // request.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_SysMsgList_QuerySysMsgList(client(), std::string(32, 'k').c_str(), &count),
              nullptr);
    EXPECT_EQ(LastCode(), 12);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_DemoList_QueryVideodemoList(client(), std::string(28, 'd').c_str(), 0, text,
                                                            &value, &count),
              nullptr);
    EXPECT_EQ(LastCode(), 12);
    EXPECT_TRUE(server_.Received().empty());
}

TEST_F(Lists, ThumbnailAddresses) {
    // 128 bytes holds an address of at most 127 characters plus its terminator.
    char url[128];
    int value = 0;
    // Before login the single query returns 0 with error 124.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_THUMB_QueryCameraThumbUrl(client(), "cam1", url, &value), 0);
    EXPECT_EQ(LastCode(), 124);
    Login();
    struct Case {
        const char* cam;
        std::string url;
        int value;
    };
    // Each case gives the address and number the client must report for one camera of the tree.
    const Case cases[] = {
        {"cam1", "http://127.0.0.1/t1.jpg", 5},
        {"cam2", "", 6},                      // length below 2: no address
        {"cam3", kLongUrl.substr(0, 127), 7}, // 127 characters at most
        {"cam4", "short", 8},                 // length beyond the reply: read within it
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.cam);
        // Filling the buffer with 'z' before each call makes a missing terminator or an unwritten
        // buffer show up as extra characters in the comparison.
        memset(url, 'z', sizeof url);
        ASSERT_EQ(TBX_F_MPI_MON_CLT_THUMB_QueryCameraThumbUrl(client(), k.cam, url, &value), 1);
        EXPECT_EQ(std::string(url), k.url);
        EXPECT_EQ(value, k.value);
        // For each camera, the update request gives back the same address as the plain query.
        ASSERT_EQ(TBX_F_MPI_MON_CLT_THUMB_RequUpCameraThumbUrl(client(), k.cam, url, &value), 1);
        EXPECT_EQ(std::string(url), k.url);
    }
    void* all = TBX_F_MPI_MON_CLT_THUMB_QueryUserAllCameraThumbUrl(client(), "");
    ASSERT_NE(all, nullptr);
    TBX_F_MPI_MON_CLT_THUMB_MoveFirst(all);
    char cam[32];
    int n = 0;
    // The all-cameras list must yield 4 entries, one per camera of the tree. cam3's address is cut
    // to 127 characters here, as in the single query.
    while (TBX_F_MPI_MON_CLT_THUMB_GetNext(all, cam, url, &value) == 1) {
        ++n;
        if (std::string(cam) == "cam3") {
            EXPECT_EQ(std::string(url), kLongUrl.substr(0, 127));
        }
    }
    EXPECT_EQ(n, 4);
    TBX_F_MPI_MON_CLT_THUMB_ReleaseList(all);
    // Enabling cam2 shows up in the server's dump. An unknown camera id makes the call return 0.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_THUMB_SetCameraThumbUrlIfEnable(client(), "cam2", 1), 1);
    EXPECT_NE(Dump().find("\"enabled\": 1"), std::string::npos);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_THUMB_SetCameraThumbUrlIfEnable(client(), "nope", 1), 0);
}

TEST_F(Lists, UserInformation) {
    // found starts at -1 so each check proves the call wrote it: 1 for a known user, 0 for an
    // unknown one.
    int found = -1;
    _TBX_S_MPI_MON_USER_INFO info;
    ASSERT_EQ(TBX_F_MPI_MON_CLT_QueryUserInfo(client(), "alice", &found, &info), 1);
    EXPECT_EQ(found, 1);
    EXPECT_STREQ(info.sUserId, "alice");
    EXPECT_STREQ(info.sUserName, "Alice");
    EXPECT_STREQ(info.sPaperType, "ID");
    EXPECT_STREQ(info.sEmail, "a@example.org");
    // The tree's validity array is read year first into tValidity: its first value 2030 becomes
    // the year and its last, 10, the second.
    EXPECT_EQ(info.tValidity.usYear, 2030);
    EXPECT_EQ(info.tValidity.bySecond, 10);
    EXPECT_EQ(info.iValue1, 11);
    EXPECT_EQ(info.iValue3, 33);
    // An unknown user is an answer, not a failure.
    found = -1;
    ASSERT_EQ(TBX_F_MPI_MON_CLT_QueryUserInfo(client(), "bob", &found, &info), 1);
    EXPECT_EQ(found, 0);
    // A reply shorter than the record is refused.
    Shape(TBX_D_MPI_MON_FUNC_QUERY_USER_INFO, -1, 0);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_QueryUserInfo(client(), "alice", &found, &info), 0);
    Shape(TBX_D_MPI_MON_FUNC_QUERY_USER_INFO, 0, 0);

    const _TBX_S_TD_DATE_TIME validity = {2031, 12, 30, 23, 58, 57, 0};
    const std::string paper11(11, 'p');
    // paper11 is 11 characters, the longest the paper type takes (12 is refused below). The record
    // is then read back to show that each text and the validity were stored.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_ModifyUserInfo(client(), "alice", "Al", paper11.c_str(), "N-2", "777",
                                               "b@x.org", &validity),
              1);
    ASSERT_EQ(TBX_F_MPI_MON_CLT_QueryUserInfo(client(), "alice", &found, &info), 1);
    EXPECT_STREQ(info.sUserName, "Al");
    EXPECT_EQ(std::string(info.sPaperType), paper11);
    EXPECT_STREQ(info.sMobilePhone, "777");
    EXPECT_EQ(info.tValidity.usYear, 2031);
    EXPECT_EQ(info.tValidity.byMinute, 58);

    const _TBX_S_TD_DATE_TIME later = {2040, 1, 2, 3, 4, 5, 0};
    // SetUserValidity replaces the stored validity, so day 2 of the year 2040 reads back.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_SetUserValidity(client(), "alice", &later), 1);
    ASSERT_EQ(TBX_F_MPI_MON_CLT_QueryUserInfo(client(), "alice", &found, &info), 1);
    EXPECT_EQ(info.tValidity.usYear, 2040);
    EXPECT_EQ(info.tValidity.byDay, 2);

    // Each text one character too long for its field: 12, nothing sent.
    server_.Command("{\"cmd\": \"clear\"}");
    // The lengths are 32 for the id, name, paper number and mobile, 12 for the paper type and 64
    // for the email. The last row passes a null user id, which is also refused with 12.
    const std::string s32(32, 'a'), s12(12, 'a'), s64(64, 'a');
    const char* ok = "ok";
    struct Bad {
        const char *id, *name, *type, *no, *mobile, *email;
    };
    const Bad bad[] = {{s32.c_str(), ok, ok, ok, ok, ok}, {ok, s32.c_str(), ok, ok, ok, ok},
                       {ok, ok, s12.c_str(), ok, ok, ok}, {ok, ok, ok, s32.c_str(), ok, ok},
                       {ok, ok, ok, ok, s32.c_str(), ok}, {ok, ok, ok, ok, ok, s64.c_str()},
                       {nullptr, ok, ok, ok, ok, ok}};
    for (const Bad& b : bad) {
        EXPECT_EQ(TBX_F_MPI_MON_CLT_ModifyUserInfo(client(), b.id, b.name, b.type, b.no, b.mobile, b.email,
                                                   &validity),
                  0);
        EXPECT_EQ(LastCode(), 12);
    }
    EXPECT_TRUE(server_.Received().empty());
    // A null client record makes the query return 0.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_QueryUserInfo(nullptr, "alice", &found, &info), 0);
}

// ---- Time conversions ---------------------------------------------------------------------------

// The lines python3 prints for the program under the time zone.
std::vector<std::string> Python(const std::string& tz, const std::string& code) {
    // The program is written to a file in a temporary directory and run with TZ set on its command
    // line, so python's zone does not depend on this process. Each printed line comes back with
    // its line ending stripped. A failure to write or start gives an empty vector, which the
    // caller's size check turns into a failed test.
    tbxtest::TempDir dir;
    const std::string path = dir.path() + "/conv.py";
    FILE* f = fopen(path.c_str(), "w");
    if (f == nullptr) {
        return {};
    }
    fputs(code.c_str(), f);
    fclose(f);
    const std::string cmd = "TZ=" + tz + " python3 " + path;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
        return {};
    }
    std::vector<std::string> out;
    char buf[256];
    while (fgets(buf, sizeof buf, p) != nullptr) {
        std::string line = buf;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.pop_back();
        }
        out.push_back(line);
    }
    pclose(p);
    return out;
}

// Sets TZ for its lifetime and restores it on destruction. The old value is copied into old_
// before setenv, because the pointer getenv returns can be invalidated by a later setenv. A TZ
// that was absent is unset again rather than set empty. tzset after each change makes the C
// library's local time follow the new zone.
class TimeZone {
  public:
    explicit TimeZone(const char* tz) {
        const char* old = getenv("TZ");
        had_ = old != nullptr;
        old_ = had_ ? old : "";
        setenv("TZ", tz, 1);
        tzset();
    }
    ~TimeZone() {
        if (had_) {
            setenv("TZ", old_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

  private:
    bool had_ = false;
    std::string old_;
};

// For each zone, python's output gives the expected text for every second and the expected second
// for every text. The client's conversions then run under the same zone, set with TimeZone.
TEST(SnhTime, AgreesWithPythonAcrossZonesAndADaylightSavingChange) {
    // Seconds on both sides of Berlin's spring change (2021-03-28 01:00 UTC) and its autumn change
    // (2021-10-31 01:00 UTC; the repeated hour is left out of the round trip, a text cannot
    // tell its two halves apart), and texts read back the way python's mktime reads them.
    const std::vector<long long> seconds = {0,          1616893199, 1616893200, 1635641999,
                                            1635645600, 1700000000, 2147483647};
    const std::vector<std::string> texts = {"2021-03-28 01:59:59", "2021-03-28 03:00:00",
                                            "2021-10-31 03:30:00", "2000-02-29 12:00:00",
                                            "1999-12-31 23:59:59"};
    // The generated program prints one strftime line per second, then one mktime value per text,
    // so expect holds 7 + 5 = 12 lines in that order.
    std::string code = "import time\nfor t in (";
    for (long long t : seconds) {
        code += std::to_string(t) + ",";
    }
    code += "): print(time.strftime(\"%Y-%m-%d %H:%M:%S\", time.localtime(t)))\nfor s in (";
    for (const std::string& t : texts) {
        code += "\"" + t + "\",";
    }
    code += "): print(int(time.mktime(time.strptime(s, \"%Y-%m-%d %H:%M:%S\"))))\n";
    for (const char* tz : {"UTC", "Asia/Shanghai", "Europe/Berlin"}) {
        SCOPED_TRACE(tz);
        const std::vector<std::string> expect = Python(tz, code);
        // Python runs before TimeZone changes this process's zone, so the expected values come
        // only from the child's TZ.
        ASSERT_EQ(expect.size(), seconds.size() + texts.size());
        TimeZone zone(tz);
        for (size_t i = 0; i < seconds.size(); ++i) {
            char text[TBX_D_SYS_DATE_TIME_TEXT_SIZE] = {};
            ASSERT_EQ(TBX_F_MPI_MON_SNH_Timet2Str(static_cast<time_t>(seconds[i]), text), 1);
            EXPECT_EQ(std::string(text), expect[i]);
            EXPECT_EQ(static_cast<long long>(TBX_F_MPI_MON_SNH_Str2Timet(text)), seconds[i]) << text;
        }
        for (size_t i = 0; i < texts.size(); ++i) {
            EXPECT_EQ(std::to_string(static_cast<long long>(TBX_F_MPI_MON_SNH_Str2Timet(texts[i].c_str()))),
                      expect[seconds.size() + i])
                << texts[i];
        }
        // This text lies past 2147483647, the largest signed 32-bit second count, in all three
        // zones. Under Asia/Shanghai (UTC+8) it is exactly one second past it. The conversion must
        // return -1, as it does for a text that is not a time.
        EXPECT_EQ(TBX_F_MPI_MON_SNH_Str2Timet("2038-01-19 11:14:08"), static_cast<time_t>(-1));
        EXPECT_EQ(TBX_F_MPI_MON_SNH_Str2Timet("not a time"), static_cast<time_t>(-1));
    }
}

} // namespace
