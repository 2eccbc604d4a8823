// How a test filling ends, the same in the window and in dspctl: the poll reports go in, and out comes
// whether the line is silent and, once, how the filling ended.
#pragma once

#include <cstdint>

#include "protocol/controller.h"

enum class FillingOutcome {
    None,        // going on
    Finished,    // finished, with its volume settled (or the nozzle reset before that)
    Stopped,     // stopped during the delivery, likewise
    NoAnswer,    // the nozzle has not answered for the silence limit
    Stalled,     // delivering, but its volume has not moved for the stall limit
    BackAtRest,  // the nozzle went back to rest without an end seen
};

// The end rules of one test filling. Pure: it is given the poll reports and the time, and sends nothing.
class FillingSession {
public:
    // silenceMs: this long without an answer is "no answer"; stallMs: delivering with the volume standing
    // still this long is a stall (0: never). nowMs: the start.
    FillingSession(uint32_t silenceMs, uint32_t stallMs, uint32_t nowMs);

    struct Step {
        bool silent = false;  // no answer for the silence limit, until an answer comes again (also after the end)
        FillingOutcome outcome = FillingOutcome::None;  // not None only once: the filling's end
        uint32_t volume = 0;  // the last volume the controller reported (ml)
    };
    // One poll, asked at askedMs and over at nowMs: report.answered false when it went unanswered. Silence is
    // counted from the asking of the first poll that went unanswered.
    Step Take(const FillingReport& report, uint32_t askedMs, uint32_t nowMs);

    bool Ended() const { return ended_; }
    uint32_t Volume() const { return volume_; }

private:
    Step End(FillingOutcome outcome);

    uint32_t silenceMs_;
    uint32_t stallMs_;
    bool unanswered_ = false;
    uint32_t silentSinceMs_ = 0;
    uint32_t volumeSinceMs_;
    uint32_t volume_ = 0;
    bool ended_ = false;
    // The last polls said finished or stopped: which, and how many in a row with the same volume.
    FillingPhase endPhase_ = FillingPhase::Other;
    int settled_ = 0;
};

// Whether an end leaves the nozzle perhaps still delivering, so that whoever gives the filling up must send
// the stop first: a stall, and the line's silence (the replies may be lost while the commands still arrive).
bool FillingEndOwesStop(FillingOutcome outcome);

// How long a filling's line may stay silent before it is "no answer".
constexpr uint32_t kFillingSilenceMs = 5000;
