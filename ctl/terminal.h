// The console around dspctl: whether standard output is a terminal, where its progress lines may rewrite
// themselves, and the requests to stop that end a console session.
#pragma once

#include <atomic>

bool OutputIsTerminal();

// From now on Ctrl+C, and whatever else ends the session dspctl runs in (POSIX: SIGINT, SIGTERM, SIGHUP of a
// closed terminal or SSH session; Windows: Ctrl+C, Ctrl+Break, the console window closed, log-off, shut-down)
// sets *requested instead of ending the program, so that a running filling is stopped on the controller
// first. A broken pipe no longer ends it either. Where the system ends the process once it has been told
// (a closed Windows console), it waits for the program to end on its own for as long as the system allows.
void CatchStopRequests(std::atomic<bool>* requested);
