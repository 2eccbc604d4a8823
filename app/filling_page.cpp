// The "Load 10l" buttons: the controller module starts, stops and polls a test filling; its progress is
// shown on the button, and its end goes to the fillings record.
#include "app/filling_page.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Multiline_Input.H>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "app/alert.h"
#include "app/diagnostics_page.h"
#include "app/filling_record.h"
#include "app/interface_state.h"
#include "app/main_form.h"
#include "app/translated_format.h"
#include "app/wait_cursor.h"
#include "protocol/controller.h"
#include "protocol/filling_session.h"
#include "protocol/trk.h"
#include "support/catalogue.h"
#include "support/clock.h"

namespace {

constexpr double kFirstProgressSeconds = 0.001;
constexpr double kProgressPeriodSeconds = 0.01;
// How the filling followed ends (the controller module's rules), from its start until the window lets it go.
std::unique_ptr<FillingSession> session;

// While the line is silent the window says so; the caption it replaced is put back when answers return,
// for phases that give no caption of their own.
struct Silence {
    bool shown = false;
    int nozzle = 0;
    std::string caption;
};
Silence silence;

void ShowConnectionState(const char* key, Fl_Color color)
{
    Fl_Box* status = MainForm->StatusBox;
    status->label(Translate(key));
    status->labelcolor(color);
    // The label is taller than its box and the box draws no background: repaint around it.
    MainForm->redraw();
}

// The line of nozzle n has been silent as long as the filling's rules allow.
void ShowSilence(int n)
{
    if (silence.shown)
        return;
    silence.shown = true;
    silence.nozzle = n;
    const char* caption = LoadButtons[n]->label();
    silence.caption = caption != nullptr ? caption : "";
    LoadButtons[n]->copy_label(Translate("no answer"));
    ShowConnectionState("No connection", FL_RED);
}

// A poll was answered: what the silence showed goes.
void EndSilence()
{
    if (silence.shown) {
        LoadButtons[silence.nozzle]->copy_label(silence.caption.c_str());
        ShowConnectionState("Connected", FL_BLACK);
    }
    silence = Silence();
}

void BeginFilling(int i)
{
    switch (StartFilling(*Dispenser, i, MainForm->FulltankCheck->value() != 0)) {
    case FillingStart::Busy:
        ShowAlert(Translate("Pump is busy now (filling is not complete)"));
        return;
    case FillingStart::VolumeRefused:
    case FillingStart::NoAnswer:
        ShowAlert(Translate("Failed to set volume"));
        return;
    case FillingStart::Started:
        break;
    }
    ActiveNozzle = i + 1;
    MeasuredVolume[i] = 0;
    silence = Silence();
    // The window has no stall rule: a filling is watched by the person who started it.
    session = std::make_unique<FillingSession>(kFillingSilenceMs, 0, MonotonicMs());
    FillingRecordStarted(i, MainForm->FulltankCheck->value() != 0 ? kFullTankDoseMl : kTestDoseMl);
    LoadButtons[i]->copy_label(Translate("Starting.."));
    // One chain of progress polls at a time, even when the last one has not yet noticed its end.
    Fl::remove_timeout(FillingProgress);
    Fl::add_timeout(kFirstProgressSeconds, FillingProgress);
}

void ShowProgress(int n, const char* key, uint32_t volume)
{
    char caption[64];
    std::snprintf(caption, sizeof caption, TranslatedFormat(key), static_cast<int>(volume / 1000),
                  static_cast<int>((volume / 10) % 100));
    LoadButtons[n]->copy_label(caption);
    MeasuredVolume[n] = static_cast<int32_t>(volume);
    if (MainForm->DiagsOutput->visible())
        RefreshDiagnostics();
}

}  // namespace

void LoadButtonPressed(int i)
{
    if (i < 0 || i >= kMaxNozzles || MainForm == nullptr || Dispenser == nullptr)
        return;
    if (ActiveNozzle != 0 && ActiveNozzle != i + 1) {
        ShowAlert(Translate("Another nozzle is active!"));
        return;
    }
    WaitCursor wait(MainForm);
    if (ActiveNozzle == i + 1)
        (void)StopOrResetFilling(*Dispenser, i);
    else
        BeginFilling(i);
}

void FillingProgress(void*)
{
    if (ActiveNozzle == 0 || MainForm == nullptr || Dispenser == nullptr)
        return;
    const int n = ActiveNozzle - 1;
    if (n < 0 || n >= kMaxNozzles) {
        ActiveNozzle = 0;
        return;
    }
    if (WriteInProgress) {
        // A "Write" stands in one of its alerts: its steps own the line until it ends.
        Fl::repeat_timeout(kProgressPeriodSeconds, FillingProgress);
        return;
    }
    const uint32_t askedMs = MonotonicMs();
    const FillingReport report = PollFilling(*Dispenser, n);
    if (session) {
        const FillingSession::Step step = session->Take(report, askedMs, MonotonicMs());
        if (step.outcome != FillingOutcome::None)
            FillingRecordEnded(n, step.outcome, step.volume);
        if (step.silent)
            ShowSilence(n);
    }
    if (!report.answered) {
        Fl::repeat_timeout(kProgressPeriodSeconds, FillingProgress);
        return;
    }
    EndSilence();
    switch (report.phase) {
    case FillingPhase::Delivering:
        ShowProgress(n, "vol. %2d.%02d", report.volume);
        break;
    case FillingPhase::Finished:
        ShowProgress(n, "fin %2d.%02d", report.volume);
        break;
    case FillingPhase::Stopped:
        ShowProgress(n, "stp %2d.%02d", report.volume);
        break;
    case FillingPhase::Idle:
        LoadButtons[n]->copy_label(Translate("Load 10l"));
        ActiveNozzle = 0;
        break;
    case FillingPhase::Other:
        break;
    }
    Fl::repeat_timeout(kProgressPeriodSeconds, FillingProgress);
}

void StopFillingProgress()
{
    Fl::remove_timeout(FillingProgress);
    ActiveNozzle = 0;
    silence = Silence();
    session.reset();
    FillingRecordForget();
}

void LoadClicked(Fl_Widget*, void* data)
{
    LoadButtonPressed(static_cast<int>(reinterpret_cast<intptr_t>(data)));
}
