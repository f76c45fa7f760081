// Push and notification settings against the simulated platform server: each setting set
// and read back, the record's own token in the push parameter bodies, replies shorter than
// the fields read (nothing written), tokens kept out of the log, and the push activation's
// values.
#include "TBX_MPI_MON_Client.h"
#include "TBX_MPI_MON_ClientInfoRequ.h"
#include "TBX_MPI_MON_PrClient.h"
#include "TBX_MPI_MON_PushSetRequ.h"
#include "TBX_SYS_ByteOrder.h"
#include "client_host_helper.h"
#include "client_platform_helper.h"
#include "client_record_helper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// The password is shared by the server's user table and the login. The token must never reach the
// log.
const char kPassword[] = "Push-pw-3307";
const char kToken[] = "tok-A-9f8e7d";

using clienttest::LastError;

// Each test starts with the server running and carol logged in, with an empty tree.
// ASSERT_NO_FATAL_FAILURE stops SetUp as soon as either step fails.
class PushSet : public clienttest::HostSession {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartOn(std::string("{\"users\": {\"carol\": {\"password\": \"") + kPassword +
                                        "\", \"nodes\": []}}}"));
        ASSERT_NO_FATAL_FAILURE(HostSession::Login("carol", kPassword));
    }
};

TEST_F(PushSet, SettingsAreSetAndReadBack) {
    clienttest::LogCapture log;
    ASSERT_EQ(TBX_F_MPI_MON_CLT_ARM_SetNotifyLanguage(client_, 1, kToken, "fr-FR"), 1) << LastError();
    char language[32];
    // Prefilling with 'x' shows that the get wrote a terminated text, not just left the buffer
    // alone.
    memset(language, 'x', sizeof language);
    ASSERT_EQ(TBX_F_MPI_MON_CLT_ARM_GetNotifyLanguage(client_, 1, kToken, language), 1) << LastError();
    EXPECT_STREQ(language, "fr-FR");
    // A different token reads back an empty language, so the language is kept per token.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_ARM_GetNotifyLanguage(client_, 1, "other-token", language), 1) << LastError();
    EXPECT_STREQ(language, "");

    int value = -1;
    ASSERT_EQ(TBX_F_MPI_MON_CLT_ARM_SetClientAlarmNotifyParam(client_, 42), 1) << LastError();
    ASSERT_EQ(TBX_F_MPI_MON_CLT_ARM_GetClientAlarmNotifyParam(client_, &value), 1) << LastError();
    EXPECT_EQ(value, 42);
    ASSERT_EQ(TBX_F_MPI_MON_CLT_ARM_SetClientIfRecvPush(client_, -7), 1) << LastError();
    ASSERT_EQ(TBX_F_MPI_MON_CLT_ARM_GetClientIfRecvPush(client_, &value), 1) << LastError();
    EXPECT_EQ(value, -7);

    // Four values are set, but the get returns only the first two. The fourth appears in the set
    // body at offset 144 of 148 bytes.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_ARM_SetClientPushParam(client_, 11, -12, 13, 14), 1) << LastError();
    int a = 0, b = 0;
    ASSERT_EQ(TBX_F_MPI_MON_CLT_ARM_GetClientPushParam(client_, &a, &b), 1) << LastError();
    EXPECT_EQ(a, 11);
    EXPECT_EQ(b, -12);
    // Both carry the record's own token.
    for (uint32_t func :
         {TBX_D_MPI_MON_FUNC_SET_CLIENT_PUSH_PARAM, TBX_D_MPI_MON_FUNC_GET_CLIENT_PUSH_PARAM}) {
        // The word at offset 0 is followed by the record's own token "serial-0001", not the host's
        // kToken.
        const auto sent = server_.Received(func);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_STREQ(reinterpret_cast<const char*>(sent[0].body.data() + 4), "serial-0001");
    }
    const auto setParams = server_.Received(TBX_D_MPI_MON_FUNC_SET_CLIENT_PUSH_PARAM);
    ASSERT_EQ(setParams[0].body.size(), 148u);
    EXPECT_EQ(tbxbo::Get32(setParams[0].body.data() + 144), 14u);

    // The body is 292 bytes: device id at offset 4, alarm list at 36 and token at 100.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_ARM_SetAlarmEx(client_, "cam-4", "2,3", kToken), 1) << LastError();
    auto sent = server_.Received(TBX_D_MPI_MON_FUNC_ARM_SET_ALARM_EX);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].body.size(), 292u);
    EXPECT_STREQ(reinterpret_cast<const char*>(sent[0].body.data() + 4), "cam-4");
    EXPECT_STREQ(reinterpret_cast<const char*>(sent[0].body.data() + 36), "2,3");
    EXPECT_STREQ(reinterpret_cast<const char*>(sent[0].body.data() + 100), kToken);

    ASSERT_EQ(TBX_F_MPI_MON_CLT_ARM_UpdateClientToken(client_, kToken), 1) << LastError();
    // The result text sits at offset 36 of a 100-byte body.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_ARM_AlarmRecord_Village_SetAlarmResult(client_, "v-1", "opened"), 1)
        << LastError();
    sent = server_.Received(TBX_D_MPI_MON_FUNC_ALARM_VILLAGE_SET_RESULT);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].body.size(), 100u);
    EXPECT_STREQ(reinterpret_cast<const char*>(sent[0].body.data() + 36), "opened");

    // The log records the success once, but neither the host's token nor the record's serial
    // appears in it.
    EXPECT_EQ(log.Count("Get client push param success!"), 1);
    EXPECT_EQ(log.Count(kToken), 0);
    EXPECT_EQ(log.Count("serial-0001"), 0);
}

