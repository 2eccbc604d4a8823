// The CSV files the programs keep (the calibration journal, the test fillings): UTF-8, RFC 4180 quoting, a
// header line written once, lines only ever appended and each on the disk before the program goes on; and
// reading them back a line at a time within fixed bounds. The writers never put a line break inside a field,
// so a line is a record.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "settings/stdio_file.h"

// One field as a line holds it: quoted when it holds a comma or a quote (RFC 4180); anything but printable
// ASCII becomes '?', so a line is one line and valid UTF-8 whatever it carries.
std::string CsvField(const std::string& text);
// The fields joined with commas, with the line end.
std::string CsvLine(const std::vector<std::string>& fields);

// A CSV file open for appending. Every program that writes the file through here takes its lock while it
// looks at the file's end and appends, so a new file gets one header and lines never mix, however many
// programs have it open.
class AppendOnlyCsv {
public:
    // Opens path for appending; a new or empty file gets header (without its line end) as its first line,
    // and its folder entry is put on the disk; a last line that a crash left without its end is ended, so
    // that the next line starts on a line of its own. false, with the reason in *reason.
    bool Open(const std::string& path, const char* header, std::string* reason);
    // Appends line in one piece and returns once it is on the disk; false with the reason.
    bool Append(const std::string& line, std::string* reason);
    bool IsOpen() const { return file != nullptr; }
    void Close() { file.reset(); }

private:
    // Writes text at the end of to and puts it on the disk; the caller holds the file's lock.
    bool WriteSynced(std::FILE* to, const std::string& text, std::string* reason);

    StdioFile file;
    std::string path;
};

// The longest line the reader takes, line end included; a longer one is reported and skipped.
constexpr size_t kCsvLineLimit = 4096;
// The most fields a line may split into.
constexpr size_t kCsvFieldLimit = 64;

enum class CsvSplit { Done, QuoteOutOfPlace, TooManyFields };
// The fields of one line (without its line end). QuoteOutOfPlace: a quote that does not open a field, text
// after a closing quote, or a quoted field that does not close on its line.
CsvSplit SplitCsvLine(const std::string& line, std::vector<std::string>* fields);

enum class CsvRead { Line, TooLong, End, Error };

// A CSV file read line by line through a fixed buffer, whatever its size.
class CsvLineReader {
public:
    // false with the reason; *missing tells a file that is not there from one that cannot be read.
    bool Open(const std::string& path, bool* missing, std::string* reason);
    // The next line without its line end (a CR before the LF goes too) in *line, and its number from 1.
    // TooLong: the line exceeds kCsvLineLimit; *line holds its beginning, the rest is skipped. A last line
    // without its end counts. Error: the file could not be read on (*reason says why).
    CsvRead Next(std::string* line, long* number, std::string* reason);

private:
    bool Fill(std::string* reason);

    StdioFile file;
    std::string path;
    std::vector<char> buffer = std::vector<char>(65536);
    size_t at = 0;
    size_t end = 0;
    bool eof = false;
    long lineNumber = 0;
};

// What a record file's reader is told of a line it cannot take: its number, why ("too long", "quotes out of
// place", "wrong number of fields", "unreadable field"), the field, and the line's text.
using CsvUnreadLine = std::function<void(long number, const char* why, const std::string& column, const std::string& text)>;
// What a record file's reader does with one line's fields: nullptr once it has taken them (*stop set to end the
// reading there), or the name of the field it could not read.
using CsvTakeFields = std::function<const char*(const std::vector<std::string>& fields, bool* stop)>;
// One record file read through: a file that is not there reads as empty (*missing true), its header line is
// skipped, every other line is split into exactly `columns` fields for take, and a line that cannot be taken
// goes to unread. false, with the reason, when the file cannot be read on.
bool ReadCsvRecord(const std::string& path, const char* header, size_t columns, const CsvTakeFields& take,
                   const CsvUnreadLine& unread, bool* missing, std::string* reason);
