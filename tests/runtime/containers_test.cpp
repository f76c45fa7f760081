/*
 * Tests three container facilities through their C functions: growable byte buffers kept as a
 * pointer, capacity and length triple; linked lists read through an internal cursor, a position
 * handle or by taking the head; and an index table that hands out 32-bit ids for stored pointers.
 * Buffer tests check growth to exact sizes, refusal of bad arguments, and that a refused call
 * leaves the buffer as it was. The id tests rely on an id carrying its position in the low 24 bits
 * and a check byte in the top 8, so a stale id for a reused position misses. Each test creates and
 * releases its own buffer, list or table.
 */
#include "TBX_MEM_Manager.h"
#include "TBX_MIT_IndexTable.h"
#include "TBX_TOOLS_List.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>

namespace {

// ---------------------------------------------------------------- growable buffers

struct Buf {
    // These three fields are the pointer, capacity and length that the buffer functions take by
    // address and update; the destructor releases whatever buffer they leave with free().
    unsigned char* p = nullptr;
    int cap = 0;
    int len = 0;
    ~Buf() { free(p); }
    // Reads len bytes, not cap, so only the contents show.
    std::string str() const { return std::string(reinterpret_cast<char*>(p), static_cast<size_t>(len)); }
};

TEST(MemBuf, AddGrowsToExactSizeAndKeepsContents) {
    Buf b;
    // Adding to an empty buffer allocates exactly the 3 bytes needed.
    EXPECT_EQ(TBX_F_MEM_MG_AddDataToBuf(&b.p, &b.cap, &b.len, "abc", 3), 1);
    EXPECT_EQ(b.cap, 3);
    // Growth is to the exact total, 3 + 4 = 7, with no spare room.
    EXPECT_EQ(TBX_F_MEM_MG_AddDataToBuf(&b.p, &b.cap, &b.len, "defg", 4), 1);
    EXPECT_EQ(b.cap, 7);
    EXPECT_EQ(b.str(), "abcdefg");
}

TEST(MemBuf, BadArgumentsLeaveBufferAsItWas) {
    Buf b;
    TBX_F_MEM_MG_AddDataToBuf(&b.p, &b.cap, &b.len, "abc", 3);
    unsigned char* before = b.p;
    struct Case {
        const char* data;
        int n;
    } cases[] = {{nullptr, 3}, {"x", 0}, {"x", -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(TBX_F_MEM_MG_AddDataToBuf(&b.p, &b.cap, &b.len, c.data, c.n), 0);
        EXPECT_EQ(TBX_F_MEM_MG_SetDataToBuf(&b.p, &b.cap, &b.len, c.data, c.n), 0);
    }
    // After all the refusals, the pointer and the contents are unchanged.
    EXPECT_EQ(b.p, before);
    EXPECT_EQ(b.str(), "abc");
    // A length that would overflow int is refused, not wrapped.
    int bigLen = INT_MAX - 1;
    // INT_MAX - 1 plus 3 would pass INT_MAX, so the addition is refused with 0 instead of wrapping
    // to a negative length.
    EXPECT_EQ(TBX_F_MEM_MG_AddDataToBuf(&b.p, &b.cap, &bigLen, "xyz", 3), 0);
}

TEST(MemBuf, SetIntoMissingBufferIsZeroTerminated) {
    Buf b;
    // From an empty buffer, Set makes cap 5 while p[5] is readable and zero, so the allocation
    // holds one byte beyond cap for a terminator.
    EXPECT_EQ(TBX_F_MEM_MG_SetDataToBuf(&b.p, &b.cap, &b.len, "hello", 5), 1);
    EXPECT_EQ(b.cap, 5);
    EXPECT_EQ(b.len, 5);
    EXPECT_EQ(b.p[5], 0);
    // A shorter Set reuses the buffer: cap stays 5 and only len shrinks to 2.
    EXPECT_EQ(TBX_F_MEM_MG_SetDataToBuf(&b.p, &b.cap, &b.len, "hi", 2), 1);
    EXPECT_EQ(b.cap, 5);
    EXPECT_EQ(b.str(), "hi");
}

TEST(MemBuf, AllocAndExpand) {
    Buf b;
    // Alloc sets cap to the requested size and zero-fills every byte.
    EXPECT_EQ(TBX_F_MEM_MG_AllocDataBuf(&b.p, &b.cap, 8), 1);
    EXPECT_EQ(b.cap, 8);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(b.p[i], 0);
    }
    std::memcpy(b.p, "ABCDEFGH", 8);
    // Expand keeps the first 3 bytes, grows to 16 and zeroes everything from index 3 on, including
    // the bytes that held "DEFGH".
    EXPECT_EQ(TBX_F_MEM_MG_ExpandDataBuf(&b.p, &b.cap, 3, 16), 1);
    EXPECT_EQ(b.cap, 16);
    EXPECT_EQ(std::memcmp(b.p, "ABC", 3), 0);
    for (int i = 3; i < 16; ++i) {
        EXPECT_EQ(b.p[i], 0);
    }
    // Keeping 17 bytes in a 16-byte buffer is refused, as is a negative allocation size.
    EXPECT_EQ(TBX_F_MEM_MG_ExpandDataBuf(&b.p, &b.cap, 17, 16), 0);
    EXPECT_EQ(TBX_F_MEM_MG_AllocDataBuf(&b.p, &b.cap, -1), 0);
}

// len is the starting length and drop the number of bytes to remove from the front; result is the
// return value, and newLen and rest are the length and contents left.
struct DropCase {
    int len;
    int drop;
    int result;
    int newLen;
    const char* rest;
};

class BufInsideCopyTest : public ::testing::TestWithParam<DropCase> {};

TEST_P(BufInsideCopyTest, DropsFront) {
    const DropCase& c = GetParam();
    unsigned char buf[16];
    std::memcpy(buf, "0123456789", 10);
    int len = c.len;
    // Drops the first drop bytes, moves the rest to the start of buf and updates len.
    EXPECT_EQ(TBX_F_MEM_MG_BufInsideCopy(buf, &len, c.drop), c.result);
    EXPECT_EQ(len, c.newLen);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(len)), c.rest);
}

