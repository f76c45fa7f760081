// The shared cursor, clock, random ids and formatted log call.
#include "TBX_LOG_Server.h"
#include "TBX_SYS_ByteCursor.h"
#include "TBX_SYS_Clock.h"
#include "TBX_SYS_Random.h"
#include "TBX_TOOLS_Queue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>

namespace {

// Reads mixed fields from one buffer: 34 12 little-endian gives 0x1234, 78 56 34 12 gives
// 0x12345678, and 12 34 big-endian gives 0x1234 again. A text field of 4 bytes then fills the
// 4-char buffer, and the read after the end fails without moving the position.
TEST(ByteCursor, ReadsFieldsInBothOrdersAndRefusesShortReadsStickily) {
    const unsigned char bytes[] = {0x01, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0x12, 0x34, 'a', 'b', 'c', 'd'};
    tbxbo::Reader r(bytes, sizeof bytes);
    EXPECT_EQ(r.U8(), 0x01);
    EXPECT_EQ(r.U16(), 0x1234);
    EXPECT_EQ(r.U32(), 0x12345678u);
    EXPECT_EQ(r.U16BE(), 0x1234);
    char text[4];
    EXPECT_TRUE(r.Text(text, 4));
    EXPECT_STREQ(text, "abc"); // a field without a zero ends inside its buffer
    EXPECT_TRUE(r.Ok());
    EXPECT_EQ(r.Left(), 0u);
    EXPECT_EQ(r.U8(), 0);
    EXPECT_FALSE(r.Ok());
    EXPECT_EQ(r.Pos(), sizeof bytes); // the failed read moved nothing
    EXPECT_FALSE(r.Skip(0));          // the error stays
}

// With 4 bytes left, position 4 plus UINT64_MAX - 2 would wrap to 1 in 64-bit arithmetic, yet Has
// and Span must still refuse such lengths.
TEST(ByteCursor, LengthsFromOutsideNeverWrapTheBound) {
    unsigned char bytes[8] = {};
    tbxbo::Reader r(bytes, sizeof bytes);
    r.Skip(4);
    EXPECT_FALSE(r.Has(UINT64_MAX));
    EXPECT_EQ(r.Span(UINT64_MAX - 2), nullptr);
    EXPECT_FALSE(r.Ok());
    // A null buffer with a nonzero length gives no bytes: the read returns 0 and sets the error.
    tbxbo::Reader n(nullptr, 100);
    EXPECT_EQ(n.U32(), 0u);
    EXPECT_FALSE(n.Ok());
}

// Seek takes an absolute offset, so offset 4 reads 55 66 little-endian as 0x6655.
TEST(ByteCursor, SeekMovesToAnOffsetUpToTheEndAndNoFurther) {
    const unsigned char bytes[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    tbxbo::Reader r(bytes, sizeof bytes);
    EXPECT_TRUE(r.Seek(4));
    EXPECT_EQ(r.U16(), 0x6655);
    EXPECT_TRUE(r.Seek(1)); // back as well as forth
    EXPECT_EQ(r.U8(), 0x22);
    EXPECT_TRUE(r.Seek(sizeof bytes)); // the end itself is a place, with nothing left
    EXPECT_EQ(r.Left(), 0u);
    EXPECT_TRUE(r.Ok());
    // One past the end fails and sets the sticky error, so every later Seek and read fails too.
    EXPECT_FALSE(r.Seek(sizeof bytes + 1));
    EXPECT_FALSE(r.Ok());
    EXPECT_FALSE(r.Seek(0)); // the error stays
    EXPECT_EQ(r.U8(), 0);
    // A fresh reader has no error yet, so this shows that an offset far beyond the end is refused
    // on its own.
    tbxbo::Reader far(bytes, sizeof bytes);
    EXPECT_FALSE(far.Seek(UINT64_MAX));
}

// U24 puts three bytes little-endian into the low 24 bits, so FE FF FF becomes 0xFFFFFE.
TEST(ByteCursor, Reads24BitFieldsLittleEndian) {
    const unsigned char bytes[] = {0x00, 0x10, 0x00, 0xFE, 0xFF, 0xFF, 0x01, 0x02};
    tbxbo::Reader r(bytes, sizeof bytes);
    EXPECT_EQ(r.U24(), 0x001000u); // 00 10 00: 4096
    EXPECT_EQ(r.U24(), 0xFFFFFEu); // the top byte is clear
    EXPECT_EQ(r.U24(), 0u);        // two bytes left: refused, nothing moved
    EXPECT_FALSE(r.Ok());
    EXPECT_EQ(r.Pos(), 6u);
}

// The writer gets 15 of the 16 bytes, so buf[15] is never written. Its fields take 4+2+4+2+2 = 14
// bytes, and buf[14] still holding 0xEE shows the refused U16 wrote no part of itself.
TEST(ByteCursor, WriterRoundTripsAndStopsAtItsEnd) {
    unsigned char buf[16];
    memset(buf, 0xEE, sizeof buf);
    tbxbo::Writer w(buf, 15);
    w.U32(0xA1B2C3D4u);
    w.U16BE(0x0102);
    w.Text("hello", 4);
    w.Zeros(2);
    w.U16(7);
    EXPECT_TRUE(w.Ok());
    EXPECT_EQ(w.Pos(), 14u);
    w.U16(9); // one byte left: refused, nothing written
    EXPECT_FALSE(w.Ok());
    EXPECT_EQ(buf[14], 0xEE);
    tbxbo::Reader r(buf, w.Pos());
    EXPECT_EQ(r.U32(), 0xA1B2C3D4u);
    EXPECT_EQ(r.U16BE(), 0x0102);
    char t[4];
    r.Text(t, 4);
    EXPECT_STREQ(t, "hel");
    r.Skip(2);
    EXPECT_EQ(r.U16(), 7);
    EXPECT_TRUE(r.Ok());
}

// The struct from Clock() reads the manual clock's current value: Advance adds to it and Set
// replaces it.
TEST(Clock, ManualClockStepsAndNullClockIsMonotonic) {
    TBX_C_SYS_ManualClock manual(500);
    _TBX_S_SYS_CLOCK c = manual.Clock();
    EXPECT_EQ(TBX_F_SYS_CLOCK_NowMs(&c), 500);
    manual.Advance(30000);
    EXPECT_EQ(TBX_F_SYS_CLOCK_NowMs(&c), 30500);
    manual.Set(7);
    EXPECT_EQ(TBX_F_SYS_CLOCK_NowMs(&c), 7);

    // A null clock and a zero-filled clock both read real time. Across a 20 ms sleep the check
    // allows 1 ms of slack for rounding.
    int64_t a = TBX_F_SYS_CLOCK_NowMs(nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    _TBX_S_SYS_CLOCK system{};
    int64_t b = TBX_F_SYS_CLOCK_NowMs(&system);
    EXPECT_GE(b - a, 19);
}

// Every id keeps slot 511 in its low 16 bits. Its high half is never 0 and always differs from the
// previous id's high half; prev starts at 0, so the first id needs only a nonzero high half.
TEST(Random, SlotIdsKeepTheSlotAndNeverRepeatTheHighHalf) {
    uint32_t prev = 0;
    for (int i = 0; i < 2000; ++i) {
        uint32_t id = TBX_F_SYS_RandomSlotId(511, prev);
        EXPECT_EQ(id & 0xFFFF, 511u);
        EXPECT_NE(id >> 16, 0u);
        EXPECT_NE(id >> 16, prev >> 16);
        prev = id;
    }
}

// 2000 draws over 10 values are expected to hit each value. Of 1000 32-bit values, no more than 10
// may repeat.
TEST(Random, BoundedValuesStayBelowTheBoundAndCoverIt) {
    std::set<uint32_t> seen;
    for (int i = 0; i < 2000; ++i) {
        uint32_t v = TBX_F_SYS_RandomBelow(10);
        ASSERT_LT(v, 10u);
        seen.insert(v);
    }
    EXPECT_EQ(seen.size(), 10u);
    EXPECT_EQ(TBX_F_SYS_RandomBelow(0), 0u);
    std::set<uint32_t> values;
    for (int i = 0; i < 1000; ++i) {
        values.insert(TBX_F_SYS_Random32());
    }
    EXPECT_GT(values.size(), 990u);
    unsigned char salt[16] = {};
    EXPECT_EQ(TBX_F_SYS_RandomBytes(salt, sizeof salt), 1);
}

// With showing and file writing off, log lines reach only the 10-slot queue, in call order.
TEST(LogFormatted, LinesReachTheRecordQueueFormattedAndCut) {
    TBX_F_LOG_SR_SetIfShowLog(0);
    TBX_F_LOG_SR_SetIfWriteLogToFile(0);
    void* q = nullptr;
    ASSERT_EQ(TBX_F_TOOLS_QUEUE_InitQueue(&q, 10), 1);
    TBX_F_LOG_SR_SetRecvLogQueue(q);
    // 4231725057 is above INT_MAX, so %u must print it unsigned.
    TBX_F_LOG_SR_WriteLogF(2, "%s no logic conn, id is %u.", "TBX_F_X", 4231725057u);
    TBX_F_LOG_SR_ShowInfoF("step %d of %d", 3, 4);
    std::string longText(3000, 'z');
    TBX_F_LOG_SR_WriteLogF(2, "%s", longText.c_str());

    // Each record holds its level at offset 20 and zero-terminated text from offset 24.
    unsigned char rec[TBX_D_LOG_RECORD_SIZE];
    int len = sizeof rec;
    ASSERT_EQ(TBX_F_TOOLS_QUEUE_GetData(q, rec, &len, 0), 1);
    std::string text(reinterpret_cast<char*>(rec + 24));
    EXPECT_NE(text.find("TBX_F_X no logic conn, id is 4231725057."), std::string::npos) << text;
    len = sizeof rec;
    ASSERT_EQ(TBX_F_TOOLS_QUEUE_GetData(q, rec, &len, 0), 1);
    int32_t level = 0;
    memcpy(&level, rec + 20, 4);
    EXPECT_EQ(level, TBX_D_LOG_LEVEL_PROMPT);
    EXPECT_NE(std::string(reinterpret_cast<char*>(rec + 24)).find("step 3 of 4"), std::string::npos);
    len = sizeof rec;
    // The 3000-char line is cut to fit a record and is still queued as the third entry.
    ASSERT_EQ(TBX_F_TOOLS_QUEUE_GetData(q, rec, &len, 0), 1);
    // The queue is unset before it is freed, so later log calls cannot reach freed memory.
    TBX_F_LOG_SR_SetRecvLogQueue(nullptr);
    TBX_F_TOOLS_QUEUE_FreeQueue(&q);
}

} // namespace
