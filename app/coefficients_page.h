// Editing the nozzle coefficients and writing them to the controller.
#pragma once

class Fl_Widget;

// The operator has typed in coefficient input i since it was last filled from the controller.
void MarkCoefficientEdited(int i);
void WriteParameters();

void CoefficientChanged(Fl_Widget* widget, void* data);
void WriteClicked(Fl_Widget* widget, void* data);
