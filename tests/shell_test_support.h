// Running outside programs from a test through the shell (a browser, pdftotext): quoting a word, the exit
// code of a command, whether a program is installed.
#pragma once
#include <sys/wait.h>

#include <cstdlib>
#include <string>

namespace shelltest {

// A word of the shell, quoted.
inline std::string Quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs command through the shell; its exit code (-1 when it did not end normally).
inline int Shell(const std::string& command)
{
    const int status = std::system(command.c_str());
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool Installed(const char* program)
{
    return Shell(std::string("command -v ") + program + " >/dev/null 2>&1") == 0;
}

}  // namespace shelltest
