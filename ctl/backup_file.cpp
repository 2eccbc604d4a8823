// The backup file's JSON text both ways: written from what a backup read, and read back strictly, every
// field that names what the raw bytes say checked against them.
#include "ctl/backup.h"
#include "ctl/backup_private.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "ctl/json_reader.h"
#include "ctl/json_text.h"
#include "protocol/controller.h"

using backup_parts::BackupFromValue;
using backup_parts::ChecksumHolds;
using backup_parts::DateText;
using backup_parts::Pulses;

namespace {

// BackupJson writes both of these, and BackupFromValue refuses a file whose "format" differs or
// whose "format_version" is anything but this exact value.
constexpr char kFormat[] = "dspctl backup";
constexpr long long kFormatVersion = 1;

// The highest per-nozzle total accepted from a file: eight decimal digits, the width TotalText
// pads a total to.
constexpr long long kHighestTotal = 99999999;

// Two uppercase digits per byte, high nibble first, so {0x0A, 0xF3} gives "0AF3" and an empty
// block gives an empty string.
std::string Hex(const std::vector<uint8_t>& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 0x0F];
    }
    return text;
}

// Accepts either letter case. An odd length is refused before *out is touched. On a bad digit,
// *out keeps the bytes decoded before it. Empty text gives an empty vector and true, leaving the
// size check to the caller.
bool FromHex(const std::string& text, std::vector<uint8_t>* out)
{
    auto digit = [](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    if (text.size() % 2 != 0)
        return false;
    out->clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = digit(text[i]);
        const int low = digit(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        out->push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return true;
}

// A negative offset also reads 0.
uint8_t SettingsByte(const std::vector<uint8_t>& settings, int i)
{
    // The block is read into zeros: a field past its end reads 0, as the window takes it.
    return i >= 0 && static_cast<size_t>(i) < settings.size() ? settings[static_cast<size_t>(i)] : 0;
}

// ---- Reading a backup file.

class FieldReader {
public:
    // Reads typed fields of one JSON object and keeps the first failure, with prefix_ in front
    // (for example "nozzle row 3: "), in error. object_ is held by reference, so the parsed value
    // must outlive the reader.
    FieldReader(const json::Value& object, std::string prefix) : object_(object), prefix_(std::move(prefix)) {}

    // Returns nullptr for a missing key or a wrong type. With nullable, a JSON null is returned as
    // it is, and the caller tells it apart by its type.
    const json::Value* Get(const char* key, json::Type type, bool nullable = false)
    {
        const json::Value* v = object_.Find(key);
        if (v == nullptr)
            return Fail(std::string("no \"") + key + "\"");
        if (nullable && v->type == json::Type::Null)
            return v;
        if (v->type != type)
            return Fail(std::string("\"") + key + "\" is not " + TypeName(type));
        return v;
    }

    bool Text(const char* key, std::string* out)
    {
        const json::Value* v = Get(key, json::Type::String);
        if (v == nullptr)
            return false;
        *out = v->text;
        return true;
    }

    // null gives *isNull true (when nullable).
    bool Integer(const char* key, long long lowest, long long highest, long long* out, bool* isNull = nullptr)
    {
        // Null is allowed only when the caller passed isNull to be told of it. Otherwise a null
        // fails as "not a number".
        const json::Value* v = Get(key, json::Type::Number, isNull != nullptr);
        if (v == nullptr)
            return false;
        if (isNull != nullptr) {
            *isNull = v->type == json::Type::Null;
            if (*isNull)
                return true;
        }
        // The reason names the range, for example "\"address\" is not a whole number from 1 to
        // 255".
        if (!v->Integer(lowest, highest, out))
            return Bad(std::string("\"") + key + "\" is not a whole number from " + std::to_string(lowest) + " to " +
                       std::to_string(highest));
        return true;
    }

    bool Bytes(const char* key, size_t lowest, size_t highest, std::vector<uint8_t>* out)
    {
        const json::Value* v = Get(key, json::Type::String);
        if (v == nullptr)
            return false;
        // The length is checked after decoding. A fixed size reads "8 bytes", a range "1 to 255
        // bytes".
        if (!FromHex(v->text, out) || out->size() < lowest || out->size() > highest)
            return Bad(std::string("\"") + key + "\" is not " +
                       (lowest == highest ? std::to_string(lowest) : std::to_string(lowest) + " to " + std::to_string(highest)) +
                       " bytes in hexadecimal");
        return true;
    }

    // A field that names what the raw bytes say must say the same.
    bool Agrees(const char* key, bool agrees)
    {
        // A true agrees short-circuits past Bad, so no error is recorded.
        return agrees || Bad(std::string("\"") + key + "\" does not match the bytes it is read from");
    }

    // Fail returns a null pointer for Get's use. Bad gives false, so checks can chain with && and
    // assignment.
    bool Bad(const std::string& what)
    {
        Fail(what);
        return false;
    }

    // Stays empty until a check fails. Fail writes only while it is empty, so later failures in a
    // chain never overwrite the first reason.
    std::string error;

private:
    static const char* TypeName(json::Type type)
    {
        switch (type) {
        case json::Type::Null: return "null";
        case json::Type::Bool: return "true or false";
        case json::Type::Number: return "a number";
        case json::Type::String: return "a string";
        case json::Type::Array: return "a list";
        case json::Type::Object: return "an object";
        }
        // Reached only by a value outside the enumerators.
        return "";
    }

    const json::Value* Fail(const std::string& what)
    {
        if (error.empty())
            error = prefix_ + what;
        return nullptr;
    }

    const json::Value& object_;
    std::string prefix_;
};

// index is zero-based but shown one-based. The row's "nozzle" must equal index + 1 and its record
// must have exactly the kind's length. The coefficient, change counter and pulses must then agree
// with that record. total is the only value not derived from the record, and it is stored as read.
// n->record is filled even when a later check fails.
bool NozzleFromJson(const json::Value& v, int kind, int index, BackupNozzle* n, std::string* reason)
{
    if (v.type != json::Type::Object) {
        *reason = "nozzle row " + std::to_string(index + 1) + " is not an object";
        return false;
    }
    FieldReader f(v, "nozzle row " + std::to_string(index + 1) + ": ");
    long long number = 0;
    const size_t length = static_cast<size_t>(RecordLength(kind));
    bool ok = f.Integer("nozzle", index + 1, index + 1, &number) && f.Bytes("record", length, length, &n->record);
    if (ok) {
        const json::Value* coefficient = f.Get("coefficient", json::Type::Number);
        // As the window shows it, six decimals: within half of the last one of the record's own value.
        const double exact = static_cast<double>(RecordCoefficient(kind, n->record.data())) / 4294967296.0;
        ok = coefficient != nullptr &&
             f.Agrees("coefficient", std::fabs(std::strtod(coefficient->text.c_str(), nullptr) - exact) <= 0.0000005 + 1e-9);
    }
    // isNull is shared by the two nullable fields. Integer sets it afresh on each successful call,
    // so the second check never sees the first one's value.
    bool isNull = false;
    // A kind with change counters needs the record's number here; any other kind needs null. When
    // Integer fails, ok becomes false and its error is already recorded.
    if (ok && f.Integer("change_counter", 0, 65535, &number, &isNull))
        ok = f.Agrees("change_counter", RecordHasChangeCounter(kind)
                                            ? !isNull && number == RecordChangeCounter(kind, n->record.data())
                                            : isNull);
    else
        ok = false;
    if (ok && f.Integer("pulses_per_litre", 0, 65535, &number, &isNull))
        ok = f.Agrees("pulses_per_litre",
                      RecordHasPulses(kind) ? !isNull && number == Pulses(kind, n->record) : isNull);
    else
        ok = false;
    // Range 0 to kHighestTotal, so the cast to uint32_t cannot wrap.
    if (ok && f.Integer("total", 0, kHighestTotal, &number))
        n->total = static_cast<uint32_t>(number);
    else
        ok = false;
    // Only the first failure's text is given.
    if (!ok)
        *reason = f.error;
    return ok;
}

}  // namespace

// ---- The file's text.

std::string BackupJson(const BackupImage& image)
{
    // Fields come in a fixed order, two-space indented, one per line, with each nozzle row on a
    // single line. Every derived field is computed from the same bytes and functions that
    // BackupFromValue checks it against.
    const int kind = image.kind;
    std::string out = "{\n";
    auto field = [&](const char* key, const std::string& value, bool last = false) {
        out += std::string("  \"") + key + "\": " + value + (last ? "\n" : ",\n");
    };
    field("format", json::Quoted(kFormat));
    field("format_version", std::to_string(kFormatVersion));
    field("when", json::Quoted(image.when));
    field("port", json::Quoted(image.port));
    field("address", std::to_string(image.address));
    field("program_version", json::Quoted(image.programVersion));
    field("ident_byte", std::to_string(image.identByte));
    // null when the controller gave no identification. The reader accepts a string or null here.
    field("identification", image.hasIdentification ? json::Quoted(image.identification) : "null");
    field("kind", std::to_string(kind));
    field("sides", std::to_string(image.sides));
    field("side", std::to_string(image.side));
    field("nozzle_count", std::to_string(image.nozzleCount));
    field("main_settings", json::Quoted(Hex(image.mainSettings)));
    field("main_settings_length", std::to_string(image.mainSettings.size()));
    const int holds = ChecksumHolds(kind, image.mainSettings);
    // ChecksumHolds' three results become null (-1), true (1) or false (0).
    field("main_settings_checksum", holds < 0 ? "null" : holds > 0 ? "true" : "false");
    field("common_counter_record", json::Quoted(Hex(image.commonCounter)));
    field("common_counter", std::to_string(CommonCounterOf(image.commonCounter.data())));
    field("common_counter_date", CommonCounterHasDate(kind) ? json::Quoted(DateText(image.commonCounter)) : "null");
    field("password_state", json::Quoted(Hex(image.passwordState)));
    field("password_asked", PasswordStateAsks(image.passwordState.data()) ? "true" : "false");
    out += "  \"nozzles\": [";
    for (size_t i = 0; i < image.nozzles.size(); ++i) {
        const BackupNozzle& n = image.nozzles[i];
        const uint8_t* record = n.record.data();
        // Each row starts on its own line, and rows after the first are preceded by a comma. An
        // empty list is written as "[]".
        out += i > 0 ? ",\n    {" : "\n    {";
        out += "\"nozzle\": " + std::to_string(i + 1);
        out += ", \"record\": " + json::Quoted(Hex(n.record));
        out += ", \"coefficient\": " + CoefficientText(RecordCoefficient(kind, record));
        out += ", \"change_counter\": " +
               (RecordHasChangeCounter(kind) ? std::to_string(RecordChangeCounter(kind, record)) : std::string("null"));
        out += ", \"pulses_per_litre\": " +
               (RecordHasPulses(kind) ? std::to_string(Pulses(kind, n.record)) : std::string("null"));
        out += ", \"total\": " + std::to_string(n.total) + "}";
    }
    out += image.nozzles.empty() ? "]\n" : "\n  ]\n";
    out += "}\n";
    return out;
}

namespace backup_parts {

// Fills a local image and moves it into *image only once every check has passed, so *image is left
// untouched on any failure. format and format_version are checked first, each with its own reason.
// All later checks chain through ok, and the first failure's text reaches *reason when "nozzles"
// is not read.
bool BackupFromValue(const json::Value& root, BackupImage* image, std::string* reason)
{
    if (root.type != json::Type::Object) {
        *reason = "not a backup (no JSON object)";
        return false;
    }
    FieldReader f(root, "");
    BackupImage b;
    std::string format;
    long long n = 0;
    // A missing, non-string or different "format" all give this reason.
    if (!f.Text("format", &format) || format != kFormat) {
        *reason = "not a backup of dspctl (\"format\" is not \"" + std::string(kFormat) + "\")";
        return false;
    }
    if (!f.Integer("format_version", kFormatVersion, kFormatVersion, &n)) {
        *reason = "a backup of another format version than " + std::to_string(kFormatVersion);
        return false;
    }
    bool ok = f.Text("when", &b.when) && f.Text("port", &b.port) && f.Text("program_version", &b.programVersion);
    // Does nothing once ok is false, so later fields are skipped and error keeps the first
    // failure. Every range passed fits in int.
    auto integer = [&](const char* key, long long lowest, long long highest, int* out) {
        if (!ok || !f.Integer(key, lowest, highest, &n))
            return ok = false;
        *out = static_cast<int>(n);
        return true;
    };
    integer("address", 1, 255, &b.address);
    integer("ident_byte", 0, 255, &b.identByte);
    if (ok) {
        const json::Value* ident = f.Get("identification", json::Type::String, true);
        ok = ident != nullptr;
        if (ok) {
            b.hasIdentification = ident->type == json::Type::String;
            b.identification = ident->text;
        }
    }
    // The kind must be the one the identification byte gives. ok was true for integer to succeed,
    // so overwriting it here loses nothing.
    if (integer("kind", 0, 2, &b.kind))
        ok = f.Agrees("kind", b.kind == KindOfIdent(static_cast<uint8_t>(b.identByte)));
    integer("sides", 0, 255, &b.sides);
    // side runs 1 to 256, while sides runs 0 to 255.
    integer("side", 1, 256, &b.side);
    integer("nozzle_count", 0, 255, &b.nozzleCount);
    ok = ok && f.Bytes("main_settings", 1, 255, &b.mainSettings);
    if (ok) {
        int length = 0;
        // The length must equal the decoded size. nozzle_count and sides must equal the bytes at
        // the kind's offsets in the block, which read as 0 past its end.
        const bool lengthRead = integer("main_settings_length", 1, 255, &length);
        ok = lengthRead && f.Agrees("main_settings_length", static_cast<size_t>(length) == b.mainSettings.size()) &&
             f.Agrees("nozzle_count", b.nozzleCount == SettingsByte(b.mainSettings, MainSettingsNozzleCountOffset(b.kind))) &&
             f.Agrees("sides", b.sides == SettingsByte(b.mainSettings, MainSettingsSideCountOffset(b.kind)));
    }
    if (ok) {
        const json::Value* checksum = f.Get("main_settings_checksum", json::Type::Bool, true);
        // The block has at least one byte here, so -1 comes only from a kind without a checksum,
        // and the file must then hold null.
        const int holds = ChecksumHolds(b.kind, b.mainSettings);
        ok = checksum != nullptr &&
             f.Agrees("main_settings_checksum", holds < 0 ? checksum->type == json::Type::Null
                                                          : checksum->type == json::Type::Bool &&
                                                                checksum->boolean == (holds > 0));
    }
    // Both of these blocks must be exactly their fixed sizes.
    ok = ok && f.Bytes("common_counter_record", kCommonCounterRecordSize, kCommonCounterRecordSize, &b.commonCounter);
    if (ok) {
        int counter = 0;
        ok = integer("common_counter", 0, 65535, &counter) &&
             f.Agrees("common_counter", static_cast<unsigned>(counter) == CommonCounterOf(b.commonCounter.data()));
    }
    if (ok) {
        const json::Value* date = f.Get("common_counter_date", json::Type::String, true);
        ok = date != nullptr && f.Agrees("common_counter_date", CommonCounterHasDate(b.kind)
                                                                    ? date->type == json::Type::String &&
                                                                          date->text == DateText(b.commonCounter)
                                                                    : date->type == json::Type::Null);
    }
    ok = ok && f.Bytes("password_state", kPasswordStateSize, kPasswordStateSize, &b.passwordState);
    if (ok) {
        const json::Value* asked = f.Get("password_asked", json::Type::Bool);
        ok = asked != nullptr &&
             f.Agrees("password_asked", asked->boolean == PasswordStateAsks(b.passwordState.data()));
    }
    // Read only while ok holds. Otherwise nullptr sends the first recorded failure out as the
    // reason.
    const json::Value* nozzles = ok ? f.Get("nozzles", json::Type::Array) : nullptr;
    if (nozzles == nullptr) {
        *reason = f.error;
        return false;
    }
    // A nozzle_count above kMaxNozzles still expects only kMaxNozzles rows, matching how many rows
    // a backup holds.
    const size_t rows = static_cast<size_t>(std::min(b.nozzleCount, kMaxNozzles));
    if (nozzles->items.size() != rows) {
        *reason = "\"nozzles\" has " + std::to_string(nozzles->items.size()) + " rows for " + std::to_string(rows) +
                  " nozzle(s)";
        return false;
    }
    b.nozzles.resize(rows);
    // The first bad row's reason is returned, and b is dropped.
    for (size_t i = 0; i < rows; ++i)
        if (!NozzleFromJson(nozzles->items[i], b.kind, static_cast<int>(i), &b.nozzles[i], reason))
            return false;
    *image = std::move(b);
    return true;
}

}  // namespace backup_parts

// A parse failure is reported with its byte offset. Parsed JSON goes on to the same checks used
// elsewhere through BackupFromValue.
bool BackupFromJson(const std::string& text, BackupImage* image, std::string* reason)
{
    json::Value root;
    json::Error error;
    if (!json::Parse(text, &root, &error)) {
        *reason = "not valid JSON at byte " + std::to_string(error.offset) + ": " + error.what;
        return false;
    }
    return BackupFromValue(root, image, reason);
}
