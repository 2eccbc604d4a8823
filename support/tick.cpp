// Millisecond tick thread and the software timer table.
#include "support/tick.h"
#include "support/clock.h"

#include <mutex>
#include <thread>

std::atomic<uint32_t> CurrentTick{0};
std::atomic<uint16_t> CurrentTick16{0};

namespace {

constexpr int kTimerSlots = 512;

struct TimerSlot {
    uint8_t claimed;
    uint32_t deadline;
};

TimerSlot timerTable[kTimerSlots];
std::atomic<int> tickRunning{0};
std::mutex tickLock;
std::thread tickThread;

void StoreTick(uint32_t now)
{
    CurrentTick.store(now, std::memory_order_relaxed);
    CurrentTick16.store(static_cast<uint16_t>(now), std::memory_order_relaxed);
}

void TickThreadBody()
{
    while (tickRunning.load(std::memory_order_relaxed) != 0) {
        SleepMs(1);
        std::lock_guard<std::mutex> hold(tickLock);
        StoreTick(MonotonicMs());
    }
}

bool SlotInRange(int slot)
{
    return static_cast<unsigned>(slot) < static_cast<unsigned>(kTimerSlots);
}

}  // namespace

void TimerClearAll()
{
    for (TimerSlot& t : timerTable)
        t.claimed = 0;
}

void TickStart()
{
    if (tickThread.joinable())
        return;
    tickRunning.store(1);
    StoreTick(MonotonicMs());
    try {
        tickThread = std::thread(TickThreadBody);
    } catch (...) {
        // Without a thread the tick stays at its start value; only deadlines already reached expire.
        tickRunning.store(0);
    }
    TimerClearAll();
}

void TickStop()
{
    tickRunning.store(0);
    if (tickThread.joinable())
        tickThread.join();
}

void TickSetForTest(uint32_t tick)
{
    std::lock_guard<std::mutex> hold(tickLock);
    StoreTick(tick);
}

int TimerSet(int ms)
{
    uint32_t now = CurrentTick.load(std::memory_order_relaxed);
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
    if (!SlotInRange(slot) || timerTable[slot].claimed == 0)
        return 1;
    uint32_t now = CurrentTick.load(std::memory_order_relaxed);
    if (static_cast<int32_t>(now - timerTable[slot].deadline) < 0)
        return 0;
    timerTable[slot].claimed = 0;
    return 1;
}

void TimerCancel(int slot)
{
    if (SlotInRange(slot))
        timerTable[slot].claimed = 0;
}

int Tick16Reached(uint16_t t)
{
    uint16_t diff = static_cast<uint16_t>(CurrentTick16.load(std::memory_order_relaxed) - t);
    return (diff & 0x8000u) == 0 ? 1 : 0;
}
