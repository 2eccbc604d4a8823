// "Write": every row checked first, then the password, the records or kind 2 commands, the common counter,
// the commit, the read-back and one journal line per nozzle sent; a write that stops part-way reads back
// what it sent.
#include "protocol/controller.h"

#include <cstring>
#include <ctime>

#include "protocol/calibration.h"
#include "protocol/controller_private.h"
#include "protocol/exchange_loop.h"
#include "protocol/interrupted_write.h"
#include "protocol/little_endian.h"
#include "protocol/pauses.h"
#include "protocol/seal_counter.h"
#include "support/clock.h"

using namespace controller_parts;
using pauses::kAfterCounterMs;
using pauses::kAfterRecordsMs;
using pauses::kBeforeRereadMs;

namespace {

constexpr uint32_t kPasswordAddress = 0x5302;
constexpr uint32_t kPasswordAddressK2 = 0x03;
constexpr uint32_t kCoefficientCommandK2 = 0x06;
constexpr uint32_t kCommitAddress = 0x88FFFF;
constexpr uint8_t kCommitCommand = 'U';
constexpr uint8_t kShortWriteRefused = 0xFF;

// The status block's reasons for a refused password.
constexpr uint8_t kWrongPassword = '[';
constexpr uint8_t kPasswordLocked = '\\';
constexpr uint8_t kConfigurationKeyOff = 'X';

// Kind 2's command carries thousandths; the same 5 to 20 range as a typed value.
constexpr int32_t kLowestThousandths = 5000;
constexpr int32_t kHighestThousandths = 20000;

// Kinds 1 and 2 stop recomputing a record whose change counter has reached this.
constexpr unsigned kFrozenCounter = 9999;

constexpr int kRecordWriteK1 = kNozzleRecordSize + 1;
constexpr int kCoefficientCommandSize = 6;

struct Date {
    uint8_t day, month, year;
};

Date Today()
{
    const std::time_t now = std::time(nullptr);
    const std::tm* local = std::localtime(&now);
    if (local == nullptr)
        return {1, 1, 0};
    return {static_cast<uint8_t>(local->tm_mday), static_cast<uint8_t>(local->tm_mon + 1),
            static_cast<uint8_t>(local->tm_year % 100)};
}

ExchangeResult Write(UTRKTrk& trk, uint32_t address, int channel, const uint8_t* data, int length)
{
    return RunExchange(trk, [&] { return trk.WriteBlock(address, channel, data, length); });
}

ExchangeResult SendPassword(UTRKTrk& trk, Controller& controller, const std::string& text)
{
    ControllerMemory& memory = Memory(controller);
    // atoi's reading, but with overflow defined: the number saturates and its low 16 bits are taken.
    const long number = std::strtol(text.c_str(), nullptr, 10);
    const uint16_t password = static_cast<uint16_t>(static_cast<unsigned long>(number));
    uint8_t data[2];
    if (memory.ControllerKind == 2) {
        data[0] = static_cast<uint8_t>(password & 0xFF);
        data[1] = static_cast<uint8_t>(password >> 8);
        return Write(trk, kPasswordAddressK2, kK2Channel, data, 2);
    }
    data[0] = static_cast<uint8_t>(password / 100);
    data[1] = static_cast<uint8_t>(password % 100);
    return Write(trk, kPasswordAddress, 0, data, 2);
}

ExchangeResult WriteNozzleRecord(UTRKTrk& trk, Controller& controller, int i, int32_t thousandths)
{
    ControllerMemory& memory = Memory(controller);
    switch (memory.ControllerKind) {
    case 0:
        return Write(trk, controller.NozzleRecordAddress(i), 0, memory.NozzleRecords[i], kNozzleRecordSize);
    case 1: {
        // Kind 1 takes a 20th byte, the one that follows the record in the table; past the table's end, 0.
        uint8_t data[kRecordWriteK1];
        std::memcpy(data, memory.NozzleRecords[i], kNozzleRecordSize);
        data[kNozzleRecordSize] = i + 1 < kMaxNozzles ? memory.NozzleRecords[i + 1][0] : 0;
        return Write(trk, controller.NozzleRecordAddress(i), 0, data, kRecordWriteK1);
    }
    default: {
        const Date today = Today();
        const uint8_t data[kCoefficientCommandSize] = {
            static_cast<uint8_t>(i + 1), static_cast<uint8_t>(thousandths & 0xFF),
            static_cast<uint8_t>((thousandths >> 8) & 0xFF), today.day, today.month, today.year};
        return Write(trk, kCoefficientCommandK2, kK2Channel, data, kCoefficientCommandSize);
    }
    }
}

// One row of a "Write", worked out before the first byte goes out: every alert about the rows is shown
// before anything is sent, so no dialog ever stands between two steps of the write.
struct PlannedWrite {
    int index = 0;
    int32_t thousandths = 0;                    // kind 2: the command's value
    int32_t measuredMl = 0;                     // the test filling the value came from ("..."); 0: typed
    uint8_t record[kNozzleRecordSize] = {};     // kinds 0 and 1: the record to send
};

// false when the row is skipped (its alert, if it has one, already given to the observer).
bool PlanNozzle(const ControllerMemory& memory, const WriteRequest& request, WriteObserver& observer,
                PlannedWrite* plan)
{
    const int i = request.index;
    if (i < 0 || i >= kMaxNozzles || !memory.NozzleRecordRead[i])
        return false;
    const std::string& text = request.text;
    double x = 0;
    const char* alert = nullptr;
    if (!EnteredValue(text, request.measuredMl, &x, &alert)) {
        if (alert != nullptr)
            observer.Skipped(i, alert);
        return false;
    }

    // The record is recomputed on a copy: it takes the new bytes only once the controller has taken them.
    const uint8_t* record = memory.NozzleRecords[i];
    std::memcpy(plan->record, record, sizeof plan->record);
    const bool frozen = memory.ControllerKind != 0 && Le16(record + 17) >= kFrozenCounter;
    if (!frozen) {
        if (Le16(record + 14) == 0 && x == 0) {
            observer.Skipped(i, "Nozzle's pulse count per litre not set!");
            return false;
        }
        // Kind 2 scales its coefficient itself, from the command's value.
        if (memory.ControllerKind != 2 && !ComputeCoefficient(plan->record, x)) {
            observer.Skipped(i, "Wrong value entered");
            return false;
        }
    }

    if (memory.ControllerKind == 2) {
        plan->thousandths = Thousandths(text, x);
        if (plan->thousandths < kLowestThousandths || plan->thousandths > kHighestThousandths)
            return false;
    }
    plan->index = i;
    plan->measuredMl = text == "..." ? request.measuredMl : 0;
    return true;
}

// Reads back what the controller now holds of the record n.index, into n and the records (already read:
// the bytes are in `read`).
void ReadBackRecord(UTRKTrk& trk, Controller& controller, NozzleCalibration& n, WriteObserver& observer,
                    const uint8_t* read = nullptr)
{
    ControllerMemory& memory = Memory(controller);
    const int length = RecordLength(memory.ControllerKind);
    uint8_t held[kNozzleRecordSize];
    if (read != nullptr)
        std::memcpy(held, read, static_cast<size_t>(length));
    n.known = read != nullptr ||
              ReadBlockChecked(trk, controller.NozzleRecordAddress(n.index), 0, length, held) == kExchangeDone;
    if (n.known) {
        std::memcpy(n.after, held, static_cast<size_t>(length));
        std::memcpy(memory.ControllerKind == 2 ? memory.NozzleRecordsK2[n.index] : memory.NozzleRecords[n.index], held,
                    static_cast<size_t>(length));
    }
    // Nothing of a record not read back is known, and it is never written until read again.
    memory.NozzleRecordRead[n.index] = n.known;
    observer.Held(n.index, n.known);
}

// A write that stopped part-way: no commit went out, so nothing sent is confirmed; the journal is to say
// what the controller holds of every record sent, not what was meant.
void ReadBackAfterStop(UTRKTrk& trk, Controller& controller, std::vector<NozzleCalibration>* sent,
                       WriteObserver& observer)
{
    ControllerMemory& memory = Memory(controller);
    const int length = RecordLength(memory.ControllerKind);
    for (NozzleCalibration& n : *sent) {
        if (n.acknowledged) {
            ReadBackRecord(trk, controller, n, observer);
            n.result = JournalResult::NotConfirmed;
            continue;
        }
        // The write whose own exchange failed stays failed, and its row keeps the text typed for another
        // "Write", unless the controller shows that it took the write after all.
        uint8_t held[kNozzleRecordSize];
        const uint32_t address = controller.NozzleRecordAddress(n.index);
        const bool read = ReadBlockChecked(trk, address, 0, length, held) == kExchangeDone;
        const bool changed = read && std::memcmp(held, n.before, static_cast<size_t>(length)) != 0;
        n.result = changed ? JournalResult::NotConfirmed : JournalResult::Failed;
        if (changed || (read && memory.ControllerKind == 2)) {
            // Kind 2's row was made unknown when its command failed; now it is known again.
            ReadBackRecord(trk, controller, n, observer, held);
        }
    }
}

enum class Outcome { Written, Stop };

// On Outcome::Stop, *stop says why; it is shown once the journal has the lines of the nozzles sent.
Outcome WriteNozzle(UTRKTrk& trk, Controller& controller, const PlannedWrite& plan,
                    std::vector<NozzleCalibration>* sent, WriteObserver& observer, WriteStop* stop)
{
    ControllerMemory& memory = Memory(controller);
    const int i = plan.index;
    uint8_t* record = memory.NozzleRecords[i];
    uint8_t before[kNozzleRecordSize];
    std::memcpy(before, record, sizeof before);

    NozzleCalibration n;
    n.index = i;
    if (memory.ControllerKind == 2)
        std::memcpy(n.before, memory.NozzleRecordsK2[i], kNozzleRecordK2Size);
    else
        std::memcpy(n.before, before, sizeof before);
    std::memcpy(n.sent, plan.record, kNozzleRecordSize);
    n.thousandths = plan.thousandths;
    n.measuredMl = plan.measuredMl;
    std::memcpy(record, plan.record, sizeof before);
    const ExchangeResult result = WriteNozzleRecord(trk, controller, i, plan.thousandths);
    n.acknowledged = result == kExchangeDone;
    sent->push_back(n);
    if (result != kExchangeDone) {
        // The record stays as it was: another "Write" sends the same bytes again, whether or not the
        // controller took the first ones, and never scales the coefficient twice.
        std::memcpy(record, before, sizeof before);
        if (memory.ControllerKind == 2 && result != kExchangeRefused) {
            // A kind 2 controller scales its own coefficient by the value sent, so a command it may have
            // carried out must not be sent again: the row is unknown until read again.
            memory.NozzleRecordRead[i] = false;
            observer.Unknown(i);
        }
        *stop = result == kExchangeRefused ? WriteStop::SettingsKeyOff : WriteStop::NoConnection;
        return Outcome::Stop;
    }
    observer.Written(i);
    return Outcome::Written;
}

// The commit ends the write: true only when the controller answered it and did not refuse it (a refusal
// of a one-byte write is FF FF, which the exchange itself takes as an answer like any other).
bool Commit(UTRKTrk& trk)
{
    const uint8_t commit = kCommitCommand;
    trk.shortWriteReply[0] = 0;
    trk.shortWriteReply[1] = 0;
    if (Write(trk, kCommitAddress, 0, &commit, 1) != kExchangeDone)
        return false;
    return trk.shortWriteReply[0] != kShortWriteRefused;
}

// On kinds 0 and 1 the tool advances the side's change counter (kind 1 stamps the date too); kind 2
// controllers count for themselves. false (the increment undone) when the write failed.
bool AdvanceCommonCounter(UTRKTrk& trk, Controller& controller)
{
    ControllerMemory& memory = Memory(controller);
    if (memory.ControllerKind == 2)
        return true;
    uint8_t* counter = &memory.CommonCounterRecord[1];
    const unsigned before = Le16(counter);
    PutLe16(counter, (before + 1) & 0xFFFF);
    int length = 2;
    if (memory.ControllerKind == 1) {
        const Date today = Today();
        memory.CommonCounterRecord[3] = today.day;
        memory.CommonCounterRecord[4] = today.month;
        memory.CommonCounterRecord[5] = today.year;
        length = 5;
    }
    if (Write(trk, controller.CommonCounterAddress() + 1, 0, counter, length) != kExchangeDone) {
        // The saved value, not a decrement: a counter that wrapped to 0 goes back to what it was.
        PutLe16(counter, before);
        return false;
    }
    return true;
}

// Kinds 0 and 1: every record written and the common counter read back right after the commit; what the
// controller holds is taken as it is.
void ReadBack(UTRKTrk& trk, Controller& controller, std::vector<NozzleCalibration>* sent, WriteObserver& observer)
{
    ControllerMemory& memory = Memory(controller);
    for (NozzleCalibration& n : *sent)
        ReadBackRecord(trk, controller, n, observer);
    uint8_t counter[kCommonCounterRecordSize];
    const uint32_t counterAddress = controller.CommonCounterAddress();
    const bool counterRead =
        ReadBlockChecked(trk, counterAddress, 0, kCommonCounterRecordSize, counter) == kExchangeDone;
    const bool counterHeld =
        counterRead && CommonCounterHolds(memory.ControllerKind, memory.CommonCounterRecord, counter);
    if (counterRead)
        std::memcpy(memory.CommonCounterRecord, counter, sizeof counter);
    memory.CommonCounterRead = counterRead;
    observer.CounterShown(counterRead);
    for (NozzleCalibration& n : *sent)
        n.result = counterHeld && RecordConfirmed(n) ? JournalResult::Confirmed : JournalResult::NotConfirmed;
}

// Kind 2: the whole read two seconds after the commit is the read-back. The controller has scaled each
// coefficient and advanced each record's counter and the common counter once per command.
void ReadBackKind2(UTRKTrk& trk, Controller& controller, std::vector<NozzleCalibration>* sent, WriteObserver& observer)
{
    ControllerMemory& memory = Memory(controller);
    const bool counterKnown = memory.CommonCounterRead;
    const unsigned counterBefore = CommonCounterOf(memory.CommonCounterRecord);
    // Whatever the read does not reach is unknown now, not what was known before.
    for (const NozzleCalibration& n : *sent)
        memory.NozzleRecordRead[n.index] = false;
    memory.CommonCounterRead = false;
    SleepMs(kBeforeRereadMs);
    // The controller written is read, whatever a front end now shows as the address.
    observer.Reread(trk, trk.address);

    const bool counterAdvanced = counterKnown && memory.CommonCounterRead &&
                                 CounterAdvanced(counterBefore, static_cast<unsigned>(sent->size()),
                                                 CommonCounterOf(memory.CommonCounterRecord));
    for (NozzleCalibration& n : *sent) {
        n.known = n.index < memory.NozzleTotal && memory.NozzleRecordRead[n.index];
        if (n.known) {
            std::memcpy(n.after, memory.NozzleRecordsK2[n.index], kNozzleRecordK2Size);
        } else {
            memory.NozzleRecordRead[n.index] = false;
            observer.Held(n.index, false);
        }
        n.result = counterAdvanced && Kind2RecordConfirmed(n) ? JournalResult::Confirmed : JournalResult::NotConfirmed;
    }
}

// One line per nozzle sent, each on the disk before anything else goes out; a "Write" that stopped before
// its commit failed for every nozzle it had sent.
bool Journal(CalibrationJournal& journal, CalibrationSite site, const std::vector<NozzleCalibration>& sent,
             WriteObserver& observer)
{
    if (sent.empty())
        return true;
    site.time = std::time(nullptr);
    for (const NozzleCalibration& n : sent) {
        std::string reason;
        if (!journal.Append(JournalLine(CalibrationEntry(site, n)), &reason)) {
            observer.JournalFailed(reason);
            return false;
        }
    }
    return true;
}

// A write that stopped before its commit: what it sent is read back and journalled as the controller
// holds it, then the caller shows why it stopped.
void StopPartWay(UTRKTrk& trk, Controller& controller, WriteOutcome* outcome, WriteStop stop,
                 CalibrationJournal& journal, const CalibrationSite& site, WriteObserver& observer)
{
    ControllerMemory& memory = Memory(controller);
    // A kind 2 controller works out a commanded coefficient itself, and is given its time first.
    if (memory.ControllerKind == 2)
        SleepMs(kBeforeRereadMs);
    ReadBackAfterStop(trk, controller, &outcome->sent, observer);
    outcome->journalFailed = !Journal(journal, site, outcome->sent, observer);
    outcome->stop = stop;
    outcome->stopped = WriteStopKey(stop);
}

// A write that ends before anything of it went out.
void StopBeforeSending(WriteOutcome* outcome, WriteStop stop)
{
    outcome->stop = stop;
    outcome->stopped = WriteStopKey(stop);
}

// After a read that had a fault on the line, every row about to be computed, and the common counter that
// goes up with it, are read again first: a value is computed only from a record that came whole in a read
// with no fault before it. false (the row made unknown) when one of them does not come.
bool RereadAfterLineFault(UTRKTrk& trk, Controller& controller, const std::vector<WriteRequest>& requests,
                          WriteObserver& observer)
{
    ControllerMemory& memory = Memory(controller);
    // A counter never read stops the write before anything goes out: nothing is worth reading for it.
    if (!memory.ReadHadLineFault || (memory.ControllerKind != 2 && !memory.CommonCounterRead))
        return true;
    const uint32_t faultsBefore = trk.lineFaults;
    bool allRead = true;
    for (const WriteRequest& request : requests) {
        const int i = request.index;
        if (i < 0 || i >= memory.NozzleTotal || !memory.NozzleRecordRead[i])
            continue;
        if (!ReadNozzleRecord(trk, controller, i)) {
            observer.Unknown(i);
            allRead = false;
        }
    }
    if (memory.ControllerKind != 2 && memory.CommonCounterRead && !ReadCommonCounter(trk, controller))
        allRead = false;
    memory.ReadHadLineFault = trk.lineFaults != faultsBefore;
    return allRead;
}

}  // namespace

