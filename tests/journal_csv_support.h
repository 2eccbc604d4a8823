// The calibration journal read back on its own terms, not through the code that writes it: the file from an
// offset on, and its RFC 4180 records split into fields. The window tests and the soak benchmark share it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace journalcsv {

// The file's bytes from offset on; false, with text left empty, when there is no such file.
inline bool ReadFrom(const std::string& path, uintmax_t offset, std::string* text)
{
    text->clear();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    std::fseek(f, static_cast<long>(offset), SEEK_SET);
    char piece[4096];
    size_t n;
    while ((n = std::fread(piece, 1, sizeof piece, f)) > 0)
        text->append(piece, n);
    std::fclose(f);
    return true;
}

// Records and their fields: a quoted field may hold commas, line ends and doubled quotes. A last record
// without its line end counts; an empty text has none.
inline std::vector<std::vector<std::string>> Records(const std::string& text)
{
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row.push_back(field);
            field.clear();
        } else if (c == '\n') {
            row.push_back(field);
            field.clear();
            rows.push_back(row);
            row.clear();
        } else {
            field += c;
        }
    }
    if (!field.empty() || !row.empty()) {
        row.push_back(field);
        rows.push_back(row);
    }
    return rows;
}

}  // namespace journalcsv
