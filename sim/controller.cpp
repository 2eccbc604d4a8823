// The controller model: its parameter memory laid out by kind, the registers a write acts on, and fillings.
#include "sim/controller.h"

#include <algorithm>
#include <cmath>

#include "sim/frames.h"

namespace sim {

namespace {

// Typical main settings lengths; the fields the tool reads sit in the first eleven bytes.
constexpr size_t kDefaultSettingsLength[3] = {16, 32, 40};

// Elapsed time on a wrapping millisecond clock; a clock that ran backwards counts as no time.
uint32_t Elapsed(uint32_t now, uint32_t since)
{
    uint32_t d = now - since;
    return d > 0x80000000u ? 0 : d;
}

void PutLe16(uint8_t* out, unsigned v)
{
    out[0] = static_cast<uint8_t>(v);
    out[1] = static_cast<uint8_t>(v >> 8);
}

void PutLe32(uint8_t* out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t GetLe32(const uint8_t* in)
{
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 | static_cast<uint32_t>(in[2]) << 16
        | static_cast<uint32_t>(in[3]) << 24;
}

// A 40-bit coefficient from a shown value, rounded and kept in range.
uint64_t Raw40(double value)
{
    double r = std::floor(value * 4294967296.0 + 0.5);
    if (!(r > 0))
        return 0;
    if (r > 1099511627775.0)
        return 1099511627775ull;
    return static_cast<uint64_t>(r);
}

// Whatever the caller passed, the layout arithmetic must stay inside its tables and pages.
ControllerConfig Clamped(ControllerConfig c)
{
    c.kind = std::clamp(c.kind, 0, 2);
    c.sides = std::clamp(c.sides, 1, c.kind == 0 ? kMaxSides : 2);
    c.nozzles = std::clamp(c.nozzles, 0, kMaxNozzles);
    if (c.kind != 2)
        c.nozzles = std::min(c.nozzles, 32 / c.sides);
    c.identByte = std::clamp(c.identByte, -1, 255);
    if (c.mainSettingsLength != 0)
        c.mainSettingsLength = std::clamp(c.mainSettingsLength, c.kind == 2 ? 11 : 8, 255);
    return c;
}

}  // namespace

uint8_t Nozzle::Status() const
{
    uint8_t s = kStatusBase;
    if (remote)
        s |= kStatusRemote;
    if (Active())
        s |= kStatusActive;
    return s;
}

uint8_t Nozzle::Flags2() const
{
    if (Active())
        return 0x40;
    if (phase == kPhaseStopped)
        return 0x41;
    if (phase >= kPhaseDoseReached)
        return 0x80;
    return 0x00;
}

Controller::Controller(const ControllerConfig& cfg, uint32_t nowMs)
    : settingsKey(cfg.settingsKey), pressure(cfg.pressure), massFlow(cfg.massFlow), config(Clamped(cfg))
{
    for (int s = 0; s < kMaxSides; ++s) {
        for (int i = 0; i < kMaxNozzles; ++i) {
            const NozzleConfig& nc = config.nozzle[s][i];
            Nozzle& n = nozzles[s][i];
            n.phase = nc.phase;
            n.remote = nc.remote;
            n.volumeMl = nc.volumeMl;
            n.sinceVolumeMl = nc.volumeMl;
            // A delivery configured as under way runs on to the tool's usual test dose.
            n.doseMl = n.Active() ? std::max<uint32_t>(nc.volumeMl, 10000) : nc.volumeMl;
            n.flowMlPerSecond = nc.flowMlPerSecond;
            n.totalMl = nc.totalMl;
            n.sinceMs = nowMs;
        }
    }
    BuildMemory();
}

uint8_t Controller::IdentByte() const
{
    if (config.identByte >= 0)
        return static_cast<uint8_t>(config.identByte);
    static const uint8_t kByKind[3] = {0x05, 0x85, 0x25};
    return kByKind[config.kind];
}

size_t Controller::MainSettingsLength() const
{
    return config.mainSettingsLength ? static_cast<size_t>(config.mainSettingsLength)
                                     : kDefaultSettingsLength[config.kind];
}

uint32_t Controller::NozzleRecordAddress(int side, int index) const
{
    // Kinds 0 and 1 number the nozzles of all sides in one run; kind 2 interleaves two sides.
    if (config.kind == 2)
        return static_cast<uint32_t>(0x10 + 2 * index + side) << 8;
    return static_cast<uint32_t>(0x10 + index + config.nozzles * side) << 8;
}

void Controller::BuildMemory()
{
    uint8_t ident = IdentByte();
    Store(kKind2Channel, kIdentByteAddress, &ident, 1);

    const size_t length = MainSettingsLength();
    uint8_t block[256] = {};
    block[0] = static_cast<uint8_t>(0x10 + config.kind);
    const uint8_t nozzleCount = static_cast<uint8_t>(config.nozzles);
    const uint8_t sideCount = static_cast<uint8_t>(config.sides);
    switch (config.kind) {
    case 0:
        for (int k = 0; k < config.sides; ++k)
            block[1 + k] = config.addresses[k];
        block[5] = nozzleCount;
        block[6] = sideCount;
        break;
    case 1:
        block[2] = config.addresses[0];
        block[3] = config.sides > 1 ? config.addresses[1] : 0;
        block[4] = nozzleCount;
        block[5] = sideCount;
        break;
    default:
        block[3] = config.addresses[0];
        block[4] = config.sides > 1 ? config.addresses[1] : 0;
        block[9] = sideCount;
        block[10] = nozzleCount;
        break;
    }
    if (config.kind != 2)
        block[length - 1] = ChecksumByte(block, length - 1);
    uint8_t len = static_cast<uint8_t>(length);
    Store(0, kSettingsLengthAddress, &len, 1);
    Store(0, kSettingsLengthAddress + 1, block, length);

    for (int s = 0; s < config.sides; ++s) {
        uint8_t counter[kCommonCounterSize] = {0, 0, 0, config.day, config.month, config.year};
        PutLe16(counter + 1, config.commonCounter[s]);
        Store(0, CommonCounterAddress(s), counter, sizeof counter);

        for (int i = 0; i < config.nozzles; ++i) {
            const NozzleConfig& nc = config.nozzle[s][i];
            const uint64_t a = Raw40(nc.coefficient);
            uint8_t rec[kNozzleRecordSize] = {};
            PutLe32(rec, static_cast<uint32_t>(a));
            if (config.kind == 2) {
                rec[11] = static_cast<uint8_t>(a >> 32);
                PutLe16(rec + 12, nc.changeCounter);
            } else {
                const uint64_t b = Raw40(nc.coefficient * nc.ratioB);
                rec[4] = static_cast<uint8_t>(a >> 32);
                PutLe32(rec + 5, static_cast<uint32_t>(b));
                rec[9] = static_cast<uint8_t>(b >> 32);
                PutLe32(rec + 10, static_cast<uint32_t>(b) - static_cast<uint32_t>(a));
                PutLe16(rec + 14, nc.pulsesPerLitre);
                PutLe16(rec + 17, nc.changeCounter);
            }
            Store(0, NozzleRecordAddress(s, i), rec, NozzleRecordSize());
        }
    }

    uint8_t state[kPasswordStateSize];
    std::fill(std::begin(state), std::end(state), uint8_t{0x11});
    if (config.passwordRequired) {
        std::fill(std::begin(state), std::end(state), uint8_t{0});
        state[0] = 0x02;
    }
    Store(PasswordStateChannel(), PasswordStateAddress(), state, sizeof state);
}

int Controller::SideOfAddress(uint8_t address) const
{
    for (int s = 0; s < config.sides; ++s) {
        if (config.addresses[s] == address)
            return s;
    }
    if (address == 0xF0 && config.answerBroadcast)
        return 0;
    return -1;
}

uint8_t Controller::Peek(int channel, uint32_t address) const
{
    auto it = memory.find(Key(channel, address));
    return it == memory.end() ? 0 : it->second;
}

void Controller::Store(int channel, uint32_t address, const uint8_t* data, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        memory[Key(channel, address + static_cast<uint32_t>(i))] = data[i];
}

void Controller::Read(int channel, uint32_t address, uint8_t* out, size_t length, uint32_t nowMs)
{
    for (size_t i = 0; i < length; ++i)
        out[i] = Peek(channel, address + static_cast<uint32_t>(i));
    if (config.kind != 2 || channel != kKind2Channel)
        return;
    // The diagnostics block is live: measured, not stored.
    Advance(nowMs);
    uint8_t diag[kDiagnosticsSize];
    Diagnostics(diag);
    for (size_t i = 0; i < length; ++i) {
        uint32_t a = (address + static_cast<uint32_t>(i)) & 0xFFFFFF;
        if (a >= kDiagnosticsAddressK2 && a < kDiagnosticsAddressK2 + kDiagnosticsSize)
            out[i] = diag[a - kDiagnosticsAddressK2];
    }
}

void Controller::Diagnostics(uint8_t* block) const
{
    std::fill(block, block + kDiagnosticsSize, uint8_t{0});
    for (int s = 0; s < config.sides && s < 2; ++s) {
        bool filling = false;
        for (int i = 0; i < config.nozzles; ++i)
            filling = filling || nozzles[s][i].phase == kPhaseFilling;
        PutLe16(block + 8 + 2 * s, pressure[s]);
        PutLe16(block + 20 + 2 * s, filling ? massFlow[s] : 0);
    }
}

bool Controller::PasswordNeeded() const
{
    return (Peek(PasswordStateChannel(), PasswordStateAddress()) & 0x02) != 0;
}

uint8_t Controller::EnterPassword(const uint8_t* data, size_t length)
{
    if (length != 2)
        return kCodeRejected;
    if (passwordLocked)
        return kCodeLocked;
    // Kinds 0 and 1 take the four digits as two numbers of two digits; kind 2 one 16-bit number.
    const bool k2 = config.kind == 2;
    const bool wellFormed = k2 || (data[0] < 100 && data[1] < 100);
    const unsigned value = k2 ? (data[0] | data[1] << 8) : data[0] * 100u + data[1];
    if (!wellFormed || value != config.password) {
        passwordAccepted = false;
        ++wrongPasswords;
        if (config.passwordTries > 0 && wrongPasswords >= config.passwordTries)
            passwordLocked = true;
        return kCodeWrongPassword;
    }
    passwordAccepted = true;
    wrongPasswords = 0;
    return 0;
}

uint8_t Controller::CoefficientCommand(int side, const uint8_t* data, size_t length)
{
    if (length != 6 || data[0] < 1 || data[0] > config.nozzles)
        return kCodeRejected;
    const unsigned value = data[1] | data[2] << 8;  // thousandths of the entered correction
    if (value == 0)
        return kCodeRejected;
    const int index = data[0] - 1;
    const uint32_t at = NozzleRecordAddress(side, index);
    uint8_t rec[kNozzleRecordSizeK2];
    for (size_t i = 0; i < sizeof rec; ++i)
        rec[i] = Peek(0, at + static_cast<uint32_t>(i));
    // The same rule the tool applies itself on older kinds: an entered 10 keeps the coefficient.
    const uint64_t a = static_cast<uint64_t>(rec[11]) << 32 | GetLe32(rec);
    const uint64_t scaled = (a * value + 5000) / 10000;
    if (scaled > 0xFFFFFFFFFFull)
        return kCodeRejected;
    PutLe32(rec, static_cast<uint32_t>(scaled));
    rec[11] = static_cast<uint8_t>(scaled >> 32);
    const unsigned counter = rec[12] | rec[13] << 8;
    PutLe16(rec + 12, std::min(counter + 1, 0xFFFFu));
    Store(0, at, rec, sizeof rec);

    // Kind 2 keeps its own common change counter and stamps it with the command's date.
    uint8_t common[kCommonCounterSize];
    for (size_t i = 0; i < sizeof common; ++i)
        common[i] = Peek(0, CommonCounterAddress(side) + static_cast<uint32_t>(i));
    const unsigned cc = common[1] | common[2] << 8;
    PutLe16(common + 1, std::min(cc + 1, 0xFFFFu));
    common[3] = data[3];
    common[4] = data[4];
    common[5] = data[5];
    Store(0, CommonCounterAddress(side), common, sizeof common);
    return 0;
}

uint8_t Controller::Write(int side, int channel, uint32_t address, const uint8_t* data, size_t length,
                          uint32_t nowMs)
{
    Advance(nowMs);
    const bool k2 = config.kind == 2;
    if ((!k2 && channel == 0 && address == kPasswordAddress)
        || (k2 && channel == kKind2Channel && address == kPasswordAddressK2))
        return EnterPassword(data, length);
    if (!settingsKey)
        return kCodeKeyOff;
    if (PasswordNeeded() && !passwordAccepted)
        return kCodeWrongPassword;
    if (k2 && channel == kKind2Channel && address == kCoefficientCommandK2)
        return CoefficientCommand(side, data, length);
    if (channel == 0 && address == kCommandRegister) {
        lastRegisterCommand = data[0];
        if (data[0] == kCommitCommand) {
            ++commits;
            // A commit ends the session: the next change needs the password again.
            passwordAccepted = false;
        }
        return 0;
    }
    Store(channel, address, data, length);
    return 0;
}

Nozzle* Controller::NozzleAt(int side, int index)
{
    if (side < 0 || side >= kMaxSides || index < 0 || index >= kMaxNozzles)
        return nullptr;
    return &nozzles[side][index];
}

Nozzle* Controller::ByChannel(int side, int channel)
{
    if (side < 0 || side >= config.sides || channel < 1 || channel > config.nozzles)
        return nullptr;
    return &nozzles[side][channel - 1];
}

void Controller::SetNozzle(int side, int index, uint8_t phase, uint32_t volumeMl, uint32_t doseMl, uint32_t nowMs)
{
    Nozzle* n = NozzleAt(side, index);
    if (!n)
        return;
    n->phase = phase;
    n->volumeMl = volumeMl;
    n->sinceVolumeMl = volumeMl;
    n->doseMl = n->Active() ? std::max(doseMl, volumeMl) : volumeMl;
    n->sinceMs = nowMs;
}

void Controller::Advance(uint32_t nowMs)
{
    for (int s = 0; s < config.sides; ++s) {
        for (int i = 0; i < config.nozzles; ++i) {
            Nozzle& n = nozzles[s][i];
            if (n.phase == kPhaseAuthorised && Elapsed(nowMs, n.sinceMs) >= config.authoriseMs) {
                n.phase = kPhaseFilling;
                n.sinceMs += config.authoriseMs;
            }
            if (n.phase != kPhaseFilling)
                continue;
            const uint64_t poured =
                n.sinceVolumeMl + static_cast<uint64_t>(n.flowMlPerSecond) * Elapsed(nowMs, n.sinceMs) / 1000;
            n.volumeMl = static_cast<uint32_t>(std::min<uint64_t>(poured, n.doseMl));
            if (n.volumeMl >= n.doseMl) {
                n.phase = kPhaseDoseReached;
                n.totalMl += n.volumeMl;
                n.sinceMs = nowMs;
            }
        }
    }
}

uint8_t Controller::Command(int side, int channel, uint8_t code, uint32_t amountMl, uint32_t nowMs)
{
    Nozzle* n = ByChannel(side, channel);
    if (!n)
        return kCodeRejected;
    Advance(nowMs);
    switch (code) {
    case kWireTakeRemote:
        n->remote = true;
        return 0;
    case kWireRelease:
        n->remote = false;
        return 0;
    case kWireStart:
        if (!n->remote || n->phase > kPhaseIdle || amountMl == 0)
            return kCodeRejected;
        n->doseMl = amountMl;
        n->volumeMl = 0;
        n->sinceVolumeMl = 0;
        n->phase = kPhaseAuthorised;
        n->sinceMs = nowMs;
        return 0;
    case kWireStop:
        // A stop is always accepted: it must never be the command that fails.
        if (n->Active()) {
            n->phase = kPhaseStopped;
            n->totalMl += n->volumeMl;
        } else if (n->phase >= kPhaseDoseReached) {
            n->phase = kPhaseIdle;
            if (!config.keepSaleVolume)
                n->volumeMl = 0;
        }
        n->sinceMs = nowMs;
        return 0;
    default:
        return kCodeRejected;
    }
}

uint8_t Controller::Preset(int side, int channel, uint32_t amountMl, uint8_t extra)
{
    Nozzle* n = ByChannel(side, channel);
    if (!n)
        return kCodeRejected;
    n->presetMl = amountMl;
    n->presetExtra = extra;
    return 0;
}

bool Controller::PollRecord(int side, int channel, uint8_t* out, uint32_t nowMs)
{
    Nozzle* n = ByChannel(side, channel);
    if (!n)
        return false;
    Advance(nowMs);
    out[0] = static_cast<uint8_t>(channel);
    out[1] = n->Status();
    out[2] = n->Flags2();
    PutBcd(n->volumeMl / 10, out + 3, 3);
    out[6] = n->phase;
    out[7] = ChecksumByte(out, 7);
    return true;
}

bool Controller::Totals(int side, int channel, uint8_t* out, uint32_t nowMs)
{
    Nozzle* n = ByChannel(side, channel);
    if (!n)
        return false;
    Advance(nowMs);
    std::fill(out, out + kTotalsSize, uint8_t{0});
    out[0] = static_cast<uint8_t>(channel);
    const uint32_t total = n->totalMl + (n->Active() ? n->volumeMl : 0);
    PutBcd(total / 10, out + 2, 4);
    out[15] = ChecksumByte(out, 15);
    return true;
}

void Controller::StatusBlock(uint8_t* out) const
{
    std::fill(out, out + kStatusBlockSize, uint8_t{0});
    out[0] = IdentByte();
    out[1] = static_cast<uint8_t>((settingsKey ? 1 : 0) | (passwordAccepted ? 2 : 0) | (passwordLocked ? 4 : 0));
    out[kStatusErrorByte] = lastError;
    if (config.kind == 2 && config.diagnostics)
        out[kStatusDiagnosticsByte] = kDiagnosticsMark;
}

uint64_t Controller::CoefficientRaw(int side, int index) const
{
    const uint32_t at = NozzleRecordAddress(side, index);
    uint8_t low[4];
    for (uint32_t i = 0; i < 4; ++i)
        low[i] = Peek(0, at + i);
    const uint8_t high = Peek(0, at + (config.kind == 2 ? 11 : 4));
    return static_cast<uint64_t>(high) << 32 | GetLe32(low);
}

double Controller::Coefficient(int side, int index) const
{
    return static_cast<double>(CoefficientRaw(side, index)) / 4294967296.0;
}

uint16_t Controller::ChangeCounter(int side, int index) const
{
    const uint32_t at = NozzleRecordAddress(side, index) + (config.kind == 2 ? 12 : 17);
    return static_cast<uint16_t>(Peek(0, at) | Peek(0, at + 1) << 8);
}

uint16_t Controller::CommonCounter(int side) const
{
    const uint32_t at = CommonCounterAddress(side) + 1;
    return static_cast<uint16_t>(Peek(0, at) | Peek(0, at + 1) << 8);
}

}  // namespace sim
