// What is known of the controller last read: its kind, main settings and sides, nozzle records, the common
// counter and the password state, with the record addresses and the coefficient arithmetic on them. Each
// connection keeps its own (ControllerSession); only the controller module's own files change what it holds
// (controller_private.h), and the front ends read it through the members below. controller.h has the
// exchanges that fill and write it.
#pragma once

#include <cstdint>
#include <string>

constexpr int kMaxNozzles = 8;
constexpr int kMainSettingsSize = 256;
constexpr int kCommonCounterRecordSize = 6;
constexpr int kNozzleRecordSize = 19;
constexpr int kNozzleRecordK2Size = 15;
constexpr int kPasswordStateSize = 16;

// The password field's starting value.
constexpr char kDefaultPassword[] = "5173";

// What a read fills in and a write changes, as the controller module keeps it.
struct ControllerMemory {
    int ControllerKind = 0;
    uint8_t IdentByte = 0;
    uint8_t MainSettings[kMainSettingsSize] = {};
    uint8_t NozzleTotal = 0;
    uint8_t SideTotal = 0;
    uint8_t SideIndex = 0;
    // Nozzles per side as the controller counts them when it lays out its records (may exceed NozzleTotal,
    // which is limited to eight rows); record addresses of kinds 0 and 1 must use this.
    uint8_t NozzleRecordStride = 0;
    uint8_t CommonCounterRecord[kCommonCounterRecordSize] = {};
    uint8_t NozzleRecords[kMaxNozzles][kNozzleRecordSize] = {};
    uint8_t NozzleRecordsK2[kMaxNozzles][kNozzleRecordK2Size] = {};
    // Whether the last read got record i and the common counter record. A record or counter never got from
    // the controller must not be written back: its bytes would be the zeros it was cleared to.
    bool NozzleRecordRead[kMaxNozzles] = {};
    bool CommonCounterRead = false;
    uint8_t PasswordState[kPasswordStateSize] = {};
    // Whether PasswordState was read from the controller now addressed. Every read starts without it, and a
    // write never goes out on the word of another controller's (or a failed read's) password state.
    bool PasswordStateKnown = false;
    // The password state block exactly as the controller sent it (PasswordState has a no-password block's
    // first two bytes cleared); zeros when it was not read.
    uint8_t PasswordStateBlock[kPasswordStateSize] = {};
    // The controller's identification text as the last read got it; empty when it gave none.
    std::string ControllerIdentText;
    // Whether an exchange of the last read timed out or got a malformed reply. The records it did get came
    // whole and valid, but a write still reads each one it computes from again first.
    bool ReadHadLineFault = false;
};

namespace controller_parts {
struct MemoryAccess;
}

class Controller {
public:
    int ControllerKind() const { return memory_.ControllerKind; }
    // The identification byte; after the main settings are read, the length of their block.
    uint8_t IdentByte() const { return memory_.IdentByte; }
    // Rows shown: at most eight, and at least one once the records are read.
    uint8_t NozzleTotal() const { return memory_.NozzleTotal; }
    uint8_t SideTotal() const { return memory_.SideTotal; }
    // The side addressed, from 0.
    uint8_t SideIndex() const { return memory_.SideIndex; }
    const std::string& ControllerIdentText() const { return memory_.ControllerIdentText; }

    // The main settings block as read (IdentByte bytes of it).
    const uint8_t* MainSettings() const { return memory_.MainSettings; }
    // Record i as last read or written: RecordLength(ControllerKind()) bytes; nullptr outside the rows.
    const uint8_t* NozzleRecord(int i) const;
    bool NozzleRecordRead(int i) const;
    const uint8_t* CommonCounterRecord() const { return memory_.CommonCounterRecord; }
    bool CommonCounterRead() const { return memory_.CommonCounterRead; }
    // The password state as the window acts on it, and the block as the controller sent it.
    const uint8_t* PasswordState() const { return memory_.PasswordState; }
    const uint8_t* PasswordStateBlock() const { return memory_.PasswordStateBlock; }
    bool PasswordStateKnown() const { return memory_.PasswordStateKnown; }

    // Coefficient of nozzle i from its record.
    long double NozzleCoefficient(int i) const;
    // Kinds 1 and 2 keep a change counter per nozzle and a date with the common counter; kind 0 neither.
    bool HasChangeCounter() const;
    unsigned NozzleChangeCounter(int i) const;
    unsigned CommonCounterValue() const;
    // The common counter's date as "DD.MM.YY" (kinds 1 and 2).
    std::string CommonCounterDate() const;
    // Controller addresses of the records.
    uint32_t CommonCounterAddress() const;
    uint32_t NozzleRecordAddress(int i) const;

    // Forgets everything read: the state of a program just started.
    void Reset() { memory_ = ControllerMemory(); }

private:
    // The controller module's own files write through this (controller_private.h).
    friend struct controller_parts::MemoryAccess;
    ControllerMemory memory_;
};

// ---- The coefficient arithmetic.

// The value x from the text typed over a coefficient ("..." stands for 10 x 10 000 ml / measuredMl; any
// other text must be a plain decimal, ParseDecimalText). false when the nozzle is to be skipped; *alert then
// names the message to show, or stays nullptr for a value silently out of the 5 to 20 range.
bool EnteredValue(const std::string& text, int32_t measuredMl, double* x, const char** alert);
// The kind 2 command's value in thousandths.
int32_t Thousandths(const std::string& text, double x);
// Recomputes a record of kinds 0 and 1 (kNozzleRecordSize bytes) from the entered value x (10 keeps the
// coefficient; 0 takes it from the pulses per litre). false when the result does not fit the record, which
// is then left as it was.
bool ComputeCoefficient(uint8_t* record, double x);
