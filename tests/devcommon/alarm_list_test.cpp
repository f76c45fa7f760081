// Alarm list and P2P-port list on one thread: copies, FIFO order, the refuse-when-full
// rule and argument checks.
#include "TBX_VPI_TOOLS_AlarmList.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// The deleters hand lists back to the library's release calls, so each test frees its lists on
// every exit path, including a failed ASSERT.
struct AlarmListCloser {
    void operator()(void* l) const { TBX_F_VPI_TOOLS_AL_ReleaseAlarmList(l); }
};
struct PortListCloser {
    void operator()(void* l) const { TBX_F_VPI_TOOLS_AL_ReleaseP2pPortList(l); }
};
using AlarmListPtr = std::unique_ptr<void, AlarmListCloser>;
using PortListPtr = std::unique_ptr<void, PortListCloser>;

// A record taken from a list is owned by the test, and both its data and the record itself are
// released with free.
template <typename R> struct RecordFree {
    void operator()(R* r) const {
        free(r->pData);
        free(r);
    }
};
using AlarmPtr = std::unique_ptr<_TBX_S_MPI_MON_ALARM_DATA, RecordFree<_TBX_S_MPI_MON_ALARM_DATA>>;
using PortPtr = std::unique_ptr<_TBX_S_MPI_MON_P2PPORT_DATA, RecordFree<_TBX_S_MPI_MON_P2PPORT_DATA>>;

_TBX_S_MPI_MON_ALARM_HEAD AlarmHead(const char* devId, int type) {
    // The head starts zero-filled so memcmp compares defined bytes; strncpy copies at most size
    // minus one, so the last byte of sDevId stays the zero terminator.
    _TBX_S_MPI_MON_ALARM_HEAD h{};
    strncpy(h.sDevId, devId, sizeof h.sDevId - 1);
    h.iAlarmType = type;
    // 2017-03-08 09:05:00 in the date-time record's byte layout.
    const unsigned char when[12] = {0xE1, 0x07, 3, 0, 8, 9, 5, 0, 0, 0, 0, 0};
    memcpy(&h.tAlarmTime, when, sizeof when);
    h.iAlarmState = TBX_D_MON_ALARM_STATE_STOPPED;
    return h;
}

int AddText(void* l, const _TBX_S_MPI_MON_ALARM_HEAD& h, const std::string& text) {
    // The length counts the terminating NUL: "motion detected" has 15 characters and is stored as
    // 16 bytes, readable back as a C string.
    return TBX_F_VPI_TOOLS_AL_AddAlarmData(l, &h, reinterpret_cast<const unsigned char*>(text.c_str()),
                                           static_cast<int>(text.size()) + 1);
}

TEST(AlarmList, CopiesHeadAndTextAndKeepsOrder) {
    AlarmListPtr l(TBX_F_VPI_TOOLS_AL_CreateAlarmList(TBX_D_VPI_TOOLS_AL_CAMERA_CAPACITY));
    ASSERT_NE(l, nullptr);
    _TBX_S_MPI_MON_ALARM_HEAD h1 = AlarmHead("DEV-A:0", 2);
    _TBX_S_MPI_MON_ALARM_HEAD h2 = AlarmHead("DEV-B:1", 4);
    std::string text = "motion detected";
    ASSERT_EQ(AddText(l.get(), h1, text), 1);
    ASSERT_EQ(AddText(l.get(), h2, "video loss"), 1);
    // The head is saved, then both caller buffers are overwritten after the add; the record must
    // still equal sent, which shows the list copied head and text rather than keeping pointers.
    const _TBX_S_MPI_MON_ALARM_HEAD sent = h1;
    memset(&h1, 0x77, sizeof h1);
    text.assign(text.size(), 'x');

    // Taking with index 0 removes the oldest record: the first take gives DEV-A, the second DEV-B,
    // the third finds the list empty.
    AlarmPtr a(TBX_F_VPI_TOOLS_AL_GetAlarmData(l.get(), 0));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(memcmp(&a->tHead, &sent, sizeof sent), 0);
    EXPECT_STREQ(a->tHead.sDevId, "DEV-A:0");
    EXPECT_EQ(a->tHead.iAlarmType, 2);
    EXPECT_EQ(a->iDataLen, 16);
    EXPECT_STREQ(reinterpret_cast<const char*>(a->pData), "motion detected");
    AlarmPtr b(TBX_F_VPI_TOOLS_AL_GetAlarmData(l.get(), 0));
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(b->tHead.sDevId, "DEV-B:1");
    EXPECT_EQ(TBX_F_VPI_TOOLS_AL_GetAlarmData(l.get(), 0), nullptr);
}

