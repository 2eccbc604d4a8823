// The record files' CSV: the input as a file read back by CsvLineReader, each line split by SplitCsvLine, and
// the same file opened by AppendOnlyCsv and appended to. Checks that the lines read give back the file (a
// line within kCsvLineLimit whole, a longer one its beginning, numbered from 1 without a gap); that a split
// never makes more than kCsvFieldLimit fields and fields written again by CsvLine split back to themselves;
// and that opening and appending keep every byte there before, end a cut last line and add a header only to
// an empty file.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "scratch_file.h"
#include "settings/csv.h"

namespace {

bool Printable(const std::string& s)
{
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F)
            return false;
    return true;
}

void CheckSplit(const std::string& line)
{
    std::vector<std::string> fields;
    const CsvSplit split = SplitCsvLine(line, &fields);
    if (fields.size() > kCsvFieldLimit)
        __builtin_trap();
    if (split != CsvSplit::Done)
        return;
    if (fields.empty())
        __builtin_trap();
    bool printable = true;
    for (const std::string& f : fields)
        printable = printable && Printable(f);
    if (!printable)
        return;
    std::string again = CsvLine(fields);
    again.pop_back();  // the line end
    std::vector<std::string> back;
    if (SplitCsvLine(again, &back) != CsvSplit::Done || back != fields)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const std::string appended = in.ConsumeRandomLengthString(200);
    const std::string text = in.ConsumeRemainingBytesAsString();
    const std::string path =
        WriteScratchFile("record.csv", reinterpret_cast<const uint8_t*>(text.data()), text.size());

    CsvLineReader reader;
    bool missing = true;
    std::string reason;
    if (!reader.Open(path, &missing, &reason) || missing)
        __builtin_trap();
    std::string line;
    long number = 0;
    long expected = 0;
    size_t at = 0;  // where the line read starts in text
    for (;;) {
        const CsvRead read = reader.Next(&line, &number, &reason);
        if (read == CsvRead::End)
            break;
        if (read == CsvRead::Error || number != ++expected || at >= text.size())
            __builtin_trap();
        const size_t end = text.find('\n', at);
        std::string whole = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        if (line.find('\n') != std::string::npos || line.size() >= kCsvLineLimit)
            __builtin_trap();
        if (read == CsvRead::TooLong) {
            if (whole.size() <= kCsvLineLimit - 1 || whole.compare(0, line.size(), line) != 0 ||
                line.size() != kCsvLineLimit - 1)
                __builtin_trap();
            continue;
        }
        if (!whole.empty() && whole.back() == '\r')
            whole.pop_back();
        if (whole != line)
            __builtin_trap();
        CheckSplit(line);
    }
    if (at != text.size())
        __builtin_trap();

    AppendOnlyCsv file;
    if (!file.Open(path, "h,e,a,d", &reason) || !file.Append(CsvLine({appended}), &reason))
        __builtin_trap();
    file.Close();
    std::string after;
    if (!ReadWholeFile(path, after))
        __builtin_trap();
    std::string before = text.empty() ? std::string("h,e,a,d\n") : text;
    if (before.back() != '\n')
        before += '\n';
    if (after != before + CsvLine({appended}))
        __builtin_trap();
    return 0;
}
