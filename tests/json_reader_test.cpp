// The strict JSON reader that compare reads backups with: what it takes, and that everything else (malformed,
// beyond its limits, or valid JSON it refuses on purpose) ends in an error at the right byte, never a crash.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "ctl/json_reader.h"

namespace {

// One text carries every kind of value: a leading blank and a trailing CR LF as whitespace around
// the object, every escape, a surrogate pair, and a raw two-byte UTF-8 character outside any
// escape.
TEST(JsonReaderTest, ReadsEveryKindOfValue)
{
    json::Value v;
    json::Error error;
    const std::string text =
        " {\"a\": [1, -2.5e+3, 0, true, false, null], \"s\": \"x\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\ud83d\\ude00\","
        " \"n\": {}, \"e\": [], \"u\": \"\xC3\xA9\"}\r\n";
    // On failure the message gives the byte offset and the reason, so a broken case points at its
    // own byte.
    ASSERT_TRUE(json::Parse(text, &v, &error)) << error.offset << ": " << error.what;
    ASSERT_EQ(v.type, json::Type::Object);
    const json::Value* a = v.Find("a");
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->items.size(), 6u);
    long long n = 0;
    // Integer succeeds only for a whole number inside the closed range asked for: 1 lies in [0,
    // 10].
    EXPECT_TRUE(a->items[0].Integer(0, 10, &n));
    EXPECT_EQ(n, 1);
    // A number keeps the text it was written with, not a converted double.
    EXPECT_EQ(a->items[1].text, "-2.5e+3");
    // -2.5e+3 is -2500, a whole value inside the range, yet it is refused: Integer takes only
    // numbers written without a fraction or exponent.
    EXPECT_FALSE(a->items[1].Integer(-10000, 10000, &n)) << "a fraction is no whole number";
    EXPECT_FALSE(a->items[0].Integer(2, 10, &n)) << "out of the range asked for";
    EXPECT_EQ(a->items[3].type, json::Type::Bool);
    EXPECT_TRUE(a->items[3].boolean);
    EXPECT_EQ(a->items[5].type, json::Type::Null);
    EXPECT_EQ(v.Find("s")->text, "x\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(v.Find("u")->text, "\xC3\xA9");
    EXPECT_EQ(v.Find("n")->type, json::Type::Object);
    EXPECT_EQ(v.Find("missing"), nullptr);
    // A default Value is not a number, so Integer fails whatever the range.
    EXPECT_FALSE(json::Value().Integer(0, 1, &n));
}

TEST(JsonReaderTest, RefusesMalformedInputAtTheByteWhereItGoesWrong)
{
    struct Case {
        std::string text;
        size_t offset;
        const char* says;
    };
    const Case cases[] = {
        {"", 0, "ends where a value"},
        {"   ", 3, "ends where a value"},
        {"{", 1, "member name"},
        {"{\"a\":1", 6, "ends inside an object"},
        {"{\"a\" 1}", 5, "':' expected"},
        {"{\"a\":1,}", 7, "member name"},
        {"[1,]", 3, "not a JSON value"},
        {"[1 2]", 3, "',' or ']'"},
        {"{\"a\":1}{", 7, "something after"},
        {"{\"a\":1,\"a\":2}", 7, "given twice"},
        {"{a:1}", 1, "member name"},
        {"['x']", 1, "not a JSON value"},
        {"01", 1, "leading zero"},
        {"-", 1, "not a JSON value"},
        {"1.", 2, "digits after its point"},
        {"1e", 2, "exponent"},
        {"+1", 0, "not a JSON value"},
        {".5", 0, "not a JSON value"},
        {"NaN", 0, "not a JSON value"},
        {"tru", 0, "not a JSON value"},
        {"nul", 0, "not a JSON value"},
        {"\"abc", 0, "ends inside a string"},
        {"\"a\nb\"", 2, "control character"},
        {"\"\\x\"", 1, "unknown escape"},
        {"\"\\u12\"", 3, "four hexadecimal"},
        {"\"\\u0000\"", 1, "NUL"},
        {"\"\\udc00\"", 1, "low surrogate"},
        {"\"\\ud800x\"", 1, "high surrogate"},
        {"\"\\ud800\\u0041\"", 1, "high surrogate"},
        {"\"\xC3\"", 1, "not UTF-8"},
        {"\"\xC0\xAF\"", 1, "not UTF-8"},           // an overlong '/'
        {"\"\xE0\x80\xAF\"", 1, "not UTF-8"},       // overlong in three bytes
        {"\"\xED\xA0\x80\"", 1, "not UTF-8"},       // a surrogate in UTF-8
        {"\"\xF4\x90\x80\x80\"", 1, "not UTF-8"},   // beyond U+10FFFF
        {"\"\xFF\"", 1, "not UTF-8"},
        {"\xEF\xBB\xBF{}", 0, "not a JSON value"},  // a byte order mark
        {"{} // note", 3, "something after"},
        {std::string("[1,\0 2]", 7), 3, "not a JSON value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("input '" + c.text + "'");
        json::Value v;
        // Set to Array first, so that the check below proves a failed Parse resets the value to
        // Null.
        v.type = json::Type::Array;
        json::Error error;
        EXPECT_FALSE(json::Parse(c.text, &v, &error));
        EXPECT_EQ(error.offset, c.offset) << error.what;
        EXPECT_NE(error.what.find(c.says), std::string::npos) << error.what;
        EXPECT_EQ(v.type, json::Type::Null) << "nothing half-read is handed out";
    }
}

TEST(JsonReaderTest, RefusesInputBeyondItsLimits)
{
    // Each limit is set small so that every case below exceeds exactly one of them.
    json::Limits limits;
    limits.maxBytes = 64;
    limits.maxDepth = 3;
    limits.maxString = 8;
    limits.maxElements = 4;
    struct Case {
        std::string text;
        const char* says;
    };
    // The escaped string is only 30 bytes of source, but five two-byte characters decode to 10
    // bytes, over 8: the string limit counts decoded bytes.
    const Case cases[] = {
        {"[" + std::string(70, ' ') + "]", "more than 64 bytes"},
        {"[[[[1]]]]", "nested deeper than 3"},
        {"\"123456789\"", "longer than 8"},
        {"\"\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9\"", "longer than 8"},  // ten bytes once decoded
        {"123456789", "number too long"},
        {"[1,2,3,4,5]", "more than 4 items"},
        {"{\"a\":1,\"b\":2,\"c\":3,\"d\":4,\"e\":5}", "more than 4 members"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        json::Value v;
        json::Error error;
        EXPECT_FALSE(json::Parse(c.text, &v, &error, limits));
        EXPECT_NE(error.what.find(c.says), std::string::npos) << error.what;
    }
    json::Value v;
    json::Error error;
    // The boundary itself passes: three deep, eight bytes and four items are all accepted.
    EXPECT_TRUE(json::Parse("[[[1]]]", &v, &error, limits)) << "three deep is within the limit";
    EXPECT_TRUE(json::Parse("\"12345678\"", &v, &error, limits));
    EXPECT_TRUE(json::Parse("[1,2,3,4]", &v, &error, limits));
    // The default depth holds against a deep input without exhausting the stack.
    EXPECT_FALSE(json::Parse(std::string(100000, '['), &v, &error));
    EXPECT_NE(error.what.find("nested deeper"), std::string::npos);
}

TEST(JsonReaderTest, ReadsAFileOnlyWithinItsSize)
{
    const std::string path = "json_reader_test.json";
    json::Limits limits;
    // The first file is 13 bytes and fits in 16; the second is 19 and is refused before parsing.
    limits.maxBytes = 16;
    json::Value v;
    std::string reason;
    {
        // The stream is a temporary, so the file is written and closed before ParseFile opens it.
        std::ofstream(path, std::ios::binary) << "{\"a\": [1, 2]}";
    }
    EXPECT_TRUE(json::ParseFile(path, &v, &reason, limits)) << reason;
    {
        std::ofstream(path, std::ios::binary) << "{\"a\": [1, 2, 3, 4]}";
    }
    EXPECT_FALSE(json::ParseFile(path, &v, &reason, limits));
    EXPECT_NE(reason.find("more than 16 bytes"), std::string::npos) << reason;
    {
        std::ofstream(path, std::ios::binary) << "{\"a\": [1,";
    }
    EXPECT_FALSE(json::ParseFile(path, &v, &reason, limits));
    // The 9-byte file ends inside an array, so the error is at byte 9, the end of input.
    EXPECT_NE(reason.find("not valid JSON at byte 9"), std::string::npos) << reason;
    // Once the file is removed, the failure reason must name the path it could not open.
    std::remove(path.c_str());
    EXPECT_FALSE(json::ParseFile(path, &v, &reason, limits));
    EXPECT_NE(reason.find(path), std::string::npos) << reason;
}

}  // namespace
