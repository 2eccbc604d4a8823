// Keeping other processes off a file: a lock the system drops by itself when the process ends, however it
// ends, so a lock never outlives a crash. Record files are locked while one program looks at their end and
// appends to them (one header between two programs creating the same file, lines never mixed); the record
// of a write in progress is held by its writer for as long as the write runs, and let go of so that no other
// process can take it up under its name in between.
#pragma once
#include <cstdio>
#include <string>

// Waits until this process alone holds the lock on file (open for writing); advisory, honoured by every
// program that goes through here. 0, or the system's error number.
int LockRecordFile(std::FILE* file);
// Lets the lock taken by LockRecordFile go.
void UnlockRecordFile(std::FILE* file);

// Takes the stream's file for this process without waiting. 0: taken (until the stream is closed);
// kFileLockHeld: another process holds it; otherwise the system's error number.
constexpr int kFileLockHeld = -1;
int TryLockFile(std::FILE* file);

// Whether the file has been removed since it was opened (another process let go of it in between): its lock
// then guards nothing, and the name is to be opened again.
bool FileRemovedSinceOpened(std::FILE* file);

// Cuts the file to nothing and waits until that is on the disk. 0, or the system's error number.
int EmptyFile(std::FILE* file);

// Closes the stream, whose file is locked, and removes the file at path, in the order that keeps another
// process that opens path meanwhile from losing what it writes there. 0, or the system's error number (a
// file that is already gone, or that another process has taken up meanwhile, is no error).
int CloseAndRemove(std::FILE* file, const std::string& path);
