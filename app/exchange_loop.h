// How a handler drives a dispenser step machine: call it, pause, and call again until it has finished.
#pragma once

#include "support/clock.h"

// Returns the first non-zero result. pauseMs 0 calls again at once.
template <typename Step>
int RunExchange(Step step, unsigned pauseMs = 1)
{
    int result;
    while ((result = step()) == 0) {
        if (pauseMs != 0)
            SleepMs(pauseMs);
    }
    return result;
}
