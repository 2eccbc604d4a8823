// The counters record: a CSV file beside the journal that gets one line after each "Write" that reached its
// commit, with the controller's common change counter as the read-back found it (the figure written on the
// seal), kept by the journal's rules (a header line written once, lines only appended, locked while appended
// to, each on the disk before the program goes on). The journal's own lines keep the nozzle record's counter.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <vector>

// In the working directory, beside the journal.
constexpr char kCountersFileName[] = "dspcal-counters.csv";
// The first line of a new record (without its line end).
constexpr char kCountersHeader[] = "time,port,address,kind,ident,common_counter,counter_date,read_back";
constexpr size_t kCountersColumns = 8;

struct CounterLine {
    std::time_t time = 0;  // written; read back, timeText and instant hold it
    std::string timeText;
    long long instant = 0;  // seconds since 1970, UTC
    std::string port;
    int address = 0;  // hexadecimal in the file, as the journal writes it
    int kind = 0;
    std::string ident;
    long counter = -1;  // -1: not known (an empty field)
    std::string date;   // dd.mm.yy as the controller holds it; empty where its kind keeps no date
    bool readBack = false;
};

// One line of the record with its line end.
std::string CounterCsvLine(const CounterLine& line);
// The fields of one line read back; nullptr, or the column that could not be read.
const char* ReadCounterFields(const std::vector<std::string>& fields, CounterLine* line);

// Appends line to the record at path (made with its header when there is none) and returns once it is on the
// disk; false with the reason.
bool AppendCounter(const std::string& path, const CounterLine& line, std::string* reason);

// Every readable line of the record at path, in order, handed to take; unreadable ones to unread with their
// number, why, column and text. A missing file has no lines (*missing says so). false, with the reason, when the
// file is there but cannot be read.
bool ReadCounters(const std::string& path, const std::function<void(const CounterLine&)>& take,
                  const std::function<void(long, const char*, const std::string&, const std::string&)>& unread,
                  bool* missing, std::string* reason);
