// LockRecordFile on POSIX systems: flock, which belongs to the open file and goes with its last descriptor, so
// a crashed holder never leaves the file locked.
#include "settings/file_lock.h"

#include <cerrno>

#include <sys/file.h>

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
