// IniWriteString and FileInsertBytes: every edit checked against the whole file, byte for byte.
#include "settings/ini_writer.h"
#include "settings/ini_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// One file per test case: cases of one executable may run side by side in the same directory.
std::string ScratchFile(const std::string& suffix = "")
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "_" + info->name() + suffix + ".ini";
}

void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whole-file comparison that reports the first differing offset instead of printing megabytes.
::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected)
{
    if (actual == expected)
        return ::testing::AssertionSuccess();
    size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
        ++at;
    const size_t from = at < 16 ? 0 : at - 16;
    return ::testing::AssertionFailure()
           << "sizes " << actual.size() << " and " << expected.size() << ", first difference at " << at
           << "\n  actual:   \"" << actual.substr(from, 40) << "\"\n  expected: \"" << expected.substr(from, 40)
           << "\"";
}

// Bytes that differ from their neighbours, so a shift by any amount shows.
std::string Pattern(size_t size, char salt)
{
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>(i * 7 + i / 251 + static_cast<unsigned char>(salt));
    return s;
}

// Comment lines up to offset `at` of text, where the next line then starts.
void FillTo(std::string& text, size_t at)
{
    const std::string filler = "; nothing to see here, move along\r\n";
    while (at - text.size() > filler.size() + 2)
        text += filler;
    text += std::string(at - text.size() - 2, ';') + "\r\n";
}

}  // namespace

