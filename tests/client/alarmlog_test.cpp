// The alarm log against the simulated platform server: the query's body (times only when
// both are given, the device id cut to its field), its list, a reply whose length and
// count disagree (a byte short or long, a count that would wrap a 32-bit sum), the
// intercom form, the query's own wait, deleting one record or all of them, and the checks
// that send nothing.
#include "TBX_MPI_MON_AlarmLogRequ.h"
#include "TBX_MPI_MON_Client.h"
#include "TBX_MPI_MON_PrClient.h"
#include "TBX_SYS_ByteOrder.h"
#include "TBX_TOOLS_List.h"
#include "client_host_helper.h"
#include "client_platform_helper.h"
#include "client_record_helper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The password both seeds alice in the server tree and is sent by Login, so the two stay in step.
const char kPassword[] = "Alarm-pw-5521";

// Gives the server one user with three ordinary alarms (a-1 and a-3 on cam-1, a-2 on cam-2, in
// May, June and July 2026) and one intercom alarm that carries five extra texts; each time array
// runs year, month, day, hour, minute, second.
std::string TreeJson() {
    return std::string("{\"users\": {\"alice\": {\"password\": \"") + kPassword +
           "\", \"nodes\": [],"
           " \"alarms\": ["
           "{\"id\": \"a-1\", \"dev_id\": \"cam-1\", \"name\": \"Gate\", \"type\": 3, \"state\": 1,"
           " \"time\": [2026, 5, 1, 8, 30, 0], \"info\": \"motion\"},"
           "{\"id\": \"a-2\", \"dev_id\": \"cam-2\", \"name\": \"Yard\", \"type\": 4, \"state\": 0,"
           " \"time\": [2026, 6, 2, 9, 0, 5], \"info\": \"cover\"},"
           "{\"id\": \"a-3\", \"dev_id\": \"cam-1\", \"name\": \"Gate\", \"type\": 3, \"state\": 0,"
           " \"time\": [2026, 7, 3, 10, 0, 0], \"info\": \"line\"}],"
           " \"village_alarms\": ["
           "{\"id\": \"v-1\", \"dev_id\": \"door-1\", \"name\": \"Door\", \"type\": 9, \"state\": 2,"
           " \"time\": [2026, 1, 2, 3, 4, 5], \"info\": \"call\","
           " \"texts\": [\"t64\", \"t32a\", \"t32b\", \"t20\", \"t68\"]}]}}}";
}

using clienttest::LastError;

// Builds a date-time with the clock part defaulting to midnight; each field is narrowed to its
// width, so callers pass only small in-range numbers.
_TBX_S_TD_DATE_TIME Time(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    _TBX_S_TD_DATE_TIME t{};
    t.usYear = static_cast<uint16_t>(y);
    t.usMonth = static_cast<uint16_t>(mo);
    t.byDay = static_cast<uint8_t>(d);
    t.byHour = static_cast<uint8_t>(h);
    t.byMinute = static_cast<uint8_t>(mi);
    t.bySecond = static_cast<uint8_t>(s);
    return t;
}

// Rewinds the list before walking it, so the result holds every id in list order even if the
// cursor was already moved; GetNext returning null ends the walk.
std::vector<std::string> Ids(void* list) {
    std::vector<std::string> ids;
    TBX_F_MPI_MON_CLT_ARM_AlarmRecord_MoveFirst(list);
    while (_TBX_S_MPI_MON_ALARM_RECORD* item = TBX_F_MPI_MON_CLT_ARM_AlarmRecord_GetNext(list)) {
        ids.push_back(item->sAlarmRecordId);
    }
    return ids;
}

// A record logged in as alice on the server.
class AlarmLog : public clienttest::HostSession {
  protected:
    // Each test gets a fresh server holding the tree above; ASSERT_NO_FATAL_FAILURE stops the test
    // when the helper's own assertions fail, which would otherwise let SetUp return normally.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartOn(TreeJson())); }
    // Login is kept out of SetUp so a test can first check calls made before logging in.
    void Login() { ASSERT_NO_FATAL_FAILURE(HostSession::Login("alice", kPassword)); }
};

