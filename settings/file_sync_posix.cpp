// SyncFile on POSIX systems: fflush, then fsync of the stream's descriptor; SyncFolderOf: fsync of the folder.
#include "settings/file_sync.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

int SyncFile(std::FILE* file)
{
    if (std::fflush(file) != 0)
        return errno != 0 ? errno : EIO;
    if (fsync(fileno(file)) != 0)
        return errno;
    return 0;
}

int SyncFolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int error = 0;
    // Some file systems cannot sync a folder and say so with EINVAL; they have nothing more to put on the disk.
    if (fsync(fd) != 0 && errno != EINVAL)
        error = errno;
    close(fd);
    return error;
}
