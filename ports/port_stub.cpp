// The stub port kind: opens always, receives nothing, drops what is written.
#include "ports/port_private.h"

namespace {

int StubOpen(PortSlot&)
{
    return 0;
}

void StubPump(PortSlot&) {}

// Taken and thrown away: nothing stands behind the stub to miss them.
int StubWrite(PortSlot&, const uint8_t*, int length)
{
    return length;
}

void StubClose(PortSlot&) {}

}  // namespace

const PortKindOps kStubPortOps = {
    StubOpen, PortNoService, StubPump, PortSleepWait, StubWrite, PortAlwaysTxEmpty, PortNoPurge, StubClose,
    0, false,
};
