// Frame decoding and answering at the controller's end: every frame checked, every exchange recorded.
#include "sim/engine.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace sim {

namespace {

// Stray bytes are recorded in pieces of at most this many.
constexpr size_t kStrayPiece = 64;
constexpr size_t kMaxGarbage = 1024;
constexpr uint8_t kSpoilMask = 0x5A;

uint32_t Elapsed(uint32_t now, uint32_t since)
{
    uint32_t d = now - since;
    return d > 0x80000000u ? 0 : d;
}

bool IsAckExchange(ExchangeType t)
{
    return t == ExchangeType::BlockWrite || t == ExchangeType::NozzleCommand || t == ExchangeType::Preset;
}

uint32_t DefaultMask(FaultKind k)
{
    switch (k) {
    case FaultKind::Refuse:
        return Mask(ExchangeType::BlockWrite) | Mask(ExchangeType::NozzleCommand) | Mask(ExchangeType::Preset);
    case FaultKind::Drop:
        return Mask(ExchangeType::BlockWrite);
    case FaultKind::WrongChannel:
    case FaultKind::BadBcd:
        return Mask(ExchangeType::PollOne) | Mask(ExchangeType::PollAll) | Mask(ExchangeType::Totals);
    case FaultKind::BadChecksum:
        return Mask(ExchangeType::BlockRead) | Mask(ExchangeType::PollOne) | Mask(ExchangeType::PollAll)
            | Mask(ExchangeType::Totals);
    default:
        return kAnsweredExchanges;
    }
}

__attribute__((format(printf, 1, 2))) std::string Format(const char* fmt, ...)
{
    char buf[192];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return buf;
}

const char* WireCodeName(uint8_t code)
{
    switch (code) {
    case kWireStart: return "start";
    case kWireRelease: return "release remote control";
    case kWireStop: return "stop";
    case kWireTakeRemote: return "take remote control";
    default: return "unknown code";
    }
}

}  // namespace

Engine::Engine(const ControllerConfig& config, uint32_t nowMs)
    : turnaroundMs(config.turnaroundMs),
      model(config, nowMs),
      frameTimeoutMs(config.frameTimeoutMs),
      transcriptLimit(std::max<size_t>(config.transcriptLimit, 1))
{
}

void Engine::ScriptFault(const Fault& fault)
{
    if (fault.kind != FaultKind::None && fault.times != 0)
        faults.push_back(fault);
}

void Engine::Receive(const uint8_t* data, size_t length, uint32_t nowMs)
{
    Tick(nowMs);
    for (size_t i = 0; i < length; ++i)
        Feed(data[i], nowMs);
    // A burst of stray bytes is one entry; the next read starts another.
    FlushStray();
}

void Engine::Tick(uint32_t nowMs)
{
    if (rx == Rx::Hunt || Elapsed(nowMs, lastByteMs) < static_cast<uint32_t>(frameTimeoutMs))
        return;
    if (rx == Rx::Data)
        Reject(Format("data frame incomplete: %u of %u bytes", static_cast<unsigned>(have),
                      static_cast<unsigned>(need)));
    else if (rx == Rx::IdentByte)
        Reject("select with command 0 not followed by a byte");
    else
        Reject(Format("frame incomplete: %u bytes", static_cast<unsigned>(cur.raw.size())));
}

void Engine::ResetLine(uint32_t nowMs)
{
    if (rx != Rx::Hunt)
        Reject("frame cut off by a new connection");
    FlushStray();
    lastByteMs = nowMs;
}

bool Engine::TakeReply(Reply& out)
{
    if (outbox.empty())
        return false;
    out = std::move(outbox.front());
    outbox.pop_front();
    return true;
}

void Engine::NoteUnsent(uint64_t seq, size_t count)
{
    for (auto it = transcript.rbegin(); it != transcript.rend(); ++it) {
        if (it->seq == seq) {
            it->unsent += count;
            return;
        }
    }
}

void Engine::FlushStray()
{
    if (stray.empty())
        return;
    Exchange e;
    e.timeMs = strayMs;
    e.type = ExchangeType::Stray;
    e.raw = std::move(stray);
    e.malformed = true;
    e.problem = Format("%u bytes outside any frame", static_cast<unsigned>(e.raw.size()));
    stray.clear();
    Record(e);
}

