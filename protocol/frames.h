// UTRK frame layouts: the checksum, the select frame and the fixed request frames.
#pragma once
#include <cstdint>

#include "ports/port.h"

constexpr int kSelectFrameSize = 4;
constexpr int kRequestFrameSize = 8;
constexpr int kPollRecordSize = 8;
constexpr int kMaxBlockLength = 255;

constexpr uint8_t kSelectLead = 0x60;
// Select command bytes; the nozzle channel or block sub-address is OR-ed into the low bits.
constexpr uint8_t kSelectWriteBlock = 0x40;
constexpr uint8_t kSelectReadBlock = 0x48;
constexpr uint8_t kSelectNozzleCommand = 0x10;
constexpr uint8_t kSelectPreset = 0x50;
constexpr uint8_t kSelectTotals = 0x70;
constexpr uint8_t kSelectPollOne = 0x80;
constexpr uint8_t kSelectPollAll = 0x8F;
constexpr uint8_t kSelectStatusBlock = 0xF0;

// Channels a frame may carry: nozzles are 1..8; a block sub-address must leave bit 3 alone,
// or a write (0x40) would turn into a read (0x48).
constexpr int kMinNozzleChannel = 1;
constexpr int kMaxNozzleChannel = 8;
constexpr int kMaxBlockChannel = 7;

// Largest tens-of-millilitres counts that fit the frames' BCD fields.
constexpr uint32_t kMaxCommandTens = 99999999;  // 8 digits
constexpr uint32_t kMaxPresetTens = 999999;     // 6 digits

// Start 0xFF; per byte XOR, then rotate left by one bit. -1 for an empty string.
int FrameChecksum(const uint8_t* bytes, int length);

// Discards pending input and writes the select frame; does nothing (and says Sent) when the low byte of
// address is 0. Failed: the frame did not go out.
PortWriteResult SendSelect(uint16_t port, int address, int command);

bool IsNozzleChannel(int channel);
bool IsBlockChannel(int channel);

void BuildSelectFrame(uint8_t* frame, uint8_t address, uint8_t command);
// Block request frame; firstData is 0 for reads.
void BuildBlockRequest(uint8_t* frame, bool write, uint32_t blockAddress, uint8_t firstData, uint8_t length);
// false (frame untouched) when tens does not fit 8 BCD digits.
bool BuildNozzleCommandFrame(uint8_t* frame, uint8_t channel, uint8_t code, uint8_t flag, uint32_t tens);
// false (frame untouched) when tens does not fit 6 BCD digits.
bool BuildPresetFrame(uint8_t* frame, uint8_t channel, uint32_t tens, uint8_t extra);
// Bytes 1..length-1 of data and their checksum into frame (room for length bytes); returns the
// frame length, 0 when length is outside 2..255.
int BuildWriteDataFrame(uint8_t* frame, const uint8_t* data, int length);
// value as 2 x byteCount packed BCD digits, most significant first (value must fit).
void PutBcd(uint8_t* out, int byteCount, uint32_t value);
// The packed BCD number of byteCount bytes (digits not checked).
uint32_t GetBcd(const uint8_t* bytes, int byteCount);
