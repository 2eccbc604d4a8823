// What a verification states besides the fillings: the permitted error in force, the reference standard that
// measured the test fillings and the engineer, kept in a small settings file of the working folder that the
// window and dspctl share (never in dspcal.ini, whose one section belongs to the saved port).
#pragma once

#include <string>

// In the working directory, beside the journal.
constexpr char kVerificationFileName[] = "dspcal-verification.ini";
constexpr char kVerificationSection[] = "verification";

// The maximum permissible error in hundredths of a percent: 1.5 % for a new or repaired system unless the
// folder says otherwise (an in-service check may allow 2 %).
constexpr int kDefaultMpeHundredths = 150;
// The largest permitted error taken, in hundredths of a percent: beyond it a figure is a slip.
constexpr int kLargestMpeHundredths = 1000;

// A permitted error as typed (percent, the strict decimal reader, a comma too, at most two decimals, above 0
// and at most 10 %) in hundredths of a percent; false for anything else.
bool ParseMpePercent(const std::string& text, int* hundredths);
// Hundredths of a percent as "1.50".
std::string PercentText(long long hundredths);

struct ReferenceStandard {
    std::string name;
    std::string serial;
    std::string certificate;
    std::string validUntil;  // YYYY-MM-DD
    bool Given() const { return !name.empty(); }
};

struct VerificationSettings {
    int mpeHundredths = kDefaultMpeHundredths;
    ReferenceStandard standard;
    std::string engineer;
};

// A text that goes into the settings file and the records: printable, no ';' (a comment in the file), at most
// 100 bytes, spaces around it dropped. false for anything else.
bool SettingText(const std::string& text, std::string* kept);

// The folder's settings; what is missing or unreadable keeps its default (an MPE the file gives that is not
// one is said in *problem and the default is kept).
VerificationSettings LoadVerificationSettings(const std::string& path, std::string* problem);
// Keeps the permitted error; false with the reason.
bool SaveMpe(const std::string& path, int hundredths, std::string* reason);
// Keeps the engineer alone; false with the reason.
bool SaveEngineer(const std::string& path, const std::string& engineer, std::string* reason);
// Keeps the standard and, when engineer is not null, the engineer; false with the reason.
bool SaveStandard(const std::string& path, const ReferenceStandard& standard, const std::string* engineer,
                  std::string* reason);

// A standard as typed in a form (the window's): all four texts empty is no standard; otherwise each is a
// SettingText and none empty, and valid-until a date YYYY-MM-DD, as dspctl's standard asks.
enum class StandardCheck { Given, NotGiven, BadText, Incomplete, BadDate };
StandardCheck CheckTypedStandard(const ReferenceStandard& typed, ReferenceStandard* kept);
