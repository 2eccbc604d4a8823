// Editing the nozzle coefficients and writing them to the controller.
#pragma once

class Fl_Widget;

// The operator has typed in coefficient input i since it was last filled from the controller.
void MarkCoefficientEdited(int i);
// Password if asked for, every edited coefficient, the common counter and the commit.
void WriteParameters();
// Recomputes record i of kinds 0 and 1 from the entered value x (10 keeps the coefficient; 0 takes it
// from the pulses per litre). 1 done (kind 2: nothing to do); 0 when the result does not fit the record,
// which is then left as it was.
int ComputeCoefficient(int i, double x);
// Asks the controller why it refused the password and names the reason.
void ShowPasswordError();

void CoefficientChanged(Fl_Widget* widget, void* data);
void WriteClicked(Fl_Widget* widget, void* data);
