// The window's connection: the port it opened, the one dispenser on it, and the filling it follows.
#include "protocol/session.h"

#include "ports/port.h"

ControllerSession::ControllerSession()
    : tables_(std::make_unique<EngineTables>()), dispenser_(MakeSingleDispenser(*tables_))
{
}

ControllerSession::~ControllerSession()
{
    Close();
}

int ControllerSession::Open(const std::string& name)
{
    Close();
    uint16_t opened = 0;
    const int status = PortOpen(&opened, name.c_str());
    if (status != kPortOpened || opened == 0)
        return status;
    port_ = opened;
    portName_ = name;
    dispenser_->port = port_;
    return kPortOpened;
}

CalibrationSite ControllerSession::Site() const
{
    CalibrationSite site;
    site.port = portName_;
    site.address = dispenser_->address;
    site.kind = controller_.ControllerKind();
    site.ident = controller_.ControllerIdentText();
    return site;
}

void ControllerSession::Close()
{
    if (port_ != 0)
        PortClose(port_);
    port_ = 0;
    portName_.clear();
}

FillingStart ControllerSession::StartFilling(int i, bool fulltank, uint32_t nowMs)
{
    const FillingStart start = ::StartFilling(*dispenser_, i, fulltank, &startVolume_);
    if (start == FillingStart::Started)
        // The window has no stall rule: a filling is watched by the person who started it.
        filling_ = std::make_unique<FillingSession>(kFillingSilenceMs, 0, nowMs);
    return start;
}

ExchangeResult ControllerSession::StopOrResetFilling(int i)
{
    return ::StopOrResetFilling(*dispenser_, i, &startVolume_);
}

ControllerSession::FillingPoll ControllerSession::PollFilling(int i, uint32_t askedMs, uint32_t nowMs)
{
    FillingPoll poll;
    poll.report = ::PollFilling(*dispenser_, i, &startVolume_);
    if (filling_) {
        poll.followed = true;
        poll.step = filling_->Take(poll.report, askedMs, nowMs);
    }
    return poll;
}

void ControllerSession::ForgetFilling()
{
    filling_.reset();
    // A nozzle whose last poll went unanswered may still be delivering: its button still sends the stop.
    const int phaseUnknown = startVolume_.phaseUnknownNozzle;
    startVolume_ = FillingStartVolume();
    startVolume_.phaseUnknownNozzle = phaseUnknown;
}
