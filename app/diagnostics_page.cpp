// The "CNG diags" field while a test filling runs, and the "About.." notice.
#include "app/diagnostics_page.h"

#include <FL/Fl_Multiline_Input.H>

#include <cstdint>
#include <cstdio>
#include <string>

#include "app/alert.h"
#include "app/line_worker.h"
#include "app/main_form.h"
#include "app/translated_format.h"
#include "protocol/controller.h"
#include "protocol/session.h"
#include "protocol/trk.h"

#ifndef DSPCAL_VERSION
#define DSPCAL_VERSION "unknown"
#endif

void RefreshDiagnostics()
{
    if (MainForm == nullptr)
        return;
    LineWorker* line = &MainForm->Line();
    line->Submit([line](ControllerSession& session) {
        // The field can outlive the kind 2 controller that showed it; the module reads nothing for other kinds.
        int massFlow = 0;
        int pressure = 0;
        if (!ReadDiagnostics(session.Trk(), session.TheController(), &massFlow, &pressure))
            return;
        char text[128];
        std::snprintf(text, sizeof text, TranslatedFormat("mass flow %3d.%d\npressure  %3d.%d"), massFlow / 10,
                      massFlow % 10, pressure / 10, pressure % 10);
        const std::string shown = text;
        line->Post([shown] {
            if (MainForm != nullptr)
                MainForm->DiagsOutput->value(shown.c_str());
        });
    });
}

void ShowAbout()
{
    char text[512];
    const char* format =
        TranslatedFormat("dspcal\nService and calibration tool for the controllers of CNG fuel dispensers.\n"
                         "Version %s");
    std::snprintf(text, sizeof text, format, DSPCAL_VERSION);
    ShowAlert(text);
}

void AboutClicked(Fl_Widget*, void*)
{
    ShowAbout();
}
