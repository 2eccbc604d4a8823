// The default controller and the limits of a configuration.
#include "sim/config.h"

namespace sim {

ControllerConfig::ControllerConfig()
{
    // Mass meters of two sizes, each a little off its nominal 100 / pulses, as after years of service.
    static const NozzleConfig kSamples[4] = {
        {0.401215, 1.0021, 250, 12, 500, 12345670, 0x10, 0, false},
        {0.398730, 1.0017, 250, 7, 500, 9876540, 0x10, 0, false},
        {0.200410, 1.0009, 500, 3, 500, 4567890, 0x10, 0, false},
        {0.199580, 1.0012, 500, 0, 500, 230, 0x10, 0, false},
    };
    for (auto& side : nozzle) {
        for (int i = 0; i < kMaxNozzles; ++i)
            side[i] = kSamples[i % 4];
    }
}

const char* ControllerConfig::Check() const
{
    if (kind < 0 || kind > 2)
        return "kind must be 0, 1 or 2";
    if (sides < 1 || sides > (kind == 0 ? 4 : 2))
        return "sides must be 1 to 4 for kind 0, 1 or 2 for kinds 1 and 2";
    if (nozzles < 0 || nozzles > kMaxNozzles)
        return "nozzles must be 0 to 16";
    if (kind != 2 && nozzles * sides > 32)
        return "nozzles times sides must not exceed 32";
    for (int s = 0; s < sides; ++s) {
        if (addresses[s] == 0 || addresses[s] == 0xF0)
            return "a side address must not be 0 or 0xF0";
        for (int t = 0; t < s; ++t) {
            if (addresses[s] == addresses[t])
                return "side addresses must differ";
        }
    }
    if (identByte < -1 || identByte > 255)
        return "identification byte must be 0 to 255";
    if (mainSettingsLength < 0 || mainSettingsLength > 255
        || (mainSettingsLength != 0 && mainSettingsLength < (kind == 2 ? 11 : 8)))
        return "main settings length must be 8 to 255 (11 for kind 2)";
    if (kind != 2 && password > 9999)
        return "password must have at most four digits for kinds 0 and 1";
    if (passwordTries < 0)
        return "password tries must not be negative";
    if (day < 1 || day > 31 || month < 1 || month > 12 || year > 99)
        return "date out of range";
    if (baud < 0 || turnaroundMs < 0 || frameTimeoutMs < 1)
        return "line timing out of range";
    return nullptr;
}

ControllerConfig DefaultConfig(int kind)
{
    ControllerConfig c;
    c.kind = kind;
    return c;
}

}  // namespace sim