TEST(AlarmList, FullListRefusesTheNewRecord) {
    // With capacity 1 the second add returns 0 and the oldest record is kept, not pushed out, so
    // "first" is what the take returns.
    AlarmListPtr a(TBX_F_VPI_TOOLS_AL_CreateAlarmList(1));
    _TBX_S_MPI_MON_ALARM_HEAD h = AlarmHead("D", 1);
    EXPECT_EQ(AddText(a.get(), h, "first"), 1);
    EXPECT_EQ(AddText(a.get(), h, "second"), 0);
    AlarmPtr got(TBX_F_VPI_TOOLS_AL_GetAlarmData(a.get(), 0));
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(got->pData), "first");
    EXPECT_EQ(AddText(a.get(), h, "third"), 1) << "room again after a take";
    EXPECT_EQ(TBX_F_VPI_TOOLS_AL_ClearListData(a.get()), 1);
    EXPECT_EQ(TBX_F_VPI_TOOLS_AL_GetAlarmData(a.get(), 0), nullptr);
    EXPECT_EQ(AddText(a.get(), h, "fourth"), 1) << "room again after a clear";

    // Capacity counts entries, not bytes: adds of 3 and 2 bytes fill a list of 2 and a third add
    // of 1 byte is refused.
    PortListPtr p(TBX_F_VPI_TOOLS_AL_CreateP2pPortList(2));
    const unsigned char bytes[3] = {1, 2, 3};
    EXPECT_EQ(TBX_F_VPI_TOOLS_AL_AddP2pPortData(p.get(), bytes, 3), 1);
    EXPECT_EQ(TBX_F_VPI_TOOLS_AL_AddP2pPortData(p.get(), bytes, 2), 1);
    EXPECT_EQ(TBX_F_VPI_TOOLS_AL_AddP2pPortData(p.get(), bytes, 1), 0);
}

