// write: the window's "Write" for one nozzle, with the password, the journal and the read-back as the window
// does them, and what the window would show told on stderr.
#include "ctl/commands.h"
#include "ctl/exit_codes.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "ctl/json_text.h"
#include "ctl/terminal.h"
#include "ctl/verification_command.h"
#include "protocol/controller.h"
#include "protocol/verification.h"
#include "settings/journal.h"

namespace {

// What the window would show, told on stderr; the kind 2 read-back reads everything again.
class Reporter : public WriteObserver {
public:
    explicit Reporter(Session& s) : session_(s) {}
    void Skipped(int index, const char* key) override
    {
        std::fprintf(stderr, "dspctl: nozzle %d: %s\n", index + 1, key);
        skipped = true;
    }
    void Written(int) override {}
    void Unknown(int index) override
    {
        std::fprintf(stderr, "dspctl: nozzle %d: unknown until read again\n", index + 1);
    }
    void CounterShown(bool) override {}
    void Held(int, bool) override {}
    void Reread(UTRKTrk&, int address) override
    {
        ReadNotes notes(session_.TheController());
        ReadAll(session_, address, &notes);
    }
    void JournalFailed(const std::string& reason) override
    {
        std::fprintf(stderr, "dspctl: Cannot write the calibration journal: %s\n", reason.c_str());
    }
    bool skipped = false;

private:
    Session& session_;
};

// The nozzle's values after a write, with the journal's result; known false leaves the values out.
void PrintWritten(const Controller& controller, const Options& o, int i, bool known, JournalResult result)
{
    if (!o.json) {
        if (known)
            std::printf("nozzle %d: * %f counter %u\n", o.nozzle, static_cast<double>(controller.NozzleCoefficient(i)),
                        controller.NozzleChangeCounter(i));
        return;
    }
    std::string out = "{\"nozzle\":" + std::to_string(o.nozzle);
    out += std::string(",\"result\":") + json::Quoted(JournalResultText(result));
    out += std::string(",\"known\":") + (known ? "true" : "false");
    if (known)
        out += NozzleValuesJson(controller, i);
    out += "}\n";
    std::fputs(out.c_str(), stdout);
}

}  // namespace

int CommandWrite(Session& s, const Options& o)
{
    const Controller& controller = s.TheController();
    const int address = o.address;
    ReadNotes notes(controller);
    int result = ReadAll(s, address, &notes);
    if (result != kExitDone)
        return result;
    const int i = o.nozzle - 1;
    if (i >= controller.NozzleTotal()) {
        std::fprintf(stderr, "dspctl: the controller has %d nozzle(s); there is no nozzle %d\n",
                     controller.NozzleTotal(), o.nozzle);
        return kExitUsage;
    }
    if (!controller.NozzleRecordRead(i)) {
        std::fprintf(stderr, "dspctl: nozzle %d could not be read; nothing written\n", o.nozzle);
        return kExitNoConnection;
    }

    WriteRequest request;
    request.index = i;
    request.text = o.valueGiven ? o.value : std::string("...");
    if (o.fromReferences) {
        // The value from the references of the fillings since the nozzle's last confirmed write, under the
        // typed value's own rules; its line goes on the disk before the write, as the journal's do.
        Adjustment adjustment;
        std::string reason;
        switch (TakeAdjustment(VerificationFiles(), s.Name(), address, o.nozzle, SettingsInForce(o), std::time(nullptr),
                               &adjustment, &reason)) {
        case AdjustmentTaken::FilesUnreadable:
            std::fprintf(stderr, "dspctl: the records cannot be read: %s; nothing written\n", reason.c_str());
            return kExitNoConnection;
        case AdjustmentTaken::NoReferences:
            std::fprintf(stderr, "dspctl: nozzle %d at %s, address %X has no finished test filling with a reference "
                                 "since its last confirmed write; nothing written\n",
                         o.nozzle, s.Name().c_str(), static_cast<unsigned>(address));
            return kExitUsage;
        case AdjustmentTaken::OutOfRange:
            std::fprintf(stderr, "dspctl: the value from the references, %s, is outside 5 to 20; nothing written\n",
                         adjustment.value.c_str());
            return kExitUsage;
        case AdjustmentTaken::RecordFailed:
            std::fprintf(stderr, "dspctl: Cannot write the references record: %s; nothing written\n", reason.c_str());
            return kExitNoConnection;
        case AdjustmentTaken::Taken:
            break;
        }
        std::fprintf(stderr, "dspctl: nozzle %d: value %s from %d test filling(s) with a reference, %s to %s\n",
                     o.nozzle, adjustment.value.c_str(), adjustment.fillings, adjustment.firstFilling.c_str(),
                     adjustment.lastFilling.c_str());
        request.text = adjustment.value;
    }
    request.measuredMl = o.fillingGiven ? static_cast<int32_t>(o.fillingMl) : 0;
    const CalibrationSite site = s.Site();
    Reporter reporter(s);
    // A write ended half-way would leave records without their counter and commit, and the journal without
    // its lines: a request to stop waits for the write's own end, which its time-outs bound.
    CatchStopRequests(&stopRequested);
    const WriteOutcome outcome = WriteCalibration(s.Trk(), s.TheController(), {request}, o.password, site, reporter);

    switch (outcome.stop) {
    case WriteStop::None:
        break;
    case WriteStop::PasswordRefused:
        std::fprintf(stderr, "dspctl: password refused: %s\n",
                     outcome.stopped != nullptr ? outcome.stopped : "the controller gave no reason");
        return kExitRefused;
    case WriteStop::SettingsKeyOff:
        std::fprintf(stderr, "dspctl: %s\n", outcome.stopped);
        return kExitRefused;
    case WriteStop::PasswordStateUnknown:
    case WriteStop::NoConnection:
    case WriteStop::CounterFailed:
        std::fprintf(stderr, "dspctl: %s\n", outcome.stopped);
        return kExitNoConnection;
    }
    if (outcome.journalFailed && outcome.sent.empty())
        return kExitNoConnection;
    if (outcome.sent.empty()) {
        if (!reporter.skipped)
            std::fprintf(stderr, "dspctl: the value is outside 5 to 20; nothing written\n");
        return kExitUsage;
    }
    const NozzleCalibration& n = outcome.sent.front();
    PrintWritten(controller, o, i, n.known, n.result);
    if (n.result != JournalResult::Confirmed) {
        std::fprintf(stderr, "dspctl: The controller did not confirm the new values (nozzle %d)\n", o.nozzle);
        return kExitUnconfirmed;
    }
    return outcome.journalFailed ? kExitNoConnection : kExitDone;
}
