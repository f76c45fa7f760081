#include "TBX_SYS_Thread.h"
#include "TBX_TOOLS_Queue.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The constructor uses EXPECT rather than ASSERT because it cannot return early. The destructor
// frees the handle whether or not init succeeded.
struct QueueGuard {
    void* h = nullptr;
    explicit QueueGuard(int cap) { EXPECT_EQ(TBX_F_TOOLS_QUEUE_InitQueue(&h, cap), 1); }
    ~QueueGuard() { TBX_F_TOOLS_QUEUE_FreeQueue(&h); }
};

int Put(void* q, const std::string& s, int timeout = 0) {
    return TBX_F_TOOLS_QUEUE_SetData(q, s.data(), static_cast<int>(s.size()), timeout);
}

std::string Get(void* q, int bufSize = 256, int timeout = 0) {
    std::vector<char> buf(static_cast<size_t>(bufSize));
    int len = bufSize;
    if (TBX_F_TOOLS_QUEUE_GetData(q, buf.data(), &len, timeout) != 1) {
        return "<none>";
    }
    return std::string(buf.data(), static_cast<size_t>(len));
}

TEST(Queue, InitRefusesBadArguments) {
    // h starts non-null so the test can show that a refused init writes nullptr into it.
    void* h = reinterpret_cast<void*>(1);
    EXPECT_EQ(TBX_F_TOOLS_QUEUE_InitQueue(&h, 0), 0);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(TBX_F_TOOLS_QUEUE_InitQueue(nullptr, 10), 0);
    EXPECT_EQ(TBX_F_TOOLS_QUEUE_SetData(nullptr, "x", 1, 0), 0);
    int len = 1;
    char c;
    EXPECT_EQ(TBX_F_TOOLS_QUEUE_GetData(nullptr, &c, &len, 0), 0);
    EXPECT_EQ(TBX_F_TOOLS_QUEUE_FreeQueue(nullptr), 0);
}

TEST(Queue, FifoOrderAndCounts) {
    QueueGuard q(10);
    EXPECT_EQ(Put(q.h, "one"), 1);
    EXPECT_EQ(Put(q.h, "three"), 1);
    EXPECT_EQ(TBX_F_TOOLS_QUEUE_GetCount(q.h), 2);
    // Total length counts payload bytes only: "one" and "three" give 3 + 5 = 8.
    EXPECT_EQ(TBX_F_TOOLS_QUEUE_QueryQueueDataTotalLen(q.h), 8);
    EXPECT_EQ(Get(q.h), "one");
    EXPECT_EQ(Get(q.h), "three");
    EXPECT_EQ(Get(q.h), "<none>");
    EXPECT_EQ(TBX_F_TOOLS_QUEUE_GetCount(q.h), 0);
}

TEST(Queue, CapacityOneRefusesSecondPut) {
    QueueGuard q(1);
    EXPECT_EQ(Put(q.h, "a"), 1);
    int64_t t0 = TBX_F_THREAD_MonotonicMs();
    // The queue is full, so the put waits the whole 50 ms before returning 0; the elapsed-time
    // check below confirms the wait.
    EXPECT_EQ(Put(q.h, "b", 50), 0);
    EXPECT_GE(TBX_F_THREAD_MonotonicMs() - t0, 50);
    EXPECT_EQ(Get(q.h), "a");
    EXPECT_EQ(Put(q.h, "b"), 1);
}

TEST(Queue, TooSmallBufferDropsTheBlock) {
    QueueGuard q(10);
    Put(q.h, "abcdef");
    Put(q.h, "next");
    // The 6-byte block does not fit a 5-byte buffer. GetData fails and the block is taken out
    // instead of left at the head, so the next Get returns "next".
    EXPECT_EQ(Get(q.h, 5), "<none>");
    EXPECT_EQ(Get(q.h), "next");
    // The dropped block gave its place back.
    EXPECT_EQ(TBX_F_TOOLS_QUEUE_GetCount(q.h), 0);
}

TEST(Queue, MaxStoreLimitDropsOldest) {
    QueueGuard q(500);
    // A limit of 3, well under the capacity of 500, still accepts the fourth put by dropping the
    // oldest block, "1". A negative limit is refused.
    EXPECT_EQ(TBX_F_TOOLS_QUEUE_SetMaxStoreDataNum(q.h, 3), 1);
    for (const char* s : {"1", "2", "3", "4"}) {
        EXPECT_EQ(Put(q.h, s), 1);
    }
    EXPECT_EQ(TBX_F_TOOLS_QUEUE_GetCount(q.h), 3);
    EXPECT_EQ(Get(q.h), "2");
    EXPECT_EQ(Get(q.h), "3");
    EXPECT_EQ(Get(q.h), "4");
    EXPECT_EQ(TBX_F_TOOLS_QUEUE_SetMaxStoreDataNum(q.h, -1), 0);
}

