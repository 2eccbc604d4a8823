// LockRecordFile on Windows: LockFileEx over every byte the file may ever have, waiting for the lock; the system
// lets it go when the handle closes, should the holder end first.
#include "settings/file_lock.h"

#include <cerrno>

#include <io.h>
#include <windows.h>

namespace {

HANDLE HandleOf(std::FILE* file)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
}

}  // namespace

int LockRecordFile(std::FILE* file)
{
    const HANDLE handle = HandleOf(file);
    if (handle == INVALID_HANDLE_VALUE)
        return EBADF;
    OVERLAPPED from{};
    if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &from) == 0)
        return EACCES;
    return 0;
}

void UnlockRecordFile(std::FILE* file)
{
    const HANDLE handle = HandleOf(file);
    if (handle == INVALID_HANDLE_VALUE)
        return;
    OVERLAPPED from{};
    UnlockFileEx(handle, 0, MAXDWORD, MAXDWORD, &from);
}
