/*
 * Keeps a three-level table of 256 by 256 by 256 entries mapping 32-bit ids to caller pointers.
 * Level-2 arrays and 256-entry blocks are allocated only when a position inside them is first
 * needed. An id is its position (level-1, level-2 and level-3 indexes in bytes 2, 1 and 0) plus a
 * check byte in byte 3. Lookups go through EntryAt and compare the full id, so an id whose check
 * byte no longer matches finds nothing. AddDataItem takes the next free position after the last
 * one it handed out, and iteration walks positions in ascending order.
 */
#include "TBX_MIT_IndexTable.h"

#include <cstdlib>
#include <ctime>

namespace {

// Fan-out of each level: 256 level-2 arrays, each with 256 blocks of 256 entries.
constexpr int kFan = 256;
// After more than this many deletions, the next add scans from position 0 instead of the last
// position, so freed positions early in the table get reused.
constexpr int kRestartAfterDeletions = 128;

struct IndexEntry {
    uint32_t dwId; // 0 = free
    void* pData;
    uint8_t byLastCheck; // check byte of the last id handed out at this position
    // Stays 1 after a delete, so a reused position derives its check byte from byLastCheck instead
    // of the clock.
    uint8_t byWasUsed;
};

struct Level2 {
    IndexEntry* pBlock[kFan];
};

// Position indexes go to bytes 0-2 and the check byte to byte 3. For example, l1 1, l2 2, l3 3 and
// check 0x5A give 0x5A010203.
uint32_t MakeId(int l1, int l2, int l3, uint8_t check) {
    return static_cast<uint32_t>(l3) | (static_cast<uint32_t>(l2) << 8) | (static_cast<uint32_t>(l1) << 16) |
           (static_cast<uint32_t>(check) << 24);
}

} // namespace

struct _TBX_S_MIT_INDEX_TABLE_DATA {
    Level2* pLevel1[kFan];
    // Position of the last id AddDataItem handed out; the next scan starts here while iHasLast is
    // set.
    int iLastL1;
    int iLastL2;
    int iLastL3;
    int iHasLast;
    // Entries allocated so far, 256 per block; llUsedNum counts the entries holding an id.
    int64_t llEntryNum;
    int64_t llUsedNum;
    // Deletions since the add scan last restarted from position 0.
    int iDeleteNum;
    // Number of adds, mixed into a fresh position's check byte so that two adds in the same second
    // get different ones.
    uint32_t dwCounter;
};

namespace {

// Splits the low three bytes into indexes and ignores the check byte. With create false it returns
// null where an array is missing. With create true it makes zeroed arrays, so all their entries
// start free, and returns null only when calloc fails.
IndexEntry* EntryAt(_TBX_S_MIT_INDEX_TABLE_DATA* t, uint32_t id, bool create) {
    int l1 = static_cast<int>((id >> 16) & 0xFF);
    int l2 = static_cast<int>((id >> 8) & 0xFF);
    int l3 = static_cast<int>(id & 0xFF);
    if (t->pLevel1[l1] == nullptr) {
        if (!create) {
            return nullptr;
        }
        t->pLevel1[l1] = static_cast<Level2*>(calloc(1, sizeof(Level2)));
        if (t->pLevel1[l1] == nullptr) {
            return nullptr;
        }
    }
    Level2* lv2 = t->pLevel1[l1];
    if (lv2->pBlock[l2] == nullptr) {
        if (!create) {
            return nullptr;
        }
        lv2->pBlock[l2] = static_cast<IndexEntry*>(calloc(kFan, sizeof(IndexEntry)));
        if (lv2->pBlock[l2] == nullptr) {
            return nullptr;
        }
        // Only new blocks count toward llEntryNum; a new level-2 array holds no entries yet.
        t->llEntryNum += kFan;
    }
    return &lv2->pBlock[l2][l3];
}

} // namespace

_TBX_S_MIT_INDEX_TABLE_DATA* TBX_F_MIT_CreateIndexTableModule() {
    return static_cast<_TBX_S_MIT_INDEX_TABLE_DATA*>(calloc(1, sizeof(_TBX_S_MIT_INDEX_TABLE_DATA)));
}

