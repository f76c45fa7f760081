/*
 * Tests TBX_C_SYS_SlotTable, a fixed-capacity table of record pointers addressed by 32-bit ids,
 * and its helper TBX_C_SYS_SlotIds. With the default layout the low 16 bits of an id are the slot
 * and the high 16 bits are nonzero and differ from the slot's previous id, and the table writes
 * each new id into the record member given as the third template argument. Lookups accept an id
 * only if its slot exists, is taken, and holds a record whose member matches the whole id. Tests
 * cover slot choice, stale and foreign ids, full tables and limits, ids drawn by the caller, a
 * second id kept beside the records, a custom layout, and a walk over 65536 slots with removals
 * during the walk.
 */
#include "TBX_SYS_SlotTable.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

namespace {

// dwId is the member the table writes ids into; dwOther holds the second id used by FindBy.
struct Rec {
    uint32_t dwId = 0;
    uint32_t dwOther = 0;
};

using Table = TBX_C_SYS_SlotTable<Rec, 4, &Rec::dwId>;

// A layout with the slot in bits 8..15 above a fixed low byte and a random top half, to show
// that the table takes its slots only through the layout.
struct HighSlot {
    uint32_t dwFixed = 0x5A;
    // An id whose low byte is not dwFixed maps to slot 0xFF, which does not exist in an 8-slot
    // table, so lookups of it fail. For example 0xABCD015A maps to slot 1.
    uint32_t SlotOf(uint32_t in_dwId) const {
        return (in_dwId & 0xFFu) == dwFixed ? (in_dwId >> 8) & 0xFFu : 0xFFu;
    }
    uint32_t NewId(uint32_t in_dwSlot, uint32_t in_dwLast) const {
        for (;;) {
            // Random high half, slot in bits 8..15, fixed low byte; for slot 2 with 0x5A the low
            // half is 0x025A. The loop draws again only when the id equals the slot's previous
            // one.
            const uint32_t id = (TBX_F_SYS_Random32() & 0xFFFF0000u) | (in_dwSlot << 8) | dwFixed;
            if (id != in_dwLast) {
                return id;
            }
        }
    }
};

TEST(SlotTable, AddTakesTheLowestFreeSlotAndWritesTheIdIntoTheRecord) {
    Table t;
    Rec a, b, c;
    const uint32_t ida = t.Add(&a);
    const uint32_t idb = t.Add(&b);
    // The low half is the slot: the first Add takes slot 0 and the second slot 1.
    EXPECT_EQ(ida & 0xFFFF, 0u);
    EXPECT_EQ(idb & 0xFFFF, 1u);
    // A nonzero high half keeps every id nonzero, so Add can use 0 to mean refusal.
    EXPECT_NE(ida >> 16, 0u);
    EXPECT_EQ(a.dwId, ida);
    EXPECT_EQ(t.Find(ida), &a);
    EXPECT_EQ(t.Find(idb), &b);
    EXPECT_EQ(t.Count(), 2u);
    // A freed slot below the others is the next one taken.
    EXPECT_EQ(t.Remove(ida), &a);
    EXPECT_EQ(t.Add(&c) & 0xFFFF, 0u);
    // Indexing takes a slot number and gives that slot's record, or nullptr if the slot is free.
    EXPECT_EQ(t[0], &c);
    EXPECT_EQ(t[1], &b);
    EXPECT_EQ(t[2], nullptr);
}

TEST(SlotTable, IdsThatNameNothingAreRefused) {
    Table t;
    Rec a;
    const uint32_t id = t.Add(&a);
    struct Case {
        const char* what;
        uint32_t dwId;
    };
    // Flipping bit 16 keeps the slot but changes the high half. Slot 1 is free, slot 4 lies just
    // past a capacity of 4, and slot 0xFFFF lies far past it.
    const Case cases[] = {
        {"zero", 0},
        {"right slot, other high half", id ^ 0x00010000u},
        {"free slot", (id & 0xFFFF0000u) | 1u},
        {"slot beyond the table", (id & 0xFFFF0000u) | 4u},
        {"slot far beyond the table", 0x0001FFFFu},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(t.Find(c.dwId), nullptr) << c.what;
        EXPECT_EQ(t.Remove(c.dwId), nullptr) << c.what;
    }
    EXPECT_EQ(t.Find(id), &a);
}

TEST(SlotTable, AReusedSlotNeverRepeatsItsLastIdSoAStaleIdFindsNothing) {
    Table t;
    Rec a, b;
    uint32_t last = t.Add(&a);
    // Slot 0 is emptied and reused 3000 times, alternating two records, so a repeated id would
    // show up.
    for (int i = 0; i < 3000; ++i) {
        Rec* taken = t.Remove(last);
        ASSERT_NE(taken, nullptr);
        Rec* next = taken == &a ? &b : &a;
        const uint32_t id = t.Add(next);
        ASSERT_EQ(id & 0xFFFF, 0u);
        ASSERT_NE(id, last);
        ASSERT_NE(id >> 16, 0u);
        ASSERT_EQ(t.Find(last), nullptr);
        ASSERT_EQ(t.Find(id), next);
        // LastId reports the id most recently handed out for the slot.
        ASSERT_EQ(t.LastId(0), id);
        last = id;
    }
}

TEST(SlotTable, AFullTableRefusesAndLeavesTheRecordAlone) {
    Table t;
    Rec recs[4];
    for (Rec& r : recs) {
        ASSERT_NE(t.Add(&r), 0u);
    }
    Rec extra;
    extra.dwId = 77;
    EXPECT_EQ(t.Add(&extra), 0u);
    // A refused Add returns 0 and leaves the record's dwId as it was.
    EXPECT_EQ(extra.dwId, 77u);
    // FreeSlot returns -1 when no slot is free.
    EXPECT_EQ(t.FreeSlot(), -1);
    // A limit below the capacity counts as full once its slots are taken.
    Table limited;
    Rec x, y;
    // The second argument limits Add to slots below it; with 1 only slot 0 can be used.
    EXPECT_NE(limited.Add(&x, 1), 0u);
    EXPECT_EQ(limited.Add(&y, 1), 0u);
    EXPECT_EQ(limited.Count(), 1u);
}

TEST(SlotTable, ARecordWhoseIdWasClearedIsNotFoundButCanBeTakenOutOfItsSlot) {
    Table t;
    Rec a;
    const uint32_t id = t.Add(&a);
    // Find compares the record's own dwId with the id, so clearing it hides the record even though
    // the slot still holds it. InSlotOf looks at the slot alone.
    a.dwId = 0;
    EXPECT_EQ(t.Find(id), nullptr);
    EXPECT_EQ(t.InSlotOf(id), &a);
    Rec other;
    // RemoveAt empties the slot only if it holds the given pointer, returning 1 for that case and
    // 0 otherwise.
    EXPECT_EQ(t.RemoveAt(0, &other), 0);
    EXPECT_EQ(t.RemoveAt(0, &a), 1);
    EXPECT_EQ(t[0], nullptr);
}

TEST(SlotTable, PlaceTakesAnIdTheCallerDrewOnlyInAFreeSlot) {
    Table t;
    Rec a, b;
    // 0x12340002 is slot 2 with high half 0x1234; Place stores it as given and writes it into the
    // record.
    EXPECT_EQ(t.Place(0x12340002u, &a), 1);
    EXPECT_EQ(a.dwId, 0x12340002u);
    EXPECT_EQ(t.Find(0x12340002u), &a);
    EXPECT_EQ(t.Place(0x56780002u, &b), 0); // slot 2 is taken
    EXPECT_EQ(t.Place(0x56780009u, &b), 0); // no slot 9
    EXPECT_EQ(t.Place(0, &b), 0);
    // The placed id counts as the slot's last.
    EXPECT_EQ(t.Remove(0x12340002u), &a);
    // Reusing slot 2 draws an id different from the placed one, because Place recorded it as the
    // slot's last id.
    EXPECT_NE(t.AddAt(2, &b), 0x12340002u);
}

TEST(SlotTable, ASecondIdBesideTheRecordsHasItsOwnMemoryAndSkipsIdsInUse) {
    Table t;
    TBX_C_SYS_SlotIds<4> probes;
    Rec a;
    ASSERT_NE(t.Add(&a), 0u);
    std::set<uint32_t> refused;
    // Refuse the first few draws: only the id handed out is remembered.
    const uint32_t probe =
        probes.NewId(0, [&](uint32_t p) { return refused.size() < 3 && refused.insert(p).second; });
    EXPECT_EQ(refused.size(), 3u);
    EXPECT_EQ(refused.count(probe), 0u);
    EXPECT_EQ(probes.LastId(0), probe);
    a.dwOther = probe;
    // FindBy uses the slot bits of the probe id but checks it against dwOther instead of dwId.
    EXPECT_EQ(t.FindBy<&Rec::dwOther>(probe), &a);
    EXPECT_EQ(t.FindBy<&Rec::dwOther>(probe ^ 0x00010000u), nullptr);
    // Slot 4 lies outside TBX_C_SYS_SlotIds<4>, so NewId returns 0.
    EXPECT_EQ(probes.NewId(4), 0u);
}

TEST(SlotTable, AnotherLayoutPutsTheSlotWhereItSays) {
    TBX_C_SYS_SlotTable<Rec, 8, &Rec::dwId, HighSlot> t;
    Rec a, b;
    const uint32_t ida = t.Add(&a);
    // Slot 0 sits in bits 8..15 above the fixed byte 0x5A, which gives a low half of 0x005A.
    EXPECT_EQ(ida & 0xFFFFu, 0x005Au);
    const uint32_t idb = t.Add(&b);
    EXPECT_EQ(idb & 0xFFFFu, 0x015Au);
    EXPECT_EQ(t.Find(idb), &b);
    EXPECT_EQ(t.Find((idb & ~0xFFu) | 0x5Bu), nullptr); // not this table's fixed bits
    // The new layout is used only for ids drawn from now on, so the third Add, on slot 2, gives
    // 0x0233.
    t.SetLayout(HighSlot{0x33});
    Rec c;
    EXPECT_EQ(t.Add(&c) & 0xFFFFu, 0x0233u);
}

TEST(SlotTable, AWalkOverAWideTableVisitsTakenSlotsInOrderAndSkipsThoseTakenOutOnTheWay) {
    // 65536 slots make the table too big for the stack, so it is allocated on the heap.
    auto t = std::make_unique<TBX_C_SYS_SlotTable<Rec, 0x10000, &Rec::dwId>>();
    Rec recs[5];
    const uint32_t slots[] = {3, 64, 65, 1000, 0xFFFF};
    for (size_t i = 0; i < 5; ++i) {
        // The high half is 0x100 + i and the low half is the slot; for i = 4 the id is 0x0104FFFF.
        ASSERT_EQ(t->Place((0x100u + static_cast<uint32_t>(i)) << 16 | slots[i], &recs[i]), 1);
    }
    std::vector<size_t> seen;
    // NextUsed returns the first taken slot at or after its argument, or Capacity when none is
    // left, which ends the walk.
    for (size_t s = t->NextUsed(0); s < t->Capacity(); s = t->NextUsed(s + 1)) {
        seen.push_back(s);
        if (s == 3) {
            // Removing slot 64, which the walk has not reached, makes it skip 64. Removing slot 3,
            // where the walk stands, changes nothing because the next search starts at s + 1.
            EXPECT_EQ(t->Remove(recs[1].dwId), &recs[1]); // ahead of the walk
            EXPECT_EQ(t->Remove(recs[0].dwId), &recs[0]); // the one it stands on
        }
    }
    EXPECT_EQ(seen, (std::vector<size_t>{3, 65, 1000, 0xFFFF}));
    EXPECT_EQ(t->NextUsed(1001), 0xFFFFu);
    // Searching from Capacity itself returns Capacity.
    EXPECT_EQ(t->NextUsed(0x10000), 0x10000u);
    EXPECT_EQ(t->Count(), 3u);
}

} // namespace
