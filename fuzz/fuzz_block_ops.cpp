// Fuzz target: block reads and writes, nozzle commands and the status block, each run to its end
// against a far end that answers whatever the input says, whenever it says.
//
// Input: clock (4 bytes), flags, address, table index, nozzle count, map offset, current nozzle,
// product code (2), nozzles under remote control (a bit each), 14 channel map entries; then up to
// kMostOperations operations: an operation byte, its arguments (below), a 2-byte length and that many
// bytes of the far end's script (line_stand_in.h).
//   read block    block address (4), channel, length (2)
//   write block   block address (4), channel, length (2), then as many data bytes as the length
//   command       nozzle, command (a table entry, or 2 more bytes of a raw code), amount (4), extra
//   status block  -
//   take / release remote control   nozzle
#include "fuzz/protocol_harness.h"
#include "protocol/trk.h"

#include <cstdint>
#include <cstring>
#include <memory>

namespace {

constexpr int kMostOperations = 8;
constexpr uint8_t kRemoteControlBit = 0x80;
constexpr int kDataPauseMs = 50;
constexpr uint32_t kMaxLagForPause = 1000;  // the engine makes up for a tick lagging the clock this far
// Time-outs of the waits, as the controller's timing needs them.
constexpr int kReadTimeoutMs = 1000;
constexpr int kShortWriteTimeoutMs = 300;
constexpr int kDataTimeoutMs = 3000;  // a write's data reply, and the wait for the transmitter before it
constexpr int kAckTimeoutMs = 300;
constexpr int kStatusTimeoutMs = 300;

enum Operation { kReadBlock, kWriteBlock, kCommand, kStatusBlock, kTakeControl, kReleaseControl, kOperations };

// Commands with a row of their own in the command table, and a few without.
constexpr uint16_t kCommands[] = {1, 3, 15, 0x13, 0x50, 0xB0, 0xB3, 0xB4, 0x0F, 0x00, 0xFF};
constexpr int kCommandCount = sizeof kCommands / sizeof kCommands[0];

struct Config {
    uint8_t address;
    int tableIndex;
    int nozzleCount;
    int channelMapOffset;
    int currentNozzle;
    int16_t productCode;
    int8_t channelMap[kChannelMapEntries];
};

// A channel byte: mostly 0..8, the upper half taken as it is (negative).
int ChannelArgument(uint8_t b)
{
    return b < 0x80 ? b % 9 : static_cast<int8_t>(b);
}

// A length: mostly 1..255, else anything from -1 to 510.
int LengthArgument(uint16_t w)
{
    return (w & 0x8000) != 0 ? static_cast<int>(w & 0x1FF) - 1 : 1 + w % 255;
}

int ChannelModel(const Config& config, int nozzle)
{
    if (nozzle < 0)
        nozzle = config.currentNozzle;
    if (nozzle >= config.nozzleCount)
        return -1;
    const int entry = config.channelMapOffset + nozzle;
    return entry < kChannelMapEntries ? config.channelMap[entry] : -1;
}

Bytes BlockRequest(bool write, uint32_t blockAddress, uint8_t firstData, int length)
{
    // Middle byte of the address first, then the high byte, then the low one.
    return WithChecksum(Bytes{static_cast<uint8_t>(write ? 1 : 0), 0, static_cast<uint8_t>(blockAddress >> 8),
                              static_cast<uint8_t>(blockAddress >> 16), static_cast<uint8_t>(blockAddress),
                              static_cast<uint8_t>(write ? firstData : 0), static_cast<uint8_t>(length)});
}

// A time-out ends a wait only once its time has passed on the tick (at once when no timer could be had).
bool WaitedOut(uint32_t lastMove, int timeoutMs)
{
    return HarnessTimersFull() || TickSince(lastMove) >= timeoutMs;
}

// The writes of this operation, one PortWrite each, are exactly these frames.
bool SentExactly(const std::vector<Bytes>& frames)
{
    const auto& writes = Line().writes;
    if (writes.size() != frames.size())
        return false;
    for (size_t i = 0; i < frames.size(); ++i)
        if (writes[i].bytes != frames[i])
            return false;
    return true;
}

// What the far end sent after the n-th select of this operation.
const Bytes& Reply(size_t streamIndex, size_t n)
{
    FUZZ_CHECK(Line().sincePurge.size() > streamIndex + n);
    return Line().sincePurge[streamIndex + n];
}

struct Before {
    int32_t lastError;
    uint8_t statusBlock[kStatusBlockSize];
    NozzleState table[kDispenserSlots][kNozzleSlots];
};

void CheckReadBlock(UTRKTrk& trk, const Config& config, InputCursor& input, uint8_t operation)
{
    const uint32_t blockAddress = input.Long();
    const int channel = ChannelArgument(input.Byte());
    const int length = LengthArgument(input.Word());
    const InputCursor script = input.Take(input.Word());
    const bool noBuffer = (operation & 0x80) != 0;

    // Exactly the caller's length, so a byte stored past it is caught.
    const size_t size = length > 0 ? static_cast<size_t>(length) : 1;
    std::unique_ptr<uint8_t[]> out(new uint8_t[size]);
    std::memset(out.get(), 0xA5, size);
    const Bytes canary(out.get(), out.get() + size);

    const int32_t lastError = trk.lastError;
    const size_t streamIndex = Line().sincePurge.size();
    LineBegin(script);
    uint32_t lastMove = 0;
    const ExchangeResult result =
        RunToEnd(trk, [&] { return trk.ReadBlock(blockAddress, channel, length, noBuffer ? nullptr : out.get()); },
                 &lastMove);

    const bool valid = !noBuffer && length >= 1 && length <= kMaxBlockLength && channel >= 0 && channel <= 7;
    const bool untouched = Bytes(out.get(), out.get() + size) == canary;
    if (!valid) {
        FUZZ_CHECK(result == kExchangeInvalid && Line().writes.empty() && trk.lastError == lastError && untouched);
        return;
    }
    if (config.address == 0) {
        FUZZ_CHECK(result == kExchangeTimeout && Line().writes.empty() && trk.lastError == kErrorNoReply && untouched);
        return;
    }
    FUZZ_CHECK(SentExactly({SelectFrame(config.address, static_cast<uint8_t>(0x48 | channel)),
                         BlockRequest(false, blockAddress, 0, length)}));
    const Bytes& reply = Reply(streamIndex, 0);
    const size_t awaited = static_cast<size_t>(length) + 1;
    if (result == kExchangeDone) {
        // The block, whose checksum byte matched it, without that byte; what came after it stays unread.
        FUZZ_CHECK(reply.size() >= awaited && trk.lastError == lastError);
        FUZZ_CHECK(static_cast<uint8_t>(FrameChecksum(reply.data(), length)) == reply[static_cast<size_t>(length)]);
        FUZZ_CHECK(std::memcmp(out.get(), reply.data(), static_cast<size_t>(length)) == 0);
        FUZZ_CHECK(LineUnread(HarnessPort()) == reply.size() - awaited);
    } else if (result == kExchangeInvalid) {
        // A whole reply whose checksum byte does not match its block: taken off the line, none of it stored.
        FUZZ_CHECK(reply.size() >= awaited && trk.lastError == lastError && untouched);
        FUZZ_CHECK(static_cast<uint8_t>(FrameChecksum(reply.data(), length)) != reply[static_cast<size_t>(length)]);
        FUZZ_CHECK(LineUnread(HarnessPort()) == reply.size() - awaited);
    } else {
        FUZZ_CHECK(result == kExchangeTimeout && reply.size() < awaited && trk.lastError == kErrorNoReply && untouched);
        FUZZ_CHECK(WaitedOut(lastMove, kReadTimeoutMs));
    }
}

void CheckWriteBlock(UTRKTrk& trk, const Config& config, InputCursor& input, uint8_t operation)
{
    const uint32_t blockAddress = input.Long();
    const int channel = ChannelArgument(input.Byte());
    const int length = LengthArgument(input.Word());
    const size_t size = length > 0 ? static_cast<size_t>(length) : 1;
    std::unique_ptr<uint8_t[]> data(new uint8_t[size]);
    InputCursor bytes = input.Take(size);
    std::memset(data.get(), 0, size);
    std::memcpy(data.get(), bytes.Data(), bytes.Remaining());
    const Bytes given(data.get(), data.get() + size);
    InputCursor script = input.Take(input.Word());
    const bool noData = (operation & 0x80) != 0;

    const int32_t lastError = trk.lastError;
    const size_t streamIndex = Line().sincePurge.size();
    LineBegin(script);
    uint32_t lastMove = 0;
    const ExchangeResult result =
        RunToEnd(trk, [&] { return trk.WriteBlock(blockAddress, channel, noData ? nullptr : data.get(), length); },
                 &lastMove);

    FUZZ_CHECK(Bytes(data.get(), data.get() + size) == given);
    const bool valid = !noData && length >= 1 && length <= kMaxBlockLength && channel >= 0 && channel <= 7;
    if (!valid) {
        FUZZ_CHECK(result == kExchangeInvalid && Line().writes.empty() && trk.lastError == lastError);
        return;
    }
    if (config.address == 0) {
        FUZZ_CHECK(result == kExchangeTimeout && Line().writes.empty() && trk.lastError == kErrorNoReply);
        return;
    }
    std::vector<Bytes> frames{SelectFrame(config.address, static_cast<uint8_t>(0x40 | channel)),
                              BlockRequest(true, blockAddress, data[0], length)};
    const Bytes& reply = Reply(streamIndex, 0);
    if (length == 1) {
        // Two bytes answer a one-byte write, and say nothing either way.
        FUZZ_CHECK(SentExactly(frames));
        if (result == kExchangeDone)
            FUZZ_CHECK(reply.size() >= 2 && trk.lastError == lastError);
        else
            FUZZ_CHECK(result == kExchangeTimeout && reply.size() < 2 && trk.lastError == kErrorNoReply &&
                       WaitedOut(lastMove, kShortWriteTimeoutMs));
        return;
    }
    const auto& writes = Line().writes;
    if (writes.size() == 2) {
        // The data frame never went: the pause or the wait for the transmitter ran out.
        FUZZ_CHECK(SentExactly(frames) && result == kExchangeTimeout && trk.lastError == kErrorNoReply);
        FUZZ_CHECK(WaitedOut(lastMove, kDataTimeoutMs));
        return;
    }
    frames.push_back(WithChecksum(Bytes(data.get() + 1, data.get() + length)));
    FUZZ_CHECK(SentExactly(frames));
    // Not before the transmitter is empty, nor before 50 ms of real time after the request.
    FUZZ_CHECK(!writes[2].txBusy);
    if (writes[1].clock - writes[1].tick <= kMaxLagForPause)
        FUZZ_CHECK(writes[2].clock - writes[1].clock >= static_cast<uint32_t>(kDataPauseMs));
    if (result == kExchangeDone)
        FUZZ_CHECK(!reply.empty() && reply[0] != 0xFF && trk.lastError == lastError);
    else if (result == kExchangeRefused)
        FUZZ_CHECK(!reply.empty() && reply[0] == 0xFF && trk.lastError == lastError);
    else
        FUZZ_CHECK(result == kExchangeTimeout && reply.empty() && trk.lastError == kErrorNoReply &&
                   WaitedOut(lastMove, kDataTimeoutMs));
    if (result != kExchangeTimeout)
        FUZZ_CHECK(LineUnread(HarnessPort()) == reply.size() - 1);
}

// The status block after a select 0xF0: the engine's result, checked against what came.
void CheckStatusReply(UTRKTrk& trk, const Before& before, const Bytes& reply, bool blockRead, uint32_t lastMove)
{
    if (blockRead) {
        FUZZ_CHECK(reply.size() >= kStatusBlockSize);
        FUZZ_CHECK(std::memcmp(trk.statusBlock, reply.data(), kStatusBlockSize) == 0);
        FUZZ_CHECK(trk.lastError == reply[7]);
        FUZZ_CHECK(LineUnread(HarnessPort()) == reply.size() - kStatusBlockSize);
    } else {
        FUZZ_CHECK(reply.size() < kStatusBlockSize && trk.lastError == kErrorNoReply);
        FUZZ_CHECK(WaitedOut(lastMove, kStatusTimeoutMs));
        FUZZ_CHECK(std::memcmp(trk.statusBlock, before.statusBlock, kStatusBlockSize) == 0);
    }
}

void CheckStatusBlock(UTRKTrk& trk, const Config& config, const Before& before, InputCursor script)
{
    const size_t streamIndex = Line().sincePurge.size();
    LineBegin(script);
    uint32_t lastMove = 0;
    const ExchangeResult result = RunToEnd(trk, [&] { return trk.ReadStatusBlock(); }, &lastMove);
    if (config.address == 0) {
        FUZZ_CHECK(result == kExchangeTimeout && Line().writes.empty() && trk.lastError == kErrorNoReply);
        return;
    }
    FUZZ_CHECK(SentExactly({SelectFrame(config.address, 0xF0)}));
    FUZZ_CHECK(result == kExchangeDone || result == kExchangeTimeout);
    CheckStatusReply(trk, before, Reply(streamIndex, 0), result == kExchangeDone, lastMove);
}

void CheckCommand(UTRKTrk& trk, const Config& config, const Before& before, int nozzle, const NozzleCommand& cmd,
                  InputCursor script, ExchangeResult (*run)(UTRKTrk&, int, const NozzleCommand&))
{
    const size_t streamIndex = Line().sincePurge.size();
    LineBegin(script);
    uint32_t lastMove = 0;
    const ExchangeResult result = RunToEnd(trk, [&] { return run(trk, nozzle, cmd); }, &lastMove);
    FUZZ_CHECK(trk.commandStep == 0);

    const int resolved = nozzle < 0 ? config.currentNozzle : nozzle;
    bool preset = false;
    uint8_t code = static_cast<uint8_t>(cmd.command);
    switch (cmd.command) {
    case kCommandPreset:
        preset = true;
        break;
    case kCommandReset:
        code = 0x0F;
        break;
    case kCommandReleaseControl:
        code = 0x03;
        break;
    case kCommandTakeControl:
        code = 0x13;
        break;
    case kCommandNone:
        FUZZ_CHECK(result == kExchangeDone && Line().writes.empty());
        return;
    case kCommandTakeControlRaw:
        // Control already granted on this nozzle: nothing to ask for.
        if (resolved < kNozzleSlots && (trk.Tables().nozzleStateTable[config.tableIndex][resolved].status & kRemoteControlBit) != 0) {
            FUZZ_CHECK(result == kExchangeDone && Line().writes.empty());
            return;
        }
        break;
    default:
        break;
    }

    const int channel = ChannelModel(config, resolved);
    const uint32_t tens = static_cast<uint32_t>(cmd.amount) / 10;
    // No frame for a nozzle without a channel, nor for an amount its digits cannot carry.
    if (channel < 1 || channel > 8 || cmd.amount < 0 || tens > (preset ? 999999u : 99999999u)) {
        FUZZ_CHECK(result == kExchangeInvalid && Line().writes.empty() && trk.lastError == before.lastError);
        return;
    }
    if (config.address == 0) {
        FUZZ_CHECK(result == kExchangeTimeout && Line().writes.empty() && trk.lastError == kErrorNoReply);
        return;
    }
    Bytes frame(7);
    frame[0] = static_cast<uint8_t>(channel);
    if (preset) {
        PutDigits(&frame[2], 3, tens);
        frame[5] = cmd.extra;
    } else {
        frame[1] = code;
        frame[2] = cmd.command == kCommandStart && (trk.productCode == 0) ? 1 : 0;
        PutDigits(&frame[3], 4, tens);
    }
    std::vector<Bytes> frames{SelectFrame(config.address, static_cast<uint8_t>((preset ? 0x50 : 0x10) | channel)),
                              WithChecksum(frame)};
    const Bytes& ack = Reply(streamIndex, 0);
    switch (result) {
    case kExchangeDone:
        FUZZ_CHECK(SentExactly(frames) && !ack.empty() && ack[0] == 0x00 && trk.lastError == before.lastError);
        FUZZ_CHECK(LineUnread(HarnessPort()) == ack.size() - 1);
        break;
    case kExchangeBadReply:
        FUZZ_CHECK(SentExactly(frames) && !ack.empty() && ack[0] != 0x00 && ack[0] != 0xFF);
        FUZZ_CHECK(trk.lastError == kErrorUnexpectedByte);
        break;
    case kExchangeTimeout:
        FUZZ_CHECK(SentExactly(frames) && ack.empty() && trk.lastError == kErrorNoReply);
        FUZZ_CHECK(WaitedOut(lastMove, kAckTimeoutMs));
        break;
    case kExchangeRefused: {
        // Refused: the reason is read from the status block.
        FUZZ_CHECK(!ack.empty() && ack[0] == 0xFF);
        frames.push_back(SelectFrame(config.address, 0xF0));
        FUZZ_CHECK(SentExactly(frames));
        const Bytes& status = Reply(streamIndex, 1);
        CheckStatusReply(trk, before, status, status.size() >= kStatusBlockSize, lastMove);
        break;
    }
    default:
        FUZZ_CHECK(false);
    }
}

ExchangeResult RunCommand(UTRKTrk& trk, int nozzle, const NozzleCommand& cmd)
{
    return trk.SendNozzleCommand(nozzle, &cmd);
}

ExchangeResult RunTake(UTRKTrk& trk, int nozzle, const NozzleCommand&)
{
    return trk.TakeRemoteControl(nozzle);
}

ExchangeResult RunRelease(UTRKTrk& trk, int nozzle, const NozzleCommand&)
{
    return trk.ReleaseRemoteControl(nozzle);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    HarnessStart();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    InputCursor input(data, size);
    const uint32_t clock = input.Long();
    const uint8_t flags = input.Byte();
    Config config{};
    config.address = input.Byte();
    config.tableIndex = input.Byte() % kDispenserSlots;
    config.nozzleCount = 1 + input.Byte() % kNozzleSlots;
    config.channelMapOffset = input.Byte() % kChannelMapEntries;
    config.currentNozzle = input.Byte() % config.nozzleCount;
    config.productCode = static_cast<int16_t>(input.Word());
    const uint8_t remote = input.Byte();
    for (int8_t& entry : config.channelMap)
        entry = static_cast<int8_t>(input.Byte());

    HarnessBeginInput(clock, (flags & 0x01) != 0);
    // Fresh for each input; the dispenser enters itself in them.
    auto tables = std::make_unique<EngineTables>();
    UTRKTrk trk(*tables, config.tableIndex, config.address, HarnessPort(), 0, 0);
    trk.protocol = kProtocolUtrk;
    trk.sideCount = 1;
    trk.nozzleCount = config.nozzleCount;
    trk.channelMapOffset = config.channelMapOffset;
    trk.currentNozzle = config.currentNozzle;
    trk.productCode = config.productCode;
    std::memcpy(trk.channelMap, config.channelMap, sizeof trk.channelMap);
    for (int i = 0; i < kNozzleSlots; ++i)
        tables->nozzleStateTable[config.tableIndex][i].status = (remote >> i & 1) != 0 ? 0x8B : 0x0B;

    for (int done = 0; done < kMostOperations && !input.Empty(); ++done) {
        const uint8_t operation = input.Byte();
        const size_t streamIndex = Line().sincePurge.size();
        Before before;
        before.lastError = trk.lastError;
        std::memcpy(before.statusBlock, trk.statusBlock, sizeof before.statusBlock);
        std::memcpy(&before.table, &tables->nozzleStateTable, sizeof before.table);

        switch (operation % kOperations) {
        case kReadBlock:
            CheckReadBlock(trk, config, input, operation);
            break;
        case kWriteBlock:
            CheckWriteBlock(trk, config, input, operation);
            break;
        case kCommand: {
            const int nozzle = input.Byte() % 11 - 2;
            const uint8_t pick = input.Byte();
            NozzleCommand cmd{};
            cmd.command = pick < 0xC0 ? kCommands[pick % kCommandCount] : input.Word();
            cmd.amount = static_cast<int32_t>(input.Long());
            cmd.extra = input.Byte();
            CheckCommand(trk, config, before, nozzle, cmd, input.Take(input.Word()), RunCommand);
            break;
        }
        case kStatusBlock:
            CheckStatusBlock(trk, config, before, input.Take(input.Word()));
            break;
        case kTakeControl:
        case kReleaseControl: {
            const bool take = operation % kOperations == kTakeControl;
            const int nozzle = input.Byte() % 11 - 2;
            const NozzleCommand cmd{0, 0, take ? kCommandTakeControl : kCommandReleaseControl};
            CheckCommand(trk, config, before, nozzle, cmd, input.Take(input.Word()), take ? RunTake : RunRelease);
            break;
        }
        }

        // Every end leaves the machines idle and their timers free; the nozzle table is not theirs.
        CheckSelects(streamIndex, config.address);
        FUZZ_CHECK(trk.exchangeStep == 0 && trk.commandStep == 0);
        FUZZ_CHECK(std::memcmp(&before.table, &tables->nozzleStateTable, sizeof before.table) == 0);
        CheckTimersFree();
    }

    HarnessEndInput();
    return 0;
}
