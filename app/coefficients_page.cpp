// Coefficient inputs and the "Write" button: the rows typed over go to the controller module's write, and
// the rows show what it did.
#include "app/coefficients_page.h"

#include <FL/Fl_Input.H>
#include <FL/Fl_Int_Input.H>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/alert.h"
#include "app/connection_page.h"
#include "app/interface_state.h"
#include "app/main_form.h"
#include "app/translated_format.h"
#include "app/verification_window.h"
#include "app/wait_cursor.h"
#include "protocol/calibration.h"
#include "protocol/controller.h"
#include "protocol/trk.h"
#include "support/catalogue.h"

namespace {

// Whether row i is one "Write" takes up: typed over since it was filled, and its record read.
bool RowToWrite(int i)
{
    const Controller& controller = TheController();
    const std::string text = CoefficientInputs[i]->value();
    if (text == "???" || CoefficientEdited[i] == 0 || (!text.empty() && text[0] == '*'))
        return false;
    // A row whose record did not come stays skipped even when the operator typed over its "???".
    return controller.NozzleRecordRead(i);
}

void ShowJournalError(const std::string& reason)
{
    ShowAlert((std::string(Translate("Cannot write the calibration journal")) + "\n" + reason).c_str());
}

CalibrationSite Site()
{
    const Controller& controller = TheController();
    CalibrationSite site;
    site.port = CurrentPortName;
    site.address = Dispenser->address;
    site.kind = controller.ControllerKind();
    site.ident = controller.ControllerIdentText();
    return site;
}

void ShowCoefficient(int i)
{
    const Controller& controller = TheController();
    char shown[64];
    std::snprintf(shown, sizeof shown, "* %f", static_cast<double>(controller.NozzleCoefficient(i)));
    CoefficientInputs[i]->value(shown);
    // A kind 2 record read back after a stopped write has its counter advanced by the command too.
    if (controller.HasChangeCounter()) {
        std::snprintf(shown, sizeof shown, "%d", static_cast<int>(controller.NozzleChangeCounter(i)));
        NozzleCounterOutputs[i]->value(shown);
    }
}

void ShowUnknown(int i)
{
    CoefficientInputs[i]->value("???");
    NozzleCounterOutputs[i]->value("?");
    CoefficientEdited[i] = 0;
}

// The rows follow the write as it goes.
class RowsFollowWrite : public WriteObserver {
public:
    void Skipped(int, const char* key) override { ShowAlert(Translate(key)); }
    void Written(int i) override
    {
        // Kind 2 has carried the command out: the same text must not go again (say, after a later nozzle
        // failed and the read-back did not come), as the controller would scale the coefficient twice.
        CoefficientEdited[i] = 0;
        if (TheController().ControllerKind() != 2)
            ShowCoefficient(i);
    }
    void Unknown(int i) override { ShowUnknown(i); }
    void CounterShown(bool known) override { ShowCommonCounter(known); }
    // Row i now shows what the controller holds; nothing of it is known when known is false, and such a row
    // is never written until "Read.." has read it again.
    void Held(int i, bool known) override
    {
        CoefficientEdited[i] = 0;
        if (!known) {
            ShowUnknown(i);
            return;
        }
        ShowCoefficient(i);
    }
    void Reread(UTRKTrk&, int address) override { ReadSettingsAt(address); }
    void JournalFailed(const std::string& reason) override { ShowJournalError(reason); }
};

// The filling timer keeps off the line while the write runs, even while one of its alerts stands.
struct WriteHold {
    WriteHold() { WriteInProgress = true; }
    ~WriteHold() { WriteInProgress = false; }
    WriteHold(const WriteHold&) = delete;
    WriteHold& operator=(const WriteHold&) = delete;
};

}  // namespace

void MarkCoefficientEdited(int i)
{
    if (i >= 0 && i < kMaxNozzles)
        CoefficientEdited[i] = 1;
}

void ShowPasswordError()
{
    const char* key = PasswordRefusalKey(*Dispenser);
    if (key != nullptr)
        ShowAlert(Translate(key));
}

void WriteParameters()
{
    const Controller& controller = TheController();
    if (MainForm == nullptr || Dispenser == nullptr)
        return;
    WaitCursor wait(MainForm);

    std::vector<WriteRequest> requests;
    for (int i = 0; i < controller.NozzleTotal() && i < kMaxNozzles; ++i) {
        if (!RowToWrite(i))
            continue;
        WriteRequest request;
        request.index = i;
        request.text = CoefficientInputs[i]->value();
        // "..." takes the adjustment from the nozzle's references when it has them.
        if (request.text == "..." && !ValueFromReferences(i, &request.text))
            continue;
        request.measuredMl = MeasuredVolume[i];
        requests.push_back(request);
    }
    RowsFollowWrite rows;
    WriteOutcome outcome;
    {
        WriteHold hold;
        outcome = WriteCalibration(*Dispenser, requests, MainForm->PasswordInput->value(), Site(), rows);
    }
    if (outcome.stopped != nullptr) {
        ShowAlert(Translate(outcome.stopped));
        return;
    }
    const std::string nozzles = UnconfirmedNozzles(outcome.sent);
    if (nozzles.empty())
        return;
    char listed[256];
    std::snprintf(listed, sizeof listed, TranslatedFormat("Nozzles: %s"), nozzles.c_str());
    ShowAlert((std::string(Translate("The controller did not confirm the new values")) + "\n" + listed).c_str());
}

void CoefficientChanged(Fl_Widget*, void* data)
{
    MarkCoefficientEdited(static_cast<int>(reinterpret_cast<intptr_t>(data)));
}

void WriteClicked(Fl_Widget*, void*)
{
    WriteParameters();
}
