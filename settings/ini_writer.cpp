// In-place writer for sectioned settings files: overwrites a value where it stands, shifting the tail only
// when it must, and streams the file in fixed blocks so memory stays bounded whatever the file's size.
#include "settings/ini_writer.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <utility>

#include "settings/stdio_file.h"

namespace {

constexpr size_t kBlock = 60000;

bool IsLineEnd(int c)
{
    return c == '\r' || c == '\n';
}

// Hands out the bytes of a file one by one from fixed blocks, with the offset of each.
class ByteStream {
public:
    ByteStream(std::FILE* file, char* buffer) : file(file), buffer(buffer) {}

    // The next byte (0..255), or -1 at the end of the file or on a read error.
    int Next()
    {
        if (position == filled) {
            base += static_cast<long>(filled);
            position = 0;
            filled = std::fread(buffer, 1, kBlock, file);
            if (filled == 0)
                return -1;
        }
        return static_cast<unsigned char>(buffer[position++]);
    }
    // Offset of the byte last returned by Next, or of the end of the file once Next returned -1.
    long Offset() const { return base + static_cast<long>(position) - (position > 0 ? 1 : 0); }
    bool Failed() const { return std::ferror(file) != 0; }

private:
    std::FILE* file;
    char* buffer;
    size_t filled = 0;
    size_t position = 0;
    long base = 0;
};

bool WriteAll(std::FILE* file, const void* bytes, size_t length)
{
    return length == 0 || std::fwrite(bytes, 1, length, file) == length;
}

bool WriteBlanks(std::FILE* file, size_t count)
{
    static const char blanks[64] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    while (count > 0) {
        const size_t piece = count < sizeof blanks ? count : sizeof blanks;
        if (!WriteAll(file, blanks, piece))
            return false;
        count -= piece;
    }
    return true;
}

// Closes the stream and folds a failed final flush into the result.
int Finish(StdioFile file, bool ok)
{
    const bool closed = std::fclose(file.release()) == 0;
    return ok && closed ? 1 : -1;
}

enum class HeaderScan { LineStart, Name, AfterName, SkipLine };
enum class KeyScan { LineStart, Name, ExpectEquals, SkipLine };

struct HeaderFound {
    bool found = false;
    bool lineEnded = false;  // false: the header is the last line and has no line end
    long insertAt = 0;       // start of the line after the header
};

// Finds the first header line naming exactly section, the way the reader sees headers: '[', the name,
// then ']', ';' or the end of the line. Leaves the stream at the first byte after the header line.
HeaderFound FindHeader(ByteStream& in, const char* section, int* pending)
{
    const size_t length = std::strlen(section);
    HeaderFound result;
    HeaderScan state = HeaderScan::LineStart;
    size_t matched = 0;
    int c;
    while ((c = in.Next()) >= 0) {
        if (IsLineEnd(c)) {
            if (state == HeaderScan::AfterName) {
                result.found = true;
                break;
            }
            state = HeaderScan::LineStart;
            continue;
        }
        switch (state) {
        case HeaderScan::LineStart:
            state = c == '[' ? HeaderScan::Name : HeaderScan::SkipLine;
            matched = 0;
            break;
        case HeaderScan::Name:
            if (c != static_cast<unsigned char>(section[matched]))
                state = HeaderScan::SkipLine;
            else if (++matched == length)
                state = HeaderScan::AfterName;
            break;
        case HeaderScan::AfterName:
            if (c == ']' || c == ';')
                result.found = true;
            else
                state = HeaderScan::SkipLine;  // a longer name such as [SX] is another section
            break;
        case HeaderScan::SkipLine:
            break;
        }
        if (result.found)
            break;
    }
    *pending = -1;
    if (c < 0) {
        if (state == HeaderScan::AfterName)
            result.found = true;
        result.insertAt = in.Offset();
        return result;
    }
    // Pass over the rest of the header line and its CR LF, CR or LF.
    while (!IsLineEnd(c) && (c = in.Next()) >= 0) {
    }
    if (c < 0) {
        result.insertAt = in.Offset();
        return result;
    }
    result.lineEnded = true;
    if (c == '\r') {
        c = in.Next();
        if (c == '\n') {
            result.insertAt = in.Offset() + 1;
        } else {
            // The byte after a lone CR already starts the section's first line.
            result.insertAt = in.Offset();
            *pending = c;
        }
        return result;
    }
    result.insertAt = in.Offset() + 1;
    return result;
}

struct ValueFound {
    bool found = false;
    long start = 0;     // offset of the byte after '='
    long length = 0;    // up to ';', CR, LF or the end of the file, blanks included
};

// Finds key= at the start of a line of the section; a '[' at a line start ends the section.
ValueFound FindValue(ByteStream& in, const char* key, int first)
{
    const size_t length = std::strlen(key);
    ValueFound result;
    KeyScan state = KeyScan::LineStart;
    size_t matched = 0;
    int c = first;
    if (c < 0)
        c = in.Next();
    for (; c >= 0; c = in.Next()) {
        if (IsLineEnd(c)) {
            state = KeyScan::LineStart;
            continue;
        }
        switch (state) {
        case KeyScan::LineStart:
            if (c == '[')
                return result;
            matched = 0;
            if (c == ';' || c != static_cast<unsigned char>(key[0])) {
                state = KeyScan::SkipLine;
                break;
            }
            state = ++matched == length ? KeyScan::ExpectEquals : KeyScan::Name;
            break;
        case KeyScan::Name:
            if (c != static_cast<unsigned char>(key[matched]))
                state = KeyScan::SkipLine;
            else if (++matched == length)
                state = KeyScan::ExpectEquals;
            break;
        case KeyScan::ExpectEquals:
            if (c == '=') {
                result.found = true;
                result.start = in.Offset() + 1;
                while ((c = in.Next()) >= 0 && c != ';' && !IsLineEnd(c)) {
                }
                result.length = in.Offset() - result.start;
                return result;
            }
            state = KeyScan::SkipLine;
            break;
        case KeyScan::SkipLine:
            break;
        }
    }
    return result;
}

}  // namespace

