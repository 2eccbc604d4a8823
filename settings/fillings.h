// The test fillings record: a CSV file beside the calibration journal that gets one line for every test
// filling that ended, whichever program ran it, kept by the journal's rules (a header line written once,
// lines only appended, each on the disk before the program goes on).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

// In the working directory, beside the journal.
constexpr char kFillingsFileName[] = "dspcal-fillings.csv";
// The first line of a new record (without its line end).
constexpr char kFillingsHeader[] = "time,port,address,kind,ident,nozzle,dose_ml,volume_ml,end";

// How a test filling ended: the controller finished it or it was stopped (by the operator, the controller or
// an interrupted dspctl), its line went silent, or dspctl stopped it because its volume stood still.
enum class FillingEnd { Finished, Stopped, NoAnswer, Stalled };
// "finished", "stopped", "no answer", "stalled".
const char* FillingEndText(FillingEnd end);
// The end a text names; false for any other text.
bool ParseFillingEnd(const std::string& text, FillingEnd* end);

struct FillingRecord {
    std::time_t time = 0;
    std::string port;
    int address = 0;  // written in hexadecimal, as the journal writes it
    int kind = 0;
    std::string ident;
    int nozzle = 0;  // 1..8
    int32_t doseMl = 0;
    uint32_t volumeMl = 0;  // the last volume the controller reported for this filling
    FillingEnd end = FillingEnd::Finished;
};

// One line of the record with its line end, quoted as the journal's lines are.
std::string FillingLine(const FillingRecord& record);

// Appends record's line to the file at path (made with its header when there is none) and returns once it
// is on the disk; false with the reason.
bool AppendFilling(const std::string& path, const FillingRecord& record, std::string* reason);
