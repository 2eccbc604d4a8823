// totals, backup and compare; see backup.h. Everything here reads: no frame that writes goes to the
// controller, so a backup or a compare can be run at any time, also in the middle of a visit.
#include "ctl/backup.h"
#include "ctl/exit_codes.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "ctl/file_replace.h"
#include "ctl/json_reader.h"
#include "ctl/json_text.h"
#include "protocol/controller.h"
#include "settings/file_sync.h"
#include "settings/journal.h"
#include "settings/stdio_file.h"

#ifndef DSPCAL_VERSION
#define DSPCAL_VERSION "unknown"
#endif

namespace {


constexpr char kFormat[] = "dspctl backup";
constexpr long long kFormatVersion = 1;

constexpr long long kHighestTotal = 99999999;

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

// Texts from the controller and the system are bytes; in the file each byte stands for itself as Latin-1
// does, so that any byte survives the file's UTF-8 and comes back the same.
std::string Latin1ToUtf8(const std::string& bytes)
{
    std::string text;
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            text += static_cast<char>(c);
        } else {
            text += static_cast<char>(0xC0 | (c >> 6));
            text += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return text;
}

std::string TotalText(uint32_t total)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08u", static_cast<unsigned>(total));
    return text;
}

std::string DateText(const std::vector<uint8_t>& counter)
{
    return CommonCounterDateText(counter.data());
}

uint8_t SettingsByte(const std::vector<uint8_t>& settings, int i)
{
    // The block is read into zeros: a field past its end reads 0, as the window takes it.
    return i >= 0 && static_cast<size_t>(i) < settings.size() ? settings[static_cast<size_t>(i)] : 0;
}

// null on kind 2, which has no checksum; else whether the block's last byte is the checksum of the others.
int ChecksumHolds(int kind, const std::vector<uint8_t>& settings)
{
    if (!MainSettingsHasChecksum(kind) || settings.empty())
        return -1;
    return MainSettingsChecksumHolds(settings.data(), static_cast<int>(settings.size())) ? 1 : 0;
}

bool HasChangeCounter(int kind) { return RecordHasChangeCounter(kind); }
bool HasPulses(int kind) { return RecordHasPulses(kind); }
bool HasCounterDate(int kind) { return CommonCounterHasDate(kind); }

// A record read by its own kind; one that does not come whole (a malformed file) has none.
unsigned Pulses(int kind, const std::vector<uint8_t>& record)
{
    return record.size() >= static_cast<size_t>(RecordLength(kind)) ? RecordPulses(kind, record.data()) : 0;
}

// ---- Reading the controller.

// What a read got of the controller, and which of its parts did not come.
struct LiveRead {
    BackupImage image;
    std::vector<std::string> failed;
    std::vector<bool> totalRead;
};

// A backup's read follows "Read.." step by step and notes every part that did not come.
class BackupNotes : public ReadObserver {
public:
    explicit BackupNotes(LiveRead* read) : read_(read) {}
    void Identified(bool answered) override
    {
        // The main settings' length is read into the same place next.
        if (answered)
            read_->image.identByte = TheController().IdentByte();
    }
    void Diagnostics(bool reported, bool textCame, const std::string&) override
    {
        if (reported && wantText && !textCame)
            read_->failed.push_back("the identification text");
    }
    void Rows(int rows, int reported) override
    {
        this->rows = rows;
        this->reported = reported;
    }
    void CounterRead(bool read) override
    {
        if (!read)
            read_->failed.push_back("the common counter");
    }
    void NozzleRead(int i, bool read) override
    {
        if (!read)
            read_->failed.push_back("nozzle " + std::to_string(i + 1) + " record");
    }
    void PasswordRead(bool) override
    {
        if (!TheController().PasswordStateKnown())
            read_->failed.push_back("the password state");
    }

    bool wantText = true;
    int rows = 0;
    int reported = 0;

private:
    LiveRead* read_;
};

