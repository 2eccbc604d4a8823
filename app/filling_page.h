// Test fillings started from the nozzle rows.
#pragma once

class Fl_Widget;

void LoadButtonPressed(int i);

void LoadClicked(Fl_Widget* widget, void* data);