TEST_F(AlarmLog, QueryWithBothTimesSendsTheWindowAndListsTheRecords) {
    Login();
    clienttest::LogCapture log;
    const _TBX_S_TD_DATE_TIME start = Time(2026, 5, 1), end = Time(2026, 6, 30, 23, 59, 59);
    // The window from 1 May to 30 June 23:59:59 takes in a-1 and a-2 and leaves out a-3, which
    // falls in July.
    void* list = TBX_F_MPI_MON_CLT_ARM_AlarmRecord_Query(client_, "", 3, &start, &end);
    ASSERT_NE(list, nullptr) << LastError();
    EXPECT_EQ(Ids(list), (std::vector<std::string>{"a-1", "a-2"}));
    // Ids left the cursor at the end, so it is rewound before the first record is read again.
    TBX_F_MPI_MON_CLT_ARM_AlarmRecord_MoveFirst(list);
    const _TBX_S_MPI_MON_ALARM_RECORD* item = TBX_F_MPI_MON_CLT_ARM_AlarmRecord_GetNext(list);
    ASSERT_NE(item, nullptr);
    EXPECT_STREQ(item->sDevId, "cam-1");
    EXPECT_STREQ(item->sDevShowName, "Gate");
    EXPECT_EQ(item->iAlarmType, 3);
    EXPECT_EQ(item->iAlarmState, 1);
    EXPECT_EQ(item->tAlarmTime.usYear, 2026);
    EXPECT_EQ(item->tAlarmTime.usMonth, 5);
    EXPECT_EQ(item->tAlarmTime.byHour, 8);
    EXPECT_EQ(item->tAlarmTime.byMinute, 30);
    EXPECT_STREQ(item->sAlarmInfo, "motion");
    EXPECT_EQ(TBX_F_MPI_MON_CLT_ARM_AlarmRecord_ReleaseList(list), 1);
    EXPECT_EQ(log.Count("Query alarm record success!"), 1);

    const auto sent = server_.Received(TBX_D_MPI_MON_FUNC_ALARM_RECORD_QUERY);
    ASSERT_EQ(sent.size(), 1u);
    // The 72-byte body, as checked here: login id at 0, the 32-byte device id at 4, the third
    // argument at 36, the time flag at 40, the start time at 44 and the end time at 56. Each time
    // takes twelve bytes, so the end hour sits at 56 + 5 = 61. A zero word follows at 68.
    ASSERT_EQ(sent[0].body.size(), 72u);
    const uint8_t* b = sent[0].body.data();
    EXPECT_EQ(tbxbo::Get32(b), client_->dwLoginId.load());
    EXPECT_EQ(tbxbo::Get32(b + 36), 3u);
    // Flag 1 because both a start and an end were passed.
    EXPECT_EQ(tbxbo::Get32(b + 40), 1u);
    EXPECT_EQ(tbxbo::Get16(b + 44), 2026);
    EXPECT_EQ(tbxbo::Get16(b + 46), 5);
    EXPECT_EQ(tbxbo::Get16(b + 56), 2026);
    EXPECT_EQ(b[61], 23);
    EXPECT_EQ(tbxbo::Get32(b + 68), 0u);
}

TEST_F(AlarmLog, OnlyAStartTimeSendsFlagZeroAndNoTimesAndTheDeviceIdIsCut) {
    Login();
    const _TBX_S_TD_DATE_TIME start = Time(2026, 5, 1, 1, 2, 3);
    // The 45-character id is longer than the 32-byte field, so only its first 31 characters go
    // out, followed by the terminating zero.
    const std::string longId = "cam-1" + std::string(40, 'x');
    void* list = TBX_F_MPI_MON_CLT_ARM_AlarmRecord_Query(client_, longId.c_str(), 0, &start, nullptr);
    ASSERT_NE(list, nullptr) << LastError();
    // No record has that id: an empty list, not a failure.
    EXPECT_TRUE(Ids(list).empty());
    TBX_F_MPI_MON_CLT_ARM_AlarmRecord_ReleaseList(list);
    const auto sent = server_.Received(TBX_D_MPI_MON_FUNC_ALARM_RECORD_QUERY);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].body.size(), 72u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sent[0].body.data() + 4), 32),
              longId.substr(0, 31) + std::string(1, '\0'));
    // With no end time the flag is 0. All 28 bytes from 44 to the end, both time slots and the
    // last word, stay zero even though a start was given.
    EXPECT_EQ(tbxbo::Get32(sent[0].body.data() + 40), 0u);
    EXPECT_EQ(std::vector<uint8_t>(sent[0].body.begin() + 44, sent[0].body.end()),
              std::vector<uint8_t>(28, 0));
}

