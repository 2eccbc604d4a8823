// The verification window: the last finished test filling of each nozzle of the open port and address with a
// field for the reference standard's reading, its error and verdict; the standard, the engineer and the
// permitted error kept for the folder; and the report page opened in the browser. Only the records of the
// working folder are read and written here, through the same rules as dspctl's; nothing talks to the port.
#pragma once

#include <FL/Fl_Double_Window.H>

#include <string>

#include "protocol/controller_state.h"

class Fl_Box;
class Fl_Button;
class Fl_Input;
class Fl_Widget;
class DecimalInput;

// The colours of a verdict: the report's own green and red.
constexpr Fl_Color kWithinColor = 0x2A8F2A00;
constexpr Fl_Color kOutsideColor = 0xC0000000;

// The report page the window writes, in the working folder.
constexpr char kWindowReportFileName[] = "dspcal-report.html";

class VerificationWindow : public Fl_Double_Window {
public:
    VerificationWindow();

    // The rows read again from the records, for the port and address the main window has open.
    void Refresh();
    // The standard, engineer and permitted error fields as the folder keeps them.
    void LoadSettings();

    // The reading typed in row's field taken for its nozzle's last finished filling.
    void Apply(int row);
    // The typed standard, engineer and permitted error kept.
    void Save();
    // The report page written and handed to the browser.
    void Report();

    struct Row {
        int nozzle = 0;
        Fl_Box* filling = nullptr;
        DecimalInput* reference = nullptr;
        Fl_Button* apply = nullptr;
        Fl_Box* result = nullptr;
    };
    Row rows[kMaxNozzles];
    Fl_Box* heading = nullptr;
    Fl_Box* emptyNote = nullptr;
    Fl_Input* standardName = nullptr;
    Fl_Input* standardSerial = nullptr;
    Fl_Input* standardCertificate = nullptr;
    Fl_Input* standardValidUntil = nullptr;
    Fl_Input* engineer = nullptr;
    DecimalInput* mpe = nullptr;
    Fl_Button* saveButton = nullptr;
    Fl_Button* reportButton = nullptr;
};

// Opens the window (made on first use, held by the main window) over the open port and address, or brings it
// forward and reads again; nothing without a main window.
void OpenVerificationWindow();
// The open window, or nullptr.
VerificationWindow* TheVerificationWindow();
// A filling's line was written: an open window shows it.
void RefreshVerificationWindow();
// The window goes (the main window is going away).
void CloseVerificationWindow();
// The main window's "Verification..." button.
void VerificationClicked(Fl_Widget*, void*);

// "..." on coefficient row i: where the nozzle has finished fillings with readings since its last confirmed
// write (at the open port and address), *text becomes the value from them (as dspctl's write
// --from-references takes it) and its adjustment line is on the disk; otherwise *text stays "..." (the last
// filling's litres). false, with an alert shown, when the row must not be written (a record that cannot be read
// or written).
bool ValueFromReferences(int i, std::string* text);
