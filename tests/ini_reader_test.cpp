// TIniReader: line rules, lookups, number conversion, long lines and files beyond one read block.
#include "settings/ini_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

namespace {

// One file per test case: cases of one executable may run side by side in the same directory.
std::string ScratchFile(const char* suffix = "")
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "_" + info->name() + suffix + ".ini";
}

std::string WriteFile(const std::string& bytes, const char* suffix = "")
{
    const std::string path = ScratchFile(suffix);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

struct Lookup {
    const char* section;
    const char* key;
    int result;
    const char* value;  // expected on result 1
};

void ExpectLookups(TIniReader& reader, const Lookup* rows, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const Lookup& r = rows[i];
        char value[kIniValueBufferSize];
        std::strcpy(value, "untouched");
        EXPECT_EQ(reader.ReadString(r.section, r.key, value, sizeof value), r.result)
            << "[" << r.section << "] " << r.key;
        EXPECT_STREQ(value, r.result == 1 ? r.value : "untouched") << "[" << r.section << "] " << r.key;
    }
}

}  // namespace

TEST(IniReader, LineRulesAndLookups)
{
    const std::string text =
        "top=before any header\r\n"
        "[A]\r\n"
        "x = 5 ; note\r\n"
        "dup=first\r\n"
        "dup=second\r\n"
        "a=b=c\r\n"
        "no equals here\r\n"
        "   =blank key\r\n"
        "lead = \t spaced   \r\n"
        "empty=   \r\n"
        "; comment=line\r\n"
        "semi=abc;def=1\r\n"
        "\r\n\r\n"
        "[B\r\n"
        "k=v\r\n"
        "[A]\r\n"
        "later=hidden\r\n"
        "dup=third\r\n"
        "[\x92\x90\x8A]\r\n"
        "\x92\x90\x8A" "1=1\r\n"
        "\x92\x90\x8A" "10=0\r\n"
        "[]\r\n"
        "e=under an empty name\r\n"
        "[\r\n"
        "[C] anything after the bracket\r\n"
        "k = spaced key\r\n"
        "lf=1\n"
        "cr=2\r"
        "last=no line end";
    TIniReader reader;
    ASSERT_EQ(reader.Load(WriteFile(text).c_str()), 1);
    EXPECT_EQ(reader.SectionCount(), 7);
    EXPECT_EQ(reader.EntryCount(), 19);

    const Lookup rows[] = {
        {"A", "x", 1, " 5"},             // leading blank kept, blank before ';' removed
        {"A", "dup", 1, "first"},        // first of equal keys wins; the second [A] is never searched
        {"A", "a", 1, "b=c"},
        {"A", " ", 1, "blank key"},      // a key of blanks keeps its first blank
        {"A", "   ", 0, ""},
        {"A", "lead", 1, " \t spaced"},
        {"A", "empty", 1, ""},
        {"A", "semi", 1, "abc"},         // ';' starts a comment inside a value too
        {"A", "comment", 0, ""},
        {"A", "later", 0, ""},
        {"A", "top", 0, ""},             // key lines before any header are never found
        {"A", "no equals here", 0, ""},
        {"A", "X", 0, ""},               // no case folding
        {"a", "x", -3, ""},
        {"B", "k", 1, "v"},              // '[B' without ']' is header B
        {"\x92\x90\x8A", "\x92\x90\x8A" "1", 1, "1"},
        {"\x92\x90\x8A", "\x92\x90\x8A" "10", 1, "0"},
        {"\x92\x90\x8A", "\x92\x90\x8A", 0, ""},
        {"C", "k", 1, " spaced key"},
        {"C", "lf", 1, "1"},
        {"C", "cr", 1, "2"},
        {"C", "last", 1, "no line end"},
        {"", "e", -3, ""},               // '[]' and '[' give the empty name, which no lookup reaches
        {"", "", -3, ""},                // the empty section is tested before the empty key
        {"A", "", 0, ""},
        {"Missing", "x", -3, ""},
    };
    ExpectLookups(reader, rows, sizeof rows / sizeof rows[0]);
}

