// CSV lines written as RFC 4180 quotes them, appended to a file and put on the disk, and read back a line at a
// time within fixed bounds.
#include "settings/csv.h"

#include <cerrno>
#include <cstring>

#include "settings/file_lock.h"
#include "settings/file_sync.h"

namespace {

// The record file's lock for as long as the scope: taken on construction, let go on every way out.
class HeldLock {
public:
    explicit HeldLock(std::FILE* file) : file_(file), error_(LockRecordFile(file)) {}
    ~HeldLock()
    {
        if (error_ == 0)
            UnlockRecordFile(file_);
    }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    int Error() const { return error_; }

private:
    std::FILE* file_;
    int error_;
};

std::string Reason(const std::string& path, int error)
{
    return path + ": " + std::strerror(error);
}

}  // namespace

std::string CsvField(const std::string& text)
{
    std::string out;
    bool quoted = false;
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7F)
            c = '?';
        if (c == ',' || c == '"')
            quoted = true;
        out += c;
        if (c == '"')
            out += '"';
    }
    return quoted ? '"' + out + '"' : out;
}

std::string CsvLine(const std::vector<std::string>& fields)
{
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += ',';
        line += CsvField(fields[i]);
    }
    return line + '\n';
}

bool AppendOnlyCsv::Open(const std::string& name, const char* header, std::string* reason)
{
    file.reset();
    path = name;
    // "a": every write lands at the end, whatever else has the file open; "+": the last byte can be read.
    StdioFile f(std::fopen(name.c_str(), "a+b"));
    if (f == nullptr) {
        *reason = Reason(name, errno);
        return false;
    }
    // Held until the header or the ended line is on the disk: another program opening the file now waits, then
    // finds it no longer empty. A lock that cannot be had closes the file (f) on the way out.
    const HeldLock lock(f.get());
    if (lock.Error() != 0) {
        *reason = Reason(name, lock.Error());
        return false;
    }
    if (std::fseek(f.get(), 0, SEEK_END) != 0) {
        *reason = Reason(name, errno);
        return false;
    }
    const long size = std::ftell(f.get());
    if (size < 0) {
        *reason = Reason(name, errno);
        return false;
    }
    std::string start;
    if (size == 0) {
        start = std::string(header) + '\n';
    } else {
        if (std::fseek(f.get(), -1, SEEK_END) != 0) {
            *reason = Reason(name, errno);
            return false;
        }
        const int last = std::fgetc(f.get());
        if (last == EOF) {
            *reason = Reason(name, std::ferror(f.get()) ? errno : EIO);
            return false;
        }
        // The damaged line stays as it is; it only gets its end.
        if (last != '\n')
            start = "\n";
    }
    if (!start.empty() && !WriteSynced(f.get(), start, reason))
        return false;
    if (size == 0) {
        const int error = SyncFolderOf(name);
        if (error != 0) {
            *reason = Reason(name, error);
            return false;
        }
    }
    file = std::move(f);
    return true;
}

bool AppendOnlyCsv::Append(const std::string& line, std::string* reason)
{
    if (file == nullptr) {
        *reason = Reason(path, EBADF);
        return false;
    }
    // The line goes out whole while no other program writes: a line longer than the stream's buffer would
    // otherwise leave in pieces that another writer's lines could fall between.
    const HeldLock lock(file.get());
    if (lock.Error() != 0) {
        *reason = Reason(path, lock.Error());
        return false;
    }
    return WriteSynced(file.get(), line, reason);
}

bool AppendOnlyCsv::WriteSynced(std::FILE* to, const std::string& text, std::string* reason)
{
    // A position call between reading and writing, as the stream asks; "a" mode writes at the end anyway.
    errno = 0;
    if (std::fseek(to, 0, SEEK_END) != 0 || std::fwrite(text.data(), 1, text.size(), to) != text.size()) {
        *reason = Reason(path, errno != 0 ? errno : EIO);
        return false;
    }
    const int error = SyncFile(to);
    if (error != 0) {
        *reason = Reason(path, error);
        return false;
    }
    return true;
}

