// Fuzz target: reading a USB string descriptor as 8-bit text, with arbitrary replies from the library.
#include "fuzz/usb_library_stand_in.h"
#include "ports/usb.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int kDescriptorBufferSize = 256;  // what the layer asks the descriptor request for

// The scripted library's answers for the current input.
struct Script {
    bool simpleFails = true;
    int simpleResult = 0;  // what usb_get_string_simple claims to have stored
    std::vector<uint8_t> simpleText;
    int descriptorResult = 0;  // what the descriptor request returns
    std::vector<uint8_t> descriptor;
    int wantedValue = 0;  // 0x0300 + the string index asked for
    int descriptorCalls = 0;
    int askedSize = 0;
};

Script script;

// Like the library: stores at most length bytes, but may claim any count.
int StringSimple(usb_dev_handle*, int, char* buffer, size_t length)
{
    if (script.simpleFails)
        return script.simpleResult < 0 ? script.simpleResult : -5;
    const size_t stored = std::min(length, script.simpleText.size());
    if (stored > 0)
        std::memcpy(buffer, script.simpleText.data(), stored);
    return script.simpleResult;
}

// Like the library: fills at most size bytes, the reply's own length or what the result says, whichever is less.
int ControlMessage(usb_dev_handle*, int requestType, int request, int value, int index, char* bytes, int size, int)
{
    ++script.descriptorCalls;
    script.askedSize = size;
    if (requestType != 0x80 || request != 6 || value != script.wantedValue || index != 0x0409)
        __builtin_trap();  // not the string descriptor request
    if (script.descriptorResult < 0)
        return script.descriptorResult;
    const size_t filled = std::min({static_cast<size_t>(size), script.descriptor.size(),
                                    static_cast<size_t>(script.descriptorResult)});
    if (filled > 0)
        std::memcpy(bytes, script.descriptor.data(), filled);
    return script.descriptorResult;
}

// The conversion as the layer must do it, from the bytes the reply really filled.
int Expected(const std::vector<uint8_t>& reply, int received, int length, std::vector<char>& text)
{
    text.clear();
    auto byte = [&](int i) -> uint8_t { return i < static_cast<int>(reply.size()) && i < received ? reply[i] : 0; };
    if (byte(1) != 3)
        return 0;
    const int units = std::min<int>(byte(0), std::min(received, kDescriptorBufferSize)) / 2;
    for (int unit = 1; unit < units && static_cast<int>(text.size()) < length - 1; ++unit)
        text.push_back(byte(2 * unit + 1) == 0 ? static_cast<char>(byte(2 * unit)) : '?');
    return static_cast<int>(text.size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    UsbStandInProvide("usb_control_msg", reinterpret_cast<void*>(&ControlMessage));
    UsbStandInProvide("usb_get_string_simple", reinterpret_cast<void*>(&StringSimple));
    UsbInit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    script = Script();
    const uint8_t index = input.ConsumeIntegral<uint8_t>();
    script.wantedValue = 0x0300 + index;
    const int length = input.ConsumeIntegralInRange<int>(-1, 300);
    script.simpleFails = input.ConsumeBool();
    script.simpleResult = input.ConsumeIntegralInRange<int>(-200, 400);
    script.descriptorResult = input.ConsumeIntegralInRange<int>(-200, 400);
    script.simpleText = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 300));
    script.descriptor = input.ConsumeRemainingBytes<uint8_t>();

    // Exactly the caller's length, so a byte stored past it is caught.
    std::unique_ptr<char[]> buffer(new char[length > 0 ? length : 1]);
    std::memset(buffer.get(), 0x55, length > 0 ? length : 1);
    const int result = UsbGetString(nullptr, index, length > 0 ? buffer.get() : nullptr, length);

    if (length < 1) {
        if (result >= 0 || script.descriptorCalls != 0)
            __builtin_trap();  // no buffer, yet something was read or reported as read
        return 0;
    }
    if (!script.simpleFails && script.simpleResult >= 0) {
        const int stored = std::min(script.simpleResult, length - 1);
        if (result != stored || buffer[stored] != '\0' || script.descriptorCalls != 0)
            __builtin_trap();
        return 0;
    }
    if (script.descriptorCalls != 1 || script.askedSize != kDescriptorBufferSize)
        __builtin_trap();
    if (script.descriptorResult < 0) {
        if (result != script.descriptorResult)
            __builtin_trap();  // the library's error is returned unchanged
        return 0;
    }
    std::vector<char> text;
    const int expected = Expected(script.descriptor, script.descriptorResult, length, text);
    if (result != expected || buffer[result] != '\0' ||
        (!text.empty() && std::memcmp(buffer.get(), text.data(), text.size()) != 0))
        __builtin_trap();
    return 0;
}
