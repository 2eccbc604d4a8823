// dspctl's command line: what it asks for, read and checked whole before a folder is entered or a port opened.
#pragma once

#include <string>
#include <vector>

#include "protocol/controller_state.h"

// scan's bus addresses when --from and --to are not given.
constexpr int kScanFirst = 0x01;
constexpr int kScanLast = 0xEF;  // 0xF0 is the broadcast address

// A delivery whose volume has not moved for this long is stopped: a stuck meter or valve must not leave gas
// flowing with nobody to see it.
constexpr int kDefaultStallSeconds = 60;
constexpr long kLongestStallSeconds = 86400;

// What the command line asks for.
struct Options {
    std::string command;
    std::string port;
    bool portGiven = false;
    int address = 1;
    std::string password = kDefaultPassword;
    std::string trace;
    bool userFolder = false;
    bool folderGiven = false;
    std::string folder;
    bool json = false;
    int nozzle = 0;
    bool valueGiven = false;
    std::string value;
    bool fillingGiven = false;
    long fillingMl = 0;
    bool fulltank = false;
    bool stallGiven = false;
    int stallSeconds = kDefaultStallSeconds;
    int from = kScanFirst;
    int to = kScanLast;
    // report: the files it reads (the page is out), one controller. --from and --to are dates for report and
    // addresses for scan, read once the command is known.
    std::string journalFile;
    std::string fillingsFile;
    bool addressGiven = false;
    bool fromGiven = false;
    bool toGiven = false;
    std::string fromText;
    std::string toText;
    std::string out;
    // The permitted error for this command (hundredths of a percent); reference's reading; write's value from
    // the references; standard's texts, each given or not.
    bool mpeGiven = false;
    int mpeHundredths = 0;
    bool litresGiven = false;
    std::string litres;
    bool fromReferences = false;
    bool standardGiven = false;
    std::string standardName;
    std::string standardSerial;
    std::string standardCertificate;
    std::string standardValidUntil;
    bool engineerGiven = false;
    std::string engineer;
    // compare's backup files: A, and B unless the controller is B.
    std::vector<std::string> files;
};

// What a port name may be, for the message that refuses one (ports/port_name.h has the rule).
extern const char kPortNameRule[];

// Reads the arguments into *o: 0, or the exit code of a usage error already reported; *exitNow when --help or
// --version has answered already.
int ParseArguments(int argc, char** argv, Options* o, bool* exitNow);
