// Putting what was written to a stdio stream on the disk itself, past the system's caches.
#pragma once
#include <cstdio>
#include <string>

// Flushes the stream's buffer and waits until the system has the file's data on the disk.
// 0, or the system's error number.
int SyncFile(std::FILE* file);

// Waits until the entry of a file just made in the folder holding path (relative to the working directory
// when it has no folder part) is on the disk: without it a new file can vanish whole at a power cut, however
// well its data was synced. 0, or the system's error number.
int SyncFolderOf(const std::string& path);
