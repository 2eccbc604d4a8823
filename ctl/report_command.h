// dspctl report: the calibration report of the working folder's journal and test fillings record, written
// as one HTML page in the language of the working folder's catalogue.
#pragma once

#include <string>

#include "settings/report.h"

struct ReportCommand {
    std::string out;
    std::string journal;   // empty: the working folder's journal
    std::string fillings;  // empty: the working folder's fillings record
    std::string from;      // YYYY-MM-DD, checked already; empty: no bound
    std::string to;
    int address = 0;  // 0: every controller
    bool json = false;
    int mpeHundredths = kDefaultMpeHundredths;  // the permitted error the verdicts are taken against
};

// Loads the catalogue as the window does, reads both files and writes the page, then says on stdout what it
// holds (one JSON object with json) and on stderr what needs a look. 0, or 2 when a file could not be read or
// the page could not be written.
int RunReport(const ReportCommand& command);
