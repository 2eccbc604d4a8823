// "Read..": identification and kind, the identification text, main settings and the side addressed, the
// common counter, the nozzle records and the password state.
#include "protocol/controller.h"

#include <algorithm>
#include <cstring>

#include "ports/port.h"
#include "protocol/calibration.h"
#include "protocol/controller_private.h"
#include "protocol/exchange_loop.h"
#include "protocol/frames.h"
#include "protocol/nozzle_reads.h"
#include "protocol/pauses.h"
#include "support/clock.h"
#include "support/numbers.h"

using namespace controller_parts;
using pauses::kBetweenReadsMs;
using pauses::kIdentTextWaitMs;

namespace {

constexpr uint32_t kMainSettingsLengthAddress = 0x3100;
constexpr uint32_t kMainSettingsAddress = 0x3101;
constexpr uint32_t kPasswordStateAddress = 0x5300;
constexpr uint32_t kPasswordStateAddressK2 = 0x02;
// Sixteen of these: the controller asks for no password.
constexpr uint8_t kNoPasswordFill = 0x11;

constexpr int kBroadcastAddress = 0xF0;
// A kind 2 status block with this at this offset: CNG diagnostics and an identification text.
constexpr uint8_t kDiagsMarker = '$';
constexpr int kDiagsMarkerOffset = 12;

// The controller's identification text: asked for with '1', given time to arrive, searched for "HIA".
constexpr uint8_t kIdentTextRequest = '1';
constexpr int kIdentTextBuffer = 256;
constexpr size_t kIdentTextShown = 9;

// The identification text as it arrives: the first kIdentTextBuffer - 1 bytes are kept, the rest is
// read and dropped, so it cannot be taken for the reply of the next request.
struct IdentText {
    char text[kIdentTextBuffer] = "";
    int kept = 0;
    int received = 0;

    void TakeWaiting(uint16_t port)
    {
        int waiting = PortBytesAvailable(port);
        while (waiting > 0) {
            uint8_t scratch[kIdentTextBuffer];
            const int room = kIdentTextBuffer - 1 - kept;
            uint8_t* into = room > 0 ? reinterpret_cast<uint8_t*>(text + kept) : scratch;
            const int take = std::min(waiting, room > 0 ? room : kIdentTextBuffer);
            if (PortRead(port, into, take) != 1)
                return;
            if (room > 0)
                kept += take;
            text[kept] = '\0';
            received += take;
            waiting -= take;
        }
    }
};

uint8_t ChooseSideIndex(const ControllerMemory& memory, int address)
{
    if (address == kBroadcastAddress)
        return 0;
    if (memory.ControllerKind == 0) {
        if (memory.SideTotal == 0 || memory.MainSettings[1] == address)
            return 0;
        for (int k = 1; k < memory.SideTotal; ++k)
            if (memory.MainSettings[1 + k] == address)
                return static_cast<uint8_t>(k);
        return 0;
    }
    const uint8_t sideZeroAddress = memory.ControllerKind == 1 ? memory.MainSettings[2] : memory.MainSettings[3];
    if (sideZeroAddress == address || memory.SideTotal == 1)
        return 0;
    return 1;
}

}  // namespace

bool ReadIdentification(UTRKTrk& trk, Controller& controller, int address)
{
    ControllerMemory& memory = Memory(controller);
    // A new read may be of another controller: its password state is unknown until read.
    memory.PasswordStateKnown = false;
    std::memset(memory.PasswordState, 0, sizeof memory.PasswordState);
    trk.address = address;
    return ReadBlockChecked(trk, kIdentAddress, kIdentChannel, 1, &memory.IdentByte) == kExchangeDone;
}

bool TakeKind(UTRKTrk& trk, Controller& controller)
{
    ControllerMemory& memory = Memory(controller);
    memory.ControllerIdentText.clear();
    if ((memory.IdentByte & kKind2Bit) == 0) {
        memory.ControllerKind = (memory.IdentByte & kKind1Bit) != 0 ? 1 : 0;
        return false;
    }
    memory.ControllerKind = 2;
    // A block that did not come stays zero, and so says no diagnostics.
    std::memset(trk.statusBlock, 0, sizeof trk.statusBlock);
    (void)RunExchange(trk, [&] { return trk.ReadStatusBlock(); });
    return trk.statusBlock[kDiagsMarkerOffset] == kDiagsMarker;
}

