// Where the user's data and the program's own files are, on Linux: the XDG base directory rules, and the
// installed tree's share/dspcal beside bin/ (or, for a program run where it was built, its own folder).
#include "settings/user_folder.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

std::string UserDataHome(std::string* reason)
{
    // A relative XDG_DATA_HOME is to be ignored, as if it were not set.
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/')
        return xdg;
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
        if (reason != nullptr)
            *reason = "HOME is not set: no place for the working folder";
        return std::string();
    }
    return std::string(home) + "/.local/share";
}

std::string ProgramDataFolder()
{
    std::error_code ec;
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return ".";
    const fs::path bin = program.parent_path();
    const fs::path installed = bin.parent_path() / "share" / "dspcal";
    if (fs::is_regular_file(installed / "ru" / "dspcal.mo", ec))
        return installed.string();
    return bin.string();
}

std::string Utf8FromCommandLine(const std::string& text)
{
    // Paths are bytes here; a UTF-8 system gives UTF-8.
    return text;
}
