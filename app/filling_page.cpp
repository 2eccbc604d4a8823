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
#include <vector>

#include "app/alert.h"
#include "app/diagnostics_page.h"
#include "app/filling_record.h"
#include "app/interface_state.h"
#include "app/main_form.h"
#include "app/translated_format.h"
#include "app/line_worker.h"
#include "app/connection_page.h"
#include "protocol/controller.h"
#include "protocol/session.h"
#include "protocol/filling_session.h"
#include "protocol/trk.h"
#include "support/catalogue.h"
#include "support/clock.h"

namespace {

constexpr double kFirstProgressSeconds = 0.001;
constexpr double kProgressPeriodSeconds = 0.01;
// While a poll is out the timeout only keeps the chain: it rests until the poll comes back.
constexpr double kPollOutSeconds = 1.0;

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
    FillingView::Silence& silence = MainForm->Filling.silence;
    if (silence.shown)
        return;
    silence.shown = true;
    silence.nozzle = n;
    const char* caption = MainForm->LoadButtons[n]->label();
    silence.caption = caption != nullptr ? caption : "";
    MainForm->LoadButtons[n]->copy_label(Translate("no answer"));
    ShowConnectionState("No connection", FL_RED);
}

// A poll was answered: what the silence showed goes.
void EndSilence()
{
    FillingView::Silence& silence = MainForm->Filling.silence;
    if (silence.shown) {
        MainForm->LoadButtons[silence.nozzle]->copy_label(silence.caption.c_str());
        ShowConnectionState("Connected", FL_BLACK);
    }
    silence = FillingView::Silence();
}

void Started(int i, FillingStart start, bool fulltank, const FillingSite& site)
{
    std::vector<std::string> alerts;
    switch (start) {
    case FillingStart::Busy:
        alerts.push_back(Translate("Pump is busy now (filling is not complete)"));
        break;
    case FillingStart::VolumeRefused:
    case FillingStart::NoAnswer:
        alerts.push_back(Translate("Failed to set volume"));
        break;
    case FillingStart::Started:
        MainForm->Rows.ActiveNozzle = i + 1;
        MainForm->Rows.MeasuredVolume[i] = 0;
        MainForm->Filling.silence = FillingView::Silence();
        FillingRecordStarted(i, fulltank ? kFullTankDoseMl : kTestDoseMl, site);
        MainForm->LoadButtons[i]->copy_label(Translate("Starting.."));
        // One chain of progress polls at a time, even when the last one has not yet noticed its end.
        Fl::remove_timeout(FillingProgress);
        Fl::add_timeout(kFirstProgressSeconds, FillingProgress);
        break;
    }
    EndOperation(alerts);
}

void BeginFilling(int i)
{
    const bool fulltank = MainForm->FulltankCheck->value() != 0;
    BeginOperation(false);
    LineWorker* line = &MainForm->Line();
    line->Submit([line, i, fulltank](ControllerSession& session) {
        const FillingStart start = session.StartFilling(i, fulltank, MonotonicMs());
        const CalibrationSite where = session.Site();
        const FillingSite site{where.port, where.address, where.kind, where.ident};
        line->Post([i, start, fulltank, site] { Started(i, start, fulltank, site); });
    });
}

void ShowProgress(int n, const char* key, uint32_t volume)
{
    char caption[64];
    std::snprintf(caption, sizeof caption, TranslatedFormat(key), static_cast<int>(volume / 1000),
                  static_cast<int>((volume / 10) % 100));
    MainForm->LoadButtons[n]->copy_label(caption);
    MainForm->Rows.MeasuredVolume[n] = static_cast<int32_t>(volume);
    if (MainForm->DiagsOutput->visible())
        RefreshDiagnostics();
}

// A poll of nozzle n has come back from the worker.
void Polled(int n, const ControllerSession::FillingPoll& poll)
{
    MainForm->Filling.pollInFlight = false;
    // The window let the filling go (or another started) while the poll was out.
    if (MainForm == nullptr || MainForm->Rows.ActiveNozzle != n + 1)
        return;
    if (poll.followed) {
        if (poll.step.outcome != FillingOutcome::None)
            FillingRecordEnded(n, poll.step.outcome, poll.step.volume);
        if (poll.step.silent)
            ShowSilence(n);
    }
    // The next poll a period after this one came back, as ever.
    Fl::remove_timeout(FillingProgress);
    Fl::add_timeout(kProgressPeriodSeconds, FillingProgress);
    const FillingReport& report = poll.report;
    if (!report.answered)
        return;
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
        MainForm->LoadButtons[n]->copy_label(Translate("Load 10l"));
        MainForm->Rows.ActiveNozzle = 0;
        break;
    case FillingPhase::Other:
        break;
    }
}

}  // namespace

void LoadButtonPressed(int i)
{
    if (i < 0 || i >= kMaxNozzles || MainForm == nullptr || MainForm->Busy)
        return;
    if (MainForm->Rows.ActiveNozzle != 0 && MainForm->Rows.ActiveNozzle != i + 1) {
        ShowAlert(Translate("Another nozzle is active!"));
        return;
    }
    if (MainForm->Rows.ActiveNozzle != i + 1) {
        BeginFilling(i);
        return;
    }
    BeginOperation(false);
    LineWorker* line = &MainForm->Line();
    line->Submit([line, i](ControllerSession& session) {
        // Whether the stop was taken shows in the polls that follow.
        (void)session.StopOrResetFilling(i);
        line->Post([] { EndOperation({}); });
    });
}

void FillingProgress(void*)
{
    if (MainForm == nullptr || MainForm->Rows.ActiveNozzle == 0)
        return;
    const int n = MainForm->Rows.ActiveNozzle - 1;
    if (n < 0 || n >= kMaxNozzles) {
        MainForm->Rows.ActiveNozzle = 0;
        return;
    }
    // The timeout stays armed while a poll is out, so the chain never breaks (the poll's return arms the
    // next a period later); the poll itself goes through the worker in order with everything else the
    // window sends.
    // An operation the operator started (a read, a write, a stop) goes first; the polls wait for its end.
    if (MainForm->Busy) {
        Fl::repeat_timeout(kProgressPeriodSeconds, FillingProgress);
        return;
    }
    Fl::repeat_timeout(kPollOutSeconds, FillingProgress);
    if (MainForm->Filling.pollInFlight)
        return;
    MainForm->Filling.pollInFlight = true;
    LineWorker* line = &MainForm->Line();
    line->Submit([line, n](ControllerSession& session) {
        const uint32_t askedMs = MonotonicMs();
        const ControllerSession::FillingPoll poll = session.PollFilling(n, askedMs, MonotonicMs());
        line->Post([n, poll] { Polled(n, poll); });
    });
}

void StopFillingProgress()
{
    Fl::remove_timeout(FillingProgress);
    FillingRecordForget();
    if (MainForm == nullptr)
        return;
    MainForm->Rows.ActiveNozzle = 0;
    MainForm->Filling.silence = FillingView::Silence();
    MainForm->Line().Submit([](ControllerSession& session) { session.ForgetFilling(); });
}

void LoadClicked(Fl_Widget*, void* data)
{
    LoadButtonPressed(static_cast<int>(reinterpret_cast<intptr_t>(data)));
}