// Dropping 3 of 10 leaves "3456789". Dropping all of them, or more, empties the buffer and returns
// 1; dropping 0, or dropping from an empty buffer, returns 0 and changes nothing.
INSTANTIATE_TEST_SUITE_P(Cases, BufInsideCopyTest,
                         ::testing::Values(DropCase{10, 3, 1, 7, "3456789"}, DropCase{10, 10, 1, 0, ""},
                                           DropCase{10, 15, 1, 0, ""}, DropCase{10, 0, 0, 10, "0123456789"},
                                           DropCase{0, 1, 0, 0, ""}));

// ---------------------------------------------------------------- lists

TEST(List, AddIterateDeleteAndTakeHead) {
    // Both list kinds are put through the same steps and must behave alike.
    for (bool safe : {false, true}) {
        void* l = safe ? TBX_F_TOOLS_LIST_CreateSafeList() : TBX_F_TOOLS_LIST_CreateList();
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(TBX_F_TOOLS_LIST_AddData(l, "aa", 2), 1);
        // AddNode appends a node of the given size and returns its zero-filled payload for the
        // caller to fill in.
        void* mid = TBX_F_TOOLS_LIST_AddNode(l, 3);
        ASSERT_NE(mid, nullptr);
        EXPECT_EQ(std::memcmp(mid, "\0\0\0", 3), 0);
        std::memcpy(mid, "bbb", 3);
        EXPECT_EQ(TBX_F_TOOLS_LIST_AddData(l, "c", 1), 1);
        EXPECT_EQ(TBX_F_TOOLS_LIST_QueryNodeNum(l), 3);

        // MoveFirst resets the list's own cursor; QueryNextNode then returns each payload in
        // insertion order and null after the last.
        TBX_F_TOOLS_LIST_MoveFirst(l);
        EXPECT_EQ(std::memcmp(TBX_F_TOOLS_LIST_QueryNextNode(l), "aa", 2), 0);
        EXPECT_EQ(TBX_F_TOOLS_LIST_QueryNextNode(l), mid);
        EXPECT_NE(TBX_F_TOOLS_LIST_QueryNextNode(l), nullptr);
        EXPECT_EQ(TBX_F_TOOLS_LIST_QueryNextNode(l), nullptr);

        EXPECT_EQ(TBX_F_TOOLS_LIST_DelData(l, mid), 1);
        // A pointer that is not a node still returns 1, but the count drops only from 3 to 2, so
        // nothing else was removed.
        EXPECT_EQ(TBX_F_TOOLS_LIST_DelData(l, reinterpret_cast<void*>(0x1234)), 1);
        EXPECT_EQ(TBX_F_TOOLS_LIST_QueryNodeNum(l), 2);

        // This position handle walks the list apart from the cursor used above.
        void* pos = TBX_F_TOOLS_LIST_GetFirsNodetPos(l);
        int n = 0;
        while (TBX_F_TOOLS_LIST_GetNextNodeData(l, &pos) != nullptr) {
            ++n;
        }
        EXPECT_EQ(n, 2);

        unsigned char* buf = nullptr;
        int cap = 0, len = 0;
        // GetListHeadData removes the head node and copies its payload into the caller's growable
        // buffer, the same triple as Buf; it returns 0 once the list is empty.
        EXPECT_EQ(TBX_F_TOOLS_LIST_GetListHeadData(l, &buf, &cap, &len), 1);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(len)), "aa");
        EXPECT_EQ(TBX_F_TOOLS_LIST_GetListHeadData(l, &buf, &cap, &len), 1);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(len)), "c");
        EXPECT_EQ(TBX_F_TOOLS_LIST_GetListHeadData(l, &buf, &cap, &len), 0);
        // After the last node left, appending works again (the last-node pointer followed).
        EXPECT_EQ(TBX_F_TOOLS_LIST_AddData(l, "d", 1), 1);
        EXPECT_EQ(TBX_F_TOOLS_LIST_QueryNodeNum(l), 1);
        // The buffer filled by GetListHeadData belongs to the caller and is released with free().
        free(buf);
        EXPECT_EQ(TBX_F_TOOLS_LIST_ReleaseList(l), 1);
    }
}

