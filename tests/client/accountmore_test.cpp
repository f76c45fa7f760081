// Account requests without login against the simulated platform server: registration
// without activation (argument limits at n-1 and n, a password too long for its enciphered
// field), the server's deciphered fields, password change and unregistration, the
// registered e-mail, forgotten password (with and without reply body), verification code,
// user id allocation, the bound login user and the device-adding limit; short replies write
// nothing; passwords and phone numbers stay out of the log.
#include "TBX_MPI_MON_AccountMoreRequ.h"
#include "TBX_MPI_MON_Client.h"
#include "TBX_MPI_MON_PrClient.h"
#include "TBX_SYS_Thread.h"
#include "client_host_helper.h"
#include "client_platform_helper.h"
#include "client_record_helper.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

using clienttest::LastError;

// Checking the sizes first keeps s.size() - tail.size() from wrapping; "ab" against tail "abc"
// returns false without calling compare.
bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Fixture whose server knows ivy, with password "Ivy-pw-1", a registered e-mail and no nodes.
class AccountMore : public clienttest::HostSession {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(
            StartOn("{\"users\": {\"ivy\": {\"password\": \"Ivy-pw-1\", \"email\": \"ivy@example.test\","
                    " \"nodes\": []}}}"));
    }
    // Returns the server's record of the fields it deciphered, as "plain" entries.
    std::string Got() { return server_.Command("{\"cmd\": \"got\"}"); }
};

