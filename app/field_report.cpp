// The window's fields printed at the end of a run, when the environment asks for it.
#include "app/field_report.h"

#include <FL/Fl_Box.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Int_Input.H>

#include <cstdio>
#include <cstdlib>

#include "app/main_form.h"

namespace {

const char* Text(const char* value)
{
    return value != nullptr ? value : "";
}

}  // namespace

void ReportFieldsIfAsked()
{
    const char* asked = std::getenv("DSPCAL_REPORT_FIELDS");
    if (asked == nullptr || asked[0] == '\0' || MainForm == nullptr)
        return;
    std::printf("port=%s\n", Text(MainForm->PortChoice->text()));
    std::printf("status=%s\n", Text(MainForm->StatusBox->label()));
    for (int i = 0; i < kMaxNozzles; ++i) {
        if (MainForm->CoefficientInputs[i] != nullptr && MainForm->CoefficientInputs[i]->visible())
            std::printf("coefficient%d=%s\n", i + 1, Text(MainForm->CoefficientInputs[i]->value()));
        if (MainForm->NozzleCounterOutputs[i] != nullptr && MainForm->NozzleCounterOutputs[i]->visible())
            std::printf("counter%d=%s\n", i + 1, Text(MainForm->NozzleCounterOutputs[i]->value()));
    }
    if (MainForm->CommonCounterInput->visible())
        std::printf("common_counter=%s\n", Text(MainForm->CommonCounterInput->value()));
    std::fflush(stdout);
}