// The read as "Read.." does it (all of it when whole, else up to the main settings), and the image of what
// it got. false after saying why the controller cannot be read at all.
bool ReadHead(const ControllerLine& line, bool whole, LiveRead* read)
{
    const Controller& controller = TheController();
    BackupNotes notes(read);
    notes.wantText = whole;
    ReadScope scope;
    scope.identText = whole;
    scope.records = whole;
    const ReadOutcome outcome = ReadController(line.trk, line.port, line.address, notes, scope);
    if (outcome == ReadOutcome::NoConnection) {
        std::fprintf(stderr, "dspctl: No connection (no reply from address %X on %s)\n",
                     static_cast<unsigned>(line.address), line.name.c_str());
        return false;
    }
    if (outcome != ReadOutcome::Done) {
        // A block whose checksum fails is one the window uses nothing of, and neither does a backup.
        std::fprintf(stderr, "dspctl: %s\n", ReadOutcomeKey(outcome));
        return false;
    }
    BackupImage& image = read->image;
    image.address = line.address;
    image.port = Latin1ToUtf8(line.name);
    image.kind = controller.ControllerKind();
    image.hasIdentification = !controller.ControllerIdentText().empty();
    image.identification = Latin1ToUtf8(controller.ControllerIdentText());
    image.sides = controller.SideTotal();
    image.side = controller.SideIndex() + 1;
    image.nozzleCount = notes.reported;
    image.mainSettings.assign(controller.MainSettings(), controller.MainSettings() + controller.IdentByte());
    // One entry per nozzle row (at most eight), whatever is read of it.
    image.nozzles.assign(static_cast<size_t>(controller.NozzleTotal()), BackupNozzle());
    if (!whole)
        return true;
    const uint8_t* counter = controller.CommonCounterRecord();
    image.commonCounter.assign(counter, counter + kCommonCounterRecordSize);
    const int length = RecordLength(controller.ControllerKind());
    for (int i = 0; i < controller.NozzleTotal(); ++i) {
        const uint8_t* record = controller.NozzleRecord(i);
        image.nozzles[static_cast<size_t>(i)].record.assign(record, record + length);
    }
    // Kept as it came, where the window's reading clears the first two bytes of sixteen 0x11 bytes.
    image.passwordState.assign(controller.PasswordStateBlock(), controller.PasswordStateBlock() + kPasswordStateSize);
    return true;
}

// The totals of every row, by the controller's own request for them.
void ReadTotals(const ControllerLine& line, LiveRead* read)
{
    const Controller& controller = TheController();
    uint32_t totals[kMaxNozzles] = {};
    bool got[kMaxNozzles] = {};
    ReadNozzleTotals(line.trk, totals, got);
    read->totalRead.assign(static_cast<size_t>(controller.NozzleTotal()), false);
    for (int i = 0; i < controller.NozzleTotal(); ++i) {
        const size_t row = static_cast<size_t>(i);
        read->totalRead[row] = got[i];
        if (got[i])
            read->image.nozzles[row].total = totals[i];
        else
            read->failed.push_back("nozzle " + std::to_string(i + 1) + " total");
    }
}

// Everything a backup holds, in the order "Read.." reads it, then the totals. false when the head failed
// (already said); otherwise read->failed names what did not come.
bool ReadEverything(const ControllerLine& line, LiveRead* read)
{
    if (!ReadHead(line, true, read))
        return false;
    ReadTotals(line, read);
    read->image.when = IsoLocalTime(std::time(nullptr));
    read->image.programVersion = DSPCAL_VERSION;
    return true;
}

void SayWhatFailed(const std::vector<std::string>& failed)
{
    for (const std::string& part : failed)
        std::fprintf(stderr, "dspctl: %s could not be read\n", part.c_str());
}

// ---- The file.

// A file written under a temporary name beside its place and put there only once it is whole on the disk:
// a crash, a full disk or a failed read leaves whatever was at the place before.
class PendingFile {
public:
    explicit PendingFile(const std::string& target) : target_(target), temporary_(target + ".tmp") {}
    ~PendingFile()
    {
        file_.reset();
        if (created_ && !placed_)
            std::remove(temporary_.c_str());
    }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    bool Create(std::string* reason)
    {
        file_.reset(std::fopen(temporary_.c_str(), "wb"));
        if (file_ == nullptr) {
            *reason = temporary_ + ": " + std::strerror(errno);
            return false;
        }
        created_ = true;
        return true;
    }