bool FetchIdentText(Controller& controller, uint16_t port, int address, std::string* shown)
{
    ControllerMemory& memory = Memory(controller);
    shown->clear();
    // A request that could not go out is not waited for: no text can come.
    if (SendSelect(port, address, 0) != PortWriteResult::Sent ||
        PortWriteByte(port, kIdentTextRequest) != PortWriteResult::Sent)
        return false;

    // The controller has kIdentTextWaitMs to send its text, and the wait is never cut short: a longer text
    // whose tail came after an early line end would be left on the wire to spoil the next reply.
    IdentText ident;
    const uint32_t started = MonotonicMs();
    (void)RunSteps(
        port,
        [&] {
            ident.TakeWaiting(port);
            return MonotonicMs() - started >= kIdentTextWaitMs ? kExchangeDone : kExchangePending;
        },
        [&] { return static_cast<int>(kIdentTextWaitMs - std::min(MonotonicMs() - started, kIdentTextWaitMs)); });
    if (ident.received == 0)
        return false;

    const char* found = std::strstr(ident.text, "HIA");
    if (found == nullptr)
        return true;
    const size_t length = std::min(std::strlen(found), kIdentTextShown);
    shown->assign(found, length);
    // What the journal names the controller by: the text shown, without the spaces that pad it.
    size_t kept = length;
    while (kept > 0 && (found[kept - 1] == ' ' || found[kept - 1] == '\r' || found[kept - 1] == '\n'))
        --kept;
    memory.ControllerIdentText.assign(found, kept);
    return true;
}

SettingsRead ReadMainSettings(UTRKTrk& trk, Controller& controller, int address, int* reported)
{
    ControllerMemory& memory = Memory(controller);
    *reported = 0;
    std::memset(memory.MainSettings, 0, sizeof memory.MainSettings);
    SleepMs(kBetweenReadsMs);
    if (ReadBlockChecked(trk, kMainSettingsLengthAddress, 0, 1, &memory.IdentByte) != kExchangeDone)
        return SettingsRead::LoadError;
    const int length = memory.IdentByte;
    if (length == 0)
        return SettingsRead::WrongLength;
    SleepMs(kBetweenReadsMs);
    if (ReadBlockChecked(trk, kMainSettingsAddress, 0, length, memory.MainSettings) != kExchangeDone)
        return SettingsRead::LoadError;
    if (MainSettingsHasChecksum(memory.ControllerKind) && !MainSettingsChecksumHolds(memory.MainSettings, length))
        return SettingsRead::WrongCrc;

    const uint8_t count = memory.MainSettings[MainSettingsNozzleCountOffset(memory.ControllerKind)];
    memory.SideTotal = memory.MainSettings[MainSettingsSideCountOffset(memory.ControllerKind)];
    memory.SideIndex = ChooseSideIndex(memory, address);
    // The controller lays out its records by its own count; there are rows for eight nozzles.
    memory.NozzleRecordStride = count == 0 ? 1 : count;
    memory.NozzleTotal = count > kMaxNozzles ? kMaxNozzles : count;
    *reported = count;
    return SettingsRead::Done;
}

bool ReadCommonCounter(UTRKTrk& trk, Controller& controller)
{
    ControllerMemory& memory = Memory(controller);
    // Frames are built from the channel map, which covers exactly the nozzles shown.
    trk.nozzleCount = memory.NozzleTotal;
    std::memset(memory.CommonCounterRecord, 0, sizeof memory.CommonCounterRecord);
    memory.CommonCounterRead =
        ReadBlockChecked(trk, controller.CommonCounterAddress(), 0, kCommonCounterRecordSize,
                         memory.CommonCounterRecord) == kExchangeDone;
    return memory.CommonCounterRead;
}

void ClearNozzleRecords(Controller& controller)
{
    ControllerMemory& memory = Memory(controller);
    std::memset(memory.NozzleRecords, 0, sizeof memory.NozzleRecords);
    std::memset(memory.NozzleRecordsK2, 0, sizeof memory.NozzleRecordsK2);
    std::memset(memory.NozzleRecordRead, 0, sizeof memory.NozzleRecordRead);
}

bool ReadNozzleRecord(UTRKTrk& trk, Controller& controller, int i)
{
    ControllerMemory& memory = Memory(controller);
    if (i < 0 || i >= kMaxNozzles)
        return false;
    const bool k2 = memory.ControllerKind == 2;
    uint8_t* record = k2 ? memory.NozzleRecordsK2[i] : memory.NozzleRecords[i];
    const int length = k2 ? kNozzleRecordK2Size : kNozzleRecordSize;
    memory.NozzleRecordRead[i] =
        ReadBlockChecked(trk, controller.NozzleRecordAddress(i), 0, length, record) == kExchangeDone;
    return memory.NozzleRecordRead[i];
}

bool ReadPasswordState(UTRKTrk& trk, Controller& controller)
{
    ControllerMemory& memory = Memory(controller);
    uint8_t state[kPasswordStateSize];
    const ExchangeResult result = memory.ControllerKind == 2
                           ? ReadBlockChecked(trk, kPasswordStateAddressK2, kK2Channel, kPasswordStateSize, state)
                           : ReadBlockChecked(trk, kPasswordStateAddress, 0, kPasswordStateSize, state);
    memory.PasswordStateKnown = result == kExchangeDone;
    if (!memory.PasswordStateKnown) {
        // Unknown: the password field stays open, and a write reads the state again before anything else.
        std::memset(memory.PasswordState, 0, sizeof memory.PasswordState);
        std::memset(memory.PasswordStateBlock, 0, sizeof memory.PasswordStateBlock);
        return true;
    }
    std::memcpy(memory.PasswordState, state, sizeof state);
    std::memcpy(memory.PasswordStateBlock, state, sizeof state);
    if (IsFilledWith(memory.PasswordState, kPasswordStateSize, kNoPasswordFill)) {
        memory.PasswordState[0] = 0;
        memory.PasswordState[1] = 0;
        return false;
    }
    return true;
}

