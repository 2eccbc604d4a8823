// Test fillings: the start (remote control, a reset of what runs, the dose), the stop, and each poll's
// report of the filling's phase and volume.
#include "protocol/controller.h"

#include <mutex>

#include "protocol/exchange_loop.h"
#include "protocol/nozzle_reads.h"

namespace {

constexpr uint8_t kRemoteControlBit = 0x80;
constexpr uint8_t kPhaseNone = 0x00;
constexpr uint8_t kPhaseIdle = 0x10;
constexpr uint8_t kPhaseAuthorised = 0x20;
constexpr uint8_t kPhaseAuthorisedToo = 0x21;
constexpr uint8_t kPhaseFilling = 0x30;
constexpr uint8_t kPhaseFinished = 0x40;
constexpr uint8_t kPhaseFinishedToo = 0x41;
// The nozzle-state row the one dispenser fills.
constexpr int kDispenserRow = 0;

NozzleState LastPolled(UTRKTrk& trk, int i)
{
    std::lock_guard<std::mutex> hold(trk.stateLock);
    return trk.Tables().nozzleStateTable[kDispenserRow][i];
}

}  // namespace

ExchangeResult StopFilling(UTRKTrk& trk, int i)
{
    const NozzleCommand stop{0, 0, kCommandStop};
    return RunExchange(trk, [&] { return trk.SendNozzleCommand(i, &stop); });
}

ExchangeResult StopOrResetFilling(UTRKTrk& trk, int i, const FillingStartVolume* filling)
{
    // Both send the same stop command; an idle nozzle gets none.
    if (filling != nullptr && i == filling->phaseUnknownNozzle)
        return StopFilling(trk, i);
    const uint8_t phase = LastPolled(trk, i).phase;
    if (phase == kPhaseAuthorised || phase == kPhaseAuthorisedToo || phase == kPhaseFilling ||
        phase >= kPhaseFinished)
        return StopFilling(trk, i);
    return kExchangeDone;
}

FillingStart StartFilling(UTRKTrk& trk, int i, bool fulltank, FillingStartVolume* volume)
{
    NozzleState state{};
    // What this first poll finds decides only whether remote control is taken and what runs is stopped; the
    // poll just before the start must answer.
    (void)PollNozzle(trk, i, &state);
    // A start goes out only on a line that has just answered: gas must never be released on a guess.
    if ((state.status & kRemoteControlBit) == 0) {
        const ExchangeResult taken = RunExchange(trk, [&] { return trk.TakeRemoteControl(i); });
        // A refusal is an answer: the start that follows is refused in its turn and says so.
        if (taken != kExchangeDone && taken != kExchangeRefused)
            return FillingStart::NoAnswer;
    }
    // Whether the stop was taken shows in the poll that follows.
    if (state.phase > kPhaseIdle)
        (void)StopFilling(trk, i);
    if (PollNozzle(trk, i, &state) != kExchangeDone)
        return FillingStart::NoAnswer;
    if (state.phase > kPhaseIdle)
        return FillingStart::Busy;

    trk.productCode = 0;
    const NozzleCommand start{0, fulltank ? kFullTankDoseMl : kTestDoseMl, kCommandStart};
    if (RunExchange(trk, [&] { return trk.SendNozzleCommand(i, &start); }) != kExchangeDone)
        return FillingStart::VolumeRefused;
    NoteFillingStart(trk, i, volume);
    return FillingStart::Started;
}

void NoteFillingStart(UTRKTrk& trk, int i, FillingStartVolume* volume)
{
    volume->before = LastPolled(trk, i).volume;
    volume->reported = volume->before == 0;
    volume->phaseUnknownNozzle = i;
}

FillingReport PollFilling(UTRKTrk& trk, int i, FillingStartVolume* volume)
{
    FillingReport report;
    NozzleState state{};
    if (PollNozzle(trk, i, &state) != kExchangeDone) {
        volume->phaseUnknownNozzle = i;
        return report;
    }
    if (volume->phaseUnknownNozzle == i)
        volume->phaseUnknownNozzle = -1;
    report.answered = true;
    const uint8_t phase = state.phase;
    if (phase == kPhaseFilling)
        report.phase = FillingPhase::Delivering;
    else if (phase == kPhaseFinished || phase == kPhaseFinishedToo)
        report.phase = FillingPhase::Finished;
    else if (phase > kPhaseFinishedToo)
        report.phase = FillingPhase::Stopped;
    else if (phase == kPhaseNone || phase == kPhaseIdle)
        report.phase = FillingPhase::Idle;
    if (report.phase == FillingPhase::Delivering || report.phase == FillingPhase::Finished ||
        report.phase == FillingPhase::Stopped) {
        volume->reported = volume->reported || state.volume != volume->before;
        report.volume = volume->reported ? state.volume : 0;
    }
    return report;
}