    bool Place(const std::string& text, std::string* reason)
    {
        errno = 0;
        if (std::fwrite(text.data(), 1, text.size(), file_.get()) != text.size()) {
            *reason = temporary_ + ": " + std::strerror(errno != 0 ? errno : EIO);
            return false;
        }
        int error = SyncFile(file_.get());
        if (error == 0 && std::fclose(file_.release()) != 0)
            error = errno != 0 ? errno : EIO;
        if (error != 0) {
            *reason = temporary_ + ": " + std::strerror(error);
            return false;
        }
        if (!ReplaceFileWith(temporary_, target_, reason))
            return false;
        placed_ = true;
        // The new entry itself on the disk, not only the file's data.
        error = SyncFolderOf(target_);
        if (error != 0) {
            *reason = target_ + ": " + std::strerror(error);
            return false;
        }
        return true;
    }

private:
    std::string target_;
    std::string temporary_;
    StdioFile file_;
    bool created_ = false;
    bool placed_ = false;
};

// ---- Reading a backup file.

class FieldReader {
public:
    FieldReader(const json::Value& object, std::string prefix) : object_(object), prefix_(std::move(prefix)) {}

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
        const json::Value* v = Get(key, json::Type::Number, isNull != nullptr);
        if (v == nullptr)
            return false;
        if (isNull != nullptr) {
            *isNull = v->type == json::Type::Null;
            if (*isNull)
                return true;
        }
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
        if (!FromHex(v->text, out) || out->size() < lowest || out->size() > highest)
            return Bad(std::string("\"") + key + "\" is not " +
                       (lowest == highest ? std::to_string(lowest) : std::to_string(lowest) + " to " + std::to_string(highest)) +
                       " bytes in hexadecimal");
        return true;
    }

    // A field that names what the raw bytes say must say the same.
    bool Agrees(const char* key, bool agrees)
    {
        return agrees || Bad(std::string("\"") + key + "\" does not match the bytes it is read from");
    }

    bool Bad(const std::string& what)
    {
        Fail(what);
        return false;
    }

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
    bool isNull = false;
    if (ok && f.Integer("change_counter", 0, 65535, &number, &isNull))
        ok = f.Agrees("change_counter", HasChangeCounter(kind) ? !isNull && number == RecordChangeCounter(kind, n->record.data())
                                                               : isNull);
    else
        ok = false;
    if (ok && f.Integer("pulses_per_litre", 0, 65535, &number, &isNull))
        ok = f.Agrees("pulses_per_litre", HasPulses(kind) ? !isNull && number == Pulses(kind, n->record) : isNull);
    else
        ok = false;
    if (ok && f.Integer("total", 0, kHighestTotal, &number))
        n->total = static_cast<uint32_t>(number);
    else
        ok = false;
    if (!ok)
        *reason = f.error;
    return ok;
}

// ---- Comparing.

class Comparison {
public:
    void Add(const std::string& what, const std::string& a, const std::string& b) { list.push_back({what, a, b}); }

    void Value(const std::string& what, const std::string& a, const std::string& b)
    {
        if (a != b)
            Add(what, a, b);
    }

    // The bytes of a block that differ beyond what the named fields cover (mask: the bits of each byte they
    // cover), as runs of offsets; a byte only one of them has differs too.
    void Bytes(const std::string& block, const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
               const std::vector<uint8_t>& mask)
    {
        const size_t size = std::max(a.size(), b.size());
        auto differs = [&](size_t i) {
            if (i >= a.size() || i >= b.size())
                return true;
            const uint8_t covered = i < mask.size() ? mask[i] : 0;
            return ((a[i] ^ b[i]) & ~covered) != 0;
        };
        auto shown = [](const std::vector<uint8_t>& bytes, size_t from, size_t to) {
            std::string text;
            for (size_t i = from; i < to; ++i) {
                char one[4] = "--";
                if (i < bytes.size())
                    std::snprintf(one, sizeof one, "%02X", bytes[i]);
                text += (i > from ? " " : "") + std::string(one);
            }
            return text;
        };
        for (size_t i = 0; i < size;) {
            if (!differs(i)) {
                ++i;
                continue;
            }
            size_t end = i + 1;
            while (end < size && differs(end))
                ++end;
            const std::string where = end - i == 1 ? " byte " + std::to_string(i)
                                                   : " bytes " + std::to_string(i) + "-" + std::to_string(end - 1);
            Add(block + where, shown(a, i, end), shown(b, i, end));
            i = end;
        }
    }

