// The pauses the controller is owed between the steps of "Read.." and "Write". They are part of the wire
// contract with real controllers, measured against them: never shorten one for speed.
#pragma once

namespace pauses {

// Before each block of the main settings is asked for.
constexpr unsigned kBetweenReadsMs = 20;
// Before a block write's data frame follows its request frame.
constexpr unsigned kBeforeDataFrameMs = 50;
// After the last record of a "Write", before the common counter.
constexpr unsigned kAfterRecordsMs = 100;
// After the common counter, before the commit.
constexpr unsigned kAfterCounterMs = 50;
// The controller's time to send its identification text; always waited whole.
constexpr unsigned kIdentTextWaitMs = 250;
// After each nozzle's total, before the next nozzle is asked.
constexpr unsigned kAfterTotalMs = 16;
// A kind 2 controller works out a commanded coefficient itself; it is given this long before the read-back.
constexpr unsigned kBeforeRereadMs = 2000;

}  // namespace pauses
