// The verification arithmetic, all of it in integers: millilitres, hundredths of a percent, thousandths of the
// value, billionths of a ratio.
#include "settings/verification.h"

#include <cstdlib>

#include "support/numbers.h"

// The figure is built from the trimmed digits, not from the double, so no floating rounding enters
// it. For example, "12,3456" gives whole 12, fraction 345 and a fourth digit of 6, which rounds up
// to 12346 ml.
bool ParseReferenceLitres(const std::string& text, long long* ml)
{
    std::string trimmed;
    double ignored = 0;
    if (!ParseDecimalText(text, &trimmed, &ignored))
        return false;
    long long whole = 0;
    long long fraction = 0;  // millilitres
    int places = 0;
    bool after = false;
    bool roundUp = false;
    for (char c : trimmed) {
        if (c == '.' || c == ',') {
            after = true;
            continue;
        }
        const int d = c - '0';
        if (!after) {
            whole = whole * 10 + d;
            // The bound is checked after each digit, so whole stays at most 1 000 000 before the
            // next multiplication and cannot overflow.
            if (whole > kLargestReferenceMl / 1000)
                return false;
        } else if (places < 3) {
            fraction = fraction * 10 + d;
            ++places;
        } else if (places == 3) {
            roundUp = d >= 5;  // the fourth decimal decides; the rest cannot carry it past half
            ++places;
        }
    }
    // Pads the fraction out to millilitres: "2.5" ends with places 1 and fraction 5, which becomes
    // 500.
    for (; places < 3; ++places)
        fraction *= 10;
    const long long total = whole * 1000 + fraction + (roundUp ? 1 : 0);
    // This rejects readings that round to nothing, such as "0.0004". It also rejects 1000000.001,
    // whose whole part passed the per-digit bound.
    if (total <= 0 || total > kLargestReferenceMl)
        return false;
    *ml = total;
    return true;
}

// The rounding (2n + d) / (2d) is half up on the magnitude, and the sign is put back afterwards.
// For example, indicated 20001 against reference 20000 is 0.5 hundredths, and (20000 + 20000) /
// 40000 gives 1.
long long ErrorHundredths(uint32_t indicatedMl, long long referenceMl)
{
    // A reference of zero or below gives 0 instead of dividing by it.
    if (referenceMl <= 0)
        return 0;
    const long long difference = static_cast<long long>(indicatedMl) - referenceMl;
    const unsigned long long numerator = static_cast<unsigned long long>(std::llabs(difference)) * 10000ULL;
    const unsigned long long denominator = static_cast<unsigned long long>(referenceMl);
    const long long rounded = static_cast<long long>((2 * numerator + denominator) / (2 * denominator));
    return difference < 0 ? -rounded : rounded;
}

// Compares cross-multiplied, with no division or rounding. For reference 20000 and mpe 150, the
// bound is 3 000 000, so at most 300 ml either way passes.
bool WithinMpe(uint32_t indicatedMl, long long referenceMl, int mpeHundredths)
{
    const long long difference = static_cast<long long>(indicatedMl) - referenceMl;
    return static_cast<unsigned long long>(std::llabs(difference)) * 10000ULL <=
           static_cast<unsigned long long>(mpeHundredths) * static_cast<unsigned long long>(referenceMl);
}

// Each ratio is capped at 100, then summed. For example, one filling with reference 10150 and
// indicated 10000 gives ratio 1 015 000 000, and the value is (2 030 000 000 + 100 000) / 200 000,
// which is 10150, or "10.150".
bool AdjustmentThousandths(const std::vector<MeasuredFilling>& fillings, int32_t* thousandths)
{
    if (fillings.empty())
        return false;
    constexpr unsigned long long kBillion = 1000000000ULL;
    // A ratio beyond 100 gives a value far outside 5 to 20 whatever the others are: the sum stops there.
    constexpr unsigned long long kLargestRatio = 100 * kBillion;
    unsigned long long sum = 0;
    for (const MeasuredFilling& f : fillings) {
        // A single filling with nothing indicated, or without a positive reference, refuses the
        // whole set rather than dropping that filling.
        if (f.indicatedMl == 0 || f.referenceMl <= 0)
            return false;
        const unsigned long long r = static_cast<unsigned long long>(f.referenceMl);
        const unsigned long long v = f.indicatedMl;
        const unsigned long long ratio = (2 * r * kBillion + v) / (2 * v);  // r <= 1e9: no overflow
        sum += ratio > kLargestRatio ? kLargestRatio : ratio;
    }
    // 10 x mean ratio in thousandths: sum / n / 1e9 x 10 000 = sum / (n x 100 000).
    const unsigned long long divisor = static_cast<unsigned long long>(fillings.size()) * 100000ULL;
    // Half up: adding the divisor before halving rounds .5 upward.
    const unsigned long long value = (2 * sum + divisor) / (2 * divisor);
    *thousandths = value > 2000000000ULL ? 2000000000 : static_cast<int32_t>(value);
    return true;
}

// Pads the fraction to three digits: 10005 becomes "10" "." "00" "5", which is "10.005".
std::string ValueText(int32_t thousandths)
{
    const std::string fraction = std::to_string(thousandths % 1000);
    return std::to_string(thousandths / 1000) + "." + std::string(3 - fraction.size(), '0') + fraction;
}

// Only confirmed writes move the split. With confirmed writes at 2 and 5, previousConfirmed is 2
// and lastConfirmed is 5. Fillings and unconfirmed writes are passed over.
NozzleSplit SplitNozzle(const std::vector<VerificationEvent>& events)
{
    NozzleSplit split;
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i].kind == VerificationEventKind::Write && events[i].confirmed) {
            split.previousConfirmed = split.lastConfirmed;
            split.lastConfirmed = static_cast<int>(i);
        }
    }
    return split;
}

NozzleVerdict VerdictOf(bool adjusted, const std::vector<bool>& asFoundWithin, const std::vector<bool>& asLeftWithin)
{
    // Once adjusted, only the as-left list counts. An empty as-left list gives NotVerified even
    // when as-found results exist.
    const std::vector<bool>& deciding = adjusted ? asLeftWithin : asFoundWithin;
    if (deciding.empty())
        return NozzleVerdict::NotVerified;
    for (bool within : deciding)
        if (!within)
            return NozzleVerdict::Fail;
    return NozzleVerdict::Pass;
}

const char* NozzleVerdictText(NozzleVerdict verdict)
{
    switch (verdict) {
    case NozzleVerdict::Pass:
        return "pass";
    case NozzleVerdict::Fail:
        return "fail";
    case NozzleVerdict::NotVerified:
        // Any value outside the named cases also ends in "not verified".
        break;
    }
    return "not verified";
}
