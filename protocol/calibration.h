// What a calibration needs to know about the controller beyond single exchanges: reads whose checksum is
// checked and asked for again, the coefficient and change counter in a nozzle record, whether the
// controller holds what a "Write" meant it to hold, and the journal line that says so.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "protocol/trk.h"
#include "settings/journal.h"

// A block whose reply fails its checksum is asked for this many more times before the read counts as failed.
constexpr int kChecksumRetries = 2;

// ReadBlock run to its end; a reply that came but failed its checksum (kExchangeInvalid) is asked for again,
// up to kChecksumRetries times. Any other failure is returned at once: asking again mends no time-out, and
// a read refused before anything was sent would only be refused again.
ExchangeResult ReadBlockChecked(Trk& trk, uint32_t blockAddress, int channel, int length, uint8_t* out);

// Nozzle records: 19 bytes on kinds 0 and 1, 15 on kind 2.
constexpr int kRecordBytes = 19;
constexpr int kRecordBytesK2 = 15;
int RecordLength(int kind);
// The 40-bit fixed-point coefficient (32 fraction bits) and the change counter of a record.
uint64_t RecordCoefficient(int kind, const uint8_t* record);
unsigned RecordChangeCounter(int kind, const uint8_t* record);
// Kind 0 records keep no change counter; kind 2 records no pulses per litre (kinds 0 and 1: bytes 14-15).
bool RecordHasChangeCounter(int kind);
bool RecordHasPulses(int kind);
// The pulses per litre of a whole record of the kind; 0 where the kind has none.
unsigned RecordPulses(int kind, const uint8_t* record);
// A record's length of bytes, 0xFF where a named field (coefficient, pulses, change counter) stands.
std::vector<uint8_t> RecordFieldMask(int kind);

// The common counter record: byte 0 unused, the counter in bytes 1-2 and, on the kinds whose records keep
// a change counter, the date it last moved in bytes 3-5 (day, month, two-digit year).
unsigned CommonCounterOf(const uint8_t* record);
bool CommonCounterHasDate(int kind);
// The date as "DD.MM.YY".
std::string CommonCounterDateText(const uint8_t* record);
// The record's six bytes, 0xFF where the counter and (where the kind keeps one) the date stand.
std::vector<uint8_t> CommonCounterFieldMask(int kind);

// Byte 0 of the password state block has this bit set when the controller asks for a password.
constexpr uint8_t kPasswordNeededBit = 0x02;
bool PasswordStateAsks(const uint8_t* block);

// The main settings block: where the nozzle count and the side count stand, by kind. Kinds 0 and 1 end the
// block in its checksum (FrameChecksum of the bytes before it); kind 2 has none.
int MainSettingsNozzleCountOffset(int kind);
int MainSettingsSideCountOffset(int kind);
bool MainSettingsHasChecksum(int kind);
bool MainSettingsChecksumHolds(const uint8_t* block, int length);
// The coefficient as the window shows it after its "* ": "%f".
std::string CoefficientText(uint64_t coefficient);

// Kind 2 scales its coefficient itself by thousandths / 10 000: true when now is that, within the
// controller's rounding (less than one unit of the last bit either way).
bool ScaledAsCommanded(uint64_t before, int32_t thousandths, uint64_t now);
// A change counter that went up by steps: wrapping at 16 bits, or held at 0xFFFF by a controller that stops there.
bool CounterAdvanced(unsigned before, unsigned steps, unsigned now);
// Kinds 0 and 1: the common counter record read back holds the bytes written (kind 0 the counter, kind 1 the
// counter and the date).
bool CommonCounterHolds(int kind, const uint8_t* written, const uint8_t* read);

// One nozzle of a "Write", from the record as it was to what the controller holds afterwards.
struct NozzleCalibration {
    int index = 0;                          // row 0..7
    uint8_t before[kRecordBytes] = {};      // the record as read before the write
    uint8_t sent[kRecordBytes] = {};        // kinds 0 and 1: the record written
    int32_t thousandths = 0;                // kind 2: the value of the command
    int32_t measuredMl = 0;                 // the test filling the value came from ("..."); 0: typed
    bool acknowledged = false;              // the controller accepted the write
    bool known = false;                     // after holds what the controller holds (read back)
    uint8_t after[kRecordBytes] = {};
    JournalResult result = JournalResult::Failed;
};

// Kinds 0 and 1: whether the record read back is the record sent.
bool RecordConfirmed(const NozzleCalibration& n);
// Kind 2: whether the record read back is the command's result with its change counter advanced.
bool Kind2RecordConfirmed(const NozzleCalibration& n);

// What a journal line says besides the nozzle: when, where, which controller.
struct CalibrationSite {
    std::time_t time = 0;
    std::string port;
    int address = 0;  // shown as the window's address field takes it, in hexadecimal
    int kind = 0;
    std::string ident;
    // The folder of the journal and of the record of a write in progress; empty: the working folder.
    std::string folder;
};

// name inside folder (empty: the working folder).
std::string InSiteFolder(const CalibrationSite& site, const char* name);

JournalEntry CalibrationEntry(const CalibrationSite& site, const NozzleCalibration& n);
