// The verification settings of the working folder: dspcal-verification.ini, one section, read with TIniReader
// and kept with IniWriteString.
#include "settings/verification_settings.h"

#include <cerrno>
#include <cstring>

#include "settings/ini_reader.h"
#include "settings/ini_writer.h"
#include "settings/journal.h"
#include "support/numbers.h"

namespace {

// The limit is in bytes, applied by SettingText after trimming.
constexpr size_t kLongestText = 100;

// A missing key, or a text that SettingText refuses, reads as empty, the same as unset, so a bad
// entry never reaches the settings.
std::string Value(TIniReader& reader, const char* key)
{
    char value[kIniValueBufferSize] = "";
    if (reader.ReadString(kVerificationSection, key, value, sizeof value) != 1)
        return std::string();
    std::string kept;
    return SettingText(value, &kept) ? kept : std::string();
}

// errno is cleared first so that a stale error number is not reported. reason is written without a
// check and must not be null.
bool Put(const std::string& path, const char* key, const std::string& value, std::string* reason)
{
    errno = 0;
    if (IniWriteString(path.c_str(), kVerificationSection, key, value.c_str()) == 1)
        return true;
    *reason = path + ": " + (errno != 0 ? std::strerror(errno) : "cannot be written");
    return false;
}

}  // namespace

// Both text checks come before conversion. "12.345" fails on decimals, "1000" fails on whole
// digits, and "10.01" converts to 1001 and then fails the range check.
bool ParseMpePercent(const std::string& text, int* hundredths)
{
    std::string trimmed;
    double value = 0;
    if (!ParseDecimalText(text, &trimmed, &value))
        return false;
    const size_t point = trimmed.find_first_of(".,");
    // trimmed.size() - point - 1 is the count of digits after the separator.
    if (point != std::string::npos && trimmed.size() - point - 1 > 2)
        return false;
    // Whole digits bounded first, so the fixed-point conversion cannot wrap.
    if ((point == std::string::npos ? trimmed.size() : point) > 3)
        return false;
    const int32_t n = ParseFixedPoint(trimmed.c_str(), 2);
    // n <= 0 refuses "0" and "0.00".
    if (n <= 0 || n > kLargestMpeHundredths)
        return false;
    *hundredths = n;
    return true;
}

std::string PercentText(long long hundredths)
{
    const bool negative = hundredths < 0;
    // Negating in unsigned arithmetic keeps the smallest long long from overflowing. -5 becomes
    // "-0.05" and 150 becomes "1.50".
    const unsigned long long m = negative ? 0ULL - static_cast<unsigned long long>(hundredths) : hundredths;
    const std::string fraction = std::to_string(m % 100);
    return (negative ? "-" : "") + std::to_string(m / 100) + "." + (fraction.size() < 2 ? "0" : "") + fraction;
}

// Only spaces are trimmed. A tab fails the control-character test, and an all-space text becomes
// empty and is accepted. Bytes of 0x80 and above pass, so UTF-8 text is kept.
bool SettingText(const std::string& text, std::string* kept)
{
    const size_t first = text.find_first_not_of(' ');
    const std::string t = first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(' ') - first + 1);
    if (t.size() > kLongestText)
        return false;
    for (unsigned char c : t)
        if (c < 0x20 || c == 0x7F || c == ';')
            return false;
    *kept = t;
    return true;
}

// problem is cleared first and must not be null. A file that does not load yields all defaults
// with no problem reported.
VerificationSettings LoadVerificationSettings(const std::string& path, std::string* problem)
{
    VerificationSettings s;
    problem->clear();
    TIniReader reader;
    if (reader.Load(path.c_str()) != 1)
        return s;
    char value[kIniValueBufferSize] = "";
    // Only an mpe_percent that is present but not parsable is reported. An absent one keeps the
    // default silently.
    if (reader.ReadString(kVerificationSection, "mpe_percent", value, sizeof value) == 1 &&
        !ParseMpePercent(value, &s.mpeHundredths)) {
        *problem = path + ": mpe_percent " + value + " is not a permitted error; " +
                   PercentText(kDefaultMpeHundredths) + " % is used";
        s.mpeHundredths = kDefaultMpeHundredths;
    }
    s.standard.name = Value(reader, "standard_name");
    s.standard.serial = Value(reader, "standard_serial");
    s.standard.certificate = Value(reader, "standard_certificate");
    s.standard.validUntil = Value(reader, "standard_valid_until");
    s.engineer = Value(reader, "engineer");
    return s;
}

bool SaveMpe(const std::string& path, int hundredths, std::string* reason)
{
    return Put(path, "mpe_percent", PercentText(hundredths), reason);
}

bool SaveEngineer(const std::string& path, const std::string& engineer, std::string* reason)
{
    return Put(path, "engineer", engineer, reason);
}

bool SaveStandard(const std::string& path, const ReferenceStandard& standard, const std::string* engineer,
                  std::string* reason)
{
    // The && stops at the first failed write, so earlier keys stay written, later ones stay
    // unchanged, and reason describes the failed one.
    return Put(path, "standard_name", standard.name, reason) && Put(path, "standard_serial", standard.serial, reason) &&
           Put(path, "standard_certificate", standard.certificate, reason) &&
           Put(path, "standard_valid_until", standard.validUntil, reason) &&
           (engineer == nullptr || Put(path, "engineer", *engineer, reason));
}

// The order of checks decides the result: bad text first, leaving kept untouched, then all empty,
// then incomplete, then the date. From NotGiven onward, kept holds the trimmed texts; the parsed
// day is not used.
StandardCheck CheckTypedStandard(const ReferenceStandard& typed, ReferenceStandard* kept)
{
    ReferenceStandard k;
    if (!SettingText(typed.name, &k.name) || !SettingText(typed.serial, &k.serial) ||
        !SettingText(typed.certificate, &k.certificate) || !SettingText(typed.validUntil, &k.validUntil))
        return StandardCheck::BadText;
    *kept = k;
    if (k.name.empty() && k.serial.empty() && k.certificate.empty() && k.validUntil.empty())
        return StandardCheck::NotGiven;
    if (k.name.empty() || k.serial.empty() || k.certificate.empty() || k.validUntil.empty())
        return StandardCheck::Incomplete;
    long long day = 0;
    if (!ParseIsoDate(k.validUntil, &day))
        return StandardCheck::BadDate;
    return StandardCheck::Given;
}
