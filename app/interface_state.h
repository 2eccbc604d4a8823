// What the window shows of the rows, kept by the event loop's thread alone (the line's worker never touches
// it). What the window knows of the controller itself lives in the controller module, and the connection in
// the session the line's worker owns.
#pragma once

#include <cstdint>

#include "protocol/controller_state.h"

extern int32_t CoefficientEdited[kMaxNozzles];
// The nozzle whose test filling the window follows (from 1; 0: none), and the last volume each showed.
extern int32_t ActiveNozzle;
extern int32_t MeasuredVolume[kMaxNozzles];

// Puts every item above and the controller module's records back to their start-up values (a fresh window
// starts from these). Only while no window's worker runs.
void ResetInterfaceState();
