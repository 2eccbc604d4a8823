// Shared millisecond tick, refreshed by a thread of its own, and a table of 512 software timers.
#pragma once
#include <atomic>
#include <cstdint>

extern std::atomic<uint32_t> CurrentTick;
extern std::atomic<uint16_t> CurrentTick16;

void TickStart();
void TickStop();

// Claims the lowest free slot with deadline CurrentTick + ms; -1 when all 512 are claimed.
int TimerSet(int ms);
// 1 when the slot is free, out of range or its deadline is reached (and then frees it); else 0.
int TimerExpired(int slot);
void TimerCancel(int slot);
// 1 when the low 16 bits of the tick have reached t (wrap-safe); else 0.
int Tick16Reached(uint16_t t);

// Tests set the tick by hand for wrap-around cases; only while the tick thread is not running.
void TickSetForTest(uint32_t tick);
// Frees every timer slot; start-up does the same.
void TimerClearAll();
