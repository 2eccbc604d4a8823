// The fillings record from the window: the end of each test filling followed from its progress polls, the
// line appended beside the journal, and an alert when it cannot be written that comes after the poll, so
// the filling's progress goes on behind it.
#include "app/filling_record.h"

#include <FL/Fl.H>

#include <ctime>
#include <string>

#include "app/alert.h"
#include "settings/fillings.h"
#include "support/catalogue.h"

namespace {

// The filling followed: since its start, until its line is written (or the window lets it go).
struct Followed {
    bool active = false;
    int nozzle = 0;
    int32_t doseMl = 0;
    FillingSite site;
};
Followed followed;

// The alert of the last line that could not be written, shown from a timeout of its own.
std::string failure;

void ShowFailure(void*)
{
    const std::string text = failure;
    ShowAlert(text.c_str());
}

void Record(FillingEnd end, uint32_t volumeMl)
{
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
    std::string reason;
    if (AppendFilling(kFillingsFileName, record, &reason))
        return;
    // A modal box inside the progress poll would hold the polls until it is closed.
    failure = std::string(Translate("Cannot write the test fillings record")) + "\n" + reason;
    Fl::add_timeout(0.0, ShowFailure);
}

}  // namespace

void FillingRecordStarted(int i, int32_t doseMl, const FillingSite& site)
{
    followed = Followed();
    followed.active = true;
    followed.nozzle = i;
    followed.doseMl = doseMl;
    followed.site = site;
}

void FillingRecordEnded(int i, FillingOutcome outcome, uint32_t volumeMl)
{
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
    followed = Followed();
}
