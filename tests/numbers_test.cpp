// Number helpers: every edge case as a row of a table.
#include "support/numbers.h"

#include <gtest/gtest.h>

// Each row gives a text, the decimals wanted and the expected scaled integer. Digits past the
// decimals are dropped, not rounded: "1.23456" with 3 gives 1234, and "12.9" with 0 gives 12. An
// empty text gives 0, and '.' and ',' both separate. Traced, "1.2.3" with 3 decimals is 1 → 1000,
// 2 → 200, the second '.' as 0x2E − 0x30 = −2 in the tens → −20, then 3 → 3, which sums to 1183.
TEST(ParseFixedPoint, TableOfTexts)
{
    struct Row {
        const char* text;
        int decimals;
        int32_t expected;
    };
    const Row rows[] = {
        {"12.5", 3, 12500}, {"12,5", 3, 12500}, {"-0.125", 3, -125}, {"7", 3, 7000},
        {"1.23456", 3, 1234}, {"", 3, 0},       {".5", 3, 500},      {"12.9", 0, 12},
        {"1.000", 3, 1000}, {"0.001", 3, 1},    {"10.50", 2, 1050},  {"1.2.3", 3, 1183},  // a second separator counts as code minus 0x30
    };
    for (const Row& r : rows)
        EXPECT_EQ(ParseFixedPoint(r.text, r.decimals), r.expected) << '"' << r.text << "\" d=" << r.decimals;
}

TEST(Bcd, ConversionsAndValidity)
{
    EXPECT_EQ(BinToBcd(59), 0x59);
    EXPECT_EQ(BinToBcd(0), 0x00);
    EXPECT_EQ(BinToBcd(99), 0x99);
    EXPECT_EQ(BcdToBin(0x59), 59);
    EXPECT_EQ(BcdToBin(0x99), 99);

    const uint8_t bad_low[] = {0x12, 0x9A};
    const uint8_t good[] = {0x12, 0x99};
    const uint8_t bad_high[] = {0xA0};
    // A byte passes only when both nibbles are 0–9, so 0x9A fails on its low nibble and 0xA0 on
    // its high one. A count of 0 or −1 checks no byte and reports 1.
    EXPECT_EQ(IsBcd(bad_low, 2), 0);
    EXPECT_EQ(IsBcd(good, 2), 1);
    EXPECT_EQ(IsBcd(bad_high, 1), 0);
    EXPECT_EQ(IsBcd(bad_high, 0), 1);
    EXPECT_EQ(IsBcd(bad_high, -1), 1);
}

TEST(IsFilledWith, SixteenBytesAndEachOneDifferent)
{
    uint8_t block[16];
    for (uint8_t& b : block)
        b = 0x11;
    EXPECT_EQ(IsFilledWith(block, 16, 0x11), 1);
    for (int i = 0; i < 16; ++i) {
        block[i] = 0x12;
        EXPECT_EQ(IsFilledWith(block, 16, 0x11), 0) << "byte " << i;
        block[i] = 0x11;
    }
    // With no bytes there is nothing to differ, so the result is 1 whatever the fill; a count of
    // −1 reports 0 instead.
    EXPECT_EQ(IsFilledWith(block, 0, 0x22), 1);
    EXPECT_EQ(IsFilledWith(block, -1, 0x11), 0);
}

// IsDigitOfRadix accepts a value up to and including the radix, so 'G' (16) passes radix 16 and
// 'A' (10) passes radix 10, while 'H' (17) and 'B' (11) fail. Letters map either case, from 'a' at
// 10 to 'z' at 35.
TEST(DigitRules, RadixIncludesItself)
{
    struct Row {
        int c;
        int radix;
        int expected;
    };
    const Row rows[] = {
        {'F', 16, 1}, {'G', 16, 1}, {'H', 16, 0}, {'/', 10, 0}, {' ', 10, 0},
        {'0', 10, 1}, {'9', 10, 1}, {':', 10, 1}, {'A', 10, 1}, {'B', 10, 0}, {'f', 16, 1},
    };
    for (const Row& r : rows)
        EXPECT_EQ(IsDigitOfRadix(DigitValue(r.c), r.radix), r.expected) << char(r.c) << " radix " << r.radix;
    EXPECT_EQ(DigitValue('a'), 10);
    EXPECT_EQ(DigitValue('z'), 35);
    EXPECT_EQ(DigitValue('Z'), 35);
}

// Accepted are unsigned digits with at most one '.' or ',' and spaces around them; the spaces are
// trimmed and the separator is kept as typed. Refused are signs, exponents, hex, inf, nan, inner
// spaces, a tab and a second separator.
TEST(ParseDecimalText, WhatEngineersTypeAndWhatIsRefused)
{
    struct Row {
        const char* text;
        bool taken;
        double value;
        const char* trimmed;
    };
    const Row rows[] = {
        {"10.5", true, 10.5, "10.5"},   {"10,5", true, 10.5, "10,5"},  {" 9.52 ", true, 9.52, "9.52"},
        {"11", true, 11, "11"},         {"10.", true, 10, "10."},      {",5", true, 0.5, ",5"},
        {"0x10", false, 0, ""},         {"10abc", false, 0, ""},       {"1e1", false, 0, ""},
        {"10.5.1", false, 0, ""},       {"10,5.1", false, 0, ""},      {"-10", false, 0, ""},
        {"+10", false, 0, ""},          {"", false, 0, ""},            {" . ", false, 0, ""},
        {"1 0", false, 0, ""},          {"inf", false, 0, ""},         {"nan", false, 0, ""},
        {"10\t", false, 0, ""},
    };
    for (const Row& r : rows) {
        std::string trimmed;
        double value = -1;
        EXPECT_EQ(ParseDecimalText(r.text, &trimmed, &value), r.taken) << '"' << r.text << '"';
        if (r.taken) {
            EXPECT_DOUBLE_EQ(value, r.value) << r.text;
            EXPECT_EQ(trimmed, r.trimmed);
        }
    }
}

// Hex from 1 to FF, with an optional 0x, leading zeros and outer spaces: "001" gives 1, while
// "100", "0", "00" and a bare "0x" are refused.
TEST(ParseBusAddress, AWholeByteFromOneToFF)
{
    struct Row {
        const char* text;
        bool taken;
        int address;
    };
    const Row rows[] = {
        {"1", true, 1},    {"01", true, 1},  {"F0", true, 0xF0}, {"ff", true, 0xFF}, {" 2A ", true, 0x2A},
        {"0x10", true, 0x10}, {"001", true, 1},
        {"101", false, 0}, {"1zz", false, 0}, {"0", false, 0},   {"00", false, 0},   {"", false, 0},
        {"0x", false, 0},  {"-1", false, 0},  {"1 2", false, 0}, {"100", false, 0},  {"g", false, 0},
    };
    for (const Row& r : rows) {
        int address = -1;
        EXPECT_EQ(ParseBusAddress(r.text, &address), r.taken) << '"' << r.text << '"';
        if (r.taken) {
            EXPECT_EQ(address, r.address) << r.text;
        }
    }
}
