// Standard output's terminal test and the stop requests on POSIX.
#include "ctl/terminal.h"

#include <signal.h>
#include <unistd.h>

#include <initializer_list>

namespace {

// Set from a signal handler: only a lock-free atomic may be.
static_assert(std::atomic<bool>::is_always_lock_free, "a stop request is set from a signal handler");
std::atomic<bool>* stopRequested = nullptr;

extern "C" void OnStopSignal(int)
{
    if (stopRequested != nullptr)
        stopRequested->store(true);
}

}  // namespace

bool OutputIsTerminal()
{
    return isatty(STDOUT_FILENO) == 1;
}

void CatchStopRequests(std::atomic<bool>* requested)
{
    stopRequested = requested;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted calls go on, as they did under signal(): the loop looks at the request between polls.
    action.sa_flags = SA_RESTART;
    for (int number : {SIGINT, SIGTERM, SIGHUP})
        sigaction(number, &action, nullptr);
    // A pipe whose reader went with the session (dspctl fill | tee) must not end dspctl before the stop.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}
