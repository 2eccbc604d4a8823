// The coefficient field: takes from the keyboard and the clipboard only what a typed value may hold.
#pragma once

#include <FL/Fl_Input.H>

#include <string>

// Whether a field that held `before` takes `inserted` in place of the characters from..to (the selection):
// digits, '.', ',' and spaces only, and at most one decimal point ('.' or ',') in what results, so that
// "10,5" as a Russian keyboard types it stays 10.5; a text of dots alone up to "..." (the value of the last
// test filling) is the one exception. What the window itself put there ("* 1.000000", "???") is not judged.
bool DecimalFieldTakes(const std::string& before, int from, int to, const std::string& inserted);

// A text input that keeps to DecimalFieldTakes for every keystroke and every paste or drop. The text stays as
// typed, ',' and all: the controller module reads ',' as the decimal point itself, and the operator sees
// exactly what goes to it. Keys that insert nothing (arrows, deleting, Ctrl+A, Tab, Enter) work as in any
// input (Fl_Input with FL_FLOAT_INPUT, as the layout has it, but its own filter).
class DecimalInput : public Fl_Input {
public:
    DecimalInput(int x, int y, int w, int h, const char* label = nullptr);
    int handle(int event) override;

private:
    // Puts text in place of the selection when the field takes it; 1 either way (the event is used up).
    int Insert(const char* text, int length);
};
