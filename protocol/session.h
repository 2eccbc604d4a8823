// One connection to one controller: the port, the dispenser object on it, what is known of the controller
// there and the test filling followed on it. Each front end holds one (the window's on its line worker); whoever
// holds it runs every exchange of that connection, and nothing else reaches inside.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "protocol/controller.h"
#include "protocol/filling_session.h"
#include "protocol/trk.h"

class ControllerSession {
public:
    ControllerSession();
    ~ControllerSession();
    ControllerSession(const ControllerSession&) = delete;
    ControllerSession& operator=(const ControllerSession&) = delete;

    // Opens the port of that name (closing one open before): the port layer's status; IsOpen() says whether it
    // opened.
    int Open(const std::string& name);
    // Closes the port; the dispenser keeps its old port number, which nothing uses while none is open.
    void Close();
    bool IsOpen() const { return port_ != 0; }
    uint16_t Port() const { return port_; }
    // The open port's name as the port list shows it; empty while none is open.
    const std::string& PortName() const { return portName_; }

    UTRKTrk& Trk() { return *dispenser_; }
    const UTRKTrk& Trk() const { return *dispenser_; }
    // What the last read found of the controller, and what writes since have changed.
    Controller& TheController() { return controller_; }
    const Controller& TheController() const { return controller_; }
    // Which controller that is, as the records name it: the port, the bus address last read, the kind and the
    // identification text (no time, the working folder).
    CalibrationSite Site() const;

    // A test filling on nozzle i: started (and then followed from nowMs), or why not.
    FillingStart StartFilling(int i, bool fulltank, uint32_t nowMs);
    // The followed nozzle's button pressed again: the stop, or the reset of a finished filling.
    ExchangeResult StopOrResetFilling(int i);
    struct FillingPoll {
        FillingReport report;
        FillingSession::Step step;
        bool followed = false;  // a filling started here is followed (its end rules gave step)
    };
    // One poll of nozzle i, asked at askedMs; its report through the filling's end rules when one is followed.
    FillingPoll PollFilling(int i, uint32_t askedMs, uint32_t nowMs);
    // The filling is no longer followed (its end seen, or the window let it go).
    void ForgetFilling();

private:
    // Before the dispenser: it enters itself in them and must leave before they go.
    std::unique_ptr<EngineTables> tables_;
    std::unique_ptr<UTRKTrk> dispenser_;
    uint16_t port_ = 0;
    std::string portName_;
    Controller controller_;
    FillingStartVolume startVolume_;
    std::unique_ptr<FillingSession> filling_;
};
