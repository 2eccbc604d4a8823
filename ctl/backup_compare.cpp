// compare: two backups, or a backup and the controller now, field by field and then byte by byte where no
// named field covers the bytes; one line for each difference.
#include "ctl/backup.h"
#include "ctl/backup_private.h"
#include "ctl/exit_codes.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ctl/json_text.h"
#include "protocol/controller.h"

using backup_parts::ChecksumHolds;
using backup_parts::DateText;
using backup_parts::LiveRead;
using backup_parts::Pulses;
using backup_parts::ReadEverything;
using backup_parts::SayWhatFailed;
using backup_parts::TotalText;

namespace {

// Collects the lines of a compare's answer in the order they are found. The list is read out at
// the end by CompareBackups, and the methods below decide what goes into it.
class Comparison {
public:
    // Adds a line without any check. It is used where the caller has already decided there is a
    // difference, such as a coefficient or a nozzle row that only one side has.
    void Add(const std::string& what, const std::string& a, const std::string& b) { list.push_back({what, a, b}); }

    // Compares the rendered texts, not the values. Two values that print the same are therefore
    // counted equal.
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
        // Going up to the longer block means bytes past the end of the shorter block are visited,
        // and they always count as differing.
        const size_t size = std::max(a.size(), b.size());
        auto differs = [&](size_t i) {
            if (i >= a.size() || i >= b.size())
                return true;
            // Where the mask is shorter than the block, the bytes beyond it have no covered bits.
            // For example, mask[i] = 0xFF keeps byte i out of the list unless one side lacks it.
            const uint8_t covered = i < mask.size() ? mask[i] : 0;
            return ((a[i] ^ b[i]) & ~covered) != 0;
        };
        // Writes "--" for a byte a side does not have. With a = {01 02} and b = {01 03 04}, bytes
        // 1 and 2 differ, so the line is "bytes 1-2" with A "02 --" and B "03 04".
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
        // The loop jumps to the end of each run, so a run is reported once. The byte that ends a
        // run either does not differ or lies past both blocks.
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

// The text for the "another controller" line. It holds the four things SameController checks, with
// the identification byte as two hex digits.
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

// Maps the three-way result to text: a negative value is "none", a positive value "holds", and
// zero "does not hold".
std::string ChecksumText(int holds)
{
    return holds < 0 ? "none" : holds > 0 ? "holds" : "does not hold";
}

// Each record's fields are read through its own backup's kind, so records of two kinds are still
// compared field by field. The raw bytes are compared only when the kinds match.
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
            // Pads to ten hex digits, so a raw value of 0x1F shows as "(000000001F)".
            std::snprintf(raw, sizeof raw, " (%010llX)", static_cast<unsigned long long>(coefficientA));
            textA += raw;
            std::snprintf(raw, sizeof raw, " (%010llX)", static_cast<unsigned long long>(coefficientB));
            textB += raw;
        }
        c.Add(name + " coefficient", textA, textB);
    }
    // Where a kind has no change counter, its side reads "none" whatever its bytes hold.
    c.Value(name + " change counter",
            Optional(RecordHasChangeCounter(kindA), std::to_string(RecordChangeCounter(kindA, a.record.data()))),
            Optional(RecordHasChangeCounter(kindB), std::to_string(RecordChangeCounter(kindB, b.record.data()))));
    c.Value(name + " pulses per litre", Optional(RecordHasPulses(kindA), std::to_string(Pulses(kindA, a.record))),
            Optional(RecordHasPulses(kindB), std::to_string(Pulses(kindB, b.record))));
    // The field mask leaves out the bits the named lines above already show. The byte runs then
    // list only the differences no field explains.
    if (kindA == kindB)
        c.Bytes(name + " record", a.record, b.record, RecordFieldMask(kindA));
    c.Value(name + " total", TotalText(a.total), TotalText(b.total));
}

// The JSON form is written even when the list is empty. The text form says "no differences" on
// stderr, so stdout stays empty when the backups are equal.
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

