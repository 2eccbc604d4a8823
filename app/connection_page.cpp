// The connection controls and "Read..": port open/close, and the controller module's read shown in the window.
#include "app/connection_page.h"

#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Int_Input.H>
#include <FL/Fl_Multiline_Input.H>
#include <FL/Fl_Progress.H>

#include <cstdio>
#include <string>
#include <vector>

#include "app/alert.h"
#include "app/interface_state.h"
#include "app/layout.h"
#include "app/main_form.h"
#include "app/translated_format.h"
#include "app/line_worker.h"
#include "ports/discovery.h"
#include "ports/port.h"
#include "ports/port_name.h"
#include "protocol/controller.h"
#include "protocol/session.h"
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
    xMainForm& form = *MainForm;
    for (int i = 0; i < kMaxNozzles; ++i) {
        if (i < rows) {
            form.LoadButtons[i]->show();
            form.CoefficientInputs[i]->show();
            form.NozzleCounterOutputs[i]->show();
        } else {
            form.LoadButtons[i]->hide();
            form.CoefficientInputs[i]->hide();
            form.NozzleCounterOutputs[i]->hide();
        }
    }
    const int m = rows > 0 ? rows - 1 : 0;
    const Fl_Input* first = form.CoefficientInputs[0];
    form.CommonCounterInput->resize(first->x(), form.CoefficientInputs[m]->y() + layout::kCommonCounterBelowRow,
                                    first->w(), first->h());
    Fl_Check_Button* fulltank = form.FulltankCheck;
    fulltank->resize(form.LoadButtons[0]->x(), form.LoadButtons[m]->y() + layout::kFulltankBelowRow, fulltank->w(),
                     fulltank->h());
    fulltank->show();
    form.redraw();
}

// The window follows "Read.." as it goes. Called on the line's worker: every value is taken from the
// controller module there and posted to the window as text.
class WindowFollowsRead : public ReadObserver {
public:
    WindowFollowsRead(const Controller& controller, LineWorker& line, std::vector<std::string>* alerts)
        : controller_(controller), line_(line), alerts_(alerts)
    {
    }

    void Identified(bool answered) override
    {
        line_.Post([answered] {
            if (answered)
                ShowStatus("Connected", FL_BLACK);
            else
                ShowStatus("No connection", FL_RED);
        });
    }
    void Diagnostics(bool reported, bool textCame, const std::string& shown) override
    {
        line_.Post([reported, textCame, shown] {
            Fl_Multiline_Input* diags = MainForm->DiagsOutput;
            if (!reported) {
                diags->hide();
                return;
            }
            diags->show();
            // A text that did not come leaves nothing: what the field held was not read from this controller.
            diags->value(shown.c_str(), textCame ? static_cast<int>(shown.size()) : 0);
        });
    }
    void Rows(int rows, int reported) override
    {
        rows_ = rows;
        if (reported > kMaxNozzles) {
            char text[256];
            std::snprintf(text, sizeof text,
                          TranslatedFormat("The controller reports %d nozzles; only the first 8 are shown"), reported);
            alerts_->push_back(text);
        }
        line_.Post([rows] { LayOutRows(rows); });
    }
    void CounterRead(bool read) override
    {
        counterShown_ = true;
        anyAfterSettings_ = anyAfterSettings_ || read;
        const std::string text = CommonCounterText(controller_, read);
        line_.Post([text] { MainForm->CommonCounterInput->value(text.c_str()); });
    }
    void NozzleRead(int i, bool read) override
    {
        if (i >= 0 && i < kMaxNozzles)
            rowShown_[i] = true;
        anyAfterSettings_ = anyAfterSettings_ || read;
        const NozzleRowText row = NozzleRowTexts(controller_, i, read);
        line_.Post([i, row] { ShowNozzleRow(i, row); });
    }
    void PasswordRead(bool asked) override
    {
        anyAfterSettings_ = anyAfterSettings_ || controller_.PasswordStateKnown();
        line_.Post([asked] {
            if (asked)
                MainForm->PasswordInput->activate();
            else
                MainForm->PasswordInput->deactivate();
        });
    }
    void Progress(int done, int total) override
    {
        line_.Post([done, total] { ShowOperationProgress(done, total); });
    }
    bool Cancelled() override { return line_.Cancelled(); }

