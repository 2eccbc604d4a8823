// The end rules of a test filling; see filling_session.h.
#include "protocol/filling_session.h"

FillingSession::FillingSession(uint32_t silenceMs, uint32_t stallMs, uint32_t nowMs)
    : silenceMs_(silenceMs), stallMs_(stallMs), volumeSinceMs_(nowMs)
{
}

FillingSession::Step FillingSession::End(FillingOutcome outcome)
{
    ended_ = true;
    Step step;
    step.outcome = outcome;
    step.volume = volume_;
    return step;
}

FillingSession::Step FillingSession::Take(const FillingReport& report, uint32_t askedMs, uint32_t nowMs)
{
    Step step;
    if (!report.answered) {
        if (!unanswered_) {
            unanswered_ = true;
            silentSinceMs_ = askedMs;
        }
        // Silence is told even after the end, for a window that goes on polling until answers come back.
        step.silent = nowMs - silentSinceMs_ >= silenceMs_;
        step.volume = volume_;
        if (step.silent && !ended_) {
            step.outcome = FillingOutcome::NoAnswer;
            ended_ = true;
        }
        return step;
    }
    unanswered_ = false;
    step.volume = volume_;
    if (ended_)
        return step;
    switch (report.phase) {
    case FillingPhase::Delivering:
        endPhase_ = FillingPhase::Other;
        settled_ = 0;
        if (report.volume != volume_) {
            volume_ = report.volume;
            volumeSinceMs_ = nowMs;
        } else if (stallMs_ != 0 && nowMs - volumeSinceMs_ >= stallMs_) {
            return End(FillingOutcome::Stalled);
        }
        break;
    case FillingPhase::Finished:
    case FillingPhase::Stopped:
        // The first polls after the end may still carry a volume from before: final once it holds.
        settled_ = endPhase_ == report.phase && volume_ == report.volume ? settled_ + 1 : 1;
        endPhase_ = report.phase;
        volume_ = report.volume;
        if (settled_ >= kSettledPolls)
            return End(report.phase == FillingPhase::Finished ? FillingOutcome::Finished : FillingOutcome::Stopped);
        break;
    case FillingPhase::Idle:
        // Reset before its volume settled: the last one seen is all there is.
        if (endPhase_ == FillingPhase::Finished)
            return End(FillingOutcome::Finished);
        if (endPhase_ == FillingPhase::Stopped)
            return End(FillingOutcome::Stopped);
        return End(FillingOutcome::BackAtRest);
    case FillingPhase::Other:
        break;
    }
    step.volume = volume_;
    return step;
}

bool FillingEndOwesStop(FillingOutcome outcome)
{
    return outcome == FillingOutcome::NoAnswer || outcome == FillingOutcome::Stalled;
}
