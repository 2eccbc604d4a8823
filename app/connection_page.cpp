// The connection controls and "Read..": port open/close, and the controller module's read shown in the window.
#include "app/connection_page.h"

#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Int_Input.H>
#include <FL/Fl_Multiline_Input.H>

#include <cstdio>
#include <string>

#include "app/alert.h"
#include "app/interface_state.h"
#include "app/layout.h"
#include "app/main_form.h"
#include "app/translated_format.h"
#include "app/wait_cursor.h"
#include "ports/discovery.h"
#include "ports/port.h"
#include "ports/port_name.h"
#include "protocol/controller.h"
#include "protocol/trk.h"
#include "support/catalogue.h"
#include "support/numbers.h"

namespace {

void ShowStatus(const char* key, Fl_Color color)
{
    Fl_Box* status = MainForm->StatusBox;
    status->label(Translate(key));
    status->labelcolor(color);
    // The label is taller than its 8-pixel box and the box draws no background: repaint around it.
    MainForm->redraw();
}

// Shows the rows of the nozzles present and moves the counter field and full-tank box below the last (row 1
// when there are none).
void LayOutRows(int rows)
{
    for (int i = 0; i < kMaxNozzles; ++i) {
        if (i < rows) {
            LoadButtons[i]->show();
            CoefficientInputs[i]->show();
            NozzleCounterOutputs[i]->show();
        } else {
            LoadButtons[i]->hide();
            CoefficientInputs[i]->hide();
            NozzleCounterOutputs[i]->hide();
        }
    }
    const int m = rows > 0 ? rows - 1 : 0;
    const Fl_Input* first = CoefficientInputs[0];
    MainForm->CommonCounterInput->resize(first->x(), CoefficientInputs[m]->y() + layout::kCommonCounterBelowRow,
                                         first->w(), first->h());
    Fl_Check_Button* fulltank = MainForm->FulltankCheck;
    fulltank->resize(LoadButtons[0]->x(), LoadButtons[m]->y() + layout::kFulltankBelowRow, fulltank->w(),
                     fulltank->h());
    fulltank->show();
    MainForm->redraw();
}

void ShowNozzleRow(int i, bool read)
{
    const Controller& controller = TheController();
    if (!read) {
        CoefficientInputs[i]->value("???");
        NozzleCounterOutputs[i]->value("?");
    } else {
        char text[64];
        std::snprintf(text, sizeof text, "* %f", static_cast<double>(controller.NozzleCoefficient(i)));
        CoefficientInputs[i]->value(text);
        if (!controller.HasChangeCounter())
            text[0] = '\0';
        else
            std::snprintf(text, sizeof text, "%d", static_cast<int>(controller.NozzleChangeCounter(i)));
        NozzleCounterOutputs[i]->value(text);
    }
    CoefficientEdited[i] = 0;
}

// The window follows "Read.." as it goes.
class WindowFollowsRead : public ReadObserver {
public:
    void Identified(bool answered) override
    {
        if (answered)
            ShowStatus("Connected", FL_BLACK);
        else
            ShowStatus("No connection", FL_RED);
    }
    void Diagnostics(bool reported, bool textCame, const std::string& shown) override
    {
        Fl_Multiline_Input* diags = MainForm->DiagsOutput;
        if (!reported) {
            diags->hide();
            return;
        }
        diags->show();
        // A text that did not come leaves nothing: what the field held was not read from this controller.
        diags->value(shown.c_str(), textCame ? static_cast<int>(shown.size()) : 0);
    }
    void Rows(int rows, int reported) override
    {
        if (reported > kMaxNozzles) {
            char text[256];
            std::snprintf(text, sizeof text,
                          TranslatedFormat("The controller reports %d nozzles; only the first 8 are shown"), reported);
            ShowAlert(text);
        }
        LayOutRows(rows);
    }
    void CounterRead(bool read) override { ShowCommonCounter(read); }
    void NozzleRead(int i, bool read) override { ShowNozzleRow(i, read); }
    void PasswordRead(bool asked) override
    {
        if (asked)
            MainForm->PasswordInput->activate();
        else
            MainForm->PasswordInput->deactivate();
    }
};

}  // namespace

