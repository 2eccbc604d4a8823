// The counters record's line of a write, from what the controller module holds after the read-back.
#include "protocol/seal_counter.h"

#include <ctime>
#include <string>

#include "settings/counters.h"

bool RecordSealCounter(const Controller& controller, const CalibrationSite& site, WriteObserver& observer)
{
    CounterLine line;
    line.time = std::time(nullptr);
    line.port = site.port;
    line.address = site.address;
    line.kind = site.kind;
    line.ident = site.ident;
    line.readBack = controller.CommonCounterRead();
    // Kinds 0 and 1 hold what went out when the read-back did not come; kind 2 holds only what it read before.
    if (line.readBack || site.kind != 2) {
        line.counter = static_cast<long>(controller.CommonCounterValue());
        if (CommonCounterHasDate(site.kind))
            line.date = controller.CommonCounterDate();
    }
    std::string reason;
    if (AppendCounter(InSiteFolder(site, kCountersFileName), line, &reason))
        return true;
    observer.JournalFailed(reason);
    return false;
}