TEST_F(AlarmLog, AReplyWhoseLengthDisagreesWithItsCountGivesNoList) {
    Login();
    struct Case {
        uint32_t func;
        int lenDelta;
        int countDelta;
    };
    // Each case moves the reply's length or its record count away from what the other says. The
    // case -244 * 3 - 1 takes the three-record reply of 72 + 3 × 244 = 804 bytes down to 71, one
    // byte under the head itself.
    const Case cases[] = {
        {TBX_D_MPI_MON_FUNC_ALARM_RECORD_QUERY, 1, 0},
        {TBX_D_MPI_MON_FUNC_ALARM_RECORD_QUERY, -1, 0},
        {TBX_D_MPI_MON_FUNC_ALARM_RECORD_QUERY, 0, 1},
        {TBX_D_MPI_MON_FUNC_ALARM_RECORD_QUERY, 0, -1},
        {TBX_D_MPI_MON_FUNC_ALARM_RECORD_QUERY, -244 * 3 - 1, 0},
        {TBX_D_MPI_MON_FUNC_ALARM_RECORD_VILLAGE_QUERY, 1, 0},
        {TBX_D_MPI_MON_FUNC_ALARM_RECORD_VILLAGE_QUERY, -1, 0},
        {TBX_D_MPI_MON_FUNC_ALARM_RECORD_VILLAGE_QUERY, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.func) + " " + std::to_string(c.lenDelta) + " " +
                     std::to_string(c.countDelta));
        // Shape alters the server's next reply for that function; it is set back to 0, 0 after
        // each case so one case's shape does not carry into the next.
        Shape(c.func, c.lenDelta, c.countDelta);
        void* list = c.func == TBX_D_MPI_MON_FUNC_ALARM_RECORD_QUERY
                         ? TBX_F_MPI_MON_CLT_ARM_AlarmRecord_Query(client_, nullptr, 0, nullptr, nullptr)
                         : TBX_F_MPI_MON_CLT_ARM_AlarmRecord_Village_Query(client_, nullptr, nullptr);
        // Every mismatch gives a null list, the text "iRespDataLen error" and code 1, whichever
        // side is off.
        EXPECT_EQ(list, nullptr);
        int code = 0;
        EXPECT_EQ(LastError(&code), "iRespDataLen error");
        EXPECT_EQ(code, 1);
        TBX_F_MPI_MON_CLT_ARM_AlarmRecord_ReleaseList(list);
        Shape(c.func, 0, 0);
    }
    // A count of 2^30 makes 72 + 244n wrap to 72 in 32 bits: a bare head must not pass.
    std::vector<uint8_t> head(72, 0);
    // Count 2^30 at offset 68: 244 × 2^30 = 61 × 2^32, which is 0 modulo 2^32, so a 32-bit size
    // sum would expect exactly the 72 bytes sent.
    tbxbo::Put32(head.data() + 68, 1u << 30);
    // The answer command hands the server this raw body to return for the query function in place
    // of its stored records.
    server_.Command(
        "{\"cmd\": \"answer\", \"func\": " + std::to_string(TBX_D_MPI_MON_FUNC_ALARM_RECORD_QUERY) +
        ", \"body\": \"" + clienttest::Hex(head) + "\"}");
    EXPECT_EQ(TBX_F_MPI_MON_CLT_ARM_AlarmRecord_Query(client_, nullptr, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(LastError(), "iRespDataLen error");
    // The same head with count 0 is an empty list.
    tbxbo::Put32(head.data() + 68, 0);
    server_.Command(
        "{\"cmd\": \"answer\", \"func\": " + std::to_string(TBX_D_MPI_MON_FUNC_ALARM_RECORD_QUERY) +
        ", \"body\": \"" + clienttest::Hex(head) + "\"}");
    // A bare 72-byte head with count 0 agrees with itself, so the result is a valid, empty list
    // rather than null.
    void* empty = TBX_F_MPI_MON_CLT_ARM_AlarmRecord_Query(client_, nullptr, 0, nullptr, nullptr);
    ASSERT_NE(empty, nullptr) << LastError();
    EXPECT_TRUE(Ids(empty).empty());
    TBX_F_MPI_MON_CLT_ARM_AlarmRecord_ReleaseList(empty);
}

TEST_F(AlarmLog, TheVillageFormKeepsItsFurtherTexts) {
    Login();
    // The intercom query sends a 36-byte body, and its items carry five further text fields beside
    // the common ones.
    void* list = TBX_F_MPI_MON_CLT_ARM_AlarmRecord_Village_Query(client_, nullptr, nullptr);
    ASSERT_NE(list, nullptr) << LastError();
    TBX_F_MPI_MON_CLT_ARM_AlarmRecord_Village_MoveFirst(list);
    const _TBX_S_MPI_MON_ALARM_RECORD_VILLAGE_ITEM* item =
        TBX_F_MPI_MON_CLT_ARM_AlarmRecord_Village_GetNext(list);
    ASSERT_NE(item, nullptr);
    EXPECT_STREQ(item->sAlarmRecordId, "v-1");
    EXPECT_STREQ(item->sDevShowName, "Door");
    EXPECT_EQ(item->iAlarmType, 9);
    EXPECT_EQ(item->tAlarmTime.bySecond, 5);
    EXPECT_STREQ(item->sAlarmInfo, "call");
    EXPECT_STREQ(item->sText64, "t64");
    EXPECT_STREQ(item->sText32a, "t32a");
    EXPECT_STREQ(item->sText32b, "t32b");
    EXPECT_STREQ(item->sText20, "t20");
    EXPECT_STREQ(item->sText68, "t68");
    // Only one intercom alarm is stored, so the second GetNext gives null.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_ARM_AlarmRecord_Village_GetNext(list), nullptr);
    TBX_F_MPI_MON_CLT_ARM_AlarmRecord_Village_ReleaseList(list);
    const auto sent = server_.Received(TBX_D_MPI_MON_FUNC_ALARM_RECORD_VILLAGE_QUERY);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body.size(), 36u);
}