    // After the read: the rows it never came to, and whether anything answered after the main settings.
    int Rows() const { return rows_; }
    bool RowShown(int i) const { return rowShown_[i]; }
    bool CounterShown() const { return counterShown_; }
    bool AnyAfterSettings() const { return anyAfterSettings_; }

private:
    const Controller& controller_;
    LineWorker& line_;
    std::vector<std::string>* alerts_;
    int rows_ = -1;
    bool rowShown_[kMaxNozzles] = {};
    bool counterShown_ = false;
    bool anyAfterSettings_ = false;
};

}  // namespace

NozzleRowText NozzleRowTexts(const Controller& controller, int i, bool read)
{
    NozzleRowText row;
    if (!read) {
        row.coefficient = "???";
        row.counter = "?";
        return row;
    }
    char text[64];
    std::snprintf(text, sizeof text, "* %f", static_cast<double>(controller.NozzleCoefficient(i)));
    row.coefficient = text;
    if (controller.HasChangeCounter()) {
        std::snprintf(text, sizeof text, "%d", static_cast<int>(controller.NozzleChangeCounter(i)));
        row.counter = text;
    }
    return row;
}

void ShowNozzleRow(int i, const NozzleRowText& row)
{
    if (i < 0 || i >= kMaxNozzles)
        return;
    MainForm->CoefficientInputs[i]->value(row.coefficient.c_str());
    MainForm->NozzleCounterOutputs[i]->value(row.counter.c_str());
    MainForm->Rows.CoefficientEdited[i] = 0;
}

ReadOutcome ReadOnLine(ControllerSession& session, LineWorker& line, int address, std::vector<std::string>* alerts)
{
    WindowFollowsRead window(session.TheController(), line, alerts);
    const ReadOutcome outcome =
        ReadController(session.Trk(), session.TheController(), session.Port(), address, window);
    if (outcome == ReadOutcome::Cancelled) {
        // The rows the read never came to are not known; nothing of them may be written.
        const int rows = window.Rows();
        const bool counter = window.CounterShown();
        std::vector<int> unknown;
        for (int i = 0; i < rows && i < kMaxNozzles; ++i)
            if (!window.RowShown(i))
                unknown.push_back(i);
        const std::string counterText = CommonCounterText(session.TheController(), false);
        line.Post([unknown, counter, counterText, rows] {
            for (int i : unknown)
                ShowNozzleRow(i, NozzleRowText{"???", "?"});
            if (rows >= 0 && !counter)
                MainForm->CommonCounterInput->value(counterText.c_str());
            ShowStatus("Read cancelled", FL_RED);
        });
        return outcome;
    }
    // Main settings came and then nothing at all: the line is gone, whatever the identification said.
    if (outcome == ReadOutcome::Done && window.Rows() >= 0 && !window.AnyAfterSettings())
        line.Post([] { ShowStatus("No connection", FL_RED); });
    // No connection is shown in the status already.
    if (outcome != ReadOutcome::Done && outcome != ReadOutcome::NoConnection)
        alerts->push_back(Translate(ReadOutcomeKey(outcome)));
    return outcome;
}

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
    MainForm->PortOpen = enabled;
    if (!enabled)
        MainForm->OpenPortName.clear();
    UpdateLineControls();
}

