// Entry point: catalogue, main window, services, event loop, then the services' stop actions.
#include <FL/Fl.H>

#include <cstdio>
#include <string>

#include "app/alert.h"
#include "app/app_icon.h"
#include "app/connection_page.h"
#include "app/field_report.h"
#include "app/layout.h"
#include "app/line_worker.h"
#include "app/main_form.h"
#include "app/translated_format.h"
#include "ports/port.h"
#include "protocol/frame_trace.h"
#include "protocol/interrupted_write.h"
#include "protocol/session.h"
#include "settings/user_folder.h"
#include "support/catalogue.h"
#include "support/tick.h"

namespace {

// Takes the program's own options out of the arguments, so that the toolkit sees only its own:
// "--trace FILE" (path left empty when not given) and "--user-folder".
void TakeOwnOptions(int* argc, char** argv, std::string* tracePath, bool* userFolder)
{
    int kept = 1;
    for (int i = 1; i < *argc; ++i) {
        const std::string option(argv[i]);
        if (option == "--trace") {
            if (i + 1 < *argc)
                *tracePath = argv[++i];
            else
                std::fprintf(stderr, "dspcal: --trace needs a file name; no trace is written\n");
            continue;
        }
        if (option == "--user-folder") {
            *userFolder = true;
            continue;
        }
        argv[kept++] = argv[i];
    }
    argv[kept] = nullptr;
    *argc = kept;
}

// An installed program starts with --user-folder: its own folder is not the user's to write to. Nothing
// runs without a working folder; the alert is in the shipped catalogue's language.
bool MoveIntoUserFolder()
{
    std::string reason;
    if (!EnterUserFolder(&reason).empty())
        return true;
    const std::string shipped = ProgramDataFolder() + "/ru";
    LoadCatalogue("dspcal.mo", shipped.c_str());
    const std::string text = std::string(Translate("Cannot start in the user's own working folder")) + "\n" + reason;
    std::fprintf(stderr, "dspcal: %s\n", text.c_str());
    ShowAlert(text.c_str());
    return false;
}

// A write that a crash or a kill cut off in this folder is put in the journal before anything else is done
// here (it is the line's first job), and the alert says so once it is settled.
void SettleCutOffWrite()
{
    LineWorker* line = &MainForm->Line();
    line->Submit([line](ControllerSession& session) {
        const SettledWrite settled = SettleInterruptedWrite(session.Trk(), "");
        const char* key = SettledWriteKey(settled);
        if (key == nullptr)
            return;
        std::string text = Translate(key);
        if (settled.result == Settling::Settled) {
            char listed[256];
            std::snprintf(listed, sizeof listed, TranslatedFormat("Nozzles: %s"), settled.nozzles.c_str());
            text += std::string("\n") + listed;
        } else {
            text += "\n" + settled.reason;
        }
        std::fprintf(stderr, "dspcal: %s\n", text.c_str());
        line->Post([text] { ShowAlert(text.c_str()); });
    });
}

}  // namespace

int main(int argc, char** argv)
{
    std::string tracePath;
    bool userFolder = false;
    TakeOwnOptions(&argc, argv, &tracePath, &userFolder);
    if (userFolder && !MoveIntoUserFolder())
        return 1;

    // Without a usable catalogue every text stays its English key.
    LoadCatalogue("dspcal.mo", "ru");
    const char* title = Translate("dspcal");

    // Lives until the event loop ends; deleting it then ends the line's worker (a read stops between its
    // exchanges, a write runs to its end and its journal) before the port system stops.
    xMainForm* form = new xMainForm(layout::kConstructW, layout::kConstructH, title);
    form->resize(layout::kWindowX, layout::kWindowY, layout::kWindowW, layout::kWindowH);
    InstallWindowIcon();
    // The window's class is what a desktop matches to the program's menu entry; the toolkit's own is "FLTK".
    form->xclass("dspcal");
    form->show(argc, argv);

    TickStart();
    PortSystemStart();
    SetPortControls(false);
    FrameTrace trace;
    if (!tracePath.empty()) {
        std::string reason;
        if (!trace.Start(tracePath, &reason)) {
            const std::string text = "Cannot write the trace " + tracePath + ": " + reason;
            std::fprintf(stderr, "dspcal: %s\n", text.c_str());
            ShowAlert(text.c_str());
        }
    }
    SettleCutOffWrite();

    Fl::run();
    ReportFieldsIfAsked();
    delete form;

    trace.Stop();
    // An open port is left to the operating system; the port log is closed before the tick stops.
    PortSystemStop();
    TickStop();
    return 0;
}
