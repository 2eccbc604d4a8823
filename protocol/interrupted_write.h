// A "Write" cut off by a crash or a kill: before its first byte, the record of what it is about to change goes
// on the disk (settings/write_intent.h); once its journal lines are there, the record goes. A record left
// behind is settled by the next start of either program in the folder: every nozzle the write may have
// changed gets its journal line, "not confirmed", with what the controller then holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/calibration.h"
#include "protocol/controller.h"
#include "protocol/trk.h"
#include "settings/write_intent.h"

// A nozzle about to be written, as the record takes it: row index with its record as last read, the record
// to be sent (kinds 0 and 1) or the command's value (kind 2), and the test filling the value came from.
NozzleCalibration PlannedNozzle(const Controller& controller, int index, const uint8_t* sent, int32_t thousandths,
                                int32_t measuredMl);

// The record of one write, held while the write runs.
class PendingWrite {
public:
    // Puts on the disk what the write is about to change, before its first byte. false when it cannot: then
    // nothing may be sent, and observer.JournalFailed has been told why.
    bool Begin(const CalibrationSite& site, const std::vector<NozzleCalibration>& intended, WriteObserver& observer);
    // Called as the write ends, once its journal lines are on the disk (or when nothing it sent could change
    // the controller): the record goes. When outcome says the journal failed, it stays for the next start to
    // settle; a record that could not be cleared counts as a failed journal (observer told).
    void End(WriteOutcome* outcome, WriteObserver& observer);

private:
    WriteIntentFile file_;
};

enum class Settling {
    Nothing,     // no write was cut off here
    InProgress,  // another program's write is running in this folder now; left to it
    Settled,     // its nozzles are in the journal, the record is gone
    Failed,      // the journal or the record could not be written; the record stays for the next start
};
struct SettledWrite {
    Settling result = Settling::Nothing;
    bool read = false;    // Settled: the controller was read, and the lines say what it holds
    std::string nozzles;  // Settled: the rows journalled, from 1, comma-separated
    std::string reason;   // Failed: why
};

// Settles a write that a crash or a kill cut off in folder (empty: the working folder), where the journal is:
// opens the port it recorded, reads the controller there through trk (its port and address are given back
// afterwards), journals each nozzle and clears the record. Bounded by the read's own time-outs; what is read
// is not kept.
SettledWrite SettleInterruptedWrite(UTRKTrk& trk, const std::string& folder);
// The catalogue key of what a front end tells; nullptr when there is nothing to tell (Nothing, InProgress).
const char* SettledWriteKey(const SettledWrite& settled);
