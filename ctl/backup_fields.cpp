// The fields of the controller's blocks that backup, the backup file and compare all read, by the
// controller's kind; see backup_private.h.
#include "ctl/backup_private.h"

#include <cstdio>

#include "protocol/calibration.h"

namespace backup_parts {

std::string TotalText(uint32_t total)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08u", static_cast<unsigned>(total));
    return text;
}

std::string DateText(const std::vector<uint8_t>& counter)
{
    return CommonCounterDateText(counter.data());
}

int ChecksumHolds(int kind, const std::vector<uint8_t>& settings)
{
    if (!MainSettingsHasChecksum(kind) || settings.empty())
        return -1;
    return MainSettingsChecksumHolds(settings.data(), static_cast<int>(settings.size())) ? 1 : 0;
}

unsigned Pulses(int kind, const std::vector<uint8_t>& record)
{
    return record.size() >= static_cast<size_t>(RecordLength(kind)) ? RecordPulses(kind, record.data()) : 0;
}

}  // namespace backup_parts
