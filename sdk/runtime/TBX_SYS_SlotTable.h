// The one table of records named by slot ids: an id carries the record's slot and a random
// part, and a slot remembers the id it handed out last, so a reused slot never takes its last
// id again and a stale id does not find the slot's next record. The layout says where the
// slot sits in an id and how a slot draws a new one; the usual layout puts the slot in the low
// 16 bits under a random high half (TBX_F_SYS_RandomSlotId). The record keeps its own id in
// the field the table is given, and a look-up by id compares that field, so a record whose id
// was cleared is no longer found. Not locked: the owner serialises access.
#pragma once

#include "TBX_SYS_Random.h"

#include <cstddef>
#include <cstdint>

// The slot in the low 16 bits, a random high half that is neither 0 nor the slot's last.
struct TBX_S_SYS_SLOT_ID_LOW16 {
    uint32_t SlotOf(uint32_t in_dwId) const { return in_dwId & 0xFFFFu; }
    uint32_t NewId(uint32_t in_dwSlot, uint32_t in_dwLastId) const {
        return TBX_F_SYS_RandomSlotId(static_cast<uint16_t>(in_dwSlot), in_dwLastId);
    }
};

// The ids alone: per slot the id handed out last. For a second id kept beside a table's
// records (a record's probe besides its own id), and inside the table.
template <size_t N, typename Layout = TBX_S_SYS_SLOT_ID_LOW16> class TBX_C_SYS_SlotIds {
  public:
    static_assert(N > 0 && N <= 0x10000, "a slot fits 16 bits");

    TBX_C_SYS_SlotIds() = default;
    explicit TBX_C_SYS_SlotIds(const Layout& in_tLayout) : m_tLayout(in_tLayout) {}

    const Layout& GetLayout() const { return m_tLayout; }
    void SetLayout(const Layout& in_tLayout) { m_tLayout = in_tLayout; }

    // The slot an id names, or N when it names none.
    size_t SlotOf(uint32_t in_dwId) const {
        const uint32_t slot = m_tLayout.SlotOf(in_dwId);
        return in_dwId != 0 && slot < N ? slot : N;
    }

    // A new id for the slot, remembered as its last; 0 for a slot out of range.
    uint32_t NewId(size_t in_ulSlot) {
        return NewId(in_ulSlot, [](uint32_t) { return false; });
    }

    // As NewId, drawing again while in_taken(id) says the id is in use elsewhere; only the id
    // handed out is remembered.
    template <typename Taken> uint32_t NewId(size_t in_ulSlot, Taken in_taken) {
        if (in_ulSlot >= N) {
            return 0;
        }
        uint32_t id;
        do {
            id = m_tLayout.NewId(static_cast<uint32_t>(in_ulSlot), m_dwLast[in_ulSlot]);
        } while (in_taken(id));
        m_dwLast[in_ulSlot] = id;
        return id;
    }

    // Remembers an id the caller drew as the slot's last.
    void Keep(uint32_t in_dwId) {
        const size_t slot = SlotOf(in_dwId);
        if (slot < N) {
            m_dwLast[slot] = in_dwId;
        }
    }

    uint32_t LastId(size_t in_ulSlot) const { return in_ulSlot < N ? m_dwLast[in_ulSlot] : 0; }

  private:
    Layout m_tLayout{};
    uint32_t m_dwLast[N] = {};
};

// Up to N records of type T, each in a slot and named by the id in its field Id.
template <typename T, size_t N, uint32_t T::*Id, typename Layout = TBX_S_SYS_SLOT_ID_LOW16>
class TBX_C_SYS_SlotTable {
  public:
    using Record = T;

    TBX_C_SYS_SlotTable() = default;
    explicit TBX_C_SYS_SlotTable(const Layout& in_tLayout) : m_tIds(in_tLayout) {}
    TBX_C_SYS_SlotTable(const TBX_C_SYS_SlotTable&) = delete;
    TBX_C_SYS_SlotTable& operator=(const TBX_C_SYS_SlotTable&) = delete;

    static constexpr size_t Capacity() { return N; }
    const Layout& GetLayout() const { return m_tIds.GetLayout(); }
    void SetLayout(const Layout& in_tLayout) { m_tIds.SetLayout(in_tLayout); }