TEST_F(AccountMore, RegistrationArgumentsAtTheirLimits) {
    // Defaults that every registration accepts, so each case changes only the field it tests.
    struct Args {
        std::string clientId = "client-1", userId = "jon", pwd = "Jon-pw-2", email = "jon@example.test",
                    name = "Jon", phone = "5550100", card = "ID-1";
    };
    struct Case {
        const char* param;
        void (*set)(Args&, size_t);
        // param is the name the error message must end with, and set fills that field with n
        // characters.
        size_t limit; // the first length refused
    };
    const Case cases[] = {
        {"in_pUserId", [](Args& a, size_t n) { a.userId = std::string(n, 'j'); }, 32},
        {"in_pClientId", [](Args& a, size_t n) { a.clientId = std::string(n, 'c'); }, 128},
        {"in_pFindPwdEmail", [](Args& a, size_t n) { a.email = std::string(n, 'e'); }, 64},
        {"in_pUserName", [](Args& a, size_t n) { a.name = std::string(n, 'n'); }, 20},
        {"in_pLinkTelno", [](Args& a, size_t n) { a.phone = std::string(n, '5'); }, 20},
        {"in_pIdentityCard", [](Args& a, size_t n) { a.card = std::string(n, 'i'); }, 32},
    };
    int serial = 0;
    for (const Case& c : cases) {
        for (bool v2 : {false, true}) {
            // The identity card exists only in the _V2 call, so the first call skips that case.
            if (!v2 && std::string(c.param) == "in_pIdentityCard") {
                continue;
            }
            SCOPED_TRACE(std::string(c.param) + (v2 ? " v2" : ""));
            // The first length refused is tried first and must fail; one less must succeed. For
            // example, a 32-character user id is refused and a 31-character one is accepted.
            for (size_t n : {c.limit, c.limit - 1}) {
                Args a;
                // Each accepted registration needs a user of its own.
                a.userId = "user" + std::to_string(++serial);
                c.set(a, n);
                // For the user-id case, set overwrote the unique name, so the first two characters
                // come from serial. At serial 2 the 31 'j' become "ca" followed by 29 'j'; at
                // serial 4 they become "ea" followed by 29 'j'.
                if (std::string(c.param) == "in_pUserId" && n < c.limit) {
                    a.userId[0] = static_cast<char>('a' + serial % 26);
                    a.userId[1] = static_cast<char>('a' + serial / 26 % 26);
                }
                // Clearing the server's received list lets each check count only this call's
                // request.
                server_.Command("{\"cmd\": \"clear\"}");
                const int r = v2 ? TBX_F_MPI_MON_CLT_RegisterAccountByNoActive_V2(
                                       client_, a.clientId.c_str(), 1, a.userId.c_str(), a.pwd.c_str(),
                                       a.email.c_str(), a.name.c_str(), a.phone.c_str(), a.card.c_str())
                                 : TBX_F_MPI_MON_CLT_RegisterAccountByNoActive(
                                       client_, a.clientId.c_str(), 1, a.userId.c_str(), a.pwd.c_str(),
                                       a.email.c_str(), a.name.c_str(), a.phone.c_str());
                if (n == c.limit) {
                    EXPECT_EQ(r, 0);
                    EXPECT_TRUE(EndsWith(LastError(), std::string("参数错误：") + c.param)) << LastError();
                    EXPECT_TRUE(server_.Received().empty());
                } else {
                    EXPECT_EQ(r, 1) << LastError();
                    EXPECT_EQ(server_.Received().size(), 1u);
                }
            }
        }
    }
    // Name and phone may be left empty, as the registration form allows; absent they are refused.
    server_.Command("{\"cmd\": \"clear\"}");
    // Empty name and phone are accepted and sent, while a null phone is refused and the error
    // names in_pLinkTelno.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_RegisterAccountByNoActive(client_, "c", 1, "noname", "Nn-pw-77",
                                                          "n@example.test", "", ""),
              1)
        << LastError();
    EXPECT_EQ(server_.Received().size(), 1u);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_RegisterAccountByNoActive(client_, "c", 1, "noname2", "Nn-pw-77",
                                                          "n@example.test", "", nullptr),
              0);
    EXPECT_TRUE(EndsWith(LastError(), "参数错误：in_pLinkTelno")) << LastError();
    // A password of 190 characters does not fit the enciphered field: refused, never cut.
    server_.Command("{\"cmd\": \"clear\"}");
    const std::string pwd190(190, 'p'), pwd189(189, 'p');
    // A 190-character password fails in both calls with code 6 and that call's own message, and
    // nothing is sent.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_RegisterAccountByNoActive(client_, "c", 1, "kim", pwd190.c_str(),
                                                          "k@example.test", "Kim", "555"),
              0);
    int code = 0;
    EXPECT_EQ(LastError(&code), "Registered account failure.");
    EXPECT_EQ(code, 6);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_RegisterAccountByNoActive_V2(client_, "c", 1, "kim", pwd190.c_str(),
                                                             "k@example.test", "Kim", "555", "ID"),
              0);
    EXPECT_EQ(LastError(), "Registered account(V2) failure.");
    EXPECT_TRUE(server_.Received().empty());
    // 189 characters fit, and the server deciphers all of them.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_RegisterAccountByNoActive(client_, "c", 1, "kim", pwd189.c_str(),
                                                          "k@example.test", "Kim", "555"),
              1)
        << LastError();
    EXPECT_NE(Got().find("\"plain\": \"" + pwd189 + "\""), std::string::npos);
    char email[64];
    // The stored e-mail comes back through the registered-e-mail query.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_QueryRegEmail(client_, "kim", email), 1) << LastError();
    EXPECT_STREQ(email, "k@example.test");
    // The same user again: the server's result is the failure.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_RegisterAccountByNoActive(client_, "c", 1, "kim", "x", "k@example.test",
                                                          "Kim", "555"),
              0);
}

TEST_F(AccountMore, PasswordChangeAndUnregistrationGoByTheServersDecipheredPassword) {
    clienttest::LogCapture log;
    // The server checks the old password it deciphers, so "wrong" is refused.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_ModifyUserPwd(client_, "ivy", "wrong", "Ivy-pw-2"), 0);
    ASSERT_EQ(TBX_F_MPI_MON_CLT_ModifyUserPwd(client_, "ivy", "Ivy-pw-1", "Ivy-pw-2"), 1) << LastError();
    // After the change, the old password no longer unregisters, the new one does, and the e-mail
    // query then fails because the user is gone.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_Unregister(client_, "ivy", "Ivy-pw-1"), 0);
    ASSERT_EQ(TBX_F_MPI_MON_CLT_Unregister(client_, "ivy", "Ivy-pw-2"), 1) << LastError();
    char email[64];
    EXPECT_EQ(TBX_F_MPI_MON_CLT_QueryRegEmail(client_, "ivy", email), 0);
    // A 190-character password cannot be enciphered, so the call fails with code 6.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_Unregister(client_, "ivy", std::string(190, 'p').c_str()), 0);
    int code = 0;
    EXPECT_EQ(LastError(&code), "Password encryption failure.");
    EXPECT_EQ(code, 6);

    int value = 0;
    // The verification-code request returns 60 in value, and the server receives the phone number
    // deciphered intact.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_RequestSendSecurityCode(client_, "13800001111", &value), 1) << LastError();
    EXPECT_EQ(value, 60);
    EXPECT_NE(Got().find("\"plain\": \"13800001111\""), std::string::npos);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_RequestSendSecurityCode(client_, std::string(190, '1').c_str(), &value), 0);
    EXPECT_EQ(LastError(), "Mobile phone number encryption failure.");

    // Each success message is logged exactly once, while no password or phone number appears in
    // the log.
    EXPECT_EQ(log.Count("Modify pwd success!"), 1);
    EXPECT_EQ(log.Count("Logoff account success!"), 1);
    for (const char* secret : {"Ivy-pw-1", "Ivy-pw-2", "13800001111"}) {
        EXPECT_EQ(log.Count(secret), 0) << secret;
    }
}