int TBX_F_MIT_DestroyIndexTableModule(_TBX_S_MIT_INDEX_TABLE_DATA* in_pTable) {
    if (in_pTable == nullptr) {
        return 0;
    }
    // Frees every allocated block and level-2 array. The pointers stored in entries belong to the
    // caller and are not freed.
    for (auto* lv2 : in_pTable->pLevel1) {
        if (lv2 == nullptr) {
            continue;
        }
        for (auto* block : lv2->pBlock) {
            free(block);
        }
        free(lv2);
    }
    free(in_pTable);
    return 1;
}

uint32_t TBX_F_MIT_AddDataItem(_TBX_S_MIT_INDEX_TABLE_DATA* in_pTable, void* in_pData) {
    _TBX_S_MIT_INDEX_TABLE_DATA* t = in_pTable;
    if (t == nullptr) {
        return 0;
    }
    int l1 = 0, l2 = 0, l3 = 0;
    // The scan either restarts from 0 after enough deletions, or resumes at the last position
    // handed out, which it steps over if that entry is still in use.
    if (t->iDeleteNum > kRestartAfterDeletions) {
        t->iDeleteNum = 0;
    } else if (t->iHasLast) {
        l1 = t->iLastL1;
        l2 = t->iLastL2;
        l3 = t->iLastL3;
    }
    // Next fit over positions; missing arrays count as free and are made on first use.
    for (; l1 < kFan; ++l1, l2 = 0, l3 = 0) {
        for (; l2 < kFan; ++l2, l3 = 0) {
            Level2* lv2 = t->pLevel1[l1];
            // EntryAt is called here only to create the missing arrays; the entry it returns is
            // not the one used.
            if (lv2 == nullptr || lv2->pBlock[l2] == nullptr) {
                IndexEntry* e = EntryAt(t, MakeId(l1, l2, l3, 0), true);
                if (e == nullptr) {
                    return 0;
                }
            }
            IndexEntry* block = t->pLevel1[l1]->pBlock[l2];
            for (; l3 < kFan; ++l3) {
                IndexEntry* e = &block[l3];
                if (e->dwId != 0) {
                    continue;
                }
                uint8_t check;
                if (e->byWasUsed) {
                    // A reused position gets a check byte other than its last one.
                    check = static_cast<uint8_t>(e->byLastCheck + 1);
                } else {
                    // First use of a position takes its check byte from the clock plus the add
                    // counter. For example, clock low byte 0x37 and counter 5 give 0x3C.
                    check =
                        static_cast<uint8_t>((static_cast<uint32_t>(time(nullptr)) + t->dwCounter) & 0xFF);
                }
                // Only position (0,0,0) with check 0 would make id 0, and 0 means no id.
                if (MakeId(l1, l2, l3, check) == 0) {
                    check = 1;
                }
                uint32_t id = MakeId(l1, l2, l3, check);
                e->dwId = id;
                e->pData = in_pData;
                e->byLastCheck = check;
                e->byWasUsed = 1;
                t->dwCounter++;
                t->llUsedNum++;
                t->iLastL1 = l1;
                t->iLastL2 = l2;
                t->iLastL3 = l3;
                t->iHasLast = 1;
                return id;
            }
        }
    }
    // Reached when no entry from the start position to the last position is free; the scan does
    // not wrap round to the beginning.
    return 0;
}

int TBX_F_MIT_SetDataItem(_TBX_S_MIT_INDEX_TABLE_DATA* in_pTable, uint32_t in_dwId, void* in_pData) {
    if (in_pTable == nullptr || in_dwId == 0) {
        return 0;
    }
    // Places the caller's id at its own position, creating arrays as needed, and overwrites
    // whatever entry is there. The used count rises only when that position was free.
    IndexEntry* e = EntryAt(in_pTable, in_dwId, true);
    if (e == nullptr) {
        return 0;
    }
    if (e->dwId == 0) {
        in_pTable->llUsedNum++;
    }
    e->dwId = in_dwId;
    e->pData = in_pData;
    // Recording the given check byte makes a later AddDataItem at this position pick a different
    // one.
    e->byLastCheck = static_cast<uint8_t>(in_dwId >> 24);
    e->byWasUsed = 1;
    return 1;
}

