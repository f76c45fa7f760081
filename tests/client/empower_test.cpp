// Sharing a device against the simulated platform server: grant, list, withdraw and the
// owner; an accepter reply whose length disagrees with its count (a byte short or long, a
// count above what came) gives no array; a short owner reply writes nothing; bad arguments
// send nothing.
#include "TBX_MPI_MON_Client.h"
#include "TBX_MPI_MON_EmpowerRequ.h"
#include "TBX_MPI_MON_PrClient.h"
#include "client_host_helper.h"
#include "client_platform_helper.h"
#include "client_record_helper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

const char kPassword[] = "Share-pw-1209";

using clienttest::LastError;

class Empower : public clienttest::HostSession {
  protected:
    void SetUp() override {
        // The simulated server starts with one user, dave, who has no nodes and one share, cam-8,
        // owned by erin; every test then runs logged in as dave.
        ASSERT_NO_FATAL_FAILURE(
            StartOn(std::string("{\"users\": {\"dave\": {\"password\": \"") + kPassword +
                    "\", \"nodes\": [], \"shares\": {\"cam-8\": {\"owner\": \"erin\"}}}}}"));
        ASSERT_NO_FATAL_FAILURE(HostSession::Login("dave", kPassword));
    }
};

TEST_F(Empower, GrantListWithdrawAndOwner) {
    _TBX_S_MPI_MON_EMP_ACCEPTER_USER* list = nullptr;
    int count = -1;
    // Before any grant, the query succeeds with a null list and a count of 0 rather than failing.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_EMP_QueryDevAccepterUserList(client_, "cam-8", &list, &count), 1)
        << LastError();
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(count, 0);

    const std::string longUser(127, 'u');
    ASSERT_EQ(TBX_F_MPI_MON_CLT_EMP_DevEmpower(client_, "cam-8", "frank", "front door"), 1) << LastError();
    // A 127-character user id and an empty text are both accepted;
    // BadArgumentsAndNoLoginSendNothing shows that 128 characters are refused.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_EMP_DevEmpower(client_, "cam-8", longUser.c_str(), ""), 1) << LastError();
    const auto sent = server_.Received(TBX_D_MPI_MON_FUNC_EMP_DEV_EMPOWER);
    ASSERT_EQ(sent.size(), 2u);
    // The request body is checked at fixed offsets: the user starts at 36 and the text at 164, so
    // the user field spans 128 bytes and the body ends 256 bytes after the text starts.
    ASSERT_EQ(sent[0].body.size(), 420u);
    EXPECT_STREQ(reinterpret_cast<const char*>(sent[0].body.data() + 36), "frank");
    EXPECT_STREQ(reinterpret_cast<const char*>(sent[0].body.data() + 164), "front door");

    ASSERT_EQ(TBX_F_MPI_MON_CLT_EMP_QueryDevAccepterUserList(client_, "cam-8", &list, &count), 1)
        << LastError();
    ASSERT_EQ(count, 2);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list[0].sUserId, "frank");
    EXPECT_STREQ(list[0].sText, "front door");
    // The reply's user field is 32 bytes: 31 characters of the long id come back.
    EXPECT_EQ(std::string(list[1].sUserId), longUser.substr(0, 31));
    // The list is allocated by the query and must be handed back through this release call.
    TBX_F_MPI_MON_CLT_EMP_ReleaseDevAccepterUserList(list);

    // The cancel names only the device and a text, and afterwards neither accepter remains.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_EMP_CancelDevEmpower(client_, "cam-8", "bye"), 1) << LastError();
    ASSERT_EQ(TBX_F_MPI_MON_CLT_EMP_QueryDevAccepterUserList(client_, "cam-8", &list, &count), 1)
        << LastError();
    EXPECT_EQ(count, 0);

    char owner[32];
    // Filling the buffer with 'x' means the check below fails unless the reply's name and its
    // terminator were both written.
    memset(owner, 'x', sizeof owner);
    ASSERT_EQ(TBX_F_MPI_MON_CLT_EMP_QueryDevEmpowerUserId(client_, "cam-8", owner), 1) << LastError();
    EXPECT_STREQ(owner, "erin");
}

