// ReplaceFileWith on POSIX: rename replaces the target in one step.
#include "ctl/file_replace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

bool ReplaceFileWith(const std::string& from, const std::string& to, std::string* reason)
{
    if (std::rename(from.c_str(), to.c_str()) == 0)
        return true;
    *reason = to + ": " + std::strerror(errno);
    return false;
}
