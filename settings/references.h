// The references record: a CSV file beside the test fillings record that gets one line for each reading of the
// reference standard (a scale or a master meter) taken for a finished test filling, and one line for each
// adjustment computed from such readings, kept by the journal's rules (a header line written once, lines only
// appended, locked while appended to, each on the disk before the program goes on).
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "settings/verification_settings.h"

// In the working directory, beside the journal.
constexpr char kReferencesFileName[] = "dspcal-references.csv";
// The first line of a new record (without its line end).
constexpr char kReferencesHeader[] =
    "time,record,port,address,nozzle,filling_time,volume_ml,reference_ml,error_percent,mpe_percent,verdict,"
    "last_filling_time,fillings,value,standard_name,standard_serial,standard_certificate,standard_valid_until,"
    "engineer";
constexpr size_t kReferencesColumns = 19;

// reference: the standard's reading for one finished filling; adjustment: the value a coefficient write took
// from the references of several.
enum class ReferenceRecord { Reference, Adjustment };

struct ReferenceLine {
    std::time_t time = 0;  // written; read back, timeText holds it
    std::string timeText;
    ReferenceRecord record = ReferenceRecord::Reference;
    std::string port;
    int address = 0;  // hexadecimal in the file, as the journal writes it
    int nozzle = 0;
    // reference: the filling (its time stamp as the fillings record has it), its final volume, the reading in
    // millilitres, the error in hundredths of a percent, the permitted error in force and the verdict.
    std::string fillingTime;
    uint32_t volumeMl = 0;
    long long referenceMl = 0;
    long long errorHundredths = 0;
    int mpeHundredths = 0;
    bool within = false;
    // adjustment: the fillings the value came from (the first is fillingTime), how many, and the value as the
    // coefficient write takes it ("10.152").
    std::string lastFillingTime;
    int fillings = 1;
    std::string value;
    ReferenceStandard standard;
    std::string engineer;
};

// "within" / "outside" and "reference" / "adjustment".
const char* VerdictText(bool within);
const char* ReferenceRecordText(ReferenceRecord record);

// One line of the record with its line end.
std::string ReferenceCsvLine(const ReferenceLine& line);
// The fields of one line read back; nullptr, or the column that could not be read.
const char* ReadReferenceFields(const std::vector<std::string>& fields, ReferenceLine* line);

// Appends line to the record at path (made with its header when there is none) and returns once it is on the
// disk; false with the reason.
bool AppendReference(const std::string& path, const ReferenceLine& line, std::string* reason);

// Every readable line of the record at path, in order, handed to take (which may stop the reading by returning
// false); unreadable ones to unread with their number, why and column. A missing file has no lines (*missing
// says so). false, with the reason, when the file is there but cannot be read.
bool ReadReferences(const std::string& path, const std::function<bool(const ReferenceLine&)>& take,
                    const std::function<void(long, const char*, const std::string&, const std::string&)>& unread,
                    bool* missing, std::string* reason);
