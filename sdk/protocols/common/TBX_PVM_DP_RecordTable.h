// Record tables of the device protocol modules: fixed arrays of record pointers whose slot
// position is the low half of the record's logical id, with a random high half that differs
// from the one the slot gave out last, so a late message for an old record never reaches the
// record that took its slot. Also the small tools the modules share: fail and progress log
// lines, fixed text fields, and the take-then-answer of a kept order.
//
// Everything here runs on the caller's (the bus's) thread and keeps no state of its own but
// the fallback of the random source.
#pragma once

#include "TBX_SYS_ByteOrder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace tbxdp {

// A failure line at level 2 ("Function step fail.") and a progress line. Never pass a
// password, token or digest.
void LogFail(const char* in_sFormat, ...) __attribute__((format(printf, 1, 2)));
void LogInfo(const char* in_sFormat, ...) __attribute__((format(printf, 1, 2)));

// Copies a text into a fixed field: at most size - 1 characters, zero-filled.
using tbxbo::CopyText;

// A random non-zero 16-bit value other than in_dwAvoid, for the high half of an id.
uint32_t RandomIdHigh(uint32_t in_dwAvoid);

// The id of a new record in slot in_iPos: the slot in the low 16 bits, a random high half
// other than that of the slot's last id, which *io_pdwLastId holds and is given the new id.
inline uint32_t NewSlotId(int in_iPos, uint32_t* io_pdwLastId) {
    const uint32_t id = static_cast<uint32_t>(in_iPos) | (RandomIdHigh(*io_pdwLastId >> 16) << 16);
    *io_pdwLastId = id;
    return id;
}

// The lowest free slot among the first in_iLimit, or -1.
template <typename T, size_t N>
int FindFreeSlot(T* const (&in_pTable)[N], int in_iLimit = static_cast<int>(N)) {
    for (int i = 0; i < in_iLimit && i < static_cast<int>(N); ++i) {
        if (in_pTable[i] == nullptr) {
            return i;
        }
    }
    return -1;
}

// Makes a record in the lowest free slot: in_fnNew() gives the record (null: no memory) and
// in_fnFail(text) writes the failure line, text "not idle pos." or "malloc fail.". The record
// stands in the table on return, its slot in *out_piPos; null on failure.
template <typename T, size_t N, typename NewFn, typename FailFn>
T* CreateInFreeSlot(T* (&io_pTable)[N], int in_iLimit, NewFn&& in_fnNew, FailFn&& in_fnFail, int* out_piPos) {
    const int pos = FindFreeSlot(io_pTable, in_iLimit);
    if (pos < 0) {
        in_fnFail("not idle pos.");
        return nullptr;
    }
    T* rec = in_fnNew();
    if (rec == nullptr) {
        in_fnFail("malloc fail.");
        return nullptr;
    }
    io_pTable[pos] = rec;
    *out_piPos = pos;
    return rec;
}

// A zeroed record of a plain structure from calloc (freed with free()), or null.
template <typename T> T* CallocRecord() {
    return static_cast<T*>(calloc(1, sizeof(T)));
}

// The record an id names: its slot (low 16 bits) must hold a record with exactly that id
// (field in_pId). Null for id 0, a slot out of range or a stale id.
template <typename T, size_t N>
T* GetBySlotId(T* const (&in_pTable)[N], uint32_t T::*in_pId, uint32_t in_dwId) {
    const uint32_t pos = in_dwId & 0xFFFF;
    if (in_dwId == 0 || pos >= N || in_pTable[pos] == nullptr || in_pTable[pos]->*in_pId != in_dwId) {
        return nullptr;
    }
    return in_pTable[pos];
}

// As GetBySlotId, and the record leaves the table (the caller frees it).
template <typename T, size_t N> T* TakeBySlotId(T* (&io_pTable)[N], uint32_t T::*in_pId, uint32_t in_dwId) {
    T* rec = GetBySlotId(io_pTable, in_pId, in_dwId);
    if (rec != nullptr) {
        io_pTable[in_dwId & 0xFFFF] = nullptr;
    }
    return rec;
}

// Answers a kept order (a buffer with pData, iSize, iLen, freed with free()) once: it is taken
// out of *io_pOrder first, whatever in_fnSend(data, len) does, then freed. in_fnSend's result,
// or 0 when nothing was kept.
template <typename Buf, typename SendFn> int AnswerTakenOrder(Buf* io_pOrder, SendFn&& in_fnSend) {
    if (io_pOrder == nullptr || io_pOrder->pData == nullptr || io_pOrder->iLen <= 0) {
        return 0;
    }
    Buf order = *io_pOrder;
    *io_pOrder = Buf{};
    const int sent = in_fnSend(order.pData, order.iLen);
    free(order.pData);
    return sent;
}

} // namespace tbxdp
