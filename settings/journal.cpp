// The calibration journal: its line format, its local time stamps and appending lines that reach the disk.
#include "settings/journal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "settings/file_sync.h"

namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian calendar).
long long DaysFromCivil(long long year, int month, int day)
{
    year -= month <= 2 ? 1 : 0;
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const long long yearOfEra = year - era * 400;
    const long long dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// The broken-down time read as if it were UTC, in seconds since 1970.
long long AsUtcSeconds(const std::tm& t)
{
    return DaysFromCivil(t.tm_year + 1900LL, t.tm_mon + 1, t.tm_mday) * 86400 + t.tm_hour * 3600LL +
           t.tm_min * 60LL + t.tm_sec;
}

std::string Field(const std::string& text)
{
    std::string out;
    bool quoted = false;
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7F)
            c = '?';
        if (c == ',' || c == '"')
            quoted = true;
        out += c;
        if (c == '"')
            out += '"';
    }
    return quoted ? '"' + out + '"' : out;
}

std::string Number(long n)
{
    return n < 0 ? std::string() : std::to_string(n);
}

std::string Reason(const std::string& path, int error)
{
    return path + ": " + std::strerror(error);
}

}  // namespace

const char* JournalResultText(JournalResult result)
{
    switch (result) {
    case JournalResult::Confirmed:
        return "confirmed";
    case JournalResult::NotConfirmed:
        return "not confirmed";
    case JournalResult::Failed:
        break;
    }
    return "failed";
}

std::string IsoLocalTime(std::time_t t)
{
    // Copies at once: both functions hand out the same static storage on some systems.
    std::tm local{};
    std::tm utc{};
    const std::tm* p = std::gmtime(&t);
    if (p == nullptr)
        return std::string();
    utc = *p;
    p = std::localtime(&t);
    local = p != nullptr ? *p : utc;
    // The offset, from the two readings of the same moment; portable where strftime's %z is not.
    const long long offsetMinutes = (AsUtcSeconds(local) - AsUtcSeconds(utc)) / 60;
    const long long magnitude = std::llabs(offsetMinutes);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02lld:%02lld", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  offsetMinutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    return text;
}

std::string JournalLine(const JournalEntry& e)
{
    const std::string fields[] = {
        IsoLocalTime(e.time), e.port, e.address, std::to_string(e.kind), e.ident, std::to_string(e.nozzle),
        e.oldCoefficient, e.newCoefficient, Number(e.oldCounter), Number(e.newCounter), e.measuredLitres,
        JournalResultText(e.result)};
    std::string line;
    for (size_t i = 0; i < sizeof fields / sizeof fields[0]; ++i) {
        if (i > 0)
            line += ',';
        line += Field(fields[i]);
    }
    return line + '\n';
}

bool CalibrationJournal::Open(const std::string& name, std::string* reason)
{
    file.reset();
    path = name;
    // "a": every write lands at the end, whatever else has the file open; "+": the last byte can be read.
    StdioFile f(std::fopen(name.c_str(), "a+b"));
    if (f == nullptr) {
        *reason = Reason(name, errno);
        return false;
    }
    if (std::fseek(f.get(), 0, SEEK_END) != 0) {
        *reason = Reason(name, errno);
        return false;
    }
    const long size = std::ftell(f.get());
    if (size < 0) {
        *reason = Reason(name, errno);
        return false;
    }
    std::string start;
    if (size == 0) {
        start = std::string(kJournalHeader) + '\n';
    } else {
        if (std::fseek(f.get(), -1, SEEK_END) != 0) {
            *reason = Reason(name, errno);
            return false;
        }
        const int last = std::fgetc(f.get());
        if (last == EOF) {
            *reason = Reason(name, std::ferror(f.get()) ? errno : EIO);
            return false;
        }
        // The damaged line stays as it is; it only gets its end.
        if (last != '\n')
            start = "\n";
    }
    file = std::move(f);
    if (!start.empty() && !WriteSynced(start, reason)) {
        file.reset();
        return false;
    }
    if (size == 0) {
        const int error = SyncFolderOf(name);
        if (error != 0) {
            *reason = Reason(name, error);
            file.reset();
            return false;
        }
    }
    return true;
}

bool CalibrationJournal::Append(const std::string& line, std::string* reason)
{
    if (file == nullptr) {
        *reason = Reason(path, EBADF);
        return false;
    }
    return WriteSynced(line, reason);
}

bool CalibrationJournal::WriteSynced(const std::string& text, std::string* reason)
{
    // A position call between reading and writing, as the stream asks; "a" mode writes at the end anyway.
    errno = 0;
    if (std::fseek(file.get(), 0, SEEK_END) != 0 ||
        std::fwrite(text.data(), 1, text.size(), file.get()) != text.size()) {
        *reason = Reason(path, errno != 0 ? errno : EIO);
        return false;
    }
    const int error = SyncFile(file.get());
    if (error != 0) {
        *reason = Reason(path, error);
        return false;
    }
    return true;
}
