// The line settled after a fault: late bytes waited for and thrown away before anything else is asked.
#include "protocol/line_recovery.h"

#include <algorithm>

#include "ports/port.h"
#include "support/clock.h"

int SettleLine(uint16_t port, int responseMs)
{
    const uint32_t response = static_cast<uint32_t>(std::max(responseMs, 0));
    const uint32_t quiet = kQuietAfterFaultMs;
    const uint32_t started = MonotonicMs();
    // Quiet is counted from the later of the response time's end and the last byte that came.
    uint32_t quietFrom = response;
    const uint32_t limit = 2 * response + 2 * quiet;
    int dropped = 0;
    for (;;) {
        const uint32_t spent = MonotonicMs() - started;
        int waiting = PortBytesAvailable(port);
        if (waiting > 0) {
            uint8_t scratch[64];
            while (waiting > 0) {
                const int piece = std::min(waiting, static_cast<int>(sizeof scratch));
                if (PortRead(port, scratch, piece) != 1)
                    break;
                dropped += piece;
                waiting -= piece;
            }
            quietFrom = std::max(quietFrom, spent);
        }
        if (spent >= quietFrom + quiet || spent >= limit)
            break;
        const uint32_t due = std::min(quietFrom + quiet, limit);
        PortWaitReadable(port, static_cast<int>(std::max<uint32_t>(due - spent, 1)));
    }
    PortPurge(port);
    return dropped;
}
