// Editing the nozzle coefficients and writing them to the controller.
#pragma once

// The coefficient arithmetic and the write sequence are the controller module's (ComputeCoefficient there).
#include "protocol/controller_state.h"

class Fl_Widget;

// The operator has typed in coefficient input i since it was last filled from the controller.
void MarkCoefficientEdited(int i);
// Every edited row to the controller module's write on the line's worker (password, records, counter,
// commit, read-back, journal), the rows following it; its alerts once it has ended.
void WriteParameters();

void CoefficientChanged(Fl_Widget* widget, void* data);
void WriteClicked(Fl_Widget* widget, void* data);
