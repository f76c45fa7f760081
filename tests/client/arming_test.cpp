// Arming against the simulated platform server: arm, notify targets and actions set and
// cancelled and read back through the arming information; counts beyond the arrays or
// below zero clamped; a reply a byte short writes nothing; the checks that send nothing.
#include "TBX_MPI_MON_ArmRequ.h"
#include "TBX_MPI_MON_Client.h"
#include "TBX_MPI_MON_PrClient.h"
#include "TBX_SYS_ByteOrder.h"
#include "client_host_helper.h"
#include "client_platform_helper.h"
#include "client_record_helper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

const char kPassword[] = "Arm-pw-8812";

using clienttest::LastError;

class Arming : public clienttest::HostSession {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartOn(std::string("{\"users\": {\"bob\": {\"password\": \"") + kPassword +
                                        "\", \"nodes\": [], \"arming\": {\"cam-1\": {\"number\": 7}}}}}"));
    }
    void Login() { ASSERT_NO_FATAL_FAILURE(HostSession::Login("bob", kPassword)); }
};

TEST_F(Arming, SettingsComeBackInTheArmingInformation) {
    Login();
    // The alarm types go over as one comma-separated text; the query at 48 must hand back exactly
    // "1,2,5", so the client neither parses nor reorders them.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_ARM_SetAlarm(client_, "cam-1", "1,2,5"), 1) << LastError();
    // Two notify targets are set and the one of type 1 is cancelled again at 38, so only type 2
    // with "phone-1" should remain, which is why iNotifyNum must read 1.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_ARM_SetNotifyParam(client_, "cam-1", 1, "client-9"), 1) << LastError();
    ASSERT_EQ(TBX_F_MPI_MON_CLT_ARM_SetNotifyParam(client_, "cam-1", 2, "phone-1"), 1) << LastError();
    // The cancel names the same type and parameter as the set call at 36.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_ARM_CancelNotifyParam(client_, "cam-1", 1, "client-9"), 1) << LastError();
    // The arguments after the device id are, in order, type 3, stop type 1, phone space time 60,
    // total time 300 and PTZ cruise id 4; the checks at 55 to 59 read them back in that order.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_ARM_SetAlarmAction(client_, "cam-1", 3, 1, 60, 300, 4), 1) << LastError();
    // A second action of type 5 is added and then cancelled by its type alone at 41, so one
    // action, type 3, is left.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_ARM_SetAlarmAction(client_, "cam-1", 5, 0, 0, 10, 0), 1) << LastError();
    ASSERT_EQ(TBX_F_MPI_MON_CLT_ARM_CancelAlarmAction(client_, "cam-1", 5), 1) << LastError();
    // The call passes 2, yet the check at 49 expects dwArmState 1; the test pins the state as the
    // server reports it back.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_ARM_ArmCtrl(client_, "cam-1", 2), 1) << LastError();

    _TBX_S_MPI_MON_ARM_INFO info;
    // The 0x5A fill makes any field the query leaves unwritten show as 0x5A rather than zero, so
    // the zero checks at 53 and 60 prove that the query clears the entries past the counts.
    memset(&info, 0x5A, sizeof info);
    ASSERT_EQ(TBX_F_MPI_MON_CLT_ARM_QueryArmInfo(client_, "cam-1", &info), 1) << LastError();
    // 7 is the "number" given to cam-1 in the server configuration in SetUp.
    EXPECT_EQ(info.dwNumber, 7u);
    EXPECT_STREQ(info.sAlarmType, "1,2,5");
    EXPECT_EQ(info.dwArmState, 1u);
    // ASSERT rather than EXPECT, so tNotify[0] is only inspected when the count matches.
    ASSERT_EQ(info.iNotifyNum, 1);
    EXPECT_EQ(info.tNotify[0].dwType, 2u);
    EXPECT_STREQ(info.tNotify[0].sParam, "phone-1");
    EXPECT_EQ(info.tNotify[1].dwType, 0u);
    ASSERT_EQ(info.iActionNum, 1);
    EXPECT_EQ(info.tAction[0].iType, 3);
    EXPECT_EQ(info.tAction[0].iStopType, 1);
    EXPECT_EQ(info.tAction[0].iPhoneSpaceTime, 60);
    EXPECT_EQ(info.tAction[0].iTotalTime, 300);
    EXPECT_EQ(info.tAction[0].iPtzCruiseId, 4);
    EXPECT_EQ(info.tAction[1].iType, 0);

    // The bodies as laid out: the arm types at 36, the action's five words from 36.
    const auto arms = server_.Received(TBX_D_MPI_MON_FUNC_ARM_SET_ALARM);
    ASSERT_EQ(arms.size(), 1u);
    // 100 bytes is the device id field from 4 up to 36, then the 64-byte type field from 36 up to
    // 100; the same 64 bytes are why a 64-character type text is refused later.
    ASSERT_EQ(arms[0].body.size(), 100u);
    EXPECT_STREQ(reinterpret_cast<const char*>(arms[0].body.data() + 4), "cam-1");
    EXPECT_STREQ(reinterpret_cast<const char*>(arms[0].body.data() + 36), "1,2,5");
    const auto actions = server_.Received(TBX_D_MPI_MON_FUNC_ARM_SET_ACTION);
    // Both SetAlarmAction calls are recorded; the cancel at 41 goes through another function code
    // and is not counted here.
    ASSERT_EQ(actions.size(), 2u);
    // 36 + 5 × 4 = 56, so the fifth word, the PTZ cruise id, sits at 52.
    ASSERT_EQ(actions[0].body.size(), 56u);
    EXPECT_EQ(tbxbo::Get32(actions[0].body.data() + 52), 4u);

    // Cancelling the alarm must clear both the arm state and the stored types, which 75 and 76
    // read back.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_ARM_CancelAlarm(client_, "cam-1"), 1) << LastError();
    ASSERT_EQ(TBX_F_MPI_MON_CLT_ARM_QueryArmInfo(client_, "cam-1", &info), 1) << LastError();
    EXPECT_EQ(info.dwArmState, 0u);
    EXPECT_STREQ(info.sAlarmType, "");
}

