// Stands in for support/clock_posix.cpp: MonotonicMs reads a counter the fuzz targets move, and
// SleepMs moves it instead of sleeping, so every time-out comes at once and when the input says.
#include "fuzz/clock_stand_in.h"
#include "support/clock.h"
#include "support/tick.h"

namespace {

uint32_t clockMs = 0;

}  // namespace

void ClockStandInSet(uint32_t ms)
{
    clockMs = ms;
    TickSetForTest(ms);
}

void ClockStandInAdvance(uint32_t ms, bool tickStands)
{
    clockMs += ms;
    // The tick thread stores the clock as it finds it, so a tick that stood catches up in one go.
    if (!tickStands)
        TickSetForTest(clockMs);
}

uint32_t MonotonicMs()
{
    return clockMs;
}

void SleepMs(unsigned ms)
{
    ClockStandInAdvance(ms, false);
}
