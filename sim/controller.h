// The simulated dispenser controller: parameter memory, nozzles and their fillings, password and key.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>

#include "sim/config.h"

namespace sim {

// Parameter addresses (channel 0 unless the name says otherwise).
constexpr uint32_t kIdentByteAddress = 0x24;         // channel 2, every kind
constexpr uint32_t kSettingsLengthAddress = 0x3100;  // the main settings block follows at 0x3101
constexpr uint32_t kPasswordStateAddress = 0x5300;   // kinds 0 and 1
constexpr uint32_t kPasswordAddress = 0x5302;        // kinds 0 and 1
constexpr uint32_t kPasswordStateAddressK2 = 0x02;   // channel 2
constexpr uint32_t kPasswordAddressK2 = 0x03;        // channel 2
constexpr uint32_t kCoefficientCommandK2 = 0x06;     // channel 2
constexpr uint32_t kDiagnosticsAddressK2 = 0x29;     // channel 2
constexpr size_t kDiagnosticsSize = 24;
constexpr uint32_t kCommandRegister = 0x88FFFF;
constexpr uint8_t kCommitCommand = 'U';
constexpr int kKind2Channel = 2;

constexpr size_t kPasswordStateSize = 16;
constexpr size_t kCommonCounterSize = 6;
constexpr size_t kNozzleRecordSize = 19;
constexpr size_t kNozzleRecordSizeK2 = 15;

// Nozzle phases as the poll record reports them.
constexpr uint8_t kPhaseIdle = 0x10;
constexpr uint8_t kPhaseAuthorised = 0x20;
constexpr uint8_t kPhaseFilling = 0x30;
constexpr uint8_t kPhaseDoseReached = 0x40;
constexpr uint8_t kPhaseStopped = 0x46;

// Byte 1 of the poll record: remote control held by the master, delivery active.
constexpr uint8_t kStatusBase = 0x0B;
constexpr uint8_t kStatusRemote = 0x80;
constexpr uint8_t kStatusActive = 0x40;

// Wire codes of the nozzle command frame.
constexpr uint8_t kWireStart = 0x01;
constexpr uint8_t kWireRelease = 0x03;
constexpr uint8_t kWireStop = 0x0F;
constexpr uint8_t kWireTakeRemote = 0x13;

// Byte 7 of the status block: why the last command was refused.
constexpr uint8_t kCodeWrongPassword = '[';
constexpr uint8_t kCodeLocked = '\\';
constexpr uint8_t kCodeKeyOff = 'X';
// Ours: a request this controller cannot carry out (no such nozzle, not under remote control,
// busy, a zero dose or coefficient, a malformed register write).
constexpr uint8_t kCodeRejected = '?';
// Byte 12 of the status block when the controller reports CNG diagnostics.
constexpr uint8_t kDiagnosticsMark = '$';
constexpr size_t kStatusErrorByte = 7;
constexpr size_t kStatusDiagnosticsByte = 12;

struct Nozzle {
    uint8_t phase = kPhaseIdle;
    bool remote = false;
    uint32_t volumeMl = 0;
    uint32_t doseMl = 0;
    uint32_t presetMl = 0;
    uint8_t presetExtra = 0;
    uint32_t flowMlPerSecond = 0;
    uint32_t totalMl = 0;
    // When the current phase began, on the clock the caller passes in, and the volume then.
    uint32_t sinceMs = 0;
    uint32_t sinceVolumeMl = 0;

    bool Active() const { return phase == kPhaseAuthorised || phase == 0x21 || phase == kPhaseFilling; }
    uint8_t Status() const;
    uint8_t Flags2() const;
};

// Not thread-safe: the simulator holds its lock around every call.
// Every operation that depends on time takes the caller's millisecond clock.
class Controller {
public:
    // A configuration that fails ControllerConfig::Check is clamped into range.
    explicit Controller(const ControllerConfig& config, uint32_t nowMs = 0);

    const ControllerConfig& Config() const { return config; }
    int Kind() const { return config.kind; }
    int SideCount() const { return config.sides; }
    int NozzleCount() const { return config.nozzles; }
    // The side that owns a bus address; -1 when the address is not this controller's.
    int SideOfAddress(uint8_t address) const;