TEST(Queue, GetDataExAllocatesLengthPlusTen) {
    QueueGuard q(4);
    std::string block(100, 'x');
    Put(q.h, block);
    unsigned char* buf = nullptr;
    int len = 0;
    int cap = 0;
    EXPECT_EQ(TBX_F_TOOLS_QUEUE_GetDataEx(q.h, &buf, &len, &cap, 0), 1);
    EXPECT_EQ(len, 100);
    // cap reports the block length, 100, while the allocation holds 110 bytes, as the memset below
    // relies on.
    EXPECT_EQ(cap, 100);
    EXPECT_EQ(std::memcmp(buf, block.data(), 100), 0);
    // The 10 spare bytes are really there (ASan would report a write past the end).
    std::memset(buf, 0, 110);
    // A smaller block reuses the buffer.
    Put(q.h, "tiny");
    unsigned char* before = buf;
    EXPECT_EQ(TBX_F_TOOLS_QUEUE_GetDataEx(q.h, &buf, &len, &cap, 0), 1);
    // A 4-byte block fits the existing 110-byte buffer, so the pointer is unchanged.
    EXPECT_EQ(buf, before);
    EXPECT_EQ(len, 4);
    EXPECT_EQ(TBX_F_TOOLS_QUEUE_FreeMemory(&buf), 1);
    // FreeMemory frees the buffer and sets the caller's pointer to nullptr.
    EXPECT_EQ(buf, nullptr);
}

TEST(Queue, EventsFollowTheContents) {
    QueueGuard q(2);
    void* readEv = TBX_F_TOOLS_QUEUE_GetReadEventHandle(q.h);
    void* writeEv = TBX_F_TOOLS_QUEUE_GetWriteEventHandle(q.h);
    // A zero wait only tests the event. Neither event is set on a new empty queue.
    EXPECT_EQ(TBX_F_THREAD_Event_Wait(readEv, 0), 0);
    EXPECT_EQ(TBX_F_THREAD_Event_Wait(writeEv, 0), 0);
    Put(q.h, "a");
    // The first put sets the read event.
    EXPECT_EQ(TBX_F_THREAD_Event_Wait(readEv, 0), 1);
    Put(q.h, "b");
    EXPECT_EQ(TBX_F_THREAD_Event_Wait(writeEv, 0), 0);
    // MoveData removes the head block without copying it out. Taking a block from the full queue
    // sets the write event.
    EXPECT_EQ(TBX_F_TOOLS_QUEUE_MoveData(q.h), 1);
    EXPECT_EQ(TBX_F_THREAD_Event_Wait(writeEv, 0), 1);
    EXPECT_EQ(TBX_F_TOOLS_QUEUE_MoveData(q.h), 1);
    // Emptying the queue clears the read event, and MoveData on an empty queue returns 0.
    EXPECT_EQ(TBX_F_THREAD_Event_Wait(readEv, 0), 0);
    EXPECT_EQ(TBX_F_TOOLS_QUEUE_MoveData(q.h), 0);
}

TEST(Queue, EmptyBlocksAreCarried) {
    QueueGuard q(2);
    EXPECT_EQ(TBX_F_TOOLS_QUEUE_SetData(q.h, "", 0, 0), 1);
    EXPECT_EQ(Get(q.h), "");
}

// Makes every allocation through the hook fail.
void* FailingAlloc(unsigned long) {
    return nullptr;
}

TEST(Queue, FailedPutGivesItsPlaceBack) {
    QueueGuard q(2);
    // Three failed puts on a capacity of 2: if any failure kept its place, the puts below could
    // not both succeed.
    TBX_F_TOOLS_QUEUE_SetAllocHook(FailingAlloc);
    EXPECT_EQ(Put(q.h, "lost"), 0);
    EXPECT_EQ(Put(q.h, "lost"), 0);
    EXPECT_EQ(Put(q.h, "lost"), 0);
    TBX_F_TOOLS_QUEUE_SetAllocHook(nullptr);
    // Both places are still free.
    EXPECT_EQ(Put(q.h, "a"), 1);
    EXPECT_EQ(Put(q.h, "b"), 1);
    EXPECT_EQ(TBX_F_TOOLS_QUEUE_GetCount(q.h), 2);
    EXPECT_EQ(Put(q.h, "c"), 0);
}

} // namespace
