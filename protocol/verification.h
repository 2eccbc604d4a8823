// Verification over the records of the working folder: the reference standard's reading attached to a finished
// test filling (with its error and verdict), and the value a coefficient write takes from the as-found
// fillings' references. Only files: no port is opened here.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "settings/fillings.h"
#include "settings/journal.h"
#include "settings/references.h"
#include "settings/verification.h"
#include "settings/verification_settings.h"

struct VerificationFiles {
    std::string journal = kJournalFileName;
    std::string fillings = kFillingsFileName;
    std::string references = kReferencesFileName;
};

// The local date of a moment, in days since 1970-01-01.
long long LocalDay(std::time_t t);

// Whether the standard's certificate is in force on day (valid-until that day included). A standard that is
// not given is in force (the report says it was not given); a date that cannot be read is not.
enum class CertificateState { NotGiven, Valid, Expired, Unreadable };
CertificateState CertificateOn(const ReferenceStandard& standard, long long day);

struct ReferenceRequest {
    int nozzle = 0;
    std::string port;  // empty: any
    int address = 0;   // 0: any
    std::string litres;
    VerificationSettings settings;  // the permitted error in force, the standard and the engineer
    std::time_t now = 0;
};

enum class ReferenceTake {
    Within,
    Outside,
    BadValue,            // the reading is no number the reader takes
    NoFilling,           // the nozzle has no finished filling (of that port and address)
    AlreadyTaken,        // the last finished filling has its reference already
    FillingShowedNothing,
    CertificateExpired,  // *reason names the date
    CertificateUnreadable,
    FilesUnreadable,     // *reason says which and why
    NotWritten,          // the references record could not be written; *reason says why
};

// The reading taken for the nozzle's last finished filling: checked, its error computed and its line on the
// disk. *taken holds the line written (or, for AlreadyTaken, the filling).
ReferenceTake TakeReference(const VerificationFiles& files, const ReferenceRequest& request, ReferenceLine* taken,
                            std::string* reason);

struct Adjustment {
    int32_t thousandths = 0;
    std::string value;         // "10.152", as the coefficient field takes it
    std::string firstFilling;  // time stamps of the first and last filling it came from
    std::string lastFilling;
    int fillings = 0;
};

enum class AdjustmentFound { Found, NoReferences, FilesUnreadable };

// The value from the nozzle's finished fillings with references since its last confirmed write (at that port
// and address): 10 x the mean of reference / indicated.
AdjustmentFound FindAdjustment(const VerificationFiles& files, const std::string& port, int address, int nozzle,
                               Adjustment* adjustment, std::string* reason);
enum class AdjustmentTaken { Taken, NoReferences, OutOfRange, FilesUnreadable, RecordFailed };
// What a write "from the references" takes, the same for both front ends: the adjustment found, held to the
// typed value's 5 to 20 rule, and its line on the disk before the write goes out (Taken). *adjustment holds the
// value found for every result but NoReferences and FilesUnreadable; *reason says why for the last two.
AdjustmentTaken TakeAdjustment(const VerificationFiles& files, const std::string& port, int address, int nozzle,
                               const VerificationSettings& settings, std::time_t now, Adjustment* adjustment,
                               std::string* reason);
// The adjustment line, on the disk before the write goes out; false with the reason.
bool RecordAdjustment(const VerificationFiles& files, const std::string& port, int address, int nozzle,
                      const Adjustment& adjustment, const VerificationSettings& settings, std::time_t now,
                      std::string* reason);

// The last finished test filling of a nozzle at a port and address, and its reading when it has one.
struct LastFilling {
    int nozzle = 0;
    std::string fillingTime;
    uint32_t volumeMl = 0;
    bool referenced = false;
    ReferenceLine reference;  // when referenced: the reading, its error, the permitted error and verdict
};
// One for each nozzle at that port and address with a finished filling, in nozzle order; false, with the
// reason, when a record cannot be read.
bool LastFinishedFillings(const VerificationFiles& files, const std::string& port, int address,
                          std::vector<LastFilling>* fillings, std::string* reason);
