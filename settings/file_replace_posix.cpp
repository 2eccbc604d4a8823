// ReplaceFileWith on POSIX: rename replaces the target in one step. RemoveOnInterrupt: a handler that unlinks
// the file and lets the signal end the program.
#include "settings/file_replace.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <signal.h>
#include <unistd.h>

namespace {

const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};
// A signal handler's state, one for the process as its handlers are. Read from the handler: a fixed buffer,
// armed only once it is whole. Set and cleared by the thread writing the one pending file (a backup or a
// report, on dspctl's main or the window's event loop).
char pendingPath[4096];
volatile std::sig_atomic_t armed = 0;
// Which ending signals carry our handler, so that forgetting puts back only those.
bool installed[sizeof kEndingSignals / sizeof kEndingSignals[0]] = {};

extern "C" void OnEndingSignal(int number)
{
    if (armed != 0)
        unlink(pendingPath);
    // SA_RESETHAND has put the default back; the signal, blocked while here, ends the program on return.
    raise(number);
}

}  // namespace

bool ReplaceFileWith(const std::string& from, const std::string& to, std::string* reason)
{
    if (std::rename(from.c_str(), to.c_str()) == 0)
        return true;
    *reason = to + ": " + std::strerror(errno);
    return false;
}

void RemoveOnInterrupt(const std::string& path)
{
    armed = 0;
    if (path.empty() || path.size() >= sizeof pendingPath)
        return;
    std::memcpy(pendingPath, path.c_str(), path.size() + 1);
    for (size_t i = 0; i < sizeof kEndingSignals / sizeof kEndingSignals[0]; ++i) {
        struct sigaction was {};
        if (installed[i] || sigaction(kEndingSignals[i], nullptr, &was) != 0)
            continue;
        // A signal the program has taken over (or ignores) stays its own.
        if ((was.sa_flags & SA_SIGINFO) != 0 || was.sa_handler != SIG_DFL)
            continue;
        struct sigaction action {};
        action.sa_handler = OnEndingSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        installed[i] = sigaction(kEndingSignals[i], &action, nullptr) == 0;
    }
    armed = 1;
}

void ForgetRemovalOnInterrupt()
{
    armed = 0;
    for (size_t i = 0; i < sizeof kEndingSignals / sizeof kEndingSignals[0]; ++i) {
        if (!installed[i])
            continue;
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        sigaction(kEndingSignals[i], &action, nullptr);
        installed[i] = false;
    }
}