TEST_F(AccountMore, RepliesAndTheirShortForms) {
    char text[32];
    ASSERT_EQ(TBX_F_MPI_MON_CLT_ForgetPwd(client_, "ivy", text), 1) << LastError();
    EXPECT_STREQ(text, "MAILED");
    // An answer with nothing to say (the server sends its 4-byte filler) carries no text.
    const auto answerEmpty = [&](uint32_t func, bool clear) {
        server_.Command("{\"cmd\": \"answer\", \"func\": " + std::to_string(func) +
                        (clear ? ", \"clear\": true}" : ", \"body\": \"\"}"));
    };
    // With an empty body, ForgetPwd still succeeds and reports "OTHER" instead of "MAILED".
    answerEmpty(TBX_D_MPI_MON_FUNC_FORGET_PWD, false);
    ASSERT_EQ(TBX_F_MPI_MON_CLT_ForgetPwd(client_, "ivy", text), 1) << LastError();
    EXPECT_STREQ(text, "OTHER");
    answerEmpty(TBX_D_MPI_MON_FUNC_FORGET_PWD, true);
    // A fixed reply shorter than its field writes nothing.
    answerEmpty(TBX_D_MPI_MON_FUNC_ALLOC_USER_ID, false);
    char userId[32] = "keep";
    EXPECT_EQ(TBX_F_MPI_MON_CLT_RequestAllocUserId(client_, "", userId), 0);
    int code = 0;
    EXPECT_EQ(LastError(&code), "iRespDataLen error");
    EXPECT_EQ(code, 1);
    EXPECT_STREQ(userId, "keep");
    // Dropping the override lets the next allocation get a normal reply.
    answerEmpty(TBX_D_MPI_MON_FUNC_ALLOC_USER_ID, true);

    ASSERT_EQ(TBX_F_MPI_MON_CLT_RequestAllocUserId(client_, "", userId), 1) << LastError();
    EXPECT_EQ(std::string(userId).rfind("u", 0), 0u);
    ASSERT_EQ(TBX_F_MPI_MON_CLT_SendResetPasswordEmail(client_, "ivy"), 1) << LastError();
    // Resetting the password of an unknown user fails.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_SendResetPasswordEmail(client_, "nobody"), 0);

    int value = 0;
    ASSERT_EQ(TBX_F_MPI_MON_CLT_SetBindLoginUser(client_, 9), 1) << LastError();
    ASSERT_EQ(TBX_F_MPI_MON_CLT_GetBindLoginUser(client_, &value), 1) << LastError();
    EXPECT_EQ(value, 9);
    int a = 0, b = 0, c = 0;
    ASSERT_EQ(TBX_F_MPI_MON_CLT_SetDevLimitAddPop(client_, "ivy", 4), 1) << LastError();
    // The reply fills all three outputs, with 4, 5 and 6.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_GetDevLimitAddPop(client_, "ivy", &a, &b, &c), 1) << LastError();
    EXPECT_EQ(a, 4);
    EXPECT_EQ(b, 5);
    EXPECT_EQ(c, 6);

    struct Case {
        uint32_t func;
        int lenDelta;
    };
    // Each of these replies is one byte short; the outputs are preset to -9 and "keep" so any
    // write would show.
    for (const Case& k :
         {Case{TBX_D_MPI_MON_FUNC_GET_DEV_LIMIT_ADD_POP, -1}, Case{TBX_D_MPI_MON_FUNC_QUERY_REG_EMAIL, -1},
          Case{TBX_D_MPI_MON_FUNC_GET_BIND_LOGIN_USER, -1}}) {
        SCOPED_TRACE(k.func);
        server_.Command("{\"cmd\": \"reply_shape\", \"func\": " + std::to_string(k.func) +
                        ", \"len_delta\": " + std::to_string(k.lenDelta) + "}");
        a = b = c = value = -9;
        char email[64] = "keep";
        const int r = k.func == TBX_D_MPI_MON_FUNC_GET_DEV_LIMIT_ADD_POP
                          ? TBX_F_MPI_MON_CLT_GetDevLimitAddPop(client_, "ivy", &a, &b, &c)
                      : k.func == TBX_D_MPI_MON_FUNC_QUERY_REG_EMAIL
                          ? TBX_F_MPI_MON_CLT_QueryRegEmail(client_, "ivy", email)
                          : TBX_F_MPI_MON_CLT_GetBindLoginUser(client_, &value);
        EXPECT_EQ(r, 0);
        EXPECT_EQ(LastError(), "iRespDataLen error");
        EXPECT_EQ(a, -9);
        EXPECT_EQ(c, -9);
        EXPECT_EQ(value, -9);
        EXPECT_STREQ(email, "keep");
    }

    // Results 3 and 101 fail the request.
    for (int result : {3, 101}) {
        // Overrides only the result of the reset-e-mail reply; both 3 and 101 make the call return
        // 0 with a non-zero code.
        server_.Command(
            "{\"cmd\": \"answer\", \"func\": " + std::to_string(TBX_D_MPI_MON_FUNC_SEND_RESET_PWD_EMAIL) +
            ", \"result\": " + std::to_string(result) + "}");
        EXPECT_EQ(TBX_F_MPI_MON_CLT_SendResetPasswordEmail(client_, "ivy"), 0);
        LastError(&code);
        EXPECT_NE(code, 0);
    }
}

