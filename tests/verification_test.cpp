// The verification arithmetic and records: a filling's error and verdict in exact figures, the reading as typed,
// the permitted error as typed, the adjustment from the mean of reference / indicated, as found and as left, the
// references record's lines written and read back, and its settings file.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "settings/csv.h"
#include "settings/references.h"
#include "settings/verification.h"
#include "settings/verification_settings.h"

namespace {

namespace fs = std::filesystem;

// Each case goes through both calls with the same pair: the error is (indicated - reference) /
// reference in hundredths of a percent, rounded to the nearest, and the verdict compares the exact
// ratio against the permitted error, not the rounded figure. For example, 10000 against 9985 is
// +0.15023 %: it shows as 15, yet it is outside 15.
TEST(VerificationTest, ErrorAndVerdictInExactFigures)
{
    // indicated and reference are in millilitres, and mpe is in hundredths of a percent, so 150 is
    // 1.5 %.
    struct Case {
        uint32_t indicated;
        long long reference;
        int mpe;
        long long error;  // hundredths of a percent
        bool within;
    } const cases[] = {
        {10000, 9850, 150, 152, false},   // +1.5228 %: outside 1.5 %
        {10000, 9850, 200, 152, true},    // within 2 %
        {10150, 10000, 150, 150, true},   // exactly 1.5 %: within
        {10151, 10000, 150, 151, false},  // 1.51 %
        {9850, 10000, 150, -150, true},   // -1.5 % exactly
        {9849, 10000, 150, -151, false},
        {10000, 10000, 150, 0, true},
        {10000, 10010, 150, -10, true},   // -0.0999 %, rounded to -0.10
        {10015, 10000, 15, 15, true},     // 0.15 % against 0.15 %
        {10000, 9985, 15, 15, false},     // +0.15023 % shows 0.15 yet is outside: the verdict is exact
        {10000, 9990, 150, 10, true},     // +0.1001 %
        {10005, 10000, 150, 5, true},     // 0.05 %
        {1, 2, 150, -5000, false},
        {0, 10000, 150, -10000, false},
    };
    // The streamed pair names the failing case, since the table gives no other label.
    for (const Case& c : cases) {
        EXPECT_EQ(ErrorHundredths(c.indicated, c.reference), c.error) << c.indicated << " vs " << c.reference;
        EXPECT_EQ(WithinMpe(c.indicated, c.reference, c.mpe), c.within) << c.indicated << " vs " << c.reference;
    }
    // PercentText always shows two decimals and a leading minus, and no plus sign: -10 gives
    // "-0.10", and 0 gives "0.00".
    EXPECT_EQ(PercentText(152), "1.52");
    EXPECT_EQ(PercentText(-10), "-0.10");
    EXPECT_EQ(PercentText(0), "0.00");
    EXPECT_EQ(PercentText(-5000), "-50.00");
}

// Litres are taken with a dot or a comma and surrounding spaces, then rounded to the nearest
// millilitre: "10.0005" gives 10001 and "10.00049" gives 10000. A text that rounds to 0 ml is
// refused, as is anything above 1000000 l, a sign, an exponent, hex, a second point, a unit, an
// empty text or a digit string too long to hold.
TEST(VerificationTest, TheReadingAsTyped)
{
    struct Case {
        const char* text;
        bool taken;
        long long ml;
    } const cases[] = {
        {"9.85", true, 9850}, {"9,85", true, 9850}, {" 10 ", true, 10000}, {"10.0005", true, 10001},
        {"10.0004", true, 10000}, {"10.00049", true, 10000}, {"0.0005", true, 1}, {"1000000", true, 1000000000},
        {"0", false, 0}, {"0.0004", false, 0}, {"1e1", false, 0}, {"-9.85", false, 0}, {"+9.85", false, 0},
        {"9.85.1", false, 0}, {"9.85 l", false, 0}, {"0x10", false, 0}, {"", false, 0}, {"1000000.001", false, 0},
        {"99999999999999999999", false, 0},
    };
    for (const Case& c : cases) {
        // The -1 start shows whether a taken text really wrote its millilitres.
        long long ml = -1;
        EXPECT_EQ(ParseReferenceLitres(c.text, &ml), c.taken) << c.text;
        if (c.taken) {
            EXPECT_EQ(ml, c.ml) << c.text;
        }
    }
}

// The permitted error is taken as a percent from 0.01 to 10 with at most two decimals, a comma
// allowed: "1.505" is refused rather than rounded, and "10.01" is over the top.
TEST(VerificationTest, ThePermittedErrorAsTyped)
{
    struct Case {
        const char* text;
        bool taken;
        int hundredths;
    } const cases[] = {
        {"1.5", true, 150}, {"2", true, 200}, {"0,5", true, 50}, {"10", true, 1000}, {"0.01", true, 1},
        {"0", false, 0}, {"10.01", false, 0}, {"1.505", false, 0}, {"-1", false, 0}, {"1e0", false, 0},
        {"", false, 0}, {"1000000000", false, 0},
    };
    for (const Case& c : cases) {
        int hundredths = -1;
        EXPECT_EQ(ParseMpePercent(c.text, &hundredths), c.taken) << c.text;
        if (c.taken) {
            EXPECT_EQ(hundredths, c.hundredths) << c.text;
        }
    }
}

// The value is 10 x the mean of reference / indicated, in thousandths. For example, 9850/10000 and
// 10010/10000 average 0.993, which gives 9930 and "9.930". The mean is taken before a single
// rounding: 1/3 and 2/3 average 0.5, giving 5000. No fillings, or an indicated 0, finds nothing.
TEST(VerificationTest, TheAdjustmentIsTenTimesTheMeanRatio)
{
    struct Case {
        std::vector<MeasuredFilling> fillings;
        bool found;
        int32_t thousandths;
        const char* text;
    } const cases[] = {
        {{{10000, 9850}}, true, 9850, "9.850"},
        {{{10000, 9850}, {10000, 10010}}, true, 9930, "9.930"},
        {{{9520, 10000}}, true, 10504, "10.504"},  // 10.50420...: as "..." after a 9.52 l filling
        {{{10000, 10000}}, true, 10000, "10.000"},
        {{{3, 1}, {3, 2}}, true, 5000, "5.000"},    // (1/3 + 2/3) / 2 = 0.5, not 10 x 3/6 rounded twice
        {{{30000, 10001}}, true, 3334, "3.334"},   // outside 5 to 20: the write's rules refuse it
        {{}, false, 0, ""},
        {{{0, 10000}}, false, 0, ""},
    };
    for (const Case& c : cases) {
        int32_t x = -1;
        EXPECT_EQ(AdjustmentThousandths(c.fillings, &x), c.found) << c.text;
        if (c.found) {
            EXPECT_EQ(x, c.thousandths) << c.text;
            EXPECT_EQ(ValueText(x), c.text);
        }
    }
}

// The split keeps the indices of the last and the previous confirmed writes, and an unconfirmed
// write counts for neither. Events after the last confirmed write are as left; all earlier ones
// are as found, even those between two confirmed writes.
TEST(VerificationTest, AsFoundAsLeftAndTheVerdict)
{
    using K = VerificationEventKind;
    auto filling = [] { return VerificationEvent{K::Filling, true, true, false}; };
    auto write = [](bool confirmed) { return VerificationEvent{K::Write, false, false, confirmed}; };
    // filling, confirmed write, filling, unconfirmed write, filling, confirmed write, filling
    const std::vector<VerificationEvent> events = {filling(), write(true), filling(), write(false),
                                                   filling(), write(true), filling()};
    const NozzleSplit split = SplitNozzle(events);
    EXPECT_EQ(split.lastConfirmed, 5);
    EXPECT_EQ(split.previousConfirmed, 1);
    EXPECT_EQ(PhaseOf(split, 4), VerificationPhase::AsFound);
    EXPECT_EQ(PhaseOf(split, 0), VerificationPhase::AsFound);
    EXPECT_EQ(PhaseOf(split, 6), VerificationPhase::AsLeft);
    // With no confirmed write, lastConfirmed is -1 and every filling is as found.
    const NozzleSplit none = SplitNozzle({filling(), write(false), filling()});
    EXPECT_EQ(none.lastConfirmed, -1);
    EXPECT_EQ(PhaseOf(none, 2), VerificationPhase::AsFound);

    // An adjusted nozzle is judged on its as-left readings alone, so failed as-found readings
    // still give a pass. An unadjusted nozzle is judged on its as-found readings. Any reading
    // outside fails, and no readings give not verified.
    struct Case {
        bool adjusted;
        std::vector<bool> found, left;
        NozzleVerdict verdict;
    } const cases[] = {
        {true, {false, false}, {true, true}, NozzleVerdict::Pass},
        {true, {true}, {true, false}, NozzleVerdict::Fail},
        {true, {false}, {}, NozzleVerdict::NotVerified},
        {false, {true, true}, {}, NozzleVerdict::Pass},
        {false, {true, false}, {}, NozzleVerdict::Fail},
        {false, {}, {}, NozzleVerdict::NotVerified},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VerdictOf(c.adjusted, c.found, c.left), c.verdict);
    EXPECT_STREQ(NozzleVerdictText(NozzleVerdict::Pass), "pass");
    EXPECT_STREQ(NozzleVerdictText(NozzleVerdict::Fail), "fail");
    EXPECT_STREQ(NozzleVerdictText(NozzleVerdict::NotVerified), "not verified");
}

TEST(VerificationTest, TheRecordIsWrittenAndReadBack)
{
    // The file is removed first, so the first append starts a new file with its header.
    const std::string path = fs::absolute("verification-references.csv").string();
    fs::remove(path);
    ReferenceLine reference;
    reference.time = 1796036709;
    reference.port = "ttyUSB0";
    reference.address = 0x1F;
    reference.nozzle = 2;
    reference.fillingTime = "2026-12-13T14:02:51+03:00";
    reference.volumeMl = 10000;
    reference.referenceMl = 9850;
    reference.errorHundredths = 152;
    reference.mpeHundredths = 150;
    reference.within = false;
    reference.standard = {"Scale, 60 kg", "S-1", "C \"9\"", "2027-01-31"};
    reference.engineer = "I. Petrov";
    // The adjustment line is the reference line with its own kind, last filling time, count and
    // value added.
    ReferenceLine adjustment = reference;
    adjustment.record = ReferenceRecord::Adjustment;
    adjustment.lastFillingTime = "2026-12-13T14:12:51+03:00";
    adjustment.fillings = 4;
    adjustment.value = "9.930";
    std::string reason;
    ASSERT_TRUE(AppendReference(path, reference, &reason)) << reason;
    ASSERT_TRUE(AppendReference(path, adjustment, &reason)) << reason;
    {
        std::ofstream(path, std::ios::app) << "garbage,line\n"
                                           << "2026-12-13T14:05:09+03:00,reference,ttyUSB0,1,2,"
                                              "2026-12-13T14:02:51+03:00,10000,0,0.00,1.50,within,,1,,,,,,\n";
    }
    std::ifstream in(path);
    std::string header;
    std::getline(in, header);
    EXPECT_EQ(header, kReferencesHeader);
    std::string first;
    std::getline(in, first);
    // The first 25 characters are the time stamp the append writes, which the test cannot know.
    // The address is written in hex as "1F". Fields holding a comma or a quote are quoted with
    // their quotes doubled, and the verdict is written as "outside".
    EXPECT_EQ(first.substr(25), ",reference,ttyUSB0,1F,2,2026-12-13T14:02:51+03:00,10000,9850,1.52,1.50,outside,,1,,"
                                "\"Scale, 60 kg\",S-1,\"C \"\"9\"\"\",2027-01-31,I. Petrov");
    std::vector<ReferenceLine> read;
    std::vector<std::string> unread;
    bool missing = true;
    ASSERT_TRUE(ReadReferences(
        path, [&](const ReferenceLine& l) { read.push_back(l); return true; },
        [&](long n, const char* why, const std::string& column, const std::string&) {
            unread.push_back(std::to_string(n) + " " + why + " " + column);
        },
        &missing, &reason));
    EXPECT_FALSE(missing);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].record, ReferenceRecord::Reference);
    EXPECT_EQ(read[0].address, 0x1F);
    EXPECT_EQ(read[0].referenceMl, 9850);
    EXPECT_EQ(read[0].errorHundredths, 152);
    EXPECT_FALSE(read[0].within);
    EXPECT_EQ(read[0].standard.name, "Scale, 60 kg");
    EXPECT_EQ(read[0].standard.certificate, "C \"9\"");
    EXPECT_EQ(read[1].record, ReferenceRecord::Adjustment);
    EXPECT_EQ(read[1].fillings, 4);
    EXPECT_EQ(read[1].value, "9.930");
    EXPECT_EQ(read[1].lastFillingTime, "2026-12-13T14:12:51+03:00");
    EXPECT_EQ(unread, (std::vector<std::string>{"4 wrong number of fields ", "5 unreadable field reference_ml"}));

    // A missing file is not a failure: the call succeeds and sets missing.
    ASSERT_TRUE(ReadReferences(
        path + ".none", [](const ReferenceLine&) { return true; },
        [](long, const char*, const std::string&, const std::string&) {}, &missing, &reason));
    EXPECT_TRUE(missing);
    fs::remove(path);
}