TEST_F(AlarmLog, TheQueryWaitsLongerThanTheCallTimeout) {
    Login();
    // The call wait drops to 300 ms while the server answers after 900 ms; the ordinary query
    // still returns, so it waits on a timeout of its own that is longer than the call timeout.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_SetWaitRespTimeout(client_, 300), 1);
    server_.Command("{\"cmd\": \"set\", \"slow_ms\": 900}");
    // The device id "cam-2" selects a-2 alone.
    void* list = TBX_F_MPI_MON_CLT_ARM_AlarmRecord_Query(client_, "cam-2", 0, nullptr, nullptr);
    ASSERT_NE(list, nullptr) << LastError();
    EXPECT_EQ(Ids(list), std::vector<std::string>{"a-2"});
    TBX_F_MPI_MON_CLT_ARM_AlarmRecord_ReleaseList(list);
    // The intercom form keeps the call timeout.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_ARM_AlarmRecord_Village_Query(client_, nullptr, nullptr), nullptr);
    int code = 0;
    LastError(&code);
    // The intercom query gives up after the 300 ms wait and leaves code 6.
    EXPECT_EQ(code, 6);
}

TEST_F(AlarmLog, DeleteOneAndDeleteAllByMode) {
    Login();
    // Deleting a-2 by record id leaves a-1 and a-3 for the next full query.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_ARM_AlarmRecord_Delete(client_, "a-2"), 1) << LastError();
    void* list = TBX_F_MPI_MON_CLT_ARM_AlarmRecord_Query(client_, nullptr, 0, nullptr, nullptr);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(Ids(list), (std::vector<std::string>{"a-1", "a-3"}));
    TBX_F_MPI_MON_CLT_ARM_AlarmRecord_ReleaseList(list);

    // Mode 0 sends an empty device id whatever is given.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_ARM_AlarmRecord_DeleteAll(client_, 0, "cam-1"), 1) << LastError();
    auto sent = server_.Received(TBX_D_MPI_MON_FUNC_ALARM_RECORD_DELETE_ALL);
    ASSERT_EQ(sent.size(), 1u);
    // The 40-byte delete-all body holds the mode at 4 and a 32-byte device id at 8. With mode 0
    // the id bytes are all zero even though "cam-1" was passed, and the following query finds no
    // records left.
    ASSERT_EQ(sent[0].body.size(), 40u);
    EXPECT_EQ(tbxbo::Get32(sent[0].body.data() + 4), 0u);
    EXPECT_EQ(std::vector<uint8_t>(sent[0].body.begin() + 8, sent[0].body.end()),
              std::vector<uint8_t>(32, 0));
    list = TBX_F_MPI_MON_CLT_ARM_AlarmRecord_Query(client_, nullptr, 0, nullptr, nullptr);
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(Ids(list).empty());
    TBX_F_MPI_MON_CLT_ARM_AlarmRecord_ReleaseList(list);

    ASSERT_EQ(TBX_F_MPI_MON_CLT_ARM_AlarmRecord_DeleteAll(client_, 1, "cam-1"), 1) << LastError();
    sent = server_.Received(TBX_D_MPI_MON_FUNC_ALARM_RECORD_DELETE_ALL);
    // Received keeps every packet since the test began, so the second delete-all sits at index 1.
    ASSERT_EQ(sent.size(), 2u);
    // Mode 1 carries the given device id into the field at 8.
    EXPECT_EQ(tbxbo::Get32(sent[1].body.data() + 4), 1u);
    EXPECT_STREQ(reinterpret_cast<const char*>(sent[1].body.data() + 8), "cam-1");
}