TEST(IniReader, ReadShortConvertsLikeTheDigitRules)
{
    const std::string text =
        "[N]\r\n"
        "blank = 5 ; note\r\n"
        "radix=1A\r\n"
        "hex=ff\r\n"
        "HEX=FF\r\n"
        "G=G\r\n"
        "H=H\r\n"
        "neg=-12\r\n"
        "negneg=--1\r\n"
        "wide=70000\r\n"
        "all=65535\r\n"
        "min=-32768\r\n"
        "huge=99999999999\r\n"
        "none=\r\n"
        "letters=abc\r\n"
        "gap=12 34\r\n";
    struct Row {
        const char* key;
        int radix;
        int result;
        int16_t value;
    };
    const Row rows[] = {
        {"blank", 10, 1, 0},      // no blanks are skipped
        {"radix", 10, 1, 20},     // the radix itself counts as a digit: 'A' is 10
        {"hex", 16, 1, 255},      {"HEX", 16, 1, 255},   {"G", 16, 1, 16},  {"H", 16, 1, 0},
        {"neg", 10, 1, -12},      {"negneg", 10, 1, 0},
        {"wide", 10, 1, 4464},    // low 16 bits of 70000
        {"all", 10, 1, -1},       {"min", 10, 1, -32768},
        {"huge", 10, 1, -6145},   // kept in 32 bits, wrapping, then the low 16 bits
        {"none", 10, 1, 0},       {"letters", 10, 1, 10}, {"gap", 10, 1, 12},
        {"missing", 10, 0, 77},   // the output is left alone
    };
    TIniReader reader;
    ASSERT_EQ(reader.Load(WriteFile(text).c_str()), 1);
    for (const Row& r : rows) {
        int16_t value = 77;
        EXPECT_EQ(reader.ReadShort("N", r.key, &value, r.radix), r.result) << r.key;
        EXPECT_EQ(value, r.value) << r.key;
    }
    int16_t value = 77;
    EXPECT_EQ(reader.ReadShort("M", "hex", &value, 16), -3);
    EXPECT_EQ(reader.ReadShort("N", "", &value, 16), 0);
    EXPECT_EQ(value, 77);
}

TEST(IniReader, ReadStringNeverWritesBeyondTheBuffer)
{
    TIniReader reader;
    ASSERT_EQ(reader.Load(WriteFile("[S]\r\nk=abcdef\r\n").c_str()), 1);
    struct Row {
        size_t size;
        const char* expected;  // the buffer's 8 bytes afterwards
    };
    const Row rows[] = {
        {8, "abcdef\0#"}, {7, "abcdef\0#"}, {4, "abc\0####"}, {1, "\0#######"}, {0, "########"},
    };
    for (const Row& r : rows) {
        char buffer[8];
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(reader.ReadString("S", "k", buffer, r.size), 1);
        EXPECT_EQ(std::string(buffer, 8), std::string(r.expected, 8)) << "size " << r.size;
    }
    EXPECT_EQ(reader.ReadString("S", "k", nullptr, 0), 1);
}

TEST(IniReader, LongLinesAndLongPieces)
{
    const std::string key499(499, 'k');
    const std::string key500(500, 'q');
    const std::string name505(505, 'n');
    // 600 characters: the first 512 are lost, the last 88 read as a line of their own.
    const std::string over = "lost=" + std::string(507, 'x') + "tail=" + std::string(83, 't');
    ASSERT_EQ(over.size(), 600u);
    const std::string text =
        "[S]\r\n" + over + "\r\n" +
        "whole=" + std::string(505, 'w') + "\r\n" +  // 511 characters: kept, value cut at 500
        "gone=" + std::string(507, 'g') + "\r\n" +   // 512 characters: discarded whole
        key499 + "=fits\r\n" +
        key500 + "=too long\r\n" +
        "[" + name505 + "]\r\n" +
        "in=long header\r\n";
    TIniReader reader;
    ASSERT_EQ(reader.Load(WriteFile(text).c_str()), 1);

    char value[kIniValueBufferSize];
    EXPECT_EQ(reader.ReadString("S", "lost", value, sizeof value), 0);
    ASSERT_EQ(reader.ReadString("S", "tail", value, sizeof value), 1);
    EXPECT_EQ(std::string(value), std::string(83, 't'));
    ASSERT_EQ(reader.ReadString("S", "whole", value, sizeof value), 1);
    EXPECT_EQ(std::string(value), std::string(500, 'w'));
    EXPECT_EQ(reader.ReadString("S", "gone", value, sizeof value), 0);
    ASSERT_EQ(reader.ReadString("S", key499.c_str(), value, sizeof value), 1);
    EXPECT_STREQ(value, "fits");
    EXPECT_EQ(reader.ReadString("S", key500.c_str(), value, sizeof value), 0);
    EXPECT_EQ(reader.ReadString("S", key500.substr(0, 499).c_str(), value, sizeof value), 0);
    // A header name keeps its first 499 characters.
    ASSERT_EQ(reader.ReadString(name505.substr(0, 499).c_str(), "in", value, sizeof value), 1);
    EXPECT_STREQ(value, "long header");
    EXPECT_EQ(reader.EntryCount(), 4);
}

