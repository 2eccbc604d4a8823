// The commands that work through the window's controller module: read, diag and scan (read_commands.cpp),
// write (write_command.cpp) and fill (fill_command.cpp), and what they share. totals, backup and compare:
// backup.h.
#pragma once

#include <atomic>
#include <string>

#include "ctl/options.h"
#include "ctl/session.h"
#include "protocol/controller.h"

// Each prints its result (with --json one JSON object on stdout) and returns dspctl's exit code.
int CommandRead(Session& s, const Options& o);
int CommandWrite(Session& s, const Options& o);
int CommandFill(Session& s, const Options& o);
int CommandDiag(Session& s, const Options& o);
int CommandScan(Session& s, const Options& o);

// ---- What they share.

// Set by CatchStopRequests' handlers while a filling or a write runs (defined in dspctl.cpp).
extern std::atomic<bool> stopRequested;

// What dspctl keeps of a read as it goes; it prints when the read is over.
class ReadNotes : public ReadObserver {
public:
    explicit ReadNotes(const Controller& controller) : controller_(controller) {}
    void Identified(bool answered) override;
    void Diagnostics(bool, bool, const std::string&) override {}
    void Rows(int shown, int told) override
    {
        rows = shown;
        reported = told;
    }
    void CounterRead(bool) override {}
    void NozzleRead(int, bool) override {}
    void PasswordRead(bool) override {}

    int rows = 0;      // nozzle rows, 0 to 8
    int reported = 0;  // the nozzles the controller says it has
    // The identification byte as it came (the read takes the main settings' length into the same place).
    int identByte = 0;

private:
    const Controller& controller_;
};

// The identification, kind and main settings, as "Read.." begins (identText false: without the identification
// text, which only names the controller).
int ReadHead(Session& s, int address, ReadNotes* notes, bool identText = true);
// The whole "Read..", in the window's order and with its bytes.
int ReadAll(Session& s, int address, ReadNotes* notes);
// A nozzle's coefficient and change counter as JSON members (",\"coefficient\":...").
std::string NozzleValuesJson(const Controller& controller, int i);