    std::vector<Difference> list;
};

std::string Identity(const BackupImage& image)
{
    char byte[8];
    std::snprintf(byte, sizeof byte, "%02X", static_cast<unsigned>(image.identByte));
    std::string text = "kind " + std::to_string(image.kind) + ", identification byte " + byte;
    text += image.hasIdentification ? ", \"" + image.identification + "\"" : ", no identification text";
    return text;
}

std::string Optional(bool present, const std::string& text)
{
    return present ? text : "none";
}

std::string YesNo(bool yes)
{
    return yes ? "yes" : "no";
}

std::string ChecksumText(int holds)
{
    return holds < 0 ? "none" : holds > 0 ? "holds" : "does not hold";
}

// The bits of a record's bytes that its named fields cover.
std::vector<uint8_t> RecordMask(int kind)
{
    std::vector<uint8_t> mask(static_cast<size_t>(RecordLength(kind)), 0);
    auto cover = [&](size_t from, size_t to) {
        for (size_t i = from; i <= to; ++i)
            mask[i] = 0xFF;
    };
    if (kind == 2) {
        cover(0, 3);
        cover(11, 11);
        cover(12, 13);
    } else {
        cover(0, 4);
        cover(14, 15);
        if (HasChangeCounter(kind))
            cover(17, 18);
    }
    return mask;
}

void CompareNozzle(Comparison& c, int number, int kindA, const BackupNozzle& a, int kindB, const BackupNozzle& b)
{
    const std::string name = "nozzle " + std::to_string(number);
    const uint64_t coefficientA = RecordCoefficient(kindA, a.record.data());
    const uint64_t coefficientB = RecordCoefficient(kindB, b.record.data());
    if (coefficientA != coefficientB) {
        std::string textA = CoefficientText(coefficientA);
        std::string textB = CoefficientText(coefficientB);
        if (textA == textB) {
            // Apart only beyond the sixth decimal: the fixed-point values say how.
            char raw[32];
            std::snprintf(raw, sizeof raw, " (%010llX)", static_cast<unsigned long long>(coefficientA));
            textA += raw;
            std::snprintf(raw, sizeof raw, " (%010llX)", static_cast<unsigned long long>(coefficientB));
            textB += raw;
        }
        c.Add(name + " coefficient", textA, textB);
    }
    c.Value(name + " change counter",
            Optional(HasChangeCounter(kindA), std::to_string(RecordChangeCounter(kindA, a.record.data()))),
            Optional(HasChangeCounter(kindB), std::to_string(RecordChangeCounter(kindB, b.record.data()))));
    c.Value(name + " pulses per litre", Optional(HasPulses(kindA), std::to_string(Pulses(kindA, a.record))),
            Optional(HasPulses(kindB), std::to_string(Pulses(kindB, b.record))));
    if (kindA == kindB)
        c.Bytes(name + " record", a.record, b.record, RecordMask(kindA));
    c.Value(name + " total", TotalText(a.total), TotalText(b.total));
}

void PrintDifferences(const std::vector<Difference>& list, bool sameController, bool json)
{
    if (json) {
        std::string out = std::string("{\"same_controller\":") + (sameController ? "true" : "false");
        out += std::string(",\"equal\":") + (list.empty() ? "true" : "false") + ",\"differences\":[";
        for (size_t i = 0; i < list.size(); ++i) {
            out += i > 0 ? "," : "";
            out += "{\"what\":" + json::Quoted(list[i].what) + ",\"a\":" + json::Quoted(list[i].a) +
                   ",\"b\":" + json::Quoted(list[i].b) + "}";
        }
        out += "]}\n";
        std::fputs(out.c_str(), stdout);
        return;
    }
    for (const Difference& d : list)
        std::printf("%s: A %s; B %s\n", d.what.c_str(), d.a.c_str(), d.b.c_str());
    if (list.empty())
        std::fprintf(stderr, "dspctl: no differences\n");
}

bool SameController(const BackupImage& a, const BackupImage& b)
{
    return a.identByte == b.identByte && a.kind == b.kind && a.hasIdentification == b.hasIdentification &&
           a.identification == b.identification;
}

