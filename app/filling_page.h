// Test fillings started from the nozzle rows, and the timeout that follows their progress.
#pragma once

#include <string>

class Fl_Widget;

// What the window shows of the filling it follows (one per window, kept by the event loop's thread).
struct FillingView {
    // While the line is silent the window says so; the caption it replaced is put back when answers
    // return, for phases that give no caption of their own.
    struct Silence {
        bool shown = false;
        int nozzle = 0;
        std::string caption;
    };
    Silence silence;
    // A poll sent to the line's worker and not yet come back: the next goes only after it.
    bool pollInFlight = false;
};

// Starts a test filling of nozzle i, or stops or resets the one running on it.
void LoadButtonPressed(int i);
// Toolkit timeout: polls the active nozzle and shows its progress on its button.
void FillingProgress(void* data);
// Ends the following of a filling without a word on the wire (the window is going away).
void StopFillingProgress();

void LoadClicked(Fl_Widget* widget, void* data);
