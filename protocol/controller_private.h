// What the controller module's own files share: the parameter addresses more than one of them uses and the
// identification byte's kind bits. Not for the front ends.
#pragma once
#include <cstdint>

namespace controller_parts {

constexpr uint32_t kIdentAddress = 0x24;
constexpr int kIdentChannel = 2;
// Kind 2 keeps its password state, password and coefficient command on this channel.
constexpr int kK2Channel = 2;

constexpr uint8_t kKind2Bit = 0x20;
constexpr uint8_t kKind1Bit = 0x80;

}  // namespace controller_parts
