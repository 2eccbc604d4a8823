// Builds UTRK frames and sends the select frame that opens every exchange.
#include "protocol/frames.h"

#include <cstring>

#include "ports/port.h"
#include "support/numbers.h"

// Worked through for the single byte 0x01: c = 0xFF, t = 0xFE, and rotating left gives 0xFD; the
// -1 for empty input lies outside every byte value.
int FrameChecksum(const uint8_t* bytes, int length)
{
    if (bytes == nullptr || length < 1)
        return -1;
    unsigned c = 0xFF;
    for (int i = 0; i < length; ++i) {
        unsigned t = (c ^ bytes[i]) & 0xFFu;
        c = ((t << 1) | (t >> 7)) & 0xFFu;
    }
    return static_cast<int>(c);
}

bool IsNozzleChannel(int channel)
{
    return channel >= kMinNozzleChannel && channel <= kMaxNozzleChannel;
}

bool IsBlockChannel(int channel)
{
    return channel >= 0 && channel <= kMaxBlockChannel;
}

void BuildSelectFrame(uint8_t* frame, uint8_t address, uint8_t command)
{
    frame[0] = kSelectLead;
    frame[1] = address;
    frame[2] = command;
    frame[3] = static_cast<uint8_t>(FrameChecksum(frame, 3));
}

PortWriteResult SendSelect(uint16_t port, int address, int command)
{
    // Only the low byte of address is used, so 0x100 becomes 0 and nothing is sent.
    uint8_t busAddress = static_cast<uint8_t>(address);
    if (busAddress == 0)
        return PortWriteResult::Sent;
    uint8_t frame[kSelectFrameSize];
    BuildSelectFrame(frame, busAddress, static_cast<uint8_t>(command));
    // Whatever is still waiting belongs to an earlier exchange, never to this one.
    PortPurge(port);
    return PortWrite(port, frame, kSelectFrameSize);
}

// Fills from the last byte backwards, two decimal digits per byte: 1234 in 2 bytes gives 12 34;
// digits that do not fit are dropped.
void PutBcd(uint8_t* out, int byteCount, uint32_t value)
{
    for (int i = byteCount - 1; i >= 0; --i) {
        out[i] = BinToBcd(value % 100);
        value /= 100;
    }
}

// The inverse of PutBcd: 12 34 reads as 12 * 100 + 34 = 1234.
uint32_t GetBcd(const uint8_t* bytes, int byteCount)
{
    uint32_t value = 0;
    for (int i = 0; i < byteCount; ++i)
        value = value * 100 + static_cast<uint32_t>(BcdToBin(bytes[i]));
    return value;
}

void BuildBlockRequest(uint8_t* frame, bool write, uint32_t blockAddress, uint8_t firstData, uint8_t length)
{
    frame[0] = write ? 0x01 : 0x00;
    frame[1] = 0x00;
    // The controller takes the middle byte first, then the high byte, then the low byte.
    frame[2] = static_cast<uint8_t>(blockAddress >> 8);
    frame[3] = static_cast<uint8_t>(blockAddress >> 16);
    frame[4] = static_cast<uint8_t>(blockAddress);
    frame[5] = write ? firstData : 0x00;
    frame[6] = length;
    frame[7] = static_cast<uint8_t>(FrameChecksum(frame, 7));
}

bool BuildNozzleCommandFrame(uint8_t* frame, uint8_t channel, uint8_t code, uint8_t flag, uint32_t tens)
{
    // The range is checked before any byte is written, so a refused value leaves the frame as it
    // was.
    if (tens > kMaxCommandTens)
        return false;
    frame[0] = channel;
    frame[1] = code;
    frame[2] = flag;
    PutBcd(frame + 3, 4, tens);
    frame[7] = static_cast<uint8_t>(FrameChecksum(frame, 7));
    return true;
}

bool BuildPresetFrame(uint8_t* frame, uint8_t channel, uint32_t tens, uint8_t extra)
{
    if (tens > kMaxPresetTens)
        return false;
    frame[0] = channel;
    frame[1] = 0x00;
    // Three BCD bytes hold the six digits that kMaxPresetTens allows.
    PutBcd(frame + 2, 3, tens);
    frame[5] = extra;
    frame[6] = 0x00;
    frame[7] = static_cast<uint8_t>(FrameChecksum(frame, 7));
    return true;
}

int BuildWriteDataFrame(uint8_t* frame, const uint8_t* data, int length)
{
    if (data == nullptr || length < 2 || length > kMaxBlockLength)
        return 0;
    // Byte 0 of the data went out as the request frame's firstData, so this frame carries the
    // rest: for a length of 4, three data bytes and the checksum, 4 bytes in all.
    int count = length - 1;
    std::memcpy(frame, data + 1, static_cast<size_t>(count));
    frame[count] = static_cast<uint8_t>(FrameChecksum(frame, count));
    return length;
}
