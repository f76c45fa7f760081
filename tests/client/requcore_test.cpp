// The request core against the simulated platform server: how each call form treats its
// reply reader's answer (the plain form makes every reader failure "other errors", the
// own-error form keeps a reader's own last error on -1), and the argument checks before a
// request (the record first, then the first bad argument by name, then the login).
#include "TBX_MPI_MON_Client.h"
#include "TBX_MPI_MON_EmpowerRequ.h"
#include "TBX_MPI_MON_PrClient.h"
#include "TBX_SYS_ByteCursor.h"
#include "client_host_helper.h"
#include "client_platform_helper.h"
#include "client_record_helper.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char kPassword[] = "Core-pw-4417";

using clienttest::GetLastError;

class RequCore : public clienttest::HostSession {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(
            StartOn(std::string("{\"users\": {\"dave\": {\"password\": \"") + kPassword +
                    "\", \"nodes\": [], \"shares\": {\"cam-8\": {\"owner\": \"erin\"}}}}}"));
        ASSERT_NO_FATAL_FAILURE(HostSession::Login("dave", kPassword));
    }

    // A grant the server answers with result 0, so the reader decides the outcome.
    void Grant(unsigned char (&body)[420]) {
        tbxbo::Writer w(body, sizeof body);
        w.U32(client_->dwLoginId.load());
        w.Text("cam-8", 32);
        w.Text("frank", 128);
        w.Text("", 256);
    }
};

// The reader answers what the case asks and, failing, sets a last error of its own first.
int Reader(void* in_pUser, const unsigned char*, int) {
    const int answer = *static_cast<const int*>(in_pUser);
    if (answer != 1) {
        TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(41, "reader's own");
    }
    return answer;
}

TEST_F(RequCore, EachCallFormTreatsTheReadersAnswerAsItSays) {
    struct Case {
        bool ownErr;
        int answer;
        int ok;
        int code; // the last error after the call; 0: left as it was before
    };
    const Case cases[] = {
        {false, 1, 1, 0}, {false, 0, 0, 9}, {false, -1, 0, 9},
        {true, 1, 1, 0},  {true, 0, 0, 9},  {true, -1, 0, 41},
    };
    const _TBX_S_MPI_MON_CLT_REQU requ = {TBX_D_MPI_MON_FUNC_EMP_DEV_EMPOWER, "设备授权",
                                          "Equipment authorization", 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.ownErr) + "/" + std::to_string(c.answer));
        unsigned char body[420] = {};
        Grant(body);
        TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(77, "before");
        int answer = c.answer;
        const int ok =
            c.ownErr ? TBX_F_MPI_MON_CLT_PR_RequCallOwnErr(client_, &requ, body, sizeof body, Reader, &answer)
                     : TBX_F_MPI_MON_CLT_PR_RequCall(client_, &requ, body, sizeof body, Reader, &answer);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(GetLastError().code, c.code != 0 ? c.code : 77);
    }
    // Without a reader the reply is not read and the call succeeds.
    unsigned char body[420] = {};
    Grant(body);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_PR_RequCall(client_, &requ, body, sizeof body, nullptr, nullptr), 1);
    EXPECT_EQ(server_.Received(TBX_D_MPI_MON_FUNC_EMP_DEV_EMPOWER).size(), 7u);
}

TEST_F(RequCore, ArgumentChecksNameTheFirstBadOneAfterTheRecordAndBeforeTheLogin) {
    const char* fn = "Probe";
    EXPECT_EQ(TBX_F_MPI_MON_CLT_PR_RequCheckArgs(nullptr, fn, {{false, "a"}}), 0);
    EXPECT_EQ(GetLastError().code, 12);
    EXPECT_EQ(GetLastError().text, "Probe 参数错误：in_hMonClient");

    EXPECT_EQ(TBX_F_MPI_MON_CLT_PR_RequCheckArgs(client_, fn, {{true, "a"}, {false, "b"}, {false, "c"}}), 0);
    EXPECT_EQ(GetLastError().code, 12);
    EXPECT_EQ(GetLastError().text, "Probe 参数错误：b");

    EXPECT_EQ(TBX_F_MPI_MON_CLT_PR_RequCheckArgs(client_, fn, {{true, "a"}}), 1);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_PR_RequCheckArgs(client_, fn, {}), 1);

    const uint32_t loginId = client_->dwLoginId.load();
    client_->dwLoginId = 0;
    EXPECT_EQ(TBX_F_MPI_MON_CLT_PR_RequCheckArgs(client_, fn, {{false, "a"}}), 0);
    EXPECT_EQ(GetLastError().text, "Probe 参数错误：a") << "a bad argument comes before the login";
    EXPECT_EQ(TBX_F_MPI_MON_CLT_PR_RequCheckArgs(client_, fn, {{true, "a"}}), 0);
    EXPECT_EQ(GetLastError().code, 124);
    client_->dwLoginId = loginId;
}

} // namespace
