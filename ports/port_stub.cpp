// The stub port kind: opens always, receives nothing, drops what is written.
#include "ports/port_private.h"

namespace {

int StubOpen(PortSlot&)
{
    return 0;
}

void StubPump(PortSlot&) {}

void StubWrite(PortSlot&, const uint8_t*, int) {}

void StubClose(PortSlot&) {}

}  // namespace

const PortKindOps kStubPortOps = {
    StubOpen, PortNoService, StubPump, PortSleepWait, StubWrite, PortAlwaysTxEmpty, PortNoPurge, StubClose,
    0, false,
};