TEST_F(AlarmLog, BadArgumentsAndNoLoginSendNothing) {
    int code = 0;
    // Not logged in.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_ARM_AlarmRecord_Query(client_, nullptr, 0, nullptr, nullptr), nullptr);
    LastError(&code);
    EXPECT_EQ(code, 124);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_ARM_AlarmRecord_Delete(client_, "a-1"), 0);
    LastError(&code);
    EXPECT_EQ(code, 124);
    Login();
    // Mode 2 is refused with code 12 and a message of its own, before anything is sent.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_ARM_AlarmRecord_DeleteAll(client_, 2, ""), 0);
    EXPECT_EQ(LastError(&code), "删除模式值不正确");
    EXPECT_EQ(code, 12);
    const std::string id31(31, 'r'), id32(32, 'r');
    // A 32-character record id leaves no room for the terminating zero in a 32-byte field, so it
    // is refused with code 12.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_ARM_AlarmRecord_Delete(client_, id32.c_str()), 0);
    LastError(&code);
    EXPECT_EQ(code, 12);
    // A null client handle also gives code 12.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_ARM_AlarmRecord_Query(nullptr, nullptr, 0, nullptr, nullptr), nullptr);
    LastError(&code);
    EXPECT_EQ(code, 12);
    // None of the refused calls reached the server.
    EXPECT_TRUE(server_.Received(TBX_D_MPI_MON_FUNC_ALARM_RECORD_QUERY).empty());
    EXPECT_TRUE(server_.Received(TBX_D_MPI_MON_FUNC_ALARM_RECORD_DELETE).empty());
    EXPECT_TRUE(server_.Received(TBX_D_MPI_MON_FUNC_ALARM_RECORD_DELETE_ALL).empty());
    // 31 characters fit and go out (the server knows no such record: result mapped, not 12).
    EXPECT_EQ(TBX_F_MPI_MON_CLT_ARM_AlarmRecord_Delete(client_, id31.c_str()), 0);
    LastError(&code);
    EXPECT_NE(code, 12);
    EXPECT_EQ(server_.Received(TBX_D_MPI_MON_FUNC_ALARM_RECORD_DELETE).size(), 1u);
}

} // namespace