TEST_F(Empower, RepliesThatDisagreeWithTheirCountOrAreShortWriteNothing) {
    ASSERT_EQ(TBX_F_MPI_MON_CLT_EMP_DevEmpower(client_, "cam-8", "frank", ""), 1) << LastError();
    struct Case {
        int lenDelta, countDelta;
    };
    // Each case skews the accepter reply: one byte long, one byte short, a count one above the
    // records sent, a count far above them, or 160 bytes short.
    for (const Case& c : {Case{1, 0}, Case{-1, 0}, Case{0, 1}, Case{0, 1000000}, Case{-160, 0}}) {
        SCOPED_TRACE(std::to_string(c.lenDelta) + "/" + std::to_string(c.countDelta));
        Shape(TBX_D_MPI_MON_FUNC_EMP_QUERY_ACCEPTER_LIST, c.lenDelta, c.countDelta);
        // The non-null sentinel and the count of 77 prove that a rejected reply leaves both
        // outputs exactly as they were.
        _TBX_S_MPI_MON_EMP_ACCEPTER_USER* list = reinterpret_cast<_TBX_S_MPI_MON_EMP_ACCEPTER_USER*>(0x1);
        int count = 77;
        EXPECT_EQ(TBX_F_MPI_MON_CLT_EMP_QueryDevAccepterUserList(client_, "cam-8", &list, &count), 0);
        int code = 0;
        EXPECT_EQ(LastError(&code), "iRespDataLen error");
        EXPECT_EQ(code, 1);
        EXPECT_EQ(list, reinterpret_cast<_TBX_S_MPI_MON_EMP_ACCEPTER_USER*>(0x1));
        EXPECT_EQ(count, 77);
    }
    // The owner reply is one byte short, and the 'x' fill shows that nothing at all reached the
    // caller's buffer.
    Shape(TBX_D_MPI_MON_FUNC_EMP_QUERY_EMPOWER_USER, -1);
    char owner[32];
    memset(owner, 'x', sizeof owner);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_EMP_QueryDevEmpowerUserId(client_, "cam-8", owner), 0);
    EXPECT_EQ(LastError(), "iRespDataLen error");
    EXPECT_EQ(owner[0], 'x');
}

TEST_F(Empower, BadArgumentsAndNoLoginSendNothing) {
    int code = 0;
    _TBX_S_MPI_MON_EMP_ACCEPTER_USER* list = nullptr;
    // A 32-character device id is refused with code 12 before anything is sent.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_EMP_DevEmpower(client_, std::string(32, 'd').c_str(), "frank", ""), 0);
    LastError(&code);
    EXPECT_EQ(code, 12);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_EMP_DevEmpower(client_, "cam-8", std::string(128, 'u').c_str(), ""), 0);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_EMP_DevEmpower(client_, "cam-8", "", ""), 0);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_EMP_CancelDevEmpower(client_, "cam-8", std::string(256, 't').c_str()), 0);
    // A null count pointer or a null owner buffer is refused like an over-long string.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_EMP_QueryDevAccepterUserList(client_, "cam-8", &list, nullptr), 0);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_EMP_QueryDevEmpowerUserId(client_, "cam-8", nullptr), 0);
    TBX_F_MPI_MON_CLT_Logout(client_);
    // Clearing the server's log drops the logout's own traffic, so the empty log below shows that
    // the cancel made without a session sent nothing.
    server_.Command("{\"cmd\": \"clear\"}");
    EXPECT_EQ(TBX_F_MPI_MON_CLT_EMP_CancelDevEmpower(client_, "cam-8", ""), 0);
    LastError(&code);
    EXPECT_EQ(code, 124);
    EXPECT_TRUE(server_.Received().empty());
}

} // namespace
