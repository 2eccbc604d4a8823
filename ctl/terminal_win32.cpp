// Standard output's terminal test and the stop requests on Windows: a console, not a file or a pipe.
#include "ctl/terminal.h"

#include <io.h>
#include <stdio.h>
#include <windows.h>

namespace {

std::atomic<bool>* stopRequested = nullptr;

// Runs on a thread of its own that the system starts for each event.
BOOL WINAPI OnConsoleEvent(DWORD event)
{
    const bool interrupt = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
    const bool ending = event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
    if (!interrupt && !ending)
        return FALSE;
    if (stopRequested != nullptr)
        stopRequested->store(true);
    // After these the system ends the process as soon as the handler returns: wait here while the main
    // thread sends the stop and returns from main, which ends the process and this thread with it (or the
    // system's own time-out does).
    while (ending)
        Sleep(INFINITE);
    return TRUE;
}

}  // namespace

bool OutputIsTerminal()
{
    return _isatty(_fileno(stdout)) != 0;
}

void CatchStopRequests(std::atomic<bool>* requested)
{
    stopRequested = requested;
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}
