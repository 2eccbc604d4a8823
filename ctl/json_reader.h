// A strict, bounded JSON reader for the files dspctl reads back (its own backups). It takes RFC 8259 JSON
// and nothing more: no comments, no trailing commas, no byte order mark, no duplicate keys, strings in valid
// UTF-8; and it refuses input beyond fixed limits of size, depth, string length and element count, so a
// damaged or hostile file costs a bounded amount of memory and time and ends in a message, never a crash.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace json {

enum class Type { Null, Bool, Number, String, Array, Object };

struct Limits {
    size_t maxBytes = 1 << 20;
    int maxDepth = 16;
    size_t maxString = 4096;    // bytes of one string (or key) once decoded
    size_t maxElements = 1024;  // items of one array, members of one object
};

class Value {
public:
    Type type = Type::Null;
    bool boolean = false;
    // A string's decoded text (UTF-8), or a number's literal as written.
    std::string text;
    std::vector<Value> items;
    std::vector<std::pair<std::string, Value>> members;

    // The member named key of an object; nullptr when there is none (or this is no object).
    const Value* Find(const std::string& key) const;
    // A number written as a whole number (no fraction, no exponent) from lowest to highest.
    bool Integer(long long lowest, long long highest, long long* out) const;
};

struct Error {
    size_t offset = 0;  // the byte at which the input stopped being acceptable
    std::string what;
};

// Reads text as one JSON value. false, with where and why in *error, when it is not one within the limits.
bool Parse(const std::string& text, Value* out, Error* error, const Limits& limits = Limits());

// Appends code point cp to out in UTF-8.
void AppendUtf8(unsigned cp, std::string* out);

// Reads the file at path (at most limits.maxBytes) and parses it. false with the reason in *reason, also for
// anything but a regular file (a FIFO, a device, a folder), which is not opened.
bool ParseFile(const std::string& path, Value* out, std::string* reason, const Limits& limits = Limits());

}  // namespace json