int TBX_F_MIT_DeleteDataItem(_TBX_S_MIT_INDEX_TABLE_DATA* in_pTable, uint32_t in_dwId) {
    if (in_pTable == nullptr) {
        return 0;
    }
    IndexEntry* e = EntryAt(in_pTable, in_dwId, false);
    if (e == nullptr || e->dwId == 0) {
        return 0;
    }
    // byLastCheck and byWasUsed are kept, so the next id at this position gets a new check byte
    // and the deleted id stays stale.
    e->dwId = 0;
    e->pData = nullptr;
    if (in_pTable->llUsedNum > 0) {
        in_pTable->llUsedNum--;
    }
    in_pTable->iDeleteNum++;
    return 1;
}

void* TBX_F_MIT_QueryDataItemByDataId(_TBX_S_MIT_INDEX_TABLE_DATA* in_pTable, uint32_t in_dwId) {
    if (in_pTable == nullptr || in_dwId == 0) {
        return nullptr;
    }
    IndexEntry* e = EntryAt(in_pTable, in_dwId, false);
    // A used entry whose stored id differs, meaning it has another check byte, means the caller's
    // id is stale.
    if (e == nullptr || e->dwId != in_dwId) {
        return nullptr;
    }
    return e->pData;
}

namespace {

// The first used entry at or after position (l1, l2, l3).
void* FindFrom(_TBX_S_MIT_INDEX_TABLE_DATA* t, int l1, int l2, int l3, uint32_t* out_pdwId) {
    // Missing arrays are skipped whole; l2 and l3 reset to 0 each time an outer index advances, so
    // only the first array starts mid-way.
    for (; l1 < kFan; ++l1, l2 = 0, l3 = 0) {
        Level2* lv2 = t->pLevel1[l1];
        if (lv2 == nullptr) {
            continue;
        }
        for (; l2 < kFan; ++l2, l3 = 0) {
            IndexEntry* block = lv2->pBlock[l2];
            if (block == nullptr) {
                continue;
            }
            for (; l3 < kFan; ++l3) {
                if (block[l3].dwId != 0) {
                    *out_pdwId = block[l3].dwId;
                    return block[l3].pData;
                }
            }
        }
    }
    return nullptr;
}

} // namespace

void* TBX_F_MIT_QueryFirstData(_TBX_S_MIT_INDEX_TABLE_DATA* in_pTable, uint32_t* out_pdwId) {
    if (in_pTable == nullptr || out_pdwId == nullptr) {
        return nullptr;
    }
    return FindFrom(in_pTable, 0, 0, 0, out_pdwId);
}

void* TBX_F_MIT_QueryNextData(_TBX_S_MIT_INDEX_TABLE_DATA* in_pTable, uint32_t* io_pdwId) {
    if (in_pTable == nullptr || io_pdwId == nullptr) {
        return nullptr;
    }
    // Drops the check byte and steps one position on. For example, id 0x5A010203 continues at
    // position 0x010204 (l1 1, l2 2, l3 4); position 0xFFFFFF has no successor.
    uint32_t pos = (*io_pdwId & 0x00FFFFFF) + 1;
    if (pos > 0x00FFFFFF) {
        return nullptr;
    }
    return FindFrom(in_pTable, static_cast<int>((pos >> 16) & 0xFF), static_cast<int>((pos >> 8) & 0xFF),
                    static_cast<int>(pos & 0xFF), io_pdwId);
}

int TBX_F_MIT_QueryUsedNum(_TBX_S_MIT_INDEX_TABLE_DATA* in_pTable) {
    // The narrowing cannot overflow: at most 256^3 entries exist, well below INT_MAX.
    return in_pTable == nullptr ? 0 : static_cast<int>(in_pTable->llUsedNum);
}