void Engine::Reject(const std::string& problem)
{
    if (cur.meaning.empty() && cur.raw.size() >= kSelectSize)
        cur.meaning = Format("%s to 0x%02X", ExchangeTypeName(cur.type), cur.address);
    cur.malformed = true;
    cur.problem = problem;
    Record(cur);
    rx = Rx::Hunt;
    have = 0;
}

void Engine::Feed(uint8_t b, uint32_t nowMs)
{
    lastByteMs = nowMs;
    switch (rx) {
    case Rx::Hunt:
        if (b != kSelectStart) {
            if (stray.empty())
                strayMs = nowMs;
            stray.push_back(b);
            if (stray.size() >= kStrayPiece)
                FlushStray();
            return;
        }
        FlushStray();
        cur = Exchange();
        cur.timeMs = nowMs;
        cur.raw.push_back(b);
        rx = Rx::Select;
        return;
    case Rx::Select:
        cur.raw.push_back(b);
        if (cur.raw.size() == kSelectSize)
            OnSelect(nowMs);
        return;
    case Rx::IdentByte:
        cur.raw.push_back(b);
        if (b == kIdentRequest) {
            rx = Rx::Hunt;
            Complete(nowMs);
            return;
        }
        Reject(Format("select with command 0 followed by 0x%02X, not '1' (the older handshake is not spoken)", b));
        // The master may have started over with a new select.
        if (b == kSelectStart)
            Feed(b, nowMs);
        return;
    case Rx::Request:
        cur.raw.push_back(b);
        frame[have++] = b;
        if (have == kRequestSize)
            OnRequest(nowMs);
        return;
    case Rx::Data:
        cur.raw.push_back(b);
        frame[have++] = b;
        if (have == need)
            OnData(nowMs);
        return;
    }
}

void Engine::OnSelect(uint32_t nowMs)
{
    const uint8_t* s = cur.raw.data();
    if (ChecksumByte(s, 3) != s[3]) {
        const uint8_t again[3] = {s[1], s[2], s[3]};
        cur.type = ExchangeType::Select;
        cur.meaning = "select";
        Reject(Format("select checksum 0x%02X, expected 0x%02X", s[3], ChecksumByte(s, 3)));
        // The 0x60 may have been noise: a frame may start in what followed it. Bytes before such a
        // start belong to the rejected frame.
        const uint8_t* start = std::find(again, again + 3, kSelectStart);
        for (const uint8_t* p = start; p < again + 3; ++p)
            Feed(*p, nowMs);
        return;
    }
    cur.address = s[1];
    cur.command = s[2];
    cur.side = model.SideOfAddress(cur.address);
    const uint8_t c = cur.command;
    have = 0;
    if (c == kCmdIdent) {
        cur.type = ExchangeType::Ident;
        rx = Rx::IdentByte;
        return;
    }
    rx = Rx::Hunt;
    switch (c & 0xF0) {
    case kCmdNozzle:
        cur.type = ExchangeType::NozzleCommand;
        cur.channel = c & 0x0F;
        rx = Rx::Request;
        return;
    case kCmdWrite:
        cur.type = (c & 0x08) ? ExchangeType::BlockRead : ExchangeType::BlockWrite;
        cur.channel = c & 0x07;
        rx = Rx::Request;
        return;
    case kCmdPreset:
        cur.type = ExchangeType::Preset;
        cur.channel = c & 0x0F;
        rx = Rx::Request;
        return;
    case kCmdTotals:
        cur.type = ExchangeType::Totals;
        cur.channel = c & 0x0F;
        Complete(nowMs);
        return;
    case kCmdPollOne:
        cur.type = c == kCmdPollAll ? ExchangeType::PollAll : ExchangeType::PollOne;
        cur.channel = c == kCmdPollAll ? 0 : c & 0x0F;
        Complete(nowMs);
        return;
    default:
        if (c == kCmdStatus) {
            cur.type = ExchangeType::Status;
            Complete(nowMs);
            return;
        }
        cur.type = ExchangeType::Unknown;
        cur.meaning = Format("select 0x%02X command 0x%02X", cur.address, c);
        Reject(Format("unknown select command 0x%02X", c));
        return;
    }
}

