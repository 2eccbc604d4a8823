// One transcript entry per exchange the master started: what it sent, what it meant, what came back.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

enum class ExchangeType : uint8_t {
    Stray,          // bytes outside any frame
    Select,         // a select frame with a wrong checksum: nothing after it is trusted
    Unknown,        // a well-formed select with a command this controller does not know
    Ident,          // select with command 0, then '1'
    BlockRead,
    BlockWrite,
    NozzleCommand,
    Preset,
    PollOne,
    PollAll,
    Status,
    Totals,
};

constexpr uint32_t Mask(ExchangeType t)
{
    return 1u << static_cast<unsigned>(t);
}
// Every exchange the controller answers.
constexpr uint32_t kAnsweredExchanges = Mask(ExchangeType::Ident) | Mask(ExchangeType::BlockRead)
    | Mask(ExchangeType::BlockWrite) | Mask(ExchangeType::NozzleCommand) | Mask(ExchangeType::Preset)
    | Mask(ExchangeType::PollOne) | Mask(ExchangeType::PollAll) | Mask(ExchangeType::Status)
    | Mask(ExchangeType::Totals);

const char* ExchangeTypeName(ExchangeType t);

enum class FaultKind : uint8_t {
    None,
    NoReply,       // the request is not heard: nothing changes, nothing is sent
    Truncate,      // only the first bytes of the reply are sent
    BadChecksum,   // the reply's checksum byte (a poll record's) is wrong
    WrongChannel,  // a poll record or totals reply names another channel
    BadBcd,        // a poll record's or totals reply's digits are not BCD
    Refuse,        // the command is refused with a given status code and not carried out
    Garbage,       // extra bytes follow the reply
    Late,          // the reply comes after a delay, later than the master waits
    HangUp,        // the controller's end of the line closes instead of replying
    Drop,          // a block write is answered as accepted but not carried out
};

const char* FaultKindName(FaultKind k);

struct Fault {
    FaultKind kind = FaultKind::None;
    // Per kind; -1 takes the default. Truncate: bytes kept (all but the last). WrongChannel: the
    // channel written (9). Refuse: the status code ('['). Garbage: how many bytes (4). Late: extra
    // delay in ms (1500). HangUp: 1 resets a TCP connection (an abortive close) instead of closing it
    // in order; a pseudo-terminal hangs up the same either way.
    int value = -1;
    // For a reply of several poll records: which record BadChecksum, WrongChannel and BadBcd spoil.
    int record = 0;
    // Masks of the exchange types it may hit; 0 takes the kind's own: Refuse hits writes and nozzle
    // commands, WrongChannel and BadBcd polls and totals, BadChecksum replies with a checksum, Drop
    // block writes, the others every answered exchange.
    uint32_t on = 0;
    // How many matching exchanges it spoils; -1 every one until the faults are cleared.
    int times = 1;
    // How many matching exchanges pass untouched (on to later faults) before it starts.
    int skip = 0;
    // Only block reads and writes of this parameter address (any channel); -1: any exchange `on` allows.
    int64_t blockAddress = -1;
    // Late: the reply goes out even when the master speaks again before it (a controller that does not
    // listen while it works out its answer), so that it runs into the next exchange. Otherwise a reply not
    // yet sent is abandoned when the master speaks, as on a half-duplex bus.
    bool deaf = false;
};

struct Exchange {
    uint64_t seq = 0;
    // When its first byte arrived.
    uint32_t timeMs = 0;
    ExchangeType type = ExchangeType::Stray;
    uint8_t address = 0;
    uint8_t command = 0;
    // The side that owns the address; -1 for another controller's address (no reply, no change).
    int side = -1;
    int channel = 0;
    // Block reads and writes.
    uint32_t blockAddress = 0;
    int length = 0;
    // All `length` bytes of a write, the request frame's first data byte included.
    std::vector<uint8_t> data;
    // Time from the write request frame to its data frame.
    uint32_t dataGapMs = 0;
    // Nozzle command and preset frames.
    uint8_t code = 0;
    uint8_t flag = 0;
    uint8_t extra = 0;
    uint32_t amountMl = 0;

    // The master sent something wrong; `problem` says what.
    bool malformed = false;
    std::string problem;
    std::string meaning;
    // Every byte the master sent for this exchange.
    std::vector<uint8_t> raw;
    // What the controller queued in answer, scripted faults applied.
    std::vector<uint8_t> reply;
    // Reply bytes never sent because the master spoke again first or the line closed.
    size_t unsent = 0;
    // Non-zero when the controller refused the command: the status code.
    uint8_t refusal = 0;
    FaultKind fault = FaultKind::None;

    bool Addressed() const { return side >= 0; }
};

// The raw bytes as "60 01 8F E7".
std::string HexBytes(const std::vector<uint8_t>& bytes);
// One line for logs and test failure messages.
std::string Describe(const Exchange& e);

}  // namespace sim
