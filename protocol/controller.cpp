// The controller's records and the exchanges that read and write them; see controller.h.
#include "protocol/controller.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "ports/port.h"
#include "protocol/exchange_loop.h"
#include "protocol/frames.h"
#include "protocol/pauses.h"
#include "settings/ini_reader.h"
#include "support/clock.h"
#include "support/numbers.h"

int ControllerKind = 0;
uint8_t IdentByte = 0;
uint8_t MainSettings[kMainSettingsSize];
uint8_t NozzleTotal = 0;
uint8_t SideTotal = 0;
uint8_t SideIndex = 0;
uint8_t NozzleRecordStride = 0;
uint8_t CommonCounterRecord[kCommonCounterRecordSize];
uint8_t NozzleRecords[kMaxNozzles][kNozzleRecordSize];
uint8_t NozzleRecordsK2[kMaxNozzles][kNozzleRecordK2Size];
bool NozzleRecordRead[kMaxNozzles];
bool CommonCounterRead = false;
uint8_t PasswordState[kPasswordStateSize];
bool PasswordStateKnown = false;
std::string ControllerIdentText;

// Where the window keeps the port chosen last (app/main_form.h declares these for the window).
const char kSettingsFile[] = "dspcal.ini";
const char kSavedPortSection[] = "\xC3\x8E\xC3\xA1\xC3\xB9\xC3\xA8\xC3\xA5";
const char kSavedPortKey[] = "\xC3\x8F\xC3\xAE\xC3\xB0\xC3\xB2";