TEST(AlarmList, BadArgumentsAreRefused) {
    AlarmListPtr a(TBX_F_VPI_TOOLS_AL_CreateAlarmList(4));
    PortListPtr p(TBX_F_VPI_TOOLS_AL_CreateP2pPortList(4));
    _TBX_S_MPI_MON_ALARM_HEAD h = AlarmHead("D", 1);
    const unsigned char d[2] = {'a', 0};
    // An add with a null list, head or data, or with a length of zero or below, returns 0.
    EXPECT_EQ(TBX_F_VPI_TOOLS_AL_AddAlarmData(nullptr, &h, d, 2), 0);
    EXPECT_EQ(TBX_F_VPI_TOOLS_AL_AddAlarmData(a.get(), nullptr, d, 2), 0);
    EXPECT_EQ(TBX_F_VPI_TOOLS_AL_AddAlarmData(a.get(), &h, nullptr, 2), 0);
    EXPECT_EQ(TBX_F_VPI_TOOLS_AL_AddAlarmData(a.get(), &h, d, 0), 0);
    EXPECT_EQ(TBX_F_VPI_TOOLS_AL_AddAlarmData(a.get(), &h, d, -3), 0);
    EXPECT_EQ(TBX_F_VPI_TOOLS_AL_AddP2pPortData(nullptr, d, 2), 0);
    EXPECT_EQ(TBX_F_VPI_TOOLS_AL_AddP2pPortData(p.get(), nullptr, 2), 0);
    EXPECT_EQ(TBX_F_VPI_TOOLS_AL_AddP2pPortData(p.get(), d, 0), 0);
    EXPECT_EQ(TBX_F_VPI_TOOLS_AL_AddP2pPortData(p.get(), d, -1), 0);
    // A list of one kind is not taken for the other.
    EXPECT_EQ(TBX_F_VPI_TOOLS_AL_AddP2pPortData(a.get(), d, 2), 0);
    EXPECT_EQ(TBX_F_VPI_TOOLS_AL_AddAlarmData(p.get(), &h, d, 2), 0);
    EXPECT_EQ(TBX_F_VPI_TOOLS_AL_GetP2pPortData(a.get(), 0), nullptr);
    // Releasing an alarm list through the port-list call returns 0, and the list stays in use
    // until its own deleter releases it.
    EXPECT_EQ(TBX_F_VPI_TOOLS_AL_ReleaseP2pPortList(a.get()), 0);
    EXPECT_EQ(TBX_F_VPI_TOOLS_AL_ClearListData(p.get()), 0);
    // Null handles are taken quietly.
    EXPECT_EQ(TBX_F_VPI_TOOLS_AL_GetAlarmData(nullptr, 5), nullptr);
    EXPECT_EQ(TBX_F_VPI_TOOLS_AL_GetP2pPortData(nullptr, 5), nullptr);
    EXPECT_EQ(TBX_F_VPI_TOOLS_AL_ClearListData(nullptr), 0);
    EXPECT_EQ(TBX_F_VPI_TOOLS_AL_ClearP2pPortListData(nullptr), 0);
    EXPECT_EQ(TBX_F_VPI_TOOLS_AL_ReleaseAlarmList(nullptr), 0);
    EXPECT_EQ(TBX_F_VPI_TOOLS_AL_ReleaseP2pPortList(nullptr), 0);
    // The list is still empty after every refused add above.
    EXPECT_EQ(TBX_F_VPI_TOOLS_AL_GetAlarmData(a.get(), 0), nullptr);
}

TEST(P2pPortList, CopiesDataAndClears) {
    PortListPtr p(TBX_F_VPI_TOOLS_AL_CreateP2pPortList(TBX_D_VPI_TOOLS_AL_CAMERA_CAPACITY));
    unsigned char block[5] = {0, 0xFF, 0x10, 0x20, 0x30};
    ASSERT_EQ(TBX_F_VPI_TOOLS_AL_AddP2pPortData(p.get(), block, 5), 1);
    // Zeroing the source after the add shows the record holds its own copy.
    memset(block, 0, sizeof block);
    PortPtr r(TBX_F_VPI_TOOLS_AL_GetP2pPortData(p.get(), 0));
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->iDataLen, 5);
    // The copy carries one zero byte past iDataLen: 5 bytes in give 6 readable bytes ending in 0.
    const unsigned char want[6] = {0, 0xFF, 0x10, 0x20, 0x30, 0};
    EXPECT_EQ(memcmp(r->pData, want, 6), 0);

    // Three records are added so the clear runs on a non-empty list; afterwards a take finds
    // nothing and a new add succeeds.
    for (int i = 0; i < 3; ++i) {
        TBX_F_VPI_TOOLS_AL_AddP2pPortData(p.get(), want, 6);
    }
    EXPECT_EQ(TBX_F_VPI_TOOLS_AL_ClearP2pPortListData(p.get()), 1);
    EXPECT_EQ(TBX_F_VPI_TOOLS_AL_GetP2pPortData(p.get(), 0), nullptr);
    EXPECT_EQ(TBX_F_VPI_TOOLS_AL_AddP2pPortData(p.get(), want, 1), 1);
    PortPtr again(TBX_F_VPI_TOOLS_AL_GetP2pPortData(p.get(), 0));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->iDataLen, 1);
}

} // namespace