TEST_F(Arming, CountsAreClampedToTheArrays) {
    Login();
    struct Case {
        int notify, action, wantNotify, wantAction;
    };
    // Each case gives the counts the server reports and the counts expected back: 25/7 is cut to
    // 20/6, negatives become 0, and 20/6 passes unchanged.
    for (const Case& c : {Case{25, 7, 20, 6}, Case{-3, -1, 0, 0}, Case{20, 6, 20, 6}}) {
        SCOPED_TRACE(std::to_string(c.notify) + "/" + std::to_string(c.action));
        // The arm_counts command makes the server report these counts; by the checks below, entry
        // i carries type i + 1, parameter "t" followed by i, and cruise id i + 5.
        server_.Command("{\"cmd\": \"arm_counts\", \"notify\": " + std::to_string(c.notify) +
                        ", \"action\": " + std::to_string(c.action) + "}");
        _TBX_S_MPI_MON_ARM_INFO info;
        memset(&info, 0x5A, sizeof info);
        ASSERT_EQ(TBX_F_MPI_MON_CLT_ARM_QueryArmInfo(client_, "cam-1", &info), 1) << LastError();
        EXPECT_EQ(info.iNotifyNum, c.wantNotify);
        EXPECT_EQ(info.iActionNum, c.wantAction);
        // Every slot up to the array size is checked, so slots past the kept count must be zero
        // and empty, not the 0x5A fill; for case 25/7 slot 19 holds type 20 and "t19".
        for (int i = 0; i < TBX_D_MPI_MON_ARM_NOTIFY_MAX; ++i) {
            EXPECT_EQ(info.tNotify[i].dwType, i < c.wantNotify ? static_cast<uint32_t>(i + 1) : 0u);
            EXPECT_EQ(std::string(info.tNotify[i].sParam), i < c.wantNotify ? "t" + std::to_string(i) : "");
        }
        for (int i = 0; i < TBX_D_MPI_MON_ARM_ACTION_MAX; ++i) {
            EXPECT_EQ(info.tAction[i].iPtzCruiseId, i < c.wantAction ? i + 5 : 0);
        }
    }
}

