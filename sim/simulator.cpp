// The simulator's thread-safe face: transcript, faults and model access under one lock.
#include <chrono>

#include "sim/sim.h"

namespace sim {

uint32_t ClockMs()
{
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void Simulator::SetLineTiming(int newBaud, int turnaroundMs)
{
    baud = newBaud < 0 ? 0 : newBaud;
    std::lock_guard<std::mutex> guard(mutex);
    engine.turnaroundMs = turnaroundMs < 0 ? 0 : turnaroundMs;
}

void Simulator::ScriptFault(const Fault& fault)
{
    std::lock_guard<std::mutex> guard(mutex);
    engine.ScriptFault(fault);
}

void Simulator::ClearFaults()
{
    std::lock_guard<std::mutex> guard(mutex);
    engine.ClearFaults();
}

size_t Simulator::PendingFaults() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return engine.PendingFaults();
}

std::vector<Exchange> Simulator::Transcript() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return {engine.Transcript().begin(), engine.Transcript().end()};
}

std::vector<Exchange> Simulator::TranscriptSince(uint64_t seq) const
{
    std::lock_guard<std::mutex> guard(mutex);
    std::vector<Exchange> v;
    for (const Exchange& e : engine.Transcript()) {
        if (e.seq > seq)
            v.push_back(e);
    }
    return v;
}

std::vector<Exchange> Simulator::Malformed() const
{
    std::lock_guard<std::mutex> guard(mutex);
    std::vector<Exchange> v;
    for (const Exchange& e : engine.Transcript()) {
        if (e.malformed)
            v.push_back(e);
    }
    return v;
}

uint64_t Simulator::ExchangeCount() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return engine.ExchangeCount();
}

uint64_t Simulator::MalformedCount() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return engine.MalformedCount();
}

void Simulator::ClearTranscript()
{
    std::lock_guard<std::mutex> guard(mutex);
    engine.ClearTranscript();
}

bool Simulator::WaitForExchanges(uint64_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> guard(mutex);
    return recorded.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                             [&] { return engine.ExchangeCount() >= count; });
}

std::vector<uint8_t> Simulator::ReadMemory(int channel, uint32_t address, size_t length)
{
    std::vector<uint8_t> bytes(length);
    WithController([&](Controller& c) { c.Read(channel, address, bytes.data(), length, ClockMs()); });
    return bytes;
}

void Simulator::StoreMemory(int channel, uint32_t address, const std::vector<uint8_t>& bytes)
{
    WithController([&](Controller& c) { c.Store(channel, address, bytes.data(), bytes.size()); });
}

Nozzle Simulator::NozzleState(int side, int index)
{
    return WithController([&](Controller& c) {
        const Nozzle* n = c.NozzleAt(side, index);
        return n ? *n : Nozzle();
    });
}

void Simulator::SetNozzle(int side, int index, uint8_t phase, uint32_t volumeMl, uint32_t doseMl)
{
    WithController([&](Controller& c) { c.SetNozzle(side, index, phase, volumeMl, doseMl, ClockMs()); });
}

void Simulator::SetSettingsKey(bool on)
{
    WithController([&](Controller& c) { c.settingsKey = on; });
}

}  // namespace sim