TEST(IniWriteString, EditsInPlace)
{
    struct Row {
        const char* name;
        std::string before;
        const char* section;
        const char* key;
        std::string value;
        int result;
        std::string after;
    };
    const std::string k200(200, 'k');  // key and value beyond the old 258-byte line buffer
    const std::string v300(300, 'v');
    const std::string v200(200, 'v');
    const Row rows[] = {
        {"shorter value padded", "[S]\r\nK1=100\r\nK2=x\r\n", "S", "K1", "7", 1, "[S]\r\nK1=7  \r\nK2=x\r\n"},
        {"longer value shifts the tail", "[S]\r\nK1=100\r\nK2=x\r\n", "S", "K1", "12345", 1,
         "[S]\r\nK1=12345\r\nK2=x\r\n"},
        {"same length", "[S]\r\nK1=100\r\n", "S", "K1", "999", 1, "[S]\r\nK1=999\r\n"},
        {"missing key first in section", "[S]\r\nK1=100\r\n", "S", "K2", "9", 1, "[S]\r\nK2=9\r\nK1=100\r\n"},
        {"missing section appended", "[S]\r\nK1=1\r\n", "T", "K", "v", 1, "[S]\r\nK1=1\r\n\r\n[T]\r\nK=v\r\n"},
        {"empty file", "", "S", "K", "v", 1, "\r\n[S]\r\nK=v\r\n"},
        {"blank before '=' is another key", "[S]\r\nK1 =100\r\n", "S", "K1", "5", 1,
         "[S]\r\nK1=5\r\nK1 =100\r\n"},
        {"longer header name is another section", "[SX]\r\nK1=1\r\n", "S", "K1", "2", 1,
         "[SX]\r\nK1=1\r\n\r\n[S]\r\nK1=2\r\n"},
        {"exact header after a longer one", "[SX]\r\nK1=1\r\n[S]\r\nK1=1\r\n", "S", "K1", "2", 1,
         "[SX]\r\nK1=1\r\n[S]\r\nK1=2\r\n"},
        {"header only at a line start", "x[S]\r\nK=1\r\n [S]\r\nK=1\r\n", "S", "K", "2", 1,
         "x[S]\r\nK=1\r\n [S]\r\nK=1\r\n\r\n[S]\r\nK=2\r\n"},
        {"header on the last line without line end", "[A]\r\na=1\r\n[S]", "S", "K", "v", 1,
         "[A]\r\na=1\r\n[S]\r\nK=v\r\n"},
        {"header without bracket on the last line", "[S", "S", "K", "v", 1, "[S\r\nK=v\r\n"},
        {"header is the last line", "[S]\r\n", "S", "K", "v", 1, "[S]\r\nK=v\r\n"},
        {"comment after a value kept in place", "[S]\r\nK1=100 ; c\r\n", "S", "K1", "7", 1,
         "[S]\r\nK1=7   ; c\r\n"},
        {"longer value before a comment", "[S]\r\nK1=100 ; c\r\n", "S", "K1", "123456", 1,
         "[S]\r\nK1=123456; c\r\n"},
        {"value at the end of the file", "[S]\r\nK1=100", "S", "K1", "12345", 1, "[S]\r\nK1=12345"},
        {"empty old value", "[S]\r\nK1=\r\nK2=2\r\n", "S", "K1", "5", 1, "[S]\r\nK1=5\r\nK2=2\r\n"},
        {"empty new value", "[S]\r\nK1=100\r\n", "S", "K1", "", 1, "[S]\r\nK1=   \r\n"},
        {"same key in an earlier section untouched", "[A]\r\nK1=1\r\n[S]\r\nK1=2\r\n", "S", "K1", "9", 1,
         "[A]\r\nK1=1\r\n[S]\r\nK1=9\r\n"},
        {"first of two equal keys", "[S]\r\nK1=1\r\nK1=2\r\n", "S", "K1", "9", 1, "[S]\r\nK1=9\r\nK1=2\r\n"},
        {"first of two equal headers", "[S]\r\nx=1\r\n[S]\r\nK1=2\r\n", "S", "K1", "9", 1,
         "[S]\r\nK1=9\r\nx=1\r\n[S]\r\nK1=2\r\n"},
        {"key of the next section not taken", "[S]\r\nx=1\r\n[T]\r\nK1=2\r\n", "S", "K1", "9", 1,
         "[S]\r\nK1=9\r\nx=1\r\n[T]\r\nK1=2\r\n"},
        {"commented key line", "[S]\r\n;K1=1\r\n", "S", "K1", "9", 1, "[S]\r\nK1=9\r\n;K1=1\r\n"},
        {"longer key not taken", "[S]\r\nK10=5\r\n", "S", "K1", "9", 1, "[S]\r\nK1=9\r\nK10=5\r\n"},
        {"shorter key not taken", "[S]\r\nK=5\r\n", "S", "K1", "9", 1, "[S]\r\nK1=9\r\nK=5\r\n"},
        {"blank lines inside the section", "[S]\r\n\r\n\r\nK1=1\r\n", "S", "K1", "22", 1,
         "[S]\r\n\r\n\r\nK1=22\r\n"},
        {"LF line ends", "[S]\nK1=1\n", "S", "K2", "9", 1, "[S]\nK2=9\r\nK1=1\n"},
        {"LF line ends, edit", "[S]\nK1=1\nK2=2\n", "S", "K2", "33", 1, "[S]\nK1=1\nK2=33\n"},
        {"CR line ends", "[S]\rK1=1\r", "S", "K2", "9", 1, "[S]\rK2=9\r\nK1=1\r"},
        {"CR line ends, edit", "[S]\rK1=1\rK2=2\r", "S", "K1", "33", 1, "[S]\rK1=33\rK2=2\r"},
        {"header with a comment", "[S] ; c\r\nK1=1\r\n", "S", "K2", "9", 1, "[S] ; c\r\nK2=9\r\nK1=1\r\n"},
        {"comment inside the brackets", "[S;c]\r\nK1=1\r\n", "S", "K1", "9", 1, "[S;c]\r\nK1=9\r\n"},
        {"8-bit names", "[\x8A]\r\n\x92\x90\x8A" "1=0\r\n", "\x8A", "\x92\x90\x8A" "1", "1", 1,
         "[\x8A]\r\n\x92\x90\x8A" "1=1\r\n"},
        {"long new value", "[S]\r\nK1=1\r\n", "S", "K1", v300, 1, "[S]\r\nK1=" + v300 + "\r\n"},
        {"long old value", "[S]\r\nK1=" + v300 + "\r\n", "S", "K1", "0", 1,
         "[S]\r\nK1=0" + std::string(299, ' ') + "\r\n"},
        {"long key line inserted", "[S]\r\n", "S", k200.c_str(), v200, 1, "[S]\r\n" + k200 + "=" + v200 + "\r\n"},
        {"empty section", "[S]\r\nK1=1\r\n", "", "K1", "9", 0, "[S]\r\nK1=1\r\n"},
        {"empty key", "[S]\r\nK1=1\r\n", "S", "", "9", 0, "[S]\r\nK1=1\r\n"},
    };
    int n = 0;
    for (const Row& r : rows) {
        const std::string path = ScratchFile(std::to_string(n++));
        WriteBytes(path, r.before);
        EXPECT_EQ(IniWriteString(path.c_str(), r.section, r.key, r.value.c_str()), r.result) << r.name;
        EXPECT_TRUE(SameBytes(ReadBytes(path), r.after)) << r.name;
        if (r.result != 1)
            continue;
        // What the writer set is what the reader then finds.
        TIniReader reader;
        ASSERT_EQ(reader.Load(path.c_str()), 1) << r.name;
        char value[kIniValueBufferSize];
        EXPECT_EQ(reader.ReadString(r.section, r.key, value, sizeof value), 1) << r.name;
        EXPECT_EQ(std::string(value), r.value) << r.name;
    }
}

