// The record of a write in progress, "dspcal-write-intent.csv" beside the journal: what a "Write" is about to
// change, on the disk before its first byte goes out and held by the writing process while it runs, cleared
// once the write's journal lines are on the disk. One left behind tells the next start that a write was cut
// off, and what it may have changed. Kept by the journal's CSV rules.
#pragma once
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "settings/stdio_file.h"

constexpr char kWriteIntentFileName[] = "dspcal-write-intent.csv";
// count: how many nozzle lines the record holds, on each of them, so that a record cut short is known as one.
constexpr char kWriteIntentHeader[] =
    "time,port,address,kind,ident,count,nozzle,old_coefficient,old_counter,new_coefficient,measured_litres";

// One nozzle about to be written, its fields as the journal writes them.
struct IntendedNozzle {
    int nozzle = 0;  // 1..8
    std::string oldCoefficient;
    long oldCounter = -1;  // -1: an empty field
    std::string newCoefficient;  // what the write means the controller to hold
    std::string measuredLitres;  // empty unless the value came from a test filling
};

struct WriteIntent {
    std::time_t time = 0;
    std::string port;
    std::string address;  // as the journal writes it (hexadecimal)
    int kind = 0;
    std::string ident;
    std::vector<IntendedNozzle> nozzles;
};

// The record's lines, header first, each with its line end.
std::string WriteIntentText(const WriteIntent& intent);
// The record back from its text. false when it is not a whole record (cut short by a crash while it was being
// written, or not one at all): no write went out after such a record.
bool ParseWriteIntent(const std::string& text, WriteIntent* intent);

// Whether a record is there at all (any process's, whole or not).
bool WriteIntentPresent(const std::string& path);

enum class IntentFound {
    None,        // no record: nothing to settle
    InProgress,  // another process holds it: its write is running now
    Torn,        // not a whole record: its write never began; held, to be cleared
    Found,       // a whole record of a write cut off; held, to be settled and cleared
    Error,       // could not be read (reason given)
};

// The record file of one write, held (locked) from Begin or Take until Clear or the end of the object; a
// process that ends in any way lets go of it, and the file stays for the next start.
class WriteIntentFile {
public:
    // Writes the record at path (a new file, or an empty one) and returns once it and its folder entry are on
    // the disk. false, with the reason, when that cannot be done (nothing of it is left then), when another
    // process holds a record there, or when a record of an earlier write is still there unsettled.
    bool Begin(const std::string& path, const WriteIntent& intent, std::string* reason);
    // Takes up a record left at path by a write that did not end.
    IntentFound Take(const std::string& path, WriteIntent* intent, std::string* reason);
    // Empties the record on the disk (an empty record means nothing pending), lets go of it and removes it,
    // with its folder entry on the disk. false, with the reason, when it could not be emptied.
    bool Clear(std::string* reason);
    bool IsHeld() const { return file_ != nullptr; }

private:
    StdioFile file_;
    std::string path_;
};