// With no file, the permitted error defaults to 150 and no standard is given. The standard and the
// permitted error are saved by separate calls to one file, and each save keeps what the other
// wrote.
TEST(VerificationTest, TheSettingsFileKeepsTheStandardAndThePermittedError)
{
    const std::string path = fs::absolute("verification-settings.ini").string();
    fs::remove(path);
    std::string problem, reason;
    VerificationSettings s = LoadVerificationSettings(path, &problem);
    EXPECT_EQ(s.mpeHundredths, 150);
    EXPECT_FALSE(s.standard.Given());
    const std::string engineer = "A. Sidorov";
    ASSERT_TRUE(SaveStandard(path, {"Master meter", "MM-7", "K-12", "2027-05-01"}, &engineer, &reason)) << reason;
    ASSERT_TRUE(SaveMpe(path, 200, &reason)) << reason;
    s = LoadVerificationSettings(path, &problem);
    EXPECT_TRUE(problem.empty()) << problem;
    EXPECT_EQ(s.mpeHundredths, 200);
    EXPECT_EQ(s.standard.name, "Master meter");
    EXPECT_EQ(s.standard.serial, "MM-7");
    EXPECT_EQ(s.standard.certificate, "K-12");
    EXPECT_EQ(s.standard.validUntil, "2027-05-01");
    EXPECT_EQ(s.engineer, "A. Sidorov");
    fs::remove(path);
    // An unreadable value, even with CRLF line ends, falls back to 150 and is named with its key
    // and text in problem.
    std::ofstream(path) << "[verification]\r\nmpe_percent=lots\r\n";
    s = LoadVerificationSettings(path, &problem);
    EXPECT_EQ(s.mpeHundredths, 150);
    EXPECT_NE(problem.find("mpe_percent lots is not a permitted error"), std::string::npos) << problem;
    std::string kept;
    // SettingText refuses a ';' and texts over 100 characters, and trims surrounding spaces.
    EXPECT_FALSE(SettingText("a;b", &kept));
    EXPECT_FALSE(SettingText(std::string(101, 'x'), &kept));
    EXPECT_TRUE(SettingText("  x y  ", &kept));
    EXPECT_EQ(kept, "x y");
    fs::remove(path);
}

}  // namespace