WriteOutcome WriteCalibration(UTRKTrk& trk, Controller& controller, const std::vector<WriteRequest>& requests,
                              const std::string& password, const CalibrationSite& site, WriteObserver& observer)
{
    ControllerMemory& memory = Memory(controller);
    WriteOutcome outcome;
    // A calibration that could not be shown afterwards must not happen: without the journal nothing goes out.
    CalibrationJournal journal;
    if (!requests.empty()) {
        std::string reason;
        if (!journal.Open(InSiteFolder(site, kJournalFileName), &reason)) {
            outcome.journalFailed = true;
            observer.JournalFailed(reason);
            return outcome;
        }
    }

    if (!requests.empty() && !RereadAfterLineFault(trk, controller, requests, observer)) {
        StopBeforeSending(&outcome, WriteStop::NoConnection);
        return outcome;
    }

    // Every row is checked, and its alert shown, before the first byte goes out.
    std::vector<PlannedWrite> plans;
    if (memory.NozzleTotal != 0) {
        for (const WriteRequest& request : requests) {
            PlannedWrite plan;
            if (PlanNozzle(memory, request, observer, &plan))
                plans.push_back(plan);
        }
    }
    // Rows typed over and every one skipped: nothing is written, so nothing goes out, not even the password.
    // A "Write" with no row typed over sends the password alone, as ever.
    if (!requests.empty() && plans.empty())
        return outcome;
    // The common counter goes up with the records; one that was never read would go back to 1.
    if (!plans.empty() && memory.ControllerKind != 2 && !memory.CommonCounterRead) {
        StopBeforeSending(&outcome, WriteStop::NoConnection);
        return outcome;
    }

    // What may change is on the disk before the first byte goes out; a write cut off is settled by the next start.
    PendingWrite pending;
    std::vector<NozzleCalibration> intended;
    for (const PlannedWrite& plan : plans)
        intended.push_back(PlannedNozzle(controller, plan.index, plan.record, plan.thousandths, plan.measuredMl));
    if (!plans.empty() && !pending.Begin(site, intended, observer)) {
        outcome.journalFailed = true;
        return outcome;
    }

    // Steps as the progress counts them: the password, each nozzle, the counter, the commit, the read-back.
    const int total = static_cast<int>(plans.size()) + 4;
    int done = 0;
    auto step = [&] { observer.Progress(++done, total); };
    if (!memory.PasswordStateKnown)
        ReadPasswordState(trk, controller);
    if (!memory.PasswordStateKnown) {
        StopBeforeSending(&outcome, WriteStop::PasswordStateUnknown);
        pending.End(&outcome, observer);
        return outcome;
    }
    if (PasswordAsked(controller) && SendPassword(trk, controller, password) == kExchangeRefused) {
        outcome.passwordRefused = true;
        outcome.stop = WriteStop::PasswordRefused;
        outcome.stopped = PasswordRefusalKey(trk);
        pending.End(&outcome, observer);
        return outcome;
    }
    step();
    if (plans.empty())
        return outcome;

    // The journal gets its lines before the caller shows why a write stopped: a modal box may stand until
    // the program is ended.
    for (const PlannedWrite& plan : plans) {
        WriteStop stop = WriteStop::None;
        if (WriteNozzle(trk, controller, plan, &outcome.sent, observer, &stop) == Outcome::Stop) {
            StopPartWay(trk, controller, &outcome, stop, journal, site, observer);
            pending.End(&outcome, observer);
            return outcome;
        }
        step();
    }
    SleepMs(kAfterRecordsMs);

    if (!AdvanceCommonCounter(trk, controller)) {
        StopPartWay(trk, controller, &outcome, WriteStop::CounterFailed, journal, site, observer);
        pending.End(&outcome, observer);
        return outcome;
    }
    SleepMs(kAfterCounterMs);
    observer.CounterShown(true);
    step();

    outcome.commitFailed = !Commit(trk);
    step();

    if (memory.ControllerKind == 2)
        ReadBackKind2(trk, controller, &outcome.sent, observer);
    else
        ReadBack(trk, controller, &outcome.sent, observer);
    step();
    // Without the commit's answer nothing is confirmed, whatever the records read back: a controller may
    // show a value it has not stored.
    if (outcome.commitFailed)
        for (NozzleCalibration& n : outcome.sent)
            n.result = JournalResult::NotConfirmed;
    outcome.journalFailed =
        !Journal(journal, site, outcome.sent, observer) || !RecordSealCounter(controller, site, observer);
    pending.End(&outcome, observer);
    return outcome;
}

