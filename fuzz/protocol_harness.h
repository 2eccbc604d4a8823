// What the protocol fuzz targets share: the port and clock set-up, the step-machine runner that
// catches a machine which never ends, and the frames as the master must send them.
#pragma once
#include <cstdint>
#include <vector>

#include "fuzz/line_stand_in.h"
#include "protocol/trk.h"

using Bytes = std::vector<uint8_t>;

// Failed property: libFuzzer keeps the input.
#define FUZZ_CHECK(condition)       \
    do {                            \
        if (!(condition))           \
            __builtin_trap();       \
    } while (0)

// Once per process: the port system started (its log in a scratch directory) and the line opened.
void HarnessStart();
uint16_t HarnessPort();

// Before each input: line and ring empty, every timer free, clock and tick at clock (each target makes
// fresh engine tables of its own for the input). With timersFull every timer slot is claimed, as by a leak elsewhere in the program.
void HarnessBeginInput(uint32_t clock, bool timersFull);
// After each input: every timer free.
void HarnessEndInput();
// No timer slot stays claimed once an exchange has ended (unless the input filled the table).
void CheckTimersFree();

// Calls step until it returns anything but Pending, with a script step between calls for the caller's pause.
// Traps when a call made after the longest time-out of any one wait, counted on the tick from the
// last change of the machine's step, frames sent or purges, neither ends the operation nor moves it
// on; or when it moves on more often than any operation has steps. *lastMove (if given) receives the
// tick before the call that last moved it on: its last timer started no earlier.
template <class Step>
ExchangeResult RunToEnd(const Trk& trk, Step step, uint32_t* lastMove = nullptr);
// Whether the input filled the timer table (time-outs then come at once).
bool HarnessTimersFull();
// Milliseconds of tick since tick.
int32_t TickSince(uint32_t tick);

// Every exchange on the line since streamIndex (the count of LineRecord::sincePurge before it)
// opened with a purge of the input and a well-formed select to address, and nothing else purged but the
// `settles` purges that end the line settling after a failed exchange.
void CheckSelects(size_t streamIndex, uint8_t address, size_t settles = 0);

// Frames as the master must send them, built here, only the checksum borrowed from the engine.
Bytes SelectFrame(uint8_t address, uint8_t command);
Bytes WithChecksum(Bytes frame);
// value as 2 x count decimal digits, two to a byte, most significant first.
void PutDigits(uint8_t* out, int count, uint32_t value);
// The packed decimal number, or -1 when a nibble is above 9.
int64_t ReadDigits(const uint8_t* bytes, int count);

// ---- implementation of the template ----

#include <tuple>

#include "support/tick.h"

namespace harness_detail {
constexpr int32_t kLongestWaitMs = 3000;  // a write's data reply; its drain; every other wait is shorter
constexpr int kMostSteps = 8;
constexpr long kMostCalls = 1000000;

inline auto MachineState(const Trk& trk)
{
    return std::make_tuple(trk.exchangeStep, trk.commandStep, Line().writes.size(), Line().sincePurge.size());
}
}  // namespace harness_detail

template <class Step>
ExchangeResult RunToEnd(const Trk& trk, Step step, uint32_t* lastMove)
{
    using namespace harness_detail;
    auto state = MachineState(trk);
    // Timers are started during a call, so the tick after it is no earlier than any deadline's start.
    uint32_t since = CurrentTick.load();
    if (lastMove != nullptr)
        *lastMove = since;
    int moves = 0;
    for (long calls = 0;; ++calls) {
        const uint32_t before = CurrentTick.load();
        const bool overdue = static_cast<int32_t>(before - since) > kLongestWaitMs;
        const ExchangeResult result = step();
        if (result != kExchangePending)
            return result;
        const auto now = MachineState(trk);
        if (now != state) {
            state = now;
            since = CurrentTick.load();
            if (lastMove != nullptr)
                *lastMove = before;
            FUZZ_CHECK(++moves <= kMostSteps);
        } else {
            FUZZ_CHECK(!overdue);  // its time-out has passed, and still it waits
        }
        FUZZ_CHECK(calls < kMostCalls);
        LineStep();
    }
}
