// dspctl's connection: the port it talks to the controller on, the one dispenser on it and what is known of
// the controller there, opened in dspctl.cpp and used by the commands.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ctl/options.h"
#include "protocol/session.h"

// The connection of the window's own kind, opened as the command line says and closed on every way out.
class Session {
public:
    // kExitDone, or the exit code after saying why the port did not open.
    int Open(const Options& o);

    UTRKTrk& Trk() { return connection_.Trk(); }
    Controller& TheController() { return connection_.TheController(); }
    const Controller& TheController() const { return connection_.TheController(); }
    uint16_t Port() const { return connection_.Port(); }
    const std::string& Name() const { return connection_.PortName(); }
    CalibrationSite Site() const { return connection_.Site(); }

private:
    ControllerSession connection_;
};
