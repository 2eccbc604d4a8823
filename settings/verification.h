// What the test fillings and their references prove, in whole millilitres and hundredths of a percent: the
// error of one filling, whether it is within the permitted error, the value a coefficient write takes from the
// as-found fillings, and which fillings of a nozzle are as found and which as left. Shared by dspctl's
// reference and write (through protocol/verification.h) and by the report, so that both say the same.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The largest reading taken, in millilitres (a million litres): beyond it a figure is a slip.
constexpr long long kLargestReferenceMl = 1000000000LL;

// A reading as the engineer types it, in litres: the strict decimal reader (digits, one '.' or ','), rounded
// half up to the millilitre; above 0 and at most kLargestReferenceMl. false for anything else.
bool ParseReferenceLitres(const std::string& text, long long* ml);

// (indicated - reference) / reference x 100, in hundredths of a percent, rounded half away from zero.
long long ErrorHundredths(uint32_t indicatedMl, long long referenceMl);
// |indicated - reference| / reference x 100 <= mpe, exactly (the verdict does not rest on the rounded figure).
bool WithinMpe(uint32_t indicatedMl, long long referenceMl, int mpeHundredths);

// A filling with its reference.
struct MeasuredFilling {
    uint32_t indicatedMl = 0;
    long long referenceMl = 0;
};

// 10 x the mean of reference / indicated over the fillings, in thousandths, rounded half up: the value the
// coefficient write takes (10 000 keeps the coefficient). Each ratio is taken in billionths, rounded half up.
// false when there is none, or a filling indicated nothing.
bool AdjustmentThousandths(const std::vector<MeasuredFilling>& fillings, int32_t* thousandths);
// Thousandths as the value field takes them: "10.152".
std::string ValueText(int32_t thousandths);

// One nozzle's events in time order, as far as a verification is concerned.
enum class VerificationEventKind { Filling, Write };
struct VerificationEvent {
    VerificationEventKind kind = VerificationEventKind::Filling;
    bool finished = false;   // a filling that ended finished
    bool referenced = false; // a filling with its reference
    bool confirmed = false;  // a write the controller confirmed
};

enum class VerificationPhase { AsFound, AsLeft };

struct NozzleSplit {
    // The last confirmed write, or -1: fillings before it are as found, after it as left; without one every
    // filling is as found.
    int lastConfirmed = -1;
    // The one before it, or -1: the adjustment of lastConfirmed came from the fillings between the two.
    int previousConfirmed = -1;
};
NozzleSplit SplitNozzle(const std::vector<VerificationEvent>& events);
inline VerificationPhase PhaseOf(const NozzleSplit& split, size_t index)
{
    return split.lastConfirmed >= 0 && static_cast<int>(index) > split.lastConfirmed ? VerificationPhase::AsLeft
                                                                                    : VerificationPhase::AsFound;
}

enum class NozzleVerdict { Pass, Fail, NotVerified };
// "pass" when every as-left filling with a reference is within the permitted error, or, when nothing was
// adjusted, every as-found one; "fail" otherwise; "not verified" without a reference to rest on.
NozzleVerdict VerdictOf(bool adjusted, const std::vector<bool>& asFoundWithin, const std::vector<bool>& asLeftWithin);
const char* NozzleVerdictText(NozzleVerdict verdict);
