// Account requests against the simulated platform server: the rights queries (counts
// clamped to the caller's 128 entries, short replies writing nothing) and registration by
// verification code (user id and password from the reply, the handed-back password
// deciphered only when it fits the caller's 64 bytes, the sent password as the server
// deciphers it, nothing in the log).
#include "TBX_MPI_MON_AccountRequ.h"
#include "TBX_MPI_MON_Client.h"
#include "TBX_MPI_MON_PrClient.h"
#include "client_host_helper.h"
#include "client_platform_helper.h"
#include "client_record_helper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using clienttest::LastError;

// Fixture whose server knows one user, gina: all_pop 1, global rights 3, 5 and 9, and one node
// "ipc-1" with rights 7 and 107; the tests below check against these numbers.
class Account : public clienttest::HostSession {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(
            StartOn("{\"users\": {\"gina\": {\"password\": \"x\", \"all_pop\": 1, \"rights\": [3, 5, 9],"
                    " \"nodes\": [{\"id\": 1, \"parent\": 0, \"type\": 3, \"dev_id\": \"ipc-1\","
                    " \"rights\": [7, 107]}]}}}"));
    }
    // Sends a control command to the simulated server and requires "true" in the reply; a failed
    // ASSERT here returns only from Cmd, so the calling test goes on.
    void Cmd(const std::string& json) {
        ASSERT_NE(server_.Command(json).find("true"), std::string::npos) << json;
    }
};

TEST_F(Account, RightsCountsAreClampedAndShortRepliesWriteNothing) {
    // One guard entry past the caller's 128.
    std::vector<uint32_t> pop(TBX_D_MPI_MON_USER_POP_MAX + 1, 0xA5A5A5A5u);
    int value = -1, count = -1;
    // Global query for gina: value takes all_pop (1), count takes 3, and exactly three entries are
    // written, so pop[3] keeps its guard pattern.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_QueryUserGlobalPopedom(client_, "gina", &value, &count, pop.data()), 1)
        << LastError();
    EXPECT_EQ(value, 1);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(std::vector<uint32_t>(pop.begin(), pop.begin() + 3), (std::vector<uint32_t>{3, 5, 9}));
    EXPECT_EQ(pop[3], 0xA5A5A5A5u);
    // Device query for ipc-1 reports the node's two rights; pop[1] is the second one, 107.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_QueryUserDevPopedom(client_, "gina", "ipc-1", &count, pop.data()), 1)
        << LastError();
    ASSERT_EQ(count, 2);
    EXPECT_EQ(pop[1], 107u);

    struct Case {
        int forced, want;
    };
    // rights_count makes the server announce a forced count; the client clamps it to 0..128, so
    // 300 gives 128, 128 stays 128 and -5 gives 0.
    for (const Case& c : {Case{300, 128}, Case{128, 128}, Case{-5, 0}}) {
        SCOPED_TRACE(c.forced);
        Cmd("{\"cmd\": \"rights_count\", \"count\": " + std::to_string(c.forced) + "}");
        // Refilling the guard pattern keeps entries from an earlier case from passing for this
        // case's writes.
        std::fill(pop.begin(), pop.end(), 0xA5A5A5A5u);
        ASSERT_EQ(TBX_F_MPI_MON_CLT_QueryUserGlobalPopedom(client_, "gina", &value, &count, pop.data()), 1)
            << LastError();
        EXPECT_EQ(count, c.want);
        if (c.want > 0) {
            // The server fills forced rights with 1000, 1001, and so on, so for a count of 128 the
            // last entry, pop[127], is 1127.
            EXPECT_EQ(pop[0], 1000u);
            EXPECT_EQ(pop[c.want - 1], 1000u + c.want - 1);
        }
        // Index 128 is the extra guard entry past the caller's 128; it must never be written.
        EXPECT_EQ(pop[TBX_D_MPI_MON_USER_POP_MAX], 0xA5A5A5A5u);
        ASSERT_EQ(TBX_F_MPI_MON_CLT_QueryUserDevPopedom(client_, "gina", "ipc-1", &count, pop.data()), 1)
            << LastError();
        EXPECT_EQ(count, c.want);
        EXPECT_EQ(pop[TBX_D_MPI_MON_USER_POP_MAX], 0xA5A5A5A5u);
    }

    // 128 rights announced in a reply a byte short of them.
    Cmd("{\"cmd\": \"rights_count\", \"count\": 128}");
    for (uint32_t func : {TBX_D_MPI_MON_FUNC_QUERY_USER_GLOBAL_POP, TBX_D_MPI_MON_FUNC_QUERY_USER_DEV_POP}) {
        SCOPED_TRACE(func);
        // len_delta -1 makes the reply one byte shorter than 128 announced rights need.
        Cmd("{\"cmd\": \"reply_shape\", \"func\": " + std::to_string(func) + ", \"len_delta\": -1}");
        std::fill(pop.begin(), pop.end(), 0xA5A5A5A5u);
        // The -1 values show whether the failed call wrote any output.
        value = count = -1;
        const int r =
            func == TBX_D_MPI_MON_FUNC_QUERY_USER_GLOBAL_POP
                ? TBX_F_MPI_MON_CLT_QueryUserGlobalPopedom(client_, "gina", &value, &count, pop.data())
                : TBX_F_MPI_MON_CLT_QueryUserDevPopedom(client_, "gina", "ipc-1", &count, pop.data());
        EXPECT_EQ(r, 0);
        int code = 0;
        // A short reply fails with code 1 and "iRespDataLen error", and the guard values stay
        // untouched.
        EXPECT_EQ(LastError(&code), "iRespDataLen error");
        EXPECT_EQ(code, 1);
        EXPECT_EQ(value, -1);
        EXPECT_EQ(count, -1);
        EXPECT_EQ(pop[0], 0xA5A5A5A5u);
    }
}

