// What is known of the controller last read: its kind, main settings and sides, nozzle records, the common
// counter and the password state, with the record addresses and the coefficient arithmetic on them. Both
// programs drive one controller at a time, so this is kept once for the process. controller.h has the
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

// Poll replies are awaited this many 55 ms units.
constexpr uint16_t kControllerPollTimeoutUnits = 4;
// The password field's starting value.
constexpr char kDefaultPassword[] = "5173";

extern int ControllerKind;
extern uint8_t IdentByte;
extern uint8_t MainSettings[kMainSettingsSize];
extern uint8_t NozzleTotal;
extern uint8_t SideTotal;
extern uint8_t SideIndex;
// Nozzles per side as the controller counts them when it lays out its records (may exceed NozzleTotal,
// which is limited to eight rows); record addresses of kinds 0 and 1 must use this.
extern uint8_t NozzleRecordStride;
extern uint8_t CommonCounterRecord[kCommonCounterRecordSize];
extern uint8_t NozzleRecords[kMaxNozzles][kNozzleRecordSize];
extern uint8_t NozzleRecordsK2[kMaxNozzles][kNozzleRecordK2Size];
// Whether the last read got record i and the common counter record. A record or counter never got from the
// controller must not be written back: its bytes would be the zeros it was cleared to.
extern bool NozzleRecordRead[kMaxNozzles];
extern bool CommonCounterRead;
extern uint8_t PasswordState[kPasswordStateSize];
// Whether PasswordState was read from the controller now addressed. Every read starts without it, and a
// write never goes out on the word of another controller's (or a failed read's) password state.
extern bool PasswordStateKnown;
// The password state block exactly as the controller sent it (PasswordState has a no-password block's first
// two bytes cleared); zeros when it was not read.
extern uint8_t PasswordStateBlock[kPasswordStateSize];
// The controller's identification text as the last read got it; empty when it gave none.
extern std::string ControllerIdentText;

// Puts everything above back to its start-up value.
void ResetControllerState();

// Coefficient of nozzle i from its record as last read or written.
long double NozzleCoefficient(int i);
// The change counter of nozzle i (kinds 1 and 2).
unsigned NozzleChangeCounter(int i);
// The common counter, and its date (kinds 1 and 2) as day, month, two-digit year.
unsigned CommonCounterValue();
// Controller addresses of the records.
uint32_t CommonCounterAddress();
uint32_t NozzleRecordAddress(int i);

// ---- The coefficient arithmetic.

// The value x from the text typed over a coefficient ("..." stands for 10 x 10 000 ml / measuredMl; any
// other text must be a plain decimal, ParseDecimalText). false when the nozzle is to be skipped; *alert then
// names the message to show, or stays nullptr for a value silently out of the 5 to 20 range.
bool EnteredValue(const std::string& text, int32_t measuredMl, double* x, const char** alert);
// The kind 2 command's value in thousandths.
int32_t Thousandths(const std::string& text, double x);
// Recomputes record i of kinds 0 and 1 from the entered value x (10 keeps the coefficient; 0 takes it from
// the pulses per litre). 1 done (kind 2: nothing to do); 0 when the result does not fit the record, which
// is then left as it was.
int ComputeCoefficient(int i, double x);
