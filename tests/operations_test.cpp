// UTRK operations on the wire: block reads and writes, nozzle commands and refusals, the status
// block, totals, the option flag, time-outs, refusals before sending, and a whole "Read..".
#include "protocol/trk.h"

#include "protocol/exchange_loop.h"
#include "protocol/nozzle_reads.h"

#include "port_test_support.h"
#include "protocol_test_support.h"
#include "support/numbers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

namespace {

using prototest::Bytes;
using prototest::RunSteps;

// Builds the expected select frame with the same builder the code under test uses, so each
// expectation differs only by the address and the command byte passed here.
Bytes Select(uint8_t address, uint8_t command)
{
    uint8_t frame[kSelectFrameSize];
    BuildSelectFrame(frame, address, command);
    return Bytes(frame, frame + kSelectFrameSize);
}

// Seven frame bytes followed by their checksum.
Bytes Sealed(Bytes head)
{
    // The checksum covers every byte already in head. Besides the seven-byte request frames, it
    // also seals a write's shorter data tail in the expectations below.
    head.push_back(static_cast<uint8_t>(FrameChecksum(head.data(), static_cast<int>(head.size()))));
    return head;
}

Bytes Join(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The fixture's controller asks for no password, so each test reaches its operation directly.
sim::ControllerConfig OpenController()
{
    sim::ControllerConfig config = prototest::QuickController();
    config.passwordRequired = false;
    return config;
}

class OperationsTest : public prototest::WireTest {
protected:
    // Every test starts with the base fixture up and this controller connected over the simulated
    // line.
    void SetUp() override
    {
        WireTest::SetUp();
        Connect(OpenController());
    }

    // Each operation is a step function that is called again while it reports pending; RunSteps
    // drives it to its final ExchangeResult.
    ExchangeResult Read(uint32_t at, int channel, int length, uint8_t* out)
    {
        return RunSteps([&] { return trk->ReadBlock(at, channel, length, out); });
    }
    ExchangeResult Write(uint32_t at, int channel, const Bytes& data)
    {
        return RunSteps([&] { return trk->WriteBlock(at, channel, data.data(), static_cast<int>(data.size())); });
    }
    ExchangeResult Command(int nozzle, uint16_t command, int32_t amount = 0, uint8_t extra = 0)
    {
        // The order of the NozzleCommand fields is extra, amount, command, which the literal
        // tables below also follow.
        NozzleCommand cmd{extra, amount, command};
        return RunSteps([&] { return trk->SendNozzleCommand(nozzle, &cmd); });
    }
    ExchangeResult Total(int nozzle) { return RunSteps([&] { return trk->ReadNozzleTotal(0, nozzle, 0); }); }
    ExchangeResult Status() { return RunSteps([&] { return trk->ReadStatusBlock(); }); }

    // The exchanges of one type recorded after mark.
    std::vector<sim::Exchange> Of(uint64_t mark, sim::ExchangeType type)
    {
        // Mark() counts the exchanges recorded so far, so Since(mark) returns only those the test
        // itself caused, and the filter then keeps one type.
        std::vector<sim::Exchange> found;
        for (const sim::Exchange& e : line->Since(mark))
            if (e.type == type)
                found.push_back(e);
        return found;
    }
};

TEST_F(OperationsTest, ReadBlockOfTheMainSettingsLength)
{
    const uint64_t mark = Mark();
    uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    // A one-byte read from 0x3100 on channel 0 fetches the length of the main settings that later
    // reads use.
    ASSERT_EQ(Read(0x3100, 0, 1, out), kExchangeDone);
    EXPECT_EQ(line->RawSince(mark),
              Join(Select(0x01, 0x48), Bytes{0x00, 0x00, 0x31, 0x00, 0x00, 0x00, 0x01, 0xDB}));
    EXPECT_EQ(out[0], 32);  // kind 1's main settings length
    // Exactly `length` bytes: the reply's checksum byte never reaches the caller.
    EXPECT_EQ(out[1], 0xEE);
    // A finished exchange returns exchangeStep to 0 and leaves no reply bytes in the port, so the
    // next exchange starts clean.
    EXPECT_EQ(trk->exchangeStep, 0);
    EXPECT_EQ(PortBytesAvailable(line->port), 0);
}

TEST_F(OperationsTest, ReadBlockOfTheLongestLength)
{
    // The i * 7 pattern wraps modulo 256 and fills every byte with a distinct-looking value. The
    // extra 0xEE byte in out guards against a write past the requested length.
    Bytes stored(kMaxBlockLength);
    for (int i = 0; i < kMaxBlockLength; ++i)
        stored[i] = static_cast<uint8_t>(i * 7);
    Sim().StoreMemory(3, 0x123456, stored);
    const uint64_t mark = Mark();
    Bytes out(kMaxBlockLength + 1, 0xEE);
    ASSERT_EQ(Read(0x123456, 3, kMaxBlockLength, out.data()), kExchangeDone);
    EXPECT_EQ(Bytes(out.begin(), out.end() - 1), stored);
    EXPECT_EQ(out.back(), 0xEE);
    const auto reads = Of(mark, sim::ExchangeType::BlockRead);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].raw, Join(Select(0x01, 0x4B), Sealed({0x00, 0x00, 0x34, 0x12, 0x56, 0x00, 0xFF})));
}

