// Reads a fuzz input front to back; past its end every read yields zeros, so any input is a whole script.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>

class InputCursor {
public:
    InputCursor() = default;
    InputCursor(const uint8_t* data, size_t size) : at_(data), left_(data != nullptr ? size : 0) {}

    bool Empty() const { return left_ == 0; }
    size_t Remaining() const { return left_; }

    uint8_t Byte()
    {
        if (left_ == 0)
            return 0;
        --left_;
        return *at_++;
    }
    // Little-endian, as a mutator most easily finds them.
    uint16_t Word()
    {
        const uint16_t low = Byte();
        return static_cast<uint16_t>(low | Byte() << 8);
    }
    uint32_t Long()
    {
        const uint32_t low = Word();
        return low | static_cast<uint32_t>(Word()) << 16;
    }

    // The next count bytes (fewer at the end) as a cursor of their own; this one moves past them.
    InputCursor Take(size_t count)
    {
        count = std::min(count, left_);
        InputCursor part(at_, count);
        at_ += count;
        left_ -= count;
        return part;
    }
    const uint8_t* Data() const { return at_; }

private:
    const uint8_t* at_ = nullptr;
    size_t left_ = 0;
};
