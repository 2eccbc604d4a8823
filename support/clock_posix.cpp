// Monotonic millisecond clock and sleep over POSIX.
#include "support/clock.h"

#include <ctime>
#include <cerrno>

uint32_t MonotonicMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

void SleepMs(unsigned ms)
{
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // Resume after a signal so the caller really waits its interval.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}