// The checksum byte that ends a block-read reply is checked: a spoilt reply fails validation and nothing of
// it reaches the caller; the next read, answered whole, succeeds.
TEST_F(OperationsTest, ReadBlockWithAWrongChecksumFails)
{
    Sim().StoreMemory(0, 0x1100, Bytes{0x11, 0x22, 0x33});
    uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    // 0x42 is a sentinel value: a checksum failure must not overwrite lastError.
    trk->lastError = 0x42;
    Sim().ScriptFault(sim::Fault{sim::FaultKind::BadChecksum});
    EXPECT_EQ(Read(0x1100, 0, 3, out), kExchangeInvalid);
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{0xEE, 0xEE, 0xEE, 0xEE}));
    EXPECT_EQ(trk->lastError, 0x42);
    EXPECT_EQ(trk->exchangeStep, 0);
    EXPECT_EQ(PortBytesAvailable(line->port), 0) << "the whole reply was taken";

    ASSERT_EQ(Read(0x1100, 0, 3, out), kExchangeDone);
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{0x11, 0x22, 0x33, 0xEE}));
    // Bytes after a whole reply do not spoil it.
    Sim().ScriptFault(sim::Fault{sim::FaultKind::Garbage});
    std::memset(out, 0xEE, sizeof out);
    ASSERT_EQ(Read(0x1100, 0, 3, out), kExchangeDone);
    EXPECT_EQ(Bytes(out, out + 3), (Bytes{0x11, 0x22, 0x33}));
    EXPECT_EQ(trk->lastError, 0x42);
}

// The loop stops as soon as exchangeStep reaches 1 while still pending, which is the moment the
// data frame is sent. The time measured from the first call must then be at least 50 ms.
TEST_F(OperationsTest, WriteBlockSendsItsDataFrameAfterThePause)
{
    const Bytes data{0x11, 0x22, 0x33};
    const uint64_t mark = Mark();
    const uint32_t started = MonotonicMs();
    ExchangeResult result;
    while ((result = trk->WriteBlock(0x2010, 1, data.data(), 3)) == kExchangePending && trk->exchangeStep != 1)
        SleepMs(1);
    ASSERT_EQ(result, kExchangePending);
    // The data frame has just gone: not before 50 ms after the request frame.
    EXPECT_GE(MonotonicMs() - started, 50u);
    ASSERT_EQ(RunSteps([&] { return trk->WriteBlock(0x2010, 1, data.data(), 3); }), kExchangeDone);

    const auto writes = Of(mark, sim::ExchangeType::BlockWrite);
    ASSERT_EQ(writes.size(), 1u);
    const Bytes tail{0x22, 0x33};
    // Only the bytes after the first travel in the separate sealed data frame, which is why tail
    // is {0x22, 0x33} and not all three bytes.
    EXPECT_EQ(writes[0].raw, Join(Join(Select(0x01, 0x41), Sealed({0x01, 0x00, 0x20, 0x00, 0x10, 0x11, 0x03})),
                                  Sealed(tail)));
    EXPECT_EQ(writes[0].data, data);
    // The simulator's memory on channel 1 now holds the three bytes.
    EXPECT_EQ(Sim().ReadMemory(1, 0x2010, 3), data);
}

TEST_F(OperationsTest, WriteBlockRefusals)
{
    trk->lastError = 0x42;
    // A data frame answered 0xFF is refused; lastError stays, no status block is read.
    Sim().ScriptFault(sim::Fault{sim::FaultKind::Refuse, 'X'});
    const uint64_t mark = Mark();
    EXPECT_EQ(Write(0x2000, 0, Bytes{1, 2, 3}), kExchangeRefused);
    EXPECT_EQ(trk->lastError, 0x42);
    // A one-byte write takes any two bytes for an answer, even 0xFF 0xFF.
    Sim().ScriptFault(sim::Fault{sim::FaultKind::Refuse, 'X'});
    EXPECT_EQ(Write(0x2000, 0, Bytes{9}), kExchangeDone);
    EXPECT_EQ(trk->lastError, 0x42);
    const auto writes = Of(mark, sim::ExchangeType::BlockWrite);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[1].reply, (Bytes{0xFF, 0xFF}));
    EXPECT_EQ(writes[1].raw, Join(Select(0x01, 0x40), Sealed({0x01, 0x00, 0x20, 0x00, 0x00, 0x09, 0x01})));
    // Unlike a refused nozzle command, a refused block write does not read the status block.
    EXPECT_TRUE(Of(mark, sim::ExchangeType::Status).empty());
}

// Each invalid request must be turned down by the argument checks alone: it returns
// kExchangeInvalid, leaves exchangeStep at 0 and writes nothing to the port.
TEST_F(OperationsTest, BadRequestsAreRefusedBeforeAnythingIsSent)
{
    const uint64_t mark = Mark();
    trk->lastError = 0x42;
    uint8_t out[kMaxBlockLength + 1];
    const uint8_t data[kMaxBlockLength + 1] = {};
    struct Case {
        const char* what;
        int length;
        int channel;
        bool buffer;
    };
    // Lengths 0, 256 and −1, channels 8 and −1, and a missing buffer are each rejected by both
    // ReadBlock and WriteBlock.
    const Case cases[] = {
        {"length 0", 0, 0, true},   {"length 256", 256, 0, true}, {"length -1", -1, 0, true},
        {"channel 8", 1, 8, true},  {"channel -1", 1, -1, true},  {"no buffer", 4, 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trk->ReadBlock(0x3100, c.channel, c.length, c.buffer ? out : nullptr), kExchangeInvalid) << c.what;
        EXPECT_EQ(trk->WriteBlock(0x3100, c.channel, c.buffer ? data : nullptr, c.length), kExchangeInvalid) << c.what;
        EXPECT_EQ(trk->exchangeStep, 0) << c.what;
    }

    NozzleCommand start{0, 10000, kCommandStart};
    EXPECT_EQ(trk->SendNozzleCommand(6, &start), kExchangeInvalid);  // nozzle equal to nozzleCount
    EXPECT_EQ(trk->SendNozzleCommand(100, &start), kExchangeInvalid);
    EXPECT_EQ(trk->SendNozzleCommand(0, nullptr), kExchangeInvalid);
    // A nozzle whose channelMap entry is 9 or 0 has no usable wire channel, so both commands and
    // total reads on it are refused. The entry is then set back to 2.
    trk->channelMap[1] = 9;
    EXPECT_EQ(trk->SendNozzleCommand(1, &start), kExchangeInvalid);
    EXPECT_EQ(trk->ReadNozzleTotal(0, 1, 0), kExchangeInvalid);
    trk->channelMap[1] = 0;
    EXPECT_EQ(trk->SendNozzleCommand(1, &start), kExchangeInvalid);
    trk->channelMap[1] = 2;

    // Amounts the frame cannot carry whole are not cut down to their lowest digits.
    const NozzleCommand amounts[] = {
        {0, -10, kCommandStart},
        {0, 1000000000, kCommandStart},      // 100 000 000 tens: nine digits
        {0, 10000000, kCommandPreset},       // 1 000 000 tens: seven digits
    };
    for (const NozzleCommand& cmd : amounts)
        EXPECT_EQ(trk->SendNozzleCommand(0, &cmd), kExchangeInvalid) << cmd.amount;
    // The refused amounts never started the command sequence, so commandStep is still 0.
    EXPECT_EQ(trk->commandStep, 0);

    // Nothing has reached the controller; a good request afterwards goes out whole.
    EXPECT_EQ(trk->lastError, 0x42);
    // An unchanged Mark() shows the simulator recorded no exchange at all. The good read that
    // follows then produces exactly the frame of a clean one-byte read.
    EXPECT_EQ(Mark(), mark);
    ASSERT_EQ(Read(0x3100, 0, 1, out), kExchangeDone);
    EXPECT_EQ(line->RawSince(mark),
              Join(Select(0x01, 0x48), Bytes{0x00, 0x00, 0x31, 0x00, 0x00, 0x00, 0x01, 0xDB}));
}

