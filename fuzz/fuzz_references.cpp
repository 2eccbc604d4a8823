// The references record's reader: the input as a record file read by ReadReferences. Checks that every line is
// taken, counted as unreadable with its reason, or is the header; that line numbers only go up; that a line
// taken holds what its columns allow (an address of a byte, a nozzle 1 to 8, a permitted error within bounds, a
// reading above 0, an adjustment of at least one filling with a value the decimal reader takes); and that a
// reference line taken is written again by ReferenceCsvLine to the same fields after its time.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "scratch_file.h"
#include "settings/csv.h"
#include "settings/references.h"
#include "support/numbers.h"

namespace {

long Lines(const uint8_t* bytes, size_t size)
{
    long n = 0;
    for (size_t i = 0; i < size; ++i)
        n += bytes[i] == '\n' ? 1 : 0;
    return n + (size > 0 && bytes[size - 1] != '\n' ? 1 : 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    const std::string path = WriteScratchFile("dspcal-references.csv", bytes, size);
    long taken = 0;
    long unread = 0;
    long last = 0;
    bool missing = true;
    std::string reason;
    const bool read = ReadReferences(
        path,
        [&](const ReferenceLine& l) {
            ++taken;
            if (l.address < 1 || l.address > 255 || l.nozzle < 1 || l.nozzle > 8 || l.mpeHundredths <= 0 ||
                l.mpeHundredths > kLargestMpeHundredths)
                __builtin_trap();
            if (l.record == ReferenceRecord::Reference) {
                if (l.referenceMl <= 0 || l.fillings != 1)
                    __builtin_trap();
                // Written again, the line has the same fields after its time stamp.
                ReferenceLine again = l;
                again.time = 0;
                std::string text = ReferenceCsvLine(again);
                text.pop_back();
                std::vector<std::string> fields;
                if (SplitCsvLine(text, &fields) != CsvSplit::Done || fields.size() != kReferencesColumns)
                    __builtin_trap();
                if (fields[5] != l.fillingTime || std::stoll(fields[7]) != l.referenceMl ||
                    fields[10] != VerdictText(l.within))
                    __builtin_trap();
            } else {
                std::string trimmed;
                double x = 0;
                if (l.fillings < 1 || !ParseDecimalText(l.value, &trimmed, &x))
                    __builtin_trap();
            }
            return true;
        },
        [&](long number, const char* why, const std::string&, const std::string&) {
            ++unread;
            if (number <= last || why == nullptr || std::strlen(why) == 0)
                __builtin_trap();
            last = number;
        },
        &missing, &reason);
    if (!read || missing)
        __builtin_trap();
    // Every line is taken, unread or the header.
    const long lines = Lines(bytes, size);
    if (taken + unread > lines || taken + unread < lines - 1)
        __builtin_trap();
    return 0;
}
