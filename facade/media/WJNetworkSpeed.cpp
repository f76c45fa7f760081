/*
 * Keeps a smoothed video bit rate and frame rate from the frame sizes a player feeds in. One mutex
 * guards the counters, the rates and the tick schedule. Adding a frame and reading a rate each
 * first run the ticks that have fallen due on the injected clock, so a reading reflects the
 * seconds that have passed. Ticks run in whole seconds counted from the first frame after creation
 * or reset.
 */
#include "WJNetworkSpeed.h"

namespace {

constexpr int64_t kTickMs = 1000;
// Beyond this many idle seconds both rates have halved to nothing anyway.
constexpr int64_t kMaxCatchUp = 64;

} // namespace

WJNetworkSpeed::WJNetworkSpeed(_TBX_S_SYS_CLOCK in_stClock) : m_stClock(in_stClock) {}

void WJNetworkSpeed::addVideoFrameSize(uint64_t in_ullBytes) {
    std::lock_guard<std::mutex> guard(m_lock);
    runDueTicks();
    if (!m_bTicking) {
        m_bTicking = true;
        m_llNextTickMs = TBX_F_SYS_CLOCK_NowMs(&m_stClock) + kTickMs;
    }
    m_ullBytes += in_ullBytes;
    m_ullFrames += 1;
}

double WJNetworkSpeed::dynamicNetworkSpeed() {
    return getVideoRate();
}

double WJNetworkSpeed::getVideoRate() {
    std::lock_guard<std::mutex> guard(m_lock);
    runDueTicks();
    return m_dVideoRate;
}

double WJNetworkSpeed::dynamicFrameRate() {
    std::lock_guard<std::mutex> guard(m_lock);
    runDueTicks();
    return m_dFrameRate;
}

void WJNetworkSpeed::reset() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_bTicking = false;
    m_ullBytes = 0;
    m_ullFrames = 0;
    m_dVideoRate = 0;
    m_dFrameRate = 0;
}

void WJNetworkSpeed::runDueTicks() {
    if (!m_bTicking) {
        return;
    }
    const int64_t now = TBX_F_SYS_CLOCK_NowMs(&m_stClock);
    if (now < m_llNextTickMs) {
        return;
    }
    // Ticks missed while idle run together: with the next tick at 5000 ms and now at 7300 ms, due
    // is 2300 / 1000 + 1 = 3 ticks, and the next tick moves to 8000 ms. Past 64 due ticks, the
    // rates are zeroed instead of halved further.
    const int64_t due = (now - m_llNextTickMs) / kTickMs + 1;
    for (int64_t i = 0; i < due && i < kMaxCatchUp; ++i) {
        tick();
    }
    if (due > kMaxCatchUp) {
        m_dVideoRate = 0;
        m_dFrameRate = 0;
    }
    m_llNextTickMs += due * kTickMs;
}

void WJNetworkSpeed::tick() {
    // Bytes / 128 is kilobits (bytes * 8 / 1024): 64000 bytes in a second give 500, and with a
    // previous rate of 300 the new rate is 400.
    m_dVideoRate = (static_cast<double>(m_ullBytes) / 128.0 + m_dVideoRate) / 2.0;
    m_dFrameRate = (m_dFrameRate + static_cast<double>(m_ullFrames)) / 2.0;
    m_ullBytes = 0;
    m_ullFrames = 0;
}