TEST(List, DeletingTheLastNodeKeepsAppendingRight) {
    void* l = TBX_F_TOOLS_LIST_CreateList();
    TBX_F_TOOLS_LIST_AddData(l, "a", 1);
    void* last = TBX_F_TOOLS_LIST_AddNode(l, 1);
    // Deleting the node just appended leaves 'a' as the tail, and the next append must land after
    // it.
    TBX_F_TOOLS_LIST_DelData(l, last);
    TBX_F_TOOLS_LIST_AddData(l, "z", 1);
    TBX_F_TOOLS_LIST_MoveFirst(l);
    EXPECT_EQ(*static_cast<char*>(TBX_F_TOOLS_LIST_QueryNextNode(l)), 'a');
    EXPECT_EQ(*static_cast<char*>(TBX_F_TOOLS_LIST_QueryNextNode(l)), 'z');
    EXPECT_EQ(TBX_F_TOOLS_LIST_QueryNextNode(l), nullptr);
    TBX_F_TOOLS_LIST_ReleaseList(l);
}

TEST(List, NodeSizeLimits) {
    void* l = TBX_F_TOOLS_LIST_CreateList();
    // Sizes of 0, below zero and above TBX_D_TOOLS_LIST_MAX_BLOCK give no node, and null data is
    // refused, so the list stays empty.
    EXPECT_EQ(TBX_F_TOOLS_LIST_AddNode(l, 0), nullptr);
    EXPECT_EQ(TBX_F_TOOLS_LIST_AddNode(l, -5), nullptr);
    EXPECT_EQ(TBX_F_TOOLS_LIST_AddNode(l, TBX_D_TOOLS_LIST_MAX_BLOCK + 1), nullptr);
    EXPECT_EQ(TBX_F_TOOLS_LIST_AddData(l, nullptr, 4), 0);
    EXPECT_EQ(TBX_F_TOOLS_LIST_QueryNodeNum(l), 0);
    TBX_F_TOOLS_LIST_ReleaseList(l);
}

// ---------------------------------------------------------------- id table

TEST(IdTable, FirstIdIsPositionZeroWithTimeCheckByte) {
    auto* t = TBX_F_MIT_CreateIndexTableModule();
    ASSERT_NE(t, nullptr);
    int marker = 0;
    // The time's low byte is sampled both before and after the add because the second may change
    // in between.
    uint32_t before = static_cast<uint32_t>(time(nullptr)) & 0xFF;
    uint32_t id = TBX_F_MIT_AddDataItem(t, &marker);
    uint32_t after = static_cast<uint32_t>(time(nullptr)) & 0xFF;
    EXPECT_NE(id, 0u);
    // The low 24 bits carry the position, 0 for the first item in a new table.
    EXPECT_EQ(id & 0x00FFFFFF, 0u);
    uint32_t top = id >> 24;
    // The check byte is the time's low byte, or 1 where that would have made the id 0.
    EXPECT_TRUE(top == before || top == after || (top == 1 && (before == 0 || after == 0)));
    EXPECT_EQ(TBX_F_MIT_QueryDataItemByDataId(t, id), &marker);
    // Flipping one bit of the check byte makes the lookup miss, even though that position holds
    // data.
    EXPECT_EQ(TBX_F_MIT_QueryDataItemByDataId(t, id ^ 0x01000000), nullptr);
    TBX_F_MIT_DestroyIndexTableModule(t);
}

