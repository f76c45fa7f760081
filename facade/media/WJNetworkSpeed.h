// Measures a player's incoming video: every second the video rate becomes
// (kilobits of the last second + previous rate) / 2 and the frame rate
// (frames of the last second + previous rate) / 2. The second's tick falls due on the clock
// given at creation and is run by the next call on the meter, so a test steps it with a
// manual clock and nothing runs while no frame comes.
#pragma once

#include "TBX_SYS_Clock.h"

#include <cstdint>
#include <mutex>

class WJNetworkSpeed {
  public:
    explicit WJNetworkSpeed(_TBX_S_SYS_CLOCK in_stClock = {});

    // Counts a frame of that many bytes; the first one after creation or reset starts the ticks.
    void addVideoFrameSize(uint64_t in_ullBytes);
    // Kilobits per second, smoothed.
    double dynamicNetworkSpeed();
    double getVideoRate();
    // Frames per second, smoothed.
    double dynamicFrameRate();
    double getVideoRateWithFrameRate() { return 0; }
    // Stops the ticks and zeroes the counters and rates.
    void reset();

  private:
    void runDueTicks();
    void tick();

    _TBX_S_SYS_CLOCK m_stClock;
    std::mutex m_lock;
    bool m_bTicking = false;
    int64_t m_llNextTickMs = 0;
    uint64_t m_ullBytes = 0;
    uint64_t m_ullFrames = 0;
    double m_dVideoRate = 0;
    double m_dFrameRate = 0;
};
