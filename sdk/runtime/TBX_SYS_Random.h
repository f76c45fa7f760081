// The one source of random ids, tokens and salts: the kernel's random source (getrandom),
// never srand(time), whose values repeat for every process started in the same second.
#pragma once

#include <cstddef>
#include <cstdint>

// Fills the buffer from the kernel's random source; 1 on success, 0 when the source
// cannot be read. For secrets (salts, keys): the caller must fail when this fails.
int TBX_F_SYS_RandomBytes(void* out_pBuf, size_t in_ulLen);

// A random 32-bit value for ids. Never fails: should the kernel's source be unreadable
// (it is not on any supported kernel) it falls back to a process-wide generator seeded
// from the clock and the process id, so ids stay distinct even then.
uint32_t TBX_F_SYS_Random32();

// A random value in [0, in_uiBound); 0 when the bound is 0. Unbiased.
uint32_t TBX_F_SYS_RandomBelow(uint32_t in_uiBound);

// A table id: the slot in the low 16 bits and a random high half that is neither 0 nor
// in_uiAvoidHigh (the previous id's high half of that slot), so a stale id never matches
// a reused slot and no id is 0.
uint32_t TBX_F_SYS_RandomSlotId(uint16_t in_usSlot, uint32_t in_uiPrevId);