TEST(IdTable, StaleIdNeverFindsReusedPosition) {
    auto* t = TBX_F_MIT_CreateIndexTableModule();
    int a = 0, b = 0;
    uint32_t first = TBX_F_MIT_AddDataItem(t, &a);
    std::set<uint32_t> stale;
    uint32_t id = first;
    // Reuse one position many times in a row: each new id differs from every earlier id
    // of that position until the check byte has gone round (position 0 has 255 values,
    // since id 0 is never handed out).
    for (int i = 0; i < 254; ++i) {
        EXPECT_EQ(TBX_F_MIT_DeleteDataItem(t, id), 1);
        stale.insert(id);
        // Adding right after a delete reuses the freed position, as the check on the low 24 bits
        // shows.
        id = TBX_F_MIT_AddDataItem(t, &b);
        ASSERT_NE(id, 0u);
        EXPECT_EQ(id & 0x00FFFFFF, first & 0x00FFFFFF);
        EXPECT_EQ(stale.count(id), 0u) << "reuse " << i;
        for (uint32_t old : stale) {
            // Every earlier id for this position must now miss, not return the current item.
            ASSERT_EQ(TBX_F_MIT_QueryDataItemByDataId(t, old), nullptr);
        }
    }
    TBX_F_MIT_DestroyIndexTableModule(t);
}

TEST(IdTable, ManyIdsAreDistinctNonZeroAndIterable) {
    auto* t = TBX_F_MIT_CreateIndexTableModule();
    std::set<uint32_t> ids;
    // static so that the 1000 addresses stay valid for the whole test.
    static int data[1000];
    for (int i = 0; i < 1000; ++i) {
        uint32_t id = TBX_F_MIT_AddDataItem(t, &data[i]);
        ASSERT_NE(id, 0u);
        EXPECT_TRUE(ids.insert(id).second);
    }
    EXPECT_EQ(TBX_F_MIT_QueryUsedNum(t), 1000);
    // Delete every other one; iteration walks the rest in position order.
    int k = 0;
    // std::set yields ids in ascending numeric order, so alternate ids are deleted in that order
    // rather than by position.
    for (uint32_t id : ids) {
        if (k++ % 2 == 0) {
            EXPECT_EQ(TBX_F_MIT_DeleteDataItem(t, id), 1);
        }
    }
    EXPECT_EQ(TBX_F_MIT_QueryUsedNum(t), 500);
    uint32_t it = 0;
    int walked = 0;
    uint32_t lastPos = 0;
    // it receives the id of each item found, so a lookup by it must return the same data, and the
    // positions it holds must rise.
    for (void* d = TBX_F_MIT_QueryFirstData(t, &it); d != nullptr; d = TBX_F_MIT_QueryNextData(t, &it)) {
        EXPECT_EQ(TBX_F_MIT_QueryDataItemByDataId(t, it), d);
        if (walked > 0) {
            EXPECT_GT(it & 0x00FFFFFF, lastPos);
        }
        lastPos = it & 0x00FFFFFF;
        ++walked;
    }
    EXPECT_EQ(walked, 500);
    TBX_F_MIT_DestroyIndexTableModule(t);
}

TEST(IdTable, SetDataItemAndDeleteAnyCheckByte) {
    auto* t = TBX_F_MIT_CreateIndexTableModule();
    int d = 0;
    // SetDataItem stores at the position in the low 24 bits, 0x030201, with the check byte 0x7F
    // chosen by the caller.
    uint32_t id = 0x7F030201;
    EXPECT_EQ(TBX_F_MIT_SetDataItem(t, id, &d), 1);
    EXPECT_EQ(TBX_F_MIT_QueryDataItemByDataId(t, id), &d);
    EXPECT_EQ(TBX_F_MIT_QueryUsedNum(t), 1);
    // Delete frees the position whatever the check byte.
    EXPECT_EQ(TBX_F_MIT_DeleteDataItem(t, 0x11030201), 1);
    EXPECT_EQ(TBX_F_MIT_QueryDataItemByDataId(t, id), nullptr);
    EXPECT_EQ(TBX_F_MIT_QueryUsedNum(t), 0);
    // A second delete of the freed position returns 0 and leaves the count at 0.
    EXPECT_EQ(TBX_F_MIT_DeleteDataItem(t, id), 0);
    EXPECT_EQ(TBX_F_MIT_QueryUsedNum(t), 0);
    // Id 0 is refused by SetDataItem, and a null table makes AddDataItem return 0 as the id.
    EXPECT_EQ(TBX_F_MIT_SetDataItem(t, 0, &d), 0);
    EXPECT_EQ(TBX_F_MIT_AddDataItem(nullptr, &d), 0u);
    TBX_F_MIT_DestroyIndexTableModule(t);
}

} // namespace
