// The network speed meter stepped second by second on a manual clock.
#include "WJNetworkSpeed.h"

#include <gtest/gtest.h>

namespace {

// Each tick halves the distance to the last second's figures: the frame rate becomes
// (previous + frames) / 2 and the video rate (previous + bytes / 128) / 2 kbit/s; seconds without
// frames decay both; reset stops it all.
TEST(WJNetworkSpeed, SmoothsEachSecond) {
    TBX_C_SYS_ManualClock clock;
    WJNetworkSpeed meter(clock.Clock());
    EXPECT_EQ(meter.dynamicFrameRate(), 0.0);
    clock.Advance(5000);
    EXPECT_EQ(meter.dynamicFrameRate(), 0.0); // no tick before the first frame
    const struct {
        int frames;
        double rate;
        double kbps;
    } seconds[] = {{25, 12.5, 125}, {25, 18.75, 187.5}, {10, 14.375, 143.75}, {0, 7.1875, 71.875}};
    for (const auto& s : seconds) {
        for (int i = 0; i < s.frames; ++i) {
            meter.addVideoFrameSize(1280);
            clock.Advance(1000 / s.frames);
        }
        if (s.frames == 0 || 1000 % s.frames != 0) {
            clock.Advance(1000 - (s.frames == 0 ? 0 : (1000 / s.frames) * s.frames));
        }
        EXPECT_DOUBLE_EQ(meter.dynamicFrameRate(), s.rate);
        EXPECT_DOUBLE_EQ(meter.getVideoRate(), s.kbps);
        EXPECT_DOUBLE_EQ(meter.dynamicNetworkSpeed(), s.kbps);
    }
    EXPECT_EQ(meter.getVideoRateWithFrameRate(), 0.0);
    // A long silence: both rates have gone.
    clock.Advance(3600 * 1000);
    EXPECT_EQ(meter.dynamicFrameRate(), 0.0);
    meter.addVideoFrameSize(100);
    meter.reset();
    clock.Advance(1000);
    EXPECT_EQ(meter.dynamicFrameRate(), 0.0);
    EXPECT_EQ(meter.getVideoRate(), 0.0);
}

} // namespace