std::string PortOpenFailureText(const char* name, int status)
{
    // The system's own word comes first; then the port, the reason and what the person can do about it.
    const std::string reason = PortOpenReason(status);
    const char* key = "Port %s could not be opened: %s";
    switch (PortOpenFault(status)) {
    case PortFault::Permission:
        key = "Port %s: permission denied (%s). Add your user to the dialout group "
              "(sudo usermod -aG dialout $USER), then log out and in again.";
        break;
    case PortFault::Busy:
        key = "Port %s is busy (%s): another program holds it. Close that program and try again.";
        break;
    case PortFault::Missing:
        key = "Port %s is not there (%s): the device was unplugged. Plug it in and choose the port again.";
        break;
    default:
        // The port layer's own refusals have no system words; the extra argument is ignored.
        if (status == kPortBadName)
            key = "%s is not a port name: a port is named as the port list shows it (ttyUSB0, COM3), never as a "
                  "path.";
        else if (reason.empty())
            key = "Port %s could not be opened.";
        break;
    }
    char text[512];
    std::snprintf(text, sizeof text, TranslatedFormat(key), name, reason.c_str());
    return std::string("error\n") + text;
}

void SetPortControls(bool enabled)
{
    if (enabled) {
        MainForm->ReadButton->activate();
        MainForm->WriteButton->activate();
    } else {
        MainForm->ReadButton->deactivate();
        MainForm->WriteButton->deactivate();
    }
}

void TogglePort()
{
    xMainForm& form = *MainForm;
    if (CurrentPort != 0) {
        // The dispenser keeps its old port number; nothing uses it while the controls are off.
        PortClose(CurrentPort);
        form.OpenPortButton->copy_label(Translate("Open Port"));
        CurrentPort = 0;
        CurrentPortName.clear();
        SetPortControls(false);
        return;
    }
    const int index = form.PortChoice->value();
    if (index < 0 || index >= PortNameCount) {
        ShowAlert(Translate("No port selected"));
        return;
    }
    // A name that is a path (a registry entry, a device node named so) is said as such and never opened.
    if (CheckPortName(PortNameList[index]) == PortNameKind::Refused) {
        ShowAlert(PortOpenFailureText(PortNameList[index], kPortBadName).c_str());
        return;
    }
    uint16_t opened = 0;
    const int status = PortOpen(&opened, PortNameList[index]);
    if (status != kPortOpened || opened == 0) {
        ShowAlert(PortOpenFailureText(PortNameList[index], status).c_str());
        return;
    }
    CurrentPort = opened;
    CurrentPortName = PortNameList[index];
    form.OpenPortButton->copy_label(Translate("Close Port"));
    SetPortControls(true);
    Dispenser->port = CurrentPort;
}

void ReadSettings()
{
    xMainForm& form = *MainForm;
    // A text that is not one whole bus address names no controller: nothing is sent on a guess.
    int address = 0;
    if (!ParseBusAddress(form.AddressInput->value(), &address)) {
        ShowAlert(Translate("Wrong address"));
        return;
    }
    ReadSettingsAt(address);
}

void ReadSettingsAt(int address)
{
    WaitCursor wait(MainForm);

    WindowFollowsRead window;
    const ReadOutcome outcome = ReadController(*Dispenser, CurrentPort, address, window);
    // No connection is shown in the status already.
    if (outcome != ReadOutcome::Done && outcome != ReadOutcome::NoConnection)
        ShowAlert(Translate(ReadOutcomeKey(outcome)));
}

void ShowCommonCounter(bool read)
{
    const Controller& controller = TheController();
    char text[64];
    const unsigned counter = controller.CommonCounterValue();
    if (!read)
        std::snprintf(text, sizeof text, "?????????");
    else if (!controller.HasChangeCounter())
        std::snprintf(text, sizeof text, "%d", static_cast<int>(counter));
    else
        std::snprintf(text, sizeof text, "%d %s", static_cast<int>(counter), controller.CommonCounterDate().c_str());
    MainForm->CommonCounterInput->value(text);
}

void OpenPortClicked(Fl_Widget*, void*)
{
    TogglePort();
}

void ReadClicked(Fl_Widget*, void*)
{
    ReadSettings();
}