    // Parameter memory as the master reads it; unset bytes read 0.
    void Read(int channel, uint32_t address, uint8_t* out, size_t length, uint32_t nowMs);
    // Raw store, bypassing key, password and registers: for tests and for setting up odd controllers.
    void Store(int channel, uint32_t address, const uint8_t* data, size_t length);
    // Every byte ever stored, keyed by MemoryKey; addresses missing from it read 0. Tests compare
    // the whole memory before and after an action to see exactly what it changed.
    const std::map<uint32_t, uint8_t>& Memory() const { return memory; }
    static uint32_t MemoryKey(int channel, uint32_t address) { return Key(channel, address); }
    // A block write by the master: 0 accepted, else the refusal code (the status block keeps it).
    uint8_t Write(int side, int channel, uint32_t address, const uint8_t* data, size_t length, uint32_t nowMs);

    // A nozzle command frame: 0 accepted, else the refusal code.
    uint8_t Command(int side, int channel, uint8_t code, uint32_t amountMl, uint32_t nowMs);
    uint8_t Preset(int side, int channel, uint32_t amountMl, uint8_t extra);
    // The 8-byte poll record of a channel; false when the side has no such nozzle.
    bool PollRecord(int side, int channel, uint8_t* out, uint32_t nowMs);
    // The 16-byte totals reply; false when the side has no such nozzle.
    bool Totals(int side, int channel, uint8_t* out, uint32_t nowMs);
    void StatusBlock(uint8_t* out) const;
    // Records a refusal in the status block.
    void Refused(uint8_t code) { lastError = code; }

    // Moves the fillings on to nowMs.
    void Advance(uint32_t nowMs);
    // nullptr when out of range. Callers that change phase or volume should use SetNozzle.
    Nozzle* NozzleAt(int side, int index);
    // Puts a nozzle into a phase with a volume, as from now; a delivery goes on from there to doseMl.
    void SetNozzle(int side, int index, uint8_t phase, uint32_t volumeMl, uint32_t doseMl, uint32_t nowMs);

    // Layout of this kind.
    uint32_t NozzleRecordAddress(int side, int index) const;
    size_t NozzleRecordSize() const { return config.kind == 2 ? kNozzleRecordSizeK2 : kNozzleRecordSize; }
    uint32_t CommonCounterAddress(int side) const { return static_cast<uint32_t>(0x40 + side) << 8; }
    int PasswordStateChannel() const { return config.kind == 2 ? kKind2Channel : 0; }
    uint32_t PasswordStateAddress() const
    {
        return config.kind == 2 ? kPasswordStateAddressK2 : kPasswordStateAddress;
    }
    uint8_t IdentByte() const;
    size_t MainSettingsLength() const;

    // Decoded from memory.
    uint64_t CoefficientRaw(int side, int index) const;
    double Coefficient(int side, int index) const;
    uint16_t ChangeCounter(int side, int index) const;
    uint16_t CommonCounter(int side) const;
    // True when byte 0 bit 1 of the password state block asks for a password before writes.
    bool PasswordNeeded() const;

    // Session and switches.
    bool settingsKey;
    bool passwordAccepted = false;
    bool passwordLocked = false;
    int wrongPasswords = 0;
    uint8_t lastError = 0;
    unsigned commits = 0;
    // The last byte written to the command register, 0 before any.
    uint8_t lastRegisterCommand = 0;
    std::array<uint16_t, kMaxSides> pressure;
    std::array<uint16_t, kMaxSides> massFlow;

private:
    static uint32_t Key(int channel, uint32_t address)
    {
        return static_cast<uint32_t>(channel & 7) << 24 | (address & 0xFFFFFF);
    }
    uint8_t Peek(int channel, uint32_t address) const;
    void BuildMemory();
    uint8_t EnterPassword(const uint8_t* data, size_t length);
    uint8_t CoefficientCommand(int side, const uint8_t* data, size_t length);
    void Diagnostics(uint8_t* block) const;
    Nozzle* ByChannel(int side, int channel);

    ControllerConfig config;
    std::map<uint32_t, uint8_t> memory;
    std::array<std::array<Nozzle, kMaxNozzles>, kMaxSides> nozzles;
};

}  // namespace sim