TEST_F(Account, RegisterBySecurityCodeTakesWhatTheServerHandsBack) {
    clienttest::LogCapture log;
    char userId[32] = "";
    char pwd[TBX_D_MPI_MON_REG_PWD_SIZE] = "";
    // With an empty user id and password, the server allocates "u000001" and hands back an
    // 11-character password starting with "pw-".
    ASSERT_EQ(TBX_F_MPI_MON_CLT_RegisterBySecurityCode(client_, 1, "code-1", userId, pwd, "note"), 1)
        << LastError();
    EXPECT_STREQ(userId, "u000001");
    EXPECT_EQ(std::string(pwd).rfind("pw-", 0), 0u);
    EXPECT_EQ(strlen(pwd), 11u);
    // The handed-back password is kept so the log can be searched for it at the end.
    const std::string handedPwd = pwd;

    // A password given is sent enciphered and kept; the user id given is kept.
    char userId2[32] = "hank";
    char pwd2[TBX_D_MPI_MON_REG_PWD_SIZE] = "Secret-77";
    ASSERT_EQ(TBX_F_MPI_MON_CLT_RegisterBySecurityCode(client_, 2, "code-2", userId2, pwd2, ""), 1)
        << LastError();
    EXPECT_STREQ(userId2, "hank");
    EXPECT_STREQ(pwd2, "Secret-77");
    // "got" lists each password the server deciphered: "Secret-77" from the second call and an
    // empty one from the first.
    const std::string got = server_.Command("{\"cmd\": \"got\"}");
    EXPECT_NE(got.find("\"plain\": \"Secret-77\""), std::string::npos) << got;
    EXPECT_NE(got.find("\"plain\": \"\""), std::string::npos) << got;

    const auto sent = server_.Received(TBX_D_MPI_MON_FUNC_REGISTER_BY_SECURITY_CODE);
    ASSERT_EQ(sent.size(), 2u);
    // The first body is 452 bytes long; with no password given, its 256 bytes from offset 68 are
    // all zero.
    ASSERT_EQ(sent[0].body.size(), 452u);
    EXPECT_EQ(std::vector<uint8_t>(sent[0].body.begin() + 68, sent[0].body.begin() + 324),
              std::vector<uint8_t>(256, 0));
    // The second body carries the caller's user id, NUL-terminated, at offset 36.
    EXPECT_STREQ(reinterpret_cast<const char*>(sent[1].body.data() + 36), "hank");

    EXPECT_EQ(log.Count("Secret-77"), 0);
    EXPECT_EQ(log.Count(handedPwd), 0);
}

