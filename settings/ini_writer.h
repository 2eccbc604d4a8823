// Sets one key of a sectioned settings file by editing the file in place.
#pragma once
#include <cstddef>
#include <cstdio>

// 1: written; 0: section or key empty (the file is not touched); -1: the file could be neither opened
// nor created, or reading or writing it failed.
int IniWriteString(const char* path, const char* section, const char* key, const char* value);

// Inserts length bytes at offset of a file open for update, moving the rest of the file on.
// 1: inserted; 0: offset beyond the end of the file, nothing written; -1: seeking, reading or writing failed.
int FileInsertBytes(std::FILE* file, long offset, const void* bytes, size_t length);
