// The test fillings record: its line, and appending it by the journal's rules.
#include "settings/fillings.h"

#include <cstdio>

#include "settings/csv.h"
#include "settings/journal.h"

const char* FillingEndText(FillingEnd end)
{
    switch (end) {
    case FillingEnd::Finished:
        return "finished";
    case FillingEnd::Stopped:
        return "stopped";
    case FillingEnd::NoAnswer:
        return "no answer";
    case FillingEnd::Stalled:
        break;
    }
    return "stalled";
}

bool ParseFillingEnd(const std::string& text, FillingEnd* end)
{
    for (FillingEnd e : {FillingEnd::Finished, FillingEnd::Stopped, FillingEnd::NoAnswer, FillingEnd::Stalled}) {
        if (text == FillingEndText(e)) {
            *end = e;
            return true;
        }
    }
    return false;
}

std::string FillingLine(const FillingRecord& r)
{
    char address[16];
    std::snprintf(address, sizeof address, "%X", static_cast<unsigned>(r.address));
    return CsvLine({IsoLocalTime(r.time), r.port, address, std::to_string(r.kind), r.ident, std::to_string(r.nozzle),
                    std::to_string(r.doseMl), std::to_string(r.volumeMl), FillingEndText(r.end)});
}

bool AppendFilling(const std::string& path, const FillingRecord& record, std::string* reason)
{
    AppendOnlyCsv file;
    return file.Open(path, kFillingsHeader, reason) && file.Append(FillingLine(record), reason);
}
