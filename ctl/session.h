// The port dspctl talks to the controller on, and the one dispenser on it: opened in dspctl.cpp, used by the
// commands.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ctl/options.h"
#include "protocol/trk.h"

// The open port and the one dispenser on it, closed on every way out.
class Session {
public:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // kExitDone, or the exit code after saying why the port did not open.
    int Open(const Options& o);

    UTRKTrk& Trk() { return *dispenser_; }
    uint16_t Port() const { return port_; }
    const std::string& Name() const { return name_; }

private:
    // Before the dispenser: it enters itself in them and must leave before they go.
    std::unique_ptr<EngineTables> tables_;
    std::unique_ptr<UTRKTrk> dispenser_;
    uint16_t port_ = 0;
    std::string name_;
};
