// The references record: its lines written by the journal's rules and read back field by field.
#include "settings/references.h"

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

// A signed percentage with two decimals as PercentText writes it, in hundredths.
bool Hundredths(const std::string& text, long long* value)
{
    const bool negative = !text.empty() && text[0] == '-';
    const std::string t = negative ? text.substr(1) : text;
    const size_t point = t.find('.');
    long long whole = 0, part = 0;
    if (point == std::string::npos || point + 3 != t.size() || !Whole(t.substr(0, point), 9, &whole) ||
        !Whole(t.substr(point + 1), 2, &part))
        return false;
    *value = (whole * 100 + part) * (negative ? -1 : 1);
    return true;
}

bool TimeStamp(const std::string& text)
{
    long long seconds = 0;
    return ParseIsoLocalTime(text, &seconds);
}

}  // namespace

const char* VerdictText(bool within)
{
    return within ? "within" : "outside";
}

const char* ReferenceRecordText(ReferenceRecord record)
{
    return record == ReferenceRecord::Reference ? "reference" : "adjustment";
}

std::string ReferenceCsvLine(const ReferenceLine& l)
{
    char address[16];
    std::snprintf(address, sizeof address, "%X", static_cast<unsigned>(l.address));
    const bool reference = l.record == ReferenceRecord::Reference;
    return CsvLine({IsoLocalTime(l.time), ReferenceRecordText(l.record), l.port, address, std::to_string(l.nozzle),
                    l.fillingTime, reference ? std::to_string(l.volumeMl) : std::string(),
                    reference ? std::to_string(l.referenceMl) : std::string(),
                    reference ? PercentText(l.errorHundredths) : std::string(), PercentText(l.mpeHundredths),
                    reference ? VerdictText(l.within) : std::string(), reference ? std::string() : l.lastFillingTime,
                    std::to_string(reference ? 1 : l.fillings), reference ? std::string() : l.value, l.standard.name,
                    l.standard.serial, l.standard.certificate, l.standard.validUntil, l.engineer});
}

const char* ReadReferenceFields(const std::vector<std::string>& f, ReferenceLine* l)
{
    if (f.size() != kReferencesColumns)
        return "fields";
    long long n = 0;
    l->timeText = f[0];
    if (!TimeStamp(f[0]))
        return "time";
    if (f[1] == "reference")
        l->record = ReferenceRecord::Reference;
    else if (f[1] == "adjustment")
        l->record = ReferenceRecord::Adjustment;
    else
        return "record";
    l->port = f[2];
    if (f[3].empty() || f[3].size() > 2 || f[3].find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos ||
        !ParseBusAddress(f[3], &l->address))
        return "address";
    if (!Whole(f[4], 1, &n) || n < 1 || n > 8)
        return "nozzle";
    l->nozzle = static_cast<int>(n);
    l->fillingTime = f[5];
    if (!TimeStamp(f[5]))
        return "filling_time";
    long long mpe = 0;
    if (!Hundredths(f[9], &mpe) || mpe <= 0 || mpe > kLargestMpeHundredths)
        return "mpe_percent";
    l->mpeHundredths = static_cast<int>(mpe);
    if (l->record == ReferenceRecord::Reference) {
        if (!Whole(f[6], 9, &n))
            return "volume_ml";
        l->volumeMl = static_cast<uint32_t>(n);
        if (!Whole(f[7], 10, &l->referenceMl) || l->referenceMl == 0)
            return "reference_ml";
        if (!Hundredths(f[8], &l->errorHundredths))
            return "error_percent";
        if (f[10] != "within" && f[10] != "outside")
            return "verdict";
        l->within = f[10] == "within";
        if (!f[11].empty() || f[12] != "1" || !f[13].empty())
            return "record";
    } else {
        l->lastFillingTime = f[11];
        if (!TimeStamp(f[11]))
            return "last_filling_time";
        if (!Whole(f[12], 6, &n) || n < 1)
            return "fillings";
        l->fillings = static_cast<int>(n);
        std::string trimmed;
        double x = 0;
        if (!ParseDecimalText(f[13], &trimmed, &x) || trimmed != f[13])
            return "value";
        l->value = f[13];
    }
    l->standard.name = f[14];
    l->standard.serial = f[15];
    l->standard.certificate = f[16];
    long long days = 0;
    if (!f[17].empty() && !ParseIsoDate(f[17], &days))
        return "standard_valid_until";
    l->standard.validUntil = f[17];
    l->engineer = f[18];
    return nullptr;
}

bool AppendReference(const std::string& path, const ReferenceLine& line, std::string* reason)
{
    AppendOnlyCsv file;
    return file.Open(path, kReferencesHeader, reason) && file.Append(ReferenceCsvLine(line), reason);
}

bool ReadReferences(const std::string& path, const std::function<bool(const ReferenceLine&)>& take,
                    const std::function<void(long, const char*, const std::string&, const std::string&)>& unread,
                    bool* missing, std::string* reason)
{
    return ReadCsvRecord(
        path, kReferencesHeader, kReferencesColumns,
        [&](const std::vector<std::string>& fields, bool* stop) -> const char* {
            ReferenceLine line;
            if (const char* column = ReadReferenceFields(fields, &line))
                return column;
            *stop = !take(line);
            return nullptr;
        },
        unread, missing, reason);
}
