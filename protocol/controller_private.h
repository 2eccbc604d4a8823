// What the controller module's own files share: write access to what is known of the controller, the
// parameter addresses more than one of them uses and the identification byte's kind bits. Not for the front
// ends.
#pragma once
#include <cstdint>

#include "protocol/controller_state.h"

namespace controller_parts {

struct MemoryAccess {
    static ControllerMemory& Of(Controller& controller) { return controller.memory_; }
    static const ControllerMemory& Of(const Controller& controller) { return controller.memory_; }
};

// What controller holds, to change it.
inline ControllerMemory& Memory(Controller& controller)
{
    return MemoryAccess::Of(controller);
}

constexpr uint32_t kIdentAddress = 0x24;
constexpr int kIdentChannel = 2;
// Kind 2 keeps its password state, password and coefficient command on this channel.
constexpr int kK2Channel = 2;

constexpr uint8_t kKind2Bit = 0x20;
constexpr uint8_t kKind1Bit = 0x80;

}  // namespace controller_parts
