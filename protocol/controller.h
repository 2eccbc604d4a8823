// The controller as the window and dspctl know it: identification and kind, main settings and sides, nozzle
// records, the common counter, password state, the coefficient arithmetic and its range rules, the write
// sequence (password, records, counter, commit, read-back, journal), test fillings and CNG diagnostics.
// What was last read is kept in controller_state.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "protocol/calibration.h"
#include "protocol/controller_state.h"
#include "protocol/trk.h"
#include "settings/journal.h"
#include "settings/saved_port.h"

// The one UTRK dispenser at table index 0, address 1, in tables, which are first set up as it needs them.
std::unique_ptr<UTRKTrk> MakeSingleDispenser(EngineTables& tables);

// ---- Reading, in the order a read goes: identification, kind, main settings, counter, records, password.

// Reads the identification byte of the controller at address; false: no connection.
bool ReadIdentification(UTRKTrk& trk, Controller& controller, int address);
// Takes the kind from the identification byte; kind 2 reads its status block too. true when that block says
// the controller has CNG diagnostics (and an identification text).
bool TakeKind(UTRKTrk& trk, Controller& controller);
// Asks the controller for its identification text. false when nothing came at all; otherwise *shown is the
// part from "HIA" as shown (empty when there is none), and ControllerIdentText that part without padding.
bool FetchIdentText(Controller& controller, uint16_t port, int address, std::string* shown);

enum class SettingsRead { Done, LoadError, WrongLength, WrongCrc };
// Main settings: sides, the side addressed, nozzle count (NozzleTotal at most eight; *reported what the
// controller says).
SettingsRead ReadMainSettings(UTRKTrk& trk, Controller& controller, int address, int* reported);
// The engine's frames cover the nozzles shown; then the common counter record. Sets CommonCounterRead.
bool ReadCommonCounter(UTRKTrk& trk, Controller& controller);
// Clears every record, then reads record i of the NozzleTotal ones (one call per row).
void ClearNozzleRecords(Controller& controller);
bool ReadNozzleRecord(UTRKTrk& trk, Controller& controller, int i);
// Password state; true when the controller asks for a password.
bool ReadPasswordState(UTRKTrk& trk, Controller& controller);

// What a whole "Read.." tells its front end as it goes, one call per step in the read's order.
class ReadObserver {
public:
    virtual ~ReadObserver() = default;
    // The identification byte came (answered) or not; nothing more is read without it.
    virtual void Identified(bool answered) = 0;
    // Kind 2: whether its status block reports CNG diagnostics, and then the identification text as shown
    // (textCame false: nothing came within its pause).
    virtual void Diagnostics(bool reported, bool textCame, const std::string& shown) = 0;
    // The main settings are read: rows is the number of nozzle rows to show (0 to 8), reported what the
    // controller says it has.
    virtual void Rows(int rows, int reported) = 0;
    virtual void CounterRead(bool read) = 0;
    virtual void NozzleRead(int i, bool read) = 0;
    virtual void PasswordRead(bool asked) = 0;
    // done of total exchanges are over (total grows once the main settings say how many rows there are).
    virtual void Progress(int /*done*/, int /*total*/) {}
    // Asked between exchanges: true ends the read there, after the exchange in flight, with nothing more sent.
    virtual bool Cancelled() { return false; }
};

enum class ReadOutcome { Done, NoConnection, SettingsLoadError, WrongLength, WrongCrc, Cancelled };
struct ReadScope {
    bool identText = true;  // kind 2's identification text (it only names the controller)
    bool records = true;    // the common counter, the nozzle records and the password state
};
// The whole "Read.." in its order and with its pauses: identification, kind (and kind 2's status block and
// text), main settings, then (scope.records) the common counter, every row's record (at least one: a
// controller reporting no nozzle still has row 1 read) and the password state.
ReadOutcome ReadController(UTRKTrk& trk, Controller& controller, uint16_t port, int address,
                           ReadObserver& observer, ReadScope scope = ReadScope());
// The catalogue key that says why a read ended early; nullptr for Done.
const char* ReadOutcomeKey(ReadOutcome outcome);
// Every row's total (8 BCD digits, no unit assumed), after a read: read[i] false where it did not come.
// true when all came.
bool ReadNozzleTotals(UTRKTrk& trk, Controller& controller, uint32_t* totals, bool* read);
bool PasswordAsked(const Controller& controller);

// ---- Writing.

// One nozzle the operator typed over: its row, the text, and the test filling it may refer to.
struct WriteRequest {
    int index = 0;
    std::string text;
    int32_t measuredMl = 0;
};

// What the writer tells its caller as it goes, one call per step in the write's order.
class WriteObserver {
public:
    virtual ~WriteObserver() = default;
    // A nozzle skipped with a message (catalogue key).
    virtual void Skipped(int index, const char* key) = 0;
    // Record index now holds what was written (kinds 0, 1) or the command was carried out (kind 2).
    virtual void Written(int index) = 0;
    // Kind 2: a command that may have been carried out failed; the row is unknown until read again.
    virtual void Unknown(int index) = 0;
    // CommonCounterRecord holds what went out (known true), or after the read-back what the controller holds
    // (known false: nothing).
    virtual void CounterShown(bool known) = 0;
    // Kinds 0 and 1 after the commit: what the controller holds of a record (known false: nothing).
    virtual void Held(int index, bool known) = 0;
    // Kind 2 after the commit: read everything again (the window's own "Read..") at the bus address the
    // write went to.
    virtual void Reread(UTRKTrk& trk, int address) = 0;
    // The journal could not be opened or written.
    virtual void JournalFailed(const std::string& reason) = 0;
    // done of total steps are over (the password, each nozzle, the counter, the commit, the read-back).
    virtual void Progress(int /*done*/, int /*total*/) {}
};

