// The one main window: every fixed widget, the eight nozzle rows and the start-up work around them.
#pragma once

#include <string>

#include <FL/Fl_Double_Window.H>

#include <memory>

#include "app/port_choice.h"

#include "app/filling_page.h"
#include "app/filling_record.h"
#include "app/interface_state.h"

class Fl_Box;
class Fl_Button;
class Fl_Check_Button;
class Fl_Input;
class Fl_Int_Input;
class Fl_Multiline_Input;
class Fl_BMP_Image;
class Fl_Progress;
class LineWorker;
class VerificationWindow;

class xMainForm : public Fl_Double_Window {
public:
    // Built at w x h; the start-up code then moves and sizes it with resize(). Starts the line's worker with
    // its session (the dispenser object, no port yet) and publishes MainForm.
    xMainForm(int w, int h, const char* title);
    ~xMainForm() override;
    xMainForm(const xMainForm&) = delete;
    xMainForm& operator=(const xMainForm&) = delete;

    ::PortChoice* PortChoice = nullptr;
    Fl_Button* OpenPortButton = nullptr;
    Fl_Button* ReadButton = nullptr;
    Fl_Input* AddressInput = nullptr;
    Fl_Button* WriteButton = nullptr;
    Fl_Box* StatusBox = nullptr;
    Fl_Box* CoefficientsCaption = nullptr;
    Fl_Box* LogoBox = nullptr;
    Fl_Int_Input* PasswordInput = nullptr;
    Fl_Int_Input* CommonCounterInput = nullptr;
    Fl_Button* AboutButton = nullptr;
    Fl_Box* NozzleCountersCaption = nullptr;
    Fl_Check_Button* FulltankCheck = nullptr;
    Fl_Multiline_Input* DiagsOutput = nullptr;
    Fl_Button* VerificationButton = nullptr;
    // How far "Read.." or "Write" is; shown only while one runs.
    Fl_Progress* ProgressBar = nullptr;
    // The rows of nozzle index 0 to 7, children of the window (deleted with it).
    Fl_Input* CoefficientInputs[kMaxNozzles] = {};
    Fl_Button* LoadButtons[kMaxNozzles] = {};
    Fl_Input* NozzleCounterOutputs[kMaxNozzles] = {};

    // The worker that owns the connection: every exchange of the window is sent to it.
    LineWorker& Line() { return *line_; }
    // What the window shows of the line: a port open, an operation running (every control that would start
    // another exchange inactive), a "Read.." that may be cancelled.
    bool PortOpen = false;
    // The open port's name as the list shows it (empty while none is open), and the bus address the last
    // "Read.." went to: what the window's own records (the verification window) are about.
    std::string OpenPortName;
    int ReadAddress = 0;
    bool Busy = false;
    bool Reading = false;
    // The rows as the window keeps them, the filling it follows and the record of that filling's end.
    RowState Rows;
    FillingView Filling;
    FillingRecordState FillingRecord;
    // The verification window, made when first opened (OpenVerificationWindow); it goes with this window.
    std::unique_ptr<VerificationWindow> Verification;

private:
    void CreateFixedWidgets();
    void FillPortChoice();
    void SetLogo();
    void CreateNozzleRows();
    void SelectSavedPort();
    void StartLine();

    std::unique_ptr<Fl_BMP_Image> logo_;
    std::unique_ptr<LineWorker> line_;
};

// The window every handler works through; set by the constructor (the toolkit's callbacks carry no object).
extern xMainForm* MainForm;

// Runs on the event loop's thread what the line's worker has posted (the Fl::awake handler).
void DeliverLinePosts(void* unused);

extern const char kLogoFile[];
