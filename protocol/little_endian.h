// Little-endian fields of the controller's records and blocks.
#pragma once
#include <cstdint>

// Byte 0 is the lowest: bytes 01 02 03 04 read as 0x04030201; each byte is widened before
// shifting, so byte 3 at or above 0x80 cannot overflow a signed int.
inline uint32_t Le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

inline unsigned Le16(const uint8_t* p)
{
    return static_cast<unsigned>(p[0]) | static_cast<unsigned>(p[1]) << 8;
}

inline void PutLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Only the low 16 bits of v are stored; higher bits are dropped.
inline void PutLe16(uint8_t* p, unsigned v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
