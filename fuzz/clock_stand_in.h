// The fuzz build's stand-in for the platform clock: time moves only when a target says so.
#pragma once
#include <cstdint>

// Sets the clock and the shared tick to ms.
void ClockStandInSet(uint32_t ms);
// Moves the clock on by ms; the tick follows (as the tick thread would) unless tickStands.
void ClockStandInAdvance(uint32_t ms, bool tickStands);