namespace {

// Notes, however a read ends, whether any of its exchanges had a fault on the line.
class LineFaultWatch {
public:
    LineFaultWatch(const UTRKTrk& trk, Controller& controller)
        : trk_(trk), controller_(controller), before_(trk.lineFaults)
    {
    }
    ~LineFaultWatch() { Memory(controller_).ReadHadLineFault = trk_.lineFaults != before_; }
    LineFaultWatch(const LineFaultWatch&) = delete;
    LineFaultWatch& operator=(const LineFaultWatch&) = delete;

private:
    const UTRKTrk& trk_;
    Controller& controller_;
    const uint32_t before_;
};

}  // namespace

ReadOutcome ReadController(UTRKTrk& trk, Controller& controller, uint16_t port, int address,
                           ReadObserver& observer, ReadScope scope)
{
    ControllerMemory& memory = Memory(controller);
    LineFaultWatch watch(trk, controller);
    // Steps as the progress counts them: identification, kind, kind 2's text, main settings, then the counter,
    // each row's record and the password state. Until the main settings come the rows are not known.
    int done = 0;
    int total = 3 + (scope.records ? 2 : 0);
    auto step = [&] {
        ++done;
        observer.Progress(done, total);
        return observer.Cancelled();
    };
    const bool answered = ReadIdentification(trk, controller, address);
    observer.Identified(answered);
    if (!answered)
        return ReadOutcome::NoConnection;
    if (step())
        return ReadOutcome::Cancelled;
    const bool diagnostics = TakeKind(trk, controller);
    if (memory.ControllerKind == 2) {
        ++total;
        if (step())
            return ReadOutcome::Cancelled;
        std::string shown;
        const bool textCame = diagnostics && scope.identText && FetchIdentText(controller, port, address, &shown);
        observer.Diagnostics(diagnostics, textCame, shown);
    }
    if (step())
        return ReadOutcome::Cancelled;

    int reported = 0;
    switch (ReadMainSettings(trk, controller, address, &reported)) {
    case SettingsRead::LoadError:
        return ReadOutcome::SettingsLoadError;
    case SettingsRead::WrongLength:
        return ReadOutcome::WrongLength;
    case SettingsRead::WrongCrc:
        return ReadOutcome::WrongCrc;
    case SettingsRead::Done:
        break;
    }
    observer.Rows(memory.NozzleTotal, reported);
    // A controller that reports no nozzle still has its first row read, and written, as one.
    if (memory.NozzleTotal == 0)
        memory.NozzleTotal = 1;
    if (!scope.records) {
        step();
        return ReadOutcome::Done;
    }
    // The records of the read before are gone before anything else can end this one: a row not read now is
    // never written on what an older read found.
    ClearNozzleRecords(controller);
    memory.CommonCounterRead = false;
    total += memory.NozzleTotal;
    if (step())
        return ReadOutcome::Cancelled;

    observer.CounterRead(ReadCommonCounter(trk, controller));
    if (step())
        return ReadOutcome::Cancelled;
    for (int i = 0; i < memory.NozzleTotal; ++i) {
        observer.NozzleRead(i, ReadNozzleRecord(trk, controller, i));
        if (step())
            return ReadOutcome::Cancelled;
    }
    observer.PasswordRead(ReadPasswordState(trk, controller));
    ++done;
    observer.Progress(done, total);
    return ReadOutcome::Done;
}

bool ReadNozzleTotals(UTRKTrk& trk, Controller& controller, uint32_t* totals, bool* read)
{
    ControllerMemory& memory = Memory(controller);
    uint32_t got[kMaxNozzles];
    int hints[kMaxNozzles] = {};
    const uint32_t notRead = 0xFFFFFFFF;  // more than eight BCD digits can say
    for (uint32_t& total : got)
        total = notRead;
    trk.nozzleCount = memory.NozzleTotal;
    const ExchangeResult result = ReadAllTotals(trk, memory.ControllerKind, got, hints);
    for (int i = 0; i < memory.NozzleTotal; ++i) {
        read[i] = got[i] != notRead;
        totals[i] = read[i] ? got[i] : 0;
    }
    return result == kExchangeDone;
}

const char* ReadOutcomeKey(ReadOutcome outcome)
{
    switch (outcome) {
    case ReadOutcome::NoConnection:
        return "No connection";
    case ReadOutcome::SettingsLoadError:
        return "Error loading main settings";
    case ReadOutcome::WrongLength:
        return "Wrong data length!";
    case ReadOutcome::WrongCrc:
        return "Warning! Wrong CRC in main settings";
    case ReadOutcome::Cancelled:
        return "Read cancelled";
    case ReadOutcome::Done:
        break;
    }
    return nullptr;
}

bool PasswordAsked(const Controller& controller)
{
    return PasswordStateAsks(controller.PasswordState());
}
