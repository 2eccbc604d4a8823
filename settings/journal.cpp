// The calibration journal: its line format and its local time stamps, written and read back (the appending is
// the CSV module's).
#include "settings/journal.h"

#include <cstdio>
#include <cstdlib>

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

std::string Number(long n)
{
    return n < 0 ? std::string() : std::to_string(n);
}

// Exactly count digits from text[at]; false on anything else.
bool Digits(const std::string& text, size_t at, size_t count, int* value)
{
    if (at + count > text.size())
        return false;
    *value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        *value = *value * 10 + (text[i] - '0');
    }
    return true;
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
    return CsvLine({IsoLocalTime(e.time), e.port, e.address, std::to_string(e.kind), e.ident, std::to_string(e.nozzle),
                    e.oldCoefficient, e.newCoefficient, Number(e.oldCounter), Number(e.newCounter), e.measuredLitres,
                    JournalResultText(e.result)});
}

bool ParseIsoDate(const std::string& text, long long* days)
{
    int year = 0, month = 0, day = 0;
    if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !Digits(text, 0, 4, &year) ||
        !Digits(text, 5, 2, &month) || !Digits(text, 8, 2, &day))
        return false;
    static const int kDaysIn[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month < 1 || month > 12 || day < 1 || day > kDaysIn[month - 1] || (month == 2 && day == 29 && !leap))
        return false;
    *days = DaysFromCivil(year, month, day);
    return true;
}

bool ParseIsoLocalTime(const std::string& text, long long* seconds)
{
    // 2026-12-13T14:05:09+03:00
    long long days = 0;
    int hour = 0, minute = 0, second = 0, offsetHours = 0, offsetMinutes = 0;
    if (text.size() != 25 || !ParseIsoDate(text.substr(0, 10), &days) || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || (text[19] != '+' && text[19] != '-') || text[22] != ':' || !Digits(text, 11, 2, &hour) ||
        !Digits(text, 14, 2, &minute) || !Digits(text, 17, 2, &second) || !Digits(text, 20, 2, &offsetHours) ||
        !Digits(text, 23, 2, &offsetMinutes))
        return false;
    if (hour > 23 || minute > 59 || second > 60 || offsetHours > 23 || offsetMinutes > 59)
        return false;
    const long long offset = (offsetHours * 60LL + offsetMinutes) * 60 * (text[19] == '-' ? -1 : 1);
    *seconds = days * 86400 + hour * 3600LL + minute * 60LL + second - offset;
    return true;
}