// Why a write ended before its end.
enum class WriteStop {
    None,
    PasswordStateUnknown,  // the password state could not be read: nothing sent
    PasswordRefused,       // nothing written
    SettingsKeyOff,        // a record or command refused
    NoConnection,          // a record or command unanswered, or a counter never read
    CounterFailed,         // the common counter's write failed: no commit
};
// The catalogue key that says why (PasswordRefused has the controller's own reasons: PasswordRefusalKey).
const char* WriteStopKey(WriteStop stop);

struct WriteOutcome {
    WriteStop stop = WriteStop::None;
    // Catalogue key of the message that says why the write ended early (WriteStopKey, or the password's
    // refusal reason); nullptr when it ran to its end or wrote nothing.
    const char* stopped = nullptr;
    // True when the controller refused the password (stopped then names the reason, if it gave one).
    bool passwordRefused = false;
    bool journalFailed = false;
    // The commit went unanswered or was refused: nothing sent is confirmed.
    bool commitFailed = false;
    // The nozzles sent, in order, each with its result as the journal has it.
    std::vector<NozzleCalibration> sent;
};

// The whole "Write": the journal opened and the record of what is about to change on the disk
// (interrupted_write.h) before the first byte when anything is to be written, the password
// if asked for, every request's record or command, the common counter, the commit, the read-back and one
// journal line per nozzle sent.
WriteOutcome WriteCalibration(UTRKTrk& trk, Controller& controller, const std::vector<WriteRequest>& requests,
                              const std::string& password, const CalibrationSite& site, WriteObserver& observer);
// Comma-separated rows (from 1) the controller did not confirm; empty when all were.
std::string UnconfirmedNozzles(const std::vector<NozzleCalibration>& sent);
// Asks the controller why it refused the password: the catalogue key of the reason, or nullptr.
const char* PasswordRefusalKey(UTRKTrk& trk);

// ---- Test fillings.

constexpr int32_t kTestDoseMl = 10000;
constexpr int32_t kFullTankDoseMl = 500000;

// The poll hold-off keeps a volume back for a poll or two while it takes a new phase at once, so just after a
// start the record can still hold the sale before this filling (a controller may show it until the next
// start). Such a volume is not this filling's: until the record's volume has moved off it, the filling has
// reported no volume yet. One per filling followed, kept by whoever follows it.
struct FillingStartVolume {
    uint32_t before = 0;
    bool reported = true;
    // The nozzle whose phase in the table is not its filling's: from the start until a poll answers, and
    // again from a poll that went unanswered (a controller whose replies are lost still hears and carries
    // out commands, and may be delivering). -1: none.
    int phaseUnknownNozzle = -1;
};

enum class FillingStart { Started, Busy, VolumeRefused, NoAnswer };
// Takes remote control if needed, stops what runs, and starts a 10-litre (or full-tank) filling. NoAnswer:
// the remote-control request or the poll just before the start went unanswered, and no start was sent.
FillingStart StartFilling(UTRKTrk& trk, int i, bool fulltank, FillingStartVolume* volume);
// The running nozzle's button pressed again: stop a delivery, reset a finished one; an idle nozzle gets
// nothing. A nozzle whose last poll since the start went unanswered gets the stop whatever it last said: it
// may be delivering. Returns the stop command's result, or kExchangeDone when none was needed.
// filling: what the polls of the filling followed found (nullptr: nothing is followed).
ExchangeResult StopOrResetFilling(UTRKTrk& trk, int i, const FillingStartVolume* filling = nullptr);
// Sends the stop command.
ExchangeResult StopFilling(UTRKTrk& trk, int i);

enum class FillingPhase { Delivering, Finished, Stopped, Idle, Other };
struct FillingReport {
    bool answered = false;
    FillingPhase phase = FillingPhase::Other;
    uint32_t volume = 0;  // millilitres of this filling (0 until it has moved off the last sale's)
};
// The volume a filling started with: until the record's volume moves off it, it belongs to the sale before.
void NoteFillingStart(UTRKTrk& trk, int i, FillingStartVolume* volume);
// Polls nozzle i once.
FillingReport PollFilling(UTRKTrk& trk, int i, FillingStartVolume* volume);
// The poll hold-off can keep a volume back for two polls after the phase has turned, so an ended filling's
// volume is final once this many polls in a row have reported it.
constexpr int kSettledPolls = 3;

// ---- CNG diagnostics (kind 2).

// Mass flow and pressure of the addressed side in tenths; false when the controller has none or did not answer.
bool ReadDiagnostics(UTRKTrk& trk, const Controller& controller, int* massFlowTenths, int* pressureTenths);

// ---- The programs around the controller.

// One identification read at address answered within timeoutMs (the frames of ReadIdentification, a shorter
// wait): kExchangeDone with *ident, kExchangeTimeout, kExchangeInvalid for a reply failing its checksum, or
// kProbeNotSent when the request could not go out at all (the line is gone: asking the next address would
// only wait again).
constexpr ExchangeResult kProbeNotSent = ExchangeResult::NotSent;
ExchangeResult ProbeIdentification(uint16_t port, int address, int timeoutMs, uint8_t* ident);
// The controller kind an identification byte names.
int KindOfIdent(uint8_t ident);
