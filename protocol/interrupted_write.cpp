// The record before a "Write" and the settling of one that a crash or a kill cut off.
#include "protocol/interrupted_write.h"

#include <cstring>
#include <ctime>

#include "ports/port.h"
#include "protocol/controller_private.h"
#include "settings/journal.h"
#include "support/numbers.h"

using namespace controller_parts;

namespace {

// Kind 2 scales its coefficient itself by the command's thousandths over 10 000.
constexpr uint64_t kKind2Scale = 10000;

// Nothing of a read for settling is shown.
class QuietRead : public ReadObserver {
public:
    void Identified(bool) override {}
    void Diagnostics(bool, bool, const std::string&) override {}
    void Rows(int, int) override {}
    void CounterRead(bool) override {}
    void NozzleRead(int, bool) override {}
    void PasswordRead(bool) override {}
};

// What the record says of one nozzle, in the journal's own words.
IntendedNozzle RecordedNozzle(const CalibrationSite& site, const NozzleCalibration& n)
{
    NozzleCalibration before = n;
    before.known = false;
    const JournalEntry e = CalibrationEntry(site, before);
    IntendedNozzle r;
    r.nozzle = e.nozzle;
    r.oldCoefficient = e.oldCoefficient;
    r.oldCounter = e.oldCounter;
    r.measuredLitres = e.measuredLitres;
    const uint64_t meant = site.kind == 2 ? RecordCoefficient(2, n.before) * static_cast<uint64_t>(n.thousandths) /
                                                kKind2Scale
                                          : RecordCoefficient(site.kind, n.sent);
    r.newCoefficient = CoefficientText(meant);
    return r;
}

// Reads the controller the record names; false when the port did not open or the read did not get through.
bool ReadRecordedController(UTRKTrk& trk, Controller& controller, const WriteIntent& intent)
{
    int address = 0;
    if (!ParseBusAddress(intent.address, &address))
        return false;
    uint16_t port = 0;
    if (PortOpen(&port, intent.port.c_str()) != kPortOpened || port == 0)
        return false;
    const uint16_t keptPort = trk.port;
    const int keptAddress = trk.address;
    trk.port = port;
    QuietRead quiet;
    ReadScope scope;
    scope.identText = false;
    const bool read = ReadController(trk, controller, port, address, quiet, scope) == ReadOutcome::Done;
    trk.port = keptPort;
    trk.address = keptAddress;
    PortClose(port);
    return read && controller.ControllerKind() == intent.kind;
}

// The journal line of one nozzle: what the record says, and what the controller holds where it was read.
JournalEntry SettledEntry(const Controller& controller, const WriteIntent& intent, const IntendedNozzle& n, bool read)
{
    JournalEntry e;
    e.time = intent.time;
    e.port = intent.port;
    e.address = intent.address;
    e.kind = intent.kind;
    e.ident = intent.ident;
    e.nozzle = n.nozzle;
    e.oldCoefficient = n.oldCoefficient;
    e.oldCounter = n.oldCounter;
    e.measuredLitres = n.measuredLitres;
    e.result = JournalResult::NotConfirmed;
    const int i = n.nozzle - 1;
    if (read && i < controller.NozzleTotal() && controller.NozzleRecordRead(i)) {
        const uint8_t* held = controller.NozzleRecord(i);
        e.newCoefficient = CoefficientText(RecordCoefficient(intent.kind, held));
        e.newCounter = static_cast<long>(RecordChangeCounter(intent.kind, held));
    }
    return e;
}

}  // namespace

NozzleCalibration PlannedNozzle(const Controller& controller, int index, const uint8_t* sent, int32_t thousandths,
                                int32_t measuredMl)
{
    const ControllerMemory& memory = MemoryAccess::Of(controller);
    NozzleCalibration n;
    n.index = index;
    if (memory.ControllerKind == 2)
        std::memcpy(n.before, memory.NozzleRecordsK2[index], kNozzleRecordK2Size);
    else
        std::memcpy(n.before, memory.NozzleRecords[index], kNozzleRecordSize);
    std::memcpy(n.sent, sent, kNozzleRecordSize);
    n.thousandths = thousandths;
    n.measuredMl = measuredMl;
    return n;
}

bool PendingWrite::Begin(const CalibrationSite& site, const std::vector<NozzleCalibration>& intended,
                         WriteObserver& observer)
{
    CalibrationSite now = site;
    now.time = std::time(nullptr);
    WriteIntent intent;
    intent.time = now.time;
    intent.port = site.port;
    intent.address = CalibrationEntry(now, NozzleCalibration()).address;
    intent.kind = site.kind;
    intent.ident = site.ident;
    for (const NozzleCalibration& n : intended)
        intent.nozzles.push_back(RecordedNozzle(now, n));
    std::string reason;
    if (file_.Begin(InSiteFolder(site, kWriteIntentFileName), intent, &reason))
        return true;
    observer.JournalFailed(reason + "; nothing sent");
    return false;
}

void PendingWrite::End(WriteOutcome* outcome, WriteObserver& observer)
{
    if (outcome->journalFailed || !file_.IsHeld())
        return;
    std::string reason;
    if (!file_.Clear(&reason)) {
        outcome->journalFailed = true;
        observer.JournalFailed(reason);
    }
}

SettledWrite SettleInterruptedWrite(UTRKTrk& trk, const std::string& folder)
{
    // What the settling reads is its own: it never stands for what a front end has read.
    Controller controller;
    CalibrationSite site;
    site.folder = folder;
    SettledWrite settled;
    WriteIntentFile record;
    WriteIntent intent;
    switch (record.Take(InSiteFolder(site, kWriteIntentFileName), &intent, &settled.reason)) {
    case IntentFound::None:
        return settled;
    case IntentFound::InProgress:
        settled.result = Settling::InProgress;
        return settled;
    case IntentFound::Error:
        settled.result = Settling::Failed;
        return settled;
    case IntentFound::Torn:
        // Cut off while it was being written: its write had not begun.
        if (!record.Clear(&settled.reason))
            settled.result = Settling::Failed;
        return settled;
    case IntentFound::Found:
        break;
    }

    // Without the journal nothing is read: the record stays for a start that can write it.
    CalibrationJournal journal;
    if (!journal.Open(InSiteFolder(site, kJournalFileName), &settled.reason)) {
        settled.result = Settling::Failed;
        return settled;
    }
    const bool read = ReadRecordedController(trk, controller, intent);
    settled.read = read;
    for (const IntendedNozzle& n : intent.nozzles) {
        const JournalEntry entry = SettledEntry(controller, intent, n, read);
        // Said to be read only when every nozzle's record came.
        settled.read = settled.read && !entry.newCoefficient.empty();
        if (!journal.Append(JournalLine(entry), &settled.reason)) {
            settled.result = Settling::Failed;
            return settled;
        }
        settled.nozzles += (settled.nozzles.empty() ? "" : ", ") + std::to_string(n.nozzle);
    }
    settled.result = record.Clear(&settled.reason) ? Settling::Settled : Settling::Failed;
    return settled;
}

const char* SettledWriteKey(const SettledWrite& settled)
{
    switch (settled.result) {
    case Settling::Settled:
        return settled.read ? "A write that was cut off is in the journal now, as not confirmed, with what the "
                              "controller holds"
                            : "A write that was cut off is in the journal now, as not confirmed; the controller "
                              "could not be read";
    case Settling::Failed:
        return "A write that was cut off could not be put in the journal";
    case Settling::Nothing:
    case Settling::InProgress:
        break;
    }
    return nullptr;
}
