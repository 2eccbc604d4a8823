// What the window shows of the rows, kept by the event loop's thread alone (the line's worker never touches
// it): one per window, a member of xMainForm. What the window knows of the controller itself, and the
// connection, live in the session the line's worker owns.
#pragma once

#include <cstdint>

#include "protocol/controller_state.h"

struct RowState {
    // Typed over since the row was last filled from the controller.
    int32_t CoefficientEdited[kMaxNozzles] = {};
    // The nozzle whose test filling the window follows (from 1; 0: none), and the last volume each showed.
    int32_t ActiveNozzle = 0;
    int32_t MeasuredVolume[kMaxNozzles] = {};
};
