// The fillings record from the window: the end of each test filling followed from its progress polls, the
// line appended beside the journal, and an alert when it cannot be written that comes after the poll, so
// the filling's progress goes on behind it.
#include "app/filling_record.h"

#include <ctime>
#include <string>

#include "app/alert.h"
#include "app/line_worker.h"
#include "app/main_form.h"
#include "app/verification_window.h"
#include "settings/fillings.h"
#include "support/catalogue.h"

namespace {

void Record(FillingEnd end, uint32_t volumeMl)
{
    FillingRecordState& followed = MainForm->FillingRecord;
    followed.active = false;
    FillingRecord record;
    record.time = std::time(nullptr);
    record.port = followed.site.port;
    record.address = followed.site.address;
    record.kind = followed.site.kind;
    record.ident = followed.site.ident;
    record.nozzle = followed.nozzle + 1;
    record.doseMl = followed.doseMl;
    record.volumeMl = volumeMl;
    record.end = end;
    // The line is appended (and synced) on the line's worker, so the disk never holds the event loop; an
    // alert that it could not be comes after, as a post of its own, and the progress goes on behind it; an
    // open verification window is brought up to date once the line is there.
    LineWorker* line = &MainForm->Line();
    line->Submit([line, record](ControllerSession&) {
        std::string reason;
        if (AppendFilling(kFillingsFileName, record, &reason)) {
            line->Post([] { RefreshVerificationWindow(); });
            return;
        }
        const std::string text = std::string(Translate("Cannot write the test fillings record")) + "\n" + reason;
        line->Post([text] { ShowAlert(text.c_str()); });
    });
}

}  // namespace

void FillingRecordStarted(int i, int32_t doseMl, const FillingSite& site)
{
    if (MainForm == nullptr)
        return;
    FillingRecordState& followed = MainForm->FillingRecord;
    followed = FillingRecordState();
    followed.active = true;
    followed.nozzle = i;
    followed.doseMl = doseMl;
    followed.site = site;
}

void FillingRecordEnded(int i, FillingOutcome outcome, uint32_t volumeMl)
{
    if (MainForm == nullptr)
        return;
    FillingRecordState& followed = MainForm->FillingRecord;
    if (!followed.active || followed.nozzle != i)
        return;
    switch (outcome) {
    case FillingOutcome::Finished:
        Record(FillingEnd::Finished, volumeMl);
        break;
    case FillingOutcome::Stopped:
        Record(FillingEnd::Stopped, volumeMl);
        break;
    case FillingOutcome::NoAnswer:
        Record(FillingEnd::NoAnswer, volumeMl);
        break;
    case FillingOutcome::Stalled:
        Record(FillingEnd::Stalled, volumeMl);
        break;
    case FillingOutcome::BackAtRest:
    case FillingOutcome::None:
        followed.active = false;
        break;
    }
}

void FillingRecordForget()
{
    if (MainForm != nullptr)
        MainForm->FillingRecord = FillingRecordState();
}