void Engine::OnRequest(uint32_t nowMs)
{
    const uint8_t* f = frame;
    rx = Rx::Hunt;
    if (ChecksumByte(f, 7) != f[7]) {
        Reject(Format("request frame checksum 0x%02X, expected 0x%02X", f[7], ChecksumByte(f, 7)));
        return;
    }
    switch (cur.type) {
    case ExchangeType::BlockRead:
    case ExchangeType::BlockWrite: {
        const bool write = cur.type == ExchangeType::BlockWrite;
        cur.blockAddress = GetBlockAddress(f + 2);
        cur.length = f[6];
        if (f[0] != (write ? kRequestWrite : kRequestRead)) {
            Reject(Format("request frame byte 0 is 0x%02X after a %s select", f[0], write ? "write" : "read"));
            return;
        }
        if (f[1] != 0 || (!write && f[5] != 0)) {
            Reject("request frame bytes 1 and 5 (read) must be 0");
            return;
        }
        if (cur.length == 0) {
            Reject("block length 0");
            return;
        }
        if (!write) {
            Complete(nowMs);
            return;
        }
        cur.data.push_back(f[5]);
        if (cur.length == 1) {
            Complete(nowMs);
            return;
        }
        requestDoneMs = nowMs;
        need = static_cast<size_t>(cur.length);
        have = 0;
        rx = Rx::Data;
        return;
    }
    case ExchangeType::NozzleCommand: {
        if (f[0] != cur.channel) {
            Reject(Format("frame channel %u differs from the select's %u", f[0], static_cast<unsigned>(cur.channel)));
            return;
        }
        const int64_t amount = GetBcd(f + 3, 4);
        if (amount < 0) {
            Reject("amount digits are not BCD");
            return;
        }
        cur.code = f[1];
        cur.flag = f[2];
        cur.amountMl = static_cast<uint32_t>(amount) * 10u;
        Complete(nowMs);
        return;
    }
    case ExchangeType::Preset: {
        if (f[0] != cur.channel || f[1] != 0 || f[6] != 0) {
            Reject("preset frame: channel differs from the select's, or byte 1 or 6 not 0");
            return;
        }
        const int64_t amount = GetBcd(f + 2, 3);
        if (amount < 0) {
            Reject("amount digits are not BCD");
            return;
        }
        cur.amountMl = static_cast<uint32_t>(amount) * 10u;
        cur.extra = f[5];
        Complete(nowMs);
        return;
    }
    default:
        Reject("request frame after a select that takes none");
        return;
    }
}

void Engine::OnData(uint32_t nowMs)
{
    rx = Rx::Hunt;
    cur.dataGapMs = Elapsed(nowMs, requestDoneMs);
    const uint8_t expected = ChecksumByte(frame, need - 1);
    if (frame[need - 1] != expected) {
        Reject(Format("data frame checksum 0x%02X, expected 0x%02X", frame[need - 1], expected));
        return;
    }
    cur.data.insert(cur.data.end(), frame, frame + need - 1);
    Complete(nowMs);
}

void Engine::Complete(uint32_t nowMs)
{
    rx = Rx::Hunt;
    Exchange& e = cur;
    e.meaning = Meaning(e);
    if (!e.Addressed()) {
        Record(e);
        return;
    }
    Fault fault;
    const bool faulty = TakeFault(e, fault);
    if (faulty)
        e.fault = fault.kind;
    Reply reply;
    reply.delayMs = static_cast<uint32_t>(turnaroundMs);
    if (faulty && (fault.kind == FaultKind::NoReply || fault.kind == FaultKind::HangUp)) {
        reply.hangUp = fault.kind == FaultKind::HangUp;
        reply.reset = reply.hangUp && fault.value > 0;
    } else if (faulty && fault.kind == FaultKind::Refuse && IsAckExchange(e.type)) {
        e.refusal = static_cast<uint8_t>(fault.value < 0 ? kCodeWrongPassword : fault.value);
        model.Refused(e.refusal);
        const bool twoBytes = e.type == ExchangeType::BlockWrite && e.length == 1;
        reply.bytes.assign(twoBytes ? 2 : 1, kRefuse);
    } else if (faulty && fault.kind == FaultKind::Drop && e.type == ExchangeType::BlockWrite) {
        // Acknowledged as any accepted write is, but the memory keeps what it held.
        reply.bytes.assign(e.length == 1 ? 2 : 1, kAccept);
    } else {
        reply.bytes = Answer(e, nowMs);
        if (faulty)
            Spoil(fault, e, reply.bytes);
        if (faulty && fault.kind == FaultKind::Late) {
            reply.delayMs += static_cast<uint32_t>(fault.value < 0 ? 1500 : fault.value);
            reply.deaf = fault.deaf;
        }
    }
    e.reply = reply.bytes;
    Record(e);
    reply.seq = e.seq;
    if (!reply.bytes.empty() || reply.hangUp)
        outbox.push_back(std::move(reply));
}

