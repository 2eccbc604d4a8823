// Port system, line and clock set-up for the protocol fuzz targets, and the frames they expect.
#include "fuzz/protocol_harness.h"

#include <cstring>
#include <unistd.h>

#include "fuzz/clock_stand_in.h"
#include "fuzz/scratch_file.h"
#include "ports/port.h"
#include "protocol/frames.h"
#include "support/tick.h"

namespace {

uint16_t linePort = 0;
bool timersFilled = false;

}  // namespace

void HarnessStart()
{
    // The port system appends its start header to "port.out" in the working directory; that goes to
    // the scratch directory, not the repository the fuzzer runs in.
    char here[4096];
    FUZZ_CHECK(getcwd(here, sizeof here) != nullptr);
    FUZZ_CHECK(chdir(ScratchDirectory().c_str()) == 0);
    PortSystemStart();
    FUZZ_CHECK(chdir(here) == 0);
    FUZZ_CHECK(PortOpen(&linePort, kLineName) == 0 && linePort != 0);
}

uint16_t HarnessPort()
{
    return linePort;
}

void HarnessBeginInput(uint32_t clock, bool timersFull)
{
    LineReset(linePort);
    TimerClearAll();
    ClockStandInSet(clock);
    timersFilled = timersFull;
    if (timersFull) {
        while (TimerSet(60000) >= 0) {
        }
    }
}

void HarnessEndInput()
{
    TimerClearAll();
}

bool HarnessTimersFull()
{
    return timersFilled;
}

int32_t TickSince(uint32_t tick)
{
    return static_cast<int32_t>(CurrentTick.load() - tick);
}

void CheckTimersFree()
{
    if (timersFilled)
        return;
    // TimerSet claims the lowest free slot: 0 unless something still holds it.
    const int slot = TimerSet(1);
    FUZZ_CHECK(slot == 0);
    TimerCancel(slot);
}

void CheckSelects(size_t streamIndex, uint8_t address, size_t settles)
{
    const auto& writes = Line().writes;
    size_t selects = 0;
    for (size_t i = 0; i < writes.size(); ++i) {
        const Bytes& w = writes[i].bytes;
        FUZZ_CHECK(i > 0 || writes[i].afterPurge);
        if (!writes[i].afterPurge)
            continue;
        ++selects;
        FUZZ_CHECK(w.size() == kSelectFrameSize && w[0] == 0x60 && w[1] == address && address != 0 &&
                   FrameChecksum(w.data(), 3) == w[3]);
    }
    FUZZ_CHECK(Line().sincePurge.size() - streamIndex == selects + settles);
}

Bytes WithChecksum(Bytes frame)
{
    frame.push_back(static_cast<uint8_t>(FrameChecksum(frame.data(), static_cast<int>(frame.size()))));
    return frame;
}

Bytes SelectFrame(uint8_t address, uint8_t command)
{
    return WithChecksum(Bytes{0x60, address, command});
}

void PutDigits(uint8_t* out, int count, uint32_t value)
{
    for (int i = count - 1; i >= 0; --i) {
        const uint32_t pair = value % 100;
        out[i] = static_cast<uint8_t>((pair / 10) << 4 | pair % 10);
        value /= 100;
    }
}

int64_t ReadDigits(const uint8_t* bytes, int count)
{
    int64_t value = 0;
    for (int i = 0; i < count; ++i) {
        const int high = bytes[i] >> 4;
        const int low = bytes[i] & 0x0F;
        if (high > 9 || low > 9)
            return -1;
        value = value * 100 + high * 10 + low;
    }
    return value;
}
