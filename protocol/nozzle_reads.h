// Reads of a dispenser's nozzles that run whole exchanges and wait for them: one nozzle's poll, and every
// nozzle's total. The dispenser object itself only steps (trk.h); the waiting is the exchange loop's.
#pragma once
#include <cstdint>

#include "protocol/trk.h"

// Polls nozzle 0..7 of trk and waits for the reply (the poll time-out, bounded on the clock too should the
// tick stand still). Done when the controller answered; else how the poll ended: Timeout (no reply, or the
// select could not go out), BadReply (a frame that failed its checks), Invalid (a volume that is not BCD,
// or a nozzle outside the row or without a wire channel: nothing sent). *out gets the nozzle's record either
// way, except for a nozzle outside the row. linkState tells the same for every poll that was asked.
ExchangeResult PollNozzle(Trk& trk, int nozzle, NozzleState* out);

// Reads every nozzle's total, one exchange after another with the pause after each. out and hints hold
// trk.nozzleCount entries; out[i] is written only for the totals that came. Done when all came, else
// Refused (also when out or hints is missing).
ExchangeResult ReadAllTotals(Trk& trk, int kind, uint32_t* out, const int* hints);
