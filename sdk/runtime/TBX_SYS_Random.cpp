#include "TBX_SYS_Random.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <sys/random.h>
#include <unistd.h>

namespace {

int ReadKernelRandom(void* out_pBuf, size_t in_ulLen, unsigned in_uiFlags) {
    if (out_pBuf == nullptr) {
        return in_ulLen == 0 ? 1 : 0;
    }
    unsigned char* p = static_cast<unsigned char*>(out_pBuf);
    size_t got = 0;
    while (got < in_ulLen) {
        ssize_t r = getrandom(p + got, in_ulLen - got, in_uiFlags);
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            return 0;
        }
        got += static_cast<size_t>(r);
    }
    return 1;
}

// splitmix64 over a process-wide counter: only used when the kernel source fails.
uint32_t FallbackRandom32() {
    static std::atomic<uint64_t> state{[] {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<uint64_t>(ts.tv_nsec) ^ (static_cast<uint64_t>(ts.tv_sec) << 20) ^
               (static_cast<uint64_t>(getpid()) << 40);
    }()};
    uint64_t z = state.fetch_add(0x9E3779B97F4A7C15ULL) + 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return static_cast<uint32_t>((z ^ (z >> 31)) >> 16);
}

} // namespace

// Secrets wait for the kernel's pool to be ready (only ever at early boot).
int TBX_F_SYS_RandomBytes(void* out_pBuf, size_t in_ulLen) {
    return ReadKernelRandom(out_pBuf, in_ulLen, 0);
}

uint32_t TBX_F_SYS_Random32() {
    uint32_t v = 0;
    // Ids never wait: before the pool is ready the fallback serves.
    if (ReadKernelRandom(&v, sizeof v, GRND_NONBLOCK) == 1) {
        return v;
    }
    return FallbackRandom32();
}

uint32_t TBX_F_SYS_RandomBelow(uint32_t in_uiBound) {
    if (in_uiBound == 0) {
        return 0;
    }
    // Rejection keeps every value equally likely.
    const uint32_t limit = UINT32_MAX - (UINT32_MAX % in_uiBound);
    for (;;) {
        uint32_t v = TBX_F_SYS_Random32();
        if (v < limit) {
            return v % in_uiBound;
        }
    }
}

uint32_t TBX_F_SYS_RandomSlotId(uint16_t in_usSlot, uint32_t in_uiPrevId) {
    const uint32_t prevHigh = in_uiPrevId >> 16;
    for (;;) {
        uint32_t high = TBX_F_SYS_Random32() & 0xFFFFu;
        if (high != 0 && high != prevHigh) {
            return (high << 16) | in_usSlot;
        }
    }
}
