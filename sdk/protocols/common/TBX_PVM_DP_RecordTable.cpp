#include "TBX_PVM_DP_RecordTable.h"

#include "TBX_LOG_Server.h"
#include "t_sprintf.h"

#include <sys/random.h>

#include <atomic>
#include <cstdarg>
#include <cstring>

namespace tbxdp {

void LogFail(const char* in_sFormat, ...) {
    char line[512];
    va_list args;
    va_start(args, in_sFormat);
    t_vsnprintf(line, sizeof line, in_sFormat, args);
    va_end(args);
    TBX_F_LOG_SR_WriteLog(line, 2);
}

void LogInfo(const char* in_sFormat, ...) {
    char line[512];
    va_list args;
    va_start(args, in_sFormat);
    t_vsnprintf(line, sizeof line, in_sFormat, args);
    va_end(args);
    TBX_F_LOG_SR_ShowInfo(line);
}

uint32_t RandomIdHigh(uint32_t in_dwAvoid) {
    // Modules on several bus threads may fall back at once: the walk is shared.
    static std::atomic<uint32_t> s_dwFallback{0x9E3779B9u};
    for (;;) {
        uint16_t r = 0;
        if (getrandom(&r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r)) {
            // No system randomness yet: a counter walk still gives a slot a new id.
            uint32_t walk = s_dwFallback.load(std::memory_order_relaxed);
            uint32_t next;
            do {
                next = walk * 1664525u + 1013904223u;
            } while (!s_dwFallback.compare_exchange_weak(walk, next, std::memory_order_relaxed));
            r = static_cast<uint16_t>(next >> 16);
        }
        if (r != 0 && r != in_dwAvoid) {
            return r;
        }
    }
}

} // namespace tbxdp