    // The lowest free slot among the first in_ulLimit, or -1.
    int FreeSlot(size_t in_ulLimit = N) const {
        for (size_t i = 0; i < in_ulLimit && i < N; ++i) {
            if (m_pRec[i] == nullptr) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    // Puts the record in the lowest free slot among the first in_ulLimit under a new id, which
    // it also writes into the record: the id, or 0 when no slot is free.
    uint32_t Add(T* in_pRec, size_t in_ulLimit = N) {
        const int slot = FreeSlot(in_ulLimit);
        return slot < 0 ? 0 : AddAt(static_cast<size_t>(slot), in_pRec);
    }

    // As Add, in a given free slot; 0 when the slot is out of range or taken.
    uint32_t AddAt(size_t in_ulSlot, T* in_pRec) {
        if (in_pRec == nullptr || in_ulSlot >= N || m_pRec[in_ulSlot] != nullptr) {
            return 0;
        }
        const uint32_t id = m_tIds.NewId(in_ulSlot);
        in_pRec->*Id = id;
        Put(in_ulSlot, in_pRec);
        return id;
    }

    // Puts the record under an id the caller drew (and writes it into the record): 1 when the
    // id names a free slot, else 0.
    int Place(uint32_t in_dwId, T* in_pRec) {
        const size_t slot = m_tIds.SlotOf(in_dwId);
        if (in_pRec == nullptr || slot >= N || m_pRec[slot] != nullptr) {
            return 0;
        }
        m_tIds.Keep(in_dwId);
        in_pRec->*Id = in_dwId;
        Put(slot, in_pRec);
        return 1;
    }

    // The record the id names: its slot holds a record whose id field is exactly the id. Null
    // for 0, a slot out of range and a stale id.
    T* Find(uint32_t in_dwId) const { return FindBy<Id>(in_dwId); }

    // As Find, comparing another id field of the records that shares the slot (see
    // TBX_C_SYS_SlotIds).
    template <uint32_t T::*Other> T* FindBy(uint32_t in_dwId) const {
        T* rec = InSlotOf(in_dwId);
        return rec != nullptr && rec->*Other == in_dwId ? rec : nullptr;
    }

    // The record in the slot the id names, whatever its id; null when there is none.
    T* InSlotOf(uint32_t in_dwId) const {
        const size_t slot = m_tIds.SlotOf(in_dwId);
        return slot < N ? m_pRec[slot] : nullptr;
    }

    // The slot an id names, or N when it names none (the id need not be in use).
    size_t SlotOf(uint32_t in_dwId) const { return m_tIds.SlotOf(in_dwId); }

    // Takes the record the id names out of its slot: the record (the caller frees it), or null.
    T* Remove(uint32_t in_dwId) {
        T* rec = Find(in_dwId);
        if (rec != nullptr) {
            Put(m_tIds.SlotOf(in_dwId), nullptr);
        }
        return rec;
    }

    // Takes the record out of the slot when the slot holds it (its id may have been cleared):
    // 1, or 0 when the slot holds something else.
    int RemoveAt(size_t in_ulSlot, const T* in_pRec) {
        if (in_pRec == nullptr || in_ulSlot >= N || m_pRec[in_ulSlot] != in_pRec) {
            return 0;
        }
        Put(in_ulSlot, nullptr);
        return 1;
    }

    // The id the slot handed out last (its record's id while the slot is taken).
    uint32_t LastId(size_t in_ulSlot) const { return m_tIds.LastId(in_ulSlot); }

    // Records in use.
    size_t Count() const {
        size_t n = 0;
        for (const T* rec : m_pRec) {
            n += rec != nullptr ? 1 : 0;
        }
        return n;
    }

    // The first slot at or after in_ulFrom that holds a record, or N: a walk that skips free
    // slots a word at a time, for large tables with few records. It sees the records put in
    // by Add, AddAt and Place, not those written through operator[]. Records may be taken
    // out during the walk.
    size_t NextUsed(size_t in_ulFrom) const {
        for (size_t w = in_ulFrom / 64; w < kWords; ++w) {
            uint64_t bits = m_qwUsed[w];
            if (w == in_ulFrom / 64) {
                bits &= ~uint64_t{0} << (in_ulFrom % 64);
            }
            for (; bits != 0; bits &= bits - 1) {
                const size_t slot = w * 64 + static_cast<size_t>(__builtin_ctzll(bits));
                if (slot < N && m_pRec[slot] != nullptr) {
                    return slot;
                }
            }
        }
        return N;
    }

    // The slots in order, free ones null: for walks over every record. Writing through them
    // bypasses the ids; only teardown does that.
    T* operator[](size_t in_ulSlot) const { return in_ulSlot < N ? m_pRec[in_ulSlot] : nullptr; }
    T*& operator[](size_t in_ulSlot) { return m_pRec[in_ulSlot]; }
    T* const* begin() const { return m_pRec; }
    T* const* end() const { return m_pRec + N; }
    T** begin() { return m_pRec; }
    T** end() { return m_pRec + N; }

  private:
    static constexpr size_t kWords = (N + 63) / 64;

    void Put(size_t in_ulSlot, T* in_pRec) {
        m_pRec[in_ulSlot] = in_pRec;
        const uint64_t bit = uint64_t{1} << (in_ulSlot % 64);
        m_qwUsed[in_ulSlot / 64] =
            in_pRec != nullptr ? m_qwUsed[in_ulSlot / 64] | bit : m_qwUsed[in_ulSlot / 64] & ~bit;
    }

    T* m_pRec[N] = {};
    uint64_t m_qwUsed[kWords] = {}; // a bit a slot taken through the table's own calls
    TBX_C_SYS_SlotIds<N, Layout> m_tIds;
};
