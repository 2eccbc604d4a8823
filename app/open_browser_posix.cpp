// The page handed to xdg-open (or the program DSPCAL_BROWSER names) through a shell that puts it in the
// background and ends at once: the window waits for no browser, and no child is left unreaped.
#include "app/open_browser.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

constexpr int kOpenerMissing = 127;

}  // namespace

bool OpenInBrowser(const std::string& path, std::string* reason)
{
    const char* named = std::getenv(kBrowserVariable);
    const std::string opener = named != nullptr && *named != '\0' ? named : "xdg-open";
    // $0 is the opener and $1 the page: neither is ever read as shell syntax.
    const char* argv[] = {"/bin/sh", "-c",
                          "command -v \"$0\" >/dev/null 2>&1 || exit 127; \"$0\" \"$1\" </dev/null >/dev/null 2>&1 &",
                          opener.c_str(), path.c_str(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(argv), environ);
    if (spawned != 0) {
        *reason = std::strerror(spawned);
        return false;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            *reason = std::strerror(errno);
            return false;
        }
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == kOpenerMissing) {
        *reason = opener + ": not found";
        return false;
    }
    return true;
}