namespace {

// Controller parameter addresses and channels.
constexpr uint32_t kIdentAddress = 0x24;
constexpr int kIdentChannel = 2;
constexpr uint32_t kMainSettingsLengthAddress = 0x3100;
constexpr uint32_t kMainSettingsAddress = 0x3101;
constexpr uint32_t kPasswordStateAddress = 0x5300;
constexpr uint32_t kPasswordStateAddressK2 = 0x02;
constexpr uint32_t kPasswordAddress = 0x5302;
constexpr uint32_t kPasswordAddressK2 = 0x03;
constexpr uint32_t kCoefficientCommandK2 = 0x06;
constexpr int kK2Channel = 2;
constexpr uint32_t kCommitAddress = 0x88FFFF;
constexpr uint8_t kCommitCommand = 'U';
constexpr uint8_t kShortWriteRefused = 0xFF;
constexpr uint8_t kPasswordNeededBit = 0x02;

constexpr uint8_t kKind2Bit = 0x20;
constexpr uint8_t kKind1Bit = 0x80;
constexpr int kBroadcastAddress = 0xF0;
constexpr uint8_t kDiagsMarker = '$';
constexpr int kDiagsMarkerOffset = 12;
constexpr uint8_t kNoPasswordFill = 0x11;

constexpr uint8_t kWrongPassword = '[';
constexpr uint8_t kPasswordLocked = '\\';
constexpr uint8_t kConfigurationKeyOff = 'X';

// The controller's identification text: asked for with '1', given time to arrive, searched for "HIA".
constexpr uint8_t kIdentTextRequest = '1';
constexpr int kIdentTextBuffer = 256;
constexpr size_t kIdentTextShown = 9;

using pauses::kAfterCounterMs;
using pauses::kAfterRecordsMs;
using pauses::kBeforeRereadMs;
using pauses::kBetweenReadsMs;
using pauses::kIdentTextWaitMs;

// The value entered is ten times the factor the coefficient is scaled by; outside 5 to 20 it is a slip.
constexpr double kLowestValue = 5;
constexpr double kHighestValue = 20;
// "..." stands for the value that the last 10-litre test filling gives: 10 x 10 000 ml / measured ml.
constexpr double kMeasuredReference = 100000;
constexpr int32_t kLowestThousandths = 5000;
constexpr int32_t kHighestThousandths = 20000;

// Coefficients are fixed point with 32 fraction bits, and a record holds 40 bits of them.
constexpr long double kUnity = 4294967296.0L;
constexpr long double kRecordLimit = 1099511627776.0L;
// 100 x 2^32: the coefficient of a meter that gives exactly its nominal pulses per litre.
constexpr long double kNominalScale = 100 * kUnity;

// Kinds 1 and 2 stop recomputing a record whose change counter has reached this.
constexpr unsigned kFrozenCounter = 9999;

constexpr int kRecordWriteK1 = kNozzleRecordSize + 1;
constexpr int kCoefficientCommandSize = 6;

// Test fillings.
constexpr uint8_t kRemoteControlBit = 0x80;
constexpr uint8_t kPhaseNone = 0x00;
constexpr uint8_t kPhaseIdle = 0x10;
constexpr uint8_t kPhaseAuthorised = 0x20;
constexpr uint8_t kPhaseAuthorisedToo = 0x21;
constexpr uint8_t kPhaseFilling = 0x30;
constexpr uint8_t kPhaseFinished = 0x40;
constexpr uint8_t kPhaseFinishedToo = 0x41;
// The nozzle-state row the one dispenser fills.
constexpr int kDispenserRow = 0;

// CNG diagnostics.
constexpr uint32_t kDiagnosticsAddress = 0x29;
constexpr int kDiagnosticsChannel = 2;
constexpr int kDiagnosticsSize = 24;
constexpr int kPressureOffset = 8;
constexpr int kMassFlowOffset = 20;
// The block carries two sides; the controller kind that has it has no more.
constexpr int kDiagnosticsSides = 2;

constexpr int kDispenserNozzles = 6;

uint32_t Le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

unsigned Le16(const uint8_t* p)
{
    return static_cast<unsigned>(p[0]) | static_cast<unsigned>(p[1]) << 8;
}

void PutLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void PutLe16(uint8_t* p, unsigned v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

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

int Write(UTRKTrk& trk, uint32_t address, int channel, const uint8_t* data, int length)
{
    return RunExchange(trk, [&] { return trk.WriteBlock(address, channel, data, length); });
}

// The identification text as it arrives: the first kIdentTextBuffer - 1 bytes are kept, the rest is
// read and dropped, so it cannot be taken for the reply of the next request.
struct IdentText {
    char text[kIdentTextBuffer] = "";
    int kept = 0;
    int received = 0;

    void TakeWaiting(uint16_t port)
    {
        int waiting = PortBytesAvailable(port);
        while (waiting > 0) {
            uint8_t scratch[kIdentTextBuffer];
            const int room = kIdentTextBuffer - 1 - kept;
            uint8_t* into = room > 0 ? reinterpret_cast<uint8_t*>(text + kept) : scratch;
            const int take = std::min(waiting, room > 0 ? room : kIdentTextBuffer);
            if (PortRead(port, into, take) != 1)
                return;
            if (room > 0)
                kept += take;
            text[kept] = '\0';
            received += take;
            waiting -= take;
        }
    }
};

uint8_t ChooseSideIndex(int address)
{
    if (address == kBroadcastAddress)
        return 0;
    if (ControllerKind == 0) {
        if (SideTotal == 0 || MainSettings[1] == address)
            return 0;
        for (int k = 1; k < SideTotal; ++k)
            if (MainSettings[1 + k] == address)
                return static_cast<uint8_t>(k);
        return 0;
    }
    const uint8_t sideZeroAddress = ControllerKind == 1 ? MainSettings[2] : MainSettings[3];
    if (sideZeroAddress == address || SideTotal == 1)
        return 0;
    return 1;
}

int SendPassword(UTRKTrk& trk, const std::string& text)
{
    // atoi's reading, but with overflow defined: the number saturates and its low 16 bits are taken.
    const long number = std::strtol(text.c_str(), nullptr, 10);
    const uint16_t password = static_cast<uint16_t>(static_cast<unsigned long>(number));
    uint8_t data[2];
    if (ControllerKind == 2) {
        data[0] = static_cast<uint8_t>(password & 0xFF);
        data[1] = static_cast<uint8_t>(password >> 8);
        return Write(trk, kPasswordAddressK2, kK2Channel, data, 2);
    }
    data[0] = static_cast<uint8_t>(password / 100);
    data[1] = static_cast<uint8_t>(password % 100);
    return Write(trk, kPasswordAddress, 0, data, 2);
}

int WriteNozzleRecord(UTRKTrk& trk, int i, int32_t thousandths)
{
    switch (ControllerKind) {
    case 0:
        return Write(trk, NozzleRecordAddress(i), 0, NozzleRecords[i], kNozzleRecordSize);
    case 1: {
        // Kind 1 takes a 20th byte, the one that follows the record in the table; past the table's end, 0.
        uint8_t data[kRecordWriteK1];
        std::memcpy(data, NozzleRecords[i], kNozzleRecordSize);
        data[kNozzleRecordSize] = i + 1 < kMaxNozzles ? NozzleRecords[i + 1][0] : 0;
        return Write(trk, NozzleRecordAddress(i), 0, data, kRecordWriteK1);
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
bool PlanNozzle(const WriteRequest& request, WriteObserver& observer, PlannedWrite* plan)
{
    const int i = request.index;
    if (i < 0 || i >= kMaxNozzles || !NozzleRecordRead[i])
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
    uint8_t* record = NozzleRecords[i];
    uint8_t before[kNozzleRecordSize];
    std::memcpy(before, record, sizeof before);
    const bool frozen = ControllerKind != 0 && Le16(record + 17) >= kFrozenCounter;
    if (!frozen) {
        if (Le16(record + 14) == 0 && x == 0) {
            observer.Skipped(i, "Nozzle's pulse count per litre not set!");
            return false;
        }
        if (ComputeCoefficient(i, x) != 1) {
            observer.Skipped(i, "Wrong value entered");
            return false;
        }
    }
    std::memcpy(plan->record, record, sizeof plan->record);
    std::memcpy(record, before, sizeof before);

    if (ControllerKind == 2) {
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
void ReadBackRecord(UTRKTrk& trk, NozzleCalibration& n, WriteObserver& observer, const uint8_t* read = nullptr)
{
    const int length = RecordLength(ControllerKind);
    uint8_t held[kNozzleRecordSize];
    if (read != nullptr)
        std::memcpy(held, read, static_cast<size_t>(length));
    n.known = read != nullptr ||
              ReadBlockChecked(trk, NozzleRecordAddress(n.index), 0, length, held) == kExchangeDone;
    if (n.known) {
        std::memcpy(n.after, held, static_cast<size_t>(length));
        std::memcpy(ControllerKind == 2 ? NozzleRecordsK2[n.index] : NozzleRecords[n.index], held,
                    static_cast<size_t>(length));
    }
    // Nothing of a record not read back is known, and it is never written until read again.
    NozzleRecordRead[n.index] = n.known;
    observer.Held(n.index, n.known);
}

// A write that stopped part-way: no commit went out, so nothing sent is confirmed; the journal is to say
// what the controller holds of every record sent, not what was meant.
void ReadBackAfterStop(UTRKTrk& trk, std::vector<NozzleCalibration>* sent, WriteObserver& observer)
{
    const int length = RecordLength(ControllerKind);
    for (NozzleCalibration& n : *sent) {
        if (n.acknowledged) {
            ReadBackRecord(trk, n, observer);
            n.result = JournalResult::NotConfirmed;
            continue;
        }
        // The write whose own exchange failed stays failed, and its row keeps the text typed for another
        // "Write", unless the controller shows that it took the write after all.
        uint8_t held[kNozzleRecordSize];
        const bool read = ReadBlockChecked(trk, NozzleRecordAddress(n.index), 0, length, held) == kExchangeDone;
        const bool changed = read && std::memcmp(held, n.before, static_cast<size_t>(length)) != 0;
        n.result = changed ? JournalResult::NotConfirmed : JournalResult::Failed;
        if (changed || (read && ControllerKind == 2)) {
            // Kind 2's row was made unknown when its command failed; now it is known again.
            ReadBackRecord(trk, n, observer, held);
        }
    }
}

enum class Outcome { Written, Stop };

// On Outcome::Stop, *stopped is the key of the message that says why; it is shown once the journal has the
// lines of the nozzles sent.
Outcome WriteNozzle(UTRKTrk& trk, const PlannedWrite& plan, std::vector<NozzleCalibration>* sent,
                    WriteObserver& observer, const char** stopped)
{
    const int i = plan.index;
    uint8_t* record = NozzleRecords[i];
    uint8_t before[kNozzleRecordSize];
    std::memcpy(before, record, sizeof before);

    NozzleCalibration n;
    n.index = i;
    if (ControllerKind == 2)
        std::memcpy(n.before, NozzleRecordsK2[i], kNozzleRecordK2Size);
    else
        std::memcpy(n.before, before, sizeof before);
    std::memcpy(n.sent, plan.record, kNozzleRecordSize);
    n.thousandths = plan.thousandths;
    n.measuredMl = plan.measuredMl;
    std::memcpy(record, plan.record, sizeof before);
    const int result = WriteNozzleRecord(trk, i, plan.thousandths);
    n.acknowledged = result == kExchangeDone;
    sent->push_back(n);
    if (result != kExchangeDone) {
        // The record stays as it was: another "Write" sends the same bytes again, whether or not the
        // controller took the first ones, and never scales the coefficient twice.
        std::memcpy(record, before, sizeof before);
        if (ControllerKind == 2 && result != kExchangeRefused) {
            // A kind 2 controller scales its own coefficient by the value sent, so a command it may have
            // carried out must not be sent again: the row is unknown until read again.
            NozzleRecordRead[i] = false;
            observer.Unknown(i);
        }
        *stopped = result == kExchangeRefused ? "Please turn on the settings key"
                                              : "Cannot set parameters. Check connection";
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
bool AdvanceCommonCounter(UTRKTrk& trk)
{
    if (ControllerKind == 2)
        return true;
    uint8_t* counter = &CommonCounterRecord[1];
    const unsigned before = Le16(counter);
    PutLe16(counter, (before + 1) & 0xFFFF);
    int length = 2;
    if (ControllerKind == 1) {
        const Date today = Today();
        CommonCounterRecord[3] = today.day;
        CommonCounterRecord[4] = today.month;
        CommonCounterRecord[5] = today.year;
        length = 5;
    }
    if (Write(trk, CommonCounterAddress() + 1, 0, counter, length) != kExchangeDone) {
        // The saved value, not a decrement: a counter that wrapped to 0 goes back to what it was.
        PutLe16(counter, before);
        return false;
    }
    return true;
}

// Kinds 0 and 1: every record written and the common counter read back right after the commit; what the
// controller holds is taken as it is.
void ReadBack(UTRKTrk& trk, std::vector<NozzleCalibration>* sent, WriteObserver& observer)
{
    for (NozzleCalibration& n : *sent)
        ReadBackRecord(trk, n, observer);
    uint8_t counter[kCommonCounterRecordSize];
    const bool counterRead =
        ReadBlockChecked(trk, CommonCounterAddress(), 0, kCommonCounterRecordSize, counter) == kExchangeDone;
    const bool counterHeld = counterRead && CommonCounterHolds(ControllerKind, CommonCounterRecord, counter);
    if (counterRead)
        std::memcpy(CommonCounterRecord, counter, sizeof counter);
    CommonCounterRead = counterRead;
    observer.CounterShown(counterRead);
    for (NozzleCalibration& n : *sent)
        n.result = counterHeld && RecordConfirmed(n) ? JournalResult::Confirmed : JournalResult::NotConfirmed;
}

// Kind 2: the whole read two seconds after the commit is the read-back. The controller has scaled each
// coefficient and advanced each record's counter and the common counter once per command.
void ReadBackKind2(UTRKTrk& trk, std::vector<NozzleCalibration>* sent, WriteObserver& observer)
{
    const bool counterKnown = CommonCounterRead;
    const unsigned counterBefore = Le16(&CommonCounterRecord[1]);
    // Whatever the read does not reach is unknown now, not what was known before.
    for (const NozzleCalibration& n : *sent)
        NozzleRecordRead[n.index] = false;
    CommonCounterRead = false;
    SleepMs(kBeforeRereadMs);
    observer.Reread(trk);

    const bool counterAdvanced = counterKnown && CommonCounterRead &&
                                 CounterAdvanced(counterBefore, static_cast<unsigned>(sent->size()),
                                                 Le16(&CommonCounterRecord[1]));
    for (NozzleCalibration& n : *sent) {
        n.known = n.index < NozzleTotal && NozzleRecordRead[n.index];
        if (n.known) {
            std::memcpy(n.after, NozzleRecordsK2[n.index], kNozzleRecordK2Size);
        } else {
            NozzleRecordRead[n.index] = false;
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
void StopPartWay(UTRKTrk& trk, WriteOutcome* outcome, const char* stopped, CalibrationJournal& journal,
                 const CalibrationSite& site, WriteObserver& observer)
{
    // A kind 2 controller works out a commanded coefficient itself, and is given its time first.
    if (ControllerKind == 2)
        SleepMs(kBeforeRereadMs);
    ReadBackAfterStop(trk, &outcome->sent, observer);
    outcome->journalFailed = !Journal(journal, site, outcome->sent, observer);
    outcome->stopped = stopped;
}

NozzleState LastPolled(UTRKTrk& trk, int i)
{
    std::lock_guard<std::mutex> hold(trk.stateLock);
    return nozzleStateTable[kDispenserRow][i];
}

// The poll hold-off keeps a volume back for a poll or two while it takes a new phase at once, so just
// after a start the record can still hold the sale before this filling (a controller may show it until
// the next start). Such a volume is not this filling's: until the record's volume has moved off it, the
// filling has reported no volume yet.
uint32_t volumeBeforeStart = 0;
bool volumeReported = true;

}  // namespace

void ResetControllerState()
{
    ControllerIdentText.clear();
    ControllerKind = 0;
    IdentByte = 0;
    NozzleTotal = 0;
    SideTotal = 0;
    SideIndex = 0;
    NozzleRecordStride = 0;
    CommonCounterRead = false;
    std::memset(MainSettings, 0, sizeof MainSettings);
    std::memset(CommonCounterRecord, 0, sizeof CommonCounterRecord);
    std::memset(NozzleRecords, 0, sizeof NozzleRecords);
    std::memset(NozzleRecordsK2, 0, sizeof NozzleRecordsK2);
    std::memset(NozzleRecordRead, 0, sizeof NozzleRecordRead);
    std::memset(PasswordState, 0, sizeof PasswordState);
    PasswordStateKnown = false;
}

std::unique_ptr<UTRKTrk> MakeSingleDispenser()
{
    // The engine's shared tables as a single dispenser at index 0 needs them. Record 0's protocol type
    // stays 0, so the dispenser's constructor does not take it for UTRK; that is set below.
    std::memset(nozzleLayoutTable, 0, sizeof nozzleLayoutTable);
    uint8_t* config = dispenserConfigTable[0].bytes;
    config[1] = 1;
    std::memset(config + 2, 1, 8);  // one product number per nozzle
    config[kConfigOptionBits] = 0;
    config[117] = 0;
    config[118] = 0;

    auto dispenser = std::make_unique<UTRKTrk>(0, 1, 0, 0, 0);
    // The layout record is all zeros, so the counts and the channel map are set here directly.
    dispenser->protocol = kProtocolUtrk;
    dispenser->nozzleCount = kDispenserNozzles;
    dispenser->sideCount = 1;
    dispenser->channelMapOffset = 0;
    for (int i = 0; i < kMaxNozzles; ++i)
        dispenser->channelMap[i] = static_cast<int8_t>(i + 1);
    return dispenser;
}

bool ReadIdentification(UTRKTrk& trk, int address)
{
    // A new read may be of another controller: its password state is unknown until read.
    PasswordStateKnown = false;
    std::memset(PasswordState, 0, sizeof PasswordState);
    trk.address = address;
    return ReadBlockChecked(trk, kIdentAddress, kIdentChannel, 1, &IdentByte) == 1;
}

bool TakeKind(UTRKTrk& trk)
{
    ControllerIdentText.clear();
    if ((IdentByte & kKind2Bit) == 0) {
        ControllerKind = (IdentByte & kKind1Bit) != 0 ? 1 : 0;
        return false;
    }
    ControllerKind = 2;
    std::memset(trk.statusBlock, 0, sizeof trk.statusBlock);
    RunExchange(trk, [&] { return trk.ReadStatusBlock(); });
    return trk.statusBlock[kDiagsMarkerOffset] == kDiagsMarker;
}

bool FetchIdentText(uint16_t port, int address, std::string* shown)
{
    shown->clear();
    if ((address & 0xFF) != 0)
        SendSelect(port, address, 0);
    PortWriteByte(port, kIdentTextRequest);

    // The controller has kIdentTextWaitMs to send its text, and the wait is never cut short: a longer text
    // whose tail came after an early line end would be left on the wire to spoil the next reply.
    IdentText ident;
    const uint32_t started = MonotonicMs();
    RunSteps(
        port,
        [&] {
            ident.TakeWaiting(port);
            return MonotonicMs() - started >= kIdentTextWaitMs ? kExchangeDone : kExchangePending;
        },
        [&] { return static_cast<int>(kIdentTextWaitMs - std::min(MonotonicMs() - started, kIdentTextWaitMs)); });
    if (ident.received == 0)
        return false;

    const char* found = std::strstr(ident.text, "HIA");
    if (found == nullptr)
        return true;
    const size_t length = std::min(std::strlen(found), kIdentTextShown);
    shown->assign(found, length);
    // What the journal names the controller by: the text shown, without the spaces that pad it.
    size_t kept = length;
    while (kept > 0 && (found[kept - 1] == ' ' || found[kept - 1] == '\r' || found[kept - 1] == '\n'))
        --kept;
    ControllerIdentText.assign(found, kept);
    return true;
}

SettingsRead ReadMainSettings(UTRKTrk& trk, int address, int* reported)
{
    *reported = 0;
    std::memset(MainSettings, 0, sizeof MainSettings);
    SleepMs(kBetweenReadsMs);
    if (ReadBlockChecked(trk, kMainSettingsLengthAddress, 0, 1, &IdentByte) != 1)
        return SettingsRead::LoadError;
    const int length = IdentByte;
    if (length == 0)
        return SettingsRead::WrongLength;
    SleepMs(kBetweenReadsMs);
    if (ReadBlockChecked(trk, kMainSettingsAddress, 0, length, MainSettings) != 1)
        return SettingsRead::LoadError;
    if (ControllerKind != 2 &&
        static_cast<uint8_t>(FrameChecksum(MainSettings, length - 1)) != MainSettings[length - 1])
        return SettingsRead::WrongCrc;

    uint8_t count;
    switch (ControllerKind) {
    case 0:
        count = MainSettings[5];
        SideTotal = MainSettings[6];
        break;
    case 1:
        count = MainSettings[4];
        SideTotal = MainSettings[5];
        break;
    default:
        count = MainSettings[10];
        SideTotal = MainSettings[9];
        break;
    }
    SideIndex = ChooseSideIndex(address);
    // The controller lays out its records by its own count; there are rows for eight nozzles.
    NozzleRecordStride = count == 0 ? 1 : count;
    NozzleTotal = count > kMaxNozzles ? kMaxNozzles : count;
    *reported = count;
    return SettingsRead::Done;
}

bool ReadCommonCounter(UTRKTrk& trk)
{
    // Frames are built from the channel map, which covers exactly the nozzles shown.
    trk.nozzleCount = NozzleTotal;
    std::memset(CommonCounterRecord, 0, sizeof CommonCounterRecord);
    CommonCounterRead =
        ReadBlockChecked(trk, CommonCounterAddress(), 0, kCommonCounterRecordSize, CommonCounterRecord) == 1;
    return CommonCounterRead;
}

void ClearNozzleRecords()
{
    std::memset(NozzleRecords, 0, sizeof NozzleRecords);
    std::memset(NozzleRecordsK2, 0, sizeof NozzleRecordsK2);
    std::memset(NozzleRecordRead, 0, sizeof NozzleRecordRead);
}

bool ReadNozzleRecord(UTRKTrk& trk, int i)
{
    if (i < 0 || i >= kMaxNozzles)
        return false;
    const bool k2 = ControllerKind == 2;
    uint8_t* record = k2 ? NozzleRecordsK2[i] : NozzleRecords[i];
    const int length = k2 ? kNozzleRecordK2Size : kNozzleRecordSize;
    NozzleRecordRead[i] = ReadBlockChecked(trk, NozzleRecordAddress(i), 0, length, record) == 1;
    return NozzleRecordRead[i];
}

bool ReadPasswordState(UTRKTrk& trk)
{
    uint8_t state[kPasswordStateSize];
    const int result = ControllerKind == 2
                           ? ReadBlockChecked(trk, kPasswordStateAddressK2, kK2Channel, kPasswordStateSize, state)
                           : ReadBlockChecked(trk, kPasswordStateAddress, 0, kPasswordStateSize, state);
    PasswordStateKnown = result == kExchangeDone;
    if (!PasswordStateKnown) {
        // Unknown: the password field stays open, and a write reads the state again before anything else.
        std::memset(PasswordState, 0, sizeof PasswordState);
        return true;
    }
    std::memcpy(PasswordState, state, sizeof state);
    if (IsFilledWith(PasswordState, kPasswordStateSize, kNoPasswordFill)) {
        PasswordState[0] = 0;
        PasswordState[1] = 0;
        return false;
    }
    return true;
}

bool PasswordAsked()
{
    return (PasswordState[0] & kPasswordNeededBit) != 0;
}

long double NozzleCoefficient(int i)
{
    if (i < 0 || i >= kMaxNozzles)
        return 0;
    const uint8_t* record = ControllerKind == 2 ? NozzleRecordsK2[i] : NozzleRecords[i];
    const uint8_t whole = ControllerKind == 2 ? record[11] : record[4];
    const long double fixed = static_cast<long double>(whole) * kUnity + Le32(record);
    return fixed / kUnity;
}

unsigned NozzleChangeCounter(int i)
{
    if (i < 0 || i >= kMaxNozzles)
        return 0;
    return ControllerKind == 2 ? Le16(&NozzleRecordsK2[i][12]) : Le16(&NozzleRecords[i][17]);
}

unsigned CommonCounterValue()
{
    return Le16(&CommonCounterRecord[1]);
}

uint32_t CommonCounterAddress()
{
    return (0x40u + SideIndex) * 256u;
}

uint32_t NozzleRecordAddress(int i)
{
    if (ControllerKind == 2)
        return (0x10u + 2u * static_cast<uint32_t>(i) + SideIndex) * 256u;
    return (0x10u + static_cast<uint32_t>(i) + static_cast<uint32_t>(NozzleRecordStride) * SideIndex) * 256u;
}

bool EnteredValue(const std::string& text, int32_t measuredMl, double* x, const char** alert)
{
    *alert = nullptr;
    if (text.empty()) {
        *x = 0;
        return true;
    }
    double value;
    if (text == "...") {
        if (measuredMl == 0) {
            *alert = "Error!";
            return false;
        }
        value = kMeasuredReference / measuredMl;
    } else {
        // One reader for every kind: "10,5" is 10.5 on a Russian keyboard, and "0x10" or "10abc" are slips,
        // never 16 or 10.
        std::string trimmed;
        if (!ParseDecimalText(text, &trimmed, &value) || value == 0) {
            *alert = "Wrong value entered";
            return false;
        }
    }
    // The same bounds hold for a measured value: a stopped or full-tank filling is no 10-litre measure.
    // A NaN fails both comparisons and is skipped with the rest.
    *x = value;
    return value >= kLowestValue && value <= kHighestValue;
}

int32_t Thousandths(const std::string& text, double x)
{
    // A typed value is converted from its digits, so that 10.005 is 10005 whatever its binary form; "..."
    // has no digits of its own and is converted from x.
    std::string trimmed;
    double value;
    if (ParseDecimalText(text, &trimmed, &value))
        return ParseFixedPoint(trimmed.c_str(), 3);
    return static_cast<int32_t>(std::floor(x * 1000 + 0.5));
}

int ComputeCoefficient(int i, double x)
{
    if (ControllerKind == 2)
        return 1;
    if (i < 0 || i >= kMaxNozzles)
        return 0;
    uint8_t* record = NozzleRecords[i];
    const uint64_t a = static_cast<uint64_t>(record[4]) << 32 | Le32(record);
    const uint32_t difference = Le32(record + 10);

    // With A at 0 there is no ratio to keep (and no finite one to compute): B simply follows A.
    long double ratio = 1;
    if (difference != 0 && a != 0)
        ratio = (static_cast<long double>(difference) + a) / a;
    long double newA;
    if (x != 0) {
        newA = static_cast<long double>(a) * x / 10;
    } else {
        const unsigned pulses = Le16(record + 14);
        if (pulses == 0)
            return 0;
        newA = kNominalScale / pulses;
    }
    const long double g = std::floor(newA + 0.5L);
    const long double h = std::floor(newA * ratio + 0.5L);
    // Beyond 40 bits the record would take the value cut off, a wrong coefficient; NaN fails here too.
    if (!(g >= 0 && g < kRecordLimit && h >= 0 && h < kRecordLimit))
        return 0;

    const uint64_t newG = static_cast<uint64_t>(g);
    const uint64_t newH = static_cast<uint64_t>(h);
    PutLe32(record, static_cast<uint32_t>(newG));
    record[4] = static_cast<uint8_t>(newG >> 32);
    PutLe32(record + 5, static_cast<uint32_t>(newH));
    record[9] = static_cast<uint8_t>(newH >> 32);
    PutLe32(record + 10, static_cast<uint32_t>(newH) - static_cast<uint32_t>(newG));
    PutLe16(record + 17, (Le16(record + 17) + 1) & 0xFFFF);
    return 1;
}

WriteOutcome WriteCalibration(UTRKTrk& trk, const std::vector<WriteRequest>& requests, const std::string& password,
                              const CalibrationSite& site, WriteObserver& observer)
{
    WriteOutcome outcome;
    // A calibration that could not be shown afterwards must not happen: without the journal nothing goes out.
    CalibrationJournal journal;
    if (!requests.empty()) {
        std::string reason;
        if (!journal.Open(kJournalFileName, &reason)) {
            outcome.journalFailed = true;
            observer.JournalFailed(reason);
            return outcome;
        }
    }

    // Every row is checked, and its alert shown, before the first byte goes out.
    std::vector<PlannedWrite> plans;
    if (NozzleTotal != 0) {
        for (const WriteRequest& request : requests) {
            PlannedWrite plan;
            if (PlanNozzle(request, observer, &plan))
                plans.push_back(plan);
        }
    }
    // The common counter goes up with the records; one that was never read would go back to 1.
    if (!plans.empty() && ControllerKind != 2 && !CommonCounterRead) {
        outcome.stopped = "Cannot set parameters. Check connection";
        return outcome;
    }

    if (!PasswordStateKnown)
        ReadPasswordState(trk);
    if (!PasswordStateKnown) {
        outcome.stopped = "The password state could not be read";
        return outcome;
    }
    if (PasswordAsked() && SendPassword(trk, password) == kExchangeRefused) {
        outcome.passwordRefused = true;
        outcome.stopped = PasswordRefusalKey(trk);
        return outcome;
    }
    if (plans.empty())
        return outcome;

    // The journal gets its lines before the caller shows why a write stopped: a modal box may stand until
    // the program is ended.
    for (const PlannedWrite& plan : plans) {
        const char* stopped = nullptr;
        if (WriteNozzle(trk, plan, &outcome.sent, observer, &stopped) == Outcome::Stop) {
            StopPartWay(trk, &outcome, stopped, journal, site, observer);
            return outcome;
        }
    }
    SleepMs(kAfterRecordsMs);

    if (!AdvanceCommonCounter(trk)) {
        StopPartWay(trk, &outcome, "Error writing parameters block #2", journal, site, observer);
        return outcome;
    }
    SleepMs(kAfterCounterMs);
    observer.CounterShown(true);

    outcome.commitFailed = !Commit(trk);

    if (ControllerKind == 2)
        ReadBackKind2(trk, &outcome.sent, observer);
    else
        ReadBack(trk, &outcome.sent, observer);
    // Without the commit's answer nothing is confirmed, whatever the records read back: a controller may
    // show a value it has not stored.
    if (outcome.commitFailed)
        for (NozzleCalibration& n : outcome.sent)
            n.result = JournalResult::NotConfirmed;
    outcome.journalFailed = !Journal(journal, site, outcome.sent, observer);
    return outcome;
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

int StopFilling(UTRKTrk& trk, int i)
{
    const NozzleCommand stop{0, 0, kCommandStop};
    return RunExchange(trk, [&] { return trk.SendNozzleCommand(i, &stop); });
}

int StopOrResetFilling(UTRKTrk& trk, int i)
{
    // Both send the same stop command; an idle nozzle gets none.
    const uint8_t phase = LastPolled(trk, i).phase;
    if (phase == kPhaseAuthorised || phase == kPhaseAuthorisedToo || phase == kPhaseFilling ||
        phase >= kPhaseFinished)
        return StopFilling(trk, i);
    return kExchangeDone;
}

FillingStart StartFilling(UTRKTrk& trk, int i, bool fulltank)
{
    NozzleState state{};
    trk.PollNozzle(i, &state);
    // A start goes out only on a line that has just answered: gas must never be released on a guess.
    if ((state.status & kRemoteControlBit) == 0) {
        const int taken = RunExchange(trk, [&] { return trk.TakeRemoteControl(i); });
        // A refusal is an answer: the start that follows is refused in its turn and says so.
        if (taken != kExchangeDone && taken != kExchangeRefused)
            return FillingStart::NoAnswer;
    }
    if (state.phase > kPhaseIdle)
        StopFilling(trk, i);
    if (trk.PollNozzle(i, &state) != kExchangeDone)
        return FillingStart::NoAnswer;
    if (state.phase > kPhaseIdle)
        return FillingStart::Busy;

    trk.productCode = 0;
    const NozzleCommand start{0, fulltank ? kFullTankDoseMl : kTestDoseMl, kCommandStart};
    if (RunExchange(trk, [&] { return trk.SendNozzleCommand(i, &start); }) != kExchangeDone)
        return FillingStart::VolumeRefused;
    NoteFillingStart(trk, i);
    return FillingStart::Started;
}

void NoteFillingStart(UTRKTrk& trk, int i)
{
    volumeBeforeStart = LastPolled(trk, i).volume;
    volumeReported = volumeBeforeStart == 0;
}

FillingReport PollFilling(UTRKTrk& trk, int i)
{
    FillingReport report;
    NozzleState state{};
    if (trk.PollNozzle(i, &state) != 1)
        return report;
    report.answered = true;
    const uint8_t phase = state.phase;
    if (phase == kPhaseFilling)
        report.phase = FillingPhase::Delivering;
    else if (phase == kPhaseFinished || phase == kPhaseFinishedToo)
        report.phase = FillingPhase::Finished;
    else if (phase > kPhaseFinishedToo)
        report.phase = FillingPhase::Stopped;
    else if (phase == kPhaseNone || phase == kPhaseIdle)
        report.phase = FillingPhase::Idle;
    if (report.phase == FillingPhase::Delivering || report.phase == FillingPhase::Finished ||
        report.phase == FillingPhase::Stopped) {
        volumeReported = volumeReported || state.volume != volumeBeforeStart;
        report.volume = volumeReported ? state.volume : 0;
    }
    return report;
}

bool ReadDiagnostics(UTRKTrk& trk, int* massFlowTenths, int* pressureTenths)
{
    // Other kinds have no such block.
    if (ControllerKind != 2 || SideIndex >= kDiagnosticsSides)
        return false;
    uint8_t block[kDiagnosticsSize];
    const int result = RunExchange(
        trk, [&] { return trk.ReadBlock(kDiagnosticsAddress, kDiagnosticsChannel, kDiagnosticsSize, block); });
    if (result != kExchangeDone)
        return false;
    *massFlowTenths = static_cast<int>(Le16(&block[kMassFlowOffset + 2 * SideIndex]));
    *pressureTenths = static_cast<int>(Le16(&block[kPressureOffset + 2 * SideIndex]));
    return true;
}

std::string SavedPortName()
{
    char saved[TIniReader::kMaxValue + 1] = "";
    TIniReader reader;
    reader.Load(kSettingsFile);
    if (reader.ReadString(kSavedPortSection, kSavedPortKey, saved, sizeof saved) != 1)
        return std::string();
    return saved;
}

int ProbeIdentification(uint16_t port, int address, int timeoutMs, uint8_t* ident)
{
    if ((address & 0xFF) == 0)
        return kExchangeTimeout;
    // The same frames as the identification read; only the wait for the reply is shorter.
    uint8_t frame[kRequestFrameSize];
    BuildBlockRequest(frame, false, kIdentAddress, 0, 1);
    // A request that could not go out (a TCP connection that cannot be made) is not waited for.
    if (SendSelect(port, address, kSelectReadBlock | kIdentChannel) != PortWriteResult::Sent ||
        PortWrite(port, frame, kRequestFrameSize) != PortWriteResult::Sent)
        return kProbeNotSent;
    const uint32_t started = MonotonicMs();
    const uint32_t timeout = static_cast<uint32_t>(std::max(timeoutMs, 0));
    auto left = [&] { return static_cast<int>(timeout - std::min(MonotonicMs() - started, timeout)); };
    return RunSteps(
        port,
        [&] {
            if (PortBytesAvailable(port) >= 2) {
                uint8_t reply[2];
                if (PortRead(port, reply, 2) != 1)
                    return kExchangeBadReply;
                if (static_cast<uint8_t>(FrameChecksum(reply, 1)) != reply[1])
                    return kExchangeInvalid;
                *ident = reply[0];
                return kExchangeDone;
            }
            return left() == 0 ? kExchangeTimeout : kExchangePending;
        },
        left);
}

int KindOfIdent(uint8_t ident)
{
    if ((ident & kKind2Bit) != 0)
        return 2;
    return (ident & kKind1Bit) != 0 ? 1 : 0;
}
