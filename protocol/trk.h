// Dispenser objects (Trk, UTRKTrk, VirtualTrk), the nozzle records and the tables a connection's dispensers
// share.
#pragma once
#include <cstdint>
#include <mutex>

#include "protocol/exchange_result.h"
#include "protocol/frames.h"

constexpr int kDispenserSlots = 16;      // dispenserTable, dispenserConfigTable, rows of nozzleStateTable
constexpr int kNozzleSlots = 8;          // nozzles per row of nozzleStateTable
constexpr int kChannelMapEntries = 14;
constexpr int kLayoutRecords = 100;
constexpr int kSideNameSize = 20;
constexpr int kStatusBlockSize = 16;
constexpr int kPollEveryNozzle = 0xFF;   // SendPollRequest argument: all nozzles of all sides
constexpr int kProtocolUtrk = 18;

// lastError codes of the engine itself; any other value is byte 7 of the controller's status block.
constexpr int kErrorNoReply = 254;
constexpr int kErrorUnexpectedByte = 253;

// kindFlags bits.
constexpr uint16_t kKindUtrk = 0x08;
constexpr uint16_t kKindVirtual = 0x40;

// NozzleState.changed bits set by every update that changes the record.
constexpr uint8_t kChangedBits = 0x03;

struct NozzleState {
    uint8_t changed;
    uint8_t holdoff;
    uint8_t prevStatus;
    uint8_t prevFlags2;
    uint8_t prevPhase;
    uint32_t prevVolume;
    uint8_t status;        // bit 0x80: remote control granted to this tool
    uint8_t flags2;
    uint8_t phase;         // <= 0x10 ready; 0x20, 0x21, 0x30 delivering; >= 0x40 ended
    uint32_t volume;       // millilitres
    uint32_t presetVolume; // dose of the simulated dispenser
};

struct NozzleCommand {
    uint8_t extra;
    int32_t amount;   // millilitres
    uint16_t command;
};

// Command codes of NozzleCommand.command that have a meaning of their own.
constexpr uint16_t kCommandStart = 1;
constexpr uint16_t kCommandNone = 3;
constexpr uint16_t kCommandStop = 15;
constexpr uint16_t kCommandTakeControlRaw = 0x13;
constexpr uint16_t kCommandPreset = 0x50;
constexpr uint16_t kCommandReset = 0xB0;
constexpr uint16_t kCommandReleaseControl = 0xB3;
constexpr uint16_t kCommandTakeControl = 0xB4;

// One dispenser configuration record. Only two bytes matter to the engine; the start-up code
// fills others by offset.
constexpr int kDispenserConfigSize = 128;
constexpr int kConfigProtocolType = 0;
constexpr int kConfigOptionBits = 53;
struct DispenserConfig {
    uint8_t bytes[kDispenserConfigSize];
};

// One record of the side/nozzle layout table, 62 bytes as the start-up code allocates them.
struct NozzleLayout {
    char sideName[kSideNameSize];
    uint8_t sideCount;
    uint8_t nozzleCount;
    int8_t channelMap[kChannelMapEntries];
    uint8_t reserved[26];
};
static_assert(sizeof(NozzleLayout) == 62, "layout records are 62 bytes");

class Trk;

constexpr uint16_t kDefaultPollTimeoutUnits = 4;  // 220 ms

// The tables the dispensers of one connection share: the poll of one side fills the rows of every side
// polled with it. One set per connection, so that two connections never see each other's nozzles. They
// start zero-filled (the layout table's "allocate zero-filled" is already done). Each dispenser enters
// itself in dispenserTable when made and leaves when destroyed, so the tables must outlive their
// dispensers; they are not copied, as the dispensers point at them.
struct EngineTables {
    EngineTables() = default;
    EngineTables(const EngineTables&) = delete;
    EngineTables& operator=(const EngineTables&) = delete;

    Trk* dispenserTable[kDispenserSlots] = {};
    NozzleState nozzleStateTable[kDispenserSlots][kNozzleSlots] = {};
    DispenserConfig dispenserConfigTable[kDispenserSlots] = {};
    NozzleLayout nozzleLayoutTable[kLayoutRecords] = {};
    uint16_t pollTimeoutUnits = kDefaultPollTimeoutUnits;  // poll reply time-out in 55 ms units
};

// One side of a dispenser at one bus address on one port. Its step machines never wait: each call does what
// can be done now and says Pending until its exchange has ended (exchange_loop.h runs one to its end;
// nozzle_reads.h has the blocking poll and the totals of every nozzle).
class Trk {
public:
    // Reads its settings from tables and takes slot tableIndex of their dispenserTable (when in range) until
    // it is destroyed.
    Trk(EngineTables& tables, int tableIndex, int address, int port, int side, int layoutIndex);
    Trk(const Trk&) = delete;
    Trk& operator=(const Trk&) = delete;

    virtual ExchangeResult ReadOptionFlag(int* out);
    virtual ExchangeResult WriteOptionFlag(int value);
    virtual ExchangeResult SetMeterCorrection(int on);
    virtual ExchangeResult SetMeterCorrectionLegacy(int on);
    virtual ExchangeResult WriteBlock(uint32_t blockAddress, int channel, const uint8_t* data, int length);
    virtual ExchangeResult ReadBlock(uint32_t blockAddress, int channel, int length, uint8_t* out);
    virtual ExchangeResult SendNozzleCommand(int nozzle, const NozzleCommand* cmd);
    virtual void SendPollRequest(int nozzle);
    virtual ExchangeResult ReceivePollReply(int nozzle);
    virtual ExchangeResult ReadNozzleTotal(int kind, int nozzle, int hint);
    virtual ExchangeResult Handshake();
    // Wire channel of a nozzle (negative: currentNozzle); -1 when there is none.
    virtual int NozzleChannel(int nozzle);
    virtual void Idle();
    virtual ExchangeResult TakeRemoteControl(int nozzle);
    virtual ExchangeResult ReleaseRemoteControl(int nozzle);
    virtual ~Trk();