void UpdateLineControls()
{
    xMainForm& form = *MainForm;
    // While "Read.." runs its button is the Cancel; nothing else may start an exchange meanwhile.
    form.ReadButton->copy_label(Translate(form.Reading ? "Cancel" : "Read.."));
    if (form.PortOpen && (!form.Busy || form.Reading))
        form.ReadButton->activate();
    else
        form.ReadButton->deactivate();
    if (form.PortOpen && !form.Busy)
        form.WriteButton->activate();
    else
        form.WriteButton->deactivate();
    if (form.Busy)
        form.OpenPortButton->deactivate();
    else
        form.OpenPortButton->activate();
    for (Fl_Button* load : form.LoadButtons) {
        if (load == nullptr)
            continue;
        if (form.Busy)
            load->deactivate();
        else
            load->activate();
    }
    form.redraw();
}

void BeginOperation(bool reading)
{
    xMainForm& form = *MainForm;
    form.Busy = true;
    form.Reading = reading;
    form.ProgressBar->minimum(0);
    form.ProgressBar->maximum(1);
    form.ProgressBar->value(0);
    form.ProgressBar->label(nullptr);
    form.ProgressBar->show();
    UpdateLineControls();
}

void ShowOperationProgress(int done, int total)
{
    Fl_Progress* bar = MainForm->ProgressBar;
    if (total <= 0 || !MainForm->Busy)
        return;
    char text[32];
    std::snprintf(text, sizeof text, "%d / %d", done, total);
    bar->copy_label(text);
    bar->maximum(static_cast<float>(total));
    bar->value(static_cast<float>(done));
}

void EndOperation(const std::vector<std::string>& alerts)
{
    xMainForm& form = *MainForm;
    form.Busy = false;
    form.Reading = false;
    form.ProgressBar->hide();
    UpdateLineControls();
    // Alerts come once the operation has ended: a modal box turns the event loop, and nothing may then
    // be left half done behind it.
    for (const std::string& text : alerts)
        ShowAlert(text.c_str());
}

void TogglePort()
{
    xMainForm& form = *MainForm;
    if (form.Busy)
        return;
    if (form.PortOpen) {
        // The dispenser keeps its old port number; nothing uses it while the controls are off.
        form.Line().Submit([](ControllerSession& session) { session.Close(); });
        form.OpenPortButton->copy_label(Translate("Open Port"));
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
    const std::string name = PortNameList[index];
    BeginOperation(false);
    LineWorker* line = &form.Line();
    line->Submit([line, name](ControllerSession& session) {
        const int status = session.Open(name);
        const bool opened = session.IsOpen();
        line->Post([opened, name, status] {
            std::vector<std::string> alerts;
            if (opened) {
                MainForm->OpenPortButton->copy_label(Translate("Close Port"));
                MainForm->PortOpen = true;
                MainForm->OpenPortName = name;
            } else {
                alerts.push_back(PortOpenFailureText(name.c_str(), status));
            }
            EndOperation(alerts);
        });
    });
}

void ReadSettings()
{
    xMainForm& form = *MainForm;
    if (form.Busy)
        return;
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
    xMainForm& form = *MainForm;
    if (form.Busy || !form.PortOpen)
        return;
    LineWorker* line = &form.Line();
    line->ClearCancel();
    form.ReadAddress = address;
    BeginOperation(true);
    line->Submit([line, address](ControllerSession& session) {
        std::vector<std::string> alerts;
        ReadOnLine(session, *line, address, &alerts);
        line->Post([alerts] { EndOperation(alerts); });
    });
}

std::string CommonCounterText(const Controller& controller, bool read)
{
    char text[64];
    const unsigned counter = controller.CommonCounterValue();
    if (!read)
        std::snprintf(text, sizeof text, "?????????");
    else if (!controller.HasChangeCounter())
        std::snprintf(text, sizeof text, "%d", static_cast<int>(counter));
    else
        std::snprintf(text, sizeof text, "%d %s", static_cast<int>(counter), controller.CommonCounterDate().c_str());
    return text;
}

void OpenPortClicked(Fl_Widget*, void*)
{
    TogglePort();
}

void ReadClicked(Fl_Widget*, void*)
{
    // The same button is the Cancel while a read runs: the read ends after the exchange in flight.
    if (MainForm->Reading) {
        MainForm->Line().Cancel();
        return;
    }
    ReadSettings();
}
