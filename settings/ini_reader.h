// In-memory copy of one sectioned text settings file, answering lookups by section and key.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "settings/collection.h"
#include "settings/stdio_file.h"

// One key line; owned by TIniReader::entries, strings from malloc.
struct IniEntry {
    int32_t section;  // index into the sections of the header above the line; -1 before any header
    char* key;
    char* value;
};

class TIniReader {
public:
    // Longest value a lookup can return; a buffer of kMaxValue + 1 bytes always holds it whole.
    static constexpr size_t kMaxValue = 500;

    TIniReader();
    ~TIniReader();
    TIniReader(const TIniReader&) = delete;
    TIniReader& operator=(const TIniReader&) = delete;

    // 1: opened and parsed (adds to what is already held); 0: not opened, or a read failed part way
    // (lines parsed before the failure stay).
    int Load(const char* path);
    // 1: found, the value copied and NUL-terminated, cut to valueSize - 1 bytes when longer;
    // 0: key empty or not in the section; -3: section name empty or no such section.
    int ReadString(const char* section, const char* key, char* value, size_t valueSize);
    // Codes of ReadString; on 1 the value text converted in radix, low 16 bits stored.
    int ReadShort(const char* section, const char* key, int16_t* number, int radix);
    // Frees every section name and entry.
    void Clear();

    int32_t SectionCount() const { return sectionCount; }
    int32_t EntryCount() const { return entries.Count(); }

private:
    void ParseLine(const char* line);
    void AddSection(const char* name, size_t length);
    void AddEntry(const char* key, size_t keyLength, const char* value, size_t valueLength);
    // The value of key in section, or nullptr with the result code in *result.
    const char* Find(const char* section, const char* key, int* result) const;

    static constexpr size_t kLineMax = 512;
    static constexpr size_t kReadBlock = 600000;

    char line[kLineMax + 1];
    StdioFile file;  // kept open until the next Load or destruction
    std::unique_ptr<char[]> readBuffer;
    TMyCollection entries{50, 1};
    TMyCollection sections{10, 1};
    int32_t sectionCount = 0;
    int32_t currentSection = -1;
};

// Size of a value buffer that holds any value whole.
constexpr size_t kIniValueBufferSize = TIniReader::kMaxValue + 1;