    int16_t exchangeTimer = -1;
    int16_t commandTimer = -1;
    int16_t pollTimer = -1;
    int32_t exchangeStep = 0;
    int32_t commandStep = 0;
    int32_t optionStep = 0;
    int32_t handshakeRetries = 0;
    int32_t pollReplyLength = 0;
    int32_t optionFlag = -1;
    uint16_t kindFlags = 0;
    char sideName[kSideNameSize] = {};
    int8_t channelMap[kChannelMapEntries] = {};
    int32_t port = 0;
    int32_t tableIndex = 0;
    int32_t currentNozzle = 0;
    std::mutex stateLock;   // guards this object's row of nozzleStateTable
    int32_t lastError = 0;
    int16_t productCode = 0;
    uint32_t lastTotal = 0;
    int32_t linkState = 1;  // 1 valid reply, 0 corrupt frame, -1 no reply, -2 bad digits
    // Exchanges that ended without a whole, valid reply after their request went out (each followed by the
    // line settled): a caller compares it before and after a sequence to know whether any step had a fault.
    uint32_t lineFaults = 0;
    int32_t sideCount = 0;
    int32_t protocol = 0;
    int32_t side = 0;
    int32_t channelMapOffset = 0;
    int32_t nozzleCount = 0;
    int32_t address = 0;
    uint8_t statusBlock[kStatusBlockSize] = {};
    // The two bytes that answered the last one-byte block write: the write succeeds on any of them, and a
    // caller whose one-byte write matters (the commit) reads the controller's verdict here.
    uint8_t shortWriteReply[2] = {};

    // The row of nozzleStateTable for one of this object's nozzles, or nullptr outside the table.
    NozzleState* StateRecord(int nozzle);
    // The tables of the connection this object belongs to.
    EngineTables& Tables() { return *tables_; }
    const EngineTables& Tables() const { return *tables_; }

protected:
    // nozzle with a negative value replaced by currentNozzle.
    int ResolveNozzle(int nozzle) const;

private:
    EngineTables* const tables_;
};

// Speaks the UTRK request/reply protocol over `port`.
class UTRKTrk : public Trk {
public:
    UTRKTrk(EngineTables& tables, int tableIndex, int address, int port, int side, int layoutIndex);

    ExchangeResult ReadOptionFlag(int* out) override;
    ExchangeResult WriteOptionFlag(int value) override;
    ExchangeResult SetMeterCorrection(int on) override;
    ExchangeResult SetMeterCorrectionLegacy(int on) override;
    ExchangeResult WriteBlock(uint32_t blockAddress, int channel, const uint8_t* data, int length) override;
    // kExchangeInvalid when the reply's checksum byte does not match its data: out is left as it was and
    // lastError unchanged.
    ExchangeResult ReadBlock(uint32_t blockAddress, int channel, int length, uint8_t* out) override;
    ExchangeResult SendNozzleCommand(int nozzle, const NozzleCommand* cmd) override;
    void SendPollRequest(int nozzle) override;
    ExchangeResult ReceivePollReply(int nozzle) override;
    ExchangeResult ReadNozzleTotal(int kind, int nozzle, int hint) override;
    ExchangeResult Handshake() override;

    // Reads the 16-byte status block into statusBlock; lastError := its byte 7.
    ExchangeResult ReadStatusBlock();
    // Validates and stores count 8-byte poll records of the controller at busAddress.
    ExchangeResult ApplyPollRecords(const uint8_t* records, int count, int busAddress);
};

// A simulated dispenser that changes its nozzle records at once; nothing goes on a wire. Neither program
// makes one: it is kept for the tests of the dispenser object model (tests/virtual_trk_test.cpp), which
// exercise the base class's bookkeeping without a line; the controller simulator (sim/) is what tests run
// the real exchanges against.
class VirtualTrk : public Trk {
public:
    VirtualTrk(EngineTables& tables, int tableIndex, int address, int port, int side, int layoutIndex);

    ExchangeResult ReadOptionFlag(int* out) override;
    ExchangeResult WriteOptionFlag(int value) override;
    ExchangeResult SetMeterCorrection(int on) override;
    ExchangeResult SetMeterCorrectionLegacy(int on) override;
    ExchangeResult WriteBlock(uint32_t blockAddress, int channel, const uint8_t* data, int length) override;
    ExchangeResult ReadBlock(uint32_t blockAddress, int channel, int length, uint8_t* out) override;
    ExchangeResult SendNozzleCommand(int nozzle, const NozzleCommand* cmd) override;
    // The record of nozzle 0..7 as a poll shows it, at once: always idle, whatever the record holds (the
    // record itself is left as it is). Invalid outside the row.
    ExchangeResult PollNozzle(int nozzle, NozzleState* out);
    void SendPollRequest(int nozzle) override;
    ExchangeResult ReceivePollReply(int nozzle) override;
    ExchangeResult ReadNozzleTotal(int kind, int nozzle, int hint) override;
    ExchangeResult Handshake() override;
    ExchangeResult TakeRemoteControl(int nozzle) override;
    ExchangeResult ReleaseRemoteControl(int nozzle) override;
};
