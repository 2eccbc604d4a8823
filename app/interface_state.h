// State of the operator interface shared by the connection, coefficient, filling and diagnostics pages. What
// the window knows of the controller itself lives in the controller module.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/controller_state.h"

extern uint16_t CurrentPort;
// The name of the open port as the port list shows it; empty while none is open.
extern std::string CurrentPortName;
extern int32_t CoefficientEdited[kMaxNozzles];
extern int32_t ActiveNozzle;
extern int32_t MeasuredVolume[kMaxNozzles];
// True while a "Write" runs: its alerts are modal boxes that keep the event loop turning, and no timer may
// put an exchange of its own between the write's steps.
extern bool WriteInProgress;

// Puts every item above and the controller module's records back to their start-up values (a fresh window
// starts from these).
void ResetInterfaceState();
