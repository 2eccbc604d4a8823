// ReplaceFileWith on Windows: the C library's rename refuses an existing target; MoveFileEx replaces it, and
// with MOVEFILE_WRITE_THROUGH returns only once the move is on the disk. RemoveOnInterrupt has nothing to do:
// an open file cannot be removed, and the next run writing the name takes over the one left.
#include "settings/file_replace.h"

#include <windows.h>

bool ReplaceFileWith(const std::string& from, const std::string& to, std::string* reason)
{
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0)
        return true;
    const DWORD error = GetLastError();
    char text[256] = "";
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                                        0, text, sizeof text, nullptr);
    std::string why(text, length);
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r' || why.back() == ' ' || why.back() == '.'))
        why.pop_back();
    *reason = to + ": " + (why.empty() ? "error " + std::to_string(error) : why);
    return false;
}

void RemoveOnInterrupt(const std::string&) {}

void ForgetRemovalOnInterrupt() {}