TEST_F(AccountMore, TheSavedLastLoginChangesOnlyForItsOwnUser) {
    // Reads the saved last-login user, and optionally its password verifier, under hCfgMutex, the
    // same lock used when seeding them below.
    const auto saved = [&](std::string* verifier = nullptr) {
        TBX_F_THREAD_Mutex_Lock(client_->hCfgMutex);
        std::string user = client_->stCfg.sUserId;
        if (verifier != nullptr) {
            *verifier = client_->stCfg.sUserPwdVerifier;
        }
        TBX_F_THREAD_Mutex_Unlock(client_->hCfgMutex);
        return user;
    };
    // Seeds the saved login as ivy with verifier "before".
    TBX_F_THREAD_Mutex_Lock(client_->hCfgMutex);
    snprintf(client_->stCfg.sUserId, sizeof client_->stCfg.sUserId, "%s", "ivy");
    snprintf(client_->stCfg.sUserPwdVerifier, sizeof client_->stCfg.sUserPwdVerifier, "%s", "before");
    TBX_F_THREAD_Mutex_Unlock(client_->hCfgMutex);

    ASSERT_EQ(TBX_F_MPI_MON_CLT_RegisterAccountByNoActive(client_, "c", 1, "kim", "Kim-pw-1",
                                                          "k@example.test", "Kim", "555"),
              1)
        << LastError();
    // Changing kim's password leaves ivy's saved login and verifier as they were; unregistering
    // kim leaves them too.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_ModifyUserPwd(client_, "kim", "Kim-pw-1", "Kim-pw-2"), 1) << LastError();
    std::string verifier;
    EXPECT_EQ(saved(&verifier), "ivy");
    EXPECT_EQ(verifier, "before");
    ASSERT_EQ(TBX_F_MPI_MON_CLT_Unregister(client_, "kim", "Kim-pw-2"), 1) << LastError();
    EXPECT_EQ(saved(), "ivy");

    // Changing ivy's own password replaces the verifier, which does not contain the new password
    // as plain text.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_ModifyUserPwd(client_, "ivy", "Ivy-pw-1", "Ivy-pw-3"), 1) << LastError();
    EXPECT_EQ(saved(&verifier), "ivy");
    EXPECT_NE(verifier, "before");
    EXPECT_EQ(verifier.find("Ivy-pw-3"), std::string::npos);
    ASSERT_EQ(TBX_F_MPI_MON_CLT_Unregister(client_, "ivy", "Ivy-pw-3"), 1) << LastError();
    // Unregistering the saved user clears the saved user id to empty.
    EXPECT_EQ(saved(), "");
}

} // namespace