TEST(IniReader, LinesStraddlingTheReadBlockReadWhole)
{
    // Three read blocks of 600,000 bytes: a key line, a comment and a CR LF pair each straddle a boundary.
    const size_t block = 600000;
    std::string text = "[F]\r\nfirst=1\r\n";
    const std::string filler = "; filler line, no key here\r\n";
    // Comment lines up to `at`, where the next line then starts.
    auto fillTo = [&](size_t at) {
        while (at - text.size() > filler.size() + 2)
            text += filler;
        text += std::string(at - text.size() - 2, ';') + "\r\n";
    };
    fillTo(block - 4);
    text += "straddle=across the boundary\r\n";  // "stra" in the first block, "ddle" in the second
    text += "[G]\r\n";
    fillTo(2 * block - 10);
    text += "; comment, fake=value\r\n";  // the comment mode carries over into the next block
    text += "after=comment\r\n";
    fillTo(3 * block - 5);
    text += "cr=1\r\nlf=2\r\n";
    ASSERT_EQ(text.substr(block - 4, 8), "straddle");
    ASSERT_EQ(text.substr(2 * block - 10, 21), "; comment, fake=value");
    ASSERT_EQ(text.substr(3 * block - 1, 2), "\r\n");

    TIniReader reader;
    ASSERT_EQ(reader.Load(WriteFile(text).c_str()), 1);
    const Lookup rows[] = {
        {"F", "first", 1, "1"},
        {"F", "straddle", 1, "across the boundary"},
        {"F", "ddle", 0, ""},
        {"G", "after", 1, "comment"},
        {"G", "fake", 0, ""},
        {"G", "cr", 1, "1"},
        {"G", "lf", 1, "2"},
    };
    ExpectLookups(reader, rows, sizeof rows / sizeof rows[0]);
    EXPECT_EQ(reader.EntryCount(), 5);
}

TEST(IniReader, LoadAddsClearForgets)
{
    TIniReader reader;
    char value[kIniValueBufferSize];
    EXPECT_EQ(reader.Load("no such file.ini"), 0);
    EXPECT_EQ(reader.ReadString("A", "a", value, sizeof value), -3);

    ASSERT_EQ(reader.Load(WriteFile("[A]\r\na=1\r\n", "1").c_str()), 1);
    EXPECT_EQ(reader.Load("no such file.ini"), 0);  // nothing held is lost
    ASSERT_EQ(reader.Load(WriteFile("k=before header\r\n[A]\r\na=2\r\n[B]\r\nb=3\r\n", "2").c_str()), 1);
    EXPECT_EQ(reader.SectionCount(), 3);
    const Lookup rows[] = {
        {"A", "a", 1, "1"},  // the first file's header comes first
        {"B", "b", 1, "3"},
        {"A", "k", 0, ""},   // a key line before a file's first header belongs to no section
    };
    ExpectLookups(reader, rows, sizeof rows / sizeof rows[0]);

    reader.Clear();
    EXPECT_EQ(reader.SectionCount(), 0);
    EXPECT_EQ(reader.EntryCount(), 0);
    EXPECT_EQ(reader.ReadString("A", "a", value, sizeof value), -3);
    ASSERT_EQ(reader.Load(WriteFile("[A]\r\na=4\r\n", "3").c_str()), 1);
    ASSERT_EQ(reader.ReadString("A", "a", value, sizeof value), 1);
    EXPECT_STREQ(value, "4");
}

TEST(IniReader, LastLineWithoutLineEndAtTheEndOfABlock)
{
    // The file ends exactly where a read block does: the final read then returns nothing.
    std::string text = "[E]\r\n";
    while (text.size() < 600000 - 40)
        text += "; padding so that the file fills one read block\r\n";
    text += std::string(600000 - 7 - text.size() - 2, ';') + "\r\n";
    text += "end=yes";
    ASSERT_EQ(text.size(), 600000u);
    TIniReader reader;
    ASSERT_EQ(reader.Load(WriteFile(text).c_str()), 1);
    const Lookup rows[] = {{"E", "end", 1, "yes"}};
    ExpectLookups(reader, rows, 1);
}

TEST(IniReader, UnreadableFileFailsInsteadOfHanging)
{
    // A directory opens for reading on Linux, but every read fails without ever reaching the end of file.
    TIniReader reader;
    EXPECT_EQ(reader.Load("."), 0);
    EXPECT_EQ(reader.EntryCount(), 0);
}
