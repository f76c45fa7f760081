// The bytes the program holds on its heap, for the tests that check memory stays bounded.
#pragma once

#include <cstddef>

// Under a sanitizer its allocator hands out the memory and the C library's figures miss it,
// so its own count is read. g++ tells of a sanitizer by __SANITIZE_*__, clang 14 only by
// __has_feature: both are asked, or the count would read 0 in a clang build and the checks
// could not fail.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TBX_TEST_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TBX_TEST_SANITIZER_HEAP 1
#endif
#endif

#if defined(TBX_TEST_SANITIZER_HEAP)
// The sanitizer runtime's count of live heap bytes (its header is not installed for g++).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace tbxtest {

// Freed memory waiting in the sanitizer's quarantine is not counted: it is no growth of what
// the program keeps. Without a sanitizer, the C library's blocks in use, those of its arenas
// and those it maps on their own (large ones, such as pictures).
inline size_t HeapBytes() {
#if defined(TBX_TEST_SANITIZER_HEAP)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
#endif
}

} // namespace tbxtest