TEST_F(OperationsTest, LargestAmountsThatFit)
{
    // Control is taken before the mark, so only the preset's exchange is counted.
    ASSERT_EQ(Command(0, kCommandTakeControl), kExchangeDone);
    const uint64_t mark = Mark();
    // 9 999 999 ml is 999 999 tens, six digits, so it fits the preset frame exactly; the last
    // millilitre is dropped.
    EXPECT_EQ(Command(0, kCommandPreset, 9999999, 0x07), kExchangeDone);
    const auto presets = Of(mark, sim::ExchangeType::Preset);
    ASSERT_EQ(presets.size(), 1u);
    EXPECT_EQ(presets[0].raw, Join(Select(0x01, 0x51), Sealed({0x01, 0x00, 0x99, 0x99, 0x99, 0x07, 0x00})));
}

TEST_F(OperationsTest, NozzleCommandTable)
{
    struct Case {
        const char* what;
        uint16_t command;
        int32_t amount;
        int16_t productCode;
        // Each row sets productCode on the dispenser and sends to nozzle 1. The simulator may
        // accept or refuse; the test checks only that exactly one command exchange went out with
        // the expected frame.
        Bytes frame;  // without its checksum; the select is 0x10 | channel 2
    };
    // Take control and a raw 0x13 send the same frame, and so do stop and reset. An unknown code
    // such as 0x010E sends its low byte with the amount left out. A nonzero productCode changes
    // both the third and the last byte of a start.
    const Case cases[] = {
        {"take remote control", kCommandTakeControl, 0, 0, {0x02, 0x13, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"raw 0x13 while the record shows no grant", kCommandTakeControlRaw, 0, 0, {0x02, 0x13, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"start with 10 000 ml", kCommandStart, 10000, 0, {0x02, 0x01, 0x01, 0x00, 0x00, 0x10, 0x00}},
        {"stop", kCommandStop, 0, 0, {0x02, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"reset", kCommandReset, 0, 0, {0x02, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"start with 500 000 ml", kCommandStart, 500000, 0, {0x02, 0x01, 0x01, 0x00, 0x05, 0x00, 0x00}},
        {"start of an unconfigured product", kCommandStart, 20, 7, {0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02}},
        {"release remote control", kCommandReleaseControl, 0, 0, {0x02, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"any other", 0x010E, 5, 0, {0x02, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        const uint64_t mark = Mark();
        trk->productCode = c.productCode;
        const ExchangeResult result = Command(1, c.command, c.amount);
        EXPECT_TRUE(result == kExchangeDone || result == kExchangeRefused) << c.what << ": " << result;
        const auto commands = Of(mark, sim::ExchangeType::NozzleCommand);
        ASSERT_EQ(commands.size(), 1u) << c.what;
        EXPECT_EQ(commands[0].raw, Join(Select(0x01, 0x12), Sealed(c.frame))) << c.what;
    }

    // Preset: 1 234 560 ml as 12 34 56, `extra` in byte 5.
    const uint64_t mark = Mark();
    // A preset is its own exchange type with its own select, and the simulator's nozzle state
    // afterwards holds the full 1 234 560 ml.
    EXPECT_EQ(Command(1, kCommandPreset, 1234560, 0x5A), kExchangeDone);
    const auto presets = Of(mark, sim::ExchangeType::Preset);
    ASSERT_EQ(presets.size(), 1u);
    EXPECT_EQ(presets[0].raw, Join(Select(0x01, 0x52), Sealed({0x02, 0x00, 0x12, 0x34, 0x56, 0x5A, 0x00})));
    EXPECT_EQ(Sim().NozzleState(0, 1).presetMl, 1234560u);
}

TEST_F(OperationsTest, CommandsThatSendNothing)
{
    const uint64_t mark = Mark();
    EXPECT_EQ(trk->SendNozzleCommand(0, nullptr) , kExchangeInvalid);
    NozzleCommand none{0, 0, kCommandNone};
    // kCommandNone completes at once without an exchange.
    EXPECT_EQ(trk->SendNozzleCommand(0, &none), kExchangeDone);
    // Raw 0x13 is skipped while the nozzle's own record shows the grant.
    tables.nozzleStateTable[0][3].status = 0x8B;
    NozzleCommand take{0, 0, kCommandTakeControlRaw};
    EXPECT_EQ(trk->SendNozzleCommand(3, &take), kExchangeDone);
    EXPECT_EQ(Mark(), mark);
    // ... but not because another nozzle's record shows it.
    EXPECT_EQ(Command(2, kCommandTakeControlRaw), kExchangeDone);
    EXPECT_EQ(Of(mark, sim::ExchangeType::NozzleCommand).size(), 1u);
}

TEST_F(OperationsTest, RefusedStartReadsTheStatusBlock)
{
    ASSERT_EQ(Command(0, kCommandTakeControl), kExchangeDone);
    Sim().ScriptFault(sim::Fault{sim::FaultKind::Refuse, '['});
    const uint64_t mark = Mark();
    // The refusal byte '[' is 0x5B. It ends up both in lastError and at index 7 of the status
    // block read after the refusal, and both step counters are back at 0.
    EXPECT_EQ(Command(0, kCommandStart, 10000), kExchangeRefused);
    EXPECT_EQ(trk->lastError, 0x5B);
    EXPECT_EQ(trk->statusBlock[7], 0x5B);
    EXPECT_EQ(trk->commandStep, 0);
    EXPECT_EQ(trk->exchangeStep, 0);
    const auto exchanges = line->Since(mark);
    // Exactly two exchanges follow: the refused command, then the status read whose raw bytes
    // match the one in the StatusBlock test.
    ASSERT_EQ(exchanges.size(), 2u);
    EXPECT_EQ(exchanges[0].type, sim::ExchangeType::NozzleCommand);
    EXPECT_EQ(exchanges[1].raw, (Bytes{0x60, 0x01, 0xF0, 0x19}));
    EXPECT_EQ(Sim().NozzleState(0, 0).phase, 0x10);  // not carried out

    // A refusal whose status block does not come still ends as a refusal, with 254.
    Sim().ScriptFault(sim::Fault{sim::FaultKind::Refuse, '['});
    Sim().ScriptFault(sim::Fault{sim::FaultKind::NoReply, -1, 0, sim::Mask(sim::ExchangeType::Status)});
    EXPECT_EQ(Command(0, kCommandStart, 10000), kExchangeRefused);
    EXPECT_EQ(trk->lastError, kErrorNoReply);
}

TEST_F(OperationsTest, StatusBlock)
{
    // The simulator's lastError is set beforehand, so the status read must carry it into
    // trk->lastError; the whole block is compared byte for byte with the one the simulator builds.
    Sim().WithController([](sim::Controller& c) { c.lastError = 'X'; });
    const uint64_t mark = Mark();
    ASSERT_EQ(Status(), kExchangeDone);
    EXPECT_EQ(line->RawSince(mark), (Bytes{0x60, 0x01, 0xF0, 0x19}));
    uint8_t expected[kStatusBlockSize];
    Sim().WithController([&](sim::Controller& c) { c.StatusBlock(expected); });
    EXPECT_EQ(std::memcmp(trk->statusBlock, expected, kStatusBlockSize), 0);
    EXPECT_EQ(trk->lastError, 'X');
}

TEST_F(OperationsTest, RemoteControl)
{
    const uint64_t mark = Mark();
    EXPECT_EQ(RunSteps([&] { return trk->TakeRemoteControl(2); }), kExchangeDone);
    EXPECT_TRUE(Sim().NozzleState(0, 2).remote);
    // currentNozzle is set to 2 so that ReleaseRemoteControl(-1), which names no nozzle, releases
    // nozzle 2. The recorded release then goes out on channel 3.
    trk->currentNozzle = 2;
    EXPECT_EQ(RunSteps([&] { return trk->ReleaseRemoteControl(-1); }), kExchangeDone);
    EXPECT_FALSE(Sim().NozzleState(0, 2).remote);
    const auto commands = Of(mark, sim::ExchangeType::NozzleCommand);
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].code, 0x13);
    EXPECT_EQ(commands[1].code, 0x03);
    EXPECT_EQ(commands[1].channel, 3);
}

TEST_F(OperationsTest, NozzleTotals)
{
    // 123 456 780 ml in the simulator reads back as 12 345 678, a total counted in tens of
    // millilitres. The only raw bytes sent are the select itself.
    Sim().WithController([](sim::Controller& c) { c.NozzleAt(0, 3)->totalMl = 123456780; });
    const uint64_t mark = Mark();
    ASSERT_EQ(Total(3), kExchangeDone);
    EXPECT_EQ(trk->lastTotal, 12345678u);
    EXPECT_EQ(line->RawSince(mark), Select(0x01, 0x74));

    trk->lastError = 0x42;
    // A reply on the wrong channel, with a bad checksum or with non-BCD digits is each rejected as
    // invalid, leaving lastTotal at its sentinel 7 and lastError at 0x42.
    const sim::FaultKind faults[] = {sim::FaultKind::WrongChannel, sim::FaultKind::BadChecksum, sim::FaultKind::BadBcd};
    for (sim::FaultKind fault : faults) {
        trk->lastTotal = 7;
        Sim().ScriptFault(sim::Fault{fault, fault == sim::FaultKind::WrongChannel ? 5 : -1});
        EXPECT_EQ(Total(3), kExchangeInvalid) << sim::FaultKindName(fault);
        EXPECT_EQ(trk->lastTotal, 7u);
        EXPECT_EQ(trk->lastError, 0x42);
    }
}

TEST_F(OperationsTest, ReadAllTotalsAsksEveryNozzle)
{
    Sim().WithController([](sim::Controller& c) {
        for (int i = 0; i < 6; ++i)
            c.NozzleAt(0, i)->totalMl = 1000u * (i + 1);
    });
    // Nozzle 1 has no wire channel and fails; the others are still read.
    trk->channelMap[1] = 0;
    uint32_t totals[6] = {};
    const int hints[6] = {};
    EXPECT_EQ(ReadAllTotals(*trk, 0, totals, hints), kExchangeRefused);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(totals[i], i == 1 ? 0u : 100u * (i + 1)) << i;
}

TEST_F(OperationsTest, OptionFlag)
{
    // The flag is the low bit of the byte at 0x10041. Here 0xA4 reads as 0, setting it writes
    // 0xA5, and clearing it writes 0xA4 back, so the other bits survive each write.
    Sim().StoreMemory(0, 0x10041, Bytes{0xA4});
    int flag = 7;
    EXPECT_EQ(RunSteps([&] { return trk->ReadOptionFlag(&flag); }), kExchangeDone);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(trk->optionFlag, 0);

    const uint64_t mark = Mark();
    EXPECT_EQ(RunSteps([&] { return trk->WriteOptionFlag(1); }), kExchangeDone);
    EXPECT_EQ(trk->optionFlag, 1);
    EXPECT_EQ(Sim().ReadMemory(0, 0x10041, 1), Bytes{0xA5});
    const auto writes = Of(mark, sim::ExchangeType::BlockWrite);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].raw, Join(Select(0x01, 0x40), Sealed({0x01, 0x00, 0x00, 0x01, 0x41, 0xA5, 0x01})));

    EXPECT_EQ(RunSteps([&] { return trk->WriteOptionFlag(0); }), kExchangeDone);
    EXPECT_EQ(Sim().ReadMemory(0, 0x10041, 1), Bytes{0xA4});
    // A null out-pointer is allowed; the read then updates only trk->optionFlag.
    EXPECT_EQ(RunSteps([&] { return trk->ReadOptionFlag(nullptr); }), kExchangeDone);
    EXPECT_EQ(trk->optionFlag, 0);

    // Neither a write of a block this tool cannot compose, nor a write over a silent link,
    // goes out or passes for done.
    const uint64_t before = Mark();
    // −1 is no flag value and is refused outright. A linkState of −1 marks the link as silent, so
    // the write times out at once with kErrorNoReply, and an unchanged Mark() shows neither call
    // sent anything.
    EXPECT_EQ(trk->WriteOptionFlag(-1), kExchangeInvalid);
    trk->linkState = -1;
    EXPECT_EQ(trk->WriteOptionFlag(1), kExchangeTimeout);
    EXPECT_EQ(trk->lastError, kErrorNoReply);
    EXPECT_EQ(Mark(), before);
}

TEST_F(OperationsTest, OperationsOfTheOlderProtocolSendNothing)
{
    const uint64_t mark = Mark();
    // These operations are refused at once. The 20 ms pause gives any stray byte time to show up
    // before the port is checked.
    EXPECT_EQ(trk->Handshake(), kExchangeInvalid);
    EXPECT_EQ(trk->SetMeterCorrection(1), kExchangeInvalid);
    EXPECT_EQ(trk->SetMeterCorrectionLegacy(1), kExchangeInvalid);
    SleepMs(20);
    EXPECT_EQ(Mark(), mark);
    EXPECT_EQ(PortBytesAvailable(line->port), 0);
}

// Each exchange's time-out, with NoReply scripted: -6 and lastError 254.
TEST_F(OperationsTest, TimeOuts)
{
    uint8_t out[16];
    const Bytes three{1, 2, 3};
    const Bytes one{1};
    NozzleCommand take{0, 0, kCommandTakeControl};
    struct Case {
        const char* what;
        std::function<ExchangeResult()> step;
    };
    // Each case runs with lastError cleared first, so kErrorNoReply afterwards comes from its own
    // time-out. Both step counters must also be back at 0.
    const Case cases[] = {
        {"ReadBlock", [&] { return trk->ReadBlock(0x3100, 0, 1, out); }},
        {"WriteBlock of one byte", [&] { return trk->WriteBlock(0x2000, 0, one.data(), 1); }},
        {"WriteBlock of three bytes", [&] { return trk->WriteBlock(0x2000, 0, three.data(), 3); }},
        {"SendNozzleCommand", [&] { return trk->SendNozzleCommand(0, &take); }},
        {"ReadStatusBlock", [&] { return trk->ReadStatusBlock(); }},
        {"ReadNozzleTotal", [&] { return trk->ReadNozzleTotal(0, 0, 0); }},
    };
    for (const Case& c : cases) {
        trk->lastError = 0;
        Sim().ScriptFault(sim::Fault{sim::FaultKind::NoReply});
        EXPECT_EQ(RunSteps(c.step), kExchangeTimeout) << c.what;
        EXPECT_EQ(trk->lastError, kErrorNoReply) << c.what;
        EXPECT_EQ(trk->exchangeStep, 0) << c.what;
        EXPECT_EQ(trk->commandStep, 0) << c.what;
    }
    // Everything reached the controller whole, the three-byte write's data frame included.
    const auto writes = line->Since(0);
    ASSERT_GE(writes.size(), 3u);
    EXPECT_EQ(writes[2].type, sim::ExchangeType::BlockWrite);
    EXPECT_EQ(writes[2].data, three);
}

// A short reply stays in the port; the next select discards it, so the next exchange is clean.
TEST_F(OperationsTest, LeftoversOfAFailedExchangeAreDiscarded)
{
    uint8_t out[4];
    // The Truncate fault delivers only 2 bytes of the reply, so the read times out and those 2
    // bytes stay in the port.
    Sim().ScriptFault(sim::Fault{sim::FaultKind::Truncate, 2});
    EXPECT_EQ(Read(0x3101, 0, 4, out), kExchangeTimeout);
    EXPECT_EQ(PortBytesAvailable(line->port), 2);

    // A late reply arrives after the exchange has ended.
    Sim().ScriptFault(sim::Fault{sim::FaultKind::Late, 1500});
    EXPECT_EQ(Read(0x3100, 0, 1, out), kExchangeTimeout);
    ASSERT_TRUE(prototest::WaitFor([&] { return PortBytesAvailable(line->port) >= 2; }));

    // The clean read must still return exactly the stored four bytes despite those leftovers.
    Sim().StoreMemory(0, 0x7000, Bytes{0x31, 0x32, 0x33, 0x34});
    ASSERT_EQ(Read(0x7000, 0, 4, out), kExchangeDone);
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{0x31, 0x32, 0x33, 0x34}));
}

// With every timer slot taken, an exchange whose reply is not complete ends at its first wait.
TEST_F(OperationsTest, FullTimerTable)
{
    uint8_t out[4];
    const Bytes one{7};
    NozzleCommand take{0, 0, kCommandTakeControl};
    struct Case {
        const char* what;
        std::function<ExchangeResult()> step;
        int callsBeforeTimeOut;
    };
    // callsBeforeTimeOut is the number of pending results a case returns before the timed-out one
    // when no timer can be taken.
    const Case cases[] = {
        {"ReadBlock", [&] { return trk->ReadBlock(0x3100, 0, 1, out); }, 1},
        {"WriteBlock of one byte", [&] { return trk->WriteBlock(0x2000, 0, one.data(), 1); }, 1},
        {"ReadStatusBlock", [&] { return trk->ReadStatusBlock(); }, 1},
        {"ReadNozzleTotal", [&] { return trk->ReadNozzleTotal(0, 0, 0); }, 1},
        // Its first call already waits for the acknowledgement.
        {"SendNozzleCommand", [&] { return trk->SendNozzleCommand(0, &take); }, 0},
    };
    // Every timer slot is taken for the rest of the test. TimerClearAll at the end releases them.
    prototest::ClaimEveryTimer();
    for (const Case& c : cases) {
        Sim().ScriptFault(sim::Fault{sim::FaultKind::NoReply});
        for (int call = 0; call < c.callsBeforeTimeOut; ++call)
            EXPECT_EQ(c.step(), kExchangePending) << c.what;
        EXPECT_EQ(c.step(), kExchangeTimeout) << c.what;
        EXPECT_EQ(trk->lastError, kErrorNoReply) << c.what;
        // The next case scripts its own NoReply, so the test waits until the simulator has used up
        // this one.
        EXPECT_TRUE(prototest::WaitFor([&] { return Sim().PendingFaults() == 0; })) << c.what;
    }

    // A write with a data frame cannot measure its pause, so the data frame never goes early:
    // the controller is left with a request it abandons.
    framesMayBreak = true;
    const uint64_t mark = Mark();
    const Bytes three{1, 2, 3};
    EXPECT_EQ(trk->WriteBlock(0x2000, 0, three.data(), 3), kExchangePending);
    EXPECT_EQ(trk->WriteBlock(0x2000, 0, three.data(), 3), kExchangeTimeout);
    EXPECT_EQ(trk->exchangeStep, 0);
    TimerClearAll();
    const auto cut = line->Since(mark, mark + 1);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_TRUE(cut[0].malformed);
    EXPECT_EQ(cut[0].raw, Join(Select(0x01, 0x40), Sealed({0x01, 0x00, 0x20, 0x00, 0x00, 0x01, 0x03})));
}

TEST_F(OperationsTest, AddressZeroSendsNothingAndTimesOut)
{
    // The low byte of 0x100 is 0. Each operation below times out with kErrorNoReply and sends
    // nothing, as the unchanged Mark() and the empty port show after a 20 ms pause.
    trk->address = 0x100;  // only the low byte is a bus address
    uint8_t out[4];
    const Bytes data{1, 2};
    NozzleCommand take{0, 0, kCommandTakeControl};
    const uint64_t mark = Mark();
    EXPECT_EQ(Read(0x3100, 0, 1, out), kExchangeTimeout);
    EXPECT_EQ(trk->lastError, kErrorNoReply);
    EXPECT_EQ(Write(0x2000, 0, data), kExchangeTimeout);
    EXPECT_EQ(RunSteps([&] { return trk->SendNozzleCommand(0, &take); }), kExchangeTimeout);
    EXPECT_EQ(Status(), kExchangeTimeout);
    EXPECT_EQ(Total(0), kExchangeTimeout);
    SleepMs(20);
    EXPECT_EQ(Mark(), mark);
    EXPECT_EQ(PortBytesAvailable(line->port), 0);
}

// ---- The window's "Read..": identification, main settings, counter, nozzle records ----

struct WindowRead {
    // failure holds the first error message, and an empty string means the whole read went
    // through. kind is −1 until the identification byte is read.
    std::string failure;
    int kind = -1;
    int nozzleTotal = 0;
    int sideIndex = 0;
    std::string diagnostics;
    uint16_t commonCounter = 0;
    // An entry of −1 in coefficients marks a nozzle record that could not be read.
    double coefficients[8] = {};
    int counters[8] = {};
    bool passwordField = false;
};

// Replays a whole settings read step by step: the identification byte, the status block and
// diagnostics text for kind 2 only, the main settings length and block, the common counter, each
// nozzle record, and finally the password block.
WindowRead ReadSettingsLikeWindow(UTRKTrk& trk, uint16_t port, int address)
{
    WindowRead w;
    auto read = [&](uint32_t at, int channel, int length, uint8_t* out) {
        return RunSteps([&] { return trk.ReadBlock(at, channel, length, out); });
    };
    trk.address = address;
    uint8_t ident = 0;
    if (read(0x24, 2, 1, &ident) != kExchangeDone) {
        w.failure = "No connection";
        return w;
    }
    // Bit 0x20 of the identification byte selects kind 2; otherwise bit 0x80 selects kind 1 and
    // its absence kind 0.
    if (ident & 0x20) {
        w.kind = 2;
        // The status block is cleared first, so a '$' left from an earlier read cannot trigger the
        // diagnostics request.
        std::memset(trk.statusBlock, 0, sizeof trk.statusBlock);
        (void)RunSteps([&] { return trk.ReadStatusBlock(); });
        // When index 12 holds '$', the address is selected with command 0 unless it is 0, then '1'
        // is written. After 250 ms whatever text arrived is read, and the nine characters starting
        // at "HIA" are kept.
        if (trk.statusBlock[12] == '$') {
            if (static_cast<uint8_t>(address) != 0)
                SendSelect(port, address, 0);
            PortWriteByte(port, '1');
            SleepMs(250);
            char text[256] = {};
            const int n = std::min(PortBytesAvailable(port), static_cast<int>(sizeof text) - 1);
            if (n > 0 && PortRead(port, reinterpret_cast<uint8_t*>(text), n) == 1) {
                const char* hia = std::strstr(text, "HIA");
                w.diagnostics = hia ? std::string(hia).substr(0, 9) : "";
            }
        }
    } else {
        w.kind = (ident & 0x80) ? 1 : 0;
    }
    uint8_t settings[256] = {};
    SleepMs(20);
    uint8_t length = 0;
    // A length of 0 is treated as a failure too. Otherwise it would make the read of the following
    // block one of length 0, which ReadBlock refuses.
    if (read(0x3100, 0, 1, &length) != kExchangeDone || length == 0) {
        w.failure = "Error loading main settings";
        return w;
    }
    SleepMs(20);
    if (read(0x3101, 0, length, settings) != kExchangeDone) {
        w.failure = "Error loading main settings";
        return w;
    }
    // Only kinds 0 and 1 end the main settings with a checksum byte, computed over the length − 1
    // bytes before it.
    if (w.kind != 2 && FrameChecksum(settings, length - 1) != settings[length - 1]) {
        w.failure = "Warning! Wrong CRC in main settings";
        return w;
    }
    // Offsets within the main settings, indexed by kind: the nozzle count, the side count and side
    // 0's address.
    const int nozzleAt[3] = {5, 4, 10};
    const int sideAt[3] = {6, 5, 9};
    const int side0At[3] = {1, 2, 3};
    w.nozzleTotal = settings[nozzleAt[w.kind]];
    // Only side 0 is read here; the choice of another side is the window's own business.
    if (settings[sideAt[w.kind]] > 1 && settings[side0At[w.kind]] != address) {
        w.failure = "not side 0";
        return w;
    }
    // A nozzle count of 0 is read as one nozzle.
    if (w.nozzleTotal == 0)
        w.nozzleTotal = 1;

    uint8_t counter[6] = {};
    // The common counter is bytes 1–2 of the six-byte block at (0x40 + side) × 256, low byte
    // first. A failed read leaves it at 0 without failing the whole read.
    if (read((0x40 + w.sideIndex) * 256, 0, 6, counter) == kExchangeDone)
        w.commonCounter = static_cast<uint16_t>(counter[1] | counter[2] << 8);
    for (int i = 0; i < w.nozzleTotal && i < 8; ++i) {
        uint8_t record[19] = {};
        const bool k2 = w.kind == 2;
        // Kind 2 spaces its nozzle records two pages apart and interleaves the sides. Kinds 0 and
        // 1 place each side's records one after another. For example, nozzle 3 on side 0 is at
        // 0x1600 for kind 2 and at 0x1300 otherwise.
        const uint32_t at = k2 ? (0x10 + 2 * i + w.sideIndex) * 256 : (0x10 + i + w.nozzleTotal * w.sideIndex) * 256;
        if (read(at, 0, k2 ? 15 : 19, record) != kExchangeDone) {
            w.coefficients[i] = -1;
            continue;
        }
        const uint32_t low = record[0] | record[1] << 8 | record[2] << 16 | static_cast<uint32_t>(record[3]) << 24;
        // The coefficient is a 32.32 fixed-point value: the whole part comes from byte 11 (kind 2)
        // or byte 4, and the fraction from the first four bytes, low byte first. A whole part of 1
        // with a fraction of 0x20000000 gives 1.125.
        w.coefficients[i] = (record[k2 ? 11 : 4] * 4294967296.0 + low) / 4294967296.0;
        // Kind 2 keeps the nozzle's counter in bytes 12–13 and kind 1 in bytes 17–18, both low
        // byte first; kind 0 has none, so 0 is kept.
        w.counters[i] = k2 ? (record[12] | record[13] << 8) : w.kind == 1 ? (record[17] | record[18] << 8) : 0;
    }
    uint8_t password[16] = {};
    (void)read(w.kind == 2 ? 0x02 : 0x5300, w.kind == 2 ? 2 : 0, 16, password);
    // The password field counts as present unless all 16 bytes read are 0x11. A failed read leaves
    // zeros, which count as present too.
    w.passwordField = !IsFilledWith(password, 16, 0x11);
    return w;
}

class ReadSettingsTest : public prototest::WireTest, public ::testing::WithParamInterface<int> {};

TEST_P(ReadSettingsTest, WholeReadOfTheControllerSettings)
{
    // Each kind's default controller gets five nozzles with coefficients 1.0 + 0.125 × i and
    // counters 10 + i, so every record read can be checked against a distinct value.
    const int kind = GetParam();
    sim::ControllerConfig config = sim::DefaultConfig(kind);
    config.nozzles = 5;
    for (int i = 0; i < 5; ++i) {
        config.nozzle[0][i].coefficient = 1.0 + 0.125 * i;
        config.nozzle[0][i].changeCounter = static_cast<uint16_t>(10 + i);
    }
    config.commonCounter[0] = 321;
    Connect(config);
    const uint64_t mark = Mark();

    const WindowRead w = ReadSettingsLikeWindow(*trk, line->port, 1);
    ASSERT_EQ(w.failure, "");
    EXPECT_EQ(w.kind, kind);
    EXPECT_EQ(w.nozzleTotal, 5);
    EXPECT_EQ(w.sideIndex, 0);
    EXPECT_EQ(w.commonCounter, 321);
    EXPECT_EQ(w.diagnostics, kind == 2 ? "HIA-2.07 " : "");
    EXPECT_TRUE(w.passwordField);
    for (int i = 0; i < 5; ++i) {
        EXPECT_DOUBLE_EQ(w.coefficients[i], Sim().WithController([&](sim::Controller& c) { return c.Coefficient(0, i); }))
            << i;
        EXPECT_EQ(w.counters[i], kind == 0 ? 0 : 10 + i) << i;
    }

    // The identification byte is the first request: channel 2, address 0x24, one byte.
    const auto exchanges = line->Since(mark);
    ASSERT_FALSE(exchanges.empty());
    EXPECT_EQ(exchanges[0].raw, Join(Select(0x01, 0x4A), Sealed({0x00, 0x00, 0x00, 0x00, 0x24, 0x00, 0x01})));
    std::vector<uint32_t> reads;
    for (const sim::Exchange& e : exchanges) {
        if (e.type == sim::ExchangeType::BlockRead)
            reads.push_back(e.blockAddress);
        // Every exchange of the whole read must have got a reply, not only the block reads.
        EXPECT_EQ(e.reply.size() > 0, true) << sim::Describe(e);
    }
    // The block read addresses in order: identification, length, main settings, common counter,
    // five nozzle records at each kind's spacing, then the password block.
    const std::vector<uint32_t> expected = kind == 2
        ? std::vector<uint32_t>{0x24, 0x3100, 0x3101, 0x4000, 0x1000, 0x1200, 0x1400, 0x1600, 0x1800, 0x02}
        : std::vector<uint32_t>{0x24, 0x3100, 0x3101, 0x4000, 0x1000, 0x1100, 0x1200, 0x1300, 0x1400, 0x5300};
    EXPECT_EQ(reads, expected);
}

// Runs the whole read once for each kind: 0, 1 and 2.
INSTANTIATE_TEST_SUITE_P(Kinds, ReadSettingsTest, ::testing::Values(0, 1, 2));

// A TCP client port whose connection cannot be made: no request can go out, so every operation ends on its
// first call as one that got no reply (lastError 254), instead of waiting out its time-out for a reply that
// cannot come; no exchange waited, so none settles the line either. A poll ends so too, lastError untouched.
class UnsentRequestTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TickStart();
        PortSystemStart();
        // A client port pointed at a port number with no listener.
        const std::string name = "TCPC_127.0.0.1:" + std::to_string(porttest::UnusedPort());
        ASSERT_EQ(PortOpen(&port, name.c_str()), 0);
        trk = prototest::WindowDispenser(tables, port);
    }
    // Torn down in reverse order of SetUp, so the dispenser goes before the port it uses and the
    // port before the port system.
    void TearDown() override
    {
        trk.reset();
        PortClose(port);
        PortSystemStop();
        TimerClearAll();
        TickStop();
    }

    uint16_t port = 0;
    EngineTables tables;
    std::unique_ptr<UTRKTrk> trk;
};

