// Test fillings started from the nozzle rows, and the timeout that follows their progress.
#pragma once

class Fl_Widget;

// Starts a test filling of nozzle i, or stops or resets the one running on it.
void LoadButtonPressed(int i);
// Toolkit timeout: polls the active nozzle and shows its progress on its button.
void FillingProgress(void* data);
// Ends the following of a filling without a word on the wire (the window is going away).
void StopFillingProgress();

void LoadClicked(Fl_Widget* widget, void* data);
