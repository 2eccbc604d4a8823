// The window's test fillings in the fillings record: one line for each filling once its end is known.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/filling_session.h"

// Where a filling runs, taken on the line's worker as it starts.
struct FillingSite {
    std::string port;
    int address = 0;
    int kind = 0;
    std::string ident;
};
// The filling followed, since its start until its line is written (or the window lets it go); one per
// window.
struct FillingRecordState {
    bool active = false;
    int nozzle = 0;
    int32_t doseMl = 0;
    FillingSite site;
};

// A filling of nozzle i has started with doseMl at site.
void FillingRecordStarted(int i, int32_t doseMl, const FillingSite& site);
// The filling of nozzle i has ended so (the controller module's FillingSession said), with the last volume
// the controller reported: its line is written once. A nozzle back at rest without an end seen has none.
void FillingRecordEnded(int i, FillingOutcome outcome, uint32_t volumeMl);
// The window stops following the filling without an end (it is going away): nothing is recorded.
void FillingRecordForget();