const char* WriteStopKey(WriteStop stop)
{
    switch (stop) {
    case WriteStop::PasswordStateUnknown:
        return "The password state could not be read";
    case WriteStop::SettingsKeyOff:
        return "Please turn on the settings key";
    case WriteStop::NoConnection:
        return "Cannot set parameters. Check connection";
    case WriteStop::CounterFailed:
        return "Error writing parameters block #2";
    case WriteStop::PasswordRefused:
    case WriteStop::None:
        break;
    }
    return nullptr;
}

std::string UnconfirmedNozzles(const std::vector<NozzleCalibration>& sent)
{
    std::string nozzles;
    for (const NozzleCalibration& n : sent) {
        if (n.result == JournalResult::Confirmed)
            continue;
        nozzles += (nozzles.empty() ? "" : ", ") + std::to_string(n.index + 1);
    }
    return nozzles;
}

const char* PasswordRefusalKey(UTRKTrk& trk)
{
    if (RunExchange(trk, [&] { return trk.ReadStatusBlock(); }) != kExchangeDone)
        return nullptr;
    switch (trk.lastError) {
    case kWrongPassword:
        return "Wrong password";
    case kPasswordLocked:
        return "Password entry locked";
    case kConfigurationKeyOff:
        return "Turn the configuration key on";
    default:
        return nullptr;
    }
}
