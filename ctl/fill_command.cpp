// fill: a test filling on one nozzle, followed to its end with its progress and kept in the fillings record;
// stopped on the controller when dspctl is asked to stop, the volume stands still or the line goes silent.
#include "ctl/commands.h"
#include "ctl/exit_codes.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "ctl/json_text.h"
#include "ctl/terminal.h"
#include "protocol/controller.h"
#include "protocol/filling_session.h"
#include "settings/fillings.h"
#include "support/clock.h"

namespace {

// fill: polls follow each other this often, as the window's progress timeout (how a filling ends is the
// controller module's FillingSession).
constexpr unsigned kFillPollMs = 10;
// Without a terminal a progress line is written at most this often (and at the end).
constexpr uint32_t kPlainProgressMs = 1000;

void ShowFilling(bool terminal, const char* word, uint32_t volume, bool last)
{
    if (terminal)
        std::printf("\r%s %2u.%02u l   %s", word, volume / 1000, (volume / 10) % 100, last ? "\n" : "");
    else
        std::printf("%s %u.%02u l\n", word, volume / 1000, (volume / 10) % 100);
    std::fflush(stdout);
}

// How a started filling ended for dspctl, with what its JSON result says.
struct FillEnd {
    const char* result;
    uint32_t volume;
    // Whether dspctl sent the stop, and whether the controller took it.
    bool stopSent;
    bool stopAcknowledged;
};

// fill --json's result word for an end of the filling.
const char* ResultName(FillingOutcome outcome)
{
    switch (outcome) {
    case FillingOutcome::Finished:
        return "finished";
    case FillingOutcome::Stopped:
        return "stopped";
    case FillingOutcome::NoAnswer:
        return "no_answer";
    case FillingOutcome::Stalled:
        return "stalled";
    case FillingOutcome::BackAtRest:
        return "at_rest";
    case FillingOutcome::None:
        break;
    }
    return "";
}

void PrintFillEnd(const Options& o, const FillEnd& end)
{
    if (!o.json)
        return;
    std::string out = "{\"nozzle\":" + std::to_string(o.nozzle);
    out += ",\"dose_ml\":" + std::to_string(o.fulltank ? kFullTankDoseMl : kTestDoseMl);
    out += std::string(",\"result\":") + json::Quoted(end.result);
    out += ",\"volume_ml\":" + std::to_string(end.volume);
    out += std::string(",\"stop_acknowledged\":") +
           (!end.stopSent ? "null" : end.stopAcknowledged ? "true" : "false");
    out += "}\n";
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace

int CommandFill(Session& s, const Options& o)
{
    const Controller& controller = s.TheController();
    // The nozzle count comes with the main settings: a nozzle the controller lacks gets no start.
    ReadNotes notes(controller);
    const int head = ReadHead(s, o.address, &notes, false);
    if (head != kExitDone)
        return head;
    if (o.nozzle > notes.rows) {
        std::fprintf(stderr, "dspctl: the controller has %d nozzle(s); there is no nozzle %d\n", notes.reported,
                     o.nozzle);
        return kExitUsage;
    }
    s.Trk().address = o.address;
    const int i = o.nozzle - 1;
    CatchStopRequests(&stopRequested);
    FillingStartVolume startVolume;
    switch (StartFilling(s.Trk(), i, o.fulltank, &startVolume)) {
    case FillingStart::Busy:
        std::fprintf(stderr, "dspctl: Pump is busy now (filling is not complete)\n");
        return kExitRefused;
    case FillingStart::VolumeRefused:
        std::fprintf(stderr, "dspctl: Failed to set volume\n");
        return kExitRefused;
    case FillingStart::NoAnswer:
        std::fprintf(stderr, "dspctl: No connection (the nozzle did not answer before the start; nothing was started)\n");
        return kExitNoConnection;
    case FillingStart::Started:
        break;
    }
    const bool terminal = !o.json && OutputIsTerminal();
    const uint32_t stallMs = static_cast<uint32_t>(o.stallSeconds) * 1000u;
    FillingSession session(kFillingSilenceMs, stallMs, MonotonicMs());
    uint32_t lastShown = 0;
    bool shownOnce = false;
    uint32_t volume = 0;
    auto endProgressLine = [&] {
        if (terminal && shownOnce)
            std::printf("\n");
    };
    auto stop = [&](const char* result) {
        const bool acknowledged = StopFilling(s.Trk(), i) == kExchangeDone;
        endProgressLine();
        PrintFillEnd(o, {result, volume, true, acknowledged});
        return acknowledged;
    };
    // Each end goes to the fillings record; a record that cannot be written is told and changes nothing else.
    auto record = [&](FillingEnd end) {
        FillingRecord r;
        r.time = std::time(nullptr);
        r.port = s.Name();
        r.address = o.address;
        r.kind = controller.ControllerKind();
        r.ident = controller.ControllerIdentText();
        r.nozzle = o.nozzle;
        r.doseMl = o.fulltank ? kFullTankDoseMl : kTestDoseMl;
        r.volumeMl = volume;
        r.end = end;
        std::string reason;
        if (!AppendFilling(kFillingsFileName, r, &reason))
            std::fprintf(stderr, "dspctl: Cannot write the test fillings record: %s\n", reason.c_str());
    };
    for (;;) {
        if (stopRequested) {
            const bool acknowledged = stop("interrupted");
            record(FillingEnd::Stopped);
            std::fprintf(stderr, "dspctl: interrupted; %s\n",
                         acknowledged ? "the filling was stopped" : "the stop was not acknowledged");
            return kExitInterrupted;
        }
        const uint32_t asked = MonotonicMs();
        const FillingReport report = PollFilling(s.Trk(), i, &startVolume);
        const uint32_t now = MonotonicMs();
        const FillingSession::Step step = session.Take(report, asked, now);
        volume = step.volume;
        // dspctl gives the filling up at this end: a nozzle that may still deliver is stopped first.
        const bool acknowledged = FillingEndOwesStop(step.outcome) && stop(ResultName(step.outcome));
        const char* stopSaid = acknowledged ? "the filling was stopped" : "the stop was not acknowledged";
        switch (step.outcome) {
        case FillingOutcome::None:
            if (report.answered && report.phase == FillingPhase::Delivering && !o.json &&
                (terminal || !shownOnce || now - lastShown >= kPlainProgressMs)) {
                ShowFilling(terminal, "vol.", volume, false);
                lastShown = now;
                shownOnce = true;
            }
            break;
        case FillingOutcome::Finished:
        case FillingOutcome::Stopped: {
            const bool finished = step.outcome == FillingOutcome::Finished;
            record(finished ? FillingEnd::Finished : FillingEnd::Stopped);
            if (o.json)
                PrintFillEnd(o, {ResultName(step.outcome), volume, false, false});
            else
                ShowFilling(terminal, finished ? "fin" : "stp", volume, true);
            return kExitDone;
        }
        case FillingOutcome::Stalled:
            record(FillingEnd::Stalled);
            std::fprintf(stderr, "dspctl: the volume has stayed at %u.%02u l for %d s while the nozzle delivers; %s\n",
                         volume / 1000, (volume / 10) % 100, o.stallSeconds, stopSaid);
            return kExitNoConnection;
        case FillingOutcome::NoAnswer:
            record(FillingEnd::NoAnswer);
            std::fprintf(stderr, "dspctl: the nozzle stopped answering; %s\n", stopSaid);
            return kExitNoConnection;
        case FillingOutcome::BackAtRest:
            // As the window's button: a nozzle back at rest has no filling to follow any more.
            endProgressLine();
            PrintFillEnd(o, {ResultName(step.outcome), volume, false, false});
            std::fprintf(stderr, "dspctl: the nozzle is at rest again; the filling ended without a result\n");
            return kExitRefused;
        }
        SleepMs(kFillPollMs);
    }
}