int Compared(const BackupImage& a, const BackupImage& b, bool json)
{
    const std::vector<Difference> list = CompareBackups(a, b);
    PrintDifferences(list, SameController(a, b), json);
    return list.empty() ? kExitDone : kExitDiffer;
}

}  // namespace

// ---- The file's text.

std::string BackupJson(const BackupImage& image)
{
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
    field("identification", image.hasIdentification ? json::Quoted(image.identification) : "null");
    field("kind", std::to_string(kind));
    field("sides", std::to_string(image.sides));
    field("side", std::to_string(image.side));
    field("nozzle_count", std::to_string(image.nozzleCount));
    field("main_settings", json::Quoted(Hex(image.mainSettings)));
    field("main_settings_length", std::to_string(image.mainSettings.size()));
    const int holds = ChecksumHolds(kind, image.mainSettings);
    field("main_settings_checksum", holds < 0 ? "null" : holds > 0 ? "true" : "false");
    field("common_counter_record", json::Quoted(Hex(image.commonCounter)));
    field("common_counter", std::to_string(CommonCounterOf(image.commonCounter.data())));
    field("common_counter_date", HasCounterDate(kind) ? json::Quoted(DateText(image.commonCounter)) : "null");
    field("password_state", json::Quoted(Hex(image.passwordState)));
    field("password_asked", PasswordStateAsks(image.passwordState.data()) ? "true" : "false");
    out += "  \"nozzles\": [";
    for (size_t i = 0; i < image.nozzles.size(); ++i) {
        const BackupNozzle& n = image.nozzles[i];
        const uint8_t* record = n.record.data();
        out += i > 0 ? ",\n    {" : "\n    {";
        out += "\"nozzle\": " + std::to_string(i + 1);
        out += ", \"record\": " + json::Quoted(Hex(n.record));
        out += ", \"coefficient\": " + CoefficientText(RecordCoefficient(kind, record));
        out += ", \"change_counter\": " +
               (HasChangeCounter(kind) ? std::to_string(RecordChangeCounter(kind, record)) : std::string("null"));
        out += ", \"pulses_per_litre\": " + (HasPulses(kind) ? std::to_string(Pulses(kind, n.record)) : std::string("null"));
        out += ", \"total\": " + std::to_string(n.total) + "}";
    }
    out += image.nozzles.empty() ? "]\n" : "\n  ]\n";
    out += "}\n";
    return out;
}

