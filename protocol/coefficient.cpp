// The coefficient arithmetic of kinds 0 and 1 and the range rules of a typed value, on the records as read.
#include "protocol/controller.h"

#include <cmath>

#include "protocol/little_endian.h"
#include "support/numbers.h"

namespace {

// The value entered is ten times the factor the coefficient is scaled by; outside 5 to 20 it is a slip.
constexpr double kLowestValue = 5;
constexpr double kHighestValue = 20;
// "..." stands for the value that the last 10-litre test filling gives: 10 x 10 000 ml / measured ml.
constexpr double kMeasuredReference = 100000;

// Coefficients are fixed point with 32 fraction bits, and a record holds 40 bits of them.
constexpr long double kUnity = 4294967296.0L;
constexpr long double kRecordLimit = 1099511627776.0L;
// 100 x 2^32: the coefficient of a meter that gives exactly its nominal pulses per litre.
constexpr long double kNominalScale = 100 * kUnity;

}  // namespace

bool EnteredValue(const std::string& text, int32_t measuredMl, double* x, const char** alert)
{
    *alert = nullptr;
    if (text.empty()) {
        *x = 0;
        return true;
    }
    double value;
    if (text == "...") {
        if (measuredMl == 0) {
            *alert = "Error!";
            return false;
        }
        value = kMeasuredReference / measuredMl;
    } else {
        // One reader for every kind: "10,5" is 10.5 on a Russian keyboard, and "0x10" or "10abc" are slips,
        // never 16 or 10.
        std::string trimmed;
        if (!ParseDecimalText(text, &trimmed, &value) || value == 0) {
            *alert = "Wrong value entered";
            return false;
        }
    }
    // The same bounds hold for a measured value: a stopped or full-tank filling is no 10-litre measure.
    // A NaN fails both comparisons and is skipped with the rest.
    *x = value;
    return value >= kLowestValue && value <= kHighestValue;
}

int32_t Thousandths(const std::string& text, double x)
{
    // A typed value is converted from its digits, so that 10.005 is 10005 whatever its binary form; "..."
    // has no digits of its own and is converted from x.
    std::string trimmed;
    double value;
    if (ParseDecimalText(text, &trimmed, &value))
        return ParseFixedPoint(trimmed.c_str(), 3);
    return static_cast<int32_t>(std::floor(x * 1000 + 0.5));
}

bool ComputeCoefficient(uint8_t* record, double x)
{
    const uint64_t a = static_cast<uint64_t>(record[4]) << 32 | Le32(record);
    const uint32_t difference = Le32(record + 10);

    // With A at 0 there is no ratio to keep (and no finite one to compute): B simply follows A.
    long double ratio = 1;
    if (difference != 0 && a != 0)
        ratio = (static_cast<long double>(difference) + a) / a;
    long double newA;
    if (x != 0) {
        newA = static_cast<long double>(a) * x / 10;
    } else {
        const unsigned pulses = Le16(record + 14);
        if (pulses == 0)
            return false;
        newA = kNominalScale / pulses;
    }
    const long double g = std::floor(newA + 0.5L);
    const long double h = std::floor(newA * ratio + 0.5L);
    // Beyond 40 bits the record would take the value cut off, a wrong coefficient; NaN fails here too.
    if (!(g >= 0 && g < kRecordLimit && h >= 0 && h < kRecordLimit))
        return false;

    const uint64_t newG = static_cast<uint64_t>(g);
    const uint64_t newH = static_cast<uint64_t>(h);
    PutLe32(record, static_cast<uint32_t>(newG));
    record[4] = static_cast<uint8_t>(newG >> 32);
    PutLe32(record + 5, static_cast<uint32_t>(newH));
    record[9] = static_cast<uint8_t>(newH >> 32);
    PutLe32(record + 10, static_cast<uint32_t>(newH) - static_cast<uint32_t>(newG));
    PutLe16(record + 17, (Le16(record + 17) + 1) & 0xFFFF);
    return true;
}
