// The file lock on Windows: LockFileEx on one byte far past any data, so that others can still read the file
// (a locked range cannot be read on Windows, so a report reading the journal is never refused by a program
// appending to it); the lock goes with the handle. An open file cannot be removed here, so a locked file is
// closed first: one that another process has opened meanwhile is then theirs.
#include "settings/file_lock.h"

#include <cerrno>
#include <cstdio>

#include <io.h>
#include <windows.h>

namespace {

HANDLE HandleOf(std::FILE* file)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
}

// The one byte every holder locks: far past anything a record file will hold.
OVERLAPPED LockedByte()
{
    OVERLAPPED at{};
    at.Offset = 0;
    at.OffsetHigh = 0x7FFFFFFF;
    return at;
}

}  // namespace

int LockRecordFile(std::FILE* file)
{
    const HANDLE handle = HandleOf(file);
    if (handle == INVALID_HANDLE_VALUE)
        return EBADF;
    OVERLAPPED at = LockedByte();
    if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at) == 0)
        return EACCES;
    return 0;
}

void UnlockRecordFile(std::FILE* file)
{
    const HANDLE handle = HandleOf(file);
    if (handle == INVALID_HANDLE_VALUE)
        return;
    OVERLAPPED at = LockedByte();
    UnlockFileEx(handle, 0, 1, 0, &at);
}

int TryLockFile(std::FILE* file)
{
    const HANDLE handle = HandleOf(file);
    if (handle == INVALID_HANDLE_VALUE)
        return EBADF;
    OVERLAPPED at = LockedByte();
    if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
        return 0;
    const DWORD error = GetLastError();
    return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? kFileLockHeld : EACCES;
}

bool FileRemovedSinceOpened(std::FILE*)
{
    // A file open here cannot be removed by another process.
    return false;
}

int EmptyFile(std::FILE* file)
{
    if (std::fflush(file) != 0)
        return errno != 0 ? errno : EIO;
    const int error = _chsize_s(_fileno(file), 0);
    if (error != 0)
        return error;
    if (_commit(_fileno(file)) != 0)
        return errno;
    return 0;
}

int CloseAndRemove(std::FILE* file, const std::string& path)
{
    std::fclose(file);
    if (std::remove(path.c_str()) == 0)
        return 0;
    // EACCES: another process has it open, and it is theirs now.
    return errno == ENOENT || errno == EACCES ? 0 : errno;
}
