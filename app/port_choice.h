// The port list: it is the system's list again each time the operator opens it, so a converter plugged in
// after the start is there without restarting the program.
#pragma once

#include <FL/Fl_Choice.H>

class PortChoice : public Fl_Choice {
public:
    PortChoice(int x, int y, int w, int h, const char* label = nullptr);
    // A push (or the keys that open it) lists the ports again, keeping the chosen one, then opens the menu.
    int handle(int event) override;
    // Lists the ports found now, keeping the chosen one by name when it is still there (else the first).
    void Refill();
};