TEST(IniWriteString, CreatesAMissingFile)
{
    const std::string path = ScratchFile();
    std::remove(path.c_str());
    EXPECT_EQ(IniWriteString(path.c_str(), "S", "K1", "1"), 1);
    EXPECT_TRUE(SameBytes(ReadBytes(path), "[S]\r\nK1=1\r\n"));
    EXPECT_EQ(IniWriteString(path.c_str(), "S", "K2", "2"), 1);
    EXPECT_TRUE(SameBytes(ReadBytes(path), "[S]\r\nK2=2\r\nK1=1\r\n"));
}

TEST(IniWriteString, ReportsAFileItCannotWrite)
{
    EXPECT_EQ(IniWriteString("no such directory/kl.txt", "S", "K", "1"), -1);
    EXPECT_EQ(IniWriteString(".", "S", "K", "1"), -1);  // a directory: neither opened nor replaced
    EXPECT_EQ(IniWriteString(nullptr, "S", "K", "1"), -1);
    EXPECT_EQ(IniWriteString(nullptr, "", "K", "1"), 0);
}

TEST(IniWriteString, LargeFilesAcrossBlockBoundaries)
{
    // 60,000 is the writer's block and the step of its tail moves, 600,000 the reader's block;
    // 600,000 is a boundary of both. Each row puts one line so that `at` falls inside it.
    struct Row {
        const char* name;
        size_t lineStart;
        std::string line;
        size_t size;  // total file size before the edit
        const char* key;
        std::string value;
        std::string newLine;  // what the line becomes; empty when the key is inserted after the header
    };
    const Row rows[] = {
        {"key across 60000, longer", 59998, "K1=100\r\n", 130000, "K1", "1234567", "K1=1234567\r\n"},
        {"key across 60000, shorter", 59999, "K1=100\r\n", 130000, "K1", "5", "K1=5  \r\n"},
        {"value across 120000", 119996, "K1=100\r\n", 130000, "K1", "77777", "K1=77777\r\n"},
        {"key across 600000, longer", 599999, "K1=100\r\n", 700001, "K1", std::string(400, '8'),
         "K1=" + std::string(400, '8') + "\r\n"},
        {"key across 600000, shorter", 599998, "K1=100\r\n", 650000, "K1", "3", "K1=3  \r\n"},
        {"missing key in a large file", 599998, "K0=100\r\n", 700000, "K1", "42", ""},
    };
    int n = 0;
    for (const Row& r : rows) {
        std::string text = "[A]\r\nK1=0\r\n[S]\r\n";
        const size_t sectionBody = text.size();
        FillTo(text, r.lineStart);
        text += r.line;
        text += "[T]\r\nK1=0\r\n";
        FillTo(text, r.size);
        ASSERT_EQ(text.size(), r.size) << r.name;

        std::string expected = text;
        if (r.newLine.empty())
            expected.insert(sectionBody, std::string(r.key) + "=" + r.value + "\r\n");
        else
            expected.replace(r.lineStart, r.line.size(), r.newLine);

        const std::string path = ScratchFile(std::to_string(n++));
        WriteBytes(path, text);
        EXPECT_EQ(IniWriteString(path.c_str(), "S", r.key, r.value.c_str()), 1) << r.name;
        EXPECT_TRUE(SameBytes(ReadBytes(path), expected)) << r.name;

        TIniReader reader;
        ASSERT_EQ(reader.Load(path.c_str()), 1);
        char value[kIniValueBufferSize];
        ASSERT_EQ(reader.ReadString("S", r.key, value, sizeof value), 1) << r.name;
        EXPECT_EQ(std::string(value), r.value.substr(0, TIniReader::kMaxValue)) << r.name;
        ASSERT_EQ(reader.ReadString("T", "K1", value, sizeof value), 1) << r.name;
        EXPECT_STREQ(value, "0") << r.name;
    }
}

