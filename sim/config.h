// What the simulated controller is: its kind, sides, nozzles, password, key and line timing.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

// Kind 0 keeps up to four side addresses in its main settings; kinds 1 and 2 two.
constexpr int kMaxSides = 4;
// More than the window's eight rows, so that its limit can be tested; the record pages of every
// side must fit below the main settings page 0x31.
constexpr int kMaxNozzles = 16;

struct NozzleConfig {
    // Coefficient A as shown by the tool (A / 2^32) and B as a ratio to A.
    double coefficient = 1.0;
    double ratioB = 1.0;
    uint16_t pulsesPerLitre = 100;
    uint16_t changeCounter = 0;
    uint32_t flowMlPerSecond = 500;
    uint32_t totalMl = 0;
    // State at start: a finished sale keeps its volume at phase 0x40 until it is reset.
    uint8_t phase = 0x10;
    uint32_t volumeMl = 0;
    bool remote = false;
};

struct ControllerConfig {
    // Generation 0, 1 or 2; decides the identification byte, block layouts and addresses.
    int kind = 1;
    int sides = 1;
    // Nozzles per side, 0..kMaxNozzles; wire channels are 1..nozzles at each side's address.
    int nozzles = 4;
    std::array<uint8_t, kMaxSides> addresses{{1, 2, 3, 4}};
    // The broadcast address 0xF0 reaches side 0: the tool uses it on a point-to-point service link.
    bool answerBroadcast = true;

    // -1: derived from the kind (bit 7 kind 1, bit 5 kind 2).
    int identByte = -1;
    // 0: the kind's usual length.
    int mainSettingsLength = 0;
    // The text that answers the identification request; it must hold "HIA".
    std::string identText = "UTRK HIA-2.07 CNG\r\n";

    bool passwordRequired = true;
    uint16_t password = 1234;
    // Wrong passwords in a row before password entry locks; 0 never locks.
    int passwordTries = 3;
    // The settings key: off refuses every parameter write with 'X'.
    bool settingsKey = true;

    // Kind 2 only: the status block reports diagnostics (byte 12 '$').
    bool diagnostics = true;
    // Tenths: pressure always, mass flow while a nozzle of the side is filling.
    std::array<uint16_t, kMaxSides> pressure{{2005, 1987, 0, 0}};
    std::array<uint16_t, kMaxSides> massFlow{{1234, 1180, 0, 0}};

    // Common change counter record of each side.
    std::array<uint16_t, kMaxSides> commonCounter{{27, 27, 0, 0}};
    uint8_t day = 14, month = 3, year = 24;

    // Time from the start command to the first litre (phase 0x20 -> 0x30).
    uint32_t authoriseMs = 300;
    // A reset after a sale leaves the nozzle idle but still showing that sale's volume until the next
    // start, as many real controllers do; false shows 0 at once.
    bool keepSaleVolume = false;

    std::array<std::array<NozzleConfig, kMaxNozzles>, kMaxSides> nozzle;

    // Line timing of everything the controller sends. 0 baud: no pacing.
    int baud = 0;
    int turnaroundMs = 0;
    // A frame left incomplete this long is abandoned (and recorded as a fault of the master).
    int frameTimeoutMs = 1000;
    // Oldest transcript entries are dropped beyond this; counters keep counting.
    size_t transcriptLimit = 10000;

    // A plausible controller: four nozzles with realistic coefficients and counters.
    ControllerConfig();

    // 0 when usable; otherwise a text naming the first field out of range.
    const char* Check() const;
};

// The default controller of the given kind.
ControllerConfig DefaultConfig(int kind);

}  // namespace sim
