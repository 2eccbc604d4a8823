// The window's test fillings in the fillings record: one line for each filling once its end is known.
#pragma once

#include <cstdint>

#include "protocol/filling_session.h"

// A filling of nozzle i has started with doseMl.
void FillingRecordStarted(int i, int32_t doseMl);
// The filling of nozzle i has ended so (the controller module's FillingSession said), with the last volume
// the controller reported: its line is written once. A nozzle back at rest without an end seen has none.
void FillingRecordEnded(int i, FillingOutcome outcome, uint32_t volumeMl);
// The window stops following the filling without an end (it is going away): nothing is recorded.
void FillingRecordForget();