TEST_F(UnsentRequestTest, EveryOperationEndsAtOnceAsUnanswered)
{
    uint8_t block[16] = {};
    const Bytes data{0x11, 0x22, 0x33};
    const NozzleCommand stop{0, 0, kCommandStop};
    const NozzleCommand preset{0, 10000, kCommandPreset};
    int flag = 7;
    struct Case {
        const char* what;
        std::function<ExchangeResult()> step;
    };
    const Case cases[] = {
        {"ReadBlock", [&] { return trk->ReadBlock(0x24, 2, 1, block); }},
        {"WriteBlock", [&] { return trk->WriteBlock(0x2010, 1, data.data(), 3); }},
        {"WriteBlock of one byte", [&] { return trk->WriteBlock(0x2000, 0, data.data(), 1); }},
        {"ReadStatusBlock", [&] { return trk->ReadStatusBlock(); }},
        {"stop command", [&] { return trk->SendNozzleCommand(1, &stop); }},
        {"preset", [&] { return trk->SendNozzleCommand(1, &preset); }},
        {"TakeRemoteControl", [&] { return trk->TakeRemoteControl(1); }},
        {"ReadNozzleTotal", [&] { return trk->ReadNozzleTotal(0, 1, 0); }},
        {"ReadOptionFlag", [&] { return trk->ReadOptionFlag(&flag); }},
        {"WriteOptionFlag", [&] { return trk->WriteOptionFlag(1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // 0x42 is a sentinel that each failure must replace with kErrorNoReply. The line fault
        // count must stay at 0, and every step counter and timer must be back at rest, with −1 for
        // no timer.
        trk->lastError = 0x42;
        int calls = 0;
        // RunExchange counts its calls through the lambda. One call means the operation ended at
        // once, with no wait for a reply.
        EXPECT_EQ(RunExchange(*trk, [&] {
                      ++calls;
                      return c.step();
                  }),
                  kExchangeTimeout);
        EXPECT_EQ(calls, 1) << "it waited for a reply to a request that never went out";
        EXPECT_EQ(trk->lastError, kErrorNoReply);
        EXPECT_EQ(trk->lineFaults, 0u);
        EXPECT_EQ(trk->exchangeStep, 0);
        EXPECT_EQ(trk->commandStep, 0);
        EXPECT_EQ(trk->exchangeTimer, -1);
        EXPECT_EQ(trk->commandTimer, -1);
    }
    // The failed ReadOptionFlag sets the caller's flag to −1, overwriting its earlier 7.
    EXPECT_EQ(flag, -1);

    trk->lastError = 0x42;
    // A poll request that cannot go out starts no poll timer. Its reply and a whole PollNozzle
    // then end as timed out and mark the link silent with −1, while lastError keeps its sentinel.
    trk->SendPollRequest(2);
    EXPECT_EQ(trk->pollTimer, -1);
    EXPECT_EQ(trk->ReceivePollReply(2), kExchangeTimeout);
    NozzleState out{};
    EXPECT_EQ(PollNozzle(*trk, 2, &out), kExchangeTimeout);
    EXPECT_EQ(trk->linkState, -1);
    EXPECT_EQ(trk->lastError, 0x42);
    EXPECT_EQ(trk->lineFaults, 0u);
}

}  // namespace