int FileInsertBytes(std::FILE* file, long offset, const void* bytes, size_t length)
{
    if (file == nullptr || offset < 0 || std::fseek(file, 0, SEEK_END) != 0)
        return -1;
    const long size = std::ftell(file);
    if (size < 0)
        return -1;
    if (offset > size)
        return 0;
    if (length == 0)
        return 1;
    if (length > static_cast<size_t>(LONG_MAX - size))
        return -1;
    const long shift = static_cast<long>(length);

    // Move the tail from the end backwards, so every byte is read before anything lands on it.
    std::unique_ptr<char[]> buffer(new char[kBlock]);
    long end = size;
    while (end > offset) {
        const long start = end - offset > static_cast<long>(kBlock) ? end - static_cast<long>(kBlock) : offset;
        const size_t piece = static_cast<size_t>(end - start);
        if (std::fseek(file, start, SEEK_SET) != 0 || std::fread(buffer.get(), 1, piece, file) != piece)
            return -1;
        if (std::fseek(file, start + shift, SEEK_SET) != 0 || !WriteAll(file, buffer.get(), piece) ||
            std::fflush(file) != 0)
            return -1;
        end = start;
    }
    if (std::fseek(file, offset, SEEK_SET) != 0 || !WriteAll(file, bytes, length) || std::fflush(file) != 0)
        return -1;
    return 1;
}

int IniWriteString(const char* path, const char* section, const char* key, const char* value)
{
    if (section == nullptr || section[0] == '\0' || key == nullptr || key[0] == '\0')
        return 0;
    if (path == nullptr)
        return -1;
    if (value == nullptr)
        value = "";
    const std::string keyLine = std::string(key) + "=" + value + "\r\n";

    StdioFile file(std::fopen(path, "r+b"));
    if (!file) {
        // Only a missing file is created: "wb" would empty a file that exists but failed to open.
        if (errno != ENOENT)
            return -1;
        StdioFile created(std::fopen(path, "wb"));
        if (!created)
            return -1;
        const std::string text = "[" + std::string(section) + "]\r\n" + keyLine;
        const bool ok = WriteAll(created.get(), text.data(), text.size());
        return Finish(std::move(created), ok);
    }

    std::unique_ptr<char[]> buffer(new char[kBlock]);
    ByteStream in(file.get(), buffer.get());
    int pending = -1;
    const HeaderFound header = FindHeader(in, section, &pending);
    if (in.Failed())
        return -1;
    if (!header.found) {
        const std::string text = "\r\n[" + std::string(section) + "]\r\n" + keyLine;
        const bool ok = std::fseek(file.get(), 0, SEEK_END) == 0 && WriteAll(file.get(), text.data(), text.size());
        return Finish(std::move(file), ok);
    }

    const ValueFound old = header.lineEnded ? FindValue(in, key, pending) : ValueFound();
    if (in.Failed())
        return -1;
    if (!old.found) {
        // The new key becomes the first line of the section; a header without a line end gets one first.
        const std::string text = header.lineEnded ? keyLine : "\r\n" + keyLine;
        const bool ok = FileInsertBytes(file.get(), header.insertAt, text.data(), text.size()) == 1;
        return Finish(std::move(file), ok);
    }

    const size_t newLength = std::strlen(value);
    const size_t oldLength = static_cast<size_t>(old.length);
    bool ok = std::fseek(file.get(), old.start, SEEK_SET) == 0;
    if (newLength > oldLength) {
        ok = ok && WriteAll(file.get(), value, oldLength) &&
             FileInsertBytes(file.get(), old.start + old.length, value + oldLength, newLength - oldLength) == 1;
    } else {
        // Pad with blanks so the line keeps its length; the reader drops trailing blanks again.
        ok = ok && WriteAll(file.get(), value, newLength) && WriteBlanks(file.get(), oldLength - newLength);
    }
    return Finish(std::move(file), ok);
}