TEST(IniWriteString, HeaderAcrossABlockBoundary)
{
    std::string text;
    FillTo(text, 59999);
    text += "[S]\r\nK1=1\r\n";
    FillTo(text, 200000);
    std::string expected = text;
    expected.insert(60004, "K2=2\r\n");
    const std::string path = ScratchFile();
    WriteBytes(path, text);
    EXPECT_EQ(IniWriteString(path.c_str(), "S", "K2", "2"), 1);
    EXPECT_TRUE(SameBytes(ReadBytes(path), expected));
}

TEST(FileInsertBytes, MovesTheTailWhole)
{
    struct Row {
        size_t size;
        size_t offset;
        size_t length;
    };
    const Row rows[] = {
        {0, 0, 5},          {10, 0, 3},         {10, 4, 1},          {10, 10, 4},        {60000, 1, 9},
        {60000, 0, 60000},  {60001, 1, 1},      {60001, 0, 2},       {120000, 59999, 7}, {150007, 3, 70000},
        {150007, 150000, 1}, {250000, 10, 123}, {100, 50, 0},
    };
    int n = 0;
    for (const Row& r : rows) {
        const std::string before = Pattern(r.size, 'a');
        const std::string inserted = Pattern(r.length, 'z');
        const std::string path = ScratchFile(std::to_string(n++));
        WriteBytes(path, before);
        std::FILE* f = std::fopen(path.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(FileInsertBytes(f, static_cast<long>(r.offset), inserted.data(), inserted.size()), 1);
        std::fclose(f);
        std::string expected = before;
        expected.insert(r.offset, inserted);
        EXPECT_TRUE(SameBytes(ReadBytes(path), expected)) << "size " << r.size << " offset " << r.offset
                                                          << " length " << r.length;
    }
}

TEST(FileInsertBytes, OffsetBeyondTheEndWritesNothing)
{
    const std::string path = ScratchFile();
    const std::string before = Pattern(100, 'a');
    WriteBytes(path, before);
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(FileInsertBytes(f, 101, "xyz", 3), 0);
    EXPECT_EQ(FileInsertBytes(f, -1, "xyz", 3), -1);
    std::fclose(f);
    EXPECT_TRUE(SameBytes(ReadBytes(path), before));
    EXPECT_EQ(FileInsertBytes(nullptr, 0, "xyz", 3), -1);
}