std::vector<uint8_t> Engine::Answer(Exchange& e, uint32_t nowMs)
{
    std::vector<uint8_t> r;
    switch (e.type) {
    case ExchangeType::Ident: {
        const std::string& text = model.Config().identText;
        r.assign(text.begin(), text.end());
        break;
    }
    case ExchangeType::BlockRead:
        r.resize(static_cast<size_t>(e.length) + 1);
        model.Read(e.channel, e.blockAddress, r.data(), static_cast<size_t>(e.length), nowMs);
        r.back() = ChecksumByte(r.data(), static_cast<size_t>(e.length));
        break;
    case ExchangeType::BlockWrite: {
        e.refusal = model.Write(e.side, e.channel, e.blockAddress, e.data.data(), e.data.size(), nowMs);
        // A one-byte write is answered with two bytes; the master does not look at them.
        r.assign(e.length == 1 ? 2 : 1, e.refusal ? kRefuse : kAccept);
        break;
    }
    case ExchangeType::NozzleCommand:
        e.refusal = model.Command(e.side, e.channel, e.code, e.amountMl, nowMs);
        r.assign(1, e.refusal ? kRefuse : kAccept);
        break;
    case ExchangeType::Preset:
        e.refusal = model.Preset(e.side, e.channel, e.amountMl, e.extra);
        r.assign(1, e.refusal ? kRefuse : kAccept);
        break;
    case ExchangeType::PollOne:
        r.resize(kPollRecordSize);
        // No such nozzle: silence, as from a controller that has no such channel.
        if (!model.PollRecord(e.side, e.channel, r.data(), nowMs))
            r.clear();
        break;
    case ExchangeType::PollAll:
        r.resize(kPollRecordSize * static_cast<size_t>(model.NozzleCount()));
        for (int i = 0; i < model.NozzleCount(); ++i)
            model.PollRecord(e.side, i + 1, r.data() + kPollRecordSize * static_cast<size_t>(i), nowMs);
        break;
    case ExchangeType::Status:
        r.resize(kStatusBlockSize);
        model.StatusBlock(r.data());
        break;
    case ExchangeType::Totals:
        r.resize(kTotalsSize);
        if (!model.Totals(e.side, e.channel, r.data(), nowMs))
            r.clear();
        break;
    default:
        break;
    }
    if (e.refusal)
        model.Refused(e.refusal);
    return r;
}

bool Engine::TakeFault(const Exchange& e, Fault& out)
{
    const bool block = e.type == ExchangeType::BlockRead || e.type == ExchangeType::BlockWrite;
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        const uint32_t mask = it->on ? it->on : DefaultMask(it->kind);
        if (!(mask & Mask(e.type)))
            continue;
        if (it->blockAddress >= 0 && (!block || e.blockAddress != static_cast<uint64_t>(it->blockAddress)))
            continue;
        if (it->skip > 0) {
            --it->skip;
            continue;
        }
        out = *it;
        if (it->times > 0 && --it->times == 0)
            faults.erase(it);
        return true;
    }
    return false;
}

void Engine::Spoil(const Fault& f, const Exchange& e, std::vector<uint8_t>& r) const
{
    if (r.empty() && f.kind != FaultKind::Garbage)
        return;
    const bool polled = e.type == ExchangeType::PollOne || e.type == ExchangeType::PollAll;
    // The record (poll) or block (totals) the fault aims at.
    size_t start = 0, size = r.size();
    if (polled) {
        const size_t records = r.size() / kPollRecordSize;
        start = static_cast<size_t>(std::clamp(f.record, 0, static_cast<int>(records) - 1)) * kPollRecordSize;
        size = kPollRecordSize;
    }
    uint8_t* rec = r.data() + start;
    const bool framed = polled || e.type == ExchangeType::Totals;
    switch (f.kind) {
    case FaultKind::Truncate: {
        const size_t keep = f.value < 0 ? r.size() - 1 : std::min(r.size(), static_cast<size_t>(f.value));
        r.resize(keep);
        break;
    }
    case FaultKind::BadChecksum:
        rec[size - 1] ^= kSpoilMask;
        break;
    case FaultKind::WrongChannel:
        if (framed) {
            rec[0] = static_cast<uint8_t>(f.value < 0 ? 9 : f.value);
            rec[size - 1] = ChecksumByte(rec, size - 1);
        }
        break;
    case FaultKind::BadBcd:
        // Volume 00 12 34 becomes 00 12 3A; the checksum stays right so only the digits are wrong.
        if (framed) {
            rec[5] = static_cast<uint8_t>((rec[5] & 0xF0) | 0x0A);
            rec[size - 1] = ChecksumByte(rec, size - 1);
        }
        break;
    case FaultKind::Garbage: {
        static const uint8_t kPattern[4] = {0xA5, 0x5A, 0xC3, 0x3C};
        const size_t n = f.value < 0 ? 4 : std::min(static_cast<size_t>(f.value), kMaxGarbage);
        for (size_t i = 0; i < n; ++i)
            r.push_back(kPattern[i % 4]);
        break;
    }
    default:
        break;
    }
}

