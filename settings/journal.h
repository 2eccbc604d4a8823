// The calibration journal: a CSV file that gets one line for each nozzle whose coefficient "Write" sent,
// appended whole and on the disk before the program goes on, and never rewritten.
#pragma once
#include <ctime>
#include <string>

#include "settings/csv.h"

// In the working directory, beside port.out.
constexpr char kJournalFileName[] = "dspcal-journal.csv";
// The first line of a new journal (without its line end).
constexpr char kJournalHeader[] =
    "time,port,address,kind,ident,nozzle,old_coefficient,new_coefficient,old_counter,new_counter,"
    "measured_litres,result";

enum class JournalResult { Confirmed, NotConfirmed, Failed };
// "confirmed", "not confirmed", "failed".
const char* JournalResultText(JournalResult result);

struct JournalEntry {
    std::time_t time = 0;
    std::string port;
    std::string address;
    int kind = 0;
    std::string ident;
    int nozzle = 0;  // 1..8
    std::string oldCoefficient;
    std::string newCoefficient;  // empty when what the controller holds is not known
    long oldCounter = -1;        // -1: not known (an empty field)
    long newCounter = -1;
    std::string measuredLitres;  // empty unless the value came from a test filling
    JournalResult result = JournalResult::Failed;
};

// Local time with its offset from UTC, as ISO 8601 writes it: 2026-12-13T14:05:09+03:00.
std::string IsoLocalTime(std::time_t t);
// A date as ISO 8601 writes it (2026-12-13), a real one, in days since 1970-01-01; false for anything else.
bool ParseIsoDate(const std::string& text, long long* days);
// A time stamp as IsoLocalTime writes it, exactly, back to seconds since 1970 (UTC); false for anything else.
bool ParseIsoLocalTime(const std::string& text, long long* seconds);
// One line of the journal with its line end. Fields holding a comma or a quote are quoted (RFC 4180);
// anything but printable ASCII becomes '?', so a line is one line and valid UTF-8 whatever it carries.
std::string JournalLine(const JournalEntry& entry);

// The journal file, open for appending.
class CalibrationJournal {
public:
    // Opens path for appending; a new or empty file gets the header line first, and a last line that
    // a crash left without its end is ended, so that the next line starts on a line of its own.
    // false, with the reason in *reason, when the file cannot be written.
    bool Open(const std::string& path, std::string* reason) { return file.Open(path, kJournalHeader, reason); }
    // Appends line in one piece and returns once it is on the disk; false with the reason.
    bool Append(const std::string& line, std::string* reason) { return file.Append(line, reason); }
    bool IsOpen() const { return file.IsOpen(); }
    void Close() { file.Close(); }

private:
    AppendOnlyCsv file;
};
