// The file lock on POSIX systems: flock, which belongs to the open file and goes with its last descriptor, so
// a crashed holder never leaves the file locked. A locked file is unlinked before it is closed: whoever locks
// it after that finds it unlinked and opens the name again.
#include "settings/file_lock.h"

#include <cerrno>

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

int LockRecordFile(std::FILE* file)
{
    const int fd = fileno(file);
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

void UnlockRecordFile(std::FILE* file)
{
    flock(fileno(file), LOCK_UN);
}

int TryLockFile(std::FILE* file)
{
    int result;
    do
        result = flock(fileno(file), LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result == 0)
        return 0;
    return errno == EWOULDBLOCK ? kFileLockHeld : errno;
}

bool FileRemovedSinceOpened(std::FILE* file)
{
    struct stat status {};
    return fstat(fileno(file), &status) == 0 && status.st_nlink == 0;
}

int EmptyFile(std::FILE* file)
{
    if (std::fflush(file) != 0)
        return errno != 0 ? errno : EIO;
    if (ftruncate(fileno(file), 0) != 0)
        return errno;
    if (fsync(fileno(file)) != 0)
        return errno;
    return 0;
}

int CloseAndRemove(std::FILE* file, const std::string& path)
{
    const int error = unlink(path.c_str()) != 0 && errno != ENOENT ? errno : 0;
    std::fclose(file);
    return error;
}
