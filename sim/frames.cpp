// Checksum, BCD and address packing of the UTRK frames.
// Written apart from the protocol engine's own on purpose: the simulator is the oracle its tests trust.
#include "sim/frames.h"

namespace sim {

int Checksum(const uint8_t* bytes, size_t length)
{
    if (length < 1)
        return -1;
    unsigned c = 0xFF;
    for (size_t i = 0; i < length; ++i) {
        unsigned t = (c ^ bytes[i]) & 0xFF;
        c = ((t << 1) | (t >> 7)) & 0xFF;
    }
    return static_cast<int>(c);
}

uint8_t ChecksumByte(const uint8_t* bytes, size_t length)
{
    return static_cast<uint8_t>(Checksum(bytes, length) & 0xFF);
}

void PutBcd(uint32_t value, uint8_t* out, size_t count)
{
    for (size_t i = count; i-- > 0;) {
        unsigned pair = value % 100;
        value /= 100;
        out[i] = static_cast<uint8_t>((pair / 10) << 4 | pair % 10);
    }
}

int64_t GetBcd(const uint8_t* in, size_t count)
{
    int64_t n = 0;
    for (size_t i = 0; i < count; ++i) {
        unsigned hi = in[i] >> 4, lo = in[i] & 15;
        if (hi > 9 || lo > 9)
            return -1;
        n = n * 100 + hi * 10 + lo;
    }
    return n;
}

uint32_t GetBlockAddress(const uint8_t* three)
{
    return static_cast<uint32_t>(three[0]) << 8 | static_cast<uint32_t>(three[1]) << 16 | three[2];
}

void PutBlockAddress(uint32_t address, uint8_t* three)
{
    three[0] = static_cast<uint8_t>(address >> 8);
    three[1] = static_cast<uint8_t>(address >> 16);
    three[2] = static_cast<uint8_t>(address);
}

}  // namespace sim