namespace {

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
    if (!f.Text("format", &format) || format != kFormat) {
        *reason = "not a backup of dspctl (\"format\" is not \"" + std::string(kFormat) + "\")";
        return false;
    }
    if (!f.Integer("format_version", kFormatVersion, kFormatVersion, &n)) {
        *reason = "a backup of another format version than " + std::to_string(kFormatVersion);
        return false;
    }
    bool ok = f.Text("when", &b.when) && f.Text("port", &b.port) && f.Text("program_version", &b.programVersion);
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
    if (integer("kind", 0, 2, &b.kind))
        ok = f.Agrees("kind", b.kind == KindOfIdent(static_cast<uint8_t>(b.identByte)));
    integer("sides", 0, 255, &b.sides);
    integer("side", 1, 256, &b.side);
    integer("nozzle_count", 0, 255, &b.nozzleCount);
    ok = ok && f.Bytes("main_settings", 1, 255, &b.mainSettings);
    if (ok) {
        int length = 0;
        const bool lengthRead = integer("main_settings_length", 1, 255, &length);
        ok = lengthRead && f.Agrees("main_settings_length", static_cast<size_t>(length) == b.mainSettings.size()) &&
             f.Agrees("nozzle_count", b.nozzleCount == SettingsByte(b.mainSettings, MainSettingsNozzleCountOffset(b.kind))) &&
             f.Agrees("sides", b.sides == SettingsByte(b.mainSettings, MainSettingsSideCountOffset(b.kind)));
    }
    if (ok) {
        const json::Value* checksum = f.Get("main_settings_checksum", json::Type::Bool, true);
        const int holds = ChecksumHolds(b.kind, b.mainSettings);
        ok = checksum != nullptr &&
             f.Agrees("main_settings_checksum", holds < 0 ? checksum->type == json::Type::Null
                                                          : checksum->type == json::Type::Bool &&
                                                                checksum->boolean == (holds > 0));
    }
    ok = ok && f.Bytes("common_counter_record", kCommonCounterRecordSize, kCommonCounterRecordSize, &b.commonCounter);
    if (ok) {
        int counter = 0;
        ok = integer("common_counter", 0, 65535, &counter) &&
             f.Agrees("common_counter", static_cast<unsigned>(counter) == CommonCounterOf(b.commonCounter.data()));
    }
    if (ok) {
        const json::Value* date = f.Get("common_counter_date", json::Type::String, true);
        ok = date != nullptr && f.Agrees("common_counter_date", HasCounterDate(b.kind)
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
    const json::Value* nozzles = ok ? f.Get("nozzles", json::Type::Array) : nullptr;
    if (nozzles == nullptr) {
        *reason = f.error;
        return false;
    }
    const size_t rows = static_cast<size_t>(std::min(b.nozzleCount, kMaxNozzles));
    if (nozzles->items.size() != rows) {
        *reason = "\"nozzles\" has " + std::to_string(nozzles->items.size()) + " rows for " + std::to_string(rows) +
                  " nozzle(s)";
        return false;
    }
    b.nozzles.resize(rows);
    for (size_t i = 0; i < rows; ++i)
        if (!NozzleFromJson(nozzles->items[i], b.kind, static_cast<int>(i), &b.nozzles[i], reason))
            return false;
    *image = std::move(b);
    return true;
}

}  // namespace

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

std::vector<Difference> CompareBackups(const BackupImage& a, const BackupImage& b)
{
    Comparison c;
    const bool same = SameController(a, b);
    const bool sameKind = a.kind == b.kind;
    if (!same)
        c.Add("another controller", Identity(a), Identity(b));
    c.Value("address", std::to_string(a.address), std::to_string(b.address));
    c.Value("sides", std::to_string(a.sides), std::to_string(b.sides));
    c.Value("side", std::to_string(a.side), std::to_string(b.side));
    c.Value("nozzle count", std::to_string(a.nozzleCount), std::to_string(b.nozzleCount));
    c.Value("main settings length", std::to_string(a.mainSettings.size()), std::to_string(b.mainSettings.size()));
    c.Value("main settings checksum", ChecksumText(ChecksumHolds(a.kind, a.mainSettings)),
            ChecksumText(ChecksumHolds(b.kind, b.mainSettings)));
    // Offsets mean the same only in the same layout.
    if (sameKind) {
        const int nozzles = MainSettingsNozzleCountOffset(a.kind);
        const int sides = MainSettingsSideCountOffset(a.kind);
        std::vector<uint8_t> covered(static_cast<size_t>(std::max(nozzles, sides) + 1), 0);
        covered[static_cast<size_t>(nozzles)] = 0xFF;
        covered[static_cast<size_t>(sides)] = 0xFF;
        c.Bytes("main settings", a.mainSettings, b.mainSettings, covered);
    }

    c.Value("common counter", std::to_string(CommonCounterOf(a.commonCounter.data())),
            std::to_string(CommonCounterOf(b.commonCounter.data())));
    c.Value("common counter date", Optional(HasCounterDate(a.kind), DateText(a.commonCounter)),
            Optional(HasCounterDate(b.kind), DateText(b.commonCounter)));
    if (sameKind)
        c.Bytes("common counter record", a.commonCounter, b.commonCounter,
                {0x00, 0xFF, 0xFF, static_cast<uint8_t>(HasCounterDate(a.kind) ? 0xFF : 0),
                 static_cast<uint8_t>(HasCounterDate(a.kind) ? 0xFF : 0),
                 static_cast<uint8_t>(HasCounterDate(a.kind) ? 0xFF : 0)});

    c.Value("password asked", YesNo(PasswordStateAsks(a.passwordState.data())),
            YesNo(PasswordStateAsks(b.passwordState.data())));
    if (sameKind)
        c.Bytes("password state", a.passwordState, b.passwordState, {kPasswordNeededBit});

    const size_t rows = std::max(a.nozzles.size(), b.nozzles.size());
    for (size_t i = 0; i < rows; ++i) {
        const int number = static_cast<int>(i) + 1;
        if (i >= a.nozzles.size() || i >= b.nozzles.size()) {
            c.Add("nozzle " + std::to_string(number), i < a.nozzles.size() ? "present" : "none",
                  i < b.nozzles.size() ? "present" : "none");
            continue;
        }
        CompareNozzle(c, number, a.kind, a.nozzles[i], b.kind, b.nozzles[i]);
    }
    return c.list;
}

// ---- The commands.

int CommandTotals(const ControllerLine& line, bool json)
{
    LiveRead read;
    if (!ReadHead(line, false, &read))
        return kExitNoConnection;
    ReadTotals(line, &read);
    const std::vector<BackupNozzle>& nozzles = read.image.nozzles;
    const std::vector<bool>& got = read.totalRead;
    if (json) {
        std::string out = "{\"nozzle_count\":" + std::to_string(read.image.nozzleCount) + ",\"totals\":[";
        for (size_t i = 0; i < nozzles.size(); ++i) {
            out += i > 0 ? "," : "";
            out += "{\"nozzle\":" + std::to_string(i + 1) + ",\"read\":" + (got[i] ? "true" : "false");
            if (got[i])
                out += ",\"total\":" + std::to_string(nozzles[i].total);
            out += "}";
        }
        out += "]}\n";
        std::fputs(out.c_str(), stdout);
    } else {
        for (size_t i = 0; i < nozzles.size(); ++i) {
            if (got[i])
                std::printf("nozzle %zu: %s\n", i + 1, TotalText(nozzles[i].total).c_str());
            else
                std::printf("nozzle %zu: not read\n", i + 1);
        }
    }
    SayWhatFailed(read.failed);
    return read.failed.empty() ? kExitDone : kExitNoConnection;
}

int CommandBackup(const ControllerLine& line, const std::string& out, bool json)
{
    // The file must be possible before anything is read: a backup that cannot be kept is not worth the wait.
    PendingFile file(out);
    std::string reason;
    if (!file.Create(&reason)) {
        std::fprintf(stderr, "dspctl: cannot write the backup: %s; nothing read\n", reason.c_str());
        return kExitNoConnection;
    }
    LiveRead read;
    if (!ReadEverything(line, &read)) {
        std::fprintf(stderr, "dspctl: nothing written to %s\n", out.c_str());
        return kExitNoConnection;
    }
    if (!read.failed.empty()) {
        SayWhatFailed(read.failed);
        std::fprintf(stderr, "dspctl: nothing written to %s\n", out.c_str());
        return kExitNoConnection;
    }
    if (!file.Place(BackupJson(read.image), &reason)) {
        std::fprintf(stderr, "dspctl: cannot write the backup: %s\n", reason.c_str());
        return kExitNoConnection;
    }
    if (json)
        std::printf("{\"out\":%s,\"kind\":%d,\"nozzle_count\":%d}\n", json::Quoted(out).c_str(), read.image.kind,
                    read.image.nozzleCount);
    else
        std::printf("%s: kind %d at address %X, %zu nozzle(s)\n", out.c_str(), read.image.kind,
                    static_cast<unsigned>(line.address), read.image.nozzles.size());
    return kExitDone;
}

int LoadBackupFile(const std::string& path, BackupImage* image)
{
    json::Value root;
    std::string reason;
    if (!json::ParseFile(path, &root, &reason)) {
        std::fprintf(stderr, "dspctl: %s\n", reason.c_str());
        return kExitUsage;
    }
    if (!BackupFromValue(root, image, &reason)) {
        std::fprintf(stderr, "dspctl: %s: %s\n", path.c_str(), reason.c_str());
        return kExitUsage;
    }
    return kExitDone;
}

int CompareBackupFiles(const std::string& a, const std::string& b, bool json)
{
    BackupImage first;
    BackupImage second;
    int loaded = LoadBackupFile(a, &first);
    if (loaded == kExitDone)
        loaded = LoadBackupFile(b, &second);
    if (loaded != kExitDone)
        return loaded;
    return Compared(first, second, json);
}

int CompareWithController(const BackupImage& a, const ControllerLine& line, bool json)
{
    LiveRead read;
    if (!ReadEverything(line, &read))
        return kExitNoConnection;
    if (!read.failed.empty()) {
        SayWhatFailed(read.failed);
        std::fprintf(stderr, "dspctl: the controller could not be read whole; nothing compared\n");
        return kExitNoConnection;
    }
    return Compared(a, read.image, json);
}
