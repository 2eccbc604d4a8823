// The counters record: its lines written by the journal's rules and read back field by field.
#include "settings/counters.h"

#include <cstdio>

#include "settings/csv.h"
#include "settings/journal.h"
#include "support/numbers.h"

namespace {

bool Whole(const std::string& text, size_t most, long long* value)
{
    if (text.empty() || text.size() > most)
        return false;
    *value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        *value = *value * 10 + (c - '0');
    }
    return true;
}

// dd.mm.yy, two digits each, as the controller's date reads.
bool ControllerDate(const std::string& text)
{
    if (text.size() != 8 || text[2] != '.' || text[5] != '.')
        return false;
    long long part = 0;
    return Whole(text.substr(0, 2), 2, &part) && Whole(text.substr(3, 2), 2, &part) &&
           Whole(text.substr(6, 2), 2, &part);
}

}  // namespace

std::string CounterCsvLine(const CounterLine& l)
{
    char address[16];
    std::snprintf(address, sizeof address, "%X", static_cast<unsigned>(l.address));
    return CsvLine({IsoLocalTime(l.time), l.port, address, std::to_string(l.kind), l.ident,
                    l.counter >= 0 ? std::to_string(l.counter) : std::string(), l.date, l.readBack ? "yes" : "no"});
}

const char* ReadCounterFields(const std::vector<std::string>& f, CounterLine* l)
{
    if (f.size() != kCountersColumns)
        return "fields";
    l->timeText = f[0];
    if (!ParseIsoLocalTime(f[0], &l->instant))
        return "time";
    l->port = f[1];
    if (f[2].empty() || f[2].size() > 2 || f[2].find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos ||
        !ParseBusAddress(f[2], &l->address))
        return "address";
    long long n = 0;
    if (!Whole(f[3], 1, &n) || n > 2)
        return "kind";
    l->kind = static_cast<int>(n);
    l->ident = f[4];
    if (f[5].empty())
        l->counter = -1;
    else if (Whole(f[5], 5, &n) && n <= 0xFFFF)
        l->counter = static_cast<long>(n);
    else
        return "common_counter";
    if (!f[6].empty() && !ControllerDate(f[6]))
        return "counter_date";
    l->date = f[6];
    if (f[7] != "yes" && f[7] != "no")
        return "read_back";
    l->readBack = f[7] == "yes";
    // A counter read back is a figure.
    if (l->readBack && l->counter < 0)
        return "common_counter";
    return nullptr;
}

bool AppendCounter(const std::string& path, const CounterLine& line, std::string* reason)
{
    AppendOnlyCsv file;
    return file.Open(path, kCountersHeader, reason) && file.Append(CounterCsvLine(line), reason);
}

bool ReadCounters(const std::string& path, const std::function<void(const CounterLine&)>& take,
                  const std::function<void(long, const char*, const std::string&, const std::string&)>& unread,
                  bool* missing, std::string* reason)
{
    return ReadCsvRecord(
        path, kCountersHeader, kCountersColumns,
        [&](const std::vector<std::string>& fields, bool*) -> const char* {
            CounterLine line;
            if (const char* column = ReadCounterFields(fields, &line))
                return column;
            take(line);
            return nullptr;
        },
        unread, missing, reason);
}