TEST_F(Account, AHandedBackPasswordThatIsEmptyOrTooLongWritesNothing) {
    struct Case {
        std::string handed;
        int code;
        const char* text;
    };
    // A handed-back password of 64 characters cannot fit with its terminator in the 64-byte
    // buffer, so it fails with code 9; 63 characters fit; an empty one fails with code 9 and its
    // own message.
    const Case cases[] = {
        {"", 9, "Returns a null password."},
        {std::string(64, 'p'), 9, "Password decryption failure."},
        {std::string(63, 'p'), 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.handed.size());
        // reg_password sets the password the server hands back on the next registration.
        Cmd("{\"cmd\": \"reg_password\", \"password\": \"" + c.handed + "\"}");
        char userId[32] = "";
        char pwd[TBX_D_MPI_MON_REG_PWD_SIZE] = "";
        const int r = TBX_F_MPI_MON_CLT_RegisterBySecurityCode(client_, 1, "code", userId, pwd, "");
        if (c.code == 0) {
            ASSERT_EQ(r, 1) << LastError();
            EXPECT_EQ(std::string(pwd), c.handed);
            continue;
        }
        EXPECT_EQ(r, 0);
        int code = 0;
        EXPECT_EQ(LastError(&code), c.text);
        EXPECT_EQ(code, c.code);
        // On failure, neither the user id nor the password buffer is written.
        EXPECT_STREQ(userId, "");
        EXPECT_STREQ(pwd, "");
    }
}

TEST_F(Account, ArgumentsAtTheirLimitsSendNothing) {
    int value = 0, count = 0;
    uint32_t pop[TBX_D_MPI_MON_USER_POP_MAX];
    const std::string id32(32, 'u');
    // A 32-character user id does not fit the field and is refused with code 12 before anything is
    // sent.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_QueryUserGlobalPopedom(client_, id32.c_str(), &value, &count, pop), 0);
    int code = 0;
    LastError(&code);
    EXPECT_EQ(code, 12);
    // The same holds for a 32-character device id and, in the next call, for a null rights array.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_QueryUserDevPopedom(client_, "gina", id32.c_str(), &count, pop), 0);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_QueryUserGlobalPopedom(client_, "gina", &value, &count, nullptr), 0);
    // A 33-byte buffer holding 32 'u' characters and a terminator; registration refuses it and the
    // error names io_sUserId.
    char userId[33];
    memset(userId, 'u', 32);
    userId[32] = 0;
    char pwd[TBX_D_MPI_MON_REG_PWD_SIZE] = "";
    EXPECT_EQ(TBX_F_MPI_MON_CLT_RegisterBySecurityCode(client_, 1, "code", userId, pwd, ""), 0);
    EXPECT_EQ(LastError(), "TBX_F_MPI_MON_CLT_RegisterBySecurityCode 参数错误：io_sUserId");
    // None of the refused calls reached the server.
    EXPECT_TRUE(server_.Received(TBX_D_MPI_MON_FUNC_QUERY_USER_GLOBAL_POP).empty());
    EXPECT_TRUE(server_.Received(TBX_D_MPI_MON_FUNC_QUERY_USER_DEV_POP).empty());
    EXPECT_TRUE(server_.Received(TBX_D_MPI_MON_FUNC_REGISTER_BY_SECURITY_CODE).empty());
    // 31 characters go out.
    userId[31] = 0;
    EXPECT_EQ(TBX_F_MPI_MON_CLT_RegisterBySecurityCode(client_, 1, "code", userId, pwd, ""), 1)
        << LastError();
}

} // namespace
