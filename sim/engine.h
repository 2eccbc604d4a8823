// The controller's end of the line without any transport: master bytes in, replies and a transcript out.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "sim/config.h"
#include "sim/controller.h"
#include "sim/frames.h"
#include "sim/transcript.h"

namespace sim {

struct Reply {
    // The exchange it answers.
    uint64_t seq = 0;
    std::vector<uint8_t> bytes;
    // How long after the request the first byte may go out (turnaround plus a scripted delay).
    uint32_t delayMs = 0;
    // Close the line instead of answering; reset: abortively, where the line knows the difference.
    bool hangUp = false;
    bool reset = false;
    // Sent even when the master speaks again first (Fault::deaf).
    bool deaf = false;
};

// Not thread-safe; the simulator locks around it. Time is the caller's millisecond clock, so tests
// can drive it by hand.
class Engine {
public:
    explicit Engine(const ControllerConfig& config, uint32_t nowMs = 0);

    // Bytes from the master, in order as they arrived.
    void Receive(const uint8_t* data, size_t length, uint32_t nowMs);
    // Abandons a frame left incomplete for longer than the frame time-out.
    void Tick(uint32_t nowMs);
    // A new connection on the line: a half-received frame belongs to the old one.
    void ResetLine(uint32_t nowMs);
    bool TakeReply(Reply& out);

    void ScriptFault(const Fault& fault);
    void ClearFaults() { faults.clear(); }
    size_t PendingFaults() const { return faults.size(); }

    const std::deque<Exchange>& Transcript() const { return transcript; }
    // Counted since the start; the transcript itself keeps only the newest entries.
    uint64_t ExchangeCount() const { return nextSeq - 1; }
    uint64_t MalformedCount() const { return malformedCount; }
    void ClearTranscript() { transcript.clear(); }
    // The line dropped `count` bytes of the reply to exchange seq.
    void NoteUnsent(uint64_t seq, size_t count);

    Controller& Model() { return model; }
    const Controller& Model() const { return model; }

    int turnaroundMs;

private:
    enum class Rx { Hunt, Select, IdentByte, Request, Data };

    void Feed(uint8_t b, uint32_t nowMs);
    void OnSelect(uint32_t nowMs);
    void OnRequest(uint32_t nowMs);
    void OnData(uint32_t nowMs);
    void Complete(uint32_t nowMs);
    void Reject(const std::string& problem);
    void FlushStray();
    void Record(Exchange& e);
    // The model's answer; sets e.refusal when it refused.
    std::vector<uint8_t> Answer(Exchange& e, uint32_t nowMs);
    bool TakeFault(const Exchange& e, Fault& out);
    void Spoil(const Fault& f, const Exchange& e, std::vector<uint8_t>& reply) const;
    std::string Meaning(const Exchange& e) const;
    std::string RegionName(int channel, uint32_t address) const;

    Controller model;
    int frameTimeoutMs;
    size_t transcriptLimit;

    Rx rx = Rx::Hunt;
    uint8_t frame[kMaxBlockLength + 1] = {};
    size_t have = 0;
    size_t need = 0;
    uint32_t lastByteMs = 0;
    uint32_t requestDoneMs = 0;
    Exchange cur;
    std::vector<uint8_t> stray;
    uint32_t strayMs = 0;

    std::deque<Fault> faults;
    std::deque<Reply> outbox;
    std::deque<Exchange> transcript;
    uint64_t nextSeq = 1;
    uint64_t malformedCount = 0;
};

}  // namespace sim