// lenDelta goes to Shape with the function code, and ok is the expected return. The language reply
// may fall 64 bytes short but not 65. The receive-push reply may also run one byte long.
TEST_F(PushSet, RepliesShorterThanTheFieldsReadWriteNothing) {
    struct Case {
        uint32_t func;
        int lenDelta;
        bool ok;
        std::function<int(int*)> call; // writes into the given slot(s)
    };
    char language[32];
    const Case cases[] = {
        {TBX_D_MPI_MON_FUNC_GET_NOTIFY_LANGUAGE, -65, false,
         [&](int*) { return TBX_F_MPI_MON_CLT_ARM_GetNotifyLanguage(client_, 0, kToken, language); }},
        {TBX_D_MPI_MON_FUNC_GET_NOTIFY_LANGUAGE, -64, true,
         [&](int*) { return TBX_F_MPI_MON_CLT_ARM_GetNotifyLanguage(client_, 0, kToken, language); }},
        {TBX_D_MPI_MON_FUNC_GET_CLIENT_ALARM_NOTIFY, -1, false,
         [&](int* v) { return TBX_F_MPI_MON_CLT_ARM_GetClientAlarmNotifyParam(client_, v); }},
        {TBX_D_MPI_MON_FUNC_GET_CLIENT_RECV_PUSH, -1, false,
         [&](int* v) { return TBX_F_MPI_MON_CLT_ARM_GetClientIfRecvPush(client_, v); }},
        {TBX_D_MPI_MON_FUNC_GET_CLIENT_RECV_PUSH, 1, true,
         [&](int* v) { return TBX_F_MPI_MON_CLT_ARM_GetClientIfRecvPush(client_, v); }},
        {TBX_D_MPI_MON_FUNC_GET_CLIENT_PUSH_PARAM, -1, false,
         [&](int* v) { return TBX_F_MPI_MON_CLT_ARM_GetClientPushParam(client_, v, v + 1); }},
        {TBX_D_MPI_MON_FUNC_GET_CLIENT_PUSH_PARAM, 0, true,
         [&](int* v) { return TBX_F_MPI_MON_CLT_ARM_GetClientPushParam(client_, v, v + 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.func) + " " + std::to_string(c.lenDelta));
        Shape(c.func, c.lenDelta);
        // Sentinels: a failing get must leave both slots and the language buffer untouched.
        int slots[2] = {0x5A5A5A5A, 0x5A5A5A5A};
        memset(language, 'x', sizeof language);
        EXPECT_EQ(c.call(slots), c.ok ? 1 : 0);
        if (c.ok) {
            continue;
        }
        // Each short reply fails with the text "iRespDataLen error" and code 1.
        int code = 0;
        EXPECT_EQ(LastError(&code), "iRespDataLen error");
        EXPECT_EQ(code, 1);
        EXPECT_EQ(slots[0], 0x5A5A5A5A);
        EXPECT_EQ(slots[1], 0x5A5A5A5A);
        EXPECT_EQ(language[0], 'x');
        // Restores the normal reply for this function before the next case.
        Shape(c.func, 0);
    }
}

TEST_F(PushSet, BadArgumentsSendNothingAndActivationValuesAreKept) {
    // A 128-character token is rejected with code 12, but 127 characters is accepted. A
    // 32-character language, a null output, an empty device id and a 64-character result are
    // refused as well.
    const std::string token128(128, 't'), token127(127, 't'), lang32(32, 'l');
    int code = 0;
    EXPECT_EQ(TBX_F_MPI_MON_CLT_ARM_UpdateClientToken(client_, token128.c_str()), 0);
    LastError(&code);
    EXPECT_EQ(code, 12);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_ARM_SetNotifyLanguage(client_, 0, kToken, lang32.c_str()), 0);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_ARM_GetNotifyLanguage(client_, 0, kToken, nullptr), 0);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_ARM_GetClientPushParam(client_, nullptr, &code), 0);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_ARM_SetAlarmEx(client_, "", "1", kToken), 0);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_ARM_AlarmRecord_Village_SetAlarmResult(client_, "v-1",
                                                                       std::string(64, 'r').c_str()),
              0);
    // None of the refused calls reached the server.
    EXPECT_TRUE(server_.Received().empty());
    EXPECT_EQ(TBX_F_MPI_MON_CLT_ARM_UpdateClientToken(client_, token127.c_str()), 1) << LastError();

    // Activation stores both settings and clears dwIfPushActivated, even when it was 1 before. A
    // null record returns 0 with code 12.
    client_->dwIfPushActivated = 1;
    EXPECT_EQ(TBX_F_MPI_MON_CLT_ARM_ActivateUserPush(client_, 5, 6), 1);
    EXPECT_EQ(client_->dwPushSetting1, 5u);
    EXPECT_EQ(client_->dwPushSetting2, 6u);
    EXPECT_EQ(client_->dwIfPushActivated.load(), 0u);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_ARM_ActivateUserPush(nullptr, 5, 6), 0);
    LastError(&code);
    EXPECT_EQ(code, 12);

    TBX_F_MPI_MON_CLT_Logout(client_);
    // Clearing the server's received list means the check below covers only calls made after
    // logout. Those calls fail with code 124 and send nothing.
    server_.Command("{\"cmd\": \"clear\"}");
    int value = 0;
    EXPECT_EQ(TBX_F_MPI_MON_CLT_ARM_GetClientIfRecvPush(client_, &value), 0);
    LastError(&code);
    EXPECT_EQ(code, 124);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_ARM_SetClientPushParam(client_, 1, 2, 3, 4), 0);
    EXPECT_TRUE(server_.Received().empty());
}

