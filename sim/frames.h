// UTRK frame layouts and the protocol checksum, as the controller end of the line sees them.
#pragma once
#include <cstddef>
#include <cstdint>

namespace sim {

constexpr uint8_t kSelectStart = 0x60;
constexpr size_t kSelectSize = 4;
constexpr size_t kRequestSize = 8;
constexpr size_t kPollRecordSize = 8;
constexpr size_t kStatusBlockSize = 16;
constexpr size_t kTotalsSize = 16;
constexpr size_t kMaxBlockLength = 255;

// Select command bytes; the channel (sub-address) is OR-ed into the low bits.
constexpr uint8_t kCmdIdent = 0x00;
constexpr uint8_t kCmdNozzle = 0x10;
constexpr uint8_t kCmdWrite = 0x40;
constexpr uint8_t kCmdRead = 0x48;
constexpr uint8_t kCmdPreset = 0x50;
constexpr uint8_t kCmdTotals = 0x70;
constexpr uint8_t kCmdPollOne = 0x80;
constexpr uint8_t kCmdPollAll = 0x8F;
constexpr uint8_t kCmdStatus = 0xF0;

// The byte that follows a select with command 0 when the master asks for the identification text.
constexpr uint8_t kIdentRequest = '1';
// First byte of the block request frame.
constexpr uint8_t kRequestRead = 0x00;
constexpr uint8_t kRequestWrite = 0x01;

constexpr uint8_t kAccept = 0x00;
constexpr uint8_t kRefuse = 0xFF;

// Start 0xFF; per byte XOR, then rotate left by one bit. -1 for an empty string.
int Checksum(const uint8_t* bytes, size_t length);
// The low 8 bits of Checksum, the form every frame carries.
uint8_t ChecksumByte(const uint8_t* bytes, size_t length);

// The lowest 2 * count decimal digits of value as packed BCD, most significant byte first.
void PutBcd(uint32_t value, uint8_t* out, size_t count);
// The packed BCD number in count bytes; -1 when a nibble is above 9.
int64_t GetBcd(const uint8_t* in, size_t count);

// Parameter addresses travel as bits 8..15, bits 16..23, bits 0..7.
uint32_t GetBlockAddress(const uint8_t* three);
void PutBlockAddress(uint32_t address, uint8_t* three);

}  // namespace sim
