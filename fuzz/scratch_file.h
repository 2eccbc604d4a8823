// Scratch files for the fuzz targets whose code under test reads or edits a file by its name.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// A directory of this process's own under $TMPDIR (or /tmp), made on first use and removed at exit.
const std::string& ScratchDirectory();

// Writes the bytes to ScratchDirectory()/name, replacing what was there; the file's path.
std::string WriteScratchFile(const char* name, const uint8_t* data, size_t size);

// The whole file into out; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& out);