TEST_F(Arming, AShortReplyWritesNothingAndBadArgumentsSendNothing) {
    Login();
    // len_delta -1 makes the server's answer to the arm query one byte shorter than its proper
    // length.
    server_.Command("{\"cmd\": \"reply_shape\", \"func\": " +
                    std::to_string(TBX_D_MPI_MON_FUNC_ARM_QUERY_INFO) + ", \"len_delta\": -1}");
    _TBX_S_MPI_MON_ARM_INFO info;
    memset(&info, 0x5A, sizeof info);
    int code = 0;
    EXPECT_EQ(TBX_F_MPI_MON_CLT_ARM_QueryArmInfo(client_, "cam-1", &info), 0);
    EXPECT_EQ(LastError(&code), "iRespDataLen error");
    EXPECT_EQ(code, 1);
    // A freshly filled copy shows that the refused answer wrote no byte at all into info.
    _TBX_S_MPI_MON_ARM_INFO untouched;
    memset(&untouched, 0x5A, sizeof untouched);
    EXPECT_EQ(memcmp(&info, &untouched, sizeof info), 0);
    // A longer reply is read as far as its fields go.
    server_.Command("{\"cmd\": \"reply_shape\", \"func\": " +
                    std::to_string(TBX_D_MPI_MON_FUNC_ARM_QUERY_INFO) + ", \"len_delta\": 1}");
    EXPECT_EQ(TBX_F_MPI_MON_CLT_ARM_QueryArmInfo(client_, "cam-1", &info), 1) << LastError();
    // Clearing the server's record means the check at 131 sees only what the argument checks below
    // might send.
    server_.Command("{\"cmd\": \"clear\"}");

    // A 31-character id plus its terminator fits the 32-byte field from 4 to 36 and a 32-character
    // one does not; 64 type characters leave no room for a terminator in the 64-byte type field.
    const std::string id31(31, 'd'), id32(32, 'd'), types64(64, '1'), param128(128, 'p');
    EXPECT_EQ(TBX_F_MPI_MON_CLT_ARM_SetAlarm(client_, id32.c_str(), "1"), 0);
    LastError(&code);
    // Code 12 is what the client reports for the over-long device id.
    EXPECT_EQ(code, 12);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_ARM_SetAlarm(client_, "cam-1", types64.c_str()), 0);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_ARM_SetNotifyParam(client_, "cam-1", 1, param128.c_str()), 0);
    // An empty device id is refused before anything is sent.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_ARM_ArmCtrl(client_, "", 1), 0);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_ARM_QueryArmInfo(client_, "cam-1", nullptr), 0);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_ARM_CancelAlarm(nullptr, "cam-1"), 0);
    // None of the refused calls above reached the server.
    EXPECT_TRUE(server_.Received().empty());
    // The boundary case passes: a 31-character id is accepted, and so is an empty type text.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_ARM_SetAlarm(client_, id31.c_str(), ""), 1) << LastError();
}

TEST_F(Arming, WithoutLoginNothingIsSent) {
    // No Login here, so every call meets a session that is not logged in and reports code 124.
    int code = 0;
    EXPECT_EQ(TBX_F_MPI_MON_CLT_ARM_SetAlarm(client_, "cam-1", "1"), 0);
    LastError(&code);
    EXPECT_EQ(code, 124);
    _TBX_S_MPI_MON_ARM_INFO info{};
    EXPECT_EQ(TBX_F_MPI_MON_CLT_ARM_QueryArmInfo(client_, "cam-1", &info), 0);
    LastError(&code);
    EXPECT_EQ(code, 124);
    // Both refusals happened in the client; the server received neither function code.
    EXPECT_TRUE(server_.Received(TBX_D_MPI_MON_FUNC_ARM_SET_ALARM).empty());
    EXPECT_TRUE(server_.Received(TBX_D_MPI_MON_FUNC_ARM_QUERY_INFO).empty());
}

} // namespace
