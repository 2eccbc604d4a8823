// The fuzz build's stand-in for the serial port kind: a line in memory whose far end follows a script.
#pragma once
#include <cstdint>
#include <vector>

#include "fuzz/input_cursor.h"

// Any name that is not the stub's or a TCP kind's opens the serial kind, and so this line.
constexpr const char* kLineName = "FUZZ";

// A script is a run of instructions, each one byte and then what it needs:
//   bits 0-2  time that passes: 0, 1, 1, 2, 5, 20, 100 ms, or (7) the next byte x 20 ms
//   bits 3-5  reply bytes that arrive: 0, 1, 2, 3, 4, 8, 16, or (7) the next byte's count
//   bit 6     the transmitter still holds earlier output until the next instruction (PortTxEmpty 0)
//   bit 7     the tick thread does not run meanwhile: the clock moves, the tick stands
// followed by the reply bytes. Past the end of the script each step lets 50 ms pass and brings nothing.
constexpr uint32_t kIdleStepMs = 50;

struct LineWrite {
    std::vector<uint8_t> bytes;  // one PortWrite
    uint32_t clock;              // MonotonicMs then
    uint32_t tick;               // CurrentTick then
    bool txBusy;                 // earlier output had not left the port yet
    bool afterPurge;             // input was purged since the write before
};

struct LineRecord {
    std::vector<LineWrite> writes;  // since LineBegin
    // What the far end sent, one entry per purge: back() is what has come since the last one. Only
    // that much can ever be read.
    std::vector<std::vector<uint8_t>> sincePurge;
    // sincePurge.back().size() after each pump: what the engine could see when it looked.
    std::vector<size_t> pumps;
};

// The far end follows script from now on; the record of writes and pumps starts afresh. Bytes already sent
// stay where they are (in the ring or still on the line).
void LineBegin(InputCursor script);
// Carries out one instruction of the script. The port's pump and its wait do this, and a target
// between two calls of a step machine, for the caller's pause.
void LineStep();
const LineRecord& Line();
// Between inputs: the line, the record and the port's ring empty, the transmitter idle.
void LineReset(uint16_t port);
// Bytes sent by the far end and not yet read: in the ring and still on the line.
size_t LineUnread(uint16_t port);