// The address is not part of this check. Two controllers with the same kind, identification byte
// and identification text count as the same controller.
bool SameController(const BackupImage& a, const BackupImage& b)
{
    return a.identByte == b.identByte && a.kind == b.kind && a.hasIdentification == b.hasIdentification &&
           a.identification == b.identification;
}

// The list that is printed also decides the exit code: kExitDone when it is empty, kExitDiffer
// otherwise.
int Compared(const BackupImage& a, const BackupImage& b, bool json)
{
    const std::vector<Difference> list = CompareBackups(a, b);
    PrintDifferences(list, SameController(a, b), json);
    return list.empty() ? kExitDone : kExitDiffer;
}

}  // namespace

std::vector<Difference> CompareBackups(const BackupImage& a, const BackupImage& b)
{
    Comparison c;
    const bool same = SameController(a, b);
    const bool sameKind = a.kind == b.kind;
    // When the controllers differ, this line comes first, before any field.
    if (!same)
        c.Add("another controller", Identity(a), Identity(b));
    c.Value("address", std::to_string(a.address), std::to_string(b.address));
    c.Value("sides", std::to_string(a.sides), std::to_string(b.sides));
    c.Value("side", std::to_string(a.side), std::to_string(b.side));
    c.Value("nozzle count", std::to_string(a.nozzleCount), std::to_string(b.nozzleCount));
    // The length has its own line. The byte runs below also show the bytes that only the longer
    // block has.
    c.Value("main settings length", std::to_string(a.mainSettings.size()), std::to_string(b.mainSettings.size()));
    c.Value("main settings checksum", ChecksumText(ChecksumHolds(a.kind, a.mainSettings)),
            ChecksumText(ChecksumHolds(b.kind, b.mainSettings)));
    // Offsets mean the same only in the same layout.
    if (sameKind) {
        const int nozzles = MainSettingsNozzleCountOffset(a.kind);
        const int sides = MainSettingsSideCountOffset(a.kind);
        // The mask is one byte longer than the larger offset and covers both of those bytes
        // wholly, while the other bytes count in full. With offsets 3 and 5, the mask is six bytes
        // long, with 0xFF at bytes 3 and 5.
        std::vector<uint8_t> covered(static_cast<size_t>(std::max(nozzles, sides) + 1), 0);
        covered[static_cast<size_t>(nozzles)] = 0xFF;
        covered[static_cast<size_t>(sides)] = 0xFF;
        c.Bytes("main settings", a.mainSettings, b.mainSettings, covered);
    }

    c.Value("common counter", std::to_string(CommonCounterOf(a.commonCounter.data())),
            std::to_string(CommonCounterOf(b.commonCounter.data())));
    c.Value("common counter date", Optional(CommonCounterHasDate(a.kind), DateText(a.commonCounter)),
            Optional(CommonCounterHasDate(b.kind), DateText(b.commonCounter)));
    if (sameKind)
        c.Bytes("common counter record", a.commonCounter, b.commonCounter, CommonCounterFieldMask(a.kind));

    c.Value("password asked", YesNo(PasswordStateAsks(a.passwordState.data())),
            YesNo(PasswordStateAsks(b.passwordState.data())));
    if (sameKind)
        c.Bytes("password state", a.passwordState, b.passwordState, {kPasswordNeededBit});

    // A row only one backup has gets a "present"/"none" line and no field comparison.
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

int CompareBackupFiles(const std::string& a, const std::string& b, bool json)
{
    BackupImage first;
    BackupImage second;
    // The second file is not loaded when the first fails. LoadBackupFile has then already printed
    // why, and its exit code is returned.
    int loaded = LoadBackupFile(a, &first);
    if (loaded == kExitDone)
        loaded = LoadBackupFile(b, &second);
    if (loaded != kExitDone)
        return loaded;
    return Compared(first, second, json);
}

int CompareWithController(const BackupImage& a, const ControllerLine& line, bool json)
{
    // The file is side A and the controller side B. If any part of the read fails, no differences
    // are listed, so a partial read cannot show up as a difference.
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
