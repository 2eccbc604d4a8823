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
#include "app/line_worker.h"
#include "app/verification_window.h"
#include "protocol/calibration.h"
#include "protocol/controller.h"
#include "protocol/session.h"
#include "protocol/trk.h"
#include "support/catalogue.h"

namespace {

// Whether the window takes row i up for "Write": typed over since it was filled. Whether its record was
// read is the controller module's to say, on the worker.
bool RowTypedOver(int i)
{
    if (MainForm->CoefficientInputs[i] == nullptr)
        return false;
    const std::string text = MainForm->CoefficientInputs[i]->value();
    return !(text == "???" || MainForm->Rows.CoefficientEdited[i] == 0 || (!text.empty() && text[0] == '*'));
}

std::string JournalErrorText(const std::string& reason)
{
    return std::string(Translate("Cannot write the calibration journal")) + "\n" + reason;
}

// What row i shows of the controller's record, written or read back: its counter only for kinds that keep
// one (a kind 2 record read back after a stopped write has its counter advanced by the command too).
NozzleRowText CoefficientShown(const Controller& controller, int i)
{
    return NozzleRowTexts(controller, i, true);
}

void ShowCoefficient(int i, const NozzleRowText& row)
{
    MainForm->CoefficientInputs[i]->value(row.coefficient.c_str());
    if (!row.counter.empty())
        MainForm->NozzleCounterOutputs[i]->value(row.counter.c_str());
}

void ShowUnknown(int i)
{
    ShowNozzleRow(i, NozzleRowText{"???", "?"});
}

// The rows follow the write as it goes. Called on the line's worker: values are taken there and posted.
class RowsFollowWrite : public WriteObserver {
public:
    RowsFollowWrite(ControllerSession& session, LineWorker& line, std::vector<std::string>* alerts)
        : session_(session), line_(line), alerts_(alerts)
    {
    }
    void Skipped(int, const char* key) override { alerts_->push_back(Translate(key)); }
    void Written(int i) override
    {
        // Kind 2 has carried the command out: the same text must not go again (say, after a later nozzle
        // failed and the read-back did not come), as the controller would scale the coefficient twice.
        const bool show = session_.TheController().ControllerKind() != 2;
        const NozzleRowText row = CoefficientShown(session_.TheController(), i);
        line_.Post([i, show, row] {
            MainForm->Rows.CoefficientEdited[i] = 0;
            if (show)
                ShowCoefficient(i, row);
        });
    }
    void Unknown(int i) override
    {
        line_.Post([i] { ShowUnknown(i); });
    }
    void CounterShown(bool known) override
    {
        const std::string text = CommonCounterText(session_.TheController(), known);
        line_.Post([text] { MainForm->CommonCounterInput->value(text.c_str()); });
    }
    // Row i now shows what the controller holds; nothing of it is known when known is false, and such a row
    // is never written until "Read.." has read it again.
    void Held(int i, bool known) override
    {
        const NozzleRowText row = CoefficientShown(session_.TheController(), i);
        line_.Post([i, known, row] {
            MainForm->Rows.CoefficientEdited[i] = 0;
            if (!known) {
                ShowUnknown(i);
                return;
            }
            ShowCoefficient(i, row);
        });
    }
    void Reread(UTRKTrk&, int address) override { ReadOnLine(session_, line_, address, alerts_); }
    void JournalFailed(const std::string& reason) override { alerts_->push_back(JournalErrorText(reason)); }
    void Progress(int done, int total) override
    {
        line_.Post([done, total] { ShowOperationProgress(done, total); });
    }

private:
    ControllerSession& session_;
    LineWorker& line_;
    std::vector<std::string>* alerts_;
};

// On the worker: the write's end as alerts.
void WriteEndAlerts(const WriteOutcome& outcome, std::vector<std::string>* alerts)
{
    if (outcome.stopped != nullptr) {
        alerts->push_back(Translate(outcome.stopped));
        return;
    }
    const std::string nozzles = UnconfirmedNozzles(outcome.sent);
    if (nozzles.empty())
        return;
    char listed[256];
    std::snprintf(listed, sizeof listed, TranslatedFormat("Nozzles: %s"), nozzles.c_str());
    alerts->push_back(std::string(Translate("The controller did not confirm the new values")) + "\n" + listed);
}

}  // namespace

void MarkCoefficientEdited(int i)
{
    if (i >= 0 && i < kMaxNozzles)
        MainForm->Rows.CoefficientEdited[i] = 1;
}

void WriteParameters()
{
    if (MainForm == nullptr || MainForm->Busy || !MainForm->PortOpen)
        return;
    // The rows typed over, as the operator left them; the worker keeps those whose record was read.
    std::vector<WriteRequest> typed;
    for (int i = 0; i < kMaxNozzles; ++i) {
        if (!RowTypedOver(i))
            continue;
        WriteRequest request;
        request.index = i;
        request.text = MainForm->CoefficientInputs[i]->value();
        // "..." takes the adjustment from the nozzle's references when it has them.
        if (request.text == "..." && !ValueFromReferences(i, &request.text))
            continue;
        request.measuredMl = MainForm->Rows.MeasuredVolume[i];
        typed.push_back(request);
    }
    const std::string password = MainForm->PasswordInput->value();
    // Once its first byte is out a write cannot be taken back: it has no Cancel, and its button stays
    // inactive until it ends.
    BeginOperation(false);
    LineWorker* line = &MainForm->Line();
    // A kind 2 write reads everything back as "Read.." does: a Cancel pressed on an earlier read must not
    // end that.
    line->ClearCancel();
    line->Submit([line, typed, password](ControllerSession& session) {
        const Controller& controller = session.TheController();
        std::vector<WriteRequest> requests;
        for (const WriteRequest& request : typed)
            // A row whose record did not come stays skipped even when the operator typed over its "???".
            if (request.index < controller.NozzleTotal() && controller.NozzleRecordRead(request.index))
                requests.push_back(request);
        std::vector<std::string> alerts;
        RowsFollowWrite rows(session, *line, &alerts);
        const WriteOutcome outcome =
            WriteCalibration(session.Trk(), session.TheController(), requests, password, session.Site(), rows);
        WriteEndAlerts(outcome, &alerts);
        line->Post([alerts] { EndOperation(alerts); });
    });
}

void CoefficientChanged(Fl_Widget*, void* data)
{
    MarkCoefficientEdited(static_cast<int>(reinterpret_cast<intptr_t>(data)));
}

void WriteClicked(Fl_Widget*, void*)
{
    WriteParameters();
}