CsvSplit SplitCsvLine(const std::string& line, std::vector<std::string>* fields)
{
    fields->clear();
    std::string field;
    size_t i = 0;
    for (;;) {
        field.clear();
        if (i < line.size() && line[i] == '"') {
            // Quoted: up to the quote that is not doubled, which must end the field.
            ++i;
            for (;;) {
                if (i >= line.size())
                    return CsvSplit::QuoteOutOfPlace;
                if (line[i] == '"') {
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += line[i++];
            }
            if (i < line.size() && line[i] != ',')
                return CsvSplit::QuoteOutOfPlace;
        } else {
            while (i < line.size() && line[i] != ',') {
                if (line[i] == '"')
                    return CsvSplit::QuoteOutOfPlace;
                field += line[i++];
            }
        }
        if (fields->size() >= kCsvFieldLimit)
            return CsvSplit::TooManyFields;
        fields->push_back(field);
        if (i >= line.size())
            return CsvSplit::Done;
        ++i;  // the comma
    }
}

bool CsvLineReader::Open(const std::string& name, bool* missing, std::string* reason)
{
    path = name;
    at = end = 0;
    eof = false;
    lineNumber = 0;
    *missing = false;
    errno = 0;
    file.reset(std::fopen(name.c_str(), "rb"));
    if (file == nullptr) {
        const int error = errno != 0 ? errno : EIO;
        *missing = error == ENOENT;
        *reason = Reason(name, error);
        return false;
    }
    return true;
}

bool CsvLineReader::Fill(std::string* reason)
{
    at = 0;
    end = std::fread(buffer.data(), 1, buffer.size(), file.get());
    if (end == 0) {
        if (std::ferror(file.get())) {
            *reason = Reason(path, errno != 0 ? errno : EIO);
            return false;
        }
        eof = true;
    }
    return true;
}

CsvRead CsvLineReader::Next(std::string* line, long* number, std::string* reason)
{
    line->clear();
    if (file == nullptr) {
        *reason = Reason(path, EBADF);
        return CsvRead::Error;
    }
    bool any = false;
    bool tooLong = false;
    for (;;) {
        if (at == end) {
            if (eof || !Fill(reason)) {
                if (!eof)
                    return CsvRead::Error;
                if (!any)
                    return CsvRead::End;
                break;
            }
            if (eof) {
                if (!any)
                    return CsvRead::End;
                break;
            }
        }
        any = true;
        const char* from = buffer.data() + at;
        const void* found = std::memchr(from, '\n', end - at);
        const size_t take = found != nullptr ? static_cast<const char*>(found) - from : end - at;
        if (!tooLong) {
            // The limit counts the line end as well.
            const size_t room = kCsvLineLimit - 1 - line->size();
            if (take > room) {
                line->append(from, room);
                tooLong = true;
            } else {
                line->append(from, take);
            }
        }
        at += take;
        if (found != nullptr) {
            ++at;
            break;
        }
    }
    *number = ++lineNumber;
    if (tooLong)
        return CsvRead::TooLong;
    if (!line->empty() && line->back() == '\r')
        line->pop_back();
    return CsvRead::Line;
}

bool ReadCsvRecord(const std::string& path, const char* header, size_t columns, const CsvTakeFields& take,
                   const CsvUnreadLine& unread, bool* missing, std::string* reason)
{
    CsvLineReader reader;
    *missing = false;
    if (!reader.Open(path, missing, reason)) {
        if (!*missing)
            return false;
        reason->clear();
        return true;
    }
    std::string text;
    std::vector<std::string> fields;
    long number = 0;
    for (;;) {
        const CsvRead read = reader.Next(&text, &number, reason);
        if (read == CsvRead::End)
            return true;
        if (read == CsvRead::Error)
            return false;
        if (read == CsvRead::TooLong) {
            unread(number, "too long", "", text);
            continue;
        }
        if (number == 1 && text == header)
            continue;
        if (SplitCsvLine(text, &fields) != CsvSplit::Done) {
            unread(number, "quotes out of place", "", text);
            continue;
        }
        if (fields.size() != columns) {
            unread(number, "wrong number of fields", "", text);
            continue;
        }
        bool stop = false;
        if (const char* column = take(fields, &stop)) {
            unread(number, "unreadable field", column, text);
            continue;
        }
        if (stop)
            return true;
    }
}
