// A simulated dispenser: nozzle commands change its records at once and a poll finishes any filling.
#include "protocol/trk.h"

namespace {

constexpr uint8_t kIdleStatus = 0x8B;
constexpr uint8_t kFillingStatus = 0xCB;
constexpr uint8_t kPhaseIdle = 0x10;
constexpr uint8_t kPhaseFilling = 0x30;
constexpr uint8_t kPhaseDoseReached = 0x40;
constexpr uint8_t kPhaseStopped = 0x46;

// Stores new values, keeping the old ones as prev* when anything differs.
void ChangeRecord(NozzleState& r, uint8_t status, uint8_t flags2, uint8_t phase, uint32_t volume)
{
    if (r.status == status && r.flags2 == flags2 && r.phase == phase && r.volume == volume)
        return;
    r.prevStatus = r.status;
    r.prevFlags2 = r.flags2;
    r.prevPhase = r.phase;
    r.prevVolume = r.volume;
    r.status = status;
    r.flags2 = flags2;
    r.phase = phase;
    r.volume = volume;
    r.changed |= kChangedBits;
}

}  // namespace

VirtualTrk::VirtualTrk(EngineTables& tables, int tableIndex_, int address_, int port_, int side_, int layoutIndex)
    : Trk(tables, tableIndex_, address_, port_, side_, layoutIndex)
{
    kindFlags |= kKindVirtual;
    if (NozzleState* r = StateRecord(0)) {
        std::lock_guard<std::mutex> hold(stateLock);
        r->status = kIdleStatus;
        r->flags2 = 0x00;
        r->phase = kPhaseIdle;
    }
}

ExchangeResult VirtualTrk::ReadOptionFlag(int*) { return kExchangeDone; }
ExchangeResult VirtualTrk::WriteOptionFlag(int) { return kExchangeDone; }
ExchangeResult VirtualTrk::SetMeterCorrection(int) { return kExchangeDone; }
ExchangeResult VirtualTrk::SetMeterCorrectionLegacy(int) { return kExchangeDone; }
ExchangeResult VirtualTrk::WriteBlock(uint32_t, int, const uint8_t*, int) { return kExchangeDone; }
ExchangeResult VirtualTrk::ReadBlock(uint32_t, int, int, uint8_t*) { return kExchangeDone; }
ExchangeResult VirtualTrk::ReceivePollReply(int) { return kExchangeDone; }
ExchangeResult VirtualTrk::Handshake() { return kExchangeDone; }
ExchangeResult VirtualTrk::TakeRemoteControl(int) { return kExchangeDone; }
ExchangeResult VirtualTrk::ReleaseRemoteControl(int) { return kExchangeDone; }

ExchangeResult VirtualTrk::SendNozzleCommand(int nozzle, const NozzleCommand* cmd)
{
    NozzleState* r = StateRecord(ResolveNozzle(nozzle));
    if (r == nullptr || cmd == nullptr)
        return kExchangeDone;
    std::lock_guard<std::mutex> hold(stateLock);
    switch (cmd->command) {
    case kCommandStart:
        // The dose is what a later poll delivers.
        r->presetVolume = cmd->amount > 0 ? static_cast<uint32_t>(cmd->amount) : 0;
        ChangeRecord(*r, kFillingStatus, 0x40, kPhaseFilling, 0);
        break;
    case 14:
    case kCommandStop:
        ChangeRecord(*r, kIdleStatus, 0x41, kPhaseStopped, r->volume);
        break;
    case kCommandReset:
        ChangeRecord(*r, kIdleStatus, 0x00, kPhaseIdle, r->volume);
        break;
    default:
        break;
    }
    return kExchangeDone;
}

void VirtualTrk::SendPollRequest(int nozzle)
{
    std::lock_guard<std::mutex> hold(stateLock);
    for (int i = 0; i < kNozzleSlots; ++i) {
        if (nozzle != kPollEveryNozzle && i != nozzle)
            continue;
        NozzleState* r = StateRecord(i);
        if (r != nullptr && r->phase == kPhaseFilling)
            ChangeRecord(*r, kIdleStatus, 0x80, kPhaseDoseReached, r->presetVolume);
    }
}

ExchangeResult VirtualTrk::PollNozzle(int nozzle, NozzleState* out)
{
    NozzleState* r = StateRecord(nozzle);
    if (r == nullptr)
        return kExchangeInvalid;
    if (out != nullptr) {
        std::lock_guard<std::mutex> hold(stateLock);
        *out = *r;
        out->status = kIdleStatus;
        out->flags2 = 0x00;
        out->phase = kPhaseIdle;
        out->changed |= kChangedBits;
    }
    return kExchangeDone;
}

ExchangeResult VirtualTrk::ReadNozzleTotal(int, int, int hint)
{
    lastTotal = static_cast<uint32_t>(hint / 10);
    return kExchangeDone;
}