void Engine::Record(Exchange& e)
{
    e.seq = nextSeq++;
    if (e.malformed)
        ++malformedCount;
    if (e.meaning.empty())
        e.meaning = ExchangeTypeName(e.type);
    transcript.push_back(e);
    while (transcript.size() > transcriptLimit)
        transcript.pop_front();
}

std::string Engine::RegionName(int channel, uint32_t address) const
{
    const int kind = model.Kind();
    if (channel == kKind2Channel && address == kIdentByteAddress)
        return "identification byte";
    if (channel == 0 && address == kSettingsLengthAddress)
        return "main settings length";
    if (channel == 0 && address == kSettingsLengthAddress + 1)
        return "main settings";
    if (channel == 0 && address == kCommandRegister)
        return "command register";
    if (channel == model.PasswordStateChannel() && address == model.PasswordStateAddress())
        return "password state";
    if (kind != 2 && channel == 0 && address == kPasswordAddress)
        return "password";
    if (kind == 2 && channel == kKind2Channel && address == kPasswordAddressK2)
        return "password";
    if (kind == 2 && channel == kKind2Channel && address == kCoefficientCommandK2)
        return "coefficient command";
    if (kind == 2 && channel == kKind2Channel && address == kDiagnosticsAddressK2)
        return "diagnostics";
    for (int s = 0; s < model.SideCount() && channel == 0; ++s) {
        if (address == model.CommonCounterAddress(s))
            return "common counter record, side " + std::to_string(s);
        if (address == model.CommonCounterAddress(s) + 1)
            return "common counter, side " + std::to_string(s);
        for (int i = 0; i < model.NozzleCount(); ++i) {
            if (address == model.NozzleRecordAddress(s, i))
                return "nozzle record " + std::to_string(i) + ", side " + std::to_string(s);
        }
    }
    return "";
}

std::string Engine::Meaning(const Exchange& e) const
{
    std::string m;
    switch (e.type) {
    case ExchangeType::Ident:
        m = "identification request";
        break;
    case ExchangeType::BlockRead:
    case ExchangeType::BlockWrite: {
        m = Format("%s 0x%06X ch%d len %d", e.type == ExchangeType::BlockRead ? "read" : "write",
                   static_cast<unsigned>(e.blockAddress), e.channel, e.length);
        const std::string region = RegionName(e.channel, e.blockAddress);
        if (!region.empty())
            m += " (" + region + ")";
        if (e.type == ExchangeType::BlockWrite)
            m += ": " + HexBytes(e.data);
        break;
    }
    case ExchangeType::NozzleCommand:
        m = Format("nozzle ch%u code 0x%02X flag %u amount %u ml", static_cast<unsigned>(e.channel), e.code, e.flag,
                   e.amountMl);
        m += std::string(" (") + WireCodeName(e.code) + ")";
        break;
    case ExchangeType::Preset:
        m = Format("preset ch%u amount %u ml extra %u", static_cast<unsigned>(e.channel), e.amountMl, e.extra);
        break;
    case ExchangeType::PollOne:
        m = Format("poll ch%u", static_cast<unsigned>(e.channel));
        break;
    case ExchangeType::PollAll:
        m = "poll all";
        break;
    case ExchangeType::Status:
        m = "status block";
        break;
    case ExchangeType::Totals:
        m = Format("totals ch%u", static_cast<unsigned>(e.channel));
        break;
    default:
        m = ExchangeTypeName(e.type);
        break;
    }
    if (!e.Addressed())
        m = Format("to 0x%02X (not ours): ", e.address) + m;
    return m;
}

}  // namespace sim
