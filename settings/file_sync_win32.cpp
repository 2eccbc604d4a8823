// SyncFile on Windows: fflush, then _commit, which has the system write the file's buffers to the disk.
// SyncFolderOf has nothing to do: NTFS logs a new entry with the file's metadata, which _commit writes.
#include "settings/file_sync.h"

#include <cerrno>

#include <io.h>

int SyncFile(std::FILE* file)
{
    if (std::fflush(file) != 0)
        return errno != 0 ? errno : EIO;
    if (_commit(_fileno(file)) != 0)
        return errno;
    return 0;
}

int SyncFolderOf(const std::string&)
{
    return 0;
}
