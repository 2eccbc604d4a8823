// The common counter after a "Write", the figure written on the seal, kept in the counters record.
#pragma once

#include "protocol/calibration.h"
#include "protocol/controller.h"

// After the journal's lines of a write that reached its commit and read-back: the common counter as the
// read-back found it (kinds 0 and 1: what went out when it was not read back; kind 2: nothing then) goes into
// the counters record of the working directory, on the disk before the write returns. false (the reason given
// to the observer) when it cannot be written.
bool RecordSealCounter(const Controller& controller, const CalibrationSite& site, WriteObserver& observer);
