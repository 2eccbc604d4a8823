// The platform's monotonic millisecond counter and a millisecond sleep.
#pragma once
#include <cstdint>

// Milliseconds since an arbitrary start, truncated to 32 bits; wraps like an uptime counter.
uint32_t MonotonicMs();
void SleepMs(unsigned ms);