// The body is 976 bytes: login id at 0, the login's client id at 4 and the first number at 132.
// Texts t1 to t5 are 32 bytes apart from 136, so t5 is at 264. The two numbers are at 296 and 300,
// and t6 to t9 are 32 bytes apart from 304. The long text starts at 432, and the last 32 bytes are
// zero.
TEST_F(PushSet, UpdateClientInfoSendsTheLoginsClientIdAndNeedsALogin) {
    ASSERT_EQ(TBX_F_MPI_MON_CLT_UpdateClientInfo(client_, 2, "t1", "t2", "t3", "t4", "t5", 7, -8, "t6", "t7",
                                                 "t8", "t9", "long text"),
              1)
        << LastError();
    const auto sent = server_.Received(TBX_D_MPI_MON_FUNC_UPDATE_CLIENT_INFO);
    ASSERT_EQ(sent.size(), 1u);
    const std::vector<uint8_t>& b = sent[0].body;
    ASSERT_EQ(b.size(), 976u);
    EXPECT_EQ(tbxbo::Get32(b.data()), client_->dwLoginId.load());
    EXPECT_STREQ(reinterpret_cast<const char*>(b.data() + 4), "client-1");
    EXPECT_EQ(tbxbo::Get32(b.data() + 132), 2u);
    EXPECT_STREQ(reinterpret_cast<const char*>(b.data() + 136), "t1");
    EXPECT_STREQ(reinterpret_cast<const char*>(b.data() + 264), "t5");
    EXPECT_EQ(tbxbo::Get32(b.data() + 296), 7u);
    EXPECT_EQ(static_cast<int32_t>(tbxbo::Get32(b.data() + 300)), -8);
    EXPECT_STREQ(reinterpret_cast<const char*>(b.data() + 304), "t6");
    EXPECT_STREQ(reinterpret_cast<const char*>(b.data() + 400), "t9");
    EXPECT_STREQ(reinterpret_cast<const char*>(b.data() + 432), "long text");
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 944, b.end()), std::vector<uint8_t>(32, 0));

    int code = 0;
    // A 32-character text does not fit its 32-byte field, which leaves no room for a terminator,
    // so it is refused with code 12.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_UpdateClientInfo(client_, 2, std::string(32, 'x').c_str(), "", "", "", "", 0,
                                                 0, "", "", "", "", ""),
              0);
    LastError(&code);
    EXPECT_EQ(code, 12);
    TBX_F_MPI_MON_CLT_Logout(client_);
    server_.Command("{\"cmd\": \"clear\"}");
    EXPECT_EQ(TBX_F_MPI_MON_CLT_UpdateClientInfo(client_, 2, "", "", "", "", "", 0, 0, "", "", "", "", ""),
              0);
    LastError(&code);
    EXPECT_EQ(code, 124);
    EXPECT_TRUE(server_.Received().empty());
}

} // namespace
