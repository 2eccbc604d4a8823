// The millisecond tick and the software timer table.
//
// The tick is read from the monotonic clock whenever it is asked for instead of being copied there by a
// thread that wakes every millisecond: that thread cost a few percent of a core while the window sat
// idle, and on Windows it would need the 1 ms timer resolution that drains a laptop's battery. Reading
// the clock is as cheap as a refresh and is never up to a millisecond late. TickStart and TickStop keep
// their meaning: between them the tick advances, outside it stands at its last value.
#include "support/tick.h"
#include "support/clock.h"

#include <mutex>

namespace {

constexpr int kTimerSlots = 512;

struct TimerSlot {
    uint8_t claimed;
    uint32_t deadline;
};

// One table for the process: a slot number is handed out by TimerSet and may be asked about from whichever
// thread runs the exchange that holds it, so every look at the table is under the lock.
std::mutex timerLock;
TimerSlot timerTable[kTimerSlots];
// The tick, one for the process as the clock it reads is: started and stopped by the front end's main, read
// by every thread.
std::atomic<int> tickRunning{0};
std::atomic<uint32_t> standingTick{0};

uint32_t Now()
{
    return tickRunning.load(std::memory_order_acquire) != 0 ? MonotonicMs()
                                                             : standingTick.load(std::memory_order_relaxed);
}

bool SlotInRange(int slot)
{
    return static_cast<unsigned>(slot) < static_cast<unsigned>(kTimerSlots);
}

// Signed distance from the slot's deadline to now; negative while the deadline is ahead (wrap-safe).
int32_t PastDeadline(const TimerSlot& t, uint32_t now)
{
    return static_cast<int32_t>(now - t.deadline);
}

}  // namespace

const TickCounter CurrentTick;
const TickCounter16 CurrentTick16;

uint32_t TickCounter::load() const
{
    return Now();
}

uint16_t TickCounter16::load() const
{
    return static_cast<uint16_t>(Now());
}

void TimerClearAll()
{
    std::lock_guard<std::mutex> hold(timerLock);
    for (TimerSlot& t : timerTable)
        t.claimed = 0;
}

void TickStart()
{
    if (tickRunning.exchange(1, std::memory_order_acq_rel) != 0)
        return;
    TimerClearAll();
}

void TickStop()
{
    standingTick.store(MonotonicMs(), std::memory_order_relaxed);
    tickRunning.store(0, std::memory_order_release);
}

void TickSetForTest(uint32_t tick)
{
    standingTick.store(tick, std::memory_order_relaxed);
}

int TimerSet(int ms)
{
    uint32_t now = Now();
    std::lock_guard<std::mutex> hold(timerLock);
    for (int i = 0; i < kTimerSlots; ++i) {
        if (timerTable[i].claimed == 0) {
            timerTable[i].deadline = now + static_cast<uint32_t>(ms);
            timerTable[i].claimed = 1;
            return i;
        }
    }
    return -1;
}

int TimerExpired(int slot)
{
    if (!SlotInRange(slot))
        return 1;
    std::lock_guard<std::mutex> hold(timerLock);
    if (timerTable[slot].claimed == 0)
        return 1;
    if (PastDeadline(timerTable[slot], Now()) < 0)
        return 0;
    timerTable[slot].claimed = 0;
    return 1;
}

void TimerCancel(int slot)
{
    if (!SlotInRange(slot))
        return;
    std::lock_guard<std::mutex> hold(timerLock);
    timerTable[slot].claimed = 0;
}

int TimerRemaining(int slot)
{
    if (!SlotInRange(slot))
        return 0;
    std::lock_guard<std::mutex> hold(timerLock);
    if (timerTable[slot].claimed == 0)
        return 0;
    const int32_t past = PastDeadline(timerTable[slot], Now());
    return past >= 0 ? 0 : static_cast<int>(-static_cast<int64_t>(past));
}

int Tick16Reached(uint16_t t)
{
    uint16_t diff = static_cast<uint16_t>(CurrentTick16.load() - t);
    return (diff & 0x8000u) == 0 ? 1 : 0;
}
