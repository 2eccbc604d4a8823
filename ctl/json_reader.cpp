// The strict JSON reader; see json_reader.h. A recursive descent bounded by Limits::maxDepth.
#include "ctl/json_reader.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "settings/stdio_file.h"

namespace json {

// Encodes by range: below 0x80 one byte, below 0x800 two, below 0x10000 three, otherwise four,
// each continuation byte carrying six bits under 0x80. For 0xE9: 0xC0 | (0xE9 >> 6) gives 0xC3,
// then 0x80 | 0x29 gives 0xA9. Escape, the caller in this file, has already refused lone
// surrogates and NUL before it calls this.
void AppendUtf8(unsigned cp, std::string* out)
{
    if (cp < 0x80) {
        *out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out += static_cast<char>(0xC0 | (cp >> 6));
        *out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out += static_cast<char>(0xE0 | (cp >> 12));
        *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *out += static_cast<char>(0xF0 | (cp >> 18));
        *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

namespace {

// A cursor pos_ walks the text. Each Parse method either moves pos_ past what it accepted, or
// records the failure in error and returns false. Callers pass that false straight up without
// doing anything more, so error keeps the innermost message and offset.
class Parser {
public:
    // Only references to text and limits are held, so both must outlive the Parser; Parse keeps
    // them alive for its whole call.
    Parser(const std::string& text, const Limits& limits) : s_(text), limits_(limits) {}

    // The size is checked before any parsing, so oversized input is refused at once, with the
    // offset set to maxBytes. After the one value only whitespace may follow, so "1 2" fails at
    // the offset of the 2.
    bool Document(Value* out)
    {
        if (s_.size() > limits_.maxBytes)
            return Fail("more than " + std::to_string(limits_.maxBytes) + " bytes", limits_.maxBytes);
        SkipSpace();
        if (!ParseValue(out, 0))
            return false;
        SkipSpace();
        if (pos_ != s_.size())
            return Fail("something after the value");
        return true;
    }

    // Filled by Fail; it means something only after Document has returned false.
    Error error;

private:
    bool Fail(const std::string& what) { return Fail(what, pos_); }
    // Always returns false so that callers can write return Fail(...). The at argument lets size,
    // string and escape errors point at where the item began rather than where scanning stopped.
    bool Fail(const std::string& what, size_t at)
    {
        error.offset = at;
        error.what = what;
        return false;
    }

    bool AtEnd() const { return pos_ >= s_.size(); }
    // Reads s_[pos_] without a bound check; every caller tests AtEnd first, or, in Hex4, the
    // remaining length.
    unsigned char Peek() const { return static_cast<unsigned char>(s_[pos_]); }

    // Only JSON's four whitespace bytes are skipped, so comments and a byte order mark stay in
    // place and fail as values.
    void SkipSpace()
    {
        while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r'))
            ++pos_;
    }

    // When fewer than n bytes remain, compare sees fewer characters and reports a difference, so a
    // truncated "tru" at the end fails instead of reading past the text.
    bool Literal(const char* word)
    {
        const size_t n = std::strlen(word);
        if (s_.compare(pos_, n, word) != 0)
            return Fail("not a JSON value");
        pos_ += n;
        return true;
    }

    // Dispatches on the first byte. Only containers add one to the depth, so a top-level object is
    // at depth 1. Any other byte falls to ParseNumber, which turns stray bytes into "not a JSON
    // value". The type is set before parsing; on failure Parse throws the whole Value away.
    bool ParseValue(Value* out, int depth)
    {
        if (AtEnd())
            return Fail("the input ends where a value should be");
        switch (Peek()) {
        case '{':
            return ParseObject(out, depth + 1);
        case '[':
            return ParseArray(out, depth + 1);
        case '"':
            out->type = Type::String;
            return ParseString(&out->text);
        case 't':
            out->type = Type::Bool;
            out->boolean = true;
            return Literal("true");
        case 'f':
            out->type = Type::Bool;
            out->boolean = false;
            return Literal("false");
        case 'n':
            out->type = Type::Null;
            return Literal("null");
        default:
            out->type = Type::Number;
            return ParseNumber(&out->text);
        }
    }

    // Counts consecutive digits; its callers use the count only to learn whether at least one
    // digit was there.
    bool Digits(size_t* count)
    {
        *count = 0;
        while (!AtEnd() && Peek() >= '0' && Peek() <= '9') {
            ++pos_;
            ++*count;
        }
        return *count > 0;
    }

    // Checks the JSON number grammar without converting anything and keeps the literal exactly as
    // written, so Integer can convert it later without loss. "-0.5e+3" passes: a sign, a single
    // zero, a fraction and a signed exponent. A lone "-" or "+1" fails as not a JSON value.
    bool ParseNumber(std::string* literal)
    {
        const size_t start = pos_;
        if (!AtEnd() && Peek() == '-')
            ++pos_;
        if (AtEnd() || Peek() < '0' || Peek() > '9')
            return Fail("not a JSON value");
        size_t n = 0;
        if (Peek() == '0')
            ++pos_;
        else
            Digits(&n);
        if (!AtEnd() && Peek() == '.') {
            ++pos_;
            if (!Digits(&n))
                return Fail("a number needs digits after its point");
        }
        if (!AtEnd() && (Peek() == 'e' || Peek() == 'E')) {
            ++pos_;
            if (!AtEnd() && (Peek() == '+' || Peek() == '-'))
                ++pos_;
            if (!Digits(&n))
                return Fail("a number needs digits in its exponent");
        }
        // "01" and "1x" are no numbers; whatever may follow a number is checked by its container.
        if (!AtEnd() && Peek() >= '0' && Peek() <= '9')
            return Fail("a number with a leading zero");
        // A number is bounded by maxString like a string, and the error points at its first byte.
        if (pos_ - start > limits_.maxString)
            return Fail("a number too long", start);
        literal->assign(s_, start, pos_ - start);
        return true;
    }

    // Four bytes must remain; this is checked up front, so Peek inside the loop stays in bounds.
    // "00e9" gives 0xE9. On failure pos_ may be left midway, which does not matter because the
    // parse is abandoned.
    bool Hex4(unsigned* out)
    {
        if (s_.size() - pos_ < 4)
            return Fail("a \\u escape needs four hexadecimal digits");
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            const unsigned char c = Peek();
            unsigned d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else
                return Fail("a \\u escape needs four hexadecimal digits");
            v = v * 16 + d;
            ++pos_;
        }
        *out = v;
        return true;
    }

    bool Escape(std::string* out)
    {
        // at stays on the backslash, so every error here points at the start of the escape.
        const size_t at = pos_;
        ++pos_;  // the backslash
        if (AtEnd())
            return Fail("the input ends inside a string", at);
        const unsigned char c = Peek();
        ++pos_;
        switch (c) {
        case '"': *out += '"'; return true;
        case '\\': *out += '\\'; return true;
        case '/': *out += '/'; return true;
        case 'b': *out += '\b'; return true;
        case 'f': *out += '\f'; return true;
        case 'n': *out += '\n'; return true;
        case 'r': *out += '\r'; return true;
        case 't': *out += '\t'; return true;
        case 'u': break;
        default: return Fail("an unknown escape", at);
        }
        unsigned cp = 0;
        if (!Hex4(&cp))
            return false;
        // A low surrogate may only follow a high one, which is handled in the next branch.
        if (cp >= 0xDC00 && cp <= 0xDFFF)
            return Fail("a low surrogate without its high one", at);
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            unsigned low = 0;
            if (s_.compare(pos_, 2, "\\u") != 0)
                return Fail("a high surrogate without its low one", at);
            pos_ += 2;
            if (!Hex4(&low))
                return false;
            if (low < 0xDC00 || low > 0xDFFF)
                return Fail("a high surrogate without its low one", at);
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        // A NUL would cut every name and text it reached.
        if (cp == 0)
            return Fail("a NUL character in a string", at);
        // The code point is at least 1 and at most 0x10FFFF here and is never a surrogate.
        AppendUtf8(cp, out);
        return true;
    }

    // One UTF-8 sequence, checked as RFC 3629 has it: no overlong forms, no surrogates, nothing past U+10FFFF.
    bool Utf8(std::string* out)
    {
        // The lead byte decides the sequence length and the smallest code point that length may
        // carry. Leads 0xC0, 0xC1, 0xF5 to 0xFF and bare continuation bytes are refused at once,
        // since they can only begin overlong or out-of-range forms.
        const size_t at = pos_;
        const unsigned char lead = Peek();
        int more;
        unsigned cp;
        unsigned lowest;
        if (lead >= 0xC2 && lead <= 0xDF) {
            more = 1;
            cp = lead & 0x1F;
            lowest = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            more = 2;
            cp = lead & 0x0F;
            lowest = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            more = 3;
            cp = lead & 0x07;
            lowest = 0x10000;
        } else {
            return Fail("a string that is not UTF-8", at);
        }
        // The bytes left, counting the lead, must exceed more; "<=" catches a sequence cut off by
        // the end of the text.
        if (s_.size() - pos_ <= static_cast<size_t>(more))
            return Fail("a string that is not UTF-8", at);
        for (int i = 1; i <= more; ++i) {
            const unsigned char c = static_cast<unsigned char>(s_[pos_ + i]);
            if ((c & 0xC0) != 0x80)
                return Fail("a string that is not UTF-8", at);
            cp = cp << 6 | (c & 0x3F);
        }
        // The decoded value is checked afterwards: E0 80 80 decodes to 0, below 0x800, and is
        // overlong; F4 90 80 80 decodes to 0x110000, past the limit; ED A0 80 decodes to 0xD800, a
        // surrogate.
        if (cp < lowest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return Fail("a string that is not UTF-8", at);
        // The original bytes are copied as they are; since they were just validated, they need no
        // re-encoding.
        out->append(s_, pos_, static_cast<size_t>(more) + 1);
        pos_ += static_cast<size_t>(more) + 1;
        return true;
    }

    // start is the opening quote, so errors about an unterminated or overlong string point there.
    // The length is checked before each character, so out can pass maxString by at most one
    // character's bytes (up to four); the check after the loop catches a string that crossed the
    // limit on its last character.
    bool ParseString(std::string* out)
    {
        const size_t start = pos_;
        ++pos_;  // the opening quote
        out->clear();
        for (;;) {
            if (AtEnd())
                return Fail("the input ends inside a string", start);
            if (out->size() > limits_.maxString)
                return Fail("a string longer than " + std::to_string(limits_.maxString) + " bytes", start);
            const unsigned char c = Peek();
            if (c == '"') {
                ++pos_;
                break;
            }
            // Raw bytes below 0x20 must be escaped in JSON. This error points at the byte itself.
            if (c < 0x20)
                return Fail("a control character in a string");
            if (c == '\\') {
                if (!Escape(out))
                    return false;
            } else if (c < 0x80) {
                *out += static_cast<char>(c);
                ++pos_;
            } else if (!Utf8(out)) {
                return false;
            }
        }
        if (out->size() > limits_.maxString)
            return Fail("a string longer than " + std::to_string(limits_.maxString) + " bytes", start);
        return true;
    }

    // The check is depth > maxDepth: with 16, sixteen nested containers pass and the seventeenth
    // fails.
    bool Deeper(int depth)
    {
        if (depth > limits_.maxDepth)
            return Fail("nested deeper than " + std::to_string(limits_.maxDepth));
        return true;
    }

    // Each item is added first and then parsed in place, so no subtree is copied. The count is
    // checked before each item: 1024 items pass and the 1025th is refused. An empty array is
    // accepted only right after '['. In "[1,]" the ']' goes to ParseValue, whose number path fails
    // with "not a JSON value".
    bool ParseArray(Value* out, int depth)
    {
        if (!Deeper(depth))
            return false;
        out->type = Type::Array;
        ++pos_;
        SkipSpace();
        if (!AtEnd() && Peek() == ']') {
            ++pos_;
            return true;
        }
        for (;;) {
            if (out->items.size() >= limits_.maxElements)
                return Fail("more than " + std::to_string(limits_.maxElements) + " items in an array");
            out->items.emplace_back();
            if (!ParseValue(&out->items.back(), depth))
                return false;
            SkipSpace();
            if (AtEnd())
                return Fail("the input ends inside an array");
            if (Peek() == ']') {
                ++pos_;
                return true;
            }
            if (Peek() != ',')
                return Fail("',' or ']' expected");
            ++pos_;
            SkipSpace();
        }
    }

    // Keys go through ParseString under the same limits. Duplicates are found by Find's linear
    // search over the members so far, bounded by maxElements, and the error points at the repeated
    // key's quote. The member is added before its value is parsed, so the value is built in place.
    // A trailing comma fails as "a member name in quotes expected".
    bool ParseObject(Value* out, int depth)
    {
        if (!Deeper(depth))
            return false;
        out->type = Type::Object;
        ++pos_;
        SkipSpace();
        if (!AtEnd() && Peek() == '}') {
            ++pos_;
            return true;
        }
        for (;;) {
            if (out->members.size() >= limits_.maxElements)
                return Fail("more than " + std::to_string(limits_.maxElements) + " members in an object");
            if (AtEnd() || Peek() != '"')
                return Fail("a member name in quotes expected");
            const size_t at = pos_;
            std::string key;
            if (!ParseString(&key))
                return false;
            if (out->Find(key) != nullptr)
                return Fail("the member \"" + key + "\" given twice", at);
            SkipSpace();
            if (AtEnd() || Peek() != ':')
                return Fail("':' expected");
            ++pos_;
            SkipSpace();
            out->members.emplace_back(std::move(key), Value());
            if (!ParseValue(&out->members.back().second, depth))
                return false;
            SkipSpace();
            if (AtEnd())
                return Fail("the input ends inside an object");
            if (Peek() == '}') {
                ++pos_;
                return true;
            }
            if (Peek() != ',')
                return Fail("',' or '}' expected");
            ++pos_;
            SkipSpace();
        }
    }

    const std::string& s_;
    const Limits& limits_;
    size_t pos_ = 0;
};

}  // namespace

// A linear search returning the first match. Because a non-object answers nullptr, callers can
// call Find on any Value without checking its type first.
const Value* Value::Find(const std::string& key) const
{
    if (type != Type::Object)
        return nullptr;
    for (const auto& member : members)
        if (member.first == key)
            return &member.second;
    return nullptr;
}

// Only plain whole numbers pass: "10.0" and "1e1" are refused although they equal integers.
bool Value::Integer(long long lowest, long long highest, long long* out) const
{
    if (type != Type::Number || text.empty() || text.find_first_of(".eE") != std::string::npos)
        return false;
    // At most 18 digits: no overflow, whatever the bounds.
    const size_t digits = text.size() - (text[0] == '-' ? 1 : 0);
    // Eighteen digits reach at most 999999999999999999, below the long long limit of about
    // 9.22e18, so strtoll cannot overflow. The sign is not counted, so "-123" has 3 digits.
    if (digits > 18)
        return false;
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (v < lowest || v > highest)
        return false;
    *out = v;
    return true;
}

// out is reset both before and after a failure, so the caller never sees a half-built tree. error
// may be null when only the yes or no is wanted.
bool Parse(const std::string& text, Value* out, Error* error, const Limits& limits)
{
    Parser parser(text, limits);
    *out = Value();
    if (parser.Document(out))
        return true;
    *out = Value();
    if (error != nullptr)
        *error = parser.error;
    return false;
}

bool ParseFile(const std::string& path, Value* out, std::string* reason, const Limits& limits)
{
    // Looked at before it is opened: opening a FIFO for reading waits for a writer, and a device or a FIFO may
    // never end. What is not there is left to the opening, which says so.
    std::error_code failed;
    // The error_code overload of status does not throw. If it fails, for example on a missing
    // path, the check is skipped and fopen's errno gives the reason.
    const std::filesystem::file_status status = std::filesystem::status(path, failed);
    if (!failed && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        *reason = path + ": not a regular file";
        return false;
    }
    // "rb" keeps the bytes untranslated on Windows, so error offsets match the file's bytes.
    StdioFile file(std::fopen(path.c_str(), "rb"));
    if (file == nullptr) {
        *reason = path + ": " + std::strerror(errno);
        return false;
    }
    std::string text;
    char chunk[4096];
    // The text is read 4096 bytes at a time and its size checked after each chunk, so memory stays
    // near maxBytes plus one chunk. A file of exactly maxBytes passes; one more byte fails. A
    // short read means either the end or an error, and ferror below tells the two apart.
    for (;;) {
        const size_t got = std::fread(chunk, 1, sizeof chunk, file.get());
        text.append(chunk, got);
        if (text.size() > limits.maxBytes) {
            *reason = path + ": more than " + std::to_string(limits.maxBytes) + " bytes; not a backup";
            return false;
        }
        if (got < sizeof chunk)
            break;
    }
    if (std::ferror(file.get())) {
        *reason = path + ": cannot be read";
        return false;
    }
    Error error;
    // The text holds the file's bytes verbatim, so error.offset is a byte position in the file.
    if (!Parse(text, out, &error, limits)) {
        *reason = path + ": not valid JSON at byte " + std::to_string(error.offset) + ": " + error.what;
        return false;
    }
    return true;
}

}  // namespace json
