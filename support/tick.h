// Shared millisecond tick and a table of 512 software timers.
#pragma once
#include <atomic>
#include <cstdint>

// The shared millisecond tick. While the tick runs, reading it reads the monotonic clock, so it is never
// stale and nothing has to wake every millisecond to refresh it; stopped (or set by a test) it holds its
// last value. Any thread may read it.
class TickCounter {
public:
    uint32_t load() const;
};
class TickCounter16 {
public:
    uint16_t load() const;
};
extern const TickCounter CurrentTick;
extern const TickCounter16 CurrentTick16;

void TickStart();
void TickStop();

// Any thread may set timers and ask about them.
// Claims the lowest free slot with deadline CurrentTick + ms; -1 when all 512 are claimed.
int TimerSet(int ms);
// 1 when the slot is free, out of range or its deadline is reached (and then frees it); else 0.
int TimerExpired(int slot);
void TimerCancel(int slot);
// Milliseconds until the slot's deadline; 0 when it is reached, or the slot is free or out of range.
// Leaves the slot as it is.
int TimerRemaining(int slot);
// 1 when the low 16 bits of the tick have reached t (wrap-safe); else 0.
int Tick16Reached(uint16_t t);

// Tests set the tick by hand for wrap-around cases; only while the tick is stopped.
void TickSetForTest(uint32_t tick);
// Frees every timer slot; start-up does the same.
void TimerClearAll();
